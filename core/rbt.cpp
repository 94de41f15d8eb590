// Red-black tree of opaque item pointers.
#include "core/rbt.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/log.h"

namespace
{

// Holds the tree's mutex for a scope; a request that failed leaves the scope unlocked.
class TreeLock
{
public:
    // held_ remembers whether the request succeeded, so that the destructor releases only a mutex
    // this scope really owns.
    explicit TreeLock(SemRecord* mutex) : mutex_(mutex), held_(MutexAcquire(mutex, -1) == SEM_RC_DONE) {}
    ~TreeLock()
    {
        if (held_)
            MutexRelease(mutex_);
    }
    // A copy would release the same mutex a second time.
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

private:
    SemRecord* mutex_;
    bool held_;
};

inline RbtLink* parent_of(const RbtLink* l)
{
    return rbt_link_parent(l);
}

// The colour sits in bit 0 of the parent word, which is free because links are aligned to more
// than one byte. Code that writes parent directly must therefore set the colour along with the
// pointer.
inline bool red(const RbtLink* l)
{
    return l->parent & 1;
}

// Keeps the link's colour, so relinking and rotating do not disturb the colours; those are changed
// separately.
inline void set_parent(RbtLink* l, RbtLink* p)
{
    l->parent = reinterpret_cast<uintptr_t>(p) | (l->parent & 1);
}

inline void set_red(RbtLink* l)
{
    l->parent |= 1;
}

inline void set_black(RbtLink* l)
{
    l->parent &= ~(uintptr_t)1;
}

inline void copy_colour(RbtLink* to, const RbtLink* from)
{
    to->parent = (to->parent & ~(uintptr_t)1) | (from->parent & 1);
}

// A plain tree carries the offset -1. Offset 0 is a valid linked tree whose link comes first in
// the item.
inline bool linked_form(const RbtTree* t)
{
    return t->link_offset >= 0;
}

// In a plain tree the link is the start of an RbtNode that points to the item. In a linked tree
// the link lies inside the item: with offset 16, a link at 0x1010 belongs to the item at 0x1000.
inline void* item_at(ptrdiff_t link_offset, const RbtLink* l)
{
    if (link_offset < 0)
        return reinterpret_cast<const RbtNode*>(l)->item;
    return const_cast<char*>(reinterpret_cast<const char*>(l) - link_offset);
}

inline void* item_of(const RbtTree* t, const RbtLink* l)
{
    return item_at(t->link_offset, l);
}

// For linked trees only; the offset -1 of a plain tree would give an address outside the item.
inline RbtLink* link_of(const RbtTree* t, const void* item)
{
    return reinterpret_cast<RbtLink*>(const_cast<char*>(static_cast<const char*>(item) + t->link_offset));
}

// A tree's compare with what it needs, read once per search (the callback cannot change them).
struct Compare
{
    RbtCompare compare;
    void* context;
    ptrdiff_t link_offset;

