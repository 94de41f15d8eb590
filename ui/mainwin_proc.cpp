// MainWinWndProc, the main window's client procedure: its commands (menu, accelerators, tool
// buttons, pop-up menus), the container notifications, the account poll timers, the close
// sequence and the private commands of other threads.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compose/compwin.h"
#include "core/cmdline.h"
#include "core/cnrrec.h"
#include "core/help.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/settings.h"
#include "core/version.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/external.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/folder_reindex.h"
#include "store/message.h"
#include "store/message_bounce.h"
#include "store/message_list.h"
#include "store/message_reply.h"
#include "core/rbt.h"
#include "transport/acct_dispatch.h"
#include "ui/about.h"
#include "ui/addrwin.h"
#include "ui/cnrrec_drag.h"
#include "ui/folder_dlg.h"
#include "ui/mailto.h"
#include "ui/mainwin.h"
#include "ui/mainwin_dnd.h"
#include "ui/mainwin_internal.h"
#include "ui/mainwin_preview.h"
#include "ui/mainwin_later.h"
#include "ui/message_cmd.h"
#include "ui/message_move_cmd.h"
#include "ui/message_read_cmd.h"
#include "ui/print.h"
#include "ui/readwin.h"
#include "ui/settings_notebook.h"
#include "ui/status.h"
#include "ui/tray.h"

namespace {

constexpr const char* kHomePage = "https://corvel.example.org/";
constexpr const char* kFaqPage = "https://corvel.example.org/faq.html";
// The List header ids of Post, Help, Subscribe, Unsubscribe and Archive (1122.. and 19061..).
constexpr int kListCodes[5] = {48, 49, 46, 47, 51};

// Callers come here when an optional hook pointer or the help instance is null. It only writes a
// log line, and command() still returns true, so the id counts as handled.
void not_available(const char* what)
{
    log_vwrite(2, 1, "MainWinWndProc: %s is not available", what);
}

// The account of an account command: the pop-up account for the pop-up id.
AcctRecord* acct_for(bool popup)
{
    // Either source can be null, so callers test the result where they use its fields themselves
    // and otherwise pass it on as it is.
    return popup ? mainwin_state().acct_popup : g_acct_current.load();
}

// The same choice for folder commands. Most callers skip the command on null; the Find command
// passes null through to the search.
FolderRecord* folder_for(bool popup)
{
    return popup ? g_folder_popup : g_folder_current.load();
}

// Collects the messages a command acts on, from the pop-up set or from the selection. print()
// takes a null result as nothing to do.
MessageList* message_list(bool popup)
{
    return MessageBuildList(nullptr, nullptr, popup ? MSG_LIST_POPUP : MSG_LIST_SELECTION);
}

// Moves the default mark from the old account to acct. A null account, or one that is the default
// already, changes nothing and writes nothing to disk.
void set_as_default(AcctRecord* acct)
{
    if (!acct || acct == g_acct_default)
        return;
    // The check mark tells whether the current account is the default one, not merely that a
    // default exists. If A is current and B is made the default from its pop-up menu, the mark is
    // cleared.
    if (HWND menu = WinWindowFromID(g_hwnd_main_frame, FID_MENU))
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(MAINWIN_MENU_DEFAULT_ACCT, TRUE),
                   MPFROM2SHORT(MIA_CHECKED, acct == g_acct_current.load() ? MIA_CHECKED : 0));
    if (AcctRecord* old = g_acct_default)
    {
        // The old account loses its flag and is saved before the new one is marked, so the saved
        // data do not name two defaults between the two writes.
        old->def_acct = 0;
        AcctSaveAcctData(old);
    }
    g_acct_default = acct;
    acct->def_acct = 1;
    AcctSaveAcctData(acct);
}

void view_log_file()
{
    // Both a null and an empty viewer setting fall back to the system editor.
    const char* viewer = g_log.viewer && *g_log.viewer ? g_log.viewer : "epm.exe";
    char doc[260];
    // The quotes keep a log path that contains blanks together as one argument.
    std::snprintf(doc, sizeof doc, "\"%s\"", g_log.file_name ? g_log.file_name : "");
    ExternalStdLaunch(viewer, doc, nullptr, 1, 1, 0, 0);
}

