// Command line, mail store and request files: the start-up options, the mail store (which
// becomes the process's current directory for the whole run) and the directories derived
// from it, the single-instance test, and the clean-up of the temporary directory.
//
// Options begin with "-" or "/" and are whole arguments, compared without regard to case:
//   d, log N (0 to 4), a NAME, s NAME, cwd DIR, f, fetch-all, send-queued, disable-fetch, min,
//   send-shutdown, nice-send, msg FILE.
// An option that takes a value and stands last does nothing. Other arguments name files to
// attach (ATTACH.EXT) or hold "mailto:" (mailto.ext). An argument that begins with "/" and is
// no option name is a path, not an option.
#pragma once

// Request files in the mail store.
#define CMDLINE_MAILTO_FILE "mailto.ext"  // one line per mailto argument: the text after its first colon
#define CMDLINE_ATTACH_FILE "ATTACH.EXT"  // one line per argument naming an existing file
#define CMDLINE_MSG_FILE "CMDLINE.EXT"    // the argument of msg, without a newline

// The options, filled by corvel_parse_args. Texts are heap copies (free()).
struct StartupOptions
{
    int log_level = -1;     // log: 0 to 4; -1 when not given
    int debug = 0;          // d (no reader)
    int fetch_all = 0;      // f, fetch-all
    int disable_fetch = 0;  // disable-fetch: the accounts' start-up actions fetch and send nothing
    int reserved = 0;
    int minimized = 0;      // min; always set in batch runs
    int batch = 0;          // fetch-all or send-queued
    int nice_send = 0;      // nice-send
    int send_queued = 0;    // send-queued
    int send_shutdown = 0;  // send-shutdown
    char* target_acct = nullptr; // a, s: the target account; NULL when not given
    char* workdir = nullptr;     // cwd: the mail store directory, absolute (a network name as typed); ""
    char* msg_file = nullptr;    // msg: set when it wrote CMDLINE.EXT
};

// Process-wide values of the command line.
struct CorvelCmdLine
{
    char* request_acct = nullptr; // account of the request (a copy of the target account), or NULL
    int mailto_request = 0;       // mailto.ext or ATTACH.EXT exists after parsing
    int msgfile_request = 0;      // CMDLINE.EXT exists after parsing
    int batch_mode = 0;           // fetch-all, send-queued or send-shutdown
    int fetch_all = 0;
    int disable_fetch = 0;
    int send_queued = 0;
    int send_shutdown = 0;
    int nice_send = 0;
};
extern CorvelCmdLine g_cmdline;

// The program's directories (heap texts, Linux paths with "/"). Those with a directory kind of
// FileDirMakePath are set there too.
struct CorvelDirs
{
    char* exe_path = nullptr;  // FDK_EXE: the program's directory
    char* maildflt = nullptr;  // the current directory when the paths were set
    char* mailstor = nullptr;  // FDK_MAILSTORE
    char* tool_dir = nullptr;  // FDK_TOOLS
    char* groupsdir = nullptr; // FDK_GROUPS
    char* spam_dir = nullptr;  // FDK_SPAM
    char* temp_dir = nullptr;  // FDK_TEMP (as settled by corvel_make_tool_dirs)
    char* tarvine = nullptr;   // FDK_TARVINE
    char* user_dir = nullptr;  // FDK_USER
    char* icon_dir = nullptr;  // FDK_ICONS
    char* cwd = nullptr;       // the current directory after the mail-store checks
};
extern CorvelDirs g_dirs;

// Parses the command line, settles the mail store and makes it the current directory. 1 to go
// on, 0 to end the program (a message box has said why).
int corvel_setup_workdir(int argc, char** argv, StartupOptions* options);
// The option parser (resets options first): writes the request files and, when TMP or TEMP is
// set, the argument log crv-args.log there.
void corvel_parse_args(int argc, char** argv, StartupOptions* options);
// Program directory, start directory and mail store.
void corvel_set_base_paths(int argc, char** argv, StartupOptions* options);
// Derives the tools, groups, news reader, user tools, classifier, temporary and icon
// directories from the mail store (also the PATH_TEMP_DIR default).
void corvel_set_tool_paths();
// Settles and creates the temporary directory (private to the user) and creates the tools,
// groups and user tools directories. Returns 0.
int corvel_make_tool_dirs(int argc, char** argv);
// When a file of the spell checker's dictionary is missing in the tools folder, copies all four
// from the resources' dict folder (spelldict.cpp). 1 when the tools folder holds them.
int corvel_copy_spell_dictionary();
// The single-instance test: 0 this instance runs; 1 another instance holds this mail store
// (told to the user), or send-shutdown was given; 2 a mailto request was handed to the running
// instance over its pipe (or that failed).
int corvel_test_mutex_file();
// At shutdown: deletes every file of the temporary directory, frees the instance shared memory
// and releases and removes the lock file.
void corvel_clean_temp_dir();

// Frees the options' texts.
void corvel_options_free(StartupOptions* options);
