// Read windows: the window procedure of CorvelReadWin (painting, layout, commands, fly-over
// texts, moving from message to message, closing) and its idle work.
#include "ui/readwin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/cnrrec.h"
#include "core/help.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/mletext.h"
#include "core/msgbox.h"
#include "core/rbt.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/bodycopy.h"
#include "platform/gpi/gpi.h"
#include "platform/pm/container.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg.h"
#include "platform/pm/pm_help.h"
#include "platform/pm/pm_menu.h"
#include "platform/pm/pm_mle.h"
#include "platform/prf/prf.h"
#include "store/acct.h"
#include "store/external.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_bounce.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "store/message_reply.h"
#include "ui/addrdlg.h"
#include "ui/folder_dlg.h"
#include "ui/mainwin.h"
#include "ui/print.h"
#include "ui/readwin_internal.h"

// Container of search results that a read window can walk instead of a folder. It works together
// with the function pointer below, which turns a results record into its message; search_record_of
// finds nothing unless both are set.
HWND g_readwin_search_results = 0;
MessageRecord* (*g_readwin_search_hit_message)(PRECORDCORE record) = nullptr;

namespace {

// Shared by all read windows: a text entered in one can be searched for in another with Find Next,
// which ReadWinUpdateMenus enables once this is not empty.
std::string g_search_text; // the last Find text
int g_search_flags = 0;    // MLFSEARCH_ bits of the last Find (2 or 3 once set)

struct FlyOver
{
    ULONG id;
    const char* unread; // the text with the account's UNREAD setting on (NULL: as plain)
    const char* plain;
};

// Searched from the top by fly_over. An entry with no unread text shows the plain one whatever the
// account says, and an id not listed leaves the window's normal status text.
const FlyOver kFlyOver[] = {
    {5659, nullptr, " Reply to the sender of this message"},
    {5662, nullptr, " Reply to the sender and all recipients"},
    {1082, nullptr, " Forward this message"},
    {1062, nullptr, " Create a new message"},
    {19834, nullptr, " Edit the body of this message externally"},
    {1084, nullptr, " Print this message"},
    {5026, nullptr, " Copy selected text to the clipboard"},
    {6002, " Delete this message and view the next Unread message above it",
     " Delete this message and view the message above it"},
    {6004, nullptr, " Delete this message and close the window"},
    {6006, " Delete this message and view the next Unread message below it",
     " Delete this message and view the message below it"},
    {6008, " Move this message and view the next Unread message above it",
     " Move this message and view the message above it"},
    {6010, nullptr, " Move this message and close the window"},
    {6012, " Move this message and view the next Unread message below it",
     " Move this message and view the message below it"},
    {6014, " View the next Unread message above the current message", " View the message above the current message"},
    {6016, " View the next Unread message below the current message", " View the message below the current message"},
    {6020, nullptr, " Toggle display of the message header"},
    {1244, nullptr, " Open help for the message read window"},
};

HWND frame_of(HWND client)
{
    return WinQueryWindow(client, QW_PARENT);
}

// Wraps a single message for the calls that work on lists. Each use builds a new list and hands it
// straight on without keeping a pointer.
MessageList* one(MessageRecord* msg)
{
    return MessageBuildList(nullptr, msg, 0);
}

void help(ULONG panel)
{
    if (g_help_instance)
        WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(panel), MPFROMLONG(HM_RESOURCEID));
}

// ---------------------------------------------------------------------------------------------
// Moving from message to message

struct NavCommand
{
    ULONG id;
    int down;
    int del;
    int move;
};
const NavCommand kNav[] = {
    {RWC_DELETE_UP, 0, 1, 0}, {RWC_DELETE_DOWN, 1, 1, 0}, {RWC_MOVE_UP, 0, 0, 1},
    {RWC_MOVE_DOWN, 1, 0, 1}, {RWC_UP, 0, 0, 0},          {RWC_DOWN, 1, 0, 0},
};

