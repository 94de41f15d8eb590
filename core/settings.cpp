// Program-wide settings: defaults, the start-up load of CORVEL.INI and the save at shutdown.
#include "core/settings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/progress.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "platform/prf/prf.h"

// Holds the program-wide settings and fills them in two steps. corvel_set_defaults resets the
// object and takes fonts, national formats and the system version from the system;
// corvel_load_settings then reads CORVEL.INI over it, walking a table that ties each profile key
// to a field and a kind. Except for heap strings, whose default stands in the table, a read starts
// from the field's current value, so the defaults must be set before the load. The load also
// passes the log its limits and level. At shutdown corvel_save_profile writes back just two
// values.
GlobalSettings g_global;
// Heap string, replaced through UtilsStrReplace each time the defaults are set.
char* g_product_title = nullptr;
ULONG g_hwnd_active_frame = 0;
// Stays 0 until corvel_load_settings copies the command line's choice at its end.
int g_smtp_nice_send = 0;

namespace {

constexpr const char* kProfile = "CORVEL.INI";
constexpr const char* kGlobal = "GLOBAL";

// System colour indices of the colour defaults.
enum : long
{
    kSysClrWindowText = -17,
    kSysClrWindow = -20,
    kSysClrDialogBackground = -34,
    kSysClrEntryField = -47,
};

// The colours the system indices stand for: dark text on white windows and entry fields,
// light grey dialogs.
SettingsRgb system_colour(long index)
{
    switch (index)
    {
    case kSysClrWindowText:
        return {0, 0, 0};
    case kSysClrDialogBackground:
        return {204, 204, 204};
    // An index that is not listed gets white as well, like a window.
    case kSysClrWindow:
    case kSysClrEntryField:
    default:
        return {255, 255, 255};
    }
}

int desktop_height()
{
    return (int)WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
}

// Lives outside the settings object, so resetting that object does not clear it. It stays 0 when
// the system query fails, which leaves the Warp 3 flag off.
ULONG g_version_minor_raw = 0; // the system's minor version number, for the Warp 3 flag

// Selects the branch of read_key, and with it the type the untyped field pointer is cast to. The
// compiler cannot check that a row's kind matches its field, so a wrong kind would overwrite
// neighbouring memory or misread the value.
enum Kind
{
    K_INT,      // int, 4 bytes
    K_INT64,    // uint64_t, 8 bytes
    K_TEXT,     // char[SETTINGS_TEXT_SIZE]; the value before the read is the default
    K_HEAPTEXT, // char* (heap); def is the default
    K_RGB,      // SettingsRgb, 3 bytes
    K_SWP,      // SettingsSwp, 36 bytes
    K_TEMPDIR,  // PATH_TEMP_DIR (char[SETTINGS_TEXT_SIZE])
};

// One row of the load table: where the value stands in the profile, how it is encoded and where it
// goes.
struct Key
{
    const char* app;
    const char* key;
    Kind kind;
    // Points into a global object, so the table owns nothing.
    void* field;
    const char* def = nullptr; // K_HEAPTEXT only
};

// Short alias used by the table and the code below. corvel_set_defaults assigns a new value into
// the same object, so the field addresses stored in kKeys stay valid.
constexpr GlobalSettings& G = g_global;

// Every key read at start-up, in the order of reading. LOG_VERBOSITY is read apart, last.
const Key kKeys[] = {
    {kGlobal, "LOG_MAXSIZE", K_INT64, &G.log_maxsize},
    {kGlobal, "LOG_MAXFILE", K_INT, &G.log_maxfile},
    {kGlobal, "LOG_VIEWER", K_HEAPTEXT, &g_log.viewer, "epm.exe"},

    {kGlobal, "ALLOW_CPU_IDLETIME", K_INT, &G.allow_cpu_idletime},
    {kGlobal, "DISABLE_WINDOW_UPDATE", K_INT, &G.disable_window_update},
    {kGlobal, "ALLOW_FILTER_CASCADE", K_INT, &G.allow_filter_cascade},
    {kGlobal, "SHOW_PROGRESS_AT_STARTSTOP", K_INT, &G.show_progress_at_startstop},
    {kGlobal, "SHOW_FETCHALL_PROGRESS", K_INT, &G.show_fetchall_progress},
    {kGlobal, "PATH_TEMP_DIR", K_TEMPDIR, G.path_temp_dir},
    {kGlobal, "REINDEX_EXTENDED_1", K_INT, &G.reindex_extended_1},
    {kGlobal, "REINDEX_EXTENDED_2", K_INT, &G.reindex_extended_2},
    {kGlobal, "UUECODING_SCAN", K_INT, &G.uuecoding_scan},
    {kGlobal, "PREVIEW_DELAY", K_INT, &G.preview_delay},
    {kGlobal, "VOLUME_MIN_SPACE", K_INT, &G.volume_min_space},
    {kGlobal, "SUPPRESS_POPUPS", K_INT, &G.suppress_popups},
    {kGlobal, "CLASSIFIER_UPDATE_FREQUENCY", K_INT, &G.classifier_update_frequency},
    {kGlobal, "CLASSIFIER_UPDATE_COUNT", K_INT, &G.classifier_update_count},
    {kGlobal, "FOLDER_SORT_TRANSIENT_ENABLE", K_INT, &G.folder_sort_transient_enable},
    {kGlobal, "FOLDER_SORT_TRANSIENT", K_INT, &G.folder_sort_transient},
    {kGlobal, "SHOWDROP", K_INT, &G.showdrop},
    {kGlobal, "MIN", K_INT, &G.min},
    {kGlobal, "TRAY_FLASH_TIME", K_INT, &G.tray_flash_time},
    {kGlobal, "DIALOGPOSN", K_INT, &G.dialogposn},
    {kGlobal, "USERPATH", K_HEAPTEXT, &G.userpath, ""},

    {kGlobal, "OEXIT", K_INT, &G.oexit},
    {kGlobal, "CEXIT", K_INT, &G.cexit},
    {kGlobal, "OBG", K_INT, &G.obg},
    {kGlobal, "CBG", K_INT, &G.cbg},
    {kGlobal, "OEXITFILE", K_TEXT, G.oexitfile},
    {kGlobal, "CEXITFILE", K_TEXT, G.cexitfile},
    {kGlobal, "REXXSERIALIZEINCOMING", K_INT, &G.rexxserializeincoming},
    {kGlobal, "REXXSERIALIZEOUTGOING", K_INT, &G.rexxserializeoutgoing},
    {kGlobal, "SECUREENABLED", K_INT, &G.secureenabled},
    {kGlobal, "SECUREEXEPATH", K_TEXT, G.secureexepath},

    {kGlobal, "TZOFFSET", K_INT, &G.tzoffset},
    {kGlobal, "CHARSET", K_INT, &G.charset},
    {kGlobal, "NO_REPFWD_CHARSET", K_INT, &G.no_repfwd_charset},
    {kGlobal, "NOENC", K_INT, &G.noenc},
    {kGlobal, "PREF_CHARSET_WARN", K_INT, &G.pref_charset_warn},
    {kGlobal, "DEFENC", K_INT, &G.defenc},

    {kGlobal, "SVRSORT", K_INT, &G.svrsort},
    {kGlobal, "SVRSORTORDER", K_INT, &G.svrsortorder},
    {kGlobal, "PANESIZE", K_INT, &G.panesize},
    {kGlobal, "PANETIME", K_INT, &G.panetime},
    {kGlobal, "PANE", K_INT, &G.pane},
    {kGlobal, "PANEMARK", K_INT, &G.panemark},
    {kGlobal, "SHOWUNREAD", K_INT, &G.showunread},
    {kGlobal, "SHOWTOTALMSG", K_INT, &G.showtotalmsg},
    {kGlobal, "DDE", K_INT, &G.dde},
    {kGlobal, "NEWWIN", K_INT, &G.newwin},
    {kGlobal, "READWINOFFSET", K_INT, &G.readwinoffset},
    {kGlobal, "MIMELISTSORT", K_INT, &G.mimelistsort},
    {kGlobal, "MIMERFC2045", K_INT, &G.mimerfc2045},
    {kGlobal, "COLDATA[0]", K_INT, &G.coldata[0]},
    {kGlobal, "COLDATA[1]", K_INT, &G.coldata[1]},
    {kGlobal, "COLDATA[2]", K_INT, &G.coldata[2]},
    {kGlobal, "COLDATA[3]", K_INT, &G.coldata[3]},
    {kGlobal, "COLDATA[4]", K_INT, &G.coldata[4]},
    {kGlobal, "COLDATA[5]", K_INT, &G.coldata[5]},
    {kGlobal, "COLDATA[6]", K_INT, &G.coldata[6]},
    {kGlobal, "COLDATA[7]", K_INT, &G.coldata[7]},
    {kGlobal, "COLDATA[8]", K_INT, &G.coldata[8]},
    {kGlobal, "COLDATA[9]", K_INT, &G.coldata[9]},
    {kGlobal, "COLDATA[10]", K_INT, &G.coldata[10]},
    {kGlobal, "COLDATA[11]", K_INT, &G.coldata[11]},
    {kGlobal, "SPLITPOS", K_INT, &G.splitpos},
    {kGlobal, "FIELDWSUBJ", K_INT, &G.fieldwsubj},
    {kGlobal, "FIELDWFROM", K_INT, &G.fieldwfrom},
    {kGlobal, "FIELDWTO", K_INT, &G.fieldwto},
    {kGlobal, "FIELDWFROMADDR", K_INT, &G.fieldwfromaddr},
    {kGlobal, "FIELDWTOADDR", K_INT, &G.fieldwtoaddr},

    {kGlobal, "FOLDFONT", K_TEXT, G.foldfont},
    {kGlobal, "MESSFONT", K_TEXT, G.messfont},
    {kGlobal, "STATUSFONT", K_TEXT, G.statusfont},
    {kGlobal, "FILEFONT", K_TEXT, G.filefont},
    {kGlobal, "MLEFONT", K_TEXT, G.mlefont},
    {kGlobal, "HEADFONT", K_TEXT, G.headfont},
    {kGlobal, "TRAYFONT", K_TEXT, G.trayfont},
    {kGlobal, "NOTEBOOKFONT", K_TEXT, G.notebookfont},

    {kGlobal, "FOLDFORERGB", K_RGB, &G.foldforergb},
    {kGlobal, "FOLDBACKRGB", K_RGB, &G.foldbackrgb},
    {kGlobal, "MESSFORERGB", K_RGB, &G.messforergb},
    {kGlobal, "MESSBACKRGB", K_RGB, &G.messbackrgb},
    {kGlobal, "FILEFORERGB", K_RGB, &G.fileforergb},
    {kGlobal, "FILEBACKRGB", K_RGB, &G.filebackrgb},
    {kGlobal, "MLEFORERGB", K_RGB, &G.mleforergb},
    {kGlobal, "MLEBACKRGB", K_RGB, &G.mlebackrgb},
    {kGlobal, "STATUSFORERGB", K_RGB, &G.statusforergb},
    {kGlobal, "STATUSBACKRGB", K_RGB, &G.statusbackrgb},
    {kGlobal, "COMPCFORERGB", K_RGB, &G.compcforergb},
    {kGlobal, "COMPCBACKRGB", K_RGB, &G.compcbackrgb},
    {kGlobal, "COMPTFORERGB", K_RGB, &G.comptforergb},
    {kGlobal, "COMPTBACKRGB", K_RGB, &G.comptbackrgb},
    {kGlobal, "READCFORERGB", K_RGB, &G.readcforergb},
    {kGlobal, "READCBACKRGB", K_RGB, &G.readcbackrgb},
    {kGlobal, "READTFORERGB", K_RGB, &G.readtforergb},
    {kGlobal, "READTBACKRGB", K_RGB, &G.readtbackrgb},
    {kGlobal, "TRAYFORERGB", K_RGB, &G.trayforergb},
    {kGlobal, "TRAYBACKRGB", K_RGB, &G.traybackrgb},
    {kGlobal, "NOTEBOOKFORERGB", K_RGB, &G.notebookforergb},
    {kGlobal, "NOTEBOOKBACKRGB", K_RGB, &G.notebookbackrgb},

    {kGlobal, "WEBPROG", K_TEXT, G.webprog},
    {kGlobal, "WEBARGS", K_TEXT, G.webargs},
    {kGlobal, "WEBTYPE", K_INT, &G.webtype},

    {kGlobal, "HEADFORE", K_RGB, &G.headfore},
    {kGlobal, "HEADBACK", K_RGB, &G.headback},
    {kGlobal, "HEADFIELDSFORE", K_RGB, &G.headfieldsfore},
    {kGlobal, "HEADFIELDSBACK", K_RGB, &G.headfieldsback},
    {kGlobal, "FOOTFORE", K_RGB, &G.footfore},
    {kGlobal, "FOOTBACK", K_RGB, &G.footback},
    {kGlobal, "HEADBOX", K_INT, &G.headbox},
    {kGlobal, "HEADFIELDSBOX", K_INT, &G.headfieldsbox},
    {kGlobal, "FOOTBOX", K_INT, &G.footbox},
    {kGlobal, "HEADWHEN", K_INT, &G.headwhen},
    {kGlobal, "HEADFIELDSWHEN", K_INT, &G.headfieldswhen},
    {kGlobal, "FOOTWHEN", K_INT, &G.footwhen},
    {kGlobal, "HEAD1LEFT", K_TEXT, G.head1left},
    {kGlobal, "HEAD1CENTER", K_TEXT, G.head1center},
    {kGlobal, "HEAD1RIGHT", K_TEXT, G.head1right},
    {kGlobal, "HEAD2LEFT", K_TEXT, G.head2left},
    {kGlobal, "HEAD2CENTER", K_TEXT, G.head2center},
    {kGlobal, "HEAD2RIGHT", K_TEXT, G.head2right},
    {kGlobal, "HEAD3LEFT", K_TEXT, G.head3left},
    {kGlobal, "HEAD3CENTER", K_TEXT, G.head3center},
    {kGlobal, "HEAD3RIGHT", K_TEXT, G.head3right},
    {kGlobal, "HEADFIELDS", K_TEXT, G.headfields},
    {kGlobal, "FOOT1LEFT", K_TEXT, G.foot1left},
    {kGlobal, "FOOT1CENTER", K_TEXT, G.foot1center},
    {kGlobal, "FOOT1RIGHT", K_TEXT, G.foot1right},
    {kGlobal, "FOOT2LEFT", K_TEXT, G.foot2left},
    {kGlobal, "FOOT2CENTER", K_TEXT, G.foot2center},
    {kGlobal, "FOOT2RIGHT", K_TEXT, G.foot2right},
    {kGlobal, "FOOT3LEFT", K_TEXT, G.foot3left},
    {kGlobal, "FOOT3CENTER", K_TEXT, G.foot3center},
    {kGlobal, "FOOT3RIGHT", K_TEXT, G.foot3right},

    {"COMPWIN", "SPLITPOS", K_INT, &G.compwin_splitpos},
    {"COMPWIN", "VERTSPLITPOS", K_INT, &G.compwin_vertsplitpos},
    {"COMPWIN", "SWP", K_SWP, &G.compwin_swp},
    {"READWIN", "SPLITPOS", K_INT, &G.readwin_splitpos},
    {"READWIN", "VERTSPLITPOS", K_INT, &G.readwin_vertsplitpos},
    {"READWIN", "SWP", K_SWP, &G.readwin_swp},
    {"ADDRWIN", "SPLITPOS", K_INT, &G.addrwin_splitpos},
    {"ADDRWIN", "USERSPLITPOS", K_INT, &G.addrwin_usersplitpos},
    {"ADDRWIN", "SWP", K_SWP, &G.addrwin_swp},
    {"FINDWIN", "SPLITPOS", K_INT, &G.findwin_splitpos},
    {"FINDWIN", "SWP", K_SWP, &G.findwin_swp},
    {"SVRVIEW", "SWP", K_SWP, &G.svrview_swp},
    {"TRAYWIN", "SWP", K_SWP, &G.traywin_swp},
};

// Stores the value low byte first whatever the machine's own order, which fixes the layout in the
// profile: 300 (hex 12C) becomes the bytes 2C 01 00 00.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Inverse of put32. The casts come before the shifts because a top byte of 128 or more, shifted by
// 24 as a plain int, would run into the sign bit.
uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Reads a binary value over its current bytes: a missing or shorter value leaves the rest
// as it was, so the default stands.
void query_bytes(HINI hini, const char* app, const char* key, uint8_t* bytes, ULONG size)
{
    // On entry len is the room in the buffer; the call writes back the length it read. Neither
    // that nor the result is looked at, since the caller's bytes already hold a usable value.
    ULONG len = size;
    PrfQueryProfileData(hini, app, key, bytes, &len);
}

// The current value is the fallback, byte by byte. With 300 in the field and a single stored byte
// 05, the bytes 2C 01 00 00 become 05 01 00 00, which reads as 261; a full four-byte value
// replaces it all.
void read_int(HINI hini, const char* app, const char* key, int* value)
{
    uint8_t b[4];
    put32(b, (uint32_t)*value);
    query_bytes(hini, app, key, b, sizeof b);
    *value = (int)get32(b);
}

// PATH_TEMP_DIR: a configured directory replaces the default only when it exists or the user
// had it created.
void read_temp_dir(HINI hini, const Key& k)
{
    char* field = static_cast<char*>(k.field);
    char def[SETTINGS_TEXT_SIZE];
    std::memcpy(def, field, sizeof def);
    def[sizeof def - 1] = 0;
    // The text goes to a separate buffer so that the field keeps its default until the directory
    // is accepted.
    char buf[SETTINGS_TEXT_SIZE];
    PrfQueryProfileString(hini, k.app, k.key, def, buf, sizeof buf);
    // The checks run in this order so that FileDirAskCreateDir is reached only for a non-empty
    // path that differs from the default. The comparison is case-sensitive, so the default spelled
    // in other case is still checked.
    if (buf[0] && std::strcmp(buf, def) != 0 && FileDirAskCreateDir(buf))
        std::memcpy(field, buf, sizeof buf);
}

// Loads one table row. Binary kinds go through a byte buffer filled with the field's present
// value, text kinds through the profile's string call with a default.
void read_key(HINI hini, const Key& k)
{
    switch (k.kind)
    {
    case K_INT:
        read_int(hini, k.app, k.key, static_cast<int*>(k.field));
        break;
    case K_INT64:
    {
        uint64_t* v = static_cast<uint64_t*>(k.field);
        uint8_t b[8];
        // Same low-byte-first layout as put32, over eight bytes. A stored four-byte value replaces
        // the low half and leaves the upper half from the default.
        for (int i = 0; i < 8; i++)
            b[i] = (uint8_t)(*v >> (8 * i));
        query_bytes(hini, k.app, k.key, b, sizeof b);
        uint64_t r = 0;
        // Rebuilt from the highest byte down, each step making room for the next lower one.
        for (int i = 7; i >= 0; i--)
            r = r << 8 | b[i];
        *v = r;
        break;
    }
    case K_TEXT:
    {
        char* field = static_cast<char*>(k.field);
        char def[SETTINGS_TEXT_SIZE];
        // The field is both the default and the output, so the default is copied out first;
        // otherwise the call would read and write the same buffer.
        std::memcpy(def, field, sizeof def);
        // The whole buffer was copied, so a terminator is forced in case the field had none.
        def[sizeof def - 1] = 0;
        PrfQueryProfileString(hini, k.app, k.key, def, field, SETTINGS_TEXT_SIZE);
        break;
    }
    case K_HEAPTEXT:
    {
        char buf[SETTINGS_TEXT_SIZE];
        // The fallback is the row's own default, not the string now in the field: a missing key
        // therefore resets the field to k.def.
        PrfQueryProfileString(hini, k.app, k.key, k.def, buf, sizeof buf);
        UtilsStrReplace(static_cast<char**>(k.field), buf);
        break;
    }
    case K_RGB:
    {
        SettingsRgb* c = static_cast<SettingsRgb*>(k.field);
        // Stored as red, green, blue. A stored value of two bytes would change red and green and
        // keep the default blue.
        uint8_t b[3] = {c->red, c->green, c->blue};
        query_bytes(hini, k.app, k.key, b, sizeof b);
        *c = SettingsRgb{b[0], b[1], b[2]};
        break;
    }
    case K_SWP:
    {
        SettingsSwp* s = static_cast<SettingsSwp*>(k.field);
        // Nine words of four bytes make up the 36 stored bytes. The initializer below takes them
        // back by position, so both lists must keep the same order; swapping two here would
        // exchange, say, height and width in saved window positions.
        uint32_t words[9] = {s->fl, (uint32_t)s->cy, (uint32_t)s->cx, (uint32_t)s->y, (uint32_t)s->x,
                             s->hwnd_insert_behind, s->hwnd, s->reserved1, s->reserved2};
        uint8_t b[36];
        // Word i lies at byte 4 * i, so x, the word with index 4, takes bytes 16 to 19.
        for (int i = 0; i < 9; i++)
            put32(b + 4 * i, words[i]);
        query_bytes(hini, k.app, k.key, b, sizeof b);
        for (int i = 0; i < 9; i++)
            words[i] = get32(b + 4 * i);
        *s = SettingsSwp{words[0], (int32_t)words[1], (int32_t)words[2], (int32_t)words[3], (int32_t)words[4],
                         words[5], words[6], words[7], words[8]};
        break;
    }
    case K_TEMPDIR:
        read_temp_dir(hini, k);
        break;
    }
}

// The message-format group starts from its defaults right before it is read.
void reset_format_defaults()
{
    // A fresh object supplies the initial values. Without this step a repeated load would keep the
    // earlier load's value for a key that has since gone from the profile, as the other number
    // fields do.
    const GlobalSettings d{};
    G.tzoffset = d.tzoffset;
    G.charset = d.charset;
    G.no_repfwd_charset = d.no_repfwd_charset;
    G.noenc = d.noenc;
    G.pref_charset_warn = d.pref_charset_warn;
    G.defenc = d.defenc;
}

// One ASCII digit of PM_National; def when the entry is missing or holds none.
int national_digit(const char* key, char def)
{
    // The buffer starts with the default digit, so a missing entry reads back as the default.
    char b[4] = {def, 0, 0, 0};
    ULONG len = sizeof b;
    PrfQueryProfileData(HINI_USERPROFILE, "PM_National", key, b, &len);
    // Only the first character counts: a stored "2" gives 2, and "12" gives 1. Anything but a
    // digit falls back to def.
    return b[0] >= '0' && b[0] <= '9' ? b[0] - '0' : def - '0';
}

void national_text(const char* key, const char* def, char* out, ULONG size)
{
    PrfQueryProfileString(HINI_USERPROFILE, "PM_National", key, def, out, size);
}

// Must run after the settings object has been reset and before the profile is read, since it
// writes the values that the profile keys may then replace.
void set_system_defaults()
{
    G.nat_date_order = national_digit("iDate", '0');
    G.nat_time_format = national_digit("iTime", '0');
    G.nat_leading_zero = national_digit("iLzero", '1');
    national_text("s1159", "AM", G.nat_s1159, sizeof G.nat_s1159);
    national_text("s2359", "PM", G.nat_s2359, sizeof G.nat_s2359);
    national_text("sDate", "-", G.nat_date_sep, sizeof G.nat_date_sep);
    national_text("sTime", ":", G.nat_time_sep, sizeof G.nat_time_sep);

    char font[SETTINGS_TEXT_SIZE] = "";
    PrfQueryProfileString(HINI_USERPROFILE, "PM_SystemFonts", "WindowText", "", font, sizeof font);
    // An empty WindowText entry counts as missing. DefaultFont is tried next, and the fixed name
    // is used when that is missing too.
    if (!font[0])
        PrfQueryProfileString(HINI_USERPROFILE, "PM_SystemFonts", "DefaultFont", "9.WarpSans", font, sizeof font);
    std::memcpy(G.system_font, font, sizeof font);
    // Each copy writes SETTINGS_TEXT_SIZE bytes through a bare pointer, so every field in this
    // list must be at least that large.
    for (char* f : {G.foldfont, G.messfont, G.statusfont, G.filefont, G.mlefont, G.headfont, G.trayfont,
                    G.notebookfont})
        std::memcpy(f, font, sizeof font);

    const SettingsRgb text = system_colour(kSysClrWindowText), window = system_colour(kSysClrWindow);
    for (SettingsRgb* c : {&G.foldforergb, &G.messforergb, &G.fileforergb, &G.mleforergb, &G.statusforergb,
                           &G.compcforergb, &G.comptforergb, &G.readcforergb, &G.readtforergb, &G.notebookforergb})
        *c = text;
    for (SettingsRgb* c : {&G.foldbackrgb, &G.messbackrgb, &G.filebackrgb, &G.mlebackrgb, &G.statusbackrgb,
                           &G.notebookbackrgb})
        *c = window;
    // The compc and readc backgrounds take the entry field white, while the compt and readt ones
    // take the dialog grey.
    G.compcbackrgb = G.readcbackrgb = system_colour(kSysClrEntryField);
    G.comptbackrgb = G.readtbackrgb = system_colour(kSysClrDialogBackground);
    // The tray colours are swapped against the rest: window white for the text on a background of
    // text black.
    G.trayforergb = window;
    G.traybackrgb = text;

    // In the word order used by read_key this is height 16, width 160, y at the screen height less
    // 8 and x 0; a screen 768 high gives y 760. It stands until TRAYWIN's SWP key replaces it.
    G.traywin_swp = SettingsSwp{0, 16, 160, desktop_height() - 8, 0, 0, 0, 0, 0};

    ULONG v[2] = {0, 0};
    // Asks for a range of two adjacent items, so v[0] receives the minor version and v[1] the
    // revision. On failure the version fields keep their initial values.
    if (DosQuerySysInfo(QSV_VERSION_MINOR, QSV_VERSION_REVISION, v, sizeof v) == NO_ERROR)
    {
        settings_os_version(v[0], &G.os_version_major, &G.os_version_minor);
        G.os_revision = (int)v[1];
        g_version_minor_raw = v[0];
    }
}

} // namespace

