// MIME section tree of a message file, the splitter of header values with parameters, the
// depth-first walk that describes each section as an attachment record, and the cleaning of
// file names taken from messages.
//
// Sections hold file positions only (raw byte offsets of the text-mode stream); the decoders
// read the file again between them. Texts are malloc'ed and owned by the section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct MessageRecord;
struct AttachInfo;

enum
{
    MIME_PSEUDO_ROOT = 0,
    MIME_PSEUDO_PART = 1,      // a part found between boundaries
    MIME_PSEUDO_PGPKEY = 2,    // a PGP public-key block inside a text body
    MIME_PSEUDO_UUENCODE = 3,  // a uuencoded file inside a text body
};

enum
{
    MIME_DISP_NONE = 0,
    MIME_DISP_INLINE = 1,
    MIME_DISP_ATTACHMENT = 2,
};

// Deepest multipart nesting parsed; deeper parts stay inside their parent's body.
constexpr int MIME_MAX_DEPTH = 64;

struct MIMESection
{
    int64_t header_start;   // where the section's header lines begin
    int64_t body_start;     // first body byte
    int64_t body_end;       // last body byte; INT64_MAX: up to the end of the file
    int charset_id;         // CharsetTable id, -2 when not given
    char* type;             // as written ("text")
    char* subtype;          // as written ("plain")
    int type_code;          // MIMETypeTable code (8 TEXT)
    int subtype_code;       // MIMESubtypeTable code
    char* boundary;         // multipart boundary (while a text body is scanned: the marker)
    int boundary_length;
    char* spare;            // never set
    char* ct_filename;      // Content-Type "filename", escaped
    char* ct_name;          // Content-Type "name", escaped
    int flowed;             // text/plain; format=flowed
    int delsp;              // flowed and delsp=yes
    char* partial_id;       // message/partial "id"
    int partial_number;
    int partial_total;
    int disposition;        // MIME_DISP_*
    int64_t size;           // disposition "size"
    char* cd_filename;      // Content-Disposition "filename", escaped
    char* creation_date;
    char* modification_date;
    char* read_date;
    char* description;      // Content-Description, quotes and angle brackets removed, escaped
    char* content_id;       // Content-ID, quotes and angle brackets removed
    char* content_md5;
    int transfer_encoding;  // TransferEncoding code (1 copy)
    MIMESection* parent;
    int walk_index;         // MIMEWalker state, -1 when idle
    int pseudo_kind;        // MIME_PSEUDO_*
    int pseudo_children;    // children added by the embedded scan
    int child_count;
    int child_capacity;     // 0, then 8, doubled when full
    MIMESection** children; // owned
};

// ---------------------------------------------------------------------------------------------
// The tree

// Parses the message's file into a new tree and returns its root (the caller owns it). Never
// NULL unless memory is short: without a file the root keeps its defaults (text/plain, copy).
MIMESection* ParseMIMEMessage(MessageRecord* message);
// The same for a file without a message record (headers read from the file itself).
MIMESection* ParseMIMEFile(const char* path);
// The same for the bytes of a message file held in memory (positions are offsets into text).
MIMESection* ParseMIMEText(const char* text, size_t length);
// Frees a tree from its root; answers NULL.
MIMESection* ParseMIMEMessageFree(MIMESection* root);

MIMESection* parsemime_header_create(MIMESection* parent);
void parsemime_header_free(MIMESection* section);
// Fills the section from its Content-* headers: from the message's header cache when a message
// is given, else from the stream at its position (which is kept).
void parsemime_header_parse(MIMESection* section, MessageRecord* message, FILE* stream, int inherited_charset);
// 0 no boundary line, 1 opening line, 2 closing line ("--" boundary "--").
int parsemime_boundary_test(const char* line, const char* boundary, int boundary_length);
// Appends child to section; 0 when the child array cannot grow (logged).
int parsemime_header_add(MIMESection* section, MIMESection* child);
// Scans the text body of section for uuencoded files and PGP key blocks; pseudo-sections go to
// parent.
void parsemime_scan_embedded(FILE* stream, MIMESection* section, MIMESection* parent);
// Escapes "* / = ? \" as "%xx" and turns "+" and ":" into "-" (heap text).
char* parsemime_escape_filename(const char* text);
// The file extension of a subtype ("att" for an unlisted one).
const char* parsemime_subtype_extension(const char* subtype);

