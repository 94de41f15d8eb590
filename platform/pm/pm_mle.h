// Multi-line edit controls (WC_MLE, platform/pm/mle.cpp). Included by pm.h.
//
// The text is kept with a single line feed for every line end (WinQueryWindowText returns it so);
// insertion points (IPT) are byte offsets into it, so a line end counts as one character. Text
// moves in and out in the import/export format (MLM_FORMAT):
// - MLFIE_CFTEXT (the default): line ends are CR LF on export; CR LF or LF on import.
// - MLFIE_NOTRANS: line ends are LF on export and on import.
// - MLFIE_WINFMT: like MLFIE_CFTEXT, and every line break that word wrapping made (a soft break)
//   is exported as CR CR LF after the last character of its line; on import CR CR LF is dropped.
// Any other carriage return is dropped on import.
//
// Word wrap (MLS_WORDWRAP, MLM_SETWRAP) breaks lines after the last blank that fits the width,
// a longer word where it reaches the width; lines (MLM_QUERYLINECOUNT, MLM_CHARFROMLINE ...) are
// the lines as shown, soft breaks included. The width in characters is the window's width less
// its border and vertical scroll bar, divided by PM_MLE_CHAR_CX; a window without a width does
// not wrap. The display shows the lines as the model breaks them.
//
// Every change of the text sends MLN_CHANGE to the owner (WM_CONTROL, mp2 the control), after
// the change. A change beyond the text limit sends MLN_OVERFLOW first: an owner that raises the
// limit and answers TRUE has it tried again, otherwise the text is cut to the limit. One level of
// undo: MLM_UNDO takes back the last change (typing in a row counts as one), a second MLM_UNDO
// brings it back.
#pragma once

#include "platform/pm/pm.h"

typedef LONG IPT;
typedef IPT* PIPT;

// Average character width and line height the model lays the text out with (pixels).
#define PM_MLE_CHAR_CX 8
#define PM_MLE_LINE_CY 16

// Styles.
#define MLS_WORDWRAP 0x0001
#define MLS_BORDER 0x0002
#define MLS_VSCROLL 0x0004 // a vertical scroll bar (child FID_VERTSCROLL, its owner the control)
#define MLS_HSCROLL 0x0008 // a horizontal scroll bar (child FID_HORZSCROLL)
#define MLS_READONLY 0x0010
#define MLS_IGNORETAB 0x0020 // Tab is not typed: it goes on to the parent (dialog navigation)
#define MLS_DISABLEUNDO 0x0040

// Import/export formats.
#define MLFIE_CFTEXT 0
#define MLFIE_NOTRANS 1
#define MLFIE_WINFMT 2

// MLM_QUERYSEL modes.
#define MLFQS_MINMAXSEL 0 // (minimum, maximum) as two shorts
#define MLFQS_MINSEL 1
#define MLFQS_MAXSEL 2
#define MLFQS_ANCHORSEL 3
#define MLFQS_CURSORSEL 4

// MLM_SEARCH flags.
#define MLFSEARCH_CASESENSITIVE 0x0001 // else ASCII letters match in either case
#define MLFSEARCH_SELECTMATCH 0x0002   // the match becomes the selection
#define MLFSEARCH_CHANGEALL 0x0004     // every match from iptStart on is replaced by pchReplace

struct MLE_SEARCHDATA
{
    USHORT cb;        // sizeof(MLE_SEARCHDATA)
    PCH pchFind;
    PCH pchReplace;
    SHORT cchFind;
    SHORT cchReplace;
    IPT iptStart;     // in: where to start (-1: the cursor); out: where the match starts
    IPT iptStop;      // the search ends here (-1: the end of the text)
    USHORT cchFound;  // out: the length of the match
};
typedef MLE_SEARCHDATA* PMLE_SEARCHDATA;

