// Stored-password protection: scrambler, key file and AES-256-GCM protected form.
#include "store/acct_pass.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/log.h"
#include "core/msgbox.h"
#include "platform/prf/prf.h"

namespace
{

// The scrambler's alphabet; its order is part of the stored form.
constexpr char ACCT_ALPHABET[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// The encoder and the decoder use alphabet positions as small numbers, so the alphabet must hold
// one character for each offset from 0 to 31.
static_assert(sizeof ACCT_ALPHABET - 1 == 32);

// The range number is the index of a pair's first character, so scrambled pairs start with "B" (1)
// to "S" (16). "A" is index 0 and is refused there by the decoder.
constexpr int ACCT_RANGES = 16;

// Upper bound of range k (1 to 16). Range k < 16 is k + 7 values wide, range 16 the last 30
// (226 to 255), so the ranges grow, cover 1 to 255 and are at most 32 wide.
constexpr int acct_range_upper(int k)
{
    // The closed form sums the widths 8, 9, 10 and so on: range 1 ends at 8, range 2 at 17, range
    // 3 at 27. The last range is capped at 255 instead of following the formula.
    return k < ACCT_RANGES ? k * (k + 15) / 2 : 255;
}
// A change to the formula would make existing stored values unreadable, so its two ends and the
// width of the last range are pinned here.
static_assert(acct_range_upper(1) == 8 && acct_range_upper(15) == 225 && acct_range_upper(16) - acct_range_upper(15) == 30);

// Index of c in the alphabet, -1 when it is not there.
int acct_alphabet_index(char c)
{
    // strchr also finds the terminating zero, which would give index 32 for a zero character.
    if (!c)
        return -1;
    const char* p = std::strchr(ACCT_ALPHABET, c);
    return p ? (int)(p - ACCT_ALPHABET) : -1;
}

// The clear byte of the pair at p (two characters), 0 when the pair is not valid.
unsigned char acct_unscramble_pair(const char* p)
{
    // The first character names the range and the second the distance down from its upper bound.
    // "HN" is range 7 (upper bound 77) and offset 12, which gives 65, the letter A.
    int k = acct_alphabet_index(p[0]);
    if (k < 1 || k > ACCT_RANGES)
        return 0;
    int i = acct_alphabet_index(p[1]);
    if (i < 0)
        return 0;
    return (unsigned char)((acct_range_upper(k) - i) & 0xFF);
}

// Returns malloc memory of at least 16 bytes, so every text built on it is released with free().
// The contents are not initialised; the callers write the terminator themselves.
char* acct_alloc_text(size_t size)
{
    char* out = static_cast<char*>(std::malloc(std::max<size_t>(size, 16)));
    if (!out)
        UtilsErrorBox("Error", "Could not allocate encryption array.");
    return out;
}

// ---------------------------------------------------------------------------------------------
// The key file.

constexpr size_t ACCT_KEY_SIZE = 32;
// 12 bytes is the standard nonce length of GCM. A new random nonce is drawn for every encryption,
// because GCM loses its protection when a nonce repeats under one key.
constexpr size_t ACCT_NONCE_SIZE = 12;
constexpr size_t ACCT_TAG_SIZE = 16;
constexpr unsigned char ACCT_MARK = 0x01;
constexpr unsigned char ACCT_VERSION = 0x01;
constexpr size_t ACCT_HEADER_SIZE = 3; // mark, version, mask
// 3 + 12 + 16 = 31 bytes that every protected value carries besides the secret.
constexpr size_t ACCT_OVERHEAD = ACCT_HEADER_SIZE + ACCT_NONCE_SIZE + ACCT_TAG_SIZE;
// 255 characters of a string value, even for scrambled text: 254 characters, 127 bytes.
static_assert(ACCT_OVERHEAD + ACCT_SECRET_MAX == 254 / 2);

// Missing and broken are kept apart because a missing file may be created, while a broken one is
// left alone: a new key in its place would make every value stored under the old one
// undecryptable.
enum KeyResult
{
    KEY_OK,
    KEY_MISSING,
    KEY_BROKEN,
};

// Clears a key when it goes out of scope.
struct SecretKey
{
    unsigned char bytes[ACCT_KEY_SIZE];
    // OPENSSL_cleanse is used because a plain memset on memory about to die may be removed by the
    // optimiser.
    ~SecretKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Takes the folder part of the system profile's path. A profile directly under the root gives "/";
// a path without a slash gives "", which the callers treat as no folder.
std::string acct_key_dir()
{
    std::string profile = PlatSystemProfilePath();
    size_t slash = profile.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : profile.substr(0, slash);
}

// Closes the key's folder to others when it is ours and open to them.
void acct_close_key_dir(const std::string& dir, const char* tag)
{
    // The mask 077 covers all group and other permissions. A folder of another user is left as it
    // is, and a failing chmod is not reported as an error.
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) &&
        chmod(dir.c_str(), 0700) == 0)
        log_vwrite(1, 3, "%s: Folder [%s] was open to others; now 0700", tag, dir.c_str());
}

// Creates the key's folder (0700) and its missing parents.
bool acct_make_key_dir(const std::string& dir, const char* tag)
{
    // Each prefix that ends before a slash is made in turn, then the whole path: "/a/b" makes "/a"
    // and then "/a/b". Starting at 1 skips the empty prefix before a leading slash.
    for (size_t i = 1; i <= dir.size(); i++)
    {
        if (i < dir.size() && dir[i] != '/')
            continue;
        std::string part = dir.substr(0, i);
        // EEXIST is accepted because most parents are there already. It is also the answer for a
        // plain file of that name, which is why the finished path is tested with stat below.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
        {
            log_io_error(errno, tag, part.c_str());
            return false;
        }
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    {
        log_io_error(errno ? errno : ENOTDIR, tag, dir.c_str());
        return false;
    }
    acct_close_key_dir(dir, tag);
    return true;
}

// read may deliver fewer bytes than asked or be interrupted by a signal, so it is repeated until
// len bytes have arrived. An end of file before that counts as failure.
bool acct_read_all(int fd, unsigned char* buf, size_t len)
{
    size_t done = 0;
    while (done < len)
    {
        ssize_t n = read(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Reads the key file. tag names the caller in the log.
KeyResult acct_read_key(const std::string& path, SecretKey* key, const char* tag)
{
    // O_NOFOLLOW makes a symbolic link at this path fail to open, which ends as KEY_BROKEN and not
    // as KEY_MISSING, so no new key is made for it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
    {
        if (errno == ENOENT)
            return KEY_MISSING;
        log_io_error(errno, tag, path.c_str());
        return KEY_BROKEN;
    }
    KeyResult result = KEY_OK;
    struct stat st;
    unsigned char extra;
    // The checks use the open descriptor, so they describe the very file the key is read from,
    // even if the name is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    {
        log_vwrite(1, 4, "%s: Key file [%s] is not a file of this user", tag, path.c_str());
        result = KEY_BROKEN;
    }
    else if (!acct_read_all(fd, key->bytes, sizeof key->bytes) || read(fd, &extra, 1) != 0)
    {
        log_vwrite(1, 4, "%s: Key file [%s] is not a key of %u bytes", tag, path.c_str(), (unsigned)ACCT_KEY_SIZE);
        result = KEY_BROKEN;
    }
    else if ((st.st_mode & 077) && fchmod(fd, 0600) == 0)
        log_vwrite(1, 3, "%s: Key file [%s] was open to others; now 0600", tag, path.c_str());
    close(fd);
    return result;
}

// Makes a new key file unless one appears meanwhile (then that one is read).
KeyResult acct_create_key(const std::string& dir, const std::string& path, SecretKey* key)
{
    // The fixed tag fits because a key is created on the protecting path alone; AcctRevealSecret
    // asks with create false.
    const char* tag = "AcctProtectSecret";
    if (!acct_make_key_dir(dir, tag))
        return KEY_BROKEN;
    // The new key stays in a local until its file is in place, so *key is not filled with a key
    // that was not stored.
    SecretKey fresh;
    if (RAND_bytes(fresh.bytes, (int)sizeof fresh.bytes) != 1)
    {
        log_vwrite(1, 4, "%s: No random bytes for a new key", tag);
        return KEY_BROKEN;
    }
    // The temporary file lies in the key's own folder because link() cannot cross file systems.
    // mkstemp replaces the X characters in tmp itself, so tmp then holds the real name.
    std::string tmp = dir + "/.secret.key.XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
    {
        log_io_error(errno, tag, tmp.c_str());
        return KEY_BROKEN;
    }
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < sizeof fresh.bytes)
    {
        ssize_t n = write(fd, fresh.bytes + done, sizeof fresh.bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += (size_t)n;
    }
    // The bytes are forced to disk before the final name exists, so a crash cannot leave a
    // secret.key whose content was not written.
    ok = ok && fsync(fd) == 0;
    // errno is saved here because close and unlink below may overwrite it before the failure is
    // logged.
    int err = errno;
    // close stands first in the expression so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    // A link never replaces a key another process made at the same moment.
    bool raced = false;
    if (ok && link(tmp.c_str(), path.c_str()) != 0)
    {
        err = errno;
        raced = err == EEXIST;
        ok = false;
    }
    // After a successful link this drops the second name of the same file; after a failure it
    // removes the leftover.
    unlink(tmp.c_str());
    // The process that lost the race takes the winner's key, so both encrypt under the one key
    // that is on disk.
    if (raced)
        return acct_read_key(path, key, tag);
    if (!ok)
    {
        log_io_error(err ? err : EIO, tag, path.c_str());
        return KEY_BROKEN;
    }
    // Syncing the folder makes the new directory entry itself survive a crash. It is a best
    // effort: the key is used even when this fails.
    if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0)
    {
        (void)fsync(dfd);
        close(dfd);
    }
    std::memcpy(key->bytes, fresh.bytes, sizeof key->bytes);
    log_vwrite(2, 2, "%s: Made a new key file [%s]", tag, path.c_str());
    return KEY_OK;
}

// The key; with create, a missing key file is made.
KeyResult acct_secret_key(bool create, SecretKey* key, const char* tag)
{
    std::string dir = acct_key_dir();
    if (dir.empty())
    {
        log_vwrite(1, 4, "%s: No folder for the key file", tag);
        return KEY_BROKEN;
    }
    std::string path = dir + "/secret.key";
    KeyResult r = acct_read_key(path, key, tag);
    if (r == KEY_OK)
        acct_close_key_dir(dir, tag);
    // KEY_BROKEN passes through unchanged even with create, so an existing file is not replaced.
    if (r == KEY_MISSING && create)
        r = acct_create_key(dir, path, key);
    return r;
}

// ---------------------------------------------------------------------------------------------
// AES-256-GCM.

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The authenticated data: mark, version and the key name in upper case.
std::string acct_aad(const char* key_name)
{
    // Upper case is made by hand for a to z, so the result does not depend on the locale and
    // "accpass" and "ACCPASS" authenticate alike.
    std::string aad{(char)ACCT_MARK, (char)ACCT_VERSION};
    for (const char* p = key_name; *p; p++)
        aad += (*p >= 'a' && *p <= 'z') ? (char)(*p - 'a' + 'A') : *p;
    return aad;
}

// The order matters to OpenSSL: choose the cipher, set the nonce length, then give key and nonce.
// The update with a null output feeds the authenticated data, and the tag can be fetched after the
// final call.
bool acct_encrypt(const SecretKey& key, const unsigned char* nonce, const std::string& aad,
                  const unsigned char* in, size_t len, unsigned char* out, unsigned char* tag)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, (int)ACCT_NONCE_SIZE, nullptr) == 1 &&
           EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &n, (const unsigned char*)aad.data(), (int)aad.size()) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out, &n, in, (int)len) == 1 && (size_t)n == len &&
           EVP_EncryptFinal_ex(ctx.get(), out + n, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, (int)ACCT_TAG_SIZE, tag) == 1;
}

