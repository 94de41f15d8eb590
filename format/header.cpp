// Reading header blocks from message files: into the header cache, single headers, copies of
// the block, and the test whether a file is a message.
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/winops.h"
#include "format/encode.h"
#include "format/header.h"
#include "format/header_internal.h"
#include "format/mime.h"
#include "format/mime_internal.h"
#include "platform/dos/dos.h"
#include "platform/uni/uni.h"

namespace hdr {

int read_line(FILE* stream, UtilsStrBuf* line)
{
    int n = UtilsStrBufReadLine(line, stream);
    if (n > 0 && line->data && std::strlen(line->data) < line->length)
    {
        char* out = line->data;
        for (uint32_t i = 0; i < line->length; i++)
            if (line->data[i])
                *out++ = line->data[i];
        *out = '\0';
        line->length = static_cast<uint32_t>(out - line->data);
    }
    return n;
}

size_t text_length(const UtilsStrBuf* line)
{
    size_t end = line->data ? line->length : 0;
    if (end && line->data[end - 1] == '\n')
        end--;
    while (end && line->data[end - 1] == '\r')
        end--;
    return end;
}

} // namespace hdr

namespace {

// The first read of a header block: most blocks fit, and the body is not needed.
constexpr size_t kHeaderRead = 8 * 1024;

struct StrBufs
{
    UtilsStrBuf* line = UtilsStrBufCreate();
    UtilsStrBuf* value = UtilsStrBufCreate();
    ~StrBufs()
    {
        UtilsStrBufFree(line);
        UtilsStrBufFree(value);
    }
    bool ok() const { return line && value; }
};

struct FileCloser
{
    FILE* fp;
    ~FileCloser()
    {
        if (fp)
            std::fclose(fp);
    }
};

bool blank(const UtilsStrBuf* line)
{
    return UtilsIsBlankLine(line->data ? line->data : "");
}

// The value of a header line: the text after the colon up to the line end, leading blanks
// dropped, trailing ones kept. keep_quotes false drops a pair of double quotes that opens it.
std::string line_value(const char* colon, const char* end, bool keep_quotes)
{
    const char* p = colon + 1;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    std::string v(p, static_cast<size_t>(end - p));
    if (!keep_quotes && !v.empty() && v[0] == '"')
        for (size_t q = 1; q < v.size(); q++)
            if (v[q] == '"' && v[q - 1] != '\\')
            {
                v.erase(q, 1);
                v.erase(0, 1);
                break;
            }
    return v;
}

// Appends the continuation lines of a header value. next() gives the next line with its NUL
// bytes dropped (text the loop may change), or nullptr at the end of the input or when there
// is no way back to it; the first line that is no continuation ends the value, and the caller
// sets its input back to the start of that line.
template <class Next>
void append_continuations(UtilsStrBuf* value, Next next)
{
    const char* v = value->data ? value->data : "";
    while (*v && hdr::is_space(*v))
        v++;
    if (!*v)
        UtilsStrBufSet(value, "");
    for (;;)
    {
        char* text = next();
        if (!text || UtilsIsBlankLine(text) || !hdr::is_space(text[0]))
            break;
        text[std::strcspn(text, "\r\n")] = '\0';
        if (!*text)
            continue;
        while (*text && hdr::is_space(*text))
            text++;
        if (!(text[0] == '=' && text[1] == '?'))
            UtilsStrBufAppend(value, " ");
        UtilsStrBufAppend(value, text);
    }
}

// Unfolds the value and sets the stream back to the line that ended it.
void unfold(FILE* stream, UtilsStrBuf* value)
{
    long pos = parse_unfold_header(stream, value);
    if (pos >= 0)
        std::fseek(stream, pos, SEEK_SET);
}

// The next line of a header block as hdr::read_line gives it (NUL bytes dropped); false at
// the end of the file.
bool next_line(mime::LineReader& in, std::string& line)
{
    if (!in.read(line))
        return false;
    if (line.find('\0') != std::string::npos)
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
    return true;
}

// Unfolds the value from the reader, which is left at the start of the line that ended it.
// A line that begins with a byte that is neither a blank nor NUL is no continuation, and is
// not read twice.
void unfold(mime::LineReader& in, UtilsStrBuf* value, std::string& line)
{
    int64_t mark = in.tell();
    append_continuations(value, [&]() -> char* {
        mark = in.tell();
        size_t avail = 0;
        const char* ahead = in.peek(&avail);
        if (!ahead || (*ahead && !hdr::is_space(*ahead)))
            return nullptr;
        return next_line(in, line) ? line.data() : nullptr;
    });
    in.seek(mark);
}

bool at_end(FILE* stream)
{
    if (std::feof(stream))
        return true;
    long pos = std::ftell(stream);
    bool end = std::getc(stream) == EOF;
    if (pos >= 0)
        std::fseek(stream, pos, SEEK_SET);
    return end;
}

// The report text, cut to 255 bytes without splitting a UTF-8 character.
std::string cut_report(std::string s)
{
    if (s.size() <= 255)
        return s;
    size_t n = 255;
    if (PlatProcessCodePage() == 1208)
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            n--;
    s.resize(n);
    return s;
}

bool is_directory(const char* path)
{
    struct stat st;
    return stat(PlatPathResolve(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

long parse_unfold_header(FILE* stream, UtilsStrBuf* value)
{
    if (!stream || !value)
        return -1;
    UtilsStrBuf* line = UtilsStrBufCreate();
    if (!line)
    {
        append_continuations(value, []() -> char* { return nullptr; });
        return std::ftell(stream);
    }
    long pos = -1;
    append_continuations(value, [&]() -> char* {
        pos = std::ftell(stream);
        if (pos < 0)
            return nullptr; // no way back: read no further
        return hdr::read_line(stream, line) > 0 ? line->data : nullptr;
    });
    UtilsStrBufFree(line);
    return pos;
}

namespace {

// The header lines of the reader's text, up to the first blank line or its end, into the cache.
int read_header_block(HeaderCache* cache, mime::LineReader& in)
{
    StrBufs b;
    if (!b.ok())
        return -3;
    std::string line, ahead;
    int count = 0;
    while (next_line(in, line) && !UtilsIsBlankLine(line.c_str()))
    {
        const char* text = line.c_str();
        size_t end = line.size();
        if (end && text[end - 1] == '\n')
            end--;
        while (end && text[end - 1] == '\r')
            end--;
        const char* colon = static_cast<const char*>(std::memchr(text, ':', end));
        if (!colon)
        {
            log_vwrite(2, 2, "ParseMsgheader(%02d): Invalid header entry [%.*s]", UtilsThreadId(),
                       static_cast<int>(end), text);
            continue;
        }
        const char* n = text;
        while (n < colon && hdr::is_space(*n))
            n++;
        std::string name(n, static_cast<size_t>(colon - n));
        UtilsStrBufSet(b.value, line_value(colon, text + end, true).c_str());
        unfold(in, b.value, ahead);
        count++;
        hdr::store_entry(cache, name.c_str(), b.value->data);
    }
    if (count > 0)
        cache->filled = 1;
    return count;
}

HeaderCache* cache_of(MessageRecord* message)
{
    HeaderCache** field = parse_message_cache_field(message);
    if (!field || (!*field && !ParseHeaderCacheCreate(field)))
        return nullptr;
    return *field;
}

} // namespace

int ParseMsgheader(MessageRecord* message, const char* path, int parse_mime)
{
    if (!message || !path)
        return -3;
    HeaderCache* cache = cache_of(message);
    if (!cache)
        return -3;
    // Read as a text stream would give it, by a reader of its own: a line that ends a value is
    // looked at again from that reader's buffer.
    mime::InputFile file(path, kHeaderRead);
    if (!file.get())
    {
        log_io_error(errno, "ParseMsgheader", path);
        return -2;
    }
    int count;
    {
        mime::LineReader in(file.get(), kHeaderRead);
        count = read_header_block(cache, in);
    }
    file.close();
    if (count > 0 && parse_mime)
    {
        ParseMIMEMessageFree(cache->mime);
        cache->mime = ParseMIMEMessage(message);
    }
    log_vwrite(4, 1, "ParseMsgheader(%02d): n entries [%d]", UtilsThreadId(), count);
    return count;
}

int ParseMsgheaderFromText(MessageRecord* message, const char* text, size_t size)
{
    if (!message || !text)
        return -3;
    HeaderCache* cache = cache_of(message);
    if (!cache)
        return -3;
    if (size == 0)
        return 0;
    FILE* in_memory = fmemopen(const_cast<char*>(text), size, "rb");
    if (!in_memory)
        return -3;
    int count;
    {
        mime::LineReader in(in_memory, kHeaderRead);
        count = read_header_block(cache, in);
    }
    std::fclose(in_memory);
    log_vwrite(4, 1, "ParseMsgheader(%02d): n entries [%d]", UtilsThreadId(), count);
    return count;
}

int ParseMsgheaderFromFile(MessageRecord* message, const char* path)
{
    return ParseMsgheader(message, path, 0);
}

char* ParseGetHeaderFromOpenFile(FILE* stream, const char* name, int keep_quotes)
{
    if (!stream || !name || !*name)
        return nullptr;
    const size_t nlen = std::strlen(name);
    StrBufs b;
    if (!b.ok())
        return nullptr;
    while (hdr::read_line(stream, b.line) > 0 && !blank(b.line))
    {
        const char* text = b.line->data;
        if (hdr::is_space(text[0]) || !hdr::ascii_prefix_equal(text, name, nlen))
            continue;
        const size_t end = hdr::text_length(b.line);
        const char* colon = static_cast<const char*>(std::memchr(text, ':', end));
        if (!colon)
        {
            // The name without a colon ends the search: an empty value, unless nothing follows.
            if (at_end(stream))
                return nullptr;
            UtilsStrBufSet(b.value, "");
        }
        else
        {
            if (static_cast<size_t>(colon - text) != nlen)
                continue; // a longer name ("Fromage" for "From")
            UtilsStrBufSet(b.value, line_value(colon, text + end, keep_quotes != 0).c_str());
        }
        unfold(stream, b.value);
        return DecodeMIMEHeader(b.value->data);
    }
    return nullptr;
}

char* ParseGetHeaderLine(const char* path, const char* name)
{
    if (!path)
        return nullptr;
    FILE* fp = PlatFopen(path, "r");
    if (!fp)
    {
        log_io_error(errno, "ParseGetHeaderLine", path);
        return nullptr;
    }
    char* v = ParseGetHeaderFromOpenFile(fp, name, 1);
    std::fclose(fp);
    return v;
}

char* ParseGetHeaderValue2(MessageRecord* message, const char* path, const char* name)
{
    if (message)
    {
        const char* v = ParseGetCachedHeader(message, name);
        return v ? UtilsStrdup(v) : nullptr;
    }
    if (!path)
        return nullptr;
    FILE* fp = PlatFopen(path, "r");
    if (!fp)
    {
        log_io_error(errno, "ParseGetHeaderValue2", path);
        return nullptr;
    }
    char* v = ParseGetHeaderFromOpenFile(fp, name, 1);
    std::fclose(fp);
    return v;
}

char* parse_get_header_value(MessageRecord* message, FILE* stream, const char* name)
{
    if (message)
        if (const char* v = ParseGetCachedHeader(message, name))
            return UtilsStrdup(v);
    if (!stream)
        return nullptr;
    long pos = std::ftell(stream);
    char* v = ParseGetHeaderFromOpenFile(stream, name, 1);
    if (pos >= 0)
        std::fseek(stream, pos, SEEK_SET);
    return v;
}

char* ParseCopyHeaderToFile(MessageRecord* message, const char* path)
{
    static const char tag[] = "ParseCopyHeaderToFile";
    log_vwrite(4, 1, "ParseCopyHeaderToFile");
    char* own = path ? nullptr : parse_message_file(message);
    const char* src = path ? path : own;
    if (!src)
        return nullptr;
    FileCloser in{PlatFopen(src, "r")};
    if (!in.fp)
    {
        log_io_error(errno, tag, src);
        std::free(own);
        return nullptr;
    }
    std::free(own);
    char* out_path = FileDirUniqueFile(filedir_kind_dir(FDK_TEMP, nullptr), "hdr");
    if (!out_path)
        return nullptr;
    FILE* out = PlatFopen(out_path, "w");
    if (!out)
    {
        log_io_error(errno, tag, out_path);
        std::remove(PlatPathResolve(out_path).c_str());
        std::free(out_path);
        return nullptr;
    }
    // Whole lines of any length, so that no piece of a long line passes for the blank line.
    UtilsStrBuf* line = UtilsStrBufCreate();
    std::string test;
    int err = line ? 0 : ENOMEM;
    while (!err && UtilsStrBufReadLine(line, in.fp) > 0)
    {
        errno = 0;
        if (std::fwrite(line->data, 1, line->length, out) != line->length)
        {
            err = errno ? errno : EIO;
            break;
        }
        test.assign(line->data, line->length);
        test.erase(std::remove(test.begin(), test.end(), '\0'), test.end());
        if (UtilsIsBlankLine(test.c_str()))
            break;
    }
    if (!err && std::ferror(in.fp))
        err = EIO;
    UtilsStrBufFree(line);
    if (std::fclose(out) != 0 && !err)
        err = errno ? errno : EIO;
    if (err)
    {
        log_io_error(err, tag, out_path);
        std::remove(PlatPathResolve(out_path).c_str());
        std::free(out_path);
        return nullptr;
    }
    return out_path;
}

int ParseIsThisAnEmail(const char* path, UtilsStrBuf* error_text)
{
    if (path && is_directory(path))
        return 0;
    for (const char* name : {"From", "Reply-To"})
        if (char* v = ParseGetHeaderLine(path, name))
        {
            std::free(v);
            return 1;
        }
    const char* shown = path ? path : "";
    log_vwrite(3, 2, "ParseIsThisAnEmail(%02d): Bogus message has no FROM address [%s]", UtilsThreadId(), shown);
    std::string text = cut_report(std::string("Invalid message has no FROM address: [") + shown + "]");
    if (error_text)
        UtilsStrBufAppend(error_text, text.c_str());
    else
        UtilsFyiBoxAsync("Email Validity Test", text.c_str());
    return 0;
}
