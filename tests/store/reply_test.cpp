// Composition requests from existing messages: reply, reply to all, compose to, forward inline
// and as attachment, edit as new, the quote file and the From-address check.
#include "store_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "compose/compwin.h"
#include "core/msgbox.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "format/charset.h"
#include "format/encode.h"
#include "core/rbt.h"
#include <map>
#include "../format/text_mode.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg.h"
#include "platform/pm/pm_mle.h"
#include "store/message_list.h"
#include "store/message_reply.h"
#include "transport/acct_dispatch.h"

namespace {

// Exercises how a composition request is built from stored messages, by calling the message
// functions and inspecting the request and body text of the composition that opens. SetUp stores
// the sample messages in an inbox, each as a file plus a record, and the tests find them by key. A
// test then replies, forwards or edits, and reads the outcome through last() and last_body(),
// which look at the newest open composition. Dialog and message box answers are scripted
// beforehand, because they decide whether a composition opens at all. Many tests end by counting
// the files in a private temp directory, which shows whether working files were removed.
struct Fixture
{
    const char* key;
    const char* text;
};

// The fixture messages (LF lines; stored with CR LF as the mail store keeps them).
const Fixture kMessages[] = {
    {"plain",
     "From: Ann <ann@example.org>\nTo: me@example.org, Bob <bob@example.org>\n"
     "Cc: Carol <carol@example.org>, ME@example.org\nSubject: Lunch\nDate: Tue, 05 Mar 2024 10:11:12 +0000\n"
     "Message-ID: <p1@x>\n\nHi,\nlunch at noon?\n-- \nAnn's signature\n"},
    {"multipart",
     "From: Ann <ann@example.org>\nTo: me@example.org\nSubject: Report\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain; charset=us-ascii\n\n"
     "See the report.\n--b1\nContent-Type: application/pdf; name=\"report.pdf\"\n"
     "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"report.pdf\"\n\n"
     "JVBERi0xLjQK\n--b1\nContent-Type: image/png; name=\"dot.png\"\nContent-Transfer-Encoding: base64\n\n"
     "iVBORw0KGgo=\n--b1--\n"},
    {"html",
     "From: Hal <hal@example.org>\nTo: me@example.org\nSubject: Styled\nMIME-Version: 1.0\n"
     "Content-Type: text/html; charset=iso-8859-1\n\n<html><body><p>Hello <b>world</b></p></body></html>\n"},
    {"replyto",
     "From: Dan <dan@example.org>\nReply-To: Replies <replies@example.org>\nTo: me@example.org\n"
     "Subject: Fwd: RE: Plans\n\nSee you.\n"},
    {"list",
     "From: Eve <eve@example.org>\nTo: list@example.org\nList-Id: <list.example.org>\n"
     "List-Post: <mailto:list@example.org>\nPrecedence: list\nSubject: [list] Topic (was: old)\n\nList text.\n"},
    {"latin1",
     "From: =?iso-8859-1?q?J=F6rg_M=FCller?= <joerg@example.de>\nTo: me@example.org\n"
     "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\nMIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
     "Content-Transfer-Encoding: 8bit\n\nSch\xf6n\n"},
};

// Joins the addresses with commas in list order, so one string comparison checks content, order
// and count together. The walk follows next until NULL; an empty list gives "".
std::string addresses(const NameAndId* list)
{
    std::string out;
    for (const NameAndId* n = list; n; n = n->next)
        out += (out.empty() ? "" : ",") + std::string(n->address ? n->address : "");
    return out;
}

// Same walk as addresses(), over the display names. An entry without a name adds an empty string
// instead of being skipped, so positions still match those of the addresses.
std::string names(const NameAndId* list)
{
    std::string out;
    for (const NameAndId* n = list; n; n = n->next)
        out += (out.empty() ? "" : ",") + std::string(n->name ? n->name : "");
    return out;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The id expected wherever no other charset applies. RequestCharsetsFromTheFile gets the same id
// from a header that names utf-8.
int utf8_id()
{
    return ConvertCharsetIdOfRow(1);
}

int latin1_id()
{
    return ConvertCharsetFromName("iso-8859-1", nullptr);
}

// Gives each test a fresh account with an inbox, a sent folder and the sample messages. The
// folders vector holds what TearDown must release; msgs only points at records that belong to the
// inbox.
class ReplyTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;
    FolderRecord* inbox = nullptr;
    FolderRecord* sent = nullptr;
    std::vector<FolderRecord*> folders;
    std::map<std::string, MessageRecord*> msgs;
    // Numbers the message files across both folders. The samples take M1 to M6 in table order, so
    // a message a test adds starts at M7; the selection tests depend on this file-name order.
    int seq = 0;

    void SetUp() override
    {
        StoreTest::SetUp();
        std::filesystem::create_directories(store / "temp");
        // Sends temporary files to a directory inside this test's store, so that temp_files()
        // counts nothing from elsewhere. It comes before any message is handled.
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        // The tests' expected texts depend on these account settings: "> " opens quoted lines, the
        // reply header becomes "Ann wrote:", and attachment type 2 differs from the 1 a fresh
        // request holds, which shows whether the account's value was taken over.
        acct = make_account("r.act");
        UtilsStrReplace(&acct->from_email, "me@example.org");
        UtilsStrReplace(&acct->quote_pre, "> ");
        UtilsStrReplace(&acct->reply_header, "$H.FROMNAME$ wrote:");
        acct->def_att_type = 2;
        acct->add_header = 1;
        acct->add_hdr_subset = 1;
        inbox = folder("r.act\\inbox.fld", FOLDER_ID_INBOX);
        sent = folder("r.act\\sent.fld", FOLDER_ID_SENT);
        for (const Fixture& f : kMessages)
            msgs[f.key] = add(inbox, f.text);
    }

    void TearDown() override
    {
        // Compositions go first, because their requests point at message records and folders that
        // the loop below frees.
        CompWinCloseAll();
        PmTestClearAnswers();
        // Takes back the scripted box answer, as the line above does for dialogs, so that neither
        // reaches the next test.
        UtilsBoxSetTestAnswer(-1);
        for (FolderRecord* f : folders)
        {
            folder_delete_folder_data(f, 0);
            folder_free_record(f);
        }
        FileDirSetKindDir(FDK_TEMP, nullptr);
        StoreTest::TearDown();
    }

    // Creates a folder of the account, sets its loaded flag by hand since there is nothing to read
    // in, and registers it for release in TearDown.
    FolderRecord* folder(const char* path, int id)
    {
        FolderRecord* f = make_folder(acct, path, id);
        f->loaded = 1;
        folders.push_back(f);
        return f;
    }

    // Writes the text as a message file with CR LF line ends, creates its record from that file
    // and inserts it into the folder. On failure it records a test failure and returns NULL;
    // EXPECT is used because the gtest ASSERT macros cannot stand in a function that returns a
    // value.
    MessageRecord* add(FolderRecord* f, const std::string& text)
    {
        std::string rel = std::string(f->path) + "\\" + "M" + std::to_string(++seq) + ".msg";
        std::string fs_rel = rel;
        // Folder paths use backslashes, while the file has to be written through std::filesystem,
        // so the separators are turned: r.act\inbox.fld\M1.msg becomes r.act/inbox.fld/M1.msg.
        std::replace(fs_rel.begin(), fs_rel.end(), '\\', '/');
        spill(store / fs_rel, lines_crlf(text));
        MessageRecord* m = MessageCreateMessage(f, fs_rel.c_str(), nullptr);
        EXPECT_TRUE(m) << rel;
        if (m)
            MessageInsert(f, m);
        return m;
    }

    // The last composition opened (its request), or NULL.
    const CompRequest* last() const
    {
        int n = CompWinOpenCount();
        return n ? CompWinOpenRequest(n - 1) : nullptr;
    }
    // Needs at least one open composition: with none, the index passed would be -1.
    std::string last_body() const
    {
        return CompWinOpenBody(CompWinOpenCount() - 1);
    }

    // Answers the reply address dialog: checks the radio button whose id ctx points to, then
    // presses OK. The check is sent, so it is set at once, while the OK command is posted and
    // handled after it. The id is read only when the dialog runs, so the variable behind ctx must
    // outlive the call that opens it.
    static void choose(HWND dlg, void* ctx)
    {
        ULONG id = *static_cast<ULONG*>(ctx);
        WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    }
    ULONG reply_to_button = 105; // the second choice: Reply-To

    // Temporary files left behind (quote, forward and body files are removed).
    size_t temp_files() const
    {
        // Counts regular files directly in the temp directory; subdirectories and their contents
        // are not counted.
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(store / "temp"))
            n += e.is_regular_file();
        return n;
    }
};

