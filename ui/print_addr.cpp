// The page layout of printed address entries: a table of many entries to a page with headings
// and page numbers, or one entry per document in the verbose layout (home, work and notes, or a
// group's members). Units are 1/100 inch from the bottom-left corner.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "address/addrbook.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/quote.h"
#include "platform/dos/dos.h"
#include "ui/print.h"
#include "ui/print_internal.h"

namespace {

// Ids 5 to 8 keep these fonts apart from ids 1 to 4 of message printing. PrintAddrBookFonts has to
// create them in the presentation space before print_set_font selects one; begin_doc sees to that
// for both layouts.
enum
{
    FONT_TITLE = 5,  // bold italic
    FONT_CELL = 6,
    FONT_LABEL = 7,  // bold
    FONT_VALUE = 8,
    LAST_BASELINE = 71, // member and note lines stay on or above it
    LINE_BYTES = 1023,
};

// Fields of an address block in PrintAddr::home / work.
enum
{
    // The order has to match the home and work initializers in print_addr_copy, which are copied
    // by position.
    A_STREET,
    A_BUILDING,
    A_CITY,
    A_STATE,
    A_ZIP,
    A_COUNTRY,
    A_PHONE,
    A_EXT,
    A_FAX,
};

std::string str(const char* s)
{
    return s ? s : "";
}

void line(HPS hps, LONG x0, LONG x1, LONG y)
{
    POINTL a{x0, y}, b{x1, y};
    GpiMove(hps, &a);
    GpiLine(hps, &b);
}

std::string head_face()
{
    return print_face_of(g_global.headfont, "Helv");
}

// Both layouts start here, before any drawing: the document is opened, then the fonts are created
// and black thick lines are set. The document name is cut to 255 bytes.
void begin_doc(HDC dc, HPS hps, const std::string& name)
{
    print_start_doc(dc, name.substr(0, 255).c_str());
    PrintAddrBookFonts(hps);
    GpiSetColor(hps, 0x000000);
    GpiSetLineWidth(hps, LINEWIDTH_THICK);
}

// Lines of a text (LF or CR LF ended), each cut to LINE_BYTES.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size())
    {
        size_t nl = text.find('\n', from);
        std::string l = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        // The end-of-line cut works on the buffer and leaves the string's size alone, so the
        // resize to strlen below drops the leftover bytes.
        UtilsStrCutEol(l.data());
        l.resize(std::strlen(l.c_str()));
        if (l.size() > LINE_BYTES)
            l.resize(LINE_BYTES);
        out.push_back(l);
        if (nl == std::string::npos)
            break;
        // A text ending in a newline gives no extra empty line, but blank lines inside stay:
        // "a\n\nb\n" becomes "a", "" and "b".
        from = nl + 1;
    }
    return out;
}

// The notes folded to 72 characters a line, through a work file of a name no other job has.
std::vector<std::string> folded_notes(const std::string& notes)
{
    if (notes.empty())
        return {};
    // ManipulateFoldFile works on a file, so the notes are written out, folded in place and read
    // back. If a step fails the result is empty and the Notes section prints without lines.
    char* path = FileDirUniqueFile(filedir_kind_dir(FDK_TEMP, nullptr), "prn");
    if (!path)
        return {};
    std::vector<std::string> out;
    if (FILE* f = PlatFopen(path, "wb"))
    {
        std::fprintf(f, "%s\n", notes.c_str());
        bool ok = std::fclose(f) == 0;
        if (ok && ManipulateFoldFile(path, 72) == FOLD_OK)
            if (FILE* in = PlatFopen(path, "rb"))
            {
                std::string all;
                char buf[4096];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
                    all.append(buf, n);
                std::fclose(in);
                out = split_lines(all);
            }
    }
    // The work file is deleted and its name freed whether or not folding succeeded.
    DosDelete(path);
    std::free(path);
    return out;
}

// Lines from baseline y down, 16 apart, while they stay on or above LAST_BASELINE; the
// truncation note on the next baseline when some are left.
void draw_lines(HPS hps, LONG y, const std::vector<std::string>& lines, const char* truncated)
{
    size_t i = 0;
    // The loop leaves y on the first unused baseline. Starting at 566, 31 lines fit, the last at
    // 86; if more are left, the truncation note goes at 70, just under the limit.
    for (; i < lines.size() && y >= LAST_BASELINE; i++, y -= 16)
        print_text_at(hps, 55, y, lines[i]);
    if (i < lines.size())
        print_text_at(hps, 55, y, truncated);
}

struct Verbose
{
    HPS hps;
    LONG W;
    // Left edge of the value column, shared by the whole page. Each label can push it right, so
    // every label has to be drawn before the first value, or values would not line up.
    LONG value_x = 0;

