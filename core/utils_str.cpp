// Growable strings, the string-pair tokenizer, the dynamic array and small text helpers.
#include "core/utils_str.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <wctype.h>

#include "core/log.h"
#include "core/settings.h"
#include "platform/uni/uni.h"

namespace
{

// Supplies the growable string, the pair of texts split at a separator, the zero-filled dynamic
// array, and small helpers that hash, search and abbreviate text. Growable strings get their room
// from strbuf_reserve and take new text mostly through strbuf_append, which keeps a NUL behind the
// text and copes with a source inside the buffer. Helpers that ignore case share one upper-case
// table per process code page, built under a lock and found without it while the code page stays
// the same. Texts come from malloc, so duplicated or detached ones are released with free.
constexpr uint32_t kStrBufStart = 64;
constexpr size_t kMinAlloc = 16;
constexpr uint32_t kArrayStart = 16;
constexpr ULONG kCpUtf8 = 1208;

// A fixed ASCII set, independent of the locale, so an 8-bit byte never counts as white space.
bool is_white(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// malloc of at least kMinAlloc bytes.
char* alloc_text(size_t n)
{
    return static_cast<char*>(std::malloc(n < kMinAlloc ? kMinAlloc : n));
}

// Sizes are computed in 64 bits; one too large for the log call's argument is shown as the largest
// 32-bit value.
unsigned log_size(uint64_t n)
{
    return n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(n);
}

// ---------------------------------------------------------------------------------------------
// Upper-case table of the process code page. UTF-8 folds ASCII letters only (the other bytes
// are parts of characters); a single-byte page folds each of its letters whose upper case is
// also in the page. Tables are made once per code page and never freed.

struct UpperTable
{
    ULONG cp;
    unsigned char map[256];
};

void fill_ascii(UpperTable& t)
{
    // Bytes other than the small ASCII letters map to themselves, and fill_single_byte leaves them
    // so wherever it finds no upper case.
    for (int i = 0; i < 256; i++)
        t.map[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
}

// Takes each high byte to its Unicode character, raises that and converts it back to the page. A
// byte that fails any of these steps keeps its entry from fill_ascii, which must therefore run
// first.
void fill_single_byte(UpperTable& t)
{
    // Code page 850 gives the converter name "IBM-850".
    std::u16string name = u"IBM-";
    for (char c : std::to_string(t.cp))
        name += static_cast<char16_t>(c);
    UconvObject obj = nullptr;
    // Without a converter the page folds ASCII letters only.
    if (UniCreateUconvObject(name.c_str(), &obj) != ULS_SUCCESS)
        return;
    // A locale of its own makes the folding independent of the process locale; towupper serves
    // only when this one cannot be created.
    static locale_t uloc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    for (int b = 0x80; b < 0x100; b++)
    {
        unsigned char in = static_cast<unsigned char>(b);
        void* ip = &in;
        size_t ilen = 1;
        UniChar u = 0;
        UniChar* up = &u;
        size_t ulen = 1;
        if (UniUconvToUcs(obj, &ip, &ilen, &up, &ulen, nullptr) != ULS_SUCCESS || ulen != 0)
            continue;
        wint_t upper = uloc ? towupper_l(u, uloc) : std::towupper(u);
        // Nothing to fold when the character is its own upper case, and a value above 0xFFFF does
        // not fit a UniChar.
        if (upper == u || upper > 0xFFFF)
            continue;
        UniChar uu = static_cast<UniChar>(upper);
        UniChar* uup = &uu;
        size_t uulen = 1;
        unsigned char out[4];
        void* op = out;
        size_t olen = sizeof out;
        // olen comes back as the room left, so the difference is the number of bytes written. Only
        // a result of exactly one byte can stand in the table.
        if (UniUconvFromUcs(obj, &uup, &uulen, &op, &olen, nullptr) == ULS_SUCCESS &&
            sizeof out - olen == 1)
            t.map[b] = out[0];
    }
    UniFreeUconvObject(obj);
}

const unsigned char* upper_table()
{
    static std::atomic<const UpperTable*> last{nullptr};
    ULONG cp = PlatProcessCodePage();
    const UpperTable* t = last.load(std::memory_order_acquire);
    // The usual path: the table of the last code page is returned without the lock. The acquire
    // load pairs with the release store below, so a thread that sees the pointer also sees the
    // filled table.
    if (t && t->cp == cp)
        return t->map;
    static std::mutex m;
    // The map holds pointers, so a table stays at its address when other code pages are added, and
    // the pointers handed out remain good.
    static std::map<ULONG, std::unique_ptr<UpperTable>> tables;
    std::lock_guard<std::mutex> g(m);
    std::unique_ptr<UpperTable>& slot = tables[cp];
    if (!slot)
    {
        // The table is filled completely before it enters the map, so the slot never holds a
        // half-made one.
        auto nt = std::make_unique<UpperTable>();
        nt->cp = cp;
        fill_ascii(*nt);
        if (cp != kCpUtf8)
            fill_single_byte(*nt);
        slot = std::move(nt);
    }
    last.store(slot.get(), std::memory_order_release);
    return slot->map;
}

// ---------------------------------------------------------------------------------------------
// Character boundaries for display: whole UTF-8 characters when the process code page is
// UTF-8 (a byte that starts no valid sequence counts as one character), else bytes.

size_t utf8_char_len(const unsigned char* p, size_t left)
{
    unsigned char c = p[0];
    size_t n;
    if (c < 0x80)
        return 1;
    // Continuation bytes 80 to BF and the bytes C0, C1 and F5 to FF can lead no valid sequence;
    // they reach the last branch and count as single characters.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 1;
    // A sequence cut off by the end of the text is counted byte by byte, which keeps the reads
    // below inside it.
    if (left < n)
        return 1;
    for (size_t i = 1; i < n; i++)
        if ((p[i] & 0xC0) != 0x80)
            return 1;
    // Overlong forms, surrogates and values above U+10FFFF.
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F) || (c == 0xF0 && p[1] < 0x90) ||
        (c == 0xF4 && p[1] > 0x8F))
        return 1;
    return n;
}

// Byte offsets of every character start, plus the text's length at the end.
std::vector<size_t> char_starts(const char* text, size_t len)
{
    // The UTF-8 bytes 61 C3 A9 62 give 0, 1, 3 and the closing 4. The list is thus one longer than
    // the number of characters, and starts[k] is also the byte length of the first k characters.
    std::vector<size_t> starts;
    bool utf8 = PlatProcessCodePage() == kCpUtf8;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < len;)
    {
        starts.push_back(i);
        i += utf8 ? utf8_char_len(p + i, len - i) : 1;
    }
    starts.push_back(len);
    return starts;
}

