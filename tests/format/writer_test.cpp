// The outgoing message writer: header lines, header injection, parts and methods, ids, and
// whole messages read back by Python's email package.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "format/addrlist.h"
#include "format/charset.h"
#include "format/mime.h"
#include "format/header.h"
#include "format/decode.h"
#include "format/assoc.h"
#include "format/date.h"
#include "format/encode.h"
#include "format/mimetype.h"
#include "format/writer.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "tests/format/mime_fixture.h"
#include "tests/format/text_mode.h"

namespace fs = std::filesystem;

namespace {

struct Account
{
    // These strings own the text; the record only points into them.
    std::string from_email = "jane@x.org", from_real = "Jane Roe", reply_email, reply_real;
    AcctRecord rec{};
    // Sets the four pointers afresh on each call, because assigning to a string can move its
    // buffer. Call it again after changing a string. Other fields set in rec, such as msgid_value,
    // are left alone.
    AcctRecord* get()
    {
        rec.from_email = from_email.data();
        rec.from_real = from_real.data();
        rec.reply_email = reply_email.data();
        rec.reply_real = reply_real.data();
        return &rec;
    }
};

int utf8_row()
{
    // A row is an index into CharsetTable and differs from a charset id, so it is looked up and
    // not written as a number.
    return ConvertCharsetRowOfId(CHARSET_ID_UTF8);
}

// Global because the status callback is a plain function and cannot capture a fixture. SetUp
// empties it for each test.
std::vector<std::string> statuses;
int record_status(const char* text, AcctRecord*)
{
    statuses.emplace_back(text);
    return 1;
}

std::string hex_unescape(const std::string& h)
{
    // A lone dash stands for an empty field. The fields are split at white space, so a field with
    // no characters would vanish and shift those behind it.
    if (h == "-")
        return "";
    std::string r;
    // Takes two digits per byte, so "4a6f" gives "Jo". An odd digit at the end is ignored.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return r;
}

// What Python's email package reads from a message file.
struct PyParsed
{
    // Keyed by header name, which the tests look up in lower case. The values form a list so that
    // a header written twice shows up as two entries.
    std::map<std::string, std::vector<std::string>> headers;
    // Each pair is the display name, then the address.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> addresses;
    bool multipart = false;
    struct Part
    {
        std::string type, charset, filename, payload;
    };
    std::vector<Part> parts;
};

PyParsed py_parse(const fs::path& msg)
{
    PyParsed p;
    // Error output is merged into the normal output, so a Python traceback appears in the failure
    // message of the exit status check below.
    std::string cmd = "python3 '" + std::string(CORVEL_SOURCE_DIR) + "/tests/sender/parse_mime.py' '" +
                      msg.string() + "' 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    // The empty result makes the callers' size checks fail instead of ending the whole run.
    if (!f)
        return p;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(f), 0) << out;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
    {
        // A line is a kind letter and up to four fields. H is a header and its value, A a header
        // with name and address, M the multipart flag, P a part's type, charset, file name and
        // payload. Missing fields stay empty strings, and lines of other kinds are skipped.
        std::istringstream fl(line);
        std::string kind, a, b, c, d;
        fl >> kind >> a >> b >> c >> d;
        if (kind == "H")
            p.headers[a].push_back(hex_unescape(b));
        else if (kind == "A")
            p.addresses[a].emplace_back(hex_unescape(b), hex_unescape(c));
        else if (kind == "M")
            p.multipart = a == "1";
        else if (kind == "P")
            p.parts.push_back({a, b, hex_unescape(c), hex_unescape(d)});
    }
    return p;
}

class WriterTest : public MimeTest
{
protected:
    Account acct;
    // Copied when the fixture is built, before a test can change the global zone, and put back in
    // TearDown.
    ParseTzState saved_tz = g_parse_tz;

    void SetUp() override
    {
        // The base fixture comes first here and last in TearDown, so its setup surrounds what this
        // class adds.
        MimeTest::SetUp();
        statuses.clear();
        MsgBuildSetStatusFn(record_status);
    }
    void TearDown() override
    {
        MsgBuildSetStatusFn(nullptr);
        // Cleared here too, because a test that stops at a failed ASSERT does not reach its own
        // reset.
        MsgBuildSetFolderDirFn(nullptr);
        g_parse_tz = saved_tz;
        MimeTest::TearDown();
    }

    // Returns what the given function writes to the FILE it is handed. Line ends come back as
    // plain line feeds, so expected texts use "\n".
    template <typename F>
    static std::string lines(F&& write)
    {
        return capture(write);
    }

    fs::path plain_file(const std::string& name, const std::string& data)
    {
        auto p = dir / name;
        spit(p, data);
        return p;
    }
};

// ---------------------------------------------------------------------------------------------

TEST_F(WriterTest, IdAndFrom)
{
    // Checks made inside the lambda still count for the test; the function returns 1 when it has
    // written both lines.
    std::string s = lines([&](FILE* f) { EXPECT_EQ(MsgBuildWriteIdAndFrom(f, acct.get(), utf8_row()), 1); });
    EXPECT_TRUE(std::regex_match(s, std::regex("Message-ID: <100\\.[0-9a-f]{16}\\.[0-9]{3,}@x\\.org>\n"
                                               "From: \"Jane Roe\" <jane@x\\.org>\n")))
        << s;
    // An account without a real name still says who sends.
    acct.from_real = "";
    // Without a name the address stands bare, with neither quotes nor angle brackets.
    s = lines([&](FILE* f) { MsgBuildWriteIdAndFrom(f, acct.get(), utf8_row()); });
    EXPECT_NE(s.find("\nFrom: jane@x.org\n"), std::string::npos) << s;
    // MSGID_VALUE goes in when enabled, only with the characters a Message-ID may hold.
    std::string value = "home.box>\r\nBcc: x";
    // The value is set while msgid_enable is still 0, so the first id must come out without it.
    acct.rec.msgid_value = value.data();
    char* id = MsgBuildMakeMessageId(acct.get());
    EXPECT_TRUE(std::regex_match(id, std::regex("100\\.[0-9a-f]{16}\\.[0-9]+@x\\.org"))) << id;
    std::free(id);
    acct.rec.msgid_enable = 1;
    id = MsgBuildMakeMessageId(acct.get());
    // Of "home.box>", CR, LF and "Bcc: x" the angle bracket, line break, colon and blank are
    // dropped, which leaves "home.boxBccx" in front of the at sign...
    EXPECT_TRUE(std::regex_match(id, std::regex("100\\.[0-9a-f]{16}\\.[0-9]+\\.home\\.boxBccx@x\\.org"))) << id;
    std::free(id);
    // A null file is refused with 0, and a null account writes not even a Message-ID line.
    EXPECT_EQ(MsgBuildWriteIdAndFrom(nullptr, acct.get(), 1), 0);
    EXPECT_EQ(lines([&](FILE* f) { MsgBuildWriteIdAndFrom(f, nullptr, 1); }), "");
}

