// The address search: entries and groups of the books that one or two criteria keep.
#pragma once

#include <atomic>
#include <string>
#include <vector>

struct AddrEntry;

enum
{
    ADDR_SEARCH_ALIAS = 1,
    ADDR_SEARCH_NAME = 2,
    ADDR_SEARCH_EMAIL = 3,
    ADDR_SEARCH_PHONE = 4,
    ADDR_SEARCH_ORG = 5,
    ADDR_SEARCH_UNIT = 6, // directory searches only: refused
    ADDR_SEARCH_STREET = 7,
    ADDR_SEARCH_CITY = 8,
    ADDR_SEARCH_STATE = 9,
    ADDR_SEARCH_COUNTRY = 10,
    ADDR_SEARCH_TEXT_MAX = 256,
};

struct AddrSearchCriteria
{
    int attr1 = ADDR_SEARCH_NAME;
    std::string text1;
    int connective = 0; // 0 none, 1 And, 2 Or, 3 Unless
    int attr2 = ADDR_SEARCH_NAME;
    std::string text2;
    int book_id = -1; // -1: every book
};

// 1 when the attribute's field (or either of its two) holds text (len bytes) without regard to
// case; an empty text matches nothing.
int addr_search_match(const AddrEntry* entry, int attr, const char* text, size_t len);
// 1 when the criteria keep the entry (book aside).
int addr_search_keep(const AddrEntry* entry, const AddrSearchCriteria& c);
// The entries (id order: addresses, then groups) held by the book in any slot that the
// criteria keep; nothing for an empty first text. 0 when refused (either attribute is
// ADDR_SEARCH_UNIT), else 1. Stops early when *stop becomes set.
int addr_search(const AddrSearchCriteria& c, const std::atomic<int>* stop, std::vector<AddrEntry*>* out);