// The expected tag must be set before EVP_DecryptFinal_ex, which does the verification. By then
// out already holds unverified text, so on false the caller has to wipe and discard it.
bool acct_decrypt(const SecretKey& key, const unsigned char* nonce, const std::string& aad,
                  const unsigned char* in, size_t len, unsigned char* tag, unsigned char* out)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    return ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, (int)ACCT_NONCE_SIZE, nullptr) == 1 &&
           EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
           EVP_DecryptUpdate(ctx.get(), nullptr, &n, (const unsigned char*)aad.data(), (int)aad.size()) == 1 &&
           EVP_DecryptUpdate(ctx.get(), out, &n, in, (int)len) == 1 && (size_t)n == len &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, (int)ACCT_TAG_SIZE, tag) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), out + n, &n) == 1;
}

char* acct_empty_text()
{
    return static_cast<char*>(std::calloc(1, 16));
}

// Clears the text up to its terminator before freeing it, and accepts NULL.
void acct_free_secret(char* text)
{
    if (text)
    {
        OPENSSL_cleanse(text, std::strlen(text));
        std::free(text);
    }
}

} // namespace

char* AcctScramble(const char* text, int length)
{
    if (!text)
        text = "";
    // A zero or negative length gives an empty text. strnlen also stops at the first zero byte, so
    // the loop below meets values from 1 to 255 alone.
    size_t n = length > 0 ? strnlen(text, (size_t)length) : 0;
    char* out = acct_alloc_text(2 * n + 2);
    if (!out)
        return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < n; i++)
    {
        int c = (unsigned char)text[i];
        int k = 1;
        // Finds the first range whose upper bound reaches c. For "A" (65) the bounds 8, 17, 27,
        // 38, 50 and 63 are too small and 77 fits, so k is 7, the offset 12 and the pair "HN".
        while (acct_range_upper(k) < c)
            k++;
        out[o++] = ACCT_ALPHABET[k];
        out[o++] = ACCT_ALPHABET[acct_range_upper(k) - c];
    }
    out[o] = '\0';
    return out;
}

