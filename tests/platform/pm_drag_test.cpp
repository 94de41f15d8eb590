// Direct manipulation: string handles, drag information and items, type and rendering tests,
// a drag between windows of two threads, refused and given-up drags, the desktop's objects and
// a container as the target.
#include <atomic>
#include <cstring>

#include "platform/pm/container_internal.h"
#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

using Strings = std::vector<std::string>;

// Goes through a 256-byte buffer, so a longer text comes back cut to 255 characters. The handle is
// borrowed: its reference count stays as it was.
std::string str(HSTR h)
{
    char buf[256];
    DrgQueryStrName(h, sizeof buf, buf);
    return buf;
}

// A drag of n message items as the message list makes it.
PDRAGINFO message_drag(HWND source, ULONG n)
{
    // The caller owns the result and gives it back in two steps, first
    // DrgDeleteDraginfoStrHandles, then DrgFreeDraginfo. n must not be 0, since the allocation
    // then returns null.
    PDRAGINFO pd = DrgAllocDraginfo(n);
    for (ULONG i = 0; i < n; i++)
    {
        DRAGITEM it{};
        it.hwndItem = source;
        // The ids start at 0x1000, which is 4096 in decimal, so the first two items show up in the
        // logs as "source:end 4096" and "source:end 4097".
        it.ulItemID = 0x1000 + i;
        // Each item adds its own reference even where the text is the same for all of them. Equal
        // texts share one counted handle, so the later delete of each item's strings matches the
        // adds made here.
        it.hstrType = DrgAddStrHandle("CORVEL_MESSAGE,Plain Text");
        it.hstrRMF = DrgAddStrHandle("(DRM_OS2FILE,DRM_DISCARD,DRM_PRINT,DRM_CORVEL)X(DRF_TEXT)");
        it.hstrContainerName = DrgAddStrHandle("/mail/inbox/");
        it.hstrSourceName = DrgAddStrHandle(("m" + std::to_string(i) + ".msg").c_str());
        it.hstrTargetName = DrgAddStrHandle(("Subject " + std::to_string(i) + ".msg").c_str());
        it.fsSupportedOps = DO_COPYABLE | DO_MOVEABLE;
        EXPECT_TRUE(DrgSetDragitem(pd, &it, sizeof it, i));
    }
    return pd;
}

// Names of the drag messages (and what they carried) a window got, as "tag:MSG detail".
class DragLog
{
public:
    // Handlers call this on the threads of their windows while the test thread may be in take(),
    // hence the lock.
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m_);
        v_.push_back(s);
    }
    // Empties the log as it reads it, so each call returns what came since the one before and a
    // test can check one drag at a time.
    Strings take()
    {
        std::lock_guard<std::mutex> g(m_);
        Strings out;
        out.swap(v_);
        return out;
    }

private:
    std::mutex m_;
    Strings v_;
};

// An operation without a name here is printed as its number, so an unexpected value still shows in
// a failed comparison.
std::string op_name(USHORT op)
{
    switch (op)
    {
    case DO_DEFAULT:
        return "default";
    case DO_COPY:
        return "copy";
    case DO_MOVE:
        return "move";
    case DO_LINK:
        return "link";
    default:
        return std::to_string(op);
    }
}

