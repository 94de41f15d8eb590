// BinHex 4.0: decoding of BinHex sections of message files and encoding of attachment files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/msgbox.h"
#include "core/version.h"
#include "format/binhex.h"
#include "platform/dos/dos.h"

namespace {

constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
static_assert(sizeof kAlphabet == 65);
constexpr int kRunEscape = 0x90;
constexpr unsigned kMaxNameBytes = 63; // the format's limit of a file name
constexpr const char* kIntro = "(This file must be converted with BinHex 4.0)";

struct Tables
{
    signed char value[256]; // character to its six bits, -1 outside the alphabet
    uint16_t crc[256];      // CRC-16, polynomial 0x1021
    constexpr Tables() : value{}, crc{}
    {
        for (auto& v : value)
            v = -1;
        for (int i = 0; i < 64; i++)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        for (int i = 0; i < 256; i++)
        {
            unsigned c = static_cast<unsigned>(i) << 8;
            for (int k = 0; k < 8; k++)
                c = c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1;
            crc[i] = static_cast<uint16_t>(c);
        }
    }
};
constexpr Tables kTables;

// The CRC of the format: bytes shifted in, then two zero bytes. The table form gives the same
// value without the two zero bytes.
uint16_t crc_update(uint16_t crc, unsigned char b)
{
    return static_cast<uint16_t>(crc << 8 ^ kTables.crc[(crc >> 8 ^ b) & 0xFF]);
}

struct FileCloser
{
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// State of one decoding.
struct Decoder
{
    FILE* in = nullptr;
    uint16_t crc = 0;
    unsigned char group[3] = {}; // bytes of the latest group of four characters
    int group_size = 0;
    int group_pos = 0;
    bool ended = false; // ":", the end of the file or a character outside the alphabet
    int last = 0;       // the previous byte, which a run repeats
    int repeat = 0;     // repetitions of it still to hand out
    // Filled by DoQHeader.
    char type[4] = {};
    unsigned long data_length = 0;
    // Set by DoQFork.
    bool output_created = false;

    // The next byte of the character layer; -1 when the data has ended.
    int raw()
    {
        if (group_pos == group_size)
        {
            if (ended)
                return -1;
            unsigned v[4] = {};
            int n = 0;
            while (n < 4)
            {
                int c = std::getc(in);
                if (c == '\r' || c == '\n')
                    continue;
                if (c == EOF || kTables.value[c] < 0)
                {
                    ended = true;
                    break;
                }
                v[n++] = static_cast<unsigned>(kTables.value[c]);
            }
            uint32_t w = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
            group[0] = static_cast<unsigned char>(w >> 16);
            group[1] = static_cast<unsigned char>(w >> 8);
            group[2] = static_cast<unsigned char>(w);
            group_size = n * 6 / 8; // a short last group gives its whole bytes
            group_pos = 0;
            if (group_size == 0)
                return -1;
        }
        return group[group_pos++];
    }

    // The next byte with runs expanded, not entered into the CRC; -1 at the end.
    int expanded()
    {
        for (;;)
        {
            if (repeat > 0)
            {
                repeat--;
                return last;
            }
            int b = raw();
            if (b != kRunEscape)
                return b < 0 ? -1 : (last = b);
            int n = raw();
            if (n < 0)
                return -1;
            if (n == 0)
                return last = kRunEscape;
            repeat = n - 1; // the byte stands n times in all; it was handed out once
        }
    }

    int next()
    {
        int b = expanded();
        if (b >= 0)
            crc = crc_update(crc, static_cast<unsigned char>(b));
        return b;
    }
};

thread_local Decoder* t_decoder = nullptr;

// Makes a decoding the calling thread's for its lifetime.
struct CurrentDecoder
{
    Decoder* previous = t_decoder;
    explicit CurrentDecoder(Decoder* d) { t_decoder = d; }
    ~CurrentDecoder() { t_decoder = previous; }
};

// Reads the stored CRC behind a part and compares it with the computed one; the CRC starts
// again for the next part. Equal values pass, 0 included. A mismatch in which either is 0
// (a CRC that was never written) is shown to the user.
bool check_crc(Decoder& d, const char* tag, const char* label, const char* box_text)
{
    uint16_t computed = d.crc;
    int hi = d.expanded();
    int lo = d.expanded();
    d.crc = 0;
    if (hi < 0 || lo < 0)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "%s: the BinHex data ends before the %s CRC", tag, label);
        return false;
    }
    auto stored = static_cast<uint16_t>(hi << 8 | lo);
    log_vwrite(4, LOG_TYPE_INFO, "%s: %s calc / file [%#x / %#x]", tag, std::strcmp(tag, "DoQFork") ? "CRC" : "crc",
               computed, stored);
    if (computed == stored)
        return true;
    if (computed == 0 || stored == 0)
        UtilsErrorBoxTitle("Decode - Mac BINHEX", box_text, nullptr);
    return false;
}

