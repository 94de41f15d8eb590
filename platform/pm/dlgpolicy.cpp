// Modal dialogs without a display: the headless switch, the policy that answers them, scripted
// answers for tests, the box log hook, and the guard that ends a dialog its procedure keeps open.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg_internal.h"

namespace {

std::atomic<bool> g_headless{true};
std::atomic<void (*)(const char*, const char*)> g_hook{nullptr};

// How much of a dialog's texts a report carries.
constexpr size_t kMaxReport = 4000;
// Rounds of its queue a dialog gets to end after its answer before it is dismissed.
constexpr int kGuardRounds = 3;

struct Answer
{
    enum Kind
    {
        BOX,    // message box by caption: press button
        BUTTON, // any dialog by id: press button
        FN,     // any dialog by id: run fn
        FILE,   // file dialog by title: choose path or cancel
    };
    Kind kind = BOX;
    bool any = true; // BOX, FILE: any title; BUTTON, FN: any id
    std::string title;
    ULONG id = 0;
    ULONG button = 0;
    void (*fn)(HWND, void*) = nullptr;
    void* ctx = nullptr;
    bool cancel = false;
    std::string path;
};

std::mutex& answers_mutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::deque<Answer>& answers()
{
    static std::deque<Answer>* a = new std::deque<Answer>;
    return *a;
}

void add_answer(Answer a)
{
    std::lock_guard<std::mutex> g(answers_mutex());
    answers().push_back(std::move(a));
}

// What the policy and the scripts look at in a dialog.
struct DlgInfo
{
    bool ours = false; // made by the layer (template, message box, file dialog)
    PmDlgData::Kind kind = PmDlgData::TEMPLATE;
    ULONG id = 0;
    std::string title;
    std::string texts;
    ULONG def_button = 0;
};

bool take_answer(const DlgInfo& d, Answer* out)
{
    std::lock_guard<std::mutex> g(answers_mutex());
    auto& q = answers();
    for (auto it = q.begin(); it != q.end(); ++it)
    {
        bool match = false;
        switch (it->kind)
        {
        case Answer::BOX:
            match = d.kind == PmDlgData::MSGBOX && (it->any || it->title == d.title);
            break;
        case Answer::FILE:
            match = d.kind == PmDlgData::FILEDLG && (it->any || it->title == d.title);
            break;
        case Answer::BUTTON:
        case Answer::FN:
            match = it->any || it->id == d.id;
            break;
        }
        if (match)
        {
            *out = std::move(*it);
            q.erase(it);
            return true;
        }
    }
    return false;
}

// Cuts s to at most n bytes without splitting a UTF-8 character.
void cut_utf8(std::string* s, size_t n)
{
    if (s->size() <= n)
        return;
    while (n > 0 && ((unsigned char)(*s)[n] & 0xC0) == 0x80)
        n--;
    s->resize(n);
    s->append("...");
}

DlgInfo info_locked(PmWin* w)
{
    DlgInfo d;
    d.id = w->id;
    d.title = w->text;
    if (auto* dd = dynamic_cast<PmDlgData*>(w->ctl.get()))
    {
        d.ours = true;
        d.kind = dd->kind;
        d.def_button = dd->def_button;
    }
    // The texts a reader needs: those of the controls, less push buttons and password fields.
    for (HWND c : w->children)
    {
        PmWin* cw = pm_win_locked(c);
        if (!cw || (cw->id >= FID_CLIENT && cw->id <= FID_HORZSCROLL) || cw->text.empty() || !(cw->style & WS_VISIBLE))
            continue;
        if (cw->cls && cw->cls->name == WC_BUTTON &&
            ((cw->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON || (cw->style & BS_PRIMARYSTYLES) == BS_USERBUTTON))
            continue;
        if (cw->cls && cw->cls->name == WC_ENTRYFIELD && (cw->style & ES_UNREADABLE))
            continue;
        if (!d.texts.empty())
            d.texts += " | ";
        d.texts += cw->text;
    }
    cut_utf8(&d.texts, kMaxReport);
    return d;
}

// A dialog whose modal loop runs on this thread, innermost last.
struct Running
{
    HWND hwnd = 0;
    bool guard = false; // dismiss it if it does not end on its answer
    ULONG fallback = DID_CANCEL;
    int rounds = 0;
    bool deferred = false; // a check came while a dialog nested in it ran
};

thread_local std::vector<Running> t_running;

Running* find_running(HWND hwnd)
{
    for (Running& r : t_running)
        if (r.hwnd == hwnd)
            return &r;
    return nullptr;
}

bool running(HWND hwnd)
{
    PmStateLock lk;
    PmWin* w = pm_win_locked(hwnd);
    return w && pm_dlg_running_locked(w);
}

// Runs fn on this thread when its loop next takes from the queue.
void post_work(std::function<void()> fn)
{
    PmStateLock lk;
    pm_post_locked(pm_own_queue_locked().get(), 0, WM_NULL, nullptr, nullptr, std::move(fn));
}

void check(HWND hwnd);

void post_check(HWND hwnd)
{
    post_work([hwnd] { check(hwnd); });
}

// After the answer: a dialog still running when its queue has been gone through a few times is
// dismissed; while a dialog nested in it runs, the check waits for that one to end.
void check(HWND hwnd)
{
    Running* r = find_running(hwnd);
    if (!r || !running(hwnd))
        return;
    if (t_running.back().hwnd != hwnd)
    {
        r->deferred = true;
        return;
    }
    if (++r->rounds < kGuardRounds)
    {
        post_check(hwnd);
        return;
    }
    ULONG result = r->fallback;
    std::string title;
    {
        PmStateLock lk;
        if (PmWin* w = pm_win_locked(hwnd))
            title = w->text;
    }
    pm_dlg_report(title.empty() ? "Dialog" : title.c_str(),
                  ("did not end on its answer: dismissed with " + std::to_string(result)).c_str());
    WinDismissDlg(hwnd, result);
}

void answer(HWND hwnd, const Answer& a, bool scripted, const DlgInfo& d)
{
    if (!running(hwnd))
        return;
    if (!scripted)
    {
        // The policy: a box's default button, otherwise Esc.
        if (d.kind == PmDlgData::MSGBOX)
            pm_dlg_press(hwnd, d.def_button);
        else
            WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
        return;
    }
    switch (a.kind)
    {
    case Answer::BOX:
    case Answer::BUTTON:
        pm_dlg_press(hwnd, a.button);
        break;
    case Answer::FN:
        a.fn(hwnd, a.ctx);
        break;
    case Answer::FILE:
        pm_filedlg_choose(hwnd, a.cancel ? nullptr : a.path.c_str());
        break;
    }
}

} // namespace

BOOL PmIsHeadless()
{
    if (g_headless.load())
        return TRUE;
    const char* x = getenv("DISPLAY");
    const char* wl = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl) ? FALSE : TRUE;
}

