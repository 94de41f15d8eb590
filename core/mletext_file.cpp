// Text import and export between multi-line edit controls and files.
#include "core/mletext_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/log.h"
#include "core/mletext.h"
#include "core/msgbox.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_mle.h"

namespace {

constexpr ULONG kTransfer = 32766; // bytes of the transfer buffer

} // namespace

void ImportTextFromFile(HWND control, const char* file, int raw)
{
    (void)raw;
    if (!file)
        return;
    FILE* in = PlatFopen(file, "rb");
    if (!in)
    {
        log_io_error(errno, "ImportTextFromFile (read)", file);
        return;
    }
    std::vector<char> buf(kTransfer + 16);
    WinSendMsg(control, MLM_SETIMPORTEXPORT, MPFROMP(buf.data()), MPFROMLONG(kTransfer));
    IPT at = LONGFROMMR(WinSendMsg(control, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
    size_t n;
    while ((n = std::fread(buf.data(), 1, kTransfer, in)) > 0)
        WinSendMsg(control, MLM_IMPORT, MPFROMP(&at), MPFROMLONG((ULONG)n));
    std::fclose(in);
}

int SaveTextToFile(HWND control, const char* file)
{
    if (!file)
        return 0;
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
