// BinHex 4.0: encoding of files, decoding of BinHex sections, CRC checks and failures, and
// encodings and decodings running on several threads at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec_fixture.h"
#include "format/binhex.h"
#include "platform/dos/dos.h"

namespace {

constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// The format's CRC as its description gives it: bits shifted in, then two zero bytes.
uint16_t crc16(const std::string& data)
{
    uint32_t crc = 0;
    auto shift_in = [&](unsigned char c) {
        for (int i = 0; i < 8; i++)
        {
            crc = crc << 1 | (c >> 7);
            c = static_cast<unsigned char>(c << 1);
            if (crc & 0x10000)
                crc = (crc & 0xFFFF) ^ 0x1021;
        }
    };
    for (unsigned char c : data)
        shift_in(c);
    shift_in(0);
    shift_in(0);
    return static_cast<uint16_t>(crc);
}

std::string be16(uint16_t v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be32(uint32_t v)
{
    return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v));
}

// A BinHex block of the given bytes (0x90 escaped, no runs), in lines of 64 characters.
std::string hqx_block(const std::string& bytes, bool close = true)
{
    std::string escaped;
    for (char c : bytes)
    {
        escaped += c;
        if (static_cast<unsigned char>(c) == 0x90)
            escaped += '\0';
    }
    while (escaped.size() % 3)
        escaped += '\0';
    std::string out = ":";
    int column = 1;
    for (size_t i = 0; i < escaped.size(); i += 3)
    {
        uint32_t w = static_cast<unsigned char>(escaped[i]) << 16 | static_cast<unsigned char>(escaped[i + 1]) << 8 |
                     static_cast<unsigned char>(escaped[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
        {
            out += kAlphabet[(w >> s) & 63];
            if (++column == 64)
            {
                out += '\n';
                column = 0;
            }
        }
    }
    if (close)
        out += ":\n";
    return out;
}

// The header of a block and the data fork with their CRCs.
std::string hqx_bytes(const std::string& name, const std::string& type, const std::string& data,
                      const uint16_t* data_crc = nullptr)
{
    std::string header = std::string(1, static_cast<char>(name.size())) + name + '\0' + type + "MACA" +
                         std::string(2, '\0') + be32(static_cast<uint32_t>(data.size())) + be32(0);
    return header + be16(crc16(header)) + data + be16(data_crc ? *data_crc : crc16(data)) + be16(0);
}

// An independent reader of a block: the bytes between the colons, runs expanded.
std::string hqx_decode(const std::string& text)
{
    size_t start = text.find(':') + 1, end = text.find(':', start);
    std::string raw;
    uint32_t w = 0;
    int n = 0;
    for (size_t i = start; i < end; i++)
    {
        const char* p = std::strchr(kAlphabet, text[i]);
        if (text[i] == '\n' || !p)
            continue;
        w = w << 6 | static_cast<uint32_t>(p - kAlphabet);
        if (++n == 4)
        {
            raw += static_cast<char>(w >> 16);
            raw += static_cast<char>(w >> 8);
            raw += static_cast<char>(w);
            n = 0;
            w = 0;
        }
    }
    std::string out;
    for (size_t i = 0; i < raw.size(); i++)
    {
        auto c = static_cast<unsigned char>(raw[i]);
        if (c != 0x90 || i + 1 >= raw.size())
            out += static_cast<char>(c);
        else if (raw[++i] == 0)
            out += static_cast<char>(0x90);
        else
            out.append(static_cast<unsigned char>(raw[i]) - 1u, out.back());
    }
    return out;
}

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>(rng() % 5 == 0 ? 0x90 : rng());
    return s;
}

class BinhexTest : public CodecTest
{
protected:
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Encodes data as the file name; returns the block text.
    std::string encode(const std::string& name, const std::string& data, int* result = nullptr)
    {
        spit(dir / name, data);
        std::string p = path(name);
        int r = -1;
        std::string out = capture([&](FILE* f) { r = EncodeBinhexFile(p.c_str(), f); });
        if (result)
            *result = r;
        return out;
    }
    // Decodes the text as a message file; returns the result.
    int decode(const std::string& text, const std::string& out_name = "out.bin", int64_t body_start = 0)
    {
        spit(dir / "msg.txt", text);
        return DecodeBinhexSection(path("msg.txt").c_str(), path(out_name).c_str(), body_start);
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
    std::string read_text(const std::string& name) const
    {
        FILE* f = PlatFopen(path(name).c_str(), "r");
        std::string s;
        for (int c; f && (c = std::getc(f)) != EOF;)
            s += static_cast<char>(c);
        if (f)
            std::fclose(f);
        return s;
    }
};

// Output of our encoder, accepted by macutils' hexbin: 0x90 becomes 0x90 0x00.
TEST_F(BinhexTest, EncodedFormMatchesReference)
{
    int r = -1;
    std::string out = encode("hello.txt", "Hello\x90 World\x90\x90!", &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "(This file must be converted with BinHex 4.0)\n\n"
                   ":#@KPE'a[,R4iG!\"#58j\"5@YP,J!!!!!!$`!!!!#B[dKPE'a[N!!J9fpbE'53!*!\n"
                   "!)Ihr!!!!:\n\n");
}

TEST_F(BinhexTest, EncodedFieldsAndCrcs)
{
    std::string data = random_bytes(1000, 1) + std::string(40, 'r');
    std::string out = encode("some file.bin", data);
    // The first line holds the ":" and 63 characters, the others 64.
    std::vector<std::string> lines;
    for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(out.substr(pos, nl - pos));
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines[0], "(This file must be converted with BinHex 4.0)");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2].size(), 64u);
    EXPECT_EQ(lines[2][0], ':');
    for (size_t i = 3; i + 2 < lines.size(); i++)
        EXPECT_EQ(lines[i].size(), 64u) << i;
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(out.substr(out.size() - 3), ":\n\n");

    std::string bytes = hqx_decode(out);
    std::string name = "some file.bin";
    std::string header = std::string(1, static_cast<char>(name.size())) + name + '\0' + "BINAIke." +
                         std::string(2, '\0') + be32(static_cast<uint32_t>(data.size())) + be32(0);
    ASSERT_GE(bytes.size(), header.size() + 2 + data.size() + 4);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(bytes.substr(header.size(), 2), be16(crc16(header)));
    EXPECT_EQ(bytes.substr(header.size() + 2, data.size()), data);
    EXPECT_EQ(bytes.substr(header.size() + 2 + data.size(), 4), be16(crc16(data)) + be16(0)); // + resource CRC
    EXPECT_EQ(crc16("123456789"), 0x31C3);

    // A name longer than the format's 63 bytes is cut between whole characters.
    std::string long_name = std::string(62, 'n') + "\xC3\xA9.bin";
    std::string named = hqx_decode(encode(long_name, "x"));
    EXPECT_EQ(named.substr(0, 64), std::string(1, 62) + std::string(62, 'n') + '\0');
}

