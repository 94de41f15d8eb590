// Menu windows: their items and messages, submenus, menu mode (menu bars the user opens and
// pop-up menus), the keyboard in menus and the commands chosen items send.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/pm/pm_ui_internal.h"

namespace {

// Keeps each menu's items in its window's PmMenuData and runs menu mode through one shared Track.
// Messages arrive at pm_menu_proc, while the PmInput functions queue work that ends in the same
// hilite, open_submenu and choose steps. State is read and changed under PmStateLock by the
// _locked helpers. Messages to the owner go out after the lock's scope has closed, so code that
// takes the lock again looks its menus up afresh. A chosen command is posted to the owner of the
// root menu, after that owner has agreed to a WM_MENUSELECT.
constexpr int kMaxDepth = 32; // submenu nesting followed at most

struct Track
{
    // Zero outside menu mode. Both fields hold handles as norm_locked returns them, so they can be
    // compared directly with other normalised handles.
    HWND root = 0;
    std::vector<HWND> chain; // root first, deepest open submenu last
};

// One tracking state serves the whole process, so a single menu tree can be in menu mode at a
// time. The object is allocated once and not deleted, so no destructor runs on it at exit.
Track& track()
{
    static Track* t = new Track;
    return *t;
}

// Returns null both for an unknown window and for a window whose control data is not a menu's. pw
// is filled in either way, which lets a caller tell the two cases apart. The pointers are for use
// under the caller's lock.
PmMenuData* menu_locked(HWND hwnd, PmWin** pw = nullptr)
{
    PmWin* w = pm_win_locked(hwnd);
    if (pw)
        *pw = w;
    return w ? dynamic_cast<PmMenuData*>(w->ctl.get()) : nullptr;
}

// Gives the handle stored in the window itself, or 0 when there is no such window. Chain entries,
// parent_menu and hwndSubMenu are stored in this form, so a caller's handle must pass through here
// before it is compared with them.
HWND norm_locked(HWND hwnd)
{
    PmWin* w = pm_win_locked(hwnd);
    return w ? w->hwnd : 0;
}

// Searches depth first: an item is tested before its own submenu, and that submenu before the next
// item, so with duplicate ids the first in this order wins. holder is written only on success. The
// result points into the holder's items vector and is invalid once items are inserted or erased
// there.
PmMenuEntry* find_in_locked(HWND menu, USHORT id, bool sub, HWND* holder, int depth)
{
    PmWin* w;
    PmMenuData* m = menu_locked(menu, &w);
    if (!m || depth > kMaxDepth)
        return nullptr;
    for (PmMenuEntry& e : m->items)
    {
        if (e.mi.id == id)
        {
            if (holder)
                *holder = w->hwnd;
            return &e;
        }
        if (sub && (e.mi.afStyle & MIS_SUBMENU) && e.mi.hwndSubMenu)
            if (PmMenuEntry* r = find_in_locked(e.mi.hwndSubMenu, id, true, holder, depth + 1))
                return r;
    }
    return nullptr;
}

LONG index_of_locked(HWND menu, USHORT id)
{
    PmMenuData* m = menu_locked(menu);
    if (!m)
        return -1;
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].mi.id == id)
            return (LONG)i;
    return -1;
}

// The menu at the top of the submenu chain of menu.
HWND root_locked(HWND menu)
{
    HWND h = norm_locked(menu);
    // The climb stops at a menu whose parent is unset or is no longer a menu. The step limit keeps
    // the loop finite.
    for (int i = 0; i < kMaxDepth && h; ++i)
    {
        PmMenuData* m = menu_locked(h);
        if (!m || !m->parent_menu || !menu_locked(m->parent_menu))
            return h;
        h = norm_locked(m->parent_menu);
    }
    return h;
}

// The chain from the root down to menu.
std::vector<HWND> path_locked(HWND menu)
{
    std::vector<HWND> p;
    HWND h = norm_locked(menu);
    for (int i = 0; i < kMaxDepth && h; ++i)
    {
        p.push_back(h);
        PmMenuData* m = menu_locked(h);
        if (!m || !m->parent_menu || !menu_locked(m->parent_menu))
            break;
        h = norm_locked(m->parent_menu);
    }
    // The handles were collected from the bottom up, so they are turned round to match the order
    // of Track::chain, which open_path_locked compares entry by entry.
    std::reverse(p.begin(), p.end());
    return p;
}

// The window the menu's notifications go to: the owner of its root, when it is a real window.
HWND owner_locked(HWND menu)
{
    PmWin* r = pm_win_locked(root_locked(menu));
    // link_sub_locked makes the parent menu the owner of a submenu, so only the root's owner leads
    // out of the menu tree. An owner without a message queue counts as none and gives 0.
    PmWin* o = r ? pm_win_locked(r->owner) : nullptr;
    return o && o->q ? o->hwnd : 0;
}

// The path includes menu itself, so a menu counts as its own ancestor. candidate must be
// normalised already.
bool is_ancestor_locked(HWND candidate, HWND menu)
{
    for (HWND h : path_locked(menu))
        if (h == candidate)
            return true;
    return false;
}

// Disabled items and separators or static items can be neither highlighted by the arrow keys nor
// chosen. This is also the predicate that finds a menu's first usable item.
bool selectable(const PmMenuEntry& e)
{
    return !(e.mi.afStyle & (MIS_SEPARATOR | MIS_STATIC | MIS_BUTTONSEPARATOR)) &&
           !(e.mi.afAttribute & MIA_DISABLED);
}

