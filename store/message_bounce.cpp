// Bouncing messages and the mailing-list commands.
#include "store/message_bounce.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "address/addrresolve.h"
#include "address/addrwin.h"
#include "address/compwin_addr.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/help.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/url.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "core/winops.h"
#include "format/addrlist.h"
#include "format/header.h"
#include "format/writer.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg.h"
#include "platform/pm/pm_drag.h"
#include "platform/pm/pm_menu.h"
#include "store/acct.h"
#include "store/external.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_reply.h"
#include "store/sendq.h"

namespace {

// Size of the buffer that copy_bounced reuses for the message body. The header is handled line by
// line, the body block by block without looking at its lines.
constexpr size_t kBodyBlock = 64 * 1024;

// Lets a string that may be null be used where std::string or a %s format needs a real one.
const char* text_of(const char* s)
{
    return s ? s : "";
}

// One line of a text stream without its line feed; false at the end with nothing read.
bool read_line(FILE* in, std::string* line)
{
    // A blank line returns true with an empty string, which is how copy_bounced recognises the end
    // of the header. A last line without a line feed is still returned, because its text is not
    // empty.
    line->clear();
    int c;
    while ((c = std::getc(in)) != EOF)
    {
        if (c == '\n')
            return true;
        line->push_back((char)c);
    }
    return !line->empty();
}

// The field name of a header line ("" for a continuation line or a line without a field).
std::string field_name(const std::string& line)
{
    if (line.empty() || line[0] == ' ' || line[0] == '\t')
        return std::string();
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::string();
    // A name with a blank, control or non-ASCII character before the colon does not count. So
    // "From joe 10:02" yields "" although it has a colon, and it is not taken for a From header.
    for (size_t i = 0; i < colon; i++)
    {
        unsigned char c = (unsigned char)line[i];
        if (c <= ' ' || c >= 0x7F)
            return std::string();
    }
    return line.substr(0, colon);
}

// A header line as it is written: a carriage return or a zero byte inside it could end the line
// for a reader or a server, so each becomes a blank.
std::string safe_line(std::string line)
{
    for (char& c : line)
        if (c == '\r' || c == '\0')
            c = ' ';
    return line;
}

// Copies the cleaned text into a string so that the allocated buffer can be freed at once; a null
// result becomes "". Callers here pass quoted as 1 for a name they put between quotes and 0
// otherwise.
std::string cleaned(const char* text, int quoted)
{
    char* c = msgbuild_clean_text(text_of(text), quoted);
    std::string out = c ? c : "";
    std::free(c);
    return out;
}

bool put(FILE* out, const std::string& s)
{
    return std::fwrite(s.data(), 1, s.size(), out) == s.size();
}

// The new To header: the list, else the text resolved, else the text as it was typed.
void write_new_to(FILE* out, AcctRecord* acct, const char* text, const NameAndId* list)
{
    // The given list stays with the caller, which reuses it for each selected message. A list
    // resolved from the text below belongs to this function and is freed here.
    if (list)
    {
        MsgBuildWriteAddressList(out, acct, "To", list, g_global.charset);
        return;
    }
    NameAndId* resolved = AddrResolveList(0, text, nullptr, nullptr, 1);
    if (resolved)
    {
        MsgBuildWriteAddressList(out, acct, "To", resolved, g_global.charset);
        ParseFreeNameAndIdList(&resolved);
        return;
    }
    put(out, "To:  " + cleaned(text, 0) + "\n");
}

// Copies the message at in to out with the bounce headers (write errors stay on the stream).
void copy_bounced(FILE* in, FILE* out, AcctRecord* acct, const char* text, const NameAndId* list, int flags)
{
    std::string resent = "Resent-From: \"" + cleaned(acct->from_real, 1) + "\" <" + cleaned(acct->from_email, 0) + ">\n";
    // State of the header scan: started turns true at the first real header line, to_written once
    // the new To is out, and resent_due while a From header has been seen but its end has not.
    bool started = false, to_written = false, resent_due = false;
    std::string line;
    while (read_line(in, &line))
    {
        bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!started)
        {
            // Blank, folded and '>' lines ahead of the first header are dropped. Without this, a
            // leading blank line would pass for the end of the header and the real header would
            // land in the body.
            if (line.empty() || continuation || line[0] == '>')
                continue;
            started = true;
        }
        // The blank line ends the header. The stream now stands at the first body byte, where the
        // fread loop below goes on.
        if (line.empty())
            break;
        // Resent-From follows the whole From header, its folded lines included.
        if (resent_due && !continuation)
        {
            // With a From line, a folded line and then Subject, this runs on reaching Subject.
            // Writing it right after the From line would make the fold part of Resent-From
            // instead.
            put(out, resent);
            resent_due = false;
        }
        // A folded line yields "" and is copied by the last put of the loop, so the folds of an
        // old To stay attached to its X-Original-To line.
        std::string name = field_name(line);
        if (strcasecmp(name.c_str(), "From") == 0)
            resent_due = true;
        else if (strcasecmp(name.c_str(), "To") == 0 || strcasecmp(name.c_str(), "Cc") == 0)
        {
            // The new To goes out once, at the first old To or Cc. A message with both gets the
            // new To, then X-Original-To, then X-Original-Cc, so the old recipients no longer
            // count as recipients of the copy.
            if (!to_written)
                write_new_to(out, acct, text, list);
            to_written = true;
            put(out, "X-Original-" + safe_line(line) + "\n");
            continue;
        }
        put(out, safe_line(line) + "\n");
    }
    // Still due when From was the last header, since no later line came to trigger it.
    if (resent_due)
        put(out, resent);
    // A message with neither To nor Cc gets its new To at the end of the header.
    if (!to_written)
        write_new_to(out, acct, text, list);
    if (flags & (BOUNCE_BY_FILTER | BOUNCE_BY_FETCH_FILTER))
        MsgBuildWriteMailer(out, "X-Filtered: By");
    // read_line consumed the separating blank line, so it is written again here, after the added
    // headers, which would otherwise end up in the body.
    put(out, "\n");
    std::string block(kBodyBlock, '\0');
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), in)) > 0)
        if (std::fwrite(block.data(), 1, n, out) != n)
            break;
}

