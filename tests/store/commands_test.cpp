// The main window's message commands through the window model: status changes, the message
// pop-up menu and its pop-up set, manual filter runs, classifier training and adding senders
// to a group.
#include <atomic>
#include <thread>

#include "address/addrbook.h"
#include "ui/addrdlg.h"
#include "core/cnrrec.h"
#include "core/rbt.h"
#include "core/settings.h"
#include "filter_apply_fixture.h"
#include "platform/pm/pm_dlg.h"
#include "store/classify.h"
#include "ui/message_cmd.h"

namespace {

// The commands under test read the program's globals for the current account, folder and pop-up
// state. SetUp() and TearDown() therefore both put these into a known state, and each test sets
// the folder it needs.
class CommandsTest : public FilterApplyTest
{
protected:
    std::filesystem::path marker;

    void SetUp() override
    {
        FilterApplyTest::SetUp();
        PmSetHeadless(TRUE);
        ClassifyResetTest();
        marker = store / "trained.txt";
        g_message_popup_active = 0;
        g_acct_current = acct;
        g_global.allow_filter_cascade = 0;
    }

    void TearDown() override
    {
        // A menu that a test left open is closed first, while the folder and account it was built
        // for are still set.
        if (HWND menu = MessagePopupMenuWindow())
            WinSendMsg(menu, MM_ENDMENUMODE, MPFROMLONG(TRUE), MPVOID);
        g_folder_current = nullptr;
        g_acct_current = nullptr;
        g_message_popup_active = 0;
        g_global.allow_filter_cascade = 0;
        ClassifyResetTest();
        // Drops prepared answers that no dialog used, so that they cannot answer a dialog of a
        // later test.
        PmTestClearAnswers();
        FilterApplyTest::TearDown();
    }

    // Puts the records into the message list container and makes the folder the shown one.
    void show(FolderRecord* f, std::vector<MessageRecord*> recs)
    {
        // The commands take their messages from this folder's selection or popup tree, not from
        // the container.
        g_folder_current = f;
        std::vector<PRECORDCORE> cores;
        for (MessageRecord* m : recs)
            cores.push_back(PmRecordCore(&m->core));
        // A failed ASSERT leaves only this helper. The calling test goes on, so its own checks
        // will fail as well.
        ASSERT_EQ(UtilsRecordAddArray(list, cores.data(), (int)cores.size(), 1), 1);
    }

    // Fills the selection tree of the folder each message belongs to. The container's own
    // selection marks are not touched.
    void select(std::vector<MessageRecord*> recs)
    {
        for (MessageRecord* m : recs)
            rbt_insert(m->folder->selection, m);
    }

    // The result comes in the tree's order, not in the order of insertion, so expected lists are
    // written as a.msg before b.msg. If the walk cannot be opened, the result is empty.
    static std::vector<MessageRecord*> set_of(RbtTree* t)
    {
        std::vector<MessageRecord*> out;
        if (RbtList* walk = rbt_open_list(t))
        {
            while (auto* m = static_cast<MessageRecord*>(rbt_read_list(walk)))
                out.push_back(m);
            rbt_close_list(walk);
        }
        return out;
    }

    // Source emphasis is the mark the container shows on the records a pop-up menu acts on.
    static bool source(const MessageRecord* m)
    {
        return (m->core.flRecordAttr & CRA_SOURCE) != 0;
    }

    // Allocated on the heap because it is handed to a thread function as its argument. The tests
    // do not free it. A popup of 1 selects the pop-up set, 0 the selection.
    static MessageCmdArg* arg(int value, int popup)
    {
        auto* a = static_cast<MessageCmdArg*>(std::calloc(1, sizeof(MessageCmdArg)));
        a->value = value;
        a->popup = popup;
        return a;
    }