    explicit Compare(const RbtTree* t) : compare(t->compare), context(t->context), link_offset(t->link_offset) {}
    // The key is always the first argument, so a negative result means that the key belongs to the
    // left of the node.
    int operator()(const void* key, const RbtLink* n) const
    {
        return compare(key, item_at(link_offset, n), context);
    }
};

// A search step waits for the item behind the node (the compare); fetching both children
// meanwhile overlaps the next step's cache miss with it.
inline void prefetch_children(const RbtLink* n)
{
    __builtin_prefetch(n->left);
    __builtin_prefetch(n->right);
}

// The sentinel is part of the tree structure and stands for every empty link and for the root's
// parent. Links hold its address, so an RbtTree must not be copied or moved in memory.
inline RbtLink* nil_of(const RbtTree* t)
{
    return const_cast<RbtLink*>(&t->sentinel);
}

RbtLink* minimum(RbtLink* n, const RbtLink* nil)
{
    while (n->left != nil)
        n = n->left;
    return n;
}

RbtLink* maximum(RbtLink* n, const RbtLink* nil)
{
    while (n->right != nil)
        n = n->right;
    return n;
}

// Next link in key order, or nil after the last one. Without a right subtree it climbs until it
// leaves a left child: with root 2 over 1 and 3, 1 leads to 2, while 3 climbs through 2 to nil.
RbtLink* successor(RbtLink* n, const RbtLink* nil)
{
    if (n->right != nil)
        return minimum(n->right, nil);
    RbtLink* p = parent_of(n);
    while (p != nil && n == p->right)
    {
        n = p;
        p = parent_of(p);
    }
    return p;
}

RbtLink* predecessor(RbtLink* n, const RbtLink* nil)
{
    if (n->left != nil)
        return maximum(n->left, nil);
    RbtLink* p = parent_of(n);
    while (p != nil && n == p->left)
    {
        n = p;
        p = parent_of(p);
    }
    return p;
}

// Puts v where u hangs (v may be the sentinel: its parent is set for the delete fix-up).
void replace_child(RbtTree* t, RbtLink* u, RbtLink* v)
{
    // u's parent word must still be intact here. u's children are not touched; handing them on is
    // the caller's part.
    RbtLink* p = parent_of(u);
    if (p == &t->sentinel)
        t->root = v;
    else if (u == p->left)
        p->left = v;
    else
        p->right = v;
    set_parent(v, p);
}

// Raises x's right child y into x's place and hands y's left subtree to x. The key order stays the
// same, and so do the colours, which the callers set themselves.
void rbt__left_rotate(RbtTree* t, RbtLink* x)
{
    RbtLink* nil = &t->sentinel;
    if (x == nil || x->right == nil)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "rbt__left_rotate: Invalid input - bad pointers.");
        return;
    }
    RbtLink* y = x->right;
    x->right = y->left;
    // The sentinel is skipped because its parent word may be holding the position of a removed
    // link during a delete.
    if (y->left != nil)
        set_parent(y->left, x);
    replace_child(t, x, y);
    y->left = x;
    set_parent(x, y);
}

void rbt__right_rotate(RbtTree* t, RbtLink* x)
{
    RbtLink* nil = &t->sentinel;
    if (x == nil || x->left == nil)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "rbt__right_rotate: Invalid input - bad pointers.");
        return;
    }
    RbtLink* y = x->left;
    x->left = y->right;
    if (y->right != nil)
        set_parent(y->right, x);
    replace_child(t, x, y);
    y->right = x;
    set_parent(x, y);
}

// Repairs a red link z under a red parent, the one rule an insert can break. The root is black, so
// a red parent is not the root and the grandparent g is a real link. The uncle may be the
// sentinel, which counts as black.
void insert_fixup(RbtTree* t, RbtLink* z)
{
    while (z != t->root && red(parent_of(z)))
    {
        RbtLink* p = parent_of(z);
        RbtLink* g = parent_of(p);
        if (p == g->left)
        {
            RbtLink* uncle = g->right;
            // With a red uncle, recolouring is enough: both paths below g keep their black count,
            // but g is now red and may clash with its own parent, so the work goes on two levels
            // up.
            if (red(uncle))
            {
                set_black(p);
                set_black(uncle);
                set_red(g);
                z = g;
                continue;
            }
            // An inner z is first turned outward, as the rotation at g needs the red pair in one
            // line. Inserting 3, 1, 2 gives z = 2 below 1 below 3; after the left rotation at 1, z
            // is 1 and p is 2, and the right rotation at 3 makes 2 the root.
            if (z == p->right)
            {
                z = p;
                rbt__left_rotate(t, z);
                p = parent_of(z);
            }
            set_black(p);
            set_red(g);
            rbt__right_rotate(t, g);
        }
        else
        {
            RbtLink* uncle = g->left;
            if (red(uncle))
            {
                set_black(p);
                set_black(uncle);
                set_red(g);
                z = g;
                continue;
            }
            // Mirror case of the inner z above. An outer z goes straight on: inserting 1, 2, 3
            // paints 2 black and 1 red, and the left rotation at 1 leaves 2 on top of two red
            // links.
            if (z == p->left)
            {
                z = p;
                rbt__right_rotate(t, z);
                p = parent_of(z);
            }
            set_black(p);
            set_red(g);
            rbt__left_rotate(t, g);
        }
    }
    // Recolouring may have turned the root red. Painting it black adds one to every path alike, so
    // the counts stay equal.
    set_black(t->root);
}