    void rule(LONG y) const
    {
        line(hps, W / 6, W - W / 6, y);
        line(hps, W / 6, W - W / 6, y - 1);
    }
    void section(LONG y, const char* title) const
    {
        // The font is selected before measuring, because the centring depends on the width in that
        // font.
        print_set_font(hps, FONT_LABEL, 14, 14);
        print_text_at(hps, (W - print_text_width(hps, title)) / 2, y, title);
    }
    void label(LONG y, const char* text)
    {
        print_set_font(hps, FONT_LABEL, 14, 14);
        print_text_at(hps, 55, y, text);
        // The label starts at 55, so 85 leaves a gap of 30 between the widest label and the
        // values.
        value_x = std::max(value_x, print_text_width(hps, text) + 85);
    }
    void value(LONG y, const std::string& text) const
    {
        print_set_font(hps, FONT_VALUE, 14, 14);
        print_text_at(hps, value_x, y, print_fit(hps, text, W - value_x - 55));
    }
};

// b of an address block: the distance from its street to its phone.
LONG block_height(const std::string* a)
{
    // The fixed 40 is 16 down to the city line plus 24 down to the phone. Building and country add
    // 16 each when present, so a full block is 72 high. block_values has to step down by the same
    // amounts, or the phone and fax values would miss their labels.
    return 40 + (a[A_BUILDING].empty() ? 0 : 16) + (a[A_COUNTRY].empty() ? 0 : 16);
}

// The labels of a block with "Address:" at y; the baseline of its fax.
LONG block_labels(Verbose& v, LONG y, const std::string* a)
{
    LONG phone = y - block_height(a);
    v.label(y, "Address:");
    v.label(phone, "Phone Number:");
    v.label(phone - 16, "FAX Number:");
    return phone - 16;
}

void block_values(const Verbose& v, LONG y, const std::string* a)
{
    v.value(y, a[A_STREET]);
    if (!a[A_BUILDING].empty())
        v.value(y -= 16, a[A_BUILDING]);
    // This row is drawn for every block, matching the fixed part of block_height; only building
    // and country can be left out.
    v.value(y -= 16, a[A_CITY] + ", " + a[A_STATE] + " " + a[A_ZIP]);
    if (!a[A_COUNTRY].empty())
        v.value(y -= 16, a[A_COUNTRY]);
    // An extension is joined to the number, so "555" with extension "12" prints as "555 x12".
    std::string phone = a[A_EXT].empty() ? a[A_PHONE] : a[A_PHONE] + " x" + a[A_EXT];
    v.value(y -= 24, phone.substr(0, 1023));
    v.value(y - 16, a[A_FAX]);
}

// Labels, rules and section titles come first, then the values, since value_x is final only after
// the last label. Positions run down from the page height H, and each address block's fax baseline
// places the section after it.
void entry_page(Verbose& v, LONG H, const PrintAddr& e)
{
    v.label(H - 100, "Alias:");
    if (e.group)
    {
        v.label(H - 116, "Description:");
        v.rule(H - 148);
        v.section(H - 166, "Members");
        v.rule(H - 172);
        v.value(H - 100, e.alias);
        v.value(H - 116, e.notes);
        print_set_font(v.hps, FONT_VALUE, 14, 14);
        draw_lines(v.hps, H - 194, e.members, "[Group Members Truncated]");
        // A group has no address blocks; its notes serve as the description and its members fill
        // the rest of the page.
        return;
    }
    v.label(H - 116, "E-Mail Address:");
    v.rule(H - 148);
    v.section(H - 166, "Home");
    v.rule(H - 172);
    LONG y1 = H - 194;
    // With H at 1100, y1 is 906. A home block with building and country puts the phone at 834 and
    // the fax at 818, so the rule above "Work" falls at 786.
    LONG fax1 = block_labels(v, y1, e.home);
    LONG r = fax1 - 32;
    v.rule(r);
    v.section(r - 18, "Work");
    LONG r2 = r - 24;
    v.rule(r2);
    v.label(r2 - 22, "Company:");
    v.label(r2 - 38, "Title:");
    LONG y2 = r2 - 62;
    LONG fax2 = block_labels(v, y2, e.work);
    LONG r3 = fax2 - 32;
    v.rule(r3);
    v.section(r3 - 18, "Notes");
    v.rule(r3 - 24);

    v.value(H - 100, e.alias);
    v.value(H - 116, e.email);
    block_values(v, y1, e.home);
    v.value(r2 - 22, e.company);
    v.value(r2 - 38, e.title);
    block_values(v, y2, e.work);
    print_set_font(v.hps, FONT_VALUE, 14, 14);
    // The first note line is 46 below the rule r3, which is itself 32 below the work fax: 78 in
    // all.
    draw_lines(v.hps, fax2 - 78, folded_notes(e.notes), "[Notes Truncated]");
}

} // namespace

void PrintAddrBookFonts(HPS hps)
{
    std::string face = head_face();
    print_make_font(hps, FONT_TITLE, (face + " Bold Italic").c_str());
    print_make_font(hps, FONT_CELL, (face).c_str());
    print_make_font(hps, FONT_LABEL, (face + " Bold").c_str());
    print_make_font(hps, FONT_VALUE, (face).c_str());
}

