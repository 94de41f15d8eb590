// The composition window: its texts as they stand after opening, the commands of its procedure,
// the hand-off into the Outbox and the Drafts folder, the address rows and the attachments; and
// the body text rules (reflow, cascade, display texts, backup timing) as tables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "address/addrbook.h"
#include "address/addrwin.h"
#include "compose/compwin.h"
#include "compose/compwin_internal.h"
#include "core/filedir.h"
#include "core/settings.h"
#include "platform/dos/dos.h"
#include "platform/prf/prf.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "format/charset.h"
#include "store/folder.h"
#include "store/message_list.h"
#include "store/message_reply.h"
#include "tests/display/cups_server.h"
#include "tests/store/store_fixture.h"
#include "ui/print.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Pure rules

TEST(CompWinReflow, Table)
{
    // The text is 60 + 1 + 10 + 1 + 28 = 100 characters. The second space is character 72, so with
    // a wrap length of 72 the first line ends exactly after it and the 28 c's move to the next
    // line.
    const std::string para100 = std::string(60, 'a') + " " + std::string(10, 'b') + " " + std::string(28, 'c');
    // In each row the expected text has one line end more than the breaks alone explain: text
    // without a final line end gains one, and text that already ends in one gets a second. The tab
    // row counts in stops of 8, so a tab at column 3 fills columns 3 to 7, which is five spaces.
    // The last row passes a length of 1000000, larger than the line, as its way of asking for no
    // wrapping.
    struct Case
    {
        const char* name;
        std::string in;
        int len;
        std::string out;
    } cases[] = {
        {"broken after the last space that fits", para100, 72,
         std::string(60, 'a') + " " + std::string(10, 'b') + " \n" + std::string(28, 'c') + "\n"},
        {"a quoted line after a line end stays whole", "x\n> " + std::string(90, 'q') + "\n", 72,
         "x\n> " + std::string(90, 'q') + "\n\n"},
        {"a long word is cut at the wrap length", std::string(80, 'w'), 72,
         std::string(72, 'w') + "\n" + std::string(8, 'w') + "\n"},
        {"a tab at column 3 becomes five spaces", "abc\tx", 72, "abc     x\n"},
        {"no wrap keeps long lines whole", std::string(1000, 'z') + "\n.\n", 1000000,
         std::string(1000, 'z') + "\n.\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compwin_reflow_text(c.in, c.len), c.out) << c.name;
}

TEST(CompWinRules, CascadeStaysOnTheDesktop)
{
    // Each window already open shifts the new one by 18 pixels to the right and 18 down. With two
    // of them x is 30 + 36 = 66, while y would be -6. Screen coordinates here start at the bottom
    // left, so down means a smaller y.
    POINTL p = compwin_cascade(30, 30, 550, 430, 2, 1280, 800);
    EXPECT_EQ(p.x, 66);
    EXPECT_EQ(p.y, 0); // 30 - 36 is clamped
    // Without any shift the start place itself can be too far out: 900 + 550 passes 1280 and 500 +
    // 430 passes 800, so the window is pushed back to 730, 370, where it just fits.
    p = compwin_cascade(900, 500, 550, 430, 0, 1280, 800);
    EXPECT_EQ(p.x, 1280 - 550);
    EXPECT_EQ(p.y, 800 - 430);
}

TEST(CompWinRules, DisplayTextsAndTakeOverExtensions)
{
    // The limit is 24 characters with the dots included: this name of 30 characters keeps its
    // first 21 and gets three dots, and the next one, of exactly 24, stays as it is.
    EXPECT_EQ(compwin_display_text("abcdefghijklmnopqrstuvwxyz0123"), "abcdefghijklmnopqrstu...");
    EXPECT_EQ(compwin_display_text("exactly-twenty-four-char"), "exactly-twenty-four-char");
    // The extension is what follows the last dot, reduced to its letters and digits in these rows
    // and cut at 8 characters. The row with the shell text keeps p, rm, rf and hp, which gives
    // "prmrfhp"; in "x./../y" the slash after the last dot is dropped and "y" remains. With no
    // dot, nothing after it, or no name at all, the result is "att".
    struct
    {
        const char* name;
        const char* ext;
    } cases[] = {{"report.pdf", "pdf"},     {"noext", "att"},          {"a.p$(rm -rf)hp", "prmrfhp"},
                 {"x./../y", "y"},          {"a.verylongext", "verylong"}, {"trail.", "att"},
                 {nullptr, "att"}};
    // The name is replaced in the failure text for the last row, because streaming a null char
    // pointer is not allowed.
    for (const auto& c : cases)
        EXPECT_EQ(compwin_takeover_ext(c.name), c.ext) << (c.name ? c.name : "(null)");
}

TEST(CompWinRules, BackupEveryHundredFiftySeconds)
{
    // The first 65 seconds are taken off the budget before the loop, since the first tick comes
    // only after they have passed; elapsed starts at 65 for the same reason.
    int budget = COMPWIN_BACKUP_BUDGET - 65; // as the timer starts, with 65 s
    int elapsed = 65, backups = 0;
    std::vector<int> at;
    // Simulates the timer: each call stands for one tick and returns the wait until the next. From
    // 65 to the first backup at 150 there are 85 seconds, more than one wait of at most 65 can
    // cover, so waits must be shortened for a backup to land on the exact second. The loop stops
    // before 600, so the backup due then is not in the list.
    while (elapsed < 600)
    {
        int backup = 0;
        int next = compwin_backup_step(&budget, &backup);
        if (backup)
            at.push_back(elapsed);
        EXPECT_LE(next, 65);
        EXPECT_GT(next, 0);
        elapsed += next;
        backups += backup;
    }
    EXPECT_EQ(at, (std::vector<int>{150, 300, 450}));
}

// ---------------------------------------------------------------------------------------------
// The window

class CompWinTest : public StoreTest
{
protected:
    AcctRecord* acct = nullptr;
    FolderRecord *inbox = nullptr, *outbox = nullptr, *drafts = nullptr;
    // Every folder made through folder() is entered here, and TearDown frees them from this list.
    std::vector<FolderRecord*> folders;
    // Counts over all folders of a test, so no two message files written by add() share a name.
    int seq = 0;

    // The base class goes first because the store directory and the account helpers come from it.
    // Temporary files are then directed below that store, and the account gets the three folders
    // the tests look into.
    void SetUp() override
    {
        StoreTest::SetUp();
        fs::create_directories(store / "temp");
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        acct = make_account("c.act", "Work");
        UtilsStrReplace(&acct->from_email, "me@example.org");
        UtilsStrReplace(&acct->quote_pre, "> ");
        inbox = acct->inbox = folder("c.act\\inbox.fld", FOLDER_ID_INBOX);
        outbox = acct->outbox = folder("c.act\\outbox.fld", FOLDER_ID_OUTBOX);
        drafts = acct->drafts = folder("c.act\\drafts.fld", FOLDER_ID_DRAFTS);
        // These are the size and place the cascade test uses, 550 by 430 at 30, 30. They leave
        // room for one full step of 18 downwards (30 to 12); a third window would already meet the
        // clamp at 0 and its distance would no longer be 18.
        g_global.compwin_swp = SettingsSwp{0, 430, 550, 30, 30, 0, 0, 0, 0};
    }

    // The order matters. Windows are closed while the account and folders they refer to still
    // exist, then the account's folder pointers are cleared so that the base class does not meet
    // freed records, and only then are the folders released.
    void TearDown() override
    {
        CompWinCloseAll();
        PmTestClearAnswers();
        acct->inbox = acct->outbox = acct->drafts = nullptr;
        for (FolderRecord* f : folders)
        {
            folder_delete_folder_data(f, 0);
            folder_free_record(f);
        }
        FileDirSetKindDir(FDK_TEMP, nullptr);
        StoreTest::TearDown();
    }

    // The path is given with backslashes, as the program stores it; files() and add() turn them
    // into slashes when they touch the disk.
    FolderRecord* folder(const char* path, int id)
    {
        FolderRecord* f = make_folder(acct, path, id);
        f->loaded = 1;
        folders.push_back(f);
        return f;
    }

    // Writes the text as a message file with CRLF line ends, builds a record from it and links it
    // into the folder. The first message in the inbox becomes c.act/inbox.fld/M1.msg. When no
    // record can be made the result is null and nothing is linked, so callers check it.
    MessageRecord* add(FolderRecord* f, const std::string& text)
    {
        std::string rel = std::string(f->path) + "\\M" + std::to_string(++seq) + ".msg";
        std::string fs_rel = rel;
        std::replace(fs_rel.begin(), fs_rel.end(), '\\', '/');
        spill(store / fs_rel, lines_crlf(text));
        MessageRecord* m = MessageCreateMessage(f, fs_rel.c_str(), nullptr);
        if (m)
            MessageInsert(f, m);
        return m;
    }

    // Opens a composition; to and subject as given.
    HWND open(const char* to = nullptr, const char* subject = nullptr, const char* body = nullptr)
    {
        CompRequest req;
        MessageInitCompRequest(&req, nullptr);
        if (to)
            req.to = ParseMakeNameAndIdList(to);
        if (subject)
            UtilsStrReplace(&req.subject, subject);
        // The string has to live until the window has been created, because the request only
        // points at its characters. The same start.txt is rewritten by each call that passes a
        // body.
        std::string b = (store / "temp" / "start.txt").string();
        if (body)
        {
            spill(b, body);
            req.body_given = 1;
            req.body_file = b.data(); // the caller's file
        }
        return CompWinCreateWin(acct, &req);
    }

    // The frame is what open() returns, but the procedure, the controls and the composition data
    // belong to its client, so nearly every helper goes through here.
    static HWND client_of(HWND frame) { return WinWindowFromID(frame, FID_CLIENT); }
    static std::string text(HWND w)
    {
        char buf[1024] = "";
        WinQueryWindowText(w, sizeof buf, buf);
        return buf;
    }
    static std::string field(HWND frame, ULONG id) { return text(WinWindowFromID(client_of(frame), id)); }
    // The message is sent, not posted, so the procedure has handled the command when this returns.
    // A send or save goes on after that point; use hand_off() for those.
    static void command(HWND frame, ULONG id)
    {
        WinSendMsg(client_of(frame), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    }
    // Reads the entries through the window's own compwin_box_text, so the result is the full
    // address text of each entry in list order.
    static std::vector<std::string> box(HWND frame, ULONG id)
    {
        HWND b = WinWindowFromID(client_of(frame), id);
        std::vector<std::string> out;
        for (LONG i = 0, n = LONGFROMMR(WinSendMsg(b, LM_QUERYITEMCOUNT, MPVOID, MPVOID)); i < n; i++)
            out.push_back(compwin_box_text(b, i));
        return out;
    }
    // Only sets the text, as if typed. The address does not enter the list until the row's add
    // command is sent or a send or save picks it up.
    void type_into_combo(HWND frame, ULONG combo, const char* s)
    {
        WinSetWindowText(WinWindowFromID(client_of(frame), combo), s);
    }
    // Serves this thread's windows until cond holds (at most limit_ms).
    bool pump_until(const std::function<bool()>& cond, int limit_ms = 20000)
    {
        // The queue is emptied before the condition is tested, so the effect of a message just
        // dispatched is seen in the same round. Only the sleeps count towards the limit, not the
        // time spent in the window procedures. A condition that is never true turns this into a
        // fixed wait, which the drop tests use.
        for (int waited = 0; waited < limit_ms; waited += 5)
        {
            QMSG q;
            while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
                WinDispatchMsg(hab, &q);
            if (cond())
                return true;
            DosSleep(5);
        }
        return false;
    }
    // The directory is read in no particular order, so the tests use an element only after they
    // have checked that there is exactly one. The extension selects finished messages (.msg) or
    // the body files of a hand-off (.bod).
    std::vector<std::string> files(FolderRecord* f, const char* ext = ".msg")
    {
        std::string p = f->path;
        std::replace(p.begin(), p.end(), '\\', '/');
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(store / p))
            if (e.path().extension() == ext)
                out.push_back(e.path().string());
        return out;
    }
    // Counts the records in memory, as opposed to the files on disk. The list may end in a
    // sentinel record, which is not a message and is not counted.
    static int count_msgs(FolderRecord* f)
    {
        int n = 0;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            n++;
        return n;
    }
    // Sends command id and waits for the hand-off's end (the window gone, or no longer busy).
    bool hand_off(HWND frame, ULONG id)
    {
        command(frame, id);
        return pump_until([&] {
            // The window is checked first, because a finished send destroys it and its data must
            // not be asked for afterwards. A refused or failed send ends the wait as well, so true
            // means only that the hand-off is over; the tests check separately whether the window
            // is still there. False means the time ran out.
            CompData* d = WinIsWindow(hab, frame) ? compwin_get_msgdata(client_of(frame)) : nullptr;
            return !d || !d->busy;
        });
    }
};

TEST_F(CompWinTest, OpensWithItsTextsFocusAndTitle)
{
    HWND frame = open();
    ASSERT_TRUE(frame);
    HWND client = client_of(frame);
    EXPECT_TRUE(WinIsWindowVisible(frame));
    EXPECT_EQ(field(frame, CW_STATUS), " Account [Work] compose");
    EXPECT_EQ(field(frame, CW_PRIO_FIELD), "Normal");
    EXPECT_EQ(field(frame, CW_SIG_FIELD), "No sig");
    EXPECT_EQ(field(frame, CW_TYPE_FIELD), "MIME");
    EXPECT_EQ(field(frame, CW_CC_BUTTON), "Cc:");
    EXPECT_EQ(compwin_get_msgdata(client)->priority, 2);
    EXPECT_EQ(text(frame), "Corvel [Work] - (no subject)");
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    // The focus is on the entry field inside the combo box, a child window of it, so the parent of
    // the focus window is compared.
    EXPECT_EQ(WinQueryWindow(focus, QW_PARENT), WinWindowFromID(client, CW_TO_COMBO)) << "To entry";

    HWND second = open("Bob <bob@example.net>", nullptr, "Hello\n");
    ASSERT_TRUE(second);
    // Backup files are numbered across the windows of a run.
    std::string b1 = compwin_get_msgdata(client)->backup_path, b2 = compwin_get_msgdata(client_of(second))->backup_path;
    // The substr calls below count back from the end, up to 10 characters, and a shorter path
    // would make the start position wrap around.
    ASSERT_GE(b1.size(), 10u);
    // For a name ending in bak001.ext the last 7 characters are "001.ext", so the three taken from
    // there are the number, and the three before them are "bak".
    EXPECT_EQ(std::stoi(b2.substr(b2.size() - 7, 3)), std::stoi(b1.substr(b1.size() - 7, 3)) + 1) << b1 << " " << b2;
    EXPECT_EQ(b1.substr(b1.size() - 10, 3), "bak");
    // With a recipient already given, the cursor waits in the subject field instead of the To
    // entry.
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(client_of(second), CW_SUBJECT));
    EXPECT_EQ(box(second, CW_TO_LIST), (std::vector<std::string>{"\"Bob\" <bob@example.net>"}));
    SWP a{}, b{};
    WinQueryWindowPos(frame, &a);
    WinQueryWindowPos(second, &b);
    // One cascade step: the second window lies 18 to the right and 18 lower, which is a smaller y.
    // That is why the second difference is taken the other way round.
    EXPECT_EQ(b.x - a.x, 18);
    EXPECT_EQ(a.y - b.y, 18);
}

TEST_F(CompWinTest, WrapAndPriorityCycles)
{
    HWND frame = open();
    ASSERT_TRUE(frame);
    // The cycle is started from a known mode, so that the result does not depend on the default
    // wrap setting.
    command(frame, CMD_WRAP_NONE);
    std::vector<std::string> shown;
    for (int i = 0; i < 4; i++)
    {
        command(frame, CMD_WRAP_NEXT);
        shown.push_back(field(frame, CW_WRAP_FIELD));
    }
    // The ring has three modes; the fourth press shows that it starts again after No Wrap.
    EXPECT_EQ(shown, (std::vector<std::string>{"WYSIWYG", "Reflow", "No Wrap", "WYSIWYG"}));
    // Flowed is outside the ring: the next-mode command leaves it in place, so it is changed only
    // by choosing another mode directly.
    command(frame, CMD_WRAP_FLOWED);
    command(frame, CMD_WRAP_NEXT);
    EXPECT_EQ(field(frame, CW_WRAP_FIELD), "Flowed");
    shown.clear();
    for (int i = 0; i < 3; i++)
    {
        command(frame, CMD_PRIO_NEXT);
        shown.push_back(field(frame, CW_PRIO_FIELD));
    }
    // A new composition starts at Normal, so three presses pass through the other two and come
    // back.
    EXPECT_EQ(shown, (std::vector<std::string>{"High", "Low", "Normal"}));
}

TEST_F(CompWinTest, CcAndBccRowsKeepTheirAddressesApart)
{
    HWND frame = open();
    ASSERT_TRUE(frame);
    type_into_combo(frame, CW_CC_COMBO, "cc@example.net");
    command(frame, CW_CC_ADD);
    // Cc and Bcc share one row. The button stores the addresses on show, changes its own label and
    // fills the list with those of the other kind, which is still empty here.
    command(frame, CW_CC_BUTTON);
    EXPECT_EQ(field(frame, CW_CC_BUTTON), "Bcc");
    EXPECT_TRUE(box(frame, CW_CC_LIST).empty());
    type_into_combo(frame, CW_CC_COMBO, "bcc@example.net");
    command(frame, CW_CC_ADD);
    command(frame, CW_CC_BUTTON);
    EXPECT_EQ(field(frame, CW_CC_BUTTON), "Cc:");
    ASSERT_EQ(box(frame, CW_CC_LIST).size(), 1u);
    EXPECT_NE(box(frame, CW_CC_LIST)[0].find("cc@example.net"), std::string::npos);
    // The list box shows only the Cc side now, so the Bcc address is looked up in the request,
    // where it is kept while hidden.
    CompData* d = compwin_get_msgdata(client_of(frame));
    ASSERT_TRUE(d->req.bcc);
    EXPECT_STREQ(d->req.bcc->address, "bcc@example.net");
}

// Every address counts for the check before a send: a message to a Bcc address alone goes into
// the Outbox even while the second row shows Cc; one with no address at all is refused and the
// window stays, nothing left in the Outbox.
TEST_F(CompWinTest, BccOnlyIsSentAndNoAddressIsRefused)
{
    HWND empty = open(nullptr, "Nobody");
    ASSERT_TRUE(empty);
    // The wait ends because the window is no longer busy, not because it closed; the checks that
    // follow tell the two apart.
    ASSERT_TRUE(hand_off(empty, CMD_SEND));
    EXPECT_TRUE(WinIsWindow(hab, empty));
    EXPECT_TRUE(WinIsWindowVisible(empty));
    EXPECT_TRUE(files(outbox).empty());
    EXPECT_TRUE(files(outbox, ".bod").empty());
    // The flag has to drop back to 0 after a refusal, together with the window being shown again,
    // so that the user can add an address and send once more.
    EXPECT_EQ(compwin_get_msgdata(client_of(empty))->sending.load(), 0);

    HWND frame = open(nullptr, "Hidden", "Body line\n");
    ASSERT_TRUE(frame);
    command(frame, CW_CC_BUTTON);
    type_into_combo(frame, CW_CC_COMBO, "secret@example.net");
    command(frame, CW_CC_ADD);
    command(frame, CW_CC_BUTTON); // the row shows Cc again
    ASSERT_TRUE(hand_off(frame, CMD_SEND));
    EXPECT_FALSE(WinIsWindow(hab, frame));
    std::vector<std::string> out = files(outbox);
    ASSERT_EQ(out.size(), 1u);
    std::string msg = slurp(out[0]);
    EXPECT_NE(msg.find("Bcc: secret@example.net"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Subject: Hidden"), std::string::npos) << msg;
    // File and record are checked separately, since the hand-off has to produce both: the message
    // file on disk and its entry in the folder's list.
    ASSERT_EQ(count_msgs(outbox), 1);
    EXPECT_EQ(outbox->first_msg->status, 108);
}

// Save as Draft twice leaves one draft, its first line the final charset; the window stays open.
// A typed but not added To address is written.
TEST_F(CompWinTest, SaveAsDraftTwiceLeavesOneDraft)
{
    HWND frame = open(nullptr, "Draft", "First text\n");
    ASSERT_TRUE(frame);
    // The add command is left out on purpose; the save has to pick the address up from the entry
    // field.
    type_into_combo(frame, CW_TO_COMBO, "typed@example.net");
    ASSERT_TRUE(hand_off(frame, CMD_SAVE_DRAFT));
    ASSERT_TRUE(WinIsWindow(hab, frame));
    ASSERT_EQ(files(drafts).size(), 1u);
    // The second save has to know the draft written by the first one and replace it, both on disk
    // and in the list.
    ASSERT_TRUE(hand_off(frame, CMD_SAVE_DRAFT));
    std::vector<std::string> left = files(drafts);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(count_msgs(drafts), 1);
    EXPECT_EQ(drafts->first_msg->status, 4);
    std::string msg = slurp(left[0]);
    // A search for the text that may only begin at position 0 is a test for the start of the file:
    // the charset line must come before all other headers.
    EXPECT_EQ(msg.rfind("X-Corvel-Final-Charset: charset=\"utf-8\"", 0), 0u) << msg;
    EXPECT_NE(msg.find("To: typed@example.net"), std::string::npos) << msg;
    EXPECT_TRUE(files(drafts, ".bod").empty());
    // The first save moved the typed address into the list, and the second one did not add it
    // again.
    EXPECT_EQ(box(frame, CW_TO_LIST).size(), 1u);

    // Unlike the plain save, this one ends with the window closed, and it too replaces the
    // existing draft, so the count stays at 1.
    ASSERT_TRUE(hand_off(frame, CMD_SAVE_CLOSE));
    EXPECT_FALSE(WinIsWindow(hab, frame));
    EXPECT_EQ(files(drafts).size(), 1u);
}

// Print (Default) prints the message as it stands in the window, here to the PDF queue.
TEST_F(CompWinTest, PrintDefaultPrintsTheCompositionAsItStands)
{
    cups_test::use_server((store / "no-cups.sock").c_str()); // the PDF queue alone
    HWND frame = open("bob@example.org", "Printed plans", "The plan as typed.\n");
    ASSERT_TRUE(frame);
    fs::path out = store / "comp.pdf";
    // The answer must be queued before the command is sent, because the PDF queue asks for its
    // output file while the command is being handled.
    PmTestAnswerFileDlg(nullptr, out.c_str());
    command(frame, CMD_PRINT_DEFAULT);
    // Printing goes on after the command returns, and this thread keeps serving its windows
    // meanwhile. The limit is 3000 rounds of 10 ms, about 30 seconds plus the time for the
    // messages.
    for (int i = 0; i < 3000 && PrintJobsRunning() > 0; i++)
    {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &q);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Put back before the first check that can leave the test, so that a failure here does not
    // carry the setting into other tests.
    cups_test::use_server(nullptr);
    ASSERT_EQ(PrintJobsRunning(), 0);
    ASSERT_TRUE(fs::exists(out));
    // The error output is merged into the text, so that a failure shows why the PDF could not be
    // read.
    FILE* p = popen(("pdftotext -layout '" + out.string() + "' - 2>&1").c_str(), "r");
    std::string text;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p))
        text += buf;
    if (p)
        pclose(p);
    EXPECT_NE(text.find("Printed plans"), std::string::npos) << text;
    EXPECT_NE(text.find("bob@example.org"), std::string::npos) << text;
    EXPECT_NE(text.find("The plan as typed."), std::string::npos) << text;
    // The dialog stores the chosen folder in a global. It is freed and set to null so that later
    // tests start without it.
    std::free(g_global.userpath); // the file dialog's folder
    g_global.userpath = nullptr;
}

// The Security menu is there only with a PGP program. A send applies the chosen bits to the body
// file, encrypting for every To, Cc and Bcc address (the lists joined for the call and apart
// again in the headers); the new Outbox record keeps the body's security status. A failed
// operation writes nothing and brings the window back.
struct FakeSecurity
{
    // What apply() reports back: 1 for success, 0 for failure. The test sets it before each send.
    // The other members record what the last call was given; they are static because the
    // operations are plain function pointers without an object behind them.
    static inline int result = 1;
    static inline int bits = 0;
    static inline std::string body;
    static inline std::vector<std::string> to;
    static int available() { return 1; }
    // Copies everything it wants to check during the call: the bits, the content of the body file
    // and the addresses of the recipient list. The test can then compare them after the hand-off
    // has finished with the originals.
    static int apply(AcctRecord*, int b, const char* file, const NameAndId* r)
    {
        bits = b;
        body.clear();
        if (FILE* f = PlatFopen(file, "rb"))
        {
            char buf[256];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                body.append(buf, n);
            std::fclose(f);
        }
        to.clear();
        for (; r; r = r->next)
            to.push_back(r->address ? r->address : "");
        return result;
    }
    // A fixed value that the test finds again on the Outbox record, which shows that the status
    // was taken from here.
    static int status(const char*) { return 0x8002; }
};

TEST_F(CompWinTest, SecurityMenuSignsAndEncryptsTheBodyForEveryRecipient)
{
    // The query searches the submenus too and returns zero when the item does not exist, so the
    // presence of the menu can be read from the result alone.
    auto has_menu = [&](HWND frame) {
        MENUITEM mi{};
        HWND menu = WinWindowFromID(frame, FID_MENU);
        return WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(CMD_SECURITY_MENU, TRUE), MPFROMP(&mi)) != 0;
    };
    HWND plain = open("a@example.net", "Plain");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(has_menu(plain));
    command(plain, CMD_CLOSE);

    // Static, so that the table is still there for as long as a window may call through it.
    static const CompWinSecurityOps ops = {FakeSecurity::available, FakeSecurity::apply, FakeSecurity::status};
    CompWinSetSecurityOps(&ops);
    // The destructor takes the operations out again on every way out of the test, including a
    // failed ASSERT, which returns at once.
    struct Reset
    {
        ~Reset() { CompWinSetSecurityOps(nullptr); }
    } reset;
    // The failing round comes first. It must leave the Outbox empty, and so the second round can
    // expect exactly one message.
    for (int result : {0, 1})
    {
        FakeSecurity::result = result;
        HWND frame = open("a@example.net", "Secret", "Body text\n");
        ASSERT_TRUE(frame);
        EXPECT_TRUE(has_menu(frame));
        type_into_combo(frame, CW_CC_COMBO, "b@example.net");
        command(frame, CW_CC_ADD);
        // Switches the row to Bcc, so the next address goes there. The row is still showing Bcc
        // when the message is sent.
        command(frame, CW_CC_BUTTON);
        type_into_combo(frame, CW_CC_COMBO, "c@example.net");
        command(frame, CW_CC_ADD);
        command(frame, CMD_SECURITY_FIRST);     // encrypt
        command(frame, CMD_SECURITY_FIRST + 1); // sign
        ASSERT_TRUE(hand_off(frame, CMD_SEND));
        // The two menu commands add up: each sets its own bit, and together they make 3.
        EXPECT_EQ(FakeSecurity::bits, 3);
        EXPECT_NE(FakeSecurity::body.find("Body text"), std::string::npos);
        // The order is that of the joined list: To, then Cc, then Bcc.
        EXPECT_EQ(FakeSecurity::to, (std::vector<std::string>{"a@example.net", "b@example.net", "c@example.net"}));
        if (!result)
        {
            EXPECT_TRUE(WinIsWindowVisible(frame));
            EXPECT_TRUE(files(outbox).empty());
            EXPECT_TRUE(files(outbox, ".bod").empty());
            EXPECT_EQ(compwin_get_msgdata(client_of(frame))->sending.load(), 0);
            command(frame, CMD_CLOSE);
            continue;
        }
        EXPECT_FALSE(WinIsWindow(hab, frame));
        std::vector<std::string> out = files(outbox);
        ASSERT_EQ(out.size(), 1u);
        std::string msg = slurp(out[0]);
        // The line end belongs to the searched text. It proves that each header holds its own
        // address and nothing more, so the list joined for the encryption was taken apart again.
        EXPECT_NE(msg.find("To: a@example.net\r\n"), std::string::npos) << msg;
        EXPECT_NE(msg.find("Cc: b@example.net\r\n"), std::string::npos) << msg;
        EXPECT_NE(msg.find("Bcc: c@example.net\r\n"), std::string::npos) << msg;
        ASSERT_EQ(count_msgs(outbox), 1);
        EXPECT_EQ(message_security(outbox->first_msg), 0x8002u);
        EXPECT_EQ(outbox->first_msg->pgp, 1);
    }
}