char* AcctUnscramble(const char* text, int length)
{
    if (!text)
        text = "";
    size_t n = length > 0 ? strnlen(text, (size_t)length) : 0;
    char* out = acct_alloc_text(n / 2 + 2);
    if (!out)
        return nullptr;
    size_t o = 0;
    // The test on pos + 1 leaves out a single character at the end, since half a pair has no
    // value.
    for (size_t pos = 0; pos + 1 < n; pos += 2)
    {
        unsigned char c = acct_unscramble_pair(text + pos);
        // Zero can mark a bad pair because the scrambler does not encode zero bytes. What was
        // decoded before it is kept.
        if (!c)
            break;
        out[o++] = (char)c;
    }
    out[o] = '\0';
    return out;
}

int AcctProtectSecret(const char* key_name, const char* clear, char** stored)
{
    if (!stored)
        return ACCT_SECRET_FAILED;
    *stored = nullptr;
    // The name is part of the authenticated data, so a value cannot be protected without one.
    if (!key_name)
        return ACCT_SECRET_FAILED;
    if (!clear)
        clear = "";
    size_t len = std::strlen(clear);
    // An empty secret is stored as "" before the key is asked for, so saving empty passwords does
    // not create a key file.
    if (len == 0)
    {
        *stored = acct_empty_text();
        return *stored ? ACCT_SECRET_DONE : ACCT_SECRET_FAILED;
    }
    if (len > ACCT_SECRET_MAX)
    {
        log_vwrite(1, 4, "AcctProtectSecret: The value of %s is %u bytes long; at most %d bytes can be stored",
                   key_name, (unsigned)len, (int)ACCT_SECRET_MAX);
        return ACCT_SECRET_TOO_LONG;
    }
    SecretKey key;
    if (acct_secret_key(true, &key, "AcctProtectSecret") != KEY_OK)
    {
        log_vwrite(1, 4, "AcctProtectSecret: No key; %s is not stored", key_name);
        return ACCT_SECRET_FAILED;
    }
    // Nonce, ciphertext and tag are laid end to end after the header, so the masking below can
    // treat them as one run starting at nonce. The longest secret fills 31 + 96 = 127 bytes.
    unsigned char payload[ACCT_OVERHEAD + ACCT_SECRET_MAX + 1] = {};
    unsigned char* nonce = payload + ACCT_HEADER_SIZE;
    unsigned char* cipher = nonce + ACCT_NONCE_SIZE;
    unsigned char* tag = cipher + len;
    size_t body = ACCT_NONCE_SIZE + len + ACCT_TAG_SIZE;
    std::string aad = acct_aad(key_name);
    bool ok = RAND_bytes(nonce, (int)ACCT_NONCE_SIZE) == 1 &&
              acct_encrypt(key, nonce, aad, (const unsigned char*)clear, len, cipher, tag);
    if (!ok)
    {
        log_vwrite(1, 4, "AcctProtectSecret: Encryption failed; %s is not stored", key_name);
        return ACCT_SECRET_FAILED;
    }
    // The scrambled text ends at a zero byte: mask the body with a byte it does not hold.
    bool seen[256] = {};
    for (size_t i = 0; i < body; i++)
        seen[nonce[i]] = true;
    // The search starts at 1 because the mask is stored in the header and must not be zero itself.
    // If the body holds 1 and 2 but not 3, the mask is 3: a zero byte becomes 3, and no byte
    // becomes zero.
    unsigned mask = 1;
    while (seen[mask]) // body is at most 124 bytes, so a free value exists
        mask++;
    // Masking follows encryption, so the tag covers the unmasked ciphertext; the reader must undo
    // the mask before it decrypts.
    for (size_t i = 0; i < body; i++)
        nonce[i] ^= (unsigned char)mask;
    payload[0] = ACCT_MARK;
    payload[1] = ACCT_VERSION;
    payload[2] = (unsigned char)mask;
    *stored = AcctScramble((const char*)payload, (int)(ACCT_HEADER_SIZE + body));
    return *stored ? ACCT_SECRET_DONE : ACCT_SECRET_FAILED;
}

