// Charset aliases: csetalii.db, the list, and the name lookup that consults it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/filedir.h"
#include "core/settings.h"
#include "format/charset.h"
#include "format/csalias.h"

namespace {

namespace fs = std::filesystem;

class ConvertAliasTest : public ::testing::Test
{
protected:
    fs::path tools;
    const int saved_charset = g_global.charset, saved_noenc = g_global.noenc;

    void SetUp() override
    {
        char tmpl[] = "/tmp/corvel-alias-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tools = tmpl;
        FileDirSetKindDir(FDK_TOOLS, tools.c_str());
        g_global.charset = 1;
        write("");
        ASSERT_EQ(ConvertAliasLoad(), 0); // an empty list to start from
    }
    void TearDown() override
    {
        write("");
        ConvertAliasLoad();
        g_global.charset = saved_charset;
        g_global.noenc = saved_noenc;
        std::error_code ec;
        fs::remove_all(tools, ec);
    }
    fs::path file() const { return tools / "csetalii.db"; }
    void write(const std::string& s) const { std::ofstream(file(), std::ios::binary) << s; }
    // The file as a text stream reads it (it is written with CR LF).
    std::string read() const
    {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s, raw = ss.str();
        for (size_t i = 0; i < raw.size(); i++)
            if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
                s += raw[i];
        return s;
    }
    // Every alias of a row, through ConvertAliasNext.
    static std::vector<std::string> aliases(int row)
    {
        std::vector<std::string> r;
        char buf[64];
        // A row's first call makes its cursor and hands out its first alias, reset or not.
        if (ConvertAliasNext(row, buf, sizeof buf, 1) == 1)
            r.push_back(buf);
        while (ConvertAliasNext(row, buf, sizeof buf, 0) == 1)
            r.push_back(buf);
        return r;
    }
};

TEST_F(ConvertAliasTest, LoadReadsSectionsAndFirstWords)
{
    write("; a comment\n"
          "before-any-section\n"
          "[iso-8859-1]\n"
          "latin1\n"
          "  l1 ; comment\r\n"
          "\n"
          "   ; indented comment\n"
          "[ISO-2022-JP]\n"
          "\tcsISO2022JP\n"
          "[nonsense]\n"
          "whatever\n"
          "[shift-jis\n" // no closing bracket: the name runs to the end of the line
          "shift_jis\n"
          "[latin1]\n" // resolved through the aliases loaded so far
          "iso_8859-1\n");
    EXPECT_EQ(ConvertAliasLoad(), 6);
    EXPECT_EQ(aliases(2), (std::vector<std::string>{"latin1", "l1", "iso_8859-1"}));
    EXPECT_EQ(aliases(27), std::vector<std::string>{"csISO2022JP"});
    EXPECT_EQ(aliases(1), std::vector<std::string>{"whatever"}); // the default row
    EXPECT_EQ(aliases(28), std::vector<std::string>{"shift_jis"});
    int row = -1;
    EXPECT_EQ(ConvertCharsetFromName("LATIN1", &row), 1);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(ConvertCharsetFromName("Shift_JIS", &row), 25);
    EXPECT_EQ(row, 28);
    EXPECT_EQ(ConvertCharsetFromName("l1", &row), 100); // two characters: the table's rule first
    EXPECT_EQ(ConvertAliasFind("L1"), 2);
    EXPECT_EQ(ConvertAliasFind("before-any-section"), -1);
    EXPECT_EQ(ConvertAliasFind(nullptr), -1);
    // A line longer than 255 bytes is read in pieces, each a line of its own.
    write("[koi8-r]\n" + std::string(255, 'k') + "tail\n");
    EXPECT_EQ(ConvertAliasLoad(), 2);
    EXPECT_EQ(ConvertAliasFind("tail"), 23);
}

TEST_F(ConvertAliasTest, MissingFileIsCreatedEmpty)
{
    fs::remove(file());
    EXPECT_EQ(ConvertAliasLoad(), 0);
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(fs::file_size(file()), 0u);
    FileDirSetKindDir(FDK_TOOLS, (tools / "no" / "such").c_str());
    EXPECT_EQ(ConvertAliasLoad(), -1);
    EXPECT_EQ(ConvertAliasSave(), -1);
    FileDirSetKindDir(FDK_TOOLS, tools.c_str());
}

TEST_F(ConvertAliasTest, SaveWritesOneSectionPerAliasAndReadsBack)
{
    EXPECT_EQ(ConvertAliasAdd(2, "latin1"), 1);
    EXPECT_EQ(ConvertAliasAdd(27, "csISO2022JP"), 2);
    EXPECT_EQ(ConvertAliasAdd(2, "l1"), 3);
    EXPECT_EQ(ConvertAliasAdd(33, "beyond"), 4); // written as the default row
    EXPECT_EQ(ConvertAliasSave(), 0);
    std::string text = read();
    ASSERT_EQ(text.rfind(";\n; Filename: " + file().string() + "\n", 0), 0u) << text;
    size_t changed = text.find("; Changed: ");
    ASSERT_NE(changed, std::string::npos);
    EXPECT_EQ(text.substr(changed + 11 + 19, 4), "\n;\n\n"); // "YYYY-MM-DD HH:MM:SS"
    EXPECT_EQ(text.substr(changed + 11 + 19 + 3),
              "\n[iso-8859-1]\n  latin1\n"
              "\n[iso-2022-jp]\n  csISO2022JP\n"
              "\n[iso-8859-1]\n  l1\n"
              "\n[utf-8]\n  beyond\n");
    EXPECT_EQ(ConvertAliasLoad(), 4);
    EXPECT_EQ(aliases(2), (std::vector<std::string>{"latin1", "l1"}));
    EXPECT_EQ(aliases(27), std::vector<std::string>{"csISO2022JP"});
    EXPECT_EQ(aliases(1), std::vector<std::string>{"beyond"});
}

TEST_F(ConvertAliasTest, AddAndNext)
{
    EXPECT_EQ(ConvertAliasAdd(34, "x"), -1);
    EXPECT_EQ(ConvertAliasAdd(-1, "x"), -1);
    EXPECT_EQ(ConvertAliasAdd(2, nullptr), -1);
    ConvertAliasAdd(5, "a");
    ConvertAliasAdd(6, "other");
    ConvertAliasAdd(5, "bravo");
    char buf[4] = "zz";
    EXPECT_EQ(ConvertAliasNext(5, buf, sizeof buf, 0), 1);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(ConvertAliasNext(5, buf, sizeof buf, 0), 1);
    EXPECT_STREQ(buf, "bra"); // cut to the buffer
    EXPECT_EQ(ConvertAliasNext(5, buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ConvertAliasNext(5, buf, sizeof buf, 0), 1);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(ConvertAliasNext(5, buf, sizeof buf, 1), 0); // reset
    EXPECT_EQ(ConvertAliasNext(5, buf, sizeof buf, 0), 1);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(ConvertAliasNext(7, buf, sizeof buf, 0), 0);
    EXPECT_EQ(ConvertAliasNext(34, buf, sizeof buf, 0), -1);
    // An alias of row 33 stands for the default row.
    ConvertAliasAdd(33, "beyond");
    g_global.charset = 2;
    int row = -1;
    EXPECT_EQ(ConvertCharsetFromName("beyond", &row), 1);
    EXPECT_EQ(row, 2);
}

// Lookups on other threads meet a list that the main thread reloads.
TEST_F(ConvertAliasTest, LookupsWhileTheListChanges)
{
    write("[iso-8859-2]\nlatin2\nl2x\n");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&] {
            while (!stop)
            {
                int id = ConvertCharsetFromName("LATIN2", nullptr);
                if (id != 2 && id != 100)
                    wrong++;
            }
        });
    for (int i = 0; i < 200; i++)
    {
        ConvertAliasLoad();
        ConvertAliasAdd(4, "latin3"); // iso-8859-3
    }
    stop = true;
    for (auto& th : readers)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ConvertCharsetFromName("latin3", nullptr), 3);
}

} // namespace
