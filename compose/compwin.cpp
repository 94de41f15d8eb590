// The composition window: its record, creation, child windows, layout, split bars, title and
// close.
#include "compose/compwin.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "compose/compwin_internal.h"
#include "compose/spell_panel.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/process.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/charset.h"
#include "platform/dos/dos.h"
#include "platform/gpi/gpi.h"
#include "store/acct.h"
#include "store/message.h"
#include "store/message_list.h"

namespace {

// Creates, lays out and closes composition windows. CompWinCreateWin moves the caller's request
// into a CompData, stores that in the frame's QWL_USER word, then makes the child windows, fills
// them and adds the record to g_open. Later calls get a window handle and climb to the frame to
// find the record again. Split bars, spell panel and resizing change the record's two split
// positions, and one layout routine places the children from them. CompWinOnClose may refuse;
// otherwise it drops files, links and list entry before it deletes the record and destroys the
// frame.
SemRecord* g_compwin_mutex = nullptr;

// Module state of the main thread (the list also answers the callers' checks from any thread).
std::mutex g_open_lock;
std::vector<CompData*> g_open; // open compositions, oldest first
long g_backup_number = 0;
// The procedure the frames had before they were subclassed. One variable serves all compositions
// because their frames are of the same class.
PFNWP g_frame_proc = nullptr;

// x is a fixed left edge; the vertical place follows the client's height in compwin_layout.
struct ToolButton
{
    ULONG id;
    LONG x;
};
const ToolButton kToolBar[] = {{1024, 2},   {5014, 35},  {19834, 68}, {1084, 101}, {5024, 134},
                               {5026, 162}, {5028, 190}, {5042, 223}, {5046, 251}, {5100, 284},
                               {5078, 312}, {5084, 345}, {1204, 378}, {1202, 406}, {1244, 439}};

// Status fields right-aligned: distance of the left edge from the right edge, width.
struct StatusField
{
    ULONG id;
    LONG from_right;
    LONG cx;
};
// In a client 640 wide the charset field starts at 640 - 349 = 291 and ends at 383, seven short of
// the wrap field at 390. The status line, W - 363 wide from 7, ends at 284, seven short of the
// charset field.
const StatusField kStatusFields[] = {
    {CW_TYPE_FIELD, 50, 43}, {CW_PRIO_FIELD, 112, 55}, {CW_SIG_FIELD, 181, 62}, {CW_WRAP_FIELD, 250, 62},
    {CW_CHARSET_FIELD, 349, 92}};

// Same order as kSpellTexts. The layout takes the buttons in pairs: entries 0 and 1 form the top
// row, 2 and 3 the middle one, 4 and 5 the bottom one.
const ULONG kSpellButtons[] = {CW_SPELL_IGNORE, CW_SPELL_IGNORE_ALL, CW_SPELL_CHANGE,
                               CW_SPELL_CHANGE_ALL, CW_SPELL_ADD, CW_SPELL_STOP};
const char* const kSpellTexts[] = {"Ignore", "Ignore All", "Change", "Change All", "Add To Dictionary",
                                   "Stop Checking"};

// Tests the window, its parent and its grandparent for the frame class "#1" with a client window,
// and reads the record from there. Unlike compwin_get_msgdata it logs nothing and does not check
// the pattern, which suits calls that can come while the frame has no record, during creation or
// destruction.
CompData* data_quiet(HWND window)
{
    HWND frame = window;
    for (int i = 0; i < 3 && frame; i++)
    {
        char cls[16] = "";
        WinQueryClassName(frame, sizeof cls, cls);
        if (!std::strcmp(cls, "#1") && WinWindowFromID(frame, FID_CLIENT))
            break;
        frame = WinQueryWindow(frame, QW_PARENT);
    }
    return frame ? static_cast<CompData*>(WinQueryWindowPtr(frame, QWL_USER)) : nullptr;
}

// The frame's subclass: records the composition frame that has the focus.
MRESULT EXPENTRY compwin_frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_ACTIVATE)
    {
        // On deactivation the handle is cleared only if it is still this frame's, since another
        // composition may already have recorded itself.
        if (SHORT1FROMMP(mp1))
            g_hwnd_active_frame = hwnd;
        else if (g_hwnd_active_frame == hwnd)
            g_hwnd_active_frame = 0;
    }
    // The default procedure covers messages that arrive before the first WinSubclassWindow call
    // has returned.
    return g_frame_proc ? g_frame_proc(hwnd, msg, mp1, mp2) : WinDefFrameProc(hwnd, msg, mp1, mp2);
}

// Children start with no size or position and get both from compwin_layout. The client is parent
// and owner, so their notifications go to it.
HWND make_child(HWND client, PCSZ cls, PCSZ text, ULONG style, ULONG id, void* ctl = nullptr)
{
    return WinCreateWindow(client, cls, text, style, 0, 0, 0, 0, client, HWND_TOP, id, ctl, nullptr);
}

// The length counts the terminating zero. A null or empty font name leaves the control's default
// font.
void set_font(HWND w, const char* font)
{
    if (w && font && *font)
        WinSetPresParam(w, PP_FONTNAMESIZE, (ULONG)std::strlen(font) + 1, (PVOID)font);
}

