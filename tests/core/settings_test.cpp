// Global settings: defaults, the start-up load of CORVEL.INI and the save at shutdown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/cmdline.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core_fixture.h"
#include "platform/pm/pm.h"
#include "platform/prf/prf.h"

namespace fs = std::filesystem;

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
using Apps = std::vector<std::pair<std::string, Keys>>;

// Stores the low byte first and overwrites in place, so the string must already reach past at + 1.
// For example, 0x0102 becomes the bytes 02 01.
void put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)(v >> 8);
}

// Same byte order as put16, over four bytes that must already exist.
void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)(v >> (8 * i));
}

// An OS/2 profile image, laid out by hand: a 20-byte header, then each application's record
// and name followed by its keys' records, names and values.
std::string profile_image(const Apps& apps)
{
    std::string img(20, '\0');
    // Position of the link to fill in next. It starts in the header at offset 4 and then moves to
    // the start of each application record, whose first four bytes point to the next one. The last
    // link is never filled in and stays zero, as does the header's when there are no applications.
    size_t app_link = 4;
    for (const auto& [app, keys] : apps)
    {
        // Positions are kept as offsets, not pointers, because every append may move the string's
        // storage. With one application GLOBAL, the record is at 20, its name at 40 and, after 7
        // bytes of name, the first key record at 47.
        size_t rec = img.size();
        img.append(20, '\0');
        put32(img, app_link, (uint32_t)rec);
        app_link = rec;
        size_t name = img.size();
        img += app + '\0';
        // Both length fields get the same value, and it counts the terminator: GLOBAL is stored as
        // 7. The fields are 16 bits wide, so a name must stay below 65535 characters.
        put16(img, rec + 12, (uint16_t)(app.size() + 1));
        put16(img, rec + 14, (uint16_t)(app.size() + 1));
        put32(img, rec + 16, (uint32_t)name);
        // The key chain hangs off offset 4 of the application record and then runs through the
        // first field of each key record. It starts afresh for each application, so keys never
        // link across two of them.
        size_t key_link = rec + 4;
        for (const auto& [key, value] : keys)
        {
            size_t kr = img.size();
            img.append(24, '\0');
            put32(img, key_link, (uint32_t)kr);
            key_link = kr;
            size_t kname = img.size();
            img += key + '\0';
            put16(img, kr + 8, (uint16_t)(key.size() + 1));
            put16(img, kr + 10, (uint16_t)(key.size() + 1));
            put32(img, kr + 12, (uint32_t)kname);
            size_t voff = img.size();
            img += value;
            // Unlike the names, a value gets no terminator added here and its length is exactly
            // what the caller passed. Text that should end in a zero byte has to come through
            // text().
            put16(img, kr + 16, (uint16_t)value.size());
            put16(img, kr + 18, (uint16_t)value.size());
            put32(img, kr + 20, (uint32_t)voff);
        }
    }
    // The header is completed last because the length at offset 8 is the size of the whole image,
    // known only once all records are appended.
    put32(img, 0, 0xFFFFFFFFu);
    put32(img, 8, (uint32_t)img.size());
    return img;
}

// Gives the four raw bytes of a numeric setting; a negative number keeps its two's complement
// form, so -5 becomes FB FF FF FF.
std::string le32(int32_t v)
{
    std::string s(4, '\0');
    put32(s, 0, (uint32_t)v);
    return s;
}

// Adds the zero byte as part of the string, so it counts towards the size stored in the image.
std::string text(const std::string& s)
{
    return s + '\0';
}

// Joins window position words into one value. Passing fewer words than a full record gives a
// deliberately short value.
std::string swp(std::vector<int32_t> words)
{
    std::string s;
    for (int32_t w : words)
        s += le32(w);
    return s;
}

} // namespace

class SettingsTest : public MailStoreTest
{
protected:
    // True while the log is open, so TearDown closes it only if the test has not already done so
    // through log_text().
    bool logging = false;

    // The environment variables are set before the defaults are taken, so the settings code sees
    // the test's own directories. The temporary path is written after corvel_set_defaults(), so
    // that its value is the one that stands when a test starts.
    void SetUp() override
    {
        MailStoreTest::SetUp();
        fs::create_directory(store / "cfg");
        setenv("CORVEL_CONFIG_HOME", (store / "cfg").c_str(), 1);
        setenv("CORVEL_MAILSTORE", "", 1); // no recorded default mail store
        UtilsBoxSetTestAnswer(-1);
        log_defaults(&g_log);
        corvel_set_defaults();
        std::snprintf(g_global.path_temp_dir, sizeof g_global.path_temp_dir, "%s/temp", store.c_str());
    }

