// The sender's encoders: quoted-printable bodies, "Q" encoded words, uuencode, base64 and
// BinHex 4.0 files, and plain text copies. Files are streamed; output goes out a line at a time.
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "sender/sender.h"

namespace {

// Collects output and writes it in pieces (the message stream is unbuffered).
class OutBuf
{
public:
    explicit OutBuf(FILE* out) : out_(out) {}
    // Writes what is still pending when an encoder returns, so the stream must stay open until
    // then.
    ~OutBuf() { flush(); }
    // A copy would hold the same pending text and write it a second time.
    OutBuf(const OutBuf&) = delete;
    OutBuf& operator=(const OutBuf&) = delete;
    void put(char c)
    {
        buf_ += c;
        if (buf_.size() >= 4096)
            flush();
    }
    void put(const char* s)
    {
        buf_ += s;
        if (buf_.size() >= 4096)
            flush();
    }
    void flush()
    {
        if (out_ && !buf_.empty())
            std::fwrite(buf_.data(), 1, buf_.size(), out_);
        buf_.clear();
    }

private:
    FILE* out_;
    std::string buf_;
};

const char kHex[] = "0123456789ABCDEF";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBinhex[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

void put_hex(OutBuf& o, unsigned char b)
{
    o.put('=');
    o.put(kHex[b >> 4]);
    o.put(kHex[b & 15]);
}

// Zero would become a blank, which is easily lost at a line end in mail, so it is written as a
// grave accent.
char uu_char(unsigned v)
{
    return v == 0 ? '`' : (char)(v + 32);
}

// BinHex 4.0 encoder state: one encoding at a time.
struct BinhexState
{
    OutBuf* out = nullptr;
    unsigned char group[3] = {};
    int count = 0;
    int column = 0;
    unsigned crc = 0;
} g_binhex;

void binhex_put_char(char c)
{
    if (!g_binhex.out)
        return;
    g_binhex.out->put(c);
    // The break comes right after the 64th character of a line. The column names the next free
    // place, so it starts again at 1, not 0.
    if (++g_binhex.column > 64)
    {
        g_binhex.out->put('\n');
        g_binhex.column = 1;
    }
}

void binhex_write_group()
{
    const unsigned char* g = g_binhex.group;
    binhex_put_char(kBinhex[g[0] >> 2]);
    binhex_put_char(kBinhex[((g[0] & 3) << 4) | (g[1] >> 4)]);
    binhex_put_char(kBinhex[((g[1] & 15) << 2) | (g[2] >> 6)]);
    binhex_put_char(kBinhex[g[2] & 63]);
    // Clearing the bytes as well as the count is what lets binhex_flush write a partly filled
    // group with zeros in the rest.
    binhex_reset();
}

void binhex_group_add(unsigned char b)
{
    g_binhex.group[g_binhex.count++] = b;
    if (g_binhex.count == 3)
        binhex_write_group();
}

uint64_t file_size(const char* path)
{
    FILESTATUS3 info;
    return DosQueryPathInfo(path, FIL_STANDARD, &info, sizeof info) == NO_ERROR ? info.cbFile64 : 0;
}

} // namespace

std::string send_file_base_name(const std::string& path)
{
    size_t cut = path.find_last_of("/\\:");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    for (char& c : name)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '_';
    return name;
}

void SendEncodeQpFile(const char* path, FILE* out)
{
    FILE* in = path ? PlatFopen(path, "r") : nullptr;
    if (!in)
        return;
    OutBuf o(out);
    // A wrap width below 72 is raised to 72, so a small or zero setting cannot break the text
    // after every few characters.
    int width = g_send.wrap_width < 72 ? 72 : g_send.wrap_width;
    int column = 0;
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    {
        for (size_t i = 0; i < n; i++)
        {
            unsigned char c = buf[i];
            // '=' introduces an escape and so must be escaped itself. A byte such as E9 becomes
            // =E9 and counts as three columns.
            if (c == '=' || c > 126)
            {
                put_hex(o, c);
                column += 3;
            }
            else
            {
                o.put((char)c);
                column = c == '\n' ? 0 : column + 1;
            }
            // Checked only after a whole character or escape, so no escape is split. At width 72
            // an escape begun at column 71 ends at 74, and the soft break's '=' makes 75. A real
            // line end has already set the column to 0 and adds no break.
            if (column >= width)
            {
                o.put("=\n");
                column = 0;
            }
        }
    }
    o.put("\n\n");
    std::fclose(in);
}

// Works byte by byte, so a character of several bytes gives several escapes: C3 A9 becomes =C3=A9.
// The ranges leave out '=' and '?', which delimit the encoded word.
std::string SendEncodeHeaderWord(const std::string& text)
{
    std::string word = "=?";
    word += SendMailCharsetName();
    word += "?q?";
    for (unsigned char c : text)
    {
        // "_" stands for a blank in an encoded word, so it is encoded itself.
        if ((c >= 0x21 && c <= 0x3C) || c == 0x3E || (c >= 0x40 && c <= 0x7E && c != '_'))
            word += (char)c;
        else if (c == ' ')
            word += '_';
        else
        {
            word += '=';
            word += kHex[c >> 4];
            word += kHex[c & 15];
        }
    }
    word += "?=";
    return word;
}

void SendEncodeUuFile(const char* path, FILE* out)
{
    FILE* in = path ? PlatFopen(path, "rb") : nullptr;
    if (!in)
        return;
    OutBuf o(out);
    o.put("begin 644 ");
    o.put(send_file_base_name(path).c_str());
    o.put('\n');
    unsigned char block[45];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
    {
        // The first character of a line tells how many bytes it carries, since the last group is
        // padded: 45 bytes give 'M' and 60 characters, 1 byte gives '!' and 4.
        o.put((char)(n + 32));
        for (size_t i = 0; i < n; i += 3)
        {
            unsigned b0 = block[i], b1 = i + 1 < n ? block[i + 1] : 0, b2 = i + 2 < n ? block[i + 2] : 0;
            o.put(uu_char(b0 >> 2));
            o.put(uu_char(((b0 & 3) << 4) | (b1 >> 4)));
            o.put(uu_char(((b1 & 15) << 2) | (b2 >> 6)));
            o.put(uu_char(b2 & 63));
        }
        o.put('\n');
    }
    o.put("`\nend\n\n");
    std::fclose(in);
}

void SendEncodeB64File(const char* path, FILE* out)
{
    FILE* in = path ? PlatFopen(path, "rb") : nullptr;
    if (!in)
        return;
    OutBuf o(out);
    int column = 0;
    // Counts characters so that a line ends after 76 of them, which is 57 input bytes.
    auto put = [&](char c) {
        o.put(c);
        if (++column == 76)
        {
            o.put('\n');
            column = 0;
        }
    };
    unsigned char g[3];
    size_t n;
    while ((n = std::fread(g, 1, sizeof g, in)) > 0)
    {
        // Clears what the previous group left behind, as the bits of a missing byte still go into
        // the last real digit. One byte 4D gives "TQ==".
        if (n < 3)
            std::memset(g + n, 0, 3 - n);
        put(kBase64[g[0] >> 2]);
        put(kBase64[((g[0] & 3) << 4) | (g[1] >> 4)]);
        put(n > 1 ? kBase64[((g[1] & 15) << 2) | (g[2] >> 6)] : '=');
        put(n > 2 ? kBase64[g[2] & 63] : '=');
        if (n < 3)
            break;
    }
    o.put("\n\n");
    std::fclose(in);
}

void binhex_reset()
{
    g_binhex.count = 0;
    std::memset(g_binhex.group, 0, sizeof g_binhex.group);
}

// Shifts the byte in from the low end, top bit first, with polynomial 0x1021. A bit has to travel
// through all 16 places before it takes full effect, hence the two zero bytes in binhex_put_crc:
// from 0, the byte 01 leaves 0001, and the zeros turn that into 1021.
void binhex_crc_update(unsigned char byte)
{
    unsigned crc = g_binhex.crc;
    unsigned b = byte;
    for (int i = 0; i < 8; i++)
    {
        crc <<= 1;
        b <<= 1;
        if (crc & 0x10000)
            crc = (crc & 0xFFFF) ^ 0x1021;
        if (b & 0x100)
            crc ^= 1;
    }
    g_binhex.crc = crc & 0xFFFF;
}

// The checksum covers the byte itself but not the 00 added after a 90. No runs are compressed, so
// each 90 in the output is data.
void binhex_put_byte(unsigned char byte)
{
    binhex_crc_update(byte);
    binhex_group_add(byte);
    if (byte == 0x90)
        binhex_group_add(0x00); // the run-length marker stands for itself
}

void binhex_put_word(unsigned value)
{
    binhex_put_byte((unsigned char)(value >> 8));
    binhex_put_byte((unsigned char)value);
}

void binhex_put_long(uint32_t value)
{
    binhex_put_word(value >> 16);
    binhex_put_word(value & 0xFFFF);
}

void binhex_put_bytes(const void* data, size_t len)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len; i++)
        binhex_put_byte(p[i]);
}

