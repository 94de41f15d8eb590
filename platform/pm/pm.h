// The window model: anchor blocks, message queues, window classes and procedures, messages,
// timers, frames, focus and positions, complete without any display.
//
// Threads and windows. A window belongs to the thread that created it (which needs a message
// queue) and its procedure only ever runs on that thread. WinSendMsg to a window of the
// calling thread is a direct call; to a window of another thread it is queued as a sent
// message, which the receiver takes before any posted one (in WinGetMsg, WinPeekMsg, WinWaitMsg,
// modal loops and while it waits for a send of its own). A waiting sender keeps answering
// messages sent to its own windows, so sends in a ring of threads never deadlock. A send ends
// with an error result (0, WinGetLastError tells why) when its window is destroyed, the
// receiver's queue is destroyed, the receiver's thread ends, its time-out passes
// (PmSendMsgTimeout) or the sender is asked to end (DosKillThread) - as long as the receiver
// has not started on it; once the receiving procedure runs, the sender waits for its result,
// since the parameters may point into the sender's memory. A thread asked to end gets FALSE
// from WinGetMsg (a WM_QUIT without window) and its waits in this layer are interrupted.
//
// Calls that change a window and notify it (WinSetWindowPos, WinShowWindow, WinEnableWindow,
// WinDestroyWindow, WinDismissDlg) may come from any thread: from a thread other than the
// owner they run on the owner's thread as a synchronous send; WinSetWindowText is a send of
// WM_SETWINDOWPARAMS; WinSetFocus and WinSetActiveWindow send their messages to each window's
// owner. Queries (WinQueryWindowPos, WinQueryWindowText, WinIsWindowVisible ...) and window
// words read and change the state directly, under the layer lock.
//
// Handles are 32-bit numbers with a generation: a destroyed window's handle fails harmlessly
// (FALSE, 0, PMERR_INVALID_HWND) in every call, also after its slot is used again.
//
// Coordinates have their origin at the bottom-left corner of the parent and y grows upwards.
//
// Message numbers: the layer's own messages lie below WM_USER (0x1000) in the ranges listed
// below; numbers of the client's own (WM_USER + n, 5928, 31111 ...) pass through unchanged.
//
// Extension points for the controls, dialogs, menus, painting and the display (each in its own
// source files; the internals they need are in platform/pm/pm_internal.h):
// - System classes: platform/pm/sysclass.cpp holds the table of system classes (WC_* below)
//   registered at start-up. Each row names the class, its procedure, class styles and window
//   data size. A control written later defines its procedure in its own file (for example
//   pm_mle_proc in platform/pm/mle.cpp, declared in pm_internal.h) and points the class's row
//   at it; until then the row uses pm_generic_ctl_proc, which keeps the window text only.
// - Control state: a control keeps its contents in a record derived from PmCtlData, hung on
//   the window record (PmWin::ctl) and changed only under the layer lock (PmStateLock), so the
//   display reads it consistently; pm_touch_locked publishes a change.
// - Frame resources, accelerators, menus: the hooks in PmHooks (pm_internal.h), set in the
//   same table file, are called when a frame is made with creation flags (WinCreateStdWindow,
//   or WinCreateWindow of WC_FRAME with FRAMECDATA: menu, accelerator table, icon, system and
//   min/max menu items) and by WinGetMsg/WinPeekMsg (accelerator translation of WM_CHAR).
// - Message ranges below WM_USER: 0x0000-0x00FF this core; 0x0100-0x011F buttons (BM_);
//   0x0120-0x013F statics (SM_); 0x0140-0x017F entry fields (EM_); 0x0180-0x01BF list boxes
//   (LM_); 0x01C0-0x01DF combination boxes (CBM_); 0x01E0-0x021F menus (MM_); 0x0220-0x023F
//   scroll bars (SBM_); 0x0240-0x029F multi-line edits (MLM_); 0x02A0-0x02BF spin buttons
//   (SPBM_); 0x02C0-0x033F containers (CM_); 0x0340-0x037F notebooks (BKM_); 0x0380-0x039F
//   sliders (SLM_); 0x03A0-0x03BF value sets (VM_); 0x03C0-0x03FF drag and drop (DM_);
//   0x0400-0x043F help (HM_); 0x0440-0x047F dialogs, message boxes and file dialogs;
//   0x0480-0x04BF clipboard and presentation parameters; 0x04C0-0x0EFF free; 0x0F00-0x0FFF
//   the layer's internal messages (never seen by a window procedure).
// - The display: reads window state under PmStateLock (pm_internal.h), is told of changes
//   through PmSetChangeNotify and turns user input into the PmInput* calls below, which only
//   post to the owning thread.
#pragma once

#include <cstdint>

#include "platform/plat_types.h"

#ifndef EXPENTRY
#define EXPENTRY
#endif
#ifndef APIENTRY
#define APIENTRY
#endif

