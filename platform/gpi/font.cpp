// Fonts: "points.face" names and font-attribute records mapped to installed fonts, metrics,
// text boxes and text output.
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/gpi/gpi_internal.h"
#include "platform/pm/pm_internal.h"
#include "platform/uni/uni.h"

namespace {

// Works byte by byte and keeps the length, so an offset found in the result is also valid in the
// original string; make_font relies on that. The unsigned char cast is needed because tolower is
// undefined for negative values, which bytes above 127 can be.
std::string lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// The installed family standing for a Presentation Manager face.
QString family_for(const std::string& face, bool* fixed, bool* matched)
{
    // The tests are case-insensitive substring matches and their order matters. "System VIO"
    // contains both "vio" and "system", so the fixed-pitch test has to come first for it to get
    // the monospaced face.
    std::string f = lower(face);
    *fixed = false;
    *matched = true;
    if (f.find("vio") != std::string::npos || f.find("courier") != std::string::npos ||
        f.find("monospace") != std::string::npos || f.find("mono") != std::string::npos)
    {
        *fixed = true;
        return "DejaVu Sans Mono";
    }
    if (f.find("tms rmn") != std::string::npos || f.find("times") != std::string::npos ||
        f.find("roman") != std::string::npos || f.find("serif") != std::string::npos)
        return "DejaVu Serif";
    if (f.empty() || f.find("warpsans") != std::string::npos || f.find("helv") != std::string::npos ||
        f.find("system") != std::string::npos || f.find("workplace") != std::string::npos ||
        f.find("sans") != std::string::npos || f.find("arial") != std::string::npos)
        return "DejaVu Sans";
    // Only a face that none of the patterns caught is looked up among the installed families.
    // *fixed stays false for such a family, whatever its real pitch.
    QString fam = QString::fromStdString(face);
    if (QFontDatabase::families().contains(fam, Qt::CaseInsensitive))
        return fam;
    *matched = false;
    // This is the one path that reports no match; the pattern mappings above count as matches.
    return "DejaVu Sans";
}

// Turns a face name and style wishes into a QFont. Style words in the name can only add bold or
// italic to what the caller asked for, never take them away. matched may be null when the caller
// does not care whether the face was found.
QFont make_font(const std::string& face, int px, bool bold, bool italic, bool want_fixed, bool* matched)
{
    gpi_need_gui();
    bool fixed = false, ok = true;
    std::string f = face;
    // lf is the lower-case twin of f used for searching. Both are erased in step below so that
    // offsets keep agreeing: "WarpSans Bold Italic" shrinks to "WarpSans" in each and sets both
    // flags.
    std::string lf = lower(f);
    // Style words inside the face name ("WarpSans Bold").
    for (const char* w : {" bold", " italic"})
    {
        size_t at = lf.find(w);
        if (at != std::string::npos)
        {
            if (w[1] == 'b')
                bold = true;
            else
                italic = true;
            f.erase(at, strlen(w));
            lf.erase(at, strlen(w));
        }
    }
    QString fam = family_for(f, &fixed, &ok);
    // Applies to every face family_for did not mark as fixed, including an installed one it found
    // by name: a fixed-pitch request wins over the named family.
    if (want_fixed && !fixed)
        fam = "DejaVu Sans Mono";
    QFont q(fam);
    // Qt accepts only pixel sizes above zero, hence the lower bound of 1.
    q.setPixelSize(std::max(px, 1));
    q.setBold(bold);
    q.setItalic(italic);
    q.setStyleHint(fixed || want_fixed ? QFont::Monospace : QFont::SansSerif);
    q.setHintingPreference(QFont::PreferFullHinting);
    if (matched)
        *matched = ok;
    return q;
}

int points_to_px(double pt)
{
    // A point is 1/72 inch and the layer works at 96 dots per inch: 9 points give 12 pixels, 10
    // points give 13.33, rounded to 13.
    return (int)std::lround(pt * 96.0 / 72.0);
}

std::string cut_face(const char* s, size_t n)
{
    // The name may fill the whole field without a terminating zero, so the search for its end is
    // bounded by n.
    size_t len = strnlen(s, n);
    return std::string(s, len);
}

} // namespace

