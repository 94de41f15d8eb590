// demo_pop3: the test bed's Dovecot with a mailbox of demo messages, for scripts that show the
// client against a real server (scripts/screens.sh).
//   demo_pop3 [--messages N] [--seed N] USER PASSWORD
// Starts Dovecot (POP3 only) on a free loopback port with USER's maildir holding N messages
// (20 by default), prints "pop3 PORT" and keeps it running until its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/demo/demo_mail.h"
#include "tests/transport/testbed.h"

int main(int argc, char** argv)
{
    int messages = 20;
    uint64_t seed = 1;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++)
    {
        std::string a = argv[i];
        if (a == "--messages" && i + 1 < argc)
            messages = std::atoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else
            args.push_back(a);
    }
    if (args.size() != 2 || messages < 0)
    {
        std::fprintf(stderr, "usage: demo_pop3 [--messages N] [--seed N] USER PASSWORD\n");
        return 2;
    }
    if (!testbed::DovecotAvailable())
    {
        std::fprintf(stderr, "demo_pop3: dovecot is not installed\n");
        return 1;
    }
    testbed::Dovecot dc;
    dc.AddUser(args[0], args[1]);
    testbed::DovecotOptions opt;
    opt.submission = false;
    if (!dc.Start(opt))
    {
        std::fprintf(stderr, "demo_pop3: dovecot did not start\n%s", dc.Log().c_str());
        return 1;
    }
    DemoRandom rng{DemoSeedOf(seed, "pop3")};
    std::vector<DemoEarlier> earlier;
    DemoMessageParams params;
    params.self_name = "Demo User";
    params.self_address = args[0] + "@example.org";
    time_t t = 1767225600; // 2026-01-01
    for (int i = 0; i < messages; i++)
    {
        params.sent = t + i * 5400;
        if (!dc.AddMessage(args[0], DemoMessageText(&rng, params, &earlier)))
        {
            std::fprintf(stderr, "demo_pop3: message %d not written\n", i + 1);
            return 1;
        }
    }
    std::printf("pop3 %d\n", dc.pop3_port);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0)
        ;
    dc.Stop();
    return 0;
}
