// PGP actions: encrypt, sign, decrypt, check, keys and fingerprints.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "format/addrlist.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "transport/pgp.h"
#include "transport/pgp_internal.h"

namespace {

// Asked anew at each use, because PgpDo can switch the program between two actions.
bool is_gpg()
{
    return PgpProgramKind == PGP_KIND_GPG;
}

// The temporary files of one action, deleted at its end.
struct TempFiles
{
    // Both names are set together or not at all, and made tells which. Pass the struct by
    // reference: a copy would delete the files at its own end, while the action still needs them.
    std::string out, err;
    bool made = false;
    TempFiles()
    {
        const char* dir = filedir_kind_dir(FDK_TEMP, nullptr);
        char* o = FileDirUniqueFile(dir ? dir : ".", "pgp");
        char* e = FileDirUniqueFile(dir ? dir : ".", "err");
        if (o && e)
        {
            out = o;
            err = e;
            made = true;
        }
        std::free(o);
        std::free(e);
    }
    // Errors of unlink are ignored, since the output is normally gone already when put_in_place
    // has renamed it.
    ~TempFiles()
    {
        if (!out.empty())
            unlink(PlatPathResolve(out.c_str()).c_str());
        if (!err.empty())
            unlink(PlatPathResolve(err.c_str()).c_str());
    }
};

// pgp_execute when the action's temporary files could be made.
int run(const TempFiles& t, AcctRecord* acct, const std::vector<std::string>& a, const char* pass, const char* in,
        const char* out, const char* err, PgpErrorInfo* info, const char* action)
{
    return t.made ? pgp_execute(acct, a, pass, in, out, err, info, action) : PGP_ERR_ERROR;
}

// Status lines go to descriptor 2, the same stream as the messages, so one file holds both for
// scan_lines and read_status. "--batch" and "--no-tty" rule out questions that nobody could
// answer, and "--yes" lets GnuPG write over an output file that already exists.
std::vector<std::string> gpg_options()
{
    return {"--batch", "--armor", "--no-tty", "--yes", "--status-fd", "2"};
}

// Without a configured user nothing is added and GnuPG picks its default key.
void add_local_user(std::vector<std::string>* a, AcctRecord* acct)
{
    if (acct->local_user_gpg && *acct->local_user_gpg)
    {
        a->push_back("--local-user");
        a->push_back(acct->local_user_gpg);
    }
}

std::string key_id(AcctRecord* acct)
{
    // The account's address serves as the key name for PGP's "-u" and for key export and
    // fingerprints; it is empty when the account has none.
    return acct->from_email ? acct->from_email : "";
}

// Recipients, then the account's own address (the sender can read what it sent).
void add_recipients(std::vector<std::string>* a, AcctRecord* acct, const NameAndId* list)
{
    std::vector<std::string> who;
    for (const NameAndId* n = list; n; n = n->next)
        if (n->address && *n->address)
            who.push_back(n->address);
    if (acct->from_email && *acct->from_email)
        who.push_back(acct->from_email);
    // GnuPG wants "--recipient" and PGP 5 "-r" before each address, while PGP 2 takes bare
    // addresses. Two recipients and an own address thus become three pairs, or three plain
    // arguments for PGP 2.
    for (const std::string& w : who)
    {
        if (is_gpg())
            a->push_back("--recipient");
        else if (PgpProgramKind == PGP_KIND_PGP5)
            a->push_back("-r");
        a->push_back(w);
    }
}

// The pass phrase of an action (heap; wiped by the caller), or null (logged and shown).
char* action_pass(AcctRecord* acct, const char* action, bool* typed)
{
    *typed = false;
    // GnuPG and PGP have separate stored phrases, so the choice depends on the program in use.
    // With use_phrase on, an empty stored phrase is a failure; the user is not asked instead.
    const char* stored = is_gpg() ? acct->pass_phrase_gpg : acct->pass_phrase;
    char* pass = nullptr;
    if (acct->use_phrase)
        pass = stored && *stored ? UtilsStrdup(stored) : nullptr;
    else if (pgp_get_pass_key(acct))
    {
        // A copy is returned, so wiping it after the action leaves the phrase held in the account
        // alone; typed tells after_pass that the held one came into play.
        pass = UtilsStrdup(acct->remembered_phrase);
        *typed = true;
    }
    if (!pass)
    {
        log_vwrite(1, 4, "%s: Bad or missing passphrase", action);
        UtilsInfoBox("Security Error", "Bad or missing passphrase");
    }
    return pass;
}

// Wipes the action's copy in any case. The phrase held in the account goes too, after a typed one
// was used or one was refused, unless rem_phrase asks to keep it. It reads info.line, so it has to
// run before PgpErrorInfoClear.
void after_pass(AcctRecord* acct, char** pass, bool typed, const PgpErrorInfo& info)
{
    pgp_wipe(pass);
    bool bad = info.cannot_unlock || (info.line && strcasestr(info.line, "BAD"));
    if ((typed || bad) && !acct->rem_phrase)
        pgp_wipe(&acct->remembered_phrase);
}

// Moves the finished output over dest in one step; a copy when they lie apart.
bool put_in_place(const std::string& out, const char* dest)
{
    std::string from = PlatPathResolve(out.c_str());
    std::string to = PlatPathResolveNew(dest);
    // A rename replaces dest in one step, so no reader sees half a file. It fails between file
    // systems; then the contents are copied, and TempFiles deletes the source.
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    return FileDirFcopy(out.c_str(), dest) == 0;
}

// Line ends are stripped. A file that cannot be opened gives an empty list, just as an empty file
// does. A line longer than 4095 characters comes back as several entries.
std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    FILE* fp = PlatFopen(path.c_str(), "r");
    if (!fp)
        return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, fp))
    {
        std::string l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        lines.push_back(l);
    }
    std::fclose(fp);
    return lines;
}

