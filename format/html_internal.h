// Shared parts of the HTML conversion (html*.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "format/html.h"
#include "platform/uni/uni.h"

// ---------------------------------------------------------------------------------------------
// The display text as it is made: a zero-filled malloc buffer that the document takes over.
// Growing it when memory is short throws std::bad_alloc.

class HtmlOut
{
public:
    HtmlOut() = default;
    ~HtmlOut() { std::free(data_); }
    HtmlOut(const HtmlOut&) = delete;
    HtmlOut& operator=(const HtmlOut&) = delete;

    // Room for n characters and the terminating NUL.
    void reserve(size_t n)
    {
        if (n + 1 > cap_)
            grow(n + 1);
    }
    HtmlOut& operator+=(char c)
    {
        if (len_ + 2 > cap_)
            grow(len_ + 2);
        data_[len_++] = c;
        return *this;
    }
    void append(const char* p, size_t n)
    {
        if (len_ + n + 1 > cap_)
            grow(len_ + n + 1);
        std::memcpy(data_ + len_, p, n);
        len_ += n;
    }
    void append(const char* p, const char* e) { append(p, static_cast<size_t>(e - p)); }
    HtmlOut& operator+=(const char* s)
    {
        append(s, std::strlen(s));
        return *this;
    }
    HtmlOut& operator+=(const std::string& s)
    {
        append(s.data(), s.size());
        return *this;
    }
    bool empty() const { return len_ == 0; }
    char back() const { return data_[len_ - 1]; }
    void pop_back() { data_[--len_] = 0; }
    size_t size() const { return len_; }
    size_t capacity() const { return cap_; }
    // Hands the buffer (NUL-terminated, zero-filled beyond the text) to the caller.
    char* release()
    {
        reserve(len_);
        char* d = data_;
        data_ = nullptr;
        len_ = cap_ = 0;
        return d;
    }

private:
    void grow(size_t need)
    {
        size_t cap = cap_ * 2 > need ? cap_ * 2 : need;
        if (cap < 16)
            cap = 16;
        char* d = static_cast<char*>(cap_ ? std::realloc(data_, cap) : std::calloc(1, cap));
        if (!d)
            throw std::bad_alloc();
        if (cap_)
            std::memset(d + cap_, 0, cap - cap_);
        data_ = d;
        cap_ = cap;
    }

    char* data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Characters of the process code page (html_entities.cpp)

// True when the process code page is UTF-8.
bool html_utf8();
// Bytes of the first max_chars whole characters of text (len bytes): UTF-8 characters when utf8
// is set (a byte that starts no valid sequence counts as one), else bytes.
size_t html_cut(const char* text, size_t len, size_t max_chars, bool utf8);
// Length of the UTF-8 character at p (1 for a byte that starts no valid sequence).
size_t html_utf8_len(const unsigned char* p, size_t left);

// The code of a named reference (name of len bytes, exact case): the table's value, 0 for the
// empty row, -1 for a name not in the table.
int html_entity_code(const char* name, size_t len);

// Writes characters given by code into the process code page. Codes 128 to 159 stand for
// their Windows-1252 characters, as in HTML; others are Unicode.
class HtmlCharWriter
{
public:
    HtmlCharWriter();
    ~HtmlCharWriter();
    HtmlCharWriter(const HtmlCharWriter&) = delete;
    HtmlCharWriter& operator=(const HtmlCharWriter&) = delete;
    // Appends the character; false (nothing appended) for a code that is no character
    // (0, a surrogate, above U+10FFFF). A character the code page lacks is written "?".
    bool append(HtmlOut& out, uint32_t code);

private:
    bool utf8_;
    UconvObject obj_ = nullptr; // the process code page, made on first use
    bool obj_failed_ = false;
    std::unordered_map<uint32_t, std::string> cache_;
};

// ---------------------------------------------------------------------------------------------
// Tags (html_tag.cpp)

// Elements whose text is not shown.
enum
{
    HTML_RAW_NONE = 0,
    HTML_RAW_STYLE = 1,
    HTML_RAW_SCRIPT = 2,
    HTML_RAW_TITLE = 3,
};

struct HtmlTagInfo
{
    bool html = false; // an HTML tag, opening or closing (never output)
    int raw = HTML_RAW_NONE; // an opening STYLE, SCRIPT or TITLE at depth 1 or more
};

// html_process_tag on a tag of len bytes, telling the walk what else it needs.
int html_classify(HTMLFile* doc, int position, const char* tag, size_t len, int insert_mode,
                  HtmlTagInfo* info);
// Name of a raw element ("STYLE", ...).
const char* html_raw_name(int raw);
// Frees the run index of a document (runs stay).
void html_index_free(HTMLFile* doc);
// Rebuilds the index after runs were removed.
void html_index_rebuild(HTMLFile* doc);
// Frees one run with its tag text and attributes (not unlinked).
void html_run_free(HTMLRun* run);
