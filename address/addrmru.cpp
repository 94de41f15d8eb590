// The recently used address list and addr.mru.
#include "address/addrmru.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "address/addrbook_internal.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

// Keeps recently used addresses in a ring in memory, filled from a file by a loader thread and
// written back at shutdown. The ring helpers rely on their caller to hold the list's lock, while
// file access and parsing happen outside it. The ready flag ties the phases together: until the
// load has finished additions are dropped, and at shutdown it decides whether the file is written.
// Lookups hand out copies, so a caller keeps no pointer into a ring that another thread may
// change.
AddrMRUList g_addr_mru = {0, 0, ADDR_MRU_CAPACITY, nullptr};

namespace {

// Guards g_addr_mru. A std::mutex can't be taken twice by one thread, so the helpers called under
// it must not lock it themselves.
std::mutex g_mru_lock;
// Thread id of the loader, 0 when there is none to wait for.
std::atomic<int> g_loader_tid{0};

const char* text_or_empty(const char* s)
{
    return s ? s : "";
}

// Either the address or the display name is enough. For a prefix, the search result must be the
// start of the field: "ann" is found inside "joann", but not at its first character.
bool matches(const NameAndId* node, const char* text, bool prefix)
{
    const char* fields[] = {text_or_empty(node->address), text_or_empty(node->name)};
    for (const char* f : fields)
    {
        if (prefix)
        {
            if (UtilsStrFindNoCase(f, text, std::strlen(text)) == f)
                return true;
        }
        else if (addr_stricmp(f, text) == 0)
            return true;
    }
    return false;
}

NameAndId* copy_node(const char* name, const char* address)
{
    NameAndId* n = nullptr;
    if (!ParseNameAndIdCreate(&n))
        return nullptr;
    n->name = strdup(text_or_empty(name));
    n->address = strdup(text_or_empty(address));
    // One of the two copies may have succeeded. free accepts null, so both cases share this path.
    if (!n->name || !n->address)
    {
        log_alloc_error("AddrMRU", sizeof(NameAndId));
        std::free(n->name);
        std::free(n->address);
        std::free(n);
        return nullptr;
    }
    return n;
}

void free_node(NameAndId* n)
{
    std::free(n->name);
    std::free(n->address);
    std::free(n);
}

// Under the lock: takes a node out of the ring.
void unlink_node(NameAndId* n)
{
    // A node that is its own neighbour is the last one, and the ring becomes empty.
    if (n->next == n)
        g_addr_mru.newest = nullptr;
    else
    {
        n->prev->next = n->next;
        n->next->prev = n->prev;
        // The next older entry takes over as newest; otherwise the head would point to a node
        // about to be freed.
        if (g_addr_mru.newest == n)
            g_addr_mru.newest = n->next;
    }
    n->next = n->prev = nullptr;
    // The count is unsigned, so the node must really be in the ring: taking one out of an empty
    // ring would wrap it.
    g_addr_mru.count--;
}

// Under the lock: the node becomes the newest.
void push_front(NameAndId* n)
{
    NameAndId* head = g_addr_mru.newest;
    if (!head)
        n->next = n->prev = n;
    else
    {
        n->next = head;
        // head->prev is the oldest node. Pushing N onto A, B (A newest) gives N, A, B, with
        // N->prev at B and B->next back at N.
        n->prev = head->prev;
        head->prev->next = n;
        head->prev = n;
    }
    g_addr_mru.newest = n;
    g_addr_mru.count++;
}

// Under the lock: the node becomes the oldest.
void push_back(NameAndId* n)
{
    push_front(n);
    g_addr_mru.newest = n->next; // the ring turns back: n sits behind the old oldest
}

// Under the lock: frees every entry.
void clear_locked()
{
    // Reads the head anew each round, since unlink_node moves it and finally sets it to null.
    while (g_addr_mru.newest)
    {
        NameAndId* n = g_addr_mru.newest;
        unlink_node(n);
        free_node(n);
    }
    g_addr_mru.count = 0;
}

// The text of an entry; cut to the buffer of AddrMRUGetText when asked. addr.mru gets it
// whole (at most about 520 bytes, within the loader's lines), since a cut text would open a
// quote that swallows the lines after it.
std::string entry_text(const NameAndId* n, bool cut)
{
    const char* name = text_or_empty(n->name);
    const char* address = text_or_empty(n->address);
    std::string s;
    if (!*name || addr_stricmp(name, address) == 0)
        s = std::string("<") + address + ">";
    else
    {
        s = "\"";
        for (const char* p = name; *p; p++)
        {
            if (*p == '"')
                s += '\\';
            s += *p;
        }
        s += "\" <";
        s += address;
        s += ">";
    }
    if (cut)
        addr_cut_utf8(s, ADDR_MRU_TEXT_MAX);
    return s;
}

char* tools_path(const char* name)
{
    return FileDirMakePath(FDK_TOOLS, nullptr, nullptr, name);
}

} // namespace

