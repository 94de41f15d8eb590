// Header blocks of message files: the header cache, single headers read from files, copies of
// the header block, the message test and the header summary.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "core/filedir.h"
#include "format/date.h"
#include "format/header.h"

namespace {

// Stands for a message record: its header-cache field and the path of its file.
struct FakeMessage
{
    // Stays null until the message functions make a cache. Tests that build their own FakeMessage
    // free it themselves, while the fixture frees those made by message().
    HeaderCache* cache = nullptr;
    std::string path;
    int file_asks = 0; // how often the path was asked for (each ask is a read of the file)
};

// Hands out the address of the field, not its value, so the code under test can store a newly made
// cache in the record. The cast undoes the one in rec(), so any record that reaches it must have
// started as a FakeMessage.
HeaderCache** fake_field(MessageRecord* m)
{
    return &reinterpret_cast<FakeMessage*>(m)->cache;
}

// Counts before looking at the path, so a record without a file is counted too. An empty path
// stands for "no file" and gives null; otherwise the asker gets its own strdup copy and the record
// keeps its string.
char* fake_file(MessageRecord* m)
{
    auto* f = reinterpret_cast<FakeMessage*>(m);
    f->file_asks++;
    return f->path.empty() ? nullptr : strdup(f->path.c_str());
}

// Only disguises the pointer: the test never reads a MessageRecord through it, and fake_field and
// fake_file cast it back. A record made this way is usable only while those two functions are
// installed.
MessageRecord* rec(FakeMessage& f)
{
    return reinterpret_cast<MessageRecord*>(&f);
}

std::string text_or_none(const char* s)
{
    return s ? std::string(s) : std::string("<none>");
}

// For results the caller owns: copies the text first and frees it afterwards. Pointers that still
// belong to a cache must go through text_or_none() instead, or the cache would later free them a
// second time.
std::string take(char* s)
{
    std::string r = text_or_none(s);
    std::free(s);
    return r;
}

// A literal with its zero bytes.
template <size_t N>
std::string bytes(const char (&s)[N])
{
    // The explicit length is what keeps text behind an embedded zero, since construction from a
    // plain pointer would stop there. N counts the literal's terminator too, so bytes("a\0b") has
    // N = 4 and gives 3 bytes.
    return std::string(s, N - 1);
}

// Moves on by one character after a hit, so overlapping occurrences count as well: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// The codec setting (own folder, log, UTF-8) with the message functions installed and TZ
// fixed to UTC.
class ParseHeaderTest : public CodecTest
{
protected:
    // Held by pointer so that the references message() returns, and the record pointers made from
    // them, stay valid when the vector grows.
    std::vector<std::unique_ptr<FakeMessage>> messages;
    // Left without a value when TZ was not set, so TearDown can tell "unset" from "set to empty".
    std::optional<std::string> saved_tz;
    // Copied while the fixture object is constructed, which is before SetUp() changes the zone.
    ParseTzState saved_state = g_parse_tz;

    void SetUp() override
    {
        // The base comes first because the steps below need its folder, dir.
        CodecTest::SetUp();
        if (const char* tz = getenv("TZ"))
            saved_tz = tz;
        // Expected times are written for UTC, so the results do not depend on the zone of the
        // machine. Tests of another zone call use_tz() again.
        use_tz("UTC0");
        ParseInit();
        ParseSetMessageFns(fake_field, fake_file);
        std::filesystem::create_directory(dir / "temp");
        FileDirSetKindDir(FDK_TEMP, (dir / "temp").c_str());
    }

