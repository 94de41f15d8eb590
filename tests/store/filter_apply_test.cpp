// Applying filters: the walk over the filters (masks, order, "Stop filtering", the move or delete
// that ends it), the delete-server-copy flag, the simple expressions, the program action, and
// several threads filtering at once.
#include <atomic>
#include <thread>

#include "core/ipc.h"
#include "filter_apply_fixture.h"

namespace {

// Reads in binary mode so that CR LF pairs and other bytes are compared as they are stored. A file
// that can't be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// Two of the six filters should act, "mark read" and "move". The others are kept out in four ways:
// a mask without the caller's bit, a term that doesn't match, the enabled flag, and a place after
// the move. Each of those four would set its own subject, so the unchanged "Invoice 7" proves that
// none of them ran.
TEST_F(FilterApplyTest, FilterApplyWalkRunsMatchingFiltersUntilAMove)
{
    MessageRecord* m = add(acct->inbox, "a1.msg", "Invoice 7");
    filter("outgoing only", FILTER_MASK_OUT_PRE, {{FILTER_ACT_SET_SUBJECT, 0, "OUT"}});
    filter("mark read", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_STATUS, 1, nullptr}});
    filter("no match", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_SUBJECT, 0, "WRONG"}}, "Subject:", "Receipt");
    FilterRecord* off = filter("disabled", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_SUBJECT, 0, "OFF"}});
    // The list holds this same record, so switching it off after the append still takes effect.
    off->enabled = 0;
    // One shared mask bit is enough to run: this filter has two and the caller passes IN_POST
    // alone.
    filter("move", FILTER_MASK_IN_POST | FILTER_MASK_IN_PRE, {{FILTER_ACT_MOVE, 100, nullptr}}, "Subject", "Invoice");
    filter("after the move", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_SUBJECT, 0, "LATE"}});

    int del = 0;
    // Marking the message read adds no bit of its own, so the result shows the move alone.
    EXPECT_EQ(FilterMessage(m, FILTER_MASK_IN_POST, &del), FILTER_RES_DONE | FILTER_RES_MOVED);
    EXPECT_EQ(del, 0);
    EXPECT_TRUE(in_folder(user, m));
    EXPECT_FALSE(in_folder(acct->inbox, m));
    // The move has to show in the record lists, in both directories and in the target's index, so
    // the three can't drift apart unnoticed.
    EXPECT_EQ(files(user), std::set<std::string>{"a1.msg"});
    EXPECT_TRUE(files(acct->inbox).empty());
    EXPECT_EQ(index_names(user).count("a1.msg"), 1u);
    EXPECT_STREQ(m->subject, "Invoice 7");
    // A cleared unread flag shows that "mark read" ran before the move ended the walk.
    EXPECT_FALSE(m->flags & MSG_F_UNREAD);

    // Filters off for the account: nothing runs.
    acct->filters.enabled = 0;
    // The "move" filter still matches and would report a move even from folder 100 to itself, so 0
    // can only come from the account's switch.
    EXPECT_EQ(FilterMessage(m, FILTER_MASK_IN_POST, &del), 0u);
}

// FILTER_ACT_STOP sits in the middle slot: the subject set before it stays changed, while the
// priority slot after it and the whole "later" filter are skipped. A null third argument is
// accepted when the caller has no use for the server-copy flag.
TEST_F(FilterApplyTest, FilterApplyStopFilteringEndsSlotsAndFilters)
{
    MessageRecord* m = add(acct->inbox, "b1.msg", "Hello");
    filter("stopper", FILTER_MASK_MANUAL,
           {{FILTER_ACT_SET_SUBJECT, 0, "First"}, {FILTER_ACT_STOP, 0, nullptr}, {FILTER_ACT_SET_PRIORITY, 2, nullptr}});
    filter("later", FILTER_MASK_MANUAL, {{FILTER_ACT_SET_STATUS, 1, nullptr}});
    EXPECT_EQ(FilterMessage(m, FILTER_MASK_MANUAL, nullptr), FILTER_RES_STOP);
    EXPECT_STREQ(m->subject, "First");
    EXPECT_FALSE(m->flags & MSG_F_HIGH);
    EXPECT_TRUE(m->flags & MSG_F_UNREAD);
    EXPECT_TRUE(in_folder(acct->inbox, m));

    // One chosen filter, without the mask test.
    FilterRecord* one = filter("priority", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_PRIORITY, 2, nullptr}});
    // The filter carries the IN_POST mask but is applied directly, and a priority change gives no
    // result bit.
    EXPECT_EQ(FilterApplyOne(m, one, nullptr), 0u);
    EXPECT_TRUE(m->flags & MSG_F_HIGH);
    EXPECT_TRUE(acct->inbox->dirty);
}

