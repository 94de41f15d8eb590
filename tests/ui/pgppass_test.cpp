// The pass-phrase dialog and its use by the PGP layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pm/pm.h"
#include "tests/platform/pm_tree_check.h"
#include "store/acct.h"
#include "transport/pgp.h"
#include "ui/pgppass.h"

namespace {

// Drives the pass-phrase dialog without a user. A test hands PmTestAnswerDlgFn a callback and a
// Typed; when the dialog opens, the callback enters the phrase and presses a button, and the Typed
// brings back the account text shown and the number of times it was asked. The fixture gives each
// test its own message queue and a bare account.
struct Typed
{
    const char* phrase; // nullptr: cancel
    std::string account;
    int asked = 0;
};

// The button press is posted, not sent, so this function returns before the dialog handles it.
void answer(HWND dlg, void* ctx)
{
    auto* t = static_cast<Typed*>(ctx);
    char buf[256] = "";
    WinQueryDlgItemText(dlg, 103, sizeof buf, buf);
    t->account = buf;
    t->asked++;
    if (t->phrase)
        WinSetDlgItemText(dlg, 102, t->phrase);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(t->phrase ? DID_OK : DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

class PgpPassTest : public ::testing::Test
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    char name[8] = "Work";
    // Zeroed, so remembered_phrase starts null and TearDown can free it even when no phrase was
    // kept.
    AcctRecord acct{};
    pmtest::WindowTreeGuard window_tree;

    void SetUp() override
    {
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        window_tree.start();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        PmTestClearAnswers();
        acct.name = name;
    }
    void TearDown() override
    {
        std::free(acct.remembered_phrase);
        PgpSetPassPrompt(nullptr);
        PmTestClearAnswers();
        // Checked while the queue still exists; leaks are counted only after WinTerminate.
        window_tree.expect_consistent("the end of the test");
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        window_tree.expect_no_leaks();
    }
};

TEST_F(PgpPassTest, DialogGivesTheTypedPhraseOrNothing)
{
    // A cancel gives an allocated empty string, not null, so the caller frees the result either
    // way.
    char* none = PgpPassPhraseDialog(&acct); // no display, no answer: cancelled
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    std::free(none);

    Typed typed{"correct horse", "", 0};
    PmTestAnswerDlgFn(PGP_DLG_PASS_PHRASE, answer, &typed);
    char* got = PgpPassPhraseDialog(&acct);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "correct horse");
    EXPECT_EQ(typed.account, "Work");
    std::free(got);
}

TEST_F(PgpPassTest, PgpAsksThroughTheDialogAndKeepsItOnlyWhenAsked)
{
    PgpPassPhraseInstall();
    Typed typed{"s3cret phrase", "", 0};
    PmTestAnswerDlgFn(PGP_DLG_PASS_PHRASE, answer, &typed);
    acct.rem_phrase = 1;
    ASSERT_EQ(pgp_get_pass_key(&acct), 1);
    ASSERT_NE(acct.remembered_phrase, nullptr);
    EXPECT_STREQ(acct.remembered_phrase, "s3cret phrase");
    EXPECT_EQ(pgp_get_pass_key(&acct), 1); // remembered: not asked again
    EXPECT_EQ(typed.asked, 1);

    Typed cancel{nullptr, "", 0};
    PmTestAnswerDlgFn(PGP_DLG_PASS_PHRASE, answer, &cancel);
    // The account still holds "s3cret phrase" here; with rem_phrase off the next call must ask
    // again and drop it.
    acct.rem_phrase = 0;
    EXPECT_EQ(pgp_get_pass_key(&acct), 0); // asked again, cancelled: no phrase held
    EXPECT_EQ(cancel.asked, 1);
    EXPECT_EQ(acct.remembered_phrase, nullptr);
}

} // namespace
