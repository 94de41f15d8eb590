// Program start-up and shutdown of the client.
#include "app/main.h"
#include "core/process.h"
#include "core/process_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "address/addrbook.h"
#include "address/addrmru.h"
#include "app/ipc_pipe.h"
#include "app/loop.h"
#include "compose/compwin.h"
#include "core/cmdline.h"
#include "core/datetime.h"
#include "core/help.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/oswin.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/sound.h"
#include "core/version.h"
#include "core/winops.h"
#include "format/assoc.h"
#include "format/csalias.h"
#include "format/header.h"
#include "format/html.h"
#include "format/mimetype.h"
#include "format/textscan.h"
#include "platform/dos/dos.h"
#include "platform/prf/prf.h"
#include "store/acct_load.h"
#include "store/archive.h"
#include "store/external.h"
#include "store/filter.h"
#include "store/folder_ops.h"
#include "store/sendq.h"
#include "transport/pgp.h"
#include "transport/svrview.h"
#include "transport/tnef.h"
#include "transport/transfer_hooks.h"
#include "transport/tunnel.h"
#include "ui/acct_cmd.h"
#include "ui/addrwin.h"
#include "ui/mainwin.h"
#include "ui/print.h"
#include "ui/readwin.h"
#include "ui/search.h"

namespace {

// Carries the client from process start to its exit code. corvel_client_main sets up the process,
// PM and the log, returns early when the working directory or instance check says so, and
// otherwise installs the exception handler, opens the modules, runs the main queue and closes the
// modules again. The log outlives the modules so that their shutdown and the closing figures can
// still be written. os2_signal_handler may cut in at any point after its installation: process
// signals go through the logger, while exceptions in signal context use only the path and time
// offset prepared beforehand.
std::atomic<bool> g_terminating{false};
// Baseline taken while the environment banner is logged; corvel_log_memory subtracts it when asked
// for changes. The index is the one passed to UtilsMemory.
unsigned long g_start_memory[5] = {};

// For the fatal-exception line, which is written from signal context: the log file's path and
// the local time offset, both settled while the program is still well.
char g_crash_log_path[4096] = "";
long g_utc_offset = 0;

// The order follows the figure numbers of UtilsMemory; moving an entry would put the wrong label
// on a figure.
constexpr const char* kMemoryLabels[5] = {"Total", "Resident", "Available", "Private", "Shared"};

// "%Y%m%d-%H:%M:%S" of t shifted by the offset, without the C library's time functions.
void safe_stamp(SafeText* out, time_t t)
{
    long long s = (long long)t + g_utc_offset;
    // Rounds down for times before 1970 too, so the seconds of the day never turn negative: s = -1
    // gives day -1 and second 86399, which is 23:59:59 of the day before.
    long long days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
    long secs = (long)(s - days * 86400);
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    long long z = days + 719468;
    // Days are now counted from 1 March of year 0 and split into eras of 400 years, each 146097
    // days long. Starting the year in March puts the leap day at its end, so month lengths need no
    // leap-year case.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. For 1970-01-01, z = 719468 gives era 4, doe 135080, yoe 369
    // and doy 306; then mp = 1532 / 153 = 10, d = 306 - 306 + 1 = 1 and m = 1.
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began before them: the example
    // above has y = 1969 here and becomes 1970.
    if (m <= 2)
        y++;
    out->put_unsigned((unsigned long)y, 10, 4, '0');
    out->put_unsigned((unsigned long)m, 10, 2, '0');
    out->put_unsigned((unsigned long)d, 10, 2, '0');
    out->put("-");
    out->put_unsigned((unsigned long)(secs / 3600), 10, 2, '0');
    out->put(":");
    out->put_unsigned((unsigned long)(secs / 60 % 60), 10, 2, '0');
    out->put(":");
    out->put_unsigned((unsigned long)(secs % 60), 10, 2, '0');
}

// The fatal line of an exception that arrives in signal context: straight to the log file (in
// its text form, CR LF) and to standard error, with calls that are safe there.
void crash_write(const char* text)
{
    char line[600];
    SafeText out(line, sizeof line);
    safe_stamp(&out, time(nullptr));
    out.put("-F-");
    out.put(text);
    // Remembers where the text ends, so that the CR can later be overwritten with a plain newline
    // for standard error. The handler passes at most 255 characters; with 17 for the stamp, 3 for
    // the tag and 2 for CR LF, that fits the 600 bytes.
    size_t body = out.len;
    out.put("\r\n");
    if (g_crash_log_path[0])
    {
        // O_APPEND places the line at the end of the log even though the logger may hold the same
        // file open. An open that fails is passed over, and standard error still gets the line.
        int fd = open(g_crash_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ssize_t w = write(fd, line, out.len);
            (void)w;
            close(fd);
        }
    }
    line[body] = '\n';
    ssize_t w = write(2, line, body + 1);
    (void)w;
}

void final_cleanup()
{
    // Tells the shared-memory server's polling loop to end; this matters on paths that do not
    // reach modules_close.
    g_message_ipc_running = 0;
    if (g_hmq_main)
        WinDestroyMsgQueue(g_hmq_main);
    if (g_hab_main)
        WinTerminate(g_hab_main);
    // Cleared so that a second call finds nothing to destroy. The queue goes before the anchor
    // block it was made with.
    g_hmq_main = 0;
    g_hab_main = 0;
}

void log_os2ini(const char* label, const char* app, const char* key)
{
    // A missing key falls back to the empty default, so it shows up in the log as [] rather than
    // being left out.
    char buf[260] = "";
    PrfQueryProfileString(HINI_USERPROFILE, app, key, "", buf, sizeof buf);
    log_vwrite(2, 'I', "%s [%s]", label, buf);
}

const char* env_text(const char* name)
{
    const char* v = std::getenv(name);
    // Never returns null, because the results are passed straight to %s.
    return v ? v : "";
}

void log_environment_banner(const char* time_locale, char** argv)
{
    log_vwrite(2, 'I', "        ETC [%s]", env_text("ETC"));
    log_vwrite(2, 'I', "        TMP [%s]", env_text("TMP"));
    log_vwrite(2, 'I', "ENH_STRETCH [%s]", env_text("ENH_STRETCH"));
    log_vwrite(2, 'I', "   hostname [%s]", env_text("HOSTNAME"));
    if (time_locale)
        log_vwrite(2, 'I', "time locale [%s]", time_locale);
    log_vwrite(2, 'I', "  code page [%d]", (int)WinQueryCp(g_hmq_main));
    log_vwrite(2, 'I', "    desktop [%dx%d]", (int)WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN),
               (int)WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN));
    log_vwrite(2, 'I', "sys icon sz [%dx%d]", (int)WinQuerySysValue(HWND_DESKTOP, SV_CXICON),
               (int)WinQuerySysValue(HWND_DESKTOP, SV_CYICON));
    log_vwrite(2, 'I', "    os2 ver [%d.%d]", g_global.os_version_major, g_global.os_version_minor);
    log_vwrite(2, 'I', "  CPU count [%d]", UtilsProcessorCount());
    corvel_log_memory(0);
    // Stored after the absolute figures have been logged, so the change reported at the end is
    // measured from this point and not from process start.
    for (int i = 0; i < 5; i++)
        g_start_memory[i] = UtilsMemory(i, 0);
    struct utsname un;
    std::string tcpip = uname(&un) == 0 ? std::string(un.sysname) + " " + un.release : std::string("unknown");
    log_vwrite(2, 'I', "  tcpip ver [%s]", tcpip.c_str());
