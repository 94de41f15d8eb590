// The outgoing message writer: headers, text part, attachment parts and the closing boundary.
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "format/charset.h"
#include "format/date.h"
#include "format/encode.h"
#include "format/header.h"
#include "format/mimetype.h"
#include "format/writer.h"
#include "platform/dos/dos.h"
#include "store/acct.h"


namespace {

// Writes an outgoing message piece by piece to an open stream, with a MsgBuildContext carrying
// charset, encoding, attachment method and boundary from one piece to the next. The output order
// is header lines, MIME header, body, attachments and end boundary, between MsgBuildOpenTempFile
// and MsgBuildClose. Method and boundary must stay the same throughout, because each function
// derives the boundary line and the encoding from the context anew. Caller texts pass through
// clean or clean_id_part on their way into a header, so they cannot break its line. The two hooks
// and the Message-ID counter are process-wide atomics.
std::atomic<MsgBuildFolderDirFn> g_folder_dir{nullptr};
std::atomic<MsgBuildStatusFn> g_status{nullptr};
std::atomic<unsigned> g_msgid_counter{0};

// Limits in characters without a terminator; a longer text is cut at its end.
constexpr size_t kMaxMessageId = 989;
constexpr size_t kMaxCharsetName = 79;
constexpr size_t kMaxReference = 255;

const char* nz(const char* s)
{
    return s ? s : "";
}

void set_status(AcctRecord* account, const char* text)
{
    // Loaded once, so the pointer tested is the one called even if another thread changes the hook
    // in between.
    MsgBuildStatusFn fn = g_status.load();
    if (fn && account)
        fn(text, account);
}

// Control characters out of a header text: CR LF, CR or LF become one blank, others go.
std::string clean(const char* text, bool quoted)
{
    std::string out;
    if (!text)
        return out;
    for (const char* p = text; *p; p++)
    {
        auto c = static_cast<unsigned char>(*p);
        if (c == '\r' || c == '\n')
        {
            // A CR LF pair counts as one line end: "a\r\nb" gives "a b" with a single blank. As
            // line ends turn into blanks, a name or subject cannot start a header line of its own.
            if (c == '\r' && p[1] == '\n')
                p++;
            out += ' ';
            continue;
        }
        // A tab is kept here, and needs_encoding later counts it as a control character.
        if (c < 0x20 && c != '\t')
            continue;
        if (c == 0x7F)
            continue;
        // Between double quotes these two characters need a backslash, so a"b becomes a\"b. Text
        // that may still be encoded is cleaned with quoted false first, or the backslashes would
        // end up inside the encoded word.
        if (quoted && (c == '"' || c == '\\'))
            out += '\\';
        out += static_cast<char>(c);
    }
    return out;
}

// Characters of a Message-ID part: atext, "." and, in the domain part, "@" "[" "]".
std::string clean_id_part(const char* text, bool domain)
{
    static const char* const kSpecials = "!#$%&'*+-/=?^_`{|}~.";
    std::string out;
    for (const char* p = nz(text); *p; p++)
    {
        auto c = static_cast<unsigned char>(*p);
        // With domain false an at sign is dropped, so "me@host" gives "mehost" and cannot put a
        // second at sign into a Message-ID.
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c && std::strchr(kSpecials, c)) || (domain && (c == '@' || c == '[' || c == ']'));
        if (ok)
            out += static_cast<char>(c);
    }
    return out;
}

// EncodeFile answers 1 when written, but passes on BinHex's own 0 for written.
bool encoded_ok(TransferEncoding code, int rc)
{
    return code == ENC_BINHEX ? rc == 0 : rc == 1;
}

// Whether the file's last byte is a line feed (false for an empty or unreadable file).
bool ends_with_line_feed(const char* path)
{
    FILE* f = PlatFopen(path, "rb");
    if (!f)
        return false;
    // In an empty file the seek to one byte before the end fails, which gives false without a
    // read.
    bool lf = std::fseek(f, -1, SEEK_END) == 0 && std::fgetc(f) == '\n';
    std::fclose(f);
    return lf;
}

bool put(FILE* stream, const std::string& s)
{
    return s.empty() || std::fwrite(s.data(), 1, s.size(), stream) == s.size();
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s;
    if (n > 0)
    {
        // One byte more than the text for the terminator that vsnprintf writes; the second resize
        // takes it off again. An empty result or a format error leaves s empty.
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), fmt, ap2);
        s.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return s;
}

