// The status fields: the accounts' fetch and send status texts and the main status line.
#include "ui/status.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/mainwin_hooks.h"
#include "core/version.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder.h"

namespace {

// Keeps the text (cut to 255 bytes, whole characters) in the account's field under the account
// mutex; the current account's text also goes to window id of the main client, after the mutex
// is given back, so that a main thread waiting for that mutex never waits on this thread.
int set_status(AcctRecord* acct, char* field, const char* text, ULONG id)
{
    char copy[ACCT_STATUS_TEXT];
    std::snprintf(copy, sizeof copy, "%s", text ? text : "");
    size_t n = std::strlen(copy);
    if (text && text[n])
    {
        // The cut fell inside a character when the next byte continues one: drop its first bytes.
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
        copy[n] = 0;
    }
    int locked = AcctMtxAcquire(acct);
    std::memcpy(field, copy, sizeof copy);
    if (locked)
        AcctMtxRelease(acct);
    if (acct == g_acct_current.load() && g_hwnd_main_client)
        if (HWND w = WinWindowFromID(g_hwnd_main_client, id))
            WinSetWindowText(w, copy);
    return 1;
}

std::mutex g_line_mtx;
char g_line[256] = "";
int g_last_id = 0;

// The tool buttons' fly-over help.
const struct
{
    int id;
    const char* text;
} kFlyOver[] = {
    {1022, " Fetch mail for the current account"},
    {1024, " Send queued messages for the current account"},
    {1062, " Create a new message using the current account"},
    {5659, " Reply to the currently selected message"},
    {5662, " Reply to all recipients of the currently selected message"},
    {1082, " Forward the currently selected message"},
    {1070, " Move the currently selected message(s)"},
    {1072, " Copy the currently selected message(s)"},
    {1074, " Delete the currently selected message(s)"},
    {1084, " Print the currently selected message(s)"},
    {1202, " Open the address book manager"},
};

void show_line(const char* text)
{
    {
        std::lock_guard<std::mutex> g(g_line_mtx);
        std::snprintf(g_line, sizeof g_line, "%s", text ? text : "");
    }
    if (g_hwnd_main_client)
        if (HWND field = WinWindowFromID(g_hwnd_main_client, 300))
            WinSetWindowText(field, text ? text : "");
}

} // namespace

int mainwin_set_fetch_status(const char* text, AcctRecord* acct)
{
    return acct ? set_status(acct, acct->fetch_status, text, 400) : 0;
}

int mainwin_set_send_status(const char* text, AcctRecord* acct)
{
    return acct ? set_status(acct, acct->send_status, text, 500) : 0;
}

void mainwin_set_status_text(const char* text)
{
    show_line(text);
}

int mainwin_set_acct_status_text(const char* text, AcctRecord* acct)
{
    if (!acct || acct != g_acct_current.load())
        return 0;
    show_line(text);
    return 1;
}

void mainwin_update_status_line(HWND, int id)
{
    if (id && id == g_last_id)
        return;
    if (id)
        g_last_id = id;
    char text[256];
    for (const auto& f : kFlyOver)
        if (f.id == id)
        {
            show_line(f.text);
            return;
        }
    if (id == 1244)
        std::snprintf(text, sizeof text, " Open %s help", VersionGetProductName());
    else if (FolderRecord* folder = g_folder_current)
    {
        // The counts change under the folder mutex (index writer, worker threads); a folder
        // without one yet has no other thread at its counts.
        int locked = folder->mutex ? FolderMtxAcquire(folder, -1) : 0;
        unsigned long total = folder->total, unread = folder->unread;
        if (locked)
            FolderMtxRelease(folder);
        std::snprintf(text, sizeof text, " %lu messages in folder (%lu unread)", total, unread);
    }
    else
        std::snprintf(text, sizeof text, " Welcome to %s %u.%02u.%02u.%04u", VersionGetProductName(),
                      VersionGetMajor(), VersionGetMinor(), VersionGetRevision(), VersionGetPatch());
    show_line(text);
}

int MainWinQueryStatusText(char* buf, int size)
{
    std::lock_guard<std::mutex> g(g_line_mtx);
    if (buf && size > 0)
        std::snprintf(buf, (size_t)size, "%s", g_line);
    return (int)std::strlen(g_line);
}
