// Demo messages: RFC 822 and MIME texts of many kinds (plain, quoted-printable, 8-bit text in
// other charsets, HTML, alternatives, attachments, replies, forwards, long subjects), made from
// a deterministic random sequence, for the demo mail store.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// splitmix64: the same seed gives the same numbers on every machine and library.
struct DemoRandom
{
    uint64_t state;

    uint64_t next();
    // 0 <= result < bound (0 for bound 0).
    uint32_t below(uint32_t bound);
    // True in percent of the calls.
    bool chance(int percent);
};

// The seed of one folder: the run's seed mixed with the folder's key text.
uint64_t DemoSeedOf(uint64_t seed, const std::string& key);

// What a folder's messages look like.
enum DemoFolderKind
{
    DEMO_INCOMING = 0, // from others to the account
    DEMO_LIST = 1,     // a mailing list's traffic
    DEMO_OUTGOING = 2, // from the account to others (Sent Mail, Outbox, Drafts)
};

// A message made earlier in the same folder, for replies and forwards.
struct DemoEarlier
{
    std::string message_id; // "<...>"
    std::string subject;    // as written in the header (may hold encoded words)
    std::string from;       // the From header's value
    std::string who;        // its name in plain text (the address for a name in another charset)
    std::string date;       // the Date header's value
    std::string quote;      // a few plain lines of its text
};

struct DemoMessageParams
{
    DemoFolderKind kind = DEMO_INCOMING;
    std::string self_name;    // the account's real name (ASCII)
    std::string self_address; // and address
    std::string list_address; // DEMO_LIST: the list's address
    time_t sent = 0;          // the Date
    int priority = 0;         // 0 normal, 1 high, 2 low
    int big = 0;              // 1: attachments may be large
};

// The text of one message with CR LF line ends. Earlier messages of the folder (the caller
// keeps them) give replies and forwards their originals; the new message is appended.
std::string DemoMessageText(DemoRandom* rng, const DemoMessageParams& params, std::vector<DemoEarlier>* earlier);
// "Mon, 03 Jun 2024 14:05:09 +0200": t in the zone zone_minutes east of UTC.
std::string DemoRfc822Date(time_t t, int zone_minutes);
