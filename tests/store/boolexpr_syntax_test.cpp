// The syntax check of expressions: accepted texts and every numbered error.
#include "boolexpr_fixture.h"

namespace {

// One row of the table. The expression has no blanks outside quotes, because
// test_token_syntax_error gets it as it stands.
struct SyntaxCase
{
    const char* expr;
    int code;            // test_token_syntax_error's result on the white-space-free text
    // Searched for within the log, so a row may give just the start of a message, such as "(24)
    // ERROR".
    const char* message; // expected in the log, NULL for none
};

// The code gives the kind of error and the number in the message the place that found it: an
// unknown flag is -7 everywhere, but logs (27) for the Body search and (29) for the Header search.
// The pairing is not unique the other way, since (20) covers both incompatible flags and an
// unknown tag.
const SyntaxCase kSyntax[] = {
    {"B=\"x\"", 0, nullptr},
    {"H.SUBJECT=\"a\"&(B=\"b\"|!A.NAME.-S-E=\"c\")", 0, nullptr},
    {"HEADER.X-ANY.-S-Z=\"a\"", 0, nullptr},
    {"M.SIZE>100", 0, nullptr},
    {"O.TYPE=\"x\"", 0, nullptr},
    {"R=\"x\"", 0, nullptr},
    {"PROGRAM.<check.cmd>=\"1\"", 0, nullptr},
    {"P.<check.cmd>.-S=\"1\"", 0, nullptr},
    {"H.X=\"a(b)|c&d!\"", 0, nullptr},
    {"B.FOO=\"x\"", -3, "(25) ERROR - Unknown field specifier, FOO, in the Body search (B.FOO=\"x\")"},
    {"B.TYPE.-Q=\"x\"", -7, "(27) ERROR - Unknown preference flag [-Q] in the Body search (B.TYPE.-Q=\"x\")"},
    {"B.TYPE.S=\"x\"", -6, "(26) ERROR - Syntax Error in preference flags [S] for the Body search"},
    {"H.SUBJECT.-E-B=\"x\"", -2, "(20) ERROR - Incompatible flags in the search (H.SUBJECT.-E-B=\"x\")"},
    {"H.SUBJECT=\"x", -16, "(3) Error - Unbalanced quotes in the filter"},
    {"X.SUBJECT=\"x\"", -2, "(20) ERROR - Unknown tag [X] in the search (X.SUBJECT=\"x\")."},
    {"PX=\"x\"", -2, "(20) ERROR - Unknown tag [PX]"},
    {"A.FOO=\"x\"", -3, "(22) ERROR - Unknown field specifier [FOO] in the Attachment search (A.FOO=\"x\")"},
    {"A.NAME.-S-q=\"x\"", -7, "(24) ERROR - Unknown preference flag [-q] in the Attachment search"},
    {"A.NAME.--=\"x\"", -7, "(24) ERROR"},
    {"H.SUBJECT.S=\"x\"", -6, "(28) ERROR - Syntax Error in preference flags [S] for the Header search"},
    {"H.SUBJECT.-X=\"x\"", -7, "(29) ERROR - Unknown preference flag [-X] in the Header search"},
    {"M.FOO=\"x\"", -3, "(30) ERROR - Unknown field specifier, FOO, in the Whole Message search"},
    {"M.SIZE.-SS=1", -6, "(31) ERROR"},
    {"M.SIZE.-Y=1", -7, "(32) ERROR"},
    {"R.FOO=\"x\"", -3, "(33) ERROR - Unknown field specifier, FOO, in the REXX script evaluation"},
    {"O.FOO=\"x\"", -3, "(34) ERROR - Unknown field specifier, FOO, in the OS search"},
    {"O.TYPE.S=\"x\"", -6, "(35) ERROR"},
    {"O.TYPE.-Q=\"x\"", -7, "(36) ERROR"},
    {"PROGRAM.<x.cmd>\"1\"", -5, "(2) ERROR - Syntax Error, missing = (PROGRAM.<x.cmd>\"1\")"},
    {"P.<x.cmd>.-SS=\"1\"", -6, "(37) ERROR - Syntax Error in preference flags [-SS] for the Program search"},
    {"P.<x.cmd>.S=\"1\"", 0, nullptr}, // flags only after ".-"
    {"P.<x.cmd>.-W=\"1\"", -7, "(38) ERROR - Unknown preference flag [-W] in the Program search"},
    {"H.SUBJECT\"x\"", -5, "(9) ERROR - Syntax Error (H.SUBJECT\"x\")"},
    {"=\"x\"", -5, "(4) ERROR - Syntax Error (=\"x\")"},
    {"H=", -5, "(4) ERROR - Syntax Error (H=)"},
    {"H.=\"x\"", -5, "(5) ERROR - Syntax Error"},
    {"H..-S=\"x\"", -5, "(6) ERROR - Syntax Error"},
    {"H.A.B.C.D=\"x\"", -5, "(8) ERROR - Syntax Error"},
    {"<\"x\"", -5, "(10) ERROR - Syntax Error"},
    {"H.<\"x\"", -5, "(11) ERROR - Syntax Error"},
    {">\"x\"", -5, "(15) ERROR - Syntax Error"},
    {"H.A.>\"x\"", -5, "(17) ERROR - Syntax Error"},
    {"H.A.-S.IGNORED>\"x\"", 0, nullptr},
};

// Joins the fixture with a table row, so each row runs with its own SetUp and TearDown. The check
// that an accepted row logs no ERROR depends on a log free of other rows' messages.
class SyntaxTable : public BoolExprTest, public ::testing::WithParamInterface<SyntaxCase>
{
};

} // namespace

