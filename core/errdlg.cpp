// The Error dialog, the Error List and the Reply Verification prompt.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/help.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/msgbox_internal.h"
#include "core/winops.h"
#include "platform/dos/dos.h"

namespace {

// Shows error dialogs, a list of errors and a reply prompt, and reports how the user answered. The
// error calls copy their texts into a heap record that run_error_dlg shows and frees, on the
// caller's thread or, for asynchronous notes with templates in use, on a new one. Templates give
// way to a plain message box when there is no display and this flag is off. The error list takes
// over its caller's text and runs on its own thread, while the reply prompt blocks its caller and
// keeps its data on the stack.
std::atomic<bool> g_use_templates{false};
// Milliseconds before a self-closing note goes away. Atomic because dialog threads read it while
// another thread may set it; a new value counts for dialogs opened later.
std::atomic<ULONG> g_close_ms{60000};

char* copy_or_null(const char* s)
{
    // Null stays null on purpose: the display code tests for it to choose its default texts.
    return s ? strdup(s) : nullptr;
}

void free_params(UtilsErrorDlgParams* p)
{
    if (!p)
        return;
    std::free(p->description);
    std::free(p->detail);
    std::free(p->detail_file);
    std::free(p->title);
    std::free(p);
}

// The record owns copies of all texts, so the caller's strings may go away as soon as this
// returns. Layout 0 is a question with OK and Cancel, layout 1 a note. A null result is accepted
// by both run_error_dlg and start_async.
UtilsErrorDlgParams* make_params(const char* title, const char* description, const char* detail,
                                 const char* detail_file, int layout, int auto_close)
{
    auto* p = static_cast<UtilsErrorDlgParams*>(std::calloc(1, sizeof(UtilsErrorDlgParams)));
    if (!p)
        return nullptr;
    p->owner = g_hwnd_main_frame ? g_hwnd_main_frame : HWND_DESKTOP;
    p->description = copy_or_null(description);
    p->detail = copy_or_null(detail);
    p->detail_file = copy_or_null(detail_file);
    p->title = copy_or_null(title);
    p->layout = layout;
    p->auto_close = auto_close;
    p->reserved = 1;
    return p;
}

// The whole text of a file (read in text mode); false when it cannot be opened.
bool read_text_file(const char* path, std::string* out)
{
    FILE* fp = path ? PlatFopen(path, "r") : nullptr;
    if (!fp)
        return false;
    char buf[4096];
    size_t n;
    // Appending by count keeps zero bytes in the string, though callers that pass c_str() show
    // only what precedes the first one.
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        out->append(buf, n);
    std::fclose(fp);
    return true;
}

// The detail text the dialog shows.
std::string detail_text(const UtilsErrorDlgParams* p)
{
    // A given detail wins over the file, even when it is "". The file is read when the dialog is
    // shown, not when the record is made, so it must still exist then; an empty file gives an
    // empty text, not "(No info)".
    if (p->detail)
        return p->detail;
    std::string text;
    if (p->detail_file && read_text_file(p->detail_file, &text))
        return text;
    return "(No info)";
}

bool use_templates()
{
    // With a display the templates are used whatever the flag says; the flag matters only when
    // headless.
    return g_use_templates.load() || !PmIsHeadless();
}

// Runs the dialog on the calling thread and frees the record: 1 when it ended with OK.
int run_error_dlg(UtilsErrorDlgParams* p)
{
    if (!p)
        return 0;
    int result = 0;
    if (use_templates())
    {
        // A negative value means no test answer is set and the real dialog runs. For a question an
        // answer above 0 counts as OK; a note gives 1 whatever the answer.
        if (int answer = utils_box_test_answer(); answer >= 0)
        {
            utils_box_report("Error", p->title ? p->title : p->description, p->description);
            result = p->layout == 0 ? answer > 0 : 1;
        }
        else
        {
            // Declared before the dialog call so that it lasts for the whole modal run.
            UtilsQueueScope queue;
            ULONG id = p->layout == 0 ? UTILS_DLG_ERROR : UTILS_DLG_ERROR_NOTE;
            // The record reaches WM_INITDLG as mp2. The dialog only borrows it, which works
            // because WinDlgBox returns after the dialog has ended and the record is freed later.
            result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, utils_error_dlg_proc, NULLHANDLE, id, p) == DID_OK;
        }
    }
    else
    {
        // Nobody can see the dialog: a message box with its texts is answered by the policy.
        const char* description = p->description ? p->description : "(No Description)";
        std::string detail = detail_text(p);
        std::string text = std::string(description) + ": " + detail;
        ULONG style = (p->layout == 0 ? MB_OKCANCEL : MB_OK) | MB_ERROR;
        // The noted texts avoid saying the description twice. With title "Send", description
        // "Failed" and no detail they are "Send" and "Failed: (No info)"; without the title they
        // are "Failed" and "(No info)".
        result = utils_message_box_noted(p->owner, p->title ? p->title : "Error", text.c_str(), style, "Error",
                                         p->title ? p->title : description,
                                         p->title ? text.c_str() : detail.c_str()) == MBID_OK;
    }
    // Both branches end here, so the record is gone on return and no caller may touch it again.
    free_params(p);
    return result;
}