// The system reports its release in the minor number. Up to 29 it is a 2.x release, so 11 gives
// 2.11; from 30 on the tens digit is the major version, so 30 gives 3.0 and 45 gives 4.5.
void settings_os_version(ULONG minor, int* major, int* minor_out)
{
    if (minor <= 29)
    {
        *major = 2;
        *minor_out = (int)minor;
    }
    else
    {
        *major = (int)(minor / 10);
        *minor_out = (int)(minor % 10);
    }
}

// Packs the colour as hex RRGGBB: 204, 204, 204 gives hex CCCCCC, or 13421772.
long settings_rgb_value(SettingsRgb rgb)
{
    return (long)rgb.red << 16 | (long)rgb.green << 8 | (long)rgb.blue;
}

void corvel_set_defaults()
{
    // The assignment below overwrites this heap pointer, so it is kept aside and freed afterwards;
    // otherwise each reset would leak the old string.
    char* userpath = G.userpath;
    G = GlobalSettings{};
    std::free(userpath);

    std::string title = std::string(VersionGetProductName()) + VersionGetNameSuffix();
    UtilsStrReplace(&g_product_title, title.c_str());
    g_hwnd_active_frame = 0;
    // The viewer belongs to the log's own state, so the reset of the settings object does not
    // reach it.
    UtilsStrReplace(&g_log.viewer, "epm.exe");

    // Comes last because the assignment above would wipe whatever it had set.
    set_system_defaults();
}