    // A stand-in classifier that notes "-s" or "-n" of every training run.
    void classifier()
    {
        std::filesystem::create_directories(store / "bin");
        std::filesystem::create_directories(store / "spam-db");
        spill(store / "spam-db" / "wordlist.db", "x");
        // Each -s or -n adds one line, so the file shows both the kind and the order of the runs:
        // a good run followed by a spam run leaves "-n" and then "-s". The path is in single
        // quotes so that blanks in it do no harm.
        spill(store / "bin" / "bogofilter",
              "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -s|-n) printf '%s\\n' \"$a\" >> '" + marker.string() +
                  "';; esac; done\nexit 0\n");
        spill(store / "bin" / "bogoutil", "#!/bin/sh\nexit 0\n");
        // The scripts are written as plain files and need the execute permission before they can
        // be started.
        std::filesystem::permissions(store / "bin" / "bogofilter", std::filesystem::perms::owner_all);
        std::filesystem::permissions(store / "bin" / "bogoutil", std::filesystem::perms::owner_all);
        UtilsStrReplace(&acct->bogo_prog, (store / "bin" / "bogofilter").c_str());
        UtilsStrReplace(&acct->bogo_db, (store / "spam-db").c_str());
        acct->bogo_enable = 1;
    }

    // Menu item state of the last pop-up menu.
    static HWND menu()
    {
        return MessagePopupMenuWindow();
    }
    // TRUE in the second half makes the query search the submenus too. The answer is zero when no
    // item has the id.
    static bool has_item(ULONG id)
    {
        MENUITEM mi{};
        return WinSendMsg(menu(), MM_QUERYITEM, MPFROM2SHORT(id, TRUE), MPFROMP(&mi)) != 0;
    }
    static bool checked(ULONG id)
    {
        // The reply holds only the attribute bits asked for, so non-zero means the item is
        // checked.
        return SHORT1FROMMR(WinSendMsg(menu(), MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_CHECKED))) != 0;
    }
    static bool disabled(ULONG id)
    {
        return SHORT1FROMMR(WinSendMsg(menu(), MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) !=
               0;
    }
    // The text includes the tab and the key name, as in "Read\tEnter". The buffer starts empty, so
    // the result is an empty string if nothing is written to it.
    static std::string text(ULONG id)
    {
        char buf[128] = "";
        WinSendMsg(menu(), MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof buf), MPFROMP(buf));
        return buf;
    }
    // The structure is zeroed, so an id that is not in the menu gives a null handle.
    static HWND submenu(ULONG id)
    {
        MENUITEM mi{};
        WinSendMsg(menu(), MM_QUERYITEM, MPFROM2SHORT(id, TRUE), MPFROMP(&mi));
        return mi.hwndSubMenu;
    }
    // The default item is the one a conditional cascade runs when the user clicks the parent item
    // itself.
    static ULONG default_of(ULONG id)
    {
        return LONGFROMMR(WinSendMsg(submenu(id), MM_QUERYDEFAULTITEMID, MPVOID, MPVOID));
    }
};

TEST_F(CommandsTest, MarkMessageAsSetsTheCodeOnTheSelectionOrThePopupSet)
{
    MessageRecord* a = add(acct->inbox, "a.msg");
    MessageRecord* b = add(acct->inbox, "b.msg");
    MessageRecord* c = add(acct->inbox, "c.msg");
    show(acct->inbox, {a, b, c});

    // Good clears both classifier marks.
    a->flags |= MSG_F_SPAM | MSG_F_GOOD;
    // One message has both marks and the other only the spam mark, so clearing is checked from two
    // starting states.
    b->flags |= MSG_F_SPAM;
    select({a, b});
    // With 0 as the second argument the command works on the selection.
    MessageOnSetStatus(MSG_STATUS_UNCLASSIFIED, 0);
    for (MessageRecord* m : {a, b})
        EXPECT_EQ(m->flags & (MSG_F_SPAM | MSG_F_GOOD), 0u) << m->file_name;
    EXPECT_EQ(rbt_count(acct->inbox->selection), 2); // the selection stays

    // The pop-up variant acts on the pop-up set only, which ends with the command.
    c->flags |= MSG_F_UNREAD;
    // The selected message is unread as well. It serves as the control: the pop-up command must
    // leave it unread.
    a->flags |= MSG_F_UNREAD;
    // These three steps do by hand what MessagePopupMenu() does: fill the set, mark the record and
    // raise the active flag.
    rbt_insert(acct->inbox->popup, c);
    message_list_set_source(c, 1);
    g_message_popup_active = 1;
    MessageOnSetStatusPopup(MSG_STATUS_READ);
    EXPECT_EQ(c->flags & MSG_F_UNREAD, 0u);
    EXPECT_NE(a->flags & MSG_F_UNREAD, 0u);
    // The command empties the set, takes back the source mark and lowers the flag. If the set
    // survived, a later pop-up command would act on old records.
    EXPECT_EQ(rbt_count(acct->inbox->popup), 0);
    EXPECT_FALSE(source(c));
    EXPECT_EQ(g_message_popup_active, 0);

    MessageOnSetStatus(MSG_STATUS_SPAM, 0);
    EXPECT_NE(a->flags & MSG_F_SPAM, 0u);
    MessageOnSetStatus(MSG_STATUS_UNDELETEABLE, 0);
    EXPECT_NE(b->flags & MSG_F_UNDELETEABLE, 0u);
    // The folder's index on disk holds the change.
    EXPECT_EQ(acct->inbox->dirty, 0);
}