int AcctRevealSecret(const char* key_name, const char* stored, char** clear)
{
    if (!clear)
        return ACCT_SECRET_FAILED;
    *clear = nullptr;
    if (!stored)
        stored = "";
    char* plain = AcctUnscramble(stored, (int)strnlen(stored, INT_MAX));
    if (!plain)
        return ACCT_SECRET_FAILED;
    // The mark is tested after unscrambling. Without it the text is already the clear secret, and
    // its ownership passes straight to the caller.
    if ((unsigned char)plain[0] != ACCT_MARK)
    {
        *clear = plain; // the scrambled form
        return ACCT_SECRET_DONE;
    }
    const char* name = key_name ? key_name : "";
    // A protected value holds no zero byte, so strlen gives its full length. A shortened value
    // falls under the overhead test or fails verification.
    size_t n = std::strlen(plain);
    unsigned char* p = (unsigned char*)plain;
    char* out = nullptr;
    if (p[1] != ACCT_VERSION || n < ACCT_OVERHEAD)
        log_vwrite(1, 4, "AcctRevealSecret: The value of %s is not in a known form", name);
    else
    {
        SecretKey key;
        KeyResult kr = acct_secret_key(false, &key, "AcctRevealSecret");
        if (kr == KEY_MISSING)
            log_vwrite(1, 4, "AcctRevealSecret: Key file [%s] is missing; %s cannot be read", AcctSecretKeyPath().c_str(),
                       name);
        else if (kr == KEY_BROKEN)
            log_vwrite(1, 4, "AcctRevealSecret: No usable key; %s cannot be read", name);
        else
        {
            unsigned char mask = p[2];
            // The three header bytes were stored unmasked, so the unmasking begins after them.
            for (size_t i = ACCT_HEADER_SIZE; i < n; i++)
                p[i] ^= mask;
            size_t len = n - ACCT_OVERHEAD;
            unsigned char* nonce = p + ACCT_HEADER_SIZE;
            // The extra zeroed byte terminates the text, since decryption writes exactly len
            // bytes.
            out = static_cast<char*>(std::calloc(1, std::max<size_t>(len + 1, 16)));
            if (out && !acct_decrypt(key, nonce, acct_aad(name), nonce + ACCT_NONCE_SIZE, len,
                                     nonce + ACCT_NONCE_SIZE + len, (unsigned char*)out))
            {
                log_vwrite(1, 4, "AcctRevealSecret: The value of %s does not verify with key file [%s]", name,
                           AcctSecretKeyPath().c_str());
                OPENSSL_cleanse(out, len);
                std::free(out);
                out = nullptr;
            }
        }
    }
    // The buffer is cleared by its saved length n, because unmasking may have put zero bytes into
    // it and strlen would then stop early.
    OPENSSL_cleanse(plain, n);
    std::free(plain);
    if (out)
    {
        *clear = out;
        return ACCT_SECRET_DONE;
    }
    *clear = acct_empty_text();
    return ACCT_SECRET_FAILED;
}

