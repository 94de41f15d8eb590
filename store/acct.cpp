// The account record: allocation, defaults, and acct.ini loading and saving.
#include "store/acct.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "address/addrresolve.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/mletext_file.h"
#include "core/sem.h"
#include "core/sound.h"
#include "core/timer.h"
#include "core/utils_str.h"
#include "format/decode.h"
#include "store/acct_pass.h"
#include "store/ini.h"

// Moves mail account settings between an in-memory record and the account's acct.ini. One table,
// kKeys, ties each key to a kind and a field offset, and the functions that set defaults, load,
// save, copy and free walk it and switch on the kind, so a plain setting is added with one row. A
// record is allocated, given defaults, given its directory and only then loaded, because the
// defaults empty the directory and loading keeps present values for many missing keys. The shared
// pointer below names the current account and is cleared when that record is freed.
std::atomic<AcctRecord*> g_acct_current{nullptr};

namespace {

// The kind fixes both the C type found at a row's offset and what a missing key does on loading. A
// new kind needs a look at each switch over it: the default branches in AcctSetDefaults,
// acct_copy_settings and AcctSaveAcctData treat an unknown kind as a heap string, while the load
// switch has no default and would skip it.
enum KeyKind
{
    K_INT,       // int32 field
    K_DOUBLE,    // 8-byte IEEE value
    K_STR,       // string field; missing: the default text
    K_STR_KEEP,  // string field; missing: the field keeps its value
    K_STR_NONEMPTY, // string field replaced only by a stored text that is not empty
    K_SECRET,    // scrambled / protected in the file, clear text in memory
    // The record keeps the stored form, so saving writes it back as it stands, without going
    // through secret_stored as K_SECRET does.
    K_ACCTPASS,  // held as stored
    // Its row carries the offset of dir, so loops that work on strings must leave this kind out or
    // they would change the account's directory.
    K_DISKNAME,  // ACCTDISKNAME: written from the account directory, never read
};

// One row of the table. The order of rows matters beyond the layout of the file: loading RECVPOP3
// looks at recv_smtp, so the RECVSMTP row has to come first.
struct KeyDef
{
    // The spelling is part of the file format. A renamed key makes the value in existing files
    // count as missing.
    const char* key;  // as written
    KeyKind kind;
    // Byte offset from the start of AcctRecord, used through int_at, double_at or str_at. Nothing
    // checks that the field there has the type the kind implies.
    size_t offset;
    // Read for K_INT rows only, and only by AcctSetDefaults; loading leaves the field's present
    // value when the key is missing.
    int32_t int_default;
    // Null in K_INT and K_DOUBLE rows. For K_STR it serves twice, as the start value and as the
    // text for a missing key.
    const char* text_default;
    double double_default;
};

// offsetof makes the compiler reject a field name that does not exist, but not one of the wrong
// type: this macro must name an int32_t field, since 4 bytes are read and written there.
#define I(key, field, def) {key, K_INT, offsetof(AcctRecord, field), def, nullptr, 0}
#define S(key, field, def) {key, K_STR, offsetof(AcctRecord, field), 0, def, 0}
// The empty default is only a start value. AcctSetDefaults gives bogo_prog and bogo_db computed
// paths after its table loop, and the keep rule then preserves them when the file lacks the keys.
#define SK(key, field) {key, K_STR_KEEP, offsetof(AcctRecord, field), 0, "", 0}
// With SIGNATURES_PATH missing or stored empty, the field stays at "sigs" from the defaults
// instead of becoming empty.
#define SN(key, field, def) {key, K_STR_NONEMPTY, offsetof(AcctRecord, field), 0, def, 0}
#define P(key, field) {key, K_SECRET, offsetof(AcctRecord, field), 0, "", 0}
#define D(key, field, def) {key, K_DOUBLE, offsetof(AcctRecord, field), 0, nullptr, def}

// Every key in the order AcctSaveAcctData writes them.
const KeyDef kKeys[] = {
    I("DEFACCT", def_acct, 0),
    S("ACCTNAME", name, ""),
    {"ACCTDISKNAME", K_DISKNAME, offsetof(AcctRecord, dir), 0, "", 0},
    S("FROMEMAIL", from_email, ""),
    S("FROMREAL", from_real, ""),
    I("FROM_FORMAT_OK", from_format_ok, 0),
    S("REPLYEMAIL", reply_email, ""),
    S("REPLYREAL", reply_real, ""),
    SN("PATH_CRVICON", icon_path, ""),
    I("RECVSMTP", recv_smtp, 0),
    I("RECVPOP3", recv_pop3, 0),
    I("RECVAUTH", recv_auth, 0),
    S("POPRECVSERV", pop_recv_serv, ""),
    I("POPRECVPORT", pop_recv_port, 110),
    I("POPUSESECURE", pop_use_secure, 0),
    S("POPRECVID", pop_recv_id, ""),
    P("POPRECVPASS", pop_recv_pass),
    I("IGNORE", ignore, 0),
    I("SIZE", size, 30),
    I("LEAVE", leave, 1),
    I("QUICK", quick, 1),
    I("TIMEOUTRECV", timeout_recv, 0),
    I("USESERVVIEW", use_serv_view, 0),
    S("SMTPPATH", smtp_path, ""),
    I("VALIDATE_RFC822", validate_rfc822, 1),
    I("POLL", poll, 0),
    I("INTERVAL", interval, 130),
    I("SENDPOP", send_pop, 0),
    I("SMTPAUTH", smtp_auth, 0),
    S("SMTPSENDSERV", smtp_send_serv, ""),
    I("SMTPUSESECURE", smtp_use_secure, 0),
    I("SMTPSENDPORT", smtp_send_port, 25),
    I("SMTPSENDCONNMAX", smtp_send_conn_max, 8),
    I("SMTP_ESMTP_AUTH-DIGESTMD5", esmtp_digest_md5, 1),
    I("SMTP_ESMTP_AUTH_CRAMMD5", esmtp_cram_md5, 1),
    I("SMTP_ESMTP_MSG_SIZE", esmtp_msg_size, 0),
    I("TIMEOUTSEND", timeout_send, 0),
    I("SENDAUTH", send_auth, 0),
    S("POPSENDSERV", pop_send_serv, ""),
    I("POPSENDPORT", pop_send_port, 110),
    I("SENDAUTHINSECURE", send_auth_insecure, 0),
    S("POPSENDID", pop_send_id, ""),
    P("POPSENDPASS", pop_send_pass),
    I("SAVEOUT", save_out, 1),
    I("WRAPENABLE", wrap_enable, 1),
    I("WRAPTYPE", wrap_type, 3),
    I("WRAPLEN", wrap_len, 72),
    I("DEFATTTYPE", def_att_type, 1),
    I("SAFTERF", send_after_fetch, 0),
    I("SENDIMM", send_imm, 1),
    I("UNREAD", unread_skip, 0),
    I("MARKTRASHASREAD", mark_trash_read, 0),
    I("VIEWFULL", view_full, 0),
    I("VIEW_BODY", view_body, 1),
    I("VIEW_HEADER", view_header, 0),
    I("DECODEHEADER", decode_header, 0),
    I("SHOW_MSG_AS_HTML", show_msg_as_html, 1),
    I("ADDHDRSUBSET", add_hdr_subset, 0),
    I("PREF_FORWARD", pref_forward, 1),
    I("ADDHEADER", add_header, 1),
    I("PREF_FETCHALL_INCLUDE", fetchall_include, 1),
    {"sVR_LIST_REFRESH_OPEN", K_INT, offsetof(AcctRecord, server_view) + 12 * sizeof(int32_t), 0, nullptr, 0},
    {"sVR_LIST_REFRESH_XFER", K_INT, offsetof(AcctRecord, server_view) + 13 * sizeof(int32_t), 0, nullptr, 0},
    I("NOQUOTE", no_quote, 0),
    S("QUOTEPRE", quote_pre, ">"),
    S("REPLY_HEADER", reply_header, "On $h.date$ $h.fromname$ wrote:"),
    I("SYSBEEP", sys_beep, 1),
    I("WAV", wav, 0),
    S("WAVFILE", wav_file, "corvel.wav"),
    I("PASSPROT", pass_prot, 0),
    {"ACCTPASS", K_ACCTPASS, offsetof(AcctRecord, acct_pass), 0, "", 0},
    I("ATTACH_DETACH_OPT", detach_opt, 1),
    I("ATTACH_DETACH_FILTER", detach_filter, 0),
    S("ATTACH_DETACH_STORE", detach_store, ""),
    I("STARTOPEN", start_open, 0),
    I("STARTSEND", start_send, 0),
    I("STARTFETCH", start_fetch, 0),
    I("MSGID_ENABLE", msgid_enable, 0),
    S("MSGID_VALUE", msgid_value, ""),
    I("EMPTYTRASH", empty_trash, 0),
    I("DAYS", days, 0),
    I("TRUEDEL", true_del, 0),
    I("ASKCLOPROG", ask_close_prog, 0),
    I("ASKCLOCOMP", ask_close_comp, 1),
    I("ASKREPATT", ask_rep_att, 1),
    I("PROMDELMES", prom_del_mes, 1),
    I("PROMDELFOLD", prom_del_fold, 1),
    I("PROMDELACCT", prom_del_acct, 1),
    I("PROMSPELLCANCEL", prom_spell_cancel, 1),
    I("PROMREINDEX", prom_reindex, 1),
    I("PROMFILTDONE", prom_filt_done, 0),
    I("SPELLALWAYS", spell_always, 0),
    I("SKIPCAPS", skip_caps, 0),
    I("SKIPQUOTE", skip_quote, 0),
    I("SKIPNUM", skip_num, 0),
    I("USEEXT", use_ext, 0),
    S("EDITOR", editor, "e.exe"),
    S("ARGS", editor_args, "%s /M"),
    I("TYPE", editor_type, 0),
    I("EDITCOMP", edit_comp, 1),
    I("EDITREAD", edit_read, 0),
    SN("SIGNATURES_PATH", sigs_path, "sigs"),
    SN("SIGNATURES_FILE", sigs_file, "sigs.lst"),
    SN("CANNED_REPLIES_PATH", creplies_path, "creplies"),
    SN("CANNED_REPLIES_FILE", creplies_file, "creplies.lst"),
    S("REXXSEND", rexx_send, ""),
    I("SENDEXIT", send_exit, 0),
    S("REXXRECV", rexx_recv, ""),
    I("RECVEXIT", recv_exit, 0),
    I("RECVBG", recv_bg, 1),
    I("SENDBG", send_bg, 1),
    S("REXXCUSTS", rexx_cust_s, ""),
    I("CUSTS", cust_s, 0),
    S("REXXCUSTF", rexx_cust_f, ""),
    I("CUSTF", cust_f, 0),
    I("CUSTSBG", cust_s_bg, 1),
    I("CUSTFBG", cust_f_bg, 1),
    S("REXXBEGD", rexx_beg_d, ""),
    I("BEGDIAL", beg_dial, 0),
    S("REXXENDD", rexx_end_d, ""),
    I("ENDDIAL", end_dial, 0),
    I("BEGDIALBG", beg_dial_bg, 1),
    I("ENDDIALBG", end_dial_bg, 1),
    I("DIALPAUSE", dial_pause, 60),
    P("PASSPHRASE", pass_phrase),
    P("PASSPHRASEGPG", pass_phrase_gpg),
    S("LOCALUSERGPG", local_user_gpg, ""),
    I("GPGENABLE", gpg_enable, 1),
    I("PGPENABLE", pgp_enable, 0),
    I("USEPHRASE", use_phrase, 1),
    I("REMPHRASE", rem_phrase, 1),
    I("SIGNALL", sign_all, 0),
    I("INCLPUB", incl_pub, 0),
    I("INCLPRINT", incl_print, 0),
    I("SECWARN", sec_warn, 1),
    I("NEXTFOLDERID", next_folder_id, 100),
    {"FILTERS_ENABLE", K_INT, offsetof(AcctRecord, filters) + offsetof(AcctFilterBlock, enabled), 1, nullptr, 0},
    I("ADDRBOOK_WHITELIST", addrbook_whitelist, 0),
    I("MAIL_ANNOUNCE_IF_UNSURE", announce_unsure, 1),
    I("MAIL_ANNOUNCE_IF_SPAM", announce_spam, 1),
    I("BOGOENABLE", bogo_enable, 0),
    I("BOGOUSEFOLDERS", bogo_use_folders, 1),
    SK("BOGOPROG", bogo_prog),
    D("BOGOSPAM", bogo_spam, 0.7),
    D("BOGOUNSURE", bogo_unsure, 0.4),
    SK("BOGODB", bogo_db),
    SK("BOGOARGS", bogo_args),
    I("BOGOACTIONUNSURE", bogo_action_unsure, 0),
    I("BOGOFOLDERUNSURE", bogo_folder_unsure, 10),
    I("BOGOACTIONSPAM", bogo_action_spam, 0),
    I("BOGOFOLDERSPAM", bogo_folder_spam, 9),
    I("BOGOACTIONTRAINGOOD", bogo_action_train_good, 0),
    I("BOGOFOLDERTRAINGOOD", bogo_folder_train_good, 0),
    I("BOGOACTIONTRAINSPAM", bogo_action_train_spam, 0),
    I("BOGOFOLDERTRAINSPAM", bogo_folder_train_spam, 0),
    I("BOGOACTIONADDSUBJECT", bogo_action_add_subject, 0),
    {"BOGOSUBJTEXT", K_STR_KEEP, offsetof(AcctRecord, bogo_subj_text), 0, "[spam]", 0},
};

#undef I
#undef S
#undef SK
#undef SN
#undef P
#undef D

// The three accessors return references, so callers can assign or free through them. They are
// valid only for an offset whose field really has that type, which is why each use sits behind a
// test of the row's kind.
int32_t& int_at(AcctRecord* a, size_t off)
{
    return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(a) + off);
}
double& double_at(AcctRecord* a, size_t off)
{
    return *reinterpret_cast<double*>(reinterpret_cast<char*>(a) + off);
}
// Yields the pointer field itself, not the text, so that UtilsStrReplace and free_text can change
// the pointer held in the record.
char*& str_at(AcctRecord* a, size_t off)
{
    return *reinterpret_cast<char**>(reinterpret_cast<char*>(a) + off);
}

