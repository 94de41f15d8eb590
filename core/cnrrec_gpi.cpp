// Window helpers that draw or measure: bitmap buttons, sizing controls to their texts, the
// average character width and the lines that fill the screen.
#include <cstring>
#include <string>

#include "core/cnrrec.h"
#include "core/log.h"
#include "platform/gpi/gpi.h"
#include "platform/uni/uni.h"

// Draws bitmap buttons and measures text so that dialogs can fit controls to it. Measuring borrows
// a window's presentation space, asks for the text box, reads any error and gives the space back;
// sizing then works on the returned points alone. The button painter instead draws in the space
// handed to it with the paint data. UtilsGetWidgetSize copies TXTBOX_COUNT points into arrays its
// callers may size with UTILS_TEXT_BOX_POINTS, so the two counts must agree.
static_assert(UTILS_TEXT_BOX_POINTS == TXTBOX_COUNT, "a text box has TXTBOX_COUNT points");

namespace {

// Controls are measured on at most this many characters of their text.
constexpr LONG MEASURE_CHARS = 256;

ERRORID last_error()
{
    return WinGetLastError(WinQueryAnchorBlock(HWND_DESKTOP));
}

// The first MEASURE_CHARS characters of the window's text (bytes in a single-byte code page,
// whole UTF-8 characters otherwise).
std::string measured_text(HWND control)
{
    LONG len = WinQueryWindowTextLength(control);
    // One byte more than the text, for the terminating zero; the next line cuts the string to what
    // was really copied.
    std::string text((size_t)len + 1, '\0');
    text.resize((size_t)WinQueryWindowText(control, len + 1, text.data()));
    ULONG cp = PlatProcessCodePage();
    if (cp != 1208 && cp != 0)
    {
        if (text.size() > (size_t)MEASURE_CHARS)
            text.resize((size_t)MEASURE_CHARS);
        return text;
    }
    LONG chars = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls on the
    // first byte of character 257, so after 256 two-byte characters the text ends at byte 512.
    for (size_t i = 0; i < text.size(); i++)
        if (((unsigned char)text[i] & 0xC0) != 0x80 && ++chars > MEASURE_CHARS)
        {
            text.resize(i);
            break;
        }
    return text;
}

LONG box_width(const POINTL* box)
{
    return box[TXTBOX_BOTTOMRIGHT].x - box[TXTBOX_BOTTOMLEFT].x;
}

LONG box_height(const POINTL* box)
{
    return box[TXTBOX_TOPLEFT].y - box[TXTBOX_BOTTOMLEFT].y;
}

} // namespace

int UtilsDrawBitmapButton(ULONG bitmap_id, const USERBUTTON* button, LONG size)
{
    if (!button || !button->hps)
        return 0;
    HPS hps = button->hps;
    RECTL rect{};
    WinQueryWindowRect(button->hwnd, &rect);
    // Back to the default table, in which the CLR_ values used below are colour indexes and not
    // RGB values.
    GpiCreateLogColorTable(hps, LCOL_RESET, LCOLF_DEFAULT, 0, 0, nullptr);
    WinFillRect(hps, &rect, CLR_BACKGROUND);
    ULONG id = (button->fsState & BDS_HILITED) ? bitmap_id + 1 : bitmap_id;
    HBITMAP bitmap = GpiLoadBitmap(hps, NULLHANDLE, id, size, size);
    if (bitmap)
    {
        POINTL corner{rect.xLeft, rect.yBottom};
        WinDrawBitmap(hps, bitmap, nullptr, &corner, 0, 0, DBM_NORMAL);
        // The bitmap is loaded anew for each paint, so it has to be deleted here or every repaint
        // would leave one behind.
        GpiDeleteBitmap(bitmap);
    }
    else
    {
        // Without its bitmap (a build without the icon theme) the button shows its text,
        // pushed one pel down and right while pressed.
        std::string text = measured_text(button->hwnd);
        RECTL box = rect;
        if (button->fsState & BDS_HILITED)
        {
            box.xLeft++;
            box.xRight++;
            // y grows upwards in this coordinate system, so moving down means subtracting.
            box.yBottom--;
            box.yTop--;
        }
        if (!text.empty())
            WinDrawText(hps, (LONG)text.size(), text.data(), &box, CLR_NEUTRAL, CLR_BACKGROUND, DT_CENTER | DT_VCENTER);
    }
    if (button->fsState & BDS_DISABLED)
    {
        LONG old = GpiQueryColor(hps);
        GpiSetColor(hps, CLR_PALEGRAY);
        // The start shifts by one pel on every other row: with the corner at 0, row 0 covers x 0,
        // 2, 4 and row 1 covers 1, 3, 5. Half of the button's picture stays visible.
        for (LONG y = rect.yBottom; y < rect.yTop; y++)
            for (LONG x = rect.xLeft + ((y - rect.yBottom) & 1); x < rect.xRight; x += 2)
            {
                POINTL pel{x, y};
                GpiSetPel(hps, &pel);
            }
        GpiSetColor(hps, old);
    }
    return bitmap ? 1 : 0;
}