// A target that takes messages (answering with op) and records what it saw.
Handler target_handler(DragLog* log, const std::string& tag, USHORT indicator, USHORT op)
{
    // Captures by value because the handler outlives this call. The log is held as a bare pointer,
    // so it must live longer than the window that uses the handler.
    return [=](HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r) {
        auto* pd = static_cast<PDRAGINFO>(mp1);
        switch (msg)
        {
        case DM_DRAGOVER:
            // The two halves of mp2 are read as signed, so a position left of or below the
            // desktop's origin prints as a negative number. They are desktop coordinates: 5,6 in a
            // window placed at 300,50 is logged as 305,56.
            log->add(tag + ":over " + op_name(pd->usOperation) + " " + std::to_string((SHORT)SHORT1FROMMP(mp2)) +
                     "," + std::to_string((SHORT)SHORT2FROMMP(mp2)));
            *r = MRFROM2SHORT(indicator, op);
            return true;
        case DM_DRAGLEAVE:
            log->add(tag + ":leave");
            return true;
        case DM_DROP: {
            // Takes a share of the drag information before its items are read. The DrgFreeDraginfo
            // at the end of this case gives that share back and leaves the source's own in place.
            EXPECT_TRUE(DrgAccessDraginfo(pd));
            // The thread id goes into the entry so that a test can prove the drop ran on the
            // thread that owns the target window.
            std::string s = tag + ":drop " + op_name(pd->usOperation) + " tid " + std::to_string(PlatThreadId());
            for (ULONG i = 0; i < DrgQueryDragitemCount(pd); i++)
            {
                PDRAGITEM it = DrgQueryDragitemPtr(pd, i);
                // One item reads as [type|renderings|folder and name|flags]. The flags are T for a
                // type the target knows and R for a file it can take as text, each "-" when the
                // check fails. A message item therefore ends in "|TR]".
                s += " [" + str(it->hstrType) + "|" + str(it->hstrRMF) + "|" + str(it->hstrContainerName) +
                     str(it->hstrSourceName) + "|" + (DrgVerifyType(it, "CORVEL_MESSAGE,TARVINE_ARTICLE") ? "T" : "-") +
                     (DrgVerifyRMF(it, "DRM_OS2FILE", "DRF_TEXT") ? "R" : "-") + "]";
            }
            // Logged before the conversations end, so the drop stands ahead of the "source:end"
            // entries it causes.
            log->add(s);
            // Done with each item: the source hears of it while it waits in the drag.
            for (ULONG i = 0; i < DrgQueryDragitemCount(pd); i++)
            {
                PDRAGITEM it = DrgQueryDragitemPtr(pd, i);
                DrgSendTransferMsg(it->hwndItem, DM_ENDCONVERSATION, (MPARAM)it->ulItemID,
                                   MPFROMLONG(DMFL_TARGETSUCCESSFUL));
            }
            DrgFreeDraginfo(pd);
            return true;
        }
        default:
            return false;
        }
    };
}

// The source side: the conversation's end and the desktop objects' requests.
Handler source_handler(DragLog* log)
{
    return [=](HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r) {
        switch (msg)
        {
        case DM_ENDCONVERSATION:
            // Logs the item id and then the result flag. The target's DMFL_TARGETSUCCESSFUL shows
            // as 1.
            log->add("source:end " + std::to_string((uintptr_t)mp1) + " " + std::to_string(LONGFROMMP(mp2)));
            return true;
        case DM_DISCARDOBJECT:
            // Here mp1 carries the whole drag information, not one item's id as in
            // DM_ENDCONVERSATION, so the count covers all the items of the drag.
            log->add("source:discard " + std::to_string(DrgQueryDragitemCount((PDRAGINFO)mp1)));
            *r = MRFROMLONG(DRR_ABORT);
            return true;
        case DM_PRINTOBJECT:
            log->add(std::string("source:print ") + static_cast<PPRINTDEST>(mp2)->pszPrinter);
            *r = MRFROMLONG(DRR_ABORT);
            return true;
        default:
            return false;
        }
    };
}

class PmDrag : public PmFixture
{
protected:
    // The size is fixed at 100 by 100, so windows placed 100 apart do not overlap. The origin
    // matters to the tests: it is added to the window positions they give as input.
    HWND window(const Handler& h, LONG x = 0, LONG y = 0)
    {
        HWND w = make_fn(h);
        WinSetWindowPos(w, HWND_TOP, x, y, 100, 100, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        return w;
    }
    // Shared by the source and target handlers of a test, so one list shows the order of events
    // across windows and threads.
    DragLog log;
};

TEST_F(PmDrag, StringHandles)
{
    HSTR a = DrgAddStrHandle("Plain Text");
    HSTR b = DrgAddStrHandle("Plain Text");
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a, b); // the same text shares its handle
    EXPECT_EQ(DrgQueryStrNameLen(a), 10u);
    // Room for five characters and the closing zero. The returned length, 5, counts the characters
    // without the zero.
    char small[6];
    EXPECT_EQ(DrgQueryStrName(a, sizeof small, small), 5u);
    EXPECT_STREQ(small, "Plain");
    EXPECT_TRUE(DrgDeleteStrHandle(a));
    EXPECT_EQ(str(b), "Plain Text"); // one reference left
    EXPECT_TRUE(DrgDeleteStrHandle(b));
    // With the second reference gone the text is gone too. A dead handle has length 0 and a
    // further delete reports failure.
    EXPECT_EQ(DrgQueryStrNameLen(a), 0u);
    EXPECT_FALSE(DrgDeleteStrHandle(a));
    EXPECT_EQ(DrgAddStrHandle(nullptr), 0u);
}

