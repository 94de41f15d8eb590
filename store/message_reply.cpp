// Composition requests: edit as new, reply, reply to all, compose to, forward inline and as
// attachment, with the quote file of a reply.
#include "store/message_reply.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/filedir.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/mletext.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "format/bodycopy.h"
#include "format/charset.h"
#include "format/encode.h"
#include "format/header.h"
#include "format/mime.h"
#include "format/quote.h"
#include "format/template.h"
#include "format/textscan.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"

namespace {

// Opens the separator line between messages in a quote file. MessageDoReplyMessage writes it and
// message_quote_text recognises it by its first kSeparatorLength characters, so text and length
// must change together: "====" 4, "<" 1, space 1, "Msg" 3, space 1, "#" 1 makes 11.
constexpr const char* kSeparator = "====< Msg #";
constexpr size_t kSeparatorLength = 11;

// Gives null for a missing message or folder. Callers then fall back to attachment method 1 and an
// empty quote prefix, so the result has to be tested before use.
AcctRecord* reply_acct_of(MessageRecord* msg)
{
    return msg && msg->folder ? msg->folder->acct : nullptr;
}

const char* reply_text(const char* s)
{
    return s ? s : "";
}

int reply_list_count(const MessageList* list)
{
    int n = 0;
    for (; list; list = list->next)
        n++;
    return n;
}

// Trims in place and returns a pointer into s, so an allocated string must be freed through its
// original pointer and not through the result. " utf-8 \r\n" gives "utf-8"; a string of blanks
// gives "".
char* reply_trim(char* s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    size_t n = std::strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r'))
        s[--n] = '\0';
    return s;
}

// A new unique file of the temporary directory.
char* reply_temp_file(const char* ext)
{
    // Falls back to the current directory when no temporary one is configured. The returned path
    // is allocated: the caller frees the string and also has to see that the file itself is
    // deleted.
    const char* dir = filedir_kind_dir(FDK_TEMP, nullptr);
    return FileDirUniqueFile(dir && *dir ? dir : ".", ext);
}

// The decoded value of a header of the message (its cache), "" when it has none.
std::string reply_decoded_header(MessageRecord* msg, const char* path, const char* name)
{
    // The path is read only when there is no message. A message whose cache lacks the header gives
    // "", and its file is not consulted.
    const char* raw = msg ? ParseGetCachedHeader(msg, name) : nullptr;
    char* decoded = nullptr;
    if (raw)
        decoded = DecodeMIMEHeader(raw);
    else if (!msg && path)
        decoded = ParseGetHeaderLine(path, name);
    std::string out = decoded ? decoded : "";
    std::free(decoded);
    return out;
}

// The first address of a list, "" for none.
const char* reply_first_address(const NameAndId* list)
{
    return list && list->address ? list->address : "";
}

// Compares without regard to case. Nodes without an address are skipped and a null address matches
// nothing.
bool reply_list_has(const NameAndId* list, const char* address)
{
    for (const NameAndId* n = list; n; n = n->next)
        if (n->address && address && !strcasecmp(n->address, address))
            return true;
    return false;
}

// Appends a copy of node to the list in *head (the head's prev keeps pointing at the tail).
void reply_list_append(NameAndId** head, const NameAndId* node)
{
    NameAndId* n = ParseNameAndIdCreate(nullptr);
    if (!n)
        return;
    n->name = UtilsStrdup(reply_text(node->name));
    n->address = UtilsStrdup(reply_text(node->address));
    if (!*head)
    {
        n->prev = n;
        *head = n;
        return;
    }
    // The head's prev is a shortcut to the tail. The walk that follows still finds the real end
    // when prev is null or points at an earlier node.
    NameAndId* tail = (*head)->prev ? (*head)->prev : *head;
    while (tail->next)
        tail = tail->next;
    tail->next = n;
    n->prev = tail;
    (*head)->prev = n;
}

// The reply subject: "Re: " unless "RE:" occurs anywhere; an empty one "Re: (no subject)".
std::string reply_subject(const std::string& subject, int compose_to, int cut_was)
{
    // A "compose to" starts a new conversation, so it takes no subject from the source message.
    if (compose_to)
        return "";
    std::string out;
    if (subject.empty())
        out = "Re: (no subject)";
    else if (strcasestr(subject.c_str(), "RE:"))
        out = subject;
    else
        out = "Re: " + subject;
    // Drops the old subject that was noted when a thread was renamed: "Lunch (was: Dinner)" first
    // becomes "Re: Lunch (was: Dinner)" and is then cut to "Re: Lunch ", with the space left in
    // place. A single reply asks for this, a reply to all does not.
    if (cut_was)
        if (const char* was = strcasestr(out.c_str(), "(was:"))
            out.resize((size_t)(was - out.c_str()));
    return out;
}

void reply_set_subject(CompRequest* req, const std::string& subject)
{
    UtilsStrReplace(&req->subject, subject.c_str());
}

// Opens the composition; a refused request is freed. The quote file is removed either way.
HWND reply_open(AcctRecord* acct, CompRequest* req, const char* body_file)
{
    HWND hwnd = message_open_composition(acct, req);
    if (!hwnd)
        MessageFreeCompRequest(req);
    if (body_file)
        FileDirFremoveRetry(body_file);
    return hwnd;
}

// The "Reply Verification" choice between From and Reply-To: 0 From, 1 Reply-To, -1 cancelled.
int reply_verify(const NameAndId* from, const NameAndId* reply_to)
{
    return UtilsPromptReplyVerify(reply_first_address(from), reply_first_address(reply_to));
}

// Copies the file at path into out up to the first line that is exactly the signature
// separator; false when it cannot be read.
bool reply_copy_until_signature(const char* path, FILE* out)
{
    FILE* in = PlatFopen(path, "r");
    if (!in)
        return false;
    char block[65536];
    std::string pending;
    bool done = false;
    while (!done && std::fgets(block, sizeof block, in))
    {
        // Pieces are collected until the line is complete, so that a separator is compared with a
        // whole line and not with the tail of a very long one. At the end of the file the last
        // line counts as complete without its newline.
        pending += block;
        if (pending.back() != '\n' && !std::feof(in))
            continue;
        if (pending == "-- \n" || pending == "-- ")
            done = true;
        else
            std::fputs(pending.c_str(), out);
        pending.clear();
    }
    // Catches a last piece that filled the block exactly: the end of the file was not yet noticed
    // then, so the loop went round once more and ended with the text still pending.
    if (!done && !pending.empty())
        std::fputs(pending.c_str(), out);
    std::fclose(in);
    return true;
}

// A subject for the separator line: longer than 50 characters as its first 23, "..." and its
// last 23.
std::string reply_short_subject(const char* subject)
{
    std::string s = reply_text(subject);
    // A subject of 50 bytes is kept; one of 51 or more comes out as 23 + 3 + 23 = 49, so the
    // separator line stays short.
    if (s.size() > 50)
        s = s.substr(0, 23) + "..." + s.substr(s.size() - 23);
    return s;
}

// The list that a command acts on: the first record of the pop-up set or of the selection.
MessageList* reply_first_selected(int popup)
{
    MessageRecord* first = MessageFirstSelected(popup);
    return first ? MessageBuildList(nullptr, first, 0) : nullptr;
}

// The file of the first message of a reply's list; without one (or without a list) the note,
// and the list and the quote file are dropped.
char* reply_source_file(MessageList* list, const char* quote_file, const char* tag, const char* caption)
{
    char* path = list && list->record ? MessageFilefile(list->record, 1) : nullptr;
    if (!path)
    {
        if (list && list->record)
        {
            log_io_error(ENOENT, tag, reply_text(list->record->file_name));
            MessageMissingFileNote(caption, list->record->file_name);
        }
        MessageFreeList(list);
        if (quote_file)
            FileDirFremoveRetry(quote_file);
    }
    return path;
}

// What a reply and a reply to all share: source, attachment method, charsets, subject and body.
void reply_fill_request(CompRequest* req, MessageList* list, const char* path, int charset, int compose_to,
                        int cut_was, const char* quote_file)
{
    MessageRecord* first = list->record;
    AcctRecord* acct = reply_acct_of(first);
    // Storing the list hands it to the request, and a refused request then frees it. With
    // compose_to the three source fields stay null, the new message has no link to the old one,
    // and the caller must free the list itself.
    if (!compose_to)
    {
        req->source = first;
        req->source_list = list;
        req->source_folder = first->folder;
    }
    req->attach_method = acct ? acct->def_att_type : 1;
    req->charset = req->source_charset = charset;
    reply_set_subject(req, reply_subject(reply_decoded_header(first, path, "Subject"), compose_to, cut_was));
    req->body_given = quote_file != nullptr;
    // The request borrows the path: MessageFreeCompRequest does not free body_file, so the string
    // stays with the function that created it.
    req->body_file = const_cast<char*>(quote_file);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Requests and charsets

namespace {
// The function that opens a composition is registered at run time. Being atomic, the pointer can
// be set and read from different threads.
std::atomic<MessageCompOpenFn> g_comp_open{nullptr};
}

void MessageSetCompOpenFn(MessageCompOpenFn fn)
{
    g_comp_open.store(fn);
}

HWND message_open_composition(AcctRecord* acct, CompRequest* req)
{
    MessageCompOpenFn open = g_comp_open.load();
    // With nothing registered the result is 0, which reply_open treats as a refusal and answers by
    // freeing the request.
    return open ? open(acct, req) : 0;
}

// Sets every field, so it must run before anything is stored in the request; pointers left over
// from earlier use would be lost without being freed. A null path is allowed and leaves the
// configured charset. The only failure is a null request.
int MessageInitCompRequest(CompRequest* req, const char* path)
{
    if (!req)
        return 0;
    std::memset(req, 0, sizeof *req);
    // The subject starts as an allocated empty string, since it is later replaced through
    // UtilsStrReplace and released with free.
    req->subject = UtilsStrdup("");
    req->attach_method = 1;
    req->transfer_encoding = g_global.defenc;
    req->edit_flag = 1;
    req->priority = 2;
    req->body_given = 1;
    req->source_charset = ConvertCharsetIdOfRow(g_global.charset);
    if (!g_global.no_repfwd_charset && path)
        req->source_charset = MessageGetCharset(nullptr, path, 0, 0);
    req->charset = req->source_charset;
    if (path)
    {
        // The message may record the charset it was finally composed in, as "charset=utf-8". That
        // sets charset alone, while source_charset keeps describing the stored text. The value is
        // split at the "=" and both halves are trimmed; another key, or a value without "=",
        // changes nothing.
        char* final_charset = ParseGetHeaderLine(path, "X-Corvel-Final-Charset");
        if (final_charset)
        {
            if (char* eq = std::strchr(final_charset, '='))
            {
                *eq = '\0';
                char* key = reply_trim(final_charset);
                if (!strcasecmp(key, "charset"))
                    req->charset = ConvertCharsetFromName(reply_trim(eq + 1), nullptr);
            }
            std::free(final_charset);
        }
    }
    return 1;
}

// Releases what the request owns: source list, subject, address lists and attachments. The source
// record, its folder and the body_file string are not owned and stay untouched, and so does the
// request structure itself.
void MessageFreeCompRequest(CompRequest* req)
{
    if (!req)
        return;
    req->source_list = MessageFreeList(req->source_list);
    std::free(req->subject);
    req->subject = nullptr;
    ParseFreeNameAndIdList(&req->to);
    ParseFreeNameAndIdList(&req->cc);
    ParseFreeNameAndIdList(&req->bcc);
    AssocAttachmentFreeAll(req->attach_first, 0);
    req->attach_first = req->attach_last = nullptr;
    req->attach_count = 0;
}

// Gives the charset id named by a Content-Type header, or the configured one when the setting
// turns this off, the header is missing or it names no charset. A message takes precedence and is
// read from its cache, with path and offset ignored. Without one, offset 0 reads the file's main
// header and any other offset reads a header further into the file.
int MessageGetCharset(MessageRecord* msg, const char* path, ULONG offset_low, ULONG offset_high)
{
    int fallback = ConvertCharsetIdOfRow(g_global.charset);
    if (g_global.no_repfwd_charset || (!msg && !path))
        return fallback;
    char* value = nullptr;
    // The two halves form one 64-bit position: high 1 and low 16 give 4294967296 + 16 =
    // 4294967312.
    uint64_t offset = ((uint64_t)offset_high << 32) | offset_low;
    if (msg)
    {
        const char* raw = ParseGetCachedHeader(msg, "Content-Type");
        value = raw ? UtilsStrdup(raw) : nullptr;
    }
    else if (offset == 0)
        value = ParseGetHeaderLine(path, "Content-Type");
    else if (FILE* in = PlatFopen(path, "r"))
    {
        if (fseeko(in, (off_t)offset, SEEK_SET) == 0)
            value = ParseGetHeaderFromOpenFile(in, "Content-Type", 0);
        std::fclose(in);
    }
    else
        log_io_error(errno, "MessageGetCharset", path);
    if (!value)
        return fallback;
    int id = fallback;
    MIMEParams* params = ParseMIMEParamsCreate();
    if (params)
    {
        ParseMIMEParamsParse(params, value, 0);
        const char* name = ParseMIMEParamsGet(params, "CHARSET");
        if (name && *name)
            id = ConvertCharsetFromName(name, nullptr);
        ParseMIMEParamsFree(params);
    }
    std::free(value);
    return id;
}

// Returns 1 when the account's From address may be used. A passed check or the user's OK is
// remembered in from_format_ok, so later calls return at once. A cancel stores 0, and the next
// call checks and asks again. A null account gives 0.
int MessageCheckFromAddress(AcctRecord* acct)
{
    if (!acct)
        return 0;
    if (acct->from_format_ok)
        return 1;
    const char* address = reply_text(acct->from_email);
    // A result of 1 means the address passed; 2 to 5 each name a defect for the log and the
    // question, and other values get the catch-all text.
    int check = UtilsCheckAddress(address);
    if (check == 1)
    {
        acct->from_format_ok = 1;
        return 1;
    }
    const char* reason;
    switch (check)
    {
    case 2:
        reason = "The '@' is missing";
        break;
    case 3:
        reason = "The Top Level Domain (.com, .net, .org) is missing";
        break;
    case 4:
        reason = "Invalid character in the local part";
        break;
    case 5:
        reason = "Invalid character in the domain part";
        break;
    default:
        reason = "The unknown error (this should not have happened)";
        break;
    }
    log_vwrite(1, 2, "The FROM address does not appear to be RFC5322 compliant [%s]. %s", address, reason);
    std::string text = std::string("The address has missing or invalid characters\n[") + address + "]. " + reason +
                       "\nIs it actually okay?";
    acct->from_format_ok = UtilsAskOkCancel(0, "Possible error in FROM address", text.c_str()) ? 1 : 0;
    return acct->from_format_ok;
}

// ---------------------------------------------------------------------------------------------
// Edit as new

void MessageEditMessage(MessageRecord* msg, int keep)
{
    log_vwrite(4, 1, "MessageEditMessage");
    if (!msg)
        return;
    char* path = MessageFilefile(msg, 1);
    if (!path)
    {
        log_io_error(ENOENT, "MessageEditMessage", reply_text(msg->file_name));
        MessageMissingFileNote("Edit Message", msg->file_name);
        return;
    }
    CompRequest req;
    // The request is prepared from the file first, because the steps below only overwrite single
    // fields and leave the charsets found here in force.
    MessageInitCompRequest(&req, path);
    req.source_list = MessageBuildList(nullptr, msg, 0);
    req.to = ParseMakeNameAndIdList(nullptr, "To", nullptr, path);
    req.cc = ParseMakeNameAndIdList(nullptr, "Cc", nullptr, path);
    req.bcc = ParseMakeNameAndIdList(nullptr, "Bcc", nullptr, path);
    std::string subject = reply_decoded_header(msg, path, "Subject");
    reply_set_subject(&req, subject.empty() ? "(No Subject)" : subject);
    req.edit_flag = !keep;
    if (MessageView* view = MessageViewCreate(msg))
    {
        req.attach_first = MessageFillAttachList(0, view);
        req.attach_last = view->attach_last;
        // The view supplies the first and last record but no number, so the list is walked to keep
        // attach_count in step with it.
        for (AttachmentRecord* r = req.attach_first; r; r = r->next)
            req.attach_count++;
        MessageViewFree(view);
    }
    // Only the low four bits are composition options; the full value is kept beside them in
    // source_security. A value of 0x13 gives options 0x3.
    req.pgp_options = message_security(msg) & 0xF;
    req.source_security = message_security(msg);
    log_vwrite(4, 1, "MessageEditMessage: pgp options [%#x]", req.pgp_options);
    char* body = ParseMIMECopyBody(msg, PARSE_BODY_PLAIN_HTMLIZE, 0, 0, nullptr);
    req.body_file = body;
    // Without a body copy the request says that no body is given, and reply_open then has no file
    // to delete.
    req.body_given = body != nullptr;
    reply_open(reply_acct_of(msg), &req, body);
    std::free(body);
    std::free(path);
}

// ---------------------------------------------------------------------------------------------
// Replies

int message_quote_text(const char* path, const char* prefix, int keep_signatures)
{
    if (!path || !*path)
        return 1;
    log_vwrite(4, 1, "message_quote_text: input fname [%s]", path);
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, "message_quote_text", path);
        return 2;
    }
    std::string out_path = path;
    size_t dot = out_path.find_last_of('.');
    size_t slash = out_path.find_last_of("/\\");
    // Strips an extension only when the dot belongs to the file name: "/tmp/a.b/quote" keeps its
    // directory and becomes "/tmp/a.b/quote.qut", while "/tmp/q.bod" becomes "/tmp/q.qut".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        out_path.resize(dot);
    out_path += ".qut";
    FILE* out = PlatFopen(out_path.c_str(), "w");
    if (!out)
    {
        log_io_error(errno, "message_quote_text", out_path.c_str());
        log_vwrite(1, 5, "message_quote_text: Output failed to open");
        std::fclose(in);
        return 3;
    }
    prefix = reply_text(prefix);
    std::string line;
    char block[4096];
    bool first = true, raw_next = false, in_signature = false, failed = false;
    // The order of the tests matters. The very first line goes out unprefixed whatever it holds,
    // and so do a separator and the line after it, which is where MessageDoReplyMessage puts the
    // attribution. A signature line then hides everything up to the next separator, unless
    // signatures are kept. With prefix "> ", the lines "Ann wrote:", "Hi", "-- ", "Ann" come out
    // as "Ann wrote:" and "> Hi".
    auto emit = [&](const std::string& l) {
        if (first)
        {
            std::fputs(l.c_str(), out);
            first = false;
        }
        else if (l.compare(0, kSeparatorLength, kSeparator) == 0)
        {
            std::fputs(l.c_str(), out);
            raw_next = true;
            in_signature = false;
        }
        else if (raw_next)
        {
            std::fputs(l.c_str(), out);
            raw_next = false;
        }
        else if (l == "-- \n" || l == "-- ")
        {
            if (keep_signatures)
                std::fprintf(out, "%s%s", prefix, l.c_str());
            else
                in_signature = true;
        }
        else if (!in_signature)
            std::fprintf(out, "%s%s", prefix, l.c_str());
    };
    while (std::fgets(block, sizeof block, in))
    {
        line += block;
        // A line longer than the block arrives in several pieces and is emitted once it is whole.
        // Otherwise each piece would get its own prefix in the middle of the text.
        if (line.back() == '\n')
        {
            emit(line);
            line.clear();
        }
    }
    if (!line.empty())
        emit(line);
    // The error state has to be read before the stream is closed. Closing the output is checked as
    // well, because buffered text may fail to reach the disk only then.
    failed = std::ferror(in) != 0;
    std::fclose(in);
    failed = std::fclose(out) != 0 || failed;
    if (failed || std::rename(out_path.c_str(), path) != 0)
    {
        log_io_error(errno, "message_quote_text", path);
        std::remove(out_path.c_str());
        return 3;
    }
    return 0;
}

