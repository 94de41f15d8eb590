// SMTP client: log-on, authentication and the message transaction.
#include "transport/smtp.h"

#include <openssl/crypto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/rbt.h"
#include "core/settings.h"
#include "core/timer.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/addrlist.h"
#include "format/encode.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "store/sendq.h"
#include "transport/acct_dispatch.h"
#include "transport/neterr.h"
#include "transport/sasl.h"
#include "transport/tunnel.h"

namespace {

void status(ConnectionObject* conn, const char* text)
{
    MainWinSetSendStatus(text, conn->acct);
}


// Clears the whole buffer, not just the current text, so that no tail of a longer secret stays
// behind. OPENSSL_cleanse is used because a plain memset may be optimised away.
void wipe_cmd(ConnectionObject* conn)
{
    OPENSSL_cleanse(conn->cmd_buf, sizeof conn->cmd_buf);
}

// Sends the command (with send) and reads the whole reply; lines (when given) receive every
// line. The reply line and reply text hold the last line. The reply class (SMTP_REPLY_*);
// nothing is logged or reported here.
int smtp_exchange(ConnectionObject* conn, int send, std::vector<std::string>* lines)
{
    if (!conn || conn->state != CONN_STATE_ESTABLISHED)
        return SMTP_REPLY_FAILED;
    // ConnectionSendLine and ConnectionRecvLine report success as 2, so any other value counts as
    // a failed exchange. With send 0 nothing is written and only a reply is read, which is how
    // smtp_connect_logon takes the greeting.
    if (send && ConnectionSendLine(conn) != 2)
        return SMTP_REPLY_FAILED;
    for (;;)
    {
        if (ConnectionRecvLine(conn) != 2)
            return SMTP_REPLY_FAILED;
        // The text is copied into lines at once, because the next round of the loop receives into
        // the same buffer.
        const char* line = UtilsStrBufData(conn->reply_text);
        if (lines)
            lines->emplace_back(line);
        // "250-..." continues the reply; the last line has a blank (or nothing) there.
        if (!(std::strlen(line) > 3 && line[3] == '-'))
            break;
    }
    // Only the first character of the last line decides: 550 is permanent, 450 is transient, and
    // all else is OK, including 250, 334, 354 and an empty line. Callers that need a particular
    // positive reply must therefore look at reply_line themselves, as auth_start and
    // smtp_send_file do.
    char c = conn->reply_line[0];
    return c == '5' ? SMTP_REPLY_PERMANENT : c == '4' ? SMTP_REPLY_TRANSIENT : SMTP_REPLY_OK;
}

// smtp_send_test_result with the reply class (SMTP_REPLY_*) kept.
int smtp_result(ConnectionObject* conn, int send, const char* desc, std::vector<std::string>* lines = nullptr)
{
    if (!conn || conn->state != CONN_STATE_ESTABLISHED)
        return SMTP_REPLY_FAILED;
    // Kept for the error line below. For a command sent by send_secret this is the masked text, so
    // the log names the command without its secret.
    std::string shown = ConnectionCommandShown(conn);
    int r = smtp_exchange(conn, send, lines);
    if (r == SMTP_REPLY_FAILED)
    {
        status(conn, " ERROR: Check error log");
        return SMTP_REPLY_FAILED;
    }
    if (r == SMTP_REPLY_OK)
        return SMTP_REPLY_OK;
    // A transient reply leaves the status text alone, since many callers carry on after it and set
    // a status of their own. It is still logged and passed to NetErr like a permanent one.
    if (r == SMTP_REPLY_PERMANENT)
        status(conn, " ERROR: Check error log");
    // The line end is cut from a copy, so reply_line stays as received for callers that examine it
    // afterwards.
    char reply[CONN_BUF_SIZE];
    std::snprintf(reply, sizeof reply, "%s", conn->reply_line);
    UtilsStrCutEol(reply);
    log_vwrite(1, LOG_TYPE_ERROR, "smtp_send_test_result<%d>: %s error [%s]. Last command [%s]", conn->seq,
               r == SMTP_REPLY_PERMANENT ? "permanent" : "transient", reply, shown.c_str());
    char detail[300];
    std::snprintf(detail, sizeof detail, "%s %s", " This is an error that resulted from", desc ? desc : "");
    NetErr(conn->acct, reply, detail);
    return r;
}

// A positive or transient reply: the exchange goes on.
bool accepted(int r)
{
    return r == SMTP_REPLY_OK || r == SMTP_REPLY_TRANSIENT;
}

// The last reply line without its line end.
std::string reply_of(const ConnectionObject* conn)
{
    char reply[CONN_BUF_SIZE];
    std::snprintf(reply, sizeof reply, "%s", conn->reply_line);
    UtilsStrCutEol(reply);
    return reply;
}

// A 421 reply: the server is closing the connection, whatever command it answers.
bool closing(const ConnectionObject* conn)
{
    const char* l = conn->reply_line;
    // The fourth character must not be a digit: "421 closing", "421-closing" and a bare "421"
    // match, while "4210" does not.
    return std::strncmp(l, "421", 3) == 0 && !(l[3] >= '0' && l[3] <= '9');
}

bool begins_334(const ConnectionObject* conn)
{
    // The blank is part of the test because the challenge is read from reply_line + 4, just past
    // "334 ".
    return std::strncmp(conn->reply_line, "334 ", 4) == 0;
}

// Returns an empty string when the encoder gives nothing. The encoder's buffer is wiped before it
// is freed, since it may hold a password. The returned string is a second copy, which a caller
// with secret input has to wipe itself.
std::string b64(const std::string& s)
{
    unsigned int size = 0;
    char* enc = Base64Encode(s.data(), (int)s.size(), nullptr, &size);
    std::string r = enc ? std::string(enc, size) : std::string();
    if (enc)
    {
        OPENSSL_cleanse(enc, size);
        std::free(enc);
    }
    return r;
}

// Sends a line whose text is secret: logs show shown instead.
int send_secret(ConnectionObject* conn, const std::string& text, const char* shown, const char* desc)
{
    // The text goes straight into the command buffer, at most 988 characters and the closing zero.
    std::snprintf(conn->cmd_buf, 989, "%s", text.c_str());
    // Has to stand between filling the buffer and the exchange, because smtp_result asks for the
    // text to show before it sends.
    ConnectionMaskCommand(conn, shown);
    int r = smtp_result(conn, 1, desc);
    // Runs whatever the reply was, so the secret does not stay in the connection until the next
    // command overwrites it.
    wipe_cmd(conn);
    return r;
}

// Ends a challenge exchange the client cannot or will not go on with (RFC 4954 "*").
void cancel_auth(ConnectionObject* conn)
{
    // The server is still waiting for a response line at this point, and an ordinary command would
    // be taken as that response. The reply to "*" is read but not judged; leaving it unread would
    // make it look like the answer to the next command.
    ConnectionFormatCommand(conn, "*");
    smtp_result(conn, 1, "AUTH cancel");
}

// An address that can go into "<...>" unchanged.
bool address_ok(const char* a)
{
    // Null and empty are refused, and smtp_send_file has to let an empty sender through on its
    // own.
    if (!a || !*a)
        return false;
    // Characters are compared as unsigned, so bytes above 127 pass while blanks, control
    // characters and DEL are refused. A line break inside an address would otherwise end the
    // command and start another, and a ">" would close the brackets early.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(a); *p; p++)
        if (*p <= ' ' || *p == '<' || *p == '>' || *p == 127)
            return false;
    return true;
}

int ask_insecure_auth(AcctRecord* acct)
{
    (void)acct;
    return UtilsAskOkCancel(0, "Insecure Authentication",
                            "The server offers only a log-on that sends the password without encryption.\n"
                            "OK to log on anyway, Cancel to stop.");
}

} // namespace