TEST_F(PmDrag, InformationAndItems)
{
    EXPECT_EQ(DrgAllocDraginfo(0), nullptr);
    HWND src = make();
    PDRAGINFO pd = message_drag(src, 3);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->cditem, 3);
    EXPECT_EQ(pd->usOperation, DO_DEFAULT);
    EXPECT_EQ(DrgQueryDragitemCount(pd), 3u);
    DRAGITEM it{};
    EXPECT_TRUE(DrgQueryDragitem(pd, sizeof it, &it, 2));
    EXPECT_EQ(it.ulItemID, 0x1002u);
    EXPECT_EQ(str(it.hstrSourceName), "m2.msg");
    // Three items have the indexes 0 to 2, so 3 is the first one out of range.
    EXPECT_FALSE(DrgQueryDragitem(pd, sizeof it, &it, 3));
    // A size even one byte short of a DRAGITEM is refused, and the item in the record stays as it
    // was.
    EXPECT_FALSE(DrgSetDragitem(pd, &it, sizeof it - 1, 0));
    EXPECT_EQ(DrgQueryDragitemPtr(pd, 3), nullptr);

    struct TypeCase
    {
        const char* want;
        BOOL any;
        BOOL first;
    };
    // The item's types are "CORVEL_MESSAGE,Plain Text". DrgVerifyType accepts a match between any
    // wanted type and any of these, while DrgVerifyTrueType looks at the item's first type alone.
    // "Plain Text" thus passes the one and fails the other. "CORVEL" fails both because whole
    // names are compared, not beginnings.
    PDRAGITEM p = DrgQueryDragitemPtr(pd, 0);
    for (const TypeCase& c : {TypeCase{"CORVEL_MESSAGE", TRUE, TRUE}, TypeCase{"Plain Text", TRUE, FALSE},
                              TypeCase{"TARVINE_ARTICLE,Plain Text", TRUE, FALSE}, TypeCase{"Bitmap", FALSE, FALSE},
                              TypeCase{"CORVEL", FALSE, FALSE}})
    {
        EXPECT_EQ(DrgVerifyType(p, c.want), c.any) << c.want;
        EXPECT_EQ(DrgVerifyTrueType(p, c.want), c.first) << c.want;
    }
    struct RmfCase
    {
        const char* mech;
        const char* fmt;
        BOOL ok;
    };
    // The rendering string is a product: each of its four mechanisms pairs with DRF_TEXT. A null
    // mechanism or format leaves that half of the pair unchecked.
    for (const RmfCase& c : {RmfCase{"DRM_OS2FILE", "DRF_TEXT", TRUE}, RmfCase{"DRM_PRINT", "DRF_TEXT", TRUE},
                             RmfCase{"DRM_CORVEL", nullptr, TRUE}, RmfCase{nullptr, "DRF_TEXT", TRUE},
                             RmfCase{"DRM_OS2FILE", "DRF_UNKNOWN", FALSE}, RmfCase{"DRM_EXTERNAL", nullptr, FALSE}})
        EXPECT_EQ(DrgVerifyRMF(p, c.mech, c.fmt), c.ok) << (c.mech ? c.mech : "-") << (c.fmt ? c.fmt : "-");
    // The native rendering is the first pair of the product. DRM_PRINT with DRF_TEXT is a valid
    // pair of this item too, but it is not the native one.
    EXPECT_TRUE(DrgVerifyNativeRMF(p, "<DRM_OS2FILE,DRF_TEXT>"));
    EXPECT_FALSE(DrgVerifyNativeRMF(p, "<DRM_PRINT,DRF_TEXT>"));
    // Pairs, spaces and products side by side.
    it.hstrRMF = DrgAddStrHandle("<DRM_EXTERNAL, DRF_UNKNOWN>, (DRM_OS2FILE,DRM_LIBRARY) x (DRF_UNKNOWN)");
    EXPECT_TRUE(DrgVerifyRMF(&it, "DRM_EXTERNAL", "DRF_UNKNOWN"));
    EXPECT_TRUE(DrgVerifyRMF(&it, "DRM_LIBRARY", "DRF_UNKNOWN"));
    // Both names occur in strings of this test, but DRF_TEXT is not among the formats of this one,
    // so the pair fails.
    EXPECT_FALSE(DrgVerifyRMF(&it, "DRM_LIBRARY", "DRF_TEXT"));
    // The local copy had its own rendering handle put in. The record still holds the original one,
    // which the call below releases.
    DrgDeleteStrHandle(it.hstrRMF);

    // Strings go before the record, because their handles are read from its items. p points into
    // the record and may be used until DrgFreeDraginfo.
    EXPECT_TRUE(DrgDeleteDraginfoStrHandles(pd));
    EXPECT_EQ(DrgQueryStrNameLen(p->hstrSourceName), 0u);
    EXPECT_TRUE(DrgFreeDraginfo(pd));
    // A freed record fails harmlessly.
    EXPECT_FALSE(DrgAccessDraginfo(pd));
    EXPECT_FALSE(DrgFreeDraginfo(pd));
    EXPECT_EQ(DrgQueryDragitemCount(pd), 0u);
    // A drag with a dead record does not start: it returns no window and leaves the reason in the
    // last error.
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), 0u);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_DRAGINFO);
}