// Unlinks and frees the first node with this address, ignoring case, and returns the head, which
// changes when the first node goes and is null when the list becomes empty. Callers must store the
// result.
NameAndId* message_remove_address(NameAndId* list, const char* address)
{
    if (!list || !address)
        return list;
    for (NameAndId* n = list; n; n = n->next)
    {
        if (!n->address || strcasecmp(n->address, address))
            continue;
        // The new head must take over the link to the tail. In A, B, C, removing A makes B the
        // head with prev at C; removing C instead sets A's prev to B.
        NameAndId* tail = list->prev;
        if (n == list)
        {
            list = n->next;
            if (list)
                list->prev = tail == n ? list : tail;
        }
        else
        {
            n->prev->next = n->next;
            if (n->next)
                n->next->prev = n->prev;
            else
                list->prev = n->prev;
        }
        // Cut the node off first: the free call takes a whole list and would otherwise release the
        // nodes behind it too.
        n->next = nullptr;
        ParseFreeNameAndIdList(&n);
        return list;
    }
    return list;
}

// Takes over the list on every path and deletes the quote file, but leaves the quote_file string
// to the caller. A null quote_file is allowed and gives a request without a body.
void message_reply_message(MessageList* list, int quote, const char* quote_file, int charset, int compose_to)
{
    log_vwrite(4, 1, "message_reply_message: add_quote_text [%d]", quote);
    char* path = reply_source_file(list, quote_file, "message_reply_message", "Reply Message");
    if (!path)
        return;
    MessageRecord* first = list->record;
    AcctRecord* acct = reply_acct_of(first);
    NameAndId* to = nullptr;
    // The user wrote a sent, draft or queued message, so the answer goes to its recipients rather
    // than back to the sender.
    if (first->flags & (MSG_F_SENT | MSG_F_DRAFT | MSG_F_QUEUED))
        to = ParseMakeNameAndIdList(nullptr, "To", nullptr, path);
    else
    {
        NameAndId* from = ParseMakeNameAndIdList(nullptr, "From", nullptr, path);
        NameAndId* reply_to = ParseMakeNameAndIdList(nullptr, "Reply-To", nullptr, path);
        int choice = 0;
        // The user is asked only when both headers give an address and the two differ. No usable
        // Reply-To selects From; a Reply-To that equals From, or stands without one, is taken
        // directly.
        if (!reply_to || !*reply_first_address(reply_to))
            choice = 0;
        else if (!from || strcasecmp(reply_first_address(from), reply_first_address(reply_to)))
            choice = from ? reply_verify(from, reply_to) : 1;
        else
            choice = 1;
        if (choice == 0)
        {
            // The chosen list moves into the request and the other is freed, so neither is copied
            // or freed twice.
            to = from;
            ParseFreeNameAndIdList(&reply_to);
        }
        else if (choice == 1)
        {
            to = reply_to;
            ParseFreeNameAndIdList(&from);
        }
        else
        {
            ParseFreeNameAndIdList(&from);
            ParseFreeNameAndIdList(&reply_to);
            MessageFreeList(list);
            if (quote_file)
                FileDirFremoveRetry(quote_file);
            std::free(path);
            return;
        }
    }
    CompRequest req;
    MessageInitCompRequest(&req, path);
    req.to = to;
    reply_fill_request(&req, list, path, charset, compose_to, 1, quote_file);
    reply_open(acct, &req, quote_file);
    // Here the request did not take the list, whether or not the window opened. In a normal reply
    // the list belongs to the request and must not be freed at this point.
    if (compose_to)
        MessageFreeList(list);
    std::free(path);
    log_vwrite(4, 1, "message_reply_message: end");
}

