// File-type associations: assoc.db, assocmap.txt and the look-up.
#include "format/assoc.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/fieldline.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/rbt.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/mime_internal.h"
#include "format/mimetype.h"
#include "platform/dos/dos.h"

namespace {

// Keeps the file-type associations in memory, loads and saves them, and finds the one that suits a
// file. Records form a singly linked list read from assoc.db, and two trees built from
// assocmap.txt lead from an extension to a subtype and from a subtype to a type. A look-up tries
// the records first and falls back on the trees, from which it builds a temporary record. One
// recursive lock guards the list and both trees; a second one guards the id of the start-up
// thread. Closing waits for that thread before the trees are freed.
struct MapEntry
{
    char key[32];
    char value[32];
};

// Recursive because assoc_mime_type_by_code holds it while AssocQueryAssoc takes it again on the
// same thread.
std::recursive_mutex g_lock;
AssocRecord* g_head = nullptr;
// Set once assoc.db has been opened, so a database without records is not read again; a missing
// file leaves it false and a later call tries again.
bool g_loaded = false;
RbtTree* g_ext2sub = nullptr;
RbtTree* g_sub2typ = nullptr;
std::mutex g_init_lock;
// The id of a start-up thread still to be waited for, or 0 when there is none. Guarded by
// g_init_lock.
int g_init_tid = 0;

char* dup(const char* s)
{
    return UtilsStrdup(s ? s : "");
}

// The copy is made before the old text is freed, so the field keeps its old value when memory is
// short. NULL is stored as an empty text.
void replace(char** field, const char* text)
{
    char* n = dup(text);
    if (!n)
        return;
    std::free(*field);
    *field = n;
}

bool create_maps()
{
    // Each tree is created only when it is missing, so AssocInit and assoc_load_map can both call
    // this without losing entries.
    if (!g_ext2sub)
        g_ext2sub = rbt_create(assoc_map_compare, nullptr, nullptr);
    if (!g_sub2typ)
        g_sub2typ = rbt_create(assoc_map_compare, nullptr, nullptr);
    return g_ext2sub && g_sub2typ;
}

void free_map(RbtTree*& tree)
{
    if (!tree)
        return;
    RbtList* list = rbt_open_list(tree);
    // The entries were allocated by map_add and can be reached only through the tree, so their
    // pointers are gathered before it is destroyed and deleted afterwards.
    std::vector<MapEntry*> items;
    if (list)
    {
        while (void* item = rbt_read_list(list))
            items.push_back(static_cast<MapEntry*>(item));
        rbt_close_list(list);
    }
    rbt_destroy(tree);
    tree = nullptr;
    for (MapEntry* e : items)
        delete e;
}

const char* map_find(RbtTree* tree, const std::string& key)
{
    // A key of 32 characters or more would leave no room for the terminator in the probe, so it
    // counts as not found.
    if (!tree || key.empty() || key.size() >= sizeof(MapEntry::key))
        return nullptr;
    // The comparison expects an entry on both sides, so the key is wrapped in one; its value stays
    // empty and is not compared.
    MapEntry probe{};
    std::memcpy(probe.key, key.c_str(), key.size());
    auto* e = static_cast<MapEntry*>(rbt_find(tree, &probe));
    return e ? e->value : nullptr;
}

void map_add(RbtTree* tree, const std::string& key, size_t key_max, const std::string& value, size_t value_max)
{
    if (!tree || key.empty() || value.empty())
        return;
    // The entry starts zeroed and the callers pass limits of at most 31 for the 32-byte arrays, so
    // both texts stay terminated even when they are cut.
    auto* e = new (std::nothrow) MapEntry{};
    if (!e)
        return;
    std::memcpy(e->key, key.c_str(), std::min(key.size(), key_max));
    std::memcpy(e->value, value.c_str(), std::min(value.size(), value_max));
    if (rbt_insert(tree, e) != e)
        delete e; // a later entry with an existing key is not inserted
}

std::string extension_of(const char* file_name)
{
    if (!file_name)
        return "";
    // Only the part after the last dot counts: "a.tar.gz" gives "gz", and "name." gives an empty
    // text, which the look-up treats as no extension.
    const char* dot = std::strrchr(file_name, '.');
    return dot ? dot + 1 : "";
}

bool lists_extension(const AssocRecord* r, const std::string& ext)
{
    if (!r->extensions || ext.empty())
        return false;
    // Only the first 255 bytes of the list are searched.
    std::string list(r->extensions, std::min<size_t>(std::strlen(r->extensions), 255));
    size_t p = 0;
    while (p < list.size())
    {
        while (p < list.size() && (list[p] == ' ' || list[p] == '\t'))
            p++;
        size_t e = p;
        while (e < list.size() && list[e] != ' ' && list[e] != '\t')
            e++;
        // Whole words are compared without regard to case, so "htm" does not match a list that
        // holds only "html".
        if (e > p && mime::ascii_ieq(list.substr(p, e - p).c_str(), ext.c_str()))
            return true;
        p = e;
    }
    return false;
}

bool has_extensions(const AssocRecord* r)
{
    return r->extensions && !mime::trim(r->extensions).empty();
}

// Splits "type/subtype"; false (logged with the line tag) when there is no slash.
bool split_type(const AssocRecord* r, int tag, std::string* type, std::string* subtype)
{
    std::string m = r->mime_type ? r->mime_type : "";
    size_t slash = m.find('/');
    if (slash == std::string::npos)
    {
        // Both outputs are set even on failure, because the look-up compares them without testing
        // the result.
        log_vwrite(1, 5, "AssocQueryAssoc[%d]: Parse failed on [%s]", tag, m.c_str());
        *type = m;
        subtype->clear();
        return false;
    }
    *type = m.substr(0, slash);
    *subtype = m.substr(slash + 1);
    return true;
}

int write_db()
{
    char path[CCHMAXPATH];
    FileDirMakePathBuf(FDK_TOOLS, nullptr, path, sizeof path, "assoc.db");
    FILE* fp = PlatSafeOpen(path, "w");
    if (!fp)
    {
        log_io_error(errno, "AssocSaveAssoc", path);
        UtilsErrorBox("Cant Save Associations", "Could not open association database.");
        return 0;
    }
    // The whole database is built in memory and written in one call, so a single length check
    // tells whether the write succeeded.
    std::string out;
    for (AssocRecord* r = g_head; r; r = r->next)
    {
        // The order of these six texts and the two numbers after them must match the field numbers
        // in AssocLoadAssoc. Disabled records are written as well.
        for (const char* text : {r->description, r->mime_type, r->extensions, r->executable, r->arguments, r->working_dir})
            field_put_text(&out, text ? text : "");
        field_put_number(&out, r->program_type);
        field_put_number(&out, r->enabled);
        out += "\n";
    }
    bool ok = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
    // The outcome of the write is handed to the close, and a failure of either one is logged,
    // shown to the user and returned as 0.
    int rc = PlatSafeClose(fp, ok);
    if (!ok || rc != 0)
    {
        log_io_error(rc ? rc : EIO, "AssocSaveAssoc", path);
        UtilsErrorBox("Cant Save Associations", "Could not open association database.");
        return 0;
    }
    return 1;
}

void init_thread(void* arg)
{
    // The thread is registered before the work starts and removed after it, so both calls must
    // stay around AssocInit.
    OSWinThreadAdd(0);
    AssocInit(arg);
    OSWinThreadRemove(0);
}

} // namespace

