// Item order of the container's records: each sibling list is a doubly linked list and a treap
// over the same nodes (priorities hashed from the nodes' addresses, heap-ordered), whose subtree
// sums count the rows the nodes show, so that positions are found in logarithmic time.
#include "platform/pm/container_internal.h"

namespace {

// Keeps sibling order, row counts and treap shape in step, and converts between a record and its
// position in the view. Changes go through link, unlink or relink, which fix the links and the
// treap and then recount upwards: through the treap to the list's root, then on to the parent
// record, whose own row count includes its children's total. Lookups rely on those sums: one
// climbs from a node to get its index, the other descends from the top list's root to find the
// node at an index. Filtered records stay linked but count zero.
uint32_t own_flat(const PmCnrNode* n)
{
    return (n->attr & CRA_FILTERED) ? 0 : 1;
}

uint32_t flat_of(const PmCnrNode* n)
{
    return n ? n->flat : 0;
}

uint32_t rows_of(const PmCnrNode* n)
{
    return n ? n->rows : 0;
}

// Trusts the sums of both treap children and of n's own child list, so those must be up to date
// first.
void pull(const PmCnrState& s, PmCnrNode* n)
{
    n->flat = own_flat(n) + flat_of(n->tl) + flat_of(n->tr);
    n->rows = pm_cnr_own_rows(s, n) + rows_of(n->tl) + rows_of(n->tr);
}

void fix_up(const PmCnrState& s, PmCnrNode* n)
{
    for (; n; n = n->tp)
        pull(s, n);
}

// Replaces child `from` of p (or the list's root) by `to`.
void replace_child(PmCnrList& l, PmCnrNode* p, PmCnrNode* from, PmCnrNode* to)
{
    if (!p)
        l.root = to;
    else if (p->tl == from)
        p->tl = to;
    else
        p->tr = to;
    if (to)
        to->tp = p;
}

// Lifts x above its treap parent.
void rotate_up(const PmCnrState& s, PmCnrList& l, PmCnrNode* x)
{
    PmCnrNode* p = x->tp;
    PmCnrNode* g = p->tp;
    if (p->tl == x)
    {
        p->tl = x->tr;
        if (x->tr)
            x->tr->tp = p;
        x->tr = p;
    }
    else
    {
        p->tr = x->tl;
        if (x->tl)
            x->tl->tp = p;
        x->tl = p;
    }
    p->tp = x;
    replace_child(l, g, p, x);
    // p is now below x, so its sums have to be made before x's, which include them.
    pull(s, p);
    pull(s, x);
}

PmCnrNode* leftmost(PmCnrNode* n)
{
    while (n && n->tl)
        n = n->tl;
    return n;
}

// Builds the treap of a list from the nodes in order (a Cartesian tree of the priorities), in
// linear time; each node's sums are made when its subtree is complete. Walks the vector rather
// than the links, so that the nodes' memory is fetched ahead.
void rebuild(const PmCnrState& s, PmCnrList& l, const std::vector<PmCnrNode*>& order)
{
    std::vector<std::pair<PmCnrNode*, uint64_t>> st;
    for (size_t i = 0; i < order.size(); i++)
    {
        pm_cnr_fetch_ahead(order, i);
        PmCnrNode* x = order[i];
        x->tl = x->tr = x->tp = nullptr;
        uint64_t prio = pm_cnr_prio(x);
        PmCnrNode* last = nullptr;
        // The stack holds the right spine built so far. A popped node gets no further children, so
        // its sums are final. With priorities 5, 2, 9, the 9 pops 2 and then 5, and takes 5 (with
        // 2 on its right) as left child.
        while (!st.empty() && st.back().second < prio)
        {
            last = st.back().first;
            st.pop_back();
            pull(s, last);
        }
        x->tl = last;
        if (last)
            last->tp = x;
        if (!st.empty())
        {
            // Overwrites the link to the subtree just popped, which now hangs to the left of x.
            st.back().first->tr = x;
            x->tp = st.back().first;
        }
        st.push_back({x, prio});
    }
    while (!st.empty())
    {
        pull(s, st.back().first);
        st.pop_back();
    }
    PmCnrNode* r = order.empty() ? nullptr : order.front();
    while (r && r->tp)
        r = r->tp;
    l.root = r;
}

} // namespace

