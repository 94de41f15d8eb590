// Window classes and windows: the handle table, creation and destruction, relations, texts,
// window words, subclassing and the default window procedure.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/handle_table.h"
#include "platform/pm/pm_internal.h"

namespace {

// Holds the process's windows and classes in one table and implements the window calls on top of
// it. Windows refer to each other by handle, and pm_win_locked turns a handle into a pointer that
// holds only under the state lock. Calls that send messages therefore work in short locked steps
// and look the window up again after each send. Creation links the window in before WM_CREATE;
// destruction runs on the owner's thread and ends in pm_remove_window_locked, which clears lists
// and queue before the handle goes. Changes are counted so that a display can follow them.
struct WinTable
{
    PlatHandleTable<std::shared_ptr<PmWin>> wins{PLAT_HANDLE_WINDOW};
    std::map<std::string, std::shared_ptr<PmClass>> classes;
    HWND desktop = 0;
    HWND object = 0;
    // Grows with each touch and each removal. A touched window copies it into its serial, so a
    // reader can tell which windows changed after a count it has seen.
    uint64_t changes = 0;
    // Lets one notification out per round: pm_touch_locked clears it when it calls notify, and
    // PmTakeChanges sets it again.
    bool armed = true;
    void (*notify)(void*) = nullptr;
    void* notify_ctx = nullptr;
};

// The window learns its own handle here. A result of 0 means no handle was free, which
// WinCreateWindow reports as PMERR_WINDOW_LIMIT.
HWND alloc_slot(WinTable& t, const std::shared_ptr<PmWin>& w)
{
    HWND h = t.wins.add(w);
    w->hwnd = h;
    return h;
}

WinTable& table()
{
    // Built at first use and never freed, so it can still be used while static objects are
    // destroyed at exit. The classes are filled in first because the two root windows look theirs
    // up.
    static WinTable* t = [] {
        auto* tab = new WinTable;
        for (const PmSysClass* c = pm_system_classes; c->name; c++)
        {
            auto cls = std::make_shared<PmClass>();
            cls->name = c->name;
            cls->proc = c->proc;
            cls->style = c->style;
            cls->cbData = c->cbData;
            cls->system = true;
            tab->classes[cls->name] = cls;
        }
        // The roots get no queue. That is what WinDestroyWindow and WinSetParent go by when they
        // refuse them.
        auto make_root = [&](PCSZ cls, bool visible) {
            auto w = std::make_shared<PmWin>();
            w->cls = tab->classes[cls];
            w->proc = w->cls ? w->cls->proc : nullptr;
            w->style = visible ? WS_VISIBLE : 0;
            w->cx = pm_sysval_locked(SV_CXSCREEN);
            w->cy = pm_sysval_locked(SV_CYSCREEN);
            w->words.assign(sizeof(void*), 0);
            return alloc_slot(*tab, w);
        };
        tab->desktop = make_root(WC_DESKTOP, true);
        tab->object = make_root(WC_OBJECT, false);
        return tab;
    }();
    return *t;
}

std::shared_ptr<PmClass> find_class_locked(PCSZ name)
{
    if (!name)
        return nullptr;
    auto& c = table().classes;
    auto it = c.find(name);
    return it == c.end() ? nullptr : it->second;
}

// Both 0 and HWND_DESKTOP stand for the desktop as a parent.
PmWin* resolve_parent_locked(HWND h)
{
    if (h == 0 || h == HWND_DESKTOP)
        return pm_win_locked(table().desktop);
    return pm_win_locked(h);
}

void insert_child_locked(PmWin* parent, HWND child, HWND behind)
{
    auto& ch = parent->children;
    // The front of the list is the top of the stacking order. Taking the child out first keeps it
    // from being listed twice when it is only moved.
    ch.erase(std::remove(ch.begin(), ch.end(), child), ch.end());
    if (behind == HWND_BOTTOM)
    {
        ch.push_back(child);
        return;
    }
    if (behind != HWND_TOP && behind != 0)
    {
        auto it = std::find(ch.begin(), ch.end(), behind);
        if (it != ch.end())
        {
            // With [a, b, c], placing d behind a gives [a, d, b, c]. If the given sibling is not
            // in the list, the child goes to the top.
            ch.insert(it + 1, child);
            return;
        }
    }
    ch.insert(ch.begin(), child);
}

// Only the parent's list is changed; w->parent keeps the old handle, so the caller has to set it
// or remove the window.
void detach_locked(PmWin* w)
{
    if (PmWin* p = pm_win_locked(w->parent))
    {
        auto& ch = p->children;
        ch.erase(std::remove(ch.begin(), ch.end(), w->hwnd), ch.end());
        pm_touch_locked(p);
    }
}

void forget_window_in_queue_locked(PmWin* w)
{
    PmQueue* q = w->q.get();
    if (!q)
        return;
    for (auto it = q->sent.begin(); it != q->sent.end();)
    {
        // Messages still waiting for this window can no longer be answered. They are marked failed
        // and their sender is woken, or it would go on waiting for a reply.
        if ((*it)->hwnd == w->hwnd)
        {
            (*it)->state = PmSend::FAILED;
            (*it)->err = PMERR_RECEIVER_GONE;
            if ((*it)->from)
                (*it)->from->cv.notify_all();
            it = q->sent.erase(it);
        }
        else
            ++it;
    }
    pm_timers_drop_window_locked(q, w->hwnd);
    q->invalid.erase(std::remove(q->invalid.begin(), q->invalid.end(), w->hwnd), q->invalid.end());
    if (w->modal)
        pm_post_locked(q, 0, WM_NULL, nullptr, nullptr); // lets its modal loop see it is gone
}

} // namespace