// True when every item leading down to menu is enabled (the menu can be reached).
bool reachable_locked(HWND menu)
{
    std::vector<HWND> p = path_locked(menu);
    // Starts at 1 because the root hangs under no item. For a path of bar, File, Recent it checks
    // the File item in the bar and then the Recent item in File. A parent item that is gone counts
    // as unreachable.
    for (size_t i = 1; i < p.size(); ++i)
    {
        PmMenuData* m = menu_locked(p[i]);
        PmMenuEntry* e = m ? find_in_locked(p[i - 1], m->parent_item, false, nullptr, 0) : nullptr;
        if (!e || (e->mi.afAttribute & MIA_DISABLED))
            return false;
    }
    return true;
}

void touch_locked(HWND hwnd)
{
    if (PmWin* w = pm_win_locked(hwnd))
        pm_touch_locked(w);
}

// Closes the open submenus below position keep of the chain.
void truncate_chain_locked(size_t keep)
{
    Track& t = track();
    // Menus close from the deepest up. With a chain of A, B, C and keep 1, C closes first and then
    // B, while A stays open and keeps its highlight.
    while (t.chain.size() > keep)
    {
        HWND h = t.chain.back();
        t.chain.pop_back();
        if (PmMenuData* m = menu_locked(h))
        {
            m->open = false;
            m->hilite = MID_NONE;
            touch_locked(h);
        }
    }
}

// Forgets a window that is going away from the tracking state; true when menu mode ended.
bool forget_locked(HWND hwnd)
{
    Track& t = track();
    if (!t.root)
        return false;
    // Losing the root ends menu mode without a message to the owner. Losing a submenu closes only
    // that one and those below it.
    if (t.root == hwnd)
    {
        truncate_chain_locked(0);
        t.root = 0;
        return true;
    }
    auto it = std::find(t.chain.begin(), t.chain.end(), hwnd);
    if (it != t.chain.end())
        truncate_chain_locked((size_t)(it - t.chain.begin()));
    return false;
}

// Without an owner nothing is sent and the result is null, the same as a zero reply from an owner.
MRESULT send_owner(HWND owner, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return owner ? WinSendMsg(owner, msg, mp1, mp2) : nullptr;
}

// Ends menu mode: every open menu closes, a pop-up hides, the owner gets WM_MENUEND.
void end_menu_mode(bool notify)
{
    HWND root, owner;
    bool popup = false;
    USHORT id = 0;
    {
        PmStateLock lk;
        Track& t = track();
        root = t.root;
        if (!root)
            return;
        // The owner is looked up while the root is still known, and the tracking state is cleared
        // before any message goes out. If the owner's handler calls back in here, it finds no root
        // and returns at once.
        owner = owner_locked(root);
        truncate_chain_locked(0);
        t.root = 0;
        PmWin* w;
        if (PmMenuData* m = menu_locked(root, &w))
        {
            popup = m->popup;
            m->popup = false;
            m->open = false;
            m->hilite = MID_NONE;
            id = (USHORT)w->id;
            pm_touch_locked(w);
        }
    }
    // Only pop-ups are hidden; a menu bar leaves menu mode but its window stays as it is.
    if (popup)
        WinShowWindow(root, FALSE);
    if (notify)
        send_owner(owner, WM_MENUEND, MPFROMSHORT(id), MPFROMHWND(root));
}

// Makes the open chain the path from the root down to menu (closing what lies off it); the
// root must be the tracked one.
void open_path_locked(HWND menu)
{
    Track& t = track();
    std::vector<HWND> p = path_locked(menu);
    size_t k = 0;
    // Skips the part that is already open. With a chain of A, B, C and a path of A, D, k stops at
    // 1, C and B close, and D is appended. If the path is just A, everything below A closes.
    while (k < p.size() && k < t.chain.size() && t.chain[k] == p[k])
        ++k;
    truncate_chain_locked(k);
    for (; k < p.size(); ++k)
    {
        t.chain.push_back(p[k]);
        if (PmMenuData* m = menu_locked(p[k]))
            m->open = true;
        touch_locked(p[k]);
    }
}

// Enters menu mode with menu's root (ending another menu's first), the chain open down to menu.
void begin_menu_mode(HWND menu)
{
    HWND root, owner;
    USHORT id = 0;
    {
        PmStateLock lk;
        root = root_locked(menu);
        if (!root)
            return;
        // When the tree is already being tracked, only its open chain changes and the owner gets
        // no second WM_INITMENU.
        if (track().root == root)
        {
            open_path_locked(menu);
            return;
        }
    }
    end_menu_mode(true);
    {
        PmStateLock lk;
        // The root is worked out again because ending the other menu sent messages, and their
        // handlers may have changed or destroyed windows.
        root = root_locked(menu);
        if (!root)
            return;
        owner = owner_locked(root);
        track().root = root;
        open_path_locked(menu);
        id = (USHORT)pm_win_locked(root)->id;
    }
    send_owner(owner, WM_INITMENU, MPFROMSHORT(id), MPFROMHWND(root));
}

void hilite(HWND menu, USHORT id)
{
    HWND owner;
    {
        PmStateLock lk;
        PmMenuData* m = menu_locked(menu);
        // MID_NONE is accepted without a lookup and clears the highlight; other ids must belong to
        // an item of this very menu, not of a submenu.
        if (!m || (id != MID_NONE && index_of_locked(menu, id) < 0))
            return;
        menu = norm_locked(menu);
        Track& t = track();
        auto it = std::find(t.chain.begin(), t.chain.end(), menu);
        if (it == t.chain.end())
            return; // only a menu in menu mode selects
        // An open submenu belongs to the highlighted item, so moving the highlight closes
        // everything below this menu. Highlighting the same item again leaves its submenu open,
        // though the owner is still told.
        if (m->hilite != id)
            truncate_chain_locked((size_t)(it - t.chain.begin()) + 1); // its open submenu closes
        m->hilite = id;
        touch_locked(menu);
        owner = owner_locked(menu);
    }
    send_owner(owner, WM_MENUSELECT, MPFROM2SHORT(id, FALSE), MPFROMHWND(menu));
}

