// Program entry with a screen: the toolkit's event loop keeps the process's real main thread,
// the client's main runs as thread 1 on a thread of its own.
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QScreen>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/qt/display_internal.h"
#include "platform/dos/dos.h"
#include "platform/gpi/gpi_internal.h"
#include "platform/pm/container_internal.h"
#include "platform/pm/pm_display.h"
#include "platform/pm/pm_internal.h"

int display_run_headless(int argc, char** argv, int (*client_main)(int, char**));

namespace {

std::atomic<bool> g_active{false};

struct ClientStart
{
    int argc;
    char** argv;
    int (*main)(int, char**);
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
};

void client_thread(void* arg)
{
    auto* cs = static_cast<ClientStart*>(arg);
    cs->result = cs->main(cs->argc, cs->argv);
    cs->done = true;
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool can_connect_unix(const std::string& path, bool abstract)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    size_t off = abstract ? 1 : 0;
    if (path.size() + off >= sizeof a.sun_path)
    {
        close(fd);
        return false;
    }
    memcpy(a.sun_path + off, path.c_str(), path.size());
    socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + off + path.size() + (abstract ? 0 : 1));
    bool ok = connect(fd, (sockaddr*)&a, len) == 0;
    close(fd);
    return ok;
}

// A screen can be reached: the toolkit would end the program if it could not connect.
bool screen_reachable()
{
    const char* wl = getenv("WAYLAND_DISPLAY");
    if (wl && *wl)
    {
        std::string p = wl;
        if (p[0] != '/')
        {
            const char* rt = getenv("XDG_RUNTIME_DIR");
            p = std::string(rt ? rt : "") + "/" + p;
        }
        if (can_connect_unix(p, false))
            return true;
    }
    const char* d = getenv("DISPLAY");
    if (!d || !*d)
        return false;
    std::string s = d;
    if (s[0] != ':')
        return true; // a remote or named display: the toolkit decides
    int n = atoi(s.c_str() + 1);
    std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    return can_connect_unix(path, false) || can_connect_unix(path, true);
}

// The display is switched off by "--headless" among the arguments (taken out) or
// CORVEL_DISPLAY=off.
bool switched_off(int* argc, char** argv)
{
    bool off = false;
    const char* env = getenv("CORVEL_DISPLAY");
    if (env && (!strcmp(env, "off") || !strcmp(env, "none") || !strcmp(env, "headless")))
        off = true;
    int j = 1;
    for (int i = 1; i < *argc; i++)
    {
        if (!strcmp(argv[i], "--headless"))
            off = true;
        else
            argv[j++] = argv[i];
    }
    if (j < *argc)
    {
        argv[j] = nullptr;
        *argc = j;
    }
    return off;
}

// Widths of texts measured before on this thread: a list repeats its texts (senders, dates,
// sizes) thousands of times, and shaping a text costs far more than finding it.
struct TextHash
{
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

LONG cnr_text_width(HWND, const char* text)
{
    static QFont* f = new QFont(gpi_font_from_name(""));
    constexpr size_t kLongest = 256, kMost = 1 << 16;
    thread_local std::unordered_map<std::string, LONG, TextHash, std::equal_to<>> known;
    std::string_view key(text ? text : "");
    if (auto it = known.find(key); it != known.end())
        return it->second;
    QFontMetrics m(*f);
    QString s = gpi_qstr(text);
    LONG w = 0;
    for (const QString& line : s.split('\n'))
        w = std::max<LONG>(w, m.horizontalAdvance(line));
    if (key.size() <= kLongest)
    {
        if (known.size() >= kMost)
            known.clear();
        known.emplace(key, w);
    }
    return w;
}

// What a printable ASCII character adds at most to a line of the font: its widest advance,
// hinted or not, rounded up, and a pixel for kerning and the rounding of a line's width.
LONG ascii_width_bound(const QFont& f)
{
    QFontMetrics m(f);
    QFontMetricsF mf(f);
    qreal most = 0;
    for (char16_t c = 0x20; c <= 0x7E; c++)
        most = std::max({most, (qreal)m.horizontalAdvance(QChar(c)), mf.horizontalAdvance(QChar(c))});
    return (LONG)std::ceil(most) + 1;
}

// Texts as a label shows them: the toolkit's metrics of the font.
void measure_text(const char* font, const char* text, LONG wrap, LONG* cx, LONG* cy)
{
    QFontMetrics m(gpi_font_from_name(font ? font : ""));
    int flags = Qt::AlignLeft | Qt::AlignTop | (wrap > 0 ? Qt::TextWordWrap : 0);
    QRect r = m.boundingRect(QRect(0, 0, wrap > 0 ? (int)wrap : 1 << 20, 1 << 20), flags, gpi_qstr(text));
    *cx = r.width();
    *cy = r.height();
}

// The screen's size and the part of it windows may cover (without panels and docks).
void take_screen(QScreen* scr)
{
    QRect g = scr->geometry(), a = scr->availableGeometry();
    WinSetSysValue(HWND_DESKTOP, SV_CXSCREEN, g.width());
    WinSetSysValue(HWND_DESKTOP, SV_CYSCREEN, g.height());
    display::View::get().screen_cy = g.height();
    RECTL work = {a.x() - g.x(), g.bottom() - a.bottom(), a.right() + 1 - g.x(), g.bottom() + 1 - a.y()};
    PmSetWorkArea(&work);
}

} // namespace