    // Undoes the global state so that tests don't affect each other. The log is closed while its
    // settings are still intact, and the owned strings are freed before their pointers are
    // overwritten; resetting g_global first would lose userpath.
    void TearDown() override
    {
        if (logging)
            log_shutdown(&g_log);
        std::free(g_global.userpath);
        g_global = GlobalSettings{};
        std::free(g_log.viewer);
        g_log.viewer = nullptr;
        std::free(g_product_title);
        g_product_title = nullptr;
        g_cmdline = CorvelCmdLine{};
        g_smtp_nice_send = 0;
        UtilsBoxSetTestAnswer(-1);
        unsetenv("CORVEL_CONFIG_HOME");
        unsetenv("CORVEL_MAILSTORE");
        MailStoreTest::TearDown();
    }

    void write_ini(const Apps& apps) { write_raw(profile_image(apps)); }
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // a load on the next line sees all the bytes.
    void write_raw(const std::string& bytes) { std::ofstream(store / "CORVEL.INI", std::ios::binary) << bytes; }

    void start_log(int verbosity)
    {
        log_init(&g_log, verbosity);
        logging = true;
    }

    // Closes the log before reading it, so nothing is left unwritten. A test can therefore call it
    // once, after its last log_vwrite(), and must keep the result if it needs several checks.
    std::string log_text()
    {
        log_shutdown(&g_log);
        logging = false;
        return slurp(store / "logfile.log");
    }
};

TEST_F(SettingsTest, HandWrittenProfileGivesItsVerbosity)
{
    write_ini({{"GLOBAL", {{"LOG_MAXFILE", le32(3)}, {"LOG_VERBOSITY", le32(1)}}}});
    start_log(-1); // no level on the command line
    corvel_load_settings();
    EXPECT_EQ(g_log.verbosity, 1);
    EXPECT_EQ(g_global.log_verbosity, 1);
    EXPECT_EQ(g_log.max_files, 3);
    // Level 2 is above the loaded verbosity of 1 and must be dropped, while the level 1 line below
    // is kept.
    log_vwrite(2, LOG_TYPE_INFO, "too detailed");
    log_vwrite(1, LOG_TYPE_INFO, "always");
    std::string log = log_text();
    EXPECT_NE(log.find("-I-always"), std::string::npos);
    EXPECT_EQ(log.find("too detailed"), std::string::npos);
}

TEST_F(SettingsTest, CommandLineLevelOverridesTheProfile)
{
    write_ini({{"GLOBAL", {{"LOG_VERBOSITY", le32(1)}}}});
    StartupOptions opts;
    // These strings own the characters that argv points into, so they must outlive the parse and
    // not be resized after the pointers are taken. The name hides the text() helper within this
    // test.
    std::vector<std::string> text{"corvel", "log", "-log", "4"};
    std::vector<char*> argv;
    for (auto& t : text)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    corvel_parse_args((int)text.size(), argv.data(), &opts);
    ASSERT_EQ(opts.log_level, 4);
    // The log gets its level before the profile is loaded, so the 1 in the profile would replace
    // the 4 if the load did not respect the command line.
    start_log(opts.log_level);
    corvel_load_settings();
    EXPECT_EQ(g_log.verbosity, 4);
    log_vwrite(4, LOG_TYPE_INFO, "detail");
    EXPECT_NE(log_text().find("-I-detail"), std::string::npos);
    corvel_options_free(&opts);
}