// ---------------------------------------------------------------------------------------------

TEST_F(ReplyTest, ReplyOverTheFixtureTable)
{
    struct Want
    {
        const char* key;
        const char* to;
        const char* subject;
        std::vector<std::string> quoted;   // lines the body holds
        std::vector<std::string> absent;   // texts it must not hold
        // A message that names no charset in its own header expects UTF-8. That includes the
        // multipart one, although its text part says us-ascii.
        int charset;
    };
    // A subject that already starts with Fwd: gets no Re:, and "(was: old)" is cut off, which
    // leaves the blank before it: "Re: [list] Topic ". The signature goes together with its "-- "
    // line. Names and subjects come out as UTF-8 even where the charset id is Latin-1. The literal
    // is split before the last "e" because the \x9f escape would otherwise swallow that letter as
    // a hex digit.
    const Want table[] = {
        {"plain", "ann@example.org", "Re: Lunch", {"Ann wrote:\n", "> Hi,\n", "> lunch at noon?\n"},
         {"signature", "-- "}, utf8_id()},
        {"multipart", "ann@example.org", "Re: Report", {"> See the report.\n"}, {"JVBERi0", "report.pdf"},
         utf8_id()},
        {"html", "hal@example.org", "Re: Styled", {"Hello"}, {"<b>", "<p>"}, latin1_id()},
        {"replyto", "replies@example.org", "Fwd: RE: Plans", {"> See you.\n"}, {}, utf8_id()},
        {"list", "eve@example.org", "Re: [list] Topic ", {"> List text.\n"}, {"was:"}, utf8_id()},
        {"latin1", "joerg@example.de", "Re: Gr\xc3\xbc\xc3\x9f" "e", {"J\xc3\xb6rg M\xc3\xbcller wrote:\n"}, {},
         latin1_id()},
    };
    for (const Want& w : table)
    {
        SCOPED_TRACE(w.key);
        // Only the replyto message has a Reply-To header that differs from From, so the answer
        // matters for that row. It is set and cleared around each call to keep the rows
        // independent.
        PmTestAnswerDlgFn(UTILS_DLG_REPLY_VERIFY, choose, &reply_to_button);
        // Compositions stay open from row to row, so each row is measured against the count just
        // before it.
        int before = CompWinOpenCount();
        // The arguments after the message are the text window whose selection may be quoted (none
        // here), 1 to quote, and 1 to reply to all; the last one stays 0 throughout these tests.
        MessageDoReplyMessage(msgs[w.key], 0, 1, 0, 0);
        PmTestClearAnswers();
        ASSERT_EQ(CompWinOpenCount(), before + 1);
        const CompRequest* r = last();
        EXPECT_EQ(r->account, acct);
        EXPECT_EQ(addresses(r->to), w.to);
        EXPECT_EQ(r->cc, nullptr);
        EXPECT_STREQ(r->subject, w.subject);
        EXPECT_EQ(r->source, msgs[w.key]);
        EXPECT_EQ(r->source_folder, inbox);
        ASSERT_TRUE(r->source_list);
        EXPECT_EQ(r->source_list->record, msgs[w.key]);
        // The link also runs from the message to its composition window, not just from the request
        // to the message.
        EXPECT_EQ(message_comp_win(msgs[w.key]), CompWinOpenHandle(CompWinOpenCount() - 1));
        EXPECT_EQ(r->kind, COMP_KIND_NORMAL);
        EXPECT_EQ(r->attach_count, 0);
        EXPECT_EQ(r->attach_method, 2);
        EXPECT_EQ(r->charset, w.charset);
        EXPECT_EQ(r->source_charset, w.charset);
        EXPECT_EQ(r->body_given, 1);
        EXPECT_EQ(r->priority, 2);
        std::string body = last_body();
        for (const std::string& q : w.quoted)
            EXPECT_TRUE(contains(body, q)) << "[" << q << "] in [" << body << "]";
        for (const std::string& a : w.absent)
            EXPECT_FALSE(contains(body, a)) << "[" << a << "] in [" << body << "]";
    }
    // The compositions are still open here, so the quote files are already gone once the text has
    // been handed over.
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ReplyTest, ReplyToAllDropsOwnAddressOnceAndNeverDoublesTheSender)
{
    MessageDoReplyMessage(msgs["plain"], 0, 1, 1, 0);
    ASSERT_EQ(CompWinOpenCount(), 1);
    const CompRequest* r = last();
    EXPECT_EQ(addresses(r->to), "bob@example.org,ann@example.org");
    EXPECT_EQ(names(r->to), "Bob,Ann");
    EXPECT_EQ(addresses(r->cc), "carol@example.org");
    EXPECT_STREQ(r->subject, "Re: Lunch");
    ASSERT_TRUE(r->to);
    EXPECT_EQ(r->to->prev->next, nullptr) << "the head's prev is the tail";

    MessageRecord* again = add(inbox, "From: Ann <ann@example.org>\nTo: ANN@example.org, bob@example.org\n"
                                      "Subject: Topic (was: old)\n\nx\n");
    MessageDoReplyMessage(again, 0, 1, 1, 0);
    ASSERT_EQ(CompWinOpenCount(), 2);
    EXPECT_EQ(addresses(last()->to), "ANN@example.org,bob@example.org");
    EXPECT_STREQ(last()->subject, "Re: Topic (was: old)") << "reply to all keeps the (was: part";

    // Both From and Reply-To: always asked; cancelling opens nothing.
    int before = CompWinOpenCount();
    MessageDoReplyMessage(msgs["replyto"], 0, 1, 1, 0); // no display: the dialog is cancelled
    EXPECT_EQ(CompWinOpenCount(), before);
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ReplyTest, ReplyToChoiceAndCancel)
{
    // Different From and Reply-To without an answer: the dialog is cancelled, nothing opens.
    MessageDoReplyMessage(msgs["replyto"], 0, 1, 0, 0);
    EXPECT_EQ(CompWinOpenCount(), 0);
    // Button 104 selects the From address, as 105 selects Reply-To. The local variable may serve
    // as context because the dialog is answered within the call below.
    ULONG from_button = 104;
    PmTestAnswerDlgFn(UTILS_DLG_REPLY_VERIFY, choose, &from_button);
    MessageDoReplyMessage(msgs["replyto"], 0, 1, 0, 0);
    ASSERT_EQ(CompWinOpenCount(), 1);
    EXPECT_EQ(addresses(last()->to), "dan@example.org");
    // The same address in both: Reply-To without asking.
    MessageRecord* same = add(inbox, "From: a@example.org\nReply-To: <A@EXAMPLE.ORG>\nSubject: s\n\nx\n");
    MessageDoReplyMessage(same, 0, 0, 0, 0);
    ASSERT_EQ(CompWinOpenCount(), 2);
    // The upper-case spelling shows that the address was taken from Reply-To and not from From.
    EXPECT_EQ(addresses(last()->to), "A@EXAMPLE.ORG");
    EXPECT_EQ(last_body(), "\n") << "without quoting the body is one line feed";
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ReplyTest, SentMessageIsAnsweredToItsOwnRecipients)
{
    // Replying to one's own sent message goes to the people in its To line, since answering From
    // would address the sender himself. The lower-case "re:" counts as a reply prefix, so the
    // subject stays unchanged.
    MessageRecord* out = add(sent, "From: me@example.org\nTo: Zed <zed@example.org>, yan@example.org\n"
                                   "Subject: re: report\n\nDone.\n");
    out->flags |= MSG_F_SENT;
    MessageDoReplyMessage(out, 0, 1, 0, 0);
    ASSERT_EQ(CompWinOpenCount(), 1);
    EXPECT_EQ(addresses(last()->to), "zed@example.org,yan@example.org");
    EXPECT_STREQ(last()->subject, "re: report");
    EXPECT_EQ(last()->source_folder, sent);
}

