// Unit-test helpers of the sender: a fresh run state, a private folder for input files, and a
// memory stream standing for the message file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/uni/uni.h"
#include "sender/sender.h"
#include "sender_fixture.h"

namespace corvsend_test {

class SenderUnit : public ::testing::Test
{
protected:
    fs::path dir;

    void SetUp() override
    {
        SendJobReset();
        char tmpl[] = "/tmp/corvsend-unit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override
    {
        PlatSetProcessCodePage(0);
        SendJobReset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string input(const std::string& name, const std::string& content)
    {
        fs::path p = dir / name;
        spill(p, content);
        return p.string();
    }

    // What an encoder writes for a file path.
    template <typename Fn>
    static std::string output_of(Fn fn, const std::string& path)
    {
        char* buf = nullptr;
        size_t len = 0;
        FILE* out = open_memstream(&buf, &len);
        fn(path.c_str(), out);
        std::fclose(out);
        std::string s(buf, len);
        free(buf);
        return s;
    }
};

} // namespace corvsend_test