// Expects corvel_set_defaults and the command line parsing to have run. A profile that does not
// open is reported but not fatal: the steps after the key loop still run, on the defaults.
void corvel_load_settings()
{
    HINI hini = PrfOpenProfile(NULLHANDLE, kProfile);
    if (hini == NULLHANDLE)
    {
        UtilsErrorBoxTitle("Profile Broken",
                           "Unable to open the CORVEL.INI profile. Proceeding with the default settings.", nullptr);
    }
    else
    {
        // Must precede the loop, which then reads the stored values over these defaults.
        reset_format_defaults();
        for (const Key& k : kKeys)
            read_key(hini, k);
        // Derived from the value just read, so it has to follow the loop: an offset of -5 gives
        // -500.
        G.tzoffset_x100 = G.tzoffset * 100;
    }
    // The command line's level wins; otherwise LOG_VERBOSITY (4 when missing, and also when
    // the profile could not be opened, so that the run still logs).
    if (g_log.verbosity == -1)
    {
        // Set before the read because read_int falls back on the current value; without it the -1
        // marker would survive a missing key. Once it is set, a later load no longer takes this
        // branch and the level stays.
        g_log.verbosity = 4;
        if (hini != NULLHANDLE)
            read_int(hini, kGlobal, "LOG_VERBOSITY", &g_log.verbosity);
    }
    // Records the level in force, which is the command line's when one was given there, not the
    // one in the profile.
    G.log_verbosity = g_log.verbosity;
    // Closed only here because LOG_VERBOSITY is read after the table.
    if (hini != NULLHANDLE)
        PrfCloseProfile(hini);

    // The log works from its own copies, so a later change to these settings does not reach it by
    // itself.
    g_log.max_files = G.log_maxfile;
    g_log.max_size = G.log_maxsize;
    g_log.keep_open = 0;
    if (!g_log.viewer)
        UtilsStrReplace(&g_log.viewer, "epm.exe");
    // No key is read when the profile fails to open, so the string can still be null here; it
    // becomes an empty one.
    if (!G.userpath)
        UtilsStrReplace(&G.userpath, "");
    // Set for Warp 3 and later: raw values 30, 40 and 45 give 1, while 29 or a failed query gives
    // 0.
    G.os_warp3 = g_version_minor_raw > 29 ? 1 : 0;
    g_smtp_nice_send = g_cmdline.nice_send;
}

// Writes the update count and the user path; the other settings are not stored here. Returns 0
// when the profile cannot be opened, and then nothing is written.
int corvel_save_profile()
{
    HINI hini = PrfOpenProfile(NULLHANDLE, kProfile);
    if (hini == NULLHANDLE)
        return 0;
    ProgressSetLine2(" Saving the Profile...");
    uint8_t b[4];
    // Uses the byte layout that read_int expects at the next start.
    put32(b, (uint32_t)G.classifier_update_count);
    PrfWriteProfileData(hini, kGlobal, "CLASSIFIER_UPDATE_COUNT", b, sizeof b);
    // A null string passed to this call would delete the key, so an empty one is written instead.
    PrfWriteProfileString(hini, kGlobal, "USERPATH", G.userpath ? G.userpath : "");
    PrfCloseProfile(hini);
    return 1;
}
