// Phonetic lookups of the spell checker: the key index dipthong.hdr leads to the first key of a
// prefix in dipthong.dic, whose lines give the words' offsets in dictot.dic. Words with the
// unknown word's first letter and first vowel come first, then the others with its first
// letter (near), then those with another first letter (far).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compose/spell.h"
#include "compose/spell_key.h"
#include "core/filedir.h"
#include "core/log.h"

namespace {

struct File
{
    FILE* f = nullptr;
    ~File()
    {
        if (f)
            std::fclose(f);
    }
};

// Opens a file of the tools folder for reading; logs a failure with the tag.
bool open_tool(File& file, const char* name, const char* tag)
{
    std::string path = spell_tool_path(name);
    file.f = PlatFopen(path.c_str(), "rb");
    if (!file.f)
        log_io_error(errno, tag, path.c_str());
    return file.f != nullptr;
}

// The offset dipthong.hdr gives for the key's first len symbols; -1 when none.
long hdr_offset(const char* key, int len, const char* tag)
{
    long rec = spell_hdr_record(key, len);
    if (rec < 0)
        return -1;
    File hdr;
    if (!open_tool(hdr, "dipthong.hdr", tag))
        return -1;
    char digits[SPELL_HDR_RECORD_SIZE + 1] = "";
    if (std::fseek(hdr.f, rec * SPELL_HDR_RECORD_SIZE, SEEK_SET) != 0 || !std::fgets(digits, sizeof digits, hdr.f))
        return -1;
    digits[7] = 0;
    long off = std::strtol(digits, nullptr, 10);
    return off == SPELL_HDR_NONE ? -1 : off;
}

struct KeyLine
{
    char key[SPELL_KEY_LINE_MAX] = "";
    long offset = 0;
};

bool next_key(FILE* in, KeyLine* k)
{
    char line[SPELL_KEY_LINE_MAX + 8];
    if (!std::fgets(line, sizeof line, in))
        return false;
    k->key[0] = 0;
    k->offset = 0;
    if (std::sscanf(line, "%23[^/]/%ld", k->key, &k->offset) < 1)
        k->key[0] = 0;
    if (!std::strchr(line, '\n')) // an over-long line: pass over its rest
    {
        int c;
        while ((c = std::fgetc(in)) != EOF && c != '\n')
            ;
    }
    return true;
}

int first_vowel(const char* w)
{
    for (const char* p = *w ? w + 1 : w; *p; ++p)
        if (std::strchr("aeiou", *p))
            return *p;
    return 0;
}

// The scan both lookups share: lines from the prefix record on, passed over while below the
// key, collected while matches() holds.
template <typename Below, typename Matches>
void scan(const char* key, int prefix, const char* word, SpellResult* r, const char* tag, Below below, Matches matches)
{
    long off = hdr_offset(key, prefix, tag);
    if (off < 0)
        return;
    File keys;
    if (!open_tool(keys, "dipthong.dic", tag) || std::fseek(keys.f, off, SEEK_SET) != 0)
        return;
    KeyLine k;
    bool more;
    while ((more = next_key(keys.f, &k)) && below(k.key))
        ;
    if (!more)
        return;
    File dic;
    if (!open_tool(dic, "dictot.dic", tag))
        return;
    size_t start = r->sugg.size();
    std::vector<std::string> near_list, far_list;
    while (matches(k.key))
    {
        if (start + near_list.size() + far_list.size() > SPELL_SUGGEST_MAX)
            break;
        char line[SPELL_DIC_LINE_MAX + 2];
        if (std::fseek(dic.f, k.offset, SEEK_SET) != 0 || !std::fgets(line, sizeof line, dic.f))
            break;
        line[std::strcspn(line, "\r\n")] = 0;
        if (line[0] == word[0])
        {
            if (first_vowel(line) == first_vowel(word))
                splchk_add_candidate(r, line);
            else if (near_list.size() < 16)
                near_list.push_back(line);
        }
        else if (far_list.size() < 16)
            far_list.push_back(line);
        if (!next_key(keys.f, &k))
            break;
    }
    for (auto* list : {&near_list, &far_list})
        for (const std::string& w : *list)
            splchk_add_candidate(r, w);
}

} // namespace

void MetLook(const char* key, const char* word, int n, SpellResult* r)
{
    scan(
        key, 3, word, r, "MetLook", [&](const char* k) { return spell_key_compare(k, key, n) < 0; },
        [&](const char* k) { return spell_key_compare(k, key, n) == 0; });
}

void MetLookSmall(const char* key, const char* word, SpellResult* r)
{
    int len = key[1] && key[1] != '2' ? 2 : 1;
    scan(
        key, len, word, r, "MetLookSmall", [&](const char* k) { return spell_key_compare(k, key, SPELL_KEY_LEN) < 0; },
        [&](const char* k) { return spell_key_compare(k, key, SPELL_KEY_LEN) == 0 || (key[0] == 'T' && k[0] == '0'); });
}
