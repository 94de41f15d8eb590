// What POP3 and SMTP servers send, read whole, cut at every byte and one byte at a time: POP3
// reply lines (class, counts, capabilities, long and broken lines), SMTP replies of one and of
// several lines with EHLO's capabilities, and a POP3 message text received into a file and read
// into its section tree. Transcripts and records in tests/transport/golden; the messages are the
// golden ones of tests/format/golden, whose trees they must give.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../format/mime_tree_records.h"
#include "pop3_accept_fixture.h"
#include "tests/reader_pieces.h"
#include "transport/smtp.h"

namespace fs = std::filesystem;
using pieces::Pieces;
using pieces::Records;
using pieces::shown;

namespace {

const fs::path kGolden = fs::path(CORVEL_SOURCE_DIR) / "tests" / "transport" / "golden";
const fs::path kMessages = fs::path(CORVEL_SOURCE_DIR) / "tests" / "format" / "golden";

std::string hex(unsigned long v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%#lx", v);
    return b;
}

// What a line announces read as a CAPA or EHLO line ("" for nothing).
std::string announced(ConnectionObject* c, const std::string& line)
{
    c->capabilities = c->sasl = 0;
    c->max_size = 0;
    ConnectionParseCapability(c, line.c_str());
    if (!c->capabilities && !c->sasl && !c->max_size)
        return "";
    return " [caps " + hex(c->capabilities) + " sasl " + hex(c->sasl) + " size " + std::to_string(c->max_size) + "]";
}

// The lines of a stored message (CR LF ends).
Records lines_of(const std::string& text)
{
    Records out;
    for (size_t at = 0; at < text.size();)
    {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(shown(text.substr(at, end - at)));
        at = end + 2;
    }
    return out;
}

// A message as the server sends it for RETR: LIST's and RETR's replies, the lines dot-stuffed,
// the end line.
std::string retr_transcript(const std::string& msg)
{
    std::string out = "+OK 1 " + std::to_string(msg.size()) + "\r\n+OK " + std::to_string(msg.size()) + " octets\r\n";
    bool line_start = true;
    for (char c : msg)
    {
        if (line_start && c == '.')
            out += '.';
        out += c;
        line_start = c == '\n';
    }
    return out + ".\r\n";
}

} // namespace

class ReplyPiecesTest : public FiledFetchTest
{
protected:
    void SetUp() override
    {
        FiledFetchTest::SetUp();
        acct->smtp_auth = 0;
        acct->esmtp_msg_size = 1;
    }

    // A connection of the account that reads what the feed delivers.
    ConnectionObject* fed(int protocol, pieces::SocketFeed& feed)
    {
        ConnectionObject* c = ConnectionAcquire(acct, protocol);
        EXPECT_NE(c, nullptr);
        c->sock = feed.fd();
        c->state = CONN_STATE_ESTABLISHED;
        c->timeout_sec = 10;
        c->timeout_usec = 0;
        return c;
    }

    // Every reply line to the end: its class (1, -1, 0 at the end), text, the length of its last
    // piece when it is not all of it, its counts and what it announces.
    Records pop3_lines(const Pieces& p)
    {
        pieces::SocketFeed feed(p);
        ConnectionObject* c = fed(CONN_PROTO_POP, feed);
        Records out;
        for (int r = 1; r != 0 && out.size() < 200;)
        {
            r = pop_sendrecv_test_result(0, c, POP_RECV, 0, nullptr, 0);
            std::string text = UtilsStrBufData(c->reply_text);
            std::string rec = std::to_string(r) + " " + shown(text);
            if ((size_t)c->reply_piece_len != text.size())
                rec += " [last " + std::to_string(c->reply_piece_len) + "]";
            long long a = 0, b = 0;
            if (pop_parse_counts(c->reply_line, &a, &b))
                rec += " [counts " + std::to_string(a) + " " + std::to_string(b) + "]";
            out.push_back(rec + announced(c, text));
        }
        drop(c);
        return out;
    }

    // The log-on's EHLO (or HELO) and what it found, then every reply to the end: its result and
    // last line.
    Records smtp_replies(const Pieces& p)
    {
        pieces::SocketFeed feed(p);
        ConnectionObject* c = fed(CONN_PROTO_SMTP, feed);
        int r = smtp_logon(c);
        Records out{"logon " + std::to_string(r) + " caps " + hex(c->capabilities) + " sasl " + hex(c->sasl) +
                    " size " + std::to_string(c->max_size)};
        while (c->state == CONN_STATE_ESTABLISHED && out.size() < 200)
        {
            r = smtp_send_test_result(c, 0, "the test's reply");
            out.push_back(std::to_string(r) + " " + shown(UtilsStrBufData(c->reply_text)));
        }
        drop(c);
        return out;
    }

    // Message 1 retrieved: the result, the lines of the file received and its tree.
    Records retrieved(const Pieces& p)
    {
        pieces::SocketFeed feed(p);
        ConnectionObject* c = fed(CONN_PROTO_POP, feed);
        char* path = nullptr;
        Records out{"result " + std::to_string(pop_retrieve_message(c, 0, 1, "x", 0, "uid-1", &path))};
        drop(c);
        if (!path)
            return out;
        Records lines = lines_of(slurp(path)), tree = mime_tree_records(path);
        out.insert(out.end(), lines.begin(), lines.end());
        out.insert(out.end(), tree.begin(), tree.end());
        std::remove(path);
        std::free(path);
        return out;
    }
};

