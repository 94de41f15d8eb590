// The composition's body text: reflow, WYSIWYG and flowed forms, the body file of a hand-off,
// signatures, the backup timer and backup file, the outside editor, Paste Quoted, Include File
// and canned replies.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "compose/compwin.h"
#include "compose/compwin_internal.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/mletext.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/charset.h"
#include "format/flowed.h"
#include "format/quote.h"
#include "format/template.h"
#include "format/writer.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acctdir.h"
#include "store/external.h"
#include "store/message.h"

namespace {

// Returns the whole file, or an empty string if it can't be opened. Callers can't tell that from
// an empty file; only the log shows the difference.
std::string read_text(const char* path, const char* tag)
{
    std::string text;
    FILE* in = path ? PlatFopen(path, "r") : nullptr;
    if (!in)
    {
        // errno may still be 0, for instance when path is null and no open was tried, so ENOENT
        // stands in.
        log_io_error(errno ? errno : ENOENT, tag, path ? path : "");
        return text;
    }
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        text.append(block, n);
    std::fclose(in);
    return text;
}

// Gives a unique name in the temp directory, or in the current one if none is set. An empty result
// means that no name could be made. Deleting the file is up to the caller.
std::string temp_file(const char* ext)
{
    const char* dir = filedir_kind_dir(FDK_TEMP, nullptr);
    char* p = FileDirUniqueFile(dir ? dir : ".", ext);
    std::string s = p ? p : "";
    std::free(p);
    return s;
}

// Text from the body control: soft breaks removed (3) or made line ends (4), line ends LF.
std::string export_body(HWND body, int soft_breaks)
{
    // There is no body control while an outside editor holds the text, so a null window simply
    // gives no text.
    if (!body)
        return "";
    UtilsMleExport req{};
    req.control = body;
    req.soft_break_mode = soft_breaks;
    req.line_end_mode = 2;
    req.plain_format = 0;
    req.whole_text = 1;
    char* t = UtilsMleExportText(&req);
    std::string s = t ? std::string(t, req.length) : "";
    std::free(t);
    return s;
}

// Inserts text at the body's cursor (in place of its selection).
void insert_at_cursor(HWND body, const std::string& text)
{
    if (!body)
        return;
    // The strings handled here end their lines with LF alone. The control is switched to take them
    // untranslated and then put back to CFTEXT, the format it is left in between calls.
    WinSendMsg(body, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS), MPVOID);
    WinSendMsg(body, MLM_INSERT, MPFROMP(text.c_str()), MPVOID);
    WinSendMsg(body, MLM_FORMAT, MPFROMLONG(MLFIE_CFTEXT), MPVOID);
}

// Replaces the whole text, with the same format switch as insert_at_cursor, so that bare LF line
// ends are taken as they are.
void set_body_text(HWND body, const std::string& text)
{
    WinSendMsg(body, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS), MPVOID);
    WinSetWindowText(body, text.c_str());
    WinSendMsg(body, MLM_FORMAT, MPFROMLONG(MLFIE_CFTEXT), MPVOID);
}

int sig_count(const CompData* d)
{
    int n = 0;
    for (AcctSigNode* s = d->req.account ? d->req.account->sig_first : nullptr; s; s = s->next)
        n++;
    return n;
}

// Shows the signature that sig_index selects. It only sets a check mark, so callers clear the old
// one before they change the index. An index with no signature behind it becomes -1 and the field
// reads "No Sig".
void show_sig(HWND client, CompData* d)
{
    AcctSigNode* s = compwin_sig_at(d, d->sig_index);
    if (s)
        compwin_check_item(d->frame, CMD_SIG_FIRST + d->sig_index, 1);
    else
        d->sig_index = -1;
    std::string name = s && s->description ? s->description : "No Sig";
    if (name.size() > 255)
        name.resize(255);
    compwin_set_field(client, CW_SIG_FIELD, name.c_str());
}