// A reply carries In-Reply-To and References of the message replied to and marks it replied; a
// forward takes over the forwarded message's attachments but not its text body.
TEST_F(CompWinTest, ReplyReferencesAndForwardAttachments)
{
    MessageRecord* orig = add(inbox, "From: Ann <ann@example.net>\nTo: me@example.org\nSubject: Plans\n"
                                     "Message-ID: <plans.1@example.net>\n\nLet us meet.\n");
    ASSERT_TRUE(orig);
    CompRequest req;
    MessageInitCompRequest(&req, nullptr);
    req.to = ParseMakeNameAndIdList("Ann <ann@example.net>");
    UtilsStrReplace(&req.subject, "Re: Plans");
    // The source record ties the composition to the message it answers: the reference headers are
    // built from it, and it is the record marked after the send.
    req.source = orig;
    HWND frame = CompWinCreateWin(acct, &req);
    ASSERT_TRUE(frame);
    EXPECT_EQ(message_comp_win(orig), frame);
    ASSERT_TRUE(hand_off(frame, CMD_SEND));
    std::vector<std::string> out = files(outbox);
    ASSERT_EQ(out.size(), 1u);
    std::string msg = slurp(out[0]);
    EXPECT_NE(msg.find("In-Reply-To: <plans.1@example.net>"), std::string::npos) << msg;
    EXPECT_NE(msg.find("References: <plans.1@example.net>"), std::string::npos) << msg;
    EXPECT_EQ(orig->status, 2);
    // The link from the message to its window must go when the window does, or the record would
    // keep the handle of a destroyed window.
    EXPECT_EQ(message_comp_win(orig), 0u);

    // Three parts: the text body, a text file marked as an attachment, and a binary part that has
    // a name but no disposition header. Both named parts are to be taken over, so the expected
    // count is 2.
    MessageRecord* fwd = add(inbox, "From: Ann <ann@example.net>\nTo: me@example.org\nSubject: Files\n"
                                    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"B\"\n\n"
                                    "--B\nContent-Type: text/plain\n\nSee the files.\n"
                                    "--B\nContent-Type: text/plain; name=\"a.txt\"\n"
                                    "Content-Disposition: attachment; filename=\"a.txt\"\n\nalpha\n"
                                    "--B\nContent-Type: application/octet-stream; name=\"b.bin\"\n"
                                    "Content-Transfer-Encoding: base64\n\nYmV0YQ==\n--B--\n");
    ASSERT_TRUE(fwd);
    CompRequest f;
    MessageInitCompRequest(&f, nullptr);
    f.kind = COMP_KIND_FORWARD_INLINE;
    f.source = fwd;
    HWND fw = CompWinCreateWin(acct, &f);
    ASSERT_TRUE(fw);
    CompData* d = compwin_get_msgdata(client_of(fw));
    ASSERT_EQ(d->req.attach_count, 2);
    EXPECT_STREQ(d->req.attach_first->display_text, "a.txt");
    // No line end after "alpha": in MIME the line break before a boundary belongs to the boundary,
    // not to the part. The second file shows that the base64 text was decoded on the way.
    EXPECT_EQ(slurp(d->req.attach_first->file_path), "alpha");
    EXPECT_EQ(slurp(d->req.attach_last->file_path), "beta");
}

