// PGP and GnuPG: discovery of the programs, the choice of program per call, the command
// runner with its failure-phrase scanner and the pass phrase, the actions, and the armored
// blocks inside messages.
//
// Programs run from an argument vector with their standard files redirected by the client; no
// command text passes through a shell. A pass phrase reaches GnuPG on its standard input
// (loopback pinentry) and PGP through its PGPPASS environment entry, never a command line, a
// log line or a file. GnuPG's results are read from its machine-readable status lines, which
// do not change with the language.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct AcctRecord;
struct MessageRecord;
struct NameAndId;

enum
{
    PGP_KIND_NONE = 0,
    PGP_KIND_PGP2 = 2,
    PGP_KIND_PGP5 = 5,
    PGP_KIND_GPG = 6,
};

// Command word bits of PgpDo.
enum
{
    PGP_CMD_ENCRYPT = 0x01,
    PGP_CMD_SIGN = 0x02,
    PGP_CMD_PUBKEY = 0x04,
    PGP_CMD_FINGERPRINT = 0x08,
    PGP_CMD_DECRYPT = 0x10,
    PGP_CMD_ADDKEYS = 0x20,
    PGP_CMD_CHECKSIG = 0x40,
};

// Failure codes of the scanner and the runner.
enum
{
    PGP_ERR_SECRET_KEY = 0x01,
    PGP_ERR_NO_ENC_KEYS = 0x02,
    PGP_ERR_NO_VALID_KEYS = 0x08,
    PGP_ERR_CANT_CHECK = 0x10,
    PGP_ERR_NO_NEW_KEYS = 0x20,
    PGP_ERR_KEY_MATCHING = 0x40,
    PGP_ERR_CANT_DECRYPT = 0x80,
    PGP_ERR_CANT_FIND = 0x100,
    PGP_ERR_NO_OPENPGP = 0x200,
    PGP_ERR_CANT_UNLOCK = 0x400,
    PGP_ERR_NO_OUTPUT = 0x800,
    PGP_ERR_ERROR = 0x1000,
    PGP_ERR_UNREADABLE = (int)0x80000000,
};

extern int PgpProgramKind;
// The result of the last decryption or signature check ("" when none).
extern char PgpStatusText[1024];

struct PgpErrorInfo
{
    int code;
    int error, cannot_check, secret_key, cannot_decrypt, no_openpgp, no_enc_keys, no_valid_keys, no_new_keys,
        key_matching, cannot_find, cannot_unlock;
    char* line; // the matched line (heap), or null
};
void PgpErrorInfoClear(PgpErrorInfo* info);

// Asks for a typed pass phrase of the account; the text returned (heap) is taken over. The
// window layer installs its dialog; without one no phrase can be typed.
typedef char* (*PgpPassPromptFn)(AcctRecord* acct);
void PgpSetPassPrompt(PgpPassPromptFn fn);

void PgpInit();
void PgpClose();
// Program paths found by PgpInit ("" none) and the GnuPG version text.
const char* PgpGpgProgram();
const char* PgpPgpProgram(); // PGP 2 or 5 under PGPPATH
const char* PgpGpgVersion();

int PgpDo(AcctRecord* acct, int command, const char* fin, const char* fout, const NameAndId* recipients);

// Runs the chosen program with args (without the program) and pass phrase (or null); standard
// input from in_path, output to out_path, messages to err_path (null: with the output).
// Result bits as the scanner's; 0 for exit code 0.
int pgp_execute(AcctRecord* acct, const std::vector<std::string>& args, const char* pass, const char* in_path,
                const char* out_path, const char* err_path, PgpErrorInfo* info, const char* action);
// The code of the first line of file with a failure phrase; 0 none; PGP_ERR_UNREADABLE.
int pgp_error_scan(const char* file, PgpErrorInfo* info);
// The code of one line (0 none), filling info.
int pgp_error_scan_line(const char* line, PgpErrorInfo* info);
// 1 when a typed pass phrase is held for the account afterwards.
int pgp_get_pass_key(AcctRecord* acct);

// Actions (1 done, 0 failed).
int PgpEncrypt(AcctRecord* acct, const char* fin, const NameAndId* recipients);
int PgpSign(AcctRecord* acct, const char* fin);
int PgpSignAndEncrypt(AcctRecord* acct, const char* fin, const NameAndId* recipients);
int PgpDecrypt(AcctRecord* acct, const char* fin, const char* fout);
int PgpCheckSig(AcctRecord* acct, const char* fin, const char* fout);
int PgpPublicKeyInclude(AcctRecord* acct, const char* target, int show_box);
int PgpIncludeFingerprint(AcctRecord* acct, const char* target);
int PgpPublicKeyAdd(AcctRecord* acct, const char* key_file);
char* PgpPublicKeyShow(AcctRecord* acct, const char* key_file);

// Armored blocks in messages.
enum
{
    PGP_ST_ENCRYPTED = 0x0001,
    PGP_ST_SIGNED = 0x0002,
    PGP_ST_PUBKEY = 0x0004,
    PGP_ST_FINGERPRINT = 0x0008,
    PGP_ST_END = 0x0020,
    PGP_ST_SCANNED = 0x4000,
    PGP_ST_COMPLETE = 0x8000,
};
int PgpGetStatus(MessageRecord* message, const char* file);
int pgp_get_status(FILE* stream, int64_t start, int64_t end);
int PgpDoAction(MessageRecord* message, const char* file);
int pgp_split_message(const char* file, const char* before, const char* after);
int pgp_merge_message(const char* file, const char* before, const char* body, const char* after);
