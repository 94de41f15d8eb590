// The message search window: the find window in its message mode, its set-up, the owner
// procedure, the search thread and the results container's subclass (drag out, drops on a
// printer, messages the drop target took away).
//
// A result holds a reservation on its message and copies of the texts it shows, so a message
// deleted meanwhile leaves a result that opens nothing instead of a freed record. Stop only asks
// the thread to end: Find comes back when it has, so one search thread runs at a time.
#include "ui/search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/help.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/progress.h"
#include "core/rbt.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/archive.h"
#include "store/boolexpr.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "ui/addrwin_internal.h"
#include "ui/cnrrec_drag.h"
#include "ui/findwin.h"
#include "ui/folder_dlg.h"
#include "ui/message_read_cmd.h"
#include "ui/print.h"
#include "ui/readwin.h"

namespace {

constexpr int kLocationMax = 80;
constexpr int kIconStatus = 16;
constexpr int kIconState = 34;
constexpr auto kProgressEvery = std::chrono::milliseconds(500);

// text is what the list box shows and field is the name written into the expression. The chosen
// text is matched against this table word for word, so the list boxes must be filled from it.
struct Area
{
    const char* text;
    const char* field;
};
const Area kAreas[] = {
    {"<Whole Message>", "message"}, {"<Header>", "header"},         {"<Body>", "body"},
    {"<Attachment Names>", "attachment.name"}, {"To:", "header.To"}, {"From:", "header.From"},
    {"Cc:", "header.Cc"},           {"Subject:", "header.Subject"}, {"List-Id:", "header.List-Id"},
};

// A result: the record core, then what the columns show (heap texts) and the message.
struct SearchHit
{
    // The core must stay the first member: the container deals in RECORDCORE pointers, and hit_of
    // casts them straight back to SearchHit.
    RECORDCORE core;
    ULONG kind; // 1: a message result
    HPOINTER status_icon;
    HPOINTER state_icon;
    PSZ date;
    PSZ from_name;
    PSZ to_name;
    PSZ subject;
    // Shortened copies shown in the columns, while the three texts above keep the full length. The
    // container reads the column texts through these pointers whenever it paints, so they must
    // live as long as the record.
    PSZ from_col;
    PSZ to_col;
    PSZ subj_col;
    PSZ location;
    MessageRecord* message; // reserved while the result exists
};

// A frame other than 0 means that the search window is open; MessageSearchOpen uses this to keep
// to one window.
HWND g_frame = 0;
HWND g_client = 0;
HWND g_results = 0;
PFNWP g_results_proc = nullptr;
// Set by the window's thread for Stop and for closing, and read by the search thread between
// messages and between folders.
std::atomic<int> g_stop{0};
// Holds 1 while a search runs and 0 otherwise; it is a running flag and not a real thread id.
std::atomic<int> g_tid{0};
// The user's own choice in the Subfolders box, kept while a chosen account forces the box to be
// checked.
int g_subfolders_state = 0;

// Gives null for a null record and for one already released, as hit_release sets kind to 0.
SearchHit* hit_of(PRECORDCORE r)
{
    auto* h = reinterpret_cast<SearchHit*>(r);
    return h && h->kind == 1 ? h : nullptr;
}

// Gives back what a result holds (its texts and its message).
void hit_release(SearchHit* h)
{
    for (PSZ* s : {&h->date, &h->from_name, &h->to_name, &h->subject, &h->from_col, &h->to_col, &h->subj_col,
                   &h->location})
    {
        std::free(*s);
        *s = nullptr;
    }
    if (h->message)
        message_release(h->message);
    // Clearing the message and the kind makes a second release harmless: hit_of no longer
    // recognises the record, so the reservation is not given back twice.
    h->message = nullptr;
    h->kind = 0;
}

// Calls fn for the records in item order. CM_QUERYRECORD answers -1 on an error, which ends the
// walk just as the null after the last record does.
template <typename Fn>
void for_each_record(HWND cnr, Fn fn)
{
    auto next = [&](PRECORDCORE r) {
        auto* n = static_cast<PRECORDCORE>(PVOIDFROMMR(
            WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(r ? CMA_NEXT : CMA_FIRST, CMA_ITEMORDER))));
        return (intptr_t)n == -1 ? nullptr : n;
    };
    for (PRECORDCORE r = next(nullptr); r;)
    {
        // The follower is fetched before fn runs, so fn may remove or free the record it is given.
        PRECORDCORE after = next(r);
        fn(r);
        r = after;
    }
}

