// Red-black tree of opaque item pointers ordered by a compare callback, with a mutex per tree
// and in-order lists. A plain tree owns its nodes; a linked tree (rbt_create_linked) keeps its
// links inside the items, one RbtLink member each, so it allocates nothing per item. A tree owns
// its mutex, never its items.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sem.h"

// compare(key, item, context): below 0, 0 or above 0 as key sorts before, equal to or after the
// stored item. For an insertion the key is the new item itself.
typedef int (*RbtCompare)(const void* key, const void* item, void* context);
// Called by rbt_delete with the item it removed.
typedef void (*RbtFreeItem)(void* item);
// visit(item, order, depth, user_data); order 0 before the left subtree, 1 between the subtrees,
// 2 after the right subtree (nodes with a child), 3 for a node without children.
typedef void* (*RbtVisit)(void* item, int order, int depth, void* user_data);

enum
{
    RBT_RED = 1,
    RBT_BLACK = 0,
};

// Modes of rbt_lookup.
enum
{
    RBT_LOOKUP_EXACT = 0,    // the equal item
    RBT_LOOKUP_EQ_NEXT = 1,  // equal, else the smallest greater
    RBT_LOOKUP_EQ_PREV = 2,  // equal, else the largest smaller
    RBT_LOOKUP_LESS = 3,     // the largest item below key
    RBT_LOOKUP_GREATER = 4,  // the smallest item above key
    RBT_LOOKUP_NEXT = 5,     // the next item after a stored key (NULL when key is absent)
    RBT_LOOKUP_PREV = 6,     // the item before a stored key (NULL when key is absent)
    RBT_LOOKUP_FIRST = 7,    // the smallest item (key ignored)
    RBT_LOOKUP_LAST = 8,     // the largest item (key ignored)
};

// A node's links; the colour is the low bit of parent (set: red). A link in no tree is all zero.
struct RbtLink
{
    RbtLink* left; // empty links point to the tree's sentinel
    RbtLink* right;
    uintptr_t parent;
};

// A plain tree's node.
struct RbtNode
{
    RbtLink link;
    void* item;
};

struct RbtTree
{
    int count;
    void* context;        // third argument of every compare call
    RbtCompare compare;
    RbtFreeItem free_item; // or NULL
    SemRecord* mutex;     // anonymous; NULL when it could not be made (no locking then)
    RbtLink* root;        // &sentinel when empty
    RbtLink sentinel;     // this tree's own: black, links to itself, no item
    ptrdiff_t link_offset; // a linked tree: where the link lies in an item; -1 for a plain tree
    RbtNode* block;       // the nodes of rbt_fill_sorted, one block (freed when the tree is cleared)
    size_t block_count;
};

// In-order list over a tree.
struct RbtList
{
    RbtLink* root;        // the tree's root when the list was opened
    RbtLink* next;        // link of the next read; the sentinel at the end
    SemRecord* mutex;     // the tree's (borrowed)
    const RbtTree* tree;
};

inline RbtLink* rbt_link_parent(const RbtLink* l)
{
    return reinterpret_cast<RbtLink*>(l->parent & ~(uintptr_t)1);
}

inline int rbt_link_colour(const RbtLink* l)
{
    return (l->parent & 1) ? RBT_RED : RBT_BLACK;
}

// The item a link of the tree stands for.
inline void* rbt_link_item(const RbtTree* t, const RbtLink* l)
{
    if (t->link_offset < 0)
        return reinterpret_cast<const RbtNode*>(l)->item;
    return const_cast<char*>(reinterpret_cast<const char*>(l) - t->link_offset);
}

// True when the link is in some tree.
inline bool rbt_linked(const RbtLink* l)
{
    return l->parent != 0;
}

// New empty tree, or NULL when memory runs out.
RbtTree* rbt_create(RbtCompare compare, RbtFreeItem free_item, void* context);
// New empty linked tree whose items hold their RbtLink link_offset bytes in; an item is in at
// most one tree of a link at a time. The items must outlive their tree.
RbtTree* rbt_create_linked(RbtCompare compare, RbtFreeItem free_item, void* context, size_t link_offset);
// Closes the mutex and frees every node and the tree; items are not freed (a linked tree's
// are unlinked).
void rbt_destroy(RbtTree* tree);
// Frees every node, or unlinks every item of a linked tree (items are not freed), without taking
// the mutex; the tree is then empty.
void rbt_clear(RbtTree* tree);
int rbt_count(const RbtTree* tree);
// Installs a new compare callback and returns the old one (NULL for a NULL tree).
RbtCompare rbt_set_compare(RbtTree* tree, RbtCompare compare);
// Inserts item unless an equal one is stored; returns the item stored under that key (item
// itself, or the earlier one). NULL for a NULL tree or item, when memory runs out, or (a linked
// tree) when the item's link is in another tree.
void* rbt_insert(RbtTree* tree, void* item);
// Fills an empty tree with count items given in its order, each sorting after the one before,
// as one balanced tree in linear time (the nodes in one block, kept until the tree is cleared,
// destroyed or filled again; a linked tree uses the items' links). False, the tree unchanged,
// when it is not empty or memory runs out, or (a linked tree) when an item is linked already or
// given twice.
bool rbt_fill_sorted(RbtTree* tree, void* const* items, size_t count);
// The stored item equal to key, or NULL (also for a NULL key). Takes no lock.
void* rbt_find(const RbtTree* tree, const void* key);
// The item selected by mode (RBT_LOOKUP_...), or NULL; a NULL key gives NULL in modes 0 to 6.
// Takes no lock.
void* rbt_lookup(const RbtTree* tree, const void* key, int mode);
// Removes the item equal to key and returns it; NULL when there is none. A free_item callback
// has been called with the removed item before this returns.
void* rbt_delete(RbtTree* tree, const void* key);
// Removes this very item and returns it; NULL when it is not in the tree (an equal item stays).
// Calls free_item as rbt_delete does.
void* rbt_remove(RbtTree* tree, void* item);
// Depth-first walk (see RbtVisit), depth 0 at the root; returns the result of the root's last
// visit; NULL for a NULL or empty tree. Takes no lock.
void* rbt_walk(RbtTree* tree, RbtVisit visit, void* user_data);
// Opens an in-order list at the smallest item; NULL for a NULL tree or when memory runs out.
// Items must not be removed ahead of an open list.
RbtList* rbt_open_list(RbtTree* tree);
// Under the tree's mutex: the next item in ascending order, or NULL at the end.
void* rbt_read_list(RbtList* list);
// Frees the list (not the tree); returns 0.
int rbt_close_list(RbtList* list);
