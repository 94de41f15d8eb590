// Line reader over a binary stream with text-stream line ends and raw positions.
#include "format/mime_internal.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/dos/dos.h"

namespace mime {

namespace {
// Reads a file or a borrowed buffer and hands it out as bytes, lines or pieces in which CR LF is a
// single line feed. The reading methods ask fill for more once off_ reaches len_, and move off_
// and pos_ by the same number of raw bytes. The file branches of seek and size rely on this: pos_
// - off_ is where the buffer starts in the file. InputFile holds a stream with its buffer, and the
// functions at the end compare, trim and lower text by ASCII rules.
constexpr size_t kBufSize = kReaderBufSize;
}

InputFile::InputFile(const char* path, size_t buffer_size, struct stat* st)
{
    fp_ = PlatFopen(path, "rb", st);
    if (!fp_)
        return;
    // Without a buffer of its own the stream reads in pieces of its default size.
    buffer_ = new (std::nothrow) char[buffer_size];
    if (buffer_)
        std::setvbuf(fp_, buffer_, _IOFBF, buffer_size);
}

int InputFile::close()
{
    int r = 0;
    if (fp_)
    {
        r = std::fclose(fp_);
        fp_ = nullptr;
    }
    // The buffer is freed only after fclose, since the stream uses it until then. errno is kept so
    // that the caller sees why a close failed and not a change made by the delete.
    const int e = errno;
    delete[] buffer_;
    buffer_ = nullptr;
    errno = e;
    return r;
}

bool LineReader::fill()
{
    // The end is remembered: no further read is tried until a seek clears the flag.
    if (eof_)
        return false;
    if (!buf_)
        buf_ = new char[kBufSize];
    if (resync_)
    {
        resync_ = false;
        // fill runs when the buffer is used up, so pos_ is the end of the buffer, the place where
        // the stream has to go on.
        if (std::fseek(fp_, static_cast<long>(pos_), SEEK_SET) != 0)
        {
            len_ = off_ = 0;
            eof_ = true;
            return false;
        }
    }
    const size_t want = next_fill_ && next_fill_ < kBufSize ? next_fill_ : kBufSize;
    next_fill_ = 0;
    len_ = std::fread(buf_, 1, want, fp_);
    off_ = 0;
    if (len_ == 0)
    {
        eof_ = true;
        return false;
    }
    short_ = len_ < want;
    return true;
}

bool LineReader::at_end()
{
    return off_ >= len_ && !fill();
}

bool LineReader::seek(int64_t pos)
{
    if (borrowed_)
    {
        // As a file would: a position past the end reads nothing and is told as it was set.
        if (pos < 0)
            return false;
        off_ = pos < static_cast<int64_t>(len_) ? static_cast<size_t>(pos) : len_;
        pos_ = pos;
        return true;
    }
    // Inside the buffer: move there without a read.
    int64_t buf_start = pos_ - static_cast<int64_t>(off_);
    // With pos_ 5000, off_ 904 and len_ 4096 the buffer covers 4096 to 8192, and a seek to 4100
    // only sets off_ to 4. The end itself counts as inside, as the next read then fills from
    // there.
    if (buf_ && pos >= buf_start && pos <= buf_start + static_cast<int64_t>(len_))
    {
        off_ = static_cast<size_t>(pos - buf_start);
        pos_ = pos;
        return true;
    }
    if (pos < 0 || std::fseek(fp_, static_cast<long>(pos), SEEK_SET) != 0)
        return false;
    // The emptied buffer makes the next read call fill, which starts at the new place.
    len_ = off_ = 0;
    eof_ = short_ = resync_ = false;
    pos_ = pos;
    return true;
}

// Shows the unread bytes without consuming them. The next fill overwrites what the pointer refers
// to.
const char* LineReader::peek(size_t* avail)
{
    if (off_ >= len_ && !fill())
    {
        *avail = 0;
        return nullptr;
    }
    *avail = len_ - off_;
    return buf_ + off_;
}

int64_t LineReader::size()
{
    if (borrowed_)
        return static_cast<int64_t>(len_);
    // A read that came back short, or none at all, met the end.
    if (eof_ || short_)
        return pos_ - static_cast<int64_t>(off_) + static_cast<int64_t>(len_);
    if (std::fseek(fp_, 0, SEEK_END) != 0)
    {
        resync_ = true;
        return -1;
    }
    const long end = std::ftell(fp_);
    // The stream goes back to the end of the buffer only when the next read needs it.
    resync_ = true;
    return end;
}

// Gives the next byte as 0 to 255, or -1 at the end. A CR LF comes back as one line feed but moves
// pos_ by two.
int LineReader::get()
{
    if (off_ >= len_ && !fill())
        return -1;
    char c = buf_[off_++];
    pos_++;
    if (c == '\r')
    {
        // The CR may be the last byte of the buffer, so its line feed is looked for after a
        // refill. At the end of the input the CR stands alone.
        if (off_ >= len_ && !fill())
            return '\r';
        if (buf_[off_] == '\n')
        {
            off_++;
            pos_++;
            return '\n';
        }
    }
    return static_cast<unsigned char>(c);
}

// Collects bytes up to a line feed, max bytes or the end of the input; false means that the end
// came with nothing read. raw_eol receives the raw length of the line end: 2 for CR LF, 1 for a
// line feed alone, 0 when there was none. max must be at least 1.
bool LineReader::read_impl(std::string& text, size_t max, int* raw_eol)
{
    text.clear();
    if (raw_eol)
        *raw_eol = 0;
    for (;;)
    {
        if (off_ >= len_ && !fill())
            break;
        const char* start = buf_ + off_;
        size_t avail = len_ - off_;
        size_t room = max - text.size();
        size_t take = avail < room ? avail : room;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', take));
        if (nl)
        {
            size_t n = static_cast<size_t>(nl - start) + 1;
            text.append(start, n);
            off_ += n;
            pos_ += static_cast<int64_t>(n);
            int eol = 1;
            // The test looks in text and not in the buffer, because the CR may have come with the
            // previous fill. "ab\r\n" becomes "ab\n" with an eol of 2.
            if (text.size() >= 2 && text[text.size() - 2] == '\r')
            {
                text.erase(text.size() - 2, 1);
                eol = 2;
            }
            if (raw_eol)
                *raw_eol = eol;
            return true;
        }
        text.append(start, take);
        off_ += take;
        pos_ += static_cast<int64_t>(take);
        if (text.size() >= max)
        {
            // A piece that ends in the CR of a CR LF takes the line feed with it.
            if (text.back() == '\r' && (off_ < len_ || fill()) && buf_[off_] == '\n')
            {
                // With max 3, "ab\r\n" gives "ab\n" and uses up four raw bytes. Left behind, the
                // line feed would come back as an empty line of its own.
                off_++;
                pos_++;
                text.back() = '\n';
                if (raw_eol)
                    *raw_eol = 2;
            }
            return true;
        }
    }
    return !text.empty();
}

// Returns 1 with nothing consumed when the next byte is in first, 0 after skipping the line, -1 at
// the end. A zero byte also gives 1, since strchr finds the terminator of first.
int LineReader::skip_unless(const char* first, int* raw_eol)
{
    if (off_ >= len_ && !fill())
        return -1;
    if (std::strchr(first, buf_[off_]))
        return 1;
    char prev = 0;
    for (;;)
    {
        const char* start = buf_ + off_;
        const size_t avail = len_ - off_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
        if (nl)
        {
            const size_t n = static_cast<size_t>(nl - start) + 1;
            const char before = n >= 2 ? nl[-1] : prev;
            off_ += n;
            pos_ += static_cast<int64_t>(n);
            if (raw_eol)
                *raw_eol = before == '\r' ? 2 : 1;
            return 0;
        }
        // The last byte of this buffer is kept, so that a CR LF split by a refill still counts as
        // two.
        prev = avail ? start[avail - 1] : prev;
        off_ += avail;
        pos_ += static_cast<int64_t>(avail);
        if (!fill())
        {
            if (raw_eol)
                *raw_eol = 0;
            return 0;
        }
    }
}

bool LineReader::read(std::string& text, int* raw_eol)
{
    return read_impl(text, static_cast<size_t>(-1) / 2, raw_eol);
}

bool LineReader::read_piece(std::string& text, size_t max)
{
    // A max of 0 becomes 1, as read_impl needs room for one byte to move on.
    return read_impl(text, max ? max : 1, nullptr);
}

// Both strings must be non-null. The loop ends with true only when both terminators meet, so
// "text" and "texts" differ.
bool ascii_ieq(const char* a, const char* b)
{
    for (;; a++, b++)
    {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (b < e && sp(s[b]))
        b++;
    while (e > b && sp(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

std::string lower(const std::string& s)
{
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

} // namespace mime
