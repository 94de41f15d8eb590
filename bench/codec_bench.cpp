// Base64 and quoted-printable encoding and decoding in MB/s, against coreutils' base64 (the
// same buffer through a pipe) and, when the build found it, GMime 3.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/utils_str.h"
#include "format/encode.h"

#ifdef CORVEL_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

constexpr size_t kSize = 4 << 20;         // bytes per run of our codecs and GMime's
constexpr size_t kPipeSize = 64 << 20;     // bytes per run of coreutils: its start-up fades

const std::string& binary_data(size_t size)
{
    static std::string small, large;
    std::string& s = size == kSize ? small : large;
    if (s.empty())
    {
        std::mt19937 rng(1);
        s.resize(size);
        for (char& c : s)
            c = static_cast<char>(rng());
    }
    return s;
}

// Mail text: lines of words, mostly ASCII, one in about twelve words with 8-bit letters or an
// equals sign.
const std::string& text_data()
{
    static std::string s;
    if (s.empty())
    {
        std::mt19937 rng(2);
        const char* words[] = {"the",  "message", "text", "mail",   "quoted-printable", "a",     "line",
                               "with", "some",    "more", "words,", "and",              "then.", "of",
                               "to",   "it",      "is",   "that",   "=",                "Gr\xC3\xBC\xC3\x9F" "e",
                               "caf\xC3\xA9", "na\xC3\xAFve", "for", "this"};
        constexpr size_t kWords = sizeof words / sizeof words[0];
        size_t column = 0;
        while (s.size() < kSize)
        {
            const char* w = words[rng() % kWords];
            s += w;
            column += std::strlen(w);
            if (column > 60)
            {
                s += '\n';
                column = 0;
            }
            else
            {
                s += ' ';
                column++;
            }
        }
    }
    return s;
}

std::string encoded_base64(size_t size)
{
    const std::string& data = binary_data(size);
    unsigned n = 0;
    char* p = Base64Encode(data.data(), static_cast<int>(data.size()), nullptr, &n);
    std::string s(p, n);
    std::free(p);
    return s;
}