// A header text that must become an encoded word: bytes of 128 or more, control characters,
// or "=?", which a reader would take for the start of one.
bool needs_encoding(const std::string& text)
{
    for (size_t i = 0; i < text.size(); i++)
    {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || c < 0x20 || c == 0x7F)
            return true;
        if (c == '=' && i + 1 < text.size() && text[i + 1] == '?')
            return true;
    }
    return false;
}

// The text as base64 encoded words of the row's charset (converted there first), or as it
// is when NOENC is set, the row has no charset id or nothing needs encoding.
std::string header_text(const std::string& text, int charset_row, bool* encoded)
{
    *encoded = false;
    int id = ConvertCharsetIdOfRow(charset_row);
    if (g_global.noenc || id == CHARSET_ID_NONE || !needs_encoding(text))
        return text;
    std::string converted = text;
    // When the conversion yields nothing, converted keeps the original bytes and encoding goes on
    // with them. The buffer is freed in either case.
    UtilsStrBuf out = {};
    if (ConvertString(id, CONVERT_OUTGOING, text.c_str(), static_cast<int>(text.size()), &out) > 0 && out.data &&
        out.length > 0)
        converted.assign(out.data, out.length);
    std::free(out.data);
    char* word = EncodeMIMEHeader(ENCWORD_B, converted.c_str(), charset_row, nullptr);
    // Without an encoded word the text goes back unchanged and encoded stays false, which tells
    // address_text to add its escapes.
    if (!word)
        return text;
    std::string r = word;
    std::free(word);
    *encoded = true;
    return r;
}

// Gives "name" <address>, or the bare address when the name is null or blank. The name is cleaned
// and trimmed without escapes first, because header_text may encode it; a name that stays plain
// gets its backslashes afterwards.
std::string address_text(int charset_row, const char* name, const char* address)
{
    std::string addr = clean(address, false);
    std::string nm = clean(name, false);
    size_t b = nm.find_first_not_of(" \t");
    if (b == std::string::npos)
        return addr;
    nm = nm.substr(b, nm.find_last_not_of(" \t") - b + 1);
    bool encoded = false;
    std::string shown = header_text(nm, charset_row, &encoded);
    if (!encoded)
        shown = clean(shown.c_str(), true);
    return "\"" + shown + "\" <" + addr + ">";
}

// Unknown method values count as MIME, so the callers need to handle just three cases.
int method_of(const MsgBuildContext* ctx)
{
    switch (ctx->attach_method)
    {
    case ATTACH_UUENCODE:
        return ATTACH_UUENCODE;
    case ATTACH_BINHEX:
        return ATTACH_BINHEX;
    default:
        return ATTACH_MIME;
    }
}

bool has_boundary(const MsgBuildContext* ctx)
{
    return ctx->boundary && ctx->boundary[0];
}

// The boundary as written: control characters and quotes cannot come from the caller's text.
std::string boundary_of(const MsgBuildContext* ctx)
{
    std::string b = clean(ctx->boundary, false);
    b.erase(std::remove(b.begin(), b.end(), '"'), b.end());
    return b;
}

// A multipart message: a boundary and a method that writes MIME parts (BinHex parts are MIME
// parts too; uuencode appends its blocks to the text).
bool is_multipart(const MsgBuildContext* ctx)
{
    return has_boundary(ctx) && method_of(ctx) != ATTACH_UUENCODE;
}

// A text shorter than head differs at its terminator, so nothing behind its end is read.
bool starts_with_nocase(const char* s, const char* head)
{
    for (; *head; s++, head++)
        if (std::tolower(static_cast<unsigned char>(*s)) != std::tolower(static_cast<unsigned char>(*head)))
            return false;
    return true;
}

