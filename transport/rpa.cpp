// RPA log-on: tokens framed as 0x60, a length and the mechanism identifier, exchanged as
// Base64 lines after "AUTH RPA"; the server proves it knows the passphrase too.
#include "transport/rpa.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/utils_str.h"
#include "format/encode.h"
#include "platform/uni/uni.h"
#include "store/acct.h"
#include "transport/conn.h"
#include "transport/neterr.h"

namespace {

// Goes at the front of the bodies of tokens 1 and 3, and RPALenSkip demands the same bytes in
// tokens 2 and 4, so a change here affects both directions.
const unsigned char kMechanism[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x73, 0x01, 0x01};
const unsigned char kToken1[] = {0x01, 0x00, 0x03, 0x00, 0x00, 0x01};
// Sent as it stands in step 8: it does not pass through frame() and carries no mechanism
// identifier.
const unsigned char kClosing[] = {0x60, 0x01, 0x42};
const char* const kTitle = "RPA Logon Error - RPALogon";

using Bytes = std::vector<unsigned char>;

// Wipes what it holds when it goes.
struct Secret
{
    unsigned char b[RPA_DIGEST] = {};
    // The destructor covers the many early returns of RPALogon, so none of them has to wipe by
    // hand. OPENSSL_cleanse is used because a plain memset of an object about to die may be
    // optimised away.
    ~Secret() { OPENSSL_cleanse(b, sizeof b); }
};

// For failures found on this side of the exchange: the same detail goes to the log and the network
// log under a fixed title. A refusal by the server goes through refused() instead, which uses the
// server's own line as title.
void fail(AcctRecord* acct, const char* detail)
{
    log_vwrite(1, 4, "RPALogon: %s", detail);
    NetErr(acct, kTitle, detail);
}

// UCS-2 of the text in the process code page; a text that is not valid there counts byte for
// byte (each byte one character, as the code page's first 256 characters).
std::u16string to_ucs(const std::string& text)
{
    // Room for one 16-bit unit per input byte. The converter counts out_left down as it writes, so
    // the resize below trims the rest: 5 bytes that give 4 characters leave out_left at 1 and a
    // length of 4.
    std::u16string out(text.size(), 0);
    UconvObject obj = nullptr;
    bool ok = false;
    if (UniCreateUconvObject(u"", &obj) == ULS_SUCCESS)
    {
        void* in = const_cast<char*>(text.data());
        size_t in_left = text.size(), out_left = out.size();
        UniChar* up = reinterpret_cast<UniChar*>(&out[0]);
        ok = UniUconvToUcs(obj, &in, &in_left, &up, &out_left, nullptr) == ULS_SUCCESS;
        out.resize(out.size() - out_left);
        UniFreeUconvObject(obj);
    }
    if (!ok)
    {
        // Drops the zero filling or a half-finished conversion before the fallback. The loop reads
        // unsigned char so that a byte such as 0xE4 becomes 0x00E4 and is not sign-extended to
        // 0xFFE4.
        out.clear();
        for (unsigned char c : text)
            out.push_back(c);
    }
    return out;
}

char16_t upper(char16_t c)
{
    // Covers a to z and the Latin-1 small letters, whose capitals lie 0x20 lower: 0xE9 becomes
    // 0xC9. 0xF7 is left out because it is the division sign, and 0xFF because its capital lies
    // outside Latin-1. The result does not depend on the locale.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<char16_t>(c - 0x20);
    return c;
}

// The framing of a token body: 0x60 and its length in the short or long form.
Bytes frame(const Bytes& body)
{
    // The length takes one to three bytes: a body of 17 bytes starts 60 11, one of 200 starts 60
    // 81 C8, one of 300 starts 60 82 01 2C. Two length bytes reach 65535, far above the largest
    // body built here, token 3 with at most 302 bytes.
    size_t n = body.size();
    Bytes t;
    t.reserve(n + 4);
    t.push_back(0x60);
    if (n >= 256)
    {
        t.push_back(0x82);
        t.push_back(static_cast<unsigned char>(n >> 8));
    }
    else if (n >= 128)
        t.push_back(0x81);
    t.push_back(static_cast<unsigned char>(n & 0xFF));
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// Sends a token as one Base64 line and reads the reply line: true when a line came. shown
// (when given) is what logs show instead of the token.
bool send_token(ConnectionObject* conn, const Bytes& token, const char* shown)
{
    unsigned int n = 0;
    char* b64 = Base64Encode(token.data(), static_cast<int>(token.size()), nullptr, &n);
    // A failed encoding and a text of more than 989 characters both stop here, before anything is
    // copied into the connection's buffer. free() accepts the null pointer of the first case.
    if (!b64 || n > 989)
    {
        std::free(b64);
        return false;
    }
    std::memcpy(conn->cmd_buf, b64, n);
    conn->cmd_buf[n] = 0;
    std::free(b64);
    if (shown)
        ConnectionMaskCommand(conn, shown);
    // 2 is the success value of both calls. After a failed send no reply is awaited, and callers
    // must not look at the reply text when this function returns false.
    bool ok = ConnectionSendLine(conn) == 2 && ConnectionRecvLine(conn) == 2;
    // Runs on success and failure alike, so the token does not linger in the command buffer. The
    // reply is read from reply_text afterwards and is not touched.
    OPENSSL_cleanse(conn->cmd_buf, sizeof conn->cmd_buf);
    return ok;
}

const char* reply_of(ConnectionObject* conn)
{
    return UtilsStrBufData(conn->reply_text);
}

// A reply that begins with "-": logged and written to the network log; true then.
bool refused(ConnectionObject* conn, const char* what)
{
    // Only a leading "-" counts as a refusal. A line that starts with neither "-" nor "+" passes
    // here and is caught later, by the test for "+" in step 3 or by the empty result of payload().
    const char* line = reply_of(conn);
    if (line[0] != '-')
        return false;
    log_vwrite(4, 1, "RPALogon<%d>: %s", conn->seq, line);
    std::string detail = std::string("This is the error that resulted from ") + what;
    NetErr(conn->acct, conn->reply_line, detail.c_str());
    return true;
}

// The decoded payload of a "+" reply (empty when it has none).
Bytes payload(ConnectionObject* conn)
{
    const char* line = reply_of(conn);
    if (line[0] != '+')
        return {};
    std::string text = line + 1;
    text.erase(0, text.find_first_not_of(' '));
    // For a text of spaces only, the line above erases everything. find_last_not_of then returns
    // npos, npos + 1 wraps to 0, and erasing from 0 in an empty string does no harm.
    text.erase(text.find_last_not_of(' ') + 1);
    unsigned int n = 0;
    char* d = text.empty() ? nullptr : Base64Decode(text.c_str(), -1, nullptr, &n);
    Bytes out = d ? Bytes(d, d + n) : Bytes();
    std::free(d);
    return out;
}

// Reads n bytes at pos of data; false (nothing moved) when they reach past its end.
bool take(const Bytes& data, int& pos, size_t n, const unsigned char** out)
{
    // Compares n with what is left rather than adding it to pos, so a large n cannot wrap round.
    // Reading zero bytes exactly at the end succeeds, which lets empty fields through.
    if (pos < 0 || static_cast<size_t>(pos) > data.size() || n > data.size() - static_cast<size_t>(pos))
        return false;
    *out = data.data() + pos;
    // Moves on only after a successful read, so a chain of calls joined by && walks through
    // consecutive fields and stops at the first one that does not fit.
    pos += static_cast<int>(n);
    return true;
}

// Hashes the parts one after another without separators, so their order and lengths alone decide
// the result. The 48 zero bytes follow the first part only; that part is the 16-byte PH in each
// call, which fills one 64-byte MD5 block.
void md5_of(std::initializer_list<std::pair<const unsigned char*, size_t>> parts, unsigned char* out)
{
    static const unsigned char z48[48] = {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    bool first = true;
    for (auto& p : parts)
    {
        EVP_DigestUpdate(ctx, p.first, p.second);
        if (first)
            EVP_DigestUpdate(ctx, z48, sizeof z48);
        first = false;
    }
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    EVP_MD_CTX_free(ctx);
}

} // namespace

int RPAToUnicode(AcctRecord* acct, const char* text, char term, unsigned char* out, int* len, int upper_case)
{
    *len = 0;
    std::string s = text ? text : "";
    // With term 0 the whole text is used. With '@', "joe@x" is cut to "joe", which in upper case
    // gives the six bytes 00 4A 00 4F 00 45.
    size_t end = s.find(term);
    if (term && end != std::string::npos)
        s.resize(end);
    std::u16string u = to_ucs(s);
    OPENSSL_cleanse(&s[0], s.size());
    // The limit applies to converted characters, not input bytes, and protects callers' buffers of
    // 2 * RPA_UNI_MAX bytes. *len is still 0 from the start, which is how callers learn of the
    // failure.
    if (u.size() > RPA_UNI_MAX)
    {
        NetErr(acct, "RPA Logon Error - RPAToUnicode", "RPA String too long");
        OPENSSL_cleanse(&u[0], u.size() * 2);
        return 0;
    }
    for (size_t i = 0; i < u.size(); i++)
    {
        char16_t c = upper_case ? upper(u[i]) : u[i];
        out[2 * i] = static_cast<unsigned char>(c >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(c & 0xFF);
    }
    // The converted text may be the passphrase, so this copy is wiped here as well as on the error
    // path above.
    OPENSSL_cleanse(&u[0], u.size() * 2);
    *len = static_cast<int>(2 * u.size());
    return *len;
}

int RPAHashPassphrase(AcctRecord* acct, const char* password, unsigned char* hash)
{
    unsigned char uni[2 * RPA_UNI_MAX];
    int len = 0;
    RPAToUnicode(acct, password, 0, uni, &len, 0);
    // Length 0 stands for a null or empty password and also for one that was too long; the latter
    // has then already written its own entry.
    if (len == 0)
    {
        NetErr(acct, "RPA Logon Error - RPAHashPassphrase", "Unicode string length is zero");
        return 0;
    }
    unsigned int n = 0;
    // Hashes the 16-bit form without a terminator: a passphrase of 8 characters gives 16 bytes of
    // input.
    EVP_Digest(uni, static_cast<size_t>(len), hash, &n, EVP_md5(), nullptr);
    OPENSSL_cleanse(uni, sizeof uni);
    return 1;
}

int RPALenSkip(AcctRecord* acct, const unsigned char* token, int len, int* pos)
{
    const char* title = "RPA Logon Error - RPALenSkip";
    int p = *pos;
    if (len - p < 2 || token[p] != 0x60)
    {
        NetErr(acct, title, "Token length error");
        return 0;
    }
    p++;
    // Below 0x80 this byte is the length itself. 0x81 and 0x82 announce one or two length bytes,
    // high byte first, so 82 01 2C means 300. Other values from 0x80 up are turned into 0 and
    // rejected with a true zero length.
    size_t body = token[p++];
    if (body == 0x81 || body == 0x82)
    {
        int bytes = body == 0x81 ? 1 : 2;
        if (len - p < bytes)
        {
            NetErr(acct, title, "Token length error");
            return 0;
        }
        body = 0;
        for (int i = 0; i < bytes; i++)
            body = (body << 8) | token[p++];
    }
    else if (body >= 0x80)
        body = 0;
    if (body == 0)
    {
        NetErr(acct, title, "Token length error");
        return 0;
    }
    // The body must end exactly at the end of the token, so both a cut-off token and one with
    // extra bytes are refused.
    if (static_cast<size_t>(p) + body != static_cast<size_t>(len))
    {
        NetErr(acct, title, "Token Length disagrees with rxlen");
        return 0;
    }
    // The size test comes first because memcmp reads the full identifier. *pos changes only after
    // this check, so it keeps its old value on each failure.
    if (body < sizeof kMechanism || std::memcmp(token + p, kMechanism, sizeof kMechanism) != 0)
    {
        NetErr(acct, title, "Mechanism field incorrect");
        return 0;
    }
    *pos = p + static_cast<int>(sizeof kMechanism);
    return 1;
}

void rpa_user_response(const RpaValues& v, unsigned char* au)
{
    // The order is part of the protocol: here U comes before S and Cu before Cs, while the
    // server's digests swap both pairs, so the client's response cannot simply be sent back as the
    // server's proof.
    md5_of({{v.ph, RPA_DIGEST},
            {v.u, v.u_len},
            {v.s, v.s_len},
            {v.r, v.r_len},
            {v.cu, RPA_DIGEST},
            {v.cs, v.cs_len},
            {v.ts, RPA_TS_LEN},
            {v.ph, RPA_DIGEST}},
           au);
}

void rpa_server_response(const RpaValues& v, const unsigned char* e, unsigned char* m2, unsigned char* ks)
{
    Secret m1;
    md5_of({{v.ph, RPA_DIGEST},
            {v.s, v.s_len},
            {v.u, v.u_len},
            {v.r, v.r_len},
            {v.cs, v.cs_len},
            {v.cu, RPA_DIGEST},
            {v.ts, RPA_TS_LEN},
            {v.ph, RPA_DIGEST}},
           m1.b);
    // Ks must be complete before the second digest, which includes it. The loop and that digest
    // read 16 bytes of e, so the caller has to check its length first.
    for (int i = 0; i < RPA_DIGEST; i++)
        ks[i] = m1.b[i] ^ e[i];
    md5_of({{v.ph, RPA_DIGEST},
            {v.s, v.s_len},
            {v.u, v.u_len},
            {v.r, v.r_len},
            {e, RPA_DIGEST},
            {v.cs, v.cs_len},
            {v.cu, RPA_DIGEST},
            {v.ts, RPA_TS_LEN},
            {ks, RPA_DIGEST},
            {v.ph, RPA_DIGEST}},
           m2);
}

int RPALogon(ConnectionObject* conn, int send)
{
    if (!conn || !conn->acct)
        return 0;
    AcctRecord* acct = conn->acct;
    const char* id = (send ? acct->pop_send_id : acct->pop_recv_id);
    const char* pass = (send ? acct->pop_send_pass : acct->pop_recv_pass);
    id = id ? id : "";

    // 1. AUTH RPA
    ConnectionFormatCommand(conn, "AUTH RPA");
    if (ConnectionSendLine(conn) != 2 || ConnectionRecvLine(conn) != 2)
        return 0;
    if (refused(conn, "the AUTH RPA command"))
        return 0;

    // 2. U and PH
    unsigned char u[2 * RPA_UNI_MAX], s[2 * RPA_UNI_MAX], r[2 * RPA_UNI_MAX];
    int u_len = 0, s_len = 0, r_len = 0;
    // U is the part of the name before '@' in upper case, while token 3 carries the name as
    // configured.
    RPAToUnicode(acct, id, '@', u, &u_len, 1);
    Secret ph;
    if (!RPAHashPassphrase(acct, pass, ph.b))
        return 0;

    // 3. token 1
    if (reply_of(conn)[0] != '+')
    {
        // refused() has already dealt with "-", so this catches replies that are neither a refusal
        // nor a go-ahead.
        NetErr(acct, conn->reply_line, "This is the error that resulted from the AUTH RPA command");
        return 0;
    }
    Bytes body(kMechanism, kMechanism + sizeof kMechanism);
    body.insert(body.end(), kToken1, kToken1 + sizeof kToken1);
    if (!send_token(conn, frame(body), nullptr))
        return 0;
    if (refused(conn, "sending token 1"))
        return 0;

    // 4. token 2: version, Cs, Ts, realm list
    Bytes t2 = payload(conn);
    if (t2.empty())
    {
        fail(acct, "Base 64 decoding error");
        return 0;
    }
    int pos = 0;
    if (!RPALenSkip(acct, t2.data(), static_cast<int>(t2.size()), &pos))
        return 0;
    const unsigned char *version = nullptr, *cs_len = nullptr, *cs = nullptr, *ts = nullptr, *list_len = nullptr,
                        *list = nullptr;
    // The && chain matters: *cs_len and the two bytes of list_len are read only after the take()
    // that set them succeeded. The list length has its high byte first, so 01 02 means 258. The
    // last test refuses bytes left over after the list.
    if (!take(t2, pos, 2, &version) || !take(t2, pos, 1, &cs_len) || !take(t2, pos, *cs_len, &cs) ||
        !take(t2, pos, RPA_TS_LEN, &ts) || !take(t2, pos, 2, &list_len) ||
        !take(t2, pos, static_cast<size_t>(list_len[0] << 8 | list_len[1]), &list) ||
        static_cast<size_t>(pos) != t2.size())
    {
        fail(acct, "RPA token 2 length error");
        return 0;
    }
    // Decides two later points: version 3 adds a status byte to token 4, and version 2 ends
    // without a closing token.
    int major = version[0];
    std::string realms(reinterpret_cast<const char*>(list), static_cast<size_t>(list_len[0] << 8 | list_len[1]));
    realms.resize(std::strlen(realms.c_str()));
    size_t at = realms.find('@');
    std::string service = at == std::string::npos ? "" : realms.substr(0, at);
    std::string realm = at == std::string::npos ? "" : realms.substr(at + 1);
    // Only the first entry of the list is used: "svc@one svc@two" gives service "svc" and realm
    // "one". Without a space find() returns npos, and min() keeps the full length.
    realm.resize(std::min(realm.find(' '), realm.size()));
    if (service.empty() || realm.empty())
    {
        fail(acct, "RPA error in service@realm string");
        return 0;
    }
    RPAToUnicode(acct, service.c_str(), 0, s, &s_len, 1);
    RPAToUnicode(acct, realm.c_str(), 0, r, &r_len, 1);

    // 5. token 3: the user's response
    Secret cu, au;
    // A fresh challenge for each log-on ties the server's proof in step 7 to this exchange, so an
    // old token 4 would not match.
    if (RAND_bytes(cu.b, RPA_DIGEST) != 1)
    {
        fail(acct, "No random bytes for the client challenge");
        return 0;
    }
    // Holds pointers, not copies: cs and ts point into t2, the rest into local buffers. Step 7
    // uses v again, so t2, u, s, r, ph and cu must stay unchanged until then.
    RpaValues v{ph.b, u, static_cast<size_t>(u_len), s, static_cast<size_t>(s_len), r, static_cast<size_t>(r_len),
                cs, *cs_len, ts, cu.b};
    rpa_user_response(v, au.b);
    size_t id_len = std::strlen(id);
    // The length of the name has to fit the single byte written before it.
    if (id_len > 255)
        id_len = 255;
    body.assign(kMechanism, kMechanism + sizeof kMechanism);
    body.push_back(0);
    body.push_back(static_cast<unsigned char>(id_len));
    body.insert(body.end(), id, id + id_len);
    body.push_back(RPA_DIGEST);
    body.insert(body.end(), cu.b, cu.b + RPA_DIGEST);
    body.push_back(RPA_DIGEST);
    body.insert(body.end(), au.b, au.b + RPA_DIGEST);
    // For a name of 4 characters the body is 11 + 1 + 1 + 4 + 17 + 17 = 51 bytes, so the frame is
    // 60 33.
    Bytes t3 = frame(body);
    OPENSSL_cleanse(body.data(), body.size());
    bool sent = send_token(conn, t3, "<RPA token 3>");
    OPENSSL_cleanse(t3.data(), t3.size());
    if (!sent || refused(conn, "sending token 3"))
        return 0;

    // 6. token 4: the server's response and the session key
    Bytes t4 = payload(conn);
    if (t4.empty())
    {
        fail(acct, "Base 64 decoding error");
        return 0;
    }
    pos = 0;
    if (!RPALenSkip(acct, t4.data(), static_cast<int>(t4.size()), &pos))
        return 0;
    const unsigned char *as_len = nullptr, *as = nullptr, *e_len = nullptr, *e = nullptr, *status = nullptr;
    // The status byte exists only with version 3; otherwise status stays null and the check of it
    // below is skipped.
    bool whole = take(t4, pos, 1, &as_len) && take(t4, pos, *as_len, &as) && take(t4, pos, 1, &e_len) &&
                 take(t4, pos, *e_len, &e) && (major != 3 || take(t4, pos, 1, &status));
    if (!whole || static_cast<size_t>(pos) != t4.size())
    {
        fail(acct, "RPA token 4 length error");
        return 0;
    }
    if (status && *status)
    {
        static const char* const kStatus[] = {"", "Restricted user (something wrong with account)",
                                              "Invalid userid or passphrase", "Deity error"};
        // 0 means accepted and never gets here; 1 to 3 select a text, and higher values share the
        // general message.
        fail(acct, *status <= 3 ? kStatus[*status] : "RPA rejects you, reason unknown");
        return 0;
    }
    // This check and the next must precede step 7, which reads 16 bytes from both fields whatever
    // lengths the token gave.
    if (*as_len != RPA_DIGEST)
    {
        fail(acct, "RPA user authentication length error");
        return 0;
    }
    if (*e_len != RPA_DIGEST)
    {
        fail(acct, "RPA session key length error");
        return 0;
    }

    // 7. the server's proof
    Secret m2, ks;
    rpa_server_response(v, e, m2.b, ks.b);
    // Compares in constant time, so the duration does not tell how many leading bytes matched. A
    // server that lacks the passphrase hash cannot produce this value.
    if (CRYPTO_memcmp(m2.b, as, RPA_DIGEST) != 0)
    {
        fail(acct, "RPA *server* authorization failed");
        return 0;
    }

    // 8. the closing token
    if (major == 2)
        return 1;
    // With versions other than 2 the log-on counts only once the server has answered this token
    // without a "-".
    if (!send_token(conn, Bytes(kClosing, kClosing + sizeof kClosing), nullptr))
        return 0;
    if (refused(conn, "the RPA logon attempt"))
        return 0;
    log_vwrite(4, 1, "RPALogon<%d>: logged on", conn->seq);
    return 1;
}
