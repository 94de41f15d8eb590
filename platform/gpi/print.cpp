// Printer queues and printer device contexts: the system's CUPS queues and the PDF-file queue;
// each document is a PDF made with Qt's PDF writer, then handed to CUPS or renamed into place.
#include <QPageSize>
#include <QPdfWriter>

#include <cups/cups.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpi/gpi_internal.h"
#include "platform/handle_table.h"
#include "platform/pm/pm_internal.h"

namespace {

// Pages have 100 pixels to the inch: a space in 1/100 inch draws on whole pixels, so lines and
// borders one unit apart never merge.
constexpr int kDpi = 100;

// Opens printer device contexts and turns each document drawn on one into a PDF file. A context is
// found by handle in a mutex-guarded table, and escapes drive it: start a document, step to
// further pages, then end or abort it. Drawing code gets the painter while a document is open, and
// the writer pointer marks that state. Ending a document renames the work file to the target or
// submits it to CUPS, while aborting or closing deletes it. Failures mostly leave a message in a
// per-thread string.
struct Dc
{
    std::string queue;     // as the queue list spells it
    bool pdf_file = false; // the PDF-file queue
    std::string target;    // the PDF file it writes
    int copies = 1;
    std::string form;      // the paper's name for CUPS
    QPageSize page;
    std::string work;      // the document being made
    int done = 0;          // documents finished
    // Serves as the PDF's title and as the CUPS job name.
    std::string title;
    std::unique_ptr<QPdfWriter> writer;
    // Declared after the writer so that it is destroyed first: a painter must not outlive the
    // device it paints on.
    std::unique_ptr<QPainter> painter;
};

struct Table
{
    // Guards the handle table only, not the fields of a context.
    std::mutex mu;
    PlatHandleTable<std::shared_ptr<Dc>> dc{PLAT_HANDLE_DC};
};

Table& table()
{
    // Never deleted, so the table stays usable for threads still running while the process exits.
    static Table* t = new Table;
    return *t;
}

thread_local std::string t_error;

std::shared_ptr<Dc> dc_of(HDC hdc)
{
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    // The shared pointer is copied under the lock, so a context stays alive for its caller even if
    // DevCloseDC removes the handle meanwhile.
    std::shared_ptr<Dc>* p = t.dc.get(hdc);
    return p ? *p : nullptr;
}

void copy_out(char* out, size_t cb, const std::string& s)
{
    // snprintf cuts and terminates: "Letter" into 4 bytes gives "Let". A size of 0 writes nothing.
    if (cb)
        snprintf(out, cb, "%s", s.c_str());
}

// The CUPS queues (instances left out), the default one first among equals as CUPS keeps it.
std::vector<PrintQueue> cups_queues()
{
    std::vector<PrintQueue> all;
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < n; i++)
    {
        if (dests[i].instance)
            continue;
        PrintQueue q{};
        copy_out(q.szName, sizeof q.szName, dests[i].name);
        const char* info = cupsGetOption("printer-info", dests[i].num_options, dests[i].options);
        copy_out(q.szComment, sizeof q.szComment, info ? info : "");
        q.fDefault = dests[i].is_default ? TRUE : FALSE;
        all.push_back(q);
    }
    // The names and options belong to this array, so it is freed only after they were copied into
    // the queue records.
    cupsFreeDests(n, dests);
    return all;
}

// The PDF queue is added last and unconditionally, so the list is never empty, even when CUPS
// reports no queues.
std::vector<PrintQueue> all_queues()
{
    std::vector<PrintQueue> all = cups_queues();
    PrintQueue pdf{};
    copy_out(pdf.szName, sizeof pdf.szName, PRINT_PDF_QUEUE);
    copy_out(pdf.szComment, sizeof pdf.szComment, "PDF File");
    all.push_back(pdf);
    return all;
}

// Tries each page size Qt knows and compares its key and its name without regard to case, so "a4"
// finds A4. A null, empty or unknown form gives Letter.
QPageSize page_of(const char* form)
{
    if (form && *form)
        for (int id = 0; id <= (int)QPageSize::LastPageSize; id++)
        {
            QPageSize p((QPageSize::PageSizeId)id);
            if (!strcasecmp(p.key().toUtf8().constData(), form) || !strcasecmp(p.name().toUtf8().constData(), form))
                return p;
        }
    return QPageSize(QPageSize::Letter);
}

// A new empty file of a unique name "<dir>/.corvel-print-XXXXXX.pdf" ("" on failure).
std::string work_file(const std::string& dir)
{
    std::string name = dir + "/.corvel-print-XXXXXX.pdf";
    // The 4 is the length of ".pdf", which mkstemps must leave alone while it fills in the X
    // characters.
    int fd = mkstemps(name.data(), 4);
    if (fd < 0)
        return std::string();
    // Only the name is needed: the file stays on disk to reserve it, and the PDF writer opens it
    // again by name.
    close(fd);
    return name;
}

// "a/b.pdf" gives "a", "/b.pdf" gives "/" and "b.pdf" gives ".".
std::string dir_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash ? path.substr(0, slash) : "/";
}