// A send exit that cannot be started leaves the message queued in the Outbox and brings the
// window back with that copy as the message it edits: a second send replaces it.
TEST_F(CompWinTest, SendExitThatCannotStartBringsTheWindowBack)
{
    acct->send_exit = 1; // without a REXXSEND program
    HWND frame = open("Ann <ann@example.net>", "Exit", "Text\n");
    ASSERT_TRUE(frame);
    ASSERT_TRUE(hand_off(frame, CMD_SEND));
    ASSERT_TRUE(WinIsWindow(hab, frame));
    EXPECT_TRUE(WinIsWindowVisible(frame));
    ASSERT_EQ(files(outbox).size(), 1u);
    EXPECT_EQ(outbox->first_msg->status, 108);
    // The window now edits the queued copy. This link is what lets the second send replace that
    // message instead of adding another.
    EXPECT_EQ(message_comp_win(outbox->first_msg), frame);
    ASSERT_TRUE(hand_off(frame, CMD_SEND));
    EXPECT_EQ(files(outbox).size(), 1u);
    EXPECT_EQ(count_msgs(outbox), 1);
}

TEST_F(CompWinTest, AttachAndRemoveFiles)
{
    HWND frame = open();
    ASSERT_TRUE(frame);
    HWND client = client_of(frame);
    // The name is longer than the 24 characters of a display text, so the entry shows its first
    // 21, up to "rather-", and three dots.
    fs::path a = store / "a-file-with-a-rather-long-name.txt";
    spill(a, "attached\n");
    compwin_on_attach_file(client, a.c_str());
    // Queued beforehand for the error box that the missing file brings up; the attachment is
    // refused and the count stays at 1.
    PmTestAnswerBox("Attachment Error", MBID_OK);
    compwin_on_attach_file(client, (store / "missing.txt").c_str());
    CompData* d = compwin_get_msgdata(client);
    ASSERT_EQ(d->req.attach_count, 1);
    EXPECT_STREQ(d->req.attach_first->display_text, "a-file-with-a-rather-...");
    EXPECT_EQ(d->modified, 1);

    compwin_remove_attachment(client); // nothing selected
    EXPECT_EQ(d->req.attach_count, 1);
    // Selects the record in the container as a click would. The remove command works on what is
    // selected there, which is why the call before this one changed nothing.
    WinSendMsg(WinWindowFromID(client, CW_ATTACH), CM_SETRECORDEMPHASIS, MPFROMP(&d->req.attach_first->core),
               MPFROM2SHORT(TRUE, CRA_SELECTED));
    command(frame, CMD_REMOVE_ATTACH);
    EXPECT_EQ(d->req.attach_count, 0);
    // Taking out the last attachment also has to clear the head of the list, otherwise it would
    // point at a removed record.
    EXPECT_EQ(d->req.attach_first, nullptr);
}

