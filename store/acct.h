// The account record: a container record of the folder tree (record core first, then the
// account's fields), its defaults and its mapping to the keys of the account's acct.ini.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/pm/pm.h"
#include "platform/pm/container.h"

struct SemRecord;
struct DataStat;
struct FolderRecord;

// A node of the signature list (sigs.lst).
struct AcctSigNode
{
    char* description;
    char* path;
    int32_t is_default;
    AcctSigNode* next;
};
// A node of the canned-reply list (creplies.lst).
struct AcctReplyNode
{
    char* description;
    char* path;
    AcctReplyNode* next;
};
// An id of a message kept on the server (acct.snp).
struct ServerSnapEntry
{
    char* id;
    char* second;
    ServerSnapEntry* next;
};

// The filter-list block; made and used by the filter module.
struct AcctFilterBlock
{
    void* first;
    void* last;
    int32_t count;
    int32_t enabled;   // FILTERS_ENABLE
    int32_t words[3];  // 1, 1 and 190 at creation
    SemRecord* mutex;
};

enum
{
    ACCT_NAME_SHOWN = 79,  // characters of ACCTNAME shown in the tree
    ACCT_STATUS_TEXT = 256,
};

struct AcctRecord
{
    RECORDCORE core;

    // identity and housekeeping
    int kind;               // 0 for an account (folder records carry 1 here)
    char* name;             // ACCTNAME
    char* dir;              // account directory (a ".act" name relative to the mail store)
    char* mail_store;       // full path of the mail store
    SemRecord* mutex;       // created on first use; NULL until then
    int id;                 // 1.. in load order; -1 in a record that was never loaded
    int next_folder_id;     // NEXTFOLDERID
    char* from_email;       // FROMEMAIL
    char* from_real;        // FROMREAL
    char* reply_email;      // REPLYEMAIL
    char* reply_real;       // REPLYREAL
    int32_t from_format_ok; // FROM_FORMAT_OK
    int32_t new_account;    // 1 in a record made for "Create New Account"
    int32_t def_acct;       // DEFACCT
    char* backups_dir;
    char* dropbox_dir;
    char* headers_dir;
    char* icon_path;        // PATH_CRVICON
    char* sigs_path;        // SIGNATURES_PATH
    char* sigs_file;        // SIGNATURES_FILE
    char* creplies_path;    // CANNED_REPLIES_PATH
    char* creplies_file;    // CANNED_REPLIES_FILE

    // receiving
    int32_t recv_smtp;      // RECVSMTP
    int32_t recv_pop3;      // RECVPOP3
    int32_t recv_auth;      // RECVAUTH
    char* pop_recv_serv;    // POPRECVSERV
    int32_t pop_recv_port;  // POPRECVPORT
    char* pop_recv_id;      // POPRECVID
    char* pop_recv_pass;    // POPRECVPASS (clear text in memory)
    int32_t pop_use_secure; // POPUSESECURE
    int32_t ignore;         // IGNORE
    int32_t size;           // SIZE
    int32_t leave;          // LEAVE
    int32_t kept_count;     // messages left on the server (acct.snp line 1)
    int32_t quick;          // QUICK
    ServerSnapEntry* kept_list;
    int32_t timeout_recv;   // TIMEOUTRECV
    int32_t use_serv_view;  // USESERVVIEW
    volatile int32_t recv_stop;
    char* smtp_path;        // SMTPPATH
    int32_t validate_rfc822; // VALIDATE_RFC822
    int32_t poll;           // POLL
    int32_t interval;       // INTERVAL

    // sending
    int32_t send_pop;       // SENDPOP
    int32_t smtp_auth;      // SMTPAUTH
    char* smtp_send_serv;   // SMTPSENDSERV
    int32_t smtp_send_port; // SMTPSENDPORT
    int32_t smtp_use_secure; // SMTPUSESECURE
    volatile int32_t send_stop;
    int32_t esmtp_digest_md5; // SMTP_ESMTP_AUTH-DIGESTMD5 (the ESMTP option block)
    int32_t esmtp_cram_md5;   // SMTP_ESMTP_AUTH_CRAMMD5
    int32_t esmtp_msg_size;   // SMTP_ESMTP_MSG_SIZE
    int32_t smtp_send_conn_max; // SMTPSENDCONNMAX: session limit of the SMTP connection slot
    int32_t send_auth;      // SENDAUTH
    char* pop_send_serv;    // POPSENDSERV
    int32_t pop_send_port;  // POPSENDPORT
    char* pop_send_id;      // POPSENDID
    char* pop_send_pass;    // POPSENDPASS (clear text in memory)
    int32_t send_auth_insecure; // SENDAUTHINSECURE
    int32_t timeout_send;   // TIMEOUTSEND
    int32_t save_out;       // SAVEOUT
    int32_t wrap_enable;    // WRAPENABLE
    int32_t wrap_type;      // WRAPTYPE
    int32_t wrap_len;       // WRAPLEN
    int32_t def_att_type;   // DEFATTTYPE
    int32_t send_after_fetch; // SAFTERF
    int32_t send_imm;       // SENDIMM

