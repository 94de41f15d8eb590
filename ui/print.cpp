// Printing of messages and address books: choosing the printer queue (the default, a named
// one or the Print dialog's), the name of the PDF file the PDF queue writes, the printer
// device context and the print threads, one document per message or address entry.
#include "ui/print.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "address/addrbook.h"
#include "compose/compwin.h"
#include "core/filedir.h"
#include "core/help.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/winops.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"

namespace {

// Turns a print request into a job that a thread of its own carries out. The calling thread
// settles the queue and options, gathers what is to be printed and opens the device context;
// start_job then hands everything over. From there the job owns its list, temporary file and
// context, and end_job releases them. A counter shared by all threads tells how many jobs are
// still running.
constexpr ULONG kThreadStack = 64 * 1024;

// Raised by the starting thread and lowered by the print threads, hence atomic.
std::atomic<int> g_jobs_running{0};

// The printer choice of one run.
struct PrintSelection
{
    std::vector<PrintQueue> queues;
    int chosen = -1;          // index into queues
    int copies = 1;           // 1..99
    int option = 0;           // the dialog's check box
    const char* option_text = ""; // its label; "" hides it
    std::string form;         // the queue's paper ("" when it tells none)
    std::string file;         // the PDF queue's file
};

// It has no destructor for the context, list or file, so each path that deletes a job must release
// them first. A print_msg_thread job with a null list is a composition.
struct PrintJob
{
    HDC dc = 0;
    MessageList* list = nullptr;   // messages, owned (their reservations with them)
    std::string comp_file;         // the composition's message: a copy the job deletes
    AcctRecord* comp_acct = nullptr;
    std::vector<PrintAddr> addrs;
    int flag = 0; // messages: the full header; address entries: the table layout
};

const char* program_name()
{
    return g_product_title ? g_product_title : "Corvel";
}

void error_box(const char* text)
{
    utils_message_box(HWND_DESKTOP, "Printing", text, MB_OK | MB_ERROR | MB_MOVEABLE);
}

// The format must hold exactly one %s, which receives the program's name.
void error_box_name(const char* format)
{
    char text[300];
    std::snprintf(text, sizeof text, format, program_name());
    error_box(text);
}

// Compares without regard to case; -1 when no queue has the name.
int find_queue(const PrintSelection& s, const char* name)
{
    for (size_t i = 0; i < s.queues.size(); i++)
        if (!strcasecmp(s.queues[i].szName, name))
            return (int)i;
    return -1;
}

bool is_pdf_queue(const PrintQueue& q)
{
    return !strcasecmp(q.szName, PRINT_PDF_QUEUE);
}

// ---------------------------------------------------------------------------------------------
// The Print dialog

MRESULT EXPENTRY print_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto* s = static_cast<PrintSelection*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg)
    {
    case WM_INITDLG:
    {
        s = static_cast<PrintSelection*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, s);
        HWND list = WinWindowFromID(dlg, PRINT_DLG_QUEUES);
        for (size_t i = 0; i < s->queues.size(); i++)
        {
            const PrintQueue& q = s->queues[i];
            const char* shown = *q.szComment ? q.szComment : q.szName;
            // The list sorts by the text shown, so a row number says nothing about the place in
            // queues.
            LONG at = LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(shown)));
            if (at < 0)
                continue;
            // The handle ties the row to its queue. It is index + 1, since 0 is the handle of an
            // item that was given none: queue 2 gets handle 3 wherever it is sorted, and OK turns
            // 3 back into 2.
            WinSendMsg(list, LM_SETITEMHANDLE, MPFROMLONG(at), MPFROMLONG(i + 1));
        }
        LONG n = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < n; i++)
            if (LONGFROMMR(WinSendMsg(list, LM_QUERYITEMHANDLE, MPFROMLONG(i), MPVOID)) == s->chosen + 1)
                WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
        WinSendDlgItemMsg(dlg, PRINT_DLG_COPIES, SPBM_SETLIMITS, MPFROMLONG(99), MPFROMLONG(1));
        WinSendDlgItemMsg(dlg, PRINT_DLG_COPIES, SPBM_SETCURRENTVALUE, MPFROMLONG(s->copies), MPVOID);
        // Job properties go to the queue as options: there is no driver dialog to show.
        WinShowWindow(WinWindowFromID(dlg, PRINT_DLG_SETTINGS), FALSE);
        HWND box = WinWindowFromID(dlg, PRINT_DLG_OPTION);
        if (*s->option_text)
        {
            WinSetWindowText(box, s->option_text);
            WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(s->option ? 1 : 0), MPVOID);
        }
        else
            WinShowWindow(box, FALSE);
        UtilsPositionWindow(dlg, 9);
        // Returning TRUE tells the dialog manager that the focus was set here, so it does not move
        // it to the first control.
        WinSetFocus(HWND_DESKTOP, list);
        return MRFROMLONG(TRUE);
    }
    case WM_HELP:
        if (g_help_instance)
            WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(PRINT_HELP_PANEL), MPFROMSHORT(HM_RESOURCEID));
        return 0;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK && s)
        {
            HWND list = WinWindowFromID(dlg, PRINT_DLG_QUEUES);
            LONG sel = LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
            // Without a selection the earlier choice stands.
            if (sel >= 0)
                s->chosen = (int)LONGFROMMR(WinSendMsg(list, LM_QUERYITEMHANDLE, MPFROMLONG(sel), MPVOID)) - 1;
            LONG copies = 1;
            // With a buffer length of 0 the spin button delivers its value as a number into the
            // LONG.
            WinSendDlgItemMsg(dlg, PRINT_DLG_COPIES, SPBM_QUERYVALUE, MPFROMP(&copies), MPFROM2SHORT(0, SPBQ_ALWAYSUPDATE));
            s->copies = std::clamp<int>((int)copies, 1, 99);
            if (*s->option_text)
                s->option = SHORT1FROMMR(WinSendDlgItemMsg(dlg, PRINT_DLG_OPTION, BM_QUERYCHECK, MPVOID, MPVOID)) == 1;
        }
        // The default procedure dismisses the dialog with the button's id, so the controls had to
        // be read before this point.
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// ---------------------------------------------------------------------------------------------
// Choosing the printer

