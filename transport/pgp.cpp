// PGP and GnuPG programs: discovery, choice of program, runner, failure phrases, pass phrase.
#include "transport/pgp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "format/mime.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/pgp_run.h"
#include "transport/pgp_internal.h"

// Set by PgpInit. PgpDo may change it for the length of one command and then puts the old value
// back, so code that builds arguments has to read it at the time of the call and not keep a copy.
int PgpProgramKind = PGP_KIND_NONE;
char PgpStatusText[1024] = "";

namespace {

// The PGP paths are kept even when GnuPG is found and chosen, because PgpDo falls back to them for
// an account that has GnuPG turned off.
std::string g_pgp_program;  // PGP 2 or 5
std::string g_pgpk_program; // PGP 5 key program
std::string g_gpg_program;
std::string g_gpg_version;
std::string g_pgppath;
PgpPassPromptFn g_prompt = nullptr;

struct Phrase
{
    const char* text;
    int code;
};

// Searched from the top, ignoring case, anywhere in the line, and the first hit decides. The order
// therefore matters: a line that holds both "CANNOT DECRYPT" and "ERROR" gives
// PGP_ERR_CANT_DECRYPT because that row comes first.
const Phrase kPgpPhrases[] = {
    {"CAN'T CHECK", PGP_ERR_CANT_CHECK},
    {"CANNOT DECRYPT", PGP_ERR_CANT_DECRYPT},
    {"NO VALID KEYS FOUND", PGP_ERR_NO_VALID_KEYS},
    {"INVALID ANNOTATION TO SIGNATURE", PGP_ERR_NO_VALID_KEYS},
    {"ERROR", PGP_ERR_ERROR},
    {"SECRET KEY NEEDED", PGP_ERR_SECRET_KEY},
    {"KEY MATCHING", PGP_ERR_KEY_MATCHING},
    {"NO ENCRYPTION KEYS FOUND", PGP_ERR_NO_ENC_KEYS},
    {"CANNOT FIND", PGP_ERR_CANT_FIND},
    {"NO NEW KEYS", PGP_ERR_NO_NEW_KEYS},
    {"CANNOT UNLOCK", PGP_ERR_CANT_UNLOCK},
};

// Used for GnuPG lines without the status prefix. The texts are English, so they match only when
// GnuPG prints its messages in English; the status keywords below do not depend on that.
const Phrase kGpgPhrases[] = {
    {"can't check signature", PGP_ERR_CANT_CHECK},
    {"public key not found", PGP_ERR_NO_VALID_KEYS},
    {"decrypt_message failed", PGP_ERR_CANT_DECRYPT},
    {"secret key not available", PGP_ERR_SECRET_KEY},
    {"no valid OpenPGP", PGP_ERR_NO_OPENPGP},
    {"not changed", PGP_ERR_NO_NEW_KEYS},
};

// GnuPG's status keywords for the same failures: they read the same in every language.
const Phrase kGpgStatus[] = {
    {"BAD_PASSPHRASE", PGP_ERR_CANT_UNLOCK},
    {"NO_SECKEY", PGP_ERR_SECRET_KEY},
    {"DECRYPTION_FAILED", PGP_ERR_CANT_DECRYPT},
    {"NO_PUBKEY", PGP_ERR_CANT_CHECK},
    {"ERRSIG", PGP_ERR_CANT_CHECK},
    {"BADSIG", PGP_ERR_NO_VALID_KEYS},
    {"NODATA", PGP_ERR_NO_OPENPGP},
    {"INV_RECP", PGP_ERR_NO_ENC_KEYS},
    {"INV_SGNR", PGP_ERR_SECRET_KEY},
    {"IMPORT_OK 0 ", PGP_ERR_NO_NEW_KEYS},
};

// Sets the one flag that belongs to the code and leaves the others alone, so flags add up when
// several lines are scanned into the same info, while info->code holds the last match. A new code
// needs a case here as well as a table row.
void set_flag(PgpErrorInfo* info, int code)
{
    switch (code)
    {
    case PGP_ERR_CANT_CHECK: info->cannot_check = 1; break;
    case PGP_ERR_CANT_DECRYPT: info->cannot_decrypt = 1; break;
    case PGP_ERR_NO_VALID_KEYS: info->no_valid_keys = 1; break;
    case PGP_ERR_ERROR: info->error = 1; break;
    case PGP_ERR_SECRET_KEY: info->secret_key = 1; break;
    case PGP_ERR_KEY_MATCHING: info->key_matching = 1; break;
    case PGP_ERR_NO_ENC_KEYS: info->no_enc_keys = 1; break;
    case PGP_ERR_CANT_FIND: info->cannot_find = 1; break;
    case PGP_ERR_NO_NEW_KEYS: info->no_new_keys = 1; break;
    case PGP_ERR_CANT_UNLOCK: info->cannot_unlock = 1; break;
    case PGP_ERR_NO_OPENPGP: info->no_openpgp = 1; break;
    default: break;
    }
}

// Used for log text only; arguments that contain spaces cannot be told apart in the result, so it
// must not be used to run anything.
std::string joined(const std::vector<std::string>& argv)
{
    std::string s;
    for (const std::string& a : argv)
    {
        if (!s.empty())
            s += ' ';
        s += a;
    }
    return s;
}

} // namespace

