// Rewriting of cid: references: what counts as a reference, the file addresses written, and
// whole rewrites against a message with parts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "core/filedir.h"
#include "format/cid.h"
#include "format/encode.h"
#include "tests/format/mime_fixture.h"
#include "tests/format/text_mode.h"

namespace fs = std::filesystem;

namespace {

std::string find_id(const std::string& text)
{
    size_t s = 0, e = 0;
    if (!htmlcid_find_reference(text.data(), text.size(), 0, &s, &e))
        return "<none>";
    return text.substr(s, e - s);
}

TEST(CidReference, WhatCountsAsOne)
{
    // The same cid: text counts or not depending on where it stands: inside a tag's attribute or
    // url() it does, in running text it does not. Letter case is free in the scheme but kept in
    // the identifier. The last row needs the search to go on after a false hit: "acid: 3" is
    // passed over and y is found.
    struct Case
    {
        const char* text;
        const char* id;
    } cases[] = {
        {"<img src=\"cid:part1.x\">", "part1.x"},
        {"<img SRC=\"CID:Part1.X\">", "Part1.X"},
        {"<img src=cid:x alt=y>", "x"},
        {"<img src=cid:x>", "x"},
        {"<img src='cid:x'>", "x"},
        {"<td style=\"background: url(cid:bg.png)\">", "bg.png"},
        {"This acid: 3 is text", "<none>"},
        {"see cid:abc in the text", "<none>"},
        {"<img src=\"cid:\">", "<none>"},
        {"<img src=\"cid:unterminated", "<none>"},
        {"cid:x\"", "<none>"},
        {"acid: 3 <img src=\"cid:y\">", "y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_id(c.text), c.id) << c.text;
    // With no text, the function must return before it stores anything, as both result pointers
    // are null here.
    EXPECT_EQ(htmlcid_find_reference(nullptr, 0, 0, nullptr, nullptr), 0);
}

TEST(CidReference, FileUrlsArePercentEncoded)
{
    // Both kinds of quote are encoded because the address ends up inside an attribute that either
    // may delimit; the slashes stay as path separators.
    char* u = htmlcid_file_url("/tmp/x y/a\"b<c>'.png");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(std::string(u), "file:///tmp/x%20y/a%22b%3Cc%3E%27.png");
    std::free(u);
    // A relative path is made absolute, and the middle depends on the current directory, so only
    // the start and the end are compared.
    u = htmlcid_file_url("rel/p.png");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(std::string(u).rfind("file:///", 0), 0u) << u;
    EXPECT_NE(std::string(u).find("/rel/p.png"), std::string::npos);
    std::free(u);
    EXPECT_EQ(htmlcid_file_url(nullptr), nullptr);
}

class CidTest : public MimeTest
{
protected:
    MessageRecord* msg = nullptr;
    std::filesystem::path temp;

    void SetUp() override
    {
        // The base set-up runs first, since temp is built from the dir that this fixture inherits.
        MimeTest::SetUp();
        temp = dir / "temp";
    }

    // A multipart/related message: an HTML part and one part per (content id, file name, data).
    void make_message(const std::vector<std::tuple<std::string, std::string, std::string>>& parts)
    {
        std::string m = "From: a@x\nSubject: pics\nMIME-Version: 1.0\n"
                        "Content-Type: multipart/related; boundary=\"BB\"\n\n--BB\n"
                        "Content-Type: text/html; charset=\"utf-8\"\n\n<html>body</html>\n";
        for (const auto& [id, name, data] : parts)
        {
            // The encoder hands back an allocated string that the caller frees, so it is copied
            // into the message before the release below.
            char* enc = Base64Encode(data.data(), static_cast<int>(data.size()), nullptr, nullptr);
            // The name goes in without escaping. A name such as a" onerror="x therefore closes the
            // quoted parameter early, and the parser meets the broken header that the test of such
            // names relies on.
            m += "--BB\nContent-Type: image/png; name=\"" + name + "\"\nContent-Transfer-Encoding: base64\n";
            // An empty identifier leaves the Content-ID line out altogether, giving a part that no
            // reference can name.
            if (!id.empty())
                m += "Content-ID: " + id + "\n";
            m += "\n" + std::string(enc) + "\n";
            std::free(enc);
        }
        m += "--BB--\n";
        msg = message(m);
    }

    // Directory order is unspecified, so an index into the result is only meaningful when a single
    // folder is expected.
    std::vector<fs::path> cid_dirs()
    {
        std::vector<fs::path> r;
        for (auto& e : fs::directory_iterator(temp))
            if (e.is_directory() && e.path().filename().string().rfind("cid-", 0) == 0)
                r.push_back(e.path());
        return r;
    }
};

std::string url_path(const std::string& html, size_t from)
{
    size_t a = html.find("file://", from);
    if (a == std::string::npos)
        return "";
    size_t e = html.find_first_of("\"' >)", a);
    std::string enc = html.substr(a + 7, e - a - 7);
    std::string out;
    for (size_t i = 0; i < enc.size(); i++)
        if (enc[i] == '%')
        {
            // The two digits are read as hexadecimal, so %20 becomes 32, a space. Together with
            // the loop's own step, the extra two move past all three characters.
            out += static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            out += enc[i];
    return out;
}

TEST_F(CidTest, RewritesReferencesToDecodedParts)
{
    // The data holds a byte above 0x7F and a CR LF pair, so a character conversion or line-end
    // translation while decoding would show in the final comparison.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x01');
    // The identifier is in capitals and angle brackets while the page asks for part1.x, so
    // matching has to ignore both.
    make_message({{"<PART1.X>", "pic.png", png}, {"<other@x>", "big.png", std::string(5000, 'b')}});
    auto html = dir / "body.htm";
    spit(html, "<html><img src=\"cid:part1.x\"> acid: 3 <img src=cid:part1.x alt=y>"
               "<img src=\"cid:missing\"></html>\n");
    HtmlCIDRewriteHTML(msg, html.c_str());
    std::string out = slurp(html);
    EXPECT_EQ(out.find("cid:part1.x"), std::string::npos) << out;
    EXPECT_NE(out.find("acid: 3"), std::string::npos);
    EXPECT_NE(out.find("<img src=\"cid:missing\">"), std::string::npos) << out;
    size_t first = out.find("<img src=\"file:///");
    ASSERT_NE(first, std::string::npos) << out;
    std::string p1 = url_path(out, first);
    size_t second = out.find("<img src=file:///");
    ASSERT_NE(second, std::string::npos) << out;
    // Two references to one part share one decoded file.
    EXPECT_EQ(url_path(out, second), p1);
    EXPECT_NE(out.find(" alt=y>"), std::string::npos);
    EXPECT_EQ(slurp(p1), png);
    // Decoded into a private folder of its own; the unreferenced part is not decoded.
    auto dirs = cid_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(fs::path(p1).parent_path(), dirs[0]);
    // The mask drops the bits outside the usual nine, leaving read, write and search for the owner
    // and nothing for others.
    EXPECT_EQ((fs::status(dirs[0]).permissions() & fs::perms::all), fs::perms::owner_all);
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dirs[0]))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(CidTest, FileWithoutReferencesIsLeftAlone)
{
    make_message({{"<a@x>", "a.png", "data"}});
    auto html = dir / "body.htm";
    // The CR LF ending would reveal a file that was read and written back as text even though
    // nothing in it was replaced.
    std::string text = "<html>An acid: test, and cid:plain text.</html>\r\n";
    spit(html, text);
    HtmlCIDRewriteHTML(msg, html.c_str());
    EXPECT_EQ(slurp(html), text);
    EXPECT_TRUE(cid_dirs().empty());
    // An empty or missing file changes nothing either.
    spit(html, "");
    HtmlCIDRewriteHTML(msg, html.c_str());
    EXPECT_EQ(slurp(html), "");
    HtmlCIDRewriteHTML(msg, (dir / "missing.htm").c_str());
    EXPECT_FALSE(fs::exists(dir / "missing.htm"));
}

TEST_F(CidTest, HostilePartNamesStayInsideTheirFolderAndAttribute)
{
    // A name with a quote and path parts, and a link planted under that name in the temporary
    // directory: the link's target stays untouched and the attribute stays well formed.
    auto target = dir / "target";
    spit(target, "precious");
    fs::create_symlink(target, temp / "a\"b.png");
    fs::create_symlink(target, temp / "x.png");
    // Two parts carry the same name, so saving them under its last component alone would let the
    // second overwrite the first.
    make_message({{"<one@x>", "a\" onerror=\"alert(1).png", "ONE"}, {"<two@x>", "../../x.png", "TWO"},
                  {"<three@x>", "../../x.png", "THREE"}});
    auto html = dir / "body.htm";
    spit(html, "<img src=\"cid:one@x\"><img src=\"cid:two@x\"><img src=\"cid:three%40x\">");
    HtmlCIDRewriteHTML(msg, html.c_str());
    EXPECT_EQ(slurp(target), "precious");
    std::string out = text_mode(slurp(html));
    // A quote from the part name must arrive as %22; a raw one would end src early and start a new
    // attribute.
    EXPECT_EQ(out.find("onerror=\""), std::string::npos) << out;
    // Three well-formed attributes: every quote pairs up.
    EXPECT_EQ(std::count(out.begin(), out.end(), '"'), 6) << out;
    std::string p1 = url_path(out, out.find("file://"));
    std::string p2 = url_path(out, out.find("file://", out.find("file://") + 1));
    std::string p3 = url_path(out, out.rfind("file://"));
    EXPECT_EQ(slurp(p1), "ONE");
    EXPECT_EQ(slurp(p2), "TWO");
    EXPECT_EQ(slurp(p3), "THREE"); // %-decoded identifier; equal names made unique
    EXPECT_NE(p2, p3);
    // The equal parent shows that ../../ did not climb out of the private folder.
    for (const auto& p : {p1, p2, p3})
        EXPECT_EQ(fs::path(p).parent_path(), cid_dirs().at(0)) << p;
}

} // namespace
