// Phonetic keys, the dictionary generator's files and the phonetic lookups on them.
#include <gtest/gtest.h>

#include <map>

#include "compose/spell_key.h"
#include "core/cmdline.h"
#include "spell_fixture.h"

using spelltest::read_file;
using spelltest::write_file;

// Checks the phonetic side of the spell checker from the bottom up: keys of single words, the
// order and numbering of keys, the files make_dict writes, and lookups that read those files. The
// first three tests need no fixture; the others run on SpellTest, whose SetUp builds a dictionary
// from a small word list and makes its folder the tools folder. The files depend on each other: a
// dipthong.hdr record holds an offset into dipthong.dic, whose lines hold offsets into dictot.dic.
TEST(MetKey, KeysOfWords)
{
    static const struct
    {
        const char* word;
        const char* key;
    } cases[] = {
        // Examples fixed for the key rules.
        {"knight", "NHT"}, {"phone", "FN"}, {"thumb", "0MB"}, {"thum", "0M"}, {"exact", "EKSKT"},
        {"which", "WX"}, {"school", "SKL"}, {"judge", "JJ"}, {"sign", "SKN"}, {"night", "NHT"},
        {"nite", "NT"}, {"te", "T"},
        // One rule each: initial letters, C before E/I/Y and after S, TIO, CC, CH at the start.
        {"wright", "RHT"}, {"xray", "SR"}, {"gnome", "NM"}, {"aeon", "EN"}, {"science", "SNS"},
        {"nation", "NXN"}, {"accept", "AKSPT"}, {"chrome", "KRM"}, {"character", "XRKTR"}, {"box", "BKS"},
        {"dodge", "TJ"}, {"Phone", "FN"}, {"", ""}, {"h", ""},
    };
    for (const auto& c : cases)
    {
        char key[8];
        EXPECT_STREQ(MetKey(c.word, key), c.key) << c.word;
    }
}

// Keys are padded with 2 to five symbols, and the padding sorts before A, so a short key comes
// ahead of its extensions. Records number the one-symbol prefixes first, then those of two and of
// three symbols, with 28 values at each position and A as 0.
TEST(MetKey, OrderAndRecordNumbers)
{
    EXPECT_LT(spell_key_compare("T2222", "02222", 5), 0) << "0 sorts between T and U";
    EXPECT_LT(spell_key_compare("02222", "U2222", 5), 0);
    EXPECT_LT(spell_key_compare("N2222", "NA222", 5), 0) << "padding first";
    EXPECT_EQ(spell_key_compare("NTK22", "NTS22", 2), 0) << "only the first n symbols count";
    EXPECT_LT(spell_key_compare("NTK22", "NTS22", 3), 0);
    EXPECT_EQ(spell_hdr_record("A", 1), 0);
    EXPECT_EQ(spell_hdr_record("T", 1), 19);
    EXPECT_EQ(spell_hdr_record("0", 1), 20);
    EXPECT_EQ(spell_hdr_record("AB", 2), 29);
    // Three-symbol records start after the 28 + 784 shorter ones, at 812. With T = 19, H = 7 and 0
    // = 20 the number is 812 + 14896 + 196 + 20 = 15924.
    EXPECT_EQ(spell_hdr_record("TH0", 3), 812 + 784 * 19 + 28 * 7 + 20);
    EXPECT_EQ(spell_hdr_record("ZZZ", 3), SPELL_HDR_RECORDS - 1);
    EXPECT_EQ(spell_hdr_record("N2", 2), -1) << "padding has no record";
}