// Unlike the single reply this needs a quote file and returns without one. It too takes over the
// list and deletes the file. To and Cc come from the source message, with the sender added to To.
void message_reply_message_all(MessageList* list, int quote, const char* quote_file, int charset, int compose_to)
{
    log_vwrite(4, 1, "message_reply_message_all: add_quote_text [%d], quote [%s]", quote, reply_text(quote_file));
    if (!quote_file)
    {
        MessageFreeList(list);
        return;
    }
    char* path = reply_source_file(list, quote_file, "message_reply_message_all", "Reply All");
    if (!path)
        return;
    MessageRecord* first = list->record;
    AcctRecord* acct = reply_acct_of(first);
    NameAndId* from = ParseMakeNameAndIdList(nullptr, "From", nullptr, path);
    NameAndId* reply_to = ParseMakeNameAndIdList(nullptr, "Reply-To", nullptr, path);
    NameAndId* chosen = nullptr;
    bool stop = false;
    if (from && reply_to)
    {
        // The choice is put whenever both headers exist, without the comparison made for a single
        // reply. A cancel leaves chosen null, which ends in the shared clean-up below.
        int choice = reply_verify(from, reply_to);
        chosen = choice == 0 ? from : choice == 1 ? reply_to : nullptr;
        stop = !chosen;
    }
    else if (from || reply_to)
        chosen = from ? from : reply_to;
    else
    {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "The Message file appears to be an invalid email. It is missing both a From address and a "
                      "Reply-To address.\nFile: [%s]",
                      path);
        UtilsErrorNote("Reply All: Invalid Message File", text);
        stop = true;
    }
    if (stop)
    {
        ParseFreeNameAndIdList(&from);
        ParseFreeNameAndIdList(&reply_to);
        MessageFreeList(list);
        FileDirFremoveRetry(quote_file);
        std::free(path);
        return;
    }
    CompRequest req;
    MessageInitCompRequest(&req, path);
    req.to = ParseMakeNameAndIdList(nullptr, "To", nullptr, path);
    req.cc = ParseMakeNameAndIdList(nullptr, "Cc", nullptr, path);
    // The nodes are copied because chosen points into one of the two lists freed right after the
    // loop. Addresses already in To are not added again.
    for (NameAndId* n = chosen; n; n = n->next)
        if (n->address && *n->address && !reply_list_has(req.to, n->address))
            reply_list_append(&req.to, n);
    ParseFreeNameAndIdList(&from);
    ParseFreeNameAndIdList(&reply_to);
    // Takes the user out of the recipients. It comes after the sender was added, so an own address
    // from there goes too: From A, To me and B, Cc C gives To B and A, Cc C.
    if (acct && acct->from_email && *acct->from_email)
    {
        req.to = message_remove_address(req.to, acct->from_email);
        req.cc = message_remove_address(req.cc, acct->from_email);
    }
    reply_fill_request(&req, list, path, charset, compose_to, 0, quote_file);
    reply_open(acct, &req, quote_file);
    if (compose_to)
        MessageFreeList(list);
    std::free(path);
}

