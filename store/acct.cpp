// Account list state.
#include "store/acct.h"

std::atomic<AcctRecord*> g_acct_current{nullptr};
