// URL schemes of the client and the splitting of a URL's query into decoded name and value
// pairs (mailto links, List-Post headers, URL files). Nothing here keeps state.
#pragma once

#include "core/utils_str.h"

// Scheme types. Prefixes are compared with case, in the order http, https, mailto, ftp, file,
// corvel.
enum
{
    URL_NONE = 0,
    URL_FILE = 1,   // "file://"
    URL_FTP = 2,    // "ftp://"
    URL_HTTP = 3,   // "http://"
    URL_HTTPS = 4,  // "https://"
    URL_MAILTO = 5, // "mailto:"
    URL_CORVEL = 11 // "corvel://"
};

struct UrlParsed
{
    int scheme;       // URL_* (URL_NONE without a known prefix)
    const char* rest; // into the caller's text, just after the prefix (the whole text without one)
    char* copy;       // heap copy of rest, cut at the first "?"
    int count;        // parameters
    StrPair* params;  // count records (heap): left the decoded name, right the decoded value
};

// The scheme type of a text that begins with one of the prefixes; URL_NONE for NULL, "" or no
// match (so "HTTP://" in capitals is URL_NONE).
int UrlSchemeType(const char* text);
// The text after the scheme prefix, or text itself when it has none (NULL stays NULL).
const char* UrlSkipScheme(const char* text);
char* UrlSkipScheme(char* text);
// A new record for text (free it with UrlFree, then free): the query after the first "?" is
// split at every "&" into one parameter per piece (one more than there are "&"), each piece at
// its first "=" into name and value (no "=": the value is ""). In name and value, everything
// from the first ">" on is dropped, then each "%" with two hexadecimal digits becomes the byte
// they give (so "%00" ends the text); any other "%" stays as it is. The lengths of a pair are
// those of its texts. NULL for a NULL text or when memory runs out.
UrlParsed* UrlParse(const char* text);
// The n bytes at text with each "%" and two hexadecimal digits turned into the byte they give
// (any other "%" stays as it is): a heap text of at least 16 bytes (a decoded zero byte ends
// it); NULL for a NULL text or when memory runs out.
char* UrlPercentDecode(const char* text, size_t n);
// Frees the copy, every parameter's texts and the parameter array (not the record itself);
// the record is left empty. NULL: nothing.
void UrlFree(UrlParsed* url);
