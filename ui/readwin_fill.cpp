// Filling a read window for its message (title, header fields, text in its view modes, status
// line, attachment list) and laying out its client with the two split bars.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/mletext_file.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "format/bodycopy.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "platform/pm/container.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_menu.h"
#include "platform/pm/pm_mle.h"
#include "platform/pm/pm_pointer.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "transport/pgp.h"
#include "ui/readwin.h"
#include "ui/readwin_internal.h"

namespace {

// Shows a message in the read window and keeps the client's layout. readwin_fill_in sets title,
// text, status line and header fields, then readwin_do_attachments rebuilds the attachment list,
// sets its bar and forces a layout; readwin_fill_in_mle refills just the text after a view
// command. The layout hangs on two heights in the view, measured from the bottom: word3 for the
// attachment bar and word2 for the header bar. Pointer movement arms a bar, a button press starts
// the drag and the release stores the new height, with the two globals here carrying the state
// between these calls.
int g_split_armed = 0;    // 1 the attachment bar, 2 the header bar (under the pointer)
int g_split_dragging = 0; // the bar being dragged with button 1

HWND frame_of(HWND client)
{
    return WinQueryWindow(client, QW_PARENT);
}

// The menu belongs to the frame, the client's parent, so the lookup goes there. A frame without a
// menu counts as unchecked.
bool menu_checked(HWND client, ULONG id)
{
    HWND menu = WinWindowFromID(frame_of(client), FID_MENU);
    return menu && (SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_CHECKED))) &
                    MIA_CHECKED);
}

std::string cut(const char* text, size_t width)
{
    char* s = UtilsStrAbbreviate(text ? text : "", width, 3);
    std::string r = s ? s : "";
    std::free(s);
    return r;
}

// An HTML body turned into text comes between "<html>" and "</html>" lines: the text alone.
void strip_html_markers(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Closed before the same path is opened again for truncating and writing.
    in.close();
    auto starts = [&](const char* head) { return text.compare(0, std::strlen(head), head) == 0; };
    size_t head = starts("<html>\r\n") ? 8 : starts("<html>\n") ? 7 : 0;
    if (!head)
        return;
    std::string tail = text.size() >= 9 && text.compare(text.size() - 9, 9, "</html>\r\n") == 0 ? "</html>\r\n"
                       : text.size() >= 8 && text.compare(text.size() - 8, 8, "</html>\n") == 0 ? "</html>\n"
                                                                                                 : "";
    std::string body = text.substr(head, text.size() - head - tail.size());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
}

// A raw view imports the message file itself and ignores the header and body flags. Otherwise each
// wanted part is written to a temporary file, imported, and then the file is deleted and its path
// freed. Refresh stays off until the caret and scroll position are back at the start, so the steps
// in between are not drawn.
void fill_text(HWND client, MessageRecord* msg, const char* path, bool header, bool body, bool raw)
{
    HWND mle = WinWindowFromID(client, RW_TEXT);
    WinSendMsg(mle, MLM_DISABLEREFRESH, MPVOID, MPVOID);
    WinSetWindowText(mle, "");
    if (raw)
        ImportTextFromFile(mle, path, 1);
    else
    {
        if (header)
            if (char* h = ParseCopyHeaderToFile(msg, nullptr))
            {
                ImportTextFromFile(mle, h, 1);
                DosDelete(h);
                std::free(h);
            }
        if (body)
            if (char* b = readwin_body_file(msg, 0))
            {
                ImportTextFromFile(mle, b, 0);
                DosDelete(b);
                std::free(b);
            }
    }
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    WinSendMsg(mle, MLM_SETFIRSTCHAR, MPFROMLONG(0), MPVOID);
    WinSendMsg(mle, MLM_ENABLEREFRESH, MPVOID, MPVOID);
}

// The list is emptied first, so a message without this header shows no entries from the one
// before. A missing name still leaves the address in angle brackets.
void fill_list(HWND list, MessageRecord* msg, const char* header)
{
    WinSendMsg(list, LM_DELETEALL, MPVOID, MPVOID);
    const char* value = ParseGetCachedHeader(msg, header);
    NameAndId* names = value ? ParseMakeNameAndIdList(value) : nullptr;
    for (NameAndId* n = names; n; n = n->next)
    {
        std::string line = std::string(n->name ? n->name : "") + " <" + (n->address ? n->address : "") + ">";
        WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(line.c_str()));
    }
    ParseFreeNameAndIdList(&names);
}

