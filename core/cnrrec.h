// Container-record and window helpers: preparing record cores, inserting, refreshing, removing
// and emphasising container records (optionally under a mutex with fixed waits), the system
// pointer table, window visibility and placing, colours and presentation settings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pm/pm.h"
#include "platform/pm/container.h"

struct SemRecord;

// ---------------------------------------------------------------------------------------------
// The main window's handles and its message-list mutex, published by the main window when it
// is made (0 / NULL until then). The folder tree container is the client's child 100, the
// message list container its child 200.
enum
{
    UTILS_CNR_FOLDERS = 100,
    UTILS_CNR_MESSAGES = 200,
};
void UtilsSetMainWindow(HWND frame, HWND client, SemRecord* msglist_mutex);
HWND UtilsMainFrame();
HWND UtilsMainClient();
SemRecord* UtilsMainMsgListMutex();
// The main client's child window id (0 without a main client).
HWND UtilsMainChild(ULONG id);

// ---------------------------------------------------------------------------------------------
// Record preparation

// Sets cb and clears attributes, the next-record link, texts, icons, bitmaps and the tree item
// description (the icon position is left alone). Returns the record.
PRECORDCORE UtilsRecordCoreInit(PRECORDCORE record);
// Copies the icon into the mini icon and bitmap fields and the icon text into the text, name
// and tree text fields. Returns the record.
PRECORDCORE UtilsRecordCoreSync(PRECORDCORE record);

// ---------------------------------------------------------------------------------------------
// Record operations (records: arrays of record pointers)

// Inserts the records at the front of the container's top level. 1 when all were inserted; 0
// for a NULL container or array, a count of 0 or less, or the first failure.
int UtilsRecordAddArray(HWND container, PRECORDCORE* records, int count, int invalidate);
// Inserts count chained records under parent: mode 2 at the end, mode 3 after "after" (front
// when NULL), any other mode at the front. 1 on success, 0 on failure or bad arguments.
int UtilsRecordInsert(HWND container, PRECORDCORE records, PRECORDCORE parent, PRECORDCORE after, int count,
                      int invalidate, int mode);
// Redraws count records (all when 0), without repositioning when asked. The container's answer;
// 0 for bad arguments.
int UtilsRecordInvalidate(HWND container, PRECORDCORE* records, int count, int no_reposition);
// Removes count records when the container holds at least that many, freeing them when asked;
// when invalidating, the container is redrawn afterwards (never through the removed records).
// 1 unless the container answered with an error; 0 when it holds fewer records.
int UtilsRecordRemove(HWND container, PRECORDCORE* records, int count, int invalidate, int free_them);
// The same operations under mutex (2,000 ms for adding and refreshing, 10,000 ms for
// removing); 0 and a log line when the mutex was not had.
int UtilsRecordAddArrayMtx(HWND container, PRECORDCORE* records, int count, int invalidate, SemRecord* mutex);
int UtilsRecordUpdateArrayMtx(HWND container, PRECORDCORE* records, int count, int no_reposition,
                              SemRecord* mutex);
int UtilsRecordRemoveArrayMtx(HWND container, PRECORDCORE* records, int count, int invalidate, int free_them,
                              SemRecord* mutex);
// Sets (on) or clears an emphasis attribute of one record. Without a container, the main
// client's child window_id (looked up only when the id differs from the last one used). 1.
int UtilsRecordSetEmphasis(ULONG window_id, HWND container, PRECORDCORE record, ULONG attribute, int on);

// ---------------------------------------------------------------------------------------------
// Mouse pointer

enum
{
    UTILS_POINTER_SLOTS = 20,
    UTILS_POINTER_WAIT = 3,
};
struct OSWinPointerSlot
{
    LONG system_id;
    HPOINTER pointer;
};
// Slot 0 empty; slots 1 to 19 the system pointers 1, 2, 3, 5, 4, 6, 7, 8, 9, 18, 10, 11, 12, 14,
// 13, 19, 21, 20, 22.
extern OSWinPointerSlot OSWinPointerTable[UTILS_POINTER_SLOTS];
// Sets the pointer of slot (nothing when empty or already current); returns the slot that was
// current (0 when none of the table's).
int UtilsSetMousePointer(int slot);