// A text of at most size - 1 bytes, cut between whole UTF-8 characters.
std::string cut_text(std::string s, size_t size)
{
    if (s.size() < size)
        return s;
    size_t n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        n--;
    s.resize(n);
    return s;
}

// The file-name part of path (behind its last "\" or "/"), cut to the format's limit between
// whole UTF-8 characters.
std::string file_name_part(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    return cut_text(name, kMaxNameBytes + 1);
}

// State of one encoding.
class Encoder
{
public:
    explicit Encoder(FILE* stream) : stream_(stream) {}

    void text(const char* s)
    {
        out_ += s;
    }
    // A byte of a part: into the CRC, then with 0x90 escaped.
    void put(unsigned char b)
    {
        crc_ = crc_update(crc_, b);
        put_escaped(b);
    }
    // The CRC of the part so far (written big-endian, not into the CRC); it starts again.
    void put_crc()
    {
        uint16_t c = crc_;
        put_escaped(static_cast<unsigned char>(c >> 8));
        put_escaped(static_cast<unsigned char>(c));
        crc_ = 0;
    }
    void put_u32(unsigned long v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            put(static_cast<unsigned char>(v >> shift));
    }
    void start_data()
    {
        out_ += ':';
        column_ = 1;
    }
    // Pads the last group with zero bytes and closes the block.
    void finish_data()
    {
        if (pending_)
        {
            while (pending_ < 3)
                group_[pending_++] = 0;
            emit_group();
        }
        out_ += ":\n\n";
    }
    bool flush()
    {
        if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), stream_) != out_.size())
            ok_ = false;
        out_.clear();
        return ok_;
    }
    void maybe_flush()
    {
        if (out_.size() >= 64 * 1024)
            flush();
    }

private:
    void put_escaped(unsigned char b)
    {
        put_raw(b);
        if (b == kRunEscape)
            put_raw(0);
    }
    void put_raw(unsigned char b)
    {
        group_[pending_++] = b;
        if (pending_ == 3)
            emit_group();
    }
    void emit_group()
    {
        uint32_t w = static_cast<uint32_t>(group_[0]) << 16 | static_cast<uint32_t>(group_[1]) << 8 | group_[2];
        for (int shift = 18; shift >= 0; shift -= 6)
        {
            out_ += kAlphabet[(w >> shift) & 63];
            if (++column_ == 64)
            {
                out_ += '\n';
                column_ = 0;
            }
        }
        pending_ = 0;
    }

    FILE* stream_;
    std::string out_;
    bool ok_ = true;
    uint16_t crc_ = 0;
    unsigned char group_[3] = {};
    int pending_ = 0;
    int column_ = 0;
};

} // namespace

int DoQHeader(char* name)
{
    Decoder* d = t_decoder;
    if (!d)
        return 0;
    if (name)
        name[0] = 0;
    int len = d->next();
    std::string stored_name;
    for (int i = 0; len > 0 && i < len; i++)
    {
        int c = d->next();
        if (c < 0)
            break;
        stored_name += static_cast<char>(c);
    }
    unsigned char fields[1 + 4 + 4 + 2 + 4 + 4]; // version, type, creator, flags, lengths
    bool complete = len >= 0 && stored_name.size() == static_cast<size_t>(len);
    for (size_t i = 0; complete && i < sizeof fields; i++)
    {
        int c = d->next();
        complete = c >= 0;
        fields[i] = static_cast<unsigned char>(c);
    }
    if (!complete)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "DoQHeader: the BinHex data ends inside the header");
        return 0;
    }
    if (name)
        std::snprintf(name, 256, "%s", stored_name.c_str());
    std::memcpy(d->type, fields + 1, 4);
    d->data_length = static_cast<unsigned long>(fields[11]) << 24 | static_cast<unsigned long>(fields[12]) << 16 |
                     static_cast<unsigned long>(fields[13]) << 8 | fields[14];
    return check_crc(*d, "DoQHeader", "header", "The CRC validation for the header failed.") ? 1 : 0;
}