// Overwrites the text with zeros before freeing it. The volatile pointer keeps the compiler from
// dropping writes to memory that is about to be freed. The caller's pointer is set to null, so a
// second call does no harm.
void pgp_wipe(char** text)
{
    if (text && *text)
    {
        volatile char* p = *text;
        while (*p)
            *p++ = 0;
        std::free(*text);
        *text = nullptr;
    }
}

// Frees the matched line and resets all fields, which leaves the info ready for another scan. The
// info must have been zeroed or filled by the scanner before, since its line pointer is freed.
void PgpErrorInfoClear(PgpErrorInfo* info)
{
    if (!info)
        return;
    std::free(info->line);
    *info = PgpErrorInfo{};
}

void PgpSetPassPrompt(PgpPassPromptFn fn)
{
    g_prompt = fn;
}

const char* PgpGpgProgram()
{
    return g_gpg_program.c_str();
}

const char* PgpPgpProgram()
{
    return g_pgp_program.c_str();
}

const char* PgpGpgVersion()
{
    return g_gpg_version.c_str();
}

// Clears the earlier results first, so it can be run again. PGPPATH decides whether PGP is looked
// for at all: pgp alone gives PGP2, pgp with pgpk gives PGP5, and pgpk without pgp gives nothing.
// A working GnuPG found afterwards takes precedence over either.
void PgpInit()
{
    PgpStatusText[0] = 0;
    PgpProgramKind = PGP_KIND_NONE;
    g_pgp_program.clear();
    g_pgpk_program.clear();
    g_gpg_program.clear();
    g_gpg_version.clear();
    const char* pgppath = std::getenv("PGPPATH");
    g_pgppath = pgppath ? pgppath : "";
    if (pgppath)
    {
        PgpProgramKind = PGP_KIND_PGP2;
        g_pgp_program = PgpFindProgram("pgp.exe", pgppath);
        std::string k = PgpFindProgram((g_pgppath + "/pgpk").c_str(), nullptr);
        if (!k.empty())
        {
            g_pgpk_program = k;
            PgpProgramKind = PGP_KIND_PGP5;
        }
        if (g_pgp_program.empty())
        {
            // Neither PGP 2.x nor PGP 5 is there: nothing to use.
            log_vwrite(1, 1, "PGP: Found pgp at [%s]", "PGP.EXE");
            PgpProgramKind = PGP_KIND_NONE;
            g_pgpk_program.clear();
        }
        else
            log_vwrite(1, 1, "PGP: Found pgp at [%s]", g_pgp_program.c_str());
    }
    else
        log_write(1, 1, "PGP: No PGGPATH found");

    // GnuPG is looked for whether or not PGP was found, and GPGDIR is tried only when the first
    // search finds nothing.
    std::string gpg = PgpFindProgram("gpg.exe", nullptr);
    if (gpg.empty())
    {
        log_vwrite(2, 2, "GPG: system(%s): exit [%d] [%d][%s]", "gpg --version", -1, ENOENT, std::strerror(ENOENT));
        if (const char* gpgdir = std::getenv("GPGDIR"))
        {
            gpg = PgpFindProgram("gpg.exe", gpgdir);
            if (gpg.empty())
                log_vwrite(2, 2, "GPG: system(%s): exit [%d] [%d][%s]", "gpg --version", -1, ENOENT,
                           std::strerror(ENOENT));
        }
    }
    // Finding the file is not enough: GnuPG counts as present only if running it yields a version
    // text. The text runs from the first digit of the line that names GnuPG to the end of that
    // line.
    std::string version;
    if (!gpg.empty())
    {
        const char* argv[] = {gpg.c_str(), "--version", nullptr};
        PID pid = 0;
        if (FILE* fp = PlatPopen(argv, "r", &pid))
        {
            char line[512];
            // The loop reads on after the version line, so that the program can finish its output
            // instead of writing into a closed pipe.
            while (std::fgets(line, sizeof line, fp))
                if (version.empty() && strcasestr(line, "(gnupg)"))
                {
                    const char* d = line;
                    while (*d && !(*d >= '0' && *d <= '9'))
                        d++;
                    version = d;
                    while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
                        version.pop_back();
                }
            PlatPclose(fp);
        }
    }
    if (!version.empty())
    {
        g_gpg_program = gpg;
        g_gpg_version = version;
        log_vwrite(2, 1, "GPG: Found gpg version [%s] with [%s]", version.c_str(), gpg.c_str());
        PgpProgramKind = PGP_KIND_GPG;
    }
    else
        log_write(2, 1, "GPG: Could not discover gpg");
    // Passes on the final choice, PGP_KIND_NONE included, so it has to come after both searches.
    ParseMIMESetPGPKind(PgpProgramKind);
}

