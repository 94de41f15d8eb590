// Transfer statistics file xferstat.dat.
#include "transport/xferstat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "core/filedir.h"
#include "core/log.h"
#include "core/timer.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "transport/conn.h"

namespace {

// Keeps an account's running statistics between program runs as a text file of bracketed sections
// with name = value lines. Load and save both ask sections() which in-memory record belongs to
// which section name, so the two directions agree. Loading takes one line at a time and fills the
// records in place; saving writes the same table out in order and skips empty records. Section
// holds the address of the record pointer, because the connection slots or the record itself may
// be missing.
struct Section
{
    const char* name;
    DataStat** record;
};

// The six records in file order; a record that does not exist is null.
void sections(AcctRecord* acct, Section out[6])
{
    ConnAcct* ca = ConnectionAcct(acct);
    static const char* const names[6] = {"smtp", "pop", "imap", "nntp", "classifier - classify",
                                         "classifier - train"};
    static const int protos[4] = {CONN_PROTO_SMTP, CONN_PROTO_POP, CONN_PROTO_IMAP, CONN_PROTO_NNTP};
    for (int i = 0; i < 4; i++)
        out[i] = {names[i], ca ? &ca->slots[protos[i]].kept_stat : nullptr};
    out[4] = {names[4], &acct->classify_stat[1]};
    out[5] = {names[5], &acct->train_stat[1]};
}

std::string stat_path(AcctRecord* acct)
{
    const char* dir = filedir_kind_dir(FDK_ACCT, acct);
    std::string p = std::string(dir ? dir : "") + "/xferstat.dat";
    return PlatPathResolve(p.c_str());
}

} // namespace

// Fills only what the file names: a record without a section, or a key that is absent, keeps the
// value it had in memory.
void UtilsDataStatLoad(AcctRecord* acct)
{
    if (!acct)
        return;
    std::string path = stat_path(acct);
    FILE* in = PlatFopen(path.c_str(), "r");
    if (!in)
        return;
    Section secs[6];
    sections(acct, secs);
    StrPair* pair = StrPairCreate(0, 0, 0);
    DataStat* current = nullptr;
    char line[256];
    while (pair && std::fgets(line, sizeof line, in))
    {
        size_t n = std::strlen(line);
        // A 300-character line arrives as 255 characters without a newline, and its other 45 are
        // dropped below. A last line that merely lacks its newline has reached the end of the file
        // and is still parsed.
        bool whole = n > 0 && line[n - 1] == '\n';
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        if (!whole && !std::feof(in))
        {
            // The rest of an over-long line is not read as a line of its own.
            int c;
            while ((c = std::fgetc(in)) != EOF && c != '\n')
            {
            }
        }
        if (line[0] == '#' || line[0] == 0)
            continue;
        if (char* open = std::strchr(line, '['))
        {
            char* name = open + 1;
            if (char* close = std::strchr(name, ']'))
                *close = 0;
            // An unknown section name leaves current null, so its values are skipped instead of
            // landing in the section before it.
            current = nullptr;
            for (const Section& s : secs)
                if (strcasecmp(name, s.name) == 0)
                    current = s.record ? *s.record : nullptr;
            continue;
        }
        if (!current || StrPairSplit(pair, line, '=') != 0)
            continue;
        const char* key = StrPairLeft(pair);
        const char* value = pair->right;
        if (strcasecmp(key, "population") == 0)
            current->count = (uint32_t)std::strtoul(value, nullptr, 10);
        else if (strcasecmp(key, "min") == 0)
            current->min = std::strtod(value, nullptr);
        else if (strcasecmp(key, "max") == 0)
            current->max = std::strtod(value, nullptr);
        else if (strcasecmp(key, "sum") == 0)
            current->sum = std::strtod(value, nullptr);
        else if (strcasecmp(key, "sumsq") == 0)
            current->sumsq = std::strtod(value, nullptr);
    }
    StrPairFree(pair);
    std::fclose(in);
}

void UtilsDataStatSave(AcctRecord* acct)
{
    if (!acct)
        return;
    std::string path = stat_path(acct);
    FILE* out = PlatSafeOpen(path.c_str(), "w");
    if (!out)
    {
        log_io_error(errno, "UtilsDataStatSave", path.c_str());
        return;
    }
    Section secs[6];
    sections(acct, secs);
    bool ok = true;
    for (const Section& s : secs)
    {
        DataStat* d = s.record ? *s.record : nullptr;
        if (!d || d->count == 0)
            continue;
        // Once one write fails, ok short-circuits the remaining ones. %f keeps six decimals, so
        // 0.1234567 is read back as 0.123457.
        ok = ok && std::fprintf(out, "[%s]\n population = %d\n min = %f\n max = %f\n sum = %f\n sumsq = %f\n\n", s.name,
                                (int)d->count, d->min, d->max, d->sum, d->sumsq) > 0;
    }
    int rc = PlatSafeClose(out, ok);
    // A failed write whose close reports no error is logged as EIO.
    if (!ok || rc)
        log_io_error(rc ? rc : EIO, "UtilsDataStatSave", path.c_str());
}
