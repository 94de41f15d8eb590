// Records of a container, for its sources and the display: the record tree in item order, the
// columns, the view settings, and the geometry that both the window procedure (hit tests,
// CM_QUERYRECORDRECT) and the display (drawing) follow.
//
// The state hangs on the window (PmWin::ctl as PmCnrData) and only the container's own thread
// changes it, always under the layer lock; the display reads it under the lock. The container's
// thread also reads it without the lock (nobody else writes).
//
// Order: every sibling list (the top level and the children of each record) is a doubly linked
// list in item order and a treap over the same nodes that counts the rows each subtree shows, so
// that the row of a record and the record of a row take logarithmic time in every view.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/pm/container.h"
#include "platform/pm/pm_internal.h"

// ---------------------------------------------------------------------------------------------
// Metrics the display follows (pixels)

#define PM_CNR_PAD 2          // around texts and icons
#define PM_CNR_SPLITBAR_CX 4  // the split bar of a details view
#define PM_CNR_TREEBUTTON 12  // the expand / collapse button of a tree row (default)
#define PM_CNR_TREEINDENT 16  // default indentation per tree level
#define PM_CNR_MINIICON 16    // mini icons (CV_MINI)
#define PM_CNR_LINESPACING 4  // default cyLineSpacing
#define PM_CNR_ICONCELL_CHARS 12 // icon view: a cell is at least this many average characters wide
#define PM_CNR_MAXTEXT_CX 4095   // widths measured for automatic columns are capped here

// Text measurement: the display sets it to its fonts' metrics (before it shows containers); the
// default counts UTF-8 characters at avg_char_width (6), lines 16 high. Set without the layer lock; the
// width function is called on the container's thread, also with the layer lock held: it must
// not call the layer.
struct PmCnrTextMetrics
{
    LONG (*text_width)(HWND hwndCnr, const char* text); // pixels of one line
    LONG line_height;
    LONG avg_char_width;
    // At least the width any byte 0x20-0x7E adds to a line (0: no such bound known). A text of
    // such bytes alone that cannot be wider than a column's widest is then not measured.
    LONG ascii_width_bound = 0;
};
void pm_cnr_set_text_metrics(const PmCnrTextMetrics& m);
const PmCnrTextMetrics& pm_cnr_text_metrics();

// ---------------------------------------------------------------------------------------------
// Records

struct PmCnrNode;

struct PmCnrList
{
    PmCnrNode* first = nullptr;
    PmCnrNode* last = nullptr;
    PmCnrNode* root = nullptr; // treap
    size_t count = 0;
};
extern const PmCnrList pm_cnr_no_kids;

// Bits of PmCnrNode::attr the container keeps for itself, above the CRA_ state.
#define PM_CNR_ALIVE 0x80000000u    // allocated and not freed
#define PM_CNR_INSERTED 0x40000000u
#define PM_CNR_MARK 0x20000000u     // scratch for validating and removing
#define PM_CNR_KIDS 0x10000000u     // has a list of children (PmCnrState::kids)
#define PM_CNR_MINI 0x08000000u     // a MINIRECORDCORE record
#define PM_CNR_OWNBITS 0xF8000000u

// PmCnrNode::meas: 0 none, PM_CNR_QUEUED | (1 + its place in PmCnrState::mqueue) while waiting
// to be measured, else 1 + its row of measured widths in PmCnrState::widths.
#define PM_CNR_QUEUED 0x80000000u

// A record's node: it sits right in front of the record core in the same slot of a slab (see
// PmCnrSlab). Its treap priority is a hash of its address, its size the slab's.
struct PmCnrNode
{
    PmCnrNode* parent = nullptr; // record parent (nullptr: top level)
    PmCnrNode* prev = nullptr;   // siblings in item order
    PmCnrNode* next = nullptr;
    // Treap of the sibling list.
    PmCnrNode* tl = nullptr;
    PmCnrNode* tr = nullptr;
    PmCnrNode* tp = nullptr;
    uint32_t flat = 0;           // shown top-level records in this treap subtree (flat views)
    uint32_t rows = 0;           // tree view rows of this treap subtree
    uint32_t meas = 0;           // measuring state (PM_CNR_QUEUED)
    uint32_t attr = 0;           // CRA_ state as the container keeps it, and the PM_CNR_ bits