// The first line of the file that holds a failure phrase (first character skipped when it is
// not a letter or digit), or 0.
int scan_lines(const std::string& path, PgpErrorInfo* info)
{
    for (const std::string& l : read_lines(path))
    {
        const char* p = l.c_str();
        // The bracket is kept because the status prefix must start the line to be recognised. For
        // phrases, which are found anywhere, the skip only tidies the text kept in info->line:
        // "*Error" is kept as "Error".
        if (*p && !std::isalnum((unsigned char)*p) && *p != '[')
            p++;
        if (int code = pgp_error_scan_line(p, info))
            return code;
    }
    return 0;
}

// What GnuPG's status lines say about a signature.
struct GpgSig
{
    // Each flag is set by its own status line and none implies another; good and valid are asked
    // for together before a signature is reported as made by its signer.
    bool good = false, valid = false, bad = false, trusted = false, decrypted = false;
    std::string signer, date, key;
};

// Turns a count of seconds since 1970 into local time. Text that does not start with a number is
// returned unchanged.
std::string format_time(const std::string& stamp)
{
    char* end = nullptr;
    long long t = std::strtoll(stamp.c_str(), &end, 10);
    if (end == stamp.c_str())
        return stamp;
    time_t tt = (time_t)t;
    struct tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
    return buf;
}

// Reads only lines with the status prefix and splits each into keyword and arguments, so wording
// and language of the ordinary messages play no part. Unknown keywords are passed over.
GpgSig read_status(const std::string& err)
{
    GpgSig s;
    for (const std::string& l : read_lines(err))
    {
        if (l.compare(0, 9, "[GNUPG:] ") != 0)
            continue;
        std::string rest = l.substr(9);
        std::string word = rest.substr(0, rest.find(' '));
        std::string args = rest.size() > word.size() ? rest.substr(word.size() + 1) : "";
        if (word == "GOODSIG")
        {
            s.good = true;
            // The arguments are a key id and then the user id, so "KEYID Some Name" gives "Some
            // Name". Without a space the start position is the length of the string, which gives
            // an empty signer instead of an exception.
            s.signer = args.substr(args.find(' ') == std::string::npos ? args.size() : args.find(' ') + 1);
        }
        else if (word == "BADSIG")
        {
            s.bad = true;
            s.signer = args.substr(args.find(' ') == std::string::npos ? args.size() : args.find(' ') + 1);
        }
        else if (word == "VALIDSIG")
        {
            s.valid = true;
            // fingerprint, creation date, creation time stamp, ...
            size_t a = args.find(' ');
            // The positions a, b and c are those of the first three spaces, and the time stamp
            // lies between b and c. For "F D 86400 0" they are 1, 3 and 9, so 5 characters from
            // position 4 are taken: "86400". A missing space passes npos on to the next search.
            size_t b = a == std::string::npos ? a : args.find(' ', a + 1);
            size_t c = b == std::string::npos ? b : args.find(' ', b + 1);
            if (b != std::string::npos)
                s.date = format_time(args.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1));
        }
        else if (word == "TRUST_FULLY" || word == "TRUST_ULTIMATE")
            s.trusted = true;
        else if (word == "DECRYPTION_OKAY")
            s.decrypted = true;
        else if (word == "ENC_TO" && s.key.empty())
            s.key = "key " + args.substr(0, args.find(' '));
    }
    return s;
}

