// Hand-over of the message file: over the running client's instance pipe, or straight into the
// outbox folder's index when the pipe cannot be had.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/fieldline.h"
#include "platform/dos/dos.h"
#include "sender/sender.h"
#include "store/folder_bag.h"

namespace {

// Open mode of the pipe: read and write, deny-read-write, fail on error.
constexpr ULONG kPipeOpenMode = 0x2012;
constexpr int kPipeTries = 10;
// The wait doubles after each busy attempt, the last included: 20, 40 and so on up to 10240 ms,
// together 20460 ms before the pipe is given up.
constexpr ULONG kFirstWaitMs = 20;

std::string backslashed(std::string s)
{
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// Reads one line of folder.uct as a decimal number; -1 when the line is missing.
long read_count(FILE* fp)
{
    char line[80];
    if (!fp || !std::fgets(line, sizeof line, fp))
        return -1;
    // A line that does not start with a number counts as 0, unlike a missing one.
    return std::strtol(line, nullptr, 10);
}

// Appends the message's line to folder.bag and then raises the total in folder.uct, all under the
// outbox mutex so that senders do not mix their updates. The error paths give the mutex back
// before SendFatalf, and the code after them relies on that call not returning.
void queue_into_index()
{
    std::printf("Corvel is NOT running....Queuing message...\n\n");
    std::string name = send_outbox_mutex_name();
    std::printf("Mutex Name: %s\n", name.c_str());
    HMTX created = 0, hmtx = 0;
    APIRET rc = NO_ERROR;
    // Another sender may hold the name and end between our create and our open: then the name
    // is free again and the create is tried anew.
    for (int tries = 0;; tries++)
    {
        // A duplicate name is the normal case when another sender is at work. created then stays
        // 0, and the open below supplies the handle.
        rc = DosCreateMutexSem(name.c_str(), &created, 0, FALSE);
        if (rc != NO_ERROR && rc != ERROR_DUPLICATE_NAME)
            SendFatalf(20, "DosCreateMutexSem error: return code = %lu", rc);
        rc = DosOpenMutexSem(name.c_str(), &hmtx);
        if (rc == NO_ERROR)
            break;
        // Only a name that vanished after a duplicate result is worth another try. If this process
        // created it, a failed open is a real error; the limit of 50 keeps the loop finite.
        if (created || rc != ERROR_SEM_NOT_FOUND || tries >= 50)
            SendFatalf(20, "DosOpenMutexSem error: return code = %lu", rc);
    }
    rc = DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT);
    // An earlier owner that ended without releasing the mutex does not stop the queueing.
    if (rc != NO_ERROR && rc != ERROR_SEM_OWNER_DIED)
    {
        DosCloseMutexSem(hmtx);
        if (created)
            DosCloseMutexSem(created);
        SendFatalf(20, "DosRequestMutexSem error: return code = %lu", rc);
    }
    // Used on each way out once the mutex is held. Release comes before closing, because it needs
    // the open handle.
    auto let_go = [&]() {
        DosReleaseMutexSem(hmtx);
        DosCloseMutexSem(hmtx);
        if (created)
            DosCloseMutexSem(created);
    };

    std::string bag_path = g_send.outbox + "/folder.bag";
    FILE* bag = PlatFopen(bag_path.c_str(), "a");
    if (!bag)
    {
        let_go();
        SendFatalf(19, "Could not open outbox BAG file");
    }
    std::string uct_path = g_send.outbox + "/folder.uct";
    // Stays -1 unless the file supplies both lines, which decides below whether the counts are
    // rewritten.
    long unread = -1, total = -1;
    if (FILE* uct = PlatFopen(uct_path.c_str(), "r"))
    {
        unread = read_count(uct);
        total = read_count(uct);
        std::fclose(uct);
    }
    FILESTATUS3 info{};
    long long size = 0;
    if (DosQueryPathInfo(g_send.msg_path.c_str(), FIL_STANDARD, &info, sizeof info) == NO_ERROR)
        size = (long long)info.cbFile64;
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    std::string line = send_index_line(tm, size);
    std::fwrite(line.data(), 1, line.size(), bag);
    bool written = !std::ferror(bag);
    // Buffered text may reach the disk only at the close, so its result counts as part of the
    // write.
    if (std::fclose(bag) != 0)
        written = false;
    if (!written)
    {
        let_go();
        SendFatalf(19, "Could not write outbox BAG file");
    }

    // Done only after the line is safely in the bag, so a failed append leaves the counts alone.
    // Without a usable folder.uct, -1 becomes 0 and no file is made; an old total of 0 becomes 1
    // and is written. The unread count goes back unchanged.
    total++;
    if (total > 0)
    {
        if (FILE* uct = PlatSafeOpen(uct_path.c_str(), "w"))
        {
            std::fprintf(uct, "%u\n%u", (unsigned)unread, (unsigned)total);
            PlatSafeClose(uct, !std::ferror(uct));
        }
    }
    let_go();
}

} // namespace

