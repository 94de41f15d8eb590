// The account settings notebook: the notebook dialog with its pages. Most controls map one to
// one onto a field of the account record and are described by a table per page; the checks
// and the actions that take effect at once are functions of their page.
#include "ui/acct_notebook.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/sound.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/timer.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "core/filedir.h"
#include "format/textscan.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/acct_pass.h"
#include "store/acctdir.h"
#include "store/classify.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message_reply.h"
#include "transport/conn.h"
#include "transport/pgp.h"
#include "ui/filter_dlg.h"
#include "ui/folder_dlg.h"
#include "ui/notebook_page.h"
#include "transport/tunconf.h"

namespace {

// Lets the user edit one account record through a tabbed dialog and puts the old settings back on
// Cancel. AcctSettingsNotebook copies the settings and runs the dialog; book_init inserts a page
// for each usable row of kPages. A row joins a table binding control ids to record offsets with
// optional hooks: init fills what the table cannot, check may refuse and notes old values in
// c.saved, stored finishes after the table has written the record, command and changed react to
// controls. Check hooks rely on seeing the record before the table writes it.
#define CHECK(id, f) {id, NB_CHECK, offsetof(AcctRecord, f), 0, 0}
#define CHECK_NOT(id, f) {id, NB_CHECK_NOT, offsetof(AcctRecord, f), 0, 0}
#define TEXT(id, f) {id, NB_TEXT, offsetof(AcctRecord, f), 0, 0}
#define NUMBER(id, f) {id, NB_NUMBER, offsetof(AcctRecord, f), 0, 0}
#define SPIN(id, f, lo, hi) {id, NB_SPIN, offsetof(AcctRecord, f), lo, hi}
// The fourth place, a lower bound in SPIN, here holds the value that the field takes when this
// button is chosen, so several buttons can share one field.
#define RADIO(id, f, v) {id, NB_RADIO, offsetof(AcctRecord, f), v, 0}

using Binding = NbBinding;
using PageCtx = NbCtx;
using Page = NbPage;

// Reaches a field by its offsetof value, so that tables can name fields. The field must be an
// int32_t; the offset of a text pointer or a double would be read as nonsense.
int32_t& int_at(AcctRecord* a, size_t off)
{
    return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(a) + off);
}

void error_note(const char* title, const char* text)
{
    UtilsErrorNoteTitle(title, text, "");
}

// Statistics blocks: a session and a cumulative record side by side (population, minimum,
// maximum, mean, standard deviation). "Reset to Zero" shows zeros; a page saved with the
// cumulative population reading 0 resets both records.
enum
{
    STAT_FIRST = 212, // session fields 212, 215 ... 224; the cumulative ones one above
    RCV2_RESET = 1547,
    SND2_RESET = 1548,
    CLS_RESET = 1549,
};

struct StatPair
{
    DataStat* run;
    DataStat* kept;
};

// Column 0 is the session, column 1 the cumulative record. Ids step by three per row: the
// cumulative standard deviation has i 3 and col 1, so 212 + 3 * 4 + 1 = 225. The reset button
// passes null for both records, so the UtilsDataStat functions called here must accept null.
void stats_show(HWND page, const DataStat* run, const DataStat* kept)
{
    for (int col = 0; col < 2; col++)
    {
        const DataStat* d = col ? kept : run;
        double v[4] = {UtilsDataStatMin(d), UtilsDataStatMax(d), UtilsDataStatMean(d), UtilsDataStatStdDev(d)};
        bool empty = UtilsDataStatCount(d) == 0;
        WinSetDlgItemText(page, STAT_FIRST + col, std::to_string(UtilsDataStatCount(d)).c_str());
        for (int i = 0; i < 4; i++)
        {
            char text[40];
            std::snprintf(text, sizeof text, "%0.3f", empty ? 0.0 : v[i]);
            WinSetDlgItemText(page, STAT_FIRST + 3 * (i + 1) + col, text);
        }
    }
}

// The zero on the page is the only mark that a reset was asked for: the button changes the display
// alone, and the records are cleared here when the page is stored. A cumulative record that is
// already empty needs no reset.
void stats_store(HWND page, AcctRecord* a, StatPair p)
{
    if (nb_item_text(page, STAT_FIRST + 1) != "0" || UtilsDataStatCount(p.kept) == 0)
        return;
    // Both records are cleared between acquire and release, and the release is made only when the
    // acquire reported success.
    int held = AcctMtxAcquire(a);
    UtilsDataStatReset(p.run);
    UtilsDataStatReset(p.kept);
    if (held)
        AcctMtxRelease(a);
}

// Looks up the record pair of one protocol. A new account, or one without a connection record,
// gives two null pointers, which stats_show displays as zeros.
StatPair slot_stats(AcctRecord* a, int proto)
{
    ConnAcct* t = a->new_account ? nullptr : ConnectionAcctFind(a);
    return t ? StatPair{t->slots[proto].run_stat, t->slots[proto].kept_stat} : StatPair{nullptr, nullptr};
}
StatPair receive_stats(AcctRecord* a)
{
    return slot_stats(a, CONN_PROTO_POP);
}
StatPair send_stats(AcctRecord* a)
{
    return slot_stats(a, CONN_PROTO_SMTP);
}
StatPair classify_stats(AcctRecord* a)
{
    return StatPair{a->classify_stat[0], a->classify_stat[1]};
}

// The statistics of a page: which records, and the id of its reset button.
struct PageStats
{
    ULONG dlg;
    USHORT reset;
    StatPair (*records)(AcctRecord*);
};
// A page gets statistics by having a row here. The dlg numbers must match those in kPages, or
// page_stats does not find the row and the stats hooks do nothing.
const PageStats kPageStats[] = {
    {1101, RCV2_RESET, receive_stats}, {1201, SND2_RESET, send_stats}, {2311, CLS_RESET, classify_stats}};

const PageStats* page_stats(const PageCtx& c)
{
    for (const PageStats& s : kPageStats)
        if (s.dlg == c.page->dlg)
            return &s;
    return nullptr;
}

void stats_init(PageCtx& c)
{
    if (const PageStats* s = page_stats(c))
    {
        StatPair p = s->records(c.acct);
        stats_show(c.hwnd, p.run, p.kept);
    }
}
// False means that the button was not for this hook. On page 1201 only 1548 is taken, although the
// same function also serves pages 1101 and 2311.
bool stats_command(PageCtx& c, USHORT id)
{
    const PageStats* s = page_stats(c);
    if (!s || id != s->reset)
        return false;
    stats_show(c.hwnd, nullptr, nullptr);
    return true;
}
void stats_stored(PageCtx& c)
{
    if (const PageStats* s = page_stats(c))
        stats_store(c.hwnd, c.acct, s->records(c.acct));
}

// ---------------------------------------------------------------------------------------------
// General

enum
{
    GEN_FROM_EMAIL = 105,
    GEN_FROM_REAL = 106,
    GEN_REPLY_EMAIL = 110,
    GEN_REPLY_REAL = 111,
    GEN_NAME = 112,
};

const Binding kGeneral[] = {TEXT(GEN_NAME, name), TEXT(GEN_FROM_EMAIL, from_email), TEXT(GEN_FROM_REAL, from_real),
                            TEXT(GEN_REPLY_EMAIL, reply_email), TEXT(GEN_REPLY_REAL, reply_real)};

