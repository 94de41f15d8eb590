// The message search window on an account of test folders: the expression of the simple
// criteria, the scope list and its Subfolders box, the results against the filter code's own
// verdicts, Stop and Find, a result dragged away by a move, and the read window's walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/dos/dos.h"
#include "platform/pm/container.h"
#include "store/acct_load.h"
#include "store/boolexpr.h"
#include "tests/store/bounce_fixture.h"
#include "tests/store/list_fixture.h"
#include "ui/cnrrec_drag.h"
#include "ui/findwin.h"
#include "ui/readwin.h"
#include "ui/readwin_internal.h"
#include "ui/search.h"

namespace {

// Each row passes two area and text pairs and a connective number to the builder. Number 0 takes
// the first pair alone, 1 joins with &, 2 with |, and 3 with & and a negated second term. An area
// the builder does not know empties the whole expression, even when the other pair is good, as the
// last row shows.
TEST(SearchExpression, RowsAndConnectives)
{
    struct Case
    {
        const char *a1, *t1, *a2, *t2;
        int conn;
        const char* want;
    } cases[] = {
        {"To:", "bob", "<Body>", "ignored", 0, "(header.To=\"bob\")"},
        {"<Header>", "a", "<Body>", "b", 2, "(header=\"a\") | (body=\"b\")"},
        {"Subject:", "x", "List-Id:", "y", 1, "(header.Subject=\"x\") & (header.List-Id=\"y\")"},
        {"<Whole Message>", "x", "<Attachment Names>", "y", 3, "(message=\"x\") & !(attachment.name=\"y\")"},
        {"From:", "say \"hi\"", "", "", 0, "(header.From=\"say \\\"hi\\\"\")"},
        {"Nowhere:", "x", "", "", 0, ""},
        {"Cc:", "x", "Nowhere:", "y", 1, ""},
    };
    // EXPECT lets the loop go on after a failure, so the first area and the connective are printed
    // to tell which row it was.
    for (const Case& c : cases)
        EXPECT_EQ(search_build_expression(c.a1, c.t1, c.a2, c.t2, c.conn), c.want) << c.a1 << " " << c.conn;
}

// Drives the real search window by messages from the test's own thread. Every helper that talks to
// the window uses client, so a test calls open() before any of them.
class SearchTest : public ListTest
{
protected:
    FolderRecord *inbox = nullptr, *sub = nullptr, *sent = nullptr;
    // Set by open() and not cleared when the window closes; MessageSearchClient() is what tells
    // whether the window still exists.
    HWND client = 0;

    void SetUp() override
    {
        ListTest::SetUp();
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        PmSetHeadless(TRUE);
        PmSetBoxLogHook(capture_box);
        {
            // The captured boxes are global and outlive a test, so without this said() could match
            // a box shown by an earlier one.
            std::lock_guard<std::mutex> lk(g_captured_mutex);
            g_captured.clear();
        }
        // The account's tree: Inbox (with Sub) and Sent Mail.
        inbox = acct->inbox;
        sent = acct->sent;
        sub = folder(acct, "inbox.fld\\sub.fld", 100);
        name(inbox, "Inbox");
        name(sent, "Sent Mail");
        name(sub, "Sub");
        acct->first_folder = inbox;
        // Siblings hang on next, children on first_child and parent. Walked depth first, this
        // gives Inbox, Sub, Sent Mail, the order that the scope list and the account-wide results
        // are checked against.
        inbox->next = sent;
        inbox->first_child = inbox->last_child = sub;
        sub->parent = inbox;
        UtilsStrReplace(&acct->name, "Acme");
        acct_list_append(acct);
        g_acct_current = acct;
    }

    void TearDown() override
    {
        // The windows go first, while the account and folders they refer to are still linked. The
        // test of the keys has already closed the search window with Esc, hence the check.
        if (MessageSearchClient())
            WinSendMsg(MessageSearchClient(), WM_CLOSE, MPVOID, MPVOID);
        ReadWinCloseAll();
        acct_list_remove(acct);
        g_acct_current = nullptr;
        // The links made in SetUp are undone before the base class cleans up, so it does not meet
        // the tree built here.
        acct->first_folder = nullptr;
        inbox->next = nullptr;
        inbox->first_child = inbox->last_child = nullptr;
        sub->parent = nullptr;
        PmSetBoxLogHook(utils_box_log_hook);
        FileDirSetKindDir(FDK_MAILSTORE, nullptr);
        ListTest::TearDown();
    }

