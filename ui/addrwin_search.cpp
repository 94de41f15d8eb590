// The address search window: the find window in its address mode, its set-up, the owner
// procedure and the search thread. Results hold copies of the texts and the entry's id, so a
// result outlives a change of the books.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "address/addrbook.h"
#include "address/addrsearch.h"
#include "core/help.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "ui/addrwin_internal.h"
#include "ui/findwin.h"

namespace {

const char* const kAttributes[] = {"Alias (Local Search Only)", "Name", "E-Mail Address", "Phone Number",
                                   "Organization", "Organizational Unit (Directory Search Only)", "Street", "City",
                                   "State", "Country"};

// A result of the search.
struct AddrResultRec
{
    RECORDCORE core;
    ULONG kind; // 2: an address result
    HPOINTER icon;
    PSZ alias;
    PSZ real_name;
    PSZ email;
    PSZ book;
    int32_t entry_id;
    char texts[4][ADDR_SEARCH_TEXT_MAX];
};

HWND g_frame = 0;
HWND g_client = 0;
std::atomic<int> g_stop{0};
std::atomic<int> g_tid{0};

void copy(char* to, const char* from)
{
    std::snprintf(to, ADDR_SEARCH_TEXT_MAX, "%s", from ? from : "");
}

std::string text_of(HWND client, ULONG id)
{
    char buf[ADDR_SEARCH_TEXT_MAX + 1] = "";
    WinQueryDlgItemText(client, id, sizeof buf, buf);
    return buf;
}

int selected(HWND client, ULONG id)
{
    return (int)LONGFROMMR(WinSendDlgItemMsg(client, id, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
}

void setup_results(HWND cnr)
{
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_DETAIL | CV_MINI | CA_DETAILSVIEWTITLES;
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
    const AddrColumn cols[] = {
        {nullptr, CFA_BITMAPORICON, (ULONG)offsetof(AddrResultRec, icon)},
        {"Alias", CFA_STRING, (ULONG)offsetof(AddrResultRec, alias)},
        {"Name", CFA_STRING, (ULONG)offsetof(AddrResultRec, real_name)},
        {"E-Mail Address", CFA_STRING, (ULONG)offsetof(AddrResultRec, email)},
        {"Book", CFA_STRING, (ULONG)offsetof(AddrResultRec, book)},
    };
    addrwin_detail_columns(cnr, cols, 5, 2, g_global.findwin_splitpos);
}

void AddrDoSearch(void* arg)
{
    HWND client = (HWND)(uintptr_t)arg;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    AddrSearchCriteria c;
    c.text1 = text_of(client, FINDWIN_TEXT1);
    c.text2 = text_of(client, FINDWIN_TEXT2);
    int scope = selected(client, FINDWIN_SCOPE);
    c.book_id = scope > 0 ? (int)LONGFROMMR(WinSendDlgItemMsg(client, FINDWIN_SCOPE, LM_QUERYITEMHANDLE,
                                                              MPFROMLONG(scope), MPVOID))
                          : -1;
    c.attr1 = selected(client, FINDWIN_AREA1) + 1;
    c.attr2 = selected(client, FINDWIN_AREA2) + 1;
    c.connective = selected(client, FINDWIN_CONNECTIVE);
    if (c.connective < 0)
        c.connective = 0;
    log_vwrite(4, 1, "AddrDoSearch[%d]: type1 conn type2 [%d] [%d] [%d] ", 809, c.attr1, c.connective, c.attr2);
    HWND cnr = WinWindowFromID(client, FINDWIN_RESULTS);
    WinSendMsg(cnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
    std::vector<AddrEntry*> found;
    if (!addr_search(c, &g_stop, &found))
        UtilsInfoBox("Address Search", "You may not search local address books for \"Organizational Unit\".");
    else if (!found.empty())
    {
        auto* first = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(
            cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(AddrResultRec) - sizeof(RECORDCORE)), MPFROMLONG(found.size())));
        PRECORDCORE p = first;
        AddrStoreReadLock();
        for (size_t i = 0; i < found.size() && p; i++, p = p->preccNextRecord)
        {
            auto* r = reinterpret_cast<AddrResultRec*>(p);
            AddrEntry* e = found[i];
            r->kind = 2;
            r->icon = IconsGet(e->type == ADDR_TYPE_GROUP ? AW_ICON_GROUP : AW_ICON_ADDR);
            p->hptrIcon = p->hptrMiniIcon = r->icon;
            copy(r->texts[0], e->alias);
            copy(r->texts[1], e->real_name);
            copy(r->texts[2], e->email);
            AddrBook* home = e->book_ids[0] != -1 ? AddrFindBook(e->book_ids[0]) : nullptr;
            copy(r->texts[3], home ? home->name : "");
            r->alias = r->texts[0];
            r->real_name = r->texts[1];
            r->email = r->texts[2];
            r->book = r->texts[3];
            p->pszIcon = p->pszText = p->pszName = p->pszTree = r->alias;
            r->entry_id = e->entry_id;
        }
        AddrStoreReadUnlock();
        if (first)
        {
            RECORDINSERT ri{};
            ri.cb = sizeof ri;
            ri.pRecordOrder = (PRECORDCORE)CMA_END;
            ri.zOrder = CMA_TOP;
            ri.cRecordsInsert = (ULONG)found.size();
            ri.fInvalidateRecord = TRUE;
            WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri));
        }
    }
    FindWinEnableFind(client, 1);
    g_tid = 0;
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// The settings of the entry a result stands for, when it still exists and the window is open.
void open_result(AddrResultRec* r)
{
    if (!r || !g_aw.client)
        return;
    AddrEntry key{};
    key.entry_id = r->entry_id;
    AddrStoreReadLock();
    auto* e = static_cast<AddrEntry*>(rbt_find(g_addr.by_id, &key));
    auto* rec = e ? static_cast<AddrAddrRec*>(e->window_record) : nullptr;
    AddrStoreReadUnlock();
    if (rec)
        addrwin_on_settings(g_aw.client, rec);
}

MRESULT EXPENTRY AddrSearchProc(HWND client, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == FINDWIN_FIND)
        {
            if (g_tid)
                return 0;
            FindWinEnableFind(client, 0);
            g_stop = 0;
            g_tid = (int)PlatBeginThread(AddrDoSearch, 64 * 1024, (void*)(uintptr_t)client);
        }
        else if (SHORT1FROMMP(mp1) == FINDWIN_STOP)
        {
            g_stop = 1;
            FindWinEnableFind(client, 1);
        }
        return 0;
    case WM_HELP:
        if (g_help_instance)
            WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(5020), MPFROMSHORT(HM_RESOURCEID));
        return 0;
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == FINDWIN_RESULTS && SHORT2FROMMP(mp1) == CN_ENTER)
            if (auto* n = static_cast<PNOTIFYRECORDENTER>(PVOIDFROMMP(mp2)))
                open_result(reinterpret_cast<AddrResultRec*>(n->pRecord));
        return 0;
    case WM_CLOSE:
        g_stop = 1;
        // The search thread fills the results container: it ends before the window goes.
        for (int i = 0; i < 500 && g_tid; i++)
        {
            QMSG q;
            while (WinPeekMsg(WinQueryAnchorBlock(client), &q, 0, 0, 0, PM_REMOVE))
                WinDispatchMsg(WinQueryAnchorBlock(client), &q);
            DosSleep(10);
        }
        WinSendDlgItemMsg(client, FINDWIN_RESULTS, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE));
        g_frame = 0;
        g_client = 0;
        return 0;
    default:
        return 0;
    }
}

} // namespace

