// Direct manipulation: string handles, drag information and items, type and rendering tests,
// and the modal drag driven by the input entry points.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "platform/dos/dos.h"
#include "platform/handle_table.h"
#include "platform/pm/pm_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// String handles

struct StrEntry
{
    std::string s;
    // One for each DrgAddStrHandle of this text; the entry is removed when the count falls to 0.
    int refs = 0;
};

// by_handle owns the entries, and by_text finds the handle of a text that is already stored, so
// equal strings share one handle. The two must change together under the state lock, or an add
// could return a handle that was already removed.
struct Strings
{
    PlatHandleTable<StrEntry> by_handle{PLAT_HANDLE_STRING};
    std::unordered_map<std::string, HSTR> by_text;
};

Strings& strings()
{
    // Allocated once and never deleted, so no destructor runs at process exit while another thread
    // may still use it. drag() and external() work the same way.
    static Strings* s = new Strings;
    return *s;
}

// The pointer leads into the table and is good only while the caller holds the state lock.
// item_str makes a copy for use outside it.
const std::string* str_locked(HSTR h)
{
    const StrEntry* e = strings().by_handle.get(h);
    return e ? &e->s : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Drag information

struct DragRec
{
    DRAGINFO info{};
    // Kept apart from info, not behind it in memory, so callers reach the items through the Drg
    // item functions.
    std::vector<DRAGITEM> items;
    // Starts as the share of whoever allocated the record. DrgFreeDraginfo gives one back, and an
    // accepted drop adds one for the target.
    int refs = 1;
    bool strs_deleted = false; // DrgDeleteDraginfoStrHandles ran
};

struct Drag
{
    // Keyed by the address of the record's own info member, which is the PDRAGINFO that callers
    // hold. The unique_ptr keeps that address fixed, and a lookup tests a caller's pointer without
    // dereferencing it.
    std::map<const DRAGINFO*, std::unique_ptr<DragRec>> recs;
    // The running drag.
    bool active = false;
    DragRec* rec = nullptr;
    HWND source = 0;
    std::shared_ptr<PmQueue> q;
    HWND over = 0;            // the window the pointer is over
    MRESULT answer = nullptr; // its last DM_DRAGOVER answer
    bool answered = false;
    // Set by end_drag while active is still true, until the loop in DrgDrag notices and returns.
    bool ended = false;
    HWND result = 0;
    HPOINTER image = 0;
    // Input given while no drag runs, for the next one.
    std::deque<std::function<void()>> pending;
};

Drag& drag()
{
    static Drag* d = new Drag;
    return *d;
}

DragRec* rec_locked(const DRAGINFO* p)
{
    auto it = drag().recs.find(p);
    if (it == drag().recs.end())
    {
        pm_set_error(PMERR_INVALID_DRAGINFO);
        return nullptr;
    }
    return it->second.get();
}

// Item i of a live record, for a caller's item buffer of cb bytes.
DRAGITEM* item_locked(PDRAGINFO pdinfo, PDRAGITEM caller, ULONG cb, ULONG i)
{
    DragRec* r = rec_locked(pdinfo);
    if (!r)
        return nullptr;
    if (!caller || cb < sizeof(DRAGITEM) || i >= r->items.size())
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return nullptr;
    }
    return &r->items[i];
}

std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    // A string with nothing but blanks has to be caught here, because substr throws when it starts
    // at npos.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Empty parts are dropped: "a, ,b," gives a and b, and an empty string gives an empty list.
std::vector<std::string> split_list(const std::string& s)
{
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;)
    {
        size_t c = s.find(',', pos);
        std::string t = trim(s.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
        if (!t.empty())
            out.push_back(t);
        if (c == std::string::npos)
            return out;
        pos = c + 1;
    }
}