void PmSetHeadless(BOOL fHeadless)
{
    g_headless = fHeadless != FALSE;
}

void PmSetBoxLogHook(void (*pfn)(const char* title, const char* text))
{
    g_hook = pfn;
}

void pm_dlg_report(const char* title, const char* text)
{
    title = title ? title : "";
    text = text ? text : "";
    fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, title, text);
    if (auto fn = g_hook.load())
        fn(title, text);
}

void PmTestAnswerBox(PCSZ pszTitle, ULONG ulMbid)
{
    Answer a;
    a.kind = Answer::BOX;
    a.any = pszTitle == nullptr;
    a.title = pszTitle ? pszTitle : "";
    a.button = ulMbid;
    add_answer(std::move(a));
}

void PmTestAnswerDlg(ULONG idDlg, ULONG idButton)
{
    Answer a;
    a.kind = Answer::BUTTON;
    a.any = idDlg == 0;
    a.id = idDlg;
    a.button = idButton;
    add_answer(std::move(a));
}

void PmTestAnswerDlgFn(ULONG idDlg, void (*pfn)(HWND hwndDlg, void* ctx), void* ctx)
{
    if (!pfn)
        return;
    Answer a;
    a.kind = Answer::FN;
    a.any = idDlg == 0;
    a.id = idDlg;
    a.fn = pfn;
    a.ctx = ctx;
    add_answer(std::move(a));
}

void PmTestAnswerFileDlg(PCSZ pszTitle, PCSZ pszFullFile)
{
    Answer a;
    a.kind = Answer::FILE;
    a.any = pszTitle == nullptr;
    a.title = pszTitle ? pszTitle : "";
    a.cancel = pszFullFile == nullptr;
    a.path = pszFullFile ? pszFullFile : "";
    add_answer(std::move(a));
}

void PmTestClearAnswers()
{
    std::lock_guard<std::mutex> g(answers_mutex());
    answers().clear();
}

void pm_dlg_modal_begin(HWND hwndDlg)
{
    DlgInfo d;
    {
        PmStateLock lk;
        PmWin* w = pm_win_locked(hwndDlg);
        if (!w)
            return;
        d = info_locked(w);
    }
    t_running.push_back(Running{hwndDlg});
    Answer a;
    bool scripted = take_answer(d, &a);
    // The policy answers the layer's dialogs; a frame the program made itself and runs with
    // WinProcessDlg waits (for a scripted answer or input) as it is.
    bool headless = d.ours && PmIsHeadless() != FALSE;
    if (!scripted && !headless)
        return;
    if (headless)
    {
        std::string title = d.title.empty() ? "Dialog " + std::to_string(d.id) : d.title;
        std::string text = d.texts;
        if (d.kind == PmDlgData::FILEDLG)
            text = "file dialog: " + text;
        else if (d.kind == PmDlgData::TEMPLATE && text.empty())
            text = "(dialog " + std::to_string(d.id) + ")";
        pm_dlg_report(title.c_str(), text.c_str());
    }
    Running& r = t_running.back();
    r.guard = !scripted || a.kind != Answer::FN;
    if (d.kind == PmDlgData::MSGBOX)
        r.fallback = d.def_button;
    post_work([hwndDlg, a, scripted, d] {
        answer(hwndDlg, a, scripted, d);
        if (Running* rr = find_running(hwndDlg); rr && rr->guard)
            post_check(hwndDlg);
    });
}

void pm_dlg_modal_end(HWND hwndDlg)
{
    for (auto it = t_running.end(); it != t_running.begin();)
    {
        --it;
        if (it->hwnd == hwndDlg)
        {
            t_running.erase(it);
            break;
        }
    }
    if (!t_running.empty() && t_running.back().deferred)
    {
        t_running.back().deferred = false;
        post_check(t_running.back().hwnd);
    }
}
