// Suggestions for an unknown word: re-spaced combinations of a joined token's parts, simple
// edits of the word (first letter dropped, neighbours exchanged, a vowel inserted, split in
// two), and words that sound alike. The word itself comes first, then at most 15 candidates.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compose/spell.h"
#include "compose/spell_key.h"

namespace {

// Vowel insertion: every known word made by inserting one of "aeiouy" into text. The number
// added, 100 when the list was full.
int suggest_vowels(SpellSession* s, SpellResult* r, std::string text, bool key_mode)
{
    if (key_mode)
        while (!text.empty() && text.back() == '2')
            text.pop_back();
    int added = 0;
    for (const char* v = "aeiouy"; *v; ++v)
        for (size_t p = 0; p <= text.size(); ++p)
        {
            std::string cand = text.substr(0, p) + *v + text.substr(p);
            if (!splchk_known(s, cand))
                continue;
            if (r->sugg.size() > SPELL_SUGGEST_MAX)
                return 100;
            if (splchk_add_candidate(r, cand))
                ++added;
        }
    return added;
}

// The known first parts of the word and its known two-word splits.
void suggest_split(SpellSession* s, SpellResult* r, const std::string& w)
{
    for (size_t p = 1; p < w.size(); ++p)
    {
        std::string first = w.substr(0, p);
        if (!splchk_known(s, first))
            continue;
        std::string rest = w.substr(p);
        splchk_add_candidate(r, splchk_known(s, rest) ? first + " " + rest : first);
    }
}

// Letters only, in place: -1 (word unchanged) when no letter is left; with a result, the form
// is a candidate when known.
int letters_only(SpellSession* s, std::string& w, SpellResult* r)
{
    std::string letters;
    std::copy_if(w.begin(), w.end(), std::back_inserter(letters), spell_is_letter);
    if (letters.empty())
        return -1;
    w = letters;
    if (r && splchk_known(s, w))
        splchk_add_candidate(r, w);
    return 1;
}

// Combined suggestions of a token that joins words with punctuation; returns how many.
int suggest_joined(SpellSession* s, SpellResult* r, const std::string& t)
{
    std::string work;
    bool separator = false, cap_next = false;
    for (size_t i = 0; i < t.size(); ++i)
    {
        char c = t[i];
        if (c == '.' && i + 2 < t.size() && t[i + 1] == '.' && t[i + 2] == '.')
        {
            while (i < t.size() && t[i] == '.')
                work += t[i++];
            --i;
            continue;
        }
        if (c == '.')
        {
            if (i + 1 < t.size() && t[i + 1] == '.')
                ++i; // two dots: the second goes
            work += ".  ";
            cap_next = separator = true;
            continue;
        }
        if (c == ',' || c == ':' || c == ';')
        {
            work += c;
            work += ' ';
            separator = true;
            continue;
        }
        if (c == '"')
        {
            c = '\'';
            separator = true;
        }
        work += cap_next ? spell_upper(c) : c;
        cap_next = false;
    }
    if (r->sugg.size() > SPELL_SUGGEST_MAX || !separator)
        return 0;

    struct Piece
    {
        std::vector<std::string> list; // empty: an empty place
        bool known = false;
        char mark = 0;
    };
    std::vector<Piece> pieces;
    size_t i = 0;
    while (pieces.size() < 8)
    {
        while (i < work.size() && spell_is_space(work[i]))
            ++i;
        if (i >= work.size())
            break;
        size_t b = i;
        while (i < work.size() && !spell_is_space(work[i]))
            ++i;
        std::string rest = work.substr(b, i - b);
        Piece piece;
        size_t keep = rest.size();
        while (keep > 1 && !spell_is_word_char(rest[keep - 1]))
            --keep;
        if (keep < rest.size())
            piece.mark = rest[keep];
        rest.resize(keep);
        size_t lead = 0;
        while (lead < rest.size() && !spell_is_word_char(rest[lead]))
            ++lead;
        rest.erase(0, lead);
        if (!rest.empty())
        {
            if (splchk_is_unknown(s, rest.c_str()))
            {
                SpellResult own;
                own.word = rest;
                splchk_suggest(s, &own);
                piece.list = own.sugg;
            }
            else
            {
                piece.known = true;
                piece.list.assign(SPELL_SLOTS, rest);
            }
        }
        pieces.push_back(piece);
    }
    size_t m = 50;
    for (const Piece& p : pieces)
        if (!p.known && !p.list.empty())
            m = std::min(m, p.list.size());
    m = std::min<size_t>(m, 4);
    if (!pieces.empty() && pieces.back().list.empty())
        pieces.pop_back();
    for (size_t k = 0; k < m; ++k)
    {
        std::string combined;
        for (const Piece& p : pieces)
        {
            if (p.list.empty())
                continue;
            combined += p.list[k];
            if (p.mark)
                combined += p.mark;
            if (p.mark == ',' || p.mark == ';' || p.mark == ':')
                combined += ' ';
            else if (p.mark == '.')
                combined += "  ";
        }
        if (r->sugg.size() < SPELL_SLOTS)
            r->sugg.push_back(combined);
    }
    return (int)m;
}

} // namespace

