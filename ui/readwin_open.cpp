// Opening read windows on messages (creation, children, menu and position), opening one section
// of a message by its kind, and opening a message file or an attached message in a read window.
#include "ui/readwin.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "address/addrwin.h"
#include "core/cmdline.h"
#include "core/filedir.h"
#include "core/ipc.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/settings.h"
#include "core/url.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/cid.h"
#include "format/decode.h"
#include "format/flowed.h"
#include "format/mime.h"
#include "format/mimetype.h"
#include "format/writer.h"
#include "platform/dos/dos.h"
#include "platform/pm/container.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_menu.h"
#include "platform/pm/pm_mle.h"
#include "platform/pm/pm_pointer.h"
#include "platform/pm/pm_presparam.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/external.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_bounce.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "transport/pgp.h"
#include "transport/tnef.h"
#include "ui/message_read_cmd.h"
#include "ui/readwin_internal.h"

// Builds a read window around a message, takes it down again, and opens single sections or message
// files. ReadWinCreateWin ties three records to a new frame: the message's own window handle, the
// MessageView in the frame's QWL_USER, and an entry in g_open under g_open_lock. readwin_release
// undoes all three, and readwin_close then destroys the frame. ReadWinDocumentOpen decodes an
// attachment into the temporary folder and picks a handler for it. Attached messages and
// command-line files are instead added to a scratch folder and handed to MessageReadMessage.
const ReadWinButton kReadWinButtons[17] = {
    {5659, 2},   {5662, 30},  {1082, 58},  {1062, 86},  {19834, 119}, {1084, 152}, {5026, 185}, {6002, 218}, {6004, 246},
    {6006, 274}, {6008, 307}, {6010, 335}, {6012, 363}, {6014, 396},  {6016, 424}, {6020, 457}, {1244, 490},
};
// The To and Cc list boxes are not in the ring, so Tab goes from the date straight to the subject.
const ULONG kReadWinFocusRing[5] = {RW_FROM, RW_DATE, RW_SUBJECT, RW_TEXT, RW_ATTACH};
const char* const kReadWinWelcome = " Welcome to the message read window";