// Overwrites a secret with zero bytes and frees it.
void wipe_free(char* s)
{
    if (!s)
        return;
    // Going through a volatile pointer keeps the compiler from dropping the writes as dead stores
    // just before the free. The loop stops at the first zero byte, so it covers the text and not
    // spare room behind it.
    volatile char* p = s;
    while (*p)
        *p++ = 0;
    std::free(s);
}

// Takes the pointer by reference and leaves it null, so freeing the same field again does nothing.
void free_text(char*& s, bool secret = false)
{
    if (secret)
        wipe_free(s);
    else
        std::free(s);
    s = nullptr;
}

// Returned pointers belong to the record and last only until that field is replaced or the record
// is freed. Null means there is no account or the kind is not an account folder.
const char* acct_kind_dir(const AcctRecord* acct, FileDirKind kind)
{
    if (!acct)
        return nullptr;
    switch (kind)
    {
    case FDK_ACCT_BACKUPS: return acct->backups_dir;
    case FDK_ACCT_CREPLIES: return acct->creplies_path;
    case FDK_ACCT_DROPBOX: return acct->dropbox_dir;
    case FDK_ACCT_HEADERS: return acct->headers_dir;
    case FDK_ACCT_SIGS: return acct->sigs_path;
    case FDK_ACCT: return acct->dir;
    // An empty icon path is reported as null, unlike the other folders, whose text is passed on
    // even when it is empty.
    case FDK_ACCT_ICON: return acct->icon_path && *acct->icon_path ? acct->icon_path : nullptr;
    default: return nullptr;
    }
}

