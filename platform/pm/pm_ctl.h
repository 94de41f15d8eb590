// The standard controls: static texts, buttons, entry fields, list boxes, combination boxes,
// spin buttons and scroll bars (platform/pm/static.cpp, button.cpp, entryfield.cpp,
// listbox.cpp, combobox.cpp, spinbutton.cpp, scrollbar.cpp). Included by pm.h.
//
// Every control keeps its contents in a record (platform/pm/pm_ctl_internal.h) that the display
// reads. Notifications go to the control's owner as WM_CONTROL with mp1 (id, code) and mp2 the
// control's window (BN_PAINT: a USERBUTTON); they are sent, so the owner sees them before the
// call that caused them returns. Push buttons post WM_COMMAND (id) to their owner, scroll bars
// send WM_VSCROLL / WM_HSCROLL (id; position, command).
//
// Texts: WinQueryWindowText and WinSetWindowText work on every control. The text of an entry
// field is its contents, that of a combination box the contents of its entry field, that of a
// spin button the text in its field. Entry fields count their text limit in bytes and never cut
// a UTF-8 character when the message queue's code page is 1208.
#pragma once

#include "platform/pm/pm.h"

typedef ULONG HPS; // presentation space (filled in by the painting sources)

// ---------------------------------------------------------------------------------------------
// WM_QUERYDLGCODE answers of the controls, for dialog keyboard handling.

#define DLGC_ENTRYFIELD 0x0001
#define DLGC_BUTTON 0x0002
#define DLGC_RADIOBUTTON 0x0004
#define DLGC_STATIC 0x0008
#define DLGC_DEFAULT 0x0010     // the default push button
#define DLGC_PUSHBUTTON 0x0020
#define DLGC_CHECKBOX 0x0040
#define DLGC_SCROLLBAR 0x0080
#define DLGC_MENU 0x0100
#define DLGC_TABONCLICK 0x0200
#define DLGC_MLE 0x0400

// ---------------------------------------------------------------------------------------------
// Text layout flags: the alignment part of static text styles (also WinDrawText's).

#define DT_LEFT 0x0000
#define DT_CENTER 0x0100
#define DT_RIGHT 0x0200
#define DT_TOP 0x0000
#define DT_VCENTER 0x0400
#define DT_BOTTOM 0x0800
#define DT_HALFTONE 0x1000
#define DT_MNEMONIC 0x2000 // "~" marks the mnemonic character
#define DT_WORDBREAK 0x4000
#define DT_ERASERECT 0x8000

// ---------------------------------------------------------------------------------------------
// Static controls (WC_STATIC)

// The kind, in the low bits of the style; DT_ flags give the text's alignment.
#define SS_TEXT 0x0001
#define SS_GROUPBOX 0x0002
#define SS_ICON 0x0003    // the text "#n" names the icon resource n
#define SS_BITMAP 0x0004  // the text "#n" names the bitmap resource n
#define SS_FGNDRECT 0x0005
#define SS_HALFTONERECT 0x0006
#define SS_BKGNDRECT 0x0007
#define SS_FGNDFRAME 0x0008
#define SS_HALFTONEFRAME 0x0009
#define SS_BKGNDFRAME 0x000A
#define SS_SYSICON 0x000B
#define SS_KINDMASK 0x000F

#define SM_SETHANDLE 0x0120   // mp1 the icon or bitmap handle; TRUE
#define SM_QUERYHANDLE 0x0121 // the handle

// ---------------------------------------------------------------------------------------------
// Buttons (WC_BUTTON)

#define BS_PUSHBUTTON 0x0000
#define BS_CHECKBOX 0x0001
#define BS_AUTOCHECKBOX 0x0002
#define BS_RADIOBUTTON 0x0003
#define BS_AUTORADIOBUTTON 0x0004
#define BS_USERBUTTON 0x0007   // painted by the owner on BN_PAINT
#define BS_PRIMARYSTYLES 0x000F
#define BS_HELP 0x0100         // a push button that posts WM_HELP instead of WM_COMMAND
#define BS_SYSCOMMAND 0x0200   // a push button that posts WM_SYSCOMMAND instead of WM_COMMAND
#define BS_DEFAULT 0x0400      // the default push button
#define BS_NOPOINTERFOCUS 0x0800 // a click does not give it the focus
#define BS_NOBORDER 0x1000

