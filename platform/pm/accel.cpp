// Accelerator tables: handles, resources (resources/accels/<id>.accel, described in
// resources/menus/README.md), frame and queue tables, and the translation of keys into commands
// that WinGetMsg / WinPeekMsg apply, together with the keys that go to menus.
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/handle_table.h"
#include "platform/pm/pm_resource.h"
#include "platform/pm/pm_ui_internal.h"

namespace {

// The cap holds for parsed files and for WinCreateAccelTable alike. It counts entries, not lines:
// a letter key takes two, so 2048 letter lines just fit and the next one, making 4098, is refused.
constexpr size_t kMaxEntries = 4096;

// State shared by the whole process, used under PmStateLock. The two maps hold plain handles that
// do not keep a table alive, so a handle found there is looked up in by_handle before it is used,
// and one that is gone counts as no table.
struct Tables
{
    PlatHandleTable<std::vector<ACCEL>> by_handle{PLAT_HANDLE_ACCEL};
    std::map<HMQ, HACCEL> of_queue;
    std::map<ULONG, HACCEL> shared; // resource id -> table of the frames
};

Tables& tables()
{
    // Allocated once and never deleted, so the tables stay usable while other static objects are
    // destroyed at exit.
    static Tables* t = new Tables;
    return *t;
}

// The caller holds PmStateLock. A handle of 0 means the handle table took no more; the error is
// set here, so callers just pass the 0 on.
HACCEL create_locked(std::vector<ACCEL> v)
{
    HACCEL h = tables().by_handle.add(std::move(v));
    if (!h)
        pm_set_error(PMERR_WINDOW_LIMIT);
    return h;
}

bool is_letter(USHORT c)
{
    // The range test must come first: isalpha is undefined for values outside unsigned char, and
    // chr can be any 16-bit value.
    return c < 0x80 && std::isalpha((int)c);
}

// Tells whether one entry fits a key. Virtual-key and scan-code entries want exactly the shift
// state they name, so an entry for F5 does not fire on Shift+F5. Character entries are looser
// about Shift, because Shift is often already part of the character.
bool matches(const ACCEL& a, USHORT fs, USHORT chr, USHORT vk, UCHAR scan)
{
    const USHORT shift = fs & (KC_SHIFT | KC_CTRL | KC_ALT);
    const USHORT want = (USHORT)(((a.fs & AF_SHIFT) ? KC_SHIFT : 0) | ((a.fs & AF_CONTROL) ? KC_CTRL : 0) |
                                 ((a.fs & AF_ALT) ? KC_ALT : 0));
    if (a.fs & AF_VIRTUALKEY)
        return (fs & KC_VIRTUALKEY) && vk == a.key && shift == want;
    if (a.fs & AF_SCANCODE)
        return (fs & KC_SCANCODE) && scan == a.key && shift == want;
    // A character: Ctrl and Alt as given; Shift (which makes the character) only when asked.
    if (!chr || (shift & (KC_CTRL | KC_ALT)) != (want & (KC_CTRL | KC_ALT)))
        return false;
    if ((a.fs & AF_SHIFT) && !(fs & KC_SHIFT))
        return false;
    // With Ctrl held, a letter may arrive as its control code instead of the letter. For Ctrl+R,
    // 'R' is 0x52 and 'r' is 0x72, and both give 0x12 under the mask 0x1F, so either case of the
    // entry accepts it.
    return chr == a.key || ((want & KC_CTRL) && is_letter(a.key) && chr == (a.key & 0x1F));
}

// Looks at direct children only and returns the first one with the id, in the order of the child
// list. The pointer is good only while the caller keeps the lock.
PmWin* child_by_id_locked(PmWin* w, ULONG id)
{
    for (HWND c : w->children)
        if (PmWin* cw = pm_win_locked(c); cw && cw->id == id)
            return cw;
    return nullptr;
}

// The menu bar of a window (its FID_MENU child that is a menu), or nullptr.
PmWin* menubar_locked(PmWin* w)
{
    PmWin* m = w ? child_by_id_locked(w, FID_MENU) : nullptr;
    return m && dynamic_cast<PmMenuData*>(m->ctl.get()) && (m->style & MS_ACTIONBAR) ? m : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Table resources

struct KeyName
{
    const char* name;
    USHORT vk;
};

// Names are in upper case because parse_key compares them with an upper-cased word; an entry in
// lower case would never match. ENTER is missing on purpose of the lookup: it stands for two keys
// and is handled before this table is searched.
const KeyName kKeys[] = {
    {"F1", VK_F1},         {"F2", VK_F2},         {"F3", VK_F3},           {"F4", VK_F4},
    {"F5", VK_F5},         {"F6", VK_F6},         {"F7", VK_F7},           {"F8", VK_F8},
    {"F9", VK_F9},         {"F10", VK_F10},       {"F11", VK_F11},         {"F12", VK_F12},
    {"ESC", VK_ESC},       {"ESCAPE", VK_ESC},    {"TAB", VK_TAB},         {"BACKTAB", VK_BACKTAB},
    {"BACKSPACE", VK_BACKSPACE}, {"SPACE", VK_SPACE}, {"INSERT", VK_INSERT}, {"INS", VK_INSERT},
    {"DELETE", VK_DELETE}, {"DEL", VK_DELETE},    {"HOME", VK_HOME},       {"END", VK_END},
    {"PGUP", VK_PAGEUP},   {"PAGEUP", VK_PAGEUP}, {"PGDN", VK_PAGEDOWN},   {"PAGEDOWN", VK_PAGEDOWN},
    {"UP", VK_UP},         {"DOWN", VK_DOWN},     {"LEFT", VK_LEFT},       {"RIGHT", VK_RIGHT},
    {"BREAK", VK_BREAK},   {"PAUSE", VK_PAUSE},   {"PADENTER", VK_ENTER},
};

struct CmdName
{
    const char* name;
    USHORT cmd;
};

// Searched by pm_accel_parse only after the command failed to read as a number. Names must be
// upper case here too.
const CmdName kSysCommands[] = {
    {"SC_SIZE", SC_SIZE},         {"SC_MOVE", SC_MOVE},       {"SC_MINIMIZE", SC_MINIMIZE},
    {"SC_MAXIMIZE", SC_MAXIMIZE}, {"SC_CLOSE", SC_CLOSE},     {"SC_RESTORE", SC_RESTORE},
    {"SC_NEXT", SC_NEXT},         {"SC_TASKMANAGER", SC_TASKMANAGER}, {"SC_HIDE", SC_HIDE},
};

std::string upper(std::string s)
{
    for (char& c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

// Splits at blanks, tabs and carriage returns, so a file with CR LF line ends parses like one with
// LF. A blank line gives an empty vector.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > b)
            out.push_back(line.substr(b, i - b));
    }
    return out;
}

// Reads a whole word as a number up to max. Base 0 takes decimal, 0x for hexadecimal and a leading
// 0 for octal, so "010" is 8. On failure *v is left as it was.
bool number(const std::string& s, ULONG max, ULONG* v)
{
    // strtoull accepts a minus sign and wraps the value around, so it is refused here beforehand.
    if (s.empty() || s[0] == '-')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    unsigned long long n = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end || n > max)
        return false;
    *v = (ULONG)n;
    return true;
}

// A key as written ("Ctrl+Alt+R", "Shift+Delete", "F5", "Ctrl+/"): the entries it stands for.
std::string parse_key(const std::string& key_text, USHORT extra, USHORT cmd, std::vector<ACCEL>* out)
{
    USHORT fs = extra;
    std::string rest = key_text;
    // Passes repeat until one strips nothing, which lets the prefixes stand in any order:
    // "Shift+Ctrl+X" loses Shift+ in the first pass and Ctrl+ in the second. The loop stops at one
    // character, which is then the key itself.
    for (bool more = true; more && rest.size() > 1;)
    {
        more = false;
        for (auto [prefix, flag] : {std::pair<const char*, USHORT>{"CTRL+", AF_CONTROL}, {"ALT+", AF_ALT},
                                    {"SHIFT+", AF_SHIFT}})
        {
            size_t n = std::strlen(prefix);
            // The prefix must leave something behind it. "Ctrl++" therefore means Ctrl with the
            // plus key, while a lone "Ctrl+" stays whole and ends as an unknown key.
            if (rest.size() > n && upper(rest.substr(0, n)) == prefix)
            {
                fs |= flag;
                rest = rest.substr(n);
                more = true;
            }
        }
    }
    if (rest.size() == 1)
    {
        unsigned char c = (unsigned char)rest[0];
        // Printable ASCII without the blank, which cannot stand inside a word and is written
        // SPACE.
        if (c < 0x21 || c > 0x7E)
            return "unknown key '" + key_text + "'";
        if (std::isalpha(c))
        {
            // Letters stand for both cases.
            out->push_back(ACCEL{(USHORT)(fs | AF_CHAR), (USHORT)std::tolower(c), cmd});
            out->push_back(ACCEL{(USHORT)(fs | AF_CHAR), (USHORT)std::toupper(c), cmd});
        }
        else
            out->push_back(ACCEL{(USHORT)(fs | AF_CHAR), (USHORT)c, cmd});
        return "";
    }
    std::string u = upper(rest);
    // ENTER covers both Enter keys with two entries; PADENTER in kKeys gives VK_ENTER alone.
    if (u == "ENTER")
    {
        out->push_back(ACCEL{(USHORT)(fs | AF_VIRTUALKEY), VK_NEWLINE, cmd});
        out->push_back(ACCEL{(USHORT)(fs | AF_VIRTUALKEY), VK_ENTER, cmd});
        return "";
    }
    for (const KeyName& k : kKeys)
        if (u == k.name)
        {
            out->push_back(ACCEL{(USHORT)(fs | AF_VIRTUALKEY), k.vk, cmd});
            return "";
        }
    return "unknown key '" + key_text + "'";
}

// Reads and parses the file before taking the lock, which is needed only for adding the handle.
// Each call makes a new table. A text that does not parse is reported on stderr with its path and
// yields 0, so no half-read table gets a handle.
HACCEL load_table(ULONG id)
{
    std::string text, path;
    if (!pm_resource_read("accels", id, ".accel", &text, &path))
        return 0;
    std::vector<ACCEL> v;
    std::string err = pm_accel_parse(text, id, &v);
    if (!err.empty())
    {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
        pm_set_error(PMERR_INVALID_RESOURCE);
        return 0;
    }
    PmStateLock lk;
    return create_locked(std::move(v));
}

} // namespace

