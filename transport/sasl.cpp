// DIGEST-MD5 and CRAM-MD5 client responses.
#include "transport/sasl.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/utils_str.h"
#include "format/encode.h"
#include "store/acct.h"
#include "transport/tunnel.h"

namespace {

void set_str(char** place, const std::string& v)
{
    // Freeing first lets a field be set again, as happens to authzid when its directive repeats.
    // free() accepts the null pointer of a field not yet set.
    std::free(*place);
    *place = UtilsStrdup(v.c_str());
}

std::string hex(const unsigned char* b, size_t n)
{
    // Lower case matters, since these digits are themselves hashed again in the DIGEST-MD5 steps:
    // 0x0A must give "0a".
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++)
    {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

std::string b64_decode(const char* text, int len)
{
    unsigned int size = 0;
    char* raw = Base64Decode(text, len, nullptr, &size);
    // A failed decoding gives an empty string. sendauth_dgmd5_response then finds no nonce in it,
    // and sendauth_dgmd5_rspauth no value to compare.
    std::string s = raw ? std::string(raw, size) : std::string();
    if (raw)
    {
        OPENSSL_cleanse(raw, size);
        std::free(raw);
    }
    return s;
}

std::string b64_encode(const std::string& s)
{
    unsigned int size = 0;
    char* enc = Base64Encode(s.data(), (int)s.size(), nullptr, &size);
    std::string r = enc ? std::string(enc, size) : std::string();
    std::free(enc);
    return r;
}

void wipe(std::string& s)
{
    // The bytes must be overwritten before clear(), which only resets the length and leaves the
    // contents in memory.
    if (!s.empty())
        OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

// Splits a challenge into name=value directives. Values may be quoted strings with
// backslash escapes, and a quoted value may hold commas (a qop list).
template <class Fn>
bool parse_directives(const std::string& text, Fn fn)
{
    // Calls fn for each directive that has a value, in the order of the text: realm="a,b",qop=auth
    // gives fn("realm", "a,b") and fn("qop", "auth").
    size_t i = 0, n = text.size();
    while (i < n)
    {
        // Skips a whole run of separators, so doubled commas and line breaks between directives do
        // no harm.
        while (i < n && (text[i] == ',' || text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            i++;
        if (i >= n)
            break;
        size_t name_start = i;
        // Stopping at a comma as well means that a word without "=" ends there, gets no value and
        // is passed over.
        while (i < n && text[i] != '=' && text[i] != ',')
            i++;
        std::string name = text.substr(name_start, i - name_start);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        std::string value;
        bool has_value = false;
        if (i < n && text[i] == '=')
        {
            i++;
            while (i < n && (text[i] == ' ' || text[i] == '\t'))
                i++;
            if (i < n && text[i] == '"')
            {
                i++;
                while (i < n && text[i] != '"')
                {
                    // A backslash makes the next character literal, so \" does not end the value.
                    // As the very last character of the text it is kept as it is.
                    if (text[i] == '\\' && i + 1 < n)
                        i++;
                    value += text[i++];
                }
                // Steps over the closing quote. If the text ended before one, the value collected
                // so far still counts.
                if (i < n)
                    i++;
            }
            else
            {
                size_t vs = i;
                while (i < n && text[i] != ',')
                    i++;
                value = text.substr(vs, i - vs);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                    value.pop_back();
            }
            // An empty value such as realm="" is treated like a missing directive; the response
            // code fills in its default later.
            has_value = !value.empty();
        }
        // A false from fn stops the parsing at once; for a challenge this is how a second realm
        // makes the whole text unusable.
        if (has_value && !fn(name, value))
            return false;
    }
    return true;
}

// "auth" when a qop list offers it, else the list's first entry.
std::string choose_qop(const std::string& list)
{
    std::string first;
    size_t i = 0;
    // The bound is inclusive so that an empty list or a trailing comma still gets one harmless
    // pass with an empty item. "auth-int,auth" gives "auth", "auth-int" alone gives "auth-int",
    // and a list without entries gives "auth".
    while (i <= list.size())
    {
        size_t j = list.find(',', i);
        if (j == std::string::npos)
            j = list.size();
        std::string item = list.substr(i, j - i);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.erase(item.begin());
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.pop_back();
        // Returns the server's own spelling, so later tests of qop ignore case too.
        if (strcasecmp(item.c_str(), "auth") == 0)
            return item;
        if (first.empty())
            first = item;
        i = j + 1;
    }
    return first.empty() ? "auth" : first;
}

// A quoted-string value of a response directive.
std::string quoted(const char* v)
{
    std::string s = "\"";
    for (const char* p = v ? v : ""; *p; p++)
    {
        // Undoes what parse_directives removed: a"b goes out as "a\"b". A null pointer gives an
        // empty pair of quotes.
        if (*p == '"' || *p == '\\')
            s += '\\';
        s += *p;
    }
    return s + "\"";
}

std::string hex_md5(const std::string& s)
{
    char out[33];
    sasl_md5_hex(s.data(), s.size(), out);
    return out;
}

} // namespace

void sasl_md5(const void* data, size_t len, unsigned char* out)
{
    unsigned int n = 16;
    EVP_Digest(data, len, out, &n, EVP_md5(), nullptr);
}

void sasl_md5_hex(const void* data, size_t len, char* out)
{
    unsigned char d[16];
    sasl_md5(data, len, d);
    std::string h = hex(d, 16);
    // 33 bytes are the 32 digits and the terminating zero.
    std::memcpy(out, h.c_str(), 33);
}

DigestChallenge* sendauth_dgmd5_create()
{
    // The zeroed memory is relied on: a null pointer means "not received yet" in
    // sendauth_dgmd5_sort, and an empty ha1 tells sendauth_dgmd5_rspauth that no response has been
    // made.
    auto* dc = static_cast<DigestChallenge*>(std::calloc(1, sizeof(DigestChallenge)));
    if (dc)
        dc->maxbuf = 65536;
    return dc;
}

void sendauth_dgmd5_free(DigestChallenge* dc)
{
    if (!dc)
        return;
    // A new string member has to be added to this list, or it leaks.
    for (char* p : {dc->realm, dc->nonce, dc->qop, dc->charset, dc->algorithm, dc->cipher, dc->authzid, dc->digest_uri})
        std::free(p);
    // The structure holds ha1, from which valid responses can be computed without the password, so
    // it is wiped before the memory goes back.
    OPENSSL_cleanse(dc, sizeof *dc);
    std::free(dc);
}

int sendauth_dgmd5_sort(DigestChallenge* dc, const char* name, const char* value)
{
    // An empty or missing argument is ignored rather than refused, so it returns 1 and parsing
    // goes on.
    if (!dc || !name || !value || !*value)
        return 1;
    if (strcasecmp(name, "realm") == 0)
    {
        // Only a repeated realm is an error. For nonce, qop, charset, algorithm and cipher the
        // first value stays, for maxbuf and authzid the last one wins, and unknown names fall
        // through and count as accepted.
        if (dc->realm)
        {
            log_vwrite(1, 4, "sendauth_dgmd5_sort: Duplicated realm value [%s], new [%s]", dc->realm, value);
            return 0;
        }
        set_str(&dc->realm, value);
    }
    else if (strcasecmp(name, "nonce") == 0)
    {
        if (!dc->nonce)
            set_str(&dc->nonce, value);
    }
    else if (strcasecmp(name, "qop") == 0)
    {
        if (!dc->qop)
            set_str(&dc->qop, choose_qop(value));
    }
    else if (strcasecmp(name, "charset") == 0)
    {
        if (!dc->charset)
            set_str(&dc->charset, value);
    }
    else if (strcasecmp(name, "algorithm") == 0)
    {
        if (!dc->algorithm)
            set_str(&dc->algorithm, value);
    }
    else if (strcasecmp(name, "cipher") == 0)
    {
        if (!dc->cipher)
            set_str(&dc->cipher, value);
    }
    else if (strcasecmp(name, "stale") == 0)
    {
        if (!dc->stale)
            dc->stale = strcasecmp(value, "true") == 0;
    }
    else if (strcasecmp(name, "maxbuf") == 0)
        dc->maxbuf = std::atoi(value);
    else if (strcasecmp(name, "authzid") == 0)
        set_str(&dc->authzid, value);
    return 1;
}

void sendauth_dgmd5_digest(DigestChallenge* dc, const unsigned char* a1, size_t a1_len, const char* a2, char* out)
{
    char ha1[33], ha2[33];
    // A1 needs an explicit length because it starts with 16 raw digest bytes, which may include
    // zeros; A2 is plain text, so strlen will do.
    sasl_md5_hex(a1, a1_len, ha1);
    sasl_md5_hex(a2, std::strlen(a2), ha2);
    // Kept so that the server's answer can be checked without the password. The nonce, nonce
    // count, cnonce and qop in dc must also stay as they are until that check.
    std::memcpy(dc->ha1, ha1, sizeof ha1);
    char nc[16];
    std::snprintf(nc, sizeof nc, "%08u", dc->nonce_count);
    std::string kd = std::string(ha1) + ":" + (dc->nonce ? dc->nonce : "") + ":" + nc + ":" + dc->cnonce + ":" +
                     (dc->qop ? dc->qop : "auth") + ":" + ha2;
    sasl_md5_hex(kd.data(), kd.size(), out);
    OPENSSL_cleanse(ha1, sizeof ha1);
}

char* sendauth_dgmd5_response(DigestChallenge* dc, AcctRecord* acct, const char* challenge_b64)
{
    if (!dc || !acct || !challenge_b64)
        return nullptr;
    AcctRecord* a = acct;
    std::string text = b64_decode(challenge_b64, -1);
    if (!parse_directives(text, [&](const std::string& n, const std::string& v) {
            return sendauth_dgmd5_sort(dc, n.c_str(), v.c_str()) != 0;
        }))
        return nullptr;
    if (!dc->nonce)
        return nullptr; // a challenge without a nonce cannot be answered
    // The defaults come after the parsing, because sendauth_dgmd5_sort would take a realm set
    // earlier for a duplicate. From here on these fields are not null, which the string building
    // below needs.
    if (!dc->realm)
        set_str(&dc->realm, "");
    if (!dc->qop)
        set_str(&dc->qop, "auth");
    if (!dc->authzid)
        set_str(&dc->authzid, "");
    if (!dc->digest_uri)
        set_str(&dc->digest_uri, std::string("smtp/") + (a->smtp_send_serv ? a->smtp_send_serv : ""));

    // The count and the cnonce go both into the digest and into the text sent, so they are renewed
    // once, before either is built.
    dc->nonce_count++;
    SecurityRandomHex(dc->cnonce, sizeof dc->cnonce);

    const char* id = a->pop_send_id ? a->pop_send_id : "";
    const char* pass = a->pop_send_pass ? a->pop_send_pass : "";
    std::string hin = std::string(id) + ":" + dc->realm + ":" + pass;
    if (hin.size() > 255)
        hin.resize(255);
    unsigned char h[16];
    sasl_md5(hin.data(), hin.size(), h);
    wipe(hin);
    // A1 starts with the raw 16 bytes of the inner MD5, not with its hexadecimal form.
    std::string a1(reinterpret_cast<char*>(h), 16);
    a1 += std::string(":") + dc->nonce + ":" + dc->cnonce;
    if (dc->authzid[0])
        a1 += std::string(":") + dc->authzid;
    std::string a2 = std::string("AUTHENTICATE:") + dc->digest_uri;
    // Any qop other than "auth" adds this suffix; sendauth_dgmd5_rspauth has to add the same one
    // to its own A2.
    if (strcasecmp(dc->qop, "auth") != 0)
        a2 += ":00000000000000000000000000000000";
    char response[33];
    sendauth_dgmd5_digest(dc, reinterpret_cast<const unsigned char*>(a1.data()), a1.size(), a2.c_str(), response);
    // A1 and h are derived from the password and are not needed once the response value exists.
    wipe(a1);
    OPENSSL_cleanse(h, sizeof h);

    std::string out;
    // Sent back only when the challenge named a charset.
    if (dc->charset)
        out += std::string("charset=") + dc->charset + ",";
    char nc[32];
    std::snprintf(nc, sizeof nc, ",nc=%08u", dc->nonce_count);
    out += "username=" + quoted(id);
    out += ",realm=" + quoted(dc->realm);
    out += ",nonce=" + quoted(dc->nonce);
    out += nc;
    out += ",cnonce=" + quoted(dc->cnonce);
    out += ",digest-uri=" + quoted(dc->digest_uri);
    out += ",qop=" + quoted(dc->qop);
    out += std::string(",response=") + response;
    std::string enc = b64_encode(out);
    wipe(out);
    return UtilsStrdup(enc.c_str());
}

int sendauth_dgmd5_rspauth(DigestChallenge* dc, const char* challenge_b64)
{
    // ha1 is empty until a response has been computed, so a check made before that fails.
    if (!dc || !challenge_b64 || !dc->ha1[0])
        return 0;
    std::string text = b64_decode(challenge_b64, -1);
    std::string got;
    // The callback returns true each time, so the whole text is read, other directives are
    // ignored, and the last rspauth counts.
    parse_directives(text, [&](const std::string& n, const std::string& v) {
        if (strcasecmp(n.c_str(), "rspauth") == 0)
            got = v;
        return true;
    });
    // Differs from the client's A2 by the missing "AUTHENTICATE". The expected value is therefore
    // not the response just sent, and a server cannot pass by echoing it.
    std::string a2 = std::string(":") + (dc->digest_uri ? dc->digest_uri : "");
    if (strcasecmp(dc->qop ? dc->qop : "auth", "auth") != 0)
        a2 += ":00000000000000000000000000000000";
    char nc[16];
    std::snprintf(nc, sizeof nc, "%08u", dc->nonce_count);
    std::string kd = std::string(dc->ha1) + ":" + (dc->nonce ? dc->nonce : "") + ":" + nc + ":" + dc->cnonce + ":" +
                     (dc->qop ? dc->qop : "auth") + ":" + hex_md5(a2);
    std::string want = hex_md5(kd);
    // The lengths are compared first because CRYPTO_memcmp reads want.size() bytes from both
    // sides. A missing rspauth leaves got empty and fails here.
    return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

int sendauth_hmac_md5(const void* key, size_t key_len, const void* data, size_t data_len, unsigned char* out,
                      size_t out_size)
{
    if (out_size != 16 || !out)
        return 0;
    // The key always fills a 64-byte block: one of 10 bytes is followed by 54 zeros, one of 70
    // bytes is replaced by its 16-byte MD5 and 48 zeros.
    unsigned char k[64] = {0};
    if (key_len > 64)
        sasl_md5(key, key_len, k);
    else if (key_len)
        std::memcpy(k, key, key_len);
    unsigned char ipad[64], opad[64];
    for (int i = 0; i < 64; i++)
    {
        ipad[i] = k[i] ^ 0x36;
        opad[i] = k[i] ^ 0x5c;
    }
    // Two passes: MD5 of ipad and the data, then MD5 of opad and that digest. The second input is
    // always 64 + 16 = 80 bytes.
    std::string inner(reinterpret_cast<char*>(ipad), 64);
    inner.append(static_cast<const char*>(data), data_len);
    unsigned char ih[16];
    sasl_md5(inner.data(), inner.size(), ih);
    std::string outer(reinterpret_cast<char*>(opad), 64);
    outer.append(reinterpret_cast<char*>(ih), 16);
    sasl_md5(outer.data(), outer.size(), out);
    // Both strings begin with the key combined with a known constant, so they reveal the key as
    // much as k and the pads do.
    wipe(inner);
    wipe(outer);
    OPENSSL_cleanse(k, sizeof k);
    OPENSSL_cleanse(ipad, sizeof ipad);
    OPENSSL_cleanse(opad, sizeof opad);
    return 1;
}

void do_cram_md5(AcctRecord* acct, const char* challenge_b64, int len, char* out, size_t size)
{
    if (!out || !size)
        return;
    // Emptied before the checks, so an early return leaves the caller an empty string.
    out[0] = 0;
    AcctRecord* a = acct;
    if (!a || !challenge_b64)
        return;
    std::string chal = b64_decode(challenge_b64, len);
    log_vwrite(4, 1, "do_cram_md5: challenge [%s]", chal.c_str());
    const char* pass = a->pop_send_pass ? a->pop_send_pass : "";
    unsigned char d[16];
    // The password is only the key and the decoded challenge the data, so the password itself is
    // not part of the text sent.
    sendauth_hmac_md5(pass, std::strlen(pass), chal.data(), chal.size(), d, sizeof d);
    // The plain form is the name, one space and 32 lower-case digits; it is encoded as a whole.
    std::string text = std::string(a->pop_send_id ? a->pop_send_id : "") + " " + hex(d, 16);
    if (text.size() > 1023)
        text.resize(1023);
    std::string enc = b64_encode(text);
    wipe(text);
    std::snprintf(out, size, "%s", enc.c_str());
}
