// A fresh mail store with a message queue on the test's thread and no scripted answers left.
#pragma once

#include "core_fixture.h"
#include "platform/pm/pm.h"
#include "tests/platform/pm_tree_check.h"

class QueueStoreTest : public MailStoreTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    pmtest::WindowTreeGuard window_tree;

    void SetUp() override
    {
        MailStoreTest::SetUp();
        window_tree.start();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        PmTestClearAnswers();
    }
    void TearDown() override
    {
        PmTestClearAnswers();
        window_tree.expect_consistent("the end of the test");
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        window_tree.expect_no_leaks();
        MailStoreTest::TearDown();
    }
};
