// Entry fields: text and limit, typing and editing keys, selection, read-only and unreadable
// fields, the clipboard, UTF-8 characters, focus notifications and the display's input.
#include <algorithm>

#include "tests/platform/pm_ctl_test_util.h"

using namespace pmtest;

namespace {

// Runs entry field controls through messages, simulated keys and display input, then compares the
// text, the selection and the notifications their owner received. A test makes a field, acts on it
// and calls take(), which dispatches what is waiting and hands over the records gathered since the
// last call. These read "CONTROL id code", so 102 is the field made by field(). Because take()
// empties the list, setup steps are followed by a take() whose result is dropped wherever their
// own notifications would spoil the next comparison.
class PmEntryField : public CtlFixture
{
protected:
    HWND field(ULONG style = 0, PCSZ t = "")
    {
        HWND e = ctl(WC_ENTRYFIELD, style, 102, 200, 20, t);
        take();
        return e;
    }
    // Gives the lower offset first, whichever way the selection was made: anchor 7 with cursor 0
    // comes back as (0, 7). The cursor's end can't be told from the result.
    std::pair<int, int> sel(HWND e)
    {
        MRESULT r = send(e, EM_QUERYSEL);
        return {SHORT1FROMMR(r), SHORT2FROMMR(r)};
    }
};

TEST_F(PmEntryField, SetTextAndLimit)
{
    HWND e = field();
    std::string forty(40, 'x');
    EXPECT_TRUE(WinSetWindowText(e, forty.c_str()));
    EXPECT_EQ(text(e), std::string(32, 'x')); // the default limit
    // The overflow is reported before the change, which lets an owner act on it before the text is
    // cut, as the hook below does.
    EXPECT_EQ(take(), V({"CONTROL 102 32", "CONTROL 102 4"})); // EN_OVERFLOW, EN_CHANGE
    EXPECT_EQ(WinQueryWindowTextLength(e), 32);

    EXPECT_TRUE(send(e, EM_SETTEXTLIMIT, MPFROMSHORT(256)));
    WinSetWindowText(e, forty.c_str());
    EXPECT_EQ(text(e), forty);
    EXPECT_EQ(take(), V({"CONTROL 102 4"}));
    WinSetWindowText(e, forty.c_str()); // the same text: no change
    EXPECT_TRUE(take().empty());

    // An owner that raises the limit on EN_OVERFLOW keeps the whole text.
    send(e, EM_SETTEXTLIMIT, MPFROMSHORT(10));
    // Runs while the text is still being set: 60 characters exceed the limit of 10, the hook lifts
    // it to 100, and the field must then use the new limit instead of cutting at 10.
    control_hook = [&](USHORT, USHORT code, MPARAM) -> MRESULT {
        if (code == EN_OVERFLOW)
            WinSendMsg(e, EM_SETTEXTLIMIT, MPFROMSHORT(100), nullptr);
        return (MRESULT)TRUE;
    };
    std::string sixty(60, 'y');
    WinSetWindowText(e, sixty.c_str());
    EXPECT_EQ(text(e), sixty);
}

TEST_F(PmEntryField, EditingKeys)
{
    struct Case
    {
        const char* start;
        // Starting selection as byte offsets. The cursor may lie before the anchor: 4 and 1 in
        // "hello" select "ell", so Backspace leaves "ho" with the cursor at 1.
        USHORT anchor, cursor;
        ULONG chr, vk, fs;
        const char* text;
        // Expected selection afterwards, lower offset first; equal values mean a bare cursor.
        int lo, hi;
    };
    const Case cases[] = {
        {"hello", 5, 5, 'X', 0, 0, "helloX", 6, 6},
        {"hello", 0, 5, 'X', 0, 0, "X", 1, 1},          // typing replaces the selection
        {"hello", 2, 2, 0, VK_BACKSPACE, 0, "hllo", 1, 1},
        {"hello", 0, 0, 0, VK_BACKSPACE, 0, "hello", 0, 0},
        {"hello", 2, 2, 0, VK_DELETE, 0, "helo", 2, 2},
        {"hello", 1, 4, 0, VK_DELETE, 0, "ho", 1, 1},
        {"hello", 4, 1, 0, VK_BACKSPACE, 0, "ho", 1, 1},
        {"hello", 2, 2, 0, VK_LEFT, 0, "hello", 1, 1},
        {"hello", 1, 4, 0, VK_LEFT, 0, "hello", 1, 1},  // collapses to the start
        {"hello", 1, 4, 0, VK_RIGHT, 0, "hello", 4, 4},
        {"hello", 2, 2, 0, VK_END, KC_SHIFT, "hello", 2, 5},
        {"hello", 2, 2, 0, VK_HOME, KC_SHIFT, "hello", 0, 2},
        {"hello", 3, 3, 0, VK_HOME, 0, "hello", 0, 0},
        {"hello", 2, 2, ' ', VK_SPACE, 0, "he llo", 3, 3},
        {"hello", 2, 2, 'c', 0, KC_CTRL, "hello", 2, 2}, // Ctrl+letter is no text
    };
    HWND e = field();
    send(e, EM_SETTEXTLIMIT, MPFROMSHORT(256));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.start) + " key " + std::to_string(c.chr) + "/" + std::to_string(c.vk));
        WinSetWindowText(e, c.start);
        send(e, EM_SETSEL, MPFROM2SHORT(c.anchor, c.cursor));
        // Drops the change notification caused by setting the start text, which would otherwise be
        // counted as the key's.
        take();
        PmInputKey(e, c.chr, c.vk, c.fs);
        pump();
        EXPECT_EQ(text(e), c.text);
        EXPECT_EQ(sel(e), std::make_pair(c.lo, c.hi));
        bool changed = std::string(c.text) != c.start;
        std::vector<std::string> n = take();
        // Replacing a selection must count as one change, not a deletion plus an insertion, and a
        // key that leaves the text alone must report none.
        EXPECT_EQ(std::count(n.begin(), n.end(), "CONTROL 102 4"), changed ? 1 : 0);
    }
}

