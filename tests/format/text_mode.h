// A text file's bytes as a text-mode reader sees them.
#pragma once

#include <string>

// CR LF read as a line feed.
inline std::string text_mode(const std::string& s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            r += s[i];
    return r;
}
