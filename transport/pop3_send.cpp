// Sending through the POP3 server's XTND XMIT command.
//
// Not built yet: a message for an account that sends through its POP3 server stays queued in
// the Outbox, and the send status says so.
#include "core/log.h"
#include "store/acct.h"
#include "store/message.h"
#include "transport/pop3.h"
#include "ui/status.h"

int PopSendMessage(AcctRecord* acct, MessageRecord* msg)
{
    log_vwrite(1, 3, "PopSendMessage: acct [%s] - sending through XTND XMIT is not available; [%s] stays queued",
               acct && acct->name ? acct->name : "", msg && msg->file_name ? msg->file_name : "");
    MainWinSetSendStatus(" XTND XMIT sending is not available. Message queued", acct);
    return 1;
}
