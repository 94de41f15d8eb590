// Receive processing of one fetched message file: the REXX receive exit, the record in the
// receiving folder, the fax hand-off, the two filter passes, the address-book whitelist and the
// spam classifier with its actions, and the move into the Inbox; the new-mail notice.
//
// Its result bits are RECV_* (store/message.h).
//
// Success is reported only once the message file is on disk (file and folder synced) and the
// index of the folder that holds it is written, so a fetcher may delete the server copy then.
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "address/addrresolve.h"
#include "core/datetime.h"
#include "core/filedir.h"
#include "core/icons.h"
#include "core/ipc.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/sound.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "core/winops.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/decode.h"
#include "format/flowed.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "platform/prf/prf.h"
#include "store/acct.h"
#include "store/classify.h"
#include "store/external.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/message_list.h"
#include "store/message_move.h"
#include "store/sendq.h"

namespace {

constexpr long kExitMutexWait = 15000;

// The open receive batch of a thread: folders whose index writes were held back and
// directories whose entries were not flushed yet.
struct ReceiveBatch
{
    AcctRecord* acct;
    std::vector<FolderRecord*> folders;
    std::vector<FolderRecord*> data; // folders whose folder.ini is written at the flush
    std::vector<std::string> dirs;
    std::chrono::steady_clock::time_point since;
    std::string synced; // a file whose text its fetcher flushed just now
};

thread_local ReceiveBatch* t_batch = nullptr;

// The batch's age counts from the first thing it holds back after a flush.
void batch_touch()
{
    if (t_batch->folders.empty() && t_batch->dirs.empty())
        t_batch->since = std::chrono::steady_clock::now();
}

// Remembers the directory of a filed message file: its entry reaches the disk at the flush.
void batch_add_dir(const char* file_path)
{
    std::string dir = PlatPathResolve(file_path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    batch_touch();
    if (std::find(t_batch->dirs.begin(), t_batch->dirs.end(), dir) == t_batch->dirs.end())
        t_batch->dirs.push_back(dir);
}

// The classifier replaced the file: header cache, size and attachment index are read again,
// so the second filter pass sees the file as it is now.
void refresh_from_file(MessageRecord* msg, const char* path)
{
    message_free_header_cache(msg);
    MessageExtra* x = message_extra(msg);
    if (x && ParseHeaderCacheCreate(&x->header_cache))
        ParseMsgheaderFromFile(msg, path);
    uint64_t bytes = FileDirFileSize(path);
    char size_text[32];
    UtilsFormatSizeK((long long)bytes, size_text, sizeof size_text);
    message_set_text(msg, &msg->size_text, size_text);
    message_set_text(msg, &msg->attach_index, "");
    msg->file_size = 0;
    if (char* index = ParseRebuildAttachIndex(msg))
    {
        message_set_text(msg, &msg->attach_index, index);
        std::free(index);
    }
    msg->file_size = msg->attach_index && *msg->attach_index ? bytes : 0;
}

// 1 when the first address of the From header is an e-mail address of the address books.
int sender_whitelisted(MessageRecord* msg)
{
    const char* from = ParseGetCachedHeader(msg, "FROM");
    if (!from || !*from)
        return 0;
    NameAndId* list = ParseMakeNameAndIdList(from);
    int known = 0;
    if (list && list->address && *list->address)
        known = AddrIsKnown(list->address, ADDR_KNOWN_EMAIL) ? 1 : 0;
    ParseFreeNameAndIdList(&list);
    return known;
}

// Runs the account's REXX receive exit on the file: false when it did not start.
bool run_receive_exit(AcctRecord* acct, const char* path)
{
    SemRecord* mutex = nullptr;
    bool held = false;
    if (g_global.rexxserializeincoming)
    {
        mutex = MessageModuleMutex();
        held = mutex && MutexAcquire(mutex, kExitMutexWait) == SEM_RC_DONE;
    }
    const char* exit = acct->rexx_recv ? acct->rexx_recv : "";
    int code = -1;
    int tid = 0;
    if (*exit)
    {
        std::string command = std::string("\"") + exit + "\"";
        tid = external_std_launch_rc(command.c_str(), path, nullptr, acct->recv_bg ? 0 : 1, 0, 0,
                                     EXTERNAL_KIND_SCRIPT, &code);
    }
    if (held)
        MutexRelease(mutex);
    return tid != 0 && code != -1;
}

bool file_exists(const char* path)
{
    return access(PlatPathResolve(path).c_str(), F_OK) == 0;
}

// Text without double quotes and percent signs (a value inside a quoted argument of a command
// text, which must stay one argument).
std::string unquoted(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; p++)
        if (*p != '"' && *p != '%')
            out += *p;
    return out;
}

// The attachment's own file name as a plain name inside one folder.
std::string plain_file_name(const char* name)
{
    std::string base = FileDirFileName(name ? name : "");
    std::string out;
    for (unsigned char c : base)
        out += c < 0x20 || c == '"' || c == '%' || c == '/' || c == '\\' || c == ':' ? '_' : (char)c;
    if (out.empty() || out == "." || out == "..")
        out = "fax.dat";
    return out;
}

} // namespace

