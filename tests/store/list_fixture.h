// Message lists over test folders: an account with its standard folders, messages filed from
// texts, records put into the message list container, and the container's messages recorded.
#pragma once

#include <algorithm>
#include <vector>

#include "compose/compwin.h"
#include "core/rbt.h"
#include "move_fixture.h"
#include "ui/readwin.h"

class ListTest : public MoveTest
{
protected:
    AcctRecord* acct = nullptr;
    int seq = 0;

    void SetUp() override
    {
        MoveTest::SetUp();
        std::filesystem::create_directories(store / "temp");
        FileDirSetKindDir(FDK_TEMP, (store / "temp").c_str());
        acct = make_account("l.act");
        standard(acct);
        g_folder_current = nullptr;
        g_message_popup_active = 0;
        recorded().clear();
    }

    void TearDown() override
    {
        g_folder_current = nullptr;
        CompWinCloseAll();
        ReadWinCloseAll();
        PmTestClearAnswers();
        FileDirSetKindDir(FDK_TEMP, nullptr);
        MoveTest::TearDown();
    }

    // Files a message text (LF lines, stored with CR LF) into the folder as name.
    MessageRecord* add_text(FolderRecord* f, const std::string& name, const std::string& text, int status = 0)
    {
        write_file(dir_of(f) / name, lines_crlf(text));
        MessageRecord* m = FolderAddMessage(f, f->path, name.c_str(), status, 0);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }

    // Puts the records into the message list container in the order given.
    void show(std::vector<MessageRecord*> recs)
    {
        std::vector<PRECORDCORE> cores;
        for (MessageRecord* m : recs)
            cores.push_back(PmRecordCore(&m->core));
        ASSERT_EQ(UtilsRecordAddArray(list, cores.data(), (int)cores.size(), 1), 1);
    }

    // The records of the container in their order.
    std::vector<MessageRecord*> shown()
    {
        std::vector<MessageRecord*> out;
        auto* r = (PRECORDCORE)WinSendMsg(list, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER));
        while (r && r != (PRECORDCORE)-1)
        {
            out.push_back(reinterpret_cast<MessageRecord*>(r));
            r = (PRECORDCORE)WinSendMsg(list, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER));
        }
        return out;
    }

    static std::vector<MessageRecord*> entries(const MessageList* l)
    {
        std::vector<MessageRecord*> out;
        for (; l; l = l->next)
            out.push_back(l->record);
        return out;
    }

    static std::vector<int> numbers(const MessageList* l)
    {
        std::vector<int> out;
        for (; l; l = l->next)
            out.push_back(l->number);
        return out;
    }

    // Messages the container received while recording: message and the count of mp2's low word.
    struct Seen
    {
        ULONG msg;
        int count;
    };
    static std::vector<Seen>& recorded()
    {
        static std::vector<Seen> seen;
        return seen;
    }
    static PFNWP& old_proc()
    {
        static PFNWP proc = nullptr;
        return proc;
    }
    static MRESULT EXPENTRY record_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
    {
        if (msg == CM_INVALIDATERECORD || msg == CM_REMOVERECORD || msg == CM_INSERTRECORDARRAY ||
            msg == CM_INSERTRECORD)
            recorded().push_back({msg, (int)SHORT1FROMMP(mp2)});
        return old_proc()(hwnd, msg, mp1, mp2);
    }
    void record_container()
    {
        old_proc() = WinSubclassWindow(list, record_proc);
    }
    int seen_count(ULONG msg, int count = -1)
    {
        int n = 0;
        for (const Seen& s : recorded())
            n += s.msg == msg && (count < 0 || s.count == count);
        return n;
    }
};
