// The TNEF extractor: listing and extraction of a winmail.dat made here, names from the sender
// kept inside the extraction folder, and the converted message.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../core/core_fixture.h"
#include "core/filedir.h"
#include "format/assoc.h"
#include "format/mimetype.h"
#include "transport/tnef.h"

namespace fs = std::filesystem;

namespace {

// A small TNEF writer: signature, key, then attributes of level, id, length, data and checksum.
struct TnefWriter
{
    // Grows in memory; a test writes it to disk only after the last attachment is added.
    std::string out;

    void u8(uint8_t v) { out.push_back((char)v); }
    // Low byte first: 0x1234 goes out as 0x34, 0x12. The comma operator fixes the order of the two
    // calls.
    void u16(uint16_t v) { u8(v & 0xff), u8(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xffff), u16(v >> 16); }

    // The length and the checksum cover data alone, not the level or id, so a terminating NUL has
    // to be part of data to be counted.
    void attr(uint8_t level, uint32_t id, const std::string& data)
    {
        u8(level);
        u32(id);
        u32((uint32_t)data.size());
        out += data;
        uint16_t sum = 0;
        // Read as unsigned char: where char is signed, a byte of 0x80 would otherwise add 0xFF80
        // to the 16-bit sum.
        for (unsigned char c : data)
            sum = (uint16_t)(sum + c);
        u16(sum);
    }

    // Same byte order as u32, but returned as a string so that numbers can be nested inside an
    // attribute's data.
    static std::string le32(uint32_t v)
    {
        std::string s(4, 0);
        for (int i = 0; i < 4; i++)
            s[i] = (char)(v >> (8 * i));
        return s;
    }

    TnefWriter()
    {
        u32(0x223E9F78);
        u16(1);
        attr(1, 0x00089006, le32(0x00010000)); // TNEF version
    }

    // The opening attribute must come first, since the title, data and properties after it belong
    // to the attachment it begins. An empty mime leaves the property out.
    void file(const std::string& name, const std::string& data, const std::string& mime)
    {
        attr(2, 0x00069002, std::string(14, '\0'));  // begins an attachment
        attr(2, 0x00018010, name + std::string(1, '\0')); // its title
        attr(2, 0x0006800F, data);                    // its data
        if (!mime.empty())
        {
            // one MAPI property: a string, the attachment's MIME tag
            std::string s = mime + std::string(1, '\0');
            // The literal holds zero bytes, so its length 4 is given; without it the string would
            // end after \x1e. The two ones count the properties and the values of this one.
            std::string props = le32(1) + std::string("\x1e\x00\x0e\x37", 4) + le32(1) + le32((uint32_t)s.size()) + s;
            // Pads to a multiple of four: "image/png" with its NUL is 10 bytes and gets 2 more.
            // The outer % 4 turns a padding of 4 into 0.
            props.append((4 - s.size() % 4) % 4, '\0');
            attr(2, 0x00069005, props);
        }
    }
};

// Repeatable data for a seed. The shifted index stretches the pattern's period from 256 bytes to
// 2048, so misplaced blocks show up in a comparison.
std::string bytes(size_t n, unsigned seed)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 131 + seed * 17) ^ (i >> 3));
    return s;
}

} // namespace

class TnefTest : public MailStoreTest
{
protected:
    void SetUp() override
    {
        MailStoreTest::SetUp();
        fs::create_directory(store / "temp");
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        ASSERT_EQ(TNEFInit(), 1);
        EXPECT_NE(std::string(TNEFVersion()).find("tnef"), std::string::npos);
    }
    void TearDown() override
    {
        TNEFClose();
        MailStoreTest::TearDown();
    }
    void write(const fs::path& p, const std::string& data)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the extractor opens it.
        std::ofstream(p, std::ios::binary) << data;
    }
};