namespace {

// One entry of g_open. Read and change it only under g_open_lock.
struct ReadWinOpen
{
    // The frame, not the client; forget and readwin_moved_to look entries up by it.
    HWND hwnd;
    // Not owned. readwin_moved_to replaces it when the window goes on to another message.
    MessageRecord* message;
    // The caller's value as passed; the view keeps it reduced to 0 or 1.
    int window_flag;
};

std::mutex g_open_lock;
std::vector<ReadWinOpen> g_open; // the read windows open, oldest first
int g_open_count = 0;            // the cascade index
PFNWP g_frame_proc = nullptr;    // the frame procedure ReadWinFrameProc replaced

// The length counts the terminating zero. A null or empty font name leaves the window with the
// font it already has.
void set_font(HWND hwnd, const char* font)
{
    if (font && *font)
        WinSetPresParam(hwnd, PP_FONTNAMESIZE, (ULONG)std::strlen(font) + 1, (PVOID)font);
}

// The presentation parameters are passed by address with their size, so both colours need to be in
// local variables first.
void set_colours(HWND hwnd, SettingsRgb fore, SettingsRgb back)
{
    LONG f = (LONG)settings_rgb_value(fore), b = (LONG)settings_rgb_value(back);
    WinSetPresParam(hwnd, PP_FOREGROUNDCOLOR, sizeof f, &f);
    WinSetPresParam(hwnd, PP_BACKGROUNDCOLOR, sizeof b, &b);
}

// Each child starts with no size at the origin; readwin_on_size gives it its place later. The
// client is both parent and owner, so the control's notifications arrive there.
HWND child(HWND client, PCSZ cls, PCSZ text, ULONG style, ULONG id)
{
    return WinCreateWindow(client, cls, text, WS_VISIBLE | style, 0, 0, 0, 0, client, HWND_TOP, id, nullptr, nullptr);
}

// Creates the controls and gives all but the buttons their colours and font from g_global. Call it
// once per client, since it does not look for existing children.
void create_children(HWND client)
{
    // BS_NOPOINTERFOCUS keeps a click on the tool bar from taking the focus away from the text or
    // the attachments. The table's x is not used here.
    for (const ReadWinButton& b : kReadWinButtons)
        child(client, WC_BUTTON, "", BS_USERBUTTON | BS_NOPOINTERFOCUS, b.id);
    struct Label
    {
        ULONG id;
        const char* text;
    };
    for (Label l : {Label{RW_FROM_LABEL, "From:"}, Label{RW_DATE_LABEL, "Date:"}, Label{RW_TO_LABEL, "To:"},
                    Label{RW_CC_LABEL, "Cc:"}, Label{RW_SUBJECT_LABEL, "Subject:"}})
    {
        HWND h = child(client, WC_STATIC, l.text, SS_TEXT | DT_CENTER | DT_VCENTER, l.id);
        set_colours(h, g_global.readtforergb, g_global.readtbackrgb);
        set_font(h, g_global.headfont);
    }
    for (ULONG id : {RW_FROM, RW_DATE, RW_SUBJECT})
    {
        HWND h = child(client, WC_ENTRYFIELD, "", ES_READONLY | ES_AUTOSCROLL | ES_MARGIN, id);
        set_colours(h, g_global.readcforergb, g_global.readcbackrgb);
        set_font(h, g_global.headfont);
    }
    for (ULONG id : {RW_TO, RW_CC})
    {
        HWND h = child(client, WC_LISTBOX, "", LS_NOADJUSTPOS, id);
        set_colours(h, g_global.readcforergb, g_global.readcbackrgb);
        set_font(h, g_global.headfont);
    }
    HWND mle = child(client, WC_MLE, "", MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL | MLS_READONLY, RW_TEXT);
    set_colours(mle, g_global.mleforergb, g_global.mlebackrgb);
    set_font(mle, g_global.mlefont);

    HWND cnr = child(client, WC_CONTAINER, "", CCS_EXTENDSEL | CCS_AUTOPOSITION | CCS_READONLY, RW_ATTACH);
    // The container reads only the members named by the CMA_ flags in the message below; a further
    // member set here needs its flag there too.
    CNRINFO info{};
    info.cb = sizeof info;
    info.flWindowAttr = CV_NAME | CV_FLOW;
    info.pszCnrTitle = (PSZ) "Attachments";
    info.slBitmapOrIcon.cx = info.slBitmapOrIcon.cy = 40;
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR | CMA_CNRTITLE | CMA_SLBITMAPORICON));
    set_colours(cnr, g_global.fileforergb, g_global.filebackrgb);
    set_font(cnr, g_global.filefont);

    HWND status = child(client, WC_STATIC, kReadWinWelcome, SS_TEXT | DT_LEFT | DT_VCENTER, RW_STATUS);
    set_colours(status, g_global.statusforergb, g_global.statusbackrgb);
    set_font(status, g_global.statusfont);
    // Has to come last: the subclasses go on the children that exist at this moment.
    readwin_subclass_children(client);
}

// The second parameter is a mask and a value: MIA_CHECKED alone is touched, so other attributes of
// the item such as disabled stay. TRUE makes the search include submenus.
void menu_check(HWND menu, ULONG id, bool on)
{
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_CHECKED, on ? MIA_CHECKED : 0));
}

// Sets which entry a cascade button runs when clicked directly. The default belongs to the submenu
// window, so that is looked up through the cascade's item first; without the item or a submenu
// nothing changes.
void menu_default(HWND menu, ULONG cascade, ULONG item)
{
    MENUITEM mi{};
    if (WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(cascade, TRUE), MPFROMP(&mi)) && mi.hwndSubMenu)
        WinSendMsg(mi.hwndSubMenu, MM_SETDEFAULTITEMID, MPFROMLONG(item), MPVOID);
}