// Goes line by line through three stages: the ACCELTABLE header, the entries, then END. Returns an
// empty string on success, otherwise the line number and the reason. After a failure out may hold
// the entries read so far, so callers must test the result first.
std::string pm_accel_parse(const std::string& text, ULONG id, std::vector<ACCEL>* out)
{
    out->clear();
    bool begun = false, ended = false;
    int n = 0;
    size_t pos = 0;
    auto at = [&](const std::string& why) { return "line " + std::to_string(n) + ": " + why; };
    while (pos <= text.size())
    {
        size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() + 1 : eol + 1;
        ++n;
        std::vector<std::string> w = words(line);
        // This test comes before the one for END, so blank and comment lines may follow the table.
        // It also means that an entry cannot begin with a bare #; with a prefix, as in Ctrl+#, it
        // can.
        if (w.empty() || w[0][0] == '#')
            continue;
        if (ended)
            return at("text after the table's END");
        if (!begun)
        {
            ULONG tid;
            if (upper(w[0]) != "ACCELTABLE" || w.size() != 2 || !number(w[1], 0xFFFF, &tid))
                return at("the file begins with ACCELTABLE <id>");
            // The id inside the file must agree with the id asked for, which catches a file stored
            // under the wrong name.
            if (tid != id)
                return at("the file holds table " + std::to_string(tid));
            begun = true;
            continue;
        }
        // The word count tells the closing END from an entry for the End key: "END" alone closes
        // the table, "End 100" binds the key.
        if (w.size() == 1 && upper(w[0]) == "END")
        {
            ended = true;
            continue;
        }
        if (w.size() < 2 || w.size() > 3)
            return at("an entry is <key> <command> [SYSCOMMAND | HELP]");
        USHORT extra = 0;
        if (w.size() == 3)
        {
            std::string k = upper(w[2]);
            if (k == "SYSCOMMAND")
                extra = AF_SYSCOMMAND;
            else if (k == "HELP")
                extra = AF_HELP;
            else
                return at("unknown option '" + w[2] + "'");
        }
        ULONG cmd = 0;
        // The limit 0xFFFF keeps the later cast to USHORT from cutting the command.
        bool ok = number(w[1], 0xFFFF, &cmd);
        for (const CmdName& c : kSysCommands)
            if (!ok && upper(w[1]) == c.name)
                cmd = c.cmd, ok = true;
        if (!ok)
            return at("bad command '" + w[1] + "'");
        if (std::string e = parse_key(w[0], extra, (USHORT)cmd, out); !e.empty())
            return at(e);
        // Checked after each line, because one line can add two entries.
        if (out->size() > kMaxEntries)
            return at("too many entries");
    }
    if (!begun)
        return at("no ACCELTABLE in the file");
    if (!ended)
        return at("END missing");
    return "";
}