// Writes one quote file for all messages of the list, prefixes it and passes it on to the single
// reply or the reply to all, which takes over the list. Without a message it works on the pop-up
// set or the selection.
void MessageDoReplyMessage(MessageRecord* msg, HWND window, int quote, int all, int popup)
{
    log_vwrite(4, 1, "MessageDoReplyMessage");
    MessageList* list = msg ? MessageBuildList(nullptr, msg, 0)
                            : MessageBuildList(nullptr, nullptr, popup ? MSG_LIST_POPUP : MSG_LIST_SELECTION);
    if (!list)
        return;
    char* quote_path = reply_temp_file("bod");
    FILE* out = quote_path ? PlatFopen(quote_path, "w") : nullptr;
    if (!out)
    {
        log_io_error(errno, "MessageDoReplyMessage", reply_text(quote_path));
        std::free(quote_path);
        MessageFreeList(list);
        return;
    }
    // The first message sets the charset, the quote prefix and the recipients for the whole reply,
    // even when several are quoted.
    int charset = MessageGetCharset(list->record, nullptr, 0, 0);
    AcctRecord* acct = reply_acct_of(list->record);
    const char* prefix = acct ? reply_text(acct->quote_pre) : "";
    bool several = reply_list_count(list) > 1;
    // message_quote_text copies the first line without looking at it. This extra line takes that
    // place, so the first separator is recognised and the attribution after it stays unprefixed.
    if (several)
        std::fprintf(out, "%s\n", prefix);
    // Without quoting, the file still holds an empty line, since a reply to all does not go ahead
    // without a quote file.
    if (!quote)
        std::fputs("\n", out);
    else
    {
        char* selection = nullptr;
        if (window)
        {
            UtilsMleExport exp{window, 0, 0, 1, 0, 0, 0};
            selection = UtilsMleExportText(&exp);
            // Text exported without a selection is discarded, so the quote then comes from the
            // message body.
            if (!exp.selection_used)
            {
                std::free(selection);
                selection = nullptr;
            }
        }
        int number = 1;
        for (MessageList* e = list; e; e = e->next, ++number)
        {
            MessageRecord* m = e->record;
            AcctRecord* macct = reply_acct_of(m);
            char* path = MessageFilefile(m, 1);
            // The second message with subject Budget gets "====< Msg #02: Budget >====".
            if (several)
                std::fprintf(out, "%s%02d: %s%s\n", kSeparator, number, reply_short_subject(m->subject).c_str(),
                             " >====");
            char* attribution =
                macct && macct->reply_header ? TemplateFillInString(macct, macct->reply_header, nullptr, path, 0)
                                             : nullptr;
            std::fprintf(out, "%s\n", reply_text(attribution));
            std::free(attribution);
            // The selected text stands in for the body of the first message only; clearing the
            // pointer makes the following ones use their own bodies. A newline is added if the
            // selection lacks one, so that the next separator starts on its own line.
            if (selection)
            {
                size_t len = std::strlen(selection);
                std::fprintf(out, "\n%s%s", selection, len && selection[len - 1] == '\n' ? "" : "\n");
                std::free(selection);
                selection = nullptr;
            }
            else if (char* body = ParseMIMECopyBody(m, PARSE_BODY_PLAIN_HTMLIZE, 0, 0, nullptr))
            {
                if (!reply_copy_until_signature(body, out))
                    log_io_error(errno, "MessageDoReplyMessage", body);
                std::fputs("\n", out);
                FileDirFremoveRetry(body);
                std::free(body);
            }
            std::free(path);
        }
        std::free(selection);
    }
    bool write_failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || write_failed)
    {
        log_io_error(errno, "MessageDoReplyMessage", quote_path);
        FileDirFremoveRetry(quote_path);
        std::free(quote_path);
        MessageFreeList(list);
        return;
    }
    // An unquoted file is left out of this step, as its blank lines must not receive a prefix.
    if (quote)
        message_quote_text(quote_path, prefix, 0);
    if (all)
        message_reply_message_all(list, quote, quote_path, charset, 0);
    else
        message_reply_message(list, quote, quote_path, charset, 0);
    std::free(quote_path);
}

