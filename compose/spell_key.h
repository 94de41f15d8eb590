// Phonetic keys of the spell checker: the key of a word, the order of key symbols, key
// comparison and the record numbers of dipthong.hdr. Pure code, shared by the client and the
// dictionary generator (tools/make_dict).
#pragma once

#include <cstddef>

enum
{
    SPELL_KEY_LEN = 5,            // symbols of a padded key
    SPELL_HDR_RECORDS = 22764,    // records of dipthong.hdr
    SPELL_HDR_RECORD_SIZE = 9,    // 7 digits and CR LF
    SPELL_HDR_NONE = 9999999,     // no key begins with the record's prefix
    SPELL_DIC_LINE_MAX = 54,      // longest dictot.dic line, line end included
    SPELL_KEY_LINE_MAX = 24,      // longest dipthong.dic line, line end included
};

// Character classes of the spell checker, byte-wise: ASCII letters are letters (the client and
// the generator agree on them); a word character is a letter, a digit or a byte of 0x80 and up.
inline bool spell_is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool spell_is_word_char(char c)
{
    return spell_is_letter(c) || (c >= '0' && c <= '9') || (unsigned char)c >= 0x80;
}
inline bool spell_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
inline char spell_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}
inline char spell_upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// The order of key symbols; 2 pads a key to five symbols.
extern const char kSpellKeyOrder[];

// Writes the key of word (letters count, anything else writes nothing) into out: at most five
// symbols of B F H J K L M N P R S T W X Y 0 and a leading vowel, NUL-terminated, not padded
// (out holds at least 6 bytes). Returns out.
char* MetKey(const char* word, char* out);
// Pads a key with 2 to five symbols in place (out holds at least 6 bytes); returns key.
char* spell_key_pad(char* key);
// The position of a symbol in the key order; a character outside it ranks after all (29).
int spell_key_rank(char c);
// Compares two keys on their first n symbols (the rest as padding, the end of a shorter text
// too): below 0, 0 or above 0.
int spell_key_compare(const char* a, const char* b, int n);
// The record number in dipthong.hdr of the key's first len symbols (1 to 3); -1 when one of
// them is padding or outside the order.
long spell_hdr_record(const char* key, int len);
