// The charset alias list and its file csetalii.db.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/filedir.h"
#include "core/log.h"
#include "core/utils_str.h"
#include "format/charset.h"
#include "format/csalias.h"
#include "platform/dos/dos.h"

namespace {

// The upper bound is itself a valid row, so arrays indexed by row need kMaxRow + 1 elements, as
// g_cursors has.
constexpr int kMaxRow = CHARSET_ROWS; // rows 0 to 33 are accepted
constexpr size_t kPiece = 256;        // lines are read in pieces of at most 255 bytes
constexpr size_t kMaxName = 255;

// Guards the list, g_count and the cursors. The mutex is not recursive, so code that holds it must
// not call another function here that takes it.
std::mutex g_lock;
// An empty list is the sentinel pointing to itself, so linking and unlinking need no null checks.
// Its row of -1 matches no valid row.
CharsetAlias g_sentinel = {-1, nullptr, 0, &g_sentinel, &g_sentinel};
int g_count = 0;

// Alias cursors, one per row once used: the alias handed out last (NULL: none yet).
struct Cursor
{
    // Stays true once ConvertAliasNext has used the row, even when the list is cleared; only
    // current is reset then.
    bool exists;
    CharsetAlias* current;
};
Cursor g_cursors[kMaxRow + 1];

// Folds A to Z alone, whatever the locale, so other bytes must match exactly.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_nocase(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (lower(*a) != lower(*b))
            return false;
    // The loop ends when either text does, and they are equal only if both have ended: "ab"
    // against "abc" compares NUL with "c" and fails.
    return *a == *b;
}

// The caller must hold g_lock. The cursors are reset along with the nodes, as they would otherwise
// point into freed memory.
void clear_locked()
{
    CharsetAlias* n = g_sentinel.next;
    while (n != &g_sentinel)
    {
        CharsetAlias* next = n->next;
        std::free(n->alias);
        std::free(n);
        n = next;
    }
    g_sentinel.next = g_sentinel.previous = &g_sentinel;
    g_count = 0;
    for (Cursor& c : g_cursors)
        c.current = nullptr;
}

std::string alias_path()
{
    char* p = FileDirMakePath(FDK_TOOLS, nullptr, nullptr, "csetalii.db");
    std::string s = p ? p : "csetalii.db";
    std::free(p);
    return s;
}

bool is_blank(char c)
{
    // isspace is undefined for negative values, which bytes above 127 have where char is signed;
    // hence the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

void ConvertInit()
{
    ConvertAliasLoad();
}

void ConvertTerm()
{
}

CharsetAlias* convert_alias_append(int row, const char* alias)
{
    if (!alias || row < 0 || row > kMaxRow)
        return nullptr;
    auto* node = static_cast<CharsetAlias*>(std::calloc(1, sizeof(CharsetAlias)));
    char* text = node ? UtilsStrdup(alias) : nullptr;
    if (!text)
    {
        std::free(node);
        log_alloc_error("ConvertAliasAdd", sizeof(CharsetAlias));
        return nullptr;
    }
    node->row = row;
    node->alias = text;
    // Both allocations are done before the lock is taken, so it covers just the linking between
    // the last node and the sentinel.
    std::lock_guard<std::mutex> g(g_lock);
    node->next = &g_sentinel;
    node->previous = g_sentinel.previous;
    g_sentinel.previous->next = node;
    g_sentinel.previous = node;
    ++g_count;
    return node;
}

int ConvertAliasAdd(int row, const char* alias)
{
    // The append takes and releases the lock itself, so the count is read under a second lock and
    // may include aliases added by other threads in between.
    if (!convert_alias_append(row, alias))
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    return g_count;
}

int ConvertAliasNodes(int row, CharsetAlias** out, int max)
{
    int n = 0;
    std::lock_guard<std::mutex> g(g_lock);
    for (CharsetAlias* a = g_sentinel.next; a != &g_sentinel && n < max; a = a->next)
        if (a->row == row)
            out[n++] = a;
    return n;
}

void ConvertAliasSetText(CharsetAlias* node, const char* alias)
{
    // The copy is made before locking; null becomes an empty text. The exchange is locked so that
    // a search on another thread does not read the freed text.
    char* text = UtilsStrdup(alias ? alias : "");
    if (!node || !text)
    {
        std::free(text);
        return;
    }
    std::lock_guard<std::mutex> g(g_lock);
    std::free(node->alias);
    node->alias = text;
}

void ConvertAliasRemove(CharsetAlias* node)
{
    if (!node || node == &g_sentinel)
        return;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // A cursor on the node steps back, so the next ConvertAliasNext goes on with what followed
        // it. With A, B, C in one row and the cursor on B, removing B moves it to A and C comes
        // next. Null means starting from the first.
        for (Cursor& c : g_cursors)
            if (c.current == node)
                c.current = node->previous == &g_sentinel ? nullptr : node->previous;
        node->previous->next = node->next;
        node->next->previous = node->previous;
        g_count--;
    }
    std::free(node->alias);
    std::free(node);
}

