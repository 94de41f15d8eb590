// Mouse pointers and icons: system pointers, images loaded from the resources (PNG files), the
// fallback image, pointers made from pixels, and the current pointer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/handle_table.h"
#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_resource.h"

namespace {

// Keeps a record of each pointer behind a handle, plus one current pointer. A handle starts from a
// system id, a resource or given pixels: the function fills a PtrRec, moves it into the table
// through add_locked, and the queries find it again through rec_locked. This state sits in one
// Pointers object used under PmStateLock, which helpers ending in _locked expect their caller to
// hold. Shared system pointers are made at first use and stay; other handles last until
// WinDestroyPointer.
struct PtrRec
{
    ULONG fl = 0;
    LONG sys = 0;
    ULONG res = 0;
    LONG cx = 0, cy = 0, hx = 0, hy = 0;
    std::string file;
    std::vector<uint32_t> pixels;
    bool shared = false; // a system pointer's own handle: never destroyed
};

// sys is indexed by SPTR_ value, so slots 0 and 15 to 17 stay 0. current_set tells a pointer set
// to 0 from one not set yet, which reads as the arrow.
struct Pointers
{
    PlatHandleTable<PtrRec> recs{PLAT_HANDLE_POINTER};
    HPOINTER sys[SPTR_CPTR + 1] = {};
    HPOINTER current = 0;
    bool current_set = false;
};

Pointers& ptrs()
{
    static Pointers* p = new Pointers;
    return *p;
}

PtrRec* rec_locked(HPOINTER h)
{
    return ptrs().recs.get(h);
}

HPOINTER add_locked(PtrRec r)
{
    HPOINTER h = ptrs().recs.add(std::move(r));
    if (!h)
        pm_set_error(PMERR_WINDOW_LIMIT);
    return h;
}

bool valid_sys(LONG id)
{
    return (id >= SPTR_ARROW && id <= SPTR_ICONWARNING) || (id >= SPTR_ILLEGAL && id <= SPTR_CPTR);
}

// Hot spots count from the bottom-left corner: at 32 by 32 the arrow gets 0 31, the other mouse
// pointers their middle, 16 16. Icons keep 0 0.
PtrRec sys_rec_locked(LONG id)
{
    PtrRec r;
    r.fl = PMPTR_SYSTEM | (id >= SPTR_APPICON && id <= SPTR_ICONWARNING ? PMPTR_ICON : 0);
    r.sys = id;
    bool icon = r.fl & PMPTR_ICON;
    r.cx = pm_sysval_locked(icon ? SV_CXICON : SV_CXPOINTER);
    r.cy = pm_sysval_locked(icon ? SV_CYICON : SV_CYPOINTER);
    if (id == SPTR_ARROW)
        r.hy = r.cy - 1; // the tip, top left
    else if (!icon)
    {
        r.hx = r.cx / 2;
        r.hy = r.cy / 2;
    }
    return r;
}

HPOINTER sys_locked(LONG id)
{
    Pointers& p = ptrs();
    if (!rec_locked(p.sys[id]))
    {
        PtrRec r = sys_rec_locked(id);
        r.shared = true;
        p.sys[id] = add_locked(std::move(r));
    }
    return p.sys[id];
}

uint32_t be32(const unsigned char* b)
{
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

// The size and hot spot of a PNG image; false when it is none.
bool read_png(const std::string& data, PtrRec* r)
{
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto* b = (const unsigned char*)data.data();
    size_t n = data.size();
    // 33 bytes are the least that hold the signature (8) and a whole IHDR chunk: length 4, type 4,
    // data 13, checksum 4. Width and height therefore sit at 16 and 20.
    if (n < 33 || memcmp(b, sig, 8) != 0 || memcmp(b + 12, "IHDR", 4) != 0 || be32(b + 8) != 13)
        return false;
    uint32_t w = be32(b + 16), h = be32(b + 20);
    if (w == 0 || h == 0 || w > 4096 || h > 4096)
        return false;
    r->cx = (LONG)w;
    r->cy = (LONG)h;
    for (size_t pos = 8; pos + 12 <= n;)
    {
        uint32_t len = be32(b + pos);
        if (len > n - pos - 12)
            return false; // a chunk runs past the end
        const char* type = (const char*)b + pos + 4;
        const char* body = type + 4;
        // The eight bytes compared include the zero that ends the keyword, so a longer keyword
        // does not match. With the text "4 27" len is 12, and the four bytes after the zero are
        // parsed.
        if (memcmp(type, "tEXt", 4) == 0 && len > 8 && memcmp(body, "hotspot", 8) == 0)
        {
            std::string v(body + 8, len - 8);
            long x = 0, y = 0;
            // A malformed hot spot, or one outside the image, is ignored rather than refused: r
            // keeps 0 0 or the value of an earlier chunk.
            if (sscanf(v.c_str(), "%ld %ld", &x, &y) == 2 && x >= 0 && y >= 0 && x < (long)w && y < (long)h)
            {
                r->hx = x;
                r->hy = y;
            }
        }
        // Success needs the end chunk, so a file cut short is refused; checksums and image data
        // are not examined.
        if (memcmp(type, "IEND", 4) == 0)
            return true;
        pos += 12 + len;
    }
    return false; // no end chunk
}

// The fallback image: a grey square with a dark frame and a diagonal.
void fallback_locked(PtrRec* r)
{
    r->fl |= PMPTR_FALLBACK | PMPTR_PIXELS;
    r->cx = pm_sysval_locked(SV_CXICON);
    r->cy = pm_sysval_locked(SV_CYICON);
    r->pixels.assign((size_t)r->cx * r->cy, 0xFFC0C0C0u);
    // Comparing products finds the diagonal without division for any shape: at 32 by 32 it marks x
    // == y, at 40 by 20 x == 2y.
    for (LONG y = 0; y < r->cy; y++)
        for (LONG x = 0; x < r->cx; x++)
            if (x == 0 || y == 0 || x == r->cx - 1 || y == r->cy - 1 || x * r->cy == y * r->cx)
                r->pixels[(size_t)y * r->cx + x] = 0xFF404040u;
}

} // namespace

HPOINTER WinQuerySysPointer(HWND, LONG lId, BOOL fCopy)
{
    if (!valid_sys(lId))
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    PmStateLock lk;
    return fCopy ? add_locked(sys_rec_locked(lId)) : sys_locked(lId);
}

HPOINTER WinLoadPointer(HWND, HMODULE, ULONG idres)
{
    std::string data, path;
    bool found = false;
    // The first kind that has a file decides. If that file cannot be read, later kinds are not
    // tried and the fallback is used.
    for (const char* kind : {"pointers", "icons", "bitmaps"})
        if (!pm_resource_path(kind, idres, ".png").empty())
        {
            found = pm_resource_read(kind, idres, ".png", &data, &path);
            break;
        }
    PtrRec r;
    r.res = idres;
    if (found)
    {
        if (!read_png(data, &r))
        {
            std::string m = path + ": not a PNG image";
            fprintf(stderr, "WinLoadPointer: %s\n", m.c_str());
            pm_set_error(PMERR_INVALID_POINTER_FILE);
            return 0;
        }
        r.fl = PMPTR_FILE;
        r.file = path;
    }
    PmStateLock lk;
    if (!found)
        fallback_locked(&r);
    return add_locked(std::move(r));
}

HPOINTER PmCreatePointer(LONG cx, LONG cy, LONG xHotspot, LONG yHotspot, const uint32_t* pargb, BOOL fPointer)
{
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096 || !pargb || xHotspot < 0 || yHotspot < 0 || xHotspot >= cx ||
        yHotspot >= cy)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    PtrRec r;
    r.fl = PMPTR_PIXELS | (fPointer ? 0 : PMPTR_ICON);
    r.cx = cx;
    r.cy = cy;
    r.hx = xHotspot;
    r.hy = yHotspot;
    r.pixels.assign(pargb, pargb + (size_t)cx * cy);
    PmStateLock lk;
    return add_locked(std::move(r));
}