// The queue, copies, option and paper of a run; false when nothing is to be printed.
bool print_select_printer(HWND owner, int no_dialog, const char* queue, const char* option_text, PrintSelection* s)
{
    ULONG n = PrintEnumQueues(nullptr, 0);
    if (!n)
    {
        char caption[64];
        std::snprintf(caption, sizeof caption, "%s", program_name());
        UtilsInfoBox(caption, "You have not created any OS/2 printers.  You must do so before printing.");
        return false;
    }
    // The spare entries leave room for queues added between the two calls. The min keeps the count
    // within the buffer if even more turn up.
    s->queues.resize(n + 4);
    n = std::min<ULONG>(PrintEnumQueues(s->queues.data(), (ULONG)s->queues.size()), (ULONG)s->queues.size());
    s->queues.resize(n);
    if (queue)
    {
        s->chosen = find_queue(*s, queue);
        if (s->chosen < 0)
        {
            log_vwrite(2, 2, "print_select_printer: no queue [%s]", queue);
            return false;
        }
    }
    else
    {
        char def[sizeof(PrintQueue::szName)] = "";
        if (PrintQueryDefaultQueue(def, sizeof def))
            s->chosen = find_queue(*s, def);
        // Without a default the first queue stands for it (the PDF queue is always there).
        if (s->chosen < 0)
            s->chosen = 0;
        if (!no_dialog)
        {
            s->option_text = option_text;
            ULONG r = WinDlgBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, print_dlg_proc, NULLHANDLE, PRINT_DLG, s);
            // The choice is checked again, as the dialog can leave chosen at -1 when the selected
            // row carries no handle.
            if (r != DID_OK || s->chosen < 0 || s->chosen >= (int)s->queues.size())
                return false;
        }
    }
    const PrintQueue& q = s->queues[s->chosen];
    char form[64] = "";
    // An unknown paper does not stop the run; form stays empty and the context is opened without
    // one.
    if (PrintQueryForm(q.szName, form, sizeof form))
        s->form = form;
    else
        log_vwrite(2, 2, "print_query_form: [%s] %s", q.szName, PrintLastError());
    // Asked even when no_dialog is set or the queue was named, because this queue needs a file to
    // write to. Cancelling it ends the run.
    if (is_pdf_queue(q))
    {
        char* path = UtilsFileSaveDialog(owner, "Print To PDF File", "print.pdf");
        if (!path)
            return false;
        s->file = path;
        std::free(path);
    }
    return true;
}

// Requires a selection that print_select_printer accepted, as chosen is used unchecked. An empty
// file or paper is passed as null.
HDC print_open_dc(const PrintSelection& s)
{
    const PrintQueue& q = s.queues[s.chosen];
    HDC dc = DevOpenDC(q.szName, s.file.empty() ? nullptr : s.file.c_str(), s.copies,
                       s.form.empty() ? nullptr : s.form.c_str());
    if (!dc)
    {
        log_vwrite(1, 2, "print_open_dc: [%s] %s", q.szName, PrintLastError());
        error_box_name("%s could not open the printer device context.");
    }
    return dc;
}

