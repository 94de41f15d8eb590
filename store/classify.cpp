// The spam classifier program: runs, training, test and database maintenance.
#include "store/classify.h"

#include <cerrno>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/sem.h"
#include "core/settings.h"
#include "core/timer.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_resource.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/message.h"
#include "store/pgp_run.h"

namespace {

// Guards the word list files and g_timer. ensure_mutex creates it on first use, so code reaches it
// through MutexHold or calls ensure_mutex first.
SemRecord* g_mutex = nullptr;
// Nonzero until classifier_test has run to one of its ends. It starts at 1, so the first caller,
// whichever it is, triggers the test.
int g_test_pending = 1;
int g_program_found = 0;
int g_utility_found = 0;
int g_db_present = 0;
// Shared by the runs of ClassifyMailClassify, which creates it on first use and resets it before
// each run. It is touched inside the mutex hold, because two runs at once would spoil each other's
// time.
UtilsTimer* g_timer = nullptr;

// call_once lets several threads arrive here together and still create a single mutex. Later calls
// cost next to nothing, so callers need not keep track.
void ensure_mutex()
{
    static std::once_flag once;
    std::call_once(once, [] { MutexCreate(&g_mutex, "ClassifyMail"); });
}

// Holds the mutex for one scope. Holds can nest: ClassifyCleanDB takes one and then calls
// classifier_test, which takes another on the same thread, so the mutex must let its owner acquire
// it again.
struct MutexHold
{
    bool held = false;
    explicit MutexHold(const char* who)
    {
        ensure_mutex();
        int rc = MutexAcquire(g_mutex, SEM_INDEFINITE_WAIT);
        held = rc == SEM_RC_DONE;
        // A null who means that the caller does not want a failed acquire logged here.
        // ClassifyCleanDB passes null and logs the outcome itself from held.
        if (!held && who)
            log_vwrite(1, 4, "%s:  [%d] - MutexAcquire() error", who, rc);
    }
    ~MutexHold()
    {
        // Releases just what this object acquired; after a failed acquire there is nothing to give
        // back.
        if (held)
            MutexRelease(g_mutex);
    }
};

// Account texts may be null, and building a std::string from a null pointer is undefined, so null
// becomes the empty string.
std::string s(const char* t)
{
    return t ? t : "";
}

// Accepts both kinds of separator, since the path may be in DOS or Unix form.
// "/usr/bin/bogofilter" gives "/usr/bin"; a bare name gives ".".
std::string prog_dir(const std::string& prog)
{
    size_t sep = prog.find_last_of("/\\");
    return sep == std::string::npos ? "." : prog.substr(0, sep);
}

std::string prog_name(const std::string& prog)
{
    size_t sep = prog.find_last_of("/\\");
    return sep == std::string::npos ? prog : prog.substr(sep + 1);
}

// Joins the database folder and a file name with forward slashes: "C:\db" and "wordlist.db" give
// "C:/db/wordlist.db". The result is still in the client's path form, so it must pass through
// real() before a system call or an outside program gets it.
std::string db_file(AcctRecord* acct, const char* name)
{
    std::string dir = s(acct->bogo_db);
    for (char& c : dir)
        if (c == '\\')
            c = '/';
    return dir + "/" + name;
}

std::string real(const std::string& p)
{
    return PlatPathResolve(p.c_str());
}

// True for an empty file too. Code that needs usable contents asks non_empty instead, and
// classifier_test depends on the difference.
bool exists(const std::string& p)
{
    return access(real(p).c_str(), F_OK) == 0;
}

bool non_empty(const std::string& p)
{
    struct stat st{};
    return stat(real(p).c_str(), &st) == 0 && st.st_size > 0;
}

// The classifier program: BOGOPROG as set, else its name on PATH.
std::string program_of(AcctRecord* acct)
{
    // The result is empty when no program was found. The search is repeated at each call, so a
    // changed account setting takes effect without a new test.
    return PgpFindProgram(acct->bogo_prog && *acct->bogo_prog ? acct->bogo_prog : "bogofilter", nullptr);
}

// Searches with the classifier's own folder as the hint, as the two programs are normally
// installed together. Without a classifier there is no folder to start from and the result is
// empty.
std::string utility_of(AcctRecord* acct)
{
    std::string p = program_of(acct);
    return p.empty() ? "" : PgpFindProgram("bogoutil.exe", prog_dir(p).c_str());
}

void add_args(std::vector<std::string>* argv, const char* extra)
{
    if (extra && *extra)
        for (std::string& a : PlatSplitArgs(extra))
            argv->push_back(a);
}

// Adds one sample to both statistics of the pair; a null slot is skipped.
void add_stats(DataStat* const* stats, double secs)
{
    for (int i = 0; i < 2; i++)
        if (stats[i])
            UtilsDataStatAddSample(stats[i], secs);
}

// The training text shipped with the client.
std::string readme_path()
{
    for (const std::string& d : pm_resource_dirs())
        if (access((d + "/Corvel_Read.me").c_str(), R_OK) == 0)
            return d + "/Corvel_Read.me";
    return "";
}

// Copies the utility's dump into the file, or the file into the utility; 0 or errno.
int pipe_copy(FILE* from, FILE* to)
{
    std::vector<char> buf(262144);
    size_t n;
    // fread returns 0 both at the end and on an error, so ferror decides after the loop. A short
    // write may leave errno at 0, and EIO then keeps the result from looking like success.
    while ((n = std::fread(buf.data(), 1, buf.size(), from)) > 0)
        if (std::fwrite(buf.data(), 1, n, to) != n)
            return errno ? errno : EIO;
    return std::ferror(from) ? EIO : 0;
}

} // namespace

