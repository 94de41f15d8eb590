// Helpers shared by the charset conversion sources.
#pragma once

#include <cstddef>
#include <string>

#include "core/utils_str.h"
#include "platform/uni/uni.h"

// Replaces the contents of out by len bytes (NUL bytes included). false when memory is short.
bool convert_strbuf_assign(UtilsStrBuf* out, const char* data, size_t len);

// convert_legacy on len bytes of text (it stops at a NUL byte all the same).
int convert_legacy_n(int charset_id, int direction, const char* text, size_t len, UtilsStrBuf* out);

// The PC code pages whose incoming texts get the UCS substitutions.
bool convert_is_substitution_cp(ULONG cp);
// Replaces dashes, quotation marks and the double vertical line (and, for code page 850, the
// dotless i) in n UCS-2 characters in place.
void convert_ucs_substitute(ULONG cp, UniChar* ucs, size_t n);

// The ISO-2022 converters on len bytes; the result goes to res.
void convert_iso2022jp_n(int direction, const char* text, size_t len, std::string& res);
void convert_iso2022kr_n(int direction, const char* text, size_t len, std::string& res);