// The result record of a message, NULL when none.
PRECORDCORE record_of(HWND cnr, MessageRecord* msg)
{
    PRECORDCORE found = nullptr;
    for_each_record(cnr, [&](PRECORDCORE r) {
        if (!found && hit_of(r) && hit_of(r)->message == msg)
            found = r;
    });
    return found;
}

// The message passes through search_results_proc, which releases the texts and the reservation
// before the container frees the record itself.
void remove_record(HWND cnr, PRECORDCORE r)
{
    WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&r), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE));
}

std::string text_of(HWND client, ULONG id, size_t max)
{
    std::string buf(max + 1, '\0');
    WinQueryWindowText(WinWindowFromID(client, id), (LONG)buf.size(), buf.data());
    // The buffer was sized for the longest text plus its closing zero; this cuts it to what was
    // really read, so that empty() works in the checks of the criteria.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

int selection(HWND client, ULONG id)
{
    return (int)LONGFROMMR(WinSendDlgItemMsg(client, id, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
}

// A negative index, meaning no selection, gives an empty string, which read_criteria treats as a
// missing area.
std::string item_text(HWND client, ULONG id, int at)
{
    char buf[SEARCH_TEXT_MAX + 1] = "";
    if (at >= 0)
        WinSendDlgItemMsg(client, id, LM_QUERYITEMTEXT, MPFROM2SHORT(at, sizeof buf), MPFROMP(buf));
    return buf;
}

// ---------------------------------------------------------------------------------------------
// The search

struct Search
{
    HWND client;
    HWND cnr;
    std::string expression;
    BoolEvalContext* ctx = nullptr;
    FilterRecord* filter = nullptr; // keeps the expression's parse for every message
    int found = 0;
    std::chrono::steady_clock::time_point last_progress;
    bool progress_shown = false;
};

// A message in folder Inbox of account Work shows as "[Work] Inbox". Missing names become empty,
// and the text is cut at 80 characters.
char* location_of(const MessageRecord* m)
{
    char buf[kLocationMax + 1];
    const FolderRecord* f = m->folder;
    std::snprintf(buf, sizeof buf, "[%s] %s", f && f->acct && f->acct->name ? f->acct->name : "",
                  f && f->name ? f->name : "");
    return UtilsStrdup(buf);
}

// Takes over the reservation the caller holds instead of adding one; hit_release gives it back.
// The texts are copied at this moment, so later changes to the message do not show in the result.
void fill_hit(SearchHit* h, MessageRecord* m)
{
    h->kind = 1;
    h->message = m;
    h->status_icon = m->status_icon;
    h->state_icon = m->state_icon;
    char date[UTILS_DATETIME_TEXT_SIZE] = "";
    // A year of 0 means that there is no date, and the column stays empty.
    if (m->list_date.year)
        UtilsFormatDate(date, m->list_date.year, m->list_date.month, m->list_date.day);
    h->date = UtilsStrdup(date);
    h->from_name = UtilsStrdup(m->from_name ? m->from_name : "");
    h->to_name = UtilsStrdup(m->to_name ? m->to_name : "");
    h->subject = UtilsStrdup(m->subject ? m->subject : "");
    // The setting is raised to at least 0 before the cast, as a negative width would turn into a
    // huge size_t.
    h->from_col = UtilsStrAbbreviate(h->from_name, (size_t)std::max(g_global.fieldwfrom, 0), 3);
    h->to_col = UtilsStrAbbreviate(h->to_name, (size_t)std::max(g_global.fieldwto, 0), 3);
    h->subj_col = UtilsStrAbbreviate(h->subject, (size_t)std::max(g_global.fieldwsubj, 0), 3);
    h->location = location_of(m);
    h->core.hptrIcon = h->core.hptrMiniIcon = h->status_icon;
    // The four core texts share subj_col and own nothing, so hit_release frees that text once.
    h->core.pszIcon = h->core.pszText = h->core.pszName = h->core.pszTree = h->subj_col;
}

// The folder's results at the end of the container in one insertion.
void insert_hits(Search& s, const std::vector<MessageRecord*>& hits)
{
    if (hits.empty())
        return;
    // The size passed is what SearchHit needs beyond its RECORDCORE. The container returns a chain
    // of as many records as there are hits, linked by preccNextRecord, which the loop below
    // follows in step.
    auto* first = static_cast<PRECORDCORE>(PVOIDFROMMR(WinSendMsg(
        s.cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(SearchHit) - sizeof(RECORDCORE)), MPFROMLONG(hits.size()))));
    if (!first)
    {
        // No result will own these messages, so the reservations they came with are given back
        // here.
        for (MessageRecord* m : hits)
            message_release(m);
        log_vwrite(1, 5, "search_folder: no memory for [%d] results", (int)hits.size());
        return;
    }
    PRECORDCORE p = first;
    for (MessageRecord* m : hits)
    {
        fill_hit(reinterpret_cast<SearchHit*>(p), m);
        p = p->preccNextRecord;
    }
    RECORDINSERT ri{};
    ri.cb = sizeof ri;
    ri.pRecordOrder = (PRECORDCORE)CMA_END;
    ri.zOrder = CMA_TOP;
    ri.cRecordsInsert = (ULONG)hits.size();
    ri.fInvalidateRecord = TRUE;
    WinSendMsg(s.cnr, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri));
}

// Called for each message examined, but it draws at most once in 500 ms. The window is first shown
// from here, and progress_shown tells search_thread whether there is one to close.
void progress(Search& s, const FolderRecord* f)
{
    auto now = std::chrono::steady_clock::now();
    if (now - s.last_progress < kProgressEvery)
        return;
    s.last_progress = now;
    if (!s.progress_shown)
    {
        ProgressShow(0);
        s.progress_shown = true;
    }
    char line[160];
    std::snprintf(line, sizeof line, " Searching in folder [%s]", f->name ? f->name : "");
    ProgressSetLine1(line);
    std::snprintf(line, sizeof line, " Found %4d matches", s.found);
    ProgressSetLine2(line);
}

// Searches one folder: its messages in file-name order. The mutex is held only to take the
// list, each record reserved, so the main thread (the status line takes it) is never kept
// waiting by the evaluation; records deleted meanwhile are skipped.
void search_one_folder(Search& s, FolderRecord* f)
{
    FolderLoadFolderMessages(f);
    bool hide = g_global.disable_window_update != 0;
    if (hide)
        WinShowWindow(s.cnr, FALSE);
    // Noted before the folder is unpacked, so that the same answer decides at the end whether it
    // is packed again.
    bool compressed = f->compressed != 0;
    if (compressed)
        ArchiveDecompressFolder(f, 0);
    std::vector<MessageRecord*> records;
    FolderMtxAcquire(f, -1);
    if (RbtList* walk = rbt_open_list(f->by_name))
    {
        try
        {
            while (auto* m = static_cast<MessageRecord*>(rbt_read_list(walk)))
                records.push_back(m);
        }
        catch (const std::bad_alloc&)
        {
            // Nothing is reserved yet at this point, so a cleared list leaves nothing to give
            // back. Catching the exception here also lets the walk be closed and the mutex
            // released.
            records.clear();
            log_vwrite(1, 5, "search_folder: no memory for the messages of [%s]", f->name ? f->name : "");
        }
        rbt_close_list(walk);
        for (MessageRecord* m : records)
            message_reserve(m);
    }
    FolderMtxRelease(f);
    std::vector<MessageRecord*> hits;
    for (MessageRecord* m : records)
    {
        // After a stop the loop still runs to its end, because the remaining records are reserved
        // and must be released. Leaving early would also skip packing the folder again and showing
        // the container.
        if (g_stop || message_gone(m))
        {
            message_release(m);
            continue;
        }
        progress(s, f);
        s.ctx->message = m;
        s.ctx->index = UtilsStrdup(m->attach_index);
        // The file is read once; its name is matched without regard to case only when it is
        // not found as written. A message without its plain file is passed over.
        char* stored = MessageFilefileStat(m, nullptr, nullptr);
        std::string path = stored ? PlatPathTranslate(stored) : std::string();
        bool loaded = stored && BoolEvalLoad(path.c_str(), s.ctx);
        if (stored && !loaded)
        {
            std::string real = PlatPathResolve(stored);
            // The file is tried a second time only when the resolved name differs, so one that
            // can't be read under its only name is not read twice.
            if (real != path)
            {
                path = real;
                loaded = BoolEvalLoad(path.c_str(), s.ctx);
            }
        }
        // A match keeps its reservation for the result.
        if (loaded && BoolEvalMessage(path.c_str(), s.expression.c_str(), 1, s.ctx, f->acct))
        {
            hits.push_back(m);
            s.found++;
        }
        else
            message_release(m);
        std::free(stored);
        // Ends the context's hold on this message before the next one is set; the filter with the
        // parsed expression stays for the whole search.
        BoolEvalClear(s.ctx);
    }
    if (compressed)
        ArchiveCompressFolder(f, 0);
    if (hide)
        WinShowWindow(s.cnr, TRUE);
    // Also reached after a stop, so the matches found so far are still shown.
    insert_hits(s, hits);
}

// The folder, with subfolders its subfolders, and with siblings the folders after it.
void search_folder(Search& s, FolderRecord* folder, int siblings, int subfolders)
{
    // With siblings 0 the loop runs once. For folder A with children B and C, a call with siblings
    // 0 and subfolders 1 searches A, then B and C with whatever lies below them, but not the
    // folder after A. The recursive call passes siblings 1 because it starts at the first child.
    for (FolderRecord* f = folder; f && !g_stop; f = siblings ? f->next : nullptr)
    {
        search_one_folder(s, f);
        if (subfolders && f->first_child && !g_stop)
            search_folder(s, f->first_child, 1, 1);
    }
}

// The expression the criteria name; "" (after telling the user) when something is missing.
std::string read_criteria(HWND client)
{
    if (SHORT1FROMMR(WinSendDlgItemMsg(client, FINDWIN_COMPLEX, BM_QUERYCHECK, MPVOID, MPVOID)))
    {
        std::string expr = text_of(client, FINDWIN_EXPRESSION, SEARCH_EXPRESSION_MAX);
        // An expression of nothing but spaces, tabs and line ends counts as not filled in.
        if (expr.find_first_not_of(" \t\r\n") == std::string::npos)
        {
            UtilsInfoBox("Search Messages", "You must fill in the complex expression field.");
            return "";
        }
        return BoolCheckSyntax(expr.c_str()) == 0 ? expr : "";
    }
    // The list position is the connective itself: 0 uses the first row alone, and 1 to 3 pick the
    // joins in search_build_expression. No selection counts as 0.
    int connective = std::max(selection(client, FINDWIN_CONNECTIVE), 0);
    std::string area1 = item_text(client, FINDWIN_AREA1, selection(client, FINDWIN_AREA1));
    std::string text1 = text_of(client, FINDWIN_TEXT1, SEARCH_TEXT_MAX);
    std::string area2, text2;
    if (connective)
    {
        area2 = item_text(client, FINDWIN_AREA2, selection(client, FINDWIN_AREA2));
        text2 = text_of(client, FINDWIN_TEXT2, SEARCH_TEXT_MAX);
    }
    // The second row is read and required only with a connective; otherwise its texts stay empty
    // and are ignored.
    if (area1.empty() || (connective && area2.empty()))
    {
        UtilsInfoBox("Search Messages", "You must fill in the search area field.");
        return "";
    }
    if (text1.empty() || (connective && text2.empty()))
    {
        UtilsInfoBox("Search Messages", "You must fill in the search text field.");
        return "";
    }
    return search_build_expression(area1.c_str(), text1.c_str(), area2.c_str(), text2.c_str(), connective);
}

void search_thread(void* arg)
{
    HWND client = (HWND)(uintptr_t)arg;
    HAB hab = WinInitialize(0);
    // The thread needs a message queue of its own because it sends messages to windows that belong
    // to another thread.
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    Search s;
    s.client = client;
    s.cnr = WinWindowFromID(client, FINDWIN_RESULTS);
    int at = selection(client, FINDWIN_SCOPE);
    void* item = at >= 0 ? PVOIDFROMMR(WinSendDlgItemMsg(client, FINDWIN_SCOPE, LM_QUERYITEMHANDLE, MPFROMLONG(at), MPVOID))
                         : nullptr;
    // Folders and accounts share one list, and the item handle alone does not say which it is. A
    // leading space in the text marks a folder, and the handle is cast according to that.
    bool is_folder = item_text(client, FINDWIN_SCOPE, at).rfind(" ", 0) == 0;
    FolderRecord* folder = nullptr;
    int siblings = 0;
    if (item && is_folder)
        folder = static_cast<FolderRecord*>(item);
    else if (item)
    {
        // An account is searched from its first folder through that folder's siblings.
        folder = static_cast<AcctRecord*>(item)->first_folder;
        siblings = 1;
    }
    int subfolders = SHORT1FROMMR(WinSendDlgItemMsg(client, FINDWIN_CHECK, BM_QUERYCHECK, MPVOID, MPVOID)) ? 1 : 0;
    // The criteria are checked before the old results are removed, so a missing field leaves the
    // previous list as it was.
    s.expression = read_criteria(client);
    if (folder && !s.expression.empty())
    {
        log_vwrite(4, 1, "search_thread: [%s]", s.expression.c_str());
        // A count of 0 stands for all records; the subclass releases what they hold on the way.
        WinSendMsg(s.cnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
        s.filter = filter_alloc_record();
        if (s.filter)
        {
            s.filter->description = UtilsStrdup("Search Messages");
            s.filter->expression = UtilsStrdup(s.expression.c_str());
        }
        if (BoolEvalCreate(&s.ctx))
        {
            s.ctx->filter = s.filter;
            search_folder(s, folder, siblings, subfolders);
            BoolEvalFree(s.ctx);
        }
        if (s.filter)
            filter_free_record(s.filter);
        if (s.progress_shown)
            ProgressClose();
        log_vwrite(4, 1, "search_thread: [%d] matches%s", s.found, g_stop ? " (stopped)" : "");
    }
    // Gone before Find comes back: a Find pressed at once starts the next thread.
    g_tid = 0;
    FindWinEnableFind(client, 1);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// ---------------------------------------------------------------------------------------------
// Dragging results out, drops on a printer, messages taken away by the drop target

void drag_emphasis(HWND cnr, MessageList* list, int on)
{
    // The row is looked up anew for each message, so one whose result was removed during the drag
    // is skipped.
    for (MessageList* e = list; e; e = e->next)
        if (PRECORDCORE r = record_of(cnr, e->record))
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(on ? TRUE : FALSE, CRA_SOURCE));
}

void search_results_drag(HWND cnr, PCNRDRAGINIT init)
{
    SearchHit* under = init ? hit_of(init->pRecord) : nullptr;
    if (!under || !under->message || message_gone(under->message))
        return;
    std::vector<MessageRecord*> msgs;
    // Dragging a selected row takes the whole selection; dragging an unselected one takes that row
    // alone and leaves the selection out. With three rows selected, a drag that starts on a fourth
    // carries one message.
    if (under->core.flRecordAttr & CRA_SELECTED)
    {
        for_each_record(cnr, [&](PRECORDCORE r) {
            SearchHit* h = hit_of(r);
            if (h && (r->flRecordAttr & CRA_SELECTED) && h->message && !message_gone(h->message))
                msgs.push_back(h->message);
        });
    }
    else
        msgs.push_back(under->message);
    MessageList* list = message_list_from(msgs.data(), (int)msgs.size());
    HWND target = 0;
    if (!list || !OSWinDragMessageList(cnr, list, drag_emphasis, &target))
        UtilsInfoBox("Drag and Drop", "Insufficient memory. Try selecting fewer messages.");
    MessageFreeList(list);
}

// The dragged results were dropped on a printer: they print there without the dialog.
MRESULT print_dropped(HWND cnr, const PRINTDEST* dest)
{
    std::vector<MessageRecord*> msgs;
    for (int i = 0; i < g_oswin_drag_count; i++)
        if (MessageRecord* m = g_oswin_drag_records[i])
            if (PRECORDCORE r = record_of(cnr, m))
            {
                WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(FALSE, CRA_SOURCE));
                if (!message_gone(m))
                    msgs.push_back(m);
            }
    if (!msgs.empty())
        if (MessageList* list = message_list_from(msgs.data(), (int)msgs.size()))
            PrintMsg(g_hwnd_main_frame ? g_hwnd_main_frame : HWND_DESKTOP, list, 1,
                     dest && dest->pszPrinter ? dest->pszPrinter : nullptr);
    return (MRESULT)DRR_ABORT;
}

// The drop target is done with a dragged message: its row loses the source emphasis; when the
// target took the file away (a move), the message goes for good, and its result with it.
void conversation_ended(HWND cnr, MessageRecord* msg, bool successful)
{
    PRECORDCORE r = record_of(cnr, msg);
    if (!r)
        return;
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(FALSE, CRA_SOURCE));
    if (!successful || message_gone(msg))
        return;
    int found = 0;
    // Only the found flag matters, so the path is freed at once. A file that is still there means
    // the target made a copy, and the message and its row stay.
    char* path = MessageFilefileStat(msg, nullptr, &found);
    std::free(path);
    if (found)
        return;
    // Built while the row still exists, since removing the row gives back the reservation that
    // kept msg valid until now.
    MessageList* list = message_list_from(&msg, 1);
    remove_record(cnr, r);
    MessageForgetMessages(list);
}

