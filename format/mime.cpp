// MIME parser: the section tree of a message file.
#include "format/mime.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/charset.h"
#include "format/encode.h"
#include "format/header.h"
#include "format/mime_internal.h"
#include "format/mimetype.h"
#include "platform/dos/dos.h"

namespace {

// A value from 1 to 7 turns on the search for PGP key blocks. Atomic, so that one thread may set
// it while another parses.
std::atomic<int> g_pgp_kind{0};

// The Content-* values of one header block.
struct PartHeaders
{
    std::string type, encoding, disposition, description, id, md5;
    // These tell a header that is present but empty from one that is absent. take_header also uses
    // them to keep the first of several equal headers.
    bool has_type = false, has_encoding = false, has_disposition = false, has_description = false,
         has_id = false, has_md5 = false;
};

// The Content-* headers a section is made from, and where their values go.
struct ContentHeader
{
    const char* name;
    std::string PartHeaders::*text;
    bool PartHeaders::*has;
};

// Read by take_header, headers_from_cache and parsemime_header_parse, so a header added here is
// picked up by all three. It needs a text and a flag in PartHeaders, and apply_headers must put
// the value to use.
const ContentHeader kContentHeaders[] = {
    {"Content-Type", &PartHeaders::type, &PartHeaders::has_type},
    {"Content-Transfer-Encoding", &PartHeaders::encoding, &PartHeaders::has_encoding},
    {"Content-Disposition", &PartHeaders::disposition, &PartHeaders::has_disposition},
    {"Content-Description", &PartHeaders::description, &PartHeaders::has_description},
    {"Content-ID", &PartHeaders::id, &PartHeaders::has_id},
    {"Content-MD5", &PartHeaders::md5, &PartHeaders::has_md5},
};

// Turns NULL into an empty string, so that a NULL result means that memory is short.
char* dup(const char* s)
{
    return UtilsStrdup(s ? s : "");
}

void set_text(char** field, const char* text)
{
    // The copy is made before the old text is freed. When memory is short the field keeps its old
    // text, and text may point into the field itself.
    char* n = dup(text);
    if (!n)
        return;
    std::free(*field);
    *field = n;
}

void set_text(char** field, const std::string& text)
{
    set_text(field, text.c_str());
}

// Removes these characters wherever they stand, not just at the ends: "<a@b>" becomes "a@b".
std::string strip_quotes_angles(const std::string& s)
{
    std::string r;
    for (char c : s)
        if (c != '"' && c != '<' && c != '>')
            r += c;
    return mime::trim(r);
}

std::string escaped(const std::string& s)
{
    char* e = parsemime_escape_filename(s.c_str());
    std::string r = e ? e : "";
    std::free(e);
    return r;
}

bool is_blank_line(const std::string& line)
{
    return UtilsIsBlankLine(line.c_str()) != 0;
}

std::string decoded(const std::string& value)
{
    // Values without the start of an encoded word skip the decoder. If the decoder gives nothing,
    // the value is used as it stands.
    if (value.find("=?") == std::string::npos)
        return value;
    char* d = DecodeMIMEHeader(value.c_str());
    std::string r = d ? d : value;
    std::free(d);
    return r;
}

// Stores the first value of each Content-* header of a header line.
void take_header(PartHeaders& h, const std::string& name, const std::string& value)
{
    // The shortest name in the table, "Content-ID", has 10 characters, so shorter names cannot
    // match.
    if (name.size() < 10 || !mime::ascii_ieq_prefix(name.c_str(), "content-"))
        return;
    for (const ContentHeader& c : kContentHeaders)
        if (mime::ascii_ieq(name.c_str(), c.name))
        {
            if (!(h.*c.has))
            {
                h.*c.has = true;
                h.*c.text = decoded(mime::trim(value));
            }
            return;
        }
}

// Reads a header block up to and including its blank line (or the end of the file, or a line
// that is a boundary line of stop_boundary, which is left unread). Unfolds continuation lines.
// Answers the raw line end of the last line consumed, -1 when none was.
int read_header_block(mime::LineReader& in, PartHeaders& h, const char* stop_boundary, int stop_length)
{
    // name and value hold the header being gathered, and open tells that there is one. It goes to
    // take_header once the next header or the end of the block shows that no continuation line
    // follows.
    std::string line, name, value;
    bool open = false;
    int last_eol = -1, eol = 0;
    for (;;)
    {
        int64_t before = in.tell();
        if (!in.read(line, &eol))
            break;
        // Tested before anything else, so a part whose headers lack the closing blank line does
        // not swallow the next part. The caller finds the boundary line again.
        if (stop_boundary && stop_length > 0 && parsemime_boundary_test(line.c_str(), stop_boundary, stop_length))
        {
            in.seek(before);
            break;
        }
        last_eol = eol;
        if (is_blank_line(line))
            break;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if ((line[0] == ' ' || line[0] == '\t') && open)
        {
            size_t b = line.find_first_not_of(" \t");
            std::string rest = b == std::string::npos ? "" : line.substr(b);
            // White space between two encoded words is not part of the text, so they are joined
            // directly. Other continuation lines are joined with one space in place of their
            // indentation.
            if (rest.compare(0, 2, "=?") == 0 && value.size() >= 2 && value.compare(value.size() - 2, 2, "?=") == 0)
                value += rest;
            else
                value += " " + rest;
            continue;
        }
        if (open)
            take_header(h, name, value);
        size_t colon = line.find(':');
        // A line without a colon is ignored, and so are continuation lines behind it, since no
        // header is open then.
        open = colon != std::string::npos;
        if (open)
        {
            name = mime::trim(line.substr(0, colon));
            value = line.substr(colon + 1);
        }
    }
    if (open)
        take_header(h, name, value);
    return last_eol;
}

// Copies the header values into the section. If the parameter parser cannot be made, the section
// keeps the defaults of parsemime_header_create.
void apply_headers(MIMESection* s, const PartHeaders& h, int inherited_charset)
{
    MIMEParams* params = ParseMIMEParamsCreate();
    if (!params)
        return;
    bool charset_given = false;
    if (h.has_type)
    {
        ParseMIMEParamsParse(params, h.type.c_str(), 0);
        set_text(&s->type, ParseMIMEParamsType(params));
        set_text(&s->subtype, ParseMIMEParamsSubtype(params));
        s->type_code = ParseGetTypeCode(s->type);
        s->subtype_code = ParseGetSubtypeCode(s->subtype);
        if (!s->type_code || !s->subtype_code)
            log_vwrite(4, 2, "parsemime_header_parse: Unrecognized MIME type or subtype: [%d - %s]/[%d - %s]",
                       s->type_code, s->type, s->subtype_code, s->subtype);
        if (const char* b = ParseMIMEParamsGet(params, "boundary"))
        {
            set_text(&s->boundary, b);
            // Measured on the stored text rather than on b, because set_text keeps the old text
            // when memory is short; length and text thus agree.
            s->boundary_length = static_cast<int>(std::strlen(s->boundary));
        }
        if (const char* cs = ParseMIMEParamsGet(params, "charset"))
        {
            s->charset_id = ConvertCharsetFromName(cs, nullptr);
            charset_given = true;
        }
        if (const char* n = ParseMIMEParamsGet(params, "name"))
            set_text(&s->ct_name, escaped(n));
        if (const char* n = ParseMIMEParamsGet(params, "filename"))
            set_text(&s->ct_filename, escaped(n));
        // Flowed text is looked for in text/plain alone, and delsp has a meaning only together
        // with it.
        if (s->type_code == MIME_TYPE_TEXT && s->subtype_code == MIME_SUBTYPE_PLAIN)
        {
            const char* f = ParseMIMEParamsGet(params, "format");
            s->flowed = f && mime::ascii_ieq(f, "flowed");
            if (s->flowed)
            {
                const char* d = ParseMIMEParamsGet(params, "delsp");
                s->delsp = d && mime::ascii_ieq(d, "yes");
            }
        }
        if (const char* v = ParseMIMEParamsGet(params, "id"))
            set_text(&s->partial_id, v);
        if (const char* v = ParseMIMEParamsGet(params, "number"))
            s->partial_number = std::atoi(v);
        if (const char* v = ParseMIMEParamsGet(params, "total"))
            s->partial_total = std::atoi(v);
    }
    if (h.has_id)
        set_text(&s->content_id, strip_quotes_angles(h.id));
    if (h.has_description)
        set_text(&s->description, escaped(strip_quotes_angles(h.description)));
    if (h.has_md5)
        set_text(&s->content_md5, h.md5);
    s->transfer_encoding = EncodeGetEncodingCode(h.has_encoding ? h.encoding.c_str() : nullptr, ENC_COPY);
    // A section without a charset of its own takes that of its parent, which part_parse passes in.
    if (!charset_given)
        s->charset_id = inherited_charset;
    if (h.has_disposition)
    {
        // Parses into the same object as the content type did. The type values have been copied by
        // now, so this must not move ahead of the block above.
        ParseMIMEParamsParse(params, h.disposition.c_str(), 0);
        std::string v = mime::trim(ParseMIMEParamsValue(params));
        // Another disposition value leaves the field unchanged, but the parameters below are still
        // taken.
        if (mime::ascii_ieq(v.c_str(), "inline"))
            s->disposition = MIME_DISP_INLINE;
        else if (mime::ascii_ieq(v.c_str(), "attachment"))
            s->disposition = MIME_DISP_ATTACHMENT;
        if (const char* n = ParseMIMEParamsGet(params, "filename"))
            set_text(&s->cd_filename, escaped(n));
        if (const char* n = ParseMIMEParamsGet(params, "creation-date"))
            set_text(&s->creation_date, n);
        if (const char* n = ParseMIMEParamsGet(params, "modification-date"))
            set_text(&s->modification_date, n);
        if (const char* n = ParseMIMEParamsGet(params, "read-data"))
            set_text(&s->read_date, n);
        if (const char* n = ParseMIMEParamsGet(params, "size"))
            s->size = static_cast<int32_t>(std::strtol(n, nullptr, 10));
    }
    // The subtype wins over the transfer encoding header, so this has to come after
    // transfer_encoding is set above.
    if (s->subtype && mime::ascii_ieq(s->subtype, "mac-binhex40"))
        s->transfer_encoding = ENC_BINHEX;
    ParseMIMEParamsFree(params);
}

void headers_from_cache(MessageRecord* message, PartHeaders& h)
{
    for (const ContentHeader& n : kContentHeaders)
        if (const char* v = ParseGetCachedHeader(message, n.name))
        {
            h.*n.has = true;
            h.*n.text = mime::trim(v);
        }
}

// Parses the parts of a multipart section from the reader's position. Nested multiparts are
// consumed by their own parse. Answers the raw line end of the last line read.
int part_parse(mime::LineReader& in, MIMESection* s, int depth)
{
    // Without a boundary, or at the depth limit, nothing is read. Callers notice this by the
    // unchanged reader position.
    if (!s->boundary || s->boundary_length <= 0 || depth >= MIME_MAX_DEPTH)
        return 0;
    std::string line;
    // The part whose end is not known yet, NULL when there is none.
    MIMESection* prev = nullptr;
    int prev_eol = 0; // raw line end of the line before the one just read
    int eol = 0;
    for (;;)
    {
        // Only a line that begins with "-" can be a boundary line.
        const int skipped = in.skip_unless("-", &eol);
        // At the end of the file a part still waiting for its boundary line keeps the body_end of
        // INT64_MAX it was created with.
        if (skipped < 0)
            break;
        // The line was passed over, but its line end is still needed in case the next line is a
        // boundary.
        if (skipped == 0)
        {
            prev_eol = eol;
            continue;
        }
        // The offset of the line's first byte. If a boundary line starts at 200 and a two-byte
        // line end precedes it, the body ends at 200 - 2 - 1 = 197, so body_end names the last
        // byte and not the one behind it.
        int64_t before = in.tell();
        if (!in.read(line, &eol))
            break;
        int kind = line == "\n" ? 0 : parsemime_boundary_test(line.c_str(), s->boundary, s->boundary_length);
        if (kind == 0)
        {
            prev_eol = eol;
            continue;
        }
        // The last body byte lies before the line end that precedes the boundary line.
        if (prev)
            prev->body_end = before - prev_eol - 1;
        prev_eol = eol;
        // The closing boundary ends this level, and the caller goes on looking for its own
        // boundary from here.
        if (kind == 2 || in.at_end())
            return eol;
        // Cleared so that, if no new part can be made, the next boundary line does not move the
        // end of the part just finished.
        prev = nullptr;
        MIMESection* child = parsemime_header_create(s);
        if (!child)
            continue;
        child->pseudo_kind = MIME_PSEUDO_PART;
        child->header_start = in.tell();
        PartHeaders h;
        // Passing the boundary makes the header block stop in front of the next part if its blank
        // line is missing.
        int last = read_header_block(in, h, s->boundary, s->boundary_length);
        // When no header line was consumed, the last line read is still the boundary line, whose
        // line end is already in prev_eol.
        if (last >= 0)
            prev_eol = last;
        apply_headers(child, h, s->charset_id);
        child->body_start = in.tell();
        if (!parsemime_header_add(s, child))
        {
            parsemime_header_free(child);
            continue;
        }
        prev = child;
        if (child->boundary && child->boundary_length > 0 && depth + 1 < MIME_MAX_DEPTH)
        {
            // The nested parse moves the reader on, and this level continues from where it
            // stopped. The end of the child itself is set when this level meets its next boundary
            // line.
            int64_t start = in.tell();
            int nested_eol = part_parse(in, child, depth + 1);
            // If the nested parse read nothing, the last line is still that of the child's header
            // block, and prev_eol must stay.
            if (in.tell() != start)
                prev_eol = nested_eol;
        }
    }
    return eol;
}

// Accepts "begin", a number and a name: "begin 644 a.txt" gives "a.txt". Without digits or without
// a name the line is ordinary text, and name is left alone.
bool parse_begin_line(const std::string& line, std::string* name)
{
    if (!mime::ascii_ieq_prefix(line.c_str(), "begin "))
        return false;
    size_t p = 6;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        p++;
    size_t digits = p;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9')
        p++;
    if (p == digits || p >= line.size() || (line[p] != ' ' && line[p] != '\t'))
        return false;
    std::string rest = mime::trim(line.substr(p));
    if (rest.empty())
        return false;
    if (name)
        *name = rest;
    return true;
}

// Searches the body of section and adds the blocks found to parent, which may be the same section.
// Each block becomes a section of its own with offsets into the same message; the text stays where
// it is.
void scan_embedded(mime::LineReader& in, MIMESection* section, MIMESection* parent, bool uue, bool pgp)
{
    if (!uue && !pgp)
        return;
    // Zero or less means that the end is not known, and the search then runs to the end of the
    // file.
    const int64_t end = section->body_end;
    in.seek(section->body_start);
    std::string line, name;
    for (;;)
    {
        if (end > 0 && in.tell() > end)
            break;
        // Only lines that begin with a marker's first letter matter.
        const int skipped = in.skip_unless(uue && pgp ? "bB-" : (uue ? "bB" : "-"));
        if (skipped < 0)
            break;
        if (skipped == 0)
            continue;
        // header_start becomes the offset of the begin line, body_start that of the line behind
        // it.
        int64_t before = in.tell();
        if (!in.read(line))
            break;
        int64_t after = in.tell();
        if (is_blank_line(line))
            continue;
        // Overwrites name for a uuencoded block, and the file name below is made from it.
        bool is_uue = uue && parse_begin_line(line, &name);
        bool is_pgp = !is_uue && pgp && mime::ascii_ieq_prefix(line.c_str(), "-----BEGIN PGP PUBLIC ");
        if (!is_uue && !is_pgp)
            continue;
        MIMESection* p = parsemime_header_create(parent);
        if (!p)
            continue;
        p->header_start = before;
        p->body_start = after;
        set_text(&p->type, "application");
        p->type_code = ParseGetTypeCode("application");
        if (is_uue)
        {
            set_text(&p->subtype, "x-uuencode");
            p->pseudo_kind = MIME_PSEUDO_UUENCODE;
            p->transfer_encoding = ENC_UUENCODE;
            std::string esc = escaped(FileDirFileName(name.c_str()));
            char* safe = MIMESafeFileName(esc.c_str(), "uuencoded.att");
            set_text(&p->ct_filename, safe);
            std::free(safe);
        }
        else
        {
            set_text(&p->subtype, "pgpkey");
            p->pseudo_kind = MIME_PSEUDO_PGPKEY;
            p->transfer_encoding = ENC_PGP;
            set_text(&p->ct_filename, "Public-Key.pgp");
        }
        p->subtype_code = ParseGetSubtypeCode(p->subtype);
        // The block ends after its end line, at the end of the scanned body, or of the file.
        const char* end_mark = is_uue ? "end" : "-----END PGP PUBLIC ";
        // Stays -1 when the file ends before the end line; the reader's final position is then
        // used.
        int64_t block_end = -1;
        for (;;)
        {
            int64_t b = in.tell();
            if (!in.read(line))
                break;
            // The line lies beyond the scanned body. It is given back, and the block ends with the
            // body, so it cannot reach into the next part.
            if (end > 0 && b > end)
            {
                in.seek(b);
                block_end = end;
                break;
            }
            if (mime::ascii_ieq_prefix(line.c_str(), end_mark))
            {
                block_end = in.tell();
                break;
            }
        }
        p->body_end = block_end >= 0 ? block_end : in.tell();
        // The reader is already behind the block, so the search goes on after it even when the
        // section could not be added.
        if (!parsemime_header_add(parent, p))
        {
            parsemime_header_free(p);
            continue;
        }
        // Counts how many of the parent's children were found by the scan rather than by boundary
        // lines.
        parent->pseudo_children++;
    }
}

void embedded_step(mime::LineReader& in, MIMESection* s, bool uue, bool pgp)
{
    // A section without parts is scanned itself if it is text, and its blocks become its own
    // children.
    if (s->child_count == 0)
    {
        if (s->type_code == MIME_TYPE_TEXT)
            scan_embedded(in, s, s, uue, pgp);
        return;
    }
    // The number is fixed before the loop because scan_embedded appends to the same array. The new
    // sections must not be scanned again.
    const int n = s->child_count;
    for (int i = 0; i < n; i++)
    {
        // Read anew in each round, as adding a section may have moved the array.
        MIMESection* c = s->children[i];
        if (!c)
            continue;
        // Blocks found in a text part are added to s, so they become siblings of that part. Parts
        // of other types are not scanned.
        if (mime::ascii_ieq(c->type, "multipart"))
            embedded_step(in, c, uue, pgp);
        else if (mime::ascii_ieq(c->type, "text"))
            scan_embedded(in, c, s, uue, pgp);
    }
}

// Fills root from the message's lines (the header values from the message's cache when one is
// given).
void parse_reader(MessageRecord* message, mime::LineReader& in, MIMESection* root)
{
    PartHeaders h;
    bool has_mime;
    if (message)
    {
        // With a message record the headers come from its cache, and the reader merely has to get
        // past the header block to where the body starts.
        has_mime = ParseHasHeader(message, "Mime-Version") || ParseHasHeader(message, "Content-Type");
        if (has_mime)
            headers_from_cache(message, h);
        // The header block itself.
        std::string line;
        while (in.read(line) && !is_blank_line(line))
        {
        }
    }
    else
    {
        (void)read_header_block(in, h, nullptr, 0);
        has_mime = (h.has_type && !h.type.empty());
        if (!has_mime)
        {
            // Mime-Version alone also counts: look for it in the header block again.
            in.seek(0);
            std::string line;
            // The loop ends behind the blank line, so body_start is right below even if no version
            // header is found. The 13 is the length of "mime-version:".
            while (in.read(line) && !is_blank_line(line))
                if (mime::ascii_ieq_prefix(line.c_str(), "mime-version:") && !mime::trim(line.substr(13)).empty())
                    has_mime = true;
            if (has_mime)
            {
                in.seek(0);
                (void)read_header_block(in, h, nullptr, 0);
            }
        }
    }
    // With mimerfc2045 at 0 a message without MIME headers is treated as MIME too. Its root then
    // keeps the body_end of INT64_MAX, while otherwise the end of the file is set.
    const bool treat_as_mime = has_mime || g_global.mimerfc2045 == 0;
    if (has_mime)
        apply_headers(root, h, 0);
    root->body_start = in.tell();
    auto file_end = [&in] {
        const int64_t n = in.size();
        return n > 0 ? n : 0;
    };
    if (treat_as_mime && has_mime)
    {
        (void)part_parse(in, root, 0);
        // An unchanged position means that part_parse read nothing, for example because there is
        // no boundary. The body then goes to the end of the file.
        int64_t reached = in.tell();
        root->body_end = reached == root->body_start ? file_end() : reached;
    }
    if (!treat_as_mime)
        root->body_end = file_end();
    const bool uue = g_global.uuecoding_scan != 0;
    const int kind = g_pgp_kind.load();
    const bool pgp = kind >= 1 && kind <= 7;
    // Must come last, as the scan relies on the body offsets and the part tree and moves the
    // reader about.
    embedded_step(in, root, uue, pgp);
}

// A missing path or a file that cannot be opened still gives a root, with the default type
// text/plain. NULL means that memory is short.
MIMESection* parse_file(MessageRecord* message, const char* path)
{
    log_vwrite(4, 1, "ParseMIMEMessage(%02d): enter", UtilsThreadId());
    MIMESection* root = parsemime_header_create(nullptr);
    if (!root || !path)
        return root;
    mime::InputFile file(path, mime::kReaderBufSize);
    if (!file.get())
    {
        log_io_error(errno, "ParseMIMEMessage <fopen()>", path);
        return root;
    }
    mime::LineReader in(file.get());
    parse_reader(message, in, root);
    return root;
}

} // namespace