// The Date line's zone and local time now. The OS/2-form TZ gives both itself; otherwise the
// C library's local time does.
std::string date_line()
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = std::time(nullptr);
    struct tm tm = {};
    int east_minutes = 0;
    std::string name;
    const ParseTzState& tz = g_parse_tz;
    if (tz.present && !tz.from_runtime)
    {
        // With start before end, summer lies between the two. Otherwise it spans the turn of the
        // year, as in the southern hemisphere, and holds from start onwards or until end. An empty
        // summer name or a zero start or end means no summer time.
        bool summer = tz.dst_name[0] && tz.dst_start && tz.dst_end &&
                      (tz.dst_start < tz.dst_end ? now >= tz.dst_start && now < tz.dst_end
                                                 : now >= tz.dst_start || now < tz.dst_end);
        // west counts minutes west of Greenwich and shift counts seconds, so west -60 and shift
        // 3600 give 60 + 60 = 120, written as "+0200".
        east_minutes = -tz.west + (summer ? tz.shift / 60 : 0);
        name = summer ? tz.dst_name : tz.std_name;
        time_t local = now + static_cast<time_t>(east_minutes) * 60;
        // The offset is already added, so the UTC conversion yields the local clock; localtime_r
        // would add a zone a second time.
        gmtime_r(&local, &tm);
    }
    else
    {
        localtime_r(&now, &tm);
        if (tz.present)
        {
            // tm_gmtoff is in seconds east, so it needs no change of sign, unlike west above.
            east_minutes = static_cast<int>(tm.tm_gmtoff / 60);
            name = tm.tm_zone ? tm.tm_zone : "";
        }
    }
    std::string zone;
    if (tz.present)
    {
        // The sign is written separately because division and remainder of a negative number would
        // both be negative: -210 gives "-", 3 and 30, so "-0330".
        int a = east_minutes < 0 ? -east_minutes : east_minutes;
        zone = format("%c%02d%02d", east_minutes < 0 ? '-' : '+', a / 60, a % 60);
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The filter also takes out blanks and parentheses, which would upset the comment around
        // the name. If nothing is left, the comment is omitted.
        name = clean_id_part(name.substr(0, PARSE_TZ_NAME_SIZE - 1).c_str(), false);
        if (!name.empty())
            zone += " (" + name + ")";
    }
    else
        zone = "+0000";
    return format("Date: %s, %02d %s %04d %02d:%02d:%02d %s\n", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone.c_str());
}

// "Warp " for system versions above 2, else " ".
const char* warp_text()
{
    return g_global.os_version_major > 2 ? "Warp " : " ";
}

std::string language()
{
    const char* lang = std::getenv("LANG");
    if (!lang || !*lang)
        lang = std::getenv("TCPLANG");
    if (!lang || !*lang)
        lang = "xx-XX";
    std::string s = lang;
    s = s.substr(0, s.find_first_of(".@")); // a Linux locale's code set and modifier
    size_t u = s.find('_');
    // Turns the locale form into a language tag: "de_DE.UTF-8" was cut to "de_DE" above and
    // becomes "de-DE".
    if (u != std::string::npos)
        s[u] = '-';
    return clean_id_part(s.c_str(), false);
}

// The part name as it stands between double quotes.
std::string part_name(const MsgBuildContext* ctx)
{
    return clean(ctx->part_name, true);
}