void set_entry(HWND client, ULONG id, const char* text)
{
    HWND h = WinWindowFromID(client, id);
    // The limit is set before the text because it bounds what the field accepts.
    WinSendMsg(h, EM_SETTEXTLIMIT, MPFROMSHORT(256), MPVOID);
    WinSetWindowText(h, "");
    WinSetWindowText(h, text ? text : "");
}

// Negative sizes become 0, since the formulas in readwin_on_size can go below zero in a small
// window. The window is put on top only when extra holds SWP_ZORDER; without that flag the order
// stays as it is.
void place(HWND client, ULONG id, LONG x, LONG y, LONG cx, LONG cy, ULONG extra = 0)
{
    WinSetWindowPos(WinWindowFromID(client, id), extra ? HWND_TOP : 0, x, y, cx < 0 ? 0 : cx, cy < 0 ? 0 : cy,
                    SWP_MOVE | SWP_SIZE | SWP_SHOW | extra);
}

void client_size(HWND client, LONG* cx, LONG* cy)
{
    RECTL r{};
    WinQueryWindowRect(client, &r);
    *cx = r.xRight - r.xLeft;
    *cy = r.yTop - r.yBottom;
}

// Passes the same size as old and new, so the layout is redone without a height change that would
// shift the header bar. An empty client is skipped.
void relayout(HWND client)
{
    LONG cx, cy;
    client_size(client, &cx, &cy);
    if (cx && cy)
        WinSendMsg(client, WM_SIZE, MPFROM2SHORT(cx, cy), MPFROM2SHORT(cx, cy));
}

} // namespace

char* readwin_body_file(MessageRecord* msg, int preview_kb)
{
    char* b = ParseMIMECopyBody(msg, PARSE_BODY_PLAIN_HTMLIZE, preview_kb, 0, nullptr);
    if (b)
        strip_html_markers(b);
    return b;
}

void readwin_set_status(HWND client, const char* text)
{
    WinSetWindowText(WinWindowFromID(client, RW_STATUS), text ? text : "");
}

// Returns 0 when there is no message, no message file, or the window has gone; 1 once filled.
int readwin_fill_in(MessageRecord* msg, MessageView* view, HWND client)
{
    log_write(4, 1, "readwin_fill_in: enter");
    char* path = msg ? MessageFilefile(msg, 1) : nullptr;
    if (!path)
        return 0;
    TrayUpdateText();
    bool header = menu_checked(client, RWC_VIEW_HEADER), body = menu_checked(client, RWC_VIEW_BODY),
         raw = menu_checked(client, RWC_VIEW_RAW);

    std::string from_name = msg->from_name && *msg->from_name ? msg->from_name : (msg->from_address ? msg->from_address : "");
    char title[256];
    std::snprintf(title, sizeof title, "Read: %s - From: %s", cut(msg->subject, 30).c_str(), cut(from_name.c_str(), 25).c_str());
    WinSetWindowText(frame_of(client), title);

    MessageReceiveAsFAX(msg, path);
    // The window can disappear during the call above, so it is tested before its controls are
    // touched, and the path is still freed.
    if (!WinIsWindow(0, client))
    {
        std::free(path);
        return 0;
    }
    AcctRecord* acct = msg->folder ? msg->folder->acct : nullptr;
    log_write(4, 1, "readwin_fill_in_mle: enter");
    // An account setting can switch a part on even if its menu item is unchecked. Later view
    // commands go through readwin_fill_in_mle, which looks at the menu alone.
    fill_text(client, msg, path, header || (acct && acct->view_header), body || (acct && acct->view_body),
              raw || (acct && acct->view_full));
    log_write(4, 1, "readwin_fill_in_mle: leave");

    if (view)
    {
        char status[256];
        // A PGP status is shown once: it is copied and then emptied, so the next message gets the
        // welcome line with its List-Id instead. strncpy adds no terminator when the text fills
        // the buffer, hence the explicit zero.
        if (PgpStatusText[0])
        {
            std::strncpy(status, PgpStatusText, sizeof status - 1);
            status[sizeof status - 1] = 0;
            PgpStatusText[0] = 0;
        }
        else
        {
            const char* list_id = ParseGetCachedHeader(msg, "List-Id");
            std::snprintf(status, sizeof status, "%s. %s", kReadWinWelcome, list_id ? list_id : "");
        }
        UtilsStrReplace(&view->text, status);
        readwin_set_status(client, status);
    }

    const char* from = ParseGetCachedHeader(msg, "From");
    NameAndId* names = from ? ParseMakeNameAndIdList(from) : nullptr;
    // Stays "(null)" when the header is missing or yields no address. Only the first sender is
    // shown, and without a name the address appears without brackets.
    std::string from_text = "(null)";
    if (names && names->address)
        from_text = names->name && *names->name ? std::string(names->name) + " <" + names->address + ">"
                                                : std::string(names->address);
    ParseFreeNameAndIdList(&names);
    set_entry(client, RW_FROM, from_text.c_str());
    set_entry(client, RW_DATE, ParseGetCachedHeader(msg, "Date"));
    fill_list(WinWindowFromID(client, RW_TO), msg, "To");
    fill_list(WinWindowFromID(client, RW_CC), msg, "Cc");
    set_entry(client, RW_SUBJECT, msg->subject);
    readwin_do_attachments(path, view, client);
    std::free(path);
    log_write(4, 1, "readwin_fill_in: leave");
    return 1;
}