void MessageComposeMessage(MessageList* list)
{
    log_vwrite(4, 1, "MessageComposeMessage");
    if (!list || !list->record)
    {
        MessageFreeList(list);
        return;
    }
    MessageRecord* first = list->record;
    char* path = MessageFilefile(first, 1);
    // The path only serves to test that the file exists, so that this command can show its own
    // note. The reply code then looks it up again and takes over the list.
    if (path)
    {
        std::free(path);
        message_reply_message(list, 0, nullptr, MessageGetCharset(first, nullptr, 0, 0), 1);
        return;
    }
    const char* program = VersionGetProductName();
    char text[1024];
    std::snprintf(text, sizeof text,
                  "%s could not locate the file %s.  It is possible that the file still exists and %s has just lost "
                  "track of it. Re-index the folder and Compose To the message again.",
                  program, reply_text(first->file_name), program);
    UtilsErrorNoteAsync("Possibly Missing Message", text);
    MessageFreeList(list);
}

void MessageOnComposeTo(int popup)
{
    MessageComposeMessage(reply_first_selected(popup));
}

// ---------------------------------------------------------------------------------------------
// Forwarding

FILE* message_forward_preamble(MessageRecord* msg, CompRequest* req, int several)
{
    if (!msg || !req)
        return nullptr;
    char* fwd = reply_temp_file("fwd");
    FILE* out = fwd ? PlatFopen(fwd, "w") : nullptr;
    if (!out)
    {
        log_io_error(errno, "message_forward_preamble (write)", reply_text(fwd));
        std::free(fwd);
        return nullptr;
    }
    char* path = MessageFilefile(msg, 1);
    MessageInitCompRequest(req, path);
    req->body_file = fwd;
    req->source = msg;
    AcctRecord* acct = reply_acct_of(msg);
    req->attach_method = acct ? acct->def_att_type : 1;
    std::string subject = reply_decoded_header(msg, path, "Subject");
    std::string out_subject;
    // Only the start of the subject is tested: "FWD Budget" and "Fw: Budget" stay as they are,
    // while "Budget" becomes "Fwd: Budget", cut to 256 bytes. For several messages the result is
    // "Multiple-Fwd: Budget, et al.".
    if (subject.empty())
        out_subject = "Fwd: (no subject)";
    else if (!strncasecmp(subject.c_str(), "FWD", 3) || !strncasecmp(subject.c_str(), "FW:", 3))
        out_subject = subject;
    else
        out_subject = ("Fwd: " + subject).substr(0, 256);
    if (several)
        out_subject = "Multiple-" + out_subject + ", et al.";
    reply_set_subject(req, out_subject);
    std::free(path);
    return out;
}

