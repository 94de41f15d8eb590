// The account directory's side files: acct.snp, the signature and canned-reply lists, and new
// entries through the edit dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/filedir.h"
#include "compose/compwin.h"
#include "core/msgbox.h"
#include "store/acct_load.h"
#include "platform/pm/pm_dlg.h"
#include "platform/pm/pm_mle.h"
#include "store/acctdir.h"
#include "tests/store/store_fixture.h"

namespace fs = std::filesystem;

namespace {

// Ends each field of a line in sigs.lst and creplies.lst. It stands after the last field too, so a
// saved line has it directly before CR LF.
const std::string F = "\xDE";

class AcctDirTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;

    // StoreTest::SetUp comes first, as the directories are made under its store path. Headless
    // mode and an empty set of prepared answers let each test decide how the dialogs it opens are
    // answered.
    void SetUp() override
    {
        StoreTest::SetUp();
        PmSetHeadless(TRUE);
        PmTestClearAnswers();
        fs::create_directories(store / "temp");
        FileDirSetKindDir(FDK_TEMP, "temp");
        acct = make_account("abc_de01.act");
        // As the loader places them: bare names lie in the account directory.
        UtilsStrReplace(&acct->sigs_path, "abc_de01.act\\sigs");
        UtilsStrReplace(&acct->creplies_path, "abc_de01.act\\creplies");
        fs::create_directories(store / "abc_de01.act" / "sigs");
        fs::create_directories(store / "abc_de01.act" / "creplies");
        // 0 is an account that lives in its directory, 1 a template still being set up. Tests
        // switch the value to see new entries go to the temporary directory and the list files
        // stay unwritten.
        acct->new_account = 0;
    }
    // The prepared answers and the temporary directory would outlast the test, so they are reset
    // before the base class cleans up.
    void TearDown() override
    {
        PmTestClearAnswers();
        FileDirSetKindDir(FDK_TEMP, nullptr);
        StoreTest::TearDown();
    }

    fs::path in_acct(const std::string& name) { return store / "abc_de01.act" / name; }

    // Returns the ids in list order and checks on the way that second is empty, not null, in each
    // entry.
    std::vector<std::string> kept_ids()
    {
        std::vector<std::string> ids;
        for (ServerSnapEntry* e = acct->kept_list; e; e = e->next)
        {
            EXPECT_STREQ(e->second, "");
            ids.push_back(e->id);
        }
        return ids;
    }

    // Presses OK in dialog 2400 after setting its description and text (NULL: leave them).
    struct Answer
    {
        // A null pointer here leaves the dialog's own text in place. The seen_ fields go the other
        // way and carry what the dialog showed back to the test.
        const char* description;
        const char* text;
        std::string seen_title, seen_description, seen_text;
    };
    // Runs as the prepared answer while the dialog is open, with the test's Answer as ctx. The
    // texts are recorded before any of them is replaced, so the seen_ fields hold what the dialog
    // itself put there.
    static void answer_edit(HWND d, void* ctx)
    {
        auto* a = static_cast<Answer*>(ctx);
        char buf[512] = "";
        WinQueryWindowText(d, sizeof buf, buf);
        a->seen_title = buf;
        WinQueryDlgItemText(d, ACCT_EDIT_DESCRIPTION, sizeof buf, buf);
        a->seen_description = buf;
        WinQueryDlgItemText(d, ACCT_EDIT_MLE, sizeof buf, buf);
        a->seen_text = buf;
        if (a->description)
            WinSetDlgItemText(d, ACCT_EDIT_DESCRIPTION, a->description);
        if (a->text)
            WinSetDlgItemText(d, ACCT_EDIT_MLE, a->text);
        // OK is sent as the command a pressed button would send, so the dialog's own handling
        // stores the texts.
        WinSendMsg(d, WM_COMMAND, MPFROM2SHORT(DID_OK, 0), nullptr);
    }
};

TEST_F(AcctDirTest, ServerSnapLoads)
{
    // count is the number on the first line of the file, not the number of ids: a file that says 3
    // and lists two keeps 3. With 0 on that line the ids after it are not read, and an empty first
    // line acts like 0. A blank line between ids is skipped, and the last id needs no line end.
    struct Case
    {
        std::string file;
        int count;
        std::vector<std::string> ids;
    } cases[] = {
        {"0\r\nid1\r\nid2\r\n", 0, {}},
        {"3\r\n<a@x>\r\n<b@x>\r\n", 3, {"<a@x>", "<b@x>"}},
        {"2\nUIDL 17 abc\n\r\n<c@x>", 2, {"UIDL 17 abc", "<c@x>"}},
        {"", 0, {}},
        {"\r\n<a@x>\r\n", 0, {}},
    };
    for (const Case& c : cases)
    {
        spill(in_acct("acct.snp"), c.file);
        // A stale value, to show that the load sets the count even when the file is empty.
        acct->kept_count = 99;
        AcctLoadServerSnap(acct);
        EXPECT_EQ(acct->kept_count, c.count) << c.file;
        // All cases load into the same record, so the ids of the case before must be gone and not
        // merely added to.
        EXPECT_EQ(kept_ids(), c.ids) << c.file;
    }
    // A missing file leaves nothing kept and is logged.
    fs::remove(in_acct("acct.snp"));
    AcctLoadServerSnap(acct);
    EXPECT_EQ(acct->kept_count, 0);
    EXPECT_EQ(acct->kept_list, nullptr);
    EXPECT_NE(log_text().find("AcctLoadServerSnap"), std::string::npos);
}

