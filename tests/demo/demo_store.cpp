// The demo mail store: CORVEL.INI through the profile functions, each account's acct.ini through
// the account writer, its folders through the folder module and every message filed into its
// folder as the client files a message file, then the folder index files written by the index
// writer.
#include "tests/demo/demo_store.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>
#include <filesystem>
#include <system_error>

#include "address/addrbook.h"
#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/utils_str.h"
#include "platform/dos/dos.h"
#include "platform/prf/prf.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/acctdir.h"
#include "store/filter.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message.h"
#include "tests/demo/demo_mail.h"
#include "transport/conn.h"

namespace {

namespace fs = std::filesystem;

// The path is walked from the account's top level and also forms the key "Home/Inbox/Projects" by
// which DemoStoreOptions::counts names the folder. The message count is a default that the options
// can override, and a null list marks a folder that is no mailing list.
struct FolderPlan
{
    const char* path;  // folder names below the account, joined with "/"
    int messages;
    const char* list;  // a mailing list's folder: its address
};

struct AccountPlan
{
    const char* name;
    const char* real_name;
    const char* address;
    std::vector<FolderPlan> folders;
};

// Order matters here. write_store makes the first account the default one and gives only that
// account the servers, the log-on and the start and poll settings. Folders are created in the
// order listed.
const AccountPlan kAccounts[] = {
    {"Home",
     "Jane Doe",
     "jane.doe@example.org",
     {{"Inbox", 1200, nullptr},
      {"Inbox/Projects", 200, nullptr},
      {"Inbox/Projects/Corvel", 250, nullptr},
      {"Inbox/Projects/Corvel/Releases", 80, nullptr},
      {"Inbox/Projects/Garden", 60, nullptr},
      {"Lists", 40, nullptr},
      {"Lists/debian-devel", 500, "debian-devel@lists.example.org"},
      {"Lists/Bücher-Club", 120, "buecher-club@lists.example.org"},
      {"Family", 150, nullptr},
      {"Sent Mail", 300, nullptr},
      {"Outbox", 3, nullptr},
      {"Drafts", 4, nullptr},
      {"Trash", 60, nullptr}}},
    {"Work",
     "Sam Taylor",
     "sam.taylor@example.com",
     {{"Inbox", 500, nullptr},
      {"Customers", 40, nullptr},
      {"Customers/Acme", 180, nullptr},
      {"Customers/Globex", 90, nullptr},
      {"Reports", 20, nullptr},
      {"Reports/2023", 100, nullptr},
      {"Reports/2024", 120, nullptr},
      {"Sent Mail", 200, nullptr},
      {"Outbox", 2, nullptr},
      {"Drafts", 2, nullptr},
      {"Trash", 30, nullptr}}},
};

// Message dates lie between 2020-01-01 and 2025-12-31 (UTC), in order of arrival.
constexpr time_t kFirstArrival = 1577836800;
constexpr time_t kLastArrival = 1767225599;
// This cap keeps the arrival times of a folder distinct. At 10000000 messages the step in
// fill_folder is 189388799 / 10000000 = 18 seconds, so each message still has a slot of its own
// and thus its own file name.
constexpr int kMaxMessages = 10000000;

// The store's unique message file name of a time: six base-36 digits and the counter "00".
std::string file_name_of(time_t t)
{
    // Six digits hold times below 36^6 = 2176782336, which lies above kLastArrival. Example:
    // 1577836800 has the base-36 digits 26, 3, 14, 18, 24, 0 and gives "q3eio000.msg". The counter
    // stays "00", so a caller must not pass the same second twice for one folder.
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char name[16] = "000000";
    unsigned long long v = (unsigned long long)t;
    // The lowest digit comes first out of the division, so the name is filled from the right.
    // Small values keep leading zeros.
    for (int i = 5; i >= 0; i--, v /= 36)
        name[i] = kDigits[v % 36];
    return std::string(name) + "00.msg";
}

// Makes a new file holding exactly these bytes. Binary mode keeps the CR LF line ends of the
// messages as they are.
bool write_bytes(const std::string& path, const std::string& data)
{
    // The "x" asks for exclusive creation: a name already in use makes the open fail instead of
    // overwriting a message filed before.
    FILE* fp = PlatFopen(path.c_str(), "wbx");
    if (!fp)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), fp) == data.size();
    // fclose stands first so that the file is closed after a short write too. Its result counts
    // because buffered data may reach the disk only here.
    return std::fclose(fp) == 0 && ok;
}

