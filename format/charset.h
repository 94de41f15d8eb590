// Character sets: the table of known MIME charsets, lookups by name, id and row, and the
// conversion of texts and files between the user's code page (the process code page) and a
// charset through the Unicode conversion objects, the built-in 8-bit tables and the ISO-2022
// converters.
//
// Two numberings: the charset id (MIME sections, attachment records, the attachment index
// string) and the row of CharsetTable (composition, outgoing writer, GLOBAL CHARSET). Id -2
// means that no charset is known: such texts are never converted.
//
// Every conversion makes its own conversion objects and shares no state: any thread may
// convert. Out buffers are replaced by the result (the old contents go).
#pragma once

#include <cstdio>

#include "core/utils_str.h"
#include "platform/uni/uni.h"

enum
{
    CHARSET_ROWS = 33,     // rows 0 to 32; CharsetTable[CHARSET_ROWS] is the closing row (id -1)
    CHARSET_ID_NONE = -2,  // no charset known: never converted
    CHARSET_ID_USASCII = 0,
    CHARSET_ID_LATIN1 = 1,
    CHARSET_ID_LATIN6 = 10, // iso-8859-10: built-in tables only
    CHARSET_ID_EUCKR = 23,
    CHARSET_ID_SJIS = 25,
    CHARSET_ID_ISO2022JP = 90,
    CHARSET_ID_ISO2022KR = 91,
    CHARSET_ID_UTF8 = 100,
};

// Directions of a conversion.
enum
{
    CONVERT_INCOMING = 0, // charset to the user's code page
    CONVERT_OUTGOING = 1, // the user's code page to charset
};

// Character set classes.
enum
{
    CHARSET_CLASS_7BIT = 1,
    CHARSET_CLASS_8BIT = 2,
};

struct CharsetEntry
{
    int id;
    const char* mime_name;    // lower case, as written into MIME headers
    const char* display_name; // shown in lists
    int charset_class;        // CHARSET_CLASS_*; 0 in the closing row
    ULONG codepage_out;       // code page of outgoing conversions; 0: built-in tables only
    ULONG codepage_in;        // code page of incoming conversions
    int substitute;           // outgoing conversions write "?" for characters the charset lacks
};

// The 33 known charsets in row order, then a closing row {-1, "", "", 0}.
extern const CharsetEntry CharsetTable[CHARSET_ROWS + 1];

// ---------------------------------------------------------------------------------------------
// Lookups (charset.cpp). All total: what is not found gives the default row, the row of GLOBAL
// CHARSET (row 1, utf-8, when the setting is not a row).

// The default row.
int ConvertDefaultRow();
// Charset id of a MIME name. NULL name: the default row's id, *row untouched. Otherwise *row
// (when given) is first set to the default row; names of 2 characters or fewer give the default
// id. A row matches when the name, ignoring case, equals the first characters of its MIME name
// (rows tried in order, so "iso-8859" is row 2); then the aliases are asked (ConvertAliasFind).
// The found row goes to *row and its id is returned; nothing found: the default row's id.
int ConvertCharsetFromName(const char* name, int* row);
// Row of an id; the default row for an id not in the table.
int ConvertCharsetRowOfId(int id);
// MIME name of an id (the default row's for an unknown id).
const char* ConvertCharsetNameOfId(int id);
// Id, MIME name and display name of a row; rows above 32 (negative ones taken as unsigned) use
// the default row.
int ConvertCharsetIdOfRow(int row);
const char* ConvertCharsetNameOfRow(int row);
const char* ConvertCharsetDescOfRow(int row);
// Class of a row, 0 for rows above 32 (and negative ones).
int ConvertCharsetClassOfRow(int row);

// ---------------------------------------------------------------------------------------------
// Conversion (convert.cpp)

// One conversion's objects and UCS-2 work buffer.
struct ConvertContext
{
    UconvObject system_obj;   // the user's code page
    UconvObject message_obj;  // the charset's code page
    UniChar system_name[64];  // UCS name with modifiers, as the objects were made from
    UniChar message_name[64];
    UniChar* ucs;             // work buffer (malloc); grows by doubling
    size_t ucs_bytes;         // its size in bytes: twice the capacity plus 8
    size_t ucs_capacity;      // its capacity in characters
    size_t ucs_length;        // characters held after the last conversion to UCS-2
};

