// Container-record and window helpers.
#include "core/cnrrec.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/sem.h"
#include "core/settings.h"
#include "platform/pm/pm_presparam.h"

namespace {

// Wraps the window system's container, menu, pointer and colour calls in checked helpers that
// mostly answer 0 or nothing on bad arguments instead of passing them on. UtilsSetMainWindow
// publishes the main handles in atomics; the record helpers use them to recognise the message list
// and to find containers by child id. Adding, refreshing and removing exist in a plain form and in
// a form that runs the plain one under a mutex given by the caller. The emphasis cache and the
// pointer table are shared state, each behind its own lock.
std::atomic<HWND> g_main_frame{0};
std::atomic<HWND> g_main_client{0};
std::atomic<SemRecord*> g_msglist_mutex{nullptr};

// The container last used for emphasis and its id.
std::mutex g_emph_lock;
// Both values are read and written under g_emph_lock; a handle of 0 forces a new lookup.
HWND g_emph_cnr = 0;
ULONG g_emph_id = 0;

std::mutex g_pointer_lock;
bool g_pointer_table_filled = false;

void fill_pointer_table()
{
    // Position i - 1 belongs to slot i, because slot 0 is kept empty. Slots and system ids
    // therefore differ: slot 4 holds id 5, slot 5 holds id 4 and slot 10 holds id 18.
    static const LONG ids[UTILS_POINTER_SLOTS - 1] = {1, 2, 3, 5, 4, 6, 7, 8, 9, 18, 10, 11, 12, 14, 13, 19, 21, 20, 22};
    if (g_pointer_table_filled)
        return;
    OSWinPointerTable[0] = {0, 0};
    // FALSE asks for the shared system handle and not a private copy, so UtilsSetMousePointer can
    // compare these handles with the pointer now shown.
    for (int i = 1; i < UTILS_POINTER_SLOTS; i++)
        OSWinPointerTable[i] = {ids[i - 1], WinQuerySysPointer(HWND_DESKTOP, ids[i - 1], FALSE)};
    g_pointer_table_filled = true;
}

// Answers -1 when the container does not reply. That is below any valid count, so
// UtilsRecordRemove then refuses to act.
LONG cnr_record_count(HWND container)
{
    CNRINFO info{};
    info.cb = sizeof info;
    if (!WinSendMsg(container, CM_QUERYCNRINFO, MPFROMP(&info), MPFROMLONG(sizeof info)))
        return -1;
    return (LONG)info.cRecords;
}

} // namespace

OSWinPointerSlot OSWinPointerTable[UTILS_POINTER_SLOTS];

void UtilsSetMainWindow(HWND frame, HWND client, SemRecord* msglist_mutex)
{
    g_main_frame = frame;
    g_main_client = client;
    g_msglist_mutex = msglist_mutex;
    // A container remembered for the former main window must not be used for the new one, so the
    // next emphasis call without a container looks it up afresh.
    std::lock_guard<std::mutex> lock(g_emph_lock);
    g_emph_cnr = 0;
    g_emph_id = 0;
}

HWND UtilsMainFrame()
{
    return g_main_frame;
}

HWND UtilsMainClient()
{
    return g_main_client;
}

SemRecord* UtilsMainMsgListMutex()
{
    return g_msglist_mutex;
}

HWND UtilsMainChild(ULONG id)
{
    // Read once, so that the test and the lookup use the same handle even if another thread
    // publishes a new one in between.
    HWND client = g_main_client;
    return client ? WinWindowFromID(client, id) : 0;
}

PRECORDCORE UtilsRecordCoreInit(PRECORDCORE record)
{
    if (!record)
        return nullptr;
    record->cb = sizeof(RECORDCORE);
    record->flRecordAttr = 0;
    record->preccNextRecord = nullptr;
    record->pszIcon = nullptr;
    record->hptrIcon = 0;
    record->hptrMiniIcon = 0;
    record->hbmBitmap = 0;
    record->hbmMiniBitmap = 0;
    record->pTreeItemDesc = nullptr;
    record->pszText = nullptr;
    record->pszName = nullptr;
    record->pszTree = nullptr;
    return record;
}

