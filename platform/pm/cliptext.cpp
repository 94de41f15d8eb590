// The clipboard's text as the edit controls cut, copy and paste it: one text for the process.
#include "platform/pm/pm_ctl_internal.h"

namespace {

struct ClipText
{
    std::string text;
    bool has = false;
};

ClipText& clip()
{
    static ClipText* c = new ClipText;
    return *c;
}

} // namespace

void pm_clip_put_text(const std::string& s)
{
    PmStateLock lk;
    clip().text = s;
    clip().has = true;
}

bool pm_clip_get_text(std::string* out)
{
    PmStateLock lk;
    if (!clip().has)
        return false;
    *out = clip().text;
    return true;
}
