// Loaded accounts. The loader itself joins the account record's settings; until then no
// account is loaded and the list stays empty.
#include "store/acct_load.h"

#include <strings.h>

#include "core/log.h"
#include "store/acct.h"

namespace {
AcctRecord* g_acct_first = nullptr;
}

void AcctTestAccounts()
{
    log_vwrite(1, 'I', "AcctTestAccounts: end. Duplicate IDs [%d], Filter conflicts [%d]", 0, 0);
}

void AcctProcessStartup()
{
}

void AcctCloseAccounts()
{
}

void AcctBogoDbMaintenance()
{
}

AcctRecord* AcctFindAccount(const char* text)
{
    if (!text || !*text)
        return nullptr;
    for (AcctRecord* a = acct_list_first(); a; a = acct_list_next(a))
        if ((a->name && strcasecmp(a->name, text) == 0) || (a->dir && strcasecmp(a->dir, text) == 0))
            return a;
    return nullptr;
}

AcctRecord* acct_list_first()
{
    return g_acct_first;
}

AcctRecord* acct_list_next(AcctRecord* acct)
{
    return acct ? acct->next : nullptr;
}
