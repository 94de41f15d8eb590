// Messages that corvsend writes parse back into the given headers, body and attachments: the
// MIME forms through Python's email package, uuencode and BinHex through the test's decoders.
#include <random>

#include "decoders.h"
#include "sender_fixture.h"

using namespace corvsend_test;

namespace {

// One message as parse_mime.py reports it. Headers are kept as lists, so a header written twice
// fails the comparison. A missing one reads as an empty list through operator[].
struct Parsed
{
    std::map<std::string, std::vector<std::string>> headers;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> addresses;
    bool multipart = false;
    struct Part
    {
        std::string type, charset, filename, payload;
    };
    std::vector<Part> parts;
};

// Decodes a hex field, so "4A6F" gives "Jo". The script prints "-" for an empty text, because an
// empty field would vanish between blanks and shift the fields after it.
std::string unhex(const std::string& s)
{
    if (s == "-")
        return "";
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += (char)std::stoi(s.substr(i, 2), nullptr, 16);
    return out;
}

std::string lf(std::string s)
{
    // The search restarts from the front after each erase, so several CRs before one line feed all
    // go: "\r\r\n" ends as "\n". A CR with no line feed after it stays.
    for (size_t p; (p = s.find("\r\n")) != std::string::npos;)
        s.erase(p, 1);
    return s;
}

class CorvsendMime : public CorvsendStore
{
protected:
    void SetUp() override
    {
        // The base class runs first because root, used as working and output folder below, is made
        // there.
        CorvsendStore::SetUp();
        // A python3 that cannot be started gives code -1, so it leads to the same skip as a
        // missing package.
        RunResult v = run_program({"python3", "-c", "import email.policy"}, root, {}, root, true);
        if (v.code != 0)
            GTEST_SKIP() << "python3 with its email package is not installed: the MIME forms cannot be parsed back";
    }

    Parsed parse(const fs::path& msg)
    {
        fs::path script = fs::path(CORVEL_SOURCE_DIR) / "tests" / "sender" / "parse_mime.py";
        // The empty map leaves the test's own environment as it is, so a code page set in env for
        // corvsend does not reach Python. The last argument looks python3 up on the PATH.
        RunResult r = run_program({"python3", script.string(), msg.string()}, root, {}, root, true);
        EXPECT_EQ(r.code, 0) << r.err;
        Parsed p;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream f(line);
            std::string kind, a, b, c, d;
            // Each line is a kind letter and up to four fields. Fields that a kind does not have
            // stay empty.
            f >> kind >> a >> b >> c >> d;
            if (kind == "H")
                p.headers[a].push_back(unhex(b));
            else if (kind == "A")
                p.addresses[a].emplace_back(unhex(b), unhex(c));
            else if (kind == "M")
                p.multipart = a == "1";
            else if (kind == "P")
                p.parts.push_back({a, b, unhex(c), unhex(d)});
        }
        return p;
    }

    // Runs corvsend (no client: the message is queued) and parses its one message file.
    Parsed send(const std::vector<std::string>& args, std::string* raw = nullptr)
    {
        // Messages of earlier calls are removed, so a test can send several times and still find
        // exactly one file.
        for (const auto& m : messages())
            fs::remove(m);
        RunResult r = run(args);
        // Exit code 3 is the queued outcome when no client owns the pipe.
        EXPECT_EQ(r.code, 3) << r.out << r.err;
        auto msgs = messages();
        if (msgs.size() != 1)
        {
            // ASSERT cannot be used in a function that returns a value. The empty result makes the
            // callers' checks on parts stop before they index it.
            ADD_FAILURE() << "no message file";
            return {};
        }
        if (raw)
            *raw = lf(slurp(msgs[0]));
        return parse(msgs[0]);
    }

    static std::string random_bytes(size_t n)
    {
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        std::mt19937 gen(42);
        std::string s(n, '\0');
        for (auto& c : s)
            c = (char)(gen() & 0xFF);
        // 0x90 is the repeat marker of BinHex 4.0 and has to be escaped there, so the data is sure
        // to hold one. This needs n to be at least 6.
        s[5] = (char)0x90;
        return s;
    }