// Stores the new options in *place and returns the same pointer. *place is cleared first, so a
// failed allocation leaves null there and not an old value. The memory comes from malloc and has
// to be released with free.
SmtpOptions* SmtpOptionsCreate(SmtpOptions** place)
{
    if (!place)
        return nullptr;
    *place = nullptr;
    auto* o = static_cast<SmtpOptions*>(std::malloc(sizeof(SmtpOptions)));
    if (!o)
        return nullptr;
    o->digest_md5 = 1;
    o->cram_md5 = 1;
    o->msg_size = 0;
    *place = o;
    return o;
}

// Folds the reply classes into yes or no: 250 and 450 both give 1, while 550 and a broken
// connection give 0. Code that must tell a transient reply from a positive one calls smtp_result
// instead.
int smtp_send_test_result(ConnectionObject* conn, int send, const char* desc)
{
    int r = smtp_result(conn, send, desc);
    return accepted(r);
}

namespace {

// What one log-on mechanism came to.
enum AuthOutcome
{
    AUTH_DONE,    // logged on
    AUTH_PASS,    // not logged on; the state of the exchange is left as it was
    AUTH_REFUSED, // the server refused this way: later mechanisms may be tried again
    AUTH_FAILED,  // not logged on; mechanisms that need a clean start are passed over
    AUTH_ABORT,   // the log-on ends here, failed
};

// Reports a reply that should have been a 334 challenge.
void no_challenge(ConnectionObject* conn, const char* detail)
{
    // Reports here because smtp_result stays silent about a reply of the OK class, such as a 250
    // where a 334 was due.
    NetErr(conn->acct, conn->reply_line, detail);
    status(conn, " ERROR:  Check error log");
}

// Sends an AUTH command and reads its challenge: true when the reply line holds one. Else
// false with *outcome set: refused when the server refused the command, no_challenge when it
// answered without a 334 (reported). bracketed: the log shows the command in [].
bool auth_start(ConnectionObject* conn, const char* command, bool bracketed, const char* desc,
                const char* no_challenge_detail, AuthOutcome refused, AuthOutcome no_challenge_outcome,
                AuthOutcome* outcome)
{
    ConnectionFormatCommand(conn, "%s", command);
    log_vwrite(2, LOG_TYPE_INFO, bracketed ? "<%d> [%s]" : "<%d> %s", conn->seq, conn->cmd_buf);
    // Permanent replies and failed exchanges end here and were already reported by smtp_result. A
    // transient reply passes this test and is caught by the 334 check below, so it yields
    // no_challenge_outcome and not refused.
    if (!accepted(smtp_result(conn, 1, desc)))
    {
        *outcome = refused;
        return false;
    }
    if (!begins_334(conn))
    {
        no_challenge(conn, no_challenge_detail);
        *outcome = no_challenge_outcome;
        return false;
    }
    return true;
}

// DIGEST-MD5 (RFC 2831), the server's rspauth checked.
AuthOutcome auth_digest_md5(ConnectionObject* conn, const char*, const char*)
{
    static const char* const kError = " SMTP auth digest-md5 Error: Check logfile.log";
    AuthOutcome outcome;
    // A refused command gives AUTH_PASS, so CRAM-MD5 is tried next. An answer without a challenge
    // gives AUTH_FAILED, which makes authenticate pass over CRAM-MD5 and go on to LOGIN.
    if (!auth_start(conn, "AUTH DIGEST-MD5", false, "AUTH DIGEST-MD5 command", kError, AUTH_PASS, AUTH_FAILED,
                    &outcome))
        return outcome;
    DigestChallenge* dc = sendauth_dgmd5_create();
    // This value stands for the two branches below that set none: a refused response, and an
    // accepted one that is not followed by the second 334.
    outcome = AUTH_PASS;
    log_vwrite(3, LOG_TYPE_INFO, "<%d> %s", conn->seq, conn->reply_line + 4);
    char* resp = sendauth_dgmd5_response(dc, conn->acct, conn->reply_line + 4);
    if (!resp)
    {
        // No response could be built although the server expects one, so the exchange is closed
        // before another mechanism starts.
        cancel_auth(conn);
        outcome = AUTH_FAILED;
    }
    else
    {
        log_vwrite(3, LOG_TYPE_INFO, "<%d> b64<response>", conn->seq);
        int r = send_secret(conn, resp, "b64<response>", "b64<response>");
        // The wipe needs strlen and therefore has to come before the free.
        OPENSSL_cleanse(resp, std::strlen(resp));
        std::free(resp);
        if (!accepted(r))
            ;
        else if (!begins_334(conn))
            no_challenge(conn, kError);
        else if (!sendauth_dgmd5_rspauth(dc, conn->reply_line + 4))
        {
            // The server did not prove that it knows the password.
            log_vwrite(1, LOG_TYPE_ERROR, "smtp_logon<%d>: AUTH DIGEST-MD5 server response is wrong", conn->seq);
            NetErr(conn->acct, "DIGEST-MD5 server authentication failed",
                   "The server's rspauth value does not match the password");
            status(conn, " ERROR:  Check error log");
            cancel_auth(conn);
            // AUTH_ABORT makes authenticate return -1 at once. With a milder outcome, LOGIN or
            // PLAIN would go on to hand the password to a server that has just failed to prove
            // that it knows it.
            outcome = AUTH_ABORT;
        }
        else
        {
            // The second challenge carries rspauth and asks for nothing more, so an empty line
            // answers it. The reply to that line decides the log-on.
            ConnectionFormatCommand(conn, "%s", "");
            if (!accepted(smtp_result(conn, 1, "b64<response>")))
                outcome = AUTH_FAILED;
            else
            {
                log_vwrite(3, LOG_TYPE_INFO, "<%d> [%s]", conn->seq, conn->reply_line);
                outcome = AUTH_DONE;
            }
        }
    }
    // Each path after sendauth_dgmd5_create comes through here; an early return above would leak
    // the challenge.
    sendauth_dgmd5_free(dc);
    return outcome;
}

// CRAM-MD5 (RFC 2195).
AuthOutcome auth_cram_md5(ConnectionObject* conn, const char*, const char*)
{
    static const char* const kError = " SMTP AUTH CRAM-MD5 ERROR: Check logfile.log";
    AuthOutcome outcome;
    // A refused command gives AUTH_REFUSED, which clears an earlier failure in authenticate. PLAIN
    // can then still be tried after a DIGEST-MD5 that failed.
    if (!auth_start(conn, "AUTH CRAM-MD5", false, "AUTH CRAM-MD5 command", kError, AUTH_REFUSED, AUTH_FAILED,
                    &outcome))
        return outcome;
    log_vwrite(3, LOG_TYPE_INFO, "<%d> %s", conn->seq, conn->reply_line);
    char resp[1500];
    do_cram_md5(conn->acct, conn->reply_line + 4, -1, resp, sizeof resp);
    log_vwrite(3, LOG_TYPE_INFO, "<%d> b64<response>", conn->seq);
    int r = send_secret(conn, resp, "b64<response>", "b64<response>");
    // Wipes the whole array, so nothing of the response is left on the stack. send_secret has
    // already cleared the connection's copy.
    OPENSSL_cleanse(resp, sizeof resp);
    if (!accepted(r))
        return AUTH_FAILED;
    log_vwrite(3, LOG_TYPE_INFO, "<%d> [%s]", conn->seq, conn->reply_line);
    return AUTH_DONE;
}

// LOGIN: the user name and the password, each in base64 after a 334.
AuthOutcome auth_login(ConnectionObject* conn, const char* id, const char* pass)
{
    AuthOutcome outcome;
    // Both ways of getting no challenge leave the failure state as it was, so PLAIN follows unless
    // an earlier mechanism failed.
    if (!auth_start(conn, "AUTH LOGIN", true, "AUTH LOGIN", " SMTP AUTH LOGIN ERROR: Check logfile.log", AUTH_PASS,
                    AUTH_PASS, &outcome))
        return outcome;
    std::string user = b64(id);
    ConnectionFormatCommand(conn, "%s", user.c_str());
    log_vwrite(3, LOG_TYPE_INFO, "<%d> [%s]", conn->seq, conn->cmd_buf);
    // Only the user name has gone out so far, so a refusal here clears the failure state and PLAIN
    // gets its turn.
    if (!accepted(smtp_result(conn, 1, "<username>")))
        return AUTH_REFUSED;
    // The password may follow only a second 334. After any other reply the server is not asking
    // for it, and the line would be read as a command.
    if (!begins_334(conn))
    {
        status(conn, " ERROR: Check error log");
        return AUTH_FAILED;
    }
    log_vwrite(3, LOG_TYPE_INFO, "<%d> b64<password>", conn->seq);
    std::string p = b64(pass);
    int r = send_secret(conn, p, "b64<password>", "b64<password>");
    // Clears the encoded password whatever the reply was; base64 hides nothing.
    OPENSSL_cleanse(&p[0], p.size());
    if (!accepted(r))
    {
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_logon<%d>: AUTH LOGIN failed.", conn->seq);
        return AUTH_FAILED;
    }
    log_vwrite(2, LOG_TYPE_INFO, "smtp_logon<%d>: end login [%s]", conn->seq, conn->reply_line);
    return AUTH_DONE;
}

// PLAIN (RFC 4616) with the initial response on the command line.
AuthOutcome auth_plain(ConnectionObject* conn, const char* id, const char* pass)
{
    // The message is an empty authorization identity, the user name and the password, separated by
    // zero bytes. For "bob" and "pw" that makes 1 + 3 + 1 + 2 = 7 bytes. The zeros are added as
    // characters, because appending the literal "\0" would add nothing.
    std::string msg;
    msg += '\0';
    msg += id;
    msg += '\0';
    msg += pass;
    std::string enc = b64(msg);
    // msg holds the password as plain text and is not needed once enc exists. enc is wiped in turn
    // after the exchange.
    OPENSSL_cleanse(&msg[0], msg.size());
    log_vwrite(2, LOG_TYPE_INFO, "<%d> [%s]", conn->seq, "AUTH PLAIN b64<password>");
    int r = send_secret(conn, "AUTH PLAIN " + enc, "AUTH PLAIN b64<password>", "b64<password>");
    OPENSSL_cleanse(&enc[0], enc.size());
    // PLAIN is the last row of kMechanisms, so authenticate returns 0 after this.
    if (!accepted(r))
        return AUTH_PASS;
    log_vwrite(2, LOG_TYPE_INFO, "smtp_logon<%d>: end plain [%s]", conn->seq, conn->reply_line);
    return AUTH_DONE;
}

// One row of kMechanisms. A new mechanism also needs its bit in the mask that smtp_logon tests, or
// a server offering nothing else is treated as offering none. One that sends the password in the
// clear needs its bit in kInsecureSasl as well.
struct AuthMechanism
{
    uint32_t sasl;       // SASL_* bit the server must offer
    bool insecure;       // sends the password in the clear: asked for once unless allowed
    bool after_failure;  // tried even after an earlier mechanism failed
    // Gets the user name and password, never null. The two MD5 mechanisms ignore them and work
    // from conn->acct.
    AuthOutcome (*run)(ConnectionObject* conn, const char* id, const char* pass);
};

// In the order of preference.
const AuthMechanism kMechanisms[] = {
    {SASL_DIGEST_MD5, false, false, auth_digest_md5},
    {SASL_CRAM_MD5, false, false, auth_cram_md5},
    {SASL_LOGIN, true, true, auth_login},
    {SASL_PLAIN, true, false, auth_plain},
};

// Lets authenticate leave out the question when the server offers neither of the two clear-text
// mechanisms.
constexpr uint32_t kInsecureSasl = SASL_LOGIN | SASL_PLAIN;

// Tries the offered mechanisms in turn: 1 logged on, 0 not, -1 the log-on must end (the user
// refused a clear-text password, or the server's proof was wrong).
int authenticate(ConnectionObject* conn)
{
    AcctRecord* a = conn->acct;
    // Missing credentials become empty strings, because auth_login and auth_plain build
    // std::string objects from them and a null pointer is not allowed there.
    const char* id = a->pop_send_id ? a->pop_send_id : "";
    const char* pass = a->pop_send_pass ? a->pop_send_pass : "";
    bool failed = false, asked = false;
    for (const AuthMechanism& m : kMechanisms)
    {
        // Reached at the LOGIN row, after the MD5 mechanisms have had their turn, so a successful
        // one spares the user the question. It is put at most once, and the answer holds for LOGIN
        // and PLAIN alike.
        if (m.insecure && !asked)
        {
            asked = true;
            if (!a->send_auth_insecure && (conn->sasl & kInsecureSasl) && !ask_insecure_auth(a))
                return -1;
        }
        // After a failure only a row with after_failure is tried, which is LOGIN. If DIGEST-MD5
        // fails, CRAM-MD5 is passed over and LOGIN runs. If LOGIN is then refused at its user
        // name, failed is cleared and PLAIN runs too; if LOGIN fails, PLAIN is passed over.
        if (!(conn->sasl & m.sasl) || (failed && !m.after_failure))
            continue;
        switch (m.run(conn, id, pass))
        {
        case AUTH_DONE: return 1;
        case AUTH_PASS: break;
        case AUTH_REFUSED: failed = false; break;
        case AUTH_FAILED: failed = true; break;
        case AUTH_ABORT: return -1;
        }
    }
    // Also the answer when nothing was offered, so smtp_logon looks at conn->sasl to tell the two
    // cases apart.
    return 0;
}

// EHLO: the reply class; the capabilities of a positive reply are taken in.
int ehlo(ConnectionObject* conn, const char* host)
{
    ConnectionFormatCommand(conn, "EHLO %s", host);
    log_vwrite(4, LOG_TYPE_INFO, "smtp_logon<%d>: %s", conn->seq, conn->cmd_buf);
    // Cleared before the exchange, so a refused EHLO leaves no abilities behind from an earlier
    // one.
    conn->capabilities = 0;
    conn->sasl = 0;
    conn->max_size = 0;
    std::vector<std::string> lines;
    int r = smtp_result(conn, 1, "EHLO command", &lines);
    if (r == SMTP_REPLY_FAILED || r == SMTP_REPLY_PERMANENT)
        return r;
    // Only 250 lines are parsed, from the fifth character on: "250-SIZE 1000" is handed over as
    // "SIZE 1000". The lines of a transient reply match neither prefix and so add nothing.
    for (const std::string& l : lines)
        if (l.rfind("250-", 0) == 0 || l.rfind("250 ", 0) == 0)
            ConnectionParseCapability(conn, l.c_str() + 4);
    // The SIZE ability is kept only when the account wants it and the server named a limit above
    // zero. smtp_send_file goes by this flag alone when it adds SIZE= to the MAIL command.
    if (!(conn->acct->esmtp_msg_size && conn->max_size > 0))
        conn->capabilities &= ~CAP_SIZE;
    return r;
}

// HELO: 1 when the server takes it.
int helo(ConnectionObject* conn, const char* host)
{
    ConnectionFormatCommand(conn, "HELO %s", host);
    log_vwrite(4, LOG_TYPE_INFO, "smtp_logon<%d>: %s ", conn->seq, conn->cmd_buf);
    int r = smtp_result(conn, 1, "HELO command");
    // A 421 is of the transient class and would pass accepted() below, although the server is
    // hanging up. Other 4xx replies do count as taken.
    if (r == SMTP_REPLY_TRANSIENT && closing(conn))
    {
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_logon<%d>: server closing the connection [%s]", conn->seq,
                   reply_of(conn).c_str());
        return 0;
    }
    return accepted(r) ? 1 : 0;
}

} // namespace

