// Armored PGP blocks in messages: the status scan, and the decryption or signature check of
// the block alone with the text around it kept.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "core/filedir.h"
#include "core/log.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/decode.h"
#include "format/encode.h"
#include "platform/dos/dos.h"
#include "store/folder.h"
#include "store/message.h"
#include "transport/pgp.h"

namespace {

// Hands back the made-up name as a std::string, so the heap text from FileDirUniqueFile is freed
// here and callers own nothing. An empty string means that no name could be made; callers test for
// it before using the name.
std::string temp_name(const char* ext)
{
    const char* dir = filedir_kind_dir(FDK_TEMP, nullptr);
    char* p = FileDirUniqueFile(dir ? dir : ".", ext);
    std::string s = p ? p : "";
    std::free(p);
    return s;
}

// A line shorter than the word does not match, because its terminator already differs from the
// word's next character.
bool starts_nocase(const char* line, const char* word)
{
    return strncasecmp(line, word, std::strlen(word)) == 0;
}

// INT64_MAX as the end lets the scan run to the end of the file. The 0 of a file that cannot be
// opened lacks PGP_ST_SCANNED, which tells it apart from a file that was read and holds no block.
int scan_file(const char* path)
{
    FILE* fp = PlatFopen(path, "rb");
    if (!fp)
    {
        log_io_error(errno, "PgpGetStatus", path);
        return 0;
    }
    int st = pgp_get_status(fp, 0, INT64_MAX);
    std::fclose(fp);
    return st;
}

} // namespace

// Collects flags line by line from start. An unusable stream or range gives a plain 0, while a
// scan that ran has PGP_ST_SCANNED set even when it found nothing.
int pgp_get_status(FILE* stream, int64_t start, int64_t end)
{
    log_vwrite(4, 1, "pgp_get_status(%02d): start/stop [%#llx]/[%#llx]", 0, (unsigned long long)start,
               (unsigned long long)end);
    if (!stream || end <= start)
        return 0;
    if (fseeko(stream, start, SEEK_SET) != 0)
        return 0;
    int st = 0;
    char line[8192];
    while (std::fgets(line, sizeof line, stream))
    {
        // The position is the one after the line just read, so with end 500 a line that finishes
        // at 500 is still examined and one that finishes at 501 stops the scan.
        if (ftello(stream) > end)
            break;
        if (!(st & PGP_ST_FINGERPRINT) && starts_nocase(line, "Public Key Fingerprint"))
            st |= PGP_ST_FINGERPRINT;
        // The kind of block is not compared, since a signed message closes with END PGP SIGNATURE
        // and not with the words of its BEGIN line.
        if (starts_nocase(line, "-----END PGP "))
            st |= PGP_ST_END;
        // The marker has 14 characters and the blank after it makes 15, so for "-----BEGIN PGP
        // MESSAGE-----" rest is "MESSAGE-----". The length test keeps rest inside the line.
        if (starts_nocase(line, "-----BEGIN PGP") && std::strlen(line) > 15)
        {
            const char* rest = line + 15;
            if (!(st & PGP_ST_SIGNED) && starts_nocase(rest, "SIGNED MESSAGE---"))
                st |= PGP_ST_SIGNED;
            else if (!(st & PGP_ST_ENCRYPTED) && starts_nocase(rest, "MESSAGE----"))
                st |= PGP_ST_ENCRYPTED;
            else if (!(st & PGP_ST_PUBKEY) && starts_nocase(rest, "PUBLIC KEY BLOCK-----"))
                st |= PGP_ST_PUBKEY;
        }
    }
    st |= PGP_ST_SCANNED;
    if ((st & (PGP_ST_ENCRYPTED | PGP_ST_SIGNED | PGP_ST_PUBKEY)) && (st & PGP_ST_END))
        st |= PGP_ST_COMPLETE;
    log_vwrite(4, 1, "pgp_get_status(%02d): done. pgp status [%#x]. fpos [%#llx]", 0, (unsigned)st,
               (unsigned long long)ftello(stream));
    return st;
}

// With a message, the status covers body part 1 and is stored in the record; without one, the
// whole file is scanned and nothing is stored.
int PgpGetStatus(MessageRecord* message, const char* file)
{
    // A stored status is reused even when a file is given. A failed scan stores 0, which lacks the
    // scanned flag, so the next call tries again.
    if (message && (message_security(message) & PGP_ST_SCANNED))
        return (int)message_security(message);
    int st = 0;
    if (!message)
        st = file ? scan_file(file) : 0;
    else
    {
        // Owned here and freed below; path merely borrows it or the caller's file name.
        char* own = file ? nullptr : MessageFilefile(message, 1);
        const char* path = file ? file : own;
        AttachInfo* body = path ? ParseMIMEGetBodyPart(message, 1) : nullptr;
        if (!path)
            st = 0;
        else if (body && body->transfer_encoding > 1)
        {
            // The armor lines of an encoded body cannot be matched as they stand, so the part is
            // decoded to a temporary file and that file is scanned. A failed decoding counts as
            // status 0.
            std::string sec = temp_name("sec");
            st = !sec.empty() && DecodeFile(body, path, sec.c_str(), 0) == DECODE_DONE ? scan_file(sec.c_str()) : 0;
        }
        else if (FILE* fp = PlatFopen(path, "rb"))
        {
            int64_t start = body ? body->body_start : 0;
            // An end that does not lie behind the start is taken as unknown, and the scan then
            // runs to the end of the file.
            int64_t end = body && body->body_end > start ? body->body_end : INT64_MAX;
            st = pgp_get_status(fp, start, end);
            std::fclose(fp);
        }
        else
            log_io_error(errno, "PgpGetStatus", path);
        AssocAttachInfoFree(body);
        std::free(own);
        message_set_security(message, (uint32_t)st);
        message->pgp = (st & PGP_ST_COMPLETE) ? 1 : 0;
    }
    return st;
}

