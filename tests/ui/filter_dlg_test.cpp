// The Filter Settings dialog in the window model: the missing-data refusals and the action rows
// as they are stored.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/utils_str.h"
#include "platform/gpi/gpi.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/filter.h"
#include "ui/filter_dlg.h"

namespace {

// Runs the Filter Settings dialog with a scripted user. A test hands run_script and a Script to
// PmTestAnswerDlgFn and calls FilterNewFilter; run_script then makes the edits, presses OK, notes
// whether the dialog is still visible and posts a cancel. Box texts arrive through record_box in
// g_boxes, where box_shown looks for them under the same lock. The Script and whatever its lambda
// captures by reference live on the test's stack, so they must outlast the FilterNewFilter call.
std::mutex g_lock;
std::vector<std::string> g_boxes;

void record_box(const char* title, const char* text)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // A std::string must not be built from a null pointer, so a null title or text is stored as an
    // empty part.
    g_boxes.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
}

// Finds the part anywhere in a stored "title|text" entry. The list is not emptied between dialogs,
// so each case needs a message of its own to look for.
bool box_shown(const std::string& part)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (const std::string& b : g_boxes)
        if (b.find(part) != std::string::npos)
            return true;
    return false;
}

struct Script
{
    std::function<void(HWND)> edit;
    // Starts false, so a script that never ran fails the check for an open dialog.
    bool stayed_open = false;
};