// Removes a window and its whole subtree at once, without messages.
void pm_remove_window_locked(HWND hwnd)
{
    WinTable& t = table();
    PmWin* w = pm_win_locked(hwnd);
    // The desktop and object windows stay for the life of the process.
    if (!w || hwnd == t.desktop || hwnd == t.object)
        return;
    // Worked from a copy, because each removed child takes itself out of w->children through
    // detach_locked.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids)
        pm_remove_window_locked(c);
    w = pm_win_locked(hwnd);
    if (!w)
        return;
    // The parent's list, the queue and the other references are cleared while w is still in the
    // table; w must not be used after the remove below.
    detach_locked(w);
    forget_window_in_queue_locked(w);
    pm_forget_window_locked(hwnd);
    std::shared_ptr<PmWin> keep;
    t.wins.remove(hwnd, &keep);
    t.changes++;
    keep.reset(); // the control record goes under the lock
}

// Every window of the queue, for its destruction.
std::vector<HWND> pm_windows_of_queue_locked(PmQueue* q)
{
    std::vector<HWND> out;
    // Handles are only collected here, so the caller can remove windows without changing the table
    // during the walk.
    table().wins.for_each([&](HWND h, std::shared_ptr<PmWin>& w) {
        if (w->q.get() == q)
            out.push_back(h);
    });
    return out;
}

// The desktop and the object window are in this list too, since they live in the same table.
std::vector<HWND> pm_all_windows_locked()
{
    std::vector<HWND> out;
    table().wins.for_each([&](HWND h, std::shared_ptr<PmWin>&) { out.push_back(h); });
    return out;
}

std::mutex& pm_mutex()
{
    // Never deleted, so that threads still running at exit find it intact.
    static std::mutex* m = new std::mutex;
    return *m;
}

// Null for an unknown handle. The pointer is good only while the lock is held: another thread may
// remove the window afterwards. HWND_DESKTOP and HWND_OBJECT are turned into the real handles
// first, so compare the returned window's hwnd and not the handle passed in.
PmWin* pm_win_locked(HWND hwnd)
{
    WinTable& t = table();
    if (hwnd == HWND_DESKTOP)
        hwnd = t.desktop;
    else if (hwnd == HWND_OBJECT)
        hwnd = t.object;
    std::shared_ptr<PmWin>* w = t.wins.get(hwnd);
    return w ? w->get() : nullptr;
}

HWND pm_desktop_locked()
{
    return table().desktop;
}

HWND pm_object_locked()
{
    return table().object;
}

// With a null window the change is counted but no window is marked.
void pm_touch_locked(PmWin* w)
{
    WinTable& t = table();
    t.changes++;
    if (w)
        w->serial = t.changes;
    if (t.armed && t.notify)
    {
        // Disarmed before the call. The callback runs with the state lock held, so it should just
        // signal and leave PmTakeChanges, which takes that lock, to a later moment.
        t.armed = false;
        t.notify(t.notify_ctx);
    }
}

