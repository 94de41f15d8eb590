// Client responses of the SASL challenge-response mechanisms DIGEST-MD5 (RFC 2831) and
// CRAM-MD5 (RFC 2195), and the MD5 helpers they and the APOP log-on share.
#pragma once

#include <cstddef>

struct AcctRecord;

// One DIGEST-MD5 challenge and the client's state.
struct DigestChallenge
{
    char* realm;     // "" when absent
    char* nonce;
    char* qop;       // "auth" when absent; from a list the "auth" entry
    char* charset;
    char* algorithm; // stored, not used
    char* cipher;    // stored, not used
    char* authzid;   // "" when absent
    int stale;
    int maxbuf;      // 65536 at creation
    char* digest_uri; // "smtp/" + SMTPSENDSERV, made with the first response
    char cnonce[17];
    unsigned nonce_count;
    // Kept from the last response for the check of the server's rspauth.
    char ha1[33];
};

DigestChallenge* sendauth_dgmd5_create();
void sendauth_dgmd5_free(DigestChallenge* dc);
// Stores one directive: 1 accepted, 0 for a second realm.
int sendauth_dgmd5_sort(DigestChallenge* dc, const char* name, const char* value);
// The Base64 response to the Base64 challenge (malloc), or NULL when the challenge cannot be
// used.
char* sendauth_dgmd5_response(DigestChallenge* dc, AcctRecord* acct, const char* challenge_b64);
// The 32-digit response value of A1 (a1_len bytes, may hold zero bytes) and the text A2,
// for the challenge's nonce, nonce count, cnonce and qop; out holds 33 bytes. Also keeps HA1.
void sendauth_dgmd5_digest(DigestChallenge* dc, const unsigned char* a1, size_t a1_len, const char* a2, char* out);
// Checks the server's second challenge (Base64 "rspauth=..."): 1 when its value is the one the
// password gives for the last response, 0 otherwise.
int sendauth_dgmd5_rspauth(DigestChallenge* dc, const char* challenge_b64);

// The Base64 CRAM-MD5 response (POPSENDID, HMAC-MD5 with POPSENDPASS) to the Base64 challenge
// of length len, into out (size bytes, emptied first).
void do_cram_md5(AcctRecord* acct, const char* challenge_b64, int len, char* out, size_t size);
// HMAC-MD5 of data with key into out; 0 (nothing written) unless out_size is 16.
int sendauth_hmac_md5(const void* key, size_t key_len, const void* data, size_t data_len, unsigned char* out,
                      size_t out_size);

// MD5 of len bytes into 16 bytes, and as 32 lower-case hexadecimal digits into 33 bytes.
void sasl_md5(const void* data, size_t len, unsigned char* out);
void sasl_md5_hex(const void* data, size_t len, char* out);
