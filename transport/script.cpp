// Custom send and fetch scripts and dial programs.
#include "transport/script.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/external.h"
#include "store/folder.h"
#include "store/message.h"

namespace {

// CustomSendStartThread passes this to PlatBeginThread as a byte count: 64 * 1024 = 65536.
constexpr ULONG kSendThreadStack = 64 * 1024;
// custom_send_thread compares a message's status with this value and leaves matching messages in
// the Outbox.
constexpr int kStatusDraft = 4;

// Guards g_ops, which CustomSendSetOps may replace while a send thread is running.
std::mutex g_ops_mtx;
CustomSendOps g_ops = {};

// Set while a before-connect program is being started and waited for.
std::atomic<bool> g_dial_in_progress{false};

// Returns a copy made under the lock, so the callbacks run with the mutex free and one send keeps
// the same set of operations from start to end, even if another set is installed meanwhile.
CustomSendOps ops()
{
    std::lock_guard<std::mutex> g(g_ops_mtx);
    return g_ops;
}

void status(const CustomSendOps& o, AcctRecord* acct, const char* text)
{
    if (o.send_status)
        o.send_status(text, acct);
}

// The counters are reset before each test, so the tests with mask 2 and mask 4 start alike. Only
// bit 0 of the answer counts: 3 means dealt with, 2 does not. Without a filter callback the
// message is not filtered.
bool filtered(const CustomSendOps& o, AcctRecord* acct, MessageRecord* msg, int mask)
{
    if (o.filter_reset)
        o.filter_reset(acct);
    return o.filter && (o.filter(msg, mask) & 1);
}

bool empty_text(const char* t)
{
    return !t || !*t;
}

// The message file as the script is to see it: an absolute Linux path.
std::string script_path(const char* stored)
{
    std::string p = PlatPathResolve(stored);
    if (!p.empty() && p[0] != '/')
    {
        // A relative path is joined to the current directory. If getcwd fails, the path stays
        // relative.
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            p = std::string(cwd) + "/" + p;
    }
    return p;
}

} // namespace

// The table is copied, so the caller's struct need not outlive the call. Null installs an empty
// table, which turns every optional step off.
void CustomSendSetOps(const CustomSendOps* o)
{
    std::lock_guard<std::mutex> g(g_ops_mtx);
    g_ops = o ? *o : CustomSendOps{};
}

void CustomSendMessage(AcctRecord* acct, MessageRecord* msg)
{
    if (!acct || !msg)
        return;
    if (empty_text(acct->rexx_cust_s))
    {
        UtilsErrorNoteAsyncTitle("Missing Data", "Custom Send", "The Custom Send script data is empty.");
        return;
    }
    // One snapshot serves the whole send. From here on each path reaches send_done, whereas the
    // checks above return without it.
    CustomSendOps o = ops();
    status(o, acct, " Executing Custom Send...");
    if (filtered(o, acct, msg, 2))
        status(o, acct, " Message Sent Successfully");
    else if (char* file = MessageFilefile(msg, 1))
    {
        std::string path = script_path(file);
        std::free(file);
        // Starting at -1 keeps an exit code that was not filled in from reading as success.
        int exit_code = -1;
        int started = external_std_launch_rc(acct->rexx_cust_s, path.c_str(), nullptr, !acct->cust_s_bg, 0, 0,
                                             EXTERNAL_KIND_SCRIPT, &exit_code);
        if (started && exit_code == 0)
        {
            // The filter gets its second look, with mask 4, once the script has succeeded. If it
            // deals with the message, file_sent is skipped, so the message is not filed twice.
            if (!filtered(o, acct, msg, 4) && o.file_sent)
                o.file_sent(msg, acct->save_out, acct->true_del);
            status(o, acct, " Message Sent Successfully");
        }
        else if (started)
        {
            // The script did not deliver the message: it stays queued for the next send.
            log_vwrite(1, 4, "CustomSendMessage(%02d): script [%s] ended with [%d]; message kept in the Outbox [%s]",
                       UtilsThreadId(), acct->rexx_cust_s, exit_code, path.c_str());
            char text[128];
            std::snprintf(text, sizeof text, " Custom Send failed (exit code %d). Message queued", exit_code);
            status(o, acct, text);
        }
    }
    if (o.send_done)
        o.send_done("Custom Send");
}

void custom_send_thread(void* arg)
{
    AcctRecord* acct = static_cast<AcctRecord*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (acct && acct->outbox)
    {
        FolderLoadFolderMessages(acct->outbox);
        MessageRecord* next = nullptr;
        for (MessageRecord* m = acct->outbox->first_msg; m; m = next)
        {
            // Read before the send, because a sent message may be moved or deleted and m may then
            // no longer lead to its neighbour.
            next = m->next;
            if (m->status != kStatusDraft)
                CustomSendMessage(acct, m);
        }
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

int CustomSendStartThread(AcctRecord* acct)
{
    if (!acct)
        return 0;
    int tid = PlatBeginThread(custom_send_thread, kSendThreadStack, acct);
    return tid > 0 ? tid : 0;
}

void CustomFetch(AcctRecord* acct)
{
    if (!acct || !acct->cust_f)
        return;
    if (empty_text(acct->rexx_cust_f))
    {
        UtilsErrorNoteAsyncTitle("Missing Data", "Custom Fetch", "The Custom Fetch script data is empty.");
        return;
    }
    ExternalStdLaunch(acct->rexx_cust_f, nullptr, nullptr, !acct->cust_f_bg, 0, 0, EXTERNAL_KIND_SCRIPT);
}

void custom_dial_begin(AcctRecord* acct)
{
    if (!acct || !acct->beg_dial || empty_text(acct->rexx_beg_d))
        return;
    bool expected = false;
    // The flag is shared by all accounts. A call that finds it set returns at once, without
    // starting its program or waiting.
    if (!g_dial_in_progress.compare_exchange_strong(expected, true))
        return;
    // The pause follows only a successful launch and is made of one-second sleeps, so an interrupt
    // cuts it short. A dial_pause of 3 gives three sleeps, and 0 gives none.
    if (ExternalStdLaunch(acct->rexx_beg_d, nullptr, nullptr, !acct->beg_dial_bg, 1, 1, EXTERNAL_KIND_SCRIPT))
        for (int i = 0; i < acct->dial_pause; i++)
            if (DosSleep(1000) == ERROR_INTERRUPT)
                break;
    g_dial_in_progress = false;
}

void custom_dial_end(AcctRecord* acct)
{
    if (!acct || !acct->end_dial || empty_text(acct->rexx_end_d))
        return;
    ExternalStdLaunch(acct->rexx_end_d, nullptr, nullptr, !acct->end_dial_bg, 1, 0, EXTERNAL_KIND_SCRIPT);
}