// Paths through x are one black link short. Each round either repairs that near x or moves the
// shortage up to the parent; a red x ends it by turning black. x may be the sentinel, whose parent
// word unlink has set for this purpose.
void delete_fixup(RbtTree* t, RbtLink* x)
{
    while (x != t->root && !red(x))
    {
        RbtLink* p = parent_of(x);
        if (x == p->left)
        {
            RbtLink* w = p->right;
            // A red sibling is rotated above p, which gives x a black sibling and leads to one of
            // the cases below. w is a real link, since its side has a black link more than x's
            // side.
            if (red(w))
            {
                set_black(w);
                set_red(p);
                rbt__left_rotate(t, p);
                w = p->right;
            }
            // Painting w red makes its side short as well, so the whole subtree of p is now short
            // and p becomes the new x. If p is red, the loop ends and p is painted black.
            if (!red(w->left) && !red(w->right))
            {
                set_red(w);
                x = p;
                continue;
            }
            // Only the near child of w is red. Rotating at w brings a red link to the far side,
            // where the final step needs it.
            if (!red(w->right))
            {
                set_black(w->left);
                set_red(w);
                rbt__right_rotate(t, w);
                w = p->right;
            }
            // w takes over p's place and colour, and p moves down black on x's side, supplying the
            // missing black link. Making w's far child black replaces w on the other side. Nothing
            // above changes, so x is set to the root to end the loop.
            copy_colour(w, p);
            set_black(p);
            set_black(w->right);
            rbt__left_rotate(t, p);
            x = t->root;
        }
        else
        {
            RbtLink* w = p->left;
            if (red(w))
            {
                set_black(w);
                set_red(p);
                rbt__right_rotate(t, p);
                w = p->left;
            }
            if (!red(w->right) && !red(w->left))
            {
                set_red(w);
                x = p;
                continue;
            }
            if (!red(w->left))
            {
                set_black(w->right);
                set_red(w);
                rbt__left_rotate(t, w);
                w = p->left;
            }
            copy_colour(w, p);
            set_black(p);
            set_black(w->left);
            rbt__right_rotate(t, p);
            x = t->root;
        }
    }
    set_black(x);
}