TEST_F(SettingsTest, EmptyProfileKeepsTheDefaults)
{
    // A zero-length file is accepted as a profile without entries, unlike the malformed one in
    // BrokenProfileIsReportedAndTheRunStillLogs.
    write_raw("");
    // Set before the load, which is expected to carry it over to g_smtp_nice_send.
    g_cmdline.nice_send = 1;
    corvel_load_settings();
    EXPECT_EQ(g_log.max_files, 5);
    EXPECT_EQ(g_log.max_size, 102400u);
    EXPECT_EQ(g_log.verbosity, 4);
    EXPECT_EQ(g_log.keep_open, 0);
    EXPECT_STREQ(g_log.viewer, "epm.exe");
    EXPECT_STREQ(g_global.userpath, "");
    const int coldata[] = {1, 2, 5, 11, 7, 3, 4, 10, 0, 0, 0, 0};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(g_global.coldata[i], coldata[i]) << i;
    EXPECT_EQ(g_global.panetime, 5);
    EXPECT_EQ(g_global.preview_delay, 200);
    EXPECT_EQ(g_global.charset, 1);
    EXPECT_EQ(g_global.defenc, 2);
    EXPECT_STREQ(g_global.webargs, "%s");
    EXPECT_STREQ(g_global.foot3center, "Printed For: \"$c.acctname$\" <$c.acctid$>");
    EXPECT_EQ(g_global.compwin_swp.x, 30);
    EXPECT_EQ(g_global.compwin_swp.cx, 550);
    EXPECT_EQ(g_global.compwin_swp.cy, 430);
    EXPECT_EQ(g_global.findwin_splitpos, 375);
    EXPECT_STREQ(g_global.path_temp_dir, (store.string() + "/temp").c_str());
    EXPECT_EQ(g_global.os_warp3, 1); // the platform reports minor version 45
    EXPECT_EQ(g_global.os_version_major, 4);
    EXPECT_EQ(g_global.os_version_minor, 5);
    EXPECT_EQ(g_smtp_nice_send, 1);
    EXPECT_STREQ(g_product_title, "Corvel");
}

TEST_F(SettingsTest, EveryKindOfValueIsRead)
{
    write_ini({
        {"MAINWIN", {{"SPLITPOS", le32(999)}}},
        {"GLOBAL",
         {
             {"LOG_MAXSIZE", std::string(1, '\x07')}, // shorter than its 8 bytes: only the first changes
             {"LOG_VIEWER", text("less")},
             {"PANESIZE", le32(333)},
             {"USERPATH", text("/home/u/docs")},
             {"TZOFFSET", le32(-5)},
             {"CHARSET", le32(4)},
             {"COLDATA[3]", le32(9)},
             {"FOLDFORERGB", std::string("\x10\x20\x30", 3)},
             {"WEBPROG", text("firefox")},
             {"HEAD1LEFT", "no terminator"},
             {"SPLITPOS", le32(111)},
         }},
        {"COMPWIN", {{"SWP", swp({0x1, 400, 500, 60, 70, 0, 0, 0, 0})}, {"SPLITPOS", le32(80)}}},
        {"TRAYWIN", {{"SWP", swp({0x2, 20})}}}, // the rest of the record keeps its default
    });
    corvel_load_settings();
    EXPECT_EQ(g_global.log_maxsize, 102407u); // 0x19000 with its low byte 0x07
    EXPECT_STREQ(g_log.viewer, "less");
    EXPECT_EQ(g_global.panesize, 333);
    EXPECT_STREQ(g_global.userpath, "/home/u/docs");
    EXPECT_EQ(g_global.tzoffset, -5);
    // Derived during the load rather than read from the profile: -5 times 100.
    EXPECT_EQ(g_global.tzoffset_x100, -500);
    EXPECT_EQ(g_global.charset, 4);
    EXPECT_EQ(g_global.coldata[3], 9);
    EXPECT_EQ(g_global.coldata[4], 7);
    EXPECT_EQ(g_global.foldforergb.red, 0x10);
    EXPECT_EQ(g_global.foldforergb.green, 0x20);
    EXPECT_EQ(g_global.foldforergb.blue, 0x30);
    // Red is the highest byte of the combined number, so 10, 20, 30 in the file reads as 0x102030.
    EXPECT_EQ(settings_rgb_value(g_global.foldforergb), 0x102030L);
    EXPECT_STREQ(g_global.webprog, "firefox");
    EXPECT_STREQ(g_global.head1left, "no terminator");
    EXPECT_EQ(g_global.splitpos, 111); // GLOBAL SPLITPOS, not MAINWIN's
    // The words of the record are in the order flags, height, width, y, x, so 400 is cy and 500 is
    // cx.
    EXPECT_EQ(g_global.compwin_swp.fl, 1u);
    EXPECT_EQ(g_global.compwin_swp.cy, 400);
    EXPECT_EQ(g_global.compwin_swp.cx, 500);
    EXPECT_EQ(g_global.compwin_swp.y, 60);
    EXPECT_EQ(g_global.compwin_swp.x, 70);
    EXPECT_EQ(g_global.compwin_splitpos, 80);
    EXPECT_EQ(g_global.readwin_swp.cx, 550);
    // Only two words, 8 bytes, were stored: they replace fl and cy, and the checks on cx and y
    // show that the following fields were left alone.
    EXPECT_EQ(g_global.traywin_swp.fl, 2u);
    EXPECT_EQ(g_global.traywin_swp.cy, 20);
    EXPECT_EQ(g_global.traywin_swp.cx, 160);
    EXPECT_EQ(g_global.traywin_swp.y, WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - 8);
}