BOOL WinDestroyPointer(HPOINTER hptr)
{
    PmStateLock lk;
    PtrRec* r = rec_locked(hptr);
    if (!r || r->shared)
    {
        pm_set_error(PMERR_INVALID_HPTR);
        return FALSE;
    }
    Pointers& p = ptrs();
    p.recs.remove(hptr);
    // r is dead after the removal. current_set stays true, so WinQueryPointer then answers 0 and
    // does not go back to the arrow.
    if (p.current == hptr)
        p.current = 0;
    return TRUE;
}

BOOL WinSetPointer(HWND, HPOINTER hptrNew)
{
    PmStateLock lk;
    if (hptrNew && !rec_locked(hptrNew))
    {
        pm_set_error(PMERR_INVALID_HPTR);
        return FALSE;
    }
    Pointers& p = ptrs();
    // The first call counts as a change even for 0, which current already holds; setting the same
    // pointer again leaves the desktop untouched.
    bool changed = !p.current_set || p.current != hptrNew;
    p.current = hptrNew;
    p.current_set = true;
    if (changed)
        if (PmWin* d = pm_win_locked(HWND_DESKTOP))
            pm_touch_locked(d);
    return TRUE;
}

HPOINTER WinQueryPointer(HWND)
{
    PmStateLock lk;
    Pointers& p = ptrs();
    if (!p.current_set)
    {
        p.current = sys_locked(SPTR_ARROW);
        p.current_set = true;
    }
    return rec_locked(p.current) ? p.current : 0;
}

BOOL PmQueryPointerInfo(HPOINTER hptr, PPMPOINTERINFO pInfo)
{
    PmStateLock lk;
    PtrRec* r = rec_locked(hptr);
    if (!r || !pInfo)
    {
        pm_set_error(r ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HPTR);
        return FALSE;
    }
    pInfo->fl = r->fl;
    pInfo->idSystem = r->sys;
    pInfo->idResource = r->res;
    pInfo->cx = r->cx;
    pInfo->cy = r->cy;
    pInfo->xHotspot = r->hx;
    pInfo->yHotspot = r->hy;
    snprintf(pInfo->szFile, sizeof pInfo->szFile, "%s", r->file.c_str());
    return TRUE;
}

ULONG PmQueryPointerPixels(HPOINTER hptr, ULONG cPixels, uint32_t* pargb)
{
    PmStateLock lk;
    PtrRec* r = rec_locked(hptr);
    if (!r)
    {
        pm_set_error(PMERR_INVALID_HPTR);
        return 0;
    }
    // The answer is the full count whatever was copied, so a call with cPixels 0 gives the size to
    // allocate. A pointer without stored pixels answers 0 with no error set.
    size_t n = std::min<size_t>(cPixels, r->pixels.size());
    if (pargb && n)
        memcpy(pargb, r->pixels.data(), n * sizeof(uint32_t));
    return (ULONG)r->pixels.size();
}