void new_message(AcctRecord* acct)
{
    if (!acct)
        return;
    CompRequest req{};
    MessageInitCompRequest(&req, nullptr);
    // The request is freed here only when no compose window was opened. After a successful open it
    // must not be touched here again.
    if (!AcctOpenCompWin(acct, &req))
        MessageFreeCompRequest(&req);
}

// Runs filter number n on a thread of its own, so the window procedure returns at once and the
// window keeps handling messages.
void specific_filter(int n, bool popup)
{
    // Number and pop-up flag travel inside the pointer value itself, so there is no memory to
    // free. command() passes n from 0 to 1999, and the flag bit must stay clear of that range.
    auto* arg = reinterpret_cast<void*>((uintptr_t)(n | (popup ? MSG_FILTER_ARG_POPUP : 0)));
    PlatBeginThread(MessageOnSpecificFilterMessage, 64 * 1024, arg);
}

void print(int no_dialog, bool popup)
{
    if (MessageList* list = message_list(popup))
        PrintMsg(g_hwnd_main_frame, list, no_dialog, nullptr);
}

// Sends one request to the help manager. Panels are named by resource id; the index and contents
// requests pass 0 because they need no panel.
void help(ULONG msg, LONG panel)
{
    if (!g_help_instance)
    {
        not_available("Help");
        return;
    }
    WinSendMsg(g_help_instance, msg, MPFROMLONG(panel), MPFROMSHORT(HM_RESOURCEID));
}

// Counts only handles that still belong to a live window: with three entries of which one window
// is already destroyed, the result is 2.
int open_compositions()
{
    int n = 0;
    for (int i = 0; i < CompWinOpenCount(); i++)
        n += WinIsWindow(0, CompWinOpenHandle(i)) ? 1 : 0;
    return n;
}

// The close sequence; false when the user abandoned it.
bool close_main(HWND hwnd)
{
    log_vwrite(4, 1, "MainWinWndProc: WM_CLOSE(%02d)", UtilsThreadId());
    // The questions depend on the current account's own flags. With no account, or in batch mode
    // where nobody may be there to answer, the window closes without asking.
    AcctRecord* acct = g_acct_current;
    bool batch = g_cmdline.batch_mode;
    if (acct && !batch)
    {
        const char* prog = VersionGetProductName();
        char text[256];
        // Both questions can appear one after the other. Cancel in either returns before the
        // closing flag is set or a thread is told to end, so the program simply goes on.
        if (acct->ask_close_comp && open_compositions() > 0)
        {
            std::snprintf(text, sizeof text, "You are closing %s with compose window(s) open. Are you sure?", prog);
            if (!UtilsAskOkCancel(g_hwnd_main_frame, prog, text))
                return false;
        }
        if (acct->ask_close_prog)
        {
            std::snprintf(text, sizeof text, "Are you sure you want to close %s?", prog);
            if (!UtilsAskOkCancel(g_hwnd_main_frame, prog, text))
                return false;
        }
    }
    // The close is certain: only now are the worker threads told to end.
    g_main_win_closing = 1;
    // The closing flag is set before this call, so a thread that looks at it while ending already
    // sees that the window is going away.
    OSWinThreadKillAll();
    // WM_MOVE fills restore while Shift is noted as down and zeroes it otherwise, so a width of 0
    // means there is no position to save.
    if (mainwin_state().restore.cx && !batch)
        mainwin_save_position();
    // Posted rather than sent, so the message loop meets WM_QUIT only after this handler has
    // returned.
    WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
    return true;
}

// Keeps a folder's expanded state on disk as the mere presence of an empty file in the folder's
// directory: expanding creates it, collapsing deletes it. A failed create or delete is ignored,
// and a folder without a path has no marker.
void marker(FolderRecord* f, bool create)
{
    if (!f || !f->path)
        return;
    std::string path = std::string(f->path) + "\\folder.exp";
    if (create)
    {
        if (FILE* out = PlatFopen(path.c_str(), "w"))
            std::fclose(out);
    }
    else
        DosDelete(path.c_str());
}

