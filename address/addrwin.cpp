// The address book window as the modules below the windows reach it.
#include "address/addrwin.h"

#include <atomic>

#include "address/addrbook.h"
#include "address/vcard.h"
#include "core/log.h"
#include "core/msgbox.h"

HWND g_hwnd_addr_frame = 0;

namespace {

// Atomic because the record can be swapped while calls are running. Each call loads the pointer
// once into a local, so the null test and the call use the same record.
std::atomic<const AddrWinHooks*> g_hooks{nullptr};

} // namespace

void AddrWinSetHooks(const AddrWinHooks* hooks)
{
    g_hooks = hooks;
}

void AddrWinCreateWin()
{
    // The first four functions are called without a test of their own, so an installed record must
    // fill them. Only the two dragged_ functions may be left NULL.
    if (const AddrWinHooks* h = g_hooks.load())
        h->create_win();
}

void AddrWinClearBookEmphasis()
{
    if (const AddrWinHooks* h = g_hooks.load())
        h->clear_book_emphasis();
}

void AddrWinClearAddrEmphasis()
{
    if (const AddrWinHooks* h = g_hooks.load())
        h->clear_addr_emphasis();
}

void AddrWinOnAddAddr(HWND owner, AddrEntry* entry, int free_on_cancel)
{
    if (const AddrWinHooks* h = g_hooks.load())
        h->on_add_addr(owner, entry, free_on_cancel);
    else if (entry && free_on_cancel)
        AddrEntryFree(entry);
}

AddrEntry* AddrWinDraggedEntry(const DRAGITEM* item)
{
    const AddrWinHooks* h = g_hooks.load();
    return h && h->dragged_entry ? h->dragged_entry(item) : nullptr;
}

AddrBook* AddrWinDraggedBook(const DRAGITEM* item)
{
    const AddrWinHooks* h = g_hooks.load();
    return h && h->dragged_book ? h->dragged_book(item) : nullptr;
}

void VCardOpen(const char* path)
{
    log_vwrite(4, 1, "VCardOpen: file [%s]", path ? path : "");
    // Tells a file that could not be opened from one that holds no card, since the reader returns
    // NULL for both.
    int opened = 0;
    AddrEntry* entry = VCardReadFile(path, &opened);
    if (!opened)
    {
        UtilsErrorBox("vCard Viewer", "Could not open vCard file.");
        return;
    }
    // The flag 1 hands the entry over, so it must not be touched after this call.
    if (entry)
        AddrWinOnAddAddr(WinQueryWindow(HWND_DESKTOP, QW_TOP), entry, 1);
}