// Stops at the first empty field, in table order, and puts the focus there. When all three are
// filled it notes the old From address, which general_stored needs after the record has been
// overwritten.
bool general_check(PageCtx& c)
{
    static const struct
    {
        USHORT id;
        const char* text;
    } kRequired[] = {{GEN_NAME, "You Must Supply \"Description\" Information"},
                     {GEN_FROM_EMAIL, "You Must Supply \"From E-Mail\" Information"},
                     {GEN_FROM_REAL, "You Must Supply \"From Real Name\" Information"}};
    for (const auto& r : kRequired)
        if (nb_item_text(c.hwnd, r.id).empty())
        {
            error_note("Incomplete Information", r.text);
            WinSetFocus(HWND_DESKTOP, WinWindowFromID(c.hwnd, r.id));
            return false;
        }
    c.saved = c.acct->from_email ? c.acct->from_email : "";
    return true;
}

void general_stored(PageCtx& c)
{
    AcctRecord* a = c.acct;
    // Blank reply fields take the From values, so the record holds a reply address and name even
    // when the user gave none.
    if (!a->reply_email || !*a->reply_email)
        UtilsStrReplace(&a->reply_email, a->from_email);
    if (!a->reply_real || !*a->reply_real)
        UtilsStrReplace(&a->reply_real, a->from_real);
    // The address check is passed over when the description and the From address are the same but
    // for case.
    if (strcasecmp(a->name ? a->name : "", a->from_email ? a->from_email : "") != 0)
    {
        // A changed address is checked anew; the previous one comes back when it is refused.
        if (c.saved != (a->from_email ? a->from_email : ""))
            a->from_format_ok = 0;
        a->from_format_ok = MessageCheckFromAddress(a);
        if (!a->from_format_ok)
            UtilsStrReplace(&a->from_email, c.saved.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Receive

enum
{
    RCV_QUICK = 101,
    RCV_POLL = 102,
    RCV_POP = 105,
    RCV_LOCAL = 106,
    RCV_LEAVE = 107,
    RCV_SERVER = 113,
    RCV_PORT = 114,
    RCV_USER = 115,
    RCV_PASSWORD = 116,
    RCV_IGNORE = 117,
    RCV_SERVVIEW = 118,
    RCV_PATH = 122,
    RCV_PLAIN = 128,
    RCV_APOP = 129,
    RCV_RPA = 130,
    RCV_VALIDATE = 131,
    RCV_SECURE = 132,
    RCV_SIZE = 150,
    RCV_INTERVAL = 151,
    RCV_TIMEOUT = 1102,
    RCV_RESET = 1546,
};

// RCV_LEAVE has no row: receive1_stored must compare the box with the old value, which a row would
// already have overwritten. The three login radios share recv_auth as 0, 1 and 2.
const Binding kReceive1[] = {
    CHECK(RCV_POP, recv_pop3),        CHECK(RCV_LOCAL, recv_smtp),       TEXT(RCV_SERVER, pop_recv_serv),
    NUMBER(RCV_PORT, pop_recv_port),  TEXT(RCV_USER, pop_recv_id),       TEXT(RCV_PASSWORD, pop_recv_pass),
    RADIO(RCV_PLAIN, recv_auth, 0),   RADIO(RCV_APOP, recv_auth, 1),     RADIO(RCV_RPA, recv_auth, 2),
    CHECK(RCV_SECURE, pop_use_secure), CHECK(RCV_IGNORE, ignore),        SPIN(RCV_SIZE, size, 1, 1000),
    CHECK(RCV_QUICK, quick),          CHECK(RCV_SERVVIEW, use_serv_view), SPIN(RCV_TIMEOUT, timeout_recv, 15, 900),
    TEXT(RCV_PATH, smtp_path),        CHECK(RCV_VALIDATE, validate_rfc822), CHECK(RCV_POLL, poll),
    SPIN(RCV_INTERVAL, interval, 30, 86400),
};

// "Use secure channel" is offered only when the tunnel has a channel for the server and port.
void secure_follow(HWND page, USHORT server, USHORT port, USHORT secure)
{
    // Reads the page and not the record, so the box follows the typing. An empty port field counts
    // as port 0.
    std::string host = nb_item_text(page, server);
    int p = (int)std::strtol(nb_item_text(page, port).c_str(), nullptr, 10);
    bool has = !host.empty() && SecurityChannelFind(host.c_str(), p) != nullptr;
    // The tick is removed as well as the box disabled, since the binding stores the box on OK and
    // would otherwise keep a channel that the tunnel does not have.
    if (!has)
        nb_set_check(page, secure, false);
    nb_enable(page, secure, has);
}

void receive1_init(PageCtx& c)
{
    nb_set_check(c.hwnd, RCV_LEAVE, c.acct->leave != 0);
    // A stored 0 is shown as 120, as the spin range begins at 15; receive1_stored turns an
    // unchanged 120 back into 0.
    if (c.acct->timeout_recv == 0)
        WinSendDlgItemMsg(c.hwnd, RCV_TIMEOUT, SPBM_SETCURRENTVALUE, MPFROMLONG(120), MPVOID);
    // The button is hidden for a new account because its command saves the server snapshot, which
    // receive1_stored likewise avoids for such an account.
    if (c.acct->new_account)
        WinShowWindow(WinWindowFromID(c.hwnd, RCV_RESET), FALSE);
    secure_follow(c.hwnd, RCV_SERVER, RCV_PORT, RCV_SECURE);
}

void receive1_changed(PageCtx& c, USHORT id, USHORT code)
{
    if ((id == RCV_SERVER || id == RCV_PORT) && code == EN_CHANGE)
        secure_follow(c.hwnd, RCV_SERVER, RCV_PORT, RCV_SECURE);
}

// The reset acts at once: the snapshot is freed and the result saved without waiting for OK. The
// question is asked only when messages are counted as held. Declining still returns true, because
// the button was handled.
bool receive1_command(PageCtx& c, USHORT id)
{
    if (id != RCV_RESET)
        return false;
    AcctRecord* a = c.acct;
    if (a->kept_count > 0)
    {
        char caption[96];
        std::snprintf(caption, sizeof caption, "There are %d messages held on the server", (int)a->kept_count);
        if (!UtilsAskOkCancel(c.hwnd, caption, "Are you sure you want to reset this count to zero?"))
            return true;
    }
    AcctFreeServerSnap(a);
    AcctSaveServerSnap(a);
    return true;
}

bool receive1_check(PageCtx& c)
{
    // Kept as text for receive1_stored, which must know whether the timeout was 0 before the
    // binding wrote the spin value.
    c.saved = std::to_string(c.acct->timeout_recv);
    if (nb_checked(c.hwnd, RCV_LOCAL) && nb_item_text(c.hwnd, RCV_PATH).empty())
    {
        UtilsErrorBoxTitle("Incomplete Information",
                           "You must supply \"Path To Incoming Mail\" information.  Please NOTE: SMTP fetch can be "
                           "EXTREMELY hazardous.  Only use it if you know what you are doing and why you need it!",
                           "");
        return false;
    }
    AcctRecord* a = c.acct;
    // Asked only on the change from on to off, with messages still counted. At this point the
    // record holds the old setting and the box the new one. Declining refuses the page.
    if (a->leave && !nb_checked(c.hwnd, RCV_LEAVE) && a->kept_count > 0)
    {
        char text[400];
        std::snprintf(text, sizeof text,
                      "You have turned off \"Leave All Messages on Server\" and there may be %d messages left on the "
                      "server. If you do not wish to retrieve the previously fetched messages, use Remote Control (F4) "
                      "to delete them.",
                      (int)a->kept_count);
        if (!UtilsAskOkCancel(c.hwnd, g_product_title ? g_product_title : "Corvel", text))
            return false;
    }
    return true;
}

void receive1_stored(PageCtx& c)
{
    AcctRecord* a = c.acct;
    bool leave = nb_checked(c.hwnd, RCV_LEAVE);
    // Once messages are no longer left on the server, the snapshot of those held there is dropped.
    // For a new account this happens in memory only.
    if (a->leave && !leave)
    {
        AcctFreeServerSnap(a);
        if (!a->new_account)
            AcctSaveServerSnap(a);
    }
    // Written only now, since the test above needs the old value.
    a->leave = leave ? 1 : 0;
    // 0 stands for the 120 seconds the spin button shows: kept while left at 120.
    if (c.saved == "0" && a->timeout_recv == 120)
        a->timeout_recv = 0;
}

// ---------------------------------------------------------------------------------------------
// Send

enum
{
    SND_SERVER = 104,
    SND_PORT = 105,
    SND_POP_SERVER = 108,
    SND_POP_PORT = 109,
    SND_USER = 110,
    SND_PASSWORD = 111,
    SND_SMTP = 116,
    SND_POP = 117,
    SND_PASSWORD_AUTH = 128,
    SND_APOP = 129,
    SND_RPA = 130,
    SND_AUTH = 132,
    SND_CONN_MAX = 134,
    SND_INSECURE = 135,
    SND_DIGEST = 181,
    SND_CRAM = 182,
    SND_SIZE = 183,
    SND_SECURE = 1203,
};

const Binding kSend1[] = {
    RADIO(SND_SMTP, send_pop, 0),        RADIO(SND_POP, send_pop, 1),       TEXT(SND_SERVER, smtp_send_serv),
    NUMBER(SND_PORT, smtp_send_port),    SPIN(SND_CONN_MAX, smtp_send_conn_max, 1, 1000),
    CHECK(SND_AUTH, smtp_auth),          CHECK(SND_SECURE, smtp_use_secure), CHECK(SND_DIGEST, esmtp_digest_md5),
    CHECK(SND_CRAM, esmtp_cram_md5),     CHECK(SND_SIZE, esmtp_msg_size),   TEXT(SND_POP_SERVER, pop_send_serv),
    NUMBER(SND_POP_PORT, pop_send_port), RADIO(SND_PASSWORD_AUTH, send_auth, 0), RADIO(SND_APOP, send_auth, 1),
    RADIO(SND_RPA, send_auth, 2),        TEXT(SND_USER, pop_send_id),       TEXT(SND_PASSWORD, pop_send_pass),
    CHECK(SND_INSECURE, send_auth_insecure),
};

// A login is needed to send through POP, or through SMTP with authentication ticked; an
// authentication tick beside the POP choice changes nothing. The enabling of the fields and the
// check on OK both use this one rule.
bool send_needs_login(HWND page)
{
    return nb_checked(page, SND_POP) || (nb_checked(page, SND_SMTP) && nb_checked(page, SND_AUTH));
}

void send1_follow(PageCtx& c)
{
    bool on = send_needs_login(c.hwnd);
    for (USHORT id : {SND_USER, SND_PASSWORD, SND_INSECURE})
        nb_enable(c.hwnd, id, on);
}

void send1_init(PageCtx& c)
{
    send1_follow(c);
    secure_follow(c.hwnd, SND_SERVER, SND_PORT, SND_SECURE);
}

void send1_changed(PageCtx& c, USHORT id, USHORT code)
{
    if ((id == SND_SMTP || id == SND_POP || id == SND_AUTH) && code == BN_CLICKED)
        send1_follow(c);
    if ((id == SND_SERVER || id == SND_PORT) && code == EN_CHANGE)
        secure_follow(c.hwnd, SND_SERVER, SND_PORT, SND_SECURE);
}

// Empty fields are refused only while they are needed; with the login switched off they may stay
// blank.
bool send1_check(PageCtx& c)
{
    if (send_needs_login(c.hwnd) && (nb_item_text(c.hwnd, SND_USER).empty() || nb_item_text(c.hwnd, SND_PASSWORD).empty()))
    {
        error_note("Settings - Send", "Both UserID and Password fields require entry.");
        return false;
    }
    return true;
}

enum
{
    SND2_SENDIMM = 101,
    SND2_SAVEOUT = 118,
    SND2_REFLOW = 119,
    SND2_WRAPLEN = 120,
    SND2_WRAP = 123,
    SND2_WYSIWYG = 124,
    SND2_ATTTYPE = 126,
    SND2_AFTERFETCH = 127,
    SND2_MSGID = 1202,
    SND2_MSGID_VALUE = 1203,
    SND2_FLOWED = 1204,
};

// The radios store wrap_type 1, 2 or 3. The attachment type has no row, because its list position
// is one less than the stored number; send2_init and send2_stored convert it.
const Binding kSend2[] = {
    CHECK(SND2_WRAP, wrap_enable),        RADIO(SND2_REFLOW, wrap_type, 1), RADIO(SND2_WYSIWYG, wrap_type, 2),
    RADIO(SND2_FLOWED, wrap_type, 3),     SPIN(SND2_WRAPLEN, wrap_len, 30, 1000), CHECK(SND2_SAVEOUT, save_out),
    CHECK(SND2_AFTERFETCH, send_after_fetch), CHECK(SND2_SENDIMM, send_imm), CHECK(SND2_MSGID, msgid_enable),
    TEXT(SND2_MSGID_VALUE, msgid_value),
};

void send2_init(PageCtx& c)
{
    static const char* const kTypes[] = {"MIME", "UUEncode", "BinHex"};
    for (const char* t : kTypes)
        WinSendDlgItemMsg(c.hwnd, SND2_ATTTYPE, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
    // List positions count from 0, stored types from 1: type 3 selects position 2, BinHex. A value
    // out of range is clamped, so 0 selects MIME.
    LONG pos = std::clamp<LONG>(c.acct->def_att_type - 1, 0, 2);
    WinSendDlgItemMsg(c.hwnd, SND2_ATTTYPE, LM_SELECTITEM, MPFROMLONG(pos), MPFROMLONG(TRUE));
    stats_init(c);
}

// Stops at the first character that UtilsIsDomainChar refuses. An empty value passes, for the loop
// does not run. The cast keeps bytes above 127 from being passed as negative numbers.
bool send2_check(PageCtx& c)
{
    std::string id = nb_item_text(c.hwnd, SND2_MSGID_VALUE);
    for (char ch : id)
        if (!UtilsIsDomainChar((unsigned char)ch))
        {
            char text[ACCT_FIELD_MAX + 96];
            std::snprintf(text, sizeof text, "The character [%c] is not valid for a Message-Id.\n Input [%s]", ch,
                          id.c_str());
            error_note("Send Behavior", text);
            return false;
        }
    return true;
}

void send2_stored(PageCtx& c)
{
    // With nothing selected the answer is negative, and the stored type stays as it is.
    LONG pos = LONGFROMMR(WinSendDlgItemMsg(c.hwnd, SND2_ATTTYPE, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
    if (pos >= 0)
        c.acct->def_att_type = (int32_t)pos + 1;
    stats_stored(c);
}

// ---------------------------------------------------------------------------------------------
// Preferences, prompts, editor, exits, dialer

const Binding kPrefs2[] = {
    CHECK(107, pass_prot),       CHECK(110, start_open),
    CHECK(111, start_fetch),     CHECK(112, start_send),        CHECK(127, fetchall_include),
    CHECK(119, unread_skip),     CHECK(102, mark_trash_read),   CHECK(115, empty_trash),
    SPIN(101, days, 0, 180),     CHECK(126, true_del),
    {1702, NB_CHECK, offsetof(AcctRecord, server_view) + 12 * sizeof(int32_t), 0, 0}, // SVR_LIST_REFRESH_OPEN
    {1703, NB_CHECK, offsetof(AcctRecord, server_view) + 13 * sizeof(int32_t), 0, 0}, // SVR_LIST_REFRESH_XFER
};

// The account password: held as stored (protected), shown masked as that stored form; a text
// typed over it is stored protected, never as typed.
enum
{
    PRF2_PASSWORD = 108,
};

// Puts the stored form in the field and in c.saved, so that prefs2_check can tell an untouched
// field from a typed one by comparing texts. The limit is set first: a stored form cut short would
// look like a change.
void prefs2_init(PageCtx& c)
{
    c.saved = c.acct->acct_pass ? c.acct->acct_pass : "";
    WinSendDlgItemMsg(c.hwnd, PRF2_PASSWORD, EM_SETTEXTLIMIT, MPFROMSHORT(ACCT_FIELD_MAX), MPVOID);
    WinSetDlgItemText(c.hwnd, PRF2_PASSWORD, c.saved.c_str());
}

bool prefs2_check(PageCtx& c)
{
    std::string typed = nb_item_text(c.hwnd, PRF2_PASSWORD);
    if (typed == c.saved)
        return true;
    char* stored = nullptr;
    // An empty field needs no protecting: it counts as done with stored still null, and the record
    // gets an empty password.
    int rc = typed.empty() ? ACCT_SECRET_DONE : AcctProtectSecret("ACCTPASS", typed.c_str(), &stored);
    // Wipes this copy of the typed text on success and failure alike, before either return below.
    explicit_bzero(typed.data(), typed.size());
    if (rc != ACCT_SECRET_DONE)
    {
        std::free(stored);
        error_note("Account Password", rc == ACCT_SECRET_TOO_LONG ? "The password is too long."
                                                                   : "The password could not be stored safely.");
        return false;
    }
    UtilsStrReplace(&c.acct->acct_pass, stored ? stored : "");
    std::free(stored);
    // The field and c.saved both move to the new stored form. If another page then refuses OK, the
    // next OK finds them equal and does not protect the already protected text a second time.
    c.saved = c.acct->acct_pass;
    WinSetDlgItemText(c.hwnd, PRF2_PASSWORD, c.saved.c_str());
    return true;
}

const Binding kPrompts[] = {
    CHECK(106, ask_close_prog), CHECK(105, ask_close_comp),   CHECK(104, prom_del_acct),
    CHECK(103, prom_del_fold),  CHECK(102, prom_del_mes),     CHECK(1401, prom_spell_cancel),
    CHECK(107, ask_rep_att),    CHECK(108, prom_reindex),     CHECK(109, prom_filt_done),
};

const Binding kRexx[] = {
    CHECK(105, send_exit), TEXT(108, rexx_send),   CHECK_NOT(110, send_bg),
    CHECK(103, recv_exit), TEXT(109, rexx_recv),   CHECK_NOT(111, recv_bg),
    CHECK(113, cust_s),    TEXT(114, rexx_cust_s), CHECK_NOT(115, cust_s_bg),
    CHECK(116, cust_f),    TEXT(117, rexx_cust_f), CHECK_NOT(118, cust_f_bg),
};

bool rexx_check(PageCtx& c)
{
    static const struct
    {
        USHORT box, entry;
        size_t field;
        const char* text;
    } kExits[] = {
        {105, 108, offsetof(AcctRecord, send_exit), "The Send Exit is enabled and there is no script data."},
        {103, 109, offsetof(AcctRecord, recv_exit), "The Receive Exit is enabled and there is no script data."},
        {113, 114, offsetof(AcctRecord, cust_s), "The Custom Send Exit is enabled and there is no script data."},
        {116, 117, offsetof(AcctRecord, cust_f), "The Custom Fetch Exit is enabled and there is no script data."},
    };
    for (const auto& e : kExits)
        if (nb_checked(c.hwnd, e.box) && nb_item_text(c.hwnd, e.entry).empty())
        {
            UtilsErrorNoteAsyncTitle("Missing Data", e.text, "");
            // The box goes back to the record's value and not simply off: a switch that was on
            // before stays ticked, one just ticked is cleared.
            nb_set_check(c.hwnd, e.box, int_at(c.acct, e.field) != 0);
            return false;
        }
    return true;
}

const Binding kDialer[] = {
    CHECK(105, beg_dial), TEXT(108, rexx_beg_d), CHECK_NOT(110, beg_dial_bg), SPIN(112, dial_pause, 10, 3600),
    CHECK(103, end_dial), TEXT(109, rexx_end_d), CHECK_NOT(111, end_dial_bg),
};

// Preferences 1: viewing, forwarding, quoting and the new-mail announcement.
enum
{
    PRF_BEEP = 103,
    PRF_WAV = 104,
    PRF_WAVFILE = 105,
    PRF_SILENT = 107,
    PRF_HTML = 109,
    PRF_HEADER = 114,
    PRF_QUOTE = 116,
    PRF_ADDHEADER = 120,
    PRF_SUBSET = 121,
    PRF_BODY = 124,
    PRF_FULL = 125,
    PRF_INLINE = 1301,
    PRF_ATTACHED = 1302,
    PRF_PLAY = 1561,
};

// The forward radios cover 2 and 1; prefs1_stored adds the 0 for neither. The announcement radios
// have no rows, since three buttons stand for the two fields wav and sys_beep.
const Binding kPrefs1[] = {
    CHECK(PRF_BODY, view_body),       CHECK(PRF_HEADER, view_header),   CHECK(PRF_FULL, view_full),
    CHECK(PRF_HTML, show_msg_as_html), RADIO(PRF_ATTACHED, pref_forward, 2), RADIO(PRF_INLINE, pref_forward, 1),
    CHECK(PRF_ADDHEADER, add_header), CHECK(PRF_SUBSET, add_hdr_subset), CHECK_NOT(PRF_QUOTE, no_quote),
    TEXT(118, quote_pre),             TEXT(1306, reply_header),         TEXT(PRF_WAVFILE, wav_file),
};

// The subset box needs three things at once: not forwarding as an attachment, the add-header box
// ticked, and inline chosen. With neither forward radio chosen, the add-header box is open but its
// subset box is not.
void prefs1_follow(PageCtx& c)
{
    bool full = nb_checked(c.hwnd, PRF_FULL);
    nb_enable(c.hwnd, PRF_HEADER, !full);
    nb_enable(c.hwnd, PRF_BODY, !full);
    bool attached = nb_checked(c.hwnd, PRF_ATTACHED);
    nb_enable(c.hwnd, PRF_ADDHEADER, !attached);
    nb_enable(c.hwnd, PRF_SUBSET, !attached && nb_checked(c.hwnd, PRF_ADDHEADER) && nb_checked(c.hwnd, PRF_INLINE));
    nb_enable(c.hwnd, PRF_PLAY, nb_checked(c.hwnd, PRF_WAV));
}

void prefs1_init(PageCtx& c)
{
    // wav wins when both fields are set; with neither set, the silent button is chosen.
    USHORT announce = c.acct->wav ? PRF_WAV : c.acct->sys_beep ? PRF_BEEP : PRF_SILENT;
    nb_set_check(c.hwnd, announce, true);
    prefs1_follow(c);
}

void prefs1_changed(PageCtx& c, USHORT, USHORT code)
{
    if (code == BN_CLICKED)
        prefs1_follow(c);
}

bool prefs1_command(PageCtx& c, USHORT id)
{
    if (id != PRF_PLAY)
        return false;
    // Plays the name now in the field, so a file can be tried before it is stored.
    SoundPlayFile(nb_item_text(c.hwnd, PRF_WAVFILE).c_str());
    return true;
}

// Keeps SHOW_MSG_AS_HTML as it was before the store.
bool prefs1_check(PageCtx& c)
{
    c.saved = std::to_string(c.acct->show_msg_as_html);
    return true;
}

void prefs1_stored(PageCtx& c)
{
    // The folder shown lists its messages anew when the HTML attachment setting changed.
    if (c.saved != std::to_string(c.acct->show_msg_as_html))
        if (FolderRecord* shown = g_folder_current.load())
        {
            shown->drawn = 0;
            FolderShowFolderMessages(shown);
        }
    // No button carries the value 0, so the absence of both choices is turned into it here.
    if (!nb_checked(c.hwnd, PRF_ATTACHED) && !nb_checked(c.hwnd, PRF_INLINE))
        c.acct->pref_forward = 0;
    // Choosing silent leaves both fields 0, the state in which prefs1_init picks that button
    // again.
    c.acct->sys_beep = nb_checked(c.hwnd, PRF_BEEP) ? 1 : 0;
    c.acct->wav = nb_checked(c.hwnd, PRF_WAV) ? 1 : 0;
}

// Spell Check: the switches and the words skipped, kept in xfile.spl.
enum
{
    SPL_LIST = 106,
    SPL_WORD = 107,
    SPL_ADD = 108,
    SPL_REMOVE = 109,
};

const Binding kSpell[] = {CHECK(105, spell_always), CHECK(104, skip_quote), CHECK(103, skip_caps), CHECK(102, skip_num)};

// xfile.spl of the account directory, of the temporary directory for a new account.
std::string spell_file(const AcctRecord* a)
{
    const char* dir = a->new_account ? filedir_kind_dir(FDK_TEMP, nullptr) : a->dir;
    return PlatPathResolveNew((std::string(dir ? dir : ".") + "\\xfile.spl").c_str());
}

void spell_init(PageCtx& c)
{
    WinSendDlgItemMsg(c.hwnd, SPL_WORD, EM_SETTEXTLIMIT, MPFROMSHORT(ACCT_FIELD_MAX), MPVOID);
    std::ifstream in(spell_file(c.acct));
    std::string word;
    // A file that cannot be opened gives an empty list, as the loop then reads nothing. Carriage
    // returns are stripped, so a file with CR LF line ends gives the same words.
    while (std::getline(in, word))
    {
        while (!word.empty() && (word.back() == '\r' || word.back() == '\n'))
            word.pop_back();
        if (!word.empty())
            WinSendDlgItemMsg(c.hwnd, SPL_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(word.c_str()));
    }
}

// Add and Remove alter the list box alone; spell_stored writes the file, so Cancel leaves the
// stored words as they were.
bool spell_command(PageCtx& c, USHORT id)
{
    if (id == SPL_ADD)
    {
        std::string word = nb_item_text(c.hwnd, SPL_WORD);
        // An empty line would switch checking off for the spell checker: never one in the list.
        word.erase(std::remove_if(word.begin(), word.end(), [](char ch) { return ch == '\r' || ch == '\n'; }),
                   word.end());
        if (!word.empty())
            WinSendDlgItemMsg(c.hwnd, SPL_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(word.c_str()));
        WinSetDlgItemText(c.hwnd, SPL_WORD, "");
        return true;
    }
    if (id == SPL_REMOVE)
    {
        LONG sel = LONGFROMMR(WinSendDlgItemMsg(c.hwnd, SPL_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
        if (sel >= 0)
            WinSendDlgItemMsg(c.hwnd, SPL_LIST, LM_DELETEITEM, MPFROMLONG(sel), MPVOID);
        return true;
    }
    return false;
}

// Builds the whole text from the list box first, writes it to a .new file and renames that over
// xfile.spl. A failed write thus leaves the old words in place, and the partial file is removed.
void spell_stored(PageCtx& c)
{
    std::string text;
    LONG n = LONGFROMMR(WinSendDlgItemMsg(c.hwnd, SPL_LIST, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < n; i++)
    {
        char word[ACCT_FIELD_MAX + 1] = "";
        WinSendDlgItemMsg(c.hwnd, SPL_LIST, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof word), MPFROMP(word));
        if (*word)
            text.append(word).append("\n");
    }
    std::string path = spell_file(c.acct);
    std::string tmp = path + ".new";
    FILE* fp = PlatFopen(tmp.c_str(), "w");
    bool ok = fp && std::fputs(text.c_str(), fp) >= 0;
    // The flush is tried even after a failed fputs, but ok then stays false. It brings out errors,
    // such as a full disk, that a buffered fputs may not report.
    ok = fp && std::fflush(fp) == 0 && ok;
    if (fp)
        std::fclose(fp);
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0)
    {
        std::remove(tmp.c_str());
        log_vwrite(1, 5, "acct_page_spell: Could not write [%s]", path.c_str());
    }
}

// Editor: internal or external, the program, its arguments and its use.
enum
{
    EDT_EDITOR = 104,
    EDT_COMPOSE = 105,
    EDT_READ = 106,
    EDT_BOTH = 107,
    EDT_EXTERNAL = 108,
    EDT_INTERNAL = 109,
    EDT_ARGS = 110,
    EDT_TYPE = 117,
};

const Binding kEditor[] = {RADIO(EDT_INTERNAL, use_ext, 0), RADIO(EDT_EXTERNAL, use_ext, 1), TEXT(EDT_EDITOR, editor),
                           TEXT(EDT_ARGS, editor_args)};

// The two flags become one of three buttons: both set gives EDT_BOTH, and neither set leaves all
// three clear, which editor_stored takes as no change.
void editor_init(PageCtx& c)
{
    nb_fill_program_types(c.hwnd, EDT_TYPE, c.acct->editor_type);
    AcctRecord* a = c.acct;
    if (a->edit_comp && a->edit_read)
        nb_set_check(c.hwnd, EDT_BOTH, true);
    else if (a->edit_comp)
        nb_set_check(c.hwnd, EDT_COMPOSE, true);
    else if (a->edit_read)
        nb_set_check(c.hwnd, EDT_READ, true);
}

void editor_stored(PageCtx& c)
{
    AcctRecord* a = c.acct;
    // An emptied program name brings back the default program, and the default arguments come with
    // it, whatever was typed beside it.
    if (!a->editor || !*a->editor)
    {
        UtilsStrReplace(&a->editor, "e.exe");
        UtilsStrReplace(&a->editor_args, "%s /M");
    }
    a->editor_type = nb_program_type(c.hwnd, EDT_TYPE, a->editor_type);
    if (nb_checked(c.hwnd, EDT_COMPOSE) || nb_checked(c.hwnd, EDT_READ) || nb_checked(c.hwnd, EDT_BOTH))
    {
        a->edit_comp = nb_checked(c.hwnd, EDT_COMPOSE) || nb_checked(c.hwnd, EDT_BOTH);
        a->edit_read = nb_checked(c.hwnd, EDT_READ) || nb_checked(c.hwnd, EDT_BOTH);
    }
}

// Signatures and canned replies: lists of entries whose files and list files change at once.
enum
{
    ENT_LIST = 103,
    ENT_ADD = 104,
    ENT_MODIFY = 105,
    ENT_REMOVE = 106,
    SIG_DEFAULT = 107,
    SIG_DEFAULT_TEXT = 108,
    SIG_CLEAR = 109,
    SIG_PATH = 110,
    SIG_FILE = 111,
    CRP_PATH = 107,
    CRP_FILE = 108,
};

// Each item carries its node's address as its handle, which entry_selected gives back. A freed
// node would leave a stale handle behind, so the list must be refilled after a removal;
// sig_command and crp_command do so before they return. Node needs the members next and
// description.
template <typename Node>
void entries_fill(HWND page, Node* first)
{
    WinSendDlgItemMsg(page, ENT_LIST, LM_DELETEALL, MPVOID, MPVOID);
    for (Node* n = first; n; n = n->next)
    {
        LONG i = LONGFROMMR(WinSendDlgItemMsg(page, ENT_LIST, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                                              MPFROMP(n->description ? n->description : "")));
        WinSendDlgItemMsg(page, ENT_LIST, LM_SETITEMHANDLE, MPFROMLONG(i), MPFROMP(n));
    }
}

// Gives null when nothing is selected; the command hooks then treat Modify and Remove as handled
// and do nothing.
template <typename Node>
Node* entry_selected(HWND page)
{
    LONG sel = LONGFROMMR(WinSendDlgItemMsg(page, ENT_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID));
    if (sel < 0)
        return nullptr;
    return static_cast<Node*>(PVOIDFROMMR(WinSendDlgItemMsg(page, ENT_LIST, LM_QUERYITEMHANDLE, MPFROMLONG(sel), MPVOID)));
}

// Takes the node out of its list (first and last links kept right), deletes its file and frees it.
template <typename Node>
void entry_remove(Node*& first, Node*& last, Node* node)
{
    Node* prev = nullptr;
    // prev trails n by one node. In a list A, B, C, removing C sets B's next to null and last to
    // B; removing a sole node leaves first and last null. A node that is not in the list changes
    // nothing.
    for (Node* n = first; n; prev = n, n = n->next)
        if (n == node)
        {
            (prev ? prev->next : first) = n->next;
            if (last == n)
                last = prev;
            // The file is deleted before the string that names it is freed. A failure to delete it
            // is not reported, and the entry goes all the same.
            if (n->path)
                std::remove(PlatPathResolve(n->path).c_str());
            std::free(n->description);
            std::free(n->path);
            std::free(n);
            return;
        }
}

void sig_show_default(PageCtx& c)
{
    AcctSigNode* d = c.acct->sig_default;
    WinSetDlgItemText(c.hwnd, SIG_DEFAULT_TEXT, d && d->description ? d->description : "");
}

void sig_init(PageCtx& c)
{
    WinSetDlgItemText(c.hwnd, SIG_PATH, c.acct->sigs_path ? c.acct->sigs_path : "");
    WinSetDlgItemText(c.hwnd, SIG_FILE, c.acct->sigs_file ? c.acct->sigs_file : "");
    entries_fill(c.hwnd, c.acct->sig_first);
    sig_show_default(c);
}

// The cases that end in break share the saving and refilling below. A command that needs a
// selection and has none returns true at once, and an unknown id returns false without touching
// the files.
bool sig_command(PageCtx& c, USHORT id)
{
    AcctRecord* a = c.acct;
    AcctSigNode* sel = entry_selected<AcctSigNode>(c.hwnd);
    switch (id)
    {
    case ENT_ADD:
        AcctNewSignature(a, c.hwnd);
        break;
    case ENT_MODIFY:
        if (!sel)
            return true;
        WinDlgBox(HWND_DESKTOP, c.hwnd, acct_edit_signature_dlg_proc, NULLHANDLE, ACCT_DLG_EDIT_ENTRY, sel);
        break;
    case ENT_REMOVE:
        if (!sel)
            return true;
        // Cleared before the node is freed, or sig_default would point at released memory when
        // sig_show_default reads it.
        if (a->sig_default == sel)
            a->sig_default = nullptr;
        entry_remove(a->sig_first, a->sig_last, sel);
        break;
    case SIG_DEFAULT:
        if (!sel)
            return true;
        // Walks the whole list so that the selected node alone keeps the mark, in step with the
        // sig_default pointer.
        for (AcctSigNode* n = a->sig_first; n; n = n->next)
            n->is_default = n == sel;
        a->sig_default = sel;
        break;
    case SIG_CLEAR:
        for (AcctSigNode* n = a->sig_first; n; n = n->next)
            n->is_default = 0;
        a->sig_default = nullptr;
        break;
    default:
        return false;
    }
    acct_save_signatures(a);
    entries_fill(c.hwnd, a->sig_first);
    sig_show_default(c);
    return true;
}

void crp_init(PageCtx& c)
{
    WinSetDlgItemText(c.hwnd, CRP_PATH, c.acct->creplies_path ? c.acct->creplies_path : "");
    WinSetDlgItemText(c.hwnd, CRP_FILE, c.acct->creplies_file ? c.acct->creplies_file : "");
    entries_fill(c.hwnd, c.acct->reply_first);
}

// Works as sig_command does, without a default entry to look after. CRP_PATH has the same number
// as SIG_DEFAULT, 107, so the two pages cannot share one handler.
bool crp_command(PageCtx& c, USHORT id)
{
    AcctRecord* a = c.acct;
    AcctReplyNode* sel = entry_selected<AcctReplyNode>(c.hwnd);
    switch (id)
    {
    case ENT_ADD:
        AcctNewCannedReply(a, c.hwnd);
        break;
    case ENT_MODIFY:
        if (!sel)
            return true;
        WinDlgBox(HWND_DESKTOP, c.hwnd, acct_edit_canned_reply_dlg_proc, NULLHANDLE, ACCT_DLG_EDIT_ENTRY, sel);
        break;
    case ENT_REMOVE:
        if (!sel)
            return true;
        entry_remove(a->reply_first, a->reply_last, sel);
        break;
    default:
        return false;
    }
    acct_save_canned_replies(a);
    entries_fill(c.hwnd, a->reply_first);
    return true;
}

// A double click on an entry modifies it.
void entries_changed(PageCtx& c, USHORT id, USHORT code)
{
    if (id == ENT_LIST && code == LN_ENTER)
        c.page->command(c, ENT_MODIFY);
}

// Mail Classifier 1.
enum
{
    CLS_ENABLE = 102,
    CLS_SPAM = 104,
    CLS_UNSURE = 105,
    CLS_FOLDERS = 108,
};

const Binding kClassifier1[] = {CHECK(127, addrbook_whitelist), CHECK(CLS_ENABLE, bogo_enable),
                                CHECK(CLS_FOLDERS, bogo_use_folders), TEXT(103, bogo_prog), TEXT(106, bogo_db),
                                TEXT(107, bogo_args)};

void classifier1_init(PageCtx& c)
{
    for (auto [id, v] : {std::pair<USHORT, double>{CLS_SPAM, c.acct->bogo_spam}, {CLS_UNSURE, c.acct->bogo_unsure}})
    {
        char text[32];
        // The format rounds to two decimals: 0.123 is shown as 0.12, and 0.12 is then what the
        // page stores.
        std::snprintf(text, sizeof text, "%4.2f", v);
        WinSendDlgItemMsg(c.hwnd, id, EM_SETTEXTLIMIT, MPFROMSHORT(8), MPVOID);
        WinSetDlgItemText(c.hwnd, id, text);
    }
    // With classify set, or a classify folder present, the folders switch is not offered. It is
    // cleared in the record and on the page, so that the binding stores 0 as well.
    if (c.acct->classify || (c.acct->first_folder && FolderFindById(c.acct->first_folder, FOLDER_ID_CLASSIFY)))
    {
        c.acct->bogo_use_folders = 0;
        nb_set_check(c.hwnd, CLS_FOLDERS, false);
        nb_enable(c.hwnd, CLS_FOLDERS, false);
    }
    stats_init(c);
}

void classifier1_stored(PageCtx& c)
{
    c.acct->bogo_spam = std::strtod(nb_item_text(c.hwnd, CLS_SPAM).c_str(), nullptr);
    c.acct->bogo_unsure = std::strtod(nb_item_text(c.hwnd, CLS_UNSURE).c_str(), nullptr);
    // Runs after both thresholds are in the record, so that they are already the new ones during
    // this call; a new account is passed over.
    if (c.acct->bogo_enable && !c.acct->new_account)
        ClassifyMailInit(c.acct, 1);
    stats_stored(c);
}

// Mail Classifier 2: what happens to unsure and spam messages and to trained ones; each folder
// list shows the account's folders with the one of the stored id chosen.
const Binding kClassifier2[] = {
    RADIO(104, bogo_action_unsure, 0),     RADIO(105, bogo_action_unsure, 2),     CHECK(146, announce_unsure),
    RADIO(108, bogo_action_spam, 0),       RADIO(111, bogo_action_spam, 2),       RADIO(113, bogo_action_spam, 3),
    CHECK(109, bogo_action_add_subject),   TEXT(110, bogo_subj_text),             CHECK(147, announce_spam),
    RADIO(132, bogo_action_train_good, 0), RADIO(133, bogo_action_train_good, 4), RADIO(134, bogo_action_train_good, 2),
    RADIO(142, bogo_action_train_spam, 0), RADIO(143, bogo_action_train_spam, 5), RADIO(144, bogo_action_train_spam, 2),
};

// Pairs each list's id with the offset of the folder id it edits. classifier2_init and
// classifier2_stored walk the same table, and int_at demands int32_t fields.
const struct
{
    USHORT id;
    size_t field;
} kClassifierFolders[] = {{106, offsetof(AcctRecord, bogo_folder_unsure)},
                          {112, offsetof(AcctRecord, bogo_folder_spam)},
                          {135, offsetof(AcctRecord, bogo_folder_train_good)},
                          {145, offsetof(AcctRecord, bogo_folder_train_spam)}};

FolderRecord* folder_item(HWND list, LONG i)
{
    return static_cast<FolderRecord*>(PVOIDFROMMR(WinSendMsg(list, LM_QUERYITEMHANDLE, MPFROMLONG(i), MPVOID)));
}

// The item of the folder with the id (-1 when none), or of the current folder (0 when absent).
LONG folder_index(HWND list, int id, const FolderRecord* current)
{
    // A current folder, when given, is matched by its address and the id is ignored; otherwise the
    // id decides. Items with a null handle are passed over.
    LONG n = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < n; i++)
        if (FolderRecord* f = folder_item(list, i); f && (current ? f == current : f->id == id))
            return i;
    return current ? 0 : -1;
}

void classifier2_init(PageCtx& c)
{
    for (const auto& f : kClassifierFolders)
    {
        HWND list = WinWindowFromID(c.hwnd, f.id);
        FolderFillListBox(c.acct->first_folder, list, 0, 0);
        // Id 0 means that no folder was chosen, and an id may also have no item in the list. Both
        // fall back to showing the current folder, which classifier2_stored must then not mistake
        // for a choice.
        LONG show = int_at(c.acct, f.field) ? folder_index(list, int_at(c.acct, f.field), nullptr) : -1;
        nb_select(c.hwnd, f.id, show >= 0 ? show : folder_index(list, 0, g_folder_current.load()));
    }
}

// A list left at the current folder shown for an id not found keeps that id.
void classifier2_stored(PageCtx& c)
{
    for (const auto& f : kClassifierFolders)
    {
        HWND list = WinWindowFromID(c.hwnd, f.id);
        LONG sel = nb_selection(c.hwnd, f.id);
        int32_t& id = int_at(c.acct, f.field);
        // Say id 57 is no longer in the list and the current folder stands at position 3.
        // Selection 3 then leaves 57 alone, while selection 5 stores the id of the folder there.
        // An id that is in the list gives way to whatever is selected.
        bool untouched = (!id || folder_index(list, id, nullptr) < 0) && sel == folder_index(list, 0, g_folder_current.load());
        if (sel >= 0 && !untouched)
            if (FolderRecord* folder = folder_item(list, sel))
                id = folder->id;
    }
}

// Security: the programs found, their switches and pass phrases.
const Binding kSecurity[] = {
    CHECK(122, gpg_enable), CHECK(125, pgp_enable), TEXT(132, local_user_gpg), RADIO(104, use_phrase, 1),
    RADIO(105, use_phrase, 0), TEXT(127, pass_phrase_gpg), TEXT(102, pass_phrase), CHECK(106, rem_phrase),
    CHECK(109, sign_all), CHECK(108, incl_pub), CHECK(107, incl_print), CHECK(110, sec_warn),
};

void security_init(PageCtx& c)
{
    WinSetDlgItemText(c.hwnd, 118, PgpGpgProgram());
    WinSetDlgItemText(c.hwnd, 121, PgpPgpProgram());
    // Each program's switch only where the start-up search found it.
    nb_enable(c.hwnd, 122, *PgpGpgProgram() != 0);
    nb_enable(c.hwnd, 125, *PgpPgpProgram() != 0);
    // The From address is offered in the field only; the record gets it when the page is stored.
    if (!c.acct->local_user_gpg || !*c.acct->local_user_gpg)
        WinSetDlgItemText(c.hwnd, 132, c.acct->from_email ? c.acct->from_email : "");
}

void security_stored(PageCtx& c)
{
    AcctRecord* a = c.acct;
    // Switching off remembering also drops the phrase held in memory. It is overwritten before the
    // free, because free need not clear the bytes, and explicit_bzero is not optimised away as a
    // plain memset could be.
    if (!a->rem_phrase && a->remembered_phrase)
    {
        explicit_bzero(a->remembered_phrase, std::strlen(a->remembered_phrase));
        std::free(a->remembered_phrase);
        a->remembered_phrase = nullptr;
    }
}

const NbFollow kReceive1Follows[] = {{RCV_LEAVE, false, {RCV_RESET, RCV_QUICK}}};
const NbFollow kSend2Follows[] = {{SND2_WRAP, false, {SND2_REFLOW, SND2_WYSIWYG, SND2_FLOWED, SND2_WRAPLEN}}};

// Pages are inserted in this order. A null tab title marks the second page of the topic above it,
// so such a row must stay directly after its first page. The Filters row holds only names and a
// help number, as its dialog procedure is chosen in book_init.
const Page kPages[] = {
    {1050, "General", "General Account Settings", 10201, NB_TABLE(kGeneral), nullptr, general_check,
     general_stored, nullptr, nullptr},
    {1100, "Receive", "Account Receive Transport Settings 1 of 2", 10202, NB_TABLE(kReceive1), receive1_init,
     receive1_check, receive1_stored, receive1_command, receive1_changed, NB_TABLE(kReceive1Follows)},
    {1101, nullptr, "Account Receive Transport Settings 2 of 2", 10202, nullptr, 0, stats_init, nullptr, stats_stored,
     stats_command, nullptr},
    {1200, "Send", "Account Send Transport Settings 1 of 2", 10203, NB_TABLE(kSend1), send1_init, send1_check,
     nullptr, nullptr, send1_changed},
    {1201, nullptr, "Account Send Transport Settings 2 of 2", 10203, NB_TABLE(kSend2), send2_init, send2_check,
     send2_stored, stats_command, nullptr, NB_TABLE(kSend2Follows)},
    {1300, "Preferences", "Account Preference Settings 1 of 2", 10204, NB_TABLE(kPrefs1), prefs1_init, prefs1_check,
     prefs1_stored, prefs1_command, prefs1_changed},
    {1700, nullptr, "Account Preference Settings 2 of 2", 10204, NB_TABLE(kPrefs2), prefs2_init, prefs2_check,
     nullptr, nullptr, nullptr},
    {1400, "Prompts", "Account User Prompt Settings", 10205, NB_TABLE(kPrompts), nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {2309, "Spell Check", "Account Spell Check Settings", 11300, NB_TABLE(kSpell), spell_init, nullptr,
     spell_stored, spell_command, nullptr},
    {1500, "Editor", "Account Editor Settings", 10206, NB_TABLE(kEditor), editor_init, nullptr, editor_stored,
     nullptr, nullptr},
    {2000, "Signatures", "Account Signature Settings", 10301, nullptr, 0, sig_init, nullptr, nullptr, sig_command,
     entries_changed},
    {2100, "Canned Replies", "Account Canned Reply Settings", 10302, nullptr, 0, crp_init, nullptr, nullptr,
     crp_command, entries_changed},
    {FILTER_DLG_PAGE, "Filters", "Account Filter Settings", 10303, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {2311, "Mail Classifier", "Account Spam Filter Settings 1 of 2", 10307, NB_TABLE(kClassifier1),
     classifier1_init, nullptr, classifier1_stored, stats_command, nullptr},
    {2310, nullptr, "Account Spam Filter Settings 2 of 2", 10307, NB_TABLE(kClassifier2), classifier2_init, nullptr,
     classifier2_stored, nullptr, nullptr},
    {2300, "REXX", "Account REXX Settings", 10304, NB_TABLE(kRexx), nullptr, rexx_check, nullptr, nullptr, nullptr},
    {783, "Security", "Account Security Settings", 10306, NB_TABLE(kSecurity), security_init, nullptr,
     security_stored, nullptr, nullptr},
    {2305, "Dialer", "Account Dialer REXX Settings", 10305, NB_TABLE(kDialer), nullptr, nullptr, nullptr, nullptr,
     nullptr},
};

// The notebook's state for the time of one dialog.
struct BookState : NbBook
{
    AcctRecord* acct;
    int filters;
    // Page windows are given pointers into this vector, so it must live as long as the dialog and
    // its elements must not move.
    std::vector<NbParams> params;
};

void book_init(HWND dlg, NbBook* state)
{
    auto* s = static_cast<BookState*>(state);
    AcctRecord* a = s->acct;
    std::string title = "\"" + std::string(a->new_account ? "New Account" : (a->name ? a->name : "")) + "\" Settings";
    WinSetWindowText(dlg, title.c_str());
    HWND book = WinWindowFromID(dlg, ACCT_NOTEBOOK);
    // One slot for each kPages row, so that push_back does not reallocate. A reallocation would
    // leave the pages made earlier with pointers to freed memory.
    s->params.reserve(sizeof kPages / sizeof kPages[0]);
    bool first = true;
    ULONG general = 0, filters_page = 0;
    for (const Page& p : kPages)
    {
        // 783 is the Security page. Without either program it is not inserted, and the settings it
        // edits stay as they are.
        if (p.dlg == 783 && !*PgpGpgProgram() && !*PgpPgpProgram())
            continue;
        s->params.push_back(NbParams{a, a, &p});
        // The Filters page is the filter dialogs' own.
        bool filters = p.dlg == FILTER_DLG_PAGE;
        ULONG id = UtilsNotebookInsertPage(book, p.dlg, filters ? FilterListDlgProc : nb_page_proc, p.tab, p.status,
                                           filters ? static_cast<void*>(a) : &s->params.back(), first);
        if (filters)
            filters_page = id;
        // A page that fails is logged and skipped with first still true, so the next one that
        // succeeds takes the role of first page and general holds its id.
        if (!id)
        {
            log_vwrite(1, 5, "acct_settings_dlg_proc: page [%lu] could not be made", (unsigned long)p.dlg);
            continue;
        }
        if (first)
            general = id;
        first = false;
        // Ties the id the notebook gave to a help number; both pages of a topic share one, as
        // 10202 does for Receive.
        s->page_help.emplace_back(id, p.help);
    }
    s->help = 10201;
    // If the Filters page was asked for but could not be made, the notebook opens as usual on its
    // first page.
    if (s->filters && filters_page)
    {
        WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(filters_page), MPVOID);
        s->help = 10303;
    }
    else if (general)
    {
        HWND page = (HWND)LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(general), MPVOID));
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(page, GEN_NAME));
    }
    UtilsPositionWindow(dlg, 9);
}

// OK: refused while a transfer of the account runs, else every page stores.
bool book_ok(HWND dlg, NbBook* state)
{
    auto* s = static_cast<BookState*>(state);
    // A transfer begun while the notebook was open (a composition sent at once) reads the
    // texts the pages would replace: the pages store nothing until it has ended.
    if (!s->acct->new_account && (acct_busy(s->acct) || __atomic_load_n(&s->acct->fetch_threads, __ATOMIC_ACQUIRE) > 0))
    {
        UtilsInfoBox("Account Settings", "A transfer of this account is running. Wait for it to end (or "
                                         "stop it), then press OK again.");
        return false;
    }
    return UtilsNotebookSavePages(WinWindowFromID(dlg, ACCT_NOTEBOOK), NULLHANDLE) != 0;
}

} // namespace

// Forwards to nb_book_proc, which AcctSettingsNotebook gives to WinDlgBox directly. A dialog run
// with this procedure needs the same kind of NbBook parameter.
MRESULT EXPENTRY acct_settings_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return nb_book_proc(dlg, msg, mp1, mp2);
}

// Gives DID_OK or DID_CANCEL and nothing else. A null account or a failed allocation counts as
// Cancel without a dialog. The record must stay in place while the dialog runs, as the pages hold
// pointers to it.
ULONG AcctSettingsNotebook(HWND owner, AcctRecord* acct, int filters)
{
    if (!acct)
        return DID_CANCEL;
    // What Cancel gives back: the record's settings as the notebook found them.
    AcctRecord* before = static_cast<AcctRecord*>(std::calloc(1, sizeof(AcctRecord)));
    if (!before)
        return DID_CANCEL;
    // Copied before the dialog starts, since some hooks write to the record before it is stored,
    // as classifier1_init and prefs2_check do.
    acct_copy_settings(before, acct);
    BookState state{};
    state.notebook = ACCT_NOTEBOOK;
    state.foreign_dlg = FILTER_DLG_PAGE;
    state.foreign_first = ENT_LIST; // 103 on the Filters page as on both list pages
    state.help = 10201;
    state.unlisted_help = 10200;
    state.init = book_init;
    state.ok = book_ok;
    state.acct = acct;
    state.filters = filters;
    // Cast to the base first: the pointer travels as a void pointer and reaches book_init and
    // book_ok as NbBook, from which they go down to BookState.
    ULONG r = WinDlgBox(HWND_DESKTOP, owner, nb_book_proc, NULLHANDLE, ACCT_DLG_SETTINGS, static_cast<NbBook*>(&state));
    // Covers Cancel and a dialog that could not be made alike. Files already written, such as the
    // signature list or a reset server snapshot, are not taken back by this.
    if (r != DID_OK)
    {
        acct_copy_settings(acct, before);
        r = DID_CANCEL;
    }
    acct_free_fields(before);
    std::free(before);
    return r;
}
