// The transport tests' Dovecot for the benchmarks that talk to a real server: started once per
// program, POP3 only; why says what is missing when it is not up.
#pragma once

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
