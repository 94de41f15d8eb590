// Dragging messages out of the message list: the drag items and the source emphasis.
#include "../store/list_fixture.h"

#include "core/cmdline.h"
#include "platform/pm/pm_drag.h"
#include "ui/cnrrec_drag.h"

namespace {

struct DroppedItem
{
    uintptr_t id;
    HWND window;
    std::string type, rmf, container, source, target;
    USHORT ops;
};

// Lives for the whole test run and is only appended to by tree_proc, so SetUp must clear it before
// each test.
std::vector<DroppedItem>& dropped()
{
    static std::vector<DroppedItem> items;
    return items;
}

// The tree's former window procedure. tree_proc passes it every message except DM_DRAGOVER and
// DM_DROP, so the tree otherwise behaves as before.
PFNWP g_tree_proc = nullptr;

std::string str(HSTR h)
{
    std::string s(DrgQueryStrNameLen(h), '\0');
    DrgQueryStrName(h, (ULONG)s.size() + 1, s.data());
    return s;
}

// The folder tree takes every drop and notes its items.
MRESULT EXPENTRY tree_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == DM_DRAGOVER)
        return MRFROM2SHORT(DOR_DROP, DO_MOVE);
    if (msg == DM_DROP)
    {
        auto pd = static_cast<PDRAGINFO>(PVOIDFROMMP(mp1));
        DrgAccessDraginfo(pd);
        for (ULONG i = 0, n = DrgQueryDragitemCount(pd); i < n; i++)
        {
            DRAGITEM it{};
            // The item is copied, but its strings are still handles; they are resolved here
            // because the tests look at them after the drag information has been freed.
            DrgQueryDragitem(pd, sizeof it, &it, i);
            dropped().push_back({it.ulItemID, it.hwndItem, str(it.hstrType), str(it.hstrRMF), str(it.hstrContainerName),
                                 str(it.hstrSourceName), str(it.hstrTargetName), it.fsSupportedOps});
        }
        DrgFreeDraginfo(pd);
        return 0;
    }
    return g_tree_proc(hwnd, msg, mp1, mp2);
}

class DragTest : public ListTest
{
protected:
    FolderRecord* inbox = nullptr;
    MessageRecord *one = nullptr, *two = nullptr, *three = nullptr;
    char* saved_store = nullptr;

    void SetUp() override
    {
        ListTest::SetUp();
        dropped().clear();
        // The global pointer is aimed at a literal, which must be neither written nor freed.
        // TearDown puts the old pointer back before the base fixture's teardown runs.
        saved_store = g_dirs.mailstor;
        g_dirs.mailstor = const_cast<char*>("/mail/store");
        inbox = acct->inbox;
        one = add(inbox, "m1.msg", "Re: a/b*c?");
        two = add(inbox, "m2.msg", std::string(80, 'x'));
        three = add(inbox, "m3.msg", "Third");
        ASSERT_TRUE(one && two && three);
        show({one, two, three});
        g_folder_current = inbox;
        g_tree_proc = WinSubclassWindow(tree, tree_proc);
    }

    void TearDown() override
    {
        g_dirs.mailstor = saved_store;
        // The record array outlives the drag, so it is freed here. Pointer and count are reset
        // together, or the next test could read freed memory.
        std::free(g_oswin_drag_records);
        g_oswin_drag_records = nullptr;
        g_oswin_drag_count = 0;
        ListTest::TearDown();
    }

    // Selection is held twice, as emphasis in the container and in the folder's selection tree;
    // both are set so that they agree.
    void select(MessageRecord* m)
    {
        UtilsRecordSetEmphasis(UTILS_CNR_MESSAGES, list, PmRecordCore(&m->core), CRA_SELECTED, 1);
        rbt_insert(inbox->selection, m);
    }
};