int MessageReceiveAsFAX(MessageRecord* msg, const char* path)
{
    log_vwrite(4, LOG_TYPE_INFO, "MessageReceiveAsFAX(%02d)", UtilsThreadId());
    if (!msg || !path || !msg->subject || !strcasestr(msg->subject, "EMAIL FAX"))
        return 0;
    log_vwrite(4, LOG_TYPE_INFO, "MessageReceiveAsFAX: FAX");
    char ini[260] = "";
    if (!PrfQueryProfileString(HINI_USERPROFILE, "Fax", "Ini", "", ini, sizeof ini) || !ini[0])
    {
        log_vwrite(1, LOG_TYPE_FATAL, "MessageReceiveAsFAX: Could not find FAX entry [Fax/Ini] in OS2.INI");
        return 0;
    }
    FILE* f = PlatFopen(ini, "r");
    if (!f)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "MessageReceiveAsFAX: Could not find FAX local INI file [%s]", ini);
        return 0;
    }
    char line[261];
    char exe_dir[261] = "";
    while (std::fgets(line, sizeof line, f))
        if (std::strstr(line, "ExeDir"))
        {
            const char* at = std::strstr(line, "ExeDir,");
            if (at)
                std::sscanf(at, "ExeDir,%260s", exe_dir);
            break;
        }
    std::fclose(f);
    std::string program = std::string(exe_dir) + "FxRcv.exe";
    if (!file_exists(program.c_str()))
    {
        std::string plain = std::string(exe_dir) + "FxRcv";
        if (!file_exists(plain.c_str()))
        {
            log_vwrite(1, LOG_TYPE_FATAL, "MessageReceiveAsFAX: Could not find FAX executable [%s]", program.c_str());
            return 0;
        }
        program = plain;
    }
    const char* from = ParseGetCachedHeader(msg, "FROM");
    if (!from || !*from)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "MessageReceiveAsFAX: No FROM address in message [%s]", path);
        return 0;
    }
    NameAndId* list = ParseMakeNameAndIdList(from);
    if (!list || !list->address || !*list->address)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "MessageReceiveAsFAX: FROM address(es) invalid [%s]", path);
        ParseFreeNameAndIdList(&list);
        return 0;
    }
    std::string from_name = unquoted(list->name);
    std::string from_addr = unquoted(list->address);
    ParseFreeNameAndIdList(&list);

    AttachInfo* info = AssocAttachInfoCreate(nullptr);
    if (!info)
        return 0;
    const char* cursor = nullptr;
    char* shown = ParseMIMEFindFirstAttachment(&cursor, info, msg, path);
    if (!shown)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "MessageReceiveAsFAX: Could not find FAX attachment");
        AssocAttachInfoFree(info);
        return 0;
    }
    std::free(shown);
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    std::string temp_dir = temp && *temp ? temp : ".";
    std::string name = plain_file_name(info->file_name ? info->file_name : info->display_name);
    std::string out = temp_dir + "/" + name;
    int was = DecodeSetInteractive(0);
    if (DecodeFile(info, path, out.c_str(), 0) == DECODE_DONE)
        FormatFlowedDeflow(info, out.c_str());
    DecodeSetInteractive(was);
    AssocAttachInfoFree(info);

    LaunchRecord* launch = ExternalLaunchCreate(nullptr, nullptr);
    if (!launch)
        return 0;
    // Every outside value is one argument: quotes are dropped from them and the name is plain.
    char args[2048];
    std::snprintf(args, sizeof args, "-rcvd \"%s/%s\" \"%s <%s>\" \"Fax Delivered VIA E-Mail (%s)\"", temp_dir.c_str(),
                  name.c_str(), from_name.c_str(), from_addr.c_str(), VersionGetProductName());
    AssocRecord* a = launch->association;
    UtilsStrReplace(&a->executable, ("\"" + program + "\"").c_str());
    UtilsStrReplace(&a->arguments, args);
    UtilsStrReplace(&a->working_dir, ".");
    if (!ExternalLaunchStartThread(launch))
        return 0;
    return 1;
}

