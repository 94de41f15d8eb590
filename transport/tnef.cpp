// The TNEF extractor program: check, listing, extraction and the converted message.
#include "transport/tnef.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/filedir.h"
#include "core/log.h"
#include "core/msgbox.h"
#include "core/utils_str.h"
#include "format/assoc.h"
#include "format/decode.h"
#include "format/header.h"
#include "format/mime.h"
#include "format/mimetype.h"
#include "format/writer.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "store/pgp_run.h"

namespace {

// Runs an external extractor program on a TNEF file and turns what it unpacks into an ordinary
// MIME message. TNEFInit finds the program and tries its version command; listing and extraction
// then reuse the stored path and give up at once while it is empty. Both go through read_lines,
// which sends the program's output to a temporary file and reads it back as lines. TNEFMessageOpen
// joins the steps: decode the part into a private folder, list, extract, write the new message,
// file it, and remove the folder. The path, version and two flags are file-wide state that
// TNEFClose resets.
std::string g_program;
std::string g_version;
int g_found = 0;
int g_working = 0;

// Caps the output lines kept from a listing, so a list holds at most eight entries; a blank line
// uses up one of the eight.
constexpr int kMaxEntries = 8;
constexpr size_t kMaxLine = 2048;

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    // An all-blank string has to leave here, because substr with a start of npos throws
    // std::out_of_range.
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

char* dup(const std::string& s)
{
    return UtilsStrdup(s.c_str());
}

// Runs the program with its output and messages in one file and reads that file's lines;
// false when it could not be started.
bool read_lines(const std::vector<std::string>& argv, size_t max_lines, std::vector<std::string>* lines,
                int* exit_code)
{
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    std::string tmpl = PlatPathResolve(temp && *temp ? temp : "/tmp") + "/tnefoutXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    // mkstemp creates the file and writes the chosen name over the X characters, which is why the
    // template sits in a writable, zero-terminated vector.
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    // Only the name is needed from here on: the run takes the output file by path.
    close(fd);
    PgpRunSpec run;
    run.argv = argv;
    run.out_path = name.data();
    int status = -1, signalled = 0;
    bool started = PgpRunProgram(run, &status, &signalled);
    // A run ended by a signal is reported as -1, so callers that test for 0 treat it as a failure.
    // The status is stored even when the program did not start.
    if (exit_code)
        *exit_code = signalled ? -1 : status;
    FILE* fp = started ? std::fopen(name.data(), "rb") : nullptr;
    if (fp)
    {
        // fgets stores at most kMaxLine characters plus the terminating zero; a longer line
        // arrives without its newline, which is how it is recognised below.
        char buf[kMaxLine + 1];
        while (std::fgets(buf, sizeof buf, fp))
        {
            size_t n = std::strlen(buf);
            bool whole = n && buf[n - 1] == '\n';
            while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
                buf[--n] = 0;
            // Past the limit the loop goes on reading but stores nothing more.
            if (lines->size() < max_lines)
                lines->emplace_back(buf);
            // the rest of an over-long line is skipped
            while (!whole && std::fgets(buf, sizeof buf, fp))
            {
                n = std::strlen(buf);
                whole = n && buf[n - 1] == '\n';
            }
        }
        std::fclose(fp);
    }
    unlink(name.data());
    return started;
}

// One list line: "name|type/subtype", or "name | stored name | type/subtype |" (the type may be
// "unknown").
void parse_list_line(const std::string& line, std::string* name, std::string* stored, std::string* type)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // The test is <= so that text ending in a bar still yields a last empty field, and an empty
    // line yields one empty field. "a.doc | A1.doc | application/msword |" gives four fields: name
    // a.doc, stored name A1.doc, the type, and an empty one. "a.doc|application/msword" gives two,
    // so the stored name falls back to a.doc.
    while (start <= line.size())
    {
        size_t bar = line.find('|', start);
        if (bar == std::string::npos)
            bar = line.size();
        fields.push_back(trim(line.substr(start, bar - start)));
        start = bar + 1;
    }
    *name = fields.empty() ? "" : fields[0];
    *stored = fields.size() > 2 && !fields[1].empty() ? fields[1] : *name;
    type->clear();
    // The first field after the name that contains a slash is the type. "unknown" has none, so it
    // ends up as application/octet-stream.
    for (size_t i = 1; i < fields.size() && type->empty(); i++)
        if (fields[i].find('/') != std::string::npos)
            *type = fields[i];
    if (type->empty())
        *type = "application/octet-stream";
}

