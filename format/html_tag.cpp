// Tags of the HTML conversion: classification, runs with their attributes, and the run index
// that keeps recording and closing runs in constant time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "format/html_internal.h"

// Open runs by kind, so a closing tag finds its run without walking the list.
struct HTMLRunIndex
{
    // Runs appended (insert mode 0) and still open, per kind, in list order; runs closed
    // otherwise are dropped when met.
    std::vector<HTMLRun*> open[HTML_TAG_H6 + 1];
    // Runs inserted by position (insert mode 1) and still open: while there are any, a closing
    // tag walks the list as the run order demands.
    std::unordered_set<HTMLRun*> open_inserted;
    // The run last inserted by position. While the list is sorted, record starts its search here
    // if this run does not start after the new one, so a series of inserts at rising positions
    // avoids walking from the head.
    HTMLRun* hint = nullptr; // the run last inserted by position
    // Cleared when an appended run starts before the last run of the list. From then on record
    // ignores the hint and searches from doc->first, because a walk from the middle could miss the
    // right place.
    bool sorted = true;      // the list is in start order
    bool utf8 = html_utf8(); // the process code page, for cutting attribute texts
};

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Changes ASCII letters alone, independent of the locale, so the bytes of multibyte characters
// pass through as they are.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Tests whether a begins with b, not whether the two are equal: "mailto:x" matches "MAILTO:". b
// must be given in upper case, since a alone is folded.
bool equal_nocase(const char* a, size_t n, const char* b)
{
    size_t m = std::strlen(b);
    if (n < m)
        return false;
    for (size_t i = 0; i < m; i++)
        if (upper(a[i]) != b[i])
            return false;
    return true;
}

struct NameCode
{
    std::string_view name;
    int code;
};

// Names must be in upper case, as code_of compares exactly. The codes index HTMLRunIndex::open, so
// a new one may not exceed HTML_TAG_H6 unless that array grows too.
constexpr NameCode kCodes[] = {
    {"B", HTML_TAG_BOLD},        {"BOLD", HTML_TAG_BOLD},     {"STRONG", HTML_TAG_BOLD},
    {"I", HTML_TAG_ITALIC},      {"ITALIC", HTML_TAG_ITALIC}, {"EM", HTML_TAG_ITALIC},
    {"U", HTML_TAG_UNDERLINE},   {"UNDERLINE", HTML_TAG_UNDERLINE},
    {"FONT", HTML_TAG_FONT},     {"CENTER", HTML_TAG_CENTER}, {"RIGHT", HTML_TAG_RIGHT},
    {"LEFT", HTML_TAG_LEFT},     {"A", HTML_TAG_ANCHOR},      {"BODY", HTML_TAG_BODY},
    {"UL", HTML_TAG_UL},         {"OL", HTML_TAG_OL},         {"P", HTML_TAG_P},
    {"PRE", HTML_TAG_PRE},       {"H1", 17}, {"H2", 18}, {"H3", 19}, {"H4", 20}, {"H5", 21},
    {"H6", 22},
};

int code_of(std::string_view name)
{
    for (const NameCode& c : kCodes)
        if (name == c.name)
            return c.code;
    return HTML_TAG_NONE;
}

// Allocates with malloc because html_run_free releases the texts with free. Answers NULL when
// memory is short.
char* dup(const std::string& s)
{
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The kind of an attribute of a run of code, and its value as stored.
int attribute_kind(int code, const std::string& name, std::string& value, bool utf8)
{
    int kind = HTML_ATTR_OTHER;
    if (code == HTML_TAG_FONT)
    {
        if (name == "SIZE")
            kind = HTML_ATTR_SIZE;
        else if (name == "COLOR")
            kind = HTML_ATTR_COLOR;
        else if (name == "FACE")
        {
            kind = HTML_ATTR_FACE;
            // Cuts the face name to 20 whole characters, not bytes, when the code page is UTF-8.
            value.resize(html_cut(value.data(), value.size(), 20, utf8));
        }
        else if (name == "POINTSIZE")
            kind = HTML_ATTR_POINTSIZE;
        else if (name == "DEFAULT")
            kind = HTML_ATTR_DEFAULT;
    }
    else if (code == HTML_TAG_ANCHOR && name == "HREF")
    {
        // "mailto:a@b" is stored as kind HTML_ATTR_MAILTO with the value "a@b"; the 7 below is the
        // length of the prefix.
        if (equal_nocase(value.data(), value.size(), "MAILTO:"))
        {
            kind = HTML_ATTR_MAILTO;
            value.erase(0, 7);
        }
        else
            kind = HTML_ATTR_HREF;
    }
    else if (code == HTML_TAG_BODY && name == "BGCOLOR")
    {
        // "3D" is what is left of a quoted-printable "=3D" that was not decoded.
        if (!equal_nocase(value.data(), value.size(), "3D"))
            kind = HTML_ATTR_BGCOLOR;
    }
    else if (code == HTML_TAG_P && name == "ALIGN")
        kind = HTML_ATTR_ALIGN;
    if (kind == HTML_ATTR_COLOR || kind == HTML_ATTR_BGCOLOR)
    {
        // The caller has already removed quotes and "#". "FF8000" becomes "255;128;0". The
        // conversion stops at the first character that is no hex digit, so a colour name such as
        // "red" gives "0;0;0".
        unsigned long rgb = std::strtoul(value.c_str(), nullptr, 16);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d;%d;%d", static_cast<int>(rgb >> 16 & 0xFF),
                      static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF));
        value = buf;
    }
    return kind;
}