// The tree holds account and folder records mixed, and kind tells them apart. Reading it through
// AcctRecord for either sort works only while both structures keep kind at the same offset after
// the common record header. Null gives false, so callers must test for null before they take the
// other case to be a folder.
bool is_acct(PRECORDCORE r)
{
    return r && reinterpret_cast<AcctRecord*>(r)->kind == 0;
}

MRESULT tree_control(HWND hwnd, USHORT code, MPARAM mp2)
{
    switch (code)
    {
    case CN_ENTER:
    {
        auto* ne = static_cast<PNOTIFYRECORDENTER>(PVOIDFROMMP(mp2));
        // The record is null when Enter or a double click hits no record; otherwise the current
        // expanded attribute decides the direction of the toggle.
        if (ne && ne->pRecord)
            WinSendMsg(ne->hwndCnr, ne->pRecord->flRecordAttr & CRA_EXPANDED ? CM_COLLAPSETREE : CM_EXPANDTREE,
                       MPFROMP(ne->pRecord), MPVOID);
        break;
    }
    case CN_EMPHASIS:
    {
        auto* ne = static_cast<PNOTIFYRECORDEMPHASIS>(PVOIDFROMMP(mp2));
        // Cursor and other emphasis changes also arrive here. Only a change of the selected bit
        // may alter the current account or folder.
        if (!ne || !ne->pRecord || !(ne->fEmphasisMask & CRA_SELECTED))
            break;
        bool on = ne->pRecord->flRecordAttr & CRA_SELECTED;
        if (is_acct(ne->pRecord))
            AcctOnSelect(reinterpret_cast<AcctRecord*>(ne->pRecord), on);
        else
        {
            // Taken before the call because selecting a folder can change the current account. If
            // A is current and a folder of B gets selected, before is A and now is B, so
            // AcctOnSelect runs for B. A folder losing the selection never triggers it.
            AcctRecord* before = g_acct_current;
            FolderOnSelectionChange(reinterpret_cast<FolderRecord*>(ne->pRecord));
            // The account of a folder made current becomes the selected account.
            if (AcctRecord* now = g_acct_current; on && now && now != before)
                AcctOnSelect(now, 1);
        }
        MainWinUpdateStatusLine(hwnd, 0);
        break;
    }
    case CN_COLLAPSETREE:
    case CN_EXPANDTREE:
    {
        auto* r = static_cast<PRECORDCORE>(PVOIDFROMMP(mp2));
        bool expand = code == CN_EXPANDTREE;
        // Expanding an account goes through its unlock and collapsing through its lock, whereas a
        // folder just records the new state in its marker file.
        if (is_acct(r))
            expand ? AcctUnlock(reinterpret_cast<AcctRecord*>(r)) : AcctLock(reinterpret_cast<AcctRecord*>(r));
        else if (r)
            marker(reinterpret_cast<FolderRecord*>(r), expand);
        return 0;
    }
    case CN_CONTEXTMENU:
    {
        auto* r = static_cast<PRECORDCORE>(PVOIDFROMMP(mp2));
        // A null record means the menu was asked for over empty tree space. It takes the account
        // branch and reaches AcctPopupMenu as null.
        if (!r || is_acct(r))
            AcctPopupMenu(reinterpret_cast<AcctRecord*>(r));
        else
            FolderPopupMenu(reinterpret_cast<FolderRecord*>(r));
        break;
    }
    default:
        (void)hwnd;
        break;
    }
    return 0;
}

