// Receive processing of fetched message files: filing into the Inbox with its index entry, the
// REXX receive exit (regina), the fax marker, the address-book whitelist, the classifier's
// verdicts and actions (with a stand-in classifier), failures that leave nothing half-filed,
// and the fetch codes the result bits map to.
#include "core/version.h"
#include "platform/prf/prf.h"
#include "receive_fixture.h"

TEST_F(ReceiveTest, MessageIsFiledInTheInboxWithItsIndexEntry)
{
    std::string text = incoming("hello");
    std::string path = drop(text);
    // Taken before the call, because the file must keep this name on its way from the dropbox to
    // the Inbox, both on disk and in the index.
    std::string name = fs::path(path).filename().string();
    MessageRecord* rec = nullptr;
    int dele = 0;
    uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, &dele);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(PopReceiveCode(r), POP_GET_RECEIVED);
    EXPECT_EQ(dele, 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->folder, acct->inbox);
    EXPECT_STREQ(rec->subject, "hello");
    EXPECT_EQ(rec->flags & (MSG_F_HIGH | MSG_F_LOW), 0u);
    EXPECT_EQ(rec->flags & MSG_F_UNREAD, MSG_F_UNREAD);
    EXPECT_TRUE(msg_files(dropbox).empty());
    EXPECT_EQ(msg_files(inbox), std::set<std::string>{name});
    // With no exit and no classifier set up here, filing must leave the content as it was, byte
    // for byte.
    EXPECT_EQ(slurp(inbox / name), text);
    EXPECT_EQ(index_names(inbox), std::set<std::string>{name});
    EXPECT_EQ(count(acct->dropbox), 0);
    EXPECT_EQ(count(acct->inbox), 1);
}

TEST_F(ReceiveTest, BadInputIsRefusedWithoutRunningTheExit)
{
    // This exit does nothing but create the marker file, so a missing marker at the end proves
    // that no call got as far as running it.
    rexx_exit("call lineout '" + marker.string() + "', 'ran'");
    std::string empty = drop("");
    // A pointer that is neither NULL nor usable shows that a refused call resets the output
    // itself. It must not be dereferenced.
    MessageRecord* rec = reinterpret_cast<MessageRecord*>(1);
    EXPECT_EQ(MessageReceiveProcess(acct, empty.c_str(), &rec, nullptr), 0x80000000u);
    EXPECT_EQ(rec, nullptr);
    // A missing account, a missing path and a file that does not exist give the same bit as the
    // empty file. The record and delete outputs may both be NULL.
    EXPECT_EQ(MessageReceiveProcess(nullptr, empty.c_str(), nullptr, nullptr), 0x80000000u);
    EXPECT_EQ(MessageReceiveProcess(acct, nullptr, nullptr, nullptr), 0x80000000u);
    EXPECT_EQ(MessageReceiveProcess(acct, "r.act/dropbox/none.msg", nullptr, nullptr), 0x80000000u);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(count(acct->dropbox), 0);
    EXPECT_EQ(count(acct->inbox), 0);
}

TEST_F(ReceiveTest, RexxExitEditsTheFileBeforeItIsFiled)
{
    // The exit puts a header line in front and changes the subject.
    rexx_exit("text = charin(file, 1, chars(file))\n"
              "call stream file, 'c', 'close'\n"
              "text = changestr('Subject: before', text, 'Subject: after')\n"
              "call stream file, 'c', 'open write replace'\n"
              "call charout file, 'X-Exit: done' || '0d0a'x || text\n"
              "call stream file, 'c', 'close'");
    std::string text = incoming("before");
    std::string path = drop(text);
    MessageRecord* rec = nullptr;
    uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, nullptr);
    EXPECT_EQ(r, 0u);
    ASSERT_NE(rec, nullptr);
    // The subject comes from the edited file, so the headers are read only after the exit has
    // finished.
    EXPECT_STREQ(rec->subject, "after");
    std::string filed = slurp(inbox / std::string(rec->file_name));
    // rfind with position 0 can match only at the start, so this is a prefix test: the exit's line
    // must come first, directly followed by the old first header.
    EXPECT_EQ(filed.rfind("X-Exit: done\r\nFrom: Ann", 0), 0u) << filed;
    EXPECT_EQ(index_names(inbox), std::set<std::string>{std::string(rec->file_name)});
}

