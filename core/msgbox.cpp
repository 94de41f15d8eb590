// Error dialog and message boxes. Without a window layer a box is answered by its default
// button; its text goes to standard error and to the program log.
#include "core/msgbox.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "core/log.h"

namespace {

std::atomic<int> g_test_answer{-1};

int headless_box(const char* kind, const char* caption, const char* text)
{
    std::fprintf(stderr, "corvel: %s: %s: %s\n", kind, caption ? caption : "", text ? text : "");
    if (!log_is_writer_thread()) // the writer's own failures must not queue lines again
        log_vwrite(1, 3, "%s [%s]: %s", kind, caption ? caption : "", text ? text : "");
    int answer = g_test_answer.load();
    return answer >= 0 ? answer : 1;
}

// The description of an Error dialog, followed by ": " and its detail when it has one.
std::string dialog_text(const char* description, const char* detail)
{
    std::string s = description ? description : "(No Description)";
    if (detail)
        s.append(": ").append(detail);
    return s;
}

} // namespace

int UtilsErrorBox(const char* description, const char* detail)
{
    return headless_box("Error", description, detail);
}

int UtilsInfoBox(const char* caption, const char* text)
{
    return headless_box("Information", caption, text);
}

void UtilsFyiBoxAsync(const char* caption, const char* text)
{
    headless_box("Information", caption ? caption : "FYI", text ? text : "(No prompt supplied)");
}

int UtilsAskOkCancel(unsigned long owner, const char* caption, const char* text)
{
    (void)owner;
    return headless_box("Question", caption, text); // OK is the default button
}

int UtilsErrorBoxTitle(const char* title, const char* description, const char* detail)
{
    return headless_box("Error", title, dialog_text(description, detail).c_str());
}

void UtilsErrorNoteTitle(const char* title, const char* description, const char* detail)
{
    headless_box("Error", title, dialog_text(description, detail).c_str());
}

void UtilsErrorNoteAsync(const char* description, const char* detail)
{
    headless_box("Error", "Error", dialog_text(description, detail).c_str());
}

void UtilsBoxSetTestAnswer(int answer)
{
    g_test_answer.store(answer < 0 ? -1 : answer);
}