MRESULT list_control(HWND hwnd, USHORT code, MPARAM mp2)
{
    switch (code)
    {
    case CN_INITDRAG:
    {
        auto* di = static_cast<PCNRDRAGINIT>(PVOIDFROMMP(mp2));
        // The drag starts from the client that holds the list.
        OSWinInitMsgDrag(WinQueryWindow(hwnd, QW_PARENT), di ? reinterpret_cast<MessageRecord*>(di->pRecord) : nullptr);
        break;
    }
    case CN_ENTER:
    {
        auto* ne = static_cast<PNOTIFYRECORDENTER>(PVOIDFROMMP(mp2));
        if (ne && ne->pRecord)
            MessageReadMessage(reinterpret_cast<MessageRecord*>(ne->pRecord), 0);
        break;
    }
    case CN_EMPHASIS:
    {
        auto* ne = static_cast<PNOTIFYRECORDEMPHASIS>(PVOIDFROMMP(mp2));
        if (!ne || !ne->pRecord)
            break;
        auto* m = reinterpret_cast<MessageRecord*>(ne->pRecord);
        FolderRecord* f = m->folder;
        bool on;
        // The mask says which bits changed and flRecordAttr holds their new state. Selection and
        // source are tested separately because one notification can carry both.
        if (ne->fEmphasisMask & CRA_SELECTED)
        {
            on = ne->pRecord->flRecordAttr & CRA_SELECTED;
            // f->selection mirrors the container's selected records, so each change inserts or
            // removes exactly this message.
            if (f && f->selection)
                on ? (void)rbt_insert(f->selection, m) : (void)rbt_delete(f->selection, m);
            if (f)
            {
                // Follows the latest selection notice for the folder: selecting a message stores
                // it, deselecting one leaves null.
                f->cursored = on ? m : nullptr;
                if (on)
                    MessageQueryRecordRect(m, nullptr);
            }
        }
        if (ne->fEmphasisMask & CRA_SOURCE)
        {
            // Source emphasis marks the records a pop-up menu or a drag acts on. They are kept in
            // a set of their own, so such an action need not disturb the selection.
            on = ne->pRecord->flRecordAttr & CRA_SOURCE;
            if (f && f->source)
                on ? (void)rbt_insert(f->source, m) : (void)rbt_delete(f->source, m);
        }
        break;
    }
    case CN_CONTEXTMENU:
        MessagePopupMenu(static_cast<MessageRecord*>(PVOIDFROMMP(mp2)));
        break;
    default:
        break;
    }
    return 0;
}

