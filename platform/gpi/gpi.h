// Presentation spaces: drawing into windows and memory images, fonts, text measurement and
// bitmaps (platform/gpi/ps.cpp, draw.cpp, font.cpp, bitmap.cpp).
//
// A presentation space draws into an image. A window's space (WinBeginPaint, WinGetPS) draws
// into the window's own image, which the display shows once WinEndPaint / WinReleasePS publishes
// it; painting runs on the window's owner thread and never waits for the screen. A memory space
// (GpiCreatePS) draws into an image of its own and serves measuring on any thread. Text
// measurement works without a screen.
//
// Coordinates are the window's own: origin at the bottom-left corner, y growing upwards, in
// pixels. Colours are colour indices (CLR_ and SYSCLR_ values) until GpiCreateLogColorTable
// switches the space to RGB (0xRRGGBB). Fonts are named the Presentation Manager way
// ("9.WarpSans", "10.Helv", "10.System VIO": points, a full stop and a face) and map to the
// installed fonts at 96 dots per inch.
#pragma once

#include "platform/pm/pm.h"

typedef ULONG HDC;
typedef ULONG HBITMAP;
typedef LONG FIXED; // 16.16 fixed point

#define MAKEFIXED(i, f) ((FIXED)(((LONG)(i) << 16) | (USHORT)(f)))

struct SIZEL
{
    LONG cx;
    LONG cy;
};
typedef SIZEL* PSIZEL;

struct SIZEF
{
    FIXED cx;
    FIXED cy;
};
typedef SIZEF* PSIZEF;

// Results of the drawing calls.
#define GPI_ERROR 0L
#define GPI_OK 1L
#define GPI_ALTERROR (-1L)

// Last errors (WinGetLastError) of this layer.
#define PMERR_INVALID_HPS 0x1201UL
#define PMERR_INVALID_HBITMAP 0x1202UL
#define PMERR_INVALID_LCID 0x1203UL
#define PMERR_NO_FONT 0x1204UL

// ---------------------------------------------------------------------------------------------
// Colours

#define CLR_ERROR (-255L)
#define CLR_FALSE (-5L)
#define CLR_TRUE (-4L)
#define CLR_DEFAULT (-3L)
#define CLR_WHITE (-2L)
#define CLR_BLACK (-1L)
#define CLR_BACKGROUND 0L
#define CLR_BLUE 1L
#define CLR_RED 2L
#define CLR_PINK 3L
#define CLR_GREEN 4L
#define CLR_CYAN 5L
#define CLR_YELLOW 6L
#define CLR_NEUTRAL 7L
#define CLR_DARKGRAY 8L
#define CLR_DARKBLUE 9L
#define CLR_DARKRED 10L
#define CLR_DARKPINK 11L
#define CLR_DARKGREEN 12L
#define CLR_DARKCYAN 13L
#define CLR_BROWN 14L
#define CLR_PALEGRAY 15L

#define LCOL_RESET 0x0001UL
#define LCOLF_DEFAULT 0L
#define LCOLF_INDRGB 1L
#define LCOLF_RGB 2L
// LCOLF_RGB switches the space to RGB colours; LCOLF_DEFAULT (or LCOL_RESET) back to indices.
// Colour tables themselves (LCOLF_INDRGB) are taken as RGB mode too.
BOOL GpiCreateLogColorTable(HPS hps, ULONG flOptions, LONG lFormat, LONG lStart, LONG lCount, LONG* alTable);
// The foreground colour of lines, areas and text; the background colour of text and of
// bitmaps drawn with two colours.
BOOL GpiSetColor(HPS hps, LONG lColor);
LONG GpiQueryColor(HPS hps);
BOOL GpiSetBackColor(HPS hps, LONG lColor);
LONG GpiQueryBackColor(HPS hps);
// Background mix of text: BM_LEAVEALONE (default) or BM_OVERPAINT (the text's box is filled).
#define BM_DEFAULT 0L
#define BM_OVERPAINT 2L
#define BM_LEAVEALONE 5L
BOOL GpiSetBackMix(HPS hps, LONG lMixMode);
// RGB value of a colour (index or RGB, as the space takes it); GPI_ALTERROR for an unknown index.
LONG GpiQueryRGBColor(HPS hps, ULONG flOptions, LONG lColor);
// The index (CLR_ 0..15, -1, -2) whose colour is nearest to the RGB value.
LONG GpiQueryColorIndex(HPS hps, ULONG flOptions, LONG lRgbColor);

// ---------------------------------------------------------------------------------------------
// Presentation spaces