QFont gpi_font_from_name(const std::string& name)
{
    // The defaults set here are what a malformed name gets, so this function returns a usable font
    // for any input: 9 points of WarpSans.
    size_t dot = name.find('.');
    long pt = 9;
    std::string face = "WarpSans";
    bool bold = false, italic = false;
    if (dot != std::string::npos && dot > 0)
    {
        char* end = nullptr;
        long v = strtol(name.c_str(), &end, 10);
        // The number must reach exactly to the first full stop and lie in 1..499. "12pt.Helv"
        // stops at "p" and therefore leaves all the defaults in place.
        if (end == name.c_str() + dot && v > 0 && v < 500)
        {
            pt = v;
            std::string rest = name.substr(dot + 1);
            // Trailing attributes: ".Bold", ".Italic".
            for (;;)
            {
                // Attributes are peeled from the right until one is not recognised; that one stays
                // part of the face. "10.Helv.Bold.Italic" loses "Italic", then "Bold", and ends as
                // face "Helv" at 13 pixels, bold and italic.
                size_t d = rest.rfind('.');
                if (d == std::string::npos)
                    break;
                std::string a = lower(rest.substr(d + 1));
                if (a == "bold")
                    bold = true;
                else if (a == "italic")
                    italic = true;
                else if (a != "underscore" && a != "strikeout" && a != "outline")
                    break;
                rest.erase(d);
            }
            if (!rest.empty())
                face = rest;
        }
    }
    return make_font(face, points_to_px(pt), bold, italic, false, nullptr);
}

QFont gpi_font_from_attrs(const FATTRS& fat, LONG charbox_cy, bool* matched)
{
    int px = 0;
    // The size comes from the first source that applies: the record's line height unless the
    // outline flag is set, then the character box, then 10 points. A line height of 20 gives an em
    // of 16 pixels. charbox_cy is already in pixels, converted by GpiSetCharBox.
    if (!(fat.fsFontUse & FATTR_FONTUSE_OUTLINE) && fat.lMaxBaselineExt > 0)
        px = (int)(fat.lMaxBaselineExt * 0.8 + 0.5); // the em of a face whose lines are that high
    else if (charbox_cy > 0)
        px = (int)charbox_cy;
    else
        px = points_to_px(10);
    QFont q = make_font(cut_face(fat.szFacename, FACESIZE), px, fat.fsSelection & FATTR_SEL_BOLD,
                        fat.fsSelection & FATTR_SEL_ITALIC, fat.fsType & FATTR_TYPE_FIXED, matched);
    q.setUnderline(fat.fsSelection & FATTR_SEL_UNDERSCORE);
    q.setStrikeOut(fat.fsSelection & FATTR_SEL_STRIKEOUT);
    return q;
}

// Returns the space's cached font, rebuilding it when font_ok is false. Whatever changes lcid,
// winfont, charbox_cy or the selected record must clear font_ok, or text keeps the old font. The
// reference points into the space, so a later rebuild changes what it refers to.
const QFont& gpi_current_font(GpiPs& ps)
{
    if (!ps.font_ok)
    {
        auto it = ps.fonts.find(ps.lcid);
        // An id with no record falls back to the window's font instead of failing.
        if (ps.lcid != LCID_DEFAULT && it != ps.fonts.end())
            ps.font = gpi_font_from_attrs(it->second, ps.charbox_cy, nullptr);
        else
            ps.font = gpi_font_from_name(ps.winfont);
        ps.font_ok = true;
    }
    return ps.font;
}

LONG GpiCreateLogFont(HPS hps, const char* pName, LONG lLcid, PFATTRS pfat)
{
    (void)pName;
    auto p = gpi_ps(hps);
    if (!p)
        return GPI_ERROR;
    // Id 0 is LCID_DEFAULT, which stands for the window's font, so it cannot be given a record.
    if (!pfat || lLcid < 1 || lLcid > 254)
    {
        pm_set_error(PMERR_INVALID_LCID);
        return GPI_ERROR;
    }
    bool matched = true;
    // This font is built only to learn whether the face matches, so the size does not matter. The
    // space keeps the attributes, not the font, because the size may depend on a character box set
    // later.
    gpi_font_from_attrs(*pfat, 0, &matched);
    p->fonts[lLcid] = *pfat;
    // Redefining the selected id must take effect on the next text call.
    if (p->lcid == lLcid)
        p->font_ok = false;
    return matched ? FONT_MATCH : FONT_DEFAULT;
}

