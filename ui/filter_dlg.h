// The filter dialogs: the Filters page of the account settings notebook, the Filter Settings
// dialog and the Filter Builder. Every change of the list starts the filters.lst writer.
#pragma once

#include "platform/pm/pm.h"

struct AcctRecord;
struct FilterRecord;
struct MessageList;

enum
{
    FILTER_DLG_PAGE = 2200,
    FILTER_DLG_EDIT = 2201,
    FILTER_DLG_BUILDER = 2202,
};

// The Filters page (creation parameter: the account).
MRESULT EXPENTRY FilterListDlgProc(HWND page, ULONG msg, MPARAM mp1, MPARAM mp2);
// A new filter ("New Filter") edited in the Filter Settings dialog; the record after OK, NULL
// after Cancel.
FilterRecord* FilterNewFilter(AcctRecord* acct, HWND owner);
// Filter Settings (creation parameter: the filter) and the Filter Builder.
MRESULT EXPENTRY FilterEditDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY FilterBuilderDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
// The six action rows: the names with the row's code chosen; the parameter control a chosen
// action needs (filled); the row's code and parameter stored into the filter.
void filter_dlg_fill_actions(HWND dlg, FilterRecord* filter);
void filter_dlg_action_changed(HWND dlg, ULONG action_id);
void filter_dlg_read_action(HWND dlg, FilterRecord* filter, int row, int code);
// The Filter Builder on the messages of the list (freed in every case): the new complex filter
// appended to the first message's account, or NULL.
void* FilterOnFilterBuilder(MessageList* list, HWND owner);
