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
    int sort_key; // the folder sort key of a title double-click
};

// Codes 1 to 10 of the column table.
const ColumnDef kColumns[] = {
    {nullptr, CFA_BITMAPORICON, CFA_CENTER, CFA_CENTER, (ULONG)offsetof(MessageRecord, status_icon), 0},
    {nullptr, CFA_BITMAPORICON, CFA_CENTER, CFA_CENTER, (ULONG)offsetof(MessageRecord, state_icon), 1},
    {"Date ", CFA_DATE, CFA_CENTER, CFA_RIGHT, (ULONG)offsetof(MessageRecord, list_date), 2},
    {"Time ", CFA_TIME, CFA_CENTER, CFA_RIGHT, (ULONG)offsetof(MessageRecord, list_time), 2},
    {"Subject ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, subject_disp), 4},
    {"From E-Mail ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, from_addr_disp), 5},
    {"From Name ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, from_name_disp), 6},
    {"To E-Mail ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, to_addr_disp), 7},
    {"To Name ", CFA_STRING, CFA_LEFT, CFA_LEFT, (ULONG)offsetof(MessageRecord, to_name_disp), 8},
    {"Size ", CFA_STRING, CFA_CENTER, CFA_RIGHT, (ULONG)offsetof(MessageRecord, size_text), 9},
};

bool is_column(int code)
{
    return code >= 1 && code <= 10;
}

} // namespace

int MessageColumnSortKey(int code)
{
    return is_column(code) ? kColumns[code - 1].sort_key : -1;
}

int MessageInsertColumns(HWND cnr, const int* codes, int count, LONG split_pos, int centre_titles, int owner_column,
                         const char* caller)
{
    if (!cnr || !codes)
        return 0;
    WinSendMsg(cnr, CM_REMOVEDETAILFIELDINFO, MPVOID, MPFROM2SHORT(0, CMA_FREE));
    // One column per code of 1 to 10 wherever it stands: a 0 or an unknown code between two
    // columns makes no column and takes no description.
    int wanted = owner_column ? 1 : 0;
    for (int i = 0; i < count; i++)
        wanted += is_column(codes[i]);
    PFIELDINFO first =
        wanted ? (PFIELDINFO)PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(wanted), MPVOID))
               : nullptr;
    PFIELDINFO fi = first;
    PFIELDINFO split = nullptr;
    if (fi && owner_column)
    {
        fi->flData = CFA_OWNER | CFA_CENTER | CFA_VCENTER | CFA_HORZSEPARATOR | CFA_SEPARATOR | CFA_FIREADONLY;
        fi->flTitle = CFA_CENTER | CFA_FITITLEREADONLY;
        fi->pTitleData = (PVOID) "";
        fi->offStruct = (ULONG)offsetof(MessageRecord, core);
        fi->pUserData = (PVOID)(intptr_t)MESSAGE_COLUMN_OWNER;
        fi = fi->pNextFieldInfo;
    }
    PFIELDINFO last_made = nullptr;
    for (int i = 0; i < count && fi; i++)
    {
        int code = codes[i];
        if (code == 11 && last_made && !split)
            split = last_made;
        if (!is_column(code))
            continue;
        const ColumnDef& c = kColumns[code - 1];
        fi->flData = c.data | c.data_align | CFA_VCENTER | CFA_HORZSEPARATOR | CFA_FIREADONLY;
        fi->flTitle = (centre_titles ? CFA_CENTER : c.title_align) | CFA_FITITLEREADONLY;
        fi->pTitleData = (PVOID)c.title;
        fi->offStruct = c.offset;
        fi->pUserData = (PVOID)(intptr_t)code;
        fi->cxWidth = 0;
        // A separator unless this is the last column made.
        for (int j = i + 1; j < count; j++)
            if (is_column(codes[j]))
            {
                fi->flData |= CFA_SEPARATOR;
                break;
            }
        last_made = fi;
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
    // Without a code 11 the container has no split bar (one of an earlier set goes).
    CNRINFO s{};
    s.cb = sizeof s;
    s.pFieldInfoLast = split;
    s.xVertSplitbar = split ? split_pos : 0;
    if (!LONGFROMMR(WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&s), MPFROMLONG(CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR))))
    {
        log_vwrite(1, 5, "%s: CM_SETCNRINFO Error ID [%d]", caller, (int)(WinGetLastError(0) & 0xFF));
        ok = 0;
    }
    return ok;
}