typedef char* PCH;
typedef ULONG* PULONG;
typedef uint32_t HWND;  // window: (generation << 16) | slot; small values are pseudo-handles
typedef ULONG HMQ;      // message queue, with a generation
typedef ULONG ERRORID;  // the window layer's last error
typedef void* MPARAM;   // message parameter: pointer-sized
typedef void* MRESULT;  // message result: pointer-sized
typedef ULONG HPOINTER; // pointer or icon (filled in by the pointer and resource sources)
typedef ULONG HACCEL;   // accelerator table
typedef ULONG HSWITCH;  // task list entry
typedef MRESULT(EXPENTRY* PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#define MPVOID ((MPARAM)0)

// ---------------------------------------------------------------------------------------------
// Packing of message parameters and results

#define MPFROMP(p) ((MPARAM)(void*)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(HWND)(h))
#define MPFROMCHAR(c) ((MPARAM)(uintptr_t)(UCHAR)(c))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) ((MPARAM)(uintptr_t)((uint32_t)(USHORT)(s1) | ((uint32_t)(USHORT)(s2) << 16)))
#define MPFROMSH2CH(s, c1, c2) MPFROM2SHORT(s, (USHORT)((UCHAR)(c1) | ((USHORT)(UCHAR)(c2) << 8)))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(intptr_t)(l))

#define PVOIDFROMMP(mp) ((void*)(mp))
#define HWNDFROMMP(mp) ((HWND)(uintptr_t)(mp))
#define CHAR1FROMMP(mp) ((UCHAR)((uintptr_t)(mp)))
#define CHAR2FROMMP(mp) ((UCHAR)((uintptr_t)(mp) >> 8))
#define CHAR3FROMMP(mp) ((UCHAR)((uintptr_t)(mp) >> 16))
#define CHAR4FROMMP(mp) ((UCHAR)((uintptr_t)(mp) >> 24))
#define SHORT1FROMMP(mp) ((USHORT)((uintptr_t)(mp)))
#define SHORT2FROMMP(mp) ((USHORT)((uintptr_t)(mp) >> 16))
#define LONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))

#define MRFROMP(p) ((MRESULT)(void*)(p))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(s1, s2) ((MRESULT)(uintptr_t)((uint32_t)(USHORT)(s1) | ((uint32_t)(USHORT)(s2) << 16)))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(intptr_t)(l))
#define PVOIDFROMMR(mr) ((void*)(mr))
#define SHORT1FROMMR(mr) ((USHORT)((uintptr_t)(mr)))
#define SHORT2FROMMR(mr) ((USHORT)((uintptr_t)(mr) >> 16))
#define LONGFROMMR(mr) ((LONG)(intptr_t)(mr))

#define MAKESHORT(lo, hi) ((USHORT)((UCHAR)(lo) | ((USHORT)(UCHAR)(hi) << 8)))
#define MAKEULONG(lo, hi) ((ULONG)((uint32_t)(USHORT)(lo) | ((uint32_t)(USHORT)(hi) << 16)))
#define LOUCHAR(w) ((UCHAR)(w))
#define HIUCHAR(w) ((UCHAR)((USHORT)(w) >> 8))
#define LOUSHORT(l) ((USHORT)(ULONG)(l))
#define HIUSHORT(l) ((USHORT)((ULONG)(l) >> 16))

// ---------------------------------------------------------------------------------------------
// Records

struct POINTL
{
    LONG x;
    LONG y;
};
typedef POINTL* PPOINTL;

struct RECTL
{
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
};
typedef RECTL* PRECTL;

struct QMSG
{
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time; // milliseconds of the monotonic clock when it was queued
    POINTL ptl; // pointer position (desktop coordinates) when it was queued
    ULONG reserved;
};
typedef QMSG* PQMSG;

// The window-position record. It is stored in files (profiles keep window positions): 36 bytes,
// nine little-endian 32-bit fields in this order.
struct SWP
{
    uint32_t fl;
    int32_t cy;
    int32_t cx;
    int32_t y;
    int32_t x;
    HWND hwndInsertBehind;
    HWND hwnd;
    uint32_t ulReserved1;
    uint32_t ulReserved2;
};
typedef SWP* PSWP;
static_assert(sizeof(SWP) == 36, "SWP is a stored 36-byte record");

// The second parameter of WM_CREATE.
struct CREATESTRUCT
{
    PVOID pPresParams;
    PVOID pCtlData;
    ULONG id;
    HWND hwndInsertBehind;
    HWND hwndOwner;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    ULONG flStyle;
    PCSZ pszText;
    PCSZ pszClass;
    HWND hwndParent;
};
typedef CREATESTRUCT* PCREATESTRUCT;

// WM_SETWINDOWPARAMS / WM_QUERYWINDOWPARAMS.
#define WPM_TEXT 0x0001UL
#define WPM_CCHTEXT 0x0002UL
#define WPM_CTLDATA 0x0004UL
#define WPM_CBCTLDATA 0x0008UL
struct WNDPARAMS
{
    ULONG fsStatus;
    ULONG cchText;
    PSZ pszText;
    ULONG cbCtlData;
    PVOID pCtlData;
};
typedef WNDPARAMS* PWNDPARAMS;

struct CLASSINFO
{
    ULONG flClassStyle;
    PFNWP pfnWindowProc;
    ULONG cbWindowData;
};
typedef CLASSINFO* PCLASSINFO;

// Control data of a frame created by WinCreateWindow(WC_FRAME).
struct FRAMECDATA
{
    USHORT cb;
    ULONG flCreateFlags;
    HMODULE hmodResources;
    ULONG idResources;
};
typedef FRAMECDATA* PFRAMECDATA;

// ---------------------------------------------------------------------------------------------
// Pseudo-handles and window relations

#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
// Stored window positions carry these in hwndInsertBehind: the values are fixed.
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)
#define HWND_THREADCAPTURE ((HWND)5)

#define QW_NEXT 0L       // next window below in z-order
#define QW_PREV 1L       // next window above
#define QW_TOP 2L        // topmost child
#define QW_BOTTOM 3L     // lowest child
#define QW_OWNER 4L
#define QW_PARENT 5L
#define QW_NEXTTOP 6L    // next top-level (main) window below, for switching
#define QW_PREVTOP 7L
#define QW_FRAMEOWNER 8L // the owner, if it shares the window's parent

// ---------------------------------------------------------------------------------------------
// Window styles (the high 16 bits; the low 16 bits belong to the class)

#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_SYNCPAINT 0x02000000UL
#define WS_MINIMIZED 0x01000000UL
#define WS_MAXIMIZED 0x00800000UL
#define WS_ANIMATE 0x00400000UL
#define WS_GROUP 0x00200000UL
#define WS_TABSTOP 0x00100000UL
#define WS_MULTISELECT 0x00080000UL