BOOL GpiDeleteSetId(HPS hps, LONG lLcid)
{
    auto p = gpi_ps(hps);
    if (!p)
        return FALSE;
    // erase returns the number of entries removed, so 0 means the id was never defined or is
    // already deleted.
    if (!p->fonts.erase(lLcid))
    {
        pm_set_error(PMERR_INVALID_LCID);
        return FALSE;
    }
    // Deleting the selected font returns the space to the window's font, so that GpiQueryCharSet
    // does not report a deleted id.
    if (p->lcid == lLcid)
    {
        p->lcid = LCID_DEFAULT;
        p->font_ok = false;
    }
    return TRUE;
}

BOOL GpiSetCharSet(HPS hps, LONG lLcid)
{
    auto p = gpi_ps(hps);
    if (!p)
        return FALSE;
    // LCID_DEFAULT is accepted without a record, since it never has one.
    if (lLcid != LCID_DEFAULT && !p->fonts.count(lLcid))
    {
        pm_set_error(PMERR_INVALID_LCID);
        return FALSE;
    }
    p->lcid = lLcid;
    p->font_ok = false;
    return TRUE;
}

LONG GpiQueryCharSet(HPS hps)
{
    auto p = gpi_ps(hps);
    return p ? p->lcid : GPI_ERROR;
}

BOOL GpiSetCharBox(HPS hps, PSIZEF psizfxBox)
{
    return psizfxBox && gpi_set(hps, [&](GpiPs& p) {
               // cy is 16.16 fixed point in the space's units: 20.0 is stored as 1310720, becomes
               // 20 after the division and is then scaled to pixels by k. The cx member is not
               // used.
               p.charbox_cy = (LONG)std::lround(psizfxBox->cy / 65536.0 * p.k);
               p.font_ok = false;
           });
}

BOOL PmGpiSetFontName(HPS hps, const char* pszFont)
{
    auto p = gpi_ps(hps);
    if (!p || !pszFont)
        return FALSE;
    const char* dot = strchr(pszFont, '.');
    // Requires a positive number, a full stop and at least one character after it. On failure the
    // space keeps its previous font.
    if (!dot || dot == pszFont || !dot[1] || atof(pszFont) <= 0)
    {
        pm_set_error(PMERR_NO_FONT);
        return FALSE;
    }
    p->winfont = pszFont;
    // winfont is used only while the default id is selected, so any logical font has to be
    // deselected for the new name to show.
    p->lcid = LCID_DEFAULT;
    p->font_ok = false;
    return TRUE;
}

