// The 0xDE line format: the line-end decoder and the blank-trimming field reader.
#include "core/fieldline.h"

#include "core/utils_str.h"

namespace {

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

bool field_begins_utf8(std::string_view text, size_t i)
{
    // 0xE2 and 0xE3 lead three-byte characters (U+2000 to U+3FFF, none of them surrogates or
    // overlong forms), so two continuation bytes after them make a valid character.
    return i + 2 < text.size() && continuation((unsigned char)text[i + 1]) && continuation((unsigned char)text[i + 2]);
}

std::string field_decode_line_ends(std::string_view stored)
{
    std::string out;
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); i++)
    {
        char c = stored[i];
        if ((c == FIELD_LF || c == FIELD_CR) && !field_begins_utf8(stored, i))
            out += c == FIELD_LF ? '\n' : '\r';
        else
            out += c;
    }
    return out;
}

bool FieldTokens::next(std::string* field)
{
    const char* text = rest();
    const char* sep = std::strchr(text, FIELD_END);
    if (!sep)
    {
        rc_ = 2;
        return false;
    }
    rc_ = 0;
    strpair_extract_part(text, FIELD_END, 0, 0, 0, &left_);
    *field = value(left_);
    size_t start = size_t(sep - buf_.c_str()) + 1;
    size_t p = start;
    while (p < buf_.size() && is_blank(buf_[p]))
        p++;
    if (p < buf_.size() && buf_[p] == '"')
    {
        // The right part opens with a quoted stretch: it is cut as the tokenizer cuts it.
        std::string right;
        strpair_extract_part(buf_.c_str() + start, '\0', 0, 0, 0, &right);
        buf_.swap(right);
        pos_ = 0;
        clean_ = buf_.find('\n') == std::string::npos; // a quoted stretch keeps its line feeds
        return true;
    }
    size_t e = buf_.size();
    if (!clean_)
    {
        size_t lf = buf_.find('\n', p);
        if (lf != std::string::npos)
            e = lf;
        clean_ = true;
    }
    while (e > p && is_blank(buf_[e - 1]))
        e--;
    buf_.resize(e);
    pos_ = p;
    return true;
}

std::string FieldTokens::last()
{
    std::string f;
    if (next(&f))
        return f;
    return value(rest());
}

std::string FieldTokens::value(std::string s) const
{
    if (empty_marks_ && s.size() == 1 && s[0] == FIELD_EMPTY)
        return std::string();
    return s;
}
