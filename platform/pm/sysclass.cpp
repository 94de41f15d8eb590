// The system classes registered at start-up, the hooks of the sources that build on the core and
// what the controls share. A control written later points its row here at its own procedure
// (declared in pm_internal.h); a hook left empty keeps the core's plain behaviour.
#include <cstring>

#include "platform/pm/pm_ctl_internal.h"

MRESULT EXPENTRY pm_generic_ctl_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

const PmSysClass pm_system_classes[] = {
    {WC_FRAME, WinDefFrameProc, CS_MOVENOTIFY | CS_FRAME | CS_CLIPSIBLINGS, 0},
    {WC_STATIC, pm_static_proc, 0, 0},
    {WC_BUTTON, pm_button_proc, 0, 0},
    {WC_MENU, pm_menu_proc, 0, 0},
    {WC_TITLEBAR, pm_generic_ctl_proc, 0, 0},
    {WC_ENTRYFIELD, pm_entryfield_proc, 0, 0},
    {WC_LISTBOX, pm_listbox_proc, 0, 0},
    {WC_COMBOBOX, pm_combobox_proc, 0, 0},
    {WC_SCROLLBAR, pm_scrollbar_proc, 0, 0},
    {WC_MLE, pm_mle_proc, 0, 0},
    {WC_SPINBUTTON, pm_spinbutton_proc, 0, 0},
    {WC_CONTAINER, pm_cnr_proc, 0, 0},
    {WC_NOTEBOOK, pm_notebook_proc, 0, 0},
    {WC_SLIDER, pm_generic_ctl_proc, 0, 0},
    {WC_VALUESET, pm_generic_ctl_proc, 0, 0},
    {WC_DESKTOP, WinDefWindowProc, 0, 0},
    {WC_OBJECT, WinDefWindowProc, 0, 0},
    {nullptr, nullptr, 0, 0},
};

const PmHooks pm_hooks = {
    pm_frame_resources,  // frame_resources
    pm_frame_menu_items, // frame_menu_items
    pm_translate_accel,  // translate_accel
};

bool pm_wndparams_text(MPARAM mp1, std::string* text)
{
    auto* wp = static_cast<PWNDPARAMS>(mp1);
    if (!wp || !(wp->fsStatus & WPM_TEXT))
        return false;
    const char* s = wp->pszText ? wp->pszText : "";
    *text = (wp->fsStatus & WPM_CCHTEXT) ? std::string(s, strnlen(s, wp->cchText)) : std::string(s);
    return true;
}

MRESULT pm_ctl_enabled(HWND hwnd)
{
    PmStateLock lk;
    if (PmWin* w = pm_win_locked(hwnd))
        pm_touch_locked(w);
    return nullptr;
}