TEST_F(PmEntryField, TypingNotifiesAndQueryChangedClears)
{
    HWND e = field();
    EXPECT_FALSE(send(e, EM_QUERYCHANGED));
    type(e, "ab");
    EXPECT_EQ(text(e), "ab");
    EXPECT_EQ(take(), V({"CONTROL 102 4", "CONTROL 102 4"}));
    EXPECT_TRUE(send(e, EM_QUERYCHANGED));
    // The query itself resets the flag, so asking twice without an edit between gives TRUE, then
    // FALSE.
    EXPECT_FALSE(send(e, EM_QUERYCHANGED));

    // At the limit a key is refused (EN_OVERFLOW) and the text stays.
    send(e, EM_SETTEXTLIMIT, MPFROMSHORT(2));
    type(e, "c");
    EXPECT_EQ(text(e), "ab");
    EXPECT_EQ(take(), V({"CONTROL 102 32"}));

    // Insert mode off: typing replaces the character under the cursor.
    send(e, EM_SETSEL, MPFROM2SHORT(0, 0));
    key(e, VK_INSERT);
    EXPECT_EQ(take(), V({"CONTROL 102 64"})); // EN_INSERTMODETOGGLE
    // The field is still full at its limit of 2, but overwriting "a" keeps the length at 2, so the
    // key is accepted.
    type(e, "X");
    EXPECT_EQ(text(e), "Xb");
    EXPECT_TRUE(send(e, EM_SETINSERTMODE, (MPARAM)TRUE) == nullptr); // it was off
}

TEST_F(PmEntryField, KeysItDoesNotUseGoToTheParent)
{
    HWND e = field(0, "x");
    key(e, VK_NEWLINE);
    key(e, VK_TAB);
    key(e, VK_ESC);
    PmInputKey(e, 'a', 0, KC_ALT);
    pump();
    // The exact list also shows that none of these keys changed the text, and that Alt+a is passed
    // on rather than typed.
    EXPECT_EQ(take(), V({code("CHAR", 0, VK_NEWLINE), code("CHAR", 0, VK_TAB), code("CHAR", 0, VK_ESC),
                         code("CHAR", 'a', 0)}));
}