// Opens the submenu of item id of menu in menu mode.
bool open_submenu(HWND menu, USHORT id)
{
    HWND sub, owner;
    {
        PmStateLock lk;
        PmMenuData* m = menu_locked(menu);
        LONG i = index_of_locked(menu, id);
        // Checks everything before menu mode starts, so a disabled or unreachable item does not
        // end another menu that is open.
        if (!m || i < 0 || !reachable_locked(menu))
            return false;
        const PmMenuEntry& e = m->items[(size_t)i];
        if (!(e.mi.afStyle & MIS_SUBMENU) || !menu_locked(e.mi.hwndSubMenu) || !selectable(e))
            return false;
        sub = norm_locked(e.mi.hwndSubMenu);
    }
    begin_menu_mode(menu);
    {
        PmStateLock lk;
        Track& t = track();
        PmMenuData* m = menu_locked(menu);
        PmMenuData* s = menu_locked(sub);
        menu = norm_locked(menu);
        // begin_menu_mode may have sent messages with the lock released, so both menus are looked
        // up again, and the tracked root must still be the one above this menu.
        if (!m || !s || t.root != root_locked(menu))
            return false;
        // Cuts the chain back so that it ends at menu; the submenu can then be appended directly
        // below it, even when it or a sibling was open before.
        open_path_locked(menu);
        m->hilite = id;
        s->open = true;
        s->hilite = MID_NONE;
        t.chain.push_back(sub);
        touch_locked(menu);
        touch_locked(sub);
        owner = owner_locked(menu);
    }
    // The owner hears first that the item is highlighted and then, with the item's id and the
    // submenu's handle, that the submenu is about to be used. It can adjust the submenu's items in
    // the second message.
    send_owner(owner, WM_MENUSELECT, MPFROM2SHORT(id, FALSE), MPFROMHWND(menu));
    send_owner(owner, WM_INITMENU, MPFROMSHORT(id), MPFROMHWND(sub));
    return true;
}

// The user chose item id of menu (fPointer: with the pointer).
void choose(HWND menu, USHORT id, bool pointer, int depth = 0)
{
    HWND owner;
    ULONG msg = WM_COMMAND;
    bool dismiss = true;
    HWND cascade = 0;
    USHORT cascade_id = 0;
    {
        PmStateLock lk;
        PmMenuData* m = menu_locked(menu);
        LONG i = index_of_locked(menu, id);
        if (!m || i < 0 || depth > kMaxDepth || !reachable_locked(menu))
            return;
        const PmMenuEntry& e = m->items[(size_t)i];
        if (!selectable(e))
            return;
        if (e.mi.afStyle & MIS_SUBMENU)
        {
            PmWin* sw;
            PmMenuData* s = menu_locked(e.mi.hwndSubMenu, &sw);
            if (!s)
                return;
            // Choosing an item with a conditional cascade submenu acts as choosing that submenu's
            // default item. If the default is unset or no longer in the submenu, the first
            // selectable item stands in; if there is none, the id stays 0 and nothing happens.
            if (sw->style & MS_CONDITIONALCASCADE)
            {
                cascade = sw->hwnd;
                cascade_id = s->default_id;
                if (!cascade_id || index_of_locked(cascade, cascade_id) < 0)
                {
                    auto first = std::find_if(s->items.begin(), s->items.end(), selectable);
                    cascade_id = first != s->items.end() ? first->mi.id : 0;
                }
            }
        }
        else
        {
            if (e.mi.afStyle & MIS_SYSCOMMAND)
                msg = WM_SYSCOMMAND;
            else if (e.mi.afStyle & MIS_HELP)
                msg = WM_HELP;
            // An item marked MIA_NODISMISS sends its command but leaves the menus open.
            dismiss = !(e.mi.afAttribute & MIA_NODISMISS);
        }
    }
    if (cascade)
    {
        if (cascade_id)
        {
            begin_menu_mode(menu);
            // The recursion lets the default item be a cascade in turn; depth stops it after
            // kMaxDepth levels.
            choose(cascade, cascade_id, pointer, depth + 1);
        }
        return;
    }
    // A submenu item still has WM_COMMAND here, since the style tests that change msg are reached
    // only for plain items. For a plain item open_submenu returns false and the code goes on to
    // send the command.
    if (msg == WM_COMMAND && open_submenu(menu, id))
        return;
    {
        PmStateLock lk;
        // Without this check a submenu item that failed to open would fall through and post its id
        // as a command.
        if (PmMenuEntry* e = find_in_locked(menu, id, false, nullptr, 0); e && (e->mi.afStyle & MIS_SUBMENU))
            return; // a submenu that could not open
    }
    begin_menu_mode(menu);
    {
        PmStateLock lk;
        PmMenuData* m = menu_locked(menu);
        if (!m)
            return;
        m->hilite = id;
        touch_locked(menu);
        owner = owner_locked(menu);
    }
    if (!owner)
    {
        end_menu_mode(false); // nobody to tell
        return;
    }
    // The TRUE marks a choice rather than a highlight. A zero reply refuses it: no command is
    // posted and the menu stays in menu mode.
    if (!send_owner(owner, WM_MENUSELECT, MPFROM2SHORT(id, TRUE), MPFROMHWND(menu)))
        return;
    // Posted rather than sent, so this call does not wait for the owner to carry out the command.
    WinPostMsg(owner, msg, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, pointer ? TRUE : FALSE));
    if (dismiss)
        end_menu_mode(true);
}