MRESULT EXPENTRY search_results_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Fetched before the switch, so WM_DESTROY still reaches the previous procedure although its
    // case clears the global. A message arriving after that goes to the default window procedure.
    PFNWP own = g_results_proc ? g_results_proc : WinDefWindowProc;
    switch (msg)
    {
    case DM_PRINTOBJECT:
        // Without a drag of our own under way the request is left to the container.
        if (g_oswin_drag_count > 0)
            return print_dropped(hwnd, static_cast<const PRINTDEST*>(PVOIDFROMMP(mp2)));
        break;
    case DM_ENDCONVERSATION:
        // mp1 carries the message pointer of the dragged item. It may be stale by now, so
        // conversation_ended first looks for a row that still holds it.
        if (mp1)
            conversation_ended(hwnd, reinterpret_cast<MessageRecord*>(mp1), (LONGFROMMP(mp2) & DMFL_TARGETSUCCESSFUL) != 0);
        break;
    case CM_REMOVERECORD:
    {
        // Whoever removes results (the read window's delete among them), they are freed here.
        auto* arr = static_cast<PRECORDCORE*>(PVOIDFROMMP(mp1));
        // A count of 0 means all records, and the array is then ignored. Both cases must release
        // before the container acts, as the records are gone afterwards.
        USHORT n = SHORT1FROMMP(mp2);
        if (n && arr)
        {
            for (USHORT i = 0; i < n; i++)
                if (SearchHit* h = hit_of(arr[i]))
                    hit_release(h);
        }
        else if (!n)
            for_each_record(hwnd, [](PRECORDCORE r) {
                if (SearchHit* h = hit_of(r))
                    hit_release(h);
            });
        // CMA_FREE is added even when the sender left it out: with the texts and the message given
        // back, the record is of no further use.
        return own(hwnd, msg, mp1, MPFROM2SHORT(n, SHORT2FROMMP(mp2) | CMA_FREE));
    }
    case WM_DESTROY:
        g_results_proc = nullptr;
        break;
    default:
        break;
    }
    return own(hwnd, msg, mp1, mp2);
}