// Click as if by the user (mp1 ignored). Nothing for a disabled button.
#define BM_CLICK 0x0100
// The check state (0 unchecked, 1 checked).
#define BM_QUERYCHECK 0x0101
// mp1 the new state; returns the previous one. Only this button changes.
#define BM_SETCHECK 0x0102
// Of a radio button: the index of the checked radio button of its group (the siblings from the
// one with WS_GROUP up to the next with WS_GROUP, radio buttons counted in z-order), -1 when none.
#define BM_QUERYCHECKINDEX 0x0103
#define BM_QUERYHILITE 0x0104
#define BM_SETHILITE 0x0105   // mp1 fHilite; returns the previous state
#define BM_SETDEFAULT 0x0106  // mp1 fDefault: sets or clears BS_DEFAULT; TRUE

#define BN_CLICKED 1    // check boxes and radio buttons: clicked (after an auto button changed)
#define BN_DBLCLICKED 2 // check boxes and radio buttons: double-clicked
#define BN_PAINT 3      // user buttons: paint (mp2 PUSERBUTTON)

// Button drawing states (USERBUTTON.fsState).
#define BDS_HILITED 0x0100
#define BDS_DISABLED 0x0200
#define BDS_DEFAULT 0x0400

struct USERBUTTON
{
    HWND hwnd;
    HPS hps;          // the button's presentation space (0 until the painting sources provide one)
    ULONG fsState;    // BDS_ flags now
    ULONG fsStateOld; // BDS_ flags at the last BN_PAINT
};
typedef USERBUTTON* PUSERBUTTON;

// ---------------------------------------------------------------------------------------------
// Entry fields (WC_ENTRYFIELD)

#define ES_LEFT 0x0000
#define ES_CENTER 0x0001
#define ES_RIGHT 0x0002
#define ES_AUTOSCROLL 0x0004
#define ES_MARGIN 0x0008
#define ES_READONLY 0x0020
#define ES_UNREADABLE 0x0080 // a password field: a display never shows its text, it is never copied

// TRUE when the text changed since the last EM_QUERYCHANGED (or the creation); clears it.
#define EM_QUERYCHANGED 0x0140
// The selection: (first, end) as two shorts, end exclusive.
#define EM_QUERYSEL 0x0141
// mp1 (anchor, cursor) as two unsigned shorts (cut to the text length); TRUE.
#define EM_SETSEL 0x0142
// mp1 the limit in bytes (default 32); TRUE. A longer text is kept until it is edited.
#define EM_SETTEXTLIMIT 0x0143
#define EM_CUT 0x0144   // TRUE when the selection went to the clipboard and was removed
#define EM_COPY 0x0145  // TRUE when the selection went to the clipboard
#define EM_CLEAR 0x0146 // TRUE when the selection was removed
#define EM_PASTE 0x0147 // TRUE when the clipboard's text (its first line) replaced the selection
#define EM_QUERYREADONLY 0x0148
#define EM_SETREADONLY 0x0149   // mp1 fReadOnly; returns the previous state
#define EM_SETINSERTMODE 0x014A // mp1 fInsert; returns the previous mode

#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004
#define EN_OVERFLOW 0x0020 // more text than the limit: an owner answering TRUE (after raising the limit) gets a retry
#define EN_INSERTMODETOGGLE 0x0040

// ---------------------------------------------------------------------------------------------
// List boxes (WC_LISTBOX)

#define LS_MULTIPLESEL 0x0001 // a click toggles an item
#define LS_NOADJUSTPOS 0x0004 // the height is kept as given (not a multiple of the item height)
#define LS_EXTENDEDSEL 0x0010 // a click selects one item, Ctrl+click toggles, Shift+click extends

// Positions (insert, query selection) and results.
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)
#define LIT_FIRST (-1)
#define LIT_NONE (-1)
#define LIT_MEMERROR (-2)
#define LIT_ERROR (-3)