// Gives frames that ask for the same resource id one common table, loaded at the first request. An
// entry whose table has been destroyed is treated as missing, and the resource is loaded again.
HACCEL pm_accel_shared(ULONG id)
{
    {
        PmStateLock lk;
        Tables& t = tables();
        auto it = t.shared.find(id);
        if (it != t.shared.end() && t.by_handle.get(it->second))
            return it->second;
    }
    // The file is read without the lock held; load_table takes it itself at the end. Another
    // thread can get here with the same id, hence the second lookup below.
    HACCEL h = load_table(id);
    if (!h)
        return 0;
    PmStateLock lk;
    Tables& t = tables();
    auto it = t.shared.find(id);
    if (it != t.shared.end() && t.by_handle.get(it->second))
    {
        t.by_handle.remove(h); // another thread loaded it meanwhile
        return it->second;
    }
    // Plain assignment, so this also replaces an entry whose table is gone.
    t.shared[id] = h;
    return h;
}

HACCEL WinCreateAccelTable(HAB hab, const ACCELTABLE* pAccelTable)
{
    (void)hab;
    if (!pAccelTable || pAccelTable->cAccel > kMaxEntries)
    {
        pm_set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    // The entries are copied, so the caller may free or change its structure afterwards.
    std::vector<ACCEL> v(pAccelTable->aaccel, pAccelTable->aaccel + pAccelTable->cAccel);
    PmStateLock lk;
    return create_locked(std::move(v));
}

HACCEL WinLoadAccelTable(HAB hab, HMODULE hmod, ULONG idAccelTable)
{
    (void)hab;
    (void)hmod; // every module shares the program's resources
    return load_table(idAccelTable);
}

// Removes the table and then every mention of it in the two maps. Windows are not searched: a
// frame keeps the old number in its accel field, and the code here that reads the field finds no
// table for it.
BOOL WinDestroyAccelTable(HACCEL haccel)
{
    PmStateLock lk;
    Tables& t = tables();
    if (!t.by_handle.remove(haccel))
    {
        pm_set_error(PMERR_INVALID_HACCEL);
        return FALSE;
    }
    for (auto it = t.shared.begin(); it != t.shared.end();)
        it = it->second == haccel ? t.shared.erase(it) : std::next(it);
    for (auto it = t.of_queue.begin(); it != t.of_queue.end();)
        it = it->second == haccel ? t.of_queue.erase(it) : std::next(it);
    return TRUE;
}

// With no buffer or a size of 0 it returns the bytes needed. Otherwise it copies the whole entries
// that fit and returns the bytes written: with ten entries and room for four and a half, cAccel
// becomes 4.
ULONG WinCopyAccelTable(HACCEL haccel, PACCELTABLE pAccelTable, ULONG cbCopyMax)
{
    PmStateLock lk;
    Tables& t = tables();
    const std::vector<ACCEL>* found = t.by_handle.get(haccel);
    if (!found)
    {
        pm_set_error(PMERR_INVALID_HACCEL);
        return 0;
    }
    const std::vector<ACCEL>& v = *found;
    const ULONG need = (ULONG)PM_ACCELTABLE_SIZE(v.size());
    if (!pAccelTable || cbCopyMax == 0)
        return need;
    const ULONG head = (ULONG)offsetof(ACCELTABLE, aaccel);
    // Without this test the unsigned subtraction below would wrap to a huge size and every entry
    // would seem to fit.
    if (cbCopyMax < head)
        return 0;
    size_t fit = std::min(v.size(), (size_t)((cbCopyMax - head) / sizeof(ACCEL)));
    pAccelTable->cAccel = (USHORT)fit;
    pAccelTable->codepage = 0;
    if (fit)
        std::memcpy(pAccelTable->aaccel, v.data(), fit * sizeof(ACCEL));
    return head + (ULONG)(fit * sizeof(ACCEL));
}

// A window handle of 0 selects the calling thread's queue instead of a frame, and a table handle
// of 0 takes the present table away. The table itself is neither copied nor destroyed.
BOOL WinSetAccelTable(HAB hab, HACCEL haccel, HWND hwndFrame)
{
    (void)hab;
    PmStateLock lk;
    Tables& t = tables();
    if (haccel && !t.by_handle.get(haccel))
    {
        pm_set_error(PMERR_INVALID_HACCEL);
        return FALSE;
    }
    if (!hwndFrame)
    {
        std::shared_ptr<PmQueue> q = pm_own_queue_locked();
        if (!q->alive)
        {
            pm_set_error(PMERR_NO_MSG_QUEUE);
            return FALSE;
        }
        if (haccel)
            t.of_queue[q->hmq] = haccel;
        else
            t.of_queue.erase(q->hmq);
        return TRUE;
    }
    PmWin* w = pm_win_locked(hwndFrame);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return FALSE;
    }
    w->accel = haccel;
    return TRUE;
}

