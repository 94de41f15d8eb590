// Internals of the window model, shared by its sources, the control classes written in their
// own files and the display: the layer lock, the window and queue records, the system class
// table and the hooks.
//
// Locking: one layer-wide mutex (PmStateLock) guards every record below. Window procedures
// never run with it held; code that holds it must not call a Win* function (they take it
// themselves) nor block. The display takes it to read window state and must not keep it long:
// the top-level windows are the children of pm_win_locked(HWND_DESKTOP), topmost first; a
// window shows when pm_visible_locked() holds or it is frozen (updating disabled).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pm/pm.h"

// ---------------------------------------------------------------------------------------------
// The layer lock

std::mutex& pm_mutex();

class PmStateLock
{
public:
    PmStateLock() : lk_(pm_mutex()) {}
    std::unique_lock<std::mutex>& lock() { return lk_; }

private:
    std::unique_lock<std::mutex> lk_;
};

// ---------------------------------------------------------------------------------------------
// Records

// Contents of a control (container records, list items, notebook pages, menu items, MLE
// text ...): a control class derives its record from this and keeps it in PmWin::ctl. It is
// read and changed under the layer lock only; it is deleted with the window.
struct PmCtlData
{
    virtual ~PmCtlData() = default;
};

struct PmClass
{
    std::string name;
    PFNWP proc = nullptr;
    ULONG style = 0;
    ULONG cbData = 0;
    bool system = false;
};

struct PmQueue;
struct PmModal;

struct PmWin
{
    HWND hwnd = 0;
    std::shared_ptr<PmClass> cls;
    PFNWP proc = nullptr;
    ULONG style = 0;
    ULONG id = 0;
    // The window text. WinQueryWindowText reads it directly (WinDefWindowProc stores it on
    // WM_SETWINDOWPARAMS): a control whose text is its content keeps it here, current.
    std::string text;
    LONG x = 0, y = 0, cx = 0, cy = 0; // in the parent, origin bottom-left
    HWND parent = 0;
    HWND owner = 0;
    std::vector<HWND> children;        // z-order, topmost first
    std::shared_ptr<PmQueue> q;        // owner thread's queue (none: desktop, object window)
    TID tid = 0;
    std::vector<unsigned char> words;  // QWL_USER slot, then the class's window data
    bool destroying = false;

    // Frames.
    bool is_frame = false;
    ULONG fcf = 0;                 // creation flags
    bool has_restore = false;      // rectangle to restore to from minimised / maximised
    LONG rx = 0, ry = 0, rcx = 0, rcy = 0;
    bool restore_max = false;      // minimised from maximised: restoring maximises again
    HWND focus_save = 0;           // focus window to give back on activation
    HPOINTER icon = 0;
    HACCEL accel = 0;
    bool tasklist = false;         // has a task list entry (title = text)
    bool flashing = false;

    // State for the display.
    bool active = false;           // the active top-level window
    bool no_activate = false;      // top-level: shows without taking the activation
    bool frozen = false;           // WinEnableWindowUpdate(FALSE): keep showing the old image
    bool invalid = false;          // needs WM_PAINT
    RECTL update = {0, 0, 0, 0};   // the invalid rectangle
    uint64_t inval_seq = 0;        // bumped by every invalidation
    uint64_t serial = 0;           // change counter value of its last change

    // Dialogs.
    PmModal* modal = nullptr;      // the running WinProcessDlg
    bool dismissed = false;
    ULONG dlg_result = 0;

    std::unique_ptr<PmCtlData> ctl;
};

// A message sent from another thread, waiting for or being answered by the owner thread.
struct PmSend
{
    enum State
    {
        QUEUED,
        RUNNING,
        DONE,
        FAILED,
    };
    HWND hwnd = 0;
    ULONG msg = 0;
    MPARAM mp1 = nullptr;
    MPARAM mp2 = nullptr;
    std::function<MRESULT()> fn; // layer call to run on the owner thread instead of the procedure
    std::shared_ptr<PmQueue> from;
    std::shared_ptr<PmQueue> to;
    State state = QUEUED;
    MRESULT result = nullptr;
    ERRORID err = PMERR_OK;
};

struct PmPosted
{
    QMSG qmsg;
    std::function<void()> work; // input work the owner thread runs when it reaches it
};