    void TearDown() override
    {
        for (auto& m : messages)
            ParseHeaderCacheFree(m->cache);
        // Removed after the caches are freed. The functions and the temporary folder are
        // process-wide settings and would otherwise reach into the next test with records that no
        // longer exist.
        ParseSetMessageFns(nullptr, nullptr);
        FileDirSetKindDir(FDK_TEMP, nullptr);
        if (saved_tz)
            setenv("TZ", saved_tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        // The parsed zone is put back from the copy rather than parsed again, which restores it
        // exactly even if it did not come from TZ.
        g_parse_tz = saved_state;
        CodecTest::TearDown();
    }

    // The order matters: the variable is set first, then the C library and the parser's own zone
    // state are each refreshed from it. Leaving out one of the two would let localtime and the
    // header dates disagree.
    static void use_tz(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
        parse_env_tz();
    }

    // Writes the file into the test's folder and returns its full path. A name used before is
    // overwritten, which loops rely on to replace the content for the next case.
    std::string file(const std::string& name, const std::string& content)
    {
        spit(dir / name, content);
        return (dir / name).string();
    }

    // The record starts without a cache; only the file is written. With the default name a second
    // call replaces the first message's file, so an earlier record that has not been read yet
    // would see the new content.
    FakeMessage& message(const std::string& content, const std::string& name = "msg.txt")
    {
        messages.push_back(std::make_unique<FakeMessage>());
        messages.back()->path = file(name, content);
        return *messages.back();
    }

    // The value stays the property of the cache, so it is copied and not freed. The look-up can
    // itself read the file when the cache is not filled yet.
    std::string cached(FakeMessage& m, const char* name)
    {
        return text_or_none(ParseGetCachedHeader(rec(m), name));
    }
};

// ---------------------------------------------------------------------------------------------
// The header cache

TEST_F(ParseHeaderTest, CacheHoldsTheLastLineOfEachKnownHeaderInEitherLineEnd)
{
    const std::string block = "Subject: Hello\n\tworld\nTo: a@x\nTo: b@y\nComment: c1\nComments: c2\n"
                              "X-Foo: 1\nEnvelope-From: z\nReceived: from relay\n\tby mx\n"
                              "\nFrom: body@x\nbody\n";
    // The same block with CR LF ends. Both forms must give the same entries and values, so no CR
    // may be left at the end of a value.
    std::string crlf;
    for (char c : block)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& content : {block, crlf})
    {
        SCOPED_TRACE(content == block ? "LF" : "CR LF");
        FakeMessage& m = message(content);
        // Counts header entries, not slots filled: Subject, two To, Comment, Comments, X-Foo,
        // Envelope-From and Received make 8. Repeated and unlisted names count, while the two
        // continuation lines and the From in the body do not.
        EXPECT_EQ(ParseMsgheader(rec(m), m.path.c_str(), 0), 8);
        EXPECT_TRUE(ParseHeaderCacheIsFilled(rec(m)));
        EXPECT_EQ(cached(m, "subject"), "Hello world");
        EXPECT_EQ(cached(m, "TO"), "b@y");
        EXPECT_EQ(cached(m, "Comment"), "c2"); // one slot for both names
        EXPECT_EQ(cached(m, "Comments"), "c2");
        EXPECT_EQ(cached(m, "X-Foo"), "<none>");
        EXPECT_EQ(cached(m, "Envelope-From"), "<none>");
        EXPECT_EQ(cached(m, "From"), "<none>"); // the body is not read
        // Received has no slot to hold its text, so the cache only remembers that it was there.
        // The look-up answers with this fixed word, and code that needs the real value cannot take
        // it from the cache.
        EXPECT_EQ(cached(m, "Received"), "Bogus");
        EXPECT_TRUE(ParseHasHeader(rec(m), "Received"));
        EXPECT_TRUE(ParseHasHeaderId(rec(m), HDR_RECEIVED));
    }
    const std::string log = log_text();
    // X-Foo is not listed either but leaves no entry: unknown names that begin with X- are passed
    // over in silence.
    EXPECT_EQ(count_of(log, "Mystery header entry"), 2u) << log; // Envelope-From, once per file
    EXPECT_EQ(count_of(log, "Mystery header entry [Envelope-From]: [z]"), 2u);
    EXPECT_EQ(count_of(log, "n entries [8]"), 2u);
}

TEST_F(ParseHeaderTest, LookupsByNameAndId)
{
    FakeMessage& m = message("Return-Receipt-To: r@x\nList-Post: <mailto:l@x>\nCc:\nSubject: XXX\n"
                             "Content-Length: 12\nContent-Language: de\n\n");
    // The empty Cc counts as an entry here, although the look-ups below treat it as absent.
    EXPECT_EQ(ParseMsgheader(rec(m), m.path.c_str(), 0), 6);
    EXPECT_EQ(cached(m, "return-receipt-to"), "r@x");
    EXPECT_TRUE(ParseHasHeaderId(rec(m), HDR_RETURN_RECEIPT_TO));
    EXPECT_TRUE(ParseHasHeaderId(rec(m), HDR_LIST_POST));
    EXPECT_FALSE(ParseHasHeaderId(rec(m), HDR_LIST_HELP));
    EXPECT_FALSE(ParseHasHeaderId(rec(m), HDR_CC)); // present but empty
    EXPECT_FALSE(ParseHasHeader(rec(m), "Cc"));
    EXPECT_FALSE(ParseHasHeaderId(rec(m), 0));
    EXPECT_FALSE(ParseHasHeaderId(rec(m), HDR_ENVELOPE_FROM));
    EXPECT_FALSE(ParseHasHeaderId(rec(m), 70));
    EXPECT_FALSE(ParseHasHeader(rec(m), ""));
    // "XXX" has to come through like any other text, so a look-up must not use that value to tell
    // a listed header from an unlisted one.
    EXPECT_EQ(cached(m, "Subject"), "XXX"); // a value, not the "unlisted" answer
    EXPECT_EQ(cached(m, "Content-Length"), "12");
    EXPECT_EQ(cached(m, "Content-Language"), "de");
    EXPECT_FALSE(ParseHasHeader(nullptr, "Subject"));
    EXPECT_FALSE(ParseHasHeader(rec(m), nullptr));
    EXPECT_EQ(count_of(log_text(), "Mystery"), 0u);
}

// Checks the table as a whole: the ids from 1 up map into the slot range, no slot is left without
// an id, and exactly two slots serve two ids. A new header id needs a slot of its own or a
// deliberate change to these counts.
TEST_F(ParseHeaderTest, SlotTableGivesEachIdItsSlot)
{
    std::vector<int> uses(PARSE_HEADER_SLOTS, 0);
    for (int id = 1; id < PARSE_HEADER_ROWS; id++)
    {
        int s = parse_header_cache_slot(id);
        // These two ids are known but have no slot. They still differ in use: Received is
        // remembered as present, Envelope-From is not.
        if (id == HDR_ENVELOPE_FROM || id == HDR_RECEIVED)
        {
            EXPECT_EQ(s, -1) << id;
            continue;
        }
        ASSERT_GE(s, 0) << id;
        ASSERT_LT(s, PARSE_HEADER_SLOTS) << id;
        uses[s]++;
    }
    EXPECT_EQ(parse_header_cache_slot(HDR_COMMENT), parse_header_cache_slot(HDR_COMMENTS));
    EXPECT_EQ(parse_header_cache_slot(HDR_DOMAINKEY_SIGNATURE), parse_header_cache_slot(HDR_DKIM_SIGNATURE));
    int shared = 0;
    for (int u : uses)
    {
        // A slot with no id would be dead space and point to a wrong number in the table.
        EXPECT_GE(u, 1);
        shared += u == 2;
    }
    // The two pairs compared above, Comment with Comments and the two signature headers. A third
    // shared slot would let one header silently overwrite another.
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(parse_header_cache_slot(0), -1);
    EXPECT_EQ(parse_header_cache_slot(-1), -1);
    EXPECT_EQ(parse_header_cache_slot(PARSE_HEADER_ROWS), -1);
}

TEST_F(ParseHeaderTest, UnfoldingJoinsContinuationLines)
{
    const struct
    {
        // Only the Subject lines; the loop adds a To line and a body behind them.
        const char* block;
        // A fold normally becomes one blank, however long its indent. For "a", " CR b", " c" the
        // second line is cut at its CR and adds just its blank, then " c" follows, which gives
        // "a", two blanks, "c".
        const char* subject;
    } cases[] = {
        {"Subject: Hello\n\tworld\n", "Hello world"},
        {"Subject: Hello\n =?utf-8?Q?W=C3=B6rld?=\n", "Hello=?utf-8?Q?W=C3=B6rld?="}, // no blank before a word
        {"Subject: a\n  b\n\t\tc\n d\n", "a b c d"},
        {"Subject:   \n  x\n", " x"},           // a value of blanks becomes empty first
        {"Subject:    \n", "<none>"},           // empty
        {"Subject: a  \n", "a  "},              // trailing blanks stay
        {"Subject: x\r\r\n", "x"},              // a stray CR before the line end goes
        {"Subject: a\n \rb\n c\n", "a  c"},     // a continuation is cut at its CR
        {"Subject: \"Re: open quote\n", "\"Re: open quote"},
        {"Subject: \"q\" rest\n", "\"q\" rest"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.block);
        FakeMessage& m = message(std::string(c.block) + "To: t@x\n\nbody\n");
        // Two entries, Subject and To, whatever the number of continuation lines. The To check
        // below shows that the fold ended at the right line and did not swallow the next header.
        EXPECT_EQ(ParseMsgheader(rec(m), m.path.c_str(), 0), 2);
        EXPECT_EQ(cached(m, "Subject"), c.subject);
        EXPECT_EQ(cached(m, "To"), "t@x");
    }
}

TEST_F(ParseHeaderTest, OddBlocks)
{
    const struct
    {
        const char* what;
        // A std::string rather than a pointer because some cases hold zero bytes, which a C string
        // would cut off.
        std::string content;
        // Entries with a colon, known or not. "Subject : s" counts, yet its name keeps the blank
        // and does not match Subject, so that case expects 2 entries and no subject.
        int count;
        const char* subject;
        const char* from;
    } cases[] = {
        {"no blank line, no final line feed", "From: a@x\nSubject: last", 2, "last", "a@x"},
        {"the file ends inside a fold", "From: a@x\nSubject: a\n b", 2, "a b", "a@x"},
        {"empty file", "", 0, "<none>", "<none>"},
        {"body only", "\nSubject: in body\n", 0, "<none>", "<none>"},
        {"line without colon skipped", "From a@x Mon Jan  1\nbogus line\nSubject: s\n\n", 1, "s", "<none>"},
        {"blank line of spaces ends the block", "Subject: s\n   \nFrom: a@x\n", 1, "s", "<none>"},
        {"zero bytes dropped", bytes("Sub\0ject: a\0b\nFrom: c@d\n\n"), 2, "ab", "c@d"},
        {"a line of zero bytes is blank", bytes("Subject: s\n\0\0\nFrom: a@x\n"), 1, "s", "<none>"},
        {"8-bit bytes kept", "Subject: Gr\xfc\xdf\x65 \xe2\x82\xac\n\xe4X: v\nX-\xe4: w\n\n", 3,
         "Gr\xfc\xdf\x65 \xe2\x82\xac", "<none>"},
        {"mbox line and orphan continuation", "From x Sat\n folded: odd\nFrom: a@x\n\n", 2, "<none>", "a@x"},
        {"name with blanks before the colon", "Subject : s\nFrom:a@x\n\n", 2, "<none>", "a@x"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeMessage& m = message(c.content);
        EXPECT_EQ(ParseMsgheader(rec(m), m.path.c_str(), 0), c.count);
        // Filled follows from the count: a block that yields no entry leaves the cache unfilled,
        // as the empty file and the body-only file show.
        EXPECT_EQ(ParseHeaderCacheIsFilled(rec(m)), c.count > 0 ? 1 : 0);
        EXPECT_EQ(cached(m, "Subject"), c.subject);
        EXPECT_EQ(cached(m, "From"), c.from);
    }
    const std::string log = log_text();
    // A line without a colon is logged and skipped, and reading goes on with the next line.
    EXPECT_NE(log.find("Invalid header entry [bogus line]"), std::string::npos) << log;
    EXPECT_NE(log.find("Mystery header entry [\xe4X]: [v]"), std::string::npos);
    // The X- rule looks only at the start of the name, so an 8-bit byte behind it does not bring
    // the name into the log.
    EXPECT_EQ(log.find("Mystery header entry [X-\xe4]"), std::string::npos);
}

TEST_F(ParseHeaderTest, VeryLongLinesAndManyContinuations)
{
    std::string refs;
    // Passes 100,000 characters on a single line. The text ends in a blank, which must survive
    // because trailing blanks belong to the value.
    while (refs.size() < 100000)
        refs += "<" + std::to_string(refs.size()) + "@example.org> ";
    std::string folded = "Subject: w0";
    std::string expect = "w0";
    // Adds 999 continuation lines, w1 to w999, and in step with them the value expected after
    // unfolding, with one blank per fold.
    for (int i = 1; i < 1000; i++)
    {
        folded += "\n w" + std::to_string(i);
        expect += " w" + std::to_string(i);
    }
    const std::string exact(2047 - 4, 'x'); // "To: " + 2,043 characters
    FakeMessage& m = message("References: " + refs + "\n" + folded + "\nTo: " + exact + "\nFrom: f@x\n\nbody\n");
    EXPECT_EQ(ParseMsgheader(rec(m), m.path.c_str(), 0), 4);
    EXPECT_EQ(cached(m, "References"), refs);
    EXPECT_EQ(cached(m, "Subject"), expect);
    EXPECT_EQ(cached(m, "To"), exact);
    EXPECT_EQ(cached(m, "From"), "f@x");
}

TEST_F(ParseHeaderTest, CacheIsReadOnceOnDemand)
{
    FakeMessage& m = message("Subject: first\n\n");
    EXPECT_FALSE(ParseHeaderCacheIsFilled(rec(m)));
    EXPECT_EQ(cached(m, "Subject"), "first"); // filled on demand
    EXPECT_EQ(m.file_asks, 1);
    // The file changes behind a filled cache. The old subject stays, the new Cc is not seen, and
    // the count of asks shows that the file was not consulted again.
    spit(m.path, "Subject: second\nCc: c@x\n\n");
    EXPECT_EQ(cached(m, "Subject"), "first");
    EXPECT_FALSE(ParseHasHeader(rec(m), "Cc"));
    EXPECT_EQ(m.file_asks, 1);

    // Re-parsed by its owner: freed first.
    ParseHeaderCacheFree(m.cache);
    // Clearing the field after the free is the owner's duty: a stale pointer would be used by the
    // next look-up and freed again in TearDown.
    m.cache = nullptr;
    EXPECT_EQ(cached(m, "Subject"), "second");
    EXPECT_EQ(m.file_asks, 2);

    // A file without any header line leaves the cache unfilled: every look-up reads again.
    FakeMessage& n = message("no headers here\n\n", "n.txt");
    EXPECT_FALSE(ParseHasHeader(rec(n), "Subject"));
    EXPECT_FALSE(ParseHasHeader(rec(n), "From"));
    // One ask for each of the two look-ups, because a cache object alone does not stop the
    // reading; only its filled flag does.
    EXPECT_EQ(n.file_asks, 2);
    ASSERT_NE(n.cache, nullptr);
    EXPECT_EQ(n.cache->filled, 0);

    // A message without a file: nothing, and no cache is made.
    FakeMessage none;
    EXPECT_EQ(cached(none, "Subject"), "<none>");
    EXPECT_EQ(none.cache, nullptr);
    EXPECT_EQ(ParseGetMIMETree(rec(none)), nullptr);
}

TEST_F(ParseHeaderTest, AddEntryAndFailures)
{
    FakeMessage m;
    // Adding an entry makes the cache when the record has none, but does not mark it filled. Only
    // reading a block does that, so a later look-up may still go to the file.
    EXPECT_EQ(ParseMsgheaderAddEntry(rec(m), "Subject", "s"), 1);
    ASSERT_NE(m.cache, nullptr);
    EXPECT_EQ(m.cache->filled, 0);
    // The result 1 says the entry was taken, not that it was stored: X-Any and Odd have no slot.
    // The difference shows in the log, where only Odd appears.
    EXPECT_EQ(ParseMsgheaderAddEntry(rec(m), "X-Any", "v"), 1);
    EXPECT_EQ(ParseMsgheaderAddEntry(rec(m), "Odd", "v"), 1);
    EXPECT_EQ(ParseMsgheaderAddEntry(rec(m), nullptr, "v"), 0);
    EXPECT_EQ(ParseMsgheaderAddEntry(nullptr, "Subject", "v"), 0);
    EXPECT_STREQ(m.cache->slots[parse_header_cache_slot(HDR_SUBJECT)], "s");
    ParseHeaderCacheFree(m.cache);

    FakeMessage f;
    // A missing argument gives -3 and a file that cannot be read gives -2, so both stay apart from
    // 0, a file without headers.
    EXPECT_EQ(ParseMsgheader(nullptr, "x", 0), -3);
    EXPECT_EQ(ParseMsgheader(rec(f), nullptr, 0), -3);
    EXPECT_EQ(ParseMsgheader(rec(f), (dir / "missing.msg").c_str(), 1), -2);
    EXPECT_EQ(ParseMsgheader(rec(f), dir.c_str(), 0), -2); // a directory is no file
    ParseHeaderCacheFree(f.cache);
    // The record is used again below, so it must not keep the freed pointer.
    f.cache = nullptr;

    // With the functions gone there is no way from a record to its cache field. Even a readable
    // file then gives -3, and adding an entry gives 0.
    ParseSetMessageFns(nullptr, nullptr); // no store: a message has no cache
    EXPECT_EQ(ParseMsgheader(rec(f), file("a.msg", "Subject: s\n").c_str(), 0), -3);
    EXPECT_EQ(ParseMsgheaderAddEntry(rec(f), "Subject", "s"), 0);

    const std::string log = log_text();
    EXPECT_EQ(count_of(log, "Mystery header entry [Odd]: [v]"), 1u);
    EXPECT_EQ(count_of(log, "X-Any"), 0u);
    EXPECT_NE(log.find("ParseMsgheader"), std::string::npos);
    EXPECT_NE(log.find("missing.msg"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Single headers from files

TEST_F(ParseHeaderTest, HeaderFromOpenFile)
{
    // Near misses stand before the real header: the mbox line, a longer name with the same start,
    // and a folded line that reads like "from:". Taking any of them would give the wrong value.
    const std::string path = file("h.msg", "From x@y Sat Jan  3 01:05:34 1996\nFromage: cheese\n"
                                           "Received: r\n from: a@x\nFROM: \"Ann\" <a@x>\nSubject: =?utf-8?Q?Gr=C3=BC=C3=9F"
                                           "e?=\n =?utf-8?Q?_aus?= Berlin\nX-Empty:\nTo\n\nReply-To: body@x\n");
    const struct
    {
        const char* name;
        // With 0 the quotes around a display name are dropped: "Ann" <a@x> becomes Ann <a@x>.
        int keep_quotes;
        const char* value;
    } cases[] = {
        {"from", 1, "\"Ann\" <a@x>"},     // neither the mbox line nor Fromage nor a continuation
        {"From", 0, "Ann <a@x>"},
        {"subject", 1, "Grüße aus Berlin"}, // unfolded and decoded
        {"x-empty", 1, ""},
        {"To", 1, ""},                    // the name without a colon: empty value
        {"Reply-To", 1, "<none>"},        // only in the body
        {"Cc", 1, "<none>"},
        {"", 1, "<none>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Opened anew for each case, so no case depends on where the one before left the stream.
        FILE* fp = PlatFopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(take(ParseGetHeaderFromOpenFile(fp, c.name, c.keep_quotes)), c.value);
        std::fclose(fp);
    }
    EXPECT_EQ(take(ParseGetHeaderLine(path.c_str(), "SUBJECT")), "Grüße aus Berlin");
    // In the file above, "To" ends in a line feed and gives an empty value. Here the file ends
    // right behind the name and the answer is none.
    EXPECT_EQ(take(ParseGetHeaderLine(file("e.msg", "To").c_str(), "To")), "<none>"); // nothing follows
    EXPECT_EQ(take(ParseGetHeaderLine((dir / "nope").c_str(), "To")), "<none>");
    EXPECT_EQ(take(ParseGetHeaderValue2(nullptr, path.c_str(), "from")), "\"Ann\" <a@x>");
    EXPECT_EQ(take(ParseGetHeaderValue2(nullptr, (dir / "nope2").c_str(), "from")), "<none>");
    EXPECT_EQ(take(ParseGetHeaderValue2(nullptr, nullptr, "from")), "<none>");

    // From the message: the raw value of its cache.
    FakeMessage& m = message("Subject: =?utf-8?Q?a?=\n\n");
    // Unlike the reads from a file, this value is not decoded: the encoded word comes back as
    // written.
    EXPECT_EQ(take(ParseGetHeaderValue2(rec(m), nullptr, "Subject")), "=?utf-8?Q?a?=");
    // The file at this path does have a From, but a given message decides alone and the path is
    // not tried as a second source.
    EXPECT_EQ(take(ParseGetHeaderValue2(rec(m), path.c_str(), "From")), "<none>");

    const std::string log = log_text();
    EXPECT_NE(log.find("ParseGetHeaderLine"), std::string::npos);
    EXPECT_NE(log.find("ParseGetHeaderValue2"), std::string::npos);
}

TEST_F(ParseHeaderTest, HeaderValueKeepsTheStreamPosition)
{
    const std::string path = file("p.msg", "Subject: s\nContent-Type: text/plain;\n charset=utf-8\n\n"
                                           "Content-Type: image/png\n\nbody\n");
    FILE* fp = PlatFopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    // The search starts at the current position and puts the stream back there, so a caller
    // walking through the parts can ask for several headers in turn.
    EXPECT_EQ(take(parse_get_header_value(nullptr, fp, "Content-Type")), "text/plain; charset=utf-8");
    EXPECT_EQ(std::ftell(fp), 0);
    // Moved to the part's headers, the stream answers for them.
    char line[64];
    // Stops just behind the first blank line, at the start of the second header block. The lines
    // of this file fit the buffer, so each call reads a whole one.
    while (std::fgets(line, sizeof line, fp) && line[0] != '\n')
    {
    }
    long at = std::ftell(fp);
    EXPECT_EQ(take(parse_get_header_value(nullptr, fp, "content-type")), "image/png");
    // Compared with a position other than 0, which tells restoring the place from merely rewinding
    // the file.
    EXPECT_EQ(std::ftell(fp), at);
    std::fclose(fp);

    // A message's cache answers first; without the header there the stream does.
    FakeMessage& m = message("Content-Type: text/html\n\n");
    fp = PlatFopen(path.c_str(), "r");
    EXPECT_EQ(take(parse_get_header_value(rec(m), fp, "Content-Type")), "text/html");
    // The cache of this message holds only Content-Type, so the stream supplies the subject. With
    // no stream, as in the next line, there is nothing to fall back on.
    EXPECT_EQ(take(parse_get_header_value(rec(m), fp, "Subject")), "s");
    EXPECT_EQ(take(parse_get_header_value(rec(m), nullptr, "Subject")), "<none>");
    std::fclose(fp);
}

TEST_F(ParseHeaderTest, CopyHeaderToFile)
{
    const std::string exact(2047, 'y');          // one piece of the old 2,047-byte reader
    // Read in pieces of 2,047, the X-Blank line (9 + 3,000 characters) leaves a second piece of
    // 962 blanks. That piece must not pass for the blank line that ends the block.
    const std::string blanks(3000, ' ');
    // The bare line of 2,047 characters is the other trap: a reader of that size would get its CR
    // LF as a piece of its own, which looks like an empty line. Both traps stand before To, so
    // stopping early loses it.
    const std::string content = "Subject: s\r\nX-Long: " + exact + "\r\nX-Blank: " + blanks + "\r\n" + exact +
                                "\r\nTo: t@x\r\n\r\nbody line\r\n";
    FakeMessage& m = message(content, "c.msg");
    for (int with_path = 0; with_path < 2; with_path++)
    {
        // The first round passes only the record, the second only the path; both must give the
        // same copy.
        char* out = ParseCopyHeaderToFile(with_path ? nullptr : rec(m), with_path ? m.path.c_str() : nullptr);
        ASSERT_NE(out, nullptr);
        const std::string p = out;
        std::free(out);
        EXPECT_EQ(p.substr(0, (dir / "temp").string().size()), (dir / "temp").string());
        EXPECT_EQ(p.substr(p.size() - 4), ".hdr");
        EXPECT_EQ(slurp(p), content.substr(0, content.find("body line"))); // through the blank line, CR LF
    }
    // Without a blank line the whole file; a missing source gives nothing.
    char* out = ParseCopyHeaderToFile(nullptr, file("n.msg", "A: 1\nB: 2").c_str());
    ASSERT_NE(out, nullptr);
    // Lines are written with CR LF even where the source has a bare line feed. The last line has
    // no end in the source and gets none.
    EXPECT_EQ(slurp(out), "A: 1\r\nB: 2");
    std::free(out);
    EXPECT_EQ(ParseCopyHeaderToFile(nullptr, (dir / "none.msg").c_str()), nullptr);
    FakeMessage nofile;
    EXPECT_EQ(ParseCopyHeaderToFile(rec(nofile), nullptr), nullptr);
    // The temporary folder gone: nothing, logged.
    FileDirSetKindDir(FDK_TEMP, (dir / "gone").c_str());
    EXPECT_EQ(ParseCopyHeaderToFile(nullptr, m.path.c_str()), nullptr);
    EXPECT_NE(log_text().find("ParseCopyHeaderToFile"), std::string::npos);
}

TEST_F(ParseHeaderTest, IsThisAnEmail)
{
    // Collects the reason for a refusal. The valid files above must leave it empty, so that text
    // in it always belongs to a failure.
    UtilsStrBuf* err = UtilsStrBufCreate();
    EXPECT_TRUE(ParseIsThisAnEmail(file("f.msg", "From: a@x\n\n").c_str(), err));
    EXPECT_TRUE(ParseIsThisAnEmail(file("r.msg", "Reply-To: a@x\n\n").c_str(), err));
    EXPECT_STREQ(UtilsStrBufData(err), "");
    EXPECT_FALSE(ParseIsThisAnEmail(dir.c_str(), err)); // a directory: no report
    EXPECT_STREQ(UtilsStrBufData(err), "");

    const std::string bad = file("b.msg", "Subject: s\n\nFrom: body@x\n");
    EXPECT_FALSE(ParseIsThisAnEmail(bad.c_str(), err));
    EXPECT_EQ(std::string(UtilsStrBufData(err)), "Invalid message has no FROM address: [" + bad + "]");

    // A long path: the report stops at 255 characters.
    std::filesystem::path deep = dir;
    // Six folder names of 50 characters alone exceed 255, so the report cannot fit, whatever the
    // test's own folder is called.
    for (int i = 0; i < 6; i++)
        deep /= std::string(50, 'd');
    std::filesystem::create_directories(deep);
    const std::string long_bad = (deep / "b.msg").string();
    spit(long_bad, "Subject: s\n\n");
    // Emptied first, so that the length measured below belongs to this report alone.
    UtilsStrBufSet(err, "");
    EXPECT_FALSE(ParseIsThisAnEmail(long_bad.c_str(), err));
    EXPECT_EQ(UtilsStrBufLength(err), 255u);
    UtilsStrBufFree(err);

    // Without a text the reason goes into an information box.
    EXPECT_FALSE(ParseIsThisAnEmail((dir / "missing.msg").c_str(), nullptr));
    const std::string log = log_text();
    EXPECT_NE(log.find("Bogus message has no FROM address"), std::string::npos);
    EXPECT_NE(log.find("Email Validity Test"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The header summary

// Fills a summary from the message's cache (use_cache) or straight from its file.
struct Summary
{
    std::string date, time, subject, to_address, to_name, from_address, from_name, message_id, uidl;
    // No priority has this value, so it shows a summary that was never filled.
    int priority = -1;
};

class ParseHeaderInfoTest : public ParseHeaderTest
{
protected:
    // Runs one message through reset, fill and free, and returns copies that outlive the
    // HeaderInfo. Exactly one source is given, the record or the path, so a test that loops over
    // use_cache compares two separate ways of reading.
    Summary summary(const std::string& content, bool use_cache, const std::string& name = "s.msg")
    {
        FakeMessage& m = message(content, name);
        HeaderInfo* info = ParseHeaderInfoReset(nullptr);
        EXPECT_NE(info, nullptr);
        Summary s;
        // EXPECT_NE does not end the function, and ASSERT_NE cannot be used in one that returns a
        // value, so null must be stopped here.
        if (!info)
            return s;
        EXPECT_EQ(ParseFillInAllHeaderInfo(use_cache ? rec(m) : nullptr, use_cache ? nullptr : m.path.c_str(), info), 1);
        s = {text_or_none(info->date),         text_or_none(info->time),      text_or_none(info->subject),
             text_or_none(info->to_address),   text_or_none(info->to_name),   text_or_none(info->from_address),
             text_or_none(info->from_name),    text_or_none(info->message_id), text_or_none(info->uidl),
             info->priority};
        // The bitwise or is 0 only if the three fields are.
        EXPECT_EQ(info->reserved[0] | info->reserved[1] | info->reserved[2], 0);
        ParseHeaderInfoFree(info);
        return s;
    }

    // Uses local time, which follows the zone set by use_tz(), as the date filled in for a message
    // without a usable Date does.
    static std::string now_date()
    {
        char buf[16];
        time_t t = std::time(nullptr);
        struct tm tm;
        localtime_r(&t, &tm);
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        return buf;
    }
};

TEST_F(ParseHeaderInfoTest, FieldsFromEitherSource)
{
    const std::string msg = "From: =?iso-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.de>\n"
                            "To: \"Team\" <team@x>, b@y, c@z\n"
                            "Subject: =?utf-8?B?R3LDvMOfZQ==?= aus\n =?utf-8?Q?K=C3=B6ln?=\n"
                            "Date: Tue, 1 Jul 2003 10:52:37 +0200\n"
                            "Priority: HIGH\n"
                            "Message-ID: <id.1@x>\n"
                            "X-UIDL: 0001abc\n\nbody\n";
    for (bool use_cache : {true, false})
    {
        SCOPED_TRACE(use_cache ? "cache" : "file");
        Summary s = summary(msg, use_cache);
        EXPECT_EQ(s.from_name, "Jörg Müller");
        EXPECT_EQ(s.from_address, "joerg@example.de");
        // Only the first of the three recipients is kept and ", et al." stands for the others, in
        // the name and in the address alike.
        EXPECT_EQ(s.to_name, "Team, et al.");
        EXPECT_EQ(s.to_address, "team@x, et al.");
        EXPECT_EQ(s.subject, "Grüße ausKöln"); // no blank before the folded encoded word
        EXPECT_EQ(s.date, "2003-07-01");
        // 10:52:37 at +0200 is 08:52:37 in UTC, the local zone of this test.
        EXPECT_EQ(s.time, "08:52:37");
        EXPECT_EQ(s.priority, 3);
        EXPECT_EQ(s.message_id, "<id.1@x>");
        EXPECT_EQ(s.uidl, "0001abc");
    }
}

TEST_F(ParseHeaderInfoTest, DefaultsForMissingHeaders)
{
    for (bool use_cache : {true, false})
    {
        SCOPED_TRACE(use_cache ? "cache" : "file");
        Summary s = summary("From: a@x, b@y, c@z\n\nSubject: body\n", use_cache);
        // An address without a display name serves as its own name, and the mark for further
        // senders is added to it as well.
        EXPECT_EQ(s.from_name, "a@x, et al.");
        EXPECT_EQ(s.from_address, "a@x, et al.");
        EXPECT_EQ(s.subject, "(no subject)");
        EXPECT_EQ(s.to_address, "(no TO address)");
        EXPECT_EQ(s.to_name, "(no TO name)");
        EXPECT_EQ(s.priority, 2);
        // These two have no default text and stay null, so users of the summary must expect that.
        EXPECT_EQ(s.message_id, "<none>");
        EXPECT_EQ(s.uidl, "<none>");
        EXPECT_EQ(s.date, now_date());
        EXPECT_EQ(s.time.size(), 8u);

        // A header that is present but empty gets the same default text as a missing one.
        Summary e = summary("Subject:\nFrom:\n\n", use_cache);
        EXPECT_EQ(e.subject, "(no subject)");
        EXPECT_EQ(e.from_address, "(no FROM address)");
        EXPECT_EQ(e.from_name, "(no FROM name)");
    }
    HeaderInfo info = {};
    info.priority = 7;
    info.reserved[1] = 5;
    info.subject = strdup("");
    parse_header_info_defaults(&info);
    // The defaults function alone sets 0. The 2 that a summary shows for normal priority comes
    // from the reset and fill steps, not from here.
    EXPECT_EQ(info.priority, 0);
    EXPECT_EQ(info.reserved[1], 0);
    EXPECT_STREQ(info.subject, "(no subject)");
    EXPECT_STREQ(info.date, "(no date)");
    EXPECT_STREQ(info.time, "(no time)");
    EXPECT_EQ(info.message_id, nullptr);
    // The struct is a local, so its strings are freed one by one. message_id was left null and is
    // not in the list.
    for (char* p : {info.date, info.time, info.subject, info.to_address, info.to_name, info.from_address, info.from_name})
        std::free(p);
}

TEST_F(ParseHeaderInfoTest, Priorities)
{
    const struct
    {
        const char* value;
        // Case does not matter: high is 3, low is 1, and any other word, a number or an empty
        // value counts as normal, 2.
        int priority;
    } cases[] = {{"HIGH", 3}, {"high", 3}, {"Normal", 2}, {"low", 1}, {"LOW", 1}, {"urgent", 2}, {"1", 2}, {"", 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(summary(std::string("Priority: ") + c.value + "\n\n", true).priority, c.priority);
    }
    EXPECT_EQ(summary("X-Priority: 1\nImportance: high\n\n", true).priority, 2); // Priority only
}

TEST_F(ParseHeaderInfoTest, DatesInZonesBecomeLocal)
{
    const struct
    {
        const char* value;
        const char* date;
        const char* time;
    } cases[] = {
        {"Tue, 1 Jul 2003 10:52:37 +0200", "2003-07-01", "08:52:37"},
        {"Tue, 1 Jul 2003 10:52:37 -0500", "2003-07-01", "15:52:37"},
        {"1 Jul 2003 10:52:37 EST", "2003-07-01", "15:52:37"},
        {"Thu, 13 Feb 2020 23:20:00 +0545", "2020-02-13", "17:35:00"},
        {"Mon, 31 Dec 2001 23:30:00 -0100", "2002-01-01", "00:30:00"},
        {"Mon, 31 Dec 2001 23:30:00 +0000 (UTC)", "2001-12-31", "23:30:00"},
        {"1 Jul 2003 10:52:37", "2003-07-01", "10:52:37"}, // no zone: as written
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        // The local zone is UTC here, so the offset is simply taken off: 23:20 at +0545 becomes
        // 17:35. At -0100, 23:30 on 31 December moves into the next day, month and year.
        Summary s = summary(std::string("Date: ") + c.value + "\n\n", false);
        EXPECT_EQ(s.date, c.date);
        EXPECT_EQ(s.time, c.time);
    }
    // A date that cannot be read is treated like a missing one and replaced by the current day.
    EXPECT_EQ(summary("Date: not a date at all\n\n", true).date, now_date());

    // Summer time of the local zone: the offset in force when the message arrived, which the
    // first six characters of its file name tell.
    use_tz("CET-1CEST,3,-1,0,7200,10,-1,0,10800,3600");
    // Writes the time as six base-36 digits, filled from the right and padded with zeros, the form
    // in which a file name carries the arrival time.
    auto base36 = [](long t) {
        std::string s(6, '0');
        for (int i = 5; i >= 0; i--, t /= 36)
            s[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[t % 36];
        return s;
    };
    const std::string july = base36(1057000000L) + "00.msg"; // 2003-06-30
    const std::string january = base36(1042000000L) + "00.msg"; // 2003-01-08
    // The arrival on 30 June falls in summer time, so 10:00 UTC becomes 12:00. The January file
    // below gets one hour only and shows 11:00. A rule that used today's offset would fail one of
    // the two.
    Summary s = summary("Date: Tue, 1 Jul 2003 10:00:00 +0000\n\n", false, july);
    EXPECT_EQ(s.time, "12:00:00");
    s = summary("Date: Wed, 8 Jan 2003 10:00:00 +0000\n\n", true, january);
    EXPECT_EQ(s.time, "11:00:00");
}

TEST_F(ParseHeaderInfoTest, LongNamesAreCutWholeCharacters)
{
    std::string name;
    while (name.size() < 400)
        name += "\xc3\xa4"; // ä
    // The name is 400 bytes, two per character. The limit of 255 would split a character, so the
    // cut moves back to 254.
    Summary one = summary("From: " + name + " <a@x>\n\n", true);
    EXPECT_EQ(one.from_name.size(), 254u); // 127 whole characters
    EXPECT_EQ(one.from_name, name.substr(0, 254));
    // The room for ", et al." is set aside before the cut: 255 - 8 leaves 247, whole characters
    // give 246, and with the mark the name is 254 bytes long.
    Summary more = summary("From: " + name + " <a@x>, b@y\n\n", true);
    EXPECT_LE(more.from_name.size(), 255u);
    EXPECT_EQ(more.from_name.substr(more.from_name.size() - 8), ", et al.");
    EXPECT_EQ(more.from_name.size() % 2, 0u); // 123 whole characters + ", et al."
}

TEST_F(ParseHeaderInfoTest, ResetAndFailures)
{
    HeaderInfo* info = nullptr;
    ASSERT_NE(ParseHeaderInfoReset(&info), nullptr);
    EXPECT_EQ(info->priority, 2);
    info->subject = strdup("old");
    // The same struct is emptied and used again, so pointers to it stay valid while the strings it
    // held do not.
    HeaderInfo* again = ParseHeaderInfoReset(&info); // frees the old one
    EXPECT_EQ(again, info);
    EXPECT_EQ(info->subject, nullptr);
    // Without a source, with a file that cannot be opened or without a summary to fill, the result
    // is 0 and not a summary of defaults.
    EXPECT_EQ(ParseFillInAllHeaderInfo(nullptr, nullptr, info), 0);
    EXPECT_EQ(ParseFillInAllHeaderInfo(nullptr, (dir / "missing.msg").c_str(), info), 0);
    EXPECT_EQ(ParseFillInAllHeaderInfo(nullptr, "x", nullptr), 0);
    // Filling again replaces what the summary held.
    const std::string p = file("a.msg", "Subject: one\n\n");
    EXPECT_EQ(ParseFillInAllHeaderInfo(nullptr, p.c_str(), info), 1);
    EXPECT_STREQ(info->subject, "one");
    spit(p, "Subject: two\n\n");
    EXPECT_EQ(ParseFillInAllHeaderInfo(nullptr, p.c_str(), info), 1);
    EXPECT_STREQ(info->subject, "two");
    ParseHeaderInfoFree(info);
    EXPECT_NE(log_text().find("ParseFillInAllHeaderInfo"), std::string::npos);
}

TEST_F(ParseHeaderInfoTest, EncodedWordsDecodeIntoTheProcessCodePage)
{
    // Set before the message is read, because the header text is converted to this page during
    // decoding.
    ASSERT_EQ(PlatSetProcessCodePage(850), ULS_SUCCESS);
    Summary s = summary("From: =?utf-8?Q?J=C3=B6rg?= <j@x>\nSubject: =?iso-8859-1?Q?=FCber?=\n\n", true);
    EXPECT_EQ(s.from_name, "J\x94rg"); // page 850: ö is 0x94, ü 0x81
    // The literal is split because b is a hex digit, and "\x81ber" would take it, and the e behind
    // it, into the escape.
    EXPECT_EQ(s.subject, "\x81" "ber");
}

} // namespace