// Writes the boundary line and the part's headers, without the blank line that ends them.
// message_part is a result: the caller picks the encoder by it, and that choice must match the
// Content-Transfer-Encoding line written here.
bool write_mime_attachment_header(FILE* stream, AcctRecord* account, MsgBuildContext* ctx, bool& message_part)
{
    std::string name = part_name(ctx);
    std::string type;
    bool text_plain = false;
    const char* tname = ParseGetTypeName(ctx->type_code);
    const char* sname = ParseGetSubtypeName(ctx->subtype_code);
    if (ctx->type_code && ctx->subtype_code && tname && sname)
    {
        type = std::string(tname) + "/" + sname;
        message_part = ctx->type_code == MIME_TYPE_MESSAGE;
        text_plain = ctx->type_code == MIME_TYPE_TEXT && ctx->subtype_code == MIME_SUBTYPE_PLAIN;
    }
    else
    {
        // Without a full pair of known codes, the type comes from the file associations by part
        // name. That text is cleaned like other outside text, and an empty one becomes the general
        // binary type.
        type = assoc_mime_type_by_code(ctx->part_name, ctx->type_code, ctx->subtype_code);
        type = clean(type.c_str(), false);
        if (type.empty())
            type = "application/octet-stream";
        message_part = starts_with_nocase(type.c_str(), "message");
        // The length test limits the match to exactly "text/plain", which has 10 characters; a
        // longer type with the same start gets no flowed or delsp parameter.
        text_plain = starts_with_nocase(type.c_str(), "text/plain") && type.size() == 10;
    }
    std::string s = "--" + boundary_of(ctx) + "\n";
    s += "Content-Type: " + type + "; name=\"" + name + "\"";
    if (text_plain && ctx->flowed)
        s += "; format=flowed";
    if (text_plain && ctx->delsp)
        s += "; delsp=yes";
    s += "\n";
    // A message part is copied as it is, since MIME does not allow base64 for an embedded message;
    // other parts are encoded.
    s += message_part ? "Content-Transfer-Encoding: 8bit\n" : "Content-Transfer-Encoding: base64\n";
    if (message_part)
        s += format("Content-Disposition: %s; filename=\"%s\"\n",
                    account && account->pref_forward == 2 ? "attachment" : "inline", name.c_str());
    return put(stream, s);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void MsgBuildSetFolderDirFn(MsgBuildFolderDirFn fn)
{
    g_folder_dir.store(fn);
}

void MsgBuildSetStatusFn(MsgBuildStatusFn fn)
{
    g_status.store(fn);
}

char* msgbuild_clean_text(const char* text, int quoted)
{
    return UtilsStrdup(clean(text, quoted != 0).c_str());
}

// Makes a uniquely named file in the folder's directory and opens it for writing and reading. The
// caller owns the stream. path gets the full name, while base and copy, both optional, each get
// the file name alone.
FILE* MsgBuildOpenTempFile(FolderRecord* folder, char* base, size_t base_size, char* copy, char* path,
                           size_t path_size)
{
    if (!folder || !path || path_size == 0)
        return nullptr;
    MsgBuildFolderDirFn fn = g_folder_dir.load();
    char* dir = fn ? fn(folder) : nullptr;
    if (!dir)
    {
        log_write(1, 4, "MsgBuildOpenTempFile: the folder has no directory");
        return nullptr;
    }
    char* file = FileDirUniqueFile(dir, "msg");
    std::free(dir);
    if (!file)
        return nullptr;
    // Checked before path is filled, because snprintf would cut the name silently and path would
    // then point to another file than the open one.
    if (std::strlen(file) >= path_size)
    {
        log_vwrite(1, 4, "MsgBuildOpenTempFile: path too long [%s]", file);
        std::remove(PlatPathResolve(file).c_str());
        std::free(file);
        return nullptr;
    }
    FILE* fp = PlatFopen(file, "w+");
    if (!fp)
    {
        log_io_error(errno, "MsgBuildOpenTempFile", file);
        std::free(file);
        return nullptr;
    }
    std::snprintf(path, path_size, "%s", file);
    if (base && base_size)
        std::snprintf(base, base_size, "%s", FileDirFileName(file));
    // copy has no size of its own: it must hold base_size bytes too, and it stays untouched when
    // base_size is 0.
    if (copy && base_size)
        std::snprintf(copy, base_size, "%s", FileDirFileName(file));
    std::free(file);
    return fp;
}

// The caller frees the context with MsgBuildContextFree. The account is only referred to and is
// not freed with it.
MsgBuildContext* MsgBuildContextCreate(AcctRecord* account)
{
    auto* ctx = static_cast<MsgBuildContext*>(std::calloc(1, sizeof(MsgBuildContext)));
    if (!ctx)
    {
        log_alloc_error("MsgBuildContextCreate", sizeof(MsgBuildContext));
        return nullptr;
    }
    ctx->account = account;
    ctx->charset_row = ConvertDefaultRow();
    ctx->body_encoding = g_global.defenc;
    ctx->attach_method = ATTACH_MIME;
    // Even the empty texts are heap copies, because MsgBuildContextFree hands both to free; a
    // replacement must come from the heap as well.
    ctx->boundary = UtilsStrdup("");
    ctx->part_name = UtilsStrdup("");
    if (!ctx->boundary || !ctx->part_name)
    {
        // Works on a half-made context: calloc and UtilsStrdup leave null for what is missing, and
        // free ignores null.
        MsgBuildContextFree(ctx);
        return nullptr;
    }
    return ctx;
}

void MsgBuildContextFree(MsgBuildContext* ctx)
{
    if (!ctx)
        return;
    std::free(ctx->boundary);
    std::free(ctx->part_name);
    std::free(ctx);
}

// Puts the filtered text and a ten-digit random number into a fixed frame and returns buffer. The
// frame and number take 34 characters, so buffer needs the length of text plus 35; in a smaller
// one the end, with the random digits, is cut.
char* MsgBuildMakeBoundary(const char* text, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return nullptr;
    static std::mutex lock;
    static std::mt19937 gen{std::random_device{}()};
    unsigned long r;
    {
        // The generator is shared by all callers and changes its state with each number, so
        // drawing one must be serialised.
        std::lock_guard<std::mutex> g(lock);
        r = static_cast<unsigned long>(gen() % 2147483648UL);
    }
    // bchars of RFC 2046 without the blank.
    std::string t;
    for (const char* p = nz(text); *p; p++)
    {
        auto c = static_cast<unsigned char>(*p);
        bool ok = std::isalnum(c) || std::strchr("'()+_,-./:=?", c);
        // Characters that may not stand in a boundary become "_", so "my file" gives "my_file".
        // isalnum follows the locale, hence the extra test that keeps 8-bit bytes out.
        t += ok && c < 0x80 ? static_cast<char>(c) : '_';
    }
    std::snprintf(buffer, size, "=__=_ima.boundary.%s.%010lu_=__=", t.c_str(), r);
    return buffer;
}

// Joins the version prefix, 16 hex digits of the time, a counter, the account's optional own text
// and the domain. The result has no angle brackets and is a heap text the caller frees; a null
// account simply leaves out the last two pieces.
char* MsgBuildMakeMessageId(AcctRecord* account)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    auto usec = static_cast<uint32_t>(tv.tv_usec);
    auto sec = static_cast<uint32_t>(tv.tv_sec);
    std::string hex;
    // The lowest byte comes first: 0x00012345 microseconds are written as "45230100".
    for (int i = 0; i < 4; i++)
        hex += format("%02x", (usec >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; i++)
        hex += format("%02x", (sec >> (8 * i)) & 0xFF);
    // Keeps ids apart that are made in the same microsecond. fetch_add returns the old value, so
    // the first id of a run carries 001.
    unsigned n = g_msgid_counter.fetch_add(1) + 1;
    std::string id = format("%03d.%s.%03u", VersionGetIdPrefix(), hex.c_str(), n);
    if (account)
    {
        const char* value = account->msgid_value;
        if (account->msgid_enable && value && *value)
        {
            std::string v = clean_id_part(value, false);
            if (!v.empty())
                id += "." + v;
        }
        const char* at = account->from_email ? std::strchr(account->from_email, '@') : nullptr;
        if (at)
            id += clean_id_part(at, true);
    }
    if (id.size() > kMaxMessageId)
        id.resize(kMaxMessageId);
    return UtilsStrdup(id.c_str());
}

// Replaces the row only when 8-bit text meets a 7-bit charset: by the default row if that is an
// 8-bit one, else by UTF-8. A row without a charset id is kept whatever the text holds.
int MsgBuildChooseCharset(int charset_row, int has_8bit)
{
    if (ConvertCharsetIdOfRow(charset_row) == CHARSET_ID_NONE)
        return charset_row;
    if (has_8bit && ConvertCharsetClassOfRow(charset_row) == CHARSET_CLASS_7BIT)
    {
        int def = ConvertDefaultRow();
        if (ConvertCharsetClassOfRow(def) == CHARSET_CLASS_8BIT)
            return def;
        return ConvertCharsetRowOfId(CHARSET_ID_UTF8);
    }
    return charset_row;
}

// Writes no line end, so the caller must add one. The prefix brings its own colon and blank, as in
// "From: ".
int msgbuild_write_address(FILE* stream, int charset_row, const char* prefix, const char* name,
                           const char* address)
{
    if (!stream || !address)
        return 0;
    return put(stream, clean(prefix, false) + address_text(charset_row, name, address)) ? 1 : 0;
}

int MsgBuildWriteIdAndFrom(FILE* stream, AcctRecord* account, int charset_row)
{
    if (!stream || !account)
        return 0;
    char* id = MsgBuildMakeMessageId(account);
    if (!id)
        return 0;
    bool ok = put(stream, format("Message-ID: <%s>\n", id));
    std::free(id);
    // A null address is passed as "" because msgbuild_write_address refuses null, which would fail
    // the whole call.
    ok = ok && msgbuild_write_address(stream, charset_row, "From: ", account->from_real, nz(account->from_email));
    return ok && put(stream, "\n") ? 1 : 0;
}

int MsgBuildWriteReplyTo(FILE* stream, AcctRecord* account, int charset_row)
{
    if (!stream || !account || !account->reply_email || !account->reply_email[0])
        return 0;
    // A reply address equal to the sender's adds nothing, so the line is left out. The 0 returned
    // here means nothing was written, not that writing failed.
    if (account->from_email && strcasecmp(account->reply_email, account->from_email) == 0)
        return 0;
    bool ok = msgbuild_write_address(stream, charset_row, "Reply-To: ", account->reply_real, account->reply_email);
    return ok && put(stream, "\n") ? 1 : 0;
}

// Collects the whole header before writing, so a list without a single address leaves no bare
// header name in the stream. Further addresses go on lines of their own that begin with four
// blanks, which makes them continuations of the same header.
int MsgBuildWriteAddressList(FILE* stream, AcctRecord* account, const char* header, const NameAndId* list,
                             int charset_row)
{
    if (!stream || !header || !list)
        return 0;
    std::string name = clean(header, false);
    set_status(account, format(" Building Message (%s)...", name.c_str()).c_str());
    std::string s = name + ": ";
    bool first = true;
    for (const NameAndId* node = list; node; node = node->next)
    {
        // first changes only after an address was added, so skipped nodes, even at the head of the
        // list, leave no stray comma.
        if (!node->address)
            continue;
        if (!first)
            s += ",\n    ";
        s += address_text(charset_row, node->name, node->address);
        first = false;
    }
    if (first)
        return 0;
    s += "\n";
    return put(stream, s) ? 1 : 0;
}

int MsgBuildWriteDate(FILE* stream)
{
    if (!stream)
        return 0;
    return put(stream, date_line()) ? 1 : 0;
}

// 1 is low and 3 is high; every other value is written as normal.
int MsgBuildWritePriority(FILE* stream, int priority)
{
    if (!stream)
        return 0;
    const char* s = priority == 1 ? "Priority: Low\n" : priority == 3 ? "Priority: High\n" : "Priority: Normal\n";
    return put(stream, s) ? 1 : 0;
}

int MsgBuildWriteReceiptRequest(FILE* stream, AcctRecord* account)
{
    if (!stream || !account || !account->from_email)
        return 0;
    return put(stream, "Disposition-Notification-To: " + clean(account->from_email, false) + "\n") ? 1 : 0;
}

// "X-" is put in front here, so name is given without it: "Foo" and "1" give "X-Foo: 1".
int MsgBuildWriteXHeader(FILE* stream, const char* name, const char* value)
{
    if (!stream || !name || !value)
        return 0;
    return put(stream, "X-" + clean(name, false) + ": " + clean(value, false) + "\n") ? 1 : 0;
}

int MsgBuildWriteUserAgent(FILE* stream)
{
    if (!stream)
        return 0;
    std::string s = format("User-Agent: %s/%u.%02u (os/2; U; %s%d.%d; %s; i386; ver %s)\n", VersionGetProductName(),
                           VersionGetMajor(), VersionGetMinor(), warp_text(), g_global.os_version_major,
                           g_global.os_version_minor, language().c_str(), VersionGetString());
    return put(stream, s) ? 1 : 0;
}

// header must bring its own colon, since only a blank is added between it and the product name.
int MsgBuildWriteMailer(FILE* stream, const char* header)
{
    if (!stream || !header)
        return 0;
    // A zero revision leaves the part out; 15 gives " FP15".
    std::string fp = g_global.os_revision ? format(" FP%d", g_global.os_revision) : std::string();
    std::string s = format("%s%s%s %s for OS/2 %s%d.%d%s\n", clean(header, false).c_str(), " ",
                           VersionGetProductName(), VersionGetString(), warp_text(), g_global.os_version_major,
                           g_global.os_version_minor, fp.c_str());
    return put(stream, s) ? 1 : 0;
}

// Writes In-Reply-To and References for an answer. The id of the answered message comes last in
// References, behind the older ones, so the thread reads from oldest to newest. Without a
// Message-ID there is nothing to refer to and nothing is written.
int MsgBuildWriteReferences(FILE* stream, MessageRecord* replied_to)
{
    if (!stream || !replied_to)
        return 0;
    const char* id_raw = ParseGetCachedHeader(replied_to, "Message-ID");
    if (!id_raw || !*id_raw)
        return 0;
    std::string id = clean(id_raw, false);
    std::string s = "In-Reply-To: " + id + "\n";
    const char* refs = ParseGetCachedHeader(replied_to, "References");
    const char* irt = ParseGetCachedHeader(replied_to, "In-Reply-To");
    std::string tokens;
    int count = 0;
    // Picks out each <...> and ignores what stands between them; a "<" that is never closed ends
    // the loop. "<a@x> <b@x>" yields two tokens, the first behind the header name and the second
    // on a continuation line.
    for (const char* p = nz(refs); (p = std::strchr(p, '<')) != nullptr;)
    {
        const char* e = std::strchr(p, '>');
        if (!e)
            break;
        std::string tok(p, static_cast<size_t>(e - p + 1));
        if (tok.size() > kMaxReference)
            tok.resize(kMaxReference);
        tok = clean(tok.c_str(), false);
        tokens += count++ ? "\n  " + tok : "References: " + tok;
        p = e + 1;
    }
    // Earlier ids come from References, or from In-Reply-To when References held no complete id.
    // With neither, the answered message starts the chain alone.
    if (count)
        s += tokens + "\n  " + id + "\n";
    else if (irt && *irt)
        s += "References: " + clean(irt, false) + "\n  " + id + "\n";
    else
        s += "References: " + id + "\n";
    return put(stream, s) ? 1 : 0;
}

// size limits how much of subject is read, and 0 means up to its terminator. With a size given,
// the text need not be terminated, as strnlen looks no further.
int MsgBuildWriteSubject(FILE* stream, const char* subject, size_t size, int charset_row)
{
    if (!stream || !subject)
        return 0;
    std::string text(subject, strnlen(subject, size ? size : std::strlen(subject)));
    text = clean(text.c_str(), false);
    bool encoded = false;
    return put(stream, "Subject: " + header_text(text, charset_row, &encoded) + "\n") ? 1 : 0;
}

// Ends without a line end after the transfer encoding, and both callers rely on that:
// MsgBuildWriteMimeHeader adds one, MsgBuildWriteBody two to close the part's headers. With choose
// 0 the context's row is used as it stands.
int msgbuild_write_text_part_header(FILE* stream, MsgBuildContext* ctx, int choose)
{
    if (!stream || !ctx)
        return 0;
    int row = choose ? MsgBuildChooseCharset(ctx->charset_row, ctx->has_8bit) : ctx->charset_row;
    std::string charset;
    // A row without a charset id gets no charset parameter at all rather than an empty one.
    if (ConvertCharsetIdOfRow(row) != CHARSET_ID_NONE)
    {
        std::string name = clean_id_part(ConvertCharsetNameOfRow(row), false);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.size() > kMaxCharsetName)
            name.resize(kMaxCharsetName);
        charset = "; charset=\"" + name + "\"";
    }
    int method = method_of(ctx);
    std::string s;
    if (method == ATTACH_BINHEX)
        s = "Content-Type: application/mac-binhex40" + charset + "\n";
    else
    {
        s = "Content-Type: text/plain" + charset;
        if (ctx->flowed)
            s += "; format=flowed";
        if (ctx->delsp)
            s += "; delsp=yes";
        s += "\n";
    }
    // The text of a uuencode message is written as it is (its attachments follow as blocks).
    if (method == ATTACH_BINHEX)
        s += "Content-Transfer-Encoding: 7bit";
    else if (method == ATTACH_MIME && ctx->body_encoding == 1)
        s += "Content-Transfer-Encoding: quoted-printable";
    else if (ctx->has_8bit)
        s += "Content-Transfer-Encoding: 8bit";
    else
        s += "Content-Transfer-Encoding: 7bit";
    return put(stream, s) ? 1 : 0;
}