uint32_t message_classify_action(AcctRecord* acct, FolderRecord* source, FolderRecord* target, MessageRecord* msg,
                                 int action)
{
    if (!acct || !source || !msg)
        return 0;
    if (action == 2)
    {
        if (!target)
            return 0;
        MessageMoveMessage(MessageBuildList(nullptr, msg, 0), source, target, 0);
        // A move that did not happen leaves the message on its way to the Inbox.
        if (msg->folder != target)
            return 0;
        target->dirty = 1;
        return RECV_LEFT | RECV_MOVED | (target == acct->trash ? (uint32_t)RECV_TRASH : 0u);
    }
    if (action == 3)
    {
        if (!MessageDeleMessage(MessageBuildList(nullptr, msg, 0), 0, 0, 0, acct->true_del ? 1 : 0))
            return 0;
        return RECV_LEFT | RECV_DELETED | (acct->true_del ? 0u : (uint32_t)RECV_TRASH);
    }
    return 0;
}

uint32_t message_process_classify(AcctRecord* acct, FolderRecord* folder, MessageRecord* msg, int result)
{
    if (!acct || !folder || !msg)
        return 0;
    uint32_t bits = 0;
    int action = 0;
    if (result == CLASSIFY_SPAM)
    {
        MessageSetStatList(MessageBuildList(nullptr, msg, 0), MSG_STATUS_SPAM);
        if (acct->bogo_action_add_subject == 1)
        {
            std::string subject = std::string(acct->bogo_subj_text ? acct->bogo_subj_text : "") + " " +
                                  (msg->subject ? msg->subject : "");
            message_release_display(msg);
            message_set_text(msg, &msg->subject, subject.c_str());
            message_forget_norm_subject(msg);
            message_set_display(msg);
        }
        action = acct->bogo_action_spam;
        bits = message_classify_action(acct, folder, FolderFindById(acct->first_folder, acct->bogo_folder_spam), msg,
                                       action) |
               RECV_SPAM;
    }
    else if (result == CLASSIFY_UNSURE)
    {
        MessageSetStatList(MessageBuildList(nullptr, msg, 0), MSG_STATUS_GOOD);
        action = acct->bogo_action_unsure;
        bits = message_classify_action(acct, folder, FolderFindById(acct->first_folder, acct->bogo_folder_unsure), msg,
                                       action) |
               RECV_UNSURE;
    }
    log_vwrite(4, LOG_TYPE_INFO, "message_process_classify: action [%d], filter result [%#x]", action, bits);
    return bits;
}