std::string temp_dir()
{
    const char* d = getenv("TMPDIR");
    return d && *d ? d : "/tmp";
}

// The painter must end before its writer goes. Ending it completes the PDF, so this runs before
// the file is renamed or sent. Calling it with nothing open does nothing.
void end_writer(Dc& d)
{
    if (d.painter)
        d.painter->end();
    d.painter.reset();
    d.writer.reset();
}

// The writer is closed before its file is deleted. Clearing the name makes a second call harmless.
void drop_work(Dc& d)
{
    end_writer(d);
    if (!d.work.empty())
        unlink(d.work.c_str());
    d.work.clear();
}

LONG start_doc(Dc& d, const char* name)
{
    if (d.writer)
    {
        t_error = "a document is already open";
        return DEVESC_ERROR;
    }
    d.title = name ? name : "";
    // A PDF-file document is made in its target's directory, because rename cannot move a file to
    // another file system.
    d.work = work_file(d.pdf_file ? dir_of(d.target) : temp_dir());
    if (d.work.empty())
    {
        t_error = "cannot make a work file";
        return DEVESC_ERROR;
    }
    gpi_need_gui();
    d.writer = std::make_unique<QPdfWriter>(QString::fromStdString(d.work));
    // The same resolution as in gpi_dc_page_pixels, and no margins below, so that drawing
    // coordinates cover the whole page: Letter is 850 by 1100 pixels.
    d.writer->setResolution(kDpi);
    d.writer->setPageSize(d.page);
    d.writer->setPageMargins(QMarginsF(0, 0, 0, 0));
    d.writer->setTitle(QString::fromUtf8(d.title.c_str()));
    d.writer->setCreator("Corvel");
    d.painter = std::make_unique<QPainter>();
    // Starting the painter also starts the first page, so DEVESC_NEWFRAME is needed only between
    // pages.
    if (!d.painter->begin(d.writer.get()))
    {
        drop_work(d);
        t_error = "cannot write the document";
        return DEVESC_ERROR;
    }
    return DEV_OK;
}

// The name of a context's document n (2, 3, ...) beside its PDF file: "-n" before the extension.
std::string numbered(const std::string& path, int n)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot counts as an extension only inside the last path part and not as its first character.
    // "out.pdf" gives "out-2.pdf", "a.d/out" gives "a.d/out-2" and ".pdf" gives ".pdf-2". Without
    // a slash, slash + 1 wraps to 0, which covers the last case.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

LONG end_doc(Dc& d)
{
    if (!d.writer)
    {
        t_error = "no document is open";
        return DEVESC_ERROR;
    }
    end_writer(d);
    if (d.pdf_file)
    {
        // The first document takes the target name itself. With one done, the next is number 2. A
        // failed rename leaves the count alone, so the number is used again.
        std::string target = d.done ? numbered(d.target, d.done + 1) : d.target;
        // An existing file of the target name is replaced in one step, so a half-written PDF never
        // appears there.
        if (rename(d.work.c_str(), target.c_str()) != 0)
        {
            t_error = "cannot write " + target;
            drop_work(d);
            return DEVESC_ERROR;
        }
        // The work name no longer exists, so drop_work must have nothing left to delete.
        d.work.clear();
        d.done++;
        return DEV_OK;
    }
    cups_option_t* opts = nullptr;
    int nopt = cupsAddOption("copies", std::to_string(d.copies).c_str(), 0, &opts);
    if (!d.form.empty())
        nopt = cupsAddOption("media", d.form.c_str(), nopt, &opts);
    // Returns the job number, or 0 on failure. The file's contents have been sent by then, so the
    // work file can be deleted either way.
    int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, d.queue.c_str(), d.work.c_str(), d.title.c_str(), nopt, opts);
    cupsFreeOptions(nopt, opts);
    if (job <= 0)
        t_error = cupsLastErrorString() ? cupsLastErrorString() : "the queue refused the job";
    drop_work(d);
    return job > 0 ? DEV_OK : DEVESC_ERROR;
}

} // namespace

QPainter* gpi_dc_painter(HDC hdc)
{
    std::shared_ptr<Dc> d = dc_of(hdc);
    // The pointer is valid only until the document ends, is aborted or its context is closed, so
    // it should be fetched anew for each use.
    return d ? d->painter.get() : nullptr;
}

QSize gpi_dc_page_pixels(HDC hdc)
{
    std::shared_ptr<Dc> d = dc_of(hdc);
    return d ? d->page.sizePixels(kDpi) : QSize();
}

// Returns the count of all queues even when fewer fit, so a call with a null array tells the size
// to allocate.
ULONG PrintEnumQueues(PrintQueue* aQueues, ULONG cMax)
{
    std::vector<PrintQueue> all = all_queues();
    for (ULONG i = 0; aQueues && i < cMax && i < all.size(); i++)
        aQueues[i] = all[i];
    return (ULONG)all.size();
}

