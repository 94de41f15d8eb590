// Streams over the layer's files: text mode (CR LF on disk, raw byte positions), binary mode,
// safe rewrites (a new file renamed over the old one) and folder creation.
//
// A stream is a stdio FILE made with fopencookie. Binary streams are plain. A text stream reads
// through stdio's buffer: the cookie hands stdio translated blocks (CR LF -> LF) and answers
// every position question with a raw offset. stdio computes ftell as "the cookie's position
// less the bytes it still holds" and a relative seek as "the cookie's position plus the offset
// less the bytes it holds", counting held bytes one each. That is exact as long as none of the
// held bytes stands for two raw bytes, so a block holds a line feed made from CR LF only as
// its first byte: a CR LF ends the block before it. That byte is held again only after ungetc,
// and while it is, the cookie reports its position one lower (virtual_pos), so that stdio's sums
// come out right. glibc asks ftell and seeks by exactly what it holds with the same call; in
// that state the cookie rearranges what stdio holds so that both readings are right
// (seek_text). The cookie sees what stdio holds in the FILE's public fields, and sets stdio's
// read pointers in seek_text only; a check on the first text stream falls back to unbuffered
// text streams if this glibc behaves differently.
//
// Text streams opened only for writing stay unbuffered: each write reaches the file (and
// fails, on a full disk) at once. Safe rewrites and streams opened for update are buffered;
// ftell counts each line feed still in stdio's buffer as its two raw bytes.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/dos_internal.h"

namespace {

constexpr size_t READ_AHEAD = 65536;
// The first read of a text stream: readers of a header block need no more.
constexpr size_t READ_FIRST = 16384;
// Bytes already read that the read-ahead keeps when it reads more, so that a seek back to a
// line just read (a reader that looks one line ahead) takes no read.
constexpr size_t KEEP_BACK = 8192;

// glibc's flag for a FILE that holds output (libio's _IO_CURRENTLY_PUTTING); the put pointers
// tell it too while anything is pending.
constexpr int STDIO_PUTTING = 0x0800;

struct Stream
{
    int fd = -1;
    FILE* fp = nullptr;
    bool text = false;
    bool append = false;
    bool can_read = false;
    bool can_write = false;
    bool check_faults = true; // false for the start-up check's own scratch file
    // Raw offset of the next byte the cookie reads or writes: the end of what stdio holds.
    off_t pos = 0;

    // Text read-ahead: raw bytes of the file from rbuf_off; rbuf_off + rstart == pos unless
    // parked: then pos lies outside them, and they wait for a seek back into them (stdio
    // seeks to a block boundary first, then on to the offset asked for).
    std::vector<char> rbuf;
    size_t rlen = 0;
    size_t rstart = 0;
    off_t rbuf_off = 0;
    bool parked = false;

    // The last block of text handed to stdio (in its buffer), and whether its first byte is a
    // line feed that stood for CR LF. Its other bytes are one raw byte each.
    const char* block = nullptr;
    size_t block_len = 0;
    bool block_pair = false;

    // stdio has given back the leading line feed of the block and holds nothing, and the
    // cookie stands on the LF of that pair: while stdio's pointer stays just past the line
    // feed, the position is the CR before (see seek_text).
    bool half_pair = false;

    // Set by an absolute seek: stdio's next read may be its attempt to fill the buffer from a
    // rounded-down offset, which the cookie refuses (see seek_text).
    bool seek_guard = false;

    std::vector<char> wbuf; // a write in raw form
    int error = 0;          // first write error

    // Safe rewrite.
    bool safe = false;
    bool committing = false;
    std::string tmp;
    std::string target;

