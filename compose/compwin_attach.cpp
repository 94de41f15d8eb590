// The composition's attachments: records of the container 4500 chained in the composition,
// Attach File, removal, the attachment type, drag and drop of files and messages, and the
// attachments taken over from a forwarded or edited message.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "address/addrwin.h"
#include "address/vcard.h"
#include "compose/compwin.h"
#include "compose/compwin_internal.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/decode.h"
#include "format/encode.h"
#include "format/flowed.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "store/message.h"
#include "store/message_list.h"

namespace {

HWND container_of(HWND client)
{
    return WinWindowFromID(client, CW_ATTACH);
}

// Only raises the split to the configured position. A split already at or above it stays as it is
// and no relayout is done.
void open_area(HWND client, CompData* d)
{
    if (d->lower_split < g_global.compwin_splitpos)
    {
        d->lower_split = g_global.compwin_splitpos;
        compwin_relayout(client);
    }
}

// A null path counts as missing. DosQueryPathInfo returns 0 on success, hence the comparison.
bool file_exists(const char* path)
{
    FILESTATUS3 st{};
    return path && DosQueryPathInfo(path, FIL_STANDARD, &st, sizeof st) == 0;
}

std::string str_name(HSTR h)
{
    // The buffer starts empty, so a name that can't be read comes back as an empty string.
    char buf[CCHMAXPATH] = "";
    DrgQueryStrName(h, sizeof buf, buf);
    return buf;
}

// The drag-over answer and the drop share this test, so both judge an item alike. Containers are
// refused first; after that any one of the three forms is enough.
bool item_ok(PDRAGITEM item)
{
    if (!item || (item->fsControl & DC_CONTAINER))
        return false;
    return DrgVerifyRMF(item, "DRM_OS2FILE", nullptr) || DrgVerifyType(item, "CORVEL_MESSAGE") ||
           DrgVerifyType(item, "CORVEL_ADDRESS");
}

} // namespace

// Keeps the label within 24 bytes: a name of 24 stays whole, one of 25 becomes its first 21 bytes
// plus three dots. A null name gives an empty label.
std::string compwin_display_text(const char* name)
{
    std::string s = name ? name : "";
    if (s.size() > 24)
        s = s.substr(0, 21) + "...";
    return s;
}

// Takes up to eight letters and digits after the last dot, so nothing else from a received name
// gets into the name of the file written here. "a.tar.gz" gives "gz", "a.x-y" gives "xy"; "readme"
// and "name." have nothing to take and give "att".
std::string compwin_takeover_ext(const char* name)
{
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    std::string ext;
    for (const char* p = dot ? dot + 1 : ""; *p && ext.size() < 8; p++)
        if (std::isalnum((unsigned char)*p))
            ext += *p;
    return ext.empty() ? "att" : ext;
}

// Builds the record, links it at the tail of the request's list and then shows it in the
// container. With info the attachment's description is copied from it, and the caller still frees
// its own; without info it is worked out from the path. Returns null only if no record could be
// created, and then the list and count are unchanged.
AttachmentRecord* compwin_add_attachment(HWND client, CompData* d, const AttachInfo* info, const char* display,
                                         const char* path)
{
    HWND cnr = container_of(client);
    AttachmentRecord* r = AssocAttachmentCreate(cnr);
    if (!r)
    {
        UtilsErrorNoteTitle("Composition - Attachment", "Out of memory", nullptr);
        return nullptr;
    }
    UtilsStrReplace(&r->file_path, path);
    std::string shown = display ? display : "";
    if (info)
    {
        AssocAttachInfoCopy(&r->info, info);
        // A display name in info wins over the display argument, which then serves only as the
        // fallback.
        if (info->display_name && *info->display_name)
            shown = info->display_name;
        MessageAttachSetIcon(r);
    }
    else
    {
        const char* name = FileDirFileName(path);
        assoc_info_set(&r->info.display_name, name);
        assoc_info_set(&r->info.file_name, path);
        // The lookup reports through this flag whether the association is a temporary one. Only
        // such a one is freed below; any other is left alone.
        int temporary = 0;
        if (AssocRecord* a = AssocQueryAssoc(name, nullptr, nullptr, &temporary))
        {
            std::string mt = a->mime_type ? a->mime_type : "";
            if (mt.size() > 80)
                mt.resize(80);
            // "image/png" is split into type "image" and subtype "png". Without a slash neither
            // field is set.
            size_t slash = mt.find('/');
            if (slash != std::string::npos)
            {
                assoc_info_set(&r->info.type, mt.substr(0, slash).c_str());
                assoc_info_set(&r->info.subtype, mt.substr(slash + 1).c_str());
            }
            if (temporary)
                AssocFreeAssoc(a);
        }
        MessageAttachSetIcon(r);
    }
    // A copied description keeps its own send method; a file described here gets 4, the value a
    // dropped message also gets.
    r->info.send_method = info ? r->info.send_method : 4;
    UtilsStrReplace(&r->display_text, compwin_display_text(shown.c_str()).c_str());
    // The container shows the record's own string, so whoever replaces display_text must set this
    // pointer again and sync the record.
    r->core.pszIcon = r->display_text;
    UtilsRecordCoreSync(&r->core); // the container reads the record's texts as last synced
    if (d->req.attach_last)
        d->req.attach_last->next = r;
    else
        d->req.attach_first = r;
    d->req.attach_last = r;
    d->req.attach_count++;
    UtilsRecordInsert(cnr, &r->core, nullptr, nullptr, 1, 1, 2);
    WinSendMsg(cnr, CM_ARRANGE, MPVOID, MPVOID);
    d->modified = 1;
    return r;
}

