// The body copy for display: part choice, charset, flowed text, HTML, preview cuts and loose
// message files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/filedir.h"
#include "format/bodycopy.h"
#include "format/charset.h"
#include "tests/format/mime_fixture.h"
#include "tests/format/text_mode.h"

namespace fs = std::filesystem;

namespace {

// Each test builds a message, asks for a display copy of its body and compares the file it gets
// back with the expected text. Most go through body() in the fixture, which reads the copy, checks
// where it was put, then deletes it; the preview-cut and loose-file tests call the parser
// directly. The two tests that install callbacks share state with them through static members,
// because the lambdas capture nothing. The fixture resets the counters and removes the callbacks
// around each test, so none leak into the next.
struct Hooks
{
    static inline uint64_t recorded = 0;
    static inline int size_calls = 0;
    static inline std::string size_text;
    static inline fs::path folder;
    static inline int deleted = 0;
};

class BodyCopyTest : public MimeTest
{
protected:
    MessageRecord* msg = nullptr;
    std::filesystem::path temp;
    static inline BodyCopyTest* current = nullptr;

    // The base set-up has to run first because temp is built from its dir.
    void SetUp() override
    {
        MimeTest::SetUp();
        temp = dir / "temp";
        current = this;
        Hooks::recorded = 0;
        Hooks::size_calls = 0;
        Hooks::deleted = 0;
        ParseSetBodyCopyFns(nullptr);
    }
    void TearDown() override
    {
        ParseSetBodyCopyFns(nullptr);
        current = nullptr;
        MimeTest::TearDown();
    }

