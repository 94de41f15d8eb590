// The header table and the per-message header cache.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "format/date.h"
#include "format/header.h"
#include "format/header_internal.h"
#include "format/mime.h"

// Maps mail header names and ids to string slots in a cache kept per message, and answers lookups
// from it. The caches belong to the messages and are reached through two callbacks that
// ParseSetMessageFns installs; until then, lookups by message find nothing. A read goes through
// filled_cache, which parses the message's file if needed, then through find_row and kSlots to the
// slot. Writes take the same route by name through hdr::store_entry. The MIME tree hangs on the
// same cache and is built on first request.
const char* const PARSE_HEADER_UNLISTED = "XXX";
// Answer for Received, which has a table row but no slot. Being a different pointer from
// PARSE_HEADER_UNLISTED, it keeps hdr::store_entry from logging that header as a mystery.
const char* const PARSE_HEADER_BOGUS = "Bogus";

namespace {

struct HeaderIdRow
{
    int id;
    const char* name;
    uint32_t hash;
};

// Searched in this order: the first row whose hash (and name) matches wins.
HeaderIdRow g_rows[PARSE_HEADER_ROWS] = {
    {HDR_NONE, "", 0},
    {HDR_FROM, "FROM", 0},
    {HDR_SENDER, "SENDER", 0},
    {HDR_REPLY_TO, "REPLY-TO", 0},
    {HDR_TO, "TO", 0},
    {HDR_CC, "CC", 0},
    {HDR_BCC, "BCC", 0},
    {HDR_SUBJECT, "SUBJECT", 0},
    {HDR_DATE, "DATE", 0},
    {HDR_MESSAGE_ID, "MESSAGE-ID", 0},
    {HDR_IN_REPLY_TO, "IN-REPLY-TO", 0},
    {HDR_DELIVERED_TO, "DELIVERED-TO", 0},
    {HDR_DELIVERY_DATE, "DELIVERY-DATE", 0},
    {HDR_ENVELOPE_TO, "ENVELOPE-TO", 0},
    {HDR_ENVELOPE_FROM, "ENVELOPE-FROM", 0},
    {HDR_BOUNCE_TO, "BOUNCE-TO", 0},
    {HDR_BOUNCES_TO, "BOUNCES-TO", 0},
    {HDR_RETURN_PATH, "RETURN-PATH", 0},
    {HDR_REFERENCES, "REFERENCES", 0},
    {HDR_PRIORITY, "PRIORITY", 0},
    {HDR_STATUS, "STATUS", 0},
    {HDR_COMMENT, "COMMENT", 0},
    {HDR_COMMENTS, "COMMENTS", 0},
    {HDR_PRECEDENCE, "PRECEDENCE", 0},
    {HDR_IMPORTANCE, "IMPORTANCE", 0},
    {HDR_ORGANIZATION, "ORGANIZATION", 0},
    {HDR_NORMAL, "NORMAL", 0},
    {HDR_LINES, "LINES", 0},
    {HDR_USER_AGENT, "USER-AGENT", 0},
    {HDR_KEYWORDS, "KEYWORDS", 0},
    {HDR_THREAD_ID, "THREAD-ID", 0},
    {HDR_THREAD_INDEX, "THREAD-INDEX", 0},
    {HDR_THREAD_TOPIC, "THREAD-TOPIC", 0},
    {HDR_RESENT_FROM, "RESENT-FROM", 0},
    {HDR_RESENT_DATE, "RESENT-DATE", 0},
    {HDR_RESENT_MESSAGE_ID, "RESENT-MESSAGE-ID", 0},
    {HDR_DOMAINKEY_SIGNATURE, "DOMAINKEY-SIGNATURE", 0},
    {HDR_DKIM_SIGNATURE, "DKIM-SIGNATURE", 0},
    {HDR_APPROVED_BY, "APPROVED-BY", 0},
    {HDR_ERRORS_TO, "ERRORS-TO", 0},
    {HDR_RECEIVED_SPF, "RECEIVED-SPF", 0},
    {HDR_AUTHENTICATION_RESULTS, "AUTHENTICATION-RESULTS", 0},
    {HDR_AUTHENTICATED_SENDER, "AUTHENTICATED-SENDER", 0},
    {HDR_MAILING_LIST, "MAILING-LIST", 0},
    {HDR_LIST_ID, "LIST-ID", 0},
    {HDR_LIST_SUBSCRIBE, "LIST-SUBSCRIBE", 0},
    {HDR_LIST_UNSUBSCRIBE, "LIST-UNSUBSCRIBE", 0},
    {HDR_LIST_POST, "LIST-POST", 0},
    {HDR_LIST_HELP, "LIST-HELP", 0},
    {HDR_LIST_OWNER, "LIST-OWNER", 0},
    {HDR_LIST_ARCHIVE, "LIST-ARCHIVE", 0},
    {HDR_NEWSGROUPS, "NEWSGROUPS", 0},
    {HDR_RECEIVED, "RECEIVED", 0},
    {HDR_X_MAILER, "X-MAILER", 0},
    {HDR_X_FILTERED, "X-FILTERED", 0},
    {HDR_X_UIDL, "X-UIDL", 0},
    {HDR_X_CORVEL_FINAL_CHARSET, "X-CORVEL-FINAL-CHARSET", 0},
    {HDR_X_CORVEL_FLAGS, "X-CORVEL-FLAGS", 0},
    {HDR_MIME_VERSION, "MIME-VERSION", 0},
    {HDR_CONTENT_TYPE, "CONTENT-TYPE", 0},
    {HDR_CONTENT_TRANSFER_ENCODING, "CONTENT-TRANSFER-ENCODING", 0},
    {HDR_CONTENT_DISPOSITION, "CONTENT-DISPOSITION", 0},
    {HDR_CONTENT_DESCRIPTION, "CONTENT-DESCRIPTION", 0},
    {HDR_CONTENT_ID, "CONTENT-ID", 0},
    {HDR_CONTENT_MD5, "CONTENT-MD5", 0},
    {HDR_CONTENT_CLASS, "CONTENT-CLASS", 0},
    {HDR_CONTENT_LANGUAGE, "CONTENT-LANGUAGE", 0},
    {HDR_CONTENT_LENGTH, "CONTENT-LENGTH", 0},
    {HDR_DISPOSITION_NOTIFICATION_TO, "DISPOSITION-NOTIFICATION-TO", 0},
    {HDR_RETURN_RECEIPT_TO, "RETURN-RECEIPT-TO", 0},
};

std::once_flag g_rows_once;

// Runs from ParseInit and again from every find_row, so a lookup works even before ParseInit. The
// once flag lets a single thread write the hashes while others wait; afterwards the rows are only
// read.
void hash_rows()
{
    std::call_once(g_rows_once, [] {
        for (HeaderIdRow& row : g_rows)
            row.hash = UtilsStrHash(row.name, 0, nullptr);
    });
}

// Slot of each id 0..69 (-1: none): ids in order, 14 and 20 without one, 23 sharing 22's and
// 38 sharing 37's.
struct SlotMap
{
    int slot[PARSE_HEADER_ROWS];
    constexpr SlotMap() : slot()
    {
        // Advances only when an id gets a slot of its own, so gaps close up: id 13 gets slot 12,
        // 14 gets none, 15 gets 13, 19 gets 17, 20 gets none and 21 gets 18.
        int next = 0;
        slot[0] = -1;
        for (int id = 1; id < PARSE_HEADER_ROWS; id++)
        {
            if (id == HDR_ENVELOPE_FROM || id == HDR_RECEIVED)
                slot[id] = -1;
            else if (id == HDR_COMMENTS)
                slot[id] = slot[HDR_COMMENT];
            else if (id == HDR_DKIM_SIGNATURE)
                slot[id] = slot[HDR_DOMAINKEY_SIGNATURE];
            else
                slot[id] = next++;
        }
    }
};
constexpr SlotMap kSlots;
// Stops the build when an id is added or dropped without PARSE_HEADER_SLOTS following, which would
// let an index run past the cache's slots or leave some unused.
static_assert(kSlots.slot[HDR_RETURN_RECEIPT_TO] == PARSE_HEADER_SLOTS - 1, "slot count");

// A non-null name decides alone and id is ignored; id counts only when name is null. Id 0 and the
// empty name both find the HDR_NONE row, which has no slot.
const HeaderIdRow* find_row(int id, const char* name)
{
    hash_rows();
    if (name)
    {
        uint32_t h = UtilsStrHash(name, 0, nullptr);
        // The hash is a quick filter; the name comparison keeps two names with equal hashes apart.
        for (const HeaderIdRow& row : g_rows)
            if (row.hash == h && hdr::ascii_equal(row.name, name))
                return &row;
        return nullptr;
    }
    for (const HeaderIdRow& row : g_rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

std::atomic<ParseCacheFieldFn> g_cache_field{nullptr};
std::atomic<ParseMessageFileFn> g_message_file{nullptr};

// The message's cache, read from its file first when missing or not filled yet.
HeaderCache* filled_cache(MessageRecord* message)
{
    HeaderCache** field = parse_message_cache_field(message);
    if (!field)
        return nullptr;
    // A cache can exist unfilled, for instance when ParseMsgheaderAddEntry created it, so
    // existence alone does not skip the read. While filled stays 0, each lookup tries the file
    // again.
    if (!*field || !(*field)->filled)
    {
        if (char* path = parse_message_file(message))
        {
            ParseMsgheader(message, path, 0);
            std::free(path);
        }
    }
    // Read again through field because parsing may have put a cache there. It may still be null or
    // unfilled if no path was available or the parse failed.
    return *field;
}

} // namespace

void ParseSetMessageFns(ParseCacheFieldFn cache_field, ParseMessageFileFn message_file)
{
    g_cache_field.store(cache_field);
    g_message_file.store(message_file);
}

HeaderCache** parse_message_cache_field(MessageRecord* message)
{
    ParseCacheFieldFn fn = g_cache_field.load();
    return message && fn ? fn(message) : nullptr;
}

char* parse_message_file(MessageRecord* message)
{
    ParseMessageFileFn fn = g_message_file.load();
    return message && fn ? fn(message) : nullptr;
}

void ParseInit()
{
    parse_env_tz();
    hash_rows();
}

void ParseTerm()
{
}

// The zeroed block means no strings, no MIME tree and not filled. The result is stored in slot
// even when it is null, and a cache already there is not freed, so callers test for one first.
HeaderCache* ParseHeaderCacheCreate(HeaderCache** slot)
{
    auto* cache = static_cast<HeaderCache*>(std::calloc(1, sizeof(HeaderCache)));
    if (!cache)
        log_alloc_error("ParseHeaderCacheCreate", sizeof(HeaderCache));
    if (slot)
        *slot = cache;
    return cache;
}

// Frees the strings, the MIME tree and the cache itself, but cannot clear the message's pointer to
// it; whoever holds that pointer must do so.
void ParseHeaderCacheFree(HeaderCache* cache)
{
    if (!cache)
        return;
    for (char*& s : cache->slots)
    {
        std::free(s);
        s = nullptr;
    }
    ParseMIMEMessageFree(cache->mime);
    std::free(cache);
}

// Only looks at the flag; unlike the getters it never starts a read of the message file.
int ParseHeaderCacheIsFilled(MessageRecord* message)
{
    HeaderCache** field = parse_message_cache_field(message);
    return field && *field && (*field)->filled ? 1 : 0;
}

int parse_header_cache_slot(int id)
{
    return id >= 0 && id < PARSE_HEADER_ROWS ? kSlots.slot[id] : -1;
}

// Reads when value is null, otherwise stores value first and returns the stored text. The result
// belongs to the cache and must not be freed. Null means a known header without a value. Comment
// and Comments share one slot, as do the two signature headers, so storing either one changes what
// both return.
const char* parse_header_cache_entry(HeaderCache* cache, int id, const char* name, const char* value)
{
    if (!cache)
        return PARSE_HEADER_UNLISTED;
    const HeaderIdRow* row = find_row(id, name);
    if (!row)
        return PARSE_HEADER_UNLISTED;
    int slot = parse_header_cache_slot(row->id);
    if (slot < 0)
        return row->id == HDR_RECEIVED ? PARSE_HEADER_BOGUS : PARSE_HEADER_UNLISTED;
    if (value)
        UtilsStrReplace(&cache->slots[slot], value);
    return cache->slots[slot];
}

// A header without a slot is dropped. Names starting with "X-" are dropped without a log line,
// since private headers are expected to be unlisted.
void hdr::store_entry(HeaderCache* cache, const char* name, const char* value)
{
    if (parse_header_cache_entry(cache, 0, name, value) == PARSE_HEADER_UNLISTED &&
        !hdr::ascii_prefix_equal(name, "X-", 2))
        log_vwrite(3, 2, "ParseMsgheaderAddEntry: Mystery header entry [%s]: [%s]", name, value);
}

// Creates the cache if the message has none but leaves filled alone, so a later getter still reads
// the file. Returns 1 even when the header has no slot and its value was dropped.
int ParseMsgheaderAddEntry(MessageRecord* message, const char* name, const char* value)
{
    if (!name || !value)
        return 0;
    HeaderCache** field = parse_message_cache_field(message);
    if (!field || (!*field && !ParseHeaderCacheCreate(field)))
        return 0;
    hdr::store_entry(*field, name, value);
    return 1;
}

const char* ParseGetCachedHeader(MessageRecord* message, const char* name)
{
    if (!message || !name)
        return nullptr;
    HeaderCache* cache = filled_cache(message);
    if (!cache)
        return nullptr;
    const char* v = parse_header_cache_entry(cache, 0, name, nullptr);
    // The address is compared, not the text, so a header whose real value is "XXX" is still
    // returned. Absent and empty headers both give null.
    if (v == PARSE_HEADER_UNLISTED || !v || !*v)
        return nullptr;
    return v;
}

int ParseHasHeader(MessageRecord* message, const char* name)
{
    return ParseGetCachedHeader(message, name) ? 1 : 0;
}

int ParseHasHeaderId(MessageRecord* message, int id)
{
    // Id 0 is HDR_NONE and no header; an id above the table finds no row and also ends in 0.
    if (!message || id <= 0)
        return 0;
    HeaderCache* cache = filled_cache(message);
    if (!cache)
        return 0;
    const char* v = parse_header_cache_entry(cache, id, nullptr, nullptr);
    return v != PARSE_HEADER_UNLISTED && v && *v ? 1 : 0;
}

MIMESection* ParseGetMIMETree(MessageRecord* message)
{
    HeaderCache* cache = filled_cache(message);
    if (!cache)
        return nullptr;
    // The tree stays with the cache, which owns it, so callers must not free it. A null result is
    // not remembered: the next call parses again.
    if (!cache->mime)
        cache->mime = ParseMIMEMessage(message);
    return cache->mime;
}

void ParseFreeMIMETree(MessageRecord* message)
{
    HeaderCache** field = parse_message_cache_field(message);
    if (field && *field)
    {
        // Clearing the pointer after the free makes the next ParseGetMIMETree build a new tree and
        // keeps ParseHeaderCacheFree from freeing this one twice. The header strings stay.
        ParseMIMEMessageFree((*field)->mime);
        (*field)->mime = nullptr;
    }
}
