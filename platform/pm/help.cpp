// The help manager: help instances, their tables (help/<id>.help resources), the association
// of frames, the HM_ messages and WM_HELP's default.
#include <cstring>
#include <map>
#include <sstream>

#include "platform/pm/pm_dlg_internal.h"
#include "platform/pm/pm_ctl_internal.h"
#include "platform/pm/pm_resource.h"

namespace {

// Answers help requests for application windows by mapping frame and item ids to panels and
// handing the chosen panel to a display hook, or to the log when no hook is set.
// WinCreateHelpInstance loads a table and attaches it to an object window, and
// WinAssociateHelpInstance ties application windows to that instance. pm_help_default then finds
// the instance through WinQueryHelpInstance, looks up the panel and sends HM_DISPLAY_HELP, which
// help_proc passes to show. Instance data and the shared globals are read and changed under
// PmStateLock; hooks and messages to other windows run after that lock is released.
constexpr PCSZ kHelpClass = "PmHelpInstance";

// The parsed form of one help file. After a successful load_table, each panel named in windows and
// items exists in panels; index, contents and keys are not checked there, and 0 in them means none
// was given.
struct HelpTable
{
    std::map<ULONG, std::string> panels;               // panel id -> title
    std::map<ULONG, ULONG> windows;                    // window id -> panel
    std::map<std::pair<ULONG, ULONG>, ULONG> items;    // (window id, item id) -> panel
    ULONG index = 0;
    ULONG contents = 0;
    ULONG keys = 0;
};

// Hangs off the instance window's ctl pointer, so pm_ctl_locked<PmHelpData> both finds it and
// tells help instances from other windows.
struct PmHelpData : PmCtlData
{
    HelpTable table;
    std::string title;
    std::string library;
    bool show_ids = false;
    // The window that HM_EXT_HELP and HM_KEYS_HELP give help for and that fail sends HM_ERROR to.
    // Set by HM_SET_ACTIVE_WINDOW and 0 until then.
    HWND active = 0;
    HWND relative = 0;
};

struct HelpGlobals
{
    // An entry may outlive its instance if that window goes away without WinDestroyHelpInstance;
    // WinQueryHelpInstance drops such entries when it meets them.
    std::map<HWND, HWND> assoc; // application window -> help instance
    void (*hook)(void*, const PMHELPREQUEST*) = nullptr;
    void* hook_ctx = nullptr;
};

// Created on first use and never deleted, so it stays valid while other static objects are being
// destroyed. Hold PmStateLock while using the result.
HelpGlobals& globals()
{
    static HelpGlobals* g = new HelpGlobals;
    return *g;
}

// Accepts plain decimal digits only, with no sign or spaces, and leaves *out alone on failure.
bool number(const std::string& s, ULONG* out)
{
    // Ten digits are enough for any 32-bit value and keep std::stoull from throwing. Ten digits
    // can still be too large: 4294967296 passes here and is refused by the range test below.
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = std::stoull(s);
    if (v > 0xFFFFFFFFull)
        return false;
    *out = (ULONG)v;
    return true;
}

// Reads help table id; false with the reason in *err.
bool load_table(ULONG id, HelpTable* t, std::string* err)
{
    // On failure *t may be partly filled, so callers load into a table they can throw away.
    std::string text, path;
    if (!pm_resource_read("help", id, ".help", &text, &path))
    {
        *err = "help table " + std::to_string(id) + " not found (help/" + std::to_string(id) + ".help)";
        return false;
    }
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
    {
        n++;
        // Files with CRLF line ends would otherwise leave the carriage return at the end of a
        // panel title.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream ls(line);
        std::string kw;
        // Skips blank lines and lines whose first word starts with #.
        if (!(ls >> kw) || kw[0] == '#')
            continue;
        std::vector<std::string> a;
        // Three words are the most a statement needs as numbers. Further words are ignored, except
        // in a panel line, whose title is taken from the raw line instead.
        for (std::string w; a.size() < 3 && ls >> w;)
            a.push_back(w);
        ULONG v[3] = {0, 0, 0};
        // Converts the first k words into v; false if there are fewer or one is not a number. Each
        // branch below tests the keyword first, so this runs at most once per line.
        auto nums = [&](size_t k) {
            if (a.size() < k)
                return false;
            for (size_t i = 0; i < k; i++)
                if (!number(a[i], &v[i]))
                    return false;
            return true;
        };
        bool ok = true;
        if (kw == "panel" && nums(1))
        {
            // The title is the rest of the line after the id.
            size_t p = line.find(a[0], line.find("panel") + 5) + a[0].size();
            // For "panel 12 Opening files" the search for the id starts at 5, just past the
            // keyword, and finds it at 6, so p is 8, b is 9 and the title is "Opening files".
            // Inner spacing is kept, and a panel without a title gets an empty one. A repeated id
            // replaces the earlier title.
            size_t b = line.find_first_not_of(" \t", p);
            t->panels[v[0]] = b == std::string::npos ? "" : line.substr(b);
        }
        else if (kw == "window" && nums(2))
            t->windows[v[0]] = v[1];
        else if (kw == "item" && nums(3))
            t->items[{v[0], v[1]}] = v[2];
        else if ((kw == "index" || kw == "contents" || kw == "keys") && nums(1))
            (kw == "index" ? t->index : kw == "contents" ? t->contents : t->keys) = v[0];
        else
            ok = false;
        // One bad line fails the whole load, with its path and line number in the message.
        if (!ok)
        {
            *err = path + " line " + std::to_string(n) + ": not understood: " + line;
            return false;
        }
    }
    // Checked only after the whole file is read, so a window or item line may come before the
    // panel it names.
    for (auto& [k, p] : t->windows)
        if (!t->panels.count(p))
        {
            *err = path + ": window " + std::to_string(k) + " names panel " + std::to_string(p) + ", which it lacks";
            return false;
        }
    for (auto& [k, p] : t->items)
        if (!t->panels.count(p))
        {
            *err = path + ": item " + std::to_string(k.second) + " names panel " + std::to_string(p) +
                   ", which it lacks";
            return false;
        }
    return true;
}

// Prefers an .html page to a .txt one. An empty result means the panel has no page, which is not
// an error: the request then carries just its id and title.
std::string page_of(ULONG panel)
{
    for (const char* ext : {".html", ".txt"})
    {
        std::string p = pm_resource_path("help/panels", panel, ext);
        if (!p.empty())
            return p;
    }
    return "";
}

const char* kind_name(ULONG kind)
{
    switch (kind)
    {
    case PMHELP_INDEX:
        return "index";
    case PMHELP_CONTENTS:
        return "contents";
    case PMHELP_USING:
        return "using help";
    case PMHELP_DISMISS:
        return "dismissed";
    default:
        return "panel";
    }
}

// Shows a request: the display's hook, or the log.
ULONG show(HWND inst, ULONG kind, ULONG panel)
{
    // Everything the request needs is copied here under the lock, because the hook and the report
    // run after it is released and the instance may change or vanish meanwhile.
    std::string title, wtitle;
    HWND active = 0;
    bool ids = false;
    void (*hook)(void*, const PMHELPREQUEST*);
    void* ctx;
    {
        PmStateLock lk;
        PmHelpData* d = pm_ctl_locked<PmHelpData>(inst);
        if (!d)
            return HMERR_INVALID_PARAMETER;
        // Only a plain panel request requires the panel to be in the table. The other kinds go
        // ahead without one, with an empty title if the id is unknown.
        if (kind == PMHELP_PANEL)
        {
            auto it = d->table.panels.find(panel);
            if (it == d->table.panels.end())
                return HMERR_PANEL_NOT_FOUND;
            title = it->second;
        }
        else if (panel)
        {
            auto it = d->table.panels.find(panel);
            title = it == d->table.panels.end() ? "" : it->second;
        }
        wtitle = d->title;
        active = d->active;
        ids = d->show_ids;
        // Taken together under one lock, so the hook is called with the context it was set with.
        hook = globals().hook;
        ctx = globals().hook_ctx;
    }
    std::string page = kind == PMHELP_DISMISS ? "" : page_of(panel);
    // The string pointers lead into this function's locals, so a hook that needs them after it
    // returns must copy the text.
    PMHELPREQUEST rq{kind, panel, title.c_str(), page.c_str(), wtitle.c_str(), active, ids ? TRUE : FALSE};
    if (hook)
        hook(ctx, &rq);
    else
    {
        std::string text = kind_name(kind);
        // Builds a line such as "panel 12: Opening files (path)", leaving out an empty title or
        // page. A dismissal is the single word.
        if (kind != PMHELP_DISMISS)
        {
            text.append(" ").append(std::to_string(panel));
            if (!title.empty())
                text.append(": ").append(title);
            if (!page.empty())
                text.append(" (").append(page).append(")");
        }
        pm_dlg_report("Help", text.c_str());
    }
    return 0;
}

// Reports a failure to the active window, if there is one, and returns the same code so that a
// caller can report and return in one expression. The send comes after the lock is released
// because it runs another window's procedure.
ULONG fail(HWND inst, ULONG err)
{
    HWND active;
    {
        PmStateLock lk;
        PmHelpData* d = pm_ctl_locked<PmHelpData>(inst);
        active = d ? d->active : 0;
    }
    if (active)
        WinSendMsg(active, HM_ERROR, MPFROMLONG(err), nullptr);
    return err;
}

// The frame (or dialog) a window belongs to: itself or its nearest frame ancestor.
HWND frame_of_locked(HWND hwnd)
{
    for (PmWin* w = pm_win_locked(hwnd); w; w = pm_win_locked(w->parent))
    {
        if (w->is_frame)
            return w->hwnd;
        // A window directly under the desktop or the object window is the end of the chain, so it
        // counts as the frame even without is_frame.
        if (w->parent == pm_desktop_locked() || w->parent == pm_object_locked())
            return w->hwnd;
    }
    return 0;
}

// Finds the panel for an item in the frame of hwnd, falling back to the frame's own panel. With
// frame id 100 and item 5 it tries items {100, 5}, then windows 100; item 0 goes straight to the
// second step. *found carries success, since 0 can be a stored panel id.
ULONG window_panel(HWND inst, HWND hwnd, ULONG item, bool* found)
{
    PmStateLock lk;
    *found = false;
    PmHelpData* d = pm_ctl_locked<PmHelpData>(inst);
    PmWin* f = pm_win_locked(frame_of_locked(hwnd));
    if (!d || !f)
        return 0;
    if (item)
    {
        auto it = d->table.items.find({f->id, item});
        if (it != d->table.items.end())
        {
            *found = true;
            return it->second;
        }
    }
    auto it = d->table.windows.find(f->id);
    if (it == d->table.windows.end())
        return 0;
    *found = true;
    return it->second;
}

MRESULT EXPENTRY help_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case HM_DISPLAY_HELP: {
        // Panels are found by number only; a request that names one in another way gets the
        // not-found error.
        if (LONGFROMMP(mp2) != HM_RESOURCEID)
            return MRFROMLONG(fail(hwnd, HMERR_PANEL_NOT_FOUND));
        ULONG panel = SHORT1FROMMP(mp1);
        // Panel 0 asks for help about using help and needs no table entry.
        if (panel == 0)
            return MRFROMLONG(show(hwnd, PMHELP_USING, 0));
        ULONG r = show(hwnd, PMHELP_PANEL, panel);
        return MRFROMLONG(r ? fail(hwnd, r) : 0);
    }
    case HM_HELP_INDEX:
    case HM_HELP_CONTENTS: {
        ULONG panel;
        {
            PmStateLock lk;
            PmHelpData* d = pm_ctl_locked<PmHelpData>(hwnd);
            if (!d)
                return MRFROMLONG(HMERR_INVALID_PARAMETER);
            panel = msg == HM_HELP_INDEX ? d->table.index : d->table.contents;
        }
        // A table without an index or contents line passes panel 0, which show accepts for these
        // kinds.
        return MRFROMLONG(show(hwnd, msg == HM_HELP_INDEX ? PMHELP_INDEX : PMHELP_CONTENTS, panel));
    }
    // General help for the active window: its frame's panel, with item 0 so that no item entry is
    // tried.
    case HM_EXT_HELP: {
        HWND active;
        {
            PmStateLock lk;
            PmHelpData* d = pm_ctl_locked<PmHelpData>(hwnd);
            active = d ? d->active : 0;
        }
        bool found;
        ULONG panel = window_panel(hwnd, active, 0, &found);
        if (!found)
            return MRFROMLONG(fail(hwnd, HMERR_PANEL_NOT_FOUND));
        return MRFROMLONG(show(hwnd, PMHELP_PANEL, panel));
    }
    case HM_KEYS_HELP: {
        HWND active;
        ULONG keys;
        {
            PmStateLock lk;
            PmHelpData* d = pm_ctl_locked<PmHelpData>(hwnd);
            active = d ? d->active : 0;
            keys = d ? d->table.keys : 0;
        }
        // The active window is asked first and its answer wins; 0 means it has no keys panel and
        // the table's default is used. The question is sent without the lock, since the window's
        // procedure has to run to answer it.
        ULONG panel = active ? SHORT1FROMMR(WinSendMsg(active, HM_QUERY_KEYS_HELP, nullptr, nullptr)) : 0;
        if (!panel)
            panel = keys;
        if (!panel)
            return MRFROMLONG(fail(hwnd, HMERR_NO_KEYS_PANEL));
        // Neither source of the id was checked against the panels, so show can still fail here and
        // the failure is reported to the active window.
        ULONG r = show(hwnd, PMHELP_PANEL, panel);
        return MRFROMLONG(r ? fail(hwnd, r) : 0);
    }
    case HM_DISMISS_WINDOW:
        return MRFROMLONG(show(hwnd, PMHELP_DISMISS, 0));
    case HM_SET_ACTIVE_WINDOW:
    case HM_SET_HELP_WINDOW_TITLE: {
        PmStateLock lk;
        PmHelpData* d = pm_ctl_locked<PmHelpData>(hwnd);
        if (!d)
            return MRFROMLONG(HMERR_INVALID_PARAMETER);
        if (msg == HM_SET_ACTIVE_WINDOW)
        {
            d->active = HWNDFROMMP(mp1);
            d->relative = HWNDFROMMP(mp2);
        }
        else
            d->title = mp1 ? (const char*)mp1 : "";
        return nullptr;
    }
    case HM_LOAD_HELP_TABLE: {
        // Parsed into a local table and moved in only on success, so a failed load leaves the
        // current table working. File reading also stays outside the lock.
        HelpTable t;
        std::string err;
        if (!load_table(SHORT1FROMMP(mp1), &t, &err))
        {
            pm_dlg_report("Help", err.c_str());
            return MRFROMLONG(HMERR_LOAD_HELP_TABLE);
        }
        PmStateLock lk;
        PmHelpData* d = pm_ctl_locked<PmHelpData>(hwnd);
        if (!d)
            return MRFROMLONG(HMERR_INVALID_PARAMETER);
        d->table = std::move(t);
        return nullptr;
    }
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

} // namespace