    // Rewrites acct.ini from the default records, so other changes made to it are lost. As the
    // tests below show, 1 gives base64, 2 uuencode and 3 BinHex.
    void set_defatttype(uint32_t v)
    {
        auto recs = default_records();
        // Relies on DEFATTTYPE being the last default record.
        recs.back() = {1, "DEFATTTYPE", le32(v)};
        write_acct(recs);
    }
};

using Addrs = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST_F(CorvsendMime, HeadersAndBodyInTheMailCharset)
{
    // Code page 850 texts, sent as iso-8859-1 (the client's row 2).
    write_globals(2);
    // The code page comes from the locale name. In it \x81 is ü, \x8E is Ä, \x94 is ö and \xE1 is
    // ß.
    env["LC_ALL"] = "xx_XX.CP850";
    auto recs = default_records();
    // Index 1 is FROMREAL in default_records().
    recs[1] = {2, "FROMREAL", "J\x94rg Doe"};
    write_acct(recs);
    // 150 characters is beyond the 76 that MIME allows in an encoded line; the text still has to
    // come back as one line.
    const std::string long_line(150, 'y');
    fs::path body = file("body.txt", "Gr\x81\xE1" "e, \x8Erger a=b?\n" + long_line + "\nend\n");
    // Covers three ways to write a name: before the address, in a comment after it, and quoted
    // with a comma that must not split the list.
    Parsed p = send({"-t", "Gr\x81\xE1" "e \x8E <g@x>, bob@y (Bob B)", "-c", "\"Lee, Ann\" <ann@x>", "-s",
                     "Gr\x81\xE1" "e a=b? x_y", "-a", acct.string(), "-m", body.string()});
    EXPECT_EQ(p.headers["subject"], std::vector<std::string>{"Grüße a=b? x_y"});
    EXPECT_EQ(p.addresses["from"], (Addrs{{"Jörg Doe", "jane@example.org"}}));
    EXPECT_EQ(p.addresses["reply-to"], (Addrs{{"Jane Replies", "replies@example.org"}}));
    EXPECT_EQ(p.addresses["to"], (Addrs{{"Grüße Ä", "g@x"}, {"Bob B", "bob@y"}}));
    EXPECT_EQ(p.addresses["cc"], (Addrs{{"Lee, Ann", "ann@x"}}));
    EXPECT_EQ(p.headers["priority"], std::vector<std::string>{"Normal"});
    EXPECT_EQ(p.headers["x-mailer"], std::vector<std::string>{"Corvsend/2 2.19.00.1085 For OS/2 Automated Sending"});
    ASSERT_EQ(p.headers["date"].size(), 1u);
    EXPECT_FALSE(p.multipart);
    ASSERT_EQ(p.parts.size(), 1u);
    EXPECT_EQ(p.parts[0].type, "text/plain");
    EXPECT_EQ(p.parts[0].charset, "iso-8859-1");
    // The same letters in iso-8859-1: FC, DF and C4. Two line ends follow the body's own when the
    // message has one part.
    EXPECT_EQ(lf(p.parts[0].payload), "Gr\xFC\xDF" "e, \xC4rger a=b?\n" + long_line + "\nend\n\n\n");
}

TEST_F(CorvsendMime, Utf8TextsInOtherCharsets)
{
    struct Case
    {
        int row;
        std::string text;    // UTF-8, as typed
        std::string charset; // the label
        std::string bytes;   // the body in that charset
    } cases[] = {
        {2, "Grüße", "iso-8859-1", "Gr\xFC\xDF" "e"},
        {23, "Привет", "koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4"},
        {1, "Grüße €", "utf-8", "Grüße €"},
        {-1, "Grüße €", "utf-8", "Grüße €"}, // CHARSET unset: the client's default row
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.charset);
        // Emptied for each case; otherwise the row of the case before would still apply to the one
        // with CHARSET unset.
        spill(store / "CORVEL.INI", "");
        if (c.row >= 0)
            write_globals(c.row);
        fs::path body = file("body.txt", c.text + "\n");
        Parsed p = send({"-t", c.text + " <u@x>", "-s", c.text, "-a", acct.string(), "-m", body.string()});
        EXPECT_EQ(p.headers["subject"], std::vector<std::string>{c.text});
        EXPECT_EQ(p.addresses["to"], (Addrs{{c.text, "u@x"}}));
        ASSERT_EQ(p.parts.size(), 1u);
        EXPECT_EQ(p.parts[0].charset, c.charset);
        // The bytes depend on the row: the six Cyrillic letters take 12 bytes in UTF-8 but 6 in
        // koi8-r.
        EXPECT_EQ(lf(p.parts[0].payload), c.bytes + "\n\n\n");
    }
}

