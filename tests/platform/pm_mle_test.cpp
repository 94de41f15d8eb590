// Multi-line edits: the import/export formats (whole, in pieces, soft breaks), word wrap and
// line queries, selection, limit and read-only, undo, the clipboard, search, keys, scrolling and
// the notifications the owner receives.
#include <cstring>

#include "tests/platform/pm_ctl_test_util.h"

using namespace pmtest;

namespace {

class PmMle : public CtlFixture
{
protected:
    // 10 characters wide with MLS_BORDER off (PM_MLE_CHAR_CX 8), 5 lines high.
    HWND mle(ULONG style = 0, PCSZ t = "", LONG cx = 10 * PM_MLE_CHAR_CX, LONG cy = 5 * PM_MLE_LINE_CY)
    {
        HWND m = ctl(WC_MLE, style, 106, cx, cy, t);
        take();
        return m;
    }
    LONG l(HWND m, ULONG msg, LONG a = 0, LONG b = 0)
    {
        return sendl(m, msg, MPFROMLONG(a), MPFROMLONG(b));
    }
    // The whole text exported through a transfer buffer of size bytes, in the format.
    std::string export_all(HWND m, ULONG format, size_t size = 4096, int* calls = nullptr)
    {
        send(m, MLM_FORMAT, MPFROMLONG(format));
        std::vector<char> buf(size);
        send(m, MLM_SETIMPORTEXPORT, buf.data(), MPFROMLONG(size));
        IPT ipt = 0;
        ULONG count = (ULONG)l(m, MLM_QUERYTEXTLENGTH);
        std::string out;
        int n = 0;
        for (;;)
        {
            LONG got = sendl(m, MLM_EXPORT, &ipt, &count);
            if (got <= 0)
                break;
            n++;
            out.append(buf.data(), (size_t)got);
            if (n > 10000)
                break;
        }
        if (calls)
            *calls = n;
        return out;
    }
    LONG import(HWND m, ULONG format, const std::string& s, IPT* ipt)
    {
        send(m, MLM_FORMAT, MPFROMLONG(format));
        std::vector<char> buf(s.begin(), s.end());
        buf.push_back(0);
        send(m, MLM_SETIMPORTEXPORT, buf.data(), MPFROMLONG(s.size()));
        return sendl(m, MLM_IMPORT, ipt, MPFROMLONG(s.size()));
    }
    std::string seltext(HWND m, size_t size = 1024)
    {
        std::vector<char> buf(size, '#');
        sendl(m, MLM_QUERYSELTEXT, buf.data(), MPFROMLONG(size));
        return buf.data();
    }
};

const std::string kChange = "CONTROL 106 7";   // MLN_CHANGE
const std::string kOverflow = "CONTROL 106 1"; // MLN_OVERFLOW

TEST_F(PmMle, ExportFormats)
{
    HWND m = mle(0, "ab\r\ncd\n\nlast");
    EXPECT_EQ(text(m), "ab\ncd\n\nlast"); // line ends kept as single line feeds
    EXPECT_EQ(l(m, MLM_QUERYTEXTLENGTH), 11);
    struct Case
    {
        ULONG format;
        std::string want;
    };
    for (const Case& c : {Case{MLFIE_CFTEXT, "ab\r\ncd\r\n\r\nlast"}, Case{MLFIE_NOTRANS, "ab\ncd\n\nlast"},
                          Case{MLFIE_WINFMT, "ab\r\ncd\r\n\r\nlast"}})
    {
        EXPECT_EQ(export_all(m, c.format), c.want) << c.format;
        EXPECT_EQ(l(m, MLM_QUERYFORMATTEXTLENGTH, 0, -1), (LONG)c.want.size()) << c.format;
    }
    // Without a transfer buffer nothing is exported.
    send(m, MLM_SETIMPORTEXPORT, nullptr, nullptr);
    IPT ipt = 0;
    ULONG count = 100;
    EXPECT_EQ(sendl(m, MLM_EXPORT, &ipt, &count), 0);
}

TEST_F(PmMle, WordWrapSoftBreaksAndLines)
{
    HWND m = mle(MLS_WORDWRAP, "hello world again\nx");
    // 10 columns: "hello " / "world " / "again" / "x".
    EXPECT_EQ(l(m, MLM_QUERYLINECOUNT), 4);
    EXPECT_EQ(l(m, MLM_CHARFROMLINE, 1), 6);
    EXPECT_EQ(l(m, MLM_CHARFROMLINE, 3), 18);
    EXPECT_EQ(l(m, MLM_CHARFROMLINE, 4), -1);
    EXPECT_EQ(l(m, MLM_LINEFROMCHAR, 8), 1);
    EXPECT_EQ(l(m, MLM_LINEFROMCHAR, 99), -1);
    // Soft breaks only in the Windows format, after the last character of their line.
    EXPECT_EQ(export_all(m, MLFIE_WINFMT), "hello \r\r\nworld \r\r\nagain\r\nx");
    EXPECT_EQ(l(m, MLM_QUERYFORMATTEXTLENGTH, 0, -1), 26);
    EXPECT_EQ(export_all(m, MLFIE_CFTEXT), "hello world again\r\nx");
    EXPECT_EQ(l(m, MLM_QUERYLINELENGTH, 7), 6); // "world " in CFTEXT
    // A word longer than the line is split where it reaches the width.
    WinSetWindowText(m, "abcdefghijklmno");
    EXPECT_EQ(l(m, MLM_QUERYLINECOUNT), 2);
    EXPECT_EQ(l(m, MLM_CHARFROMLINE, 1), 10);
    // Wrapping off: one line per paragraph; a narrower window wraps again.
    send(m, MLM_SETWRAP, MPFROMLONG(FALSE));
    EXPECT_FALSE(send(m, MLM_QUERYWRAP));
    EXPECT_EQ(l(m, MLM_QUERYLINECOUNT), 1);
    send(m, MLM_SETWRAP, MPFROMLONG(TRUE));
    WinSetWindowPos(m, 0, 0, 0, 5 * PM_MLE_CHAR_CX, 80, SWP_SIZE);
    EXPECT_EQ(l(m, MLM_QUERYLINECOUNT), 3);
    // An empty text has one line; a trailing line end starts another.
    WinSetWindowText(m, "");
    EXPECT_EQ(l(m, MLM_QUERYLINECOUNT), 1);
    WinSetWindowText(m, "a\n");
    EXPECT_EQ(l(m, MLM_QUERYLINECOUNT), 2);
}

// A change wraps only the paragraphs it touches: after edits of every kind (typed keys, a new
// whole text that differs in its middle, replaced selections across line ends, UTF-8
// characters) the lines are those of the same text wrapped from scratch.
TEST_F(PmMle, ChangesWrapAsTheWholeTextWould)
{
    HWND m = mle(MLS_WORDWRAP, "one two three four\nfive six\n\nseven eight nine ten eleven\ntwelve");
    HWND fresh = mle(MLS_WORDWRAP);
    auto lines = [&](HWND w) {
        std::vector<LONG> out;
        for (LONG i = 0, n = l(w, MLM_QUERYLINECOUNT); i < n; i++)
            out.push_back(l(w, MLM_CHARFROMLINE, i));
        return out;
    };
    auto text = [&](HWND w) {
        std::vector<char> buf(4096);
        WinQueryWindowText(w, (LONG)buf.size(), buf.data());
        return std::string(buf.data());
    };
    auto same_as_fresh = [&](const char* what) {
        WinSetWindowText(fresh, "");
        WinSetWindowText(fresh, text(m).c_str());
        EXPECT_EQ(lines(m), lines(fresh)) << what << ": " << text(m);
    };
    struct Edit
    {
        const char* what;
        LONG from, to;      // selection replaced (MLM_INSERT); from -1: a whole new text
        const char* text;
    };
    const Edit edits[] = {
        {"insert a word mid-paragraph", 4, 4, "twenty-two "},
        {"join two paragraphs", 18, 19, " "},
        {"split a paragraph", 8, 8, "\n"},
        {"replace across paragraphs", 3, 30, "x\ny\n\nzz zz zz zz zz zz"},
        {"delete to the end", 10, -1, ""},
        {"append at the end", -1, -1, "end end end end\n"},
        {"insert at the start", 0, 0, "first words here\n"},
        {"UTF-8 letters", 5, 5, "\xc3\xa9t\xc3\xa9 \xc3\xa0 l\xc3\xa0"},
    };
    for (const Edit& e : edits)
    {
        if (e.from == -1)
        {
            std::string t = text(m) + e.text;
            WinSetWindowText(m, t.c_str());
        }
        else
        {
            l(m, MLM_SETSEL, e.from, e.to);
            send(m, MLM_INSERT, (MPARAM)e.text);
        }
        same_as_fresh(e.what);
    }
    // A whole new text that differs in its middle, and keys typed at a line's end.
    std::string t = text(m);
    t.insert(t.size() / 2, "middle of it all ");
    WinSetWindowText(m, t.c_str());
    same_as_fresh("whole text");
    WinSetFocus(HWND_DESKTOP, m);
    l(m, MLM_SETSEL, 12, 12);
    type(m, "abc defghijk lmn");
    key(m, VK_BACKSPACE);
    key(m, VK_DELETE);
    EXPECT_NE(text(m).find("defghijk lm"), std::string::npos);
    same_as_fresh("typed keys");
}

TEST_F(PmMle, ExportInPiecesNeverSplitsALineEnd)
{
    std::string para;
    for (int i = 0; i < 300; i++)
        para += "word" + std::to_string(i) + (i % 7 == 6 ? "\n" : " ");
    HWND m = mle(MLS_WORDWRAP);
    WinSetWindowText(m, para.c_str());
    for (ULONG f : {MLFIE_CFTEXT, MLFIE_WINFMT, MLFIE_NOTRANS})
    {
        std::string whole = export_all(m, f);
        EXPECT_EQ((LONG)whole.size(), l(m, MLM_QUERYFORMATTEXTLENGTH, 0, -1));
        // A soft break goes with its character: 4 bytes is the largest piece.
        for (size_t size : {4u, 5u, 64u})
        {
            int calls = 0;
            EXPECT_EQ(export_all(m, f, size, &calls), whole) << f << " " << size;
            EXPECT_GT(calls, 1);
        }
    }
    // A buffer too small for a soft break and its character ends the export early instead of
    // splitting it; the count says what is left.
    send(m, MLM_FORMAT, MPFROMLONG(MLFIE_WINFMT));
    char buf[3];
    send(m, MLM_SETIMPORTEXPORT, buf, MPFROMLONG(sizeof buf));
    IPT ipt = 7; // the blank before the first soft break
    ULONG count = 1000;
    WinSetWindowText(m, "aaaaaaa bbbbb");
    EXPECT_EQ(sendl(m, MLM_EXPORT, &ipt, &count), 0);
    EXPECT_EQ(ipt, 7);
    EXPECT_EQ(count, 1000u);
}

TEST_F(PmMle, ImportInPieces)
{
    HWND m = mle();
    // A large text through a small buffer, CR LF split between two pieces.
    std::string file;
    for (int i = 0; i < 2000; i++)
        file += "line " + std::to_string(i) + "\r\n";
    IPT ipt = 0;
    for (size_t pos = 0; pos < file.size(); pos += 333)
        import(m, MLFIE_CFTEXT, file.substr(pos, 333), &ipt);
    std::string want;
    for (int i = 0; i < 2000; i++)
        want += "line " + std::to_string(i) + "\n";
    std::vector<char> all(want.size() + 1);
    WinQueryWindowText(m, (LONG)all.size(), all.data());
    EXPECT_EQ(std::string(all.data()), want);
    EXPECT_EQ(l(m, MLM_QUERYTEXTLENGTH), (LONG)want.size());
    EXPECT_EQ(ipt, (IPT)want.size());

    // Windows format: soft breaks go, even split over two pieces; -1 imports at the cursor.
    WinSetWindowText(m, "");
    ipt = -1;
    EXPECT_EQ(import(m, MLFIE_WINFMT, "one \r\r", &ipt), 4);
    EXPECT_EQ(import(m, MLFIE_WINFMT, "\ntwo\r", &ipt), 3);
    EXPECT_EQ(import(m, MLFIE_WINFMT, "\nthree\n", &ipt), 7);
    EXPECT_EQ(text(m), "one two\nthree\n");
    // No translation: line feeds only.
    WinSetWindowText(m, "");
    ipt = 0;
    import(m, MLFIE_NOTRANS, "a\nb\r\nc", &ipt);
    EXPECT_EQ(text(m), "a\nb\nc");
    // Each import tells the owner.
    take();
    ipt = 0;
    import(m, MLFIE_CFTEXT, "x", &ipt);
    EXPECT_EQ(take(), V({kChange}));
}

TEST_F(PmMle, SelectionAndSelectedText)
{
    HWND m = mle(0, "first\nsecond");
    EXPECT_TRUE(send(m, MLM_SETSEL, MPFROMLONG(3), MPFROMLONG(9)));
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_MINSEL), 3);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_MAXSEL), 9);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_CURSORSEL), 9);
    EXPECT_EQ(seltext(m), "st\r\nsec");
    send(m, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS));
    EXPECT_EQ(seltext(m), "st\nsec");
    // The size is the buffer's: cut and terminated; the result is the whole length.
    char small[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(sendl(m, MLM_QUERYSELTEXT, small, MPFROMLONG(sizeof small)), 6);
    EXPECT_STREQ(small, "st\n");
    EXPECT_EQ(sendl(m, MLM_QUERYSELTEXT, small, MPFROMLONG(0)), 6);
    // Reversed and beyond the end: kept inside the text.
    send(m, MLM_SETSEL, MPFROMLONG(-1), MPFROMLONG(2));
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_ANCHORSEL), 12);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_MINSEL), 2);
    // MLM_INSERT replaces the selection; MLM_DELETE a range.
    EXPECT_EQ(l(m, MLM_INSERT, 0), 0);
    EXPECT_EQ(sendl(m, MLM_INSERT, (MPARAM) "X\r\nY"), 3);
    EXPECT_EQ(text(m), "fiX\nY");
    EXPECT_EQ(l(m, MLM_DELETE, 1, 2), 2);
    EXPECT_EQ(text(m), "f\nY");
    EXPECT_EQ(l(m, MLM_DELETE, 10, 2), 0);
    EXPECT_EQ(take(), V({kChange, kChange}));
}

