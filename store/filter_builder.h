// The Filter Builder's expression: one header term per selected message, joined by "&" or "|".
#pragma once

#include <string>

struct MessageList;

// The header fields the builder offers (the dialog's choice 0 to 4).
enum
{
    FILTER_BUILD_TO = 0,
    FILTER_BUILD_CC = 1,
    FILTER_BUILD_FROM = 2,
    FILTER_BUILD_SUBJECT = 3,
    FILTER_BUILD_REPLY_TO = 4,
};

// The field's header name ("To", "Cc", "From", "Subject", "Reply-To"); NULL outside 0 to 4.
const char* filter_build_field_name(int field);
// One term h.<field>="<value>" with the value made safe for the expression: CR and LF
// dropped, every " written \" (the one escape the expression language knows) and backslashes
// that would stand before the closing quote dropped, so that no value can end the term or add
// terms of its own.
std::string filter_build_term(const char* field, const char* value);
// The expression for the messages of the list in order: the chosen header's value of each
// message's file (for the address fields its first address), terms joined by " |\r\n" (or,
// connective 2) or " &\r\n". False when a message has no such header (or no address in it):
// *missing then names the message's subject.
bool filter_build_expression(MessageList* list, int field, int connective, std::string* out, std::string* missing);
