// Direct manipulation: dragging items between windows (platform/pm/drag.cpp). Included by pm.h.
//
// The source describes the items in a drag information record (DrgAllocDraginfo, DrgSetDragitem:
// types, rendering mechanisms and formats, container, source and target names as string handles)
// and calls DrgDrag, which runs a modal loop on its thread until the items are dropped or the
// drag is given up. The user's moves come from the input entry points below (the display, or a
// test): each drag-over sends DM_DRAGOVER to the window named (DM_DRAGLEAVE to the one before),
// which answers whether it takes the drop; a drop sends DM_DROP to it when its last answer was
// DOR_DROP. Those messages are sent from the source's thread, so windows of other threads see
// them as sends while the source waits; the records stay valid for the whole call.
//
// Drag information is process-wide and counted: the source's DrgAllocDraginfo and the target's
// share given with DM_DROP are each given back with DrgFreeDraginfo; a pointer that is no (more)
// drag information fails harmlessly in every call.
//
// Without a display nobody moves the pointer: DrgDrag then plays the drag input given before it
// started (PmInput* calls made while no drag runs wait for the next drag) and gives the drag up
// once that input is used up and its queue has nothing more.
#pragma once

#include <cstdint>

#include "platform/pm/pm.h"

typedef ULONG HSTR; // string handle

// Operations (DRAGINFO.usOperation, the high short of a DM_DRAGOVER answer).
#define DO_DEFAULT 0xBFFE
#define DO_UNKNOWN 0xBFFF
#define DO_COPY 0x0010
#define DO_MOVE 0x0020
#define DO_LINK 0x0018
// What an item allows (DRAGITEM.fsSupportedOps).
#define DO_COPYABLE 0x0001
#define DO_MOVEABLE 0x0002
#define DO_LINKABLE 0x0004

// Drop indicators (the low short of a DM_DRAGOVER answer).
#define DOR_NODROP 0x0000    // not here
#define DOR_DROP 0x0001      // takes it with the operation
#define DOR_NODROPOP 0x0002  // not with this operation
#define DOR_NEVERDROP 0x0003 // never (also what WinDefWindowProc answers)

// Answers of the source to DM_DISCARDOBJECT / DM_PRINTOBJECT.
#define DRR_SOURCE 1 // the source does it item by item
#define DRR_TARGET 2 // the target does it
#define DRR_ABORT 3  // done (or refused): nothing more happens

// DM_ENDCONVERSATION flags (mp2).
#define DMFL_TARGETSUCCESSFUL 0x0001
#define DMFL_TARGETFAIL 0x0002

// Item control flags (DRAGITEM.fsControl).
#define DC_OPEN 0x0001
#define DC_REF 0x0002
#define DC_GROUP 0x0004
#define DC_CONTAINER 0x0008 // the item is a container of other objects
#define DC_PREPARE 0x0010
#define DC_REMOVEABLEMEDIA 0x0020

// Messages. DM_DRAGOVER, DM_DROP and DM_DRAGLEAVE: mp1 the PDRAGINFO, mp2 the pointer in desktop
// coordinates (x, y); the DM_DRAGOVER answer is MRFROM2SHORT(DOR_ indicator, DO_ operation).
#define DM_DROP 0x03C0
#define DM_DRAGOVER 0x03C1
#define DM_DRAGLEAVE 0x03C2
#define DM_DROPHELP 0x03C3
// To the item's window from the target when it is done with an item: mp1 the item id, mp2
// DMFL_ flags.
#define DM_ENDCONVERSATION 0x03C4
#define DM_RENDER 0x03C6
#define DM_RENDERCOMPLETE 0x03C7
// To the source when the items were dropped on a printer object: mp1 the PDRAGINFO, mp2 the
// PPRINTDEST; the answer is a DRR_ value.
#define DM_PRINTOBJECT 0x03CF
// To the source when the items were dropped on the shredder: mp1 the PDRAGINFO; a DRR_ answer.
#define DM_DISCARDOBJECT 0x03D0

