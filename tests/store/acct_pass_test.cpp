/*
 * Checks the two forms in which account passwords are stored. The scrambler turns each non-zero
 * byte into two characters of a fixed alphabet and back, without a key. The protected form
 * encrypts the text with the key in secret.key, ties it to the name of its setting, and is then
 * scrambled too, so both forms fit the same text value of acct.ini. Free helpers drive the
 * scrambler, while the AcctSecretTest fixture wraps protecting and revealing in a private
 * configuration folder. Tests that look at the log do so at their end, because fetching its text
 * shuts the log down.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acct_ini_fixture.h"
#include "store/acct_pass.h"
#include "store/ini.h"

namespace {

// The scrambler's alphabet is part of the stored form.
const std::string kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

struct FreeText
{
    void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// A negative length stands for the whole string. The result is copied into a std::string before
// the owning pointer frees the C buffer, and a null result turns into "(null)", so a comparison
// fails instead of reading through a null pointer.
std::string scramble(const std::string& s, int len = -1)
{
    Text t(AcctScramble(s.c_str(), len < 0 ? (int)s.size() : len));
    return t ? t.get() : "(null)";
}

std::string unscramble(const std::string& s, int len = -1)
{
    Text t(AcctUnscramble(s.c_str(), len < 0 ? (int)s.size() : len));
    return t ? t.get() : "(null)";
}

bool alphabet_only(const std::string& s)
{
    return s.find_first_not_of(kAlphabet) == std::string::npos;
}

// The first character of a pair names a range from 1 to 16, which may not go down as the byte
// value grows. Byte 0 is left out of the loop because it ends a C string.
TEST(AcctScrambleTest, EveryByteRoundTripsIntoAlphabetPairs)
{
    std::string all;
    int last_range = 1;
    for (int c = 1; c <= 255; c++)
    {
        std::string clear(1, (char)c);
        std::string s = scramble(clear);
        ASSERT_EQ(s.size(), 2u) << c;
        ASSERT_TRUE(alphabet_only(s)) << c;
        // The range is the place of the first character in the alphabet, counted from 0: byte 1
        // scrambles to BH and B is at place 1, byte 255 scrambles to SA and S is at place 16.
        int range = (int)kAlphabet.find(s[0]);
        EXPECT_GE(range, last_range) << "ranges ascend with the byte value: " << c;
        EXPECT_LE(range, 16) << c;
        last_range = range;
        EXPECT_EQ(unscramble(s), clear) << c;
        all += clear;
    }
    EXPECT_EQ(last_range, 16);
    std::string s = scramble(all);
    EXPECT_EQ(s.size(), 510u);
    EXPECT_TRUE(alphabet_only(s));
    EXPECT_EQ(unscramble(s), all);
    // Pinned: files written with the scrambler are read back only with the same table.
    EXPECT_EQ(scramble("\x01" "Ab1" "\xff"), "BHHNKLFBSA");
}

TEST(AcctScrambleTest, LengthsAndDamagedText)
{
    EXPECT_EQ(scramble(""), "");
    EXPECT_EQ(unscramble(""), "");
    Text null_text(AcctScramble(nullptr, 10));
    ASSERT_TRUE(null_text);
    EXPECT_STREQ(null_text.get(), "");
    EXPECT_EQ(scramble("pässwort", 256), scramble("pässwort")) << "stops at the text's end";
    EXPECT_EQ(scramble("password", 4), scramble("pass"));
    EXPECT_EQ(scramble(std::string(127, 'p')).size(), 254u);

    std::string s = scramble("secret");
    // Seven characters are three whole pairs and half of a fourth, so three letters come back.
    EXPECT_EQ(unscramble(s, 7), "sec") << "a cut pair is dropped";
    EXPECT_EQ(unscramble(s.substr(0, 7)), "sec");
    EXPECT_EQ(unscramble(s, 100), "secret") << "the text's end stops it";
    std::string foreign = s;
    // Character 5 is the second half of the third pair, so the two pairs before it still decode to
    // "se".
    foreign[5] = '!';
    EXPECT_EQ(unscramble(foreign), "se") << "cut before the pair with a foreign character";
    // Character 4 is the first half of the same pair, the one that selects the range; both letters
    // tried here belong to the alphabet but name no range.
    foreign = s;
    foreign[4] = kAlphabet[0]; // range 0 does not exist
    EXPECT_EQ(unscramble(foreign), "se");
    foreign[4] = kAlphabet[17]; // nor does range 17
    EXPECT_EQ(unscramble(foreign), "se");
    Text negative(AcctUnscramble(s.c_str(), -3));
    ASSERT_TRUE(negative);
    EXPECT_STREQ(negative.get(), "");
}

class AcctSecretTest : public AcctIniTest
{
protected:
    std::filesystem::path key_file() const { return config / "secret.key"; }

    std::string protect(const char* key, const std::string& clear, int want = ACCT_SECRET_DONE)
    {
        // The pointer starts as a non-null dummy, so the check below proves that a failed call
        // sets it to null and does not merely leave it alone.
        char* stored = reinterpret_cast<char*>(1);
        int rc = AcctProtectSecret(key, clear.c_str(), &stored);
        EXPECT_EQ(rc, want);
        if (rc != ACCT_SECRET_DONE)
        {
            EXPECT_EQ(stored, nullptr);
            return "(none)";
        }
        // Text takes over the buffer, and the returned string is built from it before it is freed.
        Text t(stored);
        return stored;
    }

    // The clear text and the result.
    std::pair<std::string, int> reveal(const char* key, const std::string& stored)
    {
        char* clear = nullptr;
        int rc = AcctRevealSecret(key, stored.c_str(), &clear);
        // The clear text must be non-null even when the call fails: an unreadable value comes back
        // as an empty string, and only the result code tells it from an empty secret.
        EXPECT_NE(clear, nullptr);
        Text t(clear);
        return {clear ? clear : "(null)", rc};
    }

    static mode_t mode_of(const std::filesystem::path& p)
    {
        // A file that cannot be examined gives 0, which matches none of the modes expected by the
        // tests.
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

// The values run from 1 to 255 and then wrap, so none is 0, which would end the C string. The
// three calls below give 1 to 96, 97 to 192 and 193 to 255, and so cover every non-zero byte
// between them.
std::string bytes_from(int first, size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; i++)
        s += (char)(1 + (first + i) % 255);
    return s;
}

// Protected values keep the scrambled form, go through acct.ini and come back; each save makes a
// new value; the key is made once, private.
TEST_F(AcctSecretTest, ProtectedRoundTripThroughAcctIni)
{
    EXPECT_EQ(AcctSecretKeyPath(), key_file().string());
    const std::vector<std::pair<const char*, std::string>> secrets = {
        {"POPRECVPASS", "a"},
        {"POPSENDPASS", "pässwörd mit Leerzeichen"},
        {"ACCTPASS", std::string(ACCT_SECRET_MAX, 'x')},
        {"PASSPHRASE", bytes_from(0, 96)},
        {"PASSPHRASEGPG", bytes_from(96, 96)},
        {"PASSPHRASEGPG", bytes_from(192, 63) + "\n\r\n"},
    };
    std::string ini_path = (store / "acct.ini").string();
    for (const auto& [key, clear] : secrets)
    {
        std::string stored = protect(key, clear);
        EXPECT_TRUE(alphabet_only(stored)) << key;
        // Protection adds 31 bytes, and each byte takes two characters: a secret of 1 byte gives
        // 64 characters, and one of 96 bytes gives 2 * 127 = 254, the upper limit checked next.
        EXPECT_EQ(stored.size(), 2 * (31 + clear.size())) << key;
        EXPECT_LE(stored.size(), 254u);
        EXPECT_TRUE(AcctSecretIsProtected(stored.c_str()));
        EXPECT_NE(protect(key, clear), stored) << "a fresh nonce each time";

        IniFile* ini = IniOpen(ini_path.c_str());
        ASSERT_EQ(IniSetString(ini, key, stored.c_str()), 1);
        ASSERT_EQ(IniClose(ini), 1);
        ini = IniOpen(ini_path.c_str());
        ASSERT_EQ(IniLoad(ini), 1);
        // The longest stored value has 254 characters, so 256 bytes hold it with its terminator.
        char buf[256];
        ASSERT_EQ(IniGetString(ini, key, 256, buf, ""), 1);
        EXPECT_EQ(IniClose(ini), 1);
        EXPECT_EQ(reveal(key, buf), std::make_pair(clear, (int)ACCT_SECRET_DONE)) << key;
    }
    EXPECT_EQ(reveal("popRecvPass", protect("POPRECVPASS", "x")).second, ACCT_SECRET_DONE)
        << "key names without regard to case";
    EXPECT_EQ(protect("ACCTPASS", ""), "") << "no secret, nothing to protect";
    EXPECT_EQ(reveal("ACCTPASS", ""), std::make_pair(std::string(), (int)ACCT_SECRET_DONE));

    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(config), 0700u);
    EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
}

TEST_F(AcctSecretTest, LengthBudget)
{
    EXPECT_EQ(protect("PASSPHRASE", std::string(ACCT_SECRET_MAX, 'p')).size(), 254u);
    // Ten characters and ACCT_SECRET_MAX - 9 more make one over the limit, 97 bytes against 96.
    // The recognisable start lets the log be searched for a leaked secret.
    const std::string too_long = "Sw0rdf1sh-" + std::string(ACCT_SECRET_MAX - 9, 'q');
    protect("PASSPHRASE", too_long, ACCT_SECRET_TOO_LONG);
    std::string log = log_text();
    EXPECT_NE(log.find("PASSPHRASE is 97 bytes long; at most 96 bytes can be stored"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sw0rdf1sh"), std::string::npos);
}

// Values of files made with the scrambler alone read as the scrambler says.
TEST_F(AcctSecretTest, OldFormValues)
{
    std::string old = scramble("hunter2");
    EXPECT_FALSE(AcctSecretIsProtected(old.c_str()));
    EXPECT_EQ(reveal("POPRECVPASS", old), std::make_pair(std::string("hunter2"), (int)ACCT_SECRET_DONE));
    EXPECT_FALSE(std::filesystem::exists(key_file())) << "reading makes no key";
    // Protecting the revealed text again is how a value passes from the old form to the new one,
    // and this is the call that needs a key.
    std::string renewed = protect("POPRECVPASS", reveal("POPRECVPASS", old).first);
    EXPECT_TRUE(AcctSecretIsProtected(renewed.c_str()));
    EXPECT_EQ(reveal("POPRECVPASS", renewed).first, "hunter2");
}

TEST_F(AcctSecretTest, DamagedMovedAndUnknownValuesReadEmpty)
{
    const std::string secret = "Sw0rdf1sh!";
    std::string stored = protect("POPSENDPASS", secret);
    // Only the scrambling is undone here. That bares the encrypted bytes, so single ones can be
    // damaged and scrambled again into text that is still well formed.
    std::string body = unscramble(stored);
    std::vector<std::string> bad;
    for (size_t at : {size_t(5), size_t(20), body.size() - 1}) // nonce, ciphertext, tag
    {
        std::string b = body;
        // Flips the lowest bit, unless that would make the byte 0 and end the text at this place.
        // A byte of 0x01 is changed to 0x03 by the second mask instead.
        b[at] = (char)(b[at] ^ 0x01) ? (char)(b[at] ^ 0x01) : (char)(b[at] ^ 0x02);
        bad.push_back(scramble(b));
    }
    bad.push_back(stored.substr(0, stored.size() - 2)); // cut
    for (const std::string& b : bad)
        EXPECT_EQ(reveal("POPSENDPASS", b), std::make_pair(std::string(), (int)ACCT_SECRET_FAILED));
    // The stored text is intact here; it fails because the name of the setting takes part in the
    // verification.
    EXPECT_EQ(reveal("PASSPHRASE", stored), std::make_pair(std::string(), (int)ACCT_SECRET_FAILED))
        << "a value moved to another key";
    EXPECT_EQ(reveal("POPSENDPASS", scramble("\x01\x02" + std::string(40, 'z'))).second, ACCT_SECRET_FAILED)
        << "an unknown version";
    // The untouched value still reads, so the failures above come from the damage and not from a
    // lost key.
    EXPECT_EQ(reveal("POPSENDPASS", stored).first, secret);
    std::string log = log_text();
    EXPECT_NE(log.find("AcctRevealSecret: The value of POPSENDPASS does not verify"), std::string::npos);
    EXPECT_NE(log.find("not in a known form"), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(AcctSecretTest, KeyFileMissingOrBroken)
{
    std::string stored = protect("ACCTPASS", "Sw0rdf1sh!");
    // Kept so that the same key can be put back below, since a newly made one could not open the
    // stored value.
    std::string key_bytes = slurp(key_file());
    std::filesystem::remove(key_file());
    EXPECT_EQ(reveal("ACCTPASS", stored), std::make_pair(std::string(), (int)ACCT_SECRET_FAILED));
    // Reading must leave the file missing: a fresh key would not help this value, and it would
    // hide that the right one is gone.
    EXPECT_FALSE(std::filesystem::exists(key_file()));

    // A broken key file is never replaced.
    spill(key_file(), "short");
    protect("ACCTPASS", "new", ACCT_SECRET_FAILED);
    EXPECT_EQ(reveal("ACCTPASS", stored).second, ACCT_SECRET_FAILED);
    EXPECT_EQ(slurp(key_file()), "short");

    // The key restored, with a loose mode and folder: it is used and closed to others.
    spill(key_file(), key_bytes);
    // File and folder are opened to others on purpose. Revealing is enough to tighten the key
    // file, while the folder's mode is checked only after a call that protects.
    chmod(key_file().c_str(), 0644);
    chmod(config.c_str(), 0755);
    EXPECT_EQ(reveal("ACCTPASS", stored).first, "Sw0rdf1sh!");
    EXPECT_EQ(mode_of(key_file()), 0600u);
    protect("ACCTPASS", "x");
    EXPECT_EQ(mode_of(config), 0700u);

    std::string log = log_text();
    EXPECT_NE(log.find("AcctRevealSecret: Key file [" + key_file().string() + "] is missing; ACCTPASS cannot be read"),
              std::string::npos);
    EXPECT_NE(log.find("is not a key of 32 bytes"), std::string::npos);
    EXPECT_EQ(log.find("Sw0rdf1sh"), std::string::npos);
}

// Threads that protect at once before any key exists all end up with the one key.
TEST_F(AcctSecretTest, FirstUseFromManyThreads)
{
    constexpr int kThreads = 8;
    std::vector<std::string> stored(kThreads);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed. The number t is captured by value because the loop goes on
    // changing it.
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&stored, t] {
            char* s = nullptr;
            if (AcctProtectSecret("POPRECVPASS", ("secret-" + std::to_string(t)).c_str(), &s) == ACCT_SECRET_DONE)
                stored[t] = s;
            std::free(s);
        });
    for (auto& th : threads)
        th.join();
    // A thread that had worked with a key of its own, not the one finally on disk, would leave a
    // value that fails here.
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(reveal("POPRECVPASS", stored[t]).first, "secret-" + std::to_string(t));
    // Any other file adds 100, so the sum is 1 only when secret.key is alone in the folder.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(config))
        files += e.path().filename() == "secret.key" ? 1 : 100; // no temporary left
    EXPECT_EQ(files, 1);
}

// The check of a protected account's password works on both forms of ACCTPASS.
TEST_F(AcctSecretTest, CheckPassword)
{
    std::string old = scramble("letmein", 256);
    std::string fresh = protect("ACCTPASS", "letmein");
    // The wrong entries differ in the case of one letter, stop early or run on, so neither a
    // comparison blind to case nor one of the common prefix would pass.
    struct
    {
        const std::string* stored;
        const char* typed;
        int want;
    } cases[] = {
        {&old, "letmein", 1},  {&old, "letmeiN", 0},   {&old, "letme", 0},  {&old, "", 0},
        {&fresh, "letmein", 1}, {&fresh, "letmeiN", 0}, {&fresh, "letme", 0}, {&fresh, "letmein!", 0},
        {&fresh, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AcctCheckPassword(c.typed, c.stored->c_str()), c.want)
            << (c.stored == &old ? "old " : "protected ") << (c.typed ? c.typed : "(null)");
    EXPECT_EQ(AcctCheckPassword("", ""), 1);
    EXPECT_EQ(AcctCheckPassword("x", nullptr), 0);
    // The key is removed last because the protected cases above need it. The scrambled form
    // involves no key and still accepts the password afterwards.
    std::filesystem::remove(key_file());
    EXPECT_EQ(AcctCheckPassword("letmein", fresh.c_str()), 0) << "no key: no entry";
    EXPECT_EQ(AcctCheckPassword("letmein", old.c_str()), 1);
}

} // namespace