// The profile's GLOBAL values of a store that has been in use: unread and total counts in the
// folder titles, the full log.
bool write_profile(const DemoStoreOptions& o, std::string* error)
{
    // The name is relative: DemoStoreWrite has made the store's root the current directory before
    // this runs.
    if (!write_bytes("CORVEL.INI", ""))
    {
        *error = "CORVEL.INI could not be made: " + std::string(std::strerror(errno));
        return false;
    }
    HINI h = PrfOpenProfile(NULLHANDLE, "CORVEL.INI");
    if (h == NULLHANDLE)
    {
        *error = "CORVEL.INI could not be opened";
        return false;
    }
    // Holds only a pointer to the key text, which must outlive the writing loop. The literals do,
    // and so do the keys inside the caller's options.
    struct Value
    {
        const char* key;
        uint32_t value;
    };
    const Value kValues[] = {{"LOG_VERBOSITY", 4}, {"SHOWUNREAD", 1}, {"SHOWTOTALMSG", 1},
                             {"CLASSIFIER_UPDATE_COUNT", 1}};
    std::vector<Value> values(std::begin(kValues), std::end(kValues));
    // The caller's values come after the built-in ones and are written in that order, so a global
    // given for "SHOWUNREAD" is the later write for that key.
    for (const auto& [key, value] : o.globals)
        values.push_back(Value{key.c_str(), value});
    bool ok = true;
    for (const Value& v : values)
    {
        // The number is stored as four bytes, lowest first, whatever the byte order of the
        // machine: 4 becomes 04 00 00 00.
        unsigned char le[4] = {(unsigned char)v.value, (unsigned char)(v.value >> 8), (unsigned char)(v.value >> 16),
                               (unsigned char)(v.value >> 24)};
        // The call stands left of "&& ok" so that each value is still attempted after an earlier
        // one failed, while ok remembers the failure. The same form below makes sure the profile
        // is closed in either case.
        ok = PrfWriteProfileData(h, "GLOBAL", v.key, le, sizeof le) && ok;
    }
    ok = PrfWriteProfileString(h, "GLOBAL", "USERPATH", "") && ok;
    ok = PrfCloseProfile(h) && ok;
    if (!ok)
        *error = "CORVEL.INI could not be written";
    return ok;
}

// The account's acct.ini, written by the account writer from a record with the defaults.
bool write_account_ini(const AccountPlan& plan, const std::string& dir, bool first, const DemoStoreOptions& o,
                       std::string* error)
{
    // This record lives only long enough to be saved. write_store then loads the account afresh
    // from the directory, so whatever should reach the finished store has to be saved here.
    AcctRecord* a = acct_alloc_record();
    if (!a)
    {
        *error = "no memory for an account record";
        return false;
    }
    UtilsRecordCoreInit(&a->core);
    // Defaults go in before the plan's values and the options, which then replace single fields.
    // Called later, it could undo them.
    AcctSetDefaults(a);
    a->new_account = 0;
    UtilsStrReplace(&a->dir, dir.c_str());
    UtilsStrReplace(&a->name, plan.name);
    UtilsStrReplace(&a->from_email, plan.address);
    UtilsStrReplace(&a->from_real, plan.real_name);
    UtilsStrReplace(&a->reply_email, plan.address);
    UtilsStrReplace(&a->reply_real, plan.real_name);
    // write_store passes first as true for one account only, so the store has a single default
    // account.
    a->def_acct = first ? 1 : 0;
    a->send_imm = 0; // compositions wait in the Outbox
    if (first && !o.pop3_host.empty())
    {
        a->recv_pop3 = 1;
        a->recv_auth = 0; // USER and PASS
        UtilsStrReplace(&a->pop_recv_serv, o.pop3_host.c_str());
        a->pop_recv_port = o.pop3_port;
        UtilsStrReplace(&a->pop_recv_id, o.user.c_str());
        UtilsStrReplace(&a->pop_recv_pass, o.password.c_str());
    }
    if (first && !o.smtp_host.empty())
    {
        UtilsStrReplace(&a->smtp_send_serv, o.smtp_host.c_str());
        a->smtp_send_port = o.smtp_port;
        // The sending log-on shares user and password with the POP3 one. DemoStoreWrite has
        // already refused an SMTP log-on without a user name.
        if (o.smtp_auth)
        {
            a->smtp_auth = 1;
            UtilsStrReplace(&a->pop_send_id, o.user.c_str());
            UtilsStrReplace(&a->pop_send_pass, o.password.c_str());
        }
    }
    if (first)
    {
        a->start_fetch = o.start_fetch ? 1 : 0;
        a->start_send = o.start_send ? 1 : 0;
        // Zero or a negative number leaves polling as AcctSetDefaults set it.
        if (o.poll_seconds > 0)
        {
            a->poll = 1;
            a->interval = o.poll_seconds;
        }
        if (o.server_view)
        {
            a->use_serv_view = 1;
            a->server_view[12] = 1; // SVR_LIST_REFRESH_OPEN
            a->server_view[13] = 1; // SVR_LIST_REFRESH_XFER
        }
    }
    bool ok = AcctSaveAcctData(a) == 1;
    // Freed before the result is looked at, so success and failure both release the record.
    acct_free_record(a);
    if (!ok)
        *error = "acct.ini of " + dir + " could not be written";
    return ok;
}

