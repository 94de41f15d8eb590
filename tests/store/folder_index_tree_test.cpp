// Loading folder.bag builds the folder's tree by file name in one step: the tree must be a valid
// red-black tree in file-name order for every size, for lines out of order and with duplicate
// names, and must keep working for later inserts and deletes. Writing folder.bag walks that
// tree and writes the disk form itself.
#include <algorithm>
#include <cstring>
#include <random>

#include "core/rbt.h"
#include "store_fixture.h"

namespace {

const std::string kSep = "\xDE";

std::string bag_line(const std::string& file, const std::string& size = "100")
{
    std::string s;
    for (const std::string& f : {std::string("1"), std::string("0"), std::string("2024-01-01"),
                                 std::string("00:00:00"), "s_" + file, std::string("t@x"), std::string("T"),
                                 std::string("f@y"), std::string("F"), std::string("1.0K"), file, std::string("\xE1"),
                                 size, std::string("0"), std::string("0"), std::string("0")})
        s += f + kSep;
    return s + "\r\n";
}

std::string file_of(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "0A%06X.msg", i * 7 + 1);
    return name;
}

// Checks the red-black rules, the links and the order; returns the black height (-1: broken).
int check_subtree(const RbtTree* t, const RbtLink* n, const RbtLink* parent, int* count, const void** last,
                  std::string* why)
{
    const RbtLink* nil = &t->sentinel;
    if (n == nil)
        return 1;
    bool red = rbt_link_colour(n) == RBT_RED;
    if (rbt_link_parent(n) != parent)
        return *why = "parent link", -1;
    if (red && (rbt_link_colour(n->left) == RBT_RED || rbt_link_colour(n->right) == RBT_RED))
        return *why = "red node with a red child", -1;
    int left = check_subtree(t, n->left, n, count, last, why);
    if (left < 0)
        return -1;
    const void* item = rbt_link_item(t, n);
    if (*last && t->compare(*last, item, t->context) >= 0)
        return *why = "order", -1;
    *last = item;
    ++*count;
    int right = check_subtree(t, n->right, n, count, last, why);
    if (right < 0)
        return -1;
    if (left != right)
        return *why = "black height", -1;
    return left + (red ? 0 : 1);
}

::testing::AssertionResult valid_tree(const RbtTree* t)
{
    std::string why;
    int count = 0;
    const void* last = nullptr;
    if (rbt_link_colour(t->root) != RBT_BLACK)
        return ::testing::AssertionFailure() << "red root";
    if (check_subtree(t, t->root, &t->sentinel, &count, &last, &why) < 0)
        return ::testing::AssertionFailure() << why;
    if (count != t->count)
        return ::testing::AssertionFailure() << "count " << count << " of " << t->count;
    return ::testing::AssertionSuccess();
}

class FolderIndexTreeTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;
    std::vector<FolderRecord*> folders;

    void SetUp() override
    {
        StoreTest::SetUp();
        acct = make_account("t.act", "Tree");
    }
    void TearDown() override
    {
        g_folder_current = nullptr;
        for (FolderRecord* f : folders)
        {
            folder_delete_folder_data(f, 0);
            folder_free_record(f);
        }
        StoreTest::TearDown();
    }
    // An unloaded folder whose folder.bag holds the given file names in that order.
    FolderRecord* folder_with(const std::string& dir, const std::vector<std::string>& files)
    {
        FolderRecord* f = make_folder(acct, "t.act\\" + dir);
        folders.push_back(f);
        f->loaded = 0;
        std::string bag;
        for (const std::string& n : files)
            bag += bag_line(n);
        spill(store / "t.act" / dir / "folder.bag", bag);
        return f;
    }
    static std::vector<std::string> listed(FolderRecord* f)
    {
        std::vector<std::string> v;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            v.push_back(std::string(m->file_name));
        return v;
    }
};

