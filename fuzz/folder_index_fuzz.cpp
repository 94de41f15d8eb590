// The folder index readers over any folder.bag and folder.ini: every line is read into message
// records (or skipped), the index is written back and read again, and the second reading holds
// the same messages (one per file name).
//
// Input: the bytes of a folder.bag; a part after a line "--ini--" is the folder.ini.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/rbt.h"
#include "core/utils_str.h"
#include "store/folder.h"
#include "store/message.h"

#include "fuzz/fuzz_support.h"

namespace {

std::string g_dir;

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool init()
{
    g_dir = fuzz_scratch_dir("folder-fuzz", false);
    std::filesystem::create_directories(g_dir + "/rt");
    setenv("CORVEL_RUNTIME_DIR", (g_dir + "/rt").c_str(), 1);
    std::filesystem::create_directories(g_dir + "/a.act/f.fld");
    return true;
}

FolderRecord* load()
{
    FolderRecord* f = folder_create(nullptr, nullptr, "F", 0, 0);
    UtilsStrReplace(&f->path, (g_dir + "/a.act/f.fld").c_str());
    f->temporary = 0;
    f->suppress = 1;
    FolderLoadFolderData(f);
    f->id = 100;
    FolderLoadFolderMessages(f);
    return f;
}

void drop(FolderRecord* f)
{
    folder_delete_folder_data(f, 0);
    folder_free_record(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = init();
    (void)ready;
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string bag = in, ini;
    size_t cut = in.find("\n--ini--\n");
    if (cut != std::string::npos)
    {
        bag = in.substr(0, cut + 1);
        ini = in.substr(cut + 9);
    }
    std::ofstream(g_dir + "/a.act/f.fld/folder.bag", std::ios::binary | std::ios::trunc) << bag;
    std::ofstream(g_dir + "/a.act/f.fld/folder.ini", std::ios::binary | std::ios::trunc) << ini;
    FolderRecord* f = load();
    uint32_t total = f->total;
    // Lines naming the same file share one record in the tree by name: the writer keeps one.
    uint32_t distinct = (uint32_t)rbt_count(f->by_name);
    uint32_t listed = 0;
    for (MessageRecord* m = f->first_msg; m && m != f->sentinel; m = m->next)
        listed++;
    check(listed == total);
    f->dirty = 1;
    check(folder_save_folder_messages(f) != 0);
    drop(f);
    FolderRecord* g = load();
    check(g->total == distinct);
    drop(g);
    return 0;
}