// The folder of a plan path, made (with the folders above it) when the account has none.
FolderRecord* folder_of(AcctRecord* acct, const std::string& path, std::string* error)
{
    FolderRecord* parent = nullptr;
    FolderRecord* f = nullptr;
    size_t pos = 0;
    // Each turn handles one name. For "Inbox/Projects" (14 characters) the first turn takes
    // "Inbox" and sets pos to 6, the second takes "Projects" and sets pos to 15, which ends the
    // loop.
    while (pos <= path.size())
    {
        size_t slash = path.find('/', pos);
        std::string name = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
        f = nullptr;
        // Looks among the children of the folder found in the turn before, or the account's top
        // folders in the first turn. Names must match exactly, including case.
        for (FolderRecord* c = parent ? parent->first_child : acct->first_folder; c && !f; c = c->next)
            if (c->name && name == c->name)
                f = c;
        if (!f)
            f = FolderCreateFolder(acct, parent, name.c_str(), 0);
        if (!f)
        {
            *error = "folder " + path + " could not be made";
            return nullptr;
        }
        // The folder found or made becomes the place to search for the next name, so missing
        // levels are built from the top down.
        parent = f;
    }
    return f;
}

// The status codes of a message: what the folder gives, or for received mail read, unread,
// replied and priority states (newer mail is unread more often), some undeleteable.
struct Status
{
    int code;
    int priority;
    bool undeleteable;
};

// Draws from the same sequence as the message texts, and the number of draws depends on the folder
// and the branch. Adding or removing a draw changes the messages that follow in that folder for a
// given seed.
Status status_for(DemoRandom* rng, const FolderRecord* f, bool recent)
{
    Status s{1, 0, false};
    switch (f->id)
    {
    case FOLDER_ID_OUTBOX: s.code = 108; return s;
    case FOLDER_ID_DRAFTS: s.code = 4; return s;
    case FOLDER_ID_SENT: s.code = 3; s.undeleteable = rng->chance(3); return s;
    // The second chance is drawn only when the first fails: about 10% get 107, 9% get 0 and 81%
    // get 1.
    case FOLDER_ID_TRASH: s.code = rng->chance(10) ? 107 : rng->chance(10) ? 0 : 1; return s;
    default: break;
    }
    // One draw is cut into adjoining bands. For older mail (unread 8): 0-7 give code 0, 8-10 code
    // 10, 11-12 code 100, 13-25 code 2, 26-28 code 11, 29-30 code 101, and 31-99 keep code 1. For
    // recent mail the bands end at 82, leaving 17% with code 1. A wider band must keep the sum
    // below 100.
    int r = (int)rng->below(100);
    int unread = recent ? 60 : 8;
    if (r < unread)
        s.code = 0;
    else if (r < unread + 3)
        s.code = 10, s.priority = 1;
    else if (r < unread + 5)
        s.code = 100, s.priority = 2;
    else if (r < unread + 18)
        s.code = 2;
    else if (r < unread + 21)
        s.code = 11, s.priority = 1;
    else if (r < unread + 23)
        s.code = 101, s.priority = 2;
    s.undeleteable = rng->chance(3);
    return s;
}

