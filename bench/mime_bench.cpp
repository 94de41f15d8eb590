// Header cache plus MIME section tree of a corpus of generated messages (mixed sizes, text,
// alternative and mixed messages with base64 attachments, CR LF files), in messages/s and MB/s,
// beside GMime 3 parsing the same files when the build found it; then the same with every
// part decoded (into /dev/null, as GMime's into a null stream).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/filedir.h"
#include "format/assoc.h"
#include "format/decode.h"
#include "format/header.h"
#include "format/mime.h"
#include "format/mimetype.h"
#include "platform/dos/dos.h"

#ifdef CORVEL_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

// Compares two MIME parsers on one generated corpus, timing parsing alone and parsing with
// decoding. The first benchmark to call corpus() pays for writing the files, before its timed
// loop, and later ones reuse them. The Corvel benchmarks pass a small local struct as the message
// record and install two callbacks that map it to its cache slot and file path; these must be set
// before parsing and are reset afterwards. The GMime benchmarks open each file as a stream and
// release parser, message and stream per file. All of them finish in report(), which turns
// iterations into message and byte rates.
constexpr int kMessages = 10000;

struct Corpus
{
    std::string dir;
    std::vector<std::string> paths;
    uint64_t bytes = 0;
};

// Produces random base64 text that would decode to the requested size rounded up to a multiple of
// three, so no "=" padding is needed. For 1000 bytes, 1002 / 3 * 4 gives 1336 characters: 17 full
// lines of 76 and one of 44.
std::string base64_lines(std::mt19937& rng, size_t bytes)
{
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t chars = (bytes + 2) / 3 * 4;
    out.reserve(chars + chars / 76 * 2 + 2);
    for (size_t i = 0; i < chars; i++)
    {
        // Masking with 63 keeps six random bits, exactly the index range of the 64-character
        // alphabet.
        out += k[rng() & 63];
        if (i % 76 == 75)
            out += "\r\n";
    }
    return out + "\r\n";
}

// Joins random words until at least the requested number of bytes is reached; the size is tested
// between words, so the result can run slightly over. A line is broken after the word that takes
// the column count past 66, and widths count bytes, not displayed characters.
std::string text_lines(std::mt19937& rng, size_t bytes)
{
    // The literal is split before the final "e" because a hex escape takes in every hex digit that
    // follows; joined, \x9Fe would be read as one escape.
    static const char* words[] = {"the", "message", "mail", "a", "line", "with", "some", "words,", "and",
                                  "then.", "of", "to", "it", "is", "that", "Gr\xC3\xBC\xC3\x9F" "e", "for"};
    std::string s;
    size_t col = 0;
    while (s.size() < bytes)
    {
        const char* w = words[rng() % (sizeof words / sizeof words[0])];
        s += w;
        col += std::strlen(w) + 1;
        if (col > 66)
        {
            s += "\r\n";
            col = 0;
        }
        else
            s += ' ';
    }
    return s + "\r\n";
}

// Builds the header lines shared by all message kinds and stops without the blank line that ends a
// header, so the caller can still append MIME fields. The subject mixes an encoded word with plain
// text and is folded onto a second line, which makes the parser unfold and decode it. Message 65
// gets mx2, day 10 (1 + 65 % 28) and minute 05.
std::string headers(std::mt19937& rng, int i)
{
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "Return-Path: <sender%d@example.org>\r\n"
                  "Received: from mx%d.example.net by mail.example.com; Tue, 1 Jul 2003 10:52:37 +0200\r\n"
                  "From: \"Sender, Number %d\" <sender%d@example.org>\r\n"
                  "To: Recipient <rcpt@example.com>, other%d@example.com\r\n"
                  "Subject: =?utf-8?Q?Message_number_%d_=E2=9C=93?= with a longer\r\n subject line\r\n"
                  "Date: Tue, %d Jul 2003 10:%02d:37 +0200\r\n"
                  "Message-ID: <%d.%u@example.org>\r\n"
                  "X-Mailer: bench\r\n",
                  i, i % 7, i, i, i, i, 1 + i % 28, i % 60, i, static_cast<unsigned>(rng()));
    return buf;
}