// The link holding the item equal to key, or NULL.
RbtLink* find_link(const RbtTree* t, const void* key)
{
    const RbtLink* nil = &t->sentinel;
    const Compare compare(t);
    RbtLink* n = t->root;
    while (n != nil)
    {
        prefetch_children(n);
        int c = compare(key, n);
        if (c == 0)
            return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

// Search for the item; when no equal one is stored, links it in (a new node of a plain tree, the
// item's own link of a linked tree). Returns the item stored under its key; NULL when out of
// memory or the item's link is in use. The caller holds the tree's mutex.
void* rbt__traverse(RbtTree* t, void* item)
{
    RbtLink* nil = &t->sentinel;
    RbtLink* parent = nil;
    RbtLink* n = t->root;
    const Compare compare(t);
    int c = 0;
    while (n != nil)
    {
        prefetch_children(n);
        c = compare(item, n);
        // A duplicate is not stored. The caller gets the item already there and can recognise this
        // by comparing pointers.
        if (c == 0)
            return item_of(t, n);
        parent = n;
        n = c < 0 ? n->left : n->right;
    }
    RbtLink* z;
    if (linked_form(t))
    {
        z = link_of(t, item);
        // A link must be in its reset state before an insert. release_link restores that state on
        // removal, so the same item can be inserted again later.
        if (rbt_linked(z))
        {
            log_vwrite(1, LOG_TYPE_ERROR, "rbt_insert: [%p] is in another tree", item);
            return nullptr;
        }
    }
    else
    {
        auto* node = static_cast<RbtNode*>(std::malloc(sizeof(RbtNode)));
        if (!node)
        {
            log_vwrite(1, LOG_TYPE_FATAL, "rbt__traverse: No memory. Is insert [%d]", 1);
            return nullptr;
        }
        node->item = item;
        z = &node->link;
    }
    z->left = z->right = nil;
    // A new link starts red because that leaves the black count of every path unchanged; only a
    // red parent can then be wrong, and insert_fixup deals with it.
    z->parent = reinterpret_cast<uintptr_t>(parent) | 1; // red
    t->count++;
    // c still holds the last comparison, the one with parent, and so tells the side.
    if (parent == nil)
        t->root = z;
    else if (c < 0)
        parent->left = z;
    else
        parent->right = z;
    insert_fixup(t, z);
    return item;
}

// FIRST and LAST ignore the key. The other modes search once and then pick the match or a
// neighbour. On a miss, EXACT, NEXT and PREV give NULL, while EQ_NEXT, EQ_PREV, LESS and GREATER
// still find the nearest item on their side.
void* rbt__lookup(const RbtTree* t, const void* key, int mode)
{
    RbtLink* nil = nil_of(t);
    if (mode == RBT_LOOKUP_FIRST || mode == RBT_LOOKUP_LAST)
    {
        if (t->root == nil)
            return nullptr;
        return item_of(t, mode == RBT_LOOKUP_FIRST ? minimum(t->root, nil) : maximum(t->root, nil));
    }
    // Relies on the mode constants from EXACT to PREV forming one unbroken range.
    bool valid = mode >= RBT_LOOKUP_EXACT && mode <= RBT_LOOKUP_PREV;
    if (!key)
    {
        if (!valid)
            log_vwrite(1, LOG_TYPE_ERROR,
                       "rbt__lookup: Lookup reached a place it should not have. found [%d]; mode [%d]", 0, mode);
        return nullptr;
    }
    RbtLink* last = nil;
    RbtLink* n = t->root;
    const Compare compare(t);
    int c = 0;
    while (n != nil)
    {
        prefetch_children(n);
        last = n;
        c = compare(key, n);
        if (c == 0)
            break;
        n = c < 0 ? n->left : n->right;
    }
    bool found = n != nil;
    RbtLink* r = nil;
    if (found)
    {
        switch (mode)
        {
        case RBT_LOOKUP_EXACT:
        case RBT_LOOKUP_EQ_NEXT:
        case RBT_LOOKUP_EQ_PREV:
            r = n;
            break;
        case RBT_LOOKUP_LESS:
        case RBT_LOOKUP_PREV:
            r = predecessor(n, nil);
            break;
        case RBT_LOOKUP_GREATER:
        case RBT_LOOKUP_NEXT:
            r = successor(n, nil);
            break;
        default:
            break;
        }
    }
    else if (last != nil)
    {
        switch (mode)
        {
        case RBT_LOOKUP_EQ_NEXT:
        case RBT_LOOKUP_GREATER:
            r = c < 0 ? last : successor(last, nil);
            break;
        case RBT_LOOKUP_EQ_PREV:
        case RBT_LOOKUP_LESS:
            r = c > 0 ? last : predecessor(last, nil);
            break;
        default:
            break;
        }
    }
    if (!valid)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "rbt__lookup: Lookup reached a place it should not have. found [%d]; mode [%d]",
                   found ? 1 : 0, mode);
        return nullptr;
    }
    return r == nil ? nullptr : item_of(t, r);
}

// A leaf is visited once, with 3; any other link three times: 0 before its left subtree, 1 between
// the two and 2 after the right one. For 2 over 1 and 3 the calls are 2/0, 1/3, 2/1, 3/3, 2/2.
// Results from below are dropped, so a visitor can't stop the walk, and it must not change the
// tree, whose links are read after its calls.
void* rbt__walk(const RbtTree* t, RbtLink* n, RbtVisit visit, int depth, void* user_data)
{
    const RbtLink* nil = &t->sentinel;
    void* item = item_of(t, n);
    if (n->left == nil && n->right == nil)
        return visit(item, 3, depth, user_data);
    visit(item, 0, depth, user_data);
    if (n->left != nil)
        rbt__walk(t, n->left, visit, depth + 1, user_data);
    visit(item, 1, depth, user_data);
    if (n->right != nil)
        rbt__walk(t, n->right, visit, depth + 1, user_data);
    return visit(item, 2, depth, user_data);
}

// After rbt_fill_sorted a plain tree may mix block nodes with nodes allocated one by one by later
// inserts, so the origin of each node is checked by its address.
bool in_block(const RbtTree* t, const RbtLink* l)
{
    auto* n = reinterpret_cast<const RbtNode*>(l);
    return t->block && n >= t->block && n < t->block + t->block_count;
}

// A link leaves the tree: a linked tree's is reset, a plain tree's node freed unless it lies in
// the block (freed with the block).
void release_link(const RbtTree* t, RbtLink* l)
{
    if (linked_form(t))
        *l = RbtLink{};
    else if (!in_block(t, l))
        std::free(l);
}

void rbt__destroy_nodes(const RbtTree* t, RbtLink* n)
{
    if (n == &t->sentinel)
        return;
    // Both children are read first because release_link frees or clears n.
    RbtLink* left = n->left;
    RbtLink* right = n->right;
    release_link(t, n);
    rbt__destroy_nodes(t, left);
    rbt__destroy_nodes(t, right);
}