BOOL GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfmMetrics)
{
    auto p = gpi_ps(hps);
    if (!p || !pfmMetrics || lMetricsLength <= 0)
        return FALSE;
    const QFont& f = gpi_current_font(*p);
    QFontMetrics m(f);
    // Zeroed first, so that the fields not set below reach the caller as 0.
    FONTMETRICS fm = {};
    QByteArray fam = f.family().toUtf8();
    std::snprintf(fm.szFamilyname, FACESIZE, "%s", fam.constData());
    auto it = p->fonts.find(p->lcid);
    // With a logical font the face name is the one the caller asked for, while the family name is
    // the one actually used; the two may differ.
    if (p->lcid != LCID_DEFAULT && it != p->fonts.end())
        std::snprintf(fm.szFacename, FACESIZE, "%s", it->second.szFacename);
    else
        std::snprintf(fm.szFacename, FACESIZE, "%s", fam.constData());
    double k = p->k;
    // k is pixels per unit of the space, so measured pixels are divided by it.
    auto u = [k](double px) { return (LONG)std::lround(px / k); };
    fm.usCodePage = 0;
    fm.lEmHeight = u(f.pixelSize());
    fm.lXHeight = u(m.xHeight());
    fm.lMaxAscender = u(m.ascent());
    fm.lMaxDescender = u(m.descent());
    fm.lLowerCaseAscent = u(m.xHeight());
    fm.lLowerCaseDescent = u(m.descent());
    fm.lInternalLeading = std::max<LONG>(0, u(m.height() - f.pixelSize()));
    fm.lExternalLeading = u(std::max(0, m.leading()));
    fm.lAveCharWidth = std::max<LONG>(1, u(m.averageCharWidth()));
    fm.lMaxCharInc = u(m.maxWidth());
    fm.lEmInc = u(m.horizontalAdvance(QChar('M')));
    fm.lMaxBaselineExt = u(m.height());
    fm.usWeightClass = f.bold() ? 7 : 5;
    fm.usWidthClass = 5;
    fm.sXDeviceRes = fm.sYDeviceRes = 96;
    fm.sFirstChar = 32;
    fm.sLastChar = 255;
    fm.sDefaultChar = '?';
    fm.sBreakChar = ' ';
    // Inverts points_to_px, in tenths of a point. 13 pixels are 9.75 points, rounded to 10 and
    // reported as 100.
    fm.sNominalPointSize = (SHORT)(10 * std::lround(f.pixelSize() * 72.0 / 96.0));
    fm.sMinimumPointSize = fm.sMaximumPointSize = fm.sNominalPointSize;
    fm.fsType = QFontInfo(f).fixedPitch() ? 1 : 0;
    fm.fsSelection = (f.italic() ? FATTR_SEL_ITALIC : 0) | (f.bold() ? FATTR_SEL_BOLD : 0);
    fm.lUnderscoreSize = u(m.lineWidth());
    fm.lUnderscorePosition = u(m.underlinePos());
    fm.lStrikeoutSize = u(m.lineWidth());
    fm.lStrikeoutPosition = u(m.strikeOutPos());
    fm.lMatch = 1;
    // A caller with a shorter record gets only the leading part, and one with a longer buffer
    // keeps its extra bytes unchanged.
    memcpy(pfmMetrics, &fm, std::min<size_t>((size_t)lMetricsLength, sizeof fm));
    return TRUE;
}

BOOL GpiQueryTextBox(HPS hps, LONG lCount1, const char* pchString, LONG lCount2, PPOINTL aptlPoints)
{
    auto p = gpi_ps(hps);
    if (!p || lCount1 < 0 || (lCount1 && !pchString) || lCount2 < 0 || (lCount2 && !aptlPoints))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    QFontMetrics m(gpi_current_font(*p));
    double k = p->k;
    LONG w = (LONG)std::lround(m.horizontalAdvance(gpi_qstr(pchString, lCount1)) / k);
    LONG a = (LONG)std::lround(m.ascent() / k), d = (LONG)std::lround(m.descent() / k);
    // The order must follow the TXTBOX_ indices. Offsets are from the start on the base line with
    // y upwards, so the top is +ascent and the bottom is -descent; the last point is the advance
    // along the base line.
    POINTL box[TXTBOX_COUNT] = {{0, a}, {0, -d}, {w, a}, {w, -d}, {w, 0}};
    for (LONG i = 0; i < std::min<LONG>(lCount2, TXTBOX_COUNT); i++)
        aptlPoints[i] = box[i];
    return TRUE;
}

namespace {

// Draws text with its start on the base line at pt (space units).
void draw_text(GpiPs& p, POINTL pt, const QString& s)
{
    const QFont& f = gpi_current_font(p);
    QFontMetrics m(f);
    GpiPainter g(p);
    g->setFont(f);
    int x = (int)std::lround(pt.x * p.k);
    // Qt counts y downwards from the top, the space upwards from the bottom. In an image 100
    // pixels high, y = 20 at k = 1 becomes row 80.
    int y = gpi_height(p) - (int)std::lround(pt.y * p.k);
    // The background box runs from the ascent above the base line over the full font height, and
    // must be filled before the text or it would cover it.
    if (p.backmix == BM_OVERPAINT)
        g->fillRect(QRect(x, y - m.ascent(), m.horizontalAdvance(s), m.height()),
                   QColor::fromRgb(gpi_rgb(p, p.back, false)));
    g->setPen(QColor::fromRgb(gpi_rgb(p, p.color, true)));
    g->drawText(QPoint(x, y), s);
}

} // namespace

