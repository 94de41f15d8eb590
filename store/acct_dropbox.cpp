// Dropbox import at start-up.
#include "store/acct_dropbox.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/message.h"

namespace {

constexpr size_t kPathMax = 259;
constexpr int kUniqueTries = 10000;

std::atomic<AcctDropboxReceiveFn> g_receive{nullptr};

const char* text_of(const char* s)
{
    return s ? s : "";
}

// Names that the folder index could not hold (its field separator, line ends and other control
// bytes) are not taken in as messages.
bool index_safe_name(const char* name)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
        if (*p < 0x20 || *p == 0x7F || *p == 0xDE)
            return false;
    return true;
}

// The "*.msg" files of the dropbox as they are now; files that arrive later wait for the next
// start. A message that still has its fetch's receive file "<stem>.<tag>.rcv" beside it belongs
// to that fetch (or to the next one, when it was interrupted) and is left to it.
std::vector<std::string> dropbox_snapshot(const AcctRecord* acct)
{
    std::vector<std::string> names;
    if (!acct->dropbox_dir)
        return names;
    std::set<std::string> fetching;
    for (const std::string& r : FileDirListFiles(acct->dropbox_dir, ".rcv"))
        fetching.insert(r.substr(0, r.find('.')));
    for (const std::string& n : FileDirListFiles(acct->dropbox_dir, ".msg"))
        if (!fetching.count(n.substr(0, n.find('.'))))
            names.push_back(n);
    return names;
}

bool file_exists(const std::string& path)
{
    FILESTATUS3 st;
    return DosQueryPathInfo(path.c_str(), FIL_STANDARD, &st, sizeof st) == NO_ERROR &&
           !(st.attrFile & FILE_DIRECTORY);
}

// "<stem>-N<extension>" of a file name (the extension from its last dot, not a leading one).
std::string numbered_name(const std::string& name, int n)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

void reject_file(const AcctRecord* acct, const std::string& path)
{
    unsigned long long size = FileDirFileSize(path.c_str());
    std::string target;
    int err = acct_dropbox_move_aside(acct, path.c_str(), &target);
    char text[800];
    if (err == 0)
        std::snprintf(text, sizeof text, "Invalid Message file (size: %lld bytes) moved to [%s]", (long long)size,
                      target.c_str());
    else
    {
        std::snprintf(text, sizeof text, "Failed to move [%s] to [%s]", path.c_str(), target.c_str());
        log_vwrite(1, 5, "acct_check_dropbox_thread: %s", text);
    }
    UtilsFyiBoxAsync("Invalid Message in Dropbox", text);
}

void dropbox_import(AcctRecord* acct)
{
    std::vector<std::string> names = dropbox_snapshot(acct);
    if (names.empty())
        return;
    log_vwrite(2, 2, "acct_check_dropbox_thread: Messages found in Account [%s]/Dropbox", text_of(acct->name));
    char question[400];
    std::snprintf(question, sizeof question, "Messages are found in the Dropbox for Account [%s]. Process them now?",
                  text_of(acct->name));
    if (!UtilsAskOkCancel(UtilsMainFrame(), "Unprocessed Messages", question))
        return;
    AcctDropboxReceiveFn receive = g_receive.load();
    if (!receive)
        receive = MessageReceiveProcess;
    // The index writes are held back and done together, every few seconds and at the end.
    bool batch = MessageReceiveBatchBegin(acct) == 1;
    for (const std::string& name : names)
    {
        if (batch && MessageReceiveBatchAge() >= RECEIVE_BATCH_SECONDS)
            MessageReceiveBatchFlush(); // what fails is tried again at the next flush
        if (__atomic_load_n(&acct->recv_stop, __ATOMIC_ACQUIRE))
        {
            log_vwrite(2, 2, "acct_check_dropbox_thread: Account [%s] stopped; the rest waits in the Dropbox",
                       text_of(acct->name));
            break;
        }
        std::string path = std::string(text_of(acct->mail_store)) + "\\" + text_of(acct->dir) + "\\dropbox\\" + name;
        if (path.size() > kPathMax)
        {
            log_vwrite(1, 4, "acct_check_dropbox_thread: path too long, left in the Dropbox [%s]", path.c_str());
            continue;
        }
        // A fetch running meanwhile takes its own files out of the same directory.
        if (!file_exists(path))
        {
            log_vwrite(3, 2, "acct_check_dropbox_thread: [%s] is gone; skipped", path.c_str());
            continue;
        }
        UtilsStrBuf* why = UtilsStrBufCreate();
        bool message = index_safe_name(name.c_str()) && ParseIsThisAnEmail(path.c_str(), why);
        UtilsStrBufFree(why);
        if (message)
            receive(acct, path.c_str(), nullptr, nullptr);
        else
            reject_file(acct, path);
    }
    if (batch && !MessageReceiveBatchEnd())
        UtilsFyiBoxAsync("Dropbox Error", "The index of a folder that received mail from the Dropbox could not be "
                                          "written. See the Log file for more information.");
}

} // namespace

std::string acct_dropbox_reject_dir(const AcctRecord* acct)
{
    if (!acct)
        return std::string();
    return std::string(text_of(acct->mail_store)) + "\\" + text_of(acct->dir) + "\\rejected";
}

int acct_dropbox_move_aside(const AcctRecord* acct, const char* path, std::string* target)
{
    if (target)
        target->clear();
    if (!acct || !path || !*path)
        return EINVAL;
    std::string dir = acct_dropbox_reject_dir(acct);
    UtilsMkDir(PlatPathResolveNew(dir.c_str()).c_str());
    std::string name = FileDirFileName(path);
    std::string dst;
    int err = 0;
    // The name is claimed by an exclusive create before the move replaces the empty claim.
    for (int n = 0; n <= kUniqueTries; n++)
    {
        dst = dir + "\\" + (n == 0 ? name : numbered_name(name, n));
        FILE* claim = PlatFopen(dst.c_str(), "wbx");
        if (claim)
        {
            std::fclose(claim);
            err = 0;
            break;
        }
        err = errno ? errno : EIO;
        if (err != EEXIST)
            break;
    }
    if (target)
        *target = dst;
    if (err)
        return err;
    err = FileDirFmove(path, dst.c_str());
    if (err)
        DosDelete(dst.c_str());
    return err;
}

void AcctDropboxSetReceiveFn(AcctDropboxReceiveFn fn)
{
    g_receive.store(fn);
}

void acct_check_dropbox_thread(void* arg)
{
    auto* acct = static_cast<AcctRecord*>(arg);
    EXCEPTIONREGISTRATIONRECORD reg = {};
    int xq = LoadExceptQ(&reg, "", "acct_check_dropbox_thread");
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (acct)
    {
        // Counted as receiving from the start: the account's records outlive a shutdown that
        // comes while the question is open, re-indexing waits, and a stop ends the import.
        __atomic_add_fetch(&acct->receiving_count, 1, __ATOMIC_SEQ_CST);
        dropbox_import(acct);
        __atomic_sub_fetch(&acct->receiving_count, 1, __ATOMIC_SEQ_CST);
    }
    if (hmq)
        WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    if (xq)
        DosUnsetExceptionHandler(&reg);
}
