// The spell checker's dictionary reaches the tools folder from the installed resources: the
// build makes dictot.dic, dictot.hdr, dipthong.dic and dipthong.hdr (tools/make_dict) into the
// resources' dict folder; when one of them is missing in the tools folder, all four are copied
// from the first resource folder that holds them, so the set always belongs together.
#include <sys/stat.h>

#include <string>

#include "core/cmdline.h"
#include "core/filedir.h"
#include "core/log.h"
#include "platform/pm/pm_resource.h"

namespace {

const char* const kFiles[] = {"dictot.dic", "dictot.hdr", "dipthong.dic", "dipthong.hdr"};

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

int corvel_copy_spell_dictionary()
{
    const char* tools = filedir_kind_dir(FDK_TOOLS, nullptr);
    if (!tools || !*tools)
        return 0;
    std::string dir = PlatPathResolve(tools);
    bool complete = true;
    for (const char* f : kFiles)
        complete = complete && exists(dir + "/" + f);
    if (complete)
        return 1;
    for (const std::string& res : pm_resource_dirs())
    {
        std::string from = res + "/dict";
        bool all = true;
        for (const char* f : kFiles)
            all = all && exists(from + "/" + f);
        if (!all)
            continue;
        for (const char* f : kFiles)
        {
            std::string to = dir + "/" + f;
            if (int rc = FileDirFcopy((from + "/" + f).c_str(), to.c_str()))
            {
                log_io_error(rc, "corvel_copy_spell_dictionary", to.c_str());
                return 0;
            }
        }
        log_vwrite(3, LOG_TYPE_INFO, "corvel_copy_spell_dictionary: spelling dictionary copied from [%s]",
                   from.c_str());
        return 1;
    }
    return 0;
}
