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
    explicit TreeLock(SemRecord* mutex) : mutex_(mutex), held_(MutexAcquire(mutex, -1) == SEM_RC_DONE) {}
    ~TreeLock()
    {
        if (held_)
            MutexRelease(mutex_);
    }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

private:
    SemRecord* mutex_;
    bool held_;
};

inline int compare(const RbtTree* t, const void* key, const RbtNode* n)
{
    return t->compare(key, n->item, t->context);
}

// A search step waits for the item behind the node (the compare); fetching both children
// meanwhile overlaps the next step's cache miss with it.
inline void prefetch_children(const RbtNode* n)
{
    __builtin_prefetch(n->left);
    __builtin_prefetch(n->right);
}

inline const RbtNode* nil_of(const RbtTree* t)
{
    return &t->sentinel;
}

RbtNode* minimum(RbtNode* n, const RbtNode* nil)
{
    while (n->left != nil)
        n = n->left;
    return n;
}

RbtNode* maximum(RbtNode* n, const RbtNode* nil)
{
    while (n->right != nil)
        n = n->right;
    return n;
}

RbtNode* successor(RbtNode* n, const RbtNode* nil)
{
    if (n->right != nil)
        return minimum(n->right, nil);
    RbtNode* p = n->parent;
    while (p != nil && n == p->right)
    {
        n = p;
        p = p->parent;
    }
    return p;
}

RbtNode* predecessor(RbtNode* n, const RbtNode* nil)
{
    if (n->left != nil)
        return maximum(n->left, nil);
    RbtNode* p = n->parent;
    while (p != nil && n == p->left)
    {
        n = p;
        p = p->parent;
    }
    return p;
}

void rbt__left_rotate(RbtTree* t, RbtNode* x)
{
    RbtNode* nil = &t->sentinel;
    if (x == nil || x->right == nil)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "rbt__left_rotate: Invalid input - bad pointers.");
        return;
    }
    RbtNode* y = x->right;
    x->right = y->left;
    if (y->left != nil)
        y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == nil)
        t->root = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void rbt__right_rotate(RbtTree* t, RbtNode* x)
{
    RbtNode* nil = &t->sentinel;
    if (x == nil || x->left == nil)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "rbt__right_rotate: Invalid input - bad pointers.");
        return;
    }
    RbtNode* y = x->left;
    x->left = y->right;
    if (y->right != nil)
        y->right->parent = x;
    y->parent = x->parent;
    if (x->parent == nil)
        t->root = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

void insert_fixup(RbtTree* t, RbtNode* z)
{
    while (z != t->root && z->parent->colour == RBT_RED)
    {
        RbtNode* p = z->parent;
        RbtNode* g = p->parent;
        if (p == g->left)
        {
            RbtNode* uncle = g->right;
            if (uncle->colour == RBT_RED)
            {
                p->colour = RBT_BLACK;
                uncle->colour = RBT_BLACK;
                g->colour = RBT_RED;
                z = g;
                continue;
            }
            if (z == p->right)
            {
                z = p;
                rbt__left_rotate(t, z);
                p = z->parent;
            }
            p->colour = RBT_BLACK;
            g->colour = RBT_RED;
            rbt__right_rotate(t, g);
        }
        else
        {
            RbtNode* uncle = g->left;
            if (uncle->colour == RBT_RED)
            {
                p->colour = RBT_BLACK;
                uncle->colour = RBT_BLACK;
                g->colour = RBT_RED;
                z = g;
                continue;
            }
            if (z == p->left)
            {
                z = p;
                rbt__right_rotate(t, z);
                p = z->parent;
            }
            p->colour = RBT_BLACK;
            g->colour = RBT_RED;
            rbt__left_rotate(t, g);
        }
    }
    t->root->colour = RBT_BLACK;
}