// Returns the number of bytes written, or 0 when the account is missing or has the header switched
// off. The account chooses between five plain header lines, skipping absent ones, and the complete
// header, which is copied to a temporary file and quoted there before it is appended.
int MessageForwardWriteHeader(MessageRecord* msg, FILE* out)
{
    AcctRecord* acct = reply_acct_of(msg);
    if (!acct || !out || !acct->add_header)
        return 0;
    char* path = MessageFilefile(msg, 1);
    int written = 0;
    if (acct->add_hdr_subset)
    {
        written += std::fprintf(out, "\n");
        for (const char* name : {"From", "To", "Cc", "Date", "Subject"})
        {
            char* value = path ? ParseGetHeaderLine(path, name) : nullptr;
            if (value)
                written += std::fprintf(out, "%s: %s\n", name, value);
            std::free(value);
        }
    }
    else
    {
        char* header = ParseCopyHeaderToFile(msg, path);
        if (!header)
            UtilsErrorNote("Message Forward", "Unable to copy the header. See logfile.log for more details.");
        else
        {
            if (QuoteFile(header, acct->quote_pre, 1) != QUOTE_OK)
                UtilsErrorNote("Message Forward", "Unable to quote the file. See logfile.log for more details.");
            else if (FILE* in = PlatFopen(header, "r"))
            {
                char block[8192];
                size_t n;
                while ((n = std::fread(block, 1, sizeof block, in)) > 0)
                    written += (int)std::fwrite(block, 1, n, out);
                std::fclose(in);
            }
            FileDirFremoveRetry(header);
            std::free(header);
        }
    }
    written += std::fprintf(out, "\n");
    std::free(path);
    return written;
}