// Brings the menu in line with the account's settings. A message without a folder or account gets
// no view checks, quoting replies and inline forwarding.
void prepare_menu(HWND frame, MessageRecord* msg)
{
    HWND menu = WinWindowFromID(frame, FID_MENU);
    if (!menu)
        return;
    AcctRecord* acct = msg->folder ? msg->folder->acct : nullptr;
    menu_check(menu, RWC_VIEW_HEADER, acct && acct->view_header);
    menu_check(menu, RWC_VIEW_BODY, acct && acct->view_body);
    menu_check(menu, RWC_VIEW_RAW, acct && acct->view_full);
    bool noquote = acct && acct->no_quote;
    menu_default(menu, RWC_REPLY_MENU, noquote ? RWC_REPLY_NOQUOTE : RWC_REPLY_QUOTE);
    menu_default(menu, RWC_REPLY_ALL_MENU, noquote ? RWC_REPLY_ALL_NOQUOTE : RWC_REPLY_ALL_QUOTE);
    // Only the value 2 selects forwarding as an attachment; any other value, or no account, means
    // inline.
    menu_default(menu, RWC_FORWARD, acct && acct->pref_forward == 2 ? RWC_FORWARD_ATTACH : RWC_FORWARD_INLINE);
    // Without a PGP program the key command is removed altogether, not just greyed.
    if (PgpProgramKind == 0)
        WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(RWC_ADD_PUBLIC_KEY, TRUE), MPVOID);
    MessageListMenuEnable(menu, msg, LIST_MENU_READ);
}

// The saved position, cascaded by the open count and kept on the desktop.
void position_frame(HWND frame, int open_before)
{
    const SettingsSwp& s = g_global.readwin_swp;
    ULONG show = SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE;
    // With no saved size the call passes neither SWP_SIZE nor SWP_MOVE, so the frame keeps the
    // place that FCF_SHELLPOSITION gave it.
    if (!s.cx || !s.cy)
    {
        WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, show);
        return;
    }
    LONG x = s.x, y = s.y;
    // In PM coordinates y grows upwards, so each further window lies 18 pixels to the right and
    // lower. With two windows open, a saved 100, 300 becomes 136, 264.
    if (g_global.readwinoffset)
    {
        x += 18 * open_before;
        y -= 18 * open_before;
    }
    LONG desk_w = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), desk_h = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    if (x + s.cx > desk_w)
        x = desk_w - s.cx;
    if (y + s.cy > desk_h)
        y = desk_h - s.cy;
    // The checks against 0 come after those against the far edges, so they win for a window larger
    // than the desktop: 1100 wide on 1024 gives x = -76, then 0, and the left edge stays visible.
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    WinSetWindowPos(frame, HWND_TOP, x, y, s.cx, s.cy, SWP_SIZE | SWP_MOVE | show);
}

// Must run before WinCreateStdWindow names the class. The query keeps later windows from
// registering it again.
void ensure_class()
{
    CLASSINFO ci{};
    if (!WinQueryClassInfo(0, "CorvelReadWin", &ci))
        WinRegisterClass(0, "CorvelReadWin", ReadWinWndProc, CS_SIZEREDRAW | CS_CLIPSIBLINGS | CS_CLIPCHILDREN, 0);
}

// Takes g_open_lock itself, and std::mutex is not recursive, so a caller must not hold it. An
// unknown frame is ignored.
void forget(HWND frame)
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    for (auto it = g_open.begin(); it != g_open.end(); ++it)
        if (it->hwnd == frame)
        {
            g_open.erase(it);
            return;
        }
}

} // namespace

// 1 while ReadWinCreateWin is building a window; it is put back to 0 on the failure path as well
// as at the end.
int g_readwin_creating = 0;

// The view hangs on the frame, the client's parent. The result is null until ReadWinCreateWin has
// stored it and again after readwin_release, so callers have to test it.
MessageView* readwin_view(HWND client)
{
    HWND c = readwin_client_of(client);
    return c ? static_cast<MessageView*>(WinQueryWindowPtr(WinQueryWindow(c, QW_PARENT), QWL_USER)) : nullptr;
}

// Climbs the parent chain until the class name matches, so a child at any depth and the client
// itself both work. A frame gives 0, because the climb only goes upwards.
HWND readwin_client_of(HWND window)
{
    char cls[32];
    for (HWND w = window; w && w != HWND_DESKTOP; w = WinQueryWindow(w, QW_PARENT))
        if (WinQueryClassName(w, sizeof cls, cls) && !std::strcmp(cls, "CorvelReadWin"))
            return w;
    return 0;
}

AcctRecord* readwin_acct(const MessageView* view)
{
    return view && view->record && view->record->folder ? view->record->folder->acct : nullptr;
}