// ---------------------------------------------------------------------------------------------
// Set-up and the owner procedure

void search_init_window(HWND client, FolderRecord* folder)
{
    HWND cnr = WinWindowFromID(client, FINDWIN_RESULTS);
    g_results = cnr;
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_DETAIL | CV_MINI | CA_DETAILSVIEWTITLES;
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
    const AddrColumn cols[] = {
        {nullptr, CFA_BITMAPORICON, (ULONG)offsetof(SearchHit, status_icon), kIconStatus},
        {nullptr, CFA_BITMAPORICON, (ULONG)offsetof(SearchHit, state_icon), kIconState},
        {"Subject", CFA_STRING, (ULONG)offsetof(SearchHit, subj_col)},
        {"Date", CFA_STRING, (ULONG)offsetof(SearchHit, date)},
        {"From", CFA_STRING, (ULONG)offsetof(SearchHit, from_col)},
        {"To", CFA_STRING, (ULONG)offsetof(SearchHit, to_col)},
        {"Location", CFA_STRING, (ULONG)offsetof(SearchHit, location)},
    };
    addrwin_detail_columns(cnr, cols, 7, 2, g_global.findwin_splitpos);
    // The subclass must be in place before any result can be removed, since it is what frees the
    // texts and releases the messages.
    g_results_proc = WinSubclassWindow(cnr, search_results_proc);

    HWND scope = WinWindowFromID(client, FINDWIN_SCOPE);
    AcctRecord* current = g_acct_current;
    LONG select = -1, current_at = -1;
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
    {
        // A protected account that is still locked is left out along with its folders, so it can't
        // be chosen for a search.
        if (a->pass_prot && a->locked)
            continue;
        LONG at = LONGFROMMR(WinSendMsg(scope, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(a->name ? a->name : "")));
        WinSendMsg(scope, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMP(a));
        // The first account listed becomes the fallback, and the current one replaces it when the
        // loop gets there. If the current account is locked, the first one stays.
        if (a == current || current_at < 0)
            current_at = at;
        FolderFillListBox(a->first_folder, scope, 1, 0);
    }
    if (folder)
    {
        LONG n = LONGFROMMR(WinSendMsg(scope, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < n && select < 0; i++)
            if (PVOIDFROMMR(WinSendMsg(scope, LM_QUERYITEMHANDLE, MPFROMLONG(i), MPVOID)) == folder)
                select = i;
    }
    // Without a folder, or with one that is not listed, the account found above is selected.
    if (select < 0)
        select = current_at;
    for (ULONG id : {FINDWIN_AREA1, FINDWIN_AREA2})
    {
        HWND list = WinWindowFromID(client, id);
        for (const Area& a : kAreas)
            WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(a.text));
        WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    }
    // The same limit sizes the buffer in read_criteria, so a typed text is read back whole.
    for (ULONG id : {FINDWIN_TEXT1, FINDWIN_TEXT2})
        WinSendDlgItemMsg(client, id, EM_SETTEXTLIMIT, MPFROMSHORT(SEARCH_TEXT_MAX), MPVOID);
    // Reset before the selection below, which notifies the owner and so runs scope_chosen, where
    // this state is read or replaced.
    g_subfolders_state = 0;
    if (select >= 0)
        WinSendMsg(scope, LM_SELECTITEM, MPFROMLONG(select), MPFROMLONG(TRUE));
}

