// Menu templates (resources/menus/<id>.menu, described in resources/menus/README.md):
// parsing, WinLoadMenu, and the frame hooks that give frames their menu bar, accelerator table,
// system menu and min/max buttons.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/pm/pm_resource.h"
#include "platform/pm/pm_ui_internal.h"

namespace {

// One line split into words and quoted texts.
struct Token
{
    // Escapes are already resolved here and the surrounding quotes are gone.
    std::string text;
    // Keeps a quoted "END" or "#" from being read as a keyword or a remark. Only a quoted token
    // can be empty, so the parser may look at text[0] of an unquoted one without a length check.
    bool quoted = false;
};

// Splits a line; "" on success, else the reason.
std::string tokenize(const std::string& line, std::vector<Token>* out)
{
    size_t i = 0;
    while (i < line.size())
    {
        unsigned char c = (unsigned char)line[i];
        // Carriage returns count as blanks because pm_menu_parse cuts the text at line feeds
        // alone; a file with CR LF line ends therefore parses the same.
        if (c == ' ' || c == '\t' || c == '\r')
        {
            ++i;
            continue;
        }
        Token t;
        if (c == '"')
        {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size())
            {
                char d = line[i++];
                if (d == '"')
                {
                    closed = true;
                    break;
                }
                if (d != '\\')
                {
                    t.text += d;
                    continue;
                }
                // A backslash as the last character of the line leaves the loop with closed still
                // false, so it is reported as unterminated text.
                if (i >= line.size())
                    break;
                char e = line[i++];
                // Only these four escapes exist, and any other is an error instead of being kept
                // as written. "~Open\tCtrl+O" becomes the item text, a tab and the key name.
                switch (e)
                {
                case 't':
                    t.text += '\t';
                    break;
                case 'n':
                    t.text += '\n';
                    break;
                case '"':
                case '\\':
                    t.text += e;
                    break;
                default:
                    return std::string("unknown escape \\") + e;
                }
            }
            if (!closed)
                return "unterminated text";
        }
        else
        {
            // A word runs to the next blank, so a quote inside it is an ordinary character. After
            // a closing quote no blank is needed: "a"b gives two tokens.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                t.text += line[i++];
        }
        out->push_back(std::move(t));
    }
    return "";
}