int smtp_logon(ConnectionObject* conn)
{
    if (!conn)
        return 0;
    log_vwrite(4, LOG_TYPE_INFO, "smtp_logon<%d>: Logging on", conn->seq);
    status(conn, " Logging on to SMTP server...");
    char host[256];
    // Both EHLO and HELO need a host name, so without one nothing is sent and the log-on fails.
    if (!ConnectionLocalHostname(conn, host, sizeof host))
        return 0;
    int r = ehlo(conn, host);
    // A refused EHLO goes on with HELO; a transient answer does so after any authentication.
    bool go_helo = !accepted(r) || (r == SMTP_REPLY_TRANSIENT && !conn->acct->smtp_auth);
    int result = 0;
    // Without authentication, a positive EHLO reply completes the log-on.
    if (!go_helo && !conn->acct->smtp_auth)
        result = 1;
    else if (!go_helo)
    {
        int auth = authenticate(conn);
        // A negative answer ends the log-on here, before the HELO fallback could still turn it
        // into a success.
        if (auth < 0)
        {
            log_vwrite(4, LOG_TYPE_INFO, "smtp_logon<%d>: result [%d]", conn->seq, 0);
            return 0;
        }
        // With no known mechanism offered, authenticate has sent nothing and returned 0. The
        // session goes on without authentication, and HELO alone decides the result.
        if (!(conn->sasl & (SASL_DIGEST_MD5 | SASL_CRAM_MD5 | SASL_LOGIN | SASL_PLAIN)))
        {
            log_vwrite(3, LOG_TYPE_INFO, "smtp_logon<%d>: EHLO - No authentication methods offered by server",
                       conn->seq);
            go_helo = true;
        }
        else if (r == SMTP_REPLY_TRANSIENT)
            go_helo = true;
        else
            result = auth;
    }
    // The HELO result replaces what authentication came to. This covers a refused EHLO, a
    // transient EHLO reply and a server that offers no known mechanism.
    if (go_helo)
        result = helo(conn, host);
    log_vwrite(4, LOG_TYPE_INFO, "smtp_logon<%d>: result [%d]", conn->seq, result);
    return result;
}