    static void name(FolderRecord* f, const char* n)
    {
        UtilsStrReplace(&f->name, n);
        f->visible = 1;
    }

    // Handles what is queued and returns without waiting for more. Posted messages reach the
    // windows only while the test dispatches them, so anything a window does later needs a call to
    // this first.
    void pump()
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }

    // A null folder selects the current account in the scope list. The check is EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    HWND open(FolderRecord* f)
    {
        MessageSearchOpen(f);
        client = MessageSearchClient();
        EXPECT_TRUE(client);
        return client;
    }

    HWND cnr() const { return WinWindowFromID(client, FINDWIN_RESULTS); }

    LONG items(ULONG id) { return LONGFROMMR(WinSendDlgItemMsg(client, id, LM_QUERYITEMCOUNT, MPVOID, MPVOID)); }
    std::string item(ULONG id, LONG i)
    {
        // Starts empty, so a query that copies nothing yields an empty string.
        char buf[300] = "";
        WinSendDlgItemMsg(client, id, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
        return buf;
    }
    LONG selected(ULONG id)
    {
        return LONGFROMMR(WinSendDlgItemMsg(client, id, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
    }
    void choose(ULONG id, LONG i) { WinSendDlgItemMsg(client, id, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE)); }
    // Gives -1 when no item has exactly this text. The callers hand the result to choose()
    // unchecked, so an area must be spelled as in the list, with its colon or angle brackets.
    LONG find_item(ULONG id, const std::string& text)
    {
        for (LONG i = 0; i < items(id); i++)
            if (item(id, i) == text)
                return i;
        return -1;
    }
    bool check(ULONG id) { return SHORT1FROMMR(WinSendDlgItemMsg(client, id, BM_QUERYCHECK, MPVOID, MPVOID)) != 0; }
    bool enabled(ULONG id) { return WinIsWindowEnabled(WinWindowFromID(client, id)) != 0; }

    // Simple criteria: area (its text) and search text; then Find, and the search's end.
    void find(const std::string& area, const std::string& text)
    {
        choose(FINDWIN_AREA1, find_item(FINDWIN_AREA1, area));
        WinSetDlgItemText(client, FINDWIN_TEXT1, text.c_str());
        start_and_wait();
    }
    // Returns at once when the window refuses to search, since Find then stays enabled. A failed
    // ASSERT in here leaves only this helper, and the calling test goes on.
    void start_and_wait()
    {
        WinSendMsg(client, WM_COMMAND, MPFROMSHORT(FINDWIN_FIND), MPVOID);
        // Both conditions are needed: the thread may have ended before the window has handled the
        // message that enables Find again. The sleeps bound the wait at about 2000 x 5 ms, or 10
        // seconds.
        for (int i = 0; i < 2000 && (MessageSearchRunning() || !enabled(FINDWIN_FIND)); i++)
        {
            pump();
            DosSleep(5);
        }
        pump();
        ASSERT_FALSE(MessageSearchRunning());
        ASSERT_TRUE(enabled(FINDWIN_FIND));
    }

    // Records come in the container's item order. They belong to the container, so the pointers
    // are to be fetched again after a new search or a removed result.
    std::vector<PRECORDCORE> results()
    {
        std::vector<PRECORDCORE> out;
        auto* r = (PRECORDCORE)WinSendMsg(cnr(), CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
        // The container answers null after the last record and -1 on an error; both end the walk.
        while (r && r != (PRECORDCORE)-1)
        {
            out.push_back(r);
            r = (PRECORDCORE)WinSendMsg(cnr(), CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER));
        }
        return out;
    }
    std::vector<MessageRecord*> found()
    {
        std::vector<MessageRecord*> out;
        for (PRECORDCORE r : results())
            out.push_back(search_hit_message(r));
        return out;
    }
    // The text of a result's column (its title).
    std::string column(PRECORDCORE r, const char* title)
    {
        auto* fi = (PFIELDINFO)WinSendMsg(cnr(), CM_QUERYDETAILFIELDINFO, MPVOID, MPFROMSHORT(CMA_FIRST));
        // A CFA_STRING column keeps a pointer to its text at offStruct within the record, not the
        // characters themselves, so the value is read through one more pointer.
        for (; fi && fi != (PFIELDINFO)-1; fi = fi->pNextFieldInfo)
            if ((fi->flData & CFA_STRING) && fi->pTitleData && std::string((const char*)fi->pTitleData) == title)
                return *(const char**)((const char*)r + fi->offStruct);
        return "?";
    }

    // Only a box with the search window's title and exactly this text counts. The lock is the one
    // SetUp takes to clear the list.
    bool said(const std::string& text)
    {
        std::lock_guard<std::mutex> lk(g_captured_mutex);
        for (const CapturedBox& b : g_captured)
            if (b.title == "Search Messages" && b.text == text)
                return true;
        return false;
    }
};

TEST_F(SearchTest, LookInListsTheAccountAndItsFoldersAndTheAccountSearchesThemAll)
{
    open(sub);
    EXPECT_EQ(items(FINDWIN_SCOPE), 4);
    // Indentation is four spaces a level: none for the account, four for Inbox, eight for Sub.
    EXPECT_EQ(item(FINDWIN_SCOPE, 0), "Acme");
    EXPECT_EQ(item(FINDWIN_SCOPE, 1), "    Inbox");
    EXPECT_EQ(item(FINDWIN_SCOPE, 2), "        Sub");
    EXPECT_EQ(item(FINDWIN_SCOPE, 3), "    Sent Mail");
    EXPECT_EQ(selected(FINDWIN_SCOPE), 2) << "the folder given";
    EXPECT_EQ(items(FINDWIN_AREA1), 9);
    EXPECT_EQ(item(FINDWIN_AREA1, selected(FINDWIN_AREA1)), "<Whole Message>");

    // Added after the window was opened, so the search has to read the folders when Find is
    // pressed, not when the window is made.
    add(inbox, "a.msg", "Harvest report");
    add(sub, "b.msg", "Harvest plans");
    add(sent, "c.msg", "Harvest photos");
    add(sent, "d.msg", "Something else");

    // A folder alone: only its own messages.
    find("Subject:", "Harvest");
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(column(results()[0], "Subject"), "Harvest plans");
    EXPECT_EQ(column(results()[0], "Location"), "[Acme] Sub");

    // Subfolders checked, then the account: the box is checked and disabled, all three folders.
    WinSendDlgItemMsg(client, FINDWIN_CHECK, BM_SETCHECK, MPFROMSHORT(0), MPVOID);
    // The box was cleared just before, so finding it checked now shows that choosing the account
    // does it. The cleared state must survive this, as it is expected back with item 1.
    choose(FINDWIN_SCOPE, 0);
    EXPECT_TRUE(check(FINDWIN_CHECK));
    EXPECT_FALSE(enabled(FINDWIN_CHECK));
    find("Subject:", "Harvest");
    std::vector<std::string> where;
    for (PRECORDCORE r : results())
        where.push_back(column(r, "Location"));
    EXPECT_EQ(where, (std::vector<std::string>{"[Acme] Inbox", "[Acme] Sub", "[Acme] Sent Mail"}));

    // Back to a folder: the box has its own state (unchecked) again.
    choose(FINDWIN_SCOPE, 1);
    EXPECT_FALSE(check(FINDWIN_CHECK));
    EXPECT_TRUE(enabled(FINDWIN_CHECK));
    find("Subject:", "Harvest");
    // Inbox and Sub each hold one match, so 2 here would mean that the subfolder was searched in
    // spite of the clear box.
    EXPECT_EQ(results().size(), 1u);
}

TEST_F(SearchTest, ResultsAreWhatTheFilterCodeSaysOfEachMessage)
{
    open(inbox);
    std::vector<MessageRecord*> all;
    for (int i = 0; i < 12; i++)
    {
        // Multiples of 3 get the extra header and multiples of 4 the Kiwi subject, so messages 0,
        // 3, 4, 6, 8 and 9 carry the word: some by one term, some by the other, and 0 by both.
        std::string extra = i % 3 == 0 ? "X-Note: kiwi\n" : "";
        std::string subject = i % 4 == 0 ? "Kiwi season " + std::to_string(i) : "Apples " + std::to_string(i);
        write_file(dir_of(inbox) / ("m" + std::to_string(i) + ".msg"), lines_crlf(message_text(subject, extra)));
        all.push_back(FolderAddMessage(inbox, inbox->path, ("m" + std::to_string(i) + ".msg").c_str(), 0, 0));
    }
    // Complex mode: the expression as typed.
    const char* expr = "(header.Subject=\"Kiwi\") | (header=\"kiwi\")";
    WinSendDlgItemMsg(client, FINDWIN_COMPLEX, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    WinSetWindowText(WinWindowFromID(client, FINDWIN_EXPRESSION), expr);
    start_and_wait();
    // The expected set comes from calling the evaluator directly on each file, without the window
    // or its thread.
    std::vector<MessageRecord*> want;
    BoolEvalContext* ctx = nullptr;
    ASSERT_TRUE(BoolEvalCreate(&ctx));
    for (MessageRecord* m : all)
    {
        // One context serves all the messages; it is pointed at each in turn and cleared at the
        // end of the turn, so nothing read from one message decides the next.
        ctx->message = m;
        int exists = 0;
        char* path = MessageFilefileStat(m, nullptr, &exists);
        if (BoolEvalMessage(PlatPathResolve(path).c_str(), expr, 1, ctx, acct))
            want.push_back(m);
        std::free(path);
        BoolEvalClear(ctx);
    }
    BoolEvalFree(ctx);
    // With no match or with all matching, a search that finds nothing or everything would pass
    // unnoticed.
    ASSERT_FALSE(want.empty());
    ASSERT_LT(want.size(), all.size());
    std::vector<MessageRecord*> got = found();
    // Both lists are sorted by address because only membership matters here.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(SearchTest, KeysOfTheMessageMode)
{
    open(inbox);
    add(inbox, "k.msg", "Keyed");
    auto shown = [&](ULONG id) { return WinIsWindowVisible(WinWindowFromID(client, id)) != 0; };
    HWND text1 = WinWindowFromID(client, FINDWIN_TEXT1);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), text1);
    EXPECT_TRUE(shown(FINDWIN_AREA1));
    EXPECT_FALSE(shown(FINDWIN_EXPRESSION));

    // Enter in For: searches; Enter on a push button does not.
    choose(FINDWIN_AREA1, find_item(FINDWIN_AREA1, "Subject:"));
    WinSetDlgItemText(client, FINDWIN_TEXT1, "Keyed");
    PmInputKey(text1, 0, VK_NEWLINE, 0);
    pump();
    // Waiting for the thread alone could end too early, before the first hit has been put in the
    // container, so an empty result list also keeps the loop going.
    for (int i = 0; i < 400 && (MessageSearchRunning() || results().empty()); i++)
    {
        pump();
        DosSleep(5);
    }
    EXPECT_EQ(results().size(), 1u);
    HWND help = WinWindowFromID(client, FINDWIN_HELP);
    WinSetFocus(HWND_DESKTOP, help);
    PmInputKey(help, 0, VK_NEWLINE, 0);
    pump();
    EXPECT_FALSE(MessageSearchRunning());

    // Complex: the expression field instead of the rows; a plain Tab is text there, Ctrl+Tab
    // and Backtab move on.
    PmInputClick(WinWindowFromID(client, FINDWIN_COMPLEX), 3, 3, PM_BUTTON1, 0);
    pump();
    EXPECT_TRUE(check(FINDWIN_COMPLEX));
    EXPECT_TRUE(shown(FINDWIN_EXPRESSION));
    EXPECT_FALSE(shown(FINDWIN_AREA1));
    EXPECT_FALSE(shown(FINDWIN_TEXT2));
    HWND expr = WinWindowFromID(client, FINDWIN_EXPRESSION);
    WinSetFocus(HWND_DESKTOP, expr);
    PmInputKey(expr, 0, VK_TAB, 0);
    pump();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), expr);
    PmInputKey(expr, 0, VK_TAB, KC_CTRL);
    pump();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(client, FINDWIN_FIND)) << "the hidden rows are skipped";
    PmInputKey(0, 0, VK_BACKTAB, 0);
    pump();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), expr);

    // Esc while idle closes the window.
    PmInputKey(expr, 0, VK_ESC, 0);
    pump();
    EXPECT_FALSE(MessageSearchClient());
}