// A presentation space on the job's context in 1/100 inch with RGB colours, and its page
// size; 0 after the error box.
HPS job_ps(HAB hab, HDC dc, SIZEL* page)
{
    HPS hps = GpiCreatePS(hab, dc, nullptr, PU_LOENGLISH | GPIA_ASSOC);
    if (!hps)
    {
        char text[80];
        std::snprintf(text, sizeof text, "Couldn't create presentation space. ErrorID=%d",
                      (int)(WinGetLastError(hab) & 0xFFFF));
        error_box(text);
        return 0;
    }
    // Switches colours from table indexes to direct RGB values, so the print routines can pass
    // 0xRRGGBB.
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    GpiQueryPS(hps, page);
    return hps;
}

// Common end of both print threads. The message queue goes before the anchor block it was made
// with, and the counter drops last, so a job counts as running until its file and messages are
// released.
void end_job(PrintJob* job, HMQ hmq, HAB hab)
{
    DevCloseDC(job->dc);
    MessageFreeList(job->list);
    if (!job->comp_file.empty())
        DosDelete(job->comp_file.c_str());
    delete job;
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    g_jobs_running--;
}

int PrintSpoolMsg(HDC dc, HPS hps, SIZEL page, int full_header, MessageRecord* msg)
{
    log_write(4, 1, "PrintSpoolMsg");
    // The message can lose its folder or be deleted while the job waits, so both are tested just
    // before printing. Such a message is skipped and the job goes on with the next.
    FolderRecord* folder = message_folder(msg);
    if (message_gone(msg) || !folder)
        return 0;
    char* path = MessageFilefile(msg, 1);
    if (!path)
        return 0;
    int r = print_file(dc, hps, page, folder->acct, msg, path, full_header);
    std::free(path);
    return r;
}

void print_msg_thread(void* arg)
{
    auto* job = static_cast<PrintJob*>(arg);
    HAB hab = WinInitialize(0);
    // The thread needs a message queue of its own because the error boxes may be shown from it.
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (job->list)
    {
        // Each message gets a new presentation space, destroyed before the next is made, since a
        // device context can be associated with only one at a time. A failure ends the whole list,
        // not just this message.
        for (MessageList* e = job->list; e; e = e->next)
        {
            SIZEL page{};
            HPS hps = job_ps(hab, job->dc, &page);
            if (!hps)
                break;
            PrintSpoolMsg(job->dc, hps, page, job->flag, e->record);
            GpiDestroyPS(hps);
        }
    }
    else
    {
        log_write(4, 1, "PrintSpoolOutgoingMsg");
        SIZEL page{};
        if (HPS hps = job_ps(hab, job->dc, &page))
        {
            print_file(job->dc, hps, page, job->comp_acct, nullptr, job->comp_file.c_str(), job->flag);
            GpiDestroyPS(hps);
        }
    }
    end_job(job, hmq, hab);
}

void print_addrbook_thread(void* arg)
{
    auto* job = static_cast<PrintJob*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    // The table is one document with one presentation space; the other layout prints each entry
    // separately with a space of its own.
    if (job->flag)
    {
        SIZEL page{};
        if (HPS hps = job_ps(hab, job->dc, &page))
        {
            print_addrbook_table(job->dc, hps, page, job->addrs);
            GpiDestroyPS(hps);
        }
    }
    else
        for (const PrintAddr& a : job->addrs)
        {
            SIZEL page{};
            HPS hps = job_ps(hab, job->dc, &page);
            if (!hps)
                break;
            print_addrbook_entry(job->dc, hps, page, a);
            GpiDestroyPS(hps);
        }
    end_job(job, hmq, hab);
}

bool start_job(PrintJob* job, PFNTHREAD fn)
{
    // Counted before the thread starts. Otherwise a short job could reach its decrement first and
    // the count would fall to -1.
    g_jobs_running++;
    if (PlatBeginThread(fn, kThreadStack, job) > 0)
        return true;
    g_jobs_running--;
    log_write(1, 2, "Print: the print thread could not be started");
    // Without a thread no end_job will run, so the same things are released here. After a
    // successful start the job must not be touched, as the thread may already have deleted it.
    job->list = MessageFreeList(job->list);
    DevCloseDC(job->dc);
    if (!job->comp_file.empty())
        DosDelete(job->comp_file.c_str());
    delete job;
    return false;
}