// ---------------------------------------------------------------------------------------------

MIMESection* parsemime_header_create(MIMESection* parent)
{
    // The zero fill matters: the fields not set below start at 0, and a text that could not be
    // allocated is NULL.
    auto* s = static_cast<MIMESection*>(std::calloc(1, sizeof(MIMESection)));
    if (!s)
    {
        log_alloc_error("parsemime_header_create", sizeof(MIMESection));
        return nullptr;
    }
    // Stands for an end not known yet; the parser replaces it when it finds the end.
    s->body_end = INT64_MAX;
    s->charset_id = -2;
    s->type_code = MIME_TYPE_TEXT;
    s->transfer_encoding = ENC_COPY;
    s->parent = parent;
    s->walk_index = -1;
    // This list must match the one in parsemime_header_free. A field missing there would leak, and
    // one missing here would start as NULL instead of an empty string.
    char** texts[] = {&s->type, &s->subtype, &s->boundary, &s->spare, &s->ct_filename, &s->ct_name,
                      &s->partial_id, &s->cd_filename, &s->creation_date, &s->modification_date,
                      &s->read_date, &s->description, &s->content_id, &s->content_md5};
    for (char** t : texts)
        *t = dup("");
    set_text(&s->type, "text");
    set_text(&s->subtype, "plain");
    // The code stays 0 although the text says "plain". It is set when a Content-Type header is
    // applied, which tells a default from a given subtype.
    s->subtype_code = 0;
    for (char** t : texts)
        if (!*t)
        {
            parsemime_header_free(s);
            log_alloc_error("parsemime_header_create", sizeof(MIMESection));
            return nullptr;
        }
    return s;
}