// Clears the flags together with rearming the test, so results of an earlier setup cannot outlive
// it.
void ClassifyResetTest()
{
    g_test_pending = 1;
    g_program_found = g_utility_found = g_db_present = 0;
}

int ClassifyProgramFound()
{
    return g_program_found;
}

int ClassifyUtilityFound()
{
    return g_utility_found;
}

int ClassifyDatabasePresent()
{
    return g_db_present;
}

// Shared runner for classifying, training and creating the database. An abnormal end is reported
// as 3, the same number as the classifier's own i/o error, so ClassifyMailClassify turns both into
// CLASSIFY_IO_ERROR by adding 1.
int classify_exec_program(const char* program, const std::vector<std::string>& argv, int log_result,
                          const char* info)
{
    PgpRunSpec run;
    run.argv = argv;
    // Callers put the bare program name first; the full path takes its place here, so the program
    // that was found is the one started.
    if (program && !run.argv.empty())
        run.argv[0] = program;
    // The limit counts the program name. ClassifyMailClassify fills 10 places itself, which leaves
    // 10 for the account's extra arguments; classify_train_file fills 6 and leaves 14. Words
    // beyond that are dropped from the end.
    if (run.argv.size() > 20)
        run.argv.resize(20);
    int status = -1, signalled = 0;
    if (!program || !PgpRunProgram(run, &status, &signalled))
    {
        log_vwrite(1, 5, "classify_exec_program(%02d): classifier exe failed to run. info [%s]", 0, s(info).c_str());
        if (!g_global.suppress_popups)
        {
            char text[600];
            std::snprintf(text, sizeof text,
                          "The Mail Classifier program failed to run.\nSee the log file for details.\nCheck the Mail "
                          "Classifier settings.\nInfo [%s]",
                          s(info).c_str());
            UtilsErrorNoteTitle("Error", "Mail Classifier", text);
        }
        return -1;
    }
    if (signalled)
    {
        log_vwrite(1, 5, "classify_exec_program(%02d): classifier ran but did not execute properly [%d]", 0, status);
        if (!g_global.suppress_popups)
            UtilsErrorNoteTitle("Error", "Mail Classifier",
                                "The Mail Classifier program ran but did not execute properly.\nSee the log file for "
                                "details.");
        return 3;
    }
    if (log_result)
    {
        static const char* texts[] = {"spam", "ham", "unsure", "i/o error"};
        // The range check guards the table of four texts, as a program may exit with another code.
        log_vwrite(3, 1, "classify_exec_program(%02d): bogo result [%d - %s]", 0, status,
                   status >= 0 && status <= 3 ? texts[status] : "unknown");
    }
    return status;
}