// The commands; false for an id that is not the main window's.
bool command(HWND hwnd, USHORT id, MPARAM mp1, MPARAM mp2)
{
    MainWinState& st = mainwin_state();
    // The filter ids are ranges, so they are taken out before the switch. 60005 runs filter 5 on
    // the selection, and 62005 runs the same filter on the pop-up set.
    if (id >= 60000 && id < 62000)
    {
        specific_filter(id - 60000, false);
        return true;
    }
    if (id >= 62000 && id < 64000)
    {
        specific_filter(id - 62000, true);
        return true;
    }
    switch (id)
    {
    // Program and accounts
    case 1008: AcctFetchAll(); break;
    case 1002: MainWinSettingsNotebook(g_hwnd_main_frame); break;
    case 1009: view_log_file(); break;
    // Goes through WM_CLOSE, so leaving by command asks the same questions as closing the window.
    case 1004: WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID); break;
    // The pattern of most commands below: the main id and its pop-up twin share a case, and
    // comparing with the pop-up id yields the flag that picks the target. 1022 fetches for the
    // current account, 20001 for the pop-up account.
    case 1022: case 20001: AcctFetchMail(acct_for(id == 20001), 0); break;
    case 1024: case 20002: AcctSendMail(acct_for(id == 20002)); break;
    case 1600: case 20011: AcctShowServerCount(acct_for(id == 20011), hwnd); break;
    case 1551: case 20012: AcctStopTransfer(acct_for(id == 20012)); break;
    case 1032: case 20004: AcctServerView(acct_for(id == 20004)); break;
    case 1280: case 20007: AcctShowErrorLog(acct_for(id == 20007)); break;
    case 1026: AcctOnCreateAcct ? AcctOnCreateAcct() : not_available("Create New Account"); break;
    case 1028: case 20003:
        if (AcctRecord* a = acct_for(id == 20003))
            AcctOnDeleteAcct ? AcctOnDeleteAcct(a) : not_available("Delete Account");
        break;
    case 1137: case 20009: set_as_default(acct_for(id == 20009)); break;
    case 1550: case 20008:
        // Filters and account settings share one hook, told apart by the second argument: 1 here,
        // 0 for the settings. The main id passes null here instead of the current account.
        AcctOnAcctSettings ? (void)AcctOnAcctSettings(id == 20008 ? st.acct_popup : nullptr, 1)
                           : not_available("Filters");
        break;
    case 1030: case 20005:
        AcctOnAcctSettings ? (void)AcctOnAcctSettings(acct_for(id == 20005), 0) : not_available("Account Settings");
        break;
    case 1138: case 20010:
        if (AcctRecord* a = acct_for(id == 20010))
            FolderReindexAllFolders(a->first_folder);
        break;
    // Folders
    case 1042: case 21002:
    {
        // The pop-up form starts from a folder, so the account is taken from that folder, and no
        // pop-up folder means no account and no action.
        AcctRecord* a = id == 21002 ? (g_folder_popup ? g_folder_popup->acct : nullptr) : g_acct_current.load();
        if (a)
            FolderNewFolder(a, nullptr);
        break;
    }
    case 1048: case 21003: if (FolderRecord* f = folder_for(id == 21003)) FolderNewFolder(nullptr, f); break;
    case 1044: case 21004: if (FolderRecord* f = folder_for(id == 21004)) FolderOnFolderDelete(f); break;
    case 1050: case 21007: if (FolderRecord* f = folder_for(id == 21007)) FolderReindexFolder(f, 0, 0); break;
    case 1051: case 21006:
        MessageSearchOpen ? MessageSearchOpen(folder_for(id == 21006)) : not_available("Find");
        break;
    case 1046: case 21005: if (FolderRecord* f = folder_for(id == 21005)) FolderOnFolderSettings(f); break;
    case 1052: case 21008: if (FolderRecord* f = folder_for(id == 21008)) FolderMarkAllRead(f); break;
    case 1053: case 21011: if (FolderRecord* f = folder_for(id == 21011)) FolderOnEmptyFolder(f); break;
    // Messages
    case 1062: new_message(g_acct_current); break;
    case 1078: case 5659: case 19003: case 5555: case 19013: case 1080: case 5662: case 19004: case 5556: case 19014:
    {
        // Three flags are decoded from ten ids. 19014 gives popup true, quote false and all true;
        // 1078 gives popup false, quote true and all false. A new reply id must be added to the
        // case line and to each flag it needs.
        bool popup = id == 19003 || id == 19004 || id == 19013 || id == 19014;
        bool quote = !(id == 5555 || id == 5556 || id == 19013 || id == 19014);
        bool all = id == 1080 || id == 5556 || id == 5662 || id == 19004 || id == 19014;
        // The previewed message for the main ids; the pop-up ids act on the pop-up set.
        MessageRecord* shown = !popup ? mainwin_preview_shown() : nullptr;
        // The pane's window goes along only with a previewed message. Without one both arguments
        // are empty, and the popup flag tells the reply which set to use.
        MessageDoReplyMessage(shown, shown ? WinWindowFromID(hwnd, MAINWIN_PANE) : 0, quote, all, popup);
        break;
    }
    case 1082:
        // The general forward command follows the current account's preference: the value 2 acts
        // like command 1089, other values like 1079.
        if (AcctRecord* a = g_acct_current)
            MessageOnForwardMessage(a->pref_forward == 2);
        break;
    case 1079: case 1089: MessageOnForwardMessage(id == 1089); break;
    case 19021: case 19022: MessageOnForwardPopup(id == 19022); break;
    case 19034: case 19035: MessageOnBounceMessage(id == 19035); break;
    case 1083: case 19006: MessageOnComposeTo(id == 19006); break;
    case 1085: case 19007: MessageOnEditMessage(id == 19007); break;
    case 1064: case 19002: MessageOnReadMessage(id == 19002); break;
    case 5004: case 19032: MessageOnSave(id == 19032); break;
    case 5006: case 19033: MessageOnAppend(id == 19033); break;
    // The id offset indexes kListCodes, so 1124 gives index 2 and header id 46. The five ids must
    // stay consecutive and in the array's order, here and in the pop-up range.
    case 1122: case 1123: case 1124: case 1125: case 1126: MessageOnListCommand(kListCodes[id - 1122], 0); break;
    case 19061: case 19062: case 19063: case 19064: case 19065: MessageOnListCommand(kListCodes[id - 19061], 1); break;
    case 5547: case 19044: MessageOnViewHeaderExternally(id == 19044); break;
    // The status values do not follow the order of the ids (1113 sets 105 but 1115 sets 102), so
    // each pair is written out instead of computed.
    case 1066: MessageOnSetStatus(1, 0); break;
    case 1068: MessageOnSetStatus(0, 0); break;
    case 1115: MessageOnSetStatus(102, 0); break;
    case 1116: MessageOnSetStatus(103, 0); break;
    case 1117: MessageOnSetStatus(104, 0); break;
    case 1113: MessageOnSetStatus(105, 0); break;
    case 1114: MessageOnSetStatus(107, 0); break;
    case 1119: MessageOnSetStatus(109, 0); break;
    case 1120: MessageOnSetStatus(110, 0); break;
    case 19051: MessageOnSetStatusPopup(1); break;
    case 19052: MessageOnSetStatusPopup(0); break;
    case 19053: MessageOnSetStatusPopup(102); break;
    case 19054: MessageOnSetStatusPopup(103); break;
    case 19055: MessageOnSetStatusPopup(104); break;
    case 19056: MessageOnSetStatusPopup(105); break;
    case 19057: MessageOnSetStatusPopup(107); break;
    case 19058: MessageOnSetStatusPopup(109); break;
    case 19059: MessageOnSetStatusPopup(110); break;
    case 1090: case 19018: MessageOnAddSender(id == 19018); break;
    case 1092: case 19040: MessageOnAddToGroup(id == 19040); break;
    case 1070: case 19008: MessageOnMoveToFolder(id == 19008); break;
    case 1072: case 19009: MessageOnMessageCopy(id == 19009); break;
    // The first argument is no_dialog: this pair prints through the dialog, the next pair without
    // it.
    case 1084: case 19011: print(0, id == 19011); break;
    case 1088: case 19012: print(1, id == 19012); break;
    case 1111: case 19026: MessageOnTrainMessage(0, id == 19026); break;
    case 1112: case 19027: MessageOnTrainMessage(1, id == 19027); break;
    case 5542: MessageOnFilterMessage(0); break;
    case 19020: MessageOnFilterPopup(); break;
    case 1086: case 19017: MainWinSelectAll(); break;
    case 1074: case 19010: MessageOnMessageDelete(id == 19010); break;
    // Tools, window and help
    case 1202: AddrWinCreateWin(); break;
    case 1204:
        // Cleared first, so a folder left over from an earlier pop-up menu is not still set while
        // the search opens without one.
        g_folder_popup = nullptr;
        MessageSearchOpen ? MessageSearchOpen(nullptr) : not_available("Search Messages");
        break;
    case 1208:
        if (FilterOnFilterBuilder)
            FilterOnFilterBuilder(message_list(false), hwnd);
        else
            not_available("Filter Builder");
        break;
    case 1224: mainwin_toggle_pane(hwnd); break;
    case 1222: mainwin_save_position(); break;
    case 1242: help(HM_HELP_INDEX, 0); break;
    case 8374: help(HM_HELP_CONTENTS, 0); break;
    case 1244: help(HM_DISPLAY_HELP, 1000); break;
    case 1246: help(HM_DISPLAY_HELP, 0); break;
    case 1248: help(HM_DISPLAY_HELP, 20000); break;
    case 1250: MainWinAboutBox(g_hwnd_main_frame); break;
    case 1282: case 1284: case 1261: case 1262: UtilsOpenUrl(kHomePage); break;
    case 1263: UtilsOpenUrl(kFaqPage); break;
    // Private commands of other threads
    case 1278:
        // The sender puts the message pointer into mp2. Opening it from here makes the read window
        // start on the main window's thread, as with Enter in the list.
        if (auto* m = static_cast<MessageRecord*>(PVOIDFROMMP(mp2)))
            MessageReadMessage(m, 0);
        break;
    case 32111:
        // The low word of mp1 is the command id, which leaves the high word free to carry the
        // sender's argument.
        MainWinExternalMsgOpen(SHORT2FROMMP(mp1));
        break;
    case 32112: ReadWinOpenCommandLineFile(); break; // the message file of the command line
    // False makes the window procedure hand the message on to the default procedure.
    default: return false;
    }
    return true;
}

