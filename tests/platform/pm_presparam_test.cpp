// Presentation parameters (fonts and colours set, read back, inherited, removed, told to the
// windows, also from another thread) and the system colours.
#include <cstring>

#include "platform/pm/pm_ui_internal.h"
#include "tests/platform/pm_ui_test_util.h"

using namespace pmtest;

namespace {

using Strings = std::vector<std::string>;

class PmPresParam : public PmUiFixture
{
protected:
    std::string font_of(HWND h, ULONG fs = 0)
    {
        char buf[64] = {};
        ULONG n = WinQueryPresParam(h, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, fs);
        return std::string(buf, n ? n - 1 : 0);
    }
    static void set_font(HWND h, const char* f)
    {
        ASSERT_TRUE(WinSetPresParam(h, PP_FONTNAMESIZE, (ULONG)std::strlen(f) + 1, (PVOID)f));
    }
};

} // namespace

TEST_F(PmPresParam, FontsAndColoursAreInheritedAndTold)
{
    HWND top = make_owner();
    HWND mid = make_owner(top);
    HWND leaf = make_owner(mid);
    HWND own = make_owner(top); // has a font of its own
    set_font(own, "10.Helv");
    log().clear();
    set_font(top, "9.WarpSans");
    // The window and every descendant that inherits the value hear of it; the one with its own does not.
    EXPECT_EQ(log().size(), 3u);
    EXPECT_EQ(font_of(leaf), "9.WarpSans");
    EXPECT_EQ(font_of(own), "10.Helv");
    EXPECT_EQ(font_of(leaf, QPF_NOINHERIT), "");
    {
        PmStateLock lk;
        EXPECT_EQ(pm_presparam_font_locked(leaf), "9.WarpSans");
    }

    // A colour set as 3 bytes (blue, green, red) reads back as it was set; which attribute was
    // found is told.
    const unsigned char rgb[3] = {0x30, 0x20, 0x10}; // 0x102030
    ASSERT_TRUE(WinSetPresParam(mid, PP_FOREGROUNDCOLOR, 3, (PVOID)rgb));
    unsigned char back[4] = {0, 0, 0, 0xEE};
    ULONG id = 0;
    EXPECT_EQ(WinQueryPresParam(leaf, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, &id, sizeof back, back, 0), 3u);
    EXPECT_EQ(id, (ULONG)PP_FOREGROUNDCOLOR);
    EXPECT_EQ(std::memcmp(back, rgb, 3), 0);
    EXPECT_EQ(back[3], 0xEE);
    ULONG c = 0;
    {
        PmStateLock lk;
        ASSERT_TRUE(pm_presparam_color_locked(leaf, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, &c));
    }
    EXPECT_EQ(c, 0x102030u);
    // An index set on the leaf replaces nothing above, but wins below; setting the RGB form on
    // the same window replaces the index form.
    LONG idx = SYSCLR_WINDOWTEXT;
    ASSERT_TRUE(WinSetPresParam(leaf, PP_FOREGROUNDCOLORINDEX, sizeof idx, &idx));
    EXPECT_EQ(WinQueryPresParam(leaf, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, &id, sizeof back, back, 0), 4u);
    EXPECT_EQ(id, (ULONG)PP_FOREGROUNDCOLORINDEX);
    LONG as_rgb = 0;
    EXPECT_EQ(WinQueryPresParam(leaf, PP_FOREGROUNDCOLORINDEX, 0, nullptr, sizeof as_rgb, &as_rgb, QPF_ID1COLORINDEX),
              4u);
    EXPECT_EQ(as_rgb, WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOWTEXT, 0));
    ASSERT_TRUE(WinSetPresParam(leaf, PP_FOREGROUNDCOLOR, 3, (PVOID)rgb));
    EXPECT_EQ(WinQueryPresParam(leaf, PP_FOREGROUNDCOLORINDEX, 0, nullptr, sizeof back, back, QPF_NOINHERIT), 0u);

    // Removing the own value brings back the inherited one, and is told.
    log().clear();
    EXPECT_TRUE(WinRemovePresParam(own, PP_FONTNAMESIZE));
    EXPECT_EQ(log(), (Strings{"PRESPARAMCHANGED " + std::to_string(PP_FONTNAMESIZE)}));
    EXPECT_EQ(font_of(own), "9.WarpSans");
    EXPECT_FALSE(WinRemovePresParam(own, PP_FONTNAMESIZE));

    // Bad calls.
    EXPECT_FALSE(WinSetPresParam(top, PP_FONTNAMESIZE, 0, (PVOID) ""));
    EXPECT_FALSE(WinSetPresParam(top, PP_FONTNAMESIZE, PM_PRESPARAM_MAX + 1, (PVOID) ""));
    EXPECT_FALSE(WinSetPresParam(0x7FFF1234, PP_FONTNAMESIZE, 2, (PVOID) "x"));
    EXPECT_EQ(WinQueryPresParam(top, PP_BACKGROUNDCOLOR, 0, &id, sizeof back, back, 0), 0u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(WinQueryPresParam(top, PP_FONTNAMESIZE, 0, nullptr, sizeof back, back, 0x100), 0u);
    WinDestroyWindow(top);
}

