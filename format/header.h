// Message headers: the header block of a message file read into the message's header cache,
// single headers read straight from a file, the header block copied to a temporary file, the
// test whether a file is a message at all, and the header summary of the folder index.
//
// Message files are read as text streams read them (CR LF reads as a line feed) and a header
// line may have any length. Heap texts handed out here come from malloc and belong to
// the caller (free).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/utils_str.h"

struct MessageRecord;
struct MIMESection;

// ---------------------------------------------------------------------------------------------
// Known headers. The ids are those of the header table; RECEIVED (20) and CONTENT-LENGTH (66) /
// CONTENT-LANGUAGE (67) are not in row order.

enum HeaderId
{
    HDR_NONE = 0,
    HDR_FROM = 1,
    HDR_SENDER = 2,
    HDR_REPLY_TO = 3,
    HDR_TO = 4,
    HDR_CC = 5,
    HDR_BCC = 6,
    HDR_SUBJECT = 7,
    HDR_DATE = 8,
    HDR_MESSAGE_ID = 9,
    HDR_IN_REPLY_TO = 10,
    HDR_DELIVERED_TO = 11,
    HDR_DELIVERY_DATE = 12,
    HDR_ENVELOPE_TO = 13,
    HDR_ENVELOPE_FROM = 14, // listed, but has no slot: handled like an unlisted header
    HDR_BOUNCE_TO = 15,
    HDR_BOUNCES_TO = 16,
    HDR_RETURN_PATH = 17,
    HDR_REFERENCES = 18,
    HDR_PRIORITY = 19,
    HDR_RECEIVED = 20, // never stored; a look-up answers "Bogus"
    HDR_STATUS = 21,
    HDR_COMMENT = 22,  // COMMENT and COMMENTS share a slot
    HDR_COMMENTS = 23,
    HDR_PRECEDENCE = 24,
    HDR_IMPORTANCE = 25,
    HDR_ORGANIZATION = 26,
    HDR_NORMAL = 27,
    HDR_LINES = 28,
    HDR_USER_AGENT = 29,
    HDR_KEYWORDS = 30,
    HDR_THREAD_ID = 31,
    HDR_THREAD_INDEX = 32,
    HDR_THREAD_TOPIC = 33,
    HDR_RESENT_FROM = 34,
    HDR_RESENT_DATE = 35,
    HDR_RESENT_MESSAGE_ID = 36,
    HDR_DOMAINKEY_SIGNATURE = 37, // DOMAINKEY-SIGNATURE and DKIM-SIGNATURE share a slot
    HDR_DKIM_SIGNATURE = 38,
    HDR_APPROVED_BY = 39,
    HDR_ERRORS_TO = 40,
    HDR_RECEIVED_SPF = 41,
    HDR_AUTHENTICATION_RESULTS = 42,
    HDR_AUTHENTICATED_SENDER = 43,
    HDR_MAILING_LIST = 44,
    HDR_LIST_ID = 45,
    HDR_LIST_SUBSCRIBE = 46,
    HDR_LIST_UNSUBSCRIBE = 47,
    HDR_LIST_POST = 48,
    HDR_LIST_HELP = 49,
    HDR_LIST_OWNER = 50,
    HDR_LIST_ARCHIVE = 51,
    HDR_NEWSGROUPS = 52,
    HDR_X_MAILER = 53,
    HDR_X_FILTERED = 54,
    HDR_X_UIDL = 55,
    HDR_X_CORVEL_FINAL_CHARSET = 56,
    HDR_X_CORVEL_FLAGS = 57,
    HDR_MIME_VERSION = 58,
    HDR_CONTENT_TYPE = 59,
    HDR_CONTENT_TRANSFER_ENCODING = 60,
    HDR_CONTENT_DISPOSITION = 61,
    HDR_CONTENT_DESCRIPTION = 62,
    HDR_CONTENT_ID = 63,
    HDR_CONTENT_MD5 = 64,
    HDR_CONTENT_CLASS = 65,
    HDR_CONTENT_LENGTH = 66,
    HDR_CONTENT_LANGUAGE = 67,
    HDR_DISPOSITION_NOTIFICATION_TO = 68,
    HDR_RETURN_RECEIPT_TO = 69,
};