TEST_F(FilterApplyTest, FilterApplyMoveTargetsGiveTheirResultBits)
{
    struct Case
    {
        int id;
        uint32_t flags;
        FolderRecord* where;
    };
    // 0x41 is the plain move, the same DONE and MOVED pair as in the walk test. The special
    // folders add a bit to it: 0x20 for the Trash, 0x200 for Is Spam and 0x400 for Is Dubious, so
    // a move to Is Spam gives 0x200 + 0x41 = 0x241. An unknown folder id gives 0x8 without the
    // move bits.
    const Case cases[] = {
        {FOLDER_ID_TRASH, 0x61, acct->trash},
        {FOLDER_ID_SPAM, 0x241, spam},
        {FOLDER_ID_DUBIOUS, 0x441, dubious},
        {100, 0x41, user},
        {FOLDER_ID_INBOX, 0x41, acct->inbox}, // its own folder: counted as moved, nothing changes
        {4711, 0x8, acct->inbox},             // no such folder: not counted, the next filter runs
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // The list is rebuilt for each case, or the move filter of an earlier case would run first
        // and end the walk.
        FilterListFree(acct);
        FilterListCreate(acct);
        filter("move", FILTER_MASK_IN_POST, {{FILTER_ACT_MOVE, c.id, nullptr}});
        // A status change adds no result bit, so the expected value is the same whether or not
        // this filter gets its turn.
        filter("next", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_STATUS, 1, nullptr}});
        // Messages of earlier cases stay in the folders, so a fresh name is needed to tell this
        // case's file from theirs.
        std::string name = "m" + std::to_string(n++) + ".msg";
        MessageRecord* m = add(acct->inbox, name);
        EXPECT_EQ(FilterMessage(m, FILTER_MASK_IN_POST, nullptr), c.flags) << c.id;
        FolderRecord* target = c.where;
        EXPECT_TRUE(in_folder(target, m)) << c.id;
        EXPECT_TRUE(std::filesystem::exists(dir_of(target) / name)) << c.id;
    }
}

TEST_F(FilterApplyTest, FilterApplyDeleteAndServerCopyFlag)
{
    struct Case
    {
        // The action's number chooses what is deleted: 0 the local message, 1 the server copy, 2
        // both.
        int number;
        int filter_mask;
        uint32_t caller_mask;
        uint32_t flags;
        int delete_server;
        bool local_gone;
    };
    // A local delete gives 0x81 and a request to delete the server copy gives 0x10, so number 2 on
    // incoming mail gives 0x91. The caller's mask decides the direction, not the filter's: the
    // fourth row's filter also has an incoming bit, but it is called for outgoing mail and so does
    // nothing. With number 2 outgoing mail still loses its local message, hence 0x81 in the last
    // row.
    const Case cases[] = {
        {0, FILTER_MASK_IN_POST, FILTER_MASK_IN_POST, 0x81, 0, true},
        {1, FILTER_MASK_IN_POST, FILTER_MASK_IN_POST, 0x10, 1, false},
        {2, FILTER_MASK_IN_PRE, FILTER_MASK_IN_PRE, 0x91, 1, true},
        // Outgoing mail has no server copy to delete.
        {1, FILTER_MASK_IN_POST | FILTER_MASK_OUT_PRE, FILTER_MASK_OUT_PRE, 0, 0, false},
        {2, FILTER_MASK_OUT_POST, FILTER_MASK_OUT_POST, 0x81, 0, true},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        FilterListFree(acct);
        FilterListCreate(acct);
        filter("delete", c.filter_mask, {{FILTER_ACT_DELETE, c.number, nullptr}});
        std::string name = "d" + std::to_string(n++) + ".msg";
        MessageRecord* m = add(acct->inbox, name);
        // Starts at 0 for each case, so a 1 afterwards must have been set by this call.
        int del = 0;
        EXPECT_EQ(FilterMessage(m, c.caller_mask, &del), c.flags) << name;
        EXPECT_EQ(del, c.delete_server) << name;
        EXPECT_EQ(files(acct->inbox).count(name), c.local_gone ? 0u : 1u) << name;
        // Not for good: a deleted message goes to the Trash.
        EXPECT_EQ(files(acct->trash).count(name), c.local_gone ? 1u : 0u) << name;
    }
}