// The PGP program kind of the PGP module (1 to 7 enables the key-block scan; 0 none).
void ParseMIMESetPGPKind(int kind);
int ParseMIMEPGPKind();

// ---------------------------------------------------------------------------------------------
// A file name from a message, made safe to create inside a target folder: only the part after
// the last "/" or "\" is kept, control characters and the characters " * : < > ? | are
// dropped, leading dots and blanks and trailing dots and blanks are removed, and a DOS device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without extension) gets a "_" in front; at
// most 200 bytes are kept (a UTF-8 character is never split). An empty result, "." or ".."
// becomes fallback (itself cleaned), or "attachment" when fallback is NULL or cleans to
// nothing. Heap text, NULL only when memory is short.
char* MIMESafeFileName(const char* name, const char* fallback);

// ---------------------------------------------------------------------------------------------
// Header values with parameters: "type/subtype; name=value; ...".

struct MIMEParams;

MIMEParams* ParseMIMEParamsCreate();
// Splits text: the value part before the first ";" (outside quotes), then the parameters, each
// split at its first "=", double quotes removed, blanks trimmed. upper upper-cases the copy
// first. The parameter array only grows: entries beyond the new count stay from earlier parses.
// 1 valid (the value part holds "/"), 0 otherwise.
int ParseMIMEParamsParse(MIMEParams* params, const char* text, int upper);
// Index of the first parameter of that name (any case), -1 when absent.
int ParseMIMEParamsFind(const MIMEParams* params, const char* name);
const char* ParseMIMEParamsType(const MIMEParams* params);
const char* ParseMIMEParamsSubtype(const MIMEParams* params);
const char* ParseMIMEParamsValue(const MIMEParams* params);
// Name and value of parameter i; NULL outside 0 to count - 1.
const char* ParseMIMEParamsName(const MIMEParams* params, int i);
const char* ParseMIMEParamsParamValue(const MIMEParams* params, int i);
int ParseMIMEParamsCount(const MIMEParams* params);
// The value of the named parameter, "" when it has none, NULL when absent.
const char* ParseMIMEParamsGet(const MIMEParams* params, const char* name);
// 1 when the last parse found a "/" in the value part.
int ParseMIMEParamsValid(const MIMEParams* params);
void ParseMIMEParamsFree(MIMEParams* params);

// ---------------------------------------------------------------------------------------------
// Depth-first walk: each section (containers first, then their children) as an AttachInfo.

struct MIMEWalker;

// A walker over the message's tree (parsed on demand and kept in its header cache); NULL
// without a message or tree.
MIMEWalker* ParseMIMEWalkCreate(MessageRecord* message);
// A walker over a tree the caller owns (kept alive by the caller).
MIMEWalker* ParseMIMEWalkCreateTree(MIMESection* root);
// Fills info (created with AssocAttachInfoCreate when NULL) for the next section and returns
// it; NULL at the end.
AttachInfo* ParseMIMEWalkNext(MIMEWalker* walker, AttachInfo* info);
int ParseMIMEWalkDepth(const MIMEWalker* walker);
void ParseMIMEWalkFree(MIMEWalker* walker);

// The name a section is shown and saved under (disposition filename, Content-Type name,
// Content-Type filename, description, else generated from the counters), at most 260 bytes.
// Heap text; advances the counters when a name was generated.
char* parsemime_section_name(const MIMESection* section, int* name_counter, int* html_counter);