void set_colours(HWND w, SettingsRgb fore, SettingsRgb back)
{
    if (!w)
        return;
    ULONG f = (ULONG)settings_rgb_value(fore), b = (ULONG)settings_rgb_value(back);
    WinSetPresParam(w, PP_FOREGROUNDCOLOR, sizeof f, &f);
    WinSetPresParam(w, PP_BACKGROUNDCOLOR, sizeof b, &b);
}

const char* head_font()
{
    return *g_global.headfont ? g_global.headfont : "9.WarpSans";
}

// User buttons are drawn by their owner, and BS_NOPOINTERFOCUS keeps the focus in the text field
// while the mouse clicks them.
void compwin_create_toolbar(HWND client)
{
    for (const ToolButton& b : kToolBar)
        make_child(client, WC_BUTTON, "", WS_VISIBLE | BS_USERBUTTON | BS_NOPOINTERFOCUS, b.id);
}

// Makes the controls once for the window's life. The spell controls lack WS_VISIBLE and stay
// hidden until compwin_show_spell_panel shows them. Fonts and colours come last because they are
// set through the finished windows.
void compwin_create_controls(HWND client, const CompData* d)
{
    const ULONG vis = WS_VISIBLE;
    make_child(client, WC_STATIC, "To:", vis | SS_TEXT | DT_CENTER | DT_VCENTER, CW_TO_LABEL);
    make_child(client, WC_COMBOBOX, "", vis | CBS_DROPDOWN | WS_TABSTOP, CW_TO_COMBO);
    make_child(client, WC_LISTBOX, "", vis | LS_NOADJUSTPOS, CW_TO_LIST);
    make_child(client, WC_BUTTON, "", vis | BS_USERBUTTON | BS_NOPOINTERFOCUS, CW_TO_ADD);
    make_child(client, WC_BUTTON, "", vis | BS_USERBUTTON | BS_NOPOINTERFOCUS, CW_TO_REMOVE);
    make_child(client, WC_BUTTON, "Cc:", vis | BS_PUSHBUTTON | BS_NOPOINTERFOCUS, CW_CC_BUTTON);
    make_child(client, WC_COMBOBOX, "", vis | CBS_DROPDOWN | WS_TABSTOP, CW_CC_COMBO);
    make_child(client, WC_LISTBOX, "", vis | LS_NOADJUSTPOS, CW_CC_LIST);
    make_child(client, WC_BUTTON, "", vis | BS_USERBUTTON | BS_NOPOINTERFOCUS, CW_CC_ADD);
    make_child(client, WC_BUTTON, "", vis | BS_USERBUTTON | BS_NOPOINTERFOCUS, CW_CC_REMOVE);
    make_child(client, WC_STATIC, "Subject:", vis | SS_TEXT | DT_CENTER | DT_VCENTER, CW_SUBJ_LABEL);
    make_child(client, WC_ENTRYFIELD, "", vis | ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP, CW_SUBJECT);
    // An entry field takes only 32 characters unless told otherwise. With this limit
    // compwin_update_title can read the whole subject into its buffer of COMPWIN_TEXT_MAX + 1.
    for (ULONG id : {CW_TO_COMBO, CW_CC_COMBO, CW_SUBJECT})
        WinSendMsg(WinWindowFromID(client, id), EM_SETTEXTLIMIT, MPFROMSHORT(COMPWIN_TEXT_MAX), MPVOID);

    // Names beside the icons, flowed into columns: the area is one icon high.
    CNRINFO info{};
    info.cb = sizeof info;
    info.flWindowAttr = CV_NAME | CV_FLOW;
    info.pszCnrTitle = (PSZ) "Attachments";
    info.slBitmapOrIcon.cx = info.slBitmapOrIcon.cy = 40;
    HWND cnr = make_child(client, WC_CONTAINER, "", vis | CCS_READONLY | CCS_SINGLESEL, CW_ATTACH);
    // The container takes only the fields of info that these flags name.
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR | CMA_CNRTITLE | CMA_SLBITMAPORICON));

    // With an external editor there is no CW_BODY window at all, so code that uses the body must
    // first test that it exists.
    if (!d->external_editor)
    {
        ULONG style = vis | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL;
        if (d->wrap_mode != COMPWIN_WRAP_NONE)
            style |= MLS_HSCROLL;
        make_child(client, WC_MLE, "", style | WS_TABSTOP, CW_BODY);
    }

    make_child(client, WC_LISTBOX, "Suggestions", LS_NOADJUSTPOS, CW_SPELL_LIST);
    for (size_t i = 0; i < sizeof kSpellButtons / sizeof *kSpellButtons; i++)
        make_child(client, WC_BUTTON, kSpellTexts[i], BS_PUSHBUTTON, kSpellButtons[i]);
    HWND field = make_child(client, WC_ENTRYFIELD, "", ES_AUTOSCROLL | ES_MARGIN, CW_SPELL_FIELD);
    WinSendMsg(field, EM_SETTEXTLIMIT, MPFROMSHORT(COMPWIN_TEXT_MAX), MPVOID);

    // Fonts and colours of the groups.
    for (ULONG id : {CW_TO_LABEL, CW_CC_BUTTON, CW_SUBJ_LABEL, CW_TO_COMBO, CW_CC_COMBO, CW_SUBJECT, CW_TO_LIST,
                     CW_CC_LIST, CW_SPELL_LIST, CW_SPELL_FIELD})
        set_font(WinWindowFromID(client, id), head_font());
    for (ULONG id : {CW_TO_LABEL, CW_CC_BUTTON, CW_SUBJ_LABEL})
        set_colours(WinWindowFromID(client, id), g_global.comptforergb, g_global.comptbackrgb);
    for (ULONG id : {CW_TO_COMBO, CW_CC_COMBO, CW_SUBJECT, CW_TO_LIST, CW_CC_LIST, CW_SPELL_LIST, CW_SPELL_FIELD})
        set_colours(WinWindowFromID(client, id), g_global.compcforergb, g_global.compcbackrgb);
    if (HWND body = WinWindowFromID(client, CW_BODY))
    {
        set_font(body, g_global.mlefont);
        set_colours(body, g_global.mleforergb, g_global.mlebackrgb);
    }
    set_font(cnr, g_global.filefont);
    set_colours(cnr, g_global.fileforergb, g_global.filebackrgb);
}

