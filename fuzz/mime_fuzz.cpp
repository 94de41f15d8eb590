// The MIME parser over any message file: the section tree (from the header cache and from the
// file alone), the walker, the attachment index string and its reader, and the decoders of
// every leaf.
//
// Input: the bytes of a message file, written as they are (CR LF or LF line ends, zero bytes).
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/filedir.h"
#include "fuzz/fuzz_support.h"
#include "format/assoc.h"
#include "format/attindex.h"
#include "format/decode.h"
#include "format/header.h"
#include "format/mime.h"
#include "platform/dos/dos.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string g_dir, g_path, g_out;

bool init()
{
    g_dir = fuzz_scratch_dir("mime-fuzz", true);
    g_path = g_dir + "/msg.eml";
    g_out = g_dir + "/part.out";
    ParseInit();
    ParseSetMessageFns(fuzz_cache_field, fuzz_message_file);
    DecodeSetInteractive(0);
    return true;
}

int g_sections = 0;

void check_tree(const MIMESection* s, int64_t size, int depth)
{
    check(depth <= MIME_MAX_DEPTH + 1);
    check(s->type && s->subtype && s->boundary && s->ct_name && s->cd_filename && s->description);
    check(s->header_start >= 0 && s->header_start <= size);
    check(s->body_start >= 0 && s->body_start <= size);
    check(s->body_end == INT64_MAX || s->body_end <= size);
    check(s->child_count >= 0 && (s->child_count == 0 || s->child_count <= s->child_capacity));
    check(s->pseudo_children <= s->child_count);
    g_sections++;
    for (int i = 0; i < s->child_count; i++)
    {
        check(s->children[i] && s->children[i]->parent == s);
        check_tree(s->children[i], size, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = init();
    (void)ready;
    if (size > 256 * 1024)
        return 0;
    FILE* out = std::fopen(g_path.c_str(), "wb");
    check(out != nullptr);
    check(size == 0 || std::fwrite(data, 1, size, out) == size);
    std::fclose(out);
    const int64_t fsize = static_cast<int64_t>(size);

    FuzzMessage m;
    m.path = g_path.c_str();
    MessageRecord* rec = reinterpret_cast<MessageRecord*>(&m);
    MIMESection* tree = ParseGetMIMETree(rec);
    check(tree != nullptr);
    g_sections = 0;
    check_tree(tree, fsize, 0);
    const int sections = g_sections;

    MIMESection* alone = ParseMIMEFile(g_path.c_str());
    check(alone != nullptr);
    g_sections = 0;
    check_tree(alone, fsize, 0);
    ParseMIMEMessageFree(alone);

    // The walker names every section once, with safe file names.
    MIMEWalker* w = ParseMIMEWalkCreate(rec);
    check(w != nullptr);
    int walked = 0;
    AttachInfo* info = nullptr;
    while (AttachInfo* got = ParseMIMEWalkNext(w, info))
    {
        info = got;
        walked++;
        check(info->file_name && *info->file_name && !std::strchr(info->file_name, '/'));
        check(std::strcmp(info->file_name, "..") != 0);
        check(walked <= sections);
    }
    check(walked == sections);
    ParseMIMEWalkFree(w);

    // The index string: every entry reads back whole, and its leaves decode.
    char* index = ParseMIMEMessageIndexCreate(rec);
    check(index != nullptr);
    const char* cursor = *index ? index : nullptr;
    if (!info)
        info = AssocAttachInfoCreate(nullptr);
    int decoded = 0;
    while (cursor)
    {
        check(ParseMIMEIndexIsValid(cursor) == 11);
        check(parsemime_attachment_index_parse(cursor, nullptr, nullptr, 0) == 11);
        char* name = ParseMIMEFindNextAttachment(&cursor, info);
        check(name != nullptr);
        std::free(name);
        if (decoded++ < 8 && info->transfer_encoding != 6)
        {
            int rc = DecodeFile(info, g_path.c_str(), g_out.c_str(), decoded & 1);
            check(rc == 1);
        }
    }
    AttachInfo* body = ParseMIMEGetBodyPart(rec, 2);
    AssocAttachInfoFree(body);
    AssocAttachInfoFree(info);
    std::free(index);
    ParseHeaderCacheFree(m.cache);
    return 0;
}
