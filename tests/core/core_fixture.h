// A fresh mail store folder as the current directory, and a private runtime folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class MailStoreTest : public ::testing::Test
{
protected:
    std::filesystem::path store;
    std::filesystem::path old_cwd;

    void SetUp() override
    {
        char tmpl[] = "/tmp/corvel-store-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        store = tmpl;
        std::filesystem::create_directory(store / "rt");
        setenv("CORVEL_RUNTIME_DIR", (store / "rt").c_str(), 1);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(store);
        PrepareStore();
    }

    // Called once the empty store is the current directory (a test may lay it out first).
    virtual void PrepareStore() {}

    void TearDown() override
    {
        std::filesystem::current_path(old_cwd);
        std::error_code ec;
        std::filesystem::remove_all(store, ec);
    }

    static std::string slurp(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};