TEST_F(ReceiveTest, RexxExitThatDoesNotStartStopsEverything)
{
    rexx_exit("");
    // The exit now names a script that was not created, so it is the launch that fails and not the
    // script's own work.
    UtilsStrReplace(&acct->rexx_recv, (store / "missing.cmd").c_str());
    std::string path = drop(incoming("kept"));
    MessageRecord* rec = nullptr;
    uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, nullptr);
    // A launch failure has its own bit, apart from the 0x80000000 of refused input, though both
    // become POP_GET_STOP.
    EXPECT_EQ(r, 0x40000000u);
    EXPECT_EQ(PopReceiveCode(r), POP_GET_STOP);
    EXPECT_EQ(rec, nullptr);
    EXPECT_TRUE(fs::exists(path)); // nothing was done with it
    EXPECT_EQ(count(acct->dropbox), 0);
    EXPECT_TRUE(msg_files(inbox).empty());
    EXPECT_NE(log_text().find("MessageReceiveProcess: The REXX exit did not launch. [" + (store / "missing.cmd").string()),
              std::string::npos);
}

TEST_F(ReceiveTest, RexxExitThatRemovesTheFileEndsTheProcessing)
{
    rexx_exit("address system 'rm -f \"' || file || '\"'");
    std::string path = drop(incoming("gone"));
    // The file is there when the call starts and gone when the exit returns. The result is the one
    // for a file that never existed, so its presence has to be checked again after the exit.
    EXPECT_EQ(MessageReceiveProcess(acct, path.c_str(), nullptr, nullptr), 0x80000000u);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(count(acct->dropbox), 0);
    EXPECT_NE(log_text().find("MessageReceiveProcess: The target message file does not exist."), std::string::npos);
}

TEST_F(ReceiveTest, HighPriorityGivesStatus102)
{
    // The third argument is put among the headers as it stands and so brings its own line end.
    std::string path = drop(incoming("urgent", "Ann <ann@example.org>", "Priority: High\r\n"));
    MessageRecord* rec = nullptr;
    ASSERT_EQ(MessageReceiveProcess(acct, path.c_str(), &rec, nullptr), 0u);
    ASSERT_NE(rec, nullptr);
    // Code 102 on an unread message: the high flag, stored code 10 and the unread-high icon.
    EXPECT_EQ(rec->flags & MSG_F_HIGH, MSG_F_HIGH);
    EXPECT_EQ(rec->status, 10);
    EXPECT_EQ(rec->status_icon_number, 27);
}

TEST_F(ReceiveTest, FaxMarkerIsFoundInAnyCaseAndPlace)
{
    // The fax program is not installed: the hand-off is logged and the message filed normally.
    struct Case
    {
        const char* subject;
        // Whether the subject counts as a fax. Case and position do not matter, but the two words
        // must stand in this order with a space between: "email-fax" and "fax by email" stay
        // ordinary mail.
        bool fax;
    } cases[] = {{"EMAIL FAX", true}, {"fwd: please see this email fax", true}, {"Email Fax from the office", true},
                 {"email-fax", false}, {"fax by email", false}};
    for (const Case& c : cases)
    {
        // Each subject gets a fresh log, else the lines of an earlier fax would be found again for
        // "email-fax". The log is closed before its file is removed.
        log_shutdown(&g_log);
        fs::remove(store / "logfile.log");
        log_init(&g_log, 4);
        std::string path = drop(incoming(c.subject));
        MessageRecord* rec = nullptr;
        EXPECT_EQ(MessageReceiveProcess(acct, path.c_str(), &rec, nullptr), 0u) << c.subject;
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->folder, acct->inbox);
        std::string log = log_text();
        EXPECT_EQ(log.find("MessageReceiveAsFAX: FAX") != std::string::npos, c.fax) << c.subject;
        EXPECT_EQ(log.find("Could not find FAX entry [Fax/Ini] in OS2.INI") != std::string::npos, c.fax) << c.subject;
        log_init(&g_log, 4);
    }
    // All five messages are in the Inbox, the three faxes too: a hand-off that fails costs no
    // mail.
    EXPECT_EQ(count(acct->inbox), 5);
}

