// A new account made from a template: its directory, files and lists, and what is left of the
// staging in the temporary directory.
#include "store_fixture.h"

#include <sys/stat.h>

#include "core/filedir.h"
#include "store/acct_create.h"
#include "store/acct_load.h"
#include "store/acctdir.h"

namespace {

class AcctCreateTest : public StoreTest
{
protected:
    std::filesystem::path temp;

    // StoreTest::SetUp has to run first, since the staging directory is placed under the store
    // path it prepares. Pointing FDK_TEMP there is what makes AcctCreateAcct pick up the files
    // staged by the test.
    void SetUp() override
    {
        StoreTest::SetUp();
        temp = store / "temp";
        std::filesystem::create_directories(temp / "sigs");
        FileDirSetKindDir(FDK_TEMP, temp.c_str());
    }

    // The caller owns the returned record and has to free it; nothing here puts it in the account
    // list.
    AcctRecord* make_template(const char* from)
    {
        AcctRecord* t = acct_alloc_record();
        UtilsRecordCoreInit(&t->core);
        AcctSetDefaults(t);
        UtilsStrReplace(&t->name, "New");
        UtilsStrReplace(&t->from_email, from);
        UtilsStrReplace(&t->from_real, "Someone");
        return t;
    }
};

// A staged signature, skip list and filter list move into the new account, which loads with its
// signature; two accounts of one address get two directories of the same stem; both are private.
TEST_F(AcctCreateTest, StagedFilesMoveInAndDirectoriesArePrivate)
{
    AcctRecord* t = make_template("a.b@c.d");
    std::ofstream(temp / "sigs" / "sig01.txt") << "-- \nSomeone\n";
    std::ofstream(temp / "xfile.spl") << "Corvel\n";
    // calloc leaves next null, which ends the list at this one node; first, last and default all
    // point at it below.
    auto* sig = static_cast<AcctSigNode*>(std::calloc(1, sizeof(AcctSigNode)));
    sig->description = UtilsStrdup("Work");
    sig->path = UtilsStrdup((temp / "sigs" / "sig01.txt").c_str());
    sig->is_default = 1;
    t->sig_first = t->sig_last = t->sig_default = sig;

    AcctRecord* first = AcctCreateAcct(t);
    ASSERT_NE(first, nullptr);
    // The second template carries no signature, and the staged files are gone by now, moved into
    // the first account.
    AcctRecord* t2 = make_template("a.b@c.d");
    AcctRecord* second = AcctCreateAcct(t2);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(std::string(first->dir).substr(0, 6), "a_b_c_");
    EXPECT_EQ(std::string(second->dir).substr(0, 6), "a_b_c_");
    EXPECT_STRNE(first->dir, second->dir);
    for (AcctRecord* a : {first, second})
    {
        struct stat st;
        ASSERT_EQ(::stat((store / a->dir).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << a->dir;
        for (const char* f : {"acct.ini", "filters.lst", "inbox.fld", "outbox.fld", "sent.fld", "drafts.fld",
                              "trash.fld", "headers"})
            EXPECT_TRUE(std::filesystem::exists(store / a->dir / f)) << a->dir << "/" << f;
    }
    EXPECT_TRUE(std::filesystem::exists(store / first->dir / "sigs" / "sig01.txt"));
    EXPECT_TRUE(std::filesystem::exists(store / first->dir / "xfile.spl"));
    // Existing in the new directory is not enough: a staged file left behind would be there for
    // the next account made.
    EXPECT_FALSE(std::filesystem::exists(temp / "sigs" / "sig01.txt"));
    EXPECT_FALSE(std::filesystem::exists(temp / "xfile.spl"));
    EXPECT_FALSE(std::filesystem::exists(temp / "filters.lst"));
    ASSERT_NE(first->sig_first, nullptr);
    EXPECT_STREQ(first->sig_first->description, "Work");
    EXPECT_EQ(first->sig_default, first->sig_first);
    EXPECT_TRUE(std::filesystem::exists(PlatPathResolve(first->sig_first->path)));

    // The templates are freed directly, folders before the record. The created accounts are taken
    // off the account list before their release, so that the list keeps no pointer to a released
    // record.
    for (AcctRecord* a : {t, t2})
    {
        acct_free_folders(a);
        acct_free_record(a);
    }
    for (AcctRecord* a : {first, second})
    {
        acct_list_remove(a);
        acct_release_account(a);
    }
}

} // namespace