// Frees the section with everything below it, but does not remove it from its parent. It is
// therefore meant for a root or for a section that was not added.
void parsemime_header_free(MIMESection* s)
{
    if (!s)
        return;
    for (int i = 0; i < s->child_count; i++)
        parsemime_header_free(s->children[i]);
    std::free(s->children);
    char* texts[] = {s->type, s->subtype, s->boundary, s->spare, s->ct_filename, s->ct_name, s->partial_id,
                     s->cd_filename, s->creation_date, s->modification_date, s->read_date, s->description,
                     s->content_id, s->content_md5};
    for (char* t : texts)
        std::free(t);
    std::free(s);
}

// Takes over child on success. On 0 the caller still owns it and has to free it, as part_parse and
// scan_embedded do.
int parsemime_header_add(MIMESection* s, MIMESection* child)
{
    if (!s || !child)
        return 0;
    if (s->child_count >= s->child_capacity)
    {
        // The array grows to 8, 16, 32 and so on. If that fails, the old array stays valid and the
        // section is unchanged.
        int cap = s->child_capacity ? s->child_capacity * 2 : 8;
        auto* grown = static_cast<MIMESection**>(std::realloc(s->children, sizeof(MIMESection*) * static_cast<size_t>(cap)));
        if (!grown)
        {
            log_alloc_error("parsemime_header_add", static_cast<unsigned>(cap));
            return 0;
        }
        s->children = grown;
        s->child_capacity = cap;
    }
    child->parent = s;
    s->children[s->child_count++] = child;
    return 1;
}