// The next selectable item after (dir 1) or before (dir -1) the hilited one, wrapping.
USHORT step_locked(PmMenuData* m, int dir)
{
    const LONG n = (LONG)m->items.size();
    if (n == 0)
        return MID_NONE;
    LONG cur = -1;
    for (LONG i = 0; i < n; ++i)
        if (m->items[(size_t)i].mi.id == m->hilite)
            cur = i;
    // Runs up to n steps so that the last one tests the highlighted item itself; a menu with one
    // selectable item therefore keeps it.
    for (LONG k = 1; k <= n; ++k)
    {
        // With no highlight, going forward starts at item 0 and going back at item n - 1.
        // Otherwise the index wraps: with n = 4 and cur = 0, one step back gives -1 % 4 = -1, and
        // adding 4 and taking the remainder again gives 3. The second remainder is needed because
        // C++ keeps the sign of a negative dividend.
        LONG i = cur < 0 ? (dir > 0 ? k - 1 : n - k) : ((cur + dir * k) % n + n) % n;
        if (selectable(m->items[(size_t)i]))
            return m->items[(size_t)i].mi.id;
    }
    return MID_NONE;
}

// Keys in a menu. TRUE when the menu used the key.
MRESULT menu_char(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    const USHORT fs = CHARMSG_FS(mp1);
    const USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
    const USHORT ch = CHARMSG_CHR(mp2);
    // Ctrl together with Alt does not count as Alt, so such a combination opens nothing from the
    // menu bar.
    bool in_mode, bar, alt = (fs & KC_ALT) && !(fs & KC_CTRL);
    USHORT first_id, hl, mnemonic_id = MID_NONE;
    size_t depth = 0;
    {
        PmStateLock lk;
        PmWin* w;
        PmMenuData* m = menu_locked(hwnd, &w);
        if (!m)
            return (MRESULT)FALSE;
        hwnd = w->hwnd;
        Track& t = track();
        // Everything the key handling needs is gathered under one lock, because the actions below
        // take the lock themselves and may send messages. depth is this menu's place in the chain,
        // 0 for the root.
        auto it = std::find(t.chain.begin(), t.chain.end(), hwnd);
        in_mode = it != t.chain.end();
        depth = in_mode ? (size_t)(it - t.chain.begin()) : 0;
        bar = (w->style & MS_ACTIONBAR) != 0;
        auto first = std::find_if(m->items.begin(), m->items.end(), selectable);
        first_id = first != m->items.end() ? first->mi.id : MID_NONE;
        hl = m->hilite;
        if (ch && ch < 0x80 && !vk)
            for (const PmMenuEntry& e : m->items)
                if (selectable(e) && pm_menu_mnemonic(e.text) == (char)std::tolower((unsigned char)ch))
                {
                    mnemonic_id = e.mi.id;
                    break;
                }
    }
    // Releasing a key does nothing, but in menu mode it is reported as used, like the press before
    // it.
    if (fs & KC_KEYUP)
        return (MRESULT)(uintptr_t)(in_mode ? TRUE : FALSE);
    if (!in_mode)
    {
        // Outside menu mode only a menu bar reacts, to a plain F10 or to Alt with a mnemonic.
        if (!bar)
            return (MRESULT)FALSE;
        if (vk == VK_F10 && !(fs & (KC_SHIFT | KC_CTRL | KC_ALT)))
        {
            begin_menu_mode(hwnd);
            hilite(hwnd, first_id);
            return (MRESULT)TRUE;
        }
        if (alt && mnemonic_id != MID_NONE)
        {
            choose(hwnd, mnemonic_id, false);
            return (MRESULT)TRUE;
        }
        return (MRESULT)FALSE;
    }
    // A bar runs sideways and other menus run downwards, so the keys that step through the items
    // differ.
    const USHORT next = bar ? VK_RIGHT : VK_DOWN, prev = bar ? VK_LEFT : VK_UP;
    if (vk == VK_ESC || (vk == VK_F10 && !(fs & (KC_SHIFT | KC_CTRL | KC_ALT))))
    {
        // Escape in a submenu closes that menu and those below it, leaving its parent active. In
        // the root, and for F10 at any depth, menu mode ends altogether.
        if (vk == VK_ESC && depth > 0)
        {
            PmStateLock lk;
            truncate_chain_locked(depth);
        }
        else
            end_menu_mode(true);
    }
    else if (vk == next || vk == prev)
    {
        USHORT id;
        {
            PmStateLock lk;
            PmMenuData* m = menu_locked(hwnd);
            id = m ? step_locked(m, vk == next ? 1 : -1) : MID_NONE;
        }
        if (id != MID_NONE)
            hilite(hwnd, id);
    }
    else if ((vk == VK_RIGHT || (bar && vk == VK_DOWN)) && hl != MID_NONE)
        open_submenu(hwnd, hl);
    else if (vk == VK_LEFT && depth > 0)
    {
        PmStateLock lk;
        truncate_chain_locked(depth);
    }
    else if ((vk == VK_NEWLINE || vk == VK_ENTER) && hl != MID_NONE)
        choose(hwnd, hl, false);
    else if (mnemonic_id != MID_NONE)
        choose(hwnd, mnemonic_id, false);
    // In menu mode a key press is reported as used even when it did nothing.
    return (MRESULT)TRUE;
}

