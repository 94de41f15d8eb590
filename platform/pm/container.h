// Containers (WC_CONTAINER): records allocated by the container with room for the caller's own
// fields behind the record core, kept in item order as a tree (children under a parent), shown
// in the tree, details (columns, optionally split in two panes), icon, name and text views.
// Included by pm.h; the records the display reads are in platform/pm/container_internal.h.
//
// Records. CM_ALLOCRECORD makes records (zero-filled, cb set, chained through
// preccNextRecord); they belong to the container until CM_FREERECORD or CM_REMOVERECORD with
// CMA_FREE frees them, and the container frees whatever it still holds when it is destroyed.
// Every record pointer a message takes is checked against the container's own records (as with
// CCS_VERIFYPOINTERS, always): a pointer the container does not hold (freed, of another
// container, never allocated) fails the message harmlessly (PMERR_INVALID_PARAMETER). After
// insertion the container keeps its own order and links: it never reads preccNextRecord again,
// so the caller may use it for its own chains.
//
// Attributes. The container reads a record's flRecordAttr when the record is inserted and when
// it is invalidated (CM_INVALIDATERECORD): emphasis (CRA_SELECTED, CRA_CURSORED, CRA_SOURCE,
// CRA_INUSE, CRA_TARGET), CRA_FILTERED (not shown) and CRA_EXPANDED; in between it keeps the
// word current with every change it makes. Emphasis that the container changes (by
// CM_SETRECORDEMPHASIS or by the user) is announced to the owner with CN_EMPHASIS, one record
// at a time, after the change; emphasis read from the word at insertion or invalidation is
// taken silently, and removing records announces nothing. When records are inserted into a
// container without a cursored record, its first record becomes the cursored one (announced).
//
// Notifications go to the owner as WM_CONTROL with mp1 (id, CN_ code) and mp2 as listed with
// each code; they are sent, so the owner sees them before the call that caused them returns.
// Messages sent from other threads run on the container's thread (so worker threads may fill a
// container with WinSendMsg).
//
// Geometry: coordinates are the container window's (origin bottom-left); the vertical scroll
// position counts pixels from the top of the records, growing as the view moves down
// (CM_SCROLLWINDOW with a positive amount moves the records up by that many pixels).
#pragma once

#include <cstddef>

#include "platform/pm/pm.h"

struct DRAGINFO; // drag and drop sources

// ---------------------------------------------------------------------------------------------
// Records

struct TREEITEMDESC
{
    ULONG hbmExpanded;
    ULONG hbmCollapsed;
    HPOINTER hptrExpanded;
    HPOINTER hptrCollapsed;
};
typedef TREEITEMDESC* PTREEITEMDESC;

// The record core. The texts are the caller's (never copied nor freed by the container): icon
// view shows pszIcon, name view pszName, text view pszText, tree view pszTree.
struct RECORDCORE
{
    ULONG cb;                        // sizeof(RECORDCORE)
    ULONG flRecordAttr;              // CRA_ flags
    POINTL ptlIcon;                  // icon view position (CM_ARRANGE sets it)
    RECORDCORE* preccNextRecord;     // chain of CM_ALLOCRECORD and CM_INSERTRECORD
    PSZ pszIcon;
    HPOINTER hptrIcon;
    HPOINTER hptrMiniIcon;
    ULONG hbmBitmap;
    ULONG hbmMiniBitmap;
    PTREEITEMDESC pTreeItemDesc;
    PSZ pszText;
    PSZ pszName;
    PSZ pszTree;
};
typedef RECORDCORE* PRECORDCORE;

