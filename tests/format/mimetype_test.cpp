// The MIME type and subtype tables: look-ups both ways and the order they are searched in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/utils_str.h"
#include "format/mimetype.h"

namespace {

// One expected pair, written out here apart from the tables under test, so a renumbered code or a
// changed name in them fails a test.
struct Named
{
    const char* name;
    int code;
};

// The codes as records and folder indexes store them.
const Named kTypes[] = {
    {"APPLICATION", 1}, {"AUDIO", 2}, {"EXAMPLE", 3},   {"IMAGE", 4}, {"MESSAGE", 5},
    {"MODEL", 6},       {"MULTIPART", 7}, {"TEXT", 8},  {"VIDEO", 9},
};

// Numbered separately from the types: code 1 is ALTERNATIVE here and APPLICATION above, so a code
// means nothing without knowing which table it belongs to.
const Named kSubtypes[] = {
    {"ALTERNATIVE", 1},    {"DIGEST", 2},          {"DELIVERY-STATUS", 3}, {"ENRICHED", 4},
    {"EXTERNAL-BODY", 5},  {"GIF", 6},             {"HTML", 7},            {"JPEG", 8},
    {"JPEG2000", 9},       {"MAC-BINHEX40", 10},   {"MIXED", 11},          {"MP4", 12},
    {"MPEG", 13},          {"MSWORD", 14},         {"OCTET-STREAM", 15},   {"PDF", 16},
    {"PGPKEY", 17},        {"PGP-ENCRYPTED", 18},  {"PGP-KEYS", 19},       {"PGP-SIGNATURE", 20},
    {"PLAIN", 21},         {"PNG", 22},            {"POSTSCRIPT", 23},     {"RELATED", 24},
    {"RFC822", 25},        {"RFC822-HEADERS", 26}, {"RTF", 27},            {"SIGNED", 28},
    {"SGML", 29},          {"TIFF", 30},           {"MS-TNEF", 31},        {"WAVE", 32},
    {"XHTML", 33},         {"XML", 34},            {"ZIP", 35},            {"X-PDF", 36},
    {"X-VCARD", 37},
};

// Folds A to Z only, by hand, so the locale plays no part; digits, hyphens and bytes above 127
// stay as they are.
std::string lower(const char* s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// "Octet-Stream": first letter of each part upper case.
std::string mixed(const char* s)
{
    std::string r = lower(s);
    // The i == 0 test comes first so that r[i - 1] is never read before the string. "X-PDF"
    // becomes "X-Pdf", and "JPEG2000" becomes "Jpeg2000".
    for (size_t i = 0; i < r.size(); i++)
        if ((i == 0 || r[i - 1] == '-') && r[i] >= 'a' && r[i] <= 'z')
            r[i] = static_cast<char>(r[i] - 'a' + 'A');
    return r;
}

// The tables are globals that one test reorders in place, so each test begins with the init call
// and ends with a fresh sort. TearDown also runs after a failed ASSERT, which may leave a table in
// another order.
class ParseTypeTest : public ::testing::Test
{
protected:
    void SetUp() override { ParseTypeTablesInit(); }
    void TearDown() override
    {
        // Back to the order of the start-up sort.
        std::qsort(MIMETypeTable, MIME_TYPE_ROWS, sizeof(MIMETypeRow), parse_compare_hash);
        std::qsort(MIMESubtypeTable, MIME_SUBTYPE_ROWS, sizeof(MIMETypeRow), parse_compare_hash);
    }

    // Looks up each name in three spellings, then goes back from the code, which must give the
    // upper-case name. EXPECT lets the loop go on to report every mismatch; a caller that wants to
    // stop has to ask HasFailure.
    static void expect_all_found()
    {
        for (const auto& t : kTypes)
        {
            EXPECT_EQ(ParseGetTypeCode(t.name), t.code) << t.name;
            EXPECT_EQ(ParseGetTypeCode(lower(t.name).c_str()), t.code) << t.name;
            EXPECT_EQ(ParseGetTypeCode(mixed(t.name).c_str()), t.code) << t.name;
            EXPECT_STREQ(ParseGetTypeName(t.code), t.name);
        }
        for (const auto& t : kSubtypes)
        {
            EXPECT_EQ(ParseGetSubtypeCode(t.name), t.code) << t.name;
            EXPECT_EQ(ParseGetSubtypeCode(lower(t.name).c_str()), t.code) << t.name;
            EXPECT_EQ(ParseGetSubtypeCode(mixed(t.name).c_str()), t.code) << t.name;
            EXPECT_STREQ(ParseGetSubtypeName(t.code), t.name);
        }
    }
};

TEST_F(ParseTypeTest, EveryNameAndCodeBothWays)
{
    EXPECT_EQ(ParseGetTypeCode("text"), 8);
    EXPECT_EQ(ParseGetTypeCode("TEXT"), 8);
    EXPECT_EQ(ParseGetSubtypeCode("Plain"), 21);
    EXPECT_STREQ(ParseGetSubtypeName(11), "MIXED");
    EXPECT_STREQ(ParseGetSubtypeName(24), "RELATED");
    EXPECT_STREQ(ParseGetSubtypeName(2), "DIGEST");
    EXPECT_STREQ(ParseGetSubtypeName(3), "DELIVERY-STATUS");
    expect_all_found();

    // Row 0 of each table: code 0, name "".
    int zero_rows = 0;
    // Counts the row wherever it stands, since sorting by hash may move it from the front.
    for (const auto& r : MIMETypeTable)
        zero_rows += r.code == 0 && std::strcmp(r.name, "") == 0;
    for (const auto& r : MIMESubtypeTable)
        zero_rows += r.code == 0 && std::strcmp(r.name, "") == 0;
    EXPECT_EQ(zero_rows, 2);
}

TEST_F(ParseTypeTest, WhatIsNotInTheTableGivesNothing)
{
    // Near misses: a letter or a space too many or too few must not match, and "TEXT" is a type,
    // not a subtype.
    for (const char* name : {"x-foo", "", "plain ", " plain", "plai", "plainx", "text/plain", "TEXT", "PLAIN-",
                             "rfc822-header", "\xC3\xA9"})
        EXPECT_EQ(ParseGetSubtypeCode(name), 0) << name;
    EXPECT_EQ(ParseGetSubtypeCode(nullptr), 0);
    for (const char* name : {"x-foo", "", "texts", "plain", "multi", "application/"})
        EXPECT_EQ(ParseGetTypeCode(name), 0) << name;
    EXPECT_EQ(ParseGetTypeCode(nullptr), 0);

    // 10 is the first code past the types but a valid subtype, so the second loop leaves it out.
    // Code 0 has a row, yet its look-up must give null and not "".
    for (int code : {0, -1, 10, 38, 1000})
        EXPECT_EQ(ParseGetTypeName(code), nullptr) << code;
    for (int code : {0, -1, 38, 1000})
        EXPECT_EQ(ParseGetSubtypeName(code), nullptr) << code;
    EXPECT_STREQ(ParseGetTypeName(9), "VIDEO");
    EXPECT_STREQ(ParseGetSubtypeName(37), "X-VCARD");
}

TEST_F(ParseTypeTest, ComparatorIsAStrictWeakOrder)
{
    // Works on copies, so the extra rows below never enter the real tables.
    std::vector<MIMETypeRow> rows(MIMETypeTable, MIMETypeTable + MIME_TYPE_ROWS);
    rows.insert(rows.end(), MIMESubtypeTable, MIMESubtypeTable + MIME_SUBTYPE_ROWS);
    // Hashes far apart, where a difference of the two wraps around.
    for (uint32_t h : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0x40000000u, 0xC0000000u})
        rows.push_back({0, "", h});
    auto less = [](const MIMETypeRow& a, const MIMETypeRow& b) { return parse_compare_hash(&a, &b) < 0; };
    for (const auto& a : rows)
    {
        EXPECT_EQ(parse_compare_hash(&a, &a), 0);
        for (const auto& b : rows)
        {
            int ab = parse_compare_hash(&a, &b), ba = parse_compare_hash(&b, &a);
            EXPECT_EQ(ab > 0, ba < 0);
            // A tie means equal hashes and nothing else; differing names or codes do not break it.
            EXPECT_EQ(ab == 0, a.hash == b.hash);
            for (const auto& c : rows)
            {
                // Transitivity is what a comparator returning a wrapped 32-bit difference would
                // lose: 0 sorts before 0x40000000 and that before 0x80000001, but 0 - 0x80000001
                // wraps to 0x7FFFFFFF, which is positive and puts 0 last.
                if (less(a, b) && less(b, c))
                {
                    ASSERT_TRUE(less(a, c)) << a.hash << " " << b.hash << " " << c.hash;
                }
            }
        }
    }
}

TEST_F(ParseTypeTest, LookupsDoNotDependOnTheSortAlgorithm)
{
    auto less = [](const MIMETypeRow& a, const MIMETypeRow& b) { return parse_compare_hash(&a, &b) < 0; };
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 rng(2107);
    for (int round = 0; round < 20; round++)
    {
        for (auto* table : {MIMETypeTable, MIMESubtypeTable})
        {
            // In the braced list both arrays decay to pointers and lose their length, so it is
            // recovered by comparing addresses.
            size_t n = table == MIMETypeTable ? MIME_TYPE_ROWS : MIME_SUBTYPE_ROWS;
            std::shuffle(table, table + n, rng);
            // Twenty rounds give each of the four ways five turns, on both tables.
            switch (round % 4)
            {
            case 0:
                std::qsort(table, n, sizeof *table, parse_compare_hash);
                break;
            case 1:
                std::sort(table, table + n, less);
                break;
            case 2:
                std::stable_sort(table, table + n, less);
                break;
            default:
                // sort_heap needs a heap built with the same predicate, hence the two steps.
                std::make_heap(table, table + n, less);
                std::sort_heap(table, table + n, less);
                break;
            }
            ASSERT_TRUE(std::is_sorted(table, table + n, less));
        }
        // Only after the inner loop, as it reads both tables and each must be sorted again by
        // then.
        expect_all_found();
        if (HasFailure())
            return;
    }
}

TEST_F(ParseTypeTest, HashesAreTheCaseFoldedOnes)
{
    // Stored names are hashed as they stand here and in lower case below; both can match the
    // stored hash only if the hash ignores case.
    for (const auto& r : MIMESubtypeTable)
        EXPECT_EQ(r.hash, UtilsStrHash(r.name, 0, nullptr)) << r.name;
    for (const auto& r : MIMETypeTable)
        EXPECT_EQ(r.hash, UtilsStrHash(lower(r.name).c_str(), 0, nullptr)) << r.name;
}

} // namespace