// Opens one composition whose body is the message between two marker lines. It sets no source
// list, so the caller keeps its own list.
void message_forward_as_inline(MessageRecord* msg)
{
    CompRequest req;
    FILE* out = message_forward_preamble(msg, &req, 0);
    if (!out)
        return;
    char* fwd = req.body_file;
    req.kind = COMP_KIND_FORWARD_INLINE;
    std::fputs("..................Begin Forwarded Message..................\n", out);
    MessageForwardWriteHeader(msg, out);
    int row = -1;
    if (char* body = ParseMIMECopyBody(msg, PARSE_BODY_PLAIN_HTMLIZE, 0, 0, &row))
    {
        // The copied body may report its own charset. That takes precedence over the one from the
        // message header, because the forwarded text is in it; -1 keeps the earlier choice.
        if (row >= 0)
            req.charset = req.source_charset = ConvertCharsetIdOfRow(row);
        if (FILE* in = PlatFopen(body, "r"))
        {
            char block[8192];
            size_t n;
            while ((n = std::fread(block, 1, sizeof block, in)) > 0)
                std::fwrite(block, 1, n, out);
            std::fclose(in);
        }
        else
            log_io_error(errno, "message_forward_as_inline (read)", body);
        FileDirFremoveRetry(body);
        std::free(body);
    }
    std::fputs("\n...................End Forwarded Message..................\n", out);
    // The stream must be closed before the composition opens, or buffered text could be missing
    // from the file it reads.
    if (std::fclose(out) != 0)
        log_io_error(errno, "message_forward_as_inline", fwd);
    reply_open(reply_acct_of(msg), &req, fwd);
    std::free(fwd);
}