// Answers 0 for no boundary line, 1 for one that starts a part and 2 for the closing one. With the
// boundary "abc", "--abc" gives 1 and "--abc--" gives 2. Other text behind the boundary is not
// examined, so "--abc " also gives 1.
int parsemime_boundary_test(const char* line, const char* boundary, int length)
{
    if (!line || !boundary || length <= 0 || line[0] != '-' || line[1] != '-')
        return 0;
    if (std::strncmp(line + 2, boundary, static_cast<size_t>(length)) != 0)
        return 0;
    const char* rest = line + 2 + length;
    return rest[0] == '-' && rest[1] == '-' ? 2 : 1;
}

void parsemime_header_parse(MIMESection* section, MessageRecord* message, FILE* stream, int inherited_charset)
{
    if (!section)
        return;
    PartHeaders h;
    if (message)
        headers_from_cache(message, h);
    else if (stream)
    {
        // Each search starts from the same place, because the order of the headers is not known.
        // The position is put back at the end.
        long pos = std::ftell(stream);
        for (const ContentHeader& n : kContentHeaders)
        {
            std::fseek(stream, pos, SEEK_SET);
            if (char* v = parse_get_header_value(nullptr, stream, n.name))
            {
                h.*n.has = true;
                h.*n.text = mime::trim(v);
                std::free(v);
            }
        }
        std::fseek(stream, pos, SEEK_SET);
    }
    // Runs even when there is neither a message nor a stream, and then sets the transfer encoding
    // and the inherited charset.
    apply_headers(section, h, inherited_charset);
}