TEST_F(ReplyPiecesTest, Pop3ReplyLines)
{
    pieces::expect_golden(kGolden, "pop3_replies", [this](const Pieces& p) { return pop3_lines(p); });
}

TEST_F(ReplyPiecesTest, SmtpRepliesAfterEhlo)
{
    pieces::expect_golden(kGolden, "smtp_replies", [this](const Pieces& p) { return smtp_replies(p); });
}

TEST_F(ReplyPiecesTest, SmtpHeloAfterARefusedEhlo)
{
    pieces::expect_golden(kGolden, "smtp_helo", [this](const Pieces& p) { return smtp_replies(p); });
}

// Each golden message sent for RETR arrives as it was sent and gives its golden tree. (The
// connection drops NUL bytes: a message with one arrives without it, with the tree of that.)
TEST_F(ReplyPiecesTest, Pop3MessagesGiveTheirTrees)
{
    int messages = 0;
    for (const auto& e : fs::directory_iterator(kMessages))
    {
        if (e.path().extension() != ".eml")
            continue;
        SCOPED_TRACE(e.path().filename().string());
        messages++;
        const std::string msg = pieces::slurp(e.path());
        ASSERT_EQ(msg.substr(msg.size() - 2), "\r\n");
        std::string arrives = msg;
        arrives.erase(std::remove(arrives.begin(), arrives.end(), '\0'), arrives.end());
        Records want{"result " + std::to_string(POP_GET_RECEIVED)};
        Records lines = lines_of(arrives), tree;
        if (arrives == msg)
            tree = pieces::golden_records(fs::path(e.path()).replace_extension(".tree"));
        else
        {
            std::ofstream(store / "arrives.eml", std::ios::binary) << arrives;
            tree = mime_tree_records((store / "arrives.eml").c_str());
        }
        want.insert(want.end(), lines.begin(), lines.end());
        want.insert(want.end(), tree.begin(), tree.end());
        Records got = pieces::read_in_pieces(retr_transcript(msg), [this](const Pieces& p) { return retrieved(p); });
        EXPECT_EQ(got, want) << pieces::side_by_side(want, got);
    }
    EXPECT_GE(messages, 3);
}

// The text's line rules, whole and in pieces: a line ends at LF (with or without CR), carriage
// returns go wherever they stand, one leading dot goes, "." alone ends the text and nothing
// after it is part of the message.
TEST_F(ReplyPiecesTest, Pop3TextLineRules)
{
    const struct
    {
        const char* name;
        std::string sent; // after RETR's reply, as the server sends it
        std::string file;
    } cases[] = {
        {"CR LF lines", "a\r\n\r\nb\r\n.\r\n", "a\r\n\r\nb\r\n"},
        {"LF only", "a\nb\n\n.\n", "a\r\nb\r\n\r\n"},
        {"stray CRs", "a\rb\r\r\n\rc\r\n\r\r\n.\r\n", "ab\r\nc\r\n\r\n"},
        {"dots", "..\r\n...x\r\n.y\r\n.\r\r\n", ".\r\n..x\r\ny\r\n"},
        {"a CR before the end dot", "a\r\n\r.\r\nafter\r\n", "a\r\n"},
        {"empty", ".\r\n", ""},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::string in = "+OK 1 100\r\n+OK\r\n" + k.sent;
        Records got = pieces::read_in_pieces(in, [this](const Pieces& p) { return retrieved(p); });
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], "result " + std::to_string(POP_GET_RECEIVED));
        pieces::SocketFeed feed({in});
        ConnectionObject* c = fed(CONN_PROTO_POP, feed);
        char* path = nullptr;
        ASSERT_EQ(pop_retrieve_message(c, 0, 1, "x", 0, "uid-1", &path), POP_GET_RECEIVED);
        drop(c);
        EXPECT_EQ(pieces::slurp(path), k.file);
        std::remove(path);
        std::free(path);
    }
}

// The header fetch takes the size of LIST's reply only as counts it can read: never a negative or
// overflowing one.
TEST_F(ReplyPiecesTest, HeaderFetchTakesOnlyASizeItCanRead)
{
    const struct
    {
        const char* list;
        long size;
    } cases[] = {
        {"+OK 1 120", 120}, {"+OK 1 120 octets", 120}, {"+OK 1 -20", 0},
        {"+OK 1 99999999999999999999", 0}, {"+OK 1 x", 0}, {"+OK", 0},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.list);
        pieces::SocketFeed feed({std::string(k.list) + "\r\n+OK\r\nSubject: s\r\n\r\n.\r\n+OK 1 uid-1\r\n"});
        ConnectionObject* c = fed(CONN_PROTO_POP, feed);
        long size = -1;
        char* uidl = nullptr;
        char* path = pop_get_header_file(c, 1, 0, &size, 1, &uidl);
        drop(c);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(size, k.size);
        EXPECT_STREQ(uidl, "uid-1");
        std::remove(path);
        std::free(path);
        std::free(uidl);
    }
}
