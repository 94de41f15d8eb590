// The main window's message list: its detail columns.
#include <cstddef>
#include <cstdint>

#include "core/cnrrec.h"
#include "core/log.h"
#include "core/sem.h"
#include "core/settings.h"
#include "platform/pm/pm.h"
#include "store/message.h"
#include "ui/mainwin.h"

namespace {

struct ColumnDef
{
    const char* title;
    ULONG data;
    ULONG title_align;
    ULONG data_align;
    ULONG offset;
};

// Codes 1 to 10 of the column table.
const ColumnDef kColumns[] = {
    {nullptr, CFA_BITMAPORICON, CFA_CENTER, CFA_CENTER, (ULONG)offsetof(MessageRecord, status_icon)},
    {nullptr, CFA_BITMAPORICON, CFA_CENTER, CFA_CENTER, (ULONG)offsetof(MessageRecord, state_icon)},
    {"Date ", CFA_DATE, CFA_CENTER, CFA_RIGHT, (ULONG)offsetof(MessageRecord, list_date)},
    {"Time ", CFA_TIME, CFA_CENTER, CFA_RIGHT, (ULONG)offsetof(MessageRecord, list_time)},
    {"Subject ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, subject_disp)},
    {"From E-Mail ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, from_addr_disp)},
    {"From Name ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, from_name_disp)},
    {"To E-Mail ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, to_addr_disp)},
    {"To Name ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, to_name_disp)},
    {"Size ", CFA_STRING, CFA_CENTER, CFA_RIGHT, (ULONG)offsetof(MessageRecord, size_text)},
};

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
    WinSendMsg(cnr, CM_REMOVEDETAILFIELDINFO, MPVOID, MPFROM2SHORT(0, CMA_FREE));
    int wanted = 0;
    for (int i = 0; i < kCodes && codes[i]; i++)
        if (codes[i] >= 1 && codes[i] <= 10)
            wanted++;
    PFIELDINFO first = wanted ? (PFIELDINFO)PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(wanted), MPVOID))
                              : nullptr;
    PFIELDINFO fi = first;
    PFIELDINFO split = nullptr;
    for (int i = 0; i < kCodes && codes[i] && fi; i++)
    {
        int code = codes[i];
        if (code < 1 || code > 10)
            continue;
        const ColumnDef& c = kColumns[code - 1];
        fi->flData = c.data | c.data_align | CFA_VCENTER | CFA_HORZSEPARATOR | CFA_FIREADONLY;
        fi->flTitle = c.title_align | CFA_FITITLEREADONLY;
        fi->pTitleData = (PVOID)c.title;
        fi->offStruct = c.offset;
        fi->pUserData = (PVOID)(intptr_t)code;
        fi->cxWidth = 0;
        int next = i + 1 < kCodes ? codes[i + 1] : 0;
        if (next)
            fi->flData |= CFA_SEPARATOR;
        if (next == 11)
            split = fi;
        fi = fi->pNextFieldInfo;
    }
    if (first)
    {
        FIELDINFOINSERT ins{};
        ins.cb = sizeof ins;
        ins.pFieldInfoOrder = (PFIELDINFO)CMA_FIRST;
        ins.fInvalidateFieldInfo = TRUE;
        ins.cFieldInfoInsert = (ULONG)wanted;
        if (!LONGFROMMR(WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, MPFROMP(first), MPFROMP(&ins))))
            log_vwrite(1, 5, "MainWinInitMCont: CM_INSERTDETAILFIELDINFO Error ID [%d]",
                       (int)(WinGetLastError(0) & 0xFF));
    }
    if (split)
    {
        CNRINFO s{};
        s.cb = sizeof s;
        s.pFieldInfoLast = split;
        s.xVertSplitbar = g_global.splitpos;
        if (!LONGFROMMR(WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&s), MPFROMLONG(CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR))))
            log_vwrite(1, 5, "MainWinInitMCont: CM_SETCNRINFO Error ID [%d]", (int)(WinGetLastError(0) & 0xFF));
    }
    if (mutex)
        MutexRelease(mutex);
    MainWinMContEnableUpdate(1);
}
