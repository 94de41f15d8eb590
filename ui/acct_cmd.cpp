// The account commands of the main window: Create New Account (also offered on a store
// without accounts), Delete Account, Account Settings, selection and the menu states.
#include "ui/acct_cmd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cnrrec.h"
#include "core/filedir.h"
#include "core/log.h"
#include "core/mainwin_hooks.h"
#include "core/msgbox.h"
#include "core/settings.h"
#include "platform/pm/pm.h"
#include "store/acct.h"
#include "store/acct_create.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "transport/acct_dispatch.h"
#include "ui/acct_notebook.h"
#include "ui/mainwin.h"
#include "ui/mainwin_internal.h"

namespace {

HWND owner_client()
{
    return UtilsMainClient() ? UtilsMainClient() : HWND_DESKTOP;
}

// A template record, freed by template_free.
AcctRecord* template_new()
{
    AcctRecord* t = acct_alloc_record();
    if (t)
    {
        UtilsRecordCoreInit(&t->core);
        AcctSetDefaults(t);
    }
    return t;
}

void template_free(AcctRecord* t)
{
    if (!t)
        return;
    acct_free_folders(t);
    acct_free_record(t);
}

// A transfer of the account still runs: the command waits for nothing and is refused.
bool refuse_busy(AcctRecord* acct, const char* what)
{
    if (!acct_busy(acct) && __atomic_load_n(&acct->fetch_threads, __ATOMIC_ACQUIRE) == 0)
        return false;
    std::string text = std::string("A transfer of the account \"") + (acct->name ? acct->name : "") +
                       "\" is running. Wait for it to end (or stop it) and try again.";
    log_vwrite(2, 1, "%s: [%s] refused while a transfer runs", what, acct->name ? acct->name : "");
    UtilsInfoBox(what, text.c_str());
    return true;
}

void show_new_account(AcctRecord* acct)
{
    if (!acct)
        return;
    if (HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS))
    {
        // Hidden and shown once, so that the tree repaints with the new account.
        UtilsShowWindow(cnr, 0);
        UtilsShowWindow(cnr, 1);
        // The new account becomes the selected one, ready for its first fetch.
        if (!acct->heap_record)
            WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(&acct->core), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
    }
    AcctStartTimer(acct);
}

} // namespace

void AcctCmdInstall()
{
    AcctSetCreateFirstFn(AcctCreateFromSettings);
}

void AcctOnCreateAcct()
{
    AcctRecord* t = template_new();
    if (!t)
        return;
    if (AcctSettingsNotebook(owner_client(), t, 0) == DID_OK)
        show_new_account(AcctCreateAcct(t));
    template_free(t);
}

void AcctCreateFromSettings()
{
    // The system's TCP/IP mail settings of other systems do not exist here: only the plain
    // question is asked.
    std::string caption = std::string(g_product_title ? g_product_title : "Corvel") + "  - New Account.";
    HWND owner = UtilsMainFrame() ? UtilsMainFrame() : HWND_DESKTOP;
    if (UtilsAskOkCancel(owner, caption.c_str(), "No account currently exists. Would you like to create a new account?"))
        AcctOnCreateAcct();
}

void AcctOnDeleteAcct(AcctRecord* acct)
{
    if (!acct || !acct_check_password(acct))
        return;
    const char* name = acct->name ? acct->name : "";
    if (acct->prom_del_acct && !g_main_win_closing)
    {
        char text[512];
        std::snprintf(text, sizeof text,
                      "===WARNING!!!===\n\nAre you sure you want to delete the account named \"%s\"?\n\nThis operation "
                      "cannot be undone!",
                      name);
        auto asked = std::chrono::steady_clock::now();
        if (!UtilsAskOkCancel(owner_client(), "Account Deletion Verification", text))
            return;
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked).count();
        if (seconds < 2)
        {
            std::snprintf(text, sizeof text,
                          "===EXTREME WARNING!!!===\n\nYou answered that last question in just 1 second! Are you sure "
                          "you want to delete the account named \"%s\"?\n\nThis operation cannot be undone!",
                          name);
            if (!UtilsAskOkCancel(owner_client(), "Account Deletion Verification", text))
                return;
        }
    }
    // Its transfers use the record and its folders: never freed under them.
    if (refuse_busy(acct, "Delete Account"))
        return;
    log_vwrite(4, 1, "AcctOnDeleteAcct: Deleting [%s]", name);
    AcctStopTimer(acct);
    if (g_acct_context == acct)
        g_acct_context = nullptr;
    if (g_acct_default == acct)
        g_acct_default = nullptr;
    if (g_acct_working == acct)
        g_acct_working = nullptr;
    acct_list_remove(acct);
    if (g_acct_current == acct)
    {
        g_acct_current = acct_list_first();
        if (!acct_list_first())
        {
            g_acct_current = nullptr;
            if (HWND menu = WinWindowFromID(UtilsMainFrame(), FID_MENU))
            {
                MainWinFillManualFilterMenu(menu, 0);
                WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(1137, TRUE), MPFROM2SHORT(MIA_CHECKED, 0));
            }
        }
    }
    std::string dir = acct->dir ? acct->dir : "";
    acct_release_account(acct);
    if (!dir.empty())
    {
        APIRET rc = FileDirRemoveDir(PlatPathResolve(dir.c_str()).c_str());
        if (rc != 0)
            log_vwrite(1, 5, "AcctOnDeleteAcct: Could not remove [%s] rc [%lu]", dir.c_str(), (unsigned long)rc);
    }
}

int AcctOnAcctSettings(AcctRecord* acct, int filters)
{
    if (!acct)
        acct = g_acct_current;
    if (!acct || !acct_check_password(acct))
        return 0;
    // The pages replace texts that a transfer reads: none may run meanwhile.
    if (refuse_busy(acct, "Account Settings"))
        return 0;
    AcctStopTimer(acct);
    ULONG r = AcctSettingsNotebook(owner_client(), acct, filters);
    if (r == DID_OK)
    {
        acct_set_title(acct);
        AcctSaveAcctData(acct);
        if (HWND cnr = UtilsMainChild(UTILS_CNR_FOLDERS))
        {
            PRECORDCORE rec = &acct->core;
            UtilsRecordInvalidate(cnr, &rec, 1, 0);
            WinSendMsg(cnr, CM_SORTRECORD, MPFROMP(MainWinTreeSortCompare), MPVOID);
        }
        if (acct == g_acct_current)
        {
            MainWinSetTitle();
            acct_update_menu(acct);
        }
    }
    AcctStartTimer(acct);
    return r == DID_OK ? 1 : 0;
}