// The search result record of the message in the results container.
PRECORDCORE search_record_of(MessageRecord* msg)
{
    HWND cnr = g_readwin_search_results;
    if (!cnr || !g_readwin_search_hit_message)
        return nullptr;
    PRECORDCORE r = static_cast<PRECORDCORE>(PVOIDFROMMR(
        WinSendMsg(cnr, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
    while (r && (intptr_t)r != -1)
    {
        if (g_readwin_search_hit_message(r) == msg)
            return r;
        r = static_cast<PRECORDCORE>(
            PVOIDFROMMR(WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))));
    }
    return nullptr;
}

// Steps through one tree in order and returns null at either end, without wrapping round. With the
// account's unread_skip on it keeps stepping until a message has MSG_F_UNREAD: from A, with B read
// and C unread below it, down gives C; with the setting off it gives B.
MessageRecord* next_in_folder(MessageRecord* msg, int down)
{
    FolderRecord* f = msg->folder;
    if (!f)
        return nullptr;
    // The shown order of the folder, else (a folder not shown) the order of its file names.
    RbtTree* tree = f->display && rbt_find(f->display, msg) ? f->display : f->by_name;
    if (!tree)
        return nullptr;
    AcctRecord* acct = f->acct;
    MessageRecord* m = msg;
    for (;;)
    {
        m = static_cast<MessageRecord*>(rbt_lookup(tree, m, down ? RBT_LOOKUP_NEXT : RBT_LOOKUP_PREV));
        if (!m || !(acct && acct->unread_skip) || (m->flags & MSG_F_UNREAD))
            return m;
    }
}

// The walked container follows: emphasis from the old record to the new one, scrolled so that
// the new record stands where the old one stood.
void follow_in_container(MessageRecord* old_msg, MessageRecord* new_msg, bool old_exists)
{
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    // The message list shows the current folder, so a message from another folder has no record
    // there to mark.
    if (!cnr || !new_msg || new_msg->folder != g_folder_current)
        return;
    QUERYRECORDRECT q{};
    RECTL old_rect{}, new_rect{};
    bool have_old = false;
    // After a move or delete the old record must not be touched, so its place is not measured and
    // no scrolling follows.
    if (old_exists && old_msg)
    {
        q.cb = sizeof q;
        q.pRecord = PmRecordCore(&old_msg->core);
        have_old = WinSendMsg(cnr, CM_QUERYRECORDRECT, MPFROMP(&old_rect), MPFROMP(&q)) != 0;
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&old_msg->core), MPFROM2SHORT(FALSE, CRA_SELECTED | CRA_CURSORED));
    }
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&new_msg->core), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
    q.cb = sizeof q;
    q.pRecord = PmRecordCore(&new_msg->core);
    // Both rectangles are needed for the distance. In bottom-up coordinates a record below has the
    // smaller yBottom: old 300 and new 280 scroll by 20, which lifts the new record to 300.
    if (have_old && WinSendMsg(cnr, CM_QUERYRECORDRECT, MPFROMP(&new_rect), MPFROMP(&q)))
        WinSendMsg(cnr, CM_SCROLLWINDOW, MPFROMSHORT(CMA_VERTICAL),
                   MPFROMLONG(old_rect.yBottom - new_rect.yBottom));
}

// Gives true only for a chosen folder other than the message's own. On false *target may still
// hold that same folder, so callers must go by the result.
bool choose_target(HWND client, MessageRecord* msg, FolderRecord** target)
{
    *target = FolderNewFolderDialog(client);
    if (!*target)
        return false;
    if (*target == msg->folder)
    {
        UtilsErrorNoteTitle("Message Move", "Message cannot be moved into the same folder.", nullptr);
        return false;
    }
    return true;
}

// True means go ahead: at once when there is no account or its prom_del_mes is off, otherwise only
// after OK.
bool ask_delete(AcctRecord* acct)
{
    return !(acct && acct->prom_del_mes) ||
           UtilsAskOkCancel(HWND_DESKTOP, "Delete Message Verification",
                            "Are you sure you want to delete this message?") == 1;
}

