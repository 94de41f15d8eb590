// The main window's preview pane: the loader thread that turns the single selected message into
// text after the preview delay, the hand-over of that text to the pane on the main thread (only
// the newest load reaches it), the mark-read timer, and the pane's subclass.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/mletext_file.h"
#include "core/oswin.h"
#include "core/rbt.h"
#include "core/settings.h"
#include "core/version.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_mle.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "transport/pgp.h"
#include "ui/mainwin_internal.h"
#include "ui/mainwin_preview.h"
#include "ui/readwin.h"
#include "ui/readwin_internal.h"

namespace {

// The pane's private message of the loader: mp1 the load's generation, mp2 its PreviewLoad.
constexpr ULONG PANE_WM_LOADED = WM_USER + 0x0533;

// Every new preview request (and every forget) takes the next generation; a load whose
// generation is no longer the newest leaves the pane and the view alone. Written on the main
// thread, read by the loaders.
std::atomic<uint64_t> g_generation{0};
PFNWP g_old_pane = nullptr;

struct PreviewLoad
{
    MessageRecord* msg;    // reserved for the load
    uint64_t generation;
    char* body;            // the text file, NULL when none could be made
    char missing[2048];    // the text for a message file that is gone ("" when it is there)
};

// The loaders: their threads, and the loads posted to the pane and not yet taken. A loader
// never waits for the main thread (it posts), so the main thread can wait for the loaders.
std::mutex g_mutex;
std::condition_variable g_ended;
std::vector<TID> g_threads;
std::set<PreviewLoad*> g_posted;

HWND pane_window()
{
    return g_hwnd_main_client ? WinWindowFromID(g_hwnd_main_client, MAINWIN_PANE) : 0;
}

void free_load(PreviewLoad* load)
{
    if (load->body)
    {
        DosDelete(load->body);
        std::free(load->body);
    }
    message_release(load->msg);
    delete load;
}

void stop_timer()
{
    MainWinState& st = mainwin_state();
    if (st.mark_timer && g_hwnd_main_client)
        WinStopTimer(0, g_hwnd_main_client, MAINWIN_TIMER_MARK_READ);
    st.mark_timer = false;
}

// The view shows msg (reserved while shown), or nothing.
void view_show(MessageRecord* msg)
{
    MessageView* view = mainwin_state().view;
    if (!view || view->record == msg)
        return;
    if (msg)
        message_reserve(msg);
    if (view->record)
        message_release(view->record);
    view->record = msg;
    std::free(view->html_text);
    view->html_text = nullptr;
}

void preview_thread(void* arg)
{
    auto* load = static_cast<PreviewLoad*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    OSWinThreadAdd(0);
    bool current = true;
    if (g_global.preview_delay > 50)
        current = DosSleep((ULONG)g_global.preview_delay) == NO_ERROR;
    current = current && load->generation == g_generation.load() && !message_gone(load->msg);
    if (current)
    {
        if (char* path = MessageFilefile(load->msg, 1))
        {
            load->body = readwin_body_file(load->msg, 64);
            std::free(path);
        }
        else
        {
            char* expected = MessageFilefileStat(load->msg, nullptr, nullptr);
            const char* prog = VersionGetProductName();
            std::snprintf(load->missing, sizeof load->missing,
                          "%s could not find the message file [%s].\n\nIt is possible that the file still exists "
                          "and %s has lost track of it. If so, re-index the folder and select the message again.",
                          prog, expected ? expected : "", prog);
            std::free(expected);
        }
    }
    {
        std::lock_guard<std::mutex> g(g_mutex);
        if (current && load->generation == g_generation.load() && g_posted.insert(load).second &&
            WinPostMsg(pane_window(), PANE_WM_LOADED, MPFROMLONG((ULONG)load->generation), MPFROMP(load)))
            load = nullptr; // the pane's now
        else if (load)
            g_posted.erase(load);
    }
    if (load)
        free_load(load);
    OSWinThreadRemove(0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    std::lock_guard<std::mutex> g(g_mutex);
    g_threads.erase(std::find(g_threads.begin(), g_threads.end(), PlatThreadId()));
    g_ended.notify_all();
}

// The pane's side of a finished load (main thread).
void show_load(HWND pane, ULONG generation, PreviewLoad* load)
{
    MessageRecord* msg = load->msg;
    // Only the newest request, and only while its message is still the single selection.
    if (generation != (ULONG)g_generation.load() || message_gone(msg) ||
        !(msg->core.flRecordAttr & CRA_SELECTED))
        return;
    FolderRecord* f = message_folder(msg);
    if (f && f->selection && rbt_count(f->selection) > 1)
        return;
    view_show(msg);
    if (load->missing[0])
    {
        WinSetWindowText(pane, load->missing);
        return;
    }
    if (load->body)
    {
        WinSendMsg(pane, MLM_DISABLEREFRESH, MPVOID, MPVOID);
        WinSetWindowText(pane, "");
        ImportTextFromFile(pane, load->body, 0);
        WinSendMsg(pane, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
        WinSendMsg(pane, MLM_SETFIRSTCHAR, MPFROMLONG(0), MPVOID);
        WinSendMsg(pane, MLM_ENABLEREFRESH, MPVOID, MPVOID);
    }
    log_vwrite(4, 1, "mainwin_preview: shown [%s]", msg->file_name ? msg->file_name : "");
    stop_timer();
    if (g_global.panemark && (msg->flags & MSG_F_UNREAD) && g_hwnd_main_client)
    {
        WinStartTimer(0, g_hwnd_main_client, MAINWIN_TIMER_MARK_READ, (ULONG)g_global.panetime * 1000);
        mainwin_state().mark_timer = true;
    }
    PgpStatusText[0] = 0;
}

MRESULT EXPENTRY PaneParamProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case PANE_WM_LOADED: {
        auto* load = static_cast<PreviewLoad*>(PVOIDFROMMP(mp2));
        {
            std::lock_guard<std::mutex> g(g_mutex);
            if (!g_posted.erase(load))
                return 0; // freed when the window closed
        }
        show_load(hwnd, LONGFROMMP(mp1), load);
        free_load(load);
        return 0;
    }
    case WM_CHAR: {
        USHORT fs = CHARMSG_FS(mp1), vk = CHARMSG_VKEY(mp2);
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vk == VK_TAB || vk == VK_BACKTAB))
        {
            if (vk == VK_BACKTAB)
                WinSetFocus(HWND_DESKTOP, WinWindowFromID(WinQueryWindow(hwnd, QW_PARENT), MAINWIN_CNR_LIST));
            else if (fs & KC_CTRL)
                WinSetFocus(HWND_DESKTOP, WinWindowFromID(WinQueryWindow(hwnd, QW_PARENT), MAINWIN_CNR_TREE));
            else
                break;
            return MRFROMLONG(TRUE);
        }
        break;
    }
    case WM_CONTEXTMENU: {
        MessageView* view = mainwin_state().view;
        MessageRecord* shown = view ? view->record : nullptr;
        if (!shown || message_gone(shown))
            break; // the edit control's own menu
        FolderRecord* f = message_folder(shown);
        readwin_text_menu_at_pointer(hwnd, f ? f->acct : nullptr);
        return 0;
    }
    default: {
        MRESULT r = 0;
        if (readwin_text_message(hwnd, msg, mp1, mp2, &r))
            return r;
        break;
    }
    }
    return g_old_pane(hwnd, msg, mp1, mp2);
}

} // namespace