// Flips the item matching cmd and writes all three check marks back; a cmd that matches none just
// refills the text with the current modes.
int readwin_fill_in_mle(HWND client, ULONG cmd)
{
    MessageView* view = readwin_view(client);
    char* path = view && view->record ? MessageFilefile(view->record, 1) : nullptr;
    if (!path)
        return 0;
    HWND menu = WinWindowFromID(frame_of(client), FID_MENU);
    bool state[3] = {menu_checked(client, RWC_VIEW_HEADER), menu_checked(client, RWC_VIEW_BODY),
                     menu_checked(client, RWC_VIEW_RAW)};
    const ULONG ids[3] = {RWC_VIEW_HEADER, RWC_VIEW_BODY, RWC_VIEW_RAW};
    for (int i = 0; i < 3; i++)
    {
        if (ids[i] == cmd)
            state[i] = !state[i];
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(ids[i], TRUE),
                   MPFROM2SHORT(MIA_CHECKED, state[i] ? MIA_CHECKED : 0));
    }
    HWND frame = frame_of(client);
    // Raw view ignores the header and body choices, so their items are disabled while it is on.
    // Their check marks survive and apply again when raw is switched off.
    UtilsEnableMenuItem(frame, RWC_VIEW_HEADER, !state[2]);
    UtilsEnableMenuItem(frame, RWC_VIEW_BODY, !state[2]);
    fill_text(client, view->record, path, state[0], state[1], state[2]);
    std::free(path);
    return 1;
}

void readwin_do_attachments(const char* path, MessageView* view, HWND client)
{
    (void)path;
    log_write(4, 1, "readwin_do_attachments: in");
    if (!view || !client)
        return;
    HWND cnr = WinWindowFromID(client, RW_ATTACH);
    // The records are freed while the view still points at them, and the pointers are cleared
    // before the list is filled again, so no freed record stays reachable.
    AssocAttachmentFreeAll(view->attach_first, cnr);
    view->attach_first = view->attach_last = nullptr;
    MessageFillAttachList(cnr, view);
    // Must precede the layout, which reads word3. The value 4 gives the container a height of 4 -
    // 4 = 0, so a message without attachments shows no list.
    view->word3 = view->attach_first ? g_global.readwin_splitpos : 4;
    relayout(client);
}

