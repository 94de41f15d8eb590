// The read window's attachments: opening the selected one, saving the selected ones into a
// folder, the attachment pop-up menu, dragging them out as files and adding public keys to the
// keyring. Names from the message are reduced to one file-name component before they touch a
// path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "core/filedir.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/decode.h"
#include "format/encode.h"
#include "format/flowed.h"
#include "format/header.h"
#include "format/mime.h"
#include "format/mimetype.h"
#include "platform/dos/dos.h"
#include "platform/pm/container.h"
#include "platform/pm/pm_drag.h"
#include "platform/pm/pm_menu.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "transport/pgp.h"
#include "ui/readwin.h"
#include "ui/readwin_internal.h"

namespace {

// Turns the attachments of a read window's message into files, to be opened, saved, dragged out or
// offered to the keyring. Saving and dragging find the message file with MessageFilefile, collect
// records with selected(), build a name and path for them, then let DecodeFile write the section;
// format=flowed text is reworked only after that, since the step needs the decoded file. The
// selection bit in the records is the shared state: it decides what is handled, and a save clears
// it. Message paths and file names from the helpers are heap text that the caller here frees.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Adds a slash only when the directory does not end in a separator: "/tmp" and "a.txt" give
// "/tmp/a.txt". An empty directory leaves the name bare, and an empty name gives the directory
// with its slash, which the drag code relies on.
std::string join(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir.back() == '/' || dir.back() == '\\')
        return dir + name;
    return dir + "/" + name;
}

// Returns pointers into the view's own list, in list order, so they are valid only until the
// attachment records are freed. A null view gives an empty result.
std::vector<AttachmentRecord*> selected(MessageView* view)
{
    std::vector<AttachmentRecord*> out;
    for (AttachmentRecord* r = view ? view->attach_first : nullptr; r; r = r->next)
        if (r->core.flRecordAttr & CRA_SELECTED)
            out.push_back(r);
    return out;
}

// The save question; 1 overwrite, 0 choose another name.
bool overwrite_ok(HWND owner, const std::string& path)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "A file already exists named <%s>.\nPress Ok to overwrite the file\nCancel to choose another name",
                  path.c_str());
    return UtilsAskOkCancel(owner, "Save Attachment - Duplicate Filename", text) == 1;
}

// The file dialog until a name is chosen that may be written; "" when cancelled.
std::string ask_path(HWND owner, const std::string& name, bool ask_replace)
{
    // Refusing to overwrite brings the dialog back with the first suggested name. With ask_replace
    // off, an existing file is accepted without a question.
    for (;;)
    {
        char* chosen = UtilsFileOpenDialog(owner, "Choose File to Save Attachment", name.c_str());
        if (!chosen)
            return "";
        std::string path = chosen;
        std::free(chosen);
        if (!ask_replace || !exists(path) || overwrite_ok(owner, path))
            return path;
    }
}

void deflow_if_flowed(const AttachInfo& info, const std::string& path)
{
    if (info.flowed)
        FormatFlowedDeflow(&info, path.c_str());
}

} // namespace

// An unset or empty variable falls through to the next choice: XDG_DESKTOP_DIR, then Desktop under
// HOME, then "./Desktop". Whether the directory exists is not checked.
std::string readwin_desktop_dir()
{
    if (const char* d = std::getenv("XDG_DESKTOP_DIR"); d && *d)
        return d;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/Desktop";
}

// Prefers the file name, then the display name; n only shapes the fallback, so 3 gives
// "attach0003". Callers pass a running number so that nameless attachments do not share a name.
std::string readwin_attach_file_name(const AttachInfo* info, int n)
{
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "attach%04d", n);
    const char* name = info && info->file_name && *info->file_name ? info->file_name
                       : info && info->display_name ? info->display_name
                                                    : "";
    // The last component, also where the parser wrote a separator as "%2f" or "%5c".
    std::string raw = name;
    // Each separator cuts what the one before left over: "a/b%5cc.txt" becomes "b%5cc.txt" at the
    // slash and "c.txt" at "%5c".
    for (const char* sep : {"/", "\\", "%2f", "%2F", "%5c", "%5C"})
        if (size_t at = raw.rfind(sep); at != std::string::npos)
            raw = raw.substr(at + std::strlen(sep));
    char* safe = MIMESafeFileName(raw.c_str(), fallback);
    std::string out = safe ? safe : fallback;
    std::free(safe);
    // Whatever the cleaner kept, a separator or a parent step never reaches the path.
    for (char& c : out)
        if (c == '/' || c == '\\' || (unsigned char)c < 0x20)
            c = '_';
    // Runs last because "." and ".." contain no character that the loop replaces, yet they name
    // directories rather than files.
    if (out.empty() || out == "." || out == "..")
        out = fallback;
    return out;
}

// Opens only the first selected record, however many are selected. The returned path is heap text
// not needed here, so it is freed at once.
void ReadWinAttachmentOpen(HWND owner, MessageView* view)
{
    (void)owner;
    log_write(4, 1, "ReadWinAttachmentOpen");
    std::vector<AttachmentRecord*> sel = selected(view);
    if (!sel.empty() && view->record)
        std::free(ReadWinDocumentOpen(view->record, &sel.front()->info));
}