TEST_F(PmMle, LimitAndOverflow)
{
    HWND m = mle(0, "abc");
    EXPECT_EQ(l(m, MLM_QUERYTEXTLIMIT), -1);
    EXPECT_FALSE(send(m, MLM_SETTEXTLIMIT, MPFROMLONG(2))); // the text is longer already
    EXPECT_TRUE(send(m, MLM_SETTEXTLIMIT, MPFROMLONG(5)));
    send(m, MLM_SETSEL, MPFROMLONG(3), MPFROMLONG(3));
    EXPECT_EQ(sendl(m, MLM_INSERT, (MPARAM) "defg"), 2);
    EXPECT_EQ(text(m), "abcde");
    EXPECT_EQ(take(), V({kOverflow, kChange}));
    // Typing at the limit asks the owner, who may raise it: the key is tried again.
    control_hook = [m](USHORT, USHORT code, MPARAM) -> MRESULT {
        if (code == MLN_OVERFLOW)
        {
            WinSendMsg(m, MLM_SETTEXTLIMIT, MPFROMLONG(10), nullptr);
            return (MRESULT)TRUE;
        }
        return nullptr;
    };
    type(m, "z");
    EXPECT_EQ(text(m), "abcdez");
    EXPECT_EQ(take(), V({kOverflow, kChange}));
}