// ---------------------------------------------------------------------------------------------

int assoc_map_compare(const void* key, const void* item, void* context)
{
    (void)context;
    // A missing side sorts before a present one and two missing sides are equal, so neither
    // pointer is read when NULL.
    if (!key || !item)
        return key == item ? 0 : (!key ? -1 : 1);
    const char* a = static_cast<const MapEntry*>(key)->key;
    const char* b = static_cast<const MapEntry*>(item)->key;
    // Case is ignored, so "JPG" and "jpg" are the same key and the second of them is not inserted.
    return strcasecmp(a, b);
}

void assoc_load_map(const char* path)
{
    log_write(4, 1, "assoc_load_map");
    // A size of 0 alone does not settle whether the file is there, so the path is queried as well.
    // A missing file ends the load without an error in the log.
    if (!path || FileDirFileSize(path) == 0)
    {
        FILESTATUS3 st;
        if (!path || DosQueryPathInfo(path, FIL_STANDARD, &st, sizeof st) != 0)
            return;
    }
    FileDirOSFile* f = FileDirFopenOS(path, "r");
    if (!f)
    {
        log_vwrite(1, 5, "assoc_load_map: open failed [%s]", path);
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    create_maps();
    enum { NONE, EXT, SUB } section = NONE;
    char buf[256];
    while (FileDirFreadOS(buf, sizeof buf, f) > 0)
    {
        std::string line = buf;
        // A semicolon starts a comment anywhere in the line and is cut off before headings and
        // entries are looked for.
        size_t semi = line.find(';');
        if (semi != std::string::npos)
            line.resize(semi);
        size_t lb = line.find('[');
        if (lb != std::string::npos)
        {
            std::string name = mime::lower(line.substr(lb + 1));
            // The heading is matched in lower case by the text it contains. An unknown heading
            // sets NONE, so the entries below it are skipped up to the next known one.
            section = name.find("ext-subtype") != std::string::npos   ? EXT
                      : name.find("subtype-type") != std::string::npos ? SUB
                                                                       : NONE;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || section == NONE)
            continue;
        std::string key = mime::trim(line.substr(0, eq));
        std::string value = mime::trim(line.substr(eq + 1));
        // Extension keys are kept to 15 characters; subtype keys and all values are kept to 31.
        if (section == EXT)
            map_add(g_ext2sub, key, 15, value, 31);
        else
            map_add(g_sub2typ, key, 31, value, 31);
    }
    FileDirFcloseOS(f);
    log_vwrite(4, 1, "assoc_load_map: ext2sub [%d], sub2typ [%d]", rbt_count(g_ext2sub), rbt_count(g_sub2typ));
}

void AssocLoadAssoc()
{
    log_write(4, 1, "AssocLoadAssoc: enter");
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // A list that already has records is never loaded over, so changes made in memory survive a
    // second call. assoc_free_list clears both conditions and allows a fresh load.
    if (g_head || g_loaded)
    {
        log_write(4, 1, "AssocLoadAssoc: leave");
        return;
    }
    char path[CCHMAXPATH];
    FileDirMakePathBuf(FDK_TOOLS, nullptr, path, sizeof path, "assoc.db");
    FILE* fp = PlatFopen(path, "r");
    if (!fp)
    {
        log_write(4, 1, "AssocLoadAssoc: leave");
        return;
    }
    g_loaded = true;
    AssocRecord* tail = nullptr;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, fp)) > 0)
    {
        std::string line(buf, static_cast<size_t>(n));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (mime::trim(line).empty())
            continue;
        AssocRecord* r = nullptr;
        if (!AssocCreateAssoc(&r))
            break;
        // Defaults for a line that ends early: with only four fields the record keeps "%s" and
        // ".", has no program type and stays enabled.
        replace(&r->arguments, "%s");
        replace(&r->working_dir, ".");
        std::string_view fields[8];
        size_t count = field_split(line, fields, std::size(fields));
        for (int field = 1; field <= 8; field++)
        {
            // The missing field is logged, but the record is still linked with the fields read so
            // far.
            if ((size_t)field > count)
            {
                log_vwrite(1, 4, "AssocLoadAssoc: Failed to parse input. index [%d], rc [%d]. [%s]", field, 2,
                           line.c_str());
                break;
            }
            std::string text(field_text(fields[field - 1]));
            switch (field)
            {
            case 1: replace(&r->description, text.c_str()); break;
            case 2: replace(&r->mime_type, text.c_str()); break;
            case 3: replace(&r->extensions, text.c_str()); break;
            case 4: replace(&r->executable, text.c_str()); break;
            case 5: replace(&r->arguments, text.c_str()); break;
            case 6: replace(&r->working_dir, text.c_str()); break;
            case 7: r->program_type = std::atoi(text.c_str()); break;
            case 8: r->enabled = std::atoi(text.c_str()); break;
            }
        }
        // Records are added at the tail to keep the order of the file, which matters because a
        // look-up takes the first match.
        if (tail)
            tail->next = r;
        else
            g_head = r;
        tail = r;
    }
    std::free(buf);
    std::fclose(fp);
    log_write(4, 1, "AssocLoadAssoc: leave");
}