HWND UtilsGetWidgetSize(HWND dialog, SWP* pos, POINTL* text_box, ULONG id)
{
    HWND control = dialog ? WinWindowFromID(dialog, id) : 0;
    if (!control)
        return 0;
    if (pos)
    {
        *pos = SWP{};
        WinQueryWindowPos(control, pos);
    }
    POINTL box[TXTBOX_COUNT] = {};
    // A window's space publishes its picture when released: taken and given back around each
    // measurement, never kept across the dialog's painting.
    HPS hps = WinGetPS(dialog);
    std::string text = measured_text(control);
    BOOL ok = hps && GpiQueryTextBox(hps, (LONG)text.size(), text.data(), TXTBOX_COUNT, box);
    // Read before the space is released, since that call could replace the error code.
    ERRORID err = ok ? 0 : last_error();
    if (hps)
        WinReleasePS(hps);
    // Copied even when measuring failed, so the caller then sees whatever the zeroed box holds;
    // with a missing control text_box is not written at all.
    if (text_box)
        std::memcpy(text_box, box, sizeof box);
    if (!ok)
    {
        log_vwrite(1, 5, "UtilsGetWidgetSize:  GpiQueryTextBox() error [%#x]", (unsigned)err);
        return 0;
    }
    return control;
}

LONG UtilsSizeWidget(HWND control, const SWP* pos, const POINTL* text_box, LONG margin)
{
    if (!control || !pos || !text_box)
        return 0;
    LONG width = box_width(text_box) + margin;
    // With SWP_SIZE alone the zeros for position and order are ignored. A text 80 wide with margin
    // 21 makes the control 101 wide.
    if (!WinSetWindowPos(control, 0, 0, 0, width, pos->cy, SWP_SIZE))
        return 0;
    return width;
}

LONG UtilsSizeWidgetToText(HWND dialog, ULONG id)
{
    SWP pos{};
    POINTL box[TXTBOX_COUNT];
    HWND control = UtilsGetWidgetSize(dialog, &pos, box, id);
    return control ? UtilsSizeWidget(control, &pos, box, 21) : 0;
}

HWND UtilsGetWidgetTextSize(HWND dialog, ULONG id, LONG* width, LONG* height)
{
    POINTL box[TXTBOX_COUNT];
    HWND control = UtilsGetWidgetSize(dialog, nullptr, box, id);
    // box is uninitialised and stays so when the control is missing, so it may be read only once a
    // control was returned.
    if (width)
        *width = control ? box_width(box) : 0;
    if (height)
        *height = control ? box_height(box) : 0;
    return control;
}

LONG OSWinAverageCharWidth(HWND window)
{
    HPS hps = window ? WinGetPS(window) : 0;
    if (!hps)
    {
        log_vwrite(1, 5, "OSWinAverageCharWidth: No presentation space for hwnd");
        return 6;
    }
    FONTMETRICS fm{};
    BOOL ok = GpiQueryFontMetrics(hps, sizeof fm, &fm);
    ERRORID err = ok ? 0 : last_error();
    WinReleasePS(hps);
    if (!ok)
    {
        log_vwrite(1, 4, "OSWinAverageCharWidth: GpiQueryFontMetrics() error [%#x]", (unsigned)err);
        return 6;
    }
    return fm.lAveCharWidth;
}

LONG UtilsScreenTextLines(HWND window, LONG* height)
{
    if (height)
        *height = 0;
    HPS hps = window ? WinGetPS(window) : 0;
    if (!hps)
        return 0;
    static const char sample[] = "Test Text";
    POINTL box[TXTBOX_COUNT] = {};
    BOOL ok = GpiQueryTextBox(hps, (LONG)(sizeof sample - 1), sample, TXTBOX_COUNT, box);
    WinReleasePS(hps);
    LONG text_cy = ok ? box_height(box) : 0;
    // Also keeps the division below from dividing by zero.
    if (text_cy <= 0)
        return 0;
    if (height)
        *height = text_cy;
    // Whole-number division rounds down twice: a screen of 1080 with text 16 high gives 67 lines,
    // and three quarters of that gives 50.
    return WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) / text_cy * 75 / 100;
}
