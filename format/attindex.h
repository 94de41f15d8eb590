// The attachment index string ("cachestring"): one entry per leaf section of a message's tree,
// "type+subtype*[description|]name=enc,bodystart:hdrstart:bodyend:charset:flowed:delsp:disp;".
// It is kept in the message record and in folder.bag, so lists and previews find parts
// without parsing the message again.
#pragma once

#include <cstddef>
#include <string>

struct MessageRecord;
struct MIMESection;
struct AttachInfo;

// What the index needs of the message record (store module). Installed at start-up; until
// then a message keeps no index of its own and every call builds it afresh.
struct ParseIndexFns
{
    // The record's index string (NULL when none) and its valid flag.
    const char* (*get_index)(MessageRecord* message);
    int (*get_valid)(MessageRecord* message);
    // Stores a copy of text (NULL clears it) and sets the valid flag.
    void (*set_index)(MessageRecord* message, const char* text, int valid);
    // Marks the message's folder dirty (its index file is written again).
    void (*set_folder_dirty)(MessageRecord* message);
    // Starts the writing of the folder's index file.
    void (*save_folder)(MessageRecord* message);
    // Sets the message's attachment state (6: work it out from the file).
    void (*set_attach_state)(MessageRecord* message, int state);
};
void ParseSetIndexFns(const ParseIndexFns* fns);

// Builds the index string of the message's tree (kept in its header cache): heap text, NULL
// without a message or tree. Stores a copy in the record with its valid flag set and marks the
// folder dirty.
char* ParseMIMEMessageIndexCreate(MessageRecord* message);
// Parses the message anew, builds and stores its index, frees the tree; heap text or NULL.
char* ParseRebuildAttachIndex(MessageRecord* message);
// Makes sure the message's index is valid, points *cursor at its first entry and reads it
// (ParseMIMEFindNextAttachment). *cursor points into a string owned by the function's thread
// until the next call of ParseMIMEFindFirstAttachment on that thread.
char* ParseMIMEFindFirstAttachment(const char** cursor, AttachInfo* info, MessageRecord* message, const char* path);
// Reads the entry at *cursor into info and moves *cursor past it (NULL after the last one).
// Returns the display name (heap), NULL when *cursor is NULL.
char* ParseMIMEFindNextAttachment(const char** cursor, AttachInfo* info);
// A new AttachInfo for the body part to show; preference 2 or 3 prefers HTML, others plain.
// NULL when the message has no entries.
AttachInfo* ParseMIMEGetBodyPart(MessageRecord* message, int preference);
// The body part chosen from an index string (the rule of ParseMIMEGetBodyPart).
AttachInfo* parsemime_body_part_of_index(const char* index, int preference);
// 1 to 10: the number of the first separator of "+*=,::::::" that is missing; 11 when all are.
int ParseMIMEIndexIsValid(const char* entry);

// Appends the entries of section (recursively) to out.
void parsemime_index_write(const MIMESection* section, int* name_counter, int* html_counter, std::string* out);
// The index string of a tree (heap text; "" for a tree without entries).
char* parsemime_index_of_tree(const MIMESection* root);
// Reads one entry (up to its ";") into info (may be NULL: count only) and its display name
// into display (buffer of size bytes, may be NULL). Answers the field count (11 for a full
// entry, 0 for an empty text).
int parsemime_attachment_index_parse(const char* text, AttachInfo* info, char* display, size_t size);