TEST_F(AcctDirTest, ServerSnapSavesAndFrees)
{
    // The 5 disagrees with the two ids on purpose: saving has to write back kept_count and not a
    // count of the entries.
    const std::string stored = "5\r\n<a@x>\r\nUIDL-xyz\r\n";
    spill(in_acct("acct.snp"), stored);
    AcctLoadServerSnap(acct);
    ASSERT_EQ(kept_ids().size(), 2u);
    ASSERT_EQ(AcctSaveServerSnap(acct), 1);
    EXPECT_EQ(slurp(in_acct("acct.snp")), stored);

    // A failed write keeps the old file.
    acct->kept_count = 1;
    // The count was changed just before, so a write that got through in spite of the full disk
    // would show up as a different first line.
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(AcctSaveServerSnap(acct), 0);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(slurp(in_acct("acct.snp")), stored);

    AcctFreeServerSnap(acct);
    EXPECT_EQ(acct->kept_list, nullptr);
    EXPECT_EQ(acct->kept_count, 0);
    ASSERT_EQ(AcctSaveServerSnap(acct), 1);
    EXPECT_EQ(slurp(in_acct("acct.snp")), "0\r\n");
}

TEST_F(AcctDirTest, SignatureAndReplyLists)
{
    // The lines differ on purpose: one path has forward slashes and is loaded with backslashes,
    // two entries carry the default mark, and the last line has no separator at all, which makes
    // it a description with an empty path and the mark 0.
    spill(in_acct("sigs/sigs.lst"), "Work" + F + "abc_de01.act/sigs/sig01.txt" + F + "1" + F + "\r\n" +
                                          "Home" + F + "abc_de01.act\\sigs\\sig02.txt" + F + "0" + F + "\r\n" +
                                          "Club" + F + "c:\\x\\club.txt" + F + "1" + F + "\r\n" + "bare line\r\n");
    acct_load_signatures(acct);
    std::vector<std::string> got;
    for (AcctSigNode* n = acct->sig_first; n; n = n->next)
        got.push_back(std::string(n->description) + "|" + n->path + "|" + std::to_string(n->is_default));
    EXPECT_EQ(got, (std::vector<std::string>{"Work|abc_de01.act\\sigs\\sig01.txt|1",
                                             "Home|abc_de01.act\\sigs\\sig02.txt|0", "Club|c:\\x\\club.txt|1",
                                             "bare line||0"}));
    // Work and Club both have the mark. The later one becomes sig_default, but the loader does not
    // clear the mark of the earlier one.
    ASSERT_NE(acct->sig_default, nullptr);
    EXPECT_STREQ(acct->sig_default->description, "Club");
    EXPECT_EQ(acct->sig_last->next, nullptr);
    EXPECT_STREQ(acct->sig_last->description, "bare line");

    // Saving writes the loaded state and not the old text: the path keeps its backslashes, and the
    // bare line gains its empty path, its 0 and the separators.
    ASSERT_EQ(acct_save_signatures(acct), 1);
    EXPECT_EQ(slurp(in_acct("sigs/sigs.lst")),
              "Work" + F + "abc_de01.act\\sigs\\sig01.txt" + F + "1" + F + "\r\n" + "Home" + F +
                  "abc_de01.act\\sigs\\sig02.txt" + F + "0" + F + "\r\n" + "Club" + F + "c:\\x\\club.txt" + F + "1" +
                  F + "\r\n" + "bare line" + F + F + "0" + F + "\r\n");

    const std::string replies = "Thanks" + F + "abc_de01.act\\creplies\\crp01.txt" + F + "\r\n" + "No" + F +
                                "abc_de01.act\\creplies\\crp02.txt" + F + "\r\n";
    spill(in_acct("creplies/creplies.lst"), replies);
    acct_load_canned_replies(acct);
    ASSERT_NE(acct->reply_first, nullptr);
    EXPECT_STREQ(acct->reply_first->description, "Thanks");
    EXPECT_STREQ(acct->reply_last->path, "abc_de01.act\\creplies\\crp02.txt");
    // The file is emptied first, so the text compared afterwards can only come from the save.
    spill(in_acct("creplies/creplies.lst"), "");
    ASSERT_EQ(acct_save_canned_replies(acct), 1);
    EXPECT_EQ(slurp(in_acct("creplies/creplies.lst")), replies);

    // A template writes no list files; a missing list gives an empty list.
    acct->new_account = 1;
    // With the old list gone, a file found after the save would have been written for the
    // template. The save still reports 1, so leaving the list out does not count as a failure.
    fs::remove(in_acct("creplies/creplies.lst"));
    EXPECT_EQ(acct_save_canned_replies(acct), 1);
    EXPECT_FALSE(fs::exists(in_acct("creplies/creplies.lst")));
    AcctRecord* other = make_account("other.act");
    acct_load_signatures(other);
    acct_load_canned_replies(other);
    EXPECT_EQ(other->sig_first, nullptr);
    EXPECT_EQ(other->reply_first, nullptr);
}