// A private folder below the temporary directory for one extraction.
std::string make_work_dir()
{
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    std::string base = PlatPathResolve(temp && *temp ? temp : "/tmp");
    std::string tmpl = base + "/tnefXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    // mkdtemp creates the folder with access for its owner alone; an empty result tells the caller
    // that there is none.
    if (!mkdtemp(buf.data()))
        return "";
    return buf.data();
}

// The listed file inside dir under its cleaned name, when it is a plain file there.
std::string entry_path(const char* dir, const char* listed)
{
    char* safe = MIMESafeFileName(listed, nullptr);
    if (!safe)
        return "";
    std::string p = std::string(dir) + "/" + safe;
    std::free(safe);
    struct stat st{};
    // lstat does not follow links, so a symbolic link among the extracted files is rejected along
    // with folders and other non-regular entries.
    if (lstat(PlatPathResolve(p.c_str()).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    return p;
}

} // namespace

int tnef_program_test1()
{
    std::vector<std::string> lines;
    // Success means that the program could be started: the exit code is not asked for, and a run
    // without output leaves the version empty.
    if (!read_lines({g_program, "--version"}, 1, &lines, nullptr))
    {
        log_vwrite(1, 5, "tnef_program_test1: pipe open failed. [%d] [%s]", errno, std::strerror(errno));
        return 0;
    }
    g_version = lines.empty() ? "" : lines[0];
    log_vwrite(2, 1, "tnef_program_test1: tnef version [%s]", g_version.c_str());
    return 1;
}

int TNEFInit()
{
    g_version.clear();
    g_working = 0;
    // The path must be set before the version check below, which runs whatever g_program holds.
    g_program = PgpFindProgram("tnef.exe", filedir_kind_dir(FDK_EXE, nullptr));
    g_found = !g_program.empty();
    if (g_found)
        g_working = tnef_program_test1();
    return g_found && g_working;
}

void TNEFClose()
{
    g_found = 0;
    g_working = 0;
    g_program.clear();
    g_version.clear();
}

int TNEFIsWorking()
{
    return g_found && g_working;
}

const char* TNEFVersion()
{
    return g_version.c_str();
}

TnefList* tnef_program_list_attachments(const char* tnef_file)
{
    if (!tnef_file || g_program.empty())
        return nullptr;
    std::vector<std::string> lines;
    std::string file_arg = std::string("--file=") + PlatPathResolve(tnef_file);
    int rc = -1;
    if (!read_lines({g_program, "--list-with-mime-types", file_arg}, kMaxEntries, &lines, &rc))
    {
        log_vwrite(1, 5, "tnef_program_list_attachments: pipe open failed. [%d] [%s]. args [%s]", errno,
                   std::strerror(errno), file_arg.c_str());
        return nullptr;
    }
    // a failed run prints its complaint, not a list
    if (rc != 0)
    {
        for (const std::string& l : lines)
            log_vwrite(1, 4, "tnef_program_list_attachments: [%s]", l.c_str());
        return nullptr;
    }
    TnefList* list = nullptr;
    // Points at the link to fill next, first the list head and then the last entry's next field,
    // so entries keep the order of the output without a walk.
    TnefEntry** tail = nullptr;
    for (const std::string& line : lines)
    {
        std::string name, stored, type;
        parse_list_line(line, &name, &stored, &type);
        if (name.empty())
            continue;
        // The list is created at the first named line, so output without any names returns null
        // and not an empty list.
        if (!list)
        {
            list = (TnefList*)std::calloc(1, sizeof(TnefList));
            if (!list)
                return nullptr;
            list->file = dup(tnef_file);
            tail = &list->first;
        }
        TnefEntry* e = (TnefEntry*)std::calloc(1, sizeof(TnefEntry));
        if (!e)
            break;
        e->file_name = dup(name);
        e->mime_type = dup(type);
        e->stored_name = dup(stored);
        *tail = e;
        tail = &e->next;
        list->count++;
    }
    return list;
}

void TnefListFree(TnefList* list)
{
    if (!list)
        return;
    for (TnefEntry* e = list->first; e;)
    {
        TnefEntry* next = e->next;
        std::free(e->file_name);
        std::free(e->mime_type);
        std::free(e->stored_name);
        std::free(e);
        e = next;
    }
    std::free(list->file);
    std::free(list);
}

int TNEFExtractAttachments(const char* tnef_file, const char* dir)
{
    if (!tnef_file || g_program.empty())
        return 0;
    if (!dir)
        dir = filedir_kind_dir(FDK_TEMP, nullptr);
    if (!dir)
        return 0;
    std::vector<std::string> lines;
    int rc = -1;
    std::vector<std::string> argv = {g_program, std::string("--directory=") + PlatPathResolve(dir),
                                     std::string("--file=") + PlatPathResolve(tnef_file)};
    if (!read_lines(argv, 16, &lines, &rc))
    {
        log_vwrite(1, 5, "TNEFExtractAttachments: pipe open failed. [%d] [%s]. args [%s]", errno,
                   std::strerror(errno), argv[2].c_str());
        return 0;
    }
    // The output is logged before the exit code is judged, so the messages of a failed run are
    // kept too.
    for (const std::string& l : lines)
        log_vwrite(3, 1, "TNEFExtractAttachments: [%s]", l.c_str());
    return rc == 0;
}

int tnef_write_message(const char* msg_path, const AttachInfo* part, const TnefList* list, const char* dir,
                       const char* boundary, const char* out_path)
{
    if (!msg_path || !part || !list || !dir || !boundary || !*boundary || !out_path)
        return 0;
    FILE* in = PlatFopen(msg_path, "rb");
    if (!in)
    {
        log_io_error(errno, "TNEFMessageOpen (r)", msg_path);
        return 0;
    }
    FILE* out = PlatSafeOpen(out_path, "w");
    if (!out)
    {
        log_io_error(errno, "TNEFMessageOpen (w)", out_path);
        std::fclose(in);
        return 0;
    }
    // The received message up to the last line that ends before the TNEF part's header: that
    // drops the part's own boundary line and everything after it.
    std::vector<std::string> lines;
    // ends[i] is the byte offset just after line i, comparable with header_start. A last line
    // without a newline is never pushed.
    std::vector<long> ends;
    char buf[8192];
    std::string cur;
    long pos = 0;
    int c;
    while ((c = std::fgetc(in)) != EOF)
    {
        pos++;
        cur += (char)c;
        if (c == '\n')
        {
            lines.push_back(cur);
            ends.push_back(pos);
            cur.clear();
        }
    }
    std::fclose(in);
    (void)buf;
    // the boundary line of the TNEF part is the last line that ends at or before header_start
    size_t keep = 0;
    // Offsets rise, so the last match wins. With lines ending at 100, 140 and 180 and header_start
    // 180, keep becomes 3, then 2 after the decrement, and the first two lines are copied.
    for (size_t i = 0; i < lines.size(); i++)
        if (ends[i] <= part->header_start)
            keep = i + 1;
    // keep is unsigned, so decrementing it at zero would wrap to a huge count.
    if (keep)
        keep--; // the part's boundary line
    bool ok = true;
    for (size_t i = 0; i < keep && ok; i++)
    {
        std::string l = lines[i];
        // stored text is CR LF: the stream writes the line end itself
        if (l.size() >= 2 && l[l.size() - 2] == '\r')
            l.erase(l.size() - 2, 1);
        ok = std::fputs(l.c_str(), out) >= 0;
    }
    MsgBuildContext* ctx = MsgBuildContextCreate(nullptr);
    ok = ok && ctx;
    // The new parts continue the multipart whose beginning was just copied, so they must use the
    // received message's boundary in place of the context's own.
    if (ctx)
    {
        std::free(ctx->boundary);
        ctx->boundary = UtilsStrdup(boundary);
    }
    int written = 0;
    for (const TnefEntry* e = list->first; ok && e; e = e->next)
    {
        // The stored name locates the file on disk, while file_name below becomes the name shown
        // in the new part.
        std::string path = entry_path(dir, e->stored_name);
        if (path.empty())
        {
            log_vwrite(1, 4, "TNEFMessageOpen: extracted file not found [%s]", e->file_name);
            continue;
        }
        std::string type = e->mime_type, sub;
        size_t slash = type.find('/');
        // "image/png" splits into "image" and "png"; the subtype is copied first because resize
        // cuts it off.
        if (slash != std::string::npos)
        {
            sub = type.substr(slash + 1);
            type.resize(slash);
        }
        std::free(ctx->part_name);
        char* safe = MIMESafeFileName(e->file_name, nullptr);
        ctx->part_name = safe;
        ctx->type_code = ParseGetTypeCode(type.c_str());
        ctx->subtype_code = ParseGetSubtypeCode(sub.c_str());
        ok = MsgBuildWriteAttachment(out, nullptr, path.c_str(), ctx) == 1;
        written++;
    }
    ok = ok && ctx && MsgBuildWriteEndBoundary(out, ctx) == 1;
    MsgBuildContextFree(ctx);
    // Runs on failure as well, so the stream is always closed; an error here makes the whole
    // result 0.
    int err = PlatSafeClose(out, ok);
    if (err)
        log_io_error(err, "TNEFMessageOpen (w)", out_path);
    return ok && !err;
}

char* TNEFMessageOpen(MessageRecord* message, AttachInfo* part)
{
    log_write(4, 1, "TNEFMessageOpen");
    if (!message || !part || !message->folder || !TNEFIsWorking())
        return nullptr;
    AcctRecord* acct = message->folder->acct;
    // The transient folder is preferred, with the trash as fallback; without a folder that has a
    // path nothing is converted.
    FolderRecord* target = acct ? (acct->transient ? acct->transient : acct->trash) : nullptr;
    if (!target || !target->path)
        return nullptr;
    char* msg_path = MessageFilefile(message, 1);
    if (!msg_path)
        return nullptr;
    std::string work = make_work_dir();
    char* result = nullptr;
    TnefList* list = nullptr;
    // decoded under a name of our own: the part's name comes from the sender
    std::string tnef_file = work + "/winmail.dat";
    // Extracting into a subfolder keeps an attachment that is itself called winmail.dat from
    // colliding with the decoded input.
    std::string extract = work + "/files";
    // The empty-folder test must come first, since the paths built above would otherwise point at
    // the file system root.
    if (work.empty() || PlatMkdir(extract.c_str(), false) != 0)
        log_vwrite(1, 5, "TNEFMessageOpen: Decoding failed");
    else if (DecodeFile(part, msg_path, tnef_file.c_str(), 0) != DECODE_DONE)
        log_vwrite(1, 5, "TNEFMessageOpen: Decoding failed");
    else if (!(list = tnef_program_list_attachments(tnef_file.c_str())))
    {
        log_vwrite(1, 2, "TNEFMessageOpen: No attachments in file [%s]", part->file_name ? part->file_name : "");
        UtilsFyiBoxAsync("TNEF - No attachments", "There are no attached documents in the TNEF file (winmail.dat).");
    }
    else
    {
        char* ctype = ParseGetHeaderLine(msg_path, "Content-Type");
        MIMEParams* params = ParseMIMEParamsCreate();
        std::string boundary;
        // The boundary is copied, up to 256 characters, before the parameters are freed. If none
        // is found it stays empty, and tnef_write_message refuses to write.
        if (ctype && params && ParseMIMEParamsParse(params, ctype, 0))
            if (const char* b = ParseMIMEParamsGet(params, "BOUNDARY"))
                boundary.assign(b, strnlen(b, 256));
        ParseMIMEParamsFree(params);
        std::free(ctype);
        char* out = FileDirUniqueFile(target->path, "msg");
        // The order matters: writing looks for the extracted files, and only a completely written
        // message is filed. If any step fails, the output file is deleted below.
        if (out && TNEFExtractAttachments(tnef_file.c_str(), extract.c_str()) &&
            tnef_write_message(msg_path, part, list, extract.c_str(), boundary.c_str(), out) &&
            FolderAddMessage(target, target->path, FileDirFileName(out), MSG_STATUS_REPLIED, 1))
        {
            // Ownership of the path moves to the caller; clearing out keeps the free below from
            // releasing it.
            result = out;
            out = nullptr;
        }
        else if (out)
            unlink(PlatPathResolve(out).c_str());
        std::free(out);
    }
    TnefListFree(list);
    // Removes the decoded file and the extracted ones together, on success and on failure.
    if (!work.empty())
        FileDirRemoveDir(work.c_str());
    std::free(msg_path);
    return result;
}