uint32_t MessageReceiveProcess(AcctRecord* acct, const char* path, MessageRecord** out, int* delete_server)
{
    log_vwrite(4, LOG_TYPE_INFO, "MessageReceiveProcess(%02d): enter", UtilsThreadId());
    if (out)
        *out = nullptr;
    if (!acct || !path || FileDirFileSize(path) == 0)
        return RECV_FAILED;
    FolderRecord* dropbox = acct->dropbox;
    if (!dropbox)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "MessageReceiveProcess: The account has no receiving folder. [%s]", path);
        return RECV_FAILED;
    }
    if (acct->recv_exit && !run_receive_exit(acct, path))
    {
        log_vwrite(1, LOG_TYPE_NOTICE, "MessageReceiveProcess: The REXX exit did not launch. [%s]",
                   acct->rexx_recv ? acct->rexx_recv : "");
        return RECV_EXIT_FAILED;
    }
    if (!file_exists(path))
    {
        log_vwrite(1, LOG_TYPE_WARNING, "MessageReceiveProcess: The target message file does not exist. [%s]", path);
        return RECV_FAILED;
    }
    // The text is on the disk before any index lists the file.
    bool flushed = t_batch && !acct->recv_exit && !t_batch->synced.empty() && t_batch->synced == path;
    if (t_batch)
        t_batch->synced.clear();
    if (!flushed && PlatSyncFile(path, false) != 0)
    {
        log_io_error(errno, "MessageReceiveProcess", path);
        return RECV_FAILED;
    }
    struct stat synced {};
    bool have_synced = stat(PlatPathResolve(path).c_str(), &synced) == 0;
    MessageRecord* msg = MessageCreateMessage(dropbox, path, nullptr);
    if (!msg)
    {
        log_vwrite(1, LOG_TYPE_FATAL, "MessageReceiveProcess: Failed to create a message object using [%s]", path);
        return RECV_FAILED;
    }
    // Reserved while the filters and moves below use it: the main thread may delete it meanwhile.
    struct Hold
    {
        MessageRecord* m;
        ~Hold() { message_release(m); }
    } hold{msg};
    message_reserve(msg);
    message_insert(dropbox, msg, nullptr);
    MessageReceiveAsFAX(msg, path);

    int dele = delete_server ? *delete_server : 0;
    uint32_t result = FilterMessage(msg, FILTER_MASK_IN_PRE, &dele);
    if (!(result & (RECV_LEFT | RECV_STOP_FILTERING)) && acct->bogo_enable)
    {
        int whitelisted = 0;
        if (acct->addrbook_whitelist)
        {
            whitelisted = sender_whitelisted(msg);
            log_vwrite(4, LOG_TYPE_INFO, "MessageReceiveProcess: is whitelisted [%d]", whitelisted);
        }
        if (!whitelisted)
        {
            int verdict = ClassifyMailClassify(acct, path);
            if (verdict >= CLASSIFY_SPAM && verdict <= CLASSIFY_UNSURE)
                refresh_from_file(msg, path);
            msg->index_valid = 0;
            result |= message_process_classify(acct, dropbox, msg, verdict);
        }
    }
    if (!(result & (RECV_LEFT | RECV_STOP_FILTERING)))
    {
        int local = 0;
        result |= FilterMessage(msg, FILTER_MASK_IN_POST, &local);
        if (local == 1)
            dele = 1;
    }
    if (delete_server)
        *delete_server = dele == 1 || *delete_server == 1 ? 1 : 0;

    // The record lives on unless it was deleted, or it left without being moved (its file had
    // vanished and the record went with it). One that is still in the receiving folder goes
    // to the Inbox, also when an action said it moved the message but the move did not happen.
    bool alive = !(result & RECV_DELETED) && (!(result & RECV_LEFT) || (result & RECV_MOVED));
    if ((result & RECV_LEFT) && alive && msg->folder == dropbox)
    {
        log_vwrite(1, LOG_TYPE_WARNING, "MessageReceiveProcess: The message is still in the receiving folder. [%s]",
                   path);
        result &= ~(RECV_LEFT | RECV_TRASH | RECV_MOVED | RECV_MOVED_SPAM | RECV_MOVED_DUBIOUS);
    }
    if (!(result & RECV_LEFT))
    {
        FolderRecord* inbox = acct->inbox;
        if (inbox)
            MessageMoveMessage(MessageBuildList(nullptr, msg, 0), dropbox, inbox, 0);
        if (!inbox || msg->folder != inbox)
        {
            char text[256];
            std::snprintf(text, sizeof text,
                          "Failed to move the message from [%s] to [%s]. See the Log file for more information.\n"
                          "Filename [%s]",
                          dropbox->name ? dropbox->name : "", inbox && inbox->name ? inbox->name : "", path);
            UtilsFyiBoxAsync("Fetch Mail Error", text);
            result |= RECV_FAILED;
        }
    }
    if (alive && !(result & RECV_FAILED))
    {
        // The file where it was filed, and its folder's entry, are on disk before success.
        int found = 0;
        char* final_path = MessageFilefileStat(msg, nullptr, &found);
        // A file unchanged since it was flushed needs only its folder's entry flushed.
        struct stat now {};
        bool unchanged = final_path && have_synced && stat(PlatPathResolve(final_path).c_str(), &now) == 0 &&
                         now.st_dev == synced.st_dev && now.st_ino == synced.st_ino &&
                         now.st_size == synced.st_size && now.st_mtim.tv_sec == synced.st_mtim.tv_sec &&
                         now.st_mtim.tv_nsec == synced.st_mtim.tv_nsec;
        if (final_path && found == 1)
        {
            int rc = 0;
            if (!t_batch)
                rc = PlatSyncFile(final_path, true, unchanged);
            else
            {
                // In a receive batch the folder entry reaches the disk at the batch's flush.
                batch_add_dir(final_path);
                if (!unchanged)
                    rc = PlatSyncFile(final_path, false);
            }
            if (rc != 0)
            {
                log_io_error(errno, "MessageReceiveProcess", final_path);
                result |= RECV_FAILED;
            }
        }
        std::free(final_path);
    }
    TrayUpdateText();
    if (out && alive)
        *out = msg;
    log_vwrite(4, LOG_TYPE_INFO, "MessageReceiveProcess(%02d): leave. filtval (action) [%#x]", UtilsThreadId(), result);
    return result;
}