TEST_F(WriterTest, NamesAndSubjectsAreEncodedWhenNeeded)
{
    // With noenc 0 a name outside ASCII becomes an encoded word; with 1 its bytes are written as
    // they are. Quotes keep the comma in "Roe, Jane" from separating two addresses, and a quote or
    // backslash inside the name gets a backslash. A name that is empty or blank leaves the bare
    // address.
    struct Case
    {
        int noenc;
        const char* name;
        std::string want;
    } cases[] = {
        {0, "J\xC3\xB6rg", "\"=?utf-8?b?SsO2cmc=?=\" <j@x>"},
        {1, "J\xC3\xB6rg", "\"J\xC3\xB6rg\" <j@x>"},
        {0, "Roe, Jane (Work)", "\"Roe, Jane (Work)\" <j@x>"},
        {0, "Say \"hi\" \\o/", "\"Say \\\"hi\\\" \\\\o/\" <j@x>"},
        {0, "", "j@x"},
        {0, "  ", "j@x"},
    };
    for (const auto& c : cases)
    {
        g_global.noenc = c.noenc;
        std::string s = lines([&](FILE* f) { msgbuild_write_address(f, utf8_row(), "", c.name, "j@x"); });
        EXPECT_EQ(s, c.want) << c.name;
    }
    // The flag is global, so it is set back before the subject checks, which expect encoding.
    g_global.noenc = 0;
    // Size 0 means the whole text up to its end.
    EXPECT_EQ(lines([&](FILE* f) { MsgBuildWriteSubject(f, "Re: plain ASCII?", 0, utf8_row()); }),
              "Subject: Re: plain ASCII?\n");
    EXPECT_EQ(lines([&](FILE* f) { MsgBuildWriteSubject(f, "Gr\xC3\xBC\xC3\x9F" "e", 0, utf8_row()); }),
              "Subject: =?utf-8?b?R3LDvMOfZQ==?=\n");
    // A text that looks like an encoded word is encoded so it reads back as itself.
    std::string s = lines([&](FILE* f) { MsgBuildWriteSubject(f, "=?x?q?y?=", 0, utf8_row()); });
    // rfind with position 0 matches at the start alone, so this is a starts-with check.
    EXPECT_EQ(s.rfind("Subject: =?utf-8?b?", 0), 0u) << s;
    // The size bounds the subject.
    EXPECT_EQ(lines([&](FILE* f) { MsgBuildWriteSubject(f, "abcdef", 3, utf8_row()); }), "Subject: abc\n");
}

TEST_F(WriterTest, NoHeaderTextAddsALine)
{
    // Holds the three line break forms: CR LF, a bare LF and a bare CR at the end.
    const char* evil = "Hi\r\nBcc: victim@y\nX-Evil: 1\r";
    int none_row = -1;
    for (int r = 0; r < CHARSET_ROWS; r++)
        if (CharsetTable[r].id == CHARSET_ID_NONE)
            none_row = r;
    struct Mode
    {
        int noenc;
        int row;
    };
    // Encoding would hide the line breaks inside an encoded word, so the text is also written with
    // encoding off and, where the table has such a row, with the charset that has no id of its
    // own.
    std::vector<Mode> modes = {{0, utf8_row()}, {1, utf8_row()}};
    if (none_row >= 0)
        modes.push_back({0, none_row});
    for (const auto& m : modes)
    {
        g_global.noenc = m.noenc;
        acct.from_real = evil;
        acct.from_email = "jane@x.org\r\nBcc: victim@y";
        // Lives on the stack and points at literals, so it must not be given to
        // ParseFreeNameAndIdList.
        NameAndId to{1, const_cast<char*>(evil), const_cast<char*>("to@x\nCc: v@y"), 0, nullptr, nullptr};
        std::string s = lines([&](FILE* f) {
            MsgBuildWriteIdAndFrom(f, acct.get(), m.row);
            MsgBuildWriteAddressList(f, acct.get(), "To", &to, m.row);
            MsgBuildWriteSubject(f, evil, 0, m.row);
            MsgBuildWriteXHeader(f, "Corvel-Final-Charset", "utf-8\nBcc: v@y");
            MsgBuildWriteReceiptRequest(f, acct.get());
        });
        // Every line begins with one of the names written, or is a continuation.
        std::istringstream in(s);
        std::string line;
        int n = 0;
        while (std::getline(in, line))
        {
            n++;
            EXPECT_EQ(line.find('\r'), std::string::npos);
            EXPECT_TRUE(std::regex_search(line, std::regex("^(Message-ID|From|To|Subject|X-Corvel-Final-Charset|"
                                                           "Disposition-Notification-To): ")) ||
                        line.rfind(" ", 0) == 0)
                << "noenc " << m.noenc << " row " << m.row << ": " << line;
        }
        // Five calls give six lines, as the first writes both Message-ID and From. An exact count
        // also shows that no text was folded into a continuation line.
        EXPECT_EQ(n, 6) << s;
    }
    // Part names stay inside their quotes and their line.
    MsgBuildContext* ctx = MsgBuildContextCreate(acct.get());
    // The context's strings are malloc memory: the old one is freed and the new one comes from
    // strdup, so that a later free fits.
    std::free(ctx->boundary);
    ctx->boundary = strdup("b1");
    std::free(ctx->part_name);
    ctx->part_name = strdup("a\"\nContent-Type: text/html\n.pdf");
    ctx->type_code = MIME_TYPE_APPLICATION;
    ctx->subtype_code = MIME_SUBTYPE_PDF;
    auto att = plain_file("r.pdf", "%PDF");
    std::string s = lines([&](FILE* f) { MsgBuildWriteAttachment(f, acct.get(), att.c_str(), ctx); });
    // In the quoted name a line break turns into one blank and the quote gets a backslash, so the
    // fake Content-Type stays part of the name.
    EXPECT_NE(s.find("Content-Type: APPLICATION/PDF; name=\"a\\\" Content-Type: text/html .pdf\"\n"),
              std::string::npos)
        << s;
    // A file that cannot be read, or a MIME part without a boundary, writes nothing.
    EXPECT_EQ(lines([&](FILE* f) { EXPECT_EQ(MsgBuildWriteAttachment(f, acct.get(), "/nonexistent/x", ctx), 0); }), "");
    std::free(ctx->boundary);
    ctx->boundary = strdup("");
    EXPECT_EQ(lines([&](FILE* f) { EXPECT_EQ(MsgBuildWriteAttachment(f, acct.get(), att.c_str(), ctx), 0); }), "");
    EXPECT_EQ(lines([&](FILE* f) { EXPECT_EQ(MsgBuildWriteEndBoundary(f, ctx), 0); }), "");
    MsgBuildContextFree(ctx);
}

