// Transfer encodings: the codes and names of Content-Transfer-Encoding values and attachment
// methods, the encoders that write a file into an outgoing message stream, quoted-printable
// texts, RFC 2047 encoded words, and base64 of byte strings.
//
// Every function runs in the caller's thread and shares no state. Heap texts handed out here
// come from malloc and belong to the caller (free).
#pragma once

#include <cstdio>

#include "core/utils_str.h"

// The code of a part's Content-Transfer-Encoding. The numbers are stored in attachment records
// and the attachment index string.
typedef int TransferEncoding;
enum
{
    ENC_NONE = 0,     // no or unknown encoding
    ENC_COPY = 1,     // 7bit, 8bit or binary: copied unchanged
    ENC_QP = 2,       // quoted-printable
    ENC_QP_PGP = 3,   // quoted-printable text inside a PGP block
    ENC_UUENCODE = 4, // uuencode (a header value holding "UUENCODE", or an embedded begin block)
    ENC_BASE64 = 5,
    ENC_BINHEX = 6,   // BinHex 4.0
    ENC_PGP = 7,      // a PGP public-key block inside a text part
};

// How the attachments of an outgoing message are sent (also the composition's message mode).
typedef int AttachMethod;
enum
{
    ATTACH_MIME = 1,
    ATTACH_UUENCODE = 2,
    ATTACH_BINHEX = 3,
    ATTACH_DEFAULT = 4, // an attachment that follows the message's method
};

// Kinds of EncodeMIMEHeader.
enum
{
    ENCWORD_Q = 2, // quoted-printable encoded words
    ENCWORD_B = 5, // base64 encoded words
};

// ---------------------------------------------------------------------------------------------
// Codes and names (encode.cpp)

// The code of a Content-Transfer-Encoding value: default_code for NULL; compared without regard
// to case and to leading and trailing white space, "QUOTED-PRINTABLE" gives ENC_QP, "BASE64"
// ENC_BASE64, "7BIT", "8BIT" and "BINARY" ENC_COPY; a value holding "UUENCODE" anywhere gives
// ENC_UUENCODE; anything else ENC_NONE.
TransferEncoding EncodeGetEncodingCode(const char* name, int default_code);
// The name written for a code: "7bit", "quoted-printable", "uuencode", "base64" or "binhex"
// ("7bit" for codes 0, 1, 3, 7 and unknown ones).
const char* EncodeGetEncodingName(int code);

// ---------------------------------------------------------------------------------------------
// Encoders into a message stream (encode.cpp). The stream is an open output file; it is never
// closed here. A failed write of the stream counts as not written.

// Writes the file at path into stream in the encoding code: ENC_QP quoted-printable in body
// mode (the file read as text), ENC_UUENCODE encode_uue_file, ENC_BASE64 encode_b64_file,
// ENC_BINHEX EncodeBinhexFile, whose own result is returned (0 written, 1 not); any other code
// copies the file as text. Returns 1 when written, 0 when the stream is missing or the file
// cannot be opened (nothing is written then) or a write failed.
int EncodeFile(TransferEncoding code, const char* path, FILE* stream);
// "begin 644 NAME", lines of 45 bytes (count + 32, then four characters per three bytes, each
// six bits + 32 with 0 written as "`"), a line "`", "end" and an empty line. NAME is the
// file-name part of the path. 1 written, 0 missing stream or file not readable.
int encode_uue_file(const char* path, FILE* stream);
// Base64 lines of 72 characters (54 bytes each), then two line feeds. 1 written, 0 missing
// stream or file not readable (logged with the tag "encode_b64_file").
int encode_b64_file(const char* path, FILE* stream);

// Replaces the content of out with the quoted-printable form of text. The must-encode set:
// bytes 0-31, space, "=", "?", "_", 127 and every byte of 128 or more, written "=XX" (upper
// case). A space followed by another byte stays a space in body mode and becomes "_" in
// header mode; a space that ends the text is "=20". Body mode keeps CR and LF and makes soft
// line breaks ("=" and a line feed) so that no line exceeds 76 characters; the column starts
// again after each line feed. Header mode encodes CR and LF and never breaks.
void encode_qp_line(const char* text, UtilsStrBuf* out, int body_mode);

// ---------------------------------------------------------------------------------------------
// Quoted-printable and encoded-word texts (encode_qp.cpp, encode_word.cpp)