// The source and the target run on threads of their own: the target sees drag-over and drop
// on its thread, with the items' types and renderings, and ends the conversation with the source.
TEST_F(PmDrag, BetweenThreads)
{
    // A plain variable is enough: the source thread writes it before it sets done, and the test
    // reads it after it has seen done.
    HWND result = 0;
    std::atomic<bool> done{false};
    HWND never = 0;
    // The windows are made inside the callback so that they belong to the new thread and get their
    // messages there.
    LoopThread target_thread([&] {
        never = make_fn({}); // answers with WinDefWindowProc: never
        WinSetWindowPos(never, HWND_TOP, 200, 0, 100, 100, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        HWND t = make_fn(target_handler(&log, "target", DOR_DROP, DO_MOVE));
        WinSetWindowPos(t, HWND_TOP, 300, 50, 100, 100, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        return t;
    });
    HWND target = target_thread.hwnd;
    Handler src = source_handler(&log);
    LoopThread source_thread([&] {
        return make_fn([&, src](HWND h, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r) {
            // DrgDrag runs inside this message and returns when the drag is over. Meanwhile the
            // target's DM_ENDCONVERSATION comes back into this same handler, which passes it on to
            // src below.
            if (msg == WM_BEGINDRAG)
            {
                PDRAGINFO pd = message_drag(h, 2);
                DRAGIMAGE img{sizeof(DRAGIMAGE), 0, 16, 16, 16, DRG_ICON | DRG_STRETCH, 0, 0};
                result = DrgDrag(h, pd, &img, 1, VK_BUTTON2, nullptr);
                log.add("source:result tid " + std::to_string(PlatThreadId()));
                DrgDeleteDraginfoStrHandles(pd);
                DrgFreeDraginfo(pd);
                // Set last, after the result, the log entry and the release of the record, since
                // the test goes on as soon as it sees it.
                done = true;
                return true;
            }
            return src(h, msg, mp1, mp2, r);
        });
    });
    // The user's moves, given before the drag starts (nobody moves the pointer headless).
    EXPECT_TRUE(PmInputDragOver(never, 10, 10, DO_COPY));
    EXPECT_TRUE(PmInputDragOver(target, 5, 6, DO_MOVE));
    EXPECT_TRUE(PmInputDrop(target, 5, 6));
    PmInputMouse(source_thread.hwnd, WM_BEGINDRAG, 1, 1, 0);
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    EXPECT_EQ(result, target);
    const std::string item = "CORVEL_MESSAGE,Plain Text|(DRM_OS2FILE,DRM_DISCARD,DRM_PRINT,DRM_CORVEL)X(DRF_TEXT)|"
                             "/mail/inbox/";
    // The order is the point: drag-over, drop, one end for each item (0x1000 and 0x1001), and only
    // then the return of DrgDrag. The window "never" does not write to this log, so its messages
    // are counted through rec() below.
    EXPECT_EQ(log.take(), (Strings{"target:over move 305,56", "target:drop move tid " + std::to_string(target_thread.tid) +
                                                                   " [" + item + "m0.msg|TR] [" + item + "m1.msg|TR]",
                                   "source:end 4096 1", "source:end 4097 1",
                                   "source:result tid " + std::to_string(source_thread.tid)}));
    // The window that never takes a drop heard of the pointer too, and of its leaving.
    EXPECT_EQ(rec().count(never, DM_DRAGOVER), 1u);
    EXPECT_EQ(rec().count(never, DM_DRAGLEAVE), 1u);
}

TEST_F(PmDrag, RefusedAndGivenUp)
{
    HWND src = window(source_handler(&log));
    HWND no = window(target_handler(&log, "no", DOR_NODROP, 0), 100, 0);
    HWND yes = window(target_handler(&log, "yes", DOR_DROP, DO_COPY), 200, 0);
    // One record serves all the drags of this test, because DrgDrag does not free it.
    PDRAGINFO pd = message_drag(src, 1);
    // Dropped where it is not taken: only a leave.
    PmInputDragOver(no, 1, 2, DO_DEFAULT);
    PmInputDrop(no, 1, 2);
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), 0u);
    EXPECT_EQ(log.take(), (Strings{"no:over default 101,2", "no:leave"}));
    // Given up over a window that would take it.
    PmInputDragOver(yes, 3, 3, DO_COPY);
    PmInputDragCancel();
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), 0u);
    EXPECT_EQ(log.take(), (Strings{"yes:over copy 203,3", "yes:leave"}));
    // A drop without a drag-over there first asks the window before dropping.
    PmInputDragOver(no, 1, 1, DO_COPY);
    PmInputDrop(yes, 4, 4);
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), yes);
    Strings got = log.take();
    // Stops here on a wrong count, as the lines below index the list.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "no:over copy 101,1");
    EXPECT_EQ(got[1], "no:leave");
    EXPECT_EQ(got[2], "yes:over copy 204,4");
    // "yes:drop copy" is 13 characters long. The rest of the entry, the thread id and the items,
    // is left out of the comparison.
    EXPECT_EQ(got[3].substr(0, 13), "yes:drop copy");
    EXPECT_EQ(got[4], "source:end 4096 1");
    // Nothing given: the drag ends at once.
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), 0u);
    EXPECT_TRUE(log.take().empty());
    DrgDeleteDraginfoStrHandles(pd);
    // The target has freed its share after the drop, yet this still succeeds: the source's share
    // was untouched. It was the last one, so the access below fails.
    EXPECT_TRUE(DrgFreeDraginfo(pd));
    EXPECT_FALSE(DrgAccessDraginfo(pd));
}

