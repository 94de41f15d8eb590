// HTML to display text: the text of a table of fixtures, the runs and their attributes, the
// links found, the documents, and decoded characters in other code pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "core/utils_str.h"
#include "format/html.h"
#include "platform/uni/uni.h"

namespace {

// Checks the HTML to text converter by feeding it strings in memory, and in one test files on
// disk, and comparing the text, runs, attributes and links of the document it gives back. Most
// tests call HTMLize, read the result through the helpers here and free it with HTMLFileFree; two
// drive html_process_tag directly on a blank document. HTMLInit has to run before them, so it is
// part of the set-up. Positions in runs are offsets into the display text, and a run with no
// closing tag has the end -1.
class HtmlTest : public CodecTest
{
protected:
    void SetUp() override
    {
        CodecTest::SetUp();
        HTMLInit();
    }

    // The display text of html, without links.
    static std::string text_of(const std::string& html)
    {
        // The fourth argument turns parsing on. The fifth is 0 in the tests that expect links to
        // be found in tagged HTML, and 1 here keeps them out.
        HTMLFile* doc = HTMLize("mem", html.data(), static_cast<int>(html.size()), 1, 1, 1);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns a string.
        EXPECT_NE(doc, nullptr);
        if (!doc)
            return "(none)";
        // Built from the length, not the terminator, so a zero byte inside the text would show up
        // as a difference. The next check proves that the terminator stands at that length.
        std::string s(doc->text, static_cast<size_t>(doc->length));
        EXPECT_EQ(doc->text[doc->length], '\0');
        HTMLFileFree(doc, 1);
        return s;
    }

    // Collects the runs by following the forward links and checks the backward links on the way,
    // so each test that calls it also tests the list itself.
    static std::vector<const HTMLRun*> runs(const HTMLFile* doc)
    {
        std::vector<const HTMLRun*> v;
        for (const HTMLRun* r = doc->first; r; r = r->next)
        {
            // The run after r must point back to r. The final run has no successor, so doc->last
            // must name it instead.
            EXPECT_EQ(r->next ? r->next->prev : doc->last, r);
            v.push_back(r);
        }
        return v;
    }

