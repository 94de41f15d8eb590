// Program-wide settings: CORVEL.INI (application GLOBAL and the window applications read at
// start-up), the national formats and system font of the system profile, and the system
// version. Every value keeps its default when its key is missing.
//
// Kinds of values in the profile: int 4 bytes little-endian; LOG_MAXSIZE 8 bytes; texts
// NUL-terminated, read into 256 bytes; colours 3 bytes red, green, blue; window positions the
// 36-byte position record.
#pragma once

#include <cstdint>

#include "platform/plat_types.h"

// A colour as the profile stores it: three bytes red, green, blue.
struct SettingsRgb
{
    uint8_t red, green, blue;
};
static_assert(sizeof(SettingsRgb) == 3);

// The 36-byte window position record as the profile stores it (little-endian words).
struct SettingsSwp
{
    uint32_t fl;
    int32_t cy, cx, y, x;
    uint32_t hwnd_insert_behind;
    uint32_t hwnd;
    uint32_t reserved1, reserved2;
};
static_assert(sizeof(SettingsSwp) == 36);

enum
{
    SETTINGS_TEXT_SIZE = 256, // buffer of every text setting
    SETTINGS_COLDATA = 12,    // COLDATA[0] to COLDATA[11]
};

struct GlobalSettings
{
    // Logging (LOG_VIEWER goes to the logger state, g_log.viewer)
    uint64_t log_maxsize = 102400;
    int log_maxfile = 5;
    int log_verbosity = 4; // the verbosity in force after the settings load

    // Start, stop and system behaviour
    int allow_cpu_idletime = 0;
    int disable_window_update = 0;
    int allow_filter_cascade = 0;
    int show_progress_at_startstop = 0;
    int show_fetchall_progress = 1;
    char path_temp_dir[SETTINGS_TEXT_SIZE] = ""; // PATH_TEMP_DIR; "" stands for the mail store's "temp"
    int reindex_extended_1 = 0;
    int reindex_extended_2 = 0;
    int uuecoding_scan = 1;
    int preview_delay = 200;
    int volume_min_space = 10; // VOLUME_MIN_SPACE, MB
    int suppress_popups = 0;
    int classifier_update_frequency = 1;
    int classifier_update_count = 1; // written back at shutdown
    int folder_sort_transient_enable = 1;
    int folder_sort_transient = 1;
    int showdrop = 1;
    int min = 0;
    int tray_flash_time = 0;
    int dialogposn = 1;
    char* userpath = nullptr; // USERPATH (heap); written back at shutdown

    // REXX exits and the tunnel program
    int oexit = 0;
    int cexit = 0;
    int obg = 1;
    int cbg = 1;
    char oexitfile[SETTINGS_TEXT_SIZE] = "";
    char cexitfile[SETTINGS_TEXT_SIZE] = "";
    int rexxserializeincoming = 0;
    int rexxserializeoutgoing = 0;
    int secureenabled = 0;                       // SECUREENABLED: tunnel enabled
    char secureexepath[SETTINGS_TEXT_SIZE] = ""; // SECUREEXEPATH: tunnel program path
    int secure_found = 0;                        // the tunnel program was found
    int secure_running = 0;                      // the tunnel program runs
    int secure_debug = 4;                        // its debug level
    int secure_verify = 0;                       // its certificate verification level
    char secure_cert[SETTINGS_TEXT_SIZE] = "";
    char secure_cafile[SETTINGS_TEXT_SIZE] = "";

    // Message format
    int tzoffset = 0;
    int tzoffset_x100 = 0; // TZOFFSET times 100, for date writing
    int charset = 1;       // CHARSET: CharsetTable row of outgoing messages (1 utf-8)
    int no_repfwd_charset = 0;
    int noenc = 0; // NOENC: no charset translation and no encoding of 8-bit header text
    int pref_charset_warn = 2;
    int defenc = 2;

    // Main window and views
    int svrsort = 0;
    int svrsortorder = 0;
    int panesize = 180;
    int panetime = 5;
    int pane = 1;
    int panemark = 1;
    int showunread = 1;
    int showtotalmsg = 0;
    int dde = 1;
    int newwin = 0;
    int readwinoffset = 0;
    int mimelistsort = 1;
    int mimerfc2045 = 0;
    int coldata[SETTINGS_COLDATA] = {1, 2, 5, 11, 7, 3, 4, 10, 0, 0, 0, 0};
    int splitpos = 250;
    int fieldwsubj = 0;
    int fieldwfrom = 0;
    int fieldwto = 0;
    int fieldwfromaddr = 0;
    int fieldwtoaddr = 0;

    // Fonts ("points.face"; the defaults are the system font)
    char foldfont[SETTINGS_TEXT_SIZE] = "";
    char messfont[SETTINGS_TEXT_SIZE] = "";
    char statusfont[SETTINGS_TEXT_SIZE] = "";
    char filefont[SETTINGS_TEXT_SIZE] = "";
    char mlefont[SETTINGS_TEXT_SIZE] = "";
    char headfont[SETTINGS_TEXT_SIZE] = "";
    char trayfont[SETTINGS_TEXT_SIZE] = "";
    char notebookfont[SETTINGS_TEXT_SIZE] = "";