// Reads the name=value pairs of p..e into the run's attribute list. An attribute that cannot
// be allocated is left out.
void parse_attributes(HTMLRun* run, int code, const char* p, const char* e, bool utf8)
{
    // Points at the link the next attribute goes into, which keeps the list in the order of the
    // tag text without a walk to its end.
    HTMLRunAttribute** tail = &run->attributes;
    for (;;)
    {
        // Skipping "/" here keeps the slash of a tag such as "<p />" from being taken for an
        // attribute.
        while (p < e && (is_space(*p) || *p == '/'))
            p++;
        if (p >= e)
            break;
        const char* ns = p;
        while (p < e && !is_space(*p) && *p != '=')
            p++;
        std::string name(ns, p);
        std::string raw;
        bool has_value = false;
        // Looks past white space for "=", so that "SIZE = 3" is one pair. Without "=", p stays
        // right behind the name and the next round starts there. An empty name means that p is at
        // "=", which the value branch then consumes, so the loop moves on in either case.
        const char* q = p;
        while (q < e && is_space(*q))
            q++;
        if (q < e && *q == '=')
        {
            has_value = true;
            p = q + 1;
            while (p < e && is_space(*p))
                p++;
            const char* vs = p;
            // A quoted value may hold white space. If its closing quote is missing, it runs to the
            // end of the tag. The quotes stay in raw and are removed from value further down.
            if (p < e && (*p == '"' || *p == '\''))
            {
                char quote = *p++;
                while (p < e && *p != quote)
                    p++;
                if (p < e)
                    p++;
            }
            else
                while (p < e && !is_space(*p))
                    p++;
            raw.assign(vs, p);
        }
        // text keeps the letter case and the quotes of the tag, while value is the cleaned form:
        // color="#ff8000" is kept as text, and its value on a FONT tag becomes "255;128;0". It
        // must be built before name is changed to upper case.
        std::string text = has_value ? name + "=" + raw : name;
        text.resize(html_cut(text.data(), text.size(), HTML_ATTR_MAX, utf8));
        std::string value = raw;
        if (!value.empty() && (value[0] == '"' || value[0] == '\''))
            value.erase(0, 1);
        if (!value.empty() && (value.back() == '"' || value.back() == '\''))
            value.pop_back();
        if (!value.empty() && value[0] == '#')
            value.erase(0, 1);
        for (char& c : name)
            c = upper(c);
        // Needs the name in upper case and the value without quotes and "#". The general length
        // limit is applied afterwards, so a removed "mailto:" does not count towards it.
        int kind = attribute_kind(code, name, value, utf8);
        value.resize(html_cut(value.data(), value.size(), HTML_ATTR_MAX, utf8));

        auto* a = static_cast<HTMLRunAttribute*>(std::calloc(1, sizeof(HTMLRunAttribute)));
        if (!a)
            continue;
        a->text = dup(text);
        a->value = dup(value);
        a->kind = kind;
        // An attribute is linked with both of its texts or not at all. tail has not moved yet, so
        // the list stays whole when this one is dropped.
        if (!a->text || !a->value)
        {
            std::free(a->text);
            std::free(a->value);
            std::free(a);
            continue;
        }
        *tail = a;
        tail = &a->next;
    }
}

// Links run behind after, or at the head of the list when after is NULL, and keeps doc->first and
// doc->last right.
void link_after(HTMLFile* doc, HTMLRun* after, HTMLRun* run)
{
    run->prev = after;
    run->next = after ? after->next : doc->first;
    if (run->next)
        run->next->prev = run;
    else
        doc->last = run;
    if (after)
        after->next = run;
    else
        doc->first = run;
}

