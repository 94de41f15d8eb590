// The main window's Read command and the "View Message Parts Externally" dialog.
#include "ui/message_read_cmd.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "core/help.h"
#include "core/log.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/header.h"
#include "format/mime.h"
#include "platform/pm/pm_ctl.h"
#include "store/acct.h"
#include "store/external.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "store/message_reply.h"
#include "ui/readwin.h"
#include "ui/tray.h"

namespace {

// Opens a message for reading and runs the dialog that lists its parts for opening one by one.
// MessageReadMessage finds the file, sees that the header is parsed, updates the status of an
// unread message and then picks the editor, the external editor or the read window. The dialog
// keeps its data behind the window pointer from WM_INITDLG to WM_DESTROY, and the position in the
// list leads back to the section stored there.
enum
{
    kPartsDialog = 2700,
    kPartsList = 101,
    kPartsView = 102,
    kPartsHelp = 998,
    kPartsHelpPanel = 1000,
};

const char* text_of(const char* s)
{
    return s ? s : "";
}

AcctRecord* acct_of(MessageRecord* msg)
{
    return msg && msg->folder ? msg->folder->acct : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The read command

void MessageReadMessage(MessageRecord* msg, int window_flag)
{
    log_vwrite(4, 1, "MessageReadMessage(%02d): enter", UtilsThreadId());
    if (!msg)
        return;
    // The path is heap memory, freed at the end. Without a file the command stops here with a
    // note, before any status changes, so an unread message stays unread.
    char* path = MessageFilefile(msg, 1);
    if (!path)
    {
        log_io_error(ENOENT, "MessageReadMessage", text_of(msg->file_name));
        MessageMissingFileNote("Read Message", msg->file_name);
        return;
    }
    // The file is parsed only when the record has no header cache or one that is not filled yet.
    if (!message_header_cache(msg) || !message_header_cache(msg)->filled)
        ParseMsgheader(msg, path, 0);
    if (msg->flags & MSG_F_UNREAD)
    {
        MessageSetStatList(MessageBuildList(nullptr, msg, 0), 1);
        TrayUpdateText();
    }
    AcctRecord* acct = acct_of(msg);
    bool in_outbox = msg->folder && (msg->folder->id == FOLDER_ID_OUTBOX || (acct && msg->folder == acct->outbox));
    // Drafts and outbox messages are tested first, so they go to the editor even when the account
    // asks for the external one. That one needs both edit_read and use_ext; otherwise the read
    // window opens.
    if ((msg->flags & MSG_F_DRAFT) || in_outbox)
        MessageEditMessage(msg, 0);
    else if (acct && acct->edit_read && acct->use_ext)
        ExternalEditorOpenMessage(msg, 0, 1);
    else
        ReadWinCreateWin(msg, window_flag);
    std::free(path);
    log_vwrite(4, 1, "MessageReadMessage: end");
}

void MessageOnReadMessage(int popup)
{
    if (MessageRecord* msg = MessageFirstSelected(popup))
        MessageReadMessage(msg, 0);
}

// ---------------------------------------------------------------------------------------------
// "View Message Parts Externally"

namespace {

// What the dialog keeps: its message and a copy of the description of every listed section
// (item i + 1 of the list is section i).
struct PartsDlgData
{
    // Not owned: the dialog never frees the record, which must stay valid while the dialog is
    // open.
    MessageRecord* message;
    // Owned copies, freed in WM_DESTROY. Their order must match the list, as the item's position
    // is the only key used to find them.
    std::vector<AttachInfo*> sections;
};

// "Header", then every section of the tree in order (multipart containers left out), indented
// by its depth.
void parts_fill(HWND list, PartsDlgData* data)
{
    static const char kIndent[] = "    ";
    WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP("Header"));
    MIMEWalker* walker = ParseMIMEWalkCreate(data->message);
    if (!walker)
        return;
    // One description is refilled by the walker for each section, which is why the sections to be
    // kept are copied.
    AttachInfo* info = AssocAttachInfoCreate(nullptr);
    while (info && ParseMIMEWalkNext(walker, info))
    {
        // Left out before anything is inserted, so the list and the vector skip the same sections.
        if (!strcasecmp(text_of(info->type), "multipart"))
            continue;
        AttachInfo* kept = AssocAttachInfoCreate(info);
        if (!kept)
            break;
        std::string text;
        // Four blanks per level: a plain text section at depth 2 with the name notes.txt reads
        // "text/plain notes.txt" after eight blanks.
        for (int d = ParseMIMEWalkDepth(walker); d > 0; d--)
            text += kIndent;
        text += std::string(text_of(info->type)) + "/" + text_of(info->subtype);
        const char* name = info->display_name && *info->display_name ? info->display_name : info->file_name;
        if (name && *name)
            text += std::string(" ") + name;
        LONG at = LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(text.c_str())));
        // A negative position means that the insert failed. The copy is not in the vector yet, so
        // WM_DESTROY would not find it and it is freed here. The items already listed remain
        // usable.
        if (at < 0)
        {
            AssocAttachInfoFree(kept);
            break;
        }
        data->sections.push_back(kept);
        WinSendMsg(list, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMP(kept));
    }
    AssocAttachInfoFree(info);
    ParseMIMEWalkFree(walker);
}

