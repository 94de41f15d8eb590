// Command line, mail store and request files.
//
// Paths are kept in their Linux form ("/" separators, absolute); the mail store becomes the
// process's current directory, so the request files, CORVEL.INI, the log and mua.mtx resolve
// there. All of this runs before the logger starts: failures show message boxes and write
// only the argument log and the trace file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <vector>

#include "core/cmdline.h"
#include "core/filedir.h"
#include "core/ipc.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/version.h"
#include "platform/dos/dos.h"
#include "platform/prf/prf.h"

// Turns the program's arguments into start-up options and request files, settles which directory
// is the mail store, and decides whether this process may run there. corvel_setup_workdir fixes
// the order of the first part: parsing comes first because a cwd option moves the process, then
// the base paths, the tool paths derived from the store, and the check that may ask the user to
// create it. Later steps prepare the temporary directory, take the store's lock or pass a mailto
// request to its holder, and clean up. Results are shared through g_cmdline and g_dirs, while
// request files are found by relative name.
CorvelCmdLine g_cmdline;
CorvelDirs g_dirs;

namespace {

constexpr const char* kInitTitle = "Program Initialization";
constexpr size_t kMailtoMax = 255;

// ---------------------------------------------------------------------------------------------
// Small helpers

std::string current_dir()
{
    // The query gives the path without its leading slash, so one is put in front. On overflow len
    // holds the size to retry with, and any other failure reads as the root.
    std::vector<char> dir(4096);
    ULONG len = (ULONG)dir.size();
    APIRET rc = DosQueryCurrentDir(0, dir.data(), &len);
    if (rc == ERROR_BUFFER_OVERFLOW)
    {
        dir.resize(len);
        rc = DosQueryCurrentDir(0, dir.data(), &len);
    }
    return rc == NO_ERROR ? "/" + std::string(dir.data()) : std::string("/");
}

std::string join(const std::string& dir, const char* name)
{
    // An empty dir leaves the name relative, and a dir ending in a slash gets no second one: "/"
    // and "tools" give "/tools".
    if (dir.empty())
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The directory without its last component ("/" for a directory just below the root); the
// directory itself when it has no component to drop.
std::string parent_of(const std::string& dir)
{
    // "/home/mail" gives "/home" and "/mail" gives "/". A trailing slash counts as the last
    // separator, so "/a/b/" would only become "/a/b".
    size_t s = dir.find_last_of('/');
    if (s == std::string::npos)
        return dir;
    return s == 0 ? std::string("/") : dir.substr(0, s);
}

// A path that is null, empty, missing or cannot be queried is neither a file nor a directory: the
// answer is false whichever kind is asked for.
bool path_is(const char* path, bool directory)
{
    FILESTATUS3 st;
    if (!path || !*path || DosQueryPathInfo(path, FIL_STANDARD, &st, sizeof st) != NO_ERROR)
        return false;
    return ((st.attrFile & FILE_DIRECTORY) != 0) == directory;
}

bool file_exists(const char* path)
{
    return path_is(path, false);
}

bool dir_exists(const std::string& path)
{
    return path_is(path.c_str(), true);
}

void set_text(char** place, const std::string& text)
{
    UtilsStrReplace(place, text.c_str());
}

// Two separators at the start: a network (UNC) name.
bool is_unc(const char* dir)
{
    return dir && (dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/');
}

// A directory as typed or stored, made absolute against base and without "." and ".." steps.
std::string absolute_dir(const char* text, const std::string& base)
{
    // With base "/home/u/mail", the text "../arch/" is joined to "/home/u/mail/../arch/",
    // normalized to "/home/u/arch/" and returned as "/home/u/arch". The steps are removed from the
    // text alone, so links are not resolved and the directory need not exist.
    std::string p = PlatPathTranslate(text);
    if (p.empty())
        return base;
    if (p[0] != '/')
        p = join(base, p.c_str());
    std::string n = std::filesystem::path(p).lexically_normal().string();
    // Normalizing keeps a trailing slash, which would make the path differ from what current_dir
    // returns for the same place. The size test keeps the root itself as "/".
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

// The names are relative, so this clears the current directory only. It runs at the start of
// parsing and again after a cwd change, so that requests left by an earlier start are not taken
// for new ones.
void delete_request_files()
{
    DosDelete(CMDLINE_MAILTO_FILE);
    DosDelete(CMDLINE_ATTACH_FILE);
    DosDelete(CMDLINE_MSG_FILE);
}

// Appends text and a line end to a request file (text mode); false when it cannot be written.
bool append_line(const char* file, const std::string& text)
{
    FILE* fp = PlatFopen(file, "a");
    if (!fp)
        return false;
    bool ok = std::fputs(text.c_str(), fp) >= 0 && std::fputc('\n', fp) != EOF;
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, because buffered text may only fail to reach the disk at the close.
    return std::fclose(fp) == 0 && ok;
}

bool write_text(const char* file, const char* text)
{
    FILE* fp = PlatFopen(file, "w");
    if (!fp)
        return false;
    bool ok = std::fputs(text, fp) >= 0;
    return std::fclose(fp) == 0 && ok;
}

std::string os_error(long code)
{
    char buf[256];
    std::string text = UtilsOSErrorString(code, buf, sizeof buf);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A text of at most max bytes that does not end inside a UTF-8 character.
std::string cut_text(const char* text, size_t max)
{
    size_t n = std::strlen(text);
    if (n <= max)
        return text;
    n = max;
    // text[n] is the first byte to be dropped. While it is a continuation byte the cut moves back,
    // until the lead byte is dropped as well. With max 4 and "abc" followed by a two-byte
    // character and "d", byte 4 is a continuation, so n becomes 3 and "abc" is returned.
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
        n--;
    return std::string(text, n);
}

void box(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void box(const char* fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    // A message longer than 511 bytes is cut, so long paths may lose the end of the text.
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    UtilsErrorBoxTitle(kInitTitle, msg, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The argument log: crv-args.log in the TMP (else TEMP) directory, made anew each start. That
// directory may be shared, so the file is opened without following a link, and only a plain
// file of this user is written (mode 0600).

class ArgLog
{
public:
    ArgLog()
    {
        // Without either variable, or when a check below fails, fp_ stays null and put does
        // nothing. The log is optional and never stops the start.
        const char* dir = std::getenv("TMP");
        if (!dir || !*dir)
            dir = std::getenv("TEMP");
        if (!dir || !*dir)
            return;
        std::string path = join(PlatPathTranslate(dir), "crv-args.log");
        // O_TRUNC is left out on purpose: the file must not be emptied before the checks below
        // have shown whose it is.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0)
            return;
        struct stat st;
        // The checks use the open descriptor, not the path, so they hold for the very file that is
        // written. A link count of 1 rules out a file that also has another name elsewhere.
        bool own = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
        // The mode given to open applies only to a newly created file, so an existing one with
        // group or other bits is narrowed to 0600 here.
        if (own && ftruncate(fd, 0) == 0 && ((st.st_mode & 077) == 0 || fchmod(fd, 0600) == 0))
            fp_ = fdopen(fd, "w");
        // Once fdopen succeeds the stream owns the descriptor and the destructor closes both. In
        // the other cases it is still open on its own and is closed here.
        if (!fp_)
            close(fd);
    }
    ~ArgLog()
    {
        if (fp_)
            std::fclose(fp_);
    }
    // A copy would hold the same stream and close it a second time.
    ArgLog(const ArgLog&) = delete;
    ArgLog& operator=(const ArgLog&) = delete;

    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!fp_)
            return;
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(fp_, fmt, ap);
        va_end(ap);
    }

private:
    FILE* fp_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Options

enum Opt
{
    OPT_DEBUG,
    OPT_LOG,
    OPT_ACCT,
    OPT_CWD,
    OPT_FETCH_ALL,
    OPT_SEND_QUEUED,
    OPT_DISABLE_FETCH,
    OPT_MIN,
    OPT_SEND_SHUTDOWN,
    OPT_NICE_SEND,
    OPT_MSG,
};

struct OptionDef
{
    const char* name;
    Opt opt;
    // When true, the argument after the option is consumed as its value, whatever it looks like.
    bool takes_value;
};

// Names are stored without their leading "-" or "/". Several names may share one Opt, as "f" and
// "fetch-all" do, so a new alias needs only a row here.
const OptionDef kOptions[] = {
    {"d", OPT_DEBUG, false},
    {"log", OPT_LOG, true},
    {"a", OPT_ACCT, true},
    {"s", OPT_ACCT, true},
    {"cwd", OPT_CWD, true},
    {"f", OPT_FETCH_ALL, false},
    {"fetch-all", OPT_FETCH_ALL, false},
    {"send-queued", OPT_SEND_QUEUED, false},
    {"disable-fetch", OPT_DISABLE_FETCH, false},
    {"min", OPT_MIN, false},
    {"send-shutdown", OPT_SEND_SHUTDOWN, false},
    {"nice-send", OPT_NICE_SEND, false},
    {"msg", OPT_MSG, true},
};

const OptionDef* find_option(const char* name)
{
    // The whole name must match, ignoring case: "FETCH-ALL" is found, "fetch" is not.
    for (const OptionDef& d : kOptions)
        if (strcasecmp(d.name, name) == 0)
            return &d;
    return nullptr;
}

// The level of the option log: a number 0 to 4, else -1.
int log_level(const char* text)
{
    // The first character is tested before the second, so an empty text is not read past its end.
    // "3" gives 3, while "10" fails on its second character.
    if (!text[0] || text[1] || text[0] < '0' || text[0] > '4')
        return -1;
    return text[0] - '0';
}

// cwd: change to the directory (when it is not the current one already); the option is the
// directory in its absolute form (the current directory after a change).
void option_cwd(const char* value, std::string* remembered, StartupOptions* o, ArgLog* alog)
{
    std::string dir = value;
    // A UNC name is stored as typed and no change is tried, so that check_mail_store can recognize
    // it and tell the user.
    if (!is_unc(value))
    {
        // Relative values build on the directory reached so far, so a second cwd option starts
        // from where the first one led.
        dir = absolute_dir(value, *remembered);
        if (dir != *remembered)
        {
            APIRET rc = DosSetCurrentDir(dir.c_str());
            if (rc == NO_ERROR)
            {
                // The request names now mean files in the new directory, which parse_args has not
                // cleared yet.
                delete_request_files();
                *remembered = current_dir();
                // The system's own form of the path is taken, so that later comparisons with
                // current_dir agree.
                dir = *remembered;
            }
            else
                alog->put("[err %d]-[%s] Could not change to directory [%s]\n", (int)rc, os_error((long)rc).c_str(),
                          dir.c_str());
        }
        else
            dir = *remembered;
    }
    // The option is recorded even when the change failed. check_mail_store can then try to create
    // that directory or offer it to the user.
    set_text(&o->workdir, dir);
}

void apply_option(const OptionDef& def, const char* value, std::string* remembered, StartupOptions* o,
                  ArgLog* alog)
{
    // value is null for options whose takes_value is false, so only the cases for the others may
    // use it.
    switch (def.opt)
    {
    case OPT_DEBUG:
        o->debug = 1;
        break;
    case OPT_LOG:
        // An invalid level leaves the earlier setting as it was.
        if (int level = log_level(value); level >= 0)
            o->log_level = level;
        break;
    case OPT_ACCT:
        // The account is kept twice: in the options for this process, and in g_cmdline for
        // send_mailto_request, which does not see the options. If it is given more than once, the
        // last one wins.
        UtilsStrReplace(&o->target_acct, value);
        UtilsStrReplace(&g_cmdline.request_acct, value);
        break;
    case OPT_CWD:
        option_cwd(value, remembered, o, alog);
        break;
    case OPT_FETCH_ALL:
        o->fetch_all = 1;
        break;
    case OPT_SEND_QUEUED:
        o->send_queued = 1;
        break;
    case OPT_DISABLE_FETCH:
        o->disable_fetch = 1;
        break;
    case OPT_MIN:
        o->minimized = 1;
        break;
    case OPT_SEND_SHUTDOWN:
        o->send_shutdown = 1;
        break;
    case OPT_NICE_SEND:
        o->nice_send = 1;
        break;
    case OPT_MSG:
        // msg_file is set only if the text reached the file, so the option does not announce a
        // message that was not stored.
        if (write_text(CMDLINE_MSG_FILE, value))
            UtilsStrReplace(&o->msg_file, value);
        break;
    }
}

// A file or mailto argument.
void request_argument(int index, const char* arg, ArgLog* alog)
{
    // The file test comes first, so an existing file is attached even if its name contains
    // "mailto:". It runs after all options, so relative names resolve in the directory that cwd
    // selected.
    if (file_exists(arg))
    {
        append_line(CMDLINE_ATTACH_FILE, arg);
        return;
    }
    if (!UtilsStrFindNoCase(arg, "mailto:", 7))
        return;
    // Only the part after the first colon is stored: "mailto:sales" gives "sales". An empty rest
    // creates no request file.
    std::string text = cut_text(std::strchr(arg, ':') + 1, kMailtoMax);
    if (!text.empty() && append_line(CMDLINE_MAILTO_FILE, text))
        alog->put("[%2d] Created <%s> in cwd [%s]\n", index, CMDLINE_MAILTO_FILE, current_dir().c_str());
}

// ---------------------------------------------------------------------------------------------
// The mail store

// Makes the current directory the mail store (it is that after every check that succeeds).
void settle_mail_store()
{
    std::string cur = current_dir();
    if (!g_dirs.mailstor || cur != g_dirs.mailstor)
    {
        // The new store must be in g_dirs before corvel_set_tool_paths runs, since that function
        // derives the other directories from it.
        set_text(&g_dirs.mailstor, cur);
        FileDirSetKindDir(FDK_MAILSTORE, cur.c_str());
        corvel_set_tool_paths();
    }
    set_text(&g_dirs.cwd, cur);
}

// Steps after the paths are set: 1 when the mail store is usable, 0 to end the program.
int check_mail_store(const StartupOptions* o)
{
    const char* opt = o->workdir ? o->workdir : "";
    // There are three chances in turn: corvel.ini in the current directory, then in the chosen
    // store, and last a new store made with the user's consent. Success always goes through
    // settle_mail_store, so g_dirs and the current directory agree afterwards.
    if (file_exists("corvel.ini"))
    {
        settle_mail_store();
        return 1;
    }
    if (is_unc(opt))
    {
        box("UNC (Universal Naming Convention) path names are not supported at this time. [%s] is not usable by "
            "the program.",
            opt);
        return 0;
    }
    const char* store = g_dirs.mailstor ? g_dirs.mailstor : "";
    if (*store)
    {
        // Both results are ignored: the directory may already exist, and the corvel.ini test that
        // follows decides whether the move led to a usable store.
        DosCreateDir(store, nullptr);
        DosSetCurrentDir(store);
    }
    if (file_exists("corvel.ini"))
    {
        settle_mail_store();
        return 1;
    }
    std::string cur = current_dir();
    // Depth is counted in slashes: "/" and "/mail" have one and are refused, "/home/mail" has two
    // and passes. The tools are looked for beside the store, in its parent. A directory named by
    // the option skips this test.
    if (!*opt && std::count(cur.begin(), cur.end(), '/') <= 1)
    {
        box("The program must be started at least two directory levels below the root directory.\n [%s] has "
            "insufficient depth.",
            cur.c_str());
        return 0;
    }
    std::string target = cur;
    char question[512];
    // This is reached with a differing directory when the option's folder could not be entered, so
    // the question and the set-up refer to that folder instead of the current one.
    if (*opt && cur != opt)
    {
        target = opt;
        std::snprintf(question, sizeof question,
                      "The specified working directory, [%s], does not appear to be correctly set up.\n Should it "
                      "be created as the Accounts folder?\n OK to create the required folders, Cancel to exit.",
                      opt);
    }
    else
        std::snprintf(question, sizeof question,
                      "The current working directory, [%s], does not appear to be correctly set up.\n Should the "
                      "current directory be the Accounts folder?\n OK to create the required folders, Cancel to "
                      "exit.",
                      cur.c_str());
    if (!UtilsErrorBoxTitle(kInitTitle, question, nullptr))
        return 0;
    // Creation fails if the folder is already there, so only the change of directory tells whether
    // it can be used.
    DosCreateDir(target.c_str(), nullptr);
    APIRET rc = DosSetCurrentDir(target.c_str());
    // An empty corvel.ini is enough to mark the folder as a mail store: the next start there
    // passes the first test without a question.
    FILE* ini = rc == NO_ERROR ? PlatFopen("corvel.ini", "wb") : nullptr;
    if (!ini || std::fclose(ini) != 0)
    {
        // If the folder was entered but the file could not be made, rc is NO_ERROR and has no
        // useful text, so access denied is reported instead.
        box("The directory [%s] could not be set up as the Accounts folder: [%s].", target.c_str(),
            os_error(rc != NO_ERROR ? (long)rc : (long)ERROR_ACCESS_DENIED).c_str());
        return 0;
    }
    settle_mail_store();
    return 1;
}

// True when dir is a directory of this user that no one else can enter (made so when it is
// ours but open to others); false for a link, another kind of file or another user's directory.
bool private_dir(const char* dir)
{
    std::string p = PlatPathResolve(dir);
    struct stat st;
    // lstat looks at the name itself, so a link fails the directory test even when it leads to a
    // directory of this user.
    if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    // A mode of 0755 has 055 left under the mask, so it is changed to 0700. The owner's own bits
    // are kept and none are added.
    return (st.st_mode & 077) == 0 || chmod(p.c_str(), st.st_mode & 0700) == 0;
}

// The process id of the instance that holds this mail store's lock; 0 when none can be named.
// A holder writes its id right after taking the lock, so an empty file is given a moment.
int lock_holder()
{
    // Twenty tries with 50 ms between them give the holder about one second to write its id.
    for (int i = 0; i < 20; i++)
    {
        if (int pid = message_ipc_mutex_file_owner(); pid > 0)
            return pid;
        DosSleep(50);
    }
    return 0;
}

void trace_put(FILE* trace, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void trace_put(FILE* trace, const char* fmt, ...)
{
    // The trace may be null if its file could not be opened, and the request is still sent.
    if (!trace)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(trace, fmt, ap);
    va_end(ap);
}

// Hands the mailto request to the running instance over its pipe; the trace goes to
// crv-mutex-open.txt.
void send_mailto_request()
{
    FILE* trace = PlatFopen("crv-mutex-open.txt", "w");
    const char* acct = g_cmdline.request_acct ? g_cmdline.request_acct : "USE-DEFAULT-ACCT";
    trace_put(trace, "corvel_test_mutex_file: target acct name [%s]\n", acct);
    // The command is "2" and the account name without an ending null: account "work" is sent as
    // the five bytes "2work". The mailto text itself is not sent and stays in its request file.
    std::string command = std::string("2") + acct;
    char pipe_name[262];
    message_ipc_make_name(pipe_name, sizeof pipe_name, "\\pipe\\crvrunning", "");
    trace_put(trace, "corvel_test_mutex_file: pipe name [%s]\n", pipe_name);

    auto open_pipe = [&](HFILE* hp) {
        ULONG action = 0;
        // Only an existing pipe is opened. Without a running server the call fails and creates
        // nothing.
        return DosOpen(pipe_name, hp, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                       OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
    };
    HFILE hp = 0;
    APIRET rc = open_pipe(&hp);
    if (rc == ERROR_PIPE_BUSY && DosWaitNPipe(pipe_name, NP_DEFAULT_WAIT) == NO_ERROR)
        rc = open_pipe(&hp); // the server was serving another client
    if (rc != NO_ERROR)
        trace_put(trace, "corvel_test_mutex_file: Failed open pipe for MailTo, rc [%ld]. pipe [%s]\n", (long)rc,
                  pipe_name);
    else
    {
        ULONG done = 0;
        rc = DosWrite(hp, command.data(), (ULONG)command.size(), &done);
        trace_put(trace, "corvel_test_mutex_file: doswrite rc [%ld] (0 = success)\n", (long)rc);
        char answer[262];
        ULONG got = 0;
        // The answer is read before the handle is closed, but its content is not used. Failures
        // appear only in the trace, and the caller ends this process in either case.
        DosRead(hp, answer, 261, &got);
        DosClose(hp);
    }
    if (trace)
        std::fclose(trace);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void corvel_options_free(StartupOptions* o)
{
    if (!o)
        return;
    std::free(o->target_acct);
    std::free(o->workdir);
    std::free(o->msg_file);
    // Clearing the pointers makes a second call harmless, which corvel_parse_args relies on when
    // it is given options that were already freed.
    o->target_acct = o->workdir = o->msg_file = nullptr;
}

void corvel_parse_args(int argc, char** argv, StartupOptions* o)
{
    // This frees the texts of an earlier parse, so o must be initialized before the first call and
    // not be raw memory.
    corvel_options_free(o);
    *o = StartupOptions{};
    o->workdir = UtilsStrdup("");
    // The old requests are cleared before the early return, so a start without arguments does not
    // pick them up either.
    delete_request_files();
    UtilsStrReplace(&g_cmdline.request_acct, nullptr);
    g_cmdline.mailto_request = g_cmdline.msgfile_request = 0;
    if (argc <= 1 || !argv)
        return;

    // The log is created only when there are arguments, and it is closed when this function
    // returns.
    ArgLog alog;
    std::string remembered = current_dir();
    alog.put("arg list\n");
    for (int i = 1; i < argc; i++)
        alog.put("[%2d] [%s]\n", i, argv[i]);

    alog.put("\nOption processing --\n");
    std::vector<bool> taken(argc, false); // options and their values
    // Options are handled in a first pass and the remaining arguments in a second, so a cwd option
    // takes effect for files named before it.
    for (int i = 1; i < argc; i++)
    {
        const char* arg = argv[i];
        if (arg[0] != '-' && arg[0] != '/')
            continue;
        const OptionDef* def = find_option(arg + 1);
        // A leading slash is ambiguous: "/min" is an option because the table has it, while
        // "/home/u/a.txt" is left for the second pass. An unknown name with "-" is marked as taken
        // and is not tried as a file.
        if (!def && arg[0] == '/')
            continue; // a path
        taken[i] = true;
        alog.put("[%2d] [%s]\n", i, arg);
        if (!def)
            continue; // unknown options are ignored
        const char* value = nullptr;
        if (def->takes_value)
        {
            // An option that lacks its value at the end of the line is skipped without being
            // applied.
            if (i + 1 >= argc)
                continue;
            // The next argument is taken even if it starts with "-": in "-log -min" the text
            // "-min" becomes a level, which log_level rejects, and the window is not minimized.
            value = argv[++i];
            taken[i] = true;
            alog.put("[%2d] [%s]\n", i, value);
        }
        apply_option(*def, value, &remembered, o, &alog);
    }
    o->batch = o->fetch_all || o->send_queued;
    o->minimized = o->minimized || o->batch;

    alog.put("\n Non-options --\n");
    for (int i = 1; i < argc; i++)
    {
        if (taken[i])
            continue;
        alog.put("[%2d] [%s]\n", i, argv[i]);
        request_argument(i, argv[i], &alog);
    }
    // The flags come from the files on disk, not from the arguments seen, so a request that could
    // not be written does not count.
    g_cmdline.mailto_request = file_exists(CMDLINE_ATTACH_FILE) || file_exists(CMDLINE_MAILTO_FILE);
    g_cmdline.msgfile_request = file_exists(CMDLINE_MSG_FILE);
}

void corvel_set_base_paths(int argc, char** argv, StartupOptions* o)
{
    (void)argc;
    (void)argv;
    // Parsing may already have moved the process, so this is the directory after a successful cwd
    // option, not the one the user started in.
    std::string start = current_dir();
    // The program's folder as the system knows it: argv[0] may be relative to a folder that
    // the cwd option has left.
    std::string exe;
    char self[4096];
    if (DosQueryModuleName(0, sizeof self, self) == NO_ERROR)
    {
        exe = self;
        size_t s = exe.find_last_of('/');
        // "/opt/crv/mua" gives "/opt/crv" and "/mua" gives "/". A name without a slash gives an
        // empty text, for which start is used below.
        exe = s == std::string::npos ? std::string() : s == 0 ? std::string("/") : exe.substr(0, s);
    }
    if (exe.empty())
        exe = start;

    char install[261] = "";
    PrfQueryProfileString(HINI_USERPROFILE, "Corvel3", "InstallMailstore", "", install, sizeof install);

    // The first match wins: the option, a corvel.ini in the current directory, the installed store
    // from the profile, and finally the current directory. Testing the installed store also moves
    // the process there.
    std::string store;
    if (o && o->workdir && *o->workdir)
        store = o->workdir;
    else if (file_exists("corvel.ini"))
        store = start;
    else if (install[0] && DosSetCurrentDir(install) == NO_ERROR)
        store = current_dir();
    else
        store = start;

    set_text(&g_dirs.exe_path, exe);
    set_text(&g_dirs.maildflt, start);
    set_text(&g_dirs.mailstor, store);
    // The directory is asked for again because the choice above may have changed it, while
    // maildflt keeps the earlier one.
    set_text(&g_dirs.cwd, current_dir());
    // These are empty, not null, until corvel_set_tool_paths fills them from the store.
    for (char** d : {&g_dirs.tool_dir, &g_dirs.groupsdir, &g_dirs.tarvine, &g_dirs.user_dir, &g_dirs.temp_dir,
                     &g_dirs.spam_dir, &g_dirs.icon_dir})
        set_text(d, "");
    FileDirSetKindDir(FDK_EXE, exe.c_str());
    FileDirSetKindDir(FDK_MAILSTORE, store.c_str());
}

void corvel_set_tool_paths()
{
    std::string store = g_dirs.mailstor && *g_dirs.mailstor ? g_dirs.mailstor : current_dir();
    std::string parent = parent_of(store);
    // For the store "/home/u/mail" the tools are "/home/u/tools" if that exists, so that
    // neighbouring stores can share them, else "/home/u/mail/tools". The groups folder follows
    // this choice.
    std::string tools = join(parent, "tools");
    if (!dir_exists(tools))
        tools = join(store, "tools");
    struct
    {
        char** text;
        FileDirKind kind;
        std::string dir;
    } dirs[] = {
        {&g_dirs.user_dir, FDK_USER, join(store, "user_tools")},
        {&g_dirs.tarvine, FDK_TARVINE, join(parent, "tarvine")},
        {&g_dirs.tool_dir, FDK_TOOLS, tools},
        {&g_dirs.groupsdir, FDK_GROUPS, join(tools, "groups")},
        {&g_dirs.spam_dir, FDK_SPAM, join(store, "spam-db/genraldb")},
        {&g_dirs.temp_dir, FDK_TEMP, join(store, "temp")},
        {&g_dirs.icon_dir, FDK_ICONS, join(store, "crvicon")},
    };
    for (auto& d : dirs)
    {
        set_text(d.text, d.dir);
        FileDirSetKindDir(d.kind, d.dir.c_str());
    }
    // Index 5 is the FDK_TEMP row, so a row added or moved above it must change this number.
    const std::string& temp = dirs[5].dir;
    // The strict comparison leaves room for the ending null, which the extra byte in the copy
    // brings along.
    if (temp.size() < sizeof g_global.path_temp_dir)
        std::memcpy(g_global.path_temp_dir, temp.c_str(), temp.size() + 1);
    else
        g_global.path_temp_dir[0] = 0; // too long to keep: "" stands for the default
}

int corvel_setup_workdir(int argc, char** argv, StartupOptions* o)
{
    corvel_parse_args(argc, argv, o);
    g_cmdline.fetch_all = o->fetch_all;
    g_cmdline.disable_fetch = o->disable_fetch;
    g_cmdline.send_queued = o->send_queued;
    g_cmdline.send_shutdown = o->send_shutdown;
    g_cmdline.nice_send = o->nice_send;
    // Here send_shutdown also counts as batch mode, unlike in o->batch, which corvel_parse_args
    // sets from fetch_all and send_queued alone.
    g_cmdline.batch_mode = o->fetch_all || o->send_queued || o->send_shutdown;
    corvel_set_base_paths(argc, argv, o);
    corvel_set_tool_paths();
    return check_mail_store(o);
}

int corvel_make_tool_dirs(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::string fallback = join(g_dirs.mailstor && *g_dirs.mailstor ? g_dirs.mailstor : current_dir(), "temp");
    // A configured temporary directory is emptied by its set-up: refuse one that is not ours.
    if (g_global.path_temp_dir[0])
    {
        std::string configured = join(PlatPathTranslate(g_global.path_temp_dir), "crv-tmp");
        struct stat st;
        // The check applies only if the folder already exists; a missing one is left to the
        // set-up. It must come before FileDirTempDirInit, because afterwards the contents would
        // already be gone.
        if (lstat(PlatPathResolve(configured.c_str()).c_str(), &st) == 0 && !private_dir(configured.c_str()))
        {
            log_vwrite(1, LOG_TYPE_WARNING,
                       "corvel_make_tool_dirs: temporary directory [%s] is not a private directory of this user; "
                       "using [%s]",
                       configured.c_str(), fallback.c_str());
            std::snprintf(g_global.path_temp_dir, sizeof g_global.path_temp_dir, "%s", fallback.c_str());
        }
    }
    FileDirTempDirInit();
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    if (temp && std::strchr(temp, '\\'))
    {
        // Kept in the Linux form of the other directories.
        FileDirSetKindDir(FDK_TEMP, PlatPathTranslate(temp).c_str());
        temp = filedir_kind_dir(FDK_TEMP, nullptr);
    }
    // The directory that the set-up settled on is checked as well, since it need not be the one
    // tested above.
    if (temp && !private_dir(temp))
    {
        log_vwrite(1, LOG_TYPE_WARNING,
                   "corvel_make_tool_dirs: temporary directory [%s] is not a private directory of this user; using "
                   "[%s]",
                   temp, fallback.c_str());
        FileDirSetKindDir(FDK_TEMP, fallback.c_str());
        UtilsMkDir(fallback.c_str());
        // The pointer is fetched again because the directory has just been replaced. If the
        // fallback is not private either, no temporary directory is kept, and
        // corvel_clean_temp_dir then finds nothing to empty.
        temp = private_dir(fallback.c_str()) ? filedir_kind_dir(FDK_TEMP, nullptr) : nullptr;
        if (!temp)
            FileDirSetKindDir(FDK_TEMP, nullptr);
    }
    set_text(&g_dirs.temp_dir, temp ? temp : "");

    for (const char* dir : {g_dirs.tool_dir, g_dirs.groupsdir, g_dirs.user_dir})
        if (dir && *dir && !dir_exists(dir))
            DosCreateDir(dir, nullptr);
    corvel_copy_spell_dictionary();
    return 0;
}

int corvel_test_mutex_file()
{
    // 0 means this process now holds the lock, 1 that the lock could not be taken, and 2 that
    // another instance has it. The function returns 0 to go on, 1 to end, and 2 to end after a
    // mailto request went to the other instance.
    int held = message_ipc_mutex_file_open();
    if (g_cmdline.send_shutdown)
    {
        if (held == 2)
        {
            // The instance of this mail store: the one that holds its lock.
            int pid = lock_holder();
            // The process's own id is excluded so that it does not end itself, and 0 means that no
            // holder could be named.
            if (pid > 0 && (PID)pid != PlatProcessId())
                DosKillProcess(DKP_PROCESS, (PID)pid);
        }
        else if (held == 0)
            message_ipc_mutex_file_close();
        return 1;
    }
    if (held == 0)
        return 0;
    const char* title = g_product_title ? g_product_title : VersionGetProductName();
    if (held == 1)
    {
        // The access test only selects the message, separating a directory without write
        // permission from other lock failures.
        if (access(".", W_OK) != 0)
            box("The mail store [%s] cannot be written: [%s].\n %s keeps its settings, its log and its lock file "
                "there.",
                current_dir().c_str(), std::strerror(errno), title);
        else
            box("%s could not take its lock file mua.mtx in [%s].", title, current_dir().c_str());
        return 1;
    }
    if (!file_exists(CMDLINE_MAILTO_FILE))
    {
        char msg[512];
        std::snprintf(msg, sizeof msg, "%s has already started in this directory. Only one is allowed.", title);
        UtilsErrorNoteTitle("Multiple Starts", msg, nullptr);
        message_ipc_mutex_file_close();
        return 1;
    }
    send_mailto_request();
    return 2;
}

void corvel_clean_temp_dir()
{
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    if (temp && *temp)
    {
        // The directory is emptied while the lock is still held. Releasing it first would let a
        // new instance start in this store and lose its fresh temporary files.
        FileDirEmptyDirAll(temp);
        // The private folders of rewritten HTML parts.
        filedir_remove_subdirs(temp, "cid-*");
    }
    message_ipc_sm_free();
    message_ipc_mutex_file_close();
}