#if defined(__clang__)
    log_vwrite(2, 'I', "   compiler [%d.%d.%d]", __clang_major__, __clang_minor__, __clang_patchlevel__);
#else
    log_vwrite(2, 'I', "   compiler [%d.%d.%d]", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#endif
#if defined(__GLIBC__)
    log_vwrite(2, 'I', "runtime lib [%d.%d.%d]", __GLIBC__, __GLIBC_MINOR__, 0);
#endif
    auto dir = [](const char* label, const char* value) { log_vwrite(2, 'I', "%s [%s]", label, value ? value : ""); };
    dir("cwd     ", g_dirs.cwd);
    dir("exe_prog", argv && argv[0] ? argv[0] : "");
    dir("exe_path", g_dirs.exe_path);
    dir("maildflt", g_dirs.maildflt);
    dir("mailstor", g_dirs.mailstor);
    dir("tool_dir", g_dirs.tool_dir);
    log_vwrite(2, 'I', "groupsdir[%s]", g_dirs.groupsdir ? g_dirs.groupsdir : "");
    dir("temp_dir", g_dirs.temp_dir);
    dir("spam_dir", g_dirs.spam_dir);
    dir("user_dir", g_dirs.user_dir);
    dir("icon_dir", g_dirs.icon_dir);
    dir("tarvine ", g_dirs.tarvine);
    log_vwrite(1, 'I', "log level[%d]", g_log.verbosity);
    log_os2ini("Default Mail Prog", "WPURLDEFAULTSETTINGS", "DefaultMailExe");
    log_os2ini("Default Mail Dir ", "WPURLDEFAULTSETTINGS", "DefaultMailWorkingDir");
    log_os2ini("Corvel3 Mail Prog", "Corvel3", "InstallRoot");
}