// A file dropped from another program (a file manager's drag) becomes an attachment; a folder is
// refused.
TEST_F(CompWinTest, DroppedFileBecomesAnAttachment)
{
    HWND frame = open();
    ASSERT_TRUE(frame);
    HWND cnr = WinWindowFromID(client_of(frame), CW_ATTACH);
    fs::path f = store / "dropped.txt";
    spill(f, "dropped\n");
    // The slash at the end is needed because the item carries folder and file name separately and
    // the path is made by joining the two.
    std::string dir = store.string() + "/";
    // The DC_CONTAINER flag is what marks this item as a folder; the file further down has 0 in
    // its place.
    PMEXTDRAGITEM folder{"Unknown", "<DRM_OS2FILE,DRF_UNKNOWN>", dir.c_str(), "temp", nullptr, DC_CONTAINER,
                         DO_COPYABLE | DO_MOVEABLE};
    ASSERT_TRUE(PmInputExternalDragEnter(&folder, 1));
    ASSERT_TRUE(PmInputExternalDrop(cnr, 10, 10));
    // A refusal produces nothing to wait for, so the queue is served for a fixed 200 ms before
    // checking that no attachment appeared.
    pump_until([] { return false; }, 200);
    CompData* d = compwin_get_msgdata(client_of(frame));
    EXPECT_EQ(d->req.attach_count, 0);

    PMEXTDRAGITEM file{"Plain Text", "<DRM_OS2FILE,DRF_TEXT>", dir.c_str(), "dropped.txt", nullptr, 0,
                       DO_COPYABLE | DO_MOVEABLE};
    ASSERT_TRUE(PmInputExternalDragEnter(&file, 1));
    ASSERT_TRUE(PmInputExternalDrop(cnr, 10, 10));
    ASSERT_TRUE(pump_until([&] { return d->req.attach_count == 1; }));
    EXPECT_EQ(std::string(d->req.attach_first->file_path), f.string());
}