void compwin_create_status(HWND client, const CompData* d)
{
    HWND line = make_child(client, WC_STATIC, d->status_text.c_str(), WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER,
                           CW_STATUS);
    set_font(line, g_global.statusfont);
    set_colours(line, g_global.statusforergb, g_global.statusbackrgb);
    // Matched by index with kStatusFields. "Normal" agrees with the starting priority 2, and the
    // empty charset text is filled in after the loop.
    const char* texts[] = {"MIME", "Normal", "No sig", "No wrap", ""};
    for (size_t i = 0; i < sizeof kStatusFields / sizeof *kStatusFields; i++)
    {
        HWND f = make_child(client, WC_STATIC, texts[i], WS_VISIBLE | SS_TEXT | DT_CENTER | DT_VCENTER,
                            kStatusFields[i].id);
        set_font(f, g_global.statusfont);
        set_colours(f, g_global.statusforergb, g_global.statusbackrgb);
    }
    compwin_set_field(client, CW_CHARSET_FIELD, compwin_charset_text(client, d->charset));
}

void compwin_init_mle(HWND client)
{
    HWND body = WinWindowFromID(client, CW_BODY);
    if (!body)
        return;
    // MLFIE_CFTEXT makes the control exchange text with a carriage return and line feed at line
    // ends.
    WinSendMsg(body, MLM_FORMAT, MPFROMLONG(MLFIE_CFTEXT), MPVOID);
    WinSendMsg(body, MLM_SETWRAP, MPFROMLONG(TRUE), MPVOID);
}

void compwin_fill_from_request(HWND client, CompData* d)
{
    compwin_fill_addresses(client, d);
    WinSetWindowText(WinWindowFromID(client, CW_SUBJECT), d->req.subject ? d->req.subject : "");
    HWND body = WinWindowFromID(client, CW_BODY);
    if (body && !d->initial_body.empty())
    {
        // The body was read as a text stream, with bare line feeds, so the format is switched for
        // the insertion and put back afterwards.
        WinSendMsg(body, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS), MPVOID);
        WinSetWindowText(body, d->initial_body.c_str());
        WinSendMsg(body, MLM_FORMAT, MPFROMLONG(MLFIE_CFTEXT), MPVOID);
        WinSendMsg(body, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
        // Loading the text must not count as an edit by the user, and undo must not be able to
        // take the loaded text away.
        WinSendMsg(body, MLM_SETCHANGED, MPFROMLONG(FALSE), MPVOID);
        WinSendMsg(body, MLM_RESETUNDO, MPVOID, MPVOID);
    }
    MessageRecord* first = d->req.source_list ? d->req.source_list->record : nullptr;
    // Three sources of attachments: an inline forward takes those of its source message; a request
    // with a message list but no source, and attach_first off, takes those of the first listed
    // message; anything else uses the attachments named in the request.
    if (d->req.kind == COMP_KIND_FORWARD_INLINE && d->req.source)
        compwin_do_attachments(client, d, d->req.source);
    else if (first && d->req.source_list && !d->req.source && !d->req.attach_first)
        compwin_do_attachments(client, d, first);
    else
        compwin_take_request_attachments(client, d);
}

// The text of a body file, read as a text stream.
std::string read_file(const char* path)
{
    // A file that cannot be opened is logged and gives an empty text, so the window still opens. A
    // text of 20,000 bytes arrives in blocks of 8192, 8192 and 3616.
    std::string text;
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, "CompWinCreateWin", path);
        return text;
    }
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        text.append(block, n);
    std::fclose(in);
    return text;
}

void ensure_class()
{
    // The first composition registers the class; later ones find it and skip the call.
    CLASSINFO ci{};
    if (!WinQueryClassInfo(0, "CorvelCompWin", &ci))
        WinRegisterClass(0, "CorvelCompWin", CompWinWndProc, CS_SIZEREDRAW | CS_CLIPSIBLINGS, 0);
}