void modules_init(int argc, char** argv)
{
    OSWinThreadInit();
    ParseTypeTablesInit();
    ArchiveCtor();
    SecurityInit();
    ConvertInit();
    MainWinInit();
    AcctCmdInstall();
    TransportInstallHooks();
    IconsInit();
    PgpInit();
    // The queue and the filing hold must be in place before the two servers start: a request may
    // arrive at once, while no account is loaded to file it into. The main queue lifts the hold
    // after AcctTestAccounts.
    message_ipc_termq_create();
    message_ipc_hold_filing(1); // until the accounts are loaded
    message_ipc_sm_start();
    message_ipc_pipe_start();

    // The open exit is launched with the servers already started but before the accounts are
    // loaded.
    if (g_global.oexit)
    {
        log_write(4, 'I', "REXX Exit at open...");
        ExternalStdLaunch(g_global.oexitfile, "", ".", !g_global.obg, 0, 0, 7, nullptr);
    }

    corvel_make_tool_dirs(argc, argv);
    AddrMRUInit();
    AssocStartInit();
    AddrInit();
    AddrWinInstallHooks();
    ReadWinInit();
    MessageSearchInit();
    MessageInit();
    FolderInit();
    FilterInit();
    PrintInitialize();
    CompWinInit();
    HTMLInit();
    TNEFInit();
    utils_help_init();
}

void modules_close(const StartupOptions& options)
{
    // No hand-over is taken once the shutdown has begun: every answered request is filed while
    // the accounts still exist, and a later sender queues into the Outbox index itself.
    message_ipc_pipe_stop();
    message_ipc_sm_stop();
    // Compositions still open (the close was confirmed with them) end while their accounts live.
    CompWinCloseAll();
    // Launched after the servers and compositions have ended, but while the accounts are still
    // open.
    if (g_global.cexit)
    {
        log_write(4, 'I', "REXX Exit at close...");
        ExternalStdLaunch(g_global.cexitfile, "", ".", !g_global.cbg, 1, 0, 7, nullptr);
    }
    MessageClose();
    MainWinOnClose();
    SvrViewCloseAll();
    AddrWinCloseAll();
    MessageSearchClose();
    message_ipc_termq_close();

    // Follows the same rule as the start-up: a minimized run shows no progress window.
    if (g_global.show_progress_at_startstop && !options.minimized)
        ProgressShow(100);
    ProgressSetLine1("Shutdown . . .");
    ProgressSetLine2(" Saving the Recently Used Addresses...");
    AddrMRUClose();
    ProgressSetLine2(" Updating the Mail Classifier database...");
    AcctBogoDbMaintenance();
    corvel_save_profile();
    ProgressSetLine2(" Shutdown...");
    corvel_clean_temp_dir();
    AddrClose();
    AssocClose();
    SecurityClose();
    FilterClose();
    ReadWinClose();

    ProgressSetLine2(" Closing Accounts...");
    log_write(4, 'I', "Closing Accounts...");
    // Comes after the servers, compositions and server views have been closed, as these work with
    // accounts, and before the folder module goes.
    AcctCloseAccounts();
    FolderClose();

    ProgressSetLine2(" Closing Modules...");
    ParseTerm();
    CompWinClose();
    MainWinClose();
    ConvertTerm();
    TNEFClose();
    ArchiveDtor();
    ParseTypeTablesTerm();
    SoundClose();
    OSWinThreadClose();
    PgpClose();
}

} // namespace

