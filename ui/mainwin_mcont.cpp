// The main window's message list: its detail columns.
#include <cstddef>
#include <cstdint>

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/sem.h"
#include "core/settings.h"
#include "platform/pm/pm.h"
#include "store/message.h"
#include "store/message_columns.h"
#include "ui/mainwin.h"

namespace {

constexpr int kCodes = 14;

} // namespace

void mainwin_init_mcont(const int* codes)
{
    HWND cnr = UtilsMainChild(UTILS_CNR_MESSAGES);
    if (!cnr || !codes)
        return;
    MainWinMContEnableUpdate(0);
    CNRINFO info{};
    info.cb = sizeof info;
    info.flWindowAttr = CV_DETAIL | CV_MINI | CA_DETAILSVIEWTITLES;
    WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR));
    SemRecord* mutex = UtilsMainMsgListMutex();
    if (mutex)
        MutexAcquire(mutex, -1);
    MessageInsertColumns(cnr, codes, kCodes, g_global.splitpos, 0, "MainWinInitMCont");
    if (mutex)
        MutexRelease(mutex);
    MainWinMContEnableUpdate(1);
}
