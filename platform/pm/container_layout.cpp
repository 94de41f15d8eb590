// Geometry of the container views (where the records, columns and titles show, hit tests) and
// the measuring of texts for automatic column widths.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/pm/container_internal.h"

namespace {

// Declared ahead because metrics() names it in its initializer while the function itself reads
// metrics().
LONG default_text_width(HWND, const char* text);

// The one set of metrics for the process, built on first use, so it is filled in even when
// pm_cnr_set_text_metrics was never called. The default bound of 6 holds because one byte adds at
// most one character of 6 pixels.
PmCnrTextMetrics& metrics()
{
    static PmCnrTextMetrics m = {default_text_width, 16, 6, 6};
    return m;
}

// UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte letter followed by "a" counts as
// 2 characters, 12 pixels at the default width of 6.
LONG default_text_width(HWND, const char* text)
{
    LONG n = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++)
        n += (*p & 0xC0) != 0x80; // one per UTF-8 character
    return n * metrics().avg_char_width;
}

LONG width_of(LONG x)
{
    return x < 0 ? 0 : x;
}

// With title set, the icon flag is read from flTitle, otherwise from flData; invisibility comes
// from flData in both cases. The result decides whether a title strip or a row must be as high as
// an icon.
bool has_icon_column(const PmCnrState& s, bool title)
{
    for (FIELDINFO* fi : s.cols)
        if (((title ? fi->flTitle : fi->flData) & CFA_BITMAPORICON) && !(fi->flData & CFA_INVISIBLE))
            return true;
    return false;
}

bool flowed(const PmCnrState& s, ULONG view)
{
    return (view == CV_NAME || view == CV_TEXT) && (s.info.flWindowAttr & CV_FLOW);
}

// Index of the last column left of the split bar, or -1 for an unsplit view, which is also the
// answer when pFieldInfoLast is not among the inserted columns. Columns with a greater index go to
// pane 1.
int split_index(const PmCnrState& s)
{
    if (!s.info.pFieldInfoLast)
        return -1;
    auto it = std::find(s.cols.begin(), s.cols.end(), s.info.pFieldInfoLast);
    return it == s.cols.end() ? -1 : (int)(it - s.cols.begin());
}

// The blank added to a column's content width: two and a half average characters for the first
// visible column, three for the others (15 and 18 pixels at a width of 6). pm_cnr_geom and
// pm_cnr_columns must both take it from here, or the workspace width and the column positions
// drift apart.
LONG column_margin(const PmCnrGeom& g, bool first)
{
    return first ? (5 * g.avg_w) / 2 : 3 * g.avg_w;
}

// The text of a cell of a record of `bytes` bytes ("" for icons or data outside the record).
std::string cell_text(const PmCnrNode* n, size_t bytes, const FIELDINFO* fi)
{
    ULONG type = fi->flData & CFA_TYPEMASK;
    const char* base = (const char*)n->rec();
    if (type & CFA_STRING)
    {
        PSZ p = nullptr;
        // offStruct counts from the record core, so the whole field must lie within the record's
        // bytes before it is read. The same test guards each type below.
        if ((size_t)fi->offStruct + sizeof p > bytes)
            return {};
        // Copied with memcpy because offStruct need not be aligned for the type.
        memcpy(&p, base + fi->offStruct, sizeof p);
        return p ? p : "";
    }
    if (type & CFA_ULONG)
    {
        ULONG v = 0;
        if ((size_t)fi->offStruct + sizeof v > bytes)
            return {};
        memcpy(&v, base + fi->offStruct, sizeof v);
        return std::to_string(v);
    }
    char buf[16];
    if (type & CFA_DATE)
    {
        CDATE d{};
        if ((size_t)fi->offStruct + sizeof d > bytes)
            return {};
        memcpy(&d, base + fi->offStruct, sizeof d);
        // Only a date with all three parts zero shows as empty; a partly filled one is still
        // printed.
        if (!d.year && !d.month && !d.day)
            return {};
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", (unsigned)d.year, (unsigned)d.month, (unsigned)d.day);
        return buf;
    }
    if (type & CFA_TIME)
    {
        CTIME t{};
        if ((size_t)fi->offStruct + sizeof t > bytes)
            return {};
        memcpy(&t, base + fi->offStruct, sizeof t);
        // Unlike a date, a time of zero is a real value (midnight) and shows as "00:00:00".
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", (unsigned)t.hours, (unsigned)t.minutes, (unsigned)t.seconds);
        return buf;
    }
    return {};
}

constexpr uint16_t kUnmeasured = 0xFFFF; // a stored width: not measured (cannot beat the widest)
static_assert(PM_CNR_MAXTEXT_CX < kUnmeasured);

