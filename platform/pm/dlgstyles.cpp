// Names a dialog template may use: control classes, window and class styles, frame flags. A name
// is known when the header that defines it is part of the build, so the table follows the
// controls' headers as they grow.
#include <cstring>
#include <string>

#include "platform/pm/pm_dlg_internal.h"

// pm.h brings the controls' headers it includes; these are the ones it may not.
#if __has_include("platform/pm/pm_mle.h")
#include "platform/pm/pm_mle.h"
#endif
#if __has_include("platform/pm/pm_slider.h")
#include "platform/pm/pm_slider.h"
#endif
#if __has_include("platform/pm/pm_valueset.h")
#include "platform/pm/pm_valueset.h"
#endif

namespace {

// Turns the symbolic names in a dialog template into numbers and window classes. One table maps
// style names to values, another maps class names to the real class and to the prefixes its styles
// may have. The expected path is to look up the class with pm_dlg_class first and pass the prefix
// list it returns to pm_dlg_style_value for each style; frames have lists of their own. All tables
// are constant, so lookups need no lock, and the lists handed out stay valid for the whole run.
struct Name
{
    // The spelling as written in a template, compared exactly and with case.
    const char* name;
    // May be 0, as for BS_PUSHBUTTON, so a zero value is no sign of an unknown name.
    ULONG value;
};

// Makes one table row with its trailing comma. #x keeps the name as written while the second x
// expands to its value, so N(WS_GROUP) becomes {"WS_GROUP", (ULONG)(WS_GROUP)}, and the text
// cannot drift from the constant.
#define N(x) {#x, (ULONG)(x)},

// The #ifdef around each row sees macros only: a style defined as an enum or a constexpr would
// drop out silently, and templates using it would fail as unknown. A style with a new prefix also
// needs that prefix in kAllPrefixes and in the list of its class.
const Name kNames[] = {
    // Window styles
#ifdef WS_VISIBLE
    N(WS_VISIBLE)
#endif
#ifdef WS_DISABLED
    N(WS_DISABLED)
#endif
#ifdef WS_CLIPCHILDREN
    N(WS_CLIPCHILDREN)
#endif
#ifdef WS_CLIPSIBLINGS
    N(WS_CLIPSIBLINGS)
#endif
#ifdef WS_PARENTCLIP
    N(WS_PARENTCLIP)
#endif
#ifdef WS_SAVEBITS
    N(WS_SAVEBITS)
#endif
#ifdef WS_SYNCPAINT
    N(WS_SYNCPAINT)
#endif
#ifdef WS_MINIMIZED
    N(WS_MINIMIZED)
#endif
#ifdef WS_MAXIMIZED
    N(WS_MAXIMIZED)
#endif
#ifdef WS_ANIMATE
    N(WS_ANIMATE)
#endif
#ifdef WS_GROUP
    N(WS_GROUP)
#endif
#ifdef WS_TABSTOP
    N(WS_TABSTOP)
#endif
#ifdef WS_MULTISELECT
    N(WS_MULTISELECT)
#endif
    // Frame styles
#ifdef FS_ICON
    N(FS_ICON)
#endif
#ifdef FS_ACCELTABLE
    N(FS_ACCELTABLE)
#endif
#ifdef FS_SHELLPOSITION
    N(FS_SHELLPOSITION)
#endif
#ifdef FS_TASKLIST
    N(FS_TASKLIST)
#endif
#ifdef FS_NOBYTEALIGN
    N(FS_NOBYTEALIGN)
#endif
#ifdef FS_NOMOVEWITHOWNER
    N(FS_NOMOVEWITHOWNER)
#endif
#ifdef FS_SYSMODAL
    N(FS_SYSMODAL)
#endif
#ifdef FS_DLGBORDER
    N(FS_DLGBORDER)
#endif
#ifdef FS_BORDER
    N(FS_BORDER)
#endif
#ifdef FS_SCREENALIGN
    N(FS_SCREENALIGN)
#endif
#ifdef FS_MOUSEALIGN
    N(FS_MOUSEALIGN)
#endif
#ifdef FS_SIZEBORDER
    N(FS_SIZEBORDER)
#endif
#ifdef FS_AUTOICON
    N(FS_AUTOICON)
#endif
#ifdef FS_STANDARD
    N(FS_STANDARD)
#endif
    // Frame creation flags
#ifdef FCF_TITLEBAR
    N(FCF_TITLEBAR)
#endif
#ifdef FCF_SYSMENU
    N(FCF_SYSMENU)
#endif
#ifdef FCF_MINBUTTON
    N(FCF_MINBUTTON)
#endif
#ifdef FCF_MAXBUTTON
    N(FCF_MAXBUTTON)
#endif
#ifdef FCF_MINMAX
    N(FCF_MINMAX)
#endif
#ifdef FCF_SIZEBORDER
    N(FCF_SIZEBORDER)
#endif
#ifdef FCF_DLGBORDER
    N(FCF_DLGBORDER)
#endif
#ifdef FCF_BORDER
    N(FCF_BORDER)
#endif
#ifdef FCF_MENU
    N(FCF_MENU)
#endif
#ifdef FCF_ICON
    N(FCF_ICON)
#endif
#ifdef FCF_ACCELTABLE
    N(FCF_ACCELTABLE)
#endif
#ifdef FCF_TASKLIST
    N(FCF_TASKLIST)
#endif
#ifdef FCF_SHELLPOSITION
    N(FCF_SHELLPOSITION)
#endif
#ifdef FCF_VERTSCROLL
    N(FCF_VERTSCROLL)
#endif
#ifdef FCF_HORZSCROLL
    N(FCF_HORZSCROLL)
#endif
#ifdef FCF_NOBYTEALIGN
    N(FCF_NOBYTEALIGN)
#endif
#ifdef FCF_NOMOVEWITHOWNER
    N(FCF_NOMOVEWITHOWNER)
#endif
#ifdef FCF_SYSMODAL
    N(FCF_SYSMODAL)
#endif
#ifdef FCF_HIDEBUTTON
    N(FCF_HIDEBUTTON)
#endif
#ifdef FCF_HIDEMAX
    N(FCF_HIDEMAX)
#endif
#ifdef FCF_AUTOICON
    N(FCF_AUTOICON)
#endif
#ifdef FCF_CLOSEBUTTON
    N(FCF_CLOSEBUTTON)
#endif
#ifdef FCF_STANDARD
    N(FCF_STANDARD)
#endif
    // Statics
#ifdef SS_TEXT
    N(SS_TEXT)
#endif
#ifdef SS_GROUPBOX
    N(SS_GROUPBOX)
#endif
#ifdef SS_ICON
    N(SS_ICON)
#endif
#ifdef SS_BITMAP
    N(SS_BITMAP)
#endif
#ifdef SS_FGNDRECT
    N(SS_FGNDRECT)
#endif
#ifdef SS_HALFTONERECT
    N(SS_HALFTONERECT)
#endif
#ifdef SS_BKGNDRECT
    N(SS_BKGNDRECT)
#endif
#ifdef SS_FGNDFRAME
    N(SS_FGNDFRAME)
#endif
#ifdef SS_HALFTONEFRAME
    N(SS_HALFTONEFRAME)
#endif
#ifdef SS_BKGNDFRAME
    N(SS_BKGNDFRAME)
#endif
#ifdef SS_SYSICON
    N(SS_SYSICON)
#endif
#ifdef SS_AUTOSIZE
    N(SS_AUTOSIZE)
#endif
#ifdef DT_LEFT
    N(DT_LEFT)
#endif
#ifdef DT_CENTER
    N(DT_CENTER)
#endif
#ifdef DT_RIGHT
    N(DT_RIGHT)
#endif
#ifdef DT_TOP
    N(DT_TOP)
#endif
#ifdef DT_VCENTER
    N(DT_VCENTER)
#endif
#ifdef DT_BOTTOM
    N(DT_BOTTOM)
#endif
#ifdef DT_HALFTONE
    N(DT_HALFTONE)
#endif
#ifdef DT_MNEMONIC
    N(DT_MNEMONIC)
#endif
#ifdef DT_WORDBREAK
    N(DT_WORDBREAK)
#endif
#ifdef DT_ERASERECT
    N(DT_ERASERECT)
#endif
    // Buttons
#ifdef BS_PUSHBUTTON
    N(BS_PUSHBUTTON)
#endif
#ifdef BS_CHECKBOX
    N(BS_CHECKBOX)
#endif
#ifdef BS_AUTOCHECKBOX
    N(BS_AUTOCHECKBOX)
#endif
#ifdef BS_RADIOBUTTON
    N(BS_RADIOBUTTON)
#endif
#ifdef BS_AUTORADIOBUTTON
    N(BS_AUTORADIOBUTTON)
#endif
#ifdef BS_3STATE
    N(BS_3STATE)
#endif
#ifdef BS_AUTO3STATE
    N(BS_AUTO3STATE)
#endif
#ifdef BS_USERBUTTON
    N(BS_USERBUTTON)
#endif
#ifdef BS_HELP
    N(BS_HELP)
#endif
#ifdef BS_SYSCOMMAND
    N(BS_SYSCOMMAND)
#endif
#ifdef BS_DEFAULT
    N(BS_DEFAULT)
#endif
#ifdef BS_NOPOINTERFOCUS
    N(BS_NOPOINTERFOCUS)
#endif
#ifdef BS_NOBORDER
    N(BS_NOBORDER)
#endif
#ifdef BS_NOCURSORSELECT
    N(BS_NOCURSORSELECT)
#endif
#ifdef BS_AUTOSIZE
    N(BS_AUTOSIZE)
#endif
    // Entry fields
#ifdef ES_LEFT
    N(ES_LEFT)
#endif
#ifdef ES_CENTER
    N(ES_CENTER)
#endif
#ifdef ES_RIGHT
    N(ES_RIGHT)
#endif
#ifdef ES_AUTOSCROLL
    N(ES_AUTOSCROLL)
#endif
#ifdef ES_MARGIN
    N(ES_MARGIN)
#endif
#ifdef ES_AUTOTAB
    N(ES_AUTOTAB)
#endif
#ifdef ES_READONLY
    N(ES_READONLY)
#endif
#ifdef ES_COMMAND
    N(ES_COMMAND)
#endif
#ifdef ES_UNREADABLE
    N(ES_UNREADABLE)
#endif
#ifdef ES_AUTOSIZE
    N(ES_AUTOSIZE)
#endif
    // List boxes
#ifdef LS_MULTIPLESEL
    N(LS_MULTIPLESEL)
#endif
#ifdef LS_OWNERDRAW
    N(LS_OWNERDRAW)
#endif
#ifdef LS_NOADJUSTPOS
    N(LS_NOADJUSTPOS)
#endif
#ifdef LS_HORZSCROLL
    N(LS_HORZSCROLL)
#endif
#ifdef LS_EXTENDEDSEL
    N(LS_EXTENDEDSEL)
#endif
    // Combination boxes
#ifdef CBS_SIMPLE
    N(CBS_SIMPLE)
#endif
#ifdef CBS_DROPDOWN
    N(CBS_DROPDOWN)
#endif
#ifdef CBS_DROPDOWNLIST
    N(CBS_DROPDOWNLIST)
#endif
    // Scroll bars
#ifdef SBS_HORZ
    N(SBS_HORZ)
#endif
#ifdef SBS_VERT
    N(SBS_VERT)
#endif
#ifdef SBS_THUMBSIZE
    N(SBS_THUMBSIZE)
#endif
#ifdef SBS_AUTOTRACK
    N(SBS_AUTOTRACK)
#endif
#ifdef SBS_AUTOSIZE
    N(SBS_AUTOSIZE)
#endif
    // Multi-line edits
#ifdef MLS_WORDWRAP
    N(MLS_WORDWRAP)
#endif
#ifdef MLS_BORDER
    N(MLS_BORDER)
#endif
#ifdef MLS_VSCROLL
    N(MLS_VSCROLL)
#endif
#ifdef MLS_HSCROLL
    N(MLS_HSCROLL)
#endif
#ifdef MLS_READONLY
    N(MLS_READONLY)
#endif
#ifdef MLS_IGNORETAB
    N(MLS_IGNORETAB)
#endif
#ifdef MLS_DISABLEUNDO
    N(MLS_DISABLEUNDO)
#endif
    // Spin buttons
#ifdef SPBS_ALLCHARACTERS
    N(SPBS_ALLCHARACTERS)
#endif
#ifdef SPBS_NUMERICONLY
    N(SPBS_NUMERICONLY)
#endif
#ifdef SPBS_READONLY
    N(SPBS_READONLY)
#endif
#ifdef SPBS_MASTER
    N(SPBS_MASTER)
#endif
#ifdef SPBS_SERVANT
    N(SPBS_SERVANT)
#endif
#ifdef SPBS_JUSTDEFAULT
    N(SPBS_JUSTDEFAULT)
#endif
#ifdef SPBS_JUSTLEFT
    N(SPBS_JUSTLEFT)
#endif
#ifdef SPBS_JUSTRIGHT
    N(SPBS_JUSTRIGHT)
#endif
#ifdef SPBS_JUSTCENTER
    N(SPBS_JUSTCENTER)
#endif
#ifdef SPBS_NOBORDER
    N(SPBS_NOBORDER)
#endif
#ifdef SPBS_FASTSPIN
    N(SPBS_FASTSPIN)
#endif
#ifdef SPBS_PADWITHZEROS
    N(SPBS_PADWITHZEROS)
#endif
    // Containers
#ifdef CCS_EXTENDSEL
    N(CCS_EXTENDSEL)
#endif
#ifdef CCS_MULTIPLESEL
    N(CCS_MULTIPLESEL)
#endif
#ifdef CCS_SINGLESEL
    N(CCS_SINGLESEL)
#endif
#ifdef CCS_AUTOPOSITION
    N(CCS_AUTOPOSITION)
#endif
#ifdef CCS_VERIFYPOINTERS
    N(CCS_VERIFYPOINTERS)
#endif
#ifdef CCS_READONLY
    N(CCS_READONLY)
#endif
#ifdef CCS_MINIICONS
    N(CCS_MINIICONS)
#endif
#ifdef CCS_NOCONTROLPTR
    N(CCS_NOCONTROLPTR)
#endif
#ifdef CCS_MINIRECORDCORE
    N(CCS_MINIRECORDCORE)
#endif
    // Notebooks
#ifdef BKS_BACKPAGESBR
    N(BKS_BACKPAGESBR)
#endif
#ifdef BKS_BACKPAGESBL
    N(BKS_BACKPAGESBL)
#endif
#ifdef BKS_BACKPAGESTR
    N(BKS_BACKPAGESTR)
#endif
#ifdef BKS_BACKPAGESTL
    N(BKS_BACKPAGESTL)
#endif
#ifdef BKS_MAJORTABRIGHT
    N(BKS_MAJORTABRIGHT)
#endif
#ifdef BKS_MAJORTABLEFT
    N(BKS_MAJORTABLEFT)
#endif
#ifdef BKS_MAJORTABTOP
    N(BKS_MAJORTABTOP)
#endif
#ifdef BKS_MAJORTABBOTTOM
    N(BKS_MAJORTABBOTTOM)
#endif
#ifdef BKS_SQUARETABS
    N(BKS_SQUARETABS)
#endif
#ifdef BKS_ROUNDEDTABS
    N(BKS_ROUNDEDTABS)
#endif
#ifdef BKS_POLYGONTABS
    N(BKS_POLYGONTABS)
#endif
#ifdef BKS_SOLIDBIND
    N(BKS_SOLIDBIND)
#endif
#ifdef BKS_SPIRALBIND
    N(BKS_SPIRALBIND)
#endif
#ifdef BKS_STATUSTEXTLEFT
    N(BKS_STATUSTEXTLEFT)
#endif
#ifdef BKS_STATUSTEXTRIGHT
    N(BKS_STATUSTEXTRIGHT)
#endif
#ifdef BKS_STATUSTEXTCENTER
    N(BKS_STATUSTEXTCENTER)
#endif
#ifdef BKS_TABTEXTLEFT
    N(BKS_TABTEXTLEFT)
#endif
#ifdef BKS_TABTEXTRIGHT
    N(BKS_TABTEXTRIGHT)
#endif
#ifdef BKS_TABTEXTCENTER
    N(BKS_TABTEXTCENTER)
#endif
#ifdef BKS_TABBEDDIALOG
    N(BKS_TABBEDDIALOG)
#endif
#ifdef BKS_BUTTONAREA
    N(BKS_BUTTONAREA)
#endif
    // Sliders
#ifdef SLS_HORIZONTAL
    N(SLS_HORIZONTAL)
#endif
#ifdef SLS_VERTICAL
    N(SLS_VERTICAL)
#endif
#ifdef SLS_CENTER
    N(SLS_CENTER)
#endif
#ifdef SLS_BOTTOM
    N(SLS_BOTTOM)
#endif
#ifdef SLS_TOP
    N(SLS_TOP)
#endif
#ifdef SLS_LEFT
    N(SLS_LEFT)
#endif
#ifdef SLS_RIGHT
    N(SLS_RIGHT)
#endif
#ifdef SLS_SNAPTOINCREMENT
    N(SLS_SNAPTOINCREMENT)
#endif
#ifdef SLS_BUTTONSBOTTOM
    N(SLS_BUTTONSBOTTOM)
#endif
#ifdef SLS_BUTTONSTOP
    N(SLS_BUTTONSTOP)
#endif
#ifdef SLS_BUTTONSLEFT
    N(SLS_BUTTONSLEFT)
#endif
#ifdef SLS_BUTTONSRIGHT
    N(SLS_BUTTONSRIGHT)
#endif
#ifdef SLS_OWNERDRAW
    N(SLS_OWNERDRAW)
#endif
#ifdef SLS_READONLY
    N(SLS_READONLY)
#endif
#ifdef SLS_RIBBONSTRIP
    N(SLS_RIBBONSTRIP)
#endif
#ifdef SLS_HOMEBOTTOM
    N(SLS_HOMEBOTTOM)
#endif
#ifdef SLS_HOMETOP
    N(SLS_HOMETOP)
#endif
#ifdef SLS_HOMELEFT
    N(SLS_HOMELEFT)
#endif
#ifdef SLS_HOMERIGHT
    N(SLS_HOMERIGHT)
#endif
#ifdef SLS_PRIMARYSCALE1
    N(SLS_PRIMARYSCALE1)
#endif
#ifdef SLS_PRIMARYSCALE2
    N(SLS_PRIMARYSCALE2)
#endif
    // Value sets
#ifdef VS_BITMAP
    N(VS_BITMAP)
#endif
#ifdef VS_ICON
    N(VS_ICON)
#endif
#ifdef VS_TEXT
    N(VS_TEXT)
#endif
#ifdef VS_RGB
    N(VS_RGB)
#endif
#ifdef VS_COLORINDEX
    N(VS_COLORINDEX)
#endif
#ifdef VS_BORDER
    N(VS_BORDER)
#endif
#ifdef VS_ITEMBORDER
    N(VS_ITEMBORDER)
#endif
#ifdef VS_SCALEBITMAPS
    N(VS_SCALEBITMAPS)
#endif
#ifdef VS_RIGHTTOLEFT
    N(VS_RIGHTTOLEFT)
#endif
#ifdef VS_OWNERDRAW
    N(VS_OWNERDRAW)
#endif
};

#undef N

// Every prefix a style name may have; a name with one of these that is not allowed for the class
// is a style of another class.
const char* const kAllPrefixes[] = {"WS_", "FS_", "FCF_", "SS_", "DT_", "BS_", "ES_", "LS_", "CBS_", "SBS_",
                                    "MLS_", "SPBS_", "CCS_", "BKS_", "SLS_", "VS_", nullptr};

// A name shorter than the prefix, even an empty one, simply does not match: "SS" against "SS_" is
// false. The match is tied to the start, so "BS_" does not catch CBS_SIMPLE.
bool has_prefix(const std::string& s, const char* p)
{
    return s.compare(0, strlen(p), p) == 0;
}

// The list must not be null and must end with nullptr, which is the only thing that stops the
// loop.
bool allowed(const std::string& name, const char* const* prefixes)
{
    for (const char* const* p = prefixes; *p; ++p)
        if (has_prefix(name, *p))
            return true;
    return false;
}

// Statics also take the DT_ text drawing flags, the one control class here with two prefixes of
// its own. WS_ stands in every list because window styles apply to any control.
const char* const kStatic[] = {"WS_", "SS_", "DT_", nullptr};
const char* const kButton[] = {"WS_", "BS_", nullptr};
const char* const kEntry[] = {"WS_", "ES_", nullptr};
const char* const kList[] = {"WS_", "LS_", nullptr};
// A combination box accepts neither ES_ nor LS_ styles, although it combines an entry field and a
// list; those names are reported as belonging to another class.
const char* const kCombo[] = {"WS_", "CBS_", nullptr};
const char* const kScroll[] = {"WS_", "SBS_", nullptr};
// Multi-line edits have their own prefix, so ES_READONLY is refused here and MLS_READONLY is the
// one to use.
const char* const kMle[] = {"WS_", "MLS_", nullptr};
const char* const kSpin[] = {"WS_", "SPBS_", nullptr};
const char* const kContainer[] = {"WS_", "CCS_", nullptr};
const char* const kNotebook[] = {"WS_", "BKS_", nullptr};
const char* const kSlider[] = {"WS_", "SLS_", nullptr};
const char* const kValueSet[] = {"WS_", "VS_", nullptr};

// One control class a template can name, tied to the styles it accepts.
struct ClassName
{
    // The symbolic name as text, such as "WC_BUTTON", not the class name behind it.
    const char* wc;
    // The value of the WC_ constant, the name under which the window class is registered.
    PCSZ cls;
    // Points to one of the static lists above; nothing here owns or frees it.
    const char* const* prefixes;
};

// Unlike the styles, these rows have no #ifdef, so the build fails if one of the WC_ constants is
// missing. WC_FRAME is left out, so a template cannot name a frame as a control through this
// table.
const ClassName kClasses[] = {
    {"WC_STATIC", WC_STATIC, kStatic},          {"WC_BUTTON", WC_BUTTON, kButton},
    {"WC_ENTRYFIELD", WC_ENTRYFIELD, kEntry},   {"WC_LISTBOX", WC_LISTBOX, kList},
    {"WC_COMBOBOX", WC_COMBOBOX, kCombo},       {"WC_SCROLLBAR", WC_SCROLLBAR, kScroll},
    {"WC_MLE", WC_MLE, kMle},                   {"WC_SPINBUTTON", WC_SPINBUTTON, kSpin},
    {"WC_CONTAINER", WC_CONTAINER, kContainer}, {"WC_NOTEBOOK", WC_NOTEBOOK, kNotebook},
    {"WC_SLIDER", WC_SLIDER, kSlider},          {"WC_VALUESET", WC_VALUESET, kValueSet},
};

} // namespace