TEST_F(AcctDirTest, NewSignatureTakesTheFirstFreeNumber)
{
    // Neither file belongs to an entry of the account's list, so the free number has to be found
    // from the files themselves: 01 and 03 are taken, which leaves 02.
    spill(in_acct("sigs/sig01.txt"), "one");
    spill(in_acct("sigs/sig03.txt"), "three");
    Answer a{"Formal", "Regards,\nMax", {}, {}, {}};
    PmTestAnswerDlgFn(ACCT_DLG_EDIT_ENTRY, answer_edit, &a);
    AcctSigNode* n = AcctNewSignature(acct, HWND_DESKTOP);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(a.seen_title, "Edit Signature");
    EXPECT_EQ(a.seen_description, "New Signature");
    EXPECT_EQ(a.seen_text, "");
    EXPECT_STREQ(n->path, "abc_de01.act\\sigs\\sig02.txt");
    EXPECT_STREQ(n->description, "Formal");
    EXPECT_EQ(n->is_default, 0);
    EXPECT_EQ(acct->sig_first, n);
    // The line feed from the dialog is stored as CR LF. When the dialog is opened again below, it
    // shows a single line feed once more.
    EXPECT_EQ(slurp(in_acct("sigs/sig02.txt")), "Regards,\r\nMax");
    // No save is called here; creating the entry has already written the list file.
    EXPECT_EQ(slurp(in_acct("sigs/sigs.lst")), "Formal" + F + "abc_de01.act\\sigs\\sig02.txt" + F + "0" + F + "\r\n");

    // The dialog shows an existing entry's text; Cancel changes nothing.
    Answer b{nullptr, nullptr, {}, {}, {}};
    PmTestAnswerDlgFn(ACCT_DLG_EDIT_ENTRY, answer_edit, &b);
    // The dialog procedure is run directly on the existing entry, passed as its creation
    // parameter, so nothing is added to the list.
    ASSERT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, acct_edit_signature_dlg_proc, 0, ACCT_DLG_EDIT_ENTRY, n),
              (ULONG)DID_OK);
    EXPECT_EQ(b.seen_description, "Formal");
    EXPECT_EQ(b.seen_text, "Regards,\nMax");
    // A cancelled new entry gives a null pointer, and the list must still end at the first
    // signature.
    PmTestAnswerDlg(ACCT_DLG_EDIT_ENTRY, DID_CANCEL);
    EXPECT_EQ(AcctNewSignature(acct, HWND_DESKTOP), nullptr);
    EXPECT_EQ(acct->sig_first->next, nullptr);
}

TEST_F(AcctDirTest, NewEntriesOfATemplateStayInTheTemporaryDirectory)
{
    acct->new_account = 1;
    Answer a{"T", "sig text", {}, {}, {}};
    PmTestAnswerDlgFn(ACCT_DLG_EDIT_ENTRY, answer_edit, &a);
    AcctSigNode* s = AcctNewSignature(acct, HWND_DESKTOP);
    ASSERT_NE(s, nullptr);
    // A template's signatures lie in sigs below the temporary directory, while its canned replies
    // lie in the temporary directory itself, as the path crp01.txt shows further down.
    EXPECT_STREQ(s->path, "temp\\sigs\\sig01.txt");
    EXPECT_EQ(slurp(store / "temp" / "sigs" / "sig01.txt"), "sig text");
    EXPECT_FALSE(fs::exists(in_acct("sigs/sigs.lst")));

    // The null description keeps the text preset by the dialog, so the entry is stored as New
    // Canned Reply.
    Answer r{nullptr, "reply text", {}, {}, {}};
    PmTestAnswerDlgFn(ACCT_DLG_EDIT_ENTRY, answer_edit, &r);
    AcctReplyNode* c = AcctNewCannedReply(acct, HWND_DESKTOP);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(r.seen_title, "Edit Canned Reply");
    EXPECT_STREQ(c->description, "New Canned Reply");
    EXPECT_STREQ(c->path, "temp\\crp01.txt");
    EXPECT_EQ(slurp(store / "temp" / "crp01.txt"), "reply text");

    // A loaded account's canned replies go to its creplies directory and list.
    acct->new_account = 0;
    // Numbers are counted for each directory, so this reply is crp01.txt again. The reply made as
    // a template is still in the record's list, and since the whole list is saved, both lines
    // appear, the first with its temporary path.
    PmTestAnswerDlgFn(ACCT_DLG_EDIT_ENTRY, answer_edit, &r);
    c = AcctNewCannedReply(acct, HWND_DESKTOP);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->path, "abc_de01.act\\creplies\\crp01.txt");
    EXPECT_EQ(slurp(in_acct("creplies/creplies.lst")),
              "New Canned Reply" + F + "temp\\crp01.txt" + F + "\r\n" + "New Canned Reply" + F +
                  "abc_de01.act\\creplies\\crp01.txt" + F + "\r\n");
}

