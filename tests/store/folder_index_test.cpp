// Folder index files: folder.bag lines (fields, Q encoding, charsets, repairs, canonical
// round trip, a golden index read in pieces, failed writes, the Outbox merge), folder.ini,
// folder.uct and folder.exp.
#include <atomic>
#include <cstring>
#include <thread>

#include "core/rbt.h"
#include "store_fixture.h"
#include "tests/reader_pieces.h"

namespace {

const std::string kSep = "\xDE";

std::string bag_line(const std::vector<std::string>& fields)
{
    std::string s;
    for (const std::string& f : fields)
        s += f + kSep;
    return s + "\n";
}

class FolderIndexTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;
    std::vector<FolderRecord*> folders;

    void SetUp() override
    {
        StoreTest::SetUp();
        acct = make_account("a.act", "Acct");
    }
    void TearDown() override
    {
        for (FolderRecord* f : folders)
        {
            folder_delete_folder_data(f, 0);
            folder_free_record(f);
        }
        StoreTest::TearDown();
    }
    FolderRecord* folder(const std::string& path, int id = 100)
    {
        FolderRecord* f = make_folder(acct, path, id);
        folders.push_back(f);
        return f;
    }
    std::vector<MessageRecord*> records(FolderRecord* f)
    {
        std::vector<MessageRecord*> v;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            v.push_back(m);
        return v;
    }
    void write_file(const std::string& rel, const std::string& data) { spill(store / rel, data); }
};

TEST_F(FolderIndexTest, QEncodingOfTextFields)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"Re: a=b?", "Re:_a=3Db=3F"}, {"trailing ", "trailing=20"}, {"a_b", "a=5Fb"},
        {"caf\xe9", "caf=E9"},        {"\xe2\x82\xac 5", "=E2=82=AC_5"}, {"tab\there", "tab=09here"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        char* e = folder_q_encode(c.in, 0);
        EXPECT_STREQ(e, c.out) << c.in;
        std::free(e);
    }
    // At most 100 bytes of a subject, never cutting a UTF-8 character.
    std::string subject(99, 'x');
    subject += "\xc3\xa9";
    char* e = folder_q_encode(subject.c_str(), 100);
    EXPECT_EQ(std::string(e), std::string(99, 'x'));
    std::free(e);
}

// A canonical index: lines in file-name order, every field as the writer writes it.
std::string canonical_bag()
{
    std::string bag;
    bag += bag_line({"0", "1", "2024-03-01", "08:15:00", "Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln", "to@example.org", "To_Name",
                     "from@example.org", "=E5=B1=B1=E7=94=B0_=E5=A4=AA=E9=83=8E", "2.0K", "0AAAAA01.msg",
                     "text+plain*body=3D7bit,1:0:20:1:0:0:0;", "2048", "3", "0", "1"});
    bag += bag_line({"1", "0", "2024-03-02", "09:00:01", "caf=E9_latin-1_=E2=80=9Cquoted=E2=80=9D", "a@b.c", "A",
                     "b@c.d", "B", "1.0K", "0AAAAA02.msg", "\xE1", "0", "0", "0", "0"});
    bag += bag_line({"3", "0", "2024-03-03", "10:00:00", "(no_subject)", "x@y", "x@y", "me@here", "Me", "0.5K",
                     "0AAAAA03.msg", "\xE1", "0", "1024", "32768", "0"});
    return bag;
}

