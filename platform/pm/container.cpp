// The container's window procedure: records (allocation, insertion, removal, queries), emphasis,
// sorting, expanding and collapsing, container information, details view columns, scrolling and
// painting. Input is in container_input.cpp, geometry in container_layout.cpp, the order of
// records in container_order.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/pm/container_internal.h"
#include "platform/pm/container_ops.h"
#include "platform/pm/pm_display.h"

namespace {

// Every record is one slot of a slab: the node, then the record core and the caller's fields,
// slots aligned as the record core is (pointers and ULONGs).
constexpr size_t kNodeBytes = sizeof(PmCnrNode);
// new_node_locked rounds with a mask, which works because an alignment is a power of two.
constexpr size_t kSlotAlign = alignof(RECORDCORE);
// A slab holds about this many bytes of slots (at least one slot).
constexpr size_t kSlabBytes = 64 * 1024;

// For the address sanitizer, slots never handed out are poisoned, and so are freed records
// (not their nodes, which the pointer check reads).
void poison(void* at, size_t bytes, bool on)
{
#if defined(__SANITIZE_ADDRESS__)
    if (on)
        __asan_poison_memory_region(at, bytes);
    else
        __asan_unpoison_memory_region(at, bytes);
#else
    (void)at, (void)bytes, (void)on;
#endif
}

// The bits that pass between the caller's flRecordAttr and the node's own attr. Bits of
// flRecordAttr outside this mask are not taken over, so a caller cannot set the container's
// internal marks through them.
constexpr ULONG kStateBits = CRA_SELECTED | CRA_TARGET | CRA_CURSORED | CRA_INUSE | CRA_FILTERED | CRA_DROPONABLE |
                             CRA_RECORDREADONLY | CRA_EXPANDED | CRA_COLLAPSED | CRA_SOURCE | CRA_DISABLED;

constexpr PCSZ kTitleClass = "PmCnrColTitle";

MRESULT fail(ERRORID err = PMERR_INVALID_PARAMETER, MRESULT r = nullptr)
{
    pm_set_error(err);
    return r;
}

// For messages in which a null result already means that there is no such record or column, so an
// error needs a value of its own.
MRESULT fail_minus1()
{
    return fail(PMERR_INVALID_PARAMETER, MRFROMLONG(-1));
}

// Returns a shared reference, not a bare pointer. The holder can go on reading the state after the
// window is destroyed in the middle of a message, and must then look at its dead flag.
PmCnrRef state_of(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    auto* d = w ? dynamic_cast<PmCnrData*>(w->ctl.get()) : nullptr;
    return d ? d->s : nullptr;
}

// Four of the emphasis bits have a set of their own, so queries need not walk all the records. The
// cursor is a single pointer in the state, and the other bits are found in attr alone.
std::unordered_set<PmCnrNode*>* set_of(PmCnrState& s, ULONG bit)
{
    switch (bit)
    {
    case CRA_SELECTED:
        return &s.selected;
    case CRA_SOURCE:
        return &s.source;
    case CRA_INUSE:
        return &s.inuse;
    case CRA_TARGET:
        return &s.target;
    default:
        return nullptr;
    }
}

// Each bit listed here must have a case in set_of, because the loops over this table use the
// result without a null test.
constexpr ULONG kSetBits[] = {CRA_SELECTED, CRA_SOURCE, CRA_INUSE, CRA_TARGET};

// Lock held: the record's emphasis leaves the container's indexes (cursor, sets).
void drop_attr_locked(PmCnrState& s, PmCnrNode* n)
{
    // Only the indexes change here; the bits in n->attr stay as they are, so the caller clears or
    // rereads them.
    for (ULONG b : kSetBits)
        set_of(s, b)->erase(n);
    if (s.cursor == n)
        s.cursor = nullptr;
    if (s.anchor == n)
        s.anchor = nullptr;
}

// Lock held: the container takes the record's attributes from flRecordAttr.
void take_attr_locked(PmCnrState& s, PmCnrNode* n)
{
    // This adds to the sets but takes nothing out of them. Where a bit may have gone since,
    // drop_attr_locked has to run first, as invalidate_records does.
    n->attr = (n->attr & PM_CNR_OWNBITS) | (n->rec()->flRecordAttr & kStateBits);
    for (ULONG b : kSetBits)
        if (n->attr & b)
            set_of(s, b)->insert(n);
    if (n->attr & CRA_CURSORED)
    {
        // There is at most one cursored record. The former one loses the bit both in its node and
        // in the caller's record, and no CN_EMPHASIS is sent for it.
        if (s.cursor && s.cursor != n)
        {
            s.cursor->attr &= ~CRA_CURSORED;
            s.cursor->rec()->flRecordAttr &= ~CRA_CURSORED;
        }
        s.cursor = n;
    }
}

// The slab a slot of the container lies in.
PmCnrSlab* slab_of(const PmCnrState& s, const void* slot)
{
    // The first base above the address is found and the slab before it taken: with bases 1000 and
    // 5000, slot 1200 gives index 1, so slab 0. The address must lie in one of the slabs; for any
    // lower one the index would fall below 0. Unchecked pointers go through pm_cnr_node_of
    // instead.
    auto it = std::upper_bound(s.slab_bases.begin(), s.slab_bases.end(), (uintptr_t)slot);
    return s.slab_order[(size_t)(it - s.slab_bases.begin()) - 1];
}

// A zero-filled record of `bytes` bytes (its node not included), or nullptr when memory runs out.
PmCnrNode* new_node_locked(PmCnrState& s, size_t bytes)
{
    // The size is rounded up to the alignment so that the next slot starts aligned: with an
    // alignment of 8, 101 bytes become 104.
    size_t stride = (kNodeBytes + bytes + kSlotAlign - 1) & ~(kSlotAlign - 1);
    PmCnrNode* n = nullptr;
    // Free lists are kept by record size, so a reused slot fits exactly. head is a reference into
    // the map, and assigning to it moves the start of the list.
    PmCnrNode*& head = s.freed[bytes];
    if (head)
    {
        n = head;
        head = n->next;
        if (head)
            head->prev = nullptr;
        // The record part was poisoned when it was freed and has to be opened before the memset
        // below writes to it. The memset gives a reused slot the same zero bytes that calloc gives
        // a new one.
        poison(n->rec(), stride - kNodeBytes, false);
        slab_of(s, n)->live++;
        memset((void*)n, 0, stride);
    }
    else
    {
        PmCnrSlab*& at = s.fresh[bytes];
        if (!at || at->used == at->count)
        {
            // A stride of 200 gives 65536 / 200 = 327 slots. A record larger than the slab size
            // gets a slab with a single slot.
            uint32_t count = (uint32_t)std::max<size_t>(1, kSlabBytes / stride);
            auto* base = (char*)calloc(count, stride);
            if (!base)
                return nullptr;
            // The address of the map element is kept in fresh and slab_order, so s.slabs must be a
            // container whose elements do not move when others are added or removed.
            at = &s.slabs.emplace((uintptr_t)base, PmCnrSlab{base, stride, bytes, count, 0, 0}).first->second;
            // slab_bases is kept in ascending order, and slab_order holds the slab of each base at
            // the same index. The searches by address depend on both, so the two vectors are
            // changed together.
            size_t i = (size_t)(std::lower_bound(s.slab_bases.begin(), s.slab_bases.end(), (uintptr_t)base) -
                                s.slab_bases.begin());
            s.slab_bases.insert(s.slab_bases.begin() + (ptrdiff_t)i, (uintptr_t)base);
            s.slab_order.insert(s.slab_order.begin() + (ptrdiff_t)i, at);
            poison(base, stride * count, true);
        }
        // used only grows: it counts the slots ever handed out, while live counts those in use
        // now. Freed slots come back through the free list and not through here.
        n = (PmCnrNode*)(at->base + at->used++ * stride);
        poison(n, stride, false);
        at->live++;
    }
    new (n) PmCnrNode;
    n->attr = PM_CNR_ALIVE;
    s.records++;
    return n;
}

// The record must be out of the container's lists and indexes before this call, because its prev
// and next links are reused for the free list and its memory may go back to the system.
void free_node_locked(PmCnrState& s, PmCnrNode* n)
{
    PmCnrSlab& sl = *slab_of(s, n);
    pm_cnr_drop_kids(s, n);
    // Clearing the alive bit makes pm_cnr_node_of refuse a stale pointer to this record for as
    // long as its slab exists.
    n->attr &= ~PM_CNR_ALIVE;
    s.records--;
    if (--sl.live == 0)
    {
        // The slab goes: its freed slots leave the free list first.
        PmCnrNode*& head = s.freed[sl.bytes];
        // live has reached 0, so each used slot other than n is on the free list and has to be
        // unlinked before its memory goes. n itself was not put there yet, and slots from used
        // onwards never were.
        for (uint32_t i = 0; i < sl.used; i++)
        {
            auto* f = (PmCnrNode*)(sl.base + i * sl.stride);
            if (f == n)
                continue;
            if (f->prev)
                f->prev->next = f->next;
            else
                head = f->next;
            if (f->next)
                f->next->prev = f->prev;
        }
        // The slab being freed may be the one new records of this size are cut from; without this
        // reset the next allocation would use freed memory.
        if (s.fresh[sl.bytes] == &sl)
            s.fresh[sl.bytes] = nullptr;
        size_t i = (size_t)(std::lower_bound(s.slab_bases.begin(), s.slab_bases.end(), (uintptr_t)sl.base) -
                            s.slab_bases.begin());
        s.slab_bases.erase(s.slab_bases.begin() + (ptrdiff_t)i);
        s.slab_order.erase(s.slab_order.begin() + (ptrdiff_t)i);
        poison(sl.base, sl.stride * sl.count, false);
        // sl refers to the map element that the erase destroys, so the base address is copied
        // first.
        char* base = sl.base;
        s.slabs.erase((uintptr_t)base);
        free(base);
        return;
    }
    PmCnrNode*& head = s.freed[sl.bytes];
    n->prev = nullptr;
    n->next = head;
    if (head)
        head->prev = n;
    head = n;
    // The record is closed to access but its node stays readable, since the free list and the
    // alive test still use it.
    poison(n->rec(), sl.stride - kNodeBytes, true);
}

void free_field_locked(PmCnrState& s, FIELDINFO* fi)
{
    s.fields.erase(fi);
    free(fi);
}

// Lock held: publishes a change, and asks for a repaint when invalidate is set.
void changed_locked(PmCnrState& s, bool invalidate = true)
{
    // The state can outlive its window, in which case there is nothing to repaint or publish.
    PmWin* w = pm_win_locked(s.hwnd);
    if (!w)
        return;
    if (invalidate)
        pm_invalidate_locked(w, nullptr, false);
    pm_touch_locked(w);
}

// Measuring comes first because the geometry depends on its results. A window that is gone counts
// as 0 by 0, so callers need no test of their own.
PmCnrGeom geom_locked(PmCnrState& s)
{
    pm_cnr_measure(s);
    PmWin* w = pm_win_locked(s.hwnd);
    return pm_cnr_geom(s, w ? w->cx : 0, w ? w->cy : 0);
}

// Lock held: brings the scroll positions back into the workspace.
void clamp_scroll_locked(PmCnrState& s, const PmCnrGeom& g)
{
    // The furthest position is the content size less the visible size: content of 500 in an area
    // of 200 allows 0 to 300. Content that fits allows only 0, so the view jumps back when records
    // are removed or the window grows.
    LONG data_h = std::max<LONG>(g.data.yTop - g.data.yBottom, 0);
    s.scroll_y = std::clamp<LONG>(s.scroll_y, 0, std::max<LONG>(g.content_h - data_h, 0));
    for (int p = 0; p < 2; p++)
    {
        LONG pane_w = std::max<LONG>(g.pane_r[p] - g.pane_l[p], 0);
        s.scroll_x[p] = std::clamp<LONG>(s.scroll_x[p], 0, std::max<LONG>(g.content_w[p] - pane_w, 0));
    }
}

// True while a sort callback runs. That callback is the caller's code and may send messages to the
// container; the handlers that change lists or columns test this first, because the sort holds
// vectors of nodes that must stay valid. The error is already set when it returns true.
bool busy(const PmCnrState& s)
{
    if (s.in_sort)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Column title windows

MRESULT EXPENTRY title_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void make_title_windows(PmCnrState& s)
{
    static std::once_flag once;
    // The class is registered once for the process, however many containers are created and on
    // whichever threads.
    std::call_once(once, [] { WinRegisterClass(0, kTitleClass, title_proc, 0, 0); });
    s.title_wnd[0] = WinCreateWindow(s.hwnd, kTitleClass, "", 0, 0, 0, 0, 0, s.hwnd, HWND_TOP, CID_LEFTCOLTITLEWND,
                                     nullptr, nullptr);
    s.title_wnd[1] = WinCreateWindow(s.hwnd, kTitleClass, "", 0, 0, 0, 0, 0, s.hwnd, HWND_TOP, CID_RIGHTCOLTITLEWND,
                                     nullptr, nullptr);
}

// Places the column title windows over the title band of each pane (hidden outside the details
// view with titles).
void place_title_windows(const PmCnrRef& s)
{
    RECTL band{};
    LONG l[2], r[2];
    int panes;
    bool show;
    HWND tw[2];
    {
        // The positions are copied under the lock and the windows moved after it is released,
        // since WinSetWindowPos can send messages.
        PmStateLock lk;
        PmCnrGeom g = geom_locked(*s);
        band = g.coltitles;
        show = g.view == CV_DETAIL && (s->info.flWindowAttr & CA_DETAILSVIEWTITLES);
        panes = g.panes;
        for (int p = 0; p < 2; p++)
        {
            l[p] = g.pane_l[p];
            r[p] = g.pane_r[p];
            tw[p] = s->title_wnd[p];
        }
    }
    for (int p = 0; p < 2; p++)
    {
        if (!tw[p])
            continue;
        // The left title window serves the single pane too; the right one shows only when the view
        // is split. A hidden window is also set to size 0.
        bool on = show && (p == 0 || panes == 2);
        LONG cx = on ? std::max<LONG>(r[p] - l[p], 0) : 0;
        LONG cy = on ? std::max<LONG>(band.yTop - band.yBottom, 0) : 0;
        WinSetWindowPos(tw[p], 0, l[p], band.yBottom, cx, cy, SWP_MOVE | SWP_SIZE | (on ? SWP_SHOW : SWP_HIDE));
    }
}

// ---------------------------------------------------------------------------------------------
// Notifications

bool notify_emphasis(const PmCnrRef& s, RECORDCORE* rec, ULONG mask)
{
    NOTIFYRECORDEMPHASIS ne{s->hwnd, rec, mask};
    pm_notify_owner(s->hwnd, CN_EMPHASIS, &ne);
    return !s->dead;
}

// Changes emphasis bits of one record; returns the bits that changed.
ULONG change_emphasis(PmCnrState& s, PmCnrNode* n, ULONG mask, bool on)
{
    // Keeps only the bits that really change. Turning on CRA_SELECTED and CRA_CURSORED for a
    // record that is already selected gives CRA_CURSORED alone, and the notification then names
    // just that bit. With nothing to change there is no repaint and no notice.
    ULONG changed = (on ? ~n->attr : n->attr) & mask;
    if (!changed)
        return 0;
    PmStateLock lk;
    if (on)
    {
        n->attr |= changed;
        n->rec()->flRecordAttr |= changed;
    }
    else
    {
        n->attr &= ~changed;
        n->rec()->flRecordAttr &= ~changed;
    }
    for (ULONG b : kSetBits)
        if (changed & b)
        {
            if (on)
                set_of(s, b)->insert(n);
            else
                set_of(s, b)->erase(n);
        }
    // Turning the cursor on here does not clear the bit of the record that had it before;
    // pm_cnr_set_emphasis does that first.
    if (changed & CRA_CURSORED)
        s.cursor = on ? n : (s.cursor == n ? nullptr : s.cursor);
    changed_locked(s);
    return changed;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Operations shared with the input handling

PmCnrNode* pm_cnr_node_of(const PmCnrState& s, const RECORDCORE* rec, const PmCnrSlab** hint)
{
    auto at = (uintptr_t)rec;
    const PmCnrSlab* in = hint ? *hint : nullptr;
    if (!in || at < (uintptr_t)in->base || at - (uintptr_t)in->base >= in->stride * in->count)
    {
        auto it = std::upper_bound(s.slab_bases.begin(), s.slab_bases.end(), at);
        if (it == s.slab_bases.begin())
            return nullptr;
        in = s.slab_order[(size_t)(it - s.slab_bases.begin()) - 1];
        if (hint)
            *hint = in;
    }
    const PmCnrSlab& sl = *in;
    uintptr_t off = at - (uintptr_t)sl.base;
    // The address must be exactly where a record begins in a slot that was handed out. With nodes
    // of 80 bytes and a stride of 200, slot 2 has its record at offset 480, and 480 % 200 = 80; a
    // pointer into the middle of a record gives another remainder and is refused.
    if (off >= sl.stride * sl.used || off % sl.stride != kNodeBytes)
        return nullptr;
    auto* n = (PmCnrNode*)(sl.base + off - kNodeBytes);
    // A freed slot passes the address test as well, so the alive bit decides. It is in the node,
    // which stays readable after the free.
    return n->alive() ? n : nullptr;
}

size_t pm_cnr_rec_bytes(const PmCnrState& s, const PmCnrNode* n)
{
    return slab_of(s, n)->bytes;
}

// Stricter than pm_cnr_node_of: a record that was allocated but not inserted, or was removed
// since, gives null too.
PmCnrNode* pm_cnr_live(const PmCnrState& s, RECORDCORE* rec)
{
    PmCnrNode* n = pm_cnr_node_of(s, rec);
    return n && n->inserted() ? n : nullptr;
}

// When both style bits are set, extended selection wins over multiple; with neither, the container
// takes single selection.
ULONG pm_cnr_selmode(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    ULONG st = w ? w->style : 0;
    if (st & CCS_EXTENDSEL)
        return CCS_EXTENDSEL;
    if (st & CCS_MULTIPLESEL)
        return CCS_MULTIPLESEL;
    return CCS_SINGLESEL;
}

// The result says whether the container still exists, not whether anything changed: an unknown
// record gives true as long as the container lives. It sends notifications, so it must be called
// without the lock.
bool pm_cnr_set_emphasis(const PmCnrRef& s, RECORDCORE* rec, ULONG mask, bool on)
{
    PmCnrNode* n = pm_cnr_live(*s, rec);
    if (!n)
        return !s->dead;
    if (on && (mask & CRA_SELECTED) && pm_cnr_selmode(s->hwnd) == CCS_SINGLESEL)
    {
        // The other selected records are collected before the first change, because
        // change_emphasis erases from the very set being walked. Each is looked up again before
        // its turn, as the owner may have removed or freed it while handling an earlier notice.
        std::vector<RECORDCORE*> others;
        for (PmCnrNode* o : s->selected)
            if (o != n)
                others.push_back(o->rec());
        for (RECORDCORE* r : others)
            if (PmCnrNode* o = pm_cnr_live(*s, r))
                if (ULONG c = change_emphasis(*s, o, CRA_SELECTED, false); c && !notify_emphasis(s, r, c))
                    return false;
    }
    if (on && (mask & CRA_CURSORED) && s->cursor && s->cursor->rec() != rec)
    {
        // The record that loses the cursor gets its own notice before the new one does, so the
        // owner does not see two cursored records.
        RECORDCORE* old = s->cursor->rec();
        if (ULONG c = change_emphasis(*s, s->cursor, CRA_CURSORED, false); c && !notify_emphasis(s, old, c))
            return false;
    }
    // The notices above ran the owner's code, so the node found at the start may no longer be
    // valid.
    n = pm_cnr_live(*s, rec);
    if (!n)
        return !s->dead;
    if (ULONG c = change_emphasis(*s, n, mask, on))
        return notify_emphasis(s, rec, c);
    return true;
}

// Sets the state and tells the owner only when it really changes. As with the emphasis, false
// means that the container was destroyed meanwhile.
bool pm_cnr_expand(const PmCnrRef& s, RECORDCORE* rec, bool expand)
{
    PmCnrNode* n = pm_cnr_live(*s, rec);
    if (!n)
        return !s->dead;
    if (((n->attr & CRA_EXPANDED) != 0) == expand)
        return true;
    {
        PmStateLock lk;
        ULONG set = expand ? CRA_EXPANDED : CRA_COLLAPSED;
        ULONG clear = expand ? CRA_COLLAPSED : CRA_EXPANDED;
        // Exactly one of the two bits is set afterwards, in the node and in the caller's record
        // alike. A record that had neither counts as collapsed in the test above.
        n->attr = (n->attr & ~clear) | set;
        n->rec()->flRecordAttr = (n->rec()->flRecordAttr & ~clear) | set;
        // The rows below this record appear or vanish, so the counts are brought up to date before
        // the geometry is computed; collapsing can shorten the content so far that the scroll
        // position must move back.
        pm_cnr_recount(*s, n);
        clamp_scroll_locked(*s, geom_locked(*s));
        changed_locked(*s);
    }
    pm_notify_owner(s->hwnd, expand ? CN_EXPANDTREE : CN_COLLAPSETREE, rec);
    return !s->dead;
}

bool pm_cnr_scroll(const PmCnrRef& s, ULONG dir, int pane, LONG delta)
{
    LONG moved;
    {
        PmStateLock lk;
        PmCnrGeom g = geom_locked(*s);
        // pos refers to the field in the state, so the clamping below corrects it in place and
        // moved is the real shift. At 290 with a limit of 300, a delta of 50 ends at 300 and moved
        // is 10. The owner gets this value, and no notice comes when nothing moved.
        LONG& pos = dir == CMA_VERTICAL ? s->scroll_y : s->scroll_x[pane];
        LONG old = pos;
        pos += delta;
        clamp_scroll_locked(*s, g);
        moved = pos - old;
        if (moved)
            changed_locked(*s);
    }
    if (moved)
    {
        NOTIFYSCROLL ns{s->hwnd, moved, dir | (dir == CMA_HORIZONTAL && pane == 1 ? CMA_RIGHT : 0)};
        pm_notify_owner(s->hwnd, CN_SCROLL, &ns);
    }
    return !s->dead;
}

// Works out the smallest shift under the lock and scrolls after releasing it, because
// pm_cnr_scroll takes the lock itself and notifies the owner. A record that has gone or has no
// rectangle is no error.
bool pm_cnr_scroll_into_view(const PmCnrRef& s, RECORDCORE* rec)
{
    LONG dy = 0, dx = 0;
    {
        PmStateLock lk;
        PmCnrNode* n = pm_cnr_live(*s, rec);
        if (!n)
            return true;
        PmCnrGeom g = geom_locked(*s);
        RECTL rc;
        if (!pm_cnr_rect(*s, g, n, 0, 0, &rc))
            return true;
        // y counts upwards and a larger scroll position moves the content up. A record whose top
        // is at 430 in an area ending at 400 gives dy = -30, which brings it down by 30.
        if (rc.yTop > g.data.yTop)
            dy = -(rc.yTop - g.data.yTop);
        else if (rc.yBottom < g.data.yBottom)
            dy = g.data.yBottom - rc.yBottom;
        if (g.view != CV_DETAIL && g.view != CV_TREE)
        {
            // When the record sticks out on the right, the shift stops where its left edge meets
            // that of the area. With an area from 0 to 100 and a record from 20 to 150, min(50,
            // 20) gives 20, so the start of a wide record stays in view.
            if (rc.xLeft < g.data.xLeft)
                dx = -(g.data.xLeft - rc.xLeft);
            else if (rc.xRight > g.data.xRight)
                dx = std::min(rc.xRight - g.data.xRight, rc.xLeft - g.data.xLeft);
        }
    }
    if (dy && !pm_cnr_scroll(s, CMA_VERTICAL, 0, dy))
        return false;
    if (dx && !pm_cnr_scroll(s, CMA_HORIZONTAL, 0, dx))
        return false;
    return true;
}

const PmCnrList pm_cnr_no_kids;

PmCnrState::~PmCnrState()
{
    // The slots are released slab by slab without visiting the records. The memory is opened for
    // the sanitizer before it goes back to free.
    for (auto& [at, sl] : slabs)
    {
        poison(sl.base, sl.stride * sl.count, false);
        free(sl.base);
    }
    // The map holds both inserted and merely allocated columns, so those that were never inserted
    // are freed here as well.
    for (auto& [fi, f] : fields)
        free(fi);
}

// Runs when the window's control data goes away. Handlers further up the stack may still hold a
// reference to the state; the flag tells them to stop.
PmCnrData::~PmCnrData()
{
    if (s)
        s->dead = true;
}

// Unlike state_of, this gives a bare pointer without a share in the state, so it may be used only
// while the caller holds the lock.
PmCnrState* pm_cnr_locked(HWND hwnd)
{
    PmWin* w = pm_win_locked(hwnd);
    auto* d = w ? dynamic_cast<PmCnrData*>(w->ctl.get()) : nullptr;
    return d ? d->s.get() : nullptr;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Records

// The next record of an allocation's chain (nullptr at its end).
PmCnrNode* node_after(const PmCnrState& s, PmCnrNode* n)
{
    return n->rec()->preccNextRecord ? pm_cnr_node_of(s, n->rec()->preccNextRecord) : nullptr;
}

// Allocates up to 65535 records, each with `extra` bytes after the core, and returns the first of
// a chain linked by preccNextRecord, the form insert_chain expects. The records belong to the
// container but are not in any list yet.
MRESULT alloc_records(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    ULONG extra = LONGFROMMP(mp1);
    ULONG count = LONGFROMMP(mp2);
    if (count == 0 || count > 0xFFFF || extra > 0x10000000UL)
        return fail();
    bool mini = WinQueryWindowULong(s->hwnd, QWL_STYLE) & CCS_MINIRECORDCORE;
    size_t core = mini ? sizeof(MINIRECORDCORE) : sizeof(RECORDCORE);
    size_t bytes = core + extra;
    PmStateLock lk;
    PmCnrNode* first = nullptr;
    PmCnrNode* last = nullptr;
    for (ULONG i = 0; i < count; i++)
    {
        PmCnrNode* n = new_node_locked(*s, bytes);
        if (!n)
        {
            // Memory ran out part of the way: the chain made so far is released again, so the
            // caller gets either all the records or none. The next link is read before the free
            // because the record holding it goes with it.
            while (first)
            {
                PmCnrNode* next = node_after(*s, first);
                free_node_locked(*s, first);
                first = next;
            }
            return fail();
        }
        // cb holds the size of the core alone, without the caller's extra bytes.
        n->rec()->cb = (ULONG)core;
        if (mini)
            n->attr |= PM_CNR_MINI;
        if (last)
            last->rec()->preccNextRecord = n->rec();
        else
            first = n;
        last = n;
    }
    return first->rec();
}

// Frees all the given records or none. The first pass checks that each is known, not inserted and
// not given twice; only when all of them pass does the second pass free anything.
MRESULT free_records(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* arr = (PRECORDCORE*)mp1;
    ULONG count = LONGFROMMP(mp2);
    if (!arr || !count || busy(*s))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    std::vector<PmCnrNode*> nodes;
    bool ok = true;
    PmStateLock lk;
    for (ULONG i = 0; i < count && ok; i++)
    {
        PmCnrNode* n = pm_cnr_node_of(*s, arr[i]);
        ok = n && !n->inserted() && !(n->attr & PM_CNR_MARK);
        if (ok)
        {
            // The mark shows up a record that appears twice in the array, which would otherwise be
            // freed twice. The marks are taken off again on failure as well as on success.
            n->attr |= PM_CNR_MARK;
            nodes.push_back(n);
        }
    }
    for (PmCnrNode* n : nodes)
        n->attr &= ~PM_CNR_MARK;
    if (!ok)
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    for (PmCnrNode* n : nodes)
        free_node_locked(*s, n);
    return (MRESULT)TRUE;
}

// Runs the sort callback with the container refusing changes meanwhile.
struct SortScope
{
    // A count rather than a flag, lowered in the destructor, so the container accepts changes
    // again however the scope is left.
    PmCnrState& s;
    explicit SortScope(PmCnrState& st) : s(st) { s.in_sort++; }
    ~SortScope() { s.in_sort--; }
};

// Lock held: a record joins the container.
void join_locked(PmCnrState& s, PmCnrNode* n)
{
    // Clears the duplicate mark and starts the record without children. Its emphasis comes from
    // flRecordAttr, so a caller can set bits such as CRA_SELECTED before inserting. The caller of
    // this function still has to link the node.
    n->attr = (n->attr & ~PM_CNR_MARK) | PM_CNR_INSERTED;
    pm_cnr_drop_kids(s, n);
    s.inserted++;
    take_attr_locked(s, n);
}

// nodes: the records to insert, each the container's (inserted or not), in order.
MRESULT insert_records(const PmCnrRef& s, std::vector<PmCnrNode*> nodes, PRECORDINSERT ri)
{
    // All arguments are checked before anything changes, so a refused call leaves the container as
    // it was. The count in the structure has to match the number of nodes collected.
    if (!ri || ri->cb < sizeof(RECORDINSERT) || nodes.empty() || nodes.size() != ri->cRecordsInsert ||
        (ri->zOrder != CMA_TOP && ri->zOrder != CMA_BOTTOM) || busy(*s))
        return fail();
    PmCnrNode* parent = nullptr;
    if (ri->pRecordParent && !(parent = pm_cnr_live(*s, ri->pRecordParent)))
        return fail();
    PmCnrNode* after = nullptr;
    bool at_end = false;
    // CMA_FIRST and CMA_END are special values in a pointer field, so they are compared before the
    // field is treated as a record. A real record must have the same parent as the new ones; they
    // go in right behind it.
    if (ri->pRecordOrder == (PRECORDCORE)CMA_END)
        at_end = true;
    else if (ri->pRecordOrder != (PRECORDCORE)CMA_FIRST)
    {
        after = pm_cnr_live(*s, ri->pRecordOrder);
        if (!after || after->parent != parent)
            return fail();
    }
    // Each record once and not inserted yet; the marks are cleared as they join.
    PmCnrList* lp;
    {
        PmStateLock lk;
        for (size_t i = 0; i < nodes.size(); i++)
        {
            pm_cnr_fetch_ahead(nodes, i);
            if (nodes[i]->inserted() || (nodes[i]->attr & PM_CNR_MARK))
            {
                // Only the nodes before i were marked by this call, so only their marks are taken
                // back.
                for (size_t j = 0; j < i; j++)
                    nodes[j]->attr &= ~PM_CNR_MARK;
                return fail();
            }
            nodes[i]->attr |= PM_CNR_MARK;
        }
        lp = &pm_cnr_list(*s, parent);
    }
    PmCnrList& list = *lp;
    if (at_end)
        after = list.last;
    PFNCNRSORT cmp = s->info.pSortRecord;
    // Making the whole list again pays when the new records are many compared with the old: 64
    // records into a list of 256 take this way since 64 * 4 >= 256, while into a list of 257 they
    // are linked one by one.
    bool big = nodes.size() >= 64 && nodes.size() * 4 >= list.count;
    auto less = [&](PmCnrNode* a, PmCnrNode* b) { return cmp(a->rec(), b->rec(), nullptr) < 0; };
    if (cmp)
    {
        // With a sort function set, the requested position is ignored and the function decides. It
        // is called without the lock because it is the caller's code. The stable sort keeps equal
        // records in the order in which they were given.
        SortScope guard(*s);
        std::stable_sort(nodes.begin(), nodes.end(), less);
    }
    if (big)
    {
        // Many records: the list is made again in one pass.
        std::vector<PmCnrNode*> order;
        order.reserve(list.count + nodes.size());
        if (cmp)
        {
            std::vector<PmCnrNode*> old;
            old.reserve(list.count);
            for (PmCnrNode* x = list.first; x; x = x->next)
                old.push_back(x);
            SortScope guard(*s);
            // On a tie std::merge takes from the old records first, so a new record lands behind
            // existing ones that compare equal, as it does when linked singly.
            std::merge(old.begin(), old.end(), nodes.begin(), nodes.end(), std::back_inserter(order), less);
        }
        else
        {
            // A null after means the front of the list, so the new records go in before the first
            // old one.
            if (!after)
                order.insert(order.end(), nodes.begin(), nodes.end());
            for (PmCnrNode* x = list.first; x; x = x->next)
            {
                order.push_back(x);
                if (x == after)
                    order.insert(order.end(), nodes.begin(), nodes.end());
            }
        }
        PmStateLock lk;
        // join_locked and the parent are set for all the nodes before the relink, which puts the
        // old and new records into one order. Only top-level records are measured.
        for (size_t i = 0; i < nodes.size(); i++)
        {
            pm_cnr_fetch_ahead(nodes, i);
            join_locked(*s, nodes[i]);
            nodes[i]->parent = parent;
            if (!parent)
                pm_cnr_want_measure(*s, nodes[i]);
        }
        pm_cnr_relink(*s, parent, order);
    }
    else
    {
        // Without a sort function, prev moves on to each record just linked, which keeps the given
        // order behind the starting position.
        PmCnrNode* prev = after;
        for (PmCnrNode* n : nodes)
        {
            if (cmp)
            {
                // The last record that does not come after n.
                SortScope guard(*s);
                prev = nullptr;
                // The siblings also form a binary tree through tl and tr, so the place is found
                // without walking the list. Equal records send the search to the right, and prev
                // ends as the last one that is not greater. For 5 among 3, 5 and 8 that is the old
                // 5.
                for (PmCnrNode* t = list.root; t;)
                {
                    if (cmp(n->rec(), t->rec(), nullptr) < 0)
                        t = t->tl;
                    else
                    {
                        prev = t;
                        t = t->tr;
                    }
                }
            }
            PmStateLock lk;
            join_locked(*s, n);
            pm_cnr_link(*s, parent, prev, n);
            prev = n;
        }
    }
    RECORDCORE* first = nullptr;
    size_t top_count;
    {
        PmStateLock lk;
        // The other branch has already queued its records for measuring.
        if (!parent && !big)
            for (PmCnrNode* n : nodes)
                pm_cnr_want_measure(*s, n);
        if (!s->cursor)
            first = s->top.first ? s->top.first->rec() : nullptr;
        changed_locked(*s, ri->fInvalidateRecord != 0);
        // The count is read under the lock before the cursor notice goes out, as the owner's
        // handler may change the container. The result counts the top-level records, even when the
        // new ones went below a parent.
        top_count = s->top.count;
    }
    // A container without a cursored record gives the cursor to its first record.
    if (first && !pm_cnr_set_emphasis(s, first, CRA_CURSORED, true))
        return fail(PMERR_INVALID_HWND);
    return MRFROMLONG((LONG)top_count);
}

MRESULT insert_chain(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* ri = (PRECORDINSERT)mp2;
    // A chain cannot be longer than the number of records that exist, so a larger count is refused
    // before memory is reserved for it.
    if (!ri || ri->cb < sizeof(RECORDINSERT) || !ri->cRecordsInsert || ri->cRecordsInsert > s->records)
        return fail();
    std::vector<PmCnrNode*> nodes;
    nodes.reserve(ri->cRecordsInsert);
    PRECORDCORE r = (PRECORDCORE)mp1;
    const PmCnrSlab* slab = nullptr;
    for (ULONG i = 0; i < ri->cRecordsInsert; i++)
    {
        // Each link is read from a record the container holds, so a bad chain fails cleanly.
        PmCnrNode* n = r ? pm_cnr_node_of(*s, r, &slab) : nullptr;
        if (!n)
            return fail();
        nodes.push_back(n);
        // The link is read only after r was found to be a record of this container. A chain that
        // loops back passes here and is refused in insert_records, where its second visit meets
        // the mark.
        r = r->preccNextRecord;
    }
    return insert_records(s, std::move(nodes), ri);
}

MRESULT insert_array(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* ri = (PRECORDINSERT)mp2;
    auto* arr = (PRECORDCORE*)mp1;
    if (!ri || !arr || ri->cb < sizeof(RECORDINSERT) || !ri->cRecordsInsert)
        return fail();
    std::vector<PmCnrNode*> nodes;
    nodes.reserve(ri->cRecordsInsert);
    const PmCnrSlab* slab = nullptr;
    for (ULONG i = 0; i < ri->cRecordsInsert; i++)
    {
        // The records come in the order they show in, seldom the one they lie in: the nodes a
        // few places on are fetched meanwhile (a hint only, it reads nothing).
        if (i + 8 < ri->cRecordsInsert)
            __builtin_prefetch((const char*)arr[i + 8] - kNodeBytes);
        PmCnrNode* n = pm_cnr_node_of(*s, arr[i], &slab);
        if (!n)
            return fail();
        nodes.push_back(n);
    }
    return insert_records(s, std::move(nodes), ri);
}

// Takes records out of the container and, with CMA_FREE, frees them. A count of 0 means all the
// records. Without CMA_FREE they remain allocated and can be inserted again. The result is the
// number of records still in the container.
MRESULT remove_records(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* arr = (PRECORDCORE*)mp1;
    USHORT count = SHORT1FROMMP(mp2);
    USHORT flags = SHORT2FROMMP(mp2);
    if ((count && !arr) || busy(*s))
        return fail_minus1();
    std::vector<PmCnrNode*> targets;
    for (USHORT i = 0; i < count; i++)
    {
        // All the targets are looked up before the first one is removed, so a bad pointer in the
        // array changes nothing.
        PmCnrNode* n = pm_cnr_live(*s, arr[i]);
        if (!n)
            return fail_minus1();
        targets.push_back(n);
    }
    LONG left;
    {
        PmStateLock lk;
        std::vector<PmCnrNode*> gone;
        if (!count)
        {
            // Everything: the lists and indexes are emptied at once.
            for (PmCnrNode* n = s->top.first; n; n = pm_cnr_next_all(*s, n))
                gone.push_back(n);
            for (PmCnrNode* n : gone)
            {
                // The records are collected completely before this, because the walk to the next
                // record needs the links and child lists that are cleared here.
                n->attr &= ~PM_CNR_INSERTED;
                n->meas = 0;
            }
            s->kids.clear();
            for (PmCnrNode* n : gone)
            {
                n->attr &= ~PM_CNR_KIDS;
                n->parent = n->prev = n->next = nullptr;
                n->tl = n->tr = n->tp = nullptr;
            }
            s->top = PmCnrList{};
            s->inserted = 0;
            s->mqueue.clear();
            s->widths.clear();
            s->wfree.clear();
            // The measured widths go as well; counts left in these slots would keep columns as
            // wide as records that are no longer there.
            for (PmCnrSlot& sl : s->slots)
            {
                std::fill(sl.hist.begin(), sl.hist.end(), 0);
                sl.max = 0;
            }
            for (ULONG b : kSetBits)
                set_of(*s, b)->clear();
            s->cursor = s->anchor = nullptr;
        }
        for (PmCnrNode* t : targets)
        {
            if (!t->inserted())
                continue; // a duplicate, or below a record removed before
            // Unmeasuring and unlinking come while the node still has its parent and neighbours;
            // both are cleared further down.
            if (!t->parent)
                pm_cnr_unmeasure(*s, t);
            pm_cnr_unlink(*s, t);
            size_t from = gone.size();
            gone.push_back(t);
            // gone grows while this loop runs: each record adds its children, which are visited in
            // turn, until the whole subtree is collected. Starting at from leaves out the subtrees
            // of earlier targets.
            for (size_t i = from; i < gone.size(); i++)
            {
                PmCnrNode* n = gone[i];
                for (PmCnrNode* c = pm_cnr_kids(*s, n).first; c; c = c->next)
                    gone.push_back(c);
                drop_attr_locked(*s, n);
                n->attr &= ~PM_CNR_INSERTED;
                s->inserted--;
            }
            // A second pass is needed because the first still reads the child lists and the next
            // links that are cleared here.
            for (size_t i = from; i < gone.size(); i++)
            {
                PmCnrNode* n = gone[i];
                pm_cnr_drop_kids(*s, n);
                n->parent = n->prev = n->next = nullptr;
                n->tl = n->tr = n->tp = nullptr;
            }
        }
        // Freeing waits until all the targets are done. A target that lay below an earlier one is
        // still examined in the loop above, and its node must be readable then.
        if (flags & CMA_FREE)
            for (PmCnrNode* n : gone)
                free_node_locked(*s, n);
        clamp_scroll_locked(*s, geom_locked(*s));
        changed_locked(*s, (flags & CMA_INVALIDATE) != 0);
        left = (LONG)s->inserted;
    }
    return MRFROMLONG(left);
}

// Takes over changes that the caller made directly in its records; a count of 0 means all of them.
// One unknown record in the array fails the call before anything is reread.
MRESULT invalidate_records(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* arr = (PRECORDCORE*)mp1;
    USHORT count = SHORT1FROMMP(mp2);
    if (count && !arr)
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    std::vector<PmCnrNode*> nodes;
    if (count)
        for (USHORT i = 0; i < count; i++)
        {
            PmCnrNode* n = pm_cnr_live(*s, arr[i]);
            if (!n)
                return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
            nodes.push_back(n);
        }
    PmStateLock lk;
    auto reread = [&](PmCnrNode* n) {
        // These two bits decide which rows show, so the costlier recount runs only when one of
        // them changed.
        ULONG before = n->attr & (CRA_FILTERED | CRA_EXPANDED);
        // Dropping the attributes also clears the anchor when it is this record. Rereading must
        // not lose it, so it is saved and put back.
        PmCnrNode* anchor = s->anchor;
        drop_attr_locked(*s, n);
        take_attr_locked(*s, n);
        s->anchor = anchor;
        if ((n->attr & (CRA_FILTERED | CRA_EXPANDED)) != before)
            pm_cnr_recount(*s, n);
        if (!n->parent)
        {
            // The old measurement is taken out before a new one is asked for, since the contents
            // of the record may have changed.
            pm_cnr_unmeasure(*s, n);
            pm_cnr_want_measure(*s, n);
        }
    };
    if (count)
        for (PmCnrNode* n : nodes)
            reread(n);
    else
        for (PmCnrNode* n = s->top.first; n; n = pm_cnr_next_all(*s, n))
            reread(n);
    clamp_scroll_locked(*s, geom_locked(*s));
    changed_locked(*s);
    return (MRESULT)TRUE;
}

// Null means that there is no record in that direction, and -1 that the record or the command was
// not valid. For CMA_FIRST and CMA_LAST the record in mp1 is not looked at.
MRESULT query_record(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    USHORT cmd = SHORT1FROMMP(mp2);
    if (cmd == CMA_FIRST)
        return s->top.first ? s->top.first->rec() : nullptr;
    if (cmd == CMA_LAST)
        return s->top.last ? s->top.last->rec() : nullptr;
    PmCnrNode* n = pm_cnr_live(*s, (PRECORDCORE)mp1);
    if (!n)
        return fail_minus1();
    PmCnrNode* r;
    switch (cmd)
    {
    case CMA_NEXT:
        r = n->next;
        break;
    case CMA_PREV:
        r = n->prev;
        break;
    case CMA_PARENT:
        r = n->parent;
        break;
    case CMA_FIRSTCHILD:
        r = pm_cnr_kids(*s, n).first;
        break;
    case CMA_LASTCHILD:
        r = pm_cnr_kids(*s, n).last;
        break;
    default:
        return fail_minus1();
    }
    return r ? r->rec() : nullptr;
}

MRESULT query_emphasis(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    ULONG mask = SHORT1FROMMP(mp2);
    if (!mask || (mask & ~CRA_EMPHASISMASK))
        return fail_minus1();
    // The search starts behind the record given, so a caller passes each result back in to get the
    // next one.
    PmCnrNode* from = nullptr;
    if ((PRECORDCORE)mp1 != (PRECORDCORE)CMA_FIRST && !(from = pm_cnr_live(*s, (PRECORDCORE)mp1)))
        return fail_minus1();
    // The fewest candidates: the cursor or the smallest set of a bit asked for.
    size_t fewest = s->inserted;
    PmCnrNode* only = nullptr;
    if (mask & CRA_CURSORED)
    {
        // All the bits asked for must be set, so the smallest index bounds the number of matches.
        // `only` is set just when that index holds a single record.
        fewest = s->cursor ? 1 : 0;
        only = s->cursor;
    }
    for (ULONG b : kSetBits)
        if ((mask & b) && set_of(*s, b)->size() < fewest)
        {
            fewest = set_of(*s, b)->size();
            only = fewest == 1 ? *set_of(*s, b)->begin() : nullptr;
        }
    if (fewest == 0)
        return nullptr;
    // With one candidate and a search from the start there is no need to walk: the candidate
    // either has all the bits or nothing matches. When continuing behind a record this does not
    // hold, as the candidate may lie before it.
    if (fewest == 1 && !from)
        return (only && (only->attr & mask) == mask) ? only->rec() : nullptr;
    for (PmCnrNode* n = from ? pm_cnr_next_all(*s, from) : s->top.first; n; n = pm_cnr_next_all(*s, n))
        if ((n->attr & mask) == mask)
            return n->rec();
    return nullptr;
}

MRESULT set_emphasis(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    bool on = SHORT1FROMMP(mp2) != 0;
    ULONG mask = SHORT2FROMMP(mp2);
    if (!mask || (mask & ~CRA_EMPHASISMASK) || busy(*s))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    auto* rec = (PRECORDCORE)mp1;
    if (!rec)
    {
        // A null record stands for the container itself, which can be given source emphasis and no
        // other.
        if (mask != CRA_SOURCE)
            return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
        PmStateLock lk;
        s->cnr_source = on;
        changed_locked(*s);
        return (MRESULT)TRUE;
    }
    if (!pm_cnr_live(*s, rec))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    pm_cnr_set_emphasis(s, rec, mask, on);
    return (MRESULT)TRUE;
}

// Sorts each list of siblings on its own, so children stay below their parents. The function is
// used for this call and not stored; later insertions follow pSortRecord.
MRESULT sort_records(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto cmp = (PFNCNRSORT)mp1;
    if (!cmp || busy(*s))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    // Every list with more than one record, sorted with the lock released (the callback is the
    // caller's code), then put in its new order.
    std::vector<std::pair<PmCnrNode*, std::vector<PmCnrNode*>>> lists;
    // Copies the siblings into a vector, leaving the lists themselves untouched while the callback
    // runs. Lists with fewer than two records have nothing to sort.
    auto add = [&](PmCnrNode* parent, const PmCnrList& l) {
        if (l.count < 2)
            return;
        std::vector<PmCnrNode*> v;
        v.reserve(l.count);
        for (PmCnrNode* x = l.first; x; x = x->next)
            v.push_back(x);
        lists.emplace_back(parent, std::move(v));
    };
    add(nullptr, s->top);
    for (PmCnrNode* n = s->top.first; n; n = pm_cnr_next_all(*s, n))
        add(n, pm_cnr_kids(*s, n));
    {
        // The guard spans all the sorts, so a callback that tries to insert, remove or sort is
        // refused, and the copied nodes stay valid until they are relinked.
        SortScope guard(*s);
        for (auto& [parent, v] : lists)
            std::stable_sort(v.begin(), v.end(),
                             [&](PmCnrNode* a, PmCnrNode* b) { return cmp(a->rec(), b->rec(), (PVOID)mp2) < 0; });
    }
    PmStateLock lk;
    // Children first, so that each parent counts its children's rows anew.
    for (auto it = lists.rbegin(); it != lists.rend(); ++it)
        pm_cnr_relink(*s, it->first, it->second);
    changed_locked(*s);
    return (MRESULT)TRUE;
}

MRESULT query_record_rect(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* out = (PRECTL)mp1;
    auto* q = (PQUERYRECORDRECT)mp2;
    if (!out || !q || q->cb < sizeof(QUERYRECORDRECT))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    PmCnrNode* n = pm_cnr_live(*s, q->pRecord);
    if (!n)
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    PmStateLock lk;
    PmCnrGeom g = geom_locked(*s);
    if (!pm_cnr_rect(*s, g, n, q->fsExtent, q->fRightSplitWindow ? 1 : 0, out))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    return (MRESULT)TRUE;
}

MRESULT query_record_from_rect(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* q = (PQUERYRECFROMRECT)mp2;
    if (!q || q->cb < sizeof(QUERYRECFROMRECT))
        return fail_minus1();
    PmCnrNode* from = nullptr;
    if ((PRECORDCORE)mp1 != (PRECORDCORE)CMA_FIRST && !(from = pm_cnr_live(*s, (PRECORDCORE)mp1)))
        return fail_minus1();
    PmStateLock lk;
    PmCnrGeom g = geom_locked(*s);
    long start = from ? pm_cnr_index(*s, from) + 1 : 0;
    // An index of -1 for a record that is not shown makes start 0, which tells it apart from a
    // real starting record, whose start is at least 1.
    if (from && start == 0)
        return fail_minus1(); // not shown
    // In these views there is one record to a row, from top to bottom. That allows the search to
    // jump to the first row and stop early; in the others all the shown records are tested.
    bool rows = g.view == CV_DETAIL || g.view == CV_TREE ||
                ((g.view == CV_NAME || g.view == CV_TEXT) && !(s->info.flWindowAttr & CV_FLOW));
    // Skips the rows above the rectangle. With the area's top at 400, no scrolling, rows of 20 and
    // a rectangle ending at 350, 50 / 20 = 2, and row 2 spans 340 to 360. A start given by the
    // caller is kept if it is further down.
    if (rows)
        start = std::max<long>(start, (g.data.yTop + s->scroll_y - q->rect.yTop) / g.row_h);
    const RECTL& a = q->rect;
    for (long i = std::max<long>(start, 0); i < g.shown; i++)
    {
        PmCnrNode* n = pm_cnr_at(*s, i);
        RECTL b;
        if (!n || !pm_cnr_rect(*s, g, n, 0, 0, &b))
            continue;
        // Rows go downwards, so once one lies wholly below the rectangle the rest do too.
        if (rows && b.yTop <= a.yBottom)
            break;
        // Rectangles that merely share an edge do not meet. With CMA_COMPLETE the record must lie
        // inside instead, and there shared edges are allowed.
        bool meets = b.xLeft < a.xRight && a.xLeft < b.xRight && b.yBottom < a.yTop && a.yBottom < b.yTop;
        bool within = b.xLeft >= a.xLeft && b.xRight <= a.xRight && b.yBottom >= a.yBottom && b.yTop <= a.yTop;
        if ((q->fsSearch & CMA_COMPLETE) ? within : meets)
            return n->rec();
    }
    return nullptr;
}

MRESULT query_viewport(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* out = (PRECTL)mp1;
    USHORT kind = SHORT1FROMMP(mp2);
    int pane = SHORT2FROMMP(mp2) ? 1 : 0;
    if (!out || (kind != CMA_WINDOW && kind != CMA_WORKSPACE))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    PmStateLock lk;
    PmCnrGeom g = geom_locked(*s);
    // Without a split there is no right pane, so asking for it gives the left one, not an error.
    if (pane == 1 && g.panes != 2)
        pane = 0;
    LONG w = std::max<LONG>(g.pane_r[pane] - g.pane_l[pane], 0);
    LONG h = std::max<LONG>(g.data.yTop - g.data.yBottom, 0);
    // CMA_WINDOW gives window coordinates. The workspace has its origin at the top left with y
    // falling below 0: scrolled down by 100 with 300 pixels visible, the rectangle runs from -400
    // up to -100.
    if (kind == CMA_WINDOW)
        *out = RECTL{g.pane_l[pane], g.data.yBottom, g.pane_r[pane], g.data.yTop};
    else
        *out = RECTL{s->scroll_x[pane], -s->scroll_y - h, s->scroll_x[pane] + w, -s->scroll_y};
    return (MRESULT)TRUE;
}

MRESULT expand_tree(const PmCnrRef& s, MPARAM mp1, bool expand)
{
    auto* rec = (PRECORDCORE)mp1;
    if (busy(*s))
        return (MRESULT)FALSE;
    // Collapsing accepts a null record and then closes all that are expanded; expanding needs a
    // record.
    if (!rec && !expand)
    {
        // The records are collected first because each collapse notifies the owner, which may
        // change the lists. pm_cnr_expand looks each one up again and passes over those that have
        // gone.
        std::vector<RECORDCORE*> all;
        for (PmCnrNode* n = s->top.first; n; n = pm_cnr_next_all(*s, n))
            if (n->attr & CRA_EXPANDED)
                all.push_back(n->rec());
        for (RECORDCORE* r : all)
            if (!pm_cnr_expand(s, r, false))
                break;
        return (MRESULT)TRUE;
    }
    if (!pm_cnr_live(*s, rec))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    pm_cnr_expand(s, rec, expand);
    return (MRESULT)TRUE;
}

// ---------------------------------------------------------------------------------------------
// Container information

MRESULT query_cnrinfo(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* out = (PCNRINFO)mp1;
    ULONG cb = LONGFROMMP(mp2);
    if (!out)
        return fail(PMERR_INVALID_PARAMETER, MRFROMLONG(0));
    CNRINFO ci;
    {
        PmStateLock lk;
        geom_locked(*s); // brings cxWidth of automatic columns up to date
        ci = s->info;
        ci.cb = sizeof(CNRINFO);
        ci.cRecords = (ULONG)s->inserted;
        ci.cFields = (ULONG)s->cols.size();
    }
    // At most cb bytes are copied, so a caller with a shorter structure gets its leading fields.
    // The result is the number of bytes written.
    size_t n = std::min<size_t>(cb, sizeof ci);
    memcpy(out, &ci, n);
    return MRFROMLONG((LONG)n);
}

MRESULT set_cnrinfo(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* in = (PCNRINFO)mp1;
    ULONG fl = LONGFROMMP(mp2);
    if (!in || busy(*s))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    // Null is accepted and clears the setting. Any other column has to be inserted, not merely
    // allocated.
    auto inserted_field = [&](PFIELDINFO fi) {
        return !fi || std::find(s->cols.begin(), s->cols.end(), fi) != s->cols.end();
    };
    if (((fl & CMA_PFIELDINFOLAST) && !inserted_field(in->pFieldInfoLast)) ||
        ((fl & CMA_PFIELDINFOOBJECT) && !inserted_field(in->pFieldInfoObject)))
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    {
        PmStateLock lk;
        CNRINFO& ci = s->info;
        // The flow bit is compared along with the view, because a change of either one changes the
        // layout.
        ULONG old_view = pm_cnr_view(*s) | (ci.flWindowAttr & CV_FLOW);
        if (fl & CMA_PSORTRECORD)
            ci.pSortRecord = in->pSortRecord;
        if (fl & CMA_PFIELDINFOLAST)
            ci.pFieldInfoLast = in->pFieldInfoLast;
        if (fl & CMA_PFIELDINFOOBJECT)
            ci.pFieldInfoObject = in->pFieldInfoObject;
        // Only the pointer is stored, so the title string must stay valid for as long as the
        // container uses it.
        if (fl & CMA_CNRTITLE)
            ci.pszCnrTitle = in->pszCnrTitle;
        if (fl & CMA_FLWINDOWATTR)
            ci.flWindowAttr = in->flWindowAttr;
        if (fl & CMA_PTLORIGIN)
            ci.ptlOrigin = in->ptlOrigin;
        if (fl & CMA_DELTA)
            ci.cDelta = in->cDelta;
        if (fl & CMA_SLBITMAPORICON)
            ci.slBitmapOrIcon = in->slBitmapOrIcon;
        if (fl & CMA_SLTREEBITMAPORICON)
            ci.slTreeBitmapOrIcon = in->slTreeBitmapOrIcon;
        if (fl & CMA_TREEBITMAP)
        {
            ci.hbmExpanded = in->hbmExpanded;
            ci.hbmCollapsed = in->hbmCollapsed;
        }
        if (fl & CMA_TREEICON)
        {
            ci.hptrExpanded = in->hptrExpanded;
            ci.hptrCollapsed = in->hptrCollapsed;
        }
        if (fl & CMA_LINESPACING)
            ci.cyLineSpacing = in->cyLineSpacing;
        if (fl & CMA_CXTREEINDENT)
            ci.cxTreeIndent = in->cxTreeIndent;
        if (fl & CMA_CXTREELINE)
            ci.cxTreeLine = in->cxTreeLine;
        if (fl & CMA_XVERTSPLITBAR)
            ci.xVertSplitbar = in->xVertSplitbar;
        // The records are measured anew only when the view really changed. This has to be decided
        // before geom_locked below, which does the measuring.
        if ((pm_cnr_view(*s) | (ci.flWindowAttr & CV_FLOW)) != old_view)
            s->remeasure = true;
        clamp_scroll_locked(*s, geom_locked(*s));
        changed_locked(*s);
    }
    // Done after the lock is released, since it takes the lock itself and moves windows.
    place_title_windows(s);
    return (MRESULT)TRUE;
}

// ---------------------------------------------------------------------------------------------
// Details view columns

// Lock held: the inserted columns are linked in their order.
void link_fields_locked(PmCnrState& s)
{
    // The caller's pNextFieldInfo links are overwritten here, so insert_fields must have finished
    // reading its chain before this runs.
    for (size_t i = 0; i < s.cols.size(); i++)
        s.cols[i]->pNextFieldInfo = i + 1 < s.cols.size() ? s.cols[i + 1] : nullptr;
}

MRESULT alloc_fields(const PmCnrRef& s, MPARAM mp1)
{
    ULONG count = LONGFROMMP(mp1);
    if (!count || count > 0xFFFF)
        return fail();
    std::vector<FIELDINFO*> made;
    // Nothing is registered with the container until all the columns are allocated, so a failure
    // only has to free the ones made here.
    for (ULONG i = 0; i < count; i++)
    {
        auto* fi = (FIELDINFO*)calloc(1, sizeof(FIELDINFO));
        if (!fi)
        {
            for (FIELDINFO* f : made)
                free(f);
            return fail();
        }
        fi->cb = sizeof(FIELDINFO);
        if (!made.empty())
            made.back()->pNextFieldInfo = fi;
        made.push_back(fi);
    }
    PmStateLock lk;
    for (FIELDINFO* fi : made)
        s->fields[fi].fi = fi;
    return made.front();
}

MRESULT insert_fields(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* fii = (PFIELDINFOINSERT)mp2;
    if (!fii || fii->cb < sizeof(FIELDINFOINSERT) || !fii->cFieldInfoInsert || busy(*s))
        return fail(PMERR_INVALID_PARAMETER, MRFROMLONG(0));
    size_t pos;
    if (fii->pFieldInfoOrder == (PFIELDINFO)CMA_FIRST)
        pos = 0;
    else if (fii->pFieldInfoOrder == (PFIELDINFO)CMA_END)
        pos = s->cols.size();
    else
    {
        auto it = std::find(s->cols.begin(), s->cols.end(), fii->pFieldInfoOrder);
        if (it == s->cols.end())
            return fail(PMERR_INVALID_PARAMETER, MRFROMLONG(0));
        // The new columns go in behind the one given, hence the 1 added to its index.
        pos = (size_t)(it - s->cols.begin()) + 1;
    }
    std::vector<FIELDINFO*> add;
    FIELDINFO* fi = (FIELDINFO*)mp1;
    for (ULONG i = 0; i < fii->cFieldInfoInsert; i++)
    {
        auto it = fi ? s->fields.find(fi) : s->fields.end();
        // Each column must be known to the container, not inserted yet and not already seen in
        // this chain. Its link is followed only after these tests, so a chain that loops or runs
        // out too early is refused.
        if (it == s->fields.end() || it->second.inserted || std::find(add.begin(), add.end(), fi) != add.end())
            return fail(PMERR_INVALID_PARAMETER, MRFROMLONG(0));
        add.push_back(fi);
        fi = fi->pNextFieldInfo;
    }
    LONG n;
    {
        PmStateLock lk;
        for (FIELDINFO* f : add)
        {
            PmCnrField& pf = s->fields[f];
            pf.inserted = true;
            // A width of 0 asks the container to size the column itself. written is reset so that
            // a width from an earlier insertion is not taken for the container's own.
            pf.autow = f->cxWidth == 0;
            pf.written = 0;
        }
        s->cols.insert(s->cols.begin() + (long)pos, add.begin(), add.end());
        link_fields_locked(*s);
        s->remeasure = true;
        clamp_scroll_locked(*s, geom_locked(*s));
        changed_locked(*s, fii->fInvalidateFieldInfo != 0);
        n = (LONG)s->cols.size();
    }
    place_title_windows(s);
    return MRFROMLONG(n);
}

MRESULT remove_fields(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* arr = (PFIELDINFO*)mp1;
    USHORT count = SHORT1FROMMP(mp2);
    USHORT flags = SHORT2FROMMP(mp2);
    if ((count && !arr) || busy(*s))
        return fail_minus1();
    std::vector<FIELDINFO*> gone;
    if (!count)
        gone = s->cols;
    else
        for (USHORT i = 0; i < count; i++)
        {
            if (std::find(s->cols.begin(), s->cols.end(), arr[i]) == s->cols.end())
                return fail_minus1();
            // A column given twice is taken once, since the second erase below would not find it.
            if (std::find(gone.begin(), gone.end(), arr[i]) == gone.end())
                gone.push_back(arr[i]);
        }
    LONG n;
    {
        PmStateLock lk;
        for (FIELDINFO* fi : gone)
        {
            s->cols.erase(std::find(s->cols.begin(), s->cols.end(), fi));
            s->fields[fi].inserted = false;
            fi->pNextFieldInfo = nullptr;
            // The container information must not go on pointing to a column that is no longer
            // inserted and may be freed in the next step.
            if (s->info.pFieldInfoLast == fi)
                s->info.pFieldInfoLast = nullptr;
            if (s->info.pFieldInfoObject == fi)
                s->info.pFieldInfoObject = nullptr;
            if (flags & CMA_FREE)
                free_field_locked(*s, fi);
        }
        link_fields_locked(*s);
        s->remeasure = true;
        clamp_scroll_locked(*s, geom_locked(*s));
        changed_locked(*s, (flags & CMA_INVALIDATE) != 0);
        n = (LONG)s->cols.size();
    }
    place_title_windows(s);
    return MRFROMLONG(n);
}

// Checks the whole array before freeing anything. Inserted columns are refused and must be removed
// first; a duplicate is refused because it would be freed twice.
MRESULT free_fields(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    auto* arr = (PFIELDINFO*)mp1;
    ULONG count = LONGFROMMP(mp2);
    if (!arr || !count)
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    std::vector<FIELDINFO*> v;
    for (ULONG i = 0; i < count; i++)
    {
        auto it = s->fields.find(arr[i]);
        if (it == s->fields.end() || it->second.inserted || std::find(v.begin(), v.end(), arr[i]) != v.end())
            return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
        v.push_back(arr[i]);
    }
    PmStateLock lk;
    for (FIELDINFO* fi : v)
        free_field_locked(*s, fi);
    return (MRESULT)TRUE;
}

MRESULT query_field(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    USHORT cmd = SHORT1FROMMP(mp2);
    const auto& c = s->cols;
    if (cmd == CMA_FIRST)
        return c.empty() ? nullptr : c.front();
    if (cmd == CMA_LAST)
        return c.empty() ? nullptr : c.back();
    // Null means that the column is at that end of the list, and -1 that the column is not
    // inserted or the command is unknown.
    auto it = std::find(c.begin(), c.end(), (PFIELDINFO)mp1);
    if (it == c.end() || (cmd != CMA_NEXT && cmd != CMA_PREV))
        return fail_minus1();
    if (cmd == CMA_NEXT)
        return it + 1 == c.end() ? nullptr : *(it + 1);
    return it == c.begin() ? nullptr : *(it - 1);
}

MRESULT invalidate_fields(const PmCnrRef& s)
{
    {
        PmStateLock lk;
        for (FIELDINFO* fi : s->cols)
        {
            PmCnrField& f = s->fields[fi];
            // A column remains automatic while its width is still the value last written for it.
            // If that was 80 and the caller has set 120, the width becomes fixed; setting it to 0
            // makes the column automatic again.
            f.autow = fi->cxWidth == 0 || (f.autow && fi->cxWidth == f.written);
        }
        s->remeasure = true;
        clamp_scroll_locked(*s, geom_locked(*s));
        changed_locked(*s);
    }
    place_title_windows(s);
    return (MRESULT)TRUE;
}

// ---------------------------------------------------------------------------------------------
// Painting: the owner draws the cells of its columns (WM_DRAWITEM).

void paint(const PmCnrRef& s)
{
    // Holds what one WM_DRAWITEM needs, collected under the lock so that the messages can be sent
    // after it is released.
    struct Item
    {
        RECORDCORE* rec;
        FIELDINFO* fi;
        RECTL rc;
    };
    std::vector<Item> items;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(s->hwnd);
        PmCnrGeom g = geom_locked(*s);
        if (w && pm_visible_locked(w) && g.view == CV_DETAIL && g.shown > 0)
        {
            std::vector<PmCnrColumn> cols = pm_cnr_columns(*s, g);
            LONG data_h = std::max<LONG>(g.data.yTop - g.data.yBottom, 0);
            // Only the rows in view are collected. Scrolled to 50 with rows of 20 and 100 visible
            // pixels, these are rows 50 / 20 = 2 to 149 / 20 = 7, so the ones cut off at the top
            // and bottom are included.
            long first = s->scroll_y / g.row_h;
            long last = std::min<long>((s->scroll_y + data_h - 1) / g.row_h, g.shown - 1);
            for (long i = first; i <= last; i++)
            {
                PmCnrNode* n = pm_cnr_at(*s, i);
                if (!n)
                    break;
                LONG yt = g.data.yTop + s->scroll_y - i * g.row_h;
                // Cells are collected only for visible columns that the owner draws.
                for (const PmCnrColumn& c : cols)
                    if ((c.fi->flData & CFA_OWNER) && !(c.fi->flData & CFA_INVISIBLE))
                        items.push_back(Item{n->rec(), c.fi, RECTL{c.x_left, yt - g.row_h, c.x_right, yt}});
            }
        }
    }
    HWND owner = WinQueryWindow(s->hwnd, QW_OWNER);
    USHORT id = WinQueryWindowUShort(s->hwnd, QWS_ID);
    // The owner draws into the container's window image, which the display shows.
    HPS hps = items.empty() || !owner ? 0 : pm_paint_get_ps(s->hwnd);
    std::map<std::pair<const RECORDCORE*, const FIELDINFO*>, RECTL> drawn;
    for (const Item& it : items)
    {
        OWNERITEM oi{};
        CNRDRAWITEMINFO di{it.rec, it.fi};
        {
            // The owner's code ran for the items before this one and may have removed records or
            // columns, so both are looked up again. The emphasis is read here too and is therefore
            // current.
            PmStateLock lk;
            PmCnrNode* n = pm_cnr_live(*s, it.rec);
            auto f = s->fields.find(it.fi);
            if (!owner || s->dead || !n || f == s->fields.end() || !f->second.inserted)
                continue;
            ULONG attr = n->attr & kStateBits;
            oi = OWNERITEM{s->hwnd, (ULONG)hps, attr & CRA_EMPHASISMASK, attr, attr & CRA_EMPHASISMASK, attr, it.rc, CMA_TEXT, (uintptr_t)&di};
        }
        // A cell counts as drawn by the owner only when the message returned nonzero and there was
        // something to draw into.
        if (WinSendMsg(owner, WM_DRAWITEM, MPFROMSHORT(id), &oi) && hps)
            drawn[{it.rec, it.fi}] = it.rc;
        if (s->dead)
            break;
    }
    // The presentation space is given back before the test for a destroyed container, so that it
    // is released on that path too.
    pm_paint_release_ps(hps);
    if (s->dead)
        return;
    {
        PmStateLock lk;
        // The whole map is replaced, so cells that have scrolled out of view or were not drawn
        // this time drop out of it.
        s->owner_drawn = std::move(drawn);
    }
    WinValidateRect(s->hwnd, nullptr, FALSE);
}

MRESULT create(HWND hwnd)
{
    auto st = std::make_shared<PmCnrState>();
    st->hwnd = hwnd;
    // Sets the values that differ from zero before the state is attached to the window, where
    // other threads can find it.
    CNRINFO& ci = st->info;
    ci.cb = sizeof(CNRINFO);
    ci.flWindowAttr = CV_ICON;
    ci.cyLineSpacing = PM_CNR_LINESPACING;
    ci.cxTreeIndent = PM_CNR_TREEINDENT;
    ci.cxTreeLine = 1;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w)
            return (MRESULT)TRUE;
        auto d = std::make_unique<PmCnrData>();
        d->s = st;
        w->ctl = std::move(d);
    }
    // The state is attached first, so messages that the title windows cause while they are created
    // already find it. Returning TRUE above stops the creation of the container.
    make_title_windows(*st);
    place_title_windows(st);
    return nullptr;
}

MRESULT scroll_window(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    ULONG dir = LONGFROMMP(mp1);
    if (dir != CMA_VERTICAL && dir != CMA_HORIZONTAL)
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    // The cast goes through a signed type, so a negative delta in mp2 scrolls back. The call
    // succeeds even when the position is already at its limit and nothing moves.
    pm_cnr_scroll(s, dir, 0, (LONG)(intptr_t)mp2);
    return (MRESULT)TRUE;
}

MRESULT scroll_split_window(const PmCnrRef& s, MPARAM mp1, MPARAM mp2)
{
    ULONG pane = LONGFROMMP(mp1);
    if (pane != CMA_LEFT && pane != CMA_RIGHT)
        return fail(PMERR_INVALID_PARAMETER, (MRESULT)FALSE);
    pm_cnr_scroll(s, CMA_HORIZONTAL, pane == CMA_RIGHT ? 1 : 0, (LONG)(intptr_t)mp2);
    return (MRESULT)TRUE;
}

// CM_ARRANGE: every top-level record gets the icon position of its place in the icon view.
MRESULT arrange(const PmCnrRef& s)
{
    PmStateLock lk;
    PmCnrGeom g = geom_locked(*s);
    for (PmCnrNode* n = s->top.first; n; n = n->next)
    {
        RECTL rc;
        // The stored position is the lower left corner of the icon's rectangle in the current
        // geometry. A record without a rectangle keeps its old position.
        if (pm_cnr_rect(*s, g, n, CMA_ICON, 0, &rc))
            n->rec()->ptlIcon = POINTL{rc.xLeft, rc.yBottom};
    }
    changed_locked(*s);
    return (MRESULT)TRUE;
}

MRESULT on_size(const PmCnrRef& s)
{
    {
        PmStateLock lk;
        // A larger window can show more of the content, so the scroll positions are clamped to the
        // new size before the title windows are placed.
        clamp_scroll_locked(*s, geom_locked(*s));
        changed_locked(*s);
    }
    place_title_windows(s);
    return nullptr;
}

void presparam_changed(const PmCnrRef& s)
{
    PmStateLock lk;
    // Only asks for the measuring; it happens the next time the geometry is needed. Fonts and the
    // like affect sizes, so the old measurements cannot be kept.
    s->remeasure = true;
    changed_locked(*s);
}

} // namespace

