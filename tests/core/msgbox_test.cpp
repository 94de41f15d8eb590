// The Error dialog and the message boxes, run from their templates with scripted answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/msgbox.h"
#include "queue_fixture.h"
#include "platform/pm/pm.h"

namespace {

// The buffer starts as an empty string, and text that does not fit in 1024 bytes with its NUL is
// cut.
std::string item_text(HWND dlg, ULONG id)
{
    char buf[1024] = "";
    WinQueryDlgItemText(dlg, id, sizeof buf, buf);
    return buf;
}

std::string window_text(HWND hwnd)
{
    char buf[1024] = "";
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
}

// The texts of a message box's statics, joined by "|".
std::string box_texts(HWND box)
{
    // Goes through the children from the top of the z-order down, which fixes the order of the
    // joined texts. Statics without text are left out, so they add no stray bar.
    std::string all;
    for (HWND c = WinQueryWindow(box, QW_TOP); c; c = WinQueryWindow(c, QW_NEXT))
    {
        char cls[16] = "";
        WinQueryClassName(c, sizeof cls, cls);
        if (std::strcmp(cls, "#2") == 0 && WinQueryWindowTextLength(c) > 0)
            all += (all.empty() ? "" : "|") + window_text(c);
    }
    return all;
}

// Posts the command instead of sending it, so the script function can finish before the dialog
// acts on the button and closes.
void press(HWND dlg, ULONG id)
{
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

// What a scripted answer saw in the dialog.
struct Seen
{
    // Atomic because the asynchronous note fills this from another thread while the test polls it.
    // A button of 0 leaves the dialog open.
    std::atomic<HWND> dlg{0};
    std::string title, f104, f106, f110, f102, f103;
    ULONG button = DID_OK;
};

void see_error_dlg(HWND dlg, void* ctx)
{
    auto* s = static_cast<Seen*>(ctx);
    s->title = window_text(dlg);
    s->f104 = item_text(dlg, 104);
    s->f106 = item_text(dlg, 106);
    s->f110 = item_text(dlg, 110);
    // Stored after the texts: a test that sees a nonzero handle in another thread may then read
    // the strings.
    s->dlg = dlg;
    if (s->button)
        press(dlg, s->button);
}

class MsgBoxTest : public QueueStoreTest
{
protected:
    void SetUp() override
    {
        QueueStoreTest::SetUp();
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        UtilsBoxSetTestAnswer(-1);
    }
    void TearDown() override
    {
        // Both settings outlive a test, so they are put back for the next one.
        utils_error_dlg_use_templates(0);
        utils_error_dlg_set_close_ms(60000);
        QueueStoreTest::TearDown();
    }
};

TEST_F(MsgBoxTest, ErrorDialogShowsDescriptionAndDetail)
{
    // Without this the Error dialog is asked as a plain message box and the script for the
    // template would not see its fields.
    utils_error_dlg_use_templates(1);
    std::ofstream("detail.txt") << "line one\nline two\n";
    struct Case
    {
        const char* title;
        const char* description;
        const char* detail;
        const char* file;
        ULONG button;
        int result;
        std::string want_title, want110, want106;
    };
    // A null title becomes "Error", a null description "(No Description)" and a null detail "(No
    // info)". OK gives 1 and Cancel gives 0. The last case takes its detail from the whole file,
    // line ends included.
    const Case cases[] = {
        {nullptr, "Disk full", "No room in [x]", nullptr, DID_OK, 1, "Error", "Disk full", "No room in [x]"},
        {"Fetch Mail Error", nullptr, nullptr, nullptr, DID_CANCEL, 0, "Fetch Mail Error", "(No Description)",
         "(No info)"},
        {"From a file", "See below", nullptr, "detail.txt", DID_OK, 1, "From a file", "See below",
         "line one\nline two\n"},
    };
    for (const Case& c : cases)
    {
        Seen seen;
        seen.button = c.button;
        PmTestAnswerDlgFn(UTILS_DLG_ERROR, see_error_dlg, &seen);
        int r = c.file ? UtilsErrorBoxFile(c.title, c.description, c.file)
                       : UtilsErrorBoxTitle(c.title, c.description, c.detail);
        EXPECT_EQ(r, c.result) << c.want110;
        EXPECT_EQ(seen.title, c.want_title);
        EXPECT_EQ(seen.f110, c.want110);
        EXPECT_EQ(seen.f106, c.want106);
        // Field 104 repeats the title; it is compared only when the case supplies one.
        if (c.title)
        {
            EXPECT_EQ(seen.f104, c.title);
        }
    }

    Seen note;
    PmTestAnswerDlgFn(UTILS_DLG_ERROR_NOTE, see_error_dlg, &note);
    // This note blocks until it is answered, so its fields can be read without waiting.
    UtilsErrorNote("Spontaneous Termination", "the detail");
    EXPECT_EQ(note.f110, "Spontaneous Termination");
    EXPECT_EQ(note.f106, "the detail");
}

// Where the Error dialog's parts are when it shows.
struct Layout
{
    SWP dlg{}, title{}, description{}, detail{}, ok{};
    LONG need = 0; // what the description's text needs at the field's width
    RECTL work{};
};

// Takes all measurements before pressing OK, while the windows still exist.
void see_layout(HWND dlg, void* ctx)
{
    auto* l = static_cast<Layout*>(ctx);
    WinQueryWindowPos(dlg, &l->dlg);
    WinQueryWindowPos(WinWindowFromID(dlg, 104), &l->title);
    WinQueryWindowPos(WinWindowFromID(dlg, 110), &l->description);
    WinQueryWindowPos(WinWindowFromID(dlg, 106), &l->detail);
    WinQueryWindowPos(WinWindowFromID(dlg, DID_OK), &l->ok);
    std::string text = item_text(dlg, 110);
    LONG cx = 0;
    // Measures the height of the text when wrapped at the field's present width, for comparison
    // with the height the dialog gave the field.
    PmQueryTextExtent(WinWindowFromID(dlg, 110), text.c_str(), l->description.cx, &cx, &l->need);
    PmQueryWorkArea(&l->work);
    press(dlg, DID_OK);
}

// A description longer than its field: the field grows to hold it, the lines above it move up
// with the frame's top, the detail and the buttons stay; the dialog stays on the screen. A short
// one leaves the dialog as its template has it.
TEST_F(MsgBoxTest, ErrorDialogGrowsToHoldItsDescription)
{
    utils_error_dlg_use_templates(1);
    Layout plain, grown;
    PmTestAnswerDlgFn(UTILS_DLG_ERROR, see_layout, &plain);
    UtilsErrorBoxTitle("Program Initialization", "Short", nullptr);
    std::string longer;
    for (int i = 0; i < 12; i++)
        longer += "The current working directory does not appear to be correctly set up. ";
    PmTestAnswerDlgFn(UTILS_DLG_ERROR, see_layout, &grown);
    UtilsErrorBoxTitle("Program Initialization", longer.c_str(), nullptr);

    EXPECT_EQ(plain.description.cy, 38);
    // The growth is the needed height less the template's 38. If the text needs 98, the growth is
    // 60: the frame must be 60 taller and the title 60 higher.
    LONG grow = grown.need - plain.description.cy;
    ASSERT_GT(grow, 0);
    EXPECT_EQ(grown.description.cy, grown.need);
    // Presentation Manager counts y upward from the bottom, so an unchanged y means that the lower
    // edge stayed and the field grew upward.
    EXPECT_EQ(grown.description.y, plain.description.y);
    EXPECT_EQ(grown.dlg.cy, plain.dlg.cy + grow);
    EXPECT_EQ(grown.title.y, plain.title.y + grow);
    EXPECT_EQ(grown.detail.y, plain.detail.y);
    EXPECT_EQ(grown.ok.y, plain.ok.y);
    // Both layouts must lie wholly inside the work area, since a taller frame could otherwise run
    // past its top.
    for (const Layout* l : {&plain, &grown})
    {
        EXPECT_GE(l->dlg.x, l->work.xLeft);
        EXPECT_GE(l->dlg.y, l->work.yBottom);
        EXPECT_LE(l->dlg.x + l->dlg.cx, l->work.xRight);
        EXPECT_LE(l->dlg.y + l->dlg.cy, l->work.yTop);
    }
}

// The non-blocking note returns at once; nobody answers it and it closes itself when its
// (shortened) time is up.
TEST_F(MsgBoxTest, AsyncNoteReturnsAtOnceAndClosesItself)
{
    utils_error_dlg_use_templates(1);
    utils_error_dlg_set_close_ms(2000);
    Seen seen;
    seen.button = 0; // leave it open
    PmTestAnswerDlgFn(UTILS_DLG_ERROR_NOTE, see_error_dlg, &seen);
    auto t0 = std::chrono::steady_clock::now();
    UtilsErrorNoteAsyncTitle("Send Error", "Could not send", "server said no");
    auto returned = std::chrono::steady_clock::now() - t0;
    // The bound is below the 2000 ms closing time, so a call that waited for the dialog to close
    // would fail here.
    EXPECT_LT(returned, std::chrono::milliseconds(1500)); // long before the dialog closes

    // One deadline serves both waits below, so a dialog that never opens or never closes fails the
    // test instead of hanging it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen.dlg && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HWND dlg = seen.dlg;
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(seen.f110, "Could not send");
    EXPECT_EQ(seen.f104, "Send Error");
    while (WinIsWindow(0, dlg) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(WinIsWindow(0, dlg));
}

// Without a display the Error dialog is asked as a box and answered by its default (OK);
// the boxes follow their scripted answers.
TEST_F(MsgBoxTest, BoxesWithoutADisplay)
{
    // No script is set, so the default button answers: OK, which gives 1.
    EXPECT_EQ(UtilsErrorBoxTitle("Program Initialization", "Create it?", nullptr), 1);
    EXPECT_EQ(UtilsAskOkCancel(0, "Directory Test", "Create?"), 1);
    // A scripted answer is matched by the box's title and serves one box. After the last Cancel in
    // the loop below, an unscripted question gets its default again.
    PmTestAnswerBox("Directory Test", MBID_CANCEL);
    EXPECT_EQ(UtilsAskOkCancel(0, "Directory Test", "Create?"), 0);
    PmTestAnswerBox("Bad", MBID_CANCEL);
    EXPECT_EQ(UtilsErrorBoxTitle("Bad", "Really?", "detail"), 0);
    EXPECT_EQ(UtilsInfoBox("Note", "text"), 1);

    struct YesNo
    {
        ULONG answer;
        int with_cancel;
        int want;
    };
    // Yes gives 1 and No gives 0 with or without a Cancel button; Cancel gives -1.
    for (const YesNo& c : {YesNo{MBID_YES, 0, 1}, YesNo{MBID_NO, 0, 0}, YesNo{MBID_YES, 1, 1},
                           YesNo{MBID_NO, 1, 0}, YesNo{MBID_CANCEL, 1, -1}})
    {
        PmTestAnswerBox("Ask", c.answer);
        EXPECT_EQ(UtilsAskYesNo(0, "Ask", "Sure?", c.with_cancel), c.want) << c.answer;
    }
    EXPECT_EQ(UtilsAskYesNo(0, "Ask", "Sure?", 0), 1); // the default button: Yes, never -1
}

// A thread without a message queue gets one for its box.
TEST_F(MsgBoxTest, BoxFromAThreadWithoutQueue)
{
    // -5 is no result of the call, so 1 shows that the worker thread got its answer. The join
    // makes the read of r well ordered.
    int r = -5;
    std::thread t([&] { r = UtilsAskOkCancel(0, "Worker", "Go on?"); });
    t.join();
    EXPECT_EQ(r, 1);
}

// Used for boxes that run in another thread: the test waits for done and reads the texts only
// then.
struct BoxSeen
{
    std::atomic<bool> done{false};
    std::string title, texts;
};

void see_box(HWND box, void* ctx)
{
    auto* s = static_cast<BoxSeen*>(ctx);
    s->title = window_text(box);
    s->texts = box_texts(box);
    press(box, MBID_OK);
    // Must stay last, because the test compares the strings as soon as it sees the flag.
    s->done = true;
}

TEST_F(MsgBoxTest, FyiBoxSplitsItsCaptionAtTheBar)
{
    struct Case
    {
        const char* caption;
        const char* text;
        const char* want_title;
        const char* want_text;
    };
    // In "A|B" the part before the bar becomes the title and the rest a static of its own. The bar
    // in the wanted "B|t" comes from box_texts, which joins that static with the text. Null
    // arguments get stock words.
    for (const Case& c : {Case{"A|B", "t", "A", "B|t"}, Case{nullptr, nullptr, "FYI", "(No prompt supplied)"},
                          Case{"Plain", "words", "Plain", "words"}})
    {
        BoxSeen seen;
        PmTestAnswerDlgFn(UTILS_BOX_ID, see_box, &seen);
        UtilsFyiBoxAsync(c.caption, c.text);
        // The call returns before the box is answered, so the test polls, for at most 20 seconds.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!seen.done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(seen.done);
        EXPECT_EQ(seen.title, c.want_title);
        EXPECT_EQ(seen.texts, c.want_text);
    }
}

TEST_F(MsgBoxTest, Verify1AsksTheFirstLineOfAFile)
{
    // The second line must not show up in the box, as only the first one is the question.
    std::ofstream("question.txt") << "Delete all messages?\nsecond line\n";
    BoxSeen seen;
    PmTestAnswerDlgFn(UTILS_BOX_ID, see_box, &seen);
    EXPECT_EQ(Verify1(0, "Verify", "question.txt", nullptr), 1);
    EXPECT_EQ(seen.title, "Verify");
    EXPECT_EQ(seen.texts, "Delete all messages?");
    PmTestAnswerBox("Verify", MBID_CANCEL);
    EXPECT_EQ(Verify1(0, "Verify", "question.txt", nullptr), 0);
    PmTestAnswerBox(nullptr, MBID_OK); // never taken: no box for a missing file
    EXPECT_EQ(Verify1(0, "Verify", "missing.txt", nullptr), 0);
    // Removes the answer that no box took, so that it cannot reach a later test.
    PmTestClearAnswers();
}

struct Choice
{
    std::string f104, f105;
    ULONG check; // 0: none pressed, else the radio button to check before OK
};

// Records both addresses, then cancels or picks a radio button.
void choose_reply(HWND dlg, void* ctx)
{
    auto* c = static_cast<Choice*>(ctx);
    c->f104 = item_text(dlg, 104);
    c->f105 = item_text(dlg, 105);
    if (!c->check)
    {
        press(dlg, DID_CANCEL);
        return;
    }
    // Sent, not posted, so the button is checked before the dialog handles the posted OK.
    WinSendDlgItemMsg(dlg, c->check, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    press(dlg, DID_OK);
}

TEST_F(MsgBoxTest, ReplyVerifyGivesTheCheckedChoice)
{
    for (ULONG check : {104UL, 105UL, 0UL})
    {
        Choice c{"", "", check};
        PmTestAnswerDlgFn(UTILS_DLG_REPLY_VERIFY, choose_reply, &c);
        int r = UtilsPromptReplyVerify("from@example.org", "reply@example.org");
        // Button 104 gives 0, button 105 gives 1 and Cancel gives -1. The first argument is shown
        // at 105 and the second at 104.
        EXPECT_EQ(r, check == 104 ? 0 : check == 105 ? 1 : -1);
        EXPECT_EQ(c.f104, "reply@example.org");
        EXPECT_EQ(c.f105, "from@example.org");
    }
    // Unlike the message boxes, an unscripted dialog here counts as cancelled and does not take
    // OK.
    EXPECT_EQ(UtilsPromptReplyVerify("a", "b"), -1); // without a display: cancelled
}

// Reads the list text from field 105 and sets done last, for the test thread that waits on it.
void see_list(HWND dlg, void* ctx)
{
    auto* s = static_cast<BoxSeen*>(ctx);
    s->title = window_text(dlg);
    s->texts = item_text(dlg, 105);
    press(dlg, DID_OK);
    s->done = true;
}

TEST_F(MsgBoxTest, ErrorListShowsItsTextInAThreadOfItsOwn)
{
    BoxSeen seen;
    PmTestAnswerDlgFn(UTILS_DLG_ERROR_LIST, see_list, &seen);
    // Passes a heap copy and does not free it, because the list is shown by another thread that
    // may need the text after this call has returned.
    UtilsShowErrorList(strdup("first\nsecond"));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen.done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(seen.done);
    EXPECT_EQ(seen.title, "Error List");
    EXPECT_EQ(seen.texts, "first\nsecond");
}

} // namespace