TEST_F(FolderIndexTest, LoadsFieldsAndSavesCanonicalIndexByteForByte)
{
    FolderRecord* f = folder("a.act\\sent.fld", FOLDER_ID_SENT);
    write_file("a.act/sent.fld/folder.bag", lines_crlf(canonical_bag()));
    write_file("a.act/sent.fld/0AAAAA02.msg", "From: b@c.d\n\nhi\n");
    FolderLoadFolderMessages(f);
    ASSERT_TRUE(f->loaded);
    auto v = records(f);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_STREQ(v[0]->subject, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
    EXPECT_STREQ(v[0]->from_name, "\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e");
    EXPECT_STREQ(v[0]->to_name, "To Name");
    EXPECT_STREQ(v[0]->date_text, "2024-03-01");
    EXPECT_EQ(v[0]->list_time.minutes, 15);
    EXPECT_EQ(v[0]->list_date.year, 2024);
    EXPECT_STREQ(v[0]->file_name, "0AAAAA01.msg");
    EXPECT_STREQ(v[0]->attach_index, "text+plain*body=7bit,1:0:20:1:0:0:0;");
    EXPECT_EQ(v[0]->file_size, 2048u);
    EXPECT_EQ(v[0]->flags & MSG_F_UNREAD, MSG_F_UNREAD);
    EXPECT_EQ(v[0]->state, 1);
    EXPECT_EQ(v[0]->state_icon_number, 34);
    EXPECT_EQ(v[0]->status_icon_number, 16);
    EXPECT_EQ(message_arrival_time(v[0]), FileDirNameBase36("0AAAAA01.msg"));
    EXPECT_STREQ(v[1]->subject, "caf\xe9 latin-1 \xe2\x80\x9cquoted\xe2\x80\x9d");
    EXPECT_STREQ(v[1]->attach_index, "");
    EXPECT_EQ(v[1]->flags & MSG_F_UNREAD, 0u);
    EXPECT_EQ(v[2]->flags & MSG_F_SENT, MSG_F_SENT);
    EXPECT_EQ(v[2]->pgp, 1);
    EXPECT_EQ(v[2]->status_icon_number, 23);
    EXPECT_EQ(f->total, 3u);
    EXPECT_EQ(f->unread, 1u);
    // 0AAAAA02 has size 0 in the index: measured from its file, and the index is dirty.
    EXPECT_EQ(f->dirty, 1);
    EXPECT_STREQ(v[1]->size_text, "0.0K");
    message_set_text(v[1], &v[1]->size_text, "1.0K");
    ASSERT_NE(folder_save_folder_messages(f), 0);
    EXPECT_EQ(f->dirty, 0);
    EXPECT_EQ(slurp(store / "a.act/sent.fld/folder.bag"), lines_crlf(canonical_bag()));
    EXPECT_EQ(slurp(store / "a.act/sent.fld/folder.uct"), "1\r\n3\r\n");
}

// A record's time is the local time of its date and time fields as mktime gives it, in zones
// with their changes at 02:00, at midnight and by half an hour, on the days of a change and
// around them, with the zone set anew between loads of the same days.
TEST_F(FolderIndexTest, IndexTimesAreLocalTimesAroundZoneChanges)
{
    const char* times[][2] = {
        {"2024-03-31", "01:59:59"}, {"2024-03-31", "03:00:00"}, {"2024-03-30", "23:00:00"}, {"2024-04-01", "00:00:00"},
        {"2024-10-27", "01:59:59"}, {"2024-10-27", "03:00:00"}, {"2024-09-07", "23:59:59"}, {"2024-09-08", "01:00:00"},
        {"2024-04-06", "22:30:00"}, {"2024-04-07", "01:15:00"}, {"2024-10-06", "01:59:00"}, {"2024-10-06", "02:30:00"},
        {"2024-04-07", "02:00:00"}, {"2011-06-15", "12:00:00"}, {"1999-12-31", "23:59:59"}, {"2024-03-31", "01:59:59"},
    };
    std::string bag;
    int i = 0;
    for (auto& t : times)
    {
        char file[32];
        std::snprintf(file, sizeof file, "0AAAA%03d.msg", i++);
        bag += bag_line({"1", "0", t[0], t[1], "s", "a@b", "A", "c@d", "C", "1.0K", file, "\xE1", "1024", "0", "0", "0"});
    }
    const char* old = getenv("TZ");
    std::string saved = old ? old : "";
    int n = 0;
    for (const char* zone : {"Europe/Berlin", "America/Santiago", "Australia/Lord_Howe", "UTC", "Europe/Berlin"})
    {
        setenv("TZ", zone, 1);
        tzset();
        std::string dir = "a.act/z" + std::to_string(n) + ".fld";
        FolderRecord* f = folder("a.act\\z" + std::to_string(n++) + ".fld");
        write_file(dir + "/folder.bag", lines_crlf(bag));
        FolderLoadFolderMessages(f);
        auto v = records(f);
        ASSERT_EQ(v.size(), std::size(times)) << zone;
        for (size_t k = 0; k < v.size(); k++)
        {
            struct tm tm{};
            std::sscanf(times[k][0], "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday);
            std::sscanf(times[k][1], "%d:%d:%d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
            tm.tm_year -= 1900;
            tm.tm_mon -= 1;
            tm.tm_isdst = -1;
            EXPECT_EQ(message_index_time(v[k]), mktime(&tm)) << zone << " " << times[k][0] << " " << times[k][1];
        }
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The texts a record was loaded with share one block: each can be replaced on its own (also by a
// piece of itself) and the record is freed whole; a display text is the field itself unless
// the display width cuts it.
TEST_F(FolderIndexTest, LoadedTextsAreReplacedOneByOneAndCutOnlyForDisplay)
{
    int old_width = g_global.fieldwsubj;
    g_global.fieldwsubj = 14;
    FolderRecord* f = folder("a.act\\sent.fld", FOLDER_ID_SENT);
    write_file("a.act/sent.fld/folder.bag", lines_crlf(canonical_bag()));
    FolderLoadFolderMessages(f);
    auto v = records(f);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(message_text_in_block(v[2], v[2]->subject));
    EXPECT_EQ(v[2]->subject_disp, v[2]->subject); // "(no_subject)" fits
    EXPECT_STREQ(v[1]->subject_disp, "caf\xe9 latin-...");
    EXPECT_FALSE(message_text_in_block(v[1], v[1]->subject_disp));
    for (MessageRecord* m : v)
    {
        message_release_display(m);
        message_set_text(m, &m->subject, m->subject + 1);
        message_set_text(m, &m->from_name, "Someone Else");
        message_take_text(m, &m->msg_key, UtilsStrdup("<id@x>"));
        message_set_text(m, &m->uidl, nullptr);
        message_set_display(m);
        EXPECT_FALSE(message_text_in_block(m, m->subject));
    }
    EXPECT_STREQ(v[0]->subject, "r\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
    EXPECT_STREQ(v[0]->to_name, "To Name"); // still in the block
    EXPECT_TRUE(message_text_in_block(v[0], v[0]->to_name));
    ASSERT_NE(folder_save_folder_messages(f), 0);
    std::string bag = slurp(store / "a.act/sent.fld/folder.bag");
    EXPECT_NE(bag.find(kSep + "r=C3=BC=C3=9Fe_aus_K=C3=B6ln" + kSep + "to@example.org" + kSep + "To_Name" + kSep +
                       "from@example.org" + kSep + "Someone_Else" + kSep),
              std::string::npos)
        << bag;
    g_global.fieldwsubj = old_width;
}

namespace {

std::string text(const char* s)
{
    return "[" + pieces::shown(s ? s : "(null)") + "]";
}

// A loaded folder as records: its counts, then each message as the index gave it.
pieces::Records folder_records(FolderRecord* f)
{
    pieces::Records out{"total " + std::to_string(f->total) + " unread " + std::to_string(f->unread) + " dirty " +
                        std::to_string(f->dirty)};
    for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
    {
        char flags[64];
        std::snprintf(flags, sizeof flags, " flags %#x security %#x pgp %d", (unsigned)m->flags,
                      (unsigned)message_security(m), (int)m->pgp);
        out.push_back("status " + std::to_string(m->status) + " state " + std::to_string(m->state) + flags +
                      " date " + text(m->date_text) + " time " + text(m->time_text) + " subject " + text(m->subject) +
                      " to " + text(m->to_address) + text(m->to_name) + " from " + text(m->from_address) +
                      text(m->from_name) + " size " + text(m->size_text) + " file " + text(m->file_name) +
                      " index " + text(m->attach_index) + " bytes " + std::to_string(m->file_size) + " valid " +
                      std::to_string(m->index_valid));
    }
    return out;
}

} // namespace

// A golden folder.bag with every kind of line (canonical, CR LF, old and short forms, extra
// fields, a bad index, 8-bit bytes, no final line end) read whole, cut at every byte and one
// byte at a time gives golden records; written back it gives the golden index.
TEST_F(FolderIndexTest, GoldenIndexReadInPiecesAndWrittenBack)
{
    const std::filesystem::path golden = std::filesystem::path(CORVEL_SOURCE_DIR) / "tests" / "store" / "golden";
    pieces::expect_golden(golden, "folder_bag", [&](const pieces::Pieces& p) {
        FolderRecord* f = make_folder(acct, "a.act\\g.fld");
        pieces::Records out;
        {
            pieces::FifoFeed feed((store / "a.act/g.fld/folder.bag").string(), p);
            FolderLoadFolderMessages(f);
            out = folder_records(f);
        }
        folder_delete_folder_data(f, 0);
        folder_free_record(f);
        return out;
    });
    FolderRecord* f = folder("a.act\\w.fld");
    write_file("a.act/w.fld/folder.bag", pieces::slurp(golden / "folder_bag.in"));
    FolderLoadFolderMessages(f);
    f->dirty = 1;
    ASSERT_NE(folder_save_folder_messages(f), 0);
    pieces::expect_golden_bytes(golden / "folder_bag.written", slurp(store / "a.act/w.fld/folder.bag"));
}

// The texts of a load are carved from shared chunks: a line whose texts are more than a chunk
// holds, times whose numbers do not fit the list fields and records freed in any order all
// read back as they were, and the index written from them reads back the same.
TEST_F(FolderIndexTest, LongTextsOddTimesAndRecordsFreedOneByOne)
{
    std::string long_name(70000, 'x');
    std::string bag;
    for (int i = 0; i < 1500; i++)
    {
        char file[32];
        std::snprintf(file, sizeof file, "0C%06d.msg", i);
        const char* time = i == 7 ? "300:00:00" : i == 8 ? "-1:30:00" : "08:15:00";
        const char* date = i == 9 ? "70000-01-01" : "2024-03-01";
        std::string from = i == 5 ? long_name : "From_" + std::to_string(i);
        bag += bag_line({"1", "0", date, time, "subject_" + std::to_string(i), "to@x", "To_" + std::to_string(i),
                         "from@y", from, "1.0K", file, "\xE1", "1024", "0", "0", "0"});
    }
    FolderRecord* f = folder("a.act\\c.fld");
    write_file("a.act/c.fld/folder.bag", lines_crlf(bag));
    FolderLoadFolderMessages(f);
    auto v = records(f);
    ASSERT_EQ(v.size(), 1500u);
    EXPECT_EQ(std::string(v[5]->from_name), long_name);
    EXPECT_FALSE(message_text_in_block(v[5], v[5]->from_name));
    struct
    {
        int record, year, hour, minute;
    } odd[] = {{7, 2024, 300, 0}, {8, 2024, -1, 30}, {9, 70000, 8, 15}};
    for (auto& o : odd)
    {
        struct tm tm{};
        tm.tm_year = o.year - 1900;
        tm.tm_mon = o.record == 9 ? 0 : 2;
        tm.tm_mday = 1;
        tm.tm_hour = o.hour;
        tm.tm_min = o.minute;
        tm.tm_isdst = -1;
        EXPECT_EQ(message_index_time(v[o.record]), mktime(&tm)) << o.record;
    }
    f->dirty = 1;
    ASSERT_NE(folder_save_folder_messages(f), 0);
    pieces::Records before = folder_records(f);
    FolderRecord* again = folder("a.act\\c.fld");
    FolderLoadFolderMessages(again);
    EXPECT_EQ(folder_records(again), before);
    // Every third record goes; the others' texts stay where they were.
    for (size_t i = 0; i < v.size(); i += 3)
    {
        ASSERT_EQ(message_remove(f, v[i]), 1);
        message_free_record(v[i]);
    }
    for (size_t i = 1; i < v.size(); i += 3)
        EXPECT_EQ(std::string(v[i]->to_name), "To " + std::to_string(i));
}

TEST_F(FolderIndexTest, DamagedLinesAreSkippedOrRepaired)
{
    FolderRecord* f = folder("a.act\\inbox.fld", FOLDER_ID_INBOX);
    std::string bag;
    bag += bag_line({"0", "0", "2024-01-01", "00:00:00", "thirteen", "t", "t", "f", "f", "1.0K", "0B000001.msg",
                     "\xE1", "100"}); // 13 fields
    bag += bag_line({"0", "0", "2024-01-01", "00:00:00", "eleven", "t", "t", "f", "f", "1.0K", "0B000002.msg"});
    bag += "\n"; // empty line
    bag += bag_line({"1", "0", "2024-01-01", "00:00:00", "dup_1", "t", "t", "f", "f", "1.0K", "0B000003.msg",
                     "\xE1", "5", "0", "0", "0"});
    bag += bag_line({"1", "0", "2024-01-01", "00:00:00", "dup_2", "t", "t", "f", "f", "1.0K", "0b000003.MSG",
                     "\xE1", "5", "0", "0", "0"});
    write_file("a.act/inbox.fld/folder.bag", bag);
    FolderLoadFolderMessages(f);
    auto v = records(f);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_STREQ(v[0]->subject, "thirteen");
    EXPECT_EQ(v[0]->flags, MSG_F_UNREAD); // flag word missing: 0, then status 0 adds unread
    EXPECT_EQ(v[0]->index_valid, 0);
    EXPECT_EQ(f->dirty, 1);
    EXPECT_EQ(rbt_count(f->by_name), 2); // the duplicate name is listed but not in the tree
    std::string log = log_text();
    EXPECT_NE(log.find("Did not insert into pmsg_tree. file [0b000003.MSG]"), std::string::npos);
    EXPECT_NE(log.find("Missing field"), std::string::npos);
}

TEST_F(FolderIndexTest, EmptySubjectAndInvalidIndexAreWrittenAsTheReaderExpects)
{
    FolderRecord* f = folder("a.act\\x.fld");
    f->loaded = 1;
    HeaderInfo info{};
    info.date = (char*)"2024-05-05";
    info.time = (char*)"05:05:05";
    info.subject = (char*)"";
    info.priority = 2;
    MessageRecord* m = MessageCreateMessage(f, nullptr, &info);
    ASSERT_TRUE(m);
    message_set_text(m, &m->file_name, "0C000001.msg");
    message_set_text(m, &m->size_text, "1.0K");
    message_set_text(m, &m->attach_index, "text+plain*x=7bit,1:0:2:1:0:0:0;");
    m->file_size = 77;
    m->index_valid = 0;
    m->flags |= MSG_F_PENDING;
    MessageInsert(f, m);
    ASSERT_NE(folder_save_folder_messages(f), 0);
    std::string bag = slurp(store / "a.act/x.fld/folder.bag");
    EXPECT_NE(bag.find(kSep + "(no_subject)" + kSep), std::string::npos) << bag;
    EXPECT_NE(bag.find(kSep + "\xE1" + kSep + "0" + kSep + "1" + kSep + "0" + kSep + "0" + kSep), std::string::npos)
        << bag;
    EXPECT_STREQ(m->subject, "(no subject)");
    EXPECT_EQ(m->file_size, 0u);
}

TEST_F(FolderIndexTest, FailedWriteKeepsOldIndexAndDirtyFlag)
{
    FolderRecord* f = folder("a.act\\d.fld");
    write_file("a.act/d.fld/folder.bag", canonical_bag());
    FolderLoadFolderMessages(f);
    std::string old = slurp(store / "a.act/d.fld/folder.bag");
    message_set_status(f->first_msg, 1, 0);
    ASSERT_EQ(f->dirty, 1);
    PlatTestSetDiskFull(true, 0);
    EXPECT_EQ(folder_save_folder_messages(f), 0);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(f->dirty, 1);
    EXPECT_EQ(slurp(store / "a.act/d.fld/folder.bag"), old);
    EXPECT_NE(folder_save_folder_messages(f), 0);
    EXPECT_EQ(f->dirty, 0);
}

// A folder is freed only after the index writer thread it started has ended.
TEST_F(FolderIndexTest, FreeingAFolderWaitsForItsIndexWriter)
{
    FolderRecord* f = make_folder(acct, "a.act\\w.fld", 100);
    write_file("a.act/w.fld/folder.bag", canonical_bag());
    FolderLoadFolderMessages(f);
    std::string old = slurp(store / "a.act/w.fld/folder.bag");
    f->first_msg->status = 1;
    f->dirty = 1;
    // Another thread holds the folder mutex for a while, so the writer has to wait for it.
    std::atomic<bool> held{false};
    std::thread holder([&] {
        FolderMtxAcquire(f, -1);
        held = true;
        DosSleep(300);
        FolderMtxRelease(f);
    });
    while (!held)
        DosSleep(1);
    FolderSaveFolderMessages(f);
    EXPECT_EQ(__atomic_load_n(&f->writers, __ATOMIC_ACQUIRE), 1);
    folder_delete_folder_data(f, 0); // waits for the writer
    EXPECT_EQ(__atomic_load_n(&f->writers, __ATOMIC_ACQUIRE), 0);
    EXPECT_NE(slurp(store / "a.act/w.fld/folder.bag"), old);
    folder_free_record(f);
    holder.join();
}

TEST_F(FolderIndexTest, OutboxKeepsLinesTheSenderAppended)
{
    FolderRecord* f = folder("a.act\\outbox.fld", FOLDER_ID_OUTBOX);
    write_file("a.act/outbox.fld/folder.bag", bag_line({"108", "0", "2024-01-01", "00:00:00", "first", "t", "t", "f",
                                                        "f", "1.0K", "0D000001.msg", "\xE1", "0", "4096", "0", "0"}));
    FolderLoadFolderMessages(f);
    ASSERT_EQ(f->total, 1u);
    // The sender appends a line while the client holds the folder.
    {
        FILE* fp = PlatFopen((store / "a.act/outbox.fld/folder.bag").c_str(), "a");
        std::string line = bag_line({"108", "0", "2024-01-02", "00:00:00", "from_corvsend", "t", "t", "f", "f",
                                     "1.0K", "0D000002.msg", "", "0", "4096", "0", "0"});
        std::fwrite(line.data(), 1, line.size(), fp);
        std::fclose(fp);
    }
    // A record the client removed is not brought back.
    MessageRecord* first = f->first_msg;
    message_remove(f, first);
    message_free_record(first);
    f->dirty = 1;
    ASSERT_NE(folder_save_folder_messages(f), 0);
    std::string bag = slurp(store / "a.act/outbox.fld/folder.bag");
    EXPECT_NE(bag.find(kSep + "from_corvsend" + kSep), std::string::npos);
    EXPECT_EQ(bag.find("first"), std::string::npos);
    EXPECT_EQ(f->total, 1u);
    // The lock name is the one the sender program builds from the outbox's full path.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    std::string expected = std::string("\\SEM32\\3\\") + (cwd + 1) + "/a.act/outbox.fld";
    for (char& c : expected)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(folder_outbox_mutex_name(f), expected);
}

TEST_F(FolderIndexTest, FolderIniFieldsAndRepairs)
{
    struct Case
    {
        const char* order;
        std::vector<int> want;
    } cases[] = {
        {"3;1", {3, 1, 0, 2, 4, 5, 6, 7, 8, 9, 10}},
        {"12;3", {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10}},
        {"2", {2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 10}}, // no ";": the default order
    };
    for (const Case& c : cases)
    {
        FolderRecord* f = folder("a.act\\o.fld");
        write_file("a.act/o.fld/folder.ini", "Name" + kSep + "120" + kSep + "1" + kSep + c.order + kSep + "0" + kSep +
                                                 "1" + kSep + "0" + kSep + "0" + kSep + "0" + kSep + "0" + kSep + "0" +
                                                 kSep + "\r\n");
        ASSERT_EQ(FolderLoadFolderData(f), 1);
        EXPECT_EQ(std::vector<int>(f->order, f->order + 11), c.want) << c.order;
        EXPECT_EQ(f->id, 120);
        EXPECT_GE(g_folder_next_id, 121);
    }
    // The older 8-field form with state 5: descendant-unread 1, state 2; the Trash gets the
    // empty item.
    FolderRecord* t = folder("a.act\\trash.fld");
    write_file("a.act/trash.fld/folder.ini",
               "Trash" + kSep + "4" + kSep + "0" + kSep + "0;1;2;3;4;5;6;7;8;9;10" + kSep + "1" + kSep + "0" + kSep +
                   "1" + kSep + "5" + kSep + "\n");
    write_file("a.act/trash.fld/folder.uct", "0\n7\n");
    ASSERT_EQ(FolderLoadFolderData(t), 1);
    EXPECT_EQ(t->desc_unread, 1);
    EXPECT_EQ(t->empty_item, 1);
    EXPECT_EQ(t->total, 7u);
    EXPECT_STREQ(t->name, "Trash");
    // Written back in the 11-field form, read the same.
    ASSERT_EQ(folder_write_folder_data(t), 1);
    std::string ini = slurp(store / "a.act/trash.fld/folder.ini");
    EXPECT_EQ(ini, "Trash" + kSep + "4" + kSep + "0" + kSep + "0;1;2;3;4;5;6;7;8;9;10" + kSep + "1" + kSep + "0" +
                       kSep + "1" + kSep + std::to_string(t->state) + kSep + "1" + kSep + "1" + kSep + "0" + kSep +
                       "\r\n");
    EXPECT_EQ(slurp(store / "a.act/trash.fld/folder.uct"), "0\r\n7\r\n");
    // Missing and empty files.
    FolderRecord* m = folder("a.act\\none.fld");
    EXPECT_EQ(FolderLoadFolderData(m), 0);
    write_file("a.act/none.fld/folder.ini", "");
    EXPECT_EQ(FolderLoadFolderData(m), 0);
    EXPECT_NE(log_text().find("FolderLoadFolderData: INI file is empty"), std::string::npos);
}

TEST_F(FolderIndexTest, NameWithLineBreakOrSeparatorCannotBreakTheLine)
{
    FolderRecord* f = folder("a.act\\n.fld");
    UtilsStrReplace(&f->name, "bad\nname\xDEx");
    ASSERT_EQ(folder_write_folder_data(f), 1);
    FolderRecord* g = folder("a.act\\n.fld");
    ASSERT_EQ(FolderLoadFolderData(g), 1);
    EXPECT_STREQ(g->name, "bad_name_x");
    EXPECT_EQ(g->id, f->id);
}

} // namespace

namespace {

TEST_F(FolderIndexTest, WritingAFolderNotYetReadKeepsItsLines)
{
    FolderRecord* f = folder("a.act\\u.fld");
    write_file("a.act/u.fld/folder.bag", canonical_bag());
    FolderUpdateIndex(f, -1); // before anything read the index
    EXPECT_EQ(f->total, 3u);
    std::string bag = slurp(store / "a.act/u.fld/folder.bag");
    EXPECT_NE(bag.find("0AAAAA03.msg"), std::string::npos);
}

} // namespace