// Class styles. The clip and paint styles are given to every window of the class.
#define CS_MOVENOTIFY 0x00000001UL // WM_MOVE when the window moves on the screen
#define CS_SIZEREDRAW 0x00000004UL // the whole window is invalidated when its size changes
#define CS_HITTEST 0x00000008UL
#define CS_PUBLIC 0x00000010UL
#define CS_FRAME 0x00000020UL
#define CS_CLIPCHILDREN WS_CLIPCHILDREN
#define CS_CLIPSIBLINGS WS_CLIPSIBLINGS
#define CS_PARENTCLIP WS_PARENTCLIP
#define CS_SAVEBITS WS_SAVEBITS
#define CS_SYNCPAINT WS_SYNCPAINT

// Window words: QWL_USER (a pointer-sized slot) exists on every window, in front of the
// class's own window data; non-negative indexes are byte offsets from it.
#define QWL_USER 0L
#define QWS_ID (-1L)
#define QWL_STYLE (-2L)
#define QWP_PFNWP (-3L)
#define QWL_HMQ (-4L)
#define QWL_HWNDFOCUSSAVE (-5L) // frames: the window that gets the focus when it is activated

// ---------------------------------------------------------------------------------------------
// System classes (names of the form "#n"; the client compares "#6" and "#10")

#define WC_FRAME ((PCSZ) "#1")
#define WC_STATIC ((PCSZ) "#2")
#define WC_BUTTON ((PCSZ) "#3")
#define WC_MENU ((PCSZ) "#4")
#define WC_TITLEBAR ((PCSZ) "#5")
#define WC_ENTRYFIELD ((PCSZ) "#6")
#define WC_LISTBOX ((PCSZ) "#7")
#define WC_COMBOBOX ((PCSZ) "#8")
#define WC_SCROLLBAR ((PCSZ) "#9")
#define WC_MLE ((PCSZ) "#10")
#define WC_SPINBUTTON ((PCSZ) "#11")
#define WC_CONTAINER ((PCSZ) "#12")
#define WC_NOTEBOOK ((PCSZ) "#13")
#define WC_SLIDER ((PCSZ) "#14")
#define WC_VALUESET ((PCSZ) "#15")
#define WC_DESKTOP ((PCSZ) "#16")
#define WC_OBJECT ((PCSZ) "#17")

// ---------------------------------------------------------------------------------------------
// Messages of the core (our own numbers)

#define WM_NULL 0x0000
#define WM_CREATE 0x0001  // mp1 control data, mp2 PCREATESTRUCT; a non-zero result refuses
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0003
#define WM_QUIT 0x0004    // posted; WinGetMsg returns FALSE for it
#define WM_ENABLE 0x0010  // mp1 fEnable
#define WM_SHOW 0x0011    // mp1 fShow
#define WM_MOVE 0x0012
#define WM_SIZE 0x0013    // mp1 (old cx, old cy), mp2 (new cx, new cy)
#define WM_ADJUSTWINDOWPOS 0x0014
#define WM_MINMAXFRAME 0x0015 // mp1 PSWP with SWP_MINIMIZE, SWP_MAXIMIZE or SWP_RESTORE
#define WM_FORMATFRAME 0x0016
#define WM_CALCFRAMERECT 0x0017
#define WM_QUERYTRACKINFO 0x0018
#define WM_HITTEST 0x0019
#define WM_UPDATEFRAME 0x001A // a frame control was added or removed: the frame lays itself out
#define WM_SETWINDOWPARAMS 0x0020   // mp1 PWNDPARAMS
#define WM_QUERYWINDOWPARAMS 0x0021 // mp1 PWNDPARAMS
#define WM_PRESPARAMCHANGED 0x0022  // mp1 attribute type
#define WM_SETICON 0x0023           // mp1 HPOINTER
#define WM_QUERYICON 0x0024
#define WM_SYSCOLORCHANGE 0x0025
#define WM_SYSVALUECHANGED 0x0026
#define WM_ACTIVATE 0x0030    // mp1 fActive, mp2 the frame
#define WM_SETFOCUS 0x0031    // mp1 the other window, mp2 fFocus
#define WM_FOCUSCHANGE 0x0032 // mp1 the other window, mp2 (fSetFocus, FC_ flags); passed to the parent
#define WM_SETSELECTION 0x0033
#define WM_COMMAND 0x0040     // mp1 (command, ...), mp2 (CMDSRC_, fPointer)
#define WM_SYSCOMMAND 0x0041  // mp1 SC_ command, mp2 (CMDSRC_, fPointer)
#define WM_HELP 0x0042
#define WM_CONTROL 0x0043     // mp1 (id, notification code), mp2 control data
#define WM_CONTROLPOINTER 0x0044
#define WM_DRAWITEM 0x0045
#define WM_MEASUREITEM 0x0046
#define WM_INITMENU 0x0047
#define WM_MENUSELECT 0x0048
#define WM_MENUEND 0x0049
#define WM_NEXTMENU 0x004A
#define WM_INITDLG 0x004B     // mp1 window to get the focus, mp2 creation parameters
#define WM_QUERYDLGCODE 0x004C
#define WM_MATCHMNEMONIC 0x004D
#define WM_TRANSLATEACCEL 0x004E
#define WM_CONTEXTMENU 0x004F // mp1 (x, y), mp2 (0, fPointer)
#define WM_PAINT 0x0050
#define WM_ERASEBACKGROUND 0x0051
#define WM_TIMER 0x0052       // mp1 timer id
#define WM_CHAR 0x0060        // mp1 (KC_ flags, repeat | scan << 8), mp2 (character, VK_ key)
#define WM_MOUSEMOVE 0x0070   // mouse messages: mp1 (x, y) in the window, mp2 (hit test, KC_ flags)
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_BUTTON1DBLCLK 0x0073
#define WM_BUTTON1CLICK 0x0074
#define WM_BUTTON2DOWN 0x0075
#define WM_BUTTON2UP 0x0076
#define WM_BUTTON2DBLCLK 0x0077
#define WM_BUTTON2CLICK 0x0078
#define WM_BUTTON3DOWN 0x0079
#define WM_BUTTON3UP 0x007A
#define WM_BUTTON3DBLCLK 0x007B
#define WM_BUTTON3CLICK 0x007C
#define WM_SINGLESELECT 0x007D
#define WM_OPEN 0x007E
#define WM_BEGINDRAG 0x007F
#define WM_ENDDRAG 0x0080
#define WM_MOUSEFIRST WM_MOUSEMOVE
#define WM_MOUSELAST WM_ENDDRAG
#define WM_HSCROLL 0x0090
#define WM_VSCROLL 0x0091
#define WM_USER 0x1000