struct PmTimer
{
    HWND hwnd = 0;
    ULONG id = 0;
    ULONG interval = 0;
    std::chrono::steady_clock::time_point due;
    bool pending = false; // a WM_TIMER of it is in the queue
};

// One per thread that uses the layer; it is a message queue once WinCreateMsgQueue made it
// one (alive), otherwise only what the thread waits on during its sends.
struct PmQueue
{
    HMQ hmq = 0;
    bool alive = false;
    int refs = 0;
    TID tid = 0;
    HAB hab = 0;
    ULONG cp = 0;
    std::condition_variable cv;  // waited on with pm_mutex()
    uint64_t wake = 0;           // bumped by everything a waiting owner must look at
    std::deque<std::shared_ptr<PmSend>> sent;
    std::deque<PmPosted> posted;
    std::vector<PmTimer> timers;
    std::vector<HWND> invalid;   // windows that may need WM_PAINT
    ULONG next_auto_timer = 0x10000;
    ULONG last_time = 0;
    POINTL last_ptl = {0, 0};
};

// ---------------------------------------------------------------------------------------------
// Lookups and state changes (pm_mutex() held)

// The record of a live window (HWND_DESKTOP and HWND_OBJECT map to theirs); nullptr for a
// stale or unknown handle.
PmWin* pm_win_locked(HWND hwnd);
HWND pm_desktop_locked();
HWND pm_object_locked();
// Records a change of the window for the display.
void pm_touch_locked(PmWin* w);
// The top-level ancestor (child of the desktop or object window) of a window, or itself.
PmWin* pm_toplevel_locked(PmWin* w);
bool pm_is_descendant_locked(HWND hwnd, HWND ancestor); // also true when equal
// Visible itself and all its parents.
bool pm_visible_locked(const PmWin* w);
// Absolute (desktop) position of the window's origin.
POINTL pm_origin_locked(const PmWin* w);
LONG pm_sysval_locked(LONG sv);
// Wakes the owner of the queue to look again.
void pm_wake_locked(PmQueue* q);
// Posts (hwnd 0: no window) to the queue; false when it is dead or full.
bool pm_post_locked(PmQueue* q, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, std::function<void()> work = {});
void pm_set_error(ERRORID err);
// The calling thread's queue record (made on first use, alive once it is a message queue).
std::shared_ptr<PmQueue> pm_own_queue_locked();
// window.cpp: removes a window and its subtree at once, without messages; every window of a
// queue.
void pm_remove_window_locked(HWND hwnd);
std::vector<HWND> pm_windows_of_queue_locked(PmQueue* q);
// Every live window, in slot order (the tests' check of the window tree).
std::vector<HWND> pm_all_windows_locked();
// focus.cpp: a window is going; the focus, active window and capture forget it.
void pm_forget_window_locked(HWND hwnd);

// input.cpp: the pointer position (desktop coordinates).
POINTL pm_pointer_pos_locked();

// Marks a window for WM_PAINT (whole window when prcl is null), with its children when asked.
void pm_invalidate_locked(PmWin* w, const RECTL* prcl, bool children);

// timer.cpp: posts WM_TIMER for due timers; the time until the next one is due (-1: none).
void pm_timers_collect_locked(PmQueue* q, std::chrono::steady_clock::time_point now);
long pm_timers_wait_ms_locked(PmQueue* q, std::chrono::steady_clock::time_point now);
// A WM_TIMER was taken from the queue: the timer may fire again.
void pm_timer_taken_locked(PmQueue* q, HWND hwnd, ULONG id);
// The window is going: its timers stop.
void pm_timers_drop_window_locked(PmQueue* q, HWND hwnd);

// focus.cpp: before a window is destroyed, moves the focus out of it.
void pm_focus_leave_subtree(HWND hwnd);

// frame.cpp: lays out the frame's controls and client.
void pm_frame_format(HWND frame);
// frame.cpp: the widths of the frame's border and title bar (left, bottom, right, top): for a
// top-level frame what the window manager draws in its state (normal or maximised) once the
// display measured it, else what the system values give.
RECTL pm_frame_decor_locked(PmWin* f);

// help.cpp: WM_HELP's default (the help table's panel for the command in the window's frame).
MRESULT pm_help_default(HWND hwnd, MPARAM mp1);