// "<m,f>" pairs and "(m1,m2)X(f1,f2)" products, separated by commas.
std::vector<std::pair<std::string, std::string>> parse_rmf(const std::string& s)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    // Takes one bracketed group at i and moves i behind it. On failure i stays where it was, so
    // the caller can try another form or skip the text.
    auto group = [&](char open, char close, std::string* body) {
        if (i >= s.size() || s[i] != open)
            return false;
        size_t e = s.find(close, i + 1);
        if (e == std::string::npos)
            return false;
        *body = s.substr(i + 1, e - i - 1);
        i = e + 1;
        return true;
    };
    // "(A,B)x(C,D),<E,F>" gives the pairs A-C, A-D, B-C, B-D and E-F in that order, and
    // DrgVerifyNativeRMF depends on which comes first. Each way through the loop moves i forward,
    // so malformed text cannot make it hang.
    while (i < s.size())
    {
        char c = s[i];
        if (c == ' ' || c == ',' || c == '\t')
        {
            i++;
            continue;
        }
        std::string a, b;
        if (group('<', '>', &a))
        {
            auto v = split_list(a);
            // A group with one name or more than two is dropped without an error, and the rest of
            // the string still counts.
            if (v.size() == 2)
                out.emplace_back(v[0], v[1]);
            continue;
        }
        if (group('(', ')', &a))
        {
            while (i < s.size() && s[i] == ' ')
                i++;
            if (i < s.size() && (s[i] == 'X' || s[i] == 'x'))
            {
                i++;
                while (i < s.size() && s[i] == ' ')
                    i++;
                if (group('(', ')', &b))
                    for (const std::string& m : split_list(a))
                        for (const std::string& f : split_list(b))
                            out.emplace_back(m, f);
            }
            continue;
        }
        size_t e = s.find(',', i);
        i = e == std::string::npos ? s.size() : e + 1; // not understood: skipped
    }
    return out;
}

// Returns a copy, so the DrgVerify functions parse it without holding the lock. A handle that is
// not found reads as an empty string.
std::string item_str(HSTR h)
{
    PmStateLock lk;
    const std::string* s = str_locked(h);
    return s ? *s : std::string();
}

bool in_list(const std::string& name, const std::vector<std::string>& list)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// ---------------------------------------------------------------------------------------------
// The running drag (these run on the source's thread, inside DrgDrag)

void wake_locked()
{
    Drag& d = drag();
    // The empty message makes a waiting WinGetMsg in DrgDrag return, so that its loop gets back to
    // the test of ended.
    if (d.q)
        pm_post_locked(d.q.get(), 0, WM_NULL, nullptr, nullptr);
}

void end_drag(HWND result)
{
    PmStateLock lk;
    Drag& d = drag();
    // The first call decides the result. A later one, or one without a running drag, changes
    // nothing.
    if (!d.active || d.ended)
        return;
    d.ended = true;
    d.result = result;
    wake_locked();
}

// Null once the drag has ended, so the steps below call it again after sending a message. The
// record stays valid until then, because DrgFreeDraginfo does not erase that of a running drag.
PDRAGINFO running_locked()
{
    Drag& d = drag();
    return d.active && !d.ended ? &d.rec->info : nullptr;
}

void leave_current()
{
    HWND over;
    PDRAGINFO pd;
    {
        PmStateLock lk;
        pd = running_locked();
        over = drag().over;
        // Cleared before the message goes out, so that a step run from inside it does not send the
        // same window a second leave. The message itself is sent after the lock is released, since
        // the window's own code runs in it.
        drag().over = 0;
        drag().answered = false;
    }
    if (pd && over)
        WinSendMsg(over, DM_DRAGLEAVE, pd, nullptr);
}

// The pointer at (x, y) of window w (its coordinates) with operation op, in desktop coordinates
// in the drag information; returns that point.
POINTL point_locked(PDRAGINFO pd, PmWin* w, LONG x, LONG y, ULONG op)
{
    POINTL pt{x, y};
    if (w)
    {
        // With the window's origin at (100, 50), the point (10, 5) becomes (110, 55).
        POINTL o = pm_origin_locked(w);
        pt.x += o.x;
        pt.y += o.y;
    }
    pd->usOperation = (USHORT)op;
    pd->xDrop = (SHORT)pt.x;
    pd->yDrop = (SHORT)pt.y;
    return pt;
}

// Whether the pointer is already at (x, y) of window w.
bool at_locked(const DRAGINFO* pd, PmWin* w, LONG x, LONG y)
{
    // Takes the origin as it is now, so a window that has moved since the last drag-over counts as
    // another position. The casts to SHORT match how point_locked stored the values.
    POINTL o = w ? pm_origin_locked(w) : POINTL{0, 0};
    return pd->xDrop == (SHORT)(x + o.x) && pd->yDrop == (SHORT)(y + o.y);
}

// A leave to the window the pointer was over when it moved on, then the drag-over's answer.
MRESULT send_over(PDRAGINFO pd, HWND old, HWND target, POINTL pt)
{
    if (old && old != target)
        WinSendMsg(old, DM_DRAGLEAVE, pd, nullptr);
    return WinSendMsg(target, DM_DRAGOVER, pd, MPFROM2SHORT(pt.x, pt.y));
}