// WM_COMMAND / WM_SYSCOMMAND sources.
#define CMDSRC_OTHER 0
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_FONTDLG 4
#define CMDSRC_FILEDLG 5

// System commands (also the item ids of the system menu).
#define SC_SIZE 0x8001
#define SC_MOVE 0x8002
#define SC_MINIMIZE 0x8003
#define SC_MAXIMIZE 0x8004
#define SC_CLOSE 0x8005
#define SC_RESTORE 0x8006
#define SC_NEXT 0x8007
#define SC_TASKMANAGER 0x8008
#define SC_HIDE 0x8009

// WM_FOCUSCHANGE flags.
#define FC_NOSETFOCUS 0x0001
#define FC_NOSETACTIVE 0x0002
#define FC_NOLOSEFOCUS 0x0004
#define FC_NOLOSEACTIVE 0x0008

// WM_CHAR flags.
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080
#define KC_LONEKEY 0x0100
#define KC_DEADKEY 0x0200
#define KC_COMPOSITE 0x0400
#define KC_INVALIDCOMP 0x0800
#define KC_TOGGLE 0x1000
#define KC_INVALIDCHAR 0x2000

// Virtual keys.
#define VK_BUTTON1 0x01
#define VK_BUTTON2 0x02
#define VK_BUTTON3 0x03
#define VK_BREAK 0x04
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ALTGRAF 0x0C
#define VK_PAUSE 0x0D
#define VK_CAPSLOCK 0x0E
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SCRLLOCK 0x1C
#define VK_NUMLOCK 0x1D
#define VK_ENTER 0x1E
#define VK_SYSRQ 0x1F
#define VK_F1 0x20
#define VK_F2 0x21
#define VK_F3 0x22
#define VK_F4 0x23
#define VK_F5 0x24
#define VK_F6 0x25
#define VK_F7 0x26
#define VK_F8 0x27
#define VK_F9 0x28
#define VK_F10 0x29
#define VK_F11 0x2A
#define VK_F12 0x2B
#define VK_MENU VK_F10

// WM_CHAR parameters.
#define CHARMSG_FS(mp1) SHORT1FROMMP(mp1)
#define CHARMSG_REPEAT(mp1) CHAR3FROMMP(mp1)
#define CHARMSG_SCAN(mp1) CHAR4FROMMP(mp1)
#define CHARMSG_CHR(mp2) SHORT1FROMMP(mp2)
#define CHARMSG_VKEY(mp2) SHORT2FROMMP(mp2)

// Dialog results the client compares with.
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF

// ---------------------------------------------------------------------------------------------
// Last errors (WinGetLastError)

#define PMERR_OK 0x0000UL
#define PMERR_INVALID_HWND 0x1001UL      // no such window (never was, or destroyed)
#define PMERR_INVALID_HMQ 0x1002UL
#define PMERR_NO_MSG_QUEUE 0x1003UL      // the calling thread has no message queue
#define PMERR_INVALID_PARAMETER 0x1004UL
#define PMERR_RECEIVER_GONE 0x1005UL     // window, queue or thread ended before the send was taken
#define PMERR_SEND_TIMEOUT 0x1006UL
#define PMERR_INTERRUPTED 0x1007UL       // the calling thread was asked to end
#define PMERR_RECURSION 0x1008UL         // nested sends on one thread beyond PM_MAX_SEND_DEPTH
#define PMERR_QUEUE_FULL 0x1009UL
#define PMERR_INVALID_CLASS 0x100AUL
#define PMERR_CREATE_REFUSED 0x100BUL    // WM_CREATE answered non-zero
#define PMERR_TIMER_NOT_FOUND 0x100CUL
#define PMERR_TOO_MANY_TIMERS 0x100DUL
#define PMERR_WINDOW_LIMIT 0x100EUL

// Nested window procedure calls on one thread (direct sends and sent messages taken while
// waiting) beyond this fail with PMERR_RECURSION.
#define PM_MAX_SEND_DEPTH 100

// ---------------------------------------------------------------------------------------------
// Anchor blocks and message queues (queue.cpp)

// Anchor block of the calling thread; calling it again on the same thread returns the same
// handle and needs one more WinTerminate.
HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
// Message queue of the calling thread (cmsg is ignored: queues grow as needed, up to 65536
// posted messages). A second creation on the same thread returns the same queue and needs
// one more WinDestroyMsgQueue; the last one destroys the thread's windows (WM_DESTROY as
// usual) and fails every send still waiting for the queue. A thread that ends without it has
// its queue and windows removed silently.
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
// The anchor block of the thread that owns the window (HWND_DESKTOP: the caller's).
HAB WinQueryAnchorBlock(HWND hwnd);
// The calling thread's last error, which is then cleared.
ERRORID WinGetLastError(HAB hab);

