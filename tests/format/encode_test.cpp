// Transfer encoding codes and names, the file encoders, quoted-printable texts, base64 strings
// and RFC 2047 encoded words.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "core/utils_str.h"
#include "format/charset.h"
#include "format/encode.h"
#include "platform/dos/dos.h"

namespace {

constexpr int kRowUtf8 = 1;
constexpr int kRowLatin1 = 2;

std::string take(char* p)
{
    std::string s = p ? p : "<null>";
    std::free(p);
    return s;
}

std::string b64_encode(const std::string& s)
{
    unsigned size = 0;
    char* p = Base64Encode(s.data(), static_cast<int>(s.size()), nullptr, &size);
    std::string r(p, size);
    std::free(p);
    return r;
}

std::optional<std::string> b64_decode(const std::string& s)
{
    unsigned size = 0;
    char* p = Base64Decode(s.c_str(), static_cast<int>(s.size()), nullptr, &size);
    if (!p)
        return std::nullopt;
    std::string r(p, size);
    std::free(p);
    return r;
}

std::string qp_line(const std::string& s, int body)
{
    UtilsStrBuf out = {};
    encode_qp_line(s.c_str(), &out, body);
    std::string r = out.data ? out.data : "<null>";
    std::free(out.data);
    return r;
}

std::string q_decode(const std::string& s)
{
    int len = -1;
    char* p = decode_q_string(s.c_str(), &len);
    std::string r(p, static_cast<size_t>(len));
    std::free(p);
    return r;
}

std::string decode_header(const std::string& s)
{
    return take(DecodeMIMEHeader(s.c_str()));
}

std::string encode_header(int kind, const std::string& s, int row)
{
    int len = -1;
    std::string r = take(EncodeMIMEHeader(kind, s.c_str(), row, &len));
    EXPECT_EQ(len, static_cast<int>(r.size()));
    return r;
}

// What glibc's iconv makes of s; nullopt when it refuses (also for an incomplete character).
std::optional<std::string> iconv_conv(const char* from, const char* to, const std::string& s)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return std::nullopt;
    std::string out(s.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(s.data());
    size_t il = s.size();
    char* op = out.data();
    size_t ol = out.size();
    bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

// The words of an encoder's result, each checked against RFC 2047's form and length.
struct Word
{
    std::string charset;
    char letter;
    std::string bytes; // decoded
};

std::vector<Word> split_words(const std::string& encoded)
{
    std::vector<Word> words;
    size_t pos = 0;
    while (pos <= encoded.size())
    {
        size_t sep = encoded.find("\n ", pos);
        std::string w = encoded.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
        EXPECT_LE(w.size(), 75u) << w;
        EXPECT_EQ(w.find_first_of(" \t\r\n"), std::string::npos) << w;
        EXPECT_EQ(w.compare(0, 2, "=?"), 0) << w;
        EXPECT_EQ(w.compare(w.size() - 2, 2, "?="), 0) << w;
        size_t q1 = w.find('?', 2), q2 = w.find('?', q1 + 1);
        Word word{w.substr(2, q1 - 2), w[q1 + 1], {}};
        EXPECT_EQ(q2, q1 + 2) << w;
        std::string payload = w.substr(q2 + 1, w.size() - q2 - 3);
        EXPECT_EQ(payload.find('?'), std::string::npos) << w;
        EXPECT_FALSE(payload.empty()) << w;
        word.bytes = word.letter == 'b' ? b64_decode(payload).value_or("<bad>") : q_decode(payload);
        words.push_back(word);
        if (sep == std::string::npos)
            break;
        pos = sep + 2;
    }
    return words;
}

// An RFC 2045 reader of body-mode quoted-printable: soft breaks join, escapes give bytes.
std::string qp_body_decode(const std::string& s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); i++)
    {
        if (s[i] != '=')
            r += s[i];
        else if (i + 1 < s.size() && s[i + 1] == '\n')
            i++;
        else
        {
            r += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return r;
}

size_t longest_line(const std::string& s)
{
    size_t longest = 0, start = 0;
    for (size_t i = 0; i <= s.size(); i++)
        if (i == s.size() || s[i] == '\n')
        {
            longest = std::max(longest, i - start);
            start = i + 1;
        }
    return longest;
}

int row_of(const char* name)
{
    int row = -1;
    ConvertCharsetFromName(name, &row);
    EXPECT_STREQ(CharsetTable[row].mime_name, name);
    return row;
}

using EncodeTest = CodecTest;

// ---------------------------------------------------------------------------------------------
// Codes and names

TEST_F(EncodeTest, EncodingCodesAndNames)
{
    const struct
    {
        const char* name;
        int code;
    } cases[] = {
        {"Quoted-Printable", ENC_QP}, {"BASE64", ENC_BASE64}, {"base64", ENC_BASE64}, {"7bit", ENC_COPY},
        {"8BIT", ENC_COPY},           {"Binary", ENC_COPY},   {"x-uuencode", ENC_UUENCODE},
        {"X-UUEncode", ENC_UUENCODE}, {"base-64", ENC_NONE},  {"", ENC_NONE}, {"quoted", ENC_NONE},
        // Header values keep trailing blanks: a mended build trims them (the Part did not).
        {"base64 ", ENC_BASE64},      {" quoted-printable\t", ENC_QP},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeGetEncodingCode(c.name, 99), c.code) << '"' << c.name << '"';
    EXPECT_EQ(EncodeGetEncodingCode(nullptr, ENC_QP_PGP), ENC_QP_PGP);

    const char* names[] = {"7bit", "7bit", "quoted-printable", "7bit", "uuencode", "base64", "binhex", "7bit"};
    for (int code = 0; code < 8; code++)
        EXPECT_STREQ(EncodeGetEncodingName(code), names[code]) << code;
    EXPECT_STREQ(EncodeGetEncodingName(8), "7bit");
    EXPECT_STREQ(EncodeGetEncodingName(-1), "7bit");
}

// ---------------------------------------------------------------------------------------------
// Quoted-printable

TEST_F(EncodeTest, QpLineBodyAndHeaderModes)
{
    const struct
    {
        std::string text;
        int body;
        std::string expected;
    } cases[] = {
        {std::string(80, 'a'), 1, std::string(73, 'a') + "=\n" + std::string(7, 'a')},
        {std::string(73, 'a'), 1, std::string(73, 'a')},
        {std::string(74, 'a'), 1, std::string(73, 'a') + "=\na"},
        {"a\tb", 1, "a=09b"},
        {"end \n", 1, "end \n"},  // a blank before the line feed stays
        {"end ", 1, "end=20"},    // only a blank that ends the text is encoded
        {"a=b?c_d\r\n", 1, "a=3Db=3Fc=5Fd\r\n"},
        {"J\xC3\xB6rg\x7F", 1, "J=C3=B6rg=7F"},
        {"a b?", 0, "a_b=3F"},
        {"a b ", 0, "a_b=20"},
        {"x\r\ny", 0, "x=0D=0Ay"},
        {std::string(80, 'a'), 0, std::string(80, 'a')}, // no soft breaks in header mode
        {"", 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qp_line(c.text, c.body), c.expected) << c.text;

    // An escape that would cross column 76 moves behind the soft break.
    std::string s = std::string(72, 'a') + "\xFF\xFF";
    std::string r = qp_line(s, 1);
    EXPECT_EQ(r, std::string(72, 'a') + "=FF=\n=FF");
    // The column starts again behind each line feed.
    EXPECT_EQ(qp_line(std::string(70, 'a') + "\n" + std::string(70, 'b'), 1),
              std::string(70, 'a') + "\n" + std::string(70, 'b'));
}

TEST_F(EncodeTest, QpBodyLinesStayWithin76AndDecodeBack)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++)
    {
        std::string text;
        int len = static_cast<int>(rng() % 600);
        for (int i = 0; i < len; i++)
        {
            unsigned v = rng() % 10;
            text += v < 6 ? static_cast<char>('a' + rng() % 26) : v < 7 ? ' ' : v < 8 ? '\n' : static_cast<char>(rng());
        }
        std::string r = qp_line(text, 1);
        EXPECT_LE(longest_line(r), 76u);
        std::string no_nul = text.substr(0, text.find('\0'));
        EXPECT_EQ(qp_body_decode(r), no_nul);
    }
}

// RFC 2045 section 6.7: a long line comes out in lines of at most 76 characters that an RFC
// reader joins again; "=" is always encoded.
TEST_F(EncodeTest, QpRfc2045Example)
{
    std::string text = "Now's the time for all folk to come to the aid of their country, and "
                       "2+2=4 is all they need to know about it.";
    std::string r = qp_line(text, 1);
    EXPECT_LE(longest_line(r), 76u);
    EXPECT_NE(r.find("=\n"), std::string::npos);
    EXPECT_NE(r.find("=3D"), std::string::npos);
    EXPECT_EQ(qp_body_decode(r), text);
}

TEST_F(EncodeTest, QpStringsAndQDecoding)
{
    int len = -1;
    EXPECT_EQ(take(EncodeQPString("a b?", 0, kRowLatin1, &len)), "a_b=3F");
    EXPECT_EQ(len, 6);
    EXPECT_EQ(take(EncodeQPString("a b?", 1, kRowLatin1, &len)), "=?iso-8859-1?q?a_b=3F?=");
    EXPECT_EQ(len, 23);
    EXPECT_EQ(EncodeQPString(nullptr, 1, kRowLatin1, &len), nullptr);
    EXPECT_EQ(len, 0);
    // An empty text makes no encoded word (RFC 2047 words hold at least one character).
    EXPECT_EQ(take(EncodeQPString("", 1, kRowUtf8, &len)), "");

    const struct
    {
        const char* in;
        std::string out;
    } q[] = {
        {"=3D_x", "= x"},   {"J=F6rg", "J\xF6rg"}, {"a=4", "a\x04"},   {"=", "="},
        {"=zz", "=zz"},     {"=4G", "\x04G"},      {"=3d", "="},       {"", ""},
        {"a=00b", std::string("a\0b", 3)},
    };
    for (const auto& c : q)
        EXPECT_EQ(q_decode(c.in), c.out) << c.in;

    EXPECT_EQ(take(DecodeQPString("=3D_x", 2, &len)), "= x");
    EXPECT_EQ(len, 3);
    EXPECT_EQ(take(DecodeQPString("=3D_x", 5, &len)), "");
    EXPECT_EQ(len, 0);
    EXPECT_EQ(take(DecodeQPString(nullptr, 2, &len)), "");
    EXPECT_EQ(len, 0);
}

// ---------------------------------------------------------------------------------------------
// Base64 strings

TEST_F(EncodeTest, Base64Rfc4648Vectors)
{
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors)
    {
        EXPECT_EQ(b64_encode(v[0]), v[1]);
        if (*v[1])
        {
            EXPECT_EQ(b64_decode(v[1]), v[0]);
        }
    }
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    EXPECT_EQ(b64_decode(b64_encode(all)), all); // 8-bit and zero bytes survive
}