// Takes the whole string or nothing; *v is written only on success. Base 0 accepts decimal,
// hexadecimal and octal, so "0x10" gives 16 and "010" gives 8.
bool parse_number(const std::string& s, ULONG max, ULONG* v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an earlier error would
    // otherwise be taken for this call's.
    errno = 0;
    unsigned long long n = std::strtoull(s.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the value round, hence the separate test for it.
    // *end catches trailing characters as in "12x", and also a string with no digits.
    if (errno || *end || s[0] == '-' || n > max)
        return false;
    *v = (ULONG)n;
    return true;
}

// Works on its own copy. The cast to unsigned char is needed because toupper is undefined for
// negative values, which a plain char above 127 may have.
std::string upper(std::string s)
{
    for (char& c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

// A flag word of the template language; kind tells pm_menu_parse which field of the item the value
// is added to.
struct Flag
{
    const char* name;
    int kind; // 0 item style, 1 item attribute, 2 submenu window style
    ULONG value;
};

// Names must be in upper case, since find_flag raises only the word it looks up. MIS_SUBMENU is
// left out because fill_menu sets it from the keyword, and MS_ACTIONBAR because it belongs to the
// MENU line.
const Flag kFlags[] = {
    {"MIS_TEXT", 0, MIS_TEXT},
    {"MIS_BITMAP", 0, MIS_BITMAP},
    {"MIS_SEPARATOR", 0, MIS_SEPARATOR},
    {"MIS_SYSCOMMAND", 0, MIS_SYSCOMMAND},
    {"MIS_HELP", 0, MIS_HELP},
    {"MIS_STATIC", 0, MIS_STATIC},
    {"MIS_BUTTONSEPARATOR", 0, MIS_BUTTONSEPARATOR},
    {"MIS_BREAK", 0, MIS_BREAK},
    {"MIS_BREAKSEPARATOR", 0, MIS_BREAKSEPARATOR},
    {"MIA_NODISMISS", 1, MIA_NODISMISS},
    {"MIA_FRAMED", 1, MIA_FRAMED},
    {"MIA_CHECKED", 1, MIA_CHECKED},
    {"MIA_DISABLED", 1, MIA_DISABLED},
    {"MIA_HILITED", 1, MIA_HILITED},
    {"MS_CONDITIONALCASCADE", 2, MS_CONDITIONALCASCADE},
    {"MS_VERTICALFLIP", 2, MS_VERTICALFLIP},
};

// Ignores the case of the word. The result points into the static table, or is null for an unknown
// word.
const Flag* find_flag(const std::string& word)
{
    std::string u = upper(word);
    for (const Flag& f : kFlags)
        if (u == f.name)
            return &f;
    return nullptr;
}

std::string at(int line, const std::string& why)
{
    return "line " + std::to_string(line) + ": " + why;
}

// Builds the submenus and items of a template level into the menu window (its thread's).
bool fill_menu(HWND menu, const std::vector<PmMenuTemplate::Item>& items)
{
    for (const PmMenuTemplate::Item& it : items)
    {
        // MIT_END appends, so the items keep the order of the template.
        MENUITEM mi = {MIT_END, it.style, it.attr, it.id, 0, 0};
        if (it.submenu)
        {
            // The submenu is parented to HWND_OBJECT, which keeps it off the screen, and is owned
            // by the menu above it. It carries the same id as the item that opens it.
            HWND sub = WinCreateWindow(HWND_OBJECT, WC_MENU, "", it.sub_style, 0, 0, 0, 0, menu, HWND_TOP, it.id,
                                       nullptr, nullptr);
            if (!sub)
                return false;
            // The submenu is filled before it is inserted. Until the insertion succeeds no item
            // refers to it, so each failure on the way has to destroy it here; pm_menu_build
            // destroys the outermost menu.
            if (!fill_menu(sub, it.items))
            {
                WinDestroyWindow(sub);
                return false;
            }
            // Sent once the items exist, since the default names one of them. 0 means that the
            // template gave no DEFAULT.
            if (it.sub_default)
                WinSendMsg(sub, MM_SETDEFAULTITEMID, MPFROMSHORT(it.sub_default), nullptr);
            mi.afStyle |= MIS_SUBMENU;
            mi.hwndSubMenu = sub;
            // The result is a 16-bit position and errors are negative, so the cast to SHORT
            // matters: 0xFFFF must be seen as -1, not as 65535.
            if ((SHORT)SHORT1FROMMR(WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(it.text.c_str()))) < 0)
            {
                WinDestroyWindow(sub);
                return false;
            }
            continue;
        }
        if ((SHORT)SHORT1FROMMR(WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(it.text.c_str()))) < 0)
            return false;
    }
    return true;
}

// FID_MENU is the id by which a frame finds its menu bar. The window starts with no size.
HWND make_menu(HWND parent, HWND owner, ULONG style)
{
    return WinCreateWindow(parent, WC_MENU, "", style, 0, 0, 0, 0, owner, HWND_TOP, FID_MENU, nullptr, nullptr);
}

// Takes the state lock itself and gives false for a handle that names no window.
bool is_frame(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    return w && w->is_frame;
}

// Reads, parses and builds; a template with an error yields no menu at all, not the part read
// before the error.
HWND load_menu(HWND hwndFrame, ULONG idMenu, ULONG style)
{
    std::string text, path;
    if (!pm_resource_read("menus", idMenu, ".menu", &text, &path))
        return 0;
    PmMenuTemplate t;
    std::string err = pm_menu_parse(text, &t);
    // The id inside the file must agree with the id it was asked for by: a file read for menu 12
    // that begins with MENU 13 is refused.
    if (err.empty() && t.id != idMenu)
        err = "line 1: the file holds menu " + std::to_string(t.id);
    if (!err.empty())
    {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
        pm_set_error(PMERR_INVALID_RESOURCE);
        return 0;
    }
    // The desktop and the object window are only parents here; a menu loaded on them gets no
    // owner.
    HWND owner = hwndFrame == HWND_OBJECT || hwndFrame == HWND_DESKTOP ? 0 : hwndFrame;
    // The template can add MS_ACTIONBAR to the caller's style but cannot take anything away.
    return pm_menu_build(t, hwndFrame, owner, style | t.style);
}

} // namespace

