// HTML to display text in MB/s: mail-like HTML of 1 MB and 10 MB (the larger must cost no more
// than about ten times the smaller), and inputs made to defeat a conversion that is not linear
// (many "<" without a near ">", unclosed runs closed far away, unclosed comments, many links).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "format/html.h"
#include "platform/uni/uni.h"

namespace {

// Mail-like HTML: paragraphs of words with formatting, links, entities and references, list
// items and table cells, a style block and comments, as newsletters and replies have them.
std::string mail_html(size_t size)
{
    std::mt19937 rng(7);
    const char* words[] = {"the", "message", "text", "mail", "reply", "a", "line", "with", "some", "more",
                           "words,", "and", "then.", "of", "to", "it", "is", "caf\xC3\xA9", "Gr\u00FC\u00DFe",
                           "&amp;", "&nbsp;", "&rsquo;", "&#8217;", "&#x20AC;", "&eacute;", "www.example.com",
                           "me@example.org", "http://example.org/a/b?c=1"};
    const char* tags[] = {"<b>", "</b>", "<i>", "</i>", "<br>", "<font face=\"Arial\" color=\"#333333\">", "</font>",
                          "<a href=\"https://example.net/x\">", "</a>", "<span style=\"color:red\">", "</span>"};
    std::string s = "<html><head><title>News</title><style type=\"text/css\">p { margin: 0 } a > b {}</style>"
                    "</head><body bgcolor=\"#ffffff\">\n";
    while (s.size() < size)
    {
        int block = static_cast<int>(rng() % 10);
        if (block == 0)
            s += "<!--[if mso]><xml><o:x>1</o:x></xml><![endif]-->\n";
        s += block < 6 ? "<p>" : block < 8 ? "<ul>\n<li>" : "<table><tr><td>";
        for (int w = 0, n = 20 + static_cast<int>(rng() % 40); w < n; w++)
        {
            if (rng() % 6 == 0)
                s += tags[rng() % (sizeof tags / sizeof tags[0])];
            s += words[rng() % (sizeof words / sizeof words[0])];
            s += rng() % 12 == 0 ? "\n" : " ";
        }
        s += block < 6 ? "</p>\n" : block < 8 ? "</li>\n</ul>\n" : "</td></tr></table>\n";
    }
    s += "</body></html>\n";
    return s;
}

void convert(benchmark::State& state, const std::string& html)
{
    PlatSetProcessCodePage(1208);
    HTMLInit();
    for (auto _ : state)
    {
        HTMLFile* doc = HTMLize("bench", html.data(), static_cast<int>(html.size()), 1, 0, 1);
        if (!doc)
        {
            state.SkipWithError("HTMLize failed");
            break;
        }
        benchmark::DoNotOptimize(doc->text);
        HTMLFileFree(doc, 1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_HtmlMail(benchmark::State& state)
{
    static std::string small = mail_html(1 << 20), large = mail_html(10 << 20);
    convert(state, state.range(0) == 1 ? small : large);
}
BENCHMARK(BM_HtmlMail)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Inputs of a few MB made to be slow: "<" without ">" in reach, runs closed far from where they
// open and closings without an open run, a comment that never closes, words that are all links.
void BM_HtmlHostile(benchmark::State& state)
{
    static const std::string cases[] = {
        "<html>" + std::string(5 << 20, '<') + ">",
        [] {
            std::string s = "<html>";
            for (int i = 0; i < 200000; i++)
                s += "<b>";
            for (int i = 0; i < 200000; i++)
                s += "<i>";
            for (int i = 0; i < 200000; i++)
                s += "</b></u>";
            return s;
        }(),
        [] {
            std::string s = "<html>";
            while (s.size() < (5u << 20))
                s += "<!-- a > ";
            return s;
        }(),
        [] {
            std::string s = "<html>";
            while (s.size() < (5u << 20))
                s += "www.example.com a@b.org ";
            return s;
        }(),
    };
    convert(state, cases[state.range(0)]);
}
BENCHMARK(BM_HtmlHostile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
