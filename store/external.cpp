// The outside-program runner: session launches, spawn and exec, and the outside editor thread.
#include "store/external.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include <atomic>

#include "core/filedir.h"
#include "core/ipc.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/process.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/bodycopy.h"
#include "format/header.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"

namespace {

// Numbers the launches so that their log lines can be told apart. Atomic, because launches run on
// several threads.
std::atomic<int> g_launch_seq{0};

constexpr size_t kArgsMax = 1024;
constexpr ULONG kLaunchStack = 64 * 1024;
// Counts the first try as well, so there are at most two retries.
constexpr int kSpawnAttempts = 3;

// Gives a heap copy that the records can free, with null turned into "". A null result therefore
// means that memory ran out.
char* dup_text(const char* text)
{
    return strdup(text ? text : "");
}

// Only the text is raised to upper case, so what must be given in capitals, as in ".CMD". Null
// text contains nothing.
bool contains_ci(const char* text, const char* what)
{
    if (!text)
        return false;
    std::string up(text);
    for (char& c : up)
        c = (char)std::toupper((unsigned char)c);
    return up.find(what) != std::string::npos;
}

// The Part's argument text (for the log): the first "%s" within the first 255 characters of the
// template replaced by the document, else template, blank, document; at most 1,024 characters.
std::string argument_text(const char* templ, const char* document)
{
    std::string t = templ ? templ : "";
    std::string d = document ? document : "";
    size_t at = t.find("%s");
    std::string out;
    // The place holder must end within the limit, so it may start at 253 at the latest.
    // external_launch_argv applies the same test, which keeps the logged text in line with the
    // real arguments. "-f %s -x" with "a.txt" gives "-f a.txt -x"; "-v" gives "-v a.txt".
    if (at != std::string::npos && at + 2 <= 255)
        out = t.substr(0, at) + d + t.substr(at + 2);
    else
        out = t + " " + d;
    if (out.size() > kArgsMax)
        out.resize(kArgsMax);
    return out;
}

std::string termq_name()
{
    char name[300];
    message_ipc_make_name(name, sizeof name, "\\queues\\corvel", "\\termq");
    return name;
}

// Boxes can be switched off globally, so callers write the failure to the log first and this is an
// addition to it.
void show_error(const char* description, const char* text)
{
    if (!g_global.suppress_popups)
        UtilsErrorNoteAsync(description, text);
}

// Waits for the termination-queue element of this session and removes it; its result word, or
// -1 when the wait ended first.
int wait_session_end(ULONG session)
{
    // Each round scans the queue from its head, as element starts at 0 again. The handle is read
    // anew each time, so clearing it ends the wait.
    for (;;)
    {
        HQUEUE hq = g_message_ipc_termq;
        if (!hq)
            return -1;
        REQUESTDATA req;
        ULONG len = 0;
        void* data = nullptr;
        ULONG element = 0;
        BYTE prio = 0;
        bool found = false;
        APIRET rc = DosPeekQueue(hq, &req, &len, &data, &element, DCWW_NOWAIT, &prio, 0);
        while (rc == NO_ERROR)
        {
            // The first 16-bit word of an element is the session number, the second its result.
            // Peeking does not remove anything, so elements of other sessions stay for the threads
            // that wait for them.
            if (data && len >= 2 && ((USHORT*)data)[0] == (USHORT)session)
            {
                found = true;
                break;
            }
            DosSleep(10);
            rc = DosPeekQueue(hq, &req, &len, &data, &element, DCWW_NOWAIT, &prio, 0);
        }
        if (found)
        {
            void* got = nullptr;
            ULONG glen = 0;
            // After the peek, element still names the entry just seen, and exactly that one is
            // taken out. If it cannot be read, the scan starts over.
            if (DosReadQueue(hq, &req, &glen, &got, element, DCWW_NOWAIT, &prio, 0) != NO_ERROR)
                continue;
            // Two words take 4 bytes; a shorter element carries no result and gives -1. The data
            // belongs to this function once read and is freed here.
            int result = glen >= 4 ? ((USHORT*)got)[1] : -1;
            std::free(got);
            return result;
        }
        // These two codes mean that the scan reached the end without a match, which is normal
        // while the program still runs.
        if (rc != ERROR_QUE_EMPTY && rc != ERROR_QUE_ELEMENT_NOT_EXIST)
            return -1; // the queue was closed
        // Pauses between rounds so that waiting for a long session does not use up the processor.
        // An interrupted sleep gives up the wait.
        if (DosSleep(10) == ERROR_INTERRUPT)
            return -1;
    }
}

// Thread body for ExternalLaunchStartThread. external_launch frees the record, so it must not be
// touched after that call.
void launch_thread(void* arg)
{
    LaunchRecord* record = static_cast<LaunchRecord*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    OSWinThreadAdd(0);
    external_launch(record);
    OSWinThreadRemove(0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace

const char* external_rc_text(unsigned long rc)
{
    switch (rc)
    {
    case 2:
        return "File not found";
    case 3:
        return "Path not found";
    case 4:
        return "Too many open files";
    case 5:
        return "Access denied";
    case 8:
        return "Not enough memory";
    default:
        return "(Look up the OS kernel error code)";
    }
}

// Splits the template first and puts the document in afterwards, so a document with blanks stays
// one argument. "vi -R" with "+1 %s" and "my file.txt" gives four words: vi, -R, +1 and "my
// file.txt". The executable text is split too and may bring arguments of its own.
std::vector<std::string> external_launch_argv(const char* executable, const char* templ, const char* document)
{
    std::vector<std::string> argv = PlatSplitArgs(executable ? executable : "");
    std::vector<std::string> words = PlatSplitArgs(templ ? templ : "");
    std::string doc = document ? document : "";
    std::string t = templ ? templ : "";
    size_t at = t.find("%s");
    bool substituted = false;
    // A place holder beyond the limit is not replaced: it stays in its word, and the document is
    // added at the end instead.
    if (at != std::string::npos && at + 2 <= 255)
    {
        for (size_t i = 0; i < words.size(); i++)
        {
            size_t p = words[i].find("%s");
            if (p != std::string::npos)
            {
                // A word that was the place holder alone and no document: no argument at all.
                if (words[i] == "%s" && doc.empty())
                    words.erase(words.begin() + (long)i);
                else
                    words[i].replace(p, 2, doc);
                substituted = true;
                // Stops after the first word with a place holder; later ones stay as they are. The
                // erase above has also shifted the words, so the index would no longer fit.
                break;
            }
        }
    }
    argv.insert(argv.end(), words.begin(), words.end());
    // Covers templates without a usable place holder. An empty document adds nothing, as the
    // program would otherwise receive an empty argument.
    if (!substituted && !doc.empty())
        argv.push_back(doc);
    return argv;
}

// Returns a record with an empty document, not related, in the foreground and without an exit_code
// pointer, all by calloc. On success the record owns the association, a passed one included, and
// external_launch frees both.
LaunchRecord* ExternalLaunchCreate(LaunchRecord** out, AssocRecord* association)
{
    if (out)
        *out = nullptr;
    LaunchRecord* r = static_cast<LaunchRecord*>(std::calloc(1, sizeof(LaunchRecord)));
    if (!r)
        return nullptr;
    r->document = dup_text("");
    if (!association)
        association = AssocCreateAssoc(nullptr);
    if (!r->document || !association)
    {
        std::free(r->document);
        std::free(r);
        return nullptr;
    }
    r->association = association;
    r->owns_association = 1;
    if (out)
        *out = r;
    return r;
}

// Launches on the calling thread, and so blocks until the program ends if the record is related.
// The record is gone on return; the result is the caller's own thread number.
int ExternalLaunchRun(LaunchRecord* record)
{
    external_launch(record);
    return UtilsThreadId();
}

// Takes over the record in either case: the new thread frees it through external_launch, or it is
// freed here when no thread starts. The caller must not use it afterwards. Returns 0 on failure.
int ExternalLaunchStartThread(LaunchRecord* record)
{
    int tid = PlatBeginThread(launch_thread, kLaunchStack, record);
    if (tid < 0)
    {
        log_vwrite(1, 4, "ExternalLaunchStartThread(%02d): could not start the launch thread", UtilsThreadId());
        if (record)
        {
            if (record->owns_association)
                AssocFreeAssoc(record->association);
            std::free(record->document);
            std::free(record);
        }
        return 0;
    }
    return tid;
}

// Uses up the record on each path. A failed step skips to the common cleanup at the end, so
// nothing here may return early once the record is known not to be null.
void external_launch(LaunchRecord* record)
{
    if (!record)
        return;
    // Has to live in this stack frame for as long as the handler is registered; it is taken off
    // again as the last step.
    EXCEPTIONREGISTRATIONRECORD reg = {};
    int xq = LoadExceptQ(&reg, "", "external_launch");
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    int seq = ++g_launch_seq;
    int tid = UtilsThreadId();
    log_vwrite(4, 1, "external_launch(%02d)<%d>", tid, seq);
    // Preset so that a launch that fails or does not wait reads as -1. The pointer must stay valid
    // until the launch is over.
    if (record->exit_code)
        *record->exit_code = -1;

    AssocRecord* a = record->association;
    // The queue is required even for independent sessions. Without it, or without an executable,
    // nothing is started and the record is just freed.
    if (g_message_ipc_termq && a && a->executable && *a->executable)
    {
        std::string name = termq_name();
        const char* exe = a->executable;
        int kind = a->program_type;
        // Serves the log and the error box only; the program receives argv, built separately
        // below.
        std::string args_text = argument_text(a->arguments, record->document);
        std::vector<std::string> argv = external_launch_argv(exe, a->arguments, record->document);
        std::string program = argv.empty() ? std::string(exe) : argv[0];

        STARTDATA sd = {};
        // Only a related session is given the queue on which its end is reported, and only for
        // such a session does the code below wait.
        sd.Related = record->related ? SSF_RELATED_CHILD : SSF_RELATED_INDEPENDENT;
        sd.FgBg = record->background ? SSF_FGBG_BACK : SSF_FGBG_FORE;
        sd.TermQ = record->related ? name.c_str() : nullptr;
        // The zeroed structure would otherwise name descriptor 0, which is a real one.
        sd.stdin_fd = sd.stdout_fd = sd.stderr_fd = -1;
        bool invisible = record->background != 0;
        switch (kind)
        {
        case 0:
            sd.SessionType = SSF_TYPE_PM;
            break;
        case 1:
        case 3:
            sd.SessionType = kind == 1 ? SSF_TYPE_WINDOWABLEVIO : SSF_TYPE_WINDOWEDVDM;
            break;
        case 2:
        case 4:
        case 6:
            sd.SessionType = SSF_TYPE_FULLSCREEN;
            break;
        case 5:
            sd.SessionType = SSF_TYPE_WINDOWABLEVIO;
            break;
        case EXTERNAL_KIND_SCRIPT:
            sd.SessionType = SSF_TYPE_WINDOWABLEVIO;
            // A script gets a visible window only in the foreground and when its text contains
            // .CMD or .EXE in any case: "build.cmd" is shown, "build.sh" is not.
            invisible = !((contains_ci(exe, ".CMD") || contains_ci(exe, ".EXE")) && !record->background);
            break;
        default:
            sd.SessionType = SSF_TYPE_PM;
            break;
        }
        sd.PgmControl = invisible ? SSF_CONTROL_INVISIBLE : SSF_CONTROL_VISIBLE;

        // Working directory: given to the session itself; the client's current folder stays.
        bool ok = true;
        std::string wd = a->working_dir ? a->working_dir : "";
        // An empty folder, or any that begins with a dot, is replaced by the program's own:
        // "/usr/bin/vi" gives "/usr/bin". A bare program name has no folder and falls back to the
        // temporary one.
        if (wd.empty() || wd[0] == '.')
        {
            std::string e = program;
            size_t cut = e.find_last_of('\\');
            if (cut == std::string::npos)
                cut = e.find_last_of('/');
            if (cut != std::string::npos)
                wd = e.substr(0, cut);
            else
            {
                const char* t = filedir_kind_dir(FDK_TEMP, nullptr);
                wd = t ? t : "";
            }
            std::free(a->working_dir);
            a->working_dir = dup_text(wd.c_str());
        }
        else
        {
            struct stat st;
            // The check needs the translated path, while the session gets the folder as it was
            // written. Only a folder set by the user is checked, not one derived above.
            std::string linux_wd = PlatPathTranslate(wd.c_str());
            if (stat(linux_wd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            {
                int err = errno ? errno : ENOTDIR;
                char text[700];
                std::snprintf(text, sizeof text, "Couldn't set Working Directory [%s]. error [%d] - [%s]", wd.c_str(),
                              err, std::strerror(err));
                log_vwrite(1, 5, "external_launch(%02d)<%d>: %s", tid, seq, text);
                show_error("Failed to set working directory", text);
                // Drops the launch but not the cleanup; exit_code keeps its -1.
                ok = false;
            }
        }
        if (ok)
        {
            char cwd[260] = "";
            if (!getcwd(cwd, sizeof cwd))
                cwd[0] = 0;
            log_vwrite(4, 1, "external_launch(%02d)<%d>: current directory is [%s]", tid, seq, cwd);
            log_vwrite(4, 1, "external_launch(%02d)<%d>: assoc type [%d], is_background [%d]", tid, seq, kind,
                       record->background);
            log_vwrite(4, 1, "external_launch(%02d)<%d>: working dir [%s]", tid, seq, wd.c_str());
            log_vwrite(4, 1, "external_launch(%02d)<%d>: program [%s], args [%s]", tid, seq, program.c_str(),
                       args_text.c_str());

            std::vector<const char*> rest;
            // Starts at 1 because the program itself goes into PgmName. The pointers lead into
            // argv, which must stay unchanged until the session has started.
            for (size_t i = 1; i < argv.size(); i++)
                rest.push_back(argv[i].c_str());
            rest.push_back(nullptr);
            sd.PgmName = program.c_str();
            sd.argv = rest.data();
            sd.cwd = wd.empty() ? nullptr : wd.c_str();
            ULONG session = 0;
            PID pid = 0;
            APIRET rc = DosStartSession(&sd, &session, &pid);
            if (rc != NO_ERROR)
            {
                const char* rtext = external_rc_text(rc);
                log_vwrite(1, 4, "external_launch(%02d)<%d>: Error code [%d - %s]. Couldn't start external program [%s %s]",
                           tid, seq, (int)rc, rtext, program.c_str(), args_text.c_str());
                char desc[80];
                std::snprintf(desc, sizeof desc, "Couldn't Start External Program.  Error code = %lu", (unsigned long)rc);
                std::string text = std::string("Please check external program settings and try the operation again.\n[rc = ") +
                                   rtext + "].\nProgram [" + program + "]\nArgs [" + args_text + "]";
                show_error(desc, text.c_str());
            }
            else
            {
                log_vwrite(4, 1, "external_launch(%02d)<%d>: Launch result [%ld]", tid, seq, (long)rc);
                // Blocks this thread until the program ends. An independent session is left to
                // itself, and its exit_code stays -1.
                if (record->related)
                {
                    int result = wait_session_end(session);
                    if (record->exit_code)
                        *record->exit_code = result;
                }
            }
        }
    }

    // Common end of all paths. The association is freed only if the record owns it.
    if (record->owns_association)
        AssocFreeAssoc(record->association);
    std::free(record->document);
    std::free(record);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    if (xq)
        DosUnsetExceptionHandler(&reg);
}

// Builds a record for a program and one document and launches it here or on a new thread. Returns
// a thread number, or 0 when the launch could not be set up; whether the program itself started
// shows only in the log, in a box, or in exit_code.
int external_std_launch_rc(const char* program, const char* document, const char* workdir, int is_fore,
                           int is_indy, int is_thread, int kind, int* exit_code)
{
    if (exit_code)
        *exit_code = -1;
    if (!program)
        return 0;
    if (kind > 7 || kind < 0)
        kind = 7;
    log_vwrite(4, 1, "ExternalStdLaunch(%02d)<%d>: is_fore [%d], is_indy [%d], is_thread [%d]", UtilsThreadId(),
               g_launch_seq.load(), is_fore, is_indy, is_thread);
    LaunchRecord* r = ExternalLaunchCreate(nullptr, nullptr);
    if (!r)
        return 0;
    AssocRecord* a = r->association;
    std::string wd = workdir ? workdir : "";
    // Defaults to the mail store and then to the current folder. If even that is unknown the text
    // stays empty, and external_launch turns to the program's folder.
    if (wd.empty() || wd == ".")
    {
        const char* store = filedir_kind_dir(FDK_MAILSTORE, nullptr);
        char here[4096];
        wd = store ? store : (getcwd(here, sizeof here) ? here : "");
    }
    std::free(a->executable);
    std::free(a->arguments);
    std::free(a->working_dir);
    a->executable = dup_text(program);
    // The place holder alone makes the whole document a single argument, or none at all if it is
    // empty.
    a->arguments = dup_text("%s");
    a->working_dir = dup_text(wd.c_str());
    a->program_type = kind;
    std::free(r->document);
    r->document = dup_text(document);
    // One failed copy spoils the record, so all of it is freed, the association with it.
    if (!a->executable || !a->arguments || !a->working_dir || !r->document)
    {
        AssocFreeAssoc(r->association);
        std::free(r->document);
        std::free(r);
        return 0;
    }
    r->related = !is_indy;
    r->background = !is_fore;
    if (is_thread)
        return ExternalLaunchStartThread(r);
    // Set only for a launch on this thread. A launch thread could outlive the variable it points
    // to, so with is_thread the caller keeps the -1.
    r->exit_code = exit_code;
    return ExternalLaunchRun(r);
}

int ExternalStdLaunch(const char* program, const char* document, const char* workdir, int is_fore, int is_indy,
                      int is_thread, int kind, void* unused)
{
    (void)unused;
    return external_std_launch_rc(program, document, workdir, is_fore, is_indy, is_thread, kind, nullptr);
}

// Cuts the buffer in place by writing zeros into it. The vector points into the buffer, which must
// outlive it, and needs maximum + 1 places for the closing null. Returns 1 if a quote was left
// open.
int external_split_args(char* buf, char** vector, int maximum)
{
    int n = 0;
    int unclosed = 0;
    char* p = buf;
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (p && *p && n < maximum)
    {
        while (*p && white(*p))
            *p++ = 0;
        if (!*p)
            break;
        // A quote counts only at the start of a word: a "b c" d gives three words, but x"y z"
        // gives x"y and z". An empty pair of quotes gives an empty argument. There is no escape
        // character.
        if (*p == '"')
        {
            char* start = ++p;
            while (*p && *p != '"')
                p++;
            vector[n++] = start;
            if (*p)
                *p++ = 0;
            else
                unclosed = 1;
        }
        else
        {
            vector[n++] = p;
            while (*p && !white(*p))
                p++;
            if (*p)
                *p++ = 0;
        }
    }
    vector[n] = nullptr;
    return unclosed;
}

// Returns -1 on failure, the process number with no_wait, and otherwise a status word with the
// exit code in bits 8 to 15 and a signal number in the low 7 bits.
int ExternalExecSpawn(const char* program, const char* cmdline, int maximum, int no_wait, int* pid_out)
{
    int seq = ++g_launch_seq;
    int tid = UtilsThreadId();
    if (pid_out)
        *pid_out = -1;
    log_vwrite(4, 1, "ExternalExecSpawn(%02d)<%d>: [%s] [%s]", tid, seq, program ? program : "", cmdline ? cmdline : "");
    if (!program || maximum < 1)
        return -1;
    std::vector<char*> vec((size_t)maximum + 1, nullptr);
    // The splitter writes into its buffer, so it gets a copy. The vector points into that copy,
    // which therefore has to live until the program is started.
    std::string copy = cmdline ? cmdline : "";
    copy.append((size_t)maximum + 2, '\0');
    if (external_split_args(copy.data(), vec.data(), maximum))
        log_vwrite(1, 3, "ExternalExecSpawn(%02d)<%d>: A double quote was opened but never closed. [%s]", tid, seq,
                   cmdline ? cmdline : "");
    // The program file is started; the vector's first element is its argument zero.
    std::vector<const char*> argv;
    argv.push_back(program);
    // Starts at 1 because the first word of the command line gives way to program: "/usr/bin/vi"
    // with "vi -R a.txt" runs /usr/bin/vi with -R and a.txt.
    for (size_t i = 1; i < vec.size() && vec[i]; i++)
        argv.push_back(vec[i]);
    argv.push_back(nullptr);
    RESULTCODES res = {};
    APIRET rc = ERROR_NOT_ENOUGH_MEMORY;
    for (int attempt = 1; attempt <= kSpawnAttempts; attempt++)
    {
        char fail[260] = "";
        rc = DosExecPgm(fail, sizeof fail, EXEC_ASYNCRESULT, argv.data(), nullptr, &res, nullptr);
        if (rc == NO_ERROR)
            break;
        int err = rc == ERROR_FILE_NOT_FOUND ? ENOENT : rc == ERROR_ACCESS_DENIED ? EACCES
                  : rc == ERROR_NOT_ENOUGH_MEMORY                            ? EAGAIN
                                                                             : EINVAL;
        log_vwrite(1, 5, "ExternalExecSpawn(%d)<%d>: spawn()-%d failed [%d] - [%s]", tid, seq, attempt, err,
                   std::strerror(err));
        // Only a lack of resources may pass by itself, so just that case is tried again after a
        // pause. A missing file or refused access fails at once.
        if (err != EAGAIN || attempt == kSpawnAttempts)
            return -1;
        DosSleep(50);
    }
    // For an asynchronous start this field holds the process number, not a termination code.
    int pid = (int)res.codeTerminate;
    if (pid_out)
        *pid_out = pid;
    if (no_wait)
        return pid;
    RESULTCODES done = {};
    PID got = 0;
    if (DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &done, &got, (PID)pid) != NO_ERROR)
        return -1;
    int status;
    // Rebuilds the Unix form of a wait status. Exit code 3 becomes 3 << 8 = 768; a result of 137
    // after an abnormal end becomes signal 137 - 128 = 9.
    if (done.codeTerminate == TC_EXIT)
        status = (int)((done.codeResult & 0xFF) << 8);
    else
        status = (int)((done.codeResult >= 128 ? done.codeResult - 128 : done.codeResult) & 0x7F);
    log_vwrite(4, 1, "ExternalExecSpawn(%02d)<%d>: waitpid [%d], program [%d]", tid, seq, status & 0x7F,
               (status >> 8) & 0xFF);
    if ((status & 0x7F) != 0 && (status & 0x7F) != 0x7F && status != 19)
        log_vwrite(1, 5, "ExternalExecSpawn(%d)<%d>: external program terminated unexpectedly with signal [%d]", tid,
                   seq, status & 0x7F);
    return status;
}

// Simpler than ExternalExecSpawn: one attempt, and args holds only the arguments, without a
// program name in front. A synchronous run returns the exit code; an asynchronous one returns 0 at
// once and hands the process number out through pid_out.
int ExternalExecExec(const char* program, const char* args, int async, int* pid_out)
{
    int seq = ++g_launch_seq;
    if (!program)
        return -1;
    std::string prog(program);
    if (prog.size() > 260)
        prog.resize(260);
    std::vector<std::string> words = PlatSplitArgs(args ? args : "");
    std::vector<const char*> argv;
    // The vector holds pointers into prog and words, so neither may change between here and the
    // start.
    argv.push_back(prog.c_str());
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    char fail[260] = "";
    RESULTCODES res = {};
    APIRET rc = DosExecPgm(fail, sizeof fail, async ? EXEC_ASYNCRESULT : EXEC_SYNC, argv.data(), nullptr, &res,
                           nullptr);
    log_vwrite(4, 1, "ExternalExecExec<%d>: rc [%ld], code (pgm-rc or PID) [%d], pgm rc [%d]", seq, (long)rc,
               (int)res.codeTerminate, (int)res.codeResult);
    if (rc != NO_ERROR)
        return -1;
    if (async)
    {
        if (pid_out)
            *pid_out = (int)res.codeTerminate;
        return 0;
    }
    return (int)res.codeResult;
}

namespace {

// Carries the arguments to editor_thread, which frees it. The message is only borrowed and must
// stay valid while the thread copies from it.
struct EditorOpenRequest
{
    MessageRecord* message;
    int body;
    int header;
};

void editor_thread(void* arg)
{
    EditorOpenRequest* req = static_cast<EditorOpenRequest*>(arg);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    MessageRecord* msg = req->message;
    AcctRecord* acct = msg && msg->folder ? msg->folder->acct : nullptr;
    char* file = nullptr;
    // The header wins if both flags are set. With neither flag there is no file, and no editor is
    // started.
    if (req->header)
        file = ParseCopyHeaderToFile(msg, nullptr);
    else if (req->body)
        file = ParseMIMECopyBody(msg, PARSE_BODY_PLAIN, 0, 0, nullptr);
    if (file && acct)
    {
        LaunchRecord* r = ExternalLaunchCreate(nullptr, nullptr);
        if (r)
        {
            AssocRecord* a = r->association;
            std::free(a->executable);
            std::free(a->arguments);
            std::free(a->working_dir);
            a->executable = dup_text(acct->editor);
            a->arguments = dup_text(acct->editor_args);
            // The dot makes external_launch use the editor's own folder as working directory.
            a->working_dir = dup_text(".");
            a->program_type = acct->editor_type;
            std::free(r->document);
            // Copied, because file is freed below while the launch thread may still be using the
            // document.
            r->document = dup_text(PlatPathTranslate(file).c_str());
            // The launch thread thus waits until the editor is closed. No exit_code is set, so the
            // result is dropped.
            r->related = 1;
            ExternalLaunchStartThread(r);
        }
    }
    std::free(file);
    std::free(req);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace

// Returns as soon as the thread runs, before the text is copied or the editor is open. 0 means
// that nothing was started.
int ExternalEditorOpenMessage(MessageRecord* message, int header, int body)
{
    if (!message)
        return 0;
    EditorOpenRequest* req = static_cast<EditorOpenRequest*>(std::calloc(1, sizeof(EditorOpenRequest)));
    if (!req)
        return 0;
    req->message = message;
    req->header = header;
    req->body = body;
    int tid = PlatBeginThread(editor_thread, kLaunchStack, req);
    if (tid < 0)
    {
        std::free(req);
        return 0;
    }
    return tid;
}

int UtilsOpenUrl(const char* url)
{
    if (!url)
        return 0;
    LaunchRecord* launch = ExternalLaunchCreate(nullptr, nullptr);
    if (!launch)
        return 0;
    AssocRecord* a = launch->association;
    UtilsStrReplace(&a->executable, g_global.webprog);
    UtilsStrReplace(&a->arguments, g_global.webargs);
    a->program_type = g_global.webtype;
    const char* document = url;
    if (g_global.webtype != 0)
        if (const char* http = std::strstr(url, "http://"))
            document = http + 7;
    UtilsStrReplace(&launch->document, document);
    // The record keeps the defaults of ExternalLaunchCreate, so the browser runs as an independent
    // foreground session and nobody waits for it.
    return ExternalLaunchStartThread(launch);
}

int OpenViaWPS(const char* object)
{
    if (!g_global.os_warp3 || !object)
        return 0;
    struct stat st{};
    std::string path = PlatPathTranslate(object);
    // An empty name is refused before the file system is asked, and a missing object is logged
    // instead of handed on.
    if (!*object || stat(path.c_str(), &st) != 0)
    {
        log_vwrite(1, 'E', "OpenViaWPS: Failed to locate [%s]", object);
        return 0;
    }
    // Foreground, independent and on its own thread. The 1 returned means that the launch thread
    // started, not that the object was opened.
    return ExternalStdLaunch("xdg-open", path.c_str(), nullptr, 1, 1, 1, 0) ? 1 : 0;
}
