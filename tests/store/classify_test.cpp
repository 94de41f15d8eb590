// The spam classifier: database creation and training with the real bogofilter, the verdicts
// of new messages after a restart, the exit-code mapping and file handling with a stand-in
// program, maintenance and recovery of the database files.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "../core/core_fixture.h"
#include "core/filedir.h"
#include "store/acct.h"
#include "store/classify.h"
#include "store/folder.h"
#include "store/message.h"

namespace fs = std::filesystem;

namespace {

// Fifteen words in each list, which is the n the callers pass to message(). The lists share no
// word, so a trained word counts for one side only.
const char* kSpamWords[] = {"viagra", "casino", "lottery", "winner", "cheap", "pills", "bitcoin", "prize",
                            "discount", "offer", "unsubscribe", "millions", "inheritance", "urgent", "bonus"};
const char* kGoodWords[] = {"meeting", "project", "report", "thanks", "tomorrow", "review", "schedule", "team",
                            "draft", "lunch", "agenda", "minutes", "budget", "colleague", "holiday"};

// The same seed gives the same text on every run, since the output of std::mt19937 is fixed by the
// standard. The seed also goes into Subject and Message-Id, so two messages with different seeds
// differ in their headers too.
std::string message(const char* const* words, size_t n, unsigned seed, const char* from)
{
    std::mt19937 gen(seed);
    std::string m = std::string("From: ") + from + "\nTo: me@example.org\nSubject: note " + std::to_string(seed) +
                    "\nMessage-Id: <" + std::to_string(seed) + "@example.org>\n\n";
    // Sixty words in lines of ten: i = 9, 19 and so on up to 59 end a line, so the body also ends
    // with a line break.
    for (int i = 0; i < 60; i++)
        m += std::string(words[gen() % n]) + (i % 10 == 9 ? "\n" : " ");
    return m;
}

} // namespace

class ClassifyTest : public MailStoreTest
{
protected:
    // Zeroed, so bogo_args stays null until a test sets it.
    AcctRecord acct{};

    void SetUp() override
    {
        MailStoreTest::SetUp();
        // The final 1 replaces a value that the environment already holds.
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        // The once-per-session state lives outside the fixture. Without this reset a test could
        // inherit the result of the one before it in the same process.
        ClassifyResetTest();
        acct.id = 1;
        acct.bogo_enable = 1;
        // Heap copies, because TearDown() frees these fields and fake_program() replaces one of
        // them.
        acct.bogo_prog = strdup("/usr/bin/bogofilter");
        acct.bogo_db = strdup((store / "spam-db").c_str());
        acct.bogo_spam = 0.95;
        acct.bogo_unsure = 0.30;
    }

    void TearDown() override
    {
        // Frees what the fields point to now, so a test that replaces a string must free the old
        // one first. free() accepts the null that bogo_args usually holds.
        std::free(acct.bogo_prog);
        std::free(acct.bogo_db);
        std::free(acct.bogo_args);
        ClassifyResetTest();
        MailStoreTest::TearDown();
    }

    // Replaces an existing file. The temporary stream closes at the end of the statement, so the
    // content is written out before the next call reads the file.
    void write(const fs::path& p, const std::string& t)
    {
        std::ofstream(p, std::ios::binary) << t;
    }

    // A stand-in classifier: copies -I to -O with a header unless FAKE_NOOUT is set, exits FAKE_EXIT.
    void fake_program()
    {
        fs::create_directory(store / "bin");
        // The script looks at one argument per round and takes the one after -I or -O as the path.
        // The header goes in front of the copied message, so a replaced file starts with "X-Fake:
        // yes". With FAKE_EXIT unset the exit code is 0.
        write(store / "bin" / "bogofilter",
              "#!/bin/sh\nin=''; out=''\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in -I) in=\"$2\";; -O) out=\"$2\";; esac\n"
              "  shift\ndone\nif [ -z \"$FAKE_NOOUT\" ] && [ -n \"$out\" ]; then { echo 'X-Fake: yes'; cat \"$in\"; } > \"$out\"; fi\n"
              "exit ${FAKE_EXIT:-0}\n");
        write(store / "bin" / "bogoutil", "#!/bin/sh\nexit 0\n");
        // A file made by the stream has no execute permission, so it must be added before the
        // programs can be started.
        fs::permissions(store / "bin" / "bogofilter", fs::perms::owner_all);
        fs::permissions(store / "bin" / "bogoutil", fs::perms::owner_all);
        fs::create_directories(store / "spam-db");
        // One byte is enough to make the file non-empty. RecoveryOfDatabaseFiles shows that an
        // empty one can be replaced.
        write(store / "spam-db" / "wordlist.db", "x");
        std::free(acct.bogo_prog);
        acct.bogo_prog = strdup((store / "bin" / "bogofilter").c_str());
    }
};