// Fills the static corpus on the first call and returns the same object afterwards; a non-empty
// path list marks it as built.
const Corpus& corpus()
{
    static Corpus c;
    if (!c.paths.empty())
        return c;
    char tmpl[] = "/tmp/corvel-mime-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    c.dir = tmpl;
    // Exit handlers run in reverse order of registration. The destructor of c was registered when
    // c was constructed, before this handler, so c.dir is still alive when the directory is
    // removed.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(c.dir, ec);
    });
    // The fixed seed makes the corpus the same on each run. Adding, removing or reordering a draw
    // from rng changes all the content that follows it.
    std::mt19937 rng(7);
    for (int i = 0; i < kMessages; i++)
    {
        std::string m = headers(rng, i);
        // Twenty equally likely values set the mix: 0 to 11 give plain text (60%), 12 to 16
        // alternative (25%) and 17 to 19 mixed with attachments (15%).
        const unsigned kind = rng() % 20;
        if (kind < 12)
            m += "\r\n" + text_lines(rng, 300 + rng() % 8000);
        else if (kind < 17)
        {
            // The blank line after the boundary parameter ends the message header; the sentence
            // after it is preamble, which lies before the first delimiter and belongs to no part.
            m += "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"alt-" + std::to_string(i) +
                 "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n";
            m += "--alt-" + std::to_string(i) +
                 "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                 text_lines(rng, 500 + rng() % 4000);
            m += "--alt-" + std::to_string(i) +
                 "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<html><body>" +
                 text_lines(rng, 800 + rng() % 6000) + "</body></html>\r\n";
            m += "--alt-" + std::to_string(i) + "--\r\n";
        }
        else
        {
            // Neither the word list nor the base64 alphabet contains a hyphen, so a delimiter line
            // cannot turn up by chance inside a part.
            const std::string b = "mix-" + std::to_string(i);
            m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n";
            m += "--" + b + "\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n" + text_lines(rng, 200 + rng() % 2000);
            // One to three attachments, each of 1000 to 60999 bytes before the rounding in
            // base64_lines.
            const int attachments = 1 + static_cast<int>(rng() % 3);
            for (int a = 0; a < attachments; a++)
                m += "--" + b + "\r\nContent-Type: application/pdf; name=\"file" + std::to_string(a) +
                     ".pdf\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"file" +
                     std::to_string(a) + ".pdf\"\r\n\r\n" + base64_lines(rng, 1000 + rng() % 60000);
            m += "--" + b + "--\r\n";
        }
        std::string path = c.dir + "/m" + std::to_string(i) + ".eml";
        FILE* fp = std::fopen(path.c_str(), "wb");
        if (!fp || std::fwrite(m.data(), 1, m.size(), fp) != m.size())
            std::abort();
        std::fclose(fp);
        c.paths.push_back(path);
        c.bytes += m.size();
    }
    return c;
}

// Stands in for a MessageRecord: its address is cast to that type and the two callbacks below cast
// it back. This holds only while the parser reaches the record through those callbacks, since the
// object has none of MessageRecord's own fields.
struct BenchMessage
{
    HeaderCache* cache = nullptr;
    const char* path = nullptr;
};

// Returns the address of the cache pointer, not its value, so that the parser can store a new
// cache in the message.
HeaderCache** bench_field(MessageRecord* m)
{
    return &reinterpret_cast<BenchMessage*>(m)->cache;
}

// Hands out a malloc'd copy, so the result can be freed without touching the string owned by the
// corpus; a message without a path gives nullptr.
char* bench_file(MessageRecord* m)
{
    const char* p = reinterpret_cast<BenchMessage*>(m)->path;
    return p ? strdup(p) : nullptr;
}

// Must be called after the timed loop, when the iteration count is final. Bytes are whole file
// sizes, headers and encoded bodies included, so the decoding benchmarks also report MB/s of input
// and not of decoded output.
void report(benchmark::State& state, const Corpus& c)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.paths.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
}

