// folder.bag lines for the benchmarks: n messages with Q-encoded subjects in several charsets,
// both kinds of attachment index and file names in ascending order, as the client writes them.
#pragma once

#include <cstdio>
#include <string>

inline std::string BenchBagLines(int n)
{
    const std::string sep = "\xDE";
    const char* subjects[] = {"Re:_Meeting_on_Monday", "Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln",
                              "=E5=B1=B1=E7=94=B0_=E5=A4=AA=E9=83=8E=E3=81=95=E3=82=93", "caf=E9_au_lait_=3D_5=80",
                              "[list]_weekly_digest,_issue_42"};
    std::string bag;
    bag.reserve((size_t)n * 200);
    for (int i = 0; i < n; i++)
    {
        char file[32], size[16], date[16];
        std::snprintf(file, sizeof file, "%06X%02d.msg", 0x100000 + i, i % 100);
        std::snprintf(size, sizeof size, "%.1fK", (i % 500) / 10.0);
        std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 10 + i % 14, 1 + i % 12, 1 + i % 28);
        bag += std::to_string(i % 3) + sep + std::to_string(i % 2) + sep + date + sep + "12:34:56" + sep +
               subjects[i % 5] + sep + "someone@example.org" + sep + "Some_One" + sep + "sender" +
               std::to_string(i % 97) + "@example.com" + sep + "Sender_Name_" + std::to_string(i % 97) + sep + size +
               sep + file + sep +
               (i % 2 ? std::string("text+plain*body=3D7bit,100:0:2000:1:0:0:0;") : std::string("\xE1")) + sep +
               "2100" + sep + "1" + sep + "0" + sep + (i % 2 ? "1" : "0") + sep + "\r\n";
    }
    return bag;
}
