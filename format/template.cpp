// Message templates: template files and short texts with "$TAG.FIELD$" variables.
#include "format/template.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "core/filedir.h"
#include "core/log.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "format/addrlist.h"
#include "format/bodycopy.h"
#include "format/date.h"
#include "format/header.h"
#include "format/quote.h"
#include "platform/dos/dos.h"
#include "store/acct.h"

namespace {

// Shared by all expansions and read by address_test; it stays null until TemplateSetLookupFn
// stores a function.
TemplateLookupFn g_lookup = nullptr;

// One row of the tables that turn the words of a variable into the codes of template.h.
struct NameCode
{
    const char* name;
    int code;
};

// Short and long spellings share a code. The search in template_parse_variable runs to the end of
// the table, so a name entered twice would take the code of its last row.
const NameCode kTags[] = {
    {"H", TEMPLATE_TAG_HEADER},       {"HEADER", TEMPLATE_TAG_HEADER},   {"B", TEMPLATE_TAG_BODY},
    {"BODY", TEMPLATE_TAG_BODY},      {"M", TEMPLATE_TAG_MESSAGE},       {"MESSAGE", TEMPLATE_TAG_MESSAGE},
    {"A", TEMPLATE_TAG_ATTACH},       {"ATTACH", TEMPLATE_TAG_ATTACH},   {"C", TEMPLATE_TAG_CURRENT},
    {"CURRENT", TEMPLATE_TAG_CURRENT}, {"CURSOR", TEMPLATE_TAG_CURSOR},  {"S", TEMPLATE_TAG_SIGNATURE},
    {"SIGNATURE", TEMPLATE_TAG_SIGNATURE}, {"AB", TEMPLATE_TAG_ADDRBOOK}, {"ADDRESSBOOK", TEMPLATE_TAG_ADDRBOOK},
    {"AG", TEMPLATE_TAG_ADDRGROUP},   {"ADDRESSGROUP", TEMPLATE_TAG_ADDRGROUP},
};

// A field name found here gets its own code whatever the tag is; which codes mean something is
// decided per tag by the evaluators. A name not listed becomes TEMPLATE_FIELD_OTHER and is then
// used by its text.
const NameCode kFields[] = {
    {"QUOTE", TEMPLATE_FIELD_QUOTE},       {"ACCTNAME", TEMPLATE_FIELD_ACCTNAME},
    {"ACCTID", TEMPLATE_FIELD_ACCTID},     {"FROMNAME", TEMPLATE_FIELD_FROMNAME},
    {"FROMID", TEMPLATE_FIELD_FROMID},     {"TONAME", TEMPLATE_FIELD_TONAME},
    {"TOID", TEMPLATE_FIELD_TOID},         {"DATEDATE", TEMPLATE_FIELD_DATEDATE},
    {"DATETIME", TEMPLATE_FIELD_DATETIME}, {"DATE", TEMPLATE_FIELD_DATE},
    {"TIME", TEMPLATE_FIELD_TIME},         {"VERSION", TEMPLATE_FIELD_VERSION},
    {"FILENAME", TEMPLATE_FIELD_FILENAME},
};

// Works on a half-open range [a, b), so a text of blanks alone ends with a == b and gives "".
std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    // The cast matters: isspace is undefined for negative values, which a byte above 127 can be
    // when char is signed.
    while (a < b && std::isspace((unsigned char)s[a]))
        a++;
    while (b > a && std::isspace((unsigned char)s[b - 1]))
        b--;
    return s.substr(a, b - a);
}

// Cuts s to fit and always ends it with a zero byte. The size must be at least 1, since size - 1
// is unsigned. A text of 40 characters copied into 30 bytes keeps its first 29.
void copy_text(char* dst, size_t size, const std::string& s)
{
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = 0;
}

// Accepts NULL so that error paths can pass a name that was never made.
void remove_file(const char* path)
{
    if (path)
        FileDirFremoveRetry(path);
}

