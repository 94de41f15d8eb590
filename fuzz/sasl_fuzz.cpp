// Answers a DIGEST-MD5 challenge from a server and checks its rspauth, then a CRAM-MD5
// challenge, on arbitrary challenge text: a response is Base64 text of bounded length or
// nothing.
//
// Input: the challenge text as the server would send it before Base64.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/utils_str.h"
#include "format/encode.h"
#include "store/acct.h"
#include "transport/sasl.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AcctRecord* acct = [] {
        auto* a = static_cast<AcctRecord*>(std::calloc(1, sizeof(AcctRecord)));
        a->pop_send_id = UtilsStrdup("alice");
        a->pop_send_pass = UtilsStrdup("alicepw");
        a->smtp_send_serv = UtilsStrdup("mail.test");
        return a;
    }();
    unsigned int n = 0;
    char* b64 = Base64Encode(data, static_cast<int>(size), nullptr, &n);
    if (!b64)
        return 0;
    DigestChallenge* dc = sendauth_dgmd5_create();
    char* resp = sendauth_dgmd5_response(dc, acct, b64);
    if (resp)
    {
        check(std::strlen(resp) > 0);
        unsigned int m = 0;
        char* text = Base64Decode(resp, -1, nullptr, &m);
        check(text && std::strstr(text, "username=\"alice\"") != nullptr);
        std::free(text);
        sendauth_dgmd5_rspauth(dc, b64);
        std::free(resp);
    }
    sendauth_dgmd5_free(dc);
    char out[1500];
    do_cram_md5(acct, b64, static_cast<int>(n), out, sizeof out);
    check(std::strlen(out) < sizeof out);
    std::free(b64);
    return 0;
}