TEST_F(ClassifyTest, TrainAndClassifyWithBogofilter)
{
    // the first test creates the database from the shipped text
    classifier_test(&acct);
    // ASSERT rather than EXPECT: without the program and its database the training below would
    // mean nothing.
    ASSERT_TRUE(ClassifyProgramFound());
    ASSERT_TRUE(ClassifyUtilityFound());
    ASSERT_TRUE(ClassifyDatabasePresent());
    ASSERT_GT(fs::file_size(store / "spam-db" / "wordlist.db"), 0u);
    fs::create_directory(store / "train");
    // Training uses seeds 100 to 119 and 200 to 219, the verdicts below 300 to 303 and 400 to 403,
    // so no classified message was trained as such. The third argument of classify_train_file() is
    // 1 for spam and 0 for good.
    for (unsigned i = 0; i < 20; i++)
    {
        fs::path s = store / "train" / ("s" + std::to_string(i) + ".msg");
        fs::path g = store / "train" / ("g" + std::to_string(i) + ".msg");
        write(s, message(kSpamWords, 15, 100 + i, "promo@spam.example"));
        write(g, message(kGoodWords, 15, 200 + i, "boss@work.example"));
        EXPECT_EQ(classify_train_file(&acct, s.c_str(), 1), 0);
        EXPECT_EQ(classify_train_file(&acct, g.c_str(), 0), 0);
    }
    // a new session: the test runs again once and finds the database
    ClassifyResetTest();
    struct Case
    {
        std::string text;
        int want;
    };
    std::vector<Case> cases;
    for (unsigned i = 0; i < 4; i++)
        cases.push_back({message(kSpamWords, 15, 300 + i, "x@spam.example"), CLASSIFY_SPAM});
    for (unsigned i = 0; i < 4; i++)
        cases.push_back({message(kGoodWords, 15, 400 + i, "y@work.example"), CLASSIFY_HAM});
    for (unsigned i = 0; i < 2; i++)
    {
        // words neither list has seen
        std::string m = "From: z@new.example\nSubject: q\n\n";
        // Message i = 0 gets the numbers 0, 7, 14 up to 203, message i = 1 gets 1, 8, 15 up to
        // 204, so the two share none of these words.
        for (int k = 0; k < 30; k++)
            m += "zqxw" + std::to_string(k * 7 + i) + " ";
        cases.push_back({m + "\n", CLASSIFY_UNSURE});
    }
    fs::create_directory(store / "in");
    int n = 0;
    for (const Case& c : cases)
    {
        // Ten cases, so the appended number stays one digit and the base name eight characters
        // long.
        fs::path p = store / "in" / ("0Q1W2E3" + std::to_string(n++) + ".MSG");
        write(p, c.text);
        // n was already raised when the name was built, so a failure of the first case reports 1.
        EXPECT_EQ(ClassifyMailClassify(&acct, p.c_str()), c.want) << n;
        std::string out = slurp(p);
        // The leading line break in the search text means the header must start a line of its own,
        // after at least one other line.
        EXPECT_NE(out.find("\nX-Bogosity: "), std::string::npos) << out.substr(0, 80);
        EXPECT_NE(out.find(c.text.substr(0, 20)), std::string::npos);
        fs::path bgo = p;
        // The classifier's output goes to a .bgo file beside the message. After a verdict it has
        // taken the message's place and must be gone.
        bgo.replace_extension(".bgo");
        EXPECT_FALSE(fs::exists(bgo));
    }
    // maintenance keeps a backup and a working database
    ClassifyCleanDB(&acct);
    EXPECT_TRUE(fs::exists(store / "spam-db" / "list-bkp.db"));
    EXPECT_FALSE(fs::exists(store / "spam-db" / "wordnew.db"));
    fs::path again = store / "in" / "again.msg";
    // A fresh copy of the text, because the file of case 0 now carries the added header.
    write(again, cases[0].text);
    EXPECT_EQ(ClassifyMailClassify(&acct, again.c_str()), CLASSIFY_SPAM);
}

