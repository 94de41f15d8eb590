// The spell panel on the composition's controls (body, subject, suggestion list, replacement
// field, status line) in a window of the test's thread, with the check in its own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "compose/spell_panel.h"
#include "spell_fixture.h"
#include "tests/platform/pm_test_util.h"

namespace {

// Runs whole spell checks through real window controls. The fixture creates the client and its
// controls, SpellCheckStart begins a check in another thread, and the test's thread pumps messages
// so that the panel can work. Each question is handled as a pair: asked() waits until a word is
// shown and returns it, then decide() posts a button and waits until the list is emptied. The end
// of a session is seen by the count of hide calls in g_hidden, after which the texts can be
// compared.
std::mutex g_boxes_lock;
std::vector<std::string> g_boxes;

// A null title or text is logged as an empty string, since a std::string must not be built from a
// null pointer. The lock lets the test read the log while boxes may still arrive.
void box_hook(const char* title, const char* text)
{
    std::lock_guard<std::mutex> lock(g_boxes_lock);
    g_boxes.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
}

std::atomic<int> g_shown{0};
std::atomic<int> g_hidden{0}; // the session's last step

void record_show(HWND, int show)
{
    ++(show ? g_shown : g_hidden);
}

} // namespace

class SpellPanelTest : public SpellFixture<pmtest::PmFixture>
{
protected:
    HWND client = 0, body = 0, subject = 0, list = 0, field = 0, status = 0;

    // The base SetUp installs the fake composition's operations, so SpellPanelInit has to run
    // after it for the check to work on these windows.
    void SetUp() override
    {
        SpellFixture<pmtest::PmFixture>::SetUp();
        client = pmtest::make_fn([](HWND, ULONG, MPARAM, MPARAM, MRESULT*) { return false; });
        WinSetWindowPos(client, HWND_TOP, 0, 0, 600, 400, SWP_SIZE | SWP_SHOW);
        // The id is what tells the two entry fields apart, as they share class and style; the
        // check itself is handed only the client window.
        auto child = [&](PCSZ cls, ULONG id, ULONG style) {
            return WinCreateWindow(client, cls, "", style | WS_VISIBLE, 0, 0, 300, 100, client, HWND_BOTTOM, id,
                                   nullptr, nullptr);
        };
        body = child(WC_MLE, 4600, MLS_BORDER);
        subject = child(WC_ENTRYFIELD, 4401, 0);
        WinSendMsg(subject, EM_SETTEXTLIMIT, MPFROMSHORT(256), 0);
        list = child(WC_LISTBOX, 4910, 0);
        field = child(WC_ENTRYFIELD, 4917, 0);
        WinSendMsg(field, EM_SETTEXTLIMIT, MPFROMSHORT(256), 0);
        status = child(WC_STATIC, 4700, 0);
        // The counters are shared by the whole file, so they start from zero here.
        g_shown = g_hidden = 0;
        SpellPanelInit(record_show);
    }

    // The windows go before the base class takes down what they were created on, the reverse of
    // SetUp.
    void TearDown() override
    {
        WinDestroyWindow(client);
        SpellFixture<pmtest::PmFixture>::TearDown();
    }

    // The buffer has one byte more than the text for the terminating zero, which the last resize
    // drops again.
    std::string text(HWND h)
    {
        LONG n = WinQueryWindowTextLength(h);
        std::string t((size_t)n + 1, 0);
        WinQueryWindowText(h, n + 1, t.data());
        t.resize((size_t)n);
        return t;
    }

    // The buffer starts empty, so a query that writes nothing gives an empty string.
    std::string item(LONG i)
    {
        char buf[300] = "";
        WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
        return buf;
    }