// The width of a text, or -1 when the metrics show it cannot be wider than `beat` (printable
// ASCII alone, at most the bound a byte): then it need not be measured.
LONG text_width_over(HWND hwnd, const char* text, LONG beat)
{
    // Skipped without a known bound or with beat -1, so that the text is then measured in full.
    if (LONG per = metrics().ascii_width_bound; per > 0 && beat >= 0)
    {
        LONG most = 0;
        const unsigned char* p = (const unsigned char*)(text ? text : "");
        // Stops as soon as the sum passes beat, so a long text costs only a few bytes. With a
        // bound of 6 and beat 60, ten letters sum to 60 and need no measuring; an eleventh makes
        // 66 and the text is measured. A line break or a non-ASCII byte also ends the scan early
        // and forces the measuring.
        for (; *p >= 0x20 && *p <= 0x7E && most <= beat; p++)
            most += per;
        if (!*p && most <= beat)
            return -1;
    }
    return pm_cnr_text_width(hwnd, text);
}

// The width of a record's text in a slot (a string or ULONG cell read straight from the record,
// or the name / text view's text), -1 when it cannot be wider than `beat` (-1: always measured).
LONG slot_width(const PmCnrState& s, const PmCnrSlot& sl, const PmCnrNode* n, size_t bytes, ULONG view, LONG beat)
{
    LONG w;
    const FIELDINFO* fi = sl.fi;
    if (!fi)
        w = text_width_over(s.hwnd, pm_cnr_rec_text(n, view), beat);
    else if (fi->flData & CFA_STRING)
    {
        PSZ p = nullptr;
        // When the field lies outside the record, p stays null and counts as an empty text.
        if ((size_t)fi->offStruct + sizeof p <= bytes)
            memcpy(&p, (const char*)n->rec() + fi->offStruct, sizeof p);
        w = text_width_over(s.hwnd, p, beat);
    }
    else if (fi->flData & CFA_BITMAPORICON)
        w = PM_CNR_MINIICON;
    else
        w = text_width_over(s.hwnd, cell_text(n, bytes, fi).c_str(), beat);
    // -1 passes through unchanged; a real width is held to 0..PM_CNR_MAXTEXT_CX because it becomes
    // an index into the slot's hist.
    return w < 0 ? w : std::clamp<LONG>(w, 0, PM_CNR_MAXTEXT_CX);
}

// A measured width joins its slot.
void count_width(PmCnrSlot& sl, LONG w)
{
    // w must already be clamped as slot_width does it: hist has PM_CNR_MAXTEXT_CX + 1 entries.
    sl.hist[w]++;
    sl.max = std::max(sl.max, w);
}

// Measuring state of a node.
uint32_t queued_at(const PmCnrNode* n)
{
    // 1 + the node's place in mqueue, or 0 when it is not waiting.
    return (n->meas & PM_CNR_QUEUED) ? n->meas & ~PM_CNR_QUEUED : 0;
}

uint32_t widths_row(const PmCnrNode* n)
{
    // 1 + the node's row in widths, or 0 when it is queued or has no measurements.
    return (n->meas & PM_CNR_QUEUED) ? 0 : n->meas;
}

// n is measured (it waits for it, or has no measurements).
void measure_node(PmCnrState& s, PmCnrNode* n)
{
    // Never 0 here: pm_cnr_want_measure queues nothing while there are no slots, and the row
    // arithmetic below divides by k.
    size_t k = s.slots.size();
    uint32_t row;
    if (!s.wfree.empty())
    {
        // A reused row still holds the widths of its former record; the loop below overwrites all
        // k entries.
        row = s.wfree.back();
        s.wfree.pop_back();
    }
    else
    {
        s.widths.resize(s.widths.size() + k);
        // Rows count from 1 so that meas 0 can mean no measurements. With 2 slots, the first
        // record grows widths to 2 entries and gets row 1 (entries 0 and 1), the second gets row 2
        // (entries 2 and 3).
        row = (uint32_t)(s.widths.size() / k);
    }
    n->meas = row;
    // Taken only after the resize, which may move the array.
    uint16_t* widths = &s.widths[(row - 1) * k];
    ULONG view = pm_cnr_view(s);
    size_t bytes = pm_cnr_rec_bytes(s, n);
    for (size_t i = 0; i < k; i++)
    {
        PmCnrSlot& sl = s.slots[i];
        // The slot's current max is the width to beat, so once a wide text has been seen, shorter
        // ones cost only the byte scan in text_width_over.
        LONG w = slot_width(s, sl, n, bytes, view, sl.max);
        if (w < 0)
        {
            widths[i] = kUnmeasured;
            // Counted so that pm_cnr_unmeasure knows, when max drops, whether a record left out
            // might now be the widest.
            sl.unmeasured++;
            continue;
        }
        widths[i] = (uint16_t)w;
        count_width(sl, w);
    }
}