// Keeps g_hwnd_active_frame up to date, then passes every message on to the procedure it replaced.
MRESULT EXPENTRY ReadWinFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_QUIT)
        log_write(4, 1, "ReadWinFrameProc: WM_QUIT");
    else if (msg == WM_FOCUSCHANGE)
    {
        // The low word of mp2 is nonzero when the focus is gained. On a loss the global is cleared
        // only if it still names this frame, so a frame that has already claimed it is not wiped
        // out.
        if (SHORT1FROMMP(mp2))
            g_hwnd_active_frame = hwnd;
        else if (g_hwnd_active_frame == hwnd)
            g_hwnd_active_frame = 0;
    }
    return g_frame_proc ? g_frame_proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Returns the frame, or 0 without a message or when creation fails. A message has at most one
// window: a second call restores and activates the one it has.
HWND ReadWinCreateWin(MessageRecord* msg, int window_flag)
{
    log_vwrite(4, 1, "ReadWinCreateWin(%02d): start", UtilsThreadId());
    if (!msg)
        return 0;
    // The stored handle is tested with WinIsWindow because it may outlast its window; a stale one
    // leads to a new window.
    if (message_read_win(msg) && WinIsWindow(0, message_read_win(msg)))
    {
        WinSetWindowPos(message_read_win(msg), HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ACTIVATE | SWP_SHOW | SWP_ZORDER);
        log_write(4, 1, "ReadWinCreateWin: already open");
        return message_read_win(msg);
    }
    OSWinThreadAdd(0);
    g_readwin_creating = 1;
    ensure_class();
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_SHELLPOSITION |
                  FCF_TASKLIST | FCF_ICON | FCF_ACCELTABLE;
    HWND client = 0;
    HWND frame =
        WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "CorvelReadWin", "Read Window", 0, NULLHANDLE, RW_FRAME, &client);
    if (!frame || !client)
    {
        log_vwrite(1, 'E', "ReadWinCreateWin: Could not create the read window [%#lx]",
                   (unsigned long)WinGetLastError(0));
        if (frame)
            WinDestroyWindow(frame);
        g_readwin_creating = 0;
        return 0;
    }
    g_frame_proc = WinSubclassWindow(frame, ReadWinFrameProc);
    message_set_read_win(msg, frame);
    set_font(client, g_global.headfont);
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    MessageView* view = MessageViewCreate(msg);
    if (view)
        view->window_flag = window_flag ? 1 : 0;
    // The view must be in place before the children are created and filled, since readwin_view
    // finds it only through this pointer.
    WinSetWindowPtr(frame, QWL_USER, view);
    prepare_menu(frame, msg);
    create_children(client);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(client, RW_ATTACH));
    {
        // The inner block drops the lock before readwin_fill_in, which is long and sends window
        // messages.
        std::lock_guard<std::mutex> lock(g_open_lock);
        g_open.push_back({frame, msg, window_flag});
    }
    readwin_fill_in(msg, view, client);
    // The count is passed before it is raised, so the first window opens without an offset.
    position_frame(frame, g_open_count);
    g_open_count++;
    if (g_ipc_inbox_block)
        std::memset(g_ipc_inbox_block, 0, 4);
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
    g_readwin_creating = 0;
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(client, RW_TEXT));
    log_write(4, 1, "ReadWinCreateWin: done");
    return frame;
}

// Unties the window from its message and frees the view, without destroying the frame. Clearing
// QWL_USER makes a second call for the same window return at the test for a view, so nothing is
// freed or counted twice.
void readwin_release(HWND client, int closing)
{
    HWND frame = WinQueryWindow(client, QW_PARENT);
    auto* view = static_cast<MessageView*>(WinQueryWindowPtr(frame, QWL_USER));
    if (!view)
        return;
    if (g_open_count > 0)
        g_open_count--;
    // A window that goes without a close (the end of the program) may outlive its message.
    if (closing && view->record && message_read_win(view->record) == frame)
        message_set_read_win(view->record, 0);
    // The container window is passed along, so it must still exist here; this is why readwin_close
    // releases first and destroys afterwards.
    AssocAttachmentFreeAll(view->attach_first, WinWindowFromID(client, RW_ATTACH));
    view->attach_first = view->attach_last = nullptr;
    MessageViewFree(view);
    WinSetWindowPtr(frame, QWL_USER, nullptr);
    if (g_hwnd_active_frame == frame)
        g_hwnd_active_frame = 0;
    forget(frame);
}

