// The SMTP readers over any server text: the log-on (EHLO and the capability lines of its reply,
// HELO after a refusal, authentication by a mechanism the server offers, with its challenges),
// then either the transaction of a message file (MAIL FROM, RCPT TO for its recipients, DATA and
// the text) or replies of one or several lines to the end. Every reply read leaves a whole,
// bounded reply line, and every result is one of its kind.
//
// Input: one byte, then what the server sends. The byte's low bit asks for authentication, the
// next for the SIZE extension, the next for the transaction, its high four bits the size of the
// pieces the text comes in (0: 4 KB, else that many bytes).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/conn_fuzz.h"
#include "transport/smtp.h"

namespace {

const char* message_file()
{
    static const std::string path = [] {
        std::string p = fuzz_account_dir() + "/outgoing.msg";
        std::ofstream(p, std::ios::binary)
            << "From: alice@mail.test\r\nTo: bob@example.org, Carol <carol@example.org>\r\n"
               "Cc: dave@example.org\r\nBcc: erin@example.org\r\nSubject: fuzz\r\n\r\n"
               "Body line\r\n.starts with a dot\r\n";
        return p;
    }();
    return path.c_str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AcctRecord* acct = fuzz_account();
    const char* msg = message_file();
    if (size < 1)
        return 0;
    const uint8_t how = data[0];
    acct->smtp_auth = how & 1;
    acct->esmtp_msg_size = (how >> 1) & 1;
    fuzz_account_clean();
    FuzzConnection fc(CONN_PROTO_SMTP, data + 1, size - 1, fuzz_piece(how >> 4, size - 1));
    ConnectionObject* c = fc.c;
    int r = smtp_logon(c);
    fuzz_check(r == 0 || r == 1);
    // SIZE is only kept with a limit to declare against.
    fuzz_check(!(c->capabilities & CAP_SIZE) || (acct->esmtp_msg_size && c->max_size > 0));
    fuzz_check_reply(c);
    if (how & 4)
    {
        int sent = smtp_send_file(c, msg);
        fuzz_check(sent >= SMTP_MSG_FAILED && sent <= SMTP_MSG_PARTLY);
        fuzz_check_reply(c);
        return 0;
    }
    for (int n = 0; n < 10000 && c->state == CONN_STATE_ESTABLISHED; n++)
    {
        r = smtp_send_test_result(c, 0, "a fuzz reply");
        fuzz_check(r == 0 || r == 1);
        fuzz_check_reply(c);
    }
    return 0;
}
