// Choosing an address book or a group for the message commands: adding a message's sender to
// a book ("Add Address", 5305) and choosing the group whose member file takes senders (5301).
#pragma once

#include "platform/pm/pm.h"

struct MessageRecord;

// Adds the sender of the message (its From header), or the addresses of the text, to the
// address book the user picks in the "Add Address" dialog, and saves addr.db.
void AddrAddUser(HWND owner, MessageRecord* msg, const char* text);
// The member file of the group the user picks ("Add Sender To Group"), as a heap text; NULL
// when cancelled or when there is no address book.
char* AddrChooseGroup(HWND owner);
// Appends the address text as a line to the member file of the group the user picks, unless a
// line holds its address already.
void AddrAddToGroup(HWND owner, const char* text);
