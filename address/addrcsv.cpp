// The address books' own comma-separated file: the field reader, the line writer, the export
// of a book and the import of a file into a book.
#include "address/addrcsv.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <vector>

#include "address/addrbook.h"
#include "address/addrbook_internal.h"
#include "core/log.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"

namespace {

// The 25 fields of an address line in their order; 3 is the pop-up flag.
char* AddrEntry::* const kAdr[25] = {
    &AddrEntry::email,         &AddrEntry::alias,      &AddrEntry::real_name,   nullptr,
    &AddrEntry::company,       &AddrEntry::title,      &AddrEntry::home_street, &AddrEntry::home_building,
    &AddrEntry::home_city,     &AddrEntry::home_state, &AddrEntry::home_zip,    &AddrEntry::home_country,
    &AddrEntry::home_phone,    &AddrEntry::home_ext,   &AddrEntry::home_fax,    &AddrEntry::bus_street,
    &AddrEntry::bus_building,  &AddrEntry::bus_city,   &AddrEntry::bus_state,   &AddrEntry::bus_zip,
    &AddrEntry::bus_country,   &AddrEntry::bus_phone,  &AddrEntry::bus_ext,     &AddrEntry::bus_fax,
    &AddrEntry::notes,
};

// Turns a null string into an empty one, since strcasecmp and addr_notes_encode get their text
// through here.
const char* s(const char* v)
{
    return v ? v : "";
}

// The quoted text without its comma, cut at max output characters.
std::string quoted(const char* text, size_t max = ADDR_CSV_EXPORT_MAX)
{
    std::string out = "\"";
    // Counts the characters between the outer quotes as they are written, so a doubled quote costs
    // two.
    size_t n = 0;
    for (const char* p = s(text); *p && n < max; p++)
    {
        if (*p == '"')
        {
            // A pair that no longer fits ends the text. With max 256 and n at 255 a quote is left
            // out, because half a pair would read back as the closing quote.
            if (n + 2 > max)
                break;
            out += "\"\"";
            n += 2;
        }
        else
        {
            out += *p;
            n++;
        }
    }
    return out + "\"";
}

// Gives the reader a buffer of limit bytes, terminating zero included, so the string holds at most
// limit - 1 bytes. The position moves on for the next call, which is why fields must be read in
// their order on the line.
std::string field(const char* line, size_t* pos, size_t limit)
{
    std::vector<char> buf(limit);
    addr_csv_field(line, pos, buf.data(), limit);
    return buf.data();
}

// Quotes the member lines one by one and joins them with semicolons: a file with the lines bob and
// ann gives "bob";"ann", which addr_csv_field reads back as bob;ann. An empty line adds just its
// separator. A group without a path or a readable file gives an empty field.
std::string group_members(const AddrEntry* g)
{
    std::string out;
    char path[1024];
    if (!AddrGroupFilePath(g, path, sizeof path))
        return out;
    FILE* in = PlatFopen(path, "rb");
    if (!in)
        return out;
    char line[256];
    bool first = true;
    while (std::fgets(line, sizeof line, in))
    {
        std::string l = line;
        // fgets takes at most 255 characters here, so a missing line feed means a longer line or a
        // last line without an end.
        bool whole = l.find('\n') != std::string::npos;
        size_t end = l.find_first_of("\r\n");
        if (end != std::string::npos)
            l.resize(end);
        out += (first ? "" : ";") + (l.empty() ? std::string() : quoted(l.c_str()));
        first = false;
        // The rest of a line longer than 255 characters is dropped.
        int c;
        // Reads up to the line feed so that the next fgets starts on a new member. For an unended
        // last line the first fgetc returns EOF.
        while (!whole && (c = std::fgetc(in)) != EOF && c != '\n')
        {
        }
    }
    std::fclose(in);
    return out;
}

// Members of a line as member file text: every ";" a line feed, and a line feed at the end.
std::string members_text(const std::string& members)
{
    std::string out = members;
    for (char& c : out)
        if (c == ';')
            c = '\n';
    // The closing line feed matters to the import, which appends this text to a member file: the
    // next addition then starts on a line of its own.
    return out + "\n";
}

// The first entry (entry list order) whose address (an address line) or group name matches.
AddrEntry* find_existing(bool group, const std::string& key)
{
    AddrStoreReadLock();
    AddrEntry* found = nullptr;
    // Addresses are matched on email and groups on real_name, never across the two kinds. A null
    // string compares as empty, so an empty key finds the first entry of its kind without that
    // string.
    for (AddrEntry* e = g_addr.first; e && !found; e = e->next)
        if ((e->type == ADDR_TYPE_GROUP) == group && strcasecmp(s(group ? e->real_name : e->email), key.c_str()) == 0)
            found = e;
    AddrStoreReadUnlock();
    return found;
}

void set(AddrEntry* e, char* AddrEntry::*f, const std::string& v)
{
    UtilsStrReplace(&(e->*f), v.c_str());
}

} // namespace