void bounce_io_error(const char* text)
{
    UtilsErrorNote("Bounce I/O", text);
}

// Shows a new Outbox record in the message list when the Outbox is the folder shown.
void show_row(FolderRecord* outbox, MessageRecord* msg)
{
    // A record with heap_record set is not inserted. A failed insertion is just logged, because
    // the record is already in the folder by then.
    if (outbox != g_folder_current || msg->heap_record)
        return;
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    PRECORDCORE row = PmRecordCore(&msg->core);
    if (cnr && !UtilsRecordAddArrayMtx(cnr, &row, 1, 1, UtilsMainMsgListMutex()))
        log_write(1, 5, "BounceMessage: Adding the record to the message list failed.");
}

} // namespace

// Writes a readdressed copy of the message into the account's Outbox, files it as queued and
// normally starts sending it. Needs a list or a non-empty text; the list wins if both are given
// and stays with the caller. Returns 1 once the copy is filed, whatever comes of the sending, and
// 0 if it was not.
int BounceMessage(MessageRecord* msg, const char* text, const NameAndId* list, int flags)
{
    if (!msg || !msg->folder || (!list && (!text || !*text)))
        return 0;
    AcctRecord* acct = msg->folder->acct;
    if (!acct || !MessageCheckFromAddress(acct))
        return 0;
    FolderRecord* outbox = acct->outbox;
    char* src = MessageFilefile(msg, 1);
    FILE* in = src ? PlatFopen(src, "r") : nullptr;
    if (!in)
    {
        // Logged before src is freed and before the error note, since the log needs both the path
        // and the errno left by the open. A null src never reached an open, so ENOENT stands in.
        log_io_error(src ? errno : ENOENT, "BounceMessage", src ? src : text_of(msg->file_name));
        std::free(src);
        bounce_io_error("Could not open message input file.");
        return 0;
    }
    // base becomes the file name in the Outbox record, while path is used to delete the file after
    // a failure and in the log.
    char base[CCHMAXPATH] = "";
    char path[CCHMAXPATH] = "";
    FILE* out = outbox ? MsgBuildOpenTempFile(outbox, base, sizeof base, nullptr, path, sizeof path) : nullptr;
    if (!out)
    {
        log_io_error(errno ? errno : ENOENT, "BounceMessage", outbox ? text_of(outbox->path) : "(no Outbox)");
        std::fclose(in);
        std::free(src);
        bounce_io_error("Could not open message output file.");
        return 0;
    }
    copy_bounced(in, out, acct, text, list, flags);
    // A read error looks like a normal end of file to the copy loops, so the stream is asked
    // before it is closed. The check below calls MsgBuildClose first, so the output is closed even
    // when reading failed, and DosDelete never meets a file still open here.
    bool read_ok = !std::ferror(in);
    std::fclose(in);
    std::free(src);
    // An incomplete copy is never queued.
    if (!MsgBuildClose(out, acct) || !read_ok)
    {
        log_vwrite(1, 5, "BounceMessage(%02d): [%s] not complete; removed", UtilsThreadId(), path);
        DosDelete(path);
        bounce_io_error("Could not write message output file.");
        return 0;
    }
    MessageRecord* made = FolderAddMessage(outbox, outbox->path, base, MSG_STATUS_QUEUED, 1);
    if (!made)
    {
        log_vwrite(1, 5, "BounceMessage(%02d): [%s] could not be filed in the Outbox; removed", UtilsThreadId(),
                   path);
        // Without a record nothing in the folder would refer to the file, so it is removed.
        DosDelete(path);
        return 0;
    }
    FolderUpdateIndex(outbox, -1);
    show_row(outbox, made);
    log_vwrite(4, 1, "BounceMessage(%02d): file [%s]", UtilsThreadId(), path);
    // A copy made by a fetch filter stays queued if the account sends after fetching; in all other
    // cases sending starts now.
    if ((flags & BOUNCE_BY_FETCH_FILTER) && acct->send_after_fetch)
        log_vwrite(4, 1, "BounceMessage(%02d): [%s] waits for the send after the fetch", UtilsThreadId(), base);
    else
        MessageSendMessage(made);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The "Bounce Message" dialog

namespace {

// Shared by the dialog, its two subclassed controls and the bounce thread. It lives on the
// thread's stack, which outlasts the modal dialog.
struct BounceDlgData
{
    MessageList* list;
    // Null until OK is accepted; the thread frees it after bouncing.
    NameAndId* result;
    PFNWP entry_proc; // the entry field's own procedure
    PFNWP list_proc;  // the address list's own procedure
};

BounceDlgData* dlg_data(HWND dlg)
{
    return static_cast<BounceDlgData*>(WinQueryWindowPtr(dlg, QWL_USER));
}

std::string window_text(HWND hwnd)
{
    // Room for the text limit set on the field in WM_INITDLG plus the terminating zero.
    char buf[BOUNCE_ENTRY_LIMIT + 1] = "";
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
}

void add_typed(HWND dlg)
{
    HWND combo = WinWindowFromID(dlg, BOUNCE_DLG_ENTRY);
    std::string text = window_text(combo);
    if (!text.empty())
        CompWinAddTo(combo, text.c_str());
}

// Removes the selected address; the one after it (or before it, at the end) is selected.
void delete_selected(HWND dlg)
{
    HWND box = WinWindowFromID(dlg, BOUNCE_DLG_LIST);
    // The reply carries an unsigned 16-bit value. The cast through SHORT turns 0xFFFF back into -1
    // (LIT_NONE); otherwise "no selection" would read as item 65535.
    LONG sel = (LONG)(SHORT)SHORT1FROMMR(WinSendMsg(box, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
    if (sel < 0)
        return;
    LONG left = (LONG)(SHORT)SHORT1FROMMR(WinSendMsg(box, LM_DELETEITEM, MPFROMSHORT(sel), nullptr));
    if (left <= 0)
        return;
    // LM_DELETEITEM returned the number of items left. With three items, deleting index 0 leaves
    // two and selects 0 again, while deleting index 2 selects 1, the new last one.
    WinSendMsg(box, LM_SELECTITEM, MPFROMSHORT(sel < left ? sel : left - 1), MPFROMSHORT(TRUE));
}

// The addresses of the list, each parsed; NULL when the list is empty.
NameAndId* collect(HWND dlg)
{
    HWND box = WinWindowFromID(dlg, BOUNCE_DLG_LIST);
    LONG count = (LONG)(SHORT)SHORT1FROMMR(WinSendMsg(box, LM_QUERYITEMCOUNT, nullptr, nullptr));
    NameAndId* head = nullptr;
    for (LONG i = 0; i < count; i++)
    {
        char item[BOUNCE_ENTRY_LIMIT * 2] = "";
        WinSendMsg(box, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof item), MPFROMP(item));
        NameAndId* parsed = ParseMakeNameAndIdList(item);
        // Text that does not parse is skipped, so a list box with items in it can still give NULL.
        if (!parsed)
            continue;
        if (!head)
            head = parsed;
        else
        {
            // The prev of a list's head points to its last node, so no walk is needed. Joining
            // A..B with C..D sets B's next to C, C's prev to B and A's prev to D; D must be read
            // from C's prev before that is overwritten.
            NameAndId* tail = head->prev;
            tail->next = parsed;
            NameAndId* last = parsed->prev;
            parsed->prev = tail;
            head->prev = last;
        }
    }
    return head;
}

// Subclass procedure of the edit field inside the combo box. The field's owner is the combo box,
// whose parent is the dialog that holds the shared data. Messages it does not use go to the
// field's former procedure.
MRESULT EXPENTRY bounce_entry_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HWND combo = WinQueryWindow(hwnd, QW_OWNER);
    HWND dlg = WinQueryWindow(combo, QW_PARENT);
    BounceDlgData* data = dlg_data(dlg);
    PFNWP own = data && data->entry_proc ? data->entry_proc : WinDefWindowProc;
    if (msg == WM_CHAR)
    {
        USHORT fs = CHARMSG_FS(mp1);
        USHORT vk = SHORT2FROMMP(mp2);
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vk == VK_NEWLINE || vk == VK_ENTER))
        {
            // With text in the field, Enter adds the address and is swallowed; with an empty field
            // the key keeps its normal effect.
            if (window_text(combo).empty())
                return own(hwnd, msg, mp1, mp2);
            add_typed(dlg);
            return (MRESULT)TRUE;
        }
        // The field handles the key first, so that AddrCompleteStart finds the changed text. Typed
        // characters count when pressed, Backspace and Delete when released.
        MRESULT r = own(hwnd, msg, mp1, mp2);
        bool typed = !(fs & KC_KEYUP) && !(fs & KC_VIRTUALKEY) && (fs & KC_CHAR);
        bool erased = (fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vk == VK_BACKSPACE || vk == VK_DELETE);
        if (typed || erased)
            AddrCompleteStart(combo);
        return r;
    }
    return own(hwnd, msg, mp1, mp2);
}

