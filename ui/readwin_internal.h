// What the read window's source files share: child and command ids, the view of a window, the
// filling and layout steps, the attachment and text-area operations.
#pragma once

#include <string>

#include "platform/pm/pm.h"

struct AcctRecord;
struct AttachInfo;
struct AttachmentRecord;
struct MessageRecord;
struct MessageView;

enum ReadWinIds : ULONG
{
    RW_FRAME = 6000,
    RW_FROM_LABEL = 6100,
    RW_FROM = 6101,
    RW_DATE_LABEL = 6200,
    RW_DATE = 6201,
    RW_TO_LABEL = 4100,
    RW_TO = 4175,
    RW_CC_LABEL = 4200,
    RW_CC = 4275,
    RW_SUBJECT_LABEL = 4400,
    RW_SUBJECT = 4401,
    RW_ATTACH = 4500,
    RW_TEXT = 4600,
    RW_STATUS = 4700,
    RW_ATTACH_POPUP = 6071,
    RW_FIND_DIALOG = 4275,
    RW_TEXT_MENU = 4900,
};

enum ReadWinCommands : ULONG
{
    RWC_REPLY = 5659,
    RWC_REPLY_ALL = 5662,
    RWC_REPLY_QUOTE = 1078,
    RWC_REPLY_NOQUOTE = 5555,
    RWC_REPLY_ALL_QUOTE = 1080,
    RWC_REPLY_ALL_NOQUOTE = 5556,
    RWC_REPLY_MENU = 5557,
    RWC_REPLY_ALL_MENU = 5558,
    RWC_FORWARD = 1082,
    RWC_FORWARD_INLINE = 1079,
    RWC_FORWARD_ATTACH = 1089,
    RWC_BOUNCE = 19034,
    RWC_COMPOSE_TO = 1083,
    RWC_NEW_MESSAGE = 1062,
    RWC_DELETE_UP = 6002,
    RWC_DELETE_CLOSE = 6004,
    RWC_DELETE_DOWN = 6006,
    RWC_MOVE_UP = 6008,
    RWC_MOVE_CLOSE = 6010,
    RWC_MOVE_DOWN = 6012,
    RWC_UP = 6014,
    RWC_DOWN = 6016,
    RWC_SPACE = 6042,
    RWC_SAVE = 5004,
    RWC_APPEND = 5006,
    RWC_EDIT_EXTERNALLY = 19834,
    RWC_PRINT = 1084,
    RWC_PRINT_DEFAULT = 1088,
    RWC_COPY = 5026,
    RWC_SELECT_ALL = 5032,
    RWC_FIND = 6018,
    RWC_FIND_NEXT = 6030,
    RWC_SAVE_ATTACH_AS = 6051,
    RWC_SAVE_ATTACH = 6072,
    RWC_SAVE_ATTACH_DESKTOP = 6073,
    RWC_OPEN_ATTACH = 6052,
    RWC_ADD_SENDER = 6040,
    RWC_ADD_TO_GROUP = 1092,
    RWC_ADD_PUBLIC_KEY = 10923,
    RWC_LIST_POST = 1141,
    RWC_LIST_ARCHIVE = 1145,
    RWC_ADDRESS_BOOK = 1202,
    RWC_VIEW_HEADER = 6020,
    RWC_VIEW_BODY = 6021,
    RWC_VIEW_RAW = 6022,
    RWC_BROWSER_TEXT = 6025,
    RWC_BROWSER_HTML = 6026,
    RWC_SAVE_POSITION = 1222,
    RWC_HELP_INDEX = 1242,
    RWC_HELP_CONTENTS = 8374,
    RWC_HELP_GENERAL = 1244,
    RWC_HELP_USING = 1246,
    RWC_HELP_KEYS = 1248,
    RWC_CLOSE = 1004,
};

// The tool bar: 17 buttons of 28 by 28 pixels.
struct ReadWinButton
{
    ULONG id;
    LONG x;
};
extern const ReadWinButton kReadWinButtons[17];
// The focus ring of Tab and Back Tab.
extern const ULONG kReadWinFocusRing[5];

extern const char* const kReadWinWelcome; // " Welcome to the message read window"

