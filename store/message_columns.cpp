// The detail columns of a message list container (the main message list, the server view):
// one table of column codes 1 to 10, read in the order the COLDATA setting gives.
#include "store/message_columns.h"

#include <cstddef>
#include <cstdint>

#include "core/log.h"
#include "store/message.h"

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

} // namespace

int MessageInsertColumns(HWND cnr, const int* codes, int count, LONG split_pos, int centre_titles,
                         const char* caller)
{
    if (!cnr || !codes)
        return 0;
    WinSendMsg(cnr, CM_REMOVEDETAILFIELDINFO, MPVOID, MPFROM2SHORT(0, CMA_FREE));
    int wanted = 0;
    for (int i = 0; i < count && codes[i]; i++)
        if (codes[i] >= 1 && codes[i] <= 10)
            wanted++;
    PFIELDINFO first =
        wanted ? (PFIELDINFO)PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(wanted), MPVOID))
               : nullptr;
    PFIELDINFO fi = first;
    PFIELDINFO split = nullptr;
    for (int i = 0; i < count && codes[i] && fi; i++)
    {
        int code = codes[i];
        if (code < 1 || code > 10)
            continue;
        const ColumnDef& c = kColumns[code - 1];
        fi->flData = c.data | c.data_align | CFA_VCENTER | CFA_HORZSEPARATOR | CFA_FIREADONLY;
        fi->flTitle = (centre_titles ? CFA_CENTER : c.title_align) | CFA_FITITLEREADONLY;
        fi->pTitleData = (PVOID)c.title;
        fi->offStruct = c.offset;
        fi->pUserData = (PVOID)(intptr_t)code;
        fi->cxWidth = 0;
        int next = i + 1 < count ? codes[i + 1] : 0;
        if (next)
            fi->flData |= CFA_SEPARATOR;
        if (next == 11)
            split = fi;
        fi = fi->pNextFieldInfo;
    }
    int ok = 1;
    if (first)
    {
        FIELDINFOINSERT ins{};
        ins.cb = sizeof ins;
        ins.pFieldInfoOrder = (PFIELDINFO)CMA_FIRST;
        ins.fInvalidateFieldInfo = TRUE;
        ins.cFieldInfoInsert = (ULONG)wanted;
        if (!LONGFROMMR(WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, MPFROMP(first), MPFROMP(&ins))))
        {
            log_vwrite(1, 5, "%s: CM_INSERTDETAILFIELDINFO Error ID [%d]", caller, (int)(WinGetLastError(0) & 0xFF));
            ok = 0;
        }
    }
    if (split)
    {
        CNRINFO s{};
        s.cb = sizeof s;
        s.pFieldInfoLast = split;
        s.xVertSplitbar = split_pos;
        if (!LONGFROMMR(
                WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&s), MPFROMLONG(CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR))))
        {
            log_vwrite(1, 5, "%s: CM_SETCNRINFO Error ID [%d]", caller, (int)(WinGetLastError(0) & 0xFF));
            ok = 0;
        }
    }
    return ok;
}