// Finds the neighbour first, then moves, deletes or just leaves the current message, and finally
// reuses this window for the neighbour. The order matters: once the message has gone, its place in
// the folder or results can no longer be looked up. Cancelling the folder choice or the delete
// question returns before anything has changed.
void readwin_navigate(HWND client, const NavCommand& nav)
{
    MessageView* view = readwin_view(client);
    if (!view || !view->record)
        return;
    MessageRecord* msg = view->record;
    AcctRecord* acct = readwin_acct(view);
    HWND frame = frame_of(client);
    // Results are walked only by a window with window_flag set and while the results container
    // still exists; otherwise the folder order is used.
    bool search = view->window_flag && g_readwin_search_results && WinIsWindow(0, g_readwin_search_results);
    MessageRecord* next = nullptr;
    if (search)
    {
        HWND cnr = g_readwin_search_results;
        if (PRECORDCORE r = search_record_of(msg))
        {
            PRECORDCORE n = static_cast<PRECORDCORE>(PVOIDFROMMR(WinSendMsg(
                cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(nav.down ? CMA_NEXT : CMA_PREV, CMA_ITEMORDER))));
            // The function pointer needs no test here, because search_record_of returns a record
            // only when it is set. If the message is not in the results, next stays null and the
            // window closes further down. The unread_skip setting plays no part in this walk.
            if (n && (intptr_t)n != -1)
                next = g_readwin_search_hit_message(n);
        }
    }
    else
        next = next_in_folder(msg, nav.down);

    bool gone = false;
    if (nav.move)
    {
        FolderRecord* target = nullptr;
        if (!choose_target(client, msg, &target))
            return;
        // The message lets go of this window before it is moved, since the window lives on with
        // the next message.
        message_set_read_win(msg, 0);
        MessageMoveMessage(one(msg), msg->folder, target, 0);
        gone = true;
    }
    else if (nav.del)
    {
        if (!ask_delete(acct))
            return;
        // Done whether or not this window walks the results, so that the list does not keep an
        // entry for a deleted message. CM_REMOVERECORD takes an array of record pointers, hence
        // the address of r with a count of 1.
        if (g_readwin_search_results)
            if (PRECORDCORE r = search_record_of(msg))
                WinSendMsg(g_readwin_search_results, CM_REMOVERECORD, MPFROMP(&r), MPFROM2SHORT(1, CMA_INVALIDATE));
        message_set_read_win(msg, 0);
        MessageDeleMessage(one(msg), 0, 0, 0, acct && acct->true_del);
        gone = true;
    }
    // Plain stepping also has to break the link, or the old message would still name this window
    // as its reader. The move and delete branches have done so already.
    if (!gone)
        message_set_read_win(msg, 0);

    if (!next)
    {
        // Posted rather than sent, so the window closes after this command has returned.
        WinPostMsg(client, WM_CLOSE, MPVOID, MPVOID);
        return;
    }
    // A message already open elsewhere is not shown twice: this window closes and the other one is
    // restored and brought to the front.
    if (message_read_win(next) && WinIsWindow(0, message_read_win(next)))
    {
        HWND other = message_read_win(next);
        readwin_close(client);
        WinSetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ACTIVATE | SWP_SHOW | SWP_ZORDER);
        return;
    }
    // The new message and the view are linked to each other before the text is filled in. The
    // status change is made only for a message that was still unread.
    message_set_read_win(next, frame);
    view->record = next;
    readwin_moved_to(frame, next);
    if (next->flags & MSG_F_UNREAD)
        MessageSetStatList(one(next), 1);
    readwin_fill_in(next, view, client);
    // When the old message was moved or deleted, msg may no longer be valid; the last argument
    // keeps follow_in_container from reading it.
    follow_in_container(msg, next, !gone);
}

void delete_and_close(HWND client)
{
    MessageView* view = readwin_view(client);
    if (!view || !view->record)
        return;
    AcctRecord* acct = readwin_acct(view);
    // While the main window is closing the delete goes ahead without a question.
    if (!g_main_win_closing && !ask_delete(acct))
        return;
    MessageRecord* msg = view->record;
    if (g_readwin_search_results)
        if (PRECORDCORE r = search_record_of(msg))
            WinSendMsg(g_readwin_search_results, CM_REMOVERECORD, MPFROMP(&r), MPFROM2SHORT(1, CMA_INVALIDATE));
    // The delete asks the message's windows to close: this one among them.
    MessageDeleMessage(one(msg), 1, 0, 0, acct && acct->true_del);
}

// Cancelling the folder choice, or picking the message's own folder, leaves both the message and
// the window as they were.
void move_and_close(HWND client)
{
    MessageView* view = readwin_view(client);
    if (!view || !view->record)
        return;
    MessageRecord* msg = view->record;
    FolderRecord* target = nullptr;
    if (!choose_target(client, msg, &target))
        return;
    MessageMoveMessage(one(msg), msg->folder, target, 0);
    message_set_read_win(msg, 0);
    readwin_close(client);
}

