// What the server view's window, its procedure and its two worker threads share: control and
// command ids, the account's view words, the per-window data, the marks and the list order.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/pm/pm.h"

struct AcctRecord;
struct MessageRecord;
struct RbtTree;
struct SemRecord;

enum
{
    SV_ID_FRAME = 9000,
    SV_ID_LIST = 9010,
    SV_ID_FLYOVER = 9020,
    SV_ID_STATUS = 9030,
    SV_ID_POPUP = 9040,

    SV_CMD_EXIT = 1004,
    SV_CMD_SAVE_POS = 1222,
    SV_CMD_HELP_INDEX = 1242,
    SV_CMD_HELP_GENERAL = 1244,
    SV_CMD_HELP_USING = 1246,
    SV_CMD_HELP_KEYS = 1248,
    SV_CMD_HELP_CONTENTS = 8374,
    SV_CMD_COUNT = 1600,
    SV_CMD_REFRESH = 9102,
    SV_CMD_MARK_MOVE = 9104,
    SV_CMD_MARK_COPY = 9106,
    SV_CMD_MARK_DELETE = 9108,
    SV_CMD_SELECT_ALL = 9110,
    SV_CMD_TRANSFER = 9112,
    SV_CMD_STOP = 9114,
    SV_POP_MARK_MOVE = 9150,
    SV_POP_MARK_COPY = 9151,
    SV_POP_MARK_DELETE = 9152,
    SV_POP_SELECT_ALL = 9153,
    SV_POP_STOP = 9154,

    // Posted by the refresh: field 9030 shows the header now fetched (SvrViewData).
    SV_WM_HEADER_STATUS = WM_USER + 9030,
    // Sent by the refresh: the rows go (svrview_free_rows) on the view's own thread.
    SV_WM_FREE_ROWS = WM_USER + 9031,
};

// Words of the account's server view block (AcctRecord::server_view): plain words that the
// threads and the main thread read and write (atomically).
enum
{
    SV_W_FRAME = 0,
    SV_W_CLIENT = 1,
    SV_W_FLYOVER = 2,      // the control whose fly-over text shows
    SV_W_BUSY = 3,
    SV_W_REFRESHING = 4,
    SV_W_TRANSFERRING = 5,
    SV_W_STOP = 6,
    SV_W_CHANGED = 7,      // a transfer deleted messages since the last refresh
    SV_W_SORT = 8,         // SVRSORT and SVRSORTORDER as the last refresh found them
    SV_W_ORDER = 9,
    SV_W_REFRESH_OPEN = 12,
    SV_W_REFRESH_XFER = 13,
};

// Marks of a row (its status code) and their icons.
enum
{
    SV_MARK_NONE = 0,
    SV_MARK_MOVE = 1,
    SV_MARK_COPY = 2,
    SV_MARK_DELETE = 3,
    SV_ICON_MOVE = 50,
    SV_ICON_COPY = 51,
    SV_ICON_DELETE = 52,
};

int sv_get(AcctRecord* acct, int word);
void sv_set(AcctRecord* acct, int word, int value);

// The client's window data.
struct SvrViewData
{
    AcctRecord* acct;
    RbtTree* tree; // the rows, in list order
    HWND popup;    // pop-up menu 9040, loaded on first use
    // The header the refresh fetches now ("Getting Header k of n"; k 0 once the fetch is over)
    // and whether a SV_WM_HEADER_STATUS waits to show it: the refresh does not wait for the
    // window, and a window that lags behind shows the latest one.
    std::atomic<int> header_k{0};
    std::atomic<int> header_n{0};
    std::atomic<bool> header_posted{false};
};

// The refresh's "Getting Header k of n" (k 0: the fetch is over, nothing more is shown).
void svrview_show_header(HWND client, int k, int n);
// SV_WM_HEADER_STATUS: the latest header into field 9030.
void svrview_on_header_status(HWND client);

// The data of a server view client (NULL for another window).
SvrViewData* svrview_data(HWND client);
// The account of a server view client (through its frame's first window word).
AcctRecord* svrview_acct(HWND client);
// The account's view client, 0 while the view is closed.
HWND svrview_client_of(AcctRecord* acct);
// Enables or disables a command of the view (menu item and tool button).
void svrview_enable(HWND client, ULONG id, int enable);

// The sort mutex (made by the first opening) and the comparator's settings: set from an
// account's copies while the mutex is held.
SemRecord* svrview_sort_mutex();
void svrview_sort_mutex_make();
void svrview_set_sort(int column, int order);
// The list order of two row places (a pointer to a row pointer each): below 0, 0 or above 0.
int svrview_compare(const void* a, const void* b);
// The record tree's comparator: svrview_compare of the two rows.
int svrview_tree_compare(const void* key, const void* item, void* context);

// Sets or clears a row's mark (and its icon).
void svrview_set_mark(MessageRecord* row, int mark);
// Removes every row from the list and the tree and frees them.
void svrview_free_rows(HWND client);
// Status callbacks that show the text in field 9030 of the account's view.
int svrview_status_cb(const char* text, AcctRecord* acct);
int svrview_count_status_cb(const char* text, AcctRecord* acct);

// The worker threads (svrview_xfer.cpp).
int svrview_start_refresh(HWND client);
int svrview_start_transfer(HWND client);
void svrview_on_refresh(HWND client);
void svrview_on_transfer(HWND client);
// Before the view goes: asks its worker threads to stop, shuts their sessions' sockets so that a
// blocked read returns, and waits until they have ended, answering their sends to the view
// meanwhile. No new worker starts for the client until svrview_threads_forget. False when
// another call is ending the same view already (its caller destroys the view).
bool svrview_end_threads(HWND client);
void svrview_threads_forget(HWND client);
// True while a worker thread of the view runs.
bool svrview_threads_running(HWND client);
struct ConnectionObject;
int svrview_test_id(ConnectionObject* conn, int number, MessageRecord* row);
// DELE of message number for the row; when the server agrees the row leaves the tree and the
// list and is freed, and its identifying key goes into keys (its snapshot entry goes once QUIT
// commits the deletion). 1 deleted, 0 refused (the row stays).
int svrview_delete_message(HWND client, AcctRecord* acct, MessageRecord* row, ConnectionObject* conn, int number,
                           std::vector<std::string>* keys);
