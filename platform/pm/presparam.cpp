// Presentation parameters: the values windows keep, their inheritance from the parents and the
// WM_PRESPARAMCHANGED notifications.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "platform/pm/pm_ui_internal.h"

namespace {

// Stores attribute values per window in one map and resolves inheritance at query time by walking
// up the parents, so nothing is copied into children. Setting or removing a value has two stages:
// under PmStateLock the list is changed and the affected windows are collected and touched, then
// the lock is released and the messages go out. Functions ending in _locked rely on the caller's
// lock, because the window records and stored values they point to may change once it is released.
struct Value
{
    ULONG id;
    std::string bytes;
};

// Values by window. Entries of windows that are gone are dropped now and then (handles are
// never reused with the same generation, so a stale entry is never seen).
struct Store
{
    std::unordered_map<HWND, std::vector<Value>> by_win;
    size_t prune_at = 256;
};

Store& store()
{
    static Store* s = new Store;
    return *s;
}

// Sweeps once the map reaches prune_at, which then becomes twice what is left, at least 256: with
// 300 entries left the next sweep waits for 600. Lists emptied by WinRemovePresParam go here too.
void prune_locked()
{
    Store& s = store();
    if (s.by_win.size() < s.prune_at)
        return;
    for (auto it = s.by_win.begin(); it != s.by_win.end();)
    {
        PmWin* w = pm_win_locked(it->first);
        it = w && w->hwnd == it->first && !it->second.empty() ? std::next(it) : s.by_win.erase(it);
    }
    s.prune_at = std::max<size_t>(256, s.by_win.size() * 2);
}

// The other form of a colour attribute (RGB <-> index), 0 for none.
ULONG partner(ULONG id)
{
    if (id < PP_FOREGROUNDCOLOR || id > PP_BORDERCOLORINDEX)
        return 0;
    // In this range RGB ids are odd and the matching index id follows: 1 pairs with 2, 14 with 13.
    // Fonts and PP_USER ids have no partner.
    return (id & 1) ? id + 1 : id - 1;
}

const Value* own_locked(HWND hwnd, ULONG id)
{
    Store& s = store();
    auto it = s.by_win.find(hwnd);
    if (it == s.by_win.end())
        return nullptr;
    for (const Value& v : it->second)
        if (v.id == id)
            return &v;
    return nullptr;
}

// The window and its descendants that take their value of id from it.
void inheritors_locked(PmWin* w, ULONG id, std::vector<HWND>* out, int depth = 0)
{
    out->push_back(w->hwnd);
    if (depth > 64)
        return;
    const ULONG other = partner(id);
    for (HWND c : w->children)
    {
        PmWin* cw = pm_win_locked(c);
        // A child with its own value in either form shields its whole subtree: one with
        // PP_BACKGROUNDCOLORINDEX does not follow a PP_BACKGROUNDCOLOR set above it.
        if (cw && !own_locked(cw->hwnd, id) && !(other && own_locked(cw->hwnd, other)))
            inheritors_locked(cw, id, out, depth + 1);
    }
}

// Call this without the lock: WinSendMsg runs window procedures, which may call back into these
// functions or destroy windows still in the list. That is why the list holds handles, not PmWin
// pointers.
void notify(const std::vector<HWND>& windows, ULONG id)
{
    for (HWND h : windows)
        WinSendMsg(h, WM_PRESPARAMCHANGED, MPFROMLONG(id), nullptr);
}

void set_locked(HWND hwnd, ULONG id, std::string bytes)
{
    // Prune before taking the reference: a sweep erases entries with empty lists, perhaps this
    // window's own, and v would dangle.
    prune_locked();
    std::vector<Value>& v = store().by_win[hwnd];
    const ULONG other = partner(id);
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Value& x) { return x.id == id || (other && x.id == other); }),
            v.end());
    v.push_back(Value{id, std::move(bytes)});
}

LONG long_of(const std::string& b)
{
    // Missing bytes read as zero and bytes past the fourth are ignored.
    int32_t v = 0;
    std::memcpy(&v, b.data(), std::min(b.size(), sizeof v));
    return v;
}

} // namespace

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam)
{
    std::vector<HWND> to;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w || !w->q)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        if (!id || !pbParam || cbParam == 0 || cbParam > PM_PRESPARAM_MAX)
        {
            pm_set_error(PMERR_INVALID_PARAMETER);
            return FALSE;
        }
        set_locked(w->hwnd, id, std::string(static_cast<const char*>(pbParam), cbParam));
        inheritors_locked(w, id, &to);
        for (HWND h : to)
            pm_touch_locked(pm_win_locked(h));
    }
    notify(to, id);
    return TRUE;
}

ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf, ULONG fs)
{
    if (pulId)
        *pulId = 0;
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return 0;
    }
    if (fs & ~(ULONG)QPF_VALIDFLAGS)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    // The nearest window counts before the order of the ids: a window's own id2 is taken ahead of
    // its parent's id1. The 64 steps bound the walk.
    for (int depth = 0; w && depth < 64; ++depth)
    {
        for (int k = 0; k < 2; ++k)
        {
            const ULONG id = k == 0 ? id1 : id2;
            const Value* v = id ? own_locked(w->hwnd, id) : nullptr;
            if (!v)
                continue;
            std::string bytes = v->bytes;
            if (fs & (k == 0 ? QPF_ID1COLORINDEX : QPF_ID2COLORINDEX))
            {
                ULONG rgb;
                // An index without a known RGB value counts as not found, and the search goes on
                // with id2 or the parent.
                if (!pm_color_index_rgb_locked(long_of(bytes), &rgb))
                    continue;
                int32_t r = (int32_t)rgb;
                bytes.assign(reinterpret_cast<const char*>(&r), sizeof r);
            }
            if (pulId)
                *pulId = id;
            // Returns the bytes copied, not the value's size: an 11-byte font text read into 8
            // bytes answers 8 and lacks its terminating zero. A null pbBuf gives 0 although *pulId
            // names the attribute.
            ULONG n = pbBuf ? (ULONG)std::min<size_t>(cbBuf, bytes.size()) : 0;
            if (n)
                std::memcpy(pbBuf, bytes.data(), n);
            return n;
        }
        if (fs & QPF_NOINHERIT)
            break;
        w = pm_win_locked(w->parent);
        if (w && (w->hwnd == pm_desktop_locked() || w->hwnd == pm_object_locked()))
            break;
    }
    return 0;
}