PmWin* pm_toplevel_locked(PmWin* w)
{
    WinTable& t = table();
    // Climbs until the parent is one of the two roots: from a button inside a frame on the desktop
    // it arrives at the frame. A root has no parent and gives itself; null gives null.
    while (w && w->parent && w->parent != t.desktop && w->parent != t.object)
    {
        PmWin* p = pm_win_locked(w->parent);
        if (!p)
            break;
        w = p;
    }
    return w;
}

bool pm_is_descendant_locked(HWND hwnd, HWND ancestor)
{
    PmWin* w = pm_win_locked(hwnd);
    PmWin* a = pm_win_locked(ancestor);
    if (!w || !a)
        return false;
    // The walk starts at the window itself, so a window counts as its own descendant; WinSetParent
    // needs this to refuse a window as its own parent. The guard ends the walk should the parents
    // ever form a ring.
    for (int guard = 0; w && guard < 100000; guard++)
    {
        if (w == a)
            return true;
        w = w->parent ? pm_win_locked(w->parent) : nullptr;
    }
    return false;
}

// Each window up to the root must have WS_VISIBLE. The object window is created without it, so
// nothing below it counts as visible.
bool pm_visible_locked(const PmWin* w)
{
    while (w)
    {
        if (!(w->style & WS_VISIBLE))
            return false;
        if (!w->parent)
            return true;
        w = pm_win_locked(w->parent);
    }
    return false;
}

POINTL pm_origin_locked(const PmWin* w)
{
    POINTL p = {0, 0};
    WinTable& t = table();
    // Adds up the offsets as far as the desktop: a child at (10, 5) in a frame at (100, 50) lies
    // at (110, 55).
    while (w && w->hwnd != t.desktop)
    {
        p.x += w->x;
        p.y += w->y;
        w = w->parent ? pm_win_locked(w->parent) : nullptr;
    }
    return p;
}

void PmSetChangeNotify(void (*fn)(void* ctx), void* ctx)
{
    PmStateLock lk;
    WinTable& t = table();
    t.notify = fn;
    t.notify_ctx = ctx;
    // Armed at once, so the next change reaches the new callback even if the old one had not been
    // answered.
    t.armed = true;
}

uint64_t PmTakeChanges()
{
    PmStateLock lk;
    WinTable& t = table();
    // Arming and reading happen under one lock: a later change is either in the returned count or
    // triggers a new notification.
    t.armed = true;
    return t.changes;
}

// ---------------------------------------------------------------------------------------------
// Classes

BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData)
{
    (void)hab;
    if (!pszClassName || !*pszClassName || !pfnWndProc || cbWindowData > 0x10000)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    PmStateLock lk;
    auto old = find_class_locked(pszClassName);
    // The names of system classes cannot be taken over. A class of the program's own may be
    // registered again: new windows use the new entry, while existing ones keep the old record
    // through their shared pointer.
    if (old && old->system)
    {
        pm_set_error(PMERR_INVALID_CLASS);
        return FALSE;
    }
    auto cls = std::make_shared<PmClass>();
    cls->name = pszClassName;
    cls->proc = pfnWndProc;
    cls->style = flStyle;
    cls->cbData = cbWindowData;
    table().classes[cls->name] = cls;
    return TRUE;
}

BOOL WinQueryClassInfo(HAB hab, PCSZ pszClassName, PCLASSINFO pClassInfo)
{
    (void)hab;
    PmStateLock lk;
    auto cls = find_class_locked(pszClassName);
    if (!cls || !pClassInfo)
    {
        pm_set_error(PMERR_INVALID_CLASS);
        return FALSE;
    }
    pClassInfo->flClassStyle = cls->style;
    pClassInfo->pfnWindowProc = cls->proc;
    pClassInfo->cbWindowData = cls->cbData;
    return TRUE;
}