TEST_F(PmMle, ReadOnlyRefusesTheUserOnly)
{
    HWND m = mle(MLS_READONLY, "text");
    EXPECT_TRUE(send(m, MLM_QUERYREADONLY));
    WinSetFocus(HWND_DESKTOP, m);
    take();
    type(m, "x");
    key(m, VK_BACKSPACE);
    key(m, VK_NEWLINE); // goes on to the owner
    EXPECT_EQ(text(m), "text");
    EXPECT_EQ(take(), V({"CHAR 0 8"}));
    EXPECT_FALSE(send(m, MLM_CUT));
    send(m, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(4));
    EXPECT_FALSE(send(m, MLM_CLEAR));
    EXPECT_TRUE(send(m, MLM_COPY)); // copying is allowed
    EXPECT_EQ(sendl(m, MLM_INSERT, (MPARAM) "new"), 3);
    EXPECT_EQ(text(m), "new");
    EXPECT_TRUE(send(m, MLM_SETREADONLY, MPFROMLONG(FALSE)));
    type(m, "s");
    EXPECT_EQ(text(m), "news");
}

TEST_F(PmMle, TypingKeysAndUndo)
{
    HWND m = mle(0, "");
    WinSetFocus(HWND_DESKTOP, m);
    take();
    type(m, "abc");
    key(m, VK_NEWLINE);
    type(m, "de");
    EXPECT_EQ(text(m), "abc\nde");
    EXPECT_EQ(take().size(), 6u); // one MLN_CHANGE per key
    EXPECT_TRUE(send(m, MLM_QUERYCHANGED));
    send(m, MLM_SETCHANGED, MPFROMLONG(FALSE));
    EXPECT_FALSE(send(m, MLM_QUERYCHANGED));
    // Up keeps the column; Home and End work on the line; Ctrl+Home on the text.
    key(m, VK_UP);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_CURSORSEL), 2);
    key(m, VK_END);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_CURSORSEL), 3);
    key(m, VK_DOWN, KC_SHIFT);
    EXPECT_EQ(seltext(m), "\r\nde");
    key(m, VK_HOME, KC_CTRL);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_CURSORSEL), 0);
    // Tab is typed unless MLS_IGNORETAB.
    key(m, VK_TAB);
    EXPECT_EQ(text(m), "\tabc\nde");
    // Undo takes back the last change (typing in a row is one), a second brings it back.
    take();
    EXPECT_TRUE(send(m, MLM_UNDO));
    EXPECT_EQ(text(m), "abc\nde");
    EXPECT_TRUE(send(m, MLM_UNDO));
    EXPECT_EQ(text(m), "\tabc\nde");
    EXPECT_EQ(take(), V({kChange, kChange}));
    key(m, VK_END, KC_CTRL);
    type(m, "xyz");
    send(m, MLM_UNDO);
    EXPECT_EQ(text(m), "\tabc\nde");
    send(m, MLM_RESETUNDO);
    EXPECT_FALSE(send(m, MLM_QUERYUNDO));
    EXPECT_FALSE(send(m, MLM_UNDO));

    HWND t = ctl(WC_MLE, MLS_IGNORETAB, 107, 80, 80);
    WinSetFocus(HWND_DESKTOP, t);
    take();
    key(t, VK_TAB);
    EXPECT_EQ(text(t), "");
    EXPECT_EQ(take(), V({"CHAR 0 6"}));
}

