// Address lists: the text of an address header (or any typed address text) as a list of
// NameAndId nodes, one per address.
#pragma once

#include <ctime>

struct MessageRecord;

// One node of an address list. A list is owned by its caller through a pointer to its head;
// the head's prev points at the last node, so the tail is reached without a walk.
struct NameAndId
{
    int in_use;      // 1 for a live node
    char* name;      // display name (heap, RFC 2047-decoded), or NULL
    char* address;   // address (heap, RFC 2047-decoded), or NULL
    time_t stamp;    // creation time
    NameAndId* next;
    NameAndId* prev;
};

// Parses text into a new list: entries end at a comma outside quotes and brackets once the
// entry has shown an at sign; "name <address>" and "address (name)" forms; a backslash takes
// the next character literally. NULL when there is nothing to parse or no address was found.
// Without text the value of the named header is parsed: from the message's header cache, or
// without a message from the file at path.
NameAndId* ParseMakeNameAndIdList(const char* text, const char* header = nullptr,
                                  MessageRecord* message = nullptr, const char* path = nullptr);
// A new node (in use, no strings, stamped now, no links), also stored in *place; NULL when
// memory is short.
NameAndId* ParseNameAndIdCreate(NameAndId** place);
// Frees every node of the list in *place (strings and nodes), sets *place to NULL and returns
// the number freed. A list whose head is not in use is left alone (0).
int ParseFreeNameAndIdList(NameAndId** place);
