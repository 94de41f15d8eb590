// The composition window's own record, control ids and the steps its source files share.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/pm/pm.h"
#include "store/message_reply.h"

struct AcctSigNode;
struct AttachInfo;
struct AttachmentRecord;
struct NameAndId;
struct UtilsStrBuf;

// Child windows of the client, menu items and commands.
enum
{
    COMPWIN_FRAME_ID = 4000,
    CW_TO_LABEL = 4100,
    CW_TO_COMBO = 4101,
    CW_TO_REMOVE = 4125,
    CW_TO_ADD = 4150,
    CW_TO_LIST = 4175,
    CW_CC_BUTTON = 4200,
    CW_CC_COMBO = 4201,
    CW_CC_REMOVE = 4225,
    CW_CC_ADD = 4250,
    CW_CC_LIST = 4275,
    CW_SUBJ_LABEL = 4400,
    CW_SUBJECT = 4401,
    CW_ATTACH = 4500,
    CW_BODY = 4600,
    CW_STATUS = 4700,
    CW_SIG_FIELD = 4720,
    CW_WRAP_FIELD = 4730,
    CW_TYPE_FIELD = 4750,
    CW_PRIO_FIELD = 4800,
    CW_CHARSET_FIELD = 4801,
    CW_SPELL_LIST = 4910,
    CW_SPELL_CHANGE = 4911,
    CW_SPELL_CHANGE_ALL = 4912,
    CW_SPELL_IGNORE = 4913,
    CW_SPELL_IGNORE_ALL = 4914,
    CW_SPELL_ADD = 4915,
    CW_SPELL_STOP = 4916,
    CW_SPELL_FIELD = 4917,
    CW_SPELL_CLOSING = 4918,

    CMD_CLOSE = 1004,
    CMD_SEND = 1024,
    CMD_PRINT = 1084,
    CMD_PRINT_DEFAULT = 1088,
    CMD_ADDRBOOK = 1202,
    CMD_SPELL = 1204,
    CMD_SAVE_POS = 1222,
    CMD_HELP_INDEX = 1242,
    CMD_HELP_GENERAL = 1244,
    CMD_HELP_USING = 1246,
    CMD_HELP_KEYS = 1248,
    CMD_HELP_CONTENTS = 8374,
    CMD_SAVE_DRAFT = 5008,
    CMD_DESTROY_BODY = 5010,
    CMD_SAVE_CLOSE = 5014,
    CMD_UNDO = 5022,
    CMD_CUT = 5024,
    CMD_COPY = 5026,
    CMD_PASTE = 5028,
    CMD_DELETE = 5030,
    CMD_SELECT_ALL = 5032,
    CMD_PASTE_QUOTED = 5034,
    CMD_ATTACH = 5042,
    CMD_INCLUDE = 5046,
    CMD_REMOVE_ATTACH = 5048,
    CMD_PRIO_HIGH = 5054,
    CMD_PRIO_NORMAL = 5056,
    CMD_PRIO_LOW = 5058,
    CMD_TYPE_MIME = 5062,
    CMD_TYPE_UU = 5064,
    CMD_TYPE_BINHEX = 5066,
    CMD_RECEIPT = 5068,
    CMD_WRAP_NONE = 5072,
    CMD_WRAP_REFLOW = 5074,
    CMD_WRAP_WYSIWYG = 5076,
    CMD_WRAP_FLOWED = 5077,
    CMD_WRAP_NEXT = 5078,
    CMD_SIG_MENU = 5080,
    CMD_SIG_NEW = 5082,
    CMD_SIG_NEXT = 5084,
    CMD_PRIO_NEXT = 5100,
    CMD_CHARSET_MENU = 5298,
    CMD_CHARSET_DEFAULT = 5299,
    CMD_CHARSET_FIRST = 5300,
    CMD_EXT_EDIT = 19834,
    CMD_SIG_FIRST = 25600,
    CMD_SECURITY_MENU = 777,
    CMD_SECURITY_FIRST = 778,
    CMD_SECURITY_LAST = 781,
    CMD_CANNED_FIRST = 1000,
    CMD_POPUP_CUT = 65000,
    CMD_POPUP_COPY = 65001,
    CMD_POPUP_PASTE = 65002,
    CMD_ADDR_COPY = 4927,
    CMD_ADDR_EDIT = 4928,
    CMD_ADDR_TRANSFER = 4929,

    COMPWIN_TIMER = 5236,
    CWM_SPELL_PANEL = WM_USER + 1, // mp1: a SPELL_PANEL_* step (spell_panel.h)
    COMPWIN_PATTERN = 0xDEADDEADu,
    COMPWIN_BACKUP_BUDGET = 150,
    COMPWIN_TEXT_MAX = 256,
};

