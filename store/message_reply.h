// Composition requests: what a new composition window starts with, and the commands that fill
// one from existing messages (edit as new, reply, reply to all, compose to, forward inline and
// forward as attachment), with the quoting of replied text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/pm/pm.h"

struct AcctRecord;
struct AttachmentRecord;
struct FolderRecord;
struct MessageList;
struct MessageRecord;
struct NameAndId;

// Kinds of request.
enum
{
    COMP_KIND_NORMAL = 0,
    COMP_KIND_FORWARD_INLINE = 1, // the composition takes over the source message's attachments
    COMP_KIND_FORWARD_ATTACH = 2, // the attachment list holds the forwarded messages
};

// Strings and lists are owned by the request until the composition window takes it over.
struct CompRequest
{
    AcctRecord* account;          // 0 in a request; set by the composition window
    char* subject;
    NameAndId* to;
    NameAndId* cc;
    NameAndId* bcc;
    MessageRecord* source;        // answered or forwarded message, NULL for a new one
    MessageList* source_list;
    int32_t kind;                 // COMP_KIND_*
    int32_t attach_count;
    AttachmentRecord* attach_first;
    AttachmentRecord* attach_last;
    int32_t reserved1;
    int32_t attach_method;        // 1 at start; DEFATTTYPE for replies and forwards
    int32_t transfer_encoding;    // GLOBAL DEFENC
    FolderRecord* source_folder;
    int32_t reserved2;
    int32_t reserved3;
    int32_t edit_flag;            // 1 at start
    int32_t reserved4;
    uint32_t pgp_options;         // bits 0x1 to 0x8 of the source's security flags (edit as new)
    uint32_t source_security;
    int32_t priority;             // 2 normal, 1 low, 3 high
    int32_t charset;              // charset id of the new text
    int32_t source_charset;       // charset id of the source text
    int32_t body_given;           // 1: the body file is loaded into the new window
    int32_t reserved5;
    char* body_file;              // temporary file with the start text, NULL when none
    int32_t reserved6;
    int32_t reserved7;
};

// Defaults of a request; the charsets from the message file at path (NULL: the global ones).
// 0 for a NULL request.
int MessageInitCompRequest(CompRequest* req, const char* path);
// Frees the source list, the subject, the three address lists and the attachment list.
void MessageFreeCompRequest(CompRequest* req);
// Where the reply, forward and list commands open their compositions: the account's checks and
// the composition window (AcctOpenCompWin, installed by the transport module at start,
// TransportInstallHooks). The composition's handle, 0 when none opened (the request then stays
// the caller's); until one is installed no composition opens.
typedef HWND (*MessageCompOpenFn)(AcctRecord* acct, CompRequest* req);
void MessageSetCompOpenFn(MessageCompOpenFn fn);
HWND message_open_composition(AcctRecord* acct, CompRequest* req);
// Charset id of a message: the CHARSET parameter of its Content-Type (the record's header
// cache, else the file's headers, else the header block at offset low/high of the file); the
// global CHARSET when NO_REPFWD_CHARSET is on, nothing is given or no parameter is there.
int MessageGetCharset(MessageRecord* msg, const char* path, ULONG offset_low, ULONG offset_high);
// 1 when the account's From address may be used (valid, or accepted by the user), else 0.
int MessageCheckFromAddress(AcctRecord* acct);

// Edit As New: the message as a new composition; keep 0 makes the composition replace it.
void MessageEditMessage(MessageRecord* msg, int keep);
// The reply command on the record, else the current folder's pop-up set or selection; the
// selection of window (an MLE, or 0) is quoted instead of the body.
void MessageDoReplyMessage(MessageRecord* msg, HWND window, int quote, int all, int popup);
void message_reply_message(MessageList* list, int quote, const char* quote_file, int charset, int compose_to);
void message_reply_message_all(MessageList* list, int quote, const char* quote_file, int charset, int compose_to);
// Quotes the file in place with prefix: 0 done, 1 no file, 2 unreadable, 3 output failed.
int message_quote_text(const char* path, const char* prefix, int keep_signatures);
// Removes the first entry whose address equals address (case ignored) from the list; the new
// head, NULL when the list became empty.
NameAndId* message_remove_address(NameAndId* list, const char* address);
// Compose To: a new message to the reply address of the first message of the list (taken over).
void MessageComposeMessage(MessageList* list);
void MessageOnComposeTo(int popup);

// Forwarding.
FILE* message_forward_preamble(MessageRecord* msg, CompRequest* req, int several);
int MessageForwardWriteHeader(MessageRecord* msg, FILE* out);
void message_forward_as_inline(MessageRecord* msg);
void message_forward_as_attach(MessageList* list);
void MessageOnForwardMessage(int as_attachment);
void MessageOnForwardPopup(int as_attachment);
// Forwards the messages of the list (taken over): one composition with every message attached,
// or one inline composition per message.
void MessageForwardList(MessageList* list, int as_attachment);