void readwin_on_size(HWND client, LONG old_cy, LONG W, LONG H)
{
    MessageView* view = readwin_view(client);
    if (!view || !W || !H)
        return;
    // A value of -1 means the bar has not been placed yet, so the saved position is used, within a
    // limit.
    if (view->word2 == -1)
    {
        view->word2 = g_global.readwin_vertsplitpos;
        // In a small window the To and Cc lists take at most a quarter of the height they share
        // with the text (and two rows at least).
        LONG shared = (H - 94) - ((view->word3 ? view->word3 : 4) + 27);
        LONG most = std::max<LONG>(2 * 16 + 4, shared / 4);
        if ((H - 94) - view->word2 > most)
            view->word2 = (int32_t)((H - 94) - most);
    }
    else
        view->word2 += (int32_t)(H - old_cy);
    LONG s = view->word2, a = view->word3 ? view->word3 : 4;
    for (const ReadWinButton& b : kReadWinButtons)
        place(client, b.id, b.x, H - 31, 28, 28);
    place(client, RW_FROM_LABEL, 4, H - 60, 40, 24);
    place(client, RW_FROM, 50, H - 59, W / 2 - 56, 20);
    place(client, RW_DATE_LABEL, W / 2 + 4, H - 60, 40, 24);
    place(client, RW_DATE, W / 2 + 46, H - 59, W / 2 - 50, 20);
    place(client, RW_TO_LABEL, 4, H - 86, 40, 24);
    LONG list_h = (H - 60) - (s + 30) - 4;
    place(client, RW_TO, 47, s + 30, W / 2 - 50, list_h);
    place(client, RW_CC_LABEL, W / 2 + 4, H - 86, 40, 24);
    place(client, RW_CC, W / 2 + 46, s + 30, W / 2 - 50, list_h);
    place(client, RW_SUBJECT_LABEL, 4, s + 4, 64, 24, SWP_ZORDER);
    place(client, RW_SUBJECT, 72, s + 5, W - 79, 20, SWP_ZORDER);
    place(client, RW_ATTACH, 2, 25, W - 4, a - 4);
    place(client, RW_TEXT, 0, a + 26, W, s - a - 27);
    place(client, RW_STATUS, 7, 3, W - 14, 18);
}

void readwin_split_pointer(HWND client, LONG y)
{
    MessageView* view = readwin_view(client);
    if (!view)
        return;
    LONG a = view->word3, s = view->word2;
    // The hit zones are the gaps between controls: the attachment list ends at a + 21 and the text
    // starts at a + 26, then the text ends at s - 1. With a = 4 the first zone is 25 to 30.
    if (y >= a + 21 && y <= a + 26)
        g_split_armed = 1;
    else if (y >= s - 1 && y <= s + 1)
        g_split_armed = 2;
    else
        g_split_armed = 0;
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, g_split_armed ? SPTR_SIZENS : SPTR_ARROW, FALSE));
}

int readwin_split_drag(HWND client, LONG y)
{
    (void)y;
    if (!g_split_armed)
        return 0;
    g_split_dragging = g_split_armed;
    // Capture makes the button release reach this client even when the pointer has left it;
    // readwin_split_end gives it back.
    WinSetCapture(HWND_DESKTOP, client);
    return 1;
}

// The bar moves only here, at the release, using its y. The return is 0 when no drag was running,
// so the event can be handled otherwise.
int readwin_split_end(HWND client, LONG y)
{
    if (!g_split_dragging)
        return 0;
    int bar = g_split_dragging;
    g_split_dragging = 0;
    WinSetCapture(HWND_DESKTOP, 0);
    MessageView* view = readwin_view(client);
    if (!view)
        return 1;
    LONG cx, H;
    client_size(client, &cx, &H);
    // The 2-pixel bar moves inside its bounds: the attachment bar between y 27 and S - 32, the
    // header bar between A + 57 and H - 120.
    if (bar == 1)
    {
        // The upper bound leaves the text 30 pixels: word3 becomes at most word2 - 57, and word2 -
        // word3 - 27 is then 30. The lower bound is tested last, so it wins when a small window
        // makes the two cross.
        LONG lo = 27, hi = view->word2 - 32 - 2, bottom = y;
        if (bottom > hi)
            bottom = hi;
        if (bottom < lo)
            bottom = lo;
        // The bar lies 23 above word3, so the lowest position, 27, stores 4, the same value as for
        // a message without attachments.
        view->word3 = (int32_t)(bottom - 23);
    }
    else
    {
        // The lower bound keeps the same 30 pixels of text, and the upper one leaves the To and Cc
        // lists H - 94 - (H - 120) = 26.
        LONG lo = view->word3 + 57, hi = H - 120, bottom = y;
        if (bottom > hi)
            bottom = hi;
        if (bottom < lo)
            bottom = lo;
        view->word2 = (int32_t)bottom;
    }
    relayout(client);
    WinInvalidateRect(client, nullptr, TRUE);
    return 1;
}