// After the widest of a slot went: the records not measured that could now be the widest are
// measured (in the order they lie in memory), so each slot's max is its widest record again.
void recheck(PmCnrState& s)
{
    size_t k = s.slots.size();
    // True when n has a row and lacks a width in at least one slot that needs the recheck.
    auto due = [&](const PmCnrNode* n) {
        uint32_t row = widths_row(n);
        if (!row)
            return false;
        for (size_t i = 0; i < k; i++)
            if (s.slots[i].recheck && s.widths[(row - 1) * k + i] == kUnmeasured)
                return true;
        return false;
    };
    std::vector<PmCnrNode*> nodes;
    // Walking the top level is enough, since only its records are measured.
    for (PmCnrNode* n = s.top.first; n; n = n->next)
        if (due(n))
            nodes.push_back(n);
    std::sort(nodes.begin(), nodes.end());
    ULONG view = pm_cnr_view(s);
    for (PmCnrNode* n : nodes)
    {
        uint16_t* widths = &s.widths[(widths_row(n) - 1) * k];
        size_t bytes = pm_cnr_rec_bytes(s, n);
        for (size_t i = 0; i < k; i++)
        {
            PmCnrSlot& sl = s.slots[i];
            if (!sl.recheck || widths[i] != kUnmeasured)
                continue;
            // max grows again as records are measured here, so those that still cannot beat it
            // stay unmeasured. If max fell from 100 to 80, a text of 15 letters at a bound of 6
            // (at most 90) is measured now, while one of 13 (at most 78) is not.
            LONG w = slot_width(s, sl, n, bytes, view, sl.max);
            if (w < 0)
                continue;
            widths[i] = (uint16_t)w;
            sl.unmeasured--;
            count_width(sl, w);
        }
    }
    for (PmCnrSlot& sl : s.slots)
        sl.recheck = false;
}

void pending_remove(PmCnrState& s, PmCnrNode* n)
{
    // Removal in constant time: the last entry moves into the gap and takes over n's place number.
    // From A, B, C, removing A leaves C, B, with C now at place 1.
    uint32_t at = queued_at(n);
    if (!at)
        return;
    PmCnrNode* last = s.mqueue.back();
    s.mqueue[at - 1] = last;
    last->meas = n->meas;
    s.mqueue.pop_back();
    // Must come after the last entry took over n's meas. When n is itself the last entry, the copy
    // changes nothing and this line still clears it.
    n->meas = 0;
}

// The widest row of a tree list and its shown descendants (pixels from the records' left edge,
// unscrolled): indent, button, icon, text and the pad after it, as pm_cnr_rect places them.
LONG tree_width(const PmCnrState& s, const PmCnrGeom& g, const PmCnrList& list, int depth)
{
    bool icons = !(s.info.flWindowAttr & CV_TEXT);
    // Pixels in front of the text. At depth 1 with the default indent and button and 32 pixel
    // icons: 16 + 2 + 12 + 2 + 32 + 2 = 66, so a text of 30 makes the row 66 + 30 + 4 = 100 wide.
    LONG lead = depth * g.indent + PM_CNR_PAD + g.button_w + PM_CNR_PAD + (icons ? g.icon_w + PM_CNR_PAD : 0);
    LONG w = 0;
    for (const PmCnrNode* n = list.first; n; n = n->next)
    {
        // A filtered record hides its whole subtree, so its children are not visited either.
        if (!n->inserted() || (n->attr & CRA_FILTERED))
            continue;
        w = std::max(w, lead + pm_cnr_text_width(s.hwnd, pm_cnr_rec_text(n, CV_TREE)) + 2 * PM_CNR_PAD);
        if (n->attr & CRA_EXPANDED)
            w = std::max(w, tree_width(s, g, pm_cnr_kids(s, n), depth + 1));
    }
    return w;
}

} // namespace

void pm_cnr_set_text_metrics(const PmCnrTextMetrics& m)
{
    // Takes the layer lock itself, so the caller must not depend on holding it.
    PmStateLock lk;
    metrics() = m;
    if (!metrics().text_width)
    {
        // With the default function each printable byte adds exactly avg_char_width, so that is
        // the bound, whatever the caller passed in.
        metrics().text_width = default_text_width;
        metrics().ascii_width_bound = metrics().avg_char_width;
    }
}

const PmCnrTextMetrics& pm_cnr_text_metrics()
{
    return metrics();
}

LONG pm_cnr_text_width(HWND hwnd, const char* text)
{
    if (!text || !*text)
        return 0;
    // The usual single line goes to the metrics directly, without a copy.
    if (!strchr(text, '\n'))
        return metrics().text_width(hwnd, text);
    LONG w = 0;
    std::string line;
    for (const char* p = text;; p++)
    {
        // The terminating zero closes the last line just as a line break closes the others.
        // Carriage returns are dropped, so CR LF text measures like LF text.
        if (*p == '\n' || !*p)
        {
            w = std::max(w, metrics().text_width(hwnd, line.c_str()));
            line.clear();
            if (!*p)
                break;
        }
        else if (*p != '\r')
            line += *p;
    }
    return w;
}

