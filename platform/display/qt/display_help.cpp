// Help panels on the screen: the help manager's requests shown in one help window, with the
// panel's page (HTML or plain text) from the help resources.
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTextBrowser>

#include <string>

#include "platform/display/qt/display_internal.h"
#include "platform/gpi/gpi_internal.h"

namespace display {

namespace {

// Moves help requests from the help manager's thread to the display thread, where one reused
// window shows them. hook copies the request into this struct and queues it; show then hides the
// window or fills it from page_text and raises it.
struct Request
{
    ULONG kind;
    ULONG panel;
    std::string title, page, window_title;
    bool show_id;
};

// Becomes null by itself if the window is destroyed, so show then creates a new one.
QPointer<QTextBrowser> g_help;

// An empty or unreadable page gives empty text with html false, and show falls back to the title.
// The ".html" ending is matched in lower case only.
QString page_text(const std::string& page, bool* html)
{
    *html = false;
    if (page.empty())
        return QString();
    QFile f(QString::fromStdString(page));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QByteArray b = f.readAll();
    *html = page.size() > 5 && page.compare(page.size() - 5, 5, ".html") == 0;
    return QString::fromUtf8(b);
}

// Display thread.
void show(const Request& rq)
{
    if (rq.kind == PMHELP_DISMISS)
    {
        if (g_help)
            g_help->hide();
        return;
    }
    if (!g_help)
    {
        g_help = new QTextBrowser;
        // Closing the window only hides it, so the next request reuses it.
        g_help->setAttribute(Qt::WA_DeleteOnClose, false);
        g_help->setOpenExternalLinks(false);
        g_help->setOpenLinks(false);
        g_help->resize(480, 360);
    }
    QString title = gpi_qstr(rq.title.c_str());
    // Panel 120 titled "Printing" becomes "120 Printing"; with window title "Help" the caption
    // reads "Help - 120 Printing".
    if (rq.show_id && rq.kind != PMHELP_USING)
        title = QString::number(rq.panel) + (title.isEmpty() ? QString() : QStringLiteral(" ") + title);
    if (rq.kind == PMHELP_USING && title.isEmpty())
        title = QStringLiteral("Using Help");
    QString wt = gpi_qstr(rq.window_title.c_str());
    g_help->setWindowTitle(wt.isEmpty() ? title : title.isEmpty() ? wt : wt + QStringLiteral(" - ") + title);
    bool html;
    QString text = page_text(rq.page, &html);
    if (html)
        g_help->setHtml(text);
    else
        g_help->setPlainText(text.isEmpty() ? title : text);
    g_help->show();
    g_help->raise();
}

// The help manager's thread: the request goes to the display thread.
void hook(void*, const PMHELPREQUEST* p)
{
    // The strings are copied, null ones as empty, because show runs after hook has returned.
    Request rq{p->ulKind,
               p->idPanel,
               p->pszTitle ? p->pszTitle : "",
               p->pszPage ? p->pszPage : "",
               p->pszWindowTitle ? p->pszWindowTitle : "",
               p->fShowPanelId != FALSE};
    QMetaObject::invokeMethod(qApp, [rq] { show(rq); }, Qt::QueuedConnection);
}

} // namespace

void help_install()
{
    PmSetHelpHook(hook, nullptr);
}

void help_remove()
{
    // Unhooking comes first, so no new request is queued for a window about to be deleted.
    PmSetHelpHook(nullptr, nullptr);
    delete g_help.data();
}

} // namespace display