// A folder chosen in "Look In:" gives the Subfolders box its own state back; an account
// searches every folder, the box checked and disabled.
void scope_chosen(HWND client)
{
    bool is_folder = item_text(client, FINDWIN_SCOPE, selection(client, FINDWIN_SCOPE)).rfind(" ", 0) == 0;
    HWND box = WinWindowFromID(client, FINDWIN_CHECK);
    bool enabled = WinIsWindowEnabled(box);
    if (is_folder)
    {
        // The box is set only when coming from an account. Going from one folder to another leaves
        // the user's check mark alone.
        if (!enabled)
            WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(g_subfolders_state), MPVOID);
        WinEnableWindow(box, TRUE);
    }
    else
    {
        // Saved only while the box is enabled. From a folder with the box clear, the first account
        // saves 0 and checks the box; a second account finds it disabled and does not overwrite
        // the 0 with the forced 1.
        if (enabled)
            g_subfolders_state = SHORT1FROMMR(WinSendMsg(box, BM_QUERYCHECK, MPVOID, MPVOID));
        WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        WinEnableWindow(box, FALSE);
    }
}

// Waits for the search thread, answering its sends meanwhile.
void wait_thread(HWND client)
{
    // Waits up to 1000 rounds of 10 ms, about ten seconds plus the time spent on messages. The
    // search thread's WinSendMsg calls return only when this thread handles them, so sleeping
    // without the inner loop would leave both waiting for each other.
    for (int i = 0; i < 1000 && g_tid; i++)
    {
        QMSG q;
        while (WinPeekMsg(WinQueryAnchorBlock(client), &q, 0, 0, 0, PM_REMOVE))
            WinDispatchMsg(WinQueryAnchorBlock(client), &q);
        DosSleep(10);
    }
}