std::string pm_cnr_cell_text(const PmCnrState& s, const PmCnrNode* n, const FIELDINFO* fi)
{
    return cell_text(n, pm_cnr_rec_bytes(s, n), fi);
}

// A node that still holds a row of widths has to go through pm_cnr_unmeasure first: the queue mark
// overwrites meas, and with it the row number that its counts in hist hang on.
void pm_cnr_want_measure(PmCnrState& s, PmCnrNode* n)
{
    // While remeasure is set, the next pm_cnr_measure queues the whole top level anyway; without
    // slots there is nothing to measure; and a second entry in the queue would spoil the place
    // kept in meas.
    if (s.remeasure || s.slots.empty() || queued_at(n))
        return;
    s.mqueue.push_back(n);
    // Set after the push, so the size is already 1 + the node's place.
    n->meas = PM_CNR_QUEUED | (uint32_t)s.mqueue.size();
}

void pm_cnr_unmeasure(PmCnrState& s, PmCnrNode* n)
{
    // A waiting node has no row yet, so for it the work ends here; its meas is 0 afterwards.
    pending_remove(s, n);
    uint32_t row = widths_row(n);
    if (!row)
        return;
    size_t k = s.slots.size();
    const uint16_t* widths = &s.widths[(row - 1) * k];
    for (size_t i = 0; i < k; i++)
    {
        PmCnrSlot& sl = s.slots[i];
        LONG w = widths[i];
        // This record never entered hist, so taking it out cannot lower max.
        if (w == kUnmeasured)
        {
            if (sl.unmeasured > 0)
                sl.unmeasured--;
            continue;
        }
        if (sl.hist[w] > 0)
            sl.hist[w]--;
        LONG was = sl.max;
        // Walks down to the next width still in use. If one record of 100 goes and the next widest
        // is 80, this stops at 80; with no width left it stops at 0.
        while (sl.max > 0 && sl.hist[sl.max] == 0)
            sl.max--;
        // Unmeasured records were only known not to beat the old max, so one of them may beat the
        // new one. pm_cnr_measure settles that later, once for however many removals came before.
        if (sl.max < was && sl.unmeasured > 0)
            sl.recheck = true;
    }
    s.wfree.push_back(row);
    n->meas = 0;
}