// Writes count message files and files each into f, oldest first. Stops at the first failure with
// the reason in error; messages written before that stay on disk.
bool fill_folder(FolderRecord* f, const std::string& key, const FolderPlan& plan, const AccountPlan& acct, int count,
                 uint64_t seed, std::string* error)
{
    if (count <= 0)
        return true;
    // Seeded from the folder's key, so a folder's content does not depend on the other folders or
    // on how many messages they get.
    DemoRandom rng{DemoSeedOf(seed, key)};
    // Shared by all calls for this folder, so replies and forwards refer only to messages with a
    // smaller index, never to those of another folder.
    std::vector<DemoEarlier> earlier;
    DemoMessageParams params;
    // A list address in the plan decides first; only without one does the folder itself tell
    // outgoing from incoming.
    params.kind = plan.list ? DEMO_LIST : folder_is_outgoing(f) ? DEMO_OUTGOING : DEMO_INCOMING;
    params.self_name = acct.real_name;
    params.self_address = acct.address;
    params.list_address = plan.list ? plan.list : "";
    const std::string dir = PlatPathResolve(f->path);
    // Splits the whole period evenly. The 1200 messages of "Home/Inbox" get a step of 157823
    // seconds, a little under two days. A count of zero was returned above, so the division is
    // defined.
    const time_t step = (kLastArrival - kFirstArrival) / count;
    for (int i = 0; i < count; i++)
    {
        // Each arrival falls at a random second inside its own slot, from i * step up to (i + 1) *
        // step - 1. Arrivals therefore rise strictly and stay within the period, which gives
        // ordered and unique file names.
        time_t arrival = kFirstArrival + (time_t)i * step + (step > 1 ? (time_t)rng.below((uint32_t)step) : 0);
        // The newest twentieth plus one message counts as recent: with 1200 messages those from
        // index 1139 on, 61 in all, and with 10 messages just the last.
        Status st = status_for(&rng, f, i >= count - count / 20 - 1);
        // The Date header lies 30 to 3629 seconds before the arrival, as if the mail had been
        // under way.
        params.sent = arrival - 30 - rng.below(3600);
        // Set before the text is made, so that the message's own headers can agree with the
        // priority in its status code.
        params.priority = st.priority;
        std::string name = file_name_of(arrival);
        if (!write_bytes(dir + "/" + name, DemoMessageText(&rng, params, &earlier)))
        {
            *error = "message file " + dir + "/" + name + " could not be written: " + std::strerror(errno);
            return false;
        }
        MessageRecord* m = FolderAddMessage(f, f->path, name.c_str(), st.code, 0);
        if (!m)
        {
            *error = "message file " + dir + "/" + name + " could not be filed";
            return false;
        }
        // FolderAddMessage takes a single status code, so this mark is set by a second call on the
        // filed record.
        if (st.undeleteable)
            MessageSetStatus(m, 109, 0);
    }
    return true;
}

// Walks the tree with each folder ahead of its children. With the account's name as the starting
// prefix, the keys have the form that DemoStoreFolders gives. Message totals are added to info, so
// several accounts sum up.
void list_folders(FolderRecord* first, const std::string& above, DemoStoreInfo* info)
{
    for (FolderRecord* f = first; f; f = f->next)
    {
        std::string key = above + "/" + (f->name ? f->name : "");
        info->folders.push_back({key, f->path ? f->path : "", (int)f->total});
        info->messages += f->total;
        list_folders(f->first_child, key, info);
    }
}

void reload_indexes(FolderRecord* first)
{
    for (FolderRecord* f = first; f; f = f->next)
    {
        FolderLoadFolderMessages(f);
        // Marks the folder as changed even if loading altered nothing, so that
        // FolderSaveChangedFolders writes its files again.
        f->dirty = 1;
        reload_indexes(f->first_child);
    }
}