// Needs pszIcon and hptrIcon to be set first, normally after UtilsRecordCoreInit. The pointers are
// shared, not duplicated: one string stands behind all four text fields, so it must outlive the
// record and be freed once.
PRECORDCORE UtilsRecordCoreSync(PRECORDCORE record)
{
    if (!record)
        return nullptr;
    record->hptrMiniIcon = record->hptrIcon;
    record->hbmBitmap = record->hptrIcon;
    record->hbmMiniBitmap = record->hptrIcon;
    record->pszText = record->pszIcon;
    record->pszName = record->pszIcon;
    record->pszTree = record->pszIcon;
    return record;
}

int UtilsRecordAddArray(HWND container, PRECORDCORE* records, int count, int invalidate)
{
    if (!container || !records || count <= 0)
        return 0;
    SemRecord* list_mutex = nullptr;
    // Insertions into the main message list are guarded here even when the caller names no mutex;
    // other containers are filled without one. If UtilsRecordAddArrayMtx was given this same
    // mutex, the thread takes it a second time, and each acquire has its own release.
    if (g_main_client && container == UtilsMainChild(UTILS_CNR_MESSAGES))
        list_mutex = g_msglist_mutex;
    if (list_mutex)
        MutexAcquire(list_mutex, -1);
    RECORDINSERT ri{};
    ri.cb = sizeof ri;
    ri.pRecordOrder = (PRECORDCORE)CMA_FIRST;
    ri.pRecordParent = nullptr;
    ri.fInvalidateRecord = invalidate ? TRUE : FALSE;
    ri.zOrder = CMA_TOP;
    int ok = 1;
    if (g_global.os_warp3)
    {
        ri.cRecordsInsert = (ULONG)count;
        ok = LONGFROMMR(WinSendMsg(container, CM_INSERTRECORDARRAY, MPFROMP(records), MPFROMP(&ri))) != 0;
    }
    else
    {
        // Records one by one: the first at the front, each next one after the one before, so
        // the array's order is kept as the single array insertion keeps it.
        ri.cRecordsInsert = 1;
        for (int i = 0; i < count && ok; i++)
        {
            // The container follows this link when inserting, and a stale one could lead it to a
            // record that is not meant to go in with this message.
            records[i]->preccNextRecord = nullptr;
            if (i > 0)
                ri.pRecordOrder = records[i - 1];
            // The first refusal ends the loop. Records inserted before it stay in the container,
            // so a result of 0 does not mean that nothing was added.
            ok = LONGFROMMR(WinSendMsg(container, CM_INSERTRECORD, MPFROMP(records[i]), MPFROMP(&ri))) != 0;
        }
    }
    if (list_mutex)
        MutexRelease(list_mutex);
    return ok;
}

// Unlike UtilsRecordAddArray, this takes the head of a chain linked through preccNextRecord, not
// an array of pointers. The whole chain goes in with one message, so count must match its length.
int UtilsRecordInsert(HWND container, PRECORDCORE records, PRECORDCORE parent, PRECORDCORE after, int count,
                      int invalidate, int mode)
{
    if (!container || !records || count <= 0)
        return 0;
    RECORDINSERT ri{};
    ri.cb = sizeof ri;
    // Mode 3 without a record to follow falls through to the front, like any unknown mode.
    if (mode == 2)
        ri.pRecordOrder = (PRECORDCORE)CMA_END;
    else if (mode == 3 && after)
        ri.pRecordOrder = after;
    else
        ri.pRecordOrder = (PRECORDCORE)CMA_FIRST;
    ri.pRecordParent = parent;
    ri.fInvalidateRecord = invalidate ? TRUE : FALSE;
    ri.zOrder = CMA_TOP;
    ri.cRecordsInsert = (ULONG)count;
    return LONGFROMMR(WinSendMsg(container, CM_INSERTRECORD, MPFROMP(records), MPFROMP(&ri))) != 0 ? 1 : 0;
}