void AddrSearchInit(HWND client)
{
    setup_results(WinWindowFromID(client, FINDWIN_RESULTS));
    HWND scope = WinWindowFromID(client, FINDWIN_SCOPE);
    WinSendMsg(scope, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP("All Address Books"));
    AddrStoreReadLock();
    for (AddrBook* b = g_addr.first_book; b; b = b->next)
    {
        std::string item = std::string("     ") + (b->name ? b->name : "");
        LONG at = LONGFROMMR(WinSendMsg(scope, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(item.c_str())));
        WinSendMsg(scope, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMLONG(b->id));
    }
    AddrStoreReadUnlock();
    WinSendMsg(scope, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    for (ULONG id : {FINDWIN_AREA1, FINDWIN_AREA2})
    {
        HWND list = WinWindowFromID(client, id);
        for (const char* a : kAttributes)
            WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(a));
        WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
    }
    for (ULONG id : {FINDWIN_TEXT1, FINDWIN_TEXT2})
        WinSendDlgItemMsg(client, id, EM_SETTEXTLIMIT, MPFROMSHORT(ADDR_SEARCH_TEXT_MAX), MPVOID);
}

void AddrSearchOpen()
{
    if (g_frame)
    {
        WinSetWindowPos(g_frame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ACTIVATE | SWP_SHOW | SWP_ZORDER);
        return;
    }
    g_frame = FindWinCreateWin(FINDWIN_MODE_ADDRESSES, "Search Addresses", "Look In:", nullptr, AddrSearchProc);
    if (!g_frame)
        return;
    g_client = WinWindowFromID(g_frame, FID_CLIENT);
    AddrSearchInit(g_client);
}

HWND AddrSearchClient()
{
    return g_client;
}