std::string signer_text(const GpgSig& s)
{
    // The note is added when neither full nor ultimate trust was reported, so a signature that
    // checks out but whose key is not known to belong to the named signer is told apart.
    return s.trusted ? s.signer : s.signer + " (key not trusted)";
}

void set_status(const std::string& text)
{
    // Longer text is cut to 1023 characters to fit the shared buffer.
    std::snprintf(PgpStatusText, sizeof PgpStatusText, "%s", text.c_str());
}

// Encrypt, sign, sign and encrypt: the input file is replaced by the result.
int replacing_action(AcctRecord* acct, const char* fin, const NameAndId* list, bool encrypt, bool sign,
                     const char* action)
{
    if (!acct || !fin)
        return 0;
    char* pass = nullptr;
    bool typed = false;
    // The phrase is fetched before any temporary file is made, so a cancelled prompt returns with
    // nothing to clean up. Encrypting alone needs no phrase.
    if (sign && !(pass = action_pass(acct, action, &typed)))
        return 0;
    TempFiles t;
    PgpErrorInfo info{};
    std::vector<std::string> a;
    // Both stay null for GnuPG, which gets its file names as arguments because its standard input
    // carries the phrase; PGP works as a filter on them.
    const char* in = nullptr;
    const char* out = nullptr;
    if (is_gpg())
    {
        a = gpg_options();
        add_local_user(&a, acct);
        a.push_back("--output");
        a.push_back(PlatPathResolveNew(t.out.c_str()));
        // "--sign" combined with "--encrypt" puts the signature inside the encrypted message;
        // "--clearsign" alone leaves the text readable.
        if (sign)
            a.push_back(encrypt ? "--sign" : "--clearsign");
        if (encrypt)
        {
            a.push_back("--encrypt");
            add_recipients(&a, acct, list);
        }
        a.push_back(PlatPathResolve(fin));
    }
    else
    {
        // The resulting lists are, for PGP 5, "e +batchmode -fats" (both), "e +batchmode -fat"
        // (encrypt) and "s +batchmode -fat" (sign); for PGP 2, "+cl -fat -se", "+cl -e -fat" and
        // "+cl -fat -s". pgp_execute puts its own PGP 2 options in front.
        bool v5 = PgpProgramKind == PGP_KIND_PGP5;
        if (v5)
            a = {encrypt ? "e" : "s", "+batchmode", encrypt ? (sign ? "-fats" : "-fat") : "-fat"};
        else
            a = {"+cl", encrypt ? (sign ? "-fat" : "-e") : "-fat", encrypt ? (sign ? "-se" : "-fat") : "-s"};
        if (encrypt)
            add_recipients(&a, acct, list);
        // The signing key is named for each signature except PGP 5 signing alone. It follows the
        // recipients, so "-u" ends the recipient list.
        if (sign && !(v5 && !encrypt))
        {
            a.push_back("-u");
            a.push_back(key_id(acct));
        }
        in = fin;
        out = t.out.c_str();
    }
    int rc = run(t, acct, a, pass, in, out, t.err.c_str(), &info, action);
    bool ok = rc == 0;
    if (!ok)
    {
        log_vwrite(1, 4, "%s: [%s]", action, info.line ? info.line : "");
        // A refused phrase gets a short box; other failures show the program's own messages. The
        // message file is deleted when t goes out of scope, so it has to be shown before this
        // function returns.
        bool bad = info.cannot_unlock || (info.line && strcasestr(info.line, "BAD"));
        if (sign && bad)
            UtilsInfoBox("Security Error", encrypt ? "Incorrect or missing passphrase." : "Bad or missing passphrase.");
        else
            UtilsErrorNoteFile("Error file contents", "Security Error", t.err.c_str());
    }
    else if (sign && scan_lines(t.err, &info))
    {
        // Exit code 0 does not settle a signing run: a failure phrase in the messages turns it
        // into a failure too. For encryption without a signature the exit code alone decides.
        ok = false;
        log_vwrite(1, 4, "%s: [%s]", action, info.line ? info.line : "");
        if (info.cannot_unlock || (info.line && strcasestr(info.line, "BAD")))
            UtilsInfoBox("Security Error", encrypt ? "Incorrect or missing passphrase." : "Bad or missing passphrase.");
        else
            UtilsErrorNoteFile("Error file contents", "Security Error", t.err.c_str());
    }
    // The input is replaced only after a run that passed the checks above; after a failed one it
    // still holds the original text.
    if (ok && !put_in_place(t.out, fin))
    {
        ok = false;
        log_vwrite(1, 4, "%s: Failed to replace file.", action);
    }
    after_pass(acct, &pass, typed, info);
    PgpErrorInfoClear(&info);
    return ok;
}