// Opens one composition with each message as an attachment and takes over the list. A message
// whose file is missing is logged and skipped, and the rest are still attached.
void message_forward_as_attach(MessageList* list)
{
    if (!list || !list->record)
    {
        MessageFreeList(list);
        return;
    }
    CompRequest req;
    FILE* out = message_forward_preamble(list->record, &req, reply_list_count(list) > 1);
    if (!out)
    {
        MessageFreeList(list);
        return;
    }
    // Nothing is written, so the body file stays empty; the messages travel as attachments.
    std::fclose(out);
    char* fwd = req.body_file;
    for (MessageList* e = list; e; e = e->next)
    {
        MessageRecord* m = e->record;
        char* path = MessageFilefile(m, 1);
        if (!path)
        {
            log_io_error(ENOENT, "message_forward_as_attach", reply_text(m->file_name));
            continue;
        }
        AttachmentRecord* r = AssocAttachmentCreate(0);
        if (!r)
        {
            std::free(path);
            break;
        }
        r->core.hptrIcon = IconsGet(40);
        std::string name = reply_decoded_header(m, path, "Subject");
        if (name.empty())
            name = FileDirFileName(path);
        UtilsStrReplace(&r->file_path, path);
        UtilsStrReplace(&r->display_text, name.c_str());
        // The icon text shares the string of display_text, so it has to be set after that string
        // and again whenever the string is replaced.
        r->core.pszIcon = r->display_text;
        assoc_info_set(&r->info.display_name, name.c_str());
        assoc_info_set(&r->info.file_name, FileDirFileName(path));
        assoc_info_set(&r->info.type, "message");
        assoc_info_set(&r->info.subtype, "rfc822");
        r->info.send_method = 1;
        const char* cte = ParseGetCachedHeader(m, "Content-Transfer-Encoding");
        r->info.transfer_encoding = EncodeGetEncodingCode(cte, ENC_NONE);
        // First, last and count have to be kept in step: the first record becomes both ends of the
        // list, later ones are linked behind the last.
        if (req.attach_last)
            req.attach_last->next = r;
        else
            req.attach_first = r;
        req.attach_last = r;
        req.attach_count++;
        std::free(path);
    }
    req.kind = COMP_KIND_FORWARD_ATTACH;
    // From here the request owns the list, and a refusal frees it through the request, so it must
    // not be freed here as well.
    req.source_list = list;
    reply_open(reply_acct_of(list->record), &req, fwd);
    std::free(fwd);
}

void MessageForwardList(MessageList* list, int as_attachment)
{
    if (!list)
        return;
    if (as_attachment)
    {
        message_forward_as_attach(list);
        return;
    }
    // Inline forwarding opens a separate composition for each message, while the attachment branch
    // gathers them in one. The list is freed here only, since the inline function does not take
    // it.
    for (MessageList* e = list; e; e = e->next)
        message_forward_as_inline(e->record);
    MessageFreeList(list);
}

void MessageOnForwardMessage(int as_attachment)
{
    MessageForwardList(MessageBuildList(nullptr, nullptr, MSG_LIST_SELECTION), as_attachment);
}

void MessageOnForwardPopup(int as_attachment)
{
    MessageForwardList(MessageBuildList(nullptr, nullptr, MSG_LIST_POPUP), as_attachment);
}