int AssocSaveAssoc()
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return write_db();
}

void AssocInit(void* arg)
{
    (void)arg;
    log_vwrite(4, 1, "AssocInit(%02d)", UtilsThreadId());
    {
        // The lock is released before the files are read; the two loaders take it themselves.
        std::lock_guard<std::recursive_mutex> hold(g_lock);
        create_maps();
    }
    char path[CCHMAXPATH];
    FileDirMakePathBuf(FDK_TOOLS, nullptr, path, sizeof path, "assocmap.txt");
    assoc_load_map(path);
    AssocLoadAssoc();
}

void AssocStartInit()
{
    std::lock_guard<std::mutex> hold(g_init_lock);
    int tid = PlatBeginThread(init_thread, 16 * 1024, nullptr);
    // Only a positive id means that a thread runs. Otherwise the work is done here, before
    // returning, and there is nothing to wait for.
    g_init_tid = tid > 0 ? tid : 0;
    if (tid <= 0)
        AssocInit(nullptr);
}

void AssocWaitInit()
{
    std::lock_guard<std::mutex> hold(g_init_lock);
    if (g_init_tid > 0)
    {
        TID tid = static_cast<TID>(g_init_tid);
        // The wait happens with g_init_lock held, so other callers are held back until the thread
        // has ended. AssocInit does not take that lock, so the thread can finish.
        DosWaitThread(&tid, DCWW_WAIT);
        g_init_tid = 0;
    }
}