void do_over(HWND target, LONG x, LONG y, ULONG op)
{
    PDRAGINFO pd;
    HWND old;
    POINTL pt;
    {
        PmStateLock lk;
        pd = running_locked();
        if (!pd)
            return;
        PmWin* w = pm_win_locked(target);
        old = drag().over;
        drag().over = w ? w->hwnd : 0;
        pt = point_locked(pd, w, x, y, op);
    }
    MRESULT r = send_over(pd, old, target, pt);
    PmStateLock lk;
    // While the target handled the message the drag may have ended or gone on to another window.
    // The answer is then out of date and is dropped.
    if (running_locked() && drag().over == target)
    {
        drag().answer = r;
        drag().answered = true;
    }
}

// A drop needs an answer for this very window and point. When the last drag-over does not match,
// another is sent with the operation in force, and only then is the answer compared with DOR_DROP.
// A refusal sends the target a leave and makes DrgDrag return 0.
void do_drop(HWND target, LONG x, LONG y)
{
    bool fresh;
    ULONG op;
    {
        PmStateLock lk;
        PDRAGINFO pd = running_locked();
        if (!pd)
            return;
        op = pd->usOperation;
        fresh = drag().over == target && drag().answered && at_locked(pd, pm_win_locked(target), x, y);
    }
    if (!fresh)
        do_over(target, x, y, op);
    PDRAGINFO pd;
    bool takes;
    MPARAM pos;
    {
        PmStateLock lk;
        // Fetched again, as the drag may have ended during the drag-over just sent.
        pd = running_locked();
        if (!pd)
            return;
        takes = drag().over == target && drag().answered && SHORT1FROMMR(drag().answer) == DOR_DROP;
        pos = MPFROM2SHORT(pd->xDrop, pd->yDrop);
        if (takes)
            drag().rec->refs++; // the target's share, given back with DrgFreeDraginfo
        drag().over = 0;
    }
    if (!takes)
    {
        WinSendMsg(target, DM_DRAGLEAVE, pd, nullptr);
        end_drag(0);
        return;
    }
    WinSendMsg(target, DM_DROP, pd, pos);
    // Comes after DM_DROP has returned, so DrgDrag does not go back to the source while the target
    // is still handling the drop.
    end_drag(target);
}

void do_cancel()
{
    leave_current();
    end_drag(0);
}

// Reads the record and the source window under one lock. A result of 0 means that the drag is
// over, and callers then send nothing.
HWND source_for(PDRAGINFO* ppd)
{
    PmStateLock lk;
    *ppd = running_locked();
    return *ppd ? drag().source : 0;
}

// The request goes to the source, after the window under the pointer has had its leave. DrgDrag
// then returns HWND_DESKTOP, whatever the source answers.
void do_discard()
{
    leave_current();
    PDRAGINFO pd;
    if (HWND src = source_for(&pd))
        WinSendMsg(src, DM_DISCARDOBJECT, pd, nullptr);
    end_drag(HWND_DESKTOP);
}

void do_print(const std::string& queue)
{
    leave_current();
    PDRAGINFO pd;
    if (HWND src = source_for(&pd))
    {
        // queue is const and pszPrinter takes a plain char pointer, hence the copy. It and dest
        // last only until WinSendMsg returns, so the source must copy what it needs later.
        std::string q = queue;
        PRINTDEST dest{};
        dest.cb = sizeof dest;
        dest.pszPrinter = q.data();
        WinSendMsg(src, DM_PRINTOBJECT, pd, &dest);
    }
    end_drag(HWND_DESKTOP);
}

void do_files(bool ok)
{
    leave_current();
    std::vector<DRAGITEM> items;
    {
        PmStateLock lk;
        if (!running_locked())
            return;
        // Copied so that the messages go out without the lock, and a receiver that changes the
        // record does not disturb the loop.
        items = drag().rec->items;
    }
    for (const DRAGITEM& it : items)
        if (it.hwndItem)
            DrgSendTransferMsg(it.hwndItem, DM_ENDCONVERSATION, (MPARAM)it.ulItemID,
                               MPFROMLONG(ok ? DMFL_TARGETSUCCESSFUL : DMFL_TARGETFAIL));
    end_drag(ok ? HWND_DESKTOP : 0);
}