    // The body text of the message as the caller reads it; "<none>" without one.
    std::string body(int preference, int preview_kb = 0, int keep = 0, int* row = nullptr)
    {
        // The caller owns both the returned path string and the file it names, so the file is
        // removed and the string freed here. Nothing is left to release when the result is null.
        char* p = ParseMIMECopyBody(msg, preference, preview_kb, keep, row);
        if (!p)
            return "<none>";
        std::string s = text_mode(slurp(p));
        EXPECT_EQ(fs::path(p).parent_path(), temp);
        EXPECT_EQ(fs::path(p).extension(), ".bo1");
        std::remove(p);
        std::free(p);
        return s;
    }
};

// The plain part holds entities that must come through undecoded, while the HTML part's cid:p1
// points at the image part's Content-ID. The line break before each boundary belongs to the
// boundary, so the plain body is expected without a final newline.
const std::string kAlternative = "From: a@x\nSubject: s\nMIME-Version: 1.0\n"
                                 "Content-Type: multipart/alternative; boundary=\"AA\"\n\n"
                                 "--AA\nContent-Type: text/plain; charset=\"utf-8\"\n\nplain &lt;text&gt;\n"
                                 "--AA\nContent-Type: text/html; charset=\"utf-8\"\n\n"
                                 "<html><b>bold</b> &amp; <img src=\"cid:p1\"></html>\n"
                                 "--AA\nContent-Type: image/png; name=\"p.png\"\nContent-ID: <p1>\n"
                                 "Content-Transfer-Encoding: base64\n\nUE5H\n--AA--\n";

TEST_F(BodyCopyTest, PlainBodyConvertedUnlessKept)
{
    msg = message("From: a@x\nSubject: s\nMIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
            "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 cr=E8me\n");
    // Starting from -1, which is no table row, shows whether the call wrote the row at all.
    int row = -1;
    EXPECT_EQ(body(0, 0, 0, &row), "Caf\xC3\xA9 cr\xC3\xA8me\n");
    EXPECT_EQ(row, ConvertCharsetRowOfId(CHARSET_ID_LATIN1));
    // With keep set, the quoted-printable coding is still undone, but =E9 stays the single byte E9
    // instead of becoming C3 A9.
    EXPECT_EQ(body(0, 0, 1), "Caf\xE9 cr\xE8me\n");
    g_global.no_repfwd_charset = 1;
    row = -1;
    body(0, 0, 0, &row);
    EXPECT_EQ(row, -1);
}

TEST_F(BodyCopyTest, NoTextBody)
{
    msg = message("From: a@x\nMIME-Version: 1.0\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nUE5H\n");
    EXPECT_EQ(body(0), "<none>");
    reinterpret_cast<StubMessage*>(msg)->path.clear();
    EXPECT_EQ(body(0), "<none>");
}

TEST_F(BodyCopyTest, FlowedBodyIsDeflowed)
{
    // The first line ends in two spaces: delsp removes one and the other joins the lines as "A
    // soft line." The space before "From" is stuffing and is dropped.
    msg = message("From: a@x\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8; format=flowed; delsp=yes\n\n"
            "A soft  \nline.\n From here\n");
    EXPECT_EQ(body(0), "A soft line.\nFrom here\n");
}

TEST_F(BodyCopyTest, HtmlPreferences)
{
    msg = message(kAlternative);
    EXPECT_EQ(body(0), "plain &lt;text&gt;");
    EXPECT_EQ(body(1), "plain &lt;text&gt;"); // the plain part is preferred
    std::string html = body(2);
    EXPECT_NE(html.find("<b>bold</b>"), std::string::npos) << html;
    // The cid reference must have been replaced by a file URL to the image.
    EXPECT_EQ(html.find("cid:p1"), std::string::npos) << html;
    EXPECT_NE(html.find("src=\"file:///"), std::string::npos) << html;

    // An HTML-only message with preference 1 becomes formatted text inside <html> lines.
    msg = message("From: a@x\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
            "<html><b>bold</b>&nbsp;&amp;<br>next</html>\n");
    std::string text = body(1);
    EXPECT_EQ(text.rfind("<html>\n", 0), 0u) << text;
    EXPECT_NE(text.find("bold &\nnext"), std::string::npos) << text;
    // The closing line is eight characters with its newline.
    EXPECT_EQ(text.substr(text.size() - 8), "</html>\n");
}

TEST_F(BodyCopyTest, PreviewIsCutWithTheNotice)
{
    // The cut test below strips the notice by this length, so the two numbers must change
    // together.
    EXPECT_EQ(std::string(PARSE_PREVIEW_NOTICE).size(), 322u);
    std::string ten_kb;
    while (ten_kb.size() < 10240)
        ten_kb += "0123456789abcdef";
    msg = message("From: a@x\nMIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n" + ten_kb);
    EXPECT_EQ(body(0, 4), ten_kb.substr(0, 4096) + PARSE_PREVIEW_NOTICE);
    // Zero means no limit, and 20 KB is more than the text holds, so neither may cut.
    for (int kb : {0, 20})
    {
        std::string whole = body(0, kb);
        EXPECT_EQ(whole.substr(0, ten_kb.size()), ten_kb) << kb;
        EXPECT_EQ(whole.find("TRUNCATED"), std::string::npos) << kb;
    }
}

TEST_F(BodyCopyTest, PreviewCutKeepsCharactersAndTagsWhole)
{
    // Two-byte characters from an odd start: byte 4096 falls inside one.
    std::string text = "x";
    // After the one-byte "x", each pair starts at an odd offset. The pair at 4095 would be split
    // by a cut at 4096, so only 4095 bytes may stay.
    while (text.size() < 9000)
        text += "\xC3\xA9";
    auto p = dir / "b.txt";
    spit(p, text);
    ASSERT_EQ(parse_body_truncate(p.c_str(), 4096, 0), 1);
    std::string out = text_mode(slurp(p));
    std::string kept = out.substr(0, out.size() - 322);
    EXPECT_EQ(kept.size(), 4095u);
    EXPECT_EQ(kept, text.substr(0, 4095));

    // A tag across the limit is dropped whole; a "<" of text far back is not taken for one.
    std::string html = std::string(4090, 'a') + "<img src=\"x\">tail";
    // The tag covers offsets 4090 to 4102, so the cut moves back to 4090.
    spit(p, html);
    ASSERT_EQ(parse_body_truncate(p.c_str(), 4096, 1), 1);
    EXPECT_EQ(text_mode(slurp(p)), std::string(4090, 'a') + PARSE_PREVIEW_NOTICE);
    // This "<" at offset 2 is never closed; backing up to it would lose nearly the whole preview.
    html = "a < b " + std::string(5000, 'c');
    spit(p, html);
    ASSERT_EQ(parse_body_truncate(p.c_str(), 4096, 1), 1);
    EXPECT_EQ(text_mode(slurp(p)), html.substr(0, 4096) + PARSE_PREVIEW_NOTICE);
    EXPECT_EQ(parse_body_truncate((dir / "missing").c_str(), 10, 0), 0);
}

TEST_F(BodyCopyTest, ChangedSizeIsReported)
{
    msg = message("From: a@x\n\nbody\n");
    ParseBodyCopyFns f{};
    f.recorded_size = [](MessageRecord*) -> uint64_t { return Hooks::recorded; };
    f.size_changed = [](MessageRecord*, uint64_t size, const char* text) {
        Hooks::size_calls++;
        Hooks::recorded = size;
        Hooks::size_text = text;
    };
    ParseSetBodyCopyFns(&f);
    // A recorded size of 1 cannot match the real file, which forces the first report.
    Hooks::recorded = 1;
    EXPECT_EQ(body(0), "body\n");
    EXPECT_EQ(Hooks::size_calls, 1);
    EXPECT_EQ(Hooks::recorded, fs::file_size(dir / "m.msg"));
    EXPECT_EQ(Hooks::size_text, "0.0K");
    // The callback stored the true size, so a second copy finds no difference and stays silent.
    body(0);
    EXPECT_EQ(Hooks::size_calls, 1);
}

TEST_F(BodyCopyTest, LooseFileThroughAFolder)
{
    Hooks::folder = dir / "folder";
    fs::create_directory(Hooks::folder);
    // It is static so that the captureless lambdas can reach it and the record pointer stays valid
    // after they return.
    static StubMessage added;
    ParseBodyCopyFns f{};
    f.folder_dir = [](void*) { return strdup(Hooks::folder.c_str()); };
    f.add_message = [](void*, const char* path) {
        added.path = path;
        // Headers cached for an earlier path must not be used for the new file.
        ParseHeaderCacheFree(added.cache);
        added.cache = nullptr;
        return reinterpret_cast<MessageRecord*>(&added);
    };
    f.delete_message = [](MessageRecord* m) {
        Hooks::deleted++;
        std::remove(reinterpret_cast<StubMessage*>(m)->path.c_str());
    };
    auto loose = dir / "loose.eml";
    spit(loose, with_crlf("From: a@x\nSubject: s\n\nloose body\n"));
    EXPECT_EQ(ParseMIMECopyFile(nullptr, loose.c_str(), 0, 0, 0, nullptr), nullptr); // no hooks yet
    ParseSetBodyCopyFns(&f);
    char* p = ParseMIMECopyFile(nullptr, loose.c_str(), 0, 0, 0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text_mode(slurp(p)), "loose body\n");
    std::free(p);
    EXPECT_EQ(Hooks::deleted, 1);
    // The stub keeps its path after deletion, which shows that the message was added from a copy
    // inside the folder and not from the loose file itself.
    EXPECT_EQ(fs::path(added.path).parent_path(), Hooks::folder);
    EXPECT_EQ(fs::path(added.path).extension(), ".eml");
    EXPECT_TRUE(fs::is_empty(Hooks::folder));
    EXPECT_TRUE(fs::exists(loose));
    // The static record outlives the test, so its cache is released by hand.
    ParseHeaderCacheFree(added.cache);
    added.cache = nullptr;
}

} // namespace
