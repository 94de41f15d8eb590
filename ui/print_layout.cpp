// The page layout of a printed message: the page header of up to three rows of left, centre and
// right cells, the block of chosen header fields, the page footer, and the body folded to the
// page width and spread over pages. Units are 1/100 inch from the bottom-left corner.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/bodycopy.h"
#include "format/header.h"
#include "format/quote.h"
#include "format/template.h"
#include "platform/dos/dos.h"
#include "ui/print.h"
#include "ui/print_internal.h"

namespace {

enum
{
    FONT_HEADER = 1,
    FONT_HEAD_DATA = 2,
    FONT_BODY = 3,
    FONT_FOOTER = 4,
    BODY_PITCH = 16,
    BODY_X = 55,
};

// Pages a block is printed on (HEADWHEN, HEADFIELDSWHEN, FOOTWHEN).
enum
{
    WHEN_ALL = 0,
    WHEN_FIRST_LAST = 1, // the first page only
    WHEN_FIRST = 2,
    WHEN_LAST = 3,
};

void make_font(HPS hps, LONG lcid, const std::string& face, const char* style, const char* role)
{
    std::string name = *style ? face + " " + style : face;
    LONG r = print_make_font(hps, lcid, name.c_str());
    if (r != FONT_MATCH)
        log_vwrite(2, 2, "PrintSetupFonts: [%s] font mismatch. [%s] [%s] - [%s] (%s)", role, face.c_str(), style,
                   r == FONT_DEFAULT ? "Default" : "Error", name.substr(0, FACESIZE - 1).c_str());
}

void box(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1)
{
    POINTL a{x0, y0}, b{x1, y1};
    GpiMove(hps, &a);
    GpiBox(hps, DRO_FILL, &b, 0, 0);
}

// What the blocks need of the message being printed.
struct Doc
{
    HPS hps;
    LONG W;
    AcctRecord* acct;
    const char* path; // the message file (its header fields and template values)
};

// A header or footer: its nine cells, border flag and colours.
struct Band
{
    const char* cells[3][3];
    int boxed;
    long fore, back;
};

Band header_band()
{
    const GlobalSettings& g = g_global;
    return {{{g.head1left, g.head1center, g.head1right},
             {g.head2left, g.head2center, g.head2right},
             {g.head3left, g.head3center, g.head3right}},
            g.headbox,
            settings_rgb_value(g.headfore),
            settings_rgb_value(g.headback)};
}

Band footer_band()
{
    const GlobalSettings& g = g_global;
    return {{{g.foot1left, g.foot1center, g.foot1right},
             {g.foot2left, g.foot2center, g.foot2right},
             {g.foot3left, g.foot3center, g.foot3right}},
            g.footbox,
            settings_rgb_value(g.footfore),
            settings_rgb_value(g.footback)};
}

int band_rows(const Band& b)
{
    int rows = 0;
    for (auto& row : b.cells)
        rows += (*row[0] || *row[1] || *row[2]) ? 1 : 0;
    return rows;
}

// A cell's text: its variables filled in, then its first "$pagenum$" as the page number.
std::string expand_cell(const Doc& d, const char* cell, int page)
{
    char* filled = TemplateFillInString(d.acct, cell, nullptr, d.path, 1);
    std::string s = filled ? filled : cell;
    std::free(filled);
    const char* tag = "$pagenum$";
    auto it = std::search(s.begin(), s.end(), tag, tag + 9,
                          [](char a, char b) { return std::tolower((unsigned char)a) == b; });
    if (it != s.end())
        s.replace(it - s.begin(), 9, std::to_string(page));
    return s;
}

// The cells of a band's rows drawn on their baselines; cells of a row share (W - 110) / n.
void draw_cells(const Doc& d, const Band& b, int page, const LONG baselines[3])
{
    for (int k = 0; k < 3; k++)
    {
        int n = 0;
        for (const char* c : b.cells[k])
            n += *c ? 1 : 0;
        if (!n)
            continue;
        LONG room = (d.W - 110) / n;
        for (int col = 0; col < 3; col++)
        {
            if (!*b.cells[k][col])
                continue;
            std::string s = print_fit(d.hps, expand_cell(d, b.cells[k][col], page), room);
            LONG w = print_text_width(d.hps, s);
            LONG x = col == 0 ? 55 : col == 1 ? (d.W - w) / 2 : d.W - w - 55;
            print_text_at(d.hps, x, baselines[k], s);
        }
    }
}

// Where a band stands: its font, row pitch, the way it grows from its edge (down -1 for the
// header, up 1 for the footer) and its rows' baselines from that edge.
struct BandShape
{
    LONG lcid, box_w, box_h, pitch, dir;
    LONG baseline[3];
};
const BandShape kHeaderShape{FONT_HEADER, 15, 15, 17, -1, {-15, -32, -49}};
const BandShape kFooterShape{FONT_FOOTER, 12, 13, 15, 1, {36, 21, 6}};

// A band at *edge (moved past it by its height); with measure only the position moves.
void print_band(const Doc& d, const Band& b, const BandShape& sh, LONG* edge, int page, bool measure)
{
    int rows = band_rows(b);
    if (!rows)
        return;
    LONG e0 = *edge;
    *edge = e0 + sh.dir * (sh.pitch * rows + 3);
    if (measure)
        return;
    print_set_font(d.hps, sh.lcid, sh.box_w, sh.box_h);
    if (b.boxed)
    {
        GpiSetColor(d.hps, b.fore);
        box(d.hps, 50, e0, d.W - 50, e0 + sh.dir * (sh.pitch * rows + 4));
    }
    GpiSetColor(d.hps, b.back);
    box(d.hps, 51, e0 + sh.dir, d.W - 51, *edge);
    GpiSetColor(d.hps, b.fore);
    const LONG baselines[3] = {e0 + sh.baseline[0], e0 + sh.baseline[1], e0 + sh.baseline[2]};
    draw_cells(d, b, page, baselines);
}

void print_header_block(const Doc& d, LONG* top, int page, bool measure)
{
    print_band(d, header_band(), kHeaderShape, top, page, measure);
}

void print_footer_block(const Doc& d, LONG* bottom, int page, bool measure)
{
    print_band(d, footer_band(), kFooterShape, bottom, page, measure);
}

// The names of HEADFIELDS: the text before each ":".
std::vector<std::string> header_field_names()
{
    std::vector<std::string> names;
    std::string all = g_global.headfields;
    size_t from = 0, colon;
    while ((colon = all.find(':', from)) != std::string::npos)
    {
        names.push_back(all.substr(from, colon - from));
        from = colon + 1;
    }
    return names;
}

// The block of header fields below *top.
void print_header_fields(const Doc& d, LONG* top, bool measure)
{
    std::vector<std::string> names = header_field_names();
    LONG rows = (LONG)names.size();
    if (!rows)
        return;
    LONG top0 = *top;
    *top = top0 - 16 * rows - 3;
    if (measure)
        return;
    const GlobalSettings& g = g_global;
    long fore = settings_rgb_value(g.headfieldsfore);
    print_set_font(d.hps, FONT_HEADER, 14, 14);
    if (g.headfieldsbox)
    {
        GpiSetColor(d.hps, fore);
        box(d.hps, 50, top0, d.W - 50, top0 - 16 * rows - 4);
    }
    GpiSetColor(d.hps, settings_rgb_value(g.headfieldsback));
    box(d.hps, 51, top0 - 1, d.W - 51, *top);
    GpiSetColor(d.hps, fore);
    LONG widest = 50;
    for (LONG i = 0; i < rows; i++)
    {
        std::string label = names[i] + ":";
        print_text_at(d.hps, 55, top0 - 14 - 16 * i, label);
        widest = std::max(widest, print_text_width(d.hps, label));
    }
    print_set_font(d.hps, FONT_HEAD_DATA, 14, 14);
    for (LONG i = 0; i < rows; i++)
    {
        char* value = names[i].empty() ? nullptr : ParseGetHeaderLine(d.path, names[i].c_str());
        if (value)
            print_text_at(d.hps, widest + 60, top0 - 14 - 16 * i, print_fit(d.hps, value, d.W - widest - 110));
        std::free(value);
    }
}

bool on_page(int when, int page, bool last)
{
    return when == WHEN_ALL || (page == 1 && (when == WHEN_FIRST_LAST || when == WHEN_FIRST)) ||
           (last && when == WHEN_LAST);
}

// A block takes room in the measure of a page when it may print there: on every page, or as
// the last page's; page 1 also counts the blocks that print only on it.
bool measured(int when, int page)
{
    return when == WHEN_ALL || when == WHEN_LAST || (page == 1 && (when == WHEN_FIRST_LAST || when == WHEN_FIRST));
}

// The characters per line: the most (at most 90) of the sample line that fit width.
int chars_per_line(HPS hps, LONG width)
{
    static const char sample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.,/;()!@#$%&abcdefghijklmnopqrstuvwxyz";
    int n = 0;
    for (int i = 1; i <= 90 && i <= (int)sizeof sample - 1; i++)
        if (print_text_width(hps, std::string(sample, i)) <= width)
            n = i;
    return std::max(n, 1);
}

// Appends "\n\n" and the body to the header copy; the header copy's path, or "" (logged).
std::string with_full_header(MessageRecord* msg, const char* path, const std::string& body)
{
    char* hdr = ParseCopyHeaderToFile(msg, path);
    if (!hdr)
        return "";
    std::string out = hdr;
    std::free(hdr);
    FILE* o = PlatFopen(out.c_str(), "ab");
    FILE* in = o ? PlatFopen(body.c_str(), "rb") : nullptr;
    if (!o || !in)
    {
        log_vwrite(1, 2, "print_file: cannot open [%s]", !o ? out.c_str() : body.c_str());
        if (o)
            std::fclose(o);
        DosDelete(out.c_str());
        return "";
    }
    std::fputs("\n\n", o);
    char buf[2048];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        std::fwrite(buf, 1, n, o);
    std::fclose(in);
    bool ok = std::fclose(o) == 0;
    if (!ok)
    {
        DosDelete(out.c_str());
        return "";
    }
    return out;
}

// The text after the header block of a plain message file (a composition's, made for printing)
// in a new file; "" (logged) when it cannot be read or written.
std::string plain_body_copy(const char* path)
{
    FILE* in = PlatFopen(path, "rb");
    char* out_path = in ? FileDirUniqueFile(filedir_kind_dir(FDK_TEMP, nullptr), "prn") : nullptr;
    FILE* out = out_path ? PlatFopen(out_path, "wb") : nullptr;
    std::string result = out_path ? out_path : "";
    std::free(out_path);
    if (!in || !out)
    {
        log_vwrite(1, 2, "print_file: cannot open [%s]", !in ? path : result.c_str());
        if (in)
            std::fclose(in);
        if (out)
            std::fclose(out);
        if (!result.empty())
            DosDelete(result.c_str());
        return "";
    }
    char line[8192];
    bool body = false;
    while (std::fgets(line, sizeof line, in))
    {
        if (body)
            std::fputs(line, out);
        else if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n'))
            body = true;
    }
    std::fclose(in);
    if (std::fclose(out) != 0)
    {
        DosDelete(result.c_str());
        return "";
    }
    return result;
}

void draw_pages(HDC dc, const Doc& d, LONG H, FILE* work, long lines)
{
    const GlobalSettings& g = g_global;
    char line[8192];
    bool last = false;
    for (int page = 1; lines > 0; page++)
    {
        if (page > 1)
            print_new_page(dc);
        LONG top = H - 50, bottom = 25;
        if (measured(g.headwhen, page))
            print_header_block(d, &top, page, true);
        if (measured(g.headfieldswhen, page))
            print_header_fields(d, &top, true);
        if (measured(g.footwhen, page))
            print_footer_block(d, &bottom, page, true);
        bottom = std::max<LONG>(bottom, 50);
        if ((top - bottom) / BODY_PITCH >= lines)
            last = true;

        top = H - 50;
        if (on_page(g.headwhen, page, last))
            print_header_block(d, &top, page, false);
        if (on_page(g.headfieldswhen, page, last))
            print_header_fields(d, &top, false);
        bottom = 50;
        if (on_page(g.footwhen, page, last))
        {
            bottom = 25;
            print_footer_block(d, &bottom, page, false);
        }
        bottom = std::max<LONG>(bottom, 50);

        print_set_font(d.hps, FONT_BODY, 14, 14);
        GpiSetColor(d.hps, 0x000000);
        LONG y = top;
        for (long n = (top - bottom) / BODY_PITCH; n > 0 && lines > 0; n--, lines--)
        {
            if (!std::fgets(line, sizeof line, work))
            {
                lines = 0;
                break;
            }
            UtilsStrCutEol(line);
            y -= BODY_PITCH;
            print_text_at(d.hps, BODY_X, y, line);
        }
    }
}

} // namespace