// Filters: hwndFilter 0 takes every window of the thread; msgFirst = msgLast = 0 every
// message. Sent messages are answered first in every case; WM_QUIT passes every filter.
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFirst, ULONG msgLast);
#define PM_REMOVE 0x0001UL
#define PM_NOREMOVE 0x0000UL
BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFirst, ULONG msgLast, ULONG fl);
// Waits until a message is waiting (answering sends meanwhile). FALSE when the thread is
// asked to end.
BOOL WinWaitMsg(HAB hab, ULONG msgFirst, ULONG msgLast);
// Calls the window's procedure on the calling thread (its owner); 0 for a message without a
// valid window of this thread.
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
// hwnd 0 posts to the calling thread's queue. FALSE for a stale window or a full queue.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Like WinSendMsg with a time-out in milliseconds (negative: none). Returns PMERR_OK with the
// result in *result, or the error (PMERR_SEND_TIMEOUT, PMERR_RECEIVER_GONE ...).
ERRORID PmSendMsgTimeout(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, LONG timeout_ms, MRESULT* result);
// TRUE while the running procedure answers a message sent from another thread.
BOOL WinInSendMsg(HAB hab);

// Semaphore waits for threads with a message queue: DosRequestMutexSem, DosWaitEventSem and
// DosWaitMuxWaitSem that answer messages sent to the thread's windows meanwhile (they look for
// them at least every PM_SEM_SLICE_MS while the semaphore is not had), so that a thread
// holding the semaphore may send to them. Same results as the Dos calls.
#define PM_SEM_SLICE_MS 10
APIRET WinRequestMutexSem(HMTX hmtx, LONG timeout_ms);
APIRET WinWaitEventSem(HEV hev, LONG timeout_ms);
APIRET WinWaitMuxWaitSem(HMUX hmux, LONG timeout_ms, PULONG pulUser);

#define BMSG_POST 0x0000UL
#define BMSG_SEND 0x0001UL
#define BMSG_POSTQUEUE 0x0002UL // every message queue of the process, once each
#define BMSG_DESCENDANTS 0x0004UL
#define BMSG_FRAMEONLY 0x0008UL
BOOL WinBroadcastMsg(HWND hwndParent, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG rgf);

// Queue status of the calling thread: the QS_ kinds waiting now, in both halves. 0 means the
// queue is empty (the idle test).
#define QS_KEY 0x0001UL
#define QS_MOUSEBUTTON 0x0002UL
#define QS_MOUSEMOVE 0x0004UL
#define QS_MOUSE 0x0006UL
#define QS_TIMER 0x0008UL
#define QS_PAINT 0x0010UL
#define QS_POSTMSG 0x0020UL
#define QS_SENDMSG 0x0040UL
ULONG WinQueryQueueStatus(HWND hwndDesktop);
// Time and pointer position of the message last taken by the calling thread.
ULONG WinQueryMsgTime(HAB hab);
BOOL WinQueryMsgPos(HAB hab, PPOINTL pptl);
// Code page of a message queue (0: the caller's); the process code page unless set.
ULONG WinQueryCp(HMQ hmq);
BOOL WinSetCp(HMQ hmq, ULONG codepage);

// ---------------------------------------------------------------------------------------------
// Window classes and windows (window.cpp)

// Re-registering a name replaces its procedure and styles for windows created afterwards.
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
BOOL WinQueryClassInfo(HAB hab, PCSZ pszClassName, PCLASSINFO pClassInfo);
// Copies the class name (cut to cchMax - 1); returns its length.
LONG WinQueryClassName(HWND hwnd, LONG cchMax, PSZ pch);

// Creates a window of the calling thread (which needs a message queue). Sends WM_CREATE, then
// WM_SIZE when the size is not 0, then (with WS_VISIBLE) WM_SHOW. hwndParent HWND_DESKTOP or
// HWND_OBJECT for a top-level window; hwndInsertBehind HWND_TOP, HWND_BOTTOM or a sibling.
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams);
// Sends WM_DESTROY to the window, then destroys its children the same way; the focus leaves
// it first (to its parent, or to the next frame when it held the active frame).
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinIsWindow(HAB hab, HWND hwnd);
HWND WinQueryWindow(HWND hwnd, LONG cmd);
HWND WinQueryDesktopWindow(HAB hab, ULONG hdc);
HWND WinQueryObjectWindow(HWND hwndDesktop);
BOOL WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL fRedraw);
BOOL WinSetOwner(HWND hwnd, HWND hwndNewOwner);
BOOL WinIsChild(HWND hwnd, HWND hwndParent);
// The first child of hwndParent with the id (HWND_DESKTOP: among the top-level windows).
HWND WinWindowFromID(HWND hwndParent, ULONG id);
BOOL WinQueryWindowProcess(HWND hwnd, PID* ppid, TID* ptid);

// Window texts are stored by WinDefWindowProc on WM_SETWINDOWPARAMS and read directly.
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
// Copies the text (cut to cchBufferMax - 1, always terminated); returns the length copied.
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
LONG WinQueryWindowTextLength(HWND hwnd);

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);
PVOID WinQueryWindowPtr(HWND hwnd, LONG index);
BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
ULONG WinQueryWindowULong(HWND hwnd, LONG index);
BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us);
USHORT WinQueryWindowUShort(HWND hwnd, LONG index);
// Sets the bits of mask in a window word (QWL_STYLE included) to those of flData.
BOOL WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask);