// Names or addresses of the addresses of a header, joined with ", " (first_only: the first).
std::string address_part(const char* header, const char* path, bool names, bool first_only)
{
    std::string out;
    // The list belongs to this function and is freed below; the names and addresses are copied
    // into out before that.
    NameAndId* list = ParseMakeNameAndIdList(nullptr, header, nullptr, path);
    for (NameAndId* n = list; n; n = n->next)
    {
        const char* t = names ? n->name : n->address;
        // The separator depends on out and not on the position, so an empty first entry leaves no
        // leading ", ", while a later empty one still gets its separator: "Ann", no name, "Bob"
        // gives "Ann, , Bob".
        if (!out.empty())
            out += ", ";
        out += t ? t : "";
        if (first_only)
            break;
    }
    ParseFreeNameAndIdList(&list);
    return out;
}

// HEADER values that are texts (both forms); DATE and other names give that header unfolded.
std::string header_text(const TemplateVariable* var, const char* path)
{
    // The callers handle an empty field and QUOTE before coming here, so the codes left are single
    // values taken from the message.
    switch (var->field_code)
    {
    case TEMPLATE_FIELD_FROMNAME:
    case TEMPLATE_FIELD_FROMID:
        return address_part("From", path, var->field_code == TEMPLATE_FIELD_FROMNAME, true);
    case TEMPLATE_FIELD_TONAME:
    case TEMPLATE_FIELD_TOID:
        return address_part("To", path, var->field_code == TEMPLATE_FIELD_TONAME, false);
    case TEMPLATE_FIELD_DATEDATE:
    case TEMPLATE_FIELD_DATETIME:
    {
        char* date = ParseGetHeaderLine(path, "Date");
        // Both texts start empty, so a part that ParseHeaderDate does not fill in comes out as "".
        char d[PARSE_DATE_TEXT_SIZE] = "", t[PARSE_DATE_TEXT_SIZE] = "";
        ParseHeaderDate(date, d, t);
        std::free(date);
        // DATETIME gives the time part alone, not date and time together.
        return var->field_code == TEMPLATE_FIELD_DATEDATE ? d : t;
    }
    default:
    {
        // The header is looked up by the text of the field, not by its code. That is how
        // HEADER.DATE, whose code belongs to the clock value of CURRENT, still reads the Date
        // header of the message.
        if (!var->field[0])
            return "";
        char* v = ParseGetHeaderLine(path, var->field);
        std::string out = v ? v : "";
        std::free(v);
        return out;
    }
    }
}

// Needs no message. A missing account, an unset account text or a field not handled here gives "",
// which a template file writes as nothing and a short text treats as a variable without a value.
std::string current_text(const TemplateVariable* var, const AcctRecord* acct)
{
    switch (var->field_code)
    {
    case TEMPLATE_FIELD_ACCTNAME:
        return acct && acct->from_real ? acct->from_real : "";
    case TEMPLATE_FIELD_ACCTID:
        return acct && acct->from_email ? acct->from_email : "";
    case TEMPLATE_FIELD_DATE:
    case TEMPLATE_FIELD_TIME:
    {
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        char buf[64];
        // tm_year counts from 1900 and tm_mon from 0, so both are shifted before printing; a
        // tm_mon of 0 prints as 01.
        if (var->field_code == TEMPLATE_FIELD_DATE)
            std::snprintf(buf, sizeof buf, "%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        else
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        return buf;
    }
    case TEMPLATE_FIELD_VERSION:
    {
        char buf[64];
        // Minor and revision are padded to two digits: 1, 2 and 3 give "1.02.03".
        std::snprintf(buf, sizeof buf, "%d.%02d.%02d", (int)VersionGetMajor(), (int)VersionGetMinor(),
                      (int)VersionGetRevision());
        return buf;
    }
    default:
        return "";
    }
}

// Answers with the address itself on a hit, so the caller can tell a hit from TEMPLATE_NO_MATCH by
// comparing texts.
std::string address_test(const TemplateVariable* var, const char* address)
{
    bool group = var->tag_code == TEMPLATE_TAG_ADDRGROUP;
    // Without an address to test, the result is a marker in lower case between dollar signs, which
    // can be expanded again later once an address is known.
    if (!address)
        return group ? "$ag$" : "$ab$";
    bool any = !var->field[0];
    // Kinds 1 and 2 search any book or any group, 3 and 4 the one named by the field. "AB" alone
    // looks up with kind 1 and a null name; "AG.Friends" uses kind 4 and the name "Friends".
    int kind = group ? (any ? 2 : 4) : (any ? 1 : 3);
    if (g_lookup && g_lookup(address, any ? nullptr : var->field, kind))
        return address;
    return TEMPLATE_NO_MATCH;
}

// Reads the text file at path whole (text mode) into text; false when it cannot be opened
// (logged under tag).
bool read_text(const char* path, const char* tag, std::string* text)
{
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, tag, path);
        return false;
    }
    char buf[8192];
    size_t n;
    // Appending by length keeps zero bytes in the file from ending the text early.
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        text->append(buf, n);
    std::fclose(in);
    return true;
}

