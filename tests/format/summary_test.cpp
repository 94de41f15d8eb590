// Header summaries of real-world-shaped messages, read both through the header cache and from
// the file, in CR LF and LF form.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "format/date.h"
#include "mime_fixture.h"

namespace {

// Compares the header summary that ParseFillInAllHeaderInfo produces with a table of messages and
// expected fields. Each table entry runs four times, with CR LF and with LF line ends, and from
// the message record as well as from the file path, and all four have to give the same values. The
// fixture sets the time zone to UTC, so the expected dates and times don't depend on the machine,
// and puts the old zone back afterwards. Entries without a readable date are compared with today's
// date, and their time is left out.
struct Expect
{
    const char* date; // NULL: the current date (no readable Date header)
    // NULL goes together with a NULL date: the time is then not compared, as it has no fixed
    // value.
    const char* time;
    const char* subject;
    // Without a display name this is the address itself: "From: a@x" gives "a@x" for both name and
    // address.
    const char* from_name;
    const char* from_address;
    // With several recipients the first one is kept and ", et al." is added, to the name and to
    // the address alike.
    const char* to_name;
    const char* to_address;
    const char* message_id; // "<none>" when absent
    // 3 for "High", 1 for "low", and 2 when the Priority header is absent or has another value
    // such as "urgent". X-Priority does not change it.
    int priority;
};

struct Fixture
{
    // Shown in the failure trace, so it should tell the entries apart.
    const char* what;
    std::string text;
    Expect expect;
};

// The leading line feed is the empty line that ends the header block, so the headers put before it
// must end with their own line feed. It has to stay above kFixtures, whose initialization reads
// it.
const std::string kBody = "\nBody line.\n";

// Expected times are in UTC. 23:59:59 -0100 lies an hour behind, so 2 July becomes 00:59:59 on 3
// July; 10:00 +0530 becomes 04:30, and 10:52:37 EST becomes 15:52:37. The blank between two
// encoded words stays in "one two", while the line break and TAB between the two halves of "école"
// vanish. An empty Subject counts as a missing one and gives "(no subject)". The Latin-1 byte in
// "caf\xe9" comes through unchanged. To add an entry, give both the message text and all nine
// expected fields.
const Fixture kFixtures[] = {
    {"plain", "From: Alice <alice@example.org>\nTo: Bob <bob@example.net>\nSubject: Hello\n"
              "Date: Tue, 01 Jul 2003 10:52:37 +0000\nMessage-ID: <1@example.org>\n" + kBody,
     {"2003-07-01", "10:52:37", "Hello", "Alice", "alice@example.org", "Bob", "bob@example.net", "<1@example.org>", 2}},
    {"folded subject and from",
     "From: \"A Very Long\n Display Name\" <long@example.org>\nTo: x@y\nSubject: This is a\n\tfolded subject\n"
     "Date: Wed, 2 Jul 2003 23:59:59 -0100\n" + kBody,
     {"2003-07-03", "00:59:59", "This is a folded subject", "A Very Long Display Name", "long@example.org", "x@y",
      "x@y", "<none>", 2}},
    {"encoded words in three charsets",
     "From: =?ISO-8859-1?Q?Andr=E9?= <andre@example.fr>\nTo: =?koi8-r?B?8NLJ18XU?= <ivan@example.ru>\n"
     "Subject: =?utf-8?B?w4RwZmVs?= und Birnen =?utf-8?Q?=E2=82=AC?=\nDate: 1 Jan 2010 00:00:00 +0100\n" + kBody,
     {"2009-12-31", "23:00:00", "Äpfel und Birnen €", "André", "andre@example.fr", "Привет", "ivan@example.ru",
      "<none>", 2}},
    {"blank between encoded words stays",
     "From: a@x\nTo: b@y\nSubject: =?utf-8?Q?one?= =?utf-8?Q?two?=\nDate: Thu, 13 Feb 2020 12:00:00 GMT\n" + kBody,
     {"2020-02-13", "12:00:00", "one two", "a@x", "a@x", "b@y", "b@y", "<none>", 2}},
    {"group syntax", "From: list@x\nTo: undisclosed-recipients:;\nSubject: g\nDate: Fri, 14 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-14", "08:00:00", "g", "list@x", "list@x", "undisclosed-recipients:;", "undisclosed-recipients:;",
      "<none>", 2}},
    {"named group", "From: a@x\nTo: Team: one@x, two@x;\nSubject: t\nDate: Sat, 15 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-15", "08:00:00", "t", "a@x", "a@x", "Team: one@x, et al.",
      "Team: one@x, et al.", "<none>", 2}},
    {"comment after address", "From: john@example.com (John Doe)\nTo: jane@example.com\nSubject: c\n"
                              "Date: Sun, 16 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-16", "08:00:00", "c", "John Doe", "john@example.com", "jane@example.com", "jane@example.com", "<none>", 2}},
    {"comment after angle address", "From: Doe <doe@x> (work)\nTo: y@z\nSubject: c2\nDate: Mon, 17 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-17", "08:00:00", "c2", "Doe  (work)", "doe@x", "y@z", "y@z", "<none>", 2}},
    {"quoted name with comma", "From: \"Roe, Jane\" <jane@x.org>\nTo: \"Smith, J.\" <js@x.org>, bob@y.org\nSubject: q\n"
                               "Date: Tue, 18 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-18", "08:00:00", "q", "Roe, Jane", "jane@x.org", "Smith, J., et al.", "js@x.org, et al.", "<none>", 2}},
    {"missing everything", "X-Mailer: nothing\n" + kBody,
     {nullptr, nullptr, "(no subject)", "(no FROM name)", "(no FROM address)", "(no TO name)", "(no TO address)",
      "<none>", 2}},
    {"missing to and subject", "From: a@x\nDate: Wed, 19 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-19", "08:00:00", "(no subject)", "a@x", "a@x", "(no TO name)", "(no TO address)", "<none>", 2}},
    {"empty subject", "From: a@x\nTo: b@x\nSubject:\nDate: Thu, 20 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-20", "08:00:00", "(no subject)", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
    {"8-bit utf-8 header", "From: Jörg <j@x.de>\nTo: b@x\nSubject: Grüße\nDate: Fri, 21 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-21", "08:00:00", "Grüße", "Jörg", "j@x.de", "b@x", "b@x", "<none>", 2}},
    {"8-bit latin-1 header", "From: a@x\nTo: b@x\nSubject: caf\xe9\nDate: Sat, 22 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-22", "08:00:00", "caf\xe9", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
    {"priority high", "From: a@x\nTo: b@x\nSubject: p\nPriority: High\nDate: Sun, 23 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-23", "08:00:00", "p", "a@x", "a@x", "b@x", "b@x", "<none>", 3}},
    {"priority low", "From: a@x\nTo: b@x\nSubject: p\nPriority: low\nDate: Mon, 24 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-24", "08:00:00", "p", "a@x", "a@x", "b@x", "b@x", "<none>", 1}},
    {"priority unknown", "From: a@x\nTo: b@x\nSubject: p\nPriority: urgent\nX-Priority: 1\n"
                         "Date: Tue, 25 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-25", "08:00:00", "p", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
    {"message id folded", "From: a@x\nTo: b@x\nSubject: m\nMessage-ID:\n <abc.def@host.example>\n"
                          "Date: Wed, 26 Feb 2020 08:00:00 +0000\n" + kBody,
          // Unfolding puts a blank where the line broke.
     {"2020-02-26", "08:00:00", "m", "a@x", "a@x", "b@x", "b@x", " <abc.def@host.example>", 2}},
    {"lower-case header names", "from: a@x\nto: b@x\nsubject: lower\ndate: Thu, 27 Feb 2020 08:00:00 +0000\n"
                                "message-id: <l@x>\n" + kBody,
     {"2020-02-27", "08:00:00", "lower", "a@x", "a@x", "b@x", "b@x", "<l@x>", 2}},
    {"zone with comment", "From: a@x\nTo: b@x\nSubject: z\nDate: Tue, 1 Jul 2003 10:00:00 +0530 (IST)\n" + kBody,
     {"2003-07-01", "04:30:00", "z", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
    {"zone abbreviation", "From: a@x\nTo: b@x\nSubject: z\nDate: 1 Jul 2003 10:52:37 EST\n" + kBody,
     {"2003-07-01", "15:52:37", "z", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
    {"no weekday two-digit year", "From: a@x\nTo: b@x\nSubject: y\nDate: 1 jul 08 10:00 GMT\n" + kBody,
     {"2008-07-01", "10:00:00", "y", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
    {"unreadable date", "From: a@x\nTo: b@x\nSubject: d\nDate: sometime last week\n" + kBody,
     {nullptr, nullptr, "d", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
    {"mailto address", "From: <mailto:m@x>\nTo: b@x\nSubject: s\nDate: Fri, 28 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-28", "08:00:00", "s", "m@x", "m@x", "b@x", "b@x", "<none>", 2}},
    {"reply-to and sender beside from", "Sender: s@x\nReply-To: Replies <r@x>\nFrom: Author <au@x>\nTo: b@x\n"
                                        "Subject: rt\nDate: Sat, 29 Feb 2020 08:00:00 +0000\n" + kBody,
     {"2020-02-29", "08:00:00", "rt", "Author", "au@x", "b@x", "b@x", "<none>", 2}},
    {"encoded name with comma in quotes", "From: \"=?utf-8?Q?M=C3=BCller=2C_Hans?=\" <h@x>\nTo: b@x\nSubject: e\n"
                                          "Date: Sun, 1 Mar 2020 08:00:00 +0000\n" + kBody,
     {"2020-03-01", "08:00:00", "e", "Müller, Hans", "h@x", "b@x", "b@x", "<none>", 2}},
    {"many recipients folded", "From: a@x\nTo: one@x,\n two@x,\n\tthree@x\nCc: four@x\nSubject: many\n"
                               "Date: Mon, 2 Mar 2020 08:00:00 +0000\n" + kBody,
     {"2020-03-02", "08:00:00", "many", "a@x", "a@x", "one@x, et al.", "one@x, et al.", "<none>", 2}},
    {"reply with re and list headers", "Return-Path: <bounce@list.x>\nReceived: from a by b; Tue, 3 Mar 2020\n"
                                       "From: Poster <p@x>\nTo: List <list@x>\nSubject: Re: [list] topic\n"
                                       "List-Id: <list.x>\nDate: Tue, 3 Mar 2020 08:00:00 -0800\n"
                                       "In-Reply-To: <parent@x>\nMessage-Id: <child@x>\n" + kBody,
     {"2020-03-03", "16:00:00", "Re: [list] topic", "Poster", "p@x", "List", "list@x", "<child@x>", 2}},
    {"mime message headers", "MIME-Version: 1.0\nFrom: \"Shop\" <noreply@shop.example>\nTo: customer@example.com\n"
                             "Subject: =?UTF-8?Q?Your_order_=E2=9C=93?=\nContent-Type: multipart/alternative; boundary=x\n"
                             "Date: Wed, 4 Mar 2020 08:00:00 +0000\n\n--x\n\nhi\n--x--\n",
     {"2020-03-04", "08:00:00", "Your order ✓", "Shop", "noreply@shop.example", "customer@example.com",
      "customer@example.com", "<none>", 2}},
    {"header without space after colon", "From:a@x\nTo:b@x\nSubject:tight\nDate:Thu, 5 Mar 2020 08:00:00 +0000\n" + kBody,
     {"2020-03-05", "08:00:00", "tight", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
    {"header block only", "From: a@x\nTo: b@x\nSubject: nobody\nDate: Fri, 6 Mar 2020 08:00:00 +0000\n",
     {"2020-03-06", "08:00:00", "nobody", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
    {"tab-folded encoded subject", "From: a@x\nTo: b@x\nSubject: =?utf-8?B?w6lj?=\n\t=?utf-8?B?b2xl?=\n"
                                   "Date: Sat, 7 Mar 2020 08:00:00 +0000\n" + kBody,
     {"2020-03-07", "08:00:00", "école", "a@x", "a@x", "b@x", "b@x", "<none>", 2}},
};

// Runs its tests in UTC. The TZ variable and g_parse_tz belong to the whole process, so both are
// saved before the change and restored after it.
class SummaryTest : public MimeTest
{
protected:
    // Empty when TZ was not set at all, which is not the same as set to an empty text; TearDown
    // chooses between setenv and unsetenv by it.
    std::optional<std::string> saved_tz;
    // Copied while the fixture is constructed, which is before SetUp runs, so it holds the state
    // from before the zone change.
    ParseTzState saved_state = g_parse_tz;

    void SetUp() override
    {
        MimeTest::SetUp();
        // The text is copied, as the pointer from getenv may no longer be valid after the setenv
        // below.
        if (const char* tz = getenv("TZ"))
            saved_tz = tz;
        // The POSIX form, a name and an offset of zero, works without an installed zone database.
        setenv("TZ", "UTC0", 1);
        // localtime_r need not look at TZ by itself, so the C library is told about the change
        // here.
        tzset();
        parse_env_tz();
    }
    void TearDown() override
    {
        if (saved_tz)
            setenv("TZ", saved_tz->c_str(), 1);
        else
            unsetenv("TZ");
        // Needed after either branch, or the C library would go on using UTC in the tests that
        // follow in this process.
        tzset();
        g_parse_tz = saved_state;
        MimeTest::TearDown();
    }

    // Today's date in the form of the summary's date field, such as "2003-07-01". It is local
    // time, which is UTC while the fixture has the zone set.
    static std::string today()
    {
        // Ten characters and the closing zero fit with room to spare.
        char buf[16];
        time_t t = std::time(nullptr);
        struct tm tm;
        localtime_r(&t, &tm);
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        return buf;
    }
};

std::string text(const char* s)
{
    return s ? s : "<none>";
}

TEST_F(SummaryTest, FixtureMessagesMatchTheTable)
{
    // Fails the test if the table shrinks below 30 entries, instead of quietly checking less.
    ASSERT_GE(sizeof kFixtures / sizeof kFixtures[0], 30u);
    // Counts over all runs, so each one gets its own file: the first entry uses s0.msg to s3.msg,
    // the second s4.msg to s7.msg.
    int n = 0;
    for (const Fixture& f : kFixtures)
        for (bool crlf : {true, false})
            for (bool cached : {true, false})
            {
                SCOPED_TRACE(std::string(f.what) + (crlf ? " CR LF" : " LF") + (cached ? " cache" : " file"));
                // Must come before the parse in the same round, because the file run takes its
                // path from stubs.back(), the stub that belongs to this message.
                MessageRecord* m = message(f.text, crlf, "s" + std::to_string(n++) + ".msg");
                // Passing null asks for a new summary; it is freed at the end of the round, so no
                // value carries over to the next one.
                HeaderInfo* info = ParseHeaderInfoReset(nullptr);
                // The fields are read through this pointer below, so a null one has to end the
                // test here.
                ASSERT_NE(info, nullptr);
                // Just one source is given: the record with a null path, or a null record with the
                // path. The result must be 1 before the fields are worth comparing.
                ASSERT_EQ(ParseFillInAllHeaderInfo(cached ? m : nullptr, cached ? nullptr : stubs.back()->path.c_str(),
                                                   info),
                          1);
                const Expect& e = f.expect;
                EXPECT_EQ(text(info->date), e.date ? e.date : today());
                // Without a readable Date header only the date is checked.
                if (e.time)
                {
                    EXPECT_EQ(text(info->time), e.time);
                }
                // Missing headers are expected as fixed texts such as "(no subject)" or "(no TO
                // name)", not as null.
                EXPECT_EQ(text(info->subject), e.subject);
                EXPECT_EQ(text(info->from_name), e.from_name);
                EXPECT_EQ(text(info->from_address), e.from_address);
                EXPECT_EQ(text(info->to_name), e.to_name);
                EXPECT_EQ(text(info->to_address), e.to_address);
                // Compared as it stands, so the folded Message-ID keeps its leading blank.
                EXPECT_EQ(text(info->message_id), e.message_id);
                EXPECT_EQ(info->priority, e.priority);
                ParseHeaderInfoFree(info);
            }
}

} // namespace