    // Colours (the defaults are the system colours, set by corvel_set_defaults)
    SettingsRgb foldforergb{}, foldbackrgb{};
    SettingsRgb messforergb{}, messbackrgb{};
    SettingsRgb fileforergb{}, filebackrgb{};
    SettingsRgb mleforergb{}, mlebackrgb{};
    SettingsRgb statusforergb{}, statusbackrgb{};
    SettingsRgb compcforergb{}, compcbackrgb{};
    SettingsRgb comptforergb{}, comptbackrgb{};
    SettingsRgb readcforergb{}, readcbackrgb{};
    SettingsRgb readtforergb{}, readtbackrgb{};
    SettingsRgb trayforergb{}, traybackrgb{};
    SettingsRgb notebookforergb{}, notebookbackrgb{};

    // Web browser
    char webprog[SETTINGS_TEXT_SIZE] = "netscape.exe";
    char webargs[SETTINGS_TEXT_SIZE] = "%s";
    int webtype = 0;

    // Printing
    SettingsRgb headfore{0, 0, 0}, headback{204, 204, 204};
    SettingsRgb headfieldsfore{0, 0, 0}, headfieldsback{255, 255, 255};
    SettingsRgb footfore{0, 0, 0}, footback{255, 255, 255};
    int headbox = 1, headfieldsbox = 1, footbox = 0;
    int headwhen = 0, headfieldswhen = 2, footwhen = 0;
    char head1left[SETTINGS_TEXT_SIZE] = "$h.subject$";
    char head1center[SETTINGS_TEXT_SIZE] = "";
    char head1right[SETTINGS_TEXT_SIZE] = "Page $pagenum$";
    char head2left[SETTINGS_TEXT_SIZE] = "";
    char head2center[SETTINGS_TEXT_SIZE] = "";
    char head2right[SETTINGS_TEXT_SIZE] = "";
    char head3left[SETTINGS_TEXT_SIZE] = "";
    char head3center[SETTINGS_TEXT_SIZE] = "";
    char head3right[SETTINGS_TEXT_SIZE] = "";
    char headfields[SETTINGS_TEXT_SIZE] = "To:From:Date:Subject:";
    char foot1left[SETTINGS_TEXT_SIZE] = "";
    char foot1center[SETTINGS_TEXT_SIZE] = "";
    char foot1right[SETTINGS_TEXT_SIZE] = "";
    char foot2left[SETTINGS_TEXT_SIZE] = "";
    char foot2center[SETTINGS_TEXT_SIZE] = "";
    char foot2right[SETTINGS_TEXT_SIZE] = "";
    char foot3left[SETTINGS_TEXT_SIZE] = "";
    char foot3center[SETTINGS_TEXT_SIZE] = "Printed For: \"$c.acctname$\" <$c.acctid$>";
    char foot3right[SETTINGS_TEXT_SIZE] = "";

    // Window applications (MAINWIN belongs to the main window)
    int compwin_splitpos = 57;
    int compwin_vertsplitpos = 250;
    SettingsSwp compwin_swp{0, 430, 550, 30, 30, 0, 0, 0, 0};
    int readwin_splitpos = 57;
    int readwin_vertsplitpos = 250;
    SettingsSwp readwin_swp{0, 430, 550, 30, 30, 0, 0, 0, 0};
    int addrwin_splitpos = 130;
    int addrwin_usersplitpos = 250;
    SettingsSwp addrwin_swp{};
    int findwin_splitpos = 375;
    SettingsSwp findwin_swp{};
    SettingsSwp svrview_swp{};
    SettingsSwp traywin_swp{}; // x 0, y desktop height - 8, 160 x 16 (set by corvel_set_defaults)

    // System profile: national formats (PM_National) and the system font (PM_SystemFonts)
    int nat_date_order = 0;       // iDate
    int nat_time_format = 0;      // iTime
    int nat_leading_zero = 1;     // iLzero (a missing entry means leading zeros)
    char nat_s1159[16] = "AM";    // morning text
    char nat_s2359[16] = "PM";    // afternoon text
    char nat_date_sep[16] = "-";  // sDate
    char nat_time_sep[16] = ":";  // sTime
    char system_font[SETTINGS_TEXT_SIZE] = "9.WarpSans";

    // System version: 2.<minor> up to minor 29, else <minor / 10>.<minor % 10>
    int os_version_major = 0;
    int os_version_minor = 0;
    int os_revision = 0;
    int os_warp3 = 0; // minor above 29; set by the settings load
};

extern GlobalSettings g_global;

// The product title ("Corvel"), a heap copy made by corvel_set_defaults; NULL before.
extern char* g_product_title;
// The active frame window: the frame whose window procedure last gained the focus; none (0)
// after corvel_set_defaults.
extern ULONG g_hwnd_active_frame;
// The command line's nice-send option, copied here by the settings load for the SMTP sender.
extern int g_smtp_nice_send;

// Sets every value to its default (also reading the system profile and the system version),
// the product title and the active frame. Called first thing after the logger's defaults.
void corvel_set_defaults();
// Reads CORVEL.INI of the mail store: GLOBAL and the window applications. LOG_VERBOSITY is
// read only when the command line gave no level (g_log.verbosity -1). A profile that cannot be
// opened is reported ("Profile Broken") and the defaults stay, verbosity 4 included.
void corvel_load_settings();
// Writes GLOBAL CLASSIFIER_UPDATE_COUNT and USERPATH. 0 when the profile cannot be opened.
int corvel_save_profile();

// The system version from its minor number (45 gives 4.5, 11 gives 2.11).
void settings_os_version(ULONG minor, int* major, int* minor_out);
// 0xRRGGBB of a colour setting.
long settings_rgb_value(SettingsRgb rgb);