void place_window(HWND frame, int n)
{
    const SettingsSwp& s = g_global.compwin_swp;
    // Without a saved size the window keeps the place the shell chose (FCF_SHELLPOSITION) and is
    // only shown. Otherwise n, the number of compositions already open, sets how far it is
    // cascaded.
    if (s.cx > 0 && s.cy > 0)
    {
        LONG dw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), dh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
        POINTL p = compwin_cascade(s.x, s.y, s.cx, s.cy, n, dw, dh);
        WinSetWindowPos(frame, HWND_TOP, p.x, p.y, s.cx, s.cy,
                        SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    }
    else
        WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
}

void charset_notice(const CompData* d)
{
    // The notice needs all of these: the warning setting at 1, no_repfwd_charset off, a charset
    // other than the default one, and a class of at least CHARSET_CLASS_8BIT.
    if (g_global.pref_charset_warn != 1 || g_global.no_repfwd_charset || d->charset == g_global.charset ||
        ConvertCharsetClassOfRow(d->charset) < CHARSET_CLASS_8BIT)
        return;
    char text[512];
    std::snprintf(text, sizeof text,
                  "Notice:\nThe message's character set [%s] is different from the Default Character Set [%s].\n\n"
                  "The Charset may be changed for the message with the Options::Character_Set menu.",
                  ConvertCharsetNameOfRow(d->charset), ConvertCharsetNameOfRow(g_global.charset));
    UtilsFyiBoxAsync("Character Set change", text);
}

} // namespace

// ---------------------------------------------------------------------------------------------

CompData* compwin_get_msgdata(HWND window)
{
    // The checked lookup: a missing record and one without the test pattern are both logged and
    // give null. CompWinOnClose zeroes the pattern before it deletes a record.
    CompData* d = data_quiet(window);
    if (!d)
    {
        log_write(1, 4, "compwin_get_msgdata: NULL pointer for CompData");
        return nullptr;
    }
    if (d->pattern != COMPWIN_PATTERN)
    {
        log_write(1, 4, "compwin_get_msgdata: Invalid test pattern in structure for CompData");
        return nullptr;
    }
    return d;
}

// An account named Work gives " Account [Work] compose"; a missing record, account or name leaves
// the brackets empty.
std::string compwin_status_text(const CompData* d)
{
    const char* name = d && d->req.account && d->req.account->name ? d->req.account->name : "";
    return std::string(" Account [") + name + "] compose";
}

// The origin is at the bottom left, so a smaller y is further down. A 600 by 400 window saved at
// (100, 300) on a 1024 by 768 desktop goes to (154, 246) for n = 3. For n = 20 it would be (460,
// -60): x is pulled back to 424 so that the right edge fits, and y is raised to 0. The limit at 0
// comes last, so it wins when the window is larger than the desktop.
POINTL compwin_cascade(LONG x, LONG y, LONG cx, LONG cy, int n, LONG desk_cx, LONG desk_cy)
{
    POINTL p{x + 18 * n, y - 18 * n};
    if (p.x + cx > desk_cx)
        p.x = desk_cx - cx;
    if (p.y + cy > desk_cy)
        p.y = desk_cy - cy;
    p.x = std::max<LONG>(p.x, 0);
    p.y = std::max<LONG>(p.y, 0);
    return p;
}

void CompWinInit()
{
    // A repeated call keeps the existing mutex, which other code may already hold.
    if (!g_compwin_mutex)
        MutexCreate(&g_compwin_mutex, nullptr);
    // The spell sessions ask on the window's spell panel; the layout changes on its own thread.
    SpellPanelInit([](HWND client, int show) { WinSendMsg(client, CWM_SPELL_PANEL, MPFROMLONG(show), MPVOID); });
}

void CompWinClose()
{
}

namespace {
const CompWinSecurityOps* g_security_ops = nullptr;
}

// Keeps the pointer and copies nothing, so the table must stay valid while it is set. Null removes
// it.
void CompWinSetSecurityOps(const CompWinSecurityOps* ops)
{
    g_security_ops = ops;
}

// Asks the table's available callback anew on each call. Callers must expect null: no table, no
// callback, or an answer of no.
const CompWinSecurityOps* CompWinSecurity()
{
    return g_security_ops && g_security_ops->available && g_security_ops->available() ? g_security_ops : nullptr;
}

// Null until CompWinInit has run.
SemRecord* CompWinSendMutex()
{
    return g_compwin_mutex;
}