int DisplayRun(int argc, char** argv, int (*client_main)(int, char**))
{
    if (switched_off(&argc, argv))
        return display_run_headless(argc, argv, client_main);
    if (!screen_reachable())
    {
        std::fputs("corvel: no display reachable (DISPLAY, WAYLAND_DISPLAY): running headless; message boxes take "
                   "their default answer and their texts go to standard error and the program log\n",
                   stderr);
        return display_run_headless(argc, argv, client_main);
    }

    // The toolkit gets a copy of the arguments: it takes out its own.
    static std::vector<std::string> qargs_s;
    static std::vector<char*> qargs;
    qargs_s.assign(argv, argv + argc);
    for (auto& s : qargs_s)
        qargs.push_back(s.data());
    qargs.push_back(nullptr);
    static int qargc = argc;
    QApplication app(qargc, qargs.data());
    app.setQuitOnLastWindowClosed(false);

    PmGpiInstall();
    if (QScreen* scr = QGuiApplication::primaryScreen())
    {
        take_screen(scr);
        QObject::connect(scr, &QScreen::availableGeometryChanged, scr, [scr] { take_screen(scr); });
    }
    PmSetTextMeasure(measure_text);
    {
        QFont f = gpi_font_from_name("");
        QFontMetrics m(f);
        pm_cnr_set_text_metrics(PmCnrTextMetrics{cnr_text_width, (LONG)m.height(), (LONG)m.averageCharWidth(),
                                                 ascii_width_bound(f)});
    }
    PmSetHeadless(FALSE);
    g_active = true;
    PmSetChangeNotify(display::View::notify, nullptr);
    display::clip_install();
    display::help_install();
    display::tray_install();
    display::modal_install();
    display::View::get().sync();

    ClientStart cs;
    cs.argc = argc;
    cs.argv = argv;
    cs.main = client_main;
    int tid = PlatBeginMainThread(client_thread, 1024 * 1024, &cs);
    if (tid < 0)
    {
        display::modal_remove();
        display::tray_remove();
        display::help_remove();
        display::clip_remove();
        PmSetChangeNotify(nullptr, nullptr);
        PmSetTextMeasure(nullptr);
        PmForgetFrameMargins();
        g_active = false;
        return display_run_headless(argc, argv, client_main);
    }
    while (!cs.done)
        app.exec();
    display::modal_remove();
    display::tray_remove();
    display::help_remove();
    display::clip_remove();
    PmSetChangeNotify(nullptr, nullptr);
    PmSetTextMeasure(nullptr);
    PmForgetFrameMargins();
    g_active = false;
    TID t = (TID)tid;
    DosWaitThread(&t, DCWW_WAIT);
    return cs.result;
}

bool DisplayActive()
{
    return g_active;
}
