// The parts of the window-model test helpers that read the layer's records: whether the message
// a procedure runs was posted (pm_msg_seq.h) and the window tree check (pm_tree_check.h).
#include <algorithm>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/pm/container_internal.h"
#include "platform/pm/pm_internal.h"
#include "tests/platform/pm_msg_seq.h"
#include "tests/platform/pm_tree_check.h"

namespace pmtest {

namespace {

// The code compares the layer's window and container records with each other and describes broken
// links, counts or marks as lines of text; an empty list means that none were found.
// window_tree_problems takes the state lock, walks all windows and passes containers to
// check_container_locked, which descends through the record lists. Functions ending in _locked
// take no lock themselves and rely on the caller holding it. They change nothing in the records,
// so a check can run between any two steps of a test.
std::string hwnd_str(HWND h)
{
    char b[16];
    std::snprintf(b, sizeof b, "%#lx", (unsigned long)h);
    return b;
}

std::string describe_locked(PmWin* w)
{
    std::string cls = w->cls ? w->cls->name : "?";
    return "window " + hwnd_str(w->hwnd) + " (class " + cls + ", id " + std::to_string(w->id) + ")";
}

// One sibling list of a container: its links, its order tree and the records in it.
void check_cnr_list_locked(PmCnrState& s, const PmCnrList& l, PmCnrNode* parent, const std::string& where,
                           size_t* inserted, std::vector<std::string>* out)
{
    auto bad = [&](const std::string& what) { out->push_back(where + ": " + what); };
    std::vector<PmCnrNode*> order;
    PmCnrNode* prev = nullptr;
    for (PmCnrNode* n = l.first; n; n = n->next)
    {
        // A list cannot hold more nodes than the container has records, so a longer walk means the
        // links run in a circle. The remaining checks are skipped, as they need a list that ends.
        if (order.size() > s.records)
        {
            bad("a sibling list runs in a ring");
            return;
        }
        if (pm_cnr_node_of(s, n->rec()) != n)
            bad("a listed record is not one of the container's");
        if (!n->inserted())
            bad("a listed record is not marked inserted");
        if (n->prev != prev)
            bad("a record's previous link does not name the record before it");
        if (n->parent != parent)
            bad("a record's parent link does not name the record whose list holds it");
        order.push_back(n);
        prev = n;
    }
    // For an empty list prev is still null, so last has to be null as well.
    if (l.last != prev)
        bad("a list's last record is not the one its links end at");
    if (l.count != order.size())
        bad("a list counts " + std::to_string(l.count) + " records and links " + std::to_string(order.size()));
    *inserted += order.size();

    // The order tree holds the same nodes in the same order, heap-ordered, with right sums.
    std::vector<PmCnrNode*> walked;
    // These flags are gathered over the whole tree, so a kind of fault is reported once per list
    // and not once per node.
    bool sums = true, heap = true, links = true;
    // The lambda receives itself as self in order to recurse. It visits left subtree, node, right
    // subtree, so walked comes out in list order if the tree is right.
    auto walk = [&](auto&& self, PmCnrNode* n, PmCnrNode* up) -> void {
        // One node more than the list holds is already enough to make the comparison with order
        // fail, so the walk goes no further.
        if (!n || walked.size() > order.size())
            return;
        if (n->tp != up)
            links = false;
        // A parent's priority may equal its child's but not be lower.
        if (up && pm_cnr_prio(up) < pm_cnr_prio(n))
            heap = false;
        self(self, n->tl, n);
        walked.push_back(n);
        self(self, n->tr, n);
        // A node's sum is its own share plus the stored sums of its children: an unfiltered node
        // over subtrees of 2 and 3 must hold 6. The children's sums are checked in the same walk,
        // so comparing one level at a time covers the whole tree.
        uint32_t flat = ((n->attr & CRA_FILTERED) ? 0 : 1) + (n->tl ? n->tl->flat : 0) + (n->tr ? n->tr->flat : 0);
        uint32_t rows = pm_cnr_own_rows(s, n) + (n->tl ? n->tl->rows : 0) + (n->tr ? n->tr->rows : 0);
        if (n->flat != flat || n->rows != rows)
            sums = false;
    };
    walk(walk, l.root, nullptr);
    if (walked != order)
        bad("the order tree does not hold the list's records in list order");
    if (!links)
        bad("an order tree node's parent link is wrong");
    if (!heap)
        bad("the order tree is not heap-ordered");
    if (!sums)
        bad("an order tree node's row counts are not the sums of its subtree");
    // Each record's children form a list of their own, checked with that record as the expected
    // parent. inserted keeps adding up across all levels for the total compared by the caller.
    for (PmCnrNode* n : order)
        check_cnr_list_locked(s, pm_cnr_kids(s, n), n, where, inserted, out);
}

void check_container_locked(PmWin* w, std::vector<std::string>* out)
{
    PmCnrState* s = pm_cnr_locked(w->hwnd);
    if (!s)
        return;
    std::string where = describe_locked(w);
    size_t inserted = 0;
    check_cnr_list_locked(*s, s->top, nullptr, where, &inserted, out);
    if (inserted != s->inserted)
        out->push_back(where + ": " + std::to_string(s->inserted) + " records counted as inserted, " +
                       std::to_string(inserted) + " in its lists");
    // A pointer kept by the container counts as live if its record leads back to the very same
    // node and that node is in a list.
    auto live = [&](PmCnrNode* n) {
        return pm_cnr_node_of(*s, n->rec()) == n && n->inserted();
    };
    // Having no cursor is allowed. The cursored record must also carry its emphasis bit, whereas
    // the anchor below only has to be inserted.
    if (s->cursor && (!live(s->cursor) || !(s->cursor->attr & CRA_CURSORED)))
        out->push_back(where + ": the cursored record is not an inserted record with the cursor");
    if (s->anchor && !live(s->anchor))
        out->push_back(where + ": the selection anchor is not an inserted record");
    // Each set is paired with the attribute bit that its members must carry.
    const std::pair<const std::unordered_set<PmCnrNode*>*, ULONG> sets[] = {
        {&s->selected, CRA_SELECTED}, {&s->source, CRA_SOURCE}, {&s->inuse, CRA_INUSE}, {&s->target, CRA_TARGET}};
    for (auto& [set, bit] : sets)
        for (PmCnrNode* n : *set)
            if (!live(n) || !(n->attr & bit))
                out->push_back(where + ": an emphasis set holds a record that is not inserted or lacks the emphasis");
    size_t held = 0, slab_live = 0;
    pm_cnr_each_record(*s, [&](PmCnrNode* n) {
        held++;
        // The bits beside the flag hold the queue position plus one, so 0 means no place: a value
        // of 3 must find this node at mqueue[2].
        uint32_t at = (n->meas & PM_CNR_QUEUED) ? n->meas & ~PM_CNR_QUEUED : 0;
        if (at && (at > s->mqueue.size() || s->mqueue[at - 1] != n))
            out->push_back(where + ": a record waiting to be measured is not at its place in the queue");
    });
    for (auto& [at, sl] : s->slabs)
        slab_live += sl.live;
    // Three counts have to agree: the container's own total, the records met by walking, and the
    // sum of the live counts kept by the slabs.
    if (held != s->records || slab_live != s->records)
        out->push_back(where + ": " + std::to_string(s->records) + " records counted as held, " +
                       std::to_string(held) + " live in its slabs, " + std::to_string(slab_live) + " by their counts");
    size_t cols = 0;
    for (auto& [fi, f] : s->fields)
        cols += f.inserted;
    if (cols != s->cols.size())
        out->push_back(where + ": " + std::to_string(s->cols.size()) + " columns in order, " + std::to_string(cols) +
                       " marked inserted");
}

} // namespace

std::vector<std::string> window_tree_problems()
{
    // These three are read before the lock is taken, so they can be slightly older than the tree
    // they are compared with if another thread is busy.
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    HWND active = WinQueryActiveWindow(HWND_DESKTOP);
    HWND capture = WinQueryCapture(HWND_DESKTOP);
    std::vector<std::string> out;
    PmStateLock lk;
    const HWND desktop = pm_desktop_locked(), object = pm_object_locked();
    const std::vector<HWND> all = pm_all_windows_locked();
    for (HWND h : all)
    {
        PmWin* w = pm_win_locked(h);
        if (!w)
            continue;
        const std::string me = describe_locked(w);
        const bool root = h == desktop || h == object;
        // Sorting brings equal handles together, so one pass finds duplicates. It works on a copy
        // because the order of the real list must not change.
        std::vector<HWND> kids = w->children;
        std::sort(kids.begin(), kids.end());
        if (std::adjacent_find(kids.begin(), kids.end()) != kids.end())
            out.push_back(me + ": a child is listed twice");
        for (HWND c : w->children)
        {
            PmWin* cw = pm_win_locked(c);
            if (!cw || cw->hwnd != c)
                out.push_back(me + ": lists child " + hwnd_str(c) + ", which is gone");
            else if (cw->parent != h)
                out.push_back(me + ": lists child " + hwnd_str(c) + ", whose parent is " + hwnd_str(cw->parent));
        }
        // The desktop and the object window are the tops of the tree, so the parent, owner and
        // queue checks do not apply to them.
        if (root)
            continue;
        PmWin* p = pm_win_locked(w->parent);
        if (!p || p->hwnd != w->parent)
            out.push_back(me + ": its parent " + hwnd_str(w->parent) + " is gone");
        else if (std::count(p->children.begin(), p->children.end(), h) != 1)
            out.push_back(me + ": its parent " + hwnd_str(w->parent) + " does not list it once");
        // Up the parents to the desktop or the object window.
        size_t steps = 0;
        PmWin* up = w;
        // A chain without a ring cannot have more steps than there are windows, so the limit ends
        // the climb when the parents run in a circle.
        while (up && up->hwnd != desktop && up->hwnd != object && steps++ <= all.size())
            up = pm_win_locked(up->parent);
        if (!up || steps > all.size())
            out.push_back(me + ": its parents do not lead to the desktop or the object window");
        // A stale owner reads as none; but top-level windows go with their owner.
        const bool top_level = w->parent == desktop || w->parent == object;
        if (w->owner)
        {
            PmWin* o = pm_win_locked(w->owner);
            if (!o || o->hwnd != w->owner)
            {
                // A stale owner is a problem for a top-level window alone, since it should have
                // been destroyed along with its owner; a child may keep the old handle.
                if (top_level)
                    out.push_back(me + ": a top-level window that outlived its owner " + hwnd_str(w->owner));
            }
            else if (w->owner == h)
                out.push_back(me + ": owns itself");
            else
            {
                size_t n = 0;
                // Two kinds of ring end here: one that comes back to this window, as when A owns B
                // and B owns A, and one further up that never does, which the step count catches.
                for (PmWin* x = o; x && x->owner && n <= all.size(); x = pm_win_locked(x->owner))
                    if (x->owner == h || ++n > all.size())
                    {
                        out.push_back(me + ": its owners form a ring");
                        break;
                    }
            }
        }
        // (Another thread may be destroying its windows now.)
        if (w->destroying && w->tid == PlatThreadId())
            out.push_back(me + ": left half destroyed");
        if (!w->q || !w->q->alive)
            out.push_back(me + ": its thread's queue is gone");
        if (w->active && h != active)
            out.push_back(me + ": marked active, but the active window is " + hwnd_str(active));
        if (w->cls && w->cls->name == WC_CONTAINER)
            check_container_locked(w, &out);
    }
    // This is the other half of the active check: above, a marked window must be the active one,
    // and here the active one must be marked and be a child of the desktop.
    if (active)
    {
        PmWin* a = pm_win_locked(active);
        if (!a || a->parent != desktop)
            out.push_back("the active window " + hwnd_str(active) + " is not a top-level window");
        else if (!a->active)
            out.push_back("the active window " + hwnd_str(active) + " is not marked active");
    }
    // A value of 0 means that nobody has the focus or the capture, which is fine; otherwise the
    // window must exist and its thread's queue must still be alive.
    for (auto [name, h] : {std::pair<const char*, HWND>{"focus", focus}, {"capture", capture}})
        if (h)
        {
            PmWin* w = pm_win_locked(h);
            if (!w || !w->q || !w->q->alive)
                out.push_back(std::string("the ") + name + " window " + hwnd_str(h) + " has no live queue");
        }
    return out;
}

std::vector<HWND> live_windows()
{
    PmStateLock lk;
    // The caller gets a copy, so a handle in it may belong to a window destroyed since the lock
    // was released.
    return pm_all_windows_locked();
}

std::string window_label(HWND h)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(h);
    // A destroyed window still gets a usable label built from its handle alone, so failure
    // messages can name it.
    return w ? describe_locked(w) : "window " + hwnd_str(h) + " (gone)";
}

bool posted_now()
{
    return pm_in_posted_msg();
}

} // namespace pmtest
