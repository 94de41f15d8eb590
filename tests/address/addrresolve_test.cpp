// Address resolution, lookups and completion.
#include <atomic>
#include <cstdio>
#include <thread>

#include "addr_fixture.h"
#include "tests/platform/pm_tree_check.h"

namespace {

// Messages a list box or combination box of the test received.
struct Recorded
{
    ULONG msg;
    // For an insert this is the position or sort order, for CBM_SHOWLIST whether the list is to be
    // shown.
    long mp1;
    // A copy, because the text behind mp2 belongs to the sender and may be gone once the message
    // has been answered.
    std::string text;
};
// Filled by recording_proc while the test's own thread handles messages, and read by that same
// thread, so it has no lock. Tests clear it between steps to look at one step's messages alone.
std::vector<Recorded> g_recorded;

// Keeps the list messages and answers them with 1 without storing any items. Everything else takes
// the default path, so that the window can be created and destroyed as usual.
MRESULT EXPENTRY recording_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The insert position is a signed 16-bit value in mp1. The cast through short keeps negative
    // constants negative when widened to long.
    if (msg == LM_INSERTITEM)
        g_recorded.push_back({msg, (long)(short)(uintptr_t)mp1, static_cast<const char*>(mp2)});
    else if (msg == LM_DELETEALL || msg == CBM_SHOWLIST)
        g_recorded.push_back({msg, (long)(uintptr_t)mp1, ""});
    else
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    return (MRESULT)1;
}

// Gives the inserted texts in the order they arrived. The recording window does not sort, so this
// is the sender's order.
std::vector<std::string> inserted()
{
    std::vector<std::string> out;
    for (const auto& r : g_recorded)
        if (r.msg == LM_INSERTITEM)
            out.push_back(r.text);
    return out;
}

const NameAddr ann{"Ann Lee", "ann@x.org"};
const NameAddr bob{"Bob Smith", "bob@y.org"};
const NameAddr carl{"Carl", "carl@z.org"};
// No name was given for this address or the ones below, so the parser repeats the address as the
// name.
const NameAddr d{"d@w.org", "d@w.org"};
const NameAddr e{"e@w.org", "e@w.org"};
const NameAddr a_a{"a@a.org", "a@a.org"};
const NameAddr b_b{"b@b.org", "b@b.org"};

} // namespace

// Builds two books, Friends (id 1) and Work (id 2), with groups that hold blank, unknown and
// circular member lines, and sets a current account. The tests resolve texts, entries and books
// against this data, look names up in it, and complete prefixes from it. Tests that need a window
// call recording_window and read g_recorded afterwards.
class AddrResolveTest : public AddrTest
{
protected:
    AddrBook* friends = nullptr;
    AddrBook* work = nullptr;
    AddrEntry* ann_entry = nullptr;
    AddrEntry* carl_entry = nullptr;
    AcctRecord acct{};
    // Both handles stay 0 unless a test calls recording_window. TearDown relies on that to know
    // whether there is something to release.
    HAB hab = 0;
    HMQ hmq = 0;
    // Started in SetUp and asked twice in TearDown: for a consistent tree before the queue goes,
    // and for leaks after it has gone.
    pmtest::WindowTreeGuard window_tree;