// The record core of a container with the CCS_MINIRECORDCORE style: the first members of
// RECORDCORE (a MINIRECORDCORE* may be passed as a PRECORDCORE); every view shows pszIcon and
// hptrIcon.
struct MINIRECORDCORE
{
    ULONG cb;                        // sizeof(MINIRECORDCORE)
    ULONG flRecordAttr;
    POINTL ptlIcon;
    MINIRECORDCORE* preccNextRecord;
    PSZ pszIcon;
    HPOINTER hptrIcon;
};
typedef MINIRECORDCORE* PMINIRECORDCORE;
// A MINIRECORDCORE as the PRECORDCORE the container's messages take.
inline PRECORDCORE PmRecordCore(PMINIRECORDCORE p)
{
    return reinterpret_cast<PRECORDCORE>(p);
}

// Record attributes (flRecordAttr) and emphasis.
#define CRA_SELECTED 0x00000001UL
#define CRA_TARGET 0x00000002UL
#define CRA_CURSORED 0x00000004UL
#define CRA_INUSE 0x00000008UL
#define CRA_FILTERED 0x00000010UL // not shown (and neither are its children)
#define CRA_DROPONABLE 0x00000020UL
#define CRA_RECORDREADONLY 0x00000040UL
#define CRA_EXPANDED 0x00000080UL
#define CRA_COLLAPSED 0x00000100UL
#define CRA_SOURCE 0x00000200UL
#define CRA_DISABLED 0x00000400UL
#define CRA_EMPHASISMASK (CRA_SELECTED | CRA_TARGET | CRA_CURSORED | CRA_INUSE | CRA_SOURCE)

// Record positions and query directions (used as pseudo record pointers, e.g.
// (PRECORDCORE)CMA_FIRST, and as CM_QUERYRECORD commands).
#define CMA_FIRST 0x0001
#define CMA_LAST 0x0002
#define CMA_END 0x0003
#define CMA_PREV 0x0004
#define CMA_NEXT 0x0005
#define CMA_PARENT 0x0006
#define CMA_FIRSTCHILD 0x0007
#define CMA_LASTCHILD 0x0008

// RECORDINSERT.zOrder.
#define CMA_TOP 0x0001
#define CMA_BOTTOM 0x0002

// CM_QUERYRECORD order (high short of mp2).
#define CMA_ITEMORDER 0x0001
#define CMA_ZORDER 0x0002

// CM_REMOVERECORD / CM_REMOVEDETAILFIELDINFO flags.
#define CMA_FREE 0x0001
#define CMA_INVALIDATE 0x0002

// CM_INVALIDATERECORD flags.
#define CMA_NOREPOSITION 0x0000
#define CMA_REPOSITION 0x0001
#define CMA_TEXTCHANGED 0x0002
#define CMA_ERASE 0x0004

// CM_QUERYRECORDRECT extents.
#define CMA_ICON 0x0001
#define CMA_TEXT 0x0002
#define CMA_TREEICON 0x0004 // also CM_SETCNRINFO: the expanded / collapsed icons

// CM_SCROLLWINDOW directions.
#define CMA_VERTICAL 0x0001
#define CMA_HORIZONTAL 0x0002

// CM_HORZSCROLLSPLITWINDOW panes.
#define CMA_LEFT 0x0001
#define CMA_RIGHT 0x0002

// CM_QUERYVIEWPORTRECT coordinates.
#define CMA_WINDOW 0x0001
#define CMA_WORKSPACE 0x0002

// CM_QUERYRECORDFROMRECT search.
#define CMA_PARTIAL 0x0001
#define CMA_COMPLETE 0x0002

struct RECORDINSERT
{
    ULONG cb;                  // sizeof(RECORDINSERT)
    PRECORDCORE pRecordOrder;  // (PRECORDCORE)CMA_FIRST, (PRECORDCORE)CMA_END or the sibling to follow
    PRECORDCORE pRecordParent; // NULL: top level
    ULONG fInvalidateRecord;
    ULONG zOrder;              // CMA_TOP or CMA_BOTTOM
    ULONG cRecordsInsert;
};
typedef RECORDINSERT* PRECORDINSERT;

