// Section decoders and DecodeFile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "format/assoc.h"
#include "format/decode.h"
#include "format/encode.h"
#include "format/mime.h"
#include "format/mimetype.h"
#include "mime_fixture.h"
#include "core/msgbox.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "tests/reader_pieces.h"

namespace {

class DecodeTest : public MimeTest
{
protected:
    void SetUp() override
    {
        MimeTest::SetUp();
        DecodeSetInteractive(0);
    }
    void TearDown() override
    {
        DecodeSetInteractive(1);
        MimeTest::TearDown();
    }

    // Runs one decoder over a body written with CR LF line ends (positions from body start
    // to the last body byte) and returns its output bytes.
    template <typename Fn>
    std::string run(Fn fn, const std::string& body, int64_t body_end_cut = 0, bool crlf = true)
    {
        const std::string prefix = "X-Head: 1\n\n";
        const std::string path = file("in.msg", prefix + body, crlf);
        const int64_t start = static_cast<int64_t>(crlf ? with_crlf(prefix).size() : prefix.size());
        const std::string disk = slurp(path);
        int64_t end = body_end_cut ? static_cast<int64_t>(disk.size()) - body_end_cut : 0;
        FILE* in = PlatFopen(path.c_str(), "rb");
        FILE* out = PlatFopen((dir / "out.bin").c_str(), "wb");
        EXPECT_EQ(fn(in, out, 0, start, end), 1);
        std::fclose(in);
        std::fclose(out);
        return slurp(dir / "out.bin");
    }

