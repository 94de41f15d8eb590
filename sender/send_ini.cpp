// The sender's reader of the account's keyed-record file and the settings step.
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "platform/prf/prf.h"
#include "sender/sender.h"

namespace {

// Loads a file of fixed-size records into a linked list, looks keys up in it, and fills the
// account and encoding fields of g_send from it. SendIniOpen builds the list, the getters go
// through send_ini_find, and SendIniClose frees it. SendReadSettings runs that sequence for
// ACCT.INI, then reads three integers from CORVEL.INI by the profile calls. It needs
// g_send.account_dir filled in and the working folder set, because CORVEL.INI is named without a
// path.
constexpr size_t kRecordSize = 384;

unsigned char fold(char c)
{
    unsigned char u = (unsigned char)c;
    return (u >= 'A' && u <= 'Z') ? (unsigned char)(u + ('a' - 'A')) : u;
}

// Keys compare as the client compares them: ASCII letters folded, at most 127 bytes.
bool keys_equal(const char* a, const char* b)
{
    for (size_t i = 0; i < sizeof(SendIniEntry::key); i++)
    {
        if (fold(a[i]) != fold(b[i]))
            return false;
        if (!a[i])
            return true;
    }
    // A key that fills the whole field without a terminator still matches once every byte has
    // agreed.
    return true;
}

bool path_exists(const std::string& path)
{
    FILESTATUS3 info;
    return DosQueryPathInfo(path.c_str(), FIL_STANDARD, &info, sizeof info) == NO_ERROR;
}

// A 4-byte little-endian integer of GLOBAL, the default kept when the key is missing.
int32_t read_global_int(HINI hini, const char* key, int32_t def)
{
    unsigned char b[4];
    // The buffer starts as the default in little-endian order, so a query that leaves it untouched
    // yields the default: 1 becomes bytes 1, 0, 0, 0 and reads back as 1.
    uint32_t v = (uint32_t)def;
    for (int i = 0; i < 4; i++)
        b[i] = (unsigned char)(v >> (8 * i));
    ULONG len = sizeof b;
    PrfQueryProfileData(hini, "GLOBAL", key, b, &len);
    return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
}

std::string ini_string(SendIni* ini, const char* key)
{
    char buf[256];
    SendIniGetString(ini, key, sizeof buf, buf, "");
    return buf;
}

} // namespace

SendIni* SendIniOpen(const char* path)
{
    // A null path or a file that cannot be opened gives an empty list, not a null pointer, so
    // lookups simply miss and the caller still has to close it.
    SendIni* ini = new SendIni{path ? path : "", nullptr, nullptr};
    FILE* fp = path ? PlatFopen(path, "r") : nullptr; // text mode, as the client writes it
    if (!fp)
        return ini;
    unsigned char rec[kRecordSize];
    // A shorter piece at the end of the file is dropped, so an entry comes from a complete record.
    while (std::fread(rec, 1, sizeof rec, fp) == sizeof rec)
    {
        SendIniEntry* e = new (std::nothrow) SendIniEntry;
        if (!e)
            break;
        e->type = (int)(signed char)rec[0];
        std::memcpy(e->key, rec + 1, sizeof e->key);
        std::memcpy(e->value, rec + 1 + sizeof e->key, sizeof e->value);
        e->next = nullptr;
        // Appending keeps the file's order, which decides between duplicate keys: send_ini_find
        // returns the first.
        if (ini->last)
            ini->last->next = e;
        else
            ini->first = e;
        ini->last = e;
    }
    std::fclose(fp);
    return ini;
}

SendIniEntry* send_ini_find(SendIni* ini, const char* key)
{
    if (!ini || !key)
        return nullptr;
    // The zero fill ends a short key; one longer than the field is cut to its size before
    // comparing.
    char want[sizeof(SendIniEntry::key)] = {};
    std::memcpy(want, key, strnlen(key, sizeof want));
    for (SendIniEntry* e = ini->first; e; e = e->next)
        if (keys_equal(e->key, want))
            return e;
    return nullptr;
}