BOOL WinRemovePresParam(HWND hwnd, ULONG id)
{
    std::vector<HWND> to;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwnd);
        if (!w)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        Store& s = store();
        auto it = s.by_win.find(w->hwnd);
        if (it == s.by_win.end())
            return FALSE;
        auto& v = it->second;
        auto e = std::remove_if(v.begin(), v.end(), [&](const Value& x) { return x.id == id; });
        if (e == v.end())
            return FALSE;
        v.erase(e, v.end());
        inheritors_locked(w, id, &to);
        for (HWND h : to)
            pm_touch_locked(pm_win_locked(h));
    }
    notify(to, id);
    return TRUE;
}

BOOL PmApplyPresParams(HWND hwnd, const PRESPARAMS* ppp)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    if (!ppp)
        return TRUE;
    // Records of id, cb and cb bytes, one after the other.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ppp->aparam);
    const size_t head = offsetof(PARAM, ab);
    size_t left = ppp->cb;
    // The block is parsed in full before anything is set, so a malformed one leaves the window
    // unchanged. When an id comes twice, or a colour in both forms, the last record wins.
    std::vector<std::pair<ULONG, std::string>> vals;
    while (left > 0)
    {
        PARAM rec;
        if (left < head)
        {
            pm_set_error(PMERR_INVALID_PARAMETER);
            return FALSE;
        }
        // Copied out because records follow each other without padding: after the 11 bytes of
        // "9.WarpSans" the next header is not aligned. left >= head was checked, so left - head
        // below cannot wrap.
        std::memcpy(&rec, p, head);
        if (rec.cb == 0 || rec.cb > PM_PRESPARAM_MAX || rec.cb > left - head || !rec.id)
        {
            pm_set_error(PMERR_INVALID_PARAMETER);
            return FALSE;
        }
        vals.emplace_back(rec.id, std::string(reinterpret_cast<const char*>(p + head), rec.cb));
        p += head + rec.cb;
        left -= head + rec.cb;
    }
    for (auto& [id, bytes] : vals)
        set_locked(w->hwnd, id, std::move(bytes));
    pm_touch_locked(w);
    return TRUE;
}

bool pm_presparam_locked(HWND hwnd, ULONG id, bool inherit, std::string* value)
{
    PmWin* w = pm_win_locked(hwnd);
    for (int depth = 0; w && depth < 64; ++depth)
    {
        if (const Value* v = own_locked(w->hwnd, id))
        {
            if (value)
                *value = v->bytes;
            return true;
        }
        if (!inherit)
            break;
        w = pm_win_locked(w->parent);
    }
    return false;
}

// At each window a usable RGB value comes before the index, and both come before the parent's.
// Bytes 0x10 0x20 0x30 give 0x302010; an RGB value under 3 bytes is passed over.
bool pm_presparam_color_locked(HWND hwnd, ULONG idRgb, ULONG idIndex, ULONG* rgb)
{
    PmWin* w = pm_win_locked(hwnd);
    for (int depth = 0; w && depth < 64; ++depth)
    {
        if (const Value* v = own_locked(w->hwnd, idRgb); v && v->bytes.size() >= 3)
        {
            const auto* b = reinterpret_cast<const unsigned char*>(v->bytes.data());
            *rgb = (ULONG)b[0] | ((ULONG)b[1] << 8) | ((ULONG)b[2] << 16);
            return true;
        }
        if (const Value* v = idIndex ? own_locked(w->hwnd, idIndex) : nullptr)
            if (pm_color_index_rgb_locked(long_of(v->bytes), rgb))
                return true;
        w = pm_win_locked(w->parent);
    }
    return false;
}

std::string pm_presparam_font_locked(HWND hwnd)
{
    std::string v;
    if (!pm_presparam_locked(hwnd, PP_FONTNAMESIZE, true, &v))
        return "";
    // Cuts at the terminating zero stored with the text; without one, find gives npos and the
    // whole value is returned.
    return v.substr(0, v.find('\0'));
}