    // Steps index places along the attribute list, counting from 0, and gives null when the list
    // is shorter. That lets a test prove that no further attribute follows.
    static const HTMLRunAttribute* attribute(const HTMLRun* r, int index)
    {
        const HTMLRunAttribute* a = r->attributes;
        while (a && index-- > 0)
            a = a->next;
        return a;
    }
};

// One row of the table: the input and the display text it must give.
struct Fixture
{
    // Printed on failure, since the rows share one assertion.
    const char* what;
    std::string html;
    std::string text;
};

// The rows are independent documents, and many of them sit just on either side of a limit, so a
// change in the parser tends to fail the row that names the rule.
TEST_F(HtmlTest, FixturesGiveTheirText)
{
    // Code page 1208 is UTF-8, which has the bullet character. In other code pages the expected
    // mark is an asterisk, so the table is built at run time.
    const std::string b = PlatProcessCodePage() == 1208 ? "\u2022 " : "* "; // a list item's bullet
    // Some limits in numbers: 1114112 is 0x110000, one past the last Unicode code point, and
    // 0xD800 is a surrogate, so both references stay as typed. A tag of 2,046 letters plus its two
    // angle brackets is exactly 2,048 characters and vanishes, while 3,002 characters stay as
    // text. With nested HTML elements the inner end tag leaves one level open, so the first &amp;
    // is decoded and the one after the outer end tag is not.
    const std::vector<Fixture> fixtures = {
        {"entities and a break", "<html><b>a</b>&nbsp;&amp;<br>b</html>", "a &\nb"},
        {"no HTML element keeps tags", "x<b>y</b> &amp;", "x<b>y</b> &amp;"},
        {"text after </html> passes unchanged", "<html>a</html> <b>x</b> &amp;", "a <b>x</b> &amp;"},
        {"unknown entity stays", "<html>&hellip;&AMP;</html>", "&hellip;&AMP;"},
        {"decimal and hexadecimal references", "<html>&#65;&#x41;&#X42;&#x00043;</html>", "AABC"},
        {"references above 255", "<html>it&#8217;s &#x20AC;5 &#x1F600;</html>", "it\u2019s \u20AC5 \U0001F600"},
        {"references 128-159 are Windows-1252", "<html>&#146;&#150;&#x80;</html>", "\u2019\u2013\u20AC"},
        {"named entities above 127", "<html>&eacute;&copy;&lsquo;x&rsquo; &mdash;&ndash;&yuml;</html>",
         "\u00E9\u00A9\u2018x\u2019 \u2014\u2013\u00FF"},
        {"references that give no character", "<html>&#0;&#;&#xZZ;&#65a;&#1114112;&#xD800;</html>",
         "&#0;&#;&#xZZ;&#65a;&#1114112;&#xD800;"},
        {"bare ampersands", "<html>AT&T &amp R&D; fish & chips&</html>", "AT&T &amp R&D; fish & chips&"},
        {"a far semicolon is no reference", "<html>&abcdefghijklmnopqrstu;</html>", "&abcdefghijklmnopqrstu;"},
        {"paragraphs", "<html>a<p>b</p>c<P ALIGN=center>d</html>", "a\n\nbc\n\nd"},
        {"headings", "<html><h1>t</h1><H6>u</H6></html>", "\n\nt\n\n\n\nu\n\n"},
        {"breaks, divisions and quotes", "<html>a<br/>b<br />c<div>d</div><blockquote>e</blockquote >f</html>",
         "a\nb\ncd\ne\nf"},
        {"white space collapses", "<html>  a   \n\t b \r\n</html>", "a b "},
        {"list items each on a line after a bullet", "<html><ul><li>one\ntwo\n<li>three\nfour</ul></html>",
         b + "one two\n" + b + "three four"},
        {"nested lists", "<html><ul>\n<li>a\n<ul>\n<li>b\n</ul>\n<li>c\n</ul>\n</html>",
         b + "a\n" + b + "b\n" + b + "c "},
        {"a closing item ends its line", "<html><ul>\n<li>a</li>\n<li>b</li>\n</ul></html>", b + "a\n" + b + "b\n"},
        {"items on one source line", "<html>Coats:<ul><li>Wool coat </li><li>Rain coat</li></ul>Done</html>",
         "Coats:\n" + b + "Wool coat\n" + b + "Rain coat\nDone"},
        {"preformatted keeps line feeds, not indentation", "<html><pre>x\n   y\n</pre>z\nw</html>",
         "x\ny\nz w"},
        {"table cells", "<html><table><tr><td>a</td>\n<td>b</td></tr>\n<tr><td>c</td></tr></table></html>",
         "a b c"},
        {"links keep their text", "<html><a href=\"http://x.org/\">site</a> see www.example.com.</html>",
         "site see www.example.com."},
        {"style and title are not shown",
         "<html><head><title>T</title><style type=\"text/css\">p { color: red; } a > b {}</style></head>"
         "<body>Hi</body></html>",
         "Hi"},
        {"script is not shown", "<html><script>if (a < b && c > d) x('</b>');</script>ok</html>", "ok"},
        {"closing tags of any case end the text", "<html><SCRIPT type=x>var s='<b>';</SCRIPT >done</html>", "done"},
        {"script self-closed", "<html><script src=x.js/>shown</html>", "shown"},
        {"an unclosed style hides the rest", "<html>a<style>b { }", "a"},
        {"comments end at -->", "<html>a<!-- b > c -->d<!---->e</html>", "ade"},
        {"conditional comments",
         "<html><!--[if gte mso 9]><xml><o:PixelsPerInch>96</o:PixelsPerInch></xml><![endif]-->Text</html>",
         "Text"},
        {"declarations give nothing", "<html><!DOCTYPE html><?xml version=\"1.0\"?>x</html>", "x"},
        {"a < without > copies the rest", "<html>a &amp; b<c &amp; d", "a & b<c &amp; d"},
        {"a tag longer than 2,048 characters is text", "<html>a<" + std::string(3000, 'x') + ">b</html>",
         "a<" + std::string(3000, 'x') + ">b"},
        {"a tag of 2,048 characters is a tag", "<html>a<" + std::string(2046, 'x') + ">b</html>", "ab"},
        {"body copier wrapping", "<html>\n<p>Hello&nbsp;world</p>\n</html>\n", "\n\nHello world \n"},
        {"nested HTML elements", "<html><html>a</html>&amp;</html>&amp;", "a&&amp;"},
        {"UTF-8 text passes whole", "<html>Gr\u00FC\u00DFe <b>\u20AC</b> \u65E5\u672C</html>",
         "Gr\u00FC\u00DFe \u20AC \u65E5\u672C"},
    };
    // EXPECT lets the remaining rows run after a failure.
    for (const Fixture& f : fixtures)
        EXPECT_EQ(text_of(f.html), f.text) << f.what;
}

// An entity missing from the table is kept in the text and also reported in the log.
TEST_F(HtmlTest, UnknownEntityIsLogged)
{
    // The conversion has to come first, as it writes the log lines that are read next.
    EXPECT_EQ(text_of("<html>&hellip;</html>"), "&hellip;");
    std::string log = log_text();
    // The log gives the name without its ampersand and semicolon.
    EXPECT_NE(log.find("html_decode_entity_char: Unrecognized HTML entity [hellip]"), std::string::npos) << log;
    EXPECT_NE(log.find("HTMLize: enter."), std::string::npos);
    EXPECT_NE(log.find("HTMLize: leave."), std::string::npos);
}

// Decoded characters come out in the process code page, with a question mark for one that the page
// lacks.
TEST_F(HtmlTest, ReferencesInOtherCodePages)
{
    // A code page and the bytes expected in it.
    struct Case
    {
        ULONG cp;
        std::string text;
    };
    // The four references are e acute, the euro sign, the right single quote and the yen sign.
    const std::string html = "<html>&eacute;&#x20AC;&#8217;&yen;</html>";
    // Page 819 is Latin-1, with neither euro nor curly quote, hence two question marks. Page 923
    // is Latin-9, which has the euro at A4 but no curly quote. Page 1252 has both, at 80 and 92.
    for (const Case& c : {Case{819, "\xE9??\xA5"}, Case{923, "\xE9\xA4?\xA5"}, Case{1252, "\xE9\x80\x92\xA5"}})
    {
        // ASSERT, because the bytes compared next mean nothing if the page was not set.
        ASSERT_EQ(PlatSetProcessCodePage(c.cp), ULS_SUCCESS) << c.cp;
        EXPECT_EQ(text_of(html), c.text) << c.cp;
    }
}

// Guards the entity table's layout: an empty first row, stored hashes that agree with the hash
// function, and the Latin-1 names in code order at the end.
TEST_F(HtmlTest, EntityTable)
{
    // Comparing with a std::string compares the characters and not the pointers.
    EXPECT_EQ(HTMLEntityTable[0].name, std::string());
    EXPECT_EQ(HTMLEntityTable[0].value, 0);
    EXPECT_EQ(HTMLEntityTable[HTML_ENTITY_ROWS - 1].name, std::string("yuml"));
    // With the rule value = 151 + row of the last loop, 255 falls on row 104, so the table has 105
    // rows.
    EXPECT_EQ(HTMLEntityTable[HTML_ENTITY_ROWS - 1].value, 255);
    // The hashes are stored in the table, so a name that is edited without its hash, or a change
    // to UtilsStrHash, fails here with the row number.
    for (int i = 0; i < HTML_ENTITY_ROWS; i++)
        EXPECT_EQ(HTMLEntityTable[i].hash, UtilsStrHash(HTMLEntityTable[i].name, 1, nullptr)) << i;
    // Latin-1 names from iexcl (row 10) on take their codes in order.
    for (int i = 10; i < HTML_ENTITY_ROWS; i++)
        EXPECT_EQ(HTMLEntityTable[i].value, 151 + i) << HTMLEntityTable[i].name;
}

// Follows one small document through to the fields of its runs. The display text is "a &" and "b"
// on two lines, five characters in all.
TEST_F(HtmlTest, BoldRunOfTheExample)
{
    const char* html = "<html><b>a</b>&nbsp;&amp;<br>b</html>";
    HTMLFile* doc = HTMLize("mem", html, static_cast<int>(std::strlen(html)), 1, 0, 1);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc->name, "mem");
    // The end tag of the HTML element has brought the depth back to 0.
    EXPECT_EQ(doc->depth, 0);
    // The buffer has a minimum size even though this text needs only six bytes with its
    // terminator.
    EXPECT_GE(doc->capacity, 16);
    auto v = runs(doc);
    // ASSERT, because the lines below index the vector.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->kind, HTML_TAG_BOLD);
    EXPECT_EQ(v[0]->start, 0);
    // The end is one past the last character, so the bold "a" covers 0 up to 1.
    EXPECT_EQ(v[0]->end, 1);
    EXPECT_STREQ(v[0]->tag, "<b>");
    // A closing tag gets a run of its own, with the kind of the opening tag plus HTML_CLOSE.
    EXPECT_EQ(v[1]->kind, HTML_TAG_BOLD + HTML_CLOSE);
    EXPECT_EQ(v[1]->start, 1);
    // Only the opening run receives an end; the closing run keeps -1.
    EXPECT_EQ(v[1]->end, -1);
    HTMLFileFree(doc, 1);
}

