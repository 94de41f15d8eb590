// The hand-off of a composition: the message file written into the Outbox (send) or the Drafts
// folder, filed, the replied messages marked, the send exit run and the message queued.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "compose/compwin.h"
#include "compose/compwin_internal.h"
#include "compose/spell.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "format/charset.h"
#include "format/mimetype.h"
#include "format/writer.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/external.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "store/sendq.h"

// Turns an open composition window into a filed message on a background thread. compwin_start_send
// notes in CompData whether this is a send or a save and sets busy, which refuses a second start
// until finish clears it. compwin_on_send then prepares the body in a file of its own, writes
// headers, body and attachments into the message file, replaces an older Outbox or Drafts copy and
// files the new one. A send goes on to the exit and the queue. From the main loop on, each way out
// ends in finish, so the flags are settled in one place.
SemRecord* CompWinSendMutex();

namespace {

// Counts only entries that hold a non-empty address, so a list with one filled and one blank entry
// gives 1, and a null list gives 0.
int list_count(const NameAndId* l)
{
    int n = 0;
    for (; l; l = l->next)
        if (l->address && *l->address)
            n++;
    return n;
}

// Stops at the first byte with the top bit set: 0x41 & 0x80 is 0 and reading goes on, 0xC3 & 0x80
// is 0x80 and ends it. An empty file, or one that can't be opened, counts as 7-bit.
bool file_has_high_bit(const char* path)
{
    FILE* f = PlatFopen(path, "rb");
    if (!f)
        return false;
    int c;
    bool high = false;
    while (!high && (c = std::fgetc(f)) != EOF)
        high = c & 0x80;
    std::fclose(f);
    return high;
}

void show_again(CompData* d)
{
    WinShowWindow(d->frame, TRUE);
    WinSetActiveWindow(HWND_DESKTOP, d->frame);
}

// The hand-off's end: the flags cleared, or (after a send or a Save and Close) the close, which
// asks nothing; a window that stays open gets its flags cleared then.
void finish(HWND client, CompData* d, bool close)
{
    log_write(4, 1, "compwin_on_send: end");
    // The frame handle is copied first because the close can free d; after WM_CLOSE only this copy
    // may be used to ask whether the window still exists.
    HWND frame = d->frame;
    if (close)
    {
        WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
        if (!WinIsWindow(0, frame))
            return; // d is gone
    }
    d->save_as_draft = 0;
    d->save_and_close = 0;
    // Cleared last: while busy is set, compwin_start_send returns early and can't set the two save
    // flags that are being reset here.
    d->busy = 0;
}

void mark_replied(CompData* d, MessageRecord* deleted)
{
    // The single source is handled here and left out of the list pass below, so it is not marked
    // twice. One that already carries the replied flag is skipped.
    if (MessageRecord* src = d->req.source)
        if (!(src->flags & MSG_F_REPLIED))
            MessageSetStatList(MessageBuildList(src->folder, src, 0), 2);
    // Builds a second list of the records still to mark. The pointer is compared with deleted
    // before the record's folder is read, so a record that was just deleted is never dereferenced.
    // The window's own list is freed at the end, which leaves source_list free for a new list.
    if (d->req.source_list)
    {
        MessageList* keep = nullptr;
        MessageList** tail = &keep;
        for (MessageList* e = d->req.source_list; e; e = e->next)
            if (e->record && e->record != deleted && e->record != d->req.source)
            {
                *tail = MessageBuildList(e->record->folder, e->record, 0);
                if (*tail)
                    tail = &(*tail)->next;
            }
        if (keep)
        {
            // Numbers the list as a whole: the head carries the total and the later entries their
            // position. Three entries end up as 3, 2, 3, and a single entry as 1.
            int n = 0;
            for (MessageList* e = keep; e; e = e->next)
                e->number = ++n > 1 ? n : 0;
            keep->number = n;
            MessageSetStatList(keep, 2);
        }
        d->req.source_list = MessageFreeList(d->req.source_list);
    }
}

// The check of a send when the account wants every message checked; false when the send stops
// (the window closes, or the user gives up a cancelled check).
bool spell_before_send(HWND client, AcctRecord* acct)
{
    // Nothing to do when the account doesn't ask for the check, or when a spell session already
    // exists for this window.
    if (!acct->spell_always || SpellSessionFor(client))
        return true;
    log_write(4, 1, "compwin_on_send: spell");
    int status = SpellCheckMessage(client, acct);
    if (status == SPELL_CLOSING)
        return false;
    // A stopped or unstarted check asks the user only if the account has prom_spell_cancel set;
    // otherwise the send goes on. Any other status, apart from the closing one above, also lets it
    // go on.
    if ((status == SPELL_USER_STOP || status == SPELL_NOT_STARTED) && acct->prom_spell_cancel)
        return UtilsAskOkCancel(client, "Spell Checker", "The spell check was cancelled. Send this message anyway?");
    return true;
}

// The Security menu's operations on the body file; the encryption is for every To, Cc and Bcc
// address, the three lists joined for the call. False when one failed.
bool secure_body(CompData* d, AcctRecord* acct, const char* body)
{
    const CompWinSecurityOps* ops = CompWinSecurity();
    if (!ops)
        return false;
    NameAndId* lists[] = {d->req.to, d->req.cc, d->req.bcc};
    NameAndId* head = nullptr;
    std::vector<NameAndId*> joined; // the list ends linked on to the next list
    NameAndId* tail = nullptr;
    for (NameAndId* l : lists)
    {
        if (!l)
            continue;
        // Links the previous list's last entry to this list and remembers that entry. With two To
        // entries, no Cc and one Bcc, the second To entry points at the Bcc entry and joined holds
        // one element.
        if (tail)
        {
            tail->next = l;
            joined.push_back(tail);
        }
        else
            head = l;
        for (tail = l; tail->next; tail = tail->next)
        {
        }
    }
    int done = ops->apply(acct, d->security, body, (d->security & 1) ? head : nullptr);
    // Undoes the links before any return. Left in place, walking To would run on into Cc and Bcc,
    // and an address would be counted or written more than once.
    for (NameAndId* t : joined)
        t->next = nullptr;
    if (!done)
        return false;
    d->security_status = ops->status ? ops->status(body) : 0;
    return true;
}

// The REXX send exit; 0 when no launch could be prepared.
int run_send_exit(AcctRecord* acct, MessageRecord* made, const char* path)
{
    FILESTATUS3 before{}, after{};
    // Size and write time are taken before and after the launch; a difference in any of them means
    // the message file was changed.
    DosQueryPathInfo(path, FIL_STANDARD, &before, sizeof before);
    SemRecord* mutex = g_global.rexxserializeoutgoing ? CompWinSendMutex() : nullptr;
    // A failed acquire does not stop the exit. held records the result so that only a mutex this
    // thread owns is released.
    bool held = mutex && MutexAcquire(mutex, 15000) == 0;
    // The runner starts it from an argument vector: the message path is one argument.
    char program[262];
    // Two quotes, up to 258 characters and the terminator need 261 bytes, which fits the buffer.
    std::snprintf(program, sizeof program, "\"%.258s\"", acct->rexx_send ? acct->rexx_send : "");
    int rc = acct->rexx_send && *acct->rexx_send
                 ? ExternalStdLaunch(program, path, nullptr, acct->send_bg ? 0 : 1, 0, 0, EXTERNAL_KIND_SCRIPT)
                 : 0;
    DosQueryPathInfo(path, FIL_STANDARD, &after, sizeof after);
    bool same = before.cbFile == after.cbFile && !std::memcmp(&before.fdateLastWrite, &after.fdateLastWrite,
                                                               sizeof before.fdateLastWrite) &&
                !std::memcmp(&before.ftimeLastWrite, &after.ftimeLastWrite, sizeof before.ftimeLastWrite);
    // A changed file clears index_valid, since the details stored for the message may no longer
    // match its contents.
    if (made)
        made->index_valid = same ? 1 : 0;
    if (held)
        MutexRelease(mutex);
    log_vwrite(4, 1, "compwin_on_send: After REXX. cache valid [%d]", same ? 1 : 0);
    return rc;
}

void write_attachments(FILE* out, CompData* d, MsgBuildContext* ctx)
{
    // One context serves all attachments; its name, method and type fields are overwritten on each
    // pass, while the boundary set by the caller stays the same for every part.
    for (AttachmentRecord* a = d->req.attach_first; a; a = a->next)
    {
        UtilsStrReplace(&ctx->part_name, a->info.display_name && *a->info.display_name
                                              ? a->info.display_name
                                              : FileDirFileName(a->file_path));
        // A send_method of 4 or below 1 means the window's own attach_type is used. For example 0
        // takes attach_type, while 2 is kept as it is.
        ctx->attach_method = a->info.send_method == 4 || a->info.send_method < 1 ? d->attach_type : a->info.send_method;
        ctx->type_code = ParseGetTypeCode(a->info.type);
        ctx->subtype_code = ParseGetSubtypeCode(a->info.subtype);
        MsgBuildWriteAttachment(out, d->req.account, a->file_path, ctx);
    }
}

} // namespace