struct QUERYRECORDRECT
{
    ULONG cb;
    PRECORDCORE pRecord;
    ULONG fRightSplitWindow;   // details view: the rectangle in the right pane
    ULONG fsExtent;            // CMA_ICON | CMA_TEXT (both or neither: the whole record), CMA_TREEICON
};
typedef QUERYRECORDRECT* PQUERYRECORDRECT;

struct QUERYRECFROMRECT
{
    ULONG cb;
    RECTL rect;                // container window coordinates
    ULONG fsSearch;            // CMA_PARTIAL or CMA_COMPLETE
};
typedef QUERYRECFROMRECT* PQUERYRECFROMRECT;

// Sort callback: negative when p1 comes before p2, 0 when equal (their order is kept), positive
// after. Runs on the container's thread; it must not change the container.
typedef SHORT(EXPENTRY* PFNCNRSORT)(PRECORDCORE p1, PRECORDCORE p2, PVOID pStorage);

// ---------------------------------------------------------------------------------------------
// Details view columns

// FIELDINFO.flData: the kind of data at offStruct in the record (one of the first five), its
// alignment and the column's look. flTitle takes CFA_BITMAPORICON (pTitleData an HPOINTER,
// else a PSZ) and the alignments.
#define CFA_BITMAPORICON 0x00000001UL // HPOINTER
#define CFA_STRING 0x00000002UL       // PSZ
#define CFA_ULONG 0x00000004UL        // ULONG
#define CFA_DATE 0x00000008UL         // CDATE
#define CFA_TIME 0x00000010UL         // CTIME
#define CFA_TYPEMASK 0x0000001FUL
#define CFA_LEFT 0x00000100UL
#define CFA_RIGHT 0x00000200UL
#define CFA_CENTER 0x00000400UL
#define CFA_TOP 0x00000800UL
#define CFA_VCENTER 0x00001000UL
#define CFA_BOTTOM 0x00002000UL
#define CFA_INVISIBLE 0x00004000UL    // not shown (width 0)
#define CFA_SEPARATOR 0x00008000UL    // vertical line after the column
#define CFA_HORZSEPARATOR 0x00010000UL // line under the title
#define CFA_OWNER 0x00020000UL        // drawn by the owner (WM_DRAWITEM)
#define CFA_FIREADONLY 0x00040000UL
#define CFA_FITITLEREADONLY 0x00080000UL

struct CDATE
{
    UCHAR day;
    UCHAR month;
    USHORT year;
};
typedef CDATE* PCDATE;

struct CTIME
{
    UCHAR hours;
    UCHAR minutes;
    UCHAR seconds;
    UCHAR ucReserved;
};
typedef CTIME* PCTIME;

struct FIELDINFO
{
    ULONG cb;                  // sizeof(FIELDINFO)
    ULONG flData;              // CFA_ flags of the data
    ULONG flTitle;             // CFA_ flags of the title
    PVOID pTitleData;          // PSZ, or the HPOINTER with CFA_BITMAPORICON
    ULONG offStruct;           // offset of the data from the start of the record
    PVOID pUserData;
    FIELDINFO* pNextFieldInfo; // chain of CM_ALLOCDETAILFIELDINFO and CM_INSERTDETAILFIELDINFO
    // Width in pixels. 0 asks for an automatic width (the widest of the title and the data); the
    // container then keeps the width it shows here.
    ULONG cxWidth;
};
typedef FIELDINFO* PFIELDINFO;

#ifndef FIELDOFFSET
#define FIELDOFFSET(type, field) ((ULONG)offsetof(type, field))
#endif

struct FIELDINFOINSERT
{
    ULONG cb;                  // sizeof(FIELDINFOINSERT)
    PFIELDINFO pFieldInfoOrder; // (PFIELDINFO)CMA_FIRST, (PFIELDINFO)CMA_END or the column to follow
    ULONG fInvalidateFieldInfo;
    ULONG cFieldInfoInsert;
};
typedef FIELDINFOINSERT* PFIELDINFOINSERT;