void delete_fixup(RbtTree* t, RbtNode* x)
{
    while (x != t->root && x->colour == RBT_BLACK)
    {
        RbtNode* p = x->parent;
        if (x == p->left)
        {
            RbtNode* w = p->right;
            if (w->colour == RBT_RED)
            {
                w->colour = RBT_BLACK;
                p->colour = RBT_RED;
                rbt__left_rotate(t, p);
                w = p->right;
            }
            if (w->left->colour == RBT_BLACK && w->right->colour == RBT_BLACK)
            {
                w->colour = RBT_RED;
                x = p;
                continue;
            }
            if (w->right->colour == RBT_BLACK)
            {
                w->left->colour = RBT_BLACK;
                w->colour = RBT_RED;
                rbt__right_rotate(t, w);
                w = p->right;
            }
            w->colour = p->colour;
            p->colour = RBT_BLACK;
            w->right->colour = RBT_BLACK;
            rbt__left_rotate(t, p);
            x = t->root;
        }
        else
        {
            RbtNode* w = p->left;
            if (w->colour == RBT_RED)
            {
                w->colour = RBT_BLACK;
                p->colour = RBT_RED;
                rbt__right_rotate(t, p);
                w = p->left;
            }
            if (w->right->colour == RBT_BLACK && w->left->colour == RBT_BLACK)
            {
                w->colour = RBT_RED;
                x = p;
                continue;
            }
            if (w->left->colour == RBT_BLACK)
            {
                w->right->colour = RBT_BLACK;
                w->colour = RBT_RED;
                rbt__left_rotate(t, w);
                w = p->left;
            }
            w->colour = p->colour;
            p->colour = RBT_BLACK;
            w->left->colour = RBT_BLACK;
            rbt__right_rotate(t, p);
            x = t->root;
        }
    }
    x->colour = RBT_BLACK;
}

// Search for key; with insert set, links a new node for it when it is absent. Returns the node
// holding the equal (or new) item; NULL when absent (or out of memory). The caller holds the
// tree's mutex when inserting.
RbtNode* rbt__traverse(RbtTree* t, const void* key, void* item, bool insert)
{
    RbtNode* nil = &t->sentinel;
    RbtNode* parent = nil;
    RbtNode* n = t->root;
    int c = 0;
    while (n != nil)
    {
        prefetch_children(n);
        c = compare(t, key, n);
        if (c == 0)
            return n;
        parent = n;
        n = c < 0 ? n->left : n->right;
    }
    if (!insert)
        return nullptr;
    auto* z = static_cast<RbtNode*>(std::malloc(sizeof(RbtNode)));
    if (!z)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "rbt__traverse: No memory. Is insert [%d]", 1);
        return nullptr;
    }
    z->item = item;
    z->left = z->right = nil;
    z->parent = parent;
    z->colour = RBT_RED;
    t->count++;
    if (parent == nil)
        t->root = z;
    else if (c < 0)
        parent->left = z;
    else
        parent->right = z;
    insert_fixup(t, z);
    return z;
}

void* rbt__lookup(const RbtTree* t, const void* key, int mode)
{
    RbtNode* nil = const_cast<RbtNode*>(nil_of(t));
    if (mode == RBT_LOOKUP_FIRST || mode == RBT_LOOKUP_LAST)
    {
        if (t->root == nil)
            return nullptr;
        return (mode == RBT_LOOKUP_FIRST ? minimum(t->root, nil) : maximum(t->root, nil))->item;
    }
    bool valid = mode >= RBT_LOOKUP_EXACT && mode <= RBT_LOOKUP_PREV;
    if (!key)
    {
        if (!valid)
            log_vwrite(1, LOG_TYPE_ERROR,
                       "rbt__lookup: Lookup reached a place it should not have. found [%d]; mode [%d]", 0, mode);
        return nullptr;
    }
    RbtNode* last = nil;
    RbtNode* n = t->root;
    int c = 0;
    while (n != nil)
    {
        prefetch_children(n);
        last = n;
        c = compare(t, key, n);
        if (c == 0)
            break;
        n = c < 0 ? n->left : n->right;
    }
    bool found = n != nil;
    RbtNode* r = nil;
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
    return r == nil ? nullptr : r->item;
}