void pm_cnr_measure(PmCnrState& s)
{
    ULONG view = pm_cnr_view(s);
    if (s.remeasure)
    {
        // Cleared before the records are queued below, because pm_cnr_want_measure refuses while
        // it is set.
        s.remeasure = false;
        s.mqueue.clear();
        // Every held record is reset, not just the top level, since each old place or row number
        // refers to arrays emptied here.
        pm_cnr_each_record(s, [](PmCnrNode* n) { n->meas = 0; });
        s.widths.clear();
        s.wfree.clear();
        s.slots.clear();
        for (FIELDINFO* fi : s.cols)
        {
            PmCnrField& f = s.fields[fi];
            f.slot = -1;
            bool text = (fi->flData & (CFA_STRING | CFA_ULONG)) && !(fi->flData & CFA_INVISIBLE);
            // Only a visible automatic text or number column in the details view gets a slot;
            // other columns take their width from a fixed rule at the end.
            if (view == CV_DETAIL && f.autow && text)
            {
                f.slot = (int)s.slots.size();
                s.slots.emplace_back().fi = fi;
            }
        }
        // The one slot with a null fi, added last; pm_cnr_geom looks for it at the back of slots
        // to find the cell width.
        if (view == CV_NAME || view == CV_TEXT)
            s.slots.emplace_back();
        for (PmCnrSlot& sl : s.slots)
            sl.hist.assign(PM_CNR_MAXTEXT_CX + 1, 0);
        if (!s.slots.empty())
            for (PmCnrNode* n = s.top.first; n; n = n->next)
                pm_cnr_want_measure(s, n);
    }
    // In the order the records lie in memory, where they and their texts were mostly made in
    // that order: reading them so is far cheaper than in the order they show in. Many records
    // (a new list) are taken in a walk over the slabs, fewer are sorted first.
    size_t live = 0;
    if (s.mqueue.size() > 64)
        for (const PmCnrSlab* sl : s.slab_order)
            live += sl->live;
    // The walk passes over every used slot, so it is taken only when at least a quarter of the
    // live records wait: with 4000 live, 1000 queued records are walked and 999 are sorted.
    if (s.mqueue.size() > 64 && s.mqueue.size() * 4 >= live)
    {
        for (const PmCnrSlab* sl : s.slab_order)
            for (uint32_t i = 0; i < sl->used; i++)
                if (auto* n = (PmCnrNode*)(sl->base + i * sl->stride); n->alive() && queued_at(n))
                    measure_node(s, n);
        // Every queued node has been given a row by the walk, so its entry here is spent.
        s.mqueue.clear();
    }
    else if (s.mqueue.size() > 64)
        std::sort(s.mqueue.begin(), s.mqueue.end(), std::greater<PmCnrNode*>());
    // The sort above is descending, so taking from the back goes up through memory. It leaves the
    // place numbers in meas stale, which does no harm as the queue is drained here without looking
    // them up.
    while (!s.mqueue.empty())
    {
        PmCnrNode* n = s.mqueue.back();
        s.mqueue.pop_back();
        measure_node(s, n);
    }
    // Comes after the queue is drained, since a new record may already have raised max and spared
    // some of the measuring.
    if (std::any_of(s.slots.begin(), s.slots.end(), [](const PmCnrSlot& sl) { return sl.recheck; }))
        recheck(s);
    // Column widths.
    LONG icon = (s.info.flWindowAttr & CV_MINI) ? PM_CNR_MINIICON
                : s.info.slBitmapOrIcon.cx > 0    ? s.info.slBitmapOrIcon.cx
                                                  : pm_sysval_locked(SV_CXICON);
    for (FIELDINFO* fi : s.cols)
    {
        PmCnrField& f = s.fields[fi];
        // A width set by the program is taken as it is, without regard to title or data.
        if (!f.autow)
        {
            f.width = (LONG)fi->cxWidth;
            continue;
        }
        LONG title = (fi->flTitle & CFA_BITMAPORICON) ? (fi->pTitleData ? icon : 0)
                                                      : pm_cnr_text_width(s.hwnd, (const char*)fi->pTitleData);
        // Stays 0 for a column with neither a slot nor one of the fixed kinds below; the title
        // alone then sets the width.
        LONG data = 0;
        if (f.slot >= 0)
            data = s.slots[f.slot].max;
        else if (fi->flData & CFA_BITMAPORICON)
            data = icon;
        else if (fi->flData & CFA_DATE)
            data = pm_cnr_text_width(s.hwnd, "00/00/0000");
        else if (fi->flData & CFA_TIME)
            data = pm_cnr_text_width(s.hwnd, "00:00:00");
        // The wider of title and data. It is also stored in cxWidth for the program to read, with
        // a copy in written.
        f.width = std::max(title, data);
        fi->cxWidth = (ULONG)f.width;
        f.written = fi->cxWidth;
    }
}

// ---------------------------------------------------------------------------------------------
// Geometry