int ConvertAliasFind(const char* name)
{
    if (!name)
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    for (CharsetAlias* n = g_sentinel.next; n != &g_sentinel; n = n->next)
        if (equal_nocase(n->alias, name))
            return n->row;
    return -1;
}

int ConvertAliasNext(int row, char* buf, size_t size, int reset)
{
    if (row < 0 || row > kMaxRow)
        return -1;
    if (buf && size)
        buf[0] = '\0';
    std::lock_guard<std::mutex> g(g_lock);
    Cursor& c = g_cursors[row];
    // With reset set but the row's cursor never used, the call goes on and hands out the first
    // alias.
    if (reset && c.exists)
    {
        c.current = nullptr;
        return 0;
    }
    c.exists = true;
    CharsetAlias* n = c.current ? c.current->next : g_sentinel.next;
    for (; n != &g_sentinel; n = n->next)
        if (n->row == row)
            break;
    if (n == &g_sentinel)
    {
        c.current = nullptr;
        return 0;
    }
    c.current = n;
    if (buf && size)
    {
        // strncpy writes no terminator when it cuts, so the last byte is set by hand: "latin" with
        // size 4 becomes "lat".
        std::strncpy(buf, n->alias, size - 1);
        buf[size - 1] = '\0';
    }
    return 1;
}

int ConvertAliasLoad()
{
    {
        // The lock is released before reading, since ConvertAliasAdd and the alias search behind
        // ConvertCharsetFromName take it themselves. As the list is emptied first, a failed load
        // leaves it empty.
        std::lock_guard<std::mutex> g(g_lock);
        clear_locked();
    }
    std::string path = alias_path();
    FILE* f = FileDirFopenNotEmpty(path.c_str(), "r", "ConvertAliasLoad");
    if (!f)
    {
        // An empty file (also one just created for a missing file) holds no aliases.
        struct stat st;
        int n = ::stat(PlatPathResolve(path.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 ? 0 : -1;
        log_vwrite(4, LOG_TYPE_INFO, "ConvertAliasLoad: Num alii [%d]", 0);
        return n;
    }
    char piece[kPiece];
    int section_row = -1;
    while (std::fgets(piece, sizeof piece, f))
    {
        const char* p = piece;
        while (*p && is_blank(*p))
            p++;
        if (!*p || *p == ';')
            continue;
        if (*p == '[')
        {
            // The name ends at "]" or, without one, at the line end. Lines before the first
            // section are skipped, because section_row is still -1.
            std::string name(p + 1, std::strcspn(p + 1, "]\r\n"));
            int row = 0;
            ConvertCharsetFromName(name.c_str(), &row);
            section_row = row;
            continue;
        }
        if (section_row < 0)
            continue;
        // Example: "  latin1 ; note" gives "latin1"; the rest of the line is ignored.
        size_t n = 0;
        while (p[n] && !is_blank(p[n]) && p[n] != ';')
            n++;
        if (n)
            ConvertAliasAdd(section_row, std::string(p, n).c_str());
    }
    std::fclose(f);
    int count;
    {
        std::lock_guard<std::mutex> g(g_lock);
        count = g_count;
    }
    log_vwrite(4, LOG_TYPE_INFO, "ConvertAliasLoad: Num alii [%d]", count);
    return count;
}

int ConvertAliasSave()
{
    log_vwrite(4, LOG_TYPE_INFO, "ConvertAliasSave");
    std::string path = alias_path();
    log_vwrite(4, LOG_TYPE_INFO, "ConvertAliasSave: Saving to [%s]", path.c_str());
    // The list is copied under the lock, so the slow file work runs without blocking searches.
    std::vector<std::pair<int, std::string>> list;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (CharsetAlias* n = g_sentinel.next; n != &g_sentinel; n = n->next)
            list.emplace_back(n->row, std::string(n->alias).substr(0, kMaxName));
    }
    FILE* f = PlatSafeOpen(path.c_str(), "w");
    if (!f)
    {
        log_io_error(errno, "ConvertAliasSave", path.c_str());
        return -1;
    }
    char stamp[32] = "";
    time_t now = std::time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(f, ";\n; Filename: %s\n", PlatPathTranslate(path.c_str()).substr(0, kMaxName).c_str());
    std::fprintf(f, "; Changed: %s\n;\n", stamp);
    // Keeping list order matters: ConvertAliasFind returns the first match, so duplicate aliases
    // resolve to the same row after a reload.
    for (const auto& [row, alias] : list)
        std::fprintf(f, "\n[%s]\n  %s\n", ConvertCharsetNameOfRow(row), alias.c_str());
    int rc = PlatSafeClose(f, true);
    if (rc != 0)
    {
        log_io_error(rc, "ConvertAliasSave", path.c_str());
        return -1;
    }
    return 0;
}