// LM_SEARCHSTRING flags: exact match without LSS_SUBSTRING or LSS_PREFIX; case ignored unless
// LSS_CASESENSITIVE.
#define LSS_SUBSTRING 0x0001
#define LSS_PREFIX 0x0002
#define LSS_CASESENSITIVE 0x0004

// Results that are indexes are signed (LIT_ values sign-extended).
#define LM_QUERYITEMCOUNT 0x0180
// mp1 index, LIT_END, LIT_SORTASCENDING or LIT_SORTDESCENDING; mp2 the text. Returns the index
// it got, LIT_ERROR for a bad position. Sorting ignores case (ASCII), equal texts keep their order.
#define LM_INSERTITEM 0x0181
#define LM_SETTOPINDEX 0x0182   // mp1 index; TRUE
#define LM_DELETEITEM 0x0183    // mp1 index; returns the number of items left
#define LM_SELECTITEM 0x0184    // mp1 index (LIT_NONE with FALSE: all), mp2 fSelect; TRUE; LN_SELECT
// mp1 LIT_FIRST or an index: the next selected item after it (single selection: the selected
// one), LIT_NONE when none.
#define LM_QUERYSELECTION 0x0185
#define LM_SETITEMTEXT 0x0186        // mp1 index, mp2 the text; TRUE
#define LM_QUERYITEMTEXTLENGTH 0x0187 // mp1 index; the length or LIT_ERROR
// mp1 (index, cchMax), mp2 the buffer; returns the length copied (cut to cchMax - 1).
#define LM_QUERYITEMTEXT 0x0188
#define LM_SETITEMHANDLE 0x0189   // mp1 index, mp2 the handle; TRUE
#define LM_QUERYITEMHANDLE 0x018A // mp1 index; the handle (0 for a bad index)
// mp1 (LSS_ flags, LIT_FIRST or the index after which to start; it wraps round), mp2 the text;
// the index found or LIT_NONE.
#define LM_SEARCHSTRING 0x018B
#define LM_QUERYTOPINDEX 0x018C
#define LM_DELETEALL 0x018D // TRUE

#define LN_SELECT 1
#define LN_SETFOCUS 2
#define LN_KILLFOCUS 3
#define LN_ENTER 5 // Enter or a double click

// ---------------------------------------------------------------------------------------------
// Combination boxes (WC_COMBOBOX): an entry field (child CBID_EDIT, its owner the combination
// box) and a list box (child CBID_LIST). Entry field and list box messages sent to the
// combination box go to them; selecting a list item puts its text into the entry field.

#define CBS_SIMPLE 0x0001       // the list always shows
#define CBS_DROPDOWN 0x0002     // editable, the list drops down
#define CBS_DROPDOWNLIST 0x0004 // only list items can be chosen, the list drops down

#define CBID_LIST 0x7F01
#define CBID_EDIT 0x7F02

#define CBM_SHOWLIST 0x01C0     // mp1 fShow; TRUE (drop-down styles)
#define CBM_ISLISTSHOWING 0x01C1

#define CBN_EFCHANGE 1 // the entry field's text changed
#define CBN_LBSELECT 4 // a list item was selected
#define CBN_SHOWLIST 6 // the list is about to show
#define CBN_ENTER 7    // Enter or a double click in the list

// ---------------------------------------------------------------------------------------------
// Spin buttons (WC_SPINBUTTON): a numeric value between limits, or an index into an array of
// texts, shown in an editable field with up and down arrows (the right SV_CXVSCROLL pixels:
// upper half up, lower half down). Spinning wraps round at the limits.

#define SPBS_ALLCHARACTERS 0x0000
#define SPBS_NUMERICONLY 0x0001
#define SPBS_READONLY 0x0002
#define SPBS_JUSTDEFAULT 0x0000
#define SPBS_JUSTRIGHT 0x0004
#define SPBS_JUSTLEFT 0x0008
#define SPBS_JUSTCENTER 0x000C
#define SPBS_SERVANT 0x0000
#define SPBS_MASTER 0x0010

// SPBM_QUERYVALUE modes (high short of mp2).
#define SPBQ_UPDATEIFVALID 0 // a valid field text becomes the value
#define SPBQ_ALWAYSUPDATE 1  // and an invalid one is replaced by the value's text
#define SPBQ_DONOTUPDATE 3