// The composition's message as it stands now, as a plain message file of its own: the header
// of its backup and the body text the window shows. Its account; "" when there is nothing to
// print.
std::string composition_copy(HWND frame, AcctRecord** acct)
{
    std::string body;
    std::string backup = CompWinPrintBackup(frame, acct, &body);
    if (backup.empty())
        return "";
    char* hdr = ParseCopyHeaderToFile(nullptr, backup.c_str());
    if (!hdr)
        return "";
    std::string path = hdr;
    std::free(hdr);
    // Opened for appending, so the body follows the header already in the file.
    FILE* f = PlatFopen(path.c_str(), "ab");
    bool ok = f && std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // Ends an unfinished last line: "abc" becomes "abc" plus a newline, while an empty body adds
    // nothing.
    if (f && body.size() && body.back() != '\n')
        ok = ok && std::fputc('\n', f) != EOF;
    // The order closes an opened file even after a failed write. The result of fclose counts too,
    // because buffered text may fail only then. An incomplete copy is deleted, not printed.
    if (!f || std::fclose(f) != 0 || !ok)
    {
        DosDelete(path.c_str());
        return "";
    }
    return path;
}

} // namespace

void PrintInitialize()
{
    log_write(4, 'I', "PrintInitialize");
}

int PrintJobsRunning()
{
    // A snapshot: the number can change as soon as it is read.
    return g_jobs_running.load();
}

LONG print_start_doc(HDC dc, const char* name)
{
    // DevEscape takes the length of the name without its final zero.
    LONG r = DevEscape(dc, DEVESC_STARTDOC, (LONG)std::strlen(name), name);
    if (r != DEV_OK)
        log_vwrite(1, 2, "print_start_doc: [%s] %s", name, PrintLastError());
    return r;
}

LONG print_new_page(HDC dc)
{
    return DevEscape(dc, DEVESC_NEWFRAME, 0, nullptr);
}

LONG print_end_doc(HDC dc)
{
    LONG r = DevEscape(dc, DEVESC_ENDDOC, 0, nullptr);
    // Runs on the print thread, after PrintMsg or PrintAddrBook may have returned 1, so the
    // failure is shown here instead of being returned to their caller.
    if (r != DEV_OK)
    {
        log_vwrite(1, 2, "print_end_doc: %s", PrintLastError());
        char text[400];
        std::snprintf(text, sizeof text, "The document could not be printed: %s", PrintLastError());
        error_box(text);
    }
    return r;
}

// Takes over the list whatever the outcome: it is freed here when the run is cancelled or the
// context fails, else by start_job or end_job. 1 means that the thread was started, not that the
// printing succeeded.
int PrintMsg(HWND owner, MessageList* list, int no_dialog, const char* queue)
{
    if (!list)
        return 0;
    // PRINT_COMPOSITION is a marker, not a list. It is replaced by null before anything could walk
    // or free it, and that null later tells the thread to print comp_file.
    bool composition = list == PRINT_COMPOSITION;
    if (composition)
        list = nullptr;
    PrintSelection s;
    if (!print_select_printer(owner, no_dialog, queue, "Print Full Header", &s))
    {
        MessageFreeList(list);
        return 0;
    }
    auto* job = new PrintJob;
    job->list = list;
    job->flag = s.option;
    if (composition)
    {
        // Copied on the calling thread before the job starts, so later typing in the window does
        // not change what is printed. Here owner is the composition's frame.
        job->comp_file = composition_copy(owner, &job->comp_acct);
        if (job->comp_file.empty())
        {
            delete job;
            return 0;
        }
    }
    job->dc = print_open_dc(s);
    if (!job->dc)
    {
        MessageFreeList(job->list);
        if (!job->comp_file.empty())
            DosDelete(job->comp_file.c_str());
        delete job;
        return 0;
    }
    return start_job(job, print_msg_thread) ? 1 : 0;
}

int PrintAddrBook(HWND owner, const std::vector<const AddrEntry*>& entries, int no_dialog, const char* queue)
{
    if (entries.empty())
        return 0;
    PrintSelection s;
    if (!print_select_printer(owner, no_dialog, queue, "Print One Address Per Page (Verbose)", &s))
        return 0;
    auto* job = new PrintJob;
    // The check box asks for one address per page while the flag asks for the table, so the value
    // is turned round. A run without the dialog has option 0 and prints the table.
    job->flag = s.option ? 0 : 1;
    // The entries belong to the address store and are read only under its lock. The thread works
    // on the copies and needs no lock of its own.
    AddrStoreReadLock();
    for (const AddrEntry* e : entries)
        job->addrs.push_back(print_addr_copy(e));
    AddrStoreReadUnlock();
    job->dc = print_open_dc(s);
    if (!job->dc)
    {
        delete job;
        return 0;
    }
    return start_job(job, print_addrbook_thread) ? 1 : 0;
}