// Links sub as the submenu of item id of menu; false when it is no menu or would make a loop.
bool link_sub_locked(HWND menu, HWND sub, USHORT id)
{
    PmWin* sw;
    PmMenuData* s = menu_locked(sub, &sw);
    // Refusing the menu itself and its ancestors keeps the parent links free of cycles. With File
    // under the bar, trying to hang the bar under File fails here.
    if (!s || sw->hwnd == norm_locked(menu) || is_ancestor_locked(sw->hwnd, menu))
        return false;
    s->parent_menu = norm_locked(menu);
    s->parent_item = id;
    sw->owner = norm_locked(menu);
    return true;
}

// Also takes the submenu out of the open chain, closing whatever is open below it. The submenu's
// window is left alive; destroying it is up to the caller.
void unlink_sub_locked(HWND sub)
{
    if (PmMenuData* s = menu_locked(sub))
    {
        s->parent_menu = 0;
        s->parent_item = 0;
    }
    forget_locked(norm_locked(sub));
}

MRESULT insert_item(HWND hwnd, const MENUITEM* mi, PCSZ text)
{
    PmStateLock lk;
    PmMenuData* m = menu_locked(hwnd);
    if (!m || !mi)
        return MRFROMSHORT(MIT_ERROR);
    if (m->items.size() >= PM_MENU_MAX_ITEMS)
        return MRFROMSHORT(MIT_MEMERROR);
    LONG n = (LONG)m->items.size();
    // MIT_END appends. Otherwise a position from 0 to n is valid, n also meaning the end; anything
    // else is an error.
    LONG pos = mi->iPosition == MIT_END ? n : mi->iPosition;
    if (pos < 0 || pos > n)
        return MRFROMSHORT(MIT_ERROR);
    PmMenuEntry e;
    e.mi = *mi;
    // The stored position is not kept up to date, as later inserts and deletes would shift it.
    // on_queryitem computes it when asked.
    e.mi.iPosition = 0;
    if (mi->afStyle & MIS_SUBMENU)
    {
        // Linking comes before the insert, so a submenu that is refused leaves the item list
        // unchanged.
        if (!link_sub_locked(hwnd, mi->hwndSubMenu, mi->id))
            return MRFROMSHORT(MIT_ERROR);
        e.mi.hwndSubMenu = norm_locked(mi->hwndSubMenu);
    }
    else
        e.mi.hwndSubMenu = 0;
    if (text && !(mi->afStyle & (MIS_SEPARATOR | MIS_BITMAP)))
        e.text = text;
    m->items.insert(m->items.begin() + pos, std::move(e));
    touch_locked(hwnd);
    return MRFROMSHORT(pos);
}

MRESULT delete_item(HWND hwnd, USHORT id, bool sub, bool destroy)
{
    HWND holder = 0, child = 0;
    LONG left;
    {
        PmStateLock lk;
        PmMenuData* own = menu_locked(hwnd);
        if (!own)
            return MRFROMSHORT(0);
        PmMenuEntry* e = find_in_locked(hwnd, id, sub, &holder, 0);
        // When the id is not found, the result is the item count of the menu that was asked, not
        // of a submenu.
        if (!e)
            return MRFROMSHORT((SHORT)own->items.size());
        if (e->mi.afStyle & MIS_SUBMENU)
            child = norm_locked(e->mi.hwndSubMenu);
        PmMenuData* m = menu_locked(holder);
        // e points into the holder's vector, so its distance from data() is the index to erase.
        // The submenu handle was read before this, since erase moves later items over the slot e
        // points to.
        m->items.erase(m->items.begin() + (e - m->items.data()));
        if (m->default_id == id)
            m->default_id = 0;
        if (m->hilite == id)
            m->hilite = MID_NONE;
        if (child)
            unlink_sub_locked(child);
        touch_locked(holder);
        left = (LONG)m->items.size();
    }
    // Only MM_DELETEITEM destroys the submenu; MM_REMOVEITEM leaves its window alive and unlinked,
    // ready to be inserted elsewhere.
    if (child && destroy)
        WinDestroyWindow(child);
    return MRFROMSHORT(left);
}

// Sizes a pop-up from its items (the display may draw it larger).
void popup_size_locked(PmMenuData* m, LONG* cx, LONG* cy, LONG* item_y, USHORT item)
{
    const LONG line = pm_sysval_locked(SV_CYMENU);
    LONG w = 40, h = 0;
    *item_y = 0;
    for (const PmMenuEntry& e : m->items)
    {
        // The offset is the total height of the items above, measured from the top. It stays 0
        // when the item is not found.
        if (e.mi.id == item)
            *item_y = h;
        LONG chars = 0;
        // A tab counts as four characters, the mnemonic mark as none, and UTF-8 continuation bytes
        // are skipped so that a multi-byte character counts once. "~Open\tF3" gives 4 + 4 + 2 = 10
        // characters and so a width of 10 * 7 + 32 = 102.
        for (char c : e.text)
            chars += c == '\t' ? 4 : (c != '~' && ((unsigned char)c & 0xC0) != 0x80);
        w = std::max(w, chars * 7 + 32);
        h += (e.mi.afStyle & MIS_SEPARATOR) ? 8 : line;
    }
    *cx = w;
    *cy = std::max(h, line);
}

} // namespace

// Returns the lower-case character after the first tilde, so "~File" gives 'f'. The result is 0
// when there is no tilde, nothing follows it, or the next byte is not ASCII. menu_char lowers the
// typed key the same way before comparing.
char pm_menu_mnemonic(const std::string& text)
{
    size_t p = text.find('~');
    if (p == std::string::npos || p + 1 >= text.size())
        return 0;
    unsigned char c = (unsigned char)text[p + 1];
    return c < 0x80 ? (char)std::tolower(c) : 0;
}

PmMenuEntry* pm_menu_find_locked(HWND menu, USHORT id, bool submenus, HWND* holder)
{
    return find_in_locked(menu, id, submenus, holder, 0);
}