#define SPBM_SETLIMITS 0x02A0        // mp1 upper, mp2 lower (LONG); the value is brought inside; TRUE
#define SPBM_QUERYLIMITS 0x02A1      // mp1 PLONG upper, mp2 PLONG lower; TRUE
#define SPBM_SETCURRENTVALUE 0x02A2  // mp1 the value (array: the index), brought inside the limits; TRUE
// mp1 the storage, mp2 (cchBuffer, SPBQ_ mode). Numeric: a LONG; array: the text (cchBuffer > 0)
// or the index as a LONG (cchBuffer 0). Returns TRUE when the field's text is a valid value;
// the storage gets the value in force after the query.
#define SPBM_QUERYVALUE 0x02A3
#define SPBM_SETARRAY 0x02A4         // mp1 PSZ* texts, mp2 count; the value becomes index 0; TRUE
#define SPBM_SPINUP 0x02A5           // mp1 steps; TRUE
#define SPBM_SPINDOWN 0x02A6         // mp1 steps; TRUE
#define SPBM_SETTEXTLIMIT 0x02A7     // mp1 the field's limit in bytes; TRUE

#define SPBN_UPARROW 0x020A
#define SPBN_DOWNARROW 0x020B
#define SPBN_ENDSPIN 0x020C
#define SPBN_CHANGE 0x020D
#define SPBN_SETFOCUS 0x020E
#define SPBN_KILLFOCUS 0x020F

// ---------------------------------------------------------------------------------------------
// Scroll bars (WC_SCROLLBAR). The owner moves the slider (SBM_SETPOS) in answer to the
// commands; while the user drags it, only the display follows it.

#define SBS_HORZ 0x0000
#define SBS_VERT 0x0001 // also a frame's FID_VERTSCROLL

// mp1 the position, mp2 (first, last); TRUE.
#define SBM_SETSCROLLBAR 0x0220
#define SBM_SETPOS 0x0221   // mp1 the position (brought inside the range); TRUE
#define SBM_QUERYPOS 0x0222
#define SBM_QUERYRANGE 0x0223 // (first, last)
#define SBM_SETTHUMBSIZE 0x0224 // mp1 (visible, total); TRUE

// WM_VSCROLL / WM_HSCROLL: mp1 (id), mp2 (position, command).
#define SB_LINEUP 1
#define SB_LINELEFT 1
#define SB_LINEDOWN 2
#define SB_LINERIGHT 2
#define SB_PAGEUP 3
#define SB_PAGELEFT 3
#define SB_PAGEDOWN 4
#define SB_PAGERIGHT 4
#define SB_SLIDERTRACK 5
#define SB_SLIDERPOSITION 6
#define SB_ENDSCROLL 7

// ---------------------------------------------------------------------------------------------
// Input entry points of the controls (ctlinput.cpp), for the display and tests: like the other
// PmInput* calls they post to the owner thread and return at once; FALSE for a stale window or
// one without the control. Disabled controls and read-only fields refuse what they change.

// The user replaced the text of an entry field, a combination box's entry field, a spin
// button's field or a multi-line edit (a paste or an input method; every edit of a multi-line
// edit's widget): cut to the limit, cursor at the end (a multi-line edit's after the part that
// changed, its lines shown kept), EN_CHANGE / CBN_EFCHANGE / SPBN_CHANGE / MLN_CHANGE as for
// typing.
BOOL PmInputText(HWND hwnd, PCSZ pszText);
// The user selected text in an entry field (or a combination box's) or a multi-line edit: anchor
// and cursor in bytes.
BOOL PmInputSel(HWND hwnd, LONG lAnchor, LONG lCursor);
// The user selected (or, in a list with several selections, deselected) a list item of a list
// box or a combination box, as by a click on it; a combination box's drop-down list closes.
BOOL PmInputSelect(HWND hwnd, LONG lIndex, BOOL fSelect);
// The user scrolled a scroll bar: an SB_ command (SB_SLIDERTRACK / SB_SLIDERPOSITION with the
// slider's position) goes to its owner.
BOOL PmInputScroll(HWND hwnd, ULONG ulCmd, LONG lPos);
