// Attachment records: AttachInfo and the attachment list's container records.
#include <cstdlib>
#include <cstring>

#include "core/cnrrec.h"
#include "core/icons.h"
#include "core/log.h"
#include "core/utils_str.h"
#include "format/assoc.h"

namespace {

constexpr int kAttachIcon = 39;

// Leaves the four pointers dangling: the caller must overwrite them or free the struct next. NULL
// fields are harmless, so it also cleans up after a set_defaults that ran short of memory.
void free_texts(AttachInfo* info)
{
    std::free(info->display_name);
    std::free(info->file_name);
    std::free(info->type);
    std::free(info->subtype);
}

// Defaults: empty texts, zero numbers, send method 4. False when memory is short.
bool set_defaults(AttachInfo* info)
{
    // Overwrites the pointers without freeing them, so a struct already in use must go through
    // free_texts first, as AssocAttachInfoClear does.
    std::memset(info, 0, sizeof *info);
    info->send_method = 4;
    info->display_name = UtilsStrdup("");
    info->file_name = UtilsStrdup("");
    info->type = UtilsStrdup("");
    info->subtype = UtilsStrdup("");
    return info->display_name && info->file_name && info->type && info->subtype;
}

// Zeroes what it frees, because a container record stays allocated after this and must not keep
// pointers to freed texts.
void free_record_texts(AttachmentRecord* r)
{
    std::free(r->file_path);
    std::free(r->display_text);
    r->file_path = r->display_text = nullptr;
    free_texts(&r->info);
    std::memset(&r->info, 0, sizeof r->info);
}

} // namespace

void assoc_info_set(char** field, const char* text)
{
    // The copy is made before the old text is freed, so text may point into the field being
    // replaced. When memory is short the field keeps its old value.
    char* n = UtilsStrdup(text ? text : "");
    if (!n)
        return;
    std::free(*field);
    *field = n;
}

// Gives an info with default values, or a copy of source when one is given; NULL after logging
// when memory is short. AssocAttachInfoFree releases it.
AttachInfo* AssocAttachInfoCreate(const AttachInfo* source)
{
    auto* info = static_cast<AttachInfo*>(std::malloc(sizeof(AttachInfo)));
    if (!info || !set_defaults(info))
    {
        if (info)
        {
            free_texts(info);
            std::free(info);
        }
        log_alloc_error("AssocAttachInfoCreate", sizeof(AttachInfo));
        return nullptr;
    }
    if (source)
        AssocAttachInfoCopy(info, source);
    return info;
}

void AssocAttachInfoClear(AttachInfo* info)
{
    if (!info)
        return;
    free_texts(info);
    set_defaults(info);
}

AttachInfo* AssocAttachInfoCopy(AttachInfo* target, const AttachInfo* source)
{
    if (!target || !source)
        return nullptr;
    // Copying an info onto itself must stop here, as the steps below would free the texts and then
    // put the struct together again for nothing.
    if (target == source)
        return target;
    // Order matters: duplicate the texts, free the target's old ones, then copy the whole struct.
    // That copy brings in the source's pointers, which the four assignments replace so that both
    // infos do not own the same strings.
    char* texts[] = {UtilsStrdup(source->display_name ? source->display_name : ""),
                     UtilsStrdup(source->file_name ? source->file_name : ""),
                     UtilsStrdup(source->type ? source->type : ""),
                     UtilsStrdup(source->subtype ? source->subtype : "")};
    free_texts(target);
    *target = *source;
    target->display_name = texts[0];
    target->file_name = texts[1];
    target->type = texts[2];
    target->subtype = texts[3];
    return target;
}

void AssocAttachInfoFree(AttachInfo* info)
{
    if (!info)
        return;
    free_texts(info);
    std::free(info);
}

AttachmentRecord* AssocAttachmentCreate(HWND container)
{
    AttachmentRecord* r = nullptr;
    // CM_ALLOCRECORD wants only the bytes beyond the RECORDCORE that the container adds itself.
    const ULONG extra = sizeof(AttachmentRecord) - sizeof(RECORDCORE);
    if (container)
        r = reinterpret_cast<AttachmentRecord*>(WinSendMsg(container, CM_ALLOCRECORD, MPFROMLONG(extra), MPFROMSHORT(1)));
    else
    {
        r = static_cast<AttachmentRecord*>(std::calloc(1, sizeof(AttachmentRecord)));
        if (r)
            r->from_heap = 1;
    }
    if (!r)
    {
        log_alloc_error("AssocAttachmentCreate", sizeof(AttachmentRecord));
        return nullptr;
    }
    UtilsRecordCoreInit(&r->core);
    r->file_path = UtilsStrdup("");
    r->display_text = UtilsStrdup("");
    set_defaults(&r->info);
    r->core.hptrIcon = IconsGet(kAttachIcon);
    r->next = nullptr;
    return r;
}

void AssocAttachmentFree(AttachmentRecord* r)
{
    if (!r)
        return;
    free_record_texts(r);
    // Memory from CM_ALLOCRECORD belongs to the container and is released with CMA_FREE, never
    // with free.
    if (r->from_heap)
        std::free(r);
}

void AssocAttachmentFreeAll(AttachmentRecord* first, HWND container)
{
    for (AttachmentRecord* r = first; r;)
    {
        // Read first, because a heap record is gone after the call below.
        AttachmentRecord* next = r->next;
        if (r->from_heap)
            AssocAttachmentFree(r);
        else
            free_record_texts(r);
        r = next;
    }
    // Comes last: a count of 0 removes every record of the container and CMA_FREE releases them,
    // so their texts and next pointers had to be used before this.
    if (container)
        WinSendMsg(container, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE | CMA_INVALIDATE));
}