// ---------------------------------------------------------------------------------------------
// Container information (CM_QUERYCNRINFO / CM_SETCNRINFO)

// flWindowAttr: one view (CV_TEXT, CV_NAME, CV_ICON, CV_DETAIL, CV_TREE) with its modifiers.
#define CV_TEXT 0x00000001UL
#define CV_NAME 0x00000002UL
#define CV_ICON 0x00000004UL
#define CV_DETAIL 0x00000008UL
#define CV_TREE 0x00000010UL
#define CV_VIEWMASK 0x0000001FUL
#define CV_FLOW 0x00000020UL  // text and name views: flowed into columns
#define CV_MINI 0x00000040UL  // mini icons
#define CA_CONTAINERTITLE 0x00000100UL
#define CA_TITLESEPARATOR 0x00000200UL
#define CA_TITLELEFT 0x00000400UL
#define CA_TITLERIGHT 0x00000800UL
#define CA_TITLECENTER 0x00001000UL
#define CA_TITLEREADONLY 0x00002000UL
#define CA_OWNERDRAW 0x00004000UL
#define CA_DETAILSVIEWTITLES 0x00008000UL
#define CA_ORDEREDTARGETEMPH 0x00010000UL
#define CA_MIXEDTARGETEMPH 0x00020000UL
#define CA_DRAWBITMAP 0x00040000UL
#define CA_DRAWICON 0x00080000UL
#define CA_TREELINE 0x00100000UL
#define CA_OWNERPAINTBACKGROUND 0x00200000UL

// CM_SETCNRINFO: the fields to set.
#define CMA_PSORTRECORD 0x00000001UL
#define CMA_PFIELDINFOLAST 0x00000002UL
#define CMA_PFIELDINFOOBJECT 0x00000008UL
#define CMA_CNRTITLE 0x00000010UL
#define CMA_FLWINDOWATTR 0x00000020UL
#define CMA_PTLORIGIN 0x00000040UL
#define CMA_DELTA 0x00000080UL
#define CMA_SLBITMAPORICON 0x00000100UL
#define CMA_SLTREEBITMAPORICON 0x00000200UL
#define CMA_TREEBITMAP 0x00000400UL
#define CMA_LINESPACING 0x00000800UL
#define CMA_CXTREEINDENT 0x00001000UL
#define CMA_CXTREELINE 0x00002000UL
#define CMA_XVERTSPLITBAR 0x00004000UL
// CMA_TREEICON (above) sets hptrExpanded and hptrCollapsed.

struct CNRINFO
{
    ULONG cb;                    // sizeof(CNRINFO)
    PFNCNRSORT pSortRecord;      // records are inserted in its order (NULL: where RECORDINSERT says)
    PFIELDINFO pFieldInfoLast;   // details view: last column of the left pane (NULL: no split)
    PFIELDINFO pFieldInfoObject;
    PSZ pszCnrTitle;             // the caller's text
    ULONG flWindowAttr;          // CV_ and CA_ flags
    POINTL ptlOrigin;
    ULONG cDelta;
    ULONG cRecords;              // records inserted (all levels); read only
    struct
    {
        LONG cx;
        LONG cy;
    } slBitmapOrIcon;            // icon size of the icon and name views (0: the system's)
    struct
    {
        LONG cx;
        LONG cy;
    } slTreeBitmapOrIcon;        // size of the expand / collapse buttons (0: default)
    ULONG hbmExpanded;
    ULONG hbmCollapsed;
    HPOINTER hptrExpanded;
    HPOINTER hptrCollapsed;
    LONG cyLineSpacing;          // pixels between rows
    LONG cxTreeIndent;           // indentation of each tree level
    LONG cxTreeLine;             // width of the tree lines
    ULONG cFields;               // columns inserted; read only
    LONG xVertSplitbar;          // details view: the split bar's x (with pFieldInfoLast)
};
typedef CNRINFO* PCNRINFO;

// ---------------------------------------------------------------------------------------------
// Container styles (the low word of the window style)