// A closing tag ends the latest run of its own kind that is still open, even when tags of other
// kinds overlap it.
TEST_F(HtmlTest, RunsCloseTheNearestOpenRun)
{
    const char* html = "<html><b>1<i>2<b>3</b>4</b>5</i><pre>6</pre><u>open</html>";
    // With the length -1 the string is read up to its terminator.
    HTMLFile* doc = HTMLize("mem", html, -1, 1, 1, 1);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(std::string(doc->text), "123456open");
    auto v = runs(doc);
    // Opening and closing tags alternate in source order: b, i, b, /b, /b, /i, pre, /pre, u.
    ASSERT_EQ(v.size(), 9u);
    EXPECT_EQ(v[0]->kind, 1);
    EXPECT_EQ(v[0]->end, 4); // the outer bold closes at the second </b>
    EXPECT_EQ(v[1]->kind, 2);
    // The italic run ends at its own closing tag at 5, although the outer bold ended inside it at
    // 4. Tags are matched by kind and not as a strict stack.
    EXPECT_EQ(v[1]->end, 5);
    EXPECT_EQ(v[2]->kind, 1);
    EXPECT_EQ(v[2]->start, 2);
    // The first closing tag ends this inner bold at 3, because it was opened last.
    EXPECT_EQ(v[2]->end, 3);
    EXPECT_EQ(v[6]->kind, HTML_TAG_PRE);
    EXPECT_EQ(v[6]->end, 6);
    EXPECT_EQ(v[8]->kind, HTML_TAG_UNDERLINE);
    // The underline is never closed, and the end of the HTML element does not close it either.
    EXPECT_EQ(v[8]->end, -1);
    EXPECT_EQ(doc->preformatted, 0);
    HTMLFileFree(doc, 1);
}