TEST_F(ClassifyTest, ExitCodesAndFiles)
{
    fake_program();
    // Exit codes 0, 1 and 2 are verdicts and 3 is an I/O error. Another code comes back raised by
    // one, so 7 gives 8. The last row has a valid code but no output file, which also counts as an
    // I/O error.
    struct Case
    {
        const char* exit_code;
        bool no_output;
        int want;
        bool replaced;
    } cases[] = {
        {"0", false, CLASSIFY_SPAM, true},   {"1", false, CLASSIFY_HAM, true},
        {"2", false, CLASSIFY_UNSURE, true}, {"3", false, CLASSIFY_IO_ERROR, false},
        {"7", false, 8, false},              {"2", true, CLASSIFY_IO_ERROR, false},
    };
    for (const Case& c : cases)
    {
        setenv("FAKE_EXIT", c.exit_code, 1);
        if (c.no_output)
            setenv("FAKE_NOOUT", "1", 1);
        else
            unsetenv("FAKE_NOOUT");
        fs::path msg = store / "0Q1W2E3R.MSG", bgo = store / "0Q1W2E3R.bgo";
        // The rows with exit codes 3 and 7 leave their .bgo file behind, which would spoil the
        // check of the next row.
        fs::remove(bgo);
        write(msg, "Subject: hi\n\nbody\n");
        EXPECT_EQ(ClassifyMailClassify(&acct, msg.c_str()), c.want) << c.exit_code;
        std::string now = slurp(msg);
        EXPECT_EQ(now.find("X-Fake: yes") == 0, c.replaced) << c.exit_code;
        EXPECT_NE(now.find("body"), std::string::npos);
        // Output that was written but not used stays on disk: true for codes 3 and 7, false for
        // the row that writes none.
        EXPECT_EQ(fs::exists(bgo), !c.replaced && !c.no_output) << c.exit_code;
    }
    // The environment belongs to the whole process, so later calls and tests would see these
    // values.
    unsetenv("FAKE_EXIT");
    unsetenv("FAKE_NOOUT");
    // off, or missing arguments: nothing runs
    fs::path msg = store / "x.msg";
    write(msg, "Subject: hi\n\nbody\n");
    acct.bogo_enable = 0;
    EXPECT_EQ(ClassifyMailClassify(&acct, msg.c_str()), CLASSIFY_NONE);
    EXPECT_EQ(slurp(msg), "Subject: hi\n\nbody\n");
    acct.bogo_enable = 1;
    EXPECT_EQ(ClassifyMailClassify(nullptr, msg.c_str()), CLASSIFY_NONE);
    EXPECT_EQ(ClassifyMailClassify(&acct, nullptr), CLASSIFY_NONE);
    // arguments with blanks or shell characters stay single arguments
    acct.bogo_args = strdup("-v");
    fs::path odd = store / "a b;touch pwned.msg";
    write(odd, "Subject: x\n\n");
    // With FAKE_EXIT unset the script exits with 0, hence the spam verdict.
    EXPECT_EQ(ClassifyMailClassify(&acct, odd.c_str()), CLASSIFY_SPAM);
    EXPECT_FALSE(fs::exists(store / "pwned"));
}

TEST_F(ClassifyTest, RecoveryOfDatabaseFiles)
{
    fake_program();
    fs::path db = store / "spam-db";
    // a rebuild that did not finish: the new database replaces the empty one
    write(db / "wordlist.db", "");
    write(db / "wordnew.db", "rebuilt");
    classifier_test(&acct);
    EXPECT_EQ(slurp(db / "wordlist.db"), "rebuilt");
    EXPECT_FALSE(fs::exists(db / "wordnew.db"));
    EXPECT_TRUE(ClassifyDatabasePresent());
    // a missing database comes back from the backup
    ClassifyResetTest();
    // The reset above is needed, or the next classifier_test() would return without looking at the
    // files.
    fs::remove(db / "wordlist.db");
    write(db / "list-bkp.db", "backup");
    classifier_test(&acct);
    EXPECT_EQ(slurp(db / "wordlist.db"), "backup");
    // the test runs once per session
    fs::remove(db / "wordlist.db");
    // The same situation as before, a database file that is gone, but without a reset in between,
    // so nothing is restored.
    classifier_test(&acct);
    EXPECT_FALSE(fs::exists(db / "wordlist.db"));
}

TEST_F(ClassifyTest, MissingProgram)
{
    std::free(acct.bogo_prog);
    // The directory "none" is never created, so the path cannot name a program.
    acct.bogo_prog = strdup((store / "none" / "bogofilter").c_str());
    fs::path msg = store / "x.msg";
    write(msg, "Subject: hi\n\n");
    // A program that cannot be found gives no verdict, not an error. The classification itself
    // starts the session's test, whose result the next line reads.
    EXPECT_EQ(ClassifyMailClassify(&acct, msg.c_str()), CLASSIFY_NONE);
    EXPECT_FALSE(ClassifyProgramFound());
    EXPECT_EQ(classify_exec_program(nullptr, {"x"}, 0, "info"), -1);
}