TEST_F(SearchTest, QuotesInASimpleTextAreSearchedAsTyped)
{
    open(inbox);
    MessageRecord* quoted = add(inbox, "q.msg", "He said \"hi\" there");
    add(inbox, "p.msg", "He said hi there");
    // The quotes are part of the text looked for, so the message with a bare hi must stay out. The
    // expression builder escapes them, as in its own test above.
    find("Subject:", "\"hi\"");
    EXPECT_EQ(found(), (std::vector<MessageRecord*>{quoted}));
}

TEST_F(SearchTest, MissingCriteriaAndBadExpressionsStartNoSearch)
{
    open(inbox);
    add(inbox, "a.msg", "Anything");
    find("Subject:", "");
    EXPECT_TRUE(said("You must fill in the search text field."));
    WinSendDlgItemMsg(client, FINDWIN_COMPLEX, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    start_and_wait();
    EXPECT_TRUE(said("You must fill in the complex expression field."));
    // The closing parenthesis is missing. The field is filled this time, so it is the expression
    // itself that must be turned down.
    WinSetWindowText(WinWindowFromID(client, FINDWIN_EXPRESSION), "(header.Subject=\"x\"");
    start_and_wait();
    EXPECT_TRUE(results().empty());
    EXPECT_TRUE(enabled(FINDWIN_FIND));
    EXPECT_FALSE(enabled(FINDWIN_STOP));
}

TEST_F(SearchTest, StopKeepsFindAwayUntilTheThreadHasEnded)
{
    open(inbox);
    // Enough messages for the search to be still running when Stop is sent.
    for (int i = 0; i < 300; i++)
        add(inbox, "s" + std::to_string(i) + ".msg", "Stop test " + std::to_string(i));
    choose(FINDWIN_AREA1, find_item(FINDWIN_AREA1, "<Body>"));
    WinSetDlgItemText(client, FINDWIN_TEXT1, "Stop");
    // Sent directly because find() would wait for the search to end.
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(FINDWIN_FIND), MPVOID);
    ASSERT_TRUE(MessageSearchRunning());
    EXPECT_FALSE(enabled(FINDWIN_FIND));
    EXPECT_FALSE(PmInputClose(WinQueryWindow(client, QW_PARENT))) << "Close is disabled while it runs";
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(FINDWIN_STOP), MPVOID);
    // Find at once again: refused while the old thread runs on.
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(FINDWIN_FIND), MPVOID);
    EXPECT_FALSE(enabled(FINDWIN_STOP));
    for (int i = 0; i < 2000 && MessageSearchRunning(); i++)
    {
        EXPECT_FALSE(enabled(FINDWIN_FIND)) << "Find is back only when the thread has ended";
        pump();
        DosSleep(5);
    }
    pump();
    EXPECT_FALSE(MessageSearchRunning());
    EXPECT_TRUE(enabled(FINDWIN_FIND));
    // How many hits arrive before Stop takes effect depends on timing, so only the upper limit can
    // be checked.
    EXPECT_LE(results().size(), 300u);
}

