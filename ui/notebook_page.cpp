// The table pages of the settings notebooks: showing, storing and writing bound fields, and
// the page procedure they share.
#include "ui/notebook_page.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/help.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "platform/prf/prf.h"
#include "ui/mainwin_internal.h"

namespace {

// Moves values between dialog controls and record fields by walking a page's table, where each row
// gives a control id, a kind and a byte offset. A page gets its context at WM_INITDLG, shows its
// fields, and keeps the context in its window word until WM_DESTROY. WM_USER then runs check,
// store, write and the stored hook, in that order, so a refused page leaves the record untouched.
// The notebook dialog around the pages handles help panels, focus and the end of the dialog. Pages
// pass help requests and page-turning keys up to it.
constexpr int kFieldMax = 256; // characters an entry field of a page takes

// Nothing checks the offset or the field's type, so the table row must be right: its kind decides
// which of the three accessors may be used. The result is a reference, and assigning to it changes
// the record.
int32_t& int_at(void* base, size_t off)
{
    return *reinterpret_cast<int32_t*>(static_cast<char*>(base) + off);
}
// Refers to the pointer inside the record, not to the text, so that storing can replace the string
// and leave the new pointer in the record.
char*& str_at(void* base, size_t off)
{
    return *reinterpret_cast<char**>(static_cast<char*>(base) + off);
}
char* chars_at(void* base, size_t off)
{
    return static_cast<char*>(base) + off;
}

// Relies on a freshly made page: text limits and spin limits are set here, and radio buttons are
// only ever checked, not cleared.
void show_bindings(NbCtx& c)
{
    for (size_t i = 0; i < c.page->count; i++)
    {
        const NbBinding& b = c.page->binds[i];
        switch (b.kind)
        {
        case NB_CHECK:
            nb_set_check(c.hwnd, b.id, int_at(c.base, b.offset) != 0);
            break;
        case NB_CHECK_NOT:
            nb_set_check(c.hwnd, b.id, int_at(c.base, b.offset) == 0);
            break;
        case NB_RADIO:
            // Of several buttons on one field only the one whose lo equals the value is checked.
            // With buttons of lo 0, 1 and 2 and a field of 2, the third is; a value matching no
            // button checks none.
            if (int_at(c.base, b.offset) == b.lo)
                nb_set_check(c.hwnd, b.id, true);
            break;
        case NB_TEXT:
        case NB_CHARS:
        {
            const char* s = b.kind == NB_TEXT ? str_at(c.base, b.offset) : chars_at(c.base, b.offset);
            // The limit goes first, because an entry field starts with a limit of 32 characters
            // and would cut a longer text.
            WinSendDlgItemMsg(c.hwnd, b.id, EM_SETTEXTLIMIT, MPFROMSHORT(kFieldMax), MPVOID);
            WinSetDlgItemText(c.hwnd, b.id, s ? s : "");
            break;
        }
        case NB_NUMBER:
            WinSendDlgItemMsg(c.hwnd, b.id, EM_SETTEXTLIMIT, MPFROMSHORT(kFieldMax), MPVOID);
            WinSetDlgItemText(c.hwnd, b.id, std::to_string(int_at(c.base, b.offset)).c_str());
            break;
        case NB_SPIN:
            // SPBM_SETLIMITS takes the upper limit first. The limits must be in place before the
            // value, which the spin button checks against them.
            WinSendDlgItemMsg(c.hwnd, b.id, SPBM_SETLIMITS, MPFROMLONG(b.hi), MPFROMLONG(b.lo));
            WinSendDlgItemMsg(c.hwnd, b.id, SPBM_SETCURRENTVALUE, MPFROMLONG(int_at(c.base, b.offset)), MPVOID);
            break;
        }
    }
}

void store_bindings(NbCtx& c)
{
    for (size_t i = 0; i < c.page->count; i++)
    {
        const NbBinding& b = c.page->binds[i];
        // Evaluated only where it is called. For the text kinds the offset does not lead to an
        // int, so the reference must not be formed before the switch.
        auto v = [&]() -> int32_t& { return int_at(c.base, b.offset); }; // int kinds only
        switch (b.kind)
        {
        case NB_CHECK:
            v() = nb_checked(c.hwnd, b.id) ? 1 : 0;
            break;
        case NB_CHECK_NOT:
            v() = nb_checked(c.hwnd, b.id) ? 0 : 1;
            break;
        case NB_RADIO:
            // An unchecked button writes nothing; otherwise a later button of the group would
            // overwrite the choice of the checked one.
            if (nb_checked(c.hwnd, b.id))
                v() = (int32_t)b.lo;
            break;
        case NB_TEXT:
            UtilsStrReplace(&str_at(c.base, b.offset), nb_item_text(c.hwnd, b.id).c_str());
            break;
        case NB_CHARS:
        {
            std::string t = nb_item_text(c.hwnd, b.id);
            // The field lies inside the record with a fixed size, so a longer text is cut to
            // SETTINGS_TEXT_SIZE - 1 bytes and still ends in a zero.
            std::snprintf(chars_at(c.base, b.offset), SETTINGS_TEXT_SIZE, "%s", t.c_str());
            break;
        }
        case NB_NUMBER:
            // Text without a number gives 0, not the old value, and is then clamped: with 1..99 an
            // empty field stores 1 and "250" stores 99. Equal lo and hi mean no range.
            v() = (int32_t)std::strtol(nb_item_text(c.hwnd, b.id).c_str(), nullptr, 10);
            if (b.hi > b.lo)
                v() = std::clamp<int32_t>(v(), (int32_t)b.lo, (int32_t)b.hi);
            break;
        case NB_SPIN:
            // Unlike NB_NUMBER, text without a number keeps the field's present value, brought
            // into the range.
            v() = (int32_t)nb_clamp(nb_item_text(c.hwnd, b.id).c_str(), b.lo, b.hi, v());
            break;
        }
    }
}

// Writes each keyed field once (the radio buttons of a key share it). 0 when the page's first
// key could not be written.
int write_bindings(NbCtx& c)
{
    int first_ok = 1;
    bool first = true;
    for (size_t i = 0; i < c.page->count; i++)
    {
        const NbBinding& b = c.page->binds[i];
        if (!b.key)
            continue;
        bool again = false;
        // Looks back for an earlier row with the same key. Rows of one key share a field that is
        // already stored, so the first write carries the final value.
        for (size_t j = 0; j < i; j++)
            again = again || (c.page->binds[j].key && std::strcmp(c.page->binds[j].key, b.key) == 0);
        if (again)
            continue;
        // Every kind other than the two text kinds is written as an int, so a new kind that holds
        // text needs its own branch here.
        int ok = b.kind == NB_CHARS  ? nb_write_text(c.profile, b.key, chars_at(c.base, b.offset))
                 : b.kind == NB_TEXT ? nb_write_text(c.profile, b.key, str_at(c.base, b.offset))
                                     : nb_write_int(c.profile, b.key, int_at(c.base, b.offset));
        if (first)
            first_ok = ok;
        first = false;
    }
    return first_ok;
}

// The controls that follow a check box (box 0: every box of the page).
void apply_follows(NbCtx& c, USHORT box)
{
    for (size_t i = 0; i < c.page->follow_count; i++)
    {
        const NbFollow& f = c.page->follows[i];
        if (box && f.box != box)
            continue;
        // The comparison flips the state for inverted rows: a checked box gives true != true, so
        // its controls are disabled.
        bool on = nb_checked(c.hwnd, f.box) != f.inverted;
        for (USHORT id : f.ids)
            if (id)
                nb_enable(c.hwnd, id, on);
    }
}

// The notebook turns to a page that refused its values.
void show_refusing_page(HWND page)
{
    // A page window is a child of the notebook control. The pages are walked by id from the first,
    // comparing windows, until the id is 0 after the last page or an error value.
    HWND book = WinQueryWindow(page, QW_PARENT);
    ULONG id = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPVOID, MPFROM2SHORT(BKA_FIRST, 0)));
    while (id && id != BOOKERR_INVALID_PARAMETERS)
    {
        if ((HWND)LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(id), MPVOID)) == page)
        {
            WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(id), MPVOID);
            return;
        }
        id = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(id), MPFROM2SHORT(BKA_NEXT, 0)));
    }
}

} // namespace

