// Shared between the PGP runner, actions and block files.
#pragma once

// Overwrites a heap text with zero bytes, frees it and clears the pointer.
void pgp_wipe(char** text);
// PGPPATH as read at start-up ("" when unset).
const char* pgp_pgppath();