void assoc_free_list()
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    while (g_head)
    {
        AssocRecord* next = g_head->next;
        AssocFreeAssoc(g_head);
        g_head = next;
    }
    // Cleared together with the list so that the next AssocLoadAssoc reads the file again.
    g_loaded = false;
}

void AssocClose()
{
    log_write(4, 1, "Closing Associations...");
    // This must come before g_lock is taken: the start-up thread needs that lock, and waiting for
    // it while holding the lock would never end. The record list is left alone here;
    // assoc_free_list releases it.
    AssocWaitInit();
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    free_map(g_ext2sub);
    free_map(g_sub2typ);
}

AssocRecord* AssocListHead()
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return g_head;
}

void AssocListPushFront(AssocRecord* record)
{
    if (!record)
        return;
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The list takes over the record, and being first it is preferred over later records that
    // match equally well. It must not already be in the list, or the links would form a loop.
    record->next = g_head;
    g_head = record;
}

int AssocListUnlink(AssocRecord* record)
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // Walking the links rather than the records lets the head be removed like any other record.
    // The record is not freed, so it belongs to the caller again; 0 means it was not in the list.
    for (AssocRecord** p = &g_head; *p; p = &(*p)->next)
        if (*p == record)
        {
            *p = record->next;
            record->next = nullptr;
            return 1;
        }
    return 0;
}

// ---------------------------------------------------------------------------------------------

AssocRecord* AssocQueryAssoc(const char* file_name, const char* type, const char* subtype, int* temporary)
{
    if (temporary)
        *temporary = 0;
    const std::string t = type ? type : "";
    const std::string st = subtype ? subtype : "";
    const std::string ext = extension_of(file_name);
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    AssocRecord* found = nullptr;
    // The step that found the record, for the log: 1 type and extension, 2 extension alone, 3 type
    // alone, 4 the maps, 0 nothing.
    int phase = 0;
    std::string rt, rst;
    if (!t.empty())
        for (AssocRecord* r = g_head; r && !found; r = r->next)
        {
            if (!r->enabled)
                continue;
            // The tag only tells in the log which of the two searches met a type without a slash.
            split_type(r, 867, &rt, &rst);
            if (mime::ascii_ieq(rt.c_str(), t.c_str()) && mime::ascii_ieq(rst.c_str(), st.c_str()) &&
                (!has_extensions(r) || ext.empty() || lists_extension(r, ext)))
            {
                found = r;
                phase = 1;
            }
        }
    // The extension outranks a bare type match: a record that lists it wins here even when another
    // record has the right type but lists different extensions.
    if (!found && !ext.empty())
        for (AssocRecord* r = g_head; r && !found; r = r->next)
            if (r->enabled && lists_extension(r, ext))
            {
                found = r;
                phase = 2;
            }
    // The last search through the records ignores extensions, so it also accepts a record of the
    // right type that phase 1 refused because its list lacks this one.
    if (!found)
        for (AssocRecord* r = g_head; r && !found; r = r->next)
        {
            if (!r->enabled)
                continue;
            split_type(r, 920, &rt, &rst);
            if (mime::ascii_ieq(rt.c_str(), t.c_str()) && mime::ascii_ieq(rst.c_str(), st.c_str()))
            {
                found = r;
                phase = 3;
            }
        }
    if (!found && !ext.empty())
    {
        // If the maps hold jpg=jpeg and jpeg=image, the extension "jpg" leads to "jpeg", then to
        // "image", and the record gets the type "image/jpeg". Both steps must succeed.
        const char* sub = map_find(g_ext2sub, ext);
        const char* typ = sub ? map_find(g_sub2typ, sub) : nullptr;
        AssocRecord* r = nullptr;
        if (typ && AssocCreateAssoc(&r))
        {
            r->program_type = ASSOC_PROG_PM;
            replace(&r->description, ext.c_str());
            replace(&r->extensions, ext.c_str());
            replace(&r->arguments, "%s");
            replace(&r->mime_type, (std::string(typ) + "/" + sub).c_str());
            found = r;
            phase = 4;
            // This record is not in the list, so the caller owns it and must release it with
            // AssocFreeAssoc. Records from the earlier phases belong to the list and must not be
            // freed that way.
            if (temporary)
                *temporary = 1;
        }
    }
    log_vwrite(4, 1, "AssocQueryAssoc: end. Found [%s]. Search phase [%2d] on type/subtype [%s/%s] extension [%s]",
               found ? found->description : "(none)", phase, t.c_str(), st.c_str(), ext.c_str());
    return found;
}