TEST_F(CommandsTest, PopupSetIsTheRecordAloneOrTheWholeSelection)
{
    MessageRecord* a = add(acct->inbox, "a.msg");
    MessageRecord* b = add(acct->inbox, "b.msg");
    MessageRecord* c = add(acct->inbox, "c.msg");
    show(acct->inbox, {a, b, c});
    // The selection does not change in this test. Only the record passed to the menu decides which
    // messages the pop-up set holds.
    select({a, b});

    // An unselected message: that one only.
    MessagePopupMenu(c);
    EXPECT_EQ(set_of(acct->inbox->popup), (std::vector<MessageRecord*>{c}));
    EXPECT_TRUE(source(c));
    EXPECT_FALSE(source(a));
    EXPECT_EQ(g_message_popup_active, 1);
    // Ends the pop-up set without running a command, which must remove the source mark too.
    MessageClearPopupSet();
    EXPECT_FALSE(source(c));

    // A selected one: the whole selection, and the command acts on all of it.
    MessagePopupMenu(b);
    // The menu was opened on b, yet a is in the set and comes first, because the set is read in
    // tree order.
    EXPECT_EQ(set_of(acct->inbox->popup), (std::vector<MessageRecord*>{a, b}));
    EXPECT_TRUE(source(a) && source(b));
    EXPECT_FALSE(source(c));
    MessageOnSetStatusPopup(MSG_STATUS_HIGH);
    EXPECT_NE(a->flags & MSG_F_HIGH, 0u);
    EXPECT_NE(b->flags & MSG_F_HIGH, 0u);
    EXPECT_EQ(c->flags & MSG_F_HIGH, 0u);
    // No explicit clearing here: the status command has ended the pop-up set itself.
    EXPECT_FALSE(source(a) || source(b));
}

