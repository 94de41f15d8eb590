// The header readers over any message file: the header cache (ParseMsgheader and every
// look-up), single headers read from the file, the header summary from the cache and from the
// file, the copy of the header block and the message test.
//
// Input: the bytes of a message file, written as they are (CR LF or LF line ends, zero bytes).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/filedir.h"
#include "fuzz/fuzz_support.h"
#include "core/utils_str.h"
#include "format/date.h"
#include "format/header.h"
#include "platform/dos/dos.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string g_dir;
std::string g_path;

bool init()
{
    g_dir = fuzz_scratch_dir("header-fuzz", true);
    g_path = g_dir + "/msg.eml";
    setenv("TZ", "CET-1CEST,3,-1,0,7200,10,-1,0,10800,3600", 1);
    tzset();
    ParseInit();
    ParseSetMessageFns(fuzz_cache_field, fuzz_message_file);
    return true;
}

bool is_blank_text(std::string line)
{
    std::string t;
    for (char c : line)
        if (c)
            t += c;
    return UtilsIsBlankLine(t.c_str());
}

void check_info(const HeaderInfo* info)
{
    const char* texts[] = {info->date,         info->time,     info->subject, info->to_address,
                           info->to_name,      info->from_address, info->from_name};
    for (const char* t : texts)
        check(t && *t);
    const size_t dl = std::strlen(info->date), tl = std::strlen(info->time);
    check(dl == 10 || std::strcmp(info->date, "(no date)") == 0);
    check(tl == 8 || std::strcmp(info->time, "(no time)") == 0);
    for (const char* t : {info->to_address, info->to_name, info->from_address, info->from_name})
        check(std::strlen(t) <= PARSE_HEADER_INFO_TEXT);
    check(info->priority >= 0 && info->priority <= 3);
    check(info->reserved[0] == 0 && info->reserved[1] == 0 && info->reserved[2] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = init();
    (void)ready;
    if (size > 256 * 1024)
        return 0;
    FILE* out = std::fopen(g_path.c_str(), "wb");
    check(out != nullptr);
    check(size == 0 || std::fwrite(data, 1, size, out) == size);
    std::fclose(out);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;

    // The cache: every known name, every id; values are unfolded (no line feed in them).
    FuzzMessage m;
    m.path = g_path.c_str();
    MessageRecord* rec = reinterpret_cast<MessageRecord*>(&m);
    int n = ParseMsgheader(rec, g_path.c_str(), 1);
    check(n >= 0 && m.cache != nullptr);
    check(m.cache->filled == (n > 0 ? 1 : 0));
    for (char* slot : m.cache->slots)
        check(!slot || !std::strchr(slot, '\n'));
    static const char* const names[] = {"From", "to", "SUBJECT", "Date", "Message-ID", "x-uidl", "Received",
                                        "Comments", "DKIM-Signature", "Envelope-From", "X-Unknown", "", "Priority",
                                        "Content-Type", "References"};
    for (const char* name : names)
    {
        const char* v = ParseGetCachedHeader(rec, name);
        check(!v || *v);
        check(ParseHasHeader(rec, name) == (v ? 1 : 0));
    }
    for (int id = -1; id <= PARSE_HEADER_ROWS; id++)
        ParseHasHeaderId(rec, id);
    check(ParseHasHeaderId(rec, 0) == 0);

    // Single headers straight from the file.
    const char* name = names[h % (sizeof names / sizeof names[0])];
    std::free(ParseGetHeaderLine(g_path.c_str(), name));
    std::free(ParseGetHeaderValue2(nullptr, g_path.c_str(), name));
    std::free(ParseGetHeaderValue2(rec, nullptr, name));

    // The summary, from the cache and from the file.
    HeaderInfo* info = ParseHeaderInfoReset(nullptr);
    check(info != nullptr);
    check(ParseFillInAllHeaderInfo(rec, nullptr, info) == 1);
    check_info(info);
    check(ParseFillInAllHeaderInfo(nullptr, g_path.c_str(), info) == 1);
    check_info(info);
    ParseHeaderInfoFree(info);

    // The copy of the header block: what a text stream reads of the file, up to and including
    // the first blank line (the whole file without one). Unique names are limited per second,
    // so only some inputs are copied.
    if (h % 4 == 0)
    {
        char* copy = ParseCopyHeaderToFile(rec, nullptr);
        check(copy != nullptr);
        const std::string text = fuzz_read_text(g_path.c_str());
        const std::string got = fuzz_read_text(copy);
        check(text.compare(0, got.size(), got) == 0);
        if (got.size() < text.size())
        {
            check(!got.empty() && got.back() == '\n');
            size_t start = got.size() < 2 ? std::string::npos : got.find_last_of('\n', got.size() - 2);
            start = start == std::string::npos ? 0 : start + 1;
            check(is_blank_text(got.substr(start)));
        }
        unlink(PlatPathResolve(copy).c_str());
        std::free(copy);
    }

    UtilsStrBuf* err = UtilsStrBufCreate();
    ParseIsThisAnEmail(g_path.c_str(), err);
    check(UtilsStrBufLength(err) <= 255);
    UtilsStrBufFree(err);

    ParseHeaderCacheFree(m.cache);
    return 0;
}