// Wrap modes.
enum
{
    COMPWIN_WRAP_NONE = 0,
    COMPWIN_WRAP_REFLOW = 1,
    COMPWIN_WRAP_WYSIWYG = 2,
    COMPWIN_WRAP_FLOWED = 3,
};

// One composition: the request it was opened with (its own from then on) and the window state.
struct CompData
{
    CompRequest req;
    int attach_type = 1;       // 1 MIME, 2 uuencode, 3 BinHex
    int bcc_shown = 0;         // the second box shows the Bcc addresses
    int sig_index = -1;        // chosen signature, -1 none
    int default_sig = 0;
    int receipt = 0;
    int security = 0;
    int security_status = 0;
    int priority = 2;          // 1 low, 2 normal, 3 high
    int charset = 1;           // CharsetTable row of the message
    int final_charset = 1;
    std::atomic<int> sending{0};
    std::atomic<int> busy{0};
    int save_as_draft = 0;
    int save_and_close = 0;
    int modified = 0;
    int close_no_ask = 0;      // after a send: the close asks nothing
    ULONG help_id = 0;
    LONG upper_split = -1;
    LONG lower_split = 57;
    LONG saved_lower_split = 0;
    int spell_mode = 0;
    int next_sig_item = CMD_SIG_FIRST;
    int wrap_mode = COMPWIN_WRAP_NONE;
    int external_editor = 0;
    std::string ext_body;      // the outside editor's ".bod" file, "" when none
    int backup_budget = COMPWIN_BACKUP_BUDGET;
    std::string backup_path;
    std::string status_text;
    std::string initial_body;  // the text the body started with (kept for the callers' checks)
    std::vector<std::string> takeover_files; // decoded attachments of a taken-over message
    int split_armed = 0;       // 1 lower bar, 2 upper bar
    int split_tracking = 0;    // the bar being dragged
    HWND frame = 0;
    HWND client = 0;
    uint32_t pattern = COMPWIN_PATTERN;
};

// The record of a composition window, from the frame, the client or any child; NULL (logged)
// when there is none or it is not valid.
CompData* compwin_get_msgdata(HWND window);

// ---------------------------------------------------------------------------------------------
// Creation and layout (compwin.cpp)

void compwin_layout(HWND client, LONG old_cy, LONG cx, LONG cy);
// Sends the size message with the current size: the window lays itself out again.
void compwin_relayout(HWND client);
void compwin_paint(HWND client);
// The status line and its fields at the bottom of a client of width W: each field as wide as its
// text needs (at most its own width), the status line the rest.
void compwin_place_status(HWND client, LONG W);
// The spell panel in place of the attachments (show 1), or the window as it was (show 0).
void compwin_show_spell_panel(HWND client, int show);
void compwin_split_hover(HWND client, LONG x, LONG y);
int compwin_split_track(HWND client, LONG y);
// The dragged bar follows the pointer (y in the client); done ends the drag. 0 when none is dragged.
int compwin_split_move(HWND client, LONG y, int done);
void compwin_update_title(HWND client);
// Where a window of this size goes when n compositions are open already (x, y of the saved
// position cascaded 18 pixels per window, kept on the desktop).
POINTL compwin_cascade(LONG x, LONG y, LONG cx, LONG cy, int n, LONG desk_cx, LONG desk_cy);
// " Account [%s] compose" of the account.
std::string compwin_status_text(const CompData* d);
// The close: questions, then everything freed and the frame destroyed. 0 when the window stays.
int CompWinOnClose(HWND client);

// ---------------------------------------------------------------------------------------------
// Procedure and commands (compwin_proc.cpp)

void compwin_init_menu(HWND client, CompData* d);
void compwin_set_field(HWND client, ULONG id, const char* text);
// The charset field's text of a row: its display name, or its MIME name when that is too wide.
const char* compwin_charset_text(HWND client, int row);
void compwin_set_wrap(HWND client, CompData* d, int mode, const char* text);
int compwin_next_wrap(int mode);
void compwin_set_priority(HWND client, CompData* d, int priority);
void compwin_subclass_children(HWND client);
// Tab (back: Back-tab) from control id: the next control of the focus order.
void compwin_move_focus(HWND client, ULONG from, int back);
// Status line help of a control; other ids bring the resting text back.
void compwin_status_help(HWND client, ULONG id);
const char* compwin_help_text(ULONG id);
// Menu check mark on item id of the frame's menu.
void compwin_check_item(HWND frame, ULONG id, int checked);

// ---------------------------------------------------------------------------------------------
// Hand-off (compwin_send.cpp)