void compwin_on_attach_file(HWND client, const char* given)
{
    CompData* d = compwin_get_msgdata(client);
    if (!d)
        return;
    // The given path is duplicated so that both sources yield a string to be freed at the end. A
    // cancelled dialog gives null and nothing happens.
    char* path = given ? UtilsStrdup(given) : UtilsFileOpenDialog(client, "Select File To Attach", "*");
    if (!path)
        return;
    if (!file_exists(path))
    {
        log_vwrite(1, 4, "compwin_on_attach_file: File not found [%s]", path);
        char text[320];
        // The path is cut to 256 bytes so that the closing bracket still fits: 36 bytes of text,
        // 256 of path and the bracket make 293 of the 320.
        std::snprintf(text, sizeof text, "The attachment file does not exist [%.256s]", path);
        UtilsErrorNoteTitle("Attachment Error", text, nullptr);
    }
    else if (compwin_add_attachment(client, d, nullptr, FileDirFileName(path), path))
        open_area(client, d);
    std::free(path);
}

// Removes the first selected record in list order and returns; further selected records stay. With
// nothing selected, neither the list nor the modified flag changes.
void compwin_remove_attachment(HWND client)
{
    CompData* d = compwin_get_msgdata(client);
    HWND cnr = container_of(client);
    if (!d)
        return;
    // The predecessor is carried along because the list is linked one way. It is null while the
    // head is examined, and in that case attach_first itself is moved on.
    AttachmentRecord* prev = nullptr;
    for (AttachmentRecord* r = d->req.attach_first; r; prev = r, r = r->next)
    {
        if (!(r->core.flRecordAttr & CRA_SELECTED))
            continue;
        (prev ? prev->next : d->req.attach_first) = r->next;
        if (d->req.attach_last == r)
            d->req.attach_last = prev;
        d->req.attach_count--;
        // The link is cut before the free call, which elsewhere is given the head of a whole list,
        // so that the records behind this one are kept.
        r->next = nullptr;
        PRECORDCORE one = &r->core;
        AssocAttachmentFreeAll(r, 0);
        WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&one), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE));
        WinSendMsg(cnr, CM_ARRANGE, MPVOID, MPVOID);
        d->modified = 1;
        return;
    }
}

// Keeps the stored type, the three menu checks and the status field in step: 1 is MIME, 2 UU, 3
// BinHex. Another value checks no menu item, while the field reads "MIME".
void compwin_set_attach_type(HWND client, CompData* d, int type)
{
    d->attach_type = type;
    compwin_check_item(d->frame, CMD_TYPE_MIME, type == 1);
    compwin_check_item(d->frame, CMD_TYPE_UU, type == 2);
    compwin_check_item(d->frame, CMD_TYPE_BINHEX, type == 3);
    compwin_set_field(client, CW_TYPE_FIELD, type == 2 ? "UU" : type == 3 ? "BinHex" : "MIME");
}

// Empties the list and deletes the files named in takeover_files. Files the user attached by path
// are not in that list and stay on disk.
void compwin_free_attachments(HWND client, CompData* d)
{
    AssocAttachmentFreeAll(d->req.attach_first, container_of(client));
    d->req.attach_first = d->req.attach_last = nullptr;
    d->req.attach_count = 0;
    // The decoded copies of a taken-over message are the composition's own.
    for (const std::string& f : d->takeover_files)
        DosDelete(f.c_str());
    d->takeover_files.clear();
}