    void drop_read_ahead()
    {
        rlen = rstart = 0;
        rbuf_off = pos;
        parked = false;
    }
    // One raw byte back (the read-ahead still holds it when it can).
    void step_back()
    {
        pos--;
        if (parked)
            return;
        if (rstart > 0)
            rstart--;
        else
            drop_read_ahead();
    }
};

std::mutex g_safe_mutex;
std::map<FILE*, Stream*>& safe_streams()
{
    static auto* m = new std::map<FILE*, Stream*>;
    return *m;
}

// stdio keeps a cached file offset that it advances by the bytes it hands over; in text mode
// those are not raw bytes. glibc forgets it on every seek call of a cookie stream; forget it
// here as well, so that no later step trusts it.
void forget_offset(Stream* s)
{
    if (s->fp)
        s->fp->_offset = -1;
}

bool putting(const FILE* fp)
{
    return (fp->_flags & STDIO_PUTTING) || fp->_IO_write_ptr > fp->_IO_write_base ||
           fp->_IO_write_end > fp->_IO_write_ptr;
}

// After ungetc of a byte stdio cannot put back in place, it reads from a separate area and
// keeps the rest of its buffer as the "save" area.
bool in_backup(const FILE* fp)
{
    auto p = (uintptr_t)fp->_IO_read_ptr;
    return p && (p < (uintptr_t)fp->_IO_buf_base || p > (uintptr_t)fp->_IO_buf_end);
}

// The bytes stdio holds between its own position and the cookie's, in its buffer.
void held(const FILE* fp, const char** lo, const char** hi)
{
    if (putting(fp))
    {
        *lo = fp->_IO_write_base;
        *hi = fp->_IO_read_end;
    }
    else if (in_backup(fp))
    {
        *lo = fp->_IO_save_base;
        *hi = fp->_IO_save_end;
    }
    else
    {
        *lo = fp->_IO_read_ptr;
        *hi = fp->_IO_read_end;
    }
}

// half_pair holds while stdio's pointer stays where the cookie left it; else stdio has moved
// (a seek) and the cookie already stands where it should.
void settle_half_pair(Stream* s)
{
    if (!s->half_pair)
        return;
    const char *lo, *hi;
    held(s->fp, &lo, &hi);
    if (!(lo == hi && s->block && lo == s->block + 1))
        s->half_pair = false;
}

// The raw position stdio takes the cookie to be at: pos, less one when the bytes stdio holds
// include a leading CR LF line feed (or it has just given it back, half_pair). false when stdio
// holds bytes that did not come from the last block.
bool virtual_pos(const Stream* s, off_t* out)
{
    const char *lo, *hi;
    held(s->fp, &lo, &hi);
    *out = s->pos;
    if (lo == hi)
    {
        if (s->half_pair)
            *out -= 1;
        return true;
    }
    if (!s->block || lo > hi || lo < s->block || hi > s->block + s->block_len)
        return false;
    if (s->block_pair && lo == s->block)
        *out -= 1;
    return true;
}

// More raw bytes for the text read-ahead; returns the count read (0 at the end), -1 on error.
ssize_t read_more(Stream* s)
{
    if (s->rstart > KEEP_BACK)
    {
        const size_t gone = s->rstart - KEEP_BACK;
        std::memmove(s->rbuf.data(), s->rbuf.data() + gone, s->rlen - gone);
        s->rbuf_off += (off_t)gone;
        s->rlen -= gone;
        s->rstart -= gone;
    }
    const size_t cap = s->rbuf.empty() ? READ_FIRST : READ_AHEAD + KEEP_BACK;
    if (s->rbuf.size() < cap)
        s->rbuf.resize(cap);
    ssize_t n;
    do
        n = pread(s->fd, s->rbuf.data() + s->rlen, s->rbuf.size() - s->rlen, s->rbuf_off + (off_t)s->rlen);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        s->rlen += (size_t)n;
    return n;
}

// One block of text: ends before a CR LF unless that pair comes first.
ssize_t read_text(Stream* s, char* buf, size_t size)
{
    if (s->parked)
        s->drop_read_ahead();
    size_t out = 0;
    bool pair = false;
    bool at_end = false;
    while (out < size)
    {
        if (s->rlen - s->rstart < 2 && !at_end)
        {
            ssize_t n = read_more(s);
            if (n < 0)
            {
                if (out)
                    break;
                s->block = nullptr;
                return -1;
            }
            at_end = n == 0;
        }
        size_t avail = s->rlen - s->rstart;
        if (avail == 0)
            break;
        const char* p = s->rbuf.data() + s->rstart;
        if (p[0] == '\r')
        {
            if (avail >= 2 && p[1] == '\n')
            {
                if (out)
                    break;
                buf[out++] = '\n';
                pair = true;
                s->rstart += 2;
                s->pos += 2;
                continue;
            }
            buf[out++] = '\r'; // a lone CR stays
            s->rstart++;
            s->pos++;
            continue;
        }
        size_t n = std::min(avail, size - out);
        const char* cr = (const char*)std::memchr(p, '\r', n);
        if (cr)
            n = (size_t)(cr - p);
        std::memcpy(buf + out, p, n);
        out += n;
        s->rstart += n;
        s->pos += (off_t)n;
    }
    s->block = buf;
    s->block_len = out;
    s->block_pair = pair;
    return (ssize_t)out;
}

ssize_t cookie_read(void* c, char* buf, size_t size)
{
    Stream* s = (Stream*)c;
    FILE* fp = s->fp;
    if (s->seek_guard)
    {
        // stdio, seeking to an offset, went to the block boundary below it and now reads to
        // skip the rest as stored bytes: no data makes it seek the rest from the cookie instead.
        s->seek_guard = false;
        if (fp && buf == fp->_IO_buf_base && fp->_IO_read_ptr == fp->_IO_buf_end &&
            fp->_IO_read_end == fp->_IO_buf_end && fp->_IO_read_base == fp->_IO_buf_end)
            return 0;
    }
    if (s->half_pair)
    {
        // stdio reset its pointers for this read. A seek since half_pair was set left its
        // cached offset set; else the line feed given back is read again as the whole pair.
        s->half_pair = false;
        if (fp && fp->_offset == -1)
            s->step_back();
    }
    forget_offset(s);
    if (!s->can_read)
    {
        errno = EBADF;
        return -1;
    }
    if (!s->text)
    {
        ssize_t n;
        do
            n = pread(s->fd, buf, size, s->pos);
        while (n < 0 && errno == EINTR);
        if (n > 0)
            s->pos += n;
        return n;
    }
    return read_text(s, buf, size);
}

int write_all(Stream* s, const char* data, size_t len)
{
    size_t done = 0;
    while (done < len)
    {
        ssize_t n = s->append ? ::write(s->fd, data + done, len - done)
                              : pwrite(s->fd, data + done, len - done, s->pos + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            int e = n < 0 ? errno : EIO;
            if (!s->append)
                s->pos += (off_t)done;
            return e;
        }
        done += (size_t)n;
    }
    if (s->append)
    {
        off_t end = lseek(s->fd, 0, SEEK_CUR);
        if (end >= 0)
            s->pos = end;
    }
    else
        s->pos += (off_t)done;
    return 0;
}

ssize_t cookie_write(void* c, const char* buf, size_t size)
{
    Stream* s = (Stream*)c;
    s->seek_guard = false;
    if (s->half_pair && s->fp)
    {
        // Output from where the given-back line feed was: its CR.
        settle_half_pair(s);
        if (s->half_pair)
            s->step_back();
        s->half_pair = false;
    }
    forget_offset(s);
    int err = 0;
    if (!s->can_write)
        err = EBADF;
    else if (s->check_faults && plat_write_fault())
        err = ENOSPC;
    else
    {
        s->drop_read_ahead();
        s->block = nullptr;
        const char* lf = s->text ? (const char*)std::memchr(buf, '\n', size) : nullptr;
        if (lf)
        {
            std::vector<char>& raw = s->wbuf;
            raw.clear();
            raw.reserve(size + size / 8 + 2);
            const char* p = buf;
            const char* end = buf + size;
            while (lf)
            {
                raw.insert(raw.end(), p, lf);
                raw.push_back('\r');
                raw.push_back('\n');
                p = lf + 1;
                lf = (const char*)std::memchr(p, '\n', (size_t)(end - p));
            }
            raw.insert(raw.end(), p, end);
            err = write_all(s, raw.data(), raw.size());
            if (raw.capacity() > (1u << 20))
                std::vector<char>().swap(raw);
        }
        else
            err = write_all(s, buf, size);
        s->drop_read_ahead();
    }
    if (err)
    {
        if (!s->error)
            s->error = err;
        errno = err;
        return 0;
    }
    return (ssize_t)size;
}

// Moves the cookie to a raw offset, keeping the read-ahead when the offset lies in it.
int move_to(Stream* s, off_t target, off64_t* offset)
{
    if (target < 0)
    {
        errno = EINVAL;
        return -1;
    }
    s->pos = target;
    if (s->text && target >= s->rbuf_off && target <= s->rbuf_off + (off_t)s->rlen)
    {
        s->rstart = (size_t)(target - s->rbuf_off);
        s->parked = false;
    }
    else if (s->text && s->rlen > 0)
        s->parked = true;
    else
        s->drop_read_ahead();
    *offset = target;
    return 0;
}

int file_size(Stream* s, off_t* size)
{
    struct stat st;
    if (fstat(s->fd, &st) != 0)
        return -1;
    *size = st.st_size;
    return 0;
}

int seek_binary(Stream* s, off64_t* offset, int whence)
{
    off_t base;
    switch (whence)
    {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = s->pos;
        if (*offset == 0)
        {
            *offset = base; // ftell asks without moving
            return 0;
        }
        break;
    case SEEK_END:
        if (file_size(s, &base) != 0)
            return -1;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    return move_to(s, base + (off_t)*offset, offset);
}

// The seek calls glibc makes on a text stream:
//  - SEEK_CUR 0: ftell and fgetpos. The answer is the virtual position (plus, with output
//    pending, its line feeds once more, as stdio counts them as one byte each).
//  - SEEK_CUR n: a relative fseek (n already less what stdio holds), fflush of input (back by
//    what stdio holds unread) and, with output pending after input, back to where the output
//    starts. All are the virtual position plus n.
//  - SEEK_SET n: fseek, fsetpos, rewind. stdio rounds n down to a multiple of its buffer size
//    and reads to skip the rest; seek_guard makes that read come back empty, so stdio seeks the
//    rest with SEEK_CUR instead.
//  - SEEK_END 0 with output pending on an append stream: ftell. Else SEEK_END is a seek.
//
// A relative fseek by exactly what stdio holds also comes as SEEK_CUR 0, and needs the cookie
// at the virtual position afterwards, while ftell needs it to stay. The two differ only while
// stdio holds the leading line feed again (ungetc); then the cookie takes back from stdio the
// last byte it holds, so that it stands at the virtual position and stdio's sum is still right;
// when that last byte is the line feed itself, the cookie takes back only its LF (half_pair).
// With a one-byte buffer (unbuffered streams) the call is taken as ftell's: fseek(fp, 1,
// SEEK_CUR) right after ungetc of a CR LF line feed lands after the pair, not on its LF.
int seek_text(Stream* s, off64_t* offset, int whence)
{
    FILE* fp = s->fp;
    settle_half_pair(s);
    off_t v;
    switch (whence)
    {
    case SEEK_CUR:
        if (!virtual_pos(s, &v))
        {
            errno = EIO;
            return -1;
        }
        if (*offset == 0)
        {
            if (putting(fp))
                v += (off_t)std::count(fp->_IO_write_base, fp->_IO_write_ptr, '\n');
            else if (s->half_pair)
            {
                // Asked again, or a seek by nothing: at the CR either way.
                s->step_back();
                s->half_pair = false;
            }
            else if (!in_backup(fp) && s->block_pair && fp->_IO_read_ptr == s->block &&
                     fp->_IO_read_end > fp->_IO_read_ptr)
            {
                if (fp->_IO_read_end - fp->_IO_read_ptr >= 2)
                {
                    fp->_IO_read_end--;
                    s->block_len = (size_t)(fp->_IO_read_end - s->block);
                    s->step_back();
                }
                else if (fp->_IO_read_end < fp->_IO_buf_end)
                {
                    // (Not in a one-byte buffer: there stdio's switch to output moves a
                    // pointer at the end to the start, and half_pair could not be told.)
                    fp->_IO_read_ptr++;
                    s->half_pair = true;
                    s->step_back();
                }
            }
            *offset = v;
            return 0;
        }
        s->half_pair = false;
        if (!putting(fp) && in_backup(fp))
        {
            // fflush of input with bytes pushed back: they are dropped, the rest stays.
            *offset = s->pos;
            return 0;
        }
        return move_to(s, v + (off_t)*offset, offset);
    case SEEK_SET:
        s->half_pair = false;
        if (move_to(s, (off_t)*offset, offset) != 0)
            return -1;
        if (s->can_read && fp && fp->_IO_buf_base)
        {
            // stdio sets its read pointers after this call, whatever path it takes; until
            // then they mark the state the guard looks for.
            fp->_IO_read_base = fp->_IO_read_ptr = fp->_IO_read_end = fp->_IO_buf_end;
            s->seek_guard = true;
        }
        return 0;
    case SEEK_END:
    {
        off_t size;
        if (file_size(s, &size) != 0)
            return -1;
        if (*offset == 0 && fp && fp->_IO_write_ptr > fp->_IO_write_base)
        {
            *offset = size + (off_t)std::count(fp->_IO_write_base, fp->_IO_write_ptr, '\n');
            return 0;
        }
        s->half_pair = false;
        return move_to(s, size + (off_t)*offset, offset);
    }
    default:
        errno = EINVAL;
        return -1;
    }
}

int cookie_seek(void* c, off64_t* offset, int whence)
{
    Stream* s = (Stream*)c;
    s->seek_guard = false;
    return s->text && s->fp ? seek_text(s, offset, whence) : seek_binary(s, offset, whence);
}

int cookie_close(void* c)
{
    Stream* s = (Stream*)c;
    int r = 0;
    if (s->fd >= 0 && ::close(s->fd) != 0 && errno != EINTR)
        r = -1;
    if (s->safe && !s->committing)
    {
        // Closed with fclose rather than PlatSafeClose: nothing is committed.
        unlink(s->tmp.c_str());
        std::lock_guard<std::mutex> g(g_safe_mutex);
        safe_streams().erase(s->fp);
    }
    delete s;
    return r;
}

struct Mode
{
    int flags = 0;
    bool text = true;
    bool read = false;
    bool write = false;
    bool append = false;
    const char* stdio = "r";
};

bool parse_mode(const char* mode, Mode* m)
{
    if (!mode)
        return false;
    bool plus = false;
    bool excl = false;
    for (const char* p = mode + 1; *p && *p != ','; p++)
    {
        if (*p == '+')
            plus = true;
        else if (*p == 'b')
            m->text = false;
        else if (*p == 'x')
            excl = true;
    }
    switch (mode[0])
    {
    case 'r':
        m->flags = plus ? O_RDWR : O_RDONLY;
        m->stdio = plus ? "r+" : "r";
        break;
    case 'w':
        m->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        m->stdio = plus ? "w+" : "w";
        break;
    case 'a':
        m->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        m->stdio = plus ? "a+" : "a";
        m->append = true;
        break;
    default:
        return false;
    }
    if (excl && mode[0] != 'r')
        m->flags |= O_EXCL;
    m->read = mode[0] == 'r' || plus;
    m->write = mode[0] != 'r' || plus;
    m->flags |= O_CLOEXEC | O_NOCTTY;
    return true;
}

// Wraps an open descriptor as it comes from fopencookie (fully buffered); closes the
// descriptor when the stream cannot be made.
FILE* wrap(int fd, const Mode& m, Stream* s)
{
    s->fd = fd;
    s->text = m.text;
    s->append = m.append;
    s->can_read = m.read;
    s->can_write = m.write;
    if (m.append && !m.read)
    {
        off_t end = lseek(fd, 0, SEEK_END);
        s->pos = end > 0 ? end : 0;
    }
    s->drop_read_ahead();
    cookie_io_functions_t io{cookie_read, cookie_write, cookie_seek, cookie_close};
    FILE* fp = fopencookie(s, m.stdio, io);
    if (!fp)
    {
        int e = errno;
        ::close(fd);
        delete s;
        errno = e;
        return nullptr;
    }
    s->fp = fp;
    return fp;
}

// Start-up check of buffered text streams on a scratch file: every position that ftell gives
// while reading (with a tiny buffer, so that blocks end everywhere, and with the normal one),
// seeks back to each, ungetc of a CR LF line feed, relative seeks, and output pending after
// input. Returns what failed, "" when all held.
std::string check_text_streams()
{
    int fd = memfd_create("corvel-text-check", MFD_CLOEXEC);
    if (fd < 0)
        fd = open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return "no scratch file";
    std::string raw;
    for (int i = 0; i < 3; i++)
        raw += "ab\r\ncd\re\n\r\n\r\nfg\r\r\nh\rij\r\n";
    raw += "x\r";
    // What reading from each raw offset gives: the byte and the offset after it.
    std::vector<std::pair<int, long>> want;
    for (size_t i = 0; i < raw.size();)
    {
        bool pair = raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
        want.push_back({pair ? '\n' : (unsigned char)raw[i], (long)(i + (pair ? 2 : 1))});
        i += pair ? 2 : 1;
    }
    std::string failed;
    auto expect = [&](bool ok, const char* what) {
        if (!ok && failed.empty())
            failed = what;
    };
    for (size_t bufsize : {7, 0})
    {
        if (pwrite(fd, raw.data(), raw.size(), 0) != (ssize_t)raw.size() || ftruncate(fd, (off_t)raw.size()) != 0)
            failed = "scratch file write";
        int fd2 = failed.empty() ? dup(fd) : -1;
        if (fd2 < 0)
            break;
        Mode m;
        parse_mode("r+", &m);
        Stream* s = new Stream;
        s->check_faults = false;
        FILE* fp = wrap(fd2, m, s);
        if (!fp)
        {
            failed = "scratch stream";
            break;
        }
        char small[7];
        if (bufsize)
            setvbuf(fp, small, _IOFBF, bufsize);
        expect(ftell(fp) == 0, "ftell at the start");
        for (auto& [c, after] : want)
        {
            expect(getc(fp) == c, "getc");
            expect(ftell(fp) == after, "ftell after getc");
        }
        expect(getc(fp) == EOF && ftell(fp) == (long)raw.size(), "end of file");
        long from = 0;
        for (auto& [c, after] : want)
        {
            expect(fseek(fp, from, SEEK_SET) == 0 && getc(fp) == c && ftell(fp) == after, "fseek to an ftell");
            from = after;
        }
        expect(fseek(fp, 2, SEEK_SET) == 0 && getc(fp) == '\n' && ungetc('\n', fp) == '\n', "ungetc");
        expect(ftell(fp) == 2 && ftell(fp) == 2, "ftell after ungetc");
        for (size_t i = 2; i < 9; i++) // want[2] is the line feed at 2
            expect(getc(fp) == want[i].first && ftell(fp) == want[i].second, "reading after ungetc");
        expect(fseek(fp, 9, SEEK_SET) == 0 && getc(fp) == '\n' && ungetc('\n', fp) == '\n' && ftell(fp) == 9 &&
                   fseek(fp, 1, SEEK_CUR) == 0 && ftell(fp) == 10 && getc(fp) == '\n' && ftell(fp) == 11,
               "fseek after ungetc");
        expect(fseek(fp, 0, SEEK_SET) == 0 && getc(fp) == 'a' && getc(fp) == 'b' && getc(fp) == '\n', "rewind");
        expect(fseek(fp, -2, SEEK_CUR) == 0 && ftell(fp) == 2 && getc(fp) == '\n', "fseek back");
        expect(fseek(fp, 3, SEEK_CUR) == 0 && ftell(fp) == 7 && getc(fp) == 'e', "fseek forward");
        expect(fseek(fp, 4, SEEK_SET) == 0 && fputs("X\nY", fp) >= 0 && ftell(fp) == 8, "ftell with output pending");
        expect(fflush(fp) == 0 && getc(fp) == '\n' && ftell(fp) == 9, "reading after output");
        char got[4] = {};
        expect(pread(fd, got, 4, 4) == 4 && std::memcmp(got, "X\r\nY", 4) == 0, "output in raw form");
        fclose(fp);
        if (!failed.empty())
            break;
    }
    ::close(fd);
    return failed;
}

// Whether text streams may use stdio's buffer: decided once, by the check above.
bool text_buffering()
{
    static const bool ok = [] {
        std::string failed = check_text_streams();
        if (failed.empty())
            return true;
        fprintf(stderr, "%s: text streams run unbuffered: stdio's positions failed a check (%s)\n",
                program_invocation_short_name, failed.c_str());
        return false;
    }();
    return ok;
}

// A stream of the layer: text streams that read, and safe rewrites, keep stdio's buffer
// (when the check allows); other text streams write through at once.
FILE* make_stream(int fd, const Mode& m, Stream* s)
{
    bool buffered = !m.text || ((m.read || s->safe) && text_buffering());
    FILE* fp = wrap(fd, m, s);
    if (fp && !buffered)
        setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

std::string dir_of(const std::string& p)
{
    size_t s = p.find_last_of('/');
    if (s == std::string::npos)
        return ".";
    return s == 0 ? "/" : p.substr(0, s);
}

std::string name_of(const std::string& p)
{
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

} // namespace

FILE* PlatFopen(const char* path, const char* mode, struct stat* status)
{
    Mode m;
    if (!path || !*path || !parse_mode(mode, &m))
    {
        errno = path && *path ? EINVAL : ENOENT;
        return nullptr;
    }
    int fd;
    if (!(m.flags & O_CREAT))
    {
        // A file that exists under the name as written opens without a look at its folder;
        // only a missing one is matched without regard to case.
        std::string p = PlatPathTranslate(path);
        fd = open(p.c_str(), m.flags, 0666);
        if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        {
            std::string resolved = PlatPathResolve(path);
            if (resolved != p)
                fd = open(resolved.c_str(), m.flags, 0666);
        }
    }
    else
    {
        std::string p = (m.flags & O_EXCL) ? PlatPathResolveNew(path) : PlatPathResolve(path);
        fd = open(p.c_str(), m.flags, 0666);
    }
    if (fd < 0)
        return nullptr;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode))
    {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    if (status)
    {
        if (known)
            *status = st;
        else
            *status = {};
    }
    return make_stream(fd, m, new Stream);
}

FILE* PlatSafeOpen(const char* path, const char* mode)
{
    Mode m;
    if (!path || !*path || !mode || mode[0] != 'w' || std::strchr(mode, 'x') || !parse_mode(mode, &m))
    {
        errno = path && *path ? EINVAL : ENOENT;
        return nullptr;
    }
    std::string target = PlatPathResolve(path);
    struct stat st;
    bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode))
    {
        // Rewrite the file the link names, keeping the link.
        if (char* real = realpath(target.c_str(), nullptr))
        {
            target = real;
            free(real);
        }
        exists = stat(target.c_str(), &st) == 0;
    }
    if (exists && S_ISDIR(st.st_mode))
    {
        errno = EISDIR;
        return nullptr;
    }
    std::string dir = dir_of(target);
    std::string base = name_of(target);
    if (base.size() > 200)
        base.resize(200);
    std::string prefix = (dir == "/" ? "/" : dir + "/") + "." + base + ".tmp";
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    int fd = -1;
    std::string tmp;
    for (int attempt = 0; fd < 0 && attempt < 100; attempt++)
    {
        unsigned char rnd[6];
        if (getrandom(rnd, sizeof rnd, 0) != (ssize_t)sizeof rnd)
            for (size_t i = 0; i < sizeof rnd; i++)
                rnd[i] = (unsigned char)(std::rand() ^ getpid() ^ attempt);
        tmp = prefix;
        for (unsigned char r : rnd)
            tmp += digits[r % 36];
        fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            return nullptr;
    }
    if (fd < 0)
        return nullptr;
    if (exists)
    {
        // The new file takes the old one's place: same mode, and owner where we may.
        if (st.st_uid != geteuid() || st.st_gid != getegid())
        {
            int r = fchown(fd, st.st_uid, st.st_gid); // fails unless we may give it away
            (void)r;
        }
        (void)fchmod(fd, st.st_mode & 07777);
    }
    Stream* s = new Stream;
    s->safe = true;
    s->tmp = tmp;
    s->target = target;
    FILE* fp = make_stream(fd, m, s);
    if (!fp)
    {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_safe_mutex);
    safe_streams()[fp] = s;
    return fp;
}