void start_async(UtilsErrorDlgParams* p)
{
    if (!p)
        return;
    // Without a display the note is a box answered at once: the caller's thread takes it.
    if (!use_templates())
        run_error_dlg(p);
    else if (PlatBeginThread(utils_error_dlg_thread, 64 * 1024, p) < 0)
        free_params(p);
}

// Brings the window after the dialog in z-order to the top and activates it; false when there
// is none.
bool activate_next(HWND dlg)
{
    HWND next = WinQueryWindow(dlg, QW_NEXT);
    if (!next)
        return false;
    WinSetWindowPos(next, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE);
    return true;
}

// Shows a help panel through the program's help instance; nothing without one.
MRESULT show_help(ULONG panel)
{
    // The 0 returned tells the dialog procedures' caller that the help request was handled.
    if (g_help_instance)
        WinSendMsg(g_help_instance, HM_DISPLAY_HELP, MPFROMLONG(panel), MPFROMSHORT(HM_RESOURCEID));
    return 0;
}

// Lives on the stack of UtilsPromptReplyVerify; the dialog writes result through the pointer it
// was given.
struct ReplyVerifyData
{
    const char* first;
    const char* second;
    int result;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The Error dialog

MRESULT EXPENTRY utils_error_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Cases that break go on to WinDefDlgProc, which does the standard work such as ending the
    // dialog on a button; a case that returns skips it.
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto* p = static_cast<UtilsErrorDlgParams*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(hwnd, QWL_USER, p);
        if (!p)
            break;
        WinSetDlgItemText(hwnd, 110, p->description ? p->description : "(No Description)");
        if (p->title)
        {
            WinSetWindowText(hwnd, p->title);
            WinSetDlgItemText(hwnd, 104, p->title);
        }
        // The temporary string lasts until the end of this statement, so its c_str() is valid
        // during the call.
        WinSetDlgItemText(hwnd, 106, detail_text(p).c_str());
        utils_dlg_fit_text(hwnd, 110); // the whole description shows
        UtilsPositionWindow(hwnd, 7);
        // Set for the asynchronous notes only; the other dialogs wait for the user.
        if (p->auto_close)
            WinStartTimer(WinQueryAnchorBlock(hwnd), hwnd, UTILS_ERROR_DLG_TIMER, g_close_ms.load());
        break;
    }
    case WM_TIMER:
        if (SHORT1FROMMP(mp1) == UTILS_ERROR_DLG_TIMER)
        {
            // Stopped first so that no further tick arrives while the window is closing.
            WinStopTimer(WinQueryAnchorBlock(hwnd), hwnd, UTILS_ERROR_DLG_TIMER);
            WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
            return 0;
        }
        break;
    case WM_HELP:
        return show_help(12200);
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void utils_error_dlg_thread(void* params)
{
    // The thread takes over the record, and run_error_dlg frees it.
    run_error_dlg(static_cast<UtilsErrorDlgParams*>(params));
}

int UtilsErrorBox(const char* description, const char* detail)
{
    // Blocks until answered. 1 means OK; 0 covers Cancel as well as a record that could not be
    // allocated.
    return run_error_dlg(make_params(nullptr, description, detail, nullptr, 0, 0));
}

int UtilsErrorBoxTitle(const char* title, const char* description, const char* detail)
{
    return run_error_dlg(make_params(title, description, detail, nullptr, 0, 0));
}

int UtilsErrorBoxFile(const char* title, const char* description, const char* detail_file)
{
    return run_error_dlg(make_params(title, description, nullptr, detail_file, 0, 0));
}

void UtilsErrorNote(const char* description, const char* detail)
{
    // Layout 1 has nothing to decide, so the result is dropped, but the call still blocks until
    // the note is closed.
    run_error_dlg(make_params(nullptr, description, detail, nullptr, 1, 0));
}