// One command of the read window (menu, key or tool bar). 1 when it was one.
int readwin_command(HWND client, ULONG id);
// The view of the read window whose client (or any child of the client) this is.
MessageView* readwin_view(HWND client);
HWND readwin_client_of(HWND window);
AcctRecord* readwin_acct(const MessageView* view);

// ---------------------------------------------------------------------------------------------
// Filling and layout (ui/readwin_fill.cpp)

// Fills the window for the message: title, header fields, text, status and attachments. 0
// without a message or when its file path cannot be built.
int readwin_fill_in(MessageRecord* msg, MessageView* view, HWND client);
// View commands 6020, 6021, 6022: toggles the mode and refills the text. 0 without a path.
int readwin_fill_in_mle(HWND client, ULONG cmd);
// Refills the attachment container from the message's attachment index and lays out again.
void readwin_do_attachments(const char* path, MessageView* view, HWND client);
// Lays the children out for a client of the new size (the header split follows the height).
void readwin_on_size(HWND client, LONG old_cy, LONG new_cx, LONG new_cy);
// Split bars: the pointer over them (WM_MOUSEMOVE), a drag with button 1 (pressed, moved and
// released under the capture).
void readwin_split_pointer(HWND client, LONG y);
int readwin_split_drag(HWND client, LONG y);
int readwin_split_end(HWND client, LONG y);
// The status line's text.
void readwin_set_status(HWND client, const char* text);

// ---------------------------------------------------------------------------------------------
// Attachments (ui/readwin_attach.cpp)

// Opens the first selected attachment of the view (6052, CN_ENTER).
void ReadWinAttachmentOpen(HWND owner, MessageView* view);
// Saves the selected attachments: dir NULL or "" asks for every file, USERPATH asks only for
// existing files (ASKREPATT), any other folder writes without a question.
void ReadWinSaveAttachments(HWND owner, const char* dir, MessageView* view);
// The attachment pop-up menu over a record (CN_CONTEXTMENU).
void readwin_attach_popup(HWND client, AttachmentRecord* rec);
// A drag of the attachments (CN_INITDRAG). The number of files dragged.
int readwin_on_drag(HWND client, AttachmentRecord* under_pointer);
// Command 10923: every public-key attachment offered to the keyring.
void readwin_public_keys(HWND client, MessageView* view);
void readwin_public_key_add(HWND owner, AcctRecord* acct, const char* msgfile, const char* keyfile);
// The user's desktop folder (XDG_DESKTOP_DIR, else HOME/Desktop).
std::string readwin_desktop_dir();
// The one file-name component an attachment may be written under inside a folder: no folder
// part, no "..", no separator, drive or control character; fallback "attach%04d" of n.
std::string readwin_attach_file_name(const AttachInfo* info, int n);

// ---------------------------------------------------------------------------------------------
// The text area's pop-up menu and the subclasses (ui/readwin_text.cpp)

// Menu of found addresses and URLs over the text area, shown at the pointer. The menu.
HWND readwin_text_popup(HWND text, LONG x, LONG y);
// Builds the found-address and URL menu into an empty pop-up menu (the lists as they are).
void readwin_build_text_menu(HWND menu);
// Commands of the text area's menu (ids 1000 to 3999 and 5000). 1 when handled.
int readwin_text_command(HWND text, ULONG id);
void readwin_mail_to(const char* text);
void readwin_add_address(HWND owner, const char* text);
// The "Mail to All" text of the found addresses (heap, caller frees).
char* ReadWinMailToAllText();
// What a text area of the read window and the main window's preview pane do alike before the
// edit control's own procedure: fonts and colours kept as GLOBAL MLEFONT, MLEFORERGB and
// MLEBACKRGB, the slider's track scrolling the text at once, the commands of the text menu and
// the query 5928 (42). 1 when the message was consumed (its result in *result).
int readwin_text_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result);
// The text menu over the text area at the pointer; its address commands use acct.
void readwin_text_menu_at_pointer(HWND text, AcctRecord* acct);
// Installs the subclasses on the client's children.
void readwin_subclass_children(HWND client);
// The menu caps: at most this many addresses and URLs are listed.
constexpr ULONG RW_MENU_MAX_ADDRS = 998;
constexpr ULONG RW_MENU_MAX_URLS = 1999;
