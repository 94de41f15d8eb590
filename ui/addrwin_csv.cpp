// The address book window's import and export of the books' own comma-separated file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "address/addrcsv.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "ui/addrwin_internal.h"

namespace {

// Moves address entries between one book and a CSV file, with the questions and result boxes
// around each transfer; addr_csv_import and addr_csv_export handle the file's contents. Import
// takes its target from the window state g_aw, and once the data is in, it refreshes the records
// and views and saves addresses and groups. Export settles the book first and the file name
// second, and creates the file only after both. A cancelled question ends either command without a
// message.
constexpr const char* kImport = "Import CSV File";
constexpr const char* kExport = "Address Book Export";

// The save dialog titled title starting at name; "" when cancelled.
std::string save_dialog(HWND owner, const char* title, const char* name)
{
    FILEDLG fd;
    std::memset(&fd, 0, sizeof fd);
    fd.cbSize = sizeof fd;
    fd.fl = FDS_SAVEAS_DIALOG | FDS_CENTER;
    fd.pszTitle = const_cast<PSZ>(title);
    // The two parts are joined with no separator, so userpath has to end in its own.
    std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s%s", g_global.userpath ? g_global.userpath : "", name);
    // WinFileDlg also succeeds when the user cancels; lReturn tells which button closed the
    // dialog.
    if (!WinFileDlg(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, &fd) || fd.lReturn != DID_OK)
        return "";
    return fd.szFullFile;
}

} // namespace

void AddrLoadCSV(AcctRecord* acct)
{
    log_write(4, 1, "AddrLoadCSV: enter");
    HWND owner = g_aw.client;
    // A selected book wins over the one whose entries are shown.
    AddrBookRec* rec = g_aw.selected_book ? g_aw.selected_book : g_aw.shown_book;
    if (!rec || !rec->book)
    {
        UtilsInfoBox(kImport, "You must select an address book to import an address set.");
        return;
    }
    std::string book_name = rec->book->name ? rec->book->name : "";
    char text[600];
    std::snprintf(text, sizeof text, "Import the addresses/groups into book [%s]?", book_name.c_str());
    if (UtilsAskYesNo(owner, kImport, text, 0) != 1)
        return;
    char* path = UtilsFileOpenDialog(owner, "Import Address Database", "addr.csv");
    if (!path)
        return;
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, "AddrLoadCSV", path);
        std::snprintf(text, sizeof text, "Failed to open file [%s]", path);
        UtilsErrorBoxTitle(kImport, kImport, text);
        std::free(path);
        return;
    }
    // The path is a heap string this function must free, on the failed open too, where the message
    // still needs it first.
    std::free(path);
    std::snprintf(text, sizeof text, "Would you like %s to update records that already exist with the new data found?",
                  g_product_title ? g_product_title : "");
    // A negative answer cancels the whole import; 0 and 1 are handed on as the update switch.
    int update = UtilsAskYesNo(owner, "Import Address Database", text, 1);
    if (update < 0)
    {
        std::fclose(in);
        return;
    }
    addrwin_begin_update();
    AddrCsvCounts counts;
    std::string bad;
    // Results 1 and 2 are failures, and bad then holds the text or file name for the message.
    int r = addr_csv_import(in, rec->book->id, update, &counts, &bad);
    std::fclose(in);
    addrwin_end_update();
    if (r == 1)
    {
        std::snprintf(text, sizeof text, "Invalid address type string [%s...]. Should start with Adr or Grp.", bad.c_str());
        UtilsErrorBoxTitle("AddrLoadCSV", "AddrLoadCSV", text);
    }
    else if (r == 2)
    {
        std::snprintf(text, sizeof text, "Failed to open file [%s]", bad.c_str());
        UtilsErrorBoxTitle("AddrLoadCSV", "AddrLoadCSV", text);
    }
    // Updated entries show their new values; new ones are listed.
    for (AddrAddrRec* a = g_aw.first_addr; a; a = a->next)
        addrwin_point_columns(a);
    // From here to the saves the steps run whatever r is, so entries taken in before a failure are
    // shown and stored too.
    addrwin_reshow();
    addrwin_invalidate();
    addrwin_status(" Welcome to the address book manager");
    AddrSaveAddresses(acct);
    AddrSaveGroups(acct);
    if (r == 0)
    {
        // Unique is derived: 10 read with 4 matched prints 6.
        std::snprintf(text, sizeof text,
                      "[%4d] Read\n[%4d] Unique\n[%4d] Updated\n[%4d] Added\nAddresses imported into book [%s]",
                      counts.read, counts.read - counts.matched, counts.updated, counts.added, book_name.c_str());
        UtilsInfoBox(kImport, text);
    }
    log_write(4, 1, "AddrLoadCSV: end");
}

void AddrSaveCSV(AcctRecord* acct)
{
    (void)acct;
    HWND owner = g_aw.client;
    int book = AddrPickBook(owner, 1);
    // Only negative values mean cancel; AW_ALL_BOOKS (256) passes through to the export as a book
    // number.
    if (book < 0)
        return;
    std::string path;
    // Answering no to the overwrite question (0) opens the save dialog again; yes leaves the loop
    // and cancel leaves the function.
    for (;;)
    {
        path = save_dialog(owner, "Export Address Book", "addr.csv");
        if (path.empty())
            return;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            break;
        char text[600];
        std::snprintf(text, sizeof text, "The filename [%s] already exists. Overwrite it?", path.c_str());
        int a = UtilsAskYesNo(owner, kExport, text, 1);
        if (a < 0)
            return;
        if (a == 1)
            break;
    }
    // Opening with w+ empties an existing file, so the overwrite question must come before this
    // line.
    FILE* out = PlatFopen(path.c_str(), "w+");
    if (!out)
    {
        log_io_error(errno, "AddrSaveCSV (w)", path.c_str());
        return;
    }
    addr_csv_export(out, book);
    std::fclose(out);
}