// Header-mode quoted-printable of text; NULL for a NULL text. With as_word set the result is
// RFC 2047 encoded words "=?CHARSET?q?...?=" with the MIME name of the charset row: a text
// whose words would exceed 75 characters becomes several complete words, cut between whole
// characters of the charset and separated by a folding line break ("\n "); an empty text
// gives "". *out_length (when given) is set to 0 first and then to the result's length.
char* EncodeQPString(const char* text, int as_word, int charset_row, int* out_length);
// Kind ENCWORD_Q: EncodeQPString(text, 1, charset_row, out_length). Kind ENCWORD_B: base64
// encoded words "=?CHARSET?b?...?=", split as above. Any other kind: a copy of text. The text
// is taken as already converted to the row's charset. NULL for a NULL text.
char* EncodeMIMEHeader(int kind, const char* text, int charset_row, int* out_length);

// The decoding state of one header text.
struct DecodeMIMEHeaderState
{
    char charset[257];  // charset of the first word that decoded ("" until then)
    char encoding[257]; // its encoding letter as written
    char* text;         // decoded bytes of the latest word (malloc), NULL when it gave none
    int length;         // their number
};
// Zeroes a state; frees what it holds.
void DecodeMIMEHeaderStateInit(DecodeMIMEHeaderState* state);
void DecodeMIMEHeaderStateFree(DecodeMIMEHeaderState* state);

// Decodes the next encoded word at or after position into state (its decoded text replaces
// the previous one; the charset and encoding are kept from the first word that decoded) and
// stores the word's start in *word_start. Returns the position behind the word's "?=", the
// position itself when no complete word follows (or its charset, encoding or text is empty),
// NULL for a NULL or empty position. Only B and Q decode (either case); a word of another
// letter, or one that gives nothing, is logged and decodes to nothing.
const char* DecodeMIMEHeaderGUTS(const char* position, const char** word_start, DecodeMIMEHeaderState* state);
// The text with its encoded words decoded and converted from the first word's charset into
// the user's code page. Blanks between two encoded words stay; a folding line break between
// two words (white space holding CR or LF) goes, as unfolding a header does. At most 700 words
// decode: the text behind the 700th is dropped (logged). A copy of the text ("" for NULL)
// when no word decodes.
char* DecodeMIMEHeader(const char* text);

// RFC 2047 Q decoding: "=" and one or two hexadecimal digits (either case) give that byte,
// "_" a blank; every other byte stays. *out_length (when given) receives the number of bytes
// (a decoded zero byte counts; the text is terminated behind them). "" for NULL.
char* decode_q_string(const char* text, int* out_length);
// decode_q_string of the n bytes of a terminated text into out (n + 1 bytes, apart from text:
// the output is never longer than the input); returns the bytes decoded.
size_t decode_q_into(const char* text, size_t n, char* out);
// Kind 2: decode_q_string; any other kind and a NULL text: "". *out_length is set to 0 first.
char* DecodeQPString(const char* text, int kind, int* out_length);

// ---------------------------------------------------------------------------------------------
// Base64 strings (encode_b64.cpp), RFC 4648 alphabet with "=" padding.
//
// Results come in two forms. Without out the result is a new text (malloc) and *size (when
// given) receives its length. With out the result is copied into it: at most *size bytes (all
// of them when size is NULL), then a zero; so out must hold *size + 1 bytes (without size: the
// whole result + 1: length / 4 * 3 + 4 for a decode); *size receives the number copied
// and out is returned. Both lower the calling thread to idle priority for the call.

// Encodes length bytes of data in one line without line breaks.
char* Base64Encode(const void* data, int length, char* out, unsigned int* size);
// Decodes text (at most length bytes and never past its zero; all of it for a negative
// length), skipping a leading "+ " (a server's continuation line). Groups of four decode while
// they are well formed: the first two characters from the alphabet, the third and fourth from
// the alphabet or "=". A character that breaks a group (a line feed, a blank, any other byte,
// the end of the text) stops decoding at once and is logged as bad input; decoding also stops
// quietly after a group followed by the end or a carriage return, or with "=" in its fourth
// place. Decoded zero bytes are kept and counted in *size. A text that begins with a carriage
// return has no result: NULL without out, out emptied otherwise, *size 0.
char* Base64Decode(const char* text, int length, char* out, unsigned int* size);
