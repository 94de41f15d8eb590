// PGP and GnuPG with a throw-away keyring: discovery, sign, encrypt, decrypt and verify (also in
// another language), tampered text, wrong pass phrases, keys, the failure scanner and the
// armored blocks of messages.
#include <cstdlib>
#include <cstring>

#include "../core/core_fixture.h"
#include "core/filedir.h"
#include "format/addrlist.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "transport/pgp.h"

namespace fs = std::filesystem;

namespace {

// The address in this user id is the one SetUp puts in from_email and local_user_gpg, and the
// status texts in the tests are compared with the whole string, so all of them have to change
// together.
const char* kUser = "Test User <test@example.org>";

// Gathers a command's standard output up to end of file. A command that cannot be started gives an
// empty string and the exit status is dropped, so a caller can judge by the text alone.
std::string run_out(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

} // namespace

// The suite shares one GnuPG home with two secret keys, while each test gets its own store,
// temporary folder and account record. The Pgp calls take bare file names, and the tests write and
// read those files under store.
class PgpTest : public MailStoreTest
{
protected:
    AcctRecord acct{};
    fs::path home;

    static void SetUpTestSuite()
    {
        // one keyring for the suite: key generation is slow
        char tmpl[] = "/tmp/corvel-gpg-XXXXXX";
        // mkdtemp writes the name it made into the array itself, so tmpl must be writable and
        // holds the real path only from here on.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        suite_home() = tmpl;
        // Every gpg started later inherits this, so it has to be set before the first key is made;
        // otherwise the keys would go into the user's own keyring.
        setenv("GNUPGHOME", tmpl, 1);
        // no cached pass phrases: every run must give the right one
        std::ofstream(suite_home() / "gpg-agent.conf") << "default-cache-ttl 0\nmax-cache-ttl 0\nallow-loopback-pinentry\n";
        // Loopback mode takes the pass phrase from the command line instead of a dialog. The user
        // id is quoted because the shell would read its angle brackets as redirections.
        std::string gen = "gpg --batch --pinentry-mode loopback --passphrase secret --quick-gen-key '" +
                          std::string(kUser) + "' default default never >/dev/null 2>&1";
        ASSERT_EQ(std::system(gen.c_str()), 0);
        // The recipient's key has another pass phrase, so the account's "secret" cannot open what
        // only this key could read.
        gen = "gpg --batch --pinentry-mode loopback --passphrase other --quick-gen-key 'Other <other@example.org>' "
              "default default never >/dev/null 2>&1";
        ASSERT_EQ(std::system(gen.c_str()), 0);
    }

    static void TearDownTestSuite()
    {
        // The agent is found through GNUPGHOME, so it is stopped while the variable is still set
        // and its directory still exists.
        std::system("gpgconf --kill gpg-agent >/dev/null 2>&1");
        std::error_code ec;
        fs::remove_all(suite_home(), ec);
        unsetenv("GNUPGHOME");
    }

    // The static inside a function is built on first use and returned by reference, which lets
    // SetUpTestSuite assign the path.
    static fs::path& suite_home()
    {
        static fs::path p;
        return p;
    }

    void SetUp() override
    {
        MailStoreTest::SetUp();
        fs::create_directory(store / "temp");
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        // Discovery runs without a PGPPATH from the caller's environment. If it settles on another
        // program, the assertion ends the test before its body, since the expected texts are those
        // for GnuPG.
        unsetenv("PGPPATH");
        PgpInit();
        ASSERT_EQ(PgpProgramKind, PGP_KIND_GPG);
        acct.gpg_enable = 1;
        acct.use_phrase = 1;
        // These strings are heap copies because TearDown releases them with free; a test that
        // replaces one must free the old value and store another heap copy.
        acct.pass_phrase_gpg = strdup("secret");
        acct.from_email = strdup("test@example.org");
        acct.local_user_gpg = strdup("test@example.org");
    }

    void TearDown() override
    {
        // Fields that were not set are null, which free accepts. The list includes
        // remembered_phrase, which a signing or decrypting call may have filled.
        for (char** p : {&acct.pass_phrase_gpg, &acct.from_email, &acct.local_user_gpg, &acct.gpg_program,
                         &acct.remembered_phrase})
            std::free(*p);
        // The environment belongs to the whole process, so a language left set here would carry
        // over into the next test.
        unsetenv("LANG");
        unsetenv("LANGUAGE");
        unsetenv("LC_ALL");
        MailStoreTest::TearDown();
    }

