// Folder operations: filing a message file into a folder.
#include "store/folder_ops.h"

#include <cstdlib>
#include <string>

#include "core/oswin.h"
#include "core/qfifo.h"
#include "core/sem.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"

#include "core/filedir.h"
#include "core/log.h"
#include "core/winops.h"
#include "store/folder.h"
#include "store/message.h"

MessageRecord* FolderAddMessage(FolderRecord* folder, const char* dir, const char* name, int status, int redraw)
{
    if (!folder || !name)
        return nullptr;
    FolderLoadFolderMessages(folder);
    std::string path = dir && *dir ? std::string(dir) + "\\" + name : std::string(name);
    if (path.size() > 260)
        path.resize(260);
    log_vwrite(4, 1, "FolderAddMessage(%02d): file [%s]", UtilsThreadId(), path.c_str());
    if (FileDirFileSize(path.c_str()) == 0)
        return nullptr;
    MessageRecord* msg = MessageCreateMessage(folder, path.c_str(), nullptr);
    if (!msg)
        return nullptr;
    MessageSetStatus(msg, status, 0);
    MessageInsert(folder, msg);
    if (redraw)
        FolderSetState(folder, -1);
    folder->dirty = 1;
    return msg;
}

// ---------------------------------------------------------------------------------------------
// The folder worker: takes folders queued on "folder1.evs" by code other than the main window.

namespace {
SemRecord* g_folder_list_mutex = nullptr;
QfifoEvs* g_folder_queue = nullptr;

void folder_worker_thread(void* arg)
{
    auto* q = static_cast<QfifoEvs*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    qfifo_evs_set_started(q, 1);
    for (;;)
    {
        // Reset before draining: a folder queued meanwhile posts the event again.
        qfifo_evs_reset(q);
        while (qfifo_used(q->fifo) > 0)
        {
            auto* folder = static_cast<FolderRecord*>(qfifo_pop(q->fifo));
            log_vwrite(4, 1, "folder_worker_thread: folder [%p] queued for selection", static_cast<void*>(folder));
        }
        if (qfifo_evs_stop_requested(q))
            break;
        if (qfifo_used(q->fifo) == 0 && qfifo_evs_wait(q) != SEM_RC_DONE)
            break;
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    qfifo_evs_set_stopped(q, 1);
}
} // namespace

void FolderInit()
{
    if (!g_folder_list_mutex)
        MutexCreate(&g_folder_list_mutex, nullptr);
    if (g_folder_queue)
        return;
    QfifoEvs* q = nullptr;
    if (qfifo_evs_create(&q, "folder1.evs") != 0 || !q)
    {
        log_write(1, 4, "FolderInit: the folder queue could not be created");
        return;
    }
    if (PlatBeginThread(folder_worker_thread, 64 * 1024, q) < 0)
    {
        log_write(1, 4, "FolderInit: the folder worker could not be started");
        q->event = EventsemClose(q->event);
        qfifo_destroy(&q->fifo);
        std::free(q);
        return;
    }
    while (!qfifo_evs_is_started(q))
        DosSleep(1);
    g_folder_queue = q;
}

void FolderClose()
{
    if (g_folder_list_mutex)
    {
        MutexRelease(g_folder_list_mutex);
        g_folder_list_mutex = MutexClose(g_folder_list_mutex);
    }
    if (g_folder_queue)
        g_folder_queue = qfifo_evs_destroy(g_folder_queue);
}