// Appends the text file at path to out. False when it cannot be read.
bool append_file(FILE* out, const char* path)
{
    std::string text;
    if (!read_text(path, "TemplateFillInTemplateFile (append)", &text))
        return false;
    std::fwrite(text.data(), 1, text.size(), out);
    return true;
}

// Quotes a temporary copy with the account's prefix, appends it to out and removes it.
void append_temp(FILE* out, char* temp, bool quote, const AcctRecord* acct)
{
    // Takes over temp: the file is removed and the name freed here, so the caller must not use
    // either again. NULL, meaning that no copy could be made, writes nothing.
    if (!temp)
        return;
    // With quote set, acct must not be null; the callers check this. The last argument keeps the
    // signature. If quoting fails the file is unchanged, so its text is still appended, just
    // without the prefix.
    if (quote)
        QuoteFile(temp, acct->quote_pre ? acct->quote_pre : "", 1);
    append_file(out, temp);
    remove_file(temp);
    std::free(temp);
}

// A copy of the file in the temporary directory with the extension ext, or NULL.
char* temp_copy(const char* path, const char* ext)
{
    // Quoting rewrites a file in place, so the message itself must not be given to QuoteFile; this
    // copy is changed instead. The caller owns the returned name and the file.
    char* copy = FileDirUniqueFile(filedir_kind_dir(FDK_TEMP, nullptr), ext);
    if (copy && FileDirFcopy(path, copy) != 0)
    {
        remove_file(copy);
        std::free(copy);
        return nullptr;
    }
    return copy;
}

// The cursor for the output so far: its characters, each line end (CR LF on disk) counting one.
int cursor_of(const char* path)
{
    // Binary mode shows the line ends as they are on disk. The output must be closed first, or
    // text still in its buffer would not be counted.
    FILE* f = PlatFopen(path, "rb");
    if (!f)
    {
        log_io_error(errno, "TemplateFillInTemplateFile (cursor)", path);
        return 0;
    }
    long bytes = 0, line_ends = 0;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    {
        bytes += (long)n;
        for (size_t i = 0; i < n; i++)
            line_ends += buf[i] == '\n';
    }
    std::fclose(f);
    // Taking one off for each '\n' makes a CR LF pair count once: "Hi", CR LF, "You" has 7 bytes
    // and one '\n', so the cursor is 6.
    return (int)(bytes - line_ends);
}

// Scans text for variables and hands each one to fn (variable text, its start and end in text);
// literal runs go to lit. "$$" gives "$"; an opening "$" without a closing one within max
// characters is dropped.
template <typename Lit, typename Var>
void scan(const std::string& in, size_t max, Lit lit, Var var)
{
    // i is the first character not yet handled. Text handed to lit or produced by var is never
    // scanned again, so a dollar sign inside a filled-in value cannot start another variable.
    size_t i = 0;
    while (i < in.size())
    {
        size_t d = in.find('$', i);
        if (d == std::string::npos)
        {
            lit(in.data() + i, in.size() - i);
            return;
        }
        lit(in.data() + i, d - i);
        // This test must come before the search for a closing sign, or "$$" would be taken for a
        // variable with an empty name. "a$$b" yields "a", "$" and "b".
        if (d + 1 < in.size() && in[d + 1] == '$')
        {
            lit("$", 1);
            i = d + 2;
            continue;
        }
        size_t close = in.find('$', d + 1);
        // Only the opening sign is skipped; the text behind it is scanned as usual. "Cost $5" has
        // no closing sign and gives "Cost 5". After a variable that is too long, its closing sign
        // is looked at again as a possible opening one.
        if (close == std::string::npos || close - d - 1 > max)
        {
            i = d + 1;
            continue;
        }
        // A false return stops the scan at once, and lit is not called again either. The file
        // expansion relies on this when its output is gone.
        if (!var(in.substr(d + 1, close - d - 1)))
            return;
        i = close + 1;
    }
}

} // namespace