int UtilsRecordInvalidate(HWND container, PRECORDCORE* records, int count, int no_reposition)
{
    // A count of 0 may come with a NULL array, since it means all records; a positive count needs
    // the array.
    if (!container || count < 0 || (count > 0 && !records))
        return 0;
    // Without repositioning the records are redrawn where they stand. Otherwise the container is
    // also told that texts changed, so it can measure and arrange them again.
    ULONG flags = no_reposition ? CMA_NOREPOSITION : (CMA_REPOSITION | CMA_TEXTCHANGED);
    return LONGFROMMR(WinSendMsg(container, CM_INVALIDATERECORD, MPFROMP(records), MPFROM2SHORT(count, flags))) ? 1 : 0;
}

int UtilsRecordRemove(HWND container, PRECORDCORE* records, int count, int invalidate, int free_them)
{
    if (!container || !records || count <= 0)
        return 0;
    LONG held = cnr_record_count(container);
    // Nothing is sent when the request cannot be met in full: asked to remove 5 records from a
    // container holding 3, the method returns 0 and all 3 stay.
    if (held < count)
        return 0;
    // With CMA_FREE the container releases the record memory too, so the caller's pointers are
    // dead after a successful call.
    ULONG flags = (free_them ? CMA_FREE : 0) | (invalidate ? CMA_INVALIDATE : 0);
    LONG left = LONGFROMMR(WinSendMsg(container, CM_REMOVERECORD, MPFROMP(records), MPFROM2SHORT(count, flags)));
    // The answer is the number of records left, so 0 is a success (the container is now empty) and
    // -1 is the error.
    if (left == -1)
        return 0;
    // The records are out of the container (and freed with CMA_FREE): redraw the container as
    // a whole, never through the removed records.
    if (invalidate)
        WinSendMsg(container, CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, CMA_REPOSITION));
    return 1;
}

namespace {

// fn() while holding mutex (waiting at most wait_ms); 0 and the failure line when not had.
template <typename Fn>
int under_mutex(SemRecord* mutex, long wait_ms, const char* name, Fn fn)
{
    int rc = MutexAcquire(mutex, wait_ms);
    // Any result but SEM_RC_DONE, a timeout included, skips fn. Callers get 0 both then and when
    // the operation itself fails; the log line tells the two apart.
    if (rc != SEM_RC_DONE)
    {
        if (std::strcmp(name, "UtilsRecordRemoveArrayMtx") == 0)
            log_vwrite(1, 5, "%s: mutex acquire failed [%d], mtx [%p]", name, rc, (void*)mutex);
        else
            log_vwrite(1, 5, "%s: mutex acquire failed [%d]", name, rc);
        return 0;
    }
    int result = fn();
    MutexRelease(mutex);
    return result;
}

} // namespace

int UtilsRecordAddArrayMtx(HWND container, PRECORDCORE* records, int count, int invalidate, SemRecord* mutex)
{
    return under_mutex(mutex, 2000, "UtilsRecordAddArrayMtx",
                       [&] { return UtilsRecordAddArray(container, records, count, invalidate); });
}

int UtilsRecordUpdateArrayMtx(HWND container, PRECORDCORE* records, int count, int no_reposition,
                              SemRecord* mutex)
{
    return under_mutex(mutex, 2000, "UtilsRecordUpdateArrayMtx",
                       [&] { return UtilsRecordInvalidate(container, records, count, no_reposition); });
}

int UtilsRecordRemoveArrayMtx(HWND container, PRECORDCORE* records, int count, int invalidate, int free_them,
                              SemRecord* mutex)
{
    return under_mutex(mutex, 10000, "UtilsRecordRemoveArrayMtx",
                       [&] { return UtilsRecordRemove(container, records, count, invalidate, free_them); });
}

