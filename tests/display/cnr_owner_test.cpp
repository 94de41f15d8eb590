// Owner-drawn container cells without a screen: the owner draws each cell of a CFA_OWNER column
// with a presentation space of the container, and what it drew is kept for the display.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/gpi/gpi.h"
#include "platform/gpi/gpi_internal.h"
#include "platform/pm/container_internal.h"
#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

struct Row
{
    RECORDCORE core;
    PSZ mark;
};

class CnrOwner : public PmFixture
{
protected:
    void SetUp() override
    {
        PmFixture::SetUp();
        PmGpiInstall();
    }
};

TEST_F(CnrOwner, TheOwnerDrawsCellsIntoTheContainersImage)
{
    struct Drawn
    {
        PRECORDCORE rec;
        HPS hps;
        RECTL rc;
        TID tid;
    };
    std::vector<Drawn> drawn;
    PRECORDCORE a = nullptr;
    HWND owner = make_fn([&](HWND, ULONG msg, MPARAM, MPARAM mp2, MRESULT* r) {
        if (msg != WM_DRAWITEM)
            return false;
        auto* oi = static_cast<POWNERITEM>(mp2);
        auto* di = reinterpret_cast<PCNRDRAWITEMINFO>(oi->hItem);
        drawn.push_back(Drawn{di->pRecord, (HPS)oi->hps, oi->rclItem, PlatThreadId()});
        if (di->pRecord != a)
            return false; // the container draws this one itself
        GpiCreateLogColorTable((HPS)oi->hps, 0, LCOLF_RGB, 0, 0, nullptr);
        WinFillRect((HPS)oi->hps, &oi->rclItem, 0xFF0000);
        *r = (MRESULT)TRUE;
        return true;
    });
    WinSetWindowPos(owner, HWND_TOP, 0, 0, 300, 200, SWP_SIZE | SWP_SHOW);
    HWND cnr = WinCreateWindow(owner, WC_CONTAINER, "", WS_VISIBLE, 10, 10, 200, 120, owner, HWND_TOP, 5, nullptr,
                               nullptr);
    ASSERT_NE(cnr, 0u);
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_DETAIL;
    WinSendMsg(cnr, CM_SETCNRINFO, &ci, MPFROMLONG(CMA_FLWINDOWATTR));
    auto* fi = (PFIELDINFO)WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMLONG(1), nullptr);
    fi->flData = CFA_STRING | CFA_OWNER;
    fi->cxWidth = 30;
    fi->offStruct = FIELDOFFSET(Row, mark);
    FIELDINFOINSERT fii{sizeof fii, (PFIELDINFO)CMA_FIRST, TRUE, 1};
    WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, fi, &fii);
    static char u[] = "U";
    PRECORDCORE recs[2];
    for (PRECORDCORE& rc : recs)
    {
        rc = (PRECORDCORE)WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(Row) - sizeof(RECORDCORE)), MPFROMLONG(1));
        ((Row*)rc)->mark = u;
        RECORDINSERT ri{sizeof ri, (PRECORDCORE)CMA_END, nullptr, TRUE, CMA_TOP, 1};
        WinSendMsg(cnr, CM_INSERTRECORD, rc, &ri);
    }
    a = recs[0];
    drawn.clear();
    WinInvalidateRect(cnr, nullptr, FALSE);
    ASSERT_TRUE(pump_until([&] { return drawn.size() >= 2; }));
    pump();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].rec, recs[0]); // top first
    EXPECT_EQ(drawn[1].rec, recs[1]);
    EXPECT_NE(drawn[0].hps, 0u);
    EXPECT_EQ(drawn[0].hps, drawn[1].hps); // one space for the paint
    EXPECT_EQ(drawn[0].tid, PlatThreadId());
    EXPECT_GT(drawn[0].rc.yBottom, drawn[1].rc.yBottom);
    POINTL p{0, 0};
    EXPECT_EQ(GpiQueryPel(drawn[0].hps, &p), GPI_ALTERROR); // given back after the paint

    // The drawing is published as the container's image, in its cell.
    QImage img;
    ASSERT_GT(gpi_window_image(cnr, &img), 0u);
    ASSERT_EQ(img.height(), 120);
    const RECTL& c = drawn[0].rc;
    EXPECT_EQ(img.pixel(c.xLeft + 1, 120 - c.yTop + 1) & 0xFFFFFF, 0xFF0000u);
    // Only the cell the owner drew is kept as drawn, where it drew it.
    PmStateLock lk;
    PmCnrState* s = pm_cnr_locked(cnr);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->owner_drawn.size(), 1u);
    auto it = s->owner_drawn.find({recs[0], fi});
    ASSERT_NE(it, s->owner_drawn.end());
    EXPECT_EQ(it->second.yTop, c.yTop);
    EXPECT_EQ(it->second.xRight, c.xRight);
}

} // namespace