TEST_P(SyntaxTable, ChecksTerms)
{
    const SyntaxCase& c = GetParam();
    EXPECT_EQ(test_token_syntax_error(c.expr), c.code) << c.expr;
    // BoolCheckSyntax folds the codes of the table into 1: both -16 for unbalanced quotes and -2
    // for an unknown tag come back as 1.
    EXPECT_EQ(BoolCheckSyntax(c.expr), c.code ? 1 : 0) << c.expr;
    std::string log = log_text();
    if (c.message)
    {
        EXPECT_NE(log.find(std::string("test_token_syntax_error: ") + c.message), std::string::npos)
            << c.expr << "\n"
            << log;
    }
    else
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Terms, SyntaxTable, ::testing::ValuesIn(kSyntax));

TEST_F(BoolExprTest, EmptyTextAndMissingConnective)
{
    // An empty filter has its own result, -11, apart from the 1 of a faulty one. Text of white
    // space alone counts as empty too.
    EXPECT_EQ(BoolCheckSyntax(nullptr), -11);
    EXPECT_EQ(BoolCheckSyntax(""), -11);
    EXPECT_EQ(BoolCheckSyntax(" \t\r\n"), -11);
    // Cancel goes on with the check, OK stops it for correction.
    UtilsBoxSetTestAnswer(0);
    // A term follows the closing parenthesis with no & or | between them. The same text gives 0 or
    // -15 depending only on the answer to the box.
    EXPECT_EQ(test_token_syntax_error("(H.FROM=\"a\")H.TO=\"b\""), 0);
    UtilsBoxSetTestAnswer(1);
    EXPECT_EQ(test_token_syntax_error("(H.FROM=\"a\")H.TO=\"b\""), -15);
    EXPECT_EQ(BoolCheckSyntax("(H.FROM=\"a\") H.TO=\"b\""), 1);
    // The answer is still 1 here, so the 0 shows that a present connective gives no reason to
    // stop.
    EXPECT_EQ(test_token_syntax_error("(H.FROM=\"a\")&H.TO=\"b\""), 0);
    std::string log = log_text();
    // The function name in front matters: number (34) is also used by test_token_syntax_error for
    // an unknown field in the OS search.
    EXPECT_NE(log.find("BoolCheckSyntax: (34) ERROR - No filter specified!"), std::string::npos);
}

TEST_F(BoolExprTest, WhiteSpaceInsideQuotesIsKept)
{
    // Blanks outside quotes go; inside, the value keeps them (a term "H.X=\"a b\"" is one term).
    EXPECT_EQ(BoolCheckSyntax(" H . SUBJECT = \"two words\" & B = \"x\" "), 0);
    // The expression itself contains a backslash before the middle quote, which keeps that quote
    // inside the value. Counted as a delimiter it would make three quotes, an unbalanced text.
    EXPECT_EQ(BoolCheckSyntax("H.SUBJECT=\"a \\\" b\""), 0);
}
