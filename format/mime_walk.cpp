// Depth-first walk over a section tree, each section described as an AttachInfo.
#include <cstdlib>
#include <new>

#include "format/assoc.h"
#include "format/header.h"
#include "format/mime.h"
#include "format/mime_internal.h"
#include "format/mimetype.h"

// Visits a section tree one section per call, parents before their children, and describes each in
// an AttachInfo. The place reached is kept partly in the walker, as current, and partly in the
// sections, as walk_index: -1 before a section is described, then the index of its next child. Two
// walks over one tree at the same time would therefore disturb each other. The two name counters
// live in the walker, so generated names are numbered through the whole walk.
struct MIMEWalker
{
    MessageRecord* message;
    MIMESection* root;
    MIMESection* current;
    int depth;
    int name_counter;
    int html_counter;
};

namespace {

void advance_parent(MIMESection* s)
{
    if (s->parent && s->parent->child_count > 0)
        s->parent->walk_index++;
}

void fill_info(AttachInfo* info, const MIMESection* s, const char* name)
{
    assoc_info_set(&info->display_name, name);
    assoc_info_set(&info->file_name, name);
    info->transfer_encoding = s->transfer_encoding;
    info->charset_id = s->charset_id;
    info->header_start = s->header_start;
    info->body_start = s->body_start;
    info->body_end = s->body_end;
    assoc_info_set(&info->type, mime::lower(s->type ? s->type : "").c_str());
    assoc_info_set(&info->subtype, mime::lower(s->subtype ? s->subtype : "").c_str());
    info->type_code = s->type_code;
    info->subtype_code = s->subtype_code;
    info->flowed = s->flowed;
    info->delsp = s->delsp;
    info->disposition = s->disposition;
}

} // namespace

MIMEWalker* ParseMIMEWalkCreateTree(MIMESection* root)
{
    if (!root)
        return nullptr;
    // The root's walk_index is not set here: the walk needs it at -1 to describe the root first,
    // and a walk run to its end leaves it so. The depth is -1 until a section has been described.
    auto* w = new (std::nothrow) MIMEWalker{nullptr, root, root, -1, 0, 0};
    return w;
}

MIMEWalker* ParseMIMEWalkCreate(MessageRecord* message)
{
    if (!message)
        return nullptr;
    MIMEWalker* w = ParseMIMEWalkCreateTree(ParseGetMIMETree(message));
    if (w)
        w->message = message;
    return w;
}

AttachInfo* ParseMIMEWalkNext(MIMEWalker* w, AttachInfo* info)
{
    if (!w)
        return nullptr;
    MIMESection* describe = nullptr;
    // For a root with the leaves A and B, the calls return the root (its walk_index now 0), A (1)
    // and B (2). The next call finds the index equal to child_count, puts it back to -1 and
    // returns null.
    while (w->current && !describe)
    {
        MIMESection* s = w->current;
        if (s->walk_index == -1 && !(s->child_count > 0 && s->walk_index >= 0))
        {
            describe = s;
            if (s->child_count > 0)
                s->walk_index = 0; // its children come next
            else
            {
                w->current = s == w->root ? nullptr : s->parent;
                if (s != w->root)
                    advance_parent(s);
            }
        }
        else if (s->walk_index < s->child_count)
        {
            MIMESection* child = s->children[s->walk_index];
            if (!child)
            {
                s->walk_index++;
                continue;
            }
            // Set before the descent, so that the next round describes the child, whatever an
            // earlier walk left in it.
            child->walk_index = -1;
            w->current = child;
        }
        else
        {
            // Children exhausted: back to the parent.
            s->walk_index = -1;
            // The walk ends at the root it was given, even when that section has a parent of its
            // own.
            w->current = s == w->root ? nullptr : s->parent;
            if (s != w->root)
                advance_parent(s);
        }
    }
    if (!describe)
        return nullptr;
    int depth = 0;
    for (const MIMESection* p = describe; p != w->root && p->parent; p = p->parent)
        depth++;
    w->depth = depth;
    AttachInfo* out = info ? info : AssocAttachInfoCreate(nullptr);
    if (!out)
        return nullptr;
    char* name = parsemime_section_name(describe, &w->name_counter, &w->html_counter);
    fill_info(out, describe, name ? name : "");
    std::free(name);
    return out;
}

int ParseMIMEWalkDepth(const MIMEWalker* w)
{
    return w ? w->depth : -1;
}

void ParseMIMEWalkFree(MIMEWalker* w)
{
    // Only the walker is deleted; the section tree stays.
    delete w;
}
