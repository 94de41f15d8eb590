// Filter actions that build messages (canned reply, forward, distribution) and that change the
// address books and groups.
#include "store/filter.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "address/addrbook.h"
#include "address/addrresolve.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/bodycopy.h"
#include "format/charset.h"
#include "format/encode.h"
#include "format/header.h"
#include "format/mime.h"
#include "format/template.h"
#include "format/writer.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_reply.h"
#include "store/sendq.h"

namespace {

// Lets a text that may be NULL go to log, format and string code as an empty string.
const char* nz(const char* s)
{
    return s ? s : "";
}

// Accepts a NULL message and a message without a folder; both give NULL, so the callers test the
// account rather than each link to it.
AcctRecord* acct_of(const MessageRecord* msg)
{
    return msg && msg->folder ? msg->folder->acct : nullptr;
}

// Reads one whole line (line feed kept) of any length; false at the end.
bool read_line(FILE* in, std::string* line)
{
    line->clear();
    // The block size is no limit on the line: fgets delivers a longer line in pieces of at most
    // 8,191 bytes, and they are joined until one ends with a line feed.
    char block[8192];
    while (std::fgets(block, sizeof block, in))
    {
        *line += block;
        if (!line->empty() && line->back() == '\n')
            return true;
    }
    // A last line without a line feed still counts as a line. The call after it reads nothing and
    // returns false.
    return !line->empty();
}

bool begins_nocase(const std::string& s, const char* head)
{
    // Compares just the length of head, so "to: x" begins with "To:" while a shorter line does
    // not.
    return !strncasecmp(s.c_str(), head, std::strlen(head));
}

// The decoded value of a header of the message, "" when it has none.
std::string decoded_header(MessageRecord* msg, const char* name)
{
    const char* raw = ParseGetCachedHeader(msg, name);
    char* text = raw ? DecodeMIMEHeader(raw) : nullptr;
    // The decoded text is heap memory, so it is copied into the string before it is freed; the
    // cached raw header is left alone.
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// The subject of an automatic answer: the source's (decoded) subject as it is when it begins with
// keep (any case), else with prefix; none when it has none. The writer keeps it on one line.
void write_subject(FILE* fp, MessageRecord* msg, const char* keep, const char* prefix, const char* none, int row)
{
    std::string subject = decoded_header(msg, "Subject");
    // With keep "RE:" and prefix "Re: ", the subject "re: Lunch" stays as it is and "Lunch"
    // becomes "Re: Lunch". FilterForward passes "FWD" without a colon, so any subject that starts
    // with these three letters is kept.
    if (subject.empty())
        subject = none;
    else if (strncasecmp(subject.c_str(), keep, std::strlen(keep)))
        subject = prefix + subject;
    MsgBuildWriteSubject(fp, subject.c_str(), subject.size(), row);
}

// The charset row the built message's texts are written in: the source message's charset.
int row_of(MessageRecord* msg)
{
    int id = MessageGetCharset(msg, nullptr, 0, 0);
    int row = ConvertCharsetRowOfId(id);
    // A charset id without a row gives a negative number, which must not be used as a row; the
    // default row takes its place.
    return row >= 0 ? row : ConvertDefaultRow();
}

// A new message file of the Outbox: stream, full path and file name.
struct OutFile
{
    FILE* fp = nullptr;
    char path[1024] = "";
    char name[260] = "";
};

bool open_outbox(AcctRecord* acct, OutFile* out, const char* tag, const char* caption)
{
    // An account without an Outbox takes the same path as a failed open: fp stays NULL and the
    // error is logged and shown below.
    out->fp = acct && acct->outbox ? MsgBuildOpenTempFile(acct->outbox, out->name, sizeof out->name, nullptr,
                                                          out->path, sizeof out->path)
                                   : nullptr;
    if (out->fp)
        return true;
    // errno may be 0 when no open was tried, so ENOENT stands in to give the log entry an error
    // code.
    log_io_error(errno ? errno : ENOENT, tag, out->path);
    UtilsErrorNoteAsyncTitle(caption, "Could not open message output file.", nullptr);
    return false;
}

// The body file beside the new message: its name with ".bod".
std::string body_path_of(const OutFile& out)
{
    std::string p = out.path;
    size_t dot = p.find_last_of('.');
    size_t slash = p.find_last_of("/\\");
    // The dot must come after the last slash, or a dot in a directory name would cut the path.
    // "/m/out/0001.msg" gives "/m/out/0001.bod", but "/m/out.d/0001" has no extension to drop and
    // gives "/m/out.d/0001.bod".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        p.resize(dot);
    return p + ".bod";
}

// Files the finished message in the Outbox (queued), writes the index, shows its row and sends
// it unless the run is on incoming mail and the account sends after fetching.
int file_and_send(AcctRecord* acct, OutFile* out, int incoming)
{
    FolderRecord* outbox = acct->outbox;
    // The message file must be closed and complete by now: finish calls this only after the
    // writer's stream has been closed successfully.
    MessageRecord* rec = FolderAddMessage(outbox, outbox->path, out->name, MSG_STATUS_QUEUED, 1);
    if (!rec)
    {
        log_vwrite(1, 4, "Filter: could not file [%s] in the Outbox", out->path);
        return 0;
    }
    folder_save_folder_messages(outbox);
    folder_update_title(outbox);
    // The message list shows one folder at a time, so a row is added only when that folder is the
    // Outbox. Without a list window the step is skipped, and the message is filed and sent all the
    // same.
    if (outbox == g_folder_current && !rec->heap_record)
        if (HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES))
        {
            PRECORDCORE row = PmRecordCore(&rec->core);
            UtilsRecordAddArrayMtx(cnr, &row, 1, 1, UtilsMainMsgListMutex());
        }
    // Both conditions must hold to delay the sending. A run on other than incoming mail sends at
    // once even when the account has send_after_fetch set; a delayed message stays in the Outbox
    // as queued.
    if (!(incoming && acct->send_after_fetch))
        MessageSendMessage(rec);
    return 1;
}

// Ends a message that was not completed: the files go.
void discard(OutFile* out, const std::string& body)
{
    // The stream is still open when the build stopped early. After MsgBuildClose the callers have
    // set fp to NULL, which keeps it from being closed a second time here.
    if (out->fp)
        std::fclose(out->fp);
    out->fp = nullptr;
    // The files are deleted after the stream is closed. An empty body name means that there was no
    // body file, as in FilterDistribute.
    DosDelete(out->path);
    if (!body.empty())
        DosDelete(body.c_str());
}

// The end of a built message: a complete one is filed and sent, an incomplete one discarded.
int finish(AcctRecord* acct, OutFile* out, const std::string& body, int complete, int incoming)
{
    if (!complete)
    {
        discard(out, body);
        return 0;
    }
    if (!body.empty())
        DosDelete(body.c_str());
    return file_and_send(acct, out, incoming);
}

// Writes text lines, converted into the message's charset where they hold 8-bit bytes.
struct BodyWriter
{
    // Borrowed: FilterBuildBody opens and closes the stream, the writer just writes to it.
    FILE* fp;
    int charset_id;
    // Goes to 1 at the first line with an 8-bit byte and is not reset, so at the end it speaks for
    // the whole body. FilterBuildBody returns it, and the callers store it in has_8bit before the
    // MIME header is written.
    int eight = 0;