// The composition send mutex of CompWinInit (serialises the send exits).
struct SemRecord;
SemRecord* CompWinSendMutex();

// Starts the hand-off thread for command id (1024, 5008, 5014); nothing while one runs or has sent.
void compwin_start_send(HWND client, ULONG id);
void compwin_on_send(void* client);

// ---------------------------------------------------------------------------------------------
// Body text, signatures, backups, outside editor (compwin_body.cpp)

// The reflow of text (LF line ends) at wrap length len: tabs to spaces, lines broken after the
// last blank that fits, quoted lines left whole, one more line feed at the end.
std::string compwin_reflow_text(const std::string& text, int len);
// The body control's text by the wrap mode: 0 whole lines, 1 reflowed, 2 as shown, 3 flowed.
std::string compwin_body_text(HWND client, const CompData* d);
// Writes the body (and the signature) to path; the charset row used, the 8-bit byte count in
// *n8bits. Drafts keep the final charset; convert turns the text into that charset.
int compwin_process_body(HWND client, CompData* d, const char* path, const AcctSigNode* sig, int convert,
                         int draft, int* n8bits);
void compwin_add_sig(const CompData* d, std::string* text, const AcctSigNode* sig);
void compwin_choose_signature(HWND client, CompData* d, ULONG item);
void compwin_next_signature(HWND client, CompData* d);
void compwin_new_signature(HWND client, CompData* d);
const char* compwin_sig_name(const CompData* d);
AcctSigNode* compwin_sig_at(const CompData* d, int index);
void compwin_start_backup_timer(HWND client, CompData* d);
// One tick: the next interval in seconds; *backup set when a backup is due.
int compwin_backup_step(int* budget, int* backup);
void compwin_backup_timer_step(HWND client);
void CompWinBackup(HWND client);
void compwin_start_ext_edit(HWND client);
// Outside-editor mode: the temporary body control of a spell check, loaded from the outside
// editor's file, and its removal, which writes a changed text back to that file.
void compwin_make_temp_body(HWND client, CompData* d);
void compwin_drop_temp_body(HWND client, CompData* d);
void compwin_on_text_paste_quoted(HWND client);
void CompWinOnIncludeFile(HWND client, const char* path);
void compwin_insert_canned(HWND client, CompData* d, int index);
// ---------------------------------------------------------------------------------------------
// Address fields (compwin_address.cpp)

void compwin_fill_addresses(HWND client, CompData* d);
void compwin_toggle_ccbcc(HWND client);
void compwin_remove_address(HWND client, ULONG list_id);
// Writes one address header (1 To, 2 Cc, 3 Bcc); the number of entries read from a box.
int compwin_write_addresses(HWND client, FILE* out, CompData* d, int kind, int backup);
// Every address the composition holds now: To box and entry, the second box and entry, the kept
// list of the kind not shown.
int compwin_address_count(HWND client, const CompData* d);
void compwin_subclass_addresses(HWND client);
// Drops on an address box: entries, groups and books of the address book window (their
// resolution goes into the box), or addresses from elsewhere as text.
MRESULT compwin_addr_drag_over(HWND list, PDRAGINFO info);
void compwin_addr_drop(HWND list, PDRAGINFO info);
// Puts the chosen item of the address pop-up into the box: a recently used address (65001 up),
// a whole book (31001 to 41000) or a numbered entry.
void CompWinAddrPopupResolve(HWND box, ULONG id);
MRESULT EXPENTRY compwin_addr_entry_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY compwin_addr_list_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
std::string compwin_box_text(HWND list, LONG index);

// ---------------------------------------------------------------------------------------------
// Attachments (compwin_attach.cpp)

AttachmentRecord* compwin_add_attachment(HWND client, CompData* d, const AttachInfo* info, const char* display,
                                         const char* path);
void compwin_on_attach_file(HWND client, const char* path);
void compwin_remove_attachment(HWND client);
void compwin_set_attach_type(HWND client, CompData* d, int type);
void compwin_do_attachments(HWND client, CompData* d, MessageRecord* msg);
void compwin_take_request_attachments(HWND client, CompData* d);
MRESULT compwin_attach_drag_over(HWND client, PDRAGINFO info);
void CompWinOnDrop(HWND client, PDRAGINFO info);
void compwin_attach_menu(HWND client);
// The display text of an attachment: 24 characters at most, else 21 and "...".
std::string compwin_display_text(const char* name);
// The extension of a take-over file: letters and digits of the name's extension (at most 8),
// else "att".
std::string compwin_takeover_ext(const char* name);
void compwin_free_attachments(HWND client, CompData* d);