void PrintSetupFonts(HPS hps)
{
    const GlobalSettings& g = g_global;
    std::string head = print_face_of(g.headfont, "Helv");
    make_font(hps, FONT_HEADER, head, "Bold", "header");
    make_font(hps, FONT_HEAD_DATA, head, "", "head data");
    make_font(hps, FONT_BODY, print_face_of(g.mlefont, "Courier"), "", "body");
    make_font(hps, FONT_FOOTER, print_face_of(g.statusfont, "Tms Rmn"), "Bold", "footer");
}

int print_file(HDC dc, HPS hps, SIZEL page, AcctRecord* acct, MessageRecord* msg, const char* path, int full_header)
{
    log_vwrite(4, 1, "print_file: fname_in [%s]", path ? path : "");
    if (!path)
        return 0;
    // The body's copy is a file of a unique name: print jobs running at once never share one.
    std::string work;
    if (msg)
    {
        char* copy = ParseMIMECopyBody(msg, PARSE_BODY_PLAIN_HTMLIZE, 0, 0, nullptr);
        work = copy ? copy : "";
        std::free(copy);
    }
    else
        work = plain_body_copy(path);
    if (work.empty())
    {
        log_vwrite(1, 2, "print_file: no body copy of [%s]", path);
        return 0;
    }
    char* subj = ParseGetHeaderValue2(msg, path, "Subject");
    char name[256];
    std::snprintf(name, sizeof name, "%s - %s", g_product_title ? g_product_title : "Corvel",
                  subj && *subj ? subj : "(no subject)");
    std::free(subj);
    if (full_header)
    {
        std::string joined = with_full_header(msg, path, work);
        DosDelete(work.c_str());
        if (joined.empty())
            return 0;
        work = joined;
    }
    if (print_start_doc(dc, name) != DEV_OK)
    {
        DosDelete(work.c_str());
        return 0;
    }
    PrintSetupFonts(hps);
    Doc d{hps, page.cx, acct, path};
    print_set_font(hps, FONT_BODY, 14, 14);
    ManipulateFoldFile(work.c_str(), chars_per_line(hps, page.cx - 100));
    FILE* in = PlatFopen(work.c_str(), "rb");
    if (!in)
    {
        log_vwrite(1, 2, "print_file: cannot open [%s]", work.c_str());
        DevEscape(dc, DEVESC_ABORTDOC, 0, nullptr);
        DosDelete(work.c_str());
        return 0;
    }
    char line[8192];
    long lines = 0;
    while (std::fgets(line, sizeof line, in))
        lines++;
    std::rewind(in);
    draw_pages(dc, d, page.cy, in, lines);
    std::fclose(in);
    DosDelete(work.c_str());
    return print_end_doc(dc) == DEV_OK ? 1 : 0;
}
