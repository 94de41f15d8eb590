// Run state, command line, working folder, fatal errors and the usage text of corvsend.
#include <getopt.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos/dos.h"
#include "sender/sender.h"

// Keeps the state of one run in g_send, fills it from the command line and ends the process on
// errors. SendStart comes first, since it clears the state and records the command line that error
// reports print. SendParseCommandLine then picks one of two argument styles and makes the file
// names absolute, which has to happen before SendSetWorkingDir changes the folder. Errors go
// through SendFatalf to SendFatal, which cleans up, reports and exits, so callers carry on without
// checking for a return.
const char SendVersionText[] = SEND_VERSION_TEXT;
const int SendVersionNumbers[5] = {2, 19, 2, 1085, 87};

SendJob g_send;

namespace {

const char kPipeNotice[] = "Corvsend: an error occurred while preparing the message. See <corvsend.err>";

// Turns a null pointer into an empty string and limits the length in bytes.
std::string cut(const char* text, size_t max)
{
    std::string s = text ? text : "";
    if (s.size() > max)
        s.resize(max);
    return s;
}

int wrap_width_of(const char* text)
{
    // Anything up to 71 becomes 72, including text that is no number, which atoi reads as 0: "40"
    // gives 72, "100" gives 100.
    int w = std::atoi(text);
    return w <= 71 ? 72 : w;
}

bool ends_with_nocase(const std::string& s, const char* tail)
{
    size_t n = std::strlen(tail);
    // The length test comes first, because a string shorter than the tail would put the start
    // pointer before its beginning.
    return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, tail, n) == 0;
}

bool path_exists(const std::string& path)
{
    FILESTATUS3 info;
    return DosQueryPathInfo(path.c_str(), FIL_STANDARD, &info, sizeof info) == NO_ERROR;
}

// A named file in its Linux form, absolute, so that it still names the same file after the
// working folder changes.
std::string absolute_path(const std::string& given)
{
    std::string p = PlatPathTranslate(given.c_str());
    // Only a relative name needs the current folder: "note.txt" in /home/jane becomes
    // /home/jane/note.txt.
    if (p.empty() || p[0] == '/')
        return p;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return p;
    std::string base = cwd;
    // The root folder already ends in a slash, so none is added for it.
    if (base != "/")
        base += '/';
    return base + p;
}

// The positions are fixed: option, file, To, subject, account folder and, for /a, a body file.
// Each missing one has its own error number, 7 to 10, the same numbers parse_dash_style uses.
void parse_slash_style(int argc, char** argv)
{
    const char* first = argv[1];
    char letter = first[1];
    if (letter >= 'A' && letter <= 'Z')
        letter = (char)(letter - 'A' + 'a');
    switch (letter)
    {
    case 'h':
    case '?':
        // There is no break here because SendUsage exits.
        SendUsage();
    case 'f':
        g_send.mode = SEND_MODE_FAX;
        break;
    case 'm':
        g_send.mode = SEND_MODE_MESSAGE;
        break;
    case 'a':
        g_send.mode = SEND_MODE_ATTACHMENT;
        break;
    default:
        SendFatalf(6, "Invalid argument");
    }
    // Whatever follows the letter is taken as the wrap width, so "/m100" wraps at 100 and "/m"
    // leaves the field as it was.
    if (std::strlen(first) > 2)
        g_send.wrap_width = wrap_width_of(first + 2);
    // An empty argument counts as missing, so a subject of "" ends in error 9. The index test
    // keeps the lookup inside argv.
    auto arg = [&](int i) -> const char* { return i < argc && argv[i][0] ? argv[i] : nullptr; };
    const char* file = arg(2);
    if (!file)
        SendFatalf(7, "Not enough arguments...Couldn't get filename");
    // With /m the second argument is the body itself, and g_send.file stays empty; the other two
    // modes send it as a file.
    if (g_send.mode == SEND_MODE_MESSAGE)
        g_send.body_file = cut(file, SEND_BODY_MAX);
    else
        g_send.file = cut(file, SEND_TEXT_MAX);
    if (!arg(3))
        SendFatalf(8, "Not enough arguments...Couldn't get To address");
    g_send.to = cut(arg(3), SEND_TEXT_MAX);
    if (!arg(4))
        SendFatalf(9, "Not enough arguments...Couldn't get subject");
    g_send.subject = cut(arg(4), SEND_TEXT_MAX);
    if (!arg(5))
        SendFatalf(10, "Not enough arguments...Couldn't get account to send from");
    g_send.account_dir = cut(arg(5), SEND_TEXT_MAX);
    if (g_send.mode == SEND_MODE_ATTACHMENT && arg(6))
        g_send.body_file = cut(arg(6), SEND_BODY_MAX);
}