// The generator's files from a small list, against offsets worked out by hand.
TEST(MakeDict, FilesFromAWordList)
{
    auto dir = std::filesystem::temp_directory_path() / ("make-dict-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The 53-letter word and 1999 are left out, and Night and the CR-ended night fold into one
    // entry, so 12 lines give 9 words.
    std::string longword(53, 'x');
    write_file(dir / "words.txt", "the\ncat\nNight\nnight\r\nknight\nnit\nnut\nnet\ndon't\n1999\ndog\n" + longword + "\n");
    ASSERT_EQ(spelltest::make_dict(dir / "words.txt", dir), 0);

    // The CR LF counts in the offsets: cat takes 5 bytes, dog 5 and don't 7, so knight starts at
    // 17.
    EXPECT_EQ(read_file(dir / "dictot.dic"),
              "cat\r\ndog\r\ndon't\r\nknight\r\nnet\r\nnight\r\nnit\r\nnut\r\nthe\r\n");
    // Keys in key order (K N T 0), equal keys in the words' order; offsets of dictot.dic lines.
    std::string keys = "KT222/0\r\n"      // 0
                       "NHT22/17\r\n"     // 9  knight
                       "NHT22/30\r\n"     // 19 night
                       "NT222/25\r\n"     // 29 net
                       "NT222/37\r\n"     // 39 nit
                       "NT222/42\r\n"     // 49 nut
                       "TK222/5\r\n"      // 59 dog
                       "TNT22/10\r\n"     // 68 don't
                       "02222/47\r\n";    // 78 the
    EXPECT_EQ(read_file(dir / "dipthong.dic"), keys);

    std::string hdr = read_file(dir / "dipthong.hdr");
    // 204876 bytes are 22764 records of 9 bytes, one for each prefix: 28 + 784 + 21952. The size
    // is asserted first because substr throws when its start lies past the end.
    ASSERT_EQ(hdr.size(), 204876u);
    // A prefix maps to the first dipthong.dic line that begins with it: N and NH to 9, NT to 29.
    // KT222 adds no three-symbol record, since its third symbol is padding.
    std::map<long, long> expected = {
        {spell_hdr_record("K", 1), 0},     {spell_hdr_record("N", 1), 9},     {spell_hdr_record("T", 1), 59},
        {spell_hdr_record("0", 1), 78},    {spell_hdr_record("KT", 2), 0},    {spell_hdr_record("NH", 2), 9},
        {spell_hdr_record("NT", 2), 29},   {spell_hdr_record("TK", 2), 59},   {spell_hdr_record("TN", 2), 68},
        {spell_hdr_record("NHT", 3), 9},   {spell_hdr_record("TNT", 3), 68},
    };
    for (long rec = 0; rec < SPELL_HDR_RECORDS; ++rec)
    {
        char want[16];
        auto it = expected.find(rec);
        // Seven digits and CR LF keep each record at 9 bytes, so record n starts at 9 * n. 9999999
        // marks a prefix without keys.
        std::snprintf(want, sizeof want, "%07ld\r\n", it == expected.end() ? 9999999L : it->second);
        ASSERT_EQ(hdr.substr((size_t)rec * 9, 9), want) << "record " << rec;
    }
    EXPECT_NE(read_file(dir / "dictot.hdr").find("9 words from words.txt"), std::string::npos);

    EXPECT_NE(spelltest::make_dict(dir / "missing.txt", dir), 0);
    std::filesystem::remove_all(dir);
}

TEST_F(SpellTest, LookupsOrderByFirstLetterAndVowel)
{
    SpellResult r;
    MetLookSmall("NT222", "nite", &r);
    ASSERT_EQ(r.sugg.size(), 3u);
    EXPECT_EQ(r.sugg[0], "nit") << "same first letter and first vowel first";
    EXPECT_EQ((std::vector<std::string>{r.sugg[1], r.sugg[2]}), (std::vector<std::string>{"net", "nut"}));

    SpellResult cap;
    // The capital N matches no first letter in the lower-case dictionary, so nit loses its lead.
    MetLookSmall("NT222", "Nite", &cap);
    EXPECT_EQ(cap.sugg, (std::vector<std::string>{"net", "nit", "nut"})) << "all in the far list, in key order";

    SpellResult three;
    // Equal keys keep the words' order, which puts knight before night in the file; night in front
    // comes from the ordering by first letter.
    MetLook("NHT22", "nyght", 3, &three);
    EXPECT_EQ(three.sugg, (std::vector<std::string>{"night", "knight"}));

    SpellResult none;
    MetLook("BBB22", "bbb", 3, &none);
    MetLook("ZZZ22", "zzz", 3, &none);
    EXPECT_TRUE(none.sugg.empty()) << "a prefix without keys gives nothing";

    SpellResult full;
    for (int i = 0; i < 15; ++i)
        full.sugg.push_back("x");
    // Fifteen entries leave one free slot, while bat, bet, bit and others share this key. The
    // lookup adds to the list it is given and does not clear it.
    MetLookSmall("BT222", "bat", &full);
    EXPECT_EQ(full.sugg.size(), 16u) << "a lookup stops at 16";
}

TEST_F(SpellTest, ShortKeyOfTTakesThKeysAfterIt)
{
    // The only T key is T itself, so the scan goes on into the 0 keys: the (same first letter
    // and vowel) at once, then toe and thin.
    write_file(store / "w2.txt", "the\ntoe\nthin\n");
    // Writes over the fixture's dictionary, so only these three words can be found.
    ASSERT_EQ(spelltest::make_dict(store / "w2.txt", tools), 0);
    SpellResult r;
    MetLookSmall("T2222", "te", &r);
    EXPECT_EQ(r.sugg, (std::vector<std::string>{"the", "toe", "thin"}));
}

TEST_F(SpellTest, DictionaryCopiedIntoTheToolsFolder)
{
    auto res = store / "res";
    std::filesystem::create_directories(res / "dict");
    for (const char* f : {"dictot.dic", "dictot.hdr", "dipthong.dic", "dipthong.hdr"})
        std::filesystem::copy_file(tools / f, res / "dict" / f);
    auto empty_tools = store / "tools2";
    std::filesystem::create_directories(empty_tools);
    FileDirSetKindDir(FDK_TOOLS, empty_tools.c_str());
    // The environment belongs to the whole process, so the variable is removed again at the end of
    // the test.
    setenv("CORVEL_RESOURCE_DIR", res.c_str(), 1);

    EXPECT_EQ(corvel_copy_spell_dictionary(), 1);
    EXPECT_EQ(read_file(empty_tools / "dipthong.dic"), read_file(res / "dict/dipthong.dic"));
    // A complete set stays as it is; a partial one is replaced whole.
    write_file(empty_tools / "dictot.dic", "mine\r\n");
    EXPECT_EQ(corvel_copy_spell_dictionary(), 1);
    EXPECT_EQ(read_file(empty_tools / "dictot.dic"), "mine\r\n");
    // One missing file makes the set partial. The others must then be replaced too, because the
    // offsets in one file fit only the files built with it.
    std::filesystem::remove(empty_tools / "dictot.hdr");
    EXPECT_EQ(corvel_copy_spell_dictionary(), 1);
    EXPECT_EQ(read_file(empty_tools / "dictot.dic"), read_file(res / "dict/dictot.dic"));
    std::filesystem::remove(empty_tools / "dictot.hdr");
    std::filesystem::remove(res / "dict/dictot.hdr");
    EXPECT_EQ(corvel_copy_spell_dictionary(), 0) << "no resource folder holds them all";
    unsetenv("CORVEL_RESOURCE_DIR");
}
