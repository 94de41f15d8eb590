// Message templates: variables of texts and template files filled from a message and an account.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "core/filedir.h"
#include "core/version.h"
#include "format/bodycopy.h"
#include "format/template.h"
#include "store/acct.h"
#include "tests/format/mime_fixture.h"
#include "tests/format/text_mode.h"

namespace fs = std::filesystem;

namespace {

// Fills variables in plain strings and in template files from this message and a small account,
// then checks the text, the cursor, the attachments and the signature. fill() covers strings;
// expand() writes a template file, runs it and reads the result back from the temp folder. The two
// paths differ: a string drops an unknown variable, while a file normally leaves it as written.
// Address lookup and body copying go through installed functions, which TearDown removes again, so
// a test that needs them installs its own first.
const char kMessage[] = "From: Jane Roe <j@x.org>\n"
                        "To: Ann <a@x.org>, Bob <b@y.org>\n"
                        "Subject: Tea\n"
                        "X-Long: one\n two\n"
                        "Date: Tue, 3 Mar 2026 10:20:30 +0000\n"
                        "\n"
                        "Hello\n"
                        "there\n";

// The local date as $C.DATE$ is expected to give it. tm_year counts from 1900 and tm_mon from 0,
// so March 2026 is stored as 126 and 2.
std::string today()
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

class TemplateTest : public MimeTest
{
protected:
    AcctRecord* acct = nullptr;
    std::string msg;
    // Static, because the body copy functions are lambdas without captures and can't reach the
    // fixture object.
    static inline StubMessage added;
    static inline std::string folder;

    void SetUp() override
    {
        MimeTest::SetUp();
        // calloc leaves the fields that are not set here at zero. The texts come from strdup
        // because TearDown releases them with free.
        acct = static_cast<AcctRecord*>(std::calloc(1, sizeof(AcctRecord)));
        acct->from_real = strdup("Max Mail");
        acct->from_email = strdup("max@x.org");
        acct->quote_pre = strdup("> ");
        msg = file("m.msg", kMessage);
        TemplateSetLookupFn(nullptr);
    }
    void TearDown() override
    {
        // Both functions are taken out before the stub and the account they might work with are
        // released.
        TemplateSetLookupFn(nullptr);
        ParseSetBodyCopyFns(nullptr);
        ParseHeaderCacheFree(added.cache);
        // added outlives the test, so a pointer left here would be freed a second time by the next
        // TearDown.
        added.cache = nullptr;
        std::free(acct->from_real);
        std::free(acct->from_email);
        std::free(acct->quote_pre);
        std::free(acct);
        MimeTest::TearDown();
    }

    // Takes over the returned text and frees it. A null result becomes "<null>", which keeps it
    // apart from an empty text.
    std::string fill(const char* text, const char* address = nullptr, bool with_msg = true, int keep_empty = 0)
    {
        char* r = TemplateFillInString(acct, text, address, with_msg ? msg.c_str() : nullptr, keep_empty);
        std::string s = r ? r : "<null>";
        std::free(r);
        return s;
    }

    // Expands a template file; the text as a text-mode reader sees it (and the raw bytes in raw).
    TemplateResult* expand(const std::string& text, std::string* out, bool with_msg = true, int current_only = 0,
                           std::string* raw = nullptr)
    {
        std::string t = file("t.tpl", text, false);
        // On success the caller has to pass the result to remove_result; on failure it gets null,
        // and *out and *raw stay as they were.
        TemplateResult* r = TemplateFillInTemplateFile(acct, t.c_str(), with_msg ? msg.c_str() : nullptr, current_only);
        if (r)
        {
            EXPECT_EQ(fs::path(r->file).parent_path(), dir / "temp");
            EXPECT_EQ(fs::path(r->file).extension(), ".tl8");
            std::string bytes = slurp(r->file);
            if (raw)
                *raw = bytes;
            *out = text_mode(bytes);
        }
        return r;
    }