// ---------------------------------------------------------------------------------------------

ULONG os2_signal_handler(EXCEPTIONREPORTRECORD* report, EXCEPTIONREGISTRATIONRECORD* reg, void* context,
                         void* dispatcher)
{
    (void)reg;
    (void)context;
    (void)dispatcher;
    // Once process termination has begun, later exceptions are waved through without a report or
    // any logging.
    if (g_terminating.load())
        return XCPT_CONTINUE_EXECUTION;
    // Process signals reach this handler on the platform's signal thread, where the program's
    // own calls are safe; every other exception arrives in signal context.
    bool in_signal_context = report->ExceptionNum != XCPT_SIGNAL && report->ExceptionNum != XCPT_PROCESS_TERMINATE;
    // Skipped in signal context, because the interrupted thread might be in the middle of the very
    // same calls.
    if (!in_signal_context)
    {
        log_flush(&g_log);
        if (g_message_ipc_termq)
            DosPurgeQueue(g_message_ipc_termq);
    }

    switch (report->ExceptionNum)
    {
    case XCPT_PROCESS_TERMINATE:
        g_terminating = true;
        log_write(4, 'I', "Terminate signal received.");
        return XCPT_CONTINUE_EXECUTION;
    case XCPT_SIGNAL:
        // Acknowledging lets the system deliver further signals. The close request comes last and
        // works at any stage: with no main window yet, it is kept until the window is made. Other
        // signals leave the switch and are reported as fatal below.
        if (report->ExceptionInfo[0] == XCPT_SIGNAL_KILLPROC)
        {
            log_write(1, 'N', "os2_signal_handler: Received a TERM signal. Shutting down.");
            DosAcknowledgeSignalException(XCPT_SIGNAL_KILLPROC);
            OSWinThreadKillAll();
            corvel_request_close();
            return XCPT_CONTINUE_EXECUTION;
        }
        break;
    // Unwinding is the system's walk back through the handler chain, not a new error, so it is
    // passed on without a report.
    case XCPT_UNWIND:
        return XCPT_CONTINUE_SEARCH;
    default:
        break;
    }

    // Fixed buffers on the stack, since this part also runs in signal context, where memory must
    // not be allocated.
    char description[256];
    corvel_exception_text(report, description, sizeof description);
    char line[256];
    corvel_fatal_line(report, description, line, sizeof line);
    if (in_signal_context)
    {
        // Only a line can be written here: the tunnel program ends with its parent's session
        // and no dialog can be run from a signal.
        crash_write(line);
        return XCPT_CONTINUE_SEARCH;
    }
    // The log is shut down before the note is shown, so the fatal line reaches the file even if
    // the note cannot be displayed.
    log_write(1, 'F', line);
    SecurityClose();
    log_shutdown(&g_log); // writes every queued line before the process ends
    UtilsErrorNote("Spontaneous Termination", line);
    return XCPT_CONTINUE_SEARCH;
}

void corvel_log_memory(int delta)
{
    for (int i = 0; i < 5; i++)
    {
        // Held as a double because a change can be negative: a start figure of 1500 and a current
        // one of 1000 give -500, which an unsigned long could not hold.
        double value = (double)UtilsMemory(i, 0);
        if (delta)
            value -= (double)g_start_memory[i];
        char text[80];
        corvel_memory_text(text, sizeof text, delta, kMemoryLabels[i], value);
        log_write(4, 'I', text);
    }
}

// ---------------------------------------------------------------------------------------------

