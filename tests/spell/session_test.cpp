// Spell check sessions against a fake composition: what is checked, the decisions and their
// bookkeeping, the user dictionary, the exceptions and the final states.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/pm/pm_dlg.h"
#include "spell_fixture.h"

using spelltest::Answer;

namespace {

// Runs spell checks on the fixture's fake composition, without windows. A test sets the body, the
// subject and the scripted answers; for each unknown word the fake records the question in
// comp.asked, posts the next scripted button and applies the decision. Afterwards the test
// compares the words asked, the edited texts and the final state. All tests but the last call
// SpellCheckMessage directly, so the result is complete on return; the last one starts a thread
// and polls comp.done.
std::mutex g_notes_lock;
std::vector<std::string> g_notes;

// The lock pairs with the one in the polling loop of the missing-file test, so a note can be added
// while that test is searching.
void note_hook(const char* title, const char* text)
{
    std::lock_guard<std::mutex> lock(g_notes_lock);
    g_notes.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
}

} // namespace

TEST_F(SpellTest, WhatIsChecked)
{
    struct Case
    {
        const char* body;
        int skip_quote, skip_caps, skip_num;
        const char* prefix;
        const char* exceptions; // xfile.spl, or NULL
        std::vector<std::string> asked;
    };
    // The table keeps only a pointer into this string, so it has to outlive the cases.
    const std::string blob = "teh " + std::string(1024, 'q') + " qwx";
    // No answers are scripted, so each question is answered with Ignore and a word is listed as
    // often as it is asked. A line ending in "wrote:" is passed over, but without the colon it is
    // checked. Several dots split a word while a single one inside stays, so hello...wrld yields
    // wrld and exmple.org is one word. The exception "http:" takes out the whole address up to the
    // space. In the forwarded block the words after the dots of the end marker are checked again.
    const Case cases[] = {
        {"On Mondya, Bob wrote:\nteh cat", 0, 0, 0, "> ", nullptr, {"teh"}},
        {"On Mondya, Bob wrote\nteh cat", 0, 0, 0, "> ", nullptr, {"Mondya", "teh"}},
        {"> xyzzy\nteh", 1, 0, 0, "> ", nullptr, {"teh"}},
        {"> xyzzy\nteh", 0, 0, 0, "> ", nullptr, {"xyzzy", "teh"}},
        {"> xyzzy\nteh", 1, 0, 0, "", nullptr, {}},
        {"NASA teh 2024", 1, 1, 0, "> ", nullptr, {"teh"}},
        {"NASA A4B teh 2024", 0, 0, 0, "> ", nullptr, {"NASA", "A4B", "teh"}},
        {"B52 b52x", 0, 0, 1, "> ", nullptr, {}},
        {"hello...wrld don't dont 'teh'", 0, 0, 0, "> ", nullptr, {"wrld", "dont", "teh"}},
        {"http://exmple.org/pth teh", 0, 0, 0, "> ", nullptr, {"http", "exmple.org", "pth", "teh"}},
        {"http://exmple.org/pth teh", 0, 0, 0, "> ", "http:\n", {"teh"}},
        {"xyzzy teh", 0, 0, 0, "> ", "\n", {}},
        {"teh\n..................Begin Forwarded Message\nxyzzy\n\n...................End Forwarded Message qwx\nfoo",
         1, 0, 0, "> ", nullptr, {"teh", "End", "Forwarded", "Message", "qwx", "foo"}},
        {blob.c_str(), 0, 0, 0, "> ", nullptr, {"teh", "qwx"}}, // a word of 1,024 bytes is passed over
    };
    for (const auto& c : cases)
    {
        // The cases share one composition, and questions would otherwise pile up from case to
        // case.
        comp.asked.clear();
        comp.body = c.body;
        acct.skip_quote = c.skip_quote;
        acct.skip_caps = c.skip_caps;
        acct.skip_num = c.skip_num;
        quote_pre = c.prefix;
        // The assignment may move the string's buffer, so the pointer in the account has to be
        // taken again.
        acct.quote_pre = quote_pre.data();
        // Removes the exceptions of an earlier case; a file that does not exist is no error here.
        std::filesystem::remove(store / acct_dir / "xfile.spl");
        if (c.exceptions)
            spelltest::write_file(store / acct_dir / "xfile.spl", c.exceptions);
        EXPECT_EQ(SpellCheckMessage(comp.client, &acct), SPELL_FINISHED) << c.body;
        EXPECT_EQ(asked_words(), c.asked) << c.body;
    }
}