TEST_F(SearchTest, MessageTheDropTargetMovedAwayLeavesTheResultsToo)
{
    open(inbox);
    MessageRecord* moved = add(inbox, "mv.msg", "Parcel one");
    MessageRecord* copied = add(inbox, "cp.msg", "Parcel two");
    find("Subject:", "Parcel");
    // cp.msg stands first although it was added second, so the results are not in the order of
    // adding.
    ASSERT_EQ(found(), (std::vector<MessageRecord*>{copied, moved}));

    // A copy: the file stays, so does everything.
    WinSendMsg(cnr(), DM_ENDCONVERSATION, (MPARAM)copied, MPFROMLONG(DMFL_TARGETSUCCESSFUL));
    EXPECT_EQ(results().size(), 2u);
    // A move: the file went, the message and its result go.
    std::filesystem::remove(dir_of(inbox) / "mv.msg");
    // The message carries the same success flag as the copy did. Only the missing file tells the
    // two apart, so it has to be removed before this is sent.
    WinSendMsg(cnr(), DM_ENDCONVERSATION, (MPARAM)moved, MPFROMLONG(DMFL_TARGETSUCCESSFUL));
    pump();
    EXPECT_EQ(found(), (std::vector<MessageRecord*>{copied}));
    // The result, the folder's record and its index entry must go together; one left behind would
    // refer to a file that no longer exists.
    EXPECT_EQ(records(inbox), (std::vector<MessageRecord*>{copied}));
    EXPECT_EQ(index_names(inbox), (std::multiset<std::string>{"cp.msg"}));
}