// The window's space for painting in answer to WM_PAINT: prclPaint (may be NULL) receives the
// invalid rectangle (the whole window when none). hpsIn is ignored (a new space is made). 0 for
// a stale window.
HPS WinBeginPaint(HWND hwnd, HPS hpsIn, PRECTL prclPaint);
// Publishes what was drawn, validates the window and frees the space.
BOOL WinEndPaint(HPS hps);
// A space on the window for drawing outside WM_PAINT; WinReleasePS publishes and frees it.
HPS WinGetPS(HWND hwnd);
BOOL WinReleasePS(HPS hps);

#define PU_PELS 0x0008UL
#define PU_LOENGLISH 0x000CUL // hundredths of an inch
#define GPIT_MICRO 0x1000UL
#define GPIA_ASSOC 0x4000UL
// A memory space of psizl (pixels; NULL or 0: 1 by 1) for measuring and off-screen drawing;
// flOptions only picks PU_LOENGLISH units (1/100 inch at 96 dpi). With GPIA_ASSOC and a
// printer device context (DevOpenDC) the space draws on that context's pages instead, psizl
// is not used, and GpiQueryPS gives the page size (pages have 100 pixels to the inch, so
// PU_LOENGLISH units are whole pixels there). hab is not used.
HPS GpiCreatePS(HAB hab, HDC hdc, PSIZEL psizl, ULONG flOptions);
BOOL GpiDestroyPS(HPS hps);
// Size of the space's image in pixels.
BOOL GpiQueryPS(HPS hps, PSIZEL psizl);

// ---------------------------------------------------------------------------------------------
// Lines, areas and pels

BOOL GpiMove(HPS hps, PPOINTL pptl);
BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL pptl);
// A line from the current position to pptl (both ends drawn); pptl becomes the position.
LONG GpiLine(HPS hps, PPOINTL pptl);
#define LINEWIDTH_NORMAL MAKEFIXED(1, 0)
#define LINEWIDTH_THICK MAKEFIXED(2, 0)
// Width of the lines GpiLine draws: LINEWIDTH_NORMAL (one pel) or LINEWIDTH_THICK (two).
BOOL GpiSetLineWidth(HPS hps, FIXED fxLineWidth);
LONG GpiPolyLine(HPS hps, LONG lCount, PPOINTL aptlPoints);
#define DRO_FILL 1L
#define DRO_OUTLINE 2L
#define DRO_OUTLINEFILL 3L
// A box with corners at the current position and pptl (both included); rounded by the axes
// lHRound and lVRound.
LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptl, LONG lHRound, LONG lVRound);
LONG GpiSetPel(HPS hps, PPOINTL pptl);
// The RGB colour at the point, GPI_ALTERROR outside the space.
LONG GpiQueryPel(HPS hps, PPOINTL pptl);
// Fills the rectangle (xRight and yTop excluded) with a colour of the space's kind.
BOOL WinFillRect(HPS hps, const RECTL* prcl, LONG lColor);

#define DB_PATCOPY 0x0000UL
#define DB_INTERIOR 0x0008UL   // also fill the inside with clrBack
#define DB_AREAATTRS 0x0010UL
#define DB_STANDARD 0x0100UL
#define DB_DLGBORDER 0x0200UL
#define DB_RAISED 0x0400UL     // three-dimensional: light at the top left
#define DB_DEPRESSED 0x0800UL  // three-dimensional: dark at the top left
// A border cx wide at the sides and cy high at the top and bottom, inside the rectangle.
BOOL WinDrawBorder(HPS hps, const RECTL* prcl, LONG cx, LONG cy, LONG clrFore, LONG clrBack, ULONG fl);

// ---------------------------------------------------------------------------------------------
// Fonts and text

#define FACESIZE 32
#define FATTR_SEL_ITALIC 0x0001
#define FATTR_SEL_UNDERSCORE 0x0002
#define FATTR_SEL_STRIKEOUT 0x0010
#define FATTR_SEL_BOLD 0x0020
#define FATTR_FONTUSE_NOMIX 0x0002
#define FATTR_FONTUSE_OUTLINE 0x0004
#define FATTR_TYPE_FIXED 0x0008 // our own: ask for a fixed-pitch face

// The font-attribute record: 56 bytes (32-bit fields as on the original system).
struct FATTRS
{
    USHORT usRecordLength;
    USHORT fsSelection;
    int32_t lMatch;
    char szFacename[FACESIZE];
    USHORT idRegistry;
    USHORT usCodePage;
    int32_t lMaxBaselineExt; // pixel height of a bitmap font (0: the character box, else 10 points)
    int32_t lAveCharWidth;
    USHORT fsType;
    USHORT fsFontUse;
};
typedef FATTRS* PFATTRS;
static_assert(sizeof(FATTRS) == 56, "the font-attribute record has 56 bytes");