TEST_F(PmEntryField, ReadOnly)
{
    HWND e = field(ES_READONLY | ES_AUTOSCROLL | ES_MARGIN, "(null)");
    type(e, "zz");
    key(e, VK_BACKSPACE);
    EXPECT_EQ(text(e), "(null)");
    key(e, VK_HOME, KC_SHIFT);
    EXPECT_EQ(sel(e), std::make_pair(0, 0));
    key(e, VK_END, KC_SHIFT);
    EXPECT_EQ(sel(e), std::make_pair(0, 6)); // selection still works
    // All six characters are selected here, so the refusal comes from the read-only state and not
    // from an empty selection.
    EXPECT_FALSE(send(e, EM_CLEAR));
    EXPECT_TRUE(send(e, EM_QUERYREADONLY));
    // The program may still set the text.
    WinSetWindowText(e, "Mon, 1 Jan");
    EXPECT_EQ(text(e), "Mon, 1 Jan");
    PmInputText(e, "typed");
    pump();
    EXPECT_EQ(text(e), "Mon, 1 Jan");
    EXPECT_TRUE(send(e, EM_SETREADONLY, (MPARAM)FALSE)); // was read-only
    EXPECT_FALSE(WinQueryWindowULong(e, QWL_STYLE) & ES_READONLY);
    type(e, "!");
    // Setting the text dropped the old 0 to 6 selection and put the cursor at 0; otherwise "!"
    // would have replaced "Mon, 1".
    EXPECT_EQ(text(e), "!Mon, 1 Jan");
}

TEST_F(PmEntryField, ClipboardAndUnreadableFields)
{
    HWND a = field(0, "alpha beta");
    HWND b = ctl(WC_ENTRYFIELD, 0, 103, 200, 20, "1234");
    HWND pw = ctl(WC_ENTRYFIELD, ES_UNREADABLE, 116, 200, 20, "secret");
    take();
    {
        // The control's data is read under the state lock, and the braces release it before the
        // messages below are sent.
        PmStateLock lk;
        EXPECT_TRUE(pm_ctl_locked<PmEntryData>(pw)->unreadable);
        EXPECT_FALSE(pm_ctl_locked<PmEntryData>(a)->unreadable);
    }
    EXPECT_FALSE(send(a, EM_COPY)); // nothing selected
    send(a, EM_SETSEL, MPFROM2SHORT(6, 10));
    EXPECT_TRUE(send(a, EM_COPY));
    send(b, EM_SETSEL, MPFROM2SHORT(2, 2));
    EXPECT_TRUE(send(b, EM_PASTE));
    // The end offset is exclusive: 6 to 10 of "alpha beta" is "beta", inserted at offset 2 between
    // "12" and "34".
    EXPECT_EQ(text(b), "12beta34");

    send(a, EM_SETSEL, MPFROM2SHORT(0, 0xFFFF)); // select all, cut to the length
    EXPECT_EQ(sel(a), std::make_pair(0, 10));
    EXPECT_TRUE(send(a, EM_CUT));
    EXPECT_EQ(text(a), "");
    EXPECT_TRUE(send(a, EM_PASTE));
    EXPECT_EQ(text(a), "alpha beta");

    // The password never reaches the clipboard.
    send(pw, EM_SETSEL, MPFROM2SHORT(0, 6));
    // Fails although six characters are selected, unlike the copy from a above, which failed for
    // want of a selection.
    EXPECT_FALSE(send(pw, EM_COPY));
    EXPECT_FALSE(send(pw, EM_CUT));
    key(pw, VK_INSERT, KC_CTRL);
    EXPECT_EQ(text(pw), "secret");
    send(b, EM_SETSEL, MPFROM2SHORT(0, 8));
    send(b, EM_PASTE);
    // This is still the text cut from a, which proves that the refused copy, cut and Ctrl+Insert
    // left the clipboard as it was.
    EXPECT_EQ(text(b), "alpha beta");
    EXPECT_EQ(text(pw), "secret"); // the program reads it as it is

    // The keys: Shift+Delete cuts, Shift+Insert pastes, Ctrl+Insert copies.
    send(b, EM_SETSEL, MPFROM2SHORT(0, 5));
    key(b, VK_DELETE, KC_SHIFT);
    EXPECT_EQ(text(b), " beta");
    send(b, EM_SETSEL, MPFROM2SHORT(5, 5));
    key(b, VK_INSERT, KC_SHIFT);
    EXPECT_EQ(text(b), " betaalpha");

    // Only the first line of a pasted text.
    pm_clip_put_text("one\r\ntwo");
    send(a, EM_SETSEL, MPFROM2SHORT(0, 10));
    send(a, EM_PASTE);
    EXPECT_EQ(text(a), "one");
}