int UtilsRecordSetEmphasis(ULONG window_id, HWND container, PRECORDCORE record, ULONG attribute, int on)
{
    if (!record)
        return 1;
    HWND cnr = container;
    {
        std::lock_guard<std::mutex> lock(g_emph_lock);
        if (!cnr)
        {
            // A lookup that found nothing leaves the handle 0 and is repeated next time. Ids 200,
            // 200, 100 in a row cause a lookup, a reuse and another lookup.
            if (window_id != g_emph_id || !g_emph_cnr)
            {
                g_emph_cnr = UtilsMainChild(window_id);
                g_emph_id = window_id;
            }
            cnr = g_emph_cnr;
        }
        else
            g_emph_cnr = cnr;
    }
    // Sent after g_emph_lock is released: the message can make the container notify its owner, and
    // a handler that came back here would block on a lock its own thread holds.
    if (cnr)
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(record), MPFROM2SHORT(on ? TRUE : FALSE, attribute));
    return 1;
}

// The result lets a caller restore the pointer later: with slot 1 showing, a call with 3 returns
// 1, and passing that 1 back undoes it. A returned 0 passed back changes nothing.
int UtilsSetMousePointer(int slot)
{
    std::lock_guard<std::mutex> lock(g_pointer_lock);
    fill_pointer_table();
    HPOINTER now = WinQueryPointer(HWND_DESKTOP);
    int current = 0;
    // The search does not stop at a match, so if two slots share a handle the higher slot is
    // reported.
    for (int i = 1; i < UTILS_POINTER_SLOTS; i++)
        if (now && OSWinPointerTable[i].pointer == now)
            current = i;
    if (slot <= 0 || slot >= UTILS_POINTER_SLOTS || slot == current)
        return current;
    HPOINTER p = OSWinPointerTable[slot].pointer;
    if (!p || !WinSetPointer(HWND_DESKTOP, p))
        log_vwrite(1, 5, "UtilsSetMousePointer: Did not set mouse pointer. newptr [%d], ptr ref [%#x]", slot,
                   (unsigned)p);
    return current;
}

int UtilsIsWindowVisible(HWND window)
{
    return window && WinIsWindowVisible(window) ? 1 : 0;
}

int UtilsShowWindow(HWND window, int show)
{
    int was = UtilsIsWindowVisible(window);
    // show is reduced to 0 or 1 before comparing, so any non-zero value counts as visible and a
    // window already in the wanted state is not touched.
    if (window && (show ? 1 : 0) != was)
    {
        WinEnableWindowUpdate(window, show ? TRUE : FALSE);
        WinShowWindow(window, show ? TRUE : FALSE);
    }
    return was;
}

HWND UtilsQueryChildPos(HWND parent, POINTL* pos, ULONG id)
{
    HWND child = parent ? WinWindowFromID(parent, id) : 0;
    if (!child)
        return 0;
    SWP swp{};
    WinQueryWindowPos(child, &swp);
    if (pos)
    {
        pos->x = swp.x;
        pos->y = swp.y;
    }
    return child;
}

// The rectangle carries sizes, not far corners: a control at 10, 20 that is 100 wide and 30 high
// gives xRight 100 and yTop 30, not 110 and 50.
int UtilsQueryWidgetRect(HWND parent, ULONG id, RECTL* rect)
{
    HWND w = id ? (parent ? WinWindowFromID(parent, id) : 0) : parent;
    if (!w || !rect)
        return 0;
    SWP swp{};
    if (!WinQueryWindowPos(w, &swp))
        return 0;
    rect->xLeft = swp.x;
    rect->yBottom = swp.y;
    rect->xRight = swp.cx;
    rect->yTop = swp.cy;
    return 1;
}

int UtilsMoveWidget(HWND window, const POINTL* pos)
{
    if (!window || !pos)
        return 0;
    return WinSetWindowPos(window, 0, pos->x, pos->y, 0, 0, SWP_MOVE) ? 1 : 0;
}