LONG WinQueryClassName(HWND hwnd, LONG cchMax, PSZ pch)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w || !w->cls || !pch || cchMax <= 0)
    {
        pm_set_error(w ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return 0;
    }
    // Cut to leave room for the ending zero: with cchMax 4, "Clock" is returned as "Clo" and the
    // result is 3.
    size_t n = std::min(w->cls->name.size(), (size_t)cchMax - 1);
    memcpy(pch, w->cls->name.data(), n);
    pch[n] = 0;
    return (LONG)n;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams)
{
    HWND h;
    HWND parent;
    {
        PmStateLock lk;
        std::shared_ptr<PmQueue> q = pm_own_queue_locked();
        if (!q || !q->alive)
        {
            pm_set_error(PMERR_NO_MSG_QUEUE);
            return 0;
        }
        auto cls = find_class_locked(pszClass);
        if (!cls)
        {
            pm_set_error(PMERR_INVALID_CLASS);
            return 0;
        }
        PmWin* p = resolve_parent_locked(hwndParent);
        // A given owner has to exist, whereas 0 simply means none.
        if (!p || (hwndOwner && !pm_win_locked(hwndOwner)))
        {
            pm_set_error(PMERR_INVALID_HWND);
            return 0;
        }
        auto w = std::make_shared<PmWin>();
        w->cls = cls;
        w->proc = cls->proc;
        // The window starts hidden even if WS_VISIBLE was asked for, so it is not seen half built;
        // it is shown at the very end. Some class styles are merged into the window's own style.
        w->style = (flStyle & ~WS_VISIBLE) |
                   (cls->style & (CS_CLIPCHILDREN | CS_CLIPSIBLINGS | CS_PARENTCLIP | CS_SAVEBITS | CS_SYNCPAINT));
        w->id = id;
        w->text = pszName ? pszName : "";
        w->x = x;
        w->y = y;
        w->cx = cx < 0 ? 0 : cx;
        w->cy = cy < 0 ? 0 : cy;
        w->parent = p->hwnd;
        if (hwndOwner)
            w->owner = pm_win_locked(hwndOwner)->hwnd;
        // The creating thread's queue becomes the window's queue, and so that thread handles its
        // messages.
        w->q = q;
        w->tid = q->tid;
        // Room for one pointer comes on top of the bytes the class asked for, all zero at the
        // start.
        w->words.assign(sizeof(void*) + cls->cbData, 0);
        w->is_frame = cls->name == WC_FRAME;
        h = alloc_slot(table(), w);
        if (!h)
        {
            pm_set_error(PMERR_WINDOW_LIMIT);
            return 0;
        }
        // Linked in before WM_CREATE is sent, so the handler can already find the window through
        // its parent and create children in it.
        insert_child_locked(p, h, hwndInsertBehind);
        parent = p->hwnd;
        pm_touch_locked(pm_win_locked(h));
        pm_touch_locked(p);
    }
    // Filled by position, and the structure has cy before cx and y before x.
    CREATESTRUCT cs = {pPresParams, pCtlData, id, hwndInsertBehind, hwndOwner, cy, cx, y, x,
                       flStyle, pszName, pszClass, parent};
    MRESULT r = nullptr;
    // Sent with the lock released, as the window procedure calls back into these functions. Any
    // nonzero reply refuses the window, which is then destroyed again.
    if (pm_send(h, WM_CREATE, pCtlData, &cs, -1, &r) != PMERR_OK || r)
    {
        WinDestroyWindow(h);
        pm_set_error(PMERR_CREATE_REFUSED);
        return 0;
    }
    // The handler may have destroyed the window itself while still answering with zero.
    if (!WinIsWindow(0, h))
    {
        pm_set_error(PMERR_CREATE_REFUSED);
        return 0;
    }
    if (cx > 0 || cy > 0)
        pm_send(h, WM_SIZE, MPFROM2SHORT(0, 0), MPFROM2SHORT(cx, cy), -1, &r);
    if (flStyle & WS_VISIBLE)
        WinSetWindowPos(h, 0, 0, 0, 0, 0, SWP_SHOW);
    return h;
}