// With disk 3 and folder apps/corvel the result is \pipe\crvrunning\3\apps\corvel; an empty folder
// leaves just the number.
std::string send_pipe_name()
{
    // The client's instance part: the disk number, then the folder; at most 255 characters.
    std::string instance = std::to_string(g_send.current_disk);
    if (!g_send.current_dir.empty())
        instance += "\\" + backslashed(g_send.current_dir);
    if (instance.size() > 255)
        instance.resize(255);
    std::string name = "\\pipe\\crvrunning\\" + instance;
    if (name.size() > 1023)
        name.resize(1023);
    return name;
}

std::string send_outbox_mutex_name()
{
    std::string folder = g_send.outbox;
    size_t i = 0;
    // Leading slashes go, as the name supplies its own separator: disk 3 and /home/out give
    // \SEM32\3\home\out. Senders must arrive at the same text for one outbox, or they would not
    // exclude each other.
    while (i < folder.size() && folder[i] == '/')
        i++;
    std::string name = "\\SEM32\\" + std::to_string(g_send.current_disk) + "\\" + backslashed(folder.substr(i));
    if (name.size() > 1023)
        name.resize(1023);
    return name;
}

std::string send_index_q(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
    {
        unsigned char c = (unsigned char)text[i];
        // A blank at the very end fails this test and is written as =20 by the next branch, so "Hi
        // you " becomes Hi_you=20. Tabs and line ends are escaped there too, which keeps the
        // record on one line.
        if (c == ' ' && i + 1 < text.size())
            out += '_';
        else if (c <= 0x20 || c == 0x7F || c >= 0x80 || c == '=' || c == '?' || c == '_')
        {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        else
            out += (char)c;
    }
    return out;
}

// Builds the folder.bag record from g_send and the given time and size. It also stores the size
// text in g_send: 1536 bytes give "1.5K".
std::string send_index_line(const struct tm& now, long long file_size)
{
    char size_text[256];
    std::snprintf(size_text, sizeof size_text, "%3.1fK", (double)file_size / 1024.0);
    g_send.size_text = size_text;

    // The subject as given (the index shows the text in the process code page), from at most
    // its first 100 bytes, not cutting a UTF-8 character.
    std::string subject = g_send.subject_given;
    if (subject.size() > 100)
    {
        // subject[100] is the first byte to go. If it is a continuation byte, the cut moves back
        // to the character's lead byte: a two-byte character at 99 and 100 is dropped whole,
        // leaving 99 bytes.
        size_t cut = 100;
        while (cut > 0 && ((unsigned char)subject[cut] & 0xC0) == 0x80)
            cut--;
        subject.resize(cut);
    }
    std::string to_address, to_name;
    if (const SendAddr* first = g_send.to_list)
    {
        to_address = first->address;
        to_name = first->name;
    }
    // Must come before the addition below, so that a nameless first addressee gives "a@x, et al."
    // and not a bare ", et al.".
    if (to_name.empty())
        to_name = to_address;
    if (g_send.to_list && g_send.to_list->next)
        to_name += ", et al.";

    char date[16], clock[16];
    strftime(date, sizeof date, "%Y-%m-%d", &now);
    strftime(clock, sizeof clock, "%H:%M:%S", &now);
    // Filled by index and written out in index order, so the BAG_ constants fix the layout of the
    // line; a field not set here goes out empty.
    std::string fields[BAG_FIELDS];
    fields[BAG_STATUS] = "108"; // queued
    fields[BAG_STATE] = g_send.mode == SEND_MODE_MESSAGE ? "0" : "1";
    fields[BAG_DATE] = date;
    fields[BAG_TIME] = clock;
    fields[BAG_SUBJECT] = send_index_q(subject);
    fields[BAG_TO_ADDRESS] = send_index_q(to_address);
    fields[BAG_TO_NAME] = send_index_q(to_name);
    fields[BAG_FROM_ADDRESS] = send_index_q(g_send.from_email);
    fields[BAG_FROM_NAME] = send_index_q(g_send.from_real);
    fields[BAG_SIZE_TEXT] = size_text;
    fields[BAG_FILE_NAME] = g_send.msg_name;
    fields[BAG_ATTACH_INDEX] = ""; // no index yet: the client builds it
    fields[BAG_FILE_SIZE] = "0";
    fields[BAG_FLAGS] = "4096"; // queued
    fields[BAG_SECURITY] = "0";
    fields[BAG_INDEX_VALID] = "0";
    std::string line;
    for (const std::string& f : fields)
        field_put(&line, f);
    line += '\n';
    return line;
}

// Leaves its result in g_send.state, and the handle in g_send.pipe when the open succeeds.
// SendHandOver depends on both, so this has to run first.
void SendPipeOpen()
{
    g_send.pipe_name = send_pipe_name();
    ULONG wait = kFirstWaitMs;
    long waited = 0;
    bool busy = false;
    g_send.state = SEND_STATE_STOPPED;
    for (int attempt = 1; attempt <= kPipeTries; attempt++)
    {
        HFILE h = 0;
        ULONG action = 0;
        APIRET rc = DosOpen(g_send.pipe_name.c_str(), &h, &action, 0, FILE_NORMAL,
                            OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, kPipeOpenMode, nullptr);
        if (rc == NO_ERROR)
        {
            g_send.state = SEND_STATE_RUNNING;
            g_send.pipe = h;
            break;
        }
        // No such pipe means that no client is serving it, so waiting would gain nothing.
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
        {
            g_send.state = SEND_STATE_STOPPED;
            break;
        }
        if (rc == ERROR_SHARING_VIOLATION || rc == ERROR_PIPE_BUSY)
        {
            busy = true;
            std::printf("Pipe in use, retrying........\n");
            std::fflush(stdout);
            DosSleep(wait);
            waited += (long)wait;
            wait *= 2;
            // Set only when the last attempt was busy too; SendHandOver then queues the message
            // just as for a stopped client.
            if (attempt == kPipeTries)
            {
                g_send.state = SEND_STATE_BUSY;
                g_send.pipe = 0;
            }
            continue;
        }
        std::fprintf(stderr, "DosOpen(%s) error [%ld]\n", "\\pipe\\crvrunning", (long)rc);
        // Other errors are reported but not fatal, as the message can still go through the index.
        g_send.state = SEND_STATE_STOPPED;
        break;
    }
    if (busy)
        std::printf("?Waited [%ld] millisecs for pipe availability.\n", waited);
}

void SendHandOver(const std::string& path)
{
    if (g_send.state != SEND_STATE_RUNNING || !g_send.pipe)
    {
        queue_into_index();
        return;
    }
    std::printf("Corvel is running....Communication in progress...\n\n");
    // The request is the digit 1 followed directly by the path, sent by length without a
    // terminating zero.
    std::string request = "1" + path;
    ULONG done = 0;
    APIRET rc = DosWrite(g_send.pipe, request.data(), (ULONG)request.size(), &done);
    if (rc != NO_ERROR)
        std::fprintf(stderr, "DosWrite(pipe) error [%ld]\n", (long)rc);
    char answer[256];
    // Waits for the client's reply before the pipe is closed. Its bytes are not examined; a
    // successful read is enough, and a failed one ends with code 18.
    rc = DosRead(g_send.pipe, answer, sizeof answer, &done);
    if (rc != NO_ERROR)
        SendFatalf(18, "DosRead(pipe) error [%ld]\n", (long)rc);
    DosClose(g_send.pipe);
    g_send.pipe = 0;
}