// Hands out a copy of the open chain, root first, and returns 0 as the root outside menu mode.
HWND pm_menu_tracking_locked(std::vector<HWND>* chain)
{
    if (chain)
        *chain = track().chain;
    return track().root;
}

namespace {

MRESULT on_create(HWND hwnd)
{
    PmStateLock lk;
    // Attaching this object is what makes the window a menu for menu_locked; until then the item
    // messages find no menu.
    if (PmWin* w = pm_win_locked(hwnd))
        w->ctl = std::make_unique<PmMenuData>();
    return nullptr;
}

MRESULT on_destroy(HWND hwnd)
{
    std::vector<HWND> subs;
    {
        PmStateLock lk;
        PmMenuData* m = menu_locked(hwnd);
        if (!m)
            return nullptr;
        for (PmMenuEntry& e : m->items)
            if ((e.mi.afStyle & MIS_SUBMENU) && menu_locked(e.mi.hwndSubMenu))
            {
                subs.push_back(norm_locked(e.mi.hwndSubMenu));
                // Submenus are unlinked while the lock is held and destroyed after it is released.
                // By then this menu has no items left and is out of the open chain, so nothing
                // here still refers to them.
                unlink_sub_locked(e.mi.hwndSubMenu);
            }
        m->items.clear();
        forget_locked(norm_locked(hwnd));
    }
    for (HWND s : subs)
        WinDestroyWindow(s);
    return nullptr;
}

MRESULT on_queryitem(HWND hwnd, MPARAM mp2, USHORT id, bool sub)
{
    auto* out = static_cast<PMENUITEM>(mp2);
    PmStateLock lk;
    HWND holder = 0;
    PmMenuEntry* e = find_in_locked(hwnd, id, sub, &holder, 0);
    if (!e || !out)
        return (MRESULT)FALSE;
    *out = e->mi;
    // Computed in the menu that holds the item, which may be a submenu of the one asked.
    out->iPosition = (SHORT)index_of_locked(holder, id);
    return (MRESULT)TRUE;
}

MRESULT on_setitem(HWND hwnd, MPARAM mp2, bool sub)
{
    auto* in = static_cast<const MENUITEM*>(mp2);
    PmStateLock lk;
    HWND holder = 0;
    PmMenuEntry* e = in ? find_in_locked(hwnd, in->id, sub, &holder, 0) : nullptr;
    if (!e)
        return (MRESULT)FALSE;
    HWND old = (e->mi.afStyle & MIS_SUBMENU) ? norm_locked(e->mi.hwndSubMenu) : 0;
    HWND now = (in->afStyle & MIS_SUBMENU) ? norm_locked(in->hwndSubMenu) : 0;
    // The new submenu is linked before the old one is let go, so a refusal returns with the item
    // unchanged. Passing the same submenu again skips both steps and does not close it if it is
    // open.
    if (now && now != old && !link_sub_locked(holder, now, in->id))
        return (MRESULT)FALSE;
    if (old && old != now)
        unlink_sub_locked(old);
    // The item's id and text are kept; the text has its own message.
    e->mi.afStyle = in->afStyle;
    e->mi.afAttribute = in->afAttribute;
    e->mi.hwndSubMenu = now;
    e->mi.hItem = in->hItem;
    touch_locked(holder);
    return (MRESULT)TRUE;
}

MRESULT on_queryitemcount(HWND hwnd)
{
    PmStateLock lk;
    PmMenuData* m = menu_locked(hwnd);
    return MRFROMSHORT(m ? (SHORT)m->items.size() : 0);
}

MRESULT on_itemidfromposition(HWND hwnd, MPARAM mp1)
{
    PmStateLock lk;
    PmMenuData* m = menu_locked(hwnd);
    SHORT pos = (SHORT)SHORT1FROMMP(mp1);
    if (!m || pos < 0 || (size_t)pos >= m->items.size())
        return MRFROMSHORT(MIT_ERROR);
    return MRFROMSHORT(m->items[(size_t)pos].mi.id);
}

MRESULT on_itempositionfromid(HWND hwnd, USHORT id, bool sub)
{
    PmStateLock lk;
    HWND holder = 0;
    if (!find_in_locked(hwnd, id, sub, &holder, 0))
        return MRFROMSHORT(MIT_NONE);
    return MRFROMSHORT((SHORT)index_of_locked(holder, id));
}

MRESULT on_setitemattr(HWND hwnd, MPARAM mp2, USHORT id, bool sub)
{
    const USHORT mask = SHORT1FROMMP(mp2), data = SHORT2FROMMP(mp2);
    PmStateLock lk;
    HWND holder = 0;
    PmMenuEntry* e = find_in_locked(hwnd, id, sub, &holder, 0);
    if (!e)
        return (MRESULT)FALSE;
    // Only bits set in mask change. With attributes 0110, mask 0011 and data 0001, the kept part
    // is 0100 and the result is 0101.
    e->mi.afAttribute = (USHORT)((e->mi.afAttribute & ~mask) | (data & mask));
    touch_locked(holder);
    return (MRESULT)TRUE;
}

MRESULT on_queryitemattr(HWND hwnd, MPARAM mp2, USHORT id, bool sub)
{
    PmStateLock lk;
    PmMenuEntry* e = find_in_locked(hwnd, id, sub, nullptr, 0);
    return MRFROMSHORT(e ? (e->mi.afAttribute & SHORT1FROMMP(mp2)) : 0);
}

MRESULT on_setitemtext(HWND hwnd, MPARAM mp2, USHORT id)
{
    PmStateLock lk;
    HWND holder = 0;
    PmMenuEntry* e = find_in_locked(hwnd, id, true, &holder, 0);
    if (!e)
        return (MRESULT)FALSE;
    // A null text empties the item's text.
    e->text = mp2 ? static_cast<PCSZ>(mp2) : "";
    touch_locked(holder);
    return (MRESULT)TRUE;
}

MRESULT on_queryitemtext(HWND hwnd, MPARAM mp1, MPARAM mp2, USHORT id)
{
    const LONG max = (SHORT)SHORT2FROMMP(mp1);
    auto* buf = static_cast<char*>(mp2);
    PmStateLock lk;
    PmMenuEntry* e = find_in_locked(hwnd, id, true, nullptr, 0);
    if (!buf || max <= 0)
        return MRFROMSHORT(0);
    // max is the buffer size including the terminating zero. For "Open" and a size of 3, two
    // characters are copied, buf[2] becomes 0 and the result is 2. An unknown item gives an empty
    // string.
    size_t n = e ? std::min(e->text.size(), (size_t)(max - 1)) : 0;
    if (n)
        std::memcpy(buf, e->text.data(), n);
    buf[n] = 0;
    return MRFROMSHORT((SHORT)n);
}

// The length in bytes without the terminating zero, so a buffer for on_queryitemtext needs one
// more.
MRESULT on_queryitemtextlength(HWND hwnd, USHORT id)
{
    PmStateLock lk;
    PmMenuEntry* e = find_in_locked(hwnd, id, true, nullptr, 0);
    return MRFROMSHORT(e ? (SHORT)e->text.size() : 0);
}

MRESULT on_setitemhandle(HWND hwnd, MPARAM mp2, USHORT id)
{
    PmStateLock lk;
    HWND holder = 0;
    PmMenuEntry* e = find_in_locked(hwnd, id, true, &holder, 0);
    if (!e)
        return (MRESULT)FALSE;
    e->mi.hItem = LONGFROMMP(mp2);
    touch_locked(holder);
    return (MRESULT)TRUE;
}

MRESULT on_setdefaultitemid(HWND hwnd, USHORT id)
{
    PmStateLock lk;
    PmMenuData* m = menu_locked(hwnd);
    // The default must be an item of this menu itself; items of its submenus are not searched.
    // delete_item resets the default when that item goes.
    if (!m || index_of_locked(hwnd, id) < 0)
        return (MRESULT)FALSE;
    m->default_id = id;
    touch_locked(hwnd);
    return (MRESULT)TRUE;
}

MRESULT on_querydefaultitemid(HWND hwnd)
{
    PmStateLock lk;
    PmMenuData* m = menu_locked(hwnd);
    return MRFROMSHORT(m ? m->default_id : 0);
}

MRESULT on_endmenumode(HWND hwnd)
{
    bool mine;
    {
        PmStateLock lk;
        const Track& t = track();
        // A menu outside the open chain must not end the menu mode of another tree, so the request
        // is then ignored, though the reply is still TRUE.
        mine = t.root && std::find(t.chain.begin(), t.chain.end(), norm_locked(hwnd)) != t.chain.end();
    }
    if (mine)
        end_menu_mode(true);
    return (MRESULT)TRUE;
}

} // namespace

