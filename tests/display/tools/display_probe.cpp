// Runs the client side of a screen scenario under a real X server: builds windows through the
// window model, drives them as a user would (xdotool) and checks what the screen shows. Prints
// "FAIL ..." lines for every failed check and exits with their number (77: cannot run here).
//   display_probe layout|click|combo|busy|userbutton|menu|more|drag|dnd|help|dialog|wm|grab <output folder>
#include <QAbstractButton>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QFileDialog>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTextBrowser>
#include <QWindow>
#include <QWidget>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/qt/display_internal.h"
#include "platform/dos/dos.h"
#include "platform/gpi/gpi.h"
#include "platform/pm/pm.h"
#include "platform/pm/pm_ctl_internal.h"
#include "platform/pm/pm_mle.h"

// Runs one named scenario against a live display. Three threads share the work: the display thread
// owns the widgets, the client thread builds the windows and dispatches their messages, and a
// checking thread drives the pointer and keys and compares model, widgets and screen. The build
// step fills global window handles before the checking thread starts. Window procedures record
// what they receive under g_mu, and the checks poll those records with a time limit. When the
// checks end they post WM_QUIT, which stops the client's loop, and the failure count becomes the
// exit status.
extern char** environ;

namespace {

// Folder for the screenshots and scratch files, without a closing slash. Set before the checking
// thread starts and not changed after that.
std::string g_out;
// Atomic because CHECK is used on the checking thread and, inside on_gui, on the display thread.
std::atomic<int> g_failures{0};
// The client thread's queue, kept so that run_checks can end pump() from another thread.
HMQ g_hmq = 0;
// Thread that created the windows; their messages must arrive on it, and the checks compare
// recorded thread numbers with this one.
TID g_client_tid = 0;

// A failed check is counted and printed but does not leave the function, so code after it must
// cope with the failure or return by itself. The message's arguments are evaluated only on
// failure, which lets them be slow, as focus_state is. The flush gets the line out even if the
// probe hangs later.
#define CHECK(cond, ...)                              \
    do                                                \
    {                                                 \
        if (!(cond))                                  \
        {                                             \
            g_failures++;                             \
            printf("FAIL %s:%d ", __FILE__, __LINE__); \
            printf(__VA_ARGS__);                      \
            printf("\n");                             \
            fflush(stdout);                           \
        }                                             \
    } while (0)

// Runs fn on the display thread and returns when it is done, so fn may capture locals by
// reference. Calling it from the display thread would deadlock: the thread would wait for itself.
// For the same reason fn must not use on_gui, wait_gui or grab_screen.
void on_gui(const std::function<void()>& fn)
{
    QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

// Finds the widget that carries the window handle as a property; call it on the display thread. h
// must not be 0: a widget without the property reads as 0 and would match. Null means that no
// widget exists yet, which is normal shortly after the window is created.
QWidget* widget_of(HWND h)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->property("corvel_hwnd").toUInt() == h)
            return w;
    return nullptr;
}

// Waits until pred (run on the display thread) holds; false after the time-out.
bool wait_gui(const std::function<bool()>& pred, int ms = 8000)
{
    // The predicate runs about every 50 ms, so it must bear being repeated. The display thread is
    // free between two tries, which lets it show the very thing that is waited for. The limit is
    // looked at between tries only.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        bool ok = false;
        on_gui([&] { ok = pred(); });
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Like wait_gui, but pred runs on the calling thread. That lets it take screenshots, call on_gui
// or lock g_mu, none of which has to hold up the display thread.
bool wait_for(const std::function<bool()>& pred, int ms = 8000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Takes a picture of the whole screen, window 0 being the root window, so it shows what the user
// would see, with whatever covers a window. The fixed format gives pels without transparency. Call
// it from a thread other than the display's.
QImage grab_screen()
{
    QImage img;
    on_gui([&] { img = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32); });
    return img;
}

// Screen rectangle (top-left origin) of a window, from the model.
QRect model_rect(HWND h)
{
    // The model counts y upwards from the bottom of the screen, Qt downwards from the top. The
    // window's lower left corner is mapped to the desktop, then turned over: on a screen 768 high,
    // a window 30 high with its bottom at 100 has its top at 768 - 130 = 638.
    SWP swp;
    WinQueryWindowPos(h, &swp);
    POINTL o{0, 0};
    WinMapWindowPoints(h, HWND_DESKTOP, &o, 1);
    LONG sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    return QRect(o.x, sh - (o.y + swp.cy), swp.cx, swp.cy);
}

// Share of the pels of r whose colour is within tol of c.
double share(const QImage& img, const QRect& r, QRgb c, int tol = 8)
{
    int n = 0, hit = 0;
    // Pels off the screen are left out of the total, so the share is that of the visible part.
    QRect a = r.intersected(img.rect());
    for (int y = a.top(); y <= a.bottom(); y++)
        for (int x = a.left(); x <= a.right(); x++)
        {
            QRgb p = img.pixel(x, y);
            n++;
            // Each colour channel must be within tol on its own; alpha plays no part, so colours
            // with and without an alpha byte can be compared.
            hit += abs(qRed(p) - qRed(c)) <= tol && abs(qGreen(p) - qGreen(c)) <= tol && abs(qBlue(p) - qBlue(c)) <= tol;
        }
    // An area wholly off the screen, or an empty one, gives 0 and so fails the checks that want a
    // colour to be present.
    return n ? (double)hit / n : 0;
}

// True when the command exits with 0. A missing xdotool gives false, as its output is thrown away.
// One call can chain several actions, which keeps other processes' delays out of the gaps between
// them.
bool xdotool(const std::string& args)
{
    std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// The client thread's message loop. It ends when WinGetMsg takes WM_QUIT, which run_checks posts
// after the last check.
void pump()
{
    HAB hab = WinQueryAnchorBlock(HWND_DESKTOP);
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0))
        WinDispatchMsg(hab, &q);
}

// ---------------------------------------------------------------------------------------------
// Windows of the scenarios

std::atomic<ULONG> g_client_rgb{0xE0E0FF};
// Guards g_seen, g_chosen, g_cell and g_dnd_log. Do not hold it over a call that waits for the
// client thread, since the window procedures take it too.
std::mutex g_mu;
// One message as client_proc received it.
struct Seen
{
    ULONG msg;
    ULONG id;
    // For WM_COMMAND the source, such as CMDSRC_MENU; for WM_CONTROL the notification code, such
    // as EN_CHANGE.
    ULONG code;
    TID tid;
};
// Grows for the whole run and is not cleared, so a search finds a message from any earlier step as
// well.
std::vector<Seen> g_seen;
// True while command 401 holds up the client thread.
std::atomic<bool> g_blocking{false};
// Empty until the file dialog has ended, then the chosen path or "(cancelled)"; check_more waits
// for it to become non-empty.
std::string g_chosen;

// The boxes of the dialog scenario: 470 a message box, 471 a dialog from a template.
const char* const kBoxText = "The current working directory, [/tmp/a/rather/long/path/to/a/mail/store], does not "
                             "appear to be correctly set up.\n Should the current directory be the Accounts "
                             "folder?\n OK to create the required folders, Cancel to exit.";
// Result of the last box; meaningful only once g_answered is true.
std::atomic<ULONG> g_answer{0};
std::atomic<bool> g_answered{false};

// Runs on the client thread and returns only when the user has ended the box. The result is stored
// before the flag, because the checking thread reads g_answer as soon as it sees g_answered.
void answer_box(HWND owner, ULONG which)
{
    g_answer = which == 470 ? WinMessageBox(HWND_DESKTOP, owner, kBoxText, "Probe box", 300,
                                            MB_OKCANCEL | MB_ICONQUESTION | MB_MOVEABLE)
                            : WinDlgBox(HWND_DESKTOP, owner, WinDefDlgProc, 0, 4720, nullptr);
    g_answered = true;
}

// Procedure of the plain client windows, and the fallback of the other procedures here. It paints
// one colour, records commands and control notifications, and gives some command numbers a job:
// 401 blocks, 450 opens a menu, 460 the file dialog, 470 and 471 a box. The checks start these
// jobs by posting the command, so the work happens on the client thread.
MRESULT EXPENTRY client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_PAINT: {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, 0, &r);
        // Switches the presentation space to RGB values; without it the fill colour would be taken
        // as an index into the colour table.
        GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
        WinQueryWindowRect(hwnd, &r);
        WinFillRect(hps, &r, (LONG)g_client_rgb.load());
        WinEndPaint(hps);
        return nullptr;
    }
    case WM_COMMAND: {
        {
            // The lock ends with this block. The commands below sleep or run a dialog, and the
            // checking thread needs g_mu meanwhile to look for messages.
            std::lock_guard<std::mutex> lk(g_mu);
            g_seen.push_back(Seen{msg, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), PlatThreadId()});
        }
        if (SHORT1FROMMP(mp1) == 450)
        {
            HWND menu = WinLoadMenu(HWND_DESKTOP, 0, 4705);
            WinPopupMenu(hwnd, hwnd, menu, 30, 30, 0, PU_MOUSEBUTTON1 | PU_KEYBOARD);
        }
        if (SHORT1FROMMP(mp1) == 460)
        {
            static FILEDLG fd;
            // The structure is static and keeps the last dialog's values, so it is cleared before
            // each use.
            memset(&fd, 0, sizeof fd);
            fd.cbSize = sizeof fd;
            fd.fl = FDS_OPEN_DIALOG | FDS_CENTER;
            // The closing slash makes this a folder with no file name: the dialog starts in the
            // output folder with nothing chosen.
            snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s/", g_out.c_str());
            WinFileDlg(HWND_DESKTOP, hwnd, &fd);
            // Taken only after the dialog has ended, so the checks are not locked out while it is
            // open.
            std::lock_guard<std::mutex> lk(g_mu);
            g_chosen = fd.lReturn == DID_OK ? fd.szFullFile : "(cancelled)";
        }
        if (SHORT1FROMMP(mp1) == 470 || SHORT1FROMMP(mp1) == 471)
            answer_box(hwnd, SHORT1FROMMP(mp1));
        if (SHORT1FROMMP(mp1) == 401)
        {
            g_blocking = true;
            // Stops the client thread from dispatching for two seconds; check_busy does its
            // sampling within that time.
            DosSleep(2000);
            g_blocking = false;
        }
        return nullptr;
    }
    case WM_CONTROL: {
        std::lock_guard<std::mutex> lk(g_mu);
        g_seen.push_back(Seen{msg, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), PlatThreadId()});
        // A user button asks its owner to draw it. The bitmap has the button's own number, and the
        // disabled state is drawn half-toned, which check_userbutton looks for pel by pel.
        if (SHORT2FROMMP(mp1) == BN_PAINT)
        {
            auto* ub = (PUSERBUTTON)mp2;
            HBITMAP bm = GpiLoadBitmap(ub->hps, 0, SHORT1FROMMP(mp1), 28, 28);
            POINTL at{0, 0};
            WinDrawBitmap(ub->hps, bm, nullptr, &at, 0, 0, (ub->fsState & BDS_DISABLED) ? DBM_HALFTONE : DBM_NORMAL);
            // The bitmap is loaded for each painting, so it has to be given back each time.
            GpiDeleteBitmap(bm);
        }
        return nullptr;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Creates a frame with its client and returns the frame; *client receives the client. The position
// is that of the lower left corner, in the model's coordinates. It is shown only with the final
// position and size, and made active. With FCF_MENU, id also names the menu resource.
HWND make_frame(const char* title, ULONG fcf, ULONG id, LONG x, LONG y, LONG cx, LONG cy, HWND* client)
{
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "ProbeClient", title, 0, 0, id, client);
    WinSetWindowPos(f, HWND_TOP, x, y, cx, cy, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
    return f;
}