    void SetUp() override
    {
        AddrTest::SetUp();
        window_tree.start();
        addrbook_init(nullptr);
        friends = addr_book_alloc("Friends", 1);
        work = addr_book_alloc("Work", 2);
        addr_book_append(friends);
        addr_book_append(work);
        ann_entry = make_entry("ann", "Ann Lee", "ann@x.org");
        AddrAddEntry(ann_entry, 1, 46);
        AddrEntry* b = make_entry("bob", "Bob Smith", "bob@y.org");
        AddrAddEntry(b, 1, 46);
        // The same entry is now a member of both books, so it must turn up when either one is
        // resolved.
        AddrBookAddEntry(b, 2, 1);
        carl_entry = make_entry("carl", "Carl", "carl@z.org");
        AddrAddEntry(carl_entry, 2, 46);
        // The lines cover an alias, a blank, two addresses on one line, a name nobody has, and an
        // alias in other case. They resolve to ann, d, e and carl; the blank and the unknown line
        // give nothing.
        AddrAddEntry(make_group("friends", "My Friends", {"ann", "", "d@w.org, e@w.org", "nobody", "Carl"}), 2, 47);
        // These groups go in with -1 instead of a book id, so resolving Friends or Work does not
        // bring them in.
        AddrAddEntry(make_group("cyc-a", "Cycle A", {"cyc-b", "a@a.org"}), -1, 47);
        AddrAddEntry(make_group("cyc-b", "Cycle B", {"cyc-a", "b@b.org"}), -1, 47);
        AddrAddEntry(make_group("self", "Self", {"self", "s@s.org"}), -1, 47);
        // The account borrows a string literal, so nothing may write to or free from_email.
        acct.from_email = const_cast<char*>("me@here.org");
        g_acct_current = &acct;
        // The recent list accepts adds only once it is loaded, which the completion test needs.
        addr_mru_load();
    }

    void TearDown() override
    {
        window_tree.expect_consistent("the end of the test");
        // The queue is destroyed before WinTerminate ends the anchor block it was made with, and
        // the leak check comes after both.
        if (hmq)
            WinDestroyMsgQueue(hmq);
        if (hab)
            WinTerminate(hab);
        window_tree.expect_no_leaks();
        AddrTest::TearDown();
    }

    // Creates the anchor block, the queue and an invisible window under HWND_OBJECT. Call it once
    // per test at most: a second call would overwrite hab and hmq, and TearDown releases only one
    // pair.
    HWND recording_window()
    {
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "AddrTestList", recording_proc, 0, 0);
        g_recorded.clear();
        return WinCreateWindow(HWND_OBJECT, "AddrTestList", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
    }

    // Answers the messages sent to this thread's windows until the thread has ended.
    void pump_until_done(TID tid)
    {
        // The thread's messages to the window are answered only while this thread looks at its
        // queue. Just waiting for the thread could leave both waiting for each other. The loop
        // gives up after 5000 rounds with a sleep of 1 ms each.
        QMSG q;
        for (int i = 0; i < 5000; i++)
        {
            while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
                WinDispatchMsg(hab, &q);
            // DosWaitThread writes to the id it is given, so each round passes a copy.
            TID t = tid;
            if (DosWaitThread(&t, DCWW_NOWAIT) != ERROR_CHILD_NOT_COMPLETE)
                break;
            DosSleep(1);
        }
        // Messages may have come in between the last look at the queue and the end of the thread.
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
    }
};