TEST_F(ReplyTest, SelectionIsQuotedInsteadOfTheBody)
{
    HWND mle = WinCreateWindow(client, WC_MLE, "", 0, 0, 0, 300, 200, client, HWND_TOP, 77, nullptr, nullptr);
    ASSERT_TRUE(mle);
    WinSetWindowText(mle, "first line\nchosen words\nlast line");
    // "first line" and its line feed fill offsets 0 to 10, so 11 to 23 covers exactly the twelve
    // characters of "chosen words".
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(11), MPFROMLONG(23));
    MessageDoReplyMessage(msgs["plain"], mle, 1, 0, 0);
    ASSERT_EQ(CompWinOpenCount(), 1);
    // The reply header is followed by one empty quoted line, then the selection. Nothing from the
    // stored message body appears.
    EXPECT_EQ(last_body(), "Ann wrote:\n> \n> chosen words\n");
    // A selection below 3 characters counts as none: the body is quoted. (One composition per
    // message: the first one goes before the second reply.)
    CompWinCloseAll();
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(2));
    MessageDoReplyMessage(msgs["plain"], mle, 1, 0, 0);
    EXPECT_TRUE(contains(last_body(), "> lunch at noon?"));
    WinDestroyWindow(mle);
}

TEST_F(ReplyTest, SeveralSelectedMessagesGetSeparators)
{
    // 60 characters that begin with "Start", long enough to be shortened in the separator line.
    // The distinct beginning makes the kept front part recognizable.
    std::string long_subject(60, 'x');
    long_subject.replace(0, 5, "Start");
    MessageRecord* longer = add(inbox, "From: Lou <lou@example.org>\nSubject: " + long_subject + "\n\nLong one.\n");
    rbt_insert(inbox->selection, msgs["plain"]);
    rbt_insert(inbox->selection, longer);
    // With a NULL message the reply works on the current folder's selection. The global is reset
    // before the first ASSERT, because a failing ASSERT leaves the test at once and would keep a
    // pointer to a folder that TearDown frees.
    g_folder_current = inbox;
    MessageDoReplyMessage(nullptr, 0, 1, 0, 0);
    g_folder_current = nullptr;
    ASSERT_EQ(CompWinOpenCount(), 1);
    std::string body = last_body();
    // The expected short form keeps the first 23 and the last 23 characters (60 - 37) with "..."
    // between them, 49 in all.
    std::string cut = long_subject.substr(0, 23) + "..." + long_subject.substr(37);
    EXPECT_TRUE(contains(body, "====< Msg #01: Lunch >====\nAnn wrote:\n> Hi,\n")) << body;
    EXPECT_TRUE(contains(body, "====< Msg #02: " + cut + " >====\nLou wrote:\n> Long one.\n")) << body;
    EXPECT_EQ(body.compare(0, 3, "> \n"), 0) << "QUOTEPRE and a line feed open the text";
    // Both messages are quoted, but the recipient comes from the first one alone.
    EXPECT_EQ(addresses(last()->to), "ann@example.org");
}

