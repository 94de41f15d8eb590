// The folder tree of an account as loaded from a mail store made by a fixture: nesting,
// special folders, hidden Transient, a folder without index, a sub-folder named Inbox; the
// standard folders of an account without any; titles and icons.
#include "core/settings.h"
#include "store_fixture.h"

namespace {

// One byte, which the tests rely on when they step over it with find(kSep) + 1. It ends each field
// of folder.ini and of a folder.bag line.
const std::string kSep = "\xDE";

class FolderTreeTest : public StoreTest
{
protected:
    // Writes a folder as it lies on disk. The folder.ini fields are name, id, deletable 0, the
    // eleven sort keys, descending 1, the two icon settings 1, then four zeros. The uct text is
    // the unread count and the total, one per line. With an empty bag no folder.bag is written, so
    // such a folder has no index.
    void folder_dir(const std::string& rel, const std::string& name, int id, const std::string& uct = "0\n0\n",
                    const std::string& bag = "")
    {
        std::filesystem::create_directories(store / rel);
        spill(store / rel / "folder.ini", name + kSep + std::to_string(id) + kSep + "0" + kSep +
                                              "2;3;4;5;6;7;8;9;0;1;10" + kSep + "1" + kSep + "1" + kSep + "1" + kSep +
                                              "0" + kSep + "0" + kSep + "0" + kSep + "0" + kSep + "\r\n");
        spill(store / rel / "folder.uct", uct);
        if (!bag.empty())
            spill(store / rel / "folder.bag", bag);
    }

    // Walks one level of siblings through next and does not go down into children. The result is
    // sorted so that the expectations do not depend on the order in which the loader met the
    // directories.
    static std::vector<std::string> names(FolderRecord* first)
    {
        std::vector<std::string> v;
        for (FolderRecord* f = first; f; f = f->next)
            v.push_back(f->name);
        std::sort(v.begin(), v.end());
        return v;
    }