// The parent is also the owner, so a control's WM_COMMAND and WM_CONTROL go to the window it sits
// in. The position is relative to the parent's lower left corner.
HWND child(HWND parent, PCSZ cls, PCSZ text, ULONG style, LONG x, LONG y, LONG cx, LONG cy, ULONG id)
{
    return WinCreateWindow(parent, cls, text, WS_VISIBLE | style, x, y, cx, cy, parent, HWND_TOP, id, nullptr, nullptr);
}

// A container record with two columns of its own. The core must stay the first member: the code
// casts between pointers to the core and to the whole record.
struct Rec
{
    RECORDCORE core;
    PSZ subject;
    PSZ from;
};

// Appends a record below parent, or at the top level when parent is null. The record stores the
// pointers and not the characters, so the strings must live as long as the record; callers pass
// constants or static arrays.
PRECORDCORE add_record(HWND cnr, PCSZ text, PRECORDCORE parent, PSZ subject = nullptr, PSZ from = nullptr)
{
    // The container allocates the core itself; the message asks only for the bytes that Rec adds
    // to it.
    auto* r = (PRECORDCORE)WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(Rec) - sizeof(RECORDCORE)), MPFROMLONG(1));
    r->pszIcon = r->pszText = r->pszName = r->pszTree = (PSZ)text;
    ((Rec*)r)->subject = subject;
    ((Rec*)r)->from = from;
    RECORDINSERT ri{sizeof ri, (PRECORDCORE)CMA_END, parent, TRUE, CMA_TOP, 1};
    WinSendMsg(cnr, CM_INSERTRECORD, r, &ri);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Scenarios (run on a checking thread while the client thread dispatches)

struct Layout
{
    // All handles are filled by build_layout on the client thread and only read by the check.
    HWND frame, client, tree, details, entry, mle, list, book, page, page_text;
};
Layout g_l;

// Places one control of each kind in two columns: the left one covers x 10 to 210, the right one
// starts at 220. The gap between them stays empty on purpose, because check_layout measures the
// client's colour there.
void build_layout()
{
    Layout& l = g_l;
    l.frame = make_frame("Probe layout", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MENU, 4700, 40, 40, 660,
                         520, &l.client);
    l.tree = child(l.client, WC_CONTAINER, "", CCS_SINGLESEL | CCS_READONLY, 10, 250, 200, 200, 101);
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_TREE | CV_TEXT;
    WinSendMsg(l.tree, CM_SETCNRINFO, &ci, MPFROMLONG(CMA_FLWINDOWATTR));
    // Inserted first, because the check asks the tree for its first record and expects the
    // selected one.
    PRECORDCORE inbox = add_record(l.tree, "Inbox", nullptr);
    PRECORDCORE sent = add_record(l.tree, "Sent", nullptr);
    add_record(l.tree, "Archive", sent);
    // The child has to exist before its parent is expanded.
    WinSendMsg(l.tree, CM_EXPANDTREE, sent, nullptr);
    WinSendMsg(l.tree, CM_SETRECORDEMPHASIS, inbox, MPFROM2SHORT(TRUE, CRA_SELECTED));

    l.details = child(l.client, WC_CONTAINER, "", CCS_SINGLESEL | CCS_READONLY, 220, 250, 420, 200, 102);
    ci.flWindowAttr = CV_DETAIL | CA_DETAILSVIEWTITLES;
    WinSendMsg(l.details, CM_SETCNRINFO, &ci, MPFROMLONG(CMA_FLWINDOWATTR));
    // One call returns both column descriptions as a chain linked through pNextFieldInfo.
    auto* first = (PFIELDINFO)WinSendMsg(l.details, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(2), nullptr);
    static char t1[] = "Subject", t2[] = "From";
    first->flData = CFA_STRING | CFA_HORZSEPARATOR | CFA_SEPARATOR;
    first->pTitleData = t1;
    // The container finds a column's text through this offset: it is where the string pointer lies
    // within the record, not the text itself.
    first->offStruct = FIELDOFFSET(Rec, subject);
    first->pNextFieldInfo->flData = CFA_STRING | CFA_HORZSEPARATOR;
    first->pNextFieldInfo->pTitleData = t2;
    first->pNextFieldInfo->offStruct = FIELDOFFSET(Rec, from);
    PFIELDINFO second = first->pNextFieldInfo;
    FIELDINFOINSERT fii{sizeof fii, (PFIELDINFO)CMA_FIRST, TRUE, 2};
    WinSendMsg(l.details, CM_INSERTDETAILFIELDINFO, first, &fii);
    // The first column is the last one left of the split bar, so "From" falls into the right pane.
    // The bar is put at x 200, where the check looks for it.
    ci.pFieldInfoLast = first;
    ci.xVertSplitbar = 200;
    WinSendMsg(l.details, CM_SETCNRINFO, &ci, MPFROMLONG(CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));
    (void)second;
    // Static because the records keep pointers to these texts after this function has returned.
    static char s1[] = "Subject A", f1[] = "alice", s2[] = "Subject B", f2[] = "bob";
    add_record(l.details, "a", nullptr, s1, f1);
    add_record(l.details, "b", nullptr, s2, f2);

    l.entry = child(l.client, WC_ENTRYFIELD, "hello entry", ES_MARGIN, 10, 210, 200, 24, 103);
    WinSendMsg(l.entry, EM_SETTEXTLIMIT, MPFROMSHORT(100), nullptr);
    l.mle = child(l.client, WC_MLE, "line one\nline two", MLS_BORDER | MLS_WORDWRAP, 220, 140, 420, 100, 104);
    l.list = child(l.client, WC_LISTBOX, "", 0, 10, 10, 200, 190, 105);
    for (const char* s : {"alpha", "beta", "gamma"})
        WinSendMsg(l.list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(s));
    WinSendMsg(l.list, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
    l.book = child(l.client, WC_NOTEBOOK, "", BKS_TABBEDDIALOG, 220, 10, 420, 120, 106);
    // The page number returned here is the key for all later messages about the page.
    ULONG pid = LONGFROMMR(WinSendMsg(l.book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR | BKA_AUTOPAGESIZE, BKA_LAST)));
    // The page starts without WS_VISIBLE and with a token size of 10 by 10; the notebook sizes it,
    // as BKA_AUTOPAGESIZE asks, once it has been attached below.
    l.page = WinCreateWindow(l.book, "ProbeClient", "", 0, 0, 0, 10, 10, l.book, HWND_TOP, 107, nullptr, nullptr);
    l.page_text = child(l.page, WC_STATIC, "Page one", SS_TEXT | DT_LEFT | DT_VCENTER, 5, 5, 200, 20, 108);
    WinSendMsg(l.book, BKM_SETTABTEXT, MPFROMLONG(pid), MPFROMP("General"));
    WinSendMsg(l.book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(pid), MPFROMHWND(l.page));
    WinSendMsg(l.book, BKM_TURNTOPAGE, MPFROMLONG(pid), nullptr);
}