// Attributes are split into a kind, the text as written and a value made ready for use. The nine
// runs are font, two anchors with their closing runs, two body tags and a paragraph.
TEST_F(HtmlTest, RunAttributes)
{
    // Each letter before XYZ takes two bytes in UTF-8, which makes 43 bytes. The expected value is
    // the first 40 bytes, so the cut falls between two characters.
    const std::string face = "\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4"
                             "\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4XYZ"; // 23 characters
    // The tags mix quoted, single-quoted and bare values, blanks around the equals sign and names
    // in upper case.
    const std::string html = "<html><font size=3 color=\"#FF8000\" face=\"" + face +
                             "\" pointsize = 12 default>x</font>"
                             "<a href=\"MAILTO:me@x.org\">m</a><a href='http://e.org/a b'>e</a>"
                             "<body bgcolor=3D\"#ffffff\"><body BGCOLOR=#0000ff><p align=center></html>";
    HTMLFile* doc = HTMLize("mem", html.data(), static_cast<int>(html.size()), 1, 1, 1);
    ASSERT_NE(doc, nullptr);
    auto v = runs(doc);
    ASSERT_EQ(v.size(), 9u);

    const HTMLRun* font = v[0];
    ASSERT_EQ(font->kind, HTML_TAG_FONT);
    // The expected fields of one attribute, in list order.
    struct Want
    {
        int kind;
        std::string text, value;
    };
    // The colour value is the three hexadecimal pairs in decimal: FF, 80 and 00 become 255;128;0.
    // The blanks around the equals sign of pointsize are gone from its text, and default, which
    // has no value, gets an empty one.
    const std::vector<Want> want = {
        {HTML_ATTR_SIZE, "size=3", "3"},
        {HTML_ATTR_COLOR, "color=\"#FF8000\"", "255;128;0"},
        {HTML_ATTR_FACE, "face=\"" + face + "\"", face.substr(0, 40)}, // 20 whole characters
        {HTML_ATTR_POINTSIZE, "pointsize=12", "12"},
        {HTML_ATTR_DEFAULT, "default", ""},
    };
    // Looking attributes up by position proves that the list keeps the order of the tag.
    for (size_t i = 0; i < want.size(); i++)
    {
        const HTMLRunAttribute* a = attribute(font, static_cast<int>(i));
        // ASSERT, because the checks below read through the pointer.
        ASSERT_NE(a, nullptr) << i;
        EXPECT_EQ(a->kind, want[i].kind) << i;
        EXPECT_EQ(a->text, want[i].text) << i;
        EXPECT_EQ(a->value, want[i].value) << i;
    }
    // Index 5 is past the five attributes, so the list ends there.
    EXPECT_EQ(attribute(font, 5), nullptr);

    // A mail address has a kind of its own, and the scheme, here in upper case, is removed from
    // the value.
    EXPECT_EQ(v[2]->attributes->kind, HTML_ATTR_MAILTO);
    EXPECT_STREQ(v[2]->attributes->value, "me@x.org");
    EXPECT_EQ(v[4]->attributes->kind, HTML_ATTR_HREF);
    // The quotes protect the blank inside the address.
    EXPECT_STREQ(v[4]->attributes->value, "http://e.org/a b");
    EXPECT_EQ(v[6]->kind, HTML_TAG_BODY);
    EXPECT_EQ(v[6]->attributes->kind, HTML_ATTR_OTHER); // "3D..." is a quoted-printable leftover
    EXPECT_EQ(v[7]->attributes->kind, HTML_ATTR_BGCOLOR);
    // The bare value #0000ff is converted like a quoted one.
    EXPECT_STREQ(v[7]->attributes->value, "0;0;255");
    EXPECT_EQ(v[8]->kind, HTML_TAG_P);
    EXPECT_EQ(v[8]->attributes->kind, HTML_ATTR_ALIGN);
    EXPECT_STREQ(v[8]->attributes->value, "center");
    HTMLFileFree(doc, 1);
    doc = nullptr;

    // Values are cut to 1,024 characters.
    const std::string long_p = "<html><p title=\"" + std::string(1100, 'v') + "\"></html>";
    doc = HTMLize("mem", long_p.data(), -1, 1, 1, 1);
    ASSERT_NE(doc, nullptr);
    // ASSERT, because the two lengths are read through this run.
    ASSERT_NE(doc->first, nullptr);
    EXPECT_EQ(std::strlen(doc->first->attributes->value), 1024u);
    // The attribute text has the same limit, although it starts with the attribute's name.
    EXPECT_EQ(std::strlen(doc->first->attributes->text), 1024u);
    HTMLFileFree(doc, 1);
}

