/*
 * Runs the sender's encoders on small input files and checks what they write. Short inputs are
 * compared with the exact text, which pins down line breaks and the closing newlines; longer
 * random ones are decoded again and compared with the original bytes. The settings in g_send and
 * the process code page are shared state, so a test sets those it depends on before it calls the
 * encoder.
 */
#include <random>

#include "decoders.h"
#include "sender_unit.h"

using namespace corvsend_test;

namespace {

using CorvsendEncode = SenderUnit;

// The standard fixes the output of mt19937 for a given seed, so a failing case has the same bytes
// on the next run.
std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = (char)(gen() & 0xFF);
    return s;
}

// Characters outside the alphabet, such as newlines and the equals sign, are skipped, and bits
// that fill no byte are dropped: "TQ==" gives 12 bits, of which 8 become "M" and 4 are left over.
std::string base64_decode(const std::string& text)
{
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text)
    {
        size_t k = kAlphabet.find(c);
        if (k == std::string::npos)
            continue;
        v = v << 6 | (unsigned)k;
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            out += (char)(v >> bits);
        }
    }
    return out;
}

} // namespace

TEST_F(CorvsendEncode, QuotedPrintableBodies)
{
    const std::string hundred(100, 'x');
    const std::string seventy_two(72, 'y');
    // Each result ends with two newlines beyond the input's own. The soft break comes as soon as a
    // line has reached the width, even if only a newline follows, and an escape is not split: 71
    // characters plus =FF make 74 before the break.
    struct Case
    {
        std::string in;
        int width;
        std::string out;
    } cases[] = {
        {"a=b\n", 72, "a=3Db\n\n\n"},
        {"\xE4", 72, "=E4\n\n"},
        {"tab\there \x7F\x01\n", 72, "tab\there =7F\x01\n\n\n"}, // controls and blanks stay as they are
        {hundred, 72, std::string(72, 'x') + "=\n" + std::string(28, 'x') + "\n\n"},
        {hundred, 80, std::string(80, 'x') + "=\n" + std::string(20, 'x') + "\n\n"},
        {seventy_two + "\n", 72, seventy_two + "=\n\n\n\n"},
        {std::string(71, 'z') + "\xFF" + "k", 72, std::string(71, 'z') + "=FF=\nk\n\n"}, // 74 characters
        {"crlf\r\nline\r\n", 72, "crlf\nline\n\n\n"}, // read as text
    };
    for (const auto& c : cases)
    {
        g_send.wrap_width = c.width;
        EXPECT_EQ(output_of(SendEncodeQpFile, input("body.txt", c.in)), c.out) << c.in;
    }
}

TEST_F(CorvsendEncode, HeaderWordsUseTheMailCharset)
{
    PlatSetProcessCodePage(850);
    g_send.charset = 2; // the client's row of iso-8859-1
    EXPECT_EQ(SendEncodeHeaderWord(send_convert_text("Gr\x81\xE1"
                                                     "e")),
              "=?iso-8859-1?q?Gr=FC=DFe?=");
    // An underscore stands for a blank, so a real underscore has to be written =5F. The equals
    // sign and the question mark are part of the encoded word's own syntax and are escaped too.
    EXPECT_EQ(SendEncodeHeaderWord("a b?"), "=?iso-8859-1?q?a_b=3F?=");
    EXPECT_EQ(SendEncodeHeaderWord("=_\"<>@\t\x7F\r\n"), "=?iso-8859-1?q?=3D=5F\"<>@=09=7F=0D=0A?=");
    g_send.charset = 23;
    EXPECT_EQ(SendEncodeHeaderWord("x"), "=?koi8-r?q?x?=");
    g_send.charset = 0;
    EXPECT_EQ(SendEncodeHeaderWord("x"), "=?us-ascii?q?x?=");
    g_send.charset = 1;
    EXPECT_EQ(SendEncodeHeaderWord("x"), "=?utf-8?q?x?=");
}

TEST_F(CorvsendEncode, UuencodeAndBase64)
{
    std::string man = input("man.bin", "Man");
    // The # is 32 + 3 for three bytes. "Man" is 4D 61 6E, in six-bit values 19, 22, 5 and 46;
    // adding 32 to each gives 36%N.
    EXPECT_EQ(output_of(SendEncodeUuFile, man), "begin 644 man.bin\n#36%N\n`\nend\n\n");
    EXPECT_EQ(output_of(SendEncodeB64File, man), "TWFu\n\n");
    EXPECT_EQ(output_of(SendEncodeB64File, input("m.bin", "M")), "TQ==\n\n");
    EXPECT_EQ(output_of(SendEncodeB64File, input("mb.bin", "Ma")), "TWE=\n\n");
    EXPECT_EQ(output_of(SendEncodeB64File, input("empty.bin", "")), "\n\n");
    EXPECT_EQ(output_of(SendEncodeUuFile, input("zero.bin", std::string(3, '\0'))),
              "begin 644 zero.bin\n#````\n`\nend\n\n"); // a 0 value is the grave accent

    // 45 bytes fill a uuencoded line and 57 a base64 line, so these lengths lie at and around the
    // line ends and also cover lengths that leave a partial group.
    for (size_t n : {1u, 44u, 45u, 46u, 57u, 1000u, 4099u})
    {
        std::string data = random_bytes(n, (unsigned)n);
        std::string path = input("data.bin", data);
        std::string b64 = output_of(SendEncodeB64File, path);
        std::istringstream lines(b64);
        std::string line;
        size_t full = 0;
        while (std::getline(lines, line))
        {
            EXPECT_LE(line.size(), 76u);
            full += line.size() == 76;
        }
        // Counts the full lines expected: 57 bytes make 76 characters and one full line, 1000
        // bytes make 1336 characters and 17.
        EXPECT_EQ(full, (n + 2) / 3 * 4 / 76) << n;
        EXPECT_TRUE(base64_decode(b64) == data) << n;
        auto uu = uudecode(output_of(SendEncodeUuFile, path));
        ASSERT_TRUE(uu) << n;
        EXPECT_EQ(uu->name, "data.bin");
        EXPECT_TRUE(uu->data == data) << n;
    }
}

