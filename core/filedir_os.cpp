// A buffered reader over the system's own file calls, with its own line splitting.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/filedir.h"
#include "core/log.h"
#include "core/oswin.h"

namespace {

// Reads files in blocks of this size and hands them out either as raw bytes or as single text
// lines, depending on the open mode. FileDirFopenOS sets up the record, FileDirFreadOS refills and
// drains its buffer, and FileDirFcloseOS releases everything. The position, the end flag and a
// pending CR live in the record, so lines may span blocks and calls.
constexpr ULONG kBufferSize = 4096;

} // namespace

FileDirOSFile* FileDirFopenOS(const char* path, const char* mode)
{
    if (!path || !mode || std::tolower((unsigned char)mode[0]) != 'r')
        return nullptr;
    // Only the second character counts: "rb" is binary, while "r" and "rt" are text.
    bool binary = mode[1] && std::tolower((unsigned char)mode[1]) == 'b';
    HFILE h = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(path, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT, nullptr);
    if (rc != NO_ERROR)
    {
        char text[260];
        UtilsOSErrorString((long)rc, text, sizeof text);
        log_vwrite(1, 5, "FileDirFopenOS: File op [%s] failed. rc [%d - %s]", mode, (int)rc, text);
        return nullptr;
    }
    auto* f = static_cast<FileDirOSFile*>(std::calloc(1, sizeof(FileDirOSFile)));
    char* name = strdup(path);
    char* buffer = static_cast<char*>(std::malloc(kBufferSize));
    // The three allocations are checked together; freeing those that failed does no harm, as free
    // accepts null.
    if (!f || !name || !buffer)
    {
        log_alloc_error("FileDirFopenOS", kBufferSize);
        DosClose(h);
        std::free(f);
        std::free(name);
        std::free(buffer);
        return nullptr;
    }
    f->handle = h;
    f->name = name;
    f->buffer = buffer;
    f->buffer_size = kBufferSize;
    f->binary = binary ? 1 : 0;
    return f;
}

// Returns the number of bytes stored, 0 at the end. Text mode stops after one line, stores its
// ending as a single LF, and gives an overlong line in pieces without one.
int FileDirFreadOS(char* buf, int size, FileDirOSFile* file)
{
    if (!buf || size <= 0)
        return 0;
    if (!file || !file->handle)
    {
        buf[0] = 0;
        return 0;
    }
    // One byte is held back for the terminator. Binary reads keep the same limit but get no
    // terminator.
    const int limit = size - 1;
    int n = 0;
    while (n < limit)
    {
        if (file->left == 0)
        {
            if (file->eof)
                break;
            ULONG got = 0;
            APIRET rc = DosRead(file->handle, file->buffer, file->buffer_size, &got);
            if (rc != NO_ERROR)
                log_vwrite(1, 2, "FileDirFreadOS: Error reading data [%ld]", (long)rc);
            // A short block marks the end and saves another read. A file of exactly 8192 bytes
            // needs a third read, which returns nothing.
            if (got < file->buffer_size)
                file->eof = 1;
            file->reads++;
            file->total += got;
            file->left = got;
            file->pos = 0;
            if (got == 0)
                break;
        }
        char c = file->buffer[file->pos++];
        file->left--;
        if (file->binary)
        {
            buf[n++] = c;
            continue;
        }
        // For "a\r\nb" the first call returns "a\n" at the CR, and the second drops the LF and
        // returns "b". Lone CRs and lone LFs each end a line too.
        bool skip = c == '\n' && file->pending_cr;
        file->pending_cr = 0;
        if (skip)
            continue; // the LF of a CR LF whose CR ended the last line
        if (c == '\r' || c == '\n')
        {
            buf[n++] = '\n';
            file->pending_cr = c == '\r';
            break;
        }
        buf[n++] = c;
    }
    if (!file->binary)
        buf[n] = 0;
    return n;
}

// The null result lets a caller close the file and clear its pointer in one statement.
FileDirOSFile* FileDirFcloseOS(FileDirOSFile* file)
{
    if (!file)
        return nullptr;
    if (file->handle)
        DosClose(file->handle);
    std::free(file->name);
    std::free(file->buffer);
    std::free(file);
    return nullptr;
}
