// Conversion of texts and files between the user's code page and a charset through the
// Unicode conversion objects, falling back to the built-in tables.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "format/charset.h"
#include "format/convert_internal.h"

namespace {

// Makes one object of a context: name of the code page, the modifiers, and the object.
int uni_cp_create(ULONG cp, const char* label, bool subst_q, bool subst_del, UniChar* name, UconvObject* obj)
{
    // UniMapCpToUcsCp writes the code page's name into name, and the modifiers are appended to the
    // same array, so the caller's array needs room for UNI_MAX_CPNAME characters and the longest
    // modifier text.
    int rc = UniMapCpToUcsCp(cp, name, UNI_MAX_CPNAME + 1);
    if (rc != ULS_SUCCESS)
    {
        log_vwrite(1, LOG_TYPE_WARNING, "convert_uniCP_create: rc [%#x] Invalid [%s] code page [%ld].", rc, label,
                   static_cast<long>(cp));
        return 0;
    }
    // The "@" opens the modifier list and a comma parts its items, so this text must come before
    // the subchar items. With both flags set subst_q wins. The doubled backslash puts the four
    // characters \x3F ("?") or \x7F (byte 127) into the name, for the conversion library to read.
    UniStrcat(name, u"@map=data,path=no");
    if (subst_q)
        UniStrcat(name, u",subchar=\\x3F");
    else if (subst_del)
        UniStrcat(name, u",subchar=\\x7F");
    rc = UniCreateUconvObject(name, obj);
    // The object is set to null on failure because convert_uconv_init then hands the half-built
    // context to convert_uconv_free, which frees whatever object pointer is not null.
    if (rc != ULS_SUCCESS)
    {
        *obj = nullptr;
        log_vwrite(1, LOG_TYPE_WARNING,
                   "convert_uniCP_create: rc [%#x] Failed to create [%s] conversion object (CP [%ld]). Using legacy "
                   "conversion",
                   rc, label, static_cast<long>(cp));
        return 0;
    }
    return 1;
}

// Makes room for chars UCS-2 characters, doubling from the present capacity (or from chars).
bool ucs_reserve(ConvertContext* ctx, size_t chars)
{
    // A capacity of 0 would stay 0 under doubling and the loop below would never end, so an empty
    // text still reserves one character.
    if (chars == 0)
        chars = 1;
    if (ctx->ucs && ctx->ucs_capacity >= chars)
        return true;
    // Example: with a capacity of 100 and 250 characters wanted, cap goes 100, 200, 400. The 8
    // bytes added to the allocation are spare and not counted in ucs_capacity.
    size_t cap = ctx->ucs_capacity ? ctx->ucs_capacity : chars;
    while (cap < chars)
        cap *= 2;
    size_t bytes = cap * sizeof(UniChar) + 8;
    // realloc keeps the characters converted so far, which to_ucs needs when it grows the buffer
    // between tries. If it fails, the old block is untouched and still belongs to ctx.
    auto* p = static_cast<UniChar*>(std::realloc(ctx->ucs, bytes));
    if (!p)
    {
        log_alloc_error("convert_ucs_buffer", static_cast<unsigned>(bytes));
        return false;
    }
    ctx->ucs = p;
    ctx->ucs_capacity = cap;
    ctx->ucs_bytes = bytes;
    return true;
}

// Text to UCS-2 into the work buffer, sized to the text's length first; on a full buffer it
// doubles, three tries in all.
int to_ucs(ConvertContext* ctx, UconvObject obj, const char* text, size_t len)
{
    ctx->ucs_length = 0;
    if (!ucs_reserve(ctx, len))
        return ULS_NOMEMORY;
    // The library moves ip forward and lowers il as it consumes input. Both live outside the loop,
    // so a further try goes on behind the last converted byte instead of starting again.
    void* ip = const_cast<char*>(text);
    size_t il = len;
    int rc = ULS_BUFFERFULL;
    // Example: 100 bytes in a fresh context get room for 100, then 200, then 400 characters. If
    // the third try also fills the buffer, ULS_BUFFERFULL is returned and the caller turns to the
    // built-in tables.
    for (int attempt = 0; attempt < 3 && rc == ULS_BUFFERFULL; attempt++)
    {
        if (attempt > 0 && !ucs_reserve(ctx, ctx->ucs_capacity * 2))
            return ULS_NOMEMORY;
        // The write position is worked out anew in each round, since ucs_reserve may have moved
        // the buffer. The room left is counted in UniChar units, not bytes.
        UniChar* op = ctx->ucs + ctx->ucs_length;
        size_t ol = ctx->ucs_capacity - ctx->ucs_length, subst = 0;
        rc = UniUconvToUcs(obj, &ip, &il, &op, &ol, &subst);
        ctx->ucs_length = static_cast<size_t>(op - ctx->ucs);
    }
    if (rc != ULS_SUCCESS)
        log_vwrite(4, LOG_TYPE_FATAL, "convert_cv_to_ucs: bufsize [%4d/%4d], rc [%#x]",
                   static_cast<int>(ctx->ucs_bytes), static_cast<int>(ctx->ucs_capacity), rc);
    return rc;
}

// The work buffer's UCS-2 text into res, starting with (UCS length + 1) bytes and doubling on a
// full buffer, three tries in all.
int from_ucs(ConvertContext* ctx, UconvObject obj, std::string& res)
{
    // The extra byte keeps the size above 0 for an empty text, so that doubling can make it grow.
    // Eight characters start with 9 bytes, then 18, then 36.
    res.assign(ctx->ucs_length + 1, '\0');
    UniChar* ip = ctx->ucs;
    size_t il = ctx->ucs_length, done = 0;
    int rc = ULS_BUFFERFULL;
    for (int attempt = 0; attempt < 3 && rc == ULS_BUFFERFULL; attempt++)
    {
        if (attempt > 0)
            res.resize(res.size() * 2);
        // resize may move the string's storage, so the output pointer is taken again from data()
        // plus the bytes already written. Here the room left is in bytes, while il counts UCS-2
        // characters.
        void* op = res.data() + done;
        size_t ol = res.size() - done, subst = 0;
        rc = UniUconvFromUcs(obj, &ip, &il, &op, &ol, &subst);
        done = res.size() - ol;
    }
    // Cuts off the unused NUL padding. After a failure res holds a partial text, which the callers
    // drop when they see the return code.
    res.resize(done);
    return rc;
}

// The result of a fallback to the built-in tables, as convert_convert2 reports it.
int legacy_result(int charset_id, int direction, const char* text, size_t len, UtilsStrBuf* out)
{
    // Status 2 is the one taken as converted; any other gives 0. An empty converted text gives 0
    // as well, so callers cannot tell the two apart by the number.
    if (convert_legacy_n(charset_id, direction, text, len, out) != 2)
        return 0;
    return static_cast<int>(out->length);
}

// Hands a finished text to the caller's buffer and returns its length in bytes. 0 means that
// memory was short or that the text is empty.
int set_result(const std::string& res, UtilsStrBuf* out)
{
    if (!convert_strbuf_assign(out, res.data(), res.size()))
        return 0;
    return static_cast<int>(out->length);
}

// Goes from the message's code page to UCS-2 and from there to the user's page. ISO-2022 texts
// pass through their own converter first, and its output is what message_obj reads. A failure in
// either half leads to the built-in tables.
int convert_incoming(ConvertContext* ctx, int charset_id, ULONG user_cp, const char* text, size_t len,
                     UtilsStrBuf* out)
{
    std::string pre;
    const char* src = text;
    size_t n = len;
    if (charset_id == CHARSET_ID_ISO2022JP || charset_id == CHARSET_ID_ISO2022KR)
    {
        if (charset_id == CHARSET_ID_ISO2022JP)
            convert_iso2022jp_n(CONVERT_INCOMING, text, len, pre);
        else
            convert_iso2022kr_n(CONVERT_INCOMING, text, len, pre);
        src = pre.data();
        n = pre.size();
    }
    int rc = to_ucs(ctx, ctx->message_obj, src, n);
    if (rc != ULS_SUCCESS)
    {
        log_vwrite(1, LOG_TYPE_WARNING,
                   "convert_convert2[%d]: rc [0x%x], charset_id [%d] Failed to convert incoming to ULS", 770, rc,
                   charset_id);
        // The fallback starts from the original text, not from pre: the tables are given the
        // charset id and so expect the text as it came in.
        return legacy_result(charset_id, CONVERT_INCOMING, text, len, out);
    }
    // This has to happen between the two conversions, while the text is UCS-2. Characters are
    // replaced one for one in place, so ucs_length stays right.
    if (convert_is_substitution_cp(user_cp))
        convert_ucs_substitute(user_cp, ctx->ucs, ctx->ucs_length);
    std::string res;
    rc = from_ucs(ctx, ctx->system_obj, res);
    if (rc != ULS_SUCCESS)
    {
        log_vwrite(1, LOG_TYPE_WARNING, "Convert[%d]: rc [%#x] Failed to convert ULS to outgoing", 380, rc);
        log_vwrite(1, LOG_TYPE_WARNING, "convert_convert2: rc [0x%x] Failed to convert ULS to incoming", rc);
        return legacy_result(charset_id, CONVERT_INCOMING, text, len, out);
    }
    return set_result(res, out);
}

// The mirror image of convert_incoming: the user's page to UCS-2, then to the message's code page.
// The ISO-2022 converter runs last, on the finished bytes, so the length returned is that of the
// encoded text.
int convert_outgoing(ConvertContext* ctx, int charset_id, const char* text, size_t len, UtilsStrBuf* out)
{
    int rc = to_ucs(ctx, ctx->system_obj, text, len);
    if (rc != ULS_SUCCESS)
    {
        log_vwrite(1, LOG_TYPE_WARNING,
                   "convert_convert2: rc [%#x] Failed to convert outgoing to ULS. len in/out [%d/%d]", rc,
                   static_cast<int>(strnlen(text, len)), static_cast<int>(len));
        return legacy_result(charset_id, CONVERT_OUTGOING, text, len, out);
    }
    std::string res;
    rc = from_ucs(ctx, ctx->message_obj, res);
    if (rc != ULS_SUCCESS)
    {
        log_vwrite(1, LOG_TYPE_WARNING, "Convert[%d]: rc [%#x] Failed to convert ULS to outgoing", 380, rc);
        log_vwrite(1, LOG_TYPE_WARNING, "convert_convert2[%d]: rc [%#x] Failed to convert ULS to outgoing", 843, rc);
        return legacy_result(charset_id, CONVERT_OUTGOING, text, len, out);
    }
    if (charset_id == CHARSET_ID_ISO2022JP || charset_id == CHARSET_ID_ISO2022KR)
    {
        std::string iso;
        if (charset_id == CHARSET_ID_ISO2022JP)
            convert_iso2022jp_n(CONVERT_OUTGOING, res.data(), res.size(), iso);
        else
            convert_iso2022kr_n(CONVERT_OUTGOING, res.data(), res.size(), iso);
        res.swap(iso);
    }
    return set_result(res, out);
}

// A missing file, a directory or a failing stat gives false, so true means that a regular file of
// 0 bytes is there.
bool file_is_empty(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// Copies every line unchanged; the length of the last one.
int copy_lines(FILE* in, FILE* out)
{
    // One line buffer serves the whole loop and is freed once at the end. A short write sets the
    // result to 0, which the caller takes as failure; an input without lines gives 0 too.
    UtilsStrBuf line = {};
    int last = 0, n;
    while ((n = UtilsStrBufReadLine(&line, in)) > 0)
    {
        if (std::fwrite(line.data, 1, line.length, out) != line.length)
        {
            last = 0;
            break;
        }
        last = static_cast<int>(line.length);
    }
    std::free(line.data);
    return last;
}

} // namespace

ConvertContext* convert_uconv_init(int charset_id, ULONG user_cp, int direction)
{
    // Outgoing text starts with "?" substitution switched on, but convert_codepage_of_charset gets
    // the flag's address and may change it for the charset. The final value applies to both
    // objects.
    int subst = direction == CONVERT_OUTGOING ? 1 : 0;
    ULONG cp = convert_codepage_of_charset(charset_id, direction, &subst);
    if (cp == 0)
    {
        log_vwrite(4, LOG_TYPE_WARNING, "convert_uconv_init: No codepage or convert override. Using legacy conversion");
        return nullptr;
    }
    // The zeroed block matters: null object pointers let convert_uconv_free clean up after a
    // partial set-up, and a null ucs with capacity 0 makes the first ucs_reserve allocate.
    auto* ctx = static_cast<ConvertContext*>(std::calloc(1, sizeof(ConvertContext)));
    if (!ctx)
    {
        log_alloc_error("convert_uconv_init", sizeof(ConvertContext));
        return nullptr;
    }
    // Incoming text for a PC code page: a character the page lacks becomes byte 127, the
    // page's substitution character (as in the built-in tables), so that one such character
    // does not send the whole text to the tables.
    bool pc_incoming = direction == CONVERT_INCOMING && convert_is_substitution_cp(user_cp);
    // The byte 127 substitution goes to the system object alone, as that one writes the user's
    // page for incoming text. If the system object fails, the message object is not tried.
    if (!uni_cp_create(user_cp, "System", subst != 0, pc_incoming, ctx->system_name, &ctx->system_obj) ||
        !uni_cp_create(cp, "Message", subst != 0, false, ctx->message_name, &ctx->message_obj))
    {
        convert_uconv_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Takes null and also a context with one or both objects missing, as convert_uconv_init leaves it
// on failure.
void convert_uconv_free(ConvertContext* ctx)
{
    if (!ctx)
        return;
    if (ctx->system_obj)
        UniFreeUconvObject(ctx->system_obj);
    if (ctx->message_obj)
        UniFreeUconvObject(ctx->message_obj);
    std::free(ctx->ucs);
    std::free(ctx);
}

int convert_convert2(ConvertContext* ctx, int charset_id, ULONG user_cp, int direction, const char* text,
                     int length, UtilsStrBuf* out)
{
    // A negative length must be refused before the cast to size_t, which would turn it into a huge
    // count.
    if (!text || !out || length < 0)
        return 0;
    auto len = static_cast<size_t>(length);
    if (!ctx)
        return legacy_result(charset_id, direction, text, len, out);
    // Any direction other than CONVERT_OUTGOING is handled as incoming. A null ctx is allowed and
    // means the built-in tables.
    if (direction == CONVERT_OUTGOING)
        return convert_outgoing(ctx, charset_id, text, len, out);
    return convert_incoming(ctx, charset_id, user_cp, text, len, out);
}

int ConvertString(int charset_id, int direction, const char* text, int length, UtilsStrBuf* out)
{
    if (!text || !out || length < 0)
        return 0;
    auto len = static_cast<size_t>(length);
    // With encoding switched off or no charset the bytes are copied as they are, and no conversion
    // objects are made.
    if (g_global.noenc || charset_id == CHARSET_ID_NONE)
    {
        if (!convert_strbuf_assign(out, text, len))
            return 0;
        return static_cast<int>(out->length);
    }
    ULONG user_cp = PlatProcessCodePage();
    ConvertContext* ctx = convert_uconv_init(charset_id, user_cp, direction);
    if (!ctx)
    {
        log_vwrite(4, LOG_TYPE_WARNING, "Convert: No codepage or convert override. Using legacy conversion");
        return convert_legacy_n(charset_id, direction, text, len, out);
    }
    int result = convert_convert2(ctx, charset_id, user_cp, direction, text, length, out);
    convert_uconv_free(ctx);
    return result;
}

int convert_fhandle(FILE* in, FILE* out, int direction, int charset_id)
{
    if (!in || !out)
        return 0;
    // out is rewound but in is not: reading begins wherever the caller left that stream.
    std::fseek(out, 0, SEEK_SET);
    if (g_global.noenc || charset_id == CHARSET_ID_NONE)
        return copy_lines(in, out);
    // One context serves all lines, so the two objects are made once and the work buffer keeps its
    // grown size from line to line.
    ULONG user_cp = PlatProcessCodePage();
    ConvertContext* ctx = convert_uconv_init(charset_id, user_cp, direction);
    if (!ctx)
    {
        log_vwrite(4, LOG_TYPE_FATAL, "convert_fhandle: Could not create data for codepage [%s]",
                   ConvertCharsetNameOfId(charset_id));
        // Without a context no line is converted here. The 0 makes ConvertFile remove its output
        // and leave the input as it was.
        return 0;
    }
    UtilsStrBuf line = {}, conv = {};
    int last = 0, n;
    while ((n = UtilsStrBufReadLine(&line, in)) > 0)
    {
        int r = convert_convert2(ctx, charset_id, user_cp, direction, line.data, static_cast<int>(line.length), &conv);
        // One line that cannot be converted ends the loop, and last is reset so that earlier good
        // lines do not make the result look like success.
        if (r <= 0)
        {
            log_vwrite(1, LOG_TYPE_NOTICE, "ConvertFile: charset [%s] not supported", ConvertCharsetNameOfId(charset_id));
            last = 0;
            break;
        }
        if (std::fwrite(conv.data, 1, conv.length, out) != conv.length)
        {
            last = 0;
            break;
        }
        last = r;
    }
    std::free(line.data);
    std::free(conv.data);
    convert_uconv_free(ctx);
    return last;
}

int ConvertFile(const char* file_in, const char* file_out, int direction, int charset_id)
{
    log_vwrite(4, LOG_TYPE_INFO, "ConvertFile(%02d): charset_id [%d]-[%s], file_i [%s], file_o [%s]", UtilsThreadId(),
               charset_id, ConvertCharsetNameOfId(charset_id), file_in ? file_in : "", file_out ? file_out : "");
    if (!file_in)
        return 0;
    // US-ASCII needs no conversion: with an output name the file is copied, and in place there is
    // nothing to do, which counts as success.
    if (charset_id == CHARSET_ID_USASCII)
    {
        int ok = file_out ? FileDirFcopy(file_in, file_out) == 0 : 1;
        log_vwrite(4, LOG_TYPE_INFO, "ConvertFile(%02d): leave", UtilsThreadId());
        return ok;
    }
    const std::string in_path = PlatPathResolve(file_in);
    FILE* in = std::fopen(in_path.c_str(), "rb");
    if (!in)
    {
        log_io_error(errno, "ConvertFile", file_in);
        return 0;
    }
    std::string out_path;
    if (file_out)
        out_path = PlatPathResolve(file_out);
    else
    {
        // A unique file in the temporary directory (beside the input when there is none).
        const char* dir = filedir_kind_dir(FDK_TEMP, nullptr);
        std::string here;
        if (!dir)
        {
            // Example: "/home/u/a.txt" gives "/home/u" and a bare "a.txt" gives ".". dir points
            // into here, which is why here is declared outside this block.
            size_t slash = in_path.find_last_of('/');
            here = slash == std::string::npos ? std::string(".") : in_path.substr(0, slash);
            dir = here.c_str();
        }
        if (char* temp = FileDirUniqueFile(dir, "bod"))
        {
            out_path = PlatPathResolve(temp);
            std::free(temp);
        }
    }
    FILE* out = out_path.empty() ? nullptr : std::fopen(out_path.c_str(), "wb");
    if (!out)
    {
        // An empty out_path means that no unique file could be made. After a failed open the
        // temporary file is removed, but a file the caller named is left alone. The error is
        // logged first, before remove can change errno.
        if (!out_path.empty())
        {
            log_io_error(errno, "ConvertFile", out_path.c_str());
            if (!file_out)
                std::remove(out_path.c_str());
        }
        std::fclose(in);
        return 0;
    }
    // convert_fhandle returns 0 for an input without lines, the same as for a failure, so an empty
    // input is recognised beforehand and counts as converted into an empty output.
    bool empty = file_is_empty(in_path.c_str());
    int converted = empty ? 1 : convert_fhandle(in, out, direction, charset_id);
    std::fclose(in);
    // Buffered bytes may reach the disk only at fclose, so its result decides with the conversion
    // whether the output is complete. Both streams are closed before the input is replaced.
    bool written = std::fclose(out) == 0;
    int result = 0;
    // An incomplete output is removed, also when the caller named it. In place, the input has not
    // been touched at this point.
    if (converted == 0 || !written)
        std::remove(out_path.c_str());
    else if (!file_out)
    {
        // The input is replaced only by a complete output.
        if (std::rename(out_path.c_str(), in_path.c_str()) == 0)
            result = 1;
        else
        {
            // Another file system: a copy that replaces the input only when complete.
            int rc = FileDirFcopy(out_path.c_str(), in_path.c_str());
            if (rc == 0)
                result = 1;
            else
                log_io_error(rc, "ConvertFile (replace)", file_in);
            std::remove(out_path.c_str());
        }
    }
    else
        result = 1;
    log_vwrite(4, LOG_TYPE_INFO, "ConvertFile(%02d): leave", UtilsThreadId());
    return result;
}