enum
{
    PARSE_HEADER_ROWS = 70,  // rows of the header table, row 0 a placeholder
    PARSE_HEADER_SLOTS = 65, // value slots of a HeaderCache: ids 1-69 less 14 and 20, two pairs shared
    PARSE_HEADER_INFO_TEXT = 255, // longest From / To name or address in a HeaderInfo
};

// The parsed headers of one message, kept with its message record.
struct HeaderCache
{
    int32_t filled;                       // 1 once ParseMsgheader stored a header line
    char* slots[PARSE_HEADER_SLOTS];      // raw value of the last line of each known header
    MIMESection* mime;                    // the message's MIME section tree, once parsed
};

// The header summary of a message, from which its index line and list row are made.
struct HeaderInfo
{
    char* date;         // "%4d-%02d-%02d", local
    char* time;         // "%02d:%02d:%02d", local
    char* subject;      // decoded
    char* to_address;   // first To address (", et al." when there are more)
    char* to_name;      // its display name
    char* from_address;
    char* from_name;
    char* message_id;   // NULL when the message has none
    char* uidl;         // X-UIDL; NULL when the message has none
    int32_t priority;   // 1 low, 2 normal, 3 high; 0 for anything above 3
    int32_t reserved[3];
};

// ---------------------------------------------------------------------------------------------
// The message record belongs to the store module. At start-up it installs how a record's header
// cache field is reached and the path of its message file (MessageFilefile: a heap path, or
// NULL). Until then a message has neither, and every operation on a message sees none.
typedef HeaderCache** (*ParseCacheFieldFn)(MessageRecord* message);
typedef char* (*ParseMessageFileFn)(MessageRecord* message);
void ParseSetMessageFns(ParseCacheFieldFn cache_field, ParseMessageFileFn message_file);
// Through the installed functions: the place of the message's cache (NULL without a message or
// a function), the path of its file (heap, NULL when there is none).
HeaderCache** parse_message_cache_field(MessageRecord* message);
char* parse_message_file(MessageRecord* message);

// ---------------------------------------------------------------------------------------------
// Start-up and the cache (hdrcache.cpp)

// Reads the time-zone setting (parse_env_tz) and hashes the names of the header table. Called
// once by the program start before any parse; a look-up before it hashes the table itself.
void ParseInit();
void ParseTerm();

// A zeroed cache, also stored in *slot (when given); NULL when memory is short (logged).
HeaderCache* ParseHeaderCacheCreate(HeaderCache** slot);
// Frees every slot string, the MIME tree and the cache. NULL does nothing.
void ParseHeaderCacheFree(HeaderCache* cache);
// TRUE when the message's cache exists and is filled.
int ParseHeaderCacheIsFilled(MessageRecord* message);

// The slot of a header id, -1 for ids without one (0, 14 ENVELOPE-FROM, 20 RECEIVED, unknown).
int parse_header_cache_slot(int id);
// Answers of parse_header_cache_entry that are no value: compare the pointer, not the text
// (a header may hold the text "XXX").
extern const char* const PARSE_HEADER_UNLISTED; // "XXX": no row or no slot
extern const char* const PARSE_HEADER_BOGUS;    // "Bogus": RECEIVED
// Looks a header up by name (any case; when name is NULL, by id) and, when value is given,
// replaces the slot's text by a copy of it. Answers the slot's text (NULL when none was
// stored), PARSE_HEADER_UNLISTED or PARSE_HEADER_BOGUS.
const char* parse_header_cache_entry(HeaderCache* cache, int id, const char* name, const char* value);
// Stores one header line of the message in its cache (created when missing); RECEIVED is
// ignored, an unlisted name is dropped and logged as a mystery entry unless it begins with
// "X-". 1 stored or dropped, 0 without message, name or value, or when no cache can be had.
int ParseMsgheaderAddEntry(MessageRecord* message, const char* name, const char* value);

// Look-ups in the message's cache, filled first when missing or not filled yet
// (ParseMsgheader(message, its file, 0)).
// The raw value as a pointer into the cache (valid until the cache is freed); NULL without a
// message or name, or when the header is missing, empty or unlisted. RECEIVED gives "Bogus".
const char* ParseGetCachedHeader(MessageRecord* message, const char* name);
// TRUE when the header is there with a non-empty value (RECEIVED: whenever the cache is filled).
int ParseHasHeader(MessageRecord* message, const char* name);
int ParseHasHeaderId(MessageRecord* message, int id);