// With the first control at x 10, an offset of 5 and widths 40 and 60, the controls land at 15 and
// 60, and the result is 120, the right edge of the last one.
LONG UtilsLayoutRow(HWND parent, LONG offset, const ULONG* ids)
{
    if (!parent || !ids || !ids[0])
        return 0;
    POINTL first{};
    if (!UtilsQueryChildPos(parent, &first, ids[0]))
        return 0;
    LONG x = first.x + offset;
    for (const ULONG* id = ids; *id; id++)
    {
        HWND w = WinWindowFromID(parent, *id);
        // A missing control takes no space and leaves no gap. The first id is different: without
        // it there is no starting x, and the method has already returned 0.
        if (!w)
            continue;
        SWP swp{};
        WinQueryWindowPos(w, &swp);
        WinSetWindowPos(w, 0, x, swp.y, 0, 0, SWP_MOVE);
        x += swp.cx + 5;
    }
    return x - 5;
}

HWND UtilsQuerySubmenu(HWND frame_child, ULONG id)
{
    HWND frame = frame_child ? WinQueryWindow(frame_child, QW_PARENT) : 0;
    HWND menu = frame ? WinWindowFromID(frame, FID_MENU) : 0;
    MENUITEM item{};
    if (!menu || !WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, TRUE), MPFROMP(&item)))
        return 0;
    return item.hwndSubMenu;
}

void UtilsMenuConditionalCascade(HWND menu, ULONG id, ULONG default_id)
{
    MENUITEM item{};
    if (!menu || !WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, TRUE), MPFROMP(&item)) || !item.hwndSubMenu)
        return;
    // The same bit is given as value and as mask, so the other style bits of the submenu stay as
    // they are.
    WinSetWindowBits(item.hwndSubMenu, QWL_STYLE, MS_CONDITIONALCASCADE, MS_CONDITIONALCASCADE);
    if (default_id)
    {
        WinSendMsg(item.hwndSubMenu, MM_SETDEFAULTITEMID, MPFROMLONG(default_id), nullptr);
        WinSendMsg(item.hwndSubMenu, MM_SETITEMATTR, MPFROM2SHORT(default_id, TRUE),
                   MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED));
    }
}

UtilsRgb* UtilsLongToRgb(UtilsRgb* out, uint32_t value)
{
    if (!out)
        return nullptr;
    // The top byte is dropped: 0x00123456 gives red 0x12, green 0x34 and blue 0x56, and
    // UtilsRgbToLong puts the same value together again.
    out->blue = (uint8_t)(value & 0xFF);
    out->green = (uint8_t)((value >> 8) & 0xFF);
    out->red = (uint8_t)((value >> 16) & 0xFF);
    return out;
}

uint32_t UtilsRgbToLong(const UtilsRgb* rgb)
{
    if (!rgb)
        return 0;
    return (uint32_t)rgb->blue | ((uint32_t)rgb->green << 8) | ((uint32_t)rgb->red << 16);
}

UtilsPresParams* UtilsPresParamsReset(UtilsPresParams* params)
{
    if (!params)
        return nullptr;
    // font must be NULL or a writable heap buffer on entry, so a new structure has to be zeroed
    // before its first reset. An existing buffer is emptied and kept, not freed.
    char* font = params->font;
    if (!font)
        font = (char*)std::calloc(1, 16);
    else
        font[0] = 0;
    params->font = font;
    params->word1 = 0;
    UtilsLongToRgb(&params->foreground, (uint32_t)WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOWTEXT, 0));
    UtilsLongToRgb(&params->background, (uint32_t)WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOW, 0));
    std::memset(params->font_attrs, 0, sizeof params->font_attrs);
    params->word2 = 0;
    params->word3 = 0;
    return params;
}

int OSWinLastError()
{
    return 0;
}
