// The widgets the display makes for windows the toolkit has no ready control for: owner-drawn
// windows, containers, notebooks, spin buttons, combination boxes' drop-down buttons, static
// texts and rectangles; menus; key and mouse input turned into the model's input entry points.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTimer>
#include <QWheelEvent>

#include "platform/display/qt/display_internal.h"
#include "platform/gpi/gpi_internal.h"
#include "platform/pm/container_internal.h"
#include "platform/pm/pm_ctl_internal.h"
#include "platform/pm/pm_ui_internal.h"

namespace display {

namespace {

// Modifiers outside these three, such as the keypad or Meta flag, are dropped. Ctrl+Shift gives
// KC_CTRL | KC_SHIFT. send_key and key_is_accelerator both use this, so the accelerator test sees
// the same flags as the key itself.
ULONG kc_of(Qt::KeyboardModifiers m)
{
    ULONG fs = 0;
    if (m & Qt::ShiftModifier)
        fs |= KC_SHIFT;
    if (m & Qt::ControlModifier)
        fs |= KC_CTRL;
    if (m & Qt::AltModifier)
        fs |= KC_ALT;
    return fs;
}

// Numbers the buttons as send_mouse counts them. Any other button gives 0, as does a plain move
// (Qt::NoButton), and send_mouse sends no button message for 0.
int button_of(Qt::MouseButton b)
{
    return b == Qt::LeftButton ? 1 : b == Qt::RightButton ? 2 : b == Qt::MiddleButton ? 3 : 0;
}

// Takes the layer lock for the lookup and gives it back on return. CnrView::paintEvent therefore
// fetches its colours before it takes the lock for itself. The mask leaves the low 24 bits: red,
// green and blue.
QColor sys(LONG clr)
{
    PmStateLock lk;
    return QColor::fromRgb((QRgb)((ULONG)pm_syscolor_locked(clr) & 0xFFFFFF));
}

// Base of the widgets whose window handles its own mouse and keys.
class ModelView : public QWidget
{
public:
    ModelView(HWND h, QWidget* parent) : QWidget(parent), hwnd_(h)
    {
        setFocusPolicy(Qt::ClickFocus);
        // Qt no longer erases the background before a paint, so a derived view has to cover its
        // whole rectangle in paintEvent, or old pixels stay on the screen.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAcceptDrops(true);
        // The pointer moving over a window is a WM_MOUSEMOVE to it, a button down or not (the
        // window sets its pointer shape, its owner hears WM_CONTROLPOINTER).
        setMouseTracking(true);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        // Button 2 may turn into a drag, so the press point is kept, in screen coordinates, for
        // the distance test in mouseMoveEvent. The press is still forwarded: the window hears the
        // button go down whether or not a drag follows.
        if (e->button() == Qt::RightButton)
        {
            press_ = e->globalPosition().toPoint();
            begun_ = false;
        }
        forward(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The release that ends a drag is a drop. It is not forwarded, so the window gets no
        // button-up and no WM_CONTEXTMENU for it from send_mouse.
        if (e->button() == Qt::RightButton && begun_)
        {
            begun_ = false;
            // 25 tries, 20 ms apart, give the owner about half a second to get its drag running.
            drop_when_running(e->globalPosition().toPoint(), 25);
            return;
        }
        forward(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override { forward(e); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        QPoint g = e->globalPosition().toPoint();
        // The distance is the sum of both axes. With a start distance of 10, a move of 6 across
        // and 4 down begins the drag, while 5 and 4 is still forwarded as an ordinary move. begun_
        // makes WM_BEGINDRAG go out once per drag.
        if ((e->buttons() & Qt::RightButton) && !begun_ &&
            (g - press_).manhattanLength() >= QApplication::startDragDistance())
        {
            // Button 2 dragged: the window may start a drag of what lies under the press.
            begun_ = true;
            if (Node* n = View::get().node(hwnd_))
            {
                POINTL p = View::to_model(n->snap, mapFromGlobal(press_));
                PmInputMouse(hwnd_, WM_BEGINDRAG, p.x, p.y, 0);
            }
            return;
        }
        // From here on the moves belong to the drag and the window gets no WM_MOUSEMOVE for them.
        // Over the program's windows they become drag-over calls; outside them the desktop's drag
        // is tried.
        if (begun_)
        {
            POINTL at;
            if (!QApplication::widgetAt(g) && !target_at(g, &at))
            {
                // Out of the program's windows: the desktop's drag of the files it names.
                if (dnd_drag_out(this))
                    begun_ = false; // the button went up inside the desktop's drag
                return;
            }
            drag_over(g, e->modifiers());
            return;
        }
        forward(e);
    }
    // Tab and Back Tab are keys of the window like any other: the toolkit does not move the
    // focus with them (the window's owner decides where it goes).
    bool focusNextPrevChild(bool) override { return false; }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Escape is used up here once a drag has begun, even when PmQueryDrag reports none running
        // yet. begun_ is cleared first, so the later button release is forwarded as a normal one
        // instead of dropping.
        if (begun_ && e->key() == Qt::Key_Escape)
        {
            begun_ = false;
            if (PmQueryDrag(nullptr, nullptr, nullptr, nullptr))
                PmInputDragCancel();
            return;
        }
        // A key the model does not take goes to the base class, which ignores the event so that Qt
        // offers it to the parent widget.
        if (!send_key(hwnd_, e->key(), e->text(), e->modifiers(), false))
            QWidget::keyPressEvent(e);
    }
    // The window of the program under a point of the screen, and the point in it.
    static HWND target_at(QPoint global, POINTL* at)
    {
        QWidget* w = QApplication::widgetAt(global);
        HWND h = w ? View::get().hwnd_of(w) : 0;
        Node* n = View::get().node(h);
        // *at is written only on success, so callers use it only when the result is not 0. The
        // point is mapped into the node's own widget, which need not be the very widget found
        // under the pointer.
        if (!n || !n->w)
            return 0;
        *at = View::to_model(n->snap, n->w->mapFromGlobal(global));
        return h;
    }
    static void drag_over(QPoint global, Qt::KeyboardModifiers mods)
    {
        // The moves between WM_BEGINDRAG and the start of the owner's drag have nothing to report
        // to, so they are skipped.
        if (!PmQueryDrag(nullptr, nullptr, nullptr, nullptr))
            return;
        POINTL at;
        if (HWND t = target_at(global, &at))
        {
            // Ctrl with Shift asks for a link, Ctrl alone for a copy, Shift alone for a move; with
            // neither the choice is left at DO_DEFAULT. The keys are read anew at each move, so
            // the operation can change during the drag.
            ULONG op = (mods & Qt::ControlModifier) ? ((mods & Qt::ShiftModifier) ? DO_LINK : DO_COPY)
                       : (mods & Qt::ShiftModifier) ? DO_MOVE
                                                    : DO_DEFAULT;
            PmInputDragOver(t, at.x, at.y, op);
        }
    }
    // Drops at the point once the owner's drag runs (it may start a moment after the press).
    void drop_when_running(QPoint global, int tries)
    {
        if (!PmQueryDrag(nullptr, nullptr, nullptr, nullptr))
        {
            // Calls itself again with one try less until a drag runs or the tries are used up. The
            // timer is bound to this view, so a view destroyed meanwhile gets no late call.
            if (tries > 0)
                QTimer::singleShot(20, this, [this, global, tries] { drop_when_running(global, tries - 1); });
            else if (Node* n = View::get().node(hwnd_))
            {
                // No drag came of it: the window gets its button release after all.
                POINTL p = View::to_model(n->snap, mapFromGlobal(global));
                PmInputMouse(hwnd_, WM_BUTTON2UP, p.x, p.y, 0);
            }
            return;
        }
        POINTL at;
        // A release over no window of the program has no target, so the drag is cancelled;
        // otherwise it would go on running with the button up.
        if (HWND t = target_at(global, &at))
            PmInputDrop(t, at.x, at.y);
        else
            PmInputDragCancel();
    }
    void dragEnterEvent(QDragEnterEvent* e) override { dnd_enter(hwnd_, e); }
    void dragMoveEvent(QDragMoveEvent* e) override { dnd_move(hwnd_, e); }
    void dragLeaveEvent(QDragLeaveEvent*) override { dnd_leave(hwnd_); }
    void dropEvent(QDropEvent* e) override { dnd_drop(hwnd_, e); }
    QPoint press_;
    bool begun_ = false;
    void forward(QEvent* e)
    {
        // The node is looked up at each event instead of being kept, since a window may lose its
        // node while the widget lives. Without a node the event is dropped.
        if (Node* n = View::get().node(hwnd_))
            send_mouse(hwnd_, n->snap, e);
    }
    HWND hwnd_;
};

// Shows the picture that gpi_window_image gives for the window, unscaled and at the top left.
// Where there is no picture, the window's own background colour stands in, or SYSCLR_WINDOW if it
// has none.
class PaintView : public ModelView
{
public:
    using ModelView::ModelView;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter g(this);
        QImage img;
        gpi_window_image(hwnd_, &img);
        Node* n = View::get().node(hwnd_);
        QColor bg = n && n->snap.has_bg ? QColor::fromRgb(n->snap.bg & 0xFFFFFF) : sys(SYSCLR_WINDOW);
        if (img.isNull())
        {
            g.fillRect(rect(), bg);
            return;
        }
        // The picture can lag behind a resize. In a widget of 300 by 200, a picture of 280 by 200
        // would leave a strip of 20 pixels at the right unpainted, as Qt does not erase it. A
        // picture that covers the widget needs no fill.
        if (img.width() < width() || img.height() < height())
            g.fillRect(rect(), bg);
        g.drawImage(0, 0, img);
    }
};

// Whether the owner drew the cell where it shows now (its picture is in the container's image).
bool owner_cell(const PmCnrState& s, const RECORDCORE* rec, const PmCnrColumn& c, const RECTL& row,
                const QImage& img)
{
    // The picture counts only while the rectangle noted when the owner drew equals the cell's
    // present one and lies inside the image. If the cell was drawn with its bottom at 100 and a
    // scroll moves it to 118, the edges differ and the caller draws the cell's text or icon
    // itself.
    if (!(c.fi->flData & CFA_OWNER) || img.isNull())
        return false;
    auto it = s.owner_drawn.find({rec, c.fi});
    if (it == s.owner_drawn.end())
        return false;
    const RECTL& r = it->second;
    return r.xLeft == c.x_left && r.xRight == c.x_right && r.yBottom == row.yBottom && r.yTop == row.yTop &&
           r.xRight <= img.width() && r.yTop <= img.height();
}

// Containers: drawn from the container's records and geometry, under the layer lock.
class CnrView : public ModelView
{
public:
    using ModelView::ModelView;

protected:
    // A scroll bar of the container: shown in the strip its geometry leaves for it while the
    // workspace is larger than the view; moving it scrolls the container (the model keeps the
    // position). Vertical: the records' right; horizontal: each pane's bottom.
    struct Bar
    {
        // Null until the bar is first needed; place_bar makes it as a child of the view, which
        // then owns it.
        QScrollBar* bar = nullptr;
        int shown = 0; // the model's scroll position the bar shows
    };
    // Brings one bar in line with the model: hides it when it is not wanted, creates it on first
    // use, otherwise sets its place, range and position. Content of 500 in a view of 300 gives a
    // range of 0 to 200 with a page step of 300.
    void place_bar(Bar& b, Qt::Orientation o, const QRect& where, LONG content, LONG view, LONG pos, ULONG msg,
                   ULONG dir)
    {
        // A strip of 4 pixels or less counts as no room. An empty rectangle therefore hides the
        // bar, which is how place_scroll_bars switches off the second pane's bar.
        bool want = (o == Qt::Vertical ? where.width() : where.height()) > 4 && view > 0 && content > view;
        if (!want)
        {
            if (b.bar)
                b.bar->hide();
            return;
        }
        if (!b.bar)
        {
            b.bar = new QScrollBar(o, this);
            b.bar->setFocusPolicy(Qt::NoFocus);
            // The handler keeps a reference to b. That holds because b is a member of this view
            // and the bar, whose life bounds the connection, is the view's child.
            QObject::connect(b.bar, &QScrollBar::valueChanged, b.bar, [this, &b, msg, dir](int v) {
                if (!setting_ && v != b.shown)
                {
                    // The model is sent the distance, not the position: from 40 to 76 it gets 36.
                    // Updating shown at once makes the next change count from 76, even if no
                    // repaint has come in between.
                    PmInputPost(hwnd_, msg, MPFROMSHORT(dir), MPFROMLONG(v - b.shown));
                    b.shown = v;
                }
            });
        }
        // setRange and setValue can both emit valueChanged. Without this flag the handler would
        // send the model's own position back to it as a scroll by the user.
        setting_ = true;
        if (b.bar->geometry() != where)
            b.bar->setGeometry(where);
        b.bar->setRange(0, (int)(content - view));
        b.bar->setPageStep((int)view);
        b.bar->setSingleStep(18);
        b.bar->setValue((int)pos);
        // This keeps the model's position even if the bar clamped it to its range. The next
        // distance is taken from it, so the model still ends up at the value the user chose.
        b.shown = (int)pos;
        setting_ = false;
        if (!b.bar->isVisible())
            b.bar->show();
    }
    void place_scroll_bars(const PmCnrState& s, const PmCnrGeom& geo)
    {
        int H = height();
        const RECTL& data = geo.data;
        LONG view_h = data.yTop - data.yBottom;
        // The container's geometry counts y upwards from the bottom and Qt downwards from the top,
        // hence H - y. The vertical bar takes what is left between the data area's right edge and
        // the widget's.
        place_bar(vbar_, Qt::Vertical, QRect(data.xRight, H - data.yTop, width() - data.xRight, view_h), geo.content_h,
                  view_h, s.scroll_y, CM_SCROLLWINDOW, CMA_VERTICAL);
        for (int p = 0; p < 2; p++)
        {
            LONG view_w = geo.pane_r[p] - geo.pane_l[p];
            // The strip lies below the data area. With a height of 200 and data.yBottom at 16, it
            // starts at y 184 and is 16 high.
            QRect where(geo.pane_l[p], H - data.yBottom, view_w, data.yBottom);
            bool split = geo.panes == 2;
            // A container without a split has just the first pane; the empty rectangle makes
            // place_bar hide the other bar.
            if (p == 1 && !split)
                where = QRect();
            place_bar(hbar_[p], Qt::Horizontal, where, geo.content_w[p], view_w, s.scroll_x[p],
                      split ? CM_HORZSCROLLSPLITWINDOW : CM_SCROLLWINDOW,
                      split ? (p ? CMA_RIGHT : CMA_LEFT) : CMA_HORIZONTAL);
        }
    }