TEST_F(ReceiveTest, WhitelistedSenderIsNeverClassified)
{
    classifier(0); // would say spam
    acct->addrbook_whitelist = 1;
    addrbook_init(nullptr);
    AddrEntry* e = AddrEntryCreate(nullptr);
    UtilsStrReplace(&e->alias, "ann");
    UtilsStrReplace(&e->real_name, "Ann");
    UtilsStrReplace(&e->email, "ann@example.org");
    AddrAddEntry(e, -1, 46);

    // The display name "Ann A." differs from the entry's "Ann", so the match has to rest on the
    // address.
    std::string known = drop(incoming("from a friend", "\"Ann A.\" <ann@example.org>"));
    MessageRecord* rec = nullptr;
    EXPECT_EQ(MessageReceiveProcess(acct, known.c_str(), &rec, nullptr), 0u);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->folder, acct->inbox);
    // The classifier script writes the marker when it runs; no marker means that the whitelist was
    // consulted before it.
    EXPECT_FALSE(fs::exists(marker));

    std::string stranger = drop(incoming("from a stranger", "Eve <eve@example.org>"));
    uint32_t r = MessageReceiveProcess(acct, stranger.c_str(), &rec, nullptr);
    // The same set-up with an unlisted address reaches the classifier, which shows that the
    // missing marker above was due to the whitelist and not to a classifier that cannot run.
    EXPECT_EQ(r, 0x1000u);
    EXPECT_EQ(slurp(marker), "run\n");
    std::string log = log_text();
    EXPECT_NE(log.find("MessageReceiveProcess: is whitelisted [1]"), std::string::npos);
    EXPECT_NE(log.find("MessageReceiveProcess: is whitelisted [0]"), std::string::npos);
}

TEST_F(ReceiveTest, SpamWithAMissingFolderEndsInTheInboxMarked)
{
    classifier(0);
    acct->bogo_action_spam = 2;
    // No folder has this id, so the move asked for by action 2 has no target.
    acct->bogo_folder_spam = 999;
    acct->bogo_action_add_subject = 1;
    UtilsStrReplace(&acct->bogo_subj_text, "[SPAM]");
    std::string path = drop(incoming("cheap pills"));
    MessageRecord* rec = nullptr;
    uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, nullptr);
    // Only the spam bit is set. A move that worked would give 0x1041, as in the Junk case of the
    // next test.
    EXPECT_EQ(r, 0x1000u);
    EXPECT_EQ(PopReceiveCode(r), POP_GET_SPAM);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->folder, acct->inbox);
    EXPECT_EQ(rec->status, 107);
    // The configured text has no trailing space; the space before the old subject is added when
    // the two are joined.
    EXPECT_STREQ(rec->subject, "[SPAM] cheap pills");
    EXPECT_EQ(rec->index_valid, 0);
    // The classifier's output replaced the file; the record reads it as it is now.
    std::string filed = slurp(inbox / std::string(rec->file_name));
    EXPECT_EQ(filed.rfind("X-Bogosity: Test\r\n", 0), 0u);
    // The attachment index points into the file as it is now (its body starts after the new line).
    ASSERT_NE(rec->attach_index, nullptr);
    std::string index = std::string(rec->attach_index);
    size_t comma = index.find(',');
    ASSERT_NE(comma, std::string::npos) << index;
    // The number after the first comma is the byte offset of the body, four bytes past the start
    // of the blank line's CRLF pair. The added line "X-Bogosity: Test" takes 18 bytes with its
    // line end, so an offset worked out before the classifier ran would be 18 too small.
    EXPECT_EQ(std::stoul(index.substr(comma + 1)), filed.find("\r\n\r\n") + 4) << index;
    EXPECT_EQ(index_names(inbox), std::set<std::string>{std::string(rec->file_name)});
}