TEST_F(CommandsTest, PopupMenuForARecordSetsTextsChecksAndEnabling)
{
    MessageRecord* in = add(acct->inbox, "in.msg");
    MessageRecord* draft = add(acct->drafts, "d.msg");
    MessageRecord* queued = add(acct->outbox, "o.msg");
    show(acct->inbox, {in});

    // Only the flags tested below are forced to a value, the others stay as add() left them. High
    // priority means that neither Normal nor Low may be checked.
    in->flags = (in->flags & ~(MSG_F_LOW | MSG_F_SPAM | MSG_F_UNDELETEABLE)) | MSG_F_UNREAD | MSG_F_HIGH;
    // The two training items depend on this setting. They are disabled here and enabled in the
    // second half of the test.
    acct->bogo_enable = 0;
    MessagePopupMenu(in);
    ASSERT_TRUE(menu());
    EXPECT_EQ(text(MSG_POPUP_READ), "Read\tEnter");
    struct Check
    {
        ULONG id;
        bool on;
    };
    for (Check c : {Check{MSG_POPUP_MARK_READ, false}, Check{MSG_POPUP_MARK_UNREAD, true},
                    Check{MSG_POPUP_MARK_DELETEABLE, true}, Check{MSG_POPUP_MARK_UNDELETEABLE, false},
                    Check{MSG_POPUP_MARK_HIGH, true}, Check{MSG_POPUP_MARK_NORMAL, false},
                    Check{MSG_POPUP_MARK_LOW, false}, Check{MSG_POPUP_MARK_GOOD, true},
                    Check{MSG_POPUP_MARK_SPAM, false}})
        EXPECT_EQ(checked(c.id), c.on) << c.id;
    EXPECT_TRUE(disabled(MSG_POPUP_TRAIN_GOOD));
    EXPECT_TRUE(disabled(MSG_POPUP_TRAIN_SPAM));
    EXPECT_TRUE(disabled(MSG_POPUP_LIST)); // no List-* headers
    EXPECT_FALSE(disabled(MSG_POPUP_DELETE));
    EXPECT_FALSE(disabled(MSG_POPUP_BOUNCE));
    // The set of the first menu is ended before the flags change, so the next menu starts with a
    // new one.
    MessageClearPopupSet();

    // A lone undeleteable, low-priority spam message; training on.
    in->flags = (in->flags & ~(MSG_F_UNREAD | MSG_F_HIGH)) | MSG_F_LOW | MSG_F_SPAM | MSG_F_UNDELETEABLE;
    acct->bogo_enable = 1;
    MessagePopupMenu(in);
    for (Check c : {Check{MSG_POPUP_MARK_READ, true}, Check{MSG_POPUP_MARK_UNREAD, false},
                    Check{MSG_POPUP_MARK_DELETEABLE, false}, Check{MSG_POPUP_MARK_UNDELETEABLE, true},
                    Check{MSG_POPUP_MARK_NORMAL, false}, Check{MSG_POPUP_MARK_LOW, true},
                    Check{MSG_POPUP_MARK_GOOD, false}, Check{MSG_POPUP_MARK_SPAM, true}})
        EXPECT_EQ(checked(c.id), c.on) << c.id;
    // Delete was enabled for the same message before. It is off now because the only message in
    // the set is undeleteable.
    EXPECT_TRUE(disabled(MSG_POPUP_DELETE));
    EXPECT_FALSE(disabled(MSG_POPUP_TRAIN_GOOD));
    EXPECT_FALSE(disabled(MSG_POPUP_TRAIN_SPAM));
    MessageClearPopupSet();

    // Drafts and Outbox offer "Open".
    show(acct->drafts, {draft});
    // The folder shown decides the text: the inbox gave "Read", drafts and outbox give "Open".
    MessagePopupMenu(draft);
    EXPECT_EQ(text(MSG_POPUP_READ), "Open\tEnter");
    MessageClearPopupSet();
    show(acct->outbox, {queued});
    MessagePopupMenu(queued);
    EXPECT_EQ(text(MSG_POPUP_READ), "Open\tEnter");
    MessageClearPopupSet();
}