void MessageNewMailNotify(AcctRecord* acct)
{
    if (g_ipc_inbox_block)
        *static_cast<volatile uint32_t*>(g_ipc_inbox_block) = 1;
    SoundNewMail(acct);
    HWND frame = g_hwnd_main_frame;
    if (frame && (WinQueryWindowULong(frame, QWL_STYLE) & WS_MINIMIZED))
    {
        PlatBeginThread(TrayFlashThread, 32 * 1024, nullptr);
        WinSendMsg(frame, WM_SETICON, MPFROMP(IconsGet(54)), MPVOID);
        WinInvalidateRect(frame, nullptr, TRUE);
    }
}

bool message_receive_batch_holds(const FolderRecord* f)
{
    return t_batch && f && std::find(t_batch->folders.begin(), t_batch->folders.end(), f) != t_batch->folders.end();
}

bool message_receive_batch_defer(FolderRecord* f)
{
    if (!t_batch || !f || f->id == FOLDER_ID_DROPBOX || f->acct != t_batch->acct)
        return false;
    f->dirty = 1;
    batch_touch();
    if (std::find(t_batch->folders.begin(), t_batch->folders.end(), f) == t_batch->folders.end())
        t_batch->folders.push_back(f);
    return true;
}

bool message_receive_batch_defer_data(FolderRecord* f)
{
    if (!message_receive_batch_holds(f))
        return false;
    if (std::find(t_batch->data.begin(), t_batch->data.end(), f) == t_batch->data.end())
        t_batch->data.push_back(f);
    return true;
}

int MessageReceiveBatchBegin(AcctRecord* acct)
{
    if (t_batch || !acct)
        return 0;
    t_batch = new ReceiveBatch;
    t_batch->acct = acct;
    t_batch->since = std::chrono::steady_clock::now();
    return 1;
}

int MessageReceiveBatchFlush(void)
{
    if (!t_batch)
        return 1;
    int ok = 1;
    std::vector<FolderRecord*> pending, failed;
    pending.swap(t_batch->folders); // written now, not held back any more
    for (FolderRecord* f : pending)
    {
        f->dirty = 1;
        if (!folder_save_folder_messages(f))
        {
            log_vwrite(1, LOG_TYPE_FATAL, "MessageReceiveBatchFlush: index of [%s] not written; it stays dirty",
                       f->path ? f->path : "");
            failed.push_back(f);
            ok = 0;
        }
    }
    std::vector<FolderRecord*> data;
    data.swap(t_batch->data);
    for (FolderRecord* f : data)
        folder_write_folder_data(f); // its writer logs a failure (as when written at once)
    for (const std::string& dir : t_batch->dirs)
        if (int rc = PlatSyncFile(dir.c_str(), false); rc != 0)
        {
            log_io_error(rc, "MessageReceiveBatchFlush", dir.c_str());
            ok = 0;
        }
    // What failed is tried again at the next flush.
    t_batch->folders = failed;
    if (ok)
        t_batch->dirs.clear();
    t_batch->since = std::chrono::steady_clock::now();
    return ok;
}

int MessageReceiveBatchEnd(void)
{
    if (!t_batch)
        return 1;
    int ok = MessageReceiveBatchFlush();
    delete t_batch;
    t_batch = nullptr;
    return ok;
}

void MessageReceiveBatchSynced(const char* path)
{
    if (t_batch)
        t_batch->synced = path ? path : "";
}

double MessageReceiveBatchAge(void)
{
    if (!t_batch || (t_batch->folders.empty() && t_batch->dirs.empty()))
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t_batch->since).count();
}