PmCnrGeom pm_cnr_geom(const PmCnrState& s, LONG cx, LONG cy)
{
    PmCnrGeom g;
    const CNRINFO& ci = s.info;
    g.view = pm_cnr_view(s);
    g.line_h = metrics().line_height;
    g.avg_w = metrics().avg_char_width;
    if (ci.flWindowAttr & CV_MINI)
        g.icon_w = g.icon_h = PM_CNR_MINIICON;
    else if (ci.slBitmapOrIcon.cx > 0 && ci.slBitmapOrIcon.cy > 0)
    {
        g.icon_w = ci.slBitmapOrIcon.cx;
        g.icon_h = ci.slBitmapOrIcon.cy;
    }
    else
    {
        g.icon_w = pm_sysval_locked(SV_CXICON);
        g.icon_h = pm_sysval_locked(SV_CYICON);
    }
    g.button_w = ci.slTreeBitmapOrIcon.cx > 0 ? ci.slTreeBitmapOrIcon.cx : PM_CNR_TREEBUTTON;
    LONG button_h = ci.slTreeBitmapOrIcon.cy > 0 ? ci.slTreeBitmapOrIcon.cy : PM_CNR_TREEBUTTON;
    g.indent = ci.cxTreeIndent > 0 ? ci.cxTreeIndent : PM_CNR_TREEINDENT;
    LONG spacing = std::max<LONG>(ci.cyLineSpacing, 0);
    bool flow = flowed(s, g.view);
    bool details = g.view == CV_DETAIL;

    // The strips for the scroll bars are set aside whether or not there is anything to scroll: the
    // vertical one except in flowed views, the horizontal one in details and flowed views.
    LONG vsb = flow ? 0 : pm_sysval_locked(SV_CXVSCROLL);
    LONG hsb = (details || flow) ? pm_sysval_locked(SV_CYHSCROLL) : 0;
    // y grows upwards, so the titles are cut from the top edge down and top is what remains. With
    // cy 200, lines of 16 and a separator, the title takes 16 + 4 + 1 = 21 and spans 179 to 200.
    LONG top = cy;
    if (ci.flWindowAttr & CA_CONTAINERTITLE)
    {
        LONG h = g.line_h + 2 * PM_CNR_PAD + ((ci.flWindowAttr & CA_TITLESEPARATOR) ? 1 : 0);
        g.title = RECTL{0, std::max<LONG>(top - h, 0), cx, top};
        top = g.title.yBottom;
    }
    if (details && (ci.flWindowAttr & CA_DETAILSVIEWTITLES))
    {
        LONG h = std::max(g.line_h, has_icon_column(s, true) ? g.icon_h : 0) + 2 * PM_CNR_PAD;
        g.coltitles = RECTL{0, std::max<LONG>(top - h, 0), std::max<LONG>(cx - vsb, 0), top};
        top = g.coltitles.yBottom;
    }
    // The min and max keep the rectangle from turning inside out in a window smaller than its
    // titles and scroll bars.
    g.data = RECTL{0, std::min(hsb, top), std::max<LONG>(cx - vsb, 0), top};

    switch (g.view)
    {
    case CV_DETAIL:
        g.row_h = std::max(g.line_h, has_icon_column(s, false) ? g.icon_h : 0) + spacing;
        break;
    case CV_TREE:
        g.row_h = std::max({g.line_h, (ci.flWindowAttr & CV_TEXT) ? 0 : g.icon_h, button_h}) + spacing;
        break;
    case CV_ICON:
        g.row_h = g.icon_h + g.line_h + 3 * PM_CNR_PAD;
        // At the default text metrics with 32 pixel icons, the cell is max(36, 72) = 72 wide and,
        // from the line above, 32 + 16 + 6 = 54 high.
        g.cell_w = std::max(g.icon_w + 2 * PM_CNR_PAD, PM_CNR_ICONCELL_CHARS * g.avg_w);
        break;
    default: { // name and text views
        LONG text = s.slots.empty() || s.slots.back().fi ? 0 : s.slots.back().max;
        bool icons = g.view == CV_NAME;
        g.row_h = std::max(g.line_h, icons ? g.icon_h : 0) + spacing;
        g.cell_w = PM_CNR_PAD + (icons ? g.icon_w + PM_CNR_PAD : 0) + text + PM_CNR_PAD;
        break;
    }
    }
    // Row heights are divisors below and in pm_cnr_hit, so they must not be 0.
    g.row_h = std::max<LONG>(g.row_h, 1);

    // The treap root already holds the totals for its list, so no records are walked: rows
    // includes expanded descendants, flat only top-level records.
    g.shown = g.view == CV_TREE ? (s.top.root ? s.top.root->rows : 0) : (s.top.root ? s.top.root->flat : 0);
    LONG data_w = width_of(g.data.xRight - g.data.xLeft);
    LONG data_h = width_of(g.data.yTop - g.data.yBottom);
    g.pane_l[0] = g.data.xLeft;
    g.pane_r[0] = g.data.xRight;
    if (details)
    {
        int split = split_index(s);
        if (split >= 0)
        {
            g.panes = 2;
            LONG xs = std::clamp<LONG>(ci.xVertSplitbar, g.data.xLeft,
                                       std::max<LONG>(g.data.xRight - PM_CNR_SPLITBAR_CX, g.data.xLeft));
            // The bar lies between the panes and belongs to neither. With data from 0 to 300 and
            // the bar at 100, pane 0 is 0 to 100 and pane 1 is 104 to 300.
            g.pane_r[0] = xs;
            g.pane_l[1] = xs + PM_CNR_SPLITBAR_CX;
            // In an area too narrow for the bar, pane 1 comes out empty instead of with negative
            // width.
            g.pane_r[1] = std::max(g.data.xRight, g.pane_l[1]);
        }
        bool first = true;
        for (size_t i = 0; i < s.cols.size(); i++)
        {
            FIELDINFO* fi = s.cols[i];
            if (fi->flData & CFA_INVISIBLE)
                continue;
            int pane = (split >= 0 && (int)i > split) ? 1 : 0;
            auto it = s.fields.find(fi);
            LONG w = it == s.fields.end() ? 0 : it->second.width;
            g.content_w[pane] += w + column_margin(g, first);
            // The flag runs on across the split, so pane 1 does not start over with the smaller
            // margin.
            first = false;
        }
        g.content_h = g.shown * g.row_h;
    }
    else if (flow)
    {
        // Only whole rows count. With 200 pixels and rows of 20, a column takes 10 records, and 25
        // records round up to 3 columns.
        g.per_line = std::max<LONG>(1, data_h / g.row_h);
        g.content_h = std::min(g.shown, g.per_line) * g.row_h;
        g.content_w[0] = ((g.shown + g.per_line - 1) / g.per_line) * g.cell_w;
    }
    else if (g.view == CV_ICON)
    {
        // At least one cell per row, even when the area is narrower than a cell. With 300 pixels
        // and cells of 72 there are 4 per row, so 10 records fill 3 rows.
        g.per_line = std::max<LONG>(1, data_w / g.cell_w);
        g.content_h = ((g.shown + g.per_line - 1) / g.per_line) * g.row_h;
        g.content_w[0] = std::min(g.shown, g.per_line) * g.cell_w;
    }
    else if (g.view == CV_TREE)
    {
        // The workspace is as wide as the widest row shown; a row wider than the records' area
        // takes a horizontal scroll bar's strip from its bottom.
        g.content_h = g.shown * g.row_h;
        // Measures the text of every shown row on each call, so the cost of the geometry grows
        // with the tree.
        LONG widest = tree_width(s, g, s.top, 0);
        g.content_w[0] = std::max(data_w, widest);
        if (widest > data_w)
            g.data.yBottom = std::min(pm_sysval_locked(SV_CYHSCROLL), top);
    }
    else
    {
        g.content_h = g.shown * g.row_h;
        g.content_w[0] = g.cell_w;
    }
    return g;
}