void run_script(HWND dlg, void* ctx)
{
    auto* s = static_cast<Script*>(ctx);
    s->edit(dlg);
    // Sent, not posted: the dialog has dealt with OK before the next line asks for its visibility.
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    s->stayed_open = WinIsWindowVisible(dlg) != FALSE;
    // A refused OK leaves the dialog running; this cancel ends it, and FilterNewFilter can return.
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

// Only sets the list's selection, counted from 0. For an action list the tests call
// filter_dlg_action_changed themselves afterwards.
void choose(HWND dlg, USHORT id, LONG index)
{
    WinSendDlgItemMsg(dlg, id, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(TRUE));
}

class FilterDlgTest : public ::testing::Test
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    AcctRecord* acct = nullptr;

    void SetUp() override
    {
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        PmTestClearAnswers();
        PmSetBoxLogHook(record_box);
        // Zero-filled, so the account starts with null pointers and zero counts.
        acct = static_cast<AcctRecord*>(std::calloc(1, sizeof(AcctRecord)));
        acct->heap_record = 1;
    }
    void TearDown() override
    {
        PmSetBoxLogHook(nullptr);
        PmTestClearAnswers();
        acct_free_record(acct);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
};

// Each missing field keeps the dialog open with its message; nothing is returned.
TEST_F(FilterDlgTest, MissingDataKeepsTheDialogOpen)
{
    struct Case
    {
        const char* what;
        std::function<void(HWND)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"no description", [](HWND d) { WinSetDlgItemText(d, 105, ""); }, "You must fill in the Description field."},
        {"no search area", [](HWND d) { WinSetDlgItemText(d, 109, "x"); }, "You must fill in the Search area field."},
        {"connective without the second text",
         [](HWND d) {
             WinSetDlgItemText(d, 108, "Subject:");
             WinSetDlgItemText(d, 109, "x");
             // With entry 1 of the connective list chosen, a second term is needed; its area is
             // filled in below, its text is left out.
             choose(d, 110, 1);
             WinSetDlgItemText(d, 114, "From:");
         },
         "You must fill in the Search text field."},
        {"complex without an expression",
         [](HWND d) { WinSendDlgItemMsg(d, 103, BM_SETCHECK, MPFROMSHORT(1), MPVOID); },
         "You must fill in the Complex Expression field."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Script s{c.edit};
        PmTestAnswerDlgFn(FILTER_DLG_EDIT, run_script, &s);
        // The posted cancel, not the refused OK, ends the dialog, hence no record.
        EXPECT_EQ(FilterNewFilter(acct, HWND_DESKTOP), nullptr);
        EXPECT_TRUE(s.stayed_open);
        EXPECT_TRUE(box_shown(c.message));
    }
}

// A simple filter with a print action on "(Default)" and a set-priority row: the printer text
// is empty, the priority its list position, the terms and the mask as given.
TEST_F(FilterDlgTest, OkStoresTermsMaskAndActions)
{
    Script s{[](HWND d) {
        WinSetDlgItemText(d, 105, "Printed");
        WinSetDlgItemText(d, 108, "Subject:");
        WinSetDlgItemText(d, 109, "invoice");
        WinSendDlgItemMsg(d, 121, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        // The action lists 123, 124 and 125 are rows 0, 1 and 2 of the stored arrays. The
        // FILTER_ACT_ code serves as the list index too, so the order of the list entries must
        // match the codes.
        choose(d, 123, FILTER_ACT_PRINT);
        filter_dlg_action_changed(d, 123);
        choose(d, 124, FILTER_ACT_SET_PRIORITY);
        filter_dlg_action_changed(d, 124);
        choose(d, 130, 2);
        choose(d, 125, FILTER_ACT_SET_SUBJECT);
        filter_dlg_action_changed(d, 125);
        WinSetDlgItemText(d, 137, "[paid]");
    }};
    PmTestAnswerDlgFn(FILTER_DLG_EDIT, run_script, &s);
    // The record must come back although run_script still posts a cancel after the accepted OK.
    FilterRecord* f = FilterNewFilter(acct, HWND_DESKTOP);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->description, "Printed");
    EXPECT_EQ(f->type, FILTER_TYPE_SIMPLE);
    EXPECT_STREQ(f->area[0], "Subject:");
    EXPECT_STREQ(f->search[0], "invoice");
    EXPECT_EQ(f->mask, FILTER_MASK_MANUAL);
    EXPECT_EQ(f->action_code[0], FILTER_ACT_PRINT);
    // Null and empty both count as no printer text; the word "(Default)" itself must not be
    // stored.
    EXPECT_STREQ(f->action_text[0] ? f->action_text[0] : "", "");
    EXPECT_EQ(f->action_code[1], FILTER_ACT_SET_PRIORITY);
    EXPECT_EQ(f->action_number[1], 2);
    EXPECT_EQ(f->action_code[2], FILTER_ACT_SET_SUBJECT);
    EXPECT_STREQ(f->action_text[2], "[paid]");
    filter_free_record(f);
}

// The print row lists "(Default)" and the system's queues (the PDF-file queue last); the queue
// chosen is stored by name and chosen again when the row is shown anew.
TEST_F(FilterDlgTest, PrintRowListsTheQueuesAndStoresTheOneChosen)
{
    PrintQueue queues[64];
    // The clamp keeps queues[n - 1] inside the array, and the check for n > 0 keeps n - 1 from
    // wrapping around.
    ULONG n = std::min<ULONG>(PrintEnumQueues(queues, 64), 64);
    ASSERT_GT(n, 0u);
    std::string last = queues[n - 1].szName;
    LONG listed = 0, chosen_again = -1;
    Script s{[&](HWND d) {
        WinSetDlgItemText(d, 105, "Printed");
        WinSetDlgItemText(d, 108, "Subject:");
        WinSetDlgItemText(d, 109, "invoice");
        choose(d, 123, FILTER_ACT_PRINT);
        filter_dlg_action_changed(d, 123);
        listed = LONGFROMMR(WinSendDlgItemMsg(d, 129, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        // "(Default)" takes index 0, so queue i sits at i + 1 and the last one at n. With 3 queues
        // the list has 4 entries and index 3 is queues[2].
        choose(d, 129, (LONG)n);
        auto* f = static_cast<FilterRecord*>(WinQueryWindowPtr(d, QWL_USER));
        // Reads row 0 into the record held in the dialog's window word; the next call shows the
        // row again, so the selection found afterwards has to come from the stored name.
        filter_dlg_read_action(d, f, 0, FILTER_ACT_PRINT);
        filter_dlg_action_changed(d, 123);
        chosen_again = LONGFROMMR(WinSendDlgItemMsg(d, 129, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
    }};
    PmTestAnswerDlgFn(FILTER_DLG_EDIT, run_script, &s);
    FilterRecord* f = FilterNewFilter(acct, HWND_DESKTOP);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(listed, (LONG)n + 1);
    EXPECT_EQ(chosen_again, (LONG)n);
    EXPECT_EQ(f->action_code[0], FILTER_ACT_PRINT);
    EXPECT_STREQ(f->action_text[0], last.c_str());
    filter_free_record(f);
}

} // namespace
