// What the transfers install for the modules below them at start.
#include "transport/transfer_hooks.h"

#include "compose/compwin.h"
#include "core/mainwin_hooks.h"
#include "store/acct_load.h"
#include "store/filter.h"
#include "store/message_reply.h"
#include "store/sendq.h"
#include "transport/acct_dispatch.h"
#include "transport/conn.h"
#include "transport/pgp.h"
#include "transport/pop3.h"
#include "transport/script.h"
#include "transport/smtp.h"
#include "transport/xferstat.h"

namespace {

// Hands the lower modules the transfer functions they call through tables of function pointers, so
// that they need not name the transport code themselves. TransportInstallHooks registers the
// tables for accounts, message sending and the compose window, and the small functions here adapt
// existing calls to the signatures those tables expect.
const DataStat* slot_stat(AcctRecord* acct, int slot, int kept)
{
    static const int kProto[] = {CONN_PROTO_SMTP, CONN_PROTO_POP, CONN_PROTO_IMAP, CONN_PROTO_NNTP};
    // The slot is checked before it indexes kProto, which turns 0 to 3 into SMTP, POP, IMAP and
    // NNTP; slot 2 reads the IMAP connection. Other slots, or an account without connection data,
    // give null.
    ConnAcct* conn = slot >= 0 && slot < 4 ? ConnectionAcct(acct) : nullptr;
    if (!conn)
        return nullptr;
    const ConnectionSlot& s = conn->slots[kProto[slot]];
    return kept ? s.kept_stat : s.run_stat;
}

int send_filter(MessageRecord* msg, int mask)
{
    return (int)message_send_filter(msg, mask);
}

// The store and window operations of the custom send, while the send queue runs.
void custom_ops(int on)
{
    // Static, because its address is handed over and must stay valid after this function returns;
    // passing 0 withdraws the table.
    static const CustomSendOps ops = {MainWinSetSendStatus, FilterResetCounts, send_filter, message_file_sent,
                                      MessageSendDone};
    CustomSendSetOps(on ? &ops : nullptr);
}

int pgp_found()
{
    return PgpProgramKind != PGP_KIND_NONE;
}

int pgp_apply(AcctRecord* acct, int bits, const char* file, const NameAndId* recipients)
{
    return PgpDo(acct, bits, file, nullptr, recipients);
}

int pgp_file_status(const char* file)
{
    return PgpGetStatus(nullptr, file);
}

} // namespace

void TransportInstallHooks()
{
    // Entries are matched by position, so their order must follow the fields of the structure.
    static const AcctTransferHooks transfers = {ConnectionInitAcct, ConnectionFreeAcct, UtilsDataStatLoad,
                                                UtilsDataStatSave,  slot_stat,          AcctFetchMail,
                                                AcctSendMail};
    AcctSetTransferHooks(&transfers);
    static const MessageSenders senders = {CustomSendMessage, PopSendMessage, smtp_send_marked, custom_ops};
    MessageSetSenders(&senders);
    MessageSetCompOpenFn(AcctOpenCompWin);
    static const CompWinSecurityOps security = {pgp_found, pgp_apply, pgp_file_status};
    CompWinSetSecurityOps(&security);
}