TEST_F(FolderIndexTreeTest, TreeIsValidForEverySizeAndOrder)
{
    std::mt19937 rng(7);
    const int sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 1000};
    int dir = 0;
    for (int n : sizes)
        for (int shuffled = 0; shuffled < 2; shuffled++)
        {
            SCOPED_TRACE("size " + std::to_string(n) + (shuffled ? " shuffled" : " in order"));
            std::vector<std::string> files;
            for (int i = 0; i < n; i++)
                files.push_back(file_of(i));
            if (shuffled)
                std::shuffle(files.begin(), files.end(), rng);
            FolderRecord* f = folder_with("f" + std::to_string(dir++) + ".fld", files);
            FolderLoadFolderMessages(f);
            ASSERT_TRUE(f->loaded);
            EXPECT_EQ(listed(f), files); // the list keeps the file's order
            EXPECT_EQ(f->total, (uint32_t)n);
            ASSERT_TRUE(valid_tree(f->by_name));
            EXPECT_EQ(rbt_count(f->by_name), n);
            for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
                ASSERT_EQ(rbt_find(f->by_name, m), m);
            // The tree keeps its rules through later deletes and inserts.
            std::vector<MessageRecord*> gone;
            for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
                if (rng() % 2)
                    gone.push_back(m);
            for (MessageRecord* m : gone)
                ASSERT_EQ(rbt_delete(f->by_name, m), m);
            ASSERT_TRUE(valid_tree(f->by_name));
            for (MessageRecord* m : gone)
                ASSERT_EQ(rbt_insert(f->by_name, m), m);
            ASSERT_TRUE(valid_tree(f->by_name));
            EXPECT_EQ(rbt_count(f->by_name), n);
        }
}

TEST_F(FolderIndexTreeTest, LaterDuplicateNamesStayOutOfTheTree)
{
    // Out of order, with a name repeated in other case: the first line of a name is the one in
    // the tree, both are listed.
    FolderRecord* f = folder_with("dup.fld", {"0A000003.msg", "0A000001.msg", "0a000003.MSG", "0A000002.msg"});
    FolderLoadFolderMessages(f);
    ASSERT_EQ(listed(f).size(), 4u);
    EXPECT_EQ(rbt_count(f->by_name), 3);
    ASSERT_TRUE(valid_tree(f->by_name));
    MessageRecord key{};
    char name[] = "0A000003.MSG";
    message_key_name(&key, name);
    auto* found = static_cast<MessageRecord*>(rbt_find(f->by_name, &key));
    ASSERT_TRUE(found);
    EXPECT_STREQ(found->file_name, "0A000003.msg");
    EXPECT_NE(log_text().find("Did not insert into pmsg_tree. file [0a000003.MSG]"), std::string::npos);
    // The index is written from the tree: the duplicate's line is not written again (and an
    // index that is not valid is written with file size 0).
    f->dirty = 1;
    ASSERT_NE(folder_save_folder_messages(f), 0);
    EXPECT_EQ(slurp(store / "t.act/dup.fld/folder.bag"),
              bag_line("0A000001.msg", "0") + bag_line("0A000002.msg", "0") + bag_line("0A000003.msg", "0"));
}

TEST_F(FolderIndexTreeTest, WriterPutsCrBeforeEveryLineFeedAsTheTextStreamDid)
{
    // A line feed inside an unencoded field is written as CR LF too, as a text stream writes it.
    FolderRecord* f = folder_with("lf.fld", {"0A000001.msg", "0A000002.msg"});
    FolderLoadFolderMessages(f);
    message_set_text(f->first_msg, &f->first_msg->size_text, "1.0\nK");
    f->dirty = 1;
    ASSERT_NE(folder_save_folder_messages(f), 0);
    std::string want = bag_line("0A000001.msg", "0") + bag_line("0A000002.msg", "0");
    want.replace(want.find("1.0K"), 4, "1.0\r\nK");
    EXPECT_EQ(slurp(store / "t.act/lf.fld/folder.bag"), want);
}

TEST_F(FolderIndexTreeTest, ShownFolderAndRecordsAlreadyInTheTree)
{
    // The folder shown gets every record in its display tree; a record put into the tree before
    // the index was read keeps its place and the loaded ones join it.
    FolderRecord* f = folder_with("shown.fld", {"0A000002.msg", "0A000001.msg", "0A000004.msg"});
    g_folder_current = f;
    MessageRecord* early = message_alloc_record();
    message_set_text(early, &early->file_name, "0A000003.msg");
    ASSERT_EQ(rbt_insert(f->by_name, early), early);
    FolderLoadFolderMessages(f);
    EXPECT_EQ(rbt_count(f->by_name), 4);
    EXPECT_EQ(rbt_count(f->display), 3);
    ASSERT_TRUE(valid_tree(f->by_name));
    ASSERT_TRUE(valid_tree(f->display));
    rbt_delete(f->by_name, early);
    message_free_record(early);
}

} // namespace
