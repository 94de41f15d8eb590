// Parsing and evaluating expressions against fixture messages.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "boolexpr_fixture.h"
#include "core/ipc.h"
#include "core/textsearch.h"
#include "format/template.h"
#include "platform/dos/dos.h"
#include "store/filter.h"

namespace {

enum Msg
{
    PLAIN,
    MULTI,
    BARE
};

struct EvalCase
{
    Msg msg;
    const char* expr;
    int32_t value;
    int expected;
};

const EvalCase kCases[] = {
    // header terms, case and flags
    {PLAIN, "H.SUBJECT=\"report\"", 0, 1},
    {PLAIN, "h.subject=\"REPORT\"", 0, 1},
    {PLAIN, "HEADER.SUBJECT=\"report\"", 0, 1},
    {PLAIN, "H.SUBJECT.-S=\"REPORT\"", 0, 0},
    {PLAIN, "H.SUBJECT.-S=\"report\"", 0, 1},
    {PLAIN, "H.SUBJECT.-B=\"re\"", 0, 1},
    {MULTI, "H.SUBJECT.-B=\"re\"", 0, 0},
    {PLAIN, "H.SUBJECT.-Z=\"report\"", 0, 1},
    {PLAIN, "H.SUBJECT.-Z=\"quarterly\"", 0, 0},
    {PLAIN, "H.SUBJECT.-E=\"re\"", 0, 1},
    {MULTI, "H.SUBJECT.-E=\"re\"", 0, 0},
    {PLAIN, "H.FROMNAME=\"Jane Roe\"", 0, 1},
    {PLAIN, "H.FROMID=\"jane@example.com\"", 0, 1},
    {PLAIN, "H.TONAME=\"Alice\"", 0, 1},
    {PLAIN, "H.TOID=\"alice@x.org\"", 0, 1},
    {PLAIN, "H.TO=\"bob@\"", 0, 1},
    {PLAIN, "H.X-CUSTOM=\"hello\"", 0, 1},
    {PLAIN, "H.X-MISSING=\"\"", 0, 1},
    {PLAIN, "H.X-MISSING=\"a\"", 0, 0},
    {BARE, "H.SUBJECT=\"\"", 0, 1},
    {BARE, "H.SUBJECT=\"x\"", 0, 0},
    {PLAIN, "H.DATE<\"2011-06-20\"", 0, 1},
    {PLAIN, "H.DATE>\"2011-06-20\"", 0, 0},
    {PLAIN, "H.DATE=\"2011-06-14\"", 0, 1},
    {PLAIN, "H.TIME<\"12:00:00\"", 0, 1},
    {PLAIN, "H=\"X-Custom: hello\"", 0, 1},
    {PLAIN, "H=\"budget\"", 0, 0},
    // connectives, negation, grouping from the right
    {PLAIN, "!H.SUBJECT=\"abc\"", 0, 1},
    {PLAIN, "!(H.SUBJECT=\"abc\")", 0, 1},
    {PLAIN, "!(H.SUBJECT=\"report\")", 0, 0},
    {PLAIN, "!!H.SUBJECT=\"report\"", 0, 1},
    {PLAIN, "H.SUBJECT=\"report\" | H.FROM=\"zzz\" & H.TO=\"zzz\"", 0, 1},
    {PLAIN, "(H.SUBJECT=\"report\" | H.FROM=\"zzz\") & H.TO=\"zzz\"", 0, 0},
    {PLAIN, "(H.SUBJECT=\"report\" | H.FROM=\"zzz\") & H.TO=\"bob\"", 0, 1},
    {PLAIN, "H.FROM=\"zzz\" & H.TO=\"bob\" | H.SUBJECT=\"report\"", 0, 0},
    {PLAIN, "H.SUBJECT=\"report\" & !H.FROM=\"zzz\"", 0, 1},
    {PLAIN, "((H.SUBJECT=\"report\"))", 0, 1},
    {PLAIN, "!(H.FROM=\"zzz\" | H.TO=\"zzz\") & B=\"budget\"", 0, 1},
    {PLAIN, "(H.FROM=\"jane\")H.TO=\"zzz\"", 0, 0},
    {PLAIN, "(H.FROM=\"zzz\")H.TO=\"bob\"", 0, 1},
    {PLAIN, "  H.SUBJECT = \"quarterly report\"  ", 0, 1},
    // quoting
    {BARE, "H.X-TAG=\"a&b|c!(d)\"", 0, 1},
    {BARE, "H.X-QUOTE=\"say \\\"hi\\\"\"", 0, 1},
    {BARE, "H.X-QUOTE=\"say \\\"ho\\\"\"", 0, 0},
    {PLAIN, "B=\"(draft)\"", 0, 1},
    // body terms
    {PLAIN, "B=\"budget\"", 0, 1},
    {PLAIN, "BODY=\"Friday\"", 0, 1},
    {PLAIN, "B=\"quarterly\"", 0, 0},
    {PLAIN, "B.-S=\"Budget\"", 0, 0},
    {PLAIN, "B.-S=\"budget\"", 0, 1},
    {PLAIN, "B.-E=\"check\"", 0, 1},
    {PLAIN, "B.-E=\"bud\"", 0, 0},
    {PLAIN, "B.TYPE=\"text\"", 0, 1},
    {PLAIN, "B.SUBTYPE=\"plain\"", 0, 1},
    {MULTI, "B.ENCODING=\"quoted-printable\"", 0, 1},
    {MULTI, "B.CHARSET=\"utf-8\"", 0, 1},
    {MULTI, "B=\"secret word\"", 0, 1},
    {MULTI, "B=\"attachment.\"", 0, 1},
    {MULTI, "B=\"JVBERi\"", 0, 0},
    // attachment terms
    {MULTI, "A=\"x\"", 0, 1},
    {PLAIN, "A=\"x\"", 0, 0},
    {MULTI, "A.NAME=\"pdf\"", 0, 1},
    {MULTI, "A.NAME=\"doc\"", 0, 0},
    {MULTI, "A.TYPE=\"image\"", 0, 1},
    {MULTI, "A.SUBTYPE=\"png\"", 0, 1},
    {MULTI, "A.ENCODING=\"BASE64\"", 0, 1},
    {MULTI, "A.HEADER=\"photo.png\"", 0, 1},
    {MULTI, "A.HEADER=\"zip\"", 0, 0},
    // whole message
    {PLAIN, "M.SIZE>100000", 200000, 1},
    {PLAIN, "M.SIZE>100000", 0, 0},
    {PLAIN, "M.SIZE<100", 0, 1},
    {PLAIN, "M.SIZE=512", 512, 1},
    {PLAIN, "M=\"budget\"", 0, 1},
    {PLAIN, "M=\"Jane\"", 0, 1},
    {MULTI, "M=\"photo\"", 0, 1},
    {PLAIN, "M=\"nowhere\"", 0, 0},
    // OS, REXX, malformed terms
    {PLAIN, "O.TYPE=\"x\"", 0, 0},
    {PLAIN, "!O.TYPE=\"x\"", 0, 1},
    {PLAIN, "R=\"x\"", 0, 0},
    {PLAIN, "!R=\"x\"", 0, 0},
    {PLAIN, "!H..X=\"a\"", 0, 0},
    {PLAIN, "H.SUBJECT=\"report\"))", 0, 0},
    {PLAIN, "((H.SUBJECT=\"report\"", 0, 0},
    {PLAIN, "", 0, 0},
};

class BoolEvalTable : public BoolExprTest, public ::testing::WithParamInterface<EvalCase>
{
};

} // namespace