TEST_F(FilterApplyTest, FilterApplyCopyAndSubjectKeepTheFile)
{
    MessageRecord* m = add(acct->inbox, "c1.msg", "Original");
    // Taken before the filter runs, to show that setting the subject changes the record and leaves
    // the message file as it was.
    std::string before = read_all(dir_of(acct->inbox) / "c1.msg");
    filter("copy", FILTER_MASK_MANUAL, {{FILTER_ACT_COPY, 100, nullptr}, {FILTER_ACT_SET_SUBJECT, 0, "Shown"}});
    // A copy is not a move: it sets no result bit, and the next slot still runs on the message in
    // the Inbox.
    EXPECT_EQ(FilterMessage(m, FILTER_MASK_MANUAL, nullptr), 0u);
    EXPECT_TRUE(in_folder(acct->inbox, m));
    EXPECT_EQ(records(user).size(), 1u);
    EXPECT_EQ(files(user).size(), 1u);
    EXPECT_STREQ(m->subject, "Shown");
    EXPECT_STREQ(m->subject_disp, "Shown");
    EXPECT_EQ(read_all(dir_of(acct->inbox) / "c1.msg"), before);
}

TEST_F(FilterApplyTest, FilterApplySimpleExpressions)
{
    struct Case
    {
        int type;
        const char* area1;
        const char* text1;
        int connective;
        const char* area2;
        const char* text2;
        const char* expected;
    };
    // The area name loses its final colon and becomes a header term, while the names in angle
    // brackets turn into message, body, header or attachment.name. Connective 1 gives "&", 2 gives
    // "|", 3 gives "& !", and an unknown one such as 7 falls back to "&". Type 2 gives a term
    // joined by "|" with its own negation, which is true for any message; an unknown type such as
    // 9 gives an empty expression.
    const Case cases[] = {
        {0, "X-Mailer:", "abc", 0, nullptr, nullptr, "(header.X-Mailer=\"abc\")"},
        {0, "<whole message>", "a", 1, "<Body>", "b", "(message=\"a\") & (body=\"b\")"},
        {0, "<Header>", "a", 2, "<Attachment Names>", "*.zip", "(header=\"a\") | (attachment.name=\"*.zip\")"},
        {0, "Subject", "a", 3, "From:", "b", "(header.Subject=\"a\") & !(header.From=\"b\")"},
        {0, "Subject", "a", 7, "To", "b", "(header.Subject=\"a\") & (header.To=\"b\")"},
        {2, nullptr, nullptr, 0, nullptr, nullptr, "h.s=\"a\" | !(h.s=\"a\")"},
        {9, "Subject", "a", 0, nullptr, nullptr, ""},
    };
    for (const Case& c : cases)
    {
        FilterRecord* f = filter_alloc_record();
        f->type = c.type;
        UtilsStrReplace(&f->area[0], c.area1 ? c.area1 : "");
        UtilsStrReplace(&f->search[0], c.text1 ? c.text1 : "");
        UtilsStrReplace(&f->area[1], c.area2 ? c.area2 : "");
        UtilsStrReplace(&f->search[1], c.text2 ? c.text2 : "");
        std::string out;
        // The connective comes in as an argument; the record's own connective field is not set
        // here.
        filter_build_expression(f, &out, c.connective);
        EXPECT_EQ(out, c.expected);
        // The record was never appended to the account's list, so FilterListFree in TearDown would
        // not release it.
        filter_free_record(f);
    }
    // A complex filter's expression is passed through unchanged, line feed included.
    FilterRecord* f = filter_alloc_record();
    f->type = FILTER_TYPE_COMPLEX;
    UtilsStrReplace(&f->expression, "(h.s=\"x\")\n& (b=\"y\")");
    std::string out;
    filter_build_expression(f, &out, 0);
    EXPECT_EQ(out, "(h.s=\"x\")\n& (b=\"y\")");
    filter_free_record(f);
}

