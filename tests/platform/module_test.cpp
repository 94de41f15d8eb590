/*
 * Loads shared libraries through DosLoadModule under DLL names and Linux paths, looks up entries
 * with DosQueryProcAddr and checks what failures leave in the output arguments. Most tests need
 * zlib on the machine, and the one that loads it by path skips itself when it finds no copy. A
 * handle is good from its load until DosFreeModule and must stay refused afterwards, even when the
 * module is loaded again. The last test runs a separate tool, because missing modules are reported
 * once per process and an earlier test could have used up the report.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "tests/platform/xcpt_tool_run.h"

namespace {

typedef const char* (*PFN_ZLIBVERSION)();

// Frees the module when the scope ends, also when a failed ASSERT leaves the test early. A handle
// of 0 means that nothing was loaded.
struct ModuleGuard
{
    HMODULE h = 0;
    ~ModuleGuard()
    {
        if (h)
            DosFreeModule(h);
    }
};

} // namespace

TEST(Module, MappedNamesLoadZlibAndEntriesResolveWithoutUnderscore)
{
    for (const char* name : {"zlib.dll", "ZLIB.DLL", "zlib", "Zlib"})
    {
        SCOPED_TRACE(name);
        // The buffer starts with text so that a successful load is seen to clear it.
        char fail[64] = "x";
        ModuleGuard m;
        ASSERT_EQ(DosLoadModule(fail, sizeof fail, name, &m.h), NO_ERROR);
        EXPECT_NE(m.h, 0u);
        EXPECT_STREQ(fail, "");
        void* p = nullptr;
        // The entry is asked for with a leading underscore, although the library exports it
        // without one. The plain name further down must lead to the same address.
        ASSERT_EQ(DosQueryProcAddr(m.h, 0, "_zlibVersion", &p), NO_ERROR);
        ASSERT_NE(p, nullptr);
        const char* v = reinterpret_cast<PFN_ZLIBVERSION>(p)();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[0], '1'); // zlib 1.x
        void* q = nullptr;
        EXPECT_EQ(DosQueryProcAddr(m.h, 0, "zlibVersion", &q), NO_ERROR);
        EXPECT_EQ(q, p);
        for (const char* e : {"_gzopen", "_gzclose", "_gzread", "_gzwrite"})
        {
            void* g = nullptr;
            EXPECT_EQ(DosQueryProcAddr(m.h, 0, e, &g), NO_ERROR) << e;
            EXPECT_NE(g, nullptr) << e;
        }
    }
}

TEST(Module, MissingEntryIsProcNotFound)
{
    ModuleGuard m;
    // A caller that does not want the failing name may pass a null buffer of size 0.
    ASSERT_EQ(DosLoadModule(nullptr, 0, "zlib.dll", &m.h), NO_ERROR);
    // The pointer starts as non-null so that the failed lookup is seen to reset it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(DosQueryProcAddr(m.h, 0, "_noSuchEntryHere", &p), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(DosQueryProcAddr(m.h, 0, "noSuchEntryHere", &p), ERROR_PROC_NOT_FOUND);
    // With its underscore taken off, this name is empty and still has to fail like any unknown
    // entry.
    EXPECT_EQ(DosQueryProcAddr(m.h, 0, "_", &p), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(DosQueryProcAddr(m.h, 0, nullptr, &p), ERROR_PROC_NOT_FOUND);
}

TEST(Module, ModulesWithoutLinuxLibraryFailWithTheirName)
{
    for (const char* name : {"mciapi.dll", "MCIAPI.DLL", "EXCEPTQ", "exceptq.dll", "C:\\CORVEL\\EXCEPTQ.DLL",
                             "no_such_module_here.dll", "/no/such/dir/libfoo.so"})
    {
        SCOPED_TRACE(name);
        char fail[260];
        // Without zero bytes in the buffer, the string comparison below holds only if the call
        // writes the terminator itself.
        std::memset(fail, 'x', sizeof fail);
        // A failed load must set the handle to 0, so it starts as something else.
        HMODULE h = 77;
        EXPECT_EQ(DosLoadModule(fail, sizeof fail, name, &h), ERROR_MOD_NOT_FOUND);
        EXPECT_EQ(h, 0u);
        // The name comes back exactly as asked for, with its case, folder and extension, and not
        // as the library name that was tried.
        EXPECT_STREQ(fail, name);
    }
}

TEST(Module, FailnameIsCutToItsBuffer)
{
    // Five bytes hold four letters and the terminator, so "EXCEPTQ" is cut to "EXCE".
    char fail[5];
    std::memset(fail, 'x', sizeof fail);
    HMODULE h;
    EXPECT_EQ(DosLoadModule(fail, sizeof fail, "EXCEPTQ", &h), ERROR_MOD_NOT_FOUND);
    EXPECT_STREQ(fail, "EXCE");
}

TEST(Module, UnmappedDllNamesAndPathsFindLibraries)
{
    // "z.dll" -> "libz.so" (the development link, when installed); a path as given.
    char fail[64];
    std::string path;
    // The folder depends on the distribution and the processor, so the first readable candidate is
    // taken.
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1",
                          "/usr/lib/aarch64-linux-gnu/libz.so.1", "/usr/lib/libz.so.1"})
        if (access(p, R_OK) == 0)
        {
            path = p;
            break;
        }
    if (path.empty())
        GTEST_SKIP() << "libz.so.1 not found in the usual folders";
    ModuleGuard m;
    ASSERT_EQ(DosLoadModule(fail, sizeof fail, path.c_str(), &m.h), NO_ERROR);
    void* p = nullptr;
    EXPECT_EQ(DosQueryProcAddr(m.h, 0, "_gzopen", &p), NO_ERROR);
    char name[512];
    ASSERT_EQ(DosQueryModuleName(m.h, sizeof name, name), NO_ERROR);
    // Only a part of the name is compared, which leaves room for a version suffix or another
    // folder.
    EXPECT_NE(std::string(name).find("libz.so"), std::string::npos) << name;

    // Backslashes are separators.
    std::string dos = path;
    for (char& c : dos)
        if (c == '/')
            c = '\\';
    ModuleGuard m2;
    EXPECT_EQ(DosLoadModule(fail, sizeof fail, dos.c_str(), &m2.h), NO_ERROR) << dos;

    if (access((path.substr(0, path.rfind('/')) + "/libz.so").c_str(), R_OK) == 0)
    {
        ModuleGuard m3;
        EXPECT_EQ(DosLoadModule(fail, sizeof fail, "z.dll", &m3.h), NO_ERROR);
    }
}

TEST(Module, BadHandlesAreRefused)
{
    // No guard here, since the test frees the handle itself and goes on using the dead value.
    HMODULE h = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, "zlib.dll", &h), NO_ERROR);
    void* p = nullptr;
    char name[512];
    EXPECT_EQ(DosFreeModule(h), NO_ERROR);
    // The freed handle, and handles that never were.
    for (HMODULE bad : {h, (HMODULE)0, (HMODULE)0xFFFF, (HMODULE)12345678})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DosQueryProcAddr(bad, 0, "_zlibVersion", &p), ERROR_INVALID_HANDLE);
        // Zero is left out because DosQueryModuleName takes it as the running program and
        // succeeds.
        if (bad)
        {
            EXPECT_EQ(DosFreeModule(bad), ERROR_INVALID_HANDLE);
            EXPECT_EQ(DosQueryModuleName(bad, sizeof name, name), ERROR_INVALID_HANDLE);
        }
    }
    // A new load in the freed slot gets another handle; the old one stays dead.
    ModuleGuard m;
    ASSERT_EQ(DosLoadModule(nullptr, 0, "zlib.dll", &m.h), NO_ERROR);
    // If the value were given again, a caller still holding the old handle would reach the new
    // module unnoticed.
    EXPECT_NE(m.h, h);
    EXPECT_EQ(DosQueryProcAddr(h, 0, "_zlibVersion", &p), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryProcAddr(m.h, 0, "_zlibVersion", &p), NO_ERROR);
}

TEST(Module, ArgumentsAreChecked)
{
    HMODULE h;
    EXPECT_EQ(DosLoadModule(nullptr, 0, nullptr, &h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosLoadModule(nullptr, 0, "", &h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosLoadModule(nullptr, 0, "zlib.dll", nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Module, NameOfTheRunningProgram)
{
    char buf[4096];
    ASSERT_EQ(DosQueryModuleName(0, sizeof buf, buf), NO_ERROR);
    char want[4096];
    // readlink does not terminate its result, so one byte is kept back for the zero added below.
    ssize_t n = readlink("/proc/self/exe", want, sizeof want - 1);
    ASSERT_GT(n, 0);
    want[n] = '\0';
    EXPECT_STREQ(buf, want);
    EXPECT_EQ(buf[0], '/');
    char small[4];
    EXPECT_EQ(DosQueryModuleName(0, sizeof small, small), ERROR_BUFFER_OVERFLOW);
}

TEST(Module, MissingModulesAreReportedOncePerProcess)
{
    // No wave player on any machine: the one named does not exist.
    ToolRun r = run_tool("mod_unavailable", {}, {"CORVEL_APLAY=/nonexistent/aplay"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_NE(r.out.find("EXCEPTQ 126 EXCEPTQ\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mciapi.dll 126 mciapi.dll\n"), std::string::npos) << r.out;
    // One line for each module, whatever the name it was asked for by; none for the crash
    // reporter, whose absence the client logs itself.
    auto count = [&](const std::string& s) {
        size_t n = 0;
        for (size_t p = r.err.find(s); p != std::string::npos; p = r.err.find(s, p + 1))
            n++;
        return n;
    };
    // One line end in the whole error output means one report in total, so a second report under
    // another spelling would fail here.
    EXPECT_EQ(count("\n"), 1u) << r.err;
    EXPECT_EQ(count("exceptq"), 0u) << r.err;
    EXPECT_EQ(count("module mciapi (wave file player) is not available on this system\n"), 1u) << r.err;
}
