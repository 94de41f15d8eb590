// Text import and export between multi-line edit controls and files.
#include "core/mletext_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/filedir.h"
#include "core/log.h"
#include "core/mletext.h"
#include "core/msgbox.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_mle.h"

namespace {

// Moves text between an edit control and a file, and counts a file's lines. Loading first lets the
// installed decoder replace the file on disk, then appends the content to the control piece by
// piece. Saving writes what UtilsMleExportText returns, through the same PlatSafeOpen and
// PlatSafeClose pair that the decoding step uses. The decoder pointer is shared without a lock, so
// it has to be installed before other threads load files.
constexpr ULONG kTransfer = 32766; // bytes of the transfer buffer
constexpr size_t kCountPiece = 8192;

ImportTextDecodeFn g_decode = nullptr;

// Copies the decoded file over the original through the safe rewrite: the original stays
// whole unless the copy was written completely.
bool replace_with(const char* file, const char* decoded)
{
    FILE* in = PlatFopen(decoded, "rb");
    FILE* out = in ? PlatSafeOpen(file, "wb") : nullptr;
    bool ok = out != nullptr;
    std::vector<char> buf(kTransfer);
    size_t n;
    while (ok && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
        ok = std::fwrite(buf.data(), 1, n, out) == n;
    ok = ok && !std::ferror(in);
    if (in)
        std::fclose(in);
    int rc = out ? PlatSafeClose(out, ok) : errno;
    // A failed read or short write can come with a close result of 0; EIO then stands in as the
    // logged error.
    if (!ok || rc != 0)
        log_io_error(rc ? rc : EIO, "ImportTextFromFile (decode)", file);
    return ok && rc == 0;
}

// A transfer-encoded file is replaced on disk by its decoded form; a failed decode keeps it.
void decode_in_place(const char* file)
{
    char dir[1024];
    FileDirMakePathBuf(FDK_TEMP, nullptr, dir, sizeof dir, nullptr);
    char* decoded = FileDirUniqueFile(dir, "bod");
    if (!decoded)
        return;
    int rc = g_decode(file, decoded);
    // Zero means nothing needed decoding, so the file is left alone. The temporary file is deleted
    // in all three cases, but only after replace_with has read it.
    if (rc > 0)
        replace_with(file, decoded);
    else if (rc < 0)
        log_vwrite(1, 3, "ImportTextFromFile: [%s] could not be decoded; loaded as it stands", file);
    DosDelete(decoded);
    std::free(decoded);
}

} // namespace

void ImportTextSetDecodeFn(ImportTextDecodeFn fn)
{
    g_decode = fn;
}

void ImportTextFromFile(HWND control, const char* file, int raw)
{
    if (!file)
        return;
    if (!raw && g_decode)
        decode_in_place(file);
    FILE* in = PlatFopen(file, "rb");
    if (!in)
    {
        log_io_error(errno, "ImportTextFromFile (read)", file);
        return;
    }
    std::vector<char> buf(kTransfer + 16);
    // The control fills itself from this buffer at every MLM_IMPORT, so buf must stay alive and
    // unmoved until the loop ends.
    WinSendMsg(control, MLM_SETIMPORTEXPORT, MPFROMP(buf.data()), MPFROMLONG(kTransfer));
    IPT at = LONGFROMMR(WinSendMsg(control, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
    size_t n;
    // Each import advances at past the inserted text, which keeps the pieces in order. A file of
    // 70000 bytes goes in as 32766, 32766 and 4468.
    while ((n = std::fread(buf.data(), 1, kTransfer, in)) > 0)
        WinSendMsg(control, MLM_IMPORT, MPFROMP(&at), MPFROMLONG((ULONG)n));
    std::fclose(in);
}

int SaveTextToFile(HWND control, const char* file)
{
    if (!file)
        return 0;
    // Soft breaks are removed (3) and line ends become LF (2), because text mode "w" adds the CR
    // itself. The zeros that follow choose the CR LF export format and let a selection limit the
    // text.
    UtilsMleExport req{control, 3, 2, 0, 0, 0, 0};
    char* text = UtilsMleExportText(&req);
    FILE* out = text ? PlatSafeOpen(file, "w") : nullptr;
    if (!out)
    {
        log_io_error(text ? errno : ENOMEM, "SaveTextToFile (w)", file);
        UtilsErrorNoteTitle("Save Text to File", "Failed to open file for output", file);
        std::free(text);
        return 0;
    }
    bool ok = std::fwrite(text, 1, req.length, out) == req.length;
    std::free(text);
    int rc = PlatSafeClose(out, ok);
    if (!ok || rc != 0)
    {
        log_io_error(rc ? rc : EIO, "SaveTextToFile (w)", file);
        return 0;
    }
    return 1;
}

int64_t UtilsFileLineCount(const char* tag, const char* file)
{
    FILE* in = file ? PlatFopen(file, "rb") : nullptr;
    if (!in)
    {
        log_io_error(errno, tag ? tag : "UtilsFileLineCount", file ? file : "");
        return 0;
    }
    std::vector<char> buf(kCountPiece);
    int64_t lines = 0;
    // Starting as a line feed makes an empty file count 0. Later "a\nb" gives one feed plus the
    // open last line, 2, and "a\nb\n" also gives 2.
    char last = '\n';
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
    {
        for (size_t i = 0; i < n; i++)
            lines += buf[i] == '\n';
        last = buf[n - 1];
    }
    std::fclose(in);
    return lines + (last != '\n' ? 1 : 0);
}