MRESULT EXPENTRY pm_menu_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // These two halves of mp1 have meaning only for messages that carry an item id and a
    // search-submenus flag there. MM_INSERTITEM and WM_CHAR use mp1 differently and are passed it
    // whole.
    const USHORT id = SHORT1FROMMP(mp1);
    const bool sub = SHORT2FROMMP(mp1) != 0;
    switch (msg)
    {
    case WM_CREATE: return on_create(hwnd);
    case WM_DESTROY: return on_destroy(hwnd);
    case MM_INSERTITEM: return insert_item(hwnd, static_cast<const MENUITEM*>(mp1), static_cast<PCSZ>(mp2));
    case MM_DELETEITEM:
    case MM_REMOVEITEM: return delete_item(hwnd, id, sub, msg == MM_DELETEITEM);
    case MM_QUERYITEM: return on_queryitem(hwnd, mp2, id, sub);
    case MM_SETITEM: return on_setitem(hwnd, mp2, sub);
    case MM_QUERYITEMCOUNT: return on_queryitemcount(hwnd);
    case MM_ITEMIDFROMPOSITION: return on_itemidfromposition(hwnd, mp1);
    case MM_ITEMPOSITIONFROMID: return on_itempositionfromid(hwnd, id, sub);
    case MM_SETITEMATTR: return on_setitemattr(hwnd, mp2, id, sub);
    case MM_QUERYITEMATTR: return on_queryitemattr(hwnd, mp2, id, sub);
    case MM_SETITEMTEXT: return on_setitemtext(hwnd, mp2, id);
    case MM_QUERYITEMTEXT: return on_queryitemtext(hwnd, mp1, mp2, id);
    case MM_QUERYITEMTEXTLENGTH: return on_queryitemtextlength(hwnd, id);
    case MM_SETITEMHANDLE: return on_setitemhandle(hwnd, mp2, id);
    case MM_SETDEFAULTITEMID: return on_setdefaultitemid(hwnd, id);
    case MM_QUERYDEFAULTITEMID: return on_querydefaultitemid(hwnd);
    case MM_ENDMENUMODE: return on_endmenumode(hwnd);
    case WM_CHAR: return menu_char(hwnd, mp1, mp2);
    case WM_QUERYDLGCODE: return (MRESULT)(uintptr_t)DLGC_MENU;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs)
{
    {
        PmStateLock lk;
        PmMenuData* m = menu_locked(hwndMenu);
        PmWin* o = pm_win_locked(hwndOwner);
        if (!pm_win_locked(hwndMenu) || !pm_win_locked(hwndParent) || !o)
        {
            pm_set_error(PMERR_INVALID_HWND);
            return FALSE;
        }
        if (!m)
        {
            pm_set_error(PMERR_INVALID_PARAMETER);
            return FALSE;
        }
        if (m->parent_menu && menu_locked(m->parent_menu))
        {
            pm_set_error(PMERR_INVALID_PARAMETER); // a submenu pops up with its menu only
            return FALSE;
        }
        hwndMenu = norm_locked(hwndMenu);
    }
    return pm_on_owner(hwndMenu, [=] {
        // Another menu's mode ends first, so its owner gets WM_MENUEND before the new owner gets
        // WM_INITMENU.
        end_menu_mode(true);
        POINTL pt = {x, y};
        WinMapWindowPoints(hwndParent, HWND_DESKTOP, &pt, 1);
        WinSetParent(hwndMenu, HWND_DESKTOP, FALSE);
        WinSetOwner(hwndMenu, hwndOwner);
        // Clearing the bar style makes menu_char treat the menu as vertical, with Up and Down
        // stepping through the items.
        WinSetWindowBits(hwndMenu, QWL_STYLE, 0, MS_ACTIONBAR);
        LONG cx, cy, bottom;
        HWND owner;
        USHORT id;
        {
            PmStateLock lk;
            PmWin* w;
            PmMenuData* m = menu_locked(hwndMenu, &w);
            if (!m)
                return FALSE;
            LONG item_y;
            popup_size_locked(m, &cx, &cy, &item_y, (USHORT)idItem);
            // pt.y is the top edge and y grows upwards, so the menu is raised by the item's
            // offset. With y = 300 and an offset of 40 the top goes to 340, which puts the top of
            // the item at 300.
            if (fs & PU_POSITIONONITEM)
                pt.y += item_y;
            const LONG scx = pm_sysval_locked(SV_CXSCREEN), scy = pm_sysval_locked(SV_CYSCREEN);
            // Keeps the right edge on the screen: with a screen width of 1024, a menu 200 wide
            // asked for at 900 moves to 824. The outer max wins for a menu wider than the screen,
            // which then starts at 0.
            if (fs & PU_HCONSTRAIN)
                pt.x = std::max(0L, std::min(pt.x, scx - cx));
            bottom = pt.y - cy;
            if (fs & PU_VCONSTRAIN)
                bottom = std::max(0L, std::min(bottom, scy - cy));
            m->popup = true;
            m->popup_x = pt.x;
            // Taken from the adjusted bottom edge, so it stays the true top after PU_VCONSTRAIN. A
            // menu 100 high asked for at y = 50 gets bottom 0 and top 100.
            m->popup_y = bottom + cy;
            m->popup_fs = fs;
            m->open = true;
            m->hilite = (fs & PU_SELECTITEM) && index_of_locked(hwndMenu, (USHORT)idItem) >= 0 ? (USHORT)idItem
                                                                                             : (USHORT)MID_NONE;
            Track& t = track();
            t.root = hwndMenu;
            t.chain = {hwndMenu};
            owner = owner_locked(hwndMenu);
            id = (USHORT)w->id;
            pm_touch_locked(w);
        }
        // Sent before the window is shown, so the owner can set item attributes before the user
        // sees the menu.
        send_owner(owner, WM_INITMENU, MPFROMSHORT(id), MPFROMHWND(hwndMenu));
        WinSetWindowPos(hwndMenu, HWND_TOP, pt.x, bottom, cx, cy, SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW);
        return TRUE;
    });
}

