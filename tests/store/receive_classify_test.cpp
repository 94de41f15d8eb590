// Receive processing with the real bogofilter: a database trained on spam and good mail files
// new messages into the spam and unsure folders or the Inbox, and a sender from the address
// books is never classified.
#include "receive_fixture.h"

#include <random>

namespace {

// Messages are generated from a word list and a seed, so every run sees the same text. The fixture
// trains a database in the test's own store on 20 spam and 20 good files, then ties the spam and
// unsure verdicts to the account's two special folders. The tests drop a new message, run
// MessageReceiveProcess on it and look at the result bits, the folder of the record and the filed
// text. An X-Bogosity header in that text is the evidence that the classifier ran.
const char* kSpam[] = {"viagra", "casino", "lottery", "winner", "cheap", "pills", "bitcoin", "prize",
                       "discount", "offer", "unsubscribe", "millions", "inheritance", "urgent", "bonus"};
const char* kGood[] = {"meeting", "project", "report", "thanks", "tomorrow", "review", "schedule", "team",
                       "draft", "lunch", "agenda", "minutes", "budget", "colleague", "holiday"};

// The seed also goes into the Subject and Message-ID, so seed 500 gives "Subject: note 500".
// Training uses seeds 100-119 and 200-219 and the tests 300 and up, so no tested message is one
// the database has already seen.
std::string wordy(const char* const* words, unsigned seed, const std::string& from)
{
    std::mt19937 gen(seed);
    std::string m = "From: " + from + "\r\nTo: bob@example.org\r\nSubject: note " + std::to_string(seed) +
                    "\r\nMessage-ID: <" + std::to_string(seed) + "@example.org>\r\n\r\n";
    // The 15 is the length of both word arrays and must change with them. A line ends after i = 9,
    // 19 and so on, which gives six lines of ten words.
    for (int i = 0; i < 60; i++)
        m += std::string(words[gen() % 15]) + (i % 10 == 9 ? "\r\n" : " ");
    return m;
}

} // namespace

class ReceiveBogofilterTest : public ReceiveTest
{
protected:
    void SetUp() override
    {
        ReceiveTest::SetUp();
        // The skip leaves SetUp at once and the test body is not run, but TearDown still is, so
        // the base SetUp has to come first.
        if (!fs::exists("/usr/bin/bogofilter"))
            GTEST_SKIP() << "bogofilter is not installed";
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        acct->bogo_enable = 1;
        UtilsStrReplace(&acct->bogo_prog, "/usr/bin/bogofilter");
        UtilsStrReplace(&acct->bogo_db, (store / "spam-db").c_str());
        acct->bogo_spam = 0.95;
        acct->bogo_unsure = 0.30;
        ClassifyMailInit(acct, 1); // the database from the shipped text, the spam folders
        // The folder ids are read through these pointers just below, so a missing folder must stop
        // the setup here.
        ASSERT_TRUE(acct->is_spam && acct->is_dubious);
        acct->bogo_action_spam = 2;
        acct->bogo_folder_spam = acct->is_spam->id;
        acct->bogo_action_unsure = 2;
        acct->bogo_folder_unsure = acct->is_dubious->id;
        fs::create_directories(store / "train");
        for (unsigned i = 0; i < 20; i++)
        {
            fs::path s = store / "train" / ("s" + std::to_string(i) + ".msg");
            fs::path g = store / "train" / ("g" + std::to_string(i) + ".msg");
            spill(s, wordy(kSpam, 100 + i, "promo@spam.example"));
            spill(g, wordy(kGood, 200 + i, "boss@work.example"));
            ASSERT_EQ(classify_train_file(acct, s.c_str(), 1), 0);
            ASSERT_EQ(classify_train_file(acct, g.c_str(), 0), 0);
        }
        ClassifyResetTest(); // a restart: the classifier's test runs once again
    }

    // The text of a record's message file.
    std::string text_of(MessageRecord* rec)
    {
        // The folder path is relative to the store and may hold "\" separators, which are turned
        // round before the file is opened.
        std::string rel = std::string(rec->folder->path) + "/" + std::string(rec->file_name);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        return slurp(store / rel);
    }
};

TEST_F(ReceiveBogofilterTest, NewMailIsFiledByItsVerdict)
{
    struct Case
    {
        std::string text;
        FolderRecord* folder;
        // The bit expected after masking with 0x80001800; 0x80000000 is in the mask so that it
        // must be clear in every case.
        uint32_t bit;
        // Zero means that no flag is checked, as for the good mail.
        int status_flag;
    };
    std::vector<Case> cases;
    for (unsigned i = 0; i < 4; i++)
        cases.push_back({wordy(kSpam, 300 + i, "x@spam.example"), acct->is_spam, 0x1000u, MSG_F_SPAM});
    for (unsigned i = 0; i < 4; i++)
        cases.push_back({wordy(kGood, 400 + i, "y@work.example"), acct->inbox, 0u, 0});
    for (unsigned i = 0; i < 2; i++)
    {
        std::string m = "From: z@new.example\r\nSubject: q" + std::to_string(i) + "\r\n\r\n";
        // The words are zqxw0, zqxw7 up to zqxw203 for the first message and zqxw1, zqxw8 up to
        // zqxw204 for the second. None occurs in the training text, so the database has no
        // evidence either way.
        for (int k = 0; k < 30; k++)
            m += "zqxw" + std::to_string(k * 7 + i) + " ";
        cases.push_back({m + "\r\n", acct->is_dubious, 0x800u, MSG_F_GOOD});
    }
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(n++);
        std::string path = drop(c.text);
        MessageRecord* rec = nullptr;
        uint32_t r = MessageReceiveProcess(acct, path.c_str(), &rec, nullptr);
        EXPECT_EQ(r & 0x80001800u, c.bit);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->folder, c.folder);
        if (c.status_flag)
        {
            EXPECT_TRUE(rec->flags & c.status_flag);
        }
        EXPECT_NE(text_of(rec).find("X-Bogosity: "), std::string::npos);
    }
    // The totals match the 4 + 2 + 4 cases, so a message filed twice would show here.
    EXPECT_EQ(count(acct->is_spam), 4);
    EXPECT_EQ(count(acct->is_dubious), 2);
    EXPECT_EQ(count(acct->inbox), 4);
    EXPECT_TRUE(msg_files(dropbox).empty());
}

TEST_F(ReceiveBogofilterTest, SenderInTheAddressBooksSkipsTheClassifier)
{
    acct->addrbook_whitelist = 1;
    addrbook_init(nullptr);
    AddrEntry* e = AddrEntryCreate(nullptr);
    UtilsStrReplace(&e->alias, "promo");
    UtilsStrReplace(&e->email, "promo@spam.example");
    AddrAddEntry(e, -1, 46);
    // The body is pure spam vocabulary, so only the address book entry keeps it out of the spam
    // folder. The sender has a display name here, while the entry holds the bare address.
    std::string path = drop(wordy(kSpam, 500, "Promo <promo@spam.example>"));
    MessageRecord* rec = nullptr;
    EXPECT_EQ(MessageReceiveProcess(acct, path.c_str(), &rec, nullptr), 0u);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->folder, acct->inbox);
    std::string text = text_of(rec);
    // Finding the subject first proves that the right file was read, so the missing header below
    // means something.
    EXPECT_NE(text.find("Subject: note 500"), std::string::npos);
    EXPECT_EQ(text.find("X-Bogosity: "), std::string::npos);
}