    // Waits until the panel asks about a word; the word then selected.
    std::string asked()
    {
        // Shown whole: the focus in the list (its last step for a word of the body), or for the
        // subject's word (which has suggestions here) the second entry selected.
        EXPECT_TRUE(pump_until([&] {
            LONG n = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0));
            LONG sel = LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
            HWND focus = WinQueryFocus(HWND_DESKTOP);
            return n > 0 && (focus == list || (focus == subject && sel == 1));
        }));
        bool in_subject = WinQueryFocus(HWND_DESKTOP) == subject;
        if (in_subject)
        {
            // The selection comes back as start and end, the end not included: for tset in "A
            // tset" that is 2 and 6, hence substr(2, 4).
            MRESULT sel = WinSendMsg(subject, EM_QUERYSEL, 0, 0);
            return text(subject).substr(SHORT1FROMMR(sel), SHORT2FROMMR(sel) - SHORT1FROMMR(sel));
        }
        char buf[300] = "";
        WinSendMsg(body, MLM_QUERYSELTEXT, MPFROMP(buf), MPFROMLONG(sizeof buf));
        return buf;
    }

    // Without a replacement the field keeps what the panel put there. Waiting for the empty list
    // keeps the next asked() from taking the old question for a new one.
    void decide(int button, const char* replacement = nullptr)
    {
        if (replacement)
            WinSetWindowText(field, replacement);
        ASSERT_EQ(SpellPostDecision(client, button), 1);
        ASSERT_TRUE(pump_until([&] { return LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0)) == 0; }));
    }
};

TEST_F(SpellPanelTest, ReplaceIgnoreAndAddOnTheControls)
{
    WinSetWindowText(subject, "A tset");
    WinSetWindowText(body, "teh cat\nqwx is brwn\nteh");
    ASSERT_EQ(SpellCheckStart(client, &acct), 1);

    EXPECT_EQ(asked(), "tset");
    EXPECT_EQ(item(0), "tset");
    EXPECT_EQ(text(field), item(1)) << "the first suggestion is offered";
    decide(4911, "test");
    EXPECT_EQ(asked(), "teh");
    EXPECT_FALSE(WinIsWindowEnabled(body)) << "the body is disabled while the panel asks";
    // Change all also covers the teh on the last line, so the next question is qwx and teh does
    // not come up again.
    decide(4912, "the");
    EXPECT_EQ(asked(), "qwx");
    decide(4913);
    EXPECT_EQ(asked(), "brwn");
    decide(4915);
    // The texts are read only after the hide call, when the session has made its last change.
    ASSERT_TRUE(pump_until([&] { return g_hidden == 1; }));

    EXPECT_EQ(text(subject), "A test");
    EXPECT_EQ(text(body), "the cat\nqwx is brwn\nthe");
    EXPECT_EQ(spelltest::read_file(tools / "user.dic"), "brwn\r\n");
    EXPECT_TRUE(WinIsWindowEnabled(body));
    EXPECT_EQ(text(status), " Welcome to the message composer");
    EXPECT_GE(g_shown.load(), 1);

    // Only the selection is checked, without the subject.
    WinSetWindowText(subject, "A tset");
    WinSetWindowText(body, "qwx cat\nzzq dog");
    // The first line has 7 characters and its line feed is one more, so zzq starts at 8 and the
    // selection ends at 15. The unknown qwx before it and tset in the subject must not be asked.
    WinSendMsg(body, MLM_SETSEL, MPFROMLONG(8), MPFROMLONG(15));
    // A start returns 0 while the earlier check still runs, even though its panel is already
    // hidden. The call that returns non-zero is the one that starts the new check; the loop gives
    // up after about 2 seconds.
    for (int i = 0; i < 200 && SpellCheckStart(client, &acct) == 0; ++i)
        DosSleep(10); // the first check's thread is ending
    EXPECT_EQ(asked(), "zzq");
    decide(4911, "the");
    ASSERT_TRUE(pump_until([&] { return g_hidden == 2; }));
    EXPECT_EQ(text(body), "qwx cat\nthe dog");
    EXPECT_EQ(text(subject), "A tset");

    // Nothing to ask: the panel stays hidden and a note says the check is complete.
    PmSetBoxLogHook(box_hook);
    WinSetWindowText(subject, "");
    WinSetWindowText(body, "the cat");
    for (int i = 0; i < 200 && SpellCheckStart(client, &acct) == 0; ++i)
        DosSleep(10);
    auto complete = [&] {
        std::lock_guard<std::mutex> lock(g_boxes_lock);
        return std::find_if(g_boxes.begin(), g_boxes.end(), [](const std::string& b) {
                   return b.find("Spell Check Complete!") != std::string::npos;
               }) != g_boxes.end();
    };
    EXPECT_TRUE(pump_until(complete));
    PmSetBoxLogHook(nullptr);
    // Still 2 from the earlier sessions: a panel that was not shown is not hidden either.
    EXPECT_EQ(g_hidden.load(), 2);
}