// For a multipart message only the boundary is declared here, and the text's own type follows in
// MsgBuildWriteBody. Otherwise the text part's headers stand directly in the message header.
int MsgBuildWriteMimeHeader(FILE* stream, MsgBuildContext* ctx)
{
    if (!stream || !ctx)
        return 0;
    bool ok = put(stream, "MIME-Version: 1.0\n");
    if (is_multipart(ctx))
        ok = ok && put(stream, "Content-Type: multipart/mixed; boundary=\"" + boundary_of(ctx) + "\"");
    else
        ok = ok && msgbuild_write_text_part_header(stream, ctx, 1);
    return ok && put(stream, "\n") ? 1 : 0;
}

int MsgBuildWriteBody(FILE* stream, const char* body_path, MsgBuildContext* ctx)
{
    if (!stream || !body_path || !ctx)
        return 0;
    // MsgBuildWriteMimeHeader has ended its last line, so this line end makes the blank line that
    // closes the message header. Further header lines must therefore be written before this call.
    bool ok = put(stream, "\n");
    if (is_multipart(ctx))
    {
        ok = ok && put(stream, "This is a multi-part message in MIME format.\n\n--" + boundary_of(ctx) + "\n");
        ok = ok && msgbuild_write_text_part_header(stream, ctx, 1) && put(stream, "\n\n");
    }
    int method = method_of(ctx);
    // These conditions repeat those for the Content-Transfer-Encoding line in
    // msgbuild_write_text_part_header. Changing one without the other would label the text with an
    // encoding it does not have.
    TransferEncoding code = ENC_COPY;
    if (method == ATTACH_BINHEX)
        code = ENC_BINHEX;
    else if (method == ATTACH_MIME && ctx->body_encoding == 1)
        code = ENC_QP;
    ok = ok && encoded_ok(code, EncodeFile(code, body_path, stream));
    // The text's last line is ended once; a line end more would belong to the text.
    if (code != ENC_BINHEX && !ends_with_line_feed(body_path))
        ok = ok && put(stream, "\n");
    return ok ? 1 : 0;
}