// An unfiltered record owns its own row plus, when expanded, all rows of its child list: 4 for one
// with three plain children, 1 once collapsed. A filtered record hides its children too.
uint32_t pm_cnr_own_rows(const PmCnrState& s, const PmCnrNode* n)
{
    if (n->attr & CRA_FILTERED)
        return 0;
    return 1 + ((n->attr & CRA_EXPANDED) && (n->attr & PM_CNR_KIDS) ? rows_of(pm_cnr_kids(s, n).root) : 0);
}

// Asking for a record's list also marks it as having one; counting and walking test that flag
// before they look the list up.
PmCnrList& pm_cnr_list(PmCnrState& s, PmCnrNode* p)
{
    if (!p)
        return s.top;
    p->attr |= PM_CNR_KIDS;
    return s.kids[p];
}

// Does not recount, so n's sums stay as they were until pm_cnr_recount runs.
void pm_cnr_drop_kids(PmCnrState& s, PmCnrNode* n)
{
    if (n->attr & PM_CNR_KIDS)
        s.kids.erase(n);
    n->attr &= ~PM_CNR_KIDS;
}

// Does not stop at a collapsed ancestor; it goes on through every enclosing list to the top.
void pm_cnr_recount(const PmCnrState& s, PmCnrNode* n)
{
    while (n)
    {
        fix_up(s, n);
        n = n->parent;
    }
}

// Inserts n behind `after`, which must be in p's list, or at the front when `after` is null.
void pm_cnr_link(PmCnrState& s, PmCnrNode* p, PmCnrNode* after, PmCnrNode* n)
{
    PmCnrList& l = pm_cnr_list(s, p);
    n->parent = p;
    n->tl = n->tr = n->tp = nullptr;
    uint64_t prio = pm_cnr_prio(n);
    // Item order.
    n->prev = after;
    n->next = after ? after->next : l.first;
    if (n->next)
        n->next->prev = n;
    else
        l.last = n;
    if (after)
        after->next = n;
    else
        l.first = n;
    l.count++;
    // Treap: n goes in as the in-order successor of `after`, then rises to its place.
    if (!l.root)
        l.root = n;
    else if (!after)
    {
        PmCnrNode* y = leftmost(l.root);
        y->tl = n;
        n->tp = y;
    }
    else if (!after->tr)
    {
        after->tr = n;
        n->tp = after;
    }
    else
    {
        // The leftmost node of the right subtree has a free left slot, and that slot comes
        // directly after `after` in order.
        PmCnrNode* y = leftmost(after->tr);
        y->tl = n;
        n->tp = y;
    }
    pull(s, n);
    while (n->tp && pm_cnr_prio(n->tp) < prio)
        rotate_up(s, l, n);
    // The nodes above n's final place have not counted it yet; this starts at n and reaches them
    // all.
    pm_cnr_recount(s, n);
}

void pm_cnr_unlink(PmCnrState& s, PmCnrNode* n)
{
    PmCnrList& l = pm_cnr_list(s, n->parent);
    if (n->prev)
        n->prev->next = n->next;
    else
        l.first = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        l.last = n->prev;
    l.count--;
    // Treap: n sinks until it has at most one child, which then takes its place.
    while (n->tl && n->tr)
        rotate_up(s, l, pm_cnr_prio(n->tl) > pm_cnr_prio(n->tr) ? n->tl : n->tr);
    PmCnrNode* child = n->tl ? n->tl : n->tr;
    PmCnrNode* p = n->tp;
    replace_child(l, p, n, child);
    // If n was the root, the child's sums still hold and only the parent record needs a recount;
    // otherwise the climb starts at the node that lost n.
    if (p)
        pm_cnr_recount(s, p);
    else
        pm_cnr_recount(s, n->parent);
    n->tl = n->tr = n->tp = nullptr;
    n->prev = n->next = nullptr;
    n->parent = nullptr;
}

// Replaces p's whole list with `order`, which may be empty. It does not set the nodes' parent, so
// that must already be p.
void pm_cnr_relink(PmCnrState& s, PmCnrNode* p, const std::vector<PmCnrNode*>& order)
{
    PmCnrList& l = pm_cnr_list(s, p);
    PmCnrNode* prev = nullptr;
    for (size_t i = 0; i < order.size(); i++)
    {
        pm_cnr_fetch_ahead(order, i);
        PmCnrNode* x = order[i];
        x->prev = prev;
        x->next = nullptr;
        if (prev)
            prev->next = x;
        prev = x;
    }
    l.first = order.empty() ? nullptr : order.front();
    l.last = prev;
    l.count = order.size();
    rebuild(s, l, order);
    pm_cnr_recount(s, p);
}