void drop_block(RbtTree* t)
{
    std::free(t->block);
    t->block = nullptr;
    t->block_count = 0;
}

// True when the link lies in this tree: its parents lead to this tree's sentinel from its root.
bool in_tree(const RbtTree* t, const RbtLink* l)
{
    const RbtLink* nil = &t->sentinel;
    // A red-black tree of n links is at most 2 * log2(n + 1) deep, so 128 steps are enough for any
    // tree that fits into a 64-bit address space.
    for (int depth = 0; depth < 2 * 64; depth++)
    {
        const RbtLink* p = parent_of(l);
        if (!p || p == l)
            return false; // unlinked, or another tree's sentinel
        // Arriving at the sentinel is not enough: the last link on the way must also be the
        // current root.
        if (p == nil)
            return l == t->root;
        l = p;
    }
    return false;
}

// Unlinks z (a link of the tree); the caller holds the mutex and releases z afterwards.
void unlink(RbtTree* t, RbtLink* z)
{
    RbtLink* nil = &t->sentinel;
    RbtLink* x;
    bool removed_black;
    if (z->left == nil || z->right == nil)
    {
        // Taking out a red link changes no black count, so delete_fixup runs only for a black one.
        removed_black = !red(z);
        x = z->left != nil ? z->left : z->right;
        replace_child(t, z, x);
    }
    else
    {
        // The successor takes z's place and colour.
        RbtLink* y = minimum(z->right, nil);
        // y takes z's colour, so the colour that disappears from the tree is y's own, at y's old
        // place.
        removed_black = !red(y);
        x = y->right;
        // If y is z's direct child, x stays below y. The parent is set even so, since x may be the
        // sentinel and delete_fixup starts from its parent.
        if (parent_of(y) == z)
            set_parent(x, y);
        else
        {
            replace_child(t, y, x);
            y->right = z->right;
            set_parent(y->right, y);
        }
        replace_child(t, z, y);
        y->left = z->left;
        set_parent(y->left, y);
        copy_colour(y, z);
    }
    if (removed_black)
        delete_fixup(t, x);
    nil->parent = reinterpret_cast<uintptr_t>(nil);
    t->count--;
}

// Removes a link of the tree; calls free_item outside the lock (the item is unreachable then,
// and the callback may take locks of its own).
void* remove_link(RbtTree* t, RbtLink* z)
{
    // Read before the node is given another item or released.
    void* removed = item_of(t, z);
    const RbtLink* nil = &t->sentinel;
    if (!linked_form(t) && z->left != nil && z->right != nil)
    {
        // A plain node takes its successor's item, and the successor's node (one child at most)
        // goes: fewer links to rewrite.
        RbtLink* y = minimum(z->right, nil);
        reinterpret_cast<RbtNode*>(z)->item = reinterpret_cast<RbtNode*>(y)->item;
        z = y;
    }
    unlink(t, z);
    release_link(t, z);
    return removed;
}

// Links items[lo, hi) (in the tree's order) as a balanced subtree; links at depth red_depth are
// red, all others black, which keeps every path to an empty link at the same black count (all
// empty links of a tree halved at its midpoints lie on two adjacent levels).
RbtLink* link_balanced(RbtTree* t, RbtLink* const* links, size_t lo, size_t hi, int depth, int red_depth,
                       RbtLink* parent)
{
    RbtLink* nil = &t->sentinel;
    if (lo >= hi)
        return nil;
    // The middle link becomes the root of the range. Five links give index 2 at depth 0, 1 and 4
    // at depth 1, and 0 and 3 at depth 2.
    size_t mid = lo + (hi - lo) / 2;
    RbtLink* n = links[mid];
    n->parent = reinterpret_cast<uintptr_t>(parent) | (depth == red_depth ? 1 : 0);
    n->left = link_balanced(t, links, lo, mid, depth + 1, red_depth, n);
    n->right = link_balanced(t, links, mid + 1, hi, depth + 1, red_depth, n);
    return n;
}

