// The pass-phrase dialog of the PGP and GnuPG actions.
#pragma once

struct AcctRecord;

enum
{
    PGP_DLG_PASS_PHRASE = 782,
};

// Runs the dialog for the account; the typed pass phrase (heap, "" when cancelled).
char* PgpPassPhraseDialog(AcctRecord* acct);
// Makes the dialog the PGP layer's pass-phrase prompt.
void PgpPassPhraseInstall();
