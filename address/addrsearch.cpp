// The address search over the store's entries and groups.
#include "address/addrsearch.h"

#include <cstring>

#include "address/addrbook.h"
#include "core/rbt.h"
#include "core/utils_str.h"

namespace {

// A null or empty field never matches, and the length test rules out a field shorter than the text
// before the search through it starts.
bool holds(const char* field, const char* text, size_t len)
{
    return field && *field && std::strlen(field) >= len && UtilsStrFindNoCase(field, text, len) != nullptr;
}

} // namespace

int addr_search_match(const AddrEntry* e, int attr, const char* text, size_t len)
{
    if (!e || !text || !len)
        return 0;
    // Phone and the postal attributes each cover two fields, home and business, and a hit in
    // either is enough. ADDR_SEARCH_UNIT has no case, so it lands in the default and matches
    // nothing.
    switch (attr)
    {
    case ADDR_SEARCH_ALIAS: return holds(e->alias, text, len);
    case ADDR_SEARCH_NAME: return holds(e->real_name, text, len);
    case ADDR_SEARCH_EMAIL: return holds(e->email, text, len);
    case ADDR_SEARCH_PHONE: return holds(e->home_phone, text, len) || holds(e->bus_phone, text, len);
    case ADDR_SEARCH_ORG: return holds(e->company, text, len);
    case ADDR_SEARCH_STREET: return holds(e->home_street, text, len) || holds(e->bus_street, text, len);
    case ADDR_SEARCH_CITY: return holds(e->home_city, text, len) || holds(e->bus_city, text, len);
    case ADDR_SEARCH_STATE: return holds(e->home_state, text, len) || holds(e->bus_state, text, len);
    case ADDR_SEARCH_COUNTRY: return holds(e->home_country, text, len) || holds(e->bus_country, text, len);
    default: return 0;
    }
}

int addr_search_keep(const AddrEntry* e, const AddrSearchCriteria& c)
{
    int first = addr_search_match(e, c.attr1, c.text1.c_str(), c.text1.size());
    if (c.connective == 0)
        return first;
    // An empty second text makes this 0, so And then keeps nothing, while Or and Unless fall back
    // to the first criterion alone.
    int second = addr_search_match(e, c.attr2, c.text2.c_str(), c.text2.size());
    switch (c.connective)
    {
    case 1: return first && second;
    case 2: return first || second;
    case 3: return first && !second;
    default: return first;
    }
}

int addr_search(const AddrSearchCriteria& c, const std::atomic<int>* stop, std::vector<AddrEntry*>* out)
{
    // The second attribute is checked even when the connective is 0, so a leftover
    // ADDR_SEARCH_UNIT there refuses the search too.
    if (c.attr1 == ADDR_SEARCH_UNIT || c.attr2 == ADDR_SEARCH_UNIT)
        return 0;
    if (c.text1.empty() || !out)
        return 1;
    // The lock covers both passes, because the walk steps from entry to entry through the shared
    // tree and must not lose its place.
    AddrStoreReadLock();
    // The first pass takes the addresses, the second the groups. With addresses 3 and 9 and group
    // 5 the result is 3, 9, 5.
    for (int pass = 0; pass < 2; pass++)
        for (auto* e = static_cast<AddrEntry*>(rbt_lookup(g_addr.by_id, nullptr, RBT_LOOKUP_FIRST)); e;
             e = static_cast<AddrEntry*>(rbt_lookup(g_addr.by_id, e, RBT_LOOKUP_NEXT)))
        {
            // This leaves only the inner loop. The second pass meets the same flag at its first
            // entry, and the unlock below is still reached; matches found so far stay in out.
            if (stop && stop->load())
                break;
            // Skips groups in pass 0 and everything else in pass 1.
            if ((e->type == ADDR_TYPE_GROUP) != (pass == 1))
                continue;
            if (c.book_id >= 0 && !AddrEntryInBook(e, c.book_id, nullptr))
                continue;
            // Stores the store's own pointer, not a copy, so the caller must not free it. Results
            // are appended to whatever out already held.
            if (addr_search_keep(e, c))
                out->push_back(e);
        }
    AddrStoreReadUnlock();
    return 1;
}