HWND WinCreateHelpInstance(HAB hab, PHELPINIT phinit)
{
    // A structure smaller than HELPINIT would be read past its end. In this case ulReturnCode is
    // not written either.
    if (!phinit || phinit->cb < sizeof(HELPINIT))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    phinit->ulReturnCode = 0;
    auto d = std::make_unique<PmHelpData>();
    // The table field holds a resource id marked by 0xFFFF in the upper bits, not an address:
    // 0xFFFF0064 means table 100. Any other nonzero value is refused, and 0 creates an instance
    // with an empty table.
    uintptr_t ht = (uintptr_t)phinit->phtHelpTable;
    if (ht)
    {
        std::string err;
        if ((ht >> 16) != 0xFFFF || !load_table((ULONG)(ht & 0xFFFF), &d->table, &err))
        {
            // err is still empty when the marker test failed, as load_table was then not called.
            pm_dlg_report("Help", err.empty() ? "help tables are read from resources only" : err.c_str());
            phinit->ulReturnCode = HMERR_LOAD_HELP_TABLE;
            return 0;
        }
    }
    d->title = phinit->pszHelpWindowTitle ? phinit->pszHelpWindowTitle : "";
    d->library = phinit->pszHelpLibraryName ? phinit->pszHelpLibraryName : "";
    d->show_ids = phinit->fShowPanelId == CMIC_SHOW_PANEL_ID;
    if (!WinRegisterClass(hab, kHelpClass, help_proc, 0, 0))
        return 0;
    // The window is created before its data is attached, so messages sent during creation find no
    // PmHelpData; help_proc has to cope with that.
    HWND h = WinCreateWindow(HWND_OBJECT, kHelpClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
    if (!h)
        return 0;
    PmStateLock lk;
    if (PmWin* w = pm_win_locked(h))
        w->ctl = std::move(d);
    return h;
}

// Removes the associations before destroying the window, so later lookups cannot return the dying
// handle. Returns FALSE for a window that is not a help instance.
BOOL WinDestroyHelpInstance(HWND hwndHelpInstance)
{
    {
        PmStateLock lk;
        if (!pm_ctl_locked<PmHelpData>(hwndHelpInstance))
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        auto& a = globals().assoc;
        // erase returns the next entry, which keeps the iterator valid while entries are removed.
        for (auto it = a.begin(); it != a.end();)
            it = it->second == hwndHelpInstance ? a.erase(it) : std::next(it);
    }
    return WinDestroyWindow(hwndHelpInstance);
}

// Ties an instance to a window, replacing an earlier one; a zero instance removes the tie. Windows
// below or owned by hwndApp inherit it through the walk in WinQueryHelpInstance.
BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp)
{
    PmStateLock lk;
    PmWin* app = pm_win_locked(hwndApp);
    if (!app || (hwndHelpInstance && !pm_ctl_locked<PmHelpData>(hwndHelpInstance)))
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    if (hwndHelpInstance)
        globals().assoc[app->hwnd] = hwndHelpInstance;
    else
        globals().assoc.erase(app->hwnd);
    return TRUE;
}