// Makes room for n more characters after `keep` kept ones (see utils_strsize).
int strbuf_reserve(UtilsStrBuf* s, uint32_t n)
{
    if (!s->data)
    {
        uint64_t cap = kStrBufStart;
        // Doubles from 64 until the text and its NUL fit: n = 63 stays at 64, n = 100 gives 128.
        // The 64-bit type keeps the doubling from wrapping, and a result above 32 bits is treated
        // as memory running out.
        while (cap < uint64_t(n) + 1)
            cap *= 2;
        char* d = cap > UINT32_MAX ? nullptr : alloc_text(cap);
        if (!d)
        {
            log_alloc_error("utils_strsize", log_size(cap));
            return 0;
        }
        d[0] = '\0';
        s->data = d;
        s->length = 0;
        s->capacity = static_cast<uint32_t>(cap < kMinAlloc ? kMinAlloc : cap);
        return 1;
    }
    // With length 60 and n = 10 the need is 71 with the NUL, so a capacity of 64 doubles to 128.
    uint64_t need = uint64_t(s->length) + n + 1;
    if (s->capacity >= need)
        return 1;
    uint64_t cap = s->capacity ? s->capacity : kStrBufStart;
    while (cap < need)
        cap *= 2;
    // The result goes to a separate pointer because a failed realloc leaves the old block valid;
    // the string then keeps its contents.
    char* d = cap > UINT32_MAX ? nullptr : static_cast<char*>(std::realloc(s->data, cap));
    if (!d)
    {
        log_alloc_error("utils_strsize", log_size(cap));
        return 0;
    }
    s->data = d;
    s->capacity = static_cast<uint32_t>(cap);
    return 1;
}

