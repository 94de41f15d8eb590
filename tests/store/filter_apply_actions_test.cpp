// Filter actions that write: automatic reply, forward and distribution (queued in the Outbox,
// never carrying a header line from the received message), saved attachments (kept inside
// their folder), and the address-book and group actions.
#include "address/addrbook_internal.h"
#include "filter_apply_fixture.h"
#include "format/addrlist.h"
#include "format/attindex.h"

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

const char* const kInjected =
    "From: =?utf-8?q?Ann=0D=0ABcc:_spy@evil.org?= <ann@example.org>\n"
    "To: me@example.org\n"
    "Subject: =?utf-8?q?Hello=0D=0ABcc:_spy@evil.org=0D=0A=0D=0Abody?=\n"
    "Message-ID: <inj@x>\n"
    "\nPlease answer.\n";

// A main text, one base64 attachment and three attachments whose names try to leave the target
// folder: by parent steps, by an absolute path and by backslashes. "SGVsbG8K" decodes to "Hello"
// and a line feed. The four backslashes in the literal put two in the message, which stand for one
// inside a quoted header value.
const char* const kMulti =
    "From: Ann <ann@example.org>\nTo: me@example.org\nSubject: Report\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
    "--b1\nContent-Type: text/plain; charset=us-ascii\n\nSee the report.\n"
    "--b1\nContent-Type: application/octet-stream; name=\"report.pdf\"\n"
    "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"report.pdf\"\n\n"
    "SGVsbG8K\n"
    "--b1\nContent-Type: text/plain; name=\"../../escape.txt\"\n"
    "Content-Disposition: attachment; filename=\"../../escape.txt\"\n\nup and out\n"
    "--b1\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"/tmp/corvel-abs-probe.txt\"\n\n"
    "absolute\n"
    "--b1\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"sub\\\\dir\\\\win.txt\"\n\n"
    "backslashes\n"
    "--b1--\n";

} // namespace

// Adds to the base fixture what the writing actions need: canned replies linked into the account,
// lookups of queued mail by count or by content, and an address book that a test opens on request.
class FilterActionsTest : public FilterApplyTest
{
protected:
    // A canned reply of the account.
    void canned(const char* description, const std::string& text)
    {
        std::string path = (store / (std::string(description) + ".txt")).string();
        spill(path, text);
        // calloc leaves the fields not set below at zero. The node goes in at the front, so the
        // first reply added remains the last of the list; reply_last is therefore set just once,
        // while the list is still empty.
        auto* n = static_cast<AcctReplyNode*>(std::calloc(1, sizeof(AcctReplyNode)));
        n->description = UtilsStrdup(description);
        n->path = UtilsStrdup(path.c_str());
        n->next = acct->reply_first;
        acct->reply_first = n;
        if (!acct->reply_last)
            acct->reply_last = n;
    }

    std::string only_queued()
    {
        auto q = queued();
        // gtest's ASSERT macros need a function returning void, so this one records the failure
        // and carries on. The empty check below then keeps begin() from being read when nothing
        // was queued, and the caller's own checks work on an empty string.
        EXPECT_EQ(q.size(), 1u);
        return q.empty() ? std::string() : q.begin()->second;
    }

    // The queued file that holds part, "" when none does.
    std::string queued_with(const std::string& part)
    {
        for (auto& [name, t] : queued())
            if (has(t, part))
                return t;
        return "";
    }

    void open_addr()
    {
        addrbook_init(nullptr);
        addr_open = true;
    }
};

