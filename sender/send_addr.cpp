// Address lists of the command line: "Name <address>", "address (Name)", comma-separated.
#include <cstring>
#include <string>

#include "sender/sender.h"

namespace {

// Turns the text of an address list into a linked list of SendAddr nodes and supplies the checks
// and clean-up steps for their parts. SendParseAddrList cuts the text with next_entry, skips blank
// pieces and hands the rest to parse_angle_form when it holds a '<', otherwise to
// parse_plain_form. Both fill in name and address through trimmed and unquoted, which wrap the
// in-place functions. Parsing judges no address; send_address_ok and send_recipient_ok do that
// separately. The list belongs to the caller, who releases it with SendFreeAddrList.
constexpr size_t kEntryMax = 251;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Works on a copy because send_trim_blanks edits in place. strncpy adds no zero when it fills the
// buffer, so the last byte is set by hand.
std::string trimmed(const std::string& s)
{
    char buf[SEND_TEXT_MAX + 1];
    std::strncpy(buf, s.c_str(), SEND_TEXT_MAX);
    buf[SEND_TEXT_MAX] = 0;
    send_trim_blanks(buf);
    return buf;
}

std::string unquoted(const std::string& s)
{
    char buf[SEND_TEXT_MAX + 1];
    std::strncpy(buf, s.c_str(), SEND_TEXT_MAX);
    buf[SEND_TEXT_MAX] = 0;
    send_strip_quotes(buf);
    return buf;
}

// Cuts the next entry from text at *pos.
std::string next_entry(const char* text, size_t* pos)
{
    size_t len = std::strlen(text);
    std::string entry;
    int depth = 0;
    bool quoted = false;
    int quoted_brackets = 0; // brackets opened inside the open quote
    size_t i = *pos;
    for (; i < len; i++)
    {
        // If the character after a full entry is a comma, it is the separator and is rightly used
        // up. *pos moves on in either case, which the caller's loop needs in order to end.
        if (entry.size() >= kEntryMax)
        {
            i++; // the character after a full entry is dropped
            break;
        }
        char c = text[i];
        // Parentheses and angle brackets share one depth. A stray ')' takes it below 0, which
        // still counts as outside, so the comma in "a), b" splits.
        if (c == ',' && depth <= 0 && !quoted)
        {
            i++;
            break;
        }
        switch (c)
        {
        case '"':
            quoted = !quoted;
            // Brackets left open inside quotes must not hide later commas: in "Smith (Bob" <a@x>,
            // b@y the '(' raises depth to 1, and the closing quote takes it back to 0.
            if (!quoted && quoted_brackets > 0 && quoted_brackets >= depth)
            {
                depth -= quoted_brackets;
                quoted_brackets = 0;
            }
            break;
        case '(':
            depth++;
            if (quoted)
                quoted_brackets++;
            break;
        case '<':
            // Outside brackets, a '<' with no '>' after it is not counted, or it would swallow the
            // commas of the remaining entries.
            if (depth != 0 || std::strchr(text + i + 1, '>'))
            {
                depth++;
                if (quoted)
                    quoted_brackets++;
            }
            break;
        case ')':
        case '>':
            depth--;
            break;
        default:
            break;
        }
        entry += c;
    }
    *pos = i;
    return entry;
}

// The name is the text on both sides of the brackets: Ann <a@x> Lee gives "Ann Lee" and "a@x". The
// entry must hold a '<'; a missing '>' is taken to stand at the end.
void parse_angle_form(std::string entry, SendAddr* a)
{
    size_t lt = entry.find('<');
    size_t gt = entry.find('>', lt);
    if (gt == std::string::npos)
    {
        entry += '>';
        gt = entry.size() - 1;
    }
    std::string name = trimmed(entry.substr(0, lt)) + entry.substr(gt + 1);
    a->name = unquoted(trimmed(name));
    a->address = trimmed(entry.substr(lt + 1, gt - lt - 1));
}

// The address is what stands before the first parenthesis, the name what stands inside: a@x (Ann
// (Lee)) gives "a@x" and "Ann (Lee)". An unclosed parenthesis makes the rest of the entry the
// name.
void parse_plain_form(const std::string& entry, SendAddr* a)
{
    std::string address, name;
    int depth = 0;
    bool after_comment = false;
    for (size_t i = 0; i < entry.size(); i++)
    {
        char c = entry[i];
        if (c == '(')
        {
            if (depth == 0)
            {
                if (!after_comment)
                    address = trimmed(address);
            }
            else
                name += c; // nested parentheses stay in the name
            depth++;
            continue;
        }
        if (c == ')' && depth > 0)
        {
            depth--;
            if (depth == 0)
            {
                after_comment = true;
                while (i + 1 < entry.size() && is_blank(entry[i + 1]))
                    i++;
            }
            else
                name += c;
            continue;
        }
        if (depth > 0)
            name += c;
        else if (!after_comment)
            address += c;
    }
    a->address = trimmed(address);
    a->name = unquoted(name);
}

bool blank_only(const std::string& s)
{
    for (char c : s)
        if (!is_blank(c))
            return false;
    return true;
}

} // namespace

