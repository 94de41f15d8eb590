// RPA (Remote Passphrase Authentication) log-on over an established POP connection: the token
// framing, the conversion of names and the passphrase into 16-bit characters, the digests of
// the user's and the server's responses, and the exchange itself.
#pragma once

#include <cstddef>

struct AcctRecord;
struct ConnectionObject;

enum
{
    RPA_UNI_MAX = 64,     // characters of a converted text
    RPA_DIGEST = 16,      // MD5 length, also the length of Cu, Au, As, E and Ks
    RPA_TS_LEN = 14,      // time stamp of token 2
};

// Runs the RPA exchange after the greeting (send flag: POPSENDID and POPSENDPASS, else
// POPRECVID and POPRECVPASS): 1 logged on, 0 not. Every protocol error writes one network log
// entry.
int RPALogon(ConnectionObject* conn, int send);

// Converts text up to term (or its end) into 16-bit big-endian characters at out (room for
// RPA_UNI_MAX characters), upper case with upper set; *len gets the length in bytes. A text of
// more than RPA_UNI_MAX characters writes the network log entry "RPA String too long" for the
// account and gives length 0. Returns *len.
int RPAToUnicode(AcctRecord* acct, const char* text, char term, unsigned char* out, int* len, int upper);
// The passphrase hash PH (MD5 of the password converted without case change) into hash (16
// bytes): 1, or 0 with a network log entry when the converted password is empty.
int RPAHashPassphrase(AcctRecord* acct, const char* password, unsigned char* hash);
// Checks the framing of a decoded token of len bytes at *pos and its mechanism identifier, and
// moves *pos past them: 1, or 0 with a network log entry.
int RPALenSkip(AcctRecord* acct, const unsigned char* token, int len, int* pos);

// The user response Au = MD5(PH, Z48, U, S, R, Cu, Cs, Ts, PH) and the server's expected
// response M2 with the session key Ks (M1 = MD5(PH, Z48, S, U, R, Cs, Cu, Ts, PH), Ks = M1 xor
// E, M2 = MD5(PH, Z48, S, U, R, E, Cs, Cu, Ts, Ks, PH)). Lengths of U, S, R and Cs in bytes.
struct RpaValues
{
    const unsigned char* ph;
    const unsigned char* u;
    size_t u_len;
    const unsigned char* s;
    size_t s_len;
    const unsigned char* r;
    size_t r_len;
    const unsigned char* cs;
    size_t cs_len;
    const unsigned char* ts;  // RPA_TS_LEN bytes
    const unsigned char* cu;  // RPA_DIGEST bytes
};
void rpa_user_response(const RpaValues& v, unsigned char* au);
void rpa_server_response(const RpaValues& v, const unsigned char* e, unsigned char* m2, unsigned char* ks);
