// Re-indexing folders from their message files, re-indexing all folders of an account, sorting
// and emptying.
#include <thread>

#include "move_fixture.h"
#include "store/acct_load.h"
#include "store/folder_reindex.h"

namespace {

// Builds folders out of message files, runs re-indexing, sorting and emptying on them and compares
// the files, the saved index and the records in memory. varied and name_of derive content and file
// name from a number alone, so two folders can be filled alike and their indexes compared byte for
// byte. The account made in SetUp is shared by the helpers and the tests. Re-indexing all folders
// works on threads, and the test must keep dispatching window messages until they are done.
class ReindexTest : public MoveTest
{
protected:
    AcctRecord* acct = nullptr;

    void SetUp() override
    {
        // The base fixture has to be ready before an account can be made in it. The fixed answer
        // stands in for a user's reply to message boxes.
        MoveTest::SetUp();
        acct = make_account("r.act", "R");
        UtilsBoxSetTestAnswer(1);
    }

    // A message with varied headers; every third one has an attachment.
    static std::string varied(int i)
    {
        // The remainders repeat at different rates, so the fields combine in many ways. For i =
        // 21: sender 4, recipient r1, "Topic 21" without "Re: ", 22 Dec at 19:01, urgent, and with
        // an attachment.
        std::string s = "From: Sender " + std::to_string(i % 17) + " <s" + std::to_string(i % 17) +
                        "@example.org>\nTo: r" + std::to_string(i % 5) + "@example.org\nSubject: " +
                        (i % 4 == 0 ? "Re: " : "") + "Topic " + std::to_string(i % 23) +
                        "\nDate: Tue, " + std::to_string(1 + i % 28) + " Dec 2026 " + std::to_string(10 + i % 12) +
                        ":0" + std::to_string(i % 10) + ":00 +0100\nMessage-ID: <m" + std::to_string(i) + "@x>\n";
        // The headers are still open here. The blank line that ends them comes with either return
        // below, so a further header has to be added before that.
        if (i % 7 == 0)
            s += "Priority: urgent\n";
        if (i % 3 == 0)
            return s + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: "
                       "text/plain\n\nText " + std::to_string(i) +
                   "\n--b\nContent-Type: application/octet-stream; name=\"a.bin\"\nContent-Transfer-Encoding: "
                   "base64\nContent-Disposition: attachment; filename=\"a.bin\"\n\nAAECAwQF\n--b--\n";
        return s + "\nPlain body " + std::to_string(i) + "\n";
    }