HACCEL WinQueryAccelTable(HAB hab, HWND hwndFrame)
{
    (void)hab;
    PmStateLock lk;
    if (!hwndFrame)
    {
        std::shared_ptr<PmQueue> q = pm_own_queue_locked();
        auto it = tables().of_queue.find(q->hmq);
        return it != tables().of_queue.end() && tables().by_handle.get(it->second) ? it->second : 0;
    }
    PmWin* w = pm_win_locked(hwndFrame);
    if (!w)
    {
        pm_set_error(PMERR_INVALID_HWND);
        return 0;
    }
    return tables().by_handle.get(w->accel) ? w->accel : 0;
}

// Turns a key press into a command message in place. The first entry that matches decides, so the
// order in the table counts. Key releases and other messages give FALSE without an error.
BOOL WinTranslateAccel(HAB hab, HWND hwndFrame, HACCEL haccel, PQMSG pqmsg)
{
    (void)hab;
    if (!pqmsg || pqmsg->msg != WM_CHAR)
        return FALSE;
    const USHORT fs = CHARMSG_FS(pqmsg->mp1);
    if (fs & KC_KEYUP)
        return FALSE;
    PmStateLock lk;
    const std::vector<ACCEL>* table = tables().by_handle.get(haccel);
    PmWin* f = pm_win_locked(hwndFrame);
    if (!table || !f)
    {
        pm_set_error(!table ? PMERR_INVALID_HACCEL : PMERR_INVALID_HWND);
        return FALSE;
    }
    const USHORT chr = CHARMSG_CHR(pqmsg->mp2), vk = CHARMSG_VKEY(pqmsg->mp2);
    const UCHAR scan = CHARMSG_SCAN(pqmsg->mp1);
    for (const ACCEL& a : *table)
    {
        if (!matches(a, fs, chr, vk, scan))
            continue;
        // AF_SYSCOMMAND wins if an entry has AF_HELP as well.
        ULONG msg = (a.fs & AF_SYSCOMMAND) ? WM_SYSCOMMAND : (a.fs & AF_HELP) ? WM_HELP : WM_COMMAND;
        PmWin* bar = msg == WM_COMMAND ? menubar_locked(f) : nullptr;
        // Only WM_COMMAND is checked against the menu bar. A command without a menu entry goes
        // through, since there is nothing to mark it disabled.
        PmMenuEntry* e = bar ? pm_menu_find_locked(bar->hwnd, a.cmd, true) : nullptr;
        if (e && (e->mi.afAttribute & MIA_DISABLED))
            return FALSE; // the command is off for now: the key goes on as a key
        // The message is changed only once the match is final, so after FALSE the caller can try
        // the same key on another table. It now goes to the frame instead of the window that had
        // the key.
        pqmsg->hwnd = f->hwnd;
        pqmsg->msg = msg;
        pqmsg->mp1 = MPFROMSHORT(a.cmd);
        pqmsg->mp2 = MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE);
        return TRUE;
    }
    return FALSE;
}

