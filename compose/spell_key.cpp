// Phonetic keys of the spell checker (see spell_key.h).
#include "compose/spell_key.h"

#include <cstring>
#include <string>

const char kSpellKeyOrder[] = "2ABCDEFGHIJKLMNOPQRST0UVW1XYZ";

namespace {

enum
{
    CL_VOWEL = 1,   // A E I O U
    CL_KEPT = 2,    // F J L M N R write themselves
    CL_NOGHF = 4,   // C G P S T: an H after them writes nothing
    CL_FRONT = 8,   // E I Y
    CL_GHRULE = 16, // B D H: a silent G before H three or four letters behind
};

const unsigned char kClasses[26] = {
    CL_VOWEL,            // A
    CL_GHRULE,           // B
    CL_NOGHF,            // C
    CL_GHRULE,           // D
    CL_VOWEL | CL_FRONT, // E
    CL_KEPT,             // F
    CL_NOGHF,            // G
    CL_GHRULE,           // H
    CL_VOWEL | CL_FRONT, // I
    CL_KEPT,             // J
    0,                   // K
    CL_KEPT,             // L
    CL_KEPT,             // M
    CL_KEPT,             // N
    CL_VOWEL,            // O
    CL_NOGHF,            // P
    0,                   // Q
    CL_KEPT,             // R
    CL_NOGHF,            // S
    CL_NOGHF,            // T
    CL_VOWEL,            // U
    0,                   // V
    0,                   // W
    0,                   // X
    CL_FRONT,            // Y
    0,                   // Z
};

// The upper-cased word with its initial letters already dropped or changed.
struct KeyWord
{
    std::string w;

    char at(long i) const { return i >= 0 && i < (long)w.size() ? w[i] : 0; }
    bool is(long i, int cls) const
    {
        char c = at(i);
        return c >= 'A' && c <= 'Z' && (kClasses[c - 'A'] & cls);
    }
};

// What G at i writes (0 for nothing).
char code_g(const KeyWord& k, long i)
{
    bool before_h = k.at(i + 1) == 'H';
    bool silent = (before_h && !k.is(i + 2, CL_VOWEL)) ||
                  (k.at(i + 1) == 'N' && k.at(i + 2) == 'E' && k.at(i + 3) == 'D') ||
                  (k.at(i - 1) == 'D' && k.is(i + 1, CL_FRONT));
    if (silent)
        return before_h && !k.is(i - 3, CL_GHRULE) && k.at(i - 4) != 'H' ? 'H' : 0;
    return k.is(i + 1, CL_FRONT) && k.at(i + 2) != 'G' ? 'J' : 'K';
}

// What C at i writes (0 for nothing).
char code_c(const KeyWord& k, long i)
{
    if (k.at(i - 1) == 'S' && k.is(i + 1, CL_FRONT))
        return 0;
    if (k.at(i + 1) == 'I' && k.at(i + 2) == 'A')
        return 'X';
    if (k.is(i + 1, CL_FRONT))
        return 'S';
    if (k.at(i + 1) == 'H')
    {
        if (i == 0)
            return k.is(i + 2, CL_VOWEL) ? 'X' : 'K';
        return k.at(i - 1) == 'S' ? 'K' : 'X';
    }
    return 'K';
}

// What the letter at i writes (0 for nothing); X is handled by the caller.
char code_letter(const KeyWord& k, long i)
{
    char c = k.at(i);
    char next = k.at(i + 1);
    bool io_a = next == 'I' && (k.at(i + 2) == 'O' || k.at(i + 2) == 'A');
    switch (c)
    {
    case 'B': return 'B';
    case 'C': return code_c(k, i);
    case 'D': return next == 'G' && k.is(i + 2, CL_FRONT) ? 'J' : 'T';
    case 'G': return code_g(k, i);
    case 'H': return k.is(i + 1, CL_VOWEL) && !k.is(i - 1, CL_NOGHF) ? 'H' : 0;
    case 'K': return k.at(i - 1) == 'C' ? 0 : 'K';
    case 'P': return next == 'H' ? 'F' : 'P';
    case 'Q': return 'K';
    case 'S': return next == 'H' || io_a ? 'X' : 'S';
    case 'T':
        if (io_a)
            return 'X';
        if (next == 'H')
            return '0';
        return next == 'C' && k.at(i + 2) == 'H' ? 0 : 'T';
    case 'V': return 'F';
    case 'W': return i == 0 || k.is(i - 1, CL_VOWEL) ? 'W' : 0;
    case 'Y': return k.is(i + 1, CL_VOWEL) ? 'Y' : 0;
    case 'Z': return 'S';
    default: return 0; // vowels after the first letter, anything that is not a letter
    }
}

} // namespace

char* MetKey(const char* word, char* out)
{
    KeyWord k;
    for (const char* p = word; p && *p; ++p)
        k.w += spell_upper(*p);
    const std::string& w = k.w;
    if (w.size() >= 2)
    {
        std::string two = w.substr(0, 2);
        if (two == "AE" || two == "GN" || two == "KN" || two == "PN" || two == "WR")
            k.w.erase(0, 1);
        else if (two == "WH")
            k.w.erase(1, 1);
    }
    if (!k.w.empty() && k.w[0] == 'X')
        k.w[0] = 'S';

    int n = 0;
    for (long i = 0; i < (long)k.w.size() && n < SPELL_KEY_LEN; ++i)
    {
        char c = k.w[i];
        if (i > 0 && c == k.w[i - 1] && c != 'C')
            continue;
        if (k.is(i, CL_KEPT) || (i == 0 && k.is(i, CL_VOWEL)))
        {
            out[n++] = c;
            continue;
        }
        if (c == 'X')
        {
            out[n++] = 'K';
            if (n < SPELL_KEY_LEN)
                out[n++] = 'S';
            ++i; // the letter after X is not coded
            continue;
        }
        char sym = code_letter(k, i);
        if (sym)
            out[n++] = sym;
    }
    out[n] = 0;
    return out;
}

char* spell_key_pad(char* key)
{
    size_t n = std::strlen(key);
    while (n < SPELL_KEY_LEN)
        key[n++] = '2';
    key[SPELL_KEY_LEN] = 0;
    return key;
}

int spell_key_rank(char c)
{
    const char* p = c ? std::strchr(kSpellKeyOrder, c) : nullptr;
    return p ? (int)(p - kSpellKeyOrder) : (int)sizeof kSpellKeyOrder - 1;
}

int spell_key_compare(const char* a, const char* b, int n)
{
    bool a_end = false, b_end = false;
    for (int i = 0; i < SPELL_KEY_LEN; ++i)
    {
        a_end = a_end || !a[i];
        b_end = b_end || !b[i];
        char ca = i < n && !a_end ? a[i] : '2';
        char cb = i < n && !b_end ? b[i] : '2';
        int d = spell_key_rank(ca) - spell_key_rank(cb);
        if (d)
            return d;
    }
    return 0;
}

long spell_hdr_record(const char* key, int len)
{
    long q[3];
    for (int i = 0; i < len; ++i)
    {
        int r = spell_key_rank(key[i]);
        if (r == 0 || r >= (int)sizeof kSpellKeyOrder - 1)
            return -1;
        q[i] = r - 1;
    }
    switch (len)
    {
    case 1: return q[0];
    case 2: return 28 + 28 * q[0] + q[1];
    case 3: return 812 + 784 * q[0] + 28 * q[1] + q[2];
    default: return -1;
    }
}