namespace {

BOOL destroy_on_owner(HWND hwnd)
{
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w || !w->q)
            return FALSE;
        // A handler of WM_DESTROY may call WinDestroyWindow again. The mark set below lets that
        // call return at once, so the teardown runs just once.
        if (w->destroying)
            return TRUE;
        w->destroying = true;
    }
    // Top-level windows it owns (dialogs, message boxes, other frames) go first.
    std::vector<HWND> owned;
    {
        // The handles are collected under the lock and destroyed after it, because each
        // destruction sends messages. Windows already being destroyed are skipped.
        PmStateLock lk;
        for (HWND top : {pm_desktop_locked(), pm_object_locked()})
            if (PmWin* t = pm_win_locked(top))
                for (HWND c : t->children)
                    if (PmWin* cw = pm_win_locked(c); cw && cw->owner == hwnd && !cw->destroying)
                        owned.push_back(c);
    }
    for (HWND o : owned)
        WinDestroyWindow(o);
    // The focus leaves the window and its children before the window is hidden and told of its
    // end.
    pm_focus_leave_subtree(hwnd);
    {
        PmStateLock lk;
        if (PmWin* w = pm_win_locked(hwnd))
        {
            w->style &= ~WS_VISIBLE;
            pm_touch_locked(w);
        }
    }
    MRESULT r;
    // The parent hears of its end before its children do, so its handler can still query them.
    pm_send(hwnd, WM_DESTROY, nullptr, nullptr, -1, &r);
    std::vector<HWND> kids;
    {
        PmStateLock lk;
        // The children are read only now, since the handler may have added or destroyed some.
        if (PmWin* w = pm_win_locked(hwnd))
            kids = w->children;
    }
    for (HWND c : kids)
        WinDestroyWindow(c);
    PmStateLock lk;
    // Also takes along children that are still there, without messages. If the window has gone
    // meanwhile, it does nothing.
    pm_remove_window_locked(hwnd);
    return TRUE;
}

} // namespace

BOOL WinDestroyWindow(HWND hwnd)
{
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w || !w->q)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        hwnd = w->hwnd;
    }
    // The lock must be free here, as the destruction sends messages and takes it again step by
    // step.
    return pm_on_owner(hwnd, [hwnd] { return destroy_on_owner(hwnd); });
}

BOOL WinIsWindow(HAB hab, HWND hwnd)
{
    (void)hab;
    PmStateLock lk;
    return pm_win_locked(hwnd) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Relations

HWND WinQueryWindow(HWND hwnd, LONG cmd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return 0;
    }
    // Step 1 goes down the stacking order and -1 goes up. With visible_top hidden siblings are
    // passed over; without it the direct neighbour is returned, hidden or not. At either end the
    // result is 0.
    auto sibling = [&](PmWin* of, int step, bool visible_top) -> HWND {
        PmWin* p = pm_win_locked(of->parent);
        if (!p)
            return 0;
        auto& ch = p->children;
        auto it = std::find(ch.begin(), ch.end(), of->hwnd);
        if (it == ch.end())
            return 0;
        long i = (long)(it - ch.begin());
        for (i += step; i >= 0 && i < (long)ch.size(); i += step)
        {
            if (!visible_top)
                return ch[i];
            PmWin* s = pm_win_locked(ch[i]);
            if (s && (s->style & WS_VISIBLE))
                return ch[i];
        }
        return 0;
    };
    switch (cmd)
    {
    case QW_NEXT:
        return sibling(w, 1, false);
    case QW_PREV:
        return sibling(w, -1, false);
    case QW_TOP:
        return w->children.empty() ? 0 : w->children.front();
    case QW_BOTTOM:
        return w->children.empty() ? 0 : w->children.back();
    case QW_OWNER:
        // Destroying a window does not clear the owner field of every window that names it, so the
        // handle is checked before it is given out.
        return pm_win_locked(w->owner) ? w->owner : 0;
    case QW_PARENT:
        return w->parent;
    case QW_NEXTTOP:
        return sibling(pm_toplevel_locked(w), 1, true);
    case QW_PREVTOP:
        return sibling(pm_toplevel_locked(w), -1, true);
    case QW_FRAMEOWNER: {
        PmWin* o = pm_win_locked(w->owner);
        // The owner counts as frame owner only if it is a sibling, that is, has the same parent.
        return o && o->parent == w->parent ? o->hwnd : 0;
    }
    default:
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
}

HWND WinQueryDesktopWindow(HAB hab, ULONG hdc)
{
    (void)hab, (void)hdc;
    PmStateLock lk;
    return table().desktop;
}

HWND WinQueryObjectWindow(HWND hwndDesktop)
{
    (void)hwndDesktop;
    PmStateLock lk;
    return table().object;
}

BOOL WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL fRedraw)
{
    (void)fRedraw;
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    PmWin* np = hwndNewParent == HWND_OBJECT ? pm_win_locked(table().object) : resolve_parent_locked(hwndNewParent);
    // Moving a window below itself or one of its descendants would close a ring of parents. The
    // roots, which have no queue, cannot be moved either.
    if (!w || !np || !w->q || pm_is_descendant_locked(np->hwnd, w->hwnd))
    {
        pm_set_error(w && np ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return FALSE;
    }
    // With the parent unchanged the place in the stacking order is kept too; a real move puts the
    // window on top.
    if (w->parent == np->hwnd)
        return TRUE;
    detach_locked(w);
    w->parent = np->hwnd;
    insert_child_locked(np, w->hwnd, HWND_TOP);
    pm_touch_locked(w);
    pm_touch_locked(np);
    return TRUE;
}

BOOL WinSetOwner(HWND hwnd, HWND hwndNewOwner)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w || (hwndNewOwner && !pm_win_locked(hwndNewOwner)))
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    // The real handle is stored, as destroy_on_owner finds owned windows by comparing this field
    // with it.
    w->owner = hwndNewOwner ? pm_win_locked(hwndNewOwner)->hwnd : 0;
    return TRUE;
}