// Reads line by line with two stacks that grow and shrink together, one level for the menu and one
// for each open submenu. Returns "" on success, else the reason with its line; *out then holds
// only what was read so far and must not be used.
std::string pm_menu_parse(const std::string& text, PmMenuTemplate* out)
{
    *out = PmMenuTemplate();
    std::vector<std::vector<PmMenuTemplate::Item>*> stack; // the item lists open, innermost last
    std::vector<PmMenuTemplate::Item*> owners;              // the submenu item of each (none: the menu)
    bool begun = false, ended = false;
    int n = 0;
    size_t pos = 0;
    // The <= with pos set to size + 1 after the last line ends the loop exactly once. "A\n" gives
    // the line "A" and then an empty one, which is skipped.
    while (pos <= text.size())
    {
        size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() + 1 : eol + 1;
        ++n;
        std::vector<Token> tok;
        if (std::string e = tokenize(line, &tok); !e.empty())
            return at(n, e);
        // A # opens a remark only as the first character of a line's first word; after an item it
        // is reported as an unknown flag.
        if (tok.empty() || (!tok[0].quoted && tok[0].text[0] == '#'))
            continue;
        if (tok[0].quoted)
            return at(n, "a line begins with a keyword");
        const std::string kw = upper(tok[0].text);
        // Must come before any use of the stacks, which are empty once the menu's own END has been
        // read.
        if (ended)
            return at(n, "text after the menu's END");
        if (!begun)
        {
            if (kw != "MENU")
                return at(n, "the file begins with MENU <id>");
            ULONG id;
            if (tok.size() < 2 || !parse_number(tok[1].text, 0xFFFF, &id))
                return at(n, "MENU needs an id (0 to 65535)");
            out->id = id;
            for (size_t i = 2; i < tok.size(); ++i)
            {
                if (upper(tok[i].text) == "MS_ACTIONBAR")
                    out->style |= MS_ACTIONBAR;
                else
                    return at(n, "unknown menu style '" + tok[i].text + "'");
            }
            begun = true;
            // The menu itself is the outermost level. Its owner is null, so END does not look for
            // a default there.
            stack.push_back(&out->items);
            owners.push_back(nullptr);
            continue;
        }
        if (kw == "END")
        {
            if (tok.size() > 1)
                return at(n, "END stands alone");
            // DEFAULT stands on the SUBMENU line, before the items it may name, so it can be
            // checked only at END. Only direct items count, not those of nested submenus.
            if (const PmMenuTemplate::Item* o = owners.back(); o && o->sub_default)
            {
                bool found = false;
                for (const PmMenuTemplate::Item& c : o->items)
                    found = found || c.id == o->sub_default;
                if (!found)
                    return at(n, "DEFAULT " + std::to_string(o->sub_default) + " is no item of submenu " +
                                     std::to_string(o->id));
            }
            stack.pop_back();
            owners.pop_back();
            // This END closed the menu itself, not a submenu.
            if (stack.empty())
                ended = true;
            continue;
        }
        PmMenuTemplate::Item item;
        size_t i = 1;
        if (kw == "ITEM" || kw == "SUBMENU")
        {
            ULONG id;
            // The text must be quoted and the id must not be, so swapped arguments are caught
            // here.
            if (tok.size() < 3 || tok[1].quoted || !parse_number(tok[1].text, 0xFFFF, &id) || !tok[2].quoted)
                return at(n, kw + " needs an id (0 to 65535) and a quoted text");
            item.id = (USHORT)id;
            item.text = tok[2].text;
            item.submenu = kw == "SUBMENU";
            i = 3;
        }
        else if (kw == "SEPARATOR")
        {
            item.style = MIS_SEPARATOR;
            ULONG id;
            // The id is optional. When the second word is no number, i stays 1 and the loop below
            // reads that word as a flag.
            if (tok.size() > 1 && parse_number(tok[1].text, 0xFFFF, &id))
            {
                item.id = (USHORT)id;
                i = 2;
            }
        }
        else
            return at(n, "unknown keyword '" + tok[0].text + "'");
        for (; i < tok.size(); ++i)
        {
            // On an ITEM or SEPARATOR, DEFAULT falls through to find_flag, which does not know it,
            // and so becomes an error.
            if (!tok[i].quoted && upper(tok[i].text) == "DEFAULT" && item.submenu)
            {
                ULONG id;
                if (i + 1 >= tok.size() || !parse_number(tok[i + 1].text, 0xFFFF, &id))
                    return at(n, "DEFAULT needs an item id");
                item.sub_default = (USHORT)id;
                // Skips the id just used. In SUBMENU 100 "~File" DEFAULT 101 MIA_FRAMED the loop
                // goes on with MIA_FRAMED.
                ++i;
                continue;
            }
            const Flag* f = tok[i].quoted ? nullptr : find_flag(tok[i].text);
            // Window style flags make sense only where a submenu window will be created.
            if (!f || (f->kind == 2 && !item.submenu))
                return at(n, "unknown or misplaced flag '" + tok[i].text + "'");
            if (f->kind == 0)
                item.style |= (USHORT)f->value;
            else if (f->kind == 1)
                item.attr |= (USHORT)f->value;
            else
                item.sub_style |= f->value;
        }
        std::vector<PmMenuTemplate::Item>* level = stack.back();
        // The item is moved away here, so the lines below look at level->back() instead.
        level->push_back(std::move(item));
        if (level->back().submenu)
        {
            // These pointers go into vectors that can grow. They stay valid because items are
            // added only to the innermost list: the list holding this submenu does not grow until
            // its END has popped both pointers.
            stack.push_back(&level->back().items);
            owners.push_back(&level->back());
        }
    }
    // Reached for an empty text or one with nothing but remarks.
    if (!begun)
        return at(n, "no MENU in the file");
    if (!ended)
        return at(n, "END missing");
    return "";
}