void addr_mru_load()
{
    {
        std::lock_guard<std::mutex> g(g_mru_lock);
        // Cleared along with the ring under one lock. Additions that arrive while the file is read
        // then return early instead of mixing with the loaded entries.
        g_addr_mru.ready = 0;
        clear_locked();
        g_addr_mru.capacity = ADDR_MRU_CAPACITY;
    }
    int lines = 0;
    NameAndId* parsed = nullptr;
    char* path = tools_path("addr.mru");
    if (FileDirOSFile* file = path ? FileDirFopenOS(path, "r") : nullptr)
    {
        UtilsStrBuf* text = UtilsStrBufCreate();
        char buf[1024];
        while (text && FileDirFreadOS(buf, sizeof buf, file) > 0)
        {
            // An empty line would put an empty item between two separators of the joined text.
            if (UtilsStrCutEol(buf) == 0)
                continue;
            UtilsStrBufAppend(text, buf);
            // The lines are joined into a single address list and parsed once: <a@b> and "Ann"
            // <c@d> become <a@b>, "Ann" <c@d>, with a separator at the end as well.
            UtilsStrBufAppend(text, ", ");
            lines++;
        }
        FileDirFcloseOS(file);
        if (lines > 0)
            parsed = ParseMakeNameAndIdList(UtilsStrBufData(text));
        UtilsStrBufFree(text);
    }
    std::free(path);

    std::lock_guard<std::mutex> g(g_mru_lock);
    // The ring holds what the file named, newest first; its count is the number of nodes (a
    // line may hold several addresses or none), at most the capacity.
    for (NameAndId* n = parsed; n;)
    {
        // Fetched first, because push_back rewrites the node's links and free_node destroys them.
        NameAndId* next = n->next;
        // The file runs from newest to oldest, so what exceeds the capacity is the oldest part.
        if (g_addr_mru.count < g_addr_mru.capacity)
            push_back(n);
        else
            free_node(n);
        n = next;
    }
    log_vwrite(1, 1, "addr_mru_load: n entries [%d]", static_cast<int>(g_addr_mru.count));
    // Set even when the file was missing or empty, so that additions are accepted from here on and
    // shutdown writes the list.
    g_addr_mru.ready = 1;
}

void addrmru_init(void*)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    log_vwrite(1, 1, "addrmru_init(%02d)", UtilsThreadId());
    addr_mru_load();
    // The queue belongs to the anchor block and goes before it.
    if (hmq)
        WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void AddrMRUInit()
{
    int tid = PlatBeginThread(addrmru_init, 128 * 1024, nullptr);
    // Without a loader ready stays 0: additions are ignored and AddrMRUClose leaves the file
    // alone.
    if (tid < 0)
        log_write(1, 5, "AddrMRUInit: The recently used address loader could not be started");
    else
        g_loader_tid = tid;
}

void addr_mru_save()
{
    char* path = tools_path("addr.mru");
    FILE* fp = path ? PlatSafeOpen(path, "w") : nullptr;
    if (!fp)
    {
        log_io_error(errno ? errno : EIO, "addr_mru_save", path);
        std::free(path);
        return;
    }
    // The text is collected under the lock and written after its release, so a slow disk doesn't
    // hold up other threads.
    std::string out;
    int written = 0, walked = 0;
    {
        std::lock_guard<std::mutex> g(g_mru_lock);
        NameAndId* n = g_addr_mru.newest;
        // A ring has no null at its end; the count is what stops the walk.
        for (uint32_t i = 0; n && i < g_addr_mru.count; i++, n = n->next)
        {
            walked++;
            if (!n->address || !*n->address)
                continue;
            out += entry_text(n, false);
            out += '\n';
            written++;
        }
    }
    bool ok = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
    int rc = PlatSafeClose(fp, ok);
    if (!ok || rc != 0)
        log_io_error(rc ? rc : EIO, "addr_mru_save", path);
    std::free(path);
    log_vwrite(1, 1, "addr_mru_save: saved [%d] of count [%d]", written, walked);
}