BOOL WinIsChild(HWND hwnd, HWND hwndParent)
{
    PmStateLock lk;
    return pm_is_descendant_locked(hwnd, hwndParent) ? TRUE : FALSE;
}

HWND WinWindowFromID(HWND hwndParent, ULONG id)
{
    PmStateLock lk;
    PmWin* p = pm_win_locked(hwndParent);
    if (!p)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return 0;
    }
    // Looks at direct children only, from the top down, so of two with the same id the upper one
    // is found.
    for (HWND c : p->children)
    {
        PmWin* w = pm_win_locked(c);
        if (w && w->id == id)
            return c;
    }
    return 0;
}

BOOL WinQueryWindowProcess(HWND hwnd, PID* ppid, TID* ptid)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    // The table belongs to this process, so every window in it reports the same process id.
    if (ppid)
        *ppid = (PID)getpid();
    if (ptid)
        *ptid = w->tid;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Texts

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText)
{
    // The text travels as a message so that a control can take it in its own way, as the spin
    // button and the static control do. A null text is sent as an empty one.
    WNDPARAMS wp = {WPM_TEXT | WPM_CCHTEXT, pszText ? (ULONG)strlen(pszText) : 0, (PSZ)(pszText ? pszText : ""), 0,
                    nullptr};
    MRESULT r = nullptr;
    if (pm_send(hwnd, WM_SETWINDOWPARAMS, &wp, nullptr, -1, &r) != PMERR_OK)
        return FALSE;
    return r ? TRUE : FALSE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        // The buffer is made an empty string, so a caller that ignores the result does not read
        // old bytes.
        if (pchBuffer && cchBufferMax > 0)
            pchBuffer[0] = 0;
        return 0;
    }
    if (!pchBuffer || cchBufferMax <= 0)
        return 0;
    // At most cchBufferMax - 1 bytes are copied; the result is the copied length without the zero,
    // not the full length.
    size_t n = std::min(w->text.size(), (size_t)cchBufferMax - 1);
    memcpy(pchBuffer, w->text.data(), n);
    pchBuffer[n] = 0;
    return (LONG)n;
}

LONG WinQueryWindowTextLength(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return 0;
    }
    return (LONG)w->text.size();
}

// ---------------------------------------------------------------------------------------------
// Window words

namespace {

bool word_ok(PmWin* w, LONG index, size_t width)
{
    // The index is a byte offset and the whole word must fit: in 12 bytes a 4-byte word may start
    // at 8 but not at 9. Negative indices are refused before the cast would make them huge.
    return index >= 0 && (size_t)index + width <= w->words.size();
}

PmWin* word_window_locked(HWND hwnd)
{
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
        pm_set_error(PMERR_INVALID_HWND);
    return w;
}

} // namespace

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p)
{
    PmStateLock lk;
    PmWin* w = word_window_locked(hwnd);
    if (!w)
        return FALSE;
    if (!word_ok(w, index, sizeof p))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    // Copied bytewise, because an offset need not be aligned for a pointer.
    memcpy(&w->words[index], &p, sizeof p);
    return TRUE;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG index)
{
    PmStateLock lk;
    PmWin* w = word_window_locked(hwnd);
    if (!w)
        return nullptr;
    // Gives the procedure now in use, which after WinSubclassWindow is the new one.
    if (index == QWP_PFNWP)
        return (PVOID)w->proc;
    PVOID p = nullptr;
    if (!word_ok(w, index, sizeof p))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return nullptr;
    }
    memcpy(&p, &w->words[index], sizeof p);
    return p;
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul)
{
    // A full mask makes the bit merge replace the whole word, so the special indices need handling
    // only in WinSetWindowBits.
    return WinSetWindowBits(hwnd, index, ul, 0xFFFFFFFFUL);
}

