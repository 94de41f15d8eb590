// Icons: the table from the program's icon resources, replacement icon files, the size rule,
// and files that are short, corrupt or loop (no crash, the resource icon stays).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/filedir.h"
#include "core/icons.h"
#include "core/log.h"
#include "platform/pm/pm.h"

namespace {

void put16(std::string& s, uint32_t v)
{
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// One bitmap-array element with an n x n colour icon (8 bits, 256 colours; the pixel colour
// index 1 is colour), at file offset at; next is the offset of the next element (0: last).
// With old set the headers are the old 12-byte form with 3-byte colour entries.
std::string element(int n, size_t at, uint32_t next, uint32_t colour, bool old = false)
{
    size_t info = old ? 12 : 64, entry = old ? 3 : 4;
    size_t head = 14 + (14 + info + 2 * entry) + (14 + info + 256 * entry);
    size_t mask_row = ((size_t)n + 31) / 32 * 4, col_row = ((size_t)n * 8 + 31) / 32 * 4;
    size_t mask_at = at + head, col_at = mask_at + mask_row * 2 * n;
    std::string s;
    put16(s, 0x4142);
    put32(s, 40);
    put32(s, next);
    put16(s, 0);
    put16(s, 0);
    auto header = [&](uint32_t cy, uint32_t bpp, uint32_t bits) {
        put16(s, 0x4943);
        put32(s, old ? 26 : 78);
        put16(s, 0);
        put16(s, 0);
        put32(s, bits);
        if (old)
        {
            put32(s, 12);
            put16(s, (uint32_t)n);
            put16(s, cy);
            put16(s, 1);
            put16(s, bpp);
        }
        else
        {
            put32(s, 64);
            put32(s, (uint32_t)n);
            put32(s, cy);
            put16(s, 1);
            put16(s, bpp);
            s.append(48, '\0');
        }
    };
    header((uint32_t)(2 * n), 1, (uint32_t)mask_at);
    s.append(2 * entry, '\0');
    header((uint32_t)n, 8, (uint32_t)col_at);
    for (int i = 0; i < 256; i++)
    {
        uint32_t c = i == 1 ? colour : 0;
        s += (char)(c & 0xFF); // blue
        s += (char)((c >> 8) & 0xFF);
        s += (char)((c >> 16) & 0xFF);
        if (!old)
            s += '\0';
    }
    s.append(mask_row * 2 * n, '\0'); // XOR 0, AND 0: every pixel opaque
    s.append(col_row * n, '\x01');
    return s;
}

class IconsTest : public ::testing::Test
{
protected:
    std::filesystem::path dir, old_cwd;

    void SetUp() override
    {
        char tmpl[] = "/tmp/corvel-icons-XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir / "crvicon");
        std::filesystem::create_directories(dir / "rt");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        FileDirSetKindDir(FDK_ICONS, (dir / "crvicon").c_str());
        log_defaults(&g_log);
        log_init(&g_log, 4);
    }
    void TearDown() override
    {
        IconsClose();
        log_shutdown(&g_log);
        std::filesystem::current_path(old_cwd);
        unsetenv("CORVEL_RESOURCE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void icon_file(const char* name, const std::string& data)
    {
        std::ofstream(dir / "crvicon" / name, std::ios::binary) << data;
    }
    std::string log_text()
    {
        log_shutdown(&g_log);
        std::ifstream in(dir / "logfile.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static uint32_t first_pixel(HPOINTER p)
    {
        PMPOINTERINFO info{};
        if (!PmQueryPointerInfo(p, &info) || !(info.fl & PMPTR_PIXELS))
            return 0; // an image file of the resources
        std::vector<uint32_t> px(64 * 64);
        if (PmQueryPointerPixels(p, (ULONG)px.size(), px.data()) == 0)
            return 0;
        return px[0];
    }
};

TEST_F(IconsTest, EveryNumberHasItsIconFromTheResources)
{
    IconsInit();
    for (int n = 1; n <= ICONS_COUNT; n++)
    {
        if (n == 17)
            continue;
        HPOINTER p = IconsGet(n);
        ASSERT_NE(p, 0u) << n;
        PMPOINTERINFO info{};
        ASSERT_TRUE(PmQueryPointerInfo(p, &info)) << n;
        EXPECT_FALSE(info.fl & PMPTR_FALLBACK) << n; // drawn for this program
        EXPECT_EQ(info.cx, 32) << n;
    }
    EXPECT_EQ(IconsGet(17), 0u);
    EXPECT_EQ(IconsGet(0), 0u);
    EXPECT_EQ(IconsGet(55), 0u);
    EXPECT_EQ(IconsGet(40), IconsGet(40));
    EXPECT_EQ(log_text().find("No BMP headers found"), std::string::npos);
}

TEST_F(IconsTest, UserFilesReplaceAccountAndFolderIcons)
{
    // A chain whose second element has the system size is used; the old header form reads too.
    std::string first = element(16, 0, 0, 0x0000FF);
    std::string chain = element(16, 0, (uint32_t)first.size(), 0x0000FF) + element(32, first.size(), 0, 0xFF0000);
    icon_file("acct.os2", chain);
    icon_file("fold.os2", element(32, 0, 0, 0x00FF00, true));
    // Only a 16-pixel image: not used.
    icon_file("foldany.os2", element(16, 0, 0, 0x00FF00));
    IconsInit();
    EXPECT_EQ(first_pixel(IconsGet(1)), 0xFFFF0000u);
    EXPECT_EQ(first_pixel(IconsGet(3)), 0xFF00FF00u);
    EXPECT_NE(first_pixel(IconsGet(4)), 0xFF00FF00u);
    EXPECT_NE(IconsGet(4), 0u);
    EXPECT_NE(log_text().find("icon_load_icon_from_file: No BMP headers found"), std::string::npos);
}

TEST_F(IconsTest, ShortCorruptAndLoopingFilesGiveNoIcon)
{
    std::string good = element(32, 0, 0, 0x123456);
    // Two 16-pixel elements, the second naming itself as the next one.
    size_t len = element(16, 0, 0, 0).size();
    std::string loop2 = element(16, 0, (uint32_t)len, 0) + element(16, len, (uint32_t)len, 0);
    struct Case
    {
        const char* name;
        std::string data;
    } cases[] = {
        {"short", good.substr(0, 20)},
        {"cut bits", good.substr(0, good.size() - 10)},
        {"bits offset beyond", [&] {
             std::string s = good;
             s[14 + 10] = (char)0xFF;
             s[14 + 13] = 0x7F;
             return s;
         }()},
        {"huge width", [&] {
             std::string s = good;
             s[14 + 14 + 4 + 3] = 0x7F;
             return s;
         }()},
        {"looping chain", loop2},
        {"pointer type", std::string("PT") + good.substr(2)},
        {"unknown type", std::string("ZZ") + good.substr(2)},
        {"empty", ""},
    };
    for (const Case& c : cases)
    {
        IconPointerInfo info;
        EXPECT_EQ(icon_image_search((const uint8_t*)c.data.data(), c.data.size(), &info, 32, 0), 0) << c.name;
        EXPECT_EQ(info.has_normal, 0) << c.name;
    }
    icon_file("acct.os2", good.substr(0, 100));
    IconsInit();
    EXPECT_NE(IconsGet(1), 0u); // the resource icon stays
    EXPECT_EQ(icon_load_icon_from_file("missing.os2", 1), 0u);
    EXPECT_NE(log_text().find("icon_load_icon_from_file: Missing or Empty file [missing.os2]"), std::string::npos);
}

} // namespace