// Messages. Results are TRUE / FALSE unless told otherwise; positions are IPTs.
#define MLM_SETTEXTLIMIT 0x0240  // mp1 the limit in bytes (-1: none, the default); FALSE when the text is longer
#define MLM_QUERYTEXTLIMIT 0x0241
#define MLM_SETWRAP 0x0242       // mp1 fWrap
#define MLM_QUERYWRAP 0x0243
#define MLM_SETREADONLY 0x0244   // mp1 fReadOnly; returns the previous state
#define MLM_QUERYREADONLY 0x0245
#define MLM_SETCHANGED 0x0246    // mp1 fChanged; returns the previous state
#define MLM_QUERYCHANGED 0x0247  // TRUE when the text changed since creation or the last MLM_SETCHANGED
#define MLM_QUERYLINECOUNT 0x0248
#define MLM_CHARFROMLINE 0x0249  // mp1 the line (-1: the cursor's); its first IPT, -1 for no such line
#define MLM_LINEFROMCHAR 0x024A  // mp1 an IPT (-1: the cursor); its line, -1 when beyond the text
#define MLM_QUERYLINELENGTH 0x024B // mp1 an IPT (-1: the cursor); the length of its line in the format, line end included
#define MLM_QUERYTEXTLENGTH 0x024C
#define MLM_QUERYFORMATTEXTLENGTH 0x024D // mp1 first IPT, mp2 count (-1: to the end); the length in the format
#define MLM_FORMAT 0x024E        // mp1 MLFIE_ value
// mp1 the transfer buffer, mp2 its size in bytes: the buffer of MLM_IMPORT and MLM_EXPORT.
#define MLM_SETIMPORTEXPORT 0x024F
// mp1 PIPT where to insert (-1: the cursor), mp2 the number of bytes of the transfer buffer to
// import. Returns the number of characters inserted; *mp1 moves past them.
#define MLM_IMPORT 0x0250
// mp1 PIPT the first character, mp2 PULONG the number of characters still wanted. Copies as much
// as fits the transfer buffer (never part of a line end or a character) and returns the bytes
// copied (0 when nothing is left); *mp1 moves on and *mp2 goes down by the characters taken.
#define MLM_EXPORT 0x0251
#define MLM_SETSEL 0x0252        // mp1 anchor, mp2 cursor (-1: the end of the text)
#define MLM_QUERYSEL 0x0253      // mp1 MLFQS_ mode
// mp1 the buffer, mp2 its size in bytes: copies the selection in the format (cut to size - 1,
// terminated). Returns the length of the whole selection in the format; mp2 0 copies nothing.
#define MLM_QUERYSELTEXT 0x0254
#define MLM_INSERT 0x0255        // mp1 PCSZ: replaces the selection (line ends as on import); characters inserted
#define MLM_DELETE 0x0256        // mp1 first IPT, mp2 count; characters deleted
#define MLM_CUT 0x0257
#define MLM_COPY 0x0258
#define MLM_PASTE 0x0259
#define MLM_CLEAR 0x025A
#define MLM_UNDO 0x025B          // TRUE when there was something to undo
#define MLM_QUERYUNDO 0x025C
#define MLM_RESETUNDO 0x025D
#define MLM_QUERYFIRSTCHAR 0x025E // the first IPT of the first line shown
#define MLM_SETFIRSTCHAR 0x025F  // mp1 an IPT: its line becomes the first shown
#define MLM_DISABLEREFRESH 0x0260 // the display keeps the old image until MLM_ENABLEREFRESH
#define MLM_ENABLEREFRESH 0x0261
#define MLM_SEARCH 0x0262        // mp1 MLFSEARCH_ flags, mp2 PMLE_SEARCHDATA; TRUE when found
#define MLM_QUERYFORMATLINELENGTH MLM_QUERYLINELENGTH

// Notifications (WM_CONTROL codes).
#define MLN_OVERFLOW 0x0001
#define MLN_VSCROLL 0x0005
#define MLN_HSCROLL 0x0006
#define MLN_CHANGE 0x0007
#define MLN_SETFOCUS 0x0008
#define MLN_KILLFOCUS 0x0009