// Arguments that add the keys of a file to the keyring (dry run: only list them); *in gets the
// file PGP 2 reads them from.
std::vector<std::string> import_args(const char* key_file, bool dry_run, const char** in)
{
    *in = nullptr;
    // GnuPG and PGP 5 open the key file by name and leave *in null. PGP 2 runs as a filter, so the
    // key file becomes its standard input, and the keyring under PGPPATH is named as the target.
    if (is_gpg())
    {
        std::vector<std::string> a = gpg_options();
        // The "-v" makes GnuPG list the keys it reads; PgpPublicKeyShow picks its "gpg: pub "
        // lines out of that listing.
        if (dry_run)
            a.insert(a.end(), {"--import", "--dry-run", "-v", PlatPathResolve(key_file)});
        else
            a.insert(a.end(), {"--import", PlatPathResolve(key_file)});
        return a;
    }
    if (PgpProgramKind == PGP_KIND_PGP5)
        return {"k", "+batchmode", "-a", PlatPathResolve(key_file)};
    *in = key_file;
    return {"+cl", "-a", "-fkat", std::string(pgp_pgppath()) + "/pubring.pgp"};
}

// The key block or fingerprint line appended to target.
int append_lines(const char* target, const std::vector<std::string>& lines)
{
    FILE* fp = PlatFopen(target, "a");
    if (!fp)
    {
        log_io_error(errno, "PgpPublicKeyInclude", target);
        return 0;
    }
    // The empty line sets the block apart from the text before it. After the first failed write
    // the rest are skipped, but lines already written stay in target.
    bool ok = std::fputs("\n", fp) >= 0;
    for (const std::string& l : lines)
        ok = ok && std::fputs((l + "\n").c_str(), fp) >= 0;
    // The close stands first in the expression so that it runs even after a failed write. Its
    // result counts, because buffered text may reach the disk only then.
    ok = std::fclose(fp) == 0 && ok;
    return ok;
}

} // namespace

// Passes sign as false, so no phrase is asked for; replacing_action adds the account's own address
// to the recipients.
int PgpEncrypt(AcctRecord* acct, const char* fin, const NameAndId* recipients)
{
    return replacing_action(acct, fin, recipients, true, false, "PgpEncrypt");
}

// Replaces fin with its signed form; there are no recipients, so none are passed.
int PgpSign(AcctRecord* acct, const char* fin)
{
    return replacing_action(acct, fin, nullptr, false, true, "PgpSign");
}

int PgpSignAndEncrypt(AcctRecord* acct, const char* fin, const NameAndId* recipients)
{
    return replacing_action(acct, fin, recipients, true, true, "PgpSignAndEncrypt");
}