void PgpClose()
{
}

// For GnuPG, a line with the status prefix is compared with the keywords only, at the position
// right after its 9 characters; it is not tried against the phrases. Other lines are searched for
// phrases. Info is left untouched when nothing matches, so an earlier match survives.
int pgp_error_scan_line(const char* line, PgpErrorInfo* info)
{
    if (!line)
        return 0;
    int code = 0;
    if (PgpProgramKind == PGP_KIND_GPG)
    {
        if (std::strncmp(line, "[GNUPG:] ", 9) == 0)
        {
            for (const Phrase& p : kGpgStatus)
                if (std::strncmp(line + 9, p.text, std::strlen(p.text)) == 0)
                {
                    code = p.code;
                    break;
                }
        }
        else
            for (const Phrase& p : kGpgPhrases)
                if (strcasestr(line, p.text))
                {
                    code = p.code;
                    break;
                }
    }
    else
        for (const Phrase& p : kPgpPhrases)
            if (strcasestr(line, p.text))
            {
                code = p.code;
                break;
            }
    if (code && info)
    {
        info->code = code;
        set_flag(info, code);
        // The line of an earlier match is replaced, so info owns at most one string;
        // PgpErrorInfoClear frees it.
        std::free(info->line);
        std::string l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        info->line = UtilsStrdup(l.c_str());
    }
    return code;
}

// Reading stops at the first line with a code. Lines longer than 2047 characters are scanned in
// pieces, so a phrase that falls across a cut is not found.
int pgp_error_scan(const char* file, PgpErrorInfo* info)
{
    FILE* fp = file ? PlatFopen(file, "r") : nullptr;
    if (!fp)
    {
        log_io_error(errno, "pgp_error_scan (r)", file ? file : "");
        return PGP_ERR_UNREADABLE;
    }
    char line[2048];
    int code = 0;
    while (!code && std::fgets(line, sizeof line, fp))
        code = pgp_error_scan_line(line, info);
    std::fclose(fp);
    return code;
}

// A held phrase is reused only while rem_phrase is on; otherwise it is wiped and the prompt asks
// again. The new phrase stays in the account, and after_pass in the actions decides whether it
// outlives the action.
int pgp_get_pass_key(AcctRecord* acct)
{
    if (!acct)
        return 0;
    log_write(4, 1, "pgp_get_pass_key: manphrase PGP [xxxxxxxx]");
    if (acct->rem_phrase && acct->remembered_phrase && *acct->remembered_phrase)
        return 1;
    pgp_wipe(&acct->remembered_phrase);
    if (g_prompt)
        acct->remembered_phrase = g_prompt(acct);
    // An empty answer counts as no phrase, so a non-null remembered_phrase is not empty when this
    // returns.
    if (acct->remembered_phrase && !*acct->remembered_phrase)
        pgp_wipe(&acct->remembered_phrase);
    return acct->remembered_phrase != nullptr;
}