ULONG WinQueryWindowULong(HWND hwnd, LONG index)
{
    PmStateLock lk;
    PmWin* w = word_window_locked(hwnd);
    if (!w)
        return 0;
    switch (index)
    {
    case QWL_STYLE:
        return w->style;
    case QWS_ID:
        return w->id;
    case QWL_HMQ:
        return w->q ? w->q->hmq : 0;
    case QWL_HWNDFOCUSSAVE:
        return w->focus_save;
    default:
        break;
    }
    // The word is 32 bits wide in the window's bytes whatever the size of ULONG, in reading as in
    // writing.
    uint32_t v = 0;
    if (!word_ok(w, index, sizeof v))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    memcpy(&v, &w->words[index], sizeof v);
    return v;
}

BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us)
{
    PmStateLock lk;
    PmWin* w = word_window_locked(hwnd);
    if (!w)
        return FALSE;
    // The id lives in its own field, which WinWindowFromID searches, and not in the window's
    // bytes.
    if (index == QWS_ID)
    {
        w->id = us;
        pm_touch_locked(w);
        return TRUE;
    }
    if (!word_ok(w, index, sizeof us))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    memcpy(&w->words[index], &us, sizeof us);
    return TRUE;
}

USHORT WinQueryWindowUShort(HWND hwnd, LONG index)
{
    PmStateLock lk;
    PmWin* w = word_window_locked(hwnd);
    if (!w)
        return 0;
    if (index == QWS_ID)
        return (USHORT)w->id;
    USHORT v = 0;
    if (!word_ok(w, index, sizeof v))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    memcpy(&v, &w->words[index], sizeof v);
    return v;
}

BOOL WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask)
{
    PmStateLock lk;
    PmWin* w = word_window_locked(hwnd);
    if (!w)
        return FALSE;
    // Bits in the mask come from flData and the others stay: old 0xF0, data 0x0F and mask 0x3C
    // give 0xC0 | 0x0C = 0xCC.
    auto merge = [&](ULONG old) { return (ULONG)(uint32_t)((old & ~flMask) | (flData & flMask)); };
    switch (index)
    {
    case QWL_STYLE:
        w->style = merge(w->style);
        pm_touch_locked(w);
        return TRUE;
    case QWS_ID:
        w->id = merge(w->id);
        pm_touch_locked(w);
        return TRUE;
    case QWL_HWNDFOCUSSAVE:
        w->focus_save = (HWND)merge(w->focus_save);
        return TRUE;
    default:
        break;
    }
    uint32_t v = 0;
    if (!word_ok(w, index, sizeof v))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    // The stored word is read first, since the bits outside the mask have to survive.
    memcpy(&v, &w->words[index], sizeof v);
    v = (uint32_t)merge(v);
    memcpy(&w->words[index], &v, sizeof v);
    return TRUE;
}

PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return nullptr;
    }
    // Only this window changes, not its class. The caller should keep the returned procedure to
    // pass on messages it does not handle; a null pfnwp just asks for the current one.
    PFNWP old = w->proc;
    if (pfnwp)
        w->proc = pfnwp;
    return old;
}

// ---------------------------------------------------------------------------------------------
// Default processing

namespace {

// The parent when it is a window of its own (not the desktop or the object window).
HWND real_parent(HWND hwnd)
{
    // Returns a handle and not a pointer, so the caller can send to it after the lock is gone.
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w || !w->parent || w->parent == table().desktop || w->parent == table().object)
        return 0;
    return w->parent;
}

} // namespace

