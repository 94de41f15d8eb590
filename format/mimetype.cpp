// MIME type tables: look-up by name through the hash and a bisection, by code with a scan.
#include "format/mimetype.h"

#include <cstdlib>
#include <mutex>

#include "core/utils_str.h"

// Translates between MIME names and numeric codes with two static tables served by one set of
// helpers. The first look-up, or ParseTypeTablesInit, hashes the names and sorts the rows by hash,
// once for the process. From then on the index of a row says nothing about its code, so names are
// found by bisection on the hash and codes by a scan. Names returned are the table's own literals
// and must not be freed.
MIMETypeRow MIMETypeTable[MIME_TYPE_ROWS] = {
    {0, "", 0},      {1, "APPLICATION", 0}, {2, "AUDIO", 0},     {3, "EXAMPLE", 0}, {4, "IMAGE", 0},
    {5, "MESSAGE", 0}, {6, "MODEL", 0},     {7, "MULTIPART", 0}, {8, "TEXT", 0},    {9, "VIDEO", 0},
};

MIMETypeRow MIMESubtypeTable[MIME_SUBTYPE_ROWS] = {
    {0, "", 0},
    {1, "ALTERNATIVE", 0},
    {3, "DELIVERY-STATUS", 0},
    {2, "DIGEST", 0},
    {4, "ENRICHED", 0},
    {5, "EXTERNAL-BODY", 0},
    {6, "GIF", 0},
    {7, "HTML", 0},
    {8, "JPEG", 0},
    {9, "JPEG2000", 0},
    {10, "MAC-BINHEX40", 0},
    {12, "MP4", 0},
    {13, "MPEG", 0},
    {14, "MSWORD", 0},
    {15, "OCTET-STREAM", 0},
    {16, "PDF", 0},
    {17, "PGPKEY", 0},
    {18, "PGP-ENCRYPTED", 0},
    {19, "PGP-KEYS", 0},
    {20, "PGP-SIGNATURE", 0},
    {21, "PLAIN", 0},
    {22, "PNG", 0},
    {23, "POSTSCRIPT", 0},
    {25, "RFC822", 0},
    {26, "RFC822-HEADERS", 0},
    {27, "RTF", 0},
    {28, "SIGNED", 0},
    {29, "SGML", 0},
    {30, "TIFF", 0},
    {31, "MS-TNEF", 0},
    {32, "WAVE", 0},
    {33, "XHTML", 0},
    {34, "XML", 0},
    {35, "ZIP", 0},
    {36, "X-PDF", 0},
    {37, "X-VCARD", 0},
    {11, "MIXED", 0},
    {24, "RELATED", 0},
};

namespace {

std::once_flag g_init;

void init_table(MIMETypeRow* rows, size_t n)
{
    // The hash is taken with the same arguments here and in code_of; if they differed, the
    // bisection would miss its rows.
    for (size_t i = 0; i < n; i++)
        rows[i].hash = UtilsStrHash(rows[i].name, 0, nullptr);
    std::qsort(rows, n, sizeof *rows, parse_compare_hash);
}

void ensure_init()
{
    // A thread that arrives during the sort waits in call_once until it is done, so none searches
    // a half-sorted table.
    std::call_once(g_init, [] {
        init_table(MIMETypeTable, MIME_TYPE_ROWS);
        init_table(MIMESubtypeTable, MIME_SUBTYPE_ROWS);
    });
}

bool equal_nocase(const char* a, const char* b)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    for (;; a++, b++)
    {
        if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b)))
            return false;
        if (!*a)
            return true;
    }
}

// Bisection for the first row with the name's hash, then the rows of that hash for the name
// itself (a hash shared with an unknown name must not answer).
int code_of(const MIMETypeRow* rows, size_t n, const char* name)
{
    ensure_init();
    if (!name || !*name)
        return 0;
    MIMETypeRow key = {0, name, UtilsStrHash(name, 0, nullptr)};
    size_t lo = 0, hi = n;
    // Rows before lo have a smaller hash, rows from hi on an equal or greater one, so lo ends at
    // the first equal row. With the hashes 10, 20, 20, 30 and the key 20, hi goes to 2 and to 1,
    // then lo to 1.
    while (lo < hi)
    {
        size_t mid = lo + (hi - lo) / 2;
        if (parse_compare_hash(&rows[mid], &key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (; lo < n && parse_compare_hash(&rows[lo], &key) == 0; lo++)
        if (equal_nocase(rows[lo].name, name))
            return rows[lo].code;
    return 0;
}

const char* name_of(const MIMETypeRow* rows, size_t n, int code)
{
    ensure_init();
    // Keeps row 0, which has code 0 and an empty name, from being returned.
    if (code <= 0)
        return nullptr;
    for (size_t i = 0; i < n; i++)
        if (rows[i].code == code)
            return rows[i].name;
    return nullptr;
}

} // namespace

int parse_compare_hash(const void* a, const void* b)
{
    uint32_t ha = static_cast<const MIMETypeRow*>(a)->hash;
    uint32_t hb = static_cast<const MIMETypeRow*>(b)->hash;
    // Compared and not subtracted, because an unsigned difference wraps: 0 minus 0xFFFFFFFF would
    // give 1 where -1 is right.
    return ha < hb ? -1 : ha > hb ? 1 : 0;
}

void ParseTypeTablesInit()
{
    ensure_init();
}

void ParseTypeTablesTerm()
{
}

int ParseGetTypeCode(const char* name)
{
    return code_of(MIMETypeTable, MIME_TYPE_ROWS, name);
}

int ParseGetSubtypeCode(const char* name)
{
    return code_of(MIMESubtypeTable, MIME_SUBTYPE_ROWS, name);
}

const char* ParseGetTypeName(int code)
{
    return name_of(MIMETypeTable, MIME_TYPE_ROWS, code);
}

const char* ParseGetSubtypeName(int code)
{
    return name_of(MIMESubtypeTable, MIME_SUBTYPE_ROWS, code);
}