// Hands input to the running drag's thread, or keeps it for the next drag.
BOOL input(std::function<void()> fn)
{
    PmStateLock lk;
    Drag& d = drag();
    // Once ended is set, the loop may not read another message, so input that arrives then is kept
    // for the next drag instead of being posted.
    if (d.active && !d.ended)
        return pm_post_locked(d.q.get(), 0, WM_NULL, nullptr, nullptr, std::move(fn)) ? TRUE : FALSE;
    d.pending.push_back(std::move(fn));
    return TRUE;
}

BOOL window_input(HWND hwnd, std::function<void()> fn)
{
    {
        PmStateLock lk;
        // Tells the caller about a bad window at once. The step itself runs later and looks the
        // window up again.
        if (!pm_win_locked(hwnd))
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
    }
    return input(std::move(fn));
}

// ---------------------------------------------------------------------------------------------
// A drag from another program: every step runs on the thread of the window it concerns.

struct External
{
    PDRAGINFO pd = nullptr; // the drag's own share of the record
    uint64_t gen = 0;       // which drag a posted step belongs to
    HWND over = 0;
    MRESULT answer = nullptr;
    bool answered = false;
};

External& external()
{
    static External* e = new External;
    return *e;
}

// Runs fn on the thread of hwnd for the external drag gen. FALSE for a stale window.
bool post_ext_locked(HWND hwnd, std::function<void()> fn)
{
    PmWin* w = pm_win_locked(hwnd);
    if (!w || !w->q)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return false;
    }
    return pm_post_locked(w->q.get(), w->hwnd, WM_NULL, nullptr, nullptr, std::move(fn));
}

// Gives back what the drag still holds (outside the lock).
void ext_release(PDRAGINFO pd)
{
    if (!pd)
        return;
    // Has to come before DrgFreeDraginfo: with the last share gone the record is erased, and its
    // string handles could no longer be found.
    DrgDeleteDraginfoStrHandles(pd); // nothing when the target deleted them
    DrgFreeDraginfo(pd);
}

// Ends drag gen: its record (returned for ext_release) and the window it was over.
PDRAGINFO ext_end_locked(uint64_t gen, HWND* over)
{
    External& e = external();
    // Clearing pd under the lock gives the record to a single caller, who must release it. Steps
    // still queued for this drag then find no record, or another number, and do nothing.
    if (!e.pd || e.gen != gen)
        return nullptr;
    PDRAGINFO pd = e.pd;
    if (over)
        *over = e.over;
    e.pd = nullptr;
    e.over = 0;
    e.answered = false;
    return pd;
}

void ext_over(uint64_t gen, HWND target, LONG x, LONG y, ULONG op)
{
    PDRAGINFO pd;
    HWND old;
    POINTL pt;
    {
        PmStateLock lk;
        External& e = external();
        PmWin* w = pm_win_locked(target);
        if (!e.pd || e.gen != gen || !w)
            return;
        pd = e.pd;
        old = e.over;
        e.over = target;
        // The previous answer must not count for the new window or point. Until the new one
        // arrives, PmQueryExternalDrag reports DOR_NODROP.
        e.answered = false;
        pt = point_locked(pd, w, x, y, op);
    }
    MRESULT r = send_over(pd, old, target, pt);
    PmStateLock lk;
    External& e = external();
    // The number is compared as well as the pointer, because a later record could be allocated at
    // the address of a freed one.
    if (e.pd == pd && e.gen == gen && e.over == target)
    {
        e.answer = r;
        e.answered = true;
    }
}