bool splchk_add_candidate(SpellResult* r, const std::string& text)
{
    if (r->sugg.size() > SPELL_SUGGEST_MAX)
        return false;
    r->sugg.push_back(text);
    return true;
}

int splchk_suggest(SpellSession* s, SpellResult* r)
{
    size_t k = (size_t)suggest_joined(s, r, r->word);
    std::string w = r->word;
    if (letters_only(s, w, r) < 0)
        return 1;
    char key[SPELL_KEY_LEN + 1];
    MetKey(w.c_str(), key);
    int symbols = (int)std::strlen(key);
    spell_key_pad(key);

    if (w.size() > 1 && splchk_known(s, w.substr(1)))
        splchk_add_candidate(r, w.substr(1));
    for (size_t i = 0; i < w.size() && i <= 14; ++i)
    {
        std::string cand = w;
        if (i + 1 < cand.size())
            std::swap(cand[i], cand[i + 1]);
        else
            cand.pop_back(); // exchanged with the end of the word
        if (splchk_known(s, cand))
            splchk_add_candidate(r, cand);
    }
    suggest_vowels(s, r, w, false);
    if (symbols == 5)
        MetLook(key, w.c_str(), 5, r);
    if (symbols >= 4)
        MetLook(key, w.c_str(), 4, r);
    if (symbols >= 3)
        MetLook(key, w.c_str(), 3, r);
    if (symbols == 1 || symbols == 2)
        MetLookSmall(key, w.c_str(), r);
    std::string short_key(key, 3);
    std::transform(short_key.begin(), short_key.end(), short_key.begin(), spell_lower);
    suggest_vowels(s, r, short_key, true);
    suggest_split(s, r, w);

    // Finish: line ends cut, repeats dropped, the word first, the later ones in its case.
    std::vector<std::string> found;
    std::vector<bool> as_made;
    for (size_t i = 0; i < r->sugg.size(); ++i)
    {
        std::string c = r->sugg[i].substr(0, r->sugg[i].find_first_of("\r\n"));
        if (std::find(found.begin(), found.end(), c) != found.end())
            continue;
        found.push_back(c);
        as_made.push_back(i < k);
    }
    bool capital = w[0] >= 'A' && w[0] <= 'Z';
    r->sugg.assign(1, r->word);
    for (size_t i = 0; i < found.size() && r->sugg.size() <= SPELL_SUGGEST_MAX; ++i)
    {
        std::string c = found[i];
        if (!as_made[i])
        {
            std::transform(c.begin(), c.end(), c.begin(), spell_lower);
            if (capital && !c.empty())
                c[0] = spell_upper(c[0]);
        }
        r->sugg.push_back(c);
    }
    return 1;
}