TEST_F(AddrResolveTest, AddrResolveTypedTextsGiveTheirAddresses)
{
    struct Case
    {
        const char* text;
        NameAddrs expect;
    } cases[] = {
        {"ann", {ann}},
        {"ANN", {ann}},                                    // aliases compare without case
        {"Bob Smith", {bob}},                              // a real name
        {"carl@z.org", {{"carl@z.org", "carl@z.org"}}},    // an address is parsed, not looked up
        {"Bob <bob@y.org>, c@z", {{"Bob", "bob@y.org"}, {"c@z", "c@z"}}},
        {"friends", {ann, d, e, carl}},                    // group: each line resolved, two on one line
        {"My Friends", {ann, d, e, carl}},                 // a group by its name
        {"cyc-a", {b_b, a_a}},                             // A names B names A: once per path
        {"cyc-b", {a_a, b_b}},
        {"self", {{"s@s.org", "s@s.org"}}},                // a group that names itself
        {"Mail to UNDISCLOSED Recipients", {{"undisclosed recipients:;", "me@here.org"}}},
        {"nobody", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(take(AddrResolveList(0, c.text, nullptr, nullptr, 1)), c.expect) << c.text;

    // Entry, then book; the text first when all are given.
    EXPECT_EQ(take(AddrResolveList(0, nullptr, nullptr, ann_entry, 1)), NameAddrs{ann});
    // Bob, Carl and the group Friends are the members of Work, in that order. The group expands to
    // ann, d, e and carl, so Carl appears twice: duplicates are kept.
    EXPECT_EQ(take(AddrResolveList(0, nullptr, work, nullptr, 1)), (NameAddrs{bob, carl, ann, d, e, carl}));
    EXPECT_EQ(take(AddrResolveList(0, "self", friends, carl_entry, 1)),
              (NameAddrs{{"s@s.org", "s@s.org"}, carl, ann, bob}));

    // Without a current account the phrase gives an address-less text, which resolves to nothing.
    g_acct_current = nullptr;
    EXPECT_TRUE(take(AddrResolveList(0, "undisclosed recipients", nullptr, nullptr, 1)).empty());

    // The list's head points back at its last node.
    NameAndId* list = AddrResolveList(0, "friends", nullptr, nullptr, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->prev->address, "carl@z.org");
    EXPECT_EQ(list->prev->next, nullptr);
    ParseFreeNameAndIdList(&list);

    // The resolvers that take a tail append behind it.
    NameAndId head{};
    NameAndId* tail = addr_resolve_text("ann", &head);
    tail = addr_resolve_book(friends, tail);
    EXPECT_STREQ(tail->address, "bob@y.org");
    EXPECT_EQ(take(head.next), (NameAddrs{ann, ann, bob}));
    // A text that resolves to nothing returns the tail it was given, so the caller can go on with
    // the result without a null check.
    EXPECT_EQ(addr_resolve_text("nobody", &head), &head);
    std::string log = log_text();
    EXPECT_NE(log.find("addr_resolve_text: [Bob <bob@y.org>, c@z] to resolve"), std::string::npos);
    // Three matches the members of Work before its group is expanded, not the six addresses that
    // come out.
    EXPECT_NE(log.find("addr_resolve_book: [3] selected from book"), std::string::npos);
}

TEST_F(AddrResolveTest, AddrResolveFillsAListBoxSorted)
{
    HWND list = recording_window();
    ASSERT_NE(list, 0u);
    // With a window given, the addresses go into it as items and the return value is null, so
    // there is no list to free.
    EXPECT_EQ(AddrResolveList(list, "friends", nullptr, carl_entry, 1), nullptr);
    // The group already ends with Carl and the entry adds him again. The name is quoted even where
    // it only repeats the address.
    EXPECT_EQ(inserted(), (std::vector<std::string>{"\"Ann Lee\" <ann@x.org>", "\"d@w.org\" <d@w.org>",
                                                    "\"e@w.org\" <e@w.org>", "\"Carl\" <carl@z.org>",
                                                    "\"Carl\" <carl@z.org>"}));
    // The sender leaves sorting to the list box, so the recorded order above is still the order of
    // resolving.
    for (const auto& r : g_recorded)
        EXPECT_EQ(r.mp1, LIT_SORTASCENDING);
}

TEST_F(AddrResolveTest, AddrResolveRunsOnManyThreadsAtOnce)
{
    // The threads only count failures; the single check comes after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; i++)
            {
                // Odd and even threads walk the same cycle from opposite ends at the same time. If
                // the marks that stop a cycle were shared between calls, one walk would cut the
                // other short and addresses would be lost.
                if (take(AddrResolveList(0, t % 2 ? "cyc-a" : "cyc-b", nullptr, nullptr, 1)) !=
                    (t % 2 ? NameAddrs{b_b, a_a} : NameAddrs{a_a, b_b}))
                    wrong++;
                if (take(AddrResolveList(0, nullptr, work, nullptr, 0)).size() != 6)
                    wrong++;
                if (!AddrIsKnown("carl@z.org", ADDR_KNOWN_EMAIL))
                    wrong++;
            }
        });
    for (int i = 0; i < 50; i++)
    {
        // Entries come and go in Friends while the threads resolve Work, so the shared data
        // changes under them but the six expected addresses do not.
        AddrEntry* x = make_entry("tmp", "Tmp", "tmp@x");
        AddrAddEntry(x, 1, 46);
        AddrEntryDelete(x);
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(AddrResolveTest, AddrResolveKnownAndLookup)
{
    EXPECT_EQ(AddrIsKnown("ANN", ADDR_KNOWN_ALIAS), 1);
    EXPECT_EQ(AddrIsKnown("Ann@X.org", ADDR_KNOWN_EMAIL), 1);
    EXPECT_EQ(AddrIsKnown("ann lee", ADDR_KNOWN_NAME), 1);
    EXPECT_EQ(AddrIsKnown("ann", ADDR_KNOWN_EMAIL), 0);
    // 4 is not one of the kinds used here, and the answer is "not known" instead of a failure.
    // Empty and null texts give the same.
    EXPECT_EQ(AddrIsKnown("ann", 4), 0);
    EXPECT_EQ(AddrIsKnown("", ADDR_KNOWN_ALIAS), 0);
    EXPECT_EQ(AddrIsKnown(nullptr, ADDR_KNOWN_ALIAS), 0);

    // The text is parsed first: its address is compared with the entries' addresses, its display
    // name with real names and aliases. The name column picks the book or group for the kinds that
    // need one.
    struct Case
    {
        const char* text;
        const char* name;
        int kind;
        int expect;
    } cases[] = {
        {"Someone <ann@x.org>", nullptr, ADDR_LOOKUP_ANY_BOOK, 1},
        {"Ann Lee <zz@q>", nullptr, ADDR_LOOKUP_ANY_BOOK, 1}, // display name as real name
        {"carl <zz@q>", nullptr, ADDR_LOOKUP_ANY_BOOK, 1},    // display name as alias
        {"zz@q", nullptr, ADDR_LOOKUP_ANY_BOOK, 0},
        {"bob@y.org", "work", ADDR_LOOKUP_BOOK, 1},
        {"ann@x.org", "Work", ADDR_LOOKUP_BOOK, 0},
        {"CARL <zz@q>", "Work", ADDR_LOOKUP_BOOK, 1},         // a member's alias
        {"bob@y.org", "Nowhere", ADDR_LOOKUP_BOOK, 0},
        {"a@a.org", nullptr, ADDR_LOOKUP_ANY_GROUP, 1},
        {"ANN <zz@q>", nullptr, ADDR_LOOKUP_ANY_GROUP, 1},    // a member line equal to the name
        {"d@w.org", nullptr, ADDR_LOOKUP_ANY_GROUP, 0},       // lines are compared whole
        {"a@a.org", "CYC-A", ADDR_LOOKUP_GROUP, 1},
        {"a@a.org", "Cycle B", ADDR_LOOKUP_GROUP, 0},         // only the first group of that name
        {"a@a.org", "no such group", ADDR_LOOKUP_GROUP, 0},
        {"", nullptr, ADDR_LOOKUP_ANY_BOOK, 0},
        {"ann@x.org", nullptr, 9, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressLookup(c.text, c.name, c.kind), c.expect) << c.text << " / " << (c.name ? c.name : "-")
                                                                   << " / " << c.kind;
}

TEST_F(AddrResolveTest, AddrCompleteListsRecentAddressesThenAliases)
{
    for (const char* alias : {"Anna", "anne", "Andy", "zed"})
        AddrAddEntry(make_entry(alias, alias, (std::string(alias) + "@q.org").c_str()), 1, 46);
    AddrMRUAdd("Anton <anton@q.org>", nullptr);
    AddrMRUAdd("Zed <zed@an.org>", nullptr);
    AddrMRUAdd("an@x.org", nullptr);
    std::vector<std::string> lines;
    // Recent addresses come first, newest first, then the aliases sorted without case. Zed is
    // missing because "an" appears only after the at sign, and a match must be at the start of the
    // name or address.
    EXPECT_EQ(addr_complete_lines("an", &lines), 6);
    EXPECT_EQ(lines, (std::vector<std::string>{"an@x.org <an@x.org>", "Anton <anton@q.org>", "Andy", "ann", "Anna",
                                               "anne"}));
    EXPECT_EQ(addr_complete_lines("ANNE", &lines), 1);
    // Several addresses contain q.org, but none of the names, addresses or aliases starts with q.
    EXPECT_EQ(addr_complete_lines("q", &lines), 0);

    // Through the completion thread and the combination box.
    HWND combo = recording_window();
    WinSetWindowText(combo, "ann");
    // The thread reads its prefix from the window, so the text has to be set before it starts. The
    // window handle travels as the pointer argument.
    TID tid = static_cast<TID>(PlatBeginThread(addr_complete_thread, 8192, (void*)(uintptr_t)combo));
    pump_until_done(tid);
    std::vector<std::string> items = inserted();
    // No recent name or address starts with "ann" (Anton has a t there), so only aliases are
    // listed.
    EXPECT_EQ(items, (std::vector<std::string>{"ann", "Anna", "anne"}));
    ASSERT_FALSE(g_recorded.empty());
    // The list is hidden before it is refilled and shown only at the end.
    EXPECT_EQ(g_recorded.front().msg, (ULONG)CBM_SHOWLIST);
    EXPECT_EQ(g_recorded.front().mp1, 0);
    EXPECT_EQ(g_recorded.back().msg, (ULONG)CBM_SHOWLIST);
    EXPECT_EQ(g_recorded.back().mp1, 1);

    // One character lists nothing and leaves the list hidden.
    g_recorded.clear();
    WinSetWindowText(combo, "a");
    tid = static_cast<TID>(PlatBeginThread(addr_complete_thread, 8192, (void*)(uintptr_t)combo));
    pump_until_done(tid);
    EXPECT_TRUE(inserted().empty());
    // Exactly two messages, hide and clear; a third one would be the list being shown again.
    ASSERT_EQ(g_recorded.size(), 2u);
    EXPECT_EQ(g_recorded[0].msg, (ULONG)CBM_SHOWLIST);
    EXPECT_EQ(g_recorded[0].mp1, 0);
    EXPECT_EQ(g_recorded[1].msg, (ULONG)LM_DELETEALL);

    // AddrCompleteStart starts one of its own.
    g_recorded.clear();
    WinSetWindowText(combo, "an");
    AddrCompleteStart(combo);
    QMSG q;
    // AddrCompleteStart hands back no thread id, so the final "show" message marks the end. The
    // test for empty has to come first, since back() on an empty vector is undefined.
    for (int i = 0; i < 5000 && (g_recorded.empty() || g_recorded.back().msg != (ULONG)CBM_SHOWLIST ||
                                 g_recorded.back().mp1 != 1);
         i++)
    {
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
        DosSleep(1);
    }
    // The same six lines that addr_complete_lines gave for "an".
    EXPECT_EQ(inserted().size(), 6u);
    // With no id to wait on, this pause comes before TearDown looks for leaks.
    DosSleep(50); // the thread lets go of its queue
}

TEST_F(AddrResolveTest, AddrCompleteWalksBackAtMostTenThousandAndOneSteps)
{
    char alias[16];
    for (int i = 0; i < 20000; i++)
    {
        // Five digits with leading zeros make alphabetical order the same as numeric order, which
        // the comparison at the end depends on.
        std::snprintf(alias, sizeof alias, "pre%05d", i);
        AddrEntry* x = make_entry(alias, "", "");
        AddrAddEntry(x, -1, 46);
    }
    // "prd" sorts just before the matching range and "prf" just after it, so a walk that goes one
    // too far at either end shows up.
    AddrAddEntry(make_entry("prd", "", ""), -1, 46);
    AddrAddEntry(make_entry("prf", "", ""), -1, 46);
    std::vector<std::string> lines;
    int n = addr_complete_lines("pre", &lines);
    // The search may land on any of the 20000 matches, goes back at most 10001 from there, then
    // lists forward to the end. Landing on the last one gives 1 + 10001 = 10002 lines; landing
    // near the front gives all 20000.
    EXPECT_GE(n, 10002);
    EXPECT_LE(n, 20000);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "pre19999");
    // Skips the three letters "pre" to get the number the list starts with.
    int first = std::atoi(lines.front().c_str() + 3);
    // Wherever the list starts, it must run on without gaps or repeats.
    for (int i = 0; i < n; i++)
    {
        std::snprintf(alias, sizeof alias, "pre%05d", first + i);
        ASSERT_EQ(lines[i], alias);
    }
}
