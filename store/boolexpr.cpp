// Boolean expressions: syntax check, normaliser, parser, trees and contexts.
#include "store/boolexpr.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/msgbox.h"
#include "core/textsearch.h"
#include "core/utils_str.h"
#include "format/assoc.h"
#include "format/template.h"
#include "store/boolexpr_internal.h"
#include "store/filter.h"

namespace {

// Guards the parse-tree fields of every filter record.
std::mutex g_tree_lock;

// These characters end a term outside quotes. The operators =, < and > are not among them, as they
// belong to the term.
bool is_delim(char c)
{
    return c == '(' || c == ')' || c == '!' || c == '&' || c == '|';
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

void report(const char* text)
{
    log_vwrite(1, 4, "test_token_syntax_error: %s", text);
    UtilsErrorNoteTitle("Missing or Incorrect Data", "Filter Definition Error", text);
}

// Reports a formatted syntax error and answers code.
template <typename... A>
int syntax_error(int code, const char* format, A... args)
{
    char buf[1024];
    // Text beyond 1023 characters is cut, so a long term cannot overrun the buffer.
    std::snprintf(buf, sizeof buf, format, args...);
    report(buf);
    return code;
}

// Flags text (as written): 0 fine, -6 not "-X" pairs, -7 a letter other than S, B, Z, E.
int check_flags(const std::string& flags, int number, const char* search, const std::string& term)
{
    // number is the message number of the pairing error; an unknown letter is reported as number +
    // 1. "-S-E" passes, with dashes at 0 and 2 and letters at 1 and 3, while "-SE" fails here for
    // its odd length.
    if (flags.empty() || flags.size() % 2)
        return syntax_error(-6, "(%d) ERROR - Syntax Error in preference flags [%s] for the %s search (%s)", number,
                            flags.c_str(), search, term.c_str());
    for (size_t i = 0; i < flags.size(); i += 2)
        if (flags[i] != '-')
            return syntax_error(-6, "(%d) ERROR - Syntax Error in preference flags [%s] for the %s search (%s)",
                                number, flags.c_str(), search, term.c_str());
    for (size_t i = 1; i < flags.size(); i += 2)
        if (!std::strchr("SBZE", std::toupper((unsigned char)flags[i])))
            return syntax_error(-7, "(%d) ERROR - Unknown preference flag [-%c] in the %s search (%s)", number + 1,
                                flags[i], search, term.c_str());
    return 0;
}

// Only field is converted to upper case, so the names in the list must be written in capitals.
bool in_list(const std::string& field, std::initializer_list<const char*> list)
{
    std::string u = upper(field);
    for (const char* f : list)
        if (u == f)
            return true;
    return false;
}

// One term of the check (steps 5-9); 0 passes.
int check_term(const std::string& term)
{
    // Takes the term apart into tag, field and flags, then checks them in that order of
    // dependence: conflicting flags, the tag, and finally the field and flag letters the tag
    // allows. The first error is reported to the user and its negative code returned.
    std::string u = upper(term);
    std::string tag, field, flags;
    int dots = 0;
    bool program = u.rfind("P.", 0) == 0 || u.rfind("PROGRAM.", 0) == 0;
    if (program)
    {
        // The program form is split by hand, because the path between < and > may itself contain
        // dots and would confuse bool_term_split. The dot is at index 1 for "P." and at 7 for
        // "PROGRAM.", hence the test against 3.
        size_t dot = term.find('.');
        tag = dot < 3 ? "P" : "PROGRAM";
        size_t gt = term.find('>', dot + 1);
        std::string rest = gt == std::string::npos ? "" : term.substr(gt + 1);
        size_t eq = rest.find('=');
        if (gt == std::string::npos || eq == std::string::npos)
            return syntax_error(-5,
                                "(2) ERROR - Syntax Error, missing = (%s)\nTo use the return value of a program, use "
                                "the syntax: PROGRAM.<PATH/PROGNAME.EXT> = \"return_value_to_test\"",
                                term.c_str());
        std::string before = rest.substr(0, eq);
        // Flags stand between the closing > and the =. In P.<a.exe>.-S="0" the text before the =
        // is ".-S", which gives the flags "-S".
        size_t fl = before.find(".-");
        if (fl != std::string::npos)
            flags = before.substr(fl + 1);
        // Counts as a dotted term, so the early return for plain tags below does not skip the flag
        // check.
        dots = 1;
    }
    else
    {
        int op = bool_find_op(term.c_str());
        if (!op)
            return syntax_error(-5, "(%d) ERROR - Syntax Error (%s)", 9, term.c_str());
        // Each operator has its own base, so an error from bool_term_split (base or more) cannot
        // be taken for a dot count, and it serves as the message number too. For "=" the counts 0
        // to 3 stay below 4; errors for "<" start at 10 and for ">" at 15.
        int base = op == '=' ? 4 : op == '<' ? 10 : 15;
        char t[BOOL_TAG_MAX + 2], f[BOOL_FIELD_MAX + 1], g[BOOL_FLAGS_MAX + 1], v[BOOL_VALUE_MAX + 1];
        dots = bool_term_split(term.c_str(), op, base, t, f, g, v);
        if (dots >= base)
            return syntax_error(-5, "(%d) ERROR - Syntax Error (%s)", dots, term.c_str());
        tag = t;
        field = f;
        flags = g;
        // With a single dot the flags arrive in the field's place: "B.-S=x" splits into tag "B"
        // and field "-S", which is moved over here.
        if (!field.empty() && field[0] == '-')
        {
            flags = field;
            field.clear();
        }
    }
    std::string uf = upper(flags);
    // Counts the flags that exclude each other: "-E-Z" gives 2 and is refused, "-S-E" gives 1, as
    // S combines with any of them.
    int excl = 0;
    for (size_t i = 0; i + 1 < uf.size(); i++)
        if (uf[i] == '-' && (uf[i + 1] == 'E' || uf[i + 1] == 'B' || uf[i + 1] == 'Z'))
            excl++;
    if (excl >= 2)
        return syntax_error(-2,
                            "(20) ERROR - Incompatible flags in the search (%s). You can only use one of the following "
                            "flags: -E, -Z, or -B.",
                            term.c_str());
    std::string ut = upper(tag);
    // A one-letter tag is looked up among the letters, a longer one must be the full word. P and
    // PROGRAM count only when the term began in the program form.
    bool known = ut.size() == 1 ? (std::strchr("ABHMOR", ut[0]) != nullptr || (program && ut == "P"))
                                : in_list(ut, {"ATTACHMENT", "BODY", "HEADER", "MESSAGE", "REXX", "OS"}) ||
                                      (program && ut == "PROGRAM");
    if (!known)
        return syntax_error(-2, "(20) ERROR - Unknown tag [%s] in the search (%s).", tag.c_str(), term.c_str());
    // A bare tag such as "B" has neither field nor flags left to check.
    if (dots == 0)
        return 0;
    bool has_flags = !flags.empty();
    // The first letter is enough to choose the case, since the tag is known to be valid by now.
    switch (ut[0])
    {
    case 'A':
        if (!field.empty() && !in_list(field, {"NAME", "TYPE", "SUBTYPE", "ENCODING", "CHARSET", "HEADER"}))
            return syntax_error(-3, "(22) ERROR - Unknown field specifier [%s] in the Attachment search (%s)",
                                field.c_str(), term.c_str());
        return has_flags ? check_flags(flags, 23, "Attachment", term) : 0;
    case 'B':
        if (!field.empty() && !in_list(field, {"TYPE", "SUBTYPE", "ENCODING", "CHARSET"}))
            return syntax_error(-3, "(25) ERROR - Unknown field specifier, %s, in the Body search (%s)",
                                field.c_str(), term.c_str());
        return has_flags ? check_flags(flags, 26, "Body", term) : 0;
    case 'H':
        // The field is not checked here, because a header name can be anything.
        return has_flags ? check_flags(flags, 28, "Header", term) : 0;
    case 'M':
        if (!field.empty() && !in_list(field, {"SIZE"}))
            return syntax_error(-3, "(30) ERROR - Unknown field specifier, %s, in the Whole Message search (%s)",
                                field.c_str(), term.c_str());
        return has_flags ? check_flags(flags, 31, "Whole Message", term) : 0;
    // Reached only with a dot in the term, and this tag takes no field at all.
    case 'R':
        return syntax_error(-3, "(33) ERROR - Unknown field specifier, %s, in the REXX script evaluation (%s)",
                            field.c_str(), term.c_str());
    case 'O':
        if (!field.empty() && !in_list(field, {"TYPE", "VERSION", "MAJOR", "MINOR", "BUILD", "SERVICE"}))
            return syntax_error(-3, "(34) ERROR - Unknown field specifier, %s, in the OS search (%s)", field.c_str(),
                                term.c_str());
        return has_flags ? check_flags(flags, 35, "OS", term) : 0;
    case 'P':
        return has_flags ? check_flags(flags, 37, "Program", term) : 0;
    }
    return 0;
}

// Removes white space outside quoted runs; inside them blanks and tabs stay.
std::string strip_white(const char* text, bool keep_blanks_in_quotes)
{
    std::string out;
    size_t n = std::strlen(text);
    // Longer text is cut at BOOL_TEXT_MAX before anything else looks at it.
    if (n > BOOL_TEXT_MAX)
        n = BOOL_TEXT_MAX;
    bool quoted = false;
    for (size_t i = 0; i < n; i++)
    {
        char c = text[i];
        // A quote after a backslash is part of the text and does not open or close a run.
        if (c == '"' && (i == 0 || text[i - 1] != '\\'))
            quoted = !quoted;
        if (std::isspace((unsigned char)c))
        {
            // Blanks and tabs survive inside quotes, line breaks do not: B = "a b" becomes B="a
            // b".
            if (!(quoted && keep_blanks_in_quotes && (c == ' ' || c == '\t')))
                continue;
        }
        out += c;
    }
    return out;
}

// Copies the quoted run that starts at s[i] (a '"') to out; answers the index behind it.
size_t copy_quoted(const std::string& s, size_t i, std::string* out)
{
    *out += s[i++];
    while (i < s.size())
    {
        char c = s[i++];
        *out += c;
        // i already points behind c, so s[i - 2] is the character before it. An escaped quote does
        // not end the run, and a run without a closing quote is copied to the end of the text.
        if (c == '"' && s[i - 2] != '\\')
            break;
    }
    return i;
}

// The text is copied, so the string it was parsed from may be freed. The count starts at 0 and is
// raised only for a root, in bool_build_tree; inner nodes live and die with their root.
BoolNode* new_node(const std::string& text)
{
    auto* n = new (std::nothrow) BoolNode();
    if (!n)
        return nullptr;
    n->text = UtilsStrdup(text.c_str());
    n->refs.store(0);
    return n;
}

// A term from *p up to the next ")" outside quotes.
std::string copy_term(const char** p)
{
    // Connectives do not end the term here, since the normaliser has put a ")" before each one
    // outside quotes. *p is left on the closing parenthesis, which the caller checks and consumes.
    std::string out;
    const char* s = *p;
    bool quoted = false;
    while (*s)
    {
        // Comparing s with *p first keeps s[-1] from reading before the start of the term.
        if (*s == '"' && (s == *p || s[-1] != '\\'))
            quoted = !quoted;
        else if (*s == ')' && !quoted)
            break;
        out += *s++;
    }
    *p = s;
    return out;
}

void prepare_all(BoolNode* n)
{
    // Walks the right chain in a loop and recurses only to the left, so the stack grows with the
    // nesting of groups and not with the number of terms joined.
    for (; n; n = n->right)
    {
        const char* t = n->text;
        // These one-character texts are the parser's own marks; other nodes hold a search term
        // that needs preparing.
        bool connective = !std::strcmp(t, "&") || !std::strcmp(t, "|") || !std::strcmp(t, "C") ||
                          !std::strcmp(t, "!") || !std::strcmp(t, "Z");
        if (!connective)
            bool_term_prepare(n);
        prepare_all(n->left);
    }
}

} // namespace

int bool_find_op(const char* term)
{
    // The order decides when several operators occur: "=" wins wherever it stands, then "<", then
    // ">". "M.SIZE>100" gives ">".
    for (char op : {'=', '<', '>'})
        if (std::strchr(term, op))
            return op;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Syntax check

int test_token_syntax_error(const char* text)
{
    if (!text)
        return 0;
    // Walks the text once, stepping over delimiters and passing each run between them to
    // check_term. It stops at the first error and returns its code; 0 means nothing was objected
    // to. White space should be stripped beforehand, as BoolCheckSyntax does.
    std::string s = text;
    size_t i = 0;
    while (i < s.size())
    {
        char c = s[i];
        if (is_delim(c))
        {
            // After a ")" only another ")", a connective or the end of the text is expected. This
            // is a warning: OK stops the check with -15, Cancel goes on with the rest.
            if (c == ')' && i + 1 < s.size() && !std::strchr(")&|", s[i + 1]))
            {
                int ok = UtilsErrorBoxTitle("Ambiguous Data", "Filter Definition Warning",
                                            "(1) Possible missing connective between two commands.\n Hit OK to correct "
                                            "or\n Cancel to continue");
                if (ok)
                    return -15;
            }
            i++;
            continue;
        }
        std::string term;
        bool quoted = false;
        while (i < s.size())
        {
            char d = s[i];
            // Delimiters inside quotes belong to the term, so "a&b" in quotes is not broken at the
            // &.
            if (d == '"' && (i == 0 || s[i - 1] != '\\'))
                quoted = !quoted;
            else if (!quoted && is_delim(d))
                break;
            term += d;
            i++;
        }
        if (quoted)
            return syntax_error(-16, "%s", "(3) Error - Unbalanced quotes in the filter");
        if (term.empty())
            return 0;
        if (term.size() > BOOL_TERM_MAX)
            term.resize(BOOL_TERM_MAX);
        int rc = check_term(term);
        if (rc)
            return rc;
    }
    return 0;
}

int BoolCheckSyntax(const char* text)
{
    if (!text || !*text)
    {
        const char* msg = "(34) ERROR - No filter specified!";
        log_vwrite(1, 4, "BoolCheckSyntax: %s", msg);
        UtilsErrorNoteTitle("Missing or Incorrect Data", "Filter Definition Error", msg);
        return -11;
    }
    // Text made only of white space becomes empty here and gets the same message as no text at
    // all.
    std::string s = strip_white(text, true);
    if (s.empty())
    {
        const char* msg = "(34) ERROR - No filter specified!";
        log_vwrite(1, 4, "BoolCheckSyntax: %s", msg);
        UtilsErrorNoteTitle("Missing or Incorrect Data", "Filter Definition Error", msg);
        return -11;
    }
    // The detailed codes are folded into 1, since the user has already been shown the reason.
    return test_token_syntax_error(s.c_str()) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Splitting a term

int bool_term_split(const char* term, int op, int base, char* tag, char* field, char* flags, char* value)
{
    // Every output is emptied first, so a caller may read all four after an error. Each buffer
    // needs room for its BOOL_..._MAX characters and a terminator.
    tag[0] = field[0] = flags[0] = value[0] = 0;
    std::string t = term ? term : "";
    if (t.size() > BOOL_TERM_MAX)
        t.resize(BOOL_TERM_MAX);
    // Splits at the first occurrence of op; a later one stays in the value.
    size_t at = t.find((char)op);
    if (at == std::string::npos)
        return base;
    std::string left = t.substr(0, at), v = t.substr(at + 1);
    // A backslash before a double quote stands for the quote.
    std::string unescaped;
    for (size_t i = 0; i < v.size(); i++)
        if (!(v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '"'))
            unescaped += v[i];
    v = unescaped;
    // Takes off the first and last characters once the value begins with a quote: the five
    // characters of "abc" with its quotes leave abc, and a lone quote leaves nothing.
    if (!v.empty() && v[0] == '"')
        v = v.size() >= 2 ? v.substr(1, v.size() - 2) : "";
    // Only the part before the operator is split, so dots in the value do not count. "A.NAME.-S"
    // gives three parts and two dots.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        size_t dot = left.find('.', start);
        parts.push_back(left.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    int dots = (int)parts.size() - 1;
    // Too many parts is its own error and fills none of the outputs.
    if (dots >= 4)
        return base + 4;
    auto put = [](char* out, const std::string& s, size_t max) {
        size_t n = s.size() < max ? s.size() : max;
        std::memcpy(out, s.data(), n);
        out[n] = 0;
    };
    put(tag, parts[0], BOOL_TAG_MAX);
    put(value, v, BOOL_VALUE_MAX);
    // An empty value is an error only for a bare tag: B="" fails, while H.SUBJECT="" is accepted
    // as a test for empty text.
    if (dots == 0 && (parts[0].empty() || v.empty()))
        return base;
    if (dots >= 1)
    {
        put(field, parts[1], BOOL_FIELD_MAX);
        // Tells a missing tag or field apart from the other errors by the offset 1, as the next
        // level does with 2 for a missing field or flags.
        if (dots == 1 && (parts[0].empty() || parts[1].empty()))
            return base + 1;
    }
    if (dots >= 2)
    {
        put(flags, parts[2], BOOL_FLAGS_MAX);
        if (dots == 2 && (parts[1].empty() || parts[2].empty()))
            return base + 2;
    }
    return dots;
}

// ---------------------------------------------------------------------------------------------
// Normaliser and parser

int bool_normalise(const char* text, const char* description, char** out)
{
    *out = nullptr;
    if (!text)
        return 0;
    // Works in three passes: wrap terms in parentheses, add the parentheses that negated groups
    // still lack, then count the result. B="x"&H="y" becomes (B="x")&(H="y"), the form
    // bool_parse_tree relies on. *out stays NULL unless all three succeed.
    std::string s = strip_white(text, true);
    // Open and close term groups.
    std::string g;
    bool open = false;
    for (size_t i = 0; i < s.size();)
    {
        char c = s[i];
        if (c == '"')
        {
            // Quoted runs are copied whole, so parentheses and connectives inside them are not
            // taken for syntax.
            i = copy_quoted(s, i, &g);
            continue;
        }
        if (c == '&' || c == '|')
        {
            // A connective ends the group of the term before it; the next term opens a new one.
            g += ')';
            open = false;
        }
        if (c == '(' || c == '!')
            open = false;
        if (!open)
        {
            char next = i + 1 < s.size() ? s[i + 1] : 0;
            // A negated group gets two opening parentheses whose partners are added in the second
            // pass. With !(B=x) this pass produces ((!((B=x)), still two short.
            if (c == '!' && (next == '(' || next == '!'))
            {
                g += "((";
                open = true;
            }
            else if (c == '!' || std::strchr("ABHMPR", std::toupper((unsigned char)c)))
            {
                g += '(';
                open = true;
            }
        }
        g += c;
        i++;
    }
    // Closes the last group, which no connective follows.
    g += ')';
    // Close negated groups.
    std::string r;
    std::vector<int> stack;
    int depth = 0;
    for (size_t i = 0; i < g.size();)
    {
        char c = g[i];
        if (c == '"')
        {
            i = copy_quoted(g, i, &r);
            continue;
        }
        r += c;
        i++;
        if (c == '(')
            depth++;
        else if (c == '!' && i < g.size() && g[i] == '(')
            stack.push_back(depth);
        else if (c == ')')
        {
            depth--;
            // A loop, because completing one negation can complete the one around it. For !!(B=x)
            // the stack holds 2 and 4: the depth returns to 4, two parentheses bring it to 2, and
            // two more bring it to 0.
            while (!stack.empty() && stack.back() == depth)
            {
                r += "))";
                stack.pop_back();
                depth -= 2;
            }
        }
    }
    // A negated group that is still waiting for its end means the text lacks a closing
    // parenthesis.
    if (!stack.empty())
        return 0;
    const char* name = description ? description : "Unnamed";
    depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < r.size(); i++)
    {
        char c = r[i];
        if (c == '"' && (i == 0 || r[i - 1] != '\\'))
            quoted = !quoted;
        if (quoted)
            continue;
        if (c == '(')
            depth++;
        else if (c == ')' && depth-- == 0)
        {
            log_vwrite(1, 4, "EvaluateBooleanFilter: Filter [%s] expression [%s] has a spurious closing parenthesis",
                       name, r.c_str());
            return 0;
        }
    }
    if (depth != 0)
    {
        log_vwrite(1, 4, "EvaluateBooleanFilter: Filter [%s] expression expression [%s] has unbalanced parentheses",
                   name, text);
        return 0;
    }
    *out = UtilsStrdup(r.c_str());
    return *out != nullptr;
}

BoolNode* bool_parse_tree(const char** cursor)
{
    // Builds a tree whose left child is a group and whose right child is the rest of the text.
    // Since the rest is parsed as one unit, & and | have equal rank and group to the right: a&b|c
    // means a&(b|c), so it is false when a is false, even if c is true.
    const char* p = *cursor;
    // "Z" marks the end of a chain. The parenthesis is not consumed, as it belongs to the caller
    // that opened the group.
    if (!*p || *p == ')')
        return new_node("Z");
    if (*p == '&' || *p == '|')
    {
        *cursor = p + 1;
        return new_node(std::string(1, *p));
    }
    if (*p != '(')
    {
        std::string term = copy_term(&p);
        *cursor = p;
        return new_node(term);
    }
    p++;
    bool negated = false;
    // Only a negated group is handled here. A term such as !B=x keeps its "!" as part of its own
    // text.
    if (p[0] == '!' && p[1] == '(')
    {
        negated = true;
        p++;
    }
    BoolNode* inner = bool_parse_tree(&p);
    // The inner call must stop exactly at this group's closing parenthesis; otherwise the partial
    // tree is freed and the parse fails.
    if (!inner || *p != ')')
    {
        bool_free_tree(inner);
        *cursor = p;
        return nullptr;
    }
    p++;
    BoolNode* node;
    // With nothing after the group, the node is just a wrapper: "C" passes the group's value on,
    // "!" reverses it. The extra pair from the normaliser puts a connective after a negated group
    // one level further out, so the "!" node meets a ")" here.
    if (!*p || *p == ')')
        node = new_node(negated ? "!" : "C");
    else if (*p == '&' || *p == '|')
        node = new_node(std::string(1, *p++));
    else
        node = new_node(copy_term(&p));
    if (!node)
    {
        bool_free_tree(inner);
        *cursor = p;
        return nullptr;
    }
    node->left = inner;
    node->right = bool_parse_tree(&p);
    *cursor = p;
    if (!node->right)
    {
        // Frees the left side along with the node, as inner already hangs from it.
        bool_free_tree(node);
        return nullptr;
    }
    return node;
}

void bool_free_tree(BoolNode* node)
{
    while (node)
    {
        // The right link is read before the node is deleted. Only left children use recursion, and
        // a null node is accepted.
        BoolNode* right = node->right;
        bool_free_tree(node->left);
        std::free(node->text);
        std::free(node->expanded);
        BmSearchFree(node->search);
        delete node;
        node = right;
    }
}

BoolNode* bool_build_tree(const char* normalised)
{
    if (!normalised)
        return nullptr;
    const char* p = normalised;
    BoolNode* root = bool_parse_tree(&p);
    if (!root)
        return nullptr;
    // Terms are prepared once here, before the tree can be shared between evaluations.
    prepare_all(root);
    // The one user counted is the caller, who gives the tree up through bool_release_tree or hands
    // that count on.
    root->refs.store(1);
    return root;
}

void bool_release_tree(BoolNode* root)
{
    // fetch_sub answers the count before the decrement, so 1 means that this was the last user.
    if (root && root->refs.fetch_sub(1) == 1)
        bool_free_tree(root);
}

// ---------------------------------------------------------------------------------------------
// Contexts

BoolEvalContext* BoolEvalCreate(BoolEvalContext** out)
{
    if (!out)
        return nullptr;
    auto* ctx = static_cast<BoolEvalContext*>(std::calloc(1, sizeof(BoolEvalContext)));
    *out = ctx;
    // -1 rather than 0 marks a count that has not been set; BoolEvalClear restores the same value.
    if (ctx)
        ctx->match_count = -1;
    return ctx;
}

void bool_clear_message_caches(BoolEvalContext* ctx)
{
    // Drops what was cached about one message but leaves the attachment matches, the filter and
    // the text object. Pointers are set to null as they are freed, so a repeated call frees
    // nothing twice.
    std::free(ctx->index);
    ctx->index = nullptr;
    for (char** s : {&ctx->body_type, &ctx->body_subtype, &ctx->body_encoding, &ctx->body_charset, &ctx->to,
                     &ctx->from, &ctx->reply_to, &ctx->subject, &ctx->cached_path})
    {
        std::free(*s);
        *s = nullptr;
    }
    ctx->body_info = 0;
    ctx->have_to = ctx->have_from = ctx->have_date = ctx->have_reply_to = ctx->have_subject = 0;
    ctx->date_text[0] = ctx->time_text[0] = 0;
    bool_text_reset(ctx->text);
    ctx->cached_size = ctx->cached_mtime_ns = 0;
}

void BoolEvalClear(BoolEvalContext* ctx)
{
    if (!ctx)
        return;
    bool_clear_message_caches(ctx);
    // The list is freed before the memset below, which would otherwise lose the only pointer to
    // it.
    for (BoolAttachMatch* m = ctx->matched; m;)
    {
        BoolAttachMatch* next = m->next;
        AssocAttachInfoFree(m->info);
        std::free(m);
        m = next;
    }
    // The filter and the text object outlive the clearing, so the context can be used again for
    // the same filter. Everything else, including value, goes back to zero.
    FilterRecord* filter = ctx->filter;
    BoolMessageText* text = ctx->text;
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->match_count = -1;
    ctx->filter = filter;
    ctx->text = text;
}

BoolEvalContext* BoolEvalFree(BoolEvalContext* ctx)
{
    if (ctx)
    {
        BoolEvalClear(ctx);
        // Freed after BoolEvalClear, which still resets the text object and puts its pointer back.
        // The null result lets a caller clear its own pointer in the same statement.
        bool_text_free(ctx->text);
        std::free(ctx);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

namespace {

int eval_root(const char* file, BoolNode* root, BoolEvalContext* ctx, AcctRecord* acct)
{
    // The file-change check is skipped when bool_text_take_fresh answers nonzero; otherwise it
    // runs before the tree is evaluated, so that the terms do not work from an earlier state of
    // the file.
    if (!bool_text_take_fresh(file, ctx))
        bool_check_file_changed(file, ctx);
    int rc = bool_eval_tree(file, root, ctx, acct);
    return rc;
}

// Normalises, parses and prepares text: a tree with one user, or NULL.
BoolNode* make_tree(const char* text, BoolEvalContext* ctx)
{
    // The description is needed only to name the filter in the normaliser's log lines.
    const char* name = ctx && ctx->filter && ctx->filter->description ? ctx->filter->description : nullptr;
    char* norm = nullptr;
    if (!bool_normalise(text, name, &norm))
        return nullptr;
    BoolNode* root = bool_build_tree(norm);
    std::free(norm);
    return root;
}

} // namespace

// Parses the text afresh on every call and leaves the new tree with the filter for later
// BoolEvalMessage calls. The answer 0 can mean no match, but also empty or unparsable text.
int EvaluateBooleanFilter(const char* file, const char* text, int32_t value, BoolEvalContext* ctx, AcctRecord* acct)
{
    if (!ctx)
        return 0;
    ctx->value = value;
    if (!text || !*text)
        return 0;
    BoolNode* root = make_tree(text, ctx);
    if (!root)
        return 0;
    // Evaluated before the tree is published, while this call is its only user, so the lock is not
    // needed yet.
    int rc = eval_root(file, root, ctx, acct);
    if (ctx->filter)
    {
        // Hand the tree to the filter (the filter keeps one user).
        std::lock_guard<std::mutex> lock(g_tree_lock);
        BoolNode* old = ctx->filter->parse_tree;
        ctx->filter->parse_tree = root;
        ctx->filter->rebuild = 0;
        // Gives up only the filter's count. An evaluation still running on the old tree in another
        // thread holds its own and frees the tree when it ends.
        bool_release_tree(old);
    }
    else
        bool_release_tree(root);
    return rc;
}

// Evaluates with the filter's stored tree and parses only when there is none or rebuild is set.
// Without a filter there is nowhere to keep a tree, so the work goes to EvaluateBooleanFilter.
int BoolEvalMessage(const char* file, const char* text, int32_t value, BoolEvalContext* ctx, AcctRecord* acct)
{
    if (!ctx)
        return 0;
    ctx->value = value;
    if (!ctx->filter)
        return EvaluateBooleanFilter(file, text, value, ctx, acct);
    BoolNode* root = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tree_lock);
        FilterRecord* f = ctx->filter;
        if (!f->parse_tree || f->rebuild)
        {
            // Built while the lock is held, so two threads meeting the same stale filter do not
            // both parse it.
            BoolNode* made = (text && *text) ? make_tree(text, ctx) : nullptr;
            bool_release_tree(f->parse_tree);
            f->parse_tree = made;
            f->rebuild = 0;
            if (!made)
            {
                // Parsed again next time: the text may be mended meanwhile.
                f->rebuild = 1;
                return 0;
            }
        }
        root = f->parse_tree;
        // Counted before the lock is released; otherwise another thread could drop the filter's
        // tree and free it before the evaluation starts.
        root->refs.fetch_add(1);
    }
    // Runs outside the lock, so a slow search does not hold up other threads that need a tree.
    int rc = eval_root(file, root, ctx, acct);
    bool_release_tree(root);
    return rc;
}

void bool_filter_drop_tree(FilterRecord* filter)
{
    if (!filter)
        return;
    std::lock_guard<std::mutex> lock(g_tree_lock);
    // Only the filter's share is released; an evaluation in progress finishes on the old tree. The
    // rebuild flag makes the next BoolEvalMessage parse the text again.
    bool_release_tree(filter->parse_tree);
    filter->parse_tree = nullptr;
    filter->rebuild = 1;
}

int bool_eval_tree(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct)
{
    if (!node)
        return 0;
    // A filter of type 2 matches whatever its expression says, so the tree is not looked at any
    // further.
    if (ctx && ctx->filter && ctx->filter->type == 2)
        return 1;
    const char* t = node->text ? node->text : "";
    // The right side is evaluated only when the left side is true, and for "|" only when it is
    // false, so a cheap term placed first can save an expensive one.
    if (!std::strcmp(t, "&"))
        return bool_eval_tree(file, node->left, ctx, acct) ? bool_eval_tree(file, node->right, ctx, acct) : 0;
    if (!std::strcmp(t, "|"))
        return bool_eval_tree(file, node->left, ctx, acct) ? 1 : bool_eval_tree(file, node->right, ctx, acct);
    if (!std::strcmp(t, "C"))
    {
        // A wrapper is valid only with the end mark on its right; any other shape counts as no
        // match.
        if (!node->right || std::strcmp(node->right->text, "Z"))
            return 0;
        return bool_eval_tree(file, node->left, ctx, acct);
    }
    if (!std::strcmp(t, "!"))
    {
        // A malformed negation answers 0 here instead of being reversed into a match.
        if (!node->right || std::strcmp(node->right->text, "Z") || !node->left)
            return 0;
        return !bool_eval_tree(file, node->left, ctx, acct);
    }
    if (!std::strcmp(t, "Z"))
        return 0;
    // What remains is a search term, prepared when the tree was built.
    return evaluate_expression(file, node, ctx, acct);
}