// A comma-separated list for DrgVerifyType; an item passes if it has at least one of these types.
constexpr const char* kAddressTypes = "CORVEL_ADDRESS,CORVEL_GROUP,CORVEL_ADDRESS_BOOK";

// Address items may be dropped with copy or move; anything else refuses the whole drag.
MRESULT bounce_drag_over(PDRAGINFO info)
{
    // The drag structure may come from another process, so access has to be obtained before its
    // fields are read.
    if (!DrgAccessDraginfo(info))
        return MRFROM2SHORT(DOR_NEVERDROP, 0);
    USHORT op = info->usOperation;
    if (op == DO_DEFAULT)
        op = DO_MOVE;
    // DOR_NODROPOP refuses just the current operation, and the user can still change it with a
    // modifier key. DOR_NEVERDROP, used for unsuitable items, stops further queries until the
    // pointer leaves the window and comes back.
    if (op != DO_COPY && op != DO_MOVE)
        return MRFROM2SHORT(DOR_NODROPOP, 0);
    ULONG count = DrgQueryDragitemCount(info);
    for (ULONG i = 0; i < count; i++)
    {
        PDRAGITEM item = DrgQueryDragitemPtr(info, i);
        if (!item || !DrgVerifyType(item, kAddressTypes))
            return MRFROM2SHORT(DOR_NEVERDROP, 0);
    }
    return MRFROM2SHORT(DOR_DROP, op);
}

