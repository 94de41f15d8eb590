// Folder operations through the window model: creating, configuring, choosing and deleting
// folders, showing the current folder, marking read, the unread list, the context menu, the
// folder worker and the Move / Copy / Delete commands answered through the Select Folder dialog.
#include <functional>
#include <thread>

#include "core/rbt.h"
#include "core/sem.h"
#include "core/settings.h"
#include "move_fixture.h"
#include "store/acct_load.h"
#include "store/archive.h"
#include "store/folder_ops.h"
#include "store/folder_reindex.h"
#include "ui/folder_dlg.h"
#include "ui/mainwin.h"
#include "ui/message_move_cmd.h"

namespace {

const std::string kSep = "\xDE";

// Splits at the separators and keeps empty fields. Text behind the last separator is dropped, so
// the line end does not count as a field: "Work", separator, "7", separator, CR LF gives two
// fields.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    size_t start = 0, at;
    while ((at = line.find(kSep, start)) != std::string::npos)
    {
        out.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

// Adds to the move fixture an account that is in the module's account list, a mutex for the
// message list and helpers that work the tree, the list and the dialogs the way a user would.
class FolderOpsTest : public MoveTest
{
protected:
    // Made anew for each test in SetUp. It belongs to the account list, which releases it in
    // TearDown.
    AcctRecord* a = nullptr;
    SemRecord* list_mutex = nullptr;

    // The base set-up runs first because the window handles used here come from it. The mutex must
    // exist before it is handed over with the client window.
    void SetUp() override
    {
        MoveTest::SetUp();
        PmTestClearAnswers();
        MutexCreate(&list_mutex, nullptr);
        UtilsSetMainWindow(0, client, list_mutex);
        a = account("a.act", "Alpha");
    }

    // Takes things down in the reverse sense: the folder worker first, so that no thread works on
    // folders while they go, then the pointers to them, then the accounts. FolderClose is also
    // reached by tests that did not start the worker or have already closed it.
    void TearDown() override
    {
        FolderClose();
        PmTestClearAnswers();
        // These globals would otherwise point to released records when the next test starts.
        g_folder_current = nullptr;
        g_folder_popup = nullptr;
        g_folder_last_top = nullptr;
        g_acct_current = nullptr;
        // The listed accounts go with the account list.
        for (AcctRecord* x = acct_list_first(); x; x = acct_list_next(x))
            accounts.erase(std::remove(accounts.begin(), accounts.end(), x), accounts.end());
        // The loop above walks the account list to clean up the fixture's own vector, so the list
        // may be released only after it.
        acct_release_accounts();
        // The window model lets go of the mutex before it is closed, so nothing can take a closed
        // one.
        UtilsSetMainWindow(0, client, nullptr);
        list_mutex = MutexClose(list_mutex);
        MoveTest::TearDown();
    }

    // A loaded account (in the module's list) with its standard folders.
    AcctRecord* account(const char* dir, const char* name)
    {
        AcctRecord* x = make_account(dir, name);
        // Loading comes before creating: folders already on disk are found first, and only the
        // missing standard ones are made.
        FolderLoadAccountFolders(x);
        FolderCreateSpecialFolders(x);
        acct_list_append(x);
        return x;
    }

    std::filesystem::path fs_path(const FolderRecord* f) { return dir_of(f); }

    // Reads the file again on each call, so the checks see what was saved and not what the record
    // holds.
    std::vector<std::string> ini_fields(const FolderRecord* f)
    {
        std::string ini = slurp(fs_path(f) / "folder.ini");
        return fields(ini);
    }

    // Keeps the order of the links, without sorting, so an expectation on the result also fixes
    // the order in which folders were appended.
    static std::vector<std::string> child_names(const FolderRecord* first)
    {
        std::vector<std::string> out;
        for (const FolderRecord* f = first; f; f = f->next)
            out.push_back(f->name);
        return out;
    }

    // The codes of the message list's columns (the owner-drawn column in front, code 0, left out).
    std::vector<int> columns()
    {
        std::vector<int> out;
        auto* fi = (PFIELDINFO)PVOIDFROMMR(WinSendMsg(list, CM_QUERYDETAILFIELDINFO, MPVOID, MPFROMSHORT(CMA_FIRST)));
        // A null pointer means no further column and -1 an error; both end the walk.
        while (fi && fi != (PFIELDINFO)-1)
        {
            // The column code is kept in the pointer field itself, so it is cast back and not
            // followed.
            if (fi->pUserData)
                out.push_back((int)(intptr_t)fi->pUserData);
            fi = (PFIELDINFO)PVOIDFROMMR(WinSendMsg(list, CM_QUERYDETAILFIELDINFO, MPFROMP(fi), MPFROMSHORT(CMA_NEXT)));
        }
        return out;
    }

    // The records the message list shows, in its order.
    std::vector<MessageRecord*> rows()
    {
        std::vector<MessageRecord*> out;
        auto* r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(list, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
        while (r && r != (PRECORDCORE)-1)
        {
            // The container hands back the address of the core part. The cast gives the message as
            // long as core is the first member of the record.
            out.push_back((MessageRecord*)r);
            r = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(list, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)));
        }
        return out;
    }

    // Does what a click in the tree leads to. The handler gets just the folder, with no word on
    // whether it was selected or deselected, so the emphasis and the attribute bit are both set
    // before it is called.
    void select(FolderRecord* f, bool on)
    {
        WinSendMsg(tree, CM_SETRECORDEMPHASIS, MPFROMP(&f->core), MPFROM2SHORT(on, CRA_SELECTED));
        if (on)
            f->core.flRecordAttr |= CRA_SELECTED;
        else
            f->core.flRecordAttr &= ~CRA_SELECTED;
        FolderOnSelectionChange(f);
    }

    // Answers messages sent to this thread's windows until done() holds (at most 5 s).
    bool pump_until(const std::function<bool()>& done)
    {
        // Other threads that send messages to these windows wait until this thread looks at its
        // queue. Without the inner loop they would hang and the condition would not come true. The
        // condition is asked once more at the end, so a change in the last round still counts.
        QMSG q;
        for (int i = 0; i < 5000 && !done(); i++)
        {
            while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
                WinDispatchMsg(hab, &q);
            DosSleep(1);
        }
        return done();
    }

    // A selected message shows in two places, the record's attribute and the folder's selection
    // tree, and both are set here. The selection stays until a command or the test removes it.
    void pick(MessageRecord* m)
    {
        m->core.flRecordAttr |= CRA_SELECTED;
        rbt_insert(m->folder->selection, m);
    }
};

// A Select Folder answer: the folder to choose (by item handle), or a button to press.
struct SelectAnswer
{
    // Null means that no folder may be selected in the list, whatever the dialog had preselected.
    FolderRecord* choose = nullptr;
    // A button id, or LN_ENTER + 10000 for a double click on the list. The offset keeps the
    // notification code apart from the button ids.
    ULONG press = DID_OK;
    bool then_cancel = false; // the press leaves the dialog open: cancel it afterwards
    // This and the next field are results: the hook fills them with the texts the dialog showed.
    std::vector<std::string> accounts;
    std::vector<std::string> folders;
};

// Runs on the open dialog in place of the user. The lists are read before any button is pressed,
// because the press may end the dialog.
void answer_select(HWND dlg, void* ctx)
{
    auto* s = static_cast<SelectAnswer*>(ctx);
    // Returns all item texts of one list box, in the order shown.
    auto texts = [&](ULONG id) {
        std::vector<std::string> out;
        LONG n = LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < n; i++)
        {
            char buf[200] = "";
            WinSendDlgItemMsg(dlg, id, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
            out.push_back(buf);
        }
        return out;
    };
    s->accounts = texts(102);
    s->folders = texts(104);
    // Compares item handles and not texts: names can occur twice, and sub-folders are shown with
    // leading blanks. With no folder to choose, LIT_NONE removes the selection, which the test for
    // a missing parent needs.
    if (s->choose)
    {
        LONG n = LONGFROMMR(WinSendDlgItemMsg(dlg, 104, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < n; i++)
            if (PVOIDFROMMR(WinSendDlgItemMsg(dlg, 104, LM_QUERYITEMHANDLE, MPFROMLONG(i), MPVOID)) == s->choose)
                WinSendDlgItemMsg(dlg, 104, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
    }
    else
        WinSendDlgItemMsg(dlg, 104, LM_SELECTITEM, MPFROMLONG(LIT_NONE), MPFROMLONG(FALSE));
    if (s->press == (ULONG)LN_ENTER + 10000)
        WinSendMsg(dlg, WM_CONTROL, MPFROM2SHORT(104, LN_ENTER), MPFROMHWND(WinWindowFromID(dlg, 104)));
    else
        WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(s->press), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    // For a press the dialog refuses or answers by opening another one; without the cancel it
    // would stay open and the call under test would not return.
    if (s->then_cancel)
        WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

// A Folder Settings answer: moves, checks and a new name, then OK.
struct SettingsAnswer
{
    const char* name = nullptr;
    std::vector<std::pair<LONG, ULONG>> moves; // (item selected, 107 Up / 108 Down)
    int descending = -1;
    std::vector<std::pair<ULONG, int>> checks;
    bool compress_enabled = true;
    bool then_cancel = false; // OK is refused: the dialog is cancelled afterwards
    std::vector<std::string> order_shown;
};

void answer_settings(HWND dlg, void* ctx)
{
    auto* s = static_cast<SettingsAnswer*>(ctx);
    // One row for each of the eleven sort keys. They are read before the moves, so order_shown is
    // the order the dialog opened with.
    for (LONG i = 0; i < 11; i++)
    {
        char buf[64] = "";
        WinSendDlgItemMsg(dlg, 109, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
        s->order_shown.push_back(buf);
    }
    s->compress_enabled = WinIsControlEnabled(dlg, 115);
    if (s->name)
        WinSetDlgItemText(dlg, 102, s->name);
    // Each item number counts in the list as the earlier moves left it. {0, 108} followed by {1,
    // 107} takes the first row down and then the same row up again.
    for (auto [item, button] : s->moves)
    {
        WinSendDlgItemMsg(dlg, 109, LM_SELECTITEM, MPFROMLONG(item), MPFROMLONG(TRUE));
        WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(button), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    }
    // Both buttons are set, so that one of the pair is checked and the other is not: 105 for
    // ascending, 106 for descending.
    if (s->descending >= 0)
    {
        WinSendDlgItemMsg(dlg, 105, BM_SETCHECK, MPFROMSHORT(!s->descending), MPVOID);
        WinSendDlgItemMsg(dlg, 106, BM_SETCHECK, MPFROMSHORT(s->descending), MPVOID);
    }
    for (auto [id, on] : s->checks)
        WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(on), MPVOID);
    // Comes last, since all entries must be in the controls when OK reads them.
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    if (s->then_cancel)
        WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

TEST_F(FolderOpsTest, CreateAtRootAndAsChild)
{
    FolderRecord* bad = FolderCreateFolder(a, nullptr, "Pro\xDEject\r\n", 0);
    ASSERT_NE(bad, nullptr);
    // The separator, CR and LF would each break the folder.ini line, so each becomes an
    // underscore: three bad characters, three underscores.
    EXPECT_STREQ(bad->name, "Pro_ject__");
    // At most six characters of the cleaned name, a two-digit number and ".fld". A second folder
    // that would get the same directory gets the next number, as 00 and 01 show below.
    EXPECT_STREQ(bad->dir_name, "Pro_je00.fld");
    EXPECT_EQ(ini_fields(bad)[0], "Pro_ject__");
    // Ids below 100 are left to the special folders.
    EXPECT_GE(bad->id, 100);
    EXPECT_EQ(a->last_folder, bad);

    // Two of one name under one parent get different short names; ids count up.
    FolderRecord* p1 = FolderCreateFolder(nullptr, bad, "Project", 0);
    FolderRecord* p2 = FolderCreateFolder(nullptr, bad, "Project", 0);
    // The account was null in both calls: a parent is enough to tell where the folder belongs.
    ASSERT_TRUE(p1 && p2);
    EXPECT_STREQ(p1->dir_name, "Projec00.fld");
    EXPECT_STREQ(p2->dir_name, "Projec01.fld");
    EXPECT_EQ(p2->id, p1->id + 1);
    EXPECT_EQ(p1->parent, bad);
    EXPECT_EQ(child_names(bad->first_child), (std::vector<std::string>{"Project", "Project"}));
    // Index and counts are written at creation, so a new folder is complete on disk before it gets
    // mail.
    EXPECT_TRUE(std::filesystem::exists(fs_path(p2) / "folder.bag"));
    EXPECT_TRUE(std::filesystem::exists(fs_path(p2) / "folder.uct"));
    // In the tree under its parent's record.
    auto* child = (PRECORDCORE)PVOIDFROMMR(
        WinSendMsg(tree, CM_QUERYRECORD, MPFROMP(&bad->core), MPFROM2SHORT(CMA_FIRSTCHILD, CMA_ITEMORDER)));
    EXPECT_EQ(child, &p1->core);

    // "Inbox" below a user folder: the Inbox's directory name and id, but not the account's Inbox.
    FolderRecord* inbox = a->inbox;
    FolderRecord* sub = FolderCreateFolder(a, p1, "Inbox", 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->dir_name, "inbox.fld");
    EXPECT_EQ(sub->id, FOLDER_ID_INBOX);
    // The account's pointer must still be the record saved above, although a second folder now has
    // the same id and directory name.
    EXPECT_EQ(a->inbox, inbox);
    // A directory that exists is never taken over; nothing without account and parent.
    EXPECT_EQ(FolderCreateFolder(a, nullptr, "Inbox", 0), nullptr);
    EXPECT_EQ(FolderCreateFolder(nullptr, nullptr, "X", 0), nullptr);

    // After a restart the tree is the same and the sub-folder still is not the Inbox.
    AcctRecord* again = make_account("a.act", "Alpha");
    // Builds a second tree from disk next to the first one, which stands in for a restart. What
    // matches here was therefore saved.
    FolderLoadAccountFolders(again);
    ASSERT_NE(again->inbox, nullptr);
    EXPECT_STREQ(again->inbox->dir_name, "inbox.fld");
    EXPECT_EQ(again->inbox->parent, nullptr);
    FolderRecord* re = FolderFindById(again->first_folder, bad->id);
    ASSERT_NE(re, nullptr);
    EXPECT_STREQ(re->name, "Pro_ject__");
    // Direct children only; the folder named Inbox is one level further down, below the first
    // Project.
    EXPECT_EQ(child_names(re->first_child).size(), 2u);

    // A zero-byte file is not filed.
    write_file(fs_path(p1) / "empty.msg", "");
    EXPECT_EQ(FolderAddMessage(p1, p1->path, "empty.msg", 0, 1), nullptr);
}

TEST_F(FolderOpsTest, SettingsDialogSavesOrderDirectionAndChecks)
{
    FolderRecord* f = FolderCreateFolder(a, nullptr, "Work", 0);
    ASSERT_NE(f, nullptr);
    // A copy of the order at the start, against which cancelling and moves that cancel out are
    // compared.
    const std::vector<int> before(f->order, f->order + FOLDER_SORT_KEYS);

    // Cancel changes nothing.
    PmTestAnswerDlg(FOLDER_DLG_SETTINGS, DID_CANCEL);
    EXPECT_EQ(FolderOnFolderSettings(f), 0);
    EXPECT_EQ(std::vector<int>(f->order, f->order + FOLDER_SORT_KEYS), before);

    SettingsAnswer s;
    // The literal is split because "D" is a hexadecimal digit and would be taken into the \xDE
    // escape. The separator in the name becomes an underscore, as it does on creation.
    s.name = "Work \xDE""Done";
    // Down on the first, Up on the (new) first and Down on the last do nothing at the ends.
    s.moves = {{0, 108}, {1, 107}, {0, 107}, {10, 108}};
    s.descending = 1;
    // From the checks below, 111 is the unread icon, 112 the mail icon and 114 the Empty item of
    // the menu.
    s.checks = {{111, 0}, {112, 1}, {114, 1}};
    PmTestAnswerDlgFn(FOLDER_DLG_SETTINGS, answer_settings, &s);
    ASSERT_EQ(FolderOnFolderSettings(f), 1);
    EXPECT_EQ(s.order_shown[0], "Date & Time of Message");
    EXPECT_EQ(s.order_shown[10], "Spam Flag");
    EXPECT_TRUE(s.compress_enabled);
    // Down swaps the first two, Up swaps them back; Up at the top and Down at the end do nothing.
    std::vector<int> want = before;
    EXPECT_EQ(std::vector<int>(f->order, f->order + FOLDER_SORT_KEYS), want);
    EXPECT_STREQ(f->name, "Work _Done");
    EXPECT_EQ(f->descending, 1);
    // The saved copy has to follow the dialog. It is what comes back later when a sort order is
    // meant to be temporary.
    EXPECT_EQ(f->saved_descending, 1);
    EXPECT_EQ(f->icon_unread, 0);
    EXPECT_EQ(f->icon_mail, 1);
    EXPECT_EQ(f->empty_item, 1);

    SettingsAnswer down;
    down.moves = {{0, 108}, {1, 108}};
    PmTestAnswerDlgFn(FOLDER_DLG_SETTINGS, answer_settings, &down);
    ASSERT_EQ(FolderOnFolderSettings(f), 1);
    // The order starts with 2, 3, 4. Down on row 0 gives 3, 2, 4 and Down on row 1 then gives 3,
    // 4, 2; the other eight keys stay.
    want = {3, 4, 2, 5, 6, 7, 8, 9, 0, 1, 10};
    EXPECT_EQ(std::vector<int>(f->order, f->order + FOLDER_SORT_KEYS), want);
    EXPECT_EQ(std::vector<int>(f->saved_order, f->saved_order + FOLDER_SORT_KEYS), want);

    // folder.ini: name, id, deletable, order, descending, icon unread, icon mail, state,
    // descendant unread, empty item, compressed.
    std::vector<std::string> ini = ini_fields(f);
    ASSERT_EQ(ini.size(), 11u);
    EXPECT_EQ(ini[0], "Work _Done");
    EXPECT_EQ(ini[3], "3;4;2;5;6;7;8;9;0;1;10");
    EXPECT_EQ(ini[4], "1");
    EXPECT_EQ(ini[5], "0");
    EXPECT_EQ(ini[6], "1");
    EXPECT_EQ(ini[9], "1");

    // An empty name keeps the dialog open (answered by the box, then dismissed).
    UtilsBoxSetTestAnswer(1);
    SettingsAnswer empty;
    // Blanks alone count as an empty name. OK is then refused, so the cancel is what ends the
    // dialog and the result is 0.
    empty.name = "   ";
    empty.then_cancel = true;
    PmTestAnswerDlgFn(FOLDER_DLG_SETTINGS, answer_settings, &empty);
    EXPECT_EQ(FolderOnFolderSettings(f), 0);
    EXPECT_STREQ(f->name, "Work _Done");

    // Special folders cannot be compressed from here.
    SettingsAnswer inbox;
    PmTestAnswerDlgFn(FOLDER_DLG_SETTINGS, answer_settings, &inbox);
    // The dialog itself works for a special folder and OK is accepted; just the compression box is
    // disabled.
    EXPECT_EQ(FolderOnFolderSettings(a->inbox), 1);
    EXPECT_FALSE(inbox.compress_enabled);
}

TEST_F(FolderOpsTest, SelectFolderDialogChoosesCreatesAndCancels)
{
    AcctRecord* b = account("b.act", "beta");
    FolderRecord* work = FolderCreateFolder(a, nullptr, "Work", 0);
    FolderRecord* sub = FolderCreateFolder(nullptr, work, "Sub", 0);
    ASSERT_TRUE(work && sub);
    // The current account decides whose folders the dialog lists when it opens.
    g_acct_current = a;

    SelectAnswer choose;
    choose.choose = sub;
    PmTestAnswerDlgFn(FOLDER_DLG_SELECT, answer_select, &choose);
    EXPECT_EQ(FolderNewFolderDialog(0), sub);
    EXPECT_EQ(choose.accounts, (std::vector<std::string>{"Alpha", "beta"}));
    // Sorted by name, sub-folders indented, the Transient folder (hidden) left out.
    EXPECT_EQ(choose.folders, (std::vector<std::string>{"Drafts", "Inbox", "Outbox", "Sent Mail", "Trash", "Work",
                                                        "    Sub"}));

    // A double click chooses too; the current account's list is the one shown.
    g_acct_current = b;
    SelectAnswer twice;
    twice.choose = b->sent;
    twice.press = LN_ENTER + 10000;
    PmTestAnswerDlgFn(FOLDER_DLG_SELECT, answer_select, &twice);
    EXPECT_EQ(FolderNewFolderDialog(0), b->sent);

    // "Create As Child" without a parent only explains; Cancel then gives nothing.
    UtilsBoxSetTestAnswer(1);
    SelectAnswer child;
    // 106 is "Create As Child" and 105, used further down, is "Create As Root". With no folder
    // chosen there is no parent, so the dialog stays open after its note.
    child.press = 106;
    child.then_cancel = true;
    PmTestAnswerDlgFn(FOLDER_DLG_SELECT, answer_select, &child);
    EXPECT_EQ(FolderNewFolderDialog(0), nullptr);
    // The text of a message box ends up in the log, which is how the tests check what the user was
    // told.
    EXPECT_NE(log_text().find("You must select a parent to create a child folder."), std::string::npos);

    // "Create As Root" through the settings dialog: the new folder is the answer.
    g_acct_current = a;
    SelectAnswer root;
    root.press = 105;
    SettingsAnswer named;
    named.name = "Archive";
    PmTestAnswerDlgFn(FOLDER_DLG_SELECT, answer_select, &root);
    // Answers are kept by dialog id. The settings dialog opened from within the first one finds
    // its own answer, though both were queued beforehand.
    PmTestAnswerDlgFn(FOLDER_DLG_SETTINGS, answer_settings, &named);
    FolderRecord* made = FolderNewFolderDialog(0);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name, "Archive");
    // A root folder goes into the account shown in the dialog, here the current one.
    EXPECT_EQ(made->acct, a);
    EXPECT_EQ(a->last_folder, made);
    EXPECT_STREQ(made->dir_name, "Archiv00.fld");

    // Cancelled settings make no folder; a cancelled dialog gives nothing.
    SelectAnswer child2;
    child2.choose = work;
    child2.press = 106;
    child2.then_cancel = true;
    PmTestAnswerDlgFn(FOLDER_DLG_SELECT, answer_select, &child2);
    // Here a parent is chosen, so the button does open the settings dialog. Its cancel leads back
    // to the first dialog, which then_cancel closes.
    PmTestAnswerDlg(FOLDER_DLG_SETTINGS, DID_CANCEL);
    EXPECT_EQ(FolderNewFolderDialog(0), nullptr);
    // The cancelled child must leave no trace, neither a record nor an entry in the list.
    EXPECT_EQ(child_names(work->first_child), (std::vector<std::string>{"Sub"}));
    PmTestAnswerDlg(FOLDER_DLG_SELECT, DID_CANCEL);
    EXPECT_EQ(FolderNewFolderDialog(0), nullptr);
}

TEST_F(FolderOpsTest, DeleteAsksAndRemovesSubFoldersFilesAndReferences)
{
    FolderRecord* parent = FolderCreateFolder(a, nullptr, "Parent", 0);
    FolderRecord* child = FolderCreateFolder(nullptr, parent, "Child", 0);
    // Puts an account reference two levels below the folder to be deleted, so clearing it takes a
    // walk through the whole subtree.
    a->templates = FolderCreateFolder(nullptr, child, "Templates", 0);
    ASSERT_TRUE(parent && child && a->templates);
    add(child, "00000001.msg");
    add(a->templates, "00000002.msg");
    save(child);
    // Kept now, because the record that the path is built from is gone after the deletion.
    std::filesystem::path dir = fs_path(parent);
    // The current folder is a sub-folder of the deleted one, so comparing it with the deleted
    // folder alone would not be enough to reset it.
    g_folder_current = child;

    // Special folders are refused.
    EXPECT_EQ(FolderOnFolderDelete(a->inbox), 0);
    EXPECT_TRUE(std::filesystem::exists(fs_path(a->inbox)));

    // Switches on the question before a folder is deleted. Box answer 0 declines it and 1 agrees.
    a->prom_del_fold = 1;
    UtilsBoxSetTestAnswer(0);
    EXPECT_EQ(FolderOnFolderDelete(parent), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "Child00.fld" / "00000001.msg"));

    UtilsBoxSetTestAnswer(1);
    EXPECT_EQ(FolderOnFolderDelete(parent), 1);
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(child_names(a->first_folder),
              (std::vector<std::string>{"Inbox", "Outbox", "Sent Mail", "Drafts", "Trash"}));
    EXPECT_EQ(a->templates, nullptr);
    EXPECT_EQ(g_folder_current, nullptr);
    EXPECT_NE(a->last_folder, nullptr);
    // Parent was the last folder of the root list, so the tail has to move back to Trash. A tail
    // left on the deleted record would be used by the next append.
    EXPECT_EQ(a->last_folder->next, nullptr);
    std::string log = log_text();
    EXPECT_NE(log.find("is marked as non-deletable"), std::string::npos);
    EXPECT_NE(log.find("Are you sure you want to delete the folder named \"Parent\"?"), std::string::npos);
}

TEST_F(FolderOpsTest, DeleteIsRefusedWhileTheFolderIsInUse)
{
    // Two levels with a message in the lower one, because the reasons against deleting can lie in
    // the account, in a sub-folder or in a single message.
    FolderRecord* f = FolderCreateFolder(a, nullptr, "Busy", 0);
    FolderRecord* below = FolderCreateFolder(nullptr, f, "Below", 0);
    MessageRecord* m = add(below, "00000001.msg");
    ASSERT_TRUE(f && m);
    // The function turns one state on and off again. The read window gets the made-up handle 1, as
    // it just has to be other than 0.
    struct Case
    {
        const char* what;
        std::function<void(bool)> set;
    } cases[] = {
        {"fetch", [&](bool on) { a->fetch_count = on; }},
        {"send", [&](bool on) { a->sending_count = on; }},
        {"receive", [&](bool on) { a->receiving_count = on; }},
        {"reindex", [&](bool on) { a->reindex[REINDEX_W_RUNNING] = on; }},
        {"emptying", [&](bool on) { below->emptying = on; }},
        {"being sent", [&](bool on) { m->flags = on ? (m->flags | MSG_F_PENDING) : (m->flags & ~MSG_F_PENDING); }},
        {"read window", [&](bool on) { message_set_read_win(m, on ? (HWND)1 : 0); }},
    };
    // All questions are answered with yes, so a refusal below comes from the busy check and not
    // from a declined box.
    UtilsBoxSetTestAnswer(1);
    for (const Case& c : cases)
    {
        c.set(true);
        EXPECT_NE(folder_busy_reason(f), nullptr) << c.what;
        EXPECT_EQ(FolderOnFolderDelete(f), 0) << c.what;
        EXPECT_TRUE(std::filesystem::exists(fs_path(below) / "00000001.msg")) << c.what;
        EXPECT_EQ(below->parent, f) << c.what;
        // Taken back before the next round, so each state is tested on its own.
        c.set(false);
    }
    EXPECT_EQ(folder_busy_reason(f), nullptr);
    // With every state off again the same call succeeds, which shows that the refusals left the
    // folder usable.
    EXPECT_EQ(FolderOnFolderDelete(f), 1);
}

TEST_F(FolderOpsTest, MarkAllReadAndTheUnreadList)
{
    FolderRecord* f = FolderCreateFolder(a, nullptr, "Mail", 0);
    add(f, "00000003.msg", "", 0);
    add(f, "00000001.msg", "", 0);
    add(f, "00000002.msg", "", 1);
    add(f, "00000004.msg", "", 10);
    save(f);
    // The last arguments of add were 0, 0, 1 and 10. The message with 1 is the read one; 0 and 10
    // both count as unread.
    ASSERT_EQ(f->unread, 3u);

    // Building the list must leave the folder's popup set as it was; this count is compared
    // afterwards.
    int popup_before = rbt_count(f->popup);
    MessageList* unread = FolderBuildUnreadList(f);
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(unread->number, 3);
    std::vector<std::string> names;
    for (MessageList* e = unread; e; e = e->next)
        names.push_back(std::string(e->record->file_name));
    // Ordered by file name, although 00000003 was added first.
    EXPECT_EQ(names, (std::vector<std::string>{"00000001.msg", "00000003.msg", "00000004.msg"}));
    EXPECT_EQ(rbt_count(f->popup), popup_before);
    // The caller frees the list. The message records belong to the folder and are used again right
    // below.
    MessageFreeList(unread);

    // Returns how many messages it changed, so a second call on the same folder gives 0.
    EXPECT_EQ(folder_mark_all_read(f), 3);
    EXPECT_EQ(f->unread, 0u);
    EXPECT_EQ(FolderBuildUnreadList(f), nullptr);
    EXPECT_EQ(folder_mark_all_read(f), 0);
    // The index is checked in the file as well, since counts that are right in memory would not
    // show that the flags were written.
    std::ifstream in(fs_path(f) / "folder.bag", std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
    {
        std::vector<std::string> fl = fields(line);
        // Asserted before the flags are taken from field 13, which needs at least fourteen fields.
        ASSERT_GE(fl.size(), 14u);
        EXPECT_EQ(std::stoul(fl[13]) & MSG_F_UNREAD, 0u) << line;
        lines++;
    }
    EXPECT_EQ(lines, 4);
    // No unread of four messages in total, in the same order of lines that the loader reads.
    EXPECT_EQ(slurp(fs_path(f) / "folder.uct"), "0\r\n4\r\n");

    // On its own thread.
    FolderRecord* g = FolderCreateFolder(a, nullptr, "More", 0);
    add(g, "00000005.msg", "", 0);
    ASSERT_EQ(FolderMarkAllRead(g), 1);
    // Waits for the thread to finish and not just for the count. Otherwise TearDown could release
    // the folder while the thread still uses it.
    EXPECT_TRUE(pump_until([&] { return g->unread == 0 && !folder_busy_reason(g); }));
}

TEST_F(FolderOpsTest, SelectionShowsTheFolderWithItsColumns)
{
    MainWinInitMCont(g_global.coldata);
    std::vector<int> configured = columns();
    // The configuration holds column 11 as well, as the end of this test shows, but the list does
    // not report it.
    EXPECT_EQ(configured, (std::vector<int>{1, 2, 5, 7, 3, 4, 10}));
    add(a->inbox, "00000001.msg");
    add(a->inbox, "00000002.msg");
    add(a->sent, "00000003.msg");

    select(a->inbox, true);
    EXPECT_EQ(g_folder_current, a->inbox);
    EXPECT_EQ(g_acct_current.load(), a);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(columns(), configured);

    select(a->inbox, false);
    EXPECT_EQ(g_folder_current, nullptr);
    // Deselecting empties the message list at once, even before another folder is chosen.
    EXPECT_TRUE(rows().empty());
    select(a->sent, true);
    EXPECT_EQ(g_folder_current, a->sent);
    // In the sent folder the From name column, 7, is replaced in its place by the To name column,
    // 9; the others stay as configured.
    EXPECT_EQ(columns(), (std::vector<int>{1, 2, 5, 9, 3, 4, 10}));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]->folder, a->sent);

    // Back: the configured columns; with FOLDER_SORT_TRANSIENT the saved order returns.
    a->inbox->order[0] = 4;
    g_global.folder_sort_transient = 1;
    select(a->sent, false);
    select(a->inbox, true);
    EXPECT_EQ(columns(), configured);
    // The 4 was set in the working order only. On returning to the folder the saved order is
    // copied over it.
    EXPECT_EQ(a->inbox->order[0], a->inbox->saved_order[0]);

    // Without a From name column the To name column is added at the end.
    int cols[14];
    // A 0 ends the column list, so this cuts it after 1, 2, 5, 11 and drops 3, 4 and 10 with it.
    // Code 9 is then appended.
    g_global.coldata[4] = 0;
    folder_columns_for(1, cols);
    EXPECT_EQ(std::vector<int>(cols, cols + 5), (std::vector<int>{1, 2, 5, 11, 9}));
    g_global.coldata[4] = 9; // only a To name column: kept once
    folder_columns_for(1, cols);
    // The ninth value is the 0 that ends the list, which shows that nothing was added behind 10.
    EXPECT_EQ(std::vector<int>(cols, cols + 9), (std::vector<int>{1, 2, 5, 11, 9, 3, 4, 10, 0}));
}

TEST_F(FolderOpsTest, ContextMenuItems)
{
    FolderRecord* f = FolderCreateFolder(a, nullptr, "Work", 0);
    // Gives the user folder what each item needs: this setting for Empty, and an unread message
    // for marking read. The Inbox of the second case has neither and cannot be deleted.
    f->empty_item = 1;
    add(f, "00000001.msg", "", 0);
    struct Case
    {
        FolderRecord* folder;
        bool mark_enabled, delete_enabled, empty_enabled;
    } cases[] = {{f, true, true, true}, {a->inbox, false, false, false}};
    for (const Case& c : cases)
    {
        HWND menu = FolderPopupMenu(c.folder);
        ASSERT_TRUE(menu);
        EXPECT_EQ(g_folder_popup, c.folder);
        EXPECT_EQ(g_folder_popup_active, 1);
        // The query returns the disabled bit when it is set, so the result is turned round. TRUE
        // makes the menu look in its submenus too.
        auto enabled = [&](USHORT id) {
            return !(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
                     MIA_DISABLED);
        };
        EXPECT_EQ(enabled(FOLDER_CMD_MARK_READ), c.mark_enabled);
        EXPECT_EQ(enabled(FOLDER_CMD_DELETE), c.delete_enabled);
        EXPECT_EQ(enabled(FOLDER_CMD_EMPTY), c.empty_enabled);
        char text[80] = "";
        WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(FOLDER_CMD_EMPTY, sizeof text), MPFROMP(text));
        // The folder's name is put into the item text for each menu; "~" marks the shortcut
        // letter.
        EXPECT_EQ(std::string(text), std::string("~Empty ") + c.folder->name);
        EXPECT_TRUE(c.folder->core.flRecordAttr & CRA_SOURCE);
        // The order matters: end the menu mode, then let FolderPopupMenuEnd take back the mark on
        // the folder, and destroy the window last.
        WinSendMsg(menu, MM_ENDMENUMODE, MPFROMSHORT(TRUE), MPVOID);
        FolderPopupMenuEnd();
        EXPECT_EQ(g_folder_popup_active, 0);
        EXPECT_FALSE(c.folder->core.flRecordAttr & CRA_SOURCE);
        WinDestroyWindow(menu);
    }
}

TEST_F(FolderOpsTest, WorkerRunsQueuedSelectionsAndSkipsDeletedFolders)
{
    FolderInit();
    FolderRecord* gone = FolderCreateFolder(a, nullptr, "Gone", 0);
    UtilsBoxSetTestAnswer(1);
    ASSERT_EQ(FolderOnFolderDelete(gone), 1);
    ASSERT_EQ(FolderQueueSelectionChange(gone), 1); // a stale record: skipped
    // The queue carries just the folder, so the selected state has to be in the record before the
    // worker gets to it.
    a->inbox->core.flRecordAttr |= CRA_SELECTED;
    ASSERT_EQ(FolderQueueSelectionChange(a->inbox), 1);
    // The worker updates windows of this thread, so messages must be answered while waiting. That
    // the Inbox becomes current also shows that the deleted folder queued before it did not stop
    // the worker.
    EXPECT_TRUE(pump_until([&] { return g_folder_current == a->inbox; }));
    FolderClose();
    EXPECT_NE(log_text().find("folder_worker_thread: folder"), std::string::npos);
}

TEST_F(FolderOpsTest, MoveCopyAndDeleteCommandsAskForTheTarget)
{
    FolderRecord* work = FolderCreateFolder(a, nullptr, "Work", 0);
    MessageRecord* m1 = add(a->inbox, "00000001.msg");
    MessageRecord* m2 = add(a->inbox, "00000002.msg");
    MessageRecord* m3 = add(a->inbox, "00000003.msg");
    save(a->inbox);
    EXPECT_EQ(MessageOnMoveToFolder(0), 0); // no current folder
    select(a->inbox, true);
    g_acct_current = a;

    // Into the same folder: a note, nothing moves.
    UtilsBoxSetTestAnswer(1);
    // Selected once for three attempts: the refused and the cancelled one must keep the selection,
    // or the move that follows would find nothing.
    pick(m1);
    SelectAnswer same;
    same.choose = a->inbox;
    PmTestAnswerDlgFn(FOLDER_DLG_SELECT, answer_select, &same);
    EXPECT_EQ(MessageOnMoveToFolder(0), 0);
    EXPECT_EQ(m1->folder, a->inbox);

    // Cancelled: nothing.
    PmTestAnswerDlg(FOLDER_DLG_SELECT, DID_CANCEL);
    EXPECT_EQ(MessageOnMoveToFolder(0), 0);
    EXPECT_EQ(m1->folder, a->inbox);

    SelectAnswer to_work;
    to_work.choose = work;
    PmTestAnswerDlgFn(FOLDER_DLG_SELECT, answer_select, &to_work);
    EXPECT_EQ(MessageOnMoveToFolder(0), 1);
    EXPECT_EQ(m1->folder, work);
    // The file on disk and the line in the index are checked separately, as a move has to change
    // both.
    EXPECT_EQ(files(work), (std::set<std::string>{"00000001.msg"}));
    EXPECT_EQ(index_names(work), (std::multiset<std::string>{"00000001.msg"}));

    pick(m2);
    PmTestAnswerDlgFn(FOLDER_DLG_SELECT, answer_select, &to_work);
    EXPECT_EQ(MessageOnMessageCopy(0), 1);
    // A copy leaves the original record in its folder; the new file shows up in the target.
    EXPECT_EQ(m2->folder, a->inbox);
    EXPECT_EQ(files(work).size(), 2u);
    EXPECT_EQ(files(a->inbox), (std::set<std::string>{"00000002.msg", "00000003.msg"}));

    // Delete asks first when PROMDELMES is on; declined keeps the message.
    a->prom_del_mes = 1;
    // With true_del at 0 a deleted message goes to the Trash folder and is not erased.
    a->true_del = 0;
    // The copied message is still selected. Without this the delete below would take it along.
    rbt_clear(a->inbox->selection);
    UtilsBoxSetTestAnswer(0);
    pick(m3);
    EXPECT_EQ(MessageOnMessageDelete(0), 0);
    EXPECT_EQ(m3->folder, a->inbox);
    UtilsBoxSetTestAnswer(1);
    // Selected again, so that the second attempt has a message whatever the declined one did with
    // the selection.
    pick(m3);
    EXPECT_EQ(MessageOnMessageDelete(0), 1);
    EXPECT_EQ(m3->folder, a->trash);
    EXPECT_EQ(MessageOnMessageDelete(0), 0); // nothing selected
    std::string log = log_text();
    EXPECT_NE(log.find("Message(s) are not moved into the same folder."), std::string::npos);
    EXPECT_NE(log.find("MessageOnMessageDelete: no messages found."), std::string::npos);
}

} // namespace

