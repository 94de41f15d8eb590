// Drag and drop of the main window through the window model: the folder tree's answers to a drag
// over it, drops that move or copy (files and both indexes), the refused drops, and the message
// list's answers as the source of a drag onto the shredder, a printer or a file folder; and the
// hand-over commands 32111 (mailto request) and 32112 (message file) of other threads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../store/acct_ini_fixture.h"
#include "core/cmdline.h"
#include "core/cnrrec.h"
#include "core/icons.h"
#include "core/msgbox.h"
#include "core/rbt.h"
#include "core/utils_str.h"
#include "format/addrlist.h"
#include "format/assoc.h"
#include "store/acct.h"
#include "store/acct_load.h"
#include "store/folder.h"
#include "store/folder_ops.h"
#include "store/message_list.h"
#include "store/message_reply.h"
#include "store/message.h"
#include "tests/display/cups_server.h"
#include "tests/platform/pm_tree_check.h"
#include "transport/transfer_hooks.h"
#include "ui/cnrrec_drag.h"
#include "ui/mainwin.h"
#include "ui/mainwin_dnd.h"
#include "ui/readwin.h"

namespace {

namespace fs = std::filesystem;

class MainWinDnd : public AcctIniTest
{
protected:
    HAB hab = 0;
    HMQ hmq = 0;
    HWND client = 0, frame = 0, tree = 0, list = 0;
    pmtest::WindowTreeGuard window_tree;
    AcctRecord* acct = nullptr;
    FolderRecord *inbox = nullptr, *family = nullptr;
    MessageRecord *one = nullptr, *two = nullptr, *three = nullptr;