// Without an account the output is left untouched, so the caller's own values stand. wavfile is
// borrowed from the record, not copied.
void acct_sound(const AcctRecord* acct, SoundAcctSettings* out)
{
    if (!acct || !out)
        return;
    out->sysbeep = acct->sys_beep;
    out->wav = acct->wav;
    out->wavfile = acct->wav_file;
}

// A directory of C:\MAIL\ME gives C:\MAIL\ME\acct.ini. Loading and saving both build the path here
// and so meet in the same file.
std::string ini_path(const AcctRecord* acct)
{
    std::string p = acct->dir ? acct->dir : "";
    p += "\\acct.ini";
    // 259 characters and the terminator make 260, the longest path OS/2 takes.
    if (p.size() > 259)
        p.resize(259);
    return p;
}

// The stored form of a secret: protected, else (no key can be had, or too long for the
// protected form) the scrambled form, so that the password is never lost.
char* secret_stored(const char* key, const char* clear)
{
    char* stored = nullptr;
    int rc = AcctProtectSecret(key, clear ? clear : "", &stored);
    if (rc == ACCT_SECRET_DONE && stored)
        return stored;
    // The log line names only the key, never the secret.
    log_vwrite(1, 3, "AcctSaveAcctData: %s kept in the scrambled form", key);
    return AcctScramble(clear ? clear : "", clear ? (int)std::strlen(clear) : 0);
}