TEST_F(SettingsTest, BrokenProfileIsReportedAndTheRunStillLogs)
{
    write_raw("this is not a profile at all");
    start_log(-1);
    // The message box text is expected on stderr, so the capture has to start before the load that
    // raises it.
    testing::internal::CaptureStderr();
    corvel_load_settings();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Profile Broken"), std::string::npos);
    EXPECT_NE(err.find("Unable to open the CORVEL.INI profile. Proceeding with the default settings."),
              std::string::npos);
    EXPECT_EQ(g_log.verbosity, 4);
    EXPECT_EQ(g_global.panesize, 180);
    log_vwrite(3, LOG_TYPE_INFO, "still logging");
    EXPECT_NE(log_text().find("-I-still logging"), std::string::npos);
    // After a failed load the save must refuse, returning 0, so that a file which could not be
    // read is not overwritten with defaults. The next check confirms its bytes are unchanged.
    EXPECT_EQ(corvel_save_profile(), 0);
    EXPECT_EQ(slurp(store / "CORVEL.INI"), "this is not a profile at all");
}

TEST_F(SettingsTest, SavedSettingsReadBackTheSame)
{
    write_ini({{"GLOBAL", {{"PANESIZE", le32(333)}, {"USERPATH", text("/old")}}},
               {"READWIN", {{"SPLITPOS", le32(70)}}}});
    corvel_load_settings();
    // One number and one text are changed after loading, while PANESIZE and the READWIN entry are
    // not, so the save is checked for both new and carried-over values.
    g_global.classifier_update_count = 42;
    UtilsStrReplace(&g_global.userpath, "/new/path");
    ASSERT_EQ(corvel_save_profile(), 1);

    std::string bytes = slurp(store / "CORVEL.INI");
    // The saved file is parsed directly, without the settings loader, so a mistake shared by
    // saving and loading can't hide itself.
    std::vector<PRFAPP> apps;
    ASSERT_EQ(PlatProfileParse(bytes.data(), bytes.size(), &apps), PRF_NO_ERROR);
    // Returns the raw stored bytes, terminator included, which is why the checks compare with
    // le32() and text(). The marker for an absent key keeps it distinct from a key with an empty
    // value.
    auto value = [&](const char* app, const char* key) -> std::string {
        for (const PRFAPP& a : apps)
            for (const PRFKEY& k : a.keys)
                if (a.name == app && k.name == key)
                    return k.value;
        return "<missing>";
    };
    EXPECT_EQ(value("GLOBAL", "CLASSIFIER_UPDATE_COUNT"), le32(42));
    EXPECT_EQ(value("GLOBAL", "USERPATH"), text("/new/path"));
    EXPECT_EQ(value("GLOBAL", "PANESIZE"), le32(333));
    EXPECT_EQ(value("READWIN", "SPLITPOS"), le32(70));

    // Puts the defaults back first, so the 42 found after the reload can only have come from the
    // file and not from memory.
    corvel_set_defaults();
    EXPECT_EQ(g_global.classifier_update_count, 1);
    corvel_load_settings();
    EXPECT_EQ(g_global.classifier_update_count, 42);
    EXPECT_STREQ(g_global.userpath, "/new/path");
    EXPECT_EQ(g_global.panesize, 333);
    EXPECT_EQ(g_global.readwin_splitpos, 70);

    // No USERPATH is saved as an empty text.
    std::free(g_global.userpath);
    // The freed pointer must be cleared, since both the save and the next load work with this
    // field.
    g_global.userpath = nullptr;
    ASSERT_EQ(corvel_save_profile(), 1);
    corvel_load_settings();
    EXPECT_STREQ(g_global.userpath, "");
}

