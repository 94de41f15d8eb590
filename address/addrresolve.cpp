// Address resolution, lookups and completion.
#include "address/addrresolve.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "address/addrbook.h"
#include "address/addrbook_internal.h"
#include "address/addrmru.h"
#include "core/log.h"
#include "core/sem.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"

namespace {

// Expands typed text, entries, groups and books into lists of name and address nodes, answers
// whether an address is known, and gathers completion lines for a combo box. Expansion is
// recursive: AddrResolve passes a group's member lines to addr_resolve_text, which may find
// another group and call AddrResolve again. The expanding functions append behind a tail node and
// return the new tail, which the caller must carry on with. Guards kept per thread end circular
// groups. Nested calls take the store's read lock again, so that lock has to admit repeated
// readers on one thread.
constexpr size_t kGuardDepth = 255; // expansions nested deeper are not made
constexpr int kMemberPiece = 256;   // member file lines are resolved in pieces of 255
constexpr int kLookupLine = 8192;
constexpr int kMaxStepsBack = 10000;

// The groups and books being expanded by one resolution (and those nested in it).
struct Guards
{
    // Used as a stack of what is being expanded right now; the pointers are compared, not
    // followed.
    std::vector<const void*> groups;
    std::vector<const void*> books;
};

// Points into the outermost GuardScope on this thread's stack, and is null when no resolution
// runs.
thread_local Guards* t_guards = nullptr;

// Makes the calling thread's resolution guards exist for the duration of a call: a call nested
// in another resolution shares its guards.
struct GuardScope
{
    Guards own;
    bool owner;
    // The first scope on a thread becomes the owner. An inner one leaves its own guards unused, so
    // that an inner call can see the groups its callers have open.
    GuardScope() : owner(t_guards == nullptr)
    {
        if (owner)
            t_guards = &own;
    }
    ~GuardScope()
    {
        // An inner scope must not clear the pointer, since the outer resolution goes on using it.
        if (owner)
            t_guards = nullptr;
    }
    // A copy would also count as owner and clear the pointer too early.
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;
};

// Releases the lock on every way out of a block, which the early returns below depend on.
struct ReadLock
{
    ReadLock() { AddrStoreReadLock(); }
    ~ReadLock() { AddrStoreReadUnlock(); }
};

bool on_guard(const std::vector<const void*>& g, const void* p)
{
    for (const void* q : g)
        if (q == p)
            return true;
    return false;
}

// Pushes p; false when the guard is full (the expansion is then not made).
bool push_guard(std::vector<const void*>& g, const void* p, const char* what)
{
    // Nothing is pushed in this case, so the caller must return without a pop.
    if (g.size() >= kGuardDepth)
    {
        log_vwrite(1, 3, "AddrResolve: %s nested deeper than [%d] levels not expanded", what, (int)kGuardDepth);
        return false;
    }
    g.push_back(p);
    return true;
}

NameAndId* make_node(const char* name, const char* address)
{
    NameAndId* n = nullptr;
    if (!ParseNameAndIdCreate(&n))
        return nullptr;
    n->name = strdup(name ? name : "");
    n->address = strdup(address ? address : "");
    if (!n->name || !n->address)
    {
        log_alloc_error("AddrResolve", sizeof(NameAndId));
        std::free(n->name);
        std::free(n->address);
        std::free(n);
        return nullptr;
    }
    return n;
}

NameAndId* append(NameAndId* tail, NameAndId* node)
{
    // A node that could not be made is left out, and the list goes on behind the old tail.
    if (!node)
        return tail;
    tail->next = node;
    node->prev = tail;
    return node;
}

// Appends a whole list behind tail; returns its last node.
NameAndId* append_list(NameAndId* tail, NameAndId* list)
{
    if (!list)
        return tail;
    // The first node's prev, where set, leads straight to the end; the walk after it covers lists
    // without that link. It has to be read here because list->prev is overwritten below.
    NameAndId* last = list->prev ? list->prev : list;
    while (last->next)
        last = last->next;
    tail->next = list;
    list->prev = tail;
    return last;
}

bool ci_equal(const char* a, const char* b)
{
    // Null equals nothing, not even another null.
    return a && b && addr_stricmp(a, b) == 0;
}

// Order of the typed text against an alias for finding any alias that begins with it.
int prefix_compare(const char* text, const char* alias)
{
    // An entry without an alias sorts after the text and so sends the search to the left.
    if (!alias)
        return -1;
    int d = addr_fold(static_cast<unsigned char>(text[0])) - addr_fold(static_cast<unsigned char>(alias[0]));
    if (d)
        return d;
    int r = addr_stricmp(text, alias);
    // An alias that merely continues the text counts as equal: "bo" against "Bob" gives 0, while
    // "bo" against "Bill" keeps its order.
    if (r != 0 && addr_begins_with(alias, text))
        return 0;
    return r;
}

// An entry of the alias index whose alias begins with text, or NULL.
AddrEntry* find_prefix(const RbtTree* tree, const char* text)
{
    if (!tree)
        return nullptr;
    const RbtLink* nil = &tree->sentinel;
    // Leaves of the tree end at the sentinel and not at null.
    for (const RbtLink* n = tree->root; n && n != nil;)
    {
        auto* e = static_cast<AddrEntry*>(rbt_link_item(tree, n));
        int c = prefix_compare(text, e->alias);
        if (c == 0)
            return e;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

// True when a line of the group's member file equals the display name or the address.
bool group_holds(const AddrEntry* group, const char* name, const char* address)
{
    char path[4096];
    if (!AddrGroupFilePath(group, path, sizeof path))
        return false;
    FILE* fp = PlatFopen(path, "r");
    if (!fp)
        return false;
    bool found = false;
    std::vector<char> line(kLookupLine);
    while (!found && std::fgets(line.data(), kLookupLine, fp))
    {
        UtilsStrCutEol(line.data());
        if (!line[0])
            continue;
        // Whole lines are compared, and a line that names another group is not expanded.
        found = ci_equal(line.data(), name) || ci_equal(line.data(), address);
    }
    std::fclose(fp);
    return found;
}

// The mutex is created by the first completion thread and then shared by the later ones.
std::once_flag g_complete_once;
SemRecord* g_complete_mutex = nullptr;

} // namespace

NameAndId* AddrResolve(AddrEntry* entry, NameAndId* tail)
{
    if (!entry || !tail)
        return tail;
    GuardScope scope;
    ReadLock lock;
    if (entry->type != ADDR_TYPE_GROUP)
        return append(tail, make_node(entry->real_name, entry->email));
    Guards& g = *t_guards;
    // Ends circles: if A lists B and B lists A, the second visit to A returns the tail unchanged.
    // Being open is what counts, so a group named twice side by side is expanded twice.
    if (on_guard(g.groups, entry) || !push_guard(g.groups, entry, "Group"))
        return tail;
    char path[4096];
    FILE* fp = nullptr;
    if (AddrGroupFilePath(entry, path, sizeof path))
    {
        fp = PlatFopen(path, "r");
        // A member file that can't be opened is logged, and the group then contributes nothing.
        if (!fp)
            log_io_error(errno, "AddrResolve", path);
    }
    if (fp)
    {
        char piece[kMemberPiece];
        while (std::fgets(piece, sizeof piece, fp))
        {
            if (UtilsStrCutEol(piece) == 0)
                continue;
            tail = addr_resolve_text(piece, tail);
        }
        std::fclose(fp);
    }
    // Pairs with the push above. A return added between the two would leave the group marked as
    // open.
    g.groups.pop_back();
    return tail;
}

namespace {
std::atomic<AddrCurrentFromFn> g_current_from{nullptr};
}

void AddrSetCurrentFromFn(AddrCurrentFromFn fn)
{
    g_current_from.store(fn);
}

NameAndId* addr_resolve_text(const char* text, NameAndId* tail)
{
    // An empty text names nothing (looked up, it would find the groups by their empty address).
    if (!text || !*text || !tail)
        return tail;
    GuardScope scope;
    ReadLock lock;
    std::string t = text;
    // The 22 is the length of the phrase, which may stand anywhere in the text.
    if (UtilsStrFindNoCase(text, "undisclosed recipients", 22))
    {
        AddrCurrentFromFn from_fn = g_current_from.load();
        const char* from = from_fn ? from_fn() : nullptr;
        // With no sender the rebuilt text has no @ and goes to the index lookups below; with me@x
        // it is parsed as an address.
        if (!from)
            from = "";
        t = std::string("\"undisclosed recipients:;\" <") + from + ">";
        addr_cut_utf8(t, ADDR_TEXT_MAX);
    }
    // Text with an @ is taken as written and not looked up in the books.
    if (t.find('@') != std::string::npos)
    {
        log_vwrite(4, 1, "addr_resolve_text: [%s] to resolve", t.c_str());
        return append_list(tail, ParseMakeNameAndIdList(t.c_str()));
    }
    // The first hit wins, in the order alias, address, display name. A text that none of them
    // knows adds nothing.
    AddrEntry* found = addr_find_alias(t.c_str());
    if (!found)
        found = addr_find_email(t.c_str());
    if (!found)
        found = addr_find_name(t.c_str());
    return found ? AddrResolve(found, tail) : tail;
}

NameAndId* addr_resolve_book(AddrBook* book, NameAndId* tail)
{
    if (!book || !tail)
        return tail;
    GuardScope scope;
    ReadLock lock;
    Guards& g = *t_guards;
    if (on_guard(g.books, book) || !push_guard(g.books, book, "Book"))
        return tail;
    int members = 0;
    RbtList* list = rbt_open_list(book->by_alias);
    // Members come in alias order. Groups go through AddrResolve and its guard, plain entries are
    // appended directly.
    while (auto* e = static_cast<AddrEntry*>(rbt_read_list(list)))
    {
        members++;
        if (e->type == ADDR_TYPE_GROUP)
            tail = AddrResolve(e, tail);
        else
            tail = append(tail, make_node(e->real_name, e->email));
    }
    rbt_close_list(list);
    g.books.pop_back();
    log_vwrite(4, 1, "addr_resolve_book: [%d] selected from book", members);
    return tail;
}

NameAndId* AddrResolveList(HWND listbox, const char* text, AddrBook* book, AddrEntry* entry, int reset)
{
    // A placeholder on the stack, so that the appending functions have a tail to start from even
    // for an empty result.
    NameAndId head{};
    NameAndId* tail = &head;
    {
        GuardScope scope;
        if (reset)
        {
            t_guards->groups.clear();
            t_guards->books.clear();
        }
        ReadLock lock;
        tail = addr_resolve_text(text, tail);
        tail = AddrResolve(entry, tail);
        tail = addr_resolve_book(book, tail);
    }
    NameAndId* list = head.next;
    // Until now the first node's prev points to the placeholder, which dies with this call. It is
    // set to the last node instead.
    if (list)
        list->prev = tail;
    if (!listbox)
        return list;
    // The list box belongs to another thread perhaps: filled without the store's lock.
    for (NameAndId* n = list; n; n = n->next)
    {
        std::string line = std::string("\"") + (n->name ? n->name : "") + "\" <" + (n->address ? n->address : "") + ">";
        addr_cut_utf8(line, ADDR_TEXT_MAX);
        WinSendMsg(listbox, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(line.c_str()));
    }
    ParseFreeNameAndIdList(&list);
    // The list is freed once its lines are in the list box, so null is the normal result here and
    // no sign of failure.
    return nullptr;
}

int AddrIsKnown(const char* text, int kind)
{
    if (!text || !*text)
        return 0;
    switch (kind)
    {
    case ADDR_KNOWN_ALIAS: return addr_find_alias(text) ? 1 : 0;
    case ADDR_KNOWN_EMAIL: return addr_find_email(text) ? 1 : 0;
    case ADDR_KNOWN_NAME: return addr_find_name(text) ? 1 : 0;
    default: return 0;
    }
}

int AddressLookup(const char* text, const char* name, int kind)
{
    if (!text || !*text)
        return 0;
    NameAndId* parsed = ParseMakeNameAndIdList(text);
    if (!parsed)
    {
        log_vwrite(1, 5, "AddressLookup: Failed to parse [%s]", text);
        return 0;
    }
    // These point into the parsed list, which therefore is freed after the searches. Just the
    // first address of the text is examined.
    const char* address = parsed->address ? parsed->address : "";
    const char* display = parsed->name ? parsed->name : "";
    int found = 0;
    {
        ReadLock lock;
        switch (kind)
        {
        case ADDR_LOOKUP_ANY_BOOK:
            // The address is tried first, then the display name as a name and as an alias.
            found = addr_find_email(address) || addr_find_name(display) || addr_find_alias(display);
            break;
        case ADDR_LOOKUP_BOOK:
            if (AddrBook* book = addr_find_book_name(name))
            {
                // A search key on the stack that borrows its strings; it owns nothing and must not
                // be released like an entry.
                AddrEntry key{};
                key.email = const_cast<char*>(address);
                if (rbt_find(book->by_email, &key))
                    found = 1;
                else
                {
                    key.alias = const_cast<char*>(display);
                    // The lowest possible id keeps the key from sorting behind entries of the same
                    // alias. The lookup may also give the next alias, hence the comparison after
                    // it.
                    key.entry_id = INT32_MIN;
                    auto* e = static_cast<AddrEntry*>(rbt_lookup(book->by_alias, &key, RBT_LOOKUP_EQ_NEXT));
                    found = e && ci_equal(e->alias, display);
                }
            }
            break;
        case ADDR_LOOKUP_ANY_GROUP:
        case ADDR_LOOKUP_GROUP:
            // A particular group was asked for without a name, so nothing can match.
            if (kind == ADDR_LOOKUP_GROUP && !name)
                break;
            for (AddrEntry* e = g_addr.first; e; e = e->next)
            {
                if (e->type != ADDR_TYPE_GROUP)
                    continue;
                if (kind == ADDR_LOOKUP_GROUP)
                {
                    if (!ci_equal(e->real_name, name) && !ci_equal(e->alias, name))
                        continue;
                    // The first group with this name or alias settles the answer, even when the
                    // address isn't in it.
                    found = group_holds(e, display, address);
                    break;
                }
                if (group_holds(e, display, address))
                {
                    found = 1;
                    break;
                }
            }
            break;
        default:
            break;
        }
    }
    ParseFreeNameAndIdList(&parsed);
    return found ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Completion

int addr_complete_lines(const char* text, std::vector<std::string>* out)
{
    if (!out)
        return 0;
    out->clear();
    if (!text || !*text)
        return 0;
    // Recent addresses come before the aliases. The copies are fetched before the store is locked,
    // so the two locks are not held together here.
    NameAndId* recent = AddrMRUFindPrefix(text, 1);
    for (NameAndId* n = recent; n; n = n->next)
    {
        std::string line = std::string(n->name ? n->name : "") + " <" + (n->address ? n->address : "") + ">";
        addr_cut_utf8(line, ADDR_TEXT_MAX);
        out->push_back(std::move(line));
    }
    ParseFreeNameAndIdList(&recent);

    ReadLock lock;
    RbtTree* index = g_addr.by_alias;
    AddrEntry* e = find_prefix(index, text);
    if (e)
    {
        // The search may have landed in the middle: with bob, bobby and bobo, a hit on bobby has
        // to move back to bob. The number of steps is limited.
        for (int steps = 0;;)
        {
            auto* before = static_cast<AddrEntry*>(rbt_lookup(index, e, RBT_LOOKUP_PREV));
            if (!before || !addr_begins_with(before->alias, text))
                break;
            e = before;
            if (++steps > kMaxStepsBack)
                break;
        }
        // Runs forward to the first alias with another beginning; the index order makes that the
        // end of the matches.
        for (; e && addr_begins_with(e->alias, text); e = static_cast<AddrEntry*>(rbt_lookup(index, e, RBT_LOOKUP_NEXT)))
        {
            std::string alias = e->alias;
            addr_cut_utf8(alias, ADDR_TEXT_MAX);
            out->push_back(std::move(alias));
        }
    }
    return static_cast<int>(out->size());
}

void AddrCompletePrefix(HWND combo)
{
    char text[ADDR_TEXT_MAX + 1] = "";
    WinQueryWindowText(combo, sizeof text, text);
    WinSendMsg(combo, LM_DELETEALL, MPVOID, MPVOID);
    std::vector<std::string> lines;
    addr_complete_lines(text, &lines);
    for (const std::string& line : lines)
        WinSendMsg(combo, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line.c_str()));
    // The list is opened just when it has lines, so no empty box drops down.
    if (!lines.empty())
        WinSendMsg(combo, CBM_SHOWLIST, MPFROMLONG(TRUE), MPVOID);
}

void addr_complete_thread(void* arg)
{
    HWND combo = static_cast<HWND>(reinterpret_cast<uintptr_t>(arg));
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    std::call_once(g_complete_once, [] { MutexCreate(&g_complete_mutex, nullptr); });
    // Lets one completion at a time fill the box. If the mutex can't be had the work goes on, and
    // held then prevents a release.
    bool held = MutexAcquire(g_complete_mutex, SEM_INDEFINITE_WAIT) == SEM_RC_DONE;
    char text[ADDR_TEXT_MAX + 1] = "";
    // Read after the wait, so a thread that was held up completes what the box contains now.
    WinQueryWindowText(combo, sizeof text, text);
    WinSendMsg(combo, CBM_SHOWLIST, MPFROMLONG(FALSE), MPVOID);
    WinSendMsg(combo, LM_DELETEALL, MPVOID, MPVOID);
    // Counts bytes: after a single ASCII letter the list is just emptied and closed.
    if (std::strlen(text) > 1)
        AddrCompletePrefix(combo);
    if (held)
        MutexRelease(g_complete_mutex);
    if (hmq)
        WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void AddrCompleteStart(HWND combo)
{
    // The window handle itself travels in the pointer argument, so there is no memory for the
    // thread to free.
    if (PlatBeginThread(addr_complete_thread, 8 * 1024, reinterpret_cast<void*>(static_cast<uintptr_t>(combo))) < 0)
        log_write(1, 5, "AddrCompleteStart: The completion thread could not be started");
}