TEST_F(FilterActionsTest, FilterApplyReplyNeverCarriesAnInjectedHeader)
{
    canned("Thanks", "Thank you for your mail.\n");
    // The action asks for "THANKS" while the reply is stored as "Thanks": a reply is found
    // whatever the case of its name.
    filter("auto reply", FILTER_MASK_IN_POST, {{FILTER_ACT_CANNED_REPLY, 0, "THANKS"}});
    MessageRecord* m = add_text(acct->inbox, "r1.msg", kInjected);
    // The result is 0 although a reply was queued. Compare the test with a move action, where the
    // result is not zero.
    EXPECT_EQ(FilterMessage(m, FILTER_MASK_IN_POST, nullptr), 0u);

    std::string text = only_queued();
    std::string header = header_of(text);
    EXPECT_TRUE(header_lines(text, "Bcc").empty()) << header;
    auto subject = header_lines(text, "Subject");
    ASSERT_EQ(subject.size(), 1u) << header;
    EXPECT_TRUE(has(subject[0], "Re: ")) << subject[0];
    EXPECT_TRUE(has(subject[0], "Hello")) << subject[0];
    auto to = header_lines(text, "To");
    ASSERT_EQ(to.size(), 1u);
    EXPECT_TRUE(has(to[0], "ann@example.org")) << to[0];
    // The spy address may survive as harmless text within Ann's display name, so its presence
    // alone is no failure. It fails when the spy address is there without Ann's own address in
    // angle brackets.
    EXPECT_FALSE(has(to[0], "spy@evil.org") && !has(to[0], "<ann@example.org>")) << to[0];
    EXPECT_EQ(header_lines(text, "X-Filtered").size(), 1u);
    EXPECT_TRUE(has(text, "\n\nThank you for your mail.\n") || has(text, "Thank you for your mail.")) << text;
    // Filed in the Outbox, queued, in its index; the body file is gone.
    ASSERT_EQ(records(acct->outbox).size(), 1u);
    EXPECT_EQ(records(acct->outbox)[0]->status, 108);
    EXPECT_EQ(index_names(acct->outbox).size(), 1u);
    for (auto& e : std::filesystem::directory_iterator(dir_of(acct->outbox)))
        EXPECT_NE(e.path().extension(), ".bod");
}

TEST_F(FilterActionsTest, FilterApplyReplySubjectsAndMissingReply)
{
    canned("Thanks", "Thanks.\n");
    filter("auto reply", FILTER_MASK_IN_POST, {{FILTER_ACT_CANNED_REPLY, 0, "Thanks"}});
    // This filter matches the same message but names a reply that does not exist. only_queued()
    // below expects exactly one file, so an unknown name must queue nothing rather than an empty
    // mail.
    filter("unknown reply", FILTER_MASK_IN_POST, {{FILTER_ACT_CANNED_REPLY, 0, "Nope"}});
    MessageRecord* none = add_text(acct->inbox, "s1.msg", "From: Ann <ann@example.org>\nTo: me@example.org\n\nHi\n");
    FilterMessage(none, FILTER_MASK_IN_POST, nullptr);
    auto subject = header_lines(only_queued(), "Subject");
    ASSERT_EQ(subject.size(), 1u);
    EXPECT_EQ(subject[0], "Subject: Re: (No Subject)");
    // Takes the first reply off the disk, then makes the directory again so that the next reply
    // has a place to be written. The folder's records in memory are not touched here.
    std::filesystem::remove_all(dir_of(acct->outbox));
    std::filesystem::create_directories(dir_of(acct->outbox));

    // "RE:" in any case stays; Reply-To wins over From.
    MessageRecord* re = add_text(acct->inbox, "s2.msg",
                                 "From: Ann <ann@example.org>\nReply-To: List <list@example.org>\nSubject: rE: plans\n\nx\n");
    FilterMessage(re, FILTER_MASK_IN_POST, nullptr);
    std::string text = queued_with("plans");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(header_lines(text, "Subject")[0], "Subject: rE: plans");
    EXPECT_TRUE(has(header_lines(text, "To")[0], "list@example.org"));
}

TEST_F(FilterActionsTest, FilterApplyPreviouslyFilteredGetsNoMailButStillMoves)
{
    canned("Thanks", "Thanks.\n");
    // Mail built by these actions carries an X-Filtered line, as the reply and distribution tests
    // check. A message arriving with that line gets neither reply nor forward, which stops two
    // automatic senders from answering each other without end. The move sends no mail, so it still
    // runs after the two skipped actions.
    filter("answer", FILTER_MASK_IN_POST,
           {{FILTER_ACT_CANNED_REPLY, 0, "Thanks"}, {FILTER_ACT_FORWARD, 0, "boss@example.org"},
            {FILTER_ACT_MOVE, 100, nullptr}});
    MessageRecord* m = add_text(acct->inbox, "p1.msg",
                                "From: Me <me@example.org>\nX-Filtered: By Corvel\nSubject: Loop\n\nagain\n");
    EXPECT_EQ(FilterMessage(m, FILTER_MASK_IN_POST, nullptr), 0x41u);
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(in_folder(user, m));
}

