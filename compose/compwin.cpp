// The composition window.
#include "compose/compwin.h"

#include <cstring>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/sem.h"
#include "platform/dos/dos.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_reply.h"

namespace {

SemRecord* g_compwin_mutex = nullptr;

// The data of one composition.
struct CompWinData
{
    HWND hwnd;
    CompRequest req;
    std::string body;
};

std::mutex g_open_lock;
std::vector<std::unique_ptr<CompWinData>> g_open;
ULONG g_next_handle = 0x7C000001;

// The text of a body file, read as a text stream.
std::string compwin_read_file(const char* path)
{
    std::string text;
    FILE* in = PlatFopen(path, "r");
    if (!in)
    {
        log_io_error(errno, "CompWinCreateWin", path);
        return text;
    }
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        text.append(block, n);
    std::fclose(in);
    return text;
}

} // namespace

void CompWinInit()
{
    if (!g_compwin_mutex)
        MutexCreate(&g_compwin_mutex, nullptr);
}

void CompWinClose()
{
}

MRESULT EXPENTRY CompWinWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void CompWinUpdateMenus(HWND frame)
{
    (void)frame;
}

HWND CompWinCreateWin(AcctRecord* acct, CompRequest* req)
{
    if (!acct || !req)
        return 0;
    auto data = std::make_unique<CompWinData>();
    data->req = *req;
    data->req.account = acct;
    if (req->body_given && req->body_file)
        data->body = compwin_read_file(req->body_file);
    // The body file is the caller's temporary file: the composition keeps its text only.
    data->req.body_file = nullptr;
    std::memset(req, 0, sizeof *req);
    std::lock_guard<std::mutex> lock(g_open_lock);
    data->hwnd = g_next_handle++;
    if (data->req.source)
        data->req.source->comp_win = data->hwnd;
    if (data->req.source_list && data->req.source_list->record)
        data->req.source_list->record->comp_win = data->hwnd;
    log_vwrite(4, 1, "CompWinCreateWin: composition [%#lx] for subject [%s]", (unsigned long)data->hwnd,
               data->req.subject ? data->req.subject : "");
    HWND hwnd = data->hwnd;
    g_open.push_back(std::move(data));
    return hwnd;
}

int CompWinOpenCount()
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    return (int)g_open.size();
}

const CompRequest* CompWinOpenRequest(int index)
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    return index >= 0 && index < (int)g_open.size() ? &g_open[index]->req : nullptr;
}

HWND CompWinOpenHandle(int index)
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    return index >= 0 && index < (int)g_open.size() ? g_open[index]->hwnd : 0;
}

const std::string& CompWinOpenBody(int index)
{
    static const std::string none;
    std::lock_guard<std::mutex> lock(g_open_lock);
    return index >= 0 && index < (int)g_open.size() ? g_open[index]->body : none;
}

void CompWinCloseAll()
{
    std::lock_guard<std::mutex> lock(g_open_lock);
    for (auto& d : g_open)
    {
        if (d->req.source && d->req.source->comp_win == d->hwnd)
            d->req.source->comp_win = 0;
        MessageFreeCompRequest(&d->req);
    }
    g_open.clear();
}