MRESULT EXPENTRY pm_cnr_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CREATE)
        return create(hwnd);
    // This reference lasts until the message is done, so the state stays in memory even if a
    // handler's notification leads to the window being destroyed. Messages that come before
    // WM_CREATE has attached a state go to the default procedure.
    PmCnrRef s = state_of(hwnd);
    if (!s)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg)
    {
    case CM_ALLOCRECORD: return alloc_records(s, mp1, mp2);
    case CM_FREERECORD: return free_records(s, mp1, mp2);
    case CM_INSERTRECORD: return insert_chain(s, mp1, mp2);
    case CM_INSERTRECORDARRAY: return insert_array(s, mp1, mp2);
    case CM_REMOVERECORD: return remove_records(s, mp1, mp2);
    case CM_INVALIDATERECORD: return invalidate_records(s, mp1, mp2);
    case CM_QUERYRECORD: return query_record(s, mp1, mp2);
    case CM_QUERYRECORDEMPHASIS: return query_emphasis(s, mp1, mp2);
    case CM_SETRECORDEMPHASIS: return set_emphasis(s, mp1, mp2);
    case CM_SORTRECORD: return sort_records(s, mp1, mp2);
    case CM_QUERYRECORDRECT: return query_record_rect(s, mp1, mp2);
    case CM_QUERYRECORDFROMRECT: return query_record_from_rect(s, mp1, mp2);
    case CM_QUERYVIEWPORTRECT: return query_viewport(s, mp1, mp2);
    case CM_SCROLLWINDOW: return scroll_window(s, mp1, mp2);
    case CM_HORZSCROLLSPLITWINDOW: return scroll_split_window(s, mp1, mp2);
    case CM_QUERYCNRINFO: return query_cnrinfo(s, mp1, mp2);
    case CM_SETCNRINFO: return set_cnrinfo(s, mp1, mp2);
    case CM_EXPANDTREE: return expand_tree(s, mp1, true);
    case CM_COLLAPSETREE: return expand_tree(s, mp1, false);
    case CM_ARRANGE: return arrange(s);
    case CM_ALLOCDETAILFIELDINFO: return alloc_fields(s, mp1);
    case CM_FREEDETAILFIELDINFO: return free_fields(s, mp1, mp2);
    case CM_INSERTDETAILFIELDINFO: return insert_fields(s, mp1, mp2);
    case CM_REMOVEDETAILFIELDINFO: return remove_fields(s, mp1, mp2);
    case CM_QUERYDETAILFIELDINFO: return query_field(s, mp1, mp2);
    case CM_INVALIDATEDETAILFIELDINFO: return invalidate_fields(s);
    case WM_SIZE: return on_size(s);
    case WM_PRESPARAMCHANGED:
        presparam_changed(s);
        // The default procedure sees this message as well, unlike those that return above.
        break;
    case WM_PAINT:
        paint(s);
        return nullptr;
    default: {
        bool handled = false;
        MRESULT r = pm_cnr_input(s, msg, mp1, mp2, &handled);
        // r counts only when the input code reports the message as handled; a null result alone
        // would not tell the two cases apart.
        if (handled)
            return r;
        break;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
