// Internals of the Qt display: one widget per window of the model, kept in step with what the
// window procedures published (a snapshot taken under the layer lock), and the user's input
// turned into the model's input entry points. Everything here runs on the display thread (the
// process's real main thread).
#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pm/pm.h"

class QMenu;
class QMimeData;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;

namespace display {

enum Kind
{
    K_NONE,      // not shown (frame decorations, the window manager draws them)
    K_FRAME,
    K_TEXT,      // static text
    K_GROUP,
    K_RECT,      // static rectangles and frames
    K_IMAGE,     // static icons and bitmaps
    K_PUSH,
    K_CHECK,
    K_RADIO,
    K_PAINT,     // drawn by its owner: user buttons, client windows, unknown classes
    K_ENTRY,
    K_MLE,
    K_LIST,
    K_COMBO,
    K_SPIN,
    K_SCROLL,
    K_CNR,
    K_BOOK,
    K_MENUBAR,
};

struct MenuItemSnap
{
    USHORT id = 0;
    USHORT style = 0;
    USHORT attr = 0;
    std::string text;
    HWND sub = 0;
    std::vector<MenuItemSnap> items; // the submenu's
};

struct TabSnap
{
    ULONG id = 0;
    std::string text;
};

// What the display needs of one window.
struct Snap
{
    HWND hwnd = 0;
    HWND parent = 0;
    Kind kind = K_NONE;
    ULONG style = 0;
    ULONG id = 0;
    std::string text;
    LONG x = 0, y = 0, cx = 0, cy = 0;
    RECTL inner = {0, 0, 0, 0}; // frames: the part the toolkit window covers (frame coordinates)
    ULONG fcf = 0;              // frames: creation flags
    bool titled = false;        // frames: with a title bar, system menu or min/max buttons
    bool dialog = false;        // frames: a dialog, message box or file dialog
    bool visible = false;       // shown (itself and its parents), or frozen
    bool own_visible = false;   // WS_VISIBLE
    bool enabled = true;
    bool active = false;
    bool no_activate = false;   // top-level frames: shown without taking the activation
    uint64_t serial = 0;
    std::vector<HWND> children; // topmost first
    std::string font;           // "points.face", inherited
    bool has_fg = false, has_bg = false;
    ULONG fg = 0, bg = 0;
    // Controls.
    ULONG sub = 0;              // static kind, button kind, combination box kind
    USHORT check = 0;
    bool hilite = false;
    bool default_look = false;      // push buttons: shown as the default one
    bool readonly = false;
    bool unreadable = false;
    uint32_t taken = 0;             // entry fields, multi-line edits: the user's texts the owner has taken
    ULONG res_id = 0, handle = 0;
    HPOINTER icon = 0;              // frames: their icon
    std::vector<std::string> items; // list items
    std::vector<bool> selected;
    LONG top = 0;
    bool multiple = false;
    bool extended = false;
    LONG pos = 0, first = 0, last = 0, thumb = 0; // scroll bars
    ULONG first_char = 0;             // multi-line edits: byte offset of the first line shown
    ULONG sel_anchor = 0, sel_cursor = 0; // multi-line edits: the selection (byte offsets)
    std::vector<MenuItemSnap> menu;   // menus
    bool popup = false;               // a pop-up menu shown now
    LONG popup_x = 0, popup_y = 0;
    std::vector<TabSnap> tabs;        // notebooks
    ULONG top_page = 0;
    LONG tab_cy = 0;
    bool filedlg = false;             // a file dialog: shown as the toolkit's own
    ULONG fds = 0;
    std::string folder;
};

// A window's rectangle in the model's coordinates.
struct ModelRect
{
    LONG x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const ModelRect&) const = default;
};

struct Node
{
    QPointer<QWidget> w;
    Kind kind = K_NONE;
    HWND parent = 0;
    uint64_t serial = ~0ull;
    uint64_t image_seq = 0;
    bool was_active = false;
    Snap snap;
    std::vector<HWND> order;          // children order last applied
    QPointer<QMenu> popup;            // a pop-up menu window's menu while it shows
    QPointer<QWidget> dialog;         // a file dialog's toolkit dialog
    bool answered = false;            // the user answered it; the model has not closed it yet
    // Texts the user typed that the owner has not taken yet: the widget keeps what is typed
    // until the model catches up (or gives no sign of it for a while).
    std::deque<std::string> typed;
    std::chrono::steady_clock::time_point typed_at;
    uint32_t sent = 0;       // texts of the user handed to the model (counted as the model counts them)
    bool sent_known = false;
    // Multi-line edits: the model's first line shown (its byte offset) last applied, and when the
    // user last scrolled here (a change of the model's line soon after answers it and is taken
    // without scrolling again).
    LONG mle_first = -1;
    std::chrono::steady_clock::time_point mle_user_at;
    bool sel_report = false; // the user's cursor and selection are on their way to the model
    // Top-level frames: the decoration asked of the window manager; the rectangles and the state
    // (SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE) the window manager gave that the owner has not taken
    // yet; the model's rectangle and state last seen; the widths of the window manager's frame
    // last reported (left, bottom, right, top).
    Qt::WindowFlags flags;
    std::deque<ModelRect> moved;
    ULONG state_asked = 0;
    std::chrono::steady_clock::time_point state_at;
    bool placed_known = false, state_known = false;
    ModelRect placed;
    RECTL placed_inner{}; // the frame's inside (its decoration widths) when it was placed
    ULONG state_seen = 0;
    bool margins_told = false, max_margins_told = false;
    RECTL margins = {0, 0, 0, 0}, max_margins = {0, 0, 0, 0};
    std::chrono::steady_clock::time_point margins_at;
};