struct DRAGITEM
{
    HWND hwndItem;        // the source window that answers for the item
    uintptr_t ulItemID;   // the source's own value (a record, an index ...)
    HSTR hstrType;        // types, comma-separated ("CORVEL_MESSAGE,Plain Text")
    HSTR hstrRMF;         // rendering mechanisms and formats ("<DRM_OS2FILE,DRF_TEXT>", "(m1,m2)X(f1)")
    HSTR hstrContainerName;
    HSTR hstrSourceName;
    HSTR hstrTargetName;
    SHORT cxOffset;       // image offset from the pointer
    SHORT cyOffset;
    USHORT fsControl;     // DC_ flags
    USHORT fsSupportedOps; // DO_COPYABLE | DO_MOVEABLE | DO_LINKABLE
};
typedef DRAGITEM* PDRAGITEM;

struct DRAGINFO
{
    ULONG cbDraginfo;
    USHORT cbDragitem;
    USHORT usOperation;   // DO_ operation the user asks for now
    HWND hwndSource;
    SHORT xDrop;          // the pointer, desktop coordinates
    SHORT yDrop;
    USHORT cditem;
    USHORT usReserved;
};
typedef DRAGINFO* PDRAGINFO;

#define DRG_ICON 0x0001
#define DRG_BITMAP 0x0002
#define DRG_STRETCH 0x0008
struct DRAGIMAGE
{
    USHORT cb;
    USHORT cptl;
    HPOINTER hImage;      // an icon (DRG_ICON)
    LONG cxStretch;       // size with DRG_STRETCH
    LONG cyStretch;
    ULONG fl;
    SHORT cxOffset;
    SHORT cyOffset;
};
typedef DRAGIMAGE* PDRAGIMAGE;

// Where a printer object prints: the queue's name in pszPrinter.
struct PRINTDEST
{
    ULONG cb;
    LONG lType;
    PSZ pszToken;
    LONG lCount;
    PVOID pdopData;
    ULONG fl;
    PSZ pszPrinter;
};
typedef PRINTDEST* PPRINTDEST;

// Last errors.
#define PMERR_INVALID_DRAGINFO 0x13C0UL // not a live drag information record
#define PMERR_DRAG_RUNNING 0x13C1UL     // a drag runs already (one at a time)
#define PMERR_INVALID_HSTR 0x13C2UL

// String handles: a copy of the text, the same handle for the same text while it lives.
HSTR DrgAddStrHandle(PCSZ psz);
BOOL DrgDeleteStrHandle(HSTR hstr);
// Copies the text (cut to cbBuffer - 1, terminated); returns the bytes copied, 0 for a bad handle.
ULONG DrgQueryStrName(HSTR hstr, ULONG cbBuffer, PSZ pBuffer);
ULONG DrgQueryStrNameLen(HSTR hstr);

// Drag information for cditem items (all zero); NULL when cditem is 0.
PDRAGINFO DrgAllocDraginfo(ULONG cditem);
// The caller's share is given back; the record goes with the last one.
BOOL DrgFreeDraginfo(PDRAGINFO pdinfo);
// A target may use the record (TRUE while it is one).
BOOL DrgAccessDraginfo(PDRAGINFO pdinfo);
// Deletes the string handles of every item.
BOOL DrgDeleteDraginfoStrHandles(PDRAGINFO pdinfo);
// Item iItem: set from the caller's record (cbBuffer its size), copied out, or its address.
BOOL DrgSetDragitem(PDRAGINFO pdinfo, PDRAGITEM pditem, ULONG cbBuffer, ULONG iItem);
BOOL DrgQueryDragitem(PDRAGINFO pdinfo, ULONG cbBuffer, PDRAGITEM pditem, ULONG iItem);
PDRAGITEM DrgQueryDragitemPtr(PDRAGINFO pdinfo, ULONG iItem);
ULONG DrgQueryDragitemCount(PDRAGINFO pdinfo);

// TRUE when one of the item's types is one of pszType (a type or a comma-separated list).
BOOL DrgVerifyType(PDRAGITEM pditem, PCSZ pszType);
// TRUE when the item's first (true) type is one of pszType.
BOOL DrgVerifyTrueType(PDRAGITEM pditem, PCSZ pszType);
// TRUE when the item offers the mechanism with the format (NULL: any).
BOOL DrgVerifyRMF(PDRAGITEM pditem, PCSZ pszMech, PCSZ pszFmt);
// TRUE when the first mechanism and format of the item are these (NULL: any).
BOOL DrgVerifyNativeRMF(PDRAGITEM pditem, PCSZ pszRMF);