TEST_F(PmMle, ClipboardKeepsLineEnds)
{
    HWND m = mle(0, "one\ntwo");
    send(m, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(7));
    EXPECT_TRUE(send(m, MLM_CUT));
    EXPECT_EQ(text(m), "");
    std::string clip;
    ASSERT_TRUE(pm_clip_get_text(&clip));
    EXPECT_EQ(clip, "one\r\ntwo");
    EXPECT_TRUE(send(m, MLM_PASTE));
    EXPECT_TRUE(send(m, MLM_PASTE));
    EXPECT_EQ(text(m), "one\ntwoone\ntwo");
    EXPECT_FALSE(send(m, MLM_COPY)); // nothing selected
    // Shift+Delete cuts, Shift+Insert pastes.
    send(m, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(3));
    key(m, VK_DELETE, KC_SHIFT);
    EXPECT_EQ(text(m), "\ntwoone\ntwo");
    key(m, VK_INSERT, KC_SHIFT);
    EXPECT_EQ(text(m), "one\ntwoone\ntwo");
}

TEST_F(PmMle, Search)
{
    HWND m = mle(0, "Alpha beta ALPHA gamma alpha");
    MLE_SEARCHDATA sd{};
    sd.cb = sizeof sd;
    sd.pchFind = (PCH) "alpha";
    sd.iptStart = 1;
    sd.iptStop = -1;
    EXPECT_TRUE(send(m, MLM_SEARCH, MPFROMLONG(MLFSEARCH_SELECTMATCH), &sd));
    EXPECT_EQ(sd.iptStart, 11);
    EXPECT_EQ(sd.cchFound, 5);
    EXPECT_EQ(seltext(m), "ALPHA");
    sd.iptStart = 1;
    EXPECT_TRUE(send(m, MLM_SEARCH, MPFROMLONG(MLFSEARCH_CASESENSITIVE | MLFSEARCH_SELECTMATCH), &sd));
    EXPECT_EQ(sd.iptStart, 23);
    sd.iptStart = -1; // from the cursor (after the match)
    EXPECT_FALSE(send(m, MLM_SEARCH, MPFROMLONG(MLFSEARCH_CASESENSITIVE), &sd));
    sd.iptStart = 0;
    sd.iptStop = 10;
    EXPECT_TRUE(send(m, MLM_SEARCH, MPFROMLONG(0), &sd));
    sd.iptStart = 1;
    EXPECT_FALSE(send(m, MLM_SEARCH, MPFROMLONG(0), &sd));
    // Change all.
    sd.iptStart = 0;
    sd.iptStop = -1;
    sd.pchReplace = (PCH) "x";
    EXPECT_TRUE(send(m, MLM_SEARCH, MPFROMLONG(MLFSEARCH_CHANGEALL), &sd));
    EXPECT_EQ(text(m), "x beta x gamma x");
}