// Compares the model, the widgets and the screen for each control. Widget contents are read on the
// display thread in one go; colours are then measured in a single screenshot, which is also saved
// so that a failure can be looked at.
void check_layout()
{
    Layout& l = g_l;
    bool shown = wait_gui([&] {
        QWidget* f = widget_of(l.frame);
        QWidget* t = widget_of(l.page_text);
        return f && f->isVisible() && t && t->isVisible() && widget_of(l.client)->isVisible();
    });
    CHECK(shown, "the frame and its controls never showed");
    // The painted client shows its colour, the controls their positions and texts.
    // The free strip between the left and the right column of controls.
    auto strip = [&] {
        // The controls leave x 210 to 220 free, so the six pels from 212 on show only the client.
        // Ten pels are cut off at the top and the bottom.
        QRect c = model_rect(l.client);
        return QRect(c.x() + 212, c.y() + 10, 6, c.height() - 20);
    };
    // The result is not needed: this only gives the painting time, and the saved screenshot is
    // checked for the same colour further down.
    wait_for([&] { return share(grab_screen(), strip(), g_client_rgb) > 0.9; }, 4000);
    on_gui([&] {
        struct Want
        {
            HWND h;
            const char* cls;
        };
        for (Want w : {Want{l.tree, "CnrView"}, Want{l.details, "CnrView"}, Want{l.entry, "QLineEdit"},
                       Want{l.mle, "QPlainTextEdit"}, Want{l.list, "QListWidget"}, Want{l.book, "BookView"},
                       Want{l.page_text, "QLabel"}})
        {
            QWidget* q = widget_of(w.h);
            CHECK(q, "no widget for %s", w.cls);
            if (!q)
                continue;
            // Both rectangles are in screen coordinates from the top left, and they must agree to
            // the pel.
            QRect g(q->mapToGlobal(QPoint(0, 0)), q->size());
            QRect m = model_rect(w.h);
            CHECK(g == m, "%s at (%d,%d %dx%d), the model has (%d,%d %dx%d)", w.cls, g.x(), g.y(), g.width(), g.height(),
                  m.x(), m.y(), m.width(), m.height());
            std::string cn = q->metaObject()->className();
            // The class name is compared only for the toolkit's own classes; CnrView and BookView
            // serve as labels in the messages.
            bool ok = cn == w.cls || (std::string(w.cls) == "CnrView" || std::string(w.cls) == "BookView");
            CHECK(ok, "widget of class %s, wanted %s", cn.c_str(), w.cls);
        }
        auto* e = qobject_cast<QLineEdit*>(widget_of(l.entry));
        CHECK(e && e->text() == "hello entry", "entry field text");
        auto* m = qobject_cast<QPlainTextEdit*>(widget_of(l.mle));
        CHECK(m && m->toPlainText() == "line one\nline two", "multi-line edit text");
        auto* lb = qobject_cast<QListWidget*>(widget_of(l.list));
        CHECK(lb && lb->count() == 3 && lb->item(1)->text() == "beta" && lb->item(1)->isSelected(), "list box items");
        auto* tabs = widget_of(l.book) ? widget_of(l.book)->findChild<QTabBar*>() : nullptr;
        CHECK(tabs && tabs->count() == 1 && tabs->tabText(0) == "General", "notebook tab");
        auto* pt = qobject_cast<QLabel*>(widget_of(l.page_text));
        CHECK(pt && pt->text() == "Page one", "page text");
        QMenuBar* bar = widget_of(l.frame) ? widget_of(l.frame)->findChild<QMenuBar*>() : nullptr;
        QStringList items;
        if (bar)
            for (QAction* a : bar->actions())
                items << a->text();
        CHECK(items == QStringList({"&File", "&Help"}), "menu bar items: %s", items.join(",").toUtf8().constData());
        QWidget* fw = widget_of(l.frame);
        CHECK(fw && fw->windowTitle() == "Probe layout", "frame title");
    });

    QImage shot = grab_screen();
    shot.save(QString::fromStdString(g_out + "/layout.png"));
    QRect client = model_rect(l.client);
    CHECK(share(shot, strip(), g_client_rgb) > 0.9, "client colour");
    (void)client;
    // The tree's selected record "Inbox" is highlighted and has text in it; "Sent" is not.
    QRect tree = model_rect(l.tree);
    QRgb hilite = 0;
    {
        // The highlight colour is asked of the model, so the test follows the colour scheme in
        // use.
        HPS ps = GpiCreatePS(0, 0, nullptr, 0);
        hilite = (QRgb)GpiQueryRGBColor(ps, 0, SYSCLR_HILITEBACKGROUND);
        GpiDestroyPS(ps);
    }
    RECTL rr;
    QUERYRECORDRECT qr{sizeof qr, nullptr, FALSE, CMA_TEXT};
    qr.pRecord = (PRECORDCORE)WinSendMsg(l.tree, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
    bool have = WinSendMsg(l.tree, CM_QUERYRECORDRECT, &rr, &qr) != nullptr;
    CHECK(have, "record rectangle");
    // The record's rectangle counts from the container's lower left corner. Its top on the screen
    // is therefore the container's top plus the height less yTop.
    QRect inbox(tree.x() + rr.xLeft, tree.y() + tree.height() - rr.yTop, rr.xRight - rr.xLeft, rr.yTop - rr.yBottom);
    double hs = share(shot, inbox, hilite);
    // More than half must be highlight colour, as background, but not nearly all of it, or the
    // text would be missing.
    CHECK(hs > 0.5 && hs < 0.98, "selected record highlighted with its text (%.2f)", hs);
    QRect below = inbox.translated(0, inbox.height() + 4);
    CHECK(share(shot, below, hilite) < 0.05, "only the selected record is highlighted");
    // The details view: two panes with the split bar between them.
    QRect det = model_rect(l.details);
    // The bar was set at x 200, so two pels from 201 on are sampled, starting 30 pels down to
    // clear the titles. A plain white column there would mean that no bar was drawn.
    CHECK(share(shot, QRect(det.x() + 201, det.y() + 30, 2, 100), qRgb(255, 255, 255)) < 0.5, "split bar");
    // The list box's selected row.
    QRect list = model_rect(l.list);
    QRgb lh = 0;
    on_gui([&] { lh = widget_of(l.list)->palette().color(QPalette::Highlight).rgb(); });
    // Rows are taken to be 16 pels high inside a border of 2, so this is the second row, "beta",
    // which build_layout selected. The wider tolerance of 40 allows for shading.
    CHECK(share(shot, QRect(list.x() + 2, list.y() + 2 + 16, list.width() - 4, 16), lh, 40) > 0.3,
          "selected list row");

    // The multi-line edit shows the first line the model shows (as after a page down).
    std::string text;
    for (int i = 0; i < 60; i++)
        text += "row " + std::to_string(i) + "\n";
    WinSetWindowText(l.mle, text.c_str());
    // A character offset, not a line number: ten rows of 6 characters and twenty of 7 come before
    // row 30, which makes 200.
    LONG at = (LONG)text.find("row 30\n");
    WinSendMsg(l.mle, MLM_SETFIRSTCHAR, MPFROMLONG(at), nullptr);
    int top = -1;
    bool scrolled = wait_gui([&] {
        auto* e = qobject_cast<QPlainTextEdit*>(widget_of(l.mle));
        // The text block under a point just inside the top left corner is the first one visible;
        // -1 tells that there was no such widget.
        top = e ? e->cursorForPosition(QPoint(2, 2)).block().blockNumber() : -1;
        return top == 30;
    });
    CHECK(scrolled, "the multi-line edit shows row %d at its top, the model row 30", top);
}

// Clicks at p until pred holds (at most three clicks, 3 s apart): on a loaded machine the X
// server can take the click before the window is mapped where the model has it.
bool click_until(QPoint p, const std::function<bool()>& pred)
{
    // A further click comes only after pred has failed for three seconds. If xdotool itself fails
    // there is no point in trying again, so the function gives up at once.
    for (int attempt = 0; attempt < 3; attempt++)
    {
        if (!xdotool("mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click 1"))
            return false;
        if (wait_for(pred, 3000))
            return true;
    }
    return false;
}

// Handles shared by several scenarios. Each run builds one scenario only, so they do not get in
// each other's way.
HWND g_button = 0, g_entry = 0, g_client = 0;

void build_click()
{
    HWND client;
    make_frame("Probe click", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 4701, 60, 60, 400, 300, &client);
    g_button = child(client, WC_BUTTON, "~Press", BS_PUSHBUTTON, 20, 20, 100, 30, 301);
    g_entry = child(client, WC_ENTRYFIELD, "", ES_MARGIN, 20, 80, 200, 24, 302);
}

// Follows a click and some typing from the X server to the owner's window procedure, and checks
// that the notifications arrive on the thread that owns the windows.
void check_click()
{
    HWND button = g_button, entry = g_entry;
    CHECK(wait_gui([&] { return widget_of(button) && widget_of(button)->isVisible() && widget_of(entry)->isVisible(); }),
          "controls never showed");
    // Gives the window manager a moment to put the window in its place before positions are turned
    // into clicks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QRect b = model_rect(button), e = model_rect(entry);
    bool got = click_until(b.center(), [&] {
        // The lock is held while the records are searched, since the client thread may be adding
        // to them.
        std::lock_guard<std::mutex> lk(g_mu);
        for (const Seen& s : g_seen)
            if (s.msg == WM_COMMAND && s.id == 301 && s.code == CMDSRC_PUSHBUTTON)
            {
                CHECK(s.tid == g_client_tid, "WM_COMMAND on thread %lu, the owner is %lu", (ULONG)s.tid, (ULONG)g_client_tid);
                return true;
            }
        return false;
    });
    CHECK(got, "the click never reached the window procedure as WM_COMMAND 301");

    // The result is not checked here: keys typed without the focus would not arrive, and the text
    // check below would fail.
    click_until(e.center(), [&] {
        bool focus = false;
        on_gui([&] { focus = widget_of(entry) && widget_of(entry)->hasFocus(); });
        return focus;
    });
    xdotool("type --delay 30 abc");
    // Reads the text from the model and not from the widget, so it proves that the typed
    // characters came all the way through.
    bool typed = wait_for([&] {
        char buf[64];
        WinQueryWindowText(entry, sizeof buf, buf);
        return strcmp(buf, "abc") == 0;
    });
    char buf[64];
    WinQueryWindowText(entry, sizeof buf, buf);
    CHECK(typed, "entry field text is \"%s\"", buf);
    int changes = 0;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        for (const Seen& s : g_seen)
            if (s.msg == WM_CONTROL && s.id == 302 && s.code == EN_CHANGE)
            {
                changes++;
                CHECK(s.tid == g_client_tid, "EN_CHANGE on thread %lu", (ULONG)s.tid);
            }
    }
    // One notification is enough, because several keys may be reported together.
    CHECK(changes >= 1, "no EN_CHANGE reached the owner");
    grab_screen().save(QString::fromStdString(g_out + "/click.png"));
}

HWND g_combo[2] = {0, 0};

// Builds one box with an editable entry and one with a fixed list, side by side. The height of 120
// includes the room for the dropped list; only the entry row shows at first.
void build_combo()
{
    HWND client;
    make_frame("Probe combo", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 4707, 60, 60, 420, 260, &client);
    const ULONG kinds[2] = {CBS_DROPDOWN, CBS_DROPDOWNLIST};
    for (int i = 0; i < 2; i++)
    {
        g_combo[i] = child(client, WC_COMBOBOX, "", kinds[i], 20 + 200 * i, 40, 180, 120, 305 + i);
        for (const char* t : {"first", "second", "third"})
            WinSendMsg(g_combo[i], LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(t));
    }
}

// Drop-down combination boxes show their arrow button at the right of the entry row, and a click
// on it drops the list and takes it up again.
void check_combo()
{
    CHECK(wait_gui([&] {
              return widget_of(g_combo[0]) && widget_of(g_combo[1]) && widget_of(g_combo[1])->isVisible();
          }),
          "the combination boxes never showed");
    LONG bw = WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL);
    auto button = [bw](HWND c) {
        QRect r = model_rect(c);
        // QRect's right() is the last pel inside, hence the + 1. With x 80, a width of 180 and a
        // button of 16, right() is 259 and the button covers 244 to 259.
        return QRect(r.right() + 1 - bw, r.top(), bw, PM_COMBO_ENTRY_CY);
    };
    // The arrow: dark pels in the middle of a light button.
    auto pels = [](const QImage& img, QRect b, bool dark) {
        // Counts pels inside the button's edges. Grey values from 120 to 180 count as neither dark
        // nor light, so smoothed edges of the arrow do not tip the result.
        int n = 0;
        for (int y = b.top() + 4; y < b.bottom() - 3; y++)
            for (int x = b.left() + 3; x < b.right() - 2; x++)
                n += dark ? qGray(img.pixel(x, y)) < 120 : qGray(img.pixel(x, y)) > 180;
        return n;
    };
    QImage shot;
    // Waits for the light face of both buttons. The last screenshot stays in shot, so the checks
    // below judge the same picture that is saved.
    wait_for([&] {
        shot = grab_screen();
        return pels(shot, button(g_combo[0]), false) > 20 && pels(shot, button(g_combo[1]), false) > 20;
    });
    shot.save(QString::fromStdString(g_out + "/combo.png"));
    for (HWND c : g_combo)
    {
        QRect b = button(c);
        int dark = pels(shot, b, true), light = pels(shot, b, false);
        CHECK(dark >= 4 && light > 20, "combination box %lu: %d dark and %d light pels in its button at (%d,%d %dx%d)",
              (ULONG)c, dark, light, b.x(), b.y(), b.width(), b.height());
        QPoint at = b.center();
        std::string where = std::to_string(at.x()) + " " + std::to_string(at.y());
        // Asks the model, not the widget. The message is answered by the client thread, which must
        // be dispatching.
        auto showing = [c] { return WinSendMsg(c, CBM_ISLISTSHOWING, nullptr, nullptr) != nullptr; };
        // The same point is clicked twice: the first click must drop the list and the second must
        // take it up again.
        CHECK(click_until(at, showing), "combination box %lu: a click on its button dropped no list", (ULONG)c);
        CHECK(click_until(at, [&] { return !showing(); }), "combination box %lu: a second click left the list",
              (ULONG)c);
    }
}

HWND g_progress_text = 0;
std::atomic<int> g_progress_steps{0};

// Shows a new step on each timer tick and leaves everything else, painting included, to
// client_proc.
MRESULT EXPENTRY progress_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_TIMER)
    {
        int n = ++g_progress_steps;
        WinSetWindowText(g_progress_text, ("step " + std::to_string(n)).c_str());
        return nullptr;
    }
    return client_proc(hwnd, msg, mp1, mp2);
}

// A second thread with windows of its own needs its own anchor block, queue and message loop. Its
// windows can therefore go on changing while the client thread sleeps.
void progress_thread(void*)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "ProbeProgress", progress_proc, 0, 0);
    ULONG fcf = FCF_TITLEBAR | FCF_DLGBORDER;
    HWND client;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "ProbeProgress", "Progress", 0, 0, 4703, &client);
    // Shown without SWP_ACTIVATE, so this window does not ask to take the activation from the one
    // under test.
    WinSetWindowPos(f, HWND_TOP, 500, 60, 300, 120, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    g_progress_text = child(client, WC_STATIC, "step 0", SS_TEXT | DT_LEFT | DT_VCENTER, 10, 10, 200, 30, 502);
    // A tick every 100 ms gives some twenty steps in the two seconds of blocking; the check asks
    // for five different texts.
    WinStartTimer(hab, client, 1, 100);
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0))
        WinDispatchMsg(hab, &q);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

HWND g_busy_entry = 0;

void build_busy()
{
    make_frame("Probe busy", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 4702, 40, 300, 400, 300, &g_client);
    g_busy_entry = child(g_client, WC_ENTRYFIELD, "", ES_MARGIN, 20, 20, 200, 24, 402);
    int tid = PlatBeginThread(progress_thread, 256 * 1024, nullptr);
    CHECK(tid > 0, "progress thread");
}

