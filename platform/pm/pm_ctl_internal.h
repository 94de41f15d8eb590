// Records of the standard controls, for their sources and the display. Each hangs on its
// window (PmWin::ctl) and is read and changed under the layer lock only; the window text
// (PmWin::text) is the contents of entry fields, spin buttons and combination boxes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_internal.h"

// The record of type T of a live window, or nullptr.
template <class T>
T* pm_ctl_locked(HWND hwnd, PmWin** pw = nullptr)
{
    PmWin* w = pm_win_locked(hwnd);
    if (pw)
        *pw = w;
    return w ? dynamic_cast<T*>(w->ctl.get()) : nullptr;
}

// Default sizes the display follows.
#define PM_LIST_ITEM_CY 16  // height of a list box row
#define PM_COMBO_ENTRY_CY 20 // height of a combination box's entry row (at its top)

// Between a combination box and its list: a click in the list picked an item (mp1 the list).
#define PM_CBM_PICKED 0x01DF
// From the read-only entry field of a drop-down list: it was clicked (the list opens or closes).
#define PM_CBM_FIELDCLICK 0x01DE

struct PmStaticData : PmCtlData
{
    ULONG kind = SS_TEXT;  // SS_ value
    ULONG handle = 0;      // icon or bitmap set with SM_SETHANDLE
    ULONG res_id = 0;      // resource named by a "#n" text of an icon or bitmap static
};

struct PmButtonData : PmCtlData
{
    USHORT check = 0;      // check boxes and radio buttons
    bool hilite = false;   // shown pressed
    bool tracking = false; // button 1 went down on it; a release inside clicks
    bool key_down = false; // the space bar went down on it
    bool focused = false;
    ULONG painted = 0;     // BDS_ state of the last BN_PAINT
};

// The editing state of a single-line text (entry fields, spin button fields); the text itself
// is the window text.
struct PmEditState
{
    ULONG limit = 32;      // in bytes
    ULONG anchor = 0;      // selection: anchor and cursor, byte offsets at character boundaries
    ULONG cursor = 0;
    bool insert = true;    // insert (not overwrite) mode
    bool changed = false;  // for EM_QUERYCHANGED
};

struct PmEntryData : PmCtlData
{
    PmEditState ed;
    bool readonly = false;
    bool unreadable = false; // never shown in clear
    bool focused = false;
    HWND mirror = 0;         // a combination box that shows this text as its own
    uint32_t user_texts = 0; // texts of the user (PmInputText) taken so far
};

struct PmListItem
{
    std::string text;
    ULONG handle = 0;
    bool selected = false;
};

struct PmListData : PmCtlData
{
    std::vector<PmListItem> items;
    LONG top = 0;        // first item shown
    LONG cursor = -1;    // item with the keyboard cursor
    LONG anchor = -1;    // start of a Shift-extended selection
    bool multiple = false; // LS_MULTIPLESEL
    bool extended = false; // LS_EXTENDEDSEL
    bool focused = false;
    HWND combo = 0;      // the combination box it belongs to
    bool clicked = false; // a click selected an item (the combination box closes on the release)
};

struct PmComboData : PmCtlData
{
    ULONG kind = CBS_SIMPLE; // CBS_ value
    HWND entry = 0;
    HWND list = 0;
    bool showing = false;    // the list shows
    HWND above = 0;          // while dropped: the sibling that was above the box (HWND_TOP: none)
};

struct PmSpinData : PmCtlData
{
    PmEditState ed;
    LONG lower = 0;
    LONG upper = 0;
    LONG value = 0;                 // the value, or the index into the array
    std::vector<std::string> array; // texts (empty: numeric)
    bool numeric_only = false;
    bool readonly = false;
    bool focused = false;
    bool spinning = false;          // an arrow is held (SPBN_ENDSPIN on its release)
};

struct PmScrollData : PmCtlData
{
    bool vertical = false;
    SHORT pos = 0;
    SHORT first = 0;
    SHORT last = 0;
    USHORT visible = 0; // thumb size: visible part of total (0: default thumb)
    USHORT total = 0;
    // Mouse tracking.
    enum Part
    {
        NONE,
        LINE_BACK, // up or left arrow
        LINE_FWD,
        PAGE_BACK,
        PAGE_FWD,
        THUMB,
    };
    Part pressed = NONE;
    SHORT track_pos = 0; // slider position while dragged
    LONG grab = 0;       // pointer offset into the thumb while dragged
};

// A multi-line edit control; its text (line ends as single line feeds) is the window text.
struct PmMleData : PmCtlData
{
    ULONG anchor = 0;               // selection, byte offsets at character boundaries
    ULONG cursor = 0;
    uint32_t user_texts = 0;        // texts of the user (PmInputText) taken so far
    LONG limit = -1;                // in bytes; -1: none
    ULONG format = 0;               // MLFIE_ value
    bool wrap = false;
    bool readonly = false;
    bool ignoretab = false;
    bool undo_enabled = true;
    bool changed = false;           // for MLM_QUERYCHANGED
    bool focused = false;
    bool insert = true;
    char* xbuf = nullptr;           // import/export buffer (the caller's)
    ULONG xsize = 0;
    std::vector<ULONG> lines;       // first offset of every line as shown (soft breaks included)
    ULONG cols = 0;                 // wrap width in characters (0: none)
    ULONG first_line = 0;           // first line shown
    LONG hoff = 0;                  // characters scrolled to the left (no wrap)
    int refresh_off = 0;            // MLM_DISABLEREFRESH nesting: the display keeps its old image
    // One level of undo.
    bool has_undo = false;
    std::string undo_text;
    ULONG undo_anchor = 0;
    ULONG undo_cursor = 0;
    bool typing = false;            // the last change typed a character at type_end
    ULONG type_end = 0;
    // Carriage returns at the end of the last import, still to be matched with the next one.
    int pending_cr = 0;
    LONG pending_ipt = -1;
    HWND vscroll = 0;
    HWND hscroll = 0;
    bool tracking = false;          // button 1 went down in it: moves extend the selection
};