// Rebuilds the records that came with the request as records of this window's container, then
// frees the originals.
void compwin_take_request_attachments(HWND client, CompData* d)
{
    AttachmentRecord* r = d->req.attach_first;
    if (!r)
        return;
    // compwin_add_attachment appends to this same list. It is emptied first and walked through r;
    // otherwise the walk would run on into the records it has just added and never end.
    d->req.attach_first = d->req.attach_last = nullptr;
    d->req.attach_count = 0;
    while (r)
    {
        AttachmentRecord* next = r->next;
        compwin_add_attachment(client, d, &r->info, r->display_text, r->file_path);
        if (d->req.attach_last && r->core.hptrIcon)
        {
            // The icon the record arrived with replaces the one chosen while adding it, and the
            // container sees the change only after a sync.
            d->req.attach_last->core.hptrIcon = r->core.hptrIcon;
            UtilsRecordCoreSync(&d->req.attach_last->core);
        }
        r->next = nullptr;
        AssocAttachmentFreeAll(r, 0);
        r = next;
    }
    // Here the split is set outright, even if it was higher before, unlike in open_area.
    d->lower_split = g_global.compwin_splitpos;
    compwin_relayout(client);
}

// Replaces the present attachments with the parts of msg, each decoded into a temporary file. A
// message without state returns before anything is removed.
void compwin_do_attachments(HWND client, CompData* d, MessageRecord* msg)
{
    if (!msg || !msg->state)
        return;
    log_write(4, 1, "compwin_do_attachments");
    compwin_free_attachments(client, d);
    char* path = MessageFilefile(msg, 1);
    AttachInfo* info = path ? AssocAttachInfoCreate(nullptr) : nullptr;
    if (!info)
    {
        std::free(path);
        return;
    }
    const char* cursor = nullptr;
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    // Decoding runs without interaction during the loop. The previous setting is kept and put back
    // after it.
    int was = DecodeSetInteractive(0);
    bool first = true;
    for (char* name = ParseMIMEFindFirstAttachment(&cursor, info, msg, path); name;
         name = ParseMIMEFindNextAttachment(&cursor, info))
    {
        // Only the very first part can count as the body, and only if it is text/plain. A
        // text/plain part that comes second is attached like any other.
        bool body = first && info->type && !strcasecmp(info->type, "text") && info->subtype &&
                    !strcasecmp(info->subtype, "plain");
        first = false;
        if (!body && *name)
        {
            char* out = FileDirUniqueFile(temp ? temp : ".", compwin_takeover_ext(name).c_str());
            // Recorded before decoding, so a file left by a failed decode is deleted along with
            // the rest.
            if (out)
                d->takeover_files.push_back(out);
            if (out && DecodeFile(info, path, out, 0) == DECODE_DONE)
            {
                FormatFlowedDeflow(info, out);
                // The loop refills info for the next part, so this part's display name is set on a
                // copy.
                if (AttachInfo* copy = AssocAttachInfoCreate(info))
                {
                    assoc_info_set(&copy->display_name, name);
                    compwin_add_attachment(client, d, copy, name, out);
                    AssocAttachInfoFree(copy);
                }
            }
            std::free(out);
        }
        std::free(name);
    }
    DecodeSetInteractive(was);
    AssocAttachInfoFree(info);
    std::free(path);
    if (d->req.attach_first)
        open_area(client, d);
    compwin_relayout(client);
}

// Answers for the whole drag: one unsuitable item refuses all of it, and that refusal overrides
// the one for a wrong operation. A default operation is treated as a move.
MRESULT compwin_attach_drag_over(HWND client, PDRAGINFO info)
{
    (void)client;
    if (!info || !DrgAccessDraginfo(info))
        return MRFROM2SHORT(DOR_NEVERDROP, 0);
    USHORT op = info->usOperation == DO_DEFAULT ? DO_MOVE : info->usOperation;
    MRESULT answer = MRFROM2SHORT(DOR_DROP, op);
    if (op != DO_COPY && op != DO_MOVE)
        answer = MRFROM2SHORT(DOR_NODROPOP, 0);
    for (ULONG i = 0, n = DrgQueryDragitemCount(info); i < n; i++)
        if (!item_ok(DrgQueryDragitemPtr(info, i)))
            answer = MRFROM2SHORT(DOR_NEVERDROP, 0);
    return answer;
}