// Styles for the dialog frame itself. FCF_ is missing on purpose of the check: FCF_MENU given
// among the styles comes back as a wrong class instead of being mixed into the style bits.
const char* const pm_dlg_frame_prefixes[] = {"WS_", "FS_", nullptr};
// Creation flags are looked up apart from styles because pm_dlg_create passes them separately, in
// FRAMECDATA, and the same bit means different things in the two sets.
const char* const pm_dlg_fcf_prefixes[] = {"FCF_", nullptr};

// Returns true and sets *value if the name is known and allowed. Otherwise it returns false,
// leaves *value alone and uses *wrong_class to tell a style of another class from an unknown name,
// so the caller can word its error. For an entry field, BS_DEFAULT gives false with wrong_class
// set, while XX_DEFAULT gives false with it clear. Null prefixes accept any name in the table and
// never set wrong_class.
bool pm_dlg_style_value(const std::string& name, const char* const* prefixes, ULONG* value, bool* wrong_class)
{
    *wrong_class = false;
    for (const Name& n : kNames)
        if (name == n.name)
        {
            // Checked before the value is written, so a refused style cannot leak its bits to the
            // caller.
            if (prefixes && !allowed(name, prefixes))
            {
                *wrong_class = true;
                return false;
            }
            *value = n.value;
            return true;
        }
    // Reached only for names missing from the table, so the prefix alone decides. BS_NOSUCH on a
    // list box counts as a style of another class; on a button its prefix is right and it is
    // merely unknown.
    if (prefixes && allowed(name, kAllPrefixes) && !allowed(name, prefixes))
        *wrong_class = true;
    return false;
}

// Looks up a control class by its symbolic name. On success both outputs are set: *cls gets a copy
// of the real class name and *prefixes the static list to hand to pm_dlg_style_value.
bool pm_dlg_class(const std::string& wc_name, std::string* cls, const char* const** prefixes)
{
    for (const ClassName& c : kClasses)
        if (wc_name == c.wc)
        {
            *cls = c.cls;
            *prefixes = c.prefixes;
            return true;
        }
    // Both outputs are untouched here, so the caller must test the result before using them.
    return false;
}