TEST_F(CommandsTest, PopupMenuWithoutARecordDisablesTheMessageItems)
{
    // Three filters, two of them manual. The incoming one stands between them to show that it
    // takes no number in the menu.
    FilterRecord* f1 = filter("First manual", FILTER_MASK_MANUAL, {{FILTER_ACT_SET_STATUS, 1, nullptr}});
    filter("Incoming only", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_STATUS, 1, nullptr}});
    FilterRecord* f3 = filter("Second manual", FILTER_MASK_MANUAL | FILTER_MASK_IN_PRE, {});
    // Disabled, but still a manual filter, so it keeps its place in the menu.
    f3->enabled = 0;
    (void)f1;
    acct->no_quote = 1;
    acct->pref_forward = 2;
    // Set directly rather than with show(), since there are no records to put into the container.
    g_folder_current = acct->inbox; // empty

    MessagePopupMenu(nullptr);
    ASSERT_TRUE(menu());
    // With no record there is nothing for these commands to act on, so even the parents of
    // submenus such as Reply and Forward are off.
    for (ULONG id : {MSG_POPUP_REPLY, MSG_POPUP_FORWARD, MSG_POPUP_BOUNCE, MSG_POPUP_COMPOSE_TO, MSG_POPUP_EDIT,
                     MSG_POPUP_READ, MSG_POPUP_SAVE, MSG_POPUP_APPEND, MSG_POPUP_LIST, MSG_POPUP_VIEW_EXTERNALLY,
                     MSG_POPUP_MARK, MSG_POPUP_ADD_SENDER, MSG_POPUP_ADD_GROUP, MSG_POPUP_MOVE, MSG_POPUP_COPY,
                     MSG_POPUP_PRINT, MSG_POPUP_TRAIN_GOOD, MSG_POPUP_FILTERS, MSG_POPUP_DELETE})
        EXPECT_TRUE(disabled(id)) << id;
    EXPECT_FALSE(disabled(MSG_POPUP_NEW_MESSAGE));
    // The loop relies on the ids from MARK_READ to MARK_DELETEABLE being consecutive.
    for (ULONG id = MSG_POPUP_MARK_READ; id <= MSG_POPUP_MARK_DELETEABLE; id++)
        EXPECT_FALSE(checked(id)) << id;
    // An empty folder: "All" and "Select All" are off.
    EXPECT_TRUE(disabled(MSG_POPUP_FILTER_ALL));
    EXPECT_TRUE(disabled(MSG_POPUP_SELECT_ALL));
    // Cascade defaults follow NOQUOTE and PREF_FORWARD.
    EXPECT_EQ(default_of(MSG_POPUP_REPLY), (ULONG)MSG_POPUP_REPLY_NOQUOTE);
    EXPECT_EQ(default_of(MSG_POPUP_REPLY_ALL), (ULONG)MSG_POPUP_REPLY_ALL_NOQUOTE);
    // pref_forward 2 makes attaching the default. The second half sets 1, which gives the inline
    // form.
    EXPECT_EQ(default_of(MSG_POPUP_FORWARD), (ULONG)MSG_POPUP_FORWARD_ATTACH);
    // The manual filters, numbered among the manual ones; a disabled filter's item is off.
    EXPECT_EQ(text(62000), "First manual");
    // The item id is 62000 plus the position among the manual filters. "First manual" has position
    // 0 and "Second manual" position 1, so 62002 must not exist.
    EXPECT_EQ(text(62001), "Second manual");
    EXPECT_FALSE(has_item(62002));
    EXPECT_FALSE(disabled(62000));
    EXPECT_TRUE(disabled(62001));
    // Without the cascade setting the submenu is an ordinary one, and clicking its parent item
    // only opens it.
    EXPECT_EQ(WinQueryWindowULong(submenu(MSG_POPUP_FILTERS), QWL_STYLE) & MS_CONDITIONALCASCADE, 0u);

    // With the filter cascade setting, "All" is the submenu's default; quoting by default.
    acct->no_quote = 0;
    acct->pref_forward = 1;
    g_global.allow_filter_cascade = 1;
    // One message in the folder is enough to enable "All" and "Select All". It is neither selected
    // nor passed to the menu, so the two items depend on the folder's content alone.
    MessageRecord* m = add(acct->inbox, "m.msg");
    (void)m;
    MessagePopupMenu(nullptr);
    EXPECT_NE(WinQueryWindowULong(submenu(MSG_POPUP_FILTERS), QWL_STYLE) & MS_CONDITIONALCASCADE, 0u);
    EXPECT_EQ(default_of(MSG_POPUP_FILTERS), (ULONG)MSG_POPUP_FILTER_ALL);
    EXPECT_FALSE(disabled(MSG_POPUP_FILTER_ALL));
    EXPECT_FALSE(disabled(MSG_POPUP_SELECT_ALL));
    EXPECT_EQ(default_of(MSG_POPUP_REPLY), (ULONG)MSG_POPUP_REPLY_QUOTE);
    EXPECT_EQ(default_of(MSG_POPUP_FORWARD), (ULONG)MSG_POPUP_FORWARD_INLINE);

    // Filters switched off: the item is gone. No account at all: no menu.
    acct->filters.enabled = 0;
    MessagePopupMenu(nullptr);
    EXPECT_FALSE(has_item(MSG_POPUP_FILTERS));
    // The handle is kept to show that the next call builds no menu: without an account the last
    // window must still be the current one.
    HWND last = menu();
    g_acct_current = nullptr;
    MessagePopupMenu(nullptr);
    EXPECT_EQ(menu(), last);
}

TEST_F(CommandsTest, ManualFiltersRunOverTheSelection)
{
    // Folder 100 is the user folder, as the check after the run shows. The condition looks for
    // "move me" in the subject, which a and c contain and b does not.
    filter("Move to user", FILTER_MASK_MANUAL, {{FILTER_ACT_MOVE, 100, nullptr}}, "Subject", "move me");
    filter("Never manual", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_PRIORITY, 2, nullptr}});
    MessageRecord* a = add(acct->inbox, "a.msg", "move me");
    MessageRecord* b = add(acct->inbox, "b.msg", "stay here");
    MessageRecord* c = add(acct->inbox, "c.msg", "move me too");
    show(acct->inbox, {a, b, c});
    // The third message would match the filter too, but it is left out of the selection, so it
    // shows that the run does not go over the whole folder.
    select({a, b});
    acct->prom_filt_done = 1;
    // Prepared before the run, because the test cannot answer a box while the command is working.
    PmTestAnswerBox(nullptr, MBID_OK);

    // The checks directly below need the finished result, so the thread function must have ended
    // when this call returns.
    run_thread(message_on_filter_message, arg(0, 0));
    EXPECT_TRUE(in_folder(user, a));
    EXPECT_TRUE(in_folder(acct->inbox, b));
    EXPECT_TRUE(in_folder(acct->inbox, c)); // not selected
    // The incoming filter has no condition and would have raised the priority of b, had it run.
    EXPECT_EQ(b->flags & MSG_F_HIGH, 0u);    // an incoming filter does not run
    EXPECT_NE(log_text().find("message_on_filter_message: is_popup [0]"), std::string::npos);
}