void binhex_flush()
{
    if (g_binhex.count > 0)
        binhex_write_group(); // the rest of the group is zero
}

// The CRC so far (with the two zero bytes it needs), written, then started again.
static void binhex_put_crc()
{
    binhex_crc_update(0);
    binhex_crc_update(0);
    // Kept in a local because writing the two bytes runs them through the checksum too, which is
    // also why it is reset afterwards.
    unsigned crc = g_binhex.crc;
    binhex_put_word(crc);
    g_binhex.crc = 0;
}

// Writes a header and the data, each followed by its own checksum, as one stream of 6-bit digits
// between colons. Groups run on across these parts; only the end is flushed, since padding in
// between would shift everything after it.
void SendEncodeBinhexFile(const char* path, FILE* out)
{
    FILE* in = path ? PlatFopen(path, "rb") : nullptr;
    if (!in)
        return;
    OutBuf o(out);
    o.put("(This file must be converted with BinHex 4.0)\n:");
    g_binhex.out = &o;
    // The opening colon already takes the first column, so 63 digits complete the first line.
    g_binhex.column = 2;
    g_binhex.crc = 0;
    binhex_reset();

    std::string name = send_file_base_name(path);
    // The length of the name is stored in a single byte.
    if (name.size() > 255)
        name.resize(255);
    // The header with the data length goes out before any data is read, so the size is asked of
    // the file system.
    uint64_t size = file_size(path);
    binhex_put_byte((unsigned char)name.size());
    binhex_put_bytes(name.data(), name.size());
    binhex_put_byte(0); // version
    binhex_put_bytes("BINA", 4);
    binhex_put_bytes("Ike.", 4);
    binhex_put_word(0); // flags
    binhex_put_long((uint32_t)size);
    binhex_put_long(0); // resource fork
    binhex_put_crc();

    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        binhex_put_bytes(buf, n);
    binhex_put_crc();
    binhex_flush();
    o.put(":\n\n");
    // o is a local of this function, so the shared state must not keep its address.
    g_binhex.out = nullptr;
    std::fclose(in);
}

// A file that cannot be opened adds nothing, not even the blank line; the other file encoders here
// do the same.
void SendCopyTextFile(const char* path, FILE* out)
{
    FILE* in = path ? PlatFopen(path, "r") : nullptr;
    if (!in)
        return;
    char buf[2047];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        std::fwrite(buf, 1, n, out);
    std::fputs("\n\n", out);
    std::fclose(in);
}