void parse_dash_style(int argc, char** argv)
{
    // Silences getopt's own messages; a bad option is answered with the usage text instead.
    opterr = 0;
    // Starts the scan at the first argument, even if getopt has run before in this process.
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, "hw:f:t:c:b:s:a:m:")) != -1)
    {
        switch (c)
        {
        case 'w':
            g_send.wrap_width = wrap_width_of(optarg);
            break;
        case 'f':
            g_send.file = cut(optarg, SEND_TEXT_MAX);
            break;
        case 't':
            g_send.to = cut(optarg, SEND_TEXT_MAX);
            break;
        case 'c':
            g_send.cc = cut(optarg, SEND_TEXT_MAX);
            break;
        case 'b':
            g_send.bcc = cut(optarg, SEND_TEXT_MAX);
            break;
        case 's':
            g_send.subject = cut(optarg, SEND_TEXT_MAX);
            break;
        case 'a':
            g_send.account_dir = cut(optarg, SEND_TEXT_MAX);
            break;
        case 'm':
            g_send.body_file = cut(optarg, SEND_BODY_MAX);
            break;
        default: // "h", an unknown letter or a missing value
            SendUsage();
        }
    }
    // Options may come in any order, so what is required can be checked only after the loop.
    if (g_send.body_file.empty() && g_send.file.empty())
        SendFatalf(7, "Message or File to send must be specified");
    if (g_send.to.empty())
        SendFatalf(8, "To address must be specified");
    if (g_send.subject.empty())
        SendFatalf(9, "Subject must be specified");
    if (g_send.account_dir.empty())
        SendFatalf(10, "Account to send from must be specified");
    // This style has no mode option, so the mode follows from the file: none means Message,
    // page1.TIF means Fax, report.pdf means Attachment. A body file given with -m does not change
    // the choice when there is also a file.
    if (g_send.file.empty())
        g_send.mode = SEND_MODE_MESSAGE;
    else if (ends_with_nocase(g_send.file, ".FAX") || ends_with_nocase(g_send.file, ".TIF"))
        g_send.mode = SEND_MODE_FAX;
    else
        g_send.mode = SEND_MODE_ATTACHMENT;
}

void write_error_file(const char* date, const char* clock, const char* text)
{
    // The name is relative, so the entry goes to the folder current at that moment: the starting
    // folder at first, the parent of the account folder once SendSetWorkingDir has succeeded.
    // Append mode keeps earlier entries.
    FILE* fp = PlatFopen("CORVSEND.ERR", "a");
    if (!fp)
        return; // the standard error stream still has it
    std::fprintf(fp, "\n%s %s Command Line:\n%s\n\n", date, clock, g_send.command_line.c_str());
    std::fprintf(fp, "ERROR: %lu\t%s\n", g_send.error, text);
    std::fclose(fp);
}

void tell_client_of_error()
{
    // The leading 0 and the 75 characters of the notice make 76, which fits with the terminator.
    char notice[79];
    std::snprintf(notice, sizeof notice, "0%s", kPipeNotice);
    ULONG done = 0;
    DosWrite(g_send.pipe, notice, (ULONG)std::strlen(notice), &done);
    // The reply is read before the pipe is closed, but its content is not examined.
    char answer[256];
    DosRead(g_send.pipe, answer, sizeof answer, &done);
    DosClose(g_send.pipe);
    // Zero means no pipe, the value SendFatal tests before it writes to the client.
    g_send.pipe = 0;
}