void AddrMRUClose()
{
    // The exchange leaves 0 behind, so a second call doesn't wait for the same thread. Waiting
    // comes first because a loader still at work could fill the ring after it has been cleared.
    if (int tid = g_loader_tid.exchange(0); tid > 0)
    {
        TID t = static_cast<TID>(tid);
        DosWaitThread(&t, DCWW_WAIT);
    }
    bool ready;
    {
        std::lock_guard<std::mutex> g(g_mru_lock);
        // Copied out so that the lock is free again before addr_mru_save, which takes it itself
        // and would otherwise block.
        ready = g_addr_mru.ready != 0;
    }
    // A list that was never loaded would overwrite the file with nothing.
    if (ready)
        addr_mru_save();
    log_write(1, 1, "AddrMRUClose: MRU saved");
    std::lock_guard<std::mutex> g(g_mru_lock);
    clear_locked();
    g_addr_mru.ready = 0;
}

void AddrMRUAdd(const char* text, const NameAndId* list)
{
    if (!text && !list)
        return;
    {
        std::lock_guard<std::mutex> g(g_mru_lock);
        if (!g_addr_mru.ready)
            return;
    }
    NameAndId* parsed = nullptr;
    if (!list)
    {
        parsed = ParseMakeNameAndIdList(text);
        if (!parsed)
        {
            log_vwrite(1, 2, "AddrMRUAdd: ParseMakeNameAndIdList() NULL on [%s]", text);
            return;
        }
        list = parsed;
    }
    {
        std::lock_guard<std::mutex> g(g_mru_lock);
        // ready is tested again since the lock was released during parsing, and AddrMRUClose may
        // have emptied the list in between. Adding a and then b leaves b newest with a behind it.
        for (const NameAndId* src = list; src && g_addr_mru.ready; src = src->next)
        {
            // Copied before anything is removed, so a failed allocation loses no existing entry.
            NameAndId* node = copy_node(src->name, src->address);
            if (!node)
                break;
            NameAndId* n = g_addr_mru.newest;
            for (uint32_t i = 0; n && i < g_addr_mru.count; i++, n = n->next)
                if (matches(n, node->address, false))
                {
                    unlink_node(n);
                    free_node(n);
                    // Needed at once, since n has been freed and its next can't be read.
                    break;
                }
            // Comes after the duplicate is gone: using one of 25 entries again brings the count to
            // 24, and no other entry has to leave.
            if (g_addr_mru.count >= g_addr_mru.capacity && g_addr_mru.newest)
            {
                NameAndId* oldest = g_addr_mru.newest->prev;
                unlink_node(oldest);
                free_node(oldest);
            }
            push_front(node);
        }
    }
    // parsed is null when the caller passed a list, so the caller's nodes are not freed here.
    ParseFreeNameAndIdList(&parsed);
}

int AddrMRUCount()
{
    std::lock_guard<std::mutex> g(g_mru_lock);
    return static_cast<int>(g_addr_mru.count);
}

const char* AddrMRUGetText(int n)
{
    thread_local char buf[ADDR_MRU_TEXT_MAX + 1];
    std::lock_guard<std::mutex> g(g_mru_lock);
    // The sign is tested first, since a negative n would become a huge number in the cast.
    if (n < 0 || static_cast<uint32_t>(n) >= g_addr_mru.count || !g_addr_mru.newest)
        return nullptr;
    NameAndId* node = g_addr_mru.newest;
    for (int i = 0; i < n; i++)
        node = node->next;
    std::string s = entry_text(node, true);
    // The cut text has at most 255 bytes, so with its terminating zero it fits the 256 of buf.
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return buf;
}

NameAndId* AddrMRUFindPrefix(const char* text, int prefix)
{
    if (!text)
        return nullptr;
    NameAndId* head = nullptr;
    NameAndId* tail = nullptr;
    std::lock_guard<std::mutex> g(g_mru_lock);
    if (!g_addr_mru.ready)
        return nullptr;
    NameAndId* n = g_addr_mru.newest;
    for (uint32_t i = 0; n && i < g_addr_mru.count; i++, n = n->next)
    {
        if (!matches(n, text, prefix != 0))
            continue;
        NameAndId* c = copy_node(n->name, n->address);
        // When memory runs out, the matches copied so far are still returned.
        if (!c)
            break;
        if (!head)
            head = c;
        else
        {
            tail->next = c;
            c->prev = tail;
        }
        tail = c;
    }
    if (head)
        head->prev = tail;
    return head;
}