void BM_Base64Encode(benchmark::State& state)
{
    const std::string& data = binary_data(kSize);
    for (auto _ : state)
    {
        char* p = Base64Encode(data.data(), static_cast<int>(data.size()), nullptr, nullptr);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state)
{
    std::string text = encoded_base64(kSize);
    for (auto _ : state)
    {
        unsigned n = 0;
        char* p = Base64Decode(text.c_str(), static_cast<int>(text.size()), nullptr, &n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    // Throughput of the decoded bytes, as for the encoder.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Base64Decode);

void BM_QpEncodeBody(benchmark::State& state)
{
    const std::string& text = text_data();
    UtilsStrBuf out = {};
    for (auto _ : state)
    {
        encode_qp_line(text.c_str(), &out, 1);
        benchmark::DoNotOptimize(out.data);
    }
    std::free(out.data);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QpEncodeBody);

void BM_QpDecode(benchmark::State& state)
{
    const std::string& text = text_data();
    char* encoded = EncodeQPString(text.c_str(), 0, 1, nullptr);
    for (auto _ : state)
    {
        int n = 0;
        char* p = decode_q_string(encoded, &n);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    std::free(encoded);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QpDecode);

// coreutils: the same kind of buffer written through a pipe into "base64", whose output goes
// to /dev/null. Real time, since the work is done by the child process.
void pipe_through(benchmark::State& state, const char* command, const std::string& input, size_t bytes)
{
    for (auto _ : state)
    {
        FILE* p = popen(command, "w");
        if (!p)
        {
            state.SkipWithError("base64 could not be started");
            return;
        }
        std::fwrite(input.data(), 1, input.size(), p);
        if (pclose(p) != 0)
        {
            state.SkipWithError("base64 failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_CoreutilsBase64Encode(benchmark::State& state)
{
    pipe_through(state, "base64 -w0 >/dev/null", binary_data(kPipeSize), kPipeSize);
}
BENCHMARK(BM_CoreutilsBase64Encode)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CoreutilsBase64Decode(benchmark::State& state)
{
    static const std::string text = encoded_base64(kPipeSize);
    pipe_through(state, "base64 -d >/dev/null", text, kPipeSize);
}
BENCHMARK(BM_CoreutilsBase64Decode)->UseRealTime()->Unit(benchmark::kMillisecond);

// coreutils reading the buffer from a file in the page cache, which no pipe slows down.
std::string temp_file(const std::string& data)
{
    char name[] = "/tmp/corvel-codec-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return std::string();
    FILE* f = fdopen(fd, "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return name;
}

void run_on_file(benchmark::State& state, const char* options, const std::string& input, size_t bytes)
{
    std::string path = temp_file(input);
    if (path.empty())
    {
        state.SkipWithError("no temporary file");
        return;
    }
    std::string command = std::string("base64 ") + options + " <" + path + " >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
        {
            state.SkipWithError("base64 failed");
            break;
        }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_CoreutilsBase64EncodeFile(benchmark::State& state)
{
    run_on_file(state, "-w72", binary_data(kPipeSize), kPipeSize);
}
BENCHMARK(BM_CoreutilsBase64EncodeFile)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CoreutilsBase64DecodeFile(benchmark::State& state)
{
    static const std::string text = encoded_base64(kPipeSize);
    run_on_file(state, "-d", text, kPipeSize);
}
BENCHMARK(BM_CoreutilsBase64DecodeFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// The client's own file encoder on the same file: lines of 72 characters into /dev/null.
void BM_EncodeB64File(benchmark::State& state)
{
    std::string path = temp_file(binary_data(kPipeSize));
    FILE* out = std::fopen("/dev/null", "wb");
    if (path.empty() || !out)
    {
        state.SkipWithError("no temporary file");
        return;
    }
    for (auto _ : state)
        if (!encode_b64_file(path.c_str(), out))
        {
            state.SkipWithError("encode_b64_file failed");
            break;
        }
    std::fclose(out);
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPipeSize));
}
BENCHMARK(BM_EncodeB64File)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same pipe with "cat" in place of base64: what the pipe alone costs.
void BM_PipeOnly(benchmark::State& state)
{
    pipe_through(state, "cat >/dev/null", binary_data(kPipeSize), kPipeSize);
}
BENCHMARK(BM_PipeOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

// Our base64 on the pipe's buffer size, for a like-for-like figure.
void BM_Base64EncodeLarge(benchmark::State& state)
{
    const std::string& data = binary_data(kPipeSize);
    for (auto _ : state)
    {
        char* p = Base64Encode(data.data(), static_cast<int>(data.size()), nullptr, nullptr);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64EncodeLarge)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same into the caller's buffer, which leaves out the fresh pages of a new result.
void BM_Base64EncodeLargeIntoBuffer(benchmark::State& state)
{
    const std::string& data = binary_data(kPipeSize);
    std::string out(data.size() / 3 * 4 + 8, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Encode(data.data(), static_cast<int>(data.size()), out.data(), nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64EncodeLargeIntoBuffer)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Base64DecodeLargeIntoBuffer(benchmark::State& state)
{
    static const std::string text = encoded_base64(kPipeSize);
    std::string out(text.size() / 4 * 3 + 8, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Decode(text.c_str(), static_cast<int>(text.size()), out.data(), nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPipeSize));
}
BENCHMARK(BM_Base64DecodeLargeIntoBuffer)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Base64DecodeLarge(benchmark::State& state)
{
    static const std::string text = encoded_base64(kPipeSize);
    for (auto _ : state)
    {
        char* p = Base64Decode(text.c_str(), static_cast<int>(text.size()), nullptr, nullptr);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPipeSize));
}
BENCHMARK(BM_Base64DecodeLarge)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef CORVEL_HAVE_GMIME
// GMime's one-shot encoders and decoders of the same buffers.
void gmime_init()
{
    static bool done = (g_mime_init(), true);
    (void)done;
}

void BM_GmimeBase64Encode(benchmark::State& state)
{
    gmime_init();
    const std::string& data = binary_data(kSize);
    std::string out(data.size() * 2 + 16, '\0');
    for (auto _ : state)
    {
        int st = 0;
        guint32 save = 0;
        size_t n = g_mime_encoding_base64_encode_close(reinterpret_cast<const unsigned char*>(data.data()),
                                                        data.size(), reinterpret_cast<unsigned char*>(out.data()),
                                                        &st, &save);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_GmimeBase64Encode);

void BM_GmimeBase64Decode(benchmark::State& state)
{
    gmime_init();
    std::string text = encoded_base64(kSize);
    std::string out(text.size() + 16, '\0');
    for (auto _ : state)
    {
        int st = 0;
        guint32 save = 0;
        size_t n = g_mime_encoding_base64_decode_step(reinterpret_cast<const unsigned char*>(text.data()),
                                                       text.size(), reinterpret_cast<unsigned char*>(out.data()),
                                                       &st, &save);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_GmimeBase64Decode);

void BM_GmimeQpEncode(benchmark::State& state)
{
    gmime_init();
    const std::string& text = text_data();
    std::string out(text.size() * 4 + 16, '\0');
    for (auto _ : state)
    {
        int st = -1;
        guint32 save = 0;
        size_t n = g_mime_encoding_quoted_encode_close(reinterpret_cast<const unsigned char*>(text.data()),
                                                        text.size(), reinterpret_cast<unsigned char*>(out.data()),
                                                        &st, &save);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GmimeQpEncode);

void BM_GmimeQpDecode(benchmark::State& state)
{
    gmime_init();
    const std::string& text = text_data();
    std::string encoded(text.size() * 4 + 16, '\0');
    int st = -1;
    guint32 save = 0;
    encoded.resize(g_mime_encoding_quoted_encode_close(reinterpret_cast<const unsigned char*>(text.data()),
                                                        text.size(),
                                                        reinterpret_cast<unsigned char*>(encoded.data()), &st,
                                                        &save));
    std::string out(encoded.size() + 16, '\0');
    for (auto _ : state)
    {
        int dst = 0;
        guint32 dsave = 0;
        size_t n = g_mime_encoding_quoted_decode_step(reinterpret_cast<const unsigned char*>(encoded.data()),
                                                       encoded.size(), reinterpret_cast<unsigned char*>(out.data()),
                                                       &dst, &dsave);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GmimeQpDecode);
#endif

} // namespace