// Passing null removes the function again.
void TemplateSetLookupFn(TemplateLookupFn fn)
{
    g_lookup = fn;
}

// Reads var->text and fills in the other members. Surrounding blanks and case do not matter: " h .
// FromName " gives the HEADER tag and the FROMNAME field.
void template_parse_variable(TemplateVariable* var)
{
    if (!var)
        return;
    std::string text = var->text;
    // Only the first dot splits, so a field may contain dots itself: "ATTACH.notes.txt" has the
    // field "notes.txt".
    size_t dot = text.find('.');
    std::string tag = trim(dot == std::string::npos ? text : text.substr(0, dot));
    std::string field = dot == std::string::npos ? "" : trim(text.substr(dot + 1));
    copy_text(var->tag, sizeof var->tag, tag);
    copy_text(var->field, sizeof var->field, field);
    var->tag_code = TEMPLATE_TAG_NONE;
    var->field_code = TEMPLATE_FIELD_EMPTY;
    // Compares the full tag, not the shortened copy in var->tag, so an overlong tag cannot match
    // by its beginning.
    if (tag.size() < TEMPLATE_TAG_SIZE)
        for (const NameCode& t : kTags)
            if (strcasecmp(tag.c_str(), t.name) == 0)
                var->tag_code = t.code;
    // The field code stays EMPTY here although var->field already holds the text.
    if (var->tag_code == TEMPLATE_TAG_NONE)
    {
        if (!tag.empty() && strcasecmp(tag.c_str(), "PAGENUM") != 0)
            log_vwrite(1, 4, "template_parse_variable: Unknown tag value [%s]", tag.c_str());
        return;
    }
    if (field.empty())
        return;
    // Set first and replaced when the table knows the name, so a field that is present never has
    // the code EMPTY.
    var->field_code = TEMPLATE_FIELD_OTHER;
    for (const NameCode& f : kFields)
        if (strcasecmp(field.c_str(), f.name) == 0)
            var->field_code = f.code;
}