TEST_F(PmMle, ScrollBarsAndFirstLine)
{
    std::string s;
    for (int i = 0; i < 100; i++)
        s += "l" + std::to_string(i) + "\n";
    HWND m = mle(MLS_VSCROLL | MLS_BORDER, s.c_str(), 200, 10 * PM_MLE_LINE_CY);
    HWND vs = WinWindowFromID(m, FID_VERTSCROLL);
    ASSERT_NE(vs, 0u);
    EXPECT_EQ(WinQueryWindow(vs, QW_OWNER), m);
    // The live-scroll answer of the preview pane: a slider position reaches the control.
    WinSendMsg(m, WM_VSCROLL, MPFROMSHORT(FID_VERTSCROLL), MPFROM2SHORT(37, SB_SLIDERPOSITION));
    EXPECT_EQ(l(m, MLM_QUERYFIRSTCHAR), l(m, MLM_CHARFROMLINE, 37));
    EXPECT_EQ(sendl(vs, SBM_QUERYPOS), 37);
    EXPECT_EQ(take(), V({"CONTROL 106 5"})); // MLN_VSCROLL
    // The user's scroll bar reaches the control too.
    PmInputScroll(vs, SB_LINEDOWN, 0);
    pump();
    EXPECT_EQ(l(m, MLM_QUERYFIRSTCHAR), l(m, MLM_CHARFROMLINE, 38));
    // Moving the cursor shows its line.
    send(m, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    EXPECT_EQ(l(m, MLM_QUERYFIRSTCHAR), 0);
    send(m, MLM_SETFIRSTCHAR, MPFROMLONG(l(m, MLM_CHARFROMLINE, 50)));
    EXPECT_EQ(l(m, MLM_QUERYFIRSTCHAR), l(m, MLM_CHARFROMLINE, 50));
}

TEST_F(PmMle, UserInputAndMouse)
{
    HWND m = mle(0, "");
    EXPECT_TRUE(PmInputText(m, "a\r\nb"));
    pump();
    EXPECT_EQ(text(m), "a\nb");
    EXPECT_EQ(take(), V({kChange}));
    WinSetWindowText(m, "a\nb"); // the same text: no change
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(PmInputSel(m, 0, 1));
    pump();
    EXPECT_EQ(seltext(m), "a");
    // A click on the second line, second column places the cursor there.
    WinSetWindowText(m, "abc\ndef");
    PmInputClick(m, PM_MLE_CHAR_CX + 2, 5 * PM_MLE_LINE_CY - PM_MLE_LINE_CY - 4, PM_BUTTON1, 0);
    pump();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), m);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_CURSORSEL), 5);
    WinEnableWindow(m, FALSE);
    EXPECT_TRUE(PmInputText(m, "gone"));
    pump();
    EXPECT_EQ(text(m), "abc\ndef");
}