TEST_F(BinhexTest, RoundTrips)
{
    std::vector<std::string> inputs = {"", "x", std::string(1, '\x90'), std::string(2, '\x90'), std::string(3, '\0')};
    for (size_t n : {44u, 45u, 46u, 47u, 48u, 94u, 95u, 96u})
        inputs.push_back(random_bytes(n, static_cast<unsigned>(n)));
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    inputs.push_back(all);
    inputs.push_back(random_bytes(70000, 9));
    for (const std::string& in : inputs)
    {
        SCOPED_TRACE(in.size());
        int r = -1;
        std::string block = encode("in.bin", in, &r);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(decode(block), 1);
        EXPECT_EQ(slurp(dir / "out.bin"), in);
    }
}

// Blocks written by macutils' binhex: runs compressed, and a TEXT file with Mac line ends.
TEST_F(BinhexTest, DecodesReferenceBlocks)
{
    EXPECT_EQ(decode("(This file must be converted; you knew that already.)\n\n"
                     ":#(*eER-ZBQPZ!%**6N&dCA0d!!!!!!%k!!!!!%*-3C$r3C!YN!#3!*!!N!#3!*!\n"
                     "!N!#3!*!!N!\"iHAU3!!K!!!!:\n"),
              1);
    EXPECT_EQ(slurp(dir / "out.bin"), std::string(300, 'A') + std::string(10, '\x90') + "xyz\x90");

    EXPECT_EQ(decode("(This file must be converted; you knew that already.)\n\n"
                     ":\"feKBbjdH(3!9%9B9%e\"3d%!N!85!!!!!#irE'PZC5\"[EQ80E'PZC5\"dGfm0-IS\n"
                     "!!!:\n",
                     "mac.txt"),
              1);
    EXPECT_EQ(read_text("mac.txt"), "line one\nline two\n"); // written as text, CR made LF
}

