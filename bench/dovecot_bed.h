// The transport tests' Dovecot for the benchmarks that talk to a real server: started once per
// program, POP3 only; why says what is missing when it is not up.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testbed.h"

struct DovecotBed
{
    testbed::Dovecot dc;
    bool up = false;
    std::string why;
    DovecotBed()
    {
        if (!testbed::DovecotAvailable())
        {
            why = "dovecot is not installed";
            return;
        }
        testbed::DovecotOptions opt;
        opt.submission = false;
        up = dc.Start(opt);
        if (!up)
            why = "dovecot did not start";
    }
};

// fetchmail on alice's mailbox of the bed, its files in home (a new folder): an rc file that
// polls the server, with options on the user line and more lines after it. The command that
// runs fetchmail with args on it (its output in home/out.log); "" when fetchmail is not
// installed.
inline std::string DovecotBedFetchmail(const DovecotBed& b, const std::filesystem::path& home,
                                       const std::string& options, const std::string& more, const std::string& args)
{
    if (access("/usr/bin/fetchmail", X_OK) != 0)
        return "";
    std::filesystem::path rc = home / "fetchmailrc";
    {
        std::ofstream out(rc);
        out << "set no syslog\n"
            << "poll 127.0.0.1 service " << b.dc.pop3_port << " protocol pop3 auth password timeout 60\n"
            << "  user alice password alicepw is root here " << options << " sslproto ''\n"
            << more;
    }
    chmod(rc.c_str(), 0600);
    return "FETCHMAILHOME='" + home.string() + "' /usr/bin/fetchmail " + args + " -f '" + rc.string() +
           "' --pidfile '" + (home / "pid").string() + "' > '" + (home / "out.log").string() + "' 2>&1";
}

// A new folder for fetchmail's files.
inline std::filesystem::path DovecotBedFetchmailHome()
{
    char tmpl[] = "/tmp/corvel-bench-fetchmail-XXXXXX";
    return mkdtemp(tmpl);
}

// The first line fetchmail wrote in home.
inline std::string DovecotBedFetchmailSaid(const std::filesystem::path& home)
{
    std::ifstream in(home / "out.log");
    std::string line;
    std::getline(in, line);
    return line;
}
