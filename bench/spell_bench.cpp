// The spell checker on the dictionary the build made from the word list: a whole check of a
// 5,000-word body, dictionary load included (a check loads it each time); and how often the
// right word of 200 common misspellings is among the first five suggestions, beside the same
// figure for aspell (Debian's aspell and aspell-en) when it is installed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compose/spell.h"
#include "core/filedir.h"
#include "store/acct.h"

namespace {

// Text that get_texts hands to the checker. BM_SpellCheck5000Words fills it before its timed loop,
// so building the body is not measured.
std::string g_body;

void get_texts(SpellSession* s)
{
    s->text = g_body;
    s->subject.clear();
}

// Stands in for the user: the answer is posted to the session's window before the wait, so the
// wait has a decision to pick up and the check runs on unattended.
int ask(SpellSession* s)
{
    SpellPostDecision(s->window, 4914); // Ignore All
    return SpellWaitDecision(s);
}

void replace(SpellSession*, const char*, int) {}
void progress(HWND, int) {}
void done(HWND) {}

const SpellCompOps kOps = {get_texts, ask, replace, progress, done};

// Takes the first two whitespace-separated fields of each line, the wrong word and then the right
// one. Further fields are ignored, lines with fewer than two are skipped, and a file that cannot
// be opened gives an empty list.
std::vector<std::pair<std::string, std::string>> misspellings()
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::ifstream in(CORVEL_SOURCE_DIR "/tests/spell/data/misspellings.txt");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string wrong, right;
        if (line.empty() || line[0] == '#' || !(fields >> wrong >> right))
            continue;
        pairs.emplace_back(wrong, right);
    }
    return pairs;
}

// SkipWithError only marks the run as failed and does not leave the benchmark, so callers must
// return when this gives false.
bool use_dictionary(benchmark::State& state)
{
    FileDirSetKindDir(FDK_TOOLS, CORVEL_BENCH_DICT_DIR);
    std::ifstream probe(CORVEL_BENCH_DICT_DIR "/dictot.dic");
    if (!probe)
        state.SkipWithError("no dictionary built (the word list is not installed)");
    return bool(probe);
}

// 5,000 words of the dictionary in lines of 12, one in fifty misspelled.
std::string make_body()
{
    std::ifstream in(CORVEL_BENCH_DICT_DIR "/dictot.dic");
    std::vector<std::string> words;
    std::string w;
    // Cuts a CR LF line at its CR; without a CR, find gives npos and substr keeps the whole line.
    while (std::getline(in, w))
        words.push_back(w.substr(0, w.find('\r')));
    auto wrong = misspellings();
    std::string body;
    for (int i = 0; i < 5000 && !words.empty(); ++i)
    {
        // Positions 49, 99, 149 and so on take misspellings 0, 1, 2, starting over when the list
        // runs out, which makes 100 in 5,000. The others step through the dictionary by 7919
        // modulo its size, so neighbours in the body are not neighbours in the list.
        body += i % 50 == 49 ? wrong[(size_t)(i / 50) % wrong.size()].first : words[((size_t)i * 7919) % words.size()];
        body += i % 12 == 11 ? "\r\n" : " ";
    }
    return body;
}

void BM_SpellCheck5000Words(benchmark::State& state)
{
    if (!use_dictionary(state))
        return;
    g_body = make_body();
    SpellSetCompOps(&kOps);
    AcctRecord acct{};
    for (auto _ : state)
        benchmark::DoNotOptimize(SpellCheckMessage(0x7E000002, &acct));
    // kOps stays registered for all iterations and is taken out only after the last check.
    SpellSetCompOps(nullptr);
}
BENCHMARK(BM_SpellCheck5000Words)->Unit(benchmark::kMillisecond)->Iterations(10);