// Sends one RCPT command for each address in one header field of the message file, with kind 1, 2
// and 3 for TO, CC and BCC. It returns 0 when the message must not go on. Single transient
// refusals only go into tally, which may be null.
int smtp_send_recipient_list(ConnectionObject* conn, const char* path, int kind, SmtpRecipients* tally)
{
    static const char* const fields[] = {"", "TO", "CC", "BCC"};
    static const char* const logs[] = {"", "RCPT TO (TO)", "RCPT TO (CC)", "RCPT TO (BCC)"};
    static const char* const texts[] = {"", " Sending TO names...", " Sending CC names...", " Sending BCC names..."};
    if (!conn || !path || kind < 1 || kind > 3)
        return 0;
    // The recipients are read from the message file itself, so its Bcc line has to be there even
    // though smtp_send_file leaves it out of the text it sends.
    char* value = ParseGetHeaderLine(path, fields[kind]);
    NameAndId* list = value ? ParseMakeNameAndIdList(value) : nullptr;
    std::free(value);
    // A missing or empty field is no error, as few messages have all three. smtp_send_file checks
    // the total number of accepted recipients afterwards.
    if (!list)
        return 1;
    log_vwrite(4, LOG_TYPE_INFO, "smtp_send_recipient_list<%d>: %s", conn->seq, logs[kind]);
    status(conn, texts[kind]);
    int result = 1;
    for (NameAndId* n = list; n && result; n = n->next)
    {
        // An entry with no address gives nothing to send and is counted neither as accepted nor as
        // refused.
        if (!n->address)
            continue;
        // Tested before the command is built. One unusable address stops the whole message, just
        // as a permanent refusal by the server does.
        if (!address_ok(n->address))
        {
            log_vwrite(1, LOG_TYPE_ERROR, "smtp_send_recipient_list<%d>: address refused [%s]", conn->seq, n->address);
            NetErr(conn->acct, "Recipient address refused", n->address);
            char text[300];
            std::snprintf(text, sizeof text, " Recipient refused: %s", n->address);
            status(conn, text);
            result = 0;
            break;
        }
        ConnectionFormatCommand(conn, "RCPT TO: <%s>", n->address);
        int r = smtp_result(conn, 1, "RCPT TO command");
        if (r == SMTP_REPLY_TRANSIENT || r == SMTP_REPLY_PERMANENT)
        {
            char text[300];
            std::snprintf(text, sizeof text, " Recipient refused: %s", n->address);
            status(conn, text);
        }
        // A permanent refusal, a broken connection or a 421 stops the message, while another
        // transient reply costs only that recipient. Replies of 250, 450 and 250 give two
        // accepted, one refused and result 1. With 550 in second place the result is 0 and the
        // third address is not tried.
        if (r == SMTP_REPLY_FAILED || r == SMTP_REPLY_PERMANENT || (r == SMTP_REPLY_TRANSIENT && closing(conn)))
            result = 0;
        else if (tally && r == SMTP_REPLY_OK)
            tally->accepted++;
        else if (tally)
            tally->refused.emplace_back(n->address, reply_of(conn));
    }
    // The loop is left by break and not by return, so the list is freed on each path.
    ParseFreeNameAndIdList(&list);
    return result;
}

namespace {

// Queues one piece of a message line, dot-stuffed; the lines go out in large writes, the last
// of them with the closing ".".
bool send_data_line(ConnectionObject* conn, const char* piece, size_t len)
{
    // A leading dot is doubled, so ".sig" goes out as "..sig" and a line holding just "." cannot
    // end the message early. Each piece of a split line needs this, because the server sees each
    // as a line of its own.
    size_t k = 0;
    if (len && piece[0] == '.')
        conn->cmd_buf[k++] = '.';
    // The command buffer must hold len + 2 bytes. The caller passes at most 985, so with an added
    // dot and the closing zero 987 are used.
    std::memcpy(conn->cmd_buf + k, piece, len);
    conn->cmd_buf[k + len] = 0;
    return ConnectionQueueLine(conn) == 2;
}

} // namespace