TEST_F(CorvsendEncode, BinhexCrcIsXmodem)
{
    // One reset serves all three files, so a CRC state carried over from one file to the next
    // would show up as a failed check.
    binhex_reset();
    for (const char* text : {"123456789", "", "\x90"})
    {
        // The encoder's CRC state starts at 0 for each fork.
        std::string data = text;
        std::string path = input("c.bin", data);
        auto f = binhex_decode(output_of(SendEncodeBinhexFile, path));
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->header_crc_ok);
        EXPECT_TRUE(f->data_crc_ok);
        EXPECT_EQ(f->data, data);
    }
    // This is the well-known check value of CRC-16/XMODEM, which ties the decoder's own CRC to
    // something other than the encoder.
    EXPECT_EQ(crc16_xmodem("123456789"), 0x31C3);
}

TEST_F(CorvsendEncode, BinhexStream)
{
    // 0x90 is followed by 0x00 in the stream, and only the byte itself counts in the CRC.
    std::string one = output_of(SendEncodeBinhexFile, input("n.bin", "\x90"));
    auto f = binhex_decode(one);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "n.bin");
    EXPECT_EQ(f->type, "BINA");
    EXPECT_EQ(f->creator, "Ike.");
    EXPECT_EQ(f->resource_length, 0u);
    EXPECT_EQ(f->data, "\x90");
    EXPECT_TRUE(f->data_crc_ok);
    // The data length 1 and the resource length 0, high byte first, end the header. The explicit
    // size is needed because the string would otherwise stop at its first zero byte.
    std::string header_end = std::string("\x00\x00\x00\x01\x00\x00\x00\x00", 8);
    size_t data_at = f->stream.find(header_end) + header_end.size() + 2; // after the header CRC
    EXPECT_EQ(f->stream.substr(data_at, 2), std::string("\x90\x00", 2));
    EXPECT_EQ(one.rfind(":\n\n"), one.size() - 3);
    EXPECT_EQ(one.find("(This file must be converted with BinHex 4.0)\n:"), 0u);

    // Lines of 64 characters; the first counts its colon.
    std::string data = random_bytes(3000, 7);
    // Makes sure that at least one escape occurs within the long stream, whatever the generator
    // yields.
    data[10] = (char)0x90;
    auto big = binhex_decode(output_of(SendEncodeBinhexFile, input("big.bin", data)));
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->data == data);
    EXPECT_TRUE(big->header_crc_ok && big->data_crc_ok);
    ASSERT_GT(big->line_lengths.size(), 3u);
    // The last line is left out here because it may be shorter.
    for (size_t i = 0; i + 1 < big->line_lengths.size(); i++)
        EXPECT_EQ(big->line_lengths[i], 64u) << "line " << i;
    EXPECT_LE(big->line_lengths.back(), 65u); // the closing colon may follow a full line
}

TEST_F(CorvsendEncode, TextCopyAndMissingInputs)
{
    EXPECT_EQ(output_of(SendCopyTextFile, input("t.txt", "line\r\nx\xE4")), "line\nx\xE4\n\n");
    std::string nope = (dir / "missing.bin").string();
    // A file that does not exist gives no output at all, unlike an empty one, for which base64
    // still writes its two newlines.
    for (auto fn : {SendEncodeQpFile, SendEncodeUuFile, SendEncodeB64File, SendEncodeBinhexFile, SendCopyTextFile})
        EXPECT_EQ(output_of(fn, nope), "");
}

TEST_F(CorvsendEncode, AttachmentNamesCannotEndALine)
{
    EXPECT_EQ(send_file_base_name("/a/b/report.pdf"), "report.pdf");
    EXPECT_EQ(send_file_base_name("C:\\x\\y.bin"), "y.bin");
    EXPECT_EQ(send_file_base_name("d:name.txt"), "name.txt");
    // The CR and the LF each become an underscore. Left as they are, they would put the boundary
    // at the start of a line, where a mail reader takes it for the end of a part.
    EXPECT_EQ(send_file_base_name("/a/evil\r\n--" SEND_BOUNDARY "\nX.txt"), "evil__--" SEND_BOUNDARY "_X.txt");
}