// The current account's From address (for the address store).
const char* acct_current_from()
{
    // The shared pointer is loaded once into a local, so the null test and the use see the same
    // record even if another thread changes the current account in between.
    AcctRecord* acct = g_acct_current.load();
    return acct && acct->from_email ? acct->from_email : "";
}

} // namespace

// Functions of the unnamed namespace cannot be called by name from other source files, so these
// registrations are how the folder, sound and address code reach the account's data.
void AcctInstallHooks()
{
    FileDirSetAcctDirFn(acct_kind_dir);
    SoundSetAcctFn(acct_sound);
    ImportTextSetDecodeFn(DecodeTransferFile);
    AddrSetCurrentFromFn(acct_current_from);
}

// Returns null only when both ways of allocating fail. heap_record remembers which one was used,
// because the two kinds of memory must be given back differently in acct_free_record.
AcctRecord* acct_alloc_record()
{
    AcctRecord* acct = nullptr;
    // CM_ALLOCRECORD is told only the bytes beyond the standard RECORDCORE, hence the subtraction.
    // The cast of its result relies on core being the first member of AcctRecord.
    if (HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS))
        acct = (AcctRecord*)PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCRECORD,
                                                   MPFROMLONG(sizeof(AcctRecord) - sizeof(RECORDCORE)), MPFROMLONG(1)));
    if (!acct)
    {
        // Without the folder container, or when it refuses, the record comes from the heap. calloc
        // matters here: AcctSetDefaults frees old strings and tests handles for null, so they must
        // not hold garbage.
        acct = (AcctRecord*)std::calloc(1, sizeof(AcctRecord));
        if (acct)
            acct->heap_record = 1;
    }
    if (!acct)
        log_alloc_error("acct_alloc_record", (unsigned)sizeof(AcctRecord));
    return acct;
}