// Sending window messages needs a message queue on the sending thread, so one is made for the
// length of the backup.
void backup_thread(void* arg)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    CompWinBackup((HWND)(uintptr_t)arg);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// Hides the composition, runs the account's editor on the body file, reads the result back into
// the body control and shows the window again. With external_editor set the file itself is the
// body, so it is neither written before nor read back after.
void ext_edit_thread(void* arg)
{
    HWND client = (HWND)(uintptr_t)arg;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    log_write(4, 1, "CompWinExtEdit");
    CompData* d = compwin_get_msgdata(client);
    if (d)
    {
        WinShowWindow(d->frame, FALSE);
        // The name is made once and kept, so a later edit works on the same file.
        if (d->ext_body.empty())
            d->ext_body = temp_file("bod");
        int row = d->charset;
        if (!d->external_editor)
        {
            int n8 = 0;
            // No signature and no conversion: the text returns to the control afterwards, so it
            // must come back in the form it left.
            row = compwin_process_body(client, d, d->ext_body.c_str(), nullptr, 0, 0, &n8);
        }
        AcctRecord* acct = d->req.account;
        LaunchRecord* r = ExternalLaunchCreate(nullptr, nullptr);
        if (r && acct && acct->editor && *acct->editor)
        {
            // The editor starts from an argument vector: the body file is one argument.
            AssocRecord* a = r->association;
            UtilsStrReplace(&a->executable, acct->editor);
            // Without arguments of its own the editor gets "%s", the placeholder for the document.
            UtilsStrReplace(&a->arguments, acct->editor_args && *acct->editor_args ? acct->editor_args : "%s");
            UtilsStrReplace(&a->working_dir, ".");
            a->program_type = acct->editor_type;
            UtilsStrReplace(&r->document, d->ext_body.c_str());
            r->related = 1;
            // The file is read back right after this, so the call must not return before the
            // editor has ended.
            ExternalLaunchRun(r);
        }
        else if (r)
        {
            log_write(1, 4, "CompWinExtEdit: the account names no editor");
            // This record was never launched, so its parts are freed here by hand.
            AssocFreeAssoc(r->association);
            std::free(r->document);
            std::free(r);
        }
        if (!d->external_editor)
        {
            log_vwrite(4, 1, "CompWinExtEdit: charset in [%s]", ConvertCharsetNameOfRow(row));
            if (HWND body = WinWindowFromID(client, CW_BODY))
                set_body_text(body, read_text(d->ext_body.c_str(), "CompWinExtAnalBody (read)"));
        }
        WinShowWindow(d->frame, TRUE);
        WinSetActiveWindow(HWND_DESKTOP, d->frame);
        log_write(4, 1, "CompWinExtEdit: leave");
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Body text

std::string compwin_reflow_text(const std::string& text, int len)
{
    // No width means no wrapping. A piece is passed on at 256 columns at the latest and the count
    // restarts, so a width above 256 is never reached.
    if (len <= 0)
        len = 1000000;
    std::string out, line;
    // A tab fills several columns from one input byte, so columns and input positions drift apart.
    // This table leads from a column back to the byte it came from.
    std::vector<size_t> from; // input position of each column of the line
    // c counts the columns of the current line; b is the column just after its last space or tab,
    // or -1 if it has none yet.
    int c = 0, b = -1;
    // Lines starting with ">" are quotations and are not wrapped. The flag is set here for the
    // first line and at each line end for the next one.
    bool quoted = !text.empty() && text[0] == '>';
    for (size_t i = 0; i < text.size(); i++)
    {
        char ch = text[i];
        bool complete = false;
        if (ch == '\t')
        {
            // Fills up to the next multiple of 8: at column 3 a tab gives 5 spaces, at column 8 it
            // gives 8.
            int spaces = 8 - c % 8;
            for (int k = 0; k < spaces; k++)
            {
                line += ' ';
                from.push_back(i);
                c++;
            }
            b = c;
        }
        else if (ch == '\n')
        {
            line += '\n';
            complete = true;
            quoted = i + 1 < text.size() && text[i + 1] == '>';
        }
        else
        {
            line += ch;
            from.push_back(i);
            c++;
            if (ch == ' ')
                b = c;
        }
        // Breaks as soon as len columns are filled. With len 6, "aaa bbb ccc" stops after "aaa bb"
        // with b at 4, so "bb" goes back and "aaa " is written. The result is "aaa ", "bbb " and
        // "ccc"; the space stays at the end of the line. A word with no break before it is cut at
        // len.
        if (!complete && c >= len && !quoted)
        {
            if (b >= 0 && b < c)
            {
                // The characters after the break position go back to the input.
                i = from[b] - 1;
                line.resize(line.size() - (c - b));
                c = b;
            }
            line += '\n';
            complete = true;
        }
        // A line that passes 255 columns is handed on without a line end and counting starts again
        // at 0. A quotation loses its exemption at that point, so the rest of it can be wrapped.
        if (complete || c > 255)
        {
            if (!complete)
                quoted = false;
            out += line;
            line.clear();
            from.clear();
            c = 0;
            b = -1;
        }
    }
    // The last piece gets a line end whatever it holds: "a" becomes "a" plus LF, and empty input
    // gives a single LF.
    out += line;
    out += '\n';
    return out;
}

// Returns the body as the chosen wrap mode wants it, before any signature or conversion.
std::string compwin_body_text(HWND client, const CompData* d)
{
    HWND body = WinWindowFromID(client, CW_BODY);
    // An account with no width, or with one of 0 or less, wraps at 72.
    int len = d->req.account && d->req.account->wrap_len > 0 ? d->req.account->wrap_len : 72;
    std::string text;
    switch (d->wrap_mode)
    {
    case COMPWIN_WRAP_REFLOW:
        // The control's soft breaks are removed first, so lines break at the account's width and
        // not at that of the window.
        text = compwin_reflow_text(export_body(body, 3), len);
        log_vwrite(4, 1, "compwin_reflow_body: total [%d]", (int)text.size());
        return text;
    case COMPWIN_WRAP_WYSIWYG:
        log_write(4, 1, "compwin_wysiwyg_body");
        // Here the soft breaks become real line ends, so the text keeps the lines seen on screen.
        return export_body(body, 4);
    case COMPWIN_WRAP_FLOWED:
    {
        log_write(4, 1, "compwin_flowed_body");
        UtilsStrBuf* f = FormatFlowedEnflow(nullptr, export_body(body, 3).c_str());
        text = f ? std::string(UtilsStrBufData(f), UtilsStrBufLength(f)) : "";
        UtilsStrBufFree(f);
        return text;
    }
    default:
        // The large width adds no line breaks, but tabs still become spaces and the text still
        // gets its final line end.
        return compwin_reflow_text(export_body(body, 3), 1000000);
    }
}

// Produces the body file for sending, backup and the outside editor: fetch the text, add the
// signature, count the 8-bit bytes, pick the character set, convert if asked, write. Returns the
// character set's row. A failed write is only logged and doesn't change the result.
int compwin_process_body(HWND client, CompData* d, const char* path, const AcctSigNode* sig, int convert, int draft,
                         int* n8bits)
{
    std::string text;
    // With an outside editor its file is the source, and the wrap mode is not applied.
    if (d->external_editor && !d->ext_body.empty())
    {
        FileDirFcopy(d->ext_body.c_str(), path);
        log_write(4, 1, "CompWinExtAnalBody");
        text = read_text(d->ext_body.c_str(), "CompWinExtAnalBody (read)");
    }
    else
        text = compwin_body_text(client, d);
    log_vwrite(4, 1, "compwin_process_body: msglen0 [%d]", (int)text.size());
    if (sig)
        compwin_add_sig(d, &text, sig);
    // Counted after the signature, so that its bytes weigh in the choice of character set, and
    // before conversion, so the figure describes the unconverted text.
    int n8 = 0;
    for (unsigned char ch : text)
        n8 += ch >= 0x80;
    // A draft keeps final_charset. Otherwise the configured set applies if no_repfwd_charset is
    // on; if not, the choice depends on the composition's set and on whether there are 8-bit
    // bytes.
    int row = draft ? d->final_charset
                    : g_global.no_repfwd_charset ? g_global.charset : MsgBuildChooseCharset(d->charset, n8 > 0);
    if (convert)
    {
        UtilsStrBuf* out = UtilsStrBufCreate();
        size_t before = text.size();
        // If the conversion yields nothing, the text is written as it was.
        if (out && ConvertString(ConvertCharsetIdOfRow(row), CONVERT_OUTGOING, text.data(), (int)text.size(), out) > 0)
            text.assign(UtilsStrBufData(out), UtilsStrBufLength(out));
        UtilsStrBufFree(out);
        log_vwrite(4, 1, "compwin_convert_to_charset: charset [%s], stro_len/str1_len [%u/%u]",
                   ConvertCharsetNameOfRow(row), (unsigned)before, (unsigned)text.size());
    }
    if (FILE* f = path && *path ? PlatFopen(path, "w") : nullptr)
    {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    else
        log_io_error(errno ? errno : ENOENT, "compwin_process_body", path ? path : "");
    log_vwrite(4, 1, "compwin_process_body: msglen1 [%d], n8bits [%d]", (int)text.size(), n8);
    if (n8bits)
        *n8bits = n8;
    return row;
}

// ---------------------------------------------------------------------------------------------
// Signatures

AcctSigNode* compwin_sig_at(const CompData* d, int index)
{
    // Index 0 is the account's first signature. A negative index, one past the end or a missing
    // account gives null, so callers can pass sig_index unchecked, including -1 for no signature.
    if (index < 0 || !d->req.account)
        return nullptr;
    AcctSigNode* s = d->req.account->sig_first;
    for (int i = 0; s && i < index; i++)
        s = s->next;
    return s;
}

// The returned string belongs to the account's signature record, so it must not be freed and lasts
// no longer than that record.
const char* compwin_sig_name(const CompData* d)
{
    AcctSigNode* s = compwin_sig_at(d, d->sig_index);
    return s && s->description ? s->description : nullptr;
}

// Appends a line end and the signature, with its template fields filled in. If the file can't be
// opened, the text stays untouched, without the extra line end.
void compwin_add_sig(const CompData* d, std::string* text, const AcctSigNode* sig)
{
    if (!sig || !sig->path)
        return;
    char* path = FileDirMakePath(FDK_ACCT_SIGS, d->req.account, nullptr, sig->path);
    TemplateResult* r = path ? TemplateFillInTemplateFile(d->req.account, path, nullptr, 0) : nullptr;
    // The filled-in copy is preferred; without one, the signature file is used as it stands.
    const char* use = r && r->file ? r->file : path;
    FILE* in = use ? PlatFopen(use, "r") : nullptr;
    if (!in)
        log_io_error(errno ? errno : ENOENT, "compwin_add_sig (r)", use ? use : "");
    else
    {
        std::string sigtext;
        char block[8192];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in)) > 0)
            sigtext.append(block, n);
        std::fclose(in);
        *text += '\n';
        *text += sigtext;
    }
    // Only the filled-in copy is deleted, never the signature file. This comes before the result
    // is freed, since the name is stored in it.
    if (r && r->file)
        DosDelete(r->file);
    TemplateResultFree(r);
    std::free(path);
}