void ext_drop(uint64_t gen, HWND target, LONG x, LONG y)
{
    bool fresh;
    ULONG op;
    {
        PmStateLock lk;
        External& e = external();
        if (!e.pd || e.gen != gen)
            return;
        op = e.pd->usOperation;
        fresh = e.over == target && e.answered && at_locked(e.pd, pm_win_locked(target), x, y);
    }
    if (!fresh)
        ext_over(gen, target, x, y, op);
    PDRAGINFO pd;
    HWND over = 0;
    bool takes;
    MPARAM pos;
    {
        PmStateLock lk;
        External& e = external();
        // takes and pos are worked out before ext_end_locked, which clears the fields they come
        // from. The drag is then over before DM_DROP is sent, so steps that arrive meanwhile no
        // longer apply to it.
        takes = e.pd && e.gen == gen && e.over == target && e.answered && SHORT1FROMMR(e.answer) == DOR_DROP;
        pos = e.pd ? MPFROM2SHORT(e.pd->xDrop, e.pd->yDrop) : nullptr;
        pd = ext_end_locked(gen, &over);
        if (!pd)
            return;
        // With only the drag's own share left, refs goes from 1 to 2 here; ext_release takes it
        // back to 1 and the target's DrgFreeDraginfo to 0.
        if (takes)
            if (DragRec* r = rec_locked(pd))
                r->refs++; // the target's share
    }
    if (takes)
        WinSendMsg(target, DM_DROP, pd, pos);
    else if (over)
        WinSendMsg(over, DM_DRAGLEAVE, pd, nullptr);
    ext_release(pd);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// String handles

HSTR DrgAddStrHandle(PCSZ psz)
{
    if (!psz)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    PmStateLock lk;
    Strings& s = strings();
    auto it = s.by_text.find(psz);
    if (it != s.by_text.end())
    {
        // A text that is already stored gets its old handle back with one more reference, so each
        // add needs a delete of its own.
        s.by_handle.get(it->second)->refs++;
        return it->second;
    }
    HSTR h = s.by_handle.add(StrEntry{psz, 1});
    if (!h)
    {
        pm_set_error(PMERR_WINDOW_LIMIT);
        return 0;
    }
    s.by_text[psz] = h;
    return h;
}

BOOL DrgDeleteStrHandle(HSTR hstr)
{
    PmStateLock lk;
    Strings& s = strings();
    StrEntry* e = s.by_handle.get(hstr);
    if (!e)
    {
        pm_set_error(PMERR_INVALID_HSTR);
        return FALSE;
    }
    if (--e->refs <= 0)
    {
        // Done before the handle is removed, because the text used as the key lives in the entry
        // that goes with it.
        s.by_text.erase(e->s);
        s.by_handle.remove(hstr);
    }
    return TRUE;
}

ULONG DrgQueryStrName(HSTR hstr, ULONG cbBuffer, PSZ pBuffer)
{
    PmStateLock lk;
    const std::string* s = str_locked(hstr);
    if (!s || !pBuffer || cbBuffer == 0)
        return 0;
    // Leaves room for the final zero: for "abcdef" and a buffer of 4, "abc" is stored and 3
    // returned. A size of 0 has to be turned away first, or the subtraction would wrap to a huge
    // count.
    size_t n = std::min<size_t>(s->size(), cbBuffer - 1);
    memcpy(pBuffer, s->data(), n);
    pBuffer[n] = 0;
    return (ULONG)n;
}

ULONG DrgQueryStrNameLen(HSTR hstr)
{
    PmStateLock lk;
    const std::string* s = str_locked(hstr);
    return s ? (ULONG)s->size() : 0;
}

// ---------------------------------------------------------------------------------------------
// Drag information and items

PDRAGINFO DrgAllocDraginfo(ULONG cditem)
{
    // The upper limit is what the USHORT field cditem can hold.
    if (cditem == 0 || cditem > 0xFFFF)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return nullptr;
    }
    auto r = std::make_unique<DragRec>();
    r->items.assign(cditem, DRAGITEM{});
    r->info.cbDraginfo = (ULONG)(sizeof(DRAGINFO) + cditem * sizeof(DRAGITEM));
    r->info.cbDragitem = sizeof(DRAGITEM);
    r->info.usOperation = DO_DEFAULT;
    r->info.cditem = (USHORT)cditem;
    // Taken before the move, since r is empty afterwards; the address of the record does not
    // change.
    PDRAGINFO p = &r->info;
    PmStateLock lk;
    drag().recs[p] = std::move(r);
    return p;
}

BOOL DrgFreeDraginfo(PDRAGINFO pdinfo)
{
    PmStateLock lk;
    DragRec* r = rec_locked(pdinfo);
    if (!r)
        return FALSE;
    // A running drag keeps its record until it ends.
    if (--r->refs <= 0 && !(drag().active && drag().rec == r))
        drag().recs.erase(pdinfo);
    return TRUE;
}

BOOL DrgAccessDraginfo(PDRAGINFO pdinfo)
{
    PmStateLock lk;
    return rec_locked(pdinfo) ? TRUE : FALSE;
}

BOOL DrgDeleteDraginfoStrHandles(PDRAGINFO pdinfo)
{
    std::vector<DRAGITEM> items;
    {
        PmStateLock lk;
        DragRec* r = rec_locked(pdinfo);
        if (!r)
            return FALSE;
        // The handles are deleted once per record. When target and source both call this, the
        // second call succeeds without touching them.
        if (r->strs_deleted)
            return TRUE;
        r->strs_deleted = true;
        items = r->items;
    }
    for (const DRAGITEM& it : items)
        for (HSTR h : {it.hstrType, it.hstrRMF, it.hstrContainerName, it.hstrSourceName, it.hstrTargetName})
            if (h)
                DrgDeleteStrHandle(h);
    return TRUE;
}