// Items rendered as DRM_EXTERNAL name their address in the target name; it goes to the end of
// the list as "name" <address>. An entry, group or book of the address book window gives its
// resolved addresses.
void bounce_drop(HWND box, PDRAGINFO info)
{
    if (!DrgAccessDraginfo(info))
        return;
    ULONG count = DrgQueryDragitemCount(info);
    for (ULONG i = 0; i < count; i++)
    {
        PDRAGITEM item = DrgQueryDragitemPtr(info, i);
        // Each item is checked again; an unsuitable one is passed over without ending the drop.
        if (!item || !DrgVerifyType(item, kAddressTypes))
            continue;
        if (!DrgVerifyRMF(item, "DRM_EXTERNAL", nullptr))
        {
            // An entry is looked for first and a book only if there is none, so at most one of the
            // two goes to AddrResolveList, which also receives the list box.
            AddrEntry* entry = AddrWinDraggedEntry(item);
            AddrBook* book = entry ? nullptr : AddrWinDraggedBook(item);
            if (entry || book)
                AddrResolveList(box, nullptr, book, entry, 1);
            else
                log_write(2, 2, "message_bounce_dlg_proc: dropped item of no address book window ignored");
            continue;
        }
        char name[BOUNCE_ENTRY_LIMIT * 2] = "";
        DrgQueryStrName(item->hstrTargetName, sizeof name, name);
        NameAndId* parsed = ParseMakeNameAndIdList(name);
        if (parsed)
        {
            std::string line = "\"" + std::string(text_of(parsed->name)) + "\" <" + text_of(parsed->address) + ">";
            WinSendMsg(box, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line.c_str()));
        }
        ParseFreeNameAndIdList(&parsed);
    }
    // Released after the loop, because the item pointers refer to the drag structure.
    DrgFreeDraginfo(info);
    AddrWinClearBookEmphasis();
    AddrWinClearAddrEmphasis();
}

