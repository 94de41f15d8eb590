// Pipe client for the pipe tests: opens the pipe, sends one request, prints the answer.
//   pipe_client [--as-user USER] (--name PIPE | --path SOCKET) REQUEST
// Prints "answer=TEXT" (exit 0) or "open=RC" (exit 1); --as-user needs root.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos_internal.h"

// Parses option pairs, gives up root if asked, then makes one exchange of DosWrite and DosRead on
// the opened handle. Exit code 2 covers usage and user errors, 1 a failed open or read.
int main(int argc, char** argv)
{
    const char* user = nullptr;
    const char* name = nullptr;
    const char* path = nullptr;
    int i = 1;
    // Options go in pairs and the last argument is left over as the request. With "--name P R"
    // argc is 4: i goes from 1 to 3, the loop stops, and argv[3] is the request.
    for (; i + 1 < argc; i += 2)
    {
        if (!std::strcmp(argv[i], "--as-user"))
            user = argv[i + 1];
        else if (!std::strcmp(argv[i], "--name"))
            name = argv[i + 1];
        else if (!std::strcmp(argv[i], "--path"))
            path = argv[i + 1];
        else
            break;
    }
    if (i + 1 != argc || (!name && !path))
    {
        std::fprintf(stderr, "usage: pipe_client [--as-user USER] (--name PIPE | --path SOCKET) REQUEST\n");
        return 2;
    }
    if (user)
    {
        struct passwd* pw = getpwnam(user);
        // Groups and group id must change before setuid, since the process loses the right to
        // change them with root.
        if (!pw || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0 ||
            getuid() != pw->pw_uid || geteuid() != pw->pw_uid)
        {
            std::printf("setuid failed\n");
            return 2;
        }
    }
    HFILE hf = 0;
    APIRET rc = name ? plat_pipe_open_client(name, &hf) : plat_pipe_open_path(path, &hf);
    if (rc != NO_ERROR)
    {
        std::printf("open=%lu\n", rc);
        return 1;
    }
    const char* request = argv[i];
    ULONG done = 0;
    rc = DosWrite(hf, request, (ULONG)std::strlen(request), &done);
    if (rc != NO_ERROR)
        std::printf("write=%lu\n", rc);
    char buf[256];
    rc = DosRead(hf, buf, sizeof buf, &done);
    if (rc != NO_ERROR)
    {
        std::printf("read=%lu\n", rc);
        DosClose(hf);
        return 1;
    }
    // The buffer has no closing zero, so done gives the length.
    std::printf("answer=%s\n", std::string(buf, done).c_str());
    DosClose(hf);
    return 0;
}