MRESULT EXPENTRY search_owner_proc(HWND client, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == FINDWIN_FIND)
        {
            // The flag and the disabled button both refuse a second search, also when the command
            // comes from somewhere other than the button.
            if (g_tid || !WinIsWindowEnabled(WinWindowFromID(client, FINDWIN_FIND)))
                return 0;
            FindWinEnableFind(client, 0);
            g_stop = 0;
            // Set before the thread starts: a search that ends at once clears it, and setting it
            // afterwards would leave it at 1 with no thread running.
            g_tid = 1;
            int tid = (int)PlatBeginThread(search_thread, 256 * 1024, (void*)(uintptr_t)client);
            if (tid <= 0)
            {
                // No thread exists to undo the preparations, so they are taken back here.
                g_tid = 0;
                FindWinEnableFind(client, 1);
            }
        }
        else if (SHORT1FROMMP(mp1) == FINDWIN_STOP)
        {
            // Find comes back when the thread has ended.
            log_write(4, 1, "search_owner_proc: Stop");
            g_stop = 1;
            WinEnableWindow(WinWindowFromID(client, FINDWIN_STOP), FALSE);
        }
        return 0;
    case WM_HELP:
        if (g_help_instance)
            WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(SEARCH_HELP), MPFROMSHORT(HM_RESOURCEID));
        return 0;
    case WM_CONTROL:
    {
        USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
        if (id == FINDWIN_RESULTS && code == CN_ENTER)
        {
            auto* n = static_cast<PNOTIFYRECORDENTER>(PVOIDFROMMP(mp2));
            // A double click on a result whose message has been deleted gives null and opens
            // nothing.
            if (MessageRecord* m = n ? search_hit_message(n->pRecord) : nullptr)
                MessageReadMessage(m, 1);
        }
        else if (id == FINDWIN_RESULTS && code == CN_INITDRAG)
            search_results_drag(WinWindowFromID(client, FINDWIN_RESULTS), static_cast<PCNRDRAGINIT>(PVOIDFROMMP(mp2)));
        else if (id == FINDWIN_CHECK && code == BN_CLICKED)
            g_subfolders_state = SHORT1FROMMR(WinSendDlgItemMsg(client, FINDWIN_CHECK, BM_QUERYCHECK, MPVOID, MPVOID));
        else if (id == FINDWIN_SCOPE && code == LN_SELECT)
            scope_chosen(client);
        return 0;
    }
    case WM_CLOSE:
        // The order matters: the thread is told to stop and waited for, so that it adds no more
        // results, and then the results are removed through the subclass, which gives back their
        // messages. The handles are cleared last, which lets MessageSearchOpen make a new window.
        g_stop = 1;
        wait_thread(client);
        WinSendDlgItemMsg(client, FINDWIN_RESULTS, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE));
        g_readwin_search_results = 0;
        g_results = 0;
        g_frame = 0;
        g_client = 0;
        return 0;
    default:
        return 0;
    }
}

} // namespace

