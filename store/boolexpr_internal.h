// Boolean expressions: what the module's source files share.
#pragma once

#include <cstdint>

struct BoolEvalContext;
struct BoolMessageText;

// The operator of a term: the first "=", else the first "<", else the first ">"; 0 for none.
int bool_find_op(const char* term);
// Frees the per-message caches of a context (index, header and body texts, decoded parts).
void bool_clear_message_caches(BoolEvalContext* ctx);
// Drops the caches when file is not the file they were filled from, or it changed since.
void bool_check_file_changed(const char* file, BoolEvalContext* ctx);
// The same for a file of that size and change time (-1 and 0: it cannot be seen).
void bool_note_file(const char* file, BoolEvalContext* ctx, int64_t size, int64_t mtime_ns);
// Forgets the message's bytes and decoded parts (the buffers stay for the next message).
void bool_text_reset(BoolMessageText* text);
void bool_text_free(BoolMessageText* text);
// True once for the file just read by BoolEvalLoad: the evaluation that follows takes it as it
// is, without looking at the file again.
bool bool_text_take_fresh(const char* file, BoolEvalContext* ctx);