TEST_F(SearchTest, SelectedResultsAreDraggedOutAsMessageFiles)
{
    open(inbox);
    MessageRecord* a = add(inbox, "a.msg", "Crate a/b");
    MessageRecord* b = add(inbox, "b.msg", "Crate two");
    MessageRecord* c = add(inbox, "c.msg", "Crate three");
    find("Subject:", "Crate");
    ASSERT_EQ(found(), (std::vector<MessageRecord*>{a, b, c}));
    // The third result stays unselected, so the drag must take two and not all.
    for (int i : {0, 1})
        WinSendMsg(cnr(), CM_SETRECORDEMPHASIS, MPFROMP(results()[i]), MPFROM2SHORT(TRUE, CRA_SELECTED));
    // A file folder takes the files of a move: a's is gone when the drag ends.
    std::filesystem::remove(dir_of(inbox) / "a.msg");
    PmInputDropFiles(TRUE);
    // The drag starts on b, which is selected, so it takes the whole selection and not just the
    // record under the pointer.
    CNRDRAGINIT init{cnr(), results()[1], 0, 0, 0, 0};
    WinSendMsg(client, WM_CONTROL, MPFROM2SHORT(FINDWIN_RESULTS, CN_INITDRAG), MPFROMP(&init));
    pump();
    ASSERT_EQ(g_oswin_drag_count, 2);
    EXPECT_EQ(g_oswin_drag_records[0], a);
    EXPECT_EQ(g_oswin_drag_records[1], b);
    // A slash cannot stand in a file name, so the subject's becomes an underscore before the
    // extension is added.
    EXPECT_EQ(oswin_drag_target_name("Crate a/b"), "Crate a_b.msg");
    EXPECT_EQ(found(), (std::vector<MessageRecord*>{b, c})) << "the moved message's result went with it";
    EXPECT_EQ(records(inbox), (std::vector<MessageRecord*>{b, c}));
    // Source emphasis marks records only during the drag and must be off again afterwards.
    for (PRECORDCORE r : results())
        EXPECT_FALSE(r->flRecordAttr & CRA_SOURCE);

    // An unselected record goes alone.
    PmInputDropFiles(TRUE);
    // The results are now b and c, so index 1 is c. b is still selected from before, and must not
    // be taken along.
    init.pRecord = results()[1];
    WinSendMsg(client, WM_CONTROL, MPFROM2SHORT(FINDWIN_RESULTS, CN_INITDRAG), MPFROMP(&init));
    ASSERT_EQ(g_oswin_drag_count, 1);
    EXPECT_EQ(g_oswin_drag_records[0], c);
    EXPECT_EQ(found(), (std::vector<MessageRecord*>{b, c})) << "a copy leaves everything";
}

