// Helpers shared by the MIME parser, the attachment index and the decoders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct stat;

namespace mime {

// Reads a file opened in binary mode line by line as a text stream would (a CR before the line
// feed dropped), with raw byte positions and a buffer of its own. The stream's own buffer only
// adds a copy: an unbuffered stream (setvbuf _IONBF) reads straight into the reader's.
class LineReader
{
public:
    // first: the size of the first read (a reader of the header block alone needs little).
    explicit LineReader(FILE* fp, size_t first = 0) : fp_(fp), next_fill_(first) {}
    // A reader over bytes in memory (kept by the caller while the reader lives): the same
    // lines and positions as over a file of those bytes, without a copy.
    LineReader(const char* text, size_t length)
        : fp_(nullptr), buf_(const_cast<char*>(text)), len_(length), next_fill_(0), eof_(true), borrowed_(true)
    {
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader()
    {
        if (!borrowed_)
            delete[] buf_;
    }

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
    // The raw bytes buffered from the position on (read when none are): nullptr at the end.
    const char* peek(size_t* avail);
    // Moves past n raw bytes of what peek gave.
    void advance(size_t n)
    {
        off_ += n;
        pos_ += static_cast<int64_t>(n);
    }
    // The file's size in bytes (from the stream when the reader has not met its end), -1 when
    // it cannot be told. The reader's position stays.
    int64_t size();

private:
    bool fill();
    bool read_impl(std::string& text, size_t max, int* raw_eol);

    FILE* fp_;
    char* buf_ = nullptr;
    size_t len_ = 0;   // bytes in the buffer
    size_t off_ = 0;   // next byte in the buffer
    int64_t pos_ = 0;  // file position of buf_[off_]
    size_t next_fill_; // size of the next read (0: the whole buffer)
    bool eof_ = false;
    bool short_ = false;  // the last read gave less than asked: the file ends with the buffer
    bool resync_ = false; // the stream has moved (size): the next read seeks back first
    bool borrowed_ = false; // buf_ is the caller's text, all of it (no stream)
};

// A file opened in binary mode for a line reader, with a stream buffer of its own of the given
// size (each read of the file takes that much), closed when the object goes.
class InputFile
{
public:
    // st, when given, gets the status of the file opened (see PlatFopen).
    InputFile(const char* path, size_t buffer_size, struct stat* st = nullptr);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }
    FILE* get() const { return fp_; }
    // Closes the stream (errno as fclose left it), then frees its buffer.
    int close();

private:
    FILE* fp_ = nullptr;
    char* buffer_ = nullptr;
};

// The size of a line reader's reads and of an InputFile's buffer that goes with it.
constexpr size_t kReaderBufSize = 64 * 1024;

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
