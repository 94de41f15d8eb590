// Mouse pointers and icons (platform/pm/pointer.cpp). Included by pm.h.
//
// A pointer handle names a system pointer, an image loaded from the resources or one made from
// pixels; icons are pointers too (frames show theirs: WM_SETICON). The model keeps what a pointer
// is and where its image comes from; the display draws it.
//
// Resources: WinLoadPointer(id) takes pointers/<id>.png, else icons/<id>.png, else the bitmap
// bitmaps/<id>.png (drawn at build time from the icon theme), from the resource
// folders (resources/pointers/README.md): a PNG image of any size, its hot spot in a text chunk
// "hotspot" holding "x y" (pixels from the bottom-left corner; 0 0 when absent). A resource that
// is not there gives the fallback image (PMPTR_FALLBACK, the system icon size), so that an icon
// that has not been drawn yet still shows; a file that is not a PNG image is refused.
#pragma once

#include <cstdint>

#include "platform/pm/pm.h"

// System pointers (WinQuerySysPointer).
#define SPTR_ARROW 1
#define SPTR_TEXT 2
#define SPTR_WAIT 3
#define SPTR_SIZE 4
#define SPTR_MOVE 5
#define SPTR_SIZENWSE 6
#define SPTR_SIZENESW 7
#define SPTR_SIZEWE 8
#define SPTR_SIZENS 9
#define SPTR_APPICON 10
#define SPTR_ICONINFORMATION 11
#define SPTR_ICONQUESTION 12
#define SPTR_ICONERROR 13
#define SPTR_ICONWARNING 14
#define SPTR_ILLEGAL 18
#define SPTR_FILE 19
#define SPTR_FOLDER 20
#define SPTR_MULTFILE 21
#define SPTR_PROGRAM 22
#define SPTR_CPTR 22 // the highest

#define PMERR_INVALID_HPTR 0x1420UL   // not a live pointer handle (or a system pointer destroyed)
#define PMERR_INVALID_POINTER_FILE 0x1421UL // the resource is no PNG image

// The system pointer lId; fCopy TRUE gives a handle of one's own (destroyed with
// WinDestroyPointer), FALSE the shared one (never destroyed). 0 for an unknown id.
HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG lId, BOOL fCopy);
// Pointer (or icon) resource idres; hmod is not used: the program's modules share one resource
// folder. A missing resource gives the fallback image; 0 (PMERR_INVALID_POINTER_FILE) for a file
// that is no PNG image.
HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idres);
BOOL WinDestroyPointer(HPOINTER hptr);
// The pointer the display shows over the program's windows (0: none shown).
BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew);
HPOINTER WinQueryPointer(HWND hwndDesktop);

// A pointer (fPointer) or icon from cx * cy pixels, 0xAARRGGBB, rows from the top; the hot
// spot from the bottom-left corner. For image readers and the painting sources.
HPOINTER PmCreatePointer(LONG cx, LONG cy, LONG xHotspot, LONG yHotspot, const uint32_t* pargb, BOOL fPointer);

// What a pointer is, for the display.
#define PMPTR_SYSTEM 0x0001   // a system pointer: idSystem says which
#define PMPTR_FILE 0x0002     // an image file: pszFile
#define PMPTR_PIXELS 0x0004   // pixels: PmQueryPointerPixels
#define PMPTR_FALLBACK 0x0008 // the fallback image (the resource was missing)
#define PMPTR_ICON 0x0010     // an icon rather than a mouse pointer
struct PMPOINTERINFO
{
    ULONG fl;           // PMPTR_ flags
    LONG idSystem;      // SPTR_ value
    ULONG idResource;   // the resource it was loaded from (0: none)
    LONG cx;
    LONG cy;
    LONG xHotspot;
    LONG yHotspot;
    char szFile[1024];  // the image file (PMPTR_FILE)
};
typedef PMPOINTERINFO* PPMPOINTERINFO;
BOOL PmQueryPointerInfo(HPOINTER hptr, PPMPOINTERINFO pInfo);
// Copies up to cPixels pixels (0xAARRGGBB, rows from the top) of a PMPTR_PIXELS pointer;
// returns how many it has.
ULONG PmQueryPointerPixels(HPOINTER hptr, ULONG cPixels, uint32_t* pargb);
