// Printing of messages and address books: the printer choice (the Print dialog 16000 and the
// name of a PDF file), the print jobs and their threads, the page layout of a message and of
// address entries, and the "Header/Footer" settings page 16100.
#pragma once

#include <string>
#include <vector>

#include "platform/gpi/gpi.h"

struct AcctRecord;
struct AddrEntry;
struct MessageList;
struct MessageRecord;

// The list PrintMsg takes to print the message of the composition window owner is.
#define PRINT_COMPOSITION (reinterpret_cast<MessageList*>(1))

enum
{
    PRINT_DLG = 16000,          // the Print dialog
    PRINT_DLG_QUEUES = 16001,   // its queue list
    PRINT_DLG_SETTINGS = 16002, // "Settings..." (no job-properties dialog here: hidden)
    PRINT_DLG_COPIES = 16003,
    PRINT_DLG_OPTION = 16004,
    PRINT_HELP_PANEL = 10900,
    PRINT_SETUP_PAGE = 16100,   // the settings notebook's "Header/Footer" page
};

void PrintInitialize();
// Print threads that have not ended yet.
int PrintJobsRunning();
// Prints the listed messages (a list the call takes over; PRINT_COMPOSITION: the message of
// the composition whose frame owner is) on the named printer queue (NULL: the default queue,
// or the one the Print dialog chooses) in a print thread of its own; no_dialog skips the
// dialog. 1 when the print thread was started, else 0.
int PrintMsg(HWND owner, MessageList* list, int no_dialog, const char* queue);
// Prints the entries (copied at the call) as a table, or one per page when the dialog's box
// "Print One Address Per Page (Verbose)" is checked. 1 when the print thread was started.
int PrintAddrBook(HWND owner, const std::vector<const AddrEntry*>& entries, int no_dialog, const char* queue);

// The logical fonts 1-4 of message printing and 5-8 of address printing.
void PrintSetupFonts(HPS hps);
void PrintAddrBookFonts(HPS hps);

// The document escapes: start (with its name), new page, end. DEV_OK or DEVESC_ERROR.
LONG print_start_doc(HDC dc, const char* name);
LONG print_new_page(HDC dc);
LONG print_end_doc(HDC dc);

// One message as one document on the space of a printer context: page header, header fields,
// footer and the body folded to the page width (the settings of the Header/Footer page).
// Without a record the file is a composition's message of the account. 1 when printed.
int print_file(HDC dc, HPS hps, SIZEL page, AcctRecord* acct, MessageRecord* msg, const char* path, int full_header);

// What address printing takes of an entry: a copy, so that the entry may change or go while
// the job runs.
struct PrintAddr
{
    bool group = false;
    std::string alias, name, email, company, title, notes;
    std::string home[9]; // street, building, city, state, zip, country, phone, extension, fax
    std::string work[9];
    std::vector<std::string> members; // a group's member lines
};
PrintAddr print_addr_copy(const AddrEntry* entry);
// All entries as one table document / one entry as a one-page document.
int print_addrbook_table(HDC dc, HPS hps, SIZEL page, const std::vector<PrintAddr>& entries);
int print_addrbook_entry(HDC dc, HPS hps, SIZEL page, const PrintAddr& entry);

// Inserts the "Print Setup" page (16100) into the global settings notebook; its page id.
ULONG PrintSetupInsertPage(HWND notebook);
MRESULT EXPENTRY printsetup_hf_page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