// ---------------------------------------------------------------------------------------------
// Calls on the owner thread (without the lock)

// Calls a window procedure on the calling thread, counting the nesting depth; false (and
// PMERR_RECURSION) when it is too deep.
bool pm_call_proc(PFNWP proc, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result);
// Sends a message, or runs fn (when given) on the window's owner thread instead of the
// procedure. Returns PMERR_OK with *result or the error.
ERRORID pm_send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, long timeout_ms, MRESULT* result,
                std::function<MRESULT()> fn = {});
// The innermost procedure call running on the calling thread delivers a message that
// WinDispatchMsg took from the queue, not a sent one (the tests' message recorder).
bool pm_in_posted_msg();
// Runs fn on the owner thread of hwnd; FALSE when the window is gone.
BOOL pm_on_owner(HWND hwnd, std::function<BOOL()> fn);
// WM_CONTROL to the control's owner: mp1 (id, code), mp2 data. For control classes.
MRESULT pm_notify_owner(HWND hwndControl, USHORT code, MPARAM mp2);

// ---------------------------------------------------------------------------------------------
// System classes and hooks (sysclass.cpp)

struct PmSysClass
{
    PCSZ name;
    PFNWP proc;
    ULONG style;
    ULONG cbData;
};
// The table of system classes registered at start-up, ended by a row with a null name.
extern const PmSysClass pm_system_classes[];

// Default procedure of system classes not written yet: keeps the window text only.
MRESULT EXPENTRY pm_generic_ctl_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

struct PmHooks
{
    // Called on a frame's WM_CREATE (with FRAMECDATA) after its own controls exist, for
    // FCF_MENU, FCF_ACCELTABLE and FCF_ICON: loads the menu (as the frame's child FID_MENU,
    // owner the frame), the accelerator table (PmWin::accel) and the icon (WM_SETICON) from
    // the resources. Without it, FCF_MENU gets an empty WC_MENU window.
    void (*frame_resources)(HWND frame, ULONG fcf, HMODULE hmod, ULONG idResources);
    // Fills a new system menu (FID_SYSMENU) or min/max menu (FID_MINMAX).
    void (*frame_menu_items)(HWND frame, HWND menu, ULONG fid);
    // Translates a taken WM_CHAR (accelerators): returns TRUE when *pqmsg was changed into
    // the command it stands for.
    BOOL (*translate_accel)(HAB hab, PQMSG pqmsg);
};
extern const PmHooks pm_hooks;

// Internal messages (never reach a window procedure).
#define WM_PM_CALL 0x0F00

// ---------------------------------------------------------------------------------------------
// Standard controls (section of the controls' sources; their records are in
// platform/pm/pm_ctl_internal.h).
MRESULT EXPENTRY pm_static_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);      // static.cpp
MRESULT EXPENTRY pm_button_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);      // button.cpp
MRESULT EXPENTRY pm_entryfield_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);  // entryfield.cpp
MRESULT EXPENTRY pm_listbox_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);     // listbox.cpp
MRESULT EXPENTRY pm_combobox_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);    // combobox.cpp
MRESULT EXPENTRY pm_spinbutton_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);  // spinbutton.cpp
MRESULT EXPENTRY pm_scrollbar_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);   // scrollbar.cpp
MRESULT EXPENTRY pm_mle_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);         // mle.cpp

// ---------------------------------------------------------------------------------------------
// Containers (section of the container's sources; their records are in
// platform/pm/container_internal.h).
MRESULT EXPENTRY pm_cnr_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2); // container.cpp

// ---------------------------------------------------------------------------------------------
// Menus, accelerators and notebooks (section of their sources; their records are in
// platform/pm/pm_ui_internal.h).
MRESULT EXPENTRY pm_menu_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);     // menu.cpp
MRESULT EXPENTRY pm_notebook_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2); // notebook.cpp
// The hooks: menu bar and accelerator table of a frame, system and min/max menu items
// (menuload.cpp), key translation (accel.cpp).
void pm_frame_resources(HWND frame, ULONG fcf, HMODULE hmod, ULONG idResources);
void pm_frame_menu_items(HWND frame, HWND menu, ULONG fid);
BOOL pm_translate_accel(HAB hab, PQMSG pqmsg);