// What hangs on the account is released first and the record itself last, since the earlier calls
// still need it. No folder or message pointer of the account may be used afterwards.
void release_account(AcctRecord* acct)
{
    ConnectionFreeAcct(acct);
    FilterListFree(acct);
    acct_free_folders(acct);
    acct_free_record(acct);
}

// The address books, written through the store's own functions.
bool write_address_books(const DemoStoreOptions& o, std::string* error)
{
    if (o.address_books <= 0)
        return true;
    // The client's tools directory of a store that has none beside it.
    std::error_code ec;
    // The current directory is the store's root at this point, so the books land inside the new
    // store.
    fs::path tools = fs::current_path(ec) / "tools";
    fs::create_directories(tools / "groups", ec);
    // Copied into strings, because the calls below change the settings these pointers were read
    // from.
    std::string old_tools = filedir_kind_dir(FDK_TOOLS, nullptr) ? filedir_kind_dir(FDK_TOOLS, nullptr) : "";
    std::string old_groups = filedir_kind_dir(FDK_GROUPS, nullptr) ? filedir_kind_dir(FDK_GROUPS, nullptr) : "";
    FileDirSetKindDir(FDK_TOOLS, tools.c_str());
    FileDirSetKindDir(FDK_GROUPS, (tools / "groups").c_str());
    // The destructor puts the old directories back on each way out of the function, early failures
    // included. An empty string stands for "none was set" and is handed back as null.
    struct Restore
    {
        std::string tools, groups;
        ~Restore()
        {
            FileDirSetKindDir(FDK_TOOLS, tools.empty() ? nullptr : tools.c_str());
            FileDirSetKindDir(FDK_GROUPS, groups.empty() ? nullptr : groups.c_str());
        }
    } restore{old_tools, old_groups};
    static const char* const kFirst[] = {"Ann", "Ben", "Cara", "Dov", "Eli", "Fay", "Gus", "Hana", "Ivo", "Jo",
                                         "Kim", "Lev", "Mia", "Ned", "Ola", "Pia", "Quin", "Rue", "Sam", "Tia"};
    static const char* const kLast[] = {"Archer", "Brandt", "Castel", "Duarte", "Ekberg", "Ferris", "Garza",
                                        "Holm",   "Ibarra", "Jansen", "Keller", "Lund",   "Moreau", "Novak"};
    static const char* const kBooks[] = {"Friends", "Work", "Sports", "Family", "Suppliers"};
    DemoRandom rng{DemoSeedOf(o.seed, "address books")};
    std::vector<AddrBook*> books;
    for (int b = 0; b < o.address_books; b++)
    {
        std::string name = b < 5 ? kBooks[b] : "Book " + std::to_string(b + 1);
        AddrBook* book = AddrBookCreate(name.c_str(), 0, 0);
        if (!book)
        {
            *error = "address book " + name + " could not be made";
            return false;
        }
        books.push_back(book);
    }
    std::vector<AddrEntry*> entries;
    for (int i = 0; i < o.addresses; i++)
    {
        const char* first = kFirst[(size_t)i % 20];
        const char* last = kLast[rng.below(14)];
        std::string real = std::string(first) + " " + last;
        // The number keeps aliases unique once the 20 first names are used up: index 1 is "Ben",
        // index 21 "Ben1", index 41 "Ben2". The group below names its members by alias.
        std::string alias = std::string(first) + (i >= 20 ? std::to_string(i / 20) : "");
        std::string email = alias + "." + last + "@example.org";
        for (char& c : email)
            c = (char)std::tolower((unsigned char)c);
        AddrEntry* e = AddrEntryCreate(nullptr);
        if (!e)
            return false;
        UtilsStrReplace(&e->alias, alias.c_str());
        UtilsStrReplace(&e->real_name, real.c_str());
        UtilsStrReplace(&e->email, email.c_str());
        // Adding 100 keeps the last part at four digits, from 0100 to 0999.
        std::string phone = "+1 555 0" + std::to_string(100 + rng.below(900));
        UtilsStrReplace(i % 2 ? &e->bus_phone : &e->home_phone, phone.c_str());
        // Entries are dealt to the books in turn. There is at least one book here, because a count
        // of zero or less has returned already.
        AddrAddEntry(e, books[(size_t)i % books.size()]->id, 46);
        entries.push_back(e);
    }
    // The group takes the first three entries, so it is made only when that many exist. Its member
    // text is one alias per line: Ann, Ben, Cara.
    if (entries.size() >= 3)
    {
        AddrEntry* g = AddrEntryCreate(nullptr);
        g->type = ADDR_TYPE_GROUP;
        UtilsStrReplace(&g->alias, "team");
        UtilsStrReplace(&g->real_name, "The Team");
        UtilsStrReplace(&g->notes, "Everyone of the first project");
        std::string members;
        for (size_t i = 0; i < 3; i++)
            members += std::string(entries[i]->alias) + "\r\n";
        AddrGroupMakeMemberFile(g, members.c_str());
        AddrAddEntry(g, books[0]->id, 47);
        // Entry 1 went to book 1 in the dealing above, so adding it to book 0 yields an address
        // that stands in two books.
        if (books.size() > 1)
            AddrBookAddEntry(entries[1], books[0]->id, 1);
    }
    // Books, addresses and groups are saved before AddrClose ends the use of the address data. The
    // entry and book pointers collected above must not be used after it.
    AddrSaveBooks(nullptr);
    AddrSaveAddresses(nullptr);
    AddrSaveGroups(nullptr);
    AddrClose();
    return true;
}

