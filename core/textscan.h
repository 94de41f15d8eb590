// Links, addresses and subjects in text: the URLs and e-mail addresses of a message text, the
// syntax check of an address and the core of a subject.
#pragma once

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