TEST_F(SearchTest, ReadWindowFromAResultWalksTheResults)
{
    open(nullptr);
    MessageRecord* a = add(inbox, "a.msg", "Walk alpha");
    // Lies next to the first result in its folder but does not match, so a walk through the folder
    // instead of the results would stop here.
    add(inbox, "b.msg", "Other");
    MessageRecord* c = add(sent, "c.msg", "Walk gamma");
    EXPECT_EQ(item(FINDWIN_SCOPE, selected(FINDWIN_SCOPE)), "Acme") << "the current account";
    find("Subject:", "Walk");
    ASSERT_EQ(found(), (std::vector<MessageRecord*>{a, c}));

    NOTIFYRECORDENTER n{};
    n.hwndCnr = cnr();
    n.pRecord = results()[0];
    WinSendMsg(client, WM_CONTROL, MPFROM2SHORT(FINDWIN_RESULTS, CN_ENTER), MPFROMP(&n));
    pump();
    // Fatal on failure, because the frame is used for everything that follows.
    ASSERT_TRUE(message_read_win(a));
    HWND frame = message_read_win(a);
    WinSendMsg(WinWindowFromID(frame, FID_CLIENT), WM_COMMAND, MPFROMSHORT(RWC_DOWN), MPVOID);
    pump();
    // The same frame is reused for the next message, so the window moves from a's record to c's,
    // and a is left with none.
    EXPECT_EQ(message_read_win(c), frame) << "the next result, in another folder";
    EXPECT_EQ(message_read_win(a), 0u);
    WinSendMsg(WinWindowFromID(frame, FID_CLIENT), WM_COMMAND, MPFROMSHORT(RWC_UP), MPVOID);
    pump();
    EXPECT_EQ(message_read_win(a), frame);
}

} // namespace
