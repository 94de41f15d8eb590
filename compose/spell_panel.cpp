// The composition's side of a spell check, on its controls: the body (4600), the subject
// (4401), the suggestion list (4910), the replacement field (4917) and the status line (4700).
// Showing and hiding the panel (the layout) stays with the composition window, through the
// function it installs with SpellPanelSetShow.
#include "compose/spell_panel.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "compose/spell.h"
#include "core/log.h"
#include "core/mletext.h"
#include "core/version.h"
#include "store/acct.h"

namespace {

// Control ids of the composition window, the command that removes a temporary body, and the text
// limit of window_text, whose buffer adds one byte for the NUL.
enum
{
    ID_SUBJECT = 4401,
    ID_BODY = 4600,
    ID_STATUS = 4700,
    ID_LIST = 4910,
    ID_FIELD = 4917,
    ID_DESTROY_BODY = 5010,
    TEXT_MAX = 256,
};

// Null until SpellPanelInit sets it, and it may stay null, so each call tests it first.
void (*g_show)(HWND client, int show) = nullptr;
// Guards g_shown: SpellCheckStart gives each check a thread of its own, so checks of several
// windows can reach the set at once.
std::mutex g_shown_lock;
std::set<HWND> g_shown; // compositions whose panel is shown

std::string window_text(HWND w)
{
    char buf[TEXT_MAX + 1] = "";
    WinQueryWindowText(w, sizeof buf, buf);
    return buf;
}

// Compares only the prefix's length and ignores ASCII case, so "re: plan" matches "RE:"; a text
// shorter than the prefix does not match.
bool starts_no_case(const std::string& t, const char* prefix)
{
    return strncasecmp(t.c_str(), prefix, std::strlen(prefix)) == 0;
}

void get_texts(SpellSession* s)
{
    HWND client = s->window;
    // Must come before the body is looked up: in outside-editor mode this call makes the control
    // that is read below.
    if (g_show)
        g_show(client, SPELL_PANEL_BODY);
    UtilsMleExport req{};
    req.control = WinWindowFromID(client, ID_BODY);
    // The exported text is a malloc block owned here; a null result is checked as an empty body.
    char* body = UtilsMleExportText(&req);
    s->text = body ? body : "";
    std::free(body);
    s->adjustment = 0;
    s->subject.clear();
    // With a selection, only that part is checked. Its start becomes the adjustment, since offsets
    // in the text count from 0: a word at 5 in a selection starting at 100 stands at 105 in the
    // window. The subject stays empty and so is skipped.
    if (req.selection_used)
    {
        s->adjustment = (int)LONGFROMMR(WinSendMsg(req.control, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), 0));
        return;
    }
    std::string subject = window_text(WinWindowFromID(client, ID_SUBJECT));
    // With the account's skip_quote set, the subject of a reply or forward is left out and only
    // the body is checked.
    if (s->acct && s->acct->skip_quote && (starts_no_case(subject, "RE:") || starts_no_case(subject, "FWD:")))
        return;
    s->subject = subject;
}

void select_word(SpellSession* s)
{
    HWND client = s->window;
    HWND subject = WinWindowFromID(client, ID_SUBJECT);
    HWND body = WinWindowFromID(client, ID_BODY);
    if (s->current_in_subject)
    {
        WinSetFocus(HWND_DESKTOP, subject);
        WinSendMsg(subject, EM_SETSEL, MPFROM2SHORT(s->sel_start, s->sel_end), 0);
        return;
    }
    WinSendMsg(subject, EM_SETSEL, MPFROM2SHORT(0, 0), 0);
    // The body is disabled while the panel is up, so that typing cannot shift the offsets; it is
    // enabled just long enough to take the focus and the selection.
    WinEnableWindow(body, TRUE);
    WinSetFocus(HWND_DESKTOP, body);
    WinSendMsg(body, MLM_SETSEL, MPFROMLONG(s->sel_start), MPFROMLONG(s->sel_end));
    WinEnableWindow(body, FALSE);
}