bool write_store(const DemoStoreOptions& o, DemoStoreInfo* info, std::string* error)
{
    if (!write_profile(o, error))
        return false;
    // This counter is global, so it is reset for each store written by the same process. It is set
    // outside the loop, so the second account does not start over at the same value.
    g_folder_next_id = FOLDER_ID_USER;
    bool first = true;
    for (const AccountPlan& plan : kAccounts)
    {
        // The returned text is owned here and freed once copied. A null result becomes an empty
        // string, which the check below reports as a failure.
        char* dir_name = FileDirUniqueShortName(".", plan.name, ".act");
        std::string dir = dir_name ? dir_name : "";
        std::free(dir_name);
        if (dir.empty() || UtilsMkDir(dir.c_str()) != 0)
        {
            *error = std::string("the directory of account ") + plan.name + " could not be made";
            return false;
        }
        if (!write_account_ini(plan, dir, first, o, error))
            return false;
        first = false;
        AcctRecord* acct = acct_load_account(dir.c_str());
        if (!acct)
        {
            *error = "account " + dir + " could not be loaded";
            return false;
        }
        bool ok = true;
        for (const FolderPlan& fp : plan.folders)
        {
            std::string key = std::string(plan.name) + "/" + fp.path;
            auto given = o.counts.find(key);
            // A count for the exact folder wins, then a general count of zero or more, then the
            // plan's. With messages 5 and counts holding "Home/Inbox" = 50, that folder gets 50
            // and the others 5.
            int count = given != o.counts.end() ? given->second : o.messages >= 0 ? o.messages : fp.messages;
            // The folder is made even when its count is 0, so the tree is the same for all
            // options.
            FolderRecord* f = folder_of(acct, fp.path, error);
            ok = f && fill_folder(f, key, fp, plan, count, o.seed, error);
            if (!ok)
                break;
        }
        if (ok && FolderSaveChangedFolders(acct->first_folder) != 0)
        {
            *error = "the index files of account " + dir + " could not be written";
            ok = false;
        }
        // Nothing kept on a server yet.
        if (ok && !AcctSaveServerSnap(acct))
        {
            *error = "acct.snp of account " + dir + " could not be written";
            ok = false;
        }
        // Runs after success and failure alike, and before the account is loaded again, so two
        // records of one account never exist side by side.
        release_account(acct);
        if (!ok)
            return false;
        // Loaded once more, as the client's next start loads it, and every index read and
        // written again: the folder files take the states worked out from the whole tree
        // (unread mail below a folder), the index lines what the index reader adds (the
        // attachment flag), so that the client's own next writes change nothing.
        acct = acct_load_account(dir.c_str());
        if (!acct)
        {
            *error = "account " + dir + " could not be loaded again";
            return false;
        }
        reload_indexes(acct->first_folder);
        ok = FolderSaveChangedFolders(acct->first_folder) == 0;
        if (ok)
        {
            // Reported from the reloaded account, so info shows the totals as read back from disk,
            // not the numbers asked for.
            info->accounts.push_back(dir);
            list_folders(acct->first_folder, plan.name, info);
        }
        else
            *error = "the folder files of account " + dir + " could not be written";
        release_account(acct);
        if (!ok)
            return false;
    }
    return write_address_books(o, error);
}

} // namespace