TEST_F(PmDrag, DesktopObjects)
{
    HWND src = window(source_handler(&log));
    PDRAGINFO pd = message_drag(src, 2);
    PmInputDropDiscard();
    // The source answers the discard and print requests with DRR_ABORT, and the drag still reports
    // the desktop as its target.
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), HWND_DESKTOP);
    PmInputDropPrint("LASERQ");
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), HWND_DESKTOP);
    PmInputDropFiles(TRUE);
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), HWND_DESKTOP);
    PmInputDropFiles(FALSE);
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), 0u);
    // Discard and print are asked once for the whole drag and send no ends. Files dropped with
    // TRUE end each item with flag 1, and with FALSE they end each with flag 2 while DrgDrag
    // returns 0.
    EXPECT_EQ(log.take(), (Strings{"source:discard 2", "source:print LASERQ", "source:end 4096 1",
                                   "source:end 4097 1", "source:end 4096 2", "source:end 4097 2"}));
    DrgDeleteDraginfoStrHandles(pd);
    DrgFreeDraginfo(pd);
}

// A container as the target: its owner hears of the record under the pointer and answers.
TEST_F(PmDrag, ContainerTarget)
{
    Strings events;
    PRECORDCORE r = nullptr;
    // Whether the record shows target emphasis while the drag is with the owner.
    auto target = [&] { return r && (r->flRecordAttr & CRA_TARGET) ? " (target)" : ""; };
    // Inside this handler r is the message result and hides the record of the same name. The
    // target() helper was made outside and still sees the record.
    HWND owner = make_fn([&](HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r) {
        if (msg != WM_CONTROL)
            return false;
        auto* di = static_cast<PCNRDRAGINFO>(mp2);
        std::string rec = di->pRecord ? di->pRecord->pszText : "none";
        switch (SHORT2FROMMP(mp1))
        {
        case CN_DRAGOVER:
            events.push_back("over " + rec + " " + op_name(di->pDragInfo->usOperation));
            *r = di->pRecord ? MRFROM2SHORT(DOR_DROP, DO_COPY) : MRFROM2SHORT(DOR_NODROP, 0);
            return true;
        case CN_DRAGLEAVE:
            events.push_back(std::string("leave") + target());
            return true;
        case CN_DROP:
            events.push_back("drop " + rec + " " + std::to_string(DrgQueryDragitemCount(di->pDragInfo)) + target());
            // Gives back the share that came with the drop. The source's own remains, and the same
            // record is dragged again below.
            DrgFreeDraginfo(di->pDragInfo);
            return true;
        default:
            return false;
        }
    });
    WinSetWindowPos(owner, HWND_TOP, 0, 0, 400, 400, SWP_SIZE | SWP_SHOW);
    // The container has the owner window as both parent and owner, so its WM_CONTROL notifications
    // arrive in the handler above.
    HWND cnr = WinCreateWindow(owner, WC_CONTAINER, "", WS_VISIBLE, 0, 0, 300, 300, owner, HWND_TOP, 100,
                               nullptr, nullptr);
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_DETAIL;
    WinSendMsg(cnr, CM_SETCNRINFO, &ci, MPFROMLONG(CMA_FLWINDOWATTR));
    r = (PRECORDCORE)WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(0), MPFROMLONG(1));
    ASSERT_NE(r, nullptr);
    // The record points straight at this array, so it has to outlive the record's use by the
    // container and by the handler.
    char name[] = "Inbox";
    r->pszIcon = r->pszText = r->pszName = r->pszTree = name;
    RECORDINSERT ri{sizeof ri, (PRECORDCORE)CMA_END, nullptr, TRUE, CMA_TOP, 1};
    WinSendMsg(cnr, CM_INSERTRECORD, r, &ri);
    RECTL rc;
    QUERYRECORDRECT q{sizeof q, r, FALSE, CMA_TEXT};
    ASSERT_TRUE(WinSendMsg(cnr, CM_QUERYRECORDRECT, &rc, &q));
    // The middle of the text rectangle is sure to hit the record, whatever the font and row
    // height.
    LONG x = (rc.xLeft + rc.xRight) / 2, y = (rc.yBottom + rc.yTop) / 2;

    HWND src = window(source_handler(&log), 0, 0);
    PDRAGINFO pd = message_drag(src, 2);
    PmInputDragOver(cnr, 5, 2, DO_DEFAULT); // below the record
    PmInputDragOver(cnr, x, y, DO_COPY);
    PmInputDrop(cnr, x, y);
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), cnr);
    // Moving from empty space onto the record gives no leave, as the pointer stays in the same
    // container. The record still has its target emphasis when the owner gets the drop, and has
    // lost it once the drag returns.
    EXPECT_EQ(events, (Strings{"over none default", "over Inbox copy", "drop Inbox 2 (target)"}));
    EXPECT_FALSE(r->flRecordAttr & CRA_TARGET);
    events.clear();
    PmInputDragOver(cnr, x, y, DO_MOVE);
    // Moving on to another window makes the container send its leave. No drop follows, so the drag
    // returns 0.
    PmInputDragOver(src, 1, 1, DO_MOVE);
    EXPECT_EQ(DrgDrag(src, pd, nullptr, 0, VK_BUTTON2, nullptr), 0u);
    EXPECT_EQ(events, (Strings{"over Inbox move", "leave (target)"}));
    EXPECT_FALSE(r->flRecordAttr & CRA_TARGET);
    DrgDeleteDraginfoStrHandles(pd);
    DrgFreeDraginfo(pd);
}

} // namespace