// Releases what the record points to but not the record itself. The pointers handled here are set
// to null or to what the close and free helpers return, so the record can still be handed to the
// container afterwards.
void acct_free_fields(AcctRecord* acct)
{
    if (!acct)
        return;
    // The table decides which fields are strings, so a new string row is freed without a change
    // here. Strings that have no row of their own are freed one by one below; dir is among them,
    // since its ACCTDISKNAME row is passed over.
    for (const KeyDef& k : kKeys)
        if (k.kind != K_INT && k.kind != K_DOUBLE && k.kind != K_DISKNAME)
            free_text(str_at(acct, k.offset), k.kind == K_SECRET);
    free_text(acct->dir);
    free_text(acct->mail_store);
    free_text(acct->backups_dir);
    free_text(acct->dropbox_dir);
    free_text(acct->headers_dir);
    free_text(acct->gpg_program);
    free_text(acct->pgp_program);
    free_text(acct->remembered_phrase, true);
    free_text(acct->addrbook_text);
    for (ServerSnapEntry* e = acct->kept_list; e;)
    {
        // The successor is fetched before the entry is freed, because e->next cannot be read
        // afterwards. The two loops below follow the same pattern.
        ServerSnapEntry* n = e->next;
        std::free(e->id);
        std::free(e->second);
        std::free(e);
        e = n;
    }
    acct->kept_list = nullptr;
    for (AcctSigNode* s = acct->sig_first; s;)
    {
        AcctSigNode* n = s->next;
        std::free(s->description);
        std::free(s->path);
        std::free(s);
        s = n;
    }
    // sig_default is reset along with the two ends of the list and is not freed on its own.
    acct->sig_first = acct->sig_default = acct->sig_last = nullptr;
    for (AcctReplyNode* r = acct->reply_first; r;)
    {
        AcctReplyNode* n = r->next;
        std::free(r->description);
        std::free(r->path);
        std::free(r);
        r = n;
    }
    acct->reply_first = acct->reply_last = nullptr;
    for (DataStat*& d : acct->classify_stat)
        d = UtilsDataStatFree(d);
    for (DataStat*& d : acct->train_stat)
        d = UtilsDataStatFree(d);
    acct->reindex_event = EventsemClose(acct->reindex_event);
    acct->reindex_mutex = MutexClose(acct->reindex_mutex);
    acct->filters.mutex = MutexClose(acct->filters.mutex);
    acct->mutex = MutexClose(acct->mutex);
    // These are cleared and not freed: acct_set_title points pszIcon at the title buffer inside
    // the record, which is not a heap text.
    acct->core.pszIcon = acct->core.pszText = acct->core.pszName = acct->core.pszTree = nullptr;
}

void acct_free_record(AcctRecord* acct)
{
    if (!acct)
        return;
    // The shared pointer is dropped before anything is freed, so that a later acct_current_from
    // finds no account instead of a released record.
    if (g_acct_current == acct)
        g_acct_current = nullptr;
    acct_free_fields(acct);
    if (acct->heap_record)
    {
        std::free(acct);
        return;
    }
    HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS);
    PRECORDCORE rec = &acct->core;
    // The container takes the address of an array of record pointers, here an array of one.
    // CMA_FREE removes and frees in one step; the message answers with the number of records left,
    // so 0 is a success and only -1 is an error, as for a record that was never inserted. Such a
    // record is then freed by CM_FREERECORD.
    if (cnr && LONGFROMMR(WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&rec), MPFROM2SHORT(1, CMA_FREE))) == -1)
        WinSendMsg(cnr, CM_FREERECORD, MPFROMP(&rec), MPFROMLONG(1));
}