// Scroll bar layout along its length (pixels from the top of a vertical bar, the left of a
// horizontal one): two arrows of `arrow`, the thumb at [thumb, thumb + thumb_len).
struct PmScrollGeom
{
    LONG length = 0;
    LONG arrow = 0;
    LONG thumb = 0;
    LONG thumb_len = 0;
};
PmScrollGeom pm_scroll_geom_locked(const PmScrollData& s, LONG cx, LONG cy, SHORT pos);

// ---------------------------------------------------------------------------------------------
// Shared by the controls

// Editing of a single-line text (entryfield.cpp). The functions change text and st (under the
// layer lock) and tell what happened; utf8 keeps offsets on UTF-8 character boundaries.
struct PmEditResult
{
    bool changed = false;  // the text changed
    bool moved = false;    // only the selection changed
    bool overflow = false; // text beyond the limit was refused
    bool toggled = false;  // the insert mode changed
};
bool pm_edit_utf8_locked(const PmWin* w);
// Character boundaries of a text (bytes; whole UTF-8 characters when utf8): at or before i, after
// the character at i, before the character ending at i; at most n bytes of s.
size_t pm_edit_floor(const std::string& s, size_t i, bool utf8);
size_t pm_edit_next(const std::string& s, size_t i, bool utf8);
size_t pm_edit_prev(const std::string& s, size_t i, bool utf8);
std::string pm_edit_cut(const std::string& s, size_t n, bool utf8);
PmEditResult pm_edit_set_text(std::string& text, PmEditState& st, const std::string& s, bool utf8);
PmEditResult pm_edit_replace_sel(std::string& text, PmEditState& st, const std::string& s, bool utf8);
PmEditResult pm_edit_set_sel(const std::string& text, PmEditState& st, ULONG anchor, ULONG cursor, bool utf8);
// A key (WM_CHAR parameters) for the text: navigation always, editing unless read-only.
// *handled tells whether the key belongs to the text (else it goes on to the parent);
// *clip is set to EM_CUT, EM_COPY or EM_PASTE for the clipboard keys.
PmEditResult pm_edit_key(std::string& text, PmEditState& st, MPARAM mp1, MPARAM mp2, bool readonly, bool utf8,
                         bool* handled, ULONG* clip);
// The character of a WM_CHAR as bytes of the code page (UTF-8 for a code point above 0x7F
// when utf8), empty when it is not a text character.
std::string pm_edit_char_bytes(MPARAM mp1, MPARAM mp2, bool utf8);

// The clipboard's text (clipboard.cpp), for cut, copy and paste of the edit controls: put
// replaces the clipboard's contents with the text (false when another thread keeps it open).
bool pm_clip_put_text(const std::string& s);
bool pm_clip_get_text(std::string* out);

// The user's input (ctlinput.cpp calls them on the owner thread).
void pm_entry_user_text(HWND hwnd, const std::string& s);
void pm_entry_user_sel(HWND hwnd, ULONG anchor, ULONG cursor);
void pm_spin_user_text(HWND hwnd, const std::string& s);
void pm_list_user_select(HWND hwnd, LONG index, bool select);
void pm_combo_user_select(HWND hwnd, LONG index);
void pm_scroll_user(HWND hwnd, ULONG cmd, LONG pos);
void pm_mle_user_text(HWND hwnd, const std::string& s);
void pm_mle_user_sel(HWND hwnd, ULONG anchor, ULONG cursor);

// The text of a WM_SETWINDOWPARAMS (mp1 PWNDPARAMS) into *text; false when it sets none.
bool pm_wndparams_text(MPARAM mp1, std::string* text);

// WM_ENABLE of a control: the display draws it anew.
MRESULT pm_ctl_enabled(HWND hwnd);

// WM_SETFOCUS of a control whose record T keeps a `focused` flag: keeps it for the display and
// tells the owner (code on or off, mp2 the control).
template <class T>
MRESULT pm_ctl_setfocus(HWND hwnd, MPARAM mp2, USHORT on, USHORT off)
{
    bool focus = mp2 != nullptr;
    {
        PmStateLock lk;
        PmWin* w;
        T* d = pm_ctl_locked<T>(hwnd, &w);
        if (!d)
            return nullptr;
        d->focused = focus;
        pm_touch_locked(w);
    }
    pm_notify_owner(hwnd, focus ? on : off, MPFROMHWND(hwnd));
    return nullptr;
}

// WM_CREATE of a control: makes its record T, lets init(w, d) set it from the window (under
// the lock), hands it to the window and has the display draw it.
template <class T, class Init>
MRESULT pm_ctl_create(HWND hwnd, Init init)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
        return (MRESULT)TRUE;
    auto d = std::make_unique<T>();
    init(w, d.get());
    w->ctl = std::move(d);
    pm_touch_locked(w);
    return nullptr;
}

// Signed short results (LIT_ values) for callers that read them as LONG or SHORT.
inline MRESULT pm_mr_short(LONG v)
{
    return MRFROMLONG((LONG)(SHORT)v);
}