// Runs one complete mail transaction on a connection that is already logged on: sender,
// recipients, DATA, the text and the closing dot. It does not touch the message record;
// smtp_message_text acts on the result. A failure may leave the transaction open, so the caller
// has to send RSET or drop the connection.
int smtp_send_file(ConnectionObject* conn, const char* path)
{
    if (!conn || !path)
        return SMTP_MSG_FAILED;
    struct stat st;
    if (stat(path, &st) != 0)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: DATA - Message file missing [%s] ", conn->seq, path);
        status(conn, " File not found. See logile.log");
        return SMTP_MSG_FAILED;
    }
    long long fsize = st.st_size;
    status(conn, " Sending FROM command...");
    char from[200];
    std::snprintf(from, sizeof from, "FROM: <%.78s>", conn->acct->from_email ? conn->acct->from_email : "");
    // A null or empty sender is let through and goes out as "<>", the empty return path. Only a
    // sender with text that cannot stand between the brackets is refused.
    if (!address_ok(conn->acct->from_email) && conn->acct->from_email && *conn->acct->from_email)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: sender address refused [%s]", conn->seq,
                   conn->acct->from_email);
        NetErr(conn->acct, "Sender address refused", conn->acct->from_email);
        status(conn, " ERROR: Check error log");
        return SMTP_MSG_FAILED;
    }
    if (conn->capabilities & CAP_SIZE)
        std::snprintf(from + std::strlen(from), sizeof from - std::strlen(from), " SIZE=%llu",
                      (unsigned long long)fsize);
    log_vwrite(4, LOG_TYPE_INFO, "smtp_message_text<%d>: %s", conn->seq, from);
    ConnectionFormatCommand(conn, "MAIL %s", from);
    if (!smtp_send_test_result(conn, 1, "MAIL FROM command"))
        return SMTP_MSG_FAILED;
    // One tally collects the answers for all three fields, so the check below covers the message
    // as a whole.
    SmtpRecipients rcpts;
    for (int kind = 1; kind <= 3; kind++)
        if (!smtp_send_recipient_list(conn, path, kind, &rcpts))
            return SMTP_MSG_FAILED;
    if (rcpts.accepted == 0)
    {
        // Nobody to send the text to: it stays queued for every recipient.
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: no recipient accepted", conn->seq);
        NetErr(conn->acct, "No recipient accepted the message",
               rcpts.refused.empty() ? "The message names no recipient" : "The message stays queued for all of them");
        status(conn, " ERROR: Check error log");
        return SMTP_MSG_FAILED;
    }
    // Opened before DATA is sent. Once the server has answered 354 it takes what follows as
    // message text, which is too late to find that the file cannot be read.
    FILE* f = std::fopen(path, "rb");
    if (!f)
    {
        log_io_error(errno, "smtp_message_text", path);
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: DATA - Failed to open file [%s]", conn->seq, path);
        status(conn, " File not found. See logile.log");
        return SMTP_MSG_FAILED;
    }
    log_vwrite(4, LOG_TYPE_INFO, "smtp_message_text<%d>: DATA ([%lld] bytes) ", conn->seq, fsize);
    ConnectionFormatCommand(conn, "DATA");
    int r = smtp_result(conn, 1, "DATA command");
    if (r != SMTP_REPLY_OK || conn->reply_line[0] != '3')
    {
        // Only "354" invites the text; after anything else the lines would be commands.
        if (r == SMTP_REPLY_OK)
        {
            // smtp_result has already reported refusals of the transient and permanent classes, so
            // only a positive reply other than 3xx is reported here.
            log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: DATA refused [%s]", conn->seq, conn->reply_line);
            NetErr(conn->acct, conn->reply_line, " This is an error that resulted from DATA command");
        }
        status(conn, " Transient SMTP error. Message queued. See logile.log");
        std::fclose(f);
        return SMTP_MSG_FAILED;
    }

    UtilsStrBuf* line = UtilsStrBufCreate();
    // The header lasts until the first empty line, and Bcc lines are dropped only within it. A
    // body line that begins with "Bcc:" is sent unchanged.
    bool in_header = true;
    bool skipping_bcc = false;
    long long sent = 0;
    bool ok = true;
    auto last = std::chrono::steady_clock::now();
    int n;
    while (ok && (n = UtilsStrBufReadLine(line, f)) > 0)
    {
        // Counts each line as read from the file, including dropped Bcc lines, so the percentage
        // below is measured against the same bytes as fsize.
        sent += n;
        // Built with an explicit length, so a zero byte inside the line does not cut it short at
        // this point.
        std::string text(UtilsStrBufData(line), UtilsStrBufLength(line));
        // Removes whatever line end the file uses, be it CR LF or LF alone, so the line is handled
        // the same either way.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (in_header)
        {
            if (text.empty())
                in_header = false;
            else if (text[0] == ' ' || text[0] == '\t')
            {
                // A line that begins with a blank or tab continues the field above it, so a folded
                // Bcc list is dropped down to its last line.
                if (skipping_bcc)
                    continue;
            }
            else
            {
                size_t colon = text.find(':');
                // The name must be exactly three characters long: "Bcc:" and "BCC:" match,
                // "Bcc-Note:" does not. The server has these addresses from the RCPT commands, and
                // leaving them in the text would show them to the other recipients.
                skipping_bcc = colon != std::string::npos && colon == 3 && strncasecmp(text.c_str(), "BCC", 3) == 0;
                if (skipping_bcc)
                    continue;
            }
        }
        // A bare CR inside the line counts as a line end; long lines go out in pieces of 985.
        for (size_t start = 0; ok;)
        {
            size_t cr = text.find('\r', start);
            size_t end = cr == std::string::npos ? text.size() : cr;
            size_t pos = start;
            // The body runs at least once, so an empty line still goes out as an empty line. A
            // line of 2000 characters goes out as pieces of 985, 985 and 30.
            do
            {
                size_t len = end - pos < 985 ? end - pos : 985;
                ok = send_data_line(conn, text.data() + pos, len);
                pos += len;
            } while (ok && pos < end);
            if (cr == std::string::npos)
                break;
            // Goes on after the CR, so "a", CR, "b" is sent as the two lines "a" and "b".
            start = cr + 1;
        }
        auto now = std::chrono::steady_clock::now();
        // The status is renewed at most about twice a second, so a long message does not spend its
        // time on window updates.
        if (now - last > std::chrono::milliseconds(500))
        {
            last = now;
            char progress[100];
            // An empty file shows 100 per cent and avoids a division by zero.
            std::snprintf(progress, sizeof progress, " Sending message<%d> text...%lld%%", conn->seq,
                          fsize ? sent * 100 / fsize : 100);
            status(conn, progress);
        }
    }
    UtilsStrBufFree(line);
    if (std::fclose(f) != 0)
        log_io_error(errno, "smtp_message_text", path);
    // Returns without sending the final ".", so the server has no reason to take the part it
    // received for a whole message.
    if (!ok)
    {
        status(conn, " ERROR:  Check error log");
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: DATA send error [%s]", conn->seq,
                   ConnectionStateText(conn));
        return SMTP_MSG_FAILED;
    }
    log_vwrite(4, LOG_TYPE_INFO, "smtp_message_text<%d>: END OF DATA. Sent [%lld] bytes.", conn->seq, sent);
    status(conn, " Waiting for server acceptance...");
    // Sent as a command and not through send_data_line, which would double the dot and leave the
    // server waiting for more text.
    ConnectionFormatCommand(conn, ".");
    r = smtp_result(conn, 1, "msg termination");
    // When the connection breaks here, it is unknown whether the server kept the message. It
    // counts as not sent, so it stays queued.
    if (r == SMTP_REPLY_FAILED || r == SMTP_REPLY_PERMANENT)
    {
        char text[100];
        std::snprintf(text, sizeof text, " Sending message<%d> - Error at closure", conn->seq);
        status(conn, text);
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: Failed to end transfer cleanly", conn->seq);
        return SMTP_MSG_FAILED;
    }
    // SMTP_MSG_QUEUED differs from a failure in that the transaction is over and the session can
    // go on. smtp_message_text puts the message back in the queue and reports it as dealt with.
    if (r == SMTP_REPLY_TRANSIENT)
    {
        status(conn, " Transient SMTP error. Message queued. See logile.log");
        return SMTP_MSG_QUEUED;
    }
    if (conn->reply_line[0] != '2')
    {
        // Only a 2xx reply says that the server took the message.
        std::string reply = reply_of(conn);
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: End of data not accepted [%s]", conn->seq, reply.c_str());
        NetErr(conn->acct, reply.empty() ? "Empty reply" : reply.c_str(),
               " This is an error that resulted from msg termination");
        char text[100];
        std::snprintf(text, sizeof text, " Sending message<%d> - Error at closure", conn->seq);
        status(conn, text);
        return SMTP_MSG_FAILED;
    }
    if (rcpts.refused.empty())
        return SMTP_MSG_SENT;
    // These recipients got a transient refusal, since a permanent one would have stopped the
    // message earlier. They are reported only now, when it is certain that the others are served.
    for (const auto& [address, reply] : rcpts.refused)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: not delivered to [%s]: [%s]", conn->seq, address.c_str(),
                   reply.c_str());
        std::string text = "Not delivered to <" + address + ">: " + reply;
        NetErr(conn->acct, text.c_str(), "The server took the message for the other recipients; it is filed as sent");
    }
    return SMTP_MSG_PARTLY;
}

