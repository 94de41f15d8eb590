// The charset table and its lookups by name, id and row.
#include <cstring>

#include "core/settings.h"
#include "format/charset.h"
#include "format/csalias.h"

// Keeps one fixed table of charsets and answers lookups on it by name, id or row. The text
// functions first turn their argument into a row between 0 and 32, so what they return is a
// pointer into the table that the caller must not free. An argument that matches nothing falls
// back to the row of the user's setting, which is itself checked at each call. Row order is part
// of the behaviour: name matching takes the first row that fits, and stored row numbers depend on
// it.
const CharsetEntry CharsetTable[CHARSET_ROWS + 1] = {
    {0, "us-ascii", "US-ASCII", 1, 437, 437, 0},
    {100, "utf-8", "UTF-8 (8-bit Unicode Transformation Format)", 2, 1208, 1208, 0},
    {1, "iso-8859-1", "ISO-8859-1  (ISO Latin-1)", 2, 819, 1004, 1},
    {2, "iso-8859-2", "ISO-8859-2  (ISO Latin-2)", 2, 912, 912, 0},
    {3, "iso-8859-3", "ISO-8859-3  (ISO Latin-3)", 2, 913, 913, 1},
    {4, "iso-8859-4", "ISO-8859-4  (ISO Latin-4)", 2, 914, 914, 1},
    {5, "iso-8859-5", "ISO-8859-5  (ISO Cyrillic)", 2, 915, 915, 1},
    {6, "iso-8859-6", "ISO-8859-6  (ISO Arabic)", 2, 1089, 1089, 1},
    {7, "iso-8859-7", "ISO-8859-7  (ISO Greek)", 2, 813, 813, 1},
    {8, "iso-8859-8", "ISO-8859-8  (ISO Hebrew)", 2, 916, 916, 1},
    {9, "iso-8859-9", "ISO-8859-9  (ISO Latin-5)", 2, 920, 920, 1},
    {10, "iso-8859-10", "ISO-8859-10 (ISO Latin-6)", 2, 0, 0, 0},
    {11, "iso-8859-11", "ISO-8859-11 (ISO Thai or TIS-620)", 2, 874, 874, 1},
    {13, "iso-8859-13", "ISO-8859-13 (ISO Latin-7 (Baltic))", 2, 921, 921, 1},
    {15, "iso-8859-15", "ISO-8859-15 (ISO Latin-9)", 2, 923, 923, 1},
    {50, "windows-1250", "Windows-1250 (MS Latin-2)", 2, 1250, 1250, 1},
    {51, "windows-1251", "Windows-1251 (MS Cyrillic)", 2, 1251, 1251, 1},
    {52, "windows-1252", "Windows-1252 (MS Latin-1)", 2, 1252, 1252, 1},
    {53, "windows-1253", "Windows-1253 (MS Greek)", 2, 1253, 1253, 1},
    {54, "windows-1254", "Windows-1254 (MS Turkish)", 2, 1254, 1254, 1},
    {55, "windows-1255", "Windows-1255 (MS Hebrew)", 2, 1255, 1255, 1},
    {56, "windows-1256", "Windows-1256 (MS Arabic)", 2, 1256, 1256, 1},
    {57, "windows-1257", "Windows-1257 (MS Latin-4)", 2, 1257, 1257, 1},
    {49, "koi8-r", "KOI8-R (Russian, Internet)", 2, 878, 878, 0},
    {24, "euc-jp", "EUC-JP (Japanese, Unix)", 2, 954, 954, 0},
    {23, "euc-kr", "EUC-KR (Korean, Unix)", 2, 970, 970, 0},
    {91, "iso-2022-kr", "ISO-2022-KR (Korean, 7-bit Internet)", 1, 970, 970, 0},
    {90, "iso-2022-jp", "ISO-2022-JP (Japanese, 7-bit Internet)", 1, 943, 943, 0},
    {25, "shift-jis", "Shift-JIS (Japanese, PC)", 2, 943, 943, 0},
    {21, "x-euc-tw", "EUC-TW (Traditional Chinese, Unix)", 2, 964, 964, 0},
    {22, "big5", "BIG-5 (Traditional Chinese, PC)", 2, 950, 950, 0},
    {26, "gb2312", "GB2312 (Simplified Chinese/EUC-CN)", 2, 1383, 1383, 0},
    {27, "gbk", "GBK (Simplified Chinese, PC)", 2, 1386, 1386, 0},
    {-1, "", "", 0, 0, 0, 0},
};