// Replaces the window's procedure; returns the one it had (NULL for a stale window).
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
// Default processing: WM_CLOSE posts WM_QUIT (no window, no parameters) to the calling
// thread's queue; WM_CHAR, WM_FOCUSCHANGE and WM_SYSCOMMAND go on to the parent (up to the
// frame); WM_SETWINDOWPARAMS stores the text; WM_PAINT validates; a button press activates
// the top-level window; WM_MOUSEMOVE sets the pointer (the arrow, the text pointer over entry
// fields and multi-line edits), which a control first offers its owner (WM_CONTROLPOINTER, mp1
// the control's id, mp2 the pointer; the answer is used); WM_CONTROLPOINTER answers mp2;
// DM_DRAGOVER answers DOR_NEVERDROP;
// WM_HELP shows the help table's panel (platform/pm/pm_help.h); everything else answers 0.
MRESULT EXPENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---------------------------------------------------------------------------------------------
// Positions, visibility and painting (winpos.cpp)

#define SWP_SIZE 0x0001UL
#define SWP_MOVE 0x0002UL
#define SWP_ZORDER 0x0004UL
#define SWP_SHOW 0x0008UL
#define SWP_HIDE 0x0010UL
#define SWP_NOREDRAW 0x0020UL
#define SWP_NOADJUST 0x0040UL
#define SWP_ACTIVATE 0x0080UL
#define SWP_DEACTIVATE 0x0100UL
#define SWP_EXTSTATECHANGE 0x0200UL
#define SWP_MINIMIZE 0x0400UL
#define SWP_MAXIMIZE 0x0800UL
#define SWP_RESTORE 0x1000UL
#define SWP_FOCUSACTIVATE 0x2000UL
#define SWP_FOCUSDEACTIVATE 0x4000UL
#define SWP_NOAUTOCLOSE 0x8000UL

// Sends WM_MINMAXFRAME (state changes), WM_SIZE, WM_MOVE (CS_MOVENOTIFY windows) and WM_SHOW
// as they apply, then activates or deactivates. Minimising keeps the window's rectangle;
// maximising fills the parent; restoring brings back the rectangle it had before.
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
// fl holds SWP_MINIMIZE or SWP_MAXIMIZE for a window in that state; hwndInsertBehind is the
// sibling just above it (HWND_TOP for the topmost).
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
// TRUE when the window and all its parents have WS_VISIBLE.
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL WinIsWindowEnabled(HWND hwnd);
// FALSE makes the window invisible (WS_VISIBLE cleared) while the display keeps its last
// image; TRUE shows it again and repaints.
BOOL WinEnableWindowUpdate(HWND hwnd, BOOL fEnable);
BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt);
// The deepest visible child of hwnd at the point (in hwnd's coordinates); fChildren FALSE
// looks at the direct children only.
HWND WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren);
// Marks a rectangle (NULL: all) for WM_PAINT; the queue hands WM_PAINT out when nothing else
// is waiting. WinDispatchMsg of WM_PAINT validates the window afterwards.
BOOL WinInvalidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren);
BOOL WinValidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren);
BOOL WinQueryUpdateRect(HWND hwnd, PRECTL prcl);
// Paints the window now if it needs it (WM_PAINT on the owner thread).
BOOL WinUpdateWindow(HWND hwnd);
BOOL WinFlashWindow(HWND hwnd, BOOL fFlash);

// System values: desktop size, frame metrics, icon sizes. WinSetSysValue (the display sets the
// screen size) changes one; SV_CXSCREEN / SV_CYSCREEN also resize the desktop window.
#define SV_CXSCREEN 1
#define SV_CYSCREEN 2
#define SV_CXICON 3
#define SV_CYICON 4
#define SV_CXPOINTER 5
#define SV_CYPOINTER 6
#define SV_CXBORDER 7
#define SV_CYBORDER 8
#define SV_CXSIZEBORDER 9
#define SV_CYSIZEBORDER 10
#define SV_CXDLGFRAME 11
#define SV_CYDLGFRAME 12
#define SV_CYTITLEBAR 13
#define SV_CYMENU 14
#define SV_CXVSCROLL 15
#define SV_CYHSCROLL 16
#define SV_CXMINMAXBUTTON 17
#define SV_CYMINMAXBUTTON 18
#define SV_CXFULLSCREEN 19
#define SV_CYFULLSCREEN 20
#define SV_DBLCLKTIME 21
#define SV_CXDBLCLK 22
#define SV_CYDBLCLK 23
#define SV_CXMINTRACK 24
#define SV_CYMINTRACK 25
#define SV_CURSORRATE 26
#define SV_CMOUSEBUTTONS 27
#define SV_CSYSVALUES 28
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
BOOL WinSetSysValue(HWND hwndDesktop, LONG iSysValue, LONG lValue);
// The part of the desktop windows may cover (less panels and docks), in desktop coordinates:
// where top-level frames maximise to.
BOOL PmQueryWorkArea(PRECTL prcl);
// The size of a text in the window's font as the screen shows it: the widest line and the
// height of all lines, wrapped at word breaks to cxWrap pixels (0: only at line breaks).
BOOL PmQueryTextExtent(HWND hwnd, PCSZ pszText, LONG cxWrap, LONG* pcx, LONG* pcy);

// ---------------------------------------------------------------------------------------------
// Focus, activation, capture and keys (focus.cpp)

// Moves the focus: WM_FOCUSCHANGE (FALSE) and WM_SETFOCUS (FALSE) to the window losing it,
// WM_ACTIVATE to the top-level frames whose activation changes, then WM_FOCUSCHANGE (TRUE)
// and WM_SETFOCUS (TRUE) to the window gaining it. hwnd 0 takes the focus away.
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus);
BOOL WinFocusChange(HWND hwndDesktop, HWND hwndNewFocus, ULONG flFocusChange);
HWND WinQueryFocus(HWND hwndDesktop);
// Activates the top-level window containing hwnd, brings it to the top and gives the focus to
// the window it had last (else its client, else the frame).
BOOL WinSetActiveWindow(HWND hwndDesktop, HWND hwnd);
HWND WinQueryActiveWindow(HWND hwndDesktop);
// A top-level window that shows without taking the activation from the window that has it
// (the screen's window manager is asked not to give it the keys): for windows that only
// report, such as a progress window. A click into it still activates it.
BOOL PmSetShowNoActivate(HWND hwnd, BOOL on);
// Mouse input goes to the capture window while it is set (0 releases).
BOOL WinSetCapture(HWND hwndDesktop, HWND hwnd);
HWND WinQueryCapture(HWND hwndDesktop);
// 0x8000 set while the key is down, 0x0001 while it is toggled on.
LONG WinGetKeyState(HWND hwndDesktop, LONG vkey);
LONG WinGetPhysKeyState(HWND hwndDesktop, LONG sc);
BOOL WinQueryPointerPos(HWND hwndDesktop, PPOINTL pptl);