TEST_P(BoolEvalTable, Evaluates)
{
    const EvalCase& c = GetParam();
    const std::string& file = c.msg == PLAIN ? plain : c.msg == MULTI ? multi : bare;
    EXPECT_EQ(eval(file, c.expr, c.value), c.expected) << c.expr;
}

INSTANTIATE_TEST_SUITE_P(Expressions, BoolEvalTable, ::testing::ValuesIn(kCases));

TEST_F(BoolExprTest, NormalisedFormsAndTreeShape)
{
    char* out = nullptr;
    ASSERT_TRUE(bool_normalise("a=1&b=2|h=3", nullptr, &out));
    EXPECT_STREQ(out, "(a=1)&(b=2)|(h=3)");
    const char* p = out;
    BoolNode* root = bool_parse_tree(&p);
    ASSERT_NE(root, nullptr);
    // a & (b | h): the right side of "&" is the "|" node.
    EXPECT_STREQ(root->text, "&");
    ASSERT_NE(root->right, nullptr);
    EXPECT_STREQ(root->right->text, "|");
    bool_free_tree(root);
    std::free(out);

    ASSERT_TRUE(bool_normalise("!(h=1)", nullptr, &out));
    EXPECT_STREQ(out, "((!((h=1))))");
    std::free(out);
    EXPECT_FALSE(bool_normalise("h=1)", "Mine", &out));
    EXPECT_EQ(out, nullptr);
    std::string log = log_text();
    EXPECT_NE(log.find("EvaluateBooleanFilter: Filter [Mine] expression [(h=1))] has a spurious closing parenthesis"),
              std::string::npos);
}