TEST_F(WriterTest, SimpleHeaders)
{
    // 1 is low and 3 is high; numbers without a meaning of their own, such as 0 and 7, are written
    // as Normal.
    EXPECT_EQ(lines([](FILE* f) { MsgBuildWritePriority(f, 0); }), "Priority: Normal\n");
    EXPECT_EQ(lines([](FILE* f) { MsgBuildWritePriority(f, 1); }), "Priority: Low\n");
    EXPECT_EQ(lines([](FILE* f) { MsgBuildWritePriority(f, 3); }), "Priority: High\n");
    EXPECT_EQ(lines([](FILE* f) { MsgBuildWritePriority(f, 7); }), "Priority: Normal\n");
    EXPECT_EQ(lines([&](FILE* f) { MsgBuildWriteReceiptRequest(f, acct.get()); }),
              "Disposition-Notification-To: jane@x.org\n");
    // The writer adds "X-" and the colon itself, whereas MsgBuildWriteMailer further down is given
    // its header name complete with colon.
    EXPECT_EQ(lines([](FILE* f) { MsgBuildWriteXHeader(f, "Corvel-Final-Charset", "utf-8"); }),
              "X-Corvel-Final-Charset: utf-8\n");
    // Reply-To only when it differs from the From address in more than case.
    acct.reply_email = "JANE@X.ORG";
    // The account is fetched again through get(), which carries the new reply address into the
    // record.
    EXPECT_EQ(lines([&](FILE* f) { MsgBuildWriteReplyTo(f, acct.get(), utf8_row()); }), "");
    acct.reply_email = "list@x.org";
    acct.reply_real = "The List";
    EXPECT_EQ(lines([&](FILE* f) { MsgBuildWriteReplyTo(f, acct.get(), utf8_row()); }),
              "Reply-To: \"The List\" <list@x.org>\n");

    std::string ua = lines([](FILE* f) { MsgBuildWriteUserAgent(f); });
    // The version has two decimals. The system name may lack "Warp", and then a second blank
    // stands in its place.
    EXPECT_TRUE(std::regex_match(ua, std::regex("User-Agent: Corvel/[0-9]+\\.[0-9]{2} \\(os/2; U; (Warp | )[0-9]+\\.[0-9]+; "
                                                "[^;]+; i386; ver [0-9.]+\\)\n")))
        << ua;
    std::string xm = lines([](FILE* f) { MsgBuildWriteMailer(f, "X-Mailer:"); });
    EXPECT_TRUE(std::regex_match(xm, std::regex("X-Mailer: Corvel [0-9.]+ for OS/2 (Warp | )[0-9]+\\.[0-9]+( FP[0-9]+)?\n")))
        << xm;
}

TEST_F(WriterTest, AddressListsAndStatus)
{
    // The comma inside the quoted name must not split the entry, so this makes three addresses and
    // not four.
    NameAndId* list = ParseMakeNameAndIdList("\"Roe, Jane\" <jane@x.org>, bob@y.org, C <c@z.org>");
    ASSERT_NE(list, nullptr);
    // One address goes on each line, with a comma at the end and four blanks at the start of the
    // next. The blanks mark the line as a continuation of the To header.
    std::string s = lines([&](FILE* f) { MsgBuildWriteAddressList(f, acct.get(), "To", list, utf8_row()); });
    // The address parser names a bare address after itself.
    EXPECT_EQ(s, "To: \"Roe, Jane\" <jane@x.org>,\n    \"bob@y.org\" <bob@y.org>,\n    \"C\" <c@z.org>\n");
    ASSERT_FALSE(statuses.empty());
    // The header name passed in appears in the status text, so the callback has run for this list.
    EXPECT_EQ(statuses.back(), " Building Message (To)...");
    ParseFreeNameAndIdList(&list);
    EXPECT_EQ(lines([&](FILE* f) { MsgBuildWriteAddressList(f, acct.get(), "To", nullptr, 1); }), "");
}