void on_timer(HWND hwnd, ULONG id)
{
    (void)hwnd;
    // With panemark off, this id falls through to the account search like any other.
    if (id == MAINWIN_TIMER_MARK_READ && g_global.panemark)
    {
        mainwin_preview_mark_read();
        return;
    }
    // An account's poll timer uses the account's id as its timer id. Account ids must therefore
    // differ from the mark-read timer's id, and a timer that matches no account is ignored.
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        if ((ULONG)a->id == id)
        {
            AcctOnTimer(a);
            return;
        }
}

void min_max(HWND hwnd, const SWP* swp)
{
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    if (!swp)
        return;
    if (swp->fl & (SWP_RESTORE | SWP_MAXIMIZE))
    {
        // g_global.min selects minimizing to the tray. Restoring then removes the tray entry;
        // otherwise the frame just gets its normal icon back.
        if (g_global.min)
            TrayClose();
        else
            WinSendMsg(frame, WM_SETICON, MPFROMLONG(IconsGet(54)), MPVOID);
    }
    else if (swp->fl & SWP_MINIMIZE)
    {
        if (!g_global.min)
        {
            WinSendMsg(frame, WM_SETICON, MPFROMLONG(IconsGet(53)), MPVOID);
            WinInvalidateRect(frame, nullptr, TRUE);
        }
        else if (!g_cmdline.batch_mode)
        {
            TrayInit(&mainwin_state().swp);
            // Activates the next window in the z-order, so that the one gone to the tray does not
            // remain the active window.
            if (HWND next = WinQueryWindow(frame, QW_NEXTTOP))
                WinSetActiveWindow(HWND_DESKTOP, next);
        }
    }
}

} // namespace

