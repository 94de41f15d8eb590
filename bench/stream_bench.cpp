// Text-mode streams reading a mail folder: a 20 MB file of messages with CR LF line ends, read
// with fgets and with getc (and, for comparison, in binary mode), read a line ahead with a seek
// back to each line, plus writing one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/dos/dos.h"

namespace {

// A folder of messages: headers, a blank line, a body of lines 0 to 76 long, CR LF ends.
std::string mail_folder(size_t size)
{
    std::mt19937 rng(7);
    static const char words[][10] = {"the", "mail", "folder", "client", "message", "index", "from",
                                     "header", "body", "line", "reply", "quoted", "text", "and"};
    auto sentence = [&](size_t max) {
        std::string s;
        size_t len = rng() % (max + 1);
        while (s.size() < len)
        {
            if (!s.empty())
                s += ' ';
            s += words[rng() % std::size(words)];
        }
        return s;
    };
    std::string out;
    out.reserve(size + 4096);
    for (int n = 0; out.size() < size; n++)
    {
        out += "From: Somebody <somebody" + std::to_string(n) + "@example.org>\r\n";
        out += "To: someone@example.net\r\n";
        out += "Subject: " + sentence(60) + "\r\n";
        out += "Date: Mon, 3 Mar 1997 10:1" + std::to_string(n % 10) + ":00 +0100\r\n";
        out += "Message-ID: <" + std::to_string(n * 7919) + "@example.org>\r\n\r\n";
        int lines = 5 + (int)(rng() % 80);
        for (int i = 0; i < lines; i++)
            out += (rng() % 9 == 0 ? std::string() : (rng() % 4 == 0 ? "> " : "") + sentence(74)) + "\r\n";
        out += "\r\n";
    }
    return out;
}

struct Folder
{
    std::filesystem::path dir;
    std::string path;
    size_t size = 0;
    Folder()
    {
        char tmpl[] = "/tmp/corvel-streambench-XXXXXX";
        dir = mkdtemp(tmpl);
        path = (dir / "folder.fld").string();
        std::string data = mail_folder(20u << 20);
        size = data.size();
        std::ofstream(path, std::ios::binary) << data;
    }
    ~Folder() { std::filesystem::remove_all(dir); }
};

const Folder& folder()
{
    static Folder f;
    return f;
}

void BM_TextFgets(benchmark::State& state)
{
    const Folder& f = folder();
    char line[1024];
    for (auto _ : state)
    {
        FILE* fp = PlatFopen(f.path.c_str(), state.range(0) ? "rb" : "r");
        size_t lines = 0;
        while (fgets(line, sizeof line, fp))
            lines++;
        benchmark::DoNotOptimize(lines);
        fclose(fp);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * f.size));
}
BENCHMARK(BM_TextFgets)->ArgName("binary")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextGetc(benchmark::State& state)
{
    const Folder& f = folder();
    for (auto _ : state)
    {
        FILE* fp = PlatFopen(f.path.c_str(), state.range(0) ? "rb" : "r");
        size_t lines = 0;
        int c;
        while ((c = getc(fp)) != EOF)
            lines += c == '\n';
        benchmark::DoNotOptimize(lines);
        fclose(fp);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * f.size));
}
BENCHMARK(BM_TextGetc)->ArgName("binary")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Re-indexing: the offset of every line.
void BM_TextFgetsFtell(benchmark::State& state)
{
    const Folder& f = folder();
    char line[1024];
    for (auto _ : state)
    {
        FILE* fp = PlatFopen(f.path.c_str(), state.range(0) ? "rb" : "r");
        long last = 0;
        while (fgets(line, sizeof line, fp))
            last = ftell(fp);
        if (last != (long)f.size)
            state.SkipWithError("ftell disagrees with the file size");
        fclose(fp);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * f.size));
}
BENCHMARK(BM_TextFgetsFtell)->ArgName("binary")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reader that looks one line ahead (unfolding headers): every line is read, then read again
// after a seek back to where it began.
void BM_TextLookAheadSeekBack(benchmark::State& state)
{
    const Folder& f = folder();
    char line[1024];
    for (auto _ : state)
    {
        FILE* fp = PlatFopen(f.path.c_str(), state.range(0) ? "rb" : "r");
        size_t lines = 0;
        for (;;)
        {
            long at = ftell(fp);
            if (!fgets(line, sizeof line, fp))
                break;
            fseek(fp, at, SEEK_SET);
            if (!fgets(line, sizeof line, fp))
                break;
            lines++;
        }
        benchmark::DoNotOptimize(lines);
        fclose(fp);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * f.size));
}
BENCHMARK(BM_TextLookAheadSeekBack)->ArgName("binary")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing the folder line by line: a safe rewrite (buffered) and a plain "w" stream (every write
// reaches the file at once).
void BM_TextWrite(benchmark::State& state)
{
    const Folder& f = folder();
    std::string text;
    {
        FILE* in = PlatFopen(f.path.c_str(), "r");
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            text.append(buf, n);
        fclose(in);
    }
    std::string out = (f.dir / "out.fld").string();
    for (auto _ : state)
    {
        FILE* fp = state.range(0) ? PlatSafeOpen(out.c_str(), "w") : PlatFopen(out.c_str(), "w");
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            fwrite(text.data() + start, 1, end - start, fp);
            start = end;
        }
        if (state.range(0))
            PlatSafeClose(fp, true);
        else
            fclose(fp);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * f.size));
}
BENCHMARK(BM_TextWrite)->ArgName("safe")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