TEST_F(SpellTest, DecisionsEditTheText)
{
    comp.subject = "A tset of teh";
    comp.body = "teh cat\nTeh dgo is teh\nqwx qwx and brwn";
    // One answer is used up per question, in order, so eight answers match the eight words
    // expected below.
    comp.answers = {
        {4911, "test"},       // subject: tset -> test
        {4913, ""},           // subject: teh ignored once
        {4912, "the"},        // body: teh -> the, and every later "teh"
        {4911, "thw"},        // Teh -> thw, itself unknown: asked again
        {4911, "The"},        // the re-check of thw -> The
        {4911, "dog"},        // dgo
        {4914, ""},           // qwx: ignore all
        {4915, ""},           // brwn: added to user.dic
    };
    EXPECT_EQ(SpellCheckMessage(comp.client, &acct), SPELL_FINISHED);
    // The subject is finished before the body, so changing every teh in the body does not reach
    // the one ignored here.
    EXPECT_EQ(comp.subject, "A test of teh");
    EXPECT_EQ(comp.body, "the cat\nThe dog is the\nqwx qwx and brwn");
    // The teh after "is" is missing because change all replaced it, and the second qwx because of
    // ignore all. The replacement thw is listed as a question of its own.
    EXPECT_EQ(asked_words(), (std::vector<std::string>{"tset", "teh", "teh", "Teh", "thw", "dgo", "qwx", "brwn"}));
    EXPECT_EQ(comp.asked[0].in_subject, 1);
    EXPECT_EQ(comp.asked[2].in_subject, 0);
    // The first entry of the suggestions is the word itself.
    EXPECT_EQ(comp.asked[2].sugg[0], "teh");
    EXPECT_EQ(comp.done.load(), 1);
    EXPECT_EQ(comp.progress.back(), 100);
    EXPECT_EQ(spelltest::read_file(tools / "user.dic"), "brwn\r\n");

    // A second check knows the added word; a user.dic word is known without dictot.dic.
    comp.asked.clear();
    comp.subject.clear();
    // The capital form is known as well, although user.dic holds only brwn.
    comp.body = "Brwn brwn";
    EXPECT_EQ(SpellCheckMessage(comp.client, &acct), SPELL_FINISHED);
    EXPECT_TRUE(comp.asked.empty());
}

TEST_F(SpellTest, StopsAndEmptyTexts)
{
    comp.subject = "tset";
    comp.body = "teh";
    comp.answers = {{4916, ""}};
    EXPECT_EQ(SpellCheckMessage(comp.client, &acct), SPELL_USER_STOP);
    EXPECT_EQ(asked_words(), (std::vector<std::string>{"tset"})) << "the body stays unchecked";

    comp.asked.clear();
    comp.subject.clear();
    comp.body = "teh qwx";
    // This button ends the check at once with its own state, so qwx is not asked.
    comp.answers = {{4918, ""}};
    EXPECT_EQ(SpellCheckMessage(comp.client, &acct), SPELL_CLOSING);
    EXPECT_EQ(asked_words(), (std::vector<std::string>{"teh"}));

    comp.asked.clear();
    // With an empty body the check ends in the subject's state, whether the subject is empty too
    // or has only known words.
    comp.body.clear();
    EXPECT_EQ(SpellCheckMessage(comp.client, &acct), SPELL_SUBJECT_DONE) << "nothing to check";
    comp.subject = "the cat";
    EXPECT_EQ(SpellCheckMessage(comp.client, &acct), SPELL_SUBJECT_DONE);
    EXPECT_TRUE(comp.asked.empty());
}

TEST_F(SpellTest, ChangeAllComparesByteForByte)
{
    comp.body = "teh x Teh teh";
    // The first answer is kept for the exact bytes of teh: Teh is asked separately, and the last
    // teh is changed without a question.
    comp.answers = {{4912, "the"}, {4911, "The"}};
    EXPECT_EQ(SpellCheckMessage(comp.client, &acct), SPELL_FINISHED);
    EXPECT_EQ(asked_words(), (std::vector<std::string>{"teh", "Teh"}));
    EXPECT_EQ(comp.body, "the x The the");
}

TEST_F(SpellTest, MissingDictionaryFile)
{
    PmSetBoxLogHook(note_hook);
    std::filesystem::remove(tools / "dipthong.hdr");
    comp.body = "teh";
    EXPECT_EQ(SpellCheckMessage(comp.client, &acct), SPELL_NOT_STARTED);
    EXPECT_TRUE(comp.asked.empty());
    std::string want = "The dictionary file [dipthong.hdr] for the spell checker was not found in [" + tools.string() + "].";
    bool seen = false;
    // The note may arrive after the check has returned, so the log is polled for about 2 seconds.
    // The lock is confined to the inner block; held during the sleep it would keep the hook from
    // adding the note.
    for (int i = 0; i < 200 && !seen; ++i)
    {
        {
            std::lock_guard<std::mutex> lock(g_notes_lock);
            for (const std::string& n : g_notes)
                seen = seen || n.find(want) != std::string::npos;
        }
        if (!seen)
            usleep(10000);
    }
    EXPECT_TRUE(seen) << want;
    PmSetBoxLogHook(nullptr);
}

TEST_F(SpellTest, CheckInItsOwnThread)
{
    comp.body = "teh";
    // The first check uses up this answer. The second one finds the corrected word and has nothing
    // to ask.
    comp.answers = {{4911, "the"}};
    ASSERT_EQ(SpellCheckStart(comp.client, &acct), 1);
    for (int i = 0; i < 500 && comp.done == 0; ++i)
        usleep(10000);
    EXPECT_EQ(comp.done.load(), 1);
    for (int i = 0; i < 100 && SpellCheckStart(comp.client, &acct) == 0; ++i)
        usleep(10000); // the thread forgets the window when it ends
    // Waits for the second check's done call, because TearDown clears g_comp and deletes the
    // dictionary folder that a running check still uses.
    for (int i = 0; i < 500 && comp.done == 1; ++i)
        usleep(10000);
    EXPECT_EQ(comp.body, "the");
}