// Blocks the client thread and samples the display meanwhile: it must answer quickly, keep showing
// the blocked window, go on with the other thread's window and keep typed keys until the owner is
// back.
void check_busy()
{
    HWND client = g_client;
    CHECK(wait_gui([&] { return widget_of(client) && widget_of(client)->isVisible() && g_progress_text &&
                                widget_of(g_progress_text) && widget_of(g_progress_text)->isVisible(); }),
          "windows never showed");
    // The client must have been painted once before it blocks; the later check is about keeping
    // that picture.
    CHECK(wait_for([&] { return share(grab_screen(), model_rect(client).adjusted(10, 10, -10, -10), g_client_rgb) > 0.9; }),
          "client never painted");
    // Posted and not sent: a sent message would hold up this thread until the two seconds were
    // over.
    WinPostMsg(client, WM_COMMAND, MPFROMSHORT(401), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    CHECK(wait_for([] { return g_blocking.load(); }, 3000), "the owner never blocked");
    std::set<QString> texts;
    auto t0 = std::chrono::steady_clock::now();
    long worst = 0;
    bool repainted = false;
    int i = 0;
    // Stops at 1.8 seconds, short of the owner's two, so that the samples fall in the time it is
    // blocked.
    while (g_blocking && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(1800))
    {
        auto a = std::chrono::steady_clock::now();
        on_gui([&] {
            if (auto* l = qobject_cast<QLabel*>(widget_of(g_progress_text)))
                texts.insert(l->text());
            // Samples 2, 6 and 10 type a letter each: (i - 2) / 4 gives 0, 1 and 2, which are a, b
            // and c.
            if (i == 2 || i == 6 || i == 10)
            {
                // The user types while the owner cannot take it.
                QWidget* e = widget_of(g_busy_entry);
                QString ch(QChar('a' + (i - 2) / 4));
                QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (i - 2) / 4, Qt::NoModifier, ch);
                e->setFocus();
                // Delivered straight to the widget, so the keys do not depend on which window the
                // X server gives the focus.
                QCoreApplication::sendEvent(e, &press);
            }
            if (i++ == 5)
            {
                // Uncover-and-repaint while the owner cannot answer: the old picture stays.
                QWidget* c = widget_of(client);
                c->repaint();
            }
        });
        // Time for one round trip to the display thread. If any widget call waited for the blocked
        // owner, this would grow towards two seconds; the limit below is 250 ms.
        long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - a).count();
        worst = std::max(worst, ms);
        // The repaint was done in the sample with i at 5, so by now its result is on the screen.
        // The screenshot is taken after the time was measured and does not count in it.
        if (i == 8 && g_blocking)
            repainted = share(grab_screen(), model_rect(client).adjusted(10, 10, -10, -10), g_client_rgb) > 0.9;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    CHECK(repainted, "the blocked owner's window was not shown while it was busy");
    CHECK(worst < 250, "the display took %ld ms to answer while the owner was busy", worst);
    CHECK(texts.size() >= 5, "the progress window changed %zu times while the first thread was busy", texts.size());
    grab_screen().save(QString::fromStdString(g_out + "/busy.png"));
    // Nothing typed meanwhile is lost once the owner is back.
    bool caught_up = wait_for([] {
        char buf[32];
        WinQueryWindowText(g_busy_entry, sizeof buf, buf);
        return strcmp(buf, "abc") == 0;
    });
    char buf[32];
    WinQueryWindowText(g_busy_entry, sizeof buf, buf);
    CHECK(caught_up, "the entry field holds \"%s\" after typing abc while its owner was busy", buf);
    CHECK(wait_gui([] { return qobject_cast<QLineEdit*>(widget_of(g_busy_entry))->text() == "abc"; }, 2000),
          "the entry field shows another text");
}

// The button's number 900 is also the number of the bitmap that client_proc loads when asked to
// paint it.
void build_userbutton()
{
    HWND client;
    make_frame("Probe button", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 4704, 80, 80, 300, 200, &client);
    g_button = child(client, WC_BUTTON, "", BS_USERBUTTON | BS_NOPOINTERFOCUS, 10, 10, 28, 28, 900);
}

// Checks the owner's drawing of a button on the screen, first enabled, then disabled.
void check_userbutton()
{
    HWND b = g_button;
    QRgb red = qRgb(255, 0, 0);
    bool drawn = wait_for([&] { return share(grab_screen(), model_rect(b), red) > 0.95; });
    CHECK(drawn, "the button's bitmap is not on the screen");
    QImage shot = grab_screen();
    shot.save(QString::fromStdString(g_out + "/userbutton.png"));
    // Disabling makes the button ask its owner again, now with BDS_DISABLED, which selects the
    // half-toned drawing.
    WinEnableWindow(b, FALSE);
    QRgb pale = 0;
    {
        HPS ps = GpiCreatePS(0, 0, nullptr, 0);
        pale = (QRgb)GpiQueryRGBColor(ps, 0, CLR_PALEGRAY);
        GpiDestroyPS(ps);
    }
    // Half-toning replaces every other pel by pale grey, so each colour should have about half of
    // the area.
    bool dithered = wait_for([&] {
        QImage s = grab_screen();
        QRect r = model_rect(b);
        return share(s, r, red) > 0.4 && share(s, r, red) < 0.6 && share(s, r, pale) > 0.4;
    });
    shot = grab_screen();
    shot.save(QString::fromStdString(g_out + "/userbutton-disabled.png"));
    QRect r = model_rect(b);
    CHECK(dithered, "disabled button not dithered (red %.2f, grey %.2f)", share(shot, r, red), share(shot, r, pale));
    int alternating = 0;
    // The shares alone would also fit two solid halves, so neighbours in the middle row are
    // compared. A width of 28 gives 27 pairs, of which more than 21 must differ.
    for (int x = r.left(); x < r.right(); x++)
        alternating += shot.pixel(x, r.center().y()) != shot.pixel(x + 1, r.center().y());
    CHECK(alternating > r.width() * 3 / 4, "neighbouring pels alternate (%d)", alternating);
}

HWND g_menu_frame = 0;

// Uses frame number 4700 again, so it gets the same menu bar as the layout scenario.
void build_menu()
{
    HWND client;
    g_menu_frame = make_frame("Probe menu", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MENU, 4700, 100, 100,
                              400, 300, &client);
}

// A menu item chosen with the pointer arrives as WM_COMMAND from the menu on the owner thread;
// texts go both ways between the program's clipboard and the desktop's.
void check_menu_clip()
{
    QPoint file, open;
    CHECK(wait_gui([&] {
              QWidget* f = widget_of(g_menu_frame);
              QMenuBar* bar = f ? f->findChild<QMenuBar*>() : nullptr;
              if (!bar || !bar->isVisible() || bar->actions().isEmpty())
                  return false;
              // The place of the first menu is worked out on the display thread and kept for the
              // click that the checking thread makes.
              file = bar->mapToGlobal(bar->actionGeometry(bar->actions()[0]).center());
              return true;
          }),
          "menu bar never showed");
    CHECK(click_until(file,
                      [&] {
                          bool shown = false;
                          on_gui([&] {
                              for (QWidget* w : QApplication::topLevelWidgets())
                                  if (auto* m = dynamic_cast<QMenu*>(w); m && m->isVisible() && !m->actions().isEmpty())
                                  {
                                      // Remembers the centre of the first item while the menu is
                                      // known to be open.
                                      open = m->mapToGlobal(m->actionGeometry(m->actions()[0]).center());
                                      shown = true;
                                  }
                          });
                          return shown;
                      }),
          "the File menu never opened");
    // Clicked just once: the menu closes with the choice, and another click would hit whatever
    // lies behind it.
    xdotool("mousemove " + std::to_string(open.x()) + " " + std::to_string(open.y()) + " click 1");
    bool got = wait_for([&] {
        std::lock_guard<std::mutex> lk(g_mu);
        for (const Seen& s : g_seen)
            if (s.msg == WM_COMMAND && s.id == 11 && s.code == CMDSRC_MENU)
            {
                CHECK(s.tid == g_client_tid, "WM_COMMAND on thread %lu", (ULONG)s.tid);
                return true;
            }
        return false;
    });
    CHECK(got, "choosing Open never reached the window procedure");

    // The clipboard calls are made from the checking thread, which therefore needs an anchor block
    // of its own.
    HAB hab = WinInitialize(0);
    // The program's clipboard separates lines with CR and LF, the desktop's with LF alone. The two
    // checks expect the conversion in either direction.
    static char text[] = "from the\r\nprogram";
    // Each step runs only if the one before succeeded, in the order that the clipboard needs:
    // open, empty, set, close.
    CHECK(WinOpenClipbrd(hab) && WinEmptyClipbrd(hab) && WinSetClipbrdData(hab, (uintptr_t)text, CF_TEXT, CFI_POINTER) &&
              WinCloseClipbrd(hab),
          "clipboard");
    CHECK(wait_gui([] { return QGuiApplication::clipboard()->text() == "from the\nprogram"; }, 3000),
          "the desktop's clipboard did not get the program's text");
    on_gui([] { QGuiApplication::clipboard()->setText("from the\ndesktop"); });
    std::string got_text;
    bool back = wait_for([&] {
        // The clipboard may be in use just now; returning false makes wait_for try again.
        if (!WinOpenClipbrd(hab))
            return false;
        const char* t = (const char*)WinQueryClipbrdData(hab, CF_TEXT);
        // Copied before the clipboard is closed, as the pointer belongs to the clipboard.
        got_text = t ? t : "";
        WinCloseClipbrd(hab);
        return got_text == "from the\r\ndesktop";
    }, 3000);
    CHECK(back, "the program's clipboard holds \"%s\"", got_text.c_str());
    WinTerminate(hab);
}

// Drag and drop between two windows: the source starts a drag on WM_BEGINDRAG, the target
// takes it.
HWND g_drag_src = 0, g_drag_dst = 0;
// The window that DrgDrag names as the target. Valid once g_drag_done is true.
std::atomic<HWND> g_drag_result{0};
std::atomic<int> g_drops{0};
std::atomic<bool> g_drag_done{false};

// Both windows use this procedure, so each case compares hwnd with the source or the target to
// know its part.
MRESULT EXPENTRY drag_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_BEGINDRAG:
        if (hwnd == g_drag_src)
        {
            PDRAGINFO pd = DrgAllocDraginfo(1);
            DRAGITEM it{};
            it.hwndItem = hwnd;
            it.ulItemID = 7;
            it.hstrType = DrgAddStrHandle("CORVEL_MESSAGE,Plain Text");
            it.hstrRMF = DrgAddStrHandle("(DRM_OS2FILE,DRM_CORVEL)X(DRF_TEXT)");
            it.hstrContainerName = DrgAddStrHandle("/mail/inbox/");
            it.hstrSourceName = DrgAddStrHandle("m1.msg");
            it.hstrTargetName = DrgAddStrHandle("Subject.msg");
            it.fsSupportedOps = DO_COPYABLE | DO_MOVEABLE;
            DrgSetDragitem(pd, &it, sizeof it, 0);
            // Does not return until the drag has ended; meanwhile the target's messages are
            // handled inside this call. The flag is set after the result, so the check may read
            // the result once it sees the flag.
            g_drag_result = DrgDrag(hwnd, pd, nullptr, 0, VK_BUTTON2, nullptr);
            DrgFreeDraginfo(pd);
            g_drag_done = true;
        }
        return (MRESULT)TRUE;
    case DM_DRAGOVER:
        // The target takes a copy; any other window of this class, the source too, refuses for
        // good.
        return hwnd == g_drag_dst ? MRFROM2SHORT(DOR_DROP, DO_COPY) : MRFROM2SHORT(DOR_NEVERDROP, 0);
    case DM_DROP:
        if (hwnd == g_drag_dst)
        {
            g_drops++;
            // The target frees the drag information that it received; the source frees its own
            // after DrgDrag.
            DrgFreeDraginfo((PDRAGINFO)mp1);
        }
        return nullptr;
    }
    return client_proc(hwnd, msg, mp1, mp2);
}