void readwin_close(HWND client)
{
    log_write(4, 1, "ReadWinWndProc: WM_CLOSE");
    OSWinThreadRemove(0);
    readwin_release(client, 1);
    WinDestroyWindow(WinQueryWindow(client, QW_PARENT));
}

// Changes only the g_open entry; the view and the message's window handle are not touched here.
void readwin_moved_to(HWND frame, MessageRecord* msg)
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    for (ReadWinOpen& w : g_open)
        if (w.hwnd == frame)
            w.message = msg;
}

int ReadWinOpenCount()
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    return (int)g_open.size();
}

// Index 0 is the oldest window, and a close shifts the later ones down. Out of range gives null
// and leaves *window_flag unwritten.
MessageRecord* ReadWinOpenMessage(int index, int* window_flag)
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    if (index < 0 || index >= (int)g_open.size())
        return nullptr;
    if (window_flag)
        *window_flag = g_open[index].window_flag;
    return g_open[index].message;
}

HWND ReadWinOpenFrame(int index)
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    return index >= 0 && index < (int)g_open.size() ? g_open[index].hwnd : 0;
}

// Takes the oldest entry each time, since closing a window removes its entry and moves the next
// one to index 0.
void ReadWinCloseAll()
{
    for (;;)
    {
        HWND frame = ReadWinOpenFrame(0);
        if (!frame)
            break;
        HWND client = WinWindowFromID(frame, FID_CLIENT);
        // A frame that is already gone, or has no client, cannot be closed through its window; its
        // entry is dropped directly, otherwise the loop would meet it for ever.
        if (client && WinIsWindow(0, frame))
            readwin_close(client);
        else
            forget(frame);
    }
    // Entries dropped by forget alone did not lower the count, so it is set back here for the next
    // cascade.
    g_open_count = 0;
}

// ---------------------------------------------------------------------------------------------
// Opening a section

namespace {

// The section's first line cut at its first blank, when the file holds one line only.
std::string single_line_url(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return "";
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n' && line.size() < 8191)
        line += (char)c;
    bool more = false;
    // Blank lines after the first do not count as a second line; any other character does, and the
    // section is then no single URL.
    if (c == '\n')
        while ((c = std::fgetc(f)) != EOF)
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            {
                more = true;
                break;
            }
    std::fclose(f);
    if (more)
        return "";
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    // Trailing blanks are gone by now, so this cuts off following words: "abc def" leaves "abc".
    size_t blank = line.find(' ');
    if (blank != std::string::npos)
        line.resize(blank);
    // Only scheme kinds 1 to 4 count as a URL; anything else gives "", which callers take as "not
    // a URL".
    int kind = UrlSchemeType(line.c_str());
    return kind >= 1 && kind <= 4 ? line : "";
}

// A copy of an association that a launch may own.
AssocRecord* assoc_copy(const AssocRecord* a)
{
    AssocRecord* c = AssocCreateAssoc(nullptr);
    if (!c)
        return nullptr;
    c->enabled = a->enabled;
    c->program_type = a->program_type;
    // The two arrays are matched by index and must keep the same order. A null text is stored as
    // "".
    char** fields[] = {&c->description, &c->extensions, &c->executable, &c->arguments, &c->working_dir,
                       &c->mime_type};
    const char* texts[] = {a->description, a->extensions, a->executable, a->arguments, a->working_dir, a->mime_type};
    for (int i = 0; i < 6; i++)
        UtilsStrReplace(fields[i], texts[i] ? texts[i] : "");
    return c;
}

// The document goes to the program as one argument, never through a command text.
void launch(const AssocRecord* a, const char* path)
{
    if (AssocRecord* copy = assoc_copy(a))
        if (LaunchRecord* r = ExternalLaunchCreate(nullptr, copy))
        {
            UtilsStrReplace(&r->document, path);
            ExternalLaunchStartThread(r);
        }
}

// The desktop's opener, else the text editor.
void open_default(const char* path)
{
    if (OpenViaWPS(path))
        log_vwrite(4, 1, "readwin_attach_open_default: Handled by WPS [%s]", path);
    else
        ExternalStdLaunch("e.exe", path, filedir_kind_dir(FDK_TEMP, nullptr), 1, 1, 1, 0);
}

} // namespace