// The display's state (display thread only).
class View
{
public:
    static View& get();
    // Called on any thread, under the layer lock: only schedules a sync.
    static void notify(void* ctx);
    void sync();
    // Model coordinates of a point in the widget of hwnd (origin bottom-left).
    static POINTL to_model(const Snap& s, QPoint p);
    Node* node(HWND hwnd);
    HWND hwnd_of(QObject* o) const;
    // Shows a top-level frame minimised, maximised or normal when the model changed its state
    // itself (force: as the model has it now).
    void apply_state(const Snap& s, Node& n, bool force);
    // Last model focus the display followed.
    HWND model_focus = 0;
    bool focus_pending = false; // not given to its widget yet (not shown yet)
    LONG screen_cy = 768;
    bool syncing = false;

private:
    std::unordered_map<HWND, Node> nodes_;
    void apply(const Snap& s, Node& n, bool fresh);
    QWidget* make_widget(const Snap& s, QWidget* parent);
    void place(const Snap& s, Node& n);
    bool pending_ = false;
    friend struct Scheduler;
};

// The user changed the text of an editing widget: tells the model and remembers it.
void user_typed(HWND hwnd, const QString& text);
// Whether the widget may show the model's text now: no typing of the user is on its way, or
// (all_taken) the owner has taken all of it, so the model's text is the owner's own.
bool take_model_text(Node& n, const std::string& model_text, bool all_taken);
// The user moved the cursor or the selection of a multi-line edit (or edited its text): the model
// hears of it once the event that moved it is done, after its text.
void user_selected(HWND hwnd);

// Converts Qt keys into WM_CHAR input for a window; TRUE when the key was sent.
bool send_key(HWND hwnd, int qtkey, const QString& text, Qt::KeyboardModifiers mods, bool release);
// The key would be an accelerator of the model's window (not a menu-bar mnemonic).
bool key_is_accelerator(HWND hwnd, int qtkey, Qt::KeyboardModifiers mods);
// Mouse input of a widget that the model handles itself (owner-drawn windows, containers).
void send_mouse(HWND hwnd, const Snap& s, QEvent* e);

// The image of a pointer or icon handle (null for none or a system pointer); cached per handle.
QImage pointer_image(HPOINTER h);
// The toolkit's cursor for the pointer the program shows.
void apply_pointer(HPOINTER h);

// Drag and drop with other programs (display_dnd.cpp): the drop events of a window's widget,
// the running drag's files as file URLs (nullptr when it names none), and the running drag
// carried on as the desktop's once the pointer leaves the program's windows (returns when that
// ended; false when the drag names no files and stays the program's own).
void dnd_enter(HWND hwnd, QDragEnterEvent* e);
void dnd_move(HWND hwnd, QDragMoveEvent* e);
void dnd_leave(HWND hwnd);
void dnd_drop(HWND hwnd, QDropEvent* e);
QMimeData* dnd_drag_mime();
bool dnd_drag_out(QWidget* source);

// Help panels in a help window (display_help.cpp).
void help_install();
void help_remove();
// The system tray icon (display_tray.cpp).
void tray_install();
void tray_remove();

// The clipboard bridge (display_clip.cpp).
void clip_install();
void clip_remove();

// Modal dialogs keep the activation from the windows they hold (display_modal.cpp).
void modal_install();
void modal_remove();

// Widgets (display_widgets.cpp).
QWidget* make_paint_view(HWND hwnd, QWidget* parent);
QWidget* make_cnr_view(HWND hwnd, QWidget* parent);
QWidget* make_book_view(HWND hwnd, QWidget* parent);
void book_set_tabs(QWidget* w, const Snap& s);
QWidget* make_spin_view(HWND hwnd, QWidget* parent);
// Static texts (a QLabel of plain text): a single line that does not fit ends in an ellipsis.
QWidget* make_text_view(QWidget* parent);
// Combination boxes: their entry field and list are widgets of their own; the box shows the
// drop-down button of a CBS_DROPDOWN or CBS_DROPDOWNLIST kind (pressed while the list shows).
QWidget* make_combo_view(HWND hwnd, QWidget* parent);
void combo_view_set(QWidget* w, ULONG kind, bool dropped);
QWidget* make_rect_view(QWidget* parent);
void rect_view_set(QWidget* w, ULONG kind, QColor fg, QColor bg);
// Menus: fills a menu bar or menu from the items; choices go to the model.
void fill_menu(QWidget* menu, HWND hwndMenu, const std::vector<MenuItemSnap>& items);

} // namespace display
