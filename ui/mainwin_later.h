// Entry points of windows and dialogs that the main window's commands open and that other
// modules of the program provide: declared weak, so a command whose module is not part of the
// program yet does nothing (the main window logs it) instead of failing the link.
#pragma once

#include "platform/pm/pm.h"

struct AcctRecord;
struct FolderRecord;
struct MessageList;

void AcctOnCreateAcct() __attribute__((weak));
void AcctOnDeleteAcct(AcctRecord* acct) __attribute__((weak));
int AcctOnAcctSettings(AcctRecord* acct, int filters) __attribute__((weak));
void MessageSearchOpen(FolderRecord* folder) __attribute__((weak));
void* FilterOnFilterBuilder(MessageList* list, HWND owner) __attribute__((weak));
