// The account directory's side files: acct.snp (ids of messages left on the server), the
// signature and canned-reply lists (sigs.lst, creplies.lst) with one text file per entry and
// their edit dialog, and the start-up check of composition backups.
//
// acct.snp: the kept-on-server count ("%u\n"), then one id per line ("%s\n").
// sigs.lst: "%s\xDE%s\xDE%d\xDE\n" (description, file, default flag) per signature.
// creplies.lst: "%s\xDE%s\xDE\n" (description, file) per canned reply.
// Every file is written whole through the safe rewrite: a failed write keeps the old file.
#pragma once

#include "platform/pm/pm.h"

struct AcctRecord;
struct AcctSigNode;
struct AcctReplyNode;

enum
{
    ACCT_DLG_EDIT_ENTRY = 2400, // "Edit": signature or canned reply
    ACCT_EDIT_MLE = 101,
    ACCT_EDIT_DESCRIPTION = 103,
    ACCT_EDIT_HELP = 998,
    ACCT_EDIT_HELP_PANEL = 11200,
    ACCT_DESCRIPTION_MAX = 255,
};

// Reads acct.snp of the account directory into the kept-on-server count and list (emptied
// first). A missing file leaves nothing kept (logged). Every line after the count is one id
// when the count is above 0; blank lines are skipped.
void AcctLoadServerSnap(AcctRecord* acct);
// Writes acct.snp from the count and the list. 1 when written; 0 when it could not be written
// (logged; the old file stays). Without durable the new file replaces the old at once but is
// not flushed to the disk (a fetch recording ids as it goes flushes it now and then).
int AcctSaveServerSnap(AcctRecord* acct, bool durable = true);
// Appends one id line to acct.snp, which must hold a count above 0 already (the reader then
// takes every line after it): the cheap record of one more id between two writes of the whole
// file. 1 when written.
int AcctAppendServerSnap(AcctRecord* acct, const char* id);
// Frees every node of the kept-on-server list; the list becomes empty and the count 0.
void AcctFreeServerSnap(AcctRecord* acct);

// Read the signature and canned-reply list files into the account's lists (appended); a
// missing file gives an empty list. The last signature whose flag is set is the default.
void acct_load_signatures(AcctRecord* acct);
void acct_load_canned_replies(AcctRecord* acct);
// Rewrite the list files from the lists; nothing for a new-account template. 1 when written
// (or nothing to do), 0 when the file could not be written (the old file stays).
int acct_save_signatures(AcctRecord* acct);
int acct_save_canned_replies(AcctRecord* acct);
// The list file's path (heap text), or NULL.
char* acct_signatures_file(const AcctRecord* acct);
char* acct_canned_replies_file(const AcctRecord* acct);

// Create a new entry and its text file through the edit dialog owned by owner; the new node
// (appended, list file rewritten unless the account is a new-account template), or NULL when
// the user cancels.
AcctSigNode* AcctNewSignature(AcctRecord* acct, HWND owner);
AcctReplyNode* AcctNewCannedReply(AcctRecord* acct, HWND owner);
// Dialog procedures of the edit dialog 2400; the creation parameter is the node.
MRESULT EXPENTRY acct_edit_signature_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY acct_edit_canned_reply_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
// The file path of a new entry: the first "sig%02d.txt" / "crp%02d.txt" (from 1) that does not
// exist in dir (heap text).
char* acct_new_entry_file(const char* dir, const char* prefix);

// Start-up check of the accounts' backups directories: non-messages are deleted; messages are,
// after one question per account, moved into the Transient folder and opened as compositions.
void AcctBackupCheck();