HWND WinQueryHelpInstance(HWND hwndApp)
{
    PmStateLock lk;
    auto& a = globals().assoc;
    PmWin* w = pm_win_locked(hwndApp);
    // Climbs from the window towards its top-level window and then on through owners, so a button
    // in a dialog can reach the instance of the frame owning that dialog. The limit of 256 steps
    // ends the walk even if the links form a loop.
    for (int steps = 0; w && steps < 256; steps++)
    {
        auto it = a.find(w->hwnd);
        if (it != a.end())
        {
            // A stale entry does not end the search: it is erased and the walk goes on upwards.
            if (pm_ctl_locked<PmHelpData>(it->second))
                return it->second;
            a.erase(it); // the instance is gone
        }
        bool top = w->parent == pm_desktop_locked() || w->parent == pm_object_locked();
        // A top-level window's parent is only the desktop or object window, so its owner is the
        // useful next step.
        w = pm_win_locked(top ? w->owner : w->parent);
    }
    return 0;
}

// A null pfn puts requests back in the log. show copies the pair before its call, so a request
// already under way may still use the previous hook.
void PmSetHelpHook(void (*pfn)(void* ctx, const PMHELPREQUEST* pReq), void* ctx)
{
    PmStateLock lk;
    globals().hook = pfn;
    globals().hook_ctx = pfn ? ctx : nullptr;
}

// Looks for the item's panel, then the frame's. With no instance or no panel nothing happens and
// no error is reported.
MRESULT pm_help_default(HWND hwnd, MPARAM mp1)
{
    HWND inst = WinQueryHelpInstance(hwnd);
    if (!inst)
        return nullptr;
    bool found;
    ULONG panel = window_panel(inst, hwnd, SHORT1FROMMP(mp1), &found);
    if (found)
        WinSendMsg(inst, HM_DISPLAY_HELP, MPFROMSHORT(panel), MPFROMLONG(HM_RESOURCEID));
    return nullptr;
}
