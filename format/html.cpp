// HTML to display text: the documents and the walk over the input.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/log.h"
#include "core/msgbox.h"
#include "format/html_internal.h"
#include "platform/dos/dos.h"
#include "platform/uni/uni.h"

namespace {

// Turns HTML or plain input into an HTMLFile that holds display text and tag runs. HTMLize takes
// the caller's text or reads the file, then either copies it unchanged with set_text or lets
// Walk::run go from "<" to "<", with text() writing what lies between tags and html_classify
// judging each tag. Both sides share doc->depth and doc->preformatted, so the input must be walked
// strictly in order. The output grows in HtmlOut, whose buffer passes to the document at the end.
// HTMLFileFree releases the parts of a document and also serves the failure paths of HTMLize.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes that the text between tags treats specially: "&" and white space.
struct PlainTable
{
    // Indexed by the byte taken as unsigned. The marked bytes must cover "&" and everything
    // is_space accepts, because text() copies a run of unmarked bytes without looking at them
    // again.
    bool special[256];
    constexpr PlainTable() : special{}
    {
        for (unsigned char c : {'&', ' ', '\t', '\n', '\r', '\f', '\v'})
            special[c] = true;
    }
};
constexpr PlainTable kPlain;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only the input is folded to upper case, so word must be given in capitals. A match says nothing
// about what follows the word; raw_end checks that itself.
bool starts_nocase(const char* p, size_t left, const char* word)
{
    for (size_t i = 0; word[i]; i++)
    {
        if (i >= left)
            return false;
        char c = p[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i])
            return false;
    }
    return true;
}

// The code of a numeric reference "#123" or "#x7B" (len bytes after "&"); 0 when it is none.
uint32_t numeric_code(const char* ref, size_t len)
{
    uint64_t v = 0;
    size_t i = 1;
    bool hex = len > 1 && (ref[1] == 'x' || ref[1] == 'X');
    if (hex)
        i = 2;
    if (i >= len)
        return 0;
    // Example: "#x7B" starts at index 2 and gives 7, then 7 * 16 + 11 = 123. One bad digit makes
    // the whole reference 0, and leaving at the first value above 0x10FFFF keeps v from
    // overflowing on long digit strings.
    for (; i < len; i++)
    {
        int d = hex ? hex_value(ref[i]) : is_digit(ref[i]) ? ref[i] - '0' : -1;
        if (d < 0)
            return 0;
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
        if (v > 0x10FFFF)
            return 0x110000; // no character: written as it stands
    }
    return static_cast<uint32_t>(v);
}

// One conversion of an input into display text.
struct Walk
{
    Walk(HTMLFile* d, const char* input, size_t size) : doc(d), in(input), n(size) {}

    HTMLFile* doc;
    const char* in;
    size_t n;
    HtmlOut out;
    bool pending_lf = false; // after LI the next line feed of the source stays
    HtmlCharWriter chars;

    // A character reference: the text between "&" and ";".
    void html_decode_entity_char(const char* ref, size_t len)
    {
        uint32_t code;
        if (len > 0 && ref[0] == '#')
            code = numeric_code(ref, len);
        else
        {
            int v = html_entity_code(ref, len);
            if (v < 0)
            {
                log_vwrite(3, 2, "html_decode_entity_char: Unrecognized HTML entity [%.*s]", static_cast<int>(len), ref);
                code = 0;
            }
            else
                code = static_cast<uint32_t>(v);
        }
        // An unknown name, a bad number or a code the writer refuses puts the reference back as it
        // was written, so "&#0;" stays "&#0;". The "&" and ";" are added here because ref holds
        // only what stood between them.
        if (code == 0 || !chars.append(out, code))
        {
            out += '&';
            out.append(ref, len);
            out += ';';
        }
    }

    // The text so far ends its line (blanks at its end dropped).
    void end_line()
    {
        // Nothing is added to an empty output or after an existing line feed, so repeated calls
        // make no blank lines: "a " becomes "a\n" and then stays so.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        if (!out.empty() && out.back() != '\n')
            out += '\n';
    }

    static bool closing_tag(const char* tag, size_t len)
    {
        // Blanks after the "<" are skipped, so "< /li>" counts as a closing tag too.
        size_t i = 1;
        while (i < len && is_space(tag[i]))
            i++;
        return i < len && tag[i] == '/';
    }