// ---------------------------------------------------------------------------------------------
// Input entry points

namespace {

// Queues fn on the menu window's own queue and returns without waiting, so TRUE means queued, not
// done. A window that is no menu or has no queue gives PMERR_INVALID_PARAMETER, an unknown handle
// PMERR_INVALID_HWND. The handle is captured rather than the pointers, which may be stale by the
// time fn runs.
BOOL post_menu_work(HWND hwndMenu, std::function<void(HWND)> fn)
{
    PmStateLock lk;
    PmWin* w;
    PmMenuData* m = menu_locked(hwndMenu, &w);
    if (!m || !w->q)
    {
        pm_set_error(w ? PMERR_INVALID_PARAMETER : PMERR_INVALID_HWND);
        return FALSE;
    }
    HWND h = w->hwnd;
    return pm_post_locked(w->q.get(), h, WM_NULL, nullptr, nullptr, [h, fn] { fn(h); }) ? TRUE : FALSE;
}

} // namespace

// Whether the item exists and can open is checked when the queued work runs, so a TRUE here does
// not promise that the submenu opened.
BOOL PmInputMenuOpen(HWND hwndMenu, ULONG id)
{
    return post_menu_work(hwndMenu, [id](HWND h) { open_submenu(h, (USHORT)id); });
}

BOOL PmInputMenuHilite(HWND hwndMenu, ULONG id)
{
    return post_menu_work(hwndMenu, [id](HWND h) { hilite(h, (USHORT)id); });
}

BOOL PmInputMenuSelect(HWND hwndMenu, ULONG id)
{
    return post_menu_work(hwndMenu, [id](HWND h) { choose(h, (USHORT)id, true); });
}

BOOL PmInputMenuCancel(HWND hwndMenu)
{
    return post_menu_work(hwndMenu, [](HWND h) {
        bool mine;
        {
            PmStateLock lk;
            const Track& t = track();
            // Tested when the queued work runs, since the menu may have closed in the meantime;
            // menu mode of another tree is then left alone.
            mine = std::find(t.chain.begin(), t.chain.end(), h) != t.chain.end();
        }
        if (mine)
            end_menu_mode(true);
    });
}