TEST_F(WriterTest, DateCarriesTheZone)
{
    // In a TZ string the offset counts hours west of Greenwich, the opposite sign to the one in a
    // mail header. EST5 therefore gives -0500 and IST-5:30 gives +0530.
    struct Case
    {
        const char* tz;
        const char* zone;
    } cases[] = {{"EST5", "-0500 (EST)"}, {"IST-5:30", "+0530 (IST)"}, {"GMT0", "+0000 (GMT)"}};
    std::regex form("Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                    "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} (.*)\n");
    for (const auto& c : cases)
    {
        // Overwrites the global zone that MsgBuildWriteDate works with; TearDown restores it.
        ASSERT_EQ(parse_tz_read(c.tz, &g_parse_tz), 1) << c.tz;
        std::string s = lines([](FILE* f) { MsgBuildWriteDate(f); });
        std::smatch m;
        ASSERT_TRUE(std::regex_match(s, m, form)) << s;
        // Group 1 is the weekday and group 2 the month, so group 3 is the zone with its name.
        EXPECT_EQ(m[3].str(), c.zone);
        // The time written is the zone's own: it reads back as now.
        time_t t = ParseHeaderDate(s.substr(6).c_str(), nullptr, nullptr);
        // Five seconds allow for the time between writing the line and reading it back.
        EXPECT_LE(std::llabs(static_cast<long long>(t - std::time(nullptr))), 5) << s;
    }
}

TEST_F(WriterTest, ReferencesOfAReply)
{
    // The parent's own id always ends the list. Before it come the parent's References, or its
    // In-Reply-To when it has none. A parent without a Message-ID gives neither header, since
    // there is nothing to refer to.
    struct Case
    {
        std::string headers, want;
    } cases[] = {
        {"Message-ID: <m@x>\nReferences: <a@x> <b@x>\n",
         "In-Reply-To: <m@x>\nReferences: <a@x>\n  <b@x>\n  <m@x>\n"},
        {"Message-ID: <m@x>\nIn-Reply-To: <p@x>\n", "In-Reply-To: <m@x>\nReferences: <p@x>\n  <m@x>\n"},
        {"Message-ID: <m@x>\n", "In-Reply-To: <m@x>\nReferences: <m@x>\n"},
        {"Subject: no id\n", ""},
    };
    int i = 0;
    for (const auto& c : cases)
    {
        // The counter gives each case a file of its own, r0.msg to r3.msg.
        MessageRecord* m = message(c.headers + "From: a@x\n\nbody\n", true, "r" + std::to_string(i++) + ".msg");
        EXPECT_EQ(lines([&](FILE* f) { MsgBuildWriteReferences(f, m); }), c.want);
    }
}

TEST_F(WriterTest, MessageIdsAreUniqueAcrossThreads)
{
    constexpr int kThreads = 8, kEach = 12500;
    // Sized before the threads start and never resized after. Each thread appends to its own inner
    // vector, so the results need no lock.
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++)
            {
                char* id = MsgBuildMakeMessageId(acct.get());
                got[t].emplace_back(id);
                std::free(id);
            }
        });
    // The results may be read only after the joins.
    for (auto& th : threads)
        th.join();
    std::set<std::string> all;
    for (auto& v : got)
        all.insert(v.begin(), v.end());
    // A set drops duplicates, so a single repeated id among the 100000 makes the count fall short.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(WriterTest, MakeBoundaryAndCharsetChoice)
{
    char b[128];
    ASSERT_NE(MsgBuildMakeBoundary("00ABCD01.msg", b, sizeof b), nullptr);
    // The file name goes into the boundary, followed by ten digits.
    EXPECT_TRUE(std::regex_match(b, std::regex("=__=_ima\\.boundary\\.00ABCD01\\.msg\\.[0-9]{10}_=__=")));
    MsgBuildMakeBoundary("a\"b\nc", b, sizeof b);
    // The boundary is written between quotes in the Content-Type header, so a quote or line break
    // from the file name must not get into it.
    EXPECT_EQ(std::string(b).find_first_of("\"\n"), std::string::npos);
    char small[10];
    MsgBuildMakeBoundary("x", small, sizeof small);
    // A short buffer cuts the text: of its 10 bytes 9 hold characters and the last holds the
    // terminating zero.
    EXPECT_EQ(std::string(small), "=__=_ima.");
    EXPECT_EQ(MsgBuildMakeBoundary("x", nullptr, 5), nullptr);

    int ascii = ConvertCharsetRowOfId(CHARSET_ID_USASCII);
    int latin1 = ConvertCharsetRowOfId(CHARSET_ID_LATIN1);
    // The second argument tells whether the text has 8-bit characters. Without them ASCII is kept.
    // With them ASCII gives way to the configured charset, or to UTF-8 when that is ASCII as well.
    // A row other than ASCII stays, as latin1 does in the last check.
    EXPECT_EQ(MsgBuildChooseCharset(ascii, 0), ascii);
    g_global.charset = latin1;
    EXPECT_EQ(MsgBuildChooseCharset(ascii, 1), latin1);
    g_global.charset = ascii;
    EXPECT_EQ(MsgBuildChooseCharset(ascii, 1), utf8_row());
    EXPECT_EQ(MsgBuildChooseCharset(latin1, 1), latin1);
}

// ---------------------------------------------------------------------------------------------
// Whole messages

struct Attachment
{
    std::string name, data;
    // Zero for both is the case of a file whose type nobody named, such as blob.bin.
    int type = 0, subtype = 0;
};

struct MessageCase
{
    std::string name;
    // In UTF-8 whatever the row is; the writer converts it.
    std::string subject;
    std::string body;          // in the charset of the row
    // Row 1 is UTF-8, as the Content-Type check in SinglePartLines shows.
    int row = 1;
    int method = ATTACH_MIME;
    int body_encoding = 2;
    bool flowed = false;
    std::vector<std::string> to;
    std::vector<Attachment> attachments;
};