// Works in a fixed order: folder, program, recovery of the word list, utility, then creation of a
// new list. Recovery has to come before creation, or a fresh, nearly empty list would hide a
// usable rebuild or backup.
void classifier_test(AcctRecord* acct)
{
    if (!acct || !g_test_pending)
        return;
    int id = acct->id;
    log_vwrite(2, 1, "classifier_test(%02d): bogo_dir [%s]", id, s(acct->bogo_prog).c_str());
    log_vwrite(2, 1, "classifier_test(%02d): spam_dir [%s]", id, s(acct->bogo_db).c_str());
    // A folder that already exists is the normal case, so EEXIST is not logged.
    if (acct->bogo_db && *acct->bogo_db)
        if (int err = PlatMkdir(acct->bogo_db, true); err && err != EEXIST)
            log_vwrite(1, 5, "classifier_test(%02d): [%d]-[%s] Failed to create [%s]", id, err, std::strerror(err),
                       acct->bogo_db);
    std::string prog = program_of(acct);
    g_program_found = !prog.empty();
    if (!g_program_found)
    {
        char cwd[512] = "";
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = 0;
        log_vwrite(1, 3, "classifier_test(%02d): bogofilter classifier not found [%s]. cwd [%s]", id,
                   s(acct->bogo_prog).c_str(), cwd);
        // A missing program also ends the test. Otherwise the search and its log line would be
        // repeated for each message until ClassifyResetTest.
        g_test_pending = 0;
        return;
    }
    // Version: the first line that holds "version".
    {
        const char* argv[] = {prog.c_str(), "--version", nullptr};
        PID pid = 0;
        if (FILE* fp = PlatPopen(argv, "r", &pid))
        {
            char line[512];
            bool logged = false;
            // Reads on after the version line was found, so that the program can finish writing
            // before its pipe is closed.
            while (std::fgets(line, sizeof line, fp))
                if (!logged && std::strstr(line, "version"))
                {
                    line[std::strcspn(line, "\r\n")] = 0;
                    log_vwrite(2, 1, "classifier_test(%02d): [%s]", id, line);
                    logged = true;
                }
            PlatPclose(fp);
        }
        else
            log_vwrite(2, 2, "classifier_test(%02d): system(%s): exit [%d] [%d][%s]", id, prog.c_str(), -1, errno,
                       std::strerror(errno));
    }
    // Taken before the word list files are looked at, since the steps below rename, delete and
    // copy them while another thread may be classifying or training.
    MutexHold hold(nullptr);
    std::string list = db_file(acct, "wordlist.db"), fresh = db_file(acct, "wordnew.db"),
                bkp = db_file(acct, "list-bkp.db");
    if (exists(fresh) && !non_empty(list) && non_empty(fresh))
    {
        // an interrupted rebuild: the new database replaces the empty or missing one in one step
        if (rename(real(fresh).c_str(), real(list).c_str()) == 0)
            log_vwrite(3, 1, "classifier_test(%02d): Restored database from [%s] to [%s]", id, fresh.c_str(),
                       list.c_str());
    }
    // After a successful rename the name is already gone. When the word list holds data,
    // wordnew.db is a leftover of an unfinished rebuild and is dropped in favour of the list.
    if (exists(fresh))
        unlink(real(fresh).c_str());
    // The backup comes second: it is used when the list is still empty or missing after the step
    // above, because a finished rebuild is newer than the copy made before it.
    if (exists(bkp) && !non_empty(list))
    {
        int rc = FileDirFcopy(bkp.c_str(), list.c_str());
        log_vwrite(3, 1, "classifier_test(%02d): rc [%ld]. Copied database from [%s] to [%s]", id, (long)rc,
                   bkp.c_str(), list.c_str());
    }
    std::string util = utility_of(acct);
    g_utility_found = !util.empty();
    if (!g_utility_found)
        log_vwrite(1, 3, "classifier_test(%02d): bogofilter database utility not found [%s]", id,
                   (prog_dir(prog) + "/bogoutil").c_str());
    else
    {
        // Reached with an empty list when neither the rebuild nor the backup could fill it.
        // Training the shipped text as good mail (-n) makes the classifier write a first word
        // list. Without the utility this branch is not entered, g_db_present stays 0 and
        // ClassifyMailClassify returns CLASSIFY_NONE.
        if (!non_empty(list))
        {
            log_vwrite(1, 1, "classifier_test(%02d): Creating a database in [%s]", id, s(acct->bogo_db).c_str());
            std::string readme = readme_path();
            classify_exec_program(prog.c_str(),
                                  {prog_name(prog), "-d", real(s(acct->bogo_db)), "-n", "-I", readme},
                                  0, "Bogo DB creation");
        }
        if (exists(list))
        {
            g_db_present = non_empty(list);
            log_write(2, 1, "classifier_test: Mail Classifier is ready");
        }
        else
        {
            g_db_present = 0;
            log_vwrite(1, 4, "classifier_test(%02d): bogofilter database [%s] is missing", id, list.c_str());
            UtilsInfoBox("Mail Classifier",
                         "Unable to locate the classifier's database. Check the Mail Classifier settings.");
        }
    }
    g_test_pending = 0;
}

