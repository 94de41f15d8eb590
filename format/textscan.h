// Links, addresses and subjects in text: the URLs and e-mail addresses of a message text and
// the found lists that keep them, the syntax check of an address and the core of a subject.
#pragma once

#include <cstdint>

// Collects the URLs and e-mail addresses of text into the read window's found lists, which it
// empties first. When the text holds an at sign and no "://", words of address characters are
// scanned (address mode), else words of URL characters. A word's trailing characters outside
// the domain characters (address mode) or URL characters are dropped, then one trailing ".".
// A word holding "://" adds the URL from the letters before it; one holding "www." or "ftp."
// (either case) before a letter or digit, and not behind an at sign, adds "http://" or
// "ftp://" and the word from the letters before that; else one holding an at sign adds itself
// as an address. 8-bit bytes end a word, so no character of the process code page is ever
// split. Returns 0.
int UtilsCollectLinks(const char* text);
// 1 for a URL character, 0 for another ASCII character, 2 for an 8-bit one (the argument is
// taken as a byte).
int UtilsUrlCharClass(int c);
// 1 for a letter, digit, "-", "." or "_"; else 0.
int UtilsIsDomainChar(int c);
// 1 valid, 2 no at sign, 3 no "." after the first at sign, 4 a character up to that dot that
// is no address character, 5 a character after it that is no domain character. Null: 2.
int UtilsCheckAddress(const char* address);
// The subject reduced to its core, a heap text (free): encoded words decoded, white space
// collapsed, bracketed tags dropped (a subject that is one bracketed text keeps its words),
// reply and forward prefixes ("Re:", "Fwd:", "AW:" ...) cut off, control characters dropped
// and the ends trimmed. Null when memory is short.
char* UtilsSubjectStrip(const char* subject);

// ---------------------------------------------------------------------------------------------
// The found lists of the read window and the preview: the e-mail addresses and URLs that
// UtilsCollectLinks found in the shown text, each string kept once without regard to case
// (format/textscan_found.cpp).

// One found list; every slot holds a heap string, those beyond count "".
struct ReadWinFoundList
{
    uint32_t count;
    uint32_t capacity; // 8 at creation, doubled when full
    char** items;
};

// Adds a copy of text unless the list holds it already (compared without regard to case).
// Nothing happens while the list is missing or when memory is short.
void ReadWinFoundUrlAdd(const char* text);
void ReadWinFoundAddrAdd(const char* text);
// Frees the list and makes a fresh empty one with 8 slots.
void ReadWinFoundUrlReset();
void ReadWinFoundAddrReset();
// The string at index; null when the list is missing or index is not below its count.
const char* ReadWinFoundUrlGet(uint32_t index);
const char* ReadWinFoundAddrGet(uint32_t index);

// Start-up and shutdown of the found lists: ReadWinInit makes both lists, ReadWinClose frees them.
void ReadWinInit();
void ReadWinClose();
