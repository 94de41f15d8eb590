// Kills a process that rewrites a folder index, again and again, and checks the index each
// time: bag_rewriter <folder path> <folder id> <rounds> <messages>. Each round forks a child
// that loads the folder and rewrites folder.bag in a loop (changing statuses), kills it
// (SIGKILL) at a random moment once it has started, then loads the index and checks that it
// holds every message. Prints "ok <rounds>" and exits 0, or names the round that failed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "core/utils_str.h"
#include "store/folder.h"
#include "store/message.h"

namespace {

FolderRecord* load(const char* path, int id)
{
    FolderRecord* f = folder_create(nullptr, nullptr, "Kill", 0, 0);
    UtilsStrReplace(&f->path, path);
    f->id = id;
    f->temporary = 0;
    f->suppress = 0;
    FolderLoadFolderMessages(f);
    return f;
}

void drop(FolderRecord* f)
{
    folder_delete_folder_data(f, 0);
    folder_free_record(f);
}

[[noreturn]] void rewrite_forever(const char* path, int id, int ready_fd)
{
    FolderRecord* f = load(path, id);
    if (write(ready_fd, "r", 1) != 1)
        _exit(3);
    for (unsigned round = 0;; round++)
    {
        unsigned n = 0;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next, n++)
            if (n % 7 == round % 7)
                message_set_status(m, (round & 1) ? 0 : 1, 0);
        f->dirty = 1;
        folder_save_folder_messages(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const char* path = argv[1];
    int id = std::atoi(argv[2]);
    int rounds = std::atoi(argv[3]);
    unsigned expected = (unsigned)std::atoi(argv[4]);
    std::set<std::string> names;
    {
        FolderRecord* f = load(path, id);
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            names.insert(std::string(m->file_name));
        drop(f);
    }
    if (names.size() != expected)
    {
        std::printf("fixture holds %zu messages\n", names.size());
        return 1;
    }
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> wait_us(0, 3000);
    for (int round = 0; round < rounds; round++)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return 4;
        pid_t pid = fork();
        if (pid < 0)
            return 4;
        if (pid == 0)
        {
            close(fds[0]);
            rewrite_forever(path, id, fds[1]);
        }
        close(fds[1]);
        char c = 0;
        if (read(fds[0], &c, 1) != 1)
        {
            std::printf("round %d: the writer did not start\n", round);
            return 1;
        }
        close(fds[0]);
        usleep((useconds_t)wait_us(rng));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        FolderRecord* f = load(path, id);
        std::set<std::string> loaded;
        for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
            loaded.insert(std::string(m->file_name));
        unsigned total = f->total;
        drop(f);
        if (total != expected || loaded != names)
        {
            std::printf("round %d: %u of %u messages\n", round, total, expected);
            return 1;
        }
    }
    std::printf("ok %d\n", rounds);
    return 0;
}
