// Makes COUNT unique message files in DIR and writes "TAG INDEX" into each.
// Usage: filedir_unique_maker DIR COUNT TAG [GO_FILE]; with GO_FILE it starts once that file
// exists, so that several makers run at the same time. Exit 0 when every file was written.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/filedir.h"

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const char* dir = argv[1];
    int count = std::atoi(argv[2]);
    const char* tag = argv[3];
    if (argc > 4)
        for (int i = 0; i < 3000 && access(argv[4], F_OK) != 0; i++)
            usleep(2000);
    int failed = 0;
    for (int i = 0; i < count; i++)
    {
        char* path = FileDirUniqueFile(dir, "msg");
        if (!path)
            return 3;
        FILE* fp = PlatFopen(path, "w");
        if (!fp || std::fprintf(fp, "%s %d\n", tag, i) < 0 || std::fclose(fp) != 0)
            failed++;
        std::free(path);
    }
    return failed ? 1 : 0;
}
