// Tunnel channels, stunnel.conf and the "Channel Definition" dialog.
#include "transport/tunconf.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "core/log.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "core/winops.h"
#include "platform/dos/dos.h"
#include "platform/pm/pm_ctl.h"
#include "platform/pm/pm_dlg.h"
#include "transport/tunnel.h"

namespace {

// The system's CA store: the tunnel always checks the server's chain against it.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

// Sentinel of a circular, doubly linked list: when the list is empty, both links point back to the
// head itself, so linking and unlinking need no null tests. Its channel is null, so each walk has
// to stop at &g_head before it reads n->channel.
SecurityChannelNode g_head = {nullptr, &g_head, &g_head};
// Number of linked nodes without the head. Only append, unlink and clear change it, and save,
// remove and the iterator use 0 as their quick test for an empty list.
int g_count = 0;

// A null text becomes an empty heap string. The copy comes from strdup, so it is released with
// std::free, as security_channel_free does.
char* dup_text(const char* text)
{
    return strdup(text ? text : "");
}

// Works on a copy, so the stored settings keep their backslashes: "C:\certs\ca.pem" is written to
// the file as "C:/certs/ca.pem".
std::string slashes(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to keep; without this return, substr would
    // be called with npos and throw.
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    // Both ends are inclusive, hence the + 1: for "  pop3\r\n" b is 2 and e is 5, which gives 4
    // characters.
    return s.substr(b, e - b + 1);
}

// First character exact, the whole key without regard to case.
bool key_is(const std::string& key, const char* entry)
{
    // "CAFILE" matches the entry "CAfile", but "cafile" does not, since its first letter differs.
    return !key.empty() && key[0] == entry[0] && strcasecmp(key.c_str(), entry) == 0;
}

// Cuts at the first '=', so a value may itself contain further ones. "  accept  = localhost:1110"
// gives "accept" and "localhost:1110". Without a '=' both outputs stay untouched.
bool split_kv(const std::string& line, std::string* key, std::string* value)
{
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    *key = trim(line.substr(0, eq));
    *value = trim(line.substr(eq + 1));
    return true;
}

bool is_ip_literal(const char* host)
{
    // 16 bytes hold the longer of the two binary forms, IPv6; only the result of the parse is
    // used, not the address.
    unsigned char buf[16];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// Frees the channel together with its node, so a pointer to either that is held elsewhere is dead
// afterwards. Must not be given the head, which is not heap memory.
void unlink_node(SecurityChannelNode* n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
    security_channel_free(n->channel);
    std::free(n);
    g_count--;
}

// Reads one section after its header line (see the file's reader below).
void parse_channel(FILE* in, SecurityChannel* ch)
{
    char buf[1024];
    for (;;)
    {
        // The start of the line is remembered because a section has no end mark: only the next
        // header shows that it is over.
        long pos = std::ftell(in);
        if (!std::fgets(buf, sizeof buf, in))
            break;
        std::string line = trim(buf);
        if (!line.empty() && line[0] == '[')
        {
            // Puts the header back for security_stunnel_cnf_load, whose loop has to read it to
            // open the next section.
            std::fseek(in, pos, SEEK_SET);
            break;
        }
        bool commented = false;
        // Save writes ";#" before the protocol line of a channel with negotiate 0. The tunnel
        // program sees a comment, while this reader still learns the protocol: ";#  protocol =
        // pop3" gives protocol 2 and negotiate 0. Lines with a plain ';' are skipped.
        if (line.compare(0, 2, ";#") == 0)
        {
            line = line.substr(2);
            commented = true;
        }
        else if (!line.empty() && line[0] == ';')
            continue;
        std::string key, value;
        if (!split_kv(line, &key, &value))
            continue;
        if (key_is(key, "accept"))
        {
            // Only the port is kept, since the writer always puts localhost before it. Without a
            // colon local_port stays -1 and the loader drops the section.
            size_t colon = value.find(':');
            if (colon != std::string::npos)
                ch->local_port = (int32_t)std::atoi(value.c_str() + colon + 1);
        }
        else if (key_is(key, "connect"))
        {
            size_t colon = value.find(':');
            if (colon != std::string::npos)
            {
                // A repeated connect line replaces the earlier one, so the old host is freed
                // first. Host and port are set together, so a server_port other than -1 implies a
                // host.
                std::free(ch->server_host);
                ch->server_host = dup_text(value.substr(0, colon).c_str());
                ch->server_port = (int32_t)std::atoi(value.c_str() + colon + 1);
            }
        }
        else if (key_is(key, "protocol"))
        {
            // The position plus 1 is the protocol code: "imap" at index 2 gives 3. An unknown
            // name, such as the writer's "xxxx", leaves 0, and the server port decides below.
            static const char* const names[] = {"smtp", "pop3", "imap", "nntp"};
            ch->protocol = 0;
            for (int i = 0; i < 4; i++)
                if (strcasecmp(value.c_str(), names[i]) == 0)
                    ch->protocol = i + 1;
            ch->negotiate = commented ? 0 : 1;
        }
        else if (key_is(key, "CAfile"))
        {
            std::free(ch->ca_file);
            ch->ca_file = dup_text(value.c_str());
        }
    }
    // Without a usable protocol name the well-known mail ports supply it: 587 gives smtp with
    // negotiation, 993 gives imap. The cases 465, 995 and 993 leave negotiate as it is, which is 0
    // when the section had no protocol line. Other ports leave the protocol at 0.
    if (ch->protocol == 0)
    {
        switch (ch->server_port)
        {
        case 25:
        case 587:
            ch->protocol = 1;
            ch->negotiate = 1;
            break;
        case 465:
            ch->protocol = 1;
            break;
        case 110:
            ch->protocol = 2;
            ch->negotiate = 1;
            break;
        case 995:
            ch->protocol = 2;
            break;
        case 143:
            ch->protocol = 3;
            ch->negotiate = 1;
            break;
        case 993:
            ch->protocol = 3;
            break;
        default:
            break;
        }
    }
}

} // namespace

// The names and their order must agree with the table in parse_channel, or a saved channel is read
// back with another protocol.
const char* security_protocol_name(int protocol)
{
    switch (protocol)
    {
    case 1:
        return "smtp";
    case 2:
        return "pop3";
    case 3:
        return "imap";
    case 4:
        return "nntp";
    default:
        return "xxxx";
    }
}

SecurityChannel* security_channel_new()
{
    // The zeroed memory makes all text pointers null, so a half-filled channel can be given to
    // security_channel_free. Returns null when memory runs out.
    SecurityChannel* ch = static_cast<SecurityChannel*>(std::calloc(1, sizeof(SecurityChannel)));
    if (ch)
    {
        // -1 means "not read yet"; the loader tests for it after parsing a section.
        ch->local_port = -1;
        ch->server_port = -1;
    }
    return ch;
}

// Accepts null and always returns null, so a caller can free and reset its pointer in one
// assignment.
SecurityChannel* security_channel_free(SecurityChannel* channel)
{
    if (channel)
    {
        std::free(channel->server_host);
        std::free(channel->name);
        std::free(channel->ca_file);
        std::free(channel);
    }
    return nullptr;
}

void security_channel_append(SecurityChannel* channel)
{
    if (!channel)
        return;
    SecurityChannelNode* n = static_cast<SecurityChannelNode*>(std::calloc(1, sizeof(SecurityChannelNode)));
    if (!n)
    {
        // Ownership passed to this function with the call, so the channel is freed here even
        // though it was never linked.
        security_channel_free(channel);
        return;
    }
    n->channel = channel;
    // Links the node in before the head, which is the end of the circle, so channels keep the
    // order in which they were added. n->prev must be taken before g_head.prev is overwritten. In
    // an empty list g_head.prev is the head itself, and the same lines set both of its links.
    n->prev = g_head.prev;
    n->next = &g_head;
    g_head.prev->next = n;
    g_head.prev = n;
    g_count++;
}

void security_channel_clear()
{
    // Each unlink moves g_head.next on, until the head points to itself again.
    while (g_head.next != &g_head)
        unlink_node(g_head.next);
    g_count = 0;
}

int security_channel_count()
{
    return g_count;
}

// The channel returned still belongs to the list and is valid only until it is removed or the list
// is cleared, which a reload of the file also does.
SecurityChannel* SecurityChannelFind(const char* server_host, int local_port)
{
    if (!server_host)
        return nullptr;
    for (SecurityChannelNode* n = g_head.next; n != &g_head; n = n->next)
        if (n->channel->local_port == local_port && n->channel->server_host &&
            strcasecmp(n->channel->server_host, server_host) == 0)
            return n->channel;
    return nullptr;
}

// Null stands for an empty list as well as for failed memory. SecurityChannelIterNext accepts
// null, so a caller can loop without a test of its own; the iterator is released with
// SecurityChannelIterFree.
SecurityChannelIter* SecurityChannelIterNew()
{
    if (g_count == 0)
        return nullptr;
    SecurityChannelIter* it = static_cast<SecurityChannelIter*>(std::calloc(1, sizeof(SecurityChannelIter)));
    if (!it)
        return nullptr;
    it->head = &g_head;
    it->node = g_head.next;
    return it;
}

SecurityChannel* SecurityChannelIterNext(SecurityChannelIter* iter)
{
    // Reaching the head means that the walk has come full circle. The node then stays there, so
    // further calls keep returning null.
    if (!iter || !iter->node || iter->node == iter->head)
        return nullptr;
    SecurityChannel* ch = iter->node->channel;
    // Steps on before returning, so the iterator does not touch the node of the returned channel
    // again.
    iter->node = iter->node->next;
    iter->count++;
    return ch;
}

SecurityChannelIter* SecurityChannelIterFree(SecurityChannelIter* iter)
{
    std::free(iter);
    return nullptr;
}

// Matches by port and host, not by address, so a separate channel with the same two values serves
// as a key. When the argument is the listed channel itself, it is freed, and the caller must not
// use it after a 1.
int security_channel_remove(SecurityChannel* channel)
{
    if (g_count == 0)
        return 1;
    if (!channel)
        return 0;
    for (SecurityChannelNode* n = g_head.next; n != &g_head; n = n->next)
    {
        SecurityChannel* c = n->channel;
        if (c->local_port == channel->local_port && c->server_host && channel->server_host &&
            strcasecmp(c->server_host, channel->server_host) == 0)
        {
            // The walk has to end here: the node is freed, so n->next can no longer be read.
            unlink_node(n);
            return 1;
        }
    }
    return 0;
}

void security_stunnel_cnf_save()
{
    const char* path = security_conf_path();
    if (g_count == 0 || !path || !*path)
        return;
    std::string file = PlatPathResolve(path);
    FILE* out = PlatSafeOpen(file.c_str(), "wb");
    if (!out)
    {
        log_io_error(errno, "security_stunnel_cnf_save", path);
        return;
    }
    std::string log = slashes(security_log_path());
    // Lines ahead of the first [section] are global to stunnel, so they must all be written before
    // the loop over the channels. The loader likewise takes cert, CAfile, verify and debug from
    // this part.
    std::fprintf(out, "socket = l:TCP_NODELAY=0\n");
    std::fprintf(out, "socket = r:TCP_NODELAY=0\n");
    std::fprintf(out, "client = yes\n");
    // The process the client started stays the tunnel: no fork into the background, no pid file.
    std::fprintf(out, "foreground = quiet\n");
    std::fprintf(out, "pid =\n");
    std::fprintf(out, "output = %s\n", log.c_str());
    std::fprintf(out, "verify = %d\n", g_global.secure_verify);
    std::fprintf(out, "debug  = %d\n", g_global.secure_debug);
    if (g_global.secure_cert[0])
        std::fprintf(out, "cert   = %s\n", slashes(g_global.secure_cert).c_str());
    if (g_global.secure_cafile[0])
        std::fprintf(out, "CAfile = %s\n", slashes(g_global.secure_cafile).c_str());
    std::fprintf(out, "\n");
    for (SecurityChannelNode* n = g_head.next; n != &g_head; n = n->next)
    {
        const SecurityChannel* c = n->channel;
        const char* host = c->server_host ? c->server_host : "";
        std::fprintf(out, "[%s]\n", c->name ? c->name : "");
        std::fprintf(out, "  accept  = %s:%d\n", "localhost", c->local_port);
        std::fprintf(out, "  connect = %s:%d\n", host, c->server_port);
        std::fprintf(out, "  delay   = yes\n");
        // The server's chain is checked against the system's CA store (and the channel's CA
        // file) and its name against the host, whatever the verify level above says.
        std::fprintf(out, "  verifyChain = yes\n");
        std::fprintf(out, "  CApath = %s\n", kSystemCaPath);
        std::fprintf(out, "  %s = %s\n", is_ip_literal(host) ? "checkIP" : "checkHost", host);
        if (c->ca_file && *c->ca_file)
            std::fprintf(out, "  CAfile = %s\n", slashes(c->ca_file).c_str());
        // No line break follows, so the prefix turns the protocol line into a comment for stunnel:
        // TLS then starts with the first byte. parse_channel reads the protocol from it all the
        // same.
        if (c->negotiate == 0)
            std::fprintf(out, ";#");
        std::fprintf(out, "  protocol = %s\n", security_protocol_name(c->protocol));
        std::fprintf(out, "\n");
    }
    // The error state must be read before the stream is closed. A write error seen only by ferror
    // leaves no code in rc, so EIO is logged for it.
    bool ok = !std::ferror(out);
    int rc = PlatSafeClose(out, ok);
    if (!ok || rc)
        log_io_error(rc ? rc : EIO, "security_stunnel_cnf_save", path);
}

// The list is emptied before the path is checked, so it is also empty after a return of 0, and
// channel pointers taken earlier are invalid. A file without any usable section still returns 1.
int security_stunnel_cnf_load()
{
    security_channel_clear();
    const char* path = security_conf_path();
    if (!path || !*path)
        return 0;
    std::string file = PlatPathResolve(path);
    struct stat st;
    // A missing file is an ordinary case and is not logged; one that exists but cannot be opened
    // is.
    if (stat(file.c_str(), &st) != 0)
        return 0;
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
    {
        log_io_error(errno, "security_stunnel_cnf_load", path);
        return 0;
    }
    char buf[1024];
    while (std::fgets(buf, sizeof buf, in))
    {
        if (buf[0] == ';' || buf[0] == '\n' || buf[0] == 0)
            continue;
        const char* p = buf;
        while (*p == ' ')
            p++;
        // A '[' without its ']' is no header; the line then falls through to the key test.
        const char* close = *p == '[' ? std::strchr(p, ']') : nullptr;
        if (close)
        {
            SecurityChannel* ch = security_channel_new();
            if (!ch)
                continue;
            // Takes the text between the brackets: "[inbox]" gives "inbox".
            ch->name = dup_text(std::string(p + 1, close).c_str());
            // Consumes the lines up to the next header. A CAfile inside a section therefore goes
            // to its channel, while one before the first section goes to the global setting below.
            parse_channel(in, ch);
            // Needs both an accept and a connect line with a port; otherwise the section is
            // dropped without a message.
            if (ch->name && ch->local_port != -1 && ch->server_port != -1)
            {
                ch->valid = 1;
                security_channel_append(ch);
            }
            else
                security_channel_free(ch);
            continue;
        }
        std::string key, value;
        if (!split_kv(p, &key, &value))
            continue;
        // snprintf cuts a value that is longer than its settings field and always ends it with a
        // null. The two numbers below become 0 when their text is not numeric.
        if (key_is(key, "cert"))
            std::snprintf(g_global.secure_cert, sizeof g_global.secure_cert, "%s", value.c_str());
        else if (key_is(key, "CAfile"))
            std::snprintf(g_global.secure_cafile, sizeof g_global.secure_cafile, "%s", value.c_str());
        else if (key_is(key, "verify"))
            g_global.secure_verify = std::atoi(value.c_str());
        else if (key_is(key, "debug"))
            g_global.secure_debug = std::atoi(value.c_str());
    }
    std::fclose(in);
    log_vwrite(4, 1, "security_stunnel_cnf_load: [%d] channels", g_count);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The "Channel Definition" dialog: its creation parameter is the address of a channel pointer.

namespace {

enum
{
    ID_NAME = 102,
    ID_HOST = 104,
    ID_SERVER_PORT = 106,
    ID_LOCAL_PORT = 108,
    ID_PROTOCOL = 110,
    ID_NEGOTIATE = 112,
    ID_CAFILE = 114,
};

std::string item_text(HWND dlg, ULONG id)
{
    // Larger than the 256 characters to which the dialog limits its longest fields, so a full
    // entry fits with its final null.
    char buf[300] = "";
    WinQueryDlgItemText(dlg, id, sizeof buf, buf);
    return buf;
}

// Reads and checks all the input before it touches the channel, so a refused OK leaves *slot and
// its channel as they were. False keeps the dialog open.
bool channel_dlg_ok(HWND dlg, SecurityChannel** slot)
{
    std::string name = item_text(dlg, ID_NAME);
    std::string host = item_text(dlg, ID_HOST);
    std::string ca = item_text(dlg, ID_CAFILE);
    // atoi gives 0 for empty or non-numeric text, which the test below treats as missing.
    int server_port = std::atoi(item_text(dlg, ID_SERVER_PORT).c_str());
    int local_port = std::atoi(item_text(dlg, ID_LOCAL_PORT).c_str());
    // The selection is negative when nothing is chosen. Otherwise the item's handle holds the
    // protocol code set at WM_INITDLG, so 0 can stand for "none".
    LONG sel = (LONG)(intptr_t)WinSendDlgItemMsg(dlg, ID_PROTOCOL, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0);
    int protocol = sel >= 0 ? (int)(intptr_t)WinSendDlgItemMsg(dlg, ID_PROTOCOL, LM_QUERYITEMHANDLE, MPFROMSHORT(sel), 0)
                            : 0;
    int negotiate = (int)(intptr_t)WinSendDlgItemMsg(dlg, ID_NEGOTIATE, BM_QUERYCHECK, 0, 0) ? 1 : 0;
    if (name.empty() || host.empty() || server_port == 0 || local_port == 0 || protocol == 0)
    {
        UtilsErrorNoteTitle("Security Channel", "Missing Information", "All entry fields are required.");
        return false;
    }
    for (SecurityChannelNode* n = g_head.next; n != &g_head; n = n->next)
    {
        const SecurityChannel* c = n->channel;
        // Two hosts cannot share one local port; the same host on the same port passes. The
        // channel being edited is left out, or changing its host alone would report a clash with
        // itself.
        if (c != *slot && c->local_port == local_port && c->server_host && strcasecmp(c->server_host, host.c_str()) != 0)
        {
            char text[400];
            std::snprintf(text, sizeof text, "Channel [%s] is already using local port [%d].", c->name ? c->name : "",
                          local_port);
            UtilsErrorNoteTitle("Security Channel", "Duplicate Definition", text);
            return false;
        }
    }
    // On these ports the way TLS starts is fixed, so they override the check box: smtp on 465 gets
    // 0, smtp on 587 gets 1. Other pairs, such as pop3 on 110, keep what the user ticked.
    if (protocol == 1 && server_port == 465)
        negotiate = 0;
    else if (protocol == 1 && (server_port == 25 || server_port == 587))
        negotiate = 1;
    else if (protocol == 2 && server_port == 995)
        negotiate = 0;
    SecurityChannel* ch = *slot;
    // A null slot means a new channel. It is created only after all checks have passed, so a
    // cancelled dialog has nothing to free.
    if (!ch)
    {
        ch = security_channel_new();
        if (!ch)
            return false;
        *slot = ch;
    }
    // The channel is changed in place, so its list node and the handle in the list box still point
    // to it.
    std::free(ch->name);
    std::free(ch->server_host);
    std::free(ch->ca_file);
    ch->name = dup_text(name.c_str());
    ch->server_host = dup_text(host.c_str());
    ch->ca_file = dup_text(ca.c_str());
    ch->server_port = (int32_t)server_port;
    ch->local_port = (int32_t)local_port;
    ch->protocol = protocol;
    ch->negotiate = negotiate;
    return true;
}

// Returns the channel pointer kept as the item's handle; it still belongs to the list. With no
// selection the result is null and *index is negative.
SecurityChannel* selected_channel(HWND page, LONG* index)
{
    *index = (LONG)(intptr_t)WinSendDlgItemMsg(page, SECURITY_CHANNEL_LIST, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0);
    if (*index < 0)
        return nullptr;
    return static_cast<SecurityChannel*>(
        PVOIDFROMMR(WinSendDlgItemMsg(page, SECURITY_CHANNEL_LIST, LM_QUERYITEMHANDLE, MPFROMSHORT(*index), 0)));
}

} // namespace

MRESULT EXPENTRY security_channel_dlg_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg)
    {
    case WM_INITDLG:
    {
        SecurityChannel** slot = static_cast<SecurityChannel**>(PVOIDFROMMP(mp2));
        // The address of the caller's pointer is kept in the window, because WM_COMMAND arrives
        // without it and has to store a new channel there.
        WinSetWindowPtr(hwnd, QWL_USER, slot);
        // Five characters are enough for the highest port, 65535.
        static const ULONG limits[][2] = {{ID_NAME, 256}, {ID_HOST, 256}, {ID_SERVER_PORT, 5}, {ID_LOCAL_PORT, 5},
                                          {ID_CAFILE, 256}};
        for (const auto& l : limits)
            WinSendDlgItemMsg(hwnd, l[0], EM_SETTEXTLIMIT, MPFROMSHORT(l[1]), 0);
        const char* protos[] = {"smtp", "pop3"};
        for (int i = 0; i < 2; i++)
        {
            LONG at = (LONG)(intptr_t)WinSendDlgItemMsg(hwnd, ID_PROTOCOL, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                                                        MPFROMP(protos[i]));
            // The handle is the protocol code, position plus 1: smtp gets 1 and pop3 gets 2.
            // channel_dlg_ok reads it back.
            WinSendDlgItemMsg(hwnd, ID_PROTOCOL, LM_SETITEMHANDLE, MPFROMSHORT(at), MPFROMLONG(i + 1));
        }
        SecurityChannel* ch = slot ? *slot : nullptr;
        if (ch)
        {
            char num[16];
            WinSetDlgItemText(hwnd, ID_NAME, ch->name ? ch->name : "");
            WinSetDlgItemText(hwnd, ID_HOST, ch->server_host ? ch->server_host : "");
            std::snprintf(num, sizeof num, "%d", ch->server_port);
            WinSetDlgItemText(hwnd, ID_SERVER_PORT, num);
            std::snprintf(num, sizeof num, "%d", ch->local_port);
            WinSetDlgItemText(hwnd, ID_LOCAL_PORT, num);
            if (ch->ca_file && *ch->ca_file)
                WinSetDlgItemText(hwnd, ID_CAFILE, ch->ca_file);
            // The list positions are the codes less 1. A channel with imap or nntp read from the
            // file selects nothing, so OK is refused until one of the two entries is chosen.
            if (ch->protocol == 1 || ch->protocol == 2)
                WinSendDlgItemMsg(hwnd, ID_PROTOCOL, LM_SELECTITEM, MPFROMSHORT(ch->protocol - 1), MPFROMSHORT(TRUE));
            WinSendDlgItemMsg(hwnd, ID_NEGOTIATE, BM_SETCHECK, MPFROMSHORT(ch->negotiate ? 1 : 0), 0);
        }
        UtilsPositionWindow(hwnd, 9);
        return 0;
    }
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK)
        {
            SecurityChannel** slot = static_cast<SecurityChannel**>(WinQueryWindowPtr(hwnd, QWL_USER));
            if (slot && channel_dlg_ok(hwnd, slot))
                WinDismissDlg(hwnd, DID_OK);
            // Returns without the default handling also when the input was refused, so the user
            // can correct it in the open dialog. Other commands go on to WinDefDlgProc.
            return 0;
        }
        break;
    default:
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Starts the dialog with a null channel, which makes OK create one. Returns 1 when a channel was
// added and 0 otherwise; only the list in memory changes, stunnel.conf is not written here.
int SecurityChannelAdd(HWND page)
{
    SecurityChannel* ch = nullptr;
    if (WinDlgBox(HWND_DESKTOP, page, security_channel_dlg_proc, 0, SECURITY_CHANNEL_DLG, &ch) != DID_OK || !ch)
    {
        security_channel_free(ch);
        return 0;
    }
    LONG at = (LONG)(intptr_t)WinSendDlgItemMsg(page, SECURITY_CHANNEL_LIST, LM_INSERTITEM, MPFROMSHORT(0),
                                                MPFROMP(ch->name));
    // The item carries the channel's address as its handle; edit and delete find the channel
    // through it.
    WinSendDlgItemMsg(page, SECURITY_CHANNEL_LIST, LM_SETITEMHANDLE, MPFROMSHORT(at), MPFROMP(ch));
    security_channel_append(ch);
    return 1;
}

// Returns the index of the edited item, where 0 is a valid one; -1 means no selection or a
// cancelled dialog.
int SecurityChannelEdit(HWND page)
{
    LONG index;
    SecurityChannel* ch = selected_channel(page, &index);
    if (!ch)
        return -1;
    if (WinDlgBox(HWND_DESKTOP, page, security_channel_dlg_proc, 0, SECURITY_CHANNEL_DLG, &ch) != DID_OK)
        return -1;
    // The name may have changed, and the list box shows its own text for the item.
    WinSendDlgItemMsg(page, SECURITY_CHANNEL_LIST, LM_SETITEMTEXT, MPFROMSHORT(index), MPFROMP(ch->name));
    // Tells the page that the item was selected, as if by the user, so that it can react to the
    // new values.
    WinSendMsg(page, WM_CONTROL, MPFROM2SHORT(SECURITY_CHANNEL_LIST, LN_SELECT),
               MPFROMHWND(WinWindowFromID(page, SECURITY_CHANNEL_LIST)));
    return (int)index;
}

// Frees the selected channel but leaves its list box item in place. After a 1 that item's handle
// must not be used any more.
int SecurityChannelDelete(HWND page)
{
    LONG index;
    SecurityChannel* ch = selected_channel(page, &index);
    if (!ch)
        return 0;
    return security_channel_remove(ch);
}