    // Gives the first sibling with that display name, or nullptr when there is none. Callers
    // assert on the result before they follow it.
    static FolderRecord* child(FolderRecord* first, const char* name)
    {
        for (FolderRecord* f = first; f; f = f->next)
            if (std::string(f->name) == name)
                return f;
        return nullptr;
    }
};

TEST_F(FolderTreeTest, LoadsTwoAccountsWithNestedAndSpecialFolders)
{
    // One index line with sixteen fields. Counted from 0, field 10 is the file name and field 13,
    // here 1, holds the message flags.
    std::string unread_line = "0" + kSep + "0" + kSep + "2024-01-01" + kSep + "00:00:00" + kSep + "s" + kSep + "t" +
                              kSep + "t" + kSep + "f" + kSep + "f" + kSep + "1.0K" + kSep + "0E000001.msg" + kSep +
                              "\xE1" + kSep + "9" + kSep + "1" + kSep + "0" + kSep + "0" + kSep + "\n";
    // The uct text says 1 unread of 1, in step with the single index line, and gives the "(1)" in
    // the title checked below.
    folder_dir("one.act/inbox.fld", "Inbox", 1, "1\n1\n", unread_line);
    folder_dir("one.act/inbox.fld/inbox.fld", "Inbox", 1);            // a sub-folder named Inbox
    folder_dir("one.act/inbox.fld/lists.fld", "Lists", 101);
    // 2 unread of 5 but no folder.bag. The unread mark expected on Lists can therefore come from
    // folder.uct alone, without the messages being loaded.
    folder_dir("one.act/inbox.fld/lists.fld/deep.fld", "Deep", 102, "2\n5\n");
    folder_dir("one.act/outbox.fld", "Outbox", 2);
    folder_dir("one.act/sent.fld", "Sent Mail", 3);
    folder_dir("one.act/drafts.fld", "Drafts", 5);
    folder_dir("one.act/trash.fld", "Trash", 4);
    folder_dir("one.act/trash.fld/trnsient.fld", "Transient", 7);
    folder_dir("one.act/other.fld", "Inbox copy", 1);                  // id 1, not inbox.fld
    folder_dir("one.act/spamres.fld", "Classifier Results", 8);        // id 8 whatever the name
    folder_dir("one.act/noindex.fld", "No Index", 103);               // folder.bag missing
    std::filesystem::create_directories(store / "one.act/plain");      // not a folder
    spill(store / "one.act/inbox.fld/folder.exp", "");                  // expanded in the tree
    folder_dir("two.act/inbox.fld", "Inbox", 1);
    folder_dir("two.act/outbox.fld", "Outbox", 2);
    folder_dir("two.act/work.fld", "Work", 104);

    AcctRecord* one = make_account("one.act", "One");
    AcctRecord* two = make_account("two.act", "Two");
    // All directories must be on disk before this call, because the tree is built from what it
    // finds there.
    FolderLoadAccountFolders(one);
    FolderLoadAccountFolders(two);

    // Root folders only: Transient sits below Trash, "plain" is not a folder, and the Dropbox
    // record checked further down hangs on the account without being in this list.
    EXPECT_EQ(names(one->first_folder),
              (std::vector<std::string>{"Classifier Results", "Drafts", "Inbox", "Inbox copy", "No Index", "Outbox",
                                        "Sent Mail", "Trash"}));
    ASSERT_TRUE(one->inbox);
    // Three folders carry id 1: the root inbox.fld, the inbox.fld inside it and other.fld. Only
    // the one with both the right directory name and no parent may become the account's Inbox.
    EXPECT_STREQ(one->inbox->dir_name, "inbox.fld");
    EXPECT_EQ(one->inbox->parent, nullptr);
    EXPECT_EQ(names(one->inbox->first_child), (std::vector<std::string>{"Inbox", "Lists"}));
    EXPECT_TRUE(one->inbox->core.flRecordAttr & CRA_EXPANDED);
    // No folder.exp was written for Sent Mail, so it starts collapsed.
    EXPECT_TRUE(one->sent->core.flRecordAttr & CRA_COLLAPSED);
    // The records are in the folder tree container, under their account and parent.
    auto* parent = (PRECORDCORE)WinSendMsg(tree, CM_QUERYRECORD, MPFROMP(&one->inbox->first_child->core),
                                           MPFROM2SHORT(CMA_PARENT, CMA_ITEMORDER));
    EXPECT_EQ(parent, &one->inbox->core);
    FolderRecord* lists = child(one->inbox->first_child, "Lists");
    ASSERT_TRUE(lists && lists->first_child);
    EXPECT_STREQ(lists->first_child->name, "Deep");
    EXPECT_EQ(lists->first_child->parent, lists);
    EXPECT_EQ(lists->last_child, lists->first_child);
    EXPECT_STREQ(one->outbox->name, "Outbox");
    EXPECT_EQ(one->outbox->icon_mail, 1);
    EXPECT_STREQ(one->sent->name, "Sent Mail");
    EXPECT_STREQ(one->drafts->name, "Drafts");
    EXPECT_STREQ(one->trash->name, "Trash");
    ASSERT_TRUE(one->transient);
    EXPECT_EQ(one->transient->parent, one->trash);
    // The record is kept and reachable through the account; CRA_FILTERED is what makes the
    // container leave it out of the display.
    EXPECT_EQ(one->transient->visible, 0);
    EXPECT_TRUE(one->transient->core.flRecordAttr & CRA_FILTERED);
    ASSERT_TRUE(one->classify);
    EXPECT_STREQ(one->classify->dir_name, "spamres.fld");
    FolderRecord* noindex = child(one->first_folder, "No Index");
    ASSERT_TRUE(noindex);
    // A missing index has to load as an empty folder, with a total of 0, and not as an error.
    FolderLoadFolderMessages(noindex);
    EXPECT_EQ(noindex->total, 0u);
    ASSERT_TRUE(one->dropbox);
    EXPECT_EQ(one->dropbox->id, FOLDER_ID_DROPBOX);
    EXPECT_STREQ(one->dropbox->path, "one.act\\dropbox");
    // Unread mail: the Inbox icon, the Lists icon (unread below), the account icon.
    EXPECT_EQ(one->inbox->icon_number, 12);
    EXPECT_EQ(lists->icon_number, 11);
    EXPECT_EQ(one->icon_number, 2);
    EXPECT_EQ(one->core.hptrIcon, IconsGet(2));
    EXPECT_STREQ(one->inbox->core.pszTree, "Inbox (1) ");

    EXPECT_EQ(names(two->first_folder), (std::vector<std::string>{"Inbox", "Outbox", "Work"}));
    // No folder of this account has unread mail, so its icon is 1 where the first account has 2.
    EXPECT_EQ(two->icon_number, 1);
    // Loading does not make up for a missing special folder: the pointer stays null until
    // FolderCreateSpecialFolders is called, so code that uses it after a plain load has to check.
    EXPECT_EQ(two->trash, nullptr);
    // The highest id on disk is 104, for Work. A next id below 105 could be given to a new folder
    // while another one already has it.
    EXPECT_GE(g_folder_next_id, 105);
}

TEST_F(FolderTreeTest, AccountWithoutFoldersGetsTheStandardOnes)
{
    AcctRecord* a = make_account("new.act", "New");
    FolderLoadAccountFolders(a);
    // The load alone leaves the root list empty; the standard folders come from the next call.
    EXPECT_EQ(a->first_folder, nullptr);
    FolderCreateSpecialFolders(a);
    struct Want
    {
        const char* dir;
        int id;
    } want[] = {{"inbox.fld", 1}, {"outbox.fld", 2}, {"sent.fld", 3}, {"drafts.fld", 5}, {"trash.fld", 4},
                {"trash.fld/trnsient.fld", 7}};
    for (const Want& w : want)
    {
        std::string ini = slurp(store / "new.act" / w.dir / "folder.ini");
        // Cuts the second field together with its separator, for id 1 the two bytes "1" and kSep.
        // With the separator included, an id such as 10 would not pass for 1.
        EXPECT_EQ(ini.substr(ini.find(kSep) + 1, std::to_string(w.id).size() + 1), std::to_string(w.id) + kSep)
            << w.dir;
        EXPECT_TRUE(std::filesystem::exists(store / "new.act" / w.dir / "folder.bag"));
    }
    // Loaded again: the same tree, nothing made twice.
    AcctRecord* b = make_account("new.act", "New");
    FolderLoadAccountFolders(b);
    FolderCreateSpecialFolders(b);
    // Transient is missing here because it is a child of Trash, which the last check confirms.
    EXPECT_EQ(names(b->first_folder),
              (std::vector<std::string>{"Drafts", "Inbox", "Outbox", "Sent Mail", "Trash"}));
    EXPECT_EQ(b->transient->parent, b->trash);
}

TEST_F(FolderTreeTest, LostFolderIniOfASpecialFolderIsRepaired)
{
    folder_dir("r.act/inbox.fld", "Inbox", 1);
    // What remains of the folder is its directory name and folder.uct, so the id 1 expected below
    // cannot have been read from the file.
    std::filesystem::remove(store / "r.act/inbox.fld/folder.ini");
    AcctRecord* a = make_account("r.act", "R");
    FolderLoadAccountFolders(a);
    ASSERT_TRUE(a->inbox);
    EXPECT_EQ(a->inbox->id, 1);
    FolderCreateSpecialFolders(a);
    EXPECT_EQ(names(a->first_folder), (std::vector<std::string>{"Drafts", "Inbox", "Outbox", "Sent Mail", "Trash"}));
    std::string ini = slurp(store / "r.act/inbox.fld/folder.ini");
    // Eight bytes: five for "Inbox", one separator, the id "1" and another separator.
    EXPECT_EQ(ini.substr(0, 8), "Inbox" + kSep + "1" + kSep);
}

TEST_F(FolderTreeTest, TitlesFollowTheSettings)
{
    AcctRecord* a = make_account("t.act");
    FolderRecord* f = folder_create(a, nullptr, "Inbox", 0, 0);
    f->unread = 3;
    f->total = 10;
    char buf[128];
    // With a total of 10, unread 3 gives "(3)" or "(3 of 10)", and unread 0 with both settings on
    // gives just "(10)". The title ends in a space, so the compressed mark " [Z]" follows after
    // two spaces.
    struct Case
    {
        int unread_on, total_on, unread;
        int compressed;
        const char* want;
    } cases[] = {
        {1, 0, 3, 0, "Inbox (3) "}, {1, 1, 3, 0, "Inbox (3 of 10) "}, {1, 1, 0, 0, "Inbox (10) "},
        {0, 0, 3, 0, "Inbox "},     {1, 0, 3, 1, "Inbox (3)  [Z]"},
    };
    for (const Case& c : cases)
    {
        g_global.showunread = c.unread_on;
        g_global.showtotalmsg = c.total_on;
        f->unread = (uint32_t)c.unread;
        f->compressed = c.compressed;
        folder_build_title(f, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want);
    }
    UtilsStrReplace(&f->name, std::string(100, 'n').c_str());
    folder_build_title(f, buf, sizeof buf);
    // The buffer holds 128 bytes, so the limit of 80 characters is the title's own and not the
    // buffer's.
    EXPECT_EQ(std::strlen(buf), 80u);
    // The data has to go first, since this call still needs the record that the next one frees.
    folder_delete_folder_data(f, 0);
    folder_free_record(f);
}

TEST_F(FolderTreeTest, KindsFromTheIdTable)
{
    AcctRecord* a = make_account("k.act");
    FolderRecord* t = folder_create(a, nullptr, "Trash", 0, 1);
    EXPECT_EQ(t->id, 4);
    EXPECT_EQ(t->deletable, 0);
    EXPECT_EQ(t->empty_item, 1);
    FolderRecord* d = folder_create(a, nullptr, "Dropbox", 0, 1);
    // The name "Dropbox" is not kept for a folder made this way: it becomes an ordinary folder
    // with id 100 under another name.
    EXPECT_STREQ(d->name, "Non-standard");
    EXPECT_EQ(d->id, 100);
    FolderRecord* c = folder_create(a, nullptr, "Classifier Results", 0, 1);
    // Key 10 is the spam flag in the sort order, so this folder sorts by it first.
    EXPECT_EQ(c->order[0], 10);
    for (FolderRecord* f : {t, d, c})
    {
        folder_delete_folder_data(f, 0);
        folder_free_record(f);
    }
}

} // namespace