MRESULT EXPENTRY nb_page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Null until WM_INITDLG has run and again after WM_DESTROY; messages arrive at both times,
    // hence the tests below.
    auto* ctx = static_cast<NbCtx*>(WinQueryWindowPtr(hwnd, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto* p = static_cast<NbParams*>(PVOIDFROMMP(mp2));
        ctx = new NbCtx{hwnd, p->base, p->acct, p->page, NULLHANDLE, {}};
        WinSetWindowPtr(hwnd, QWL_USER, ctx);
        show_bindings(*ctx);
        if (ctx->page->init)
            ctx->page->init(*ctx);
        // Comes after the init hook, which may have changed check boxes: setting a check by
        // message sends no BN_CLICKED that would update the followers.
        apply_follows(*ctx, 0);
        return MRFROMLONG(FALSE);
    }
    case WM_DESTROY:
        delete ctx;
        // Cleared so that messages after the delete find null instead of a freed context.
        WinSetWindowPtr(hwnd, QWL_USER, nullptr);
        break;
    case WM_USER:
        if (!ctx)
            return MRFROMLONG(0);
        if (ctx->page->check && !ctx->page->check(*ctx))
        {
            show_refusing_page(hwnd);
            return MRFROMLONG(-1);
        }
        // The handle is set for the duration of this message only, so the stored hook can write
        // further keys. With a handle of 0 the record is updated but no bound field is written.
        ctx->profile = (HINI)LONGFROMMP(mp1);
        store_bindings(*ctx);
        if (ctx->profile && !write_bindings(*ctx))
            mainwin_profile_failure();
        if (ctx->page->stored)
            ctx->page->stored(*ctx);
        ctx->profile = NULLHANDLE;
        return MRFROMLONG(0);
    case WM_CONTROL:
        // Notification codes are numbered per control class, and a list box's LN_SELECT is also 1.
        // Such a call does no harm, since apply_follows acts only on ids named as a box in the
        // table.
        if (ctx && SHORT2FROMMP(mp1) == BN_CLICKED)
            apply_follows(*ctx, SHORT1FROMMP(mp1));
        if (ctx && ctx->page->changed)
            ctx->page->changed(*ctx, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
        return MRFROMLONG(0);
    case WM_COMMAND:
        // Push buttons of a page act on the page; Enter and Esc never end the notebook here.
        if (ctx && ctx->page->command)
            ctx->page->command(*ctx, SHORT1FROMMP(mp1));
        return MRFROMLONG(0);
    case WM_CHAR:
        if (nb_page_key(hwnd, mp1, mp2))
            return MRFROMLONG(TRUE);
        break;
    case WM_HELP:
        // The parent of the page is the notebook and the parent of that is the dialog, whose
        // procedure knows the help panel of the page shown.
        WinSendMsg(WinQueryWindow(WinQueryWindow(hwnd, QW_PARENT), QW_PARENT), WM_HELP, mp1, mp2);
        return MRFROMLONG(0);
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void nb_focus_page(HWND book, ULONG page_id, USHORT foreign_dlg, USHORT foreign_first)
{
    HWND page = (HWND)LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(page_id), MPVOID));
    if (!page)
        return;
    // The other procedure's page keeps something else in its window word.
    bool foreign = WinQueryWindowUShort(page, QWS_ID) == foreign_dlg;
    // The window word may be read as an NbCtx only after the foreign page is ruled out; its
    // procedure stores another type there.
    auto* ctx = foreign ? nullptr : static_cast<NbCtx*>(WinQueryWindowPtr(page, QWL_USER));
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    // A focus already inside the page stays where the user put it.
    if ((!ctx && !foreign) || (focus && (focus == page || WinIsChild(focus, page))))
        return;
    if (focus && focus != book && !WinIsChild(focus, book) && WinIsChild(focus, WinQueryWindow(book, QW_PARENT)))
        return; // on the notebook's own buttons
    // A page without bound controls gives 0, and the focus is left alone.
    USHORT first = ctx ? (ctx->page->count ? ctx->page->binds[0].id : 0) : foreign_first;
    if (first)
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(page, first));
}