namespace {

// durable: the data and the rename reach the disk before the close reports success.
int safe_close(FILE* fp, bool commit, bool durable)
{
    if (!fp)
        return EINVAL;
    Stream* s;
    {
        std::lock_guard<std::mutex> g(g_safe_mutex);
        auto it = safe_streams().find(fp);
        if (it == safe_streams().end())
            return EINVAL;
        s = it->second;
        safe_streams().erase(it);
    }
    int err = 0;
    if (commit)
    {
        if (fflush(fp) != 0)
            err = s->error ? s->error : errno ? errno : EIO;
        if (!err && plat_write_fault())
            err = ENOSPC;
        if (!err && s->error)
            err = s->error;
        if (!err && ferror(fp))
            err = EIO;
        if (!err && durable && fsync(s->fd) != 0)
            err = errno;
    }
    std::string tmp = s->tmp;
    std::string target = s->target;
    s->committing = true;
    errno = 0;
    if (fclose(fp) != 0 && commit && !err)
        err = errno ? errno : EIO;
    if (commit && !err)
    {
        if (rename(tmp.c_str(), target.c_str()) != 0)
            err = errno;
        else
        {
            int dfd = durable ? open(dir_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            if (dfd >= 0)
            {
                (void)fsync(dfd);
                ::close(dfd);
            }
            return 0;
        }
    }
    unlink(tmp.c_str());
    return commit ? err : 0;
}

} // namespace

int PlatSafeClose(FILE* fp, bool commit)
{
    return safe_close(fp, commit, true);
}

int PlatSafeCloseCache(FILE* fp, bool commit)
{
    return safe_close(fp, commit, false);
}

int PlatMkdir(const char* path, bool parents)
{
    if (!path || !*path)
        return ENOENT;
    std::string p = PlatPathResolve(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (parents)
    {
        for (size_t i = p.find('/', 1); i != std::string::npos; i = p.find('/', i + 1))
        {
            if (p[i - 1] == '/')
                continue;
            std::string prefix = p.substr(0, i);
            if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
                return errno;
        }
    }
    if (mkdir(p.c_str(), 0777) == 0)
        return 0;
    int e = errno;
    struct stat st;
    if (e == EEXIST && parents && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return e;
}