// Drops on the address boxes: an entry and a whole book of the address book window go in
// resolved, an address from elsewhere as its text, anything else is refused; an entry dropped on
// the attachments goes as its vCard. Each drop takes the source emphasis off the address book.
struct FakeAddrWin
{
    // The test sets entry and book before it drops something. The two functions below return them
    // without looking at the drag item, so they stay set for later drops as well.
    static inline AddrEntry* entry = nullptr;
    static inline AddrBook* book = nullptr;
    static inline int cleared = 0;
    static AddrEntry* dragged_entry(const DRAGITEM*) { return entry; }
    static AddrBook* dragged_book(const DRAGITEM*) { return book; }
    static void clear() { cleared++; }
};

TEST_F(CompWinTest, AddressBoxesTakeDroppedEntriesBooksAndAddresses)
{
    fs::create_directories(store / "tools" / "groups");
    FileDirSetKindDir(FDK_TOOLS, (store / "tools").c_str());
    FileDirSetKindDir(FDK_GROUPS, (store / "tools" / "groups").c_str());
    addrbook_init(nullptr);
    // Undoes the setup even when an ASSERT leaves the test early. The address book is closed while
    // its directories still point into the test store, and these are reset afterwards.
    struct Close
    {
        ~Close()
        {
            AddrWinSetHooks(nullptr);
            AddrClose();
            FileDirSetKindDir(FDK_TOOLS, nullptr);
            FileDirSetKindDir(FDK_GROUPS, nullptr);
        }
    } close;
    // The book gets the number 3, which is also entered in the set of used numbers; the entries
    // below are added under the same number, which makes them members of this book.
    AddrBook* friends = addr_book_alloc("Friends", 3);
    addr_book_append(friends);
    set_insert(g_addr.ids, 3);
    // Fills the three text fields through member pointers. The entry owns its strings on the heap,
    // so the old value is freed and a copy made with strdup is put in its place.
    auto entry = [](const char* alias, const char* name, const char* email) {
        AddrEntry* e = AddrEntryCreate(nullptr);
        for (auto [field, value] : {std::pair{&AddrEntry::alias, alias}, {&AddrEntry::real_name, name},
                                    {&AddrEntry::email, email}})
        {
            std::free(e->*field);
            e->*field = strdup(value);
        }
        AddrAddEntry(e, 3, 46);
        return e;
    };
    AddrEntry* ann = entry("ann", "Ann Lee", "ann@example.net");
    entry("bob", "Bob Ray", "bob@example.net");
    // The same counting function sits in two of the hooks, so cleared is the total of both kinds
    // of call.
    static const AddrWinHooks hooks = {nullptr,           FakeAddrWin::clear,        FakeAddrWin::clear, nullptr,
                                       FakeAddrWin::dragged_entry, FakeAddrWin::dragged_book};
    AddrWinSetHooks(&hooks);

    HWND frame = open();
    ASSERT_TRUE(frame);
    // Plays a drag from outside the program: entering with the item comes first, then the drop on
    // the control. The fixed wait covers accepted and refused drops alike.
    auto drop = [&](ULONG id, const PMEXTDRAGITEM& item) {
        ASSERT_TRUE(PmInputExternalDragEnter(&item, 1));
        ASSERT_TRUE(PmInputExternalDrop(WinWindowFromID(client_of(frame), id), 5, 5));
        pump_until([] { return false; }, 100);
    };
    const USHORT ops = DO_COPYABLE | DO_MOVEABLE;
    FakeAddrWin::entry = ann;
    drop(CW_TO_LIST, {"CORVEL_ADDRESS", "<DRM_CORVEL,DRF_UNKNOWN>", "", "Ann Lee", nullptr, 0, ops});
    EXPECT_EQ(box(frame, CW_TO_LIST), (std::vector<std::string>{"\"Ann Lee\" <ann@example.net>"}));
    FakeAddrWin::book = friends;
    drop(CW_CC_LIST, {"CORVEL_ADDRESS_BOOK", "<DRM_CORVEL,DRF_UNKNOWN>", "", "Friends", nullptr, 0, ops});
    // The book is resolved into its members, so one drop adds both entries, in the order in which
    // they were put into the book.
    EXPECT_EQ(box(frame, CW_CC_LIST),
              (std::vector<std::string>{"\"Ann Lee\" <ann@example.net>", "\"Bob Ray\" <bob@example.net>"}));
    // The type is that of an address book entry, but the mechanism is not the program's own. The
    // text has to be used: the fake would still hand out Ann, and the box shows Zed.
    drop(CW_TO_LIST, {"CORVEL_ADDRESS", "<DRM_EXTERNAL,DRF_TEXT>", "", "x", "Zed Oh <zed@example.org>", 0, ops});
    EXPECT_EQ(box(frame, CW_TO_LIST), (std::vector<std::string>{"\"Ann Lee\" <ann@example.net>",
                                                                "\"Zed Oh\" <zed@example.org>"}));
    std::string dir = store.string() + "/";
    spill(store / "note.txt", "x\n");
    drop(CW_TO_LIST, {"Plain Text", "<DRM_OS2FILE,DRF_TEXT>", dir.c_str(), "note.txt", nullptr, 0, ops});
    EXPECT_EQ(box(frame, CW_TO_LIST).size(), 2u) << "a file is no address";
    // The total after four drops, the refused file among them.
    EXPECT_EQ(FakeAddrWin::cleared, 6);

    drop(CW_ATTACH, {"CORVEL_ADDRESS", "<DRM_CORVEL,DRF_UNKNOWN>", "", "Ann Lee", nullptr, 0, ops});
    CompData* d = compwin_get_msgdata(client_of(frame));
    ASSERT_EQ(d->req.attach_count, 1);
    std::string card = slurp(d->req.attach_first->file_path);
    EXPECT_NE(card.find("EMAIL;INTERNET:ann@example.net"), std::string::npos) << card;
    // Copied before the window is closed, because the attachment record that holds the path goes
    // away with it.
    std::string path = d->req.attach_first->file_path;
    command(frame, CMD_CLOSE);
    ASSERT_TRUE(pump_until([&] { return !WinIsWindow(hab, frame); }));
    EXPECT_FALSE(fs::exists(path)) << "the card goes with the window";
}