// Builds a parsed template into a new menu window, which the caller gets whole or not at all (0).
HWND pm_menu_build(const PmMenuTemplate& t, HWND parent, HWND owner, ULONG style)
{
    HWND menu = make_menu(parent, owner, style);
    if (!menu)
        return 0;
    if (!fill_menu(menu, t.items))
    {
        // The error is read before the clean-up, which could replace it, and set again afterwards
        // for the caller. Without a recorded error the template is blamed.
        ERRORID e = WinGetLastError(0);
        WinDestroyWindow(menu);
        pm_set_error(e ? e : PMERR_INVALID_RESOURCE);
        return 0;
    }
    return menu;
}

HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu)
{
    (void)hmod; // every module shares the program's resources
    {
        // The lock covers only the check of the handle; loading creates windows and sends messages
        // and runs without it.
        PmStateLock lk;
        if (!pm_win_locked(hwndFrame))
        {
            pm_set_error(PMERR_INVALID_HWND);
            return 0;
        }
    }
    // On a frame the menu is its menu bar, shown; elsewhere it waits hidden to be popped up.
    ULONG style = is_frame(hwndFrame) ? (MS_ACTIONBAR | WS_VISIBLE) : 0;
    return load_menu(hwndFrame, idMenu, style);
}

// ---------------------------------------------------------------------------------------------
// Frame hooks

void pm_frame_resources(HWND frame, ULONG fcf, HMODULE hmod, ULONG idResources)
{
    // One id serves all three resources. Each is tried on its own, so a missing one does not keep
    // the others from the frame.
    if (fcf & FCF_MENU)
    {
        HWND m = WinLoadMenu(frame, hmod, idResources);
        if (!m) // a frame without its menu resource still gets its (empty) menu bar
            make_menu(frame, frame, MS_ACTIONBAR | WS_VISIBLE);
    }
    // Without a table under this id the frame simply gets none set.
    if (fcf & FCF_ACCELTABLE)
        if (HACCEL a = pm_accel_shared(idResources))
            WinSetAccelTable(WinQueryAnchorBlock(frame), a, frame);
    if (fcf & FCF_ICON)
        if (HPOINTER icon = WinLoadPointer(HWND_DESKTOP, hmod, idResources))
            WinSendMsg(frame, WM_SETICON, (MPARAM)(uintptr_t)icon, nullptr);
}