// Offers a key in this order: an open menu, the tables of the window and its parents, the queue's
// table, Alt+F4, then the menu bar. TRUE can also mean that the message is still WM_CHAR but has a
// new target window.
BOOL pm_translate_accel(HAB hab, PQMSG pqmsg)
{
    if (!pqmsg || pqmsg->msg != WM_CHAR)
        return FALSE;
    const USHORT fs = CHARMSG_FS(pqmsg->mp1);
    // The virtual-key field counts only when its flag is set; otherwise it could be taken for F4
    // or F10 below.
    const USHORT chr = CHARMSG_CHR(pqmsg->mp2), vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(pqmsg->mp2) : 0;
    const USHORT shift = fs & (KC_SHIFT | KC_CTRL | KC_ALT);
    std::vector<std::pair<HWND, HACCEL>> frames;
    HWND top = 0, bar = 0;
    HACCEL queue_table = 0;
    bool top_is_frame = false;
    {
        PmStateLock lk;
        // In menu mode the keys of the menu's thread go to its deepest open menu.
        std::vector<HWND> chain;
        // This comes before the test for key releases, so an open menu gets those as well.
        if (HWND root = pm_menu_tracking_locked(&chain); root && !chain.empty())
        {
            PmWin* r = pm_win_locked(root);
            if (r && r->q && r->q == pm_own_queue_locked())
            {
                pqmsg->hwnd = chain.back();
                return TRUE;
            }
        }
        if (fs & KC_KEYUP)
            return FALSE;
        PmWin* w = pm_win_locked(pqmsg->hwnd);
        // Walks from the target up to its top-level window, collecting tables on the way. The
        // limit of 64 steps ends the walk even if the parents form a loop; top then stays 0, which
        // also skips the queue's table and Alt+F4.
        for (int i = 0; w && i < 64; ++i)
        {
            if (w->accel && tables().by_handle.get(w->accel))
                frames.emplace_back(w->hwnd, w->accel);
            // The menu bar nearest to the target wins; those further up are ignored.
            if (!bar)
                if (PmWin* b = menubar_locked(w))
                    bar = b->hwnd;
            PmWin* p = pm_win_locked(w->parent);
            if (!p || p->hwnd == pm_desktop_locked() || p->hwnd == pm_object_locked())
            {
                top = w->hwnd;
                top_is_frame = w->is_frame;
                break;
            }
            w = p;
        }
        if (std::shared_ptr<PmQueue> q = pm_own_queue_locked())
        {
            auto it = tables().of_queue.find(q->hmq);
            if (it != tables().of_queue.end() && tables().by_handle.get(it->second))
                queue_table = it->second;
        }
        // A mnemonic of the menu bar with Alt, or F10: the menu bar takes the key.
        if (bar && shift == KC_ALT && chr && chr < 0x80 && !vk)
        {
            const char want = (char)std::tolower((int)chr);
            bool hit = false;
            if (auto* m = dynamic_cast<PmMenuData*>(pm_win_locked(bar)->ctl.get()))
                for (const PmMenuEntry& e : m->items)
                    hit = hit || pm_menu_mnemonic(e.text) == want;
            if (!hit)
                bar = 0;
        }
        else if (!(vk == VK_F10 && shift == 0))
            bar = 0;
    }
    // The lock has been released, and WinTranslateAccel takes it and checks window and table
    // afresh, so one destroyed in between just fails to translate. The innermost window's table is
    // tried first.
    for (auto [h, a] : frames)
        if (WinTranslateAccel(hab, h, a, pqmsg))
            return TRUE;
    if (queue_table && top && WinTranslateAccel(hab, top, queue_table, pqmsg))
        return TRUE;
    // Built-in close key for a top-level frame. It comes after the tables, so an entry for Alt+F4
    // takes precedence.
    if (top && top_is_frame && vk == VK_F4 && shift == KC_ALT)
    {
        pqmsg->hwnd = top;
        pqmsg->msg = WM_SYSCOMMAND;
        pqmsg->mp1 = MPFROMSHORT(SC_CLOSE);
        pqmsg->mp2 = MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE);
        return TRUE;
    }
    // bar is still set only for plain F10 or a matching Alt mnemonic. Being last, it lets a table
    // entry for the same key win.
    if (bar)
    {
        pqmsg->hwnd = bar;
        return TRUE;
    }
    return FALSE;
}

// Tries the translation on a message of its own, so nothing is sent or changed. A key that would
// only be redirected to a menu stays WM_CHAR and gives FALSE.
BOOL PmInputIsAccelerator(HWND hwnd, ULONG chr, ULONG vkey, ULONG fsKC)
{
    if (chr)
        fsKC |= KC_CHAR;
    if (vkey)
        fsKC |= KC_VIRTUALKEY;
    QMSG m{};
    m.hwnd = hwnd;
    m.msg = WM_CHAR;
    // The release flag is taken off because pm_translate_accel turns releases away; the answer is
    // the one for the press.
    m.mp1 = MPFROM2SHORT(fsKC & ~KC_KEYUP, MAKESHORT(1, 0));
    m.mp2 = MPFROM2SHORT(chr, vkey);
    return pm_translate_accel(0, &m) && m.msg != WM_CHAR ? TRUE : FALSE;
}
