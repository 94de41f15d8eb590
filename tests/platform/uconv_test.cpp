/*
 * Tests the Uni* conversion calls: naming a code page, creating an object from a name with
 * modifiers, converting both ways, and the error, substitution and full-buffer results. Most tests
 * create an Obj and pass its handle to to_ucs and from_ucs, which make one call with ample room
 * and check that pointers and counts moved together. Tests of small buffers and refused handles
 * call the API directly. The process code page and the locale variables are shared by the whole
 * process, so the tests that change them also set them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/uni/uni.h"

namespace {

using Ucs = std::vector<UniChar>;

// The closing zero is not stored, so size() is the number of units. A character above U+FFFF
// counts as two, because a char16_t literal holds it as a surrogate pair.
Ucs ucs(const char16_t* s)
{
    Ucs r;
    for (; *s; s++)
        r.push_back(static_cast<UniChar>(*s));
    return r;
}

// Keeps only the low byte of each unit, which is enough for the ASCII names compared here.
std::string narrow(const UniChar* s)
{
    std::string r;
    for (; *s; s++)
        r += static_cast<char>(*s);
    return r;
}

// A conversion object that frees itself.
struct Obj
{
    // Starts as null so that the destructor frees nothing after a failed creation. An Obj must not
    // be copied: both copies would free the same handle.
    UconvObject h = nullptr;
    int rc;
    explicit Obj(const char16_t* name) { rc = UniCreateUconvObject(name, &h); }
    // For names built at run time, such as those from client_name, which are UniChar and not
    // char16_t literals.
    explicit Obj(const UniChar* name) { rc = UniCreateUconvObject(name, &h); }
    ~Obj()
    {
        if (h)
            UniFreeUconvObject(h);
    }
};

// Filled in on failure too: out holds what was converted before the stop and consumed the number
// of bytes taken, so a test can tell where the conversion gave up.
struct ToResult
{
    int rc;
    Ucs out;
    size_t consumed;
    size_t subst;
};

ToResult to_ucs(UconvObject h, const std::string& in)
{
    Ucs buf(in.size() + 4);
    void* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    UniChar* op = buf.data();
    size_t ol = buf.size();
    // A start value no test expects: a count of 0 can then only come from the call itself.
    size_t subst = 99;
    int rc = UniUconvToUcs(h, &ip, &il, &op, &ol, &subst);
    // The pointer and the count left must tell the same story: after 2 of 5 bytes, ip is 2 further
    // on and il is 3.
    EXPECT_EQ(static_cast<size_t>(static_cast<char*>(ip) - in.data()), in.size() - il);
    EXPECT_EQ(static_cast<size_t>(op - buf.data()), buf.size() - ol);
    buf.resize(static_cast<size_t>(op - buf.data()));
    return {rc, buf, in.size() - il, subst};
}

struct FromResult
{
    int rc;
    std::string out;
    size_t consumed;
    size_t subst;
};

// Takes the text by value because the call wants a pointer to non-const units.
FromResult from_ucs(UconvObject h, Ucs in)
{
    // Four bytes a unit plus eight leaves room for shift sequences as well. The ISO-2022-JP sample
    // has 3 units, so it gets 20 bytes and needs 17.
    std::string buf(in.size() * 4 + 8, '\0');
    UniChar* ip = in.data();
    size_t il = in.size();
    void* op = buf.data();
    size_t ol = buf.size();
    size_t subst = 99;
    int rc = UniUconvFromUcs(h, &ip, &il, &op, &ol, &subst);
    EXPECT_EQ(static_cast<size_t>(ip - in.data()), in.size() - il);
    EXPECT_EQ(static_cast<size_t>(static_cast<char*>(op) - buf.data()), buf.size() - ol);
    buf.resize(static_cast<size_t>(static_cast<char*>(op) - buf.data()));
    return {rc, buf, in.size() - il, subst};
}

// The client's way of naming an object: the page's UCS name plus modifiers.
std::optional<Ucs> client_name(ULONG cp, bool subst)
{
    UniChar name[64] = {};
    // The call is told of less room than the array has; the rest is for the modifiers, which add
    // 17 and then 13 characters.
    if (UniMapCpToUcsCp(cp, name, UNI_MAX_CPNAME + 1) != ULS_SUCCESS)
        return std::nullopt;
    UniStrcat(name, u"@map=data,path=no");
    if (subst)
        UniStrcat(name, u",subchar=\\x3F");
    // The extra unit keeps the closing zero, as data() is later passed on as a zero-terminated
    // name.
    return Ucs(name, name + UniStrlen(name) + 1);
}

} // namespace

TEST(UconvMap, CodePagesGiveTheirUcsNames)
{
    UniChar name[UNI_MAX_CPNAME + 1];
    for (auto [cp, expected] : {std::pair<ULONG, const char*>{850, "IBM-850"},
                                {1208, "IBM-1208"},
                                {1252, "IBM-1252"},
                                {943, "IBM-943"},
                                {437, "IBM-437"}})
    {
        ASSERT_EQ(UniMapCpToUcsCp(cp, name, UNI_MAX_CPNAME + 1), ULS_SUCCESS) << cp;
        EXPECT_EQ(narrow(name), expected);
    }
    // Page 0 stands for the process code page. The expected name is computed, so the check holds
    // under whatever locale the tests run in.
    ASSERT_EQ(UniMapCpToUcsCp(0, name, UNI_MAX_CPNAME + 1), ULS_SUCCESS);
    EXPECT_EQ(narrow(name), "IBM-" + std::to_string(PlatProcessCodePage()));

    for (ULONG cp : {859UL, 12345UL, 0xFFFFFFFFUL})
        EXPECT_EQ(UniMapCpToUcsCp(cp, name, UNI_MAX_CPNAME + 1), ULS_INVALID) << cp;
    EXPECT_EQ(UniMapCpToUcsCp(850, name, 8), ULS_SUCCESS); // "IBM-850" and its zero
    // Seven units hold the letters but not the zero, and that is reported as a full buffer, not as
    // a bad page.
    EXPECT_EQ(UniMapCpToUcsCp(850, name, 7), ULS_BUFFERFULL);
    EXPECT_EQ(UniMapCpToUcsCp(850, nullptr, 13), ULS_INVALID);
}

// Every code page of the charset table and the PC user pages, named and used as the client does.
TEST(UconvMap, EveryClientCodePageMakesWorkingObjects)
{
    const ULONG pages[] = {437,  1208, 819,  1004, 912,  913,  914,  915,  1089, 813,  916,  920,
                           874,  921,  923,  1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 878,
                           954,  970,  943,  964,  950,  1383, 1386, 850,  852,  855,  857,  860,
                           861,  862,  863,  864,  865,  866,  869,  1200};
    // Plain ASCII characters only, so that one byte string can serve for all pages but 1200.
    const std::string text = "Ab1 \r\n\t~";
    for (ULONG cp : pages)
        for (bool subst : {false, true})
        {
            auto name = client_name(cp, subst);
            ASSERT_TRUE(name) << cp;
            Obj o(name->data());
            ASSERT_EQ(o.rc, ULS_SUCCESS) << cp;
            std::string bytes = text;
            // Page 1200 is UTF-16, so its bytes are the units as they lie in memory, two bytes for
            // each character.
            if (cp == 1200)
            {
                Ucs u = ucs(u"Ab1 \r\n\t~");
                bytes.assign(reinterpret_cast<const char*>(u.data()), u.size() * sizeof(UniChar));
            }
            ToResult t = to_ucs(o.h, bytes);
            ASSERT_EQ(t.rc, ULS_SUCCESS) << cp;
            EXPECT_EQ(t.out, ucs(u"Ab1 \r\n\t~")) << cp;
            FromResult f = from_ucs(o.h, t.out);
            ASSERT_EQ(f.rc, ULS_SUCCESS) << cp;
            EXPECT_EQ(f.out, bytes) << cp;
        }
}

TEST(UconvRoundTrip, SampleTextsKeepEveryCharacter)
{
    struct Case
    {
        const char16_t* name;
        std::string bytes;
        const char16_t* chars;
    };
    // Some rows pin down choices between mappings. Bytes such as 0x81 in IBM-1252 must become the
    // control character of the same number and come back. In IBM-943 the bytes 0x5C and 0x7E must
    // be backslash and tilde, not yen sign and overline. In IBM-1258 "e" and the tone mark 0xD2
    // join into U+1EBB, so five bytes give four characters, and the way back must split them
    // again.
    const Case cases[] = {
        {u"IBM-1208", "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", u"caf\u00E9 \u20AC\U0001F600"},
        {u"IBM-819", "caf\xE9\x81", u"caf\u00E9\u0081"},
        {u"IBM-912", "\xB1\xA9", u"\u0105\u0160"},
        {u"IBM-923", "\xA4\xBD", u"\u20AC\u0153"},
        {u"IBM-1252", "\x80\x93\x81", u"\u20AC\u201C\u0081"},
        {u"IBM-1004", "\x92\x8D\xE9", u"\u2019\u008D\u00E9"},
        {u"IBM-878", "\xE1\xC2", u"\u0410\u0431"},
        {u"IBM-850", "\x84\x9B\xD5", u"\u00E4\u00F8\u0131"},
        {u"IBM-866", "\x80\xE0", u"\u0410\u0440"},
        {u"IBM-943", "\x8A\xBF\xB1\\~\x87\x40", u"\u6F22\uFF71\\~\u2460"},
        {u"IBM-954", "\xB4\xC1", u"\u6F22"},
        {u"IBM-970", "\xB0\xA1", u"\uAC00"},
        {u"IBM-950", "\xA4\xA4", u"\u4E2D"},
        {u"IBM-1386", "\xD6\xD0", u"\u4E2D"},
        {u"IBM-1258", "Vie\xD2t", u"Vi\u1EBBt"}, // the last letter waits for a tone mark
        {u"UTF-8", "\xC3\xA9", u"\u00E9"},
    };
    for (const Case& c : cases)
    {
        Obj o(c.name);
        ASSERT_EQ(o.rc, ULS_SUCCESS) << narrow(ucs(c.name).data());
        ToResult t = to_ucs(o.h, c.bytes);
        ASSERT_EQ(t.rc, ULS_SUCCESS) << c.bytes;
        EXPECT_EQ(t.out, ucs(c.chars)) << c.bytes;
        EXPECT_EQ(t.subst, 0u);
        FromResult f = from_ucs(o.h, t.out);
        ASSERT_EQ(f.rc, ULS_SUCCESS) << c.bytes;
        EXPECT_EQ(f.out, c.bytes);
        EXPECT_EQ(f.subst, 0u);
    }
}

// Runs 0x00 to 0x1F and 0x7F through each object, 33 characters in all. The text begins with a
// zero byte, so only the length may end the conversion. The names with and without map=data must
// behave alike.
TEST(UconvRoundTrip, ControlCharactersAreData)
{
    std::string bytes;
    for (int b = 0; b < 0x20; b++)
        bytes += static_cast<char>(b);
    bytes += '\x7F';
    for (const char16_t* name : {u"IBM-850@map=data,path=no", u"IBM-1252@map=data", u"IBM-1208", u"IBM-943"})
    {
        Obj o(name);
        ASSERT_EQ(o.rc, ULS_SUCCESS);
        ToResult t = to_ucs(o.h, bytes);
        ASSERT_EQ(t.rc, ULS_SUCCESS);
        ASSERT_EQ(t.out.size(), bytes.size());
        for (size_t i = 0; i < bytes.size(); i++)
            EXPECT_EQ(t.out[i], static_cast<unsigned char>(bytes[i]));
        EXPECT_EQ(from_ucs(o.h, t.out).out, bytes);
    }
}

TEST(UconvIllegal, InvalidBytesStopAtTheBadSequence)
{
    struct Case
    {
        const char16_t* name;
        std::string bytes;
        size_t bad_at;
    };
    // bad_at is the start of the bad sequence, not the byte that exposes it: in "a\xB0\x20" the
    // lead byte 0xB0 is at 1 and the wrong second byte at 2, and the conversion stops at 1. The
    // first literal is split because "\xFFcd" would be read as one long hex escape.
    const Case cases[] = {
        {u"IBM-1208", "ab\xFF" "cd", 2},
        {u"IBM-1208", "ab\xE2\x82", 2}, // cut off at the end
        {u"IBM-1208", "a\xED\xA0\x80", 1}, // an encoded surrogate
        {u"IBM-943", "a\x82", 1},
        {u"IBM-913", "a\xA5", 1},     // undefined in ISO-8859-3
        {u"IBM-970", "a\xB0\x20", 1},
    };
    for (const Case& c : cases)
    {
        Obj o(c.name);
        ASSERT_EQ(o.rc, ULS_SUCCESS);
        ToResult t = to_ucs(o.h, c.bytes);
        EXPECT_EQ(t.rc, ULS_ILLEGALSEQUENCE) << c.bytes;
        EXPECT_EQ(t.consumed, c.bad_at) << c.bytes;
        // What precedes the bad sequence is ASCII, so the units written equal the bytes taken.
        EXPECT_EQ(t.out.size(), c.bad_at) << c.bytes;

        // With a UCS substitute every bad byte becomes it, and the rest still converts.
        std::u16string named(c.name);
        Obj s((named + u"@subuni=\\xFFFD").c_str());
        ASSERT_EQ(s.rc, ULS_SUCCESS);
        ToResult ts = to_ucs(s.h, c.bytes);
        EXPECT_EQ(ts.rc, ULS_SUCCESS) << c.bytes;
        EXPECT_EQ(ts.consumed, c.bytes.size());
        ASSERT_GE(ts.subst, 1u);
        size_t replaced = 0;
        for (UniChar u : ts.out)
            replaced += u == 0xFFFD;
        // The reported count must match the substitutes actually found in the output.
        EXPECT_EQ(replaced, ts.subst);
        // A last byte with the high bit set belongs to the bad sequence and becomes U+FFFD; an
        // ASCII one must survive. After "a\xB0\x20" the output therefore still ends in a space,
        // not swallowed as the second half of a character.
        EXPECT_EQ(ts.out.back(), c.bytes.back() & 0x80 ? 0xFFFD : c.bytes.back());
    }
    // subchar alone substitutes only when converting from UCS.
    Obj o(u"IBM-1208@subchar=\\x3F");
    EXPECT_EQ(to_ucs(o.h, "a\xFF").rc, ULS_ILLEGALSEQUENCE);
}

TEST(UconvIllegal, LackingCharactersAndUnpairedSurrogatesStopFromUcs)
{
    struct Case
    {
        const char16_t* name;
        Ucs in;
        size_t bad_at;
    };
    const Case cases[] = {
        {u"IBM-850", ucs(u"x\u20ACy"), 1},
        {u"IBM-819", ucs(u"ab\u0105"), 2},
        {u"IBM-1208", {'a', 0xD800, 'b'}, 1},
        {u"IBM-1208", {'a', 0xDC00}, 1},
        {u"IBM-1208", {'a', 0xD83D}, 1}, // high surrogate at the end
        {u"IBM-943", ucs(u"a\U0001F600"), 1},
    };
    for (const Case& c : cases)
    {
        Obj o(c.name);
        ASSERT_EQ(o.rc, ULS_SUCCESS);
        FromResult f = from_ucs(o.h, c.in);
        EXPECT_EQ(f.rc, ULS_ILLEGALSEQUENCE) << c.bad_at;
        EXPECT_EQ(f.consumed, c.bad_at);
        EXPECT_EQ(f.out, std::string(c.in.begin(), c.in.begin() + c.bad_at));
    }
}

TEST(UconvSubchar, SubstitutesForCharactersTheTargetLacks)
{
    // U+20AC and U+1F600 are not in code page 850 (nor in ISO-8859-1).
    const Ucs text = ucs(u"x\u20ACy\U0001F600z\u00E4");
    struct Case
    {
        const char16_t* name;
        std::string expected;
    };
    // The substitute can be given as \x bytes or as a plain character, and sub=yes alone yields
    // "?" too. A substitute of two bytes is written whole for each lacking character.
    const Case cases[] = {
        {u"IBM-850@map=data,path=no,subchar=\\x3F", "x?y?z\x84"},
        {u"IBM-850@subchar=?", "x?y?z\x84"},
        {u"IBM-850@sub=yes", "x?y?z\x84"},
        {u"IBM-850@subchar=\\x5F\\x5F", "x__y__z\x84"},
        {u"IBM-819@map=data,path=no,subchar=\\x3F", "x?y?z\xE4"},
    };
    for (const Case& c : cases)
    {
        Obj o(c.name);
        ASSERT_EQ(o.rc, ULS_SUCCESS);
        FromResult f = from_ucs(o.h, text);
        EXPECT_EQ(f.rc, ULS_SUCCESS);
        EXPECT_EQ(f.out, c.expected);
        // Counts characters, neither units nor bytes: U+1F600 is two units and "__" two bytes, yet
        // the result is 2 in each row.
        EXPECT_EQ(f.subst, 2u);
    }
    // A stateful target returns to its initial state before the substitute.
    Obj jis(u"ISO-2022-JP@subchar=\\x3F");
    ASSERT_EQ(jis.rc, ULS_SUCCESS);
    // ESC $ B selects the two-byte set and ESC ( B goes back to ASCII. The "?" must stand after
    // the way back, or it would be read as half of a kanji; the text also has to end in ASCII.
    EXPECT_EQ(from_ucs(jis.h, ucs(u"\u6F22\u20AC\u6F22")).out, "\x1B$B4A\x1B(B?\x1B$B4A\x1B(B");

    // sub=no wins over a substitute that is given.
    Obj off(u"IBM-850@subchar=\\x3F,sub=no");
    EXPECT_EQ(from_ucs(off.h, text).rc, ULS_ILLEGALSEQUENCE);

    // UTF-8 can hold both characters, so the substitute stays unused and the count is 0.
    Obj utf8(u"IBM-1208@map=data,path=no,subchar=\\x3F");
    FromResult f = from_ucs(utf8.h, text);
    EXPECT_EQ(f.rc, ULS_SUCCESS);
    EXPECT_EQ(f.out, "x\xE2\x82\xACy\xF0\x9F\x98\x80z\xC3\xA4");
    EXPECT_EQ(f.subst, 0u);
}

TEST(UconvBufferFull, IsDistinctAndLeavesThePointersAfterWhatWasConverted)
{
    Obj o(u"IBM-1208");
    std::string in = "abcdef";
    Ucs buf(3);
    void* ip = in.data();
    size_t il = in.size();
    UniChar* op = buf.data();
    size_t ol = buf.size();
    // Six characters meet room for three: the call takes what fits and leaves the pointers ready
    // for the next call. The substitution count is optional, so null is passed.
    EXPECT_EQ(UniUconvToUcs(o.h, &ip, &il, &op, &ol, nullptr), ULS_BUFFERFULL);
    EXPECT_EQ(ip, in.data() + 3);
    EXPECT_EQ(il, 3u);
    EXPECT_EQ(op, buf.data() + 3);
    EXPECT_EQ(ol, 0u);
    EXPECT_EQ(buf, ucs(u"abc"));

    // A surrogate pair does not fit into one character: nothing is taken.
    std::string emoji = "\xF0\x9F\x98\x80";
    ip = emoji.data(), il = emoji.size(), op = buf.data(), ol = 1;
    EXPECT_EQ(UniUconvToUcs(o.h, &ip, &il, &op, &ol, nullptr), ULS_BUFFERFULL);
    EXPECT_EQ(il, emoji.size());
    EXPECT_EQ(ol, 1u);

    // U+00E4 takes two bytes in UTF-8 and fills the output exactly. The buffer counts as full
    // because "bc" is still waiting.
    Ucs u = ucs(u"\u00E4bc");
    UniChar* uip = u.data();
    size_t uil = u.size();
    char out[2];
    void* oop = out;
    size_t ool = sizeof out;
    EXPECT_EQ(UniUconvFromUcs(o.h, &uip, &uil, &oop, &ool, nullptr), ULS_BUFFERFULL);
    EXPECT_EQ(uip, u.data() + 1);
    EXPECT_EQ(uil, 2u);
    EXPECT_EQ(ool, 0u);
}

// Converting in small pieces, growing the room only when nothing fits, gives the result of
// one call.
TEST(UconvBufferFull, ConversionGoesOnWhereItStopped)
{
    struct Case
    {
        const char16_t* name;
        std::string bytes;
        // Needed for characters the page lacks, which no bytes of that page could produce; they
        // bring substitutes into the piecewise run.
        Ucs extra; // appended to the UCS text converted back
    };
    const Case cases[] = {
        {u"IBM-1208", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end\r\n", {}},
        {u"IBM-943", "a\x8A\xBF\xB1\x82\xA0\x87\x40 b", {}},
        {u"IBM-850", "\x84\x94\x81 x", {}},
        {u"IBM-1258", "Vie\xD2t Nam a\xECt", {}}, // composes letters with tone marks
        {u"IBM-1208@subuni=\\xFFFD", "a\xFF\xFE\xC3\xA9\xFF", {}},
        {u"IBM-850@subchar=\\x5F\\x5F", "xyz", ucs(u"\u20ACa\U0001F600\u00E4\u20AC")},
        {u"IBM-943@subchar=\\x81\\x48", "xyz", ucs(u"\U0001F600a\u00E4")}, // a two-byte "?"
        {u"ISO-2022-JP@subchar=?", "\x1B$B4A\x1B(Bx", ucs(u"\u6F22\u20AC\u6F22")}, // shift states
    };
    for (const Case& c : cases)
    {
        Obj o(c.name);
        ToResult whole = to_ucs(o.h, c.bytes);
        ASSERT_EQ(whole.rc, ULS_SUCCESS);
        Ucs text = whole.out;
        text.insert(text.end(), c.extra.begin(), c.extra.end());
        // The results of the single calls, whole and back, are what the pieces must add up to.
        FromResult back = from_ucs(o.h, text);
        ASSERT_EQ(back.rc, ULS_SUCCESS);

        Ucs pieces;
        void* ip = const_cast<char*>(c.bytes.data());
        size_t il = c.bytes.size();
        size_t room = 1;
        int fulls = 0;
        for (int rc = ULS_BUFFERFULL; rc == ULS_BUFFERFULL;)
        {
            // Only the output buffer is new in each round. ip and il carry on, and whatever else
            // must be remembered, such as a letter waiting for its tone mark, has to outlive the
            // call.
            Ucs buf(room);
            UniChar* op = buf.data();
            size_t ol = room;
            rc = UniUconvToUcs(o.h, &ip, &il, &op, &ol, nullptr);
            ASSERT_TRUE(rc == ULS_SUCCESS || rc == ULS_BUFFERFULL) << rc;
            fulls += rc == ULS_BUFFERFULL;
            pieces.insert(pieces.end(), buf.data(), op);
            // Without more room a call that wrote nothing would repeat forever. U+1F600 needs two
            // units: with room 1 nothing is written, room becomes 2, and the next call takes it.
            if (rc == ULS_BUFFERFULL && op == buf.data())
                room++;
        }
        // Makes sure the conversion really was interrupted; otherwise the comparison would prove
        // nothing.
        EXPECT_GT(fulls, 0);
        EXPECT_EQ(pieces, whole.out);

        std::string bytes;
        UniChar* uip = text.data();
        size_t uil = text.size();
        room = 1;
        fulls = 0;
        for (int rc = ULS_BUFFERFULL; rc == ULS_BUFFERFULL;)
        {
            std::vector<char> buf(room);
            void* op = buf.data();
            size_t ol = room;
            // The same going back, where a piece may end between shift sequences or before a
            // two-byte substitute. "__" does not fit into room 1 and must not be cut in half.
            rc = UniUconvFromUcs(o.h, &uip, &uil, &op, &ol, nullptr);
            ASSERT_TRUE(rc == ULS_SUCCESS || rc == ULS_BUFFERFULL) << rc;
            fulls += rc == ULS_BUFFERFULL;
            bytes.append(buf.data(), static_cast<char*>(op));
            if (rc == ULS_BUFFERFULL && op == buf.data())
                room++;
        }
        EXPECT_GT(fulls, 0);
        EXPECT_EQ(bytes, back.out);
    }
}

TEST(UconvCreate, NamesAndModifiers)
{
    struct Case
    {
        const char16_t* name;
        int rc;
    };
    // Case, leading zeros and unknown or empty modifiers do not matter. A known modifier with a
    // bad value gives ULS_BADATTR: a plain substitute is one character, five \x bytes are too
    // many, and subuni must fit into one unit. Anything wrong with the name itself gives
    // ULS_INVALID, including trailing text and a number too long for 32 bits.
    const Case cases[] = {
        {u"IBM-850", ULS_SUCCESS},
        {u"ibm-850@MAP=DATA,PATH=NO", ULS_SUCCESS},
        {u"IBM-0850", ULS_SUCCESS},
        {u"IBM-850@frobnicate=1,noequals,,endian=big", ULS_SUCCESS},
        {u"IBM-850@subuni=\\x003F,sub=to_ucs", ULS_SUCCESS},
        {u"", ULS_SUCCESS},
        {u"UTF-8", ULS_SUCCESS},
        {u"ISO-8859-1@subchar=?", ULS_SUCCESS},
        {u"IBM-850@subchar=\\xZZ", ULS_BADATTR},
        {u"IBM-850@subchar=", ULS_BADATTR},
        {u"IBM-850@subchar=ab", ULS_BADATTR},
        {u"IBM-850@subchar=\\x41\\x42\\x43\\x44\\x45", ULS_BADATTR},
        {u"IBM-850@subuni=\\x12345", ULS_BADATTR},
        {u"IBM-850@sub=maybe", ULS_BADATTR},
        {u"IBM-859", ULS_INVALID},
        {u"IBM-99999", ULS_INVALID},
        {u"IBM-12345678901", ULS_INVALID},
        {u"IBM-", ULS_INVALID},
        {u"IBM-85x", ULS_INVALID},
        {u"IBM-850 ", ULS_INVALID},
        {u"UTF-8//TRANSLIT", ULS_INVALID},
        {u"no-such-charset", ULS_INVALID},
        {u"IBM-850\u00E9", ULS_INVALID},
    };
    for (const Case& c : cases)
    {
        Obj o(c.name);
        EXPECT_EQ(o.rc, c.rc) << narrow(ucs(c.name).data());
        // A failed creation must leave the handle as it was, here the null set by Obj.
        EXPECT_EQ(o.h != nullptr, c.rc == ULS_SUCCESS);
    }
    UconvObject h;
    // The cast picks one of the two overloads; a bare nullptr would fit both.
    EXPECT_EQ(UniCreateUconvObject(static_cast<const char16_t*>(nullptr), &h), ULS_INVALID);
    EXPECT_EQ(UniCreateUconvObject(u"IBM-850", nullptr), ULS_INVALID);
}

TEST(UconvCreate, EmptyNameIsTheProcessCodePage)
{
    ASSERT_EQ(PlatSetProcessCodePage(850), ULS_SUCCESS);
    Obj o(u"@map=data");
    // Reset before the conversion, which shows that the object keeps the page it was created with.
    // It also comes before the assertion, so a failure does not leave 850 set for later tests.
    PlatSetProcessCodePage(0);
    ASSERT_EQ(o.rc, ULS_SUCCESS);
    EXPECT_EQ(to_ucs(o.h, "\x84").out, ucs(u"\u00E4"));
}

TEST(UconvHandles, FreedAndMadeUpObjectsAreRefused)
{
    UconvObject h = nullptr;
    ASSERT_EQ(UniCreateUconvObject(u"IBM-850", &h), ULS_SUCCESS);
    std::string in = "a";
    Ucs buf(4);
    void* ip = in.data();
    size_t il = in.size();
    UniChar* op = buf.data();
    size_t ol = buf.size();
    // A null in place of a required pointer is refused even though the handle is valid.
    EXPECT_EQ(UniUconvToUcs(h, nullptr, &il, &op, &ol, nullptr), ULS_INVALID);
    EXPECT_EQ(UniUconvToUcs(h, &ip, &il, nullptr, &ol, nullptr), ULS_INVALID);
    EXPECT_EQ(UniFreeUconvObject(h), ULS_SUCCESS);

    // A new object does not revive the freed handle.
    Obj other(u"IBM-850");
    EXPECT_EQ(UniFreeUconvObject(h), ULS_BADOBJECT);
    EXPECT_EQ(UniUconvToUcs(h, &ip, &il, &op, &ol, nullptr), ULS_BADOBJECT);
    Ucs u = ucs(u"a");
    UniChar* uip = u.data();
    size_t uil = 1;
    void* oop = in.data();
    size_t ool = 1;
    EXPECT_EQ(UniUconvFromUcs(h, &uip, &uil, &oop, &ool, nullptr), ULS_BADOBJECT);
    EXPECT_EQ(UniFreeUconvObject(nullptr), ULS_BADOBJECT);
    EXPECT_EQ(UniFreeUconvObject(reinterpret_cast<UconvObject>(uintptr_t(0x12345))), ULS_BADOBJECT);
    // The refused calls must not have touched the counts: one byte of input and four units of room
    // are left as they were.
    EXPECT_EQ(il, 1u);
    EXPECT_EQ(ol, 4u);
}

TEST(UconvProcessCodePage, FollowsTheLocale)
{
    // An optional tells a variable that was not set from one set to an empty string. The value is
    // copied because the pointer from getenv may not survive a later setenv.
    struct Saved
    {
        const char* var;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"})
    {
        const char* s = std::getenv(v);
        saved.push_back({v, s ? std::optional<std::string>(s) : std::nullopt});
    }
    // With these two gone, LC_ALL alone decides in the table below.
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
    // Only C and C.UTF-8 are certain to be installed; the others are judged by their names.
    const std::pair<const char*, ULONG> cases[] = {
        {"C.UTF-8", 1208},          {"C", 1208},          {"POSIX", 1208},
        {"de_DE.ISO-8859-1", 819},  {"ru_RU.KOI8-R", 878}, {"ja_JP.eucJP", 954},
        {"fr_FR.ISO-8859-15@euro", 923}, {"zh_CN.GB18030", 1392}, {"pl_PL.iso88592", 912},
        {"hy_AM.ARMSCII-8", 1208},
    };
    for (auto [locale, cp] : cases)
    {
        setenv("LC_ALL", locale, 1);
        // The page comes from the part after the dot: "iso88592" is matched without its hyphens
        // and "@euro" is ignored. A charset without a known page, such as ARMSCII-8, gives 1208.
        EXPECT_EQ(PlatProcessCodePage(), cp) << locale;
    }
    // LC_ALL before LC_CTYPE before LANG; empty values do not count.
    setenv("LC_ALL", "", 1);
    setenv("LC_CTYPE", "ru_RU.KOI8-R", 1);
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(PlatProcessCodePage(), 878u);

    // A page set by the program goes before the locale, and page 0 in UniMapCpToUcsCp follows it.
    // Refusing 859 leaves 850 in force; setting 0 drops it, and KOI8-R from LC_CTYPE counts again.
    EXPECT_EQ(PlatSetProcessCodePage(850), ULS_SUCCESS);
    EXPECT_EQ(PlatProcessCodePage(), 850u);
    UniChar name[UNI_MAX_CPNAME + 1];
    ASSERT_EQ(UniMapCpToUcsCp(0, name, UNI_MAX_CPNAME + 1), ULS_SUCCESS);
    EXPECT_EQ(narrow(name), "IBM-850");
    EXPECT_EQ(PlatSetProcessCodePage(859), ULS_INVALID);
    EXPECT_EQ(PlatProcessCodePage(), 850u);
    EXPECT_EQ(PlatSetProcessCodePage(0), ULS_SUCCESS);
    EXPECT_EQ(PlatProcessCodePage(), 878u);

    // The environment belongs to the whole process, so later tests would otherwise run under this
    // locale.
    for (const Saved& s : saved)
        if (s.value)
            setenv(s.var, s.value->c_str(), 1);
        else
            unsetenv(s.var);
}

TEST(UconvThreads, ObjectsPerCallOnManyThreads)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the counts are read after
    // all threads are joined.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; i++)
            {
                // Both objects are created and freed in every round, so creation and freeing
                // overlap between threads as well as conversion.
                Obj in(u"IBM-850@map=data,path=no");
                Obj out(u"IBM-1208@map=data,path=no,subchar=\\x3F");
                // The number makes each text different, so output mixed up between rounds would
                // show. The literal is split to keep the "e" out of the hex escape.
                ToResult u = to_ucs(in.h, "Gr\x81\xE1" "e " + std::to_string(i));
                FromResult r = from_ucs(out.h, u.out);
                if (r.rc != ULS_SUCCESS || r.out != "Gr\xC3\xBC\xC3\x9F" "e " + std::to_string(i))
                    failures[t]++;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(UconvUniStr, LengthFindAppendCopyCompare)
{
    UniChar s[32];
    UniStrcpy(s, u"IBM-850");
    EXPECT_EQ(UniStrlen(s), 7u);
    UniStrcat(s, u"@map=data");
    EXPECT_EQ(UniStrlen(s), 16u);
    EXPECT_EQ(UniStrcmp(s, u"IBM-850@map=data"), 0);
    EXPECT_EQ(UniStrchr(s, '@'), s + 7);
    // There are more of this letter further on; the first one must be found.
    EXPECT_EQ(UniStrchr(s, 'a'), s + 9);
    EXPECT_EQ(UniStrchr(s, 'z'), nullptr);
    // Searching for zero finds the terminator itself, not null.
    EXPECT_EQ(UniStrchr(s, 0), s + 16);

    UniChar t[40];
    UniStrcpy(t, s);
    EXPECT_EQ(UniStrcmp(t, s), 0);
    // Twice 16 units and the zero make 33, which fits into the 40 of t.
    UniStrcat(t, s);
    EXPECT_EQ(UniStrlen(t), 32u);
    const UniChar empty[] = {0};
    EXPECT_EQ(UniStrlen(empty), 0u);
    EXPECT_EQ(UniStrchr(empty, 'a'), nullptr);

    const UniChar high[] = {0xFFFF, 0};
    // As a signed 16-bit value 0xFFFF would be -1 and sort before "a".
    EXPECT_GT(UniStrcmp(high, u"a"), 0); // unsigned
    EXPECT_LT(UniStrcmp(s, u"IBM-850@map=datb"), 0);
    EXPECT_LT(UniStrcmp(s, u"IBM-850@map=data!"), 0); // a prefix sorts first
    EXPECT_GT(UniStrcmp(s, u"IBM-850"), 0);
}