TEST_F(HtmlTest, FoundLinks)
{
    // Text without tags is kept as it is, carriage return included.
    const std::string html =
        "see www.example.com. or a@b, me@example.org, w\u00F6rld.com, http://x.y/z/ and "
        "ftp.gnu.org; www.x\r\nMAILTO:Me@Example.org";
    // The fifth argument is 0, so links are looked for.
    HTMLFile* doc = HTMLize("mem", html.data(), -1, 1, 0, 1);
    ASSERT_NE(doc, nullptr);
    std::string text = doc->text;
    auto v = runs(doc);
    // A word as it stands in the text, with the kind and value of the link it must give.
    struct Want
    {
        std::string word;
        int kind;
        std::string value;
    };
    const std::vector<Want> want = {
        {"www.example.com", HTML_ATTR_HREF, "http://www.example.com"},
        {"me@example.org", HTML_ATTR_MAILTO, "me@example.org"},
        {"http://x.y/z/", HTML_ATTR_HREF, "http://x.y/z/"},
        {"ftp.gnu.org", HTML_ATTR_HREF, "ftp://ftp.gnu.org"},
        {"MAILTO:Me@Example.org", HTML_ATTR_MAILTO, "Me@Example.org"},
    };
    // Each link gives an opening and a closing run, ten in all, so the near misses cannot have
    // produced any.
    ASSERT_EQ(v.size(), 2 * want.size());
    for (size_t i = 0; i < want.size(); i++)
    {
        const HTMLRun* open = v[2 * i];
        const HTMLRun* close = v[2 * i + 1];
        EXPECT_EQ(open->kind, HTML_TAG_ANCHOR);
        EXPECT_EQ(close->kind, HTML_TAG_ANCHOR + HTML_CLOSE);
        // Positions leave out the carriage return of the text.
        size_t at = text.find(want[i].word);
        // ASSERT, because the position is used as a loop limit next.
        ASSERT_NE(at, std::string::npos) << want[i].word;
        int crs = 0;
        // Only the last word follows a carriage return, so its run starts one lower than its place
        // in the string.
        for (size_t k = 0; k < at; k++)
            crs += text[k] == '\r';
        EXPECT_EQ(open->start, static_cast<int>(at) - crs) << want[i].word;
        // The width covers the whole word, MAILTO: included, and not just the value.
        EXPECT_EQ(open->end, open->start + static_cast<int>(want[i].word.size())) << want[i].word;
        EXPECT_EQ(close->start, open->end);
        ASSERT_NE(open->attributes, nullptr);
        EXPECT_EQ(open->attributes->kind, want[i].kind) << want[i].word;
        EXPECT_EQ(open->attributes->value, want[i].value);
    }
    // The found link has a tag text made for it, in the form the HTML itself could have used.
    EXPECT_EQ(std::string(v[0]->tag), "<A HREF=\"http://www.example.com\">");
    HTMLFileFree(doc, 1);
}