bool AcctSecretIsProtected(const char* stored)
{
    // Decoding the first pair is enough. AcctScramble writes the mark 0x01 as "BH": range 1 with
    // upper bound 8, offset 7.
    return stored && std::strlen(stored) >= 2 && acct_unscramble_pair(stored) == ACCT_MARK;
}

int AcctCheckPassword(const char* typed, const char* stored)
{
    if (!typed)
        typed = "";
    if (!stored)
        stored = "";
    if (!AcctSecretIsProtected(stored))
    {
        // The scrambler gives the same text for the same input, so the older form is checked by
        // scrambling the typed password and comparing, without decoding the stored one.
        char* s = AcctScramble(typed, 256);
        int equal = s && std::strcmp(s, stored) == 0;
        acct_free_secret(s);
        return equal;
    }
    char* clear = nullptr;
    int equal = 0;
    // The key name must be the one the value was protected under, or the tag does not verify.
    if (AcctRevealSecret("ACCTPASS", stored, &clear) == ACCT_SECRET_DONE && clear)
    {
        size_t a = strnlen(typed, 256);
        size_t b = std::strlen(clear);
        // The lengths are compared first, so CRYPTO_memcmp reads no further than either text. Its
        // running time does not depend on where the bytes differ.
        equal = a == b && CRYPTO_memcmp(typed, clear, a) == 0;
    }
    acct_free_secret(clear);
    return equal;
}

std::string AcctSecretKeyPath()
{
    std::string dir = acct_key_dir();
    return dir.empty() ? std::string() : dir + "/secret.key";
}
