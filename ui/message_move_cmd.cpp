// The main window's Move, Copy, Delete, Save and Append commands on the selected messages.
#include "ui/message_move_cmd.h"

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/rbt.h"
#include "core/winops.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "ui/folder_dlg.h"
#include "ui/mainwin.h"

namespace {

// Runs Move, Copy, Delete, Save and Append on the messages chosen in the current folder. Each
// handler settles the folder first, builds a list from the selection or the pop-up set and hands
// it to the function that does the work. Move and Copy ask for a target before the list is built,
// while Delete asks for confirmation after it.
MessageList* chosen(FolderRecord* folder, int popup)
{
    return MessageBuildList(folder, nullptr, popup ? MSG_LIST_POPUP : MSG_LIST_SELECTION);
}

int count_of(const MessageList* list)
{
    return list ? list->number : 0;
}

// The current folder, and the target of a move or copy from the Select Folder dialog; false
// without a current folder, when cancelled, or for the current folder itself (the note is shown).
bool ask_target(FolderRecord** current, FolderRecord** target, const char* caption, const char* same_text)
{
    *current = g_folder_current;
    if (!*current)
        return false;
    *target = FolderNewFolderDialog(UtilsMainClient());
    if (*target && *target == *current)
    {
        UtilsInfoBox(caption, same_text);
        return false;
    }
    // The current folder may have changed while the dialog was open. The command is then dropped,
    // because the messages the user had chosen belong to the earlier folder.
    return *target && g_folder_current == *current;
}

// Hands the chosen messages of the current folder to Save or Append.
int export_chosen(int popup, void (*write)(MessageList*))
{
    if (!g_folder_current)
        return 0;
    MessageList* list = chosen(g_folder_current, popup);
    if (!list)
        return 0;
    // The callback returns nothing, so the 1 below says that a list was handed over, not that the
    // messages were written.
    write(list);
    return 1;
}

} // namespace

int MessageOnMoveToFolder(int popup)
{
    FolderRecord *current = nullptr, *target = nullptr;
    if (!ask_target(&current, &target, "Message Move", "Message(s) are not moved into the same folder."))
        return 0;
    MessageList* list = chosen(current, popup);
    // Counted before the move, as the list is not touched once it has been handed over. A list of
    // 3 gives 3 when the move succeeds and 0 when it does not.
    int n = count_of(list);
    return list && MessageMoveMessage(list, current, target, 1) ? n : 0;
}

int MessageOnMessageCopy(int popup)
{
    FolderRecord *current = nullptr, *target = nullptr;
    if (!ask_target(&current, &target, "Message Copy", "Message are not copied into the same folder."))
        return 0;
    log_write(4, 1, "MessageOnMessageCopy");
    MessageList* list = chosen(current, popup);
    return list ? MessageCopyMessage(list, current, target) : 0;
}

int MessageOnMessageDelete(int popup)
{
    FolderRecord* current = g_folder_current;
    if (!current)
        return 0;
    int tid = UtilsThreadId();
    log_vwrite(4, 1, "MessageOnMessageDelete(%02d)", tid);
    AcctRecord* acct = g_acct_current.load();
    // The folder's account is stored as the current one for the whole program, not just for this
    // call.
    if (!acct)
    {
        acct = current->acct;
        g_acct_current = acct;
    }
    int selected = current->selection ? rbt_count(current->selection) : 0;
    int picked = current->popup ? rbt_count(current->popup) : 0;
    MessageList* list = chosen(current, popup);
    if (!list)
    {
        log_vwrite(4, 1,
                   "MessageOnMessageDelete: no messages found. is_popup [%d], selected count [%d], chosen count [%d]",
                   popup, selected, picked);
        return 0;
    }
    // The list already exists when the question appears, so the answer applies to the messages
    // chosen at that moment. No question is asked without an account, with prom_del_mes off or
    // while the main window is closing. After a refusal the list is not handed on and has to be
    // freed here.
    if (acct && acct->prom_del_mes && !g_main_win_closing &&
        !UtilsAskOkCancel(HWND_DESKTOP, "Delete Message Verification",
                          "Are you sure you want to delete the selected message(s)"))
    {
        MessageFreeList(list);
        return 0;
    }
    int n = MessageDeleMessage(list, 1, 1, 1, acct ? acct->true_del : 0);
    log_vwrite(4, 1, "MessageOnMessageDelete(%02d): end", tid);
    return n;
}

int MessageOnSave(int popup)
{
    return export_chosen(popup, MessageSave);
}

int MessageOnAppend(int popup)
{
    return export_chosen(popup, MessageAppend);
}