// Returns the frame, or 0 on failure. On success the request's contents belong to the composition
// and the caller's struct is zeroed; if the window cannot be created they are handed back. A null
// req starts a blank message, and a null account is refused before the request is touched.
HWND CompWinCreateWin(AcctRecord* acct, CompRequest* req)
{
    log_write(4, 1, "CompWinCreateWin: enter");
    if (!acct)
        return 0;
    CompRequest blank;
    if (!req)
    {
        MessageInitCompRequest(&blank, nullptr);
        req = &blank;
    }
    // One composition per edited message.
    if (req->source_list && req->source_list->record && message_comp_win(req->source_list->record))
    {
        HWND frame = message_comp_win(req->source_list->record);
        // A stored handle whose window is gone does not count: a new composition is made and its
        // frame replaces the old handle.
        if (WinIsWindow(0, frame))
        {
            // SWP_RESTORE brings back a minimized window; without SWP_MOVE and SWP_SIZE the zeros
            // are ignored.
            WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ACTIVATE | SWP_ZORDER | SWP_SHOW);
            // The request is taken over all the same: its contents are freed.
            MessageFreeCompRequest(req);
            std::memset(req, 0, sizeof *req);
            return frame;
        }
    }
    ensure_class();
    auto* d = new CompData;
    d->req = *req;
    d->req.account = acct;
    if (req->body_given && req->body_file)
        d->initial_body = read_file(req->body_file);
    d->req.body_file = nullptr; // the caller's temporary file: the composition keeps its text only
    // The copy above was shallow. Clearing the caller's struct leaves one owner for the strings;
    // otherwise both sides could free them.
    std::memset(req, 0, sizeof *req);

    // An attachment type outside 1 to 3 becomes 1. The wrap type is limited to 0 to 3, so 7 would
    // become 3, and is 0 when wrapping is off.
    d->attach_type = acct->def_att_type >= 1 && acct->def_att_type <= 3 ? acct->def_att_type : 1;
    d->default_sig = acct->sig_default ? 1 : 0;
    d->wrap_mode = acct->wrap_enable ? std::clamp<int>(acct->wrap_type, 0, 3) : 0;
    d->external_editor = acct->use_ext && acct->edit_comp ? 1 : 0;
    d->priority = 2; // the menu and the field start at Normal
    d->charset = ConvertCharsetRowOfId(d->req.charset);
    d->final_charset = d->charset;
    // With showdrop off the split is 4, which gives the attachment container a height of L - 4 =
    // 0.
    d->lower_split = g_global.showdrop ? g_global.compwin_splitpos : 4;
    d->status_text = compwin_status_text(d);
    if (d->external_editor)
    {
        const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
        // The external editor works on a file that starts with the initial body. If no name can be
        // made, ext_body stays empty and closing has no file to delete.
        if (char* p = FileDirUniqueFile(temp ? temp : ".", "bod"))
        {
            d->ext_body = p;
            std::free(p);
            if (FILE* f = PlatFopen(d->ext_body.c_str(), "w"))
            {
                std::fputs(d->initial_body.c_str(), f);
                std::fclose(f);
            }
            else
                log_io_error(errno, "CompWinCreateWin", d->ext_body.c_str());
        }
    }
    char name[260];
    // The counter only goes up, so two open windows do not share a backup name within a run:
    // bak000.msg, bak001.msg, and after bak999.msg the wider bak1000.msg.
    std::snprintf(name, sizeof name, "bak%03ld.msg", g_backup_number++);
    if (char* p = FileDirMakePath(FDK_ACCT_BACKUPS, acct, nullptr, name))
    {
        d->backup_path = p;
        std::free(p);
    }
    d->backup_budget = COMPWIN_BACKUP_BUDGET;

    char title[256];
    std::snprintf(title, sizeof title, "%s Message - %s", "Editing", acct->name ? acct->name : "");
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_SHELLPOSITION |
                  FCF_TASKLIST | FCF_ICON | FCF_ACCELTABLE | FCF_NOBYTEALIGN;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "CorvelCompWin", title, 0, NULLHANDLE,
                                    COMPWIN_FRAME_ID, &client);
    if (!frame)
    {
        log_vwrite(1, 'E', "CompWinCreateWin: Could not create the window [%#lx]", (unsigned long)WinGetLastError(0));
        *req = d->req; // the request stays the caller's
        req->account = nullptr;
        delete d;
        return 0;
    }
    d->frame = frame;
    d->client = client;
    g_frame_proc = WinSubclassWindow(frame, compwin_frame_proc);
    // Both the listed message and the source message remember the frame. The check at the top
    // finds the open window through the listed one.
    if (d->req.source_list && d->req.source_list->record)
        message_set_comp_win(d->req.source_list->record, frame);
    if (d->req.source)
        message_set_comp_win(d->req.source, frame);
    // From here on data_quiet finds the record. Size messages sent while the frame was being
    // created found none, and compwin_layout returned at once.
    WinSetWindowPtr(frame, QWL_USER, d);

    // The order matters: the controls must exist before they are subclassed, and they are filled
    // only after the body's format has been set.
    compwin_create_toolbar(client);
    compwin_create_controls(client, d);
    compwin_create_status(client, d);
    compwin_init_mle(client);
    compwin_subclass_children(client);
    compwin_init_menu(client, d);
    compwin_fill_from_request(client, d);
    compwin_start_backup_timer(client, d);
    compwin_update_title(client);

    int n;
    {
        std::lock_guard<std::mutex> lock(g_open_lock);
        // Counted before this window is added, so a lone composition gets n = 0 and opens exactly
        // at the saved place.
        n = (int)g_open.size();
        g_open.push_back(d);
    }
    // The address area's height is set by the first layout at the window's own size.
    d->upper_split = -1;
    place_window(frame, n);
    // Forces a layout even if placing the window left its size unchanged.
    compwin_relayout(client);
    WinSetWindowText(WinWindowFromID(client, CW_STATUS), d->status_text.c_str());

    // The focus goes to the first thing still to be filled in: the To field without a recipient,
    // then the subject, then the body. An external editor leaves no body to focus, so the subject
    // takes its place.
    ULONG focus = CW_BODY;
    if (!d->req.to && WinSendMsg(WinWindowFromID(client, CW_TO_LIST), LM_QUERYITEMCOUNT, MPVOID, MPVOID) == 0)
        focus = CW_TO_COMBO;
    else if (!d->req.subject || !*d->req.subject || d->external_editor)
        focus = CW_SUBJECT;
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(client, focus));
    charset_notice(d);
    // Cleared last, because filling the fields above can mark the message as changed.
    d->modified = 0;
    log_vwrite(4, 1, "CompWinCreateWin: done [%#lx] subject [%s]", (unsigned long)frame,
               d->req.subject ? d->req.subject : "");
    return frame;
}

