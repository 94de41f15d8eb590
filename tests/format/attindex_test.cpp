// The attachment index string: writer, reader, validity, body part choice and rebuild.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "format/assoc.h"
#include "format/charset.h"
#include "format/encode.h"
#include "format/mimetype.h"
#include "mime_fixture.h"

namespace {

// Compares index strings with offsets looked up in the stored message, so the expected numbers
// follow the bytes on disk and not the text handed to message().
class AttIndexTest : public MimeTest
{
protected:
    std::string index_of(MessageRecord* m)
    {
        char* s = ParseMIMEMessageIndexCreate(m);
        std::string r = s ? s : "<none>";
        std::free(s);
        return r;
    }

    // Gives the offset of the first place where what occurs, moved by delta, as decimal text. The
    // search text must be unique up to the place meant. If it is missing, the result is -1 plus
    // delta, which makes the comparison fail.
    std::string pos(const std::string& disk, const std::string& what, int delta = 0)
    {
        return std::to_string(static_cast<long long>(disk.find(what)) + delta);
    }
};

TEST_F(AttIndexTest, EntriesOfTrees)
{
    MessageRecord* plain = message("From: a@x\n\nhello\n", true, "p.msg");
    // Read back from disk because the offsets count the line ends as stored, with CR LF, while the
    // text above has bare LF.
    const std::string pd = slurp(stubs.back()->path);
    // Treated as MIME without MIME headers: the body runs to the end of the file (the default).
    EXPECT_EQ(index_of(plain), "text+plain*text-plain-00.txt=1," + pos(pd, "hello") + ":0:9223372036854775807:-2:0:0:0;");

    // The two multiparts get no entries of their own, but their leaves do, in the order of the
    // file. The uuencoded block inside the last text part becomes a further entry after that part.
    MessageRecord* mixed =
        message("From: a@x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                "--b\nContent-Type: multipart/alternative; boundary=c\n\n"
                "--c\nContent-Type: text/plain; charset=utf-8; format=flowed; delsp=yes\n\nplain\n"
                "--c\nContent-Type: text/html\n\n<b>x</b>\n--c--\n"
                "--b\nContent-Type: application/pdf; name=\"r e.pdf\"\nContent-Description: Quarterly, final\n"
                "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"report.pdf\"\n\nQUJD\n"
                "--b\nContent-Type: text/plain\n\nsee:\nbegin 644 x.bin\n#0V%T\nend\n--b--\n",
                true, "m.msg");
    const std::string md = slurp(stubs.back()->path);
    const std::string utf8 = std::to_string(ConvertCharsetFromName("utf-8", nullptr));
    // An entry reads type+subtype*name=encoding,body start:header start:body
    // end:charset:flowed:delsp:disposition; and the name may be display|file. For the text parts
    // the end is the offset of the last byte: "plain" has five letters, so its end is its start
    // plus 4. The comma in the description is written as %2c because a bare one ends the encoding
    // field. Searching for "plain\r" skips the "text/plain;" in the header before it.
    const std::string expect =
        "text+plain*text-plain-00.txt=1," + pos(md, "plain\r") + ":" + pos(md, "Content-Type: text/plain; charset") +
        ":" + pos(md, "plain\r", 4) + ":" + utf8 + ":1:1:0;" + "text+html*Msg-as-Html-00.html=1," + pos(md, "<b>x") +
        ":" + pos(md, "Content-Type: text/html") + ":" + pos(md, "<b>x", 7) + ":0:0:0:0;" +
        "application+pdf*Quarterly%2c final|report.pdf=5," + pos(md, "QUJD") + ":" +
        pos(md, "Content-Type: application/pdf") + ":" + pos(md, "QUJD", 3) + ":0:0:0:2;" +
        "text+plain*text-plain-02.txt=1," + pos(md, "see:") + ":" + pos(md, "Content-Type: text/plain\r") + ":" +
        pos(md, "end\r", 2) + ":0:0:0:0;" + "application+x-uuencode*x.bin=4," + pos(md, "#0V") + ":" +
        pos(md, "begin 644") + ":" + pos(md, "end\r", 5) + ":-2:0:0:0;";
    EXPECT_EQ(index_of(mixed), expect);
}

TEST_F(AttIndexTest, ReaderOfFullAndOlderEntries)
{
    // Entries with fewer fields are read too, and what they lack stays 0. A name without "|"
    // serves as both display and file name.
    const struct
    {
        const char* text;
        // The name counts as one field, with or without "|". In "text+plain*x.txt=1,100;" the
        // fields are type, subtype, name, encoding and body start, which makes 5; a full entry has
        // 11.
        int fields;
        const char* display;
        const char* file;
        int encoding;
        long long body_start, header_start, body_end;
        int charset, flowed, delsp, disposition;
    } cases[] = {
        {"text+plain*Desc|f.txt=2,100:50:200:4:1:1:2;", 11, "Desc", "f.txt", 2, 100, 50, 200, 4, 1, 1, 2},
        {"text+plain*x.txt=1,100:0:200;", 7, "x.txt", "x.txt", 1, 100, 0, 200, 0, 0, 0, 0},
        {"text+plain*x.txt=1,100;", 5, "x.txt", "x.txt", 1, 100, 0, 0, 0, 0, 0, 0},
        {"text+plain*x.txt=1,100:0:200:7;", 8, "x.txt", "x.txt", 1, 100, 0, 200, 7, 0, 0, 0},
        {"TEXT+HTML*h.html=5,1:2:9223372036854775807:-2:0:0:1;", 11, "h.html", "h.html", 5, 1, 2, INT32_MAX, -2,
         0, 0, 1},
        {"text+plain*x=1,1:2:3:4:5", 9, "x", "x", 1, 1, 2, 3, 4, 0, 0, 0}, // count error: the last is dropped
        {"", 0, "", "", 1, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A new record for each case, so that a field the entry lacks can't show the value of the
        // case before.
        AttachInfo* info = AssocAttachInfoCreate(nullptr);
        char display[64] = "?";
        EXPECT_EQ(parsemime_attachment_index_parse(c.text, info, display, sizeof display), c.fields);
        // An empty text gives 0 fields and fills nothing in, so there is nothing to compare.
        if (c.fields)
        {
            EXPECT_STREQ(display, c.display);
            EXPECT_STREQ(info->file_name, c.file);
            EXPECT_EQ(info->transfer_encoding, c.encoding);
            EXPECT_EQ(info->body_start, c.body_start);
            EXPECT_EQ(info->header_start, c.header_start);
            EXPECT_EQ(info->body_end, c.body_end);
            EXPECT_EQ(info->charset_id, c.charset);
            EXPECT_EQ(info->flowed, c.flowed);
            EXPECT_EQ(info->delsp, c.delsp);
            EXPECT_EQ(info->disposition, c.disposition);
        }
        AssocAttachInfoFree(info);
    }
    AttachInfo* info = AssocAttachInfoCreate(nullptr);
    // The display name may be left out by passing null and size 0. Type and subtype are stored in
    // lower case, with their codes set to match.
    parsemime_attachment_index_parse("TEXT+HTML*h.html=5,1:2:3:-2:0:0:1;", info, nullptr, 0);
    EXPECT_STREQ(info->type, "text");
    EXPECT_STREQ(info->subtype, "html");
    EXPECT_EQ(info->type_code, MIME_TYPE_TEXT);
    EXPECT_EQ(info->subtype_code, MIME_SUBTYPE_HTML);
    AssocAttachInfoFree(info);
    EXPECT_NE(log_text().find("field count error [9]"), std::string::npos);

    // Counts the fields without storing them: the disposition is missing here, so it is 10 instead
    // of 11. An empty text counts as 1, unlike in the reader above, which returns 0 for it.
    EXPECT_EQ(ParseMIMEIndexIsValid("a+b*c=1,2:3:4:5:6:7"), 10);
    EXPECT_EQ(ParseMIMEIndexIsValid("a+b*c=1,2:3:4:5:6:7:8;"), 11);
    EXPECT_EQ(ParseMIMEIndexIsValid("a+b"), 2);
    EXPECT_EQ(ParseMIMEIndexIsValid(""), 1);
}

TEST_F(AttIndexTest, CursorWalksEntriesAndBodyPartChoice)
{
    use_store();
    MessageRecord* m =
        message("From: a@x\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                "--b\nContent-Type: text/plain\n\np\n"
                "--b\nContent-Type: text/html\nContent-Disposition: attachment\n\n<i>h</i>\n"
                "--b\nContent-Type: image/png; name=a.png\n\nimg\n--b--\n");
    // The caller holds the state of the walk. The first call sets the cursor, and later calls move
    // it on until they return null.
    const char* cursor = nullptr;
    AttachInfo* info = AssocAttachInfoCreate(nullptr);
    std::vector<std::string> names;
    char* name = ParseMIMEFindFirstAttachment(&cursor, info, m, nullptr);
    EXPECT_EQ(info->send_method, 1);
    while (name)
    {
        names.push_back(std::string(name) + " " + info->type + "/" + info->subtype);
        // Every name returned is heap text of the caller, while info is reused and overwritten by
        // the next entry, so its texts are copied into names beforehand.
        std::free(name);
        name = ParseMIMEFindNextAttachment(&cursor, info);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"text-plain-00.txt text/plain", "Msg-as-Html-00.html text/html",
                                               "a.png image/png"}));
    // Walking the attachments also stores the index with the message: it is marked valid and was
    // saved exactly once.
    StubMessage* s = stubs.back().get();
    EXPECT_EQ(s->valid, 1);
    EXPECT_GE(s->dirty, 1);
    EXPECT_EQ(s->saves, 1);
    EXPECT_EQ(s->state, 6);