MRESULT EXPENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_MENUSELECT:
        // A chosen item sends its command unless the owner says otherwise.
        return (MRESULT)TRUE;
    case WM_CLOSE:
        // Without other handling, closing ends the thread's message loop.
        WinPostMsg(0, WM_QUIT, nullptr, nullptr);
        return nullptr;
    case WM_SETWINDOWPARAMS: {
        auto* wp = static_cast<PWNDPARAMS>(mp1);
        if (!wp)
            return nullptr;
        if (wp->fsStatus & WPM_TEXT)
        {
            PmStateLock lk;
            PmWin* w = pm_win_locked(hwnd);
            if (!w)
                return nullptr;
            const char* s = wp->pszText ? wp->pszText : "";
            // The count is an upper bound: a zero inside the text ends it earlier.
            w->text = (wp->fsStatus & WPM_CCHTEXT) ? std::string(s, strnlen(s, wp->cchText)) : std::string(s);
            pm_touch_locked(w);
        }
        return (MRESULT)TRUE;
    }
    case WM_QUERYWINDOWPARAMS: {
        auto* wp = static_cast<PWNDPARAMS>(mp1);
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!wp || !w)
            return nullptr;
        if ((wp->fsStatus & WPM_TEXT) && wp->pszText && wp->cchText > 0)
        {
            size_t n = std::min(w->text.size(), (size_t)wp->cchText - 1);
            memcpy(wp->pszText, w->text.data(), n);
            wp->pszText[n] = 0;
        }
        // cchText is the buffer size on the way in and the text length on the way out, so it is
        // overwritten only after the copy. The full length is reported even when the copy was cut.
        if (wp->fsStatus & WPM_CCHTEXT)
            wp->cchText = (ULONG)w->text.size();
        if (wp->fsStatus & WPM_CBCTLDATA)
            wp->cbCtlData = 0;
        return (MRESULT)TRUE;
    }
    case WM_PAINT:
        // Without this the window would stay invalid and be asked to paint again and again.
        WinValidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_CHAR:
    case WM_FOCUSCHANGE:
    case WM_SYSCOMMAND:
        // Passed up to the frame (or the top-level window), which ends it.
        if (HWND p = real_parent(hwnd))
            return WinSendMsg(p, msg, mp1, mp2);
        return nullptr;
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
    case WM_BUTTON3DOWN: {
        // A click into an inactive top-level window activates it.
        HWND top;
        {
            PmStateLock lk;
            PmWin* t = pm_toplevel_locked(pm_win_locked(hwnd));
            // Only windows directly on the desktop can be activated; for one below the object
            // window top stays 0.
            top = t && t->parent == table().desktop ? t->hwnd : 0;
        }
        if (top && WinQueryActiveWindow(HWND_DESKTOP) != top)
            WinSetActiveWindow(HWND_DESKTOP, top);
        return nullptr;
    }
    case WM_MOUSEMOVE: {
        // The pointer over the window; a control lets its owner choose it.
        HWND owner = 0;
        ULONG id = 0;
        LONG kind = SPTR_ARROW;
        {
            PmStateLock lk;
            PmWin* w = pm_win_locked(hwnd);
            if (!w)
                return nullptr;
            // Controls are the windows of system classes other than frames. Only they ask their
            // owner, and entry fields and MLEs suggest the text pointer.
            if (w->cls && w->cls->system && !w->is_frame)
            {
                owner = w->owner;
                id = w->id;
                if (w->cls->name == WC_ENTRYFIELD || w->cls->name == WC_MLE)
                    kind = SPTR_TEXT;
            }
        }
        HPOINTER p = WinQuerySysPointer(HWND_DESKTOP, kind, FALSE);
        // The reply is the pointer to show. An owner that leaves the message to this procedure
        // sends the suggestion back unchanged through WM_CONTROLPOINTER below.
        if (owner)
            p = (HPOINTER)(uintptr_t)WinSendMsg(owner, WM_CONTROLPOINTER, MPFROMSHORT(id), (MPARAM)(uintptr_t)p);
        WinSetPointer(HWND_DESKTOP, p);
        return (MRESULT)TRUE;
    }
    case WM_CONTROLPOINTER:
        return (MRESULT)mp2;
    case DM_DRAGOVER:
        return MRFROM2SHORT(DOR_NEVERDROP, 0);
    case WM_HELP:
        return pm_help_default(hwnd, mp1);
    default:
        return nullptr;
    }
}

MRESULT pm_notify_owner(HWND hwndControl, USHORT code, MPARAM mp2)
{
    HWND owner;
    ULONG id;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwndControl);
        if (!w)
            return nullptr;
        // Owner and id are copied under the lock and the message goes out after it, since the
        // owner's handler may call back into the control.
        owner = w->owner;
        id = w->id;
    }
    // A control without an owner has nobody to tell, so the notification is dropped.
    if (!owner)
        return nullptr;
    return WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(id, code), mp2);
}
