// The 0xDE line format of the text lists and indexes (folder.bag, folder.ini, filters.lst,
// assoc.db, sigs.lst, creplies.lst, addr.db, group.db, books.db): one record a line, every
// field followed by the byte 0xDE (the last one too), the single byte 0xE1 for an empty text,
// and in the fields that say so a line feed and a carriage return as 0xE2 and 0xE3.
//
// Everything a writer needs is inline here (the sender program writes index lines without
// linking core); the line-end decoder and the blank-trimming reader are in fieldline.cpp.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

inline constexpr char FIELD_END = '\xDE';   // follows every field
inline constexpr char FIELD_EMPTY = '\xE1'; // an empty text field
inline constexpr char FIELD_LF = '\xE2';    // a line feed inside a field
inline constexpr char FIELD_CR = '\xE3';    // a carriage return inside a field

// Calls on_field(i, begin, end) for each of up to max fields at the front of a line (begin and
// end offsets of the bytes before its 0xDE). *rest (when given) gets what follows the last
// field split. Returns the number of fields.
template <typename Fn>
inline size_t field_split_each(std::string_view line, size_t max, std::string_view* rest, Fn on_field)
{
    size_t count = 0, start = 0;
    while (count < max)
    {
        const void* at = std::memchr(line.data() + start, FIELD_END, line.size() - start);
        if (!at)
            break;
        size_t end = (size_t)(static_cast<const char*>(at) - line.data());
        on_field(count++, start, end);
        start = end + 1;
    }
    if (rest)
        *rest = line.substr(start);
    return count;
}

// Splits up to max fields off the front of a line, each the bytes before its 0xDE.
inline size_t field_split(std::string_view line, std::string_view* fields, size_t max, std::string_view* rest = nullptr)
{
    return field_split_each(line, max, rest,
                            [&](size_t i, size_t begin, size_t end) { fields[i] = line.substr(begin, end - begin); });
}

// field_split on a line that may be changed: each field is cut in place (the 0xDE after it
// becomes its terminator) and fields[i] points at it.
inline size_t field_split_in_place(char* line, size_t len, const char** fields, size_t max,
                                   std::string_view* rest = nullptr)
{
    return field_split_each(std::string_view(line, len), max, rest, [&](size_t i, size_t begin, size_t end) {
        line[end] = 0;
        fields[i] = line + begin;
    });
}

// True for an empty text field: no byte at all, or the single byte 0xE1. A longer field that
// begins with 0xE1 is text (in UTF-8 that byte begins many characters).
inline bool field_is_empty(std::string_view field)
{
    return field.empty() || (field.size() == 1 && field[0] == FIELD_EMPTY);
}

// The text of a text field: "" for an empty one.
inline std::string_view field_text(std::string_view field)
{
    return field_is_empty(field) ? std::string_view() : field;
}

// Appends a field as it stands, then 0xDE.
inline void field_put(std::string* out, std::string_view text)
{
    out->append(text);
    out->push_back(FIELD_END);
}

// Appends a text field: 0xE1 for an empty text.
inline void field_put_text(std::string* out, std::string_view text)
{
    field_put(out, text.empty() ? std::string_view(&FIELD_EMPTY, 1) : text);
}

// Appends a decimal number field.
template <typename T>
inline void field_put_number(std::string* out, T value)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    field_put(out, std::string_view(buf, (size_t)(r.ptr - buf)));
}

// Appends text with every line feed as 0xE2 and every carriage return as 0xE3.
inline void field_encode_line_ends(std::string_view text, std::string* out)
{
    out->reserve(out->size() + text.size());
    for (char c : text)
        out->push_back(c == '\n' ? FIELD_LF : c == '\r' ? FIELD_CR : c);
}

// True when a valid UTF-8 character begins with the 0xE2 or 0xE3 at text[i].
bool field_begins_utf8(std::string_view text, size_t i);

// The stored text with 0xE2 and 0xE3 back as line feed and carriage return, where they do not
// begin a valid UTF-8 character (which they do in many texts: dashes, quotes, the euro sign).
std::string field_decode_line_ends(std::string_view stored);

// Reads the fields of a line with the string-pair tokenizer's rule, its keep flags off (the
// address files and the account's sigs.lst and creplies.lst): each split cuts at the next
// 0xDE; both parts lose blanks at their ends and a double-quoted stretch that opens them loses
// its quotes (keeping what it holds, 0xDE included); a part ends at a line feed. The text right
// of a split is cut in place, so a line costs time in its length, not its length times its
// fields.
class FieldTokens
{
public:
    // empty_marks: a part that is the single byte 0xE1 reads as "".
    explicit FieldTokens(const char* line, bool empty_marks = false) : buf_(line), empty_marks_(empty_marks) {}

    // The next field; false when no 0xDE is left (the text stays as it was).
    bool next(std::string* field);
    // The last field: split off when a 0xDE follows it, else what is left.
    std::string last();
    // What is left right of the last split.
    const char* rest() const { return buf_.c_str() + pos_; }
    // The tokenizer's code of the last split: 0 split, 2 no 0xDE left.
    int rc() const { return rc_; }

private:
    std::string value(std::string s) const;

    std::string buf_;
    size_t pos_ = 0;
    bool clean_ = false; // no line feed left in buf_ (known only once it was looked for)
    bool empty_marks_;
    int rc_ = 0;
    std::string left_;
};
