// The outside-program runner: session launches from an association record, child processes
// started from an argument vector (spawn) or through the program loader (exec), the thread
// that hands a message to the account's outside editor, and the web browser that opens a URL.
//
// Programs always start from an argument vector: the document (a path, a URL, a message file)
// is one argument and never passes through a shell.
#pragma once

#include <vector>
#include <string>

struct AssocRecord;
struct MessageRecord;

// Program kinds of a launch: 0 to 6 those of the association list, 7 scripts and exits.
enum
{
    EXTERNAL_KIND_SCRIPT = 7,
};

// One outside-program start, freed by the runner when the launch is over.
struct LaunchRecord
{
    AssocRecord* association; // executable, argument template, working directory, kind
    char* document;           // never null ("" when there is none)
    int owns_association;     // 1: freed with the record
    int related;              // 1: a child session; the launch waits for its end
    int background;           // 1: started in the background, input from /dev/null
    int strict_libpath;       // kept for the record; the environment is always inherited
    int* exit_code;           // when set: the related session's exit code (-1 when unknown)
};

// Starts program (its command text: the program and any arguments of its own) as a session
// with the document as the template's "%s". Returns 0 when program is null or memory runs
// short, else the id of the thread that ran the launch. The last argument is not read.
int ExternalStdLaunch(const char* program, const char* document, const char* workdir, int is_fore, int is_indy,
                      int is_thread, int kind, void* unused = nullptr);
// ExternalStdLaunch that also gives the exit code of a related session run on the calling
// thread (-1 when it did not start or its end was not seen).
int external_std_launch_rc(const char* program, const char* document, const char* workdir, int is_fore,
                           int is_indy, int is_thread, int kind, int* exit_code);

// A new record (also stored through out) owning a new association when none is given; null
// when memory runs short.
LaunchRecord* ExternalLaunchCreate(LaunchRecord** out, AssocRecord* association);
// Runs the launch on the calling thread; returns the calling thread's id.
int ExternalLaunchRun(LaunchRecord* record);
// Runs the launch on a new thread; returns its id (0 when it could not be started).
int ExternalLaunchStartThread(LaunchRecord* record);
// The session launch itself; always frees the record.
void external_launch(LaunchRecord* record);

// Cuts buf in place into at most maximum arguments (vector ends with a null pointer). 1 when
// a quoted argument reaches the end of the text unclosed, else 0.
int external_split_args(char* buf, char** vector, int maximum);
// The argument vector of a launch: the executable's own words, then the template's words
// with the first "%s" replaced by the document (the document alone when the template has none).
std::vector<std::string> external_launch_argv(const char* executable, const char* templ, const char* document);

// Starts program with the words of the command line (its first word is argument zero).
// no_wait 0: the raw wait status; no_wait set: the process id; -1 on failure. *pid_out (when
// given) gets the process id or -1.
int ExternalExecSpawn(const char* program, const char* cmdline, int maximum, int no_wait, int* pid_out);
// Starts program with the words of args through the program loader; async: *pid_out gets the
// process id. Returns the program's result code (synchronous run), else 0; -1 when it could
// not be started.
int ExternalExecExec(const char* program, const char* args, int async, int* pid_out);

// Hands the message's header block (header flag) or text body (body flag) to the account's
// outside editor on a thread of its own; its id, 0 for a null message.
int ExternalEditorOpenMessage(MessageRecord* message, int header, int body);

// Texts of a session start result ("File not found" ...).
const char* external_rc_text(unsigned long rc);

// Opens the URL in the web browser of the settings (WEBPROG with the argument template WEBARGS,
// association kind WEBTYPE) on a thread of its own; with a WEBTYPE other than 0 an http URL is
// handed over without its "http://". The URL is one argument of the program, never a command
// text. 0 when nothing could be started, else the id of the launch thread.
int UtilsOpenUrl(const char* url);
// Opens a desktop object in its default view: a file or folder that exists goes to the desktop's
// opener (xdg-open, the path one argument); anything else is not found (logged). 1 when it was
// handed over; 0 as well on a system without the desktop objects (the settings' os_warp3 off).
int OpenViaWPS(const char* object);
