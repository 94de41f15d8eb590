/*
 * Checks the reader of acct.ini against files built record by record in the client's layout. Each
 * test writes a file or names a missing one, opens it into a linked list of entries, looks keys up
 * through the string and binary getters and closes the list. The getters return 1 for a key found
 * and 0 for one that is not.
 */
#include <cstring>

#include "sender_unit.h"

using namespace corvsend_test;

namespace {

class CorvsendIni : public SenderUnit
{
protected:
    // Writes records through a text stream, as the client does; tail is appended raw.
    std::string write(const std::vector<AcctRecord>& records, const std::string& tail = "")
    {
        std::string path = (dir / "acct.ini").string();
        FILE* fp = PlatFopen(path.c_str(), "w");
        EXPECT_NE(fp, nullptr);
        for (const auto& [type, key, value] : records)
        {
            // Byte 0 holds the type, 1 to 127 the key and 128 to 383 the value; the unused rest
            // stays NUL.
            std::string rec(384, '\0');
            rec[0] = (char)type;
            std::memcpy(&rec[1], key.data(), std::min<size_t>(key.size(), 127));
            std::memcpy(&rec[128], value.data(), std::min<size_t>(value.size(), 256));
            std::fwrite(rec.data(), 1, rec.size(), fp);
        }
        std::fclose(fp);
        // Appended after fclose, so the buffered records are on disk first, and in binary mode, so
        // no byte is translated.
        if (!tail.empty())
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << tail;
        }
        return path;
    }
};

} // namespace

TEST_F(CorvsendIni, RecordsAsTheClientStoresThem)
{
    std::string full(256, 'v');
    std::string path = write({{2, "fromemail", "lower@x"},
                              {2, "FROMEMAIL", "second@x"},
                              {2, "NOTE", "line1\nline2"}, // a line feed is CR LF on disk
                              {2, "FULL", full},
                              {(int)0xFF, "TYPE", "t"},
                              {1, "DEFATTTYPE", le32(3)}},
                             std::string(100, 'x')); // a short tail is no record
    // The line feed in NOTE gains a CR on disk, so the file is larger than its six records and the
    // tail.
    EXPECT_GT(fs::file_size(path), 6u * 384u + 100u);
    SendIni* ini = SendIniOpen(path.c_str());
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->file_name, path);
    int count = 0;
    for (SendIniEntry* e = ini->first; e; e = e->next)
        count++;
    EXPECT_EQ(count, 6);

    char buf[256];
    EXPECT_EQ(SendIniGetString(ini, "FromEmail", sizeof buf, buf, "def"), 1);
    EXPECT_STREQ(buf, "lower@x"); // found without regard to case; the first record wins
    EXPECT_EQ(SendIniGetString(ini, "NOTE", sizeof buf, buf, ""), 1);
    EXPECT_STREQ(buf, "line1\nline2");
    EXPECT_EQ(SendIniGetString(ini, "FULL", sizeof buf, buf, ""), 1);
    // The value fills all 256 bytes without a NUL; the getter keeps 255 and ends the string.
    EXPECT_EQ(std::string(buf), std::string(255, 'v'));
    EXPECT_EQ(SendIniGetString(ini, "MISSING", sizeof buf, buf, "def"), 0);
    EXPECT_STREQ(buf, "def");
    char small[4];
    SendIniGetString(ini, "FROMEMAIL", sizeof small, small, "");
    EXPECT_STREQ(small, "low");

    SendIniEntry* t = send_ini_find(ini, "type");
    ASSERT_NE(t, nullptr);
    // The type byte is read as signed, so 0xFF comes back as -1.
    EXPECT_EQ(t->type, -1);
    unsigned char b[4] = {9, 9, 9, 9};
    EXPECT_EQ(SendIniGetBinary(ini, "DEFATTTYPE", 4, b), 1);
    EXPECT_EQ(std::string((char*)b, 4), le32(3));
    unsigned char keep[4] = {9, 9, 9, 9};
    EXPECT_EQ(SendIniGetBinary(ini, "NONE", 4, keep), 0);
    // A missing key leaves the caller's buffer as it was, unlike the string getter, which copies
    // the default.
    EXPECT_EQ(keep[0], 9);
    SendIniClose(ini);
}

TEST_F(CorvsendIni, MissingFileIsAnEmptyList)
{
    SendIni* ini = SendIniOpen((dir / "none.ini").c_str());
    // A missing file still gives a list object that has to be closed; it just has no entries.
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->first, nullptr);
    char buf[16];
    EXPECT_EQ(SendIniGetString(ini, "FROMEMAIL", sizeof buf, buf, ""), 0);
    EXPECT_STREQ(buf, "");
    SendIniClose(ini);
}