TEST_F(BoolExprTest, LongExpressionGrowsPastWorkingBuffer)
{
    // 2,048 characters of terms grow by their parentheses; nothing overflows and the last
    // term read still counts.
    std::string text;
    while (text.size() < 2000)
        text += "H.X-NONE=\"q\"|";
    text += "H.SUBJECT=\"report\"";
    ASSERT_LE(text.size(), 2048u);
    EXPECT_EQ(eval(plain, text.c_str()), 1);
}

TEST_F(BoolExprTest, AttachmentMatchesAreListedAndCounted)
{
    EXPECT_EQ(eval(multi, "A.NAME=\"o\""), 1);
    EXPECT_EQ(ctx->match_count, 2); // report.pdf and photo.png
    int n = 0;
    for (BoolAttachMatch* m = ctx->matched; m; m = m->next)
        n++;
    EXPECT_EQ(n, 2);
    // A term without a field resets the count; the list stays until clearing.
    EXPECT_EQ(EvaluateBooleanFilter(multi.c_str(), "A=\"x\"", 0, ctx, nullptr), 1);
    EXPECT_EQ(ctx->match_count, -1);
    EXPECT_NE(ctx->matched, nullptr);
    BoolEvalClear(ctx);
    EXPECT_EQ(ctx->matched, nullptr);
}

TEST_F(BoolExprTest, FilterTreeIsCachedAndRebuiltAfterEdit)
{
    FilterRecord* f = filter_alloc_record();
    ctx->filter = f;
    f->type = FILTER_TYPE_COMPLEX;
    EXPECT_EQ(BoolEvalMessage(plain.c_str(), "H.SUBJECT=\"report\"", 0, ctx, nullptr), 1);
    ASSERT_NE(f->parse_tree, nullptr);
    EXPECT_EQ(f->rebuild, 0);
    // The cached tree is used: the text is not read again.
    EXPECT_EQ(BoolEvalMessage(plain.c_str(), "H.SUBJECT=\"nothing\"", 0, ctx, nullptr), 1);
    FilterMarkRebuild(f);
    EXPECT_EQ(BoolEvalMessage(plain.c_str(), "H.SUBJECT=\"nothing\"", 0, ctx, nullptr), 0);
    // A filter of type 2 matches everything.
    f->type = FILTER_TYPE_ALWAYS;
    EXPECT_EQ(BoolEvalMessage(plain.c_str(), "H.SUBJECT=\"nothing\"", 0, ctx, nullptr), 1);
    ctx->filter = nullptr;
    filter_free_record(f);
}

TEST_F(BoolExprTest, TemplateValuesAreExpandedPerMessage)
{
    // The value names the message's own sender: expanded against each message, not the first.
    FilterRecord* f = filter_alloc_record();
    ctx->filter = f;
    const char* text = "B=\"$H.FROMNAME$\" | H.FROM=\"$H.FROMNAME$\"";
    EXPECT_EQ(BoolEvalMessage(plain.c_str(), text, 0, ctx, nullptr), 1);
    BoolEvalClear(ctx);
    EXPECT_EQ(BoolEvalMessage(multi.c_str(), text, 0, ctx, nullptr), 1);
    ctx->filter = nullptr;
    filter_free_record(f);

    // Address-book values ask the address books about the header's text.
    TemplateSetLookupFn([](const char* t, const char*, int kind) { return kind == 1 && std::strstr(t, "jane") ? 1 : 0; });
    EXPECT_EQ(eval(plain, "H.FROMID=\"$AB$\""), 1);
    EXPECT_EQ(eval(multi, "H.FROMID=\"$AB$\""), 0);
    EXPECT_EQ(eval(plain, "!H.FROMID=\"$ADDRESSBOOK$\""), 0);
    TemplateSetLookupFn(nullptr);
}

