// Reply quoting and line folding: whole-file rewrites through the safe rewrite.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/utils_str.h"
#include "format/quote.h"
#include "platform/dos/dos.h"
#include "platform/uni/uni.h"

namespace {

// Rewrites a text file in place, with a prefix before its lines or with long lines folded at a
// width. QuoteFile and ManipulateFoldFile take the same course: open the path for reading, open it
// again through PlatSafeOpen, copy line by line, close the input, then tell PlatSafeClose through
// ok whether the copy succeeded. A write or read error is saved in err at once, as later calls may
// change errno. For folding, fold_line builds the output and char_len keeps UTF-8 characters
// whole.
constexpr ULONG kCpUtf8 = 1208;

struct Line
{
    UtilsStrBuf buf = {};
    ~Line() { std::free(buf.data); }
};

bool write_all(FILE* f, const char* data, size_t len)
{
    return len == 0 || std::fwrite(data, 1, len, f) == len;
}

// Length of the character at p: a whole UTF-8 sequence when utf8 is set (a byte that starts
// none counts alone), else one byte.
size_t char_len(const unsigned char* p, size_t left, bool utf8)
{
    unsigned char c = p[0];
    // Bytes 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could start only overlong forms,
    // and no valid sequence starts above 0xF4.
    if (!utf8 || c < 0xC2 || c > 0xF4)
        return 1;
    size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (left < n)
        return 1;
    for (size_t i = 1; i < n; i++)
        if ((p[i] & 0xC0) != 0x80)
            return 1;
    // Overlong forms and values outside Unicode start no valid sequence.
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F) || (c == 0xF0 && p[1] < 0x90) ||
        (c == 0xF4 && p[1] > 0x8F))
        return 1;
    return n;
}

// Folds one input line (without its newline; newline tells whether it had one) into out.
void fold_line(const char* s, size_t n, bool newline, size_t width, bool utf8, std::string& out)
{
    std::string line;
    size_t cols = 0;
    bool blank = false;   // a blank is remembered
    size_t blank_out = 0; // its place in line
    size_t blank_in = 0;  // its place in the input
    size_t i = 0;
    while (i < n)
    {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\t')
        {
            // A tab becomes eight blanks wherever it stands. If the line is cut there, the last of
            // them turns into the line end and seven stay.
            line.append(8, ' ');
            cols += 8;
            blank = true;
            blank_out = line.size() - 1;
            blank_in = i++;
            continue;
        }
        size_t len = char_len(reinterpret_cast<const unsigned char*>(s) + i, n - i, utf8);
        line.append(s + i, len);
        cols++;
        if (c == ' ')
        {
            // A blank causes no cut itself, even past the width; the next other character does.
            // The latest blank replaces an earlier one as the place to cut.
            blank = true;
            blank_out = line.size() - 1;
            blank_in = i++;
            continue;
        }
        i += len;
        if (cols < width)
            continue;
        // With width 5, "ab cdefgh" reaches five columns at "d" and is cut at the blank to "ab".
        // Reading goes on from "c", and with no blank left the text is cut to "cdefg" and "h".
        if (blank)
        {
            // The blank becomes the line end; the text after it is read again.
            out.append(line, 0, blank_out);
            out += '\n';
            // This place lies after the start of the current output line, so each cut moves
            // forward and the loop ends.
            i = blank_in + 1;
        }
        else
        {
            out += line;
            // With width 5, "abcde" stops here; going on would add an empty line after it.
            if (i == n)
            {
                // Cut at the line's own end: its newline ends it (none for a last line).
                if (newline)
                    out += '\n';
                return;
            }
            out += '\n';
        }
        line.clear();
        cols = 0;
        // A blank remembered from the finished line would send i back to text already written.
        blank = false;
    }
    out += line;
    if (newline)
        out += '\n';
}

} // namespace

int QuoteFile(const char* path, const char* prefix, int keep_signature)
{
    if (!path)
        return QUOTE_NO_PATH;
    log_vwrite(4, 1, "QuoteFile: input fname [%s]", path);
    if (!prefix)
        prefix = "";
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, "QuoteFile", path);
        return QUOTE_NO_INPUT;
    }
    FILE* out = PlatSafeOpen(path, "w");
    if (!out)
    {
        log_io_error(errno, "QuoteFile", path);
        log_vwrite(1, 5, "QuoteFile: Output failed to open");
        std::fclose(in);
        return QUOTE_NO_OUTPUT;
    }
    size_t prefix_len = std::strlen(prefix);
    Line line;
    bool ok = true;
    int err = 0;
    int got;
    while (ok && (got = UtilsStrBufReadLine(&line.buf, in)) > 0)
    {
        size_t len = static_cast<size_t>(got);
        // A line of exactly these four bytes starts the signature: it and all that follows are
        // left out. A last line "-- " without a newline does not match.
        if (!keep_signature && len == 4 && std::memcmp(line.buf.data, "-- \n", 4) == 0)
            break;
        ok = write_all(out, prefix, prefix_len) && write_all(out, line.buf.data, len);
        if (!ok)
            err = errno;
    }
    // A failed read can end the loop just as the end of the file does. Without this test a partial
    // copy would count as a success.
    if (ok && std::ferror(in))
    {
        ok = false;
        err = errno ? errno : EIO;
    }
    // The input is closed before PlatSafeClose, since both streams were opened for the same path.
    std::fclose(in);
    int rc = PlatSafeClose(out, ok);
    if (!ok || rc != 0)
    {
        log_io_error(!ok ? (err ? err : EIO) : rc, "QuoteFile", path);
        return QUOTE_FAILED;
    }
    return QUOTE_OK;
}

int ManipulateFoldFile(const char* path, int width)
{
    // A width below 1 must not reach the cast to size_t below, where -1 would become a huge
    // number.
    if (!path || width < 1)
    {
        log_vwrite(1, 4, "ManipulateFoldFile: bad arguments [%s] width %d", path ? path : "(null)", width);
        return FOLD_NO_FILE;
    }
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, "ManipulateFoldFile", path);
        return FOLD_NO_FILE;
    }
    FILE* out = PlatSafeOpen(path, "w");
    if (!out)
    {
        log_io_error(errno, "ManipulateFoldFile", path);
        std::fclose(in);
        // An output that cannot be opened gives the same code as a missing input, while QuoteFile
        // tells the two apart.
        return FOLD_NO_FILE;
    }
    bool utf8 = PlatProcessCodePage() == kCpUtf8;
    Line line;
    std::string folded;
    bool ok = true;
    int err = 0;
    int got;
    while (ok && (got = UtilsStrBufReadLine(&line.buf, in)) > 0)
    {
        size_t len = static_cast<size_t>(got);
        // got is above zero, so len - 1 is a valid index. The newline is left out of the text to
        // fold, as it takes no column.
        bool newline = line.buf.data[len - 1] == '\n';
        folded.clear();
        fold_line(line.buf.data, newline ? len - 1 : len, newline, static_cast<size_t>(width), utf8, folded);
        ok = write_all(out, folded.data(), folded.size());
        if (!ok)
            err = errno;
    }
    if (ok && std::ferror(in))
    {
        ok = false;
        err = errno ? errno : EIO;
    }
    std::fclose(in);
    int rc = PlatSafeClose(out, ok);
    if (!ok || rc != 0)
    {
        if (!ok)
            log_io_error(err ? err : EIO, "ManipulateFoldFile", path);
        else
            log_io_error(rc, "ManipulateFoldFile - rename", path);
        return FOLD_FAILED;
    }
    return FOLD_OK;
}
