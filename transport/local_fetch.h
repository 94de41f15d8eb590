// Local pick-up fetch: message files that another program drops into the account's pick-up
// directory (SMTPPATH) are taken into the account through receive processing.
//
// A file leaves the pick-up directory only once receive processing has filed it (or a filter
// deleted it); otherwise it stays and is tried again by the next pick-up. Only plain files are
// taken (symbolic links, devices and pipes are passed over), and only once they have not been
// modified for LOCAL_FETCH_QUIET_SECONDS: a file that another program is still writing waits
// for a later pick-up, and one that changes while it is copied is not taken.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

struct AcctRecord;

// A filed pick-up file whose removal waits until the index that lists it is on disk.
struct LocalFiled
{
    std::string path;
    struct stat st; // the file as it was opened and copied
};

// Results of local_add_message.
enum
{
    LOCAL_ADD_FAILED = 0,    // missing argument, or receive processing failed
    LOCAL_ADD_RECEIVED = 1,
    LOCAL_ADD_FILTERED = 2,  // a filter handled the message
    LOCAL_ADD_STATUS = 3,    // a filter set its status
    LOCAL_ADD_NOT_TAKEN = 4, // no disk space, the copy failed or the file changed; or a filter deleted it
};

// Seconds a file must have stayed unmodified before it is taken.
constexpr int LOCAL_FETCH_QUIET_SECONDS = 5;

// The pick-up result of a receive-processing result (MessageReceiveProcess bits), tested in
// this order: 0xC0000000 failed, 0x80 or 0x20 not taken, 0x1 filtered, 0x8 status set, else
// received (the classifier's bits are not looked at).
int LocalReceiveCode(uint32_t flags);

// Starts the pick-up thread of the account unless a fetch of either kind runs (the fetch count
// above 0): its id, else 0.
int LocalFetchStartThread(AcctRecord* acct);
// Body of the pick-up thread (argument: the account).
void local_fetch_thread(void* acct);
// The whole pick-up of the account; lowers the fetch count at its end. What it files is held in
// a receive batch (flushed every RECEIVE_BATCH_SECONDS and at the end), and the pick-up files go
// only after the flush that put their index lines on disk; when a flush fails they stay.
void local_fetch(AcctRecord* acct);
// Takes the file dir\name into the account: a copy in the DropBox folder's directory goes
// through receive processing, and the source is removed once a record holds the message or a
// filter deleted it. A result above; when the file was not taken, or receive processing failed
// without making a record, the source stays where it was and the copy goes again. With held,
// the source is not removed but appended there (see local_remove_filed).
int local_add_message(AcctRecord* acct, const char* dir, const char* name,
                      std::vector<LocalFiled>* held = nullptr);
// Removes the held sources that still name the files taken (a name that now names another file
// is left alone) and empties the list.
void local_remove_filed(std::vector<LocalFiled>* held);