BOOL PrintQueryForm(const char* pszQueue, char* pszForm, ULONG cb)
{
    t_error.clear();
    if (!pszQueue || !pszForm || !cb)
        return FALSE;
    if (!strcasecmp(pszQueue, PRINT_PDF_QUEUE))
    {
        copy_out(pszForm, cb, "Letter");
        return TRUE;
    }
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t* dest = nullptr;
    for (int i = 0; i < n && !dest; i++)
        if (!dests[i].instance && !strcasecmp(dests[i].name, pszQueue))
            dest = &dests[i];
    BOOL ok = FALSE;
    if (dest)
    {
        // The queue's media default as its destination tells it, else as its capabilities do.
        std::string media;
        if (const char* v = cupsGetOption("media", dest->num_options, dest->options))
            media = v;
        else if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest))
        {
            cups_size_t size{};
            if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size))
                media = size.media;
            cupsFreeDestInfo(info);
        }
        // The option may list several values, such as a size and a tray. Only the part before the
        // first comma is kept.
        media = media.substr(0, media.find(','));
        if (!media.empty())
        {
            // Turns a standard size name into the short one where there is one:
            // "na_letter_8.5x11in" becomes "Letter", which page_of can match. Other names pass
            // through unchanged.
            pwg_media_t* m = pwgMediaForPWG(media.c_str());
            copy_out(pszForm, cb, m && m->ppd ? m->ppd : media);
            ok = TRUE;
        }
    }
    if (!ok)
        t_error = std::string("no form for queue ") + pszQueue;
    // dest points into this array, so it is freed only here, after the last use.
    cupsFreeDests(n, dests);
    return ok;
}

BOOL PrintQueryDefaultQueue(char* pszName, ULONG cb)
{
    if (!pszName || !cb)
        return FALSE;
    std::vector<PrintQueue> all = all_queues();
    // With no queue marked as default the first one is taken. front() is valid because all_queues
    // always adds the PDF queue.
    const PrintQueue* pick = &all.front();
    for (const PrintQueue& q : all)
        if (q.fDefault)
        {
            pick = &q;
            break;
        }
    copy_out(pszName, cb, pick->szName);
    return TRUE;
}

HDC DevOpenDC(const char* pszQueue, const char* pszFile, LONG lCopies, const char* pszForm)
{
    t_error.clear();
    if (!pszQueue || !*pszQueue)
    {
        t_error = "no queue";
        return 0;
    }
    auto d = std::make_shared<Dc>();
    if (!strcasecmp(pszQueue, PRINT_PDF_QUEUE))
    {
        if (!pszFile || !*pszFile)
        {
            t_error = "no PDF file named";
            return 0;
        }
        d->queue = PRINT_PDF_QUEUE;
        d->pdf_file = true;
        d->target = pszFile;
    }
    else
    {
        for (const PrintQueue& q : cups_queues())
            if (!strcasecmp(q.szName, pszQueue))
                d->queue = q.szName;
        // Still empty means that no CUPS queue matched. A match stores the name as CUPS spells it,
        // whatever case the caller used.
        if (d->queue.empty())
        {
            t_error = std::string("no printer queue ") + pszQueue;
            return 0;
        }
    }
    // The PDF writer and the fonts need the application: made here, on the opening thread,
    // before a print thread draws while this one paints windows.
    gpi_need_gui();
    // 0 or a negative count becomes 1, and 500 becomes 99.
    d->copies = std::clamp<LONG>(lCopies, 1, 99);
    d->form = pszForm ? pszForm : "";
    d->page = page_of(pszForm);
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    HDC h = t.dc.add(d);
    if (!h)
        t_error = "too many device contexts";
    return h;
}

BOOL DevCloseDC(HDC hdc)
{
    std::shared_ptr<Dc> d;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lk(t.mu);
        if (!t.dc.remove(hdc, &d))
            return FALSE;
    }
    // Runs after the lock is released, since it does file work. An unfinished document is
    // discarded, while finished PDF files stay.
    drop_work(*d);
    return TRUE;
}

LONG DevEscape(HDC hdc, LONG lCode, LONG lInCount, const char* pbInData)
{
    t_error.clear();
    std::shared_ptr<Dc> d = dc_of(hdc);
    if (!d)
    {
        t_error = "not a device context";
        return DEVESC_ERROR;
    }
    switch (lCode)
    {
    case DEVESC_STARTDOC:
        // With a positive length the title need not be terminated: it ends at that length or at an
        // earlier zero byte. The temporary string lives until start_doc returns, which has copied
        // it by then.
        return start_doc(*d, pbInData ? std::string(pbInData, lInCount > 0 ? strnlen(pbInData, lInCount)
                                                                            : strlen(pbInData))
                                              .c_str()
                                        : "");
    case DEVESC_NEWFRAME:
        if (!d->writer)
        {
            t_error = "no document is open";
            return DEVESC_ERROR;
        }
        return d->writer->newPage() ? DEV_OK : DEVESC_ERROR;
    case DEVESC_ENDDOC:
        return end_doc(*d);
    case DEVESC_ABORTDOC:
        // Succeeds without an open document too.
        drop_work(*d);
        return DEV_OK;
    }
    t_error = "unknown escape";
    return DEVESC_ERROR;
}

const char* PrintLastError()
{
    // The text belongs to the calling thread and can change with its next print call, so a caller
    // that keeps it must copy it.
    return t_error.c_str();
}
