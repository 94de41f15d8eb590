// Local pick-up fetch: the account's pick-up directory is listed, and each message file in it
// is copied into the DropBox folder's directory, filed by receive processing and only then
// removed from the pick-up directory.
#include "transport/local_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/winops.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/filter.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "transport/acct_dispatch.h"
#include "transport/pop3.h"
#include "transport/script.h"

namespace {

enum class FileState
{
    Ready,
    NotPlain, // missing, a directory, a link, a device or a pipe
    Busy,     // modified within the quiet time
};

// "dir\name", with "/" when dir uses it.
std::string join_path(const char* dir, const std::string& name)
{
    return std::string(dir) + (std::strchr(dir, '/') ? "/" : "\\") + name;
}

bool same_inode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_content_stamp(const struct stat& a, const struct stat& b)
{
    return same_inode(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

FileState file_state(const std::string& path, struct stat* st)
{
    if (lstat(PlatPathResolve(path.c_str()).c_str(), st) != 0 || !S_ISREG(st->st_mode))
        return FileState::NotPlain;
    long long age = (long long)time(nullptr) - (long long)st->st_mtim.tv_sec;
    if (age < LOCAL_FETCH_QUIET_SECONDS && age > -LOCAL_FETCH_QUIET_SECONDS)
        return FileState::Busy;
    return FileState::Ready;
}

// The source opened without following a link, as a plain file: the copy reads exactly the file
// that was checked, even when the name is replaced meanwhile.
struct SourceFile
{
    int fd = -1;
    struct stat st = {};
    ~SourceFile()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string proc_path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

bool source_open(const std::string& path, SourceFile* src)
{
    std::string real = PlatPathResolve(path.c_str());
    struct stat link_st;
    if (lstat(real.c_str(), &link_st) != 0 || !S_ISREG(link_st.st_mode))
        return false;
    src->fd = open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (src->fd < 0)
        return false;
    return fstat(src->fd, &src->st) == 0 && S_ISREG(src->st.st_mode) && same_inode(src->st, link_st);
}

// Removes the source when its name still holds the file that was taken.
void remove_source(const std::string& path, const struct stat& taken)
{
    struct stat now;
    if (lstat(PlatPathResolve(path.c_str()).c_str(), &now) != 0 || !same_inode(now, taken))
    {
        log_vwrite(1, 3, "local_add_message: [%s] now names another file, which is left alone", path.c_str());
        return;
    }
    APIRET rc = FileDirFremoveRetry(path.c_str());
    if (rc != NO_ERROR)
        log_vwrite(1, 4, "local_add_message: The filed message [%s] could not be removed. rc [%lu]", path.c_str(),
                   (unsigned long)rc);
}

// Status " Last fetch: <date> at <time>", with " (N new)" when fresh is above 0.
void last_fetch_status(AcctRecord* acct, long fresh)
{
    char date[UTILS_DATETIME_TEXT_SIZE], tim[UTILS_DATETIME_TEXT_SIZE];
    UtilsFormatNow(date, tim);
    char text[300], with_count[340];
    std::snprintf(text, sizeof text, " Last fetch: %s at %s", date, tim);
    if (fresh > 0)
        std::snprintf(with_count, sizeof with_count, "%s (%ld new)", text, fresh);
    MainWinSetFetchStatus(fresh > 0 ? with_count : text, acct);
}

} // namespace

int LocalReceiveCode(uint32_t flags)
{
    // The POP3 table without the classifier's rows.
    switch (PopReceiveCode(flags & ~(0x800u | 0x200u | 0x1000u | 0x400u)))
    {
    case POP_GET_STOP:
        return LOCAL_ADD_FAILED;
    case POP_GET_DELETED:
        return LOCAL_ADD_NOT_TAKEN;
    case POP_GET_FILTERED:
        return LOCAL_ADD_FILTERED;
    case POP_GET_STATUS:
        return LOCAL_ADD_STATUS;
    default:
        return LOCAL_ADD_RECEIVED;
    }
}

void local_remove_filed(std::vector<LocalFiled>* held)
{
    if (!held)
        return;
    for (const LocalFiled& f : *held)
        remove_source(f.path, f.st);
    held->clear();
}

int local_add_message(AcctRecord* acct, const char* dir, const char* name, std::vector<LocalFiled>* held)
{
    if (!acct || !dir || !name || !*name)
        return LOCAL_ADD_FAILED;
    const char* dropbox = filedir_kind_dir(FDK_ACCT_DROPBOX, acct);
    char* target = dropbox && *dropbox ? FileDirUniqueFile(dropbox, "msg") : nullptr;
    if (!target)
    {
        log_vwrite(1, 5, "local_add_message: The account [%s] has no receiving folder directory",
                   acct->name ? acct->name : "");
        return LOCAL_ADD_NOT_TAKEN;
    }
    FileDirConvertSlashes(target, '/', nullptr);
    std::string src = join_path(dir, name);
    log_vwrite(4, 1, "local_add_message(%02d): Processing [%s]/[%s] as [%s]", UtilsThreadId(), dir, name, target);
    // The claimed target name goes again whenever the message is not filed.
    auto drop_target = [&](int r) {
        DosDelete(target);
        std::free(target);
        return r;
    };

    SourceFile source;
    if (!source_open(src, &source))
    {
        log_vwrite(1, 3, "local_add_message: [%s] is not a plain file; it stays", src.c_str());
        return drop_target(LOCAL_ADD_NOT_TAKEN);
    }
    uint64_t need = 2 * (uint64_t)source.st.st_size + ((uint64_t)g_global.volume_min_space << 20);
    if (!FileDirCheckDiskSpace(need, target))
        return drop_target(LOCAL_ADD_NOT_TAKEN);
    int err = FileDirFcopy(source.proc_path().c_str(), target);
    if (err)
    {
        log_io_error(err, "local_add_message", src.c_str());
        log_vwrite(1, 4, "local_add_message: [%s] was not moved to [%s]", src.c_str(), target);
        return drop_target(LOCAL_ADD_NOT_TAKEN);
    }
    // A writer that is still at work shows in the size or the modification time.
    struct stat after;
    if (fstat(source.fd, &after) != 0 || !same_content_stamp(after, source.st) ||
        FileDirFileSize(target) != (uint64_t)after.st_size)
    {
        log_vwrite(2, 3, "local_add_message: [%s] changed while it was taken; it stays for the next pick-up",
                   src.c_str());
        return drop_target(LOCAL_ADD_NOT_TAKEN);
    }

    MessageRecord* rec = nullptr;
    uint32_t bits = MessageReceiveProcess(acct, target, &rec, nullptr);
    int r = LocalReceiveCode(bits);
    if (r == LOCAL_ADD_FAILED && !rec)
    {
        log_vwrite(1, 3, "local_add_message: Receive processing failed [%#x]; [%s] stays", bits, src.c_str());
        return drop_target(r);
    }
    // Filed (a failure after the record was made leaves it in the receiving folder).
    if (held)
        held->push_back({src, source.st});
    else
        remove_source(src, source.st);
    std::free(target);
    return r;
}

void local_fetch(AcctRecord* acct)
{
    if (!acct)
        return;
    AcctStopTimer(acct);
    log_vwrite(2, 1, "local_fetch: acct [%s]", acct->name ? acct->name : "");
    MainWinMContEnableUpdate(0);
    __atomic_add_fetch(&acct->receiving_count, 1, __ATOMIC_SEQ_CST);
    AcctEnableStopTransfer(acct);
    CustomFetch(acct);
    FilterResetCounts(acct);

    const char* dir = acct->smtp_path ? acct->smtp_path : "";
    log_vwrite(4, 1, "SmtpFetch: checking dir [%s]", dir);
    long processed = 0, filtered = 0, not_taken = 0, failed = 0;
    // The index writes of what is filed are held back and done together; a pick-up file goes
    // once the flush that lists its message is done. A failed flush leaves the files in place
    // (their messages are in the folders, and the folders are written again later).
    bool batch = MessageReceiveBatchBegin(acct) == 1;
    std::vector<LocalFiled> held;
    auto flush = [&](bool end) {
        if (!batch || (end ? MessageReceiveBatchEnd() : MessageReceiveBatchFlush()))
        {
            local_remove_filed(&held);
            return true;
        }
        return false;
    };
    // The listing holds the directory as it was at its start (hidden files, a writer's
    // temporary names, are not listed); files that arrive later wait for the next pick-up.
    FileDirFind* find = nullptr;
    if (*dir)
        FileDirFindFirst(&find, dir, "*", FDF_FILES | FDF_READONLY);
    char name[CCHMAXPATH];
    while (find && FileDirFindNext(find, name, sizeof name))
    {
        if (__atomic_load_n(&acct->recv_stop, __ATOMIC_ACQUIRE))
        {
            log_vwrite(2, 1, "local_fetch: acct [%s] stopped; the rest waits", acct->name ? acct->name : "");
            break;
        }
        std::string path = join_path(dir, name);
        struct stat st;
        FileState state = file_state(path, &st);
        if (state != FileState::Ready)
        {
            log_vwrite(state == FileState::Busy ? 4 : 2, 1, "local_fetch: [%s] %s; it stays", path.c_str(),
                       state == FileState::Busy ? "is still being written" : "is not a plain file");
            continue;
        }
        if (acct->validate_rfc822 && !ParseIsThisAnEmail(path.c_str(), nullptr))
            continue;
        processed++;
        char text[64];
        std::snprintf(text, sizeof text, "Getting message %ld...", processed);
        MainWinSetFetchStatus(text, acct);
        switch (local_add_message(acct, dir, name, batch ? &held : nullptr))
        {
        case LOCAL_ADD_FAILED:
            failed++;
            break;
        case LOCAL_ADD_FILTERED:
        case LOCAL_ADD_STATUS:
            filtered++;
            break;
        case LOCAL_ADD_NOT_TAKEN:
            not_taken++;
            break;
        default:
            break;
        }
        // After a failed flush nothing more is taken; the end tries the writes again.
        if (MessageReceiveBatchAge() >= RECEIVE_BATCH_SECONDS && !flush(false))
            break;
    }
    FileDirFindClose(find);
    if (batch && !flush(true))
    {
        log_vwrite(1, 5, "local_fetch: acct [%s]: a folder index was not written; [%zu] picked-up files stay in [%s]",
                   acct->name ? acct->name : "", held.size(), dir);
        UtilsFyiBoxAsync("Fetch Mail Error", "The index of a folder that received mail could not be written. See the "
                                             "Log file for more information.\nThe messages it was to list stay in the "
                                             "pick-up folder.");
    }

    if (processed > 0)
        FolderShowFolderMessages(acct->inbox);
    MainWinMContEnableUpdate(1);
    // A failed message is neither new nor announced.
    last_fetch_status(acct, processed - filtered - not_taken - failed);
    if (processed - not_taken - failed > 0)
        MessageNewMailNotify(acct);
    if (acct->send_after_fetch)
        AcctSendMail(acct);
    AcctStartTimer(acct);
    log_vwrite(4, 1, "SmtpFetch: end");
    // The counts go last: once the fetch count is 0 the account may be closed or fetched again.
    __atomic_store_n(&acct->recv_stop, 0, __ATOMIC_RELEASE);
    __atomic_sub_fetch(&acct->receiving_count, 1, __ATOMIC_SEQ_CST);
    AcctEnableStopTransfer(acct);
    acct_fetch_release(acct);
}

void local_fetch_thread(void* arg)
{
    auto* acct = static_cast<AcctRecord*>(arg);
    EXCEPTIONREGISTRATIONRECORD reg = {};
    int xq = LoadExceptQ(&reg, "", "local_fetch_thread");
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    OSWinThreadAdd(0);
    local_fetch(acct);
    OSWinThreadRemove(0);
    if (hmq)
        WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    if (xq)
        DosUnsetExceptionHandler(&reg);
    acct_fetch_thread_leave(acct);
}

int LocalFetchStartThread(AcctRecord* acct)
{
    if (!acct)
        return 0;
    if (!acct_fetch_claim(acct))
        return 0;
    acct_fetch_thread_enter(acct);
    int tid = PlatBeginThread(local_fetch_thread, 128 * 1024, acct);
    if (tid <= 0)
    {
        acct_fetch_thread_leave(acct);
        log_vwrite(1, 5, "LocalFetchStartThread: acct [%s] - thread not started [%d]", acct->name ? acct->name : "",
                   tid);
        acct_fetch_release(acct);
        return 0;
    }
    return tid;
}
