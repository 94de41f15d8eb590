// Transfer encoding codes and names, and the encoders that write a file into an outgoing
// message stream: copy, quoted-printable, uuencode and base64 (BinHex in binhex.cpp).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/winops.h"
#include "format/binhex.h"
#include "format/encode.h"
#include "format/encode_internal.h"
#include "platform/dos/dos.h"

namespace {

// Turns a file into transfer-encoded text in a message stream that the caller opened and still has
// to close, and maps encoding names to codes and back. EncodeFile picks the encoder by code; the
// encoders here read the input block by block, append their text to a StreamWriter's buffer and
// let it write in large pieces. They answer 1 for success and 0 for failure. A failed write is
// only remembered until finish(), so a 0 can come after part of the text has already reached the
// stream.
constexpr size_t kReadBlock = 64 * 1024;

// unique_ptr calls this only for a non-null pointer, so a failed open can be held in a File and
// tested afterwards.
struct FileCloser
{
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Collects output and writes it to the stream in large pieces; remembers a failed write.
class StreamWriter
{
public:
    explicit StreamWriter(FILE* stream) : stream_(stream) {}
    std::string& buffer() { return buf_; }
    void maybe_flush()
    {
        if (buf_.size() >= kReadBlock)
            flush();
    }
    void flush()
    {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), stream_) != buf_.size())
            ok_ = false;
        // Emptied after a failed write too, so the buffer cannot grow without limit; ok_ stays
        // false from then on.
        buf_.clear();
    }
    // Writes what is left; true when every write succeeded.
    bool finish()
    {
        flush();
        return ok_;
    }

private:
    FILE* stream_;
    std::string buf_;
    bool ok_ = true;
};

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only a is folded to upper case, so b must be given in capitals.
bool equal_nocase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (upper(a[i]) != b[i])
            return false;
    return true;
}

// The file-name part of a path (behind its last "\" or "/"), with control bytes as "_" so
// that it stays on its line.
std::string file_name_part(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    std::string s = name;
    // Without the unsigned cast, bytes from 0x80 up could compare as negative and lose accented
    // letters to "_".
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return s;
}

// Shrinks buf to what was read. 0 means end of file or a read error alike, so callers check ferror
// after their loop.
size_t read_block(FILE* f, std::string& buf, size_t want)
{
    buf.resize(want);
    size_t got = std::fread(buf.data(), 1, want, f);
    buf.resize(got);
    return got;
}

int encode_qp_file(const char* path, FILE* stream)
{
    File in(PlatFopen(path, "r"));
    if (!in)
        return 0;
    StreamWriter out(stream);
    std::string data, block;
    int column = 0;
    // The last byte of each block waits for the next one: a space before it may be the end.
    while (read_block(in.get(), block, kReadBlock) > 0)
    {
        data += block;
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        // With blocks "ab " and "\n", the first pass encodes "ab" and keeps the space; the second
        // encodes the space knowing a line feed follows. column carries the line position across
        // calls.
        qp_encode_append(p, data.size() - 1, p[data.size() - 1], true, column, out.buffer());
        data.erase(0, data.size() - 1);
        out.maybe_flush();
    }
    if (!data.empty())
        qp_encode_append(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0, true, column,
                         out.buffer());
    return !std::ferror(in.get()) && out.finish() ? 1 : 0;
}

int copy_text_file(const char* path, FILE* stream)
{
    File in(PlatFopen(path, "r"));
    if (!in)
        return 0;
    StreamWriter out(stream);
    std::string block;
    while (read_block(in.get(), block, kReadBlock) > 0)
    {
        out.buffer() += block;
        out.flush();
    }
    return !std::ferror(in.get()) && out.finish() ? 1 : 0;
}

// Zero becomes "`" instead of a space, which could be lost at a line end; uu_value reads it back
// as (96 - 32) & 63 = 0.
char uue_char(unsigned v)
{
    return v ? static_cast<char>(v + 32) : '`';
}

} // namespace

// default_code applies only to a null name; an empty or unknown one gives ENC_NONE.
TransferEncoding EncodeGetEncodingCode(const char* name, int default_code)
{
    if (!name)
        return default_code;
    std::string s = name;
    size_t first = s.find_first_not_of(" \t\r\n");
    size_t last = s.find_last_not_of(" \t\r\n");
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    if (equal_nocase(s, "QUOTED-PRINTABLE"))
        return ENC_QP;
    if (equal_nocase(s, "BASE64"))
        return ENC_BASE64;
    if (equal_nocase(s, "8BIT") || equal_nocase(s, "7BIT") || equal_nocase(s, "BINARY"))
        return ENC_COPY;
    for (char& c : s)
        c = upper(c);
    // A substring match, so "x-uuencode" counts as well.
    if (s.find("UUENCODE") != std::string::npos)
        return ENC_UUENCODE;
    return ENC_NONE;
}