namespace {

// Connect, greeting and log-on of a send; the connection is established and logged on when
// it returns 1.
int smtp_connect_logon(ConnectionObject* conn, const char* fail_text, const char* logon_text)
{
    if (!SecuritySessionCheck(conn->acct->smtp_use_secure))
    {
        status(conn, " No secure transfer available");
        return 0;
    }
    log_vwrite(4, LOG_TYPE_INFO, "smtp_connect<%d>: Connecting", conn->seq);
    if (!ConnectionConnect(conn, MainWinSetSendStatus))
    {
        log_vwrite(1, LOG_TYPE_FATAL, "smtp_connect<%d>: Failed to connect", conn->seq);
        status(conn, fail_text);
        return 0;
    }
    // With send 0 this only reads the server's greeting. A 5xx greeting or a lost connection ends
    // the attempt before any command is sent.
    if (!smtp_send_test_result(conn, 0, "Connecting"))
    {
        status(conn, " ERROR: Check error log");
        status(conn, fail_text);
        return 0;
    }
    log_vwrite(4, LOG_TYPE_INFO, "smtp_connect<%d>: Connected", conn->seq);
    // Commands and message lines go out at once: otherwise the final "." of each message waits
    // for the server's delayed acknowledgement of the text before it.
    int on = 1;
    // The result is not checked, because the option affects only speed and the session works
    // without it.
    setsockopt(conn->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // On failure the connection is left open here, and both callers disconnect it themselves.
    if (!smtp_logon(conn))
    {
        status(conn, logon_text);
        return 0;
    }
    return 1;
}

// Raised by SmtpSendMessage and smtp_send_marked and lowered once, by smtp_send_claimed or
// smtp_send_skipped. Its value is used only in log lines.
std::atomic<int> g_smtp_instances{0};

const char* acct_name(const AcctRecord* acct)
{
    return acct && acct->name ? acct->name : "";
}

// Every +1 needs its -1 on all ways out. A count left above zero would make smtp_send_queued take
// the account for busy and return without sending.
void sending_add(AcctRecord* acct, int n)
{
    __atomic_add_fetch(&acct->sending_count, n, __ATOMIC_ACQ_REL);
}

// Adds a send's seconds to both statistics of the account's SMTP slot.
void add_slot_seconds(AcctRecord* acct, double secs)
{
    // The account's mutex covers both statistics, and it is released only if it was really
    // acquired. Either statistic may be missing.
    int held = AcctMtxAcquire(acct);
    ConnectionSlot& slot = ConnectionAcct(acct)->slots[CONN_PROTO_SMTP];
    if (slot.run_stat)
        UtilsDataStatAddSample(slot.run_stat, secs);
    if (slot.kept_stat)
        UtilsDataStatAddSample(slot.kept_stat, secs);
    if (held)
        AcctMtxRelease(acct);
}

} // namespace

// Sends one claimed record and files or requeues it. The result is 0 when it was not sent and is
// still claimed, 2 when some recipients were left out, and 1 otherwise. That 1 also covers a
// message a filter took before the send and one the server put off, so it does not prove delivery.
int smtp_message_text(ConnectionObject* conn, MessageRecord* msg)
{
    if (!conn || !msg)
        return 0;
    AcctRecord* acct = conn->acct;
    log_vwrite(4, LOG_TYPE_INFO, "smtp_message_text<%d>: enter", conn->seq);
    status(conn, " Sending message...");
    int result = 0;
    char* path = MessageFilefile(msg, 1);
    if (!path)
    {
        log_vwrite(1, LOG_TYPE_ERROR, "smtp_message_text<%d>: DATA - Message file missing [%s] ", conn->seq,
                   msg->file_name ? msg->file_name : "");
        status(conn, " File not found. See logile.log");
    }
    else if (message_send_filter(msg, FILTER_MASK_OUT_PRE) & 1)
    {
        status(conn, " Message filtered and moved successfully");
        result = 1;
    }
    else
    {
        int r = smtp_send_file(conn, PlatPathResolve(path).c_str());
        if (r == SMTP_MSG_QUEUED)
        {
            // Stays queued in the Outbox (moved back there when a filter took it elsewhere).
            FolderRecord* outbox = acct->outbox;
            // The filter run before the send may have moved the record to another folder, where a
            // pass over the Outbox would not find it again.
            if (outbox && msg->folder && msg->folder != outbox)
            {
                MessageMoveMessage(MessageBuildList(msg->folder, msg, 0), msg->folder, outbox, 0);
            }
            // The claim ends here, so the callers must not unmark the record again. Returning 1
            // tells them so.
            message_send_unmark(msg, 0);
            result = 1;
        }
        else if (r == SMTP_MSG_SENT || r == SMTP_MSG_PARTLY)
        {
            const bool partly = r == SMTP_MSG_PARTLY;
            // Set before the second filter and the filing, so both work on a record that is
            // already marked as sent.
            MessageSetStatus(msg, MSG_STATUS_SENT, 0);
            if (message_send_filter(msg, FILTER_MASK_OUT_POST) & 1)
                status(conn, " Message filtered and sent");
            else
            {
                // A copy stays in Sent Mail for the recipients it did not reach.
                message_file_sent(msg, acct->save_out || (partly && acct->sent), acct->true_del);
                status(conn, partly ? " Message sent, but not to every recipient: check error log"
                                    : " Message sent successfully");
            }
            log_vwrite(4, LOG_TYPE_INFO, "smtp_message_text<%d>: done", conn->seq);
            // The value 2 becomes SMTP_MSG_PARTLY in smtp_session and is counted separately in
            // smtp_send_queued.
            result = partly ? 2 : 1;
        }
    }
    // Reached on all paths after the name was fetched, also with a null path, which free accepts.
    std::free(path);
    log_vwrite(4, LOG_TYPE_INFO, "smtp_message_text<%d>: exit. retval [%d]", conn->seq, result);
    return result;
}

namespace {

// One session over a connection of its own: connect, greeting, log-on, the message (a claimed
// record, else the file at path), QUIT. SMTP_MSG_*, or -1 when no connection could be taken. A
// record is no longer claimed when the result is SMTP_MSG_SENT or SMTP_MSG_PARTLY.
int smtp_session(AcctRecord* acct, MessageRecord* msg, const char* path)
{
    ConnectionObject* conn = ConnectionAcquire(acct, CONN_PROTO_SMTP);
    // No connection gives -1, apart from SMTP_MSG_FAILED, and smtp_send_claimed returns 0 for this
    // case alone.
    if (!conn)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "SmtpSendMessage: acct [%s] - Unable to acquire a connection.", acct_name(acct));
        return -1;
    }
    log_vwrite(4, LOG_TYPE_INFO, "SmtpSendMessage<%d>: tid [%lu]", conn->seq, (unsigned long)UtilsThreadId());
    UtilsTimer* timer = UtilsTimerInit();
    int result = SMTP_MSG_FAILED;
    if (smtp_connect_logon(conn, "Connection failed", "Logon failed"))
    {
        if (msg)
        {
            int t = smtp_message_text(conn, msg);
            // Turns 2, 1 and 0 into partly, sent and failed. A message put off by the server
            // arrives as 1 and so becomes SMTP_MSG_SENT, which suits the caller because its claim
            // has already ended.
            result = t == 2 ? SMTP_MSG_PARTLY : t ? SMTP_MSG_SENT : SMTP_MSG_FAILED;
        }
        else
        {
            log_vwrite(4, LOG_TYPE_INFO, "smtp_message_text<%d>: enter", conn->seq);
            status(conn, " Sending message...");
            result = smtp_send_file(conn, path);
            log_vwrite(4, LOG_TYPE_INFO, "smtp_message_text<%d>: exit. retval [%d]", conn->seq,
                       result != SMTP_MSG_FAILED);
        }
        if (result == SMTP_MSG_FAILED)
            status(conn, "Sending failed");
        else
        {
            log_vwrite(4, LOG_TYPE_INFO, "SmtpLogOff<%d>: QUIT [%s]", conn->seq, acct_name(acct));
            // A file can also come back as SMTP_MSG_QUEUED. QUIT is sent then too, but the status
            // text about the transient error is left standing.
            const bool sent = result == SMTP_MSG_SENT || result == SMTP_MSG_PARTLY;
            if (sent)
                status(conn, " Logging off SMTP server...");
            ConnectionFormatCommand(conn, "QUIT");
            int q = smtp_send_test_result(conn, 1, "QUIT command");
            if (sent && !q)
                status(conn, "Logoff failed");
            else if (sent)
                status(conn, result == SMTP_MSG_PARTLY ? " Send status: Idle [Warning: not sent to every recipient] "
                                                       : " Send status: Idle");
        }
    }
    // Taken before the disconnect and recorded for failed sessions as well, so the statistics show
    // time spent and not only successes.
    double secs = UtilsTimerElapsed(timer);
    add_slot_seconds(acct, secs);
    log_vwrite(2, LOG_TYPE_INFO, "SmtpSendMessage<%d>: Elapsed time [%1.2f] sec.", conn->seq, secs);
    UtilsTimerFree(timer);
    // Disconnect comes before release, because after the release another send may take the
    // connection object.
    ConnectionDisconnect(conn);
    ConnectionRelease(conn);
    return result;
}