void compwin_choose_signature(HWND client, CompData* d, ULONG item)
{
    // Menu IDs run from CMD_SIG_FIRST in the order of the account's list, so the difference is the
    // index.
    int index = (int)(item - CMD_SIG_FIRST);
    // The old check mark is cleared while sig_index still names it.
    if (d->sig_index >= 0)
        compwin_check_item(d->frame, CMD_SIG_FIRST + d->sig_index, 0);
    // Choosing the current signature again turns it off: with index 2 active, item CMD_SIG_FIRST +
    // 2 gives -1.
    d->sig_index = index == d->sig_index ? -1 : index;
    show_sig(client, d);
}

void compwin_next_signature(HWND client, CompData* d)
{
    if (d->sig_index >= 0)
        compwin_check_item(d->frame, CMD_SIG_FIRST + d->sig_index, 0);
    // Steps through the list with "no signature" as one of the stops: with two signatures it goes
    // -1, 0, 1, -1. With none it stays at -1.
    d->sig_index = d->sig_index + 1 < sig_count(d) ? d->sig_index + 1 : -1;
    show_sig(client, d);
}

void compwin_new_signature(HWND client, CompData* d)
{
    AcctSigNode* s = AcctNewSignature(d->req.account, client);
    if (!s)
        return;
    HWND menu = WinWindowFromID(d->frame, FID_MENU);
    MENUITEM mi{};
    // The submenu is looked up through the frame's menu. If it isn't found, the signature still
    // exists but gets no menu entry.
    if (WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(CMD_SIG_MENU, TRUE), MPFROMP(&mi)) && mi.hwndSubMenu)
    {
        MENUITEM item{MIT_END, MIS_TEXT, 0, (USHORT)d->next_sig_item, 0, 0};
        WinSendMsg(mi.hwndSubMenu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(s->description ? s->description : ""));
    }
    // Counted up even if no entry was inserted, because compwin_choose_signature works out the
    // list position from the ID and the two must stay in step.
    d->next_sig_item++;
}