RbtTree* new_tree(RbtCompare compare, RbtFreeItem free_item, void* context, ptrdiff_t link_offset)
{
    auto* t = static_cast<RbtTree*>(std::calloc(1, sizeof(RbtTree)));
    if (!t)
        return nullptr;
    t->compare = compare;
    t->free_item = free_item;
    t->context = context;
    t->link_offset = link_offset;
    // The sentinel points to itself, so minimum and maximum of an empty tree simply return it.
    t->sentinel.left = t->sentinel.right = &t->sentinel;
    t->sentinel.parent = reinterpret_cast<uintptr_t>(&t->sentinel); // black
    t->root = &t->sentinel;
    MutexCreate(&t->mutex, nullptr); // without it the tree runs unlocked
    return t;
}

} // namespace

RbtTree* rbt_create(RbtCompare compare, RbtFreeItem free_item, void* context)
{
    return new_tree(compare, free_item, context, -1);
}

RbtTree* rbt_create_linked(RbtCompare compare, RbtFreeItem free_item, void* context, size_t link_offset)
{
    // A larger offset would turn negative in the cast and be taken for a plain tree.
    if (link_offset > (size_t)PTRDIFF_MAX)
        return nullptr;
    return new_tree(compare, free_item, context, (ptrdiff_t)link_offset);
}

// Releases the tree's own memory without calling free_item; the items remain the caller's. In a
// linked tree the items must still exist, as their links are reset. No other thread may be using
// the tree.
void rbt_destroy(RbtTree* tree)
{
    if (!tree)
        return;
    if (tree->mutex)
        MutexClose(tree->mutex);
    rbt__destroy_nodes(tree, tree->root);
    drop_block(tree);
    std::free(tree);
}

// As in rbt_destroy, the items are not passed to free_item. The tree itself keeps its mutex and
// callbacks and can be filled again.
void rbt_clear(RbtTree* tree)
{
    if (!tree)
        return;
    rbt__destroy_nodes(tree, tree->root);
    drop_block(tree);
    tree->root = &tree->sentinel;
    tree->sentinel.parent = reinterpret_cast<uintptr_t>(&tree->sentinel);
    tree->count = 0;
}

int rbt_count(const RbtTree* tree)
{
    return tree ? tree->count : 0;
}

// Stored items are not sorted again, so on a filled tree the new function must give the same order
// as the old one.
RbtCompare rbt_set_compare(RbtTree* tree, RbtCompare compare)
{
    if (!tree)
        return nullptr;
    RbtCompare old = tree->compare;
    tree->compare = compare;
    return old;
}

// Returns item itself when it was stored, the equal item already present on a duplicate, and NULL
// on failure. NULL items are refused, which keeps that last result unambiguous.
void* rbt_insert(RbtTree* tree, void* item)
{
    if (!tree || !item)
        return nullptr;
    TreeLock lock(tree->mutex);
    return rbt__traverse(tree, item);
}

// Fills an empty tree without a single comparison, so items must already be in ascending order
// without equal keys; this is not checked. count is limited because the tree keeps it as an int.
bool rbt_fill_sorted(RbtTree* tree, void* const* items, size_t count)
{
    if (!tree || (count && !items) || count > (size_t)INT32_MAX)
        return false;
    TreeLock lock(tree->mutex);
    if (tree->root != &tree->sentinel)
        return false;
    // Allocated before any link or block is touched, so running out of memory here leaves the tree
    // and the items as they were.
    std::vector<RbtLink*> links(count);
    if (linked_form(tree))
    {
        // Every link must be free, and each item given once: the links are marked on the way.
        size_t marked = 0;
        for (; marked < count; marked++)
        {
            if (!items[marked] || rbt_linked(link_of(tree, items[marked])))
                break;
            RbtLink* l = link_of(tree, items[marked]);
            // A mark that makes a second mention of the same item fail the test above.
            // link_balanced later overwrites it with the real parent.
            l->parent = 1;
            links[marked] = l;
        }
        if (marked < count)
        {
            log_vwrite(1, LOG_TYPE_ERROR, "rbt_fill_sorted: [%p] is in a tree already", items[marked]);
            // Only the links marked here are reset. The one that stopped the loop may belong to
            // another tree and is left alone.
            for (size_t i = 0; i < marked; i++)
                *links[i] = RbtLink{};
            return false;
        }
        drop_block(tree);
    }
    else
    {
        // The nodes are one block; an empty tree's block has no node in use any more.
        auto* block = count ? static_cast<RbtNode*>(std::malloc(count * sizeof(RbtNode))) : nullptr;
        if (count && !block)
            return false;
        drop_block(tree);
        tree->block = block;
        tree->block_count = count;
        for (size_t i = 0; i < count; i++)
        {
            block[i].item = items[i];
            links[i] = &block[i].link;
        }
    }
    int levels = 0; // depth of the deepest level
    // Five items pass 2 and 4 but not 8, so levels is 2 and the links at depth 2 become red.
    while (((size_t)2 << levels) <= count)
        levels++;
    // Counts such as 1, 3 and 7 fill every level, so all links can be black, and -1 matches no
    // depth. Without this case a single item would become a red root.
    bool full = (count & (count + 1)) == 0;
    tree->root = link_balanced(tree, links.data(), 0, count, 0, full ? -1 : levels, &tree->sentinel);
    tree->count = (int)count;
    return true;
}

