// The clipboard: one for the process, opened by one thread at a time, with the text the edit
// controls cut, copy and paste, and a hook through which the display exchanges text with the
// desktop.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/dos/dos.h"
#include "platform/pm/pm_ctl_internal.h"

namespace {

struct ClipEntry
{
    std::string text; // CF_TEXT
    uintptr_t handle = 0;
    ULONG info = 0;
};

struct Clip
{
    std::condition_variable cv; // waited on with pm_mutex()
    TID owner = 0;              // the thread that has it open
    int opens = 0;
    std::map<ULONG, ClipEntry> formats;
    bool changed = false;       // the owner changed the text during this open
    bool has_pending = false;   // desktop text that came while it was open
    bool pending_none = false;
    std::string pending;
    void (*hook)(void*, const char*, ULONG) = nullptr;
    void* hook_ctx = nullptr;
};

Clip& clip()
{
    static Clip* c = new Clip;
    return *c;
}

bool fail(ERRORID e)
{
    pm_set_error(e);
    return false;
}

bool open_locked(std::unique_lock<std::mutex>& lk)
{
    Clip& c = clip();
    TID me = PlatThreadId();
    if (c.opens > 0 && c.owner == me)
    {
        c.opens++;
        return true;
    }
    if (!c.cv.wait_for(lk, std::chrono::milliseconds(PM_CLIPBRD_WAIT_MS), [&] { return c.opens == 0; }))
        return fail(PMERR_CLIPBOARD_BUSY);
    c.owner = me;
    c.opens = 1;
    c.changed = false;
    return true;
}

bool is_owner_locked()
{
    Clip& c = clip();
    if (c.opens > 0 && c.owner == PlatThreadId())
        return true;
    return fail(PMERR_CLIPBOARD_NOT_OPEN);
}

void set_text_locked(const std::string* s)
{
    Clip& c = clip();
    if (s)
    {
        ClipEntry& e = c.formats[CF_TEXT];
        e.text = *s;
        e.handle = 0;
        e.info = CFI_POINTER;
    }
    else
        c.formats.erase(CF_TEXT);
}

// Closes one level; at the last, the hook hears of a changed text, or text the desktop gave
// meanwhile is taken. Returns the text for the hook (none: nothing to tell).
bool close_locked(bool* tell, bool* has, std::string* text)
{
    Clip& c = clip();
    *tell = false;
    if (!is_owner_locked())
        return false;
    if (--c.opens > 0)
        return true;
    c.owner = 0;
    if (c.changed)
    {
        auto it = c.formats.find(CF_TEXT);
        *has = it != c.formats.end();
        if (*has)
            *text = it->second.text;
        *tell = c.hook != nullptr;
    }
    else if (c.has_pending)
        set_text_locked(c.pending_none ? nullptr : &c.pending);
    c.has_pending = false;
    c.changed = false;
    c.cv.notify_all();
    return true;
}

void tell_hook(const bool has, const std::string& text)
{
    void (*fn)(void*, const char*, ULONG);
    void* ctx;
    {
        PmStateLock lk;
        fn = clip().hook;
        ctx = clip().hook_ctx;
    }
    if (fn)
        fn(ctx, has ? text.c_str() : nullptr, has ? (ULONG)text.size() : 0);
}

bool close_and_tell()
{
    bool tell, has = false;
    std::string text;
    bool ok;
    {
        PmStateLock lk;
        ok = close_locked(&tell, &has, &text);
    }
    if (ok && tell)
        tell_hook(has, text);
    return ok;
}

} // namespace

BOOL WinOpenClipbrd(HAB)
{
    PmStateLock lk;
    return open_locked(lk.lock()) ? TRUE : FALSE;
}

BOOL WinEmptyClipbrd(HAB)
{
    PmStateLock lk;
    if (!is_owner_locked())
        return FALSE;
    Clip& c = clip();
    if (c.formats.count(CF_TEXT))
        c.changed = true;
    c.formats.clear();
    return TRUE;
}

BOOL WinSetClipbrdData(HAB, uintptr_t ulData, ULONG fmt, ULONG rgfFmtInfo)
{
    if (fmt == 0)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    if (fmt == CF_TEXT && ulData && !(rgfFmtInfo & CFI_POINTER))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        PmStateLock lk;
        if (!is_owner_locked())
            return FALSE;
        Clip& c = clip();
        if (fmt == CF_TEXT)
        {
            if (ulData)
            {
                std::string s((const char*)ulData);
                set_text_locked(&s);
            }
            else
                set_text_locked(nullptr);
            c.changed = true;
        }
        else if (ulData)
        {
            ClipEntry& e = c.formats[fmt];
            e.handle = ulData;
            e.info = rgfFmtInfo;
        }
        else
            c.formats.erase(fmt);
    }
    // The text was handed over: a block of the shared-memory allocator is freed here; any
    // other memory stays the caller's (DosFreeMem refuses it).
    if (fmt == CF_TEXT && ulData)
        DosFreeMem((void*)ulData);
    return TRUE;
}

uintptr_t WinQueryClipbrdData(HAB, ULONG fmt)
{
    PmStateLock lk;
    if (!is_owner_locked())
        return 0;
    auto it = clip().formats.find(fmt);
    if (it == clip().formats.end())
        return 0;
    return fmt == CF_TEXT ? (uintptr_t)it->second.text.c_str() : it->second.handle;
}

BOOL WinQueryClipbrdFmtInfo(HAB, ULONG fmt, PULONG prgfFmtInfo)
{
    PmStateLock lk;
    auto it = clip().formats.find(fmt);
    if (it == clip().formats.end())
        return FALSE;
    if (prgfFmtInfo)
        *prgfFmtInfo = it->second.info;
    return TRUE;
}

ULONG WinEnumClipbrdFmts(HAB, ULONG fmt)
{
    PmStateLock lk;
    auto it = clip().formats.upper_bound(fmt);
    return it == clip().formats.end() ? 0 : it->first;
}

BOOL WinCloseClipbrd(HAB)
{
    return close_and_tell() ? TRUE : FALSE;
}

void PmSetClipboardHook(void (*pfn)(void* ctx, const char* text, ULONG cch), void* ctx)
{
    PmStateLock lk;
    clip().hook = pfn;
    clip().hook_ctx = pfn ? ctx : nullptr;
}

BOOL PmInputClipboardText(PCSZ pszText)
{
    PmStateLock lk;
    Clip& c = clip();
    std::string s = pszText ? pszText : "";
    if (c.opens > 0)
    {
        c.has_pending = true;
        c.pending_none = !pszText;
        c.pending = std::move(s);
        return TRUE;
    }
    set_text_locked(pszText ? &s : nullptr);
    return TRUE;
}

bool pm_clip_put_text(const std::string& s)
{
    {
        PmStateLock lk;
        if (!open_locked(lk.lock()))
            return false;
        clip().formats.clear();
        set_text_locked(&s);
        clip().changed = true;
    }
    return close_and_tell();
}

bool pm_clip_get_text(std::string* out)
{
    PmStateLock lk;
    auto it = clip().formats.find(CF_TEXT);
    if (it == clip().formats.end())
        return false;
    *out = it->second.text;
    return true;
}
