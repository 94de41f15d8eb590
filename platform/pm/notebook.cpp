// Notebooks: pages with tabs, status lines and page windows, the top page and its
// notifications, the page area.
#include <algorithm>
#include <cstring>

#include "platform/pm/pm_ui_internal.h"

namespace {

// Keeps an ordered list of pages in a PmBookData on the window and answers the notebook messages
// that pm_notebook_proc distributes. Handlers look the book up and change it under PmStateLock,
// but release the lock before they show windows or notify the owner, whose code may call back and
// change or destroy the book. Every change of the top page to another page goes through set_top,
// after which place_pages brings the page windows into line with the list. Page id 0 stands for no
// page throughout.
constexpr LONG kMargin = 4;
constexpr LONG kStatusCy = 20;

// Null for a stale handle or a window without notebook state. *pw is filled in even when the
// window is not a notebook, which lets PmInputTurnPage tell the two cases apart. Both pointers
// hold only while the caller keeps the lock.
PmBookData* book_locked(HWND hwnd, PmWin** pw = nullptr)
{
    PmWin* w = pm_win_locked(hwnd);
    if (pw)
        *pw = w;
    return w ? dynamic_cast<PmBookData*>(w->ctl.get()) : nullptr;
}

// Position of the page in the list, -1 when there is none; id 0 is turned away at once.
LONG index_locked(const PmBookData* b, ULONG id)
{
    if (!id)
        return -1;
    for (size_t i = 0; i < b->pages.size(); ++i)
        if (b->pages[i].id == id)
            return (LONG)i;
    return -1;
}

// Accepts a null book, so callers can pass book_locked's result straight in. The pointer is into
// the page vector, and an insert or erase invalidates it.
PmBookPage* page_locked(PmBookData* b, ULONG id)
{
    LONG i = b ? index_locked(b, id) : -1;
    return i < 0 ? nullptr : &b->pages[(size_t)i];
}

// The page area from the notebook's size: inside a margin, above the status line and page
// buttons, beside (or below) the major tabs.
void layout_locked(PmWin* w, PmBookData* b)
{
    // Tabs at the top take their height from the page area, otherwise they take their width from
    // its right side. A 300 by 200 book with top tabs 24 high and no button height gets left 4,
    // bottom 4 + 20 = 24, right 296 and top 200 - 4 - 24 = 172.
    const bool top_tabs = (w->style & (BKS_MAJORTABTOP | BKS_TABBEDDIALOG)) != 0;
    RECTL r;
    r.xLeft = kMargin;
    r.yBottom = kMargin + std::max(kStatusCy, b->button_cy);
    r.xRight = w->cx - kMargin - (top_tabs ? 0 : b->major_cx);
    r.yTop = w->cy - kMargin - (top_tabs ? b->major_cy : 0);
    // A book too small for its margins gets an empty area, never a negative one: at width 0 with
    // top tabs, the right edge of -4 is raised to 4.
    r.xRight = std::max(r.xRight, r.xLeft);
    r.yTop = std::max(r.yTop, r.yBottom);
    b->page_rect = r;
    pm_touch_locked(w);
}

// Shows the top page's window (sized to the page area when the page asks for it) and hides
// the other pages' windows.
void place_pages(HWND book)
{
    // What to do with one page window, noted under the lock and carried out after it is released,
    // since showing and sizing send messages.
    struct Place
    {
        HWND hwnd;
        bool show, size;
    };
    std::vector<Place> todo;
    RECTL r;
    {
        PmStateLock lk;
        PmWin* w;
        PmBookData* b = book_locked(book, &w);
        if (!b)
            return;
        layout_locked(w, b);
        r = b->page_rect;
        // Pages whose window has been destroyed in the meantime are passed over; the page keeps
        // the stale handle.
        for (const PmBookPage& p : b->pages)
            if (p.hwnd && pm_win_locked(p.hwnd))
                todo.push_back(Place{p.hwnd, p.id == b->top, (p.style & BKA_AUTOPAGESIZE) != 0});
    }
    // The top page last, so that a window shared by two pages ends up shown.
    std::stable_partition(todo.begin(), todo.end(), [](const Place& p) { return !p.show; });
    for (const Place& p : todo)
    {
        if (!p.show)
            WinShowWindow(p.hwnd, FALSE);
        else if (p.size)
            WinSetWindowPos(p.hwnd, 0, r.xLeft, r.yBottom, r.xRight - r.xLeft, r.yTop - r.yBottom,
                            SWP_MOVE | SWP_SIZE | SWP_SHOW);
        else
            WinShowWindow(p.hwnd, TRUE);
    }
}

// Makes page id the top page. With can_refuse the owner may refuse (or redirect) the turn in
// BKN_PAGESELECTEDPENDING. True when id (or the page the owner chose) is the top page now.
bool set_top(HWND book, ULONG id, bool can_refuse)
{
    // The owner is notified with the lock released and may write to this record: a 0 in
    // ulPageIdNew refuses the turn, another page's id redirects it.
    PAGESELECTNOTIFY psn = {0, 0, id};
    {
        PmStateLock lk;
        PmWin* w;
        PmBookData* b = book_locked(book, &w);
        if (!b || (id && index_locked(b, id) < 0))
            return false;
        // Turning to the page already on top succeeds without any notification.
        if (b->top == id)
            return true;
        book = w->hwnd;
        psn.hwndBook = book;
        psn.ulPageIdCur = b->top;
    }
    pm_notify_owner(book, BKN_PAGESELECTEDPENDING, MPFROMP(&psn));
    // The owner still hears of a forced turn, but its answer is overwritten.
    if (!can_refuse)
        psn.ulPageIdNew = id;
    {
        // The book is looked up afresh, because the owner may have destroyed it or deleted the
        // page while it handled the notification. The current top page is read again for the same
        // reason.
        PmStateLock lk;
        PmBookData* b = book_locked(book);
        if (!b || !psn.ulPageIdNew || index_locked(b, psn.ulPageIdNew) < 0)
            return false;
        psn.ulPageIdCur = b->top;
        b->top = psn.ulPageIdNew;
        pm_touch_locked(pm_win_locked(book));
    }
    // The windows change before BKN_PAGESELECTED goes out, so the owner finds the new page already
    // in place.
    place_pages(book);
    pm_notify_owner(book, BKN_PAGESELECTED, MPFROMP(&psn));
    return true;
}

// Without a major or minor bit in kind every page matches; with both, either bit on the page is
// enough.
bool kind_matches(const PmBookPage& p, USHORT kind)
{
    kind &= BKA_MAJOR | BKA_MINOR;
    return !kind || (p.style & kind);
}

// Needs a non-null book and the lock held. ref counts only for BKA_NEXT and BKA_PREV, where an
// unknown page is an error, while a search that finds nothing answers 0. With pages 5 (major), 6
// (minor) and 7 (major), the next major page after 5 is 7.
MRESULT query_page_id(PmBookData* b, ULONG ref, USHORT order, USHORT kind)
{
    const LONG n = (LONG)b->pages.size();
    LONG r = index_locked(b, ref);
    switch (order)
    {
    case BKA_TOP:
        return MRFROMLONG(b->top);
    case BKA_FIRST:
        for (LONG i = 0; i < n; ++i)
            if (kind_matches(b->pages[(size_t)i], kind))
                return MRFROMLONG(b->pages[(size_t)i].id);
        return MRFROMLONG(0);
    case BKA_LAST:
        for (LONG i = n - 1; i >= 0; --i)
            if (kind_matches(b->pages[(size_t)i], kind))
                return MRFROMLONG(b->pages[(size_t)i].id);
        return MRFROMLONG(0);
    case BKA_NEXT:
        if (r < 0)
            return (MRESULT)(uintptr_t)BOOKERR_INVALID_PARAMETERS;
        for (LONG i = r + 1; i < n; ++i)
            if (kind_matches(b->pages[(size_t)i], kind))
                return MRFROMLONG(b->pages[(size_t)i].id);
        return MRFROMLONG(0);
    case BKA_PREV:
        if (r < 0)
            return (MRESULT)(uintptr_t)BOOKERR_INVALID_PARAMETERS;
        for (LONG i = r - 1; i >= 0; --i)
            if (kind_matches(b->pages[(size_t)i], kind))
                return MRFROMLONG(b->pages[(size_t)i].id);
        return MRFROMLONG(0);
    default:
        return (MRESULT)(uintptr_t)BOOKERR_INVALID_PARAMETERS;
    }
}

// Answers the new page's id, or 0 when the order is unknown or BKA_NEXT or BKA_PREV names a page
// that is not in the book.
MRESULT insert_page(HWND hwnd, ULONG ref, USHORT style, USHORT order)
{
    ULONG id;
    bool first;
    {
        PmStateLock lk;
        PmBookData* b = book_locked(hwnd);
        if (!b)
            return MRFROMLONG(0);
        // The new page goes in front of the one now at this index, so BKA_PREV uses ref's own
        // index and BKA_NEXT the one after it.
        size_t at;
        LONG r = index_locked(b, ref);
        switch (order)
        {
        case BKA_FIRST:
            at = 0;
            break;
        case BKA_LAST:
            at = b->pages.size();
            break;
        case BKA_NEXT:
            if (r < 0)
                return MRFROMLONG(0);
            at = (size_t)r + 1;
            break;
        case BKA_PREV:
            if (r < 0)
                return MRFROMLONG(0);
            at = (size_t)r;
            break;
        default:
            return MRFROMLONG(0);
        }
        PmBookPage p;
        p.id = id = b->next_id++;
        // The counter skips 0 when it wraps round, as that value means no page.
        if (!b->next_id)
            b->next_id = 1;
        p.style = style & (BKA_MAJOR | BKA_MINOR | BKA_STATUSTEXTON | BKA_AUTOPAGESIZE);
        b->pages.insert(b->pages.begin() + (ptrdiff_t)at, std::move(p));
        // Tests for a missing top page, not for an empty list. Such a book turns to the new page
        // at once, and the owner cannot refuse.
        first = b->top == 0;
        pm_touch_locked(pm_win_locked(hwnd));
    }
    if (first)
        set_top(hwnd, id, false);
    return MRFROMLONG(id);
}

// Removes the pages from the list first and tells the owner afterwards, working from copies. Page
// windows are hidden, not destroyed.
MRESULT delete_pages(HWND hwnd, ULONG id, USHORT how)
{
    std::vector<PmBookPage> gone;
    ULONG new_top = 0;
    bool top_gone = false;
    {
        PmStateLock lk;
        PmWin* w;
        PmBookData* b = book_locked(hwnd, &w);
        if (!b)
            return (MRESULT)FALSE;
        hwnd = w->hwnd;
        size_t from, to; // [from, to)
        if (how == BKA_ALL)
            from = 0, to = b->pages.size();
        else
        {
            LONG r = index_locked(b, id);
            if (r < 0 || (how != BKA_SINGLE && how != BKA_TAB))
                return (MRESULT)FALSE;
            from = (size_t)r;
            to = from + 1;
            if (how == BKA_TAB)
            {
                // BKA_TAB takes the page and those after it up to the next one with the same kind
                // of tab. For a major page at 0 followed by a minor, a plain and another major
                // page, the range is [0, 3).
                const USHORT kind = b->pages[from].style & (BKA_MAJOR | BKA_MINOR);
                while (to < b->pages.size() && !(kind && (b->pages[to].style & kind)))
                    ++to;
            }
        }
        for (size_t i = from; i < to; ++i)
            top_gone = top_gone || b->pages[i].id == b->top;
        // The page after the range takes over, else the one before it, else none: of pages 1 to 4
        // with 3 on top, deleting 3 leads to 4. This must be read before the erase, while the
        // indexes still fit.
        if (top_gone)
            new_top = to < b->pages.size() ? b->pages[to].id : from > 0 ? b->pages[from - 1].id : 0;
        gone.assign(b->pages.begin() + (ptrdiff_t)from, b->pages.begin() + (ptrdiff_t)to);
        b->pages.erase(b->pages.begin() + (ptrdiff_t)from, b->pages.begin() + (ptrdiff_t)to);
        // Until set_top runs below, the book has no top page, so the id of a deleted page is not
        // left behind as the current one.
        if (top_gone)
            b->top = 0;
        pm_touch_locked(w);
    }
    for (const PmBookPage& p : gone)
    {
        if (p.hwnd && WinIsWindow(0, p.hwnd))
            WinShowWindow(p.hwnd, FALSE);
        DELETENOTIFY dn = {hwnd, p.hwnd, 0, 0};
        pm_notify_owner(hwnd, BKN_PAGEDELETED, MPFROMP(&dn));
    }
    // The owner may have deleted this page too during the notifications; set_top then finds no
    // such id and does nothing.
    if (new_top)
        set_top(hwnd, new_top, false);
    return (MRESULT)TRUE;
}

// A page handle of 0 detaches the window from the page, while a stale handle is refused and
// changes nothing.
MRESULT set_page_window(HWND hwnd, ULONG id, HWND page)
{
    HWND old = 0;
    bool reparent = false;
    {
        PmStateLock lk;
        PmWin* w;
        PmBookData* b = book_locked(hwnd, &w);
        PmBookPage* p = page_locked(b, id);
        PmWin* pw = page ? pm_win_locked(page) : nullptr;
        if (!p || (page && !pw))
            return (MRESULT)FALSE;
        hwnd = w->hwnd;
        old = p->hwnd;
        p->hwnd = pw ? pw->hwnd : 0;
        // Only decided here; WinSetParent is called once the lock is released.
        reparent = pw && pw->parent != hwnd;
        pm_touch_locked(w);
    }
    if (reparent)
        WinSetParent(page, hwnd, FALSE);
    if (old && old != page)
    {
        // Several pages can share one window, so the old one is hidden only if no page refers to
        // it any more.
        bool still_used = false;
        {
            PmStateLock lk;
            if (PmBookData* b = book_locked(hwnd))
                for (const PmBookPage& q : b->pages)
                    still_used = still_used || q.hwnd == old;
        }
        if (!still_used && WinIsWindow(0, old))
            WinShowWindow(old, FALSE);
    }
    place_pages(hwnd);
    return (MRESULT)TRUE;
}

// Without a usable buffer it answers the full length, so a caller can ask for the size first.
// Otherwise it copies at most textLen - 1 bytes, terminates them and answers the number copied:
// "General" with textLen 5 gives "Gene" and 4.
MRESULT query_text(PmBookData* b, ULONG id, PBOOKTEXT bt, bool tab)
{
    PmBookPage* p = page_locked(b, id);
    if (!p)
        return MRFROMLONG(0);
    const std::string& s = tab ? p->tab : p->status;
    if (!bt || !bt->pString || bt->textLen == 0)
        return MRFROMLONG((LONG)s.size());
    size_t n = std::min(s.size(), (size_t)bt->textLen - 1);
    std::memcpy(bt->pString, s.data(), n);
    bt->pString[n] = 0;
    return MRFROMLONG((LONG)n);
}

PmBookColor* color_slot(PmBookData* b, ULONG which, bool* index)
{
    *index = (which & 1) == 0; // the ...COLORINDEX kinds are the even ones
    // The index kind and the plain kind of a colour share one slot, so setting either replaces the
    // other.
    switch (which)
    {
    case BKA_BACKGROUNDPAGECOLORINDEX:
    case BKA_BACKGROUNDPAGECOLOR:
        return &b->page_bg;
    case BKA_BACKGROUNDMAJORCOLORINDEX:
    case BKA_BACKGROUNDMAJORCOLOR:
        return &b->major_bg;
    case BKA_FOREGROUNDMAJORCOLORINDEX:
    case BKA_FOREGROUNDMAJORCOLOR:
        return &b->major_fg;
    case BKA_BACKGROUNDMINORCOLORINDEX:
    case BKA_BACKGROUNDMINORCOLOR:
        return &b->minor_bg;
    case BKA_FOREGROUNDMINORCOLORINDEX:
    case BKA_FOREGROUNDMINORCOLOR:
        return &b->minor_fg;
    default:
        return nullptr;
    }
}

// The page next to the top page (dir 1 after, -1 before), 0 for none.
ULONG neighbour_locked(PmBookData* b, int dir)
{
    // With no top page i is -1 and i + 1 would be 0, the first page, which is why i itself is
    // tested as well.
    LONG i = index_locked(b, b->top);
    LONG j = i + dir;
    return i >= 0 && j >= 0 && j < (LONG)b->pages.size() ? b->pages[(size_t)j].id : 0;
}

MRESULT on_create(HWND hwnd)
{
    PmStateLock lk;
    if (PmWin* w = pm_win_locked(hwnd))
    {
        // The other handlers find a notebook by this record and fail without it, so it is made in
        // WM_CREATE.
        w->ctl = std::make_unique<PmBookData>();
        layout_locked(w, static_cast<PmBookData*>(w->ctl.get()));
    }
    return nullptr;
}

MRESULT on_querypagecount(HWND hwnd)
{
    PmStateLock lk;
    PmBookData* b = book_locked(hwnd);
    return MRFROMLONG(b ? (LONG)b->pages.size() : 0);
}

MRESULT on_querypagewindowhwnd(HWND hwnd, ULONG page)
{
    PmStateLock lk;
    PmBookPage* p = page_locked(book_locked(hwnd), page);
    // A page window that has been destroyed since it was set is reported as 0.
    return MPFROMHWND(p && pm_win_locked(p->hwnd) ? p->hwnd : 0);
}

MRESULT on_settabtext(HWND hwnd, ULONG msg, MPARAM mp2, ULONG page)
{
    PmStateLock lk;
    PmWin* w;
    PmBookPage* p = page_locked(book_locked(hwnd, &w), page);
    if (!p)
        return (MRESULT)FALSE;
    const char* text = static_cast<const char*>(mp2);
    if (msg == BKM_SETTABTEXT)
    {
        p->tab = text ? text : "";
        // A null text takes the tab away, whereas an empty string leaves the page with a blank
        // one.
        p->has_tab = text != nullptr;
    }
    else
        p->status = text ? text : "";
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

MRESULT on_querytabtext(HWND hwnd, ULONG msg, MPARAM mp2, ULONG page)
{
    PmStateLock lk;
    return query_text(book_locked(hwnd), page, static_cast<PBOOKTEXT>(mp2), msg == BKM_QUERYTABTEXT);
}

MRESULT on_querypagestyle(HWND hwnd, ULONG page)
{
    PmStateLock lk;
    PmBookPage* p = page_locked(book_locked(hwnd), page);
    return MRFROMSHORT(p ? p->style : 0);
}

MRESULT on_setnotebookcolors(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    PmStateLock lk;
    PmWin* w;
    PmBookData* b = book_locked(hwnd, &w);
    // Set by color_slot before it looks at the kind, so it has a value whenever c is not null.
    bool index;
    PmBookColor* c = b ? color_slot(b, LONGFROMMP(mp2), &index) : nullptr;
    if (!c)
        return (MRESULT)FALSE;
    *c = PmBookColor{true, index, (LONG)(intptr_t)mp1};
    pm_touch_locked(w);
    return (MRESULT)TRUE;
}

MRESULT on_char(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    const USHORT fs = CHARMSG_FS(mp1);
    const USHORT vk = CHARMSG_VKEY(mp2);
    // Of Shift, Ctrl and Alt only Alt may be down, and only the key press counts; the release goes
    // to the default procedure.
    if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && (fs & (KC_SHIFT | KC_CTRL | KC_ALT)) == KC_ALT &&
        (vk == VK_PAGEDOWN || vk == VK_PAGEUP))
    {
        ULONG to;
        {
            PmStateLock lk;
            PmBookData* b = book_locked(hwnd);
            to = b ? neighbour_locked(b, vk == VK_PAGEDOWN ? 1 : -1) : 0;
        }
        if (to)
            set_top(hwnd, to, true);
        // Taken as handled even on the first or last page, so the key does not travel on to the
        // parent.
        return (MRESULT)TRUE;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT on_querypageid(HWND hwnd, MPARAM mp2, ULONG page)
{
    PmStateLock lk;
    PmBookData* b = book_locked(hwnd);
    return b ? query_page_id(b, page, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2))
             : (MRESULT)(uintptr_t)BOOKERR_INVALID_PARAMETERS;
}

// Only the major tab size and the button height enter the page area; the other sizes are just
// stored. place_pages takes the lock itself and therefore runs after the block.
MRESULT on_setdimensions(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    const LONG cx = SHORT1FROMMP(mp1), cy = SHORT2FROMMP(mp1);
    {
        PmStateLock lk;
        PmBookData* b = book_locked(hwnd);
        if (!b)
            return (MRESULT)FALSE;
        switch (SHORT1FROMMP(mp2))
        {
        case BKA_MAJORTAB:
            b->major_cx = cx, b->major_cy = cy;
            break;
        case BKA_MINORTAB:
            b->minor_cx = cx, b->minor_cy = cy;
            break;
        case BKA_PAGEBUTTON:
            b->button_cx = cx, b->button_cy = cy;
            break;
        default:
            return (MRESULT)FALSE;
        }
    }
    place_pages(hwnd);
    return (MRESULT)TRUE;
}

} // namespace

MRESULT EXPENTRY pm_notebook_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Decoded for every message, but it is a page id only for those that pass it on; the others
    // read mp1 in their own way.
    const ULONG page = LONGFROMMP(mp1);
    switch (msg)
    {
    case WM_CREATE: return on_create(hwnd);
    case WM_SIZE:
        place_pages(hwnd);
        return nullptr;
    case BKM_INSERTPAGE: return insert_page(hwnd, page, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
    case BKM_DELETEPAGE: return delete_pages(hwnd, page, SHORT1FROMMP(mp2));
    case BKM_TURNTOPAGE: return (MRESULT)(uintptr_t)(set_top(hwnd, page, true) ? TRUE : FALSE);
    case BKM_QUERYPAGEID: return on_querypageid(hwnd, mp2, page);
    case BKM_QUERYPAGECOUNT: return on_querypagecount(hwnd);
    case BKM_SETPAGEWINDOWHWND: return set_page_window(hwnd, page, HWNDFROMMP(mp2));
    case BKM_QUERYPAGEWINDOWHWND: return on_querypagewindowhwnd(hwnd, page);
    case BKM_SETTABTEXT:
    case BKM_SETSTATUSLINETEXT: return on_settabtext(hwnd, msg, mp2, page);
    case BKM_QUERYTABTEXT:
    case BKM_QUERYSTATUSLINETEXT: return on_querytabtext(hwnd, msg, mp2, page);
    case BKM_QUERYPAGESTYLE: return on_querypagestyle(hwnd, page);
    case BKM_SETDIMENSIONS: return on_setdimensions(hwnd, mp1, mp2);
    case BKM_SETNOTEBOOKCOLORS: return on_setnotebookcolors(hwnd, mp1, mp2);
    case WM_CHAR: return on_char(hwnd, msg, mp1, mp2);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// May be called from any thread: the turn is posted to the book's queue and made later by its
// owner. TRUE therefore says that it was posted, not that the page was turned.
BOOL PmInputTurnPage(HWND hwndBook, ULONG ulPageId)
{
    PmStateLock lk;
    PmWin* w;
    PmBookData* b = book_locked(hwndBook, &w);
    if (!b || !w->q)
    {
        pm_set_error(w ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return FALSE;
    }
    HWND h = w->hwnd;
    // The function captures the handle, not w, since the window may be gone by the time it runs;
    // set_top then finds no book and returns.
    return pm_post_locked(w->q.get(), h, WM_NULL, nullptr, nullptr, [h, ulPageId] { set_top(h, ulPageId, true); })
               ? TRUE
               : FALSE;
}