void parts_view_item(HWND dlg, PartsDlgData* data)
{
    LONG at = LONGFROMMR(WinSendDlgItemMsg(dlg, kPartsList, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
    // LM_QUERYSELECTION gives a negative value when nothing is selected.
    if (at < 0 || !data || !data->message)
        return;
    // Item 0 is the header, so the sections start at 1: item 3 opens sections[2]. The string
    // ReadWinDocumentOpen returns is not used and is freed at once.
    if (at == 0)
        ExternalEditorOpenMessage(data->message, 1, 0);
    else if ((size_t)at <= data->sections.size())
        std::free(ReadWinDocumentOpen(data->message, data->sections[at - 1]));
}

void parts_help(HWND dlg)
{
    HWND help = WinQueryHelpInstance(dlg);
    if (!help)
        help = g_help_instance;
    if (help)
        WinSendMsg(help, HM_DISPLAY_HELP, MPFROMSHORT(kPartsHelpPanel), MPFROMLONG(HM_RESOURCEID));
}

} // namespace

MRESULT EXPENTRY message_view_parts_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Null until WM_INITDLG has stored the data and again after WM_DESTROY, so the cases below
    // have to allow for that.
    auto* data = static_cast<PartsDlgData*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
        // mp2 carries the record that was given to WinLoadDlg as its last argument. If the
        // allocation fails, the dialog still opens, with an empty list.
        data = new (std::nothrow) PartsDlgData{static_cast<MessageRecord*>(PVOIDFROMMP(mp2)), {}};
        WinSetWindowPtr(dlg, QWL_USER, data);
        if (data)
            parts_fill(WinWindowFromID(dlg, kPartsList), data);
        // Selects the header, so that View has something to act on from the start.
        WinSendDlgItemMsg(dlg, kPartsList, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
        UtilsPositionWindow(dlg, 9);
        return 0;
    case WM_CONTROL:
        // A double click or Enter in the list does the same as the View button.
        if (SHORT1FROMMP(mp1) == kPartsList && SHORT2FROMMP(mp1) == LN_ENTER)
        {
            parts_view_item(dlg, data);
            return 0;
        }
        break;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1))
        {
        case kPartsView:
            parts_view_item(dlg, data);
            return 0;
        case kPartsHelp:
            parts_help(dlg);
            return 0;
        case DID_OK:
        case DID_CANCEL:
            WinDestroyWindow(dlg);
            return 0;
        // Other commands end here, because WinDefDlgProc would dismiss the dialog on WM_COMMAND.
        default:
            return 0;
        }
    case WM_HELP:
        parts_help(dlg);
        return 0;
    case WM_CLOSE:
        WinDestroyWindow(dlg);
        return 0;
    case WM_DESTROY:
        // However the dialog ends, the kept descriptions go with it.
        if (data)
        {
            for (AttachInfo* info : data->sections)
                AssocAttachInfoFree(info);
            delete data;
            // Cleared so that a message arriving later does not reach the deleted data.
            WinSetWindowPtr(dlg, QWL_USER, nullptr);
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// Only for windows that run message_view_parts_dlg_proc, as the window pointer is cast without a
// check.
MessageRecord* message_view_parts_message(HWND dlg)
{
    auto* data = static_cast<PartsDlgData*>(WinQueryWindowPtr(dlg, QWL_USER));
    return data ? data->message : nullptr;
}

HWND message_view_parts_dialog(MessageRecord* msg)
{
    if (!msg)
        return 0;
    // The dialog is modeless: the call returns once it is loaded, and the dialog later destroys
    // itself.
    return WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, message_view_parts_dlg_proc, NULLHANDLE, kPartsDialog, msg);
}

void MessageOnViewExternally(int popup)
{
    // A null message needs no test here, since message_view_parts_dialog returns 0 for it.
    message_view_parts_dialog(MessageFirstSelected(popup));
}

void MessageOnViewHeaderExternally(int popup)
{
    // The same call that the parts dialog makes for its "Header" item.
    if (MessageRecord* msg = MessageFirstSelected(popup))
        ExternalEditorOpenMessage(msg, 1, 0);
}

void MessageOnViewBodyExternally(int popup)
{
    // The same arguments with which MessageReadMessage opens the external editor.
    if (MessageRecord* msg = MessageFirstSelected(popup))
        ExternalEditorOpenMessage(msg, 0, 1);
}