void UtilsErrorNoteTitle(const char* title, const char* description, const char* detail)
{
    run_error_dlg(make_params(title, description, detail, nullptr, 1, 0));
}

void UtilsErrorNoteFile(const char* title, const char* description, const char* detail_file)
{
    run_error_dlg(make_params(title, description, nullptr, detail_file, 1, 0));
}

void UtilsErrorNoteAsync(const char* description, const char* detail)
{
    // The last argument makes the note close itself. The texts are copied before the call returns,
    // so the caller may release its own at once.
    start_async(make_params(nullptr, description, detail, nullptr, 1, 1));
}

void UtilsErrorNoteAsyncTitle(const char* title, const char* description, const char* detail)
{
    start_async(make_params(title, description, detail, nullptr, 1, 1));
}

void utils_error_dlg_use_templates(int on)
{
    g_use_templates = on != 0;
}

void utils_error_dlg_set_close_ms(ULONG ms)
{
    g_close_ms = ms;
}

// ---------------------------------------------------------------------------------------------
// The Error List

MRESULT EXPENTRY utils_error_list_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
        WinSetWindowText(hwnd, "Error List");
        WinSetDlgItemText(hwnd, 105, static_cast<const char*>(PVOIDFROMMP(mp2)));
        UtilsPositionWindow(hwnd, 9);
        break;
    case WM_COMMAND:
        // Done before the default handling ends the dialog, while its place in the z-order can
        // still be asked for.
        if (SHORT1FROMMP(mp1) == DID_OK)
            activate_next(hwnd);
        break;
    case WM_CLOSE:
        // With another window behind it the close goes on to the default handling; otherwise
        // WM_QUIT is sent instead and that handling is skipped.
        if (!activate_next(hwnd))
        {
            WinSendMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
            return 0;
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void utils_error_list_thread(void* text)
{
    {
        // The inner block ends the queue scope before the text is freed, and the text must outlast
        // the dialog that shows it.
        UtilsQueueScope queue;
        WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, utils_error_list_dlg_proc, NULLHANDLE, UTILS_DLG_ERROR_LIST, text);
    }
    std::free(text);
}

void UtilsShowErrorList(char* text)
{
    if (!text)
        return;
    // Ownership of text passes to this call: it must come from malloc, and the caller may not use
    // it afterwards. The thread frees it, or this line's failure branch does when no thread
    // starts.
    if (PlatBeginThread(utils_error_list_thread, 64 * 1024, text) < 0)
        std::free(text);
}

// ---------------------------------------------------------------------------------------------
// Prompts

MRESULT EXPENTRY utils_reply_verify_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto* d = static_cast<ReplyVerifyData*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(hwnd, QWL_USER, d);
        if (d)
        {
            // The order is crossed: second goes to item 104, the button whose group is queried on
            // OK, and first to item 105.
            WinSetDlgItemText(hwnd, 104, d->second ? d->second : "");
            WinSetDlgItemText(hwnd, 105, d->first ? d->first : "");
        }
        UtilsPositionWindow(hwnd, 9);
        break;
    }
    case WM_COMMAND:
        // The choice must be read here, while the buttons still exist; the default handling that
        // follows ends the dialog.
        if (SHORT1FROMMP(mp1) == DID_OK)
            if (auto* d = static_cast<ReplyVerifyData*>(WinQueryWindowPtr(hwnd, QWL_USER)))
                d->result = (int)(intptr_t)WinSendDlgItemMsg(hwnd, 104, BM_QUERYCHECKINDEX, MPVOID, MPVOID);
        break;
    case WM_HELP:
        return show_help(12300);
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

int UtilsPromptReplyVerify(const char* first, const char* second)
{
    // Starts at -1, so an OK that finds no data pointer still reports no choice.
    ReplyVerifyData data{first, second, -1};
    ULONG r;
    {
        UtilsQueueScope queue;
        HWND top = WinQueryWindow(HWND_DESKTOP, QW_TOP);
        r = WinDlgBox(HWND_DESKTOP, top, utils_reply_verify_dlg_proc, NULLHANDLE, UTILS_DLG_REPLY_VERIFY, &data);
    }
    // The index counts from 0, so OK with the first button checked gives 0. Callers must compare
    // with -1 to detect a cancelled prompt, not test for zero.
    return r == DID_OK ? data.result : -1;
}
