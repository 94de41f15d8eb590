// A fresh mail store with a message queue on the test's thread and no scripted answers left.
#pragma once

#include "core_fixture.h"
#include "platform/pm/pm.h"

class QueueStoreTest : public MailStoreTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;

    void SetUp() override
    {
        MailStoreTest::SetUp();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        PmTestClearAnswers();
    }
    void TearDown() override
    {
        PmTestClearAnswers();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        MailStoreTest::TearDown();
    }
};