// Adds each suitable item as a message, a vCard or a plain file, tested in that order. Unsuitable
// items are skipped.
void CompWinOnDrop(HWND client, PDRAGINFO info)
{
    log_write(4, 1, "CompWinOnDrop");
    CompData* d = compwin_get_msgdata(client);
    if (!d || !info || !DrgAccessDraginfo(info))
        return;
    bool added = false;
    for (ULONG i = 0, n = DrgQueryDragitemCount(info); i < n; i++)
    {
        PDRAGITEM item = DrgQueryDragitemPtr(info, i);
        if (!item_ok(item))
            continue;
        // The item ID is used as a pointer to the message record. A message item whose ID is 0
        // falls through to the last branch and is attached by its file name.
        if (DrgVerifyType(item, "CORVEL_MESSAGE") && item->ulItemID)
        {
            auto* msg = reinterpret_cast<MessageRecord*>(item->ulItemID);
            char* file = MessageFilefile(msg, 1);
            if (!file)
                continue;
            AttachInfo* ai = AssocAttachInfoCreate(nullptr);
            if (!ai)
            {
                std::free(file);
                continue;
            }
            const char* subject = ParseGetCachedHeader(msg, "Subject");
            char* decoded = subject ? DecodeMIMEHeader(subject) : nullptr;
            // The label is the decoded subject, or the file name when the subject is missing or
            // decodes to nothing.
            assoc_info_set(&ai->display_name, decoded && *decoded ? decoded : FileDirFileName(file));
            assoc_info_set(&ai->file_name, FileDirFileName(file));
            assoc_info_set(&ai->type, "message");
            assoc_info_set(&ai->subtype, "rfc822");
            ai->send_method = 4;
            if (AttachmentRecord* r = compwin_add_attachment(client, d, ai, ai->display_name, file))
            {
                // Set after adding, because compwin_add_attachment picks an icon of its own.
                r->core.hptrIcon = IconsGet(40);
                UtilsRecordCoreSync(&r->core);
                added = true;
            }
            AssocAttachInfoFree(ai);
            std::free(decoded);
            std::free(file);
        }
        else if (DrgVerifyType(item, "CORVEL_ADDRESS"))
        {
            // An address book entry goes as its vCard, written to a new file of ours.
            AddrEntry* entry = AddrWinDraggedEntry(item);
            // Stays empty if there is no entry or the export writes no path, and then nothing is
            // attached.
            char path[VCARD_PATH_MAX] = "";
            if (entry)
                VCardExport(entry, path);
            if (*path && compwin_add_attachment(client, d, nullptr, FileDirFileName(path), path))
            {
                // Listing the exported file here gets it deleted when the attachments are freed.
                d->takeover_files.push_back(path);
                added = true;
            }
            AddrWinClearAddrEmphasis();
        }
        else
        {
            std::string dir = str_name(item->hstrContainerName);
            std::string name = str_name(item->hstrSourceName);
            // "C:/docs" and "a.txt" give "C:/docs/a.txt". A folder that already ends in either
            // kind of slash gets no second one, and an empty folder leaves the bare name.
            if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
                dir += '/';
            std::string path = (dir + name).substr(0, CCHMAXPATH);
            if (compwin_add_attachment(client, d, nullptr, FileDirFileName(path.c_str()), path.c_str()))
                added = true;
        }
    }
    DrgFreeDraginfo(info);
    if (added)
        open_area(client, d);
}

void compwin_attach_menu(HWND client)
{
    HWND cnr = container_of(client);
    HWND menu = WinLoadMenu(HWND_OBJECT, 0, 4950);
    if (!menu)
        return;
    auto* r = (PRECORDCORE)WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMP(CMA_FIRST), MPFROMSHORT(CRA_SELECTED));
    // The query gives null when nothing is selected and -1 on error; in both cases Remove is
    // greyed out.
    if (!r || r == (PRECORDCORE)-1)
        WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(CMD_REMOVE_ATTACH, TRUE),
                   MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    POINTL p{};
    WinQueryPointerPos(HWND_DESKTOP, &p);
    // The pointer position is in desktop coordinates, while the popup is placed relative to the
    // client window.
    WinMapWindowPoints(HWND_DESKTOP, client, &p, 1);
    WinPopupMenu(client, client, menu, p.x, p.y, 0,
                 PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
}