BOOL DrgSetDragitem(PDRAGINFO pdinfo, PDRAGITEM pditem, ULONG cbBuffer, ULONG iItem)
{
    PmStateLock lk;
    DRAGITEM* it = item_locked(pdinfo, pditem, cbBuffer, iItem);
    if (!it)
        return FALSE;
    *it = *pditem;
    return TRUE;
}

BOOL DrgQueryDragitem(PDRAGINFO pdinfo, ULONG cbBuffer, PDRAGITEM pditem, ULONG iItem)
{
    PmStateLock lk;
    DRAGITEM* it = item_locked(pdinfo, pditem, cbBuffer, iItem);
    if (!it)
        return FALSE;
    *pditem = *it;
    return TRUE;
}

PDRAGITEM DrgQueryDragitemPtr(PDRAGINFO pdinfo, ULONG iItem)
{
    PmStateLock lk;
    DragRec* r = rec_locked(pdinfo);
    if (!r || iItem >= r->items.size())
        return nullptr;
    // Leads straight into the record, so writes take effect at once, and the pointer is good only
    // as long as the record lives.
    return &r->items[iItem];
}

ULONG DrgQueryDragitemCount(PDRAGINFO pdinfo)
{
    PmStateLock lk;
    DragRec* r = rec_locked(pdinfo);
    return r ? (ULONG)r->items.size() : 0;
}

// One common type is enough, and case matters. An item of type "Text,Binary" passes for "Binary"
// here, but not in DrgVerifyTrueType, which looks only at the item's first type.
BOOL DrgVerifyType(PDRAGITEM pditem, PCSZ pszType)
{
    if (!pditem || !pszType)
        return FALSE;
    auto want = split_list(pszType);
    for (const std::string& t : split_list(item_str(pditem->hstrType)))
        if (in_list(t, want))
            return TRUE;
    return FALSE;
}

BOOL DrgVerifyTrueType(PDRAGITEM pditem, PCSZ pszType)
{
    if (!pditem || !pszType)
        return FALSE;
    auto types = split_list(item_str(pditem->hstrType));
    return !types.empty() && in_list(types[0], split_list(pszType)) ? TRUE : FALSE;
}

BOOL DrgVerifyRMF(PDRAGITEM pditem, PCSZ pszMech, PCSZ pszFmt)
{
    if (!pditem)
        return FALSE;
    // A null mechanism or format matches any, so with both null the item needs just one pair that
    // can be parsed.
    for (const auto& p : parse_rmf(item_str(pditem->hstrRMF)))
        if ((!pszMech || p.first == pszMech) && (!pszFmt || p.second == pszFmt))
            return TRUE;
    return FALSE;
}

BOOL DrgVerifyNativeRMF(PDRAGITEM pditem, PCSZ pszRMF)
{
    if (!pditem)
        return FALSE;
    auto mine = parse_rmf(item_str(pditem->hstrRMF));
    if (mine.empty())
        return FALSE;
    // Without a wanted list any native pair will do, provided that the item has one.
    if (!pszRMF)
        return TRUE;
    auto want = parse_rmf(pszRMF);
    return std::find(want.begin(), want.end(), mine[0]) != want.end() ? TRUE : FALSE;
}

MRESULT DrgSendTransferMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinSendMsg(hwnd, msg, mp1, mp2);
}

// ---------------------------------------------------------------------------------------------
// The drag

