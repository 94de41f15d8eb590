// Bouncing messages: the header rewrite (also of hostile headers), filing in the Outbox with
// status 108 and the hand-over to the send queue, the Bounce Message dialog; the mailing-list
// commands of List-* headers and their menu items.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "address/addrbook.h"
#include "address/addrwin.h"
#include "compose/compwin.h"
#include "core/ipc.h"
#include "core/rbt.h"
#include "format/addrlist.h"
#include "bounce_fixture.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg.h"
#include "platform/pm/pm_drag.h"
#include "platform/pm/pm_menu.h"
#include "store/message_bounce.h"
#include "store/message_reply.h"
#include "store/sendq.h"

namespace {

// Splits at line feeds and drops them. "a\n\nb" gives "a", "" and "b", and a final line feed adds
// no empty line. A carriage return stays in its line, which lets well_formed_header find strays.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0, at;
    while ((at = text.find('\n', start)) != std::string::npos)
    {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // The rest after the last line feed, when the text does not end with one.
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}

// The tests file a message in the Inbox with incoming, bounce it by a direct call or through the
// dialog's thread, and read the result back from the Outbox with queued. All of it happens in one
// account whose sender name and address are known, so the Resent-From line can be compared
// exactly.
class BounceTest : public BoxCaptureTest
{
protected:
    AcctRecord* acct = nullptr;

    void SetUp() override
    {
        BoxCaptureTest::SetUp();
        acct = make_account("b.act", "Bounce");
        UtilsStrReplace(&acct->from_email, "me@example.org");
        // The quotes inside the name have to be escaped in a header: the first test expects "Me
        // \"the\" Sender" with backslashes.
        UtilsStrReplace(&acct->from_real, "Me \"the\" Sender");
        standard(acct);
    }
    void TearDown() override
    {
        // Composition windows opened by a test are closed while the account they refer to is still
        // there; the base class takes its part down afterwards.
        CompWinCloseAll();
        BoxCaptureTest::TearDown();
    }

    // A message file (LF lines as given; stored with CR LF) filed in the Inbox.
    MessageRecord* incoming(const std::string& name, const std::string& text)
    {
        // The file is written first, so that it is in the folder's directory when the record for
        // it is added.
        write_file(dir_of(acct->inbox) / name, lines_crlf(text));
        MessageRecord* m = FolderAddMessage(acct->inbox, acct->inbox->path, name.c_str(), 0, 0);
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // noted here and the null goes back to the test.
        EXPECT_NE(m, nullptr);
        return m;
    }

    // The only message of the Outbox: its record and its text as a reader sees it.
    MessageRecord* queued(std::string* text, std::string* raw = nullptr)
    {
        auto recs = records(acct->outbox);
        EXPECT_EQ(recs.size(), 1u);
        // Stops before recs[0] is read from an empty list. Callers check for null, and text is
        // left untouched in that case.
        if (recs.size() != 1)
            return nullptr;
        std::string bytes = slurp(dir_of(acct->outbox) / std::string(recs[0]->file_name));
        if (raw)
            *raw = bytes;
        text->clear();
        // Removes a carriage return only when a line feed follows. A lone one stays in the text,
        // so that it shows up as an error in well_formed_header. For example "a\r\nb\rc" becomes
        // "a\nb\rc".
        for (size_t i = 0; i < bytes.size(); i++)
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
                *text += bytes[i];
        return recs[0];
    }

    // The caller owns the list and releases it with ParseFreeNameAndIdList once the bounce has
    // returned.
    static NameAndId* one_address(const char* text)
    {
        return ParseMakeNameAndIdList(text);
    }