void mainwin_preview_subclass(HWND pane)
{
    if (pane)
        g_old_pane = WinSubclassWindow(pane, PaneParamProc);
}

int mainwin_preview_start(MessageRecord* msg)
{
    uint64_t generation = ++g_generation;
    stop_timer();
    if (!msg)
        return 0;
    auto* load = new PreviewLoad{msg, generation, nullptr, ""};
    message_reserve(msg);
    std::lock_guard<std::mutex> g(g_mutex);
    int tid = PlatBeginThread(preview_thread, 32 * 1024, load);
    if (tid < 0)
    {
        log_write(1, 4, "mainwin_preview_start: the loader could not be started");
        message_release(msg);
        delete load;
        return 0;
    }
    g_threads.push_back((TID)tid);
    return 1;
}

void mainwin_preview_cancel()
{
    ++g_generation;
    stop_timer();
}

MessageRecord* mainwin_preview_shown()
{
    MessageView* view = mainwin_state().view;
    MessageRecord* m = view ? view->record : nullptr;
    return m && !message_gone(m) ? m : nullptr;
}

void mainwin_preview_mark_read()
{
    if (MessageRecord* m = mainwin_preview_shown(); m && (m->flags & MSG_F_UNREAD))
        if (MessageList* one = MessageBuildList(nullptr, m, 0))
        {
            MessageSetStatList(one, 1);
            log_vwrite(4, 1, "mainwin_preview: marked read [%s]", m->file_name ? m->file_name : "");
        }
    stop_timer();
}

void mainwin_preview_release()
{
    mainwin_preview_cancel();
    view_show(nullptr);
}

void mainwin_preview_end()
{
    mainwin_preview_release();
    std::unique_lock<std::mutex> g(g_mutex);
    for (TID t : g_threads)
        DosKillThread(t);
    if (!g_ended.wait_for(g, std::chrono::seconds(5), [] { return g_threads.empty(); }))
        log_write(1, 4, "mainwin_preview_end: a loader did not end");
    std::vector<PreviewLoad*> left(g_posted.begin(), g_posted.end());
    g_posted.clear();
    g.unlock();
    for (PreviewLoad* load : left)
        free_load(load);
}

uint64_t mainwin_preview_generation()
{
    return g_generation.load();
}