    // Preference 2 would take the html part, but it is an attachment.
    AttachInfo* body = ParseMIMEGetBodyPart(m, 2);
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body->subtype, "plain");
    AssocAttachInfoFree(body);
    // A "text+html" inside another entry's name is no entry of its own.
    body = parsemime_body_part_of_index("image+png*xtext+html=1,1:0:5:0:0:0:0;text+plain*a=1,9:0:20:0:0:0:0;", 2);
    // The html name has to be matched where an entry starts. A plain substring search would stop
    // inside "xtext+html" and return the image.
    EXPECT_STREQ(body->subtype, "plain");
    AssocAttachInfoFree(body);
    body = parsemime_body_part_of_index("image+png*p=1,1:0:5:0:0:0:0;", 1);
    // With no text part to choose, the image entry is returned instead of null.
    EXPECT_STREQ(body->subtype, "png");
    AssocAttachInfoFree(body);
    // Null is left for an index without entries.
    EXPECT_EQ(parsemime_body_part_of_index("", 1), nullptr);

    // A stale index whose entry ends at 0 is rebuilt before it is read.
    s->index = "text+plain*old.txt=1,0:0:0:0:0:0:0;";
    // Marked valid on purpose: the body end of 0 alone must cause the rebuild. The name found next
    // shows it, as old.txt is gone.
    s->valid = 1;
    name = ParseMIMEFindFirstAttachment(&cursor, info, m, nullptr);
    EXPECT_STREQ(name, "text-plain-00.txt");
    EXPECT_GT(info->body_end, 0);
    std::free(name);
    AssocAttachInfoFree(info);

    char* rebuilt = ParseRebuildAttachIndex(m);
    ASSERT_NE(rebuilt, nullptr);
    // The returned text is the caller's own copy of what was stored, and it has to be freed.
    EXPECT_EQ(s->index, rebuilt);
    std::free(rebuilt);
    EXPECT_EQ(s->cache->mime, nullptr); // the tree was freed again
}

} // namespace
