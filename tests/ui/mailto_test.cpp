// Mailto and attachment requests of the command line: mailto.ext lines into a composition
// request (fields split before they are decoded, no header lines from decoded values), ATTACH.EXT
// lines into its attachment chain, and command 32111's choice of account and its clean-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../store/acct_ini_fixture.h"
#include "core/cmdline.h"
#include "core/filedir.h"
#include "core/utils_str.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/message_reply.h"
#include "ui/mailto.h"

namespace {

namespace fs = std::filesystem;

// Checks how the request files of the command line turn into a composition. The tests write those
// files into the fixture's store with spill, call a reader and compare the CompRequest it filled,
// using addresses to flatten a NameAndId chain into strings (a null address becomes an empty one).
// The last test goes through MainWinExternalMsgOpen instead, where record_open stands in for the
// composition window and copies what it is given into g_opened. The temp folder is set to one
// below the store, so a mail body lands in temp/temp.bod there.
std::vector<std::string> addresses(const NameAndId* l)
{
    std::vector<std::string> out;
    for (; l; l = l->next)
        out.push_back(l->address ? l->address : "");
    return out;
}

class MailtoTest : public AcctIniTest
{
protected:
    CompRequest req{};

    void SetUp() override
    {
        // The base SetUp comes first because the folder made below lies in the store; TearDown
        // goes the other way round.
        AcctIniTest::SetUp();
        fs::create_directories(store / "temp");
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        MessageInitCompRequest(&req, nullptr);
    }
    void TearDown() override
    {
        MessageFreeCompRequest(&req);
        FileDirSetKindDir(FDK_TEMP, nullptr);
        AcctIniTest::TearDown();
    }
    // Reads the file by its expected path, not through req.body_file, so the place of the file is
    // checked as well.
    std::string body() { return slurp(store / "temp" / "temp.bod"); }
};

TEST_F(MailtoTest, LinesFillTheRequest)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> to, cc, bcc;
        const char* subject;
        const char* body; // nullptr: no body file
    };
    // Field names match in either case, and repeated cc fields add up: "CC=c@z" joins "cc=b@y". In
    // "a%40x,d@w" the comma parts two addresses and %40 becomes "@". Each decoded line-end byte of
    // a subject turns into one blank, so "Hi%0D%0ABcc:" gives "Hi", two blanks and "Bcc:".
    const Case cases[] = {
        {"a@x?SUBJECT=Hi%20there&cc=b@y&CC=c@z&body=Text%2C+more", {"a@x"}, {"b@y", "c@z"}, {}, "Hi there",
         "Text,+more"}, // "+" is no blank in a mailto URL
        {"a@x", {"a@x"}, {}, {}, "", nullptr},
        {"a%40x,d@w?bcc=e@v", {"a@x", "d@w"}, {}, {"e@v"}, "", nullptr},
        // An encoded separator stays inside its value: no Cc comes of it.
        {"a@x?subject=a%26cc%3Dx@y", {"a@x"}, {}, {}, "a&cc=x@y", nullptr},
        // Decoded line ends cannot start a header line of their own; the body keeps its lines.
        {"a@x?subject=Hi%0D%0ABcc:%20evil@z&body=one%0D%0Atwo", {"a@x"}, {}, {}, "Hi  Bcc: evil@z", "one\r\ntwo"},
        // Fields the request does not take are ignored.
        {"a@x?to=f@u&from=g@t&in-reply-to=%3Cid%3E", {"a@x"}, {}, {}, "", nullptr},
        // A zero byte ends its value only, a "%" at the end stays as it is.
        {"a@x?subject=ab%00cd&cc=b@y%", {"a@x"}, {"b@y%"}, {}, "ab", nullptr},
    };
    for (const Case& c : cases)
    {
        // A fresh request and no old temp.bod, so that nothing from the case before can satisfy
        // this one.
        MessageFreeCompRequest(&req);
        MessageInitCompRequest(&req, nullptr);
        fs::remove(store / "temp" / "temp.bod");
        // The line ends in CR LF while the expected values hold neither, so the reader has to take
        // both off.
        spill(store / CMDLINE_MAILTO_FILE, std::string(c.line) + "\r\n");
        ASSERT_EQ(MainWinExternalMsgMailto(&req), 1) << c.line;
        EXPECT_EQ(addresses(req.to), c.to) << c.line;
        EXPECT_EQ(addresses(req.cc), c.cc) << c.line;
        EXPECT_EQ(addresses(req.bcc), c.bcc) << c.line;
        EXPECT_STREQ(req.subject, c.subject) << c.line;
        if (c.body)
        {
            EXPECT_EQ(body(), c.body) << c.line;
            EXPECT_TRUE(req.body_given && req.body_file) << c.line;
        }
        else
            EXPECT_EQ(req.body_file, nullptr) << c.line;
    }
    // The log carries the line as it was read, still encoded.
    EXPECT_NE(log_text().find("MainWinExternalMsgMailto: line [a@x?SUBJECT=Hi%20there&cc=b@y"), std::string::npos);
}