// Works with a null account too: the mutex is created, and the test and the folders are skipped.
void ClassifyMailInit(AcctRecord* acct, int make_folders)
{
    ensure_mutex();
    classifier_test(acct);
    if (acct && make_folders)
        FolderCreateSpecialFolders(acct);
}

int ClassifyMailClassify(AcctRecord* acct, const char* msg_path)
{
    if (!acct || !msg_path)
        return CLASSIFY_NONE;
    // Makes the call independent of ClassifyMailInit: if the test is still pending, the first
    // message runs it and the flags below are valid.
    classifier_test(acct);
    if (!acct->bogo_enable || !g_program_found || !g_db_present)
        return CLASSIFY_NONE;
    std::string prog = program_of(acct);
    if (prog.empty())
        return CLASSIFY_NONE;
    std::string path(msg_path, strnlen(msg_path, 256));
    size_t dot = path.rfind('.');
    size_t sep = path.find_last_of("/\\");
    // Swaps the extension for .bgo, but only for a dot after the last separator. "in/42.msg" gives
    // "in/42.bgo", while "/mail.d/msg" has its dot at 5 and its separator at 7 and gives
    // "/mail.d/msg.bgo". The output thus lies in the message's folder, which the rename below
    // needs.
    std::string out = (dot != std::string::npos && (sep == std::string::npos || dot > sep) ? path.substr(0, dot) : path) +
                      ".bgo";
    char cut[64];
    // The two limits go to the classifier as one argument with two decimals: 0.95 and 0.2 become
    // "0.95,0.20".
    std::snprintf(cut, sizeof cut, "%1.2f,%1.2f", acct->bogo_spam, acct->bogo_unsure);
    std::vector<std::string> argv = {prog_name(prog), "-p", "-d", real(s(acct->bogo_db)), "-o", cut,
                                     "-I", real(path), "-O", PlatPathResolveNew(out.c_str())};
    // The account's own arguments go last, so they are the ones lost if the list grows past the
    // runner's limit.
    add_args(&argv, acct->bogo_args);
    int rc;
    double secs;
    {
        // The hold covers the run and its timing. It ends with this block, so the rename and any
        // error box do not keep other threads waiting.
        MutexHold hold("ClassifyMailClassify");
        if (!g_timer)
            g_timer = UtilsTimerInit();
        UtilsTimerReset(g_timer);
        rc = classify_exec_program(prog.c_str(), argv, 1, path.c_str());
        secs = UtilsTimerElapsed(g_timer);
        add_stats(acct->classify_stat, secs);
    }
    log_vwrite(2, 1, "ClassifyMailClassify(%02d): processing time [%1.3f] seconds", acct->id, secs);
    if (rc < 0)
        return CLASSIFY_NOT_STARTED;
    // The exit code alone is not enough: without an output file there is nothing to put in place,
    // and the message stays as it was.
    if (!exists(out))
    {
        log_vwrite(1, 4, "ClassifyMailClassify(%02d): Classified mail file not found [%s]", acct->id, out.c_str());
        return CLASSIFY_IO_ERROR;
    }
    // Shifts the exit code so that 0 is free for "not classified": 0 (spam) becomes 1, 1 (ham) 2,
    // 2 (unsure) 3 and 3 (i/o error) 4. Only 1 to 3 go on to replace the message.
    int code = rc + 1;
    if (code < CLASSIFY_SPAM || code > CLASSIFY_UNSURE)
        return code;
    // One rename puts the output in place of the message: there is no moment without it.
    if (rename(real(out).c_str(), real(path).c_str()) != 0)
    {
        // Saved at once, because the log call may change errno before the error text is built.
        int err = errno;
        log_io_error(err, "ClassifyMailClassify: rename bgo to msg", out.c_str());
        if (!g_global.suppress_popups)
        {
            char text[1200];
            std::snprintf(text, sizeof text, "Failed to rename the post-classifier message file [%s] to [%s].\n[%d] - [%s]",
                          out.c_str(), path.c_str(), err, std::strerror(err));
            UtilsErrorNoteTitle("Error", "Message Classification Error", text);
        }
    }
    return code;
}