HWND DrgDrag(HWND hwndSource, PDRAGINFO pdinfo, PDRAGIMAGE pdimg, ULONG cdimg, LONG vkTerminate, PVOID pRsvd)
{
    (void)vkTerminate;
    (void)pRsvd;
    HAB hab;
    {
        PmStateLock lk;
        Drag& d = drag();
        DragRec* r = rec_locked(pdinfo);
        if (!r)
            return 0;
        // There is one drag state for the whole process, so a second drag is refused until the
        // first has returned.
        if (d.active)
        {
            pm_set_error(PMERR_DRAG_RUNNING);
            return 0;
        }
        std::shared_ptr<PmQueue> q = pm_own_queue_locked();
        if (!q->alive)
        {
            pm_set_error(PMERR_NO_MSG_QUEUE);
            return 0;
        }
        PmWin* src = pm_win_locked(hwndSource);
        if (!src)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return 0;
        }
        hab = q->hab;
        d.active = true;
        d.ended = false;
        d.rec = r;
        d.source = src->hwnd;
        d.q = q;
        d.over = 0;
        d.answered = false;
        d.result = 0;
        d.image = pdimg && cdimg ? pdimg[0].hImage : 0;
        r->info.hwndSource = src->hwnd;
        r->info.usOperation = DO_DEFAULT;
        // Input given before the drag began is posted in the order it came, for the loop below to
        // play.
        for (auto& fn : d.pending)
            pm_post_locked(q.get(), 0, WM_NULL, nullptr, nullptr, std::move(fn));
        d.pending.clear();
    }
    bool quit = false;
    QMSG qmsg;
    for (;;)
    {
        {
            PmStateLock lk;
            if (drag().ended)
                break;
        }
        if (PmIsHeadless())
        {
            // Nobody moves the pointer: the drag plays the input it was given, then ends.
            QMSG peek;
            if (!WinPeekMsg(hab, &peek, 0, 0, 0, PM_NOREMOVE))
            {
                // Sets ended, so the next round leaves the loop instead of waiting in WinGetMsg
                // for input that will not come.
                do_cancel();
                continue;
            }
        }
        if (!WinGetMsg(hab, &qmsg, 0, 0, 0))
        {
            // The quit message is meant for the caller's own loop. It is remembered here and
            // posted again once the drag state is cleared; otherwise that loop would not see it.
            quit = true;
            do_cancel();
            break;
        }
        USHORT fs = CHARMSG_FS(qmsg.mp1);
        // Only the press of the key counts, not its release, and the message is used up here
        // instead of being dispatched.
        if (qmsg.msg == WM_CHAR && !(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && CHARMSG_VKEY(qmsg.mp2) == VK_ESC)
        {
            do_cancel();
            continue;
        }
        WinDispatchMsg(hab, &qmsg);
    }
    PmStateLock lk;
    Drag& d = drag();
    HWND result = d.result;
    DragRec* r = d.rec;
    d.active = false;
    d.rec = nullptr;
    d.q.reset();
    d.over = 0;
    d.image = 0;
    // Makes up for the removal that DrgFreeDraginfo put off while the drag was running.
    if (r->refs <= 0)
        d.recs.erase(&r->info);
    if (quit && !PlatThreadEndRequested())
        pm_post_locked(pm_own_queue_locked().get(), pm_win_locked(qmsg.hwnd) ? qmsg.hwnd : 0, WM_QUIT, qmsg.mp1,
                       qmsg.mp2);
    return result;
}

BOOL PmQueryDrag(PDRAGINFO* ppdinfo, HWND* phwndOver, USHORT* pusIndicator, HPOINTER* phImage)
{
    PmStateLock lk;
    Drag& d = drag();
    if (!d.active || d.ended)
        return FALSE;
    // Callers may pass null for values they do not want.
    if (ppdinfo)
        *ppdinfo = &d.rec->info;
    if (phwndOver)
        *phwndOver = d.over;
    if (pusIndicator)
        *pusIndicator = d.answered ? SHORT1FROMMR(d.answer) : (USHORT)DOR_NODROP;
    if (phImage)
        *phImage = d.image;
    return TRUE;
}

BOOL PmInputDragOver(HWND hwndTarget, LONG x, LONG y, ULONG usOperation)
{
    return window_input(hwndTarget, [=] { do_over(hwndTarget, x, y, usOperation); });
}

BOOL PmInputDrop(HWND hwndTarget, LONG x, LONG y)
{
    return window_input(hwndTarget, [=] { do_drop(hwndTarget, x, y); });
}

BOOL PmInputDragCancel()
{
    return input([] { do_cancel(); });
}

BOOL PmInputDropDiscard()
{
    return input([] { do_discard(); });
}

BOOL PmInputDropPrint(PCSZ pszQueue)
{
    // Copied now, because the step runs later, when the caller's string may be gone.
    std::string q = pszQueue ? pszQueue : "";
    return input([q] { do_print(q); });
}

BOOL PmInputDropFiles(BOOL fSuccessful)
{
    bool ok = fSuccessful != FALSE;
    return input([ok] { do_files(ok); });
}