    // The characters between two tags.
    void text(const char* p, const char* e)
    {
        // Outside the HTML element nothing is collapsed or decoded.
        if (doc->depth == 0)
        {
            out.append(p, e);
            return;
        }
        while (p < e)
        {
            char c = *p;
            // A "&" at the end of the stretch or before white space cannot open a reference and is
            // copied as an ordinary character.
            if (c == '&' && p + 1 < e && !is_space(p[1]))
            {
                // A ";" at most 19 characters on, with no blank or "&" before it.
                const char* lim = p + 20 < e ? p + 20 : e;
                const char* q = p + 1;
                while (q < lim && *q != ';' && *q != '&' && !is_space(*q))
                    q++;
                if (q < lim && *q == ';')
                {
                    html_decode_entity_char(p + 1, static_cast<size_t>(q - p - 1));
                    p = q + 1;
                    continue;
                }
            }
            if (is_space(c))
            {
                // In preformatted text the line feeds are kept, but other white space still
                // shrinks to one blank. The test looks at the output rather than the input, so
                // blanks on both sides of a tag that writes nothing merge as well: "a <b> c" gives
                // "a c".
                if (c == '\n' && (pending_lf || doc->preformatted))
                {
                    out += '\n';
                    pending_lf = false;
                }
                else if (!out.empty() && !is_space(out.back()))
                    out += ' ';
                p++;
                continue;
            }
            // Ordinary characters up to the next one that needs a look.
            const char* q = p + 1;
            // The scan starts one past p, so a "&" that opened no reference is copied as itself
            // and the loop always moves on.
            while (q < e && !kPlain.special[static_cast<unsigned char>(*q)])
                q++;
            out.append(p, q);
            p = q;
        }
    }

    // Where the text of a STYLE, SCRIPT or TITLE element ends: its closing tag, else the end.
    size_t raw_end(size_t from, int raw) const
    {
        const char* name = html_raw_name(raw);
        size_t nl = std::strlen(name);
        while (from < n)
        {
            const void* lt = std::memchr(in + from, '<', n - from);
            if (!lt)
                break;
            size_t i = static_cast<size_t>(static_cast<const char*>(lt) - in);
            if (i + 1 < n && in[i + 1] == '/' && starts_nocase(in + i + 2, n - i - 2, name))
            {
                size_t after = i + 2 + nl;
                // The name must end here, so "</titles>" does not close a TITLE. The index
                // returned is that of the "<", which lets run() classify the closing tag like any
                // other.
                if (after >= n || is_space(in[after]) || in[after] == '>' || in[after] == '/')
                    return i;
            }
            from = i + 1;
        }
        return n;
    }

