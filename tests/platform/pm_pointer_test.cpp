// Pointers and icons: system pointers, loading PNG resources (size, hot spot, the fallback, a
// broken file), pointers from pixels, the current pointer, WM_CONTROLPOINTER and frame icons.
#include <cstring>

#include "platform/pm/pm_ctl_internal.h"
#include "tests/platform/pm_ui_test_util.h"

using namespace pmtest;

namespace {

// Follows pointer handles from creation to destruction, whether they come from the system set, a
// PNG resource or caller pixels. The helpers build a minimal PNG from big-endian numbers and
// chunks; a test writes it to the resource directory under its id, and WinLoadPointer then finds
// it by that id. The fl bits from PmQueryPointerInfo show which route produced a handle. The last
// two tests go through windows: a mouse move has a control's owner choose the pointer, and a frame
// takes its icon from its resource id.
void be32(std::string& s, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        s += (char)((v >> (8 * i)) & 0xFF);
}

// The length field counts the body alone: IHDR stores 13 (two 4-byte sizes and 5 more bytes),
// though the whole chunk takes 25 bytes.
void chunk(std::string& png, const char* type, const std::string& body)
{
    be32(png, (uint32_t)body.size());
    png += type;
    png += body;
    be32(png, 0); // the check sum is not read
}

// A PNG file's chunks (without image data, which the model does not read).
std::string png(uint32_t w, uint32_t h, const char* hotspot = nullptr)
{
    std::string s("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // The length is given because the literal holds zero bytes; without it the string would end
    // after the first 2 of the 5.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    chunk(s, "IHDR", ihdr);
    // The body is a keyword, a zero byte and the text. The count of 8 keeps that zero after the 7
    // letters, so "7 31" makes a 12-byte body.
    if (hotspot)
        chunk(s, "tEXt", std::string("hotspot\0", 8) + hotspot);
    chunk(s, "IEND", "");
    return s;
}

class PmPointer : public PmFixture
{
protected:
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed
    // query the caller still goes on, with a struct that started zeroed.
    PMPOINTERINFO info(HPOINTER h)
    {
        PMPOINTERINFO i{};
        EXPECT_TRUE(PmQueryPointerInfo(h, &i));
        return i;
    }
    ResourceDir res;
};

TEST_F(PmPointer, SystemPointers)
{
    HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    ASSERT_NE(arrow, 0u);
    // Without the copy flag, repeated queries must give the same shared handle.
    EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE), arrow);
    PMPOINTERINFO i = info(arrow);
    EXPECT_EQ(i.fl, (ULONG)PMPTR_SYSTEM);
    EXPECT_EQ(i.idSystem, SPTR_ARROW);
    EXPECT_EQ(i.cx, WinQuerySysValue(HWND_DESKTOP, SV_CXPOINTER));
    EXPECT_FALSE(WinDestroyPointer(arrow)); // the shared one stays
    for (LONG id : {15, 16, 17, 0, 23})
        EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, id, FALSE), 0u) << id;
    EXPECT_EQ(info(WinQuerySysPointer(HWND_DESKTOP, SPTR_ICONERROR, FALSE)).fl, (ULONG)(PMPTR_SYSTEM | PMPTR_ICON));
    // A copy is one's own.
    HPOINTER wait = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, TRUE);
    EXPECT_NE(wait, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    EXPECT_TRUE(WinDestroyPointer(wait));
    // Destroying a copy ends its handle at once, so a second destroy and a later query both fail.
    EXPECT_FALSE(WinDestroyPointer(wait));
    PMPOINTERINFO gone;
    EXPECT_FALSE(PmQueryPointerInfo(wait, &gone));
    // A new pointer in the old slot does not revive the old handle.
    HPOINTER again = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, TRUE);
    EXPECT_NE(again, wait);
    EXPECT_FALSE(PmQueryPointerInfo(wait, &gone));
    WinDestroyPointer(again);
}

TEST_F(PmPointer, LoadedFromResources)
{
    // The text is x, then y. 31 is the last valid row of a 32-pixel image, so this also tests the
    // upper edge.
    res.write("pointers", "300.png", png(32, 32, "7 31"));
    res.write("icons", "203.png", png(40, 40));
    res.write("icons", "204.png", "GIF89a not a png");
    res.write("icons", "205.png", png(32, 32, "99 99")); // outside: ignored
    HPOINTER p = WinLoadPointer(HWND_DESKTOP, 0, 300);
    PMPOINTERINFO i = info(p);
    EXPECT_EQ(i.fl, (ULONG)PMPTR_FILE);
    EXPECT_EQ(i.idResource, 300u);
    EXPECT_EQ(i.cx, 32);
    EXPECT_EQ(i.xHotspot, 7);
    EXPECT_EQ(i.yHotspot, 31);
    EXPECT_EQ(std::string(i.szFile), res.path() + "/pointers/300.png");
    i = info(WinLoadPointer(HWND_DESKTOP, 0, 203));
    EXPECT_EQ(i.cx, 40);
    EXPECT_EQ(i.xHotspot, 0);
    // The bad hot spot does not spoil the file: the pointer still loads, with the same 0 as a file
    // that has no hot spot text.
    EXPECT_EQ(info(WinLoadPointer(HWND_DESKTOP, 0, 205)).xHotspot, 0);
    // A file that exists but is broken gives 0 and an error. The fallback image is only for an id
    // without a file, as 9201 below.
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0, 204), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_POINTER_FILE);
    // Not drawn yet: the fallback image at the icon size.
    HPOINTER f = WinLoadPointer(HWND_DESKTOP, 0, 9201);
    i = info(f);
    EXPECT_EQ(i.fl, (ULONG)(PMPTR_FALLBACK | PMPTR_PIXELS));
    EXPECT_EQ(i.cx, WinQuerySysValue(HWND_DESKTOP, SV_CXICON));
    // Called with no buffer, the function returns the number of pixels, which sizes the vector for
    // the second call that fills it.
    std::vector<uint32_t> px(PmQueryPointerPixels(f, 0, nullptr));
    EXPECT_EQ(px.size(), (size_t)(i.cx * i.cy));
    PmQueryPointerPixels(f, (ULONG)px.size(), px.data());
    EXPECT_EQ(px[0] >> 24, 0xFFu);
    EXPECT_TRUE(WinDestroyPointer(f));
}