#define CCS_EXTENDSEL 0x0001      // a click selects one record, Ctrl+click toggles, Shift+click extends
#define CCS_MULTIPLESEL 0x0002    // a click toggles a record
#define CCS_SINGLESEL 0x0004      // one selected record at most (the default)
#define CCS_AUTOPOSITION 0x0008   // icon view: records are arranged as they are inserted
#define CCS_VERIFYPOINTERS 0x0010 // accepted; record pointers are always verified
#define CCS_READONLY 0x0020
#define CCS_MINIICONS 0x0040      // CV_MINI views show hptrMiniIcon
#define CCS_MINIRECORDCORE 0x0080 // records are MINIRECORDCOREs (the style when they are allocated counts)

// Child windows of a container (in details view with CA_DETAILSVIEWTITLES they show the column
// titles of the left and the right pane; the client subclasses them).
#define CID_LEFTCOLTITLEWND 0x7E01
#define CID_RIGHTCOLTITLEWND 0x7E02

// ---------------------------------------------------------------------------------------------
// Messages

// mp1 extra bytes after the record core (a MINIRECORDCORE with CCS_MINIRECORDCORE), mp2 count
// (1 to 65535): the first of count zero-filled records chained through preccNextRecord (aligned
// as RECORDCORE is); NULL on failure.
#define CM_ALLOCRECORD 0x02C0
// mp1 PRECORDCORE* array, mp2 count: frees records that are not inserted. FALSE (nothing freed)
// when one of them is inserted or not the container's.
#define CM_FREERECORD 0x02C1
// mp1 the first record of a chain of RECORDINSERT.cRecordsInsert records (preccNextRecord), mp2
// PRECORDINSERT: inserts them in chain order under pRecordParent at pRecordOrder (with a sort
// callback, each at its place in the callback's order). Returns the number of top-level
// records, 0 on failure (nothing inserted).
#define CM_INSERTRECORD 0x02C2
// mp1 PRECORDCORE* array of RECORDINSERT.cRecordsInsert records, mp2 PRECORDINSERT: as
// CM_INSERTRECORD, the array giving the order.
#define CM_INSERTRECORDARRAY 0x02C3
// mp1 PRECORDCORE* array, mp2 (count, CMA_FREE | CMA_INVALIDATE): removes the records (with
// their children; count 0: all records, mp1 ignored), freeing them with CMA_FREE. Returns the
// number of records left (all levels), -1 on failure (nothing removed).
#define CM_REMOVERECORD 0x02C4
// mp1 PRECORDCORE* array, mp2 (count, CMA_ flags; count 0: all): the records are read again
// (attributes, texts) and redrawn. TRUE, FALSE when one is not inserted.
#define CM_INVALIDATERECORD 0x02C5
// mp1 the record (ignored for CMA_FIRST / CMA_LAST), mp2 (CMA_ command, CMA_ITEMORDER): the
// record found, NULL when none, (PRECORDCORE)-1 on failure. CMA_FIRST / CMA_LAST are of the
// top level; CMA_NEXT / CMA_PREV are siblings.
#define CM_QUERYRECORD 0x02C6
// mp1 (PRECORDCORE)CMA_FIRST or the record to search after, mp2 (CRA_ emphasis): the next
// record in item order (all levels, parents before their children) that has all the emphasis
// asked, NULL when none, (PRECORDCORE)-1 on failure.
#define CM_QUERYRECORDEMPHASIS 0x02C7
// mp1 the record (NULL: the container itself, for CRA_SOURCE), mp2 (fOn, CRA_ emphasis). With a
// single selection (CCS_SINGLESEL) selecting a record deselects the other; CRA_CURSORED moves
// the cursor. Sends CN_EMPHASIS for every record that changes. TRUE, FALSE on failure.
#define CM_SETRECORDEMPHASIS 0x02C8
// mp1 PFNCNRSORT, mp2 pStorage passed to it: sorts every level. TRUE.
#define CM_SORTRECORD 0x02C9
// mp1 PRECTL (out), mp2 PQUERYRECORDRECT: the record's rectangle in the current view. FALSE
// when it is not shown in the view (filtered, in a collapsed subtree, a child outside the
// tree view) or not inserted.
#define CM_QUERYRECORDRECT 0x02CA
// mp1 (PRECORDCORE)CMA_FIRST or the record to search after, mp2 PQUERYRECFROMRECT: the next
// shown record whose rectangle meets (CMA_PARTIAL) or lies within (CMA_COMPLETE) the
// rectangle, NULL when none, (PRECORDCORE)-1 on failure.
#define CM_QUERYRECORDFROMRECT 0x02CB
// mp1 PRECTL (out), mp2 (CMA_WINDOW or CMA_WORKSPACE, fRightSplitWindow): the part of the
// records' workspace that shows (workspace coordinates: x from the left of the pane's columns,
// y from the top of the records downwards, negative), or the data area in window coordinates.
#define CM_QUERYVIEWPORTRECT 0x02CC
// mp1 CMA_VERTICAL or CMA_HORIZONTAL, mp2 LONG pixels (positive: down or right): scrolls (the
// horizontal direction scrolls the left pane) within the workspace; CN_SCROLL when it moved.
// TRUE.
#define CM_SCROLLWINDOW 0x02CD
// mp1 CMA_LEFT or CMA_RIGHT, mp2 LONG pixels: scrolls one pane of a split details view. TRUE.
#define CM_HORZSCROLLSPLITWINDOW 0x02CE
// mp1 PCNRINFO, mp2 bytes to copy: copies the container information; returns the bytes copied.
#define CM_QUERYCNRINFO 0x02CF
// mp1 PCNRINFO, mp2 CMA_ flags of the fields to set. TRUE, FALSE for a bad value (nothing set).
#define CM_SETCNRINFO 0x02D0
// mp1 the record to expand or collapse (CM_COLLAPSETREE: NULL collapses all). CN_EXPANDTREE /
// CN_COLLAPSETREE for each record that changes. TRUE, FALSE when not inserted.
#define CM_EXPANDTREE 0x02D1
#define CM_COLLAPSETREE 0x02D2
// Icon view: places the records in rows from the top left (ptlIcon). TRUE.
#define CM_ARRANGE 0x02D3
// mp1 count (1 to 65535): the first of count zero-filled FIELDINFO chained through
// pNextFieldInfo; NULL on failure.
#define CM_ALLOCDETAILFIELDINFO 0x02D4
// mp1 PFIELDINFO* array, mp2 count: frees columns that are not inserted; FALSE (nothing freed)
// when one is inserted or not the container's.
#define CM_FREEDETAILFIELDINFO 0x02D5
// mp1 the first of a chain of FIELDINFOINSERT.cFieldInfoInsert columns, mp2 PFIELDINFOINSERT.
// Returns the number of columns, 0 on failure (nothing inserted).
#define CM_INSERTDETAILFIELDINFO 0x02D6
// mp1 PFIELDINFO* array, mp2 (count, CMA_FREE | CMA_INVALIDATE; count 0: all). Returns the
// number of columns left, -1 on failure (nothing removed).
#define CM_REMOVEDETAILFIELDINFO 0x02D7
// mp1 the column (ignored for CMA_FIRST / CMA_LAST), mp2 CMA_FIRST, CMA_LAST, CMA_NEXT or
// CMA_PREV: the column found, NULL when none, (PFIELDINFO)-1 on failure.
#define CM_QUERYDETAILFIELDINFO 0x02D8
// The columns were changed by the caller: read them again and redraw. TRUE.
#define CM_INVALIDATEDETAILFIELDINFO 0x02D9