// ---------------------------------------------------------------------------------------------
// Backups

int compwin_backup_step(int* budget, int* backup)
{
    *backup = 0;
    // A spent budget means that a backup is due. The budget is refilled and the first wait of the
    // next period is taken in the same call.
    if (*budget == 0)
    {
        *budget = COMPWIN_BACKUP_BUDGET;
        *backup = 1;
    }
    // Waits are at most 65 seconds. A budget of 150 is handed out as 65, 65 and 20, and the call
    // after that reports the backup.
    if (*budget < 66)
    {
        int interval = *budget;
        *budget = 0;
        return interval;
    }
    *budget -= 65;
    return 65;
}

void compwin_start_backup_timer(HWND client, CompData* d)
{
    // The first 65 seconds are spent by the timer started on the next line, so they are taken off
    // in advance.
    d->backup_budget = COMPWIN_BACKUP_BUDGET - 65;
    WinStartTimer(0, client, COMPWIN_TIMER, 65000);
}

// Runs on each timer tick: take the next wait, start a backup if one is due, then set the timer
// again for that wait.
void compwin_backup_timer_step(HWND client)
{
    CompData* d = compwin_get_msgdata(client);
    if (!d)
        return;
    int backup = 0;
    int interval = compwin_backup_step(&d->backup_budget, &backup);
    // If the composition is busy or the thread can't start, this backup is dropped. The budget has
    // been refilled by then, so the next attempt comes a full period later.
    if (backup && !d->busy && PlatBeginThread(backup_thread, 64 * 1024, (void*)(uintptr_t)client) < 0)
        log_write(1, 5, "compwin_backup_start: the backup thread could not be started");
    WinStartTimer(0, client, COMPWIN_TIMER, (ULONG)interval * 1000);
}

