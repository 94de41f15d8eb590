// A mail store whose tools folder holds a dictionary that make_dict builds from a small word
// list, an account, and a fake composition: its body and subject, the words it was asked about,
// scripted decisions and the replacements it made.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compose/spell.h"
#include "core/filedir.h"
#include "store/acct.h"

namespace spelltest {

// The words of the small dictionary.
inline const char* const kWords[] = {
    "the", "cat", "dog", "a", "on", "monday", "bob", "wrote", "night", "knight", "nit", "net", "nut", "hello",
    "world", "is", "this", "test", "spell", "check", "quick", "brown", "fox", "don't", "to", "be",
    "bat", "bet", "bit", "bot", "but", "bait", "beat", "beet", "boat", "boot", "bout", "butt", "bite", "byte",
    "bate", "bute", "bast", "boast", "best", "bust", "at", "it", "of", "and", "x",
};

inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Runs make_dict on a word list; its exit code.
inline int make_dict(const std::filesystem::path& list, const std::filesystem::path& dir)
{
    std::string cmd = std::string("'") + MAKE_DICT_PROGRAM + "' '" + list.string() + "' '" + dir.string() + "'";
    return std::system(cmd.c_str());
}

// One question the fake composition was asked.
struct Asked
{
    std::string word;
    int in_subject;
    int sel_start;
    std::vector<std::string> sugg;
};

// A scripted answer: the button and, for a change, the replacement field's text.
struct Answer
{
    int button;
    std::string field;
};

struct FakeComposition
{
    std::string body;     // as the window holds it: line feeds only
    std::string subject;
    std::vector<Asked> asked;
    std::deque<Answer> answers; // Ignore once they run out
    std::vector<int> progress;
    std::atomic<int> done{0};
    HWND client = 0x7E000001;
};

inline FakeComposition* g_comp = nullptr;

// The window's text with CR LF line ends, as the body is exported.
inline std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

inline void fake_get_texts(SpellSession* s)
{
    s->text = crlf(g_comp->body);
    s->subject = g_comp->subject;
    s->adjustment = 0;
}

inline void fake_replace(SpellSession* s, const char* text, int all)
{
    std::string& target = s->current_in_subject ? g_comp->subject : g_comp->body;
    std::string repl = text ? text : g_comp->answers.empty() ? "" : g_comp->answers.front().field;
    target.replace((size_t)s->sel_start, (size_t)(s->sel_end - s->sel_start), repl);
    if (!text)
        SpellNoteReplacement(s, repl.c_str(), all);
}

inline int fake_ask(SpellSession* s)
{
    const std::string& in = s->current_in_subject ? g_comp->subject : g_comp->body;
    Asked a{in.substr((size_t)s->sel_start, (size_t)(s->sel_end - s->sel_start)), s->current_in_subject,
            s->sel_start, s->sugg};
    g_comp->asked.push_back(a);
    int button = g_comp->answers.empty() ? 4913 : g_comp->answers.front().button;
    SpellPostDecision(s->window, button);
    int stop = SpellWaitDecision(s);
    if (!g_comp->answers.empty())
        g_comp->answers.pop_front();
    return stop;
}

inline void fake_progress(HWND, int percent)
{
    g_comp->progress.push_back(percent);
}

inline void fake_done(HWND)
{
    ++g_comp->done;
}

inline const SpellCompOps kFakeOps = {fake_get_texts, fake_ask, fake_replace, fake_progress, fake_done};

} // namespace spelltest

// Base: ::testing::Test, or the window-model fixture for the spell panel's tests.
template <class Base>
class SpellFixture : public Base
{
protected:
    std::filesystem::path store;
    std::filesystem::path tools;
    AcctRecord acct{};
    char acct_dir[16] = "sp.act";
    std::string quote_pre = "> ";
    spelltest::FakeComposition comp;

    void SetUp() override
    {
        Base::SetUp();
        store = std::filesystem::temp_directory_path() /
                ("spell-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(store);
        tools = store / "tools";
        std::filesystem::create_directories(tools);
        std::filesystem::create_directories(store / acct_dir);
        std::string list;
        for (const char* w : spelltest::kWords)
            list += std::string(w) + "\n";
        spelltest::write_file(store / "words.txt", list);
        ASSERT_EQ(spelltest::make_dict(store / "words.txt", tools), 0);
        FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
        FileDirSetKindDir(FDK_TOOLS, tools.c_str());
        acct.dir = acct_dir;
        acct.quote_pre = quote_pre.data();
        spelltest::g_comp = &comp;
        SpellSetCompOps(&spelltest::kFakeOps);
    }

    void TearDown() override
    {
        SpellSetCompOps(nullptr);
        spelltest::g_comp = nullptr;
        FileDirSetKindDir(FDK_MAILSTORE, nullptr);
        FileDirSetKindDir(FDK_TOOLS, nullptr);
        std::filesystem::remove_all(store);
        Base::TearDown();
    }

    // A session on the fixture's files, for the suggestion and lookup tests.
    SpellSession* session()
    {
        SpellSession* s = nullptr;
        EXPECT_EQ(spell_data_init(&s, comp.client, &acct), 1);
        return s;
    }

    std::vector<std::string> asked_words() const
    {
        std::vector<std::string> w;
        for (const auto& a : comp.asked)
            w.push_back(a.word);
        return w;
    }
};

using SpellTest = SpellFixture<::testing::Test>;