// Copies the lines ahead of the block to one file and those behind it to the other; the block goes
// to neither. Success needs an END line and two outputs closed without error.
int pgp_split_message(const char* file, const char* before, const char* after)
{
    FILE* in = file ? PlatFopen(file, "rb") : nullptr;
    if (!in)
    {
        log_io_error(errno, "pgp_split_message", file ? file : "");
        return 0;
    }
    FILE* pre = PlatFopen(before, "wb");
    if (!pre)
    {
        log_io_error(errno, "pgp_split_message", before);
        std::fclose(in);
        return 0;
    }
    FILE* post = PlatFopen(after, "wb");
    if (!post)
    {
        log_io_error(errno, "pgp_split_message", after);
        std::fclose(pre);
        std::fclose(in);
        unlink(PlatPathResolve(before).c_str());
        return 0;
    }
    char line[8192];
    int stage = 0; // 0 before the block, 1 inside, 2 after
    int found_end = 0;
    while (std::fgets(line, sizeof line, in))
    {
        // No else follows, so the BEGIN line itself is already handled as stage 1 and stays out of
        // the first file. The lines A, BEGIN, x, END, B leave A in before and B in after.
        if (stage == 0 && starts_nocase(line, "-----BEGIN"))
            stage = 1;
        if (stage == 0)
            std::fputs(line, pre);
        else if (stage == 1)
        {
            if (starts_nocase(line, "-----END"))
            {
                stage = 2;
                found_end = 1;
            }
        }
        else
            std::fputs(line, post);
    }
    std::fclose(in);
    bool ok = std::fclose(pre) == 0;
    // The close comes first in the expression so that it also runs when the first output failed.
    // Buffered data is written at the close, so a full disk may show up only here.
    ok = std::fclose(post) == 0 && ok;
    return found_end && ok;
}

int pgp_merge_message(const char* file, const char* before, const char* body, const char* after)
{
    if (!file || !before || !body || !after)
        return 0;
    // Written beside the message and renamed over it: the message is never missing.
    FILE* out = PlatSafeOpen(file, "wb");
    if (!out)
    {
        log_io_error(errno, "pgp_merge_message", file);
        return 0;
    }
    bool ok = true;
    for (const char* part : {before, body, after})
    {
        FILE* in = PlatFopen(part, "rb");
        if (!in)
        {
            log_io_error(errno, "pgp_merge_message", part);
            ok = false;
            break;
        }
        char buf[8192];
        size_t n;
        while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
            ok = std::fwrite(buf, 1, n, out) == n;
        std::fclose(in);
    }
    // ok tells the close whether all parts were copied in full; a part that cannot be opened or
    // written makes it false.
    int err = PlatSafeClose(out, ok);
    if (err)
        log_io_error(err, "pgp_merge_message", file);
    return ok && !err;
}

// The result names the commands chosen from the status, not their success: a failed PgpDo leaves
// the file as it was and the commands are still returned. A lone public key block gives 0.
int PgpDoAction(MessageRecord* message, const char* file)
{
    if (PgpProgramKind == PGP_KIND_NONE || !message || !file)
        return 0;
    int st = PgpGetStatus(message, file);
    log_vwrite(4, 1, "PgpDoAction: enter. sec status [%#x]", (unsigned)st);
    if ((st & (PGP_ST_ENCRYPTED | PGP_ST_SIGNED | PGP_ST_PUBKEY)) && !(st & PGP_ST_END))
    {
        log_write(4, 2, "PgpDoAction: Missing PGP end string");
        return 0;
    }
    int cmd = 0;
    if (st & PGP_ST_ENCRYPTED)
        cmd |= PGP_CMD_DECRYPT;
    if (st & PGP_ST_SIGNED)
        cmd |= PGP_CMD_CHECKSIG;
    if (cmd)
    {
        std::string pre = temp_name("pre"), bod = temp_name("bod"), pst = temp_name("pst");
        if (!pre.empty() && !bod.empty() && !pst.empty() && pgp_split_message(file, pre.c_str(), pst.c_str()))
        {
            AcctRecord* acct = message->folder ? message->folder->acct : nullptr;
            // An empty output is not merged, because that would replace the block with nothing.
            if (PgpDo(acct, cmd, file, bod.c_str(), nullptr) && FileDirFileSize(bod.c_str()) > 0)
                pgp_merge_message(file, pre.c_str(), bod.c_str(), pst.c_str());
        }
        // Runs after success and failure alike, since the body file may hold decrypted text.
        for (const std::string& f : {pre, bod, pst})
            if (!f.empty())
                unlink(PlatPathResolve(f.c_str()).c_str());
    }
    log_vwrite(4, 1, "PgpDoAction: leave. sec actions [%#x]", (unsigned)cmd);
    return cmd;
}
