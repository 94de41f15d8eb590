// The network error log of an account and its dialog.
#include "transport/neterr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg.h"
#include "store/acct.h"
#include "transport/tunnel.h"

namespace {

// Limit in bytes for the detail text of one log entry; neterr_log_line cuts to it before it looks
// for a line end.
constexpr size_t kDetailMax = 256;
constexpr ULONG kDialogId = 25603;
constexpr ULONG kMleId = 105;
constexpr ULONG kEmptyId = 106;

// Serialises the rewrites of the logs (the account mutex of the store is not available here).
std::mutex g_neterr_mtx;

// Open dialogs by account.
std::mutex g_dlg_mtx;
// Reached only through neterr_set_dialog and neterr_dialog_of, which take g_dlg_mtx. An account
// without an open dialog has no entry, so a failed lookup and window 0 mean the same.
std::map<const AcctRecord*, HWND> g_dialogs;

// FileDirMakePath hands back a heap string, which is freed here after translation. An empty result
// means that no path could be made; NetErr then gives up without writing.
std::string log_path(const AcctRecord* acct, const char* name)
{
    char* p = FileDirMakePath(FDK_ACCT, acct, nullptr, name);
    if (!p)
        return {};
    std::string out = PlatPathTranslate(p);
    std::free(p);
    return out;
}

// A file that cannot be opened reads as empty text, so a log that does not exist yet needs no
// special case: the first entry is written in front of nothing. Binary mode keeps the CR LF pairs
// intact through the rewrite.
std::string read_file(const std::string& path)
{
    std::string out;
    FILE* in = std::fopen(PlatPathResolve(path.c_str()).c_str(), "rb");
    if (!in)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        out.append(buf, n);
    std::fclose(in);
    return out;
}

// Shows the log file in the dialog's edit field (line ends as the field keeps them).
void show_log(HWND dlg, const AcctRecord* acct)
{
    std::string text = read_file(log_path(acct, "acctnet.log"));
    std::string shown;
    shown.reserve(text.size());
    for (char c : text)
        if (c != '\r')
            shown += c;
    WinSetDlgItemText(dlg, kMleId, "");
    WinSetDlgItemText(dlg, kMleId, shown.c_str());
}

// Hands the activation to the window below the dialog in z-order while the dialog still exists;
// does nothing when there is none.
void activate_next(HWND dlg)
{
    HWND next = WinQueryWindow(dlg, QW_NEXTTOP);
    if (next)
    {
        WinSetWindowPos(next, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE);
        WinSetActiveWindow(HWND_DESKTOP, next);
    }
}

} // namespace

HWND neterr_dialog_of(const AcctRecord* acct)
{
    std::lock_guard<std::mutex> g(g_dlg_mtx);
    auto it = g_dialogs.find(acct);
    return it == g_dialogs.end() ? 0 : it->second;
}

void neterr_set_dialog(const AcctRecord* acct, HWND hwnd)
{
    std::lock_guard<std::mutex> g(g_dlg_mtx);
    if (hwnd)
        g_dialogs[acct] = hwnd;
    else
        g_dialogs.erase(acct);
}

// A null argument counts as empty text. The detail ends before its first CR or LF, so a detail of
// several lines adds just its first: stamp "S", text "T" and detail "a\r\nb" give "S ==> T: a".
// Without a line end, find_first_of returns npos and substr keeps the whole string.
std::string neterr_log_line(const char* stamp, const char* text, const char* detail)
{
    std::string d = detail ? detail : "";
    if (d.size() > kDetailMax)
        d.resize(kDetailMax);
    d = d.substr(0, d.find_first_of("\r\n"));
    return std::string(stamp ? stamp : "") + " ==> " + (text ? text : "") + ": " + d;
}