// Needs a phrase before anything runs. The text is decrypted into a temporary file and moves to
// fout only when the exit code is 0 and scan_lines finds no failure in the messages, so a failed
// run leaves fout alone. What was learned about encryption and signature goes to PgpStatusText.
int PgpDecrypt(AcctRecord* acct, const char* fin, const char* fout)
{
    if (!acct || !fin || !fout)
        return 0;
    bool typed = false;
    char* pass = action_pass(acct, "PgpDecrypt", &typed);
    if (!pass)
        return 0;
    TempFiles t;
    PgpErrorInfo info{};
    std::vector<std::string> a;
    const char* in = nullptr;
    const char* out = nullptr;
    if (is_gpg())
    {
        a = gpg_options();
        add_local_user(&a, acct);
        // The options come before "--decrypt" and the input file last, since GnuPG expects file
        // names after the options.
        a.insert(a.end(), {"--output", PlatPathResolveNew(t.out.c_str()), "--decrypt", PlatPathResolve(fin)});
    }
    else
    {
        if (PgpProgramKind == PGP_KIND_PGP5)
            a = {"v", "+batchmode", "-f"};
        else
            a = {"-ft", "-u", key_id(acct)};
        in = fin;
        out = t.out.c_str();
    }
    int rc = run(t, acct, a, pass, in, out, t.err.c_str(), &info, "PgpDecrypt");
    bool ok = rc == 0;
    if (!ok)
        UtilsErrorNoteFile("Error file contents", "Decrypt error data", t.err.c_str());
    else if (scan_lines(t.err, &info))
    {
        ok = false;
        log_vwrite(1, 4, "PgpDecrypt: [%s]", info.line ? info.line : "");
    }
    if (ok)
    {
        if (is_gpg())
        {
            GpgSig s = read_status(t.err);
            // A signer is named without reservation about the signature only if GnuPG reported the
            // message decrypted and the signature both good and valid. The bad case comes next, so
            // that it is not reported as plain encryption.
            if (s.decrypted && s.good && s.valid)
                set_status("Message signed + encrypted by " + signer_text(s) + " on " + s.date);
            else if (s.decrypted && s.bad)
                set_status("Message enrypted with a  Bad signature by " + s.signer);
            else if (s.decrypted)
                set_status("Message encrypted by " + s.key);
            else
                set_status("Could not decrypt message");
        }
        else
        {
            // This text stays when PGP's messages mention no signature. Otherwise the first line
            // that tells of one decides and ends the loop.
            std::string text = "Message Encrypted";
            std::vector<std::string> lines = read_lines(t.err);
            for (size_t i = 0; i < lines.size(); i++)
            {
                const std::string& l = lines[i];
                if (strncasecmp(l.c_str(), "Good signature", 14) == 0)
                {
                    // The signer is the text between the first two quotation marks: a line ending
                    // in from user "Some Name". gives Some Name. If either mark is missing, the
                    // signer stays empty.
                    size_t q1 = l.find('"'), q2 = q1 == std::string::npos ? q1 : l.find('"', q1 + 1);
                    std::string signer = q2 == std::string::npos ? "" : l.substr(q1 + 1, q2 - q1 - 1);
                    std::string date;
                    // The date is expected on the line after the signer. "Signature made " has 15
                    // characters, so the text from m + 15 on is the date; without such a line it
                    // stays empty.
                    if (i + 1 < lines.size())
                    {
                        size_t m = lines[i + 1].find("Signature made ");
                        if (m != std::string::npos)
                            date = lines[i + 1].substr(m + 15, 256);
                    }
                    text = "Message encrypted and signed by " + signer + " on " + date;
                    break;
                }
                if (strncasecmp(l.c_str(), "Bad signature", 13) == 0)
                {
                    text = "Message enrypted with a " + l;
                    break;
                }
                if (strcasestr(l.c_str(), "not found"))
                {
                    text = "Message encrypted, unable to verify PGP signature because public key is not in keyring";
                    break;
                }
            }
            set_status(text);
        }
        if (!put_in_place(t.out, fout))
        {
            ok = false;
            log_write(1, 5, "PgpDecrypt: Failed to replace file");
        }
    }
    // Runs on success and failure alike, since the copy of the phrase must be wiped either way,
    // and before the clear, since it looks at info.line.
    after_pass(acct, &pass, typed, info);
    PgpErrorInfoClear(&info);
    return ok;
}