// Needs the program but not g_db_present, unlike classifying. The message file is only read: no
// output file is asked for, so nothing is renamed afterwards.
int classify_train_file(AcctRecord* acct, const char* path, int as_spam)
{
    if (!acct || !path)
        return 0;
    classifier_test(acct);
    std::string prog = g_program_found ? program_of(acct) : "";
    if (prog.empty())
        return 0;
    std::vector<std::string> argv = {prog_name(prog), "-d", real(s(acct->bogo_db)), as_spam ? "-s" : "-n", "-I",
                                     real(path)};
    add_args(&argv, acct->bogo_args);
    int rc;
    double secs;
    {
        MutexHold hold("ClassifyTrainMessage");
        // A timer of its own, made and freed within the hold, so g_timer is left to classifying.
        UtilsTimer* t = UtilsTimerInit();
        rc = classify_exec_program(prog.c_str(), argv, 0, path);
        secs = UtilsTimerElapsed(t);
        UtilsTimerFree(t);
        add_stats(acct->train_stat, secs);
    }
    log_vwrite(2, 1, "ClassifyTrainMessage(%02d): processing time [%1.3f] seconds", acct->id, secs);
    return rc;
}

int ClassifyTrainMessage(MessageRecord* message, int as_spam)
{
    if (!message || !message->folder || !message->folder->acct)
        return 0;
    char* path = MessageFilefileStat(message, nullptr, nullptr);
    if (!path)
        return 0;
    int rc = classify_train_file(message->folder->acct, path, as_spam);
    std::free(path);
    // Uses the flag set by the test that classify_train_file ran just before. Without a program no
    // training took place, and the message keeps its status.
    if (g_program_found)
        MessageSetStatus(message, as_spam ? MSG_STATUS_SPAM : MSG_STATUS_UNCLASSIFIED, 1);
    return rc;
}

