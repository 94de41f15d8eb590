// A fresh folder as the current directory, the program log running into it, and the UTF-8
// user code page: the setting of the codec tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "platform/uni/uni.h"

class CodecTest : public ::testing::Test
{
protected:
    std::filesystem::path dir;
    std::filesystem::path old_cwd;
    GlobalSettings saved = g_global;
    bool log_running = false;

    void SetUp() override
    {
        char tmpl[] = "/tmp/corvel-codec-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directory(dir / "rt");
        setenv("CORVEL_RUNTIME_DIR", (dir / "rt").c_str(), 1);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        g_global.charset = 1;
        g_global.noenc = 0;
        ASSERT_EQ(PlatSetProcessCodePage(1208), ULS_SUCCESS);
        log_defaults(&g_log);
        log_init(&g_log, 4);
        log_running = true;
    }

    void TearDown() override
    {
        if (log_running)
            log_shutdown(&g_log);
        g_global = saved;
        PlatSetProcessCodePage(0);
        std::filesystem::current_path(old_cwd);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Stops the log and returns what it holds.
    std::string log_text()
    {
        if (log_running)
            log_shutdown(&g_log);
        log_running = false;
        return slurp(dir / "logfile.log");
    }

    static std::string slurp(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static void spit(const std::filesystem::path& p, const std::string& data)
    {
        std::ofstream(p, std::ios::binary) << data;
    }

    // What a writer puts into a binary memory stream.
    template <typename F>
    static std::string capture(F&& write)
    {
        char* buf = nullptr;
        size_t len = 0;
        FILE* f = open_memstream(&buf, &len);
        write(f);
        std::fclose(f);
        std::string s(buf, len);
        std::free(buf);
        return s;
    }
};