namespace {

TEST_F(FolderOpsTest, CompressionFollowsTheSettingsBox)
{
    // The archive module has to be set up before it can say whether zlib was found.
    ArchiveCtor();
    if (!ArchiveIsAvailable())
        GTEST_SKIP() << "zlib is not available";
    FolderRecord* f = FolderCreateFolder(a, nullptr, "Old", 0);
    add(f, "00000001.msg");
    save(f);
    SettingsAnswer on;
    on.checks = {{115, 1}};
    PmTestAnswerDlgFn(FOLDER_DLG_SETTINGS, answer_settings, &on);
    // Accepting the dialog does more than set a flag: the files already in the folder are
    // compressed before the call returns.
    ASSERT_EQ(FolderOnFolderSettings(f), 1);
    EXPECT_EQ(f->compressed, 1);
    // The compressed file replaces the plain one. Both at once would leave the message in the
    // folder twice.
    EXPECT_TRUE(std::filesystem::exists(fs_path(f) / "00000001.msg.gz"));
    EXPECT_FALSE(std::filesystem::exists(fs_path(f) / "00000001.msg"));
    EXPECT_EQ(ini_fields(f)[10], "1");
    // A file filed into the compressed folder is kept compressed.
    MessageRecord* m = add(f, "00000002.msg");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(std::filesystem::exists(fs_path(f) / "00000002.msg.gz"));
    EXPECT_FALSE(std::filesystem::exists(fs_path(f) / "00000002.msg"));

    SettingsAnswer off;
    off.checks = {{115, 0}};
    PmTestAnswerDlgFn(FOLDER_DLG_SETTINGS, answer_settings, &off);
    ASSERT_EQ(FolderOnFolderSettings(f), 1);
    EXPECT_EQ(f->compressed, 0);
    // Exactly the two plain names, so no .gz file is left. The second message was stored
    // compressed from the start and is unpacked too.
    EXPECT_EQ(files(f), (std::set<std::string>{"00000001.msg", "00000002.msg"}));
    ArchiveDtor();
}

} // namespace