// Header cache and section tree of every message.
void BM_CorvelHeadersAndTree(benchmark::State& state)
{
    const Corpus& c = corpus();
    ParseInit();
    ParseSetMessageFns(bench_field, bench_file);
    int64_t sections = 0;
    for (auto _ : state)
        for (const std::string& p : c.paths)
        {
            BenchMessage m;
            m.path = p.c_str();
            MessageRecord* rec = reinterpret_cast<MessageRecord*>(&m);
            ParseMsgheader(rec, m.path, 0);
            MIMESection* root = ParseGetMIMETree(rec);
            sections += root ? 1 + root->child_count : 0;
            // The tree is read before this point and is not released separately; only the cache
            // that bench_field exposed is freed, once per message.
            ParseHeaderCacheFree(m.cache);
        }
    benchmark::DoNotOptimize(sections);
    ParseSetMessageFns(nullptr, nullptr);
    report(state, c);
}
BENCHMARK(BM_CorvelHeadersAndTree)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same plus the header summary (decoded subject, first From and To, local date and time).
void BM_CorvelHeadersTreeAndSummary(benchmark::State& state)
{
    const Corpus& c = corpus();
    ParseInit();
    ParseSetMessageFns(bench_field, bench_file);
    // One summary object is allocated up front and refilled for each message, then freed after the
    // loop.
    HeaderInfo* info = ParseHeaderInfoReset(nullptr);
    for (auto _ : state)
        for (const std::string& p : c.paths)
        {
            BenchMessage m;
            m.path = p.c_str();
            MessageRecord* rec = reinterpret_cast<MessageRecord*>(&m);
            ParseMsgheader(rec, m.path, 0);
            benchmark::DoNotOptimize(ParseGetMIMETree(rec));
            ParseFillInAllHeaderInfo(rec, nullptr, info);
            ParseHeaderCacheFree(m.cache);
        }
    ParseHeaderInfoFree(info);
    ParseSetMessageFns(nullptr, nullptr);
    report(state, c);
}
BENCHMARK(BM_CorvelHeadersTreeAndSummary)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Header cache and section tree, then every section that is not a container decoded.
void BM_CorvelParseAndDecode(benchmark::State& state)
{
    const Corpus& c = corpus();
    ParseInit();
    ParseSetMessageFns(bench_field, bench_file);
    // The previous setting is kept and put back after the loop, so this benchmark leaves the mode
    // as it found it.
    int was = DecodeSetInteractive(0);
    int64_t parts = 0;
    for (auto _ : state)
        for (const std::string& p : c.paths)
        {
            BenchMessage m;
            m.path = p.c_str();
            MessageRecord* rec = reinterpret_cast<MessageRecord*>(&m);
            ParseMsgheader(rec, m.path, 0);
            MIMEWalker* w = ParseMIMEWalkCreate(rec);
            AttachInfo* info = nullptr;
            // Each step passes the previous AttachInfo back to the walker. The null that ends the
            // walk goes into got and never into info, so info still holds the last section and can
            // be freed after the loop.
            while (AttachInfo* got = ParseMIMEWalkNext(w, info))
            {
                info = got;
                // A multipart section is a container whose children the walk delivers as sections
                // of their own; it is skipped, yet still handed to the next step.
                if (info->type_code == MIME_TYPE_MULTIPART)
                    continue;
                // A failed decode ends the program, so no rate is reported for work that was not
                // done.
                if (DecodeFile(info, m.path, "/dev/null", 0) != DECODE_DONE)
                    std::abort();
                parts++;
            }
            AssocAttachInfoFree(info);
            ParseMIMEWalkFree(w);
            ParseHeaderCacheFree(m.cache);
        }
    benchmark::DoNotOptimize(parts);
    DecodeSetInteractive(was);
    ParseSetMessageFns(nullptr, nullptr);
    report(state, c);
}
BENCHMARK(BM_CorvelParseAndDecode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

#ifdef CORVEL_HAVE_GMIME
// Counts containers as well as leaves, by recursion: an alternative message with a text and an
// HTML part gives 3. The parts are borrowed from the multipart and are not unreferenced.
int count_parts(GMimeObject* o)
{
    int n = 1;
    if (GMIME_IS_MULTIPART(o))
    {
        GMimeMultipart* mp = GMIME_MULTIPART(o);
        for (int i = 0; i < g_mime_multipart_get_count(mp); i++)
            n += count_parts(g_mime_multipart_get_part(mp, i));
    }
    return n;
}

// GMime: the message with its headers and part tree from a seekable file stream (content kept
// as stream offsets), and the fields of the summary.
void BM_GMimeParse(benchmark::State& state)
{
    const Corpus& c = corpus();
    // The benchmark function may be called several times while the iteration count is being
    // settled; the static initializer runs g_mime_init only on the first.
    static bool done = (g_mime_init(), true);
    (void)done;
    int64_t sections = 0;
    for (auto _ : state)
        for (const std::string& p : c.paths)
        {
            GMimeStream* stream = g_mime_stream_fs_open(p.c_str(), O_RDONLY, 0, nullptr);
            if (!stream)
                std::abort();
            GMimeParser* parser = g_mime_parser_new_with_stream(stream);
            GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
            if (msg)
            {
                benchmark::DoNotOptimize(g_mime_message_get_subject(msg));
                benchmark::DoNotOptimize(g_mime_message_get_message_id(msg));
                benchmark::DoNotOptimize(g_mime_message_get_date(msg));
                // Both address lists belong to the message, so they are used before it is released
                // and are not freed here.
                InternetAddressList* from = g_mime_message_get_from(msg);
                InternetAddressList* to = g_mime_message_get_to(msg);
                benchmark::DoNotOptimize(internet_address_list_length(from) + internet_address_list_length(to));
                sections += count_parts(g_mime_message_get_mime_part(msg));
                g_object_unref(msg);
            }
            g_object_unref(parser);
            g_object_unref(stream);
        }
    benchmark::DoNotOptimize(sections);
    report(state, c);
}
BENCHMARK(BM_GMimeParse)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Writes the decoded content of every leaf part into the null stream.
int64_t decode_parts(GMimeObject* o, GMimeStream* sink)
{
    if (GMIME_IS_MULTIPART(o))
    {
        // A container has no content of its own to write, so its result is the sum over its
        // children.
        int64_t n = 0;
        GMimeMultipart* mp = GMIME_MULTIPART(o);
        for (int i = 0; i < g_mime_multipart_get_count(mp); i++)
            n += decode_parts(g_mime_multipart_get_part(mp, i), sink);
        return n;
    }
    if (!GMIME_IS_PART(o))
        return 0;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(o));
    // GMime undoes the transfer encoding while writing, so the sum counts decoded bytes. A part
    // without content adds 0.
    return content ? g_mime_data_wrapper_write_to_stream(content, sink) : 0;
}

