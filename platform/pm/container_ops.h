// Operations of the container's window procedure shared by its sources (container.cpp and
// container_input.cpp). They run on the container's thread; those that notify the owner return
// false when the container went away meanwhile (the caller then stops).
#pragma once

#include <memory>

#include "platform/pm/container_internal.h"

using PmCnrRef = std::shared_ptr<PmCnrState>;

// The node of an inserted record, or nullptr (not the container's, freed, not inserted).
PmCnrNode* pm_cnr_live(const PmCnrState& s, RECORDCORE* rec);
// CCS_EXTENDSEL, CCS_MULTIPLESEL or CCS_SINGLESEL, from the window's style.
ULONG pm_cnr_selmode(HWND hwnd);
// Emphasis on or off, with the single-selection and cursor rules and CN_EMPHASIS.
bool pm_cnr_set_emphasis(const PmCnrRef& s, RECORDCORE* rec, ULONG mask, bool on);
// Expands or collapses a record (CN_EXPANDTREE / CN_COLLAPSETREE when it changes).
bool pm_cnr_expand(const PmCnrRef& s, RECORDCORE* rec, bool expand);
// Scrolls (CMA_VERTICAL, or CMA_HORIZONTAL in pane 0 or 1) within the workspace; CN_SCROLL.
bool pm_cnr_scroll(const PmCnrRef& s, ULONG dir, int pane, LONG delta);
// Scrolls so that the record shows in full.
bool pm_cnr_scroll_into_view(const PmCnrRef& s, RECORDCORE* rec);
// Mouse, keyboard, focus and drag messages (container_input.cpp); *handled tells whether the
// message was the container's.
MRESULT pm_cnr_input(const PmCnrRef& s, ULONG msg, MPARAM mp1, MPARAM mp2, bool* handled);