    int decode(int encoding, int64_t hs, int64_t bs, int64_t be, const std::string& msg_path, const char* out,
               int display = 0, int type_code = MIME_TYPE_TEXT)
    {
        AttachInfo* info = AssocAttachInfoCreate(nullptr);
        info->transfer_encoding = encoding;
        info->header_start = hs;
        info->body_start = bs;
        info->body_end = be;
        info->type_code = type_code;
        int rc = DecodeFile(info, msg_path.empty() ? nullptr : msg_path.c_str(), out, display);
        AssocAttachInfoFree(info);
        return rc;
    }
};

void leaves(const MIMESection* s, std::vector<const MIMESection*>& out)
{
    if (s->child_count == 0)
        out.push_back(s);
    for (int i = 0; i < s->child_count; i++)
        leaves(s->children[i], out);
}

// Golden pairs in tests/format/golden: each NAME.eml (as stored, CR LF lines) with NAME.N.out,
// the exact bytes DecodeFile writes for its N-th leaf section (CORVEL_UPDATE_GOLDEN=1 writes
// them).
TEST_F(DecodeTest, GoldenPairsAreByteExact)
{
    namespace fs = std::filesystem;
    const fs::path golden = fs::path(CORVEL_SOURCE_DIR) / "tests" / "format" / "golden";
    int messages = 0;
    for (const auto& e : fs::directory_iterator(golden))
    {
        if (e.path().extension() != ".eml")
            continue;
        messages++;
        const std::string stem = e.path().stem().string();
        SCOPED_TRACE(stem);
        MIMESection* root = ParseMIMEFile(e.path().c_str());
        ASSERT_NE(root, nullptr);
        std::vector<const MIMESection*> parts;
        leaves(root, parts);
        size_t pairs = 0;
        while (fs::exists(golden / (stem + "." + std::to_string(pairs + 1) + ".out")))
            pairs++;
        if (pieces::updating_golden())
            pairs = parts.size();
        EXPECT_EQ(parts.size(), pairs);
        for (size_t i = 0; i < parts.size() && i < pairs; i++)
        {
            const MIMESection* p = parts[i];
            const std::string out = (dir / "golden.out").string();
            ASSERT_EQ(decode(p->transfer_encoding, p->header_start, p->body_start, p->body_end, e.path().string(),
                             out.c_str(), 0, p->type_code),
                      DECODE_DONE);
            pieces::expect_golden_bytes(golden / (stem + "." + std::to_string(i + 1) + ".out"), slurp(out));
        }
        ParseMIMEMessageFree(root);
    }
    EXPECT_GE(messages, 2);
}

TEST_F(DecodeTest, QuotedPrintable)
{
    const struct
    {
        std::string in, out;
    } cases[] = {
        {"a=3Db\n", "a=b\n"},
        {"a= b\n", "a= b\n"},
        {"a=Zb\nc\n", "a=Zb\nc\n"}, // a stray "=" stays as it stands
        {"soft=\nbreak\n", "softbreak\n"},
        {"padded= \t\nbreak\n", "paddedbreak\n"},
        {"=4\nx\n", "=4\nx\n"},
        {"?ie=UTF8&a=3\n", "?ie=UTF8&a=3\n"},
        {"nul=00byte\n", std::string("nul\0byte\n", 9)},
        {"under_score\n", "under_score\n"},
        {"lower=c3=a9\n", "lower\xc3\xa9\n"},
        {"end=", "end"},
        {std::string(253, 'x') + "=41=42 tail\n", std::string(253, 'x') + "AB tail\n"}, // escape across 255
        {std::string(254, 'y') + "=\n" + "next\n", std::string(254, 'y') + "next\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in.substr(0, 40));
        // Output through a binary stream here: the bytes the decoder writes.
        EXPECT_EQ(run(decode_qp_section, c.in), c.out);
    }
}

TEST_F(DecodeTest, Base64)
{
    const struct
    {
        std::string in, out;
        int64_t cut; // bytes of the file after the body end
    } cases[] = {
        {"QUJD\nREVG\n\n--b--\n", "ABCDEF", 0},
        {"QQ==\n", "A", 0},
        {"QUJD \nRE VG\t\n", "ABCDEF", 0},  // blanks and tabs
        {"QUJDRA\n--b--\nQUJD\n", "ABCD", 0}, // missing padding: the boundary is no data
        {"QUJDR\n", "ABC", 0},                // a cut-off group gives its whole bytes only
        {"QUJD\nREVG\nR0hJ\n", "ABCDEF", 6},  // stops at the body end
        {"QU*JD\n", "ABC", 0},                // characters outside the alphabet are skipped
        {"QUI=QUJD\n", "AB", 0},              // a padded group ends the text
        {"QQ=x\nQUJD\n", "A", 0},
        {"Q=UJD\n", "ABC", 0},                // "=" before two characters of a group is skipped
        {"QUJD-QUJD\n", "ABC", 0},            // so is everything after a "-"
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(run(decode_b64_section, c.in, c.cut), c.out);
        EXPECT_EQ(run(decode_b64_section, c.in, c.cut, false), c.out);
    }
}

// Bodies many times the reader's buffer, of whole lines and of junk, padding and boundary
// characters anywhere, with and without a body end: the decoder gives what its rules say,
// byte by byte.
TEST_F(DecodeTest, Base64LongBodiesFollowTheRules)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto value = [](unsigned char c) -> int {
        const char* p = c ? std::strchr(alphabet, c) : nullptr;
        return p ? static_cast<int>(p - alphabet) : -1;
    };
    // The rules over the raw bytes of the body.
    auto model = [&](const std::string& body) {
        std::string out;
        int v[4], ch[4], got = 0;
        for (unsigned char c : body)
        {
            if (c == '-')
                break;
            const int val = c == '=' && got >= 2 ? 0 : value(c);
            if (val < 0)
                continue;
            ch[got] = c;
            v[got++] = val;
            if (got < 4)
                continue;
            out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
            if (ch[2] != '=')
                out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
            if (ch[2] != '=' && ch[3] != '=')
                out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
            if (ch[2] == '=' || ch[3] == '=')
                return out;
            got = 0;
        }
        if (got >= 2)
        {
            out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
            if (got == 3 && ch[2] != '=')
                out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
        }
        return out;
    };
    std::mt19937 rng(31);
    for (int round = 0; round < 24; round++)
    {
        std::string body;
        const size_t size = 1000 + rng() % 300000;
        const int junk = round % 4; // 0: clean lines; more: junk now and then
        while (body.size() < size)
        {
            const size_t n = rng() % 3 ? 76 : rng() % 100;
            for (size_t i = 0; i < n; i++)
                body += junk && rng() % (400 / junk) == 0 ? " \t*\r\x80\n"[rng() % 6] : alphabet[rng() % 64];
            body += rng() % 2 ? "\r\n" : "\n";
        }
        // Padding or a boundary in some, at any place of a group.
        if (round % 3 == 2)
            body.insert(body.size() / 2 + rng() % 1000, rng() % 2 ? "=" : "--b--\r\n");
        const int64_t cut = round % 2 ? static_cast<int64_t>(1 + rng() % (body.size() / 2)) : 0;
        SCOPED_TRACE(::testing::Message() << "round " << round << ", size " << body.size() << ", cut " << cut);
        const std::string path = file("long.msg", body, false);
        FILE* in = PlatFopen(path.c_str(), "rb");
        FILE* out = PlatFopen((dir / "long.bin").c_str(), "wb");
        const int64_t end = cut ? static_cast<int64_t>(body.size()) - cut - 1 : 0;
        EXPECT_EQ(decode_b64_section(in, out, 0, 0, end), 1);
        std::fclose(in);
        std::fclose(out);
        const std::string want = model(cut ? body.substr(0, body.size() - static_cast<size_t>(cut)) : body);
        const std::string got = slurp(dir / "long.bin");
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

TEST_F(DecodeTest, UuencodeCopyAndPgp)
{
    // "Cat" encoded, then the count-0 line and end.
    EXPECT_EQ(run(decode_uue_section, "#0V%T\n`\nend\nignored\n"), "Cat");
    EXPECT_EQ(run(decode_uue_section, "begin 644 c.txt\n#0V%T\nend\n"), "Cat");
    EXPECT_EQ(run(decode_uue_section, "#0V%T\nEND\n#0V%T\n"), "Cat");
    // A line whose trailing blanks were stripped still gives its count of bytes.
    EXPECT_EQ(run(decode_uue_section, "\"0V$\n`\n"), "Ca");

    EXPECT_EQ(run(decode_copy_section, "one\ntwo\n"), "one\ntwo\n");
    EXPECT_EQ(run(DecodePGPSection, "- -----BEGIN\nplain\n"), "-----BEGIN\nplain\n");
}

TEST_F(DecodeTest, DecodeFileResultsAndTextOutput)
{
    const std::string msg = file("m.msg", "Subject: s\n\nline 1\nbegin 644 x.zip\nM9&%T80``\nend\nline 2\n");
    const std::string out = (dir / "o.txt").string();
    EXPECT_EQ(decode(ENC_COPY, 0, 0, 0, "", out.c_str()), DECODE_NO_PATH);
    EXPECT_EQ(decode(ENC_COPY, 0, 0, 0, msg, nullptr), DECODE_NO_PATH);
    EXPECT_EQ(decode(ENC_COPY, 0, 1, 0, (dir / "absent.msg").string(), out.c_str()), DECODE_IO_ERROR);
    EXPECT_EQ(decode(ENC_COPY, 0, 1, 0, msg, (dir / "no" / "dir.txt").c_str()), DECODE_IO_ERROR);

    // All offsets 0: the whole file, whatever the encoding.
    EXPECT_EQ(decode(ENC_BASE64, 0, 0, 0, msg, out.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(out), slurp(msg));

    // Text decoders write text: CR LF on disk.
    const int64_t body = static_cast<int64_t>(slurp(msg).find("line 1"));
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, msg, out.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("line 1\nbegin 644 x.zip\nM9&%T80``\nend\nline 2\n"));

    // For display the embedded block goes; a 777 mode keeps it; a non-text part is not filtered.
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, msg, out.c_str(), 1), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("line 1\nline 2\n"));
    const std::string msg777 = file("m7.msg", "Subject: s\n\nline 1\nbegin 777 x.zip\nM9\nend\nline 2\n");
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, msg777, out.c_str(), 1), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("line 1\nbegin 777 x.zip\nM9\nend\nline 2\n"));
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, msg, out.c_str(), 1, MIME_TYPE_IMAGE), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("line 1\nbegin 644 x.zip\nM9&%T80``\nend\nline 2\n"));
    // The temporary folder is left empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "temp"));
}