// Part name, type codes and flags are read from the context, so they must describe this file
// before the call. The file itself is read from path, and part_name is merely the name shown to
// the receiver.
int MsgBuildWriteAttachment(FILE* stream, AcctRecord* account, const char* path, MsgBuildContext* ctx)
{
    if (!stream || !path || !ctx)
        return 0;
    set_status(account, format(" Adding Attachment: %s", nz(ctx->part_name)).c_str());
    int method = method_of(ctx);
    // MIME and BinHex parts cannot be told apart without a boundary, so they are refused; uuencode
    // blocks mark their own start and end.
    if (method != ATTACH_UUENCODE && !has_boundary(ctx))
        return 0;
    // A file that cannot be read leaves no part headers without content behind.
    if (FILE* probe = PlatFopen(path, "rb"))
        std::fclose(probe);
    else
    {
        log_io_error(errno, "MsgBuildWriteAttachment", path);
        return 0;
    }
    // Before a boundary line one line end only: it belongs to the boundary, not to the part
    // before it (whose last line is already ended).
    bool ok = put(stream, method == ATTACH_UUENCODE ? "\n\n" : "\n");
    TransferEncoding code = ENC_UUENCODE;
    if (method == ATTACH_MIME)
    {
        bool message_part = false;
        ok = ok && write_mime_attachment_header(stream, account, ctx, message_part);
        code = message_part ? ENC_COPY : ENC_BASE64;
    }
    else if (method == ATTACH_BINHEX)
    {
        std::string name = part_name(ctx);
        ok = ok && put(stream, format("--%s\nContent-Type: application/mac-binhex40; name=\"%s\"\n"
                                      "Content-Disposition: attachment; filename=\"%s\"\n",
                                      boundary_of(ctx).c_str(), name.c_str(), name.c_str()));
        code = ENC_BINHEX;
    }
    // uuencode: every file, a vCard too, becomes a block of the text; no MIME lines.
    ok = ok && put(stream, "\n");
    ok = ok && encoded_ok(code, EncodeFile(code, path, stream));
    // A copied message may lack its last line end. It is added here so that the one before the
    // next boundary is not taken for it.
    if (code == ENC_COPY && !ends_with_line_feed(path))
        ok = ok && put(stream, "\n");
    if (!ok)
        log_vwrite(1, 4, "MsgBuildWriteAttachment: could not write [%s]", path);
    return ok ? 1 : 0;
}

// Closes a multipart message with the boundary and two more hyphens, after the last part. Other
// messages have no boundary to close, and the 0 returned for them is no write error.
int MsgBuildWriteEndBoundary(FILE* stream, MsgBuildContext* ctx)
{
    if (!stream || !ctx || !is_multipart(ctx))
        return 0;
    return put(stream, "\n--" + boundary_of(ctx) + "--\n") ? 1 : 0;
}

// Closes the stream on success and failure alike, so the caller must not use it afterwards.
int MsgBuildClose(FILE* stream, AcctRecord* account)
{
    if (!stream)
        return 0;
    // The stream's error mark stays set after a failed write, so ferror also reports an earlier
    // failure whose result was not looked at. The flush brings out what was still buffered.
    bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
    // Kept now because fclose and the status hook may change errno. If only fclose fails, err is 0
    // and EIO is logged instead.
    int err = ok ? 0 : errno;
    // fclose stands first, so it runs even when the flush has failed; the other way round the
    // stream would stay open.
    ok = std::fclose(stream) == 0 && ok;
    set_status(account, " Send status: Idle");
    if (!ok)
    {
        log_io_error(err ? err : EIO, "MsgBuildClose", "");
        return 0;
    }
    return 1;
}