// Returns the path of the decoded file on the heap, for the caller to free. Null means a failure,
// or an attached message or TNEF section, which have openers of their own.
char* ReadWinDocumentOpen(MessageRecord* msg, const AttachInfo* info)
{
    log_write(4, 1, "ReadWinDocumentOpen");
    if (!msg || !info)
        return nullptr;
    AcctRecord* acct = msg->folder ? msg->folder->acct : nullptr;
    if (info->subtype_code == MIME_SUBTYPE_RFC822)
    {
        Rfc822Open(msg, info);
        return nullptr;
    }
    if (info->subtype_code == MIME_SUBTYPE_MS_TNEF)
    {
        std::free(TNEFMessageOpen(msg, const_cast<AttachInfo*>(info)));
        return nullptr;
    }
    std::string name = info->subtype_code == MIME_SUBTYPE_PGPKEY ? "pubkey.pgp" : readwin_attach_file_name(info, 1);
    int temporary = 0;
    AssocRecord* a = AssocQueryAssoc(info->display_name, info->type, info->subtype, &temporary);
    // An association without a program counts as none, so the document goes to the default opener.
    // A temporary one is freed here and its flag cleared, so that the end does not free it again.
    if (a && (!a->executable || !*a->executable))
    {
        if (temporary)
            AssocFreeAssoc(a);
        a = nullptr;
        temporary = 0;
    }
    const char* temp = filedir_kind_dir(FDK_TEMP, acct);
    std::string target = std::string(temp && *temp ? temp : ".") + "/" + name;
    char* path = MessageFilefile(msg, 1);
    char* result = nullptr;
    bool decode = true;
    if (!path)
    {
        MessageMissingFileNote("Missing Message", msg->file_name);
        goto done;
    }
    // The question comes only if the account asks for it and the file exists. Any answer but Ok
    // keeps the existing file and skips decoding together with the steps that rework the result.
    if (acct && acct->ask_rep_att && access(target.c_str(), F_OK) == 0 &&
        UtilsAskOkCancel(HWND_DESKTOP, "Open Document",
                         "An document file already exists with this name.\nPress Ok to overwrite the existing "
                         "file\nCancel to use the existing file.") != 1)
        decode = false;
    if (decode)
    {
        if (DecodeFile(info, path, target.c_str(), 0) != DECODE_DONE)
        {
            log_write(4, 5, "ReadWinDocumentOpen: Decode() failed.");
            goto done;
        }
        // Works on the file just decoded, in place, so it has to follow DecodeFile.
        if (info->flowed)
            FormatFlowedDeflow(info, target.c_str());
        // For this encoding the path is returned at once and no program is started.
        if (info->transfer_encoding == 4)
        {
            result = UtilsStrdup(target.c_str());
            goto done;
        }
        if (info->subtype_code == MIME_SUBTYPE_HTML)
            HtmlCIDRewriteHTML(msg, target.c_str());
    }
    // From here the path is returned whatever the opener does. The order of the tests matters: a
    // document holding just a URL goes to UtilsOpenUrl even if an association matches its type.
    result = UtilsStrdup(target.c_str());
    if (info->subtype_code == MIME_SUBTYPE_X_VCARD)
        VCardOpen(target.c_str());
    else if (info->subtype_code == MIME_SUBTYPE_PGPKEY)
        readwin_public_key_add(0, acct, path, target.c_str());
    else if (std::string url = single_line_url(target.c_str()); !url.empty())
        UtilsOpenUrl(url.c_str());
    else if (a && strcasecmp(a->executable, ASSOC_NULL_HANDLER) != 0)
        launch(a, target.c_str());
    else if (a)
    {
        int choice = AssocAskOptions(a);
        if (choice == 1 || choice == 2)
            open_default(target.c_str());
        else if (choice == 3)
            launch(a, target.c_str());
    }
    else
        open_default(target.c_str());
// Every exit after the association lookup comes through here, so the association and the message
// path are released once.
done:
    if (temporary)
        AssocFreeAssoc(a);
    std::free(path);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Message files into the scratch folder

namespace {

// The account's transient folder, or its trash when it has none; null without an account.
FolderRecord* scratch_folder(AcctRecord* acct)
{
    return acct ? (acct->transient ? acct->transient : acct->trash) : nullptr;
}

// The folder's directory as a path (heap), NULL without one.
char* folder_dir(FolderRecord* f)
{
    return f && f->path ? UtilsStrdup(f->path) : nullptr;
}

} // namespace

// Decodes the attached message into a new file of the scratch folder, adds it there as a message
// and opens that.
void Rfc822Open(MessageRecord* msg, const AttachInfo* info)
{
    log_write(4, 'I', "Rfc822Open");
    if (!msg || !info)
        return;
    FolderRecord* scratch = scratch_folder(msg->folder ? msg->folder->acct : nullptr);
    // Each step runs only if the one before gave a result, so a non-null path also means that
    // scratch, its directory and the output name exist.
    char* dir = folder_dir(scratch);
    char* out = dir ? FileDirUniqueFile(dir, "msg") : nullptr;
    char* path = out ? MessageFilefile(msg, 1) : nullptr;
    if (path && DecodeFile(info, path, out, 0) == DECODE_DONE)
    {
        // FolderAddMessage takes the bare name beside the folder's path, so base ends up after the
        // last separator of either kind: "a/b\msg1" gives "msg1".
        const char* base = out;
        for (const char* p = out; *p; p++)
            if (*p == '/' || *p == '\\')
                base = p + 1;
        log_vwrite(4, 'I', "[Utils]Rfc822Open: adding [%s]", base);
        if (MessageRecord* added = FolderAddMessage(scratch, scratch->path, base, 1, 1))
            MessageReadMessage(added, 0);
    }
    else if (out)
        DosDelete(out); // the name claimed for a decoding that did not come
    std::free(path);
    std::free(out);
    std::free(dir);
}

// Copies the file into the account's scratch folder and opens the copy, so the user's own file
// stays where it is. Returns 0 or an error code.
int CmdLineRfc822Open(AcctRecord* acct, const char* file)
{
    FolderRecord* scratch = scratch_folder(acct);
    char path[1024] = "";
    char base[260] = "";
    FILE* f = scratch && file ? MsgBuildOpenTempFile(scratch, base, sizeof base, nullptr, path, sizeof path) : nullptr;
    if (!f)
    {
        // ENOENT stands in when errno is 0, as with a missing folder or file name, so that a
        // failure is not returned as 0.
        log_io_error(errno ? errno : ENOENT, "CmdLineRfc822Open", file ? file : "");
        UtilsErrorNoteTitle("Command Line Rfc822 Open I/O", "Could Not Open Message Output File", nullptr);
        return errno ? errno : ENOENT;
    }
    // The temporary file served only to obtain a name; it is closed and removed so that
    // FileDirFcopy creates the file itself.
    std::fclose(f);
    DosDelete(path);
    int rc = FileDirFcopy(file, path);
    if (rc)
        return rc;
    if (MessageRecord* added = FolderAddMessage(scratch, scratch->path, base, 1, 1))
        MessageReadMessage(added, 0);
    return 0;
}

// Picks up a message path left in CMDLINE_MSG_FILE; without that file there is nothing to do.
void ReadWinOpenCommandLineFile()
{
    FILE* f = std::fopen(CMDLINE_MSG_FILE, "r");
    if (!f)
        return;
    char line[512] = "";
    if (!std::fgets(line, sizeof line, f))
        line[0] = 0;
    std::fclose(f);
    // Deleted before the message is opened, so the same request is not taken up a second time,
    // even if opening fails.
    DosDelete(CMDLINE_MSG_FILE);
    line[std::strcspn(line, "\r\n")] = 0;
    // The default account is preferred, else the first in the list; with no account at all the
    // request is dropped.
    AcctRecord* acct = g_acct_default ? g_acct_default : acct_list_first();
    if (*line && acct)
        CmdLineRfc822Open(acct, line);
}