    void write(const char* name, const std::string& text)
    {
        std::ofstream(store / name, std::ios::binary) << text;
    }
};

TEST_F(PgpTest, DiscoveryFindsGnuPG)
{
    EXPECT_NE(std::string(PgpGpgVersion()), "");
    EXPECT_NE(std::string(PgpGpgProgram()).find("gpg"), std::string::npos);
}

TEST_F(PgpTest, SignAndVerifyInTwoLanguages)
{
    for (const char* lang : {"C", "de_DE.UTF-8"})
    {
        // gettext ignores LANGUAGE in the C locale, so the first round runs in English and the
        // second can run in German. The expected status text is the same for both.
        setenv("LANG", lang, 1);
        setenv("LANGUAGE", "de", 1);
        // Signing replaces the file in place, so each round has to start from the plain text
        // again.
        write("m.txt", "Hello Bob,\nthe meeting is at ten.\n");
        ASSERT_EQ(PgpSign(&acct, "m.txt"), 1) << lang;
        std::string signed_text = slurp(store / "m.txt");
        EXPECT_NE(signed_text.find("-----BEGIN PGP SIGNED MESSAGE-----"), std::string::npos);
        // Without this, the second round could pass on the status text left by the first.
        PgpStatusText[0] = 0;
        ASSERT_EQ(PgpCheckSig(&acct, "m.txt", "v.txt"), 1);
        // rfind with position 0 matches at the start or not at all, so this is a prefix test; the
        // date that follows is not compared.
        EXPECT_EQ(std::string(PgpStatusText).rfind(" Message signed by [Test User <test@example.org>] on <", 0), 0u)
            << PgpStatusText;
        EXPECT_NE(slurp(store / "v.txt").find("the meeting is at ten."), std::string::npos);
    }
}

TEST_F(PgpTest, TamperedMessageFailsTheCheck)
{
    write("m.txt", "Pay 10 EUR to Alice.\n");
    ASSERT_EQ(PgpSign(&acct, "m.txt"), 1);
    std::string t = slurp(store / "m.txt");
    size_t at = t.find("10 EUR");
    ASSERT_NE(at, std::string::npos);
    // Both amounts are six characters long, so the signed text changes while its length and the
    // signature block stay as they were.
    t.replace(at, 6, "99 EUR");
    write("m.txt", t);
    PgpCheckSig(&acct, "m.txt", "v.txt");
    std::string status = PgpStatusText;
    EXPECT_EQ(status.find("Message signed by"), std::string::npos) << status;
    EXPECT_NE(status.find("Bad signature"), std::string::npos) << status;
}

TEST_F(PgpTest, EncryptSignDecryptRoundTrip)
{
    const std::string plain = "Secret plans\nline two\n";
    write("m.txt", plain);
    NameAndId other{};
    other.in_use = 1;
    // The address points to a literal, so nothing may free or modify it through this record.
    other.address = const_cast<char*>("other@example.org");
    ASSERT_EQ(PgpSignAndEncrypt(&acct, "m.txt", &other), 1);
    std::string armored = slurp(store / "m.txt");
    EXPECT_NE(armored.find("-----BEGIN PGP MESSAGE-----"), std::string::npos);
    EXPECT_EQ(armored.find("Secret plans"), std::string::npos);
    // the recipient and the sender can read it
    std::string packets = run_out("gpg --batch --list-packets " + (store / "m.txt").string() + " 2>/dev/null");
    size_t n = 0;
    for (size_t p = packets.find(":pubkey enc packet:"); p != std::string::npos; p = packets.find(":pubkey enc packet:", p + 1))
        n++;
    EXPECT_EQ(n, 2u);
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    // The account's phrase is "secret", so this goes through the sender's own packet, not the
    // recipient's.
    ASSERT_EQ(PgpDecrypt(&acct, "m.txt", "d.txt"), 1);
    EXPECT_EQ(slurp(store / "d.txt"), plain);
    EXPECT_EQ(std::string(PgpStatusText).rfind("Message signed + encrypted by Test User <test@example.org> on ", 0), 0u)
        << PgpStatusText;

    write("e.txt", plain);
    // With no recipient given, the text is still encrypted to the account's own key, as the
    // decryption below shows.
    ASSERT_EQ(PgpEncrypt(&acct, "e.txt", nullptr), 1);
    ASSERT_EQ(PgpDecrypt(&acct, "e.txt", "d2.txt"), 1);
    EXPECT_EQ(slurp(store / "d2.txt"), plain);
    EXPECT_EQ(std::string(PgpStatusText).rfind("Message encrypted by ", 0), 0u) << PgpStatusText;
}

TEST_F(PgpTest, WrongPassPhraseFailsCleanly)
{
    write("m.txt", "text\n");
    ASSERT_EQ(PgpEncrypt(&acct, "m.txt", nullptr), 1);
    std::string enc = slurp(store / "m.txt");
    std::free(acct.pass_phrase_gpg);
    acct.pass_phrase_gpg = strdup("wrong");
    write("s.txt", "keep me\n");
    EXPECT_EQ(PgpSign(&acct, "s.txt"), 0);
    // A failed signing must leave the input as it was, because success overwrites that same file.
    EXPECT_EQ(slurp(store / "s.txt"), "keep me\n");
    EXPECT_EQ(PgpDecrypt(&acct, "m.txt", "d.txt"), 0);
    EXPECT_EQ(slurp(store / "m.txt"), enc);
    // no stored phrase and no prompt: nothing runs
    acct.use_phrase = 0;
    EXPECT_EQ(PgpSign(&acct, "s.txt"), 0);
    // a typed phrase is dropped after use unless kept for the session
    PgpSetPassPrompt([](AcctRecord*) { return strdup("secret"); });
    // The stored phrase is still "wrong", so success here shows that the prompt's answer was used.
    EXPECT_EQ(PgpSign(&acct, "s.txt"), 1);
    EXPECT_EQ(acct.remembered_phrase, nullptr);
    // The prompt is set without naming an account, so it would outlive this test if it were not
    // taken back.
    PgpSetPassPrompt(nullptr);
    // no leftovers in the temporary folder
    EXPECT_TRUE(fs::is_empty(store / "temp"));
}

TEST_F(PgpTest, DispatchAndAccountFlags)
{
    write("m.txt", "text\n");
    acct.gpg_enable = 0;
    acct.pgp_enable = 0;
    // With both programs switched off for the account the command is refused, and neither the file
    // nor the program found at start may change.
    EXPECT_EQ(PgpDo(&acct, PGP_CMD_SIGN, "m.txt", nullptr, nullptr), 0);
    EXPECT_EQ(slurp(store / "m.txt"), "text\n");
    EXPECT_EQ(PgpProgramKind, PGP_KIND_GPG);
    acct.gpg_enable = 1;
    // An empty command counts as success, as there is nothing to do; a null account with a real
    // command is a failure.
    EXPECT_EQ(PgpDo(&acct, 0, "m.txt", nullptr, nullptr), 1);
    EXPECT_EQ(PgpDo(nullptr, PGP_CMD_SIGN, "m.txt", nullptr, nullptr), 0);
    // The command is a set of bits, so one call signs the text and adds the key block and the
    // fingerprint to the same file.
    ASSERT_EQ(PgpDo(&acct, PGP_CMD_SIGN | PGP_CMD_PUBKEY | PGP_CMD_FINGERPRINT, "m.txt", nullptr, nullptr), 1);
    std::string t = slurp(store / "m.txt");
    EXPECT_NE(t.find("-----BEGIN PGP SIGNED MESSAGE-----"), std::string::npos);
    EXPECT_NE(t.find("-----BEGIN PGP PUBLIC KEY BLOCK-----"), std::string::npos);
    EXPECT_NE(t.find("Public Key Fingerprint: "), std::string::npos);
}

TEST_F(PgpTest, KeysAddShow)
{
    write("k.txt", "");
    ASSERT_EQ(PgpPublicKeyInclude(&acct, "k.txt", 0), 1);
    // the key is in the keyring already
    EXPECT_EQ(PgpPublicKeyAdd(&acct, "k.txt"), 0);
    char* shown = PgpPublicKeyShow(&acct, "k.txt");
    ASSERT_NE(shown, nullptr);
    std::free(shown);
    std::free(acct.from_email);
    // local_user_gpg still names a valid key, so the failure below shows that the key is looked up
    // by from_email.
    acct.from_email = strdup("nobody@example.org");
    write("k2.txt", "old\n");
    EXPECT_EQ(PgpPublicKeyInclude(&acct, "k2.txt", 0), 0);
    EXPECT_EQ(slurp(store / "k2.txt"), "old\n");
}

TEST(PgpScan, FailurePhrases)
{
    struct Case
    {
        int kind;
        const char* line;
        int code;
    } cases[] = {
        {PGP_KIND_PGP2, "Error: Cannot UNLOCK the key", PGP_ERR_ERROR}, // the first phrase of the table wins
        {PGP_KIND_PGP2, "You cannot unlock it", PGP_ERR_CANT_UNLOCK},
        {PGP_KIND_PGP5, "no new keys", PGP_ERR_NO_NEW_KEYS},
        {PGP_KIND_GPG, "gpg: decrypt_message failed: x", PGP_ERR_CANT_DECRYPT},
        {PGP_KIND_GPG, "gpg: secret key not available", PGP_ERR_SECRET_KEY},
        {PGP_KIND_GPG, "[GNUPG:] BAD_PASSPHRASE 0123", PGP_ERR_CANT_UNLOCK},
        {PGP_KIND_GPG, "[GNUPG:] NO_PUBKEY 0123", PGP_ERR_CANT_CHECK},
        {PGP_KIND_GPG, "[GNUPG:] GOODSIG 0123 Someone", 0},
        {PGP_KIND_GPG, "all fine", 0},
    };
    // The scanner picks its phrases by this global, which the loop overwrites; it is put back for
    // the tests that run afterwards.
    int saved = PgpProgramKind;
    for (const Case& c : cases)
    {
        PgpProgramKind = c.kind;
        PgpErrorInfo info{};
        EXPECT_EQ(pgp_error_scan_line(c.line, &info), c.code) << c.line;
        if (c.code == PGP_ERR_CANT_UNLOCK)
        {
            EXPECT_EQ(info.cannot_unlock, 1);
        }
        // Each line gets a fresh record and is cleared afterwards, so no code or flag from one
        // case can reach the next.
        PgpErrorInfoClear(&info);
    }
    PgpProgramKind = saved;
    PgpErrorInfo info{};
    EXPECT_EQ(pgp_error_scan("/nonexistent/file", &info), PGP_ERR_UNREADABLE);
}

TEST_F(PgpTest, BlocksInMessages)
{
    write("m.txt", "Signed part\n");
    ASSERT_EQ(PgpSign(&acct, "m.txt"), 1);
    std::string block = slurp(store / "m.txt");
    write("msg.msg", "Subject: x\n\nBefore the block\n" + block + "After the block\n");
    // Without a message record there is no remembered status, so the file itself is scanned.
    int st = PgpGetStatus(nullptr, "msg.msg");
    EXPECT_EQ(st, PGP_ST_SIGNED | PGP_ST_END | PGP_ST_SCANNED | PGP_ST_COMPLETE);

    FolderRecord folder{};
    // PgpDoAction gets no account of its own; the message leads to it through its folder.
    folder.acct = &acct;
    MessageRecord msg{};
    msg.folder = &folder;
    message_set_security(&msg, (uint32_t)st);
    EXPECT_EQ(PgpGetStatus(&msg, "msg.msg"), st); // not scanned again
    EXPECT_EQ(PgpDoAction(&msg, "msg.msg"), PGP_CMD_CHECKSIG);
    std::string after = slurp(store / "msg.msg");
    EXPECT_EQ(after.rfind("Subject: x\n\nBefore the block\n", 0), 0u) << after;
    EXPECT_NE(after.find("Signed part\n"), std::string::npos);
    EXPECT_EQ(after.find("BEGIN PGP"), std::string::npos);
    // The last line is 16 characters long with its line end. The text after the block must survive
    // when the block is replaced by what it contained.
    EXPECT_EQ(after.substr(after.size() - 16), "After the block\n");
    EXPECT_NE(std::string(PgpStatusText).find("Message signed by"), std::string::npos);

    // no end line: left alone
    std::string cut = "Before\n-----BEGIN PGP MESSAGE-----\n\nhQEMA\n";
    write("open.msg", cut);
    MessageRecord msg2{};
    msg2.folder = &folder;
    message_set_security(&msg2, (uint32_t)PgpGetStatus(nullptr, "open.msg"));
    // The missing end line leaves the complete bit unset, and PgpDoAction then returns 0 without
    // touching the file.
    EXPECT_EQ(message_security(&msg2) & PGP_ST_COMPLETE, 0u);
    EXPECT_EQ(PgpDoAction(&msg2, "open.msg"), 0);
    EXPECT_EQ(slurp(store / "open.msg"), cut);
    // The records themselves are on the stack, so just the texts they hold are released.
    message_free_texts(&msg);
    message_free_texts(&msg2);
}
