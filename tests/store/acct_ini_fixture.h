// A fresh mail store folder as the current directory with the program log running, a private
// runtime folder and a private configuration folder (where the secret key lives).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "platform/dos/dos.h"

class AcctIniTest : public ::testing::Test
{
protected:
    std::filesystem::path store;
    std::filesystem::path config; // CORVEL_CONFIG_HOME
    std::filesystem::path old_cwd;

    void SetUp() override
    {
        char tmpl[] = "/tmp/corvel-ini-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        store = tmpl;
        std::filesystem::create_directory(store / "rt");
        setenv("CORVEL_RUNTIME_DIR", (store / "rt").c_str(), 1);
        config = store / "config" / "corvel";
        setenv("CORVEL_CONFIG_HOME", config.c_str(), 1);
        setenv("CORVEL_MAILSTORE", "", 1); // no recorded default mail store
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(store);
        g_global = GlobalSettings{};
        log_defaults(&g_log);
        log_init(&g_log, 4);
    }

    void TearDown() override
    {
        log_shutdown(&g_log);
        PlatTestSetDiskFull(false, 0);
        unsetenv("CORVEL_CONFIG_HOME");
        unsetenv("CORVEL_MAILSTORE");
        std::filesystem::current_path(old_cwd);
        std::error_code ec;
        std::filesystem::remove_all(store, ec);
    }

    // Stops the log and returns what it holds.
    std::string log_text()
    {
        log_shutdown(&g_log);
        return slurp(store / "logfile.log");
    }

    static std::string slurp(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static void spill(const std::filesystem::path& p, const std::string& data)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
    }
};