// ---------------------------------------------------------------------------------------------
// Notifications (WM_CONTROL codes)

#define CN_DRAGLEAVE 101    // mp2 PCNRDRAGINFO
#define CN_DRAGOVER 102     // mp2 PCNRDRAGINFO; the owner's answer (DOR_, DO_) is the container's;
                            // with DOR_DROP the record shows CRA_TARGET until the drag moves on
#define CN_DROP 103         // mp2 PCNRDRAGINFO
#define CN_INITDRAG 105     // mp2 PCNRDRAGINIT: a drag starts (WM_BEGINDRAG) on a record or none
#define CN_ENTER 106        // mp2 PNOTIFYRECORDENTER: double click, Enter key
#define CN_EMPHASIS 107     // mp2 PNOTIFYRECORDEMPHASIS: emphasis changed
#define CN_EXPANDTREE 108   // mp2 the record expanded
#define CN_COLLAPSETREE 109 // mp2 the record collapsed
#define CN_CONTEXTMENU 110  // mp2 the record under the pointer (keyboard: the cursored one) or NULL
#define CN_SCROLL 111       // mp2 PNOTIFYSCROLL
#define CN_SETFOCUS 112     // mp2 the container
#define CN_KILLFOCUS 113    // mp2 the container

struct NOTIFYRECORDEMPHASIS
{
    HWND hwndCnr;
    PRECORDCORE pRecord;
    ULONG fEmphasisMask; // the CRA_ emphasis that changed (the record's flRecordAttr has the new state)
};
typedef NOTIFYRECORDEMPHASIS* PNOTIFYRECORDEMPHASIS;