// The entry gets to the top by reading the whole old log and writing entry and old text as a new
// file, so the cost of an entry grows with the log. Without an account or a path the entry is
// dropped silently.
void NetErr(AcctRecord* acct, const char* text, const char* detail)
{
    if (!acct)
        return;
    std::string path = log_path(acct, "acctnet.log");
    if (path.empty())
        return;
    char stamp[128] = "";
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%a, %d %b %Y %X", &tm);
    // The store keeps text files in their CR LF form.
    std::string entry = neterr_log_line(stamp, text, detail);
    // Failures of a secure account's session through the tunnel: its own log tells why.
    if (SecurityTunnelRunning() && (acct->pop_use_secure || acct->smtp_use_secure))
        entry += std::string(" [secure channel: see ") + security_log_path() + "]";
    entry += "\r\n";
    {
        // The lock has to span both the read and the write: two threads that read the same old
        // text would each write back a log without the other's entry. It is released before the
        // dialog is refreshed.
        std::lock_guard<std::mutex> g(g_neterr_mtx);
        std::string old = read_file(path);
        FILE* out = PlatSafeOpen(path.c_str(), "wb");
        if (!out)
        {
            log_io_error(errno, "NetErr (w)", path.c_str());
            return;
        }
        bool ok = std::fwrite(entry.data(), 1, entry.size(), out) == entry.size() &&
                  std::fwrite(old.data(), 1, old.size(), out) == old.size();
        // PlatSafeClose is told whether both writes were complete. An error from the close is
        // logged as well; EIO stands in when a short write comes without a code from the close.
        int rc = PlatSafeClose(out, ok);
        if (!ok || rc)
            log_io_error(rc ? rc : EIO, "NetErr (w)", path.c_str());
    }
    if (HWND dlg = neterr_dialog_of(acct))
        show_log(dlg, acct);
}

HWND NetErrShowLog(AcctRecord* acct)
{
    if (!acct)
        return 0;
    return WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, neterr_dlg_proc, 0, kDialogId, acct);
}

MRESULT EXPENTRY neterr_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // WM_INITDLG stores the account in the window's user data, so the pointer is still null for
    // messages that arrive earlier, and the cases below test it.
    AcctRecord* acct = static_cast<AcctRecord*>(WinQueryWindowPtr(hwnd, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
    {
        acct = static_cast<AcctRecord*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(hwnd, QWL_USER, acct);
        if (acct)
        {
            // The fixed part has 20 characters and the name is cut to 255, so with the terminator
            // at most 276 of the 300 bytes are used.
            char title[300];
            std::snprintf(title, sizeof title, "Network Error Log - %.255s", acct->name ? acct->name : "");
            WinSetWindowText(hwnd, title);
            neterr_set_dialog(acct, hwnd);
            show_log(hwnd, acct);
        }
        UtilsPositionWindow(hwnd, 9);
        return 0;
    }
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1))
        {
        case DID_OK:
        case DID_CANCEL:
            // The window is unregistered before it closes, so that a later NetErr does not look it
            // up and write into it.
            if (acct)
                neterr_set_dialog(acct, 0);
            activate_next(hwnd);
            break;
        case kEmptyId:
            WinSetDlgItemText(hwnd, kMleId, "");
            if (acct)
            {
                // The same lock as in NetErr keeps the removal from falling between its read and
                // its rewrite, which would bring the old entries back. A log that is already gone
                // (ENOENT) is not an error.
                std::lock_guard<std::mutex> g(g_neterr_mtx);
                std::string path = log_path(acct, "acctnet.log");
                if (std::remove(PlatPathResolve(path.c_str()).c_str()) != 0 && errno != ENOENT)
                    log_io_error(errno, "NetErr (remove)", path.c_str());
            }
            // Returns without the default dialog procedure, which dismisses a Presentation Manager
            // dialog on WM_COMMAND; this one stays open after emptying.
            return 0;
        default:
            break;
        }
        break;
    case WM_CLOSE:
        if (acct)
            neterr_set_dialog(acct, 0);
        activate_next(hwnd);
        WinPostMsg(hwnd, WM_QUIT, 0, 0);
        break;
    case WM_HELP:
        // Help panel 10400; the program runs without a help instance.
        return 0;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