// Backs up the list, runs the utility's maintenance on it, dumps it to text, loads the dump into
// wordnew.db and renames that over the list. An interruption leaves files that the next
// classifier_test can recover from.
void ClassifyCleanDB(AcctRecord* acct)
{
    if (!acct)
        return;
    ensure_mutex();
    log_vwrite(3, 1, "ClassifyCleanDB(%02d): Looking for classifier [%s]", acct->id, s(acct->bogo_prog).c_str());
    // Held to the end of the function, so classifying and training wait until the rebuilt list is
    // in place.
    MutexHold hold(nullptr);
    log_vwrite(4, 1, "ClassifyCleanDB[(%02d): mutex rc [%ld]", acct->id, hold.held ? 0L : 1L);
    classifier_test(acct);
    if (!g_utility_found || !g_db_present)
        return;
    int old = UtilsSetCPUPriority(PRTYC_IDLETIME);
    std::string list = db_file(acct, "wordlist.db"), fresh = db_file(acct, "wordnew.db"),
                bkp = db_file(acct, "list-bkp.db"), dump = db_file(acct, "wordlist.dmp");
    // Copies in the direction that has data. An empty list must not overwrite the backup; it is
    // refilled from it instead.
    if (non_empty(list))
        FileDirFcopy(list.c_str(), bkp.c_str());
    else
        FileDirFcopy(bkp.c_str(), list.c_str());
    std::string util = utility_of(acct);
    UtilsTimer* timer = UtilsTimerInit();
    // Runs once; the loop exists so that a failed step can break out and still reach the restoring
    // of the priority and the freeing of the timer below.
    do
    {
        RESULTCODES res{};
        char fail[260] = "";
        std::string rl = real(list);
        const char* maint[] = {util.c_str(), "-n", "-s", "4,25", "-a", "90", "-m", rl.c_str(), nullptr};
        log_vwrite(4, 1, "ClassifyCleanDB: args0 [%s -n -s 4,25 -a 90 -m %s]", util.c_str(), rl.c_str());
        APIRET arc = DosExecPgm(fail, sizeof fail, EXEC_SYNC, maint, nullptr, &res, nullptr);
        // Three separate failures: the program did not start, it ended abnormally, or it reported
        // an error by its exit code.
        if (arc != NO_ERROR || res.codeTerminate != TC_EXIT || res.codeResult != 0)
        {
            log_vwrite(1, 5, "ClassifyCleanDB: system() failed. [%d] - [%s], exit [%d], args1 [%s]", (int)arc,
                       std::strerror(errno), (int)res.codeResult, rl.c_str());
            break;
        }
        unlink(real(dump).c_str());
        const char* dump_argv[] = {util.c_str(), "-d", rl.c_str(), nullptr};
        log_vwrite(4, 1, "ClassifyCleanDB: args1 [%s -d %s]", util.c_str(), rl.c_str());
        PID pid = 0;
        FILE* from = PlatPopen(dump_argv, "r", &pid);
        if (!from)
        {
            log_vwrite(1, 5, "ClassifyCleanDB: db dump - pipe open failed. [%d] [%s]", errno, std::strerror(errno));
            break;
        }
        FILE* to = PlatFopen(dump.c_str(), "wb");
        int err = to ? pipe_copy(from, to) : errno;
        int drc = PlatPclose(from);
        if (to && std::fclose(to) != 0 && !err)
            err = errno;
        // A dump cut short looks like any other text file, so the utility's exit status counts as
        // much as the copy. fclose is checked above because the last buffered bytes may be written
        // only there.
        if (err || drc != 0)
        {
            log_io_error(err ? err : EIO, "ClassifyCleanDB", dump.c_str());
            break;
        }
        // Removes what an earlier run may have left, so the load starts without a file and the
        // result holds this dump alone.
        unlink(real(fresh).c_str());
        std::string rf = PlatPathResolveNew(fresh.c_str());
        const char* load_argv[] = {util.c_str(), "-l", rf.c_str(), nullptr};
        log_vwrite(4, 1, "ClassifyCleanDB: args2 [%s -l %s]", util.c_str(), rf.c_str());
        FILE* into = PlatPopen(load_argv, "w", &pid);
        if (!into)
        {
            log_io_error(errno, "ClassifyCleanDB: db rebuild - pipe open failed", fresh.c_str());
            break;
        }
        FILE* in = PlatFopen(dump.c_str(), "rb");
        err = in ? pipe_copy(in, into) : errno;
        if (in)
            std::fclose(in);
        // Closing the pipe gives the utility its end of input and waits for it. Only then is
        // wordnew.db finished, so its size is tested after this line.
        int lrc = PlatPclose(into);
        // The old database goes only for a complete new one.
        if (err || lrc != 0 || !non_empty(fresh))
        {
            log_io_error(err ? err : EIO, "ClassifyCleanDB: db rebuild", fresh.c_str());
            unlink(real(fresh).c_str());
            break;
        }
        log_vwrite(4, 1, "ClassifyCleanDB: renaming [%s] to [%s]", fresh.c_str(), list.c_str());
        if (rename(real(fresh).c_str(), rl.c_str()) != 0)
            log_io_error(errno, "ClassifyCleanDB: rename", fresh.c_str());
        log_vwrite(2, 1, "ClassifyCleanDB: processing time [%1.3f] seconds", UtilsTimerElapsed(timer));
    } while (false);
    // Each way out of the loop passes here; the early returns lie above the priority change.
    UtilsSetCPUPriority(old);
    UtilsTimerFree(timer);
}

// Thread body for ClassifyCleanDB. The message queue is there because classifier_test may show a
// box, which needs one on its thread. The account is borrowed and has to stay valid until the
// thread ends.
void classify_clean_db_thread(void* acct)
{
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ClassifyCleanDB((AcctRecord*)acct);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}
