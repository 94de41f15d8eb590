// The global settings notebook in the window model: what OK writes and a new start reads back,
// Cancel leaving the profile as it was, the temporary directory changed only when its path
// changes, the UTC offset fixed by TZ, and the charset aliases edited on the one selected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/filedir.h"
#include "core/settings.h"
#include "format/charset.h"
#include "format/csalias.h"
#include "platform/pm/pm.h"
#include "platform/prf/prf.h"
#include "tests/store/acct_ini_fixture.h"
#include "ui/settings_notebook.h"

namespace {

namespace fs = std::filesystem;

struct Script
{
    std::function<void(HWND dlg)> edit;
    bool press_ok = true;
};

HWND page_of(HWND dlg, ULONG id)
{
    return WinWindowFromID(WinWindowFromID(dlg, SETTINGS_NOTEBOOK), id);
}
void set_text(HWND dlg, ULONG page, ULONG id, const char* text)
{
    WinSetDlgItemText(page_of(dlg, page), id, text);
}
void click(HWND dlg, ULONG page, ULONG id)
{
    WinSendMsg(page_of(dlg, page), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}
void set_check(HWND dlg, ULONG page, ULONG id, bool on)
{
    WinSendDlgItemMsg(page_of(dlg, page), id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), MPVOID);
}
void select(HWND dlg, ULONG page, ULONG id, LONG i)
{
    WinSendDlgItemMsg(page_of(dlg, page), id, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
}
LONG count(HWND dlg, ULONG page, ULONG id)
{
    return LONGFROMMR(WinSendDlgItemMsg(page_of(dlg, page), id, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
}

void run_script(HWND dlg, void* ctx)
{
    auto* s = static_cast<Script*>(ctx);
    if (s->edit)
        s->edit(dlg);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(s->press_ok ? DID_OK : DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

// The alias dialog: the text typed, then OK (or Cancel for a NULL text).
void answer_alias(HWND dlg, void* ctx)
{
    auto* text = static_cast<const char*>(ctx);
    if (text)
        WinSetDlgItemText(dlg, 104, text);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(text ? DID_OK : DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

std::vector<std::string> aliases_of(int row)
{
    CharsetAlias* nodes[16];
    int n = ConvertAliasNodes(row, nodes, 16);
    std::vector<std::string> v;
    for (int i = 0; i < n; i++)
        v.emplace_back(nodes[i]->alias);
    return v;
}

class SettingsNotebookTest : public AcctIniTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;

    void SetUp() override
    {
        AcctIniTest::SetUp();
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        unsetenv("TZ");
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        PmTestClearAnswers();
        fs::create_directory(store / "tools");
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        FileDirSetKindDir(FDK_TOOLS, (store / "tools").c_str());
        FileDirTempDirInit();
        ConvertAliasLoad();
    }
    void TearDown() override
    {
        PmTestClearAnswers();
        ConvertAliasLoad();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        AcctIniTest::TearDown();
    }
    void run(Script& s)
    {
        PmTestAnswerDlgFn(SETTINGS_DLG, run_script, &s);
        MainWinSettingsNotebook(HWND_DESKTOP);
    }
    std::string profile() { return slurp(store / "CORVEL.INI"); }
    // The settings a new start reads.
    static GlobalSettings reread()
    {
        g_global = GlobalSettings{};
        corvel_load_settings();
        return g_global;
    }
};

// What OK writes is what the pages showed, and a new start reads it back: the log size in kB
// stored as bytes, an empty log viewer as "e.exe", a negative width as 0, every column hidden
// as twelve zeros.
TEST_F(SettingsNotebookTest, OkWritesThePagesAndANewStartReadsThemBack)
{
    Script s{[](HWND d) {
        set_check(d, 2600, 150, false);
        set_check(d, 2600, 158, true);
        set_text(d, 2600, 115, "firefox");
        set_text(d, 2602, 123, "-5");
        while (count(d, 2602, 107) > 0)
        {
            select(d, 2602, 107, 0);
            click(d, 2602, 105);
        }
        set_text(d, 2606, 131, "90");
        set_check(d, 2604, 105, true);
        set_text(d, 2604, 108, "open.cmd");
        set_text(d, 2609, 121, "10");
        set_text(d, 2609, 182, "");
    }};
    run(s);
    EXPECT_EQ(g_global.log_maxsize, 10240u);
    EXPECT_STREQ(g_log.viewer, "e.exe");
    GlobalSettings g = reread();
    EXPECT_EQ(g.showunread, 0);
    EXPECT_EQ(g.dialogposn, 5);
    EXPECT_STREQ(g.webprog, "firefox");
    EXPECT_EQ(g.fieldwsubj, 0);
    EXPECT_EQ(g.tray_flash_time, 90);
    EXPECT_EQ(g.oexit, 1);
    EXPECT_STREQ(g.oexitfile, "open.cmd");
    EXPECT_EQ(g.log_maxsize, 10240u);
    EXPECT_STREQ(g_log.viewer, "e.exe");
    for (int i = 0; i < SETTINGS_COLDATA; i++)
        EXPECT_EQ(g.coldata[i], 0) << i;
}

// Cancel after edits leaves the profile byte for byte and the running settings as they were;
// OK with the columns untouched writes no column key.
TEST_F(SettingsNotebookTest, CancelChangesNothingAndUntouchedColumnsAreNotWritten)
{
    Script ok{};
    run(ok);
    std::string before = profile();
    EXPECT_EQ(before.find("COLDATA[0]"), std::string::npos);
    EXPECT_NE(before.find("SHOWUNREAD"), std::string::npos);

    Script cancel{[](HWND d) {
                      set_check(d, 2600, 150, false);
                      set_text(d, 2609, 121, "20");
                      select(d, 2602, 107, 0);
                      click(d, 2602, 105);
                  },
                  false};
    run(cancel);
    EXPECT_EQ(profile(), before);
    EXPECT_EQ(g_global.showunread, 1);
    EXPECT_EQ(g_global.coldata[0], 1);
}

// The temporary directory is emptied and set up again only when its path changed; a new one
// the user declines to create keeps the old.
TEST_F(SettingsNotebookTest, TemporaryDirectoryChangesOnlyWithItsPath)
{
    std::string old_temp = filedir_kind_dir(FDK_TEMP, nullptr);
    auto touch = [](const std::string& dir) { std::ofstream(PlatPathResolve(dir.c_str()) + "/in-use.tmp") << "x"; };
    auto kept = [](const std::string& dir) { return fs::exists(PlatPathResolve(dir.c_str()) + "/in-use.tmp"); };
    touch(old_temp);

    Script same{};
    run(same);
    EXPECT_TRUE(kept(old_temp));

    Script declined{[&](HWND d) { set_text(d, 2609, 168, (store / "missing").c_str()); }};
    PmTestAnswerBox("Directory Test", MBID_CANCEL);
    run(declined);
    EXPECT_FALSE(fs::exists(store / "missing"));
    EXPECT_TRUE(kept(old_temp));
    EXPECT_STREQ(g_global.path_temp_dir, "");

    fs::create_directory(store / "elsewhere");
    Script moved{[&](HWND d) { set_text(d, 2609, 168, (store / "elsewhere").c_str()); }};
    run(moved);
    EXPECT_FALSE(kept(old_temp));
    EXPECT_EQ(std::string(g_global.path_temp_dir), (store / "elsewhere").string());
    EXPECT_EQ(reread().path_temp_dir, (store / "elsewhere").string());
}

// With TZ in the environment the offset cannot be edited and TZOFFSET keeps its value.
TEST_F(SettingsNotebookTest, UtcOffsetIsFixedWhileTzIsSet)
{
    setenv("TZ", "UTC", 1);
    g_global.tzoffset = 3;
    bool enabled = true;
    Script s{[&](HWND d) {
        enabled = WinIsWindowEnabled(WinWindowFromID(page_of(d, 2614), 103)) != FALSE;
        set_text(d, 2614, 103, "-7");
    }};
    run(s);
    unsetenv("TZ");
    EXPECT_FALSE(enabled);
    EXPECT_EQ(g_global.tzoffset, 3);
    EXPECT_EQ(profile().find("TZOFFSET"), std::string::npos);
}

// Modify and Remove act on the alias selected, not on the first of its charset; Remove asks
// first and Cancel keeps it. OK saves the file, which reads back to the same list.
TEST_F(SettingsNotebookTest, AliasesAreEditedOnTheOneSelected)
{
    ConvertAliasAdd(2, "alpha");
    ConvertAliasAdd(2, "beta");
    ConvertAliasAdd(2, "delta");
    const char* c = "gamma";
    Script s{[&](HWND d) {
        select(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_CHARSETS, 2);
        ASSERT_EQ(count(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_LIST), 3);
        select(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_LIST, 1);
        PmTestAnswerDlgFn(2613, answer_alias, const_cast<char*>(c));
        click(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_MODIFY);
        select(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_LIST, 2);
        PmTestAnswerDlgFn(2613, answer_alias, nullptr);
        click(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_REMOVE);
        EXPECT_EQ(count(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_LIST), 3);
        select(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_LIST, 2);
        PmTestAnswerDlg(2613, DID_OK);
        click(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_REMOVE);
        EXPECT_EQ(count(d, SETTINGS_PAGE_LOCALE, SETTINGS_ALIAS_LIST), 2);
    }};
    run(s);
    EXPECT_EQ(aliases_of(2), (std::vector<std::string>{"alpha", "gamma"}));
    ASSERT_EQ(ConvertAliasLoad(), 2);
    EXPECT_EQ(aliases_of(2), (std::vector<std::string>{"alpha", "gamma"}));
    int row = -1;
    EXPECT_EQ(ConvertCharsetFromName("GAMMA", &row), CHARSET_ID_LATIN1);
}

} // namespace