// ---------------------------------------------------------------------------------------------
// Layout

void compwin_relayout(HWND client)
{
    // Sends WM_SIZE with the old and new size equal, so a layout that works from their difference
    // moves no split bar.
    SWP s{};
    WinQueryWindowPos(client, &s);
    WinSendMsg(client, WM_SIZE, MPFROM2SHORT(s.cx, s.cy), MPFROM2SHORT(s.cx, s.cy));
}

// Places all children from the two splits, measured from the bottom. With W = 640, H = 480, L =
// 100 and U = 300, the attachments fill 25 to 121 and the body 126 to 299; the gap from 121 to 126
// is the lower bar. The subject row starts at 304, the address lists fill 330 to 416 and the
// labels start at T = 420.
void compwin_layout(HWND client, LONG old_cy, LONG W, LONG H)
{
    CompData* d = data_quiet(client);
    if (!d || d->pattern != COMPWIN_PATTERN || W <= 0 || H <= 0)
        return;
    // The first layout takes the saved position. Later the upper bar keeps its distance from the
    // top edge: when the height grows from 480 to 520, U goes from 300 to 340. An old height of 0
    // means there was no earlier layout to follow.
    if (d->upper_split < 0)
        d->upper_split = g_global.compwin_vertsplitpos;
    else if (old_cy > 0)
        d->upper_split += H - old_cy;
    LONG L = d->lower_split;
    LONG U = d->upper_split;
    LONG T = H - 60;
    // Without a body control the subject and address rows sit directly above the lower split, and
    // U is not used to place them.
    bool body = WinWindowFromID(client, CW_BODY) != 0 && !d->external_editor;
    LONG S = body ? U + 4 : L + 28;
    LONG B = body ? U + 30 : L + 55;
    LONG h = W / 2;
    // Skips controls that do not exist, and turns negative sizes in a small window into 0.
    auto put = [&](ULONG id, LONG x, LONG y, LONG cx, LONG cy) {
        if (HWND w = WinWindowFromID(client, id))
            WinSetWindowPos(w, 0, x, y, std::max<LONG>(cx, 0), std::max<LONG>(cy, 0), SWP_MOVE | SWP_SIZE);
    };
    for (const ToolButton& b : kToolBar)
        put(b.id, b.x, H - 31, 28, 28);
    put(CW_TO_LABEL, 4, T, 40, 24);
    // A combo box's height includes its drop-down list, so the window reaches from the entry line
    // down to L and covers the list's area.
    put(CW_TO_COMBO, 50, L, h - 97, T - L + 22);
    put(CW_TO_LIST, 4, B, h - 7, T - B - 4);
    put(CW_TO_ADD, h - 43, T + 1, 20, 20);
    put(CW_TO_REMOVE, h - 23, T + 1, 20, 20);
    put(CW_CC_BUTTON, h + 5, T, 40, 22);
    put(CW_CC_COMBO, h + 49, L, h - 97, T - L + 22);
    put(CW_CC_LIST, h + 5, B, h - 9, T - B - 4);
    put(CW_CC_ADD, 2 * h - 44, T + 1, 20, 20);
    put(CW_CC_REMOVE, 2 * h - 24, T + 1, 20, 20);
    put(CW_SUBJ_LABEL, 4, S, 64, 24);
    put(CW_SUBJECT, 72, S + 1, W - 79, 20);
    if (d->spell_mode)
    {
        // For W = 600 the list is 196 wide, the button columns start at 202 and 402, and each
        // button is (400 - 8) / 2 = 196 wide, ending at 598.
        put(CW_SPELL_LIST, 0, 23, W / 3 - 4, L);
        LONG x1 = W / 3 + 2, bw = (2 * W / 3 - 8) / 2, x2 = x1 + bw + 4;
        const LONG rows[] = {110, 79, 48};
        for (int i = 0; i < 3; i++)
        {
            put(kSpellButtons[2 * i], x1, rows[i], bw, 26);
            put(kSpellButtons[2 * i + 1], x2, rows[i], bw, 26);
        }
        put(CW_SPELL_FIELD, W / 3 + 2, 26, 2 * W / 3 - 4, 16);
    }
    else
        put(CW_ATTACH, 2, 25, W - 4, L - 4);
    if (body)
        put(CW_BODY, 0, L + 26, W, U - L - 27);
    else if (WinWindowFromID(client, CW_BODY))
        put(CW_BODY, 0, L + 26, W, H - L - 62);
    put(CW_STATUS, 7, 3, W - 363, 18);
    for (const StatusField& f : kStatusFields)
        put(f.id, W - f.from_right, 3, f.cx, 18);
    // compwin_paint draws frames around the children, so these must be drawn again at the new
    // places.
    WinInvalidateRect(client, nullptr, FALSE);
}