TEST_F(PmPresParam, SetFromAnotherThreadIsToldOnTheOwnersThread)
{
    HWND w = make_owner();
    std::thread t([&] {
        HAB h = WinInitialize(0);
        const unsigned char inverted[3] = {0xFF, 0x00, 0xFF};
        EXPECT_TRUE(WinSetPresParam(w, PP_BACKGROUNDCOLOR, 3, (PVOID)inverted));
        WinTerminate(h);
    });
    // The setter waits for the owner to take WM_PRESPARAMCHANGED.
    ASSERT_TRUE(pump_until([&] { return !log().empty(); }));
    t.join();
    EXPECT_EQ(log(), (Strings{"PRESPARAMCHANGED " + std::to_string(PP_BACKGROUNDCOLOR)}));
    unsigned char back[3];
    EXPECT_EQ(WinQueryPresParam(w, PP_BACKGROUNDCOLOR, 0, nullptr, 3, back, 0), 3u);
    EXPECT_EQ(back[0], 0xFF);
    WinDestroyWindow(w);
}

TEST_F(PmPresParam, CreationBlocksAreApplied)
{
    HWND w = make_owner();
    // Records of id, cb and the bytes, one after the other.
    std::vector<unsigned char> block(sizeof(ULONG));
    auto add = [&](ULONG id, const void* p, ULONG cb) {
        size_t at = block.size();
        block.resize(at + 2 * sizeof(ULONG) + cb);
        std::memcpy(&block[at], &id, sizeof id);
        std::memcpy(&block[at + sizeof id], &cb, sizeof cb);
        std::memcpy(&block[at + 2 * sizeof(ULONG)], p, cb);
    };
    add(PP_FONTNAMESIZE, "8.Helv", 7);
    LONG bg = SYSCLR_DIALOGBACKGROUND;
    add(PP_BACKGROUNDCOLORINDEX, &bg, sizeof bg);
    ULONG cb = (ULONG)(block.size() - sizeof(ULONG));
    std::memcpy(block.data(), &cb, sizeof cb);
    log().clear();
    ASSERT_TRUE(PmApplyPresParams(w, reinterpret_cast<const PRESPARAMS*>(block.data())));
    EXPECT_TRUE(log().empty()); // as at creation: no messages
    EXPECT_EQ(font_of(w), "8.Helv");
    ULONG c = 0;
    {
        PmStateLock lk;
        ASSERT_TRUE(pm_presparam_color_locked(w, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, &c));
    }
    EXPECT_EQ((LONG)c, WinQuerySysColor(HWND_DESKTOP, SYSCLR_DIALOGBACKGROUND, 0));
    // A record running past the block is refused as a whole.
    const ULONG too_long = 1000;
    std::memcpy(&block[2 * sizeof(ULONG)], &too_long, sizeof too_long); // the first record's cb
    EXPECT_FALSE(PmApplyPresParams(w, reinterpret_cast<const PRESPARAMS*>(block.data())));
    WinDestroyWindow(w);
}

TEST_F(PmPresParam, SystemColours)
{
    // The indices cited as numbers.
    EXPECT_EQ(SYSCLR_WINDOWTEXT, -17L);
    EXPECT_EQ(SYSCLR_WINDOW, -20L);
    EXPECT_EQ(SYSCLR_DIALOGBACKGROUND, -34L);
    EXPECT_EQ(SYSCLR_ENTRYFIELD, -47L);
    // Sensible values: dark text on a light window, and every index answers.
    EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOW, 0), 0xFFFFFF);
    EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOWTEXT, 0), 0x000000);
    for (LONG i : {SYSCLR_DIALOGBACKGROUND, SYSCLR_ENTRYFIELD, SYSCLR_BUTTONMIDDLE, SYSCLR_HILITEBACKGROUND,
                   SYSCLR_HILITEFOREGROUND, SYSCLR_MENU, SYSCLR_PAGEBACKGROUND})
    {
        LONG v = WinQuerySysColor(HWND_DESKTOP, i, 0);
        EXPECT_GE(v, 0) << i;
        EXPECT_LE(v, 0xFFFFFF) << i;
    }
    EXPECT_NE(WinQuerySysColor(HWND_DESKTOP, SYSCLR_HILITEBACKGROUND, 0),
              WinQuerySysColor(HWND_DESKTOP, SYSCLR_HILITEFOREGROUND, 0));
    for (LONG bad : {0L, -1L, -6L, -41L, -48L, 5L})
    {
        WinGetLastError(hab);
        EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, bad, 0), 0) << bad;
        EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_PARAMETER) << bad;
    }
    // The display sets the theme's colours; top-level windows are told.
    HWND w = make_owner();
    WinSubclassWindow(w, RecProc);
    rec().clear();
    const LONG old[2] = {WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOWTEXT, 0),
                         WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOWTEXT - 1, 0)};
    const LONG two[2] = {0x111111, 0x222222}; // SYSCLR_WINDOWTEXT, then the next index down
    ASSERT_TRUE(WinSetSysColors(HWND_DESKTOP, 0, 0, SYSCLR_WINDOWTEXT, 2, two));
    EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOWTEXT, 0), 0x111111);
    EXPECT_EQ(WinQuerySysColor(HWND_DESKTOP, SYSCLR_WINDOWTEXT - 1, 0), 0x222222);
    pump();
    EXPECT_EQ(rec().count(w, WM_SYSCOLORCHANGE), 1u);
    const LONG bad[1] = {0x1000000};
    EXPECT_FALSE(WinSetSysColors(HWND_DESKTOP, 0, 0, SYSCLR_WINDOW, 1, bad));
    EXPECT_FALSE(WinSetSysColors(HWND_DESKTOP, 0, 0, -41, 1, two));
    ASSERT_TRUE(WinSetSysColors(HWND_DESKTOP, 0, 0, SYSCLR_WINDOWTEXT, 2, old));
    WinDestroyWindow(w);
}
