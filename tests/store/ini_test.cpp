/*
 * The tests here build acct.ini images byte by byte, run them through the store calls and compare
 * the values read, the log and the bytes left on disk. A store goes from IniOpen through an
 * optional IniLoad and some sets to IniClose, and it is the close that writes, provided something
 * was set. A loaded store merges its own changes into what the file holds by then, while one that
 * was not loaded replaces the file with just its keys. Expected contents are put together from
 * logical 384-byte records, and on_disk turns them into stored bytes where a value holds line
 * feeds.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "acct_ini_fixture.h"
#include "store/ini.h"

namespace {

// One record as a reader sees it (384 bytes).
std::string record(int type, const std::string& key, const std::string& value)
{
    // Byte 0 is the type, bytes 1 to 127 the key and bytes 128 to 383 the value. The zero fill
    // matters because whole files are compared, so the unused rest of each field has to match as
    // well.
    std::string r(384, '\0');
    r[0] = (char)type;
    // Each replace takes out as many bytes as it puts in, which keeps the record at 384 bytes. A
    // 300-byte value, for example, is cut to 256 and ends exactly at the end of the record.
    r.replace(1, std::min<size_t>(key.size(), 127), key.substr(0, 127));
    r.replace(128, std::min<size_t>(value.size(), 256), value.substr(0, 256));
    return r;
}

std::string int32(int32_t v)
{
    // Low byte first: 7 becomes 07 00 00 00. The shift works on the unsigned value, so a negative
    // number has no sign bits shifted in. The tests compare these bytes with an int32_t passed by
    // address, which holds on a little-endian machine.
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = (char)((uint32_t)v >> (8 * i));
    return s;
}

// What text mode puts on disk: every line feed as CR LF.
std::string on_disk(const std::string& logical)
{
    std::string out;
    for (char c : logical)
    {
        // The CR is added even when one already stands before the line feed, so a real CR LF
        // becomes CR CR LF and survives the reading, which takes one CR away. The five bytes of
        // "a\r\nb\n" thus take seven on disk.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

class IniTest : public AcctIniTest
{
protected:
    std::string path() const { return (store / "acct.ini").string(); }

    // Expects IniGetString to return 1, which it does for a missing key too, since the default or
    // an empty string then counts as the answer. Filling the buffer with Z first means that no
    // leftover zero byte can stand in for the terminator the call has to write.
    std::string get(IniFile* ini, const char* key, int len = 256, const char* def = nullptr)
    {
        char buf[257];
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(IniGetString(ini, key, len, buf, def), 1);
        return buf;
    }

    // Finds names with ".tmp" anywhere in them, directly in the store directory, so a test can
    // tell that a failed write left nothing behind.
    std::vector<std::string> temp_files() const
    {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(store))
            if (e.path().filename().string().find(".tmp") != std::string::npos)
                out.push_back(e.path().filename().string());
        return out;
    }
};

// A hand-built file as made on OS/2: a binary value holding 0x0A (CR LF on disk), a value with a
// real CR LF pair, a foreign type, records out of order and a short tail.
TEST_F(IniTest, FixtureReadAndWrittenByteForByte)
{
    std::string lf_value = int32(0x0A0D0A01);         // bytes 01 0A 0D 0A
    std::string crlf_text = std::string("a\r\nb\n", 5); // a string holding CR LF and LF
    // The explicit length is needed: without it the string would end at the zero in the third
    // byte, and the 0xFF behind it would not be tested.
    std::string odd = record(7, "ODDTYPE", std::string("\x01\x02\x00\xff", 4));
    std::string logical = record(2, "FROMEMAIL", "me@example.org") + record(1, "POLL", lf_value) + odd +
                          record(2, "SIGTEXT", crlf_text) + record(1, "LEAVE", int32(1));
    // Five records make 1920 logical bytes, and the two line feeds in each of the two special
    // values add four CRs, so the whole records end at byte 1924 on disk. The three bytes after
    // them are too few for a sixth record.
    spill(path(), on_disk(logical) + "xyz");

    IniFile* ini = IniOpen(path().c_str());
    ASSERT_NE(ini, nullptr);
    ASSERT_EQ(IniLoad(ini), 1);
    EXPECT_EQ(rbt_count(ini->records), 5);
    int32_t poll = 0;
    ASSERT_EQ(IniGetBinary(ini, "poll", 4, &poll), 1);
    EXPECT_EQ(poll, 0x0A0D0A01);
    EXPECT_EQ(get(ini, "SigText"), crlf_text);
    EXPECT_EQ(get(ini, "fromemail"), "me@example.org");

    // One value has to change, because a close with nothing set would leave the file as it is,
    // unsorted and with its tail.
    int32_t leave = 0;
    ASSERT_EQ(IniSetBinary(ini, "LEAVE", 4, &leave), 1);
    ASSERT_EQ(IniClose(ini), 1);

    // Sorted without regard to case, the foreign record unchanged, the short tail dropped,
    // and every 0x0A again CR LF.
    std::string want = record(2, "FROMEMAIL", "me@example.org") + record(1, "LEAVE", int32(0)) + odd +
                       record(1, "POLL", lf_value) + record(2, "SIGTEXT", crlf_text);
    EXPECT_EQ(slurp(path()), on_disk(want));

    // And it reads back as written.
    ini = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(ini), 1);
    // Cleared so that the value from the first reading cannot satisfy the check after the second.
    poll = 0;
    ASSERT_EQ(IniGetBinary(ini, "POLL", 4, &poll), 1);
    EXPECT_EQ(poll, 0x0A0D0A01);
    EXPECT_EQ(get(ini, "SIGTEXT"), crlf_text);
    EXPECT_EQ(IniClose(ini), 1);
}

TEST_F(IniTest, ShortTailAndDuplicates)
{
    spill(path(), record(1, "POLL", int32(5)) + "x");
    IniFile* ini = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(ini), 1);
    EXPECT_EQ(rbt_count(ini->records), 1);
    EXPECT_EQ(IniClose(ini), 1);
    // 384 bytes of record and the one stray byte: the tail is still there, so the close did not
    // rewrite the file.
    EXPECT_EQ(slurp(path()).size(), 385u) << "nothing set: nothing written";

    // POLL and poll are one key to the store. The first record wins, so the value is 5 and not 9,
    // two of the three records remain, and the log names the refused key in its own spelling.
    spill(path(), record(1, "POLL", int32(5)) + record(1, "poll", int32(9)) + record(2, "X", "y"));
    ini = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(ini), 1);
    int32_t v = 0;
    ASSERT_EQ(IniGetBinary(ini, "POLL", 4, &v), 1);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(rbt_count(ini->records), 2);
    EXPECT_EQ(IniClose(ini), 1);
    EXPECT_NE(log_text().find("IniLoad: Failed to insert key [poll]"), std::string::npos);
}

// A foreign file whose key fills all 127 bytes and whose string value fills all 256.
TEST_F(IniTest, FieldsWithoutTerminator)
{
    std::string key(127, 'K');
    std::string value(256, 'v');
    // With 127 key bytes there is no zero between key and value, so code that took the key for a C
    // string would run on into the value. The log check further down needs the closing bracket
    // right after the 127th K, which proves that the key is read within its field.
    spill(path(), record(2, key, value) + record(2, key, "second"));
    IniFile* ini = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(ini), 1);
    // The length passed includes the terminator: 256 gives 255 characters and 10 gives 9.
    EXPECT_EQ(get(ini, key.c_str()), std::string(255, 'v'));
    EXPECT_EQ(get(ini, key.c_str(), 10), std::string(9, 'v'));
    EXPECT_EQ(IniClose(ini), 1);
    EXPECT_NE(log_text().find("Failed to insert key [" + key + "]"), std::string::npos);
}

TEST_F(IniTest, LookupsAndDefaults)
{
    spill(path(), record(2, "FROMEMAIL", "me@example.org") + record(1, "POLL", int32(7)));
    IniFile* ini = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(ini), 1);

    struct
    {
        const char* key;
        int len;
        const char* def;
        std::string want;
    } cases[] = {
        {"FROMEMAIL", 256, "x", "me@example.org"},
        {"fromemail", 256, nullptr, "me@example.org"},
        {"FromEmail", 3, nullptr, "me"},         // cut within len bytes
        {"FROMEMAIL", 1000, nullptr, "me@example.org"}, // len capped at 256
        {"MISSING", 256, "abc", "abc"},
        {"MISSING", 256, nullptr, ""},
        {"MISSING", 2, "abc", "a"},
        {"FROMEMAI", 256, "d", "d"},             // no prefix match
        {nullptr, 256, "d", "d"},
    };
    // The message puts a text in place of the null key because streaming a null char pointer is
    // undefined.
    for (const auto& c : cases)
        EXPECT_EQ(get(ini, c.key, c.len, c.def), c.want) << (c.key ? c.key : "(null)") << " " << c.len;
    EXPECT_EQ(get(nullptr, "FROMEMAIL", 256, "d"), "d");
    // With no buffer to fill, not even the default can be delivered, so this is a failure, unlike
    // a missing key.
    EXPECT_EQ(IniGetString(ini, "FROMEMAIL", 256, nullptr, "d"), 0);

    unsigned char out[8];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(IniGetBinary(ini, "MISSING", 4, out), 0);
    EXPECT_EQ(out[0], 0xAA) << "out unchanged";
    // A record stores no value length. Asking for 8 bytes of a 4-byte number succeeds and returns
    // the zero fill behind it.
    EXPECT_EQ(IniGetBinary(ini, "POLL", 8, out), 1);
    EXPECT_EQ(std::string((char*)out, 8), int32(7) + std::string(4, '\0'));
    EXPECT_EQ(IniGetBinary(ini, nullptr, 4, out), 0);
    EXPECT_EQ(IniGetBinary(nullptr, "POLL", 4, out), 0);
    EXPECT_EQ(IniClose(ini), 1);
}

// New records take the type of their set operation, old ones keep theirs; values are cleared
// and cut; a new key that the key field cannot hold is refused.
TEST_F(IniTest, SetsTypesAndLimits)
{
    spill(path(), record(2, "TYPED", "text") + record(7, "SEVEN", "keep"));
    IniFile* ini = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(ini), 1);
    int32_t one = 1;
    EXPECT_EQ(IniSetBinary(ini, "typed", 4, &one), 1); // stays type 2
    EXPECT_EQ(IniSetBinary(ini, "NEWBIN", 4, &one), 1);
    EXPECT_EQ(IniSetString(ini, "NEWSTR", std::string(300, 's').c_str()), 1);
    // The second, shorter value must leave nothing of the first behind. A plain string copy would
    // give "ab", a zero and then "g text", and the comparison of the whole record would fail.
    EXPECT_EQ(IniSetString(ini, "SHORTER", "long text"), 1);
    EXPECT_EQ(IniSetString(ini, "SHORTER", "ab"), 1);
    std::string big(300, 'b');
    // A binary value may use all 256 bytes, while a string of the same length keeps 255 and a
    // terminator, as NEWSTR shows.
    EXPECT_EQ(IniSetBinary(ini, "BIG", 300, big.data()), 1);
    // The limit from both sides: 125 characters are stored and 126 are refused. The refused key
    // and K must both be absent from the file compared below.
    EXPECT_EQ(IniSetString(ini, std::string(125, 'k').c_str(), "ok"), 1);
    EXPECT_EQ(IniSetString(ini, std::string(126, 'k').c_str(), "no"), 0);
    EXPECT_EQ(IniSetString(ini, nullptr, "no"), 0);
    EXPECT_EQ(IniSetString(ini, "K", nullptr), 0);
    EXPECT_EQ(IniSetBinary(ini, "K", 4, nullptr), 0);
    EXPECT_EQ(IniSetBinary(ini, "K", -1, &one), 0);
    EXPECT_EQ(IniSetString(nullptr, "K", "v"), 0);
    ASSERT_EQ(IniClose(ini), 1);

    std::string want = record(1, "BIG", std::string(256, 'b')) + record(2, std::string(125, 'k'), "ok") +
                       record(1, "NEWBIN", int32(1)) + record(2, "NEWSTR", std::string(255, 's')) +
                       record(7, "SEVEN", "keep") + record(2, "SHORTER", "ab") + record(2, "TYPED", int32(1));
    EXPECT_EQ(slurp(path()), on_disk(want));
    std::string log = log_text();
    EXPECT_NE(log.find("IniSetString: Value of key [NEWSTR] cut to 255 bytes"), std::string::npos);
    EXPECT_NE(log.find("Key longer than 125 characters"), std::string::npos);
}

// The account save: a store that was not loaded rewrites the file with exactly its keys, in
// ascending order without regard to case ('_' before letters).
TEST_F(IniTest, SaveWithoutLoadRebuildsTheFile)
{
    // Neither record may survive: OLDKEY is not set again, and POLL comes back with type 2 instead
    // of 1, because a store that was not loaded knows nothing of the old type.
    spill(path(), record(2, "OLDKEY", "gone") + record(1, "POLL", int32(3)));
    IniFile* ini = IniOpen(path().c_str());
    // The underscore lies between the upper and lower case letters in ASCII, so A_B before AB
    // holds only if keys are compared in lower case. Folding to upper case would swap that pair,
    // and the two keys starting with SVR as well.
    const char* keys[] = {"zeta", "POLL", "Alpha", "sVR_LIST_REFRESH_OPEN", "SVRLIST", "beta", "A_B", "AB"};
    for (const char* k : keys)
        ASSERT_EQ(IniSetString(ini, k, k), 1);
    ASSERT_EQ(IniClose(ini), 1);

    std::string want;
    for (const char* k : {"A_B", "AB", "Alpha", "beta", "POLL", "sVR_LIST_REFRESH_OPEN", "SVRLIST", "zeta"})
        want += record(2, k, k);
    EXPECT_EQ(slurp(path()), want);
}

TEST_F(IniTest, MissingFile)
{
    IniFile* ini = IniOpen(path().c_str());
    ASSERT_NE(ini, nullptr);
    // A failed load does not spoil the store: lookups give their defaults, and sets followed by a
    // close create the file, as the second half shows.
    EXPECT_EQ(IniLoad(ini), 0);
    EXPECT_EQ(get(ini, "POLL", 256, "dflt"), "dflt");
    EXPECT_EQ(IniClose(ini), 1);
    EXPECT_FALSE(std::filesystem::exists(path())) << "nothing set: no file";

    ini = IniOpen(path().c_str());
    EXPECT_EQ(IniLoad(ini), 0);
    ASSERT_EQ(IniSetString(ini, "FROMEMAIL", "a@b"), 1);
    ASSERT_EQ(IniClose(ini), 1);
    EXPECT_EQ(slurp(path()), record(2, "FROMEMAIL", "a@b"));

    std::string log = log_text();
    EXPECT_NE(log.find("IniOpen: INI file does not exist [" + path() + "]"), std::string::npos);
    EXPECT_NE(log.find("IniLoad("), std::string::npos);
    EXPECT_EQ(IniLoad(nullptr), 0);
    EXPECT_EQ(IniClose(nullptr), 0);
    EXPECT_EQ(IniOpen(nullptr), nullptr);
}

// A write that fails keeps the old file whole and the store open; the close can be tried again.
TEST_F(IniTest, FailedWriteKeepsTheOldFile)
{
    // The value 0x0A puts a CR into the stored file, so the comparison with old_bytes also covers
    // translated bytes.
    std::string before = record(2, "FROMEMAIL", "me@example.org") + record(1, "POLL", int32(0x0A));
    spill(path(), on_disk(before));
    const std::string old_bytes = slurp(path());

    for (bool loaded : {true, false})
    {
        IniFile* ini = IniOpen(path().c_str());
        if (loaded)
        {
            ASSERT_EQ(IniLoad(ini), 1);
        }
        int32_t v = 99;
        ASSERT_EQ(IniSetBinary(ini, "POLL", 4, &v), 1);
        // The fault is switched on around the close alone, so opening, loading and setting run
        // normally.
        PlatTestSetDiskFull(true, 0);
        EXPECT_EQ(IniClose(ini), 0);
        PlatTestSetDiskFull(false, 0);
        EXPECT_EQ(slurp(path()), old_bytes);
        EXPECT_TRUE(temp_files().empty());
        // The same store is closed again without repeating the set, so the failed close must have
        // kept both the store and its pending change.
        ASSERT_EQ(IniClose(ini), 1) << "retry after the disk has room";
        ini = IniOpen(path().c_str());
        ASSERT_EQ(IniLoad(ini), 1);
        v = 0;
        ASSERT_EQ(IniGetBinary(ini, "POLL", 4, &v), 1);
        EXPECT_EQ(v, 99);
        EXPECT_EQ(get(ini, "FROMEMAIL"), loaded ? "me@example.org" : "") << "a rebuild keeps only its keys";
        EXPECT_EQ(IniClose(ini), 1);
        // Puts the first contents back so that the second pass, without a load, starts from the
        // same bytes.
        spill(path(), old_bytes);
    }
    EXPECT_NE(log_text().find("IniClose("), std::string::npos);
}

// Two writers of one acct.ini: a one-key change (load, set, close) that closes after a whole
// account save, or after another one-key change, keeps what the other wrote.
TEST_F(IniTest, ConcurrentWritersLoseNoUpdate)
{
    spill(path(), record(2, "FROMEMAIL", "old@x") + record(1, "POLL", int32(1)) + record(7, "FOREIGN", "f"));

    // This store now holds the old address and POLL 1. It closes after the save, and those stale
    // values must not reach the file.
    IniFile* smtp = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(smtp), 1);

    // Not loaded, so its close rebuilds the file from two keys and the FOREIGN record goes. The
    // later closes must not bring it back, although smtp had loaded it.
    IniFile* save = IniOpen(path().c_str()); // the notebook's save
    ASSERT_EQ(IniSetString(save, "FROMEMAIL", "new@x"), 1);
    int32_t poll = 2;
    ASSERT_EQ(IniSetBinary(save, "POLL", 4, &poll), 1);
    ASSERT_EQ(IniClose(save), 1);

    // Loaded before smtp closes, so it has never seen SENDAUTHINSECURE, yet its own close has to
    // keep that key.
    IniFile* other = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(other), 1);
    int32_t leave = 1;
    ASSERT_EQ(IniSetBinary(other, "LEAVE", 4, &leave), 1);

    int32_t insecure = 1;
    ASSERT_EQ(IniSetBinary(smtp, "SENDAUTHINSECURE", 4, &insecure), 1);
    ASSERT_EQ(IniClose(smtp), 1);
    ASSERT_EQ(IniClose(other), 1);

    EXPECT_EQ(slurp(path()), record(2, "FROMEMAIL", "new@x") + record(1, "LEAVE", int32(1)) +
                                 record(1, "POLL", int32(2)) + record(1, "SENDAUTHINSECURE", int32(1)));

    // A loaded store whose file has gone writes all it holds.
    IniFile* ini = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(ini), 1);
    // With no file left to merge into, writing just the changed key would lose the other three, so
    // all four records are expected.
    std::filesystem::remove(path());
    ASSERT_EQ(IniSetString(ini, "FROMEMAIL", "again@x"), 1);
    ASSERT_EQ(IniClose(ini), 1);
    EXPECT_EQ(slurp(path()), record(2, "FROMEMAIL", "again@x") + record(1, "LEAVE", int32(1)) +
                                 record(1, "POLL", int32(2)) + record(1, "SENDAUTHINSECURE", int32(1)));
}

// Many one-key changes from several threads at once: every one of them arrives.
TEST_F(IniTest, ThreadsChangingKeys)
{
    spill(path(), record(2, "FROMEMAIL", "me@x"));
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([this, t] {
            // Each round opens a store of its own and each thread changes its own key, so the file
            // is all they compete for. The calls are not checked here; the file is judged after
            // the threads end.
            for (int i = 1; i <= kRounds; i++)
            {
                IniFile* ini = IniOpen(path().c_str());
                IniLoad(ini);
                int32_t v = i;
                std::string key = "KEY" + std::to_string(t);
                IniSetBinary(ini, key.c_str(), 4, &v);
                IniClose(ini);
            }
        });
    // Joining comes before the final load, so that load sees every change. A thread object
    // destroyed unjoined would also end the process.
    for (auto& th : threads)
        th.join();
    IniFile* ini = IniOpen(path().c_str());
    ASSERT_EQ(IniLoad(ini), 1);
    EXPECT_EQ(rbt_count(ini->records), kThreads + 1);
    for (int t = 0; t < kThreads; t++)
    {
        int32_t v = 0;
        EXPECT_EQ(IniGetBinary(ini, ("KEY" + std::to_string(t)).c_str(), 4, &v), 1);
        // A thread's rounds follow one another, so its key must end at 25. A smaller number would
        // mean that another thread's close had put back an older value.
        EXPECT_EQ(v, kRounds);
    }
    EXPECT_EQ(IniClose(ini), 1);
}

TEST_F(IniTest, CompareKeys)
{
    IniRecord a{}, b{};
    std::strcpy(a.key, "FromEmail");
    std::strcpy(b.key, "FROMEMAIL");
    EXPECT_EQ(ini_compare_keys(&a, &b), 0);
    // Null sorts before any record and equals another null.
    EXPECT_EQ(ini_compare_keys(nullptr, &b), -1);
    EXPECT_EQ(ini_compare_keys(&a, nullptr), 1);
    EXPECT_EQ(ini_compare_keys(nullptr, nullptr), 0);
    std::strcpy(b.key, "FROMEMAILS");
    // A key that is the beginning of a longer one comes first.
    EXPECT_LT(ini_compare_keys(&a, &b), 0);
    EXPECT_GT(ini_compare_keys(&b, &a), 0);
}

} // namespace