TEST_F(DragTest, SelectedMessagesBecomeFileItems)
{
    select(one);
    select(two);
    ASSERT_TRUE(one->core.flRecordAttr & CRA_SELECTED);
    PmInputDrop(tree, 10, 10);
    OSWinInitMsgDrag(client, one);

    ASSERT_EQ(dropped().size(), 2u);
    // The expected target names come from the subjects. The colon, slash, star and question mark
    // each become an underscore while the blank stays, giving Re_ a_b_c_.msg, and the 80 x are cut
    // to 75 before .msg is added.
    const std::string container = "/mail/store\\" + std::string(inbox->path) + "\\";
    const DroppedItem want[] = {
        {(uintptr_t)one, list, "CORVEL_MESSAGE,Plain Text", "(DRM_OS2FILE,DRM_DISCARD,DRM_PRINT,DRM_CORVEL)X(DRF_TEXT)",
         container, "m1.msg", "Re_ a_b_c_.msg", DO_COPYABLE | DO_MOVEABLE},
        {(uintptr_t)two, list, "CORVEL_MESSAGE,Plain Text", "(DRM_OS2FILE,DRM_DISCARD,DRM_PRINT,DRM_CORVEL)X(DRF_TEXT)",
         container, "m2.msg", std::string(75, 'x') + ".msg", DO_COPYABLE | DO_MOVEABLE},
    };
    for (int i = 0; i < 2; i++)
    {
        const DroppedItem& got = dropped()[i];
        EXPECT_EQ(got.id, want[i].id) << i;
        EXPECT_EQ(got.window, want[i].window) << i;
        EXPECT_EQ(got.type, want[i].type) << i;
        EXPECT_EQ(got.rmf, want[i].rmf) << i;
        EXPECT_EQ(got.container, want[i].container) << i;
        EXPECT_EQ(got.source, want[i].source) << i;
        EXPECT_EQ(got.target, want[i].target) << i;
        EXPECT_EQ(got.ops, want[i].ops) << i;
    }
    ASSERT_EQ(g_oswin_drag_count, 2);
    EXPECT_EQ(g_oswin_drag_records[0], one);
    EXPECT_EQ(g_oswin_drag_records[1], two);
    // The items carry source emphasis while the drop is handled.
    EXPECT_TRUE(one->core.flRecordAttr & CRA_SOURCE);
    EXPECT_FALSE(three->core.flRecordAttr & CRA_SOURCE);
    EXPECT_NE(log_text().find("OSWinInitMsgDrag: Dropped on Accounts/Folder"), std::string::npos);
}

TEST_F(DragTest, UnselectedRecordDragsAloneAndAGivenUpDragClearsEmphasis)
{
    select(one);
    // Nothing takes it: the drag is given up once the input is used up.
    OSWinInitMsgDrag(client, three);
    EXPECT_TRUE(dropped().empty());
    ASSERT_EQ(g_oswin_drag_count, 1);
    EXPECT_EQ(g_oswin_drag_records[0], three);
    // A drag that is given up takes its source emphasis off again, whereas after a completed drop
    // the emphasis is still set on return.
    EXPECT_FALSE(three->core.flRecordAttr & CRA_SOURCE);
    EXPECT_FALSE(one->core.flRecordAttr & CRA_SOURCE);

    // No record: nothing happens.
    OSWinInitMsgDrag(client, nullptr);
    // The count is still 1 from the drag before: a null record leaves the earlier array and count
    // untouched.
    EXPECT_EQ(g_oswin_drag_count, 1);
    EXPECT_NE(log_text().find("OSWinInitMsgDrag: DragDrop did not complete for [1] items"), std::string::npos);
}

TEST(DragName, TargetNames)
{
    // A null subject gives the bare extension, just like an empty one. The last literal is split
    // before its final e, which is a hex digit and would otherwise be read as part of the escape.
    const std::pair<const char*, std::string> cases[] = {
        {"Re: a/b*c?", "Re_ a_b_c_.msg"},
        {"", ".msg"},
        {nullptr, ".msg"},
        {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e.msg"},
    };
    for (const auto& [subject, name] : cases)
        EXPECT_EQ(oswin_drag_target_name(subject), name) << (subject ? subject : "(null)");
    std::string wide;
    for (int i = 0; i < 80; i++)
        wide += "\xc3\xa9";
    // The limit counts characters, not bytes: each of these takes two bytes in UTF-8, so 160 bytes
    // are cut to 150. A cut at 75 bytes would split the 38th character in half.
    std::string cut;
    for (int i = 0; i < 75; i++)
        cut += "\xc3\xa9";
    EXPECT_EQ(oswin_drag_target_name(wide.c_str()), cut + ".msg");
}

} // namespace
