// PGP and GnuPG programs.
#pragma once

// The kind of PGP or GnuPG program in use (1 to 7); 0 when none was found.
extern int PgpProgramKind;

// Looks for the PGP and GnuPG programs. PgpClose does nothing.
void PgpInit();
void PgpClose();
