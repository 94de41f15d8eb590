// MIME type tables: the code of each known top-level type and subtype, which records and the
// attachment index carry (stored in folder indexes: the codes never change), and the upper-case
// names that outgoing Content-Type lines use.
#pragma once

#include <cstdint>

// A table row. Row 0 of each table has code 0 and the name "".
struct MIMETypeRow
{
    int32_t code;
    const char* name;
    uint32_t hash; // case-insensitive UtilsStrHash of the name, set by ParseTypeTablesInit
};

enum
{
    MIME_TYPE_ROWS = 10,
    MIME_SUBTYPE_ROWS = 38,
};

enum
{
    MIME_TYPE_APPLICATION = 1,
    MIME_TYPE_AUDIO = 2,
    MIME_TYPE_EXAMPLE = 3,
    MIME_TYPE_IMAGE = 4,
    MIME_TYPE_MESSAGE = 5,
    MIME_TYPE_MODEL = 6,
    MIME_TYPE_MULTIPART = 7,
    MIME_TYPE_TEXT = 8,
    MIME_TYPE_VIDEO = 9,
};

enum
{
    MIME_SUBTYPE_ALTERNATIVE = 1,
    MIME_SUBTYPE_DIGEST = 2,
    MIME_SUBTYPE_DELIVERY_STATUS = 3,
    MIME_SUBTYPE_ENRICHED = 4,
    MIME_SUBTYPE_EXTERNAL_BODY = 5,
    MIME_SUBTYPE_GIF = 6,
    MIME_SUBTYPE_HTML = 7,
    MIME_SUBTYPE_JPEG = 8,
    MIME_SUBTYPE_JPEG2000 = 9,
    MIME_SUBTYPE_MAC_BINHEX40 = 10,
    MIME_SUBTYPE_MIXED = 11,
    MIME_SUBTYPE_MP4 = 12,
    MIME_SUBTYPE_MPEG = 13,
    MIME_SUBTYPE_MSWORD = 14,
    MIME_SUBTYPE_OCTET_STREAM = 15,
    MIME_SUBTYPE_PDF = 16,
    MIME_SUBTYPE_PGPKEY = 17,
    MIME_SUBTYPE_PGP_ENCRYPTED = 18,
    MIME_SUBTYPE_PGP_KEYS = 19,
    MIME_SUBTYPE_PGP_SIGNATURE = 20,
    MIME_SUBTYPE_PLAIN = 21,
    MIME_SUBTYPE_PNG = 22,
    MIME_SUBTYPE_POSTSCRIPT = 23,
    MIME_SUBTYPE_RELATED = 24,
    MIME_SUBTYPE_RFC822 = 25,
    MIME_SUBTYPE_RFC822_HEADERS = 26,
    MIME_SUBTYPE_RTF = 27,
    MIME_SUBTYPE_SIGNED = 28,
    MIME_SUBTYPE_SGML = 29,
    MIME_SUBTYPE_TIFF = 30,
    MIME_SUBTYPE_MS_TNEF = 31,
    MIME_SUBTYPE_WAVE = 32,
    MIME_SUBTYPE_XHTML = 33,
    MIME_SUBTYPE_XML = 34,
    MIME_SUBTYPE_ZIP = 35,
    MIME_SUBTYPE_X_PDF = 36,
    MIME_SUBTYPE_X_VCARD = 37,
};

// The tables, sorted by hash once ParseTypeTablesInit has run.
extern MIMETypeRow MIMETypeTable[MIME_TYPE_ROWS];
extern MIMETypeRow MIMESubtypeTable[MIME_SUBTYPE_ROWS];

// Hashes and sorts both tables (once; later calls do nothing). The look-ups call it themselves
// when it has not run yet, so they are safe from any thread.
void ParseTypeTablesInit();
void ParseTypeTablesTerm();

// The code of a name in any case; 0 for a null or empty name or one not in the table.
int ParseGetTypeCode(const char* name);
int ParseGetSubtypeCode(const char* name);

// The upper-case name of a code (types 1 to 9, subtypes 1 to 37), the table's own text; null
// for any other code.
const char* ParseGetTypeName(int code);
const char* ParseGetSubtypeName(int code);

// Comparator of two MIMETypeRow by hash, as unsigned numbers (-1, 0, 1): a strict weak order,
// for qsort and the searches.
int parse_compare_hash(const void* a, const void* b);