// Found links have to fit in among the anchors that the HTML already has, without changing where
// those end.
TEST_F(HtmlTest, LinksAndAnchorsOfTheHtml)
{
    // A word inside an anchor of the HTML gets no second anchor; a found link before an anchor
    // that never closes is closed itself, and the open anchor stays open.
    const char* html = "<html>www.aa.org <a href=\"http://b.org\">www.bb.org</a> <a name=x>y www.cc.org "
                       "www.d.org</html>";
    HTMLFile* doc = HTMLize("mem", html, -1, 1, 0, 1);
    ASSERT_NE(doc, nullptr);
    // The offsets checked below come from this line: the words start at 0, 11, 22 and 24, and each
    // found address is ten characters long.
    EXPECT_STREQ(doc->text, "www.aa.org www.bb.org y www.cc.org www.d.org");
    auto v = runs(doc);
    // Two runs each for aa, bb and cc, and a single one for the anchor that is never closed.
    ASSERT_EQ(v.size(), 7u); // www.d.org: the second character after "www." is no letter
    EXPECT_EQ(v[0]->kind, HTML_TAG_ANCHOR); // found www.aa.org
    EXPECT_EQ(v[0]->start, 0);
    EXPECT_EQ(v[0]->end, 10);
    EXPECT_EQ(v[1]->kind, HTML_TAG_ANCHOR + HTML_CLOSE);
    EXPECT_EQ(v[2]->start, 11); // the HTML's anchor over www.bb.org
    EXPECT_EQ(v[2]->end, 21);
    EXPECT_EQ(v[4]->start, 22); // <a name=x>, never closed
    // The closing run of the link found later must not be taken for the end of this anchor.
    EXPECT_EQ(v[4]->end, -1);
    EXPECT_EQ(v[5]->start, 24); // found www.cc.org
    EXPECT_EQ(v[5]->end, 34);
    HTMLFileFree(doc, 1);
}

// Two ways to get the input back unchanged: parsing switched off, and input in which no tag
// begins.
TEST_F(HtmlTest, ParseFlagAndInputWithoutTags)
{
    const char* html = "<b>x</b> www.example.com";
    // The fourth argument, parse, is 0, so even the tags stay in the text.
    HTMLFile* doc = HTMLize("mem", html, -1, 0, 0, 1);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc->text, html);
    EXPECT_EQ(doc->first, nullptr); // parse 0: no runs, no links
    HTMLFileFree(doc, 1);

    const char* plain = "mail me@example.org &amp; more";
    doc = HTMLize("mem", plain, -1, 1, 1, 1);
    ASSERT_NE(doc, nullptr);
    // The entity stays undecoded, as no HTML element was opened.
    EXPECT_STREQ(doc->text, plain);
    ASSERT_NE(doc->first, nullptr); // no "<": the text as it is, and its links
    // The address begins after the five characters of "mail ".
    EXPECT_EQ(doc->first->start, 5);
    EXPECT_EQ(doc->length, static_cast<int>(std::strlen(plain)));
    // The buffer has at least a tenth to spare: 33 bytes or more for these 30.
    EXPECT_GE(doc->capacity, doc->length + doc->length / 10);
    HTMLFileFree(doc, 1);
}