TEST_F(MailtoTest, LaterLinesReplaceAndLongListsDropWhatDoesNotFit)
{
    std::string many = "a@x?";
    // The addresses have 17 characters (user0 to user9) or 18 (user10 to user39). Joined by one
    // separator each they come to 10 * 18 + 30 * 19 - 1 = 749 characters, far over the 255 checked
    // below.
    for (int i = 0; i < 40; i++)
        many += "cc=user" + std::to_string(i) + "@example.org&";
    // The second subject stands behind the overlong cc list, so it also shows that reading goes on
    // after addresses were dropped.
    spill(store / CMDLINE_MAILTO_FILE, "first@x?subject=One&cc=old@y\n" + many + "subject=Two\n");
    ASSERT_EQ(MainWinExternalMsgMailto(&req), 1);
    EXPECT_STREQ(req.subject, "Two");
    EXPECT_EQ(addresses(req.to), std::vector<std::string>{"a@x"});
    std::vector<std::string> cc = addresses(req.cc);
    ASSERT_FALSE(cc.empty());
    // The list starts with user0, so old@y of the first line was replaced, not added to.
    EXPECT_EQ(cc.front(), "user0@example.org");
    EXPECT_LT(cc.size(), 40u);
    size_t joined = 0;
    // Counts one separator per address; the one too many comes off in the check, which cannot wrap
    // since cc is not empty here.
    for (const std::string& a : cc)
        joined += a.size() + 1;
    EXPECT_LE(joined - 1, 255u);

    // No file: the request stays as it is.
    fs::remove(store / CMDLINE_MAILTO_FILE);
    EXPECT_EQ(MainWinExternalMsgMailto(&req), 0);
    EXPECT_STREQ(req.subject, "Two");
}

TEST_F(MailtoTest, AttachLinesBecomeTheChainInOrder)
{
    // Mixes CR LF and LF line ends and both path separators. The display text is what follows the
    // last separator, but one at the very end does not count: "C:\d\sub\" gives "sub\".
    spill(store / CMDLINE_ATTACH_FILE, "C:\\d\\f.txt\r\n/home/u/g.pdf\nplain\nC:\\d\\sub\\\n");
    ASSERT_EQ(MainWinExternalMsgAttach(&req), 1);
    std::vector<std::pair<std::string, std::string>> got;
    for (AttachmentRecord* r = req.attach_first; r; r = r->next)
        got.emplace_back(r->file_path, r->display_text);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"C:\\d\\f.txt", "f.txt"}, {"/home/u/g.pdf", "g.pdf"}, {"plain", "plain"}, {"C:\\d\\sub\\", "sub\\"}};
    EXPECT_EQ(got, want);
    // The chain, its tail pointer and its count are separate fields and must agree after the lines
    // were added.
    ASSERT_TRUE(req.attach_last);
    EXPECT_STREQ(req.attach_last->file_path, "C:\\d\\sub\\");
    EXPECT_EQ(req.attach_count, 4);
    fs::remove(store / CMDLINE_ATTACH_FILE);
    EXPECT_EQ(MainWinExternalMsgAttach(&req), 0);
}