const char* EncodeGetEncodingName(int code)
{
    switch (code)
    {
    case ENC_QP:
        return "quoted-printable";
    case ENC_UUENCODE:
        return "uuencode";
    case ENC_BASE64:
        return "base64";
    case ENC_BINHEX:
        return "binhex";
    // Also the answer for codes without a name of their own, such as ENC_PGP.
    default:
        return "7bit";
    }
}

int EncodeFile(TransferEncoding code, const char* path, FILE* stream)
{
    if (!stream || !path)
        return 0;
    switch (code)
    {
    case ENC_QP:
        return encode_qp_file(path, stream);
    case ENC_UUENCODE:
        return encode_uue_file(path, stream);
    case ENC_BASE64:
        return encode_b64_file(path, stream);
    case ENC_BINHEX:
        return EncodeBinhexFile(path, stream);
    default:
        return copy_text_file(path, stream);
    }
}

int encode_uue_file(const char* path, FILE* stream)
{
    if (!stream || !path)
        return 0;
    File in(PlatFopen(path, "rb"));
    if (!in)
        return 0;
    StreamWriter out(stream);
    std::string& o = out.buffer();
    o += "begin 644 ";
    o += file_name_part(path);
    o += '\n';
    std::string block;
    // A multiple of 45, so only the last block can end in a short line.
    while (read_block(in.get(), block, 45 * 1024) > 0)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(block.data());
        for (size_t line = 0; line < block.size(); line += 45)
        {
            size_t count = block.size() - line < 45 ? block.size() - line : 45;
            // The length character counts real bytes: a full line starts with "M" (45 + 32 = 77).
            // The three bytes of "Cat" give "#0V%T". A short last group is filled with zero bytes,
            // which the decoder drops by this count.
            o += static_cast<char>(count + 32);
            for (size_t i = 0; i < count; i += 3)
            {
                unsigned b0 = p[line + i];
                unsigned b1 = i + 1 < count ? p[line + i + 1] : 0;
                unsigned b2 = i + 2 < count ? p[line + i + 2] : 0;
                o += uue_char(b0 >> 2);
                o += uue_char((b0 & 3) << 4 | b1 >> 4);
                o += uue_char((b1 & 15) << 2 | b2 >> 6);
                o += uue_char(b2 & 63);
            }
            o += '\n';
        }
        out.maybe_flush();
    }
    // The zero-length line ends the data for the decoder, even for an empty file.
    o += "`\nend\n\n";
    return !std::ferror(in.get()) && out.finish() ? 1 : 0;
}

int encode_b64_file(const char* path, FILE* stream)
{
    if (!stream || !path)
        return 0;
    File in(PlatFopen(path, "rb"));
    if (!in)
    {
        log_io_error(errno, "encode_b64_file", path);
        return 0;
    }
    int before = UtilsSetCPUPriority(1); // once for the file, not for each line
    StreamWriter out(stream);
    std::string block;
    // 54 divides the block size and is itself a multiple of 3, so padding can occur only at the
    // very end of the file.
    while (read_block(in.get(), block, 54 * 1024) > 0)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(block.data());
        std::string& o = out.buffer();
        size_t at = o.size();
        // Rounded up: 108 bytes take 2 line ends, 109 take 3. The buffer then gets its final size
        // at once and the lines are encoded in place.
        size_t lines = (block.size() + 53) / 54;
        o.resize(at + b64_encoded_length(block.size()) + lines);
        for (size_t line = 0; line < block.size(); line += 54)
        {
            size_t count = block.size() - line < 54 ? block.size() - line : 54;
            b64_encode_raw(p + line, count, o.data() + at);
            at += b64_encoded_length(count);
            o[at++] = '\n';
        }
        out.maybe_flush();
    }
    out.buffer() += "\n\n";
    // Settled before the priority is put back, so success and failure both restore it.
    bool ok = !std::ferror(in.get()) && out.finish();
    UtilsSetCPUPriority(before);
    return ok ? 1 : 0;
}