// Converts length bytes of text (NUL bytes are data) between the user's code page and the
// charset id. Returns the length of the result in out when the conversion objects could be
// made (0 when both they and the built-in tables failed: out then holds the text unchanged, or
// is left as it was when no table serves the charset; 0 also for an empty text); without the
// objects (iso-8859-10, or an object failed to open) the result of convert_legacy: 2 when it
// converted, 0 otherwise. With GLOBAL NOENC set or id -2, out receives the text unchanged and
// the result is its length. A missing text or out, or a negative length, gives 0.
int ConvertString(int charset_id, int direction, const char* text, int length, UtilsStrBuf* out);

// Converts a file line by line (line ends kept as they are). With file_out NULL the input is
// replaced by its converted form. Returns 1 when converted (us-ascii, NOENC and id -2 copy
// the file unchanged; an empty input gives an empty output), 0 when the input cannot be read,
// the output cannot be made, or the conversion failed: the charset has no conversion objects
// (iso-8859-10) or a line did not convert. On a failure the input is left as it was and the
// output is deleted.
int ConvertFile(const char* file_in, const char* file_out, int direction, int charset_id);

// The conversion of one text with a context from convert_uconv_init: ISO-2022 around the
// objects, the UCS substitutions of the PC code pages, and the built-in tables when an object
// fails. Returns the length of out after the conversion, 0 when it failed (see ConvertString).
int convert_convert2(ConvertContext* ctx, int charset_id, ULONG user_cp, int direction,
                     const char* text, int length, UtilsStrBuf* out);

// Converts the NUL-terminated text through the built-in 8-bit tables of the process code page
// and the charset id. 2 when both tables exist and the text was converted (a character the
// target lacks: "?" outgoing, byte 127 incoming); 0 for another user code page (out receives
// the text unchanged), another charset id (out is left as it was) or a missing text or out.
int convert_legacy(int charset_id, int direction, const char* text, UtilsStrBuf* out);

// Converts an open file line by line into an open file, written from its start. Returns the
// length of the last converted line; 0 when nothing was converted (no conversion objects, an
// empty input, or a line that failed, which ends the conversion).
int convert_fhandle(FILE* in, FILE* out, int direction, int charset_id);

// ISO-2022-JP from Shift-JIS (outgoing) or to Shift-JIS (incoming); ISO-2022-KR from or to
// EUC-KR. The texts are NUL-terminated. Return the length of out; an empty (or missing) text
// returns 0 and leaves out untouched. Outgoing ISO-2022-KR starts with the designator
// ESC "$)C" when the text holds a Korean character.
int convert_iso2022jp(int direction, const char* text, UtilsStrBuf* out);
int convert_iso2022kr(int direction, const char* text, UtilsStrBuf* out);

// The code page of a charset id for a direction (1252 for an unknown id, 0 for iso-8859-10).
// *substitution is cleared for the charsets that take no "?" substitution and for unknown ids;
// otherwise it keeps the value it came in with (callers pass 1 outgoing, 0 incoming).
ULONG convert_codepage_of_charset(int charset_id, int direction, int* substitution);

// Makes the two conversion objects of a conversion, or NULL (logged): no code page, or an
// object failed. Free with convert_uconv_free.
ConvertContext* convert_uconv_init(int charset_id, ULONG user_cp, int direction);
void convert_uconv_free(ConvertContext* ctx);

// Shift-JIS byte pair to a JIS X 0208 pair and back, in place (the arithmetic mapping).
void convert_sjis_to_jis(unsigned char* c1, unsigned char* c2);
void convert_jis_to_sjis(unsigned char* c1, unsigned char* c2);
// A JIS X 0212 pair to Shift-JIS through conversion objects (EUC-JP and Shift-JIS), in place.
// 1 when converted; 0 when the character has no Shift-JIS form: the pair becomes 0xFC 0xFC.
int convert_jis212_to_sjis(unsigned char* c1, unsigned char* c2);