void compwin_start_send(HWND client, ULONG id)
{
    CompData* d = compwin_get_msgdata(client);
    if (!d || d->busy || d->sending)
        return;
    // Both flags are set from the id each time, so an id other than the two save commands leaves
    // both 0, which the thread takes as a send.
    d->save_as_draft = id == CMD_SAVE_DRAFT;
    d->save_and_close = id == CMD_SAVE_CLOSE;
    d->modified = 0;
    // Set before the thread starts, so a second command arriving in between is already refused. If
    // the thread can't start, nothing else would clear it, hence the reset below.
    d->busy = 1;
    if (PlatBeginThread(compwin_on_send, 64 * 1024, (void*)(uintptr_t)client) < 0)
    {
        d->busy = 0;
        log_write(1, 5, "compwin_start_send: the hand-off thread could not be started");
    }
}

// The thread body for one send or save. The steps sit in a do/while(false) block, so a break from
// any of them lands on finish and the release of the thread's message queue.
void compwin_on_send(void* arg)
{
    HWND client = (HWND)(uintptr_t)arg;
    // The thread needs its own anchor block and message queue before it can show message boxes or
    // send window messages.
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    log_vwrite(4, 1, "compwin_on_send(%02d): enter", UtilsThreadId());
    CompData* d = compwin_get_msgdata(client);
    if (!d)
    {
        UtilsErrorBoxTitle("Error", "compwin_on_send: Bad data pointer",
                           "A programming error has resulted in a bogus data pointer. Bad Programmer! Bad!");
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        return;
    }
    AcctRecord* acct = d->req.account;
    const bool draft = d->save_as_draft || d->save_and_close;
    bool close = false;
    std::string body_path;
    char base[CCHMAXPATH] = "", path[CCHMAXPATH] = "";
    FILE* out = nullptr;
    MessageRecord* made = nullptr;
    FolderRecord* target = draft ? acct->drafts : acct->outbox;
    // Taken now because mark_replied frees the list later. This is the record the new message
    // replaces if it lives in the Outbox or Drafts.
    MessageRecord* first = d->req.source_list ? d->req.source_list->record : nullptr;
    // Cleans up after a failure once the message file exists. It captures by reference, so it sees
    // the current out, path and body_path: the file is closed before it is deleted, and a name
    // already emptied is skipped. shown_again is for failures after the window was hidden.
    auto fail = [&](bool shown_again) {
        if (out)
            std::fclose(out);
        out = nullptr;
        if (*path)
            DosDelete(path);
        if (!body_path.empty())
            DosDelete(body_path.c_str());
        d->sending = 0;
        if (shown_again)
            show_again(d);
    };

    do
    {
        // Asked only for a send whose charset differs from the default and is of an 8-bit class or
        // higher. It runs before sending is set, so a cancel has nothing to reset.
        if (!draft && g_global.pref_charset_warn == 2 && !g_global.no_repfwd_charset &&
            d->charset != g_global.charset && ConvertCharsetClassOfRow(d->charset) >= CHARSET_CLASS_8BIT)
        {
            char text[512];
            std::snprintf(text, sizeof text,
                          "Notice:\nThe message's character set [%s] is different from the Default Character Set "
                          "[%s].\n\nThe Charset may be changed for the message with the Options::Character_Set menu.",
                          ConvertCharsetNameOfRow(d->charset), ConvertCharsetNameOfRow(g_global.charset));
            if (!UtilsAskOkCancel(g_hwnd_main_frame, "Possible Character Set Conflict", text))
                break;
        }
        if (acct->sec_warn && d->req.attach_first && (d->security & 3) &&
            !UtilsAskOkCancel(client, "Security Warning",
                              "You have selected to encrypt or sign (or both) this message.  The attachments are NOT "
                              "encrypted/signed.\nContinue sending this message?"))
            break;
        // Stays null for a draft, so no signature is handed to the body processing.
        const AcctSigNode* sig = nullptr;
        if (!draft)
        {
            log_write(4, 1, "compwin_get_sig");
            sig = compwin_sig_at(d, d->sig_index);
        }
        d->sending = draft ? 0 : 1;
        d->final_charset = draft ? ConvertCharsetRowOfId(CHARSET_ID_UTF8) : d->charset;
        log_vwrite(4, 1, "compwin_on_send: charset draft/final [%s/%s]", ConvertCharsetNameOfRow(d->charset),
                   ConvertCharsetNameOfRow(d->final_charset));
        if (!target || !target->path)
        {
            d->sending = 0;
            UtilsErrorNoteTitle("Send I/O", "Could not open message output file.", nullptr);
            break;
        }
        if (!draft && !spell_before_send(client, acct))
        {
            d->sending = 0;
            break;
        }
        out = MsgBuildOpenTempFile(target, base, sizeof base, nullptr, path, sizeof path);
        if (!out)
        {
            d->sending = 0;
            log_io_error(errno ? errno : ENOENT, "compwin_on_send", target->path);
            log_vwrite(1, 5, "compwin_on_send: Failed to create message output file. Input file [%s]", target->path);
            UtilsErrorNoteTitle("Send I/O", "Could not open message output file.", nullptr);
            break;
        }
        // The returned name is owned by the caller, so it is copied and freed at once.
        if (char* p = FileDirUniqueFile(target->path, "bod"))
        {
            body_path = p;
            std::free(p);
        }
        int n8 = 0;
        // Must come before the headers: the charset it returns replaces the provisional one and is
        // used for the From, Reply-To, Subject and MIME headers.
        d->final_charset = compwin_process_body(client, d, body_path.c_str(), sig, 1, draft, &n8);
        if (draft)
        {
            char value[96];
            std::snprintf(value, sizeof value, "charset=\"%s\"", ConvertCharsetNameOfRow(d->final_charset));
            for (char* c = value; *c; c++)
                *c = (char)std::tolower((unsigned char)*c);
            MsgBuildWriteXHeader(out, "Corvel-Final-Charset", value);
        }
        log_write(4, 1, "compwin_on_send: header");
        MsgBuildWriteIdAndFrom(out, acct, d->final_charset);
        compwin_write_addresses(client, out, d, 1, 0);
        compwin_write_addresses(client, out, d, 2, 0);
        compwin_write_addresses(client, out, d, 3, 0);
        // Every address counts, Bcc ones too, whichever kind the second box shows.
        int count = list_count(d->req.to) + list_count(d->req.cc) + list_count(d->req.bcc);
        // Only a send needs an address; a draft may have none. The window is still visible here,
        // so fail is told not to show it again.
        if (!draft && count == 0)
        {
            fail(false);
            log_write(1, 2, "compwin_on_send: Missing at least one TO/CC address");
            UtilsFyiBoxAsync("Cannot Send Message", "You must specify at least one person on the To: or Cc: list box");
            break;
        }
        // From here a failed send has to bring the window back, which is why the later failures
        // pass !draft or true. A draft's window is never hidden.
        if (!draft)
        {
            WinShowWindow(d->frame, FALSE);
            if (HWND next = WinQueryWindow(d->frame, QW_NEXTTOP))
                WinSetActiveWindow(HWND_DESKTOP, next);
        }
        // Works on the body file in place, before it is examined for 8-bit bytes and copied into
        // the message.
        if (!draft && d->security && !secure_body(d, acct, body_path.c_str()))
        {
            fail(true);
            MainWinSetSendStatus(" ERROR: Security operation failed", acct);
            UtilsErrorNoteTitle("Security Failure", "One or more of the selected Security operations failed.",
                                nullptr);
            break;
        }
        MsgBuildWriteDate(out);
        // A Reply-To equal to the From address apart from letter case is left out.
        if (acct->reply_email && *acct->reply_email &&
            (!acct->from_email || strcasecmp(acct->reply_email, acct->from_email)))
            MsgBuildWriteReplyTo(out, acct, d->final_charset);
        if (d->req.source && d->req.kind != COMP_KIND_FORWARD_INLINE)
            MsgBuildWriteReferences(out, d->req.source);
        MsgBuildWritePriority(out, d->priority);
        if (d->receipt)
            MsgBuildWriteReceiptRequest(out, acct);
        MsgBuildWriteUserAgent(out);
        MsgBuildWriteMailer(out, "X-Mailer:");
        MsgBuildContext* ctx = MsgBuildContextCreate(acct);
        if (!ctx)
        {
            fail(!draft);
            break;
        }
        ctx->has_8bit = file_has_high_bit(body_path.c_str());
        ctx->charset_row = d->final_charset;
        ctx->security = d->security;
        ctx->body_encoding = d->wrap_mode == COMPWIN_WRAP_FLOWED ? 2 : g_global.defenc;
        ctx->attach_method = d->attach_type;
        // The boundary is derived from the message file's base name and must be in the context
        // before the MIME header is written. Without attachments there is none, and no end
        // boundary is written either.
        if (d->req.attach_first)
        {
            char boundary[128];
            UtilsStrReplace(&ctx->boundary, MsgBuildMakeBoundary(base, boundary, sizeof boundary));
        }
        ctx->flowed = ctx->delsp = d->wrap_mode == COMPWIN_WRAP_FLOWED;
        MsgBuildWriteMimeHeader(out, ctx);
        char subject[COMPWIN_TEXT_MAX + 1] = "";
        WinQueryWindowText(WinWindowFromID(client, CW_SUBJECT), sizeof subject, subject);
        MsgBuildWriteSubject(out, subject, std::strlen(subject), d->final_charset);
        log_write(4, 1, "compwin_on_send: body");
        MsgBuildWriteBody(out, body_path.c_str(), ctx);
        if (d->req.attach_first)
        {
            write_attachments(out, d, ctx);
            MsgBuildWriteEndBoundary(out, ctx);
        }
        MsgBuildContextFree(ctx);
        // out is cleared before the close, so that fail can delete the file without closing it a
        // second time.
        FILE* done = out;
        out = nullptr;
        if (!MsgBuildClose(done, acct))
        {
            fail(!draft);
            UtilsErrorNoteTitle("Send I/O", "Could not write message output file.", nullptr);
            break;
        }
        log_vwrite(4, 1, "compwin_on_send: body end. [%s]", path);
        DosDelete(body_path.c_str());
        body_path.clear();

        // An edited Outbox or Drafts copy is replaced by the new one.
        MessageRecord* deleted = nullptr;
        // The old copy is removed only after the new file was written and closed, so an earlier
        // failure leaves it untouched.
        if (first)
        {
            message_set_comp_win(first, 0);
            AcctRecord* fa = first->folder ? first->folder->acct : nullptr;
            if (fa && (first->folder == fa->outbox || first->folder == fa->drafts))
            {
                // The delete frees the list.
                MessageList* one = MessageBuildList(first->folder, first, 0);
                if (one && MessageDeleMessage(one, 0, 0, 0, 1) > 0)
                    deleted = first;
                // The record may be gone, so the pointer is dropped before mark_replied would read
                // its flags.
                if (d->req.source == first)
                    d->req.source = nullptr;
            }
        }
        made = FolderAddMessage(target, target->path, base, draft ? 4 : 108, target == g_folder_current);
        if (!made)
        {
            *path = 0;
            d->sending = 0;
            log_vwrite(1, 5, "compwin_on_send: [%s] could not be filed", base);
            if (!draft)
                show_again(d);
            break;
        }
        message_set_security(made, (uint32_t)d->security_status);
        // Bit 15 of the status becomes a 0 or 1 flag: 0x8000 >> 15 gives 1, while 0x4000 gives 0.
        made->pgp = (d->security_status >> 15) & 1;
        FolderSetState(target, -1);
        FolderSaveFolderMessages(target);
        d->close_no_ask = d->sending;
        mark_replied(d, deleted);
        // mark_replied has already freed the old list, so this assignment loses nothing. On the
        // next save, made is the list's first record, is found in Drafts and is deleted there.
        if (d->save_as_draft)
        {
            // The next save of this window replaces the draft just filed.
            d->req.source_list = MessageBuildList(target, made, 0);
            message_set_comp_win(made, d->frame);
        }
        if (!draft && acct->send_exit && !run_send_exit(acct, made, path))
        {
            // The exit could not run: the message waits in the Outbox for the next send, and the
            // window comes back with the queued copy as the message it edits.
            log_write(1, 2, "compwin_on_send: the send exit could not be started; the message stays queued");
            d->sending = 0;
            d->close_no_ask = 0;
            d->req.source_list = MessageBuildList(target, made, 0);
            message_set_comp_win(made, d->frame);
            show_again(d);
            break;
        }
        // Queued last, once the record is filed, its security state is set and the exit has had
        // its turn with the file.
        if (!draft)
            MessageSendMessage(made);
        // True for a send and for Save and Close; a plain draft save keeps the window open. Every
        // earlier break leaves it false.
        close = !d->save_as_draft;
    } while (false);

    // Runs while the message queue still exists, since it may send WM_CLOSE. d must not be used
    // after it.
    finish(client, d, close);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}
