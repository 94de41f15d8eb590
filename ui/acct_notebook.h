// The account settings notebook (dialog 25600): one page per group of account settings, each
// page a dialog that fills itself from the account record and stores into it on OK.
#pragma once

#include "platform/pm/pm.h"

struct AcctRecord;

enum
{
    ACCT_DLG_SETTINGS = 25600,
    ACCT_NOTEBOOK = 101,
    ACCT_NOTEBOOK_HELP = 998,
    ACCT_FIELD_MAX = 256, // characters an entry field of a page takes
};

// Runs the notebook modally on the account (owner: the main window's client). Returns 1 after
// an OK that every page accepted, 2 after Cancel; Cancel gives the record back every value it
// had when the notebook opened (what the pages did at once stays done). With filters set the
// notebook opens on the Filters page.
ULONG AcctSettingsNotebook(HWND owner, AcctRecord* acct, int filters);

// The procedure of dialog 25600; the creation parameter is the account record.
MRESULT EXPENTRY acct_settings_dlg_proc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