// Runs without a phrase. A result of 1 does not mean that the signature is good: a bad one also
// returns 1 once the text is in fout. The verdict itself is in PgpStatusText, which callers have
// to show or read.
int PgpCheckSig(AcctRecord* acct, const char* fin, const char* fout)
{
    if (!acct || !fin || !fout)
        return 0;
    TempFiles t;
    PgpErrorInfo info{};
    std::vector<std::string> a;
    const char* in = nullptr;
    const char* out = nullptr;
    if (is_gpg())
    {
        a = gpg_options();
        // For a message that is signed but not encrypted, "--decrypt" checks the signature and
        // writes the text without its armor, which is what fout receives.
        a.insert(a.end(), {"--output", PlatPathResolveNew(t.out.c_str()), "--decrypt", PlatPathResolve(fin)});
    }
    else
    {
        a = PgpProgramKind == PGP_KIND_PGP5 ? std::vector<std::string>{"v", "+batchmode", "-f"}
                                            : std::vector<std::string>{"-ft"};
        in = fin;
        out = t.out.c_str();
    }
    int rc = run(t, acct, a, nullptr, in, out, t.err.c_str(), &info, "PgpCheckSig");
    bool decided = false;
    if (rc != 0)
    {
        // The matched failure line serves as a first status text. PGP stops here and leaves fout
        // as it was; GnuPG goes on, because it also exits with a nonzero code for a bad signature,
        // and its status lines say more.
        set_status(info.line ? info.line : "");
        if (!is_gpg())
        {
            PgpErrorInfoClear(&info);
            return 1;
        }
    }
    if (is_gpg())
    {
        GpgSig s = read_status(t.err);
        // A good signature also needs exit code 0. A bad one is reported whatever the exit code,
        // and another failure counts as decided with the text set above left in place.
        if (s.good && s.valid && rc == 0)
        {
            set_status(" Message signed by [" + signer_text(s) + "] on <" + s.date + ">");
            decided = true;
        }
        else if (s.bad)
        {
            set_status(" Bad signature by [" + s.signer + "]");
            decided = true;
        }
        else if (rc != 0)
            decided = true;
    }
    else
    {
        std::vector<std::string> lines = read_lines(t.err);
        // The first line with a verdict ends the loop through decided, so later messages cannot
        // change it.
        for (size_t i = 0; i < lines.size() && !decided; i++)
        {
            const std::string& l = lines[i];
            if (strncasecmp(l.c_str(), "Good signature", 14) == 0)
            {
                size_t q1 = l.find('"'), q2 = q1 == std::string::npos ? q1 : l.find('"', q1 + 1);
                std::string signer = q2 == std::string::npos ? "" : l.substr(q1 + 1, q2 - q1 - 1);
                set_status(" Message signed by " + signer);
                decided = true;
            }
            else if (strncasecmp(l.c_str(), "Bad signature", 13) == 0)
            {
                set_status(l);
                decided = true;
            }
            else if (strcasestr(l.c_str(), "not found") || strcasestr(l.c_str(), "Signature by unknown keyid"))
            {
                set_status(" Unable to verify PGP signature because public key is not in keyring");
                decided = true;
            }
        }
    }
    int result = 1;
    // Without a verdict nothing is moved to fout and the result is 0.
    if (!decided)
    {
        set_status(" Security device could not confirm signature");
        result = 0;
    }
    else if (!put_in_place(t.out, fout))
    {
        log_write(1, 5, "PgpCheckSig: Failed to replace file");
        result = 0;
    }
    PgpErrorInfoClear(&info);
    return result;
}