// Files that a failed run must not leave behind.
void remove_half_written()
{
    // An open stream marks an unfinished message. SendMsgClose sets the pointer to null on
    // completion, so a finished message is not deleted here.
    if (g_send.msg)
    {
        std::fclose(g_send.msg);
        g_send.msg = nullptr;
        if (!g_send.msg_path.empty())
            DosDelete(g_send.msg_path.c_str());
    }
    // The creators of temporary files put the name here while the file exists and clear it after
    // removing the file themselves.
    if (!g_send.temp_file.empty())
    {
        unlink(g_send.temp_file.c_str());
        g_send.temp_file.clear();
    }
}

} // namespace

void SendJobReset()
{
    // Lists and stream have to be released before the assignment below, which overwrites the only
    // pointers g_send has to them. An open message file is closed but not deleted.
    SendFreeAddrList(g_send.to_list);
    SendFreeAddrList(g_send.cc_list);
    SendFreeAddrList(g_send.bcc_list);
    if (g_send.msg)
        std::fclose(g_send.msg);
    g_send = SendJob{};
}

// Uses the number already in g_send.error as exit status; SendFatalf sets it before calling. Does
// not return.
void SendFatal(const char* text)
{
    if (!text)
        text = "";
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char date[16], clock[16];
    strftime(date, sizeof date, "%Y-%m-%d", &tm);
    strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    // The client is told only when a pipe is open and the run has reached the running state;
    // errors of the command line normally come earlier and skip this.
    if (g_send.pipe && g_send.state == SEND_STATE_RUNNING)
        tell_client_of_error();
    remove_half_written();
    write_error_file(date, clock, text);
    std::fflush(stdout);
    std::fprintf(stderr, "\nCommand Line:\t%s\n", g_send.command_line.c_str());
    std::fprintf(stderr, "\nERROR: %lu\t%s\n", g_send.error, text);
    std::exit((int)g_send.error);
}

void SendFatalf(ULONG error, const char* fmt, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    // The text is complete before cleanup begins, so arguments that point into g_send, such as the
    // message path, are still intact here. Anything beyond 2047 bytes is cut.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    g_send.error = error;
    SendFatal(text);
}

// Prints the help and exits with status 0. It also answers a call without arguments and an unknown
// dash option.
void SendUsage()
{
    std::printf("\nCommand Line:\t%s\n\n", g_send.command_line.c_str());
    std::printf(
        "There are two methods of invoking Corvsend:\n"
        "  - The original postional argument style\n"
        "  - unix style\n"
        "\n"
        "An address may be a bare address (jane@example.org) or a quoted display name\n"
        "followed by the address in angle brackets (\"Jane Doe <jane@example.org>\").\n"
        "Several addressees are given as a comma-separated list of either form, e.g.\n"
        "    -t \"Jane Doe <jane@example.org>, bob@example.org\"\n"
        "<File To Send>, <body file> and <Account Directory To Send From>\n"
        "must be fully qualified.\n"
        "\n"
        "Original:\n"
        "USAGE: Corvsend <OPTION> <File To Send> <To E-Mail Address> <Subject>\n"
        "       <Account Directory To Send From> <body file (/a option only)>\n"
        "  /a   <File To Send> is an attachment; its encoding comes from the account's\n"
        "       configuration. A text file may follow as the message body.\n"
        "  /f   <File To Send> is a TIFF or other data file for fax.\n"
        "  /m   <File To Send> is the message body.\n"
        "  /h or /? Print this help\n"
        "EXAMPLE: corvsend /F /var/spool/fax/page1.tif fax@example.org \"Fax page\" "
        "/home/jane/mail/jane.act\n"
        "\n"
        "Unix:\n"
        "-h\tPrint this help\n"
        "-wn\twrap at n characters for quoted-printable encoding\n"
        "-f <File To Send>\n"
        "-t <To E-Mail Address>\n"
        "-c <CC E-Mail Address>\n"
        "-b <BCC E-Mail Address>\n"
        "-s <Subject>\n"
        "-a <Account Directory To Send From>\n"
        "-m <Message body file to send>\n"
        "Note: If <File To Send> is specified, then mode is assumed to be Attachment,\n"
        "      unless file suffix is .fax or .tif in which case mode is Fax.\n"
        "EXAMPLE: corvsend -f /home/jane/report.pdf -t bob@example.org -s \"Report\" "
        "-m /home/jane/note.txt -a /home/jane/mail/jane.act\n"
        "\n");
    std::exit(0);
}

