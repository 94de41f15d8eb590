// Test helper: writes its working folder and its arguments, one per line, to the file that
// ARGDUMP_FILE names (appending), then exits with the code ARGDUMP_EXIT gives (default 0).
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* out = std::getenv("ARGDUMP_FILE");
    if (out)
    {
        if (FILE* f = std::fopen(out, "a"))
        {
            char cwd[4096] = "";
            if (!getcwd(cwd, sizeof cwd))
                cwd[0] = 0;
            std::fprintf(f, "cwd=%s\nargc=%d\n", cwd, argc - 1);
            for (int i = 1; i < argc; i++)
                std::fprintf(f, "arg=%s\n", argv[i]);
            std::fclose(f);
        }
    }
    const char* code = std::getenv("ARGDUMP_EXIT");
    return code ? std::atoi(code) : 0;
}