MRESULT EXPENTRY nb_book_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto* s = static_cast<NbBook*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
        s = static_cast<NbBook*>(PVOIDFROMMP(mp2));
        // The dialog only borrows the state; the caller must keep it alive until the dialog ends.
        WinSetWindowPtr(dlg, QWL_USER, s);
        if (s && s->init)
            s->init(dlg, s);
        return MRFROMLONG(TRUE);
    case WM_CONTROL:
        if (s && SHORT1FROMMP(mp1) == s->notebook && SHORT2FROMMP(mp1) == BKN_PAGESELECTED)
            if (auto* n = static_cast<PAGESELECTNOTIFY*>(PVOIDFROMMP(mp2)))
            {
                // The default is set first and a matching entry replaces it, so a page missing
                // from page_help does not keep the previous page's panel.
                s->help = s->unlisted_help;
                for (const auto& ph : s->page_help)
                    if (ph.first == n->ulPageIdNew)
                        s->help = ph.second;
                nb_focus_page(WinWindowFromID(dlg, s->notebook), n->ulPageIdNew, s->foreign_dlg, s->foreign_first);
            }
        return MRFROMLONG(0);
    case WM_HELP:
        if (s && g_help_instance)
            WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(s->help), MPFROMSHORT(HM_RESOURCEID));
        return MRFROMLONG(0);
    case WM_COMMAND:
        // When ok returns false neither branch dismisses the dialog, so it stays open for
        // correction.
        if (SHORT1FROMMP(mp1) == DID_OK && s && s->ok && s->ok(dlg, s))
            WinDismissDlg(dlg, DID_OK);
        else if (SHORT1FROMMP(mp1) == DID_CANCEL)
            WinDismissDlg(dlg, DID_CANCEL);
        return MRFROMLONG(0);
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

