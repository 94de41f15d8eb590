// Message boxes: questions, information and FYI boxes, Verify1, and the box log hook.
#include "core/msgbox.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/msgbox_internal.h"
#include "platform/dos/dos.h"

namespace {

std::atomic<int> g_test_answer{-1};

// Boxes answered without a display reach the program log from the start of the program.
const bool g_hook_set = (PmSetBoxLogHook(utils_box_log_hook), true);

// What the log line of the box that the calling thread shows names: its kind, and the caption
// and text it is logged with.
struct BoxNote
{
    const char* kind;
    const char* caption;
    const char* text;
};
thread_local const BoxNote* t_note = nullptr;

const char* kind_of(ULONG style)
{
    switch (style & MB_ICONMASK)
    {
    case MB_ICONQUESTION:
        return "Question";
    case MB_ICONHAND:
        return "Error";
    case MB_ICONEXCLAMATION:
        return "Warning";
    default:
        return "Information";
    }
}

// The answer a test set, as the button of the box's set.
ULONG test_mbid(ULONG style, int answer)
{
    ULONG buttons = style & MB_BUTTONMASK;
    bool yes_no = buttons == MB_YESNO || buttons == MB_YESNOCANCEL;
    if (answer > 0)
        return yes_no ? MBID_YES : MBID_OK;
    if (yes_no)
        return MBID_NO;
    return buttons == MB_OK ? MBID_OK : MBID_CANCEL;
}

} // namespace

UtilsQueueScope::UtilsQueueScope()
{
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
}

UtilsQueueScope::~UtilsQueueScope()
{
    if (hmq)
        WinDestroyMsgQueue(hmq);
    if (hab)
        WinTerminate(hab);
}

int utils_box_test_answer()
{
    return g_test_answer.load();
}

void utils_box_report(const char* kind, const char* caption, const char* text)
{
    (void)g_hook_set;
    std::fprintf(stderr, "corvel: %s: %s: %s\n", kind, caption ? caption : "", text ? text : "");
    if (!log_is_writer_thread()) // the writer's own failures must not queue lines again
        log_vwrite(1, 3, "%s [%s]: %s", kind, caption ? caption : "", text ? text : "");
}

void utils_box_log_hook(const char* title, const char* text)
{
    if (log_is_writer_thread())
        return;
    if (const BoxNote* n = t_note)
        log_vwrite(1, 3, "%s [%s]: %s", n->kind, n->caption ? n->caption : "", n->text ? n->text : "");
    else
        log_vwrite(1, 3, "Dialog [%s]: %s", title ? title : "", text ? text : "");
}

void UtilsBoxSetTestAnswer(int answer)
{
    g_test_answer.store(answer < 0 ? -1 : answer);
}

ULONG utils_message_box_noted(HWND owner, const char* caption, const char* text, ULONG style, const char* kind,
                              const char* log_caption, const char* log_text)
{
    int answer = g_test_answer.load();
    if (answer >= 0)
    {
        utils_box_report(kind, log_caption, log_text);
        return test_mbid(style, answer);
    }
    BoxNote note{kind, log_caption, log_text};
    const BoxNote* outer = t_note;
    t_note = &note;
    ULONG r;
    {
        UtilsQueueScope queue;
        r = WinMessageBox(HWND_DESKTOP, owner ? owner : HWND_DESKTOP, text, caption, UTILS_BOX_ID, style | MB_MOVEABLE);
    }
    t_note = outer;
    return r;
}

ULONG utils_message_box(HWND owner, const char* caption, const char* text, ULONG style)
{
    return utils_message_box_noted(owner, caption, text, style, kind_of(style), caption, text);
}

int UtilsAskOkCancel(HWND owner, const char* caption, const char* text)
{
    return utils_message_box(owner, caption, text, MB_OKCANCEL | MB_ICONQUESTION) == MBID_OK ? 1 : 0;
}

int UtilsAskYesNo(HWND owner, const char* caption, const char* text, int with_cancel)
{
    ULONG r = utils_message_box(owner, caption, text, (with_cancel ? MB_YESNOCANCEL : MB_YESNO) | MB_ICONQUESTION);
    if (r == MBID_YES)
        return 1;
    if (with_cancel && r == MBID_CANCEL)
        return -1;
    return 0;
}

int UtilsInfoBox(const char* caption, const char* text)
{
    return utils_message_box(HWND_DESKTOP, caption, text, MB_OK | MB_INFORMATION) == MBID_OK ? 1 : 0;
}

int Verify1(HWND owner, const char* caption, const char* file, void* ignored)
{
    (void)ignored;
    FILE* fp = file ? PlatFopen(file, "r") : nullptr;
    if (!fp)
    {
        log_io_error(file ? errno : EINVAL, "Verify1", file);
        return 0;
    }
    char line[1024] = "";
    if (!std::fgets(line, sizeof line, fp))
        line[0] = '\0';
    std::fclose(fp);
    line[std::strcspn(line, "\r\n")] = '\0';
    return UtilsAskOkCancel(owner, caption, line);
}

void utils_fyi_thread(void* arg)
{
    char* both = static_cast<char*>(arg);
    std::string caption = both;
    std::string text = "FYI";
    if (size_t bar = caption.find('|'); bar != std::string::npos)
    {
        text = caption.substr(bar + 1);
        caption.resize(bar);
    }
    std::free(both);
    utils_message_box(HWND_DESKTOP, caption.c_str(), text.c_str(), MB_OK | MB_INFORMATION);
}

void UtilsFyiBoxAsync(const char* caption, const char* text)
{
    std::string both = std::string(caption ? caption : "FYI") + "|" + (text ? text : "(No prompt supplied)");
    char* arg = strdup(both.c_str());
    if (!arg)
        return;
    // Without a display the box is answered at once: the caller's thread takes it, so its log
    // line keeps its place among the caller's.
    if (PmIsHeadless())
        utils_fyi_thread(arg);
    else if (PlatBeginThread(utils_fyi_thread, 8 * 1024, arg) < 0)
        std::free(arg);
}