// The buffer is edited in place and text beyond SEND_TEXT_MAX is cut off. Returns the new length,
// 0 for null.
int send_trim_blanks(char* text)
{
    if (!text)
        return 0;
    size_t len = strnlen(text, SEND_TEXT_MAX);
    text[len] = 0;
    size_t start = 0;
    while (start < len && is_blank(text[start]))
        start++;
    size_t end = len;
    while (end > start && is_blank(text[end - 1]))
        end--;
    std::memmove(text, text + start, end - start);
    text[end - start] = 0;
    return (int)(end - start);
}

// Peels matching pairs from the outside in, so "'Ann'" becomes Ann, while a text opening with "
// and ending with ' is left alone.
int send_strip_quotes(char* text)
{
    if (!text)
        return 0;
    size_t len = strnlen(text, SEND_TEXT_MAX);
    text[len] = 0;
    size_t start = 0, end = len;
    while (end > start && (text[start] == '"' || text[start] == '\''))
    {
        // A single mark would match itself below, and end would then drop under start and wrap the
        // unsigned length.
        if (end - start == 1)
        {
            start = end; // a lone quote mark
            break;
        }
        if (text[end - 1] != text[start])
            break;
        start++;
        end--;
    }
    std::memmove(text, text + start, end - start);
    text[end - start] = 0;
    return (int)(end - start);
}

bool send_address_ok(const std::string& address)
{
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>')
            return false;
    return true;
}

bool send_recipient_ok(const std::string& address)
{
    if (address.empty() || !send_address_ok(address))
        return false;
    // local-part "@" domain: the last "@" outside a quoted local part splits them.
    bool quoted = false;
    size_t at = std::string::npos;
    for (size_t i = 0; i < address.size(); i++)
    {
        char c = address[i];
        // An escaped quote mark does not end the quoted part. A backslash as the last character
        // leaves quoted set, so the address is refused.
        if (quoted && c == '\\')
            i++;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && is_blank(c))
            return false;
        else if (!quoted && c == '@')
            at = i;
    }
    if (quoted || at == std::string::npos || at == 0 || at + 1 == address.size())
        return false;
    return address.find_first_of("\"\\(),;:", at + 1) == std::string::npos;
}

SendAddr* SendParseAddrList(const char* text)
{
    if (!text || !*text)
        return nullptr;
    SendAddr* first = nullptr;
    SendAddr** tail = &first;
    size_t pos = 0, len = std::strlen(text);
    while (pos < len)
    {
        std::string entry = next_entry(text, &pos);
        if (blank_only(entry))
            continue; // "a@x," names no second addressee
        // Unwraps an entry quoted as a whole, "a@x" to a@x; "Ann" <a@x> ends in '>' and keeps its
        // quotes for the name.
        if (entry[0] == '"')
            while (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
                entry = entry.substr(1, entry.size() - 2);
        SendAddr* a = new SendAddr{std::string(), std::string(), nullptr};
        if (entry.find('<') != std::string::npos)
            parse_angle_form(entry, a);
        else
            parse_plain_form(entry, a);
        *tail = a;
        tail = &a->next;
    }
    return first;
}

void SendFreeAddrList(SendAddr* list)
{
    while (list)
    {
        SendAddr* next = list->next;
        delete list;
        list = next;
    }
}