struct FONTMETRICS
{
    char szFamilyname[FACESIZE];
    char szFacename[FACESIZE];
    USHORT idRegistry;
    USHORT usCodePage;
    LONG lEmHeight;
    LONG lXHeight;
    LONG lMaxAscender;
    LONG lMaxDescender;
    LONG lLowerCaseAscent;
    LONG lLowerCaseDescent;
    LONG lInternalLeading;
    LONG lExternalLeading;
    LONG lAveCharWidth;
    LONG lMaxCharInc;
    LONG lEmInc;
    LONG lMaxBaselineExt;
    SHORT sCharSlope;
    SHORT sInlineDir;
    SHORT sCharRot;
    USHORT usWeightClass;
    USHORT usWidthClass;
    SHORT sXDeviceRes;
    SHORT sYDeviceRes;
    SHORT sFirstChar;
    SHORT sLastChar;
    SHORT sDefaultChar;
    SHORT sBreakChar;
    SHORT sNominalPointSize; // decipoints
    SHORT sMinimumPointSize;
    SHORT sMaximumPointSize;
    USHORT fsType;
    USHORT fsDefn;
    USHORT fsSelection;
    USHORT fsCapabilities;
    LONG lSubscriptXSize;
    LONG lSubscriptYSize;
    LONG lSubscriptXOffset;
    LONG lSubscriptYOffset;
    LONG lSuperscriptXSize;
    LONG lSuperscriptYSize;
    LONG lSuperscriptXOffset;
    LONG lSuperscriptYOffset;
    LONG lUnderscoreSize;
    LONG lUnderscorePosition;
    LONG lStrikeoutSize;
    LONG lStrikeoutPosition;
    SHORT sKerningPairs;
    SHORT sFamilyClass;
    LONG lMatch;
};
typedef FONTMETRICS* PFONTMETRICS;

#define LCID_DEFAULT 0L
#define FONT_DEFAULT 1L // the face is not installed: a default face of the kind was taken
#define FONT_MATCH 2L
// Makes logical font lLcid (1..254) of the space from the attributes; pName is not used.
LONG GpiCreateLogFont(HPS hps, const char* pName, LONG lLcid, PFATTRS pfat);
BOOL GpiDeleteSetId(HPS hps, LONG lLcid);
// Selects logical font lLcid (LCID_DEFAULT: the window's font) for text.
BOOL GpiSetCharSet(HPS hps, LONG lLcid);
LONG GpiQueryCharSet(HPS hps);
// Size of outline fonts (FATTR_FONTUSE_OUTLINE or lMaxBaselineExt 0): cy is the em height in
// the space's units.
BOOL GpiSetCharBox(HPS hps, PSIZEF psizfxBox);
// The space's current font by a "points.face" name (what the window's font presentation
// parameter holds); FALSE for a malformed name.
BOOL PmGpiSetFontName(HPS hps, const char* pszFont);
BOOL GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfmMetrics);

#define TXTBOX_TOPLEFT 0L
#define TXTBOX_BOTTOMLEFT 1L
#define TXTBOX_TOPRIGHT 2L
#define TXTBOX_BOTTOMRIGHT 3L
#define TXTBOX_CONCAT 4L
#define TXTBOX_COUNT 5L
// The corners of the text's box relative to its start point on the base line, and where the
// next text would start (TXTBOX_CONCAT). lCount2 points are written (up to TXTBOX_COUNT).
BOOL GpiQueryTextBox(HPS hps, LONG lCount1, const char* pchString, LONG lCount2, PPOINTL aptlPoints);
// Text at the point (its start on the base line) in the current font and colour; the current
// position moves to its end.
LONG GpiCharStringAt(HPS hps, PPOINTL pptlStart, LONG lCount, const char* pchString);
LONG GpiCharString(HPS hps, LONG lCount, const char* pchString);

// More WinDrawText flags (pm_ctl.h has the alignment ones).
#define DT_QUERYEXTENT 0x0002   // only measure: *prcl becomes the text's rectangle
#define DT_UNDERSCORE 0x0010
#define DT_STRIKEOUT 0x0020
#define DT_TEXTATTRS 0x0040     // the space's colours instead of clrFore / clrBack
#define DT_EXTERNALLEADING 0x0080
// Draws a text (cchText -1: up to its terminating zero) in the rectangle with the DT_ layout.
// With DT_WORDBREAK only the words that fit on the first line are drawn. Returns the bytes
// drawn (whole characters; with DT_WORDBREAK including the blank after the last word), 0 on
// error.
LONG WinDrawText(HPS hps, LONG cchText, const char* lpchText, PRECTL prcl, LONG clrFore, LONG clrBack, ULONG flCmd);