// The nearest open run of kind before run in the list; NULL when there is none.
HTMLRun* open_before(HTMLRun* run, int kind)
{
    // An end of -1 marks a run as open. The walk starts before run itself, so runs further on in
    // the list are not considered.
    for (HTMLRun* r = run->prev; r; r = r->prev)
        if (r->kind == kind && r->end == -1)
            return r;
    return nullptr;
}

// Records the run; false when memory is short (nothing recorded).
bool record(HTMLFile* doc, HTMLRun* run, int insert_mode)
{
    // The index must exist already; html_classify makes it before it calls this.
    HTMLRunIndex* idx = doc->index;
    bool opening = run->kind < HTML_CLOSE;
    try
    {
        if (insert_mode == 1)
        {
            // The containers are filled before the list is touched, because they are what can
            // throw. A shortage therefore leaves the list as it was, and the caller can still free
            // the run.
            if (opening)
                idx->open_inserted.insert(run);
            // Finds the last run in front of the first one that starts later. With starts 0, 5, 5,
            // 9, a new run at 5 goes behind the second 5, so runs at one position keep the order
            // in which they came.
            HTMLRun* r = idx->sorted && idx->hint && idx->hint->start <= run->start ? idx->hint : doc->first;
            HTMLRun* after = nullptr;
            for (; r && r->start <= run->start; r = r->next)
                after = r;
            link_after(doc, after, run);
            idx->hint = run;
        }
        else
        {
            if (opening)
                idx->open[run->kind].push_back(run);
            if (doc->last && run->start < doc->last->start)
                idx->sorted = false;
            link_after(doc, doc->last, run);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

// A closing run sets the end of the nearest open run of its kind before it.
void close_run(HTMLFile* doc, HTMLRun* run, int insert_mode)
{
    HTMLRunIndex* idx = doc->index;
    int kind = run->kind - HTML_CLOSE;
    auto& open = idx->open[kind];
    // A run closed through the list walk below stays on this stack, so closed ones are dropped
    // from the top before it is used.
    while (!open.empty() && open.back()->end != -1)
        open.pop_back();
    HTMLRun* target;
    // The top of the stack is the nearest open run only when the closing run is the last in the
    // list and no inserted run is open. Otherwise an inserted run could lie nearer, or the top
    // could lie behind the closing run, and the list has to be walked.
    if (insert_mode == 0 && idx->open_inserted.empty())
    {
        target = open.empty() ? nullptr : open.back();
        if (target)
            open.pop_back();
    }
    else
        target = open_before(run, kind);
    if (target)
    {
        target->end = run->start;
        // Does nothing for a target that was appended. Once the set is empty, appended closing
        // tags can use the stack again.
        idx->open_inserted.erase(target);
    }
}

} // namespace

const char* html_raw_name(int raw)
{
    switch (raw)
    {
    case HTML_RAW_STYLE:
        return "STYLE";
    case HTML_RAW_SCRIPT:
        return "SCRIPT";
    case HTML_RAW_TITLE:
        return "TITLE";
    default:
        return "";
    }
}

void html_run_free(HTMLRun* run)
{
    if (!run)
        return;
    for (HTMLRunAttribute* a = run->attributes; a;)
    {
        // The link is read before the attribute that holds it is freed.
        HTMLRunAttribute* next = a->next;
        std::free(a->text);
        std::free(a->value);
        std::free(a);
        a = next;
    }
    std::free(run->tag);
    std::free(run);
}

void html_index_free(HTMLFile* doc)
{
    delete doc->index;
    doc->index = nullptr;
}

// Just drops the index, which holds pointers to runs that may be gone. html_classify makes a new
// one from the remaining list when the next tag that gives a run arrives.
void html_index_rebuild(HTMLFile* doc)
{
    html_index_free(doc);
}

// Sorts out the tags that change state or need no run first, then records a run for the names in
// kCodes. The answer is the kind of that run or one of the special HTML_TAG codes.
int html_classify(HTMLFile* doc, int position, const char* tag, size_t len, int insert_mode, HtmlTagInfo* info)
{
    *info = HtmlTagInfo();
    if (!doc || !tag)
        return HTML_TAG_NO_TEXT;
    const char* p = tag;
    const char* e = tag + len;
    if (p < e && *p == '<')
        p++;
    if (e > p && e[-1] == '>')
        e--;
    bool closing = false;
    if (p < e && *p == '/')
    {
        closing = true;
        p++;
        while (p < e && is_space(*p))
            p++;
        if (p >= e)
            return HTML_TAG_EMPTY_CLOSE;
    }
    // The name ends at white space, ">" or a "/" ("<br/>").
    const char* ns = p;
    // A slash in first place does not end the name.
    while (p < e && !is_space(*p) && (*p != '/' || p == ns))
        p++;
    char name_buf[16];
    size_t name_len = static_cast<size_t>(p - ns);
    if (name_len > sizeof name_buf)
        name_len = 0; // longer than any name looked for
    for (size_t i = 0; i < name_len; i++)
        name_buf[i] = upper(ns[i]);
    std::string_view name(name_buf, name_len);

    if (name == "HTML")
    {
        info->html = true;
        if (closing)
        {
            // Nested HTML tags are counted, and a surplus closing tag leaves the depth at 0.
            if (--doc->depth < 1)
                doc->depth = 0;
        }
        else
            doc->depth++;
        return HTML_TAG_NONE;
    }
    // Outside HTML no other tag has an effect. html_find_links sets the depth to 1 for this reason
    // before it records anchors.
    if (doc->depth == 0)
        return HTML_TAG_NONE;
    // Looks at the tag itself, not at name, which is empty for a declaration with a long first
    // word.
    if (p > ns && *ns == '!')
        return HTML_TAG_DECL;
    if (name == "BR" || (closing && (name == "BLOCKQUOTE" || name == "DIV")))
        return HTML_TAG_BREAK;
    if (name == "LI")
        return HTML_TAG_ITEM;
    if (!closing && (name == "STYLE" || name == "SCRIPT" || name == "TITLE"))
    {
        // "<script/>" has no content to hide, so raw stays HTML_RAW_NONE. e already lies before
        // the ">".
        bool self_closed = e > p && e[-1] == '/';
        if (!self_closed)
            info->raw = name == "STYLE" ? HTML_RAW_STYLE : name == "SCRIPT" ? HTML_RAW_SCRIPT : HTML_RAW_TITLE;
        return HTML_TAG_NONE;
    }
    int code = code_of(name);
    if (code == HTML_TAG_NONE)
        return HTML_TAG_NONE;
    if (code == HTML_TAG_PRE)
        doc->preformatted = closing ? 0 : 1;

    if (!doc->index)
    {
        doc->index = new (std::nothrow) HTMLRunIndex;
        if (!doc->index)
            return HTML_TAG_NO_MEMORY;
        for (HTMLRun* r = doc->first; r; r = r->next)
        {
            // Runs kept from before (anchors after HTMLFileFree mode 2).
            if (r->prev && r->start < r->prev->start)
                doc->index->sorted = false;
            // Open runs from before go into open_inserted rather than onto the stacks, which makes
            // close_run walk the list for them.
            if (r->kind < HTML_CLOSE && r->end == -1)
                doc->index->open_inserted.insert(r);
        }
    }
    auto* run = static_cast<HTMLRun*>(std::calloc(1, sizeof(HTMLRun)));
    if (!run)
        return HTML_TAG_NO_MEMORY;
    run->kind = closing ? code + HTML_CLOSE : code;
    run->tag = static_cast<char*>(std::malloc(len + 1));
    if (!run->tag)
    {
        std::free(run);
        return HTML_TAG_NO_MEMORY;
    }
    std::memcpy(run->tag, tag, len);
    run->tag[len] = 0;
    run->start = position;
    // Closing runs keep the -1 as well. The searches for open runs also compare the kind, so they
    // do not mistake one for an open run.
    run->end = -1;
    // A shortage here costs attributes but not the run: those linked so far stay, and the run is
    // still recorded.
    try
    {
        parse_attributes(run, code, p, e, doc->index->utf8);
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!record(doc, run, insert_mode == 1 ? 1 : 0))
    {
        html_run_free(run);
        return HTML_TAG_NO_MEMORY;
    }
    // Must follow record, since the search for the opening run goes back from the place of this
    // run in the list.
    if (closing)
        close_run(doc, run, insert_mode == 1 ? 1 : 0);
    return run->kind;
}

// Drops the HtmlTagInfo, so a caller does not learn of HTML tags or raw elements here. A NULL tag
// is answered with HTML_TAG_NO_TEXT.
int html_process_tag(HTMLFile* doc, int position, const char* tag, int insert_mode)
{
    HtmlTagInfo info;
    return html_classify(doc, position, tag, tag ? std::strlen(tag) : 0, insert_mode, &info);
}