namespace {

constexpr USHORT kSysMenuItem = 0x8010; // the one item of a system menu, holding its commands

// Appends an item. Separators and bitmap items pass a null text; the result of the insertion is
// not looked at.
void add_item(HWND menu, USHORT id, USHORT style, PCSZ text)
{
    MENUITEM mi = {MIT_END, style, 0, id, 0, 0};
    WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(text));
}

} // namespace

// Fills the system menu or the min/max menu of a frame according to its creation flags. A menu
// with another id only becomes an action bar.
void pm_frame_menu_items(HWND frame, HWND menu, ULONG fid)
{
    // The flags are copied out so that the lock is free again before windows are created and
    // messages sent.
    ULONG fcf;
    {
        PmStateLock lk;
        PmWin* f = pm_win_locked(frame);
        if (!f)
            return;
        fcf = f->fcf;
    }
    // The last argument is the mask: only this one style bit is touched.
    WinSetWindowBits(menu, QWL_STYLE, MS_ACTIONBAR, MS_ACTIONBAR);
    const USHORT cmd = MIS_SYSCOMMAND | MIS_TEXT;
    if (fid == FID_SYSMENU)
    {
        // The commands live in a submenu, built completely before the single item that opens it is
        // inserted, in the order fill_menu uses.
        HWND sub = WinCreateWindow(HWND_OBJECT, WC_MENU, "", 0, 0, 0, 0, 0, menu, HWND_TOP, kSysMenuItem, nullptr,
                                   nullptr);
        if (!sub)
            return;
        add_item(sub, SC_RESTORE, cmd, "~Restore\tAlt+F5");
        add_item(sub, SC_MOVE, cmd, "~Move\tAlt+F7");
        // Size, the button commands and the window list depend on the frame's flags; restore, move
        // and close are offered on any frame.
        if (fcf & FCF_SIZEBORDER)
            add_item(sub, SC_SIZE, cmd, "~Size\tAlt+F8");
        if (fcf & FCF_MINBUTTON)
            add_item(sub, SC_MINIMIZE, cmd, "Mi~nimize\tAlt+F9");
        if (fcf & FCF_MAXBUTTON)
            add_item(sub, SC_MAXIMIZE, cmd, "Ma~ximize\tAlt+F10");
        if (fcf & FCF_HIDEBUTTON)
            add_item(sub, SC_HIDE, cmd, "~Hide\tAlt+F11");
        add_item(sub, 0, MIS_SEPARATOR, nullptr);
        add_item(sub, SC_CLOSE, cmd, "~Close\tAlt+F4");
        if (fcf & FCF_TASKLIST)
        {
            add_item(sub, 0, MIS_SEPARATOR, nullptr);
            add_item(sub, SC_TASKMANAGER, cmd, "Window ~list\tCtrl+Esc");
        }
        // The item shows a bitmap, so it is inserted without a text.
        MENUITEM mi = {MIT_END, MIS_SUBMENU | MIS_BITMAP, 0, kSysMenuItem, sub, 0};
        // As in fill_menu, a submenu that no item took over has to be destroyed here.
        if ((SHORT)SHORT1FROMMR(WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), nullptr)) < 0)
            WinDestroyWindow(sub);
        return;
    }
    if (fid == FID_MINMAX)
    {
        // These items send their system command directly and have no submenu. They are appended in
        // the order hide, minimize, maximize, close.
        const USHORT btn = MIS_SYSCOMMAND | MIS_BITMAP;
        if (fcf & FCF_HIDEBUTTON)
            add_item(menu, SC_HIDE, btn, nullptr);
        if (fcf & FCF_MINBUTTON)
            add_item(menu, SC_MINIMIZE, btn, nullptr);
        if (fcf & FCF_MAXBUTTON)
            add_item(menu, SC_MAXIMIZE, btn, nullptr);
        if (fcf & FCF_CLOSEBUTTON)
            add_item(menu, SC_CLOSE, btn, nullptr);
    }
}