bool nb_page_key(HWND page, MPARAM mp1, MPARAM mp2)
{
    USHORT fs = SHORT1FROMMP(mp1), vk = SHORT2FROMMP(mp2);
    if (!(fs & KC_VIRTUALKEY))
        return false;
    // Taken here because the default dialog procedure would turn Esc into a cancel command.
    if (vk == VK_ESC)
        return true;
    // Alt+PgDn and Alt+PgUp turn the notebook's pages from inside a page too.
    if ((fs & (KC_SHIFT | KC_CTRL | KC_ALT)) == KC_ALT && (vk == VK_PAGEDOWN || vk == VK_PAGEUP))
    {
        WinSendMsg(WinQueryWindow(page, QW_PARENT), WM_CHAR, mp1, mp2);
        return true;
    }
    return false;
}

bool nb_checked(HWND page, USHORT id)
{
    // A three-state box in its indeterminate state answers 2 and counts as not checked.
    return SHORT1FROMMR(WinSendDlgItemMsg(page, id, BM_QUERYCHECK, MPVOID, MPVOID)) == 1;
}
void nb_set_check(HWND page, USHORT id, bool on)
{
    WinSendDlgItemMsg(page, id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), MPVOID);
}
std::string nb_item_text(HWND page, USHORT id)
{
    // Leaves room for kFieldMax characters and the final zero. It starts empty, so a failed query
    // yields "".
    char buf[kFieldMax + 8] = "";
    WinQueryDlgItemText(page, id, sizeof buf, buf);
    return buf;
}
void nb_enable(HWND page, USHORT id, bool on)
{
    WinEnableControl(page, id, on ? TRUE : FALSE);
}
LONG nb_selection(HWND page, USHORT id)
{
    return LONGFROMMR(WinSendDlgItemMsg(page, id, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
}
void nb_select(HWND page, USHORT id, LONG index)
{
    WinSendDlgItemMsg(page, id, LM_SELECTITEM, MPFROMLONG(index), MPFROMLONG(TRUE));
}

int nb_write_int(HINI profile, const char* key, int value)
{
    uint8_t b[4];
    // Shifting the unsigned value keeps the byte order independent of the machine: 300 (0x12C)
    // becomes 2C 01 00 00, and -1 becomes four FF bytes.
    for (int i = 0; i < 4; i++)
        b[i] = (uint8_t)((uint32_t)value >> (8 * i));
    return PrfWriteProfileData(profile, "GLOBAL", key, b, sizeof b) ? 1 : 0;
}

int nb_write_text(HINI profile, const char* key, const char* value)
{
    // A null value must become "", because the profile call takes a null string as a request to
    // delete the key.
    return PrfWriteProfileString(profile, "GLOBAL", key, value ? value : "") ? 1 : 0;
}

const NbProgramType kNbProgramTypes[7] = {{"OS/2 PM", 0},         {"OS/2 Window", 1},     {"OS/2 Full Screen", 2},
                                          {"DOS Window", 3},      {"DOS Full Screen", 4}, {"Windows Seamless", 5},
                                          {"Windows Full Screen", 6}};

// Items are appended in table order, since nb_program_type uses the list position as the table
// index. A type not in the table selects nothing.
void nb_fill_program_types(HWND page, USHORT id, int type)
{
    for (const auto& t : kNbProgramTypes)
    {
        LONG i = LONGFROMMR(WinSendDlgItemMsg(page, id, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t.name)));
        if (t.type == type)
            nb_select(page, id, i);
    }
}

int nb_program_type(HWND page, USHORT id, int fallback)
{
    LONG sel = nb_selection(page, id);
    return sel >= 0 && sel < 7 ? kNbProgramTypes[sel].type : fallback;
}

long nb_clamp(const char* text, long lo, long hi, long fallback)
{
    // strtol leaves end at the start when it finds no digits, which is how "abc" is told from "0".
    // "12x" reads as 12. With 10..50, "7" gives 10; the fallback is clamped too. lo must not
    // exceed hi.
    char* end = nullptr;
    long v = text ? std::strtol(text, &end, 10) : 0;
    if (!text || end == text)
        v = fallback;
    return std::clamp(v, lo, hi);
}