TEST_F(EncodeTest, Base64DecodeRules)
{
    EXPECT_EQ(b64_decode("QQ=="), "A");
    EXPECT_EQ(b64_decode("+ dXNlcg=="), "user");       // a server's continuation line
    EXPECT_EQ(b64_decode("QUJD\r\nREVG"), "ABC");     // a carriage return ends it quietly
    EXPECT_EQ(b64_decode("QUJDREVG"), "ABCDEF");
    EXPECT_EQ(b64_decode("QUJD"), "ABC");
    EXPECT_EQ(b64_decode("QUI=QUJD"), "AB");          // "=" in the fourth place ends it
    EXPECT_EQ(b64_decode("QQ=BQUJD"), "A\x01" "ABC"); // "=" only in the third place drops one byte
    EXPECT_EQ(b64_decode("\rQUJD"), std::nullopt);    // no result at all
    EXPECT_EQ(b64_decode("+ \rQUJD"), std::nullopt);

    // A length shorter than the text bounds the decoding.
    unsigned size = 0;
    char* p = Base64Decode("QUJDREVG", 4, nullptr, &size);
    EXPECT_EQ(std::string(p, size), "ABC");
    std::free(p);

    // Into a caller's buffer: at most *size bytes, then a zero.
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    size = 2;
    EXPECT_EQ(Base64Decode("QUJD", -1, buf, &size), buf);
    EXPECT_EQ(size, 2u);
    EXPECT_STREQ(buf, "AB");
    size = 5;
    Base64Decode("\rQUJD", -1, buf, &size);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(Base64Decode("QUJD", -1, buf, nullptr), "ABC");
    size = 7;
    EXPECT_STREQ(Base64Decode("QUJDRA==", -1, buf, &size), "ABCD");
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(Base64Encode("abc", 3, buf, nullptr), "YWJj");
    size = 3;
    EXPECT_STREQ(Base64Encode("abc", 3, buf, &size), "YWJ");
    EXPECT_EQ(size, 3u);
}