    void run()
    {
        size_t pos = 0;
        size_t next_gt = 0;        // the first ">" at or after the last search's start
        bool gt_known = false;
        bool no_comment_end = false; // no "-->" lies after the last comment looked at
        while (pos < n)
        {
            const void* found = std::memchr(in + pos, '<', n - pos);
            if (!found)
                break;
            size_t lt = static_cast<size_t>(static_cast<const char*>(found) - in);
            text(in + pos, in + lt);

            size_t end = SIZE_MAX; // index of the tag's ">"
            // Once a search for "-->" has failed, a later one would fail too, so it is not
            // repeated. Such a comment then ends at the next ">" like a plain tag.
            if (!no_comment_end && n - lt >= 4 && std::memcmp(in + lt, "<!--", 4) == 0)
            {
                // A comment runs to "-->", whatever it holds ("<!-->" is empty).
                const void* c = memmem(in + lt + 2, n - lt - 2, "-->", 3);
                // The search began two bytes after the "<", so the opening dashes may also be the
                // closing ones: in "<!-->" the match is at offset 2 and the ">" at 2 + 2 = 4.
                if (c)
                    end = static_cast<size_t>(static_cast<const char*>(c) - in) + 2;
                else
                    no_comment_end = true;
            }
            if (end == SIZE_MAX)
            {
                // The last ">" found is reused while it still lies after the current "<".
                // Otherwise many "<" before one distant ">" would each scan the same stretch, and
                // the time would grow with the square of the input. The value n records that there
                // is none.
                if (!gt_known || next_gt < lt + 1)
                {
                    const void* g = std::memchr(in + lt + 1, '>', n - lt - 1);
                    next_gt = g ? static_cast<size_t>(static_cast<const char*>(g) - in) : n;
                    gt_known = true;
                }
                if (next_gt >= n)
                {
                    // A "<" without ">": the rest is copied as it stands.
                    out.append(in + lt, n - lt);
                    // Moving to the end keeps the final text() call from writing the rest a second
                    // time.
                    pos = n;
                    break;
                }
                // A tag of exactly HTML_TAG_MAX bytes still counts. Beyond that only the "<" is
                // written and the walk resumes right after it, so a later "<" before the same ">"
                // can still open a tag.
                if (next_gt - lt + 1 > HTML_TAG_MAX)
                {
                    out += '<'; // too long for a tag
                    pos = lt + 1;
                    continue;
                }
                end = next_gt;
            }

            size_t len = end - lt + 1;
            HtmlTagInfo info;
            // The position passed is the output length before this tag writes its breaks or
            // bullet. The call must come before the tests of doc->depth below, which need the
            // depth that holds after this tag.
            int code = html_classify(doc, static_cast<int>(out.size()), in + lt, len, 0, &info);
            if (!info.html)
            {
                if (doc->depth == 0)
                {
                    // At depth 0 a tag is copied only if it got no code; one with a code writes
                    // nothing.
                    if (code == HTML_TAG_NONE)
                        out.append(in + lt, len);
                }
                else if (code == HTML_TAG_BREAK)
                    out += '\n';
                else if (code == HTML_TAG_P || (code >= HTML_TAG_H1 && code <= HTML_TAG_H6) ||
                         (code >= HTML_TAG_H1 + HTML_CLOSE && code <= HTML_TAG_H6 + HTML_CLOSE))
                    out += "\n\n";
                else if (code == HTML_TAG_ITEM)
                {
                    // Every item on a line of its own, after a bullet.
                    end_line();
                    // A closing item only ends its line. With the plain bullet,
                    // "<li>a</li><li>b</li>" gives "* a\n* b\n", as the second opening tag finds
                    // its line already ended.
                    if (!closing_tag(in + lt, len))
                        out += PlatProcessCodePage() == 1208 ? "\u2022 " : "* ";
                    pending_lf = false;
                }
            }
            pos = end + 1;
            // Skipping to the closing tag keeps a "<" inside a script or style from being read as
            // a tag. With no closing tag the rest of the input is dropped.
            if (info.raw != HTML_RAW_NONE)
                pos = raw_end(pos, info.raw);
        }
        if (pos < n)
            text(in + pos, in + n);
    }
};

// Each run is unlinked before it is freed, so the anchors that stay form a complete list with
// correct first and last pointers. The document's index is not touched; the caller must free or
// rebuild it.
void free_runs(HTMLFile* doc, bool keep_anchors)
{
    for (HTMLRun* r = doc->first; r;)
    {
        HTMLRun* next = r->next;
        if (keep_anchors && (r->kind == HTML_TAG_ANCHOR || r->kind == HTML_TAG_ANCHOR + HTML_CLOSE))
        {
            r = next;
            continue;
        }
        if (r->prev)
            r->prev->next = r->next;
        else
            doc->first = r->next;
        if (r->next)
            r->next->prev = r->prev;
        else
            doc->last = r->prev;
        html_run_free(r);
        r = next;
    }
}

// Places text (len bytes) into the document in a zero-filled buffer of at least capacity bytes.
bool set_text(HTMLFile* doc, const char* text, size_t len, size_t capacity)
{
    // Room for the terminating zero is assured even when capacity equals len, and calloc supplies
    // that zero. For 5 bytes with capacity 5 the size is 6, raised to 16.
    size_t size = capacity > len + 1 ? capacity : len + 1;
    if (size < 16)
        size = 16;
    char* buf = static_cast<char*>(std::calloc(1, size));
    if (!buf)
    {
        log_alloc_error("HTMLize", static_cast<unsigned>(size > UINT_MAX ? UINT_MAX : size));
        return false;
    }
    std::memcpy(buf, text, len);
    // The old text goes only after the new buffer is filled, so a failed allocation leaves the
    // document as it was.
    std::free(doc->text);
    doc->text = buf;
    doc->length = static_cast<int>(len);
    doc->capacity = static_cast<int>(size);
    return true;
}

// The whole file in text mode; false when it cannot be opened or read (logged).
bool read_file(const char* path, std::string& data)
{
    FILE* f = PlatFopen(path, "r");
    if (!f)
    {
        int err = errno;
        log_io_error(err, "HTMLize", path);
        UtilsInfoBox("HTMLize - File Open Failure", path);
        return false;
    }
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, got);
    // The error state and errno are taken before fclose, which may change errno.
    bool failed = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (failed)
    {
        log_io_error(err ? err : EIO, "HTMLize", path);
        return false;
    }
    return true;
}

} // namespace