// Sends the text control a Page Down key and compares the first visible character before and
// after. A change from 1200 to 2400 means it scrolled; 2400 both times means the end was reached,
// and the command for the next message is posted.
void page_down(HWND client)
{
    HWND mle = WinWindowFromID(client, RW_TEXT);
    LONG before = LONGFROMMR(WinSendMsg(mle, MLM_QUERYFIRSTCHAR, MPVOID, MPVOID));
    WinSendMsg(mle, WM_CHAR, MPFROM2SHORT(KC_VIRTUALKEY, 0), MPFROM2SHORT(0, VK_PAGEDOWN));
    LONG first = LONGFROMMR(WinSendMsg(mle, MLM_QUERYFIRSTCHAR, MPVOID, MPVOID));
    // Puts the cursor, with nothing selected, at the top of the visible page.
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(first), MPFROMLONG(first));
    // Nothing more to scroll: the next message.
    if (first == before)
        WinPostMsg(client, WM_COMMAND, MPFROMSHORT(RWC_DOWN), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
}

// ---------------------------------------------------------------------------------------------
// Text commands

void save_text(HWND client, int append)
{
    char* file = UtilsFileOpenDialog(client, append ? "Choose File to Append To" : "Choose File to Save To", "");
    if (!file)
        return;
    struct stat st;
    // Only saving asks about an existing file; appending is meant to keep what is there.
    if (!append && stat(file, &st) == 0 && UtilsAskOkCancel(client, file, "File Aready Exists. Overwrite?") != 1)
    {
        std::free(file);
        return;
    }
    HWND mle = WinWindowFromID(client, RW_TEXT);
    UtilsMleExport req{};
    req.control = mle;
    req.soft_break_mode = 3;
    req.line_end_mode = 2;
    req.whole_text = 1;
    char* text = UtilsMleExportText(&req);
    // An empty text creates no file and leaves an existing one untouched, since the file is opened
    // only after this test.
    if (text && *text)
    {
        // Binary mode keeps the C library from translating line ends, and the loop below drops
        // each carriage return, so lines end in a bare line feed.
        FILE* f = std::fopen(file, append ? "ab" : "wb");
        if (!f)
            UtilsInfoBox(g_product_title ? g_product_title : "",
                         "File could not be opened for text output.  It is possible that you are trying to write a "
                         "long filename to a FAT drive, or the disk is write protected.");
        else
        {
            for (const char* p = text; *p; p++)
                if (*p != '\r')
                    std::fputc(*p, f);
            std::fclose(f);
        }
    }
    std::free(text);
    std::free(file);
}

// Returns the focus window only if it is a direct child of this client. Focus in another window
// gives 0, and copy_or_select then does nothing.
HWND focus_child(HWND client)
{
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    return focus && WinQueryWindow(focus, QW_PARENT) == client ? focus : 0;
}

// Entry fields and the text control take different messages for the same action, so the id of the
// focused child decides which set is sent.
void copy_or_select(HWND client, bool select_all)
{
    HWND focus = focus_child(client);
    ULONG id = focus ? WinQueryWindowUShort(focus, QWS_ID) : 0;
    if (id == RW_FROM || id == RW_DATE || id == RW_SUBJECT)
    {
        if (select_all)
            WinSendMsg(focus, EM_SETSEL, MPFROM2SHORT(0, 0x7FFF), MPVOID);
        else
            WinSendMsg(focus, EM_COPY, MPVOID, MPVOID);
    }
    else if (id == RW_TEXT)
    {
        if (select_all)
            WinSendMsg(focus, MLM_SETSEL, MPFROMLONG(0),
                       MPFROMLONG(LONGFROMMR(WinSendMsg(focus, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID))));
        else
            WinSendMsg(focus, MLM_COPY, MPVOID, MPVOID);
    }
}

MRESULT EXPENTRY find_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
        WinSendDlgItemMsg(dlg, 102, EM_SETTEXTLIMIT, MPFROMSHORT(256), MPVOID);
        WinSetDlgItemText(dlg, 102, g_search_text.c_str());
        WinSendDlgItemMsg(dlg, 103, BM_SETCHECK, MPFROMSHORT(g_search_flags & MLFSEARCH_CASESENSITIVE ? 1 : 0), MPVOID);
        UtilsPositionWindow(dlg, 9);
        return 0;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK)
        {
            // One byte more than the 256 characters the field accepts, for the closing NUL.
            char text[257] = "";
            WinQueryDlgItemText(dlg, 102, sizeof text, text);
            g_search_text = text;
            // MLFSEARCH_SELECTMATCH goes into every search so that the hit becomes the selection,
            // which is where find_next starts the following search.
            g_search_flags = MLFSEARCH_SELECTMATCH |
                             (SHORT1FROMMR(WinSendDlgItemMsg(dlg, 103, BM_QUERYCHECK, MPVOID, MPVOID)) ? MLFSEARCH_CASESENSITIVE : 0);
        }
        break;
    case WM_HELP:
        help(11400);
        return 0;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

