// Boolean expressions: the evaluation of one term against a message file.
//
// The message file is read once into the context (one open, one read) and every term works on
// those bytes: header values through a stream over them, the MIME structure parsed from them
// only when a term needs the parts, text parts searched in place and decoded ones in memory.
// A file that cannot be read that way is left to the file-reading helpers, as they report it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/filedir.h"
#include "core/log.h"
#include "core/textsearch.h"
#include "core/utils_str.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/charset.h"
#include "format/date.h"
#include "format/decode.h"
#include "format/encode.h"
#include "format/header.h"
#include "format/mime.h"
#include "format/template.h"
#include "store/boolexpr.h"
#include "store/boolexpr_internal.h"
#include "store/external.h"
#include "store/message.h"

// Splits a term's text into tag, field, flags, operator and value, then decides whether one
// message satisfies it. evaluate_expression works on a LocalNode copy, expands a templated value
// there and picks an evaluator by tag letter. The evaluators get headers, the attachment index and
// part texts through helpers that fill the caller's BoolEvalContext at first need. Those helpers
// do not compare paths, so bool_check_file_changed or BoolEvalLoad has to run before terms are
// evaluated on another or a rewritten file. Single values go to boolfilt_do_compare, runs of lines
// to bool_search_text.
struct BoolMessageText;

namespace {

// Read by bool_eval_program without a lock, so it has to be installed before other threads start
// evaluating. While it is null, external_std_launch_rc is used.
BoolLaunchFn g_launch = nullptr;

constexpr int kNoStop = -1;
constexpr int kKindScript = 7;

// A node that lives for one evaluation: the term's fields copied, children left out.
struct LocalNode
{
    // The left, right and refs members keep their zero state: the copy is a lone term, not part of
    // a tree.
    BoolNode n{};
    // False while expanded and search are borrowed from the source node; true once this copy has
    // made its own, which the destructor then frees.
    bool owns = false;

    // Copies member by member because BoolNode holds a std::atomic and so has no copy constructor.
    // A new BoolNode field that evaluation needs must be added here too, or it reads as zero in
    // each evaluation.
    LocalNode(const BoolNode* src)
    {
        n.text = src->text;
        n.parsed = src->parsed;
        std::memcpy(n.tag, src->tag, sizeof n.tag);
        std::memcpy(n.field, src->field, sizeof n.field);
        std::memcpy(n.flags, src->flags, sizeof n.flags);
        std::memcpy(n.value, src->value, sizeof n.value);
        n.letter = src->letter;
        n.op = src->op;
        n.prepared = src->prepared;
        n.expanded = src->expanded;
        n.expanded_len = src->expanded_len;
        n.search = src->search;
        n.is_ab = src->is_ab;
        n.is_ag = src->is_ag;
        n.templated = src->templated;
        n.f_s = src->f_s;
        n.f_b = src->f_b;
        n.f_z = src->f_z;
        n.f_e = src->f_e;
    }
    ~LocalNode()
    {
        // Without this test, the pointers of a shared tree node would be freed under the other
        // threads that use it.
        if (owns)
        {
            std::free(n.expanded);
            BmSearchFree(n.search);
        }
    }
    LocalNode(const LocalNode&) = delete;
    LocalNode& operator=(const LocalNode&) = delete;
};

// An AttachInfo on the heap for the length of a scope.
struct Info
{
    // May be NULL when the allocation fails, so users of Info test p before they dereference it.
    AttachInfo* p = AssocAttachInfoCreate(nullptr);
    ~Info() { AssocAttachInfoFree(p); }
    Info() = default;
    // A copy would hold the same pointer and free it twice.
    Info(const Info&) = delete;
    Info& operator=(const Info&) = delete;
};

// Copies at most max bytes and then the terminator, so out needs room for max + 1. Longer text is
// cut without notice: a field of 60 characters put with BOOL_FIELD_MAX keeps its first 50.
void put(char* out, const std::string& s, size_t max)
{
    size_t n = s.size() < max ? s.size() : max;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
}

void upcase(char* s)
{
    // The cast keeps bytes above 127 from reaching toupper as negative values, for which its
    // result is undefined.
    for (; *s; s++)
        *s = (char)std::toupper((unsigned char)*s);
}

// The value's search (and the expansion when the value names template variables).
void set_expanded(BoolNode* n, char* expanded)
{
    // Takes ownership of expanded and overwrites the old expanded and search pointers without
    // freeing them, so a caller that owns earlier ones frees them first. Flag S must already be in
    // f_s, because it shapes the search object.
    n->is_ab = n->is_ag = 0;
    if (expanded && (!std::strcmp(expanded, "$ab$") || !std::strcmp(expanded, "$ag$")))
    {
        // The third character tells the two markers apart: index 2 is 'b' in "$ab$" and 'g' in
        // "$ag$".
        n->is_ab = expanded[2] == 'b';
        n->is_ag = !n->is_ab;
        std::free(expanded);
        // The marker is replaced by the value as written, which boolfilt_do_compare hands to the
        // template code with each text. There is no search object for such a node, so
        // bool_search_text reports no match for it.
        expanded = UtilsStrdup(n->value);
        n->search = nullptr;
    }
    else
        n->search = BmSearchCreate(nullptr, expanded ? expanded : "", !n->f_s);
    n->expanded = expanded;
    n->expanded_len = expanded ? (int)std::strlen(expanded) : 0;
}

bool verbose4()
{
    return g_log.verbosity == 4;
}

// ---------------------------------------------------------------------------------------------
// The message's bytes in memory

// A read stream over bytes in memory, and a write stream into a string: stdio streams made once
// per context and pointed at the next bytes (a seek drops what stdio held).
struct ReadCookie
{
    const char* data = nullptr;
    size_t length = 0;
    // May lie beyond length after a seek; cookie_read then delivers nothing, which stdio takes as
    // the end of the file.
    size_t pos = 0;
};

struct WriteCookie
{
    // Null while no part is being decoded; cookie_write then refuses the bytes.
    std::string* out = nullptr;
    size_t pos = 0;
};

ssize_t cookie_read(void* c, char* buf, size_t size)
{
    auto* r = static_cast<ReadCookie*>(c);
    size_t n = r->pos < r->length ? std::min(size, r->length - r->pos) : 0;
    std::memcpy(buf, r->data + r->pos, n);
    r->pos += n;
    return (ssize_t)n;
}

ssize_t cookie_write(void* c, const char* buf, size_t size)
{
    auto* w = static_cast<WriteCookie*>(c);
    if (!w->out)
        return -1;
    // An exception must not travel through the C stdio code that calls this function, so a failed
    // allocation is turned into a write error here.
    try
    {
        // After a seek beyond the end the gap is filled with zero bytes, as in a file: with 3
        // bytes present and pos 5, bytes 3 and 4 become zero.
        if (w->pos > w->out->size())
            w->out->resize(w->pos);
        // Overwrites what lies under the new bytes and appends the rest. Writing 3 bytes at
        // position 4 of a 6-byte string replaces 2 and leaves 7.
        w->out->replace(w->pos, std::min(size, w->out->size() - w->pos), buf, size);
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    w->pos += size;
    return (ssize_t)size;
}

int cookie_seek(int64_t* pos, size_t cur, size_t length, off64_t* offset, int whence)
{
    // Shared by both seek callbacks. From position 10, SEEK_CUR with -3 gives 7; a result below
    // zero fails and leaves the position as it was, while one beyond the end is accepted. The new
    // position also goes back through offset, as fopencookie demands of a seek callback.
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)cur : (int64_t)length;
    int64_t at = base + (int64_t)*offset;
    if (at < 0)
        return -1;
    *pos = at;
    *offset = at;
    return 0;
}

int cookie_read_seek(void* c, off64_t* offset, int whence)
{
    auto* r = static_cast<ReadCookie*>(c);
    int64_t at = 0;
    if (cookie_seek(&at, r->pos, r->length, offset, whence) != 0)
        return -1;
    r->pos = (size_t)at;
    return 0;
}

int cookie_write_seek(void* c, off64_t* offset, int whence)
{
    auto* w = static_cast<WriteCookie*>(c);
    int64_t at = 0;
    if (cookie_seek(&at, w->pos, w->out ? w->out->size() : 0, offset, whence) != 0)
        return -1;
    w->pos = (size_t)at;
    return 0;
}

// A buffer above this size is given back when the context moves to the next message.
constexpr size_t kKeepBuffer = 4u << 20;

struct DecodedPart
{
    std::string text;
    // The failed state is kept as well, so a part that cannot be decoded is not tried again for
    // each further term.
    int state = 0; // 0 not decoded, 1 decoded, -1 failed
};

} // namespace