PrintAddr print_addr_copy(const AddrEntry* e)
{
    PrintAddr p;
    // A null entry gives an empty copy that is not a group.
    if (!e)
        return p;
    p.group = e->type == ADDR_TYPE_GROUP;
    p.alias = str(e->alias);
    p.name = str(e->real_name);
    p.email = str(e->email);
    p.company = str(e->company);
    p.title = str(e->title);
    p.notes = str(e->notes);
    const char* home[9] = {e->home_street, e->home_building, e->home_city, e->home_state, e->home_zip,
                           e->home_country, e->home_phone, e->home_ext, e->home_fax};
    const char* work[9] = {e->bus_street, e->bus_building, e->bus_city, e->bus_state, e->bus_zip,
                           e->bus_country, e->bus_phone, e->bus_ext, e->bus_fax};
    for (int i = 0; i < 9; i++)
    {
        p.home[i] = str(home[i]);
        p.work[i] = str(work[i]);
    }
    if (p.group)
    {
        p.members = split_lines(AddrGroupMembers(e));
        // Trailing blank lines are dropped so that they take no room and cannot bring up the
        // truncation note by themselves.
        while (!p.members.empty() && p.members.back().empty())
            p.members.pop_back();
    }
    return p;
}

int print_addrbook_table(HDC dc, HPS hps, SIZEL page, const std::vector<PrintAddr>& entries)
{
    const LONG W = page.cx, H = page.cy, d = W - 410;
    // On a page 850 wide d is 440, and the columns start at 55, 165, 311, 565 and 695. The phone
    // columns keep a fixed distance from the right edge, while alias, name and e-mail share what
    // the page width leaves.
    const LONG xs[5] = {55, d / 4 + 55, d / 4 + 55 + d / 3, W - 285, W - 155};
    static const char* const headings[5] = {"Alias", "Name", "E-Mail Address", "Home Phone", "Work Phone"};
    // Rows start at H - 79 and are 14 apart. For H of 1100 this gives 70 rows, the last at 55,
    // clear of the page number at 27.
    const size_t per_page = (size_t)((H - 130) / 14 + 1);
    begin_doc(dc, hps, "Address Book - Address Table");
    int page_no = 0;
    size_t at = 0;
    // The body runs at least once, so an empty list still prints one page with headings. The page
    // break comes before page 2 and later ones, so no blank page follows the last row.
    do
    {
        if (++page_no > 1)
            print_new_page(dc);
        print_set_font(hps, FONT_TITLE, 15, 16);
        for (int c = 0; c < 5; c++)
            print_text_at(hps, xs[c], H - 55, headings[c]);
        line(hps, 55, W - 55, H - 62);
        line(hps, 55, W - 55, H - 61);
        print_set_font(hps, FONT_TITLE, 12, 12);
        char num[64];
        std::snprintf(num, sizeof num, "Page %d", page_no);
        print_text_at(hps, 55, 27, num);
        print_set_font(hps, FONT_CELL, 12, 12);
        LONG y = H - 79;
        for (size_t row = 0; row < per_page && at < entries.size(); row++, at++, y -= 14)
        {
            const PrintAddr& e = entries[at];
            const std::string values[5] = {e.alias, e.name, e.email, e.home[A_PHONE], e.work[A_PHONE]};
            for (int c = 0; c < 5; c++)
            {
                // Ten units stay free before the next column; the last column ends at the right
                // margin of 55.
                LONG room = (c < 4 ? xs[c + 1] - xs[c] - 10 : W - xs[c] - 55);
                print_text_at(hps, xs[c], y, print_fit(hps, values[c], room));
            }
        }
    } while (at < entries.size());
    return print_end_doc(dc) == DEV_OK ? 1 : 0;
}

int print_addrbook_entry(HDC dc, HPS hps, SIZEL page, const PrintAddr& e)
{
    const LONG W = page.cx, H = page.cy;
    begin_doc(dc, hps, "Address Book - " + e.name);
    print_set_font(hps, FONT_TITLE, 22, 24);
    print_text_at(hps, 55, H - 65, print_fit(hps, e.name, W - 110));
    print_set_font(hps, FONT_LABEL, 14, 14);
    // The name is repeated at the bottom right, measured in the label font selected just before so
    // that it ends 35 from the edge.
    print_text_at(hps, W - print_text_width(hps, e.name) - 35, 25, e.name);
    line(hps, 55, W - 55, H - 74);
    line(hps, 55, W - 55, H - 75);
    // A fresh Verbose starts value_x at 0, so labels of an earlier entry do not affect this page.
    Verbose v{hps, W};
    entry_page(v, H, e);
    return print_end_doc(dc) == DEV_OK ? 1 : 0;
}