TEST_F(CommandsTest, OneManualFilterByItsPosition)
{
    // Not counted in the position, although it is the first filter of the account. Position 0 is
    // therefore "Mark high", 1 is "Move all" and 2 lies past the end.
    filter("Incoming", FILTER_MASK_IN_POST, {{FILTER_ACT_MOVE, 100, nullptr}});
    filter("Mark high", FILTER_MASK_MANUAL, {{FILTER_ACT_SET_PRIORITY, 2, nullptr}});
    filter("Move all", FILTER_MASK_MANUAL, {{FILTER_ACT_MOVE, 100, nullptr}});
    MessageRecord* a = add(acct->inbox, "a.msg");
    MessageRecord* b = add(acct->inbox, "b.msg");
    show(acct->inbox, {a, b});

    // The pop-up set (position 0: the first manual filter).
    rbt_insert(acct->inbox->popup, b);
    message_list_set_source(b, 1);
    // The argument is the number itself, cast to a pointer, and nothing is allocated. The pop-up
    // flag is combined with the position, here 0.
    run_thread(MessageOnSpecificFilterMessage, (void*)(uintptr_t)(MSG_FILTER_ARG_POPUP | 0));
    EXPECT_NE(b->flags & MSG_F_HIGH, 0u);
    EXPECT_EQ(a->flags & MSG_F_HIGH, 0u);
    // The second manual filter would have moved the message. Staying in the inbox proves that only
    // the chosen filter ran.
    EXPECT_TRUE(in_folder(acct->inbox, a) && in_folder(acct->inbox, b));
    EXPECT_FALSE(source(b));

    // Nothing selected; then a position past the manual filters.
    run_thread(MessageOnSpecificFilterMessage, (void*)(uintptr_t)1);
    // Selected only now, so the run before found no message and this one fails on the position
    // alone. Neither may move anything.
    select({a});
    run_thread(MessageOnSpecificFilterMessage, (void*)(uintptr_t)2);
    EXPECT_TRUE(in_folder(acct->inbox, a));
    std::string log = log_text();
    EXPECT_NE(log.find("MessageOnSpecificFilterMessage: Filter [Mark high]"), std::string::npos) << log;
    // The filter is looked up before the selection is checked, so the log can name it even when
    // there are no messages.
    EXPECT_NE(log.find("MessageOnSpecificFilterMessage: No message(s) selected. is popup [0]. Filter [Move all]"),
              std::string::npos);
    EXPECT_NE(log.find("MessageOnSpecificFilterMessage: No Manual filter"), std::string::npos);
}