// A font or colour dropped on a control is written to CORVEL.INI at once and given to its group:
// the value controls share the colours, every header control the font; the body keeps its own.
TEST_F(CompWinTest, DroppedFontsAndColoursAreSavedAndSpread)
{
    HWND frame = open("a@example.net", "Colours");
    ASSERT_TRUE(frame);
    HWND c = client_of(frame);
    // Asks only for what is set on the control itself. Without QPF_NOINHERIT a value from a parent
    // window would be reported and hide that the control had been left out. The result stays -1
    // when nothing is set.
    auto pres_rgb = [&](ULONG id, ULONG attr) {
        LONG rgb = -1;
        WinQueryPresParam(WinWindowFromID(c, id), attr, 0, nullptr, sizeof rgb, &rgb, QPF_NOINHERIT);
        return rgb;
    };
    auto pres_font = [&](ULONG id) {
        char font[256] = "";
        WinQueryPresParam(WinWindowFromID(c, id), PP_FONTNAMESIZE, 0, nullptr, sizeof font - 1, font, QPF_NOINHERIT);
        return std::string(font);
    };
    // Opens the profile anew for each query, so it sees what has really been written by then. The
    // length comes from the query and not from a terminator, because a colour may contain zero
    // bytes.
    auto ini = [&](const char* key, std::string* text) {
        HINI h = PrfOpenProfile(NULLHANDLE, (store / "CORVEL.INI").c_str());
        char buf[256] = "";
        ULONG len = sizeof buf;
        bool found = h && PrfQueryProfileData(h, "GLOBAL", key, buf, &len);
        if (h)
            PrfCloseProfile(h);
        text->assign(buf, found ? len : 0);
        return found;
    };
    ULONG red = 0xCC0000;
    WinSetPresParam(WinWindowFromID(c, CW_SUBJECT), PP_BACKGROUNDCOLOR, sizeof red, &red);
    std::string v;
    ASSERT_TRUE(ini("COMPCBACKRGB", &v));
    // The colour is stored as three bytes, red first. The length is given explicitly, since a
    // string made from the literal alone would end at the first zero.
    EXPECT_EQ(v, std::string("\xCC\0\0", 3));
    for (ULONG id : {CW_TO_COMBO, CW_CC_COMBO, CW_TO_LIST, CW_CC_LIST})
        EXPECT_EQ(pres_rgb(id, PP_BACKGROUNDCOLOR), 0xCC0000) << id;
    // The label belongs to the header but not to the value controls, so the background must not
    // reach it.
    EXPECT_NE(pres_rgb(CW_TO_LABEL, PP_BACKGROUNDCOLOR), 0xCC0000);

    const char font[] = "12.Courier";
    WinSetPresParam(WinWindowFromID(c, CW_TO_LABEL), PP_FONTNAMESIZE, sizeof font, (PVOID)font);
    ASSERT_TRUE(ini("HEADFONT", &v));
    // Compared through c_str(), so that a terminator stored with the value makes no difference.
    EXPECT_EQ(v.c_str(), std::string(font));
    // The font was set on a label, yet it has to reach labels, entry fields and lists alike,
    // unlike the colour, which stays within the value controls.
    for (ULONG id : {CW_CC_BUTTON, CW_SUBJ_LABEL, CW_TO_COMBO, CW_SUBJECT, CW_CC_LIST})
        EXPECT_EQ(pres_font(id), font) << id;
    EXPECT_NE(pres_font(CW_BODY), font);

    const char body_font[] = "11.Mono";
    WinSetPresParam(WinWindowFromID(c, CW_BODY), PP_FONTNAMESIZE, sizeof body_font, (PVOID)body_font);
    ASSERT_TRUE(ini("MLEFONT", &v));
    EXPECT_EQ(v.c_str(), std::string(body_font));
    // The separation holds in both directions: the header font did not reach the body, and the
    // body font does not reach the header.
    EXPECT_EQ(pres_font(CW_SUBJECT), font);
}

