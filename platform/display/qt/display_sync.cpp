// The widget tree in step with the window model: snapshot under the layer lock, then widgets
// made, moved, filled and removed to match.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "platform/display/qt/display_internal.h"
#include "platform/gpi/gpi_internal.h"
#include "platform/pm/pm_ctl_internal.h"
#include "platform/pm/pm_dlg_internal.h"
#include "platform/pm/pm_internal.h"
#include "platform/pm/pm_display.h"
#include "platform/pm/pm_mle.h"
#include "platform/pm/pm_ui_internal.h"

namespace display {

namespace {

const char* kHwnd = "corvel_hwnd";
// Buttons a click does not give the focus (BS_NOPOINTERFOCUS).
const char* kNoPointerFocus = "corvel_no_pointer_focus";

QString mnemonic_text(const std::string& s)
{
    QString q = gpi_qstr(s.c_str());
    q.replace("&", "&&");
    int at = q.indexOf('~');
    if (at >= 0)
        q.replace(at, 1, "&");
    return q;
}

Kind kind_of_locked(PmWin* w, PmWin* parent)
{
    const std::string& c = w->cls ? w->cls->name : std::string();
    if (w->is_frame || c == "#1")
        return K_FRAME;
    if (parent && parent->is_frame && (w->id == FID_TITLEBAR || w->id == FID_SYSMENU || w->id == FID_MINMAX))
        return K_NONE;
    // A container draws its column titles itself.
    if (parent && parent->cls && parent->cls->name == "#12" && (w->id == CID_LEFTCOLTITLEWND || w->id == CID_RIGHTCOLTITLEWND))
        return K_NONE;
    if (!w->cls || !w->cls->system)
        return K_PAINT;
    int n = c.size() > 1 ? atoi(c.c_str() + 1) : 0;
    switch (n)
    {
    case 2: {
        ULONG k = w->style & SS_KINDMASK;
        if (k == SS_GROUPBOX)
            return K_GROUP;
        if (k == SS_ICON || k == SS_BITMAP || k == SS_SYSICON)
            return K_IMAGE;
        if (k >= SS_FGNDRECT && k <= SS_BKGNDFRAME)
            return K_RECT;
        return K_TEXT;
    }
    case 3:
        switch (w->style & BS_PRIMARYSTYLES)
        {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
            return K_CHECK;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return K_RADIO;
        case BS_USERBUTTON:
            return K_PAINT;
        default:
            return K_PUSH;
        }
    case 4:
        return (parent && parent->is_frame) || (w->style & MS_ACTIONBAR) ? K_MENUBAR : K_NONE;
    case 5:
        return K_NONE;
    case 6:
        return K_ENTRY;
    case 7:
        return K_LIST;
    case 8:
        return K_COMBO;
    case 9:
        return K_SCROLL;
    case 10:
        return K_MLE;
    case 11:
        return K_SPIN;
    case 12:
        return K_CNR;
    case 13:
        return K_BOOK;
    default:
        return K_PAINT;
    }
}

void menu_items_locked(HWND menu, std::vector<MenuItemSnap>* out, int depth)
{
    PmMenuData* d = pm_ctl_locked<PmMenuData>(menu);
    if (!d || depth > 8)
        return;
    for (const PmMenuEntry& e : d->items)
    {
        MenuItemSnap m;
        m.id = e.mi.id;
        m.style = e.mi.afStyle;
        m.attr = e.mi.afAttribute;
        m.text = e.text;
        if ((e.mi.afStyle & MIS_SUBMENU) && e.mi.hwndSubMenu)
        {
            m.sub = e.mi.hwndSubMenu;
            menu_items_locked(m.sub, &m.items, depth + 1);
        }
        out->push_back(std::move(m));
    }
}

bool push_button_locked(const PmWin* w)
{
    return w && w->cls && w->cls->name == WC_BUTTON && (w->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}

// Fills the snapshot of a window (layer lock held); focus is the model's focus window.
void snap_locked(PmWin* w, PmWin* parent, HWND focus, Snap& s)
{
    s.hwnd = w->hwnd;
    s.parent = w->parent;
    s.kind = kind_of_locked(w, parent);
    s.style = w->style;
    s.id = w->id;
    s.text = w->text;
    s.x = w->x;
    s.y = w->y;
    s.cx = w->cx;
    s.cy = w->cy;
    s.own_visible = (w->style & WS_VISIBLE) || w->frozen;
    s.visible = pm_visible_locked(w) || w->frozen;
    s.enabled = !(w->style & WS_DISABLED);
    s.active = w->active;
    s.no_activate = w->no_activate;
    s.serial = w->serial;
    s.children = w->children;
    if (s.kind == K_FRAME)
    {
        s.icon = w->icon;
        s.fcf = w->fcf;
        for (HWND c : w->children)
            if (PmWin* k = pm_win_locked(c))
                s.titled |= k->id == FID_TITLEBAR || k->id == FID_SYSMENU || k->id == FID_MINMAX;
        // The toolkit window covers the frame less the border and title bar (what the window
        // manager draws).
        RECTL d = pm_frame_decor_locked(w);
        s.inner = RECTL{d.xLeft, d.yBottom, std::max(d.xLeft + 1, w->cx - d.xRight),
                        std::max(d.yBottom + 1, w->cy - d.yTop)};
        auto* dd = dynamic_cast<PmDlgData*>(w->ctl.get());
        s.dialog = dd || (w->style & FS_DLGBORDER);
        if (dd && dd->kind == PmDlgData::FILEDLG)
        {
            s.filedlg = true;
            s.fds = dd->fds;
            s.folder = dd->folder;
        }
    }
    else
        s.inner = RECTL{0, 0, w->cx, w->cy};
    s.font = pm_presparam_font_locked(w->hwnd);
    s.has_fg = pm_presparam_color_locked(w->hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, &s.fg);
    s.has_bg = pm_presparam_color_locked(w->hwnd, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, &s.bg);
    if (auto* e = dynamic_cast<PmEntryData*>(w->ctl.get()))
        s.taken = e->user_texts;
    else if (auto* m = dynamic_cast<PmMleData*>(w->ctl.get()))
        s.taken = m->user_texts;
    PmCtlData* c = w->ctl.get();
    switch (s.kind)
    {
    case K_TEXT:
    case K_GROUP:
    case K_RECT:
    case K_IMAGE:
        if (auto* d = dynamic_cast<PmStaticData*>(c))
        {
            s.sub = d->kind;
            s.res_id = d->res_id;
            s.handle = d->handle;
        }
        break;
    case K_PUSH:
    case K_CHECK:
    case K_RADIO:
        if (auto* d = dynamic_cast<PmButtonData*>(c))
        {
            s.check = d->check;
            s.hilite = d->hilite;
        }
        if (s.kind == K_PUSH)
        {
            // A push button with the focus is the one Enter presses: it looks the default one.
            PmWin* f = pm_win_locked(focus);
            bool push_focus = push_button_locked(f) && pm_toplevel_locked(f) == pm_toplevel_locked(w);
            s.default_look = push_focus ? f == w : (w->style & BS_DEFAULT) != 0;
        }
        break;
    case K_ENTRY:
        if (auto* d = dynamic_cast<PmEntryData*>(c))
        {
            s.readonly = d->readonly;
            s.unreadable = d->unreadable;
        }
        break;
    case K_MLE:
        s.readonly = w->style & MLS_READONLY;
        if (auto* d = dynamic_cast<PmMleData*>(c))
        {
            if (d->first_line < d->lines.size())
                s.first_char = d->lines[d->first_line];
            s.sel_anchor = d->anchor;
            s.sel_cursor = d->cursor;
        }
        break;
    case K_LIST:
        if (auto* d = dynamic_cast<PmListData*>(c))
        {
            for (const PmListItem& i : d->items)
            {
                s.items.push_back(i.text);
                s.selected.push_back(i.selected);
            }
            s.top = d->top;
            s.multiple = d->multiple;
            s.extended = d->extended;
        }
        break;
    case K_SCROLL:
        if (auto* d = dynamic_cast<PmScrollData*>(c))
        {
            s.sub = d->vertical;
            s.pos = d->pos;
            s.first = d->first;
            s.last = d->last;
            s.thumb = d->visible;
        }
        break;
    case K_SPIN:
        if (auto* d = dynamic_cast<PmSpinData*>(c))
            s.readonly = d->readonly;
        break;
    case K_COMBO:
        if (auto* d = dynamic_cast<PmComboData*>(c))
        {
            s.sub = d->kind;
            s.hilite = d->showing;
        }
        break;
    case K_BOOK:
        if (auto* d = dynamic_cast<PmBookData*>(c))
        {
            for (const PmBookPage& p : d->pages)
                if (p.has_tab)
                    s.tabs.push_back(TabSnap{p.id, p.tab});
            s.top_page = d->top;
            s.inner = d->page_rect;
            s.tab_cy = d->major_cy;
        }
        break;
    case K_MENUBAR:
        menu_items_locked(w->hwnd, &s.menu, 0);
        break;
    default:
        break;
    }
}

// The pop-up menus shown now (anywhere in the tree).
void popups_locked(PmWin* w, std::vector<Snap>& out, int depth)
{
    if (!w || depth > 64)
        return;
    if (auto* d = dynamic_cast<PmMenuData*>(w->ctl.get()); d && d->popup && d->open)
    {
        Snap s;
        s.hwnd = w->hwnd;
        s.popup = true;
        s.popup_x = d->popup_x;
        s.popup_y = d->popup_y;
        s.serial = w->serial;
        menu_items_locked(w->hwnd, &s.menu, 0);
        out.push_back(std::move(s));
    }
    for (HWND c : w->children)
        popups_locked(pm_win_locked(c), out, depth + 1);
}

void walk_locked(PmWin* w, PmWin* parent, HWND focus, std::vector<Snap>& out, int depth)
{
    if (depth > 200)
        return;
    Snap s;
    snap_locked(w, parent, focus, s);
    Kind k = s.kind;
    out.push_back(std::move(s));
    if (k == K_NONE || k == K_MLE || k == K_MENUBAR || k == K_SPIN)
        return;
    for (HWND c : w->children)
        if (PmWin* cw = pm_win_locked(c))
            walk_locked(cw, w, focus, out, depth + 1);
}

QColor qrgb(ULONG rgb)
{
    return QColor::fromRgb((QRgb)(rgb & 0xFFFFFF));
}

bool same_rect(const RECTL& a, const RECTL& b)
{
    return a.xLeft == b.xLeft && a.yBottom == b.yBottom && a.xRight == b.xRight && a.yTop == b.yTop;
}

// The model's state of a frame as the system command that gives it.
ULONG state_of(const Snap& s)
{
    return (s.style & WS_MINIMIZED) ? SC_MINIMIZE : (s.style & WS_MAXIMIZED) ? SC_MAXIMIZE : SC_RESTORE;
}

// How long the display waits for the owner to take what the window manager did before it shows
// the model's rectangle and state again.
constexpr auto kOwnerCatchUp = std::chrono::seconds(2);

// Top-level frames: what the window manager does to them (moves, sizes, maximises, minimises,
// restores; the widths of the frame it draws) goes to the owner once it settled.
class FrameView : public QWidget
{
public:
    explicit FrameView(HWND h, QWidget* parent) : QWidget(parent), hwnd_(h)
    {
        settle_.setSingleShot(true);
        QObject::connect(&settle_, &QTimer::timeout, this, [this] { settle(); });
    }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        PmInputClose(hwnd_);
    }
    void moveEvent(QMoveEvent* e) override
    {
        QWidget::moveEvent(e);
        if (e->spontaneous())
            settle_later(kSettleMs);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        if (e->spontaneous())
            settle_later(kSettleMs);
    }
    void showEvent(QShowEvent* e) override
    {
        QWidget::showEvent(e);
        tries_ = 0;
        settle_later(kSettleMs);
    }
    void changeEvent(QEvent* e) override
    {
        QWidget::changeEvent(e);
        if (e->type() == QEvent::ActivationChange && isActiveWindow() && !View::get().syncing)
        {
            Node* n = View::get().node(hwnd_);
            if (n && !n->snap.active)
                PmInputActivate(hwnd_);
        }
        if (e->type() == QEvent::WindowStateChange)
            settle_later(kSettleMs);
    }

private:
    // A state change reaches the toolkit after the geometry it brings: the window manager's
    // work is taken once nothing happened for this long.
    static constexpr int kSettleMs = 80;
    static constexpr int kFrameAfterStateMs = 300;

    // Settles within ms (or sooner when that was asked already).
    void settle_later(int ms)
    {
        if (isWindow() && !(settle_.isActive() && settle_.remainingTime() <= ms))
            settle_.start(ms);
    }

    void settle()
    {
        View& v = View::get();
        Node* n = v.node(hwnd_);
        if (!n || !isWindow() || !isVisible() || v.syncing)
            return;
        Qt::WindowStates ws = windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
        if (!windowHandle() || (!windowHandle()->isExposed() && !(ws & Qt::WindowMinimized)))
        {
            // Not mapped yet (the window manager frames it first).
            if (++tries_ < 40)
                settle_later(50);
            return;
        }
        // The window manager gives the frame of the new state after the state: its widths and
        // what they measure wait for that.
        auto now = std::chrono::steady_clock::now();
        if (ws != last_ws_)
        {
            last_ws_ = ws;
            ws_at_ = now;
        }
        bool settled = now - ws_at_ >= std::chrono::milliseconds(kFrameAfterStateMs);
        if (!settled)
            settle_later(kFrameAfterStateMs);
        RECTL decor;
        if (!take_frame_widths(*n, ws, settled, &decor) || !take_state(*n, ws))
            return;
        if (!ws && settled)
            take_rect(*n, decor); // minimised it keeps its rectangle, maximised it has the work area
    }

    // The widths of the window manager's frame (normal or maximised: it has others then) become
    // the model's for frames of this kind in that state; *decor gets those to measure with. False
    // while the owner has still to lay the frame out with them.
    bool take_frame_widths(Node& n, Qt::WindowStates ws, bool settled, RECTL* decor)
    {
        const Snap& s = n.snap;
        RECTL model = {s.inner.xLeft, s.inner.yBottom, s.cx - s.inner.xRight, s.cy - s.inner.yTop};
        *decor = model;
        if (!settled || (ws & Qt::WindowMinimized) || (windowFlags() & Qt::FramelessWindowHint))
            return true;
        auto now = std::chrono::steady_clock::now();
        QMargins m = windowHandle()->frameMargins();
        RECTL wm = {m.left(), m.bottom(), m.right(), m.top()};
        bool maximized = ws != 0;
        bool& told = maximized ? n.max_margins_told : n.margins_told;
        RECTL& last = maximized ? n.max_margins : n.margins;
        if (!told || !same_rect(wm, last))
        {
            told = true;
            last = wm;
            n.margins_at = now;
            PmInputFrameMargins(hwnd_, wm.xLeft, wm.yBottom, wm.xRight, wm.yTop, maximized);
        }
        if (maximized || same_rect(wm, model))
        {
            *decor = wm;
            return true;
        }
        if (now - n.margins_at < kOwnerCatchUp)
        {
            settle_later(50);
            return false;
        }
        return true; // it keeps its own widths: measured with those
    }

    // Minimised, maximised or restored by the window manager: the owner hears it as the system
    // command (and may refuse it). False when the window was put back to the model's state.
    bool take_state(Node& n, Qt::WindowStates ws)
    {
        const Snap& s = n.snap;
        ULONG want = (ws & Qt::WindowMinimized) ? SC_MINIMIZE : ws ? SC_MAXIMIZE : SC_RESTORE;
        ULONG model = state_of(s);
        if (want == model)
            return true;
        auto now = std::chrono::steady_clock::now();
        bool can = want == SC_RESTORE || (want == SC_MINIMIZE && (s.fcf & (FCF_MINBUTTON | FCF_HIDEBUTTON))) ||
                   (want == SC_MAXIMIZE && (s.fcf & FCF_MAXBUTTON) && (s.style & FS_SIZEBORDER));
        if (!can || (n.state_asked == want && now - n.state_at >= kOwnerCatchUp))
        {
            // A frame without that button (some window managers draw it anyway), or an owner
            // that refused: the window keeps the model's state.
            View::get().apply_state(s, n, true);
            return false;
        }
        if (n.state_asked != want)
        {
            PmInputSysCommand(hwnd_, want);
            n.state_asked = want;
            n.state_at = now;
        }
        settle_later(std::chrono::duration_cast<std::chrono::milliseconds>(kOwnerCatchUp).count() + 100);
        return true;
    }

    // Moved or sized by the window manager: the frame's rectangle goes to the owner.
    void take_rect(Node& n, const RECTL& decor)
    {
        const Snap& s = n.snap;
        QRect g = geometry();
        ModelRect r = {g.x() - decor.xLeft, View::get().screen_cy - (g.y() + g.height()) - decor.yBottom,
                       g.width() + decor.xLeft + decor.xRight, g.height() + decor.yBottom + decor.yTop};
        ModelRect last = n.moved.empty() ? ModelRect{s.x, s.y, s.cx, s.cy} : n.moved.back();
        if (r == last)
            return;
        n.moved.push_back(r);
        if (n.moved.size() > 64)
            n.moved.pop_front(); // an owner that never took them
        PmInputMoveSize(hwnd_, r.x, r.y, r.cx, r.cy, SWP_MOVE | SWP_SIZE);
    }

    HWND hwnd_;
    QTimer settle_;
    int tries_ = 0;
    Qt::WindowStates last_ws_ = Qt::WindowNoState;
    std::chrono::steady_clock::time_point ws_at_;
};

// Keeps the model's focus in step with the toolkit's and passes keys the widgets do not use.
class Filter : public QObject
{
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        View& v = View::get();
        const QEvent::Type t = e->type();
        if (t == QEvent::DragEnter || t == QEvent::DragMove || t == QEvent::DragLeave || t == QEvent::Drop)
        {
            // The text controls take no drops of their own (a file would come in as its URL's
            // text): what another program drags over them goes to their window in the model,
            // which answers as every other window does. Drags inside the program stay the
            // toolkit's.
            HWND h = v.hwnd_of(o);
            Node* n = v.node(h);
            if (!n || (n->kind != K_ENTRY && n->kind != K_MLE && n->kind != K_COMBO))
                return false;
            if (t == QEvent::DragLeave)
            {
                dnd_leave(h);
                return false;
            }
            auto* d = static_cast<QDropEvent*>(e);
            if (d->source())
                return false;
            if (t == QEvent::DragEnter)
                dnd_enter(h, static_cast<QDragEnterEvent*>(e));
            else if (t == QEvent::DragMove)
                dnd_move(h, static_cast<QDragMoveEvent*>(e));
            else
                dnd_drop(h, d);
            return true;
        }
        if ((t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::MouseButtonDblClick ||
             t == QEvent::MouseMove) &&
            !v.syncing)
        {
            // A static text that stands on the desktop by itself hears the mouse as its own
            // window (one drawn in a frame leaves it to the frame).
            HWND h = v.hwnd_of(o);
            Node* n = v.node(h);
            if (n && n->kind == K_TEXT && static_cast<QWidget*>(o)->isWindow())
            {
                send_mouse(h, n->snap, e);
                return true;
            }
        }
        if (e->type() == QEvent::FocusIn && !v.syncing)
        {
            // A click on a button that takes no focus from the pointer gave it to one of the
            // button's parents: the focus goes back where the model has it.
            if (static_cast<QFocusEvent*>(e)->reason() == Qt::MouseFocusReason)
            {
                QWidget* under = QApplication::widgetAt(QCursor::pos());
                Node* m = v.node(v.model_focus);
                if (under && under->property(kNoPointerFocus).toBool() && m && m->w && m->w != o)
                {
                    m->w->setFocus(Qt::OtherFocusReason);
                    return false;
                }
            }
            HWND h = v.hwnd_of(o);
            if (h && h != v.model_focus)
            {
                v.model_focus = h;
                v.focus_pending = false;
                PmInputFocus(h);
            }
        }
        else if (e->type() == QEvent::ShortcutOverride && !v.syncing)
        {
            // An accelerator of the window wins over a mnemonic of its menu bar, as on the
            // system: the key then comes as a key press and goes to the model.
            auto* k = static_cast<QKeyEvent*>(e);
            if ((k->modifiers() & Qt::AltModifier) && key_is_accelerator(v.hwnd_of(o), k->key(), k->modifiers()))
            {
                k->accept();
                return true;
            }
        }
        else if (e->type() == QEvent::KeyPress && !v.syncing)
        {
            auto* k = static_cast<QKeyEvent*>(e);
            HWND h = v.hwnd_of(o);
            Node* n = v.node(h);
            if (!n)
                return false;
            // F10 opens the menu bar's first menu, unless the window has it as an accelerator.
            if (k->key() == Qt::Key_F10 && !(k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) &&
                !key_is_accelerator(h, k->key(), k->modifiers()))
                if (auto* bar = static_cast<QWidget*>(o)->window()->findChild<QMenuBar*>())
                    for (QAction* a : bar->actions())
                        if (a->isEnabled() && a->isVisible() && a->menu())
                        {
                            bar->setActiveAction(a);
                            return true;
                        }
            if (n->kind == K_PAINT || n->kind == K_CNR)
                return false; // they hand every key to the model themselves
            int key = k->key();
            bool fkey = key >= Qt::Key_F1 && key <= Qt::Key_F12;
            bool combo = (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
                         !(k->matches(QKeySequence::Copy) || k->matches(QKeySequence::Cut) ||
                           k->matches(QKeySequence::Paste) || k->matches(QKeySequence::SelectAll) ||
                           k->matches(QKeySequence::Undo));
            bool tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
            bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
            bool mle_types = n->kind == K_MLE && !(n->snap.style & MLS_IGNORETAB);
            // Enter is the widget's own in an editable multi-line edit and a list (which chooses
            // with it); elsewhere the model's dialog presses the focused or default button.
            bool enter_used = n->kind == K_LIST || (n->kind == K_MLE && !n->snap.readonly);
            // Up and Down in a combination box's entry field step through its list (the model's).
            Node* up = v.node(n->parent);
            bool combo_step = up && up->kind == K_COMBO && (key == Qt::Key_Up || key == Qt::Key_Down);
            // Accelerators, function keys and the dialog keys (Esc, Tab, Enter) go to the model;
            // the widgets edit and move with the rest.
            if (fkey || combo || combo_step || key == Qt::Key_Escape || (tab && !mle_types) || (enter && !enter_used))
            {
                send_key(h, k->key(), k->text(), k->modifiers(), false);
                return true;
            }
        }
        return false;
    }
};

Filter* filter()
{
    static Filter* f = new Filter;
    return f;
}

} // namespace

void user_typed(HWND hwnd, const QString& text)
{
    std::string t = gpi_cpstr(text);
    Node* n = View::get().node(hwnd);
    if (n)
    {
        n->typed.push_back(t);
        n->typed_at = std::chrono::steady_clock::now();
    }
    if (n)
        n->sent++;
    PmInputText(hwnd, t.c_str());
}

void user_selected(HWND hwnd)
{
    View& v = View::get();
    Node* n = v.node(hwnd);
    if (v.syncing || !n || !n->w || n->sel_report)
        return;
    // Queued: the text a key changed goes to the model first, so the offsets are those of its text.
    n->sel_report = true;
    QMetaObject::invokeMethod(
        n->w.data(),
        [hwnd] {
            Node* n = View::get().node(hwnd);
            if (!n)
                return;
            n->sel_report = false;
            auto* e = qobject_cast<QPlainTextEdit*>(n->w.data());
            if (!e)
                return;
            QTextCursor tc = e->textCursor();
            QString text = e->toPlainText();
            auto bytes = [&](int pos) { return (LONG)gpi_cpstr(text.left(pos)).size(); };
            PmInputSel(hwnd, bytes(tc.anchor()), bytes(tc.position()));
        },
        Qt::QueuedConnection);
}

namespace {

// The character position in the widget's text of a byte offset in the model's text.
int char_pos(const std::string& model_text, ULONG offset)
{
    return (int)gpi_qstr(model_text.c_str(), (long)std::min<size_t>(offset, model_text.size())).size();
}

// Scrolls the edit so that the line holding character pos is the first shown.
void mle_scroll_to(QPlainTextEdit* e, int pos)
{
    QTextBlock b = e->document()->findBlock(pos);
    if (!b.isValid())
        return;
    int line = 0;
    if (QTextLayout* l = b.layout())
        if (QTextLine tl = l->lineForTextPosition(pos - b.position()); tl.isValid())
            line = tl.lineNumber();
    e->verticalScrollBar()->setValue(b.firstLineNumber() + line);
}

} // namespace

bool take_model_text(Node& n, const std::string& model_text, bool all_taken)
{
    // The owner has taken every text the user gave: what the model holds now is its own.
    if (all_taken)
    {
        n.typed.clear();
        return true;
    }
    // What the owner has taken so far is done with.
    for (size_t i = n.typed.size(); i-- > 0;)
        if (n.typed[i] == model_text)
        {
            n.typed.erase(n.typed.begin(), n.typed.begin() + (long)i + 1);
            break;
        }
    if (!n.typed.empty() && std::chrono::steady_clock::now() - n.typed_at > std::chrono::seconds(3))
        n.typed.clear(); // the owner changed it its own way (a text limit, its own text)
    return n.typed.empty();
}

View& View::get()
{
    static View* v = new View;
    return *v;
}

struct Scheduler
{
    static void run()
    {
        View& v = View::get();
        v.pending_ = false;
        v.sync();
    }
};

void View::notify(void*)
{
    // Under the layer lock, on any thread: only a queued call to the display thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { Scheduler::run(); }, Qt::QueuedConnection);
}

Node* View::node(HWND hwnd)
{
    auto it = nodes_.find(hwnd);
    return it == nodes_.end() ? nullptr : &it->second;
}

HWND View::hwnd_of(QObject* o) const
{
    for (; o; o = o->parent())
    {
        QVariant v = o->property(kHwnd);
        if (v.isValid())
            return (HWND)v.toUInt();
    }
    return 0;
}

POINTL View::to_model(const Snap& s, QPoint p)
{
    return POINTL{p.x(), s.cy - 1 - p.y()};
}

namespace {

// What the window manager draws for a top-level frame: the buttons its creation flags ask for,
// nothing for a frame without border and title bar; a dialog is one of the program's dialogs.
Qt::WindowFlags frame_flags(const Snap& s)
{
    if (!(s.style & (FS_SIZEBORDER | FS_DLGBORDER | FS_BORDER)) && !s.titled)
        return Qt::Window | Qt::FramelessWindowHint;
    Qt::WindowFlags f = (s.dialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (s.fcf & FCF_SYSMENU)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (s.fcf & FCF_CLOSEBUTTON)
        f |= Qt::WindowCloseButtonHint;
    if (s.fcf & (FCF_MINBUTTON | FCF_HIDEBUTTON))
        f |= Qt::WindowMinimizeButtonHint;
    if ((s.fcf & FCF_MAXBUTTON) && (s.style & FS_SIZEBORDER))
        f |= Qt::WindowMaximizeButtonHint;
    // A title bar that asks for no button at all is told to the window manager as "no
    // decoration hints" by the toolkit, and openbox then draws every button: the close button
    // (Escape's answer) keeps the hints, so no minimise or maximise button shows.
    if (!(f & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)))
        f |= Qt::WindowCloseButtonHint;
    return f;
}

} // namespace

QWidget* View::make_widget(const Snap& s, QWidget* parent)
{
    HWND h = s.hwnd;
    QWidget* w = nullptr;
    switch (s.kind)
    {
    case K_FRAME:
        w = new FrameView(h, parent);
        if (!parent)
        {
            w->setAttribute(Qt::WA_DeleteOnClose, false);
        }
        w->setAutoFillBackground(true);
        break;
    case K_TEXT:
        w = make_text_view(parent);
        break;
    case K_GROUP:
        w = new QGroupBox(parent);
        break;
    case K_RECT:
        w = make_rect_view(parent);
        break;
    case K_IMAGE: {
        auto* l = new QLabel(parent);
        l->setAlignment(Qt::AlignCenter);
        w = l;
        break;
    }
    case K_PUSH: {
        auto* b = new QPushButton(parent);
        QObject::connect(b, &QPushButton::clicked, b, [h] {
            Node* n = View::get().node(h);
            if (n)
                PmInputClick(h, n->snap.cx / 2, n->snap.cy / 2, PM_BUTTON1, 0);
        });
        b->setAutoDefault(false);
        w = b;
        break;
    }
    case K_CHECK:
    case K_RADIO: {
        QAbstractButton* b = s.kind == K_CHECK ? (QAbstractButton*)new QCheckBox(parent)
                                               : (QAbstractButton*)new QRadioButton(parent);
        b->setAutoExclusive(false);
        QObject::connect(b, &QAbstractButton::clicked, b, [h] {
            Node* n = View::get().node(h);
            if (n)
                PmInputClick(h, 4, n->snap.cy / 2, PM_BUTTON1, 0);
        });
        w = b;
        break;
    }
    case K_ENTRY: {
        auto* e = new QLineEdit(parent);
        e->setFrame(true);
        QObject::connect(e, &QLineEdit::textEdited, e, [h](const QString& t) { user_typed(h, t); });
        w = e;
        break;
    }
    case K_MLE: {
        auto* e = new QPlainTextEdit(parent);
        QObject::connect(e, &QPlainTextEdit::textChanged, e, [h, e] {
            if (!View::get().syncing)
                user_typed(h, e->toPlainText());
        });
        // The model's cursor and selection follow the user's (what the program inserts at the
        // cursor lands where the user's is).
        QObject::connect(e, &QPlainTextEdit::cursorPositionChanged, e, [h] { user_selected(h); });
        QObject::connect(e, &QPlainTextEdit::selectionChanged, e, [h] { user_selected(h); });
        // The user's own scrolling moves the model's first line too, so that its commands
        // (a page down with Space) go on from what shows.
        QObject::connect(e->verticalScrollBar(), &QScrollBar::valueChanged, e, [h, e](int) {
            View& v = View::get();
            Node* n = v.node(h);
            if (v.syncing || !n)
                return;
            QString head = e->toPlainText().left(e->cursorForPosition(QPoint(0, 0)).position());
            n->mle_user_at = std::chrono::steady_clock::now();
            PmInputPost(h, MLM_SETFIRSTCHAR, MPFROMLONG((LONG)gpi_cpstr(head).size()), MPVOID);
        });
        w = e;
        break;
    }
    case K_LIST: {
        auto* l = new QListWidget(parent);
        l->setUniformItemSizes(true);
        QObject::connect(l, &QListWidget::itemSelectionChanged, l, [h, l] {
            View& v = View::get();
            Node* n = v.node(h);
            if (v.syncing || !n)
                return;
            for (int i = 0; i < l->count() && i < (int)n->snap.selected.size(); i++)
                if (l->item(i)->isSelected() != n->snap.selected[i])
                    PmInputSelect(h, i, l->item(i)->isSelected());
        });
        QObject::connect(l, &QListWidget::itemActivated, l, [h](QListWidgetItem*) {
            PmInputKey(h, '\r', VK_NEWLINE, 0);
        });
        w = l;
        break;
    }
    case K_SCROLL: {
        auto* sb = new QScrollBar(s.sub ? Qt::Vertical : Qt::Horizontal, parent);
        QObject::connect(sb, &QScrollBar::actionTriggered, sb, [h, sb](int a) {
            ULONG cmd = 0;
            switch (a)
            {
            case QAbstractSlider::SliderSingleStepAdd:
                cmd = SB_LINEDOWN;
                break;
            case QAbstractSlider::SliderSingleStepSub:
                cmd = SB_LINEUP;
                break;
            case QAbstractSlider::SliderPageStepAdd:
                cmd = SB_PAGEDOWN;
                break;
            case QAbstractSlider::SliderPageStepSub:
                cmd = SB_PAGEUP;
                break;
            case QAbstractSlider::SliderMove:
                cmd = SB_SLIDERTRACK;
                break;
            default:
                return;
            }
            PmInputScroll(h, cmd, sb->sliderPosition());
        });
        QObject::connect(sb, &QScrollBar::sliderReleased, sb, [h, sb] {
            PmInputScroll(h, SB_SLIDERPOSITION, sb->sliderPosition());
            PmInputScroll(h, SB_ENDSCROLL, sb->sliderPosition());
        });
        w = sb;
        break;
    }
    case K_SPIN:
        w = make_spin_view(h, parent);
        break;
    case K_CNR:
        w = make_cnr_view(h, parent);
        break;
    case K_BOOK:
        w = make_book_view(h, parent);
        break;
    case K_MENUBAR:
        w = new QMenuBar(parent);
        break;
    case K_COMBO:
        w = make_combo_view(h, parent);
        break;
    case K_PAINT:
    default:
        w = make_paint_view(h, parent);
        break;
    }
    if (!parent && s.kind != K_FRAME)
        w->setWindowFlags(Qt::Window | Qt::FramelessWindowHint); // a top-level window of its own drawing
    w->setProperty(kHwnd, (uint)h);
    std::string cls;
    {
        PmStateLock lk;
        if (PmWin* pw = pm_win_locked(h))
            cls = pw->cls ? pw->cls->name : "";
    }
    w->setObjectName(QString("win:%1:%2").arg(QString::fromStdString(cls)).arg(s.id));
    // A button that a click must not give the focus keeps the keyboard where it was.
    if (cls == WC_BUTTON && (s.kind == K_PUSH || s.kind == K_PAINT) && (s.style & BS_NOPOINTERFOCUS))
    {
        w->setFocusPolicy(Qt::TabFocus);
        w->setProperty(kNoPointerFocus, true);
    }
    w->installEventFilter(filter());
    for (QWidget* c : w->findChildren<QWidget*>())
        c->installEventFilter(filter());
    return w;
}

namespace {

// Whether the model moved or sized a top-level window itself: a rectangle it took from the
// window manager (which may have moved the window on since) is not given back to it. A frame
// whose decoration widths changed since it was placed is placed again (its window lies at other
// offsets inside the same rectangle).
bool model_moved(const Snap& s, Node& n)
{
    ModelRect m{s.x, s.y, s.cx, s.cy};
    bool same_inner = n.placed_known && same_rect(s.inner, n.placed_inner);
    if (same_inner && m == n.placed)
        return false;
    n.placed_known = true;
    n.placed = m;
    n.placed_inner = s.inner;
    for (size_t i = n.moved.size(); same_inner && i-- > 0;)
        if (n.moved[i] == m)
        {
            n.moved.erase(n.moved.begin(), n.moved.begin() + (long)i + 1);
            return false;
        }
    n.moved.clear(); // the owner put it elsewhere: that stands
    return true;
}

} // namespace

void View::place(const Snap& s, Node& n)
{
    QWidget* w = n.w;
    if (!w)
        return;
    QRect g;
    if (w->isWindow())
    {
        // Minimised or maximised, the window manager has the window where the state puts it.
        if (!model_moved(s, n) || state_of(s) != SC_RESTORE)
            return;
        g = QRect(s.x + s.inner.xLeft, screen_cy - (s.y + s.inner.yTop), s.inner.xRight - s.inner.xLeft,
                  s.inner.yTop - s.inner.yBottom);
        // A frame without a sizing border keeps its size (the window manager offers no sizing);
        // one with it (which a frame just made may not have yet) any size.
        QSize lo = g.size(), hi = g.size();
        if (s.kind != K_FRAME || (s.style & FS_SIZEBORDER))
            lo = QSize(0, 0), hi = QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (w->minimumSize() != lo || w->maximumSize() != hi)
        {
            w->setMinimumSize(lo);
            w->setMaximumSize(hi);
        }
    }
    else
    {
        Node* p = node(s.parent);
        if (p && p->snap.kind == K_FRAME)
            g = QRect(s.x - p->snap.inner.xLeft, p->snap.inner.yTop - (s.y + s.cy), s.cx, s.cy);
        else if (p)
            g = QRect(s.x, p->snap.cy - (s.y + s.cy), s.cx, s.cy);
        else
            g = QRect(s.x, 0, s.cx, s.cy);
    }
    if (w->geometry() != g)
        w->setGeometry(g);
}

// The model minimised, maximised or restored a top-level frame itself (not only took what the
// window manager did): the window manager is asked the same. With force, whatever the model has.
void View::apply_state(const Snap& s, Node& n, bool force)
{
    QWidget* w = n.w;
    ULONG model = state_of(s);
    if (!force)
    {
        if (n.state_known && model == n.state_seen)
            return;
        n.state_known = true;
        n.state_seen = model;
        if (n.state_asked == model)
        {
            n.state_asked = 0;
            return;
        }
    }
    n.state_asked = 0;
    Qt::WindowStates want = model == SC_MINIMIZE   ? Qt::WindowMinimized
                            : model == SC_MAXIMIZE ? Qt::WindowMaximized
                                                   : Qt::WindowNoState;
    Qt::WindowStates now = w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    if (now == want)
        return;
    w->setWindowState((w->windowState() & ~now) | want);
    // Back from a minimise the model did not take, the active window takes the keys again.
    if (force && (now & Qt::WindowMinimized) && s.active)
    {
        w->raise();
        w->activateWindow();
    }
}

void View::apply(const Snap& s, Node& n, bool fresh)
{
    QWidget* w = n.w;
    bool contents = fresh || n.serial != s.serial;
    n.snap = s;
    if ((s.kind == K_ENTRY || s.kind == K_MLE) && !n.sent_known)
    {
        n.sent = s.taken;
        n.sent_known = true;
    }
    if (s.kind == K_FRAME && w->isWindow())
        if (Qt::WindowFlags f = frame_flags(s); f != n.flags)
        {
            // The frame's controls may come after the frame: its decoration follows them.
            bool shown = w->isVisible();
            n.flags = f;
            w->setWindowFlags(f);
            w->setGeometry(w->geometry()); // where it was, not where the window manager likes
            if (shown)
                w->show();
        }
    if (s.kind == K_FRAME && w->isWindow())
        apply_state(s, n, false); // the state first: a restored window then goes to its rectangle
    // Asked of the window manager when the window shows (no user time: it gets no focus).
    if (w->isWindow() && w->testAttribute(Qt::WA_ShowWithoutActivating) != s.no_activate)
        w->setAttribute(Qt::WA_ShowWithoutActivating, s.no_activate);
    place(s, n);
    if (w->isEnabled() != s.enabled && !w->isWindow())
        w->setEnabled(s.enabled);
    if (contents)
    {
        QFont f = gpi_font_from_name(s.font);
        if (w->font() != f)
            w->setFont(f);
        QPalette pal = w->palette();
        if (s.has_fg)
        {
            pal.setColor(QPalette::WindowText, qrgb(s.fg));
            pal.setColor(QPalette::Text, qrgb(s.fg));
            pal.setColor(QPalette::ButtonText, qrgb(s.fg));
        }
        if (s.has_bg)
        {
            pal.setColor(QPalette::Window, qrgb(s.bg));
            pal.setColor(QPalette::Base, qrgb(s.bg));
            pal.setColor(QPalette::Button, qrgb(s.bg));
        }
        if (s.has_fg || s.has_bg)
            w->setPalette(pal);
    }
    QString text = gpi_qstr(s.text.c_str());
    switch (s.kind)
    {
    case K_FRAME:
        if (w->windowTitle() != text)
            w->setWindowTitle(text);

        if (w->isWindow() && contents)
        {
            QImage icon = pointer_image(s.icon);
            if (!icon.isNull())
                w->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
        }
        if (w->isWindow() && (s.style & FS_SYSMODAL) && !(w->windowFlags() & Qt::WindowStaysOnTopHint))
            w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        break;
    case K_TEXT: {
        auto* l = static_cast<QLabel*>(w);
        QString t = text;
        t.remove('~');
        if (l->text() != t)
            l->setText(t);
        Qt::Alignment a = (s.style & DT_CENTER) ? Qt::AlignHCenter : (s.style & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
        a |= (s.style & DT_VCENTER) ? Qt::AlignVCenter : (s.style & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
        l->setAlignment(a);
        l->setWordWrap(s.style & DT_WORDBREAK);
        break;
    }
    case K_GROUP: {
        QString t = text;
        t.remove('~');
        static_cast<QGroupBox*>(w)->setTitle(t);
        break;
    }
    case K_RECT: {
        ULONG fg = s.has_fg ? s.fg : 0, bg = s.has_bg ? s.bg : 0xCCCCCC;
        if (!s.has_fg || !s.has_bg)
        {
            PmStateLock lk;
            if (!s.has_fg)
                fg = (ULONG)pm_syscolor_locked(SYSCLR_WINDOWFRAME);
            if (!s.has_bg)
                bg = (ULONG)pm_syscolor_locked(SYSCLR_DIALOGBACKGROUND);
        }
        rect_view_set(w, s.sub, qrgb(fg), qrgb(bg));
        break;
    }
    case K_IMAGE:
        if (contents)
        {
            QImage img;
            if (s.handle && s.sub == SS_BITMAP)
                img = gpi_bitmap_image(s.handle);
            else if (s.handle)
                img = pointer_image(s.handle);
            if (img.isNull() && s.res_id)
                img = gpi_load_resource_image(s.sub == SS_BITMAP ? "bitmaps" : "icons", s.res_id);
            static_cast<QLabel*>(w)->setPixmap(img.isNull() ? QPixmap() : QPixmap::fromImage(img));
        }
        break;
    case K_PUSH: {
        auto* b = static_cast<QPushButton*>(w);
        QString t = mnemonic_text(s.text);
        if (b->text() != t)
            b->setText(t);
        b->setDefault(s.default_look);
        b->setDown(s.hilite);
        break;
    }
    case K_CHECK:
    case K_RADIO: {
        auto* b = static_cast<QAbstractButton*>(w);
        QString t = mnemonic_text(s.text);
        if (b->text() != t)
            b->setText(t);
        b->setCheckable(true);
        if (b->isChecked() != (s.check != 0))
            b->setChecked(s.check != 0);
        break;
    }
    case K_ENTRY: {
        auto* e = static_cast<QLineEdit*>(w);
        if (e->text() != text && take_model_text(n, s.text, s.taken == n.sent))
        {
            int cur = e->cursorPosition();
            e->setText(text);
            e->setCursorPosition(std::min<int>(cur, text.size()));
        }
        e->setReadOnly(s.readonly);
        e->setEchoMode(s.unreadable ? QLineEdit::Password : QLineEdit::Normal);
        {
            Qt::Alignment a = (s.style & ES_CENTER) ? Qt::AlignHCenter : (s.style & ES_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
            if (e->alignment() != (a | Qt::AlignVCenter))
                e->setAlignment(a | Qt::AlignVCenter);
        }
        break;
    }
    case K_MLE: {
        auto* e = static_cast<QPlainTextEdit*>(w);
        // Once the owner has taken every text the user gave, the typing is done with, so that a
        // change of the program's own shows at once.
        bool all_taken = s.taken == n.sent;
        bool same = e->toPlainText() == text;
        if (same && all_taken)
            n.typed.clear();
        bool new_text = !same && take_model_text(n, s.text, all_taken);
        if (new_text)
        {
            // No input of the user is on its way: the text and the cursor are the program's.
            e->setPlainText(text);
            QTextCursor tc = e->textCursor();
            tc.setPosition(char_pos(s.text, s.sel_anchor));
            tc.setPosition(char_pos(s.text, s.sel_cursor), QTextCursor::KeepAnchor);
            e->setTextCursor(tc);
        }
        // The first line the model shows (a page down, a search) shows at the top here too.
        if (new_text || n.mle_first != (LONG)s.first_char)
        {
            if (new_text || std::chrono::steady_clock::now() - n.mle_user_at > std::chrono::milliseconds(500))
                mle_scroll_to(e, char_pos(s.text, s.first_char));
            n.mle_first = (LONG)s.first_char;
        }
        if (e->isReadOnly() != s.readonly)
            e->setReadOnly(s.readonly);
        // Read-only, it still shows a cursor when it has the focus (and moves it with the keys).
        if (s.readonly && !(e->textInteractionFlags() & Qt::TextSelectableByKeyboard))
            e->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        e->setLineWrapMode((s.style & MLS_WORDWRAP) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        e->setVerticalScrollBarPolicy((s.style & MLS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        e->setHorizontalScrollBarPolicy((s.style & MLS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        break;
    }
    case K_LIST:
        if (contents)
        {
            auto* l = static_cast<QListWidget*>(w);
            l->setSelectionMode(s.extended ? QAbstractItemView::ExtendedSelection
                                : s.multiple ? QAbstractItemView::MultiSelection
                                             : QAbstractItemView::SingleSelection);
            bool same = l->count() == (int)s.items.size();
            for (int i = 0; same && i < l->count(); i++)
                same = l->item(i)->text() == gpi_qstr(s.items[i].c_str());
            if (!same)
            {
                l->clear();
                for (const std::string& t : s.items)
                {
                    auto* it = new QListWidgetItem(gpi_qstr(t.c_str()), l);
                    it->setSizeHint(QSize(0, PM_LIST_ITEM_CY));
                }
            }
            for (int i = 0; i < l->count(); i++)
                if (l->item(i)->isSelected() != s.selected[i])
                    l->item(i)->setSelected(s.selected[i]);
            if (s.top >= 0 && s.top < l->count())
                l->scrollToItem(l->item(s.top), QAbstractItemView::PositionAtTop);
        }
        break;
    case K_SCROLL: {
        auto* sb = static_cast<QScrollBar*>(w);
        if (!sb->isSliderDown())
        {
            sb->setRange(std::min(s.first, s.last), std::max(s.first, s.last));
            if (s.thumb > 0)
                sb->setPageStep(s.thumb);
            sb->setValue(s.pos);
        }
        break;
    }
    case K_COMBO:
        combo_view_set(w, s.sub, s.hilite);
        break;
    case K_SPIN: {
        auto* e = w->findChild<QLineEdit*>();
        if (e && e->text() != text && take_model_text(n, s.text, false))
            e->setText(text);
        if (e)
            e->setReadOnly(s.readonly);
        break;
    }
    case K_BOOK:
        if (contents)
            book_set_tabs(w, s);
        break;
    case K_MENUBAR:
        fill_menu(w, s.hwnd, s.menu);
        break;
    case K_PAINT:
    case K_CNR: {
        uint64_t seq = gpi_window_image(s.hwnd, nullptr);
        if (contents || seq != n.image_seq)
        {
            n.image_seq = seq;
            w->update();
        }
        break;
    }
    default:
        break;
    }
    n.serial = s.serial;
}

void View::sync()
{
    PmTakeChanges();
    syncing = true;
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    std::vector<Snap> snaps, popups;
    {
        PmStateLock lk;
        if (PmWin* d = pm_win_locked(pm_desktop_locked()))
        {
            for (HWND c : d->children)
                if (PmWin* w = pm_win_locked(c))
                    walk_locked(w, nullptr, focus, snaps, 0);
            popups_locked(d, popups, 0);
        }
        popups_locked(pm_win_locked(pm_object_locked()), popups, 0);
    }

    std::unordered_map<HWND, bool> alive;
    for (const Snap& s : snaps)
    {
        alive[s.hwnd] = true;
        if (s.kind == K_NONE)
        {
            Node& n = nodes_[s.hwnd];
            n.kind = K_NONE;
            n.snap = s;
            continue;
        }
        Node* p = s.parent ? node(s.parent) : nullptr;
        bool top = !p || p->kind == K_NONE || !p->w;
        if (top && s.parent)
        {
            // A child of a window not shown (or not made yet) - or a top-level window.
            PmStateLock lk;
            PmWin* pw = pm_win_locked(s.parent);
            if (pw && pw->hwnd != pm_desktop_locked())
                continue;
        }
        QWidget* parent = top ? nullptr : p->w.data();
        auto it = nodes_.find(s.hwnd);
        bool fresh = it == nodes_.end() || !it->second.w || it->second.kind != s.kind || it->second.parent != s.parent;
        if (fresh)
        {
            if (it != nodes_.end() && it->second.w)
                delete it->second.w.data();
            Node& n = nodes_[s.hwnd];
            n = Node();
            n.kind = s.kind;
            n.parent = s.parent;
            n.w = make_widget(s, parent);
        }
        Node& n = nodes_[s.hwnd];
        if (s.filedlg)
        {
            // The toolkit's own file dialog stands in for the model's.
            n.snap = s;
            if (!s.visible)
                n.answered = false;
            if (s.visible && !n.dialog && !n.answered)
            {
                HWND h = s.hwnd;
                std::string start;
                {
                    PmStateLock lk;
                    if (PmWin* pw = pm_win_locked(h))
                        for (HWND c : pw->children)
                            if (PmWin* cw = pm_win_locked(c); cw && cw->id == PM_FD_NAME_ID)
                                start = cw->text;
                }
                auto* fd = new QFileDialog(nullptr, gpi_qstr(s.text.c_str()), gpi_qstr(start.c_str()));
                fd->setObjectName("filedlg");
                fd->setOption(QFileDialog::DontUseNativeDialog, true);
                fd->setAcceptMode((s.fds & FDS_SAVEAS_DIALOG) ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
                fd->setFileMode((s.fds & FDS_SAVEAS_DIALOG) ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
                QObject::connect(fd, &QFileDialog::finished, fd, [h, fd](int r) {
                    // Answered: no new dialog while the model's one is still going away.
                    if (Node* dn = View::get().node(h))
                        dn->answered = true;
                    QStringList f = fd->selectedFiles();
                    if (r == QDialog::Accepted && !f.isEmpty())
                        PmInputFileDlg(h, gpi_cpstr(f.first()).c_str());
                    else
                        PmInputFileDlg(h, nullptr);
                    fd->deleteLater();
                });
                n.dialog = fd;
                fd->open();
            }
            if (n.w)
                n.w->hide();
            continue;
        }
        apply(s, n, fresh);
    }
    // Visibility and stacking, parents first.
    for (const Snap& s : snaps)
    {
        Node* n = node(s.hwnd);
        if (!n || !n->w || s.filedlg)
            continue;
        bool show = n->w->isWindow() ? s.visible : s.own_visible;
        if (n->w->isHidden() == show)
        {
            n->w->setVisible(show);
            // The focus always shows, as the model's windows draw it, not only once Tab was
            // pressed (showing a window clears that).
            if (show && n->w->isWindow())
                n->w->setAttribute(Qt::WA_KeyboardFocusChange, true);
        }
        if (n->order != s.children)
        {
            for (auto c = s.children.rbegin(); c != s.children.rend(); ++c)
                if (Node* cn = node(*c); cn && cn->w && !cn->w->isWindow())
                    cn->w->raise();
            n->order = s.children;
        }
        // The model activated the window: bring it up (once, so the user's own choice stands).
        if (s.active && !n->was_active && n->w->isWindow() && show)
        {
            n->w->raise();
            n->w->activateWindow();
        }
        n->was_active = s.active && show;
    }
    // Pop-up menus.
    for (const Snap& s : popups)
    {
        alive[s.hwnd] = true;
        Node& n = nodes_[s.hwnd];
        n.snap = s;
        if (!n.popup)
        {
            auto* m = new QMenu();
            m->setObjectName(QString("popup:%1").arg(s.hwnd));
            fill_menu(m, s.hwnd, s.menu);
            n.popup = m;
            HWND h = s.hwnd;
            QObject::connect(m, &QMenu::aboutToHide, m, [h, m] {
                QTimer::singleShot(0, m, [h, m] {
                    if (!m->property("chosen").toBool())
                        PmInputMenuCancel(h);
                    m->deleteLater();
                });
            });
            m->popup(QPoint(s.popup_x, screen_cy - s.popup_y));
        }
        else if (n.serial != s.serial)
            fill_menu(n.popup, s.hwnd, s.menu);
        n.serial = s.serial;
    }
    // Windows that are gone, and pop-ups that closed.
    for (auto it = nodes_.begin(); it != nodes_.end();)
    {
        if (!alive.count(it->first))
        {
            if (it->second.popup)
            {
                it->second.popup->setProperty("chosen", true);
                it->second.popup->close();
            }
            if (it->second.dialog)
                it->second.dialog->deleteLater();
            if (it->second.w)
                it->second.w->deleteLater();
            it = nodes_.erase(it);
        }
        else
            ++it;
    }
    // The model's focus, when it moved by itself: given to the widget once it shows (a dialog
    // sets its focus before it is shown).
    if (focus != model_focus)
    {
        model_focus = focus;
        focus_pending = true;
    }
    if (focus_pending)
    {
        Node* n = node(focus);
        if (!n || !n->w)
            focus_pending = false; // a window the display does not show takes none
        else if (n->w->isVisible())
        {
            focus_pending = false;
            QWidget* target = n->w;
            if (n->kind == K_SPIN)
                if (auto* e = n->w->findChild<QLineEdit*>())
                    target = e;
            target->setFocus(Qt::OtherFocusReason);
        }
    }
    apply_pointer(WinQueryPointer(HWND_DESKTOP));
    gpi_drop_stale_images();
    syncing = false;
}

} // namespace display