// Sets the scalar fields and leaves the recipients and attachments empty for the caller to fill
// in.
MessageCase message_case(std::string name, std::string subject, std::string body, int row = 1, int method = ATTACH_MIME,
                 int body_encoding = 2, bool flowed = false)
{
    MessageCase m;
    m.name = std::move(name);
    m.subject = std::move(subject);
    m.body = std::move(body);
    m.row = row;
    m.method = method;
    m.body_encoding = body_encoding;
    m.flowed = flowed;
    return m;
}

class WriterMessages : public WriterTest
{
protected:
    // Builds a whole message the way the writer's functions have to be called: headers, body,
    // attachments, end boundary, close. Returns the path of the file, named after the case, so a
    // second write with the same name replaces the first.
    fs::path write(const MessageCase& m)
    {
        // The body goes through a file because MsgBuildWriteBody takes a path.
        auto body = plain_file(m.name + ".bod", m.body);
        auto path = dir / (m.name + ".msg");
        FILE* f = PlatFopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        MsgBuildContext* ctx = MsgBuildContextCreate(acct.get());
        ctx->charset_row = m.row;
        ctx->has_8bit = UtilsCount8Bit(m.body.c_str(), 1);
        ctx->attach_method = m.method;
        ctx->body_encoding = m.body_encoding;
        // Both flags follow the one setting, so a flowed case also uses DelSp.
        ctx->flowed = ctx->delsp = m.flowed;
        // A boundary is made just for messages with attachments; a single-part message must come
        // out without boundary lines.
        if (!m.attachments.empty())
        {
            char b[100];
            MsgBuildMakeBoundary((m.name + ".msg").c_str(), b, sizeof b);
            std::free(ctx->boundary);
            ctx->boundary = strdup(b);
        }
        // EXPECT is used throughout, because ASSERT needs a function that returns void.
        EXPECT_EQ(MsgBuildWriteIdAndFrom(f, acct.get(), m.row), 1);
        std::string to_text;
        for (const auto& t : m.to)
            to_text += (to_text.empty() ? "" : ", ") + t;
        NameAndId* to = ParseMakeNameAndIdList(to_text.c_str());
        EXPECT_EQ(MsgBuildWriteAddressList(f, acct.get(), "To", to, m.row), 1);
        ParseFreeNameAndIdList(&to);
        MsgBuildWriteDate(f);
        MsgBuildWritePriority(f, 2);
        MsgBuildWriteUserAgent(f);
        MsgBuildWriteMailer(f, "X-Mailer:");
        EXPECT_EQ(MsgBuildWriteMimeHeader(f, ctx), 1);
        // The subject is the last header. The body writer puts the blank line that ends the header
        // block, so a header written after it would land in the text.
        EXPECT_EQ(MsgBuildWriteSubject(f, m.subject.c_str(), 0, m.row), 1);
        EXPECT_EQ(MsgBuildWriteBody(f, body.c_str(), ctx), 1);
        for (const auto& a : m.attachments)
        {
            auto p = plain_file(a.name, a.data);
            // One context serves the whole message; the name and type codes are replaced before
            // each attachment is written.
            std::free(ctx->part_name);
            ctx->part_name = strdup(a.name.c_str());
            ctx->type_code = a.type;
            ctx->subtype_code = a.subtype;
            EXPECT_EQ(MsgBuildWriteAttachment(f, acct.get(), p.c_str(), ctx), 1) << a.name;
        }
        // The result is not checked, because a message without a boundary gets 0 here.
        MsgBuildWriteEndBoundary(f, ctx);
        // Closing comes before the path is returned, so the callers read a complete file.
        EXPECT_EQ(MsgBuildClose(f, acct.get()), 1);
        MsgBuildContextFree(ctx);
        return path;
    }
};

std::string binary_bytes(size_t n)
{
    std::string s;
    // 131 is odd, so 256 steps in a row reach each byte value once, CR, LF and zero among them.
    // The run starts 7, 138, 13, and it is the same each time, so the data can be made again for
    // comparing.
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>((i * 131 + 7) % 256);
    return s;
}

TEST_F(WriterMessages, SinglePartLines)
{
    MessageCase m = message_case("plain", "Hello", "line one\nline two\n");
    m.to = {"bob@y.org"};
    std::string s = text_mode(slurp(write(m)));
    // Each text starts with a line feed, so it matches only at the start of a line. The last one
    // covers the end of the headers, the blank line and the body in one piece.
    for (const char* want : {"\nFrom: \"Jane Roe\" <jane@x.org>\n", "\nMIME-Version: 1.0\n",
                             "\nContent-Type: text/plain; charset=\"utf-8\"\n", "\nContent-Transfer-Encoding: 7bit\n",
                             "\nSubject: Hello\n\nline one\nline two\n"})
        EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;
    EXPECT_EQ(s.find("boundary"), std::string::npos);
    EXPECT_EQ(s.find("\n--"), std::string::npos);
    // Written as a text stream: CR LF on disk.
    EXPECT_NE(slurp(dir / "plain.msg").find("\r\nSubject: Hello\r\n\r\n"), std::string::npos);
    // The closing status is the last one reported, after those of the header lines.
    EXPECT_EQ(statuses.back(), " Send status: Idle");
}

