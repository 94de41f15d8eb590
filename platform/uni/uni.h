// Unicode conversion objects on iconv, UCS-2 string functions and the process code page.
//
// "UCS-2" here is UTF-16 in host byte order: characters above U+FFFF travel as surrogate
// pairs, so no text fails for holding one. Every conversion treats control characters as
// data (CR, LF, NUL and the others pass unchanged), whatever "map=" modifier is given.
//
// A conversion object may be used by one thread at a time (concurrent calls on one object are
// serialised); the usual way is one object per conversion or per thread.
#pragma once

#include "platform/plat_types.h"

typedef uint16_t UniChar;

// Opaque handle of a conversion object. It is not a pointer to memory: a freed or made-up
// handle is refused with ULS_BADOBJECT.
typedef struct UconvObjectRec* UconvObject;

// Results of the Uni* functions.
enum : int
{
    ULS_SUCCESS = 0,
    ULS_OTHER = 1,           // a failure of the system's converter not covered below
    ULS_ILLEGALSEQUENCE = 2, // invalid input, or a character the target lacks (no substitution)
    ULS_INVALID = 3,         // bad argument, unknown code page or malformed name
    ULS_BADOBJECT = 4,       // not a live conversion object
    ULS_BUFFERFULL = 5,      // the output buffer is full; the call can be repeated with more room
    ULS_NOMEMORY = 6,
    ULS_UNSUPPORTED = 7,     // a known code page that the system's converter cannot open
    ULS_BADATTR = 8,         // a malformed value of a known modifier
};

// Longest UCS code-page name UniMapCpToUcsCp writes, without the terminating zero.
#define UNI_MAX_CPNAME 12

// ---------------------------------------------------------------------------------------------
// Code pages (uconv.cpp)

// Writes the UCS name of a code page ("IBM-850", "IBM-1208", ...) with its terminating zero
// into ucsname, which holds n characters. Code page 0 is the process code page.
// ULS_INVALID for a code page without a converter or a missing buffer, ULS_BUFFERFULL when
// n is too small.
int UniMapCpToUcsCp(ULONG codepage, UniChar* ucsname, size_t n);

// The process code page: the override set by PlatSetProcessCodePage, else the locale's
// (LC_ALL, LC_CTYPE, LANG). A UTF-8 locale gives 1208, other locales their page (ISO-8859-1
// 819, ISO-8859-15 923, KOI8-R 878, EUC-JP 954 ...). The C and POSIX locales, and locales whose
// character set has no code page here, give 1208: plain ASCII is valid UTF-8, and Linux
// terminals and files are UTF-8 in practice. A locale that is named but not installed is
// judged by the character set in its name ("de_DE.ISO-8859-1").
ULONG PlatProcessCodePage();

// Sets the process code page for the rest of the run (0: follow the locale again).
// ULS_INVALID for a code page without a converter; the setting is then unchanged.
int PlatSetProcessCodePage(ULONG codepage);

// ---------------------------------------------------------------------------------------------
// Conversion objects (uconv.cpp)

// Makes a conversion object between a code page and UCS-2 from a name with optional
// modifiers: "IBM-nnn[@modifier,modifier...]". The name may also be empty (the process code
// page) or a character set name the system converter knows ("UTF-8", "ISO-8859-1", made of
// letters, digits and "-_.:" only). Modifiers, case-insensitive, unknown ones ignored:
//   map=...        accepted; controls are always data
//   path=yes|no    accepted and ignored
//   subchar=\xNN   bytes (one or more \xNN, or one literal character) written for a character
//                  the code page lacks when converting from UCS-2; each counts in *subst.
//                  Without it such a character ends the conversion with ULS_ILLEGALSEQUENCE.
//   subuni=\xNNNN  character written for an invalid byte when converting to UCS-2 (one
//                  \xNNNN, or one literal character); each counts in *subst. Without it an
//                  invalid byte ends the conversion with ULS_ILLEGALSEQUENCE.
//   sub=yes|no|to_ucs|from_ucs  switches substitution on (subchar "?" and subuni U+FFFD unless
//                  given) or off for both or one direction.
// ULS_INVALID for a missing argument, a malformed name or an unknown code page, ULS_BADATTR
// for a malformed modifier value, ULS_UNSUPPORTED when the system lacks the converter.
int UniCreateUconvObject(const UniChar* name, UconvObject* obj);
int UniCreateUconvObject(const char16_t* name, UconvObject* obj);

// Frees a conversion object. ULS_BADOBJECT when it is not a live object.
int UniFreeUconvObject(UconvObject obj);

// Converts *inbytes bytes at *inbuf in the object's code page into UCS-2 at *ucsbuf, which
// has room for *ucschars characters. Like iconv, advances *inbuf and *ucsbuf over what was
// converted and lowers the counts accordingly; no terminating zero is written. *subst (may be
// null) receives the number of substitutions of this call. Returns ULS_SUCCESS when all
// input is converted, ULS_BUFFERFULL when the output is full (call again with more room to
// go on), ULS_ILLEGALSEQUENCE with *inbuf at an invalid or incomplete byte sequence,
// ULS_BADOBJECT or ULS_INVALID for a bad object or argument. A call takes complete text: a
// multi-byte sequence cut off at the end of the input is invalid.
int UniUconvToUcs(UconvObject obj, void** inbuf, size_t* inbytes, UniChar** ucsbuf,
                  size_t* ucschars, size_t* subst);

// Converts *ucschars UCS-2 characters at *ucsbuf into the object's code page at *outbuf,
// which has room for *outbytes bytes; pointers, counts and results as for UniUconvToUcs
// (ULS_ILLEGALSEQUENCE with *ucsbuf at a character the code page lacks or an unpaired
// surrogate, unless subchar is set).
int UniUconvFromUcs(UconvObject obj, UniChar** ucsbuf, size_t* ucschars, void** outbuf,
                    size_t* outbytes, size_t* subst);

// ---------------------------------------------------------------------------------------------
// UCS-2 strings (ucsstr.cpp), zero-terminated. The char16_t forms take u"..." literals.

size_t UniStrlen(const UniChar* s);
// First c in s (c 0: the terminating zero), or null.
UniChar* UniStrchr(const UniChar* s, UniChar c);
UniChar* UniStrcat(UniChar* dst, const UniChar* src);
UniChar* UniStrcat(UniChar* dst, const char16_t* src);
UniChar* UniStrcpy(UniChar* dst, const UniChar* src);
UniChar* UniStrcpy(UniChar* dst, const char16_t* src);
// Compares character values (unsigned): < 0, 0 or > 0.
int UniStrcmp(const UniChar* a, const UniChar* b);
int UniStrcmp(const UniChar* a, const char16_t* b);