// The display hands over the user's whole text and then the user's selection: the program's
// queries and insertions go by the user's cursor, and neither scrolls the control (the display
// shows what the user sees and tells the control of its own scrolling).
TEST_F(PmMle, ProgramInsertsAtTheUsersCursor)
{
    struct Case
    {
        const char* what;
        const char* before;
        const char* typed;   // the user's text (nullptr: none)
        LONG anchor, cursor; // the user's selection after it
        LONG minsel, maxsel;
        const char* inserted; // after MLM_INSERT "<>"
    };
    for (const Case& c : {
             Case{"typed in the middle", "alpha omega", "alpha Xomega", 7, 7, 7, 7, "alpha X<>omega"},
             // The text alone would put the cursor after the fourth letter.
             Case{"typed into a run of equal letters", "aaa omega", "aaaa omega", 2, 2, 2, 2, "aa<>aa omega"},
             Case{"deleted in the middle", "alpha omega", "alphaomega", 5, 5, 5, 5, "alpha<>omega"},
             Case{"typed on a second line", "alpha\nomega", "alpha\nomXega", 9, 9, 9, 9, "alpha\nomX<>ega"},
             Case{"selected backwards", "alpha omega", nullptr, 9, 3, 3, 9, "alp<>ga"},
             Case{"selected past the end", "alpha omega", nullptr, 2, 99, 2, 11, "al<>"},
         })
    {
        HWND m = mle(0, c.before);
        if (c.typed)
        {
            EXPECT_TRUE(PmInputText(m, c.typed));
        }
        EXPECT_TRUE(PmInputSel(m, c.anchor, c.cursor));
        pump();
        EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_MINSEL), c.minsel) << c.what;
        EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_MAXSEL), c.maxsel) << c.what;
        EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_CURSORSEL), c.cursor < c.anchor ? c.minsel : c.maxsel) << c.what;
        EXPECT_EQ(sendl(m, MLM_INSERT, (MPARAM) "<>"), 2) << c.what;
        EXPECT_EQ(text(m), c.inserted) << c.what;
        EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_CURSORSEL), c.minsel + 2) << c.what;
        WinDestroyWindow(m);
    }

    // Far below the lines shown, the user's edits and cursor leave the first line where it is.
    std::string s;
    for (int i = 0; i < 50; i++)
        s += "l" + std::to_string(i) + "\n";
    HWND m = mle(MLS_VSCROLL, s.c_str(), 200, 10 * PM_MLE_LINE_CY);
    LONG first = l(m, MLM_CHARFROMLINE, 10), at = l(m, MLM_CHARFROMLINE, 40);
    send(m, MLM_SETFIRSTCHAR, MPFROMLONG(first));
    EXPECT_TRUE(PmInputText(m, (s.substr(0, at) + "x" + s.substr(at)).c_str()));
    EXPECT_TRUE(PmInputSel(m, at + 1, at + 1));
    pump();
    EXPECT_EQ(l(m, MLM_QUERYFIRSTCHAR), first);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_CURSORSEL), at + 1);
    // The program's own insertion shows its cursor.
    send(m, MLM_INSERT, (MPARAM) "y");
    LONG shown = l(m, MLM_LINEFROMCHAR, l(m, MLM_QUERYFIRSTCHAR));
    EXPECT_TRUE(shown > 10 && shown <= 40) << shown;
}

} // namespace