int ask(SpellSession* s)
{
    HWND client = s->window;
    bool first;
    {
        std::lock_guard<std::mutex> lock(g_shown_lock);
        // True only for the first question of a check, so the panel is laid out once; done()
        // removes the entry again. The lock is released before g_show runs.
        first = g_shown.insert(client).second;
    }
    if (first && g_show)
        g_show(client, SPELL_PANEL_SHOW);
    log_vwrite(4, 1, "CompWinSpellAsk: word at [%d]", s->sel_start);
    select_word(s);
    HWND list = WinWindowFromID(client, ID_LIST);
    // Entry 0 is the unknown word itself, so the first real suggestion is entry 1: with "teh",
    // "the", "tea" the field starts as "the" and list item 1 is selected.
    WinSetWindowText(WinWindowFromID(client, ID_FIELD), s->sugg.size() > 1 ? s->sugg[1].c_str() : "");
    WinSendMsg(list, LM_DELETEALL, 0, 0);
    for (const std::string& w : s->sugg)
        WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(w.c_str()));
    if (s->sugg.size() > 1)
        WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
    if (!s->current_in_subject)
        WinSetFocus(HWND_DESKTOP, list);
    // The decision is carried out inside this call, and replace() may read the field then, so list
    // and field are cleared only afterwards.
    int stop = SpellWaitDecision(s);
    WinSendMsg(list, LM_DELETEALL, 0, 0);
    WinSetWindowText(WinWindowFromID(client, ID_FIELD), "");
    return stop;
}

void replace(SpellSession* s, const char* text, int all)
{
    HWND client = s->window;
    std::string repl = text ? text : window_text(WinWindowFromID(client, ID_FIELD));
    if (s->current_in_subject)
    {
        HWND subject = WinWindowFromID(client, ID_SUBJECT);
        std::string t = window_text(subject);
        // Both ends are clamped to the subject's length, as substr throws when it starts past the
        // end. "Teh plan" with 0 to 3 and "The" gives "The plan".
        size_t a = std::min((size_t)std::max(s->sel_start, 0), t.size());
        size_t b = std::min((size_t)std::max(s->sel_end, s->sel_start), t.size());
        WinSetWindowText(subject, (t.substr(0, a) + repl + t.substr(b)).c_str());
    }
    else
    {
        HWND body = WinWindowFromID(client, ID_BODY);
        WinEnableWindow(body, TRUE);
        WinSendMsg(body, MLM_SETSEL, MPFROMLONG(s->sel_start), MPFROMLONG(s->sel_end));
        WinSendMsg(body, MLM_INSERT, MPFROMP(repl.c_str()), 0);
        WinEnableWindow(body, FALSE);
    }
    // Only a replacement taken from the field is reported back to the session; a text passed in
    // came from the session itself.
    if (!text)
        SpellNoteReplacement(s, repl.c_str(), all);
}

void progress(HWND client, int percent)
{
    char text[64];
    if (percent < 100)
        std::snprintf(text, sizeof text, " Checking spelling...%d%%", percent);
    else
        std::snprintf(text, sizeof text, " Welcome to the message composer");
    WinSetWindowText(WinWindowFromID(client, ID_STATUS), text);
}

void done(HWND client)
{
    progress(client, 100);
    // Outside-editor mode: the temporary body goes (its text kept) and the subject has the focus.
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(ID_DESTROY_BODY), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    // Looked up after the command has been handled, because a temporary body is gone by then and
    // the focus falls to the subject.
    HWND focus = WinWindowFromID(client, ID_BODY);
    if (!focus)
        focus = WinWindowFromID(client, ID_SUBJECT);
    bool shown;
    {
        std::lock_guard<std::mutex> lock(g_shown_lock);
        // Tells whether anything was asked, and clears the entry so that the next check of this
        // window shows the panel again.
        shown = g_shown.erase(client) > 0;
    }
    if (!shown)
    {
        // Nothing was asked: a check the user started says that it found nothing.
        SpellSession* s = SpellSessionFor(client);
        // The session can still be found here because it stays registered until this step returns;
        // a check started by a send ends without a message.
        if (s && s->from_command)
            WinMessageBox(HWND_DESKTOP, client, "Spell Check Complete!", VersionGetProductName(), 0,
                          MB_OK | MB_INFORMATION);
        WinSetFocus(HWND_DESKTOP, focus);
        return;
    }
    HWND body = WinWindowFromID(client, ID_BODY);
    WinEnableWindow(body, TRUE);
    WinSendMsg(body, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    WinSendMsg(WinWindowFromID(client, ID_SUBJECT), EM_SETSEL, MPFROM2SHORT(0, 0), 0);
    WinSetFocus(HWND_DESKTOP, focus);
    if (g_show)
        g_show(client, SPELL_PANEL_HIDE);
}

// In the member order of SpellCompOps; static, so the address handed out stays valid for the whole
// run.
const SpellCompOps kPanelOps = {get_texts, ask, replace, progress, done};

} // namespace

void SpellPanelInit(void (*show)(HWND client, int show))
{
    // Set before the operations are installed, since a check can start once they are and would
    // call it.
    g_show = show;
    SpellSetCompOps(&kPanelOps);
}