struct BoolMessageText
{
    std::string bytes;
    // Guards bytes: while this is not 1, bytes may still hold a previous message or part of a
    // failed read.
    int state = 0; // 0 not read, 1 read, -1 cannot be read (error in read_errno)
    int read_errno = 0;
    bool fresh = false; // read by BoolEvalLoad, not evaluated yet
    // Indexed by position in the attachment index, counting entries that are not text too. Entries
    // stay allocated from message to message; their state says whether the text belongs to this
    // one.
    std::vector<DecodedPart> decoded;
    ReadCookie in_cookie;
    WriteCookie out_cookie;
    FILE* in = nullptr;
    FILE* out = nullptr;

    BoolMessageText() = default;
    // The open streams hold the addresses of in_cookie and out_cookie inside this object, so it
    // must be neither copied nor moved.
    BoolMessageText(const BoolMessageText&) = delete;
    BoolMessageText& operator=(const BoolMessageText&) = delete;
    ~BoolMessageText()
    {
        // The streams are closed in the destructor body, while the cookies and strings they may
        // still touch are alive.
        if (in)
            std::fclose(in);
        if (out)
            std::fclose(out);
    }

    // The read stream at the start of text, or NULL.
    FILE* reader(const std::string& text)
    {
        if (!in)
            in = fopencookie(&in_cookie, "rb", cookie_io_functions_t{cookie_read, nullptr, cookie_read_seek, nullptr});
        if (!in)
            return nullptr;
        // The stream does not copy the text: it has to stay unchanged and in place as long as the
        // caller reads. A second call redirects the same stream, so one reader is in use at a
        // time.
        in_cookie.data = text.data();
        in_cookie.length = text.size();
        // The previous use may have ended at end of file or with an error, and those marks would
        // otherwise carry over to the new text.
        std::clearerr(in);
        return std::fseek(in, 0, SEEK_SET) == 0 ? in : nullptr;
    }

    // The write stream into text (emptied), or NULL. A stream left holding what it could not
    // write is made anew.
    FILE* writer(std::string* text)
    {
        // The flush comes before out_cookie.out is pointed at the new text. Bytes left over from
        // an earlier part thus meet a null target and fail, instead of landing at the head of the
        // new part.
        if (out && (std::ferror(out) || std::fflush(out) != 0))
        {
            std::fclose(out);
            out = nullptr;
        }
        if (!out)
            out = fopencookie(&out_cookie, "wb", cookie_io_functions_t{nullptr, cookie_write, cookie_write_seek, nullptr});
        if (!out)
            return nullptr;
        text->clear();
        out_cookie.out = text;
        out_cookie.pos = 0;
        return std::fseek(out, 0, SEEK_SET) == 0 ? out : nullptr;
    }
};