    void line(const std::string& s)
    {
        bool high = false;
        // The loop variable is unsigned because a plain char may be signed; a byte such as 0xE9
        // would then be negative and fail the test against 128.
        for (unsigned char c : s)
            if (c >= 128)
            {
                high = true;
                break;
            }
        if (!high)
        {
            std::fputs(s.c_str(), fp);
            return;
        }
        // Set before the conversion is tried, so the flag also covers lines written unconverted,
        // because of noenc or because the conversion gave nothing.
        eight = 1;
        if (g_global.noenc)
        {
            std::fputs(s.c_str(), fp);
            return;
        }
        UtilsStrBuf* buf = UtilsStrBufCreate();
        // The converted text is written by its length, not as a C string. When there is no buffer
        // or no converted output, the line goes out in its source bytes instead of being lost.
        if (buf && ConvertString(charset_id, CONVERT_OUTGOING, s.c_str(), (int)s.size(), buf) > 0)
            std::fwrite(UtilsStrBufData(buf), 1, UtilsStrBufLength(buf), fp);
        else
            std::fputs(s.c_str(), fp);
        UtilsStrBufFree(buf);
    }

    // False means that the file could not be opened; an empty file is a success that writes
    // nothing. The caller keeps ownership of the file and deletes it if it is temporary.
    bool copy_file(const char* path)
    {
        FILE* in = path ? PlatFopen(path, "r") : nullptr;
        if (!in)
            return false;
        std::string s;
        while (read_line(in, &s))
            line(s);
        std::fclose(in);
        return true;
    }
};

// A template expanded for the message and copied; false when it could not be read.
bool copy_template(BodyWriter* w, AcctRecord* acct, const char* path, const char* msg_path, TemplateResult** keep)
{
    // The expansion produces a file of its own, which is copied through the writer and then
    // deleted. A missing result, a result without a file and an unreadable file all give false.
    TemplateResult* r = path ? TemplateFillInTemplateFile(acct, path, msg_path, 0) : nullptr;
    bool ok = r && r->file && w->copy_file(r->file);
    if (r && r->file)
        DosDelete(r->file);
    // With keep the caller owns the result, also after a failure, and may receive NULL. Its file
    // has been deleted by then, so only the other fields, such as signature and attachments, are
    // of use.
    if (keep)
        *keep = r;
    else
        TemplateResultFree(r);
    return ok;
}

void add_signature(BodyWriter* w, AcctRecord* acct, const char* name, const char* msg_path)
{
    AcctSigNode* sig = nullptr;
    // The first signature whose description equals the name in any case wins. An empty name, or
    // one that matches nothing, falls back to the account's default signature.
    if (name && *name)
        for (AcctSigNode* n = acct->sig_first; n && !sig; n = n->next)
            if (n->description && !strcasecmp(n->description, name))
                sig = n;
    if (!sig)
        sig = acct->sig_default;
    if (!sig || !sig->path)
        return;
    std::fputs("\n\n", w->fp);
    // A signature is itself a template and is expanded for the same message. Nothing more is
    // needed from its result, so copy_template frees it.
    if (!copy_template(w, acct, sig->path, msg_path, nullptr))
        log_io_error(errno ? errno : ENOENT, "filter_build_body_add_sig (read)", sig->path);
}

// The boundary of the message's multipart body when it has attachments and the boundary can be
// written as it stands; "" otherwise. *text_start: where the main text part's body begins (the
// forward's own text holds it already), -1 when there is none.
std::string forward_boundary(MessageRecord* msg, const char* path, int64_t* text_start)
{
    *text_start = -1;
    const char* ct = ParseGetCachedHeader(msg, "Content-Type");
    if (!ct)
        return "";
    std::string boundary;
    if (MIMEParams* p = ParseMIMEParamsCreate())
    {
        ParseMIMEParamsParse(p, ct, 0);
        const char* type = ParseMIMEParamsType(p);
        const char* b = ParseMIMEParamsGet(p, "BOUNDARY");
        // A boundary counts only for a multipart type; the parameter on another type is ignored
        // and the function ends with "".
        if (type && !strcasecmp(type, "multipart") && b)
            boundary = b;
        ParseMIMEParamsFree(p);
    }
    // An empty result makes FilterForward send the text alone, without the source's attachments.
    // That also applies to a boundary over 200 bytes and, below, to one with a control byte or a
    // quote, which could break the header line it is written in.
    if (boundary.empty() || boundary.size() > 200)
        return "";
    for (unsigned char c : boundary)
        if (c < 0x20 || c == 0x7F || c == '"')
            return "";
    // Attachments: index entries besides the main text.
    AttachInfo* body = ParseMIMEGetBodyPart(msg, 0);
    // One AttachInfo is refilled by each find call, so its fields must be read before the next
    // call. The returned name is heap memory and is freed on each pass.
    AttachInfo* info = AssocAttachInfoCreate(nullptr);
    const char* cursor = nullptr;
    int others = 0;
    for (char* name = info ? ParseMIMEFindFirstAttachment(&cursor, info, msg, path) : nullptr; name;
         name = ParseMIMEFindNextAttachment(&cursor, info))
    {
        // The main text is recognised by the offset where its body starts. A message whose only
        // entry is its main text gives others 0; when no main text was found, each entry counts as
        // an attachment.
        if (!body || body->body_start != info->body_start)
            others++;
        std::free(name);
    }
    AssocAttachInfoFree(info);
    // Set even when no attachment was counted. The offset is copied out here because the
    // AttachInfo that holds it is freed next.
    if (body)
        *text_start = body->body_start;
    AssocAttachInfoFree(body);
    return others ? boundary : "";
}

// Copies the source message from its first delimiter line of boundary after text_start (the
// part already forwarded as text) to the end.
bool copy_parts(FILE* out, const char* path, const std::string& boundary, int64_t text_start)
{
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, "FilterForward", path);
        return false;
    }
    std::string delimiter = "--" + boundary, line;
    bool copying = false, header = true;
    for (;;)
    {
        // The offset is taken before the line is read, so it is the start of the line and can be
        // compared with text_start.
        int64_t at = (int64_t)ftello(in);
        if (!read_line(in, &line))
            break;
        if (header)
        {
            // The first empty line ends the header. Until then nothing is compared, so a header
            // line cannot be taken for a delimiter.
            if (line == "\n")
                header = false;
            continue;
        }
        if (!copying)
        {
            // Blanks after a delimiter are allowed, so the comparison uses a copy without them;
            // the line itself is written unchanged. The closing form, with "--" at its end, does
            // not equal the delimiter and cannot start the copying.
            std::string t = line;
            while (!t.empty() && (t.back() == '\n' || t.back() == ' ' || t.back() == '\t'))
                t.pop_back();
            // Skips the delimiter that leads to the main text. With text_start 1000 and delimiters
            // at 900 and 2400, the one at 900 is passed over and copying starts at 2400. With
            // text_start -1 the first delimiter is taken.
            if (t != delimiter || at < text_start)
                continue;
            copying = true;
            // A delimiter must stand at the start of a line, whatever the body written before it
            // ended with. From here on all lines are copied, the closing delimiter of the source
            // included.
            std::fputs("\n", out);
        }
        std::fputs(line.c_str(), out);
    }
    std::fclose(in);
    return copying;
}