struct NOTIFYRECORDENTER
{
    HWND hwndCnr;
    ULONG fKey;          // TRUE for the Enter key
    PRECORDCORE pRecord; // NULL when none
};
typedef NOTIFYRECORDENTER* PNOTIFYRECORDENTER;

struct NOTIFYSCROLL
{
    HWND hwndCnr;
    LONG lScrollInc;     // pixels moved (positive: down or right)
    ULONG fScroll;       // CMA_VERTICAL or CMA_HORIZONTAL (CMA_LEFT / CMA_RIGHT with it for a pane)
};
typedef NOTIFYSCROLL* PNOTIFYSCROLL;

struct CNRDRAGINIT
{
    HWND hwndCnr;
    PRECORDCORE pRecord; // NULL: the drag starts on no record
    LONG x;              // pointer position in the container
    LONG y;
    LONG cx;             // pointer offset from the record's rectangle origin
    LONG cy;
};
typedef CNRDRAGINIT* PCNRDRAGINIT;

struct CNRDRAGINFO
{
    DRAGINFO* pDragInfo;
    PRECORDCORE pRecord; // the record under the pointer, or NULL
};
typedef CNRDRAGINFO* PCNRDRAGINFO;

// ---------------------------------------------------------------------------------------------
// Owner drawing (WM_DRAWITEM)

// WM_DRAWITEM of a container: mp1 the container's id, mp2 POWNERITEM whose hItem points at a
// CNRDRAWITEMINFO. Sent while a shown container paints (WM_PAINT), for every cell of a
// CFA_OWNER column in the rows that show, top first. The owner answers TRUE when it drew the
// item.
struct OWNERITEM
{
    HWND hwnd;            // the container
    ULONG hps;            // presentation space (HPS) of the paint; 0 until the painting sources provide one
    ULONG fsState;        // the record's emphasis (CRA_ flags)
    ULONG fsAttribute;    // the record's flRecordAttr
    ULONG fsStateOld;
    ULONG fsAttributeOld;
    RECTL rclItem;        // the cell, container window coordinates
    LONG idItem;          // the item: CMA_TEXT for a details view cell
    uintptr_t hItem;      // PCNRDRAWITEMINFO
};
typedef OWNERITEM* POWNERITEM;

struct CNRDRAWITEMINFO
{
    PRECORDCORE pRecord;
    PFIELDINFO pFieldInfo; // NULL outside the details view
};
typedef CNRDRAWITEMINFO* PCNRDRAWITEMINFO;
