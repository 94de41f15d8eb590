// Opening read windows on messages, and opening one section of a message with the program its
// type is associated with.
#include "ui/readwin.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/filedir.h"
#include "core/ipc.h"
#include "core/log.h"
#include "core/utils_str.h"
#include "format/assoc.h"
#include "format/decode.h"
#include "format/mime.h"
#include "store/external.h"
#include "store/folder.h"
#include "store/message.h"

namespace {

struct ReadWinOpen
{
    HWND hwnd;
    MessageRecord* message;
    int window_flag;
};

std::mutex g_open_lock;
std::vector<ReadWinOpen> g_open;
HWND g_next_handle = 0x7D000001;

// A copy of an association that a launch may own.
AssocRecord* assoc_copy(const AssocRecord* a)
{
    AssocRecord* c = AssocCreateAssoc(nullptr);
    if (!c)
        return nullptr;
    c->enabled = a->enabled;
    c->program_type = a->program_type;
    char** fields[] = {&c->description, &c->extensions, &c->executable, &c->arguments, &c->working_dir,
                       &c->mime_type};
    const char* texts[] = {a->description, a->extensions, a->executable, a->arguments, a->working_dir, a->mime_type};
    for (int i = 0; i < 6; i++)
        UtilsStrReplace(fields[i], texts[i] ? texts[i] : "");
    return c;
}

} // namespace

HWND ReadWinCreateWin(MessageRecord* msg, int window_flag)
{
    if (!msg)
        return 0;
    if (g_ipc_inbox_block)
        std::memset(g_ipc_inbox_block, 0, 4);
    std::lock_guard<std::mutex> lock(g_open_lock);
    for (const ReadWinOpen& w : g_open)
        if (w.message == msg && w.hwnd == msg->read_win)
        {
            log_vwrite(4, 1, "ReadWinCreateWin: activating [%#lx]", (unsigned long)w.hwnd);
            return w.hwnd;
        }
    ReadWinOpen w{g_next_handle++, msg, window_flag};
    msg->read_win = w.hwnd;
    g_open.push_back(w);
    log_vwrite(4, 1, "ReadWinCreateWin: read window [%#lx] for [%s]", (unsigned long)w.hwnd,
               msg->file_name ? msg->file_name : "");
    return w.hwnd;
}

int ReadWinOpenCount()
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    return (int)g_open.size();
}

MessageRecord* ReadWinOpenMessage(int index, int* window_flag)
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    if (index < 0 || index >= (int)g_open.size())
        return nullptr;
    if (window_flag)
        *window_flag = g_open[index].window_flag;
    return g_open[index].message;
}

void ReadWinCloseAll()
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    for (const ReadWinOpen& w : g_open)
        if (w.message && w.message->read_win == w.hwnd)
            w.message->read_win = 0;
    g_open.clear();
}

char* ReadWinDocumentOpen(MessageRecord* msg, const AttachInfo* info)
{
    if (!msg || !info)
        return nullptr;
    char* path = MessageFilefile(msg, 1);
    if (!path)
        return nullptr;
    AcctRecord* acct = msg->folder ? msg->folder->acct : nullptr;
    const char* temp = filedir_kind_dir(FDK_TEMP, acct);
    char* name = MIMESafeFileName(info->file_name && *info->file_name ? info->file_name : info->display_name,
                                  "attachment");
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    std::string ext = dot && dot[1] && std::strlen(dot + 1) <= 16
                          ? dot + 1
                          : parsemime_subtype_extension(info->subtype ? info->subtype : "");
    char* out = FileDirUniqueFile(temp && *temp ? temp : ".", ext.c_str());
    int rc = out ? DecodeFile(info, path, out, 0) : DECODE_NO_PATH;
    std::free(path);
    if (rc != DECODE_DONE)
    {
        log_vwrite(1, 4, "ReadWinDocumentOpen: could not decode [%s] rc [%d]", name ? name : "", rc);
        std::free(name);
        std::free(out);
        return nullptr;
    }
    int temporary = 0;
    AssocRecord* a = AssocQueryAssocByCode(name, info->type_code, info->subtype_code, &temporary);
    if (a && a->executable && *a->executable && std::strcmp(a->executable, ASSOC_NULL_HANDLER) != 0)
    {
        if (AssocRecord* copy = assoc_copy(a))
            if (LaunchRecord* r = ExternalLaunchCreate(nullptr, copy))
            {
                UtilsStrReplace(&r->document, out);
                ExternalLaunchStartThread(r);
            }
    }
    else
        log_vwrite(2, 3, "ReadWinDocumentOpen: no program is associated with [%s]", name ? name : "");
    if (temporary)
        AssocFreeAssoc(a);
    std::free(name);
    return out;
}