void addr_csv_field(const char* line, size_t* pos, char* buf, size_t limit)
{
    if (!buf || limit == 0)
        return;
    // Done before the line is looked at, so a null line leaves an empty string rather than what
    // the buffer held before.
    buf[0] = '\0';
    if (!line || !pos)
        return;
    size_t len = std::strlen(line);
    size_t i = *pos;
    // The position stays at the end, so a line with too few fields yields empty ones for the rest.
    if (i >= len)
    {
        *pos = len;
        return;
    }
    // An empty quoted field has to be caught before the loop, which would take the two quotes for
    // one literal quote. In "",x the position goes from 0 to 3, the x.
    if (line[i] == '"' && i + 1 < len && line[i + 1] == '"' && (i + 2 >= len || line[i + 2] == ','))
    {
        *pos = i + 2 < len ? i + 3 : len;
        return;
    }
    size_t n = 0;
    bool in_quotes = false;
    // Keeps one byte free for the terminating zero.
    while (i < len && n + 1 < limit)
    {
        char c = line[i];
        // Must be tested before the single quote. "a""b", opens quoting, copies a, turns the pair
        // into one quote, copies b, closes quoting and stops at the comma, giving a"b.
        if (c == '"' && i + 1 < len && line[i + 1] == '"')
        {
            buf[n++] = '"';
            i += 2;
            continue;
        }
        if (c == '"')
        {
            in_quotes = !in_quotes;
            i++;
            continue;
        }
        if (c == ',' && !in_quotes)
            break;
        buf[n++] = c;
        i++;
    }
    buf[n] = '\0';
    if (i < len && line[i] == ',')
        i++;
    *pos = i;
}

// Null and empty text give the same bare comma, so an empty field carries no quotes.
std::string addr_csv_text(const char* text)
{
    return text && *text ? quoted(text) + "," : ",";
}

void addr_csv_write(FILE* out, const AddrEntry* e)
{
    if (!out || !e)
        return;
    std::string line;
    if (e->type == ADDR_TYPE_GROUP)
    {
        // The order members, alias, name, flag, description is the one addr_csv_import reads back;
        // the two must change together.
        line = "Grp," + group_members(e) + "," + addr_csv_text(e->alias) + addr_csv_text(e->real_name) +
               std::to_string(e->popup ? 1 : 0) + ",";
        // Line ends are encoded before quoting because the import reads with fgets, and a raw line
        // feed would end the record in the middle.
        std::string d = addr_notes_encode(s(e->notes));
        if (!d.empty())
            line += quoted(d.c_str(), ADDR_CSV_NOTES_MAX - 1);
    }
    else
    {
        line = "Adr,";
        // Stops before field 24, the notes, which need their own encoding and a larger limit. The
        // null member pointer at 3 makes the loop write the pop-up flag.
        for (int i = 0; i < 24; i++)
            line += kAdr[i] ? addr_csv_text(e->*kAdr[i]) : std::to_string(e->popup ? 1 : 0) + ",";
        std::string n = addr_notes_encode(s(e->notes));
        // Notes keep what the import reads back (not only the first 256 characters).
        if (!n.empty())
            line += quoted(n.c_str(), ADDR_CSV_NOTES_MAX - 1);
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), out);
}

void addr_csv_export(FILE* out, int book_id)
{
    // Held for the whole walk, the reading of the groups' member files included, so the entry list
    // can't change under the loop.
    AddrStoreReadLock();
    for (AddrEntry* e = g_addr.first; e; e = e->next)
        if (book_id == ADDR_BOOK_ID_MAX || AddrEntryInBook(e, book_id, nullptr))
            addr_csv_write(out, e);
    AddrStoreReadUnlock();
}