// The program action gets the message path as one argument (no shell), serialised by
// "rexxfiltin"; it rewrites the message, and a later filter reads the rewritten file.
TEST_F(FilterApplyTest, FilterApplyProgramHookGetsOneArgumentAndLaterTermsSeeItsRewrite)
{
    ASSERT_EQ(message_ipc_termq_create(), NO_ERROR);
    FilterInit();
    // This switch is global to the process, so it is set back to 0 at the end for the tests that
    // follow.
    g_global.rexxserializeincoming = 1;
    std::filesystem::create_directories(store / "hook dir");
    std::string script = (store / "hook dir" / "classify.sh").string();
    // The script writes its argument count and then its arguments to args.txt beside itself. It
    // then puts an X-Verdict header above the message's first line by way of a temporary file,
    // which replaces the message only if writing it succeeded.
    spill(script, "#!/bin/sh\n"
                  "printf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                  "{ printf 'X-Verdict: spam\\n'; cat \"$1\"; } > \"$1.new\" && mv \"$1.new\" \"$1\"\n");
    chmod(script.c_str(), 0700);
    // Read by a shell, this name would split at the space and the semicolon and run the touch
    // command. As one plain argument it reaches the script unchanged.
    std::string odd = "a b;$(touch pwned).msg";
    MessageRecord* m = add_text(acct->inbox, odd, message_text("Offer"));
    filter("classify", FILTER_MASK_IN_PRE, {{FILTER_ACT_HOOK_FORE, 0, script.c_str()}});
    filter("verdict", FILTER_MASK_IN_PRE, {{FILTER_ACT_MOVE, FOLDER_ID_SPAM, nullptr}}, "X-Verdict:", "spam");

    // The message has no X-Verdict header until the script adds it. The 0x241 of a move to Is Spam
    // therefore shows that the script had finished before the second filter's term was tested, and
    // that the term read the new file.
    EXPECT_EQ(FilterMessage(m, FILTER_MASK_IN_PRE, nullptr), 0x241u);
    std::string args = read_all(store / "hook dir" / "args.txt");
    EXPECT_TRUE(in_folder(spam, m));
    // The first line of args.txt is the argument count.
    EXPECT_EQ(args.substr(0, 2), "1\n");
    EXPECT_NE(args.find(odd), std::string::npos) << args;
    EXPECT_FALSE(std::filesystem::exists(store / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(store / "hook dir" / "pwned"));
    g_global.rexxserializeincoming = 0;
    FilterClose();
    message_ipc_termq_close();
}

// Four threads walk the same two filter records at once, each over messages in its own folder.
// Even messages have a "Tag" subject and odd ones "Keep", so a thread that picked up another's
// message state would change the wrong records.
TEST_F(FilterApplyTest, FilterApplyThreadsEachHaveTheirOwnFrame)
{
    constexpr int kThreads = 4, kEach = 6;
    std::vector<FolderRecord*> own;
    std::vector<std::vector<MessageRecord*>> msgs(kThreads);
    for (int t = 0; t < kThreads; t++)
    {
        own.push_back(folder(acct, "t" + std::to_string(t) + ".fld", 200 + t));
        for (int i = 0; i < kEach; i++)
            msgs[t].push_back(add(own[t], "t" + std::to_string(t) + "_" + std::to_string(i) + ".msg",
                                  (i % 2 ? "Keep " : "Tag ") + std::to_string(i)));
    }
    filter("tag", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_SUBJECT, 0, "tagged"}}, "Subject", "Tag");
    filter("body", FILTER_MASK_IN_POST, {{FILTER_ACT_SET_PRIORITY, 2, nullptr}}, "<Body>", "Keep");
    // Shared by the threads, hence atomic. Neither action sets a result bit, so each call should
    // return 0 and the total be 4 * 6 = 24.
    std::atomic<int> hits{0};
    std::vector<std::thread> threads;
    // The loop changes t while earlier threads still run, so t is captured by value. The rest can
    // go by reference because the threads are joined before those variables leave scope.
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (MessageRecord* m : msgs[t])
                hits += FilterMessage(m, FILTER_MASK_IN_POST, nullptr) == 0 ? 1 : 0;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(hits.load(), kThreads * kEach);
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < kEach; i++)
        {
            MessageRecord* m = msgs[t][i];
            if (i % 2)
            {
                EXPECT_TRUE(m->flags & MSG_F_HIGH);
                EXPECT_STRNE(m->subject, "tagged");
            }
            else
            {
                EXPECT_STREQ(m->subject, "tagged");
                EXPECT_FALSE(m->flags & MSG_F_HIGH);
            }
        }
}

