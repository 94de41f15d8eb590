// PGP and GnuPG programs: discovery at start-up.
#include "transport/pgp.h"

int PgpProgramKind = 0;

void PgpInit()
{
    PgpProgramKind = 0; // no program is looked for yet: PGP support stays off
}

void PgpClose()
{
}