void acct_set_title(AcctRecord* acct)
{
    if (!acct)
        return;
    const char* name = acct->name && *acct->name ? acct->name : "(An Account with No Name)";
    // The first 79 characters, never cutting a UTF-8 character.
    size_t i = 0, chars = 0;
    // A pass adds at most 4 bytes. It starts with i no higher than the buffer size less 6, so i
    // ends no higher than the size less 2 and the terminator always fits.
    while (name[i] && chars < ACCT_NAME_SHOWN && i < sizeof acct->title - 5)
    {
        size_t n = 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. For "ö" (C3 B6) n grows to 2, so
        // "Jörg" counts as 4 characters in 5 bytes. A terminator fails the test, so the loop
        // cannot run past the end of the name.
        while ((((unsigned char)name[i + n]) & 0xC0) == 0x80 && n < 4)
            n++;
        i += n;
        chars++;
    }
    std::memcpy(acct->title, name, i);
    acct->title[i] = 0;
    // The container's text points into the record itself, so it has to be set again if the
    // record's bytes are ever copied to another place.
    acct->core.pszIcon = acct->title;
    UtilsRecordCoreSync(&acct->core);
}

// Can run again on a record already in use: strings are replaced, and mutexes, the event and
// statistics are made only where absent. The folder and filter list pointers are simply
// overwritten, however, so those lists must be empty or owned elsewhere by then.
void AcctSetDefaults(AcctRecord* acct)
{
    if (!acct)
        return;
    acct->core.hptrIcon = IconsGet(1);
    acct->kind = 0;
    acct->new_account = 1;
    acct->id = -1;
    for (const KeyDef& k : kKeys)
    {
        switch (k.kind)
        {
        case K_INT:
            int_at(acct, k.offset) = k.int_default;
            break;
        case K_DOUBLE:
            double_at(acct, k.offset) = k.double_default;
            break;
        case K_DISKNAME:
            break;
        case K_SECRET:
            free_text(str_at(acct, k.offset), true);
            str_at(acct, k.offset) = UtilsStrdup("");
            break;
        // Covers all the remaining string kinds, including ACCTPASS, which starts out empty.
        default:
            UtilsStrReplace(&str_at(acct, k.offset), k.text_default ? k.text_default : "");
        }
    }
    // These assignments must follow the table loop, which has just set the same fields to empty
    // texts. The built path is a heap text freed here, while the folder text for bogo_db is
    // borrowed and not freed.
    char* prog = FileDirMakePath(FDK_EXE, nullptr, nullptr, "bogofilter.exe");
    UtilsStrReplace(&acct->bogo_prog, prog ? prog : "bogofilter.exe");
    std::free(prog);
    const char* db = filedir_kind_dir(FDK_SPAM, nullptr);
    UtilsStrReplace(&acct->bogo_db, db ? db : "");
    UtilsStrReplace(&acct->bogo_args, "");
    UtilsStrReplace(&acct->backups_dir, "");
    UtilsStrReplace(&acct->dropbox_dir, "");
    UtilsStrReplace(&acct->headers_dir, "");
    // The directory is emptied here, so it has to be set after this call and before
    // AcctLoadAcctData or AcctSaveAcctData, which build the file's path from it.
    UtilsStrReplace(&acct->dir, "");
    UtilsStrReplace(&acct->mail_store, "");
    UtilsStrReplace(&acct->addrbook_text, "");
    acct->addrbook_word = -1;
    acct->next = nullptr;
    acct->first_folder = acct->last_folder = nullptr;
    acct->inbox = acct->outbox = acct->sent = acct->trash = acct->dropbox = acct->drafts = nullptr;
    acct->transient = acct->classify = acct->is_spam = acct->is_dubious = acct->templates = nullptr;
    for (int i = 0; i < 2; i++)
    {
        if (!acct->classify_stat[i])
            acct->classify_stat[i] = UtilsDataStatInit();
        if (!acct->train_stat[i])
            acct->train_stat[i] = UtilsDataStatInit();
    }
    acct->filters.first = acct->filters.last = nullptr;
    acct->filters.count = 0;
    acct->filters.words[0] = 1;
    acct->filters.words[1] = 1;
    acct->filters.words[2] = 190;
    if (!acct->filters.mutex)
        MutexCreate(&acct->filters.mutex, nullptr);
    if (!acct->reindex_event)
        EventsemCreate(&acct->reindex_event, nullptr);
    if (!acct->reindex_mutex)
        MutexCreate(&acct->reindex_mutex, nullptr);
    // This also clears elements 12 and 13, which the two sVR_LIST_REFRESH rows set in the loop
    // above. Their default is 0, so nothing changes, but a different default in those rows would
    // be lost here.
    std::memset(acct->server_view, 0, sizeof acct->server_view);
    std::memset(acct->reindex, 0, sizeof acct->reindex);
    acct->fetch_count = acct->receiving_count = acct->sending_count = 0;
    acct->icon_number = 0;
    acct->unread_flag = 0;
    acct->state_words[0] = acct->state_words[1] = 1;
    std::snprintf(acct->fetch_status, sizeof acct->fetch_status, "%s", " Fetch status: Idle");
    std::snprintf(acct->send_status, sizeof acct->send_status, "%s", " Send status: Idle");
    UtilsStrReplace(&acct->name, "");
    // Comes after the name is emptied, so a fresh record shows the placeholder title.
    acct_set_title(acct);
}