// Lists the keys accepted in DemoStoreOptions::counts with their default number of messages.
// DemoStoreWrite checks the caller's keys against this same list.
std::vector<std::pair<std::string, int>> DemoStoreFolders()
{
    std::vector<std::pair<std::string, int>> out;
    for (const AccountPlan& a : kAccounts)
        for (const FolderPlan& f : a.folders)
            out.emplace_back(std::string(a.name) + "/" + f.path, f.messages);
    return out;
}

// Returns 1 on success and 0 with a reason in error. Options are checked before anything is made
// on disk. While it writes, the current directory and the mail store directory of the whole
// process are changed, so other code relying on relative paths must not run alongside.
int DemoStoreWrite(const std::string& dir, const DemoStoreOptions& options, DemoStoreInfo* info, std::string* error)
{
    std::string ignored;
    if (!error)
        error = &ignored;
    DemoStoreInfo local;
    if (!info)
        info = &local;
    *info = DemoStoreInfo{};
    std::vector<std::pair<std::string, int>> known = DemoStoreFolders();
    for (const auto& [key, count] : options.counts)
    {
        bool found = false;
        for (const auto& k : known)
            found = found || k.first == key;
        if (!found)
        {
            *error = "there is no folder " + key;
            return 0;
        }
        if (count < 0 || count > kMaxMessages)
        {
            *error = "the number of messages of " + key + " is not between 0 and " + std::to_string(kMaxMessages);
            return 0;
        }
    }
    // Only the upper end is tested, since a negative number means that each folder takes the
    // plan's count.
    if (options.messages > kMaxMessages)
    {
        *error = "the number of messages is above " + std::to_string(kMaxMessages);
        return 0;
    }
    if (!options.pop3_host.empty() || (!options.smtp_host.empty() && options.smtp_auth))
        if (options.user.empty())
        {
            *error = "a server log-on needs a user name";
            return 0;
        }

    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path root = fs::absolute(dir, ec);
    if (!fs::is_directory(root, ec))
    {
        *error = dir + " is not a folder that can be made";
        return 0;
    }
    // Made absolute and free of links before the current directory changes, so a relative dir
    // keeps meaning the same place.
    root = fs::canonical(root, ec);
    for (const auto& e : fs::directory_iterator(root, ec))
    {
        std::string n = e.path().filename().string();
        std::string lower = n;
        for (char& c : lower)
            c = (char)std::tolower((unsigned char)c);
        // Upper and lower case count as equal, so "Corvel.ini" and "Home.ACT" are both found.
        // Existing stores are refused, not extended.
        if (lower == "corvel.ini" || (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".act") == 0))
        {
            *error = root.string() + " holds a mail store already";
            return 0;
        }
    }

    fs::path old_cwd = fs::current_path(ec);
    const char* old_kind = filedir_kind_dir(FDK_MAILSTORE, nullptr);
    // Copied because the setting is replaced below and has to be restored afterwards.
    std::string old_store = old_kind ? old_kind : "";
    fs::current_path(root, ec);
    if (ec)
    {
        *error = "cannot enter " + root.string() + ": " + ec.message();
        return 0;
    }
    FileDirSetKindDir(FDK_MAILSTORE, root.c_str());
    // The lookups the client installs at start: account directories, message files and their
    // header caches.
    AcctInstallHooks();
    MessageInstallHooks();
    // The result is kept instead of returned at once, so that the mail store directory and the
    // current directory are put back after a failure as well.
    bool ok = write_store(options, info, error);
    FileDirSetKindDir(FDK_MAILSTORE, old_store.c_str());
    fs::current_path(old_cwd, ec);
    return ok ? 1 : 0;
}
