// vCard 2.1 cards of address entries: the reader of the first card of a file and the writer of
// an entry's card in the temporary folder.
#include "address/vcard.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "address/addrbook.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/utils_str.h"
#include "format/charset.h"
#include "format/encode.h"
#include "platform/dos/dos.h"

namespace {

// Both stay null until VCardSetKeyFns is called. Without the first, KEY properties are ignored on
// reading; without the second, cards are written without a key.
std::atomic<VCardKeyAddFn> g_key_add{nullptr};
std::atomic<VCardKeyExportFn> g_key_export{nullptr};

bool has(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

bool ieq(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Keeps empty parts, so a part's index always tells its position: "a;;b" gives "a", "", "b". An
// empty text gives one empty part, never an empty vector.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    size_t start = 0, at;
    while ((at = text.find(sep, start)) != std::string::npos)
    {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

// Lets callers ask for positions a short value doesn't have; they read as empty.
std::string part(const std::vector<std::string>& parts, size_t i)
{
    return i < parts.size() ? parts[i] : std::string();
}

// Takes a pointer to member so that one call can serve home and business fields alike. The field's
// address is passed on because the string it points to is replaced.
void set(AddrEntry* e, char* AddrEntry::*field, const std::string& value)
{
    UtilsStrReplace(&(e->*field), value.c_str());
}

// The line without its line end.
std::string chomp(const char* line)
{
    std::string s = line;
    size_t end = s.find_first_of("\r\n");
    if (end != std::string::npos)
        s.resize(end);
    return s;
}

// The limit counts the whole sentence, fixed words included, and anything longer is cut. The
// format must hold exactly one %s.
void note(AddrEntry* e, size_t limit, const char* format, const std::string& value)
{
    std::vector<char> buf(limit + 1);
    std::snprintf(buf.data(), buf.size(), format, value.c_str());
    vcard_add_note(e, buf.data());
}

std::string trim_blanks(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

void write_line(FILE* out, const std::string& line)
{
    std::fputs(line.c_str(), out);
    std::fputs("\r\n", out);
}

// "PROP;PARAMS:value", or the encoded form when the value needs it.
void write_prop(FILE* out, const char* prop, const std::string& value)
{
    std::string enc;
    if (vcard_needs_encoding(value.c_str(), &enc))
        write_line(out, std::string(prop) + ";ENCODING=QUOTED-PRINTABLE;CHARSET=" +
                            ConvertCharsetNameOfRow(g_global.charset) + ":" + enc);
    else
        write_line(out, std::string(prop) + ":" + value);
}

bool any(std::initializer_list<const char*> values)
{
    for (const char* v : values)
        if (v && *v)
            return true;
    return false;
}

// Null strings must go through this before they reach a std::string, which can't be built from a
// null pointer.
const char* s(const char* v)
{
    return v ? v : "";
}

// Has the export function write the key to a temporary file, then copies it into the card as one
// folded, quoted-printable KEY property. Nothing is written when there is no export function, no
// temporary folder or no text after the first line.
void write_key(FILE* out)
{
    VCardKeyExportFn fn = g_key_export.load();
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    if (!fn || !temp)
        return;
    // A fresh file of the program's own making (never one that was there before).
    char* path = FileDirUniqueFile(temp, "tmp");
    if (!path)
        return;
    if (fn(path))
        if (FILE* in = PlatFopen(path, "r"))
        {
            char line[256];
            bool first_line = true, written = false;
            while (std::fgets(line, sizeof line, in))
            {
                std::string text = chomp(line);
                // The first line of the exported file is dropped, and so are blank lines before
                // the first text. Blank lines further on are kept as part of the key.
                if (first_line)
                {
                    first_line = false;
                    continue;
                }
                if (text.empty() && !written)
                    continue;
                char* enc = EncodeQPString(text.c_str(), 0, ConvertDefaultRow(), nullptr);
                std::string e = enc ? enc : "";
                std::free(enc);
                // Lines after the first begin with a tab, which vcard_read_card takes as a
                // continuation and joins to the value. The encoded =0D=0A carries the key's own
                // line ends through that joining.
                write_line(out, (written ? "\t" : "KEY;ENCODING=QUOTED-PRINTABLE:") + e + "=0D=0A");
                written = true;
            }
            std::fclose(in);
            if (written)
                write_line(out, "TYPE:PGP");
        }
    // Reached whether or not the export worked, so the key never stays behind in the temporary
    // folder through an early return.
    DosDelete(path);
    std::free(path);
}

} // namespace

void VCardSetKeyFns(VCardKeyAddFn add, VCardKeyExportFn export_key)
{
    // The two are stored one after the other, not as a pair. That is enough because reading uses
    // only the first and writing only the second.
    g_key_add = add;
    g_key_export = export_key;
}

// ---------------------------------------------------------------------------------------------
// Reading

int vcard_find_begin(FILE* in)
{
    // Leaves the stream just behind the BEGIN line, which is where vcard_read_card expects to
    // start. Lines before it are skipped, and case doesn't matter.
    char line[VCARD_LINE_MAX + 1];
    while (in && std::fgets(line, sizeof line, in))
    {
        std::string l = chomp(line);
        if (strncasecmp(l.c_str(), "BEGIN:", 6) == 0 && strcasestr(l.c_str(), "VCARD"))
            return 1;
    }
    return 0;
}

void vcard_add_note(AddrEntry* entry, const char* sentence)
{
    if (!entry || !sentence)
        return;
    // Works on a copy of the notes, so the old string is free to be replaced at the end. A blank
    // line separates each new sentence from the text before it.
    std::string notes = s(entry->notes);
    if (!notes.empty())
        notes += "\r\n\r\n";
    notes += sentence;
    UtilsStrReplace(&entry->notes, notes.c_str());
}

// Works in place: the value comes out decoded and converted, and params loses its encoding and
// charset parts. "WORK;ENCODING=QUOTED-PRINTABLE" leaves "WORK", so the caller sees only what
// describes the property itself.
void vcard_decode_value(std::string* params, std::string* value)
{
    size_t lead = value->find_first_not_of(" \t");
    value->erase(0, lead == std::string::npos ? value->size() : lead);
    bool qp = false, b64 = false;
    std::string charset;
    std::string kept;
    if (!params->empty())
        for (const std::string& p : split(*params, ';'))
        {
            // The upper-case copy serves only the tests. The charset name and the parameters kept
            // are taken from the original spelling.
            std::string up = p;
            for (char& c : up)
                c = (char)std::toupper((unsigned char)c);
            if (has(up, "ENCODING=") && has(up, "QUOTED-PRINTABLE"))
                qp = true;
            else if (has(up, "ENCODING=") && has(up, "BASE64"))
                b64 = true;
            else if (has(up, "CHARSET="))
                charset = p.substr(p.find('=') + 1);
            else
                kept += (kept.empty() ? "" : ";") + p;
        }
    if (qp || b64)
    {
        // The header-word decoder knows quoted-printable only: a base64 value comes out empty.
        int len = 0;
        char* d = DecodeQPString(value->c_str(), b64 ? 0 : 2, &len);
        value->assign(d ? d : "", d ? (size_t)len : 0);
        std::free(d);
    }
    // Must follow the decoding, because the charset describes the decoded bytes, not their
    // quoted-printable form.
    if (!charset.empty())
    {
        int row = -1;
        int id = ConvertCharsetFromName(charset.c_str(), &row);
        // Nothing to convert when the value is already in the program's own charset. If the
        // conversion yields nothing, the decoded bytes stay as they are.
        if (row != g_global.charset)
            if (UtilsStrBuf* out = UtilsStrBufCreate())
            {
                if (ConvertString(id, CONVERT_INCOMING, value->data(), (int)value->size(), out) > 0)
                    value->assign(UtilsStrBufData(out), UtilsStrBufLength(out));
                UtilsStrBufFree(out);
            }
    }
    *params = kept;
}

// Splits the parameters off at the first semicolon, decodes the value, then picks the target by
// property name without regard to case. Properties with a field of their own overwrite it, so a
// later one wins; those without one become sentences in the notes. Unknown names are ignored.
void vcard_apply_property(AddrEntry* e, const char* name_params, const char* raw)
{
    if (!e || !name_params || !raw)
        return;
    std::string name = name_params, params, value = raw;
    size_t semi = name.find(';');
    if (semi != std::string::npos)
    {
        params = name.substr(semi + 1);
        name.resize(semi);
    }
    vcard_decode_value(&params, &value);
    if (ieq(name, "FN"))
        set(e, &AddrEntry::real_name, value);
    else if (ieq(name, "NAME"))
    {
        // NAME takes effect only once a real name is present, so FN has to come earlier in the
        // card. vcard_write_card writes them in that order.
        if (!e->real_name || !*e->real_name)
            return;
        auto p = split(value, ';');
        // The parts are stored as family, given, additional, prefix, suffix, and the index list
        // puts them in spoken order. "Cole;Ann;Lee;;Jr" becomes "Ann Lee Cole Jr", with "Ann" as
        // the alias; without a given name the whole name is the alias.
        std::string composed;
        for (size_t i : {3u, 1u, 2u, 0u, 4u})
            if (!part(p, i).empty())
                composed += (composed.empty() ? "" : " ") + part(p, i);
        set(e, &AddrEntry::real_name, composed);
        set(e, &AddrEntry::alias, part(p, 1).empty() ? composed : part(p, 1));
    }
    else if (ieq(name, "PHOTO"))
        vcard_add_note(e, "A photo of this individual is available.");
    else if (ieq(name, "BDAY"))
    {
        // A date without dashes gets them by position: "19800512" becomes "1980-05-12". The size
        // tests matter because substr throws when it starts beyond the end.
        std::string d = value;
        if (!has(value, "-"))
            d = value.substr(0, 4) + "-" + (value.size() > 4 ? value.substr(4, 2) : "") + "-" +
                (value.size() > 6 ? value.substr(6) : "");
        note(e, 254, "Birthday: %s", d);
    }
    else if (ieq(name, "ADR"))
    {
        // The first two parts, post office box and extended address, share the building field:
        // "Box 7;Suite 2;..." gives "Box 7, Suite 2". Street to country follow at positions 2 to
        // 6.
        auto p = split(value, ';');
        std::string box = part(p, 0);
        if (!part(p, 1).empty())
            box += (box.empty() ? "" : ", ") + part(p, 1);
        // Anything not marked HOME is filed as the business address. All six fields are set, so a
        // missing part empties its field.
        bool home = has(params, "HOME");
        set(e, home ? &AddrEntry::home_street : &AddrEntry::bus_street, part(p, 2));
        set(e, home ? &AddrEntry::home_building : &AddrEntry::bus_building, box);
        set(e, home ? &AddrEntry::home_city : &AddrEntry::bus_city, part(p, 3));
        set(e, home ? &AddrEntry::home_state : &AddrEntry::bus_state, part(p, 4));
        set(e, home ? &AddrEntry::home_zip : &AddrEntry::bus_zip, part(p, 5));
        set(e, home ? &AddrEntry::home_country : &AddrEntry::bus_country, part(p, 6));
    }
    else if (ieq(name, "LABEL"))
        note(e, 1022,
             has(params, "HOME") ? "Home Delivery Label:\r\n%s"
             : has(params, "WORK") ? "Work Delivery Label:\r\n%s"
                                   : "Delivery Label:\r\n%s",
             value);
    else if (ieq(name, "TEL"))
    {
        // HOME and FAX together choose one of four fields. With neither, the number goes to the
        // business phone.
        bool home = has(params, "HOME"), fax = has(params, "FAX");
        char* AddrEntry::*f = &AddrEntry::bus_phone;
        if (home && fax)
            f = &AddrEntry::home_fax;
        else if (fax)
            f = &AddrEntry::bus_fax;
        else if (home)
            f = &AddrEntry::home_phone;
        set(e, f, value);
    }
    else if (ieq(name, "EMAIL"))
        set(e, &AddrEntry::email, value);
    else if (ieq(name, "MAILER"))
        note(e, 126, "Use %s to send e-mail.", value);
    else if (ieq(name, "TZ"))
        note(e, 126, "The timezone offset is %s", value);
    else if (ieq(name, "GEO"))
        note(e, 126, "Location (longitude, latitude): %s", value);
    else if (ieq(name, "TITLE"))
        set(e, &AddrEntry::title, value);
    else if (ieq(name, "ROLE"))
        note(e, 126, "This individual's role within their company is: %s", value);
    else if (ieq(name, "LOGO"))
        vcard_add_note(e, "A logo for this individual's company is available.");
    else if (ieq(name, "ORG"))
        set(e, &AddrEntry::company, value);
    else if (ieq(name, "NOTE"))
        note(e, 126, "Comments:\n%s", value);
    else if (ieq(name, "REV"))
        note(e, 126, "Information contained in this address book entry was generated using vCard version %s",
             value);
    else if (ieq(name, "SOUND"))
        vcard_add_note(e, "A sound associated with this individual is available.");
    else if (ieq(name, "URL"))
        note(e, 126, "URL for this individual: %s", value);
    else if (ieq(name, "KEY"))
    {
        // The function is loaded once, so the test and the later call see the same one. A card's
        // key is passed over when no function is installed.
        VCardKeyAddFn add = g_key_add.load();
        const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
        if (!add || !temp)
            return;
        // The key goes through a file of the program's own making, handed to the PGP program
        // as one argument.
        char* path = FileDirUniqueFile(temp, "key");
        if (!path)
            return;
        if (FILE* out = PlatFopen(path, "wb"))
        {
            std::fwrite(value.data(), 1, value.size(), out);
            std::fclose(out);
            // Runs after the file is closed, so the key is completely on disk. The file is deleted
            // right afterwards, so the function must be finished with it when it returns.
            add(path);
        }
        DosDelete(path);
        std::free(path);
    }
}

// Reads properties up to END:VCARD or the end of the file, starting behind the BEGIN line. The
// entry belongs to the caller, even when nothing in the card was usable; a null stream gives an
// empty entry.
AddrEntry* vcard_read_card(FILE* in)
{
    AddrEntry* e = AddrEntryCreate(nullptr);
    if (!e || !in)
        return e;
    StrPair* pair = StrPairCreate(0, 0, 0);
    char buf[VCARD_LINE_MAX + 1];
    while (std::fgets(buf, sizeof buf, in))
    {
        std::string line = chomp(buf);
        // Folded lines continue the value.
        int c;
        // One character is read ahead to see whether the next line continues this one. "NOTE:abc"
        // followed by " def" gives "NOTE:abcdef": the blanks around the continuation are dropped.
        while ((c = std::fgetc(in)) == ' ' || c == '\t')
        {
            char more[VCARD_LINE_MAX + 1];
            if (!std::fgets(more, sizeof more, in))
                break;
            line += trim_blanks(chomp(more));
        }
        // The character that ended the loop is the first of the next property and has to go back,
        // or that property's name would lose a letter.
        if (c != EOF)
            std::ungetc(c, in);
        // Lines that can't be split at a colon are skipped rather than ending the card.
        if (!pair || StrPairSplit(pair, line.c_str(), ':') != 0)
            continue;
        std::string name = StrPairLeft(pair), value = StrPairRight(pair);
        if (ieq(name, "END") && ieq(value, "VCARD"))
            break;
        // Properties with an empty value are not applied, so they can't clear a field set earlier.
        if (!name.empty() && !value.empty())
            vcard_apply_property(e, name.c_str(), value.c_str());
    }
    StrPairFree(pair);
    return e;
}

AddrEntry* VCardReadFile(const char* path, int* opened)
{
    FILE* in = path ? PlatFopen(path, "rb") : nullptr;
    // Set before the search for a card, so the caller can tell a missing file from a file without
    // a card. A null path counts as not opened.
    if (opened)
        *opened = in != nullptr;
    if (!in)
        return nullptr;
    AddrEntry* e = vcard_find_begin(in) ? vcard_read_card(in) : nullptr;
    std::fclose(in);
    return e;
}

// ---------------------------------------------------------------------------------------------
// Writing

int vcard_needs_encoding(const char* value, std::string* out)
{
    if (!value)
        return 0;
    bool needs = false;
    // Only bytes from 0x80 up and line breaks call for encoding; plain ASCII on one line is
    // written as it is.
    for (const char* p = value; *p && !needs; p++)
        needs = (unsigned char)*p >= 0x80 || *p == '\r' || *p == '\n';
    if (!needs)
        return 0;
    // Starts as the unconverted value, which is what gets encoded if no buffer can be had or the
    // conversion yields nothing.
    std::string text = value;
    if (UtilsStrBuf* conv = UtilsStrBufCreate())
    {
        if (ConvertString(ConvertCharsetIdOfRow(g_global.charset), CONVERT_OUTGOING, value, (int)std::strlen(value),
                          conv) > 0)
            text.assign(UtilsStrBufData(conv), UtilsStrBufLength(conv));
        UtilsStrBufFree(conv);
    }
    char* enc = EncodeQPString(text.c_str(), 0, g_global.charset, nullptr);
    if (out)
        *out = enc ? enc : "";
    std::free(enc);
    return 1;
}

// Splits the real name at blanks by word count and puts the parts in the order
// vcard_apply_property reads back. "Ann Cole" gives "Cole;Ann;;;" and "Ann Lee Cole Jr" gives
// "Cole;Ann;Lee;;Jr".
std::string vcard_name_value(const char* real_name)
{
    std::string name = s(real_name);
    if (name.size() > 1023)
        name.resize(1023);
    std::vector<std::string> w = split(name, ' ');
    std::string given = part(w, 0), additional, family, suffix;
    if (w.size() >= 4)
    {
        additional = part(w, 1);
        family = part(w, 2);
        suffix = part(w, 3);
    }
    else
    {
        family = part(w, 1);
        if (w.size() >= 3)
            family = part(w, 2);
    }
    std::string v = family + ";" + given + ";" + additional + ";;" + suffix;
    // Cut a second time because the separators can push a name of full length over the limit
    // again.
    if (v.size() > 1023)
        v.resize(1023);
    return v;
}

int vcard_write_card(FILE* out, const AddrEntry* e)
{
    if (!out || !e)
        return 0;
    write_line(out, "BEGIN:VCARD");
    // FN goes out before NAME because the reader applies NAME only when a real name is already
    // set.
    write_prop(out, "FN", s(e->real_name));
    write_prop(out, "NAME", vcard_name_value(e->real_name));
    struct Addr
    {
        const char *tag, *building, *street, *city, *state, *zip, *country;
    };
    const Addr addrs[] = {
        {"HOME", e->home_building, e->home_street, e->home_city, e->home_state, e->home_zip, e->home_country},
        {"WORK", e->bus_building, e->bus_street, e->bus_city, e->bus_state, e->bus_zip, e->bus_country},
    };
    // An address is written only if at least one of its parts has text, so an entry without one
    // gets no line of bare semicolons.
    for (const Addr& a : addrs)
        if (any({a.building, a.street, a.city, a.state, a.zip, a.country}))
        {
            // The building must fill two positions so that the street lands on the third. "Block
            // A" is written as "Block A;;", while "Box 7;Suite 2" already has its inner semicolon
            // and gets just one more.
            std::string b = s(a.building);
            write_prop(out, (std::string("ADR;") + a.tag).c_str(),
                       b + (has(b, ";") ? "" : ";") + ";" + s(a.street) + ";" + s(a.city) + ";" + s(a.state) + ";" +
                           s(a.zip) + ";" + s(a.country));
        }
    // The same addresses again as printable labels. Their line breaks mean that write_prop always
    // sends them in encoded form.
    for (const Addr& a : addrs)
        if (any({a.building, a.street, a.city, a.state, a.zip, a.country}))
            write_prop(out, (std::string("LABEL;") + a.tag).c_str(),
                       std::string(s(a.building)) + "\r\n" + s(a.street) + "\r\n" + s(a.city) + ", " + s(a.state) +
                           " " + s(a.zip) + "\r\n" + s(a.country));
    // The HOME and FAX words are the ones the reader uses to choose the field, so each number
    // returns to where it came from.
    const std::pair<const char*, const char*> tels[] = {
        {"TEL;HOME;VOICE", e->home_phone}, {"TEL;WORK;VOICE", e->bus_phone},
        {"TEL;HOME;FAX", e->home_fax},     {"TEL;WORK;FAX", e->bus_fax},
    };
    for (const auto& t : tels)
        if (t.second && *t.second)
            write_line(out, std::string(t.first) + ":" + t.second);
    write_line(out, std::string("EMAIL;INTERNET:") + s(e->email));
    if (e->title && *e->title)
        write_prop(out, "TITLE", e->title);
    if (e->company && *e->company)
        write_prop(out, "ORG", e->company);
    if (e->notes && *e->notes)
        write_prop(out, "NOTE", e->notes);
    // The key has to be written before END:VCARD, since reading stops there.
    write_key(out);
    write_line(out, "END:VCARD");
    return 1;
}

// Turns a real name into a file name by dropping control characters, slashes, backslashes and
// colons, and blanks or dots at either end. "..\Ann: B." becomes "Ann B". The result has at most
// 64 bytes and may be empty.
std::string vcard_file_name(const char* real_name)
{
    std::string out;
    for (const char* p = s(real_name); *p && out.size() < 64; p++)
    {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || (out.empty() && (c == '.' || c == ' ')))
            continue;
        out += (char)c;
    }
    // Comes after the length limit, because the cut itself can leave a blank or dot at the end.
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// Tries three names in turn: the entry's own, then vcard.vcf, then a generated one. The caller's
// buffer must hold VCARD_PATH_MAX bytes.
void VCardExport(const AddrEntry* entry, char* path)
{
    if (!path)
        return;
    // Emptied first, so an empty path tells the caller that no card was made, whichever return is
    // taken.
    path[0] = '\0';
    const char* temp = filedir_kind_dir(FDK_TEMP, nullptr);
    if (!entry || !temp)
        return;
    std::string dir = temp;
    FILE* out = nullptr;
    std::string name = vcard_file_name(entry->real_name);
    std::string chosen;
    if (!name.empty())
    {
        chosen = dir + "/" + name + ".vcf";
        // The x in the mode makes the open fail if the file exists, so testing and creating are
        // one step and an existing file is never overwritten.
        if (chosen.size() < VCARD_PATH_MAX)
            out = PlatFopen(chosen.c_str(), "wbx");
    }
    if (!out)
    {
        chosen = dir + "/vcard.vcf";
        out = PlatFopen(chosen.c_str(), "wbx");
    }
    if (!out)
    {
        // Never over a file that exists: a name of the program's own making.
        if (char* unique = FileDirUniqueFile(temp, "vcf"))
        {
            chosen = unique;
            std::free(unique);
            // Opened without the x, because FileDirUniqueFile has already made this file and an
            // exclusive open would fail on it.
            out = PlatFopen(chosen.c_str(), "wb");
        }
    }
    // A length below VCARD_PATH_MAX leaves room for the closing zero that the copy at the end
    // includes.
    if (!out || chosen.size() >= VCARD_PATH_MAX)
    {
        if (out)
            std::fclose(out);
        log_vwrite(1, 3, "VCardExport: No card file could be made in [%s]", temp);
        return;
    }
    vcard_write_card(out, entry);
    std::fclose(out);
    // The path is handed out only after the file is closed, so the caller finds a finished card
    // there.
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
}