TEST_F(CommandsTest, TrainingFollowUps)
{
    classifier();
    MessageRecord* a = add(acct->inbox, "a.msg");
    MessageRecord* b = add(acct->inbox, "b.msg");
    show(acct->inbox, {a, b});
    select({a});

    // As good, action 2, to a folder that does not exist: logged, the message stays.
    acct->bogo_action_train_good = 2;
    // No folder has this id. The training itself must still take place, only the move afterwards
    // is left out.
    acct->bogo_folder_train_good = 4711;
    // Set first, so that the check below can see that training as good takes the mark away.
    a->flags |= MSG_F_SPAM;
    run_thread(message_train_message, arg(0, 0));
    EXPECT_TRUE(in_folder(acct->inbox, a));
    EXPECT_EQ(a->flags & MSG_F_SPAM, 0u);
    // Exactly one line: one selected message gives one run of the classifier.
    EXPECT_EQ(slurp(marker), "-n\n");

    // As spam, action 2, to the user folder: moved there.
    acct->bogo_action_train_spam = 2;
    acct->bogo_folder_train_spam = 100;
    run_thread(message_train_message, arg(1, 0));
    EXPECT_TRUE(in_folder(user, a));
    EXPECT_NE(a->flags & MSG_F_SPAM, 0u);
    EXPECT_EQ(slurp(marker), "-n\n-s\n");

    // As good from the pop-up set, action 4: incoming filters run, then the Inbox.
    filter("pre", FILTER_MASK_IN_PRE, {{FILTER_ACT_SET_PRIORITY, 2, nullptr}});
    acct->bogo_action_train_good = 4;
    // The message moved to the user folder in the step before, so that folder must be the shown
    // one and its popup tree must hold the message.
    g_folder_current = user;
    rbt_insert(user->popup, a);
    run_thread(message_train_message, arg(0, 1));
    EXPECT_TRUE(in_folder(acct->inbox, a));
    EXPECT_NE(a->flags & MSG_F_HIGH, 0u);
    // Training from the pop-up menu also ends the pop-up set.
    EXPECT_EQ(rbt_count(user->popup), 0);

    // No folder shown.
    g_folder_current = nullptr;
    // The command must cope with a null folder: it logs the fact and returns.
    run_thread(message_train_message, arg(1, 0));
    std::string log = log_text();
    EXPECT_NE(log.find("message_train_message: HAM_MOVETO -  No folder found with ID [4711]"), std::string::npos)
        << log;
    EXPECT_NE(log.find("message_train_message: No folder selected (SelFold is NULL)"), std::string::npos);
    // The second message was never selected and never in a pop-up set, so no follow-up may have
    // moved it.
    EXPECT_TRUE(in_folder(acct->inbox, b));
}

TEST_F(CommandsTest, AddSendersToAGroup)
{
    addrbook_init(nullptr);
    addr_open = true;
    AddrBook* book = addr_book_alloc("Friends", 1);
    ASSERT_TRUE(book);
    addr_book_append(book);
    std::filesystem::path beta = store / "tools/groups/beta.grp", alpha = store / "tools/groups/alpha.grp";
    // The command has to add the line break itself before it appends. Otherwise the first new
    // member would end up on Bob's line.
    spill(beta, "\"Bob\" <bob@example.org>"); // no line end yet
    spill(alpha, "");
    // The group beta is added first. That Alpha is later found at index 0 shows that the list is
    // sorted and not in the order of insertion.
    for (auto [name, file] : {std::pair{"beta", beta}, std::pair{"Alpha", alpha}})
    {
        AddrEntry* g = AddrEntryCreate(nullptr);
        g->type = ADDR_TYPE_GROUP;
        UtilsStrReplace(&g->real_name, name);
        UtilsStrReplace(&g->alias, name);
        UtilsStrReplace(&g->member_file, file.c_str());
        AddrAddEntry(g, 1, 46);
    }
    MessageRecord* a = add(acct->inbox, "a.msg");
    // The encoded name decodes to Eve, a double quote, CR LF, a blank and an address in angle
    // brackets. Written unchanged, the quote would end the name early and the line break would
    // start a second member line.
    MessageRecord* b = add_text(acct->inbox, "b.msg",
                                "From: =?utf-8?q?Eve=22=0D=0A_<spy@evil.org>?= <eve@example.org>\nSubject: x\n\nx\n");
    show(acct->inbox, {a, b});
    select({a, b});

    // The groups are listed by name; the second one is chosen.
    struct Pick
    {
        int index;
        std::string first;
    } pick{1, ""};
    // The function is called when the dialog with this id opens. It captures nothing and gets its
    // state through the context pointer, so pick has to live until the command below has returned.
    PmTestAnswerDlgFn(
        5301,
        [](HWND dlg, void* ctx) {
            auto* p = static_cast<Pick*>(ctx);
            char buf[64] = "";
            WinSendDlgItemMsg(dlg, 103, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof buf), MPFROMP(buf));
            p->first = buf;
            // Selecting the item and then sending the OK command follows what a user would do, so
            // the dialog's own handling is tested as well.
            WinSendDlgItemMsg(dlg, 103, LM_SELECTITEM, MPFROMLONG(p->index), MPFROMLONG(TRUE));
            WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
        },
        &pick);
    MessageOnAddToGroup(0);
    EXPECT_EQ(pick.first, "Alpha");
    std::string text = slurp(beta);
    // Bob's line has got its line end, then one line follows for each selected message. In Eve's
    // name the double quote and the CR LF are gone, and the rest stays inside the quotes as plain
    // text.
    EXPECT_EQ(text, "\"Bob\" <bob@example.org>\r\n\"Ann\" <ann@example.org>\r\n\"Eve <spy@evil.org>\" "
                    "<eve@example.org>\r\n")
        << text;

    // An empty member file gets no empty first line; cancelling writes nothing.
    pick.index = 0;
    PmTestAnswerDlgFn(
        5301,
        [](HWND dlg, void* ctx) {
            WinSendDlgItemMsg(dlg, 103, LM_SELECTITEM, MPFROMLONG(static_cast<Pick*>(ctx)->index), MPFROMLONG(TRUE));
            WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
        },
        &pick);
    // Called directly with a list of one message, so the selection of two plays no part. The
    // result is 1 when the sender was written and 0 when the dialog was cancelled.
    EXPECT_EQ(message_add_senders_to_group(list_of({a})), 1);
    EXPECT_EQ(slurp(alpha), "\"Ann\" <ann@example.org>\r\n");
    PmTestAnswerDlg(5301, DID_CANCEL);
    EXPECT_EQ(message_add_senders_to_group(list_of({a})), 0);
    // Still one line: the cancelled call has not added the same sender again.
    EXPECT_EQ(slurp(alpha), "\"Ann\" <ann@example.org>\r\n");
}