// What the composition entry point was given.
struct Opened
{
    AcctRecord* acct = nullptr;
    std::vector<std::string> to;
    std::string subject, body;
    int count = 0;
};
// The hook is a plain function without a context argument, so its findings go into a global; the
// test resets it before each run.
Opened g_opened;

// Copies strings and body instead of keeping pointers: the body file is gone once
// MainWinExternalMsgOpen has returned.
HWND record_open(AcctRecord* acct, CompRequest* r)
{
    g_opened.count++;
    g_opened.acct = acct;
    g_opened.to = addresses(r->to);
    g_opened.subject = r->subject ? r->subject : "";
    if (r->body_file)
    {
        std::ifstream in(r->body_file, std::ios::binary);
        g_opened.body.assign(std::istreambuf_iterator<char>(in), {});
    }
    return 0; // not taken: the request stays the caller's
}

TEST_F(MailtoTest, Command32111ChoosesTheAccountAndRemovesTheFiles)
{
    MessageSetCompOpenFn(record_open);
    auto files = [&] {
        spill(store / CMDLINE_MAILTO_FILE, "a@x?subject=Hi&body=Text\n");
        spill(store / CMDLINE_ATTACH_FILE, "/tmp/f.txt\n");
    };
    auto gone = [&] { return !fs::exists(store / CMDLINE_MAILTO_FILE) && !fs::exists(store / CMDLINE_ATTACH_FILE); };
    // Without an account nothing opens, and the files still go.
    g_opened = {};
    files();
    MainWinExternalMsgOpen(1);
    EXPECT_EQ(g_opened.count, 0);
    EXPECT_TRUE(gone());

    AcctRecord* first = acct_alloc_record();
    AcctRecord* other = acct_alloc_record();
    // The order of appending matters: "First" becomes the head of the list, which the last case
    // expects to be chosen.
    for (AcctRecord* a : {first, other})
    {
        AcctSetDefaults(a);
        UtilsStrReplace(&a->name, a == first ? "First" : "Other");
        acct_list_append(a);
    }
    // Where a current or default account is expected it is "Other", never the head of the list, so
    // falling back to the first account would show up as a failure.
    const struct
    {
        const char* what;
        AcctRecord *current, *dflt;
        int use_default;
        AcctRecord* want;
    } cases[] = {
        {"named by the request", other, first, 0, other},
        {"not found: the default", nullptr, other, 1, other},
        {"no default: the first", nullptr, nullptr, 1, first},
    };
    for (const auto& c : cases)
    {
        g_opened = {};
        // Written again for every case, because each run removes them.
        files();
        g_acct_current = c.current;
        g_acct_default = c.dflt;
        MainWinExternalMsgOpen(c.use_default);
        EXPECT_EQ(g_opened.count, 1) << c.what;
        EXPECT_EQ(g_opened.acct, c.want) << c.what;
        EXPECT_EQ(g_opened.to, std::vector<std::string>{"a@x"}) << c.what;
        EXPECT_EQ(g_opened.subject, "Hi") << c.what;
        EXPECT_EQ(g_opened.body, "Text") << c.what;
        EXPECT_TRUE(gone()) << c.what;
        EXPECT_FALSE(fs::exists(store / "temp" / "temp.bod")) << c.what;
    }
    // Both globals may point at the records released below, so they are cleared first.
    g_acct_current = nullptr;
    g_acct_default = nullptr;
    MessageSetCompOpenFn(nullptr);
    acct_release_accounts();
}

} // namespace
