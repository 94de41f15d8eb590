// MIME section trees of message files, header values with parameters, names, the walker, and
// decoded parts compared with the originals.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "format/assoc.h"
#include "format/charset.h"
#include "format/decode.h"
#include "format/encode.h"
#include "format/mimetype.h"
#include "mime_fixture.h"
#include "mime_tree_records.h"
#include "platform/dos/dos.h"
#include "tests/reader_pieces.h"

namespace {

// Builds messages as text, parses them into trees of sections and compares structure, header
// fields and byte offsets with expected values. The encoders here produce attachments from known
// bytes, so that decoding a section by its offsets must give those bytes back. Trees are flattened
// into rows and printed as one string, which makes a failure readable as a whole. Several tests
// change global switches and put them back themselves.
std::string b64(const std::string& data)
{
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t col = 0;
    for (size_t i = 0; i < data.size(); i += 3)
    {
        // Three bytes form a 24-bit group. The casts keep bytes above 127 from being extended with
        // their sign.
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size())
            v |= static_cast<unsigned char>(data[i + 2]);
        // Each six bits pick one letter: "Hel" is 48 65 6C, which splits into 18, 6, 21 and 44 and
        // gives "SGVs".
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        // A last group of one byte ends in two equals signs, and one of two bytes in one.
        out += i + 1 < data.size() ? k[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? k[v & 63] : '=';
        // A line ends after 76 letters, which is 57 bytes of data.
        if ((col += 4) >= 76)
        {
            out += '\n';
            col = 0;
        }
    }
    // Finishes a partial last line. Empty data gives an empty string.
    if (col)
        out += '\n';
    return out;
}

// Encodes the lines after a uuencode begin line, which the caller writes itself, and closes with
// the end line.
std::string uue(const std::string& data)
{
    std::string out;
    // A zero is written as a backquote and not as a blank, so no line can lose blanks at its end.
    auto ch = [](unsigned v) { return static_cast<char>(v ? v + 32 : '`'); };
    for (size_t i = 0; i < data.size(); i += 45)
    {
        // Each line holds up to 45 bytes and starts with its count as a character: 45 + 32 is "M".
        size_t n = std::min<size_t>(45, data.size() - i);
        out += ch(static_cast<unsigned>(n));
        for (size_t j = 0; j < n; j += 3)
        {
            // Bytes missing from the last group of three are filled with zeros, and the count
            // tells the decoder to drop them.
            unsigned char a = data[i + j], b = j + 1 < n ? data[i + j + 1] : 0, c = j + 2 < n ? data[i + j + 2] : 0;
            out += ch(a >> 2);
            out += ch(((a & 3) << 4) | (b >> 4));
            out += ch(((b & 15) << 2) | (c >> 6));
            out += ch(c & 63);
        }
        out += '\n';
    }
    // A line with the count zero marks the end of the data.
    out += "`\nend\n";
    return out;
}

// The sequence of std::mt19937 is fixed by the standard, so a seed gives the same bytes on each
// run and platform.
std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// One section of a tree in the form the tests compare.
struct Row
{
    int depth;
    // 0 for the root, 1 for a MIME part and 3 for a uuencoded block found in a text body.
    int pseudo;
    std::string type; // "type/subtype"
    int encoding;
    // -2 in the tests whose message names no MIME type or character set at all.
    int charset;
    std::string name; // ct name, else disposition filename
    int children;
};

// Puts a section before its children, so the rows read in the order of the message.
void flatten(const MIMESection* s, int depth, std::vector<Row>& rows)
{
    // The first name that is not empty wins, with the Content-Type name ahead of the one in the
    // disposition.
    std::string name = *s->ct_name ? s->ct_name : (*s->cd_filename ? s->cd_filename : s->ct_filename);
    rows.push_back({depth, s->pseudo_kind, std::string(s->type) + "/" + s->subtype, s->transfer_encoding,
                    s->charset_id, name, s->child_count});
    for (int i = 0; i < s->child_count; i++)
        flatten(s->children[i], depth + 1, rows);
}

// One line for each row, indented two blanks per level, with the number of children last.
std::string describe(const std::vector<Row>& rows)
{
    std::string out;
    for (const Row& r : rows)
        out += std::string(static_cast<size_t>(r.depth) * 2, ' ') + std::to_string(r.pseudo) + " " + r.type + " enc " +
               std::to_string(r.encoding) + " cs " + std::to_string(r.charset) + " [" + r.name + "] " +
               std::to_string(r.children) + "\n";
    return out;
}

// What a text-mode stream reads back from a file.
std::string read_text(const std::string& path)
{
    // Text mode, so the carriage returns of CR LF line ends do not reach the comparison.
    FILE* fp = PlatFopen(path.c_str(), "r");
    // A marker instead of a crash: the comparison then fails and shows the cause.
    if (!fp)
        return "<unreadable>";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        s.append(buf, n);
    std::fclose(fp);
    return s;
}

// Adds decoding to the message fixture. Decoding is switched to non-interactive, as no user is
// there to answer.
class MimeTreeTest : public MimeTest
{
protected:
    void SetUp() override
    {
        MimeTest::SetUp();
        DecodeSetInteractive(0);
    }
    void TearDown() override
    {
        // The switch is global, so it is restored before the base fixture is taken down.
        DecodeSetInteractive(1);
        MimeTest::TearDown();
    }