int template_evaluate_variable_file(TemplateVariable* var, FILE* out, const char* msg_path, AcctRecord* acct,
                                    UtilsStrBuf* value, TemplateResult* result, int current_only)
{
    if (!var || !out || !result)
        return TEMPLATE_ACT_NOTHING;
    // The buffer is reused from variable to variable; clearing it keeps the previous value from
    // being written again.
    UtilsStrBufSet(value, "");
    // Stands before the switch so that a skipped variable has no side effects: nothing is
    // attached, no signature or cursor is recorded, and unknown tags vanish instead of being
    // written back.
    if (current_only && var->tag_code != TEMPLATE_TAG_CURRENT)
        return TEMPLATE_ACT_NOTHING;
    const bool have_msg = msg_path && *msg_path;
    const bool quote = var->field_code == TEMPLATE_FIELD_QUOTE;
    switch (var->tag_code)
    {
    case TEMPLATE_TAG_HEADER:
        if (!have_msg)
            return TEMPLATE_ACT_WRITE_BACK;
        if (var->field_code == TEMPLATE_FIELD_EMPTY || quote)
        {
            // Without an account nothing is copied, yet the result is still WRITTEN, so the
            // variable disappears from the output. BODY and a quoted MESSAGE do the same.
            if (acct)
                append_temp(out, ParseCopyHeaderToFile(nullptr, msg_path), quote, acct);
            return TEMPLATE_ACT_WRITTEN;
        }
        UtilsStrBufSet(value, header_text(var, msg_path).c_str());
        return TEMPLATE_ACT_VALUE;
    case TEMPLATE_TAG_BODY:
        if (!have_msg)
            return TEMPLATE_ACT_WRITE_BACK;
        if ((var->field_code == TEMPLATE_FIELD_EMPTY || quote) && acct)
            append_temp(out, ParseMIMECopyFile(nullptr, msg_path, PARSE_BODY_PLAIN_HTMLIZE, 0, 0, nullptr), quote,
                        acct);
        return TEMPLATE_ACT_WRITTEN;
    case TEMPLATE_TAG_MESSAGE:
        if (!have_msg)
            return TEMPLATE_ACT_WRITE_BACK;
        // The plain message is appended directly and needs no account; quoting works on a
        // temporary copy. Another field writes nothing.
        if (var->field_code == TEMPLATE_FIELD_EMPTY)
            append_file(out, msg_path);
        else if (quote && acct)
            append_temp(out, temp_copy(msg_path, "out"), true, acct);
        return TEMPLATE_ACT_WRITTEN;
    case TEMPLATE_TAG_ATTACH:
        // A variable without a file name, or one beyond the sixteenth, is dropped without an
        // error.
        if (!var->field[0] || result->count >= TEMPLATE_MAX_ATTACH)
            return TEMPLATE_ACT_NOTHING;
        result->attachments[result->count] = UtilsStrdup(var->field);
        if (!result->attachments[result->count])
            return TEMPLATE_ACT_NOTHING;
        // Counted only after the copy succeeded, so the entries below count are never NULL.
        result->count++;
        log_vwrite(2, 2, "TemplateFillInTemplateFile: attachment [%s] recorded for the composition", var->field);
        return TEMPLATE_ACT_ATTACH;
    case TEMPLATE_TAG_CURRENT:
        UtilsStrBufSet(value, current_text(var, acct).c_str());
        return TEMPLATE_ACT_VALUE;
    case TEMPLATE_TAG_CURSOR:
        // Closing flushes everything written so far, which cursor_of then measures by name. From
        // here out is invalid until the caller reopens the file. A later CURSOR variable
        // overwrites the position.
        std::fclose(out);
        result->cursor = cursor_of(result->file);
        return TEMPLATE_ACT_REOPEN;
    case TEMPLATE_TAG_SIGNATURE:
        if (!var->field[0])
            return TEMPLATE_ACT_NOTHING;
        UtilsStrReplace(&result->signature, var->field);
        return TEMPLATE_ACT_SIGNATURE;
    // Unknown tags, PAGENUM and the address tags stay in the text as written, so a later pass can
    // still fill them in.
    default:
        return TEMPLATE_ACT_WRITE_BACK;
    }
}

// The returned pointer belongs to value and holds until that buffer is next changed, so use or
// copy it before evaluating another variable.
const char* template_evaluate_variable_string(TemplateVariable* var, const char* address, const char* msg_path,
                                              AcctRecord* acct, UtilsStrBuf* value)
{
    if (!value)
        return "";
    UtilsStrBufSet(value, "");
    if (!var)
        return UtilsStrBufData(value);
    std::string v;
    switch (var->tag_code)
    {
    case TEMPLATE_TAG_HEADER:
        // A whole header or a quoted one is written through a file, which a short text does not
        // have, so both give "". BODY, MESSAGE and the recording tags also end with "" through the
        // default.
        if (msg_path && *msg_path && var->field_code != TEMPLATE_FIELD_EMPTY && var->field_code != TEMPLATE_FIELD_QUOTE)
            v = header_text(var, msg_path);
        break;
    case TEMPLATE_TAG_CURRENT:
        v = current_text(var, acct);
        break;
    case TEMPLATE_TAG_ADDRBOOK:
    case TEMPLATE_TAG_ADDRGROUP:
        v = address_test(var, address);
        break;
    default:
        break;
    }
    UtilsStrBufSet(value, v.c_str());
    return UtilsStrBufData(value);
}