    // Every line of a header block is a field or the continuation of one; the block ends with
    // the first empty line. Returns the header lines.
    static std::vector<std::string> well_formed_header(const std::string& text)
    {
        std::vector<std::string> header;
        for (const std::string& line : split_lines(text))
        {
            if (line.empty())
                return header;
            EXPECT_EQ(line.find('\r'), std::string::npos) << line.substr(0, 80);
            bool continuation = line[0] == ' ' || line[0] == '\t';
            size_t colon = line.find(':');
            // A field needs a colon that is not the first character and has no blank before it.
            // "X-Bad: one" passes; "From someone Tue Dec  1 10:00:00 2026" has colons, but its
            // first blank comes earlier, so it fails. Without any blank find_first_of gives npos,
            // which is larger than any position.
            EXPECT_TRUE(continuation || (colon != std::string::npos && colon > 0 &&
                                         line.find_first_of(" \t") > colon))
                << line.substr(0, 80);
            // The first line cannot continue anything. The check has to stand before push_back,
            // while header still holds just the earlier lines.
            EXPECT_FALSE(header.empty() && continuation);
            header.push_back(line);
        }
        // Reached only when the text ran out without an empty line.
        ADD_FAILURE() << "no end of the header block";
        return header;
    }
};

// The message combines the cases that could lead a line-wise rewrite astray: a mailbox line before
// the header, a line of blanks, folded fields, "to:" and "cc:" inside values, names that merely
// end in "To", a lone carriage return and a very long line.
TEST_F(BounceTest, HostileHeaderGivesAWellFormedQueuedMessage)
{
    std::string long_value(70000, 'a');
    // The inserted text is 20 characters long, like the piece it replaces, so the value stays at
    // 70000. With "X-Long: " in front it starts at offset 65538 of the line. A reader that cut the
    // line at 65536 and took the rest for new lines could find a To field near the cut.
    long_value.replace(65530, 20, "To: evil@example.org");
    std::string text = ">From someone Tue Dec  1 10:00:00 2026\n"
                       "   \n"
                       "From: \"Ann\n"
                       " Folded\" <ann@example.org>\n"
                       "To: Bob <bob@example.org>,\n"
                       " Carl <carl@example.org>\n"
                       "Subject: reply to: x cc: y\n"
                       "In-Reply-To: <a@example.org>\n"
                       "Delivered-To: me@example.org\n"
                       "X-Bad: one\rTo: evil@example.org\n"
                       "Cc: Dora <dora@example.org>\n"
                       "X-Long: " + long_value + "\n"
                       "Resent-From: earlier@example.org\n"
                       "\n"
                       "From: a body line stays\nTo: as it is\n";
    MessageRecord* m = incoming("h.msg", text);
    NameAndId* to = one_address("Rita <rita@example.org>");
    // The addresses come as a parsed list here, with no typed text; the next test goes the other
    // way.
    ASSERT_EQ(BounceMessage(m, nullptr, to, BOUNCE_BY_COMMAND), 1);
    ParseFreeNameAndIdList(&to);

    std::string out, raw;
    MessageRecord* q = queued(&out, &raw);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->status, 108);
    EXPECT_TRUE(q->flags & MSG_F_QUEUED);
    // The folder's index must name the same single file as the record in memory.
    EXPECT_EQ(index_names(acct->outbox), (std::multiset<std::string>{std::string(q->file_name)}));
    // Stored as the mail store keeps text: every line feed after a carriage return.
    size_t bare = 0;
    // Counts line feeds with no carriage return before them. This needs raw, since queued has
    // already dropped the carriage returns from out.
    for (size_t i = 0; i < raw.size(); i++)
        bare += raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r');
    EXPECT_EQ(bare, 0u);