// The messages of the read-back checks: plain, 8-bit bodies in several charsets, long UTF-8
// and Japanese subjects, attachments, a flowed body, many recipients.
std::vector<MessageCase> acceptance_cases()
{
    int latin1 = ConvertCharsetRowOfId(CHARSET_ID_LATIN1);
    // Stays -1 when the table has no such charset, and the koi8 case is then left out.
    int koi8 = -1;
    for (int r = 0; r < CHARSET_ROWS; r++)
        if (std::string(CharsetTable[r].mime_name) == "koi8-r")
            koi8 = r;
    std::string pdf = "%PDF-1.4\n" + binary_bytes(3000);
    std::string long_utf8 = "Ein sehr langer Betreff mit \xC3\xBC" "berall Umlauten: \xC3\xA4\xC3\xB6\xC3\xBC "
                            "und noch mehr Text, damit er weit \xC3\xBC" "ber f\xC3\xBC" "nfundsiebzig Zeichen geht";
    // 36 characters of three bytes each, 108 bytes in all, are too long for one encoded word, so
    // the writer has to split the subject without breaking a character.
    std::string japanese;
    for (int i = 0; i < 12; i++)
        japanese += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"; // 日本語
    std::vector<std::string> many;
    for (int i = 0; i < 40; i++)
        many.push_back("\"Person " + std::to_string(i) + "\" <p" + std::to_string(i) + "@example.org>");

    std::vector<MessageCase> cases;
    cases.push_back(message_case("plain", "Plain", "Hello.\nSecond line.\n"));
    cases.push_back(message_case("latin1", "Caf\xC3\xA9", "Caf\xE9 cr\xE8me\n", latin1));
    // The equals sign and the blank before the line end are characters that quoted-printable must
    // escape to bring the body back unchanged.
    cases.push_back(message_case("latin1qp", "QP", "Caf\xE9 = cr\xE8me \n", latin1, ATTACH_MIME, 1));
    if (koi8 >= 0)
        cases.push_back(message_case("koi8", "KOI8", "\xF0\xD2\xC9\xD7\xC5\xD4\n", koi8));
    cases.push_back(message_case("utf8", long_utf8, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n"));
    cases.push_back(message_case("japanese", japanese, "\xE6\x97\xA5\xE6\x9C\xAC\n"));
    // The subject is converted to the row's charset; the body comes in it already.
    cases.push_back(message_case("jis", japanese, "\x1b$BF|K\\\x1b(B\n", ConvertCharsetRowOfId(CHARSET_ID_ISO2022JP)));
    // The first line ends in blanks that mark a soft break; the body has to come back with both of
    // them.
    cases.push_back(message_case("flowed", "Flowed", "A soft  \nline.\n", 1, ATTACH_MIME, 2, true));
    MessageCase att = message_case("attach", "Attachments", "See the files.\n");
    att.attachments = {{"r.pdf", pdf, MIME_TYPE_APPLICATION, MIME_SUBTYPE_PDF},
                       {"notes.txt", "some notes\n", MIME_TYPE_TEXT, MIME_SUBTYPE_PLAIN},
                       {"blob.bin", binary_bytes(100)}};
    cases.push_back(att);
    MessageCase crowd = message_case("many", "Many", "Hi all.\n");
    crowd.to = many;
    cases.push_back(crowd);

    // Gives two recipients to the cases that named none, one with a display name and one bare.
    for (auto& m : cases)
        if (m.to.empty())
            m.to = {"\"Bob B\" <bob@y.org>", "carol@z.org"};
    return cases;
}

TEST_F(WriterMessages, ReadBackByPython)
{
    std::vector<MessageCase> cases = acceptance_cases();
    for (auto& m : cases)
    {
        SCOPED_TRACE(m.name);
        PyParsed p = py_parse(write(m));
        // Looking up a missing header creates an empty list, so the size is asserted before
        // element 0 is read.
        ASSERT_EQ(p.headers["subject"].size(), 1u);
        // Python keeps the blanks of folding between encoded words; none are written.
        EXPECT_EQ(p.headers["subject"][0], m.subject);
        ASSERT_EQ(p.addresses["from"].size(), 1u);
        EXPECT_EQ(p.addresses["from"][0], std::make_pair(std::string("Jane Roe"), std::string("jane@x.org")));
        NameAndId* to = nullptr;
        std::string to_text;
        for (const auto& t : m.to)
            to_text += (to_text.empty() ? "" : ", ") + t;
        // The expected recipients come from the same parser that fed the writer, so a bare address
        // is expected to carry itself as its name.
        to = ParseMakeNameAndIdList(to_text.c_str());
        size_t i = 0;
        for (NameAndId* n = to; n; n = n->next, i++)
        {
            // Guards the index: a recipient lost in the file stops the test here. The count after
            // the loop catches surplus ones.
            ASSERT_LT(i, p.addresses["to"].size());
            EXPECT_EQ(p.addresses["to"][i].second, n->address);
            EXPECT_EQ(p.addresses["to"][i].first, n->name ? n->name : "");
        }
        EXPECT_EQ(i, p.addresses["to"].size());
        ParseFreeNameAndIdList(&to);
        EXPECT_EQ(p.multipart, !m.attachments.empty());
        // The body is part 0, so attachment k is found at k + 1.
        ASSERT_EQ(p.parts.size(), 1 + m.attachments.size());
        EXPECT_EQ(p.parts[0].type, "text/plain");
        EXPECT_EQ(p.parts[0].charset, ConvertCharsetNameOfRow(m.row));
        EXPECT_EQ(text_mode(p.parts[0].payload), m.body);
        for (size_t k = 0; k < m.attachments.size(); k++)
        {
            EXPECT_EQ(p.parts[k + 1].filename, m.attachments[k].name);
            // Attachment data is compared byte for byte, unlike the body above, whose line ends
            // are made uniform first.
            EXPECT_EQ(p.parts[k + 1].payload, m.attachments[k].data) << m.attachments[k].name;
        }
    }
}

// What our own parser reads from a message file: the leaf sections with their decoded bytes.
struct OurPart
{
    std::string type, name, data;
    int charset_id;
};

std::vector<OurPart> our_parse(const fs::path& msg, const fs::path& out_dir)
{
    std::vector<OurPart> parts;
    MIMESection* root = ParseMIMEFile(msg.c_str());
    MIMEWalker* w = ParseMIMEWalkCreateTree(root);
    // Passed back to the walker at each step. The new result is held in a separate variable, so
    // that the last record is still known when the walk ends with null and can be freed.
    AttachInfo* info = nullptr;
    // Interactive mode is off while decoding, and the earlier setting is put back after the walk.
    int interactive = DecodeSetInteractive(0);
    int n = 0;
    while (AttachInfo* got = ParseMIMEWalkNext(w, info))
    {
        info = got;
        // Multipart sections are containers without data of their own; skipping them keeps the
        // numbering of the parts in step with the body and the attachments.
        if (info->type_code == MIME_TYPE_MULTIPART)
            continue;
        auto out = out_dir / ("part" + std::to_string(n++));
        bool text = info->type_code == MIME_TYPE_TEXT;
        EXPECT_EQ(DecodeFile(info, msg.c_str(), out.c_str(), text ? 1 : 0), DECODE_DONE) << info->file_name;
        std::ifstream in(out, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Text for display and the text decoders write text mode; base64, uuencode and BinHex
        // data of other parts comes byte for byte.
        bool raw = !text && (info->transfer_encoding == ENC_BASE64 || info->transfer_encoding == ENC_UUENCODE ||
                   info->transfer_encoding == ENC_BINHEX || info->subtype_code == MIME_SUBTYPE_MAC_BINHEX40);
        parts.push_back({std::string(info->type) + "/" + info->subtype, info->file_name,
                         raw ? data : text_mode(data), info->charset_id});
    }
    DecodeSetInteractive(interactive);
    // Freed in the reverse order of making: the record, the walker, then the tree the walker was
    // built from.
    AssocAttachInfoFree(info);
    ParseMIMEWalkFree(w);
    ParseMIMEMessageFree(root);
    return parts;
}

TEST_F(WriterMessages, ReadBackByOurParser)
{
    auto out_dir = dir / "parts";
    fs::create_directory(out_dir);
    std::vector<MessageCase> cases = acceptance_cases();
    // The uuencode and BinHex messages are added for this test alone, because our parser unpacks
    // their attachments.
    MessageCase uu = message_case("uu", "UU", "Text.\n", 1, ATTACH_UUENCODE);
    uu.attachments = {{"a.bin", binary_bytes(1000)}, {"card.vcf", "BEGIN:VCARD\nEND:VCARD\n"}};
    MessageCase hx = message_case("binhex", "BinHex", "Text.\n", 1, ATTACH_BINHEX);
    // BinHex uses the byte 0x90 as its repeat marker, so a run of 300 of them tests both the
    // escaping and the run lengths.
    hx.attachments = {{"a.bin", binary_bytes(700)}, {"b.dat", std::string(300, '\x90')}};
    // Goes through pointers so that the recipient is set on the cases themselves before they are
    // copied into the list.
    for (auto* m : {&uu, &hx})
    {
        m->to = {"bob@y.org"};
        cases.push_back(*m);
    }
    for (const auto& m : cases)
    {
        SCOPED_TRACE(m.name);
        fs::path path = write(m);
        // The stub stands in for a message record and needs its path before the header calls. The
        // fixture's list owns it, so the cast pointer stays valid through the test.
        stubs.push_back(std::make_unique<StubMessage>());
        stubs.back()->path = path.string();
        auto* rec = reinterpret_cast<MessageRecord*>(stubs.back().get());
        HeaderInfo* hi = nullptr;
        ParseHeaderInfoReset(&hi);
        ASSERT_EQ(ParseFillInAllHeaderInfo(rec, path.c_str(), hi), 1);
        EXPECT_EQ(std::string(hi->subject), m.subject);
        EXPECT_EQ(std::string(hi->from_name), "Jane Roe");
        EXPECT_EQ(std::string(hi->from_address), "jane@x.org");
        ParseHeaderInfoFree(hi);
        NameAndId* to = ParseMakeNameAndIdList(ParseGetCachedHeader(rec, "To"));
        size_t count = 0;
        for (NameAndId* node = to; node; node = node->next)
            count++;
        EXPECT_EQ(count, m.to.size());
        ParseFreeNameAndIdList(&to);

        std::vector<OurPart> parts = our_parse(path, out_dir);
        ASSERT_EQ(parts.size(), 1 + m.attachments.size());
        if (m.method == ATTACH_MIME)
        {
            EXPECT_EQ(parts[0].type, "text/plain");
            EXPECT_EQ(parts[0].charset_id, ConvertCharsetIdOfRow(m.row));
        }
        if (m.method == ATTACH_BINHEX)
        {
            // In a BinHex message the text part is labelled BinHex as well, not text/plain.
            EXPECT_EQ(parts[0].type, "application/mac-binhex40");
        }
        // The uuencode text keeps the blank lines before its blocks.
        EXPECT_EQ(parts[0].data.substr(0, m.body.size()), m.body);
        if (m.method != ATTACH_UUENCODE)
        {
            EXPECT_EQ(parts[0].data, m.body);
        }
        for (size_t k = 0; k < m.attachments.size(); k++)
        {
            EXPECT_EQ(parts[k + 1].name, m.attachments[k].name);
            // Compares inside EXPECT_TRUE so that a mismatch prints the name and size and not the
            // binary data.
            EXPECT_TRUE(parts[k + 1].data == m.attachments[k].data) << m.attachments[k].name << " "
                                                                      << parts[k + 1].data.size();
        }
    }
}

TEST_F(WriterMessages, BinHexAndUuencodeWriteNoStrayBoundaries)
{
    // BinHex: with attachments the message is multipart, each part BinHex.
    MessageCase hx = message_case("binhex", "BinHex", "Text.\n", 1, ATTACH_BINHEX);
    hx.to = {"bob@y.org"};
    hx.attachments = {{"a.bin", binary_bytes(500)}};
    std::string s = text_mode(slurp(write(hx)));
    EXPECT_NE(s.find("Content-Type: multipart/mixed; boundary=\""), std::string::npos) << s;
    EXPECT_NE(s.find("Content-Type: application/mac-binhex40; name=\"a.bin\"\n"), std::string::npos);
    PyParsed p = py_parse(dir / "binhex.msg");
    EXPECT_TRUE(p.multipart);
    // The text and the one attachment.
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[1].type, "application/mac-binhex40");
    EXPECT_EQ(p.parts[1].filename, "a.bin");

    // Without attachments a BinHex message is one part and has no boundary lines at all.
    MessageCase one = message_case("binhex1", "BinHex", "Text.\n", 1, ATTACH_BINHEX);
    one.to = {"bob@y.org"};
    s = text_mode(slurp(write(one)));
    EXPECT_EQ(s.find("\n--"), std::string::npos) << s;
    EXPECT_NE(s.find("Content-Type: application/mac-binhex40; charset=\"utf-8\"\n"), std::string::npos);

    // uuencode: the text is written as it is; every attachment, a vCard too, is a block.
    MessageCase uu = message_case("uu", "UU", "Text with \xC3\xBC.\n", 1, ATTACH_UUENCODE);
    uu.to = {"bob@y.org"};
    uu.attachments = {{"a.bin", binary_bytes(200)}, {"card.VCF", "BEGIN:VCARD\nEND:VCARD\n"}};
    s = text_mode(slurp(write(uu)));
    // Uuencoded files sit inside the text, so the message has no parts and therefore no boundary
    // lines.
    EXPECT_EQ(s.find("\n--"), std::string::npos) << s;
    EXPECT_EQ(s.find("multipart"), std::string::npos);
    EXPECT_EQ(s.find("text/x-vcard"), std::string::npos);
    EXPECT_NE(s.find("Content-Transfer-Encoding: 8bit\n"), std::string::npos);
    EXPECT_NE(s.find("\n\nText with \xC3\xBC.\n"), std::string::npos);
    // The leading line feed makes sure that the begin line starts a line, which a decoder needs to
    // find the block.
    EXPECT_NE(s.find("\nbegin 644 a.bin\n"), std::string::npos);
    EXPECT_NE(s.find("\nbegin 644 card.VCF\n"), std::string::npos);
    p = py_parse(dir / "uu.msg");
    EXPECT_FALSE(p.multipart);
}

TEST_F(WriterMessages, ForwardedMessagePart)
{
    MessageCase fw = message_case("fwd", "Fwd", "See below.\n");
    fw.to = {"bob@y.org"};
    fw.attachments = {{"orig.msg", "From: a@x\nSubject: old\n\nold body\n", MIME_TYPE_MESSAGE, MIME_SUBTYPE_RFC822}};
    // With pref_forward unset the forwarded message is shown inline; the value 2 further down
    // turns it into an attachment.
    std::string s = text_mode(slurp(write(fw)));
    EXPECT_NE(s.find("Content-Type: MESSAGE/RFC822; name=\"orig.msg\"\nContent-Transfer-Encoding: 8bit\n"
                     "Content-Disposition: inline; filename=\"orig.msg\"\n\nFrom: a@x\n"),
              std::string::npos)
        << s;
    // Parsed before the second write, which puts its message in the same file fwd.msg.
    PyParsed p = py_parse(dir / "fwd.msg");
    acct.rec.pref_forward = 2;
    s = text_mode(slurp(write(fw)));
    EXPECT_NE(s.find("Content-Disposition: attachment; filename=\"orig.msg\"\n"), std::string::npos) << s;
    // Python goes into the forwarded message, so the second part listed is the text inside it.
    ASSERT_GE(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[1].type, "text/plain"); // the forwarded message's own body
    EXPECT_EQ(text_mode(p.parts[1].payload), "old body\n");
}

TEST_F(WriterMessages, OpenTempFileInTheFolder)
{
    // Static because the callback is a lambda that becomes a plain function pointer and so cannot
    // capture. It is assigned separately, to take the directory of the current run.
    static fs::path folder_dir;
    folder_dir = dir / "folder";
    fs::create_directory(folder_dir);
    MsgBuildSetFolderDirFn([](FolderRecord*) { return strdup(folder_dir.c_str()); });
    // The folder is never looked into by this callback; its address just has to be non-null.
    int dummy = 0;
    auto* folder = reinterpret_cast<FolderRecord*>(&dummy);
    // The copy buffer is passed without a size, so it is made as large as the one for the base
    // name.
    char base[64], copy[64], path[512];
    FILE* f = MsgBuildOpenTempFile(folder, base, sizeof base, copy, path, sizeof path);
    ASSERT_NE(f, nullptr);
    std::fputs("a\n", f);
    EXPECT_EQ(MsgBuildClose(f, nullptr), 1);
    EXPECT_EQ(fs::path(path).parent_path(), folder_dir);
    EXPECT_EQ(std::string(base), fs::path(path).filename().string());
    EXPECT_EQ(std::string(copy), std::string(base));
    EXPECT_EQ(fs::path(path).extension(), ".msg");
    // The file is opened as a text stream, so the line feed lands on disk as CR LF.
    EXPECT_EQ(slurp(path), "a\r\n");
    // The buffers for the base name and its copy are optional; the path alone is enough.
    FILE* g = MsgBuildOpenTempFile(folder, nullptr, 0, nullptr, path, sizeof path);
    ASSERT_NE(g, nullptr);
    EXPECT_NE(std::string(path).find(base), 0u);
    std::fclose(g);
    // There is no file without a folder, nor, as the last check shows, without a callback that
    // tells its directory.
    EXPECT_EQ(MsgBuildOpenTempFile(nullptr, nullptr, 0, nullptr, path, sizeof path), nullptr);
    MsgBuildSetFolderDirFn(nullptr);
    EXPECT_EQ(MsgBuildOpenTempFile(folder, nullptr, 0, nullptr, path, sizeof path), nullptr);
}

} // namespace