TEST_F(ReceiveTest, ClassifierActionsMoveOrDelete)
{
    FolderRecord* junk = FolderCreateFolder(acct, nullptr, "Junk", 0);
    ASSERT_NE(junk, nullptr);
    struct Case
    {
        int exit_code;      // classifier: 0 spam, 2 unsure, 1 good
        int action;         // 2 move, 3 delete
        int folder;         // 0: Junk, -1: Trash
        int true_del;
        // The expected bits add up: 0x1000 is the spam verdict and 0x800 unsure. A move adds 0x41,
        // and 0x20 more when the target is the Trash, so 0x1000 + 0x41 + 0x20 = 0x1061. A delete
        // for good adds 0x81, and one that goes through the Trash 0xA1.
        uint32_t bits;
        // The fetch code follows what happened to the message before it follows the verdict: spam
        // moved to the Trash counts as deleted, spam moved to Junk as spam.
        int code;
        FolderRecord* where; // NULL: deleted, no record back
    } cases[] = {
        {0, 2, 0, 0, 0x1041, POP_GET_SPAM, junk},
        {0, 2, -1, 0, 0x1061, POP_GET_DELETED, acct->trash},
        {0, 3, 0, 1, 0x1081, POP_GET_DELETED, nullptr},
        {0, 3, 0, 0, 0x10A1, POP_GET_DELETED, nullptr},
        {2, 2, 0, 0, 0x0841, POP_GET_UNSURE, junk},
        {2, 0, 0, 0, 0x0800, POP_GET_UNSURE, acct->inbox},
        {1, 2, 0, 0, 0x0000, POP_GET_RECEIVED, acct->inbox},
    };
    int trash_before = 0;
    for (const Case& c : cases)
    {
        classifier(c.exit_code);
        int id = c.folder == -1 ? FOLDER_ID_TRASH : junk->id;
        // Spam and unsure get the same settings, so the exit code alone picks the verdict. The
        // case with exit code 1 also has a move configured and must ignore it.
        acct->bogo_action_spam = acct->bogo_action_unsure = c.action;
        acct->bogo_folder_spam = acct->bogo_folder_unsure = id;
        acct->true_del = c.true_del;
        // Read anew for each case, since the Trash keeps what earlier cases put there.
        trash_before = count(acct->trash);
        // The subject spells out the case, for example "verdict 02-10" for spam moved to the
        // Trash.
        std::string path = drop(incoming("verdict " + std::to_string(c.exit_code) + std::to_string(c.action) +
                                         std::to_string(c.folder) + std::to_string(c.true_del)));
        MessageRecord* rec = nullptr;
        uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, nullptr);
        EXPECT_EQ(r, c.bits) << c.exit_code << " " << c.action;
        EXPECT_EQ(PopReceiveCode(r), c.code);
        EXPECT_FALSE(fs::exists(path));
        if (c.where)
        {
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->folder, c.where);
        }
        else
        {
            EXPECT_EQ(rec, nullptr);
            // No record comes back from either kind of delete, so the Trash count tells them
            // apart: it grows by one unless true_del is set.
            EXPECT_EQ(count(acct->trash), trash_before + (c.true_del ? 0 : 1));
        }
        EXPECT_EQ(count(acct->dropbox), 0);
    }
    std::string junk_dir = junk->path;
    // The folder path is kept with backslashes, which would not separate directories in the path
    // built below.
    std::replace(junk_dir.begin(), junk_dir.end(), '\\', '/');
    EXPECT_EQ(index_names(store / junk_dir).size(), (size_t)count(junk));
    // Two of the seven cases end in Junk: spam with a move and unsure with a move.
    EXPECT_EQ(count(junk), 2);
}