// Writes the composition as a message file to backup_path. It does nothing while the composition
// is busy, without a body control or with an empty body, so an emptied text doesn't replace the
// last backup.
void CompWinBackup(HWND client)
{
    log_write(4, 1, "CompWinBackup: enter");
    CompData* d = compwin_get_msgdata(client);
    HWND body = WinWindowFromID(client, CW_BODY);
    if (!d || !body || d->busy || d->backup_path.empty() ||
        LONGFROMMR(WinSendMsg(body, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)) <= 0)
        return;
    std::string bo1 = temp_file("bo1");
    int n8 = 0;
    // Converted but without a signature. The row and the 8-bit count go into the headers below, so
    // the body has to be processed before they are written.
    int row = compwin_process_body(client, d, bo1.c_str(), nullptr, 1, 0, &n8);
    // The backup goes to a new file beside the old, renamed over it once complete.
    FILE* out = PlatSafeOpen(d->backup_path.c_str(), "w");
    if (out)
    {
        AcctRecord* acct = d->req.account;
        MsgBuildWriteIdAndFrom(out, acct, d->final_charset);
        compwin_write_addresses(client, out, d, 1, 1);
        compwin_write_addresses(client, out, d, 2, 1);
        compwin_write_addresses(client, out, d, 3, 1);
        if (MsgBuildContext* ctx = MsgBuildContextCreate(acct))
        {
            ctx->has_8bit = n8 > 0;
            ctx->attach_method = d->attach_type;
            ctx->charset_row = row;
            // Flowed text needs its own marking and encoding in the headers; the other wrap modes
            // use the configured default encoding.
            ctx->flowed = ctx->delsp = d->wrap_mode == COMPWIN_WRAP_FLOWED;
            ctx->body_encoding = d->wrap_mode == COMPWIN_WRAP_FLOWED ? 2 : g_global.defenc;
            MsgBuildWriteMimeHeader(out, ctx);
            MsgBuildWriteDate(out);
            char subject[COMPWIN_TEXT_MAX + 1] = "";
            WinQueryWindowText(WinWindowFromID(client, CW_SUBJECT), sizeof subject, subject);
            MsgBuildWriteSubject(out, subject, std::strlen(subject), row);
            MsgBuildWriteBody(out, bo1.c_str(), ctx);
            MsgBuildContextFree(ctx);
        }
        // Passes on whether the stream stayed free of errors, so that an incomplete file is not
        // taken for a finished backup.
        PlatSafeClose(out, !std::ferror(out));
    }
    if (!bo1.empty())
        DosDelete(bo1.c_str());
    log_write(4, 1, "CompWinBackup: exit");
}

