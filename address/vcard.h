// vCard 2.1 cards of address entries: reading the first card of a file into a new entry, and
// writing an entry as a card file in the temporary folder. A public key in a card goes to the
// keyring, and the current account's public key goes into written cards, through the key
// functions the window module installs (none: keys are left out).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct AddrEntry;

enum
{
    VCARD_LINE_MAX = 1023, // longer lines are read in pieces
    VCARD_PATH_MAX = 260,  // the path buffer of VCardExport
};

// Imports the key file into the keyring; exports the current account's public key into the
// file (0 when it could not).
typedef int (*VCardKeyAddFn)(const char* key_file);
typedef int (*VCardKeyExportFn)(const char* target);
void VCardSetKeyFns(VCardKeyAddFn add, VCardKeyExportFn export_key);

// Reads lines up to the BEGIN line of the first card ("BEGIN:" at the start and "VCARD"
// anywhere, either case). 1 found, 0 at the end of the file.
int vcard_find_begin(FILE* in);
// The card behind the BEGIN line as a new entry (every field empty first).
AddrEntry* vcard_read_card(FILE* in);
// Decodes the value (quoted-printable, charset) and applies the property "NAME;PARAMS".
void vcard_apply_property(AddrEntry* entry, const char* name, const char* value);
// Decodes value in place by the parameter list and leaves the kept parameters in params.
void vcard_decode_value(std::string* params, std::string* value);
// Appends a sentence to the notes, after a blank line when they are not empty.
void vcard_add_note(AddrEntry* entry, const char* sentence);
// The first card of the file, or NULL (no card; *opened 0 when the file could not be opened).
AddrEntry* VCardReadFile(const char* path, int* opened);

// Writes the card of the entry; 1 done.
int vcard_write_card(FILE* out, const AddrEntry* entry);
// The NAME value of a real name ("family;given;additional;;suffix").
std::string vcard_name_value(const char* real_name);
// 1 with the converted, quoted-printable text when value holds a byte at or above 0x80, a CR or
// a LF; else 0.
int vcard_needs_encoding(const char* value, std::string* out);
// One file-name component made of a real name: separators, colons, control characters and
// leading dots dropped, cut to 64 bytes; "" when nothing is left.
std::string vcard_file_name(const char* real_name);
// Writes the entry as "<real name>.vcf" in the temporary folder, else "vcard.vcf" there; an
// existing file is never overwritten (a unique name is taken instead of the fixed one). path
// (VCARD_PATH_MAX bytes) gets the file written, "" when none could be created.
void VCardExport(const AddrEntry* entry, char* path);
