// The outgoing message writer: the RFC 822 / MIME file of an outgoing message, written header
// by header and part by part into a text stream (a line feed is written as CR LF).
//
// Every header text taken from outside the writer (names, addresses, subjects, part names,
// ids) is written on its own header line only: carriage returns, line feeds and other control
// characters never reach the file raw, so no value can add a header line or end the header.
#pragma once

#include <cstddef>
#include <cstdio>

struct AcctRecord;
struct FolderRecord;
struct MessageRecord;
struct NameAndId;

// The choices that several writing steps of one message share.
struct MsgBuildContext
{
    AcctRecord* account;   // or NULL
    int has_8bit;          // the body text has bytes of 128 or more
    int charset_row;       // CharsetTable row of the body
    int security;          // PGP choices of the composition
    int body_encoding;     // 1 quoted-printable; any other value unencoded (preset GLOBAL DEFENC)
    int attach_method;     // ATTACH_MIME (preset), ATTACH_UUENCODE, ATTACH_BINHEX, ATTACH_DEFAULT
    char* boundary;        // heap; "" for a single-part message
    char* part_name;       // heap; file name of the attachment being written ("" preset)
    int type_code;         // MIME type and subtype codes of that attachment (0 preset)
    int subtype_code;
    int flowed;            // format=flowed body (0 preset)
    int delsp;
};

// ---------------------------------------------------------------------------------------------
// Services of other modules, installed at start-up. Until then a folder has no directory and
// status texts go nowhere.

// The heap path of a folder's directory, or NULL.
typedef char* (*MsgBuildFolderDirFn)(FolderRecord* folder);
void MsgBuildSetFolderDirFn(MsgBuildFolderDirFn fn);
// The main window's send-status callback (MainWinSetSendStatus): text, account.
typedef int (*MsgBuildStatusFn)(const char* text, AcctRecord* account);
void MsgBuildSetStatusFn(MsgBuildStatusFn fn);

// ---------------------------------------------------------------------------------------------
// Files, context, ids

// Makes a new unique "msg" file in the folder's directory and opens it "w+" as a text stream.
// Its path goes to path (path_size bytes), its file-name part to base (base_size bytes, when
// given) and to copy (base_size bytes, when given). NULL without folder or path, when the
// folder has no directory or the file cannot be opened (logged).
FILE* MsgBuildOpenTempFile(FolderRecord* folder, char* base, size_t base_size, char* copy, char* path,
                           size_t path_size);
// A new context for the account: charset row GLOBAL CHARSET, body encoding GLOBAL DEFENC,
// method MIME, empty boundary and part name. NULL when memory is short (logged).
MsgBuildContext* MsgBuildContextCreate(AcctRecord* account);
void MsgBuildContextFree(MsgBuildContext* ctx);
// "=__=_ima.boundary.<text>.<10 random digits>_=__=" cut to size - 1 characters into buffer
// (text is the message file's name; characters a boundary may not hold become "_").
// Returns buffer; NULL for a missing buffer or size 0.
char* MsgBuildMakeBoundary(const char* text, char* buffer, size_t size);
// A new Message-ID value (heap, caller frees): "100.<16 hex digits>.<NNN>" with a counter of the
// run (safe across threads), "." and MSGID_VALUE when MSGID_ENABLE is on, and FROMEMAIL from its
// at sign on. NULL when memory is short.
char* MsgBuildMakeMessageId(AcctRecord* account);
// The charset row for a text: a row without charset id stays; 8-bit text in a seven-bit row
// takes the default row when that is an eight-bit one, else utf-8.
int MsgBuildChooseCharset(int charset_row, int has_8bit);

// ---------------------------------------------------------------------------------------------
// Header and part writers. Each takes the stream first and writes nothing when a required
// argument is missing. 1 written, 0 nothing written or a write failed.

int MsgBuildWriteIdAndFrom(FILE* stream, AcctRecord* account, int charset_row);
int MsgBuildWriteReplyTo(FILE* stream, AcctRecord* account, int charset_row);
int MsgBuildWriteAddressList(FILE* stream, AcctRecord* account, const char* header, const NameAndId* list,
                             int charset_row);
int MsgBuildWriteDate(FILE* stream);
int MsgBuildWritePriority(FILE* stream, int priority);
int MsgBuildWriteReceiptRequest(FILE* stream, AcctRecord* account);
int MsgBuildWriteXHeader(FILE* stream, const char* name, const char* value);
int MsgBuildWriteUserAgent(FILE* stream);
int MsgBuildWriteMailer(FILE* stream, const char* header);
int MsgBuildWriteReferences(FILE* stream, MessageRecord* replied_to);
int MsgBuildWriteSubject(FILE* stream, const char* subject, size_t size, int charset_row);
int MsgBuildWriteMimeHeader(FILE* stream, MsgBuildContext* ctx);
int MsgBuildWriteBody(FILE* stream, const char* body_path, MsgBuildContext* ctx);
int MsgBuildWriteAttachment(FILE* stream, AcctRecord* account, const char* path, MsgBuildContext* ctx);
int MsgBuildWriteEndBoundary(FILE* stream, MsgBuildContext* ctx);
// Closes the stream and sets the account's status " Send status: Idle". 1 when every write and
// the close succeeded, 0 otherwise (logged): the file is then incomplete.
int MsgBuildClose(FILE* stream, AcctRecord* account);

// ---------------------------------------------------------------------------------------------
// Internal steps

// prefix, then "\"name\" <address>" (the name as an encoded word where it needs one), or the bare
// address when the name is missing or empty. Nothing without an address.
int msgbuild_write_address(FILE* stream, int charset_row, const char* prefix, const char* name,
                           const char* address);
// Content-Type (and its charset, format=flowed, delsp) and "Content-Transfer-Encoding: ..."
// without its line end. choose: pass the row through MsgBuildChooseCharset first.
int msgbuild_write_text_part_header(FILE* stream, MsgBuildContext* ctx, int choose);
// The header text as written: control characters out (a CR LF pair or a lone CR or LF as one
// blank); with quoted set also a backslash before each double quote and backslash.
char* msgbuild_clean_text(const char* text, int quoted);