namespace {

BoolMessageText* text_of(BoolEvalContext* ctx)
{
    // Created at first need and then kept in the context; NULL when memory is short, which callers
    // have to handle.
    if (!ctx->text)
        ctx->text = new (std::nothrow) BoolMessageText();
    return ctx->text;
}

// Opens file for reading: its descriptor and status, -1 (errno set) when it cannot be opened.
int open_message(const char* file, struct stat* st)
{
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    // The status is taken from the open descriptor rather than the path, so that size and time
    // belong to the very file that is read even if the path is replaced meanwhile.
    if (fd >= 0 && ::fstat(fd, st) != 0)
    {
        // close may change errno, and the caller reports the reason why fstat failed.
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int64_t mtime_of(const struct stat& st)
{
    // Whole nanoseconds, so two rewrites within one second can still be told apart: 2 s and 5 ns
    // give 2000000005.
    return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

// Reads the whole open file into t->bytes (one read for a regular file that does not grow):
// true when read; false with errno set.
bool read_message(int fd, const struct stat& st, BoolMessageText* t)
{
    try
    {
        size_t got = 0;
        // One byte more than the reported size makes the first read come back short, which shows
        // the end without a second call. A 1000-byte file is asked for 1001 bytes and returns
        // 1000.
        size_t want = (size_t)(st.st_size > 0 ? st.st_size : 0) + 1;
        for (;;)
        {
            // Grows but does not shrink: the size left from the previous message is reused, which
            // avoids filling with zeros bytes that are about to be overwritten. The resize behind
            // the loop cuts off the rest.
            if (t->bytes.size() < got + want)
                t->bytes.resize(got + want);
            ssize_t n = ::read(fd, &t->bytes[got], want);
            // A signal interrupted the read before any byte arrived; the same request is simply
            // repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            got += (size_t)n;
            // A short read of a regular file is its end.
            if (n == 0 || ((size_t)n < want && S_ISREG(st.st_mode)))
                break;
            // Reached when a regular file has grown since fstat or when the source is no regular
            // file. From 64 KiB on, the request equals what is already there, so the buffer about
            // doubles per full read.
            want = got < 65536 ? 65536 : got;
        }
        t->bytes.resize(got);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        log_alloc_error("bool_read_message", (unsigned)st.st_size);
        errno = ENOMEM;
        return false;
    }
}

// The bytes of the message file, read at the first need; NULL (errno set) when the file
// cannot be read so.
const std::string* message_bytes(const char* file, BoolEvalContext* ctx)
{
    // The path matters for the first read alone. Later calls return the stored bytes whatever file
    // says, until bool_text_reset sets the state back to 0.
    BoolMessageText* t = text_of(ctx);
    if (!t)
    {
        errno = ENOMEM;
        return nullptr;
    }
    if (t->state == 0)
    {
        struct stat st;
        int fd = file ? open_message(file, &st) : -1;
        bool ok = fd >= 0 && read_message(fd, st, t);
        // Saved before close can overwrite errno, and given back to each later caller, so a
        // repeated failure reports its first cause.
        t->read_errno = ok ? 0 : file ? errno : EINVAL;
        if (fd >= 0)
            ::close(fd);
        t->state = ok ? 1 : -1;
    }
    if (t->state < 0)
    {
        errno = t->read_errno;
        return nullptr;
    }
    return &t->bytes;
}

// The first header of that name: from the bytes in memory, else from the file as
// ParseGetHeaderLine reads it.
char* header_line(const char* file, BoolEvalContext* ctx, const char* name)
{
    // The whole message is read even for a single header, because the terms that follow use the
    // same bytes. The returned string belongs to the caller, who frees it.
    const std::string* bytes = message_bytes(file, ctx);
    FILE* in = bytes ? ctx->text->reader(*bytes) : nullptr;
    if (!in)
        return ParseGetHeaderLine(file, name);
    return ParseGetHeaderFromOpenFile(in, name, 1);
}

// Searches the message's lines from start through end (see bool_search_text): in memory, else
// in the file.
int search_message(const char* file, BoolEvalContext* ctx, const BoolNode* node, int stop, int64_t start,
                   int64_t end)
{
    const std::string* bytes = message_bytes(file, ctx);
    return bytes ? bool_search_text(bytes->data(), bytes->size(), file, node, stop, start, end)
                 : bool_search_file(file, nullptr, node, stop, start, end);
}

bool is_punct_end(const char* p)
{
    // One punctuation character that ends the text or stands before white space: "." at the end
    // and ", " pass, ".x" and ".." do not.
    return std::ispunct((unsigned char)p[0]) && (!p[1] || std::isspace((unsigned char)p[1]));
}

// The context's index string, built from the file when none is at hand.
const char* context_index(const char* file, BoolEvalContext* ctx)
{
    // The result belongs to the context and may be NULL. Callers keep the pointer during one term;
    // they must not free it.
    if (ctx->index && *ctx->index)
        return ctx->index;
    std::free(ctx->index);
    ctx->index = nullptr;
    MessageRecord* m = ctx->message;
    // The record's stored index holds positions from before a rewrite. Once file_changed is set
    // they no longer fit, and the index is built from the file's present content.
    if (m && !ctx->file_changed && m->attach_index && *m->attach_index)
        ctx->index = UtilsStrdup(m->attach_index);
    else if (file)
    {
        const std::string* bytes = message_bytes(file, ctx);
        MIMESection* root = bytes ? ParseMIMEText(bytes->data(), bytes->size()) : ParseMIMEFile(file);
        if (root)
        {
            ctx->index = parsemime_index_of_tree(root);
            ParseMIMEMessageFree(root);
        }
    }
    return ctx->index;
}

// The n-th entry of the index (0 first) into info; false when there is none.
bool index_entry(const char* index, int n, AttachInfo* info)
{
    // Entries can be reached only by walking from the front; info is filled by each one passed and
    // ends up holding entry n. The returned names are not needed here and are freed at once.
    const char* cursor = index && *index ? index : nullptr;
    for (int i = 0; cursor; i++)
    {
        char* name = ParseMIMEFindNextAttachment(&cursor, info);
        std::free(name);
        if (i == n)
            return true;
    }
    return false;
}

int64_t first_body_start(const char* file, BoolEvalContext* ctx)
{
    Info info;
    // Without a usable body position the limit is open, and the header search in bool_eval_header
    // ends at the first empty line instead.
    int64_t at = INT64_MAX;
    if (info.p && index_entry(context_index(file, ctx), 0, info.p) && info.p->body_start > 0)
        at = info.p->body_start;
    return at;
}

// A cached header value of the message: the raw value, read once.
const char* cached_header(const char* file, BoolEvalContext* ctx, char** slot, int* have, const char* name)
{
    // The flag is separate from the pointer because a missing header leaves NULL in the slot;
    // testing the pointer would search the message for it again with each term.
    if (!*have)
    {
        *slot = header_line(file, ctx, name);
        *have = 1;
    }
    return *slot;
}

std::string address_text(const char* file, const char* header, bool names, bool first_only, bool* found)
{
    // Joins the list with ", ": the names Ann and Bob give "Ann, Bob". An entry without a name or
    // address still sets found, so the caller compares an empty text instead of treating the
    // header as missing.
    std::string out;
    *found = false;
    NameAndId* list = ParseMakeNameAndIdList(nullptr, header, nullptr, file);
    for (NameAndId* n = list; n; n = n->next)
    {
        const char* t = names ? n->name : n->address;
        *found = true;
        if (!out.empty())
            out += ", ";
        out += t ? t : "";
        if (first_only)
            break;
    }
    ParseFreeNameAndIdList(&list);
    return out;
}

void add_match(BoolEvalContext* ctx, const AttachInfo* info, const char* display)
{
    auto* m = static_cast<BoolAttachMatch*>(std::calloc(1, sizeof(BoolAttachMatch)));
    if (!m)
        return;
    // The entry gets its own AttachInfo, since the caller goes on to fill the same info object
    // with the next attachment.
    m->info = AssocAttachInfoCreate(info);
    if (m->info && !m->info->display_name && display)
        m->info->display_name = UtilsStrdup(display);
    // Appending at the tail keeps the matches in the order of the attachment index.
    BoolAttachMatch** tail = &ctx->matched;
    while (*tail)
        tail = &(*tail)->next;
    *tail = m;
    ctx->match_count++;
}

const char* encoding_text(int code)
{
    switch (code)
    {
    case 0: return "7BIT";
    case 1: return "8BIT";
    case 2: return "QUOTED-PRINTABLE";
    case 4: return "X-UUENCODE";
    case 5: return "BASE64";
    case 6: return "MAC-BINHEX40";
    }
    // For a code without a name the caller has no text to compare, so the entry does not match an
    // ENCODING term.
    return nullptr;
}

// The charset parameter of the message's top-level Content-Type (upper case), "" when none.
std::string top_charset(const char* file, BoolEvalContext* ctx)
{
    std::string out;
    char* ct = header_line(file, ctx, "Content-Type");
    if (!ct)
        return out;
    MIMEParams* p = ParseMIMEParamsCreate();
    if (p)
    {
        ParseMIMEParamsParse(p, ct, 1);
        const char* cs = ParseMIMEParamsGet(p, "CHARSET");
        if (cs)
            out = cs;
        ParseMIMEParamsFree(p);
    }
    std::free(ct);
    return out;
}

// The decoded text of index entry n (made once per message), or NULL. BinHex, whose decoder
// reads the file itself, goes through a temporary file.
const std::string* decoded_part(const char* file, BoolEvalContext* ctx, int n, const AttachInfo* info)
{
    BoolMessageText* t = text_of(ctx);
    if (!t || n < 0)
        return nullptr;
    try
    {
        // Growing may move the strings, so a pointer returned for an earlier part must not be used
        // after a call for a later one.
        if ((size_t)n >= t->decoded.size())
            t->decoded.resize((size_t)n + 1);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    DecodedPart& part = t->decoded[(size_t)n];
    if (part.state)
        return part.state > 0 ? &part.text : nullptr;
    // Set first so that each way out that does not reach success leaves the part marked as failed.
    part.state = -1; // until decoded
    // Decoding runs in the middle of a filter; the previous setting is kept in was and put back at
    // the end.
    int was = DecodeSetInteractive(0);
    const std::string* bytes = info->transfer_encoding == ENC_BINHEX ? nullptr : message_bytes(file, ctx);
    if (bytes)
    {
        FILE* in = t->reader(*bytes);
        FILE* out = in ? t->writer(&part.text) : nullptr;
        if (out)
        {
            int rc = DecodeSectionStream(info, in, out);
            // stdio may hold the last bytes until the flush, so part.text is complete only after
            // it, and a write error may show up only here.
            bool written = std::fflush(out) == 0 && !std::ferror(out);
            if (rc == DECODE_DONE && written)
                part.state = 1;
        }
        t->out_cookie.out = nullptr; // the parts may move; a stream left holding bytes is made anew

    }
    else
    {
        const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
        char* path = FileDirUniqueFile(temp ? temp : ".", "tmp");
        if (path && DecodeFile(info, file, path, 0) == DECODE_DONE)
        {
            FILE* in = std::fopen(path, "rb");
            if (in)
            {
                struct stat st;
                BoolMessageText scratch;
                // The helper that reads message files serves for the temporary file too. The
                // scratch object takes the bytes, which are then swapped into the part without
                // copying.
                if (::fstat(fileno(in), &st) == 0 && read_message(fileno(in), st, &scratch))
                {
                    part.text.swap(scratch.bytes);
                    part.state = 1;
                }
                std::fclose(in);
            }
        }
        if (path)
            std::remove(path);
        std::free(path);
    }
    DecodeSetInteractive(was);
    return part.state > 0 ? &part.text : nullptr;
}

} // namespace

void BoolSetLaunchFn(BoolLaunchFn fn)
{
    g_launch = fn;
}

void bool_check_file_changed(const char* file, BoolEvalContext* ctx)
{
    // Costs one stat call. A file that cannot be examined is noted with size -1 and time 0, so
    // caches from a time when it could be read are dropped.
    if (!file || !ctx)
        return;
    struct stat st;
    if (::stat(file, &st) == 0)
        bool_note_file(file, ctx, (int64_t)st.st_size, mtime_of(st));
    else
        bool_note_file(file, ctx, -1, 0);
}

void bool_note_file(const char* file, BoolEvalContext* ctx, int64_t size, int64_t mtime)
{
    // Path, size and time all agree, so everything cached still describes this file and is kept.
    if (ctx->cached_path && !std::strcmp(ctx->cached_path, file) && ctx->cached_size == size &&
        ctx->cached_mtime_ns == mtime)
        return;
    if (ctx->cached_path)
    {
        // Another file, or the file was rewritten: its positions and values are stale.
        bool same_file = !std::strcmp(ctx->cached_path, file);
        // The old path is compared before this call and file_changed set after it, because the
        // clearing covers the context's per-message state. A different path leaves file_changed at
        // 0, and context_index may then use the message record's index again.
        bool_clear_message_caches(ctx);
        ctx->file_changed = same_file;
    }
    ctx->cached_path = UtilsStrdup(file);
    ctx->cached_size = size;
    ctx->cached_mtime_ns = mtime;
}

int BoolEvalLoad(const char* file, BoolEvalContext* ctx)
{
    BoolMessageText* t = file && ctx ? text_of(ctx) : nullptr;
    if (!t)
        return 0;
    // Cleared first, so that a failed load cannot leave the mark of an earlier one behind.
    t->fresh = false;
    struct stat st;
    int fd = open_message(file, &st);
    if (fd < 0)
        return 0;
    // Has to precede the state test: for a changed file it drops the old bytes, and the state then
    // asks for a new read.
    bool_note_file(file, ctx, (int64_t)st.st_size, mtime_of(st));
    bool ok = t->state == 1;
    // A state of -1 is read again here, whereas message_bytes keeps to a failure until the caches
    // are reset.
    if (!ok)
    {
        ok = read_message(fd, st, t);
        t->state = ok ? 1 : -1;
        t->read_errno = ok ? 0 : errno;
    }
    ::close(fd);
    t->fresh = ok;
    return ok ? 1 : 0;
}

bool bool_text_take_fresh(const char* file, BoolEvalContext* ctx)
{
    BoolMessageText* t = ctx ? ctx->text : nullptr;
    if (!t || !t->fresh)
        return false;
    // The mark serves once. It is used up even if the path turns out to differ, so a later
    // evaluation examines the file again.
    t->fresh = false;
    return file && ctx->cached_path && !std::strcmp(ctx->cached_path, file);
}

void bool_text_reset(BoolMessageText* t)
{
    if (!t)
        return;
    t->state = 0;
    t->read_errno = 0;
    t->fresh = false;
    // The buffer may be released below, so the read stream must not keep a pointer into it. The
    // stream itself stays open for the next message.
    t->in_cookie = ReadCookie{};
    // clear() would keep the capacity; swapping with an empty string gives the memory back.
    if (t->bytes.capacity() > kKeepBuffer)
        std::string().swap(t->bytes);
    for (DecodedPart& p : t->decoded)
    {
        // The text may stay in place, since decoded_part does not hand it out while the state is 0
        // and the writer empties it before use.
        p.state = 0;
        if (p.text.capacity() > kKeepBuffer)
            std::string().swap(p.text);
    }
}

void bool_text_free(BoolMessageText* t)
{
    delete t;
}

// ---------------------------------------------------------------------------------------------
// Terms

int bool_term_prepare(BoolNode* n)
{
    if (!n || !n->text)
        return 0;
    // A second call changes nothing and returns the first outcome, 0 for a malformed term
    // included.
    if (n->parsed)
        return n->op;
    n->parsed = 1;
    n->op = 0;
    n->letter = 0;
    std::string text = n->text;
    if (text.size() > BOOL_TERM_MAX)
        text.resize(BOOL_TERM_MAX);
    bool negated = !text.empty() && text[0] == '!';
    std::string body = negated ? text.substr(1) : text;
    std::string u = body;
    for (char& c : u)
        c = (char)std::toupper((unsigned char)c);
    // Tested before the general split because a program path may itself contain dots and operator
    // characters; the angle brackets mark where it ends.
    if (u.rfind("P.", 0) == 0 || u.rfind("PROGRAM.", 0) == 0)
    {
        size_t dot = body.find('.');
        if (dot + 1 >= body.size() || body[dot + 1] != '<')
            return 0;
        // For P.<a.sh>.S="ok" the dot is at 1, gt at 7 and eq at 10. The path is then the 4
        // characters from 3, a.sh, the flag part is >.S, of which S remains, and the value is ok
        // without its quotes.
        size_t gt = body.find('>', dot + 2);
        size_t eq = gt == std::string::npos ? std::string::npos : body.find('=', gt);
        if (eq == std::string::npos)
            return 0;
        std::string path = body.substr(dot + 2, gt - dot - 2);
        std::string flagpart = body.substr(gt, eq - gt);
        std::string word = body.substr(eq + 1);
        size_t ws = word.find_first_of(" \t");
        // What follows the first blank is cut off. A blank between the quotes takes the closing
        // quote with it, and the test below then rejects the term.
        if (ws != std::string::npos)
            word.resize(ws);
        if (word.size() < 2 || word.front() != '"' || word.back() != '"')
            return 0;
        put(n->tag, negated ? "!PROGRAM" : "PROGRAM", BOOL_TAG_MAX + 1);
        // The path keeps its case, unlike the field of other terms, because file names may depend
        // on it.
        put(n->field, path, BOOL_FIELD_MAX);
        put(n->flags, flagpart.size() > 1 ? flagpart.substr(2) : "", BOOL_FLAGS_MAX);
        put(n->value, word.substr(1, word.size() - 2), BOOL_VALUE_MAX);
        n->op = '=';
        n->letter = 'P';
        upcase(n->flags);
    }
    else
    {
        int op = bool_find_op(text.c_str());
        if (!op)
            return 0;
        // With base 4 the errors come back as 4, 5, 6 or 8 and cannot be mistaken for a dot count
        // of 0 to 3.
        int dots = bool_term_split(text.c_str(), op, 4, n->tag, n->field, n->flags, n->value);
        if (dots > 3)
            return 0;
        // A second part that begins with '-' holds flags instead of a field: H.-S=x ends with an
        // empty field and the flags "-S", whose '-' the switch below passes over.
        if (n->field[0] == '-')
        {
            put(n->flags, n->field, BOOL_FLAGS_MAX);
            n->field[0] = 0;
        }
        upcase(n->tag);
        upcase(n->field);
        upcase(n->flags);
        // Just the first letter behind an optional "!" selects the evaluator, so H and HEADER are
        // the same tag, and "!BODY" gives 'B'.
        const char* t = n->tag[0] == '!' ? n->tag + 1 : n->tag;
        n->letter = *t;
        n->op = (char)op;
        if (!n->letter)
        {
            n->op = 0;
            return 0;
        }
    }
    // Has to run before set_expanded, which reads f_s. Unknown letters are ignored.
    for (const char* f = n->flags; *f; f++)
        switch (*f)
        {
        case 'S': n->f_s = 1; break;
        case 'B': n->f_b = 1; break;
        case 'Z': n->f_z = 1; break;
        case 'E': n->f_e = 1; break;
        }
    // A value with '$' gets no search object here, since its text depends on the message; storing
    // one in the node would also write to a tree that threads share.
    if (std::strchr(n->value, '$'))
        n->templated = 1; // expanded with each message (see evaluate_expression)
    else
        set_expanded(n, UtilsStrdup(n->value));
    n->prepared = 1;
    return n->op;
}

int boolfilt_do_compare(const BoolNode* node, const char* text, AcctRecord* acct)
{
    if (!node || !text)
        return 0;
    if (node->is_ab || node->is_ag)
    {
        // The text is handed to the template code along with the value, and each result other than
        // TEMPLATE_NO_MATCH counts as a match.
        char* r = TemplateFillInString(acct, node->value, text, nullptr, 1);
        int hit = r && std::strcmp(r, TEMPLATE_NO_MATCH) != 0;
        std::free(r);
        return hit;
    }
    size_t len = std::strlen(text);
    const char* at = BmSearchExec(node->search, text, len);
    if (!at)
        return 0;
    size_t pos = (size_t)(at - text), n = (size_t)node->expanded_len;
    bool hit = true;
    // One position flag is applied, B before Z before E; without them a match anywhere counts. For
    // Z, "abc" found at 1 in "xabc" gives 1 + 3 >= 4 and passes.
    if (node->f_b)
        hit = pos == 0;
    else if (node->f_z)
        hit = pos + n >= len;
    else if (node->f_e)
    {
        // For E the match needs white space, an opening bracket or the text's start in front, and
        // white space, the end or closing punctuation behind. "cat" passes in "(cat)" but not in
        // "cat.x".
        bool before = pos == 0 || std::isspace((unsigned char)text[pos - 1]) || std::strchr("(<[{", text[pos - 1]);
        const char* after = at + n;
        bool behind = !*after || std::isspace((unsigned char)*after) || is_punct_end(after);
        hit = before && behind;
    }
    if (hit)
        log_vwrite(4, 1, "boolfilt_do_compare: Matched [%s] in [%s]", node->expanded ? node->expanded : "", text);
    return hit;
}

int bool_search_file(const char* path, FILE* stream, const BoolNode* node, int stop, int64_t start, int64_t end)
{
    if (!node || (!path && !stream))
        return 0;
    FILE* in = stream;
    if (!in)
    {
        in = std::fopen(path, "rb");
        if (!in)
        {
            log_io_error(errno, "bool_search_file", path);
            return 0;
        }
    }
    std::string text;
    // Read from the beginning, so that start and end count from the start of the file wherever a
    // caller's stream stood. Such a stream stays open and is left at its end.
    bool read = fseeko(in, 0, SEEK_SET) == 0;
    try
    {
        char piece[65536];
        size_t n;
        while (read && (n = std::fread(piece, 1, sizeof piece, in)) > 0)
            text.append(piece, n);
    }
    catch (const std::bad_alloc&)
    {
        log_alloc_error("bool_search_file", (unsigned)text.size());
        read = false;
    }
    // Closes only what this function opened.
    if (!stream)
        std::fclose(in);
    return read ? bool_search_text(text.data(), text.size(), path ? path : "", node, stop, start, end) : 0;
}

namespace {

// A line of text: from start to next (behind its line feed, or the end of the text); its bytes
// without the line end run to content_end.
struct TextLine
{
    size_t start, content_end, next;
};

bool line_at(const char* text, size_t length, size_t at, TextLine* line)
{
    if (at >= length)
        return false;
    // at need not be the start of a line; the result then covers the rest of it. In "ab\r\ncd"
    // position 0 gives content_end 2 and next 4, and position 4 gives 6 for both.
    const void* nl = std::memchr(text + at, '\n', length - at);
    size_t next = nl ? (size_t)(static_cast<const char*>(nl) - text) + 1 : length;
    size_t end = next;
    while (end > at && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        end--;
    *line = TextLine{at, end, next};
    return true;
}

// The first occurrence of the node's value in the line, or NULL.
const char* find_in_line(const BoolNode* node, const char* text, const TextLine& l)
{
    return BmSearchExec(node->search, text + l.start, l.content_end - l.start);
}

// The occurrence at at stands as a word in the line (flag E), or the flag is not set.
bool word_ok(const BoolNode* node, const char* text, const TextLine& l, const char* at)
{
    if (!node->f_e)
        return true;
    size_t pos = (size_t)(at - (text + l.start)), n = (size_t)node->expanded_len, len = l.content_end - l.start;
    const char* line = text + l.start;
    // Only letters count as part of a word here: "cat" is accepted in "cat9" and refused in
    // "cats". boolfilt_do_compare applies a stricter rule to single values.
    return (pos == 0 || !std::isalpha((unsigned char)line[pos - 1])) &&
           (pos + n >= len || !std::isalpha((unsigned char)line[pos + n]));
}

// The value can be looked for across the lines at once: it is not empty and holds no line end
// (a match then lies within one line's bytes).
bool spans_no_line(const BmSearch* search)
{
    if (!search || search->length <= 0 || std::memchr(search->pattern, '\n', (size_t)search->length) ||
        std::memchr(search->pattern, '\r', (size_t)search->length))
        return false;
    // The case table must leave both line end characters as they are; otherwise another pattern
    // character could be folded onto one of them and match across lines.
    return !search->upper || (search->upper['\n'] == '\n' && search->upper['\r'] == '\r');
}

} // namespace

int bool_search_text(const char* text, size_t length, const char* name, const BoolNode* node, int stop,
                     int64_t start, int64_t end)
{
    // A node whose value became "$ab$" or "$ag$" has no search object and ends here.
    if (!node || !text || !node->search)
        return 0;
    const size_t first = start < 0 ? 0 : (size_t)start;
    TextLine l{};
    int hit = 0;
    if (node->f_b)
        hit = line_at(text, length, first, &l) && find_in_line(node, text, l);
    else if (node->f_z)
    {
        // With flag Z the search begins one value length before the end: a length of 100, an open
        // end and a value of 5 bytes give 95. A start later than that takes its place.
        int64_t at = (end < (int64_t)length ? end : (int64_t)length) - node->expanded_len;
        if (at < start)
            at = start;
        hit = at >= 0 && line_at(text, length, (size_t)at, &l) && find_in_line(node, text, l);
    }
    else if (stop < 0 && spans_no_line(node->search))
    {
        // The lines from start through the one that holds end, searched as one run: each
        // occurrence found is the first of its line.
        if (start > end || first >= length)
            return 0;
        // The run is extended to the end of the line that holds end. In "ab\ncd\nef" an end of 4
        // finds the line feed at 5, so run_end is 6 and "ef" is left out.
        size_t last = end >= (int64_t)length ? length : (size_t)std::max<int64_t>(end, (int64_t)first);
        size_t run_end = length;
        if (last < length)
            if (const void* nl = std::memchr(text + last, '\n', length - last))
                run_end = (size_t)(static_cast<const char*>(nl) - text) + 1;
        size_t at = first;
        while (at < run_end)
        {
            const char* found = BmSearchExec(node->search, text + at, run_end - at);
            if (!found)
                break;
            size_t pos = (size_t)(found - text);
            size_t line_start = at;
            // Walks back to the line's start, but not past at, so that the word test and the log
            // line see the same line as the search line by line would.
            for (size_t i = pos; i > at; i--)
                if (text[i - 1] == '\n')
                {
                    line_start = i;
                    break;
                }
            line_at(text, length, line_start, &l);
            if (word_ok(node, text, l, found))
            {
                hit = 1;
                break;
            }
            // After an occurrence that fails the word test the rest of its line is skipped,
            // because the search line by line also looks at one occurrence per line.
            at = l.next;
        }
    }
    else
    {
        int64_t line_start = start;
        for (size_t at = first; line_at(text, length, at, &l); at = l.next)
        {
            if (line_start > end)
                break;
            bool empty = l.content_end == l.start;
            // A line counts as empty if it holds nothing but its line end, so "\r\n" stops a
            // header search as "\n" does.
            if (stop >= 0 && (empty ? stop == '\n' : (unsigned char)text[l.start] == (unsigned)stop))
                break;
            const char* found = find_in_line(node, text, l);
            if (found && word_ok(node, text, l, found))
            {
                hit = 1;
                break;
            }
            // This line already held end. With a line from 10 to 20, an end of 15 stops here,
            // while an end of 20 admits the line that begins at 20.
            if ((int64_t)l.next > end)
                break;
            line_start = (int64_t)l.next;
        }
    }
    // The verbosity is tested first because the message needs a copy of the line, which would be
    // wasted on each match.
    if (hit && verbose4())
        log_vwrite(4, 1, "bool_search_file: Matched [%s] in string [%s] of [%s]", node->expanded,
                   std::string(text + l.start, l.content_end - l.start).c_str(), name ? name : "");
    return hit;
}

int evaluate_expression(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct)
{
    if (!file || !ctx || !node || !node->text)
        return 0;
    LocalNode local(node);
    if (!node->parsed)
    {
        // A tree not made by bool_build_tree: split a copy, the tree stays as it is.
        local.n.expanded = nullptr;
        // Both pointers are cleared before the copy is prepared, so that what it frees later can
        // only be its own.
        local.n.search = nullptr;
        bool_term_prepare(&local.n);
        local.owns = true;
    }
    BoolNode* n = &local.n;
    // A malformed term is false even with a leading "!", because this return comes before the
    // negation at the end.
    if (!n->op)
        return 0;
    if (!std::strchr("ABHMOP", n->letter))
    {
        log_vwrite(1, 4, "evaluate_expression: Unrecognized command [%s]", node->text);
        return 0;
    }
    if (n->templated)
    {
        if (local.owns)
        {
            std::free(n->expanded);
            BmSearchFree(n->search);
        }
        // Expanded for this message into the local copy. The pointers borrowed from the tree are
        // overwritten, not freed, and owns makes the destructor release the new ones.
        set_expanded(n, TemplateFillInString(acct, n->value, nullptr, file, 1));
        local.owns = true;
    }
    int rc = 0;
    switch (n->letter)
    {
    case 'A': rc = bool_eval_attachment(file, n, ctx, acct); break;
    case 'B': rc = evaluate_body(file, n, ctx, acct); break;
    case 'H': rc = bool_eval_header(file, n, ctx, acct); break;
    case 'M': rc = bool_eval_whole_message(file, n, ctx, acct); break;
    case 'O': rc = bool_eval_os(file, n, ctx, acct); break;
    case 'P': rc = bool_eval_program(file, n, ctx, acct); break;
    }
    // The evaluators ignore the "!" kept in the tag; the result is turned round here and nowhere
    // else.
    return n->tag[0] == '!' ? !rc : rc;
}

int bool_eval_attachment(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct)
{
    const char* index = context_index(file, ctx);
    if (!index)
        return 0;
    int seps = 0;
    for (const char* p = index; *p; p++)
        seps += *p == ';';
    // An index with fewer than two separators is taken as a message without attachments, and -1
    // marks that no matching took place.
    if (seps <= 1)
    {
        ctx->match_count = -1;
        return 0;
    }
    const char* f = node->field;
    // Without a field the term asks whether there are attachments at all, so no entry is compared
    // or added to matched.
    if (!*f)
    {
        ctx->match_count = -1;
        return 1;
    }
    enum { NAME, TYPE, SUBTYPE, ENCODING, CHARSET, HEADER } kind;
    if (!std::strcmp(f, "NAME"))
        kind = NAME;
    else if (!std::strcmp(f, "TYPE"))
        kind = TYPE;
    else if (!std::strcmp(f, "SUBTYPE"))
        kind = SUBTYPE;
    else if (!std::strcmp(f, "ENCODING"))
        kind = ENCODING;
    else if (!std::strcmp(f, "CHARSET"))
        kind = CHARSET;
    else if (!std::strcmp(f, "HEADER"))
        kind = HEADER;
    else
        return 1;
    std::string charset = kind == CHARSET ? top_charset(file, ctx) : "";
    // Counting starts at 0, since add_match increments and the field may hold -1 from clearing or
    // an earlier term.
    ctx->match_count = 0;
    int result = 0;
    const char* cursor = index;
    Info holder;
    if (!holder.p)
        return 0;
    AttachInfo& info = *holder.p;
    while (cursor)
    {
        if (ParseMIMEIndexIsValid(cursor) != 11)
        {
            // An entry that fails the check ends the scan with 0, even if an earlier one matched.
            result = 0;
            break;
        }
        char* display = ParseMIMEFindNextAttachment(&cursor, &info);
        const char* text = nullptr;
        switch (kind)
        {
        case NAME: text = display; break;
        case TYPE: text = info.type; break;
        case SUBTYPE: text = info.subtype; break;
        case ENCODING: text = encoding_text(info.transfer_encoding); break;
        case CHARSET: text = charset.empty() ? nullptr : charset.c_str(); break;
        case HEADER: break;
        }
        if (kind == HEADER)
        {
            // A HEADER match ends the scan at once and is not added to matched; the other kinds go
            // on, so that each matching attachment is collected.
            if (search_message(file, ctx, node, '\n', info.header_start, info.body_start))
            {
                std::free(display);
                result = 1;
                break;
            }
        }
        else if (text && boolfilt_do_compare(node, text, acct))
        {
            add_match(ctx, &info, display);
            result = 1;
        }
        std::free(display);
    }
    return result;
}

int evaluate_body(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct)
{
    const char* index = context_index(file, ctx);
    Info holder;
    if (!holder.p)
        return 0;
    AttachInfo& info = *holder.p;
    // A field is compared with the first index entry only, whose values are copied into the
    // context for later terms.
    if (node->field[0])
    {
        if (!ctx->body_info)
        {
            if (index_entry(index, 0, &info))
            {
                ctx->body_type = UtilsStrdup(info.type ? info.type : "");
                ctx->body_subtype = UtilsStrdup(info.subtype ? info.subtype : "");
                ctx->body_encoding = UtilsStrdup(EncodeGetEncodingName(info.transfer_encoding));
                ctx->body_charset = UtilsStrdup(ConvertCharsetNameOfId(info.charset_id));
            }
            // Set even without an entry: the texts then stay NULL, terms on them are false, and
            // the index is not walked again.
            ctx->body_info = 1;
        }
        const char* f = node->field;
        const char* text = !std::strcmp(f, "TYPE")       ? ctx->body_type
                           : !std::strcmp(f, "SUBTYPE")  ? ctx->body_subtype
                           : !std::strcmp(f, "ENCODING") ? ctx->body_encoding
                           : !std::strcmp(f, "CHARSET")  ? ctx->body_charset
                                                         : nullptr;
        return text ? boolfilt_do_compare(node, text, acct) : 0;
    }
    const std::string* bytes = message_bytes(file, ctx);
    if (!bytes)
    {
        log_io_error(errno, "evaluate_body", file);
        return 0;
    }
    int hit = 0;
    const char* cursor = index && *index ? index : nullptr;
    // n counts the skipped entries too, because decoded_part uses it as the position in the index.
    for (int n = 0; cursor && !hit; n++)
    {
        char* display = ParseMIMEFindNextAttachment(&cursor, &info);
        std::free(display);
        bool text_part = info.type && !strcasecmp(info.type, "text") && info.disposition != MIME_DISP_ATTACHMENT;
        if (!text_part)
            continue;
        // Parts stored without an encoding are searched within the message's own bytes; a body_end
        // that is not positive means the part runs to the end of the file.
        if (info.transfer_encoding == ENC_NONE || info.transfer_encoding == ENC_COPY)
            hit = bool_search_text(bytes->data(), bytes->size(), file, node, kNoStop, info.body_start,
                                   info.body_end > 0 ? info.body_end : INT64_MAX);
        else if (const std::string* decoded = decoded_part(file, ctx, n, &info))
            hit = bool_search_text(decoded->data(), decoded->size(), file, node, kNoStop, 0, INT64_MAX);
    }
    return hit;
}

int bool_eval_header(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct)
{
    const char* f = node->field;
    // Covers the header lines from the top to the first empty line, or to the body position if
    // that comes first.
    if (!*f)
        return search_message(file, ctx, node, '\n', 0, first_body_start(file, ctx));
    std::string value;
    bool found = false;
    const char* v = nullptr;
    if (!std::strcmp(f, "SUBJECT"))
        v = cached_header(file, ctx, &ctx->subject, &ctx->have_subject, "Subject");
    else if (!std::strcmp(f, "FROM"))
        v = cached_header(file, ctx, &ctx->from, &ctx->have_from, "From");
    else if (!std::strcmp(f, "TO"))
        v = cached_header(file, ctx, &ctx->to, &ctx->have_to, "To");
    else if (!std::strcmp(f, "REPLY-TO"))
        v = cached_header(file, ctx, &ctx->reply_to, &ctx->have_reply_to, "Reply-To");
    else if (!std::strcmp(f, "FROMNAME") || !std::strcmp(f, "FROMID"))
    {
        // Character 4 is 'N' in FROMNAME and 'I' in FROMID. Of the senders the first alone is
        // used, while TONAME and TOID join all recipients.
        value = address_text(file, "From", f[4] == 'N', true, &found);
        if (found)
            v = value.c_str();
    }
    else if (!std::strcmp(f, "TONAME") || !std::strcmp(f, "TOID"))
    {
        value = address_text(file, "To", f[2] == 'N', false, &found);
        if (found)
            v = value.c_str();
    }
    else if (!std::strcmp(f, "DATE") || !std::strcmp(f, "TIME"))
    {
        if (!ctx->have_date)
        {
            char* date = header_line(file, ctx, "Date");
            char d[PARSE_DATE_TEXT_SIZE] = "", t[PARSE_DATE_TEXT_SIZE] = "";
            ParseHeaderDate(date, d, t);
            std::free(date);
            // Date and time come from one header and are stored together, so a DATE term also
            // fills the cache for TIME.
            put(ctx->date_text, d, sizeof ctx->date_text - 1);
            put(ctx->time_text, t, sizeof ctx->time_text - 1);
            ctx->have_date = 1;
        }
        const char* text = f[0] == 'D' ? ctx->date_text : ctx->time_text;
        const char* want = node->expanded ? node->expanded : "";
        // The order is that of the texts, character by character without regard to case, so the
        // value has to be written in the form ParseHeaderDate produces.
        if (node->op == '<')
            return strcasecmp(text, want) < 0;
        if (node->op == '>')
            return strcasecmp(text, want) > 0;
        return boolfilt_do_compare(node, text, acct);
    }
    else
    {
        char* raw = header_line(file, ctx, node->field);
        if (raw)
        {
            value = raw;
            v = value.c_str();
        }
        std::free(raw);
    }
    // A missing header matches an empty value, which lets a term ask for its absence. The value as
    // written is tested, before template expansion.
    if (!v)
        return node->value[0] == 0;
    return boolfilt_do_compare(node, v, acct);
}

int bool_eval_whole_message(const char* file, const BoolNode* node, BoolEvalContext* ctx, AcctRecord* acct)
{
    if (!std::strcmp(node->field, "SIZE"))
    {
        // Read from the value as written, so template variables have no effect on SIZE; text that
        // does not begin with a number gives 0.
        int32_t limit = (int32_t)std::strtol(node->value, nullptr, 10);
        switch (node->op)
        {
        case '<': return ctx->value < limit;
        case '=': return ctx->value == limit;
        case '>': return ctx->value > limit;
        }
        return 0;
    }
    if (node->field[0])
        return 0;
    // Ordered so that the attachment names, which also record matches in the context, are looked
    // at only if header and body both miss.
    if (bool_eval_header(file, node, ctx, acct) || evaluate_body(file, node, ctx, acct))
        return 1;
    // The node is const and may be shared, so the field is set in a copy; its expanded value and
    // search remain borrowed.
    LocalNode named(node);
    put(named.n.field, "NAME", BOOL_FIELD_MAX);
    return bool_eval_attachment(file, &named.n, ctx, acct);
}

int bool_eval_os(const char*, const BoolNode*, BoolEvalContext*, AcctRecord*)
{
    return 0;
}

int bool_eval_program(const char* file, const BoolNode* node, BoolEvalContext*, AcctRecord*)
{
    BoolLaunchFn launch = g_launch ? g_launch : external_std_launch_rc;
    if (!launch || !node->field[0])
        return 0;
    // The program, the message file and the result file are separate arguments; a double quote
    // in either path cannot be passed that way, so such a term is refused.
    if (std::strchr(node->field, '"') || std::strchr(file, '"'))
    {
        log_vwrite(1, 4, "bool_eval_program: Refused a path holding a double quote [%s]", node->field);
        return 0;
    }
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    char* result = FileDirUniqueFile(temp ? temp : ".", "ret");
    if (!result)
        return 0;
    std::string program = std::string("\"") + node->field + "\" \"" + file + "\"";
    int code = -1;
    launch(program.c_str(), result, ".", 0, 0, 0, kKindScript, &code);
    int hit = bool_search_file(result, nullptr, node, kNoStop, 0, INT64_MAX);
    std::free(result);
    return hit;
}
