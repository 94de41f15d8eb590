// The account record. Only the identity fields are here so far; the rest of the record (the
// settings of receiving, sending, composing ...) joins them with the account loader.
#pragma once

#include <atomic>

struct SemRecord;

struct AcctRecord
{
    int kind;               // 0 for an account (folder records carry 1 here)
    char* name;             // ACCTNAME
    char* dir;              // account directory (a ".act" name relative to the mail store)
    char* mail_store;       // full path of the mail store
    SemRecord* mutex;       // created on first use; NULL until then
    int id;                 // 1.. in load order; -1 in a record that was never loaded
    int next_folder_id;     // NEXTFOLDERID
    char* from_email;       // FROMEMAIL
    char* from_real;        // FROMREAL
    char* reply_email;      // REPLYEMAIL
    char* reply_real;       // REPLYREAL
};

// The account selected in the folder tree (NULL when none). Set on the main thread, read by
// composition, filter and address threads.
extern std::atomic<AcctRecord*> g_acct_current;