TemplateResult* TemplateFillInTemplateFile(AcctRecord* acct, const char* template_path, const char* msg_path,
                                           int current_only)
{
    if (!template_path || !*template_path)
        return nullptr;
    std::string text;
    if (!read_text(template_path, "TemplateFillInTemplateFile (read)", &text) || text.empty())
        return nullptr;
    // Zeroed memory gives NULL pointers and a count of 0, so TemplateResultFree works on a result
    // that is only partly filled in.
    auto* result = static_cast<TemplateResult*>(std::calloc(1, sizeof(TemplateResult)));
    if (!result)
    {
        log_alloc_error("TemplateFillInTemplateFile", (unsigned)sizeof(TemplateResult));
        return nullptr;
    }
    // Zero is a valid position at the start of the text, so "no cursor" needs its own value.
    result->cursor = -1;
    result->file = FileDirUniqueFile(filedir_kind_dir(FDK_TEMP, nullptr), "tl8");
    FILE* out = result->file ? PlatFopen(result->file, "w") : nullptr;
    if (!out)
    {
        log_io_error(errno, "TemplateFillInTemplateFile (write)", result->file ? result->file : "");
        remove_file(result->file);
        TemplateResultFree(result);
        return nullptr;
    }
    UtilsStrBuf* value = UtilsStrBufCreate();
    TemplateVariable var;
    // Both functions capture out by reference: after a CURSOR variable has reopened the file, the
    // literal text that follows goes to the new stream.
    scan(
        text, TEMPLATE_VAR_FILE_MAX, [&](const char* p, size_t n) { std::fwrite(p, 1, n, out); },
        [&](const std::string& v) {
            std::memset(&var, 0, sizeof var);
            // A variable has at most 198 characters here and the buffer holds 199 and the ending
            // zero, so nothing is cut off.
            copy_text(var.text, sizeof var.text, v);
            template_parse_variable(&var);
            switch (template_evaluate_variable_file(&var, out, msg_path, acct, value, result, current_only))
            {
            case TEMPLATE_ACT_WRITE_BACK:
                // Writes the original text, with its own case and blanks, not the trimmed tag and
                // field.
                std::fprintf(out, "$%s$", var.text);
                break;
            case TEMPLATE_ACT_VALUE:
                if (UtilsStrBufLength(value))
                    std::fwrite(UtilsStrBufData(value), 1, UtilsStrBufLength(value), out);
                break;
            case TEMPLATE_ACT_REOPEN:
                // Must append: mode "w" would empty the file and lose the text before the cursor.
                out = PlatFopen(result->file, "a");
                if (!out)
                {
                    log_io_error(errno, "TemplateFillInTemplateFile (append)", result->file);
                    return false; // nothing further is written
                }
                break;
            default:
                break;
            }
            return true;
        });
    UtilsStrBufFree(value);
    // out is null when reopening failed; the result is still returned, with the text up to the
    // cursor.
    if (out)
        std::fclose(out);
    return result;
}

void TemplateResultFree(TemplateResult* result)
{
    if (!result)
        return;
    std::free(result->file);
    std::free(result->signature);
    // Goes over all slots, not just count of them; the unused ones are NULL, which free accepts.
    for (char*& a : result->attachments)
        std::free(a);
    std::free(result);
}

char* TemplateFillInString(AcctRecord* acct, const char* text, const char* address, const char* msg_path,
                           int keep_empty)
{
    if (!text)
        return nullptr;
    // Text without a dollar sign has nothing to expand, but is still copied so that the caller can
    // free the result in either case.
    if (!std::strchr(text, '$'))
        return UtilsStrdup(text);
    std::string out;
    UtilsStrBuf* value = UtilsStrBufCreate();
    TemplateVariable var;
    scan(
        text, TEMPLATE_VAR_STRING_MAX, [&](const char* p, size_t n) { out.append(p, n); },
        [&](const std::string& v) {
            std::memset(&var, 0, sizeof var);
            copy_text(var.text, sizeof var.text, v);
            template_parse_variable(&var);
            const char* r = template_evaluate_variable_string(&var, address, msg_path, acct, value);
            // r points into value, so it is copied here, before the next variable overwrites the
            // buffer.
            if (*r)
                out += r;
            else if (keep_empty)
                out += "$" + v + "$";
            return true;
        });
    UtilsStrBufFree(value);
    return UtilsStrdup(out.c_str());
}