// Appends len bytes; the source may lie inside the buffer.
int strbuf_append(UtilsStrBuf* s, const char* text, size_t len)
{
    // Keeps the length plus its NUL within 32 bits, which also makes the narrowing of len below
    // exact.
    if (len > UINT32_MAX - 1 - uint64_t(s->data ? s->length : 0))
    {
        log_alloc_error("utils_strsize", UINT32_MAX);
        return 0;
    }
    std::string copy;
    // Growing may move the block and leave text pointing into freed memory, so a source inside the
    // buffer is copied first.
    if (s->data && text >= s->data && text < s->data + s->capacity)
    {
        copy.assign(text, len);
        text = copy.data();
    }
    if (!strbuf_reserve(s, static_cast<uint32_t>(len)))
        return 0;
    std::memcpy(s->data + s->length, text, len);
    s->length += static_cast<uint32_t>(len);
    s->data[s->length] = '\0';
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Growable string

int utils_strsize(UtilsStrBuf* s, uint32_t n)
{
    if (!s)
        return 0;
    return strbuf_reserve(s, n);
}

UtilsStrBuf* UtilsStrBufCreateSize(uint32_t n)
{
    auto* s = static_cast<UtilsStrBuf*>(std::calloc(1, sizeof(UtilsStrBuf)));
    if (!s)
    {
        log_alloc_error("UtilsStrBufCreate", sizeof(UtilsStrBuf));
        return nullptr;
    }
    if (!strbuf_reserve(s, n))
    {
        std::free(s);
        return nullptr;
    }
    return s;
}

UtilsStrBuf* UtilsStrBufCreate()
{
    // 63 characters and the NUL fill the starting capacity of 64 exactly.
    return UtilsStrBufCreateSize(kStrBufStart - 1);
}

UtilsStrBuf* UtilsStrBufFromText(const char* text)
{
    size_t len = text ? std::strlen(text) : 0;
    // A text too long for the 32-bit length asks for no room here; the append below then refuses
    // it and the call returns null.
    UtilsStrBuf* s = UtilsStrBufCreateSize(len > UINT32_MAX - 1 ? 0 : static_cast<uint32_t>(len));
    if (s && len && !strbuf_append(s, text, len))
    {
        UtilsStrBufFree(s);
        return nullptr;
    }
    return s;
}

char* UtilsStrBufSet(UtilsStrBuf* s, const char* text)
{
    if (!s)
        return nullptr;
    if (!text)
        text = "";
    size_t len = std::strlen(text);
    if (s->data && text >= s->data && text < s->data + s->capacity)
    {
        // A piece of its own contents: move it to the front.
        std::memmove(s->data, text, len + 1);
        s->length = static_cast<uint32_t>(len);
        return s->data;
    }
    // Gives a record without a buffer an empty one, so that a later failure still leaves a
    // readable text to return.
    if (!s->data && !strbuf_reserve(s, 0))
        return nullptr;
    uint32_t old = s->length;
    // A length of 0 makes the append write from the front. It touches the bytes only once the room
    // is there, so restoring the length after a failure restores the old text.
    s->length = 0;
    if (!strbuf_append(s, text, len))
        s->length = old; // contents unchanged
    return s->data;
}

char* UtilsStrBufAppend(UtilsStrBuf* s, const char* text)
{
    if (!s)
        return nullptr;
    // A failed append is logged and leaves the text as it was; the pointer returned is then the
    // unchanged buffer.
    if (text && *text)
        strbuf_append(s, text, std::strlen(text));
    return s->data;
}

char* UtilsStrBufData(const UtilsStrBuf* s)
{
    return s ? s->data : nullptr;
}

uint32_t UtilsStrBufLength(const UtilsStrBuf* s)
{
    return s ? s->length : 0;
}

void UtilsStrBufFree(UtilsStrBuf* s)
{
    if (!s)
        return;
    std::free(s->data);
    std::free(s);
}

char* UtilsStrBufDetach(UtilsStrBuf* s)
{
    if (!s)
        return nullptr;
    // The buffer passes to the caller, who frees it; only the record goes here. The result is null
    // when the string never had a buffer.
    char* d = s->data;
    std::free(s);
    return d;
}

int UtilsStrBufNextLine(UtilsStrBuf* s, const char* text, size_t* pos)
{
    if (!s || !text || !pos)
        return -1;
    const char* start = text + *pos;
    if (!*start)
        return 0;
    const char* nl = std::strchr(start, '\n');
    // The LF belongs to the line. For "ab\ncd" the calls return 3, 2 and then 0, and *pos moves
    // from 0 to 3 to 5.
    size_t len = nl ? size_t(nl - start) + 1 : std::strlen(start);
    if (len > INT32_MAX)
        return -1;
    uint32_t old = s->length;
    if (s->data)
        s->length = 0;
    if (!strbuf_append(s, start, len))
    {
        // *pos has not moved yet, so after a failure the same line can be asked for again.
        s->length = old;
        return -1;
    }
    *pos += len;
    return static_cast<int>(len);
}

int UtilsStrBufReadLine(UtilsStrBuf* s, FILE* stream)
{
    if (!s || !stream)
        return -1;
    if (s->data)
    {
        // Emptied first, so a result of 0 means that the stream ended before any byte was read.
        s->length = 0;
        s->data[0] = '\0';
    }
    // Read in pieces of up to 255 characters; getc keeps NUL bytes inside the line counted.
    char piece[256];
    bool done = false;
    // The lock is held for the whole line: getc_unlocked requires it, and no other thread can take
    // bytes from the middle.
    flockfile(stream);
    while (!done)
    {
        size_t n = 0;
        while (n < sizeof piece - 1)
        {
            int c = getc_unlocked(stream);
            if (c == EOF)
            {
                done = true;
                break;
            }
            piece[n++] = static_cast<char>(c);
            if (c == '\n')
            {
                done = true;
                break;
            }
        }
        // n is 0 when the stream ends right at a piece boundary; there is then nothing to append.
        if (n && !strbuf_append(s, piece, n))
            break; // memory short: the line so far
    }
    funlockfile(stream);
    return s->length > INT32_MAX ? INT32_MAX : static_cast<int>(s->length);
}

// ---------------------------------------------------------------------------------------------
// String pair

bool strpair_extract_part(const char* source, char separator, int keep_quotes, int keep_leading, int keep_trailing,
                          std::string* part)
{
    part->clear();
    const char* p = source;
    if (!keep_leading)
        while (*p && is_white(static_cast<unsigned char>(*p)))
            p++;
    size_t protect = 0; // bytes of a quoted stretch that trimming must not touch
    if (*p == '"')
    {
        const char* q = p + 1;
        // A quote behind a backslash does not close the stretch, and the backslash stays in the
        // part. q[-1] is always readable, as q starts behind the opening quote.
        while (*q && !(*q == '"' && q[-1] != '\\'))
            q++;
        // An unclosed quote leaves the part empty.
        if (!*q)
            return false;
        if (keep_quotes)
            part->assign(p, size_t(q - p) + 1);
        else
            part->assign(p + 1, size_t(q - p) - 1);
        // Taken after the quotes are kept or dropped, so it counts the bytes as they stand in the
        // part.
        protect = part->size();
        p = q + 1;
    }
    const char* e = p;
    // The part ends at the separator, a line feed or the end of text; separator NUL means no
    // separator. Separators within the quotes are already behind p. From "a b" in quotes followed
    // by " c =x" and separator "=", the part is "a b c".
    while (*e && *e != '\n' && (separator == '\0' || *e != separator))
        e++;
    part->append(p, size_t(e - p));
    if (!keep_trailing)
    {
        size_t end = part->size();
        while (end > protect && is_white(static_cast<unsigned char>((*part)[end - 1])))
            end--;
        part->resize(end);
    }
    return true;
}

char* strpair_extract(const char* source, char separator, int keep_quotes, int keep_leading,
                      int keep_trailing, int* out_len)
{
    std::string part;
    // The result can be ignored, because an unclosed quote has left the part empty and the caller
    // then gets an empty text.
    strpair_extract_part(source, separator, keep_quotes, keep_leading, keep_trailing, &part);
    char* out = alloc_text(part.size() + 1);
    if (!out)
    {
        log_alloc_error("strpair_extract", log_size(part.size() + 1));
        return nullptr;
    }
    std::memcpy(out, part.c_str(), part.size() + 1);
    if (out_len)
        *out_len = part.size() > INT32_MAX ? INT32_MAX : static_cast<int>(part.size());
    return out;
}

StrPair* StrPairCreate(int keep_quotes, int keep_leading, int keep_trailing)
{
    auto* pair = static_cast<StrPair*>(std::calloc(1, sizeof(StrPair)));
    char* l = alloc_text(1);
    char* r = alloc_text(1);
    // Checked together, as the failure path can free all three whether or not they were allocated.
    if (!pair || !l || !r)
    {
        log_alloc_error("StrPairCreate", sizeof(StrPair));
        std::free(pair);
        std::free(l);
        std::free(r);
        return nullptr;
    }
    l[0] = r[0] = '\0';
    pair->left = l;
    pair->right = r;
    pair->keep_quotes = keep_quotes ? 1 : 0;
    pair->keep_leading = keep_leading ? 1 : 0;
    pair->keep_trailing = keep_trailing ? 1 : 0;
    return pair;
}

void StrPairFree(StrPair* pair)
{
    if (!pair)
        return;
    std::free(pair->left);
    std::free(pair->right);
    std::free(pair);
}

int StrPairSplit(StrPair* pair, const char* text, char separator)
{
    if (!pair || !text)
        return 1;
    // With separator NUL, strchr finds the terminator, so the whole line goes left and the right
    // half becomes empty through the test of *sep below.
    const char* sep = std::strchr(text, separator);
    // Without a separator the pair keeps its former texts.
    if (!sep)
        return 2;
    int llen = 0, rlen = 0;
    char* l = strpair_extract(text, separator, pair->keep_quotes, pair->keep_leading,
                              pair->keep_trailing, &llen);
    char* r = *sep ? strpair_extract(sep + 1, '\0', pair->keep_quotes, pair->keep_leading,
                                     pair->keep_trailing, &rlen)
                   : strpair_extract("", '\0', 0, 0, 0, &rlen);
    // The old halves are freed only after both new ones exist. A failure therefore leaves the pair
    // intact, and text may itself be one of the old halves.
    if (!l || !r)
    {
        std::free(l);
        std::free(r);
        return 1;
    }
    std::free(pair->left);
    std::free(pair->right);
    pair->left = l;
    pair->left_len = llen;
    pair->right = r;
    pair->right_len = rlen;
    return 0;
}

void StrPairReset(StrPair* pair)
{
    if (!pair)
        return;
    if (pair->left)
        pair->left[0] = '\0';
    if (pair->right)
        pair->right[0] = '\0';
}

const char* StrPairLeft(const StrPair* pair)
{
    return pair ? pair->left : nullptr;
}

const char* StrPairRight(const StrPair* pair)
{
    return pair ? pair->right : nullptr;
}

int StrPairLeftLen(const StrPair* pair)
{
    return pair ? pair->left_len : 0;
}

// ---------------------------------------------------------------------------------------------
// Dynamic array

UtilsArray* UtilsArrayCreate(uint32_t element_size)
{
    if (!element_size)
        return nullptr;
    auto* a = static_cast<UtilsArray*>(std::calloc(1, sizeof(UtilsArray)));
    if (!a)
    {
        log_alloc_error("UtilsArrayCreate", sizeof(UtilsArray));
        return nullptr;
    }
    // No block is allocated yet; the first UtilsArraySet makes it.
    a->element_size = element_size;
    return a;
}

UtilsArray* UtilsArrayFree(UtilsArray* a)
{
    if (a)
    {
        std::free(a->data);
        std::free(a);
    }
    return nullptr;
}

const void* UtilsArraySet(UtilsArray* a, long index, const void* element)
{
    if (!a || index < 0 || !element)
        return nullptr;
    // Kept because element may be redirected to a local copy below, while the caller gets back the
    // pointer it passed.
    const void* given = element;
    uint64_t idx = static_cast<uint64_t>(index);
    std::vector<char> copy;
    if (idx >= a->capacity)
    {
        const char* base = static_cast<const char*>(a->data);
        const char* e = static_cast<const char*>(element);
        if (base && e >= base && e < base + uint64_t(a->capacity) * a->element_size)
        {
            // An element of this array: copy it before the block moves.
            copy.assign(e, e + a->element_size);
            element = copy.data();
        }
        uint64_t cap = a->capacity ? a->capacity : kArrayStart;
        // Index 40 in a new array takes the capacity from 16 through 32 to 64.
        while (cap <= idx)
            cap *= 2;
        uint64_t bytes = cap * a->element_size;
        // The capacity has to fit 32 bits, and dividing the product back shows whether the byte
        // count overflowed.
        void* d = cap > UINT32_MAX || bytes / a->element_size != cap
                      ? nullptr
                      : std::realloc(a->data, static_cast<size_t>(bytes));
        if (!d)
        {
            log_alloc_error("UtilsArraySet", log_size(bytes));
            return nullptr;
        }
        // New slots read as zero, after a later growth too.
        std::memset(static_cast<char*>(d) + uint64_t(a->capacity) * a->element_size, 0,
                    static_cast<size_t>(bytes - uint64_t(a->capacity) * a->element_size));
        a->data = d;
        a->capacity = static_cast<uint32_t>(cap);
    }
    // memmove, because the element may be the very slot being written or overlap it.
    std::memmove(static_cast<char*>(a->data) + idx * a->element_size, element, a->element_size);
    // The count is the highest index set plus one, gaps included: setting only index 5 gives 6,
    // with slots 0 to 4 reading as zero.
    if (idx + 1 > a->count)
        a->count = static_cast<uint32_t>(idx + 1);
    return given;
}

void* UtilsArrayGet(const UtilsArray* a, long index, void* out)
{
    // The limit is the capacity, not the count, so allocated slots beyond the last one set can be
    // read too and hold zeros.
    if (!a || index < 0 || static_cast<uint64_t>(index) >= a->capacity)
        return nullptr;
    char* p = static_cast<char*>(a->data) + uint64_t(index) * a->element_size;
    if (out)
        std::memmove(out, p, a->element_size);
    // The pointer leads into the array's block and holds only until a UtilsArraySet makes the
    // array grow.
    return p;
}

uint32_t UtilsArrayCount(const UtilsArray* a)
{
    return a ? a->count : 0;
}

uint32_t UtilsArrayElementSize(const UtilsArray* a)
{
    return a ? a->element_size : 0;
}

void* UtilsArrayData(const UtilsArray* a)
{
    return a ? a->data : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Text helpers

char* UtilsStrdup(const char* text)
{
    if (!text)
        return nullptr;
    size_t len = std::strlen(text);
    char* out = alloc_text(len + 1);
    if (!out)
    {
        log_alloc_error("UtilsStrdup", log_size(len + 1));
        return nullptr;
    }
    std::memcpy(out, text, len + 1);
    return out;
}

char* UtilsStrReplace(char** owned, const char* text)
{
    if (!owned)
        return nullptr;
    // Copy first: the new text may be a piece of the owned one.
    char* copy = nullptr;
    if (text)
    {
        size_t len = std::strlen(text);
        copy = alloc_text(len + 1);
        if (copy)
            std::memcpy(copy, text, len + 1);
        else
            log_alloc_error("UtilsStrReplace", log_size(len));
    }
    // The old text goes in every case: *owned becomes null when text is null or the copy could not
    // be made.
    std::free(*owned);
    *owned = copy;
    return copy;
}

size_t UtilsStrCutEol(char* text)
{
    if (!text)
        return 0;
    // Cuts at the first CR or LF, wherever it stands. Without one, n is the length and the write
    // below just repeats the NUL.
    size_t n = std::strcspn(text, "\r\n");
    text[n] = '\0';
    return n;
}

uint32_t UtilsStrHash(const char* text, int exact, size_t* length)
{
    if (!text)
    {
        if (length)
            *length = 0;
        return 0;
    }
    const unsigned char* upper = exact ? nullptr : upper_table();
    uint32_t hash = 0;
    // All arithmetic wraps at 32 bits, and the multiplier changes with each byte, so the order of
    // the bytes matters. The first byte is added to 0, so a one-byte text hashes to that byte,
    // folded unless exact is set: "a" gives 65 or 97.
    uint32_t mult = 63689;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (; *p; p++)
    {
        hash = hash * mult + (upper ? upper[*p] : *p);
        mult *= 378551u;
    }
    if (length)
        *length = static_cast<size_t>(reinterpret_cast<const char*>(p) - text);
    return hash;
}

const char* UtilsStrFindNoCase(const char* text, const char* pattern, size_t n)
{
    if (!text || !pattern || !n)
        return nullptr;
    // At most n bytes of the pattern count, so it needs no NUL when it is at least n bytes long.
    size_t plen = strnlen(pattern, n);
    // An empty pattern is never found.
    if (!plen)
        return nullptr;
    const unsigned char* upper = upper_table();
    const unsigned char* pat = reinterpret_cast<const unsigned char*>(pattern);
    unsigned char first = upper[pat[0]];
    for (const unsigned char* t = reinterpret_cast<const unsigned char*>(text); *t; t++)
    {
        // Comparing the folded first byte rules out most positions cheaply; the inner loop then
        // starts at the second byte.
        if (upper[*t] != first)
            continue;
        size_t i = 1;
        // The test of t[i] stops at the end of the text, so nothing behind its NUL is read.
        while (i < plen && t[i] && upper[t[i]] == upper[pat[i]])
            i++;
        if (i == plen)
            return reinterpret_cast<const char*>(t);
        if (!t[i])
            break; // the rest of the text is shorter than the pattern
    }
    return nullptr;
}

int UtilsIsBlankLine(const char* line)
{
    if (!line)
        return 0;
    const char* p = line;
    // The setting decides whether a line of nothing but white space counts as blank.
    if (!g_global.mimerfc2045)
    {
        // The line feed is itself white space to is_white; without its own test the loop would run
        // on into the next line.
        while (*p && *p != '\n' && is_white(static_cast<unsigned char>(*p)))
            p++;
        return *p == '\0' || *p == '\n';
    }
    // Strict: only the line end itself (LF, CR LF or a lone CR).
    if (*p == '\r')
        p++;
    return *p == '\0' || *p == '\n';
}

int UtilsCount8Bit(const char* text, int stop_at_first)
{
    if (!text)
        return 0;
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if (*p & 0x80)
        {
            // With stop_at_first the result is 0 or 1, a plain test for 8-bit text.
            n++;
            if (stop_at_first)
                break;
        }
    return n;
}

bool UtilsStrAbbreviateCuts(const char* text, size_t width)
{
    if (!text || width == 0)
        return false;
    size_t len = std::strlen(text);
    if (len <= width || len <= 10)
        return false; // never more characters than bytes
    size_t chars = char_starts(text, len).size() - 1;
    // The limits must match those of UtilsStrAbbreviate, or the answer would differ from what that
    // function does.
    size_t m = width < 13 ? 10 : width - 3;
    return chars > width && chars > std::min<size_t>(m, 80);
}

char* UtilsStrAbbreviate(const char* text, size_t width, int mode)
{
    if (!text)
        return UtilsStrdup("");
    size_t len = std::strlen(text);
    std::vector<size_t> starts = char_starts(text, len);
    size_t chars = starts.size() - 1;
    if (width == 0 || chars <= width)
        return UtilsStrdup(text);
    // Characters kept besides the three dots: width 20 keeps 17 and fills the width exactly.
    // Narrow widths still keep 10, so width 5 can give 13 characters, and wide ones keep at most
    // 80.
    size_t m = width < 13 ? 10 : width - 3;
    if (m > 80)
        m = 80;
    // Reached with narrow widths: a text of 9 characters at width 5 stays whole, since cutting
    // would not shorten it.
    if (chars <= m)
        return UtilsStrdup(text);
    std::string out;
    switch (mode)
    {
    case 1:
        out = "...";
        // Mode 1 keeps the end of the text. Cutting at offsets from starts never splits a
        // character.
        out.append(text + starts[chars - m]);
        break;
    case 2:
        // Mode 2 keeps both ends, and an odd character goes to the tail: m = 17 gives 8 in front
        // and 9 behind.
        out.assign(text, starts[m / 2]);
        out += "...";
        out.append(text + starts[chars - (m - m / 2)]);
        break;
    case 3:
        // Mode 3 keeps the beginning.
        out.assign(text, starts[m]);
        out += "...";
        break;
    // Any other mode yields an empty text once a cut is needed; shorter texts were already
    // returned whole.
    default:
        break;
    }
    return UtilsStrdup(out.c_str());
}
