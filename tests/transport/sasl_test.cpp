// DIGEST-MD5 and CRAM-MD5 responses against the RFC examples.
#include <cstring>
#include <string>

#include "format/encode.h"
#include "net_fixture.h"
#include "transport/sasl.h"

namespace {



// Two lowercase digits per byte with no separators, so a 16-byte digest becomes the 32 characters
// that the expected strings are written in.
std::string hex(const unsigned char* d, size_t n)
{
    std::string s;
    // Two digits and the terminating NUL that snprintf adds.
    char b[3];
    for (size_t i = 0; i < n; i++)
    {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// The value of a directive of a response text.
std::string directive(const std::string& text, const std::string& name)
{
    // A plain substring search that takes the first hit, so a name that is also the tail of
    // another directive's name finds whichever comes first: "nonce=" also occurs inside "cnonce=".
    size_t p = text.find(name + "=");
    if (p == std::string::npos)
        return "";
    p += name.size() + 1;
    // A quoted value runs to its closing quote, so commas inside it are kept, as in
    // nonce="abc,def".
    if (text[p] == '"')
        return text.substr(p + 1, text.find('"', p + 1) - p - 1);
    // An unquoted value runs to the next comma. For the last directive find gives npos, and npos -
    // p is still at least as long as the rest, so substr takes everything that is left.
    return text.substr(p, text.find(',', p) - p);
}

} // namespace

class SaslTest : public NetTest
{
};

TEST_F(SaslTest, CramMd5Rfc2195Example)
{
    set(&acct->pop_send_id, "tim");
    set(&acct->pop_send_pass, "tanstaaftanstaaf");
    // The challenge is handed over in base64, the form in which the server sends it, and the reply
    // comes back in base64 too.
    std::string chal = to_b64("<1896.697170952@postoffice.reston.mci.net>");
    char out[200];
    do_cram_md5(acct, chal.c_str(), (int)chal.size(), out, sizeof out);
    EXPECT_STREQ(out, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
    // The exchange is logged, but the password must not show up there in clear text.
    std::string log = log_text();
    EXPECT_EQ(log.find("tanstaaftanstaaf"), std::string::npos);
}

TEST_F(SaslTest, HmacMd5Rfc2104Vectors)
{
    unsigned char d[16];
    std::string key(16, '\x0b');
    ASSERT_EQ(sendauth_hmac_md5(key.data(), key.size(), "Hi There", 8, d, 16), 1);
    EXPECT_EQ(hex(d, 16), "9294727a3638bb1c13f48ef8158bfc9d");
    ASSERT_EQ(sendauth_hmac_md5("Jefe", 4, "what do ya want for nothing?", 28, d, 16), 1);
    EXPECT_EQ(hex(d, 16), "750c783e6ab0b503eaa86e310a5db738");
    // RFC 2202: a key longer than the block is replaced by its digest.
    std::string big(80, '\xaa');
    const char* data = "Test Using Larger Than Block-Size Key - Hash Key First";
    ASSERT_EQ(sendauth_hmac_md5(big.data(), big.size(), data, std::strlen(data), d, 16), 1);
    EXPECT_EQ(hex(d, 16), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
    // An MD5 digest has 16 bytes, so a request for 20 has to fail with 0. The buffer d holds just
    // 16 bytes.
    EXPECT_EQ(sendauth_hmac_md5("k", 1, "x", 1, d, 20), 0);
}

TEST_F(SaslTest, DigestMd5Rfc2831ExampleAndServerResponse)
{
    // RFC 2831 section 4: user chris, password secret, digest-uri imap/elwood.innosoft.com.
    DigestChallenge* dc = sendauth_dgmd5_create();
    ASSERT_EQ(dc->maxbuf, 65536);
    // The fields are filled by hand instead of through sendauth_dgmd5_response, which picks a new
    // cnonce for each response. Only with the RFC's own cnonce and nonce count can the digest be
    // compared with a fixed string.
    dc->nonce = UtilsStrdup("OA6MG9tEQGm2hh");
    dc->qop = UtilsStrdup("auth");
    dc->digest_uri = UtilsStrdup("imap/elwood.innosoft.com");
    std::strcpy(dc->cnonce, "OA6MHXh6VqTrRk");
    dc->nonce_count = 1;
    const char* hin = "chris:elwood.innosoft.com:secret";
    unsigned char h[16];
    sasl_md5(hin, std::strlen(hin), h);
    // A1 starts with the 16 raw bytes of the MD5, not with their hex form. Those bytes may include
    // a NUL, so the length is given explicitly here and in the digest call.
    std::string a1(reinterpret_cast<char*>(h), 16);
    a1 += ":OA6MG9tEQGm2hh:OA6MHXh6VqTrRk";
    char resp[33];
    sendauth_dgmd5_digest(dc, reinterpret_cast<const unsigned char*>(a1.data()), a1.size(),
                          "AUTHENTICATE:imap/elwood.innosoft.com", resp);
    EXPECT_STREQ(resp, "d388dad90d4bbd760a152321f2143af7");
    // The RFC prints the last digits of rspauth wrongly ("...fc7d"); this is the value its
    // own formula gives.
    EXPECT_EQ(sendauth_dgmd5_rspauth(dc, to_b64("rspauth=ea40f60335c427b5527b84dbabcdfffd").c_str()), 1);
    // The rspauth call receives neither A1 nor the password, so what it compares against has to
    // come from dc. That is why the digest call must run first.
    EXPECT_EQ(sendauth_dgmd5_rspauth(dc, to_b64("rspauth=ea40f60335c427b5527b84dbabcdfc7d").c_str()), 0);
    // A server text without any rspauth directive counts as a failed check, not as one to be
    // skipped.
    EXPECT_EQ(sendauth_dgmd5_rspauth(dc, to_b64("something=else").c_str()), 0);
    sendauth_dgmd5_free(dc);
}

TEST_F(SaslTest, DigestMd5Responses)
{
    set(&acct->pop_send_id, "alice");
    set(&acct->pop_send_pass, "alicepw");
    set(&acct->smtp_send_serv, "mail.test");

    // No realm, a quoted qop list: realm "" and qop "auth"; two responses count up.
    DigestChallenge* dc = sendauth_dgmd5_create();
    // The nonce and the qop list both hold a comma inside quotes, so splitting the challenge at
    // every comma would break them. The list names auth-int first, yet auth must be chosen.
    std::string chal = to_b64("nonce=\"abc,def\",qop=\"auth-int,auth\",algorithm=md5-sess");
    char* r1 = sendauth_dgmd5_response(dc, acct, chal.c_str());
    ASSERT_NE(r1, nullptr);
    std::string t1 = from_b64(r1);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test. It stops at the cnonce because that value changes.
    EXPECT_EQ(t1.rfind("username=\"alice\",realm=\"\",nonce=\"abc,def\",nc=00000001,cnonce=\"", 0), 0u) << t1;
    EXPECT_EQ(directive(t1, "qop"), "auth");
    EXPECT_EQ(directive(t1, "digest-uri"), "smtp/mail.test");
    std::string cn1 = directive(t1, "cnonce");
    EXPECT_EQ(cn1.size(), 16u);
    // The same dc is used again: its count goes on from 1 to 2 and a new cnonce is made, although
    // the challenge is identical.
    char* r2 = sendauth_dgmd5_response(dc, acct, chal.c_str());
    std::string t2 = from_b64(r2);
    EXPECT_EQ(directive(t2, "nc"), "00000002");
    EXPECT_NE(directive(t2, "cnonce"), cn1);
    // The caller owns each response and releases it with free.
    std::free(r1);
    std::free(r2);
    sendauth_dgmd5_free(dc);

    // qop auth-int only: A2 carries the zero suffix, so the response differs from plain auth.
    auto response_for = [&](const char* qop) {
        // Gives back the qop that the real response carried and a digest recomputed here for the
        // same challenge.
        DigestChallenge* d = sendauth_dgmd5_create();
        std::string c = to_b64(std::string("realm=\"r\",nonce=\"n\",qop=\"") + qop + "\"");
        char* r = sendauth_dgmd5_response(d, acct, c.c_str());
        std::string t = r ? from_b64(r) : "";
        std::free(r);
        // Recompute with a known cnonce to compare the two forms of A2.
        std::strcpy(d->cnonce, "0000000000000000");
        // With the cnonce fixed, a difference between the two digests cannot come from the
        // changing cnonce.
        unsigned char h[16];
        sasl_md5("alice:r:alicepw", 15, h);
        std::string a1 = std::string(reinterpret_cast<char*>(h), 16) + ":n:0000000000000000";
        char out[33];
        // strcmp is nonzero for everything but "auth", so the suffix is added for auth-int.
        std::string a2 = std::string("AUTHENTICATE:smtp/mail.test") +
                         (std::strcmp(qop, "auth") ? ":00000000000000000000000000000000" : "");
        sendauth_dgmd5_digest(d, reinterpret_cast<const unsigned char*>(a1.data()), a1.size(), a2.c_str(), out);
        sendauth_dgmd5_free(d);
        return std::make_pair(directive(t, "qop"), std::string(out));
    };
    auto plain = response_for("auth");
    auto integ = response_for("auth-int");
    EXPECT_EQ(plain.first, "auth");
    EXPECT_EQ(integ.first, "auth-int");
    EXPECT_NE(plain.second, integ.second);

    // Two realms: no response.
    DigestChallenge* two = sendauth_dgmd5_create();
    std::string bad = to_b64("realm=\"a\",realm=\"b\",nonce=\"n\"");
    EXPECT_EQ(sendauth_dgmd5_response(two, acct, bad.c_str()), nullptr);
    sendauth_dgmd5_free(two);
    EXPECT_NE(log_text().find("Duplicated realm value [a], new [b]"), std::string::npos);
}