// Exports the account's key to a temporary file, checks it for failure phrases and appends the
// armored block to target. Target is not opened until a block has been found.
int PgpPublicKeyInclude(AcctRecord* acct, const char* target, int show_box)
{
    if (!acct || !target)
        return 0;
    TempFiles t;
    PgpErrorInfo info{};
    std::vector<std::string> a;
    if (is_gpg())
    {
        a = gpg_options();
        a.insert(a.end(), {"--output", PlatPathResolveNew(t.out.c_str()), "--export", key_id(acct)});
    }
    else
        a = PgpProgramKind == PGP_KIND_PGP5 ? std::vector<std::string>{"k", "+batchmode", "-xa", key_id(acct)}
                                            : std::vector<std::string>{"+cl", "-fkxat", key_id(acct)};
    // GnuPG's messages go to a file of their own, which keeps its status lines out of the exported
    // key. PGP's messages share the output file, so the scan below sees them there.
    int rc = run(t, acct, a, nullptr, nullptr, t.out.c_str(), is_gpg() ? t.err.c_str() : nullptr, &info,
                                  "PgpPublicKeyInclude");
    if (rc != 0)
    {
        PgpErrorInfoClear(&info);
        return 0;
    }
    if (scan_lines(t.out, &info))
    {
        log_vwrite(1, 4, "PgpPublicKeyInclude: [%s]", info.line ? info.line : "");
        if (show_box)
            UtilsInfoBox("Security Error", info.line ? info.line : "");
        PgpErrorInfoClear(&info);
        return 0;
    }
    std::vector<std::string> block;
    bool in = false;
    // Only the lines from the BEGIN line to the first END line after it are copied, both included,
    // so program messages around the block do not end up in the mail text.
    for (const std::string& l : read_lines(t.out))
    {
        if (!in && l.find("-----BEGIN") != std::string::npos)
            in = true;
        if (in)
            block.push_back(l);
        if (in && l.find("-----END") != std::string::npos)
            break;
    }
    int ok = !block.empty() && append_lines(target, block);
    if (!ok && show_box)
        UtilsInfoBox("Security Error", "For an unknown reason including your public key was not successful.  Please "
                                       "check your Security installation.");
    PgpErrorInfoClear(&info);
    return ok;
}

int PgpIncludeFingerprint(AcctRecord* acct, const char* target)
{
    if (!acct || !target)
        return 0;
    TempFiles t;
    PgpErrorInfo info{};
    std::vector<std::string> a;
    if (is_gpg())
    {
        // the colon listing reads the same in every language
        a = {"--batch", "--no-tty", "--with-colons", "--fingerprint", key_id(acct)};
    }
    else
        a = PgpProgramKind == PGP_KIND_PGP5 ? std::vector<std::string>{"k", "+batchmode", "-ll", key_id(acct)}
                                            : std::vector<std::string>{"+cl", "-fkvcat", key_id(acct)};
    // The general GnuPG options are left out of this call: with messages sent to the output,
    // status lines would mix with the listing that is parsed below.
    int rc = run(t, acct, a, nullptr, nullptr, t.out.c_str(), nullptr, &info, "PgpIncludeFingerprint");
    if (rc != 0)
    {
        PgpErrorInfoClear(&info);
        return 0;
    }
    std::string fpr;
    for (const std::string& l : read_lines(t.out))
    {
        if (is_gpg() && l.compare(0, 4, "fpr:") == 0)
        {
            // field 10 holds the fingerprint
            size_t pos = 0;
            // The first round finds the first colon and each later one starts after the last, so
            // nine rounds end on the ninth colon, just before field 10. In "fpr:::::::::ABCD:"
            // that is position 11; the next colon is at 16, and 16 - 11 - 1 = 4 characters give
            // "ABCD".
            for (int i = 0; i < 9 && pos != std::string::npos; i++)
                pos = l.find(':', pos + (i ? 1 : 0));
            if (pos != std::string::npos)
                fpr = l.substr(pos + 1, l.find(':', pos + 1) - pos - 1);
            // The first fingerprint line belongs to the primary key; those of subkeys follow it
            // and are not wanted.
            break;
        }
        if (!is_gpg() && (strcasestr(l.c_str(), "KEY FINGERPRINT") || strcasestr(l.c_str(), "FINGERPRINT16") ||
                          strcasestr(l.c_str(), "FINGERPRINT20")))
        {
            size_t eq = l.find('=');
            // Skips the equals sign and the character after it: in "Key fingerprint = AB CD" the
            // sign is at 16, and the text from 18 on is "AB CD". The test keeps the start within
            // the string when the sign is its last character, and the result is then empty.
            if (eq != std::string::npos)
                fpr = l.substr(eq + 1 < l.size() ? eq + 2 : eq + 1);
            break;
        }
    }
    int ok = !fpr.empty() && append_lines(target, {"Public Key Fingerprint: " + fpr});
    if (!ok)
        UtilsInfoBox("Security Error", "For an unknown reason including your public key fingerprint was not "
                                       "successful. Please check your Security installation.");
    PgpErrorInfoClear(&info);
    return ok;
}

