// Helpers shared by the MIME parser, the attachment index and the decoders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mime {

// Reads a file opened in binary mode line by line as a text stream would (a CR before the line
// feed dropped), with raw byte positions and a buffer of its own.
class LineReader
{
public:
    explicit LineReader(FILE* fp) : fp_(fp) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() { delete[] buf_; }

    // The next line with its line feed (none at the end of a file without one) into text;
    // false at the end of the file. raw_eol gets the raw length of the line end (0, 1 or 2).
    bool read(std::string& text, int* raw_eol = nullptr);
    // Up to max bytes of the next line (a longer line comes in pieces), CR LF as a line feed.
    bool read_piece(std::string& text, size_t max);
    // Passes over the next line without copying it unless its first byte is one of first
    // (then nothing is consumed): 0 passed over (raw_eol as read()), 1 left for read(), -1 at
    // the end of the file.
    int skip_unless(const char* first, int* raw_eol = nullptr);
    // One byte of the text stream (CR LF as a line feed); -1 at the end.
    int get();
    int64_t tell() const { return pos_; }
    bool seek(int64_t pos);
    bool at_end();

private:
    bool fill();
    bool read_impl(std::string& text, size_t max, int* raw_eol);

    FILE* fp_;
    char* buf_ = nullptr;
    size_t len_ = 0;   // bytes in the buffer
    size_t off_ = 0;   // next byte in the buffer
    int64_t pos_ = 0;  // file position of buf_[off_]
    bool eof_ = false;
};

inline bool ascii_ieq_prefix(const char* text, const char* prefix)
{
    for (; *prefix; text++, prefix++)
    {
        char a = *text, b = *prefix;
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

bool ascii_ieq(const char* a, const char* b);
std::string trim(const std::string& s);
std::string lower(const std::string& s);

} // namespace mime