// Builds the command for the current PgpProgramKind, runs it and turns a failure into code bits.
// The action is used in log text only. Info is filled only when the program fails and err_path is
// given; callers that want to check the messages of a successful run scan the files themselves.
int pgp_execute(AcctRecord* acct, const std::vector<std::string>& args, const char* pass, const char* in_path,
                const char* out_path, const char* err_path, PgpErrorInfo* info, const char* action)
{
    if (!action)
        action = "";
    PgpRunSpec run;
    bool pgp = PgpProgramKind == PGP_KIND_PGP2 || PgpProgramKind == PGP_KIND_PGP5;
    if (PgpProgramKind == PGP_KIND_GPG)
    {
        if (acct && !g_gpg_program.empty() && (!acct->gpg_program || !*acct->gpg_program))
        {
            std::free(acct->gpg_program);
            acct->gpg_program = UtilsStrdup(g_gpg_program.c_str());
        }
        run.argv.push_back(g_gpg_program);
        // The pass phrase takes up GnuPG's standard input, so the actions name GnuPG's input file
        // in the arguments instead of in in_path. The input points into the caller's string, which
        // must stay alive until the run is over.
        if (pass)
        {
            for (const char* a : {"--pinentry-mode", "loopback", "--passphrase-fd", "0"})
                run.argv.push_back(a);
            run.input = pass;
            run.input_len = std::strlen(pass);
        }
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        log_vwrite(4, 1, "pgp_execute (%s) gpg [%s]", action, joined(run.argv).c_str());
    }
    else if (pgp)
    {
        std::vector<std::string> a = args;
        // A first argument starting with k selects the separate key program and is itself removed:
        // {"k", "+batchmode", "-a", file} runs pgpk with "+batchmode -a file". Argument lists that
        // start with e, s or v go to pgp unchanged.
        if (PgpProgramKind == PGP_KIND_PGP5 && !a.empty() && (a[0][0] == 'k' || a[0][0] == 'K') &&
            !g_pgpk_program.empty())
        {
            run.argv.push_back(g_pgpk_program);
            a.erase(a.begin());
        }
        else
            run.argv.push_back(g_pgp_program);
        // These options go before the caller's. "-f" makes PGP 2 a filter from standard input to
        // standard output, and "+la=en" asks for English messages, which the phrase table depends
        // on.
        if (PgpProgramKind == PGP_KIND_PGP2)
            for (const char* o : {"+bat", "+int=off", "+pa=cat", "+verb=0", "-f", "+la=en", "+char=noconv"})
                run.argv.push_back(o);
        run.argv.insert(run.argv.end(), a.begin(), a.end());
        if (pass)
            run.env.push_back(std::string("PGPPASS=") + pass);
        log_vwrite(4, 1, PgpProgramKind == PGP_KIND_PGP2 ? "pgp_execute (%s) pgp v2" : "pgp_execute (%s) pgp", action);
    }
    else
        return PGP_ERR_ERROR;
    run.in_path = in_path;
    run.out_path = out_path;
    run.err_path = err_path;
    // Status starts at -1, so a program that could not be started is also a failure by its status.
    int status = -1, signalled = 0;
    int started = PgpRunProgram(run, &status, &signalled);
    // The environment strings are the copies of the pass phrase made here, so they are overwritten
    // as soon as the program has ended. The caller wipes its own copy.
    for (std::string& e : run.env)
        std::fill(e.begin(), e.end(), '\0');
    int result = 0;
    if (!started || status != 0)
    {
        int err = errno;
        log_vwrite(1, 5, "pgp_execute (%s): exit status [%d], %s(%s) call failed. [%d] - [%s]", action, status,
                   pass ? "pipe" : "system", joined(run.argv).c_str(), err, std::strerror(err));
        int scan = 0;
        if (err_path)
        {
            scan = pgp_error_scan(err_path, info);
            log_vwrite(2, 4, "pgp_execute: errs [%#x] in ferr [%s]", (unsigned)scan, err_path);
        }
        // A failed run without a known phrase, or without a message file to scan, still gives a
        // nonzero code, so 0 keeps its meaning of exit code 0.
        result = scan ? scan : PGP_ERR_ERROR;
    }
    // PGP's output file comes from redirection and is checked even after exit code 0: a missing
    // one turns 0 into 0x800, and a general failure into 0x1000 | 0x800 = 0x1800. GnuPG gets its
    // output name through --output and is not checked here.
    if (pgp && out_path && access(PlatPathResolve(out_path).c_str(), F_OK) != 0)
    {
        char cwd[512] = "";
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = 0;
        log_vwrite(1, 5, "pgp_execute (%s): PGP did not properly create an output file.: (%s) (%s)", action, cwd,
                   std::strerror(ENOENT));
        UtilsInfoBox("Security Error", "PGP did not properly create an output file.");
        result |= PGP_ERR_NO_OUTPUT;
    }
    return result;
}