namespace {

// Global because the window procedure gets no pointer to the test.
std::vector<std::pair<int, void*>> g_commands;

// Notes the command id from the low word of mp1 and the record pointer from mp2, then leaves the
// message to the default handling.
MRESULT EXPENTRY recording_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_COMMAND)
        g_commands.emplace_back(SHORT1FROMMP(mp1), PVOIDFROMMP(mp2));
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

// "Open message" asks the main window to open the record; "Play sound" plays once per run.
TEST_F(FilterApplyTest, FilterApplyOpenAndOncePerRunActions)
{
    WinRegisterClass(hab, "FilterApplyRecorder", recording_client_proc, 0, 0);
    HWND rec = WinCreateWindow(HWND_DESKTOP, "FilterApplyRecorder", "", 0, 0, 0, 10, 10, 0, HWND_TOP, 2, nullptr,
                               nullptr);
    ASSERT_TRUE(rec);
    // From here on the recorder stands in for the main window and receives its commands.
    UtilsSetMainWindow(0, rec, nullptr);
    g_commands.clear();
    FilterRecord* f = filter("notify", FILTER_MASK_IN_POST,
                             {{FILTER_ACT_OPEN, 0, nullptr}, {FILTER_ACT_PLAY_SOUND, 0, ""}});
    std::vector<MessageRecord*> ms;
    for (int i = 0; i < 3; i++)
        ms.push_back(add(acct->inbox, "o" + std::to_string(i) + ".msg"));
    for (MessageRecord* m : ms)
        FilterMessage(m, FILTER_MASK_IN_POST, nullptr);
    // No message loop runs between the calls and this check, so the commands must have reached the
    // window procedure while FilterMessage ran.
    ASSERT_EQ(g_commands.size(), 3u);
    for (size_t i = 0; i < ms.size(); i++)
    {
        EXPECT_EQ(g_commands[i].first, 1278);
        EXPECT_EQ(g_commands[i].second, ms[i]);
    }
    // The mark stays at 1 after three messages; FilterResetCounts clears it so that the next run
    // can play the sound again.
    EXPECT_EQ(f->sound_played, 1);
    FilterResetCounts(acct);
    EXPECT_EQ(f->sound_played, 0);
    // The usual main window is put back before the recorder is destroyed, so that no command goes
    // to a window that is gone.
    UtilsSetMainWindow(0, client, nullptr);
    WinDestroyWindow(rec);
}
