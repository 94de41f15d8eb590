// Shared pieces of the transfer encoders (not for other modules).
#pragma once

#include <array>
#include <cstddef>
#include <string>

// The quoted-printable must-encode flags of the 7-bit bytes.
extern const std::array<bool, 128> kQpMustEncode;

// Writes the quoted-printable form of n bytes to out (see encode_qp_line) and returns its
// length; out holds at least qp_max_length(n) bytes. next is the byte that follows the last
// one (0: the text ends there); column is the output column, carried from call to call.
size_t qp_encode_raw(const unsigned char* s, size_t n, int next, bool body_mode, int& column, char* out);
// Room for the form of n bytes: three per byte, a soft break at most every 25 bytes, and the
// characters that the encoder writes ahead.
inline size_t qp_max_length(size_t n)
{
    return 4 * n + 8;
}
// The same, appended to out.
void qp_encode_append(const unsigned char* s, size_t n, int next, bool body_mode, int& column, std::string& out);

// Writes the base64 form of n bytes to out (b64_encoded_length(n) bytes).
void b64_encode_raw(const unsigned char* s, size_t n, char* out);
// The number of characters of the base64 form of n bytes.
inline size_t b64_encoded_length(size_t n)
{
    return (n + 2) / 3 * 4;
}
// The same, appended to out.
void b64_encode_append(const unsigned char* s, size_t n, std::string& out);

// Decodes the whole groups of four alphabet characters at the start of p[0..n) into out, three
// bytes each, up to the first group with anything else in it (or fewer than four characters
// left). *used gets the characters decoded; returns the bytes written.
size_t b64_decode_groups(const unsigned char* p, size_t n, unsigned char* out, size_t* used);

// Hands out a result in the form of Base64Encode and Base64Decode (see encode.h).
char* b64_hand_out(const std::string& result, char* out, unsigned int* size);

// RFC 2047 encoded words of n bytes in the charset of a CharsetTable row: letter 'q' or 'b',
// words of at most 75 characters cut between whole characters of the charset, joined by "\n ".
// "" for an empty text.
std::string encword_encode(const unsigned char* s, size_t n, char letter, int charset_row);

// A malloc copy of n bytes with a zero behind them; NULL when memory is short (logged).
char* encode_heap_copy(const char* s, size_t n, const char* tag);
// A malloc copy of s; its length (0 when memory is short) goes to *out_length when given.
char* encode_hand_out(const std::string& s, int* out_length, const char* tag);
