// The demo mail store: a complete store (CORVEL.INI, two accounts with the standard folders
// and nested ones, thousands of varied messages) written through the store's own functions,
// so that the client opens it as one of its own. Shared by the tests, the benchmarks and
// scripts/screens.sh (through the demo_store program).
//
// The same seed gives the same store (in the same time zone: the index keeps local dates).
// Every folder's messages come from a sequence of their own, so changing the count of one
// folder leaves the others as they were.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct DemoStoreOptions
{
    uint64_t seed = 1;
    // Messages of every folder; -1: each folder's own number (a few thousand in all).
    int messages = -1;
    // Messages of single folders by key: the account name and the folder names joined with
    // "/" ("Home/Inbox", "Home/Inbox/Projects/Corvel"). Wins over messages.
    std::map<std::string, int> counts;

    // The first account's servers: POP3 (fetch) and SMTP (send); an empty host leaves the
    // account without that server.
    std::string pop3_host;
    int pop3_port = 110;
    std::string smtp_host;
    int smtp_port = 25;
    // The log-on of both (the password is stored protected, with the key of the configuration
    // folder $CORVEL_CONFIG_HOME: run the client with the same one). smtp_auth: log on to the
    // SMTP server too.
    std::string user;
    std::string password;
    bool smtp_auth = false;
    // The first account fetches (STARTFETCH) and sends its Outbox (STARTSEND) when the client
    // starts.
    bool start_fetch = false;
    bool start_send = false;
    // Further GLOBAL integer settings of CORVEL.INI (SHOW_PROGRESS_AT_STARTSTOP, MIN ...).
    std::map<std::string, uint32_t> globals;
    // Above 0: the first account polls its server every poll_seconds (POLL and INTERVAL).
    int poll_seconds = 0;
    // The first account fetches through its server view (USESERVVIEW), which refreshes its list
    // when it opens and after a transfer that deleted messages.
    bool server_view = false;
    // Address books: this many books with addresses entries spread over them (the first book
    // also holds a group of its first three entries and a shadow of an entry of the second).
    int address_books = 3;
    int addresses = 24;
};

struct DemoFolderInfo
{
    std::string key;  // "Home/Inbox/Projects"
    std::string path; // as the store keeps it ("Home00.act\inbox.fld\Projec00.fld")
    int messages = 0;
};

struct DemoStoreInfo
{
    std::vector<std::string> accounts;   // account directories ("Home00.act")
    std::vector<DemoFolderInfo> folders; // every folder of each account, in the tree's order
    long long messages = 0;
};

// The folder keys of the store, with their own numbers of messages, in making order.
std::vector<std::pair<std::string, int>> DemoStoreFolders();

// Writes the store into dir (made when missing; it must hold no mail store yet). Needs the
// window system's anchor block of the calling thread (WinInitialize) and changes the process's
// current folder and mail-store paths for the time of the call. 1 when written; 0 with the
// reason in *error.
int DemoStoreWrite(const std::string& dir, const DemoStoreOptions& options, DemoStoreInfo* info, std::string* error);