TEST_F(PmPointer, FromPixelsAndTheCurrentPointer)
{
    uint32_t pix[4] = {1, 2, 3, 4};
    // Columns of a 2-pixel-wide image are 0 and 1, so x = 2 is the first value outside.
    EXPECT_EQ(PmCreatePointer(2, 2, 2, 0, pix, TRUE), 0u); // hot spot outside
    HPOINTER p = PmCreatePointer(2, 2, 1, 0, pix, TRUE);
    ASSERT_NE(p, 0u);
    uint32_t out[4] = {};
    EXPECT_EQ(PmQueryPointerPixels(p, 4, out), 4u);
    EXPECT_EQ(out[3], 4u);
    EXPECT_EQ(info(p).fl, (ULONG)PMPTR_PIXELS);
    EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, p));
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), p);
    // A refused handle must leave the current pointer as it was.
    EXPECT_FALSE(WinSetPointer(HWND_DESKTOP, 0x12345));
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), p);
    WinDestroyPointer(p);
    // Destroying the current pointer also resets the current one to 0, so no dead handle stays
    // selected.
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), 0u);
    EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, 0)); // hidden
}

// Moving over a control asks its owner which pointer to show; other windows get the arrow.
TEST_F(PmPointer, ControlPointer)
{
    HPOINTER wait = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
    HPOINTER text = WinQuerySysPointer(HWND_DESKTOP, SPTR_TEXT, FALSE);
    std::vector<std::pair<USHORT, HPOINTER>> asked;
    bool busy = false;
    // Notes the control's id and the pointer it proposes, then answers with that same pointer, or
    // with the wait pointer once busy is set. Returning true makes *r the reply.
    HWND owner = make_fn([&](HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r) {
        if (msg != WM_CONTROLPOINTER)
            return false;
        asked.emplace_back(SHORT1FROMMP(mp1), (HPOINTER)(uintptr_t)mp2);
        *r = busy ? (MRESULT)(uintptr_t)wait : mp2;
        return true;
    });
    // At 300 by 300 the owner has room around its controls, which reach only to x = 100 and y =
    // 70; the last move, at 200, 200, hits the owner itself.
    WinSetWindowPos(owner, HWND_TOP, 0, 0, 300, 300, SWP_SIZE | SWP_SHOW);
    HWND e = WinCreateWindow(owner, WC_ENTRYFIELD, "", WS_VISIBLE, 0, 0, 100, 20, owner, HWND_TOP, 102, nullptr,
                             nullptr);
    HWND b = WinCreateWindow(owner, WC_BUTTON, "OK", WS_VISIBLE, 0, 50, 100, 20, owner, HWND_TOP, 1, nullptr,
                             nullptr);
    PmInputMouse(e, WM_MOUSEMOVE, 5, 5, 0);
    pump();
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), text);
    busy = true;
    PmInputMouse(b, WM_MOUSEMOVE, 5, 5, 0);
    pump();
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), wait);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair((USHORT)102, text));
    // Only the id is checked here, since the owner's answer replaced whatever the button proposed.
    EXPECT_EQ(asked[1].first, 1);
    PmInputMouse(owner, WM_MOUSEMOVE, 200, 200, 0);
    pump();
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
    // Still two: the move over the owner itself sent no WM_CONTROLPOINTER.
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(PmPointer, FrameIcons)
{
    res.write("icons", "4000.png", png(32, 32));
    WinRegisterClass(hab, kRecClass, RecProc, 0, 16);
    ULONG fcf = FCF_TITLEBAR | FCF_ICON;
    HWND client;
    // The resource id 4000 together with FCF_ICON makes the frame load icons/4000.png, so the file
    // must be written before this call.
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, kRecClass, "Compose", 0, 0, 4000, &client);
    HPOINTER icon = (HPOINTER)(uintptr_t)WinSendMsg(frame, WM_QUERYICON, nullptr, nullptr);
    ASSERT_NE(icon, 0u);
    EXPECT_EQ(info(icon).idResource, 4000u);
    EXPECT_EQ(info(icon).fl, (ULONG)PMPTR_FILE);
    HPOINTER other = WinLoadPointer(HWND_DESKTOP, 0, 4001); // the fallback
    EXPECT_TRUE(WinSendMsg(frame, WM_SETICON, (MPARAM)(uintptr_t)other, nullptr));
    EXPECT_EQ((HPOINTER)(uintptr_t)WinSendMsg(frame, WM_QUERYICON, nullptr, nullptr), other);
    WinDestroyWindow(frame);
}

} // namespace
