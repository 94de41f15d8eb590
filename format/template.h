// Message templates: variables written between dollar signs ("$TAG.FIELD$") filled in from a
// message, the account and the moment.
#pragma once

struct AcctRecord;

// The answer of an address-book or address-group test that found nothing.
#define TEMPLATE_NO_MATCH "~~~NO MATCH~~~"

// Expands the variables of text: "$$" gives "$"; HEADER.FROMNAME, FROMID, TONAME, TOID,
// DATEDATE, DATETIME and other header names come from the message file at msg_path; CURRENT
// ACCTNAME, ACCTID, DATE and TIME from the account and the clock; ADDRESSBOOK and ADDRESSGROUP
// give "$ab$" / "$ag$" without an address text, else the address text when the address books
// know it and TEMPLATE_NO_MATCH when not. A variable without a value is removed, unless
// keep_empty is set (then it stays as written). New text (free), NULL for a NULL text.
char* TemplateFillInString(AcctRecord* acct, const char* text, const char* address, const char* msg_path,
                           int keep_empty);

// The address-book look-up of ADDRESSBOOK / ADDRESSGROUP variables (the address module's
// AddressLookup: text, book or group name, kind 1-4). Without one every look-up misses.
typedef int (*TemplateLookupFn)(const char* text, const char* name, int kind);
void TemplateSetLookupFn(TemplateLookupFn fn);