    // Decodes a section of the message file into a new file; its bytes (binary) or what a
    // text stream reads back (text).
    std::string decoded(const MIMESection* s, const std::string& msg_path, bool text)
    {
        // DecodeFile works from an attachment record, so the section's encoding, type and offsets
        // are copied into one.
        AttachInfo* info = AssocAttachInfoCreate(nullptr);
        info->transfer_encoding = s->transfer_encoding;
        info->header_start = s->header_start;
        info->body_start = s->body_start;
        info->body_end = s->body_end;
        info->type_code = s->type_code;
        info->subtype_code = s->subtype_code;
        // Each call reuses the same output file, so a result has to be read before the next
        // section is decoded.
        std::string out = (dir / "out.bin").string();
        EXPECT_EQ(DecodeFile(info, msg_path.c_str(), out.c_str(), 0), DECODE_DONE);
        AssocAttachInfoFree(info);
        return text ? read_text(out) : slurp(out);
    }

    // Looks the number up instead of writing it into the expected trees.
    static int id_of(const char* charset) { return ConvertCharsetFromName(charset, nullptr); }
};

// ---------------------------------------------------------------------------------------------

TEST_F(MimeTreeTest, NestedMultipartsWithMessagePartAndBinaryAttachments)
{
    // 3,000 bytes divide evenly into groups of three and need no padding. The 1,001 bytes of the
    // image leave two over, which tests a padded end.
    const std::string pdf = random_bytes(3000, 1);
    const std::string png = random_bytes(1001, 2);
    // Puts many rules in one message: a folded Content-Type, a multipart inside a multipart,
    // blanks after an encoding name, a message as a part, and text before the first and after the
    // last boundary.
    const std::string msg = "From: a@x\nTo: b@y\nSubject: nested\nMIME-Version: 1.0\n"
                            "Content-Type: multipart/mixed;\n boundary=\"outer\"; charset=iso-8859-1\n\n"
                            "Preamble text.\n"
                            "--outer\n"
                            "Content-Type: multipart/alternative; boundary=inner\n\n"
                            "--inner\n"
                            "Content-Type: text/plain; charset=utf-8\n"
                            "Content-Transfer-Encoding: quoted-printable\n\n"
                            "Gr=C3=BC=C3=9Fe, a soft=\n break.\nlast line\n"
                            "--inner\n"
                            "Content-Type: text/html\n\n"
                            "<p>hi</p>\n"
                            "--inner--\n"
                            "--outer\n"
                            "Content-Type: application/pdf; name=\"r.pdf\"\n"
                            "Content-Transfer-Encoding: base64 \t\n"
                            "Content-Disposition: attachment; filename=\"report.pdf\"\n\n" +
                            b64(pdf) +
                            "\n--outer\n"
                            "Content-Type: message/rfc822\n\n"
                            "From: c@z\nSubject: inner message\n\nInner body.\n"
                            "--outer\n"
                            "Content-Type: image/png; name=\"a/b:c.png\"\n"
                            "Content-Transfer-Encoding: base64\n\n" +
                            b64(png) + "--outer--\nEpilogue.\n";
    // Both line ends are parsed, since the offsets are counted in bytes and differ between the two
    // files.
    for (bool crlf : {true, false})
    {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        MessageRecord* m = message(msg, crlf, crlf ? "crlf.msg" : "lf.msg");
        MIMESection* root = ParseMIMEMessage(m);
        ASSERT_NE(root, nullptr);
        std::vector<Row> rows;
        flatten(root, 0, rows);
        // The character set of the outer header passes down to parts that name none, so this
        // number also appears beside the attachments.
        const int latin1 = id_of("iso-8859-1");
        // The encodings here are 1 for none given, 2 for quoted-printable and 5 for base64. The
        // message part is not opened, hence its 0 children. In the image's name the slash becomes
        // %2f and the colon a hyphen.
        const std::string expect =
            "0 multipart/mixed enc 1 cs " + std::to_string(latin1) + " [] 4\n" +
            "  1 multipart/alternative enc 1 cs " + std::to_string(latin1) + " [] 2\n" +
            "    1 text/plain enc 2 cs " + std::to_string(id_of("utf-8")) + " [] 0\n" +
            "    1 text/html enc 1 cs " + std::to_string(latin1) + " [] 0\n" +
            "  1 application/pdf enc 5 cs " + std::to_string(latin1) + " [r.pdf] 0\n" +
            "  1 message/rfc822 enc 1 cs " + std::to_string(latin1) + " [] 0\n" +
            "  1 image/png enc 5 cs " + std::to_string(latin1) + " [a%2fb-c.png] 0\n";
        EXPECT_EQ(describe(rows), expect);
        // ASSERT, because the children are indexed from here on.
        ASSERT_EQ(root->child_count, 4);
        MIMESection* alt = root->children[0];
        ASSERT_EQ(alt->child_count, 2);
        EXPECT_EQ(root->children[1]->disposition, MIME_DISP_ATTACHMENT);
        // Both names are kept: the row above shows r.pdf from the Content-Type, and this is the
        // one from the disposition.
        EXPECT_STREQ(root->children[1]->cd_filename, "report.pdf");

        // Offsets: the part's header starts right after its boundary line, its body after the
        // blank line, and decoding gives the original bytes.
        const std::string disk = slurp(stubs.back()->path);
        const std::string nl = crlf ? "\r\n" : "\n";
        // The 7 is the length of "--outer". Searching with the line end attached skips the closing
        // boundary line.
        EXPECT_EQ(alt->header_start, static_cast<int64_t>(disk.find("--outer" + nl) + 7 + nl.size()));
        EXPECT_EQ(alt->children[1]->body_start, static_cast<int64_t>(disk.find("<p>hi</p>")));
        // For a part followed by a boundary the end is the offset of its last byte: "<p>hi</p>"
        // has nine characters, so it is the start plus 8.
        EXPECT_EQ(alt->children[1]->body_end, static_cast<int64_t>(disk.find("<p>hi</p>") + 8));
        // The soft line break vanishes, and the line end before the next boundary does not belong
        // to the part.
        EXPECT_EQ(decoded(alt->children[0], stubs.back()->path, true), "Grüße, a soft break.\nlast line");
        EXPECT_EQ(decoded(alt->children[1], stubs.back()->path, true), "<p>hi</p>");
        // Binary parts are compared byte for byte, without the text-mode reading.
        EXPECT_EQ(decoded(root->children[1], stubs.back()->path, false), pdf);
        EXPECT_EQ(decoded(root->children[3], stubs.back()->path, false), png);
        EXPECT_EQ(decoded(root->children[2], stubs.back()->path, true),
                  "From: c@z\nSubject: inner message\n\nInner body.");
        // The root ends after its closing boundary line.
        EXPECT_EQ(root->body_end, static_cast<int64_t>(disk.find("Epilogue.")));
        ParseMIMEMessageFree(root);
    }
}

// Golden messages: each tests/format/golden/NAME.eml gives the section tree and attachment index
// of NAME.tree (the POP3 tests receive the same messages in pieces).
TEST_F(MimeTreeTest, GoldenMessagesGiveTheirTreesAndIndexes)
{
    namespace fs = std::filesystem;
    // The path starts at the source folder, so the test does not depend on the working directory.
    const fs::path golden = fs::path(CORVEL_SOURCE_DIR) / "tests" / "format" / "golden";
    int messages = 0;
    for (const auto& e : fs::directory_iterator(golden))
        if (e.path().extension() == ".eml")
        {
            SCOPED_TRACE(e.path().filename().string());
            messages++;
            // The extension is changed on a copy, since the directory entry's path is constant.
            pieces::expect_golden_records(fs::path(e.path()).replace_extension(".tree"),
                                          mime_tree_records(e.path().c_str()));
        }
    // Without this the test would pass on a folder with no messages.
    EXPECT_GE(messages, 3);
}

// Damaged or odd multiparts must still give a tree, and each leaf must decode to exactly the text
// between its boundaries.
TEST_F(MimeTreeTest, BrokenMissingAndEmptyParts)
{
    // A message, the tree it must give and the decoded text of each part.
    struct Case
    {
        const char* what;
        std::string text;
        std::string tree;
        std::vector<std::string> bodies; // decoded leaf texts, in order
    };
    // Shared by the cases, which differ only in what follows the header.
    const std::string head = "From: a@x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n";
    // In the last case the body "b" is followed by two line ends. The second belongs to the
    // boundary line, so one stays and the decoded text is "b" with a line feed. In the third case
    // no boundary follows the last part, so it keeps its final line end.
    const Case cases[] = {
        {"boundary never used", head + "--b2\nContent-Type: text/html\n\nx\n--b2--\n",
         "0 multipart/mixed enc 1 cs 0 [] 0\n", {}},
        {"boundary as a prefix of a longer word opens a part", head + "--b1xyz\n\nfirst\n--b1--\n",
         "0 multipart/mixed enc 1 cs 0 [] 1\n  1 text/plain enc 1 cs 0 [] 0\n", {"first"}},
        {"missing end boundary", head + "--b1\n\none\n--b1\nContent-Type: text/plain\n\ntwo\nthree\n",
         "0 multipart/mixed enc 1 cs 0 [] 2\n  1 text/plain enc 1 cs 0 [] 0\n  1 text/plain enc 1 cs 0 [] 0\n",
         {"one", "two\nthree\n"}}, // the line end before a boundary is the boundary's
        {"empty parts", head + "--b1\n\n--b1\nContent-Type: text/plain\n\n--b1\n--b1--\n",
         "0 multipart/mixed enc 1 cs 0 [] 3\n  1 text/plain enc 1 cs 0 [] 0\n  1 text/plain enc 1 cs 0 [] 0\n"
         "  1 text/plain enc 1 cs 0 [] 0\n",
         {"", "", ""}},
        {"one-character last lines", head + "--b1\n\na\n--b1\n\nb\n\n--b1--\n",
         "0 multipart/mixed enc 1 cs 0 [] 2\n  1 text/plain enc 1 cs 0 [] 0\n  1 text/plain enc 1 cs 0 [] 0\n",
         {"a", "b\n"}},
    };
    for (const Case& c : cases)
        for (bool crlf : {true, false})
        {
            SCOPED_TRACE(std::string(c.what) + (crlf ? " CR LF" : " LF"));
            // The number of messages so far makes each file name different.
            MessageRecord* m = message(c.text, crlf, "x" + std::to_string(stubs.size()) + ".msg");
            MIMESection* root = ParseMIMEMessage(m);
            std::vector<Row> rows;
            flatten(root, 0, rows);
            EXPECT_EQ(describe(rows), c.tree);
            // Compared before the loop, which would otherwise read past the children or skip some
            // of them.
            ASSERT_EQ(static_cast<size_t>(root->child_count), c.bodies.size());
            for (size_t i = 0; i < c.bodies.size(); i++)
                EXPECT_EQ(decoded(root->children[i], stubs.back()->path, true), c.bodies[i]) << i;
            if (std::string(c.what) == "missing end boundary")
            {
                // A part that no boundary closes keeps the largest offset as its end, meaning up
                // to the end of the file, while the root gets the actual size.
                EXPECT_EQ(root->children[1]->body_end, INT64_MAX);
                EXPECT_EQ(root->body_end, static_cast<int64_t>(slurp(stubs.back()->path).size()));
            }
            ParseMIMEMessageFree(root);
        }
}

// Messages without MIME headers, and uuencoded blocks, which have no header of their own and must
// be found by reading the body.
TEST_F(MimeTreeTest, PlainMessagesAndUuencodedBodies)
{
    const std::string zip = random_bytes(500, 3);
    const std::string plain = "From: a@x\nSubject: no mime\n\nline one\nline two\n";
    // The message is parsed with the mimerfc2045 switch off and on, and the tree must be the same.
    for (int rfc : {0, 1})
    {
        g_global.mimerfc2045 = rfc;
        MessageRecord* m = message(plain, true, "p" + std::to_string(rfc) + ".msg");
        MIMESection* root = ParseMIMEMessage(m);
        std::vector<Row> rows;
        flatten(root, 0, rows);
        // A message without a Content-Type counts as plain text.
        EXPECT_EQ(describe(rows), "0 text/plain enc 1 cs -2 [] 0\n");
        const std::string disk = slurp(stubs.back()->path);
        EXPECT_EQ(root->body_start, static_cast<int64_t>(disk.find("line one")));
        // The exact end is checked only with the switch on; the decoded text below must be right
        // either way.
        if (rfc)
        {
            EXPECT_EQ(root->body_end, static_cast<int64_t>(disk.size()));
        }
        EXPECT_EQ(decoded(root, stubs.back()->path, true), "line one\nline two\n");
        ParseMIMEMessageFree(root);
    }
    // The switch is global, so it is put back for the code that follows.
    g_global.mimerfc2045 = 0;

    // A uuencoded file inside a text body: a pseudo-section beside the text.
    const std::string uu = "From: a@x\nSubject: uu\n\nHere it is:\n\nbegin 644 ../../etc/x.zip\n" + uue(zip) + "Bye.\n";
    // With scanning off the same message must give no child, and the block stays part of the text.
    for (int scan : {1, 0})
    {
        g_global.uuecoding_scan = scan;
        MessageRecord* m = message(uu, true, "u" + std::to_string(scan) + ".msg");
        MIMESection* root = ParseMIMEMessage(m);
        std::vector<Row> rows;
        flatten(root, 0, rows);
        if (scan)
        {
            // Of the path in the begin line only the last component, x.zip, is kept as the name.
            EXPECT_EQ(describe(rows), "0 text/plain enc 1 cs -2 [] 1\n  3 application/x-uuencode enc 4 cs -2 [x.zip] 0\n");
            ASSERT_EQ(root->pseudo_children, 1);
            // The section covers just the block, so the text before and after it does not disturb
            // the decoding.
            EXPECT_EQ(decoded(root->children[0], stubs.back()->path, false), zip);
        }
        else
            EXPECT_EQ(describe(rows), "0 text/plain enc 1 cs -2 [] 0\n");
        ParseMIMEMessageFree(root);
    }
    g_global.uuecoding_scan = 1;

    // Bodies of one part many times the reader's buffer: the body ends at the end of the file,
    // and a block near that end is still found where it stands.
    std::string lines;
    // 4,000 lines of over 50 characters make a body of more than 200 KB.
    for (int i = 0; i < 4000; i++)
        lines += "line " + std::to_string(i) + " of a long body that goes on and on and on\n";
    // The same body is parsed once as a declared text/plain message and once without MIME headers.
    for (const char* head : {"From: a@x\nMIME-Version: 1.0\nContent-Type: text/plain\n\n", "From: a@x\n\n"})
    {
        g_global.mimerfc2045 = 1;
        MessageRecord* lm = message(head + lines + "begin 644 y.zip\n" + uue(zip) + "Bye.\n", true,
                                    "long" + std::to_string(stubs.size()) + ".msg");
        MIMESection* lr = ParseMIMEMessage(lm);
        const std::string disk = slurp(stubs.back()->path);
        // The end comes from the actual file size and not from the largest offset.
        EXPECT_EQ(lr->body_end, static_cast<int64_t>(disk.size()));
        ASSERT_EQ(lr->pseudo_children, 1);
        // The offset must point at the begin line itself; an error in counting across buffer
        // refills would move it.
        EXPECT_EQ(lr->children[0]->header_start, static_cast<int64_t>(disk.find("begin 644 y.zip")));
        EXPECT_EQ(decoded(lr->children[0], stubs.back()->path, false), zip);
        ParseMIMEMessageFree(lr);
        g_global.mimerfc2045 = 0;
    }

    // A MIME part sent as x-uuencode decodes without the begin line's bytes.
    const std::string part = "From: a@x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=q\n\n"
                             "--q\nContent-Type: application/octet-stream; name=f.bin\n"
                             "Content-Transfer-Encoding: x-uuencode  \n\nbegin 600 f.bin\n" +
                             uue(zip) + "\n--q--\n";
    // The encoding name in this message is followed by blanks, which must not keep it from being
    // recognised.
    MessageRecord* m = message(part, true, "xu.msg");
    MIMESection* root = ParseMIMEMessage(m);
    ASSERT_EQ(root->child_count, 1);
    // The part is an ordinary child with a declared encoding, not a pseudo-section found by
    // scanning.
    EXPECT_EQ(root->children[0]->transfer_encoding, ENC_UUENCODE);
    EXPECT_EQ(decoded(root->children[0], stubs.back()->path, false), zip);
    ParseMIMEMessageFree(root);
}

// Each part of one message tests a different group of header fields, so the children are checked
// by index.
TEST_F(MimeTreeTest, ContentHeadersOfAPart)
{
    const std::string msg =
        "From: a@x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=z\n\n"
        "--z\nContent-Type: text/plain; format=Flowed; delsp=YES\n\nflowed\n"
        "--z\nContent-Type: application/mac-binhex40; name=\"x.hqx\"\nContent-Transfer-Encoding: base64\n"
        "Content-Description: \"<A * report>\"\nContent-ID: <part1@x>\nContent-MD5: abc==\n\nbody\n"
        "--z\nContent-Type: application/pdf; name=x; filename=\"ct.pdf\"\nContent-Disposition: attachment; size=1234\n\nx\n"
        "--z\nContent-Type: message/partial; id=\"abc@x\"; number=2; total=3\n"
        "Content-Disposition: inline; filename=\"a;b.txt\"; creation-date=\"c\"; read-data=\"r\"\n\ny\n"
        "--z\nContent-Type: text/plain; name==?utf-8?Q?gr=C3=BC=C3=9Fe.txt?=\n\nz\n--z--\n";
    MessageRecord* m = message(msg);
    MIMESection* root = ParseMIMEMessage(m);
    ASSERT_EQ(root->child_count, 5);
    MIMESection** c = root->children;
    // The values Flowed and YES are recognised whatever their case.
    EXPECT_EQ(c[0]->flowed, 1);
    EXPECT_EQ(c[0]->delsp, 1);
    EXPECT_EQ(c[1]->transfer_encoding, ENC_BINHEX); // whatever the header said
    // The quotes and angle brackets around the description are removed, and the asterisk is
    // escaped by its code, 2A.
    EXPECT_STREQ(c[1]->description, "A %2a report");
    // The angle brackets around the identifier are removed as well.
    EXPECT_STREQ(c[1]->content_id, "part1@x");
    EXPECT_STREQ(c[1]->content_md5, "abc==");
    // The disposition has no filename: the Content-Type's stays in the shared parameters.
    EXPECT_STREQ(c[2]->cd_filename, "ct.pdf");
    // The parameters after the word do not disturb the disposition, and the size is read as a
    // number.
    EXPECT_EQ(c[2]->disposition, MIME_DISP_ATTACHMENT);
    EXPECT_EQ(c[2]->size, 1234);
    EXPECT_STREQ(c[3]->partial_id, "abc@x");
    EXPECT_EQ(c[3]->partial_number, 2);
    EXPECT_EQ(c[3]->partial_total, 3);
    EXPECT_EQ(c[3]->disposition, MIME_DISP_INLINE);
    EXPECT_STREQ(c[3]->cd_filename, "a%3bb.txt"); // a quoted ";" stays in the name
    EXPECT_STREQ(c[3]->creation_date, "c");
    EXPECT_STREQ(c[3]->read_date, "r");
    // The name was sent as an encoded word in UTF-8 and is stored decoded.
    EXPECT_STREQ(c[4]->ct_name, "grüße.txt");
    ParseMIMEMessageFree(root);
}

// Thousands of nested multiparts must not exhaust the stack, so the tree stops growing at a fixed
// depth.
TEST_F(MimeTreeTest, DeepNestingIsCapped)
{
    std::string msg = "From: a@x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b0\n\n";
    const int levels = 5000;
    // The first part of each multipart is the next multipart: the boundary b0 opens a part that
    // declares b1, and so on.
    for (int i = 1; i < levels; i++)
        msg += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n";
    msg += "--b" + std::to_string(levels - 1) + "\n\nleaf\n";
    MessageRecord* m = message(msg, false);
    MIMESection* root = ParseMIMEMessage(m);
    int depth = 0;
    // Each level has a single line of descent, so following the first child measures the depth.
    for (MIMESection* s = root; s->child_count; s = s->children[0])
        depth++;
    // Together the two checks allow one level either side of the limit; the tree must be cut, but
    // not much too early.
    EXPECT_LE(depth, MIME_MAX_DEPTH + 1);
    EXPECT_GE(depth, MIME_MAX_DEPTH - 1);
    ParseMIMEMessageFree(root);
}

// ParseMIMEFile needs only a path, and gives a usable section even when the file cannot be opened.
TEST_F(MimeTreeTest, FileWithoutRecordAndUnreadableFile)
{
    const std::string path = file("f.msg", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=k\n\n"
                                           "--k\nContent-Type: text/html; charset=utf-8\n\n<b>x</b>\n--k--\n");
    MIMESection* root = ParseMIMEFile(path.c_str());
    ASSERT_EQ(root->child_count, 1);
    EXPECT_STREQ(root->children[0]->subtype, "html");
    ParseMIMEMessageFree(root);

    MIMESection* none = ParseMIMEFile((dir / "missing.msg").c_str());
    // Callers get a default text section and not null, with the failure reported in the log.
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none->type, "text");
    EXPECT_EQ(none->transfer_encoding, ENC_COPY);
    // The largest offset again stands for an end that is not known.
    EXPECT_EQ(none->body_end, INT64_MAX);
    ParseMIMEMessageFree(none);
    EXPECT_NE(log_text().find("ParseMIMEMessage <fopen()>"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------

TEST(MimeParams, SplitsValuesAndParameters)
{
    MIMEParams* p = ParseMIMEParamsCreate();
    ASSERT_NE(p, nullptr);
    // A new object already holds text/plain, before anything is parsed.
    EXPECT_STREQ(ParseMIMEParamsType(p), "text");
    EXPECT_STREQ(ParseMIMEParamsSubtype(p), "plain");
    // Returns 1 when the value has a slash and was split into type and subtype, and 0 in the later
    // call, where it has none.
    EXPECT_EQ(ParseMIMEParamsParse(p, " Image / \"JPEG\" ; Name = \"a b.jpg\" ;flag; x=", 0), 1);
    EXPECT_STREQ(ParseMIMEParamsType(p), "Image");
    EXPECT_STREQ(ParseMIMEParamsSubtype(p), "JPEG");
    // The whole value is kept as written up to the first semicolon, quotes and blanks included,
    // while type and subtype are trimmed.
    EXPECT_STREQ(ParseMIMEParamsValue(p), " Image / \"JPEG\" ");
    EXPECT_EQ(ParseMIMEParamsCount(p), 3);
    EXPECT_STREQ(ParseMIMEParamsGet(p, "name"), "a b.jpg");
    // A parameter without a value gives an empty string, and one that is absent gives null, so the
    // two can be told apart. Names match in either case.
    EXPECT_STREQ(ParseMIMEParamsGet(p, "FLAG"), "");
    EXPECT_STREQ(ParseMIMEParamsGet(p, "x"), "");
    EXPECT_EQ(ParseMIMEParamsGet(p, "absent"), nullptr);
    // An index outside the list gives null at both ends.
    EXPECT_EQ(ParseMIMEParamsName(p, 3), nullptr);
    EXPECT_EQ(ParseMIMEParamsParamValue(p, -1), nullptr);
    // A later parse overwrites its own entries and keeps the rest.
    EXPECT_EQ(ParseMIMEParamsParse(p, "attachment; size=9", 1), 0);
    // The second parse has one parameter, so it replaces entry 0, which was the name. Names are
    // stored in upper case.
    EXPECT_STREQ(ParseMIMEParamsName(p, 0), "SIZE");
    EXPECT_STREQ(ParseMIMEParamsGet(p, "flag"), "");
    // The other two entries remain, so the count does not shrink.
    EXPECT_EQ(ParseMIMEParamsCount(p), 3);
    EXPECT_STREQ(ParseMIMEParamsType(p), "Image"); // no slash: the split stays
    ParseMIMEParamsFree(p);
}

// Covers the two treatments of names, escaping that keeps characters in coded form and cleaning
// for use as a file name, and then the boundary test and the default extensions.
TEST(MimeNames, EscapingAndSafeFileNames)
{
    // Copies the result and frees the original, which the caller owns.
    auto esc = [](const char* s) {
        char* e = parsemime_escape_filename(s);
        std::string r = e;
        std::free(e);
        return r;
    };
    // A slash becomes its hexadecimal code, 2f, but a colon becomes a hyphen.
    EXPECT_EQ(esc("a/b:c.txt"), "a%2fb-c.txt");
    // The plus sign is likewise replaced by a hyphen and not by a code.
    EXPECT_EQ(esc("x*y=z?w\\v+u"), "x%2ay%3dz%3fw%5cv-u");
    EXPECT_EQ(esc("a;b,c|d"), "a%3bb%2cc%7cd");

    // Only the last path component survives, with either slash. When nothing usable is left the
    // fallback is cleaned in the same way, and after that the word "attachment" is used. Device
    // names such as CON and lpt1 get an underscore in front even with an extension, but com10 is
    // not one of them.
    const struct
    {
        const char* name;
        const char* fallback;
        const char* safe;
    } cases[] = {
        {"report.pdf", nullptr, "report.pdf"},
        {"../../etc/passwd", nullptr, "passwd"},
        {"..\\..\\win.ini", nullptr, "win.ini"},
        {"..", "gen.txt", "gen.txt"},
        {".", nullptr, "attachment"},
        {"", "", "attachment"},
        {nullptr, "x/../y.bin", "y.bin"},
        {"a\x01\x1f\x7f" "b.txt", nullptr, "ab.txt"},
        {"CON", nullptr, "_CON"},
        {"lpt1.txt", nullptr, "_lpt1.txt"},
        {"com10.txt", nullptr, "com10.txt"},
        {"  .hidden. ", nullptr, "hidden"},
        {"we<i>rd\"na|me?.txt", nullptr, "weirdname.txt"},
        {"dir/", "f", "f"},
    };
    for (const auto& c : cases)
    {
        char* s = MIMESafeFileName(c.name, c.fallback);
        EXPECT_STREQ(s, c.safe) << (c.name ? c.name : "(null)");
        std::free(s);
    }
    std::string long_name(300, 'a');
    // The letter fills bytes 199 and 200, counted from 0. A cut after 200 bytes would split it, so
    // the whole letter goes and 199 bytes remain.
    long_name.replace(199, 2, "\xc3\xa9"); // a two-byte character across the 200-byte cut
    char* s = MIMESafeFileName(long_name.c_str(), nullptr);
    EXPECT_EQ(std::strlen(s), 199u);
    std::free(s);

    // 1 means a line that opens a part, 2 the closing line and 0 no boundary. Case matters, and
    // extra characters after the boundary still count as an opening line.
    EXPECT_EQ(parsemime_boundary_test("--abc\n", "abc", 3), 1);
    EXPECT_EQ(parsemime_boundary_test("--abc--\n", "abc", 3), 2);
    EXPECT_EQ(parsemime_boundary_test("--abcdef\n", "abc", 3), 1);
    EXPECT_EQ(parsemime_boundary_test("--ABC\n", "abc", 3), 0);
    EXPECT_EQ(parsemime_boundary_test("-abc\n", "abc", 3), 0);
    EXPECT_STREQ(parsemime_subtype_extension("JPEG"), "jpg");
    // An unknown subtype gets the general extension att.
    EXPECT_STREQ(parsemime_subtype_extension("x-unknown"), "att");
}

// The walker gives one section per call, a container before its children, with a depth and a file
// name for each, made up where the message gives none.
TEST_F(MimeTreeTest, WalkerVisitsContainersThenChildren)
{
    const std::string msg = "From: a@x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=o\n\n"
                            "--o\nContent-Type: multipart/alternative; boundary=i\n\n"
                            "--i\nContent-Type: text/plain\n\np\n--i\nContent-Type: text/html\n\nh\n--i--\n"
                            "--o\nContent-Type: image/../../x\n\nimg\n"
                            "--o\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n\nr\n"
                            "--o--\n";
    MessageRecord* m = message(msg);
    MIMEWalker* w = ParseMIMEWalkCreate(m);
    ASSERT_NE(w, nullptr);
    std::vector<std::string> seen;
    // Starts as null; after that each call is given the record that the previous one returned.
    AttachInfo* info = nullptr;
    // The result goes into a separate variable so that the final null does not overwrite the
    // record, which still has to be freed.
    while (AttachInfo* got = ParseMIMEWalkNext(w, info))
    {
        info = got;
        seen.push_back(std::to_string(ParseMIMEWalkDepth(w)) + " " + info->type + "/" + info->subtype + " " +
                       info->file_name);
    }
    // Made-up names end in the number of the section, counted from 0. The HTML part has a fixed
    // form of name but still uses up number 3, so the image gets 04. The dots and slashes of its
    // subtype stay harmless in a name because each slash is written as %2f.
    const std::vector<std::string> expect = {
        "0 multipart/mixed multipart-mixed-00.att",
        "1 multipart/alternative multipart-alternative-01.att",
        "2 text/plain text-plain-02.txt",
        "2 text/html Msg-as-Html-00.html",
        "1 image/../../x image-..%2f..%2fx-04.att",
        "1 application/pdf r.pdf",
    };
    EXPECT_EQ(seen, expect);
    // A walk that has ended stays ended.
    EXPECT_EQ(ParseMIMEWalkNext(w, info), nullptr);
    // One free is enough, as the loop left a single record behind.
    AssocAttachInfoFree(info);
    ParseMIMEWalkFree(w);
    EXPECT_EQ(ParseMIMEWalkCreate(nullptr), nullptr);
}

} // namespace
