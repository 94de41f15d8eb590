// The main window as the modules below the windows reach it: the calls go to the functions the
// window module installed.
#include "core/mainwin_hooks.h"

// Passes main-window calls from lower modules on through one atomically published table of
// function pointers. Each call loads the table pointer once, then checks both it and the entry it
// needs; if either is null, the int calls return 0, TrayUpdateText an empty string and the others
// do nothing. The window handles and the two flags are shared state that the forwarding itself
// neither reads nor changes.
HWND g_hwnd_main_frame = 0;
HWND g_hwnd_main_client = 0;
std::atomic<int> g_main_win_closing{0};
std::atomic<int> g_main_win_pointer_update{1};


namespace {

std::atomic<const MainWinHooks*> g_hooks{nullptr};

const MainWinHooks* hooks()
{
    return g_hooks.load(std::memory_order_acquire);
}

} // namespace

void MainWinSetHooks(const MainWinHooks* h)
{
    // Pairs with the acquire load in hooks(): a thread that sees the new pointer also sees the
    // fields filled in before this call. A call already running may still use the old table.
    g_hooks.store(h, std::memory_order_release);
}

int MainWinSetFetchStatus(const char* text, AcctRecord* acct)
{
    const MainWinHooks* h = hooks();
    return h && h->set_fetch_status ? h->set_fetch_status(text, acct) : 0;
}

int MainWinSetSendStatus(const char* text, AcctRecord* acct)
{
    const MainWinHooks* h = hooks();
    return h && h->set_send_status ? h->set_send_status(text, acct) : 0;
}

void MainWinSetStatusText(const char* text)
{
    if (const MainWinHooks* h = hooks(); h && h->set_status_text)
        h->set_status_text(text);
}

int MainWinSetAcctStatusText(const char* text, AcctRecord* acct)
{
    const MainWinHooks* h = hooks();
    return h && h->set_acct_status_text ? h->set_acct_status_text(text, acct) : 0;
}

void MainWinUpdateStatusLine(HWND client, int id)
{
    if (const MainWinHooks* h = hooks(); h && h->update_status_line)
        h->update_status_line(client, id);
}

void MainWinMContEnableUpdate(int enable)
{
    if (const MainWinHooks* h = hooks(); h && h->enable_update)
        h->enable_update(enable);
}

void MainWinInitMCont(const int* codes)
{
    if (const MainWinHooks* h = hooks(); h && h->init_columns)
        h->init_columns(codes);
}

std::string TrayUpdateText()
{
    const MainWinHooks* h = hooks();
    return h && h->tray_update_text ? h->tray_update_text() : std::string();
}

void TrayFlashThread(void* arg)
{
    if (const MainWinHooks* h = hooks(); h && h->tray_flash_thread)
        h->tray_flash_thread(arg);
}