// Closing: an unchanged composition closes without a question; a changed one asks when the
// account says so, and Cancel keeps it.
TEST_F(CompWinTest, CloseAsksOnlyForChangedCompositions)
{
    acct->ask_close_comp = 1;
    HWND frame = open();
    ASSERT_TRUE(frame);
    // No answer has been queued for this close, since the unchanged composition must not bring up
    // a question even with the account's setting on.
    WinSendMsg(client_of(frame), WM_CLOSE, MPVOID, MPVOID);
    EXPECT_FALSE(WinIsWindow(hab, frame));

    frame = open();
    // The flag is set directly, which stands in for an edit by the user.
    compwin_get_msgdata(client_of(frame))->modified = 1;
    PmTestAnswerBox("Confirmation", MBID_CANCEL);
    WinSendMsg(client_of(frame), WM_CLOSE, MPVOID, MPVOID);
    EXPECT_TRUE(WinIsWindow(hab, frame));
    PmTestAnswerBox("Confirmation", MBID_OK);
    WinSendMsg(client_of(frame), WM_CLOSE, MPVOID, MPVOID);
    EXPECT_FALSE(WinIsWindow(hab, frame));
}

} // namespace

namespace {

// Python's email package reads every form the hand-off writes without a defect: plain and
// flowed text, 7-bit, 8-bit and quoted-printable, UTF-8 and ISO-8859-1.
TEST_F(CompWinTest, WrittenMessagesAreValidMime)
{
    // Checks for the interpreter first, so that a machine without it skips the test instead of
    // failing every case.
    if (std::system("python3 -c 'import email' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    // The menu commands for charsets are numbered by table row, not by charset id, so the ids are
    // converted here and added to CMD_CHARSET_FIRST later.
    const int latin1 = ConvertCharsetRowOfId(CHARSET_ID_LATIN1);
    const int utf8 = ConvertCharsetRowOfId(CHARSET_ID_UTF8);
    struct Case
    {
        const char* name;
        ULONG wrap;
        // With 2 the text goes out as it is, declared as 7bit or 8bit depending on whether it
        // holds non-ASCII characters; with 1 the cases expect quoted-printable.
        int defenc;
        int row;
        // Given in UTF-8 in every case, also where the message is sent as ISO-8859-1, so those
        // rows test the conversion too. The literals are split after \x9F because the following
        // "e" would otherwise be read as another hex digit.
        const char* body;
        const char* charset;
        const char* cte;
        const char* format;
    } cases[] = {
        {"plain ascii", CMD_WRAP_NONE, 2, utf8, "Plain words only.\n", "utf-8", "7bit", ""},
        {"8-bit utf-8", CMD_WRAP_NONE, 2, utf8, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.\n", "utf-8", "8bit", ""},
        {"quoted-printable utf-8", CMD_WRAP_NONE, 1, utf8, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.\n", "utf-8",
         "quoted-printable", ""},
        {"flowed iso-8859-1", CMD_WRAP_FLOWED, 2, latin1, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.\n", "iso-8859-1",
         "8bit", "flowed"},
        {"quoted-printable iso-8859-1", CMD_WRAP_NONE, 1, latin1, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.\n",
         "iso-8859-1", "quoted-printable", ""},
    };
    int saved_defenc = g_global.defenc;
    for (const Case& c : cases)
    {
        g_global.defenc = c.defenc;
        // Clears the files of the case before, so that the one file expected after the send is the
        // new one. The records in the folder's list are not touched, and this test does not count
        // them.
        for (const std::string& f : files(outbox))
            fs::remove(f);
        HWND frame = open("Ann <ann@example.net>", c.name, c.body);
        ASSERT_TRUE(frame) << c.name;
        command(frame, c.wrap);
        command(frame, CMD_CHARSET_FIRST + c.row);
        ASSERT_TRUE(hand_off(frame, CMD_SEND)) << c.name;
        std::vector<std::string> out = files(outbox);
        ASSERT_EQ(out.size(), 1u) << c.name;
        // The text up to the first line end. It goes to the script between single quotes, so a
        // body used here must not contain an apostrophe.
        std::string first_line(c.body, std::strcspn(c.body, "\n"));
        // The format is quoted as well, so that an empty one still arrives as an argument of its
        // own.
        std::string cmd = "python3 " CORVEL_SOURCE_DIR "/tests/tools/mime_check.py --charset " +
                          std::string(c.charset) + " --cte " + c.cte + " --format '" + c.format + "' --contains '" +
                          first_line + "' " + out[0] + " 2>&1";
        std::string verdict;
        if (FILE* p = popen(cmd.c_str(), "r"))
        {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p))
                verdict += buf;
            pclose(p);
        }
        // The script prints nothing when the message is in order. Since its error output is merged
        // in, a crash of the script counts as a failure too.
        EXPECT_EQ(verdict, "") << c.name << "\n" << slurp(out[0]);
    }
    // The default encoding is a global setting, so the value found at the start is put back for
    // the tests that follow.
    g_global.defenc = saved_defenc;
}

} // namespace