    void wheelEvent(QWheelEvent* e) override
    {
        int dy = e->angleDelta().y(), dx = e->angleDelta().x();
        // One wheel notch is an angle of 120 and scrolls three steps of 18, that is 54 pixels. The
        // sign is turned: a wheel moved away from the user (+120) sends -54, towards the start of
        // the records.
        if (dy)
            PmInputPost(hwnd_, CM_SCROLLWINDOW, MPFROMSHORT(CMA_VERTICAL), MPFROMLONG(-dy / 120 * 3 * 18));
        if (dx)
            PmInputPost(hwnd_, CM_SCROLLWINDOW, MPFROMSHORT(CMA_HORIZONTAL), MPFROMLONG(-dx / 120 * 3 * 18));
        e->accept();
    }
    // Paints in a fixed order: owner's image and colours first, then, under the lock, title,
    // column titles, split bar and records. Icons met on the way are just noted with their
    // rectangles and drawn by Later at the very end.
    void paintEvent(QPaintEvent*) override
    {
        // What the owner drew into the container's cells (taken before the layer lock).
        QImage owner_img;
        gpi_window_image(hwnd_, &owner_img);
        QPainter g(this);
        QColor bg = sys(SYSCLR_WINDOW), fg = sys(SYSCLR_WINDOWTEXT);
        QColor hbg = sys(SYSCLR_HILITEBACKGROUND), hfg = sys(SYSCLR_HILITEFOREGROUND);
        QColor mid = sys(SYSCLR_BUTTONMIDDLE), dark = sys(SYSCLR_BUTTONDARK);
        Node* nd = View::get().node(hwnd_);
        if (nd && nd->snap.has_bg)
            bg = QColor::fromRgb(nd->snap.bg & 0xFFFFFF);
        if (nd && nd->snap.has_fg)
            fg = QColor::fromRgb(nd->snap.fg & 0xFFFFFF);
        g.fillRect(rect(), bg);
        g.setFont(font());
        QFontMetrics m(font());
        int H = height();
        // Turns a rectangle of the container, whose y grows upwards, into a Qt one. With H 200, a
        // row from yBottom 130 to yTop 150 becomes y 50 with height 20.
        auto q = [H](const RECTL& r) { return QRect(r.xLeft, H - r.yTop, r.xRight - r.xLeft, r.yTop - r.yBottom); };
        PmStateLock lk;
        PmCnrState* s = pm_cnr_locked(hwnd_);
        // Without container state the view stays a plain area in the background colour.
        if (!s)
            return;
        PmCnrGeom geo = pm_cnr_geom(*s, width(), height());
        ULONG view = geo.view;
        if (view == CV_DETAIL || view == CV_TREE)
            place_scroll_bars(*s, geo);
        g.setPen(fg);
        if (geo.title.yTop > geo.title.yBottom && s->info.pszCnrTitle)
        {
            ULONG a = s->info.flWindowAttr;
            int al = (a & CA_TITLELEFT) ? Qt::AlignLeft : (a & CA_TITLERIGHT) ? Qt::AlignRight : Qt::AlignHCenter;
            g.drawText(q(geo.title), al | Qt::AlignVCenter, gpi_qstr(s->info.pszCnrTitle));
            if (a & CA_TITLESEPARATOR)
                g.drawLine(geo.title.xLeft, H - geo.title.yBottom, geo.title.xRight, H - geo.title.yBottom);
        }
        std::vector<PmCnrColumn> cols;
        std::vector<std::pair<QRect, HPOINTER>> title_icons; // drawn with the records' icons
        if (view == CV_DETAIL)
        {
            cols = pm_cnr_columns(*s, geo);
            if (geo.coltitles.yTop > geo.coltitles.yBottom)
                for (const PmCnrColumn& c : cols)
                {
                    QRect r(c.x_left, H - geo.coltitles.yTop, c.x_right - c.x_left, geo.coltitles.yTop - geo.coltitles.yBottom);
                    // A title stays inside its column and its pane.
                    QRect pane(geo.pane_l[c.pane], r.top(), geo.pane_r[c.pane] - geo.pane_l[c.pane], r.height());
                    // The text is laid out and shortened for the full column r but clipped to this
                    // part. A column half scrolled out of its pane is thus cut at the edge, not
                    // squeezed into the rest.
                    QRect cell = r.intersected(pane);
                    if (c.fi->pTitleData && (c.fi->flTitle & CFA_BITMAPORICON))
                    {
                        int side = std::min<int>(PM_CNR_MINIICON, r.height());
                        QRect ir(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
                        // Title icons are drawn later without any clipping, so one that does not
                        // fit wholly in the visible part of its cell is left out.
                        if (cell.contains(ir))
                            title_icons.push_back({ir, (HPOINTER)(uintptr_t)c.fi->pTitleData});
                    }
                    else if (c.fi->pTitleData && !cell.isEmpty())
                    {
                        g.setClipRect(cell);
                        QRect tr = r.adjusted(PM_CNR_PAD, 0, -PM_CNR_PAD, 0);
                        g.drawText(tr, align(c.fi->flTitle),
                                   g.fontMetrics().elidedText(gpi_qstr((const char*)c.fi->pTitleData), Qt::ElideRight,
                                                              tr.width()));
                        g.setClipping(false);
                    }
                    if (c.fi->flTitle & CFA_HORZSEPARATOR)
                        g.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
                }
            if (geo.panes == 2)
            {
                // The split bar between the panes.
                QRect bar(geo.pane_r[0], H - geo.data.yTop, std::max<LONG>(geo.pane_l[1] - geo.pane_r[0], 2),
                          geo.data.yTop - geo.data.yBottom + (geo.coltitles.yTop - geo.coltitles.yBottom));
                // The bar must span titles and records, so its top moves to the higher of the two
                // areas. With H 200, records from 20 to 160 and titles from 160 to 180, the height
                // is 140 + 20 = 160 and the top 200 - 180 = 20, so it ends level with the records'
                // bottom.
                bar.moveTop(H - std::max(geo.coltitles.yTop, geo.data.yTop));
                g.fillRect(bar, mid);
                g.setPen(dark);
                g.drawLine(bar.topRight(), bar.bottomRight());
                g.setPen(fg);
            }
        }
        // The records must not paint over the titles above or the scroll bars' strips. The icons
        // in Later are drawn under this same clip, so the loop has to leave it set.
        g.setClipRect(q(geo.data));
        // Icons are drawn once the lock is given back (their images are the layer's).
        std::vector<std::pair<QRect, HPOINTER>> icons;
        // Draws the noted icons as the function is left. Its object is declared after the painter,
        // the lock and both lists, so it is destroyed before them and may still use them. Anything
        // declared later that it needs would already be gone.
        struct Later
        {
            QPainter& g;
            PmStateLock& lk;
            std::vector<std::pair<QRect, HPOINTER>>& icons;
            std::vector<std::pair<QRect, HPOINTER>>& title_icons;
            ~Later()
            {
                // Unlocked by hand, since the lock object's own destructor runs only after this
                // one.
                lk.lock().unlock();
                for (auto& [r, h] : icons)
                {
                    QImage img = pointer_image(h);
                    if (!img.isNull())
                        g.drawImage(r, img);
                }
                g.setClipping(false); // the titles lie above the records' area
                for (auto& [r, h] : title_icons)
                {
                    QImage img = pointer_image(h);
                    if (!img.isNull())
                        g.drawImage(r, img);
                }
            }
        } later{g, lk, icons, title_icons};
        long first = 0;
        // Starts near the first visible row instead of at record 0. With scroll_y 100 and row_h
        // 18, 100 / 18 is 5 and one row is kept as a margin, so the loop starts at 4. The other
        // views start at 0.
        if ((view == CV_DETAIL || view == CV_TREE) && geo.row_h > 0)
            first = std::max<long>(0, s->scroll_y / geo.row_h - 1);
        for (long i = first;; i++)
        {
            PmCnrNode* n = pm_cnr_at(*s, i);
            if (!n)
                break;
            RECTL whole;
            // A record without a rectangle is passed over; it does not end the loop, as a missing
            // record does.
            if (!pm_cnr_rect(*s, geo, n, 0, 0, &whole))
                continue;
            // In these two views the rows run downwards, so the first one wholly below the data
            // area ends the work. In the other views a record below the area says nothing about
            // the next one, and the loop goes on.
            if ((view == CV_DETAIL || view == CV_TREE) && whole.yTop < geo.data.yBottom)
                break;
            if (whole.yBottom > geo.data.yTop)
                continue;
            bool sel = n->attr & CRA_SELECTED;
            // The cursor shows only while the container has the focus; selection shows regardless.
            bool cur = (n->attr & CRA_CURSORED) && s->focused;
            RECORDCORE* rec = n->rec();
            if (view == CV_DETAIL)
            {
                for (const PmCnrColumn& c : cols)
                {
                    QRect r(c.x_left, H - whole.yTop, c.x_right - c.x_left, whole.yTop - whole.yBottom);
                    // A cell never draws outside its column nor its pane.
                    QRect pane(geo.pane_l[c.pane], H - geo.data.yTop, geo.pane_r[c.pane] - geo.pane_l[c.pane],
                               geo.data.yTop - geo.data.yBottom);
                    g.setClipRect(r.intersected(pane));
                    // The owner's image has the widget's coordinates, so r is both source and
                    // destination. It replaces the whole cell, so neither the selection colour nor
                    // the cell's text is drawn here.
                    if (owner_cell(*s, rec, c, whole, owner_img))
                        g.drawImage(r, owner_img, r);
                    else
                    {
                        if (sel)
                            g.fillRect(r, hbg);
                        g.setPen(sel ? hfg : fg);
                        if (c.fi->flData & CFA_BITMAPORICON)
                        {
                            HPOINTER h = 0;
                            // The handle sits in the record at an offset given by the column, so
                            // it is copied only if it lies wholly inside the record's bytes. With
                            // a record of 64 bytes and a handle of 4, offset 60 is the last one
                            // accepted. Otherwise h stays 0 and no icon is noted.
                            if ((size_t)c.fi->offStruct + sizeof h <= pm_cnr_rec_bytes(*s, n))
                                std::memcpy(&h, (const char*)rec + c.fi->offStruct, sizeof h);
                            int side = std::min<int>(PM_CNR_MINIICON, r.height());
                            QRect ir(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
                            // The cell's clip is gone by the time icons are drawn, and the clip
                            // used then spans both panes. An icon cut by its pane's edge would run
                            // into the other pane, so it is left out.
                            if (h && pane.contains(ir))
                                icons.push_back({ir, h});
                        }
                        else
                        {
                            std::string t = pm_cnr_cell_text(*s, n, c.fi);
                            QRect tr = r.adjusted(PM_CNR_PAD, 0, -PM_CNR_PAD, 0);
                            g.drawText(tr, align(c.fi->flData),
                                       g.fontMetrics().elidedText(gpi_qstr(t.c_str()), Qt::ElideRight, tr.width()));
                        }
                    }
                    // Back to the records' area after the cell's clip: the separators, the cursor
                    // frame and the icons at the end are not bound to one cell.
                    g.setClipRect(q(geo.data));
                    if (c.fi->flData & CFA_SEPARATOR)
                    {
                        g.setPen(dark);
                        g.drawLine(r.right(), r.top(), r.right(), r.bottom());
                    }
                    if (c.fi->flData & CFA_HORZSEPARATOR)
                    {
                        g.setPen(mid);
                        g.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
                    }
                }
                if (cur)
                {
                    g.setPen(QPen(fg, 1, Qt::DotLine));
                    // A one-pixel outline reaches one pixel beyond the rectangle's width and
                    // height, hence the -1 at the right and bottom; without it the last edges
                    // would fall outside the row.
                    g.drawRect(q(whole).adjusted(0, 0, -1, -1));
                }
                drag_emphasis(g, n->attr, q(whole).adjusted(1, 1, -2, -2), fg);
                continue;
            }
            RECTL ir;
            HPOINTER icon = pm_cnr_rec_icon(n, (s->info.flWindowAttr & CV_MINI) != 0);
            // Text views show no icon: neither CV_TEXT itself nor a tree that has CV_TEXT in its
            // attributes. An empty icon rectangle is passed over as well.
            if (icon && !(view == CV_TREE && (s->info.flWindowAttr & CV_TEXT)) && view != CV_TEXT &&
                pm_cnr_rect(*s, geo, n, CMA_ICON, 0, &ir) && ir.xRight > ir.xLeft)
                icons.push_back({q(ir), icon});
            RECTL tr;
            if (!pm_cnr_rect(*s, geo, n, CMA_TEXT, 0, &tr))
                continue;
            // A record with children gets a box with a horizontal line, a minus; while it is not
            // expanded a vertical line makes it a plus.
            if (view == CV_TREE && pm_cnr_kids(*s, n).count)
            {
                RECTL br;
                if (pm_cnr_rect(*s, geo, n, CMA_TREEICON, 0, &br))
                {
                    QRect b = q(br);
                    int side = std::min(b.width(), b.height()) - 2;
                    QRect box(b.center().x() - side / 2, b.center().y() - side / 2, side, side);
                    g.setPen(fg);
                    g.drawRect(box);
                    g.drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
                    if (!(n->attr & CRA_EXPANDED))
                        g.drawLine(box.center().x(), box.top() + 2, box.center().x(), box.bottom() - 2);
                }
            }
            PSZ text = pm_cnr_rec_text(n, view);
            QRect r = q(tr);
            if (sel)
                g.fillRect(r, hbg);
            g.setPen(sel ? hfg : fg);
            g.drawText(r, (view == CV_ICON ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter,
                       gpi_qstr(text ? text : ""));
            if (cur)
            {
                g.setPen(QPen(fg, 1, Qt::DotLine));
                g.drawRect(r.adjusted(0, 0, -1, -1));
            }
            drag_emphasis(g, n->attr, r.adjusted(-1, -1, 0, 0), fg);
        }
    }
    // A dragged record (source emphasis) is framed by dashes, the record that takes a drop
    // (target emphasis) by a solid line.
    static void drag_emphasis(QPainter& g, ULONG attr, QRect r, QColor fg)
    {
        if (!(attr & (CRA_SOURCE | CRA_TARGET)))
            return;
        // A record that is both source and target gets the target's frame: two pixels, solid.
        g.setPen(QPen(fg, attr & CRA_TARGET ? 2 : 1, attr & CRA_TARGET ? Qt::SolidLine : Qt::DashLine));
        g.drawRect(r);
    }

private:
    Bar vbar_, hbar_[2];
    bool setting_ = false; // a bar is being set from the model
    // Right wins over centre and top over bottom if both are set. With no flag the text is at the
    // left and centred vertically. Serves titles (flTitle) and cells (flData) alike.
    static int align(ULONG fl)
    {
        int a = (fl & CFA_RIGHT) ? Qt::AlignRight : (fl & CFA_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
        a |= (fl & CFA_TOP) ? Qt::AlignTop : (fl & CFA_BOTTOM) ? Qt::AlignBottom : Qt::AlignVCenter;
        return a;
    }
};

// A tab bar over a notebook's window. Each tab carries its page id as data; a click asks the model
// to turn to that page, and the model's next snapshot, given to set, decides which tab is current.
class BookView : public QWidget
{
public:
    BookView(HWND h, QWidget* parent) : QWidget(parent), hwnd_(h), tabs_(new QTabBar(this))
    {
        tabs_->setObjectName("tabs");
        tabs_->setDrawBase(true);
        tabs_->setExpanding(false);
        // Tabs that do not fit scroll with arrow buttons; their texts stay whole.
        tabs_->setUsesScrollButtons(true);
        tabs_->setElideMode(Qt::ElideNone);
        // This signal comes from clicks alone, so a tab made current by set does not turn a page.
        // A click beside the tabs gives -1 and is ignored.
        QObject::connect(tabs_, &QTabBar::tabBarClicked, tabs_, [this](int i) {
            if (i >= 0)
                PmInputTurnPage(hwnd_, tabs_->tabData(i).toUInt());
        });
        setAutoFillBackground(true);
    }
    void set(const Snap& s)
    {
        // The tabs are rebuilt only if their number, ids or labels differ from the snapshot. The
        // loop stops at the first difference, and the equal count keeps s.tabs[i] in range.
        bool same = tabs_->count() == (int)s.tabs.size();
        for (int i = 0; same && i < tabs_->count(); i++)
            same = tabs_->tabData(i).toUInt() == s.tabs[i].id && tabs_->tabText(i) == label(s.tabs[i].text);
        if (!same)
        {
            while (tabs_->count())
                tabs_->removeTab(0);
            for (const TabSnap& t : s.tabs)
            {
                int i = tabs_->addTab(label(t.text));
                tabs_->setTabData(i, (uint)t.id);
            }
        }
        for (int i = 0; i < tabs_->count(); i++)
            if (tabs_->tabData(i).toUInt() == s.top_page && tabs_->currentIndex() != i)
            {
                // The model already knows its top page, so the change to it is made without
                // signals.
                QSignalBlocker b(tabs_);
                tabs_->setCurrentIndex(i);
            }
        // The tabs take the band the page area leaves free: at the top, else at the right.
        LONG top_band = s.cy - s.inner.yTop;
        // With cy 300 and the page area's top at 270, a band of 30 is free and the tabs go on top.
        // With a band below 8 and cx 400, xRight 340, they take the 60 pixels at the right. If
        // neither side has room they still go on top.
        if (top_band >= 8 || s.inner.xRight >= s.cx - 8)
        {
            tabs_->setShape(QTabBar::RoundedNorth);
            // The band is at least tab_cy high, but a tab_cy larger than the window is cut to the
            // window's height.
            tabs_->setGeometry(0, 0, s.cx, std::max<LONG>(top_band, std::min<LONG>(s.tab_cy, s.cy)));
        }
        else
        {
            tabs_->setShape(QTabBar::RoundedEast);
            tabs_->setGeometry(s.inner.xRight, 0, s.cx - s.inner.xRight, s.cy);
        }
    }

private:
    static QString label(const std::string& t)
    {
        QString q = gpi_qstr(t.c_str());
        // Real ampersands are doubled before "~" becomes the toolkit's mnemonic mark; the other
        // way round the new marks would be doubled too. "~Cut & paste" becomes "&Cut && paste".
        q.replace("&", "&&");
        q.replace('~', '&');
        return q;
    }
    HWND hwnd_;
    QTabBar* tabs_;
};

// A spin button whose value belongs to the model. The widget changes no number itself: its arrows
// are passed on as clicks and typed text goes to user_typed.
class SpinView : public QAbstractSpinBox
{
public:
    SpinView(HWND h, QWidget* parent) : QAbstractSpinBox(parent), hwnd_(h)
    {
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        setWrapping(true);
        // textEdited reports what the user types but not text set by the program, so an update
        // from the model does not come back as typing.
        QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [h](const QString& t) { user_typed(h, t); });
    }
    void stepBy(int steps) override
    {
        Node* n = View::get().node(hwnd_);
        if (!n)
            return;
        // The model's arrows: the right part of the field, upper half up, lower half down.
        LONG x = n->snap.cx - 3, y = steps > 0 ? n->snap.cy * 3 / 4 : n->snap.cy / 4;
        for (int i = 0; i < std::abs(steps); i++)
            PmInputClick(hwnd_, x, y, PM_BUTTON1, 0);
    }

protected:
    // The limits are the model's, not known here, so both arrows stay enabled and each step is
    // left to the model.
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    HWND hwnd_;
};

// The drop-down button of a combination box: the right SV_CXVSCROLL pixels of its entry row, drawn
// as the style draws a combination box's arrow; button 1 on it goes to the box.
class ComboView : public QWidget
{
public:
    ComboView(HWND h, QWidget* parent) : QWidget(parent), hwnd_(h) {}
    void set(ULONG kind, bool dropped)
    {
        // Repaints only on a real change, so repeated calls with the same state cost nothing.
        if (kind == kind_ && dropped == dropped_)
            return;
        kind_ = kind;
        dropped_ = dropped;
        update();
    }

protected:
    QRect row() const { return QRect(0, 0, width(), std::min(height(), PM_COMBO_ENTRY_CY)); }
    QRect button() const
    {
        int bw = std::min<int>(width(), (int)WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL));
        // CBS_SIMPLE has no button. The empty rectangle contains no point, so forward drops its
        // clicks without a test of its own. With a width of 120 and a scroll bar width of 16, the
        // button starts at x 104.
        return kind_ == CBS_SIMPLE ? QRect() : QRect(width() - bw, 0, bw, row().height());
    }
    void paintEvent(QPaintEvent*) override
    {
        if (kind_ == CBS_SIMPLE)
            return;
        QPainter p(this);
        QStyleOptionComboBox o;
        o.initFrom(this);
        o.rect = row();
        o.editable = kind_ == CBS_DROPDOWN;
        o.frame = true;
        o.subControls = QStyle::SC_ComboBoxFrame | QStyle::SC_ComboBoxArrow;
        if (dropped_)
        {
            o.state |= QStyle::State_On | QStyle::State_Sunken;
            o.activeSubControls = QStyle::SC_ComboBoxArrow;
        }
        // The whole box as the style draws it: its field's widget covers all but the button.
        style()->drawComplexControl(QStyle::CC_ComboBox, &o, &p, this);
    }
    void mousePressEvent(QMouseEvent* e) override { forward(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { forward(e); }
    void forward(QMouseEvent* e)
    {
        Node* n = View::get().node(hwnd_);
        // A double click comes here too, as QWidget's default handler calls mousePressEvent. The
        // event keeps its type, so send_mouse still sends it as a double click.
        if (n && e->button() == Qt::LeftButton && button().contains(e->position().toPoint()))
            send_mouse(hwnd_, n->snap, e);
    }

private:
    HWND hwnd_;
    ULONG kind_ = CBS_SIMPLE;
    bool dropped_ = false;
};

// A label that shortens a single line too wide for it with an ellipsis, where QLabel would just
// cut it. Plain text format keeps markup characters in a text from being read as rich text.
class TextView : public QLabel
{
public:
    explicit TextView(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QRect r = contentsRect();
        QFontMetrics fm = fontMetrics();
        // Wrapped text, text with line breaks and text that fits are left to QLabel. A line
        // needing 130 pixels in a width of 100 goes on to be shortened.
        if (wordWrap() || text().contains('\n') || fm.horizontalAdvance(text()) <= r.width())
        {
            QLabel::paintEvent(e);
            return;
        }
        QPainter p(this);
        style()->drawItemText(&p, r, (int)alignment(), palette(), isEnabled(),
                              fm.elidedText(text(), Qt::ElideRight, r.width()), foregroundRole());
    }
};

// A filled rectangle or a one-pixel frame, as kind says. rect_view_set writes the public fields
// and asks for the repaint.
class RectView : public QWidget
{
public:
    using QWidget::QWidget;
    ULONG kind = SS_BKGNDRECT;
    QColor fg, bg;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter g(this);
        QColor c = (kind == SS_FGNDRECT || kind == SS_FGNDFRAME) ? fg
                   : (kind == SS_HALFTONERECT || kind == SS_HALFTONEFRAME) ? QColor(0x80, 0x80, 0x80)
                                                                            : bg;
        // The three RECT kinds are filled; every other kind is drawn as a frame. For a width of 50
        // the frame's vertical lines fall on x 0 and 49, just inside the widget.
        if (kind == SS_FGNDRECT || kind == SS_HALFTONERECT || kind == SS_BKGNDRECT)
            g.fillRect(rect(), c);
        else
        {
            g.setPen(c);
            g.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }
};

// The items a menu was last filled with.
class ItemsHolder : public QObject
{
public:
    using QObject::QObject;
    // Kept as a child of the menu, so it goes away with it. fill_menu compares it with the next
    // list to see whether a rebuild is needed.
    std::vector<MenuItemSnap> items;
};

// The action texts of menu items: "~" marks the mnemonic, "\t" the key text.
QString menu_label(const std::string& t)
{
    QString q = gpi_qstr(t.c_str());
    q.replace("&", "&&");
    q.replace('~', '&');
    return q;
}

// Compares what add_items builds from: ids, styles, attributes, texts and submenus, down through
// all levels. The order counts, so the same items in another order are a change.
bool same_items(const std::vector<MenuItemSnap>& a, const std::vector<MenuItemSnap>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].id != b[i].id || a[i].style != b[i].style || a[i].attr != b[i].attr || a[i].text != b[i].text ||
            a[i].sub != b[i].sub || !same_items(a[i].items, b[i].items))
            return false;
    return true;
}

// The top menu of a chain (the bar or the pop-up) is told that a choice was made.
void mark_chosen(QObject* o)
{
    // Goes up through all the parents, so a choice deep in nested submenus also marks the bar's
    // drop-down, whose hide handler reads the mark.
    for (; o; o = o->parent())
        o->setProperty("chosen", true);
}

// Builds the actions, calling itself for submenus. bar is true just for the top level of a menu
// bar, so only its drop-downs report a cancel. Each submenu and plain action is made a child of
// the menu that holds it.
void add_items(QWidget* menu, HWND hwndMenu, const std::vector<MenuItemSnap>& items, bool bar)
{
    for (const MenuItemSnap& it : items)
    {
        if (it.style & MIS_SEPARATOR)
        {
            // A menu bar is no QMenu, so a separator in it is skipped.
            if (auto* m = qobject_cast<QMenu*>(menu))
                m->addSeparator();
            continue;
        }
        QAction* a = nullptr;
        // An item with the submenu style but no menu window becomes a plain item.
        if ((it.style & MIS_SUBMENU) && it.sub)
        {
            auto* sub = new QMenu(menu_label(it.text), menu);
            sub->setObjectName(QString("menu:%1").arg(it.sub));
            add_items(sub, it.sub, it.items, false);
            USHORT id = it.id;
            HWND holder = hwndMenu;
            QObject::connect(sub, &QMenu::aboutToShow, sub, [holder, id, sub] {
                // Cleared at each opening; a mark left from an earlier choice would hide a later
                // cancel.
                sub->setProperty("chosen", false);
                PmInputMenuOpen(holder, id);
            });
            if (bar)
                QObject::connect(sub, &QMenu::aboutToHide, sub, [holder, sub] {
                    // The menu hides before the chosen action is triggered. The check waits for
                    // the next turn of the event loop, when mark_chosen has run; checked at once,
                    // every choice would look like a cancel.
                    QTimer::singleShot(0, sub, [holder, sub] {
                        if (!sub->property("chosen").toBool())
                            PmInputMenuCancel(holder);
                    });
                });
            a = sub->menuAction();
            menu->addAction(a);
        }
        else
        {
            a = new QAction(menu_label(it.text), menu);
            USHORT id = it.id;
            QObject::connect(a, &QAction::triggered, a, [hwndMenu, id, a] {
                mark_chosen(a->parent());
                PmInputMenuSelect(hwndMenu, id);
            });
            menu->addAction(a);
        }
        // An item can be checked only while the model has it checked. Otherwise a click on an
        // unchecked item would set a tick by itself before the model had decided.
        a->setCheckable(it.attr & MIA_CHECKED);
        a->setChecked(it.attr & MIA_CHECKED);
        a->setEnabled(!(it.attr & MIA_DISABLED) && !(it.style & MIS_STATIC));
    }
}

} // namespace

namespace {

// The model's character and virtual key of a toolkit key; false when it has neither.
bool key_codes(int key, const QString& text, Qt::KeyboardModifiers mods, ULONG* chr_out, ULONG* vk_out)
{
    ULONG vk = 0;
    switch (key)
    {
    case Qt::Key_Backspace: vk = VK_BACKSPACE; break;
    case Qt::Key_Tab: vk = VK_TAB; break;
    case Qt::Key_Backtab: vk = VK_BACKTAB; break;
    case Qt::Key_Return: vk = VK_NEWLINE; break;
    case Qt::Key_Enter: vk = VK_ENTER; break;
    case Qt::Key_Escape: vk = VK_ESC; break;
    case Qt::Key_Space: vk = VK_SPACE; break;
    case Qt::Key_PageUp: vk = VK_PAGEUP; break;
    case Qt::Key_PageDown: vk = VK_PAGEDOWN; break;
    case Qt::Key_End: vk = VK_END; break;
    case Qt::Key_Home: vk = VK_HOME; break;
    case Qt::Key_Left: vk = VK_LEFT; break;
    case Qt::Key_Up: vk = VK_UP; break;
    case Qt::Key_Right: vk = VK_RIGHT; break;
    case Qt::Key_Down: vk = VK_DOWN; break;
    case Qt::Key_Insert: vk = VK_INSERT; break;
    case Qt::Key_Delete: vk = VK_DELETE; break;
    case Qt::Key_Shift: vk = VK_SHIFT; break;
    case Qt::Key_Control: vk = VK_CTRL; break;
    case Qt::Key_Alt: vk = VK_ALT; break;
    default:
        // The function keys are taken as consecutive on both sides: F3 gives VK_F1 + 2.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            vk = VK_F1 + (key - Qt::Key_F1);
        break;
    }
    ULONG chr = 0;
    // With Ctrl the event's text is a control character: Ctrl+C carries 0x03. The letter is
    // therefore taken from the key, in lower case even with Shift, so Ctrl+C gives 'c'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z && (mods & (Qt::ControlModifier | Qt::AltModifier)))
        chr = (ULONG)('a' + (key - Qt::Key_A));
    else if (!text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F)
        chr = text[0].unicode();
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        chr = '\r';
    *chr_out = chr;
    *vk_out = vk;
    // A key may have both: space gives VK_SPACE and ' '. Delete has just a virtual key, as 0x7F is
    // not taken for a character. Both outputs are written even when the result is false.
    return vk || chr;
}

} // namespace

// Returns false when the model did not take the key, so the caller can hand it to the toolkit. Key
// releases are not sent.
bool send_key(HWND hwnd, int key, const QString& text, Qt::KeyboardModifiers mods, bool release)
{
    ULONG chr = 0, vk = 0;
    if (release || !hwnd || !key_codes(key, text, mods, &chr, &vk))
        return false;
    return PmInputKey(hwnd, chr, vk, kc_of(mods)) != FALSE;
}

// Asks without sending the key. No text is passed, so a character is found just for letters with
// Ctrl or Alt and for Return and Enter; other keys are matched by their virtual key.
bool key_is_accelerator(HWND hwnd, int key, Qt::KeyboardModifiers mods)
{
    ULONG chr = 0, vk = 0;
    return hwnd && key_codes(key, QString(), mods, &chr, &vk) && PmInputIsAccelerator(hwnd, chr, vk, kc_of(mods));
}

// The cast comes before the type is looked at, so callers must pass a mouse event. Types not
// listed in the switch do nothing.
void send_mouse(HWND hwnd, const Snap& s, QEvent* e)
{
    auto* m = static_cast<QMouseEvent*>(e);
    POINTL p = View::to_model(s, m->position().toPoint());
    ULONG kc = kc_of(m->modifiers());
    int b = button_of(m->button());
    // The arithmetic takes the buttons' messages in groups of four: base is the press, +1 the
    // release, +2 the double click, +3 the click. Button 2 starts 4 above WM_BUTTON1DOWN, button 3
    // 8 above.
    ULONG base = b ? WM_BUTTON1DOWN + 4 * (b - 1) : 0;
    switch (e->type())
    {
    case QEvent::MouseButtonPress:
        if (b)
            PmInputMouse(hwnd, base, p.x, p.y, kc);
        break;
    case QEvent::MouseButtonRelease:
        if (b)
        {
            // A release sends the button-up first and then the click. Button 2 adds the context
            // menu request, posted at the same point.
            PmInputMouse(hwnd, base + 1, p.x, p.y, kc);
            PmInputMouse(hwnd, base + 3, p.x, p.y, kc);
            if (b == 2)
                PmInputPost(hwnd, WM_CONTEXTMENU, MPFROM2SHORT(p.x, p.y), MPFROM2SHORT(0, TRUE));
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (b)
            PmInputMouse(hwnd, base + 2, p.x, p.y, kc);
        break;
    case QEvent::MouseMove:
        PmInputMouse(hwnd, WM_MOUSEMOVE, p.x, p.y, kc);
        break;
    default:
        break;
    }
}

QWidget* make_paint_view(HWND hwnd, QWidget* parent)
{
    return new PaintView(hwnd, parent);
}

QWidget* make_cnr_view(HWND hwnd, QWidget* parent)
{
    auto* v = new CnrView(hwnd, parent);
    // Replaces the click-only focus of ModelView: a container can also be given the focus by the
    // Tab key.
    v->setFocusPolicy(Qt::StrongFocus);
    return v;
}

QWidget* make_book_view(HWND hwnd, QWidget* parent)
{
    return new BookView(hwnd, parent);
}

void book_set_tabs(QWidget* w, const Snap& s)
{
    // The cast is unchecked: w has to come from make_book_view. The same holds for combo_view_set
    // and rect_view_set with their own make functions.
    static_cast<BookView*>(w)->set(s);
}

QWidget* make_spin_view(HWND hwnd, QWidget* parent)
{
    return new SpinView(hwnd, parent);
}

QWidget* make_combo_view(HWND hwnd, QWidget* parent)
{
    return new ComboView(hwnd, parent);
}

void combo_view_set(QWidget* w, ULONG kind, bool dropped)
{
    static_cast<ComboView*>(w)->set(kind, dropped);
}

QWidget* make_text_view(QWidget* parent)
{
    return new TextView(parent);
}

QWidget* make_rect_view(QWidget* parent)
{
    return new RectView(parent);
}

void rect_view_set(QWidget* w, ULONG kind, QColor fg, QColor bg)
{
    auto* r = static_cast<RectView*>(w);
    // An unchanged snapshot causes no repaint.
    if (r->kind != kind || r->fg != fg || r->bg != bg)
    {
        r->kind = kind;
        r->fg = fg;
        r->bg = bg;
        r->update();
    }
}

// Brings a menu or menu bar to the given items: returns if they equal the last ones, waits while a
// submenu is open, else clears the menu and builds it anew with add_items.
void fill_menu(QWidget* menu, HWND hwndMenu, const std::vector<MenuItemSnap>& items)
{
    ItemsHolder* last = nullptr;
    // The holder is looked for with dynamic_cast because its class has no Q_OBJECT, which
    // qobject_cast would need. On a first fill none is found and last ends as null.
    for (QObject* c : menu->children())
        if ((last = dynamic_cast<ItemsHolder*>(c)))
            break;
    if (last && same_items(last->items, items))
        return;
    // A menu open now keeps its actions until it closes.
    for (QMenu* open : menu->findChildren<QMenu*>())
        if (open->isVisible())
        {
            // Tries again every 50 ms with its own copy of the items, as the caller's list may be
            // gone by then. The timer is bound to the menu and ends with it.
            QTimer::singleShot(50, menu, [menu, hwndMenu, items] { fill_menu(menu, hwndMenu, items); });
            return;
        }
    // actions() gives a copy of the list, so removing from the menu inside the loop does not
    // disturb it.
    for (QAction* a : menu->actions())
    {
        menu->removeAction(a);
        // A submenu owns the action that stands for it, so deleting the submenu takes both. Plain
        // actions and separators are the menu's own children; an action owned elsewhere is just
        // removed. deleteLater keeps them alive until control is back in the event loop.
        if (QMenu* m = a->menu())
            m->deleteLater();
        else if (a->parent() == menu)
            a->deleteLater();
    }
    add_items(menu, hwndMenu, items, qobject_cast<QMenuBar*>(menu) != nullptr);
    if (!last)
        last = new ItemsHolder(menu);
    last->items = items;
}

} // namespace display