// Fixes the return codes of html_process_tag. An opening tag that makes a run gives its kind and a
// closing tag the kind plus 100, as with 2 and 102 for emphasis; other codes ask for line breaks,
// list items or nothing.
TEST_F(HtmlTest, ProcessTagCodes)
{
    HTMLFile* doc = HTMLFileCreate();
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc->name, "");
    EXPECT_EQ(doc->text, nullptr);
    // A tag and the code it must give.
    struct Case
    {
        const char* tag;
        int code;
    };
    // Outside an HTML element a tag does nothing, which is why the depth is raised before the
    // table runs.
    EXPECT_EQ(html_process_tag(doc, 0, "<b>", 0), 0); // depth 0
    EXPECT_EQ(html_process_tag(doc, 0, "<HTML lang=en>", 0), 0);
    EXPECT_EQ(doc->depth, 1);
    // The same document serves the whole table, so the depth must stay at 1 throughout. A division
    // gives 300 only when it closes and a list item 310 both ways, while a null tag and a tag
    // without a name have codes of their own.
    const Case cases[] = {
        {nullptr, 200}, {"</ >", 201}, {"<!-- x -->", 115}, {"<!DOCTYPE html>", 115},
        {"<br>", 300}, {"<BR/>", 300}, {"</div>", 300}, {"<div>", 0}, {"</blockquote>", 300},
        {"<li>", 310}, {"</LI>", 310}, {"<strong>", 1}, {"</ em>", 102}, {"<underline>", 3},
        {"<font>", 4}, {"<center>", 5}, {"<right>", 6}, {"<left>", 7}, {"<a>", 9}, {"<body>", 10},
        {"<ul>", 11}, {"</ol>", 112}, {"<p>", 14}, {"<h3>", 19}, {"</h6>", 122}, {"<span>", 0},
        {"<style>", 0},
    };
    // The message replaces a null tag with a word, because streaming a null char pointer is not
    // allowed.
    for (const Case& c : cases)
        EXPECT_EQ(html_process_tag(doc, 0, c.tag, 0), c.code) << (c.tag ? c.tag : "(null)");
    EXPECT_EQ(html_process_tag(doc, 0, "<pre>", 0), 16);
    // Preformatted text is tracked in the document as well as in the returned code, and the
    // closing tag must undo it.
    EXPECT_EQ(doc->preformatted, 1);
    EXPECT_EQ(html_process_tag(doc, 0, "</pre>", 0), 116);
    EXPECT_EQ(doc->preformatted, 0);
    EXPECT_EQ(html_process_tag(doc, 0, "</html>", 0), 0);
    EXPECT_EQ(doc->depth, 0);
    EXPECT_EQ(html_process_tag(doc, 0, "</html>", 0), 0);
    EXPECT_EQ(doc->depth, 0); // never below 0
    EXPECT_EQ(HTMLFileDelete(doc), 0);
}

// With the last argument 1 a run is inserted by its position instead of being appended, and
// opening and closing runs still find each other.
TEST_F(HtmlTest, InsertByPosition)
{
    HTMLFile* doc = HTMLFileCreate();
    ASSERT_NE(doc, nullptr);
    // Set by hand in place of an HTML tag, since tags at depth 0 give no run.
    doc->depth = 1;
    html_process_tag(doc, 0, "<b>", 0);
    html_process_tag(doc, 10, "</b>", 0);
    html_process_tag(doc, 20, "<i>", 0);
    html_process_tag(doc, 10, "<u>", 1); // after the runs at 10
    html_process_tag(doc, 5, "<a>", 1);
    // Position 15 lies between the runs at 10 and 20, so this closing run also goes into the
    // middle.
    html_process_tag(doc, 15, "</a>", 1);
    html_process_tag(doc, 30, "</u>", 0); // the open underline inserted by position
    std::vector<int> starts, kinds;
    // The helper checks the backward links too, which insertion into the middle could break.
    for (const HTMLRun* r : runs(doc))
    {
        starts.push_back(r->start);
        kinds.push_back(r->kind);
    }
    EXPECT_EQ(starts, (std::vector<int>{0, 5, 10, 10, 15, 20, 30}));
    // Read with the positions: the anchor stands second, the underline follows the closing bold at
    // 10, and the italic at 20 stays behind the closing anchor.
    EXPECT_EQ(kinds, (std::vector<int>{1, 9, 101, 3, 109, 2, 103}));
    // The second run is the inserted anchor, closed by the tag inserted at 15.
    EXPECT_EQ(doc->first->next->end, 15);
    EXPECT_EQ(doc->first->next->next->next->end, 30);
    HTMLFileFree(doc, 1);
}