// The backups check: one question per account, compositions moved to Transient and opened,
// other files deleted; Cancel leaves everything.
TEST_F(AcctDirTest, BackupCheck)
{
    AcctBackupCheck(); // no account loaded: nothing
    AcctRecord* a = acct_alloc_record();
    AcctSetDefaults(a);
    UtilsStrReplace(&a->dir, "bk01.act");
    UtilsStrReplace(&a->from_email, "max@x.org");
    UtilsStrReplace(&a->backups_dir, "bk01.act\\backups");
    fs::create_directories(store / "bk01.act" / "backups");
    // One folder serves as Transient and as the first and last folder of the account, so the
    // folder list has a single entry.
    a->transient = a->first_folder = a->last_folder = make_folder(a, "bk01.act\\trash.fld\\trnsient.fld", 7);
    // The check takes no account as an argument and works on the account list, so the record has
    // to be in it. acct_release_accounts below takes care of the record after that.
    acct_list_append(a);
    const std::string composition = "From: max@x.org\r\nTo: a@x.org\r\nSubject: draft\r\n\r\ntext\r\n";
    spill(store / "bk01.act" / "backups" / "one.msg", composition);
    spill(store / "bk01.act" / "backups" / "two.msg", composition);
    spill(store / "bk01.act" / "backups" / "junk.msg", "no header here\r\n");
    spill(store / "bk01.act" / "backups" / "keep.txt", "not a backup\r\n");

    // Answer 0 acts as Cancel: both compositions stay where they are and Transient remains empty.
    UtilsBoxSetTestAnswer(0);
    AcctBackupCheck();
    EXPECT_TRUE(fs::exists(store / "bk01.act" / "backups" / "one.msg"));
    EXPECT_TRUE(fs::exists(store / "bk01.act" / "backups" / "two.msg"));
    EXPECT_EQ(a->transient->first_msg, nullptr);

    UtilsBoxSetTestAnswer(1);
    AcctBackupCheck();
    UtilsBoxSetTestAnswer(-1);
    ASSERT_NE(a->transient->first_msg, nullptr);
    EXPECT_EQ(a->transient->first_msg->status, 2);
    EXPECT_FALSE(fs::exists(store / "bk01.act" / "backups" / "one.msg"));
    EXPECT_FALSE(fs::exists(store / "bk01.act" / "backups" / "two.msg"));
    // The moved files are compared with the windows open and again after closing them, one file
    // each time, so neither step may have rewritten or removed its file.
    EXPECT_EQ(slurp(store / "bk01.act" / "trash.fld" / "trnsient.fld" / "two.msg"), composition);
    EXPECT_EQ(CompWinOpenCount(), 2); // both opened as compositions
    CompWinCloseAll();
    EXPECT_EQ(slurp(store / "bk01.act" / "trash.fld" / "trnsient.fld" / "one.msg"), composition);
    // junk.msg has the ending of a backup but no header, so it is deleted and not moved. A file
    // with another ending, like keep.txt, is not touched.
    EXPECT_FALSE(fs::exists(store / "bk01.act" / "backups" / "junk.msg"));
    EXPECT_TRUE(fs::exists(store / "bk01.act" / "backups" / "keep.txt"));
    acct_release_accounts();
    std::string log = log_text();
    const std::string question = "may have been shut down with messages being composed";
    // Each search starts one character behind the last hit. Two hits and no third mean one
    // question for each of the two runs, although two compositions were waiting; the check before
    // any account was listed asked nothing.
    size_t first = log.find(question);
    ASSERT_NE(first, std::string::npos);
    first = log.find(question, first + 1); // the cancelled run and the answered one: one question each
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(question, first + 1), std::string::npos);
}

} // namespace