// Brings the backup up to date on the calling thread and returns its path, or an empty string if
// there is nothing to print. Account and body text are filled in only for callers that pass a
// pointer.
std::string CompWinPrintBackup(HWND frame, AcctRecord** acct, std::string* body)
{
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    CompData* d = client ? compwin_get_msgdata(client) : nullptr;
    if (!d || d->backup_path.empty())
        return "";
    CompWinBackup(client);
    // CompWinBackup returns no result, so the file's size is what shows whether a backup exists.
    if (FileDirFileSize(d->backup_path.c_str()) == 0)
        return "";
    if (acct)
        *acct = d->req.account;
    if (body)
    {
        HWND mle = WinWindowFromID(client, CW_BODY);
        LONG n = LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
        // Room for four bytes per unit of the reported length plus the terminator: a length of 10
        // gives 41 bytes. A negative length counts as 0, and the string is cut to its real length
        // afterwards.
        body->assign((size_t)std::max<LONG>(n, 0) * 4 + 1, '\0');
        WinQueryWindowText(mle, (LONG)body->size(), body->data());
        body->resize(std::strlen(body->c_str()));
    }
    return d->backup_path;
}

// ---------------------------------------------------------------------------------------------
// Outside editor, Paste Quoted, Include File, canned replies

void compwin_start_ext_edit(HWND client)
{
    if (PlatBeginThread(ext_edit_thread, 64 * 1024, (void*)(uintptr_t)client) < 0)
        log_write(1, 5, "CompWinExtEdit: the editor thread could not be started");
}