TEST_F(EncodeTest, Base64DecodeLogsBadInput)
{
    EXPECT_EQ(b64_decode("QUJD\n"), "ABC"); // the line feed is bad input; the bytes stay
    EXPECT_EQ(b64_decode("QU JD"), "");
    EXPECT_EQ(b64_decode(""), "");
    EXPECT_EQ(b64_decode("QUJ"), ""); // a group cut off by the end is dropped
    std::string log = log_text();
    EXPECT_NE(log.find("from64totext: bad input [\\x0A]"), std::string::npos) << log;
    EXPECT_NE(log.find("from64totext: bad input [ ]"), std::string::npos) << log;
    EXPECT_NE(log.find("from64totext: bad input []"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------------
// Encoded words

TEST_F(EncodeTest, EncodeMimeHeaderKinds)
{
    EXPECT_EQ(encode_header(ENCWORD_B, "abc", kRowUtf8), "=?utf-8?b?YWJj?=");
    EXPECT_EQ(encode_header(ENCWORD_Q, "a b?", kRowLatin1), "=?iso-8859-1?q?a_b=3F?=");
    EXPECT_EQ(encode_header(3, "a b?", kRowUtf8), "a b?");
    EXPECT_EQ(encode_header(ENCWORD_B, "", kRowUtf8), "");
    int len = -1;
    EXPECT_EQ(EncodeMIMEHeader(ENCWORD_B, nullptr, kRowUtf8, &len), nullptr);
    EXPECT_EQ(len, 0);
    // A row outside the table stands for the default row (utf-8).
    EXPECT_EQ(encode_header(ENCWORD_B, "abc", 99), "=?utf-8?b?YWJj?=");
}

// A long text becomes several complete words of at most 75 characters, each cut between whole
// UTF-8 characters, joined by folding line breaks; it decodes back, also as a header reader
// unfolds it.
TEST_F(EncodeTest, LongTextBecomesCompleteWordsUtf8)
{
    const std::string texts[] = {
        repeat("Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen! ", 12),
        repeat("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 40),                 // three-byte characters
        repeat("x\xF0\x9F\x98\x80", 50),                                    // four-byte characters
        repeat("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ", 30),    // Cyrillic
        std::string(300, 'a') + " " + std::string(200, '?'),
    };
    for (int kind : {ENCWORD_B, ENCWORD_Q})
        for (const std::string& text : texts)
        {
            std::string r = encode_header(kind, text, kRowUtf8);
            std::vector<Word> words = split_words(r);
            ASSERT_GT(words.size(), 1u);
            std::string joined;
            for (const Word& w : words)
            {
                EXPECT_EQ(w.charset, "utf-8");
                EXPECT_EQ(w.letter, kind == ENCWORD_B ? 'b' : 'q');
                EXPECT_TRUE(iconv_conv("UTF-8", "UTF-16LE", w.bytes)) << "word cut inside a character";
                joined += w.bytes;
            }
            EXPECT_EQ(joined, text);
            EXPECT_EQ(decode_header(r), text);
            std::string unfolded = r;
            for (size_t p; (p = unfolded.find("\n ")) != std::string::npos;)
                unfolded.erase(p, 2); // a continuation that begins with "=?" joins without a blank
            EXPECT_EQ(decode_header(unfolded), text);
        }
}

// The cut falls between whole characters of the charset in use; words of ISO-2022 texts each
// end in the initial state and begin with the designation they need.
TEST_F(EncodeTest, LongTextBecomesCompleteWordsMultibyteCharsets)
{
    const std::string japanese = repeat("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD"
                                        "\xE3\x82\xB9\xE3\x83\x88 abc ",
                                        8);
    const std::string kana = repeat("\xEF\xBD\xB6\xEF\xBE\x80\xE6\xBC\xA2\xE5\xAD\x97 ", 15); // half-width kana
    const std::string korean = repeat("\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94 ok ", 10);
    const std::string hans = repeat("\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95 x", 12);
    const std::string hant = repeat("\xE4\xB8\xAD\xE6\x96\x87\xE6\xB8\xAC\xE8\xA9\xA6 x", 12);
    const struct
    {
        const char* mime;
        const char* iconv_name;
        const std::string& text;
        bool stateful;
    } cases[] = {
        {"shift-jis", "SHIFT_JIS", japanese, false}, {"shift-jis", "SHIFT_JIS", kana, false},
        {"euc-jp", "EUC-JP", japanese, false},       {"euc-jp", "EUC-JP", kana, false},
        {"euc-kr", "EUC-KR", korean, false},         {"gb2312", "GB2312", hans, false},
        {"gbk", "GBK", hans, false},                 {"big5", "BIG5", hant, false},
        {"iso-2022-jp", "ISO-2022-JP", japanese, true}, {"iso-2022-kr", "ISO-2022-KR", korean, true},
    };
    for (const auto& c : cases)
        for (int kind : {ENCWORD_B, ENCWORD_Q})
        {
            SCOPED_TRACE(std::string(c.mime) + (kind == ENCWORD_B ? " b" : " q"));
            std::optional<std::string> bytes = iconv_conv("UTF-8", c.iconv_name, c.text);
            ASSERT_TRUE(bytes);
            std::string r = encode_header(kind, *bytes, row_of(c.mime));
            std::vector<Word> words = split_words(r);
            ASSERT_GT(words.size(), 1u);
            std::string joined_bytes, joined_text;
            for (const Word& w : words)
            {
                std::optional<std::string> t = iconv_conv(c.iconv_name, "UTF-8", w.bytes);
                ASSERT_TRUE(t) << "word cut inside a character";
                joined_bytes += w.bytes;
                joined_text += *t;
            }
            EXPECT_EQ(joined_text, c.text);
            EXPECT_EQ(decode_header(r), c.text);
            if (!c.stateful)
            {
                EXPECT_EQ(joined_bytes, *bytes);
            }
        }
}

// The examples of RFC 2047 section 8 and of the Part. The Part keeps the blanks between two
// adjacent encoded words ("a b" where RFC 2047 gives "ab"); a folding line break between two
// words goes, as unfolding removes it.
TEST_F(EncodeTest, DecodeRfc2047Examples)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "Keith Moore <moore@cs.utk.edu>"},
        {"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>", "Keld J\xC3\xB8rn Simonsen <keld@dkuug.dk>"},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>", "Andr\xC3\xA9 Pirard <PIRARD@vm1.ulg.ac.be>"},
        {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n    "
         "=?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
         "If you can read this you understand the example."},
        {"(=?ISO-8859-1?Q?a?=)", "(a)"},
        {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(a b)"},   // RFC 2047: "(ab)"
        {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(a  b)"}, // RFC 2047: "(ab)"
        {"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
        {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
        {"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a  b)"},
        // The Part's own examples.
        {"Hello =?ISO-8859-1?Q?J=F6rg?= and =?ISO-8859-1?B?SvZyZw==?=", "Hello J\xC3\xB6rg and J\xC3\xB6rg"},
        {"Price =? unknown", "Price =? unknown"},
        {"no words at all", "no words at all"},
        {"", ""},
        {"=?utf-8?q?a?==?utf-8?q?b?=", "ab"},
        {"=?utf-8?q?" "?= =?utf-8?q?b?=", "=?utf-8?q?" "?= =?utf-8?q?b?="}, // an empty word ends the decoding
        {"=?utf-8?b?SsO2cmc=?= tail", "J\xC3\xB6rg tail"},
        {"=?utf-8*en?q?J=C3=B6rg?=", "J\xC3\xB6rg"},                    // RFC 2231 language
        {"=?ISO-8859-1?X?abc?= end", " end"},                           // decodes to nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_header(c.in), c.out) << c.in;
    EXPECT_EQ(decode_header(std::string()), "");
    EXPECT_EQ(take(DecodeMIMEHeader(nullptr)), "");
    std::string log = log_text();
    EXPECT_NE(log.find("DecodeMIMEHeaderGUTS: decode_[X]_string() returned NULL for [abc]"), std::string::npos)
        << log;
}

TEST_F(EncodeTest, DecodeGutsStepsThroughWords)
{
    DecodeMIMEHeaderState st;
    DecodeMIMEHeaderStateInit(&st);
    const char* text = "x =?ISO-8859-1?q?a?= y =?utf-8?B?Yg==?=";
    const char* start = nullptr;
    const char* p = DecodeMIMEHeaderGUTS(text, &start, &st);
    EXPECT_EQ(start, text + 2);
    EXPECT_STREQ(p, " y =?utf-8?B?Yg==?=");
    EXPECT_EQ(std::string(st.text, st.length), "a");
    p = DecodeMIMEHeaderGUTS(p, &start, &st);
    EXPECT_STREQ(p, "");
    EXPECT_EQ(std::string(st.text, st.length), "b");
    EXPECT_STREQ(st.charset, "ISO-8859-1"); // the first word's
    EXPECT_STREQ(st.encoding, "q");
    EXPECT_EQ(DecodeMIMEHeaderGUTS(p, &start, &st), nullptr);
    EXPECT_EQ(DecodeMIMEHeaderGUTS(nullptr, &start, &st), nullptr);
    const char* none = "a =?b?c";
    EXPECT_EQ(DecodeMIMEHeaderGUTS(none, &start, &st), none);
    DecodeMIMEHeaderStateFree(&st);
}

TEST_F(EncodeTest, DecodeLimits)
{
    // At most 700 words decode; what follows the 700th is dropped.
    std::string text = repeat("=?utf-8?q?a?=", 701) + " tail";
    EXPECT_EQ(decode_header(text), std::string(700, 'a'));
    // A word longer than RFC 2047 allows, as other mailers write them, decodes whole.
    std::string long_text = repeat("0123456789", 40);
    EXPECT_EQ(decode_header("=?utf-8?b?" + b64_encode(long_text) + "?="), long_text);
    EXPECT_EQ(decode_header("=?utf-8?q?" + long_text + "=41?="), long_text + "A");
    std::string log = log_text();
    EXPECT_NE(log.find("DecodeMIMEHeader: Exceeded max encodings [700]"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Round trips over empty input, one byte, line-length edges and 8-bit bytes

TEST_F(EncodeTest, StringCodecRoundTrips)
{
    std::vector<std::string> inputs = {"", "a", "\xFF", " ", "=", "?", "_", "a b", "\x01\x7F\x80\xFE"};
    for (size_t n : {44u, 45u, 46u, 53u, 54u, 55u, 62u, 63u, 64u, 72u, 73u, 74u, 75u, 76u, 77u, 990u, 991u})
    {
        inputs.push_back(std::string(n, 'x'));
        std::string mixed;
        for (size_t i = 0; i < n; i++)
            mixed += static_cast<char>(i % 3 ? 'a' + i % 26 : 0x80 + i % 127);
        inputs.push_back(mixed);
    }
    for (const std::string& in : inputs)
    {
        SCOPED_TRACE(in.size());
        EXPECT_EQ(b64_decode(b64_encode(in)).value_or("<none>"), in);
        int len = -1;
        std::string q = take(EncodeQPString(in.c_str(), 0, kRowUtf8, nullptr));
        EXPECT_EQ(take(DecodeQPString(q.c_str(), 2, &len)), in);
        // Encoded words of latin-1 bytes decode into the UTF-8 user code page.
        std::optional<std::string> utf8 = iconv_conv("WINDOWS-1252", "UTF-8", in);
        for (int kind : {ENCWORD_B, ENCWORD_Q})
        {
            std::string w = encode_header(kind, in, kRowLatin1);
            if (!in.empty())
                split_words(w);
            if (utf8)
            {
                EXPECT_EQ(decode_header(w), *utf8);
            }
        }
    }
    // UTF-8 texts through utf-8 words.
    for (const std::string& in : {std::string("\xC3\xA9"), repeat("\xC3\xA9", 30), repeat("\xE2\x82\xAC", 25)})
        for (int kind : {ENCWORD_B, ENCWORD_Q})
            EXPECT_EQ(decode_header(encode_header(kind, in, kRowUtf8)), in);
}

// ---------------------------------------------------------------------------------------------
// File encoders

class EncodeFileTest : public CodecTest
{
protected:
    std::string file(const std::string& name, const std::string& data)
    {
        spit(dir / name, data);
        return (dir / name).string();
    }
    // EncodeFile's result and output in a binary memory stream.
    std::pair<int, std::string> encode(int code, const std::string& path)
    {
        int r = -1;
        std::string out = capture([&](FILE* f) { r = EncodeFile(code, path.c_str(), f); });
        return {r, out};
    }
};

TEST_F(EncodeFileTest, Uuencode)
{
    EXPECT_EQ(encode(ENC_UUENCODE, file("empty.bin", "")), std::make_pair(1, std::string("begin 644 empty.bin\n`\nend\n\n")));
    EXPECT_EQ(encode(ENC_UUENCODE, file("cat.txt", "Cat")), std::make_pair(1, std::string("begin 644 cat.txt\n#0V%T\n`\nend\n\n")));
    // 45 bytes make a full line "M..."; zero values are backquotes.
    std::string data(46, '\0');
    auto [r, out] = encode(ENC_UUENCODE, file("z.bin", data));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out, "begin 644 z.bin\nM" + std::string(60, '`') + "\n!````\n`\nend\n\n");
    // The name stays on its line.
    EXPECT_EQ(encode(ENC_UUENCODE, file("a\nb", "")).second, "begin 644 a_b\n`\nend\n\n");
}

TEST_F(EncodeFileTest, Base64LinesMatchCoreutils)
{
    std::string data;
    std::mt19937 rng(3);
    for (int i = 0; i < 54 * 40 + 17; i++)
        data += static_cast<char>(rng());
    std::string path = file("data.bin", data);
    auto [r, out] = encode(ENC_BASE64, path);
    EXPECT_EQ(r, 1);
    std::string reference;
    FILE* p = popen(("base64 -w72 " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        reference.append(buf, n);
    pclose(p);
    EXPECT_EQ(out, reference + "\n\n");
    EXPECT_EQ(encode(ENC_BASE64, file("empty.bin", "")), std::make_pair(1, std::string("\n\n")));
}

TEST_F(EncodeFileTest, QuotedPrintableAndCopyReadTheFileAsText)
{
    // Stored with CR LF: the text reader gives line feeds.
    std::string long_line(1200, 'w');
    std::string path = file("body.txt", "caf\xC3\xA9 = ok \r\n" + long_line + "\r\nlast ");
    auto [r, out] = encode(ENC_QP, path);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out.rfind("caf=C3=A9 =3D ok \n", 0), 0u) << out;
    EXPECT_LE(longest_line(out), 76u); // also across the pieces of a long line
    EXPECT_EQ(qp_body_decode(out), "caf\xC3\xA9 = ok \n" + long_line + "\nlast ");
    EXPECT_EQ(out.substr(out.size() - 7), "last=20");

    std::string bin = std::string("a\0b\r\nc", 6);
    auto [rc, copied] = encode(ENC_COPY, file("copy.txt", bin));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(copied, std::string("a\0b\nc", 5));
    EXPECT_EQ(encode(ENC_NONE, file("copy.txt", "x\r\n")).second, "x\n");
}

TEST_F(EncodeFileTest, Failures)
{
    std::string path = file("a.txt", "abc");
    for (int code : {ENC_NONE, ENC_QP, ENC_UUENCODE, ENC_BASE64})
    {
        EXPECT_EQ(EncodeFile(code, path.c_str(), nullptr), 0) << code;
        EXPECT_EQ(encode(code, (dir / "missing").string()), std::make_pair(0, std::string())) << code;
    }
    EXPECT_EQ(encode_uue_file(path.c_str(), nullptr), 0);
    EXPECT_EQ(encode_b64_file(path.c_str(), nullptr), 0);
    // BinHex passes its own result on: 1 when the file cannot be read.
    EXPECT_EQ(encode(ENC_BINHEX, (dir / "missing").string()), std::make_pair(1, std::string()));
    EXPECT_EQ(encode(ENC_BINHEX, path).first, 0);
    std::string log = log_text();
    EXPECT_NE(log.find("encode_b64_file"), std::string::npos) << log;
}

// A write that fails (a full disk) is no success.
TEST_F(EncodeFileTest, FailedWriteIsNoSuccess)
{
    log_text(); // the log stays out of the full disk
    std::string path = file("a.txt", "abc");
    FILE* out = PlatFopen((dir / "out.txt").c_str(), "w");
    ASSERT_NE(out, nullptr);
    PlatTestSetDiskFull(true, 0);
    for (int code : {ENC_NONE, ENC_QP, ENC_UUENCODE, ENC_BASE64})
        EXPECT_EQ(EncodeFile(code, path.c_str(), out), 0) << code;
    EXPECT_EQ(EncodeFile(ENC_BINHEX, path.c_str(), out), 1);
    PlatTestSetDiskFull(false, 0);
    std::fclose(out);
}

} // namespace