// The message's MIME section tree, parsed once (ParseMIMEMessage) and kept in the cache; NULL
// without a message. ParseFreeMIMETree frees the kept tree and clears it.
MIMESection* ParseGetMIMETree(MessageRecord* message);
void ParseFreeMIMETree(MessageRecord* message);

// ---------------------------------------------------------------------------------------------
// Reading headers from files (header.cpp)

// Reads the header block of the file at path (up to the first blank line or the end of the
// file) into the message's cache, created when missing. Returns the number of header lines
// read, -3 without message or path or when no cache can be had, -2 when the file cannot be
// opened (logged). With parse_mime set and a line read, the MIME tree is parsed into the cache
// (replacing one kept before).
int ParseMsgheader(MessageRecord* message, const char* path, int parse_mime);
int ParseMsgheaderFromFile(MessageRecord* message, const char* path);
// The same for a message text held in memory (size bytes; the header file just written from
// it): no MIME tree is parsed.
int ParseMsgheaderFromText(MessageRecord* message, const char* text, size_t size);

// Unfolds a header value: value holds the text after the colon; the continuation lines that
// follow in the stream are appended (a blank and the line without its leading white space; an
// encoded word "=?" directly). Reads one line too many and answers the position before it, to
// which the caller sets the stream back; -1 when the stream's position cannot be had.
long parse_unfold_header(FILE* stream, UtilsStrBuf* value);

// The first header of the given name (any case) from the stream's position to the end of the
// header block, unfolded and RFC 2047-decoded, as a new text; NULL for an empty or absent name
// or when not found. keep_quotes 0 drops a pair of double quotes that opens the value. The
// stream is left behind the header.
char* ParseGetHeaderFromOpenFile(FILE* stream, const char* name, int keep_quotes);
// The same from the start of the file at path; NULL also when it cannot be opened (logged).
char* ParseGetHeaderLine(const char* path, const char* name);
// The value as a new text: with a message the raw value from its cache, else decoded from the
// file at path (ParseGetHeaderFromOpenFile; NULL, logged, when it cannot be opened).
char* ParseGetHeaderValue2(MessageRecord* message, const char* path, const char* name);
// The value as a new text from the message's cache when a message is given and holds it, else
// from the stream at its position (ParseGetHeaderFromOpenFile with quotes kept), whose
// position is kept.
char* parse_get_header_value(MessageRecord* message, FILE* stream, const char* name);

// Copies the header block (through its blank line) of the file at path, else of the message's
// file, into a new unique "hdr" file of the temporary directory; its path, or NULL (logged).
char* ParseCopyHeaderToFile(MessageRecord* message, const char* path);
// TRUE when the file has a From header, else a Reply-To header. A directory never is one (FALSE
// without a report); otherwise FALSE is reported into error_text, or in an information box
// when error_text is NULL.
int ParseIsThisAnEmail(const char* path, UtilsStrBuf* error_text);

// ---------------------------------------------------------------------------------------------
// The header summary (hdrinfo.cpp)

// Frees the summary held in *place (when any), stores a new one (every field 0, priority 2)
// there and returns it; NULL when memory is short.
HeaderInfo* ParseHeaderInfoReset(HeaderInfo** place);
// Frees the nine texts and the record. NULL does nothing.
void ParseHeaderInfoFree(HeaderInfo* info);
// Fills info from the message's cache, or without a message from the file at path: decoded
// subject; first From and To name and address (", et al." when there are more); date and time
// in local time (now when missing or unreadable); priority from Priority: high 3, normal 2,
// low 1; Message-ID and X-UIDL. Missing texts get their "(no ...)" defaults. 1 done, 0 without
// info, without both message and path, or when the file cannot be opened (logged).
int ParseFillInAllHeaderInfo(MessageRecord* message, const char* path, HeaderInfo* info);
// The defaults of a filled summary: empty texts dropped, missing ones "(no date)" and so on,
// priority above 3 as 0, the reserved words 0.
void parse_header_info_defaults(HeaderInfo* info);