// Encrypting and signing replace fin, while decrypting and checking write their result to fout.
// The steps run one after the other and the first failure ends the command with 0; steps already
// done are not undone.
int PgpDo(AcctRecord* acct, int command, const char* fin, const char* fout, const NameAndId* recipients)
{
    log_vwrite(4, 1, "PgpDo: cmd [%#x], fin [%s], fout [%s]", (unsigned)command, fin ? fin : "", fout ? fout : "");
    if (!acct)
        return 0;
    if (PgpProgramKind == PGP_KIND_NONE || command == 0)
        return 1;
    int saved = PgpProgramKind;
    // The destructor restores the program kind on each of the many returns below.
    struct Restore
    {
        int kind;
        ~Restore() { PgpProgramKind = kind; }
    } restore{saved};
    // An account that has GnuPG turned off uses PGP instead, if PgpInit found it; the presence of
    // the key program tells PGP 5 from PGP 2. The choice is made through the global because the
    // actions and pgp_execute read it there.
    if (PgpProgramKind == PGP_KIND_GPG && !acct->gpg_enable)
    {
        if (g_pgp_program.empty())
            return 0;
        PgpProgramKind = g_pgpk_program.empty() ? PGP_KIND_PGP2 : PGP_KIND_PGP5;
    }
    if (PgpProgramKind != PGP_KIND_GPG && !acct->pgp_enable)
        return 0;
    PgpStatusText[0] = 0;
    // Both bits together (0x03) are done in one run of the program. Signing and encrypting in two
    // runs would wrap one armored block in another.
    if ((command & PGP_CMD_ENCRYPT) && (command & PGP_CMD_SIGN))
    {
        if (!PgpSignAndEncrypt(acct, fin, recipients))
            return 0;
    }
    else if (command & PGP_CMD_ENCRYPT)
    {
        if (!PgpEncrypt(acct, fin, recipients))
            return 0;
    }
    else if ((command & PGP_CMD_SIGN) && !PgpSign(acct, fin))
        return 0;
    // The key and the fingerprint are appended to fin after signing or encrypting, so they stand
    // outside the block just made and can be read without decrypting.
    if ((command & PGP_CMD_PUBKEY) && !PgpPublicKeyInclude(acct, fin, 1))
        return 0;
    if ((command & PGP_CMD_FINGERPRINT) && !PgpIncludeFingerprint(acct, fin))
        return 0;
    // Decryption takes precedence: with both bits set (0x50) only PgpDecrypt runs, which also
    // reports on a signature found inside the encrypted message.
    if (command & PGP_CMD_DECRYPT)
    {
        if (!PgpDecrypt(acct, fin, fout))
            return 0;
    }
    else if ((command & PGP_CMD_CHECKSIG) && !PgpCheckSig(acct, fin, fout))
        return 0;
    if ((command & PGP_CMD_ADDKEYS) && !PgpPublicKeyAdd(acct, fin))
        return 0;
    return 1;
}

const char* pgp_pgppath()
{
    return g_pgppath.c_str();
}