namespace {

// Changes only A to Z, whatever the locale, so MIME names compare the same on every system.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first n characters of a and b are equal, ignoring ASCII case.
bool prefix_equal_nocase(const char* a, const char* b, size_t n)
{
    // There is no check for a terminating NUL, so both strings must hold at least n characters;
    // ConvertCharsetFromName compares the lengths first.
    for (size_t i = 0; i < n; i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool valid_row(int row)
{
    // The cast lets one comparison reject both ends: -1 becomes a huge unsigned number and fails
    // just as 33 does. The closing row is therefore never valid.
    return static_cast<unsigned>(row) < CHARSET_ROWS;
}

int row_or_default(int row)
{
    return valid_row(row) ? row : ConvertDefaultRow();
}

} // namespace

int ConvertDefaultRow()
{
    // CHARSET comes from the profile: a value that is no row stands for its default.
    return valid_row(g_global.charset) ? g_global.charset : 1;
}

int ConvertCharsetFromName(const char* name, int* row)
{
    int def = ConvertDefaultRow();
    if (!name)
        return CharsetTable[def].id;
    if (row)
        *row = def;
    size_t n = std::strlen(name);
    if (n <= 2)
        return CharsetTable[def].id;
    int found = -1;
    // Row order settles ambiguous prefixes. "iso-8859-1" also begins "iso-8859-10" and others, but
    // its own row 2 is tried first and stops the loop; "windows" stops at row 15, windows-1250. A
    // name longer than a table name cannot match that row, so it must match a later one or go to
    // the aliases.
    for (int r = 0; r < CHARSET_ROWS && found < 0; r++)
        if (n <= std::strlen(CharsetTable[r].mime_name) && prefix_equal_nocase(name, CharsetTable[r].mime_name, n))
            found = r;
    if (found < 0)
    {
        found = ConvertAliasFind(name);
        if (found < 0)
            return CharsetTable[def].id;
        found = row_or_default(found); // row 33 of an alias stands for the default row
    }
    if (row)
        *row = found;
    return CharsetTable[found].id;
}

int ConvertCharsetRowOfId(int id)
{
    // Stops before the closing row, so id -1 is not found there and gets the default row, as does
    // -2. An id is not a row: id 100 is found in row 1.
    for (int r = 0; r < CHARSET_ROWS; r++)
        if (CharsetTable[r].id == id)
            return r;
    return ConvertDefaultRow();
}

const char* ConvertCharsetNameOfId(int id)
{
    return CharsetTable[ConvertCharsetRowOfId(id)].mime_name;
}

int ConvertCharsetIdOfRow(int row)
{
    return CharsetTable[row_or_default(row)].id;
}

const char* ConvertCharsetNameOfRow(int row)
{
    return CharsetTable[row_or_default(row)].mime_name;
}

const char* ConvertCharsetDescOfRow(int row)
{
    return CharsetTable[row_or_default(row)].display_name;
}

int ConvertCharsetClassOfRow(int row)
{
    return valid_row(row) ? CharsetTable[row].charset_class : 0;
}

ULONG convert_codepage_of_charset(int charset_id, int direction, int* substitution)
{
    // Searches by id without the default row: an unknown id must not take the code page of the
    // user's setting. The two directions can differ within a row: id 1 gives 819 outgoing but 1004
    // incoming.
    for (int r = 0; r < CHARSET_ROWS; r++)
    {
        const CharsetEntry& e = CharsetTable[r];
        if (e.id != charset_id)
            continue;
        // The flag is only ever cleared here, never set, so a caller's 0 survives even for a
        // charset that allows substitution.
        if (substitution && !e.substitute)
            *substitution = 0;
        return direction == CONVERT_INCOMING ? e.codepage_in : e.codepage_out;
    }
    if (substitution)
        *substitution = 0;
    return 1252;
}
