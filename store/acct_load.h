// Loaded accounts: loading, lookup, start-up actions, poll timers, the account mutex and
// shutdown.
#pragma once

struct AcctRecord;
struct DataStat;
struct FolderRecord;
struct RbtTree;

enum
{
    ACCT_TIMER_IDS = 256,        // ids 0 to 255 have a poll timer
    ACCT_TIMER_PIECE = 65,       // seconds per timer piece on systems before version 3
    ACCT_SHUTDOWN_WAIT_MS = 30000,
};

// The transfers' side of the accounts, installed by the transport module at start
// (TransportInstallHooks): the transfer state an account gets when it is loaded and loses when
// it is released; its transfer statistics, read at load and written at the close (slot_stat:
// the session (kept 0) or cumulative (kept 1) figures of the SMTP, POP, IMAP or NNTP slot, 0 to
// 3, NULL when there are none); the fetch of the start-up and the poll timer, and the send of
// the start-up. Until they are installed an account has no transfer state and no transfer
// starts from here.
struct AcctTransferHooks
{
    void (*init)(AcctRecord* acct);
    void (*release)(AcctRecord* acct);
    void (*load_stats)(AcctRecord* acct);
    void (*save_stats)(AcctRecord* acct);
    const DataStat* (*slot_stat)(AcctRecord* acct, int slot, int kept);
    int (*fetch)(AcctRecord* acct, int quiet);
    int (*send)(AcctRecord* acct);
};
// Installs the record (it stays the caller's); NULL takes it away.
void AcctSetTransferHooks(const AcctTransferHooks* hooks);

// The windows' offer of a first account, run by AcctTestAccounts when no account was loaded
// (NULL: none).
void AcctSetCreateFirstFn(void (*fn)());
// Start-up: loads and checks every account and starts their dropbox threads.
void AcctTestAccounts();
// Loads every ".act" directory of the mail store (needs the main frame).
void AcctLoadAccounts();
// Allocates, fills and returns the record of one account directory (relative to the mail
// store), appended to the account list; NULL when it cannot be allocated.
AcctRecord* acct_load_account(const char* dir);
// Start-up actions: default account, poll timers, fetch and send at start.
void AcctProcessStartup();
// Shutdown of all accounts (waits for accounts still receiving).
void AcctCloseAccounts();
// Classifier database maintenance at shutdown.
void AcctBogoDbMaintenance();
void acct_bogo_db_maintenance();
// The first account in list order whose name or directory equals text without regard to
// case; NULL for NULL or "" or when none matches.
AcctRecord* AcctFindAccount(const char* text);

// Poll timer of the account (timer id = account id on the main client).
void AcctStartTimer(AcctRecord* acct);
void AcctStopTimer(AcctRecord* acct);
void AcctOnTimer(AcctRecord* acct);
// The remaining-seconds entry of an account id: -1 stopped, 0 the next tick fetches, above 0
// seconds still to wait after the running piece; -1 for an id outside 0 to 255.
int acct_timer_remaining(int id);
// The system version the timer pieces depend on (3 and later: one piece of the whole
// interval). Linux counts as version 3; tests may set 2.
void acct_timer_set_system_version(int version);

// For the time of a filter run or a re-index: the account's pointer number is the wait pointer
// and the main window leaves the mouse pointer alone (g_main_win_pointer_update cleared); both
// are as before when the scope ends.
class AcctBusyPointer
{
public:
    explicit AcctBusyPointer(AcctRecord* acct);
    ~AcctBusyPointer();
    AcctBusyPointer(const AcctBusyPointer&) = delete;
    AcctBusyPointer& operator=(const AcctBusyPointer&) = delete;

private:
    AcctRecord* acct_;
    int saved_;
    int flag_;
};

// The account mutex (made on first use): 1 when held, 0 when it could not be made or taken.
int AcctMtxAcquire(AcctRecord* acct);
void AcctMtxRelease(AcctRecord* acct);

// The duplicate folder-id test over a sibling list (children first), with the id tree made by
// acct_folder_id_tree_create; raises *duplicates and *conflicts.
void acct_folder_id_test(AcctRecord* acct, FolderRecord* first, RbtTree* tree, int* duplicates, int* conflicts);
RbtTree* acct_folder_id_tree_create();

// Empties the account's Trash at release time when EMPTYTRASH is set.
void AcctDeleTrash(AcctRecord* acct);
// The shutdown wait: stops every account's receive and timer, then posts the shutdown event.
void acct_shutdown_wait_thread(void* arg);
// Releases every account (Trash, connection slots, mutexes, records); accounts still busy
// with a transfer are kept (logged), never freed under it.
void acct_release_accounts();
// Frees an account's folder tree and its receiving folder (data and records) and clears the
// account's pointers to them.
void acct_free_folders(AcctRecord* acct);

// The loaded accounts in load order.
AcctRecord* acct_list_first();
AcctRecord* acct_list_next(AcctRecord* acct);
// Appends a loaded or new account at the end of the list.
void acct_list_append(AcctRecord* acct);
// Takes an account out of the list (its predecessor becomes the last when it was the last).
void acct_list_remove(AcctRecord* acct);
// True while a receive, fetch, send or re-index of the account runs (fetch threads in their
// last steps: acct_fetch_threads_wait).
bool acct_busy(const AcctRecord* acct);
// Frees one account that is out of the list and not busy: its transfer state, filters, folder
// records and the record itself.
void acct_release_account(AcctRecord* acct);
// The last account id given out (0 before the first).
int acct_last_id();

// Accounts the start-up actions and dialogs work on (NULL when none).
extern AcctRecord* g_acct_default;
extern AcctRecord* g_acct_cmdline;
extern AcctRecord* g_acct_context;
extern AcctRecord* g_acct_working;

// A fetch thread's whole life, from just before it starts to its last step (the fetch count
// is given back earlier): the account is not freed while one lives.
void acct_fetch_thread_enter(AcctRecord* acct);
void acct_fetch_thread_leave(AcctRecord* acct);
// Waits until no fetch thread of the account lives, at most ms; false when one still does.
bool acct_fetch_threads_wait(AcctRecord* acct, long ms);
