// make_dict WORDLIST OUTDIR: builds the spell checker's dictionary from a word list of one word
// per line (Debian's /usr/share/dict lists): dictot.dic, the lower-cased words; dipthong.dic,
// their phonetic keys with the words' offsets, sorted by key; dipthong.hdr, the offset of the
// first key of every one-, two- and three-symbol prefix; dictot.hdr, a line naming the source.
// Lines end in CR LF, as the client's stores keep them. Words longer than 52 bytes, words
// without a letter and repeats after lower-casing are left out.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compose/spell_key.h"

namespace {

struct KeyLine
{
    std::string key; // padded
    long offset;     // of the word's line in dictot.dic
};

std::vector<std::string> read_words(FILE* in)
{
    std::vector<std::string> words;
    char line[4096];
    while (std::fgets(line, sizeof line, in))
    {
        size_t n = std::strcspn(line, "\r\n");
        bool whole = line[n] != 0 || std::feof(in);
        std::string w(line, n);
        if (!whole)
        {
            // Longer than the buffer: pass over the rest of the line.
            int c;
            while ((c = std::fgetc(in)) != EOF && c != '\n')
                ;
            continue;
        }
        while (!w.empty() && (w.back() == ' ' || w.back() == '\t'))
            w.pop_back();
        if (w.empty() || w.size() > SPELL_DIC_LINE_MAX - 2 || std::none_of(w.begin(), w.end(), spell_is_letter))
            continue;
        for (char& c : w)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        words.push_back(w);
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// Writes text to dir/name through a new file renamed over the old one.
bool write_file(const std::string& dir, const char* name, const std::string& text)
{
    std::string path = dir + "/" + name;
    std::string part = path + ".new";
    FILE* out = std::fopen(part.c_str(), "wb");
    if (!out)
    {
        std::fprintf(stderr, "make_dict: cannot write %s: %s\n", part.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(part.c_str(), path.c_str()) != 0)
    {
        std::fprintf(stderr, "make_dict: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(part.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make_dict WORDLIST OUTDIR\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (!in)
    {
        std::fprintf(stderr, "make_dict: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<std::string> words = read_words(in);
    std::fclose(in);

    std::string dic;
    std::vector<KeyLine> keys;
    keys.reserve(words.size());
    for (const std::string& w : words)
    {
        std::string letters;
        std::copy_if(w.begin(), w.end(), std::back_inserter(letters), spell_is_letter);
        char key[SPELL_KEY_LEN + 1];
        MetKey(letters.c_str(), key);
        keys.push_back({spell_key_pad(key), (long)dic.size()});
        dic += w + "\r\n";
    }
    std::stable_sort(keys.begin(), keys.end(), [](const KeyLine& a, const KeyLine& b) {
        return spell_key_compare(a.key.c_str(), b.key.c_str(), SPELL_KEY_LEN) < 0;
    });

    std::string keytext;
    std::vector<long> first(SPELL_HDR_RECORDS, SPELL_HDR_NONE);
    for (const KeyLine& k : keys)
    {
        for (int len = 1; len <= 3; ++len)
        {
            long rec = spell_hdr_record(k.key.c_str(), len);
            if (rec >= 0 && first[rec] == SPELL_HDR_NONE)
                first[rec] = (long)keytext.size();
        }
        keytext += k.key + "/" + std::to_string(k.offset) + "\r\n";
    }
    if (keytext.size() >= SPELL_HDR_NONE)
    {
        std::fprintf(stderr, "make_dict: %s has too many words for the key index\n", argv[1]);
        return 1;
    }
    std::string hdr;
    hdr.reserve((size_t)SPELL_HDR_RECORDS * SPELL_HDR_RECORD_SIZE);
    for (long off : first)
    {
        char rec[16];
        std::snprintf(rec, sizeof rec, "%07ld\r\n", off);
        hdr += rec;
    }
    const char* source = std::strrchr(argv[1], '/') ? std::strrchr(argv[1], '/') + 1 : argv[1];
    std::string about = "Corvel spelling dictionary: " + std::to_string(words.size()) + " words from " + source +
                        " (its licence: the word list package's copyright file)\r\n";

    std::string dir = argv[2];
    bool ok = write_file(dir, "dictot.dic", dic) && write_file(dir, "dipthong.dic", keytext) &&
              write_file(dir, "dipthong.hdr", hdr) && write_file(dir, "dictot.hdr", about);
    return ok ? 0 : 1;
}