void parsemime_scan_embedded(FILE* stream, MIMESection* section, MIMESection* parent)
{
    if (!stream || !section || !parent)
        return;
    mime::LineReader in(stream);
    const int kind = g_pgp_kind.load();
    scan_embedded(in, section, parent, g_global.uuecoding_scan != 0, kind >= 1 && kind <= 7);
}

MIMESection* ParseMIMEMessage(MessageRecord* message)
{
    // May be passed on unchecked, since parse_file accepts a NULL path.
    char* path = parse_message_file(message);
    MIMESection* root = parse_file(message, path);
    std::free(path);
    return root;
}

MIMESection* ParseMIMEFile(const char* path)
{
    return parse_file(nullptr, path);
}

MIMESection* ParseMIMEText(const char* text, size_t length)
{
    MIMESection* root = parsemime_header_create(nullptr);
    if (!root || !text)
        return root;
    mime::LineReader in(text, length);
    parse_reader(nullptr, in, root);
    return root;
}

// Answers NULL so that a caller can clear its pointer in the same statement.
MIMESection* ParseMIMEMessageFree(MIMESection* root)
{
    parsemime_header_free(root);
    return nullptr;
}

// Affects parses that reach the scan for embedded blocks later; trees already built do not change.
void ParseMIMESetPGPKind(int kind)
{
    g_pgp_kind.store(kind);
}

int ParseMIMEPGPKind()
{
    return g_pgp_kind.load();
}