std::vector<PmCnrColumn> pm_cnr_columns(const PmCnrState& s, const PmCnrGeom& g)
{
    std::vector<PmCnrColumn> out;
    int split = g.panes == 2 ? split_index(s) : -1;
    // Each pane scrolls by itself, so each has its own running x.
    LONG x[2] = {g.pane_l[0] - s.scroll_x[0], g.pane_l[1] - s.scroll_x[1]};
    bool first = true;
    for (size_t i = 0; i < s.cols.size(); i++)
    {
        FIELDINFO* fi = s.cols[i];
        int pane = (split >= 0 && (int)i > split) ? 1 : 0;
        LONG w = 0;
        if (!(fi->flData & CFA_INVISIBLE))
        {
            auto it = s.fields.find(fi);
            w = (it == s.fields.end() ? 0 : it->second.width) + column_margin(g, first);
            first = false;
        }
        // Invisible columns are listed too, with zero width, so that entry i of the result is
        // column i of s.cols.
        out.push_back(PmCnrColumn{fi, pane, x[pane], x[pane] + w});
        x[pane] += w;
    }
    return out;
}

bool pm_cnr_rect(const PmCnrState& s, const PmCnrGeom& g, const PmCnrNode* n, ULONG extent, int pane,
                 RECTL* out)
{
    long r = pm_cnr_index(s, n);
    if (r < 0)
        return false;
    // Asking for both parts or for neither means the whole record.
    bool whole = (extent & (CMA_ICON | CMA_TEXT)) == 0 || (extent & (CMA_ICON | CMA_TEXT)) == (CMA_ICON | CMA_TEXT);
    bool flow = flowed(s, g.view);
    // Scrolling down moves the records up, which adds to y. Flowed views do not use this value, as
    // they scroll sideways only.
    LONG top = g.data.yTop + s.scroll_y;
    switch (g.view)
    {
    case CV_DETAIL: {
        // Anything but pane 1 of a view that is really split falls back to pane 0.
        if (pane != 1 || g.panes != 2)
            pane = 0;
        LONG left = g.pane_l[pane] - s.scroll_x[pane];
        // The row reaches across the whole pane even when its columns are narrower.
        LONG w = std::max(g.content_w[pane], g.pane_r[pane] - g.pane_l[pane]);
        LONG yt = top - r * g.row_h;
        *out = RECTL{left, yt - g.row_h, left + w, yt};
        return true;
    }
    case CV_TREE: {
        LONG yt = top - r * g.row_h;
        LONG x0 = g.data.xLeft - s.scroll_x[0] + pm_cnr_depth(n) * g.indent + PM_CNR_PAD;
        bool icons = !(s.info.flWindowAttr & CV_TEXT);
        LONG icon_x = x0 + g.button_w + PM_CNR_PAD;
        LONG text_x = icon_x + (icons ? g.icon_w + PM_CNR_PAD : 0);
        LONG text_w = pm_cnr_text_width(s.hwnd, pm_cnr_rec_text(n, CV_TREE));
        RECTL rc{0, yt - g.row_h, 0, yt};
        // Tested first, so it wins over the other bits in extent.
        if (extent & CMA_TREEICON)
        {
            rc.xLeft = x0;
            rc.xRight = x0 + g.button_w;
        }
        else if (whole)
        {
            rc.xLeft = icons ? icon_x : text_x;
            rc.xRight = text_x + text_w + PM_CNR_PAD;
        }
        else if (extent & CMA_ICON)
        {
            rc.xLeft = icon_x;
            // Without icons the rectangle is empty but still has its place.
            rc.xRight = icons ? icon_x + g.icon_w : icon_x;
        }
        else
        {
            rc.xLeft = text_x;
            rc.xRight = text_x + text_w;
        }
        *out = rc;
        return true;
    }
    case CV_ICON: {
        // Cells fill row by row: with 4 per row, record 9 is in column 1 of row 2.
        LONG col = r % g.per_line, row = r / g.per_line;
        LONG x = g.data.xLeft - s.scroll_x[0] + col * g.cell_w;
        LONG yt = top - row * g.row_h;
        RECTL cell{x, yt - g.row_h, x + g.cell_w, yt};
        // Centred in the cell: a 32 pixel icon in a cell of 72 spans x + 20 to x + 52.
        RECTL icon{x + (g.cell_w - g.icon_w) / 2, yt - PM_CNR_PAD - g.icon_h, x + (g.cell_w + g.icon_w) / 2,
                   yt - PM_CNR_PAD};
        RECTL text{x + PM_CNR_PAD, cell.yBottom + PM_CNR_PAD, x + g.cell_w - PM_CNR_PAD, icon.yBottom};
        *out = whole ? cell : (extent & CMA_ICON) ? icon : text;
        return true;
    }
    default: { // name and text views
        // Flowed views fill column by column, so quotient and remainder swap roles compared with
        // the icon view.
        LONG col = flow ? r / g.per_line : 0, row = flow ? r % g.per_line : r;
        LONG x = g.data.xLeft - s.scroll_x[0] + col * g.cell_w;
        LONG yt = (flow ? g.data.yTop : top) - row * g.row_h;
        bool icons = g.view == CV_NAME;
        RECTL cell{x, yt - g.row_h, x + g.cell_w, yt};
        LONG text_x = x + PM_CNR_PAD + (icons ? g.icon_w + PM_CNR_PAD : 0);
        RECTL icon{x + PM_CNR_PAD, cell.yBottom, icons ? x + PM_CNR_PAD + g.icon_w : x + PM_CNR_PAD, yt};
        RECTL text{text_x, cell.yBottom, x + g.cell_w - PM_CNR_PAD, yt};
        *out = whole ? cell : (extent & CMA_ICON) ? icon : text;
        return true;
    }
    }
}