// Dispatches the main window's messages. A case that returns has finished with its message; one
// that breaks still gets the default processing at the end, which several cases rely on.
MRESULT EXPENTRY MainWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    MainWinState& st = mainwin_state();
    switch (msg)
    {
    case WM_MOVE:
        // Only a move made with Shift noted as down is remembered; a later move without it wipes
        // the position again. close_main saves what is left.
        if (st.shift)
            WinQueryWindowPos(WinQueryWindow(hwnd, QW_PARENT), &st.restore);
        else
            st.restore = SWP{};
        break;
    case WM_SIZE:
        mainwin_on_size(hwnd);
        break;
    case WM_PAINT:
        mainwin_paint(hwnd);
        return 0;
    case WM_MOUSEMOVE:
        // The casts keep the sign. With the pointer captured during a drag, x can be -5, which
        // would read as 65531 unsigned.
        mainwin_split_pointer(hwnd, (SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1));
        return (MRESULT)TRUE;
    case WM_BUTTON1DOWN:
        if (mainwin_split_drag(hwnd))
            return (MRESULT)TRUE;
        break;
    case WM_BUTTON1UP:
        if (mainwin_split_end(hwnd))
            return (MRESULT)TRUE;
        break;
    case WM_CHAR:
    {
        USHORT fs = SHORT1FROMMP(mp1);
        // Noted before the key-up test below, so releasing Shift clears it as well.
        st.shift = fs & KC_SHIFT;
        USHORT vk = SHORT2FROMMP(mp2);
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (vk == VK_TAB || vk == VK_BACKTAB))
        {
            HWND list = WinWindowFromID(hwnd, MAINWIN_CNR_LIST), tree = WinWindowFromID(hwnd, MAINWIN_CNR_TREE);
            // There are only two stops, so Tab and Backtab do the same: from the list to the tree,
            // and from anywhere else to the list.
            WinSetFocus(HWND_DESKTOP, WinQueryFocus(HWND_DESKTOP) == list ? tree : list);
            return (MRESULT)TRUE;
        }
        break;
    }
    case WM_TIMER:
        on_timer(hwnd, LONGFROMMP(mp1));
        return 0;
    case WM_CONTROL:
    {
        USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
        // Notification codes of different control classes can share a number, so BN_PAINT counts
        // only when the id is one of the tool buttons.
        if (code == BN_PAINT && std::find(std::begin(kMainWinButtonIds), std::end(kMainWinButtonIds), id) !=
                                    std::end(kMainWinButtonIds))
        {
            mainwin_paint_button(static_cast<PUSERBUTTON>(PVOIDFROMMP(mp2)));
            return 0;
        }
        if (id == MAINWIN_CNR_TREE)
        {
            // The return value is the answer to the drag, telling the container whether a drop is
            // allowed, so it must go back unchanged.
            if (code == CN_DRAGOVER)
                return MainWinDragOverFolder(hwnd, static_cast<PCNRDRAGINFO>(PVOIDFROMMP(mp2)));
            if (code == CN_DROP)
            {
                MainWinDropMsgDrag(hwnd, static_cast<PCNRDRAGINFO>(PVOIDFROMMP(mp2)));
                return 0;
            }
            return tree_control(hwnd, code, mp2);
        }
        // list_control gets the list's own window, from which it finds the client again as the
        // parent; tree_control gets the client itself.
        if (id == MAINWIN_CNR_LIST)
            return list_control(WinWindowFromID(hwnd, MAINWIN_CNR_LIST), code, mp2);
        break;
    }
    case WM_DRAWITEM:
        // TRUE tells the container that the item is painted. Otherwise the container draws it
        // itself.
        if (SHORT1FROMMP(mp1) == MAINWIN_CNR_LIST && MainWinDrawItem(hwnd, static_cast<POWNERITEM>(PVOIDFROMMP(mp2))))
            return (MRESULT)TRUE;
        break;
    case WM_CONTROLPOINTER:
    {
        if (st.status_help)
            MainWinUpdateStatusLine(hwnd, SHORT1FROMMP(mp1));
        // While filters or a re-index run the pointer stays as their threads set it; otherwise
        // the current account's pointer number gives it.
        if (!g_main_win_pointer_update)
            return (MRESULT)(uintptr_t)WinQueryPointer(HWND_DESKTOP);
        AcctRecord* a = g_acct_current;
        // Read atomically because another thread may change it meanwhile. Relaxed order is enough,
        // since no other data depend on the number.
        int n = a ? __atomic_load_n(&a->pointer_number, __ATOMIC_RELAXED) : 0;
        // Numbers 0 and 1, numbers outside the table and empty slots all leave the pointer to the
        // default procedure.
        if (n > 1 && n < UTILS_POINTER_SLOTS && OSWinPointerTable[n].pointer)
            return (MRESULT)(uintptr_t)OSWinPointerTable[n].pointer;
        break;
    }
    case WM_MENUSELECT:
        // The high word of mp1 is set when the selection will post a command, so merely moving
        // through the menu does not count as a choice.
        if (g_message_popup_active && SHORT1FROMMP(mp1) != MID_NONE && SHORT2FROMMP(mp1))
            st.msg_popup_chosen = true;
        break;
    case WM_MENUEND:
        if (st.acct_popup_active)
            AcctPopupMenuEnd();
        else if (g_folder_popup_active)
            FolderPopupMenuEnd();
        else if (g_message_popup_active)
        {
            // A chosen command is still in the queue when the menu ends and needs the pop-up set,
            // so the clean-up is left out here. Without a choice no command follows and it runs at
            // once.
            if (!st.msg_popup_chosen)
                MessagePopupMenuEnd();
            st.msg_popup_chosen = false;
            g_message_popup_active = 0;
        }
        break;
    case WM_MINMAXFRAME:
        min_max(hwnd, static_cast<const SWP*>(PVOIDFROMMP(mp1)));
        break;
    case WM_CLOSE:
        // Returns without the default procedure, which would post WM_QUIT and end the program even
        // after the user pressed Cancel.
        close_main(hwnd);
        return 0;
    case WM_QUIT:
        log_write(4, 1, "MainWinWndProc: WM_QUIT");
        break;
    case WM_PRESPARAMCHANGED:
        log_write(4, 1, "MainWinWndProc: WM_PRESPARAMCHANGED");
        break;
    case DM_RENDERCOMPLETE:
        log_write(4, 1, "MainWinWndProc: DM_RENDERCOMPLETE");
        break;
    case DM_ENDCONVERSATION:
        log_write(4, 1, "MainWinWndProc: DM_ENDCONVERSATION");
        break;
    case WM_COMMAND:
        if (command(hwnd, SHORT1FROMMP(mp1), mp1, mp2))
            return 0;
        break;
    default:
        break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