// Parts of one message decode from the file its name stands for at each call: rewritten in
// place, replaced by a rename, removed, or another message between.
TEST_F(DecodeTest, EachPartComesFromTheFileAsItIsNow)
{
    const std::string out = (dir / "part.txt").string();
    const std::string msg = file("parts.msg", "H: 1\n\nfirst body\n");
    const int64_t body = 8; // after "H: 1\r\n\r\n"
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, msg, out.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("first body\n"));
    EXPECT_EQ(decode(ENC_COPY, 0, body + 6, 0, msg, out.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("body\n"));

    file("parts.msg", "H: 1\n\nsecond text\n"); // the same file, written again
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, msg, out.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("second text\n"));

    const std::string other = file("other.msg", "H: 1\n\nother\n");
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, other, out.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("other\n"));
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, msg, out.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("second text\n"));

    file("new.msg", "H: 1\n\nrenamed over\n");
    std::filesystem::rename(dir / "new.msg", msg);
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, msg, out.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(out), with_crlf("renamed over\n"));

    std::filesystem::remove(msg);
    EXPECT_EQ(decode(ENC_COPY, 0, body, 0, msg, out.c_str()), DECODE_IO_ERROR);
}

TEST_F(DecodeTest, UuencodeAsksWhereToSave)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    PmSetHeadless(TRUE);
    DecodeSetInteractive(1);
    const std::string msg = file("u.msg", "Subject: s\n\nbegin 644 c.txt\n#0V%T\nend\n");
    const int64_t body = static_cast<int64_t>(slurp(msg).find("#0V"));
    const std::string chosen = (dir / "chosen.bin").string();
    const std::string proposed = (dir / "proposed.bin").string();

    PmTestAnswerFileDlg("Choose File to Save As", nullptr); // cancelled
    EXPECT_EQ(decode(ENC_UUENCODE, body, body, 0, msg, proposed.c_str()), DECODE_CANCELLED);
    PmTestAnswerFileDlg("Choose File to Save As", chosen.c_str());
    EXPECT_EQ(decode(ENC_UUENCODE, body, body, 0, msg, proposed.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(chosen), "Cat");
    EXPECT_FALSE(std::filesystem::exists(proposed));

    // An existing file is kept when the overwrite question is cancelled.
    spit(chosen, "keep");
    UtilsBoxSetTestAnswer(0);
    PmTestAnswerFileDlg("Choose File to Save As", chosen.c_str());
    EXPECT_EQ(decode(ENC_UUENCODE, body, body, 0, msg, proposed.c_str()), DECODE_CANCELLED);
    EXPECT_EQ(slurp(chosen), "keep");
    UtilsBoxSetTestAnswer(1);
    PmTestAnswerFileDlg("Choose File to Save As", chosen.c_str());
    EXPECT_EQ(decode(ENC_UUENCODE, body, body, 0, msg, proposed.c_str()), DECODE_DONE);
    EXPECT_EQ(slurp(chosen), "Cat");
    UtilsBoxSetTestAnswer(-1);
    PmTestClearAnswers();
    if (g_global.userpath != saved.userpath)
        std::free(g_global.userpath); // remembered by the dialog; the fixture restores the setting
    DecodeSetInteractive(0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

TEST_F(DecodeTest, SkipFilterBlocks)
{
    const struct
    {
        std::string in, out;
    } cases[] = {
        {"a\n-----BEGIN PGP PUBLIC KEY BLOCK-----\nkey\n-----END PGP PUBLIC KEY BLOCK-----\nb\n", "a\nb\n"},
        {"a\nBEGIN 600 f.bin\ndata\nEnd\nb\n", "a\nb\n"},
        {"a\nbegin 500 miles\nb\n", "a\n"}, // never closed: the rest goes
        {"a\nbegin 1000 x\nb\n", "a\nbegin 1000 x\nb\n"},
        {"a\nbegin 644\nb\n", "a\nbegin 644\nb\n"},
        {"a\n--=BoGuS=\nb\n", "a\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        const std::string path = file("f.txt", c.in, false);
        FILE* in = PlatFopen(path.c_str(), "rb");
        FILE* out = PlatFopen((dir / "o.bin").c_str(), "wb");
        decode_skip_uue_pgp(in, out, "=BoGuS=");
        std::fclose(in);
        std::fclose(out);
        EXPECT_EQ(slurp(dir / "o.bin"), c.out);
    }
}

} // namespace