void find_next(HWND client)
{
    if (g_search_text.empty())
        return;
    HWND mle = WinWindowFromID(client, RW_TEXT);
    MLE_SEARCHDATA sd{};
    sd.cb = sizeof sd;
    sd.pchFind = (PSZ)g_search_text.c_str();
    // Starting from the far end of the selection steps past the previous hit; from its near end
    // the same match would be found again. The stop value of -1 means the end of the text, so the
    // search does not wrap to the top.
    sd.iptStart = LONGFROMMR(WinSendMsg(mle, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID));
    sd.iptStop = -1;
    WinSendMsg(mle, MLM_SEARCH, MPFROMLONG(g_search_flags), MPFROMP(&sd));
}

void find(HWND client)
{
    if (WinDlgBox(HWND_DESKTOP, client, find_dlg_proc, NULLHANDLE, RW_FIND_DIALOG, nullptr) == DID_OK)
        find_next(client);
}

// ParseMIMECopyBody gives the name of a file holding the body. The file is renamed with an
// extension so that the browser can tell HTML from plain text, and nothing is opened if the rename
// fails.
void browser_view(HWND client, int html)
{
    MessageView* view = readwin_view(client);
    if (!view || !view->record)
        return;
    char* body = ParseMIMECopyBody(view->record, html ? PARSE_BODY_HTML : PARSE_BODY_PLAIN, 0, 1, nullptr);
    if (!body)
        return;
    char named[261];
    std::snprintf(named, sizeof named, "%s.%s", body, html ? "html" : "txt");
    if (std::rename(body, named) == 0)
    {
        std::string url = std::string("file://") + (named[0] == '/' ? "" : "/") + named;
        UtilsOpenUrl(url.c_str());
    }
    std::free(body);
}

void save_position(HWND client)
{
    MessageView* view = readwin_view(client);
    SWP swp{};
    WinQueryWindowPos(frame_of(client), &swp);
    SettingsSwp& s = g_global.readwin_swp;
    // The fields go in as flags, height, width, y, x, which is not the usual x, y, width, height;
    // the same struct is written to the profile as raw bytes.
    s = SettingsSwp{swp.fl, swp.cy, swp.cx, swp.y, swp.x, 0, 0, 0, 0};
    // The horizontal split is taken over only while the shown message has a non-zero state;
    // otherwise the earlier position is kept and written again.
    if (view && view->record && view->record->state != 0)
        g_global.readwin_splitpos = view->word3;
    if (view)
        g_global.readwin_vertsplitpos = view->word2;
    // The settings in memory have changed by now, so the new position holds for this session even
    // if the profile cannot be opened.
    HINI ini = PrfOpenProfile(NULLHANDLE, "CORVEL.INI");
    if (!ini)
        return;
    // Copied to fixed 32-bit variables so that the stored size does not depend on the type of the
    // settings fields.
    int32_t split = g_global.readwin_splitpos, vert = g_global.readwin_vertsplitpos;
    PrfWriteProfileData(ini, "READWIN", "SWP", &s, sizeof s);
    PrfWriteProfileData(ini, "READWIN", "SPLITPOS", &split, sizeof split);
    PrfWriteProfileData(ini, "READWIN", "VERTSPLITPOS", &vert, sizeof vert);
    PrfCloseProfile(ini);
}

void reply(HWND client, MessageRecord* msg, int quote, int all)
{
    MessageDoReplyMessage(msg, WinWindowFromID(client, RW_TEXT), quote, all, 0);
}

// Builds the form "name" <address>, with an empty string for a missing part. Longer text is cut to
// fit the buffer.
void add_to_group(HWND owner, MessageRecord* msg)
{
    char text[600];
    std::snprintf(text, sizeof text, "\"%s\" <%s>", msg->from_name ? msg->from_name : "",
                  msg->from_address ? msg->from_address : "");
    AddrAddToGroup(owner, text);
}

} // namespace