HTMLFile* HTMLFileCreate()
{
    auto* doc = static_cast<HTMLFile*>(std::calloc(1, sizeof(HTMLFile)));
    if (doc)
        doc->name = static_cast<char*>(std::calloc(1, 16));
    if (!doc || !doc->name)
    {
        // A record whose name could not be allocated is released here; free accepts NULL when the
        // record itself is missing.
        std::free(doc);
        log_alloc_error("HTMLFileCreate", sizeof(HTMLFile));
        return nullptr;
    }
    return doc;
}

int HTMLFileFree(HTMLFile* doc, int mode)
{
    if (!doc)
        return 0;
    std::free(doc->text);
    std::free(doc->name);
    // In the modes that keep the document, clearing the pointers prevents a second free when it is
    // deleted later.
    doc->text = nullptr;
    doc->name = nullptr;
    doc->length = 0;
    doc->capacity = 0;
    if (mode == 1)
    {
        free_runs(doc, false);
        html_index_free(doc);
        std::free(doc);
        return 1;
    }
    free_runs(doc, true);
    // The index was built over runs that are now gone, so it has to follow the shortened list.
    html_index_rebuild(doc);
    return 2;
}

int HTMLFileDelete(HTMLFile* doc)
{
    HTMLFileFree(doc, 1);
    return 0;
}

HTMLFile* HTMLize(const char* path, const char* text, int length, int parse, int no_links, int charset_id)
{
    (void)charset_id; // decoded characters are written in the process code page
    log_vwrite(4, 1, "HTMLize: enter.");
    if (!path)
        return nullptr;
    HTMLInit();
    // Declared outside the try block because text may point into it until the conversion ends.
    std::string from_file;
    size_t n;
    try
    {
        if (!text)
        {
            if (!read_file(path, from_file))
                return nullptr;
            text = from_file.data();
            n = from_file.size();
        }
        else
            n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    }
    catch (const std::bad_alloc&)
    {
        log_alloc_error("HTMLize", 0);
        return nullptr;
    }
    // The document keeps lengths as int. Half of INT_MAX leaves room for the tenth added below, as
    // in 1000 bytes giving a capacity of 1100.
    if (n > static_cast<size_t>(INT_MAX) / 2)
    {
        log_alloc_error("HTMLize", static_cast<unsigned>(n > UINT_MAX ? UINT_MAX : n));
        return nullptr;
    }
    size_t capacity = n + n / 10;

    HTMLFile* doc = HTMLFileCreate();
    if (!doc)
        return nullptr;
    size_t name_len = std::strlen(path);
    char* name = static_cast<char*>(std::malloc(name_len + 1));
    if (!name)
    {
        log_alloc_error("HTMLize", static_cast<unsigned>(name_len + 1));
        HTMLFileDelete(doc);
        return nullptr;
    }
    std::memcpy(name, path, name_len + 1);
    // The empty name from HTMLFileCreate is replaced only once the copy exists, so the document is
    // complete if it has to be deleted before that.
    std::free(doc->name);
    doc->name = name;

    try
    {
        // Without a "<" the depth would stay 0 and the walk would copy everything as it stands, so
        // the direct copy gives the same text, with references left undecoded.
        if (!parse || !std::memchr(text, '<', n))
        {
            if (!set_text(doc, text, n, capacity))
            {
                HTMLFileDelete(doc);
                return nullptr;
            }
            // On this path parse alone decides about links; no_links is not consulted.
            if (parse)
                html_find_links(doc, doc->text);
            log_vwrite(4, 1, "HTMLize: leave.");
            return doc;
        }
        Walk w{doc, text, n};
        w.out.reserve((capacity < 16 ? 16 : capacity) - 1);
        w.run();
        // Size and capacity are read before release gives up the buffer, which HTMLFileFree later
        // passes to std::free.
        doc->length = static_cast<int>(w.out.size());
        doc->capacity = static_cast<int>(w.out.capacity());
        doc->text = w.out.release();
        if (!no_links)
            html_find_links(doc, doc->text);
    }
    catch (const std::bad_alloc&)
    {
        log_alloc_error("HTMLize", static_cast<unsigned>(capacity > UINT_MAX ? UINT_MAX : capacity));
        // Also frees the runs recorded before memory ran out.
        HTMLFileDelete(doc);
        return nullptr;
    }
    log_vwrite(4, 1, "HTMLize: leave.");
    return doc;
}
