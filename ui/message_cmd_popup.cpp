// The message pop-up menu (19000): the pop-up set it acts on, its cascade defaults, the manual
// filters, and the items enabled and checked for the message under the pointer.
#include <vector>

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/rbt.h"
#include "core/settings.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_bounce.h"
#include "store/message_list.h"
#include "ui/mainwin.h"
#include "ui/message_cmd.h"

namespace {

// Builds and shows the context menu for messages. MessagePopupMenu drops the menu left by the
// previous call, loads a new one, sets the cascade defaults from the account and fills or removes
// the filter submenu. It then prepares the items for the record under the pointer, or disables
// them without one, and pops the menu up. Preparing for a record also fills the folder's pop-up
// set, which the command handlers read when called with popup 1. The window handle is kept after
// the call, so that the next call can destroy the old menu.
HWND g_popup_menu = 0;

void set_attr(HWND menu, ULONG id, USHORT attr, bool on)
{
    // The attribute is passed as the mask and again, or 0, as the new value, so the item's other
    // attribute bits stay as they are. TRUE makes the menu search its submenus for the id as well.
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(attr, on ? attr : 0));
}

void disable(HWND menu, ULONG id, bool off = true)
{
    set_attr(menu, id, MIA_DISABLED, off);
}

HWND submenu_of(HWND menu, ULONG id)
{
    MENUITEM mi{};
    if (!WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, TRUE), MPFROMP(&mi)))
        return 0;
    // An item without a submenu gives 0 just as an unknown id does, so callers need one test for
    // both.
    return (mi.afStyle & MIS_SUBMENU) ? mi.hwndSubMenu : 0;
}

void set_default(HWND menu, ULONG submenu, ULONG item)
{
    if (HWND sub = submenu_of(menu, submenu))
        WinSendMsg(sub, MM_SETDEFAULTITEMID, MPFROMLONG(item), MPVOID);
}

bool folder_has_messages(const FolderRecord* folder)
{
    return folder && folder->first_msg && folder->first_msg != folder->sentinel;
}

// Fills the current folder's pop-up set: the whole selection when the record is selected, else
// the record alone; each member gets source emphasis. The size of the set.
int fill_popup_set(MessageRecord* record)
{
    FolderRecord* folder = record->folder;
    std::vector<MessageRecord*> members;
    int locked = FolderMtxAcquire(folder, -1);
    // A record inside the selection stands for all of it; one outside is taken alone, and the
    // selection is left as it is. With three records selected, pointing at one of them gives three
    // members and pointing at a fourth gives one.
    if (folder->selection && rbt_find(folder->selection, record))
    {
        if (RbtList* walk = rbt_open_list(folder->selection))
        {
            while (auto* m = static_cast<MessageRecord*>(rbt_read_list(walk)))
                members.push_back(m);
            rbt_close_list(walk);
        }
    }
    else
        members.push_back(record);
    if (folder->popup)
        for (MessageRecord* m : members)
            rbt_insert(folder->popup, m);
    int count = folder->popup ? rbt_count(folder->popup) : 0;
    if (locked)
        FolderMtxRelease(folder);
    // The container is told outside the folder mutex.
    for (MessageRecord* m : members)
        message_list_set_source(m, 1);
    return count;
}

// The record must have a folder, as this function and fill_popup_set read it without a test. The
// set is filled first because its size decides about Delete further down.
void enable_for_record(HWND menu, AcctRecord* acct, MessageRecord* record)
{
    int count = fill_popup_set(record);
    int folder_id = record->folder->id;
    WinSendMsg(menu, MM_SETITEMTEXT, MPFROMLONG(MSG_POPUP_READ),
               MPFROMP(folder_id == FOLDER_ID_DRAFTS || folder_id == FOLDER_ID_OUTBOX ? "Open\tEnter" : "Read\tEnter"));
    disable(menu, MSG_POPUP_TRAIN_GOOD, !acct->bogo_enable);
    disable(menu, MSG_POPUP_TRAIN_SPAM, !acct->bogo_enable);
    MessageListMenuEnable(menu, record, LIST_MENU_POPUP);
    uint32_t f = record->flags;
    // Delete is disabled here only when the protected message is the sole member. With two or more
    // in the set, the protection of the record under the pointer does not disable the item.
    if (count == 1 && (f & MSG_F_UNDELETEABLE))
        disable(menu, MSG_POPUP_DELETE);
    struct Mark
    {
        ULONG id;
        bool on;
    };
    // The checks describe the record under the pointer, not the whole set. Normal means neither
    // high nor low, and Good means not marked as spam. With MSG_F_UNREAD as the only flag, the
    // checked items are Unread, Deleteable, Normal and Good.
    const Mark marks[] = {
        {MSG_POPUP_MARK_READ, !(f & MSG_F_UNREAD)},
        {MSG_POPUP_MARK_UNREAD, (f & MSG_F_UNREAD) != 0},
        {MSG_POPUP_MARK_DELETEABLE, !(f & MSG_F_UNDELETEABLE)},
        {MSG_POPUP_MARK_UNDELETEABLE, (f & MSG_F_UNDELETEABLE) != 0},
        {MSG_POPUP_MARK_HIGH, (f & MSG_F_HIGH) != 0},
        {MSG_POPUP_MARK_NORMAL, !(f & (MSG_F_HIGH | MSG_F_LOW))},
        {MSG_POPUP_MARK_LOW, (f & MSG_F_LOW) != 0},
        {MSG_POPUP_MARK_GOOD, !(f & MSG_F_SPAM)},
        {MSG_POPUP_MARK_SPAM, (f & MSG_F_SPAM) != 0},
    };
    for (const Mark& m : marks)
        set_attr(menu, m.id, MIA_CHECKED, m.on);
}