TEST_F(SettingsTest, ConfiguredTemporaryDirectoryOnlyWhenItExists)
{
    const std::string fallback = store.string() + "/temp";
    // One case: the directory named in the profile, whether it exists beforehand, the canned
    // answer to the message box, and whether the directory should end up in use. Answer 0 declines
    // to create it, 1 agrees, and -1 is the value the fixture uses when no answer is set.
    struct Row
    {
        const char* dir;
        bool exists;
        int answer;
        bool taken;
    };
    const Row rows[] = {
        {"there", true, -1, true},
        {"declined", false, 0, false},
        {"made", false, 1, true},
    };
    for (const Row& r : rows)
    {
        std::string dir = (store / r.dir).string();
        if (r.exists)
            fs::create_directory(dir);
        write_ini({{"GLOBAL", {{"PATH_TEMP_DIR", text(dir)}}}});
        // Restores the fallback each time round, because an earlier row may have left its own
        // directory in the setting.
        std::snprintf(g_global.path_temp_dir, sizeof g_global.path_temp_dir, "%s", fallback.c_str());
        UtilsBoxSetTestAnswer(r.answer);
        testing::internal::CaptureStderr();
        corvel_load_settings();
        std::string err = testing::internal::GetCapturedStderr();
        // The question may appear only when the directory is missing, so finding its title must be
        // the opposite of exists.
        EXPECT_EQ(err.find("Directory Test") != std::string::npos, !r.exists) << r.dir;
        EXPECT_STREQ(g_global.path_temp_dir, (r.taken ? dir : fallback).c_str()) << r.dir;
        // For "made" this shows that the load created the directory, and for "declined" that it
        // did not.
        EXPECT_EQ(fs::is_directory(dir), r.taken) << r.dir;
    }
}

TEST_F(SettingsTest, DefaultsFromTheSystemProfile)
{
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_National", "iDate", "2"));
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_National", "iTime", "1"));
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_National", "iLzero", "0"));
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_National", "s1159", "vorm."));
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_National", "sDate", "."));
    // An empty WindowText entry counts as no font, so the name is expected to come from
    // DefaultFont.
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_SystemFonts", "WindowText", ""));
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_SystemFonts", "DefaultFont", "10.Helv"));
    corvel_set_defaults();
    EXPECT_EQ(g_global.nat_date_order, 2);
    EXPECT_EQ(g_global.nat_time_format, 1);
    EXPECT_EQ(g_global.nat_leading_zero, 0);
    EXPECT_STREQ(g_global.nat_s1159, "vorm.");
    EXPECT_STREQ(g_global.nat_date_sep, ".");
    EXPECT_STREQ(g_global.system_font, "10.Helv");
    for (const char* f : {g_global.foldfont, g_global.messfont, g_global.statusfont, g_global.filefont,
                          g_global.mlefont, g_global.headfont, g_global.trayfont, g_global.notebookfont})
        EXPECT_STREQ(f, "10.Helv");

    // A missing leading-zero entry means leading zeros; a system font in WindowText wins.
    ASSERT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, "PM_National", "iLzero", nullptr, 0));
    // DefaultFont still holds 10.Helv at this point, so getting 8.Mono shows which of the two
    // entries has priority.
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_SystemFonts", "WindowText", "8.Mono"));
    corvel_set_defaults();
    EXPECT_EQ(g_global.nat_leading_zero, 1);
    EXPECT_STREQ(g_global.messfont, "8.Mono");

    // Colours: the system colours, the tray window inverted.
    EXPECT_EQ(settings_rgb_value(g_global.messforergb), 0x000000L);
    EXPECT_EQ(settings_rgb_value(g_global.messbackrgb), 0xFFFFFFL);
    EXPECT_EQ(settings_rgb_value(g_global.compcbackrgb), 0xFFFFFFL);
    EXPECT_EQ(settings_rgb_value(g_global.comptbackrgb), 0xCCCCCCL);
    EXPECT_EQ(settings_rgb_value(g_global.readtbackrgb), 0xCCCCCCL);
    // The message window has black text on white, and the tray is expected the other way round:
    // white text on black.
    EXPECT_EQ(settings_rgb_value(g_global.trayforergb), 0xFFFFFFL);
    EXPECT_EQ(settings_rgb_value(g_global.traybackrgb), 0x000000L);
    EXPECT_EQ(settings_rgb_value(g_global.headback), 0xCCCCCCL);
}

// From 30 upwards the tens give the major version and the units the minor, so 45 is 4.5 and 30 is
// 3.0. Below that the major is 2 and the number itself is the minor, so 29 is 2.29. The rows 29
// and 30 sit on either side of the change.
TEST(SettingsVersion, MinorNumberGivesTheVersion)
{
    const struct
    {
        ULONG minor;
        int major, version_minor;
    } rows[] = {{45, 4, 5}, {11, 2, 11}, {29, 2, 29}, {30, 3, 0}, {40, 4, 0}};
    for (const auto& r : rows)
    {
        // Neither value is a valid result, so an output that was not written fails the checks.
        int major = -1, minor = -1;
        settings_os_version(r.minor, &major, &minor);
        EXPECT_EQ(major, r.major) << r.minor;
        EXPECT_EQ(minor, r.version_minor) << r.minor;
    }
}
