#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/url.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

struct UrlCase
{
    const char* text;
    int scheme;
    size_t prefix; // length of the scheme prefix
    const char* copy;
    Params params;
};

TEST(Url, ParsesTheClientsUrlForms)
{
    const UrlCase cases[] = {
        {"http://example.com/path/to?x=1", URL_HTTP, 7, "example.com/path/to", {{"x", "1"}}},
        {"https://user:pa%20ss@host.example:8443/a/b;c?q=%7Efoo&r", URL_HTTPS, 8,
         "user:pa%20ss@host.example:8443/a/b;c", {{"q", "~foo"}, {"r", ""}}},
        {"http://[2001:db8::1]:8080/index.html", URL_HTTP, 7, "[2001:db8::1]:8080/index.html", {}},
        {"mailto:a@b?subject=Hi%20there&body=x%41y", URL_MAILTO, 7, "a@b", {{"subject", "Hi there"}, {"body", "xAy"}}},
        {"mailto:list@example.org?body=line1%0D%0Aline2", URL_MAILTO, 7, "list@example.org", {{"body", "line1\r\nline2"}}},
        {"mailto:x?s=%e2%82%ac%C3%a9", URL_MAILTO, 7, "x", {{"s", "\xe2\x82\xac\xc3\xa9"}}},
        {"ftp://ftp.example.org/pub/file.txt", URL_FTP, 6, "ftp.example.org/pub/file.txt", {}},
        {"file:///home/u/x.html", URL_FILE, 7, "/home/u/x.html", {}},
        {"corvel://open?folder=Inbox", URL_CORVEL, 9, "open", {{"folder", "Inbox"}}},
        {"HTTP://X.ORG/", URL_NONE, 0, "HTTP://X.ORG/", {}},   // prefixes are compared with case
        {"news:comp.mail", URL_NONE, 0, "news:comp.mail", {}},
        {"http:/half", URL_NONE, 0, "http:/half", {}},
        {"www.example.com?a=b", URL_NONE, 0, "www.example.com", {{"a", "b"}}},
        {"", URL_NONE, 0, "", {}},
        {"mailto:", URL_MAILTO, 7, "", {}},
        // Query pieces
        {"mailto:x?", URL_MAILTO, 7, "x", {{"", ""}}},
        {"mailto:x?a=1&&b=2&", URL_MAILTO, 7, "x", {{"a", "1"}, {"", ""}, {"b", "2"}, {"", ""}}},
        {"mailto:x?a==b&=v", URL_MAILTO, 7, "x", {{"a", "=b"}, {"", "v"}}},
        {"mailto:x?s=a?b", URL_MAILTO, 7, "x", {{"s", "a?b"}}},
        {"mailto:x?flag", URL_MAILTO, 7, "x", {{"flag", ""}}},
        // Broken escapes stay as they are; a valid one is taken once
        {"mailto:x?%41%4a=%zz%4&t=%%41%", URL_MAILTO, 7, "x", {{"AJ", "%zz%4"}, {"t", "%A%"}}},
        {"mailto:x?t=%2541", URL_MAILTO, 7, "x", {{"t", "%41"}}},
        // Text around a link: everything from ">" on goes; an escaped ">" is data
        {"mailto:x?subject=hi> and more", URL_MAILTO, 7, "x", {{"subject", "hi"}}},
        {"mailto:x?sub>ject=hi", URL_MAILTO, 7, "x", {{"sub", "hi"}}},
        {"mailto:x?subject=a%3Eb", URL_MAILTO, 7, "x", {{"subject", "a>b"}}},
        {"mailto:x?s=a%00b", URL_MAILTO, 7, "x", {{"s", "a"}}},
    };
    for (const UrlCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UrlSchemeType(c.text), c.scheme);
        EXPECT_EQ(UrlSkipScheme(c.text), c.text + c.prefix);
        UrlParsed* url = UrlParse(c.text);
        ASSERT_NE(url, nullptr);
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->rest, c.text + c.prefix) << "points into the caller's text";
        EXPECT_STREQ(url->copy, c.copy);
        ASSERT_EQ(url->count, (int)c.params.size());
        for (int i = 0; i < url->count; i++)
        {
            const StrPair& p = url->params[i];
            EXPECT_EQ(std::string(p.left), c.params[i].first) << "parameter " << i;
            EXPECT_EQ(std::string(p.right), c.params[i].second) << "parameter " << i;
            EXPECT_EQ(p.left_len, (int)std::strlen(p.left));
            EXPECT_EQ(p.right_len, (int)std::strlen(p.right));
        }
        UrlFree(url);
        EXPECT_EQ(url->copy, nullptr);
        EXPECT_EQ(url->params, nullptr);
        EXPECT_EQ(url->count, 0);
        std::free(url);
    }
}

TEST(Url, NullTexts)
{
    EXPECT_EQ(UrlSchemeType(nullptr), URL_NONE);
    EXPECT_EQ(UrlSkipScheme(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(UrlParse(nullptr), nullptr);
    UrlFree(nullptr);
    char text[] = "mailto:me@here";
    char* rest = UrlSkipScheme(text);
    EXPECT_EQ(rest, text + 7);
}

TEST(Url, ManyParameters)
{
    std::string text = "mailto:x?";
    for (int i = 0; i < 1000; i++)
        text += (i ? "&n" : "n") + std::to_string(i) + "=v%" + (i % 2 ? "41" : "4");
    UrlParsed* url = UrlParse(text.c_str());
    ASSERT_NE(url, nullptr);
    ASSERT_EQ(url->count, 1000);
    EXPECT_STREQ(url->params[999].left, "n999");
    EXPECT_STREQ(url->params[999].right, "vA");
    EXPECT_STREQ(url->params[998].right, "v%4");
    UrlFree(url);
    std::free(url);
}

} // namespace