    static std::string name_of(int i)
    {
        // Eight hex digits, ".msg" and the final zero take 13 of the 16 bytes. For i = 10 the name
        // is 1000000A.msg; names sort in the order of i.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X.msg", 0x10000000 + i);
        return buf;
    }
};

TEST_F(ReindexTest, PrunesMissingAndDuplicateRecordsButNeverTheirFiles)
{
    // The same steps run for a user folder and for the Outbox, which differ only in the status
    // given to a newly found message.
    for (int outbox = 0; outbox < 2; outbox++)
    {
        FolderRecord* f = folder(acct, outbox ? "outbox.fld" : "user.fld", outbox ? FOLDER_ID_OUTBOX : 100);
        add(f, "aaaaaaaa.msg", "a");
        MessageRecord* b = add(f, "bbbbbbbb.msg", "b");
        save(f);
        // Removed after the index was saved, so the index now has an entry without a file.
        std::filesystem::remove(dir_of(f) / std::string(b->file_name));
        // The index lists a.msg a second time.
        std::string bag = slurp(dir_of(f) / "folder.bag");
        std::string a_line = bag.substr(0, bag.find('\n') + 1);
        write_file(dir_of(f) / "folder.bag", bag + a_line);
        write_file(dir_of(f) / "cccccccc.msg", message_text("c"));
        // With validate_rfc822 on, this file gets no index entry, but it must stay on disk even
        // though true_del is set.
        write_file(dir_of(f) / "junkjunk.msg", "not a message at all\n");
        acct->validate_rfc822 = 1;
        acct->true_del = 1;

        // A second folder record on the same directory, marked as not loaded, so that the result
        // comes from the disk and not from the records still held by f.
        FolderRecord* fresh = folder(acct, outbox ? "outbox.fld" : "user.fld", f->id);
        fresh->loaded = 0;
        folder_reindex(fresh);

        EXPECT_EQ(files(fresh), (std::set<std::string>{"aaaaaaaa.msg", "cccccccc.msg", "junkjunk.msg"}));
        // A multiset, because a set would hide a second entry for aaaaaaaa.msg.
        EXPECT_EQ(index_names(fresh), (std::multiset<std::string>{"aaaaaaaa.msg", "cccccccc.msg"}));
        ASSERT_EQ(records(fresh).size(), 2u);
        EXPECT_EQ(fresh->total, 2u);
        for (MessageRecord* m : records(fresh))
        {
            if (std::string(m->file_name) == "cccccccc.msg")
            {
                // A message found without an index entry gets status 108 in the Outbox and 0
                // elsewhere.
                EXPECT_EQ(m->status, outbox ? 108 : 0);
            }
        }
    }
}

TEST_F(ReindexTest, RebuildEqualsAddingOneByOne)
{
    const int n = 2000;
    FolderRecord* added = folder(acct, "added.fld", 100);
    FolderRecord* rebuilt = folder(acct, "rebuilt.fld", 101);
    for (int i = 0; i < n; i++)
    {
        std::string text = varied(i);
        write_file(dir_of(added) / name_of(i), text);
        write_file(dir_of(rebuilt) / name_of(i), text);
        // One folder takes its messages one at a time, while the other only has the files and
        // learns of them from the re-index.
        ASSERT_TRUE(FolderAddMessage(added, added->path, name_of(i).c_str(), 0, 0));
    }
    save(added);
    folder_reindex(rebuilt);
    EXPECT_EQ(rebuilt->total, (uint32_t)n);
    // The whole index must match, so the rebuild has to produce the same fields and also the same
    // order as adding by ascending name.
    EXPECT_EQ(slurp(dir_of(rebuilt) / "folder.bag"), slurp(dir_of(added) / "folder.bag"));
    // A second re-index finds nothing to change.
    std::string once = slurp(dir_of(rebuilt) / "folder.bag");
    folder_reindex(rebuilt);
    EXPECT_EQ(slurp(dir_of(rebuilt) / "folder.bag"), once);
}

TEST_F(ReindexTest, SortKeysAndDirections)
{
    FolderRecord* f = folder(acct, "sort.fld", 100);
    // Status, state, index time, arrival, subject, from address, size, spam flags.
    struct Row
    {
        int status, state;
        time_t when, arrived;
        const char* subject;
        const char* from;
        uint64_t size;
        uint32_t flags;
    } rows[] = {
        {0, 1, 300, 20, "Re: beta", "c@x", 30, 0},        {3, 0, 100, 20, "alpha", "B@x", 10, MSG_F_SPAM},
        {10, 0, 200, 10, "gamma", "a@x", 20, MSG_F_GOOD}, {2, 1, 100, 30, "Fwd: Alpha", "b@x", 10, 0},
        {1, 0, 400, 10, "delta", "a@x", 40, MSG_F_SPAM},  {102, 0, 500, 40, "epsilon", "d@x", 50, 0},
    };
    std::vector<MessageRecord*> recs;
    for (const Row& r : rows)
    {
        MessageRecord* m = message_alloc_record();
        m->folder = f;
        // The sequence is the row number, so the lists expected below can be read as rows of the
        // table.
        m->seq = (int)recs.size();
        m->status = r.status;
        m->state = r.state;
        message_set_index_time(m, r.when);
        message_set_arrival_time(m, r.arrived);
        message_set_text(m, &m->subject, r.subject);
        message_set_text(m, &m->from_address, r.from);
        message_set_text(m, &m->file_name, "x.msg");
        m->file_size = r.size;
        m->flags = r.flags;
        recs.push_back(m);
    }
    auto order = [&](std::initializer_list<int> keys, int descending) {
        int k = 0;
        for (int key : keys)
            f->order[k++] = key;
        // Fills every slot left over with 99, so that no key from an earlier call can still
        // decide.
        for (int key = 0; key < FOLDER_SORT_KEYS; key++)
            if (std::find(keys.begin(), keys.end(), key) == keys.end() && k < FOLDER_SORT_KEYS)
                f->order[k++] = 99; // skipped
        f->descending = descending;
        std::vector<MessageRecord*> v = recs;
        // qsort need not keep equal elements in order, so the comparison itself must settle every
        // tie. Only then can its result be compared with that of folder_sort_records.
        std::qsort(v.data(), v.size(), sizeof v[0], folder_sort_qsort);
        std::vector<MessageRecord*> sorted = recs;
        folder_sort_records(sorted);
        EXPECT_EQ(sorted, v) << "first key " << f->order[0] << (descending ? " descending" : "");
        std::vector<int> seqs;
        for (MessageRecord* m : v)
            seqs.push_back(m->seq);
        return seqs;
    };
    // Read status 3, 2, 4, 101, 1, 11, 100, 0, 10; an unknown code ranks like 3; ties by sequence.
    EXPECT_EQ(order({0}, 0), (std::vector<int>{1, 5, 3, 4, 0, 2}));
    // Rows 0 and 1 both arrived at 20. Index time, the second key, would put row 1 (100) before
    // row 0 (300), but the sequence has already decided.
    EXPECT_EQ(order({3, 2}, 0), (std::vector<int>{2, 4, 0, 1, 3, 5})); // arrival, then sequence
    EXPECT_EQ(order({2}, 1), (std::vector<int>{5, 4, 0, 2, 1, 3}));    // descending, ties ascending
    EXPECT_EQ(order({4}, 0), (std::vector<int>{1, 3, 0, 4, 5, 2}));    // normalised subject, any case
    EXPECT_EQ(order({5}, 0), (std::vector<int>{2, 4, 1, 3, 0, 5}));    // address without case
    // Key 9 is the size: rows 1 and 3 tie at 10 and keep their sequence, then come 20, 30, 40 and
    // 50.
    EXPECT_EQ(order({9}, 0), (std::vector<int>{1, 3, 2, 0, 4, 5}));
    EXPECT_EQ(order({9, 3}, 1), (std::vector<int>{5, 4, 0, 2, 3, 1})); // equal sizes: later arrival first
    EXPECT_EQ(order({3, 9}, 0), (std::vector<int>{2, 4, 0, 1, 3, 5})); // arrival decides with the sequence
    // Key 10 puts spam first, then good, then unmarked. The size orders each group: rows 1 and 4
    // (10, 40), row 2, then rows 3, 0 and 5 (10, 30, 50).
    EXPECT_EQ(order({10, 9, 2}, 0), (std::vector<int>{1, 4, 2, 3, 0, 5}));
    EXPECT_EQ(order({10}, 0), (std::vector<int>{1, 4, 2, 0, 3, 5}));
    EXPECT_EQ(order({1}, 0), (std::vector<int>{1, 2, 4, 5, 0, 3}));
    EXPECT_EQ(order({}, 0), (std::vector<int>{0, 1, 2, 3, 4, 5})); // all equal: the sequence
    // NULL sorts before any record, whichever side it is on.
    EXPECT_LT(folder_sort(nullptr, recs[0]), 0);
    EXPECT_GT(folder_sort(recs[0], nullptr), 0);
    EXPECT_EQ(folder_sort(recs[0], recs[0]), 0);
    // These records were never inserted in the folder, only pointed at it, so the test frees them
    // itself.
    for (MessageRecord* m : recs)
        message_free_record(m);
}

TEST_F(ReindexTest, ReindexAllRunsAtMost29AtOnceAndStopsFetching)
{
    std::vector<FolderRecord*> all;
    for (int i = 0; i < 40; i++)
    {
        FolderRecord* f = folder(acct, "f" + std::to_string(i) + ".fld", 100 + i);
        for (int j = 0; j < 15; j++)
            write_file(dir_of(f) / name_of(j), varied(i * 100 + j));
        // The folders are chained by hand, since the re-index follows the next links. Forty
        // folders are more than may run at once, so some have to wait.
        if (!all.empty())
            all.back()->next = f;
        all.push_back(f);
    }
    acct->first_folder = all.front();
    acct->poll = 1;
    acct->interval = 600;
    // The call only starts the work and returns; the in-progress mark is checked while the threads
    // may still be running.
    ASSERT_EQ(FolderReindexAllFolders(all.front()), 1);
    EXPECT_TRUE(acct->reindex[REINDEX_W_IN_PROGRESS]);
    // The threads allocate their records from the message container of this (the main)
    // thread: its messages are processed while waiting.
    int peak = 0;
    QMSG qmsg;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Ends when no folder is left to do. The deadline turns a hang into a failed check below.
    while (acct->reindex[REINDEX_W_ALL] && std::chrono::steady_clock::now() < until)
    {
        // A sampled value: it may miss the true peak but cannot exceed it.
        peak = std::max(peak, (int)acct->reindex[REINDEX_W_RUNNING]);
        while (WinPeekMsg(hab, &qmsg, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &qmsg);
        DosSleep(1);
    }
    EXPECT_EQ(acct->reindex[REINDEX_W_ALL], 0);
    EXPECT_EQ(acct->reindex[REINDEX_W_IN_PROGRESS], 0);
    EXPECT_GT(peak, 0);
    EXPECT_LE(peak, FOLDER_REINDEX_MAX_THREADS);
    for (FolderRecord* f : all)
        EXPECT_EQ(index_names(f).size(), 15u) << f->path;
    // Undoes the chain made by hand above, so that neither the account nor a folder still points
    // along it.
    acct->first_folder = nullptr;
    for (FolderRecord* f : all)
        f->next = nullptr;
    AcctStopTimer(acct);
}

TEST_F(ReindexTest, EmptyingDeletesForGoodOrMovesToTheTrash)
{
    acct->trash = folder(acct, "trash.fld", FOLDER_ID_TRASH);
    FolderRecord* user = folder(acct, "user.fld", 100);
    FolderRecord* transient = folder(acct, "trnsient.fld", FOLDER_ID_TRANSIENT);
    add(user, "00000001.msg");
    add(user, "00000002.msg");
    add(transient, "00000003.msg");
    // Not a message file, yet emptying the transient folder has to remove it as well.
    write_file(dir_of(transient) / "x.hdr", "h");
    FolderEmptyFolder(user, 0);
    EXPECT_TRUE(files(user).empty());
    EXPECT_EQ(files(acct->trash).size(), 2u);
    // Emptying the Trash itself has nowhere to move to and deletes for good, from the disk and
    // from the index.
    FolderEmptyFolder(acct->trash, 0);
    EXPECT_TRUE(files(acct->trash).empty());
    EXPECT_TRUE(index_names(acct->trash).empty());
    FolderEmptyFolder(transient, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_of(transient) / "x.hdr"));
    EXPECT_TRUE(files(transient).empty());
    // Still empty: the transient folder's message was deleted directly and did not pass through
    // the Trash, as those of the user folder did.
    EXPECT_TRUE(files(acct->trash).empty());
}

} // namespace