TEST_F(CommandsTest, AddSenderToAnAddressBook)
{
    addrbook_init(nullptr);
    addr_open = true;
    // The books are listed in the order they were appended, unlike the groups. Item 0 is "Work"
    // with id 2 and item 1 is "Friends" with id 1, so choosing item 1 must file into book 1.
    for (auto [name, id] : {std::pair{"Work", 2}, std::pair{"Friends", 1}})
    {
        AddrBook* book = addr_book_alloc(name, id);
        ASSERT_TRUE(book);
        addr_book_append(book);
    }
    MessageRecord* a = add(acct->inbox, "a.msg");
    MessageRecord* b = add_text(acct->inbox, "b.msg", "From: Eve <eve@example.org>\nSubject: x\n\nx\n");
    show(acct->inbox, {a, b});
    // Inserted in reverse to show that the first message is the first in tree order, which is
    // a.msg, and not the first one inserted.
    select({b, a});

    // OK without a book is refused and the dialog stays; then the second book is chosen.
    PmTestAnswerDlgFn(
        5305,
        [](HWND dlg, void*) {
            // Nothing is selected in the list yet. If this OK closed the dialog, the selection and
            // the second OK would come too late and no sender would be filed.
            WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
            WinSendDlgItemMsg(dlg, 103, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
            WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPVOID);
        },
        nullptr);
    MessageOnAddSender(0);
    // The entry found belongs to the store and may be used only under the lock. The results are
    // copied into plain variables, and the checks run after the lock is released.
    AddrStoreReadLock();
    AddrEntry* e = addr_find_email("ann@example.org");
    // The test for null comes first, so a sender that was not found gives false and the book
    // checks are skipped.
    bool filed = e && AddrEntryInBook(e, 1, nullptr) && !AddrEntryInBook(e, 2, nullptr);
    std::string alias = e ? e->alias : "";
    bool eve = addr_find_email("eve@example.org") != nullptr;
    AddrStoreReadUnlock();
    EXPECT_TRUE(filed);
    EXPECT_EQ(alias, "Ann");
    EXPECT_FALSE(eve); // the first selected message only

    // Cancelled: nothing filed.
    PmTestAnswerDlg(5305, DID_CANCEL);
    // With a.msg out of the selection Eve's message is now the first. She would be the one filed
    // if cancelling did not work.
    rbt_delete(acct->inbox->selection, a);
    MessageOnAddSender(0);
    AddrStoreReadLock();
    eve = addr_find_email("eve@example.org") != nullptr;
    AddrStoreReadUnlock();
    EXPECT_FALSE(eve);
    std::string log = log_text();
    // Cancelling is also recorded in the log, which tells it apart from a command that never got
    // as far as the dialog.
    EXPECT_NE(log.find("AddrAddUser: nothing to do [cancelled]"), std::string::npos);
}

} // namespace