// Counts within n's own list only. Each step up from a right child adds the parent and its left
// subtree: with A owning 3 rows, B as root owning 1, and C on B's right, C has 4 rows before it.
uint32_t pm_cnr_rows_before(const PmCnrState& s, const PmCnrNode* n)
{
    uint32_t r = rows_of(n->tl);
    for (const PmCnrNode* c = n; c->tp; c = c->tp)
        if (c == c->tp->tr)
            r += rows_of(c->tp->tl) + pm_cnr_own_rows(s, c->tp);
    return r;
}

uint32_t pm_cnr_flat_before(const PmCnrNode* n)
{
    uint32_t r = flat_of(n->tl);
    for (const PmCnrNode* c = n; c->tp; c = c->tp)
        if (c == c->tp->tr)
            r += flat_of(c->tp->tl) + own_flat(c->tp);
    return r;
}

int pm_cnr_depth(const PmCnrNode* n)
{
    int d = 0;
    for (n = n->parent; n; n = n->parent)
        d++;
    return d;
}

// Preorder over the whole tree, including filtered records and the children of collapsed ones.
PmCnrNode* pm_cnr_next_all(const PmCnrState& s, const PmCnrNode* n)
{
    if (n->attr & PM_CNR_KIDS)
        if (PmCnrNode* c = pm_cnr_kids(s, n).first)
            return c;
    for (; n; n = n->parent)
        if (n->next)
            return n->next;
    return nullptr;
}

ULONG pm_cnr_view(const PmCnrState& s)
{
    ULONG v = s.info.flWindowAttr & CV_VIEWMASK;
    // The order decides when several view bits are set: CV_TREE with CV_ICON counts as tree.
    for (ULONG b : {CV_TREE, CV_DETAIL, CV_NAME, CV_TEXT, CV_ICON})
        if (v & b)
            return b;
    return CV_ICON;
}

bool pm_cnr_shown(const PmCnrState& s, const PmCnrNode* n)
{
    if (!n->inserted() || (n->attr & CRA_FILTERED))
        return false;
    if (pm_cnr_view(s) != CV_TREE)
        return !n->parent;
    for (const PmCnrNode* p = n->parent; p; p = p->parent)
        if ((p->attr & CRA_FILTERED) || !(p->attr & CRA_EXPANDED))
            return false;
    return true;
}

long pm_cnr_index(const PmCnrState& s, const PmCnrNode* n)
{
    if (!pm_cnr_shown(s, n))
        return -1;
    if (pm_cnr_view(s) != CV_TREE)
        return (long)pm_cnr_flat_before(n);
    long r = pm_cnr_rows_before(s, n);
    // The 1 is the ancestor's own row. A second child whose parent has 2 rows before it gets 1 + 1
    // + 2 = 4.
    for (const PmCnrNode* p = n->parent; p; p = p->parent)
        r += 1 + (long)pm_cnr_rows_before(s, p);
    return r;
}

// The inverse of pm_cnr_index; nullptr for a negative index or one past the last row.
PmCnrNode* pm_cnr_at(const PmCnrState& s, long index)
{
    if (index < 0)
        return nullptr;
    uint64_t r = (uint64_t)index;
    if (pm_cnr_view(s) != CV_TREE)
    {
        PmCnrNode* n = s.top.root;
        while (n)
        {
            uint32_t l = flat_of(n->tl);
            if (r < l)
            {
                n = n->tl;
                continue;
            }
            r -= l;
            uint32_t own = own_flat(n);
            if (r < own)
                return n;
            r -= own;
            n = n->tr;
        }
        return nullptr;
    }
    PmCnrNode* n = s.top.root;
    while (n)
    {
        uint32_t l = rows_of(n->tl);
        if (r < l)
        {
            n = n->tl;
            continue;
        }
        r -= l;
        uint32_t own = pm_cnr_own_rows(s, n);
        if (r < own)
        {
            // Within a record's rows, 0 is the record itself and the rest lie in its child list.
            // With r = 2 the search goes on there with r = 1, the second child if the children are
            // plain.
            if (r == 0)
                return n;
            r -= 1; // into its children
            n = pm_cnr_kids(s, n).root;
            continue;
        }
        r -= own;
        n = n->tr;
    }
    return nullptr;
}