// Copies every row except ACCTDISKNAME, so the target keeps its own directory. The account name,
// DEFACCT and NEXTFOLDERID are copied too, and a caller that wants them distinct must set them
// afterwards. The title and the locked flag are not recomputed here.
void acct_copy_settings(AcctRecord* dst, const AcctRecord* src)
{
    if (!dst || !src || dst == src)
        return;
    // The accessors take a non-const record; through this pointer the source is only read.
    auto* from = const_cast<AcctRecord*>(src);
    for (const KeyDef& k : kKeys)
    {
        switch (k.kind)
        {
        case K_INT:
            int_at(dst, k.offset) = int_at(from, k.offset);
            break;
        case K_DOUBLE:
            double_at(dst, k.offset) = double_at(from, k.offset);
            break;
        case K_DISKNAME:
            break;
        default:
        {
            const char* text = str_at(from, k.offset);
            char* copy = UtilsStrdup(text ? text : "");
            // The old text is wiped for both password kinds. The new copy already exists at this
            // point, so the field never refers to freed memory for longer than this step.
            free_text(str_at(dst, k.offset), k.kind == K_SECRET || k.kind == K_ACCTPASS);
            str_at(dst, k.offset) = copy;
        }
        }
    }
}

// Overlays the file's values on a record that already has its defaults and directory. When the
// file is missing or cannot be opened, the record and its title stay as they were.
void AcctLoadAcctData(AcctRecord* acct)
{
    if (!acct)
        return;
    std::string path = ini_path(acct);
    // access needs a path of the host system, so the stored path with backslashes is resolved
    // first; IniOpen gets the unresolved one.
    if (access(PlatPathResolve(path.c_str()).c_str(), F_OK) != 0)
    {
        log_io_error(ENOENT, "AcctLoadAcctData", path.c_str());
        return;
    }
    IniFile* ini = IniOpen(path.c_str());
    if (!ini)
    {
        log_vwrite(1, 5, "AcctLoadAcctData: Could not open INI file for account [%s]", acct->name ? acct->name : "");
        return;
    }
    if (!IniLoad(ini))
        log_vwrite(1, 5, "AcctLoadAcctData: Could not oload INI data for account [%s]", acct->name ? acct->name : "");
    else
    {
        char buf[INI_VALUE_SIZE];
        int32_t recv_pop3_missing = 0;
        for (const KeyDef& k : kKeys)
        {
            switch (k.kind)
            {
            case K_INT:
            {
                int32_t v = 0;
                // A missing number leaves the field alone, unlike a missing K_STR text, which
                // falls back to the table default. The RECVPOP3 and MAIL_ANNOUNCE keys are the
                // exceptions.
                if (IniGetBinary(ini, k.key, 4, &v))
                    int_at(acct, k.offset) = v;
                else if (std::strcmp(k.key, "RECVPOP3") == 0)
                    recv_pop3_missing = 1;
                else if (std::strcmp(k.key, "MAIL_ANNOUNCE_IF_UNSURE") == 0 ||
                         std::strcmp(k.key, "MAIL_ANNOUNCE_IF_SPAM") == 0)
                    int_at(acct, k.offset) = 1;
                // Without a RECVPOP3 key the choice follows from RECVSMTP, already loaded by an
                // earlier row: recv_smtp 0 turns POP3 on, any other value turns it off.
                if (std::strcmp(k.key, "RECVPOP3") == 0 && recv_pop3_missing)
                    acct->recv_pop3 = acct->recv_smtp == 0 ? 1 : 0;
                // The lock is derived and has no key of its own. It is set even when PASSPROT is
                // missing, from the value the field has then.
                if (std::strcmp(k.key, "PASSPROT") == 0)
                    acct->locked = acct->pass_prot ? 1 : 0;
                break;
            }
            case K_DOUBLE:
            {
                double v = 0;
                if (IniGetBinary(ini, k.key, 8, &v))
                    double_at(acct, k.offset) = v;
                break;
            }
            case K_DISKNAME:
                break;
            case K_STR:
                IniGetString(ini, k.key, sizeof buf, buf, k.text_default);
                UtilsStrReplace(&str_at(acct, k.offset), buf);
                break;
            case K_STR_KEEP:
            {
                const char* present = str_at(acct, k.offset);
                std::string keep = present ? present : "";
                // The field's own text serves as the default, so a missing key writes the same
                // text back.
                IniGetString(ini, k.key, sizeof buf, buf, keep.c_str());
                UtilsStrReplace(&str_at(acct, k.offset), buf);
                break;
            }
            case K_STR_NONEMPTY:
                // The empty default makes a missing key and a stored empty text look alike, and
                // both leave the field as it is.
                IniGetString(ini, k.key, sizeof buf, buf, "");
                if (buf[0])
                    UtilsStrReplace(&str_at(acct, k.offset), buf);
                break;
            case K_SECRET:
            {
                IniGetString(ini, k.key, sizeof buf, buf, "");
                char* clear = nullptr;
                AcctRevealSecret(k.key, buf, &clear);
                // The buffer is shared by all rows, so the stored secret is cleared from it at
                // once.
                std::memset(buf, 0, sizeof buf);
                free_text(str_at(acct, k.offset), true);
                // The record takes over the revealed text. If none comes back the field becomes an
                // empty text, never null.
                str_at(acct, k.offset) = clear ? clear : UtilsStrdup("");
                break;
            }
            case K_ACCTPASS:
                IniGetString(ini, k.key, sizeof buf, buf, "");
                UtilsStrReplace(&acct->acct_pass, buf);
                std::memset(buf, 0, sizeof buf);
                break;
            }
        }
        // A stored 0 is turned into 1, the table's default; the sender's header gives 1 as base64.
        if (acct->def_att_type == 0)
            acct->def_att_type = 1;
        // An account password still in the older scrambled form is renewed, so that the next
        // save writes it protected.
        if (acct->acct_pass && *acct->acct_pass && !AcctSecretIsProtected(acct->acct_pass))
        {
            char* clear = nullptr;
            // The old form is replaced only when revealing and protecting both succeed. If either
            // fails, acct_pass keeps the text read from the file and the next save writes that
            // again.
            if (AcctRevealSecret("ACCTPASS", acct->acct_pass, &clear) == ACCT_SECRET_DONE && clear)
            {
                char* renewed = nullptr;
                if (AcctProtectSecret("ACCTPASS", clear, &renewed) == ACCT_SECRET_DONE && renewed)
                {
                    free_text(acct->acct_pass, true);
                    acct->acct_pass = renewed;
                }
            }
            // Runs whether or not the renewal worked, so the clear password does not stay in
            // memory; a null pointer is accepted.
            wipe_free(clear);
        }
    }
    IniClose(ini);
    // The name may have come from the file, so the title is rebuilt. This also happens when
    // IniLoad failed, then from the name already present.
    acct_set_title(acct);
}