    // reading and composing
    int32_t view_full;      // VIEWFULL
    int32_t view_body;      // VIEW_BODY
    int32_t view_header;    // VIEW_HEADER
    int32_t decode_header;  // DECODEHEADER
    int32_t show_msg_as_html; // SHOW_MSG_AS_HTML
    int32_t pref_forward;   // PREF_FORWARD
    int32_t add_header;     // ADDHEADER
    int32_t add_hdr_subset; // ADDHDRSUBSET
    int32_t fetchall_include; // PREF_FETCHALL_INCLUDE
    int32_t no_quote;       // NOQUOTE
    char* quote_pre;        // QUOTEPRE
    char* reply_header;     // REPLY_HEADER

    // notification, start-up, trash and protection
    int32_t sys_beep;       // SYSBEEP
    int32_t wav;            // WAV
    char* wav_file;         // WAVFILE
    int32_t start_open;     // STARTOPEN
    int32_t start_send;     // STARTSEND
    int32_t start_fetch;    // STARTFETCH
    int32_t msgid_enable;   // MSGID_ENABLE
    char* msgid_value;      // MSGID_VALUE
    int32_t empty_trash;    // EMPTYTRASH
    int32_t days;           // DAYS
    int32_t true_del;       // TRUEDEL
    int32_t unread_skip;    // UNREAD
    int32_t mark_trash_read; // MARKTRASHASREAD
    int32_t pass_prot;      // PASSPROT
    char* acct_pass;        // ACCTPASS, as stored
    int32_t locked;         // 1 while a protected account is not unlocked
    int32_t detach_opt;     // ATTACH_DETACH_OPT
    char* detach_store;     // ATTACH_DETACH_STORE
    int32_t detach_filter;  // ATTACH_DETACH_FILTER

    // spelling, prompts and editor
    int32_t spell_always;   // SPELLALWAYS
    int32_t skip_caps;      // SKIPCAPS
    int32_t skip_quote;     // SKIPQUOTE
    int32_t skip_num;       // SKIPNUM
    int32_t ask_close_prog; // ASKCLOPROG
    int32_t ask_close_comp; // ASKCLOCOMP
    int32_t ask_rep_att;    // ASKREPATT
    int32_t prom_del_mes;   // PROMDELMES
    int32_t prom_del_fold;  // PROMDELFOLD
    int32_t prom_del_acct;  // PROMDELACCT
    int32_t prom_spell_cancel; // PROMSPELLCANCEL
    int32_t prom_reindex;   // PROMREINDEX
    int32_t prom_filt_done; // PROMFILTDONE
    int32_t use_ext;        // USEEXT
    char* editor;           // EDITOR
    char* editor_args;      // ARGS
    int32_t editor_type;    // TYPE
    int32_t edit_comp;      // EDITCOMP
    int32_t edit_read;      // EDITREAD

    // classifier
    int32_t classify_maint_done;
    int32_t addrbook_whitelist; // ADDRBOOK_WHITELIST
    int32_t announce_unsure;    // MAIL_ANNOUNCE_IF_UNSURE
    int32_t announce_spam;      // MAIL_ANNOUNCE_IF_SPAM
    int32_t bogo_enable;        // BOGOENABLE
    int32_t bogo_use_folders;   // BOGOUSEFOLDERS
    char* bogo_prog;            // BOGOPROG
    double bogo_spam;           // BOGOSPAM
    double bogo_unsure;         // BOGOUNSURE
    char* bogo_db;              // BOGODB
    char* bogo_args;            // BOGOARGS
    int32_t bogo_action_unsure; // BOGOACTIONUNSURE
    int32_t bogo_folder_unsure; // BOGOFOLDERUNSURE
    int32_t bogo_action_spam;   // BOGOACTIONSPAM
    int32_t bogo_folder_spam;   // BOGOFOLDERSPAM
    int32_t bogo_action_add_subject; // BOGOACTIONADDSUBJECT
    char* bogo_subj_text;       // BOGOSUBJTEXT
    int32_t bogo_action_train_good; // BOGOACTIONTRAINGOOD
    int32_t bogo_folder_train_good; // BOGOFOLDERTRAINGOOD
    int32_t bogo_action_train_spam; // BOGOACTIONTRAINSPAM
    int32_t bogo_folder_train_spam; // BOGOFOLDERTRAINSPAM
    DataStat* classify_stat[2];     // session, cumulative
    DataStat* train_stat[2];