// Puts the outside editor's text into a temporary body control under the usual ID, so that code
// looking for CW_BODY finds one. Does nothing if a body control already exists.
// compwin_drop_temp_body is the counterpart that saves the changes and removes it.
void compwin_make_temp_body(HWND client, CompData* d)
{
    if (!d->external_editor || d->ext_body.empty() || WinWindowFromID(client, CW_BODY))
        return;
    HWND body = WinCreateWindow(client, WC_MLE, "", WS_VISIBLE | MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL, 0, 0, 0, 0,
                                client, HWND_TOP, CW_BODY, nullptr, nullptr);
    if (!body)
        return;
    // The size includes the terminating zero of the font name.
    if (*g_global.mlefont)
        WinSetPresParam(body, PP_FONTNAMESIZE, (ULONG)std::strlen(g_global.mlefont) + 1, (PVOID)g_global.mlefont);
    ULONG white = 0xFFFFFF, black = 0;
    WinSetPresParam(body, PP_BACKGROUNDCOLOR, sizeof white, &white);
    WinSetPresParam(body, PP_FOREGROUNDCOLOR, sizeof black, &black);
    WinSendMsg(body, MLM_SETWRAP, MPFROMLONG(TRUE), MPVOID);
    set_body_text(body, read_text(d->ext_body.c_str(), "CompWinExtAnalBody (read)"));
    WinSendMsg(body, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    // Filling the control may count as a change. The flag is cleared so that only later edits make
    // compwin_drop_temp_body write the file.
    WinSendMsg(body, MLM_SETCHANGED, MPFROMLONG(FALSE), MPVOID);
    // The control was created with no size; the relayout gives it its place.
    compwin_relayout(client);
    WinSetWindowPos(body, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW);
}

void compwin_drop_temp_body(HWND client, CompData* d)
{
    // Looks for the control only with an outside editor, so an ordinary composition's body is
    // never destroyed here.
    HWND body = d->external_editor ? WinWindowFromID(client, CW_BODY) : 0;
    if (!body)
        return;
    // The words changed in the check go back to the outside editor's file, which the send reads;
    // written beside it and renamed over it.
    if (WinSendMsg(body, MLM_QUERYCHANGED, MPVOID, MPVOID))
    {
        std::string text = export_body(body, 3), part = d->ext_body + ".new";
        FILE* out = PlatFopen(part.c_str(), "w");
        // Only a complete and flushed write may replace the editor's file.
        bool ok = out && std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
        // fclose stands first in the condition so that it runs even after a failed write; its own
        // result counts too.
        if (out)
            ok = std::fclose(out) == 0 && ok;
        // rename is called directly, so both names are first turned into paths of the host system.
        if (ok && std::rename(PlatPathResolve(part.c_str()).c_str(), PlatPathResolve(d->ext_body.c_str()).c_str()) != 0)
            ok = false;
        // The editor's file is still the old one here, and only the partial new file is removed.
        if (!ok)
        {
            log_io_error(errno ? errno : EIO, "compwin_drop_temp_body", d->ext_body.c_str());
            DosDelete(part.c_str());
        }
    }
    WinDestroyWindow(body);
}

void compwin_on_text_paste_quoted(HWND client)
{
    HWND body = WinWindowFromID(client, CW_BODY);
    CompData* d = compwin_get_msgdata(client);
    if (!body || !d || !WinOpenClipbrd(0))
        return;
    const char* clip = (const char*)WinQueryClipbrdData(0, CF_TEXT);
    // Copied before the clipboard is closed, because the data belongs to the clipboard.
    std::string text = clip ? clip : "";
    WinCloseClipbrd(0);
    if (text.empty())
        return;
    // Quoting works on files, so the text goes out to a temporary file, is quoted there and is
    // read back.
    std::string path = temp_file("paq");
    FILE* f = path.empty() ? nullptr : PlatFopen(path.c_str(), "wb");
    if (!f)
    {
        log_io_error(errno ? errno : ENOENT, "compwin_on_text_paste_quoted", path.c_str());
        log_write(1, 5, "compwin_on_text_paste_quoted: Failed to open input file");
        return;
    }
    std::string plain;
    // The clipboard's CR LF pairs are reduced to LF, the line end the rest of the body code uses.
    for (char ch : text)
        if (ch != '\r')
            plain += ch;
    std::fwrite(plain.data(), 1, plain.size(), f);
    std::fclose(f);
    // Without a prefix in the account, "> " is used.
    QuoteFile(path.c_str(), d->req.account && d->req.account->quote_pre ? d->req.account->quote_pre : "> ", 1);
    insert_at_cursor(body, read_text(path.c_str(), "compwin_on_text_paste_quoted"));
    DosDelete(path.c_str());
}

// Puts the file's text at the cursor of the body control or, if there is none, at the end of the
// outside editor's file. A null name asks the user.
void CompWinOnIncludeFile(HWND client, const char* given)
{
    CompData* d = compwin_get_msgdata(client);
    if (!d)
        return;
    char* chosen = given ? UtilsStrdup(given) : UtilsFileOpenDialog(client, "Select File To Include", "*");
    if (!chosen)
        return;
    FILESTATUS3 st{};
    if (DosQueryPathInfo(chosen, FIL_STANDARD, &st, sizeof st) != 0)
        UtilsErrorNoteAsyncTitle("Attachment Error", "The file does not exist", nullptr);
    else if (HWND body = WinWindowFromID(client, CW_BODY))
        insert_at_cursor(body, read_text(chosen, "CompWinOnIncludeFile (read)"));
    else if (FILE* out = PlatFopen(d->ext_body.c_str(), "a"))
    {
        // Opened for appending, so what the outside editor has written so far is kept.
        std::string text = read_text(chosen, "CompWinOnIncludeFile (read)");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    else
    {
        log_io_error(errno ? errno : ENOENT, "CompWinOnIncludeFile (append)", d->ext_body.c_str());
        UtilsInfoBox(VersionGetProductName(), "Could not include file");
    }
    std::free(chosen);
}

// Inserts the account's reply template number index, counted from 0, then applies what the
// template asks for: cursor position, signature and attachments. An index past the end, or a
// missing body control, does nothing.
void compwin_insert_canned(HWND client, CompData* d, int index)
{
    AcctReplyNode* r = d->req.account ? d->req.account->reply_first : nullptr;
    for (int i = 0; r && i < index; i++)
        r = r->next;
    HWND body = WinWindowFromID(client, CW_BODY);
    if (!r || !r->path || !body)
        return;
    char* path = FileDirMakePath(FDK_ACCT_CREPLIES, d->req.account, nullptr, r->path);
    // The message being answered is handed to the template. A composition without a source passes
    // null.
    char* msg = d->req.source ? MessageFilefile(d->req.source, 1) : nullptr;
    TemplateResult* t = path ? TemplateFillInTemplateFile(d->req.account, path, msg, 0) : nullptr;
    // Read before the insertion moves the cursor. The template's cursor is an offset within its
    // own text: inserted at 120 with offset 15, the cursor goes to 135. A negative offset means
    // that the template sets none.
    LONG at = LONGFROMMR(WinSendMsg(body, MLM_QUERYSEL, MPFROMLONG(MLFQS_MINSEL), MPVOID));
    insert_at_cursor(body, read_text(t && t->file ? t->file : path, "CompWinMLEProc"));
    if (t)
    {
        if (t->cursor >= 0 && !WinSendMsg(body, MLM_SETSEL, MPFROMLONG(at + t->cursor), MPFROMLONG(at + t->cursor)))
            log_vwrite(1, 5, "CompWinMLEProc: Failed to set cursor pos [%d]", t->cursor);
        if (t->signature)
        {
            int n = 0;
            // The signature that is already active is skipped, because compwin_choose_signature
            // would turn it off. The search goes on after a match, so of two signatures with the
            // same name the later one ends up chosen.
            for (AcctSigNode* s = d->req.account->sig_first; s; s = s->next, n++)
                if (s->description && !strcasecmp(s->description, t->signature) && n != d->sig_index)
                    compwin_choose_signature(client, d, CMD_SIG_FIRST + n);
        }
        // Goes through the same path as Attach File, so a missing file is reported and the
        // attachment area opens as usual.
        for (int i = 0; i < t->count; i++)
            compwin_on_attach_file(client, t->attachments[i]);
        // The filled-in copy has been read into the body by now. The account's own template file
        // is not touched.
        if (t->file)
            DosDelete(t->file);
    }
    TemplateResultFree(t);
    std::free(msg);
    std::free(path);
}