void* rbt__walk(RbtNode* n, const RbtNode* nil, RbtVisit visit, int depth, void* user_data)
{
    if (n->left == nil && n->right == nil)
        return visit(n->item, 3, depth, user_data);
    visit(n->item, 0, depth, user_data);
    if (n->left != nil)
        rbt__walk(n->left, nil, visit, depth + 1, user_data);
    visit(n->item, 1, depth, user_data);
    if (n->right != nil)
        rbt__walk(n->right, nil, visit, depth + 1, user_data);
    return visit(n->item, 2, depth, user_data);
}

bool in_block(const RbtTree* t, const RbtNode* n)
{
    return t->block && n >= t->block && n < t->block + t->block_count;
}

// A node leaves the tree: freed unless it lies in the block (freed with the block).
void free_node(const RbtTree* t, RbtNode* n)
{
    if (!in_block(t, n))
        std::free(n);
}

void rbt__destroy_nodes(const RbtTree* t, RbtNode* n)
{
    if (n == &t->sentinel)
        return;
    rbt__destroy_nodes(t, n->left);
    rbt__destroy_nodes(t, n->right);
    free_node(t, n);
}

void drop_block(RbtTree* t)
{
    std::free(t->block);
    t->block = nullptr;
    t->block_count = 0;
}

} // namespace

RbtTree* rbt_create(RbtCompare compare, RbtFreeItem free_item, void* context)
{
    auto* t = static_cast<RbtTree*>(std::calloc(1, sizeof(RbtTree)));
    if (!t)
        return nullptr;
    t->compare = compare;
    t->free_item = free_item;
    t->context = context;
    t->sentinel.left = t->sentinel.right = t->sentinel.parent = &t->sentinel;
    t->sentinel.colour = RBT_BLACK;
    t->sentinel.item = nullptr;
    t->root = &t->sentinel;
    MutexCreate(&t->mutex, nullptr); // without it the tree runs unlocked
    return t;
}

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

void rbt_clear(RbtTree* tree)
{
    if (!tree)
        return;
    rbt__destroy_nodes(tree, tree->root);
    drop_block(tree);
    tree->root = &tree->sentinel;
    tree->sentinel.parent = &tree->sentinel;
    tree->count = 0;
}

int rbt_count(const RbtTree* tree)
{
    return tree ? tree->count : 0;
}

RbtCompare rbt_set_compare(RbtTree* tree, RbtCompare compare)
{
    if (!tree)
        return nullptr;
    RbtCompare old = tree->compare;
    tree->compare = compare;
    return old;
}

void* rbt_insert(RbtTree* tree, void* item)
{
    if (!tree || !item)
        return nullptr;
    TreeLock lock(tree->mutex);
    RbtNode* n = rbt__traverse(tree, item, item, true);
    return n ? n->item : nullptr;
}

namespace {

// Links nodes[lo, hi) (in the tree's order) as a balanced subtree; nodes at depth red_depth are
// red, all others black, which keeps every path to an empty link at the same black count (all
// empty links of a tree halved at its midpoints lie on two adjacent levels).
RbtNode* link_balanced(RbtTree* t, RbtNode** nodes, size_t lo, size_t hi, int depth, int red_depth, RbtNode* parent)
{
    RbtNode* nil = &t->sentinel;
    if (lo >= hi)
        return nil;
    size_t mid = lo + (hi - lo) / 2;
    RbtNode* n = nodes[mid];
    n->parent = parent;
    n->colour = depth == red_depth ? RBT_RED : RBT_BLACK;
    n->left = link_balanced(t, nodes, lo, mid, depth + 1, red_depth, n);
    n->right = link_balanced(t, nodes, mid + 1, hi, depth + 1, red_depth, n);
    return n;
}

} // namespace

