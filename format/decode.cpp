// Transfer decoding of one section of a message file.
#include "format/decode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/binhex.h"
#include "format/encode.h"
#include "format/encode_internal.h"
#include "format/mime.h"
#include "format/mime_internal.h"
#include "format/mimetype.h"
#include "platform/dos/dos.h"

namespace {

thread_local int t_interactive = 1;

constexpr int kWaitPointerSlot = 3; // SPTR_WAIT in the pointer table

bool in_bounds(int64_t before, int64_t body_end)
{
    return body_end <= 0 || before <= body_end;
}

// The next line of a section that ends at body_end (its last byte), with its line feed unless
// that line end lies after the body end: the line end before a boundary line belongs to the
// boundary, so a part whose text has no final line end gains none. False past the body end.
bool section_line(mime::LineReader& r, int64_t body_end, std::string& line)
{
    const int64_t start = r.tell();
    if (!in_bounds(start, body_end) || !r.read(line))
        return false;
    if (body_end > 0 && r.tell() - 1 > body_end)
    {
        // Raw bytes of the line within the body; the text holds them unchanged before its line feed.
        const size_t inside = static_cast<size_t>(body_end - start + 1);
        const size_t text = line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
        line.resize(inside < text ? inside : text);
    }
    return true;
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool put(FILE* out, const std::string& s)
{
    return s.empty() || std::fwrite(s.data(), 1, s.size(), out) == s.size();
}

// Decoded output gathered into large writes (a text stream opened for writing writes each call
// through at once). After a failed write it takes nothing more.
class Output
{
public:
    static constexpr size_t kChunk = 64 * 1024;
    explicit Output(FILE* out) : out_(out) { data_.reserve(kChunk + 4); }
    std::string& text() { return data_; }
    // Writes the gathered bytes once there are enough of them; false after a failed write.
    bool spill() { return data_.size() < kChunk ? ok_ : flush(); }
    bool flush()
    {
        ok_ = ok_ && put(out_, data_);
        data_.clear();
        return ok_;
    }

private:
    FILE* out_;
    std::string data_;
    bool ok_ = true;
};

// Decodes one quoted-printable line (with its line feed, when it has one) into out. "=" and two
// hex digits is a byte; "=" with nothing but blanks after it up to the line end is a soft line
// break; any other "=" stays as it stands.
void qp_line(const std::string& in, std::string& out)
{
    const size_t n = in.size();
    for (size_t i = 0; i < n; i++)
    {
        if (in[i] != '=')
        {
            // The run up to the next "=" as it stands.
            const void* eq = std::memchr(in.data() + i, '=', n - i);
            const size_t end = eq ? static_cast<size_t>(static_cast<const char*>(eq) - in.data()) : n;
            out.append(in, i, end - i);
            i = end - 1;
            continue;
        }
        if (i + 2 < n && is_hex(in[i + 1]) && is_hex(in[i + 2]))
        {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
            continue;
        }
        if (in.find_first_not_of(" \t\r\n", i + 1) == std::string::npos)
            return; // soft line break: the line end goes
        out += '=';
    }
}

int uu_value(char c)
{
    return (static_cast<unsigned char>(c) - 32) & 63;
}

bool is_b64_space(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

int b64_value(int c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The message file of the part this thread decoded last, kept open for the next part of the
// same message while its name still stands for that file (the same device and inode): a
// message of several parts is opened once, not once a part.
struct HeldMessage
{
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    std::unique_ptr<mime::InputFile> file;
};
thread_local HeldMessage t_held;

// The message file open for reading (binary) at no particular position; nullptr with errno set.
FILE* message_stream(const char* path)
{
    HeldMessage& h = t_held;
    struct stat st;
    if (h.file && h.path == path && stat(PlatPathTranslate(path).c_str(), &st) == 0 && st.st_dev == h.dev &&
        st.st_ino == h.ino)
    {
        std::clearerr(h.file->get());
        return h.file->get();
    }
    h.file.reset();
    h.path.clear();
    auto file = std::make_unique<mime::InputFile>(path, mime::kReaderBufSize, &st);
    if (!file->get())
        return nullptr;
    h.path = path;
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.file = std::move(file);
    return h.file->get();
}

const char* tag_of(int code)
{
    switch (code)
    {
    case ENC_COPY: return "decode_copy_section";
    case ENC_QP: return "decode_qp_section";
    case ENC_QP_PGP: return "decode_qp_section (pgp)";
    case ENC_BASE64: return "decode_b64_section";
    case ENC_BINHEX: return "DecodeBinhexSection";
    case ENC_PGP: return "DecodePGPSection";
    default: return "DecodeNone";
    }
}

bool opens_block(const std::string& line, bool* pgp)
{
    if (UtilsStrFindNoCase(line.c_str(), "-----BEGIN PGP PUBLIC ", 22))
    {
        *pgp = true;
        return true;
    }
    if (!mime::ascii_ieq_prefix(line.c_str(), "begin "))
        return false;
    // "begin", a mode word and a file name; the mode in octal between 400 and 776.
    std::string rest = mime::trim(line.substr(6));
    size_t sp = rest.find_first_of(" \t");
    if (sp == std::string::npos)
        return false;
    std::string mode = rest.substr(0, sp);
    std::string name = mime::trim(rest.substr(sp));
    if (name.empty() || mode.empty() || mode.size() > 4)
        return false;
    long v = 0;
    for (char c : mode)
    {
        if (c < '0' || c > '7')
            return false;
        v = v * 8 + (c - '0');
    }
    *pgp = false;
    return v >= 0400 && v <= 0776;
}

} // namespace

int DecodeSetInteractive(int on)
{
    int before = t_interactive;
    t_interactive = on ? 1 : 0;
    return before;
}

int decode_copy_section(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end)
{
    (void)header_start;
    mime::LineReader r(in);
    if (!r.seek(body_start))
        return 1;
    Output o(out);
    std::string line;
    while (section_line(r, body_end, line))
    {
        o.text() += line;
        if (!o.spill())
            break;
    }
    o.flush();
    return 1;
}

int decode_qp_section(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end)
{
    (void)header_start;
    mime::LineReader r(in);
    if (!r.seek(body_start))
        return 1;
    // Whole lines, so an escape is never split between two reads.
    Output o(out);
    std::string line;
    while (section_line(r, body_end, line))
    {
        qp_line(line, o.text());
        if (!o.spill())
            break;
    }
    o.flush();
    return 1;
}

int decode_uue_section(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end)
{
    (void)header_start;
    mime::LineReader r(in);
    if (!r.seek(body_start))
        return 1;
    std::string line, bytes;
    bool first = true;
    while (in_bounds(r.tell(), body_end) && r.read(line))
    {
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (line.empty())
            continue; // blank lines carry no data
        if (first && mime::ascii_ieq_prefix(line.c_str(), "begin "))
        {
            first = false; // the begin line of a MIME part body
            continue;
        }
        first = false;
        if (mime::ascii_ieq_prefix(line.c_str(), "end"))
            break;
        int n = uu_value(line[0]);
        if (n == 0)
            break;
        bytes.clear();
        size_t pos = 1;
        auto at = [&](size_t k) { return k < line.size() ? uu_value(line[k]) : 0; };
        while (n > 0)
        {
            int c0 = at(pos), c1 = at(pos + 1), c2 = at(pos + 2), c3 = at(pos + 3);
            pos += 4;
            bytes += static_cast<char>((c0 << 2) | (c1 >> 4));
            if (n > 1)
                bytes += static_cast<char>(((c1 & 15) << 4) | (c2 >> 2));
            if (n > 2)
                bytes += static_cast<char>(((c2 & 3) << 6) | c3);
            n -= 3;
        }
        if (!put(out, bytes))
            break;
    }
    return 1;
}

int decode_b64_section(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end)
{
    (void)header_start;
    int before = UtilsSetCPUPriority(1);
    mime::LineReader r(in);
    if (r.seek(body_start))
    {
        // Characters that are not base64 and no line end are skipped; "-" (the boundary line
        // that follows the body), the end of the file or of the body ends the text, and so does
        // a group with padding. Whole groups of four go through the codec's own decoder.
        Output o(out);
        std::string& buf = o.text();
        constexpr size_t kGroupChars = 4096;
        std::unique_ptr<unsigned char[]> groups(new unsigned char[kGroupChars / 4 * 3]);
        int v[4] = {};
        int ch[4] = {};
        int got = 0;
        bool padded = false;
        bool stop = false;
        auto group = [&]() {
            buf += static_cast<char>((v[0] << 2) | (v[1] >> 4));
            if (ch[2] != '=')
                buf += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
            if (ch[2] != '=' && ch[3] != '=')
                buf += static_cast<char>(((v[2] & 3) << 6) | v[3]);
            padded = ch[2] == '=' || ch[3] == '=';
        };
        while (!stop && !padded)
        {
            size_t avail = 0;
            const auto* p = reinterpret_cast<const unsigned char*>(r.peek(&avail));
            if (!p)
                break;
            if (body_end > 0)
            {
                const int64_t left = body_end + 1 - r.tell();
                if (left <= 0)
                    break;
                if (static_cast<int64_t>(avail) > left)
                    avail = static_cast<size_t>(left);
            }
            size_t i = 0;
            while (i < avail && !stop && !padded)
            {
                if (got == 0)
                {
                    size_t used = 0;
                    const size_t n = b64_decode_groups(p + i, std::min(avail - i, kGroupChars), groups.get(), &used);
                    buf.append(reinterpret_cast<const char*>(groups.get()), n);
                    i += used;
                    if (!o.spill())
                        stop = true;
                    if (i >= avail || stop)
                        break;
                }
                const int c = p[i++];
                if (is_b64_space(c))
                    continue;
                if (c == '-')
                {
                    stop = true;
                    break;
                }
                const int val = c == '=' && got >= 2 ? 0 : b64_value(c);
                if (val < 0)
                    continue; // not base64: skipped
                ch[got] = c;
                v[got++] = val;
                if (got == 4)
                {
                    group();
                    got = 0;
                }
            }
            r.advance(i);
        }
        // A short final group still gives its whole bytes (missing padding).
        if (!padded && got >= 2)
        {
            buf += static_cast<char>((v[0] << 2) | (v[1] >> 4));
            if (got == 3 && ch[2] != '=')
                buf += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
        }
        o.flush();
    }
    UtilsSetCPUPriority(before);
    return 1;
}

int DecodePGPSection(FILE* in, FILE* out, int64_t header_start, int64_t body_start, int64_t body_end)
{
    mime::LineReader r(in);
    if (!r.seek(body_end > 0 ? header_start : body_start))
        return 1;
    std::string piece;
    while (in_bounds(r.tell(), body_end) && r.read_piece(piece, 2047))
    {
        const bool dash = piece.size() >= 2 && piece[0] == '-' && piece[1] == ' ';
        if (!put(out, dash ? piece.substr(2) : piece))
            break;
    }
    return 1;
}

void decode_skip_uue_pgp(FILE* in, FILE* out, const char* boundary)
{
    log_vwrite(4, 1, "decode_skip_uue_pgp: enter. fpos_in [%#llx]", static_cast<long long>(std::ftell(in)));
    mime::LineReader r(in);
    r.seek(std::ftell(in));
    const int blen = boundary ? static_cast<int>(std::strlen(boundary)) : 0;
    std::string line;
    bool skipping = false;
    while (r.read(line))
    {
        if (parsemime_boundary_test(line.c_str(), boundary, blen))
            break;
        if (skipping)
        {
            if (mime::ascii_ieq_prefix(line.c_str(), "end") || UtilsStrFindNoCase(line.c_str(), "-----END PGP PUBLIC ", 20))
                skipping = false;
            continue;
        }
        bool pgp = false;
        if (opens_block(line, &pgp))
        {
            skipping = true;
            continue;
        }
        if (!put(out, line))
            break;
    }
}

int DecodeSectionStream(const AttachInfo* info, FILE* in, FILE* out)
{
    if (!info || !in || !out)
        return DECODE_NO_PATH;
    int code = info->transfer_encoding;
    const int64_t hs = info->header_start, bs = info->body_start, be = info->body_end;
    if (hs == 0 && bs == 0 && be == 0)
        code = ENC_NONE;
    switch (code)
    {
    case ENC_QP:
    case ENC_QP_PGP: return decode_qp_section(in, out, hs, bs, be);
    case ENC_UUENCODE: return decode_uue_section(in, out, hs, bs, be);
    case ENC_BASE64: return decode_b64_section(in, out, hs, bs, be);
    case ENC_PGP: return DecodePGPSection(in, out, hs, bs, be);
    }
    return decode_copy_section(in, out, hs, bs, be);
}

int DecodeFile(const AttachInfo* info, const char* msg_path, const char* out_path, int is_for_display)
{
    const int code0 = info ? info->transfer_encoding : ENC_COPY;
    log_vwrite(4, 1,
               "DecodeFile(%02d): encoding [%d], is_for_display [%d], file offset [%#llx:%#llx:%#llx], file in [%s], "
               "file out [%s]",
               UtilsThreadId(), code0, is_for_display, info ? static_cast<long long>(info->header_start) : 0LL,
               info ? static_cast<long long>(info->body_start) : 0LL,
               info ? static_cast<long long>(info->body_end) : 0LL, msg_path ? msg_path : "",
               out_path ? out_path : "");
    if (!info || !msg_path || !out_path)
        return DECODE_NO_PATH;
    std::string out_name = out_path;
    int code = info->transfer_encoding;
    const bool all_zero = info->header_start == 0 && info->body_start == 0 && info->body_end == 0;
    if (all_zero && code != ENC_BINHEX)
        code = ENC_NONE;
    const char* tag = tag_of(code);
    FILE* in = nullptr;
    FILE* out = nullptr;
    if (code == ENC_UUENCODE && t_interactive)
    {
        char* chosen = UtilsFileOpenDialog(UtilsMainFrame(), "Choose File to Save As", out_name.c_str());
        if (!chosen)
            return DECODE_CANCELLED;
        out_name = chosen;
        std::free(chosen);
        FILESTATUS3 st;
        if (DosQueryPathInfo(out_name.c_str(), FIL_STANDARD, &st, sizeof st) == 0 &&
            UtilsAskOkCancel(UtilsMainFrame(), "Filename already exists", "Overwrite the existing file?") != 1)
            return DECODE_CANCELLED;
        out = PlatFopen(out_name.c_str(), "wb");
        if (!out)
        {
            log_io_error(errno, tag, out_name.c_str());
            char text[512];
            std::snprintf(text, sizeof text, "%s could not create the output file.",
                          g_product_title ? g_product_title : "Corvel");
            UtilsInfoBox("Decoding Engine", text);
            return DECODE_IO_ERROR;
        }
        in = message_stream(msg_path);
        if (!in)
        {
            log_io_error(errno, tag, msg_path);
            std::fclose(out);
            return DECODE_IO_ERROR;
        }
    }
    else if (code != ENC_BINHEX)
    {
        in = message_stream(msg_path);
        if (!in)
        {
            log_io_error(errno, tag, msg_path);
            return DECODE_IO_ERROR;
        }
        const bool binary = code == ENC_BASE64 || code == ENC_UUENCODE;
        out = PlatFopen(out_name.c_str(), binary ? "wb" : "w");
        if (!out)
        {
            log_io_error(errno, tag, out_name.c_str());
            return DECODE_IO_ERROR;
        }
    }
    const int pointer = UtilsSetMousePointer(kWaitPointerSlot);
    const int rc = code == ENC_BINHEX ? DecodeBinhexSection(msg_path, out_name.c_str(), info->body_start)
                                      : DecodeSectionStream(info, in, out);
    if (code != ENC_BINHEX)
    {
        if (std::fclose(out) != 0)
            log_io_error(errno, tag, out_name.c_str());
    }
    const bool filter_code = code == ENC_NONE || code == ENC_COPY || code == ENC_QP || code == ENC_BASE64 ||
                             code == ENC_BINHEX;
    if (is_for_display && filter_code &&
        (info->type_code == MIME_TYPE_TEXT || info->subtype_code == MIME_SUBTYPE_MAC_BINHEX40))
    {
        // The filtered text replaces the decoded file through a rewrite beside it: buffered,
        // renamed over it, and not flushed to the disk (the file is a copy made from the message).
        FILE* fin = PlatFopen(out_name.c_str(), "rb");
        if (!fin)
            log_io_error(errno, "DecodeFile (r)", out_name.c_str());
        FILE* fout = fin ? PlatSafeOpen(out_name.c_str(), "w") : nullptr;
        if (fin && !fout)
            log_io_error(errno, "DecodeFile (w)", out_name.c_str());
        if (fin && fout)
        {
            decode_skip_uue_pgp(fin, fout, "=BoGuS=");
            std::fclose(fin);
            fin = nullptr;
            int mv = PlatSafeCloseCache(fout, true);
            if (mv != 0)
                log_vwrite(1, 5, "DecodeFile: the filtered text could not replace [%s] (%d)", out_name.c_str(), mv);
        }
        if (fin)
            std::fclose(fin);
    }
    UtilsSetMousePointer(pointer);
    log_write(4, 1, "DecodeFile: leave");
    return rc;
}