// ---------------------------------------------------------------------------------------------
// Windows

int UtilsIsWindowVisible(HWND window);
// Switches updating and visibility when the wanted state differs; returns the previous
// visibility.
int UtilsShowWindow(HWND window, int show);
// Position of child id of parent (x, y into pos); the child, 0 when missing.
HWND UtilsQueryChildPos(HWND parent, POINTL* pos, ULONG id);
// x, y, width, height of child id (0: parent itself). 1, 0 when missing.
int UtilsQueryWidgetRect(HWND parent, ULONG id, RECTL* rect);
int UtilsMoveWidget(HWND window, const POINTL* pos);
// Places the controls of ids (ending in 0) left to right at their own heights, from the first
// control's x plus offset, 5 pixels apart; the x after the last one.
LONG UtilsLayoutRow(HWND parent, LONG offset, const ULONG* ids);

// The submenu window of item id (looked for in submenus too) in the menu of the frame that is
// the parent of frame_child; 0 when none.
HWND UtilsQuerySubmenu(HWND frame_child, ULONG id);
// Makes the submenu of item id a conditional cascade and, when default_id is not 0, that item
// its default, checked.
void UtilsMenuConditionalCascade(HWND menu, ULONG id, ULONG default_id);

// ---------------------------------------------------------------------------------------------
// Drawing and measuring (core/cnrrec_gpi.cpp)

// Paints a user button (BN_PAINT data): its background colour, then bitmap resource bitmap_id
// (bitmap_id + 1 while the button is pressed) at size x size pixels at its lower left corner;
// a disabled button is covered with a checkerboard of pale grey pels. The space is left in
// colour-index mode. 1; 0 without paint data or a space, or when the bitmap is missing (the
// background, the button's own text centred and the disabled look are painted all the same).
int UtilsDrawBitmapButton(ULONG bitmap_id, const USERBUTTON* button, LONG size);

// Points of a measured text box (TXTBOX_COUNT of platform/gpi/gpi.h).
enum
{
    UTILS_TEXT_BOX_POINTS = 5,
};
// Measures the text (its first 256 characters) of control id of dialog in the dialog's font:
// pos receives the control's position and size, text_box its text box. The control; 0 when it
// is missing or the text could not be measured.
HWND UtilsGetWidgetSize(HWND dialog, SWP* pos, POINTL* text_box, ULONG id);
// Sets the control's width to the text box's width plus margin, keeping the height in pos.
// The new width; 0 for bad arguments or when the control could not be sized.
LONG UtilsSizeWidget(HWND control, const SWP* pos, const POINTL* text_box, LONG margin);
// UtilsGetWidgetSize and UtilsSizeWidget with the margin 21: the new width, 0 on failure.
LONG UtilsSizeWidgetToText(HWND dialog, ULONG id);
// The width and height of the text of control id (0 and 0 on failure); the control or 0.
HWND UtilsGetWidgetTextSize(HWND dialog, ULONG id, LONG* width, LONG* height);
// The average character width of the window's font; 6 when it cannot be had.
LONG OSWinAverageCharWidth(HWND window);
// The text height of the window's font (measured on "Test Text") into *height, and how many
// such lines fill three quarters of the screen height; 0 and 0 for a NULL window.
LONG UtilsScreenTextLines(HWND window, LONG* height);

// ---------------------------------------------------------------------------------------------
// Colours and presentation settings

// Blue, green, red: the 24-bit colour value with blue in its low byte.
struct UtilsRgb
{
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};
UtilsRgb* UtilsLongToRgb(UtilsRgb* out, uint32_t value);
uint32_t UtilsRgbToLong(const UtilsRgb* rgb);

struct UtilsPresParams
{
    char* font;              // heap text, "" by default
    int32_t word1;
    UtilsRgb foreground;     // system window-text colour by default
    UtilsRgb background;     // system window colour by default
    uint8_t font_attrs[36];
    int32_t word2;
    int32_t word3;
};
UtilsPresParams* UtilsPresParamsReset(UtilsPresParams* params);

// 0: address-book log lines print it where a window error code is expected.
int OSWinLastError();