// A claimed record over its own connection; the claim ends here and the send queue gets its
// place back.
int smtp_send_claimed(AcctRecord* acct, MessageRecord* msg, int instances)
{
    // Raised for the whole session, so smtp_send_queued finds the account busy and does not start
    // beside it.
    sending_add(acct, 1);
    int prio = g_smtp_nice_send ? UtilsSetCPUPriority(1) : 0;
    ConnectionSlot& slot = ConnectionAcct(acct)->slots[CONN_PROTO_SMTP];
    log_vwrite(2, LOG_TYPE_INFO, "SmtpSendMessage: acct [%s]. (n_instance [%d]; seq <%d>; conn in use [%ld])",
               acct_name(acct), instances, slot.last_seq, (long)slot.used);
    int r = smtp_session(acct, msg, nullptr);
    // After a sent or partly sent result the record is no longer claimed and may have been moved
    // or deleted, so it must not be touched then.
    if (r != SMTP_MSG_SENT && r != SMTP_MSG_PARTLY)
        message_send_unmark(msg, 0); // not sent: it stays queued where it is
    sending_add(acct, -1);
    acct->send_stop = 0;
    AcctEnableStopTransfer(acct);
    if (g_smtp_nice_send)
        UtilsSetCPUPriority(prio);
    // The instance count is lowered inside this call's arguments. Taking out the log line would
    // leave the count raised.
    log_vwrite(2, LOG_TYPE_INFO, "SmtpSendMessage: Exit acct [%s]. (exit n_instance [%d])", acct_name(acct),
               --g_smtp_instances);
    MessageSendDone("SMTP");
    // Returns 1 for a failed send as well; 0 means only that no connection could be had.
    return r < 0 ? 0 : 1;
}

// The end of a send that did not start: the queue gets its place back.
int smtp_send_skipped(AcctRecord* acct)
{
    acct->send_stop = 0;
    AcctEnableStopTransfer(acct);
    // Undoes the raise made by the caller, which therefore has to count itself in before calling
    // here.
    --g_smtp_instances;
    MessageSendDone("SMTP");
    return 1;
}

} // namespace

// Sends a message that has no record. It claims nothing, leaves the sending count alone and does
// not call MessageSendDone, so the send queue takes no notice of it. A missing connection is
// reported as an ordinary failure.
int smtp_send_message_file(AcctRecord* acct, const char* path)
{
    if (!acct || !path)
        return SMTP_MSG_FAILED;
    int r = smtp_session(acct, nullptr, path);
    return r < 0 ? SMTP_MSG_FAILED : r;
}

// Sends one message that nobody has claimed yet. It returns 1 also when the send was skipped or
// failed, so the result does not tell whether the message went out.
int SmtpSendMessage(AcctRecord* acct, MessageRecord* msg)
{
    if (!acct || !msg)
        return 0;
    log_write(4, LOG_TYPE_INFO, "SmtpSendMessage: enter");
    // Raised before the first check, because both ways out below lower it again.
    int instances = ++g_smtp_instances;
    if (acct->send_stop || (msg->flags & MSG_F_FAILED_SEND))
        return smtp_send_skipped(acct);
    bool claimed = false;
    // A record in a folder is claimed by its file name, so two threads that want the same message
    // cannot both send it. Null means that it could not be claimed, and the send is skipped.
    if (msg->folder && msg->file_name)
        claimed = message_send_claim(msg->folder, msg->file_name, msg, 0, nullptr) != nullptr;
    else if (!(msg->flags & MSG_F_PENDING) && !message_comp_win(msg))
    {
        msg->flags |= MSG_F_PENDING; // a record outside any folder
        claimed = true;
    }
    if (!claimed)
        return smtp_send_skipped(acct);
    return smtp_send_claimed(acct, msg, instances);
}

// As SmtpSendMessage, but for a record the caller has already claimed. Even a call with null
// arguments reports to the send queue, which would otherwise wait for a place that is not given
// back.
int smtp_send_marked(AcctRecord* acct, MessageRecord* msg)
{
    if (!acct || !msg)
    {
        MessageSendDone("SMTP");
        return 0;
    }
    log_write(4, LOG_TYPE_INFO, "SmtpSendMessage: enter");
    int instances = ++g_smtp_instances;
    if (acct->send_stop || (msg->flags & MSG_F_FAILED_SEND))
    {
        // The claim was made before the call, so a skipped send has to give it up, or the message
        // would stay marked as being sent.
        message_send_unmark(msg, 0);
        return smtp_send_skipped(acct);
    }
    return smtp_send_claimed(acct, msg, instances);
}

namespace {

// A record of the Outbox listed for a pass: its file name is what finds it again.
struct QueuedItem
{
    // Handed to message_send_claim together with the name. The pass then works on the record that
    // the claim returns, since this one may have gone since the list was made.
    MessageRecord* msg;
    std::string name;
};

// The pass list: the Outbox's selection, else all its messages (records being sent are left
// out). *selection tells which; clear_failed clears the failed mark of every listed message.
std::vector<QueuedItem> queued_list(FolderRecord* outbox, bool* selection, bool clear_failed)
{
    std::vector<QueuedItem> out;
    // Held until the names are copied, so records cannot leave the list while it is being read.
    int held = FolderMtxAcquire(outbox, -1);
    MessageList* list = MessageBuildList(outbox, nullptr, MSG_LIST_SELECTION);
    *selection = list != nullptr;
    if (!list)
        list = MessageBuildList(outbox, nullptr, MSG_LIST_ALL);
    for (MessageList* e = list; e; e = e->next)
    {
        // Without a file name the record could not be found again for its claim.
        if (!e->record || !e->record->file_name)
            continue;
        // Done only for the first list of a run, which gives earlier failures a new chance. Later
        // lists keep the mark, so a message that failed in this run is not tried again in it.
        if (clear_failed)
            e->record->flags &= ~MSG_F_FAILED_SEND;
        out.push_back({e->record, std::string(e->record->file_name)});
    }
    MessageFreeList(list);
    if (held)
        FolderMtxRelease(outbox);
    return out;
}

// Returns 0 when the folder has no name index. The folder's mutex covers the look at the index.
int outbox_count(FolderRecord* outbox)
{
    int held = FolderMtxAcquire(outbox, -1);
    int n = outbox->by_name ? rbt_count(outbox->by_name) : 0;
    if (held)
        FolderMtxRelease(outbox);
    return n;
}

} // namespace