// Returns 1 only when the file was written. The setters' results are not looked at, so success is
// decided by IniClose alone.
int AcctSaveAcctData(AcctRecord* acct)
{
    if (!acct)
        return 0;
    log_vwrite(4, 1, "AcctSaveAcctData: saving [%s]", acct->name ? acct->name : "");
    std::string path = ini_path(acct);
    IniFile* ini = IniOpen(path.c_str());
    if (!ini)
    {
        log_vwrite(1, 5, "AcctSaveAcctData: Could not open INI file for account [%s]", acct->name ? acct->name : "");
        return 0;
    }
    for (const KeyDef& k : kKeys)
    {
        switch (k.kind)
        {
        case K_INT:
            IniSetBinary(ini, k.key, 4, &int_at(acct, k.offset));
            break;
        case K_DOUBLE:
            IniSetBinary(ini, k.key, 8, &double_at(acct, k.offset));
            break;
        case K_DISKNAME:
            IniSetString(ini, k.key, acct->dir ? acct->dir : "");
            break;
        case K_SECRET:
        {
            char* stored = secret_stored(k.key, str_at(acct, k.offset));
            IniSetString(ini, k.key, stored ? stored : "");
            // The stored form is wiped right after it is handed over, so IniSetString must have
            // taken its own copy by then.
            wipe_free(stored);
            break;
        }
        // ACCTPASS passes through here with the other strings: it is already held in its stored
        // form and must not be protected a second time.
        default:
        {
            const char* v = str_at(acct, k.offset);
            IniSetString(ini, k.key, v ? v : "");
        }
        }
    }
    // Closing is the step that writes the file, so a write failure shows up only here, after all
    // keys were set.
    if (!IniClose(ini))
    {
        log_vwrite(1, 5, "AcctSaveAcctData: Could not write INI file for account [%s]", acct->name ? acct->name : "");
        // The store stays allocated after a failed close: free it without writing.
        ini->changed = 0;
        IniClose(ini);
        return 0;
    }
    return 1;
}