TEST_F(CorvsendMime, AttachmentsBase64)
{
    std::string data = random_bytes(1000);
    fs::path bin = file("data.bin", data);
    fs::path body = file("body.txt", "See the file.\n");
    Parsed p = send({"-f", bin.string(), "-t", "a@x", "-s", "File", "-a", acct.string(), "-m", body.string()});
    EXPECT_TRUE(p.multipart);
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[0].type, "text/plain");
    EXPECT_EQ(lf(p.parts[0].payload), "See the file.\n\n"); // the last line end belongs to the delimiter
    EXPECT_EQ(p.parts[1].type, "application/octet-stream");
    EXPECT_EQ(p.parts[1].filename, "data.bin");
    // Compared inside EXPECT_TRUE, so a failure does not print 1000 raw bytes.
    EXPECT_TRUE(p.parts[1].payload == data);

    // Without a body file the text part holds one line end.
    p = send({"/a", bin.string(), "a@x", "File", acct.string()});
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(lf(p.parts[0].payload), "\n\n");
    EXPECT_TRUE(p.parts[1].payload == data);
}

TEST_F(CorvsendMime, UuencodeAndBinhexDecode)
{
    std::string data = random_bytes(2000);
    fs::path bin = file("data.bin", data);
    fs::path fax = file("page.fax", data);
    fs::path body = file("body.txt", "Cover\n");

    // FAX mode: the file uuencoded right after the body, in the one text part.
    std::string raw;
    // The .fax file is uuencoded although DEFATTTYPE still has its default of 1, which gives
    // base64 for other files.
    Parsed p = send({"-f", fax.string(), "-t", "fax@x", "-s", "Fax", "-a", acct.string(), "-m", body.string()}, &raw);
    ASSERT_EQ(p.parts.size(), 1u);
    EXPECT_EQ(p.headers["x-fax"], std::vector<std::string>{"PMFax <-> Corvsend/2 2.19.00.1085"});
    std::string text = lf(p.parts[0].payload);
    // Position 0 ties the order down: the body, two added line ends, then the begin line with the
    // bare file name.
    EXPECT_EQ(text.find("Cover\n\n\nbegin 644 page.fax\n"), 0u) << text.substr(0, 80);
    auto uu = uudecode(text);
    ASSERT_TRUE(uu);
    EXPECT_EQ(uu->name, "page.fax");
    EXPECT_TRUE(uu->data == data);

    // Attachment mode with uuencode: after the body of the text part.
    set_defatttype(2);
    p = send({"-f", bin.string(), "-t", "a@x", "-s", "File", "-a", acct.string(), "-m", body.string()}, &raw);
    // The raw text holds no closing delimiter in this form, so the check below asks for at least
    // one part and not an exact count.
    EXPECT_EQ(raw.find("--83750923759.CORVSEND--"), std::string::npos);
    ASSERT_GE(p.parts.size(), 1u);
    uu = uudecode(lf(p.parts[0].payload));
    ASSERT_TRUE(uu);
    EXPECT_EQ(uu->name, "data.bin");
    EXPECT_TRUE(uu->data == data);

    // BinHex 4.0 in a part of its own, with both CRCs right.
    set_defatttype(3);
    p = send({"-f", bin.string(), "-t", "a@x", "-s", "File", "-a", acct.string(), "-m", body.string()});
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[1].type, "application/mac-binhex40");
    EXPECT_EQ(p.parts[1].filename, "data.bin");
    // Line ends are reduced to LF before decoding, and the decoder reports the header and data
    // checksums separately.
    auto hqx = binhex_decode(lf(p.parts[1].payload));
    ASSERT_TRUE(hqx);
    EXPECT_EQ(hqx->name, "data.bin");
    EXPECT_TRUE(hqx->data == data);
    EXPECT_TRUE(hqx->header_crc_ok);
    EXPECT_TRUE(hqx->data_crc_ok);
}