// The sender of the message: first address of its From header (name and address, cleaned).
bool sender_of(MessageRecord* msg, std::string* name, std::string* address)
{
    NameAndId* list = ParseMakeNameAndIdList(nullptr, "From", msg, nullptr);
    bool ok = list && list->address && *list->address;
    if (ok)
    {
        // The sender's texts come from the message and end up in group files as a quoted name and
        // an address in angle brackets. Dropping control bytes, quotes and, for the address,
        // brackets and blanks keeps them from ending a field or starting a new line.
        auto clean = [](const char* s, bool for_address) {
            std::string out;
            for (const char* p = nz(s); *p; p++)
            {
                unsigned char c = (unsigned char)*p;
                if (c < 0x20 || c == 0x7F || c == '"' || (for_address && (c == '<' || c == '>' || c == ' ')))
                    continue;
                out += (char)c;
            }
            return out;
        };
        *name = clean(list->name, false);
        *address = clean(list->address, true);
        // Cleaning can leave nothing of the address, so it is tested again. FilterAddToGroup and
        // FilterRemoveGroup search lines for this text, and an empty one would be found in each
        // line: a removal would then empty the group.
        ok = !address->empty();
    }
    ParseFreeNameAndIdList(&list);
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Bodies

int FilterBuildBody(MessageRecord* msg, const char* body_file, const char* reply_template, TemplateResult** result)
{
    // Cleared before anything can fail, so the caller can test and free *result after any return.
    if (result)
        *result = nullptr;
    AcctRecord* acct = acct_of(msg);
    FILE* fp = body_file ? PlatFopen(body_file, "w+") : nullptr;
    if (!fp || !acct)
    {
        if (fp)
            std::fclose(fp);
        log_io_error(errno ? errno : EINVAL, "FilterBuildBody", nz(body_file));
        UtilsErrorNoteAsyncTitle("I/O Error", "Couldn't Open Body file for Filter Response", nullptr);
        return 0;
    }
    BodyWriter w{fp, MessageGetCharset(msg, nullptr, 0, 0)};
    char* msg_path = MessageFilefile(msg, 1);
    if (reply_template)
    {
        TemplateResult* r = nullptr;
        // The answer is still sent when its template cannot be read; the recipient then gets this
        // fixed text instead.
        if (!copy_template(&w, acct, reply_template, msg_path, &r))
            std::fputs("An attempt was made to send you an automated reply.\n"
                       "The reply could not be found. Please notify the sender.\n",
                       fp);
        // The signature named by the template is used, or the default one when the template gave
        // no result or no name.
        add_signature(&w, acct, r ? r->signature : nullptr, msg_path);
        // Ownership passes to the caller, which needs the attachment list; without a result
        // pointer it is freed here.
        if (result)
            *result = r;
        else
            TemplateResultFree(r);
    }
    else
    {
        std::fputs("..................Begin Forwarded Message..................\n", fp);
        MessageForwardWriteHeader(msg, fp);
        // The copied body is a temporary file whose path is heap memory, so the file is deleted
        // and the path freed. Without a body the frame lines and the header are still written.
        if (char* text = ParseMIMECopyBody(msg, PARSE_BODY_PLAIN_HTMLIZE, 0, 0, nullptr))
        {
            w.copy_file(text);
            DosDelete(text);
            std::free(text);
        }
        std::fputs("\n...................End Forwarded Message..................\n", fp);
        add_signature(&w, acct, nullptr, msg_path);
    }
    std::free(msg_path);
    if (std::fclose(fp) != 0)
        log_io_error(errno, "FilterBuildBody", body_file);
    return w.eight;
}

// ---------------------------------------------------------------------------------------------
// Messages

int FilterReply(MessageRecord* msg, const char* reply_file, int incoming)
{
    log_vwrite(4, 1, "FilterReply: enter");
    AcctRecord* acct = acct_of(msg);
    if (!msg || !acct || !acct->outbox)
    {
        log_vwrite(1, 5, "FilterReply: NULL arguments");
        return 0;
    }
    OutFile out;
    if (!open_outbox(acct, &out, "FilterReply", "Send I/O"))
        return 0;
    std::string body = body_path_of(out);
    TemplateResult* tr = nullptr;
    MsgBuildContext* ctx = MsgBuildContextCreate(acct);
    if (!ctx)
    {
        discard(&out, body);
        return 0;
    }
    // The body is built before any header line, because the MIME header depends on what it yields:
    // the 8-bit flag, and through tr whether there are attachments.
    ctx->has_8bit = FilterBuildBody(msg, body.c_str(), reply_file, &tr);
    ctx->charset_row = row_of(msg);
    // Only a template with attachments needs a multipart message; without a boundary set here the
    // reply stays a single part.
    if (tr && tr->count > 0)
    {
        char boundary[128];
        UtilsStrReplace(&ctx->boundary, MsgBuildMakeBoundary(out.name, boundary, sizeof boundary));
    }
    // Reply-To comes before From, as the sender may want answers at another address.
    NameAndId* to = ParseMakeNameAndIdList(nullptr, "Reply-To", msg, nullptr);
    if (!to)
        to = ParseMakeNameAndIdList(nullptr, "From", msg, nullptr);
    int ok = 0;
    if (to)
    {
        FILE* fp = out.fp;
        int row = ctx->charset_row;
        MsgBuildWriteIdAndFrom(fp, acct, row);
        MsgBuildWriteAddressList(fp, acct, "To", to, row);
        MsgBuildWriteDate(fp);
        MsgBuildWriteReplyTo(fp, acct, row);
        MsgBuildWriteMailer(fp, "X-Mailer:");
        // Marks the message as built by a filter. An evaluation recognises this line through
        // previously_filtered in its frame.
        MsgBuildWriteMailer(fp, "X-Filtered: By");
        MsgBuildWriteReferences(fp, msg);
        MsgBuildWriteMimeHeader(fp, ctx);
        write_subject(fp, msg, "RE:", "Re: ", "Re: (No Subject)", row);
        MsgBuildWriteBody(fp, body.c_str(), ctx);
        // The attachments must follow the body, and the end boundary must follow the last of them.
        // The part name is the file name without its directory, so no local path goes out.
        for (int i = 0; tr && i < tr->count; i++)
        {
            UtilsStrReplace(&ctx->part_name, FileDirFileName(tr->attachments[i]));
            MsgBuildWriteAttachment(fp, acct, tr->attachments[i], ctx);
        }
        if (tr && tr->count > 0)
            MsgBuildWriteEndBoundary(fp, ctx);
        // MsgBuildClose takes the stream over, whatever it returns. When there was no recipient
        // this block is skipped, fp stays set, and discard closes it.
        out.fp = nullptr;
        ok = MsgBuildClose(fp, acct);
    }
    ParseFreeNameAndIdList(&to);
    TemplateResultFree(tr);
    MsgBuildContextFree(ctx);
    // No address to answer, or an incomplete file: nothing is queued.
    return finish(acct, &out, body, ok, incoming);
}

int FilterForward(MessageRecord* msg, const char* address_text, int incoming)
{
    log_vwrite(4, 1, "FilterForward");
    AcctRecord* acct = acct_of(msg);
    if (!msg || !acct || !acct->outbox || !address_text || !*address_text)
        return 0;
    OutFile out;
    if (!open_outbox(acct, &out, "FilterForward", "Filter Forward"))
        return 0;
    char* src = MessageFilefile(msg, 1);
    std::string body = body_path_of(out);
    // A missing source path leaves ctx NULL as well, so both failures share one cleanup; free
    // accepts the NULL path.
    MsgBuildContext* ctx = src ? MsgBuildContextCreate(acct) : nullptr;
    if (!ctx)
    {
        std::free(src);
        discard(&out, body);
        return 0;
    }
    int64_t text_start = -1;
    // Read from the source before the body is built: it decides whether the new message is
    // multipart and where copy_parts starts.
    std::string boundary = forward_boundary(msg, src, &text_start);
    ctx->has_8bit = FilterBuildBody(msg, body.c_str(), nullptr, nullptr);
    ctx->charset_row = row_of(msg);
    // The source's own boundary is reused because its parts are copied with their delimiter lines
    // unchanged; the new header has to announce the same boundary for them to be found.
    if (!boundary.empty())
        UtilsStrReplace(&ctx->boundary, boundary.c_str());

    FILE* fp = out.fp;
    int row = ctx->charset_row;
    MsgBuildWriteIdAndFrom(fp, acct, row);
    NameAndId* to = AddrResolveList(0, address_text, nullptr, nullptr, 1);
    // The text is tried first as addresses to resolve. If that gives no list, the text itself
    // becomes the To line, cleaned because it is written into a header.
    if (to)
        MsgBuildWriteAddressList(fp, acct, "To", to, row);
    else
    {
        char* clean = msgbuild_clean_text(address_text, 0);
        std::fprintf(fp, "To:  %s\n", nz(clean));
        std::free(clean);
    }
    ParseFreeNameAndIdList(&to);
    MsgBuildWriteDate(fp);
    MsgBuildWriteReplyTo(fp, acct, row);
    MsgBuildWriteUserAgent(fp);
    MsgBuildWriteMailer(fp, "X-Filtered: By");
    MsgBuildWriteMimeHeader(fp, ctx);
    write_subject(fp, msg, "FWD", "FWD: ", "FWD: (no Subject)", row);
    MsgBuildWriteBody(fp, body.c_str(), ctx);
    // The forwarded text is the first part, and the source's remaining parts follow as they stand
    // in its file, not decoded or encoded again.
    if (!boundary.empty())
        copy_parts(fp, src, boundary, text_start);
    out.fp = nullptr;
    int ok = MsgBuildClose(fp, acct);
    MsgBuildContextFree(ctx);
    std::free(src);
    return finish(acct, &out, body, ok, incoming);
}

// Sends the source message on in its own form instead of quoting it: the file is copied line by
// line, To and Cc are replaced by one To line with the account's own address, and the recipients
// go into Bcc.
int FilterDistribute(MessageRecord* msg, const NameAndId* list, int incoming)
{
    AcctRecord* acct = acct_of(msg);
    if (!list || !acct || !acct->outbox)
        return 0;
    char* src = MessageFilefile(msg, 1);
    // The source is opened first, so an unreadable message leaves no new file behind in the
    // Outbox.
    FILE* in = src ? PlatFopen(src, "r") : nullptr;
    if (!in)
    {
        log_io_error(errno ? errno : ENOENT, "FilterDistribute", nz(src));
        std::free(src);
        return 0;
    }
    OutFile out;
    if (!open_outbox(acct, &out, "FilterDistribute", "Bounce I/O"))
    {
        std::fclose(in);
        std::free(src);
        return 0;
    }
    FILE* fp = out.fp;
    int row = row_of(msg);
    // Writes the account's own address as the visible recipient, followed by the X-Filtered mark.
    // It is called once per message: at the first To line, or at the end of the header if there
    // was none.
    auto write_to = [&]() {
        msgbuild_write_address(fp, row, "To: ", nz(acct->from_real), nz(acct->from_email));
        std::fputs("\n", fp);
        MsgBuildWriteMailer(fp, "X-Filtered: By");
    };
    bool header = true, had_to = false, skipping = false;
    std::string line;
    while (read_line(in, &line))
    {
        if (!header)
        {
            std::fputs(line.c_str(), fp);
            continue;
        }
        if (line == "\n")
        {
            // A header without a To line still has to get the account's address and the mark
            // before it is closed.
            if (!had_to)
                write_to();
            MsgBuildWriteAddressList(fp, acct, "Bcc", list, row);
            std::fputs(line.c_str(), fp);
            header = false;
            continue;
        }
        // A line that starts with a blank continues the header field above it and shares its fate:
        // a To list folded over three lines is dropped with all three, while a folded Subject is
        // kept whole. read_line returns no empty line, so line[0] exists.
        if (line[0] == ' ' || line[0] == '\t')
        {
            if (!skipping)
                std::fputs(line.c_str(), fp);
            continue;
        }
        skipping = false;
        if (begins_nocase(line, "To:"))
        {
            // The first To line is replaced in its place; any further one is dropped, so the new
            // To line appears once.
            if (!had_to)
                write_to();
            had_to = true;
            skipping = true;
        }
        else if (begins_nocase(line, "Cc:"))
            skipping = true;
        else
            std::fputs(line.c_str(), fp);
    }
    // Still true when the file ended before an empty line; the closing steps of the header are
    // then done here.
    if (header)
    {
        // A message of header lines only.
        if (!had_to)
            write_to();
        MsgBuildWriteAddressList(fp, acct, "Bcc", list, row);
    }
    // The end of the loop does not tell the end of the file from a read error, so the stream is
    // asked before it is closed. After an error the copy is incomplete, and finish discards it.
    bool read_ok = !std::ferror(in);
    std::fclose(in);
    std::free(src);
    out.fp = nullptr;
    // MsgBuildClose stands first so that the stream is closed even when the reading failed.
    int ok = MsgBuildClose(fp, acct) && read_ok;
    return finish(acct, &out, "", ok, incoming);
}

// ---------------------------------------------------------------------------------------------
// Address books and groups

int FilterAddToBook(MessageRecord* msg, int book_id)
{
    std::string name, address;
    if (!sender_of(msg, &name, &address))
        return 0;
    int changed = 0;
    // The lock covers the search and the change together, so two threads cannot both miss the
    // address and add it twice.
    AddrStoreWriteLock();
    if (!AddrFindBook(book_id))
        log_vwrite(2, 3, "FilterAddToBook: no address book [%d]", book_id);
    else if (AddrEntry* e = addr_find_email(address.c_str()))
    {
        // An address already in the store is reused and only joined to this book. If it is a
        // member already, changed stays 0, and nothing is saved or announced.
        if (!AddrEntryInBook(e, book_id, nullptr))
            changed = AddrBookAddEntry(e, book_id, 0);
    }
    else if (AddrEntry* n = AddrEntryCreate(nullptr))
    {
        UtilsStrReplace(&n->email, address.c_str());
        // A sender without a name is listed under the address, so the entry has a readable name in
        // any case.
        UtilsStrReplace(&n->real_name, name.empty() ? address.c_str() : name.c_str());
        UtilsStrReplace(&n->alias, address.c_str());
        AddrAddEntry(n, book_id, 46);
        changed = 1;
    }
    AddrStoreWriteUnlock();
    // Window and file are updated after the lock is released, and only for a real change.
    if (changed)
    {
        AddrNotifyWindow();
        AddrSaveAddresses(acct_of(msg));
    }
    return changed;
}

int FilterRemoveFromBook(MessageRecord* msg, int book_id)
{
    std::string name, address;
    if (!sender_of(msg, &name, &address))
        return 0;
    int changed = 0;
    AddrStoreWriteLock();
    // Goes through the whole list, as more than one entry can hold the same address; each one that
    // belongs to the book is taken out of it.
    for (AddrEntry* e = g_addr.first; e; e = e->next)
        if (e->type == ADDR_TYPE_ENTRY && e->email && !strcasecmp(e->email, address.c_str()) &&
            AddrEntryInBook(e, book_id, nullptr))
            changed |= AddrBookRemoveEntry(e, book_id);
    AddrStoreWriteUnlock();
    if (changed)
    {
        AddrNotifyWindow();
        AddrSaveAddresses(acct_of(msg));
    }
    return changed;
}

std::string filter_group_file(const char* group)
{
    if (!group || !*group)
        return "";
    // The path is copied into this buffer under the lock. After the unlock g is only tested for
    // NULL and not followed, since the entry may change by then.
    char buf[1024] = "";
    AddrStoreReadLock();
    AddrEntry* g = nullptr;
    // The first group that matches by alias or by name, in any case, is taken.
    for (AddrEntry* e = g_addr.first; e && !g; e = e->next)
        if (e->type == ADDR_TYPE_GROUP &&
            ((e->alias && !strcasecmp(e->alias, group)) || (e->real_name && !strcasecmp(e->real_name, group))))
            g = e;
    if (g)
        AddrGroupFilePath(g, buf, sizeof buf);
    AddrStoreReadUnlock();
    if (g)
        return buf;
    // A file of the groups directory, by its name only.
    const char* dir = filedir_kind_dir(FDK_GROUPS, nullptr);
    char* safe = MIMESafeFileName(group, nullptr);
    // Both the directory and a usable name are needed; otherwise the result is "", which the group
    // functions treat as nothing to do.
    std::string out = dir && safe ? std::string(dir) + "/" + safe : std::string();
    std::free(safe);
    return out;
}

int FilterAddToGroup(MessageRecord* msg, const char* group)
{
    std::string name, address;
    std::string file = filter_group_file(group);
    if (file.empty() || !sender_of(msg, &name, &address))
        return 0;
    // Starts as true so that a missing or empty file gets no leading line feed.
    bool ends_with_lf = true;
    if (FILE* in = PlatFopen(file.c_str(), "r"))
    {
        std::string line;
        while (read_line(in, &line))
        {
            if (strcasestr(line.c_str(), address.c_str()))
            {
                std::fclose(in);
                return 0;
            }
            // After the loop this holds the state of the last line. If it has no line feed, the
            // append puts one first, or the new member would run on in that line.
            ends_with_lf = line.back() == '\n';
        }
        std::fclose(in);
    }
    FILE* out = PlatFopen(file.c_str(), "a");
    if (!out)
    {
        log_io_error(errno, "FilterAddToGroup", file.c_str());
        return 0;
    }
    std::fprintf(out, "%s\"%s\" <%s>\n", ends_with_lf ? "" : "\n", name.c_str(), address.c_str());
    // Buffered text may reach the file only at fclose, so a full disk can show up here; the
    // addition counts as done only after it succeeds.
    if (std::fclose(out) != 0)
    {
        log_io_error(errno, "FilterAddToGroup", file.c_str());
        return 0;
    }
    return 1;
}

int FilterRemoveGroup(MessageRecord* msg, const char* group)
{
    std::string name, address;
    std::string file = filter_group_file(group);
    if (file.empty() || !sender_of(msg, &name, &address))
        return 0;
    FILE* in = PlatFopen(file.c_str(), "r");
    if (!in)
    {
        log_io_error(errno, "FilterRemoveGroup", file.c_str());
        return 0;
    }
    // A new file beside the group's, renamed over it once complete.
    FILE* out = PlatSafeOpen(file.c_str(), "w");
    if (!out)
    {
        log_io_error(errno, "FilterRemoveGroup", file.c_str());
        std::fclose(in);
        return 0;
    }
    std::string line;
    int removed = 0;
    while (read_line(in, &line))
    {
        if (strcasestr(line.c_str(), address.c_str()))
            removed++;
        else
            std::fputs(line.c_str(), out);
    }
    bool ok = !std::ferror(in);
    std::fclose(in);
    // The new file replaces the group's only after a complete read that dropped at least one line.
    // After a read error the shorter copy would lose members, so the old file stays.
    bool commit = ok && removed > 0;
    int rc = PlatSafeClose(out, commit);
    // The close result matters only for a commit; when nothing was to be replaced, the function
    // just returns 0.
    if (commit && rc)
    {
        log_io_error(rc, "FilterRemoveGroup", file.c_str());
        return 0;
    }
    return commit ? 1 : 0;
}