TEST_F(ReceiveTest, FailedMoveLeavesTheMessageWhereItWas)
{
    std::string path = drop(incoming("no room"));
    std::string bag_before = slurp(inbox / "folder.bag");
    PlatTestSetDiskFull(true, 1ull << 40); // the Inbox index cannot be written
    MessageRecord* rec = nullptr;
    uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, nullptr);
    // Writing is allowed again before the checks, so that the simulated full disk does not reach
    // past the one call under test.
    PlatTestSetDiskFull(false, 0);
    // Only the top bit is compared. It outranks the others, so the fetch code is a stop whatever
    // else is set.
    EXPECT_EQ(r & 0x80000000u, 0x80000000u);
    EXPECT_EQ(PopReceiveCode(r), POP_GET_STOP);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(msg_files(inbox).empty());
    EXPECT_EQ(slurp(inbox / "folder.bag"), bag_before);
    // Unlike refused input, a failed move still returns the record. It belongs to the dropbox,
    // where the file also stayed, so record and file agree.
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->folder, acct->dropbox);
    EXPECT_EQ(count(acct->inbox), 0);
}

// In a receive batch the Inbox index and counts are written at the flush, not per message;
// a flush that fails keeps the folder for the next one.
TEST_F(ReceiveTest, BatchWritesTheIndexAtItsFlush)
{
    std::string bag_before = slurp(inbox / "folder.bag");
    ASSERT_EQ(MessageReceiveBatchBegin(acct), 1);
    EXPECT_EQ(MessageReceiveBatchBegin(acct), 0); // one per thread
    std::set<std::string> names;
    for (const char* subject : {"one", "two"})
    {
        std::string path = drop(incoming(subject));
        names.insert(fs::path(path).filename().string());
        MessageRecord* rec = nullptr;
        EXPECT_EQ(MessageReceiveProcess(acct, path.c_str(), &rec, nullptr), 0u);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->folder, acct->inbox);
    }
    // The files move at once and only the index lags behind: until the flush, folder.bag does not
    // list messages that are already in the directory.
    EXPECT_EQ(msg_files(inbox), names);
    EXPECT_EQ(slurp(inbox / "folder.bag"), bag_before);
    EXPECT_TRUE(message_receive_batch_holds(acct->inbox));

    PlatTestSetDiskFull(true, 1ull << 40);
    // A flush that cannot write returns 0 and leaves the old index whole. The Inbox stays held by
    // the batch, so its changes are not lost.
    EXPECT_EQ(MessageReceiveBatchFlush(), 0);
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(slurp(inbox / "folder.bag"), bag_before);
    EXPECT_TRUE(message_receive_batch_holds(acct->inbox));

    // Ending the batch writes what the failed flush left over and then lets go of the folder.
    EXPECT_EQ(MessageReceiveBatchEnd(), 1);
    EXPECT_FALSE(message_receive_batch_holds(acct->inbox));
    EXPECT_EQ(index_names(inbox), names);
    // Both counts stand at 2 for the two messages filed, although the first flush failed: nothing
    // was dropped or counted twice.
    EXPECT_EQ(slurp(inbox / "folder.uct"), "2\r\n2\r\n");
    EXPECT_EQ(MessageReceiveBatchFlush(), 1); // no batch: nothing to do
}