// The directory chooses the mode: null or empty asks for a path for each attachment, the user's
// configured path asks only when the account wants it and the file exists, and another directory
// is written to without questions.
void ReadWinSaveAttachments(HWND owner, const char* dir, MessageView* view)
{
    char* msg_path = view && view->record ? MessageFilefile(view->record, 1) : nullptr;
    if (!msg_path)
        return;
    std::string folder = dir ? dir : "";
    const char* user = g_global.userpath ? g_global.userpath : "";
    bool ask_each = folder.empty();
    bool user_mode = !ask_each && folder == user;
    AcctRecord* acct = readwin_acct(view);
    bool ask_replace = acct && acct->ask_rep_att;
    int messages = 0, unnamed = 0;
    // selected() hands back its own vector, so clearing selection bits inside the loop does not
    // disturb the walk.
    for (AttachmentRecord* r : selected(view))
    {
        std::string name;
        if (r->info.subtype_code == MIME_SUBTYPE_RFC822)
        {
            char buf[32];
            std::snprintf(buf, sizeof buf, "msg%04d.msg", ++messages);
            name = buf;
        }
        else
            name = readwin_attach_file_name(&r->info, ++unnamed);
        std::string path = join(folder, name);
        if (ask_each)
            path = ask_path(owner, path, ask_replace);
        else if (user_mode && ask_replace && exists(path) && !overwrite_ok(owner, path))
            path = ask_path(owner, path, ask_replace);
        // An empty path means the dialog was cancelled, which ends the whole save. Attachments
        // already handled stay deselected and the rest stay selected, so a second save picks up
        // where this one stopped.
        if (path.empty())
            break;
        DecodeFile(&r->info, msg_path, path.c_str(), 0);
        deflow_if_flowed(r->info, path);
        // The bit is cleared in the record, which selected() reads, and the container is told
        // separately so that its highlighting agrees.
        r->core.flRecordAttr &= ~CRA_SELECTED;
        if (HWND cnr = WinWindowFromID(owner, RW_ATTACH))
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&r->core), MPFROM2SHORT(FALSE, CRA_SELECTED));
    }
    std::free(msg_path);
}

void readwin_attach_popup(HWND client, AttachmentRecord* rec)
{
    if (!rec)
        return;
    HWND cnr = WinWindowFromID(client, RW_ATTACH);
    // The record under the menu is selected first because the save and open commands work on the
    // selection, not on a record passed along.
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&rec->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
    HWND menu = WinLoadMenu(HWND_OBJECT, NULLHANDLE, RW_ATTACH_POPUP);
    if (!menu)
        return;
    // The save item names the configured folder; without one it is removed from the menu, as it
    // would have no destination.
    const char* user = g_global.userpath ? g_global.userpath : "";
    if (*user)
    {
        char text[256];
        std::snprintf(text, sizeof text, "~Save to %s", user);
        WinSendMsg(menu, MM_SETITEMTEXT, MPFROMSHORT(RWC_SAVE_ATTACH), MPFROMP(text));
    }
    else
        WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(RWC_SAVE_ATTACH, TRUE), MPVOID);
    POINTL pt{};
    WinQueryPointerPos(HWND_DESKTOP, &pt);
    WinPopupMenu(HWND_DESKTOP, client, menu, pt.x, pt.y, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_KEYBOARD | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2);
}