TEST_F(ReplyTest, ComposeToHasNoSubjectNoQuoteAndNoSource)
{
    MessageComposeMessage(MessageBuildList(nullptr, msgs["plain"], 0));
    ASSERT_EQ(CompWinOpenCount(), 1);
    const CompRequest* r = last();
    EXPECT_EQ(addresses(r->to), "ann@example.org");
    EXPECT_STREQ(r->subject, "");
    EXPECT_EQ(r->source, nullptr);
    EXPECT_EQ(r->source_list, nullptr);
    EXPECT_EQ(r->body_given, 0);
    // A record whose file is gone: the note, and nothing opens.
    MessageRecord* gone = add(inbox, "From: g@example.org\nSubject: s\n\nx\n");
    char* path = MessageFilefile(gone, 0);
    // Only the file is removed; the record stays in the inbox. Both calls below therefore meet a
    // valid record with nothing to read, and the count must stay at the one composition opened
    // above.
    EXPECT_EQ(FileDirFremoveRetry(path), 0u);
    std::free(path);
    MessageComposeMessage(MessageBuildList(nullptr, gone, 0));
    MessageDoReplyMessage(gone, 0, 1, 0, 0);
    EXPECT_EQ(CompWinOpenCount(), 1);
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ReplyTest, ForwardInlineOverTheFixtureTable)
{
    struct Want
    {
        const char* key;
        const char* subject;
        std::vector<std::string> body;
        // -1 means the row does not check the charset.
        int charset;
    };
    const Want table[] = {
        {"plain", "Fwd: Lunch", {"From: Ann <ann@example.org>\n", "Subject: Lunch\n", "lunch at noon?\n"}, -1},
        {"multipart", "Fwd: Report", {"See the report."}, -1},
        {"html", "Fwd: Styled", {"Hello"}, latin1_id()},
        {"replyto", "Fwd: RE: Plans", {"See you."}, -1},
        {"latin1", "Fwd: Gr\xc3\xbc\xc3\x9f" "e", {"From: J\xc3\xb6rg M\xc3\xbcller <joerg@example.de>\n"},
         latin1_id()},
    };
    for (const Want& w : table)
    {
        SCOPED_TRACE(w.key);
        message_forward_as_inline(msgs[w.key]);
        const CompRequest* r = last();
        ASSERT_TRUE(r);
        EXPECT_STREQ(r->subject, w.subject);
        EXPECT_EQ(r->kind, COMP_KIND_FORWARD_INLINE);
        EXPECT_EQ(r->source, msgs[w.key]);
        EXPECT_EQ(r->to, nullptr);
        EXPECT_EQ(r->attach_method, 2);
        if (w.charset != -1)
        {
            EXPECT_EQ(r->charset, w.charset);
        }
        std::string body = last_body();
        // 60 is the length of the opening marker with its line feed: 18 dots, 23 characters of
        // text, 18 dots and the line end. A different length would make the comparison fail even
        // for a correct body.
        EXPECT_EQ(body.compare(0, 60, "..................Begin Forwarded Message..................\n"), 0) << body;
        EXPECT_TRUE(contains(body, "\n...................End Forwarded Message..................\n"));
        for (const std::string& b : w.body)
            EXPECT_TRUE(contains(body, b)) << "[" << b << "] in [" << body << "]";
    }
    // The whole header block, quoted, without ADDHDRSUBSET.
    acct->add_hdr_subset = 0;
    message_forward_as_inline(msgs["plain"]);
    EXPECT_TRUE(contains(last_body(), "> Message-ID: <p1@x>\n")) << last_body();
    acct->add_header = 0;
    message_forward_as_inline(msgs["plain"]);
    EXPECT_FALSE(contains(last_body(), "Message-ID"));
    // The compositions' decoded attachments go with them.
    CompWinCloseAll();
    // Decoded attachments live in the temp directory as long as their composition is open, so the
    // count is taken after closing.
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ReplyTest, ForwardSubjects)
{
    // Only the start of the subject decides, in any letter case, and "Fwd" counts even without a
    // colon. A forward mark further on does not: "Re: fw: x" still gets "Fwd: " in front.
    const std::pair<const char*, const char*> table[] = {
        {"fw: note", "fw: note"}, {"FWD: note", "FWD: note"}, {"Fwd note", "Fwd note"},
        {"Note", "Fwd: Note"},    {"", "Fwd: (no subject)"},   {"Re: fw: x", "Fwd: Re: fw: x"},
    };
    for (auto& [in, out] : table)
    {
        // For the empty row the Subject line is left out altogether, so that case tests a missing
        // header and not an empty one.
        MessageRecord* m = add(inbox, std::string("From: a@example.org\n") + (*in ? "Subject: " : "") + in +
                                          "\n\nx\n");
        message_forward_as_inline(m);
        EXPECT_STREQ(last()->subject, out) << in;
    }
}

