// Address list parser.
#include "format/addrlist.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/url.h"
#include "format/encode.h"
#include "format/header.h"

namespace {

// Turns the text of an address header into a doubly linked list of nodes with a name and an
// address. The parser walks the text once and collects one entry at a time, marking characters
// that came after a backslash so that later steps do not take them for syntax. Each finished entry
// is split into name and address, trimmed, decoded and linked at the tail; an entry without either
// is dropped. A call without text first fetches a header value and then parses that. The caller
// owns the list and frees it from its head.
constexpr size_t kPartMax = 255; // longest name or address kept

// One character of an entry; a literal one (taken after a backslash) is never syntax.
struct EntryChar
{
    char c;
    bool literal;
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        b++;
    while (e > b && is_blank(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

// Cuts s to at most max bytes without splitting a UTF-8 character; true when it was longer.
bool cut_part(std::string& s, size_t max)
{
    if (s.size() <= max)
        return false;
    // s[n] is the first byte to be dropped, so a continuation byte there means the cut falls
    // inside a character. With max 255 and a two-byte character at 254 and 255, n steps back to
    // 254 and the whole character goes.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        n--;
    s.resize(n);
    return true;
}

// Index of the first (or last) syntax character c at or after from, or npos.
size_t find_syntax(const std::vector<EntryChar>& e, char c, size_t from, bool last)
{
    size_t found = std::string::npos;
    for (size_t i = from; i < e.size(); i++)
        if (!e[i].literal && e[i].c == c)
        {
            found = i;
            if (!last)
                break;
        }
    return found;
}

std::string text_of(const std::vector<EntryChar>& e, size_t from, size_t to)
{
    std::string s;
    for (size_t i = from; i < to && i < e.size(); i++)
        s += e[i].c;
    return s;
}

// Decoded first, then kept to kPartMax bytes, so an encoded word is never cut in half.
char* decoded_copy(const std::string& s)
{
    // When the decoder gives nothing, the raw text is used instead. The result is a heap copy that
    // the node owns.
    char* d = DecodeMIMEHeader(s.c_str());
    std::string text = d ? d : s;
    std::free(d);
    cut_part(text, kPartMax);
    return strdup(text.c_str());
}

// Appends the node of one entry to the list; nothing when it holds no address.
void add_entry(const std::vector<EntryChar>& entry, NameAndId** head, NameAndId** tail)
{
    // Unescaped quotes have done their work in the caller's comma search and are dropped here; a
    // quote after a backslash is literal and stays in the text.
    std::vector<EntryChar> e;
    e.reserve(entry.size());
    for (const EntryChar& ch : entry)
        if (ch.literal || ch.c != '"')
            e.push_back(ch);

    std::string name, address;
    // The last bracket opens the address, so an earlier one stays in the name: "a <b <x@y>" gives
    // the name "a <b" and the address "x@y".
    size_t lt = find_syntax(e, '<', 0, true);
    if (lt != std::string::npos)
    {
        size_t gt = find_syntax(e, '>', lt + 1, false);
        name = text_of(e, 0, lt);
        if (gt == std::string::npos)
            address = text_of(e, lt + 1, e.size());
        else
        {
            address = text_of(e, lt + 1, gt);
            // Text after the closing bracket joins the name, so nothing of the entry is lost.
            name += text_of(e, gt + 1, e.size());
        }
    }
    else
    {
        size_t open = find_syntax(e, '(', 0, false);
        if (open == std::string::npos)
            address = text_of(e, 0, e.size());
        else
        {
            address = text_of(e, 0, open);
            size_t close = find_syntax(e, ')', open + 1, false);
            if (close == std::string::npos)
                name = text_of(e, open + 1, e.size());
            else
            {
                name = text_of(e, open + 1, close);
                address += text_of(e, close + 1, e.size());
            }
        }
    }
    // An overlong part is only logged here; decoded_copy shortens it after decoding.
    if (name.size() > kPartMax || address.size() > kPartMax)
        log_vwrite(1, 4, "ParseMakeNameAndIdList: Malformed address [%s]", text_of(entry, 0, entry.size()).c_str());

    name = trim(name);
    address = trim(address);
    // Trimmed again because removing a scheme can leave blanks in front.
    address = trim(UrlSkipScheme(address.c_str()));
    // An entry with a name but an empty address, such as "Ann <>", uses the name for both.
    if (address.empty())
        address = name;
    if (address.empty())
        return;

    NameAndId* node = nullptr;
    if (!ParseNameAndIdCreate(&node))
        return;
    node->address = decoded_copy(address);
    // Without a name the address stands in for it, copied from the node because that text is
    // already decoded and cut.
    node->name = name.empty() ? strdup(node->address ? node->address : "") : decoded_copy(name);
    if (!node->address || !node->name)
    {
        // The node is not linked yet, so freeing it here leaves the list as it was.
        log_alloc_error("ParseMakeNameAndIdList", static_cast<unsigned>(address.size() + name.size() + 2));
        std::free(node->address);
        std::free(node->name);
        std::free(node);
        return;
    }
    if (!*head)
        *head = node;
    else
    {
        (*tail)->next = node;
        node->prev = *tail;
    }
    *tail = node;
}

} // namespace

NameAndId* ParseMakeNameAndIdList(const char* text, const char* header, MessageRecord* message, const char* path)
{
    if (!text)
    {
        // The named header of the message (its header cache) or of the file at path.
        if (!header || (!message && !path))
            return nullptr;
        char* value = ParseGetHeaderValue2(message, path, header);
        if (!value)
            return nullptr;
        // The inner call passes a text and so cannot come back to this branch; an empty header
        // value gives no list.
        NameAndId* list = *value ? ParseMakeNameAndIdList(value, nullptr, nullptr, nullptr) : nullptr;
        std::free(value);
        return list;
    }
    if (!*text)
        return nullptr;
    const size_t n = std::strlen(text);
    NameAndId* head = nullptr;
    NameAndId* tail = nullptr;
    size_t i = 0;
    for (;;)
    {
        std::vector<EntryChar> entry;
        bool quotes = false, at = false, by_comma = false;
        int nesting = 0;
        for (; i < n; i++)
        {
            char c = text[i];
            if (c == '\\')
            {
                // A backslash at the very end has nothing to escape and becomes a blank, which
                // trimming removes.
                if (i + 1 < n)
                    entry.push_back({text[++i], true});
                else
                    entry.push_back({' ', true});
                continue;
            }
            if (c == '"')
                quotes = !quotes;
            else if (!quotes)
            {
                if (c == '(' || c == '<')
                    nesting++;
                else if (c == ')' || c == '>')
                    nesting--;
                else if (c == ',' && nesting == 0 && at)
                {
                    by_comma = true;
                    break;
                }
            }
            if (c == '@')
                at = true;
            entry.push_back({c, false});
        }
        // A comma splits only at nesting 0, so this can be reported only for the entry that runs
        // to the end of the text. That entry is still added.
        if (nesting != 0)
            log_vwrite(2, 2, "ParseMakeNameAndIdList: Unbalanced parens [%d], missing %s paren. input [%s]", nesting,
                       nesting > 0 ? "closing" : "opening", text);
        add_entry(entry, &head, &tail);
        if (!by_comma)
            break;
        i++; // the comma that ended the entry
    }
    // Only prev is closed into a ring: a single node points at itself, while the last node's next
    // stays NULL and ends forward walks.
    if (head)
        head->prev = tail;
    return head;
}

NameAndId* ParseNameAndIdCreate(NameAndId** place)
{
    // Zeroed memory gives NULL strings and links, so a node can be freed before its strings are
    // set.
    auto* node = static_cast<NameAndId*>(std::calloc(1, sizeof(NameAndId)));
    if (!node)
    {
        log_alloc_error("ParseNameAndIdCreate", sizeof(NameAndId));
        if (place)
            *place = nullptr;
        return nullptr;
    }
    node->in_use = 1;
    node->stamp = std::time(nullptr);
    if (place)
        *place = node;
    return node;
}

int ParseFreeNameAndIdList(NameAndId** place)
{
    if (!place || !*place)
        return 0;
    NameAndId* node = *place;
    // Only the head's mark is tested; when it is 0, nothing is freed and *place keeps its value.
    if (!node->in_use)
        return 0;
    int count = 0;
    while (node)
    {
        NameAndId* next = node->next;
        std::free(node->name);
        std::free(node->address);
        std::free(node);
        count++;
        node = next;
    }
    *place = nullptr;
    return count;
}