// Decodes the attachments into the temporary folder before the drag starts, because the drop
// target receives file names and needs the files to exist. The result is the number of items
// prepared, not proof of a drop: it can be above 0 when the target was invalid.
int readwin_on_drag(HWND client, AttachmentRecord* under_pointer)
{
    MessageView* view = readwin_view(client);
    if (!under_pointer || !view)
        return 0;
    readwin_set_status(client, " Decoding Attachment...");
    char* msg_path = view->record ? MessageFilefile(view->record, 1) : nullptr;
    if (!msg_path)
        return 0;
    std::vector<AttachmentRecord*> recs = selected(view);
    // With two or more selected, the whole selection is dragged; otherwise the record under the
    // pointer goes, even if a different one is selected.
    if (recs.size() <= 1)
        recs.assign(1, under_pointer);
    const char* temp_dir = filedir_kind_dir(FDK_TEMP, readwin_acct(view));
    std::string temp = temp_dir && *temp_dir ? temp_dir : ".";
    HWND cnr = WinWindowFromID(client, RW_ATTACH);
    // Room is reserved for all records, though some may fail to decode; cditem is lowered to the
    // real count before the drag.
    PDRAGINFO pd = DrgAllocDraginfo((ULONG)recs.size());
    if (!pd)
    {
        std::free(msg_path);
        return 0;
    }
    // Only items that were set are dragged: a record that does not decode leaves no hole.
    ULONG used = 0;
    int n = 0;
    for (AttachmentRecord* r : recs)
    {
        std::string name = readwin_attach_file_name(&r->info, ++n);
        std::string path = join(temp, name);
        if (DecodeFile(&r->info, msg_path, path.c_str(), 0) != DECODE_DONE)
            continue;
        deflow_if_flowed(r->info, path);
        DRAGITEM item{};
        item.hwndItem = cnr;
        item.ulItemID = reinterpret_cast<uintptr_t>(r);
        item.hstrType = DrgAddStrHandle("Unknown");
        item.hstrRMF = DrgAddStrHandle("<DRM_OS2FILE,DRF_UNKNOWN>");
        // The container name must end in a separator because a target forms the path by putting
        // the source name right behind it; joining with an empty name supplies it.
        item.hstrContainerName = DrgAddStrHandle(join(temp, "").c_str());
        item.hstrSourceName = DrgAddStrHandle(name.c_str());
        item.hstrTargetName = DrgAddStrHandle(name.c_str());
        item.fsSupportedOps = DO_COPYABLE;
        if (!DrgSetDragitem(pd, &item, sizeof item, used))
        {
            log_vwrite(1, 5, "readwin_on_drag: DrgSetDragitem() failed at count [%d]. Source [%s], Target [%s]",
                       (int)used, name.c_str(), name.c_str());
            continue;
        }
        used++;
    }
    std::free(msg_path);
    pd->cditem = used;
    HWND target = 0;
    if (used)
    {
        DRAGIMAGE image{};
        image.cb = sizeof image;
        image.hImage = under_pointer->core.hptrIcon;
        image.fl = DRG_ICON | DRG_STRETCH;
        image.cxStretch = image.cyStretch = 32;
        readwin_set_status(client, " Drop attachments where you want them saved...");
        target = DrgDrag(cnr, pd, &image, 1, VK_BUTTON2, nullptr);
    }
    if (!target)
        log_vwrite(3, 1, "readwin_on_drag: DragDrop did not complete for [%d] items", (int)recs.size());
    // The string handles are found through the items, so they must be deleted before the drag
    // structure that holds the items is freed.
    DrgDeleteDraginfoStrHandles(pd);
    DrgFreeDraginfo(pd);
    readwin_set_status(client, target ? " Save Complete..." : " File Dropped on an Invalid Target...");
    return (int)used;
}

// Goes through all attachments regardless of selection. The keys share one file name, so each is
// offered to the keyring before the next is decoded over it.
void readwin_public_keys(HWND client, MessageView* view)
{
    char* msg_path = view && view->record ? MessageFilefile(view->record, 1) : nullptr;
    if (!msg_path)
        return;
    const char* temp_dir = filedir_kind_dir(FDK_TEMP, readwin_acct(view));
    std::string key = join(temp_dir && *temp_dir ? temp_dir : ".", "pubkey.pgp");
    for (AttachmentRecord* r = view->attach_first; r; r = r->next)
        if (r->info.subtype_code == MIME_SUBTYPE_PGPKEY && DecodeFile(&r->info, msg_path, key.c_str(), 0) == DECODE_DONE)
            readwin_public_key_add(client, readwin_acct(view), msg_path, key.c_str());
    std::free(msg_path);
}

void readwin_public_key_add(HWND owner, AcctRecord* acct, const char* msgfile, const char* keyfile)
{
    (void)owner;
    log_write(4, 1, "readwin_public_key_add: enter");
    // A message sent quoted-printable as a whole carries the key quoted-printable once more.
    char* cte = ParseGetHeaderLine(msgfile, "Content-Transfer-Encoding");
    std::string key = keyfile;
    struct stat st;
    if (cte && EncodeGetEncodingCode(cte, ENC_NONE) == ENC_QP && stat(keyfile, &st) == 0)
    {
        const char* temp_dir = filedir_kind_dir(FDK_TEMP, acct);
        if (char* tmp = FileDirUniqueFile(temp_dir && *temp_dir ? temp_dir : ".", "tmp"))
        {
            // Describes the whole key file as one section: the zeroed start and an end equal to
            // the file size make DecodeFile read all of it.
            AttachInfo info{};
            info.transfer_encoding = ENC_QP_PGP;
            info.body_end = st.st_size;
            // The decoded copy replaces the key file only if both steps succeed; otherwise the
            // copy is deleted and the key file is used as it was. A rename needs both paths on one
            // file system, and readwin_public_keys also places its key in the temporary folder.
            if (DecodeFile(&info, keyfile, tmp, 0) == DECODE_DONE && std::rename(tmp, keyfile) == 0)
                key = keyfile;
            else
                DosDelete(tmp);
            std::free(tmp);
        }
    }
    std::free(cte);
    // The result is the path of a text file whose first line describes the key for the question
    // below. Without it nothing is asked and nothing is added.
    char* desc = PgpPublicKeyShow(acct, key.c_str());
    if (!desc)
        return;
    char line[512] = "";
    if (FILE* f = std::fopen(desc, "r"))
    {
        if (std::fgets(line, sizeof line, f))
            line[std::strcspn(line, "\r\n")] = 0;
        std::fclose(f);
    }
    if (UtilsAskOkCancel(g_hwnd_main_frame, "Add this Public Key to your keyring?", line) == 1)
        PgpDo(acct, 0x20, key.c_str(), nullptr, nullptr);
    std::free(desc);
}