// Handles one line at a time and applies it at once, so a stop with 1 or 2 keeps what earlier
// lines have changed.
int addr_csv_import(FILE* in, int book_id, int update, AddrCsvCounts* counts, std::string* bad)
{
    AddrCsvCounts local;
    if (!counts)
        counts = &local;
    std::vector<char> buf(ADDR_CSV_LINE_MAX + 1);
    while (in && std::fgets(buf.data(), (int)buf.size(), in))
    {
        std::string l = buf.data();
        size_t end = l.find_first_of("\r\n");
        if (end != std::string::npos)
            l.resize(end);
        // The first letter alone decides the kind. An empty line is of no kind either and ends the
        // import with an empty *bad.
        if (l.empty() || (l[0] != 'A' && l[0] != 'G'))
        {
            if (bad)
                *bad = l.substr(0, 4);
            return 1;
        }
        counts->read++;
        const char* line = l.c_str();
        // Skips the four characters of the line's kind. On a shorter line the position is the end,
        // and all fields then read as empty.
        size_t pos = l.size() >= 4 ? 4 : l.size();
        if (l[0] == 'A')
        {
            std::string v[25];
            for (int i = 0; i < 25; i++)
                v[i] = field(line, &pos,
                             i == 3 ? ADDR_CSV_FLAG_MAX : i == 24 ? ADDR_CSV_NOTES_MAX : ADDR_CSV_FIELD_MAX);
            v[24] = addr_notes_decode(v[24]);
            AddrEntry* e = find_existing(false, v[0]);
            if (e)
                counts->matched++;
            // Without update a known address counts as read and matched and is left as it is.
            if (e && !update)
                continue;
            bool fresh = !e;
            if (fresh)
                e = AddrEntryCreate(nullptr);
            if (!e)
                continue;
            if (!fresh)
            {
                log_vwrite(4, 1, "AddrLoadCSV: Editing addr book entry [%s]", v[0].c_str());
                counts->updated++;
                // The three strings that entries are looked up by go through AddrEntrySetKeys. The
                // loop below skips fields 0 to 2 of an existing entry, since overwriting them in
                // place would leave it at its old position in the indexes.
                AddrEntrySetKeys(e, v[0].c_str(), v[1].c_str(), v[2].c_str());
            }
            AddrStoreWriteLock();
            for (int i = 0; i < 25; i++)
                if (kAdr[i] && (fresh || i > 2))
                    set(e, kAdr[i], v[i]);
            // Anything but "0" turns the flag on, so a line that ends early gives 1.
            e->popup = v[3] == "0" ? 0 : 1;
            AddrStoreWriteUnlock();
            if (fresh)
            {
                counts->added++;
                // Added after its strings are set, so that it is filed under its final keys.
                AddrAddEntry(e, book_id, 46);
            }
            continue;
        }
        std::string members = field(line, &pos, ADDR_CSV_MEMBERS_MAX);
        std::string alias = field(line, &pos, ADDR_CSV_FIELD_MAX);
        std::string name = field(line, &pos, ADDR_CSV_FIELD_MAX);
        std::string flag = field(line, &pos, ADDR_CSV_FLAG_MAX);
        std::string desc = addr_notes_decode(field(line, &pos, ADDR_CSV_NOTES_MAX));
        AddrEntry* g = find_existing(true, name);
        if (g)
            counts->matched++;
        if (g && !update)
            continue;
        if (g)
        {
            counts->updated++;
            AddrEntrySetKeys(g, nullptr, alias.c_str(), name.c_str());
            AddrStoreWriteLock();
            set(g, &AddrEntry::notes, desc);
            g->popup = flag == "1" ? 1 : 0;
            AddrStoreWriteUnlock();
            char path[1024];
            // Opened for appending: the members already in the file stay, and those of the line go
            // behind them without a check for duplicates.
            FILE* out = AddrGroupFilePath(g, path, sizeof path) ? PlatFopen(path, "a") : nullptr;
            if (!out)
            {
                log_io_error(errno, "AddrLoadCSV", path);
                if (bad)
                    *bad = path;
                // The group's new keys, notes and flag are already in place at this point and
                // remain.
                return 2;
            }
            std::string text = members_text(members);
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
            continue;
        }
        g = AddrEntryCreate(nullptr);
        if (!g)
            continue;
        counts->added++;
        // Set before the group is added, since the type is what tells groups from addresses, in
        // find_existing too.
        g->type = ADDR_TYPE_GROUP;
        g->popup = flag == "0" ? 0 : 1;
        set(g, &AddrEntry::alias, alias);
        set(g, &AddrEntry::real_name, name);
        set(g, &AddrEntry::notes, desc);
        AddrGroupMakeMemberFile(g, members_text(members).c_str());
        AddrAddEntry(g, book_id, 47);
    }
    return 0;
}