// ---------------------------------------------------------------------------------------------
// Timers (timer.cpp)

// Starts (or restarts with the new interval) timer id of the window; WM_TIMER (mp1 = id) is
// posted to the queue of the window's owner, at most one waiting per timer. Ids 1 to 65535;
// with hwnd 0 a new id is made for the calling thread's queue and returned. Intervals are in
// milliseconds, up to ULONG (hours and days work). Returns the id, 0 on failure.
ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
// The timer fires no more; a WM_TIMER of it still waiting in the queue is withdrawn.
BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);

// ---------------------------------------------------------------------------------------------
// Frames (frame.cpp)

#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MINBUTTON 0x00000004UL
#define FCF_MAXBUTTON 0x00000008UL
#define FCF_MINMAX (FCF_MINBUTTON | FCF_MAXBUTTON)
#define FCF_SIZEBORDER 0x00000010UL
#define FCF_DLGBORDER 0x00000020UL
#define FCF_BORDER 0x00000040UL
#define FCF_MENU 0x00000080UL
#define FCF_ICON 0x00000100UL
#define FCF_ACCELTABLE 0x00000200UL
#define FCF_TASKLIST 0x00000400UL
#define FCF_SHELLPOSITION 0x00000800UL
#define FCF_VERTSCROLL 0x00001000UL
#define FCF_HORZSCROLL 0x00002000UL
#define FCF_NOBYTEALIGN 0x00004000UL
#define FCF_NOMOVEWITHOWNER 0x00008000UL
#define FCF_SYSMODAL 0x00010000UL
#define FCF_HIDEBUTTON 0x00020000UL
#define FCF_HIDEMAX 0x00040000UL
#define FCF_AUTOICON 0x00080000UL
#define FCF_CLOSEBUTTON 0x00100000UL
#define FCF_STANDARD (FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_ICON | \
                      FCF_ACCELTABLE | FCF_SHELLPOSITION | FCF_TASKLIST)

// Frame styles (low word of a frame's style).
#define FS_ICON 0x0001UL
#define FS_ACCELTABLE 0x0002UL
#define FS_SHELLPOSITION 0x0004UL
#define FS_TASKLIST 0x0008UL
#define FS_NOBYTEALIGN 0x0010UL
#define FS_NOMOVEWITHOWNER 0x0020UL
#define FS_SYSMODAL 0x0040UL
#define FS_DLGBORDER 0x0080UL
#define FS_BORDER 0x0100UL
#define FS_SCREENALIGN 0x0200UL
#define FS_MOUSEALIGN 0x0400UL
#define FS_SIZEBORDER 0x0800UL
#define FS_AUTOICON 0x1000UL
#define FS_STANDARD (FS_ICON | FS_ACCELTABLE | FS_SHELLPOSITION | FS_TASKLIST)

// Frame control ids.
#define FID_CLIENT 0x8001
#define FID_TITLEBAR 0x8002
#define FID_SYSMENU 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_VERTSCROLL 0x8006
#define FID_HORZSCROLL 0x8007

// Creates a frame (id idResources) with the controls *pflCreateFlags asks for and, when
// pszClientClass names a class, its client (id FID_CLIENT, owner the frame). With WS_VISIBLE
// in flStyle the frame is shown and activated. FCF_SHELLPOSITION gives it a cascaded default
// position and size. Menus, accelerator tables and icons come from the resource hooks.
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG flClientStyle, HMODULE hmod, ULONG idResources,
                        HWND* phwndClient);
// Converts between a frame's rectangle and its client's (fClient TRUE: frame to client).
BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient);
// The default procedure of frames (what WC_FRAME windows use); subclass procedures of frames
// pass messages on to the procedure WinSubclassWindow returned, which ends here. It makes the
// frame controls on WM_CREATE (with FRAMECDATA), lays them out on WM_SIZE / WM_UPDATEFRAME,
// passes WM_CLOSE, WM_COMMAND, WM_HELP, WM_CONTROL, WM_DRAWITEM, WM_MEASUREITEM, the menu
// messages, WM_MINMAXFRAME and its scroll bars' WM_VSCROLL / WM_HSCROLL on to the client,
// turns WM_SYSCOMMAND SC_CLOSE into a posted
// WM_CLOSE and SC_MINIMIZE / SC_MAXIMIZE / SC_RESTORE / SC_HIDE into the state change, keeps
// the title bar's text equal to its own, and ends WM_FOCUSCHANGE.
MRESULT EXPENTRY WinDefFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---------------------------------------------------------------------------------------------
// Dialogs: modal loops and dialog items (dialog.cpp). Dialog templates and WinLoadDlg /
// WinDlgBox, message boxes and the file dialog are in platform/pm/pm_dlg.h.