void compwin_show_spell_panel(HWND client, int show)
{
    CompData* d = data_quiet(client);
    // Showing an open panel again must stop here: it would store the panel's own 113 as the split
    // to return to.
    if (!d || d->spell_mode == (show ? 1 : 0))
        return;
    log_vwrite(4, 1, "compwin_show_spell_panel: [%d]", show);
    if (show)
    {
        d->saved_lower_split = d->lower_split;
        // At 113 the suggestion list reaches 23 + 113 = 136, level with the top button row at 110
        // + 26.
        d->lower_split = 113;
    }
    else
        d->lower_split = d->saved_lower_split;
    d->spell_mode = show ? 1 : 0;
    WinShowWindow(WinWindowFromID(client, CW_ATTACH), !show);
    WinShowWindow(WinWindowFromID(client, CW_SPELL_LIST), show);
    WinShowWindow(WinWindowFromID(client, CW_SPELL_FIELD), show);
    for (ULONG id : kSpellButtons)
        WinShowWindow(WinWindowFromID(client, id), show);
    // The body is disabled while the panel is open, so the user cannot type into the text being
    // checked.
    if (HWND body = WinWindowFromID(client, CW_BODY))
        WinEnableWindow(body, !show);
    compwin_relayout(client);
}

void compwin_paint(HWND client)
{
    RECTL r{};
    HPS hps = WinBeginPaint(client, 0, &r);
    if (!hps)
        return;
    // The fill colour is an RGB value, so the colour table is in RGB mode for the fill only and
    // goes back to the default before the frames are drawn.
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    WinFillRect(hps, &r, settings_rgb_value(g_global.comptbackrgb));
    GpiCreateLogColorTable(hps, 0, 0, 0, 0, nullptr);
    CompData* d = data_quiet(client);
    auto frame_of = [&](ULONG id) {
        SWP s{};
        HWND w = WinWindowFromID(client, id);
        if (!w || !WinQueryWindowPos(w, &s) || s.cx <= 0 || s.cy <= 0)
            return;
        RECTL rc{s.x, s.y, s.x + s.cx, s.y + s.cy};
        UtilsDraw3DFrame(hps, &rc, 1);
    };
    // The attachments get a frame only when they are on view and more than 4 high.
    if (d && !d->spell_mode && d->lower_split > 8)
        frame_of(CW_ATTACH);
    frame_of(CW_STATUS);
    for (const StatusField& f : kStatusFields)
        frame_of(f.id);
    WinEndPaint(hps);
}

void compwin_split_hover(HWND client, LONG x, LONG y)
{
    (void)x;
    CompData* d = data_quiet(client);
    if (!d)
        return;
    LONG L = d->lower_split, U = d->upper_split;
    // 1 stands for the lower bar, 2 for the upper one, 0 for neither. With L = 100 the lower bar
    // answers from 121 to 126, the gap the layout leaves between attachments and body. The upper
    // bar answers one pel either side of U.
    if (y >= L + 21 && y <= L + 26)
        d->split_armed = 1;
    else if (WinWindowFromID(client, CW_BODY) && !d->external_editor && y >= U - 1 && y <= U + 1)
        d->split_armed = 2;
    else
        d->split_armed = 0;
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, d->split_armed ? SPTR_SIZENS : SPTR_ARROW, FALSE));
}

int compwin_split_track(HWND client, LONG y)
{
    CompData* d = data_quiet(client);
    if (!d || !d->split_armed)
        return 0;
    d->split_tracking = d->split_armed;
    // With the mouse captured, moves outside the window still reach the client during the drag.
    WinSetCapture(HWND_DESKTOP, client);
    (void)y;
    return 1;
}