AssocRecord* AssocQueryAssocByCode(const char* file_name, int type_code, int subtype_code, int* temporary)
{
    const char* t = ParseGetTypeName(type_code);
    const char* st = ParseGetSubtypeName(subtype_code);
    // Names are passed in lower case, and a code without a name becomes an empty text. The lowered
    // strings live until the call returns, which is long enough because the look-up copies them.
    return AssocQueryAssoc(file_name, t ? mime::lower(t).c_str() : "", st ? mime::lower(st).c_str() : "", temporary);
}

std::string assoc_mime_type_by_code(const char* file_name, int type_code, int subtype_code)
{
    // Held across the look-up and the copy, so no other thread can unlink and free the record
    // through these functions before its type has been read.
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    int temporary = 0;
    AssocRecord* r = AssocQueryAssocByCode(file_name, type_code, subtype_code, &temporary);
    std::string m = r && r->mime_type ? r->mime_type : "";
    if (temporary)
        AssocFreeAssoc(r);
    return m;
}

// ---------------------------------------------------------------------------------------------

AssocRecord* AssocCreateAssoc(AssocRecord** out)
{
    auto* r = static_cast<AssocRecord*>(std::calloc(1, sizeof(AssocRecord)));
    if (r)
    {
        r->enabled = 1;
        r->program_type = ASSOC_PROG_NONE;
        char** texts[] = {&r->description, &r->extensions, &r->executable, &r->arguments, &r->working_dir,
                          &r->mime_type};
        // Each text starts as an empty heap string, not NULL. If one copy fails, the texts not yet
        // reached are still NULL from calloc, so AssocFreeAssoc can release the partial record.
        for (char** t : texts)
            if (!(*t = dup("")))
            {
                AssocFreeAssoc(r);
                r = nullptr;
                break;
            }
    }
    if (!r)
        log_alloc_error("AssocCreateAssoc", sizeof(AssocRecord));
    if (out)
        *out = r;
    return r;
}

// Returns NULL so that a caller can clear its pointer in the same statement. It does not unlink,
// so a record in the list must be taken out first.
AssocRecord* AssocFreeAssoc(AssocRecord* r)
{
    if (r)
    {
        char* texts[] = {r->description, r->extensions, r->executable, r->arguments, r->working_dir, r->mime_type};
        for (char* t : texts)
            std::free(t);
        std::free(r);
    }
    return nullptr;
}

std::vector<std::string> AssocBuildArgv(const AssocRecord* r, const char* path)
{
    std::vector<std::string> argv;
    // An empty result means there is no program to start: no record, no executable, or the
    // ASSOC_NULL_HANDLER marker.
    if (!r || !r->executable || !*r->executable || std::strcmp(r->executable, ASSOC_NULL_HANDLER) == 0)
        return argv;
    argv.push_back(r->executable);
    // Empty arguments count as "%s", so the program then gets the path as its only argument.
    std::string args = r->arguments && *r->arguments ? r->arguments : "%s";
    const std::string p = path ? path : "";
    bool used = false;
    size_t i = 0;
    while (i < args.size())
    {
        while (i < args.size() && (args[i] == ' ' || args[i] == '\t'))
            i++;
        if (i >= args.size())
            break;
        std::string word;
        // A double-quoted stretch is one argument (its quotes dropped).
        bool quoted = false;
        for (; i < args.size() && (quoted || (args[i] != ' ' && args[i] != '\t')); i++)
        {
            if (args[i] == '"')
            {
                quoted = !quoted;
                continue;
            }
            word += args[i];
        }
        std::string out;
        // The path is put in after the words have been split, so blanks in it do not break it up:
        // -t "copy of %s" with the path "my file.txt" gives the two arguments "-t" and "copy of my
        // file.txt".
        for (size_t k = 0; k < word.size(); k++)
            if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == 's')
            {
                out += p;
                used = true;
                k++;
            }
            else
                out += word[k];
        argv.push_back(out);
    }
    (void)used;
    return argv;
}