bool rbt_fill_sorted(RbtTree* tree, void* const* items, size_t count)
{
    if (!tree || (count && !items) || count > (size_t)INT32_MAX)
        return false;
    TreeLock lock(tree->mutex);
    if (tree->root != &tree->sentinel)
        return false;
    // The nodes are one block; an empty tree's block has no node in use any more.
    auto* block = count ? static_cast<RbtNode*>(std::malloc(count * sizeof(RbtNode))) : nullptr;
    if (count && !block)
        return false;
    drop_block(tree);
    tree->block = block;
    tree->block_count = count;
    std::vector<RbtNode*> nodes(count);
    for (size_t i = 0; i < count; i++)
    {
        nodes[i] = block + i;
        nodes[i]->item = items[i];
    }
    int levels = 0; // depth of the deepest level
    while (((size_t)2 << levels) <= count)
        levels++;
    bool full = (count & (count + 1)) == 0;
    tree->root = link_balanced(tree, nodes.data(), 0, count, 0, full ? -1 : levels, &tree->sentinel);
    tree->count = (int)count;
    return true;
}

void* rbt_find(const RbtTree* tree, const void* key)
{
    if (!tree || !key || tree->root == nil_of(tree))
        return nullptr;
    RbtNode* n = rbt__traverse(const_cast<RbtTree*>(tree), key, nullptr, false);
    return n ? n->item : nullptr;
}

void* rbt_lookup(const RbtTree* tree, const void* key, int mode)
{
    if (!tree)
        return nullptr;
    return rbt__lookup(tree, key, mode);
}

void* rbt_delete(RbtTree* tree, const void* key)
{
    if (!tree || !key)
        return nullptr;
    void* removed;
    {
        TreeLock lock(tree->mutex);
        RbtNode* nil = &tree->sentinel;
        if (tree->root == nil)
            return nullptr;
        RbtNode* z = rbt__traverse(tree, key, nullptr, false);
        if (!z)
            return nullptr;
        removed = z->item;
        // The node to unlink: z itself with at most one child, else its successor.
        RbtNode* y = (z->left == nil || z->right == nil) ? z : minimum(z->right, nil);
        RbtNode* x = y->left != nil ? y->left : y->right;
        x->parent = y->parent; // the sentinel's too: the fix-up starts from it
        if (y->parent == nil)
            tree->root = x;
        else if (y == y->parent->left)
            y->parent->left = x;
        else
            y->parent->right = x;
        if (y != z)
            z->item = y->item;
        if (y->colour == RBT_BLACK)
            delete_fixup(tree, x);
        nil->parent = nil;
        free_node(tree, y);
        tree->count--;
    }
    // Outside the lock: the item is unreachable, and the callback may take locks of its own.
    if (tree->free_item)
        tree->free_item(removed);
    return removed;
}

void* rbt_walk(RbtTree* tree, RbtVisit visit, void* user_data)
{
    if (!tree || !visit || tree->root == &tree->sentinel)
        return nullptr;
    return rbt__walk(tree->root, &tree->sentinel, visit, 0, user_data);
}

RbtList* rbt_open_list(RbtTree* tree)
{
    if (!tree)
        return nullptr;
    auto* list = static_cast<RbtList*>(std::malloc(sizeof(RbtList)));
    if (!list)
        return nullptr;
    RbtNode* nil = &tree->sentinel;
    list->root = tree->root;
    list->next = tree->root == nil ? nil : minimum(tree->root, nil);
    list->mutex = tree->mutex;
    list->sentinel = nil;
    return list;
}

void* rbt_read_list(RbtList* list)
{
    if (!list)
        return nullptr;
    TreeLock lock(list->mutex);
    if (list->next == list->sentinel)
        return nullptr;
    RbtNode* n = list->next;
    list->next = successor(n, list->sentinel);
    return n->item;
}

int rbt_close_list(RbtList* list)
{
    std::free(list);
    return 0;
}