int compwin_split_move(HWND client, LONG y, int done)
{
    CompData* d = data_quiet(client);
    if (!d || !d->split_tracking)
        return 0;
    SWP s{};
    WinQueryWindowPos(client, &s);
    // The bar's rectangle bottom stays inside its boundary.
    LONG lo, hi;
    // The max keeps hi from falling below lo, which std::clamp requires. With U = 300 the lower
    // bar may go from 27 to 268, so a drag to 290 stops at 268 and gives L = 245; at 27, L is 4
    // and the attachments vanish. With L = 100 and a height of 480 the upper bar may go from 157
    // to 360.
    if (d->split_tracking == 1)
        lo = 27, hi = std::max<LONG>(d->upper_split - 32, 27);
    else
        lo = d->lower_split + 57, hi = std::max<LONG>(s.cy - 120, lo);
    LONG bottom = std::clamp<LONG>(y, lo, hi);
    if (d->split_tracking == 1)
        d->lower_split = bottom - 23;
    else
        d->upper_split = bottom;
    // The end of the drag releases the mouse and disarms the bar; before that, each move only lays
    // the window out again.
    if (done)
    {
        d->split_tracking = 0;
        d->split_armed = 0;
        WinSetCapture(HWND_DESKTOP, 0);
    }
    compwin_relayout(client);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Title

void compwin_update_title(HWND client)
{
    CompData* d = data_quiet(client);
    if (!d)
        return;
    char subject[COMPWIN_TEXT_MAX + 1] = "";
    WinQueryWindowText(WinWindowFromID(client, CW_SUBJECT), sizeof subject, subject);
    std::string s = subject;
    // The subject is cut to 80 bytes, and the limit of 121 below cuts the whole title to 120
    // characters plus the terminating zero.
    if (s.size() > 80)
        s.resize(80);
    char title[256];
    std::snprintf(title, 121, "%s [%s] - %s", VersionGetProductName(),
                  d->req.account && d->req.account->name ? d->req.account->name : "",
                  s.empty() ? "(no subject)" : s.c_str());
    WinSetWindowText(d->frame, title);
}

// ---------------------------------------------------------------------------------------------
// Close

int CompWinOnClose(HWND client)
{
    // Returns 1 when the window is gone and 0 when it stays, either because closing was refused or
    // because this call only ended something smaller, an open drop-down list or the spell panel.
    CompData* d = compwin_get_msgdata(client);
    if (!d)
        return 0;
    for (ULONG id : {CW_TO_COMBO, CW_CC_COMBO})
    {
        HWND combo = WinWindowFromID(client, id);
        if (combo && WinSendMsg(combo, CBM_ISLISTSHOWING, MPVOID, MPVOID))
        {
            WinSendMsg(combo, CBM_SHOWLIST, MPFROMSHORT(FALSE), MPVOID);
            return 0;
        }
    }
    if (d->spell_mode)
    {
        // The spell session is told to end through the window's own command; closing the window
        // takes another call.
        WinSendMsg(client, WM_COMMAND, MPFROMSHORT(CW_SPELL_CLOSING), MPVOID);
        return 0;
    }
    if (d->busy && !d->save_and_close && !d->close_no_ask)
        return 0; // a hand-off still reads the window
    if (!d->close_no_ask && !d->save_and_close)
    {
        // The question appears only for a changed message whose account asks for it; close_no_ask
        // and save_and_close skip it.
        if (d->modified && d->req.account && d->req.account->ask_close_comp &&
            !UtilsAskOkCancel(client, "Confirmation",
                              "Are you sure you want to close this unsent message? All changes will be lost."))
            return 0;
    }
    d->close_no_ask = 0;
    log_write(4, 1, "CompWinOnClose");
    // The timer stops first, so that no later tick looks for a record that is gone.
    WinStopTimer(0, client, COMPWIN_TIMER);
    if (!d->backup_path.empty())
        DosDelete(d->backup_path.c_str());
    if (!d->ext_body.empty())
        DosDelete(d->ext_body.c_str());
    // A link is cleared only if it still names this frame, since another composition may have
    // replaced it.
    if (d->req.source && message_comp_win(d->req.source) == d->frame)
        message_set_comp_win(d->req.source, 0);
    if (d->req.source_list && d->req.source_list->record && message_comp_win(d->req.source_list->record) == d->frame)
        message_set_comp_win(d->req.source_list->record, 0);
    compwin_free_attachments(client, d);
    {
        // The record leaves the list before it is deleted, so a lookup by index can no longer
        // reach it.
        std::lock_guard<std::mutex> lock(g_open_lock);
        g_open.erase(std::remove(g_open.begin(), g_open.end(), d), g_open.end());
    }
    MessageFreeCompRequest(&d->req);
    // The handle is copied because the record is deleted before the frame is destroyed.
    HWND frame = d->frame;
    if (g_hwnd_active_frame == frame)
        g_hwnd_active_frame = 0;
    // Messages sent while the window is being destroyed then find no record and are ignored by the
    // functions that look it up.
    WinSetWindowPtr(frame, QWL_USER, nullptr);
    d->pattern = 0;
    delete d;
    log_write(4, 1, "CompWinOnClose: leave");
    WinDestroyWindow(frame);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The callers' view of the open compositions

int CompWinOpenCount()
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    return (int)g_open.size();
}

// Index 0 is the oldest composition, and later indexes shift down when one closes. The lock covers
// the lookup only, so the pointer is good just while that composition stays open.
const CompRequest* CompWinOpenRequest(int index)
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    return index >= 0 && index < (int)g_open.size() ? &g_open[index]->req : nullptr;
}

HWND CompWinOpenHandle(int index)
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    return index >= 0 && index < (int)g_open.size() ? g_open[index]->frame : 0;
}

const std::string& CompWinOpenBody(int index)
{
    // Static, so the reference returned for an index out of range stays valid.
    static const std::string none;
    std::lock_guard<std::mutex> lock(g_open_lock);
    return index >= 0 && index < (int)g_open.size() ? g_open[index]->initial_body : none;
}

void CompWinCloseAll()
{
    for (;;)
    {
        HWND client = 0;
        {
            // The lock is held only to read the front entry. CompWinOnClose takes the same mutex,
            // which is not recursive, and would block on it.
            std::lock_guard<std::mutex> lock(g_open_lock);
            if (g_open.empty())
                break;
            client = g_open.front()->client;
            g_open.front()->close_no_ask = 1;
            g_open.front()->modified = 0;
        }
        if (!CompWinOnClose(client))
        {
            // A window that does not close (another thread's, or busy) is forgotten here.
            std::lock_guard<std::mutex> lock(g_open_lock);
            // Either way the front entry leaves the list, so the loop ends. The test keeps a
            // different window from being dropped if the list has changed since.
            if (!g_open.empty() && g_open.front()->client == client)
                g_open.erase(g_open.begin());
        }
    }
}
