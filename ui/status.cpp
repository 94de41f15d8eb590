// Account status texts of fetching and sending.
#include "ui/status.h"

#include <cstdio>
#include <mutex>

#include "store/acct.h"

namespace {

std::mutex g_status_mtx;

int set_status(char* field, const char* text)
{
    std::lock_guard<std::mutex> g(g_status_mtx);
    std::snprintf(field, ACCT_STATUS_TEXT, "%s", text ? text : "");
    return 1;
}

} // namespace

int MainWinSetFetchStatus(const char* text, AcctRecord* acct)
{
    return acct ? set_status(acct->fetch_status, text) : 0;
}

int MainWinSetSendStatus(const char* text, AcctRecord* acct)
{
    return acct ? set_status(acct->send_status, text) : 0;
}