void SendBanner()
{
    std::printf("%10s %12s %50s\n", SEND_PROGRAM_NAME, SendVersionText, "Corvel console sender");
}

void SendStart(int argc, char** argv)
{
    // Everything stored in g_send before this call is lost, so fields set by a caller have to be
    // set afterwards.
    SendJobReset();
    std::string line;
    for (int i = 0; i < argc; i++)
    {
        line += argv[i];
        line += ' ';
    }
    // Recorded before the first check that can fail, so that error 4 can show it too. It serves
    // reports only; parsing works on argv.
    g_send.command_line = cut(line.c_str(), SEND_CMDLINE_MAX);
    const char* tmp = std::getenv("TMP");
    // A variable that is set but empty counts as absent, so TEMP is tried in that case too.
    if (!tmp || !*tmp)
        tmp = std::getenv("TEMP");
    if (!tmp || !*tmp)
        SendFatalf(4, "Error - no TMP or TEMP environmental variable found.\n"
                      "Please ensure either one is present and points to your temporary directory.\n");
    g_send.temp_dir = tmp;
}

void SendParseCommandLine(int argc, char** argv)
{
    if (argc < 2)
        SendUsage();
    // An empty first argument matches neither sign and ends in error 5.
    if (argv[1][0] == '/')
        parse_slash_style(argc, argv);
    else if (argv[1][0] == '-')
        parse_dash_style(argc, argv);
    else
        SendFatalf(5, "Options must begin with a slash '/' or '-'");

    if (!g_send.body_file.empty())
    {
        if (!path_exists(g_send.body_file))
            SendFatalf(11, "Could not open input body file: %s\n\t\tNeed fully qualified path?",
                       g_send.body_file.c_str());
        // Done while the starting folder is still current; after SendSetWorkingDir a relative name
        // would point elsewhere.
        g_send.body_file = absolute_path(g_send.body_file);
    }
    if (!g_send.file.empty())
    {
        if (!path_exists(g_send.file))
            SendFatalf(12, "Could not open input file: %s\n\t\tNeed fully qualified path?", g_send.file.c_str());
        g_send.file = absolute_path(g_send.file);
    }
}

void SendSetWorkingDir()
{
    // Either separator and a drive letter are accepted; the working path is absolute.
    std::string work = absolute_path(g_send.account_dir);
    // With a slash left at the end, the search below would yield the account folder itself instead
    // of its parent. The root keeps its only slash.
    while (work.size() > 1 && work.back() == '/')
        work.pop_back();
    g_send.account_dir = work;
    size_t cut_at = work.find_last_of('/');
    // For /home/jane/mail/jane.act the parent is /home/jane/mail; for /jane.act the last slash is
    // at 0 and the parent is the root. SendReadSettings looks for CORVEL.INI in this folder.
    std::string parent = cut_at == std::string::npos || cut_at == 0 ? std::string("/") : work.substr(0, cut_at);
    std::printf("\n\n Setting working directory to: %s\n", parent.c_str());
    DosSetCurrentDir(parent.c_str());
    ULONG logical = 0;
    DosQueryCurrentDisk(&g_send.current_disk, &logical);
    std::string dir(4096, '\0');
    ULONG len = (ULONG)dir.size();
    // Drive 0 means the current one. The buffer is shortened to the text before its terminator, or
    // emptied when the query fails.
    if (DosQueryCurrentDir(0, dir.data(), &len) == NO_ERROR)
        dir.resize(std::strlen(dir.c_str()));
    else
        dir.clear();
    g_send.current_dir = dir;
    std::printf(" Current working path is: /%s\n", g_send.current_dir.c_str());
}