namespace {

// Files a file manager drags in: a text file and a folder.
const PMEXTDRAGITEM kFiles[2] = {
    {"Plain Text", "<DRM_OS2FILE,DRF_TEXT>", "/home/u/docs/", "notes.txt", nullptr, 0, DO_COPYABLE | DO_MOVEABLE},
    {"Unknown", "<DRM_OS2FILE,DRF_UNKNOWN>", "/home/u/", "docs", nullptr, DC_CONTAINER, DO_COPYABLE},
};

} // namespace

// A drag from another program reaches windows of two threads on their own threads; the drop
// names the files by folder and name, and the drag gives back only what the target left.
TEST_F(PmDrag, FromAnotherProgram)
{
    // The first dragged file has this type text as well, so both share one counted handle. It must
    // survive the target's deletion of the drag's strings.
    HSTR mine = DrgAddStrHandle("Plain Text"); // a handle of ours with the text of a type
    HWND never = window({}, 200, 0);
    std::atomic<TID> drop_tid{0};
    std::atomic<bool> dropped{false};
    // Filled on the target thread before dropped is set and read here after that, so it needs no
    // lock.
    std::string names;
    LoopThread target_thread([&] {
        Handler base = target_handler(&log, "target", DOR_DROP, DO_COPY);
        HWND t = make_fn([&, base](HWND h, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r) {
            if (msg == DM_DROP)
            {
                auto* pd = static_cast<PDRAGINFO>(mp1);
                // The source is in another program, so there is no window to name.
                EXPECT_EQ(pd->hwndSource, 0u);
                for (ULONG i = 0; i < DrgQueryDragitemCount(pd); i++)
                {
                    PDRAGITEM it = DrgQueryDragitemPtr(pd, i);
                    // The names are collected before the strings are deleted below. Afterwards the
                    // handles would no longer give a text.
                    names += str(it->hstrTargetName) + "/" + std::to_string(it->fsControl) + ";";
                }
                drop_tid = PlatThreadId();
                base(h, msg, mp1, mp2, r);
                // The record is still valid here although base has called DrgFreeDraginfo, for
                // that gave back just the share base took itself.
                DrgDeleteDraginfoStrHandles(pd); // as a target does when it is done
                dropped = true;
                return true;
            }
            return base(h, msg, mp1, mp2, r);
        });
        WinSetWindowPos(t, HWND_TOP, 300, 50, 100, 100, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        return t;
    });
    HWND target = target_thread.hwnd;
    EXPECT_FALSE(PmInputExternalDragOver(target, 1, 1, DO_COPY)); // no such drag yet
    EXPECT_FALSE(PmInputExternalDragEnter(kFiles, 0));
    ASSERT_TRUE(PmInputExternalDragEnter(kFiles, 2));
    PDRAGINFO pd = nullptr;
    ASSERT_TRUE(PmQueryExternalDrag(&pd, nullptr, nullptr, nullptr));
    EXPECT_TRUE(PmInputExternalDragOver(never, 10, 10, DO_DEFAULT));
    // The window belongs to the test's own thread, so it hears of the pointer only while messages
    // are pumped here.
    ASSERT_TRUE(pump_until([&] { return rec().count(never, DM_DRAGOVER) == 1; }));
    EXPECT_TRUE(PmInputExternalDragOver(target, 5, 6, DO_COPY));
    USHORT ind = 0, op = 0;
    HWND over = 0;
    // The answer comes from the other thread, so it is polled. Checking the window as well as the
    // indicator keeps an answer from the previous window from counting.
    ASSERT_TRUE(pump_until([&] {
        return PmQueryExternalDrag(nullptr, &over, &ind, &op) && over == target && ind == DOR_DROP;
    }));
    EXPECT_EQ(op, DO_COPY);
    EXPECT_TRUE(PmInputExternalDrop(target, 5, 6));
    ASSERT_TRUE(pump_until([&] { return dropped.load(); }));
    // The target sets dropped while it is still inside the drop message, so the end of the drag is
    // a second thing to wait for.
    ASSERT_TRUE(pump_until([&] { return !PmQueryExternalDrag(nullptr, nullptr, nullptr, nullptr); }));
    EXPECT_EQ(drop_tid.load(), target_thread.tid);
    // The number is fsControl: 0 for the plain file and 8, DC_CONTAINER, for the folder.
    EXPECT_EQ(names, "notes.txt/0;docs/8;");
    // Neither file has a type the target lists, so the first flag is "-" for both. Only notes.txt
    // offers DRF_TEXT, which gives "-R" and "--".
    EXPECT_EQ(log.take(),
              (Strings{"target:over copy 305,56", "target:drop copy tid " + std::to_string(target_thread.tid) +
                                                       " [Plain Text|<DRM_OS2FILE,DRF_TEXT>|/home/u/docs/notes.txt|-R]"
                                                       " [Unknown|<DRM_OS2FILE,DRF_UNKNOWN>|/home/u/docs|--]"}));
    EXPECT_EQ(rec().count(never, DM_DRAGLEAVE), 1u);
    EXPECT_FALSE(DrgAccessDraginfo(pd)); // both shares given back
    EXPECT_EQ(str(mine), "Plain Text");  // deleted once only, by the target
    EXPECT_TRUE(DrgDeleteStrHandle(mine));
    EXPECT_EQ(DrgQueryStrNameLen(mine), 0u);
}

// Refused and left drags end with a leave to the window they were over and give everything back.
TEST_F(PmDrag, FromAnotherProgramRefusedOrLeft)
{
    HWND no = window(target_handler(&log, "no", DOR_NEVERDROP, 0));
    HWND yes = window(target_handler(&log, "yes", DOR_DROP, DO_MOVE), 100, 0);
    ASSERT_TRUE(PmInputExternalDragEnter(kFiles, 1));
    PDRAGINFO pd = nullptr;
    PmQueryExternalDrag(&pd, nullptr, nullptr, nullptr);
    // No drag-over came before this drop, so the window is asked first, with the default
    // operation. Its refusal turns the drop into a leave.
    PmInputExternalDrop(no, 1, 2);
    ASSERT_TRUE(pump_until([&] { return !PmQueryExternalDrag(nullptr, nullptr, nullptr, nullptr); }));
    EXPECT_EQ(log.take(), (Strings{"no:over default 1,2", "no:leave"}));
    EXPECT_FALSE(DrgAccessDraginfo(pd));
    // The pointer leaves the program.
    ASSERT_TRUE(PmInputExternalDragEnter(kFiles, 2));
    PmQueryExternalDrag(&pd, nullptr, nullptr, nullptr);
    PmInputExternalDragOver(yes, 3, 3, DO_MOVE);
    // What the windows heard, once it is there.
    auto heard = [&](const Strings& want) {
        // Entries may arrive over several rounds and take() empties the log, so they are gathered
        // here. The final comparison is exact: missing, surplus or reordered entries all fail.
        Strings got;
        pump_until([&] {
            for (std::string& x : log.take())
                got.push_back(x);
            return got.size() >= want.size();
        });
        return got == want;
    };
    EXPECT_TRUE(heard({"yes:over move 103,3"}));
    EXPECT_TRUE(PmInputExternalDragLeave());
    EXPECT_TRUE(heard({"yes:leave"}));
    EXPECT_FALSE(PmQueryExternalDrag(nullptr, nullptr, nullptr, nullptr));
    // Lets messages still waiting be handled before the release of the record is checked.
    pump();
    EXPECT_FALSE(DrgAccessDraginfo(pd));
    // A new drag replaces one that still runs.
    ASSERT_TRUE(PmInputExternalDragEnter(kFiles, 1));
    PmQueryExternalDrag(&pd, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PmInputExternalDragEnter(kFiles, 2));
    // The old record is released during the second enter itself, with no pumping in between. No
    // window had been under the pointer, so none needed a leave.
    EXPECT_FALSE(DrgAccessDraginfo(pd));
    // Ends the second drag as well, so that none is left running after the test.
    EXPECT_TRUE(PmInputExternalDragLeave());
}
