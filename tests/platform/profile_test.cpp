/*
 * Tests the binary profile format and the Prf calls on top of it. Hand-built byte images are
 * parsed, written back and compared, or damaged in one place and expected to be refused. Further
 * tests work through handles on real files and watch both what a query returns and what is on
 * disk, including modification times and leftover files. The last group covers the system profile,
 * which is found through environment variables and filled with defaults on first use, so its tests
 * redirect those variables before making a call.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/prf/prf.h"
#include "platform/prf/prf_internal.h"
#include "tests/reader_pieces.h"

namespace fs = std::filesystem;

namespace {

// Owns a fresh folder for as long as the object lives. Declare it before whatever uses the folder,
// so that it is destroyed last.
struct TempDir
{
    std::string path;
    TempDir()
    {
        // mkdtemp replaces the X characters in place, which is why the name is built in a string
        // whose buffer can be written.
        std::string tmpl = (fs::temp_directory_path() / "prftest-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test may have taken away its own write permission on the folder, and then nothing in
        // it could be removed. The error code keeps the destructor from throwing.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Reads the bytes unchanged, NULs included. A file that cannot be opened reads as an empty string,
// the same as an empty file.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the file is complete when the
// function returns.
void spill(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes placed at explicit offsets.
struct Image
{
    // The size is chosen at construction, and what is not written stays zero. Offsets are given by
    // the caller, and writes must stay inside the buffer.
    std::string b;
    explicit Image(size_t size) : b(size, '\0') {}
    // Writes the low byte first, whatever the machine's own order: 252 becomes FC 00 00 00.
    // Returns the object so that writes can be chained.
    Image& u32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            b[at + i] = (char)(v >> (8 * i));
        return *this;
    }
    Image& u16(size_t at, uint16_t v)
    {
        b[at] = (char)v;
        b[at + 1] = (char)(v >> 8);
        return *this;
    }
    Image& bytes(size_t at, const std::string& s)
    {
        // Replaces as many bytes as it inserts, so the image keeps its size and later offsets stay
        // true.
        b.replace(at, s.size(), s);
        return *this;
    }
    // An application record is 20 bytes: the next application at +0, the first key at +4, zero at
    // +8, the name length twice at +12 and +14, and the name's offset at +16. Lengths count the
    // closing NUL, so GLOBAL has 7. An offset of 0 ends a chain.
    Image& app(size_t at, uint32_t next, uint32_t first_key, uint16_t name_len, uint32_t name_off)
    {
        return u32(at, next)
            .u32(at + 4, first_key)
            .u32(at + 8, 0)
            .u16(at + 12, name_len)
            .u16(at + 14, name_len)
            .u32(at + 16, name_off);
    }
    // A key record is 24 bytes: the next key at +0, zero at +4, the name length twice at +8 and
    // +10, the name's offset at +12, the value length twice at +16 and +18, and the value's offset
    // at +20. The value length is the plain byte count, with a NUL counted where one is stored.
    Image& key(size_t at, uint32_t next, uint16_t name_len, uint32_t name_off, uint16_t val_len, uint32_t val_off)
    {
        return u32(at, next)
            .u32(at + 4, 0)
            .u16(at + 8, name_len)
            .u16(at + 10, name_len)
            .u32(at + 12, name_off)
            .u16(at + 16, val_len)
            .u16(at + 18, val_len)
            .u32(at + 20, val_off);
    }
};

// Bytes A0 to C3 in rising order: not text, without a zero, and each one different, so a shifted
// or cut copy shows.
const std::string kSwp = [] {
    std::string s(36, '\0');
    for (int i = 0; i < 36; i++)
        s[i] = (char)(0xA0 + i);
    return s;
}();
// The explicit length keeps the three zero bytes, which a conversion from a C string would drop.
const std::string kFive("\x05\x00\x00\x00", 4);

// GLOBAL { LOG_MAXFILE = 05 00 00 00, LOG_VIEWER = "epm.exe" }, MAINWIN { SWP = 36 bytes,
// EMPTY = no bytes }, laid out as the writer lays it out: each application's record and name,
// then each of its keys' record, name and value.
std::string fixture()
{
    // The header takes bytes 0 to 19: the signature, the first application's offset at 4 and the
    // file size at 8. The pieces then follow without gaps. GLOBAL's record is at 20 and its name
    // at 40, so its first key starts at 47; that key's 24 bytes bring its name to 71, whose 12
    // bytes bring the value to 83. The test of broken files patches these offsets by number, so
    // moving a piece here means changing it too.
    Image im(252);
    im.u32(0, 0xFFFFFFFFu).u32(4, 20).u32(8, 252).u32(12, 0).u32(16, 0);
    im.app(20, 130, 47, 7, 40).bytes(40, std::string("GLOBAL\0", 7));
    im.key(47, 87, 12, 71, 4, 83).bytes(71, std::string("LOG_MAXFILE\0", 12)).bytes(83, kFive);
    im.key(87, 0, 11, 111, 8, 122).bytes(111, std::string("LOG_VIEWER\0", 11));
    im.bytes(122, std::string("epm.exe\0", 8));
    im.app(130, 0, 158, 8, 150).bytes(150, std::string("MAINWIN\0", 8));
    im.key(158, 222, 4, 182, 36, 186).bytes(182, std::string("SWP\0", 4)).bytes(186, kSwp);
    // An empty value has length 0, and its offset is where the next byte would go, here the end of
    // the file at 252.
    im.key(222, 0, 6, 246, 0, 252).bytes(246, std::string("EMPTY\0", 6));
    return im.b;
}

// The same profile with the pieces scattered: names and values first, the second application's
// record before the first's, keys in reverse physical order, and a hole.
std::string scattered_fixture()
{
    // Order comes from the chains and not from position: the header points at 250 (GLOBAL), whose
    // next is 230 (MAINWIN). Reading this must give the same applications and keys as fixture().
    Image im(300);
    im.u32(0, 0xFFFFFFFFu).u32(4, 250).u32(8, 300);
    im.bytes(20, std::string("MAINWIN\0GLOBAL\0", 15));                      // 20, 28
    im.bytes(35, kSwp).bytes(71, std::string("epm.exe\0LOG_VIEWER\0", 19)); // 71, 79
    im.bytes(90, kFive).bytes(94, std::string("LOG_MAXFILE\0SWP\0EMPTY\0", 22)); // 94, 106, 110
    // The value offset is 0, which lies inside the header. That is accepted, since a value of
    // length 0 has no bytes to read.
    im.key(120, 0, 6, 110, 0, 0);              // EMPTY
    im.key(144, 120, 4, 106, 36, 35);          // SWP
    im.key(168, 0, 11, 79, 8, 71);             // LOG_VIEWER
    im.key(200, 168, 12, 94, 4, 90);           // LOG_MAXFILE
    im.app(230, 0, 144, 8, 20);                // MAINWIN
    im.app(250, 230, 200, 7, 28);              // GLOBAL
    return im.b;
}

// Asks for the size first and then reads exactly that much, checking that both calls agree. With
// key null it returns the list of keys, with both null the list of applications. A failed size
// query gives "<missing>", which sets an absent entry apart from an empty value.
std::string data_of(HINI h, const char* app, const char* key)
{
    ULONG size = 0;
    if (!PrfQueryProfileSize(h, app, key, &size))
        return "<missing>";
    std::string s(size, '\0');
    ULONG len = size;
    EXPECT_TRUE(PrfQueryProfileData(h, app, key, s.data(), &len));
    EXPECT_EQ(len, size);
    return s;
}

// Builds what a list query returns: each name with its NUL, then one more NUL to close the list.
// {"SWP", "EMPTY"} is 4 + 6 + 1 = 11 bytes.
std::string list(std::initializer_list<const char*> names)
{
    std::string s;
    for (const char* n : names)
        s.append(n).push_back('\0');
    s.push_back('\0');
    return s;
}

// Checks the order of names as well as the values, so it holds for both hand-built images and for
// a handle whose writes have failed.
void expect_fixture_content(HINI h)
{
    EXPECT_EQ(data_of(h, nullptr, nullptr), list({"GLOBAL", "MAINWIN"}));
    EXPECT_EQ(data_of(h, "GLOBAL", nullptr), list({"LOG_MAXFILE", "LOG_VIEWER"}));
    EXPECT_EQ(data_of(h, "MAINWIN", nullptr), list({"SWP", "EMPTY"}));
    EXPECT_EQ(data_of(h, "GLOBAL", "LOG_MAXFILE"), kFive);
    EXPECT_EQ(data_of(h, "GLOBAL", "LOG_VIEWER"), std::string("epm.exe\0", 8));
    EXPECT_EQ(data_of(h, "MAINWIN", "SWP"), kSwp);
    EXPECT_EQ(data_of(h, "MAINWIN", "EMPTY"), "");
}

struct timespec mtime_of(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

// A file with a distinct, old modification time, so that any rewrite shows.
void spill_aged(const std::string& path, const std::string& bytes)
{
    spill(path, bytes);
    // The first entry is the access time, the second the modification time. They are set after the
    // contents, because writing the file would move them to the present.
    struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

// Counts what lies directly in the folder, which reveals a temporary file left behind by a writer.
size_t entries(const std::string& dir)
{
    return (size_t)std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The format

TEST(ProfileFormat, HandBuiltFilesReadBack)
{
    TempDir d;
    for (const std::string& bytes : {fixture(), scattered_fixture()})
    {
        // Both images go to the same path. The handle on the first is closed before the second is
        // written, so the second open has to read the file anew.
        spill(d / "a.ini", bytes);
        HINI h = PrfOpenProfile(0, (d / "a.ini").c_str());
        ASSERT_NE(h, NULLHANDLE) << PrfLastError();
        expect_fixture_content(h);
        EXPECT_TRUE(PrfCloseProfile(h));
    }
}

TEST(ProfileFormat, WriterLayoutIsByteIdenticalToTheHandBuiltFile)
{
    // Three routes must end in the same bytes: parsing and writing back the standard image,
    // building it call by call, and parsing the scattered one.
    std::vector<PRFAPP> apps;
    const std::string fx = fixture();
    ASSERT_EQ(PlatProfileParse(fx.data(), fx.size(), &apps), PRF_NO_ERROR);
    std::string image;
    ASSERT_EQ(PlatProfileImage(apps, &image), PRF_NO_ERROR);
    EXPECT_EQ(image, fx);

    // The same through the calls, into a file that does not exist yet.
    TempDir d;
    HINI h = PrfOpenProfile(0, (d / "new.ini").c_str());
    ASSERT_NE(h, NULLHANDLE);
    // Opening a path that does not exist yet succeeds without creating the file; the first write
    // does that.
    EXPECT_FALSE(fs::exists(d / "new.ini"));
    // New applications and keys are appended, so the writes must come in the fixture's order for
    // the offsets to agree.
    ASSERT_TRUE(PrfWriteProfileData(h, "GLOBAL", "LOG_MAXFILE", kFive.data(), 4));
    ASSERT_TRUE(PrfWriteProfileString(h, "GLOBAL", "LOG_VIEWER", "epm.exe"));
    ASSERT_TRUE(PrfWriteProfileData(h, "MAINWIN", "SWP", kSwp.data(), 36));
    // A length of 0 with a valid pointer stores an empty value. A null pointer would mean
    // deletion.
    ASSERT_TRUE(PrfWriteProfileData(h, "MAINWIN", "EMPTY", "", 0));
    EXPECT_EQ(slurp(d / "new.ini"), fx);
    EXPECT_TRUE(PrfCloseProfile(h));

    // A scattered file is written back in the writer's layout.
    const std::string sc = scattered_fixture();
    // apps still holds the first result. The parse has to replace it, or the image would contain
    // more than the fixture.
    ASSERT_EQ(PlatProfileParse(sc.data(), sc.size(), &apps), PRF_NO_ERROR);
    ASSERT_EQ(PlatProfileImage(apps, &image), PRF_NO_ERROR);
    EXPECT_EQ(image, fx);
}

// Each case goes through the parser directly and then through the calls on a real file. Refusal
// must be complete: no partly filled result, no handle, and a file whose bytes and time are
// untouched.
TEST(ProfileFormat, BrokenFilesAreRefusedAndLeftAlone)
{
    const std::string fx = fixture();
    // Applies a change to a new copy of the valid image, so a case differs from it just where its
    // lambda says.
    auto with = [&](auto change) {
        Image im(fx.size());
        im.b = fx;
        change(im);
        return im.b;
    };
    std::string garbage = with([](Image& im) {
        // A fixed generator gives the same bytes on each run. It starts at 20, leaving a valid
        // header in front of them.
        uint32_t x = 12345;
        for (size_t i = 20; i < im.b.size(); i++)
            im.b[i] = (char)((x = x * 1103515245u + 12345u) >> 16);
    });
    struct Case
    {
        const char* what;
        // The patched numbers are offsets in fixture(). Writing 20 at 130 makes MAINWIN's next
        // application GLOBAL again, a cycle; writing 47 at 134 gives MAINWIN the key chain of
        // GLOBAL. At 65 lies the second copy of the first key's value length, which then says 3
        // against 4. A name of 11 bytes moved to 245 would end at 256, past the 252 of the file.
        std::string bytes;
    } cases[] = {
        {"shorter than the header", fx.substr(0, 12)},
        {"truncated", fx.substr(0, 200)},
        {"truncated, size fixed", with([](Image& im) {
             // The header's size is lowered to match, so comparing sizes is not enough to notice.
             // The SWP value, bytes 186 to 221, now runs past the end at 200.
             im.b.resize(200);
             im.u32(8, 200);
         })},
        {"header size beyond the file", with([](Image& im) { im.u32(8, 253); })},
        {"header size below the header", with([](Image& im) { im.u32(8, 19); })},
        {"bad signature", with([](Image& im) { im.u32(0, 0xFFFFFFFEu); })},
        {"garbage after a header", garbage},
        {"text file", std::string("[GLOBAL]\nLOG_MAXFILE=5\n")},
        {"first application inside the header", with([](Image& im) { im.u32(4, 4); })},
        {"application record past the end", with([](Image& im) { im.u32(20, 240); })},
        {"cycle of applications", with([](Image& im) { im.u32(130, 20); })},
        {"cycle of keys", with([](Image& im) { im.u32(87, 47); })},
        {"key pointing at itself", with([](Image& im) { im.u32(158, 158); })},
        {"two applications sharing keys", with([](Image& im) { im.u32(134, 47); })},
        {"name lengths differ", with([](Image& im) { im.u16(34, 8); })},
        {"value lengths differ", with([](Image& im) { im.u16(65, 3); })},
        {"name without its zero", with([](Image& im) { im.b[46] = 'X'; })},
        {"name with a zero inside", with([](Image& im) { im.b[42] = '\0'; })},
        {"empty name", with([](Image& im) { im.u16(32, 1).u16(34, 1); })},
        {"zero name length", with([](Image& im) { im.u16(32, 0).u16(34, 0); })},
        {"name past the end", with([](Image& im) { im.u32(99, 245); })},
        {"value past the end", with([](Image& im) { im.u32(107, 250); })},
        {"value length past the end", with([](Image& im) { im.u16(174, 100).u16(176, 100); })},
    };
    TempDir d;
    const std::string path = d / "CORVEL.INI";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<PRFAPP> apps;
        EXPECT_EQ(PlatProfileParse(c.bytes.data(), c.bytes.size(), &apps), PRF_ERROR_BROKEN);
        // Nothing read before the error may be left in the result, or a caller could mistake it
        // for a short profile.
        EXPECT_TRUE(apps.empty());

        spill_aged(path, c.bytes);
        struct timespec before = mtime_of(path);
        HINI h = PrfOpenProfile(0, path.c_str());
        EXPECT_EQ(h, NULLHANDLE);
        EXPECT_EQ(PrfLastError(), PRF_ERROR_BROKEN);
        // h is the null handle here, so the writes fail on the handle and must not reach the file
        // by another route.
        EXPECT_FALSE(PrfWriteProfileString(h, "GLOBAL", "USERPATH", "x"));
        EXPECT_EQ(PrfLastError(), PRF_ERROR_INVALID_HANDLE);
        EXPECT_FALSE(PrfWriteProfileData(h, "GLOBAL", nullptr, nullptr, 0));
        EXPECT_EQ(slurp(path), c.bytes);
        struct timespec after = mtime_of(path);
        EXPECT_EQ(after.tv_sec, before.tv_sec);
        EXPECT_EQ(after.tv_nsec, before.tv_nsec);
        EXPECT_EQ(entries(d.path), 1u); // no new file beside it
    }
}

TEST(ProfileFormat, LaterDuplicatesAndEmptyApplicationsAreDropped)
{
    // A { k = "1", k = "2" }, B { }, A { j = "3" }
    Image im(167);
    // The first application runs from 20 to 95 with two keys named k. B at 96 has a first-key
    // offset of 0, and the second A at 118 ends the file at 167.
    im.u32(0, 0xFFFFFFFFu).u32(4, 20).u32(8, 167);
    im.app(20, 96, 42, 2, 40).bytes(40, std::string("A\0", 2));
    im.key(42, 69, 2, 66, 1, 68).bytes(66, std::string("k\0" "1", 3));
    im.key(69, 0, 2, 93, 1, 95).bytes(93, std::string("k\0" "2", 3));
    im.app(96, 118, 0, 2, 116).bytes(116, std::string("B\0", 2));
    im.app(118, 0, 140, 2, 138).bytes(138, std::string("A\0", 2));
    im.key(140, 0, 2, 164, 1, 166).bytes(164, std::string("j\0" "3", 3));
    std::vector<PRFAPP> apps;
    ASSERT_EQ(PlatProfileParse(im.b.data(), im.b.size(), &apps), PRF_NO_ERROR);
    // The first of equal names wins and nothing is merged: k keeps "1", and the second A is
    // dropped together with its key j. B disappears because it has no keys.
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "A");
    ASSERT_EQ(apps[0].keys.size(), 1u);
    EXPECT_EQ(apps[0].keys[0].name, "k");
    EXPECT_EQ(apps[0].keys[0].value, "1");
}

namespace {

// The names of a list query (application NULL: the applications; key NULL: the keys).
std::vector<std::string> names_of(HINI h, PCSZ app)
{
    ULONG size = 0;
    std::vector<std::string> out;
    // A failed query gives an empty list, the same as an application that is not there.
    if (!PrfQueryProfileSize(h, app, nullptr, &size) || size == 0)
        return out;
    std::string buf(size, '\0');
    if (!PrfQueryProfileData(h, app, nullptr, buf.data(), &size))
        return out;
    // Steps from name to name and stops at the empty one that closes the list. For "A\0BC\0\0" it
    // reads at 0 and 2 and ends at 5. The size is a second bound in case that last NUL is not
    // there.
    for (size_t at = 0; at < size && buf[at];)
    {
        out.emplace_back(buf.c_str() + at);
        at += out.back().size() + 1;
    }
    return out;
}

// What the calls read of a profile: each application, then its keys and values.
pieces::Records profile_records(HINI h)
{
    pieces::Records out;
    // Walks the lists in the order the calls give them, so the records check order as well as
    // content.
    for (const std::string& app : names_of(h, nullptr))
    {
        out.push_back(app);
        for (const std::string& key : names_of(h, app.c_str()))
        {
            ULONG len = 0;
            PrfQueryProfileSize(h, app.c_str(), key.c_str(), &len);
            std::string v(len, '\0');
            PrfQueryProfileData(h, app.c_str(), key.c_str(), v.data(), &len);
            // Keys are indented under their application. The value goes through pieces::shown
            // before it enters the line, so the golden text must have been made with the same
            // function.
            out.push_back("  " + key + " = [" + pieces::shown(v.substr(0, len)) + "]");
        }
    }
    return out;
}

} // namespace

// A golden profile laid out as no writer lays it out (names first, the records after them in
// reverse, later duplicates, an application without keys, bytes past the size its header gives)
// gives the golden records through the calls, and written back the writer's golden image. A
// profile is read whole, so its cuts are torn files: cut short anywhere before its size it is
// refused whole, never read in part; cut past its size it reads the same.
TEST(ProfileFormat, GoldenFileReadWrittenBackAndRefusedWhenCut)
{
    const fs::path golden = fs::path(CORVEL_SOURCE_DIR) / "tests" / "platform" / "golden";
    const std::string bytes = pieces::slurp(golden / "profile.ini");
    TempDir d;
    // The profile is opened from a copy, so the golden file itself is not touched by the calls.
    spill(d / "golden.ini", bytes);
    HINI h = PrfOpenProfile(0, (d / "golden.ini").c_str());
    ASSERT_NE(h, NULLHANDLE) << PrfLastError();
    pieces::expect_golden_records(golden / "profile.out", profile_records(h));
    EXPECT_TRUE(PrfCloseProfile(h));

    std::vector<PRFAPP> whole, cut;
    ASSERT_EQ(PlatProfileParse(bytes.data(), bytes.size(), &whole), PRF_NO_ERROR);
    std::string image;
    ASSERT_EQ(PlatProfileImage(whole, &image), PRF_NO_ERROR);
    pieces::expect_golden_bytes(golden / "profile.written", image);

    // Takes the file size from the low two bytes of the header field at 8, low byte first; FC 00
    // would give 252. This holds while the golden profile's stated size is below 65536.
    const size_t limit = (unsigned char)bytes[8] | (unsigned char)bytes[9] << 8;
    // The golden file must have bytes beyond its stated size, or the accepting half of the loop
    // would not run.
    ASSERT_LT(limit, bytes.size());
    // Starts at 1 because an empty file is not a torn one: it opens as an empty profile, as the
    // next test shows.
    for (size_t k = 1; k < bytes.size(); k++)
    {
        // cut is used again for each length, so a refused parse must also clear what an earlier
        // one left in it.
        ULONG rc = PlatProfileParse(bytes.data(), k, &cut);
        if (k < limit)
        {
            EXPECT_EQ(rc, PRF_ERROR_BROKEN) << "cut at " << k;
            EXPECT_TRUE(cut.empty()) << "cut at " << k;
        }
        else
        {
            EXPECT_EQ(rc, PRF_NO_ERROR) << "cut at " << k;
            EXPECT_EQ(cut.size(), whole.size()) << "cut at " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(ProfileFile, ZeroByteAndMissingFilesOpenEmpty)
{
    // Takes an empty file and a path without a file through the same steps, since both must behave
    // as a profile without applications.
    TempDir d;
    spill_aged(d / "zero.ini", "");
    for (const char* name : {"zero.ini", "missing.ini"})
    {
        SCOPED_TRACE(name);
        const std::string path = d / name;
        // Noted before the profile is opened, because the write further down creates the file.
        const bool missing = !fs::exists(path);
        HINI h = PrfOpenProfile(0, path.c_str());
        ASSERT_NE(h, NULLHANDLE) << PrfLastError();
        ULONG size = 99;
        EXPECT_TRUE(PrfQueryProfileSize(h, nullptr, nullptr, &size));
        // An empty list is still one byte long, its closing NUL. Asking for the keys of an
        // application that does not exist is an error instead.
        EXPECT_EQ(size, 1u);
        EXPECT_FALSE(PrfQueryProfileSize(h, "GLOBAL", nullptr, &size));
        EXPECT_EQ(PrfLastError(), PRF_ERROR_NOT_FOUND);
        // Reading and deleting what is not there write nothing.
        EXPECT_TRUE(PrfWriteProfileData(h, "GLOBAL", "X", nullptr, 0));
        // A null key removes the whole application. There is none, and the call still succeeds;
        // the checks after it make sure the file was neither created nor rewritten.
        EXPECT_TRUE(PrfWriteProfileData(h, "GLOBAL", nullptr, nullptr, 0));
        if (missing)
            EXPECT_FALSE(fs::exists(path));
        else
            EXPECT_EQ(mtime_of(path).tv_sec, 1000000000);

        EXPECT_TRUE(PrfWriteProfileString(h, "GLOBAL", "USERPATH", "/home/"));
        EXPECT_TRUE(PrfCloseProfile(h));
        std::string bytes = slurp(path);
        std::vector<PRFAPP> apps;
        ASSERT_EQ(PlatProfileParse(bytes.data(), bytes.size(), &apps), PRF_NO_ERROR);
        ASSERT_EQ(apps.size(), 1u);
        // A string is stored with its NUL, so the 6 characters of /home/ take 7 bytes.
        EXPECT_EQ(apps[0].keys[0].value, std::string("/home/\0", 7));
    }
    // Deleting the last application leaves a valid empty profile (the header alone).
    HINI h = PrfOpenProfile(0, (d / "zero.ini").c_str());
    EXPECT_TRUE(PrfWriteProfileData(h, "GLOBAL", nullptr, nullptr, 0));
    EXPECT_TRUE(PrfCloseProfile(h));
    // What remains is 20 bytes: the signature, a first-application offset of 0 and the size 20.
    EXPECT_EQ(slurp(d / "zero.ini"), Image(20).u32(0, 0xFFFFFFFFu).u32(8, 20).b);
}

TEST(ProfileFile, UnreadablePlacesFailToOpen)
{
    TempDir d;
    fs::create_directory(d / "dir");
    // A file may be absent when a profile is opened, but its folder may not: nothing could be
    // written there later.
    EXPECT_EQ(PrfOpenProfile(0, (d / "nofolder/x.ini").c_str()), NULLHANDLE);
    EXPECT_EQ(PrfLastError(), PRF_ERROR_OPEN);
    EXPECT_EQ(PrfOpenProfile(0, (d / "dir").c_str()), NULLHANDLE);
    EXPECT_EQ(PrfLastError(), PRF_ERROR_OPEN);
    EXPECT_EQ(PrfOpenProfile(0, nullptr), NULLHANDLE);
    EXPECT_EQ(PrfLastError(), PRF_ERROR_INVALID_PARAMETER);
    // Root can read a file whatever its permission bits say, so this part would fail when the
    // tests run as root.
    if (geteuid() != 0)
    {
        spill(d / "locked.ini", fixture());
        chmod((d / "locked.ini").c_str(), 0);
        EXPECT_EQ(PrfOpenProfile(0, (d / "locked.ini").c_str()), NULLHANDLE);
        EXPECT_EQ(PrfLastError(), PRF_ERROR_OPEN);
    }
}

// Three spellings of one path, one of them a symbolic link, give three handles on one shared
// profile. A change through one handle must be seen by the others at once, and closing one must
// leave the rest working.
TEST(ProfileFile, HandlesOnOneFileShareOneProfile)
{
    TempDir d;
    // The second path goes through this folder and back out, so it must exist for the path to
    // resolve.
    fs::create_directory(d / "sub");
    spill(d / "corvel.ini", fixture());
    fs::create_symlink(d / "corvel.ini", d / "link.ini");
    HINI a = PrfOpenProfile(0, (d / "corvel.ini").c_str());
    HINI b = PrfOpenProfile(0, (d / "sub/../CORVEL.INI").c_str()); // found without regard to case
    HINI c = PrfOpenProfile(0, (d / "link.ini").c_str());
    ASSERT_NE(a, NULLHANDLE);
    ASSERT_NE(b, NULLHANDLE);
    ASSERT_NE(c, NULLHANDLE);
    EXPECT_NE(a, b);
    ASSERT_TRUE(PrfWriteProfileString(a, "GLOBAL", "USERPATH", "/tmp/"));
    char buf[16];
    // The result counts the NUL: 5 characters and 1 make 6.
    EXPECT_EQ(PrfQueryProfileString(b, "GLOBAL", "USERPATH", "", buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "/tmp/");
    EXPECT_TRUE(PrfWriteProfileData(c, "GLOBAL", nullptr, nullptr, 0));
    EXPECT_TRUE(PrfCloseProfile(a));
    EXPECT_FALSE(PrfCloseProfile(a));
    EXPECT_EQ(PrfLastError(), PRF_ERROR_INVALID_HANDLE);
    // The deletion came through c, and a is closed by now. b still answers, so the shared profile
    // lives on after the handle that was opened first.
    EXPECT_EQ(data_of(b, nullptr, nullptr), list({"MAINWIN"}));
    EXPECT_TRUE(fs::is_symlink(d / "link.ini")); // the link's target was rewritten
    EXPECT_TRUE(PrfCloseProfile(b));
    EXPECT_TRUE(PrfCloseProfile(c));
    ULONG size;
    EXPECT_FALSE(PrfQueryProfileSize(b, nullptr, nullptr, &size));
    EXPECT_EQ(PrfLastError(), PRF_ERROR_INVALID_HANDLE);
}

// A write that fails must change neither the file nor the values in memory, and the handle must
// work again once the cause is gone.
TEST(ProfileFile, FailedWriteKeepsTheOldFileAndValues)
{
    TempDir d;
    const std::string path = d / "corvel.ini";
    spill_aged(path, fixture());
    HINI h = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(h, NULLHANDLE);
    // The simulated full disk stays on until it is switched off below. The checks in between do
    // not leave the test on failure, so the switch is put back in either case.
    PlatTestSetDiskFull(true, 0);
    EXPECT_FALSE(PrfWriteProfileString(h, "GLOBAL", "USERPATH", "/tmp/"));
    EXPECT_EQ(PrfLastError(), PRF_ERROR_WRITE);
    EXPECT_FALSE(PrfWriteProfileData(h, "MAINWIN", nullptr, nullptr, 0));
    PlatTestSetDiskFull(false, 0);
    EXPECT_EQ(slurp(path), fixture());
    EXPECT_EQ(mtime_of(path).tv_sec, 1000000000);
    // The file is alone in its folder, so a half-written replacement has not been left beside it.
    EXPECT_EQ(entries(d.path), 1u);
    // The refused string and the refused deletion must both be absent from memory too, or a later
    // write would bring them to disk.
    expect_fixture_content(h);

    if (geteuid() != 0)
    {
        // The folder loses write permission while the file itself keeps it. The write fails all
        // the same, as a replacement file has to be created beside the old one.
        chmod(d.path.c_str(), 0500);
        EXPECT_FALSE(PrfWriteProfileString(h, "GLOBAL", "USERPATH", "/tmp/"));
        EXPECT_EQ(PrfLastError(), PRF_ERROR_WRITE);
        chmod(d.path.c_str(), 0700);
        EXPECT_EQ(slurp(path), fixture());
    }
    EXPECT_TRUE(PrfWriteProfileString(h, "GLOBAL", "USERPATH", "/tmp/"));
    // Just the last, successful write counts: USERPATH is added at the end and MAINWIN was never
    // removed.
    EXPECT_EQ(data_of(h, "GLOBAL", nullptr), list({"LOG_MAXFILE", "LOG_VIEWER", "USERPATH"}));
    EXPECT_TRUE(PrfCloseProfile(h));
}

TEST(ProfileFile, ChangesByAnotherWriterArePickedUp)
{
    TempDir d;
    const std::string path = d / "corvel.ini";
    HINI h = PrfOpenProfile(0, path.c_str());
    ASSERT_TRUE(PrfWriteProfileString(h, "GLOBAL", "MINE", "1"));

    // Another process replaces the file (as every writer does: a new file renamed over it).
    std::vector<PRFAPP> apps = {{"GLOBAL", {{"MINE", std::string("1\0", 2)}, {"THEIRS", std::string("2\0", 2)}}}};
    std::string image;
    ASSERT_EQ(PlatProfileImage(apps, &image), PRF_NO_ERROR);
    spill(d / "tmp", image);
    fs::rename(d / "tmp", path);

    HINI other = PrfOpenProfile(0, path.c_str()); // an open looks again
    // The value is read through the older handle: the open through other refreshed the profile
    // they share.
    EXPECT_EQ(data_of(h, "GLOBAL", "THEIRS"), std::string("2\0", 2));
    EXPECT_TRUE(PrfCloseProfile(other));

    spill(d / "tmp", Image(20).u32(0, 0xFFFFFFFFu).u32(8, 20).b); // now empty
    fs::rename(d / "tmp", path);
    EXPECT_TRUE(PrfWriteProfileString(h, "GLOBAL", "LATER", "3")); // a write looks first too
    // MINE and THEIRS must not come back. The write has to start from the file as it is now, which
    // is empty, and not from what was in memory.
    EXPECT_EQ(data_of(h, "GLOBAL", nullptr), list({"LATER"}));

    // A file deleted under a profile comes back with the next write, even one that changes nothing.
    fs::remove(path);
    EXPECT_TRUE(PrfWriteProfileString(h, "GLOBAL", "LATER", "3"));
    // The header takes 20 bytes, the application record 20, "GLOBAL" 7, the key record 24, "LATER"
    // 6 and "3" 2, each text with its NUL: 79 bytes in all.
    EXPECT_EQ(slurp(path).size(), 20u + 20 + 7 + 24 + 6 + 2);

    // A file broken by someone else is not written over.
    spill_aged(d / "tmp", "garbage");
    fs::rename(d / "tmp", path);
    EXPECT_FALSE(PrfWriteProfileString(h, "GLOBAL", "LATER", "4"));
    EXPECT_EQ(PrfLastError(), PRF_ERROR_BROKEN);
    EXPECT_EQ(slurp(path), "garbage");
    EXPECT_TRUE(PrfCloseProfile(h));
}

// Four threads write 20 different keys each to one file through separate handles. Since a write
// replaces the whole file, a change not based on the latest contents would wipe out another
// thread's key, and the final count would fall short of 80.
TEST(ProfileFile, ThreadsWriteThroughTheirOwnHandles)
{
    TempDir d;
    const std::string path = d / "corvel.ini";
    constexpr int kThreads = 4, kKeys = 20;
    // Failures are counted here and checked after the join, so one thread's trouble does not stop
    // the others.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            HINI h = PrfOpenProfile(0, path.c_str());
            for (int k = 0; k < kKeys; k++)
            {
                // The thread number makes the keys unique, K0_0 to K3_19, so no two threads
                // overwrite each other's values.
                std::string key = "K" + std::to_string(t) + "_" + std::to_string(k);
                char buf[32];
                // The key serves as its own value. A query returns the length with the NUL, so
                // K1_12 gives 6.
                if (!PrfWriteProfileString(h, "APP", key.c_str(), key.c_str()) ||
                    PrfQueryProfileString(h, "APP", key.c_str(), "", buf, sizeof buf) != key.size() + 1)
                    failures++;
            }
            if (!PrfCloseProfile(h))
                failures++;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    std::string bytes = slurp(path);
    std::vector<PRFAPP> apps;
    ASSERT_EQ(PlatProfileParse(bytes.data(), bytes.size(), &apps), PRF_NO_ERROR);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].keys.size(), (size_t)(kThreads * kKeys));
}

// ---------------------------------------------------------------------------------------------
// Calls

class ProfileApi : public ::testing::Test
{
protected:
    // Declared before the handle's use in SetUp and destroyed after TearDown, so the handle is
    // closed while its folder still exists.
    TempDir dir;
    HINI h = NULLHANDLE;
    void SetUp() override
    {
        spill(dir / "corvel.ini", fixture());
        h = PrfOpenProfile(0, (dir / "corvel.ini").c_str());
        ASSERT_NE(h, NULLHANDLE);
    }
    void TearDown() override { EXPECT_TRUE(PrfCloseProfile(h)); }
    // Parses the file directly instead of asking the handle, which shows whether a change has
    // really reached the disk.
    std::vector<PRFAPP> on_disk()
    {
        std::string bytes = slurp(dir / "corvel.ini");
        std::vector<PRFAPP> apps;
        EXPECT_EQ(PlatProfileParse(bytes.data(), bytes.size(), &apps), PRF_NO_ERROR);
        return apps;
    }
};

// A list that does not fit is cut after a whole name and still closed with its extra NUL, so a
// caller can walk it in the usual way.
TEST_F(ProfileApi, ListsComeWholeOrCutAtAName)
{
    char buf[32];
    // The filler makes a write beyond the reported length visible.
    memset(buf, '#', sizeof buf);
    ULONG len = sizeof buf;
    EXPECT_TRUE(PrfQueryProfileData(h, "GLOBAL", nullptr, buf, &len));
    EXPECT_EQ(std::string(buf, len), list({"LOG_MAXFILE", "LOG_VIEWER"}));

    // 20 bytes hold "LOG_MAXFILE\0" and the closing NUL, not the second name.
    memset(buf, '#', sizeof buf);
    len = 20;
    EXPECT_FALSE(PrfQueryProfileData(h, "GLOBAL", nullptr, buf, &len));
    EXPECT_EQ(PrfLastError(), PRF_ERROR_BUFFER_TOO_SMALL);
    // The first name takes 12 bytes and the closing NUL 1, so 13 of the 20 bytes are used. With
    // the second name the list would need 24. len comes back as 13.
    EXPECT_EQ(std::string(buf, len), list({"LOG_MAXFILE"}));
    EXPECT_EQ(buf[len], '#');

    // With a null application the key is ignored, and the list of applications is returned: 7 + 8
    // + 1 = 16 bytes.
    EXPECT_EQ(PrfQueryProfileString(h, nullptr, "ignored", "def", buf, sizeof buf), 16u);
    EXPECT_EQ(std::string(buf, 16), list({"GLOBAL", "MAINWIN"}));
    // 8 bytes are just enough for GLOBAL with its NUL and the closing NUL. With 7 the name alone
    // would fit but the list could not be closed, so the next call yields a lone NUL.
    EXPECT_EQ(PrfQueryProfileString(h, nullptr, nullptr, nullptr, buf, 8), 8u);
    EXPECT_EQ(std::string(buf, 8), list({"GLOBAL"}));
    EXPECT_EQ(PrfQueryProfileString(h, nullptr, nullptr, nullptr, buf, 7), 1u); // no whole name fits
    EXPECT_EQ(buf[0], '\0');
    // An application that does not exist has no list, so the default is given: "def" and its NUL
    // make 4.
    EXPECT_EQ(PrfQueryProfileString(h, "NOAPP", nullptr, "def", buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "def");

    ULONG size;
    EXPECT_TRUE(PrfQueryProfileSize(h, "MAINWIN", nullptr, &size));
    EXPECT_EQ(size, 11u);
}

TEST_F(ProfileApi, DeletesKeysAndApplicationsAndKeepsOrder)
{
    // Rewritten values keep their place; new ones go last; new applications too.
    ASSERT_TRUE(PrfWriteProfileString(h, "GLOBAL", "LOG_MAXFILE", "7"));
    ASSERT_TRUE(PrfWriteProfileString(h, "GLOBAL", "A_NEW", "x"));
    ASSERT_TRUE(PrfWriteProfileString(h, "AAA", "k", "v"));
    EXPECT_EQ(data_of(h, "GLOBAL", nullptr), list({"LOG_MAXFILE", "LOG_VIEWER", "A_NEW"}));
    // The order is that of arrival, not of the alphabet: AAA comes last.
    EXPECT_EQ(data_of(h, nullptr, nullptr), list({"GLOBAL", "MAINWIN", "AAA"}));

    // Names are case-sensitive.
    ASSERT_TRUE(PrfWriteProfileString(h, "global", "log_maxfile", "8"));
    EXPECT_EQ(data_of(h, "GLOBAL", "LOG_MAXFILE"), std::string("7\0", 2));
    EXPECT_EQ(data_of(h, "global", "log_maxfile"), std::string("8\0", 2));

    // A null value deletes a key, through the data call as well as through the string call.
    ASSERT_TRUE(PrfWriteProfileData(h, "GLOBAL", "LOG_VIEWER", nullptr, 0));
    ASSERT_TRUE(PrfWriteProfileString(h, "GLOBAL", "A_NEW", nullptr));
    EXPECT_EQ(data_of(h, "GLOBAL", nullptr), list({"LOG_MAXFILE"}));
    // The null key decides: the application is deleted although a value is passed along.
    ASSERT_TRUE(PrfWriteProfileData(h, "MAINWIN", nullptr, kSwp.data(), 36)); // key NULL: the application
    ASSERT_TRUE(PrfWriteProfileString(h, "global", "log_maxfile", nullptr));  // its last key: the application
    EXPECT_EQ(data_of(h, nullptr, nullptr), list({"GLOBAL", "AAA"}));

    // Reading the file shows that the deletions and the order were saved, not just held in memory.
    std::vector<PRFAPP> apps = on_disk();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].name, "GLOBAL");
    ASSERT_EQ(apps[0].keys.size(), 1u);
    EXPECT_EQ(apps[0].keys[0].value, std::string("7\0", 2));
    EXPECT_EQ(apps[1].name, "AAA");
}

TEST_F(ProfileApi, DataIsCopiedOnlyAsFarAsItGoes)
{
    // A shorter value leaves the rest of the caller's value alone.
    unsigned char v8[8];
    memset(v8, 0xEE, sizeof v8);
    ULONG len = sizeof v8;
    EXPECT_TRUE(PrfQueryProfileData(h, "GLOBAL", "LOG_MAXFILE", v8, &len));
    EXPECT_EQ(len, 4u);
    // The 4 bytes of the value are followed by 4 bytes of untouched filler; no padding or NUL is
    // added to binary data.
    EXPECT_EQ(std::string((char*)v8, 8), kFive + "\xEE\xEE\xEE\xEE");

    // A longer value fills the buffer and no byte more.
    unsigned char swp[40];
    memset(swp, 0xEE, sizeof swp);
    // The length passed in is what limits the copy. It is half the array here, so a write past
    // byte 20 would show.
    len = 20;
    EXPECT_FALSE(PrfQueryProfileData(h, "MAINWIN", "SWP", swp, &len));
    EXPECT_EQ(PrfLastError(), PRF_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 20u);
    EXPECT_EQ(std::string((char*)swp, 20), kSwp.substr(0, 20));
    EXPECT_EQ(swp[20], 0xEE);

    // A missing key writes nothing.
    memset(v8, 0xEE, sizeof v8);
    len = sizeof v8;
    // len is set to 0 on failure, while the buffer keeps its old contents.
    EXPECT_FALSE(PrfQueryProfileData(h, "GLOBAL", "NOKEY", v8, &len));
    EXPECT_EQ(PrfLastError(), PRF_ERROR_NOT_FOUND);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(v8[0], 0xEE);

    // An empty value is found and copies nothing.
    len = sizeof v8;
    EXPECT_TRUE(PrfQueryProfileData(h, "MAINWIN", "EMPTY", v8, &len));
    EXPECT_EQ(len, 0u);

    // Binary data with zeros and 0x0A bytes goes in and out unchanged.
    std::string bin("\x00\x0A\x0D\x0A\xFF\x00", 6);
    ASSERT_TRUE(PrfWriteProfileData(h, "BIN", "X", bin.data(), (ULONG)bin.size()));
    EXPECT_EQ(data_of(h, "BIN", "X"), bin);
}

TEST_F(ProfileApi, StringsHaveDefaultsAndAlwaysEndInNul)
{
    char buf[8];
    memset(buf, '#', sizeof buf);
    // epm.exe with its NUL is exactly 8 bytes, so it fits the buffer to the last byte.
    EXPECT_EQ(PrfQueryProfileString(h, "GLOBAL", "LOG_VIEWER", "x", buf, sizeof buf), 8u);
    EXPECT_STREQ(buf, "epm.exe");
    memset(buf, '#', sizeof buf);
    // A limit of 4 leaves room for 3 characters and the NUL, and the result counts both.
    EXPECT_EQ(PrfQueryProfileString(h, "GLOBAL", "LOG_VIEWER", "x", buf, 4), 4u);
    EXPECT_STREQ(buf, "epm");
    EXPECT_EQ(buf[4], '#');
    // The default is cut in the same way as a stored value. The error still reports that the key
    // was not found, which is how a caller can tell the two apart.
    EXPECT_EQ(PrfQueryProfileString(h, "GLOBAL", "MISSING", "netscape.exe", buf, sizeof buf), 8u);
    EXPECT_STREQ(buf, "netscap");
    EXPECT_EQ(PrfLastError(), PRF_ERROR_NOT_FOUND);
    // Without a default the buffer becomes an empty string and the result is 0. A key whose value
    // is empty gives 1, for its NUL.
    EXPECT_EQ(PrfQueryProfileString(h, "GLOBAL", "MISSING", nullptr, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    buf[0] = '#';
    // With no room there is not even a NUL written.
    EXPECT_EQ(PrfQueryProfileString(h, "GLOBAL", "LOG_VIEWER", "x", buf, 0), 0u);
    EXPECT_EQ(buf[0], '#');
    // A value stored without a NUL (binary) is taken whole and terminated.
    EXPECT_EQ(PrfQueryProfileString(h, "MAINWIN", "EMPTY", "x", buf, sizeof buf), 1u);
    EXPECT_STREQ(buf, "");
    ASSERT_TRUE(PrfWriteProfileData(h, "T", "raw", "abc", 3));
    // 3 stored bytes plus the NUL that the call adds.
    EXPECT_EQ(PrfQueryProfileString(h, "T", "raw", "x", buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "abc");
    // Strings are stored with their NUL.
    ASSERT_TRUE(PrfWriteProfileString(h, "T", "s", ""));
    EXPECT_EQ(data_of(h, "T", "s"), std::string(1, '\0'));
    // A handle that is not a profile still gives the default.
    EXPECT_EQ(PrfQueryProfileString(NULLHANDLE, "GLOBAL", "LOG_VIEWER", "epm.exe", buf, sizeof buf), 8u);
    EXPECT_STREQ(buf, "epm.exe");
    EXPECT_EQ(PrfLastError(), PRF_ERROR_INVALID_HANDLE);
}

TEST_F(ProfileApi, IntegersAreReadFromText)
{
    // Leading blanks and a sign are accepted, and reading stops at the first character that is not
    // a digit, so "  -17x" gives -17. Text without a number gives the caller's default, -1 here,
    // and a number out of range is held at the nearest limit.
    struct
    {
        const char* text;
        LONG want;
    } cases[] = {
        {"42", 42},       {"  -17x", -17},  {"+5", 5},   {"0", 0}, {"abc", -1}, {"", -1},
        {"-", -1},        {"99999999999999999999999", LONG_MAX}, {"-99999999999999999999999", LONG_MIN},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(PrfWriteProfileString(h, "INT", "v", c.text));
        EXPECT_EQ(PrfQueryProfileInt(h, "INT", "v", -1), c.want);
    }
    EXPECT_EQ(PrfQueryProfileInt(h, "INT", "missing", 7), 7);
    ASSERT_TRUE(PrfWriteProfileData(h, "INT", "raw", "12", 2)); // no NUL stored
    // The stored bytes are just "12", so the conversion must end at the value's length and not
    // look for a NUL behind it.
    EXPECT_EQ(PrfQueryProfileInt(h, "INT", "raw", -1), 12);
}

TEST_F(ProfileApi, BadArgumentsFailWithoutWriting)
{
    // Longer than the 65535 that the format's 16-bit length fields can express.
    std::string big(70000, 'x');
    struct
    {
        const char* what;
        // The calls have different signatures, so each is wrapped in a function without arguments.
        // The lambdas use h and big by reference and run while both are alive.
        std::function<BOOL()> call;
        ULONG error;
    } cases[] = {
        {"app NULL", [&] { return PrfWriteProfileString(h, nullptr, "k", "v"); }, PRF_ERROR_INVALID_PARAMETER},
        {"empty app", [&] { return PrfWriteProfileString(h, "", "k", "v"); }, PRF_ERROR_INVALID_PARAMETER},
        {"empty key", [&] { return PrfWriteProfileString(h, "A", "", "v"); }, PRF_ERROR_INVALID_PARAMETER},
        {"long value", [&] { return PrfWriteProfileData(h, "A", "k", big.data(), 65536); }, PRF_ERROR_TOO_LONG},
        {"long string", [&] { return PrfWriteProfileString(h, "A", "k", big.c_str()); }, PRF_ERROR_TOO_LONG},
        {"long key", [&] { return PrfWriteProfileString(h, "A", big.c_str(), "v"); }, PRF_ERROR_TOO_LONG},
        {"not a handle", [&] { return PrfWriteProfileString(h + 1000, "A", "k", "v"); }, PRF_ERROR_INVALID_HANDLE},
        {"system handle", [&] { return PrfCloseProfile(HINI_USERPROFILE); }, PRF_ERROR_INVALID_HANDLE},
        {"no buffer", [&] {
             ULONG len = 4;
             return PrfQueryProfileData(h, "GLOBAL", "LOG_MAXFILE", nullptr, &len);
         }, PRF_ERROR_INVALID_PARAMETER},
        {"no size", [&] { return PrfQueryProfileSize(h, "GLOBAL", "LOG_MAXFILE", nullptr); },
         PRF_ERROR_INVALID_PARAMETER},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        // The error is read straight after the call, before another profile call can change it.
        EXPECT_EQ(PrfLastError(), c.error);
    }
    EXPECT_EQ(slurp(dir / "corvel.ini"), fixture());
    // Paired with the refused 65536 above, this fixes the limit from both sides.
    EXPECT_TRUE(PrfWriteProfileData(h, "A", "k", big.data(), 65535)); // the largest value
    EXPECT_EQ(data_of(h, "A", "k").size(), 65535u);
}

// ---------------------------------------------------------------------------------------------
// The system profile

namespace {

// Points the system profile at a fresh folder (not yet created) in the C locale.
struct SystemProfileHome
{
    // The initialisers below run in the order of declaration and before the constructor's body, so
    // the old settings are read before they are changed. dir must come first, since home and data
    // are built from it.
    TempDir dir;
    std::string home = dir / "config/corvel";
    const char* old_lc = getenv("LC_ALL");
    // The text is copied because setenv may invalidate what getenv returned. Afterwards the old
    // pointers serve just to tell a variable that was unset from one that had a value.
    std::string saved_lc = old_lc ? old_lc : "";
    std::string data = dir / "data";
    const char* old_data = getenv("XDG_DATA_HOME");
    std::string saved_data = old_data ? old_data : "";
    const char* old_store = getenv("CORVEL_MAILSTORE");
    std::string saved_store = old_store ? old_store : "";
    SystemProfileHome()
    {
        setenv("CORVEL_CONFIG_HOME", home.c_str(), 1);
        setenv("LC_ALL", "C", 1);
        // Keeps the default mail store inside the temporary folder. CORVEL_MAILSTORE is removed
        // next so that a value from the user's own session cannot take its place.
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        unsetenv("CORVEL_MAILSTORE");
    }
    ~SystemProfileHome()
    {
        unsetenv("CORVEL_CONFIG_HOME");
        if (old_data)
            setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        // The constructor unset this variable, so there is something to do only if it had a value
        // before.
        if (old_store)
            setenv("CORVEL_MAILSTORE", saved_store.c_str(), 1);
        if (old_lc)
            setenv("LC_ALL", saved_lc.c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
};

std::string text_of(HINI h, const char* app, const char* key)
{
    // A value longer than 299 characters would be cut. "<missing>" is the default passed to the
    // query, so it also comes back when the profile cannot be read at all.
    char buf[300];
    PrfQueryProfileString(h, app, key, "<missing>", buf, sizeof buf);
    return buf;
}

} // namespace

TEST(ProfileSystem, IsCreatedWithLocaleValues)
{
    // Must come before the first profile call, as the calls find the system profile through the
    // variables it sets.
    SystemProfileHome env;
    // The folder does not exist yet; the first query below creates it along with the profile.
    EXPECT_EQ(PlatSystemProfilePath(), env.home + "/os2.ini");
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "iDate"), "0"); // C: %m/%d/%y
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "iTime"), "1"); // C: %H:%M:%S
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "iLzero"), "1");
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "s1159"), "AM");
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "s2359"), "PM");
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "sDate"), "/");
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "sTime"), ":");
    // The three handle names used in this test all lead to the one profile.
    EXPECT_EQ(text_of(HINI_SYSTEMPROFILE, "PM_SystemFonts", "WindowText"), "9.DejaVu Sans");
    EXPECT_EQ(text_of(HINI_PROFILE, "PM_SystemFonts", "DefaultFont"), "9.DejaVu Sans");
    // The install root is the folder of the running program, with links resolved.
    EXPECT_EQ(text_of(HINI_USERPROFILE, "Corvel3", "InstallRoot"),
              fs::canonical("/proc/self/exe").parent_path().string());
    // The set-up records the default mail store and makes it, private.
    EXPECT_EQ(text_of(HINI_USERPROFILE, "Corvel3", "InstallMailstore"), env.data + "/corvel/mail");
    struct stat store_st;
    ASSERT_EQ(stat((env.data + "/corvel/mail").c_str(), &store_st), 0);
    EXPECT_TRUE(S_ISDIR(store_st.st_mode));
    // The mode bits are compared exactly: the owner has full access and nobody else has any.
    EXPECT_EQ(store_st.st_mode & 0777, 0700u);
    // The set-up does not create this application; the end of the test adds it by a write.
    EXPECT_EQ(data_of(HINI_USERPROFILE, "WPURLDEFAULTSETTINGS", nullptr), "<missing>");
    // The client reads the digits as 4 bytes; the stored text is the digit and its NUL.
    char digits[4] = {'#', '#', '#', '#'};
    ULONG len = 4;
    EXPECT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, "PM_National", "iDate", digits, &len));
    // Two bytes are stored and two of the filler remain, so a client that reads 4 bytes must not
    // expect the rest to be zero.
    EXPECT_EQ(std::string(digits, 4), std::string("0\0##", 4));

    struct stat st;
    ASSERT_EQ(stat(env.home.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string bytes = slurp(env.home + "/os2.ini");
    std::vector<PRFAPP> apps;
    ASSERT_EQ(PlatProfileParse(bytes.data(), bytes.size(), &apps), PRF_NO_ERROR);
    // The three applications the set-up fills in: PM_National, PM_SystemFonts and Corvel3. The 7
    // keys of the first are those queried above.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].name, "PM_National");
    EXPECT_EQ(apps[0].keys.size(), 7u);

    // The system profile takes writes like any other, and an open of its file shares them.
    EXPECT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "WPURLDEFAULTSETTINGS", "DefaultMailExe", "x"));
    HINI h = PrfOpenProfile(0, (env.home + "/os2.ini").c_str());
    // The write went through the system handle and is read through an ordinary one, so both must
    // share one profile.
    EXPECT_EQ(text_of(h, "WPURLDEFAULTSETTINGS", "DefaultMailExe"), "x");
    EXPECT_TRUE(PrfCloseProfile(h));
}

TEST(ProfileSystem, FillsOnlyTheApplicationsItLacks)
{
    SystemProfileHome env;
    // The file has to be in place before the first query, because that is when the set-up looks at
    // it.
    fs::create_directories(env.home);
    std::vector<PRFAPP> apps = {{"PM_National", {{"iDate", std::string("1\0", 2)}}},
                                {"Other", {{"k", "v"}}}};
    std::string image;
    ASSERT_EQ(PlatProfileImage(apps, &image), PRF_NO_ERROR);
    spill(env.home + "/os2.ini", image);
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "iDate"), "1");
    // An application that exists is left as it is, even if incomplete: iDate keeps its 1 and iTime
    // is not added. The applications that are absent go after the existing ones.
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "iTime"), "<missing>");
    EXPECT_EQ(text_of(HINI_USERPROFILE, "Other", "k"), "v");
    EXPECT_EQ(data_of(HINI_USERPROFILE, nullptr, nullptr),
              list({"PM_National", "Other", "PM_SystemFonts", "Corvel3"}));
}

TEST(ProfileSystem, BrokenFileIsLeftAloneAndDefaultsAnswer)
{
    SystemProfileHome env;
    fs::create_directories(env.home);
    spill_aged(env.home + "/os2.ini", "not a profile");
    // The answer is the default passed by the caller. The set-up must not put its own values over
    // a file it cannot read.
    EXPECT_EQ(text_of(HINI_USERPROFILE, "PM_National", "sDate"), "<missing>");
    EXPECT_EQ(PrfLastError(), PRF_ERROR_BROKEN);
    EXPECT_FALSE(PrfWriteProfileString(HINI_USERPROFILE, "PM_National", "sDate", "."));
    EXPECT_EQ(slurp(env.home + "/os2.ini"), "not a profile");
    // The old time shows that the file was not even rewritten with the same bytes.
    EXPECT_EQ(mtime_of(env.home + "/os2.ini").tv_sec, 1000000000);
}

TEST(ProfileSystem, NationalValuesFollowTheLocaleFormats)
{
    struct
    {
        // The marker texts may be null or empty, and both then give AM and PM.
        const char *d_fmt, *t_fmt, *am, *pm;
        // The expected values follow declaration order: iDate, iTime, iLzero, s1159, s2359, sDate,
        // sTime. iDate is 0 with the month first, 1 with the day first and 2 with the year first;
        // iTime is 0 for a 12-hour clock and 1 for 24 hours. iLzero follows the date alone: %D
        // with the hour %l still gives 1, while %e with %H gives 0.
        PrfNational want;
    } cases[] = {
        {"%m/%d/%Y", "%r", "AM", "PM", {"0", "0", "1", "AM", "PM", "/", ":"}},   // en_US
        {"%d.%m.%Y", "%T", "", "", {"1", "1", "1", "AM", "PM", ".", ":"}},       // de_DE
        {"%Y-%m-%d", "%H:%M:%S", "", "", {"2", "1", "1", "AM", "PM", "-", ":"}}, // sv_SE
        {"%F", "%R", "", "", {"2", "1", "1", "AM", "PM", "-", ":"}},
        {"%D", "%l.%M %p", "am", "pm", {"0", "0", "1", "am", "pm", "/", "."}},
        {"%e/%m/%y", "%H.%M.%S", "", "", {"1", "1", "0", "AM", "PM", "/", "."}},
        {"%-d/%-m/%Y", "%k:%M", "", "", {"1", "1", "0", "AM", "PM", "/", ":"}},
        {"%Y. %m. %d.", "%H:%M:%S", "", "", {"2", "1", "1", "AM", "PM", ".", ":"}},          // hu_HU
        // ja_JP: marks that are not one ASCII character give way to the defaults
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M\xE5\x88\x86", "\xE5\x8D\x88\xE5\x89\x8D",
         "\xE5\x8D\x88\xE5\xBE\x8C",
         {"2", "1", "1", "\xE5\x8D\x88\xE5\x89\x8D", "\xE5\x8D\x88\xE5\xBE\x8C", "-", ":"}},
        {"%Od/%Om/%EY", "%H:%M", "a very long morning marker", "",
         {"1", "1", "1", "a very long mor", "PM", "/", ":"}},
        {"", "", nullptr, nullptr, {"0", "1", "1", "AM", "PM", "-", ":"}},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.d_fmt) + " | " + c.t_fmt);
        // The third format is what %r stands for, so the case that uses %r gets its 12-hour clock
        // and its colon from here.
        PrfNational n = prf_national_from_formats(c.d_fmt, c.t_fmt, "%I:%M:%S %p", c.am, c.pm);
        EXPECT_EQ(n.iDate, c.want.iDate);
        EXPECT_EQ(n.iTime, c.want.iTime);
        EXPECT_EQ(n.iLzero, c.want.iLzero);
        EXPECT_EQ(n.s1159, c.want.s1159);
        EXPECT_EQ(n.s2359, c.want.s2359);
        EXPECT_EQ(n.sDate, c.want.sDate);
        EXPECT_EQ(n.sTime, c.want.sTime);
    }
    // A marker is cut at 15 bytes without splitting a UTF-8 character.
    std::string e8;
    // Each character takes 2 bytes, 16 in all. A cut at 15 would split the eighth, so 7 characters
    // remain, which is 14 bytes.
    for (int i = 0; i < 8; i++)
        e8 += "\xC3\xA9";
    EXPECT_EQ(prf_national_from_formats("", "", "", e8.c_str(), "").s1159, e8.substr(0, 14));
}