    RECORDCORE* rec() const { return (RECORDCORE*)((char*)this + sizeof(PmCnrNode)); }
    bool alive() const { return attr & PM_CNR_ALIVE; }
    bool inserted() const { return attr & PM_CNR_INSERTED; }
    bool mini() const { return attr & PM_CNR_MINI; }
};
static_assert(sizeof(PmCnrNode) % alignof(RECORDCORE) == 0, "record cores stay aligned");

// The treap priority of a node.
// In a walk over nodes in an order other than memory's: the node a few places on is fetched
// meanwhile (a hint only, it reads nothing).
inline void pm_cnr_fetch_ahead(const std::vector<PmCnrNode*>& v, size_t i)
{
    if (i + 8 < v.size())
        __builtin_prefetch(v[i + 8], 1);
}

inline uint64_t pm_cnr_prio(const PmCnrNode* n)
{
    uint64_t x = (uint64_t)(uintptr_t)n;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

// Records are kept in slabs of equal slots (node, record core, the caller's fields), so that a
// record costs no block of its own and a record pointer is checked by its address: it is the
// container's when it falls on the record core of a live slot.
struct PmCnrSlab
{
    char* base = nullptr;
    size_t stride = 0;           // bytes of a slot
    size_t bytes = 0;            // bytes of its records (record core and the caller's fields)
    uint32_t count = 0;          // slots
    uint32_t used = 0;           // slots handed out at least once (the first ones)
    uint32_t live = 0;           // slots holding a record
};

// A column of the details view.
struct PmCnrField
{
    FIELDINFO* fi = nullptr;
    bool inserted = false;
    bool autow = false;          // automatic width (cxWidth was 0)
    ULONG written = 0;           // the width last stored in cxWidth for an automatic column
    LONG width = 0;              // content width shown (without the margins)
    int slot = -1;               // measuring slot of its data, -1 when its data has a fixed width
};

// What a measuring slot measures: a column's data or the name / text view's texts.
struct PmCnrSlot
{
    FIELDINFO* fi = nullptr;     // nullptr: the name or text view's text
    std::vector<uint32_t> hist;  // count of measured records per width
    LONG max = 0;                // the widest measured
    uint32_t unmeasured = 0;     // records whose text could not beat max when they came
    bool recheck = false;        // max went down with unmeasured records left
};

struct PmCnrState
{
    HWND hwnd = 0;
    bool dead = false;           // the window is gone (set under the lock)
    // Every record allocated and not freed: the slabs by address, for each record size the slab
    // handed out from and the freed slots (linked through next and prev), and the count.
    std::map<uintptr_t, PmCnrSlab> slabs;
    std::vector<uintptr_t> slab_bases;  // the same slabs in address order, for the pointer check
    std::vector<PmCnrSlab*> slab_order;
    std::unordered_map<size_t, PmCnrSlab*> fresh;
    std::unordered_map<size_t, PmCnrNode*> freed;
    size_t records = 0;
    PmCnrList top;
    std::unordered_map<const PmCnrNode*, PmCnrList> kids; // lists of children (PM_CNR_KIDS)
    size_t inserted = 0;         // records inserted, all levels
    PmCnrNode* cursor = nullptr;
    PmCnrNode* anchor = nullptr; // start of a Shift-extended selection
    std::unordered_set<PmCnrNode*> selected, source, inuse, target;
    bool cnr_source = false;     // the container itself has source emphasis
    bool focused = false;
    int in_sort = 0;             // a sort callback runs: the container refuses changes

    // Columns: every column allocated and not freed, and the inserted ones in order.
    std::unordered_map<FIELDINFO*, PmCnrField> fields;
    std::vector<FIELDINFO*> cols;

    // Settings of CNRINFO (cRecords and cFields are counted).
    CNRINFO info{};

    // Scroll positions: vertical (pixels from the top) and horizontal per pane.
    LONG scroll_y = 0;
    LONG scroll_x[2] = {0, 0};

    // Measuring: the widths of the measured records (a row of slots.size() each, rows reused
    // through wfree) and the records waiting to be measured.
    std::vector<PmCnrSlot> slots;
    std::vector<uint16_t> widths;
    std::vector<uint32_t> wfree;
    std::vector<PmCnrNode*> mqueue;
    bool remeasure = true;       // slots and every measurement must be made again

    HWND title_wnd[2] = {0, 0};  // CID_LEFTCOLTITLEWND, CID_RIGHTCOLTITLEWND

    // Cells the owner drew at the last paint (WM_DRAWITEM answered TRUE) and where (container
    // coordinates): the display shows them from the container's painted image while they are
    // still there.
    std::map<std::pair<const RECORDCORE*, const FIELDINFO*>, RECTL> owner_drawn;

    ~PmCnrState();
};

struct PmCnrData : PmCtlData
{
    std::shared_ptr<PmCnrState> s;
    ~PmCnrData() override;
};

// The node of a record the container holds (allocated and not freed), or nullptr for any other
// pointer. With hint, the slab of the last record found there is tried first (records made
// together lie in the same slab) and the slab found is left there.
PmCnrNode* pm_cnr_node_of(const PmCnrState& s, const RECORDCORE* rec, const PmCnrSlab** hint = nullptr);
// Calls fn on every record the container holds.
template <typename Fn> void pm_cnr_each_record(const PmCnrState& s, Fn fn);
// What a record shows in a view (CV_TREE, CV_NAME, CV_TEXT, else the icon view's text) and its
// icon (mini: a CV_MINI view); a MINIRECORDCORE record shows pszIcon and hptrIcon in every view.
inline PSZ pm_cnr_rec_text(const PmCnrNode* n, ULONG view)
{
    const RECORDCORE* r = n->rec();
    if (n->mini())
        return r->pszIcon;
    return view == CV_TREE ? r->pszTree : view == CV_NAME ? r->pszName : view == CV_TEXT ? r->pszText : r->pszIcon;
}
inline HPOINTER pm_cnr_rec_icon(const PmCnrNode* n, bool mini)
{
    const RECORDCORE* r = n->rec();
    return !n->mini() && mini && r->hptrMiniIcon ? r->hptrMiniIcon : r->hptrIcon;
}
// Bytes of a held record (record core and the caller's fields).
size_t pm_cnr_rec_bytes(const PmCnrState& s, const PmCnrNode* n);
// The children of a record (an empty list when it has none).
inline const PmCnrList& pm_cnr_kids(const PmCnrState& s, const PmCnrNode* n)
{
    return (n->attr & PM_CNR_KIDS) ? s.kids.find(n)->second : pm_cnr_no_kids;
}
// Frees the node's list of children (its children stay where they are).
void pm_cnr_drop_kids(PmCnrState& s, PmCnrNode* n);

// The container state of a live window, or nullptr.
PmCnrState* pm_cnr_locked(HWND hwnd);

// The view in force (CV_TEXT, CV_NAME, CV_ICON, CV_DETAIL or CV_TREE).
ULONG pm_cnr_view(const PmCnrState& s);
// The record's state: shown in the current view (not filtered, in an expanded subtree in the
// tree view, top level in the other views).
bool pm_cnr_shown(const PmCnrState& s, const PmCnrNode* n);
// Depth in the tree (0 for the top level).
int pm_cnr_depth(const PmCnrNode* n);
// Next record in item order, all levels (parents before their children).
PmCnrNode* pm_cnr_next_all(const PmCnrState& s, const PmCnrNode* n);

// ---------------------------------------------------------------------------------------------
// Geometry (container_layout.cpp), all in the container window's coordinates

struct PmCnrGeom
{
    ULONG view = CV_ICON;
    LONG line_h = 16, avg_w = 6;
    LONG icon_w = 32, icon_h = 32; // icons of the records in this view
    LONG row_h = 20;             // rows; the icon view: a cell's height
    LONG cell_w = 0;             // icon view: a cell's width; name and text views: a column's
    LONG button_w = PM_CNR_TREEBUTTON;
    LONG indent = PM_CNR_TREEINDENT;
    RECTL title{};               // container title (empty: none)
    RECTL coltitles{};           // column titles of the details view (empty: none)
    RECTL data{};                // where the records show (both panes)
    int panes = 1;               // details view split in two: 2
    LONG pane_l[2] = {0, 0};     // x range of each pane
    LONG pane_r[2] = {0, 0};
    LONG per_line = 1;           // icon view: cells per row; flowed views: rows per column
    LONG shown = 0;              // records (rows of the tree view) shown
    LONG content_h = 0;          // height of the workspace
    LONG content_w[2] = {0, 0};  // width of the workspace of each pane
};
PmCnrGeom pm_cnr_geom(const PmCnrState& s, LONG cx, LONG cy);

// Column of the details view as shown: its pane and x range (scrolled), content width.
struct PmCnrColumn
{
    FIELDINFO* fi;
    int pane;
    LONG x_left;
    LONG x_right;                // x_left + margin + content width
};
std::vector<PmCnrColumn> pm_cnr_columns(const PmCnrState& s, const PmCnrGeom& g);

// The index of a shown record among the shown ones (row of the tree view), -1 when not shown;
// and the shown record at an index (nullptr past the end).
long pm_cnr_index(const PmCnrState& s, const PmCnrNode* n);
PmCnrNode* pm_cnr_at(const PmCnrState& s, long index);

// The rectangle of a shown record (extent: CMA_ICON, CMA_TEXT, both or neither for the whole
// record, CMA_TREEICON), in pane 0 or 1 of a split details view. False when not shown.
bool pm_cnr_rect(const PmCnrState& s, const PmCnrGeom& g, const PmCnrNode* n, ULONG extent, int pane,
                 RECTL* out);

// What lies under a point of the window.
struct PmCnrHit
{
    PmCnrNode* node = nullptr;   // the record, or nullptr
    bool button = false;         // the expand / collapse button of a tree row
    int pane = 0;
};
PmCnrHit pm_cnr_hit(const PmCnrState& s, const PmCnrGeom& g, LONG x, LONG y);

// Width of a text (the widest of its lines) with the text metrics.
LONG pm_cnr_text_width(HWND hwnd, const char* text);
// The text a details view cell shows for a string, ULONG, date ("2024-05-01", "" for a zero
// date) or time ("09:30:00") column ("" for icons or data outside the record).
std::string pm_cnr_cell_text(const PmCnrState& s, const PmCnrNode* n, const FIELDINFO* fi);

// Measuring for automatic widths (the caller holds the lock, on the container's thread): makes
// the measurements that are due and the columns' widths (cxWidth of automatic columns).
void pm_cnr_measure(PmCnrState& s);
// n is taken out of the measurements (before it leaves the top level or is read again).
void pm_cnr_unmeasure(PmCnrState& s, PmCnrNode* n);
// n is to be measured (it joined the top level or was invalidated).
void pm_cnr_want_measure(PmCnrState& s, PmCnrNode* n);

// ---------------------------------------------------------------------------------------------
// Order (container_order.cpp): the treaps of the sibling lists. The caller holds the lock.

// Puts n into the list of parent p (nullptr: the top level) after `after` (nullptr: first).
void pm_cnr_link(PmCnrState& s, PmCnrNode* p, PmCnrNode* after, PmCnrNode* n);
// Takes n out of its list (its own children stay with it).
void pm_cnr_unlink(PmCnrState& s, PmCnrNode* n);
// Sets the order of the list of p to the nodes given (the same nodes, in a new order).
void pm_cnr_relink(PmCnrState& s, PmCnrNode* p, const std::vector<PmCnrNode*>& order);
// The list of p (its children, or the top level).
PmCnrList& pm_cnr_list(PmCnrState& s, PmCnrNode* p);
// n's shown weight changed (filtered, expanded, children): recounts from n up to the top.
void pm_cnr_recount(const PmCnrState& s, PmCnrNode* n);
// Rows of the tree view / shown top-level records before n in its own list.
uint32_t pm_cnr_rows_before(const PmCnrState& s, const PmCnrNode* n);
uint32_t pm_cnr_flat_before(const PmCnrNode* n);
// Rows a record shows in the tree view (itself and, expanded, its shown children).
uint32_t pm_cnr_own_rows(const PmCnrState& s, const PmCnrNode* n);

template <typename Fn> void pm_cnr_each_record(const PmCnrState& s, Fn fn)
{
    for (auto& [base, sl] : s.slabs)
        for (uint32_t i = 0; i < sl.used; i++)
        {
            auto* n = (PmCnrNode*)(sl.base + i * sl.stride);
            if (n->alive())
                fn(n);
        }
}