// ---------------------------------------------------------------------------------------------
// Bitmaps

// Loads bitmap resource idBitmap (resources/bitmaps/<id>.png or .bmp), scaled to cx by cy when
// they are not 0. 0 when there is none (PMERR_RESOURCE_NOT_FOUND).
HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG idBitmap, LONG lWidth, LONG lHeight);
// A bitmap from an image file anywhere; 0 when it cannot be read.
HBITMAP PmGpiLoadBitmapFile(const char* pszPath);
BOOL GpiDeleteBitmap(HBITMAP hbm);
struct BITMAPINFOHEADER
{
    ULONG cbFix;
    USHORT cx;
    USHORT cy;
    USHORT cPlanes;
    USHORT cBitCount;
};
typedef BITMAPINFOHEADER* PBITMAPINFOHEADER;
BOOL GpiQueryBitmapParameters(HBITMAP hbm, PBITMAPINFOHEADER pbmpData);

#define DBM_NORMAL 0x0000UL
#define DBM_INVERT 0x0001UL
#define DBM_HALFTONE 0x0002UL  // dithered: every other pel pale grey (the disabled look)
#define DBM_STRETCH 0x0004UL   // pptlDst is a RECTL the bitmap is stretched to
#define DBM_IMAGEATTRS 0x0008UL
// Draws the bitmap (pwrcSrc: part of it, NULL: all) with its bottom-left corner at pptlDst
// (with DBM_STRETCH: into the RECTL pptlDst points at, xRight and yTop excluded).
BOOL WinDrawBitmap(HPS hpsDst, HBITMAP hbm, const RECTL* pwrcSrc, const POINTL* pptlDst, LONG clrFore,
                   LONG clrBack, ULONG fl);

// ---------------------------------------------------------------------------------------------
// Printing (platform/gpi/print.cpp)
//
// The printer queues are the system's CUPS queues (CUPS_SERVER picks another scheduler), plus
// one queue, PRINT_PDF_QUEUE, that writes a PDF file the caller names (a context's first
// document; each further one goes beside it with "-2", "-3", ... before the extension). A printer device
// context makes one PDF document per DEVESC_STARTDOC .. DEVESC_ENDDOC, one page per frame, and
// hands it to the queue at the end. Its spaces draw on the thread that opened it.

#define PRINT_PDF_QUEUE "PDF File"

struct PrintQueue
{
    char szName[128];     // the queue's name
    char szComment[256];  // its description ("" when it has none)
    BOOL fDefault;        // the system's default queue
};

// The queues into aQueues (up to cMax); returns how many there are in all. The PDF-file queue
// comes last.
ULONG PrintEnumQueues(PrintQueue* aQueues, ULONG cMax);
// The default queue's name into pszName (cb bytes): the system's default, else the first CUPS
// queue, else the PDF-file queue.
BOOL PrintQueryDefaultQueue(char* pszName, ULONG cb);

// The paper a queue prints on unless told otherwise ("A4", "Letter", ...) into pszForm (cb
// bytes): the CUPS queue's default media, Letter for the PDF-file queue. FALSE for an unknown
// queue or when the queue tells none.
BOOL PrintQueryForm(const char* pszQueue, char* pszForm, ULONG cb);

// Opens a printer device context for a queue (matched case-insensitively). pszFile: the PDF
// file the PDF-file queue writes (required there, unused elsewhere). lCopies: 1..99. pszForm:
// the paper ("Letter", "A4", ...; NULL or unknown: Letter). 0 when the queue is unknown.
HDC DevOpenDC(const char* pszQueue, const char* pszFile, LONG lCopies, const char* pszForm);
// Ends an unfinished document without printing it and closes the context.
BOOL DevCloseDC(HDC hdc);

#define DEVESC_ERROR (-1L)
#define DEV_OK 1L
#define DEVESC_STARTDOC 1L // pbInData: the document's name
#define DEVESC_NEWFRAME 2L
#define DEVESC_ENDDOC 3L   // the document goes to its queue (the PDF file is written)
#define DEVESC_ABORTDOC 4L
// The document escapes. DEV_OK, or DEVESC_ERROR (out of order, or the queue refused the job;
// PrintLastError tells why).
LONG DevEscape(HDC hdc, LONG lCode, LONG lInCount, const char* pbInData);
// Why the last printing call of this thread failed ("" when it did not).
const char* PrintLastError();

// ---------------------------------------------------------------------------------------------
// Setting up

// Makes the window layer ask this layer for the presentation spaces of user buttons and other
// owner-drawn parts. Called by the display at start (with or without a screen) and by the first
// presentation space made; calling it again does nothing.
void PmGpiInstall();
