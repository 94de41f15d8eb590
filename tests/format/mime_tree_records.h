// The section tree of a message file and its attachment index as records (one a section, indented
// by depth, then the index), the form of the golden .tree files beside the golden messages.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/attindex.h"
#include "format/mime.h"

inline void mime_section_records(const MIMESection* s, int depth, std::vector<std::string>* out)
{
    std::string r(2 * (size_t)depth, ' ');
    r += std::string(s->type) + "/" + s->subtype + " enc " + std::to_string(s->transfer_encoding) + " cs " +
         std::to_string(s->charset_id) + " header " + std::to_string(s->header_start) + " body " +
         std::to_string(s->body_start) + "-" + (s->body_end == INT64_MAX ? "end" : std::to_string(s->body_end));
    auto text = [&](const char* name, const char* v) {
        if (v && *v)
            r += std::string(" ") + name + " [" + v + "]";
    };
    if (s->disposition)
        r += s->disposition == MIME_DISP_ATTACHMENT ? " attachment" : " inline";
    if (s->pseudo_kind)
        r += " pseudo " + std::to_string(s->pseudo_kind);
    if (s->flowed)
        r += s->delsp ? " flowed delsp" : " flowed";
    text("boundary", s->child_count ? s->boundary : nullptr);
    text("name", s->ct_name);
    text("ct-filename", s->ct_filename);
    text("filename", s->cd_filename);
    text("description", s->description);
    text("id", s->content_id);
    if (s->partial_id && *s->partial_id)
        r += " partial [" + std::string(s->partial_id) + "] " + std::to_string(s->partial_number) + "/" +
             std::to_string(s->partial_total);
    out->push_back(r);
    for (int i = 0; i < s->child_count; i++)
        mime_section_records(s->children[i], depth + 1, out);
}

// The records of the message file at path (its tree as ParseMIMEFile reads it).
inline std::vector<std::string> mime_tree_records(const char* path)
{
    std::vector<std::string> out;
    MIMESection* root = ParseMIMEFile(path);
    if (!root)
        return {"no tree"};
    mime_section_records(root, 0, &out);
    char* index = parsemime_index_of_tree(root);
    out.push_back(std::string("index ") + (index ? index : "(none)"));
    std::free(index);
    ParseMIMEMessageFree(root);
    return out;
}