int SendIniGetBinary(SendIni* ini, const char* key, int size, void* dest)
{
    SendIniEntry* e = send_ini_find(ini, key);
    if (!e || !dest || size < 0)
        return 0;
    // Copies no more than the value field holds; when size is larger, the rest of dest keeps its
    // old bytes.
    std::memcpy(dest, e->value, (size_t)size < sizeof e->value ? (size_t)size : sizeof e->value);
    return 1;
}

int SendIniGetString(SendIni* ini, const char* key, int size, char* dest, const char* def)
{
    if (!dest || size <= 0)
        return 0;
    // The limit includes the terminator, and it cuts the default text as well as a stored value.
    size_t n = (size_t)size < sizeof(SendIniEntry::value) ? (size_t)size : sizeof(SendIniEntry::value);
    SendIniEntry* e = send_ini_find(ini, key);
    const char* src = e ? e->value : (def ? def : "");
    size_t len = strnlen(src, n - 1);
    std::memmove(dest, src, len);
    dest[len] = '\0';
    // Tells a key that exists with an empty value (1) from a missing one (0).
    return e ? 1 : 0;
}

void SendIniClose(SendIni* ini)
{
    if (!ini)
        return;
    for (SendIniEntry* e = ini->first; e;)
    {
        // The link has to be read before its entry is deleted.
        SendIniEntry* next = e->next;
        delete e;
        e = next;
    }
    delete ini;
}

void SendReadSettings()
{
    HAB hab = WinInitialize(0);
    std::string acct = g_send.account_dir + "/ACCT.INI";
    if (!path_exists(acct))
        SendFatalf(13, "Cannot Find ACCT.INI\n\t\tNeed fully qualified path to account directory?");
    SendIni* ini = SendIniOpen(PlatPathResolve(acct.c_str()).c_str());
    g_send.from_email = ini_string(ini, "FROMEMAIL");
    g_send.from_real = ini_string(ini, "FROMREAL");
    g_send.reply_email = ini_string(ini, "REPLYEMAIL");
    g_send.reply_real = ini_string(ini, "REPLYREAL");
    unsigned char b[4] = {};
    if (SendIniGetBinary(ini, "DEFATTTYPE", sizeof b, b))
        g_send.defatttype =
            (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
    else
        g_send.defatttype = 0;
    // A missing key and a stored 0 both end as 1, the base64 form in SendMsgWriteAttachment.
    if (g_send.defatttype == 0)
        g_send.defatttype = 1;
    // The list can go now, as the strings were copied into g_send.
    SendIniClose(ini);
    // The sender's addresses go between angle brackets of the From and Reply-To headers.
    // Says which key failed, so that the account can be mended.
    for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"FROMEMAIL", &g_send.from_email},
                                     {"REPLYEMAIL", &g_send.reply_email}})
    {
        if (value->empty())
            SendFatalf(14, "Cannot get data from ACCT.INI\n\t\t%s is missing or empty", key);
        if (!send_address_ok(*value))
            SendFatalf(14, "Cannot get data from ACCT.INI\n\t\t%s is not a usable address", key);
    }

    if (!path_exists("CORVEL.INI"))
        SendFatalf(15, "Cannot Find CORVEL.INI\n\t\tShould be in the directory above <Account Directory To Send From>");
    // Unset or unreadable settings mean what they mean to the client: row 1 (utf-8), 0, 0.
    g_send.charset = 1;
    g_send.defenc = 0;
    g_send.noenc = 0;
    HINI hini = PrfOpenProfile(hab, PlatPathResolve("CORVEL.INI").c_str());
    if (hini)
    {
        g_send.charset = read_global_int(hini, "CHARSET", 1);
        g_send.defenc = read_global_int(hini, "DEFENC", 0);
        g_send.noenc = read_global_int(hini, "NOENC", 0);
        PrfCloseProfile(hini);
    }
    WinTerminate(hab);
}