// GMime: the same parse, then every leaf part's content decoded into a null stream.
void BM_GMimeParseAndDecode(benchmark::State& state)
{
    const Corpus& c = corpus();
    static bool done = (g_mime_init(), true);
    (void)done;
    // One sink serves the whole run: it discards what it is given, so nothing builds up between
    // messages.
    GMimeStream* sink = g_mime_stream_null_new();
    int64_t bytes = 0;
    for (auto _ : state)
        for (const std::string& p : c.paths)
        {
            GMimeStream* stream = g_mime_stream_fs_open(p.c_str(), O_RDONLY, 0, nullptr);
            if (!stream)
                std::abort();
            GMimeParser* parser = g_mime_parser_new_with_stream(stream);
            GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
            if (msg)
            {
                benchmark::DoNotOptimize(g_mime_message_get_subject(msg));
                bytes += decode_parts(g_mime_message_get_mime_part(msg), sink);
                g_object_unref(msg);
            }
            g_object_unref(parser);
            g_object_unref(stream);
        }
    g_object_unref(sink);
    benchmark::DoNotOptimize(bytes);
    report(state, c);
}
BENCHMARK(BM_GMimeParseAndDecode)->Unit(benchmark::kMillisecond)->MinTime(3.0);
#endif

} // namespace
