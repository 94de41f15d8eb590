// Stored-password protection: the scrambler of the acct.ini text form, and the encryption of the
// secrets the client writes (POPRECVPASS, POPSENDPASS, ACCTPASS, PASSPHRASE, PASSPHRASEGPG).
//
// Scrambled text: two characters of a 32-character alphabet per clear byte (1 to 255), so it is
// twice as long as the clear text and holds alphabet characters only. The scrambler uses no key;
// acct.ini files written with it are still read.
//
// Protected form (what the client writes): AES-256-GCM under a random 256-bit key kept in the
// user-private file secret.key beside the system profile (mode 0600, folder 0700; made at the
// first protection). The bytes
//     0x01, version 0x01, mask m, (nonce[12] | ciphertext | tag[16]) each XOR m
// are scrambled, so the stored value still has the scrambled form. m is a non-zero byte that
// does not occur in nonce | ciphertext | tag, so the scrambled bytes hold no zero. The key name
// (upper case) and the first two bytes are authenticated with the ciphertext, so a value moved
// to another key does not verify.
//
// Length budget: a string value of acct.ini holds 255 characters; scrambled text has even length,
// so 254 characters carry 127 bytes; 3 bytes of header, 12 of nonce and 16 of tag leave 96 bytes
// of secret.
#pragma once

#include <string>

enum
{
    ACCT_SECRET_MAX = 96, // longest secret (bytes) the protected form holds
};

// Results of AcctProtectSecret and AcctRevealSecret.
enum
{
    ACCT_SECRET_FAILED = 0,   // no key (file missing, broken, not made), the tag did not verify, ...
    ACCT_SECRET_DONE = 1,
    ACCT_SECRET_TOO_LONG = 2, // the clear text is longer than ACCT_SECRET_MAX
};

// The scrambled form of the first length bytes of text (up to its first zero byte): a new heap
// text (free it with free()). NULL text scrambles as "". NULL when memory runs out (an error
// box says so).
char* AcctScramble(const char* text, int length);
// The clear text of the first length characters of a scrambled text, as a new heap text (free
// it with free()); it ends before the first pair that is incomplete or holds a character outside
// the alphabet. NULL when memory runs out (an error box says so).
char* AcctUnscramble(const char* text, int length);

// The stored form of the secret clear of acct.ini key key_name (for example "POPRECVPASS"):
// *stored becomes a new heap text (free()) with the protected form, or "" for an empty secret.
// ACCT_SECRET_DONE; ACCT_SECRET_TOO_LONG (nothing is cut: the caller keeps the previous value and
// tells the user) or ACCT_SECRET_FAILED (logged) leave *stored NULL.
int AcctProtectSecret(const char* key_name, const char* clear, char** stored);
// The clear text of a stored value of key_name: a protected value is decrypted, any other value
// is unscrambled (the older form; the next save writes it protected). *clear becomes a new heap
// text (free() it after clearing it). ACCT_SECRET_DONE; ACCT_SECRET_FAILED when the key file is
// missing or broken or the value does not verify: *clear is then "" and the failure is logged
// (never the secret); a caller that saves again should keep the stored value as it was.
// *clear is NULL only when memory runs out.
int AcctRevealSecret(const char* key_name, const char* stored, char** clear);
// True when stored is in the protected form. A loaded ACCTPASS (held as stored) that is not is
// renewed with AcctRevealSecret and AcctProtectSecret, so that the next save writes it protected.
bool AcctSecretIsProtected(const char* stored);
// The password check of a protected account: 1 when typed (up to 256 bytes) is the password of
// the stored ACCTPASS value stored, in either form; else 0 (also when it cannot be decrypted).
int AcctCheckPassword(const char* typed, const char* stored);

// Path of the key file ("" when no folder can be named): secret.key in the folder of the system
// profile, which $CORVEL_CONFIG_HOME sets.
std::string AcctSecretKeyPath();
