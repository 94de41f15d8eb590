// The main status line: account texts, fly-over help and the current folder's counts.
#include <gtest/gtest.h>

#include <string>

#include "core/sem.h"
#include "store/acct.h"
#include "store/folder.h"
#include "ui/mainwin.h"
#include "ui/status.h"

namespace {

std::string line()
{
    char buf[256];
    MainWinQueryStatusText(buf, sizeof buf);
    return buf;
}

TEST(StatusLineTest, AccountTextsShowOnlyForTheCurrentAccount)
{
    MainWinInstallHooks(); // as the program's start does
    AcctRecord current{}, other{};
    g_acct_current = &current;
    MainWinSetStatusText(" start");
    EXPECT_EQ(MainWinSetAcctStatusText(" Filtering in progress...", &other), 0);
    EXPECT_EQ(line(), " start");
    EXPECT_EQ(MainWinSetAcctStatusText(" Filtering in progress...", &current), 1);
    EXPECT_EQ(line(), " Filtering in progress...");
    EXPECT_EQ(MainWinSetAcctStatusText("x", nullptr), 0);
    g_acct_current = nullptr;
}

TEST(StatusLineTest, FlyOverHelpCountsAndWelcome)
{
    MainWinInstallHooks();
    FolderRecord folder{};
    folder.total = 12;
    folder.unread = 3;
    FolderRecord* saved = g_folder_current;

    g_folder_current = nullptr;
    MainWinUpdateStatusLine(0, 0);
    EXPECT_EQ(line().rfind(" Welcome to ", 0), 0u) << line();

    MainWinUpdateStatusLine(0, 1022);
    EXPECT_EQ(line(), " Fetch mail for the current account");
    MainWinSetStatusText("");
    MainWinUpdateStatusLine(0, 1022); // the id shown last: nothing changes
    EXPECT_EQ(line(), "");

    g_folder_current = &folder;
    MainWinUpdateStatusLine(0, 0); // 0 always refreshes
    EXPECT_EQ(line(), " 12 messages in folder (3 unread)");
    MainWinUpdateStatusLine(0, 4711); // any other id: the counts
    EXPECT_EQ(line(), " 12 messages in folder (3 unread)");
    g_folder_current = saved;
}

// Whatever changes the current folder's counts (a delete, a fetch, a filter moving messages
// away) retitles its tree record; the status line follows, and only for the current folder.
TEST(StatusLineTest, CountsFollowTheCurrentFoldersTitle)
{
    MainWinInstallHooks();
    FolderRecord shown{}, other{};
    for (FolderRecord* f : {&shown, &other})
    {
        f->suppress = 1; // no folder.ini to write
        f->total = 4;
        f->unread = 1;
    }
    FolderRecord* saved = g_folder_current;
    g_folder_current = &shown;
    MainWinUpdateStatusLine(0, 0);
    ASSERT_EQ(line(), " 4 messages in folder (1 unread)");

    other.total = 9;
    FolderSetState(&other, -1);
    EXPECT_EQ(line(), " 4 messages in folder (1 unread)");

    shown.total = 3;
    shown.unread = 0;
    FolderSetState(&shown, -1);
    EXPECT_EQ(line(), " 3 messages in folder (0 unread)");
    g_folder_current = saved;
    for (FolderRecord* f : {&shown, &other})
        f->mutex = MutexClose(f->mutex);
}

} // namespace