TEST_F(PmEntryField, Utf8CharactersStayWhole)
{
    // Code page 1208 is UTF-8; the byte offsets expected below depend on it.
    ASSERT_TRUE(WinSetCp(hmq, 1208));
    HWND e = field();
    PmInputKey(e, 0xE9, 0, 0); // é
    PmInputKey(e, 0x20AC, 0, 0); // €
    pump();
    EXPECT_EQ(text(e), "\xC3\xA9\xE2\x82\xAC");
    key(e, VK_LEFT);
    // Offsets count bytes, but the cursor moves by characters: from 5, Left skips the three bytes
    // of the euro sign to 2. Backspace then removes both bytes of the accented letter.
    EXPECT_EQ(sel(e), std::make_pair(2, 2));
    key(e, VK_BACKSPACE);
    EXPECT_EQ(text(e), "\xE2\x82\xAC");
    // A limit that falls inside a character keeps it out.
    send(e, EM_SETTEXTLIMIT, MPFROMSHORT(4));
    WinSetWindowText(e, "a\xC3\xA9\xC3\xA9");
    // The new text has 5 bytes; cutting at 4 would split the second accented letter, so 3 bytes
    // remain.
    EXPECT_EQ(text(e), "a\xC3\xA9");
    send(e, EM_SETSEL, MPFROM2SHORT(2, 2)); // inside é: moves to its start
    EXPECT_EQ(sel(e), std::make_pair(1, 1));
}

TEST_F(PmEntryField, FocusNotificationsAndClick)
{
    HWND a = field();
    HWND b = ctl(WC_ENTRYFIELD, 0, 103);
    WinSetFocus(HWND_DESKTOP, a);
    EXPECT_EQ(take(), V({"CONTROL 102 1"}));
    PmInputClick(b, 3, 3, PM_BUTTON1, 0);
    // The field losing the focus reports before the one gaining it.
    EXPECT_EQ(take(), V({"CONTROL 102 2", "CONTROL 103 1"}));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), b);
    PmStateLock lk;
    EXPECT_TRUE(pm_ctl_locked<PmEntryData>(b)->focused);
    EXPECT_FALSE(pm_ctl_locked<PmEntryData>(a)->focused);
}

TEST_F(PmEntryField, DisplayInput)
{
    HWND e = field();
    EXPECT_TRUE(PmInputText(e, "pasted text"));
    EXPECT_EQ(text(e), ""); // posted: applied by the owner thread
    // One notification for the whole string, whereas typing sends one per character.
    EXPECT_EQ(take(), V({"CONTROL 102 4"}));
    EXPECT_EQ(text(e), "pasted text");
    EXPECT_EQ(sel(e), std::make_pair(11, 11));
    EXPECT_TRUE(PmInputSel(e, 7, 0));
    pump();
    EXPECT_EQ(sel(e), std::make_pair(0, 7));
    type(e, "-");
    // Offsets 0 to 7 cover "pasted " with its space, which the typed character replaces.
    EXPECT_EQ(text(e), "-text");

    WinEnableWindow(e, FALSE);
    PmInputText(e, "refused");
    type(e, "x");
    EXPECT_EQ(text(e), "-text");

    HWND s = ctl(WC_STATIC, SS_TEXT, 5);
    // A control of another class, or a handle no call here returned, is refused at once through
    // the return value.
    EXPECT_FALSE(PmInputText(s, "x"));
    EXPECT_FALSE(PmInputText(0x7FFF0001, "x"));
}

} // namespace
