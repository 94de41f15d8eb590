// Bare web and mail addresses of a converted text, recorded as anchor runs.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "format/html_internal.h"

namespace {

// Byte classes: letters and digits, and the bytes that end a word (white space and NUL).
struct Classes
{
    bool alnum[256];
    bool end[256];
    constexpr Classes() : alnum{}, end{}
    {
        for (int c = 0; c < 256; c++)
            alnum[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        for (unsigned char c : {'\0', ' ', '\t', '\n', '\r', '\f', '\v'})
            end[c] = true;
    }
};
constexpr Classes kClass;

bool is_alnum(char c)
{
    return kClass.alnum[static_cast<unsigned char>(c)];
}

bool ends_word(char c)
{
    return kClass.end[static_cast<unsigned char>(c)];
}

// The address an anchor of word points to; "" when the word is none.
std::string address_of(const std::string& word)
{
    if (word.find("://") != std::string::npos)
        return word;
    std::string lower = word;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // A host prefix counts when the second character after it is a letter or digit.
    auto host = [&](const char* prefix) {
        size_t k = lower.find(prefix);
        return k != std::string::npos && k + 5 < lower.size() && is_alnum(lower[k + 5]);
    };
    if (host("www."))
        return "http://" + word;
    if (host("ftp."))
        return "ftp://" + word;
    if (word.find('@') != std::string::npos)
        return "mailto:" + (lower.compare(0, 7, "mailto:") == 0 ? word.substr(7) : word);
    return std::string();
}

// Closed position intervals of the anchor runs, sorted and merged, with a cursor for queries
// that never go back.
class Anchors
{
public:
    explicit Anchors(const HTMLFile* doc)
    {
        for (const HTMLRun* r = doc->first; r; r = r->next)
            if (r->kind == HTML_TAG_ANCHOR && r->end >= r->start)
                spans_.emplace_back(r->start, r->end);
        std::sort(spans_.begin(), spans_.end());
        std::vector<std::pair<long, long>> merged;
        for (const auto& s : spans_)
        {
            if (!merged.empty() && s.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, s.second);
            else
                merged.push_back(s);
        }
        spans_.swap(merged);
    }

    bool contains(long x)
    {
        while (cursor_ < spans_.size() && spans_[cursor_].second < x)
            cursor_++;
        return cursor_ < spans_.size() && spans_[cursor_].first <= x;
    }

private:
    std::vector<std::pair<long, long>> spans_;
    size_t cursor_ = 0;
};

// Walks the words of text (n bytes) and records the anchors of the addresses among them.
void find_words(HTMLFile* doc, const char* text, size_t n)
{
    bool utf8 = html_utf8();
    Anchors anchors(doc);
    long pos = 0; // positions leave out carriage returns
    size_t i = 0;
    while (i < n)
    {
        char c = text[i];
        if (!is_alnum(c))
        {
            if (c != '\r')
                pos++;
            i++;
            continue;
        }
        size_t j = i;
        // A word ends at white space (or a NUL byte, which no text holds).
        size_t limit = n - i > HTML_TAG_MAX ? i + HTML_TAG_MAX : n;
        while (j < limit && !ends_word(text[j]))
            j++;
        if (utf8 && j < n && !ends_word(text[j]))
            while (j > i + 1 && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80)
                j--; // a long word is cut between whole characters
        size_t len = j - i;
        while (len > 0 && !is_alnum(text[i + len - 1]) && text[i + len - 1] != '/')
            len--;
        long start = pos;
        long end = start + static_cast<long>(len);
        pos += static_cast<long>(j - i);

        bool high = false, dot = false;
        for (size_t k = 0; k < len; k++)
        {
            high |= static_cast<unsigned char>(text[i + k]) >= 128;
            dot |= text[i + k] == '.';
        }
        if (!high && dot && !anchors.contains(start) && !anchors.contains(end))
        {
            std::string address = address_of(std::string(text + i, len));
            if (!address.empty())
            {
                std::string tag = "<A HREF=\"" + address + "\">";
                html_process_tag(doc, static_cast<int>(start), tag.c_str(), 1);
                html_process_tag(doc, static_cast<int>(end), "</A>", 1);
            }
        }
        i = j;
    }
}

} // namespace

int html_find_links(HTMLFile* doc, const char* text)
{
    if (!doc)
        return 0;
    size_t n;
    if (!text || text == doc->text)
    {
        text = doc->text;
        n = text ? static_cast<size_t>(doc->length) : 0;
    }
    else
        n = std::strlen(text);
    if (!text)
        return 0;
    int saved_depth = doc->depth;
    doc->depth = 1;
    try
    {
        find_words(doc, text, n);
    }
    catch (const std::bad_alloc&)
    {
        // Memory ran short: the links found so far stay.
    }
    doc->depth = saved_depth;
    return 0;
}