// Runs a modal loop for the dialog (a frame): the owner is disabled, the dialog shown and
// activated, and the calling thread dispatches its queue (and answers sends) until
// WinDismissDlg. A WM_QUIT taken meanwhile dismisses it with DID_ERROR and is posted again.
// Returns the result given to WinDismissDlg.
ULONG WinProcessDlg(HWND hwndDlg);
// Hides the dialog, enables its owner and ends its modal loop, if any, with ulResult.
BOOL WinDismissDlg(HWND hwndDlg, ULONG ulResult);
// Default procedure of dialogs: WM_COMMAND of a push button or DID_OK / DID_CANCEL dismisses
// with the command, WM_CLOSE with DID_CANCEL; the rest goes to the frame's default. Keys (WM_CHAR
// not used by a control): Esc is DID_CANCEL, Tab / Back Tab move the focus among the WS_TABSTOP
// controls, the arrows within a WS_GROUP group, Enter presses the focused push button or the
// BS_DEFAULT one. A WM_QUIT sent to the dialog dismisses it with DID_CANCEL.
MRESULT EXPENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG lMaxText, PSZ pszText);
LONG WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem);
BOOL WinEnableControl(HWND hwndDlg, ULONG id, BOOL fEnable);
BOOL WinIsControlEnabled(HWND hwndDlg, ULONG id);

// ---------------------------------------------------------------------------------------------
// Input entry points (input.cpp), for the display and for tests. Each posts to the queue of
// the window's owner and returns at once; no window procedure runs on the calling thread.
// Coordinates are the window's own (origin bottom-left). FALSE for a stale window.

#define PM_BUTTON1 1
#define PM_BUTTON2 2
#define PM_BUTTON3 3
// One mouse message (WM_MOUSEMOVE, WM_BUTTONnDOWN/UP/DBLCLK/CLICK, WM_CONTEXTMENU ...); while
// a capture is set it goes to the capture window (coordinates mapped).
BOOL PmInputMouse(HWND hwnd, ULONG msg, LONG x, LONG y, ULONG fsKC);
// A click: WM_MOUSEMOVE, WM_BUTTONnDOWN, WM_BUTTONnUP, WM_BUTTONnCLICK.
BOOL PmInputClick(HWND hwnd, LONG x, LONG y, ULONG button, ULONG fsKC);
BOOL PmInputDoubleClick(HWND hwnd, LONG x, LONG y, ULONG button, ULONG fsKC);
// A key as WM_CHAR to hwnd (0, or a window a modal dialog holds: the focus window). chr is the
// character (0 for none), vkey a VK_ key (0 for none); KC_CHAR / KC_VIRTUALKEY are added as they
// apply. The shift state (KC_SHIFT, KC_CTRL, KC_ALT) also sets what WinGetKeyState reports.
BOOL PmInputChar(HWND hwnd, ULONG chr, ULONG vkey, ULONG fsKC);
// A key pressed and released: two WM_CHAR, the second with KC_KEYUP.
BOOL PmInputKey(HWND hwnd, ULONG chr, ULONG vkey, ULONG fsKC);
// TRUE when the key, sent to hwnd now, would be an accelerator command of its frames or queue
// (not a menu-bar mnemonic): the display leaves such keys to the model.
BOOL PmInputIsAccelerator(HWND hwnd, ULONG chr, ULONG vkey, ULONG fsKC);
// The state of a key, as the display sees it (for WinGetKeyState).
void PmInputKeyState(ULONG vkey, BOOL fDown, BOOL fToggled);
// The user closes the frame of hwnd (close button, system menu): WM_SYSCOMMAND SC_CLOSE; FALSE
// while the system menu's Close item is disabled.
BOOL PmInputClose(HWND hwnd);
// The task list closes the frame: WM_QUIT with mp2 = the frame, to the frame's queue.
BOOL PmInputTaskClose(HWND hwndFrame);
// The user minimises, maximises or restores a frame (WM_SYSCOMMAND SC_...).
BOOL PmInputSysCommand(HWND hwndFrame, ULONG sc);
// The user moved or sized a window (SWP_MOVE and/or SWP_SIZE), or activated or focused one:
// the owner thread applies it with WinSetWindowPos / WinSetActiveWindow / WinSetFocus.
BOOL PmInputMoveSize(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL PmInputActivate(HWND hwnd);
BOOL PmInputFocus(HWND hwnd);
// Any other message, posted as it is.
BOOL PmInputPost(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Where the pointer is (desktop coordinates), for WinQueryPointerPos and QMSG.ptl.
void PmInputPointerPos(LONG x, LONG y);

// Change notification for the display: fn(ctx) is called (on whatever thread made the change,
// under the layer lock: it must only schedule work) when window state changes after the last
// PmTakeChanges; PmTakeChanges returns the change counter and re-arms the notification.
void PmSetChangeNotify(void (*fn)(void* ctx), void* ctx);
uint64_t PmTakeChanges();

// ---------------------------------------------------------------------------------------------
// Standard controls (section of the controls' sources): their messages, styles, notifications
// and input entry points.
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_mle.h"

// ---------------------------------------------------------------------------------------------
// The clipboard (section of its source).
#include "platform/pm/pm_clipbrd.h"

// ---------------------------------------------------------------------------------------------
// Menus, accelerator tables, notebooks, presentation parameters and system colours (section of
// their sources).
#include "platform/pm/pm_menu.h"
#include "platform/pm/pm_notebook.h"
#include "platform/pm/pm_presparam.h"

// ---------------------------------------------------------------------------------------------
// Direct manipulation and the help manager (sections of their sources).
#include "platform/pm/pm_drag.h"
#include "platform/pm/pm_help.h"

// ---------------------------------------------------------------------------------------------
// Mouse pointers and icons (section of their source).
#include "platform/pm/pm_pointer.h"

// ---------------------------------------------------------------------------------------------
// Containers (section of the container's sources): records, views, details view columns,
// messages and notifications.
#include "platform/pm/container.h"

// ---------------------------------------------------------------------------------------------
// Dialogs from templates, message boxes, the file dialog and the headless policy (section of the
// dialog sources).
#include "platform/pm/pm_dlg.h"
