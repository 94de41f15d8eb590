// demo_store: writes the demo mail store into a folder (see tests/demo/demo_store.h).
//
//   demo_store [options] STORE
//     --seed N               the random sequence (default 1)
//     --messages N           N messages in every folder (default: each folder's own number)
//     --count KEY=N          N messages in one folder, KEY as "Home/Inbox" (repeatable)
//     --pop3 HOST:PORT       the first account fetches from this POP3 server
//     --smtp HOST:PORT       the first account sends through this SMTP server
//     --user NAME            the user name on the servers
//     --password-file FILE   the password: the first line of FILE ("-": standard input)
//     --smtp-auth            log on to the SMTP server too
//     --start-fetch          the first account fetches when the client starts
//     --start-send           the first account sends its Outbox when the client starts
//     --global KEY=N         a further GLOBAL integer setting of CORVEL.INI (repeatable)
//     --poll SECONDS         the first account polls its server every SECONDS seconds
//     --server-view          the first account fetches through its server view (Remote Control)
//     --list                 print the folder keys and their own numbers, make nothing
// Prints the account directories ("account DIR") and every folder ("folder KEY N PATH", tab
// separated), then the number of messages ("messages N"). Exit code 0
// when the store was written, 1 when not, 2 for a wrong command line.
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/pm/pm.h"
#include "tests/demo/demo_store.h"

namespace {

int usage(const char* why)
{
    std::fprintf(stderr,
                 "demo_store: %s\n"
                 "usage: demo_store [--seed N] [--messages N] [--count KEY=N]... [--pop3 HOST:PORT] "
                 "[--smtp HOST:PORT]\n"
                 "                  [--user NAME] [--password-file FILE] [--smtp-auth] [--start-fetch] [--start-send]\n"
                 "                  [--global KEY=N]...\n"
                 "                  [--poll SECONDS] [--server-view] [--address-books N] [--addresses N]\n"
                 "                  STORE\n"
                 "       demo_store --list\n",
                 why);
    return 2;
}

bool number(const std::string& text, long long low, long long high, long long* out)
{
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < low || v > high)
        return false;
    *out = v;
    return true;
}

bool host_port(const std::string& text, std::string* host, int* port)
{
    size_t colon = text.rfind(':');
    long long p = 0;
    if (colon == std::string::npos || colon == 0 || !number(text.substr(colon + 1), 1, 65535, &p))
        return false;
    *host = text.substr(0, colon);
    *port = (int)p;
    return true;
}

bool read_password(const std::string& file, std::string* out)
{
    std::string line;
    if (file == "-")
    {
        if (!std::getline(std::cin, line))
            return false;
    }
    else
    {
        std::ifstream in(file);
        if (!in || !std::getline(in, line))
            return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    *out = line;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    DemoStoreOptions o;
    std::string store, password_file;
    for (int i = 1; i < argc; i++)
    {
        std::string a = argv[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= argc)
                return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        long long n = 0;
        if (a == "--list")
        {
            for (const auto& [key, count] : DemoStoreFolders())
                std::printf("%s\t%d\n", key.c_str(), count);
            return 0;
        }
        else if (a == "--seed")
        {
            if (!value(&v) || !number(v, 0, INT64_MAX, &n))
                return usage("--seed takes a number");
            o.seed = (uint64_t)n;
        }
        else if (a == "--address-books" || a == "--addresses")
        {
            // Address books and the entries spread over them in turn (a group and a shadow come
            // with three entries or more in more than one book).
            if (!value(&v) || !number(v, a == "--addresses" ? 0 : 1, 1000000, &n))
                return usage((a + " takes a number").c_str());
            (a == "--addresses" ? o.addresses : o.address_books) = (int)n;
        }
        else if (a == "--messages")
        {
            if (!value(&v) || !number(v, 0, 10000000, &n))
                return usage("--messages takes a number from 0 to 10000000");
            o.messages = (int)n;
        }
        else if (a == "--count")
        {
            size_t eq;
            if (!value(&v) || (eq = v.rfind('=')) == std::string::npos || !number(v.substr(eq + 1), 0, 10000000, &n))
                return usage("--count takes KEY=N");
            o.counts[v.substr(0, eq)] = (int)n;
        }
        else if (a == "--pop3")
        {
            if (!value(&v) || !host_port(v, &o.pop3_host, &o.pop3_port))
                return usage("--pop3 takes HOST:PORT");
        }
        else if (a == "--smtp")
        {
            if (!value(&v) || !host_port(v, &o.smtp_host, &o.smtp_port))
                return usage("--smtp takes HOST:PORT");
        }
        else if (a == "--user")
        {
            if (!value(&o.user))
                return usage("--user takes a name");
        }
        else if (a == "--password-file")
        {
            if (!value(&password_file))
                return usage("--password-file takes a file");
        }
        else if (a == "--smtp-auth")
            o.smtp_auth = true;
        else if (a == "--start-fetch")
            o.start_fetch = true;
        else if (a == "--start-send")
            o.start_send = true;
        else if (a == "--global")
        {
            size_t eq = value(&v) ? v.find('=') : std::string::npos;
            if (eq == std::string::npos || eq == 0 || !number(v.substr(eq + 1), 0, 0x7fffffff, &n))
                return usage("--global takes KEY=N");
            o.globals[v.substr(0, eq)] = (uint32_t)n;
        }
        else if (a == "--poll")
        {
            std::string text;
            long long n = 0;
            if (!value(&text) || !number(text, 1, 86400, &n))
                return usage("--poll takes a number of seconds");
            o.poll_seconds = (int)n;
        }
        else if (a == "--server-view")
            o.server_view = true;
        else if (!a.empty() && a[0] == '-')
            return usage(("unknown option " + a).c_str());
        else if (store.empty())
            store = a;
        else
            return usage("one STORE only");
    }
    if (store.empty())
        return usage("no STORE given");
    if (!password_file.empty() && !read_password(password_file, &o.password))
    {
        std::fprintf(stderr, "demo_store: no password in %s\n", password_file.c_str());
        return 1;
    }

    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    DemoStoreInfo info;
    std::string error;
    int ok = DemoStoreWrite(store, o, &info, &error);
    if (!o.password.empty())
        explicit_bzero(o.password.data(), o.password.size());
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    if (!ok)
    {
        std::fprintf(stderr, "demo_store: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& a : info.accounts)
        std::printf("account\t%s\n", a.c_str());
    for (const DemoFolderInfo& f : info.folders)
        std::printf("folder\t%s\t%d\t%s\n", f.key.c_str(), f.messages, f.path.c_str());
    std::printf("messages\t%lld\n", info.messages);
    return 0;
}