// The message items, disabled when no message is under the pointer.
const ULONG kMessageItems[] = {
    MSG_POPUP_REPLY,  MSG_POPUP_REPLY_ALL,   MSG_POPUP_FORWARD,       MSG_POPUP_BOUNCE,     MSG_POPUP_COMPOSE_TO,
    MSG_POPUP_EDIT,   MSG_POPUP_READ,        MSG_POPUP_SAVE,          MSG_POPUP_APPEND,     MSG_POPUP_LIST,
    MSG_POPUP_VIEW_EXTERNALLY, MSG_POPUP_MARK, MSG_POPUP_ADD_SENDER,  MSG_POPUP_ADD_GROUP,  MSG_POPUP_MOVE,
    MSG_POPUP_COPY,   MSG_POPUP_PRINT,       MSG_POPUP_PRINT_DEFAULT, MSG_POPUP_TRAIN_GOOD, MSG_POPUP_TRAIN_SPAM,
    MSG_POPUP_FILTERS, MSG_POPUP_DELETE,
};

} // namespace

HWND MessagePopupMenuWindow()
{
    return g_popup_menu;
}

void MessagePopupMenu(MessageRecord* record)
{
    // The record's own account takes precedence, and the current account serves when there is no
    // record or it has no folder.
    AcctRecord* acct = record && record->folder ? record->folder->acct : g_acct_current.load();
    if (!acct)
        return;
    // Menu mode is ended before the window is destroyed, in case the old menu is still open.
    if (g_popup_menu)
    {
        WinSendMsg(g_popup_menu, MM_ENDMENUMODE, MPFROMLONG(TRUE), MPVOID);
        WinDestroyWindow(g_popup_menu);
        g_popup_menu = 0;
    }
    // Raised before the load and taken back if that fails. After that, command_list in
    // ui/message_cmd.cpp lowers it when a command takes the pop-up set.
    g_message_popup_active = 1;
    HWND menu = WinLoadMenu(HWND_OBJECT, 0, MSG_POPUP_MENU);
    if (!menu)
    {
        log_vwrite(1, 4, "MessagePopupMenu: Could not load the menu [%d]", MSG_POPUP_MENU);
        g_message_popup_active = 0;
        return;
    }
    g_popup_menu = menu;

    set_default(menu, MSG_POPUP_REPLY, acct->no_quote ? MSG_POPUP_REPLY_NOQUOTE : MSG_POPUP_REPLY_QUOTE);
    set_default(menu, MSG_POPUP_REPLY_ALL, acct->no_quote ? MSG_POPUP_REPLY_ALL_NOQUOTE : MSG_POPUP_REPLY_ALL_QUOTE);
    set_default(menu, MSG_POPUP_FORWARD, acct->pref_forward == 2 ? MSG_POPUP_FORWARD_ATTACH : MSG_POPUP_FORWARD_INLINE);

    if (acct->filters.enabled)
    {
        MainWinFillManualFilterMenu(menu, 1);
        if (g_global.allow_filter_cascade)
            if (HWND sub = submenu_of(menu, MSG_POPUP_FILTERS))
            {
                // With a conditional cascade, the submenu opens from its arrow, while choosing the
                // item itself runs the default, here the "All" entry.
                WinSetWindowBits(sub, QWL_STYLE, MS_CONDITIONALCASCADE, MS_CONDITIONALCASCADE);
                WinSendMsg(sub, MM_SETDEFAULTITEMID, MPFROMLONG(MSG_POPUP_FILTER_ALL), MPVOID);
            }
        if (!folder_has_messages(g_folder_current))
            disable(menu, MSG_POPUP_FILTER_ALL);
    }
    else
        WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(MSG_POPUP_FILTERS, TRUE), MPVOID);
    if (!folder_has_messages(g_folder_current))
        disable(menu, MSG_POPUP_SELECT_ALL);

    if (record)
        enable_for_record(menu, acct, record);
    else
        for (ULONG id : kMessageItems)
            disable(menu, id);

    HWND owner = UtilsMainClient();
    if (!owner)
        return;
    POINTL pt{};
    WinQueryPointerPos(HWND_DESKTOP, &pt);
    // PU_POSITIONONITEM puts the named item under the pointer: Read for a record, New Message
    // without one. The chosen command is sent to the owner window.
    WinPopupMenu(HWND_DESKTOP, owner, menu, pt.x, pt.y, record ? MSG_POPUP_READ : MSG_POPUP_NEW_MESSAGE,
                 PU_POSITIONONITEM | PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
}