// One command of the read window. 1 when it was one.
int readwin_command(HWND client, ULONG id)
{
    MessageView* view = readwin_view(client);
    MessageRecord* msg = view ? view->record : nullptr;
    AcctRecord* acct = readwin_acct(view);
    // Quoting is on unless the account turns it off, so a message without an account is quoted.
    int quote = !(acct && acct->no_quote);
    for (const NavCommand& n : kNav)
        if (n.id == id)
        {
            readwin_navigate(client, n);
            return 1;
        }
    if (id >= RWC_LIST_POST && id <= RWC_LIST_ARCHIVE)
    {
        // Indexed by distance from RWC_LIST_POST, so the five ids must stay consecutive and in
        // this order: the first gives 48, the third 46.
        static const int codes[] = {48, 49, 46, 47, 51};
        // Without a message the command still counts as handled; it just does nothing.
        if (msg)
            MessageListPostMessage(one(msg), codes[id - RWC_LIST_POST]);
        return 1;
    }
    switch (id)
    {
    case RWC_VIEW_HEADER:
    case RWC_VIEW_BODY:
    case RWC_VIEW_RAW:
        readwin_fill_in_mle(client, id);
        return 1;
    case RWC_CLOSE:
        WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
        return 1;
    case RWC_DELETE_CLOSE:
        delete_and_close(client);
        return 1;
    case RWC_MOVE_CLOSE:
        move_and_close(client);
        return 1;
    case RWC_SPACE:
        page_down(client);
        return 1;
    case RWC_SAVE:
    case RWC_APPEND:
        save_text(client, id == RWC_APPEND);
        return 1;
    case RWC_COPY:
    case RWC_SELECT_ALL:
        copy_or_select(client, id == RWC_SELECT_ALL);
        return 1;
    case RWC_FIND:
        find(client);
        return 1;
    case RWC_FIND_NEXT:
        find_next(client);
        return 1;
    case RWC_SAVE_ATTACH_AS:
        // A null directory separates this command from the two below, which name a fixed one.
        ReadWinSaveAttachments(client, nullptr, view);
        return 1;
    case RWC_SAVE_ATTACH:
        ReadWinSaveAttachments(client, g_global.userpath ? g_global.userpath : "", view);
        return 1;
    case RWC_SAVE_ATTACH_DESKTOP:
        ReadWinSaveAttachments(client, readwin_desktop_dir().c_str(), view);
        return 1;
    case RWC_OPEN_ATTACH:
        ReadWinAttachmentOpen(client, view);
        return 1;
    case RWC_ADD_PUBLIC_KEY:
        readwin_public_keys(client, view);
        return 1;
    case RWC_NEW_MESSAGE:
        // Handed on to the main window under the same command id; without a main window nothing
        // happens.
        if (g_hwnd_main_client)
            WinSendMsg(g_hwnd_main_client, WM_COMMAND, MPFROMSHORT(RWC_NEW_MESSAGE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return 1;
    case RWC_BROWSER_TEXT:
    case RWC_BROWSER_HTML:
        browser_view(client, id == RWC_BROWSER_HTML);
        return 1;
    case RWC_SAVE_POSITION:
        save_position(client);
        return 1;
    case RWC_HELP_INDEX:
        if (g_help_instance)
            WinSendMsg(g_help_instance, HM_HELP_INDEX, MPVOID, MPVOID);
        return 1;
    case RWC_HELP_CONTENTS:
        if (g_help_instance)
            WinSendMsg(g_help_instance, HM_HELP_CONTENTS, MPVOID, MPVOID);
        return 1;
    case RWC_HELP_GENERAL:
        help(2000);
        return 1;
    case RWC_HELP_USING:
        // For the help manager, panel 0 stands for its own help on using help.
        help(0);
        return 1;
    case RWC_HELP_KEYS:
        help(20000);
        return 1;
    default:
        break;
    }
    if (!msg)
        return 0;
    switch (id)
    {
    case RWC_REPLY:
        reply(client, msg, quote, 0);
        return 1;
    case RWC_REPLY_ALL:
        reply(client, msg, quote, 1);
        return 1;
    case RWC_REPLY_QUOTE:
    case RWC_REPLY_NOQUOTE:
        reply(client, msg, id == RWC_REPLY_QUOTE, 0);
        return 1;
    case RWC_REPLY_ALL_QUOTE:
    case RWC_REPLY_ALL_NOQUOTE:
        reply(client, msg, id == RWC_REPLY_ALL_QUOTE, 1);
        return 1;
    case RWC_FORWARD:
        // With pref_forward at 2 the plain Forward command passes the same value as
        // RWC_FORWARD_ATTACH; with other settings, or no account, it acts like RWC_FORWARD_INLINE.
        MessageForwardList(one(msg), acct && acct->pref_forward == 2);
        return 1;
    case RWC_FORWARD_INLINE:
    case RWC_FORWARD_ATTACH:
        MessageForwardList(one(msg), id == RWC_FORWARD_ATTACH);
        return 1;
    case RWC_BOUNCE:
        MessageBounceList(one(msg));
        return 1;
    case RWC_COMPOSE_TO:
        MessageComposeMessage(one(msg));
        return 1;
    case RWC_EDIT_EXTERNALLY:
        ExternalEditorOpenMessage(msg, 0, 1);
        return 1;
    case RWC_PRINT:
    case RWC_PRINT_DEFAULT:
        PrintMsg(frame_of(client), one(msg), id == RWC_PRINT_DEFAULT, nullptr);
        return 1;
    case RWC_ADD_SENDER:
        AddrAddUser(frame_of(client), msg, nullptr);
        return 1;
    case RWC_ADD_TO_GROUP:
        add_to_group(frame_of(client), msg);
        return 1;
    default:
        return 0;
    }
}

namespace {

void paint(HWND client)
{
    RECTL r{};
    HPS hps = WinBeginPaint(client, 0, &r);
    if (!hps)
        return;
    // Switches the presentation space to RGB values; without it the fill colour below would be
    // taken as an index into the default colour table.
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    WinFillRect(hps, &r, (LONG)settings_rgb_value(g_global.readtbackrgb));
    for (ULONG id : {RW_ATTACH, RW_STATUS})
    {
        SWP swp{};
        HWND h = WinWindowFromID(client, id);
        // Children without any area get no frame.
        if (h && WinQueryWindowPos(h, &swp) && swp.cx > 0 && swp.cy > 0)
        {
            // A window position holds an origin and a size, while a rectangle needs two corners: x
            // 10 with width 100 gives a right edge of 110.
            RECTL c{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
            UtilsDraw3DFrame(hps, &c, 1);
        }
    }
    WinEndPaint(hps);
}

void fly_over(HWND client, ULONG id)
{
    MessageView* view = readwin_view(client);
    // The pointer message arrives again and again over the same control; word1 remembers the last
    // id so that the status line is set only on a change.
    if (!view || (ULONG)view->word1 == id)
        return;
    view->word1 = (int32_t)id;
    AcctRecord* acct = readwin_acct(view);
    const char* text = view->text && *view->text ? view->text : kReadWinWelcome;
    for (const FlyOver& f : kFlyOver)
        if (f.id == id)
            text = acct && acct->unread_skip && f.unread ? f.unread : f.plain;
    readwin_set_status(client, text);
}

MRESULT on_control(HWND client, MPARAM mp1, MPARAM mp2)
{
    ULONG id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
    // Notification codes are numbered per control class, and mp2 is read here as a USERBUTTON. The
    // four controls named are left out because they are not buttons.
    if (code == BN_PAINT && id != RW_TO && id != RW_CC && id != RW_ATTACH && id != RW_TEXT)
    {
        UtilsDrawBitmapButton(id, static_cast<const USERBUTTON*>(PVOIDFROMMP(mp2)), 28);
        return 0;
    }
    if (id != RW_ATTACH)
        return 0;
    MessageView* view = readwin_view(client);
    switch (code)
    {
    case CN_ENTER: {
        auto* enter = static_cast<PNOTIFYRECORDENTER>(PVOIDFROMMP(mp2));
        // Enter or a double-click on empty container space comes without a record and opens
        // nothing.
        if (enter && enter->pRecord)
            ReadWinAttachmentOpen(client, view);
        break;
    }
    case CN_INITDRAG: {
        auto* init = static_cast<PCNRDRAGINIT>(PVOIDFROMMP(mp2));
        if (init && init->pRecord)
            readwin_on_drag(client, reinterpret_cast<AttachmentRecord*>(init->pRecord));
        break;
    }
    case CN_CONTEXTMENU:
        // Here mp2 is the record itself, not a structure that points to one, and it is null over
        // empty space.
        if (mp2)
            readwin_attach_popup(client, static_cast<AttachmentRecord*>(PVOIDFROMMP(mp2)));
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

// Hands each message to its helper and decides who finishes it: cases that return are done, and
// those that break go on to the default procedure. WM_CONTROLPOINTER breaks on purpose of the
// pointer, which the default still has to set, and WM_DESTROY goes on after the view is released.
MRESULT EXPENTRY ReadWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_SIZE:
        // The old height comes first, then the new width and height.
        readwin_on_size(hwnd, SHORT2FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
        return 0;
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_COMMAND:
        readwin_command(hwnd, SHORT1FROMMP(mp1));
        return 0;
    case WM_CONTROL:
        return on_control(hwnd, mp1, mp2);
    case WM_CONTROLPOINTER:
        fly_over(hwnd, SHORT1FROMMP(mp1));
        break;
    case WM_MOUSEMOVE:
        readwin_split_pointer(hwnd, (SHORT)SHORT2FROMMP(mp1));
        // Answering TRUE without the default procedure keeps it from putting back the normal arrow
        // over the split bar.
        return MRFROMLONG(TRUE);
    case WM_BUTTON1DOWN:
        // The cast makes the coordinate signed: y grows upwards from the bottom edge, and a point
        // below the window is negative. A click that does not belong to a split bar goes to the
        // default procedure.
        if (readwin_split_drag(hwnd, (SHORT)SHORT2FROMMP(mp1)))
            return MRFROMLONG(TRUE);
        break;
    case WM_BUTTON1UP:
        if (readwin_split_end(hwnd, (SHORT)SHORT2FROMMP(mp1)))
            return MRFROMLONG(TRUE);
        break;
    case WM_CLOSE:
        // Handled fully here, because the default procedure answers WM_CLOSE by posting WM_QUIT,
        // which would end the whole message loop.
        readwin_close(hwnd);
        return 0;
    case WM_DESTROY:
        readwin_release(hwnd, 0);
        break;
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Works from the focused control's class, as each class is asked about its selection and text with
// its own messages. With no focus, or focus in another class, Copy and Select All are both
// disabled.
void ReadWinUpdateMenus(HWND frame)
{
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    if (!client)
        return;
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    char cls[16] = "";
    if (focus)
        WinQueryClassName(focus, sizeof cls, cls);
    bool copy = false, text = false;
    // "#6" is the class name of PM entry fields and "#10" that of multi-line edit controls.
    if (!std::strcmp(cls, "#6"))
    {
        MRESULT sel = WinSendMsg(focus, EM_QUERYSEL, MPVOID, MPVOID);
        // EM_QUERYSEL packs both ends of the selection in one result. Equal ends, such as 5 and 5,
        // are a bare cursor with nothing to copy.
        copy = SHORT1FROMMR(sel) != SHORT2FROMMR(sel);
        text = WinQueryWindowTextLength(focus) > 0;
    }
    else if (!std::strcmp(cls, "#10"))
    {
        LONG a = LONGFROMMR(WinSendMsg(focus, MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL), MPVOID));
        LONG c = LONGFROMMR(WinSendMsg(focus, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL), MPVOID));
        // Anchor and cursor can lie in either order, so they are tested for difference and not for
        // which is larger.
        copy = a != c;
        text = LONGFROMMR(WinSendMsg(focus, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)) > 0;
    }
    UtilsEnableMenuItem(frame, RWC_COPY, copy);
    UtilsEnableMenuItem(frame, RWC_SELECT_ALL, text);
    UtilsEnableMenuItem(frame, RWC_FIND_NEXT, !g_search_text.empty());
    HWND cnr = WinWindowFromID(client, RW_ATTACH);
    // Looks for the first selected attachment; null means none is selected, and the two attachment
    // commands below are disabled.
    bool selected = WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMP(CMA_FIRST), MPFROMSHORT(CRA_SELECTED)) != nullptr;
    UtilsEnableMenuItem(frame, RWC_SAVE_ATTACH_AS, selected);
    UtilsEnableMenuItem(frame, RWC_OPEN_ATTACH, selected);
    MainWinUpdateMenus();
}
