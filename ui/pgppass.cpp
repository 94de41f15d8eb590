// The pass-phrase dialog: the typed text goes straight to the caller and no copy stays behind.
#include "ui/pgppass.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/msgbox.h"
#include "core/msgbox_internal.h"
#include "core/winops.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "transport/pgp.h"
#include "ui/mainwin.h"

namespace {

// Runs a modal dialog that fills a buffer on the caller's stack, then returns a heap copy and
// wipes the buffer. The dialog reaches the buffer through its window word, and the install
// function registers the whole as the PGP layer's prompt.
constexpr int kPhraseMax = 256;

struct PassPhraseData
{
    AcctRecord* acct;
    char* buffer; // kPhraseMax + 1 bytes
};

MRESULT EXPENTRY pgp_pass_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto* d = static_cast<PassPhraseData*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(hwnd, QWL_USER, d);
        WinSendDlgItemMsg(hwnd, 102, EM_SETTEXTLIMIT, MPFROMSHORT(kPhraseMax), MPVOID);
        WinSetDlgItemText(hwnd, 103, d && d->acct && d->acct->name ? d->acct->name : "");
        UtilsPositionWindow(hwnd, 9);
        break;
    }
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK)
            if (auto* d = static_cast<PassPhraseData*>(WinQueryWindowPtr(hwnd, QWL_USER)))
                WinQueryDlgItemText(hwnd, 102, kPhraseMax + 1, d->buffer);
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

} // namespace

char* PgpPassPhraseDialog(AcctRecord* acct)
{
    char buffer[kPhraseMax + 1] = "";
    PassPhraseData data{acct, buffer};
    ULONG r;
    {
        UtilsQueueScope queue;
        r = WinDlgBox(HWND_DESKTOP, g_hwnd_main_client, pgp_pass_dlg_proc, NULLHANDLE, PGP_DLG_PASS_PHRASE, &data);
    }
    // Any result but OK gives "", the same as OK on an empty field. The copy must precede the
    // wipe.
    char* result = strdup(r == DID_OK ? buffer : "");
    // A plain memset could be dropped by the compiler, as the buffer is not read again.
    explicit_bzero(buffer, sizeof buffer);
    return result;
}

void PgpPassPhraseInstall()
{
    PgpSetPassPrompt(PgpPassPhraseDialog);
}