// Sends the account's Outbox over one connection: it claims, sends and files or releases each
// message in turn. Only one such run per account goes on at a time.
void smtp_send_queued(AcctRecord* acct)
{
    int tid = UtilsThreadId();
    log_vwrite(2, LOG_TYPE_INFO, "smtp_send_queued(%02d): acct [%s] enter", tid,
               acct && acct->name ? acct->name : "<null>");
    // Used only in the log: 0 nothing started, 1 a connection was asked for, 3 the session ran to
    // its end.
    int phase = 0;
    if (!acct)
    {
        log_vwrite(2, LOG_TYPE_INFO, "smtp_send_queued(%02d): acct [%s] done. Phase (%d).", tid, "<null>", phase);
        return;
    }
    // The test and the raise of the sending count are one step, so two queue sends of one
    // account never overlap.
    bool busy = false;
    {
        int held = AcctMtxAcquire(acct);
        busy = __atomic_load_n(&acct->sending_count, __ATOMIC_ACQUIRE) > 0;
        if (!busy)
            sending_add(acct, 1);
        if (held)
            AcctMtxRelease(acct);
    }
    FolderRecord* outbox = acct->outbox;
    if (!busy && outbox)
        FolderLoadFolderMessages(outbox);
    // A busy account must not have its count lowered here, because the count belongs to the other
    // send. Only a run that raised it takes it back.
    if (busy || !outbox || outbox_count(outbox) == 0)
    {
        if (!busy)
            sending_add(acct, -1);
        acct->send_stop = 0;
        log_vwrite(2, LOG_TYPE_INFO, "smtp_send_queued(%02d): acct [%s] done. Phase (%d).", tid, acct_name(acct),
                   phase);
        return;
    }
    int prio = g_smtp_nice_send ? UtilsSetCPUPriority(1) : 0;
    bool selection = false;
    std::vector<QueuedItem> items = queued_list(outbox, &selection, true);
    // The Outbox can hold messages and still give an empty list, for example when each of them is
    // being sent already.
    if (items.empty())
    {
        log_vwrite(1, LOG_TYPE_FATAL, "smtp_send_queued(%02d): Failed to create message list for [%d] messages.", tid,
                   outbox_count(outbox));
        if (g_smtp_nice_send)
            UtilsSetCPUPriority(prio);
        sending_add(acct, -1);
        acct->send_stop = 0;
        log_vwrite(2, LOG_TYPE_INFO, "smtp_send_queued(%02d): acct [%s] done. Phase (%d).", tid, acct_name(acct),
                   phase);
        return;
    }
    AcctEnableStopTransfer(acct);
    int sent = 0, not_sent = 0, partly = 0;
    phase = 1;
    ConnectionObject* conn = ConnectionAcquire(acct, CONN_PROTO_SMTP);
    UtilsTimer* timer = nullptr;
    if (!conn)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "smtp_send_queued: acct [%s] - Unable to acquire a connection. ",
                   acct_name(acct));
        MainWinSetSendStatus(" Internal failure: no connection to server", acct);
    }
    else
    {
        log_vwrite(4, LOG_TYPE_INFO, "smtp_send_queued(%02d)<%d>: n to send [%d]", tid, conn->seq, (int)items.size());
        timer = UtilsTimerInit();
        if (!smtp_connect_logon(conn, " Unable to connect to server", " Log on to server failed or aborted"))
            ConnectionDisconnect(conn);
        else
        {
            // Remembered in a variable because the user may open another folder during the run.
            // Updates are then switched on again exactly when they were switched off.
            bool held_updates = outbox == g_folder_current;
            if (held_updates)
                MainWinMContEnableUpdate(0);
            int listed = (int)items.size();
            // Further passes pick up messages that were queued while the earlier ones were being
            // sent. Four is the limit, so a steady inflow cannot hold the connection for ever.
            for (int pass = 0; pass < 4; pass++)
            {
                bool attempted = false;
                bool counted_passed_over = false;
                for (size_t i = 0; i < items.size(); i++)
                {
                    QueuedItem& it = items[i];
                    if (acct->send_stop)
                        break;
                    // Restarted for each message, so the time recorded after a send covers that
                    // message and not the whole run.
                    UtilsTimerReset(timer);
                    if (outbox == g_folder_current)
                    {
                        // A list's first entry carries its length, the others their position.
                        char text[64];
                        std::snprintf(text, sizeof text, "Dequeuing %d of %d", i ? (int)i + 1 : (int)items.size(),
                                      listed);
                        MainWinSetStatusText(text);
                    }
                    int why = SEND_CLAIM_GONE;
                    // Each message is claimed just before it is sent and not when it is listed,
                    // since another thread may have sent, moved or deleted it by then.
                    MessageRecord* m = message_send_claim(outbox, it.name.c_str(), it.msg, 1, &why);
                    if (!m)
                    {
                        // Passed-over messages add at most one to the warning per pass, however
                        // many there are. Those that are gone or have already failed are not
                        // counted here.
                        if (why != SEND_CLAIM_GONE && why != SEND_CLAIM_FAILED && !counted_passed_over)
                        {
                            counted_passed_over = true;
                            not_sent++;
                        }
                        continue;
                    }
                    attempted = true;
                    if (int t = smtp_message_text(conn, m))
                    {
                        add_slot_seconds(acct, UtilsTimerElapsed(timer));
                        sent++;
                        // A partly delivered message counts as sent as well, so 5 sent and 1
                        // partly means five messages in all.
                        partly += t == 2;
                        continue;
                    }
                    // The failed mark makes the claim refuse this message in later passes, so one
                    // bad message cannot use them all up.
                    message_send_unmark(m, MSG_F_FAILED_SEND);
                    not_sent++;
                    // The failed message may have left a sender and recipients on the server. RSET
                    // clears them, so the next MAIL command starts clean.
                    log_vwrite(4, LOG_TYPE_INFO, "smtp_reset<%d>: RSET [%s]", conn->seq, acct_name(acct));
                    MainWinSetSendStatus(" Sending RSET command...", acct);
                    ConnectionFormatCommand(conn, "RSET");
                    smtp_send_test_result(conn, 1, "RSET command");
                    // Ends this pass only; the next one lists the remaining messages afresh.
                    break;
                }
                // A selection is sent just once. A pass that could claim nothing ends the run too,
                // because listing the same messages again would bring no progress.
                if (selection || acct->send_stop || !attempted || pass == 3)
                    break;
                // Suppose A, B and C are queued and B fails. The first pass sends A and stops at
                // B, the second passes over B and sends C, and the third finds only B, attempts
                // nothing and ends the run with two sent and one not sent.
                items = queued_list(outbox, &selection, false);
                if (items.empty())
                    break;
                // The total in the progress text grows with each new list: 3 messages and then 2
                // more show "of 5".
                listed += (int)items.size();
            }
            if (held_updates)
                MainWinMContEnableUpdate(1);
            if (outbox == g_folder_current)
                MainWinUpdateStatusLine(g_hwnd_main_client, 0);
            log_vwrite(4, LOG_TYPE_INFO, "SmtpLogOff<%d>: QUIT [%s]", conn->seq, acct_name(acct));
            MainWinSetSendStatus(" Logging off SMTP server...", acct);
            ConnectionFormatCommand(conn, "QUIT");
            smtp_send_test_result(conn, 1, "QUIT command");
            ConnectionDisconnect(conn);
            phase = 3;
            char text[160], extra[60], partial[80] = "";
            if (not_sent)
                std::snprintf(extra, sizeof extra, "[Warning: %d msgs not sent] ", not_sent);
            else
                std::snprintf(extra, sizeof extra, "(%d Sent)", sent);
            // With five sent and one of them partly, the text reads "(5 Sent) [Warning: 1 msgs not
            // sent to every recipient]". After the not-sent warning no blank is added, as that
            // text already ends with one.
            if (partly)
                std::snprintf(partial, sizeof partial, "%s[Warning: %d msgs not sent to every recipient] ",
                              not_sent ? "" : " ", partly);
            std::snprintf(text, sizeof text, "Send status: Idle %s%s", extra, partial);
            MainWinSetSendStatus(text, acct);
        }
    }
    if (g_smtp_nice_send)
        UtilsSetCPUPriority(prio);
    ConnectionRelease(conn);
    UtilsTimerFree(timer);
    // Lowered only after the connection is released, so the next queue run finds it free.
    sending_add(acct, -1);
    AcctEnableStopTransfer(acct);
    acct->send_stop = 0;
    log_vwrite(2, LOG_TYPE_INFO, "smtp_send_queued(%02d): acct [%s] done. Phase (%d).", tid, acct_name(acct), phase);
}

// Thread body for a queue send. The message queue is set up before the send, which reports to
// windows as it goes, and the parts are taken down in reverse order. The account is passed as a
// bare pointer and has to outlive the thread.
void smtp_send_thread(void* arg)
{
    auto* acct = static_cast<AcctRecord*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    OSWinThreadAdd(0);
    smtp_send_queued(acct);
    OSWinThreadRemove(0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

int SmtpSendQueuedStartThread(AcctRecord* acct)
{
    if (!acct)
        return 0;
    int tid = PlatBeginThread(smtp_send_thread, 64 * 1024, acct);
    // Zero and negative ids both mean that no thread runs. They are logged with their value and
    // returned as 0, so the caller has a single failure value to test.
    if (tid <= 0)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "SmtpSendQueuedStartThread: acct [%s] - thread not started [%d]", acct_name(acct),
                   tid);
        return 0;
    }
    return tid;
}