    // REXX exits, security and dialer
    int32_t send_exit, recv_exit;   // SENDEXIT, RECVEXIT
    int32_t send_bg, recv_bg;       // SENDBG, RECVBG
    char* rexx_send;                // REXXSEND
    char* rexx_recv;                // REXXRECV
    int32_t cust_f, cust_s;         // CUSTF, CUSTS
    int32_t cust_f_bg, cust_s_bg;   // CUSTFBG, CUSTSBG
    char* rexx_cust_f;              // REXXCUSTF
    char* rexx_cust_s;              // REXXCUSTS
    char* gpg_program;              // shown only; not stored
    int32_t gpg_enable;             // GPGENABLE
    char* pgp_program;              // shown only; not stored
    int32_t pgp_enable;             // PGPENABLE
    int32_t use_phrase;             // USEPHRASE
    int32_t rem_phrase;             // REMPHRASE
    char* remembered_phrase;
    char* pass_phrase;              // PASSPHRASE (clear text in memory)
    char* pass_phrase_gpg;          // PASSPHRASEGPG (clear text in memory)
    char* local_user_gpg;           // LOCALUSERGPG
    int32_t sign_all;               // SIGNALL
    int32_t incl_pub;               // INCLPUB
    int32_t incl_print;             // INCLPRINT
    int32_t sec_warn;               // SECWARN
    int32_t beg_dial, end_dial;     // BEGDIAL, ENDDIAL
    int32_t beg_dial_bg, end_dial_bg; // BEGDIALBG, ENDDIALBG
    char* rexx_beg_d;               // REXXBEGD
    char* rexx_end_d;               // REXXENDD
    int32_t dial_pause;             // DIALPAUSE

    // links, lists and run-time state
    AcctRecord* next;               // next account in load order
    FolderRecord* first_folder;     // top-level folders
    FolderRecord* last_folder;
    FolderRecord* inbox;            // special folders (ids 1, 2, 3, 4, 6, 5, 7, 8, 9, 10, 11)
    FolderRecord* outbox;
    FolderRecord* sent;
    FolderRecord* trash;
    FolderRecord* dropbox;
    FolderRecord* drafts;
    FolderRecord* transient;
    FolderRecord* classify;
    FolderRecord* is_spam;
    FolderRecord* is_dubious;
    FolderRecord* templates;
    AcctSigNode* sig_first;
    AcctSigNode* sig_default;
    AcctSigNode* sig_last;
    AcctReplyNode* reply_first;
    AcctReplyNode* reply_last;
    AcctFilterBlock filters;
    int32_t server_view[14];        // [12] SVR_LIST_REFRESH_OPEN, [13] SVR_LIST_REFRESH_XFER
    int32_t reindex[5];
    SemRecord* reindex_event;
    SemRecord* reindex_mutex;
    char* addrbook_text;
    int32_t addrbook_word;
    int32_t fetch_count;
    int32_t fetch_threads;          // fetch threads alive, to their last step (not stored)
    int32_t receiving_count;
    int32_t sending_count;
    int32_t icon_number;            // 1 no unread mail, 2 unread mail in a folder
    int32_t pointer_number;         // pointer slot over the main window (3 wait while filters
                                    // or a re-index run; 0 or 1 the arrow); not stored
    int32_t unread_flag;
    int32_t state_words[2];
    char fetch_status[ACCT_STATUS_TEXT];
    char send_status[ACCT_STATUS_TEXT];
    int32_t heap_record;            // made outside a container (freed with free())
    char title[ACCT_NAME_SHOWN * 4 + 1]; // the record core's text
};

// The account selected in the folder tree (NULL when none). Set on the main thread, read by
// composition, filter and address threads.
extern std::atomic<AcctRecord*> g_acct_current;

// A new zero-filled account record from the folder tree container (a heap record when there
// is none); NULL when memory runs out. acct_free_record frees its fields and the record (free
// the account's folder records first: removing the account from the container frees the
// records still under it).
AcctRecord* acct_alloc_record();
void acct_free_record(AcctRecord* acct);
// Frees every owned field (the record itself stays).
void acct_free_fields(AcctRecord* acct);

// Fills a record just allocated with the defaults of every key (new-account flag 1, id -1).
void AcctSetDefaults(AcctRecord* acct);
// Copies the value of every acct.ini key from src into dst (texts as new copies, the old ones
// freed; secrets wiped first): a snapshot of the settings and its restore.
void acct_copy_settings(AcctRecord* dst, const AcctRecord* src);
// Reads acct.ini of the account directory into the record.
void AcctLoadAcctData(AcctRecord* acct);
// Writes every key into a new acct.ini (private, 0600). 1 when written, 0 when the file could
// not be written (logged; the old file stays).
int AcctSaveAcctData(AcctRecord* acct);
// Sets the record core's text from the name and synchronises the core.
void acct_set_title(AcctRecord* acct);

// Installs the account lookups of the modules below (directory kinds, sound settings, the
// current From address of the address store).
void AcctInstallHooks();