// Returns the field name for a list text, and null for a null or unknown one.
const char* search_area_field(const char* area)
{
    for (const Area& a : kAreas)
        if (area && !std::strcmp(area, a.text))
            return a.field;
    return nullptr;
}

// Area "From:" with bob, area "Subject:" with a "b" and connective 1 give (header.From="bob") &
// (header.Subject="a \"b\""). An unknown area in a row that is used makes the whole result empty,
// and search_thread then does not search.
std::string search_build_expression(const char* area1, const char* text1, const char* area2, const char* text2,
                                    int connective)
{
    auto row = [](const char* area, const char* text, std::string* out) {
        const char* field = search_area_field(area);
        if (!field)
            return false;
        *out += "(";
        *out += field;
        *out += "=\"";
        for (const char* p = text ? text : ""; *p; p++)
        {
            if (*p == '"')
                *out += '\\';
            *out += *p;
        }
        *out += "\")";
        return true;
    };
    std::string out;
    if (!row(area1, text1, &out))
        return "";
    // Indexed by the connective. The last entry joins with "and" and negates the second row, so it
    // finds messages that match the first but not the second. A value outside 1 to 3 uses the
    // first row alone.
    static const char* const kJoin[] = {"", " & ", " | ", " & !"};
    if (connective >= 1 && connective <= 3)
    {
        out += kJoin[connective];
        if (!row(area2, text2, &out))
            return "";
    }
    return out;
}

