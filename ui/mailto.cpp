// Mailto and attachment requests of the command line opened as a composition (command 32111).
//
// A mailto line comes from outside (a browser hands its link over): it is split into its
// address part and query fields first and each value is decoded afterwards (RFC 6068), so an
// encoded "&" or "=" stays inside its value; decoded control characters in the subject and the
// address lists become blanks, so no value adds a header line.
#include "ui/mailto.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/url.h"
#include "core/utils_str.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "platform/dos/dos.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/message_reply.h"

namespace {

constexpr size_t kSubjectMax = 511;
constexpr size_t kListMax = 255;
constexpr size_t kAttachLineMax = 511;
constexpr size_t kAttachNameMax = 256;

// At most max bytes of text, never ending inside a UTF-8 character.
std::string cut(std::string text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t n = max;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
        n--;
    text.resize(n);
    return text;
}

// A decoded value for a header: every control character a blank.
std::string one_line(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

// Decoded text of n bytes (a decoded zero byte ends it).
std::string decoded(const char* text, size_t n)
{
    char* d = UrlPercentDecode(text, n);
    std::string out = d ? d : "";
    std::free(d);
    return out;
}

NameAndId* address_list(const std::string& text)
{
    return text.empty() ? nullptr : ParseMakeNameAndIdList(text.c_str());
}

// The body file of a request: "temp/temp.bod" in the mail store.
const char* body_path()
{
    static std::string path;
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    path = std::string(temp && *temp ? temp : "temp") + "/temp.bod";
    return path.c_str();
}

// Writes the body text (line ends made line feeds for the text stream); false when it failed.
bool write_body(const std::string& body)
{
    std::string text;
    for (size_t i = 0; i < body.size(); i++)
    {
        if (body[i] == '\r')
        {
            text += '\n';
            if (i + 1 < body.size() && body[i + 1] == '\n')
                i++;
        }
        else
            text += body[i];
    }
    const char* path = body_path();
    FILE* f = PlatFopen(path, "w");
    if (!f)
    {
        log_io_error(errno, "MainWinExternalMsgMailto", path);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        log_io_error(errno ? errno : EIO, "MainWinExternalMsgMailto", path);
    return ok;
}

// A line of a request file without its line end; false at the end of the file.
bool read_line(FILE* f, std::string* line)
{
    line->clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n')
        *line += (char)c;
    if (c == EOF && line->empty())
        return false;
    line->resize(std::strcspn(line->c_str(), "\r\n"));
    return true;
}

// One mailto line into the request.
void mailto_line(CompRequest* req, const std::string& line)
{
    log_vwrite(4, 1, "MainWinExternalMsgMailto: line [%s]", line.c_str());
    UrlParsed* url = UrlParse(line.c_str());
    if (!url)
        return;
    std::string to = cut(one_line(decoded(url->copy, std::strlen(url->copy)).c_str()), kListMax);
    std::string subject, cc, bcc;
    bool have_subject = false, have_body = false;
    for (int i = 0; i < url->count; i++)
    {
        const StrPair& p = url->params[i];
        const char* name = p.left ? p.left : "";
        if (!strcasecmp(name, "subject") && !have_subject)
        {
            have_subject = true;
            subject = cut(one_line(p.right), kSubjectMax);
        }
        else if (!strcasecmp(name, "body") && !have_body)
        {
            have_body = true;
            if (write_body(p.right ? p.right : ""))
            {
                req->body_file = const_cast<char*>(body_path());
                req->body_given = 1;
            }
        }
        else if (!strcasecmp(name, "cc") || !strcasecmp(name, "bcc"))
        {
            std::string& all = strcasecmp(name, "cc") ? bcc : cc;
            std::string value = one_line(p.right);
            if (value.empty() || all.size() + (all.empty() ? 0 : 1) + value.size() > kListMax)
                continue; // what does not fit is left out
            all += (all.empty() ? "" : ",") + value;
        }
    }
    UrlFree(url);
    std::free(url);
    if (have_subject)
        UtilsStrReplace(&req->subject, subject.c_str());
    ParseFreeNameAndIdList(&req->cc);
    ParseFreeNameAndIdList(&req->bcc);
    ParseFreeNameAndIdList(&req->to);
    req->cc = address_list(cc);
    req->bcc = address_list(bcc);
    req->to = address_list(to);
}

} // namespace

int MainWinExternalMsgMailto(CompRequest* req)
{
    FILE* f = req ? PlatFopen(CMDLINE_MAILTO_FILE, "r") : nullptr;
    if (!f)
        return 0;
    ParseFreeNameAndIdList(&req->to);
    ParseFreeNameAndIdList(&req->cc);
    ParseFreeNameAndIdList(&req->bcc);
    std::string line;
    while (read_line(f, &line))
        mailto_line(req, line);
    std::fclose(f);
    return 1;
}

int MainWinExternalMsgAttach(CompRequest* req)
{
    FILE* f = req ? PlatFopen(CMDLINE_ATTACH_FILE, "r") : nullptr;
    if (!f)
        return 0;
    std::string line;
    while (read_line(f, &line))
    {
        line = cut(line, kAttachLineMax);
        if (line.empty())
            continue;
        // The last path component; a separator at the very end belongs to it.
        size_t sep = line.find_last_of("\\/", line.size() >= 2 ? line.size() - 2 : 0);
        std::string name = cut(sep == std::string::npos || line.size() < 2 ? line : line.substr(sep + 1), kAttachNameMax);
        AttachmentRecord* r = AssocAttachmentCreate(0);
        if (!r)
            break;
        UtilsStrReplace(&r->file_path, line.c_str());
        UtilsStrReplace(&r->display_text, name.c_str());
        assoc_info_set(&r->info.display_name, name.c_str());
        assoc_info_set(&r->info.file_name, line.c_str());
        if (req->attach_last)
            req->attach_last->next = r;
        else
            req->attach_first = r;
        req->attach_last = r;
        req->attach_count++;
    }
    std::fclose(f);
    return 1;
}

void MainWinExternalMsgOpen(int use_default)
{
    if (acct_list_first())
    {
        CompRequest req{};
        MessageInitCompRequest(&req, nullptr);
        MainWinExternalMsgMailto(&req);
        MainWinExternalMsgAttach(&req);
        // The sender of the command set the current account to the one the request names.
        AcctRecord* acct = g_acct_current;
        if (!acct)
            acct = use_default && g_acct_default ? g_acct_default : acct_list_first();
        log_vwrite(4, 1, "MainWinExternalMsgOpen: acct [%s] to [%s] cc [%s] subject [%s]", acct->name ? acct->name : "",
                   req.to && req.to->address ? req.to->address : "", req.cc && req.cc->address ? req.cc->address : "",
                   req.subject ? req.subject : "");
        const char* body = req.body_file;
        if (!message_open_composition(acct, &req))
            MessageFreeCompRequest(&req);
        if (body)
            DosDelete(body);
    }
    DosDelete(CMDLINE_MAILTO_FILE);
    DosDelete(CMDLINE_ATTACH_FILE);
}
