// Boolean expressions: what the module's source files share.
#pragma once

struct BoolEvalContext;

// The operator of a term: the first "=", else the first "<", else the first ">"; 0 for none.
int bool_find_op(const char* term);
// Frees the per-message caches of a context (index, header and body texts, decoded parts).
void bool_clear_message_caches(BoolEvalContext* ctx);
// Drops the caches when file is not the file they were filled from, or it changed since.
void bool_check_file_changed(const char* file, BoolEvalContext* ctx);