// Subclass procedure of the address list: the Delete key does the same as the Delete button, and
// address items can be dropped here. Other messages go to the list box's former procedure.
MRESULT EXPENTRY bounce_list_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HWND dlg = WinQueryWindow(hwnd, QW_PARENT);
    BounceDlgData* data = dlg_data(dlg);
    PFNWP own = data && data->list_proc ? data->list_proc : WinDefWindowProc;
    if (msg == WM_CHAR)
    {
        USHORT fs = CHARMSG_FS(mp1);
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_DELETE)
        {
            delete_selected(dlg);
            return (MRESULT)TRUE;
        }
    }
    else if (msg == DM_DRAGOVER)
        return bounce_drag_over(static_cast<PDRAGINFO>(PVOIDFROMMP(mp1)));
    else if (msg == DM_DROP)
    {
        bounce_drop(hwnd, static_cast<PDRAGINFO>(PVOIDFROMMP(mp1)));
        return 0;
    }
    return own(hwnd, msg, mp1, mp2);
}

std::string subject_of(MessageRecord* msg)
{
    return msg && msg->subject ? msg->subject : "";
}

} // namespace

// Dialog procedure. Add and Delete change the list box alone; OK turns its contents into
// data->result, which the bounce thread reads after WinDlgBox returns.
MRESULT EXPENTRY message_bounce_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto* data = static_cast<BounceDlgData*>(PVOIDFROMMP(mp2));
        // Stored before the controls are subclassed, since both subclass procedures find their
        // former procedure through this pointer.
        WinSetWindowPtr(hwnd, QWL_USER, data);
        std::string prompt;
        // The subject is shown for a single message; a second list element switches to the general
        // wording.
        if (data->list->next)
            prompt = "Enter the address where to bounce the selected messages.";
        else
            prompt = "Enter the address where to bounce\n[" + subject_of(data->list->record) + "]";
        WinSetDlgItemText(hwnd, BOUNCE_DLG_PROMPT, prompt.c_str());
        HWND combo = WinWindowFromID(hwnd, BOUNCE_DLG_ENTRY);
        WinSendMsg(combo, EM_SETTEXTLIMIT, MPFROMSHORT(BOUNCE_ENTRY_LIMIT), nullptr);
        if (HWND entry = WinWindowFromID(combo, CBID_EDIT))
            data->entry_proc = WinSubclassWindow(entry, bounce_entry_proc);
        data->list_proc = WinSubclassWindow(WinWindowFromID(hwnd, BOUNCE_DLG_LIST), bounce_list_proc);
        UtilsPositionWindow(hwnd, 9);
        return 0;
    }
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1))
        {
        case BOUNCE_DLG_ADD:
            add_typed(hwnd);
            return 0;
        case BOUNCE_DLG_DEL:
            delete_selected(hwnd);
            return 0;
        case DID_OK:
        {
            BounceDlgData* data = dlg_data(hwnd);
            // Collected before the dialog is dismissed, while the list box still exists. If
            // nothing usable comes back, the dialog stays open for another try.
            NameAndId* got = collect(hwnd);
            if (!got)
            {
                UtilsInfoBox(VersionGetProductName(), "You must enter an address where to bounce.");
                return 0;
            }
            ParseFreeNameAndIdList(&data->result);
            data->result = got;
            WinDismissDlg(hwnd, DID_OK);
            return 0;
        }
        case DID_CANCEL:
            WinDismissDlg(hwnd, DID_CANCEL);
            return 0;
        case BOUNCE_DLG_HELP:
            if (g_help_instance)
                WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(BOUNCE_HELP_PANEL), MPFROMSHORT(HM_RESOURCEID));
            return 0;
        // Returning 0 keeps the dialog open; WinDefDlgProc would dismiss it on any WM_COMMAND
        // passed to it.
        default:
            return 0;
        }
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Runs the dialog and then bounces each selected message to the chosen addresses. It owns the
// message list and frees it on every path.
void message_bounce_thread(void* arg)
{
    auto* list = static_cast<MessageList*>(arg);
    // A thread needs its own anchor block and message queue before it can show windows; they are
    // released in reverse order at the end.
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!list || !list->record)
        UtilsInfoBox("Bounce Message", "No messages selected to bounce");
    else
    {
        BounceDlgData data{list, nullptr, nullptr, nullptr};
        ULONG r = WinDlgBox(HWND_DESKTOP, UtilsMainFrame(), message_bounce_dlg_proc, NULLHANDLE, BOUNCE_DLG, &data);
        if (r == DID_OK && data.result)
        {
            // The bouncing runs between begin and end, and end is called only if begin succeeded.
            if (!message_send_feeder_begin())
                log_write(2, 2, "message_bounce_thread: the program is ending; nothing bounced");
            else
            {
                // Messages may have disappeared while the dialog was open, so each is checked
                // first. The result of BounceMessage is not used: one failure does not stop the
                // others.
                for (MessageList* e = list; e; e = e->next)
                    if (!message_gone(e->record))
                        BounceMessage(e->record, nullptr, data.result, BOUNCE_BY_COMMAND);
                message_send_feeder_end();
            }
        }
        ParseFreeNameAndIdList(&data.result);
    }
    MessageFreeList(list);
    if (hmq)
        WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// Takes over the list: the new thread frees it, or this function does if the thread cannot start.
