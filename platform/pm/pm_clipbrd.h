// The clipboard (platform/pm/clipboard.cpp). Included by pm.h.
//
// One clipboard for the process. A thread opens it (WinOpenClipbrd), empties it, puts data in and
// closes it; while it is open, other threads wait for it in WinOpenClipbrd. Text (CF_TEXT) is
// given as a pointer to a NUL-terminated text in the process code page (line ends CR LF): the
// clipboard copies it and frees the caller's block with DosFreeMem when it is a shared block of
// DosAllocSharedMem (as a giveable block is handed over), so the caller must not use it again.
// WinQueryClipbrdData(CF_TEXT) returns a pointer to the clipboard's copy, valid until the calling
// thread closes the clipboard.
//
// The desktop: the display sets a hook that hears of every text the process puts on the
// clipboard, and hands the desktop's text in with PmInputClipboardText when it changes there.
#pragma once

#include <cstdint>

#include "platform/pm/pm.h"

// Formats.
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_DSPTEXT 3

// Format information (how the data is given).
#define CFI_OWNERFREE 0x0001
#define CFI_OWNERDISPLAY 0x0002
#define CFI_HANDLE 0x0200
#define CFI_POINTER 0x0400

// Last errors.
#define PMERR_CLIPBOARD_NOT_OPEN 0x1480UL // the calling thread has not opened the clipboard
#define PMERR_CLIPBOARD_BUSY 0x1481UL     // another thread kept it open longer than the wait

// How long WinOpenClipbrd waits for another thread to close the clipboard.
#define PM_CLIPBRD_WAIT_MS 5000

// Opens the clipboard for the calling thread (again: nested, one more WinCloseClipbrd).
BOOL WinOpenClipbrd(HAB hab);
// Removes every format. The clipboard must be open.
BOOL WinEmptyClipbrd(HAB hab);
// Puts data of a format: CF_TEXT needs CFI_POINTER and a text (ulData the pointer, 0 removes
// the format); other formats keep the handle as given. The clipboard must be open.
BOOL WinSetClipbrdData(HAB hab, uintptr_t ulData, ULONG fmt, ULONG rgfFmtInfo);
// The data of a format, 0 when there is none. The clipboard must be open.
uintptr_t WinQueryClipbrdData(HAB hab, ULONG fmt);
// TRUE (and the CFI_ flags) when the clipboard holds the format; it need not be open.
BOOL WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo);
// The formats held, one after the other: 0 gives the first, then each the next; 0 at the end.
ULONG WinEnumClipbrdFmts(HAB hab, ULONG fmt);
BOOL WinCloseClipbrd(HAB hab);

// The display: pfn(ctx, text, cch) is called (on the thread that closes the clipboard, without
// the layer lock) after the process changed the clipboard's text; text NULL when it has none.
// NULL removes the hook.
void PmSetClipboardHook(void (*pfn)(void* ctx, const char* text, ULONG cch), void* ctx);
// The desktop's clipboard now holds this text (NULL: no text): it replaces the clipboard's
// contents, without the hook being called. While a thread has the clipboard open it is taken
// when that thread closes it, unless the thread changed the clipboard meanwhile.
BOOL PmInputClipboardText(PCSZ pszText);