void build_drag()
{
    HWND client;
    make_frame("Probe drag", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 4707, 60, 60, 500, 300, &client);
    // The class has to be registered before the two children are created from it.
    WinRegisterClass(WinQueryAnchorBlock(HWND_DESKTOP), "ProbeDrag", drag_proc, 0, 0);
    g_drag_src = child(client, "ProbeDrag", "", 0, 20, 20, 150, 150, 701);
    g_drag_dst = child(client, "ProbeDrag", "", 0, 250, 20, 150, 150, 702);
}

void check_drag()
{
    CHECK(wait_gui([] { return widget_of(g_drag_src) && widget_of(g_drag_src)->isVisible() && widget_of(g_drag_dst) &&
                              widget_of(g_drag_dst)->isVisible(); }),
          "windows never showed");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QPoint a = model_rect(g_drag_src).center(), b = model_rect(g_drag_dst).center();
    auto xy = [](QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); };
    // Button 3 of the X server is the right button, which the model calls button 2 and which
    // starts a drag.
    xdotool("mousemove " + xy(a) + " mousedown 3");
    // Moves in ten steps, as a hand would: a single jump might give neither a begun drag nor a
    // move over the target. Step 5 is halfway between the two centres.
    for (int i = 1; i <= 10; i++)
    {
        xdotool("mousemove " + xy(a + (b - a) * i / 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdotool("mousemove " + xy(b) + " mouseup 3");
    CHECK(wait_for([] { return g_drag_done.load(); }), "the drag never ended");
    // Exactly one: a drop delivered twice would be as wrong as none.
    CHECK(g_drops == 1, "the target got %d drops", g_drops.load());
    CHECK(g_drag_result == g_drag_dst, "DrgDrag gave %lx, the target is %lx", (ULONG)g_drag_result.load(),
          (ULONG)g_drag_dst);
}

// Files dropped from another program, owner-drawn container cells, and the files a drag of ours
// offers to other programs.
HWND g_dnd = 0, g_dnd_cnr = 0;
// Presentation space of the last cell drawing. It is non-zero once the owner has drawn, which
// tells the check that g_cell is filled.
std::atomic<HPS> g_cell_hps{0};
RECTL g_cell{0, 0, 0, 0};
std::vector<std::string> g_dnd_log; // under g_mu
std::atomic<bool> g_dnd_drag_done{false};
std::atomic<HWND> g_dnd_result{1};

// Returns the text behind a string handle; buf starts empty, so a name that is not filled in reads
// as an empty string.
std::string dnd_name(HSTR h)
{
    char buf[600] = "";
    DrgQueryStrName(h, sizeof buf, buf);
    return buf;
}

// Plays target and source at once: it draws the owner-drawn cell, logs what it hears of drags from
// outside, and starts a drag itself. The log keeps the order of events, which the checks rely on.
MRESULT EXPENTRY dnd_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_DRAWITEM: {
        auto* oi = (POWNERITEM)mp2;
        // Without a presentation space there is nothing to draw with; FALSE tells the container
        // that the owner has not drawn the cell.
        if (!oi->hps)
            return (MRESULT)FALSE;
        GpiCreateLogColorTable(oi->hps, 0, LCOLF_RGB, 0, 0, nullptr);
        WinFillRect(oi->hps, &oi->rclItem, 0x00FF00);
        std::lock_guard<std::mutex> lk(g_mu);
        // The rectangle is stored before the handle, because the check waits for the handle and
        // then reads the rectangle.
        g_cell = oi->rclItem;
        g_cell_hps = oi->hps;
        return (MRESULT)TRUE;
    }
    case DM_DRAGOVER: {
        auto* pd = (PDRAGINFO)mp1;
        // Access comes first, since the items can be looked at only after it. The loop stops at
        // the first item that is no file, and one such item refuses the whole drag.
        bool files = DrgAccessDraginfo(pd);
        for (ULONG i = 0; files && i < DrgQueryDragitemCount(pd); i++)
            files = DrgVerifyRMF(DrgQueryDragitemPtr(pd, i), "DRM_OS2FILE", nullptr);
        std::lock_guard<std::mutex> lk(g_mu);
        g_dnd_log.push_back("over");
        return files ? MRFROM2SHORT(DOR_DROP, DO_COPY) : MRFROM2SHORT(DOR_NEVERDROP, 0);
    }
    case DM_DROP: {
        auto* pd = (PDRAGINFO)mp1;
        std::string s = "drop";
        for (ULONG i = 0; i < DrgQueryDragitemCount(pd); i++)
        {
            PDRAGITEM it = DrgQueryDragitemPtr(pd, i);
            // One bracket per item: type, container, source name and control flags. The check
            // compares the finished string as a whole.
            s += " [" + dnd_name(it->hstrType) + "|" + dnd_name(it->hstrContainerName) + "|" +
                 dnd_name(it->hstrSourceName) + "|" + std::to_string(it->fsControl) + "]";
        }
        // The names were read above; after this the handles are no longer valid. They go before
        // the structure that holds them.
        DrgDeleteDraginfoStrHandles(pd);
        DrgFreeDraginfo(pd);
        std::lock_guard<std::mutex> lk(g_mu);
        g_dnd_log.push_back(s);
        return nullptr;
    }
    case DM_ENDCONVERSATION: {
        std::lock_guard<std::mutex> lk(g_mu);
        // Logs the item number and the result given to the source when a target is done with an
        // item.
        g_dnd_log.push_back("end " + std::to_string((uintptr_t)mp1) + " " + std::to_string(LONGFROMMP(mp2)));
        return nullptr;
    }
    case WM_BEGINDRAG:
    // The check posts this message to start the same drag without any pointer movement; a real
    // drag with the button arrives as WM_BEGINDRAG.
    case WM_USER + 1: {
        // A drag of a message file and of an item that is no file.
        PDRAGINFO pd = DrgAllocDraginfo(2);
        DRAGITEM it{};
        it.hwndItem = hwnd;
        it.hstrType = DrgAddStrHandle("CORVEL_MESSAGE,Plain Text");
        it.hstrRMF = DrgAddStrHandle("(DRM_OS2FILE,DRM_DISCARD)X(DRF_TEXT)");
        // The container name ends in a backslash, so that joined with the source name it gives the
        // file's path. The check expects it back with forward slashes.
        it.hstrContainerName = DrgAddStrHandle((g_out + "\\").c_str());
        it.hstrSourceName = DrgAddStrHandle("dnd-notes.txt");
        it.fsSupportedOps = DO_COPYABLE | DO_MOVEABLE;
        DrgSetDragitem(pd, &it, sizeof it, 0);
        // The second item keeps the type and the container handles of the first; only the format
        // and the name change. Its format has no DRM_OS2FILE, so it must not show up among the
        // files offered.
        it.hstrRMF = DrgAddStrHandle("<DRM_DISCARD,DRF_UNKNOWN>");
        it.hstrSourceName = DrgAddStrHandle("other");
        DrgSetDragitem(pd, &it, sizeof it, 1);
        g_dnd_result = DrgDrag(hwnd, pd, nullptr, 0, VK_BUTTON2, nullptr);
        DrgDeleteDraginfoStrHandles(pd);
        DrgFreeDraginfo(pd);
        g_dnd_drag_done = true;
        return nullptr;
    }
    }
    return client_proc(hwnd, msg, mp1, mp2);
}

// One window of the probing class with a container in its left part; the free part on the right is
// where files are dropped and drags begin.
void build_dnd()
{
    HWND client;
    make_frame("Probe dnd", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 4708, 60, 60, 520, 320, &client);
    WinRegisterClass(WinQueryAnchorBlock(HWND_DESKTOP), "ProbeDnd", dnd_proc, 0, 0);
    g_dnd = child(client, "ProbeDnd", "", 0, 10, 10, 480, 260, 801);
    g_dnd_cnr = child(g_dnd, WC_CONTAINER, "", CCS_SINGLESEL | CCS_READONLY, 10, 10, 220, 200, 802);
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_DETAIL | CA_DETAILSVIEWTITLES;
    WinSendMsg(g_dnd_cnr, CM_SETCNRINFO, &ci, MPFROMLONG(CMA_FLWINDOWATTR));
    auto* first = (PFIELDINFO)WinSendMsg(g_dnd_cnr, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(2), nullptr);
    static char t2[] = "Subject";
    // The first column is drawn by the owner, the probing window, which fills it with green. The
    // second is plain text beside it.
    first->flData = CFA_STRING | CFA_OWNER;
    first->cxWidth = 30;
    first->offStruct = FIELDOFFSET(Rec, from);
    first->pNextFieldInfo->flData = CFA_STRING;
    first->pNextFieldInfo->pTitleData = t2;
    first->pNextFieldInfo->offStruct = FIELDOFFSET(Rec, subject);
    FIELDINFOINSERT fii{sizeof fii, (PFIELDINFO)CMA_FIRST, TRUE, 2};
    WinSendMsg(g_dnd_cnr, CM_INSERTDETAILFIELDINFO, first, &fii);
    static char s1[] = "Subject A", u[] = "U";
    add_record(g_dnd_cnr, "a", nullptr, s1, u);
}