LONG GpiCharStringAt(HPS hps, PPOINTL pptlStart, LONG lCount, const char* pchString)
{
    auto p = gpi_ps(hps);
    if (!p || !pptlStart || lCount < 0 || (lCount && !pchString))
        return GPI_ERROR;
    QString s = gpi_qstr(pchString, lCount);
    draw_text(*p, *pptlStart, s);
    QFontMetrics m(gpi_current_font(*p));
    // Moves the position by the advance width, so that successive GpiCharString calls continue on
    // the same base line.
    p->pos = POINTL{pptlStart->x + (LONG)std::lround(m.horizontalAdvance(s) / p->k), pptlStart->y};
    return GPI_OK;
}

LONG GpiCharString(HPS hps, LONG lCount, const char* pchString)
{
    auto p = gpi_ps(hps);
    if (!p)
        return GPI_ERROR;
    // A copy, because GpiCharStringAt writes the position while its start point is still a
    // parameter.
    POINTL at = p->pos;
    return GpiCharStringAt(hps, &at, lCount, pchString);
}

namespace {

// Bytes of the UTF-8 (or single-byte) character starting at s[i].
size_t char_len(const std::string& s, size_t i, bool utf8)
{
    if (!utf8)
        return 1;
    unsigned char c = (unsigned char)s[i];
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
    // three. A stray continuation byte counts as one, so a scan still moves forward.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off at the end of the string must not reach past it.
    return std::min(n, s.size() - i);
}

} // namespace