BOOL PmInputExternalDragEnter(const PMEXTDRAGITEM* pItems, ULONG cItems)
{
    if (!pItems || cItems == 0 || cItems > 0xFFFF)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    PmInputExternalDragLeave();
    PDRAGINFO pd = DrgAllocDraginfo(cItems);
    if (!pd)
        return FALSE;
    auto add = [](PCSZ s) { return s ? DrgAddStrHandle(s) : 0; };
    for (ULONG i = 0; i < cItems; i++)
    {
        const PMEXTDRAGITEM& x = pItems[i];
        DRAGITEM it{};
        it.hstrType = add(x.pszType);
        it.hstrRMF = add(x.pszRMF);
        it.hstrContainerName = add(x.pszContainer);
        it.hstrSourceName = add(x.pszSource);
        // When the source name stands in, both fields hold the same handle with two references,
        // which matches the two deletes made later.
        it.hstrTargetName = add(x.pszTarget ? x.pszTarget : x.pszSource);
        it.fsControl = x.fsControl;
        it.fsSupportedOps = x.fsSupportedOps;
        DrgSetDragitem(pd, &it, sizeof it, i);
    }
    PDRAGINFO old;
    {
        PmStateLock lk;
        External& e = external();
        old = ext_end_locked(e.gen, nullptr); // one that came in meanwhile
        e.pd = pd;
        // The new number makes steps still queued from an earlier drag fail their test and do
        // nothing.
        e.gen++;
        e.over = 0;
        e.answered = false;
    }
    ext_release(old);
    return TRUE;
}

BOOL PmInputExternalDragOver(HWND hwndTarget, LONG x, LONG y, ULONG usOperation)
{
    PmStateLock lk;
    External& e = external();
    if (!e.pd)
    {
        pm_set_error(PMERR_INVALID_DRAGINFO);
        return FALSE;
    }
    uint64_t gen = e.gen;
    // TRUE means that the step was posted, not that the window would take the drop. The answer is
    // read later with PmQueryExternalDrag.
    return post_ext_locked(hwndTarget, [=] { ext_over(gen, hwndTarget, x, y, usOperation); }) ? TRUE : FALSE;
}

BOOL PmInputExternalDrop(HWND hwndTarget, LONG x, LONG y)
{
    PmStateLock lk;
    External& e = external();
    if (!e.pd)
    {
        pm_set_error(PMERR_INVALID_DRAGINFO);
        return FALSE;
    }
    uint64_t gen = e.gen;
    if (post_ext_locked(hwndTarget, [=] { ext_drop(gen, hwndTarget, x, y); }))
        return TRUE;
    // No such window: the drag ends here.
    HWND over = 0;
    PDRAGINFO pd = ext_end_locked(gen, &over);
    // The posted function takes over the record: the leave message carries pd, so the release has
    // to follow it on that window's thread. If this post fails too, the release is done below.
    if (over && post_ext_locked(over, [pd, over] {
            WinSendMsg(over, DM_DRAGLEAVE, pd, nullptr);
            ext_release(pd);
        }))
        return FALSE;
    // The lock is given up by hand so that ext_release runs outside it.
    lk.lock().unlock();
    ext_release(pd);
    return FALSE;
}

BOOL PmInputExternalDragLeave()
{
    HWND over = 0;
    PDRAGINFO pd;
    {
        PmStateLock lk;
        pd = ext_end_locked(external().gen, &over);
        // Leaving without a drag is no error, so PmInputExternalDragEnter can call this without
        // asking first.
        if (!pd)
            return TRUE;
        // Once posted, the function does the release, and the early return keeps the share from
        // being given back twice.
        if (over && post_ext_locked(over, [pd, over] {
                WinSendMsg(over, DM_DRAGLEAVE, pd, nullptr);
                ext_release(pd);
            }))
            return TRUE;
    }
    ext_release(pd);
    return TRUE;
}

BOOL PmQueryExternalDrag(PDRAGINFO* ppdinfo, HWND* phwndOver, USHORT* pusIndicator, USHORT* pusOperation)
{
    PmStateLock lk;
    External& e = external();
    if (!e.pd)
        return FALSE;
    if (ppdinfo)
        *ppdinfo = e.pd;
    if (phwndOver)
        *phwndOver = e.over;
    if (pusIndicator)
        *pusIndicator = e.answered ? SHORT1FROMMR(e.answer) : (USHORT)DOR_NODROP;
    // The second half of the answer is the operation, the first half the drop indicator. Without
    // an answer, 0 is reported.
    if (pusOperation)
        *pusOperation = e.answered ? SHORT2FROMMR(e.answer) : (USHORT)0;
    return TRUE;
}