TEST_F(BoolExprTest, RewrittenFileIsReadAgain)
{
    // Positions of the first evaluation must not be used after the file changed under the
    // same context (as the classifier rewrites a message between filter runs).
    EXPECT_EQ(EvaluateBooleanFilter(plain.c_str(), "B=\"budget\"", 0, ctx, nullptr), 1);
    std::string old = slurp(plain);
    std::string added = "X-Bogosity: Ham, tests=bogofilter, spamicity=0.000000, version=1.2.5\n"
                        "X-Classified: yes, with a long line that moves every offset further down\n";
    spill(plain, added + old + "Classifier note: unsure\n");
    EXPECT_EQ(EvaluateBooleanFilter(plain.c_str(), "B=\"Classifier note\"", 0, ctx, nullptr), 1);
    EXPECT_EQ(EvaluateBooleanFilter(plain.c_str(), "H=\"X-Bogosity: Ham\"", 0, ctx, nullptr), 1);
    EXPECT_EQ(EvaluateBooleanFilter(plain.c_str(), "B=\"X-Classified\"", 0, ctx, nullptr), 0);
}

TEST_F(BoolExprTest, ThreadsShareOneFilterTree)
{
    FilterRecord* f = filter_alloc_record();
    f->type = FILTER_TYPE_COMPLEX;
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    const char* text = "(H.SUBJECT=\"report\" | B=\"zzz\") & !A=\"x\" & H.FROMID.-E=\"jane@example.com\"";
    auto worker = [&]() {
        BoolEvalContext* c = nullptr;
        BoolEvalCreate(&c);
        c->filter = f;
        for (int i = 0; i < 200; i++)
        {
            if (BoolEvalMessage(plain.c_str(), text, 0, c, nullptr) != 1)
                wrong++;
            BoolEvalClear(c);
            if (BoolEvalMessage(multi.c_str(), text, 0, c, nullptr) != 0)
                wrong++;
            BoolEvalClear(c);
        }
        BoolEvalFree(c);
    };
    std::thread editor([&]() {
        while (!stop)
        {
            FilterMarkRebuild(f);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();
    stop = true;
    editor.join();
    EXPECT_EQ(wrong.load(), 0);
    filter_free_record(f);
}

TEST_F(BoolExprTest, StringAndFileMatchers)
{
    struct Case
    {
        const char* term;
        const char* text;
        int expected;
    } cases[] = {
        {"H.X.-E=\"re\"", "(re) notes", 1},
        {"H.X.-E=\"re\"", "see [re] here", 1},
        {"H.X.-E=\"re\"", "see [re], here", 0}, // "]" is followed by another mark
        {"H.X.-E=\"re\"", "so re, after", 1},
        {"H.X.-E=\"re\"", "before re, after", 0}, // the first occurrence ends "before"
        {"H.X.-E=\"re\"", "more words", 0},
        {"H.X.-E=\"re\"", "re", 1},
        {"H.X.-B=\"re\"", "Re: x", 1},
        {"H.X.-B=\"re\"", " Re: x", 0},
        {"H.X.-Z=\"re\"", "where", 1},
        {"H.X.-Z=\"re\"", "re where", 0}, // only the first occurrence is judged
    };
    for (const Case& c : cases)
    {
        BoolNode* n = bool_build_tree(c.term);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(boolfilt_do_compare(n, c.text, nullptr), c.expected) << c.term << " in " << c.text;
        bool_release_tree(n);
    }
    BoolNode* n = bool_build_tree("B=\"figures\"");
    EXPECT_EQ(bool_search_file(plain.c_str(), nullptr, n, -1, 0, INT64_MAX), 1);
    EXPECT_EQ(bool_search_file((store / "absent.msg").c_str(), nullptr, n, -1, 0, INT64_MAX), 0);
    bool_release_tree(n);
    EXPECT_NE(log_text().find("bool_search_file"), std::string::npos);
}

// The lines of a text in memory, as a file's lines are read: each line without its line end,
// from the line at start through the one that holds end, a stop byte ending the search.
TEST_F(BoolExprTest, TextSearchKeepsTheLinesOfTheFile)
{
    std::string text = "From: a\r\nSubject: one\r\n\r\nalpha beta\r\nXbeta beta\r\nlast\rline\r\r\n";
    text += std::string("zero\0zebra\n", 11) + "no end";
    const int64_t alpha = (int64_t)text.find("alpha"), xbeta = (int64_t)text.find("Xbeta");
    const int64_t all = INT64_MAX;
    struct Case
    {
        const char* term;
        int stop;
        int64_t start, end;
        int expected;
    } cases[] = {
        {"B=\"beta\"", -1, 0, all, 1},
        {"B=\"BETA\"", -1, 0, all, 1},
        {"B.-S=\"BETA\"", -1, 0, all, 0},
        {"B=\"zebra\"", -1, 0, all, 1},     // behind a NUL byte
        {"B=\"no end\"", -1, 0, all, 1},    // a last line without a line end
        {"B=\"a\r\nSub\"", -1, 0, all, 0}, // no match across lines
        {"B=\"last\rline\"", -1, 0, all, 1}, // a CR inside a line is kept
        {"B=\"line\r\"", -1, 0, all, 0},   // the CRs before the line feed are not
        // only the first occurrence in a line is judged as a word
        {"B.-E=\"beta\"", -1, xbeta, xbeta, 0},
        {"B.-E=\"beta\"", -1, 0, all, 1},
        // the range: whole lines, from the line at start through the one holding end
        {"B=\"beta\"", -1, 0, alpha - 1, 0},
        {"B=\"beta\"", -1, 0, alpha, 1},
        {"B=\"beta\"", -1, 0, alpha + 2, 1},
        {"B=\"one\"", -1, alpha, all, 0},
        {"B=\"one\"", -1, alpha, alpha - 1, 0},
        {"B=\"a\"", -1, -5, -1, 1},         // before the text: its first line only
        {"B=\"one\"", -1, -5, -1, 0},
        // the empty value matches an empty line
        {"B.-S=\"\"", -1, 0, all, 1},
        {"B.-S=\"\"", -1, alpha, all, 0},
        // stop: the header ends at its empty line
        {"H=\"one\"", '\n', 0, all, 1},
        {"H=\"alpha\"", '\n', 0, all, 0},
        {"H=\"alpha\"", 'S', 0, all, 0},
        // first line, last line
        {"B.-B=\"From\"", -1, 0, all, 1},
        {"B.-B=\"alpha\"", -1, alpha, all, 1},
        {"B.-B=\"beta\"", -1, alpha, all, 1},
        {"B.-B=\"Xbeta\"", -1, alpha, all, 0},
        {"B.-Z=\"end\"", -1, 0, all, 1},
        {"B.-Z=\"beta\"", -1, 0, xbeta + 10, 1},
        {"B.-Z=\"no\"", -1, 0, all, 0},
    };
    for (const Case& c : cases)
    {
        BoolNode* n = bool_build_tree(c.term);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(bool_search_text(text.data(), text.size(), "t", n, c.stop, c.start, c.end), c.expected)
            << c.term << " from " << c.start << " to " << c.end;
        bool_release_tree(n);
    }
}

// A message read once into the context serves every term; a rewritten file is read again, a
// missing one is not loaded, and decoded parts leave no temporary files.
TEST_F(BoolExprTest, LoadedMessageServesTheEvaluation)
{
    ASSERT_EQ(BoolEvalLoad(plain.c_str(), ctx), 1);
    EXPECT_EQ(BoolEvalMessage(plain.c_str(), "B=\"budget\" & H.SUBJECT=\"report\"", 0, ctx, nullptr), 1);
    spill(plain, "From: x@example.com\nSubject: other\n\nA longer body that says nothing of money.\n");
    ASSERT_EQ(BoolEvalLoad(plain.c_str(), ctx), 1);
    EXPECT_EQ(BoolEvalMessage(plain.c_str(), "B=\"budget\"", 0, ctx, nullptr), 0);
    EXPECT_EQ(BoolEvalMessage(plain.c_str(), "B=\"money\" & H.SUBJECT=\"other\"", 0, ctx, nullptr), 1);
    BoolEvalClear(ctx);
    EXPECT_EQ(BoolEvalLoad((store / "absent.msg").c_str(), ctx), 0);
    ASSERT_EQ(BoolEvalLoad(multi.c_str(), ctx), 1);
    EXPECT_EQ(BoolEvalMessage(multi.c_str(), "B=\"secret word\" & A.NAME=\"pdf\"", 0, ctx, nullptr), 1);
    BoolEvalClear(ctx);
    EXPECT_TRUE(std::filesystem::is_empty(store / "temp"));
}

// ---------------------------------------------------------------------------------------------
// Program terms

namespace {

std::atomic<int> g_launches{0};

} // namespace

// The outside-program runner, when the program links it.
extern int external_std_launch_rc(const char* program, const char* document, const char* workdir, int is_fore,
                                  int is_indy, int is_thread, int kind, int* exit_code) __attribute__((weak));

namespace {

// Starts the program as the runner does: its own words, then the document, from an argument
// vector without a shell.
int test_launch(const char* program, const char* document, const char*, int, int, int, int, int* exit_code)
{
    g_launches++;
    std::vector<std::string> words = PlatSplitArgs(program);
    words.push_back(document);
    std::vector<const char*> argv;
    for (auto& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    RESULTCODES res{};
    char fail[256];
    APIRET rc = DosExecPgm(fail, sizeof fail, EXEC_SYNC, argv.data(), nullptr, &res, nullptr);
    if (exit_code)
        *exit_code = rc ? -1 : (int)res.codeResult;
    return rc ? 0 : 1;
}

} // namespace

TEST_F(BoolExprTest, ProgramTermRunsRexxWithSeparateArguments)
{
    BoolSetLaunchFn(test_launch);
    std::string script = (store / "check.cmd").string();
    spill(script, "/* writes 1 when the message names Jane */\n"
                  "parse arg msg ret\n"
                  "found = 0\n"
                  "do while lines(msg) > 0\n"
                  "  if pos('Jane', linein(msg)) > 0 then found = 1\n"
                  "end\n"
                  "call lineout ret, found\n"
                  "call lineout ret\n"
                  "exit 0\n");
    std::string t1 = "PROGRAM.<" + script + ">=\"1\"";
    std::string t2 = "P.<" + script + ">=\"0\"";
    EXPECT_EQ(eval(plain, t1.c_str()), 1);
    EXPECT_EQ(eval(multi, t1.c_str()), 0);
    EXPECT_EQ(eval(multi, t2.c_str()), 1);
    // A value with a blank never matches.
    std::string t3 = "PROGRAM.<" + script + ">=\"1 2\"";
    EXPECT_EQ(eval(plain, t3.c_str()), 0);

    // A path with blanks and shell characters reaches the program as one argument.
    std::string sh = (store / "args.sh").string();
    spill(sh, "#!/bin/sh\n[ \"$#\" = 2 ] && [ -f \"$1\" ] && echo ok > \"$2\"\n");
    chmod(sh.c_str(), 0700);
    std::string odd = (store / "a b;$(touch pwned).msg").string();
    spill(odd, slurp(plain));
    std::string t4 = "P.<" + sh + ">=\"ok\"";
    EXPECT_EQ(eval(odd, t4.c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(store / "pwned"));
    EXPECT_EQ(g_launches.load(), 4); // the value with a blank starts nothing

    // Through the program's own runner (ExternalStdLaunch) when it is linked in; it reports a
    // session's end through the termination queue.
    BoolSetLaunchFn(nullptr);
    if (external_std_launch_rc)
    {
        ASSERT_EQ(message_ipc_termq_create(), NO_ERROR);
        EXPECT_EQ(eval(plain, t1.c_str()), 1);
        EXPECT_EQ(eval(multi, t1.c_str()), 0);
        EXPECT_EQ(eval(odd, t4.c_str()), 1);
        EXPECT_FALSE(std::filesystem::exists(store / "pwned"));
        message_ipc_termq_close();
    }
}