    void SetUp() override
    {
        AcctIniTest::SetUp();
        setenv("CORVEL_RESOURCE_DIR", CORVEL_SOURCE_DIR "/resources", 1);
        window_tree.start();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        IconsInit();
        AcctInstallHooks();
        MessageInstallHooks();
        TransportInstallHooks();
        MainWinInit();
        WinRegisterClass(hab, "CorvelMainWin", MainWinWndProc, CS_MOVENOTIFY | CS_SIZEREDRAW, 0);
        MainWinCreateWin();
        frame = g_hwnd_main_frame;
        client = g_hwnd_main_client;
        ASSERT_TRUE(frame && client);
        WinSetWindowPos(frame, HWND_TOP, 10, 10, 820, 680, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        tree = WinWindowFromID(client, 100);
        list = WinWindowFromID(client, 200);

        acct = acct_alloc_record();
        AcctSetDefaults(acct);
        UtilsStrReplace(&acct->dir, "a.act");
        UtilsStrReplace(&acct->name, "Alpha");
        acct->id = 7;
        fs::create_directories(store / "a.act");
        UtilsRecordInsert(tree, &acct->core, nullptr, nullptr, 1, 1, 2);
        FolderLoadAccountFolders(acct);
        FolderCreateSpecialFolders(acct);
        acct_list_append(acct);
        inbox = acct->inbox;
        family = FolderCreateFolder(acct, nullptr, "Family", 0);
        ASSERT_TRUE(inbox && family);
        WinSendMsg(tree, CM_EXPANDTREE, MPFROMP(&acct->core), MPVOID);
        WinSendMsg(tree, CM_SETRECORDEMPHASIS, MPFROMP(&inbox->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
        ASSERT_EQ(g_folder_current.load(), inbox);
        one = add("00000001.msg");
        two = add("00000002.msg");
        three = add("00000003.msg");
        FolderSaveFolderMessages(inbox);
        FolderShowFolderMessages(inbox);
    }

    void TearDown() override
    {
        PmTestClearAnswers();
        UtilsBoxSetTestAnswer(-1);
        g_folder_current = nullptr;
        g_acct_current = nullptr;
        ReadWinCloseAll();
        acct_release_accounts();
        MainWinOnClose();
        WinDestroyWindow(frame);
        g_hwnd_main_frame = g_hwnd_main_client = 0;
        UtilsSetMainWindow(0, 0, nullptr);
        MainWinClose();
        IconsClose();
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
            if (q.msg != WM_QUIT)
                WinDispatchMsg(hab, &q);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        window_tree.expect_no_leaks();
        unsetenv("CORVEL_RESOURCE_DIR");
        AcctIniTest::TearDown();
    }

    fs::path dir_of(const FolderRecord* f)
    {
        std::string p = f->path;
        std::replace(p.begin(), p.end(), '\\', '/');
        return store / p;
    }

    MessageRecord* add(const std::string& name)
    {
        std::ofstream(dir_of(inbox) / name, std::ios::binary) << "From: Ann <ann@example.org>\nSubject: " << name
                                                               << "\n\nBody\n";
        return FolderAddMessage(inbox, inbox->path, name.c_str(), 0, 1);
    }

    void select(MessageRecord* m)
    {
        WinSendMsg(list, CM_SETRECORDEMPHASIS, MPFROMP(&m->core), MPFROM2SHORT(TRUE, CRA_SELECTED));
    }

    // The middle of a record's text in the tree.
    POINTL at(FolderRecord* f)
    {
        QUERYRECORDRECT q{sizeof q, &f->core, FALSE, CMA_TEXT};
        RECTL rc{};
        WinSendMsg(tree, CM_QUERYRECORDRECT, MPFROMP(&rc), MPFROMP(&q));
        return {(rc.xLeft + rc.xRight) / 2, (rc.yBottom + rc.yTop) / 2};
    }

    // Drags the record (with the selection when it is selected) with the operation and drops it
    // on folder f of the tree; the window that took it.
    void drag_to(MessageRecord* m, FolderRecord* f, ULONG op)
    {
        POINTL p = at(f);
        PmInputDragOver(tree, p.x, p.y, op);
        PmInputDrop(tree, p.x, p.y);
        OSWinInitMsgDrag(client, m);
    }

    // The file names folder.bag lists on disk.
    std::vector<std::string> bag(const FolderRecord* f)
    {
        std::vector<std::string> out;
        std::ifstream in(dir_of(f) / "folder.bag", std::ios::binary);
        for (std::string l; std::getline(in, l);)
        {
            std::vector<std::string> fields;
            size_t pos = 0, sep;
            while ((sep = l.find('\xDE', pos)) != std::string::npos)
            {
                fields.push_back(l.substr(pos, sep - pos));
                pos = sep + 1;
            }
            if (fields.size() > 10)
                out.push_back(fields[10]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<fs::path> message_files(const FolderRecord* f)
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_of(f)))
            if (e.path().extension() == ".msg" || e.path().extension() == ".MSG")
                out.push_back(e.path());
        return out;
    }

    bool has_file(const FolderRecord* f, const std::string& name) { return fs::exists(dir_of(f) / name); }
};

// A drag information record of one item per type, from source with the operation (the drag over
// answer needs no running drag).
struct FakeDrag
{
    PDRAGINFO pd = nullptr;
    FakeDrag(HWND source, USHORT op, std::vector<const char*> types)
    {
        pd = DrgAllocDraginfo((ULONG)types.size());
        for (size_t i = 0; i < types.size(); i++)
        {
            DRAGITEM it{};
            it.hwndItem = source;
            it.ulItemID = 0x1234 + i;
            it.hstrType = DrgAddStrHandle(types[i]);
            DrgSetDragitem(pd, &it, sizeof it, (ULONG)i);
        }
        pd->hwndSource = source;
        pd->usOperation = op;
    }
    ~FakeDrag()
    {
        DrgDeleteDraginfoStrHandles(pd);
        DrgFreeDraginfo(pd);
    }
};

TEST_F(MainWinDnd, DragOverTheTreeAnswers)
{
    HWND search = WinCreateWindow(client, WC_CONTAINER, "", 0, 0, 0, 10, 10, client, HWND_TOP, 600, nullptr, nullptr);
    struct Case
    {
        const char* what;
        PRECORDCORE target;
        HWND source;
        USHORT op;
        std::vector<const char*> types;
        USHORT indicator, operation;
    };
    g_readwin_search_results = search;
    const Case cases[] = {
        {"no record", nullptr, list, DO_DEFAULT, {"CORVEL_MESSAGE,Plain Text"}, DOR_NODROP, 0},
        {"account", &acct->core, list, DO_DEFAULT, {"CORVEL_MESSAGE,Plain Text"}, DOR_NODROP, 0},
        {"foreign source", &family->core, 0, DO_DEFAULT, {"CORVEL_MESSAGE"}, DOR_NODROP, 0},
        {"another window", &family->core, tree, DO_MOVE, {"CORVEL_MESSAGE"}, DOR_NODROP, 0},
        {"link", &family->core, list, DO_LINK, {"CORVEL_MESSAGE,Plain Text"}, DOR_NODROP, 0},
        {"bitmap", &family->core, list, DO_DEFAULT, {"CORVEL_MESSAGE", "Bitmap"}, DOR_NEVERDROP, 0},
        {"copy", &family->core, list, DO_COPY, {"CORVEL_MESSAGE,Plain Text"}, DOR_DROP, DO_COPY},
        {"default", &family->core, list, DO_DEFAULT, {"CORVEL_MESSAGE,Plain Text"}, DOR_DROP, DO_MOVE},
        {"move", &inbox->core, list, DO_MOVE, {"Plain Text"}, DOR_DROP, DO_MOVE},
        {"search results", &family->core, search, DO_DEFAULT, {"CORVEL_MESSAGE"}, DOR_DROP, DO_MOVE},
        {"news article", &family->core, 0, DO_COPY, {"TARVINE_ARTICLE"}, DOR_DROP, DO_COPY},
    };
    for (const Case& c : cases)
    {
        FakeDrag d(c.source, c.op, c.types);
        CNRDRAGINFO info{d.pd, c.target};
        MRESULT r = MainWinDragOverFolder(client, &info);
        EXPECT_EQ(SHORT1FROMMR(r), c.indicator) << c.what;
        EXPECT_EQ(SHORT2FROMMR(r), c.operation) << c.what;
    }
    g_readwin_search_results = 0;
    WinDestroyWindow(search);
}

TEST_F(MainWinDnd, DroppedOnAFolderTheMessagesMoveOrCopy)
{
    std::string n1(one->file_name), n2(two->file_name), n3(three->file_name);
    // Plain drag of a selection of two: both move, files and both indexes agree.
    select(one);
    select(two);
    drag_to(one, family, DO_DEFAULT);
    EXPECT_EQ(bag(inbox), std::vector<std::string>{n3});
    EXPECT_EQ(bag(family), (std::vector<std::string>{n1, n2}));
    EXPECT_FALSE(has_file(inbox, n1));
    EXPECT_TRUE(has_file(family, n1) && has_file(family, n2));
    EXPECT_EQ(one->folder, family);
    EXPECT_FALSE(one->core.flRecordAttr & CRA_SOURCE);

    // With Ctrl (copy) the message stays and a copy is filed.
    drag_to(three, family, DO_COPY);
    EXPECT_EQ(bag(inbox), std::vector<std::string>{n3});
    EXPECT_EQ(bag(family).size(), 3u);
    EXPECT_TRUE(has_file(inbox, n3));
    EXPECT_EQ(three->folder, inbox);
    EXPECT_NE(log_text().find("MainWinDropMsgDrag(01): leave"), std::string::npos);
}

TEST_F(MainWinDnd, DropsOntoTheSameFolderOrAnAccountAreRefused)
{
    UtilsBoxSetTestAnswer(1);
    drag_to(one, inbox, DO_DEFAULT);
    EXPECT_EQ(one->folder, inbox);
    EXPECT_NE(log_text().find("Message cannot be moved or copied into the same folder."), std::string::npos);
    EXPECT_EQ(inbox->total, 3u);

    // Over an account the tree takes nothing: the drag is given up.
    QUERYRECORDRECT q{sizeof q, &acct->core, FALSE, CMA_TEXT};
    RECTL rc{};
    WinSendMsg(tree, CM_QUERYRECORDRECT, MPFROMP(&rc), MPFROMP(&q));
    PmInputDrop(tree, (rc.xLeft + rc.xRight) / 2, (rc.yBottom + rc.yTop) / 2);
    OSWinInitMsgDrag(client, two);
    EXPECT_EQ(two->folder, inbox);
    EXPECT_FALSE(two->core.flRecordAttr & CRA_SOURCE);
}

TEST_F(MainWinDnd, ItemsOfAnotherProgramAreNeverTakenForRecords)
{
    // Another program's article over a folder: taken by the drag-over, refused at the drop with
    // the box, and its id (the address of a real record here) is not used.
    UtilsBoxSetTestAnswer(1);
    PMEXTDRAGITEM item{"TARVINE_ARTICLE", "<DRM_OS2FILE,DRF_TEXT>", "/tmp/", "x.msg", nullptr, 0, DO_COPYABLE};
    POINTL p = at(family);
    ASSERT_TRUE(PmInputExternalDragEnter(&item, 1));
    PmInputExternalDragOver(tree, p.x, p.y, DO_COPY);
    PmInputExternalDrop(tree, p.x, p.y);
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
        WinDispatchMsg(hab, &q);
    EXPECT_NE(log_text().find("Messages cannot be dragged between programs"), std::string::npos);
    EXPECT_EQ(bag(family).size(), 0u);

    // Source-side messages naming ids outside a drag of ours do nothing.
    for (uintptr_t id : {(uintptr_t)0xDEAD0, reinterpret_cast<uintptr_t>(one)})
        WinSendMsg(list, DM_ENDCONVERSATION, (MPARAM)id, MPFROMLONG(DMFL_TARGETSUCCESSFUL));
    fs::remove(dir_of(inbox) / (const char*)one->file_name);
    WinSendMsg(list, DM_ENDCONVERSATION, (MPARAM)one, MPFROMLONG(DMFL_TARGETSUCCESSFUL));
    EXPECT_EQ(inbox->total, 3u);
    EXPECT_EQ(one->folder, inbox);
}

TEST_F(MainWinDnd, SourceAnswersShredderPrinterAndFileFolders)
{
    std::string n1(one->file_name), n2(two->file_name);
    // The shredder with TRUEDEL on: gone for good, not into the Trash.
    acct->true_del = 1;
    select(one);
    PmInputDropDiscard();
    OSWinInitMsgDrag(client, one);
    EXPECT_EQ(bag(inbox).size(), 2u);
    EXPECT_FALSE(has_file(inbox, n1));
    EXPECT_TRUE(bag(acct->trash).empty());
    // TRUEDEL off: into the Trash.
    acct->true_del = 0;
    PmInputDropDiscard();
    OSWinInitMsgDrag(client, two);
    EXPECT_EQ(bag(acct->trash), std::vector<std::string>{n2});

    // A file folder that took the file away: the message goes for good; one that copied it
    // leaves the message.
    std::string n3(three->file_name);
    PmInputDropFiles(TRUE);
    OSWinInitMsgDrag(client, three);
    EXPECT_EQ(bag(inbox), std::vector<std::string>{n3});
    fs::rename(dir_of(inbox) / n3, store / "taken.msg");
    PmInputDropFiles(TRUE);
    OSWinInitMsgDrag(client, three);
    EXPECT_TRUE(bag(inbox).empty());
    EXPECT_TRUE(bag(acct->trash).size() == 1u);

    // A printer object: the messages go to the print command, the object prints nothing.
    MessageRecord* four = add("00000004.msg");
    FolderShowFolderMessages(inbox);
    cups_test::use_server((store / "no-cups.sock").c_str()); // the PDF queue alone
    PmInputDropPrint("Queue1");
    OSWinInitMsgDrag(client, four);
    cups_test::use_server(nullptr);
    EXPECT_FALSE(four->core.flRecordAttr & CRA_SOURCE);
    // The print command looked for the object's queue by its name.
    EXPECT_NE(log_text().find("print_select_printer: no queue [Queue1]"), std::string::npos) << log_text();
}

TEST_F(MainWinDnd, DragListKeepsItemOrderAndTakesTheEmphasisOff)
{
    MessageList* got = nullptr;
    struct Catch
    {
        static MRESULT EXPENTRY proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
        {
            if (msg == DM_DRAGOVER)
                return MRFROM2SHORT(DOR_DROP, DO_COPY);
            if (msg == DM_DROP)
            {
                *result() = MainWinDragList(0, static_cast<PDRAGINFO>(PVOIDFROMMP(mp1)));
                DrgFreeDraginfo(static_cast<PDRAGINFO>(PVOIDFROMMP(mp1)));
                return 0;
            }
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        }
        static MessageList** result()
        {
            static MessageList* r = nullptr;
            return &r;
        }
    };
    WinRegisterClass(hab, "DndCatch", Catch::proc, 0, 0);
    HWND target = WinCreateWindow(client, "DndCatch", "", WS_VISIBLE, 600, 500, 50, 50, client, HWND_TOP, 900, nullptr,
                                  nullptr);
    for (MessageRecord* m : {one, two, three})
        select(m);
    PmInputDrop(target, 5, 5);
    OSWinInitMsgDrag(client, two);
    got = *Catch::result();
    std::vector<MessageRecord*> recs;
    std::vector<int> numbers;
    for (MessageList* e = got; e; e = e->next)
    {
        recs.push_back(e->record);
        numbers.push_back(e->number);
        EXPECT_FALSE(e->record->core.flRecordAttr & CRA_SOURCE);
    }
    EXPECT_EQ(recs, (std::vector<MessageRecord*>{one, two, three}));
    EXPECT_EQ(numbers, (std::vector<int>{3, 2, 3}));
    MessageFreeList(got);
    WinDestroyWindow(target);
}

int g_compositions = 0;
HWND count_composition(AcctRecord*, CompRequest* req)
{
    g_compositions += req->to && req->to->address && !std::strcmp(req->to->address, "kim@example.org");
    return 0;
}

TEST_F(MainWinDnd, HandOverCommandsAndOpenedMessageFiles)
{
    // 32111: the mailto request reaches the composition entry point.
    MessageSetCompOpenFn(count_composition);
    spill(store / CMDLINE_MAILTO_FILE, "kim@example.org?subject=Hello\n");
    WinSendMsg(client, WM_COMMAND, MPFROM2SHORT(32111, 1), MPVOID);
    MessageSetCompOpenFn(nullptr);
    EXPECT_EQ(g_compositions, 1);
    EXPECT_FALSE(fs::exists(store / CMDLINE_MAILTO_FILE));

    // 32112 without CMDLINE.EXT does nothing; with it the named file is copied into the scratch
    // folder and shown, and CMDLINE.EXT goes.
    FolderRecord* scratch = acct->transient ? acct->transient : acct->trash;
    uint32_t before = scratch->total;
    WinSendMsg(client, WM_COMMAND, MPFROM2SHORT(32112, 1), MPVOID);
    EXPECT_EQ(scratch->total, before);
    spill(store / "outside.eml", "From: Ann <ann@example.org>\nSubject: Outside\n\nBody\n");
    spill(store / CMDLINE_MSG_FILE, (store / "outside.eml").string() + "\n");
    g_acct_default = acct;
    WinSendMsg(client, WM_COMMAND, MPFROM2SHORT(32112, 1), MPVOID);
    g_acct_default = nullptr;
    EXPECT_FALSE(fs::exists(store / CMDLINE_MSG_FILE));
    EXPECT_EQ(scratch->total, before + 1);
    EXPECT_EQ(message_files(scratch).size(), 1u);
    EXPECT_TRUE(fs::exists(store / "outside.eml"));

    // An attached message that cannot be decoded (its message file is gone) leaves no file in
    // the scratch folder.
    fs::remove(dir_of(inbox) / (const char*)one->file_name);
    AttachInfo* info = AssocAttachInfoCreate(nullptr);
    Rfc822Open(one, info);
    AssocAttachInfoFree(info);
    EXPECT_EQ(message_files(scratch).size(), 1u);
    EXPECT_EQ(scratch->total, before + 1);
}

} // namespace