// The first five suggestions of aspell for each word, in order; empty when aspell cannot run.
std::vector<std::vector<std::string>> aspell_suggestions(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::vector<std::vector<std::string>> out;
    char path[] = "/tmp/spell-bench-XXXXXX";
    // mkstemp fills in the X's in place, so path must be a writable array, and it holds the real
    // name from here on.
    int fd = mkstemp(path);
    if (fd < 0)
        return out;
    std::string text;
    for (const auto& p : pairs)
        text += "^" + p.first + "\n"; // "^": the line is data, never a command
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    std::string cmd = std::string("aspell -a --lang=en_US < ") + path + " 2>/dev/null";
    FILE* in = ok ? popen(cmd.c_str(), "r") : nullptr;
    if (in)
    {
        char line[8192];
        while (std::fgets(line, sizeof line, in))
        {
            std::string l = line;
            // A word that is correct or has no suggestions still gets an empty list, because
            // callers match lists to pairs by position. Banner and blank lines add nothing.
            if (l[0] == '*' || l[0] == '#')
                out.emplace_back();
            else if (l[0] == '&')
            {
                std::vector<std::string> list;
                std::istringstream rest(l.substr(l.find(':') + 1));
                std::string item;
                // The size is tested first, so reading stops after five items.
                while (list.size() < 5 && std::getline(rest, item, ','))
                {
                    size_t b = item.find_first_not_of(" \r\n");
                    size_t e = item.find_last_not_of(" \r\n");
                    if (b != std::string::npos)
                        list.push_back(item.substr(b, e - b + 1));
                }
                out.push_back(list);
            }
        }
        // A shell that cannot find aspell also ends with a nonzero status, so partial output is
        // dropped here.
        if (pclose(in) != 0)
            out.clear();
    }
    std::remove(path);
    // With one list too many or too few, later words would be scored against the wrong
    // suggestions, so the whole result is given up.
    if (out.size() != pairs.size())
        out.clear();
    return out;
}

void BM_SuggestionsTop5(benchmark::State& state)
{
    if (!use_dictionary(state))
        return;
    auto pairs = misspellings();
    AcctRecord acct{};
    SpellSession* s = nullptr;
    if (spell_data_init(&s, 0x7E000003, &acct) != 1)
    {
        state.SkipWithError("the dictionary cannot be loaded");
        return;
    }
    int top1 = 0, top5 = 0;
    for (auto _ : state)
    {
        // Reset on each pass, so the percentages describe one pass and not a sum.
        top1 = top5 = 0;
        for (const auto& p : pairs)
        {
            SpellResult r;
            r.word = p.first;
            splchk_suggest(s, &r);
            // Ranks run from 1 to 5 and element 0 is not scored; a match at index 1 counts for
            // both top1 and top5.
            for (size_t i = 1; i < r.sugg.size() && i <= 5; ++i)
                if (r.sugg[i] == p.second)
                {
                    top5++;
                    top1 += i == 1;
                    break;
                }
        }
    }
    spell_data_free(s);
    state.counters["words"] = (double)pairs.size();
    state.counters["corvel_top1_pct"] = 100.0 * top1 / (double)pairs.size();
    state.counters["corvel_top5_pct"] = 100.0 * top5 / (double)pairs.size();
    auto theirs = aspell_suggestions(pairs);
    // Without aspell results its counters are left out, not reported as zero.
    if (!theirs.empty())
    {
        // These lists count from 0, unlike r.sugg, and already hold at most five entries, so j
        // needs no upper limit of its own.
        int a1 = 0, a5 = 0;
        for (size_t i = 0; i < pairs.size(); ++i)
            for (size_t j = 0; j < theirs[i].size(); ++j)
                if (theirs[i][j] == pairs[i].second)
                {
                    a5++;
                    a1 += j == 0;
                    break;
                }
        state.counters["aspell_top1_pct"] = 100.0 * a1 / (double)pairs.size();
        state.counters["aspell_top5_pct"] = 100.0 * a5 / (double)pairs.size();
    }
}
BENCHMARK(BM_SuggestionsTop5)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