    std::vector<std::string> header = well_formed_header(out);
    // The mailbox line and the line of blanks are gone. Resent-From goes in after the whole From
    // field, not between it and its continuation. The new To takes the place of the old one, which
    // is kept as X-Original-To together with its folded line; Cc is renamed likewise. The carriage
    // return in X-Bad has become a blank, and the Resent-From of an earlier bounce stays where it
    // was.
    std::vector<std::string> expected = {
        "From: \"Ann",
        " Folded\" <ann@example.org>",
        "Resent-From: \"Me \\\"the\\\" Sender\" <me@example.org>",
        "To: \"Rita\" <rita@example.org>",
        "X-Original-To: Bob <bob@example.org>,",
        " Carl <carl@example.org>",
        "Subject: reply to: x cc: y",
        "In-Reply-To: <a@example.org>",
        "Delivered-To: me@example.org",
        "X-Bad: one To: evil@example.org",
        "X-Original-Cc: Dora <dora@example.org>",
        "X-Long: " + long_value,
        "Resent-From: earlier@example.org",
    };
    // Fatal, because the loop below indexes both lists by the size of expected.
    ASSERT_EQ(header.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(header[i], expected[i]) << i;
    // Header names at the start of body lines must not be rewritten; the body begins after the
    // first empty line.
    EXPECT_EQ(out.substr(out.find("\n\n") + 2), "From: a body line stays\nTo: as it is\n");
    EXPECT_NE(log_text().find("BounceMessage("), std::string::npos);
}

// With no To field to replace, the new one has to be added after the last field, here X-Last, and
// still before the empty line.
TEST_F(BounceTest, WithoutToOrCcTheNewToEndsTheHeader)
{
    struct Case
    {
        const char* text;
        int flags;
        // The whole expected line. Text that stays as typed follows "To:" after two blanks, a
        // resolved address after one and with its name in quotes.
        const char* to_line;
    };
    const Case cases[] = {
        // Typed text that names no address book entry stays as it was typed.
        {"nobody-alias", BOUNCE_BY_COMMAND, "To:  nobody-alias"},
        // An address resolves to itself; a filter adds its X-Filtered line.
        {"Sam <sam@example.org>", BOUNCE_BY_FILTER, "To: \"Sam\" <sam@example.org>"},
        // A line break in the text never starts a header line of its own.
        {"odd\r\nInjected: 1", BOUNCE_BY_COMMAND, "To:  odd Injected: 1"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A new file name for each case, n0.msg, n1.msg and so on, as the messages of earlier
        // cases remain in the Inbox.
        MessageRecord* m = incoming("n" + std::to_string(n++) + ".msg",
                                    "From: Ann <ann@example.org>\nSubject: s\nX-Last: 1\n\nbody\n");
        ASSERT_EQ(BounceMessage(m, c.text, nullptr, c.flags), 1);
        std::string out;
        MessageRecord* q = queued(&out);
        ASSERT_NE(q, nullptr);
        std::vector<std::string> h = well_formed_header(out);
        // The order is From, Resent-From, Subject, X-Last, To. Five lines must exist before h[4]
        // may be read.
        ASSERT_GE(h.size(), 5u);
        EXPECT_EQ(h[0], "From: Ann <ann@example.org>");
        EXPECT_EQ(h[1].rfind("Resent-From: ", 0), 0u);
        EXPECT_EQ(h[3], "X-Last: 1");
        EXPECT_EQ(h[4], c.to_line);
        if (c.flags == BOUNCE_BY_FILTER)
        {
            // The filter's own line comes after the new To, as the sixth and last.
            ASSERT_EQ(h.size(), 6u);
            EXPECT_EQ(h[5].rfind("X-Filtered: By ", 0), 0u) << h[5];
        }
        else
        {
            EXPECT_EQ(h.size(), 5u);
        }
        EXPECT_EQ(out.substr(out.find("\n\n") + 2), "body\n");
        // Empties the Outbox again, because queued accepts exactly one message there in the next
        // case.
        MessageDeleMessage(list_of({q}), 0, 0, 0, 1);
    }
}

// The bounce still succeeds and its message is filed with the usual status; only the hand-over to
// the send queue is left out.
TEST_F(BounceTest, AFetchFilterWithSendAfterFetchLeavesItInTheOutbox)
{
    MessageRecord* m = incoming("f.msg", "From: a@example.org\nTo: b@example.org\n\nx\n");
    acct->send_after_fetch = 1;
    ASSERT_EQ(BounceMessage(m, "c@example.org", nullptr, BOUNCE_BY_FETCH_FILTER), 1);
    std::string out;
    MessageRecord* q = queued(&out);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->status, 108);
    std::string log = log_text();
    // This is the text the next test looks for when a bounce is handed over, so its absence shows
    // that no hand-over was tried.
    EXPECT_EQ(log.find("MessageSendMessage: msg"), std::string::npos);
    EXPECT_NE(log.find("waits for the send after the fetch"), std::string::npos);
}

TEST_F(BounceTest, OtherwiseItGoesToTheSendQueue)
{
    MessageRecord* m = incoming("q.msg", "From: a@example.org\nTo: b@example.org\n\nx\n");
    // SAFTERF holds back only the bounces of a fetch.
    acct->send_after_fetch = 1;
    // Only the last argument differs in kind from the test before: an ordinary filter instead of a
    // fetch filter, under the same account setting.
    ASSERT_EQ(BounceMessage(m, "c@example.org", nullptr, BOUNCE_BY_FILTER), 1);
    // Shows that the hand-over was attempted, not that the queue took the message: a refusal is
    // logged as "msg not queued", which this search matches as well.
    EXPECT_NE(log_text().find("MessageSendMessage: msg"), std::string::npos);
}

TEST_F(BounceTest, NothingIsFiledOnBadInput)
{
    MessageRecord* m = incoming("e.msg", "From: a@example.org\n\nx\n");
    // An address must come from either the text or the list. Null for both and an empty text with
    // no list are treated alike, and a null message gives 0 too.
    EXPECT_EQ(BounceMessage(m, nullptr, nullptr, 0), 0);
    EXPECT_EQ(BounceMessage(m, "", nullptr, 0), 0);
    EXPECT_EQ(BounceMessage(nullptr, "x@example.org", nullptr, 0), 0);

    // The message file is gone.
    std::filesystem::remove(dir_of(acct->inbox) / "e.msg");
    // The record is still in the folder although its file is gone, so the failure comes only when
    // the bounce opens the file.
    EXPECT_EQ(BounceMessage(m, "x@example.org", nullptr, 0), 0);
    EXPECT_TRUE(box_said("Could not open message input file."));

    // No Outbox to write into.
    MessageRecord* m2 = incoming("e2.msg", "From: a@example.org\n\nx\n");
    // The pointer is kept and put back right after the call, since the checks below and the other
    // fixture code need the account's Outbox.
    FolderRecord* outbox = acct->outbox;
    acct->outbox = nullptr;
    EXPECT_EQ(BounceMessage(m2, "x@example.org", nullptr, 0), 0);
    acct->outbox = outbox;
    // A failed bounce must leave neither a record nor a half-written file behind.
    EXPECT_TRUE(records(acct->outbox).empty());
    EXPECT_TRUE(files(acct->outbox).empty());
    EXPECT_TRUE(box_said("Could not open message output file."));
}

// ---------------------------------------------------------------------------------------------
// The dialog

struct DlgScript
{
    // Filled by type_and_add with the text the dialog showed, for the test to compare after the
    // thread has ended.
    std::string prompt;
    // Chooses the script: true tries OK on an empty list and then cancels, false enters addresses
    // and confirms them.
    bool empty_ok = false;
};

// Plays the user in the dialog. One address goes in with Enter and two with the Add button, so
// both ways are covered. The ctx is the test's DlgScript, which has to live until the dialog is
// done.
void type_and_add(HWND dlg, void* ctx)
{
    auto* s = static_cast<DlgScript*>(ctx);
    char prompt[300] = "";
    WinQueryDlgItemText(dlg, BOUNCE_DLG_PROMPT, sizeof prompt, prompt);
    s->prompt = prompt;
    HWND combo = WinWindowFromID(dlg, BOUNCE_DLG_ENTRY);
    // Typing goes to the edit field inside the combo box, which is a window of its own.
    HWND entry = WinWindowFromID(combo, CBID_EDIT);
    HWND box = WinWindowFromID(dlg, BOUNCE_DLG_LIST);
    if (s->empty_ok)
    {
        // Enter in an empty field adds nothing; OK with an empty list says so and stays.
        PmInputKey(entry, 0, VK_NEWLINE, 0);
        PmInputPost(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        // The refused OK leaves the dialog open, so it takes a Cancel to end it and let the thread
        // finish.
        PmInputPost(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return;
    }
    PmInputText(entry, "rita@example.org");
    PmInputKey(entry, 0, VK_NEWLINE, 0);
    // The script does not clear the field between addresses; emptying it after each addition is up
    // to the dialog.
    PmInputText(entry, "Sam <sam@example.org>");
    PmInputPost(dlg, WM_COMMAND, MPFROMSHORT(BOUNCE_DLG_ADD), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    PmInputText(entry, "tom@example.org");
    PmInputPost(dlg, WM_COMMAND, MPFROMSHORT(BOUNCE_DLG_ADD), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    // Sorted: rita, Sam, tom. The Delete key removes tom, the last.
    PmInputSelect(box, 2, TRUE);
    PmInputKey(box, 0, VK_DELETE, 0);
    PmInputPost(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

// The dialog is asked once for the whole list of messages, and each of them is filed as a separate
// Outbox message with the same To. The first has a To of its own and the second has none, so both
// ways of placing the field occur.
TEST_F(BounceTest, TheDialogBouncesEveryMessageToTheAddressesGiven)
{
    MessageRecord* a = incoming("d1.msg", "From: a@example.org\nTo: x@example.org\nSubject: First\n\n1\n");
    MessageRecord* b = incoming("d2.msg", "From: b@example.org\nSubject: Second\n\n2\n");
    DlgScript script;
    PmTestAnswerDlgFn(BOUNCE_DLG, type_and_add, &script);
    // run_thread is back only when the bounce is done, so script may live on the stack and its
    // prompt can be read next.
    run_thread(message_bounce_thread, list_of({a, b}));
    EXPECT_EQ(script.prompt, "Enter the address where to bounce the selected messages.");
    auto recs = records(acct->outbox);
    ASSERT_EQ(recs.size(), 2u);
    for (MessageRecord* q : recs)
    {
        std::string text = slurp(dir_of(acct->outbox) / std::string(q->file_name));
        // Read straight from the file, hence the carriage returns. Each further address stands on
        // a continuation line with four blanks, and an address without a name is used as its own
        // name.
        EXPECT_NE(text.find("To: \"rita@example.org\" <rita@example.org>,\r\n    \"Sam\" <sam@example.org>\r\n"), std::string::npos)
            << text;
        // The third address was entered but deleted from the list before OK.
        EXPECT_EQ(text.find("tom@"), std::string::npos) << text;
    }

    // One message: its subject is named.
    MessageRecord* c = incoming("d3.msg", "From: c@example.org\nSubject: Third\n\n3\n");
    DlgScript one;
    one.empty_ok = true;
    PmTestAnswerDlgFn(BOUNCE_DLG, type_and_add, &one);
    run_thread(message_bounce_thread, list_of({c}));
    EXPECT_EQ(one.prompt, "Enter the address where to bounce\n[Third]");
    // The count is still that of the two bounces above.
    EXPECT_EQ(records(acct->outbox).size(), 2u); // cancelled: nothing more
    EXPECT_TRUE(box_said("You must enter an address where to bounce."));
}

// One drag of a single item onto the address list, dropped at once.
void drag_onto(HWND source, HWND box, const char* type, const char* rmf, const char* name)
{
    PDRAGINFO info = DrgAllocDraginfo(1);
    DRAGITEM item = {};
    // The source window is part of the item because the drop handling looks at where an item comes
    // from, as FakeAddrWin shows.
    item.hwndItem = source;
    item.hstrType = DrgAddStrHandle(type);
    item.hstrRMF = DrgAddStrHandle(rmf);
    item.hstrTargetName = DrgAddStrHandle(name);
    item.fsSupportedOps = DO_COPYABLE | DO_MOVEABLE;
    DrgSetDragitem(info, &item, sizeof item, 0);
    // The drop is arranged before the drag starts, since DrgDrag runs the whole drag and returns
    // only after it has ended.
    PmInputDrop(box, 5, 5);
    DrgDrag(source, info, nullptr, 0, VK_BUTTON2, nullptr);
    // The string handles are found through the drag structure, so they must be deleted before the
    // structure is freed.
    DrgDeleteDraginfoStrHandles(info);
    DrgFreeDraginfo(info);
}

// Drops an address, a file and a group in turn. For the first and the last the item's target name
// carries the address text itself; the file is of a type the list must refuse.
void drop_addresses(HWND dlg, void*)
{
    HWND box = WinWindowFromID(dlg, BOUNCE_DLG_LIST);
    drag_onto(dlg, box, "CORVEL_ADDRESS", "<DRM_EXTERNAL,DRF_UNKNOWN>", "Una <una@example.org>");
    drag_onto(dlg, box, "Plain Text", "<DRM_OS2FILE,DRF_TEXT>", "file.txt");
    drag_onto(dlg, box, "CORVEL_GROUP", "<DRM_EXTERNAL,DRF_UNKNOWN>", "vic@example.org");
    PmInputPost(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

TEST_F(BounceTest, DroppedAddressesAreBouncedTo)
{
    MessageRecord* a = incoming("dr.msg", "From: a@example.org\nSubject: Drop\n\n1\n");
    PmTestAnswerDlgFn(BOUNCE_DLG, drop_addresses, nullptr);
    run_thread(message_bounce_thread, list_of({a}));
    std::string out;
    ASSERT_NE(queued(&out), nullptr);
    EXPECT_NE(out.find("To: \"Una\" <una@example.org>,\n    \"vic@example.org\" <vic@example.org>\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("file.txt"), std::string::npos);
}

// The address book window as the drop sees it: items of its containers carry an entry or a
// book; the window's emphasis is cleared after the drop.
struct FakeAddrWin
{
    // Everything is static because the hooks are plain function pointers without a context
    // argument. The values therefore last beyond a test, and the user of the hooks has to set them
    // anew.
    static inline HWND addrs = 0, books = 0;
    static inline AddrEntry* entry = nullptr;
    static inline AddrBook* book = nullptr;
    static inline int cleared = 0;
    static void nothing() {}
    static void clear() { cleared++; }
    static AddrEntry* dragged_entry(const DRAGITEM* it) { return it && it->hwndItem == addrs ? entry : nullptr; }
    static AddrBook* dragged_book(const DRAGITEM* it) { return it && it->hwndItem == books ? book : nullptr; }
    // clear fills two places of the table, one for each kind of emphasis, so a drop that clears
    // both raises the counter by 2.
    static constexpr AddrWinHooks hooks = {nothing, clear, clear, nullptr, dragged_entry, dragged_book};
};

void drop_book_items(HWND dlg, void*)
{
    HWND box = WinWindowFromID(dlg, BOUNCE_DLG_LIST);
    const char* rmf = "(DRM_DISCARD,DRM_LIBRARY)x(DRF_UNKNOWN)";
    // Two windows of the dialog stand in for the address book window's containers.
    FakeAddrWin::addrs = WinWindowFromID(dlg, BOUNCE_DLG_ENTRY);
    FakeAddrWin::books = WinWindowFromID(dlg, BOUNCE_DLG_ADD);
    // The window handles must be set by now, because dragged_entry and dragged_book compare the
    // item's source with them.
    drag_onto(FakeAddrWin::addrs, box, "CORVEL_ADDRESS", rmf, "Wes Ward");
    drag_onto(FakeAddrWin::books, box, "CORVEL_ADDRESS_BOOK", rmf, "Team");
    // An item that claims the type from another window is not taken on trust.
    drag_onto(dlg, box, "CORVEL_ADDRESS", rmf, "Mallory");
    PmInputPost(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    // An empty list keeps the dialog open after OK.
    PmInputPost(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

// One entry is dragged by itself and one whole book. Xia and Al are not dragged as items, so their
// addresses can only come from the members of the Team book.
TEST_F(BounceTest, EntriesAndBooksDraggedFromTheAddressBookGiveTheirAddresses)
{
    // Creates an entry with its alias, name and address and adds it to the book whose id is given,
    // which is why the books are created first.
    auto entry = [](const char* alias, const char* name, const char* mail, int book) {
        AddrEntry* e = AddrEntryCreate(nullptr);
        UtilsStrReplace(&e->alias, alias);
        UtilsStrReplace(&e->real_name, name);
        UtilsStrReplace(&e->email, mail);
        AddrAddEntry(e, book, 46);
        return e;
    };
    AddrBook* friends = AddrBookCreate("Friends", 0, 0);
    AddrBook* team = AddrBookCreate("Team", 0, 0);
    FakeAddrWin::entry = entry("wes", "Wes Ward", "wes@example.org", friends->id);
    entry("xia", "Xia Yu", "xia@example.org", team->id);
    entry("al", "Al Bo", "al@example.org", team->id);
    FakeAddrWin::book = team;
    // Set to zero because the counter is static and the last check needs the count of this test
    // alone.
    FakeAddrWin::cleared = 0;
    AddrWinSetHooks(&FakeAddrWin::hooks);
    MessageRecord* a = incoming("db.msg", "From: a@example.org\nSubject: Drop\n\n1\n");
    PmTestAnswerDlgFn(BOUNCE_DLG, drop_book_items, nullptr);
    run_thread(message_bounce_thread, list_of({a}));
    // The hooks are taken away before the address book is closed, so nobody can ask them for the
    // entry and book pointers afterwards.
    AddrWinSetHooks(nullptr);
    AddrClose();
    std::string out;
    ASSERT_NE(queued(&out), nullptr);
    // The result is in alphabetical order, not in the order of dropping: Wes was dropped first but
    // stands between the two members of the book.
    EXPECT_NE(out.find("To: \"Al Bo\" <al@example.org>,\n    \"Wes Ward\" <wes@example.org>,\n"
                       "    \"Xia Yu\" <xia@example.org>\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Mallory"), std::string::npos);
    EXPECT_EQ(FakeAddrWin::cleared, 6); // book and address emphasis after each of the three drops
}

TEST_F(BounceTest, TheDialogNeedsMessages)
{
    // With no messages the thread shows one box and asks for no address; accordingly no dialog
    // answer is set up.
    run_thread(message_bounce_thread, nullptr);
    auto b = boxes("Bounce Message");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].text, "No messages selected to bounce");
}

// The program's end while a bounce files its message: the send queue's close, which comes before
// the accounts are freed, waits for the bounce (whose hand-over to the queue then fails at once),
// and a bounce answered after the close began files nothing.
TEST_F(BounceTest, TheQueueCloseWaitsForARunningBounce)
{
    MessageInit();
    MessageRecord* a = incoming("c1.msg", "From: a@example.org\nSubject: Late\n\n1\n");
    DlgScript script;
    PmTestAnswerDlgFn(BOUNCE_DLG, type_and_add, &script);
    // The Outbox mutex held by another thread stops the bounce at its filing, once its file is
    // being written; the filing then sends to this thread's message list.
    std::atomic<bool> held{false}, closing{false}, released{false}, bounced{false};
    // Keeps the Outbox locked until the close has begun and 200 ms more, so that the bounce is
    // surely unfinished when MessageClose is called.
    std::thread holder([&] {
        held = FolderMtxAcquire(acct->outbox, -1) != 0;
        while (!closing)
            DosSleep(5);
        DosSleep(200); // a close that does not wait has returned by now
        // Set before the mutex is released. The bounce can go on only after the release, so a
        // close that really waited for it finds released already true.
        released = true;
        FolderMtxRelease(acct->outbox);
    });
    // The bounce may start only once the mutex is taken; otherwise it could file its message
    // before the close.
    while (!held)
        DosSleep(5);
    std::thread bounce([&] {
        message_bounce_thread(list_of({a}));
        bounced = true;
    });
    // A .msg file in the Outbox directory shows that the bounce is past its dialog and has begun
    // to write.
    auto writing = [&] {
        for (const auto& f : std::filesystem::directory_iterator(dir_of(acct->outbox)))
            if (f.path().extension() == ".msg")
                return true;
        return false;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits while serving this thread's windows, which the bounce needs to get on. The limit of 20
    // seconds ends the wait if no file ever appears.
    serve_until([&] { return writing() || std::chrono::steady_clock::now() > until; });
    // Starts the holder's 200 ms just before the close.
    closing = true;
    auto began = std::chrono::steady_clock::now();
    // The bounce sends to this thread while filing, so the close has to keep serving messages as
    // it waits; blocking outright would hold up the very filing it waits for.
    MessageClose(); // on the thread of the windows, as at the program's end
    EXPECT_TRUE(released.load());
    // The hold lasts about 200 ms, so 5 seconds leaves ample room and still catches a close that
    // ends only by a long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    // The thread may still need this one to answer its messages, so they are served until it is
    // finished; a bare join could leave both waiting.
    serve_until([&] { return bounced.load(); });
    bounce.join();
    holder.join();
    std::string out;
    MessageRecord* q = queued(&out);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->status, 108); // left for the account's next send

    DlgScript later;
    PmTestAnswerDlgFn(BOUNCE_DLG, type_and_add, &later);
    // The same message is bounced again after the close. The dialog gets valid addresses, yet the
    // Outbox must still hold just the first bounce.
    run_thread(message_bounce_thread, list_of({a}));
    EXPECT_EQ(records(acct->outbox).size(), 1u);
    std::string log = log_text();
    EXPECT_NE(log.find("MessageSendMessage: msg not queued"), std::string::npos) << log;
    EXPECT_NE(log.find("the program is ending; nothing bounced"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------------
// Mailing-list commands

class ListCommandTest : public BounceTest
{
protected:
    MessageRecord* list_msg = nullptr;
    std::filesystem::path launched;

    void SetUp() override
    {
        BounceTest::SetUp();
        // The fields differ in what they offer: List-Subscribe has a mailto and an http choice,
        // List-Post only https, List-Help an http address with "&" in it. There is no
        // List-Archive, so that command and its menu item have nothing to go by.
        list_msg = incoming("l.msg", "From: Eve <eve@example.org>\nTo: list@example.org\nSubject: Topic\n"
                                     "List-Subscribe: <mailto:list-request@example.org?body=subscribe%20me>,\n"
                                     " <http://lists.example.org/sub>\n"
                                     "List-Unsubscribe: <mailto:list-request@example.org?subject=unsub>\n"
                                     "List-Post: <https://lists.example.org/post>\n"
                                     "List-Help: <http://lists.example.org/help?x=1&y=2>\n"
                                     "List-Owner: <mailto:owner@example.org>\n"
                                     "\nList text.\n");
        // The browser stands in as a script that notes its arguments.
        launched = store / "launched.txt";
        std::filesystem::path browser = store / "browser.sh";
        // Writes to a .part file and renames it at the end, so a test that sees launched.txt finds
        // it complete. Each argument goes on its own line in brackets, which makes a split
        // argument visible.
        write_file(browser, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" + launched.string() + ".part\"\n"
                            "mv \"" + launched.string() + ".part\" \"" + launched.string() + "\"\n");
        chmod(browser.c_str(), 0700);
        std::snprintf(g_global.webprog, sizeof g_global.webprog, "%s", browser.c_str());
        // The doubled percent sign leaves a literal "%s" in webargs; the address takes its place
        // when the browser is started.
        std::snprintf(g_global.webargs, sizeof g_global.webargs, "%%s");
        g_global.webtype = 0;
    }

    // Runs a list command on a list of one message, list_msg unless another is given.
    void run(int code, MessageRecord* m = nullptr)
    {
        MessageListPostMessage(MessageBuildList(nullptr, m ? m : list_msg, 0), code);
    }

    // The window opened last has the highest index. Null means that no composition is open.
    const CompRequest* last_comp()
    {
        int n = CompWinOpenCount();
        return n ? CompWinOpenRequest(n - 1) : nullptr;
    }
};

TEST_F(ListCommandTest, MailtoOpensACompositionWithTheCommandsTexts)
{
    struct Case
    {
        int code;
        const char* to;
        const char* subject;
        const char* body;
    };
    // The mailto choice is used although the first field also has an http one. Its body text is
    // decoded, "subscribe%20me" to "subscribe me", and set between line feeds. The subject is the
    // command's own name even where the address asks for "unsub".
    const Case cases[] = {
        {HDR_LIST_SUBSCRIBE, "list-request@example.org", "Subscribe", "\nsubscribe me\n"},
        {HDR_LIST_UNSUBSCRIBE, "list-request@example.org", "Unsubscribe", "\nUnsubscribe\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // The windows of earlier cases stay open, so the count is compared with the one before the
        // command. The check is fatal because last_comp could otherwise give the wrong window or
        // null.
        int before = CompWinOpenCount();
        run(c.code);
        ASSERT_EQ(CompWinOpenCount(), before + 1);
        const CompRequest* req = last_comp();
        ASSERT_NE(req->to, nullptr);
        EXPECT_STREQ(req->to->address, c.to);
        EXPECT_EQ(req->to->next, nullptr);
        EXPECT_STREQ(req->subject, c.subject);
        EXPECT_EQ(CompWinOpenBody(CompWinOpenCount() - 1), c.body);
        EXPECT_EQ(req->account, acct);
    }
    // No scheme at all is taken as an address; List-Post has no body text.
    MessageRecord* bare = incoming("p.msg", "From: a@example.org\nList-Post: <post@example.org>\n\nx\n");
    run(HDR_LIST_POST, bare);
    const CompRequest* req = last_comp();
    ASSERT_NE(req, nullptr);
    ASSERT_NE(req->to, nullptr);
    EXPECT_STREQ(req->to->address, "post@example.org");
    EXPECT_STREQ(req->subject, "(No Subject)");
    EXPECT_EQ(CompWinOpenBody(CompWinOpenCount() - 1), "");
    // The body files are gone.
    for (auto& e : std::filesystem::recursive_directory_iterator(store))
        EXPECT_NE(e.path().extension(), ".bod") << e.path();
}

TEST_F(ListCommandTest, HttpGoesToTheBrowserAndOtherSchemesAreRefused)
{
    // The https address is refused with a box that quotes it, and no browser is started.
    run(HDR_LIST_POST);
    auto refused = boxes("List Command");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].text, "The list URL, [https://lists.example.org/post], is not a mailto: or http:. scheme [4]");

    ASSERT_EQ(message_ipc_termq_create(), NO_ERROR);
    run(HDR_LIST_HELP);
    // The browser runs as a separate process, so its file is awaited for up to 500 times 10 ms, 5
    // seconds. If it does not appear, the comparison below fails.
    for (int i = 0; i < 500 && !std::filesystem::exists(launched); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One argument, however the URL looks.
    EXPECT_EQ(slurp(launched), "[http://lists.example.org/help?x=1&y=2]\n");
    message_ipc_termq_close();
    EXPECT_EQ(CompWinOpenCount(), 0);

    // Codes that are no list command, and a header the message lacks, do nothing.
    run(HDR_LIST_OWNER);
    // The message has a List-Owner field, but that code is not a command; List-Archive is missing
    // from the message, and 7 is not a list code.
    run(HDR_LIST_ARCHIVE);
    run(7);
    EXPECT_EQ(CompWinOpenCount(), 0);
    // Still the one box of the refused https address: the three calls before have shown none.
    EXPECT_EQ(boxes("List Command").size(), 1u);
}

// Sets up by hand what an open popup menu leaves: a current folder, the message in the folder's
// popup tree and the active flag. The command takes its message from there and clears both the
// tree and the flag, so a later command cannot act on it again.
TEST_F(ListCommandTest, TheMainWindowCommandTakesThePopupMessage)
{
    g_folder_current = acct->inbox;
    rbt_insert(acct->inbox->popup, list_msg);
    g_message_popup_active = 1;
    MessageOnListCommand(HDR_LIST_SUBSCRIBE, 1);
    ASSERT_EQ(CompWinOpenCount(), 1);
    EXPECT_STREQ(last_comp()->subject, "Subscribe");
    EXPECT_EQ(g_message_popup_active, 0);
    EXPECT_EQ(rbt_count(acct->inbox->popup), 0);
    // Nothing selected: nothing happens.
    MessageOnListCommand(HDR_LIST_SUBSCRIBE, 0);
    EXPECT_EQ(CompWinOpenCount(), 1);
    // The global must not go on pointing to a folder of this test's account once the fixture is
    // torn down.
    g_folder_current = nullptr;
}

TEST_F(ListCommandTest, MenuItemsFollowTheHeaders)
{
    HWND menu = WinCreateWindow(HWND_OBJECT, WC_MENU, "", 0, 0, 0, 0, 0, client, HWND_TOP, 19000, nullptr, nullptr);
    ASSERT_TRUE(menu);
    // Six items with consecutive ids, the first for the whole submenu and five for the commands,
    // in the order of expected below.
    for (USHORT id = LIST_MENU_POPUP_FIRST; id <= LIST_MENU_POPUP_FIRST + 5; id++)
    {
        // The items start without the disabled attribute, so a false in the results means that
        // MessageListMenuEnable turned the item off.
        MENUITEM item = {MIT_END, MIS_TEXT, 0, id, 0, 0};
        WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&item), MPFROMP("item"));
    }
    // An item counts as enabled when its disabled bit is clear. The query is masked to that bit,
    // so other attributes have no influence.
    auto enabled = [&](ULONG id) {
        return !(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
                 MIA_DISABLED);
    };
    // An item depends on whether its field is present, not on whether the command can be carried
    // out: Post is enabled although its https address would be refused. Only Archive has no field.
    MessageListMenuEnable(menu, list_msg, LIST_MENU_POPUP);
    // List options, Post, Help, Subscribe, Unsubscribe, Archive.
    const bool expected[] = {true, true, true, true, true, false};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(enabled(LIST_MENU_POPUP_FIRST + i), expected[i]) << i;

    MessageRecord* plain = incoming("plain.msg", "From: a@example.org\nSubject: no list\n\nx\n");
    // The same menu is used again, so the items enabled for the first message have to be switched
    // off, the parent item included.
    MessageListMenuEnable(menu, plain, LIST_MENU_POPUP);
    for (int i = 0; i < 6; i++)
        EXPECT_FALSE(enabled(LIST_MENU_POPUP_FIRST + i)) << i;
    WinDestroyWindow(menu);
}

} // namespace