// The caller must not touch it afterwards. A null list is allowed and leads to the thread's "No
// messages selected" box.
void MessageBounceList(MessageList* list)
{
    if (PlatBeginThread(message_bounce_thread, 64 * 1024, list) < 0)
    {
        log_write(1, 5, "MessageBounceList: the bounce thread could not be started");
        MessageFreeList(list);
    }
}

void MessageOnBounceMessage(int popup)
{
    // The list is built before the popup set is cleared, as it is built from that set when popup
    // is given.
    MessageList* list = MessageBuildList(nullptr, nullptr, popup ? MSG_LIST_POPUP : MSG_LIST_SELECTION);
    if (popup)
        MessageClearPopupSet();
    MessageBounceList(list);
}

// ---------------------------------------------------------------------------------------------
// Mailing-list commands

namespace {

// One row per command: the header that holds its URL and the default texts for a mail composed
// from it.
struct ListCommand
{
    int code;
    const char* header;
    const char* subject; // NULL: none
    const char* body;    // NULL: none
};

const ListCommand kListCommands[] = {
    {HDR_LIST_SUBSCRIBE, "list-subscribe", "Subscribe", "Subscribe"},
    {HDR_LIST_UNSUBSCRIBE, "list-unsubscribe", "Unsubscribe", "Unsubscribe"},
    {HDR_LIST_POST, "list-post", "(No Subject)", nullptr},
    {HDR_LIST_HELP, "list-help", "Help", "Help"},
    {HDR_LIST_ARCHIVE, "list-archive", nullptr, nullptr},
};

// Menu order after the "List options..." item: Post, Help, Subscribe, Unsubscribe, Archive.
const int kMenuOrder[] = {HDR_LIST_POST, HDR_LIST_HELP, HDR_LIST_SUBSCRIBE, HDR_LIST_UNSUBSCRIBE, HDR_LIST_ARCHIVE};

// Gives NULL for a code not in the table, on which MessageListPostMessage does nothing but free
// its list.
const ListCommand* list_command(int code)
{
    for (const ListCommand& c : kListCommands)
        if (c.code == code)
            return &c;
    return nullptr;
}

// The first URL of a List header: inside its angle brackets, else up to a comma or a blank.
std::string first_url(const char* value)
{
    std::string v = text_of(value);
    size_t start = v.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    if (v[start] == '<')
    {
        size_t end = v.find('>', start + 1);
        return v.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
    size_t end = v.find_first_of(", \t", start);
    return v.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A composition to the URL's address with the command's texts (the URL's first parameter
// "body" replaces the body text).
void list_compose(MessageRecord* msg, const ListCommand* cmd, const std::string& url)
{
    CompRequest req = {};
    MessageInitCompRequest(&req, nullptr);
    UrlParsed* parsed = UrlParse(url.c_str());
    if (parsed)
        req.to = ParseMakeNameAndIdList(parsed->copy);
    if (cmd->subject)
        UtilsStrReplace(&req.subject, cmd->subject);
    std::string body = cmd->body ? cmd->body : "";
    // Just the first parameter is looked at, in any letter case: "?body=join" replaces the default
    // text with "join", while "?subject=a&body=b" leaves the default in place. An empty value
    // means no body file is made.
    if (parsed && parsed->count > 0 && parsed->params[0].left && strcasecmp(parsed->params[0].left, "body") == 0)
    {
        const char* value = text_of(parsed->params[0].right);
        log_vwrite(4, 1, "MessageListPostMessage: first attr/valu [%s] / [%s]", parsed->params[0].left, value);
        body = value;
    }
    if (parsed)
    {
        // UrlFree is followed by a separate free of the structure itself. The body text was copied
        // into a string before, so it outlives both.
        UrlFree(parsed);
        std::free(parsed);
    }
    char* body_file = nullptr;
    if (!body.empty())
    {
        const char* dir = filedir_kind_dir(FDK_TEMP, nullptr);
        body_file = FileDirUniqueFile(dir && *dir ? dir : ".", "bod");
        FILE* out = body_file ? PlatFopen(body_file, "w") : nullptr;
        bool ok = out && std::fprintf(out, "\n%s\n", body.c_str()) >= 0;
        // Buffered text may reach the disk only at the close, so a failing fclose also counts as a
        // failed write. The composition then opens without the prepared body.
        if (out && std::fclose(out) != 0)
            ok = false;
        if (ok)
        {
            req.body_file = body_file;
            req.body_given = 1;
        }
        else
            log_io_error(errno ? errno : EIO, "MessageListPostMessage", text_of(body_file));
    }
    message_open_composition(msg->folder ? msg->folder->acct : nullptr, &req);
    // The path is still needed to delete the file and is freed below, so it is taken out of the
    // request before the request is released. The file goes right after message_open_composition
    // returns, so that call must be finished with it by then.
    req.body_file = nullptr;
    MessageFreeCompRequest(&req);
    if (body_file)
    {
        FileDirFremoveRetry(body_file);
        std::free(body_file);
    }
}

} // namespace

// Runs one command on the first message of the list: http opens the URL, mailto or no scheme
// starts a composition, and another scheme is reported to the user. Takes over the list and frees
// it in every case.
void MessageListPostMessage(MessageList* list, int code)
{
    log_write(4, 1, "MessageListPostMessage");
    const ListCommand* cmd = list_command(code);
    MessageRecord* msg = list ? list->record : nullptr;
    if (cmd && msg)
    {
        std::string url = first_url(ParseGetCachedHeader(msg, cmd->header));
        int scheme = UrlSchemeType(url.c_str());
        // Checked ahead of the scheme, because a missing header also arrives here as an empty URL
        // and must not start a composition.
        if (url.empty())
            log_vwrite(2, 2, "MessageListPostMessage: the message has no [%s] header", cmd->header);
        else if (scheme == URL_HTTP)
            UtilsOpenUrl(url.c_str());
        else if (scheme == URL_MAILTO || scheme == URL_NONE)
            list_compose(msg, cmd, url);
        else
        {
            char text[600];
            std::snprintf(text, sizeof text, "The list URL, [%s], is not a mailto: or http:. scheme [%d]",
                          url.c_str(), scheme);
            UtilsInfoBox("List Command", text);
        }
    }
    MessageFreeList(list);
}

void MessageOnListCommand(int code, int popup)
{
    MessageRecord* msg = MessageFirstSelected(popup);
    if (msg)
        MessageListPostMessage(MessageBuildList(nullptr, msg, 0), code);
}

// Enables the list commands for which the message has a header. The item ids must be consecutive
// and follow kMenuOrder: if first were 100, Post would be 101 and Archive 105. A null message
// disables them all.
void MessageListMenuEnable(HWND menu, MessageRecord* msg, int kind)
{
    ULONG first = kind == LIST_MENU_POPUP ? LIST_MENU_POPUP_FIRST
                  : kind == LIST_MENU_READ ? LIST_MENU_READ_FIRST
                                           : LIST_MENU_MAIN_FIRST;
    auto enable = [&](ULONG id, bool on) {
        // TRUE makes the menu search its submenus for the id; the second parameter is the mask and
        // the new state of the disabled bit.
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, on ? 0 : MIA_DISABLED));
    };
    bool any = false;
    ULONG id = first + 1;
    for (int code : kMenuOrder)
    {
        bool has = msg && ParseHasHeaderId(msg, code);
        any = any || has;
        enable(id++, has);
    }
    // The "List options..." item itself is usable if at least one command is.
    enable(first, any);
}