namespace {

// In a UTF-8 queue, wrapping counts characters and no offset or export splits one.
TEST_F(PmMle, Utf8Characters)
{
    ASSERT_TRUE(WinSetCp(hmq, 1208));
    HWND m = mle(MLS_WORDWRAP);
    // Ten two-byte characters fill a line of 10 columns; the blank after them hangs at its end.
    std::string ten;
    for (int i = 0; i < 10; i++)
        ten += "\xC3\xA9"; // é
    WinSetWindowText(m, (ten + " x").c_str());
    EXPECT_EQ(l(m, MLM_QUERYLINECOUNT), 2);
    EXPECT_EQ(l(m, MLM_CHARFROMLINE, 1), 21);
    // A selection inside a character is moved to its start.
    send(m, MLM_SETSEL, MPFROMLONG(1), MPFROMLONG(3));
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_MINSEL), 0);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_MAXSEL), 2);
    // A buffer of 3 bytes takes one character at a time.
    std::string pieces = export_all(m, MLFIE_CFTEXT, 3);
    EXPECT_EQ(pieces, ten + " x");
    char buf[4];
    send(m, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(6));
    EXPECT_EQ(sendl(m, MLM_QUERYSELTEXT, buf, MPFROMLONG(sizeof buf)), 6);
    EXPECT_STREQ(buf, "\xC3\xA9"); // cut before a split character
    // Backspace takes the whole character.
    send(m, MLM_SETSEL, MPFROMLONG(4), MPFROMLONG(4));
    WinSetFocus(HWND_DESKTOP, m);
    key(m, VK_BACKSPACE);
    EXPECT_EQ(l(m, MLM_QUERYTEXTLENGTH), 20);
    EXPECT_EQ(l(m, MLM_QUERYSEL, MLFQS_CURSORSEL), 2);
}

} // namespace
