// The "Header/Footer" page of the global settings notebook: the header and footer cells, the
// header fields, their boxes, the pages they print on, and their colours (the entry fields'
// colours: one dropped on a cell colours every cell of its band).
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/prf/prf.h"
#include "ui/print.h"

namespace {

// Each run of nine cell ids is unbroken and in the same order as the cell and key tables, so index
// i means control HEAD_FIRST + i or FOOT_FIRST + i: 102 + 4 = 106 is the centre cell of the second
// header line. Renumbering one control breaks the loading, saving and colour spreading that count
// through the run.
enum
{
    HEAD_FIRST = 102, // 102..110: HEAD1LEFT .. HEAD3RIGHT
    HEAD_BOX = 111,
    FOOT_FIRST = 113, // 113..121: FOOT1LEFT .. FOOT3RIGHT
    FOOT_BOX = 122,
    FIELDS = 124,
    FIELDS_BOX = 125,
    HEAD_WHEN = 126,
    FIELDS_WHEN = 127,
    FOOT_WHEN = 128,
};

// The position in this list is the value stored in the settings, so 2 means "First Page".
// Reordering would change the meaning of saved values, and a longer list needs the 0..3 range
// checks in when_of and init_page widened.
const char* const kWhen[] = {"All Pages", "First/Last Pages", "First Page", "Last Page"};

// Maps 0..8, row by row, to the text buffer inside g_global, so writing through the result changes
// the live settings. The index is not checked; the callers loop over exactly nine.
char* head_cell(int i)
{
    GlobalSettings& g = g_global;
    char* cells[9] = {g.head1left, g.head1center, g.head1right, g.head2left, g.head2center,
                      g.head2right, g.head3left, g.head3center, g.head3right};
    return cells[i];
}

char* foot_cell(int i)
{
    GlobalSettings& g = g_global;
    char* cells[9] = {g.foot1left, g.foot1center, g.foot1right, g.foot2left, g.foot2center,
                      g.foot2right, g.foot3left, g.foot3center, g.foot3right};
    return cells[i];
}

// Profile keys in the same order as head_cell and foot_cell; a swapped entry would save a cell
// under another cell's name.
const char* const kHeadKeys[9] = {"HEAD1LEFT", "HEAD1CENTER", "HEAD1RIGHT", "HEAD2LEFT", "HEAD2CENTER",
                                  "HEAD2RIGHT", "HEAD3LEFT", "HEAD3CENTER", "HEAD3RIGHT"};
const char* const kFootKeys[9] = {"FOOT1LEFT", "FOOT1CENTER", "FOOT1RIGHT", "FOOT2LEFT", "FOOT2CENTER",
                                  "FOOT2RIGHT", "FOOT3LEFT", "FOOT3CENTER", "FOOT3RIGHT"};

// The entry fields' own procedure, shared by all eighteen cells. One variable is enough only while
// they are all of one window class.
PFNWP g_entry_proc = nullptr;
bool g_spreading = false; // a colour is being set on a band's cells

void set_colour(HWND hwnd, ULONG attr, SettingsRgb rgb)
{
    LONG v = settings_rgb_value(rgb);
    WinSetPresParam(hwnd, attr, sizeof v, &v);
}

// QPF_NOINHERIT limits the query to a colour set on the window itself, not one from its parent.
// When there is none, def comes back, so saving keeps the old setting. The value is unpacked as
// 0xRRGGBB: 0x00FF8000 gives 255, 128, 0.
SettingsRgb query_colour(HWND hwnd, ULONG attr, SettingsRgb def)
{
    LONG v = 0;
    if (!WinQueryPresParam(hwnd, attr, 0, nullptr, sizeof v, &v, QPF_NOINHERIT))
        return def;
    return SettingsRgb{(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

// A colour dropped on one cell goes to all nine cells of its band.
MRESULT EXPENTRY band_entry_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    MRESULT r = g_entry_proc(hwnd, msg, mp1, mp2);
    ULONG attr = LONGFROMMP(mp1);
    if (msg == WM_PRESPARAMCHANGED && !g_spreading && (attr == PP_FOREGROUNDCOLOR || attr == PP_BACKGROUNDCOLOR))
    {
        USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
        // Works because only cells carry this procedure: id 115 starts at 113, id 106 at 102.
        USHORT first = id >= FOOT_FIRST ? FOOT_FIRST : HEAD_FIRST;
        SettingsRgb rgb = query_colour(hwnd, attr, SettingsRgb{0, 0, 0});
        HWND page = WinQueryWindow(hwnd, QW_PARENT);
        // Setting a sibling's colour sends WM_PRESPARAMCHANGED to that sibling, which runs this
        // same procedure. Without the flag each cell would spread the colour again, without end.
        g_spreading = true;
        for (USHORT i = first; i < first + 9; i++)
            if (i != id)
                set_colour(WinWindowFromID(page, i), attr, rgb);
        g_spreading = false;
    }
    return r;
}

void write_int(HINI ini, const char* key, int v)
{
    PrfWriteProfileData(ini, "GLOBAL", key, &v, sizeof v);
}

// The struct goes out as raw bytes, so the layout of SettingsRgb is part of the profile format.
// The cast is there because the call takes a non-const pointer.
void write_rgb(HINI ini, const char* key, const SettingsRgb& v)
{
    PrfWriteProfileData(ini, "GLOBAL", key, const_cast<SettingsRgb*>(&v), sizeof v);
}

// The size counts the closing NUL, so out must have room for SETTINGS_TEXT_SIZE bytes. The fields
// are limited to one character less in init_page.
void read_text(HWND page, USHORT id, char* out)
{
    WinQueryDlgItemText(page, id, SETTINGS_TEXT_SIZE, out);
}

// With nothing selected the list box answers LIT_NONE, which is negative, and the result falls
// back to 0, "All Pages".
int when_of(HWND page, USHORT id)
{
    LONG sel = LONGFROMMR(WinSendDlgItemMsg(page, id, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
    return sel >= 0 && sel <= 3 ? (int)sel : 0;
}

bool checked(HWND page, USHORT id)
{
    return SHORT1FROMMR(WinSendDlgItemMsg(page, id, BM_QUERYCHECK, MPVOID, MPVOID)) == 1;
}

void init_page(HWND page)
{
    const GlobalSettings& g = g_global;
    for (int i = 0; i < 9; i++)
    {
        HWND h = WinWindowFromID(page, HEAD_FIRST + i), f = WinWindowFromID(page, FOOT_FIRST + i);
        WinSendMsg(h, EM_SETTEXTLIMIT, MPFROMSHORT(SETTINGS_TEXT_SIZE - 1), MPVOID);
        WinSendMsg(f, EM_SETTEXTLIMIT, MPFROMSHORT(SETTINGS_TEXT_SIZE - 1), MPVOID);
        WinSetWindowText(h, head_cell(i));
        WinSetWindowText(f, foot_cell(i));
        // Colours are set before this cell is subclassed; done afterwards, each call would spread
        // over the whole band during loading.
        set_colour(h, PP_FOREGROUNDCOLOR, g.headfore);
        set_colour(h, PP_BACKGROUNDCOLOR, g.headback);
        set_colour(f, PP_FOREGROUNDCOLOR, g.footfore);
        set_colour(f, PP_BACKGROUNDCOLOR, g.footback);
        g_entry_proc = WinSubclassWindow(h, band_entry_proc);
        WinSubclassWindow(f, band_entry_proc);
    }
    HWND fields = WinWindowFromID(page, FIELDS);
    WinSendMsg(fields, EM_SETTEXTLIMIT, MPFROMSHORT(SETTINGS_TEXT_SIZE - 1), MPVOID);
    WinSetWindowText(fields, g.headfields);
    set_colour(fields, PP_FOREGROUNDCOLOR, g.headfieldsfore);
    set_colour(fields, PP_BACKGROUNDCOLOR, g.headfieldsback);
    // Pairs each check box and list with its stored values, so the three bands share one loop.
    const struct
    {
        USHORT box, when;
        int boxed, choice;
    } bands[] = {{HEAD_BOX, HEAD_WHEN, g.headbox, g.headwhen},
                 {FIELDS_BOX, FIELDS_WHEN, g.headfieldsbox, g.headfieldswhen},
                 {FOOT_BOX, FOOT_WHEN, g.footbox, g.footwhen}};
    for (const auto& b : bands)
    {
        WinSendDlgItemMsg(page, b.box, BM_SETCHECK, MPFROMSHORT(b.boxed ? 1 : 0), MPVOID);
        for (const char* t : kWhen)
            WinSendDlgItemMsg(page, b.when, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
        // A stored value outside the list, such as 7, selects the first entry.
        int sel = b.choice >= 0 && b.choice <= 3 ? b.choice : 0;
        WinSendDlgItemMsg(page, b.when, LM_SELECTITEM, MPFROMSHORT(sel), MPFROMSHORT(TRUE));
    }
}

// Reads the controls back into the settings and writes them under GLOBAL.
void save_page(HWND page, HINI ini)
{
    GlobalSettings& g = g_global;
    // The first cell speaks for its band, as a dropped colour is copied to the other eight.
    HWND head = WinWindowFromID(page, HEAD_FIRST), foot = WinWindowFromID(page, FOOT_FIRST);
    HWND fields = WinWindowFromID(page, FIELDS);
    g.headfore = query_colour(head, PP_FOREGROUNDCOLOR, g.headfore);
    g.headback = query_colour(head, PP_BACKGROUNDCOLOR, g.headback);
    g.headfieldsfore = query_colour(fields, PP_FOREGROUNDCOLOR, g.headfieldsfore);
    g.headfieldsback = query_colour(fields, PP_BACKGROUNDCOLOR, g.headfieldsback);
    g.footfore = query_colour(foot, PP_FOREGROUNDCOLOR, g.footfore);
    g.footback = query_colour(foot, PP_BACKGROUNDCOLOR, g.footback);
    g.headbox = checked(page, HEAD_BOX);
    g.headfieldsbox = checked(page, FIELDS_BOX);
    g.footbox = checked(page, FOOT_BOX);
    g.headwhen = when_of(page, HEAD_WHEN);
    g.headfieldswhen = when_of(page, FIELDS_WHEN);
    g.footwhen = when_of(page, FOOT_WHEN);
    // The text lands straight in the g_global buffers, which the profile writes below then read.
    for (int i = 0; i < 9; i++)
    {
        read_text(page, HEAD_FIRST + i, head_cell(i));
        read_text(page, FOOT_FIRST + i, foot_cell(i));
    }
    read_text(page, FIELDS, g.headfields);

    // Built after the controls have been read. The colours are held by reference and the numbers
    // in the next table by value, so that table must not move above the reads.
    const struct
    {
        const char* key;
        const SettingsRgb& v;
    } colours[] = {{"HEADFORE", g.headfore},           {"HEADBACK", g.headback}, {"HEADFIELDSFORE", g.headfieldsfore},
                   {"HEADFIELDSBACK", g.headfieldsback}, {"FOOTFORE", g.footfore}, {"FOOTBACK", g.footback}};
    for (const auto& c : colours)
        write_rgb(ini, c.key, c.v);
    const struct
    {
        const char* key;
        int v;
    } ints[] = {{"HEADBOX", g.headbox},   {"HEADFIELDSBOX", g.headfieldsbox},   {"FOOTBOX", g.footbox},
                {"HEADWHEN", g.headwhen}, {"HEADFIELDSWHEN", g.headfieldswhen}, {"FOOTWHEN", g.footwhen}};
    for (const auto& c : ints)
        write_int(ini, c.key, c.v);
    for (int i = 0; i < 9; i++)
    {
        PrfWriteProfileString(ini, "GLOBAL", kHeadKeys[i], head_cell(i));
        PrfWriteProfileString(ini, "GLOBAL", kFootKeys[i], foot_cell(i));
    }
    PrfWriteProfileString(ini, "GLOBAL", "HEADFIELDS", g.headfields);
}

} // namespace

// Loads the controls on WM_INITDLG and saves them on WM_USER, whose first parameter carries an
// open profile handle. The handle is used but not closed here, so it stays with the sender.
MRESULT EXPENTRY printsetup_hf_page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
        init_page(hwnd);
        return MRFROMLONG(FALSE);
    case WM_USER:
        save_page(hwnd, (HINI)LONGFROMMP(mp1));
        return MRFROMLONG(1);
    case WM_COMMAND:
        return 0; // Enter in a field does not end the notebook
    case WM_CHAR:
        // Escape is swallowed here, since the default dialog procedure would take it as a cancel
        // and dismiss the page.
        if ((SHORT1FROMMP(mp1) & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_ESC)
            return MRFROMLONG(TRUE);
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

ULONG PrintSetupInsertPage(HWND notebook)
{
    return UtilsNotebookInsertPage(notebook, PRINT_SETUP_PAGE, printsetup_hf_page_proc, "Print Setup",
                                   "Printout Customization", nullptr, 0);
}
