// Streams over the layer's files: text mode (CR LF on disk, raw byte positions), binary mode,
// safe rewrites (a new file renamed over the old one) and folder creation.
//
// A stream is a stdio FILE made with fopencookie. Text streams are unbuffered at the stdio level
// and read ahead inside the cookie, so that every position stdio asks for comes from the cookie
// and is a raw offset in the file. Writes go to the descriptor at once (stdio's fflush has no
// way to reach a cookie's own buffer); binary streams keep stdio's buffer.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos/dos_internal.h"

namespace {

constexpr size_t READ_AHEAD = 8192;

struct Stream
{
    int fd = -1;
    FILE* fp = nullptr;
    bool text = false;
    bool append = false;
    bool can_read = false;
    bool can_write = false;
    off_t pos = 0; // raw offset of the next byte read or written

    // Text read-ahead: raw bytes of the file from rbuf_off; rbuf_off + rstart == pos.
    std::vector<char> rbuf;
    size_t rlen = 0;
    size_t rstart = 0;
    off_t rbuf_off = 0;
    int last_raw = 1; // raw bytes behind the last byte handed out (2 for CR LF)

    int error = 0; // first write error

    // Safe rewrite.
    bool safe = false;
    bool committing = false;
    std::string tmp;
    std::string target;

    void drop_read_ahead()
    {
        rlen = rstart = 0;
        rbuf_off = pos;
    }
};

std::mutex g_safe_mutex;
std::map<FILE*, Stream*>& safe_streams()
{
    static auto* m = new std::map<FILE*, Stream*>;
    return *m;
}

// stdio keeps a cached file offset that it advances by the bytes it hands over; in text mode
// those are not raw bytes, and for cookies writes never advance it. Forget it, so that stdio
// asks the cookie for the position.
void forget_offset(Stream* s)
{
    if (s->fp)
        s->fp->_offset = -1;
}

// More raw bytes for the text read-ahead; returns the count read (0 at the end), -1 on error.
ssize_t read_more(Stream* s)
{
    if (s->rstart > 0)
    {
        std::memmove(s->rbuf.data(), s->rbuf.data() + s->rstart, s->rlen - s->rstart);
        s->rbuf_off += (off_t)s->rstart;
        s->rlen -= s->rstart;
        s->rstart = 0;
    }
    if (s->rbuf.size() < READ_AHEAD)
        s->rbuf.resize(READ_AHEAD);
    ssize_t n;
    do
        n = pread(s->fd, s->rbuf.data() + s->rlen, s->rbuf.size() - s->rlen, s->rbuf_off + (off_t)s->rlen);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        s->rlen += (size_t)n;
    return n;
}

ssize_t cookie_read(void* c, char* buf, size_t size)
{
    Stream* s = (Stream*)c;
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
    size_t out = 0;
    bool at_end = false;
    while (out < size)
    {
        if (s->rlen - s->rstart < 2 && !at_end)
        {
            ssize_t n = read_more(s);
            if (n < 0)
                return out ? (ssize_t)out : -1;
            at_end = n == 0;
        }
        size_t avail = s->rlen - s->rstart;
        if (avail == 0)
            break;
        const char* p = s->rbuf.data() + s->rstart;
        if (p[0] == '\r' && avail >= 2 && p[1] == '\n')
        {
            buf[out++] = '\n';
            s->rstart += 2;
            s->pos += 2;
            s->last_raw = 2;
        }
        else
        {
            buf[out++] = p[0]; // a lone CR stays
            s->rstart++;
            s->pos++;
            s->last_raw = 1;
        }
    }
    return (ssize_t)out;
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
    forget_offset(s);
    int err = 0;
    if (!s->can_write)
        err = EBADF;
    else if (plat_write_fault())
        err = ENOSPC;
    else
    {
        s->drop_read_ahead();
        if (s->text && std::memchr(buf, '\n', size))
        {
            std::string raw;
            raw.reserve(size + size / 8 + 2);
            for (size_t i = 0; i < size; i++)
            {
                if (buf[i] == '\n')
                    raw += '\r';
                raw += buf[i];
            }
            err = write_all(s, raw.data(), raw.size());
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

int cookie_seek(void* c, off64_t* offset, int whence)
{
    Stream* s = (Stream*)c;
    off_t base;
    switch (whence)
    {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = s->pos;
        // stdio takes off the bytes it holds unread: after ungetc of the byte just read, one,
        // which in text mode may stand for CR LF.
        if (s->text && s->fp && !(s->fp->_flags & 0x100 /* reading the ungetc area */) &&
            s->fp->_IO_read_end - s->fp->_IO_read_ptr == 1)
            base += 1 - s->last_raw;
        if (*offset == 0)
        {
            // ftell asks without moving.
            *offset = base;
            return 0;
        }
        break;
    case SEEK_END:
    {
        struct stat st;
        if (fstat(s->fd, &st) != 0)
            return -1;
        base = st.st_size;
        break;
    }
    default:
        errno = EINVAL;
        return -1;
    }
    off_t target = base + (off_t)*offset;
    if (target < 0)
    {
        errno = EINVAL;
        return -1;
    }
    if (s->text && target >= s->rbuf_off && target < s->rbuf_off + (off_t)s->rlen)
        s->rstart = (size_t)(target - s->rbuf_off); // still inside the read-ahead
    else
    {
        s->pos = target;
        s->drop_read_ahead();
    }
    s->pos = target;
    s->last_raw = 1;
    *offset = target;
    return 0;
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

// Wraps an open descriptor; closes it when the stream cannot be made.
FILE* make_stream(int fd, const Mode& m, Stream* s)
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
    if (s->text)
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

FILE* PlatFopen(const char* path, const char* mode)
{
    Mode m;
    if (!path || !*path || !parse_mode(mode, &m))
    {
        errno = path && *path ? EINVAL : ENOENT;
        return nullptr;
    }
    std::string p = (m.flags & O_EXCL) ? PlatPathResolveNew(path) : PlatPathResolve(path);
    int fd = open(p.c_str(), m.flags, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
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

int PlatSafeClose(FILE* fp, bool commit)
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
        if (!err && fsync(s->fd) != 0)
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
            int dfd = open(dir_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