LONG WinDrawText(HPS hps, LONG cchText, const char* lpchText, PRECTL prcl, LONG clrFore, LONG clrBack, ULONG flCmd)
{
    auto p = gpi_ps(hps);
    if (!p || !prcl || !lpchText)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    // A given count is an upper limit: a zero byte before it ends the text too.
    std::string all = cchText < 0 ? std::string(lpchText) : std::string(lpchText, strnlen(lpchText, (size_t)cchText));
    bool utf8 = PlatProcessCodePage() == 1208;
    bool mnemonic = flCmd & DT_MNEMONIC;
    // The first line; with DT_WORDBREAK the words of it that fit.
    size_t nl = all.find_first_of("\r\n");
    std::string line = nl == std::string::npos ? all : all.substr(0, nl);
    // used counts bytes of the caller's text, including "~" and blanks that are not drawn, so that
    // the caller can continue from there.
    size_t used = line.size();
    const QFont& f = gpi_current_font(*p);
    QFontMetrics m(f);
    double k = p->k;
    LONG width = prcl->xRight - prcl->xLeft;
    // Measuring and drawing both go through this, so the "~" marks take no width when mnemonics
    // are on.
    auto shown = [&](const std::string& s) {
        QString q = gpi_qstr(s.data(), (long)s.size());
        if (mnemonic)
            q.remove(QChar('~'));
        return q;
    };
    if (flCmd & DT_WORDBREAK)
    {
        // Tries ever longer prefixes ending at a blank. The blank is left out of the measured
        // width but counted in fit. For "one two three" where only "one two" fits, fit goes 4, 8
        // and the loop stops: 8 bytes are used and "one two" is drawn.
        size_t fit = 0, i = 0;
        while (i <= line.size())
        {
            size_t sp = line.find(' ', i);
            size_t end = sp == std::string::npos ? line.size() : sp;
            if (m.horizontalAdvance(shown(line.substr(0, end))) / k > width)
                break;
            fit = sp == std::string::npos ? line.size() : sp + 1;
            if (sp == std::string::npos)
                break;
            i = sp + 1;
        }
        if (fit == 0)
        {
            // Not even one word fits: as many characters as fit, at least one.
            size_t j = 0;
            while (j < line.size())
            {
                size_t n = char_len(line, j, utf8);
                // The j > 0 test lets the first character through however narrow the rectangle is,
                // so a caller looping over a non-empty line still advances. Stepping by char_len
                // avoids splitting a UTF-8 character.
                if (j > 0 && m.horizontalAdvance(shown(line.substr(0, j + n))) / k > width)
                    break;
                j += n;
            }
            fit = j;
        }
        used = fit;
        line = line.substr(0, fit);
        // Trimmed after used was set: trailing blanks count as consumed but do not shift centred
        // or right-aligned text.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
    }
    // The line break is consumed only when the whole first line was. "ab\r\ncd" returns 4 if "ab"
    // fits, and an empty line still returns its break's length.
    if (nl != std::string::npos && used == all.substr(0, nl).size())
        used += (all[nl] == '\r' && nl + 1 < all.size() && all[nl + 1] == '\n') ? 2 : 1;
    QString q = shown(line);
    LONG tw = (LONG)std::lround(m.horizontalAdvance(q) / k);
    LONG th = (LONG)std::lround(((flCmd & DT_EXTERNALLEADING) ? m.lineSpacing() : m.height()) / k);
    LONG x = prcl->xLeft, ytop = prcl->yTop;
    // Centring wins when DT_RIGHT is set too. A 40-wide text in a rectangle from 0 to 100 starts
    // at 30.
    if (flCmd & DT_CENTER)
        x = prcl->xLeft + (width - tw) / 2;
    else if (flCmd & DT_RIGHT)
        x = prcl->xRight - tw;
    if (flCmd & DT_VCENTER)
        ytop = prcl->yTop - (prcl->yTop - prcl->yBottom - th) / 2;
    else if (flCmd & DT_BOTTOM)
        ytop = prcl->yBottom + th;
    // Leaves before a painter is made, so measuring draws nothing; the caller's rectangle is
    // replaced by the text's.
    if (flCmd & DT_QUERYEXTENT)
    {
        *prcl = RECTL{x, ytop - th, x + tw, ytop};
        return (LONG)used;
    }
    LONG fg = (flCmd & DT_TEXTATTRS) ? p->color : clrFore;
    LONG bg = (flCmd & DT_TEXTATTRS) ? p->back : clrBack;
    GpiPainter g(*p);
    int h = gpi_height(*p);
    if (flCmd & DT_ERASERECT)
    {
        // A QRect built from two points includes both, while xRight and yBottom are edges, hence
        // the -1. With h = 100 and k = 1, a rectangle from y 0 to 20 covers rows 80 to 99.
        QRect r(QPoint((int)std::lround(prcl->xLeft * k), h - (int)std::lround(prcl->yTop * k)),
                QPoint((int)std::lround(prcl->xRight * k) - 1, h - (int)std::lround(prcl->yBottom * k) - 1));
        g->fillRect(r, QColor::fromRgb(gpi_rgb(*p, bg, false)));
    }
    // The underline and strikeout flags hold for this call only, so they go on a copy and not on
    // the space's cached font.
    QFont df = f;
    df.setUnderline(f.underline() || (flCmd & DT_UNDERSCORE));
    df.setStrikeOut(f.strikeOut() || (flCmd & DT_STRIKEOUT));
    g->setFont(df);
    QColor c = QColor::fromRgb(gpi_rgb(*p, fg, true));
    // Halftone text is grey whichever foreground colour was chosen above.
    if (flCmd & DT_HALFTONE)
        c = QColor::fromRgb(0x808080);
    g->setPen(c);
    // ytop is the top of the text box, but drawText wants the base line, so the ascent is added in
    // Qt's downward direction.
    int qx = (int)std::lround(x * k), qy = h - (int)std::lround(ytop * k) + m.ascent();
    g->drawText(QPoint(qx, qy), q);
    if (mnemonic)
    {
        // Underline the character after the first "~".
        QString raw = gpi_qstr(line.data(), (long)line.size());
        // Searches the unstripped line, since q has lost its marks. For "E~xit" the underline
        // starts after the width of "E" and is as wide as "x". A "~" at the end has no character
        // to mark.
        int at = raw.indexOf('~');
        if (at >= 0 && at + 1 < raw.size())
        {
            QString before = raw.left(at);
            before.remove(QChar('~'));
            int ux = qx + m.horizontalAdvance(before);
            int uw = m.horizontalAdvance(raw.mid(at + 1, 1));
            g->fillRect(QRect(ux, qy + m.underlinePos(), uw, std::max(1, m.lineWidth())), c);
        }
    }
    return (LONG)used;
}