TEST_F(FilterActionsTest, FilterApplyForwardKeepsOneSubjectLineAndTheParts)
{
    filter("forward", FILTER_MASK_IN_POST, {{FILTER_ACT_FORWARD, 0, "boss@example.org"}});
    MessageRecord* m = add_text(acct->inbox, "f1.msg", kInjected);
    FilterMessage(m, FILTER_MASK_IN_POST, nullptr);
    std::string text = only_queued();
    EXPECT_TRUE(header_lines(text, "Bcc").empty()) << header_of(text);
    auto subject = header_lines(text, "Subject");
    ASSERT_EQ(subject.size(), 1u);
    EXPECT_TRUE(has(subject[0], "FWD: ")) << subject[0];
    EXPECT_TRUE(has(header_lines(text, "To")[0], "boss@example.org"));
    EXPECT_TRUE(has(text, "Begin Forwarded Message"));
    EXPECT_TRUE(has(text, "Please answer."));

    // With attachments: the source's parts follow the text under its boundary.
    std::filesystem::remove_all(dir_of(acct->outbox));
    std::filesystem::create_directories(dir_of(acct->outbox));
    MessageRecord* multi = add_text(acct->inbox, "f2.msg", kMulti);
    FilterMessage(multi, FILTER_MASK_IN_POST, nullptr);
    std::string fwd = queued_with("Report");
    ASSERT_FALSE(fwd.empty());
    // The forward takes over the source's boundary "b1", so the attachments can be copied without
    // being encoded again. The checks below find them unchanged, base64 text and
    // "../../escape.txt" included: a file name is made fit for the disk when it is saved, not when
    // it is forwarded.
    EXPECT_TRUE(has(header_of(fwd), "multipart/mixed; boundary=\"b1\"")) << header_of(fwd);
    EXPECT_EQ(header_lines(fwd, "Subject")[0], "Subject: FWD: Report");
    // The text part is forwarded once, as the forward's own text.
    size_t first = fwd.find("See the report.");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(fwd.find("See the report.", first + 1), std::string::npos) << fwd;
    EXPECT_TRUE(has(fwd, "filename=\"../../escape.txt\"\n\nup and out\n"));
    EXPECT_TRUE(has(fwd, "filename=\"report.pdf\"\n\nSGVsbG8K\n"));
    // The closing delimiter with its two line feeds is 1 + 6 + 1 = 8 characters, so a match that
    // ends at the file's size proves that nothing follows it.
    size_t end = fwd.rfind("\n--b1--\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end + 8, fwd.size());
}

TEST_F(FilterActionsTest, FilterApplyDistributeReplacesToAndCc)
{
    MessageRecord* m = add_text(acct->inbox, "x1.msg",
                                "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>,\n  carol@example.org\n"
                                "Cc: dan@example.org,\n\teve@example.org\nSubject: News\n\nTo: not a header\nCc: body\n");
    NameAndId* list = ParseMakeNameAndIdList("one@example.org, Two <two@example.org>");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(FilterDistribute(m, list, 0), 1);
    // The list still belongs to the caller after FilterDistribute returns, so it is freed here.
    ParseFreeNameAndIdList(&list);
    std::string text = only_queued();
    std::string header = header_of(text);
    auto to = header_lines(text, "To");
    ASSERT_EQ(to.size(), 1u) << header;
    EXPECT_TRUE(has(to[0], "me@example.org")) << to[0];
    EXPECT_FALSE(has(header, "carol@") || has(header, "dan@") || has(header, "eve@")) << header;
    EXPECT_TRUE(header_lines(text, "Cc").empty());
    // The recipients of the distribution go into a single Bcc line, which keeps them out of To and
    // Cc.
    auto bcc = header_lines(text, "Bcc");
    ASSERT_EQ(bcc.size(), 1u);
    EXPECT_TRUE(has(bcc[0], "one@example.org") && has(bcc[0], "two@example.org")) << bcc[0];
    EXPECT_EQ(header_lines(text, "X-Filtered").size(), 1u);
    EXPECT_TRUE(has(text, "\n\nTo: not a header\nCc: body\n"));
    EXPECT_EQ(records(acct->outbox)[0]->status, 108);
}

TEST_F(FilterActionsTest, FilterApplySaveAttachmentsStaysInsideItsFolder)
{
    // Clears away what an earlier run may have left, so that the check for this file at the end
    // speaks of this run.
    std::filesystem::remove("/tmp/corvel-abs-probe.txt");
    std::filesystem::create_directories(store / "saved");
    // Occupies the name of the first attachment. The older file must keep its content and the new
    // one must become "report-1.pdf".
    spill(store / "saved" / "report.pdf", "older file");
    filter("save", FILTER_MASK_IN_POST, {{FILTER_ACT_SAVE_ATTACH, 0, "saved"}});
    MessageRecord* m = add_text(acct->inbox, "a1.msg", kMulti);
    FilterMessage(m, FILTER_MASK_IN_POST, nullptr);

    // Every attachment is saved once, inside the folder, under a new name when one is taken.
    std::map<std::string, std::string> saved;
    for (auto& e : std::filesystem::directory_iterator(store / "saved"))
    {
        std::string text = slurp(e.path());
        // Files are looked up by content, since the names chosen for the odd ones are not fixed by
        // this test. Carriage returns are dropped so that the line-end style does not matter.
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        saved[text] = e.path().filename().string();
    }
    // The older file plus the four attachments.
    EXPECT_EQ(saved.size(), 5u);
    EXPECT_EQ(saved["older file"], "report.pdf");
    EXPECT_EQ(saved["Hello\n"], "report-1.pdf");
    // These texts have no final line feed because the line break before a boundary belongs to the
    // boundary. "Hello" keeps its own, which was inside the base64 data.
    for (const char* text : {"up and out", "absolute", "backslashes"})
        EXPECT_TRUE(saved.count(text)) << text;
    EXPECT_FALSE(saved.count("See the report.")); // the main text is no attachment
    EXPECT_FALSE(std::filesystem::exists("/tmp/corvel-abs-probe.txt"));
    // Taken from the "saved" folder, "../../escape.txt" would land beside the store, and with one
    // step fewer in the store itself; both places are checked.
    EXPECT_FALSE(std::filesystem::exists(store.parent_path() / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(store / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(store / "sub"));
}

TEST_F(FilterActionsTest, FilterApplyAddressBookActions)
{
    open_addr();
    // The book is put together by hand: its number 5 must also be entered in g_addr.ids, and the
    // filter action below refers to the book by that number.
    AddrBook* book = addr_book_alloc("Friends", 5);
    addr_book_append(book);
    set_insert(g_addr.ids, 5);
    MessageRecord* m = add_text(acct->inbox, "b1.msg", "From: Ann Lee <ann@example.org>\nSubject: hi\n\nx\n");
    filter("add", FILTER_MASK_IN_POST, {{FILTER_ACT_ADD_BOOK, 5, nullptr}});
    FilterMessage(m, FILTER_MASK_IN_POST, nullptr);
    AddrEntry* e = addr_find_email("ann@example.org");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->real_name, "Ann Lee");
    EXPECT_TRUE(AddrEntryInBook(e, 5, nullptr));
    // The new entry has reached the file on disk by the time the action returns.
    EXPECT_TRUE(has(slurp(store / "tools" / "addr.db"), "ann@example.org"));
    EXPECT_EQ(FilterAddToBook(m, 5), 0); // already there: nothing changes
    EXPECT_EQ(FilterAddToBook(m, 77), 0); // no such book
    EXPECT_EQ(g_addr.count, 1);

    // Taking the entry out of its book must not free it, as e is read again in the next check.
    EXPECT_EQ(FilterRemoveFromBook(m, 5), 1);
    EXPECT_FALSE(AddrEntryInBook(e, 5, nullptr));
}

TEST_F(FilterActionsTest, FilterApplyGroupActions)
{
    open_addr();
    std::filesystem::path grp = store / "tools/groups/team.grp";
    spill(grp, "\"Bob\" <bob@example.org>"); // no line end yet
    // The decoded name holds a quotation mark, a line break and a second address. Written as it
    // is, it would close the quoted name early and start another member line for the spy address.
    MessageRecord* m = add_text(acct->inbox, "g1.msg",
                                "From: =?utf-8?q?Ann=22=0D=0A_<spy@evil.org>?= <ann@example.org>\nSubject: hi\n\nx\n");
    EXPECT_EQ(FilterAddToGroup(m, "team.grp"), 1);
    std::string text = slurp(grp);
    // The old last line had no line end, so one must be added before the new member; otherwise
    // both members would share a line.
    EXPECT_EQ(text.find("\"Bob\" <bob@example.org>\r\n\""), 0u) << text;
    EXPECT_NE(text.find("<ann@example.org>\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("spy@evil.org>\r\n"), std::string::npos) << text; // one member line, not two
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(FilterAddToGroup(m, "team.grp"), 0); // already a member
    EXPECT_EQ(slurp(grp), text);

    EXPECT_EQ(FilterRemoveGroup(m, "team.grp"), 1);
    // Bob's line keeps the line end it gained when Ann was added.
    EXPECT_EQ(slurp(grp), "\"Bob\" <bob@example.org>\r\n");
    EXPECT_EQ(FilterRemoveGroup(m, "team.grp"), 0); // nothing to remove: the file stays
    // A group name cannot leave the groups directory.
    EXPECT_EQ(filter_group_file("../../etc/passwd"), (store / "tools/groups/passwd").string());
}

// A message rewritten after its attachment index was made (the classifier adds headers): the
// actions read the parts where they now are.
TEST_F(FilterActionsTest, FilterApplyRewrittenMessageIsNotReadAtStalePositions)
{
    MessageRecord* m = add_text(acct->inbox, "w1.msg", kMulti);
    // The returned index is the caller's to free. The call is made for its other result, the index
    // kept in the record, which the next two checks confirm.
    std::free(ParseRebuildAttachIndex(m));
    ASSERT_TRUE(m->index_valid);
    ASSERT_NE(std::string(m->attach_index).find("report.pdf"), std::string::npos);
    // Replaces the file without telling the record, which still holds the index made from the
    // shorter text. Both new header lines push each part further down.
    spill(dir_of(acct->inbox) / "w1.msg",
          std::string("X-Bogosity: Ham, tests=bogofilter, spamicity=0.1, version=1.2.5\n"
                      "X-Classified: yes, with a header long enough to move every part\n") +
              kMulti);
    // The condition on attachment names and the save action both have to work on the rewritten
    // message. The "after" folder is not made beforehand, so saving has to create it.
    filter("save", FILTER_MASK_IN_POST, {{FILTER_ACT_SAVE_ATTACH, 0, "after"}}, "<Attachment Names>", "report.pdf");
    FilterMessage(m, FILTER_MASK_IN_POST, nullptr);
    EXPECT_EQ(slurp(store / "after" / "report.pdf"), "Hello\n");
}

// Built mail waits in the Outbox when the run is on incoming mail and the account sends after
// fetching; otherwise it goes to the send queue at once.
TEST_F(FilterActionsTest, FilterApplySendAfterFetchDefersIncomingOnly)
{
    acct->send_after_fetch = 1;
    // One filter serves both kinds of run, so the mask passed to FilterMessage is the sole
    // difference between the two calls below.
    filter("fwd", FILTER_MASK_IN_POST | FILTER_MASK_MANUAL, {{FILTER_ACT_FORWARD, 0, "boss@example.org"}});
    MessageRecord* m = add(acct->inbox, "q1.msg", "Deferred");
    FilterMessage(m, FILTER_MASK_IN_POST, nullptr);
    EXPECT_EQ(queued().size(), 1u);
    FilterMessage(m, FILTER_MASK_MANUAL, nullptr);
    EXPECT_EQ(queued().size(), 2u);
    std::string log = log_text();
    // Two mails were built but the log must name the send call exactly once; the second search
    // starts one character after the first hit to prove it.
    size_t first = log.find("MessageSendMessage");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("MessageSendMessage", first + 1), std::string::npos) << log;
}
