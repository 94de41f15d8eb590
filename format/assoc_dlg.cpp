// The association dialogs ("MIME Association", "MIME Association Options") and the handlers of
// the associations page of the settings notebook.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cnrrec.h"
#include "core/settings.h"
#include "core/winops.h"
#include "format/assoc.h"

namespace {

// The window ids must match the dialog templates 2605 and 2607 and the settings page; several are
// used only through these names, so a change in the resource has to be made here too.
enum
{
    DLG_ASSOC_EDIT = 2605,
    DLG_ASSOC_OPTIONS = 2607,
    ID_DESCRIPTION = 102,
    ID_TYPE = 104,
    ID_SUBTYPE = 105,
    ID_PAGE_LIST = 107,
    ID_EXTENSIONS = 108,
    ID_EXECUTABLE = 110,
    ID_ARGUMENTS = 112,
    ID_WORKDIR = 115,
    ID_PROGTYPE = 117,
    ID_ENABLED = 120,
    ID_OPTIONS_TEXT = 101,
    // These three are the push buttons' command ids and also the results the options dialog is
    // dismissed with, which AssocAskOptions turns into 1, 2 and 3.
    ID_OPTION_ONCE = 1001,
    ID_OPTION_ALWAYS = 1002,
    ID_OPTION_EDIT = 1003,
    // Not a window id: the longest text an entry field accepts. item_text sizes its buffer from
    // it, so both grow together.
    kTextLimit = 256,
};

// Suggestions for the type and subtype lists. edit_ok reads the text of the field and does not
// check it against them, and the order here is free because the list boxes sort.
const char* const kTypes[] = {"application", "video", "audio", "image", "text", "message", "multipart"};
const char* const kSubtypes[] = {
    "alternative", "appledouble", "basic", "css", "csv", "delivery-status", "digest", "enriched", "external-body",
    "fractal", "gif", "html", "index", "jpg", "jpeg", "mac-binhex40", "mixed", "mp4", "mpeg", "msword", "news",
    "octet-stream", "pdf", "pgp-encrypted", "pgp-keys", "pgp-signature", "plain", "png", "postscript", "quicktime",
    "rdf+xml", "rfc822", "rfc822-headers", "rtf", "signed", "sgml", "sip", "sipfrag", "tab-separated-values", "tiff",
    "wav", "wave", "vnd.adobe.photoshop", "vnd.adobe.xfdf", "vnd.ms-excel", "vnd.ms-tnef", "vnd.wordperfect",
    "xhtml", "xml", "x-pdf", "zip"};
// The index is the program type, ASSOC_PROG_PM (0) to ASSOC_PROG_WIN_FULLSCREEN (6), so a new
// entry must keep the order of that enum.
const char* const kProgramTypes[] = {"OS/2 PM",   "OS/2 Window",      "OS/2 Full Screen",   "DOS Window",
                                     "DOS Full Screen", "Windows Seamless", "Windows Full Screen"};

// Returns the field's text, cut at 256 bytes; the buffer starts empty, so a query that fails gives
// "".
std::string item_text(HWND dlg, ULONG id)
{
    char buf[kTextLimit + 1] = "";
    WinQueryDlgItemText(dlg, id, sizeof buf, buf);
    return buf;
}

void fill_list(HWND dlg, ULONG id, const char* const* items, size_t n)
{
    for (size_t i = 0; i < n; i++)
        WinSendDlgItemMsg(dlg, id, LM_INSERTITEM, MPFROMLONG(LIT_SORTASCENDING), MPFROMP(items[i]));
}

// Finds the entry by its item handle, since sorting separates list positions from program types.
// With no matching handle the selection stays as it was.
void select_program_type(HWND dlg, int type)
{
    const LONG count = LONGFROMMR(WinSendDlgItemMsg(dlg, ID_PROGTYPE, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < count; i++)
        if (LONGFROMMR(WinSendDlgItemMsg(dlg, ID_PROGTYPE, LM_QUERYITEMHANDLE, MPFROMLONG(i), nullptr)) == type)
        {
            WinSendDlgItemMsg(dlg, ID_PROGTYPE, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
            return;
        }
}

// Fills the dialog from r, or with the defaults of a new association when r is NULL: arguments
// "%s", enabled, program type PM.
void edit_init(HWND dlg, AssocRecord* r)
{
    for (ULONG id : {ID_DESCRIPTION, ID_EXTENSIONS, ID_EXECUTABLE, ID_ARGUMENTS, ID_WORKDIR, ID_TYPE, ID_SUBTYPE})
        WinSendDlgItemMsg(dlg, id, EM_SETTEXTLIMIT, MPFROMLONG(kTextLimit), nullptr);
    fill_list(dlg, ID_TYPE, kTypes, sizeof kTypes / sizeof kTypes[0]);
    fill_list(dlg, ID_SUBTYPE, kSubtypes, sizeof kSubtypes / sizeof kSubtypes[0]);
    for (int t = 0; t < 7; t++)
    {
        // The sorted insert returns the position the text landed at, and the handle set there
        // carries the type number. "OS/2 PM" is type 0 but ends up below the DOS entries; the
        // handle moves with its item when later inserts shift it.
        LONG i = LONGFROMMR(
            WinSendDlgItemMsg(dlg, ID_PROGTYPE, LM_INSERTITEM, MPFROMLONG(LIT_SORTASCENDING), MPFROMP(kProgramTypes[t])));
        WinSendDlgItemMsg(dlg, ID_PROGTYPE, LM_SETITEMHANDLE, MPFROMLONG(i), MPFROMLONG(t));
    }
    if (r)
    {
        std::string m = r->mime_type ? r->mime_type : "";
        // "text/html" is split into "text" and "html". Without a slash, substr takes the whole
        // string as the type and the subtype field is left empty.
        size_t slash = m.find('/');
        WinSetDlgItemText(dlg, ID_TYPE, m.substr(0, slash).c_str());
        WinSetDlgItemText(dlg, ID_SUBTYPE, slash == std::string::npos ? "" : m.substr(slash + 1).c_str());
        WinSetDlgItemText(dlg, ID_DESCRIPTION, r->description);
        WinSetDlgItemText(dlg, ID_EXTENSIONS, r->extensions);
        WinSetDlgItemText(dlg, ID_EXECUTABLE, r->executable);
        WinSetDlgItemText(dlg, ID_ARGUMENTS, r->arguments);
        WinSetDlgItemText(dlg, ID_WORKDIR, r->working_dir);
        WinSendDlgItemMsg(dlg, ID_ENABLED, BM_SETCHECK, MPFROMLONG(r->enabled ? 1 : 0), nullptr);
        // A type of -1 (not chosen) has no list entry and is shown as PM. Pressing OK then stores
        // 0, so the record does not go back to -1.
        select_program_type(dlg, r->program_type >= 0 ? r->program_type : ASSOC_PROG_PM);
    }
    else
    {
        WinSetDlgItemText(dlg, ID_ARGUMENTS, "%s");
        WinSendDlgItemMsg(dlg, ID_ENABLED, BM_SETCHECK, MPFROMLONG(1), nullptr);
        select_program_type(dlg, ASSOC_PROG_PM);
    }
    UtilsPositionWindow(dlg, 9);
}

// Takes the fields into the record (created when missing); false when memory is short.
bool edit_ok(HWND dlg, AssocRecord** place)
{
    // The record is made only now, on OK, so a cancelled dialog leaves *place NULL and there is
    // nothing to undo.
    if (!*place && !AssocCreateAssoc(place))
        return false;
    AssocRecord* r = *place;
    assoc_info_set(&r->description, item_text(dlg, ID_DESCRIPTION).c_str());
    r->enabled = LONGFROMMR(WinSendDlgItemMsg(dlg, ID_ENABLED, BM_QUERYCHECK, nullptr, nullptr)) ? 1 : 0;
    std::string type = item_text(dlg, ID_TYPE), subtype = item_text(dlg, ID_SUBTYPE);
    // Both halves get a default, so the stored type is complete: a blank type with subtype "zip"
    // becomes "application/zip", and two blanks become "application/octet-stream".
    if (type.empty())
        type = "application";
    if (subtype.empty())
        subtype = "octet-stream";
    assoc_info_set(&r->mime_type, (type + "/" + subtype).c_str());
    assoc_info_set(&r->extensions, item_text(dlg, ID_EXTENSIONS).c_str());
    std::string args = item_text(dlg, ID_ARGUMENTS);
    // An empty field becomes "%s", so the program still receives the file's path.
    assoc_info_set(&r->arguments, args.empty() ? "%s" : args.c_str());
    std::string dir = item_text(dlg, ID_WORKDIR);
    assoc_info_set(&r->working_dir, dir.empty() ? "." : dir.c_str());
    // Stored as typed, even when empty, which means the desktop's own opener. AssocPageAdd
    // replaces the empty text afterwards, but only for new records.
    assoc_info_set(&r->executable, item_text(dlg, ID_EXECUTABLE).c_str());
    // With nothing selected the position is negative and the record keeps its program type.
    // Otherwise the type comes from the item handle, not from the position.
    LONG sel = LONGFROMMR(WinSendDlgItemMsg(dlg, ID_PROGTYPE, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
    if (sel >= 0)
        r->program_type =
            static_cast<int>(LONGFROMMR(WinSendDlgItemMsg(dlg, ID_PROGTYPE, LM_QUERYITEMHANDLE, MPFROMLONG(sel), nullptr)));
    return true;
}

// Runs the edit dialog modally and gives 1 only for OK. The dialog keeps the address place until
// it closes, which is why callers may pass the address of a local variable.
int run_edit(HWND owner, AssocRecord** place)
{
    return WinDlgBox(HWND_DESKTOP, owner, AssocEditDlgProc, NULLHANDLE, DLG_ASSOC_EDIT, place) == DID_OK;
}

HWND page_list(HWND page)
{
    return WinWindowFromID(page, ID_PAGE_LIST);
}

// Sends the page the message it would get if the user had selected an item, so that it brings its
// other controls up to date after the handlers below changed the list by program.
void notify_selection(HWND page)
{
    WinSendMsg(page, WM_CONTROL, MPFROM2SHORT(ID_PAGE_LIST, LN_SELECT), MPFROMHWND(page_list(page)));
}

// Returns the selected position and puts the record held as its item handle in *record; with no
// selection the position is negative and *record is NULL.
LONG selected_item(HWND page, AssocRecord** record)
{
    LONG sel = LONGFROMMR(WinSendMsg(page_list(page), LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
    *record = sel >= 0 ? static_cast<AssocRecord*>(PVOIDFROMMR(WinSendMsg(page_list(page), LM_QUERYITEMHANDLE,
                                                                          MPFROMLONG(sel), nullptr)))
                       : nullptr;
    return sel;
}

} // namespace

MRESULT EXPENTRY AssocEditDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto** place = static_cast<AssocRecord**>(PVOIDFROMMP(mp2));
        // Keeps the address of the caller's pointer, not the record, so that edit_ok can hand a
        // newly made record back through it.
        WinSetWindowPtr(dlg, QWL_USER, place);
        edit_init(dlg, place ? *place : nullptr);
        return MRFROMLONG(FALSE);
    }
    case WM_COMMAND:
        // Only OK is handled here; Cancel goes on to WinDefDlgProc, which closes the dialog
        // without touching the record.
        if (SHORT1FROMMP(mp1) == DID_OK)
        {
            auto** place = static_cast<AssocRecord**>(WinQueryWindowPtr(dlg, QWL_USER));
            // When no record could be made the dialog ends as if cancelled, so run_edit's callers
            // see "nothing changed".
            WinDismissDlg(dlg, place && edit_ok(dlg, place) ? DID_OK : DID_CANCEL);
            return nullptr;
        }
        break;
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

MRESULT EXPENTRY AssocOptionsDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        auto* r = static_cast<AssocRecord*>(PVOIDFROMMP(mp2));
        WinSetWindowPtr(dlg, QWL_USER, r);
        char text[600];
        std::snprintf(text, sizeof text, "%s does not have an explicit association defined for the MIME type [%s].",
                      g_product_title ? g_product_title : "Corvel", r && r->mime_type ? r->mime_type : "");
        WinSetDlgItemText(dlg, ID_OPTIONS_TEXT, text);
        UtilsPositionWindow(dlg, 9);
        return MRFROMLONG(FALSE);
    }
    case WM_COMMAND:
    {
        auto* r = static_cast<AssocRecord*>(WinQueryWindowPtr(dlg, QWL_USER));
        switch (SHORT1FROMMP(mp1))
        {
        case ID_OPTION_ONCE: WinDismissDlg(dlg, ID_OPTION_ONCE); return nullptr;
        case ID_OPTION_ALWAYS:
            if (r)
            {
                // The empty executable selects the desktop's own opener. Saving at once makes the
                // choice hold for later openings, where "null_handler" would have asked again.
                assoc_info_set(&r->executable, "");
                AssocSaveAssoc();
            }
            WinDismissDlg(dlg, ID_OPTION_ALWAYS);
            return nullptr;
        case ID_OPTION_EDIT:
            // The address of the local r is enough because the edit dialog is modal, and as r is
            // not NULL the record is edited in place and no new one is made.
            if (r && run_edit(dlg, &r))
            {
                AssocSaveAssoc();
                WinDismissDlg(dlg, ID_OPTION_EDIT);
            }
            else
                WinDismissDlg(dlg, DID_CANCEL);
            return nullptr;
        }
        break;
    }
    }
    return WinDefDlgProc(dlg, msg, mp1, mp2);
}

int AssocAskOptions(AssocRecord* record)
{
    switch (WinDlgBox(HWND_DESKTOP, UtilsMainFrame(), AssocOptionsDlgProc, NULLHANDLE, DLG_ASSOC_OPTIONS, record))
    {
    case ID_OPTION_ONCE: return 1;
    case ID_OPTION_ALWAYS: return 2;
    case ID_OPTION_EDIT: return 3;
    // Cancel and a dialog box that could not be shown both count as cancelled.
    default: return 0;
    }
}

// Like AssocPageEdit and AssocPageDelete, this changes the list in memory and the list box but
// does not write assoc.db; saving is left to the caller.
int AssocPageAdd(HWND page)
{
    AssocRecord* r = nullptr;
    if (!run_edit(page, &r) || !r)
    {
        AssocFreeAssoc(r);
        return 0;
    }
    // A new association without a program asks the user at opening time. AssocPageEdit has no such
    // step, so clearing the field there selects the desktop's opener.
    if (!*r->executable)
        assoc_info_set(&r->executable, ASSOC_NULL_HANDLER);
    AssocListPushFront(r);
    HWND list = page_list(page);
    // Position 0 matches the front of the association list, so both keep the same order. The
    // handle is set after the insert because it belongs to an existing item.
    WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(0), MPFROMP(r->description));
    WinSendMsg(list, LM_SETITEMHANDLE, MPFROMLONG(0), MPFROMP(r));
    return 1;
}

int AssocPageEdit(HWND page)
{
    AssocRecord* r = nullptr;
    LONG sel = selected_item(page, &r);
    if (!r || !run_edit(page, &r))
        return 0;
    // The record keeps its address through the edit, so the item handle stays right and only the
    // shown description needs replacing.
    WinSendMsg(page_list(page), LM_SETITEMTEXT, MPFROMLONG(sel), MPFROMP(r->description));
    notify_selection(page);
    return 1;
}

int AssocPageDelete(HWND page)
{
    AssocRecord* r = nullptr;
    LONG sel = selected_item(page, &r);
    if (!r)
        return 0;
    // Unlinked before it is freed, since look-ups walk the list and would otherwise reach freed
    // memory.
    AssocListUnlink(r);
    AssocFreeAssoc(r);
    WinSendMsg(page_list(page), LM_DELETEITEM, MPFROMLONG(sel), nullptr);
    notify_selection(page);
    return 1;
}