TEST_F(ReplyTest, ForwardThreeAsAttachment)
{
    MessageList* list = nullptr;
    MessageRecord* recs[] = {msgs["plain"], msgs["multipart"], msgs["latin1"]};
    for (MessageRecord* m : recs)
        rbt_insert(inbox->selection, m);
    g_folder_current = inbox;
    MessageOnForwardMessage(1);
    g_folder_current = nullptr;
    (void)list;
    ASSERT_EQ(CompWinOpenCount(), 1);
    const CompRequest* r = last();
    EXPECT_EQ(r->kind, COMP_KIND_FORWARD_ATTACH);
    EXPECT_EQ(r->attach_count, 3);
    int n = 0;
    std::vector<std::string> shown;
    // Counts by walking the chain, so that attach_count is checked against the records really
    // linked.
    for (AttachmentRecord* a = r->attach_first; a; a = a->next, n++)
    {
        EXPECT_STREQ(a->info.type, "message");
        EXPECT_STREQ(a->info.subtype, "rfc822");
        EXPECT_GT(FileDirFileSize(a->file_path), 0u) << a->file_path;
        shown.push_back(a->display_text);
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(r->attach_last->next, nullptr);
    // Selection order is file-name order: M1 plain, M2 multipart, M6 latin1.
    std::vector<std::string> want = {"Lunch", "Report", "Gr\xc3\xbc\xc3\x9f" "e"};
    EXPECT_EQ(shown, want);
    // The plain message is pure ASCII and gets ENC_NONE; the latin1 message holds a raw 0xF6 byte
    // and gets ENC_COPY.
    EXPECT_EQ(r->attach_first->info.transfer_encoding, ENC_NONE);
    EXPECT_EQ(r->attach_last->info.transfer_encoding, ENC_COPY);
    // The subject is built from the first message, and "et al." stands for the others.
    EXPECT_STREQ(r->subject, "Multiple-Fwd: Lunch, et al.");
    EXPECT_EQ(last_body(), "");
    // One message: no "Multiple-".
    MessageForwardList(MessageBuildList(nullptr, msgs["html"], 0), 1);
    EXPECT_STREQ(last()->subject, "Fwd: Styled");
    EXPECT_EQ(last()->attach_count, 1);
    // Both compositions are still open, so attaching whole messages leaves no copies in the temp
    // directory, unlike the decoded parts of an inline forward.
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ReplyTest, EditAsNewTakesAddressesSubjectAttachmentsAndBody)
{
    MessageRecord* m = msgs["multipart"];
    // The second argument comes out reversed in the request: 0 gives edit_flag 1, and 1 gives
    // edit_flag 0 further down.
    MessageEditMessage(m, 0);
    ASSERT_EQ(CompWinOpenCount(), 1);
    const CompRequest* r = last();
    EXPECT_EQ(addresses(r->to), "me@example.org");
    EXPECT_STREQ(r->subject, "Report");
    EXPECT_EQ(r->edit_flag, 1);
    // The message is no reply source, so source stays NULL, yet source_list still records where
    // the text came from.
    EXPECT_EQ(r->source, nullptr);
    ASSERT_TRUE(r->source_list);
    EXPECT_EQ(r->source_list->record, m);
    // The text part becomes the body; the PDF and the PNG become the attachments, in the order of
    // the message.
    ASSERT_EQ(r->attach_count, 2);
    EXPECT_STREQ(r->attach_first->display_text, "report.pdf");
    EXPECT_STREQ(r->attach_first->info.subtype, "pdf");
    EXPECT_STREQ(r->attach_last->info.subtype, "png");
    EXPECT_TRUE(contains(last_body(), "See the report."));
    // Keeps the 1 of a fresh request, whereas replies and inline forwards take the account's 2.
    EXPECT_EQ(r->attach_method, 1);

    MessageRecord* plain = msgs["plain"];
    // The low bits reach pgp_options (0x4003 gives 0x3), while source_security keeps the full
    // value with the 0x4000 bit.
    message_set_security(plain, 0x4003);
    MessageEditMessage(plain, 1);
    r = last();
    EXPECT_EQ(r->edit_flag, 0);
    EXPECT_EQ(r->pgp_options, 0x3u);
    EXPECT_EQ(r->source_security, 0x4003u);
    // The own address stays in Cc, since editing copies the recipients as they are; reply to all
    // would drop it.
    EXPECT_EQ(addresses(r->cc), "carol@example.org,ME@example.org");
    EXPECT_EQ(r->attach_count, 0);
    MessageRecord* nosubj = add(inbox, "From: a@example.org\nTo: b@example.org\nBcc: c@example.org\n\nx\n");
    MessageEditMessage(nosubj, 1);
    EXPECT_STREQ(last()->subject, "(No Subject)");
    EXPECT_EQ(addresses(last()->bcc), "c@example.org");
    // A name of 36 characters or more is given as its first 28, "..." and its last 4; the
    // composition shows at most 24 characters of it: the first 21 and "...".
    std::string name = "abcdefghijklmnopqrstuvwxyz0123456789.pdf"; // 40 characters
    MessageRecord* named = add(inbox, "From: a@example.org\nSubject: n\nMIME-Version: 1.0\n"
                                      "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                                      "Content-Type: text/plain\n\ntext\n--b\nContent-Type: application/pdf; name=\"" +
                                          name + "\"\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b--\n");
    MessageEditMessage(named, 1);
    ASSERT_EQ(last()->attach_count, 1);
    // The two cuts follow each other: 40 characters become 28 + 3 + 4 = 35, still above 24, so the
    // first 21 remain with "..." behind them. The extension is no longer visible.
    EXPECT_EQ(std::string(last()->attach_first->display_text), name.substr(0, 21) + "...");
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(ReplyTest, RequestCharsetsFromTheFile)
{
    CompRequest req;
    EXPECT_EQ(MessageInitCompRequest(nullptr, nullptr), 0);
    // Writes a message file with CR LF line ends straight into the store directory and returns its
    // path. No record is made, since these functions read the file itself.
    auto file = [&](const char* name, const std::string& text) {
        spill(store / name, lines_crlf(text));
        return (store / name).string();
    };
    std::string plain = file("a.msg", "From: a@x.org\nContent-Type: text/plain; charset=\"ISO-8859-1\"\n\nx\n");
    ASSERT_EQ(MessageInitCompRequest(&req, plain.c_str()), 1);
    EXPECT_EQ(req.source_charset, latin1_id());
    EXPECT_EQ(req.charset, latin1_id());
    EXPECT_STREQ(req.subject, "");
    EXPECT_EQ(req.attach_method, 1);
    EXPECT_EQ(req.transfer_encoding, g_global.defenc);
    EXPECT_EQ(req.edit_flag, 1);
    EXPECT_EQ(req.body_given, 1);
    // The same request is filled again below, so what it holds is released before each new fill.
    MessageFreeCompRequest(&req);

    // The Corvel header decides the charset to write with, while source_charset still follows
    // Content-Type, because that describes the bytes in the file.
    std::string final_cs = file("b.msg", "From: a@x.org\nContent-Type: text/plain; charset=iso-8859-1\n"
                                         "X-Corvel-Final-Charset: Charset = utf-8\n\nx\n");
    MessageInitCompRequest(&req, final_cs.c_str());
    EXPECT_EQ(req.source_charset, latin1_id());
    EXPECT_EQ(req.charset, utf8_id());
    MessageFreeCompRequest(&req);

    // The global option makes even a message with a named charset count as UTF-8. Setting it back
    // to 0 restores the state for later tests and also shows that the message's own charset
    // applies again.
    g_global.no_repfwd_charset = 1;
    MessageInitCompRequest(&req, plain.c_str());
    EXPECT_EQ(req.source_charset, utf8_id());
    MessageFreeCompRequest(&req);
    EXPECT_EQ(MessageGetCharset(msgs["html"], nullptr, 0, 0), utf8_id());
    g_global.no_repfwd_charset = 0;
    EXPECT_EQ(MessageGetCharset(msgs["html"], nullptr, 0, 0), latin1_id());
    EXPECT_EQ(MessageGetCharset(nullptr, nullptr, 0, 0), utf8_id());
    // A header block at an offset of the file (a part's headers).
    std::string parts = "From: a@x.org\n\nContent-Type: text/plain; charset=iso-8859-1\n\nx\n";
    std::string path = file("c.msg", parts);
    EXPECT_EQ(MessageGetCharset(nullptr, path.c_str(), 0, 0), utf8_id());
    // The first header line has 13 characters, and two CR LF pairs follow it, so the second header
    // block starts at 17. Offset 0 reads the first block, which names no charset.
    EXPECT_EQ(MessageGetCharset(nullptr, path.c_str(), 17, 0), latin1_id()) << "offset in the CR LF file";
}

TEST_F(ReplyTest, QuoteTextKeepsSeparatorsAndDropsSignatures)
{
    std::string path = (store / "temp" / "q.bod").string();
    // Two separated messages, the first with a signature. The opening line, each separator and the
    // "wrote:" line after it stay unquoted; a signature is dropped up to the next separator, not
    // to the end of the file. The final empty line still gets a quote mark.
    spill(path, "first\n====< Msg #01: A >====\nA wrote:\ntext a\n-- \nsig a\n"
                "====< Msg #02: B >====\nB wrote:\ntext b\n\n");
    EXPECT_EQ(message_quote_text(path.c_str(), "> ", 0), 0);
    EXPECT_EQ(text_mode(slurp(path)), "first\n====< Msg #01: A >====\nA wrote:\n> text a\n"
                           "====< Msg #02: B >====\nB wrote:\n> text b\n> \n");
    // The quoted text replaces the file's content, and the q.qut file next to it must not be left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(store / "temp" / "q.qut"));
    spill(path, "head\nbody\n-- \nsig\n");
    // With the last argument 1 the signature is kept and quoted like other text.
    EXPECT_EQ(message_quote_text(path.c_str(), "| ", 1), 0);
    EXPECT_EQ(text_mode(slurp(path)), "head\n| body\n| -- \n| sig\n");
    // The two failures are told apart: 1 for no path, 2 for a file that does not exist.
    EXPECT_EQ(message_quote_text(nullptr, "> ", 0), 1);
    EXPECT_EQ(message_quote_text((store / "temp" / "none.bod").c_str(), "> ", 0), 2);
}

TEST_F(ReplyTest, RemoveAddressKeepsTheList)
{
    NameAndId* list = ParseMakeNameAndIdList("a@x.org, B@x.org, c@x.org");
    // The result must be assigned back, because removing the first entry changes the head and
    // removing the last one left gives NULL. Addresses are compared without regard to case.
    list = message_remove_address(list, "b@X.org");
    EXPECT_EQ(addresses(list), "a@x.org,c@x.org");
    // The head's prev refers to the tail, so taking out an entry has to keep that link right; a
    // single entry is its own prev.
    EXPECT_EQ(list->prev->address, std::string("c@x.org"));
    list = message_remove_address(list, "c@x.org");
    EXPECT_EQ(list->prev, list);
    list = message_remove_address(list, "nobody@x.org");
    EXPECT_EQ(addresses(list), "a@x.org");
    list = message_remove_address(list, "A@x.org");
    EXPECT_EQ(list, nullptr);
    NameAndId* two = ParseMakeNameAndIdList("a@x.org, a@x.org");
    two = message_remove_address(two, "a@x.org");
    EXPECT_EQ(addresses(two), "a@x.org") << "only the first is removed";
    ParseFreeNameAndIdList(&two);
}

TEST_F(ReplyTest, FromAddressCheckAsksOnceAndRefusalOpensNothing)
{
    // The address has no '@', so the check asks. A refusal stops the reply and leaves
    // from_format_ok at 0, which means the next attempt would ask again; agreeing sets it to 1.
    UtilsStrReplace(&acct->from_email, "me-at-example.org");
    acct->from_format_ok = 0;
    UtilsBoxSetTestAnswer(0);
    MessageDoReplyMessage(msgs["plain"], 0, 1, 0, 0);
    EXPECT_EQ(CompWinOpenCount(), 0);
    EXPECT_EQ(acct->from_format_ok, 0);
    UtilsBoxSetTestAnswer(1);
    EXPECT_EQ(MessageCheckFromAddress(acct), 1);
    EXPECT_EQ(acct->from_format_ok, 1);
    // The scripted answer is now a refusal, so a result of 1 proves that no question was put. It
    // stays in force for the well-formed address below, which passes without asking too.
    UtilsBoxSetTestAnswer(0);
    EXPECT_EQ(MessageCheckFromAddress(acct), 1) << "an accepted address is not asked about again";
    acct->from_format_ok = 0;
    UtilsStrReplace(&acct->from_email, "me@example.org");
    EXPECT_EQ(MessageCheckFromAddress(acct), 1);
    EXPECT_EQ(acct->from_format_ok, 1);
    EXPECT_EQ(temp_files(), 0u);
    EXPECT_TRUE(contains(log_text(), "The FROM address does not appear to be RFC5322 compliant [me-at-example.org]. "
                                     "The '@' is missing"));
}

} // namespace