int DoQFork(const char* out_path, unsigned long data_length, const char* file_type)
{
    Decoder* d = t_decoder;
    if (!d || !out_path)
        return 0;
    bool text = true;
    for (int i = 0; i < 4; i++)
    {
        char c = file_type ? file_type[i] : 0;
        if ((c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) != "TEXT"[i])
            text = false;
    }
    File out(PlatFopen(out_path, text ? "w" : "wb"));
    if (!out)
    {
        log_io_error(errno, "DoQFork", out_path);
        char buf[1024];
        std::snprintf(buf, sizeof buf,
                      "Could not create the attachment file [%s]. Possibly, the filename is invalid. This could "
                      "result if unrecognizable characters appear in the filename. Further processing by %s is not "
                      "possible.",
                      out_path, VersionGetProductName());
        UtilsInfoBox("Decoding Engine - Mac BINHEX", cut_text(buf, 256).c_str());
        return 0;
    }
    d->output_created = true;
    std::string buf;
    bool write_ok = true;
    auto flush = [&] {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out.get()) != buf.size())
            write_ok = false;
        buf.clear();
    };
    for (unsigned long i = 0; i < data_length && write_ok; i++)
    {
        int b = d->next();
        if (b < 0)
        {
            flush();
            return 3;
        }
        buf += text && b == '\r' ? '\n' : static_cast<char>(b);
        if (buf.size() >= 64 * 1024)
            flush();
    }
    flush();
    if (!write_ok || std::fflush(out.get()) != 0)
    {
        log_io_error(errno, "DoQFork", out_path);
        return 0;
    }
    return check_crc(*d, "DoQFork", "data fork", "The CRC validation for the data fork failed.") ? 1 : 0;
}

int DecodeBinhexSection(const char* msg_path, const char* out_path, int64_t body_start)
{
    if (!msg_path || !out_path)
        return 2;
    File in(PlatFopen(msg_path, "rb"));
    if (!in)
    {
        log_io_error(errno, "DecodeBinhexSection", msg_path);
        return 2;
    }
    if (body_start > 0 && fseeko(in.get(), static_cast<off_t>(body_start), SEEK_SET) != 0)
    {
        log_io_error(errno, "DecodeBinhexSection", msg_path);
        return 2;
    }
    int c;
    while ((c = std::getc(in.get())) != EOF && c != ':')
    {
    }
    if (c == EOF)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "DecodeBinhexSection: End of file reached without finding BINHEX section");
        return 2;
    }

    Decoder d;
    d.in = in.get();
    CurrentDecoder current(&d);
    char name[256];
    int result = 2;
    if (DoQHeader(name))
    {
        int fork = DoQFork(out_path, d.data_length, d.type);
        if (fork == 1)
            result = 1;
        else if (fork == 3)
        {
            log_vwrite(1, LOG_TYPE_ERROR,
                       "DecodeBinhexSection: the BinHex data ends before the data fork's [%lu] bytes; [%s] removed",
                       d.data_length, out_path);
            std::remove(out_path);
            d.output_created = false;
        }
    }
    if (!d.output_created)
        log_vwrite(2, LOG_TYPE_NOTICE, "DecodeBinhexSection: Valid CRC [%d]. final fpos [%#llx]]", result,
                   static_cast<unsigned long long>(ftello(in.get())));
    return result;
}

int EncodeBinhexFile(const char* path, FILE* stream)
{
    if (!path || !stream)
        return 1;
    File in(PlatFopen(path, "rb"));
    if (!in)
        return 1;
    if (fseeko(in.get(), 0, SEEK_END) != 0)
        return 1;
    off_t size = ftello(in.get());
    if (size < 0 || size > 0xFFFFFFFFLL || fseeko(in.get(), 0, SEEK_SET) != 0)
        return 1;

    Encoder enc(stream);
    enc.text(kIntro);
    enc.text("\n\n");
    enc.start_data();
    std::string name = file_name_part(path);
    enc.put(static_cast<unsigned char>(name.size()));
    for (char ch : name)
        enc.put(static_cast<unsigned char>(ch));
    enc.put(0); // version
    for (char ch : std::string("BINAIke."))
        enc.put(static_cast<unsigned char>(ch));
    enc.put(0); // flags
    enc.put(0);
    enc.put_u32(static_cast<unsigned long>(size));
    enc.put_u32(0); // resource fork length
    enc.put_crc();

    std::string block(64 * 1024, '\0');
    off_t total = 0;
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), in.get())) > 0)
    {
        for (size_t i = 0; i < got; i++)
            enc.put(static_cast<unsigned char>(block[i]));
        total += static_cast<off_t>(got);
        enc.maybe_flush();
    }
    if (std::ferror(in.get()) || total != size)
        return 1; // the file changed or could not be read while it was written
    enc.put_crc(); // data fork
    enc.put_crc(); // the empty resource fork
    enc.finish_data();
    return enc.flush() ? 0 : 1;
}