// Takes no lock; the caller must keep inserts and deletes away while it runs.
void* rbt_find(const RbtTree* tree, const void* key)
{
    if (!tree || !key || tree->root == nil_of(tree))
        return nullptr;
    RbtLink* n = find_link(tree, key);
    return n ? item_of(tree, n) : nullptr;
}

void* rbt_lookup(const RbtTree* tree, const void* key, int mode)
{
    if (!tree)
        return nullptr;
    return rbt__lookup(tree, key, mode);
}

// With a free_item set, the returned pointer may refer to an item already released, so use it only
// as a sign that something was removed.
void* rbt_delete(RbtTree* tree, const void* key)
{
    if (!tree || !key)
        return nullptr;
    void* removed;
    {
        TreeLock lock(tree->mutex);
        if (tree->root == &tree->sentinel)
            return nullptr;
        RbtLink* z = find_link(tree, key);
        if (!z)
            return nullptr;
        removed = remove_link(tree, z);
    }
    // Outside the lock: the item is unreachable, and the callback may take locks of its own.
    if (tree->free_item)
        tree->free_item(removed);
    return removed;
}

// Removes exactly this item, not merely an equal one. A linked tree climbs from the item's own
// link without comparing; a plain tree searches by key and then checks that the stored pointer is
// the same.
void* rbt_remove(RbtTree* tree, void* item)
{
    if (!tree || !item)
        return nullptr;
    {
        TreeLock lock(tree->mutex);
        RbtLink* z;
        if (linked_form(tree))
            z = in_tree(tree, link_of(tree, item)) ? link_of(tree, item) : nullptr;
        else
        {
            z = tree->root == &tree->sentinel ? nullptr : find_link(tree, item);
            if (z && item_of(tree, z) != item)
                z = nullptr;
        }
        if (!z)
            return nullptr;
        remove_link(tree, z);
    }
    if (tree->free_item)
        tree->free_item(item);
    return item;
}

// Returns the result of the root's last visit, or NULL when there is nothing to walk. The root has
// depth 0.
void* rbt_walk(RbtTree* tree, RbtVisit visit, void* user_data)
{
    if (!tree || !visit || tree->root == &tree->sentinel)
        return nullptr;
    return rbt__walk(tree, tree->root, visit, 0, user_data);
}

// Starts a cursor at the smallest item. It refers to the tree and its mutex without owning them,
// so the tree must outlive it; the caller frees it with rbt_close_list.
RbtList* rbt_open_list(RbtTree* tree)
{
    if (!tree)
        return nullptr;
    auto* list = static_cast<RbtList*>(std::malloc(sizeof(RbtList)));
    if (!list)
        return nullptr;
    RbtLink* nil = &tree->sentinel;
    list->root = tree->root;
    list->next = tree->root == nil ? nil : minimum(tree->root, nil);
    list->mutex = tree->mutex;
    list->tree = tree;
    return list;
}

void* rbt_read_list(RbtList* list)
{
    if (!list)
        return nullptr;
    TreeLock lock(list->mutex);
    const RbtLink* nil = &list->tree->sentinel;
    if (list->next == nil)
        return nullptr;
    RbtLink* n = list->next;
    // The cursor moves on before the item is returned, and the mutex covers this one step only.
    // The link it now points to must still be in the tree at the next read.
    list->next = successor(n, nil);
    return item_of(list->tree, n);
}

// Frees the cursor only, not the tree or its items; NULL is accepted.
int rbt_close_list(RbtList* list)
{
    std::free(list);
    return 0;
}