// Decoding starts behind the first ":" at or after body start; the stored name is not used.
TEST_F(BinhexTest, DecodesFromBodyStart)
{
    std::string head = "From: a@b\nSubject: file\n\n";
    std::string body = "(This file must be converted with BinHex 4.0)\n\n" +
                       hqx_block(hqx_bytes("stored-name", "BINA", "payload"));
    EXPECT_EQ(decode(head + body, "out.bin", static_cast<int64_t>(head.size())), 1);
    EXPECT_EQ(slurp(dir / "out.bin"), "payload");
    EXPECT_FALSE(exists("stored-name"));
    // From the file's start, the ":" of the first header line is taken (as the Part says).
    EXPECT_EQ(decode(head + body, "out2.bin", 0), 2);
}

TEST_F(BinhexTest, Failures)
{
    std::string good = hqx_block(hqx_bytes("n", "BINA", random_bytes(300, 4)));

    // A truncated block is a failure, and its partial output is removed.
    EXPECT_EQ(decode(good.substr(0, good.size() / 2)), 2);
    EXPECT_FALSE(exists("out.bin"));
    EXPECT_EQ(decode(good.substr(0, good.size() / 2) + ":\n"), 2);
    EXPECT_FALSE(exists("out.bin"));
    // Data that ends inside the header.
    EXPECT_EQ(decode(":#@KPE'a[:"), 2);
    EXPECT_FALSE(exists("out.bin"));

    // A damaged header: no output.
    std::string bad_header = good;
    bad_header[5] = bad_header[5] == 'A' ? 'B' : 'A';
    EXPECT_EQ(decode(bad_header), 2);
    EXPECT_FALSE(exists("out.bin"));

    // A damaged data fork: its CRC fails.
    std::string bad_data = good;
    bad_data[60] = bad_data[60] == 'A' ? 'B' : 'A';
    EXPECT_EQ(decode(bad_data), 2);

    // A data CRC stored as 0 fails, with the CRC box.
    uint16_t zero = 0;
    EXPECT_EQ(decode(hqx_block(hqx_bytes("n", "BINA", "abc", &zero))), 2);

    EXPECT_EQ(decode("no block here\n"), 2);
    EXPECT_EQ(DecodeBinhexSection(path("missing").c_str(), path("out.bin").c_str(), 0), 2);
    EXPECT_EQ(decode(good, "no-such-dir/out.bin"), 2);

    std::string log = log_text();
    for (const char* text : {"ends before the data fork", "DoQHeader: the BinHex data ends inside the header",
                             "Decode - Mac BINHEX", "The CRC validation for the data fork failed.",
                             "End of file reached without finding BINHEX section", "DecodeBinhexSection",
                             "Decoding Engine - Mac BINHEX", "DecodeBinhexSection: Valid CRC [2]"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

// A CRC that happens to be 0 is a valid CRC.
TEST_F(BinhexTest, CrcOfZeroIsValid)
{
    std::string data = "ab";
    data += be16(crc16(data)); // the CRC of data followed by its CRC is 0
    ASSERT_EQ(crc16(data), 0);
    std::string block = encode("zero.bin", data);
    EXPECT_EQ(decode(block), 1);
    EXPECT_EQ(slurp(dir / "out.bin"), data);
}

TEST_F(BinhexTest, HeaderAndForkNeedARunningDecoding)
{
    char name[256] = "x";
    EXPECT_EQ(DoQHeader(name), 0);
    EXPECT_EQ(DoQFork(path("out.bin").c_str(), 1, "BINA"), 0);
    EXPECT_FALSE(exists("out.bin"));
    int r = -1;
    capture([&](FILE* f) { r = EncodeBinhexFile(path("missing").c_str(), f); });
    EXPECT_EQ(r, 1);
}

// Encodings and decodings on several threads at once do not disturb one another.
TEST_F(BinhexTest, ThreadsEncodeAndDecodeAtOnce)
{
    constexpr int kThreads = 8;
    std::vector<std::string> inputs;
    for (int t = 0; t < kThreads; t++)
    {
        inputs.push_back(random_bytes(3000 + 700 * static_cast<size_t>(t), static_cast<unsigned>(t)));
        spit(dir / ("in" + std::to_string(t)), inputs.back());
    }
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            std::string in = path("in" + std::to_string(t));
            std::string hqx = path("hqx" + std::to_string(t));
            std::string out = path("out" + std::to_string(t));
            for (int round = 0; round < 10; round++)
            {
                FILE* f = std::fopen(hqx.c_str(), "wb");
                int e = EncodeBinhexFile(in.c_str(), f);
                std::fclose(f);
                int d = DecodeBinhexSection(hqx.c_str(), out.c_str(), 0);
                if (e != 0 || d != 1 || slurp(out) != inputs[static_cast<size_t>(t)])
                    failures[static_cast<size_t>(t)]++;
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << t;
}

} // namespace
