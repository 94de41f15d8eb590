// Pages of the settings notebooks (account and global): each page a dialog whose controls are
// bound to fields of one record by a table, with hooks for its checks, its buttons and the
// actions that take effect at once. The page procedure shows the table's fields when the page
// is made and stores them when the notebook's OK sends WM_USER; with a profile handle in mp1 it
// also writes every bound field that names a key to GLOBAL of that profile.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/pm/pm.h"

struct AcctRecord;

// How a control shows and stores its field.
enum NbBindKind
{
    NB_CHECK,     // check box: int field 1 / 0
    NB_CHECK_NOT, // check box: int field 0 / 1
    NB_TEXT,      // entry field: heap string field (char*)
    NB_CHARS,     // entry field: text field of SETTINGS_TEXT_SIZE bytes
    NB_NUMBER,    // entry field: decimal int field (brought into lo..hi when hi > lo)
    NB_SPIN,      // spin button lo..hi: int field (a value below lo stored as lo)
    NB_RADIO,     // radio button: checked when the int field equals lo; stores lo when checked
};

struct NbBinding
{
    USHORT id;
    NbBindKind kind;
    size_t offset;
    long lo, hi;
    const char* key = nullptr; // the GLOBAL key the field is written to (4-byte int or text)
};

struct NbPage;

// A check box that enables other controls of its page while checked (while not checked with
// inverted), set when the page is made and whenever it is clicked.
struct NbFollow
{
    USHORT box;
    bool inverted;
    USHORT ids[4]; // 0 ends the list
};

// What a page's hooks get: the page window, the record and the page.
struct NbCtx
{
    HWND hwnd;
    void* base;        // the record the table's offsets are in
    AcctRecord* acct;  // the account record (account notebook), else NULL
    const NbPage* page;
    HINI profile;      // while storing: the profile the notebook's OK opened (may be 0)
    std::string saved; // a value the page's check keeps for its store step
};

struct NbPage
{
    ULONG dlg;
    const char* tab; // NULL: a page without a tab of its own
    const char* status;
    ULONG help;
    const NbBinding* binds;
    size_t count;
    void (*init)(NbCtx&);                            // after the table's fields are shown
    bool (*check)(NbCtx&);                           // before storing; false refuses (message shown)
    void (*stored)(NbCtx&);                          // after the table's fields are stored
    bool (*command)(NbCtx&, USHORT id);              // a push button; true when handled
    void (*changed)(NbCtx&, USHORT id, USHORT code); // WM_CONTROL of a control
    const NbFollow* follows = nullptr;
    size_t follow_count = 0;
};

#define NB_TABLE(t) t, sizeof t / sizeof t[0]

// The creation parameter of a page made with nb_page_proc.
struct NbParams
{
    void* base;
    AcctRecord* acct;
    const NbPage* page;
};

// The procedure of every table page. WM_USER answers -1 when the page's check refuses (the
// notebook is turned to the page).
MRESULT EXPENTRY nb_page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The state of a notebook dialog of table pages for the time of one dialog (its creation
// parameter; a notebook's own state derives from it).
struct NbBook
{
    USHORT notebook;                 // the notebook control
    USHORT foreign_dlg;              // a page of another procedure (see nb_focus_page)
    USHORT foreign_first;
    ULONG help;                      // the help panel of the page shown
    ULONG unlisted_help;             // the panel of a page not in page_help
    void (*init)(HWND dlg, NbBook*); // title, pages and position
    bool (*ok)(HWND dlg, NbBook*);   // OK: true ends the dialog with DID_OK
    std::vector<std::pair<ULONG, ULONG>> page_help = {}; // page id, help panel
};

// The procedure of such a notebook dialog: a page turned to records its help panel and takes
// the focus, Help shows the panel, OK asks ok, Cancel ends with DID_CANCEL, other commands
// (Enter in a page) are swallowed.
MRESULT EXPENTRY nb_book_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);

// A page turned to while the focus was left on a hidden page: its first bound control gets it
// (on the page of dialog foreign_dlg, which has a procedure of its own, control foreign_first).
void nb_focus_page(HWND book, ULONG page_id, USHORT foreign_dlg, USHORT foreign_first);

// A key typed in a page: Esc is swallowed, Alt+PgDn and Alt+PgUp turn the notebook's pages.
// True when the key was taken.
bool nb_page_key(HWND page, MPARAM mp1, MPARAM mp2);

bool nb_checked(HWND page, USHORT id);
void nb_set_check(HWND page, USHORT id, bool on);
std::string nb_item_text(HWND page, USHORT id);
void nb_enable(HWND page, USHORT id, bool on);
// The list or combination box item selected, -1 for none; selecting one.
LONG nb_selection(HWND page, USHORT id);
void nb_select(HWND page, USHORT id, LONG index);
// Writes a 4-byte int (little-endian, as the settings reader reads it) or a text to GLOBAL; 0
// when the write failed.
int nb_write_int(HINI profile, const char* key, int value);
int nb_write_text(HINI profile, const char* key, const char* value);

// The program types of the editor and web browser settings in list order, with the number each
// stands for.
struct NbProgramType
{
    const char* name;
    int type;
};
extern const NbProgramType kNbProgramTypes[7];
// Fills a combination box with the program types, selecting the one of number type.
void nb_fill_program_types(HWND page, USHORT id, int type);
// The number of the program type chosen; fallback without a choice.
int nb_program_type(HWND page, USHORT id, int fallback);

// The text of a spin button or entry as a number brought into lo..hi (a number typed below lo
// is stored as lo); fallback when it holds no number.
long nb_clamp(const char* text, long lo, long hi, long fallback);