int corvel_client_main(int argc, char** argv)
{
    EXCEPTIONREGISTRATIONRECORD exceptq_reg = {};
    int exceptq = LoadExceptQ(&exceptq_reg, "", VersionGetString());
    // Painted early, so that the usage logged at the end can find how deep the calls in between
    // have reached.
    UtilsStackFill();
    umask(077); // the mail store is private
    // Only the time category follows the user's locale; number formatting keeps the C locale's
    // decimal point.
    const char* time_locale = std::setlocale(LC_TIME, "");
    g_start_time = time(nullptr);
    // sock_init: the sockets of this system need no start-up.
    std::srand((unsigned)time(nullptr));
    setenv("enh_stretch", "no", 1);
    PlatEnvironmentInit(); // TMP and TEMP, which the argument log and the temporary folders read

    g_hab_main = WinInitialize(0);
    g_hmq_main = WinCreateMsgQueue(g_hab_main, 0);
    log_defaults(&g_log);
    corvel_set_defaults();

    StartupOptions options;
    // The instance check runs only if the working directory could be set up. Either outcome ends
    // the run with code 0, before the modules are opened, so modules_close is not needed here.
    if (!corvel_setup_workdir(argc, argv, &options) || corvel_test_mutex_file())
    {
        corvel_options_free(&options);
        final_cleanup();
        return 0;
    }

    log_init(&g_log, options.log_level);
    // Resolved now because building the path uses std::string, which may allocate and so cannot be
    // done in signal context. Without a log file name the buffer stays empty, and crash_write uses
    // standard error alone.
    if (g_log.file_name)
        std::snprintf(g_crash_log_path, sizeof g_crash_log_path, "%s", PlatPathResolve(g_log.file_name).c_str());
    {
        time_t now = time(nullptr);
        struct tm lt;
        // localtime_r is not among the calls permitted in a signal handler, so the offset is taken
        // once: two hours east of UTC gives 7200. A clock change during the run is not followed,
        // and a failure leaves 0, that is UTC.
        if (localtime_r(&now, &lt))
            g_utc_offset = lt.tm_gmtoff;
    }
    corvel_load_settings();

    EXCEPTIONREGISTRATIONRECORD handler_reg = {nullptr, os2_signal_handler};
    APIRET xrc = DosSetExceptionHandler(&handler_reg);
    // The result doubles as the exit code. A failed installation is logged and the client runs on
    // without this handler.
    int exit_code = (int)xrc;
    if (xrc != NO_ERROR)
        log_vwrite(1, 'E', "main: DosSetExceptionHandler error [%ld].", (long)xrc);

    log_vwrite(1, 'I', "%s (%s-%05d) Built on %s: started.", g_product_title ? g_product_title : "",
               VersionGetString(), VersionGetBuildNumber(), VersionGetBuildTime());
    log_vwrite(3, 'I', "Days since build [%1.2f]", VersionDaysSinceBuild());
    if (!exceptq)
        log_write(1, 'F', "corvel: LoadExceptQ DLL did not load.");
    ParseInit();
    log_environment_banner(time_locale, argv);

    modules_init(argc, argv);
    // Must be set before the main queue runs, which reads it for the progress window and for
    // placing the main window.
    g_start_minimized = options.minimized;
    corvel_main_queue();
    modules_close(options);

    // Read after the modules have closed, so a burst of lines during shutdown counts too.
    log_vwrite(1, 'I', "Final log FIFO size [%d]", corvel_log_fifo_high_water());
    log_vwrite(3, 'I', "Stack usage [%d] bytes", UtilsStackUsage());
    corvel_log_memory(1);
    log_vwrite(1, 'I', "Session time [%s]", corvel_session_time());
    // The writer ends every line with a newline: the log shows an empty line between runs.
    log_vwrite(1, 'I', "%s (%s-%05d): ended.\n", g_product_title ? g_product_title : "", VersionGetString(),
               VersionGetBuildNumber());
    ProgressClose();
    // The last log line has to be queued before this call.
    log_shutdown(&g_log);

    corvel_options_free(&options);
    final_cleanup();
    if (xrc == NO_ERROR)
        DosUnsetExceptionHandler(&handler_reg); // the record lives on this stack
    // Handlers form a chain with the newest first, so this one, registered at the very start, is
    // removed last.
    if (exceptq)
        DosUnsetExceptionHandler(&exceptq_reg);
    return exit_code;
}
