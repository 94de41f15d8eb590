// Modal dialogs on the desktop: a window that a running modal dialog holds (its owner lies in
// it) may still be activated by the window manager (late, for a window shown just before the
// dialog) or by a click of the user; the dialog then takes the activation back, so that the keys
// keep going to it, as the model keeps its input there.
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "platform/display/qt/display_internal.h"
#include "platform/pm/pm_dlg_internal.h"
#include "platform/pm/pm_internal.h"

namespace display {

namespace {

class ModalFilter : public QObject
{
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::WindowActivate || !o->isWidgetType() || !static_cast<QWidget*>(o)->isWindow())
            return false;
        View& v = View::get();
        HWND h = v.hwnd_of(o);
        if (!h)
            return false;
        HWND dlg;
        {
            PmStateLock lk;
            dlg = pm_modal_blocker_locked(pm_win_locked(h));
        }
        Node* n = dlg ? v.node(dlg) : nullptr;
        if (!n || !n->w || n->w == o)
            return false;
        // After the activation at hand is done with.
        QPointer<QWidget> target = n->w;
        QTimer::singleShot(0, target, [target] {
            if (target && target->isVisible() && !target->isActiveWindow())
            {
                target->raise();
                target->activateWindow();
            }
        });
        return false;
    }
};

ModalFilter* g_filter = nullptr;

} // namespace

void modal_install()
{
    if (!g_filter)
    {
        g_filter = new ModalFilter;
        qApp->installEventFilter(g_filter);
    }
}

void modal_remove()
{
    if (g_filter)
    {
        qApp->removeEventFilter(g_filter);
        delete g_filter;
        g_filter = nullptr;
    }
}

} // namespace display