// Mode 1 frees the whole document. Mode 2 frees the text, the name and the runs that are not
// anchors, and leaves a document that can still be used.
TEST_F(HtmlTest, FreeModes)
{
    EXPECT_EQ(HTMLFileFree(nullptr, 1), 0);
    const char* html = "<html><b>x</b> <a href=\"http://a.org\">a</a> www.bb.org</html>";
    HTMLFile* doc = HTMLize("mem", html, -1, 1, 0, 1);
    ASSERT_NE(doc, nullptr);
    // Two bold runs, two for the anchor in the HTML and two for the found link.
    EXPECT_EQ(runs(doc).size(), 6u);
    EXPECT_EQ(HTMLFileFree(doc, 2), 2);
    EXPECT_EQ(doc->text, nullptr);
    EXPECT_EQ(doc->name, nullptr);
    // Following the list again checks that the gaps left by the bold runs were joined in both
    // directions.
    auto v = runs(doc);
    ASSERT_EQ(v.size(), 4u); // the anchors stay
    for (const HTMLRun* r : v)
        EXPECT_TRUE(r->kind == 9 || r->kind == 109);
    // The document can take runs again.
    doc->depth = 1;
    // Adding a run after the removal proves that the end of the list is still right.
    EXPECT_EQ(html_process_tag(doc, 40, "</a>", 0), 109);
    // Mode 1 also accepts a document whose text and name are already gone.
    EXPECT_EQ(HTMLFileFree(doc, 1), 1);
}

// With a null text HTMLize takes its first argument as the path of a file to read.
TEST_F(HtmlTest, FromFile)
{
    spit(dir / "body.htm", "<html>\r\n<p>caf&eacute;</p>\r\n</html>\r\n");
    HTMLFile* doc = HTMLize((dir / "body.htm").c_str(), nullptr, 0, 1, 1, 1);
    ASSERT_NE(doc, nullptr);
    // The paragraph tag gives the two leading line feeds. The line end before the closing HTML tag
    // shrinks to a blank, and the one after it is outside the element and stays.
    EXPECT_STREQ(doc->text, "\n\ncaf\u00E9 \n"); // read as text: no carriage returns
    HTMLFileFree(doc, 1);

    // The name is required even when the text is passed in memory.
    EXPECT_EQ(HTMLize(nullptr, "<html>x</html>", -1, 1, 1, 1), nullptr);
    EXPECT_EQ(HTMLize((dir / "missing.htm").c_str(), nullptr, 0, 1, 1, 1), nullptr);
    std::string log = log_text();
    EXPECT_NE(log.find("HTMLize - File Open Failure"), std::string::npos) << log;
    EXPECT_NE(log.find("missing.htm"), std::string::npos);
}

// The input packs together constructs whose output is large for their length, such as references
// that decode to several bytes.
TEST_F(HtmlTest, OutputNeverLongerThanInputInUtf8)
{
    // Every construct that gives text gives at most as many bytes as it takes.
    const std::string html = "<html><p><h1><br>&#128;&#x80;&#65536;&#xFFFF;&shy;&nbsp;<li>\n" + std::string(100, ' ') +
                             "</html>";
    HTMLFile* doc = HTMLize("mem", html.data(), -1, 1, 1, 1);
    ASSERT_NE(doc, nullptr);
    // For example, &#65536; takes eight bytes and gives a character of four, and the paragraph tag
    // takes three and gives two line feeds.
    EXPECT_LE(doc->length, static_cast<int>(html.size()));
    // The terminator has to fit in the buffer as well.
    EXPECT_LE(doc->length + 1, doc->capacity);
    HTMLFileFree(doc, 1);
}

} // namespace
