// The account settings notebook in the window model: its refusals and messages, the ranges it
// stores, Cancel giving the record back, OK changing only the keys touched, and the account
// commands refused while a transfer runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/timer.h"
#include "core/utils_str.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/acct_pass.h"
#include "store/acctdir.h"
#include "tests/store/acct_ini_fixture.h"
#include "ui/acct_cmd.h"
#include "ui/acct_notebook.h"

namespace {

std::mutex g_boxes_lock;
std::vector<std::string> g_boxes; // "title|text" of every box answered without a display

void record_box(const char* title, const char* text)
{
    std::lock_guard<std::mutex> lock(g_boxes_lock);
    g_boxes.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
}

bool box_shown(const std::string& part)
{
    std::lock_guard<std::mutex> lock(g_boxes_lock);
    for (const std::string& b : g_boxes)
        if (b.find(part) != std::string::npos)
            return true;
    return false;
}

// What the test does inside the notebook's modal loop.
struct Script
{
    std::function<void(HWND dlg)> edit;
    bool press_ok = true;
    bool stayed_open = false; // OK was refused
};

HWND page_of(HWND dlg, ULONG id)
{
    return WinWindowFromID(WinWindowFromID(dlg, ACCT_NOTEBOOK), id);
}

void set_text(HWND dlg, ULONG page, ULONG id, const char* text)
{
    WinSetDlgItemText(page_of(dlg, page), id, text);
}

void set_check(HWND dlg, ULONG page, ULONG id, bool on)
{
    WinSendDlgItemMsg(page_of(dlg, page), id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), MPVOID);
}

bool is_checked(HWND dlg, ULONG page, ULONG id)
{
    return SHORT1FROMMR(WinSendDlgItemMsg(page_of(dlg, page), id, BM_QUERYCHECK, MPVOID, MPVOID)) == 1;
}