// Goes through the drags one after another: files from outside, our files as URLs, a drag let go
// over nothing, and one let go over another program. Each part starts from the log and flags that
// the one before left.
void check_dnd()
{
    CHECK(wait_gui([] { return widget_of(g_dnd) && widget_of(g_dnd)->isVisible() && widget_of(g_dnd_cnr) &&
                              widget_of(g_dnd_cnr)->isVisible(); }),
          "windows never showed");
    // The owner's drawing shows in its cell.
    CHECK(wait_for([] { return g_cell_hps.load() != 0; }), "the owner got no presentation space to draw with");
    QRect cell;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        QRect c = model_rect(g_dnd_cnr);
        // The cell counts from the container's lower left corner and is turned into screen
        // coordinates from the top left.
        cell = QRect(c.left() + g_cell.xLeft, c.top() + (c.height() - g_cell.yTop), g_cell.xRight - g_cell.xLeft,
                     g_cell.yTop - g_cell.yBottom);
    }
    bool green = wait_for([&] { return share(grab_screen(), cell.adjusted(1, 1, -1, -1), qRgb(0, 255, 0)) > 0.95; });
    grab_screen().save(QString::fromStdString(g_out + "/dnd-owner-cell.png"));
    CHECK(green, "the owner-drawn cell is not on the screen");

    // Files dropped from another program.
    std::string file = g_out + "/dnd-notes.txt", folder = g_out + "/dnd-folder";
    // The file and the folder must really exist, because the items are expected to differ: the
    // file comes as "Plain Text" with flags 0, the folder as "Unknown" with 8.
    FILE* f = fopen(file.c_str(), "w");
    if (f)
    {
        fputs("some notes\n", f);
        fclose(f);
    }
    // The result is not looked at, as the folder may be there from an earlier run.
    DosCreateDir(folder.c_str(), nullptr);
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
    on_gui([&] {
        QWidget* w = widget_of(g_dnd);
        if (!w)
            return;
        // One object serves all three events below and has to outlive them. The web address must
        // be left out of the drop, so three URLs give two items.
        QMimeData m;
        m.setUrls({QUrl::fromLocalFile(QString::fromStdString(file)), QUrl::fromLocalFile(QString::fromStdString(folder)),
                   QUrl("https://example.org/x")});
        // Relative to the window and right of the container, which ends at x 230, so the window
        // itself is the target.
        QPoint p(400, 60);
        Qt::DropActions acts = Qt::CopyAction | Qt::MoveAction;
        // Enter, move and drop are sent in the order in which the toolkit delivers them for a real
        // drag.
        QDragEnterEvent en(p, acts, &m, Qt::RightButton, Qt::ShiftModifier);
        QApplication::sendEvent(w, &en);
        QDragMoveEvent mv(p, acts, &m, Qt::RightButton, Qt::ShiftModifier);
        QApplication::sendEvent(w, &mv);
        QDropEvent dr(QPointF(p), acts, &m, Qt::RightButton, Qt::ShiftModifier);
        QApplication::sendEvent(w, &dr);
        accepted = dr.isAccepted();
        // Move is offered and Shift held down, yet the source must be told copy: on move it might
        // delete its files.
        action = dr.dropAction();
    });
    CHECK(accepted, "the drop was refused");
    CHECK(action == Qt::CopyAction, "the other program was told %d, not a copy", (int)action);
    std::string want = "drop [Plain Text|" + g_out + "/|dnd-notes.txt|0] [Unknown|" + g_out + "/|dnd-folder|8]";
    bool dropped = wait_for([&] {
        std::lock_guard<std::mutex> lk(g_mu);
        // rfind with position 0 tests whether the entry begins with "drop".
        return !g_dnd_log.empty() && g_dnd_log.back().rfind("drop", 0) == 0;
    });
    {
        std::lock_guard<std::mutex> lk(g_mu);
        CHECK(dropped && g_dnd_log.size() >= 2 && g_dnd_log.front() == "over" && g_dnd_log.back() == want,
              "the window heard %s, not over .. %s", g_dnd_log.empty() ? "nothing" : g_dnd_log.back().c_str(),
              want.c_str());
    }
    CHECK(!PmQueryExternalDrag(nullptr, nullptr, nullptr, nullptr), "the drag did not end with the drop");

    // Our drag offers the files it names as file URLs.
    WinPostMsg(g_dnd, WM_USER + 1, nullptr, nullptr);
    // The drag was started by a posted message, because DrgDrag keeps the client thread until the
    // drag ends; here it must be under way.
    CHECK(wait_for([] { return PmQueryDrag(nullptr, nullptr, nullptr, nullptr) != FALSE; }), "the drag never ran");
    QList<QUrl> urls;
    on_gui([&] {
        if (QMimeData* m = display::dnd_drag_mime())
        {
            urls = m->urls();
            // The data is made for the caller, who has to delete it.
            delete m;
        }
    });
    CHECK(urls.size() == 1 && urls[0].toLocalFile().toStdString() == file, "the drag offers %d files (%s)",
          (int)urls.size(), urls.isEmpty() ? "" : urls[0].toString().toStdString().c_str());
    // Ends the drag that the posted message began, since no button was pressed whose release could
    // do it.
    PmInputDragCancel();
    CHECK(wait_for([] { return g_dnd_drag_done.load(); }), "the drag never ended");

    // Dragged with button 2 out of the program's windows and let go where nothing takes files:
    // the desktop's drag ends and so does ours, with no drop.
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        return;
    // Cleared before the pointer moves; otherwise the wait below would see the end of the previous
    // drag.
    g_dnd_drag_done = false;
    size_t heard;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // Number of log entries so far, so that the later checks look only at what this drag adds.
        heard = g_dnd_log.size();
    }
    QRect r = model_rect(g_dnd);
    // Starts in the free part of the window, right of the container, and ends well outside the
    // frame.
    QPoint a(r.right() - 60, r.top() + 40), b(1000, 740);
    auto xy = [](QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); };
    xdotool("mousemove " + xy(a) + " mousedown 3");
    for (int i = 1; i <= 10; i++)
    {
        xdotool("mousemove " + xy(a + (b - a) * i / 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdotool("mousemove " + xy(b + QPoint(-3, -3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xdotool("mouseup 3");
    CHECK(wait_for([] { return g_dnd_drag_done.load(); }), "the drag that went out never ended");
    CHECK(g_dnd_result == 0, "DrgDrag gave %lx for a drop where nothing took it", (ULONG)g_dnd_result.load());
    {
        std::lock_guard<std::mutex> lk(g_mu);
        for (size_t i = heard; i < g_dnd_log.size(); i++)
            CHECK(g_dnd_log[i].rfind("drop", 0) != 0, "a drop reached the window: %s", g_dnd_log[i].c_str());
        // Moved on, so that the last part reads only the entries of its own drag.
        heard = g_dnd_log.size();
    }

    // Let go over another program that takes files: it gets the file, the items hear that the
    // files went to a folder, and DrgDrag names the desktop.
    char exe[4096];
    // readlink does not end the string with a zero, so the length it returns is used.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string sink = n > 0 ? std::string(exe, (size_t)n) : std::string();
    // The receiving program lies in the same folder as this one. If the path could not be read,
    // rfind gives npos, npos + 1 is 0, and the plain name is left.
    sink = sink.substr(0, sink.rfind('/') + 1) + "drop_sink";
    std::string got = g_out + "/dnd-sink.txt";
    // Files left by an earlier run would end the waits below at once.
    remove(got.c_str());
    remove((got + ".ready").c_str());
    const char* args[] = {sink.c_str(), "620", "400", got.c_str(), nullptr};
    pid_t pid = -1;
    CHECK(posix_spawn(&pid, sink.c_str(), nullptr, nullptr, (char**)args, environ) == 0, "no %s", sink.c_str());
    // The program tells through this file that it is ready; a drag begun earlier might find no
    // window there.
    CHECK(wait_for([&] { return access((got + ".ready").c_str(), F_OK) == 0; }), "the other program never showed");
    g_dnd_drag_done = false;
    b = QPoint(770, 550);
    xdotool("mousemove " + xy(a) + " mousedown 3");
    for (int i = 1; i <= 10; i++)
    {
        xdotool("mousemove " + xy(a + (b - a) * i / 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdotool("mousemove " + xy(b + QPoint(3, 3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdotool("mouseup 3");
    CHECK(wait_for([] { return g_dnd_drag_done.load(); }), "the drag to the other program never ended");
    // The desktop stands for a target outside this program, where 0 would mean that nobody took
    // the files.
    CHECK(g_dnd_result == HWND_DESKTOP, "DrgDrag gave %lx for files a folder took", (ULONG)g_dnd_result.load());
    std::string text;
    wait_for([&] {
        FILE* f = fopen(got.c_str(), "r");
        if (!f)
            return false;
        char buf[4096];
        size_t k = fread(buf, 1, sizeof buf, f);
        fclose(f);
        text.assign(buf, k);
        return !text.empty() && text.back() == '\n'; // the other program may still be writing
    });
    CHECK(text == file + "\n", "the other program got [%s]", text.c_str());
    // pid stays -1 when no program was started, and kill with -1 would signal every process the
    // user may signal. The wait clears away the ended child.
    if (pid > 0)
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::lock_guard<std::mutex> lk(g_mu);
    std::vector<std::string> ends;
    // Only the entries since the last drag; moves and drops between them are passed over.
    for (size_t i = heard; i < g_dnd_log.size(); i++)
        if (g_dnd_log[i].rfind("end", 0) == 0)
            ends.push_back(g_dnd_log[i]);
    std::string all;
    for (const std::string& e : ends)
        all += e + ";";
    // Two entries, one for each dragged item, with item number 0 and result 1.
    CHECK(ends == (std::vector<std::string>{"end 0 1", "end 0 1"}), "the items heard %s", all.c_str());
}

// Help panels show in a help window with their pages; dismissed, it goes.
HWND g_help_frame = 0, g_help_inst = 0;

void build_help()
{
    HWND client;
    g_help_frame = make_frame("Probe help", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 4709, 60, 60, 300, 200, &client);
    // Only the fields set here are used; the rest stays zero. The table number 1000 selects the
    // help table among the resources.
    HELPINIT hi{};
    hi.cb = sizeof hi;
    hi.phtHelpTable = PMHELPTABLE(1000);
    static char title[] = "Probe Help";
    hi.pszHelpWindowTitle = title;
    g_help_inst = WinCreateHelpInstance(WinQueryAnchorBlock(HWND_DESKTOP), &hi);
    // Ties the help to the frame, so that requests from the frame's windows find this instance.
    WinAssociateHelpInstance(g_help_inst, g_help_frame);
}

// Returns the first top-level text browser, visible or not, or null before one has been made. Call
// it on the display thread.
QTextBrowser* help_window()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QTextBrowser*>(w))
            return b;
    return nullptr;
}

// Sends help requests straight to the instance and reads the window that appears, once for a panel
// with a page and once for one without.
void check_help()
{
    CHECK(g_help_inst != 0, "no help instance");
    WinSendMsg(g_help_inst, HM_DISPLAY_HELP, MPFROMSHORT(12200), MPFROMSHORT(HM_RESOURCEID));
    QString title, text;
    // Title and text are copied in the same turn in which the window is seen, so they belong
    // together.
    bool shown = wait_gui([&] {
        QTextBrowser* b = help_window();
        if (!b || !b->isVisible())
            return false;
        title = b->windowTitle();
        text = b->toPlainText();
        return true;
    });
    CHECK(shown, "the help window never showed");
    // The window's title is the one given to the instance, a dash and the title of the panel.
    CHECK(title == "Probe Help - Password Verification", "help window title %s", title.toStdString().c_str());
    CHECK(text.contains("Type the password twice."), "help page text %s", text.toStdString().c_str());
    // A panel without a page shows its title.
    WinSendMsg(g_help_inst, HM_DISPLAY_HELP, MPFROMSHORT(12300), MPFROMSHORT(HM_RESOURCEID));
    CHECK(wait_gui([&] { return help_window() && help_window()->toPlainText() == "Accounts"; }),
          "the panel without a page does not show its title");
    WinSendMsg(g_help_inst, HM_DISMISS_WINDOW, nullptr, nullptr);
    // The window must still exist but be hidden: a missing one does not pass.
    CHECK(wait_gui([] { return help_window() && !help_window()->isVisible(); }), "the help window stayed");
}

HWND g_book = 0, g_pages[2] = {0, 0};
ULONG g_page_ids[2] = {0, 0};

// Builds a notebook with two pages and turns to the first, so that a click on the second tab has
// something to change.
void build_more()
{
    make_frame("Probe more", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 4706, 60, 60, 500, 360, &g_client);
    g_book = child(g_client, WC_NOTEBOOK, "", BKS_TABBEDDIALOG, 10, 10, 400, 200, 601);
    const char* tabs[2] = {"First", "Second"};
    for (int i = 0; i < 2; i++)
    {
        // The number is kept because the tab text, the page window and the turning all refer to
        // the page by it.
        g_page_ids[i] = LONGFROMMR(
            WinSendMsg(g_book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(BKA_MAJOR | BKA_AUTOPAGESIZE, BKA_LAST)));
        g_pages[i] = WinCreateWindow(g_book, "ProbeClient", "", 0, 0, 0, 10, 10, g_book, HWND_TOP, 610 + i, nullptr,
                                     nullptr);
        WinSendMsg(g_book, BKM_SETTABTEXT, MPFROMLONG(g_page_ids[i]), MPFROMP(tabs[i]));
        WinSendMsg(g_book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(g_page_ids[i]), MPFROMHWND(g_pages[i]));
    }
    WinSendMsg(g_book, BKM_TURNTOPAGE, MPFROMLONG(g_page_ids[0]), nullptr);
}

// Looks for a command with this number and source that arrived on the client thread; one on
// another thread does not count.
bool seen_command(ULONG id, ULONG src)
{
    std::lock_guard<std::mutex> lk(g_mu);
    for (const Seen& s : g_seen)
        if (s.msg == WM_COMMAND && s.id == id && s.code == src && s.tid == g_client_tid)
            return true;
    return false;
}

// A notebook tab clicked turns the page; a pop-up menu's item reaches its owner; the file
// dialog is the toolkit's and hands back the file chosen.
void check_more()
{
    QPoint tab;
    CHECK(wait_gui([&] {
              QWidget* b = widget_of(g_book);
              QTabBar* t = b ? b->findChild<QTabBar*>() : nullptr;
              if (!t || !t->isVisible() || t->count() != 2)
                  return false;
              // Tabs count from 0, so this is the second one, taken to screen coordinates for the
              // click.
              tab = t->mapToGlobal(t->tabRect(1).center());
              return true;
          }),
          "notebook tabs never showed");
    xdotool("mousemove " + std::to_string(tab.x()) + " " + std::to_string(tab.y()) + " click 1");
    // First the model must have turned the page, then, below, the widgets must follow.
    CHECK(wait_for([] { return WinIsWindowVisible(g_pages[1]) && !WinIsWindowVisible(g_pages[0]); }),
          "the click on the second tab did not turn the page");
    CHECK(wait_gui([] { return widget_of(g_pages[1]) && widget_of(g_pages[1])->isVisible() &&
                              !widget_of(g_pages[0])->isVisible(); }),
          "the second page is not shown");

    // Posted, so that the menu is opened by the client thread, as its owner would do it.
    WinPostMsg(g_client, WM_COMMAND, MPFROMSHORT(450), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    QPoint item;
    CHECK(wait_gui([&] {
              for (QWidget* w : QApplication::topLevelWidgets())
                  if (auto* m = dynamic_cast<QMenu*>(w); m && m->isVisible() && m->actions().size() == 2)
                  {
                      // The menu is known by its two entries; the second one is chosen and must
                      // arrive as command 52.
                      item = m->mapToGlobal(m->actionGeometry(m->actions()[1]).center());
                      return true;
                  }
              return false;
          }),
          "the pop-up menu never showed");
    xdotool("mousemove " + std::to_string(item.x()) + " " + std::to_string(item.y()) + " click 1");
    CHECK(wait_for([] { return seen_command(52, CMDSRC_MENU); }), "the pop-up menu's choice never arrived");

    std::string want = g_out + "/layout.png";
    {
        // Opened for appending, which creates the file if it is missing but leaves an existing
        // picture whole. The dialog needs a file that is there.
        FILE* f = fopen(want.c_str(), "ab");
        if (f)
            fclose(f);
    }
    WinPostMsg(g_client, WM_COMMAND, MPFROMSHORT(460), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    CHECK(wait_gui([&] {
              for (QWidget* w : QApplication::topLevelWidgets())
                  if (auto* fd = dynamic_cast<QFileDialog*>(w); fd && fd->isVisible())
                  {
                      // As the user would: the name typed into the dialog's field, then OK.
                      auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
                      if (!name)
                          return false;
                      name->setText(QString::fromStdString(want));
                      // Queued, so that the dialog closes after this predicate has returned and
                      // not in the middle of it.
                      QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
                      return true;
                  }
              return false;
          }),
          "the file dialog never showed");
    std::string chosen;
    wait_for([&] {
        std::lock_guard<std::mutex> lk(g_mu);
        chosen = g_chosen;
        return !chosen.empty();
    });
    CHECK(chosen == want, "the file dialog gave \"%s\"", chosen.c_str());
}

// ---------------------------------------------------------------------------------------------
// Message boxes, dialogs and the window manager

// The visible top-level window titled title.
QWidget* window_titled(const QString& title)
{
    // Call on the display thread; a hidden window of the same title is passed over.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

// What xprop says of a property of a window.
std::string xprop(WId win, const char* prop)
{
    // Error output is read as well, so that a failed check shows what xprop complained about.
    std::string cmd = "xprop -id " + std::to_string((unsigned long)win) + " " + prop + " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

std::string str(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The client serves as the owner of the boxes; it is large enough for them to be centred on it.
void build_dialog()
{
    make_frame("Probe dialogs", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 4710, 200, 150, 560, 420, &g_client);
}

// Where the focus is, for a failure's message: the box, the toolkit's active window and focus,
// the model's focus and active window, the window the X server gives the keys.
std::string focus_state(const QString& title)
{
    // Gathers the focus as the toolkit, the model and the X server see it, because these can
    // disagree for a moment. It uses on_gui, so it is for the checking thread only.
    std::string out;
    on_gui([&] {
        QWidget* box = window_titled(title);
        QWidget* f = QApplication::focusWidget();
        QWidget* a = QApplication::activeWindow();
        char buf[512];
        snprintf(buf, sizeof buf, "box=%d active=%d appactive=[%s] focus=%s[%s] of [%s] kfc=%d",
                 box != nullptr, box && box->isActiveWindow(), a ? a->windowTitle().toStdString().c_str() : "-",
                 f ? f->metaObject()->className() : "-",
                 qobject_cast<QAbstractButton*>(f) ? qobject_cast<QAbstractButton*>(f)->text().toStdString().c_str() : "",
                 f ? f->window()->windowTitle().toStdString().c_str() : "-",
                 box && box->testAttribute(Qt::WA_KeyboardFocusChange));
        out = buf;
    });
    char m[128];
    snprintf(m, sizeof m, " model focus=%#lx active=%#lx", (unsigned long)WinQueryFocus(HWND_DESKTOP),
             (unsigned long)WinQueryActiveWindow(HWND_DESKTOP));
    out += m;
    if (FILE* p = popen("xdotool getwindowfocus getwindowname 2>&1", "r"))
    {
        char buf[256] = "";
        if (fgets(buf, sizeof buf, p))
            out += std::string(" x=") + buf;
        pclose(p);
    }
    return out;
}

// Opens box cmd (titled title), looks at it once it is active and presses key (key_at_owner: at
// once after giving its owner the focus); the box's result.
ULONG ask(ULONG cmd, const QString& title, const char* key, const std::function<void(QWidget*)>& look,
          const char* shot, bool key_at_owner)
{
    // Cleared before the command is posted, or the answer to the previous box would count for this
    // one.
    g_answered = false;
    // The owner holds the focus first, as for a person who asks for the box: the window manager
    // has done with activating it.
    CHECK(wait_gui([] { return widget_of(g_client) && widget_of(g_client)->window()->isActiveWindow(); }, 30000),
          "the owner of %s never got the focus: %s", title.toStdString().c_str(), focus_state(title).c_str());
    // Posted, because the client thread stays inside the box until it is answered.
    WinPostMsg(g_client, WM_COMMAND, MPFROMSHORT(cmd), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    // The model hands its focus to the widgets once they show, and a loaded machine may take a
    // while: wait until the focus has settled on the box's own first choice and is drawn.
    bool shown = wait_gui([&] {
        QWidget* box = window_titled(title);
        QWidget* f = QApplication::focusWidget();
        if (!box || !box->isActiveWindow() || !f || f->window() != box)
            return false;
        // The first choice is the default button, or an entry field in a dialog that starts with
        // one.
        auto* b = qobject_cast<QPushButton*>(f);
        bool first_choice = (b && b->isDefault()) || qobject_cast<QLineEdit*>(f);
        return first_choice && box->testAttribute(Qt::WA_KeyboardFocusChange);
    }, 30000);
    CHECK(shown, "%s never showed with the focus in it: %s", title.toStdString().c_str(), focus_state(title).c_str());
    // Without a box the steps below would have no window to work on, so the function ends here
    // with 0.
    if (!shown)
        return 0;
    WId win = 0;
    on_gui([&] {
        // look runs on the display thread and may use widgets directly, but must not call on_gui
        // or grab_screen.
        look(window_titled(title));
        win = window_titled(title)->winId();
    });
    grab_screen().save(QString::fromStdString(g_out + "/" + shot));
    // Without a minimise button it cannot be minimised (openbox offers it anyway).
    xdotool("windowminimize " + std::to_string((unsigned long)win));
    CHECK(wait_gui([&] {
              QWidget* box = window_titled(title);
              return box && !box->isMinimized() && box->windowHandle()->isExposed() && box->isActiveWindow();
          }),
          "%s stayed minimised", title.toStdString().c_str());
    // Its owner given the focus all the same (the window manager may do so late, for a window
    // shown just before the box; the user by a click): the box takes the activation back, and a
    // key that comes first still reaches the box.
    WId owner_win = 0;
    on_gui([&] { owner_win = widget_of(g_client)->window()->winId(); });
    // Focus and key go out in one command, so that the key follows before the box can take the
    // activation back.
    xdotool("windowfocus " + std::to_string((unsigned long)owner_win) + (key_at_owner ? std::string(" key ") + key : ""));
    if (key_at_owner)
    {
        CHECK(wait_for([] { return g_answered.load(); }), "%s did not end on %s given to its owner",
              title.toStdString().c_str(), key);
        // The answer was stored before g_answered, so it is complete here.
        return g_answer;
    }
    CHECK(wait_gui([&] {
              QWidget* box = window_titled(title);
              return box && box->isActiveWindow();
          }),
          "%s did not take the activation back from its owner: %s", title.toStdString().c_str(),
          focus_state(title).c_str());
    // The keys go to it again (the window manager gave the focus back).
    CHECK(wait_for([&] {
              std::string focus;
              if (FILE* p = popen("xdotool getwindowfocus 2>/dev/null", "r"))
              {
                  char buf[64] = "";
                  if (fgets(buf, sizeof buf, p))
                      focus = buf;
                  pclose(p);
              }
              // xdotool prints the window number in decimal. Empty output reads as 0, which is not
              // the box's number, so the wait goes on.
              return strtoul(focus.c_str(), nullptr, 10) == (unsigned long)win;
          }),
          "%s has not got the keyboard back", title.toStdString().c_str());
    xdotool(std::string("key ") + key);
    CHECK(wait_for([] { return g_answered.load(); }), "%s did not end on %s", title.toStdString().c_str(), key);
    return g_answer;
}

// The window manager draws no minimise or maximise button for a box and keeps it wholly on the
// screen.
void look_at_frame(QWidget* box)
{
    // Runs on the display thread, called by the look functions that ask() passes there.
    std::string name = box->windowTitle().toStdString();
    CHECK(!(box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)),
          "%s asks for minimise or maximise buttons", name.c_str());
    // The window manager is asked for no minimise or maximise button (Motif hints: the functions
    // move and close, neither minimise nor maximise, nor their decorations); openbox draws its
    // buttons anyway, but offers no maximising and no sizing of a box of fixed size.
    std::string motif = xprop(box->winId(), "_MOTIF_WM_HINTS");
    unsigned long flags = 0, functions = 0, decorations = 0;
    size_t eq = motif.find('=');
    // If the property is missing, all three numbers stay 0 and the check for flags 3 fails.
    if (eq != std::string::npos)
        sscanf(motif.c_str() + eq + 1, " %lx, %lx, %lx", &flags, &functions, &decorations);
    // Flags 3 says that functions and decorations are both given. Among the functions 0x04 is
    // move, 0x08 minimise, 0x10 maximise and 0x20 close, so 0x24 must be set and 0x18 clear. Among
    // the decorations 0x20 is minimise and 0x40 maximise.
    CHECK(flags == 3 && !(functions & 0x18) && (functions & 0x24) == 0x24 && !(decorations & 0x60),
          "%s: %s", name.c_str(), motif.c_str());
    std::string actions = xprop(box->winId(), "_NET_WM_ALLOWED_ACTIONS");
    CHECK(actions.find("_NET_WM_ACTION_CLOSE") != std::string::npos && actions.find("MAXIMIZE") == std::string::npos &&
              actions.find("RESIZE") == std::string::npos,
          "%s: the window manager allows %s", name.c_str(), actions.c_str());
    QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    CHECK(work.contains(box->frameGeometry()), "%s at %s, the work area is %s", name.c_str(),
          str(box->frameGeometry()).c_str(), str(work).c_str());
}

// A message box and a dialog: Enter and Esc answer them as soon as they show; the focus starts
// on the default button or the first control and shows; the owner given the focus hands it back;
// the box holds its whole text.
void check_dialog()
{
    CHECK(wait_gui([] { return widget_of(g_client) && widget_of(g_client)->isVisible(); }), "no owner window");
    // Looks at the message box while it is open and has the focus.
    auto look_box = [](QWidget* box) {
        auto* b = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QWidget* f = QApplication::focusWidget();
        CHECK(b && b->text() == "&OK" && b->isDefault(), "the focus is not on the default button OK but on %s [%s] of %s",
              f ? f->metaObject()->className() : "nothing", b ? b->text().toStdString().c_str() : "",
              f ? f->window()->windowTitle().toStdString().c_str() : "");
        CHECK(b && b->window()->testAttribute(Qt::WA_KeyboardFocusChange), "the focus is not shown");
        QLabel* text = nullptr;
        for (QLabel* l : box->findChildren<QLabel*>())
            if (l->text().startsWith("The current"))
                text = l;
        CHECK(text && text->isVisible(), "no text in the box");
        // A wrapped text needs more height the narrower it is; the height for its actual width
        // must fit, or the last lines would be cut off.
        if (text)
            CHECK(text->heightForWidth(text->width()) <= text->height(), "the text needs %d pixels, it has %d",
                  text->heightForWidth(text->width()), text->height());
        look_at_frame(box);
        // Centred on its owner.
        QRect owner(widget_of(g_client)->mapToGlobal(QPoint(0, 0)), widget_of(g_client)->size());
        QPoint d = box->frameGeometry().center() - owner.center();
        // Two pels are allowed, since halving odd sizes and frame widths rounds.
        CHECK(std::abs(d.x()) <= 2 && std::abs(d.y()) <= 2, "the box is %d,%d off its owner's centre", d.x(), d.y());
    };
    // Both boxes are ended by Enter and by Esc, and for each one key goes to the box itself and
    // the other comes right after its owner got the focus.
    ULONG r = ask(470, "Probe box", "Return", look_box, "dialog-box.png", false);
    CHECK(r == MBID_OK, "Enter gave %lu, not OK", r);
    r = ask(470, "Probe box", "Escape", look_box, "dialog-box.png", true);
    CHECK(r == MBID_CANCEL, "Esc gave %lu, not Cancel", r);

    auto look_dlg = [](QWidget* box) {
        auto* e = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        // The template's first control is an entry field with this text.
        CHECK(e && e->text() == "first", "the focus is not on the first control");
        look_at_frame(box);
    };
    r = ask(471, "Probe dialog", "Return", look_dlg, "dialog-template.png", true);
    CHECK(r == DID_OK, "Enter gave %lu, not DID_OK", r);
    r = ask(471, "Probe dialog", "Escape", look_dlg, "dialog-template.png", false);
    CHECK(r == DID_CANCEL, "Esc gave %lu, not DID_CANCEL", r);
}

HWND g_wm_frame = 0;

// The only frame here with minimise and maximise buttons, which the double-click on the title and
// the program's own maximising need.
void build_wm()
{
    g_wm_frame = make_frame("Probe wm", FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX, 4711, 100, 150,
                            500, 400, &g_client);
}

// The frame as the window manager has it and as the model has it (screen coordinates).
struct Where
{
    // Outer rectangle of the frame, from the window manager and from the model; the two should be
    // equal.
    QRect wm, model;
    QRect inside, client; // inside the window manager's frame; the model's client
    // The state as the toolkit reports it and as the model's window style has it.
    bool maximized = false, model_max = false;
};

Where where(HWND f)
{
    Where w;
    WId win = 0;
    on_gui([&] {
        QWidget* q = widget_of(f);
        w.inside = q ? q->geometry() : QRect();
        w.maximized = q && q->isMaximized();
        win = q ? q->winId() : 0;
    });
    // The window manager's frame as it says now (the toolkit's own copy of the frame widths
    // can lag behind a change of state on a loaded machine).
    std::string ext = win ? xprop(win, "_NET_FRAME_EXTENTS") : std::string();
    int l = 0, r = 0, t = 0, b = 0;
    size_t eq = ext.find('=');
    // The property lists left, right, top and bottom. Extents 1, 1, 20, 5 around an inside of 498
    // x 375 at 101,170 give 500 x 400 at 100,150. If it cannot be read, wm stays empty and matches
    // no wanted place.
    if (eq != std::string::npos && sscanf(ext.c_str() + eq + 1, " %d, %d, %d, %d", &l, &r, &t, &b) == 4)
        w.wm = w.inside.adjusted(-l, -t, r, b);
    w.model = model_rect(f);
    w.client = model_rect(WinWindowFromID(f, FID_CLIENT));
    w.model_max = (WinQueryWindowULong(f, QWL_STYLE) & WS_MAXIMIZED) != 0;
    return w;
}

// Waits until the window manager and the model have the frame at r, maximised or not, and the
// client fills what the window manager's frame leaves.
bool lands(HWND f, const QRect& r, bool maximized, Where* last)
{
    // Everything must hold in one and the same look. *last keeps the latest look, so a failure's
    // message can tell where the window stood.
    return wait_for([&] {
        *last = where(f);
        return last->wm == r && last->model == r && last->maximized == maximized && last->model_max == maximized &&
               last->inside == last->client;
    });
}

void drag(QPoint from, QPoint to)
{
    auto at = [](QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); };
    QPoint mid = (from + to) / 2;
    // All in one command with pauses, so that the window manager sees a press, a movement over the
    // middle and a release as separate steps.
    xdotool("mousemove " + at(from) + " sleep 0.15 mousedown 1 sleep 0.15 mousemove " + at(mid) +
            " sleep 0.1 mousemove " + at(to) + " sleep 0.15 mouseup 1");
}

// Maximised and restored by the window manager and by the program: the work area and back;
// moved ten times with the window manager: exactly where it was taken.
void check_wm()
{
    HWND f = g_wm_frame;
    int top = 0;
    // Before the window manager has framed the window its margins are 0, and positions would not
    // yet mean anything.
    bool framed = wait_gui([&] {
        QWidget* q = widget_of(f);
        if (!q || !q->isVisible() || !q->windowHandle() || q->windowHandle()->frameMargins().top() <= 0)
            return false;
        top = q->windowHandle()->frameMargins().top();
        return q->frameGeometry() == model_rect(f);
    });
    Where now = where(f);
    CHECK(framed, "the model has the frame at %s, the window manager at %s", str(now.model).c_str(),
          str(now.wm).c_str());
    // All later steps compare with this starting place, so without it they are left out.
    if (!framed)
        return;
    QRect normal = now.wm, work;
    on_gui([&] { work = QGuiApplication::primaryScreen()->availableGeometry(); });
    // A point in the middle of the title bar: centred across the frame and half the top margin
    // down.
    auto title = [&](const QRect& r) { return QPoint(r.center().x(), r.top() + top / 2); };
    auto dblclick = [&](QPoint p) {
        xdotool("mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) +
                " sleep 0.3 click --repeat 2 --delay 80 1");
    };
    // A double-click on the title asks the window manager to maximise the window, and a second one
    // to restore it.
    dblclick(title(normal));
    CHECK(lands(f, work, true, &now),
          "maximised by the window manager: at %s (model %s, %d/%d; client %s in %s), the work area is %s",
          str(now.wm).c_str(), str(now.model).c_str(), now.maximized, now.model_max, str(now.client).c_str(),
          str(now.inside).c_str(), str(work).c_str());
    dblclick(title(work));
    CHECK(lands(f, normal, false, &now), "restored by the window manager: at %s (model %s), it was at %s",
          str(now.wm).c_str(), str(now.model).c_str(), str(normal).c_str());

    // The same from the program's side; with only this flag the position and size of 0 are not
    // used.
    WinSetWindowPos(f, 0, 0, 0, 0, 0, SWP_MAXIMIZE);
    CHECK(lands(f, work, true, &now),
          "maximised by the program: at %s (model %s, %d; client %s in %s), the work area is %s", str(now.wm).c_str(),
          str(now.model).c_str(), now.maximized, str(now.client).c_str(), str(now.inside).c_str(), str(work).c_str());
    WinSetWindowPos(f, 0, 0, 0, 0, 0, SWP_RESTORE);
    CHECK(lands(f, normal, false, &now), "restored by the program: at %s (model %s), it was at %s",
          str(now.wm).c_str(), str(now.model).c_str(), str(normal).c_str());

    QRect want = normal;
    for (int i = 0; i < 10; i++)
    {
        // Each move differs in length and direction: the first is 17,-11, the second -18,9. After
        // all ten the frame has drifted by only -5,10, so it stays on the screen, while an error
        // of a pel per move would show.
        QPoint by((i % 2 ? -1 : 1) * (17 + i), i % 3 ? 9 : -11);
        QPoint from = title(want);
        drag(from, from + by);
        want.translate(by);
        CHECK(lands(f, want, false, &now), "move %d: at %s (model %s), taken to %s", i + 1, str(now.wm).c_str(),
              str(now.model).c_str(), str(want).c_str());
        want = now.wm; // one miss does not spoil the rest
    }
    grab_screen().save(QString::fromStdString(g_out + "/wm.png"));
}

// Body of the checking thread: runs the check that belongs to the scenario built before.
void run_checks(const std::string& scenario)
{
    if (scenario == "layout")
        check_layout();
    else if (scenario == "click")
        check_click();
    else if (scenario == "combo")
        check_combo();
    else if (scenario == "busy")
        check_busy();
    else if (scenario == "userbutton")
        check_userbutton();
    else if (scenario == "menu")
        check_menu_clip();
    else if (scenario == "more")
        check_more();
    else if (scenario == "drag")
        check_drag();
    else if (scenario == "dnd")
        check_dnd();
    else if (scenario == "help")
        check_help();
    else if (scenario == "dialog")
        check_dialog();
    else if (scenario == "wm")
        check_wm();
    else if (scenario == "grab") // the screen as it is, for the tests that run other programs
        grab_screen().save(QString::fromStdString(g_out + "/grab.png"));
    // Posted whatever the checks found, and for an unknown scenario too; without it pump() would
    // not end and the join would wait for ever.
    WinPostQueueMsg(g_hmq, WM_QUIT, nullptr, nullptr);
}

// Runs on the client thread. It returns 2 for missing arguments, 77 without a display, and
// otherwise the number of failures.
int client_main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    if (!DisplayActive())
    {
        printf("SKIP no display\n");
        return 77;
    }
    g_out = argv[2];
    std::string scenario = argv[1];
    HAB hab = WinInitialize(0);
    g_hmq = WinCreateMsgQueue(hab, 0);
    // Must be known before the checks compare it with the threads of recorded messages.
    g_client_tid = PlatThreadId();
    WinRegisterClass(hab, "ProbeClient", client_proc, CS_SIZEREDRAW, 0);
    if (scenario == "layout")
        build_layout();
    else if (scenario == "click")
        build_click();
    else if (scenario == "combo")
        build_combo();
    else if (scenario == "busy")
        build_busy();
    else if (scenario == "userbutton")
        build_userbutton();
    else if (scenario == "menu")
        build_menu();
    else if (scenario == "more")
        build_more();
    else if (scenario == "drag")
        build_drag();
    else if (scenario == "dnd")
        build_dnd();
    else if (scenario == "help")
        build_help();
    else if (scenario == "dialog")
        build_dialog();
    else if (scenario == "wm")
        build_wm();
    // Started only after the windows are built, so the checks find the handles filled. The name is
    // copied into the thread.
    std::thread checker([scenario] { run_checks(scenario); });
    pump();
    // The checks use the windows and the queue, so they must be over before these are taken down.
    checker.join();
    WinDestroyMsgQueue(g_hmq);
    WinTerminate(hab);
    printf("DONE %d failures\n", g_failures.load());
    // An exit status holds only 8 bits: 256 failures would come out as 0. The count is therefore
    // cut at 100.
    return g_failures.load() > 100 ? 100 : g_failures.load();
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering lets each line out as it is printed, even into a pipe, so the output up to a
    // hang or crash is kept.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return DisplayRun(argc, argv, client_main);
}