PmCnrHit pm_cnr_hit(const PmCnrState& s, const PmCnrGeom& g, LONG x, LONG y)
{
    PmCnrHit h;
    // Left and bottom edges belong to the area, right and top edges do not, as for the record
    // rectangles below.
    if (x < g.data.xLeft || x >= g.data.xRight || y < g.data.yBottom || y >= g.data.yTop)
        return h;
    bool flow = flowed(s, g.view);
    // The -1 is there because yTop itself lies outside: the topmost pixel row, yTop - 1, gives 0
    // when unscrolled.
    LONG down = g.data.yTop + (flow ? 0 : s.scroll_y) - 1 - y; // pixels below the top of the records
    LONG across = x - g.data.xLeft + s.scroll_x[0];
    long index = -1;
    switch (g.view)
    {
    case CV_DETAIL:
        if (g.panes == 2 && x >= g.pane_r[0])
        {
            if (x < g.pane_l[1])
                return h; // the split bar
            h.pane = 1;
        }
        index = down / g.row_h;
        break;
    case CV_ICON: {
        LONG col = across / g.cell_w;
        // The blank strip right of the last whole cell would otherwise count as the first cell of
        // the next row.
        if (col >= g.per_line)
            return h;
        index = (down / g.row_h) * g.per_line + col;
        break;
    }
    case CV_TREE:
        index = down / g.row_h;
        break;
    default:
        if (flow)
        {
            LONG row = down / g.row_h;
            // Likewise, the partial row below a flowed column is not the top of the next column.
            if (row >= g.per_line)
                return h;
            index = (across / g.cell_w) * g.per_line + row;
        }
        else
            index = down / g.row_h;
        break;
    }
    // down is tested by itself because division truncates towards zero: -5 / 20 is 0 and would hit
    // the first record.
    if (down < 0 || index < 0 || index >= g.shown)
        return h;
    PmCnrNode* n = pm_cnr_at(s, index);
    if (!n)
        return h;
    if (g.view == CV_TREE)
    {
        RECTL b;
        // Only records with children have a button that can be hit. The row is already known from
        // the index, so comparing x is enough.
        if (pm_cnr_kids(s, n).count && pm_cnr_rect(s, g, n, CMA_TREEICON, 0, &b) && x >= b.xLeft && x < b.xRight)
        {
            h.node = n;
            h.button = true;
            return h;
        }
    }
    RECTL rc;
    // Outside the details view, the blank beside a record is no hit. In the tree this also covers
    // the indent and the button space of a childless record, since the whole-record rectangle
    // starts at the icon or text. In the details view the row counts across its full width.
    if (g.view != CV_DETAIL && (!pm_cnr_rect(s, g, n, 0, h.pane, &rc) || x < rc.xLeft || x >= rc.xRight ||
                                y < rc.yBottom || y >= rc.yTop))
        return h;
    h.node = n;
    return h;
}