// Runs the drag (see above): returns the window that took the drop (HWND_DESKTOP for an object
// of the desktop: shredder, printer, a file folder), 0 when nothing took it. vkTerminate is the
// key (VK_BUTTON2 ...) that ends it; Esc gives it up. pdimg (cdimg images) is what the display
// shows under the pointer.
HWND DrgDrag(HWND hwndSource, PDRAGINFO pdinfo, PDRAGIMAGE pdimg, ULONG cdimg, LONG vkTerminate, PVOID pRsvd);
// A message to an item's window (DM_ENDCONVERSATION, DM_RENDERCOMPLETE ...): a send.
MRESULT DrgSendTransferMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---------------------------------------------------------------------------------------------
// Input entry points of a drag, for the display and tests (any thread; they return at once).

// The pointer is over (x, y) of hwndTarget (its own coordinates) with the operation the keys
// ask for (DO_DEFAULT, DO_COPY, DO_MOVE, DO_LINK).
BOOL PmInputDragOver(HWND hwndTarget, LONG x, LONG y, ULONG usOperation);
// The items are dropped at (x, y) of hwndTarget: a drag-over there first when it is not where
// the pointer was, then DM_DROP when the window takes it.
BOOL PmInputDrop(HWND hwndTarget, LONG x, LONG y);
// The user gives the drag up.
BOOL PmInputDragCancel();
// Dropped on the desktop's shredder (DM_DISCARDOBJECT to the source), on a printer object of
// the queue (DM_PRINTOBJECT), or into a file folder, which took the items' files or not
// (DM_ENDCONVERSATION to every item's window).
BOOL PmInputDropDiscard();
BOOL PmInputDropPrint(PCSZ pszQueue);
BOOL PmInputDropFiles(BOOL fSuccessful);
// For the display: the running drag (FALSE when none), the window the pointer is over, the last
// answer's indicator and the first image.
BOOL PmQueryDrag(PDRAGINFO* ppdinfo, HWND* phwndOver, USHORT* pusIndicator, HPOINTER* phImage);

// ---------------------------------------------------------------------------------------------
// A drag that comes from another program (files of a file manager): no window of ours is its
// source (hwndSource 0). Each step runs on the thread of the window it concerns: DM_DRAGOVER,
// DM_DRAGLEAVE and DM_DROP are sent there as for a drag of our own. A target that takes the drop
// gets its share of the record (DrgFreeDraginfo) and may delete the string handles itself
// (DrgDeleteDraginfoStrHandles); what it leaves is given back when the drag ends.

// An item of such a drag, with texts for the string handles.
struct PMEXTDRAGITEM
{
    PCSZ pszType;          // "Plain Text", "Unknown" ...
    PCSZ pszRMF;           // "<DRM_OS2FILE,DRF_TEXT>" ...
    PCSZ pszContainer;     // the file's folder, ending in "/"
    PCSZ pszSource;        // the file's name
    PCSZ pszTarget;        // the name proposed to the target (NULL: the source name)
    USHORT fsControl;      // DC_CONTAINER for a folder
    USHORT fsSupportedOps; // DO_COPYABLE | DO_MOVEABLE ...
};
typedef PMEXTDRAGITEM* PPMEXTDRAGITEM;

// The pointer brings cItems items into the program (one such drag at a time: a new one ends the
// one before). FALSE for no items.
BOOL PmInputExternalDragEnter(const PMEXTDRAGITEM* pItems, ULONG cItems);
// Over (x, y) of hwndTarget (its own coordinates), the operation the keys ask for.
BOOL PmInputExternalDragOver(HWND hwndTarget, LONG x, LONG y, ULONG usOperation);
// Dropped at (x, y) of hwndTarget: a drag-over there first unless the last one was there, then
// DM_DROP when the window takes it (DM_DRAGLEAVE when not). The drag ends.
BOOL PmInputExternalDrop(HWND hwndTarget, LONG x, LONG y);
// The pointer left the program, or the other program gave the drag up.
BOOL PmInputExternalDragLeave();
// For the display: whether such a drag runs, the window it is over and that window's last answer
// (DOR_NODROP before the first).
BOOL PmQueryExternalDrag(PDRAGINFO* ppdinfo, HWND* phwndOver, USHORT* pusIndicator, USHORT* pusOperation);