// GnuPG's status lines and messages go to the output file because no message file is given, so
// t.out is the file to scan.
int PgpPublicKeyAdd(AcctRecord* acct, const char* key_file)
{
    if (!acct || !key_file)
        return 0;
    TempFiles t;
    PgpErrorInfo info{};
    const char* in = nullptr;
    int rc = run(t, acct, import_args(key_file, false, &in), nullptr, in, t.out.c_str(), nullptr, &info,
                 "PgpPublicKeyAdd");
    int ok = rc == 0;
    // An import that changes nothing can still end with exit code 0, so the output decides. A
    // GnuPG line starting with "IMPORT_OK 0 " sets no_new_keys, which gets its own box and a
    // result of 0.
    if (ok && scan_lines(t.out, &info))
    {
        ok = 0;
        if (info.no_new_keys)
        {
            log_vwrite(1, 3, "PgpPublicKeyAdd: [%s]", info.line ? info.line : "");
            UtilsInfoBox("Security Error", "The Key already exists in your Public Keyring");
        }
        else
        {
            log_vwrite(1, 4, "PgpPublicKeyAdd: [%s]", info.line ? info.line : "");
            UtilsInfoBox("Security Error", info.line ? info.line : "");
        }
    }
    PgpErrorInfoClear(&info);
    return ok;
}

// Returns the name of a new temporary file with the key listing, or null. This file is not part of
// TempFiles, so it outlives the call; the caller takes over both the heap string and the file.
char* PgpPublicKeyShow(AcctRecord* acct, const char* key_file)
{
    if (!acct || !key_file)
        return nullptr;
    TempFiles t;
    PgpErrorInfo info{};
    const char* in = nullptr;
    int rc = run(t, acct, import_args(key_file, true, &in), nullptr, in, t.out.c_str(), nullptr, &info,
                 "PgpPublicKeyShow");
    if (rc != 0)
    {
        UtilsErrorNoteFile("Error file contents", "Security Error", t.out.c_str());
        PgpErrorInfoClear(&info);
        return nullptr;
    }
    const char* dir = filedir_kind_dir(FDK_TEMP, nullptr);
    char* result = FileDirUniqueFile(dir ? dir : ".", "pgp");
    FILE* fp = result ? PlatFopen(result, "w") : nullptr;
    if (!fp)
    {
        std::free(result);
        PgpErrorInfoClear(&info);
        return nullptr;
    }
    for (const std::string& l : read_lines(t.out))
    {
        // Status lines are kept from the scanner here, because for a key already in the keyring
        // "IMPORT_OK 0 " would read as a failure although the key can be shown. A real failure
        // phrase ends the listing, and the file with the lines written so far is still returned.
        if (l.compare(0, 9, "[GNUPG:] ") != 0 && pgp_error_scan_line(l.c_str(), &info))
        {
            log_vwrite(1, 4, "PgpPublicKeyShow: [%s]", info.line ? info.line : "");
            UtilsInfoBox("Security Error", info.line ? info.line : "");
            break;
        }
        // "gpg: pub " has 9 characters, which are cut off so that only the key description
        // remains; a line with nothing after them is left out.
        if (l.find("gpg: pub ") != std::string::npos && l.size() > 9)
            std::fputs((l.substr(9) + "\n").c_str(), fp);
    }
    std::fclose(fp);
    PgpErrorInfoClear(&info);
    return result;
}