// The bits are tested in a fixed order and the first hit wins: stop, deleted, unsure, spam,
// filtered, status, and received when none applies. So 0xA1 with 0x1000 is deleted despite the
// spam bit, and 0x49, which holds both 0x1 and 0x8, is filtered and not status. The bits 0x2 and
// 0x10 alone change nothing.
TEST(ReceiveCodes, ResultBitsMapToFetchCodesInOrder)
{
    struct Case
    {
        uint32_t bits;
        int code;
    } cases[] = {
        {0x80000000u, POP_GET_STOP},      {0x40000000u, POP_GET_STOP},    {0x80000081u, POP_GET_STOP},
        {0x80, POP_GET_DELETED},          {0x20, POP_GET_DELETED},        {0xA1 | 0x1000, POP_GET_DELETED},
        {0x800, POP_GET_UNSURE},          {0x200, POP_GET_UNSURE},        {0x841 | 0x1000, POP_GET_UNSURE},
        {0x1000, POP_GET_SPAM},           {0x400, POP_GET_SPAM},          {0x1041, POP_GET_SPAM},
        {0x1, POP_GET_FILTERED},          {0x49, POP_GET_FILTERED},       {0x8, POP_GET_STATUS},
        {0x18, POP_GET_STATUS},           {0x0, POP_GET_RECEIVED},        {0x2 | 0x10, POP_GET_RECEIVED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PopReceiveCode(c.bits), c.code) << std::hex << c.bits;
}

TEST_F(ReceiveTest, FaxIsHandedOverWithEveryOutsideValueAsOneArgument)
{
    ASSERT_EQ(message_ipc_termq_create(), NO_ERROR);
    fs::path fax = store / "fax";
    fs::create_directories(fax);
    fs::path dump = store / "fax-args.txt";
    spill(fax / "FxRcv", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dump.string() + ".tmp'\nmv '" +
                             dump.string() + ".tmp' '" + dump.string() + "'\n");
    fs::permissions(fax / "FxRcv", fs::perms::owner_all);
    spill(store / "fax.ini", "[Setup]\nExeDir," + fax.string() + "/\n");
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Fax", "Ini", (store / "fax.ini").c_str()));

    // The sender's name holds escaped quotes, and the attachment's name holds a space and steps to
    // parent folders. Neither may split an argument or move the decoded file out of the temporary
    // folder.
    std::string text = "From: \"Ann \\\"Q\\\" Smith\" <ann@example.org>\r\nTo: bob@example.org\r\n"
                       "Subject: Re: your Email Fax\r\nMessage-ID: <fax1@example.org>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: application/octet-stream; name=\"../../fax page.tif\"\r\n"
                       "Content-Disposition: attachment; filename=\"../../fax page.tif\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n\r\nSUkqAAgAAAA=\r\n";
    std::string path = drop(text);
    MessageRecord* rec = nullptr;
    EXPECT_EQ(MessageReceiveProcess(acct, path.c_str(), &rec, nullptr), 0u);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->folder, acct->inbox);
    // The fax program runs on its own after the call returns, so the test polls for its dump, 100
    // times 50 ms or about five seconds at most.
    for (int i = 0; i < 100 && !fs::exists(dump); i++)
        usleep(50 * 1000);
    // The part went into the temporary folder under a plain name (nothing above it).
    std::vector<fs::path> decoded;
    for (auto& e : fs::directory_iterator(store / "temp"))
        decoded.push_back(e.path());
    ASSERT_EQ(decoded.size(), 1u);
    std::string name = decoded[0].filename().string();
    EXPECT_NE(name.find("fax page.tif"), std::string::npos) << name;
    // The length is given because the data holds zero bytes; without it the expected string would
    // end after "II*".
    EXPECT_EQ(slurp(decoded[0]), std::string("II*\0\x08\0\0\0", 8));
    // Four arguments give four lines. The path, the sender and the title all contain spaces and
    // still arrive whole, and the quotes are gone from the sender's name.
    EXPECT_EQ(slurp(dump), "-rcvd\n" + decoded[0].string() + "\nAnn Q Smith <ann@example.org>\nFax Delivered VIA E-Mail (" +
                               std::string(VersionGetProductName()) + ")\n");
    EXPECT_FALSE(fs::exists(store / "fax page.tif"));
}