// The one way from a container record to its message for callers: null for a released record and
// for a message deleted since it was found. The pointer carries no extra reservation, so it holds
// only while the result does.
MessageRecord* search_hit_message(PRECORDCORE record)
{
    SearchHit* h = hit_of(record);
    return h && h->message && !message_gone(h->message) ? h->message : nullptr;
}

// Registers the lookup with the read window, which can then turn a result record into its message
// without knowing SearchHit.
void MessageSearchInit()
{
    g_readwin_search_hit_message = search_hit_message;
}

void MessageSearchOpen(FolderRecord* folder)
{
    // The open window is brought to the front with its settings and results as they are; the
    // folder asked for is not applied.
    if (g_frame)
    {
        WinSetWindowPos(g_frame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ACTIVATE | SWP_SHOW | SWP_ZORDER);
        return;
    }
    g_frame = FindWinCreateWin(FINDWIN_MODE_MESSAGES, "Search Messages", "Look In:", "Subfolders", search_owner_proc);
    if (!g_frame)
        return;
    g_client = WinWindowFromID(g_frame, FID_CLIENT);
    search_init_window(g_client, folder);
    MessageSearchInit();
    // Published last, when the container is set up and the lookup is registered.
    g_readwin_search_results = g_results;
}

void MessageSearchClose()
{
    // Sent and not posted, so the wait for the thread and the release of the results are over when
    // this returns. With no window open it does nothing.
    if (g_client)
        WinSendMsg(g_client, WM_CLOSE, MPVOID, MPVOID);
}

HWND MessageSearchClient()
{
    return g_client;
}

// True from just before the thread is started until it has finished its work and closed its
// progress window.
bool MessageSearchRunning()
{
    return g_tid != 0;
}
