// Dialog templates: the parser of the text format (resources/dialogs/README.md). It reads the
// whole text into tokens, then the statements; anything it does not expect is refused with the
// line and the reason, and nothing is read outside the text.
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/pm/pm_dlg_internal.h"

namespace {

// Turns the text of one dialog into a PmDlgTemplate in two passes. Lexer::run cuts the whole text
// into Tok values that carry their line number, and closes the list with an END token. Parser::run
// then walks that list with one token of look-ahead and fills the template. Both report an error
// by throwing Fail, which pm_dlg_parse catches and turns into a "name:line: reason" message. The
// parser does no bounds checks of its own: it relies on the END token, which next() never steps
// past.
struct Tok
{
    enum Kind
    {
        WORD,
        NUM,
        STR,
        END,
    };
    Kind kind = END;
    std::string s;   // WORD, STR
    int64_t num = 0; // NUM
    int line = 0;
};

// Thrown at the first error, so there is no recovery and a parse yields one message at most. It
// does not leave pm_dlg_parse.
struct Fail
{
    int line;
    std::string why;
};

std::string quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// Valid UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool valid_utf8(const std::string& s)
{
    size_t i = 0, n = s.size();
    while (i < n)
    {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x80)
        {
            i++;
            continue;
        }
        int len;
        uint32_t cp;
        // The lead byte gives the length and the top bits of the code point. For E2 82 AC, len is
        // 3 and cp starts as 2, becomes 0x82 after the second byte and 0x20AC after the third. A
        // continuation byte in this place fits none of the patterns and is refused.
        if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        // A sequence cut off by the end of the string is refused before the loop could read past
        // it.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; k++)
        {
            unsigned char cc = (unsigned char)s[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs each length, indexed by len, which is 2 to 4 here. C0 80
        // decodes to 0, below 0x80, and is refused as overlong.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Holds a reference to the text, not a copy, so the string must outlive the lexer; the tokens own
// their strings. line_ goes up only in skip_space, which is enough because a quoted text cannot
// contain a raw newline.
class Lexer
{
public:
    explicit Lexer(const std::string& t) : t_(t) {}

    std::vector<Tok> run()
    {
        std::vector<Tok> out;
        // A leading UTF-8 byte order mark is stepped over, as its bytes would otherwise end in the
        // unexpected byte error below. A text shorter than three bytes simply does not match.
        if (t_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            i_ = 3;
        for (;;)
        {
            skip_space();
            Tok tok;
            tok.line = line_;
            // A fresh Tok has the kind END, so pushing it unchanged closes the list, even for an
            // empty text.
            if (i_ >= t_.size())
            {
                out.push_back(tok);
                return out;
            }
            char c = t_[i_];
            if (c == '"')
                string_tok(&tok);
            else if (isdigit((unsigned char)c) ||
                     (c == '-' && i_ + 1 < t_.size() && isdigit((unsigned char)t_[i_ + 1])))
                number_tok(&tok);
            else if (isalpha((unsigned char)c) || c == '_')
            {
                tok.kind = Tok::WORD;
                while (i_ < t_.size() && (isalnum((unsigned char)t_[i_]) || t_[i_] == '_'))
                    tok.s += t_[i_++];
            }
            else
            {
                char buf[48];
                if (isprint((unsigned char)c))
                    snprintf(buf, sizeof buf, "unexpected character '%c'", c);
                else
                    snprintf(buf, sizeof buf, "unexpected byte 0x%02X", (unsigned char)c);
                throw Fail{line_, buf};
            }
            out.push_back(std::move(tok));
        }
    }

private:
    // The comment loop stops on the newline instead of taking it, so that the outer loop still
    // counts the line.
    void skip_space()
    {
        while (i_ < t_.size())
        {
            char c = t_[i_];
            if (c == '\n')
                line_++, i_++;
            else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
                i_++;
            else if (c == '#')
                while (i_ < t_.size() && t_[i_] != '\n')
                    i_++;
            else
                break;
        }
    }

    // Entered with i_ on the opening quote, left with i_ behind the closing one. tok->s collects
    // the text with its escapes resolved, so the length limit and the UTF-8 check apply to the
    // result, not to the spelling in the file.
    void string_tok(Tok* tok)
    {
        tok->kind = Tok::STR;
        i_++;
        for (;;)
        {
            if (i_ >= t_.size() || t_[i_] == '\n')
                throw Fail{tok->line, "text not closed with \""};
            char c = t_[i_++];
            if (c == '"')
                break;
            if (c == '\\')
            {
                // A backslash as the very last byte gives 0, which ends in the default case and is
                // refused like an unknown escape.
                char e = i_ < t_.size() ? t_[i_++] : 0;
                switch (e)
                {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case '"':
                case '\\':
                    c = e;
                    break;
                default:
                    throw Fail{line_,
                               std::string("unknown escape \\") + (isprint((unsigned char)e) ? std::string(1, e) : "")};
                }
            }
            else if (c == 0)
                throw Fail{line_, "NUL byte in a text"};
            // Tested before the append, so a text of exactly PM_DLG_MAX_TEXT bytes still passes.
            if (tok->s.size() >= PM_DLG_MAX_TEXT)
                throw Fail{tok->line, "text longer than " + std::to_string(PM_DLG_MAX_TEXT) + " bytes"};
            tok->s += c;
        }
        if (!valid_utf8(tok->s))
            throw Fail{tok->line, "text is not valid UTF-8"};
    }

    // Reads decimal or 0x hexadecimal after an optional minus sign: 0x1F gives 31 and -0x10 gives
    // -16. The magnitude may reach 0xFFFFFFFF; the narrower ranges are checked by the parser.
    void number_tok(Tok* tok)
    {
        tok->kind = Tok::NUM;
        bool neg = t_[i_] == '-';
        if (neg)
            i_++;
        int base = 10;
        if (t_[i_] == '0' && i_ + 1 < t_.size() && (t_[i_ + 1] == 'x' || t_[i_ + 1] == 'X'))
        {
            base = 16;
            i_ += 2;
        }
        size_t start = i_;
        uint64_t v = 0;
        while (i_ < t_.size() && isxdigit((unsigned char)t_[i_]))
        {
            char c = t_[i_];
            int d = isdigit((unsigned char)c) ? c - '0' : (tolower((unsigned char)c) - 'a' + 10);
            // The loop takes hexadecimal digits in both bases. In decimal, the letter in 12a stops
            // it here, and the check after the loop then refuses the number.
            if (d >= base)
                break;
            v = v * base + d;
            // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication
            // and cannot overflow 64 bits.
            if (v > 0xFFFFFFFFull)
                throw Fail{line_, "number too large"};
            i_++;
        }
        // Catches 0x without digits, where i_ has not moved from start, and a number that runs
        // into a letter or an underscore, such as 10px.
        if (i_ == start || (i_ < t_.size() && (isalnum((unsigned char)t_[i_]) || t_[i_] == '_')))
            throw Fail{line_, "malformed number"};
        tok->num = neg ? -(int64_t)v : (int64_t)v;
    }

    const std::string& t_;
    size_t i_ = 0;
    int line_ = 1;
};

// The words that end a list of style names in flags(). A new statement word has to be added here
// too, or a list in front of it would take it for a style name.
const std::set<std::string> kKeywords = {"dialog", "control", "end", "at", "size", "frame", "style", "font", "hidden"};

bool is_keyword(const Tok& t)
{
    return t.kind == Tok::WORD && kKeywords.count(t.s);
}

std::string describe(const Tok& t)
{
    switch (t.kind)
    {
    case Tok::WORD:
        return quoted(t.s);
    case Tok::NUM:
        return "the number " + std::to_string(t.num);
    case Tok::STR:
        return "a text";
    default:
        return "the end of the file";
    }
}

// The token list is not changed while parsing, so references from peek() and next() stay valid
// after pos_ has moved on.
class Parser
{
public:
    explicit Parser(std::vector<Tok> toks) : toks_(std::move(toks)) {}

    void run(PmDlgTemplate* t)
    {
        const Tok& first = next();
        if (first.kind != Tok::WORD || first.s != "dialog")
            throw Fail{first.line, "a template begins with \"dialog <id>\", not " + describe(first)};
        t->id = (ULONG)number(1, 65535, "dialog id");
        if (peek().kind == Tok::STR)
            t->title = next().s;
        // Set before the attributes are read, so that a frame statement replaces this default as a
        // whole.
        t->fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
        dialog_attrs(t, first.line);
        std::set<ULONG> ids;
        while (peek().kind == Tok::WORD && peek().s == "control")
        {
            if (t->items.size() >= PM_DLG_MAX_ITEMS)
                throw Fail{peek().line, "more than " + std::to_string(PM_DLG_MAX_ITEMS) + " controls"};
            PmDlgItem it = control();
            // Id 0 may be used by several controls; other ids must be unique within the dialog.
            if (it.id && !ids.insert(it.id).second)
                throw Fail{it.line, "control id " + std::to_string(it.id) + " used twice"};
            t->items.push_back(std::move(it));
        }
        const Tok& e = next();
        if (e.kind != Tok::WORD || e.s != "end")
            throw Fail{e.line, "expected \"control\" or \"end\", found " + describe(e)};
        const Tok& after = next();
        if (after.kind != Tok::END)
            throw Fail{after.line, "nothing may follow \"end\" (one dialog per file)"};
    }

private:
    const Tok& peek() const { return toks_[pos_]; }
    const Tok& next()
    {
        const Tok& t = toks_[pos_];
        if (t.kind != Tok::END)
            pos_++;
        return t;
    }

    // Both bounds are inclusive. The range is checked before callers cast the result to LONG or
    // ULONG, so the cast cannot change the value.
    int64_t number(int64_t lo, int64_t hi, const char* what)
    {
        const Tok& t = next();
        if (t.kind != Tok::NUM)
            throw Fail{t.line, std::string("expected ") + what + " (a number), found " + describe(t)};
        if (t.num < lo || t.num > hi)
            throw Fail{t.line, std::string(what) + " " + std::to_string(t.num) + " is outside " + std::to_string(lo) +
                                   ".." + std::to_string(hi)};
        return t.num;
    }

    std::string text(const char* what)
    {
        const Tok& t = next();
        if (t.kind != Tok::STR)
            throw Fail{t.line, std::string("expected ") + what + " (a quoted text), found " + describe(t)};
        return t.s;
    }

    // The caller supplies the set, one for the dialog's attributes and a new one per control, so
    // the same word may appear again in the next control.
    void once(std::set<std::string>* seen, const Tok& kw)
    {
        if (!seen->insert(kw.s).second)
            throw Fail{kw.line, quoted(kw.s) + " given twice"};
    }

    // Names (or numbers) up to the next statement, ORed.
    ULONG flags(const Tok& kw, const char* const* prefixes, const std::string& cls)
    {
        ULONG v = 0;
        int n = 0;
        // The list ends at a keyword, a quoted text or the end of the file. Names and numbers may
        // be mixed, and the numbers 1 and 4 give 5. A misspelled statement word after a list is
        // therefore reported as an unknown name.
        while ((peek().kind == Tok::WORD && !is_keyword(peek())) || peek().kind == Tok::NUM)
        {
            const Tok& t = next();
            n++;
            if (t.kind == Tok::NUM)
            {
                if (t.num < 0)
                    throw Fail{t.line, "a style number cannot be negative"};
                v |= (ULONG)t.num;
                continue;
            }
            ULONG f;
            bool wrong;
            if (!pm_dlg_style_value(t.s, prefixes, &f, &wrong))
                throw Fail{t.line, wrong ? t.s + " is not a " + kw.s + " of " + cls : "unknown name " + t.s};
            v |= f;
        }
        if (!n)
            throw Fail{kw.line, quoted(kw.s) + " needs at least one name"};
        return v;
    }

    std::string font(const char* what)
    {
        // Taken before text() consumes the token, so that the error names the line of the font
        // itself.
        int line = peek().line;
        std::string f = text(what);
        size_t dot = f.find('.');
        // One to three digits, a dot and a face that is not empty. In "9.WarpSans" dot is 1, which
        // passes; "10." fails because nothing follows the dot, and "1000.X" because dot is 4.
        bool ok = dot != std::string::npos && dot > 0 && dot <= 3 && dot + 1 < f.size();
        for (size_t i = 0; ok && i < dot; i++)
            ok = isdigit((unsigned char)f[i]) != 0;
        if (!ok)
            throw Fail{line, "font " + quoted(f) + " is not of the form \"points.face\" (\"9.WarpSans\")"};
        return f;
    }

    // line is that of the dialog statement and serves the error for a missing size. The statements
    // may come in any order. The loop leaves the first "control", "end" or token that is not a
    // word for run() to judge.
    void dialog_attrs(PmDlgTemplate* t, int line)
    {
        std::set<std::string> seen;
        for (;;)
        {
            const Tok& kw = peek();
            if (kw.kind != Tok::WORD || kw.s == "control" || kw.s == "end")
                break;
            next();
            once(&seen, kw);
            if (kw.s == "at")
            {
                if (peek().kind == Tok::WORD && peek().s == "center")
                {
                    next();
                    t->center = true;
                }
                else
                {
                    t->center = false;
                    t->x = (LONG)number(-32768, 32767, "x");
                    t->y = (LONG)number(-32768, 32767, "y");
                }
            }
            else if (kw.s == "size")
            {
                t->cx = (LONG)number(1, 32767, "width");
                t->cy = (LONG)number(1, 32767, "height");
            }
            else if (kw.s == "frame")
            {
                // Accepted only directly after "frame". It cannot be combined with names, since a
                // name after it would be read as the next statement.
                if (peek().kind == Tok::WORD && peek().s == "none")
                {
                    next();
                    t->fcf = 0;
                }
                else
                    t->fcf = flags(kw, pm_dlg_fcf_prefixes, "a dialog frame");
            }
            else if (kw.s == "style")
                t->style = flags(kw, pm_dlg_frame_prefixes, "a dialog");
            else if (kw.s == "font")
                t->font = font("a font");
            else
                throw Fail{kw.line, "unknown dialog statement " + quoted(kw.s)};
        }
        if (!seen.count("size"))
            throw Fail{line, "the dialog has no \"size\""};
    }

    PmDlgItem control()
    {
        const Tok& kw = next();
        PmDlgItem it;
        it.line = kw.line;
        const char* const* prefixes = nullptr;
        std::string cls_name;
        const Tok& c = next();
        if (c.kind == Tok::WORD)
        {
            if (!pm_dlg_class(c.s, &it.cls, &prefixes))
                throw Fail{c.line,
                           quoted(c.s) +
                               " is not a control class (WC_BUTTON, WC_ENTRYFIELD ... or a quoted private class)"};
            cls_name = c.s;
        }
        else if (c.kind == Tok::STR && !c.s.empty() && c.s.size() < 256)
        {
            it.cls = c.s;
            cls_name = quoted(c.s);
        }
        else
            throw Fail{c.line, "expected the control's class after \"control\", found " + describe(c)};
        const Tok& id = next();
        if (id.kind == Tok::WORD && (id.s == "DID_OK" || id.s == "DID_CANCEL"))
            it.id = id.s == "DID_OK" ? DID_OK : DID_CANCEL;
        else if (id.kind == Tok::NUM && id.num >= 0 && id.num <= 65535)
            it.id = (ULONG)id.num;
        else
            throw Fail{id.line, "expected the control's id (0..65535, DID_OK or DID_CANCEL), found " + describe(id)};
        if (it.id >= FID_CLIENT && it.id <= FID_HORZSCROLL)
            throw Fail{id.line, "control id " + std::to_string(it.id) + " is a frame control's"};
        if (peek().kind == Tok::STR)
            it.text = next().s;
        std::set<std::string> seen;
        bool hidden = false;
        for (;;)
        {
            const Tok& a = peek();
            if (a.kind != Tok::WORD || a.s == "control" || a.s == "end")
                break;
            next();
            once(&seen, a);
            if (a.s == "at")
            {
                it.x = (LONG)number(-32768, 32767, "x");
                it.y = (LONG)number(-32768, 32767, "y");
            }
            else if (a.s == "size")
            {
                it.cx = (LONG)number(0, 32767, "width");
                it.cy = (LONG)number(0, 32767, "height");
            }
            else if (a.s == "style")
                it.style = flags(a, prefixes, cls_name);
            else if (a.s == "font")
                it.font = font("a font");
            else if (a.s == "hidden")
                hidden = true;
            else
                throw Fail{a.line, "unknown control statement " + quoted(a.s)};
        }
        // Looked up in seen because 0 is a legal coordinate and size, so the values themselves
        // cannot show that a statement was left out.
        for (const char* must : {"at", "size"})
            if (!seen.count(must))
                throw Fail{it.line, "control " + std::to_string(it.id) + " has no " + quoted(must)};
        // Applied after the loop, so it does not matter where "hidden" stands. That word alone
        // decides: a WS_VISIBLE given under "style" makes no difference.
        if (hidden)
            it.style &= ~WS_VISIBLE;
        else
            it.style |= WS_VISIBLE;
        return it;
    }

    std::vector<Tok> toks_;
    size_t pos_ = 0;
};

} // namespace

// name serves only as the prefix of the message. err may be null and is left alone on success.
// Other exceptions, such as std::bad_alloc, pass through to the caller.
bool pm_dlg_parse(const std::string& text, const std::string& name, PmDlgTemplate* out, std::string* err)
{
    try
    {
        if (text.size() > PM_DLG_MAX_FILE)
            throw Fail{1, "file larger than " + std::to_string(PM_DLG_MAX_FILE) + " bytes"};
        // Filled as a local, so a failure half-way leaves the caller's template as it was.
        PmDlgTemplate t;
        Parser(Lexer(text).run()).run(&t);
        *out = std::move(t);
        return true;
    }
    catch (const Fail& f)
    {
        if (err)
            *err = name + ":" + std::to_string(f.line) + ": " + f.why;
        return false;
    }
}