void run_script(HWND dlg, void* ctx)
{
    auto* s = static_cast<Script*>(ctx);
    if (s->edit)
        s->edit(dlg);
    if (s->press_ok)
    {
        WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
        s->stayed_open = WinIsWindowVisible(dlg) != FALSE;
    }
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

class AcctNotebookTest : public AcctIniTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    AcctRecord* acct = nullptr;

    void SetUp() override
    {
        AcctIniTest::SetUp();
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        PmTestClearAnswers();
        PmSetBoxLogHook(record_box);
        {
            std::lock_guard<std::mutex> lock(g_boxes_lock);
            g_boxes.clear();
        }
        std::filesystem::create_directory(store / "acme.act");
        acct = acct_alloc_record();
        AcctSetDefaults(acct);
        acct->new_account = 0;
        acct->id = 1;
        UtilsStrReplace(&acct->dir, "acme.act");
        UtilsStrReplace(&acct->name, "Acme");
        UtilsStrReplace(&acct->from_email, "jane@example.org");
        UtilsStrReplace(&acct->from_real, "Jane");
        UtilsStrReplace(&acct->reply_email, "jane@example.org");
        UtilsStrReplace(&acct->reply_real, "Jane");
        acct->from_format_ok = 1;
        ASSERT_EQ(AcctSaveAcctData(acct), 1);
    }
    void TearDown() override
    {
        PmTestClearAnswers();
        PmSetBoxLogHook(nullptr);
        acct_free_record(acct);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        AcctIniTest::TearDown();
    }

    ULONG run(Script& s)
    {
        PmTestAnswerDlgFn(ACCT_DLG_SETTINGS, run_script, &s);
        return AcctSettingsNotebook(HWND_DESKTOP, acct, 0);
    }

    std::string ini() { return slurp_file(store / "acme.act" / "acct.ini"); }
    static std::string slurp_file(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Each refusal keeps the notebook open with its message; Cancel then gives the record back what
// it had, including what the pages before the refusing one stored.
TEST_F(AcctNotebookTest, RefusalsShowTheirMessageAndCancelRestoresTheRecord)
{
    struct Case
    {
        const char* what;
        std::function<void(HWND)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"empty description", [](HWND d) { set_text(d, 1050, 112, ""); },
         "You Must Supply \"Description\" Information"},
        {"empty From address", [](HWND d) { set_text(d, 1050, 105, ""); },
         "You Must Supply \"From E-Mail\" Information"},
        {"empty real name", [](HWND d) { set_text(d, 1050, 106, ""); },
         "You Must Supply \"From Real Name\" Information"},
        {"local queue without a path",
         [](HWND d) {
             set_text(d, 1050, 112, "Renamed before the refusal");
             set_check(d, 1100, 106, true);
         },
         "You must supply \"Path To Incoming Mail\" information."},
        {"SMTP log-on without a password",
         [](HWND d) {
             set_check(d, 1200, 132, true);
             set_text(d, 1200, 110, "jane");
             set_text(d, 1200, 111, "");
         },
         "Both UserID and Password fields require entry."},
        {"a blank in the Message-Id", [](HWND d) { set_text(d, 1201, 1203, "a b"); },
         "The character [ ] is not valid for a Message-Id.\n Input [a b]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(g_boxes_lock);
            g_boxes.clear();
        }
        Script s{c.edit, true};
        EXPECT_EQ(run(s), (ULONG)DID_CANCEL);
        EXPECT_TRUE(s.stayed_open);
        EXPECT_TRUE(box_shown(c.message));
        EXPECT_STREQ(acct->name, "Acme");
        EXPECT_STREQ(acct->from_email, "jane@example.org");
        EXPECT_EQ(acct->recv_smtp, 0);
        EXPECT_EQ(acct->smtp_auth, 0);
    }
}

// The REXX page refuses a checked exit without a script, names it and sets its box back.
TEST_F(AcctNotebookTest, ExitWithoutScriptIsRefusedAndItsBoxSetBack)
{
    bool box_after = true;
    Script s{[&](HWND d) { set_check(d, 2300, 105, true); }, false};
    s.edit = [&](HWND d) {
        set_check(d, 2300, 105, true);
        WinSendMsg(d, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
        box_after = is_checked(d, 2300, 105);
    };
    EXPECT_EQ(run(s), (ULONG)DID_CANCEL);
    EXPECT_FALSE(box_after);
    for (int i = 0; i < 200 && !box_shown("The Send Exit is enabled and there is no script data."); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(box_shown("Missing Data|"));
    EXPECT_TRUE(box_shown("The Send Exit is enabled and there is no script data."));
    EXPECT_EQ(acct->send_exit, 0);
}

// Values below a spin button's range are stored as its lower end; Reply-To takes From; the
// account password is stored protected.
TEST_F(AcctNotebookTest, OkStoresTheRangesLowerEnds)
{
    Script s{[](HWND d) {
                 set_check(d, 1100, 102, true);
                 set_text(d, 1100, 151, "10");
                 set_text(d, 2305, 112, "5");
                 set_text(d, 1201, 120, "3000");
                 set_text(d, 1050, 110, "");
                 set_text(d, 1700, 108, "s3cret");
             },
             true};
    ASSERT_EQ(run(s), (ULONG)DID_OK);
    // The account password typed is kept protected, never as typed.
    ASSERT_NE(acct->acct_pass, nullptr);
    EXPECT_STRNE(acct->acct_pass, "s3cret");
    EXPECT_EQ(AcctCheckPassword("s3cret", acct->acct_pass), 1);
    EXPECT_FALSE(s.stayed_open);
    EXPECT_EQ(acct->poll, 1);
    EXPECT_EQ(acct->interval, 30);
    EXPECT_EQ(acct->dial_pause, 10);
    EXPECT_EQ(acct->wrap_len, 1000);
    EXPECT_STREQ(acct->reply_email, "jane@example.org");
}

// A statistics block shows the records; "Reset to Zero" then OK empties both, OK alone keeps them.
TEST_F(AcctNotebookTest, StatisticsResetOnlyAfterResetToZero)
{
    for (bool reset : {false, true})
    {
        SCOPED_TRACE(reset ? "reset" : "kept");
        for (DataStat* d : acct->classify_stat)
        {
            UtilsDataStatReset(d);
            UtilsDataStatAddSample(d, 1.5);
            UtilsDataStatAddSample(d, 2.5);
        }
        std::string shown;
        Script s{[&](HWND d) {
                     char text[32] = "";
                     WinQueryDlgItemText(page_of(d, 2311), 222, sizeof text, text); // cumulative average
                     shown = text;
                     if (reset)
                         WinSendMsg(page_of(d, 2311), WM_COMMAND, MPFROMSHORT(1549), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
                 },
                 true};
        ASSERT_EQ(run(s), (ULONG)DID_OK);
        EXPECT_EQ(shown, "2.000");
        EXPECT_EQ(UtilsDataStatCount(acct->classify_stat[0]), reset ? 0u : 2u);
        EXPECT_EQ(UtilsDataStatCount(acct->classify_stat[1]), reset ? 0u : 2u);
    }
}

// Turning "Leave all messages on server" off with kept ids asks with their number; OK empties
// acct.snp at once.
TEST_F(AcctNotebookTest, LeaveOffWithKeptIdsAsksAndEmptiesTheList)
{
    std::ofstream(store / "acme.act" / "acct.snp") << "5\nid1\nid2\nid3\nid4\nid5\n";
    AcctLoadServerSnap(acct);
    ASSERT_EQ(acct->kept_count, 5);
    acct->leave = 1;
    PmTestAnswerBox(nullptr, MBID_OK);
    Script s{[](HWND d) { set_check(d, 1100, 107, false); }, true};
    ASSERT_EQ(run(s), (ULONG)DID_OK);
    EXPECT_TRUE(box_shown("there may be 5 messages left on the server"));
    EXPECT_EQ(acct->leave, 0);
    EXPECT_EQ(acct->kept_count, 0);
    EXPECT_EQ(slurp_file(store / "acme.act" / "acct.snp"), "0\r\n");
}

// Cancel after edits leaves acct.ini byte for byte; OK with one edit changes that key alone.
TEST_F(AcctNotebookTest, SettingsSavedChangeOnlyTheKeysTouched)
{
    const std::string before = ini();
    g_acct_current = acct;
    Script cancel{[](HWND d) {
                      set_text(d, 1050, 112, "Changed");
                      set_text(d, 1100, 113, "pop.example.org");
                  },
                  false};
    PmTestAnswerDlgFn(ACCT_DLG_SETTINGS, run_script, &cancel);
    EXPECT_EQ(AcctOnAcctSettings(acct, 0), 0);
    EXPECT_EQ(ini(), before);
    EXPECT_STREQ(acct->name, "Acme");

    Script ok{[](HWND d) { set_text(d, 1100, 113, "pop.example.org"); }, true};
    PmTestAnswerDlgFn(ACCT_DLG_SETTINGS, run_script, &ok);
    EXPECT_EQ(AcctOnAcctSettings(acct, 0), 1);
    // Records by key, read as the text stream writes them (LF as CR LF).
    auto records = [](std::string file) {
        std::map<std::string, std::string> out;
        for (size_t at; (at = file.find("\r\n")) != std::string::npos;)
            file.replace(at, 2, "\n");
        for (size_t i = 0; i + 384 <= file.size(); i += 384)
            out[std::string(file.c_str() + i + 1)] = file.substr(i, 384);
        return out;
    };
    auto old_keys = records(before), new_keys = records(ini());
    ASSERT_EQ(old_keys.size(), new_keys.size());
    std::vector<std::string> changed;
    for (const auto& [key, rec] : new_keys)
        if (old_keys[key] != rec)
            changed.push_back(key);
    EXPECT_EQ(changed, std::vector<std::string>{"POPRECVSERV"});
    EXPECT_STREQ(new_keys["POPRECVSERV"].c_str() + 128, "pop.example.org");
    g_acct_current = nullptr;
}

// Settings and deletion are refused while a transfer of the account runs; nothing is freed
// until it has ended.
TEST_F(AcctNotebookTest, SettingsAndDeleteAreRefusedWhileATransferRuns)
{
    acct->prom_del_acct = 0;
    // A transfer that begins while the notebook is open: OK stores nothing and keeps it open.
    Script during{[&](HWND d) {
                      set_text(d, 1050, 112, "Renamed");
                      __atomic_store_n(&acct->receiving_count, 1, __ATOMIC_RELEASE);
                  },
                  true};
    PmTestAnswerDlgFn(ACCT_DLG_SETTINGS, run_script, &during);
    EXPECT_EQ(AcctOnAcctSettings(acct, 0), 0);
    EXPECT_TRUE(during.stayed_open);
    EXPECT_STREQ(acct->name, "Acme");
    {
        std::lock_guard<std::mutex> lock(g_boxes_lock);
        g_boxes.clear();
    }
    // One that runs already: the notebook does not open.
    EXPECT_EQ(AcctOnAcctSettings(acct, 0), 0);
    EXPECT_TRUE(box_shown("Account Settings|"));
    acct_list_append(acct);
    AcctOnDeleteAcct(acct);
    EXPECT_TRUE(box_shown("Delete Account|"));
    EXPECT_EQ(acct_list_first(), acct);
    EXPECT_TRUE(std::filesystem::exists(store / "acme.act" / "acct.ini"));
    // Once it has ended, the account goes with its directory.
    __atomic_store_n(&acct->receiving_count, 0, __ATOMIC_RELEASE);
    AcctOnDeleteAcct(acct);
    acct = nullptr;
    EXPECT_EQ(acct_list_first(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(store / "acme.act"));
}

} // namespace