TEST_F(TnefTest, ListsAndExtractsByteForByte)
{
    TnefWriter w;
    // The image is 8 + 70000 bytes, 0x11178, so its length needs more than 16 bits.
    std::string doc = bytes(3000, 1), png = "\x89PNG\r\n\x1a\n" + bytes(70000, 2);
    w.file("report.doc", doc, "application/msword");
    w.file("image.png", png, "image/png");
    write(store / "winmail.dat", w.out);
    TnefList* list = tnef_program_list_attachments("winmail.dat");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(list->first->file_name, "report.doc");
    EXPECT_STREQ(list->first->mime_type, "application/msword");
    EXPECT_STREQ(list->first->next->file_name, "image.png");
    EXPECT_STREQ(list->first->next->mime_type, "image/png");
    TnefListFree(list);
    fs::create_directory(store / "out");
    ASSERT_EQ(TNEFExtractAttachments("winmail.dat", "out"), 1);
    EXPECT_EQ(slurp(store / "out" / "report.doc"), doc);
    EXPECT_EQ(slurp(store / "out" / "image.png"), png);
}

TEST_F(TnefTest, AtMostEightEntriesAndUnknownTypes)
{
    TnefWriter w;
    // The first file has no MIME property and must get the default type; the ninth is one more
    // than the list takes.
    for (int i = 0; i < 9; i++)
        w.file("f" + std::to_string(i) + ".bin", bytes(10 + i, i), i == 0 ? "" : "application/x-test");
    write(store / "nine.dat", w.out);
    TnefList* list = tnef_program_list_attachments("nine.dat");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 8);
    EXPECT_STREQ(list->first->mime_type, "application/octet-stream");
    TnefListFree(list);
    write(store / "junk.dat", "not a tnef file");
    EXPECT_EQ(tnef_program_list_attachments("junk.dat"), nullptr);
    EXPECT_EQ(tnef_program_list_attachments(nullptr), nullptr);
}

TEST_F(TnefTest, SenderNamesStayInsideTheFolder)
{
    TnefWriter w;
    // An absolute name: joining it to the folder with the path operator / would replace the folder
    // altogether.
    std::string evil = (store / "escaped.txt").string();
    w.file("../evil.txt", "one", "text/plain");
    w.file(evil, "two", "text/plain");
    w.file("x;touch pwned;.txt", "three", "text/plain");
    write(store / "evil.dat", w.out);
    // Two levels deep, so that "../evil.txt" would land in a, still inside the tree counted below.
    fs::create_directories(store / "a" / "b");
    ASSERT_EQ(TNEFExtractAttachments("evil.dat", "a/b"), 1);
    EXPECT_FALSE(fs::exists(store / "a" / "evil.txt"));
    EXPECT_FALSE(fs::exists(evil));
    EXPECT_FALSE(fs::exists(store / "pwned"));
    int n = 0;
    for (auto& e : fs::recursive_directory_iterator(store / "a"))
        n += e.is_regular_file();
    // Three files show that the odd names are changed rather than their attachments dropped.
    EXPECT_EQ(n, 3);
}

TEST_F(TnefTest, ConvertedMessageKeepsHeadersAndTextParts)
{
    ParseTypeTablesInit();
    TnefWriter w;
    std::string doc = bytes(500, 3);
    w.file("report.doc", doc, "application/msword");
    fs::create_directory(store / "files");
    write(store / "w.dat", w.out);
    ASSERT_EQ(TNEFExtractAttachments("w.dat", "files"), 1);
    TnefList* list = tnef_program_list_attachments("w.dat");
    ASSERT_NE(list, nullptr);
    std::string head = "From: a@example.org\r\nSubject: tnef\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n"
                       "--BB\r\nContent-Type: text/plain\r\n\r\nHello there\r\n";
    // The body is a dummy; the converted part has to come from the list and the extracted files.
    std::string tnef_part = "--BB\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--BB--\r\n";
    write(store / "in.msg", head + tnef_part);
    AttachInfo part{};
    // Offset of the part's first header line: past head and the 6 bytes of its boundary line.
    part.header_start = (int64_t)(head.size() + std::string("--BB\r\n").size());
    ASSERT_EQ(tnef_write_message("in.msg", &part, list, "files", "BB", "out.msg"), 1);
    std::string out = slurp(store / "out.msg");
    EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
    EXPECT_EQ(out.find("ms-tnef"), std::string::npos);
    EXPECT_NE(out.find("report.doc"), std::string::npos);
    std::string lower = out;
    // Makes the header check independent of case; tolower needs a value in the unsigned char
    // range.
    for (char& c : lower)
        c = (char)std::tolower((unsigned char)c);
    EXPECT_NE(lower.find("content-type: application/msword; name=\"report.doc\""), std::string::npos) << out;
    EXPECT_NE(out.find("--BB--"), std::string::npos);
    TnefListFree(list);
}