    // The path is stored in the result, so the file has to be removed before the result is freed.
    static void remove_result(TemplateResult* r)
    {
        std::remove(r->file);
        TemplateResultFree(r);
    }

    // Body copies go through a folder the test owns.
    void install_body_copy()
    {
        folder = (dir / "folder").string();
        fs::create_directory(folder);
        ParseBodyCopyFns f{};
        f.folder_dir = [](void*) { return strdup(folder.c_str()); };
        // There is one slot: a newly added message replaces the last, whose cache is freed first.
        // The stub is handed out under the record type and cast back in delete_message.
        f.add_message = [](void*, const char* path) {
            added.path = path;
            ParseHeaderCacheFree(added.cache);
            added.cache = nullptr;
            return reinterpret_cast<MessageRecord*>(&added);
        };
        f.delete_message = [](MessageRecord* m) { std::remove(reinterpret_cast<StubMessage*>(m)->path.c_str()); };
        ParseSetBodyCopyFns(&f);
    }
};

TEST_F(TemplateTest, StringVariables)
{
    char version[64];
    std::snprintf(version, sizeof version, "%d.%02d.%02d", (int)VersionGetMajor(), (int)VersionGetMinor(),
                  (int)VersionGetRevision());
    // Blanks around the parts and the case of the letters don't matter, as in "$h . fromid $".
    // "$$" stands for one dollar sign, so "$$$$" gives two, and a single "$" without a partner is
    // dropped: "cost $ 5" keeps both its blanks.
    struct Case
    {
        const char* text;
        std::string expect;
    } cases[] = {
        {"Dear $H.FROMNAME$,", "Dear Jane Roe,"},
        {"$h . fromid $", "j@x.org"},
        {"$HEADER.TONAME$ / $H.TOID$", "Ann, Bob / a@x.org, b@y.org"},
        {"$H.DATEDATE$ $H.DATETIME$", "2026-03-03 10:20:30"},
        {"$H.DATE$", "Tue, 3 Mar 2026 10:20:30 +0000"},
        {"[$H.Subject$] [$H.X-Long$] [$H.X-None$] [$H$] [$H.QUOTE$]", "[Tea] [one two] [] [] []"},
        {"$C.ACCTNAME$ <$CURRENT.ACCTID$>", "Max Mail <max@x.org>"},
        {"$C.VERSION$", version},
        {"$C.DATE$", today()},
        {"$C.NOTHING$|$B$|$M.QUOTE$|$CURSOR$|$FOO$|$PAGENUM$", "|||||"},
        {"$$5 and $$$$", "$5 and $$"},
        {"cost $ 5", "cost  5"},
        {"no variables", "no variables"},
        {"$AB$ $AG.friends$", "$ab$ $ag$"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fill(c.text), c.expect) << c.text;
    EXPECT_EQ(fill(nullptr), "<null>");
    // Without a message the header variables give nothing.
    EXPECT_EQ(fill("[$H.FROMNAME$]", nullptr, false), "[]");
    // keep_empty leaves variables without a value as written.
    EXPECT_EQ(fill("$H.X-None$ $ FOO $ $H.Subject$", nullptr, true, 1), "$H.X-None$ $ FOO $ Tea");
    // A variable of up to 199 characters; a longer one drops its opening "$".
    std::string v199 = "$C." + std::string(197, 'x') + "$";
    EXPECT_EQ(fill(("<" + v199 + ">").c_str()), "<>");
    std::string v200 = "$C." + std::string(198, 'x') + "$";
    // "C." and 198 letters make 200 characters. The closing "$" is then left without a partner and
    // goes too.
    EXPECT_EQ(fill(("<" + v200 + ">").c_str()), "<C." + std::string(198, 'x') + ">");
}

TEST_F(TemplateTest, AddressTests)
{
    // Static so that the lambda can use it without a capture, and cleared because it would keep
    // its entries if the test ran again.
    static std::vector<std::string> calls;
    calls.clear();
    TemplateSetLookupFn([](const char* text, const char* name, int kind) {
        calls.push_back(std::string(text) + "|" + (name ? name : "-") + "|" + std::to_string(kind));
        return std::strstr(text, "known") != nullptr ? 1 : 0;
    });
    EXPECT_EQ(fill("$AB$", "known@x"), "known@x");
    EXPECT_EQ(fill("$ADDRESSBOOK.Work$", "other@x"), TEMPLATE_NO_MATCH);
    EXPECT_EQ(fill("$AG$", "known@x"), "known@x");
    EXPECT_EQ(fill("$AG.Friends$", "known@x"), "known@x");
    // The kind tells the four forms apart: 1 for $AB$, 2 for $AG$, 3 for an address book with a
    // name and 4 for a group with a name. The bare forms pass a null name.
    EXPECT_EQ(calls, (std::vector<std::string>{"known@x|-|1", "other@x|Work|3", "known@x|-|2", "known@x|Friends|4"}));
    TemplateSetLookupFn(nullptr);
    // With no lookup function nothing matches, not even the address that matched before.
    EXPECT_EQ(fill("$AB$", "known@x"), TEMPLATE_NO_MATCH);
}

TEST_F(TemplateTest, ParseVariable)
{
    // The first dot splits tag and field, so "S.work.sig" gives "S" and "work.sig". With an
    // unknown tag such as PAGENUM the two texts are still filled in, but the field code stays
    // empty even for a known field like DATE.
    struct Case
    {
        const char* text;
        int tag, field;
        const char* tag_text;
        const char* field_text;
    } cases[] = {
        {" h . FromName ", TEMPLATE_TAG_HEADER, TEMPLATE_FIELD_FROMNAME, "h", "FromName"},
        {"BODY.quote", TEMPLATE_TAG_BODY, TEMPLATE_FIELD_QUOTE, "BODY", "quote"},
        {"A.c:\\x.txt", TEMPLATE_TAG_ATTACH, TEMPLATE_FIELD_OTHER, "A", "c:\\x.txt"},
        {"S.work.sig", TEMPLATE_TAG_SIGNATURE, TEMPLATE_FIELD_OTHER, "S", "work.sig"},
        {"CURSOR", TEMPLATE_TAG_CURSOR, TEMPLATE_FIELD_EMPTY, "CURSOR", ""},
        {"c.filename", TEMPLATE_TAG_CURRENT, TEMPLATE_FIELD_FILENAME, "c", "filename"},
        {"PAGENUM.DATE", TEMPLATE_TAG_NONE, TEMPLATE_FIELD_EMPTY, "PAGENUM", "DATE"},
        {"", TEMPLATE_TAG_NONE, TEMPLATE_FIELD_EMPTY, "", ""},
    };
    for (const Case& c : cases)
    {
        TemplateVariable v{};
        std::strcpy(v.text, c.text);
        template_parse_variable(&v);
        EXPECT_EQ(v.tag_code, c.tag) << c.text;
        EXPECT_EQ(v.field_code, c.field) << c.text;
        EXPECT_STREQ(v.tag, c.tag_text) << c.text;
        EXPECT_STREQ(v.field, c.field_text) << c.text;
    }
    // A tag of 30 characters is unknown.
    TemplateVariable v{};
    // HEADER five times makes the 30 characters; the 29 blanks come on top of that.
    std::strcpy(v.text, (std::string(29, ' ') + "HEADERHEADERHEADERHEADERHEADER").c_str());
    template_parse_variable(&v);
    EXPECT_EQ(v.tag_code, TEMPLATE_TAG_NONE);
}

TEST_F(TemplateTest, FileTextValuesAndUnknownTags)
{
    std::string out;
    TemplateResult* r = expand("Dear $H.FROMNAME$,\n$FOO$ $PAGENUM$ $AB.x$\n$$5 on $C.DATE$ $X", &out);
    ASSERT_NE(r, nullptr);
    // Unknown tags keep their dollar signs here, while "$$5" turns into "$5" and the lone "$"
    // before X is dropped.
    EXPECT_EQ(out, "Dear Jane Roe,\n$FOO$ $PAGENUM$ $AB.x$\n$5 on " + today() + " X");
    // -1 means that the template had no $CURSOR$; 0 is a real position, the start of the text.
    EXPECT_EQ(r->cursor, -1);
    EXPECT_EQ(r->count, 0);
    EXPECT_EQ(r->signature, nullptr);
    remove_result(r);
    // A template file takes up to 198 characters between the dollar signs.
    r = expand("<$C." + std::string(196, 'x') + "$><$C." + std::string(197, 'x') + "$>", &out);
    ASSERT_NE(r, nullptr);
    // "C." with 196 letters is 198 characters and counts as a variable without a value. One letter
    // more and it stays as text without its dollar signs.
    EXPECT_EQ(out, "<><C." + std::string(197, 'x') + ">");
    remove_result(r);
    std::string log = log_text();
    EXPECT_NE(log.find("template_parse_variable: Unknown tag value [FOO]"), std::string::npos);
    // PAGENUM is left standing like FOO, but without a log entry.
    EXPECT_EQ(log.find("Unknown tag value [PAGENUM]"), std::string::npos);
}

TEST_F(TemplateTest, FileCopiesHeaderAndMessage)
{
    std::string out, raw;
    TemplateResult* r = expand("<$HEADER$>\n<$H.QUOTE$>\n<$M.QUOTE$>", &out, true, 0, &raw);
    ASSERT_NE(r, nullptr);
    // The copied header keeps its folded line as it is and includes the empty line that ends it.
    const std::string header = "From: Jane Roe <j@x.org>\nTo: Ann <a@x.org>, Bob <b@y.org>\nSubject: Tea\n"
                               "X-Long: one\n two\nDate: Tue, 3 Mar 2026 10:20:30 +0000\n\n";
    // The text must end with a line feed, as both texts passed here do: without one, nl + 1 would
    // wrap to 0 and the loop would start over.
    auto quoted = [](const std::string& s) {
        std::string q;
        size_t i = 0;
        while (i < s.size())
        {
            size_t nl = s.find('\n', i);
            q += "> " + s.substr(i, nl - i + 1);
            i = nl + 1;
        }
        return q;
    };
    EXPECT_EQ(out, "<" + header + ">\n<" + quoted(header) + ">\n<" + quoted(kMessage) + ">");
    // The copied header holds an empty line, so two line feeds would touch if the CRs were
    // missing.
    EXPECT_EQ(raw.find("\n\n"), std::string::npos); // line ends are CR LF on disk
    remove_result(r);
    // Only the expanded file is left in the temporary directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "temp"), fs::directory_iterator()), 0);

    // The whole message needs no account; the header copies do.
    AcctRecord* saved = acct;
    acct = nullptr;
    std::string t = file("t2.tpl", "<$M$><$H$><$H.QUOTE$><$M.QUOTE$><$B$>", false);
    r = TemplateFillInTemplateFile(nullptr, t.c_str(), msg.c_str(), 0);
    // Put back before the ASSERT, which may leave the test; TearDown reads through acct and needs
    // it set.
    acct = saved;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_mode(slurp(r->file)), std::string("<") + kMessage + "><><><><>");
    remove_result(r);

    // Without a message they stand as written.
    r = expand("$H$ $B.QUOTE$ $M$ $H.FROMNAME$", &out, false);
    ASSERT_NE(r, nullptr);
    // In a file even $H.FROMNAME$ stays as written without a message, while in a string it gives
    // nothing.
    EXPECT_EQ(out, "$H$ $B.QUOTE$ $M$ $H.FROMNAME$");
    remove_result(r);
}

TEST_F(TemplateTest, FileBodyThroughTheBodyCopy)
{
    install_body_copy();
    std::string out;
    TemplateResult* r = expand("[$B$][$BODY.QUOTE$][$B.OTHER$]", &out);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(out, "[Hello\nthere\n][> Hello\n> there\n][]");
    remove_result(r);
    // An empty folder shows that the copies made for the body were deleted again.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(TemplateTest, CursorAttachmentsAndSignature)
{
    // The cursor is a position in the finished text, with a line end counted as one character. In
    // the last case "x", two line ends, "Jane Roe" and one more line end make 1 + 2 + 8 + 1 = 12.
    struct Case
    {
        const char* text;
        int cursor;
        const char* out;
    } cases[] = {
        {"ab\ncd$CURSOR$ef", 5, "ab\ncdef"},
        {"$CURSOR$ab", 0, "ab"},
        {"ab\n$CURSOR$", 3, "ab\n"},
        {"x\n\n$H.FROMNAME$\n$CURSOR$$CURSOR$!", 12, "x\n\nJane Roe\n!"},
    };
    for (const Case& c : cases)
    {
        std::string out;
        TemplateResult* r = expand(c.text, &out);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->cursor, c.cursor) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
        remove_result(r);
    }

    std::string text;
    for (int i = 1; i <= 17; i++)
        text += "$ATTACH.file" + std::to_string(i) + ".txt$";
    text += "$A$$S.first$ok$SIGNATURE.second$";
    std::string out;
    TemplateResult* r = expand(text, &out);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(out, "ok");
    // The list stops at TEMPLATE_MAX_ATTACH and keeps the first names in order; the variables
    // themselves leave no text behind.
    ASSERT_EQ(r->count, TEMPLATE_MAX_ATTACH);
    for (int i = 0; i < TEMPLATE_MAX_ATTACH; i++)
        EXPECT_EQ(r->attachments[i], "file" + std::to_string(i + 1) + ".txt");
    // The second signature variable replaces the first.
    EXPECT_STREQ(r->signature, "second");
    remove_result(r);
    EXPECT_NE(log_text().find("attachment [file1.txt] recorded"), std::string::npos);
}

TEST_F(TemplateTest, CurrentOnly)
{
    std::string out;
    TemplateResult* r = expand("$H.FROMNAME$|$C.DATE$|$A.x$|$CURSOR$|$S.s$|$FOO$|$$|$M$", &out, true, 1);
    ASSERT_NE(r, nullptr);
    // With current_only set, message, attachment, cursor and signature variables give nothing, and
    // so does the unknown $FOO$, which a full run would leave in place. The date and "$$" still
    // work.
    EXPECT_EQ(out, "|" + today() + "|||||$|");
    EXPECT_EQ(r->count, 0);
    EXPECT_EQ(r->cursor, -1);
    EXPECT_EQ(r->signature, nullptr);
    remove_result(r);
}

TEST_F(TemplateTest, MissingEmptyAndUnwritable)
{
    EXPECT_EQ(TemplateFillInTemplateFile(acct, (dir / "none.tpl").c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(TemplateFillInTemplateFile(acct, nullptr, nullptr, 0), nullptr);
    std::string empty = file("empty.tpl", "", false);
    // An empty template gives null just like a missing one, not an empty result file.
    EXPECT_EQ(TemplateFillInTemplateFile(acct, empty.c_str(), nullptr, 0), nullptr);
    std::string t = file("t.tpl", "text", false);
    // The template itself can be read, so the failure comes from creating the result, and the log
    // shows it as (write) instead of (read).
    FileDirSetKindDir(FDK_TEMP, (dir / "no-such-dir").c_str());
    EXPECT_EQ(TemplateFillInTemplateFile(acct, t.c_str(), nullptr, 0), nullptr);
    std::string log = log_text();
    EXPECT_NE(log.find("TemplateFillInTemplateFile (read)"), std::string::npos);
    EXPECT_NE(log.find("TemplateFillInTemplateFile (write)"), std::string::npos);
}

} // namespace
