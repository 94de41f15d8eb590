// Containers: record allocation, insertion (chains, arrays, under parents, sorted), removal with
// and without freeing, queries, emphasis and its notifications, sorting, expanding and
// collapsing, container information, details view columns with a split bar, geometry and
// scrolling, owner drawing, input (clicks, Ctrl and Shift clicks, keys) and cross-thread use.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "platform/pm/container_internal.h"
#include "tests/platform/pm_test_util.h"

using namespace pmtest;

namespace {

using Strings = std::vector<std::string>;

// The test's record: the core, then its own fields (a details view shows them).
struct TRec
{
    // The core has to stay first: the container hands out PRECORDCORE pointers and T() casts them
    // straight to TRec, so anything placed before it would shift every field.
    RECORDCORE core;
    // Room for 23 characters and the terminator. alloc() points the record's text pointers at this
    // buffer, so a test renames a record by writing here, without touching the pointers. MRec
    // keeps its name at the same offset, which lets name() read mini records too.
    char name[24];
    PSZ subject;
    ULONG size;
    CDATE date;
    CTIME time;
    HPOINTER icon;
};
// The bytes asked of CM_ALLOCRECORD beyond the core. They are taken from the size of the whole
// struct, so padding the compiler puts between or after the fields is included.
constexpr ULONG kExtra = sizeof(TRec) - sizeof(RECORDCORE);

// The cast holds for records allocated with kExtra bytes of room. For a record made with another
// layout, only fields at the same offset may be read through it.
TRec* T(PRECORDCORE r)
{
    return reinterpret_cast<TRec*>(r);
}

// Turns the result of a query into text. A null result (no such record) and -1 (the query was
// refused) have to be caught before the dereference, since neither is the address of a record; a
// failed comparison then prints "none" or "error" instead of crashing.
std::string name(PRECORDCORE r)
{
    if (!r)
        return "none";
    if (r == (PRECORDCORE)-1)
        return "error";
    return T(r)->name;
}

// Writes one letter per emphasis bit in a fixed order, whatever the order of the bits in the mask:
// CRA_CURSORED | CRA_SELECTED gives "SC". Bits outside the table add nothing, so they don't show
// up in the expected strings.
std::string emph_str(ULONG m)
{
    std::string s;
    for (auto [bit, n] : {std::pair{CRA_SELECTED, "S"}, {CRA_CURSORED, "C"}, {CRA_SOURCE, "R"}, {CRA_INUSE, "U"},
                          {CRA_TARGET, "T"}})
        if (m & bit)
            s += n;
    return s;
}

// Compares byte by byte, so "a10" comes before "a2". Tests that need numeric order print their
// numbers with a fixed width, such as k00012, which makes the two orders the same.
SHORT EXPENTRY by_name(PRECORDCORE a, PRECORDCORE b, PVOID)
{
    return (SHORT)strcmp(T(a)->name, T(b)->name);
}

SHORT EXPENTRY by_name_desc(PRECORDCORE a, PRECORDCORE b, PVOID)
{
    return (SHORT)-strcmp(T(a)->name, T(b)->name);
}

// Compares the first character only, so that equal keys show whether the order is kept.
SHORT EXPENTRY by_first_char(PRECORDCORE a, PRECORDCORE b, PVOID storage)
{
    // The storage is the second parameter of CM_SORTRECORD. It is null when the caller gives none,
    // so the count is optional.
    if (storage)
        ++*static_cast<int*>(storage);
    // "b2" and "b1" compare as equal here, so where they end up relative to each other depends on
    // the sort alone.
    return (SHORT)(T(a)->name[0] - T(b)->name[0]);
}

// Drives one container through its window messages. The owner window turns what the container
// reports into short strings in events and drawn, and the helpers wrap the messages, so a test
// reads as a list of actions and the strings they must produce. Helpers work on the container made
// last by make_cnr().
class PmCnr : public PmFixture
{
protected:
    // Makes the owner window only. Each test makes its own container afterwards, because selection
    // style, record kind and size differ from test to test.
    void SetUp() override
    {
        PmFixture::SetUp();
        // The handler returns true with *r set for what it handled, and false to leave the message
        // to others. It captures the fixture, so the owner window must not outlive it.
        Handler h = [this](HWND, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* r) {
            if (msg == WM_DRAWITEM)
            {
                // For a container, the item handle of the owner item carries a pointer to the
                // details of the cell: its record and its column.
                auto* oi = static_cast<POWNERITEM>(mp2);
                auto* di = reinterpret_cast<PCNRDRAWITEMINFO>(oi->hItem);
                // A column is identified by the offset of its field in the record, so a drawn cell
                // reads like "a0/" followed by that offset.
                drawn.push_back(name(di->pRecord) + "/" + std::to_string(di->pFieldInfo->offStruct));
                *r = (MRESULT)TRUE;
                return true;
            }
            // The first short of mp1 is the id of the sending control and the second is the code.
            // A container with another id, such as the one with id 7 in the refusal test, leaves
            // no trace in events.
            if (msg != WM_CONTROL || SHORT1FROMMP(mp1) != kId)
                return false;
            USHORT code = SHORT2FROMMP(mp1);
            std::string e;
            switch (code)
            {
            case CN_EMPHASIS: {
                auto* ne = static_cast<PNOTIFYRECORDEMPHASIS>(mp2);
                // The sign comes from the record as it stands during the notification: any bit of
                // the mask that is set gives "+". The expected strings thus also require the
                // container to change flRecordAttr before it notifies.
                bool on = (ne->pRecord->flRecordAttr & ne->fEmphasisMask) != 0;
                e = "emph " + name(ne->pRecord) + " " + (on ? "+" : "-") + emph_str(ne->fEmphasisMask);
                break;
            }
            case CN_ENTER: {
                auto* ne = static_cast<PNOTIFYRECORDENTER>(mp2);
                // The record is null when Enter or a double click meets no record, which gives
                // "enter none". The suffix tells a key from the pointer.
                e = std::string("enter ") + name(ne->pRecord) + (ne->fKey ? " key" : "");
                break;
            }
            case CN_EXPANDTREE:
                e = "expand " + name((PRECORDCORE)mp2);
                break;
            case CN_COLLAPSETREE:
                e = "collapse " + name((PRECORDCORE)mp2);
                break;
            case CN_CONTEXTMENU:
                e = "menu " + name((PRECORDCORE)mp2);
                break;
            case CN_INITDRAG: {
                auto* di = static_cast<PCNRDRAGINIT>(mp2);
                e = "drag " + name(di->pRecord);
                break;
            }
            case CN_SCROLL:
                // This is the distance actually scrolled, not the one asked for; the scrolling
                // tests rely on the difference.
                e = "scroll " + std::to_string(static_cast<PNOTIFYSCROLL>(mp2)->lScrollInc);
                break;
            case CN_SETFOCUS:
                e = "setfocus";
                break;
            case CN_KILLFOCUS:
                e = "killfocus";
                break;
            default:
                // A code without a case is still recorded, so an unexpected notification breaks an
                // exact comparison instead of passing unseen.
                e = "code " + std::to_string(code);
            }
            // The text is complete before the callback runs, because the callback may free the
            // very record that e describes or destroy the container. Nothing after this point may
            // read through mp2.
            if (on_notify)
                on_notify(code, mp2);
            events.push_back(e);
            *r = nullptr;
            return true;
        };
        WinRegisterClass(hab, kFnClass, FnProc, 0, 16);
        owner = WinCreateWindow(HWND_DESKTOP, kFnClass, "", WS_VISIBLE, 0, 0, 800, 600, 0, HWND_TOP, 1, fn_data(h),
                                nullptr);
        ASSERT_TRUE(owner);
    }
    void TearDown() override
    {
        // The callbacks capture locals of the test body by reference, and those are gone by now.
        // Clearing the function first keeps a notification raised while the windows are destroyed
        // from calling into them.
        on_notify = nullptr;
        PmFixture::TearDown();
    }

    // Overwrites cnr without destroying an earlier container. The container sits at 10, 10 in its
    // owner, but record rectangles and pointer input are in its own coordinates, so the tests
    // don't add that offset.
    HWND make_cnr(ULONG style = 0, LONG cx = 400, LONG cy = 300)
    {
        cnr = WinCreateWindow(owner, WC_CONTAINER, "Messages", WS_VISIBLE | style, 10, 10, cx, cy, owner, HWND_TOP,
                              kId, nullptr, nullptr);
        return cnr;
    }
    MRESULT send(ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr)
    {
        return WinSendMsg(cnr, msg, mp1, mp2);
    }
    // count records named prefix0, prefix1 ... (texts in every view), chained.
    std::vector<PRECORDCORE> alloc(ULONG count, const std::string& prefix = "r", ULONG first = 0)
    {
        // Walks the chain that CM_ALLOCRECORD returns and collects it in order. A refused
        // allocation yields an empty vector, so callers notice through the size or the result of
        // the insertion. alloc(2, "a", 5) names its records a5 and a6.
        std::vector<PRECORDCORE> v;
        auto* r = (PRECORDCORE)send(CM_ALLOCRECORD, MPFROMLONG(kExtra), MPFROMLONG(count));
        for (ULONG i = 0; r && i < count; i++, r = r->preccNextRecord)
        {
            snprintf(T(r)->name, sizeof T(r)->name, "%s%lu", prefix.c_str(), first + i);
            // All the texts share one buffer, so a record reads the same in each view and
            // overwriting its name changes them together. A test that needs one text to differ
            // replaces that pointer alone.
            r->pszIcon = r->pszText = r->pszName = r->pszTree = T(r)->name;
            v.push_back(r);
        }
        return v;
    }
    LONG insert(const std::vector<PRECORDCORE>& v, PRECORDCORE parent = nullptr,
                PRECORDCORE order = (PRECORDCORE)CMA_END, ULONG invalidate = TRUE)
    {
        // The chain is rebuilt from the vector, so the records may come from several allocations
        // or in a new order, and old links to records outside v are cut. The last link must be
        // null, or the chain would run on into those.
        for (size_t i = 0; i < v.size(); i++)
            v[i]->preccNextRecord = i + 1 < v.size() ? v[i + 1] : nullptr;
        // The result is the number of top-level records after the insertion, even when a parent is
        // given; a refusal comes back as 0.
        RECORDINSERT ri{sizeof ri, order, parent, invalidate, CMA_TOP, (ULONG)v.size()};
        return LONGFROMMR(send(CM_INSERTRECORD, v.empty() ? nullptr : v[0], &ri));
    }
    // Leaves the links between the records as they are, which is what the tests of the array form
    // need. Note that the default place is the front, where insert() defaults to the end.
    LONG insert_array(std::vector<PRECORDCORE> v, PRECORDCORE order = (PRECORDCORE)CMA_FIRST)
    {
        RECORDINSERT ri{sizeof ri, order, nullptr, TRUE, CMA_TOP, (ULONG)v.size()};
        return LONGFROMMR(send(CM_INSERTRECORDARRAY, v.data(), &ri));
    }
    // The result is the number of top-level records left, or -1 when the removal is refused. An
    // empty vector sends a count of 0, which means every record, so a caller that computes its
    // list must make sure it isn't empty. The count travels in 16 bits.
    LONG remove(std::vector<PRECORDCORE> v, USHORT flags)
    {
        return LONGFROMMR(send(CM_REMOVERECORD, v.data(), MPFROM2SHORT(v.size(), flags)));
    }
    // Names of the top-level records (or the children of parent) in item order.
    Strings order(PRECORDCORE parent = nullptr)
    {
        Strings out;
        // The two starts differ in what mp1 means: with CMA_FIRSTCHILD it names the parent, with
        // CMA_FIRST it is unused. From there CMA_NEXT stays among siblings, so children of the
        // listed records don't appear.
        auto* r = (PRECORDCORE)(parent ? send(CM_QUERYRECORD, parent, MPFROM2SHORT(CMA_FIRSTCHILD, CMA_ITEMORDER))
                                       : send(CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
        // Both ends have to stop the walk: null after the last sibling, and -1 when the container
        // doesn't know the record it was given.
        while (r && r != (PRECORDCORE)-1)
        {
            out.push_back(name(r));
            r = (PRECORDCORE)send(CM_QUERYRECORD, r, MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER));
        }
        return out;
    }
    Strings with_emphasis(ULONG mask)
    {
        Strings out;
        // The search begins with the special value CMA_FIRST; after that each record found goes
        // back in as the place to continue from, until the query yields null or an error.
        PRECORDCORE r = (PRECORDCORE)CMA_FIRST;
        while ((r = (PRECORDCORE)send(CM_QUERYRECORDEMPHASIS, r, MPFROMSHORT(mask))) && r != (PRECORDCORE)-1)
            out.push_back(name(r));
        return out;
    }
    // A null record addresses the container itself, which accepts source emphasis but not
    // selection.
    BOOL emphasis(PRECORDCORE r, ULONG mask, bool on)
    {
        return (BOOL)(uintptr_t)send(CM_SETRECORDEMPHASIS, r, MPFROM2SHORT(on, mask));
    }
    // False means that the record has no place on the screen: it is filtered out, under a
    // collapsed parent, or not in the container. An extent of 0 gives the whole record, a CMA_
    // value one part of it; right picks the pane after the split bar.
    bool rect(PRECORDCORE r, RECTL* out, ULONG extent = 0, bool right = false)
    {
        QUERYRECORDRECT q{sizeof q, r, right, extent};
        return send(CM_QUERYRECORDRECT, out, &q) != nullptr;
    }
    // Besides filling the structure, the query brings the widths of automatic columns up to date,
    // so tests also call it just for that before they read cxWidth.
    CNRINFO info()
    {
        CNRINFO ci{};
        send(CM_QUERYCNRINFO, &ci, MPFROMLONG(sizeof ci));
        return ci;
    }
    // The flags in fl name the fields that count; the rest of ci is ignored, so a caller fills in
    // just what it changes.
    BOOL set_info(const CNRINFO& ci, ULONG fl)
    {
        return (BOOL)(uintptr_t)send(CM_SETCNRINFO, (PVOID)&ci, MPFROMLONG(fl));
    }
    // View and attributes travel in one word. A test that wants titles or tree lines has to pass
    // those CA_ bits together with the view.
    BOOL set_view(ULONG attr)
    {
        CNRINFO ci{};
        ci.cb = sizeof ci;
        ci.flWindowAttr = attr;
        return set_info(ci, CMA_FLWINDOWATTR);
    }
    // Clicks the middle of the record's rectangle as it is now, so it follows scrolling. The
    // assertion leaves this helper only, not the test that called it; the failure is recorded all
    // the same.
    void click(PRECORDCORE r, ULONG kc = 0)
    {
        RECTL rc;
        ASSERT_TRUE(rect(r, &rc)) << name(r);
        PmInputClick(cnr, (rc.xLeft + rc.xRight) / 2, (rc.yBottom + rc.yTop) / 2, PM_BUTTON1, kc);
        pump();
    }
    // Either vk names a virtual key, or vk is 0 and chr carries a character, as in key(0, KC_CTRL,
    // '/'). Input is queued, so pump() has to run before its effects can be checked.
    void key(ULONG vk, ULONG kc = 0, ULONG chr = 0)
    {
        PmInputKey(cnr, chr, vk, kc);
        pump();
    }
    // Swapping empties the log, so each call returns what happened since the one before. Calls
    // whose result is dropped mark the start of the part under test.
    Strings take_events()
    {
        Strings e;
        e.swap(events);
        return e;
    }

    static constexpr ULONG kId = 200;
    HWND owner = 0;
    HWND cnr = 0;
    Strings events;
    Strings drawn;
    // Set by a test that has to act during a notification, for example to free records while the
    // container is still going through them.
    std::function<void(USHORT, MPARAM)> on_notify;
};

} // namespace

TEST_F(PmCnr, AllocatesZeroedChainedRecordsWithRoomForTheCallersFields)
{
    ASSERT_TRUE(make_cnr());
    auto* first = (PRECORDCORE)send(CM_ALLOCRECORD, MPFROMLONG(kExtra), MPFROMLONG(3));
    ASSERT_TRUE(first);
    int n = 0;
    for (PRECORDCORE r = first; r; r = r->preccNextRecord, n++)
    {
        // cb counts the core alone; the caller's extra bytes are not part of it.
        EXPECT_EQ(r->cb, sizeof(RECORDCORE));
        EXPECT_EQ(r->flRecordAttr, 0u);
        TRec* t = T(r);
        EXPECT_EQ(t->size, 0u);
        EXPECT_EQ(t->subject, nullptr);
        // The fill happens during the walk, before the next record is checked. If the room of two
        // records overlapped, the later one would no longer read as zero.
        memset(t->name, 'x', sizeof t->name); // the room is the caller's
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(send(CM_ALLOCRECORD, MPFROMLONG(0), MPFROMLONG(0)), nullptr);
    EXPECT_EQ(WinGetLastError(hab), PMERR_INVALID_PARAMETER);
    // Records not inserted can be freed; freeing twice is refused, not a double free.
    PRECORDCORE arr[] = {first, first->preccNextRecord};
    EXPECT_TRUE(send(CM_FREERECORD, arr, MPFROMLONG(2)));
    // The array still holds the freed addresses. The container has to recognise them by address
    // alone, as their memory may not be read any more.
    EXPECT_FALSE(send(CM_FREERECORD, arr, MPFROMLONG(1)));
    // The third record is allocated but was not inserted, and such records don't count.
    EXPECT_EQ(info().cRecords, 0u);
}

// Mini records: a MINIRECORDCORE and the caller's fields right behind it. Where a full record
// core would hold its other texts and icons, the caller's fields hold decoys: every view must
// show pszIcon and hptrIcon, lay out and hit-test by them, and read its columns from the record.
struct MRec
{
    MINIRECORDCORE core;
    PSZ decoy[7]; // over hptrMiniIcon ... pszTree of a RECORDCORE
    char name[24]; // where TRec has its name
    PSZ subject;
};

TEST_F(PmCnr, MiniRecordsShowTheirIconTextInEveryView)
{
    // Ties the number of decoys to the real layout. If RECORDCORE changed its size, MRec's name
    // would leave the offset that name() reads, and the decoys would no longer cover the fields
    // they stand over.
    static_assert(sizeof(MINIRECORDCORE) + 7 * sizeof(PSZ) == sizeof(RECORDCORE));
    ASSERT_TRUE(make_cnr(CCS_EXTENDSEL | CCS_MINIRECORDCORE | CCS_MINIICONS, 600, 300));
    auto* first = (MRec*)send(CM_ALLOCRECORD, MPFROMLONG(sizeof(MRec) - sizeof(MINIRECORDCORE)), MPFROMLONG(3));
    ASSERT_TRUE(first);
    // One character is 6 pixels wide against 54 for the real names, so a view that used a decoy
    // would show both the wrong text and a rectangle that is far too narrow.
    static char decoy[] = "x";
    std::vector<MRec*> m;
    for (MRec* r = first; r; r = (MRec*)r->core.preccNextRecord)
    {
        EXPECT_EQ(r->core.cb, sizeof(MINIRECORDCORE));
        EXPECT_EQ(r->subject, nullptr) << "zero-filled";
        snprintf(r->name, sizeof r->name, "mini-rec%zu", m.size()); // 9 characters, 54 pixels
        r->core.pszIcon = r->subject = r->name;
        // The handles 1000, 1001 and 1002 differ per record, so comparing them later also shows
        // whose icon was returned.
        r->core.hptrIcon = 1000 + m.size();
        for (PSZ& d : r->decoy)
            d = decoy;
        m.push_back(r);
    }
    ASSERT_EQ(m.size(), 3u);
    // The chain links three records, but the count of 2 stops the insertion before m[2], which
    // stays free to go in as a child below.
    RECORDINSERT ri{sizeof ri, (PRECORDCORE)CMA_END, nullptr, TRUE, CMA_TOP, 2};
    ASSERT_EQ(LONGFROMMR(send(CM_INSERTRECORD, first, &ri)), 2);
    // m[2] is a child of m[1] (the tree view).
    RECORDINSERT kid{sizeof kid, (PRECORDCORE)CMA_END, PmRecordCore(&m[1]->core), TRUE, CMA_TOP, 1};
    m[2]->core.preccNextRecord = nullptr;
    // Still 2, because a child doesn't change the number of top-level records.
    ASSERT_EQ(LONGFROMMR(send(CM_INSERTRECORD, PmRecordCore(&m[2]->core), &kid)), 2);

    auto* col = (PFIELDINFO)send(CM_ALLOCDETAILFIELDINFO, MPFROMLONG(1));
    ASSERT_TRUE(col);
    col->flData = CFA_STRING;
    col->offStruct = FIELDOFFSET(MRec, subject);
    FIELDINFOINSERT fii{sizeof fii, (PFIELDINFO)CMA_FIRST, TRUE, 1};
    ASSERT_EQ(LONGFROMMR(send(CM_INSERTDETAILFIELDINFO, col, &fii)), 1);

    const ULONG views[] = {CV_NAME, CV_TEXT, CV_TREE, CV_ICON, CV_NAME | CV_MINI, CV_DETAIL};
    for (ULONG view : views)
    {
        SCOPED_TRACE(view);
        ASSERT_TRUE(set_view(view));
        PRECORDCORE r1 = PmRecordCore(&m[1]->core);
        RECTL tr;
        // The details view is asked for the whole row; the other views are asked for the text
        // part, whose width shows which text was measured.
        ASSERT_TRUE(rect(r1, &tr, view == CV_DETAIL ? 0 : CMA_TEXT));
        EXPECT_GE(tr.xRight - tr.xLeft, pm_cnr_text_width(cnr, m[1]->name)) << "sized by pszIcon";
        // A click on the right end of the text hits the record.
        PmInputClick(cnr, tr.xRight - 3, (tr.yBottom + tr.yTop) / 2, PM_BUTTON1, 0);
        pump();
        EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"mini-rec1"}));
        // The internal state may be read only while the lock is held. Its scope is the rest of
        // this pass, so it is released before the next pass sends messages again.
        PmStateLock lk;
        const PmCnrState* s = pm_cnr_locked(cnr);
        ASSERT_TRUE(s);
        const PmCnrNode* n = pm_cnr_node_of(*s, r1);
        ASSERT_TRUE(n);
        // The view is compared without its mini flag for the text and with it for the icon: a mini
        // record has a single icon handle, which must serve for both sizes.
        EXPECT_STREQ(pm_cnr_rec_text(n, view & ~CV_MINI), m[1]->name);
        EXPECT_EQ(pm_cnr_rec_icon(n, (view & CV_MINI) != 0), m[1]->core.hptrIcon);
        if (view == CV_DETAIL)
        {
            EXPECT_EQ(pm_cnr_cell_text(*s, n, col), m[1]->name);
        }
    }
    // Pointers into a mini record are not records; freed ones are refused.
    PRECORDCORE inside = (PRECORDCORE)((char*)&m[1]->core + 8);
    EXPECT_EQ(emphasis(inside, CRA_SELECTED, true), FALSE);
    PRECORDCORE gone[] = {PmRecordCore(&m[1]->core)};
    // One record stays at the top level, m[0]. Freeing m[1] also frees m[2], so m[2] may not be
    // touched after this.
    EXPECT_EQ(remove({gone[0]}, CMA_FREE), 1) << "its child goes with it";
    EXPECT_EQ(emphasis(gone[0], CRA_SELECTED, true), FALSE);
    EXPECT_FALSE(send(CM_FREERECORD, gone, MPFROMLONG(1)));
    // Without the style, records have a full core again; both kinds live side by side.
    WinSetWindowULong(cnr, QWL_STYLE, WinQueryWindowULong(cnr, QWL_STYLE) & ~CCS_MINIRECORDCORE);
    auto full = alloc(1, "full");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0]->cb, sizeof(RECORDCORE));
    // Only pszName is replaced, so the checks below tell the two kinds apart: in the name view a
    // full record must show pszName, while a mini record goes on showing pszIcon.
    full[0]->pszName = decoy;
    ASSERT_EQ(insert(full), 2);
    ASSERT_TRUE(set_view(CV_NAME));
    PmStateLock lk;
    const PmCnrState* s = pm_cnr_locked(cnr);
    EXPECT_STREQ(pm_cnr_rec_text(pm_cnr_node_of(*s, full[0]), CV_NAME), decoy);
    EXPECT_STREQ(pm_cnr_rec_text(pm_cnr_node_of(*s, PmRecordCore(&m[0]->core)), CV_NAME), m[0]->name);
}

// Records of many sizes, freed in any order and allocated again: every record keeps its own
// room, a freed one is refused, and the memory of the freed ones is reused (ASan reports a
// record freed twice, written after its free or leaked).
TEST_F(PmCnr, FreedRecordsAreRefusedAndTheirRoomReused)
{
    ASSERT_TRUE(make_cnr());
    // A fixed seed makes the order of frees the same on each run of a build, so a failure can be
    // repeated.
    std::mt19937 rng(3);
    std::vector<std::pair<PRECORDCORE, ULONG>> held; // record and its extra bytes
    std::vector<PRECORDCORE> freed;
    // Each round adds 450 records and keeps a third: 450 become 150, then 600 become 200, then 650
    // become 216. The number held levels off near 224, while the number freed goes on growing,
    // which gives the container plenty of room to use again.
    for (int round = 0; round < 6; round++)
    {
        for (ULONG extra : {kExtra, kExtra + 40, ULONG(1)})
        {
            auto* r = (PRECORDCORE)send(CM_ALLOCRECORD, MPFROMLONG(extra), MPFROMLONG(150));
            for (; r; r = r->preccNextRecord)
            {
                // Fills the extra bytes to the very last one. With three different sizes in use, a
                // record given too little room would spill into memory that isn't its own, which
                // ASan can report.
                memset((char*)r + sizeof(RECORDCORE), (int)(held.size() & 0xFF), extra);
                held.push_back({r, extra});
            }
        }
        std::shuffle(held.begin(), held.end(), rng);
        size_t keep = held.size() / 3;
        for (size_t i = keep; i < held.size(); i++)
        {
            // The address of the pair's first member serves as an array of one record.
            ASSERT_TRUE(send(CM_FREERECORD, &held[i].first, MPFROMLONG(1)));
            freed.push_back(held[i].first);
        }
        held.resize(keep);
        for (auto& [r, extra] : held)
            memset((char*)r + sizeof(RECORDCORE), 0x5A, extra);
    }
    std::vector<PRECORDCORE> live;
    for (auto& [r, extra] : held)
        live.push_back(r);
    EXPECT_EQ(insert_array(live), (LONG)live.size());
    // The survivors were filled with 0x5A before the insertion. Each byte must still hold that
    // value, since the container may change the core but not the caller's fields.
    for (auto& [r, extra] : held)
        EXPECT_EQ(std::count((char*)r + sizeof(RECORDCORE), (char*)r + sizeof(RECORDCORE) + extra, 0x5A), (long)extra);
    std::set<PRECORDCORE> now(live.begin(), live.end());
    // An address that was freed may since have been handed out again and be alive now; freeing it
    // would be legal, so such addresses are skipped. The remaining ones must be refused.
    for (PRECORDCORE r : freed)
        EXPECT_TRUE(now.count(r) || !send(CM_FREERECORD, &r, MPFROMLONG(1))) << "a freed record is not the container's";
    // An address can be freed twice only if it was allocated again in between. Duplicates make the
    // set smaller than the list, which proves the reuse.
    EXPECT_LT(std::set<PRECORDCORE>(freed.begin(), freed.end()).size(), freed.size()) << "freed room is used again";
    EXPECT_EQ(remove({}, CMA_FREE), 0);
    EXPECT_EQ(info().cRecords, 0u);
}

TEST_F(PmCnr, InsertsChainsAndArraysWhereAsked)
{
    ASSERT_TRUE(make_cnr());
    auto a = alloc(2, "a");
    EXPECT_EQ(insert(a), 2);
    auto b = alloc(2, "b");
    EXPECT_EQ(insert(b, nullptr, (PRECORDCORE)CMA_FIRST), 4);
    auto c = alloc(1, "c");
    EXPECT_EQ(insert(c, nullptr, a[0]), 5);
    // The place is an end of the list or a sibling to follow: b went to the front, and c0 went
    // right after a0, which pushed a1 to the end.
    EXPECT_EQ(order(), (Strings{"b0", "b1", "a0", "c0", "a1"}));
    // An array ignores the records' links.
    auto d = alloc(3, "d");
    d[0]->preccNextRecord = nullptr;
    EXPECT_EQ(insert_array({d[2], d[0], d[1]}, (PRECORDCORE)CMA_FIRST), 8);
    EXPECT_EQ(order(), (Strings{"d2", "d0", "d1", "b0", "b1", "a0", "c0", "a1"}));
    // Children under a parent; the last and previous queries.
    auto k = alloc(3, "k");
    EXPECT_EQ(insert(k, a[0]), 8) << "the result counts the top level";
    EXPECT_EQ(order(a[0]), (Strings{"k0", "k1", "k2"}));
    EXPECT_EQ(name((PRECORDCORE)send(CM_QUERYRECORD, k[1], MPFROM2SHORT(CMA_PARENT, CMA_ITEMORDER))), "a0");
    EXPECT_EQ(name((PRECORDCORE)send(CM_QUERYRECORD, a[0], MPFROM2SHORT(CMA_LASTCHILD, CMA_ITEMORDER))), "k2");
    // The walk back stops at the first child; it doesn't go up to the parent.
    EXPECT_EQ(name((PRECORDCORE)send(CM_QUERYRECORD, k[0], MPFROM2SHORT(CMA_PREV, CMA_ITEMORDER))), "none");
    EXPECT_EQ(name((PRECORDCORE)send(CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_LAST, CMA_ITEMORDER))), "a1");
    // This count covers all levels: 8 at the top plus 3 children.
    EXPECT_EQ(info().cRecords, 11u);
    // The container keeps its own order: the caller may reuse the links.
    a[0]->preccNextRecord = nullptr;
    EXPECT_EQ(order().size(), 8u);
}

TEST_F(PmCnr, RefusesBadInsertionsAndInsertsNothing)
{
    ASSERT_TRUE(make_cnr());
    auto a = alloc(2, "a");
    ASSERT_EQ(insert(a), 2);
    auto k = alloc(1, "k");
    // With the child k0 the container holds 3 records, the number that each refused insertion
    // below must leave unchanged.
    ASSERT_EQ(insert(k, a[0]), 2);
    auto fresh = alloc(2, "f");
    auto gone = alloc(1, "g");
    ASSERT_TRUE(send(CM_FREERECORD, gone.data(), (PVOID)1));
    // The distance between two records of one allocation. It lets a case below form an address
    // that is aligned like a record's slot but lies four slots past fresh[1], where no record has
    // been handed out.
    size_t stride = (size_t)((char*)fresh[1] - (char*)fresh[0]);
    HWND other = WinCreateWindow(owner, WC_CONTAINER, "", 0, 0, 0, 10, 10, owner, HWND_TOP, 7, nullptr, nullptr);
    auto* foreign = (PRECORDCORE)WinSendMsg(other, CM_ALLOCRECORD, MPFROMLONG(kExtra), MPFROMLONG(1));
    ASSERT_TRUE(foreign);
    struct Case
    {
        const char* what;
        // Most cases put a good record first. The container may find the bad one only after it has
        // looked at the good one, so the refusal has to leave fresh[0] untouched.
        std::vector<PRECORDCORE> recs;
        PRECORDCORE parent;
        PRECORDCORE order;
    };
    const Case cases[] = {
        {"already inserted", {fresh[0], a[1]}, nullptr, (PRECORDCORE)CMA_END},
        {"twice in the chain", {fresh[0], fresh[0]}, nullptr, (PRECORDCORE)CMA_END},
        {"of another container", {fresh[0], foreign}, nullptr, (PRECORDCORE)CMA_END},
        {"inside a record", {fresh[0], (PRECORDCORE)((char*)fresh[1] + sizeof(ULONG))}, nullptr,
         (PRECORDCORE)CMA_END},
        // After a good record of the same slab: a freed one, one past those handed out.
        {"freed", {fresh[0], gone[0]}, nullptr, (PRECORDCORE)CMA_END},
        {"never handed out", {fresh[0], (PRECORDCORE)((char*)fresh[1] + 4 * stride)}, nullptr,
         (PRECORDCORE)CMA_END},
        {"order not a sibling", {fresh[0]}, nullptr, k[0]},
        {"parent not inserted", {fresh[0]}, fresh[1], (PRECORDCORE)CMA_END},
    };
    for (const Case& c : cases)
    {
        RECORDINSERT ri{sizeof ri, c.order, c.parent, TRUE, CMA_TOP, (ULONG)c.recs.size()};
        EXPECT_EQ(send(CM_INSERTRECORDARRAY, (PVOID)c.recs.data(), &ri), nullptr) << c.what;
        EXPECT_EQ(info().cRecords, 3u) << c.what;
    }
    RECORDINSERT bad{sizeof bad, (PRECORDCORE)CMA_END, nullptr, TRUE, 0, 1};
    EXPECT_EQ(send(CM_INSERTRECORD, fresh[0], &bad), nullptr) << "no z-order";
    // The count says 3 while the chain below holds 2, so the container must look for the null link
    // and not trust the count.
    RECORDINSERT broken{sizeof broken, (PRECORDCORE)CMA_END, nullptr, TRUE, CMA_TOP, 3};
    fresh[1]->preccNextRecord = nullptr;
    fresh[0]->preccNextRecord = fresh[1];
    EXPECT_EQ(send(CM_INSERTRECORD, fresh[0], &broken), nullptr) << "the chain ends early";
    EXPECT_EQ(order(), (Strings{"a0", "a1"}));
    // The same two records go in now. None of the refusals above may have left them marked as
    // inserted or half linked.
    EXPECT_EQ(insert(fresh), 4);
}

// The acceptance case: 10,000 records chained under a tree parent, sorted, emphasised and
// removed with freeing (ASan reports any record freed twice or leaked).
TEST_F(PmCnr, TenThousandRecordsUnderATreeParent)
{
    ASSERT_TRUE(make_cnr());
    ASSERT_TRUE(set_view(CV_TREE | CA_TREELINE | CV_MINI));
    auto top = alloc(2, "top");
    ASSERT_EQ(insert(top), 2);
    const ULONG n = 10000;
    std::vector<PRECORDCORE> kids;
    // Allocates in steps of 4000, 4000 and 2000. The names given here are placeholders; they are
    // overwritten once the keys are shuffled.
    for (ULONG left = n, base = 0; left;)
    {
        ULONG c = std::min<ULONG>(left, 4000); // CM_ALLOCRECORD takes up to 65535 at a time
        auto part = alloc(c, "", base);
        kids.insert(kids.end(), part.begin(), part.end());
        left -= c;
        base += c;
    }
    // Names in a shuffled order, so that the sort has work.
    std::mt19937 rng(7);
    std::vector<ULONG> keys(n);
    for (ULONG i = 0; i < n; i++)
        keys[i] = i;
    std::shuffle(keys.begin(), keys.end(), rng);
    // Written into the buffer the text pointers already refer to, so nothing needs repointing.
    // Five digits with leading zeros make the byte order of by_name the same as the order of the
    // numbers.
    for (ULONG i = 0; i < n; i++)
        snprintf(T(kids[i])->name, sizeof T(kids[i])->name, "k%05lu", keys[i]);
    ASSERT_EQ(insert(kids, top[0]), 2);
    EXPECT_EQ(info().cRecords, n + 2);
    Strings before = order(top[0]);
    ASSERT_EQ(before.size(), n);
    EXPECT_EQ(before.front(), name(kids.front()));
    EXPECT_EQ(before.back(), name(kids.back()));

    ASSERT_TRUE(send(CM_SORTRECORD, (PVOID)by_name, nullptr));
    Strings sorted = order(top[0]);
    ASSERT_EQ(sorted.size(), n);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    EXPECT_EQ(sorted.front(), "k00000");
    EXPECT_EQ(order(), (Strings{"top0", "top1"}));

    // Rows once expanded: the children follow their parent.
    ASSERT_TRUE(send(CM_EXPANDTREE, top[0]));
    RECTL p, c0, last, t1;
    auto* first_kid = (PRECORDCORE)send(CM_QUERYRECORD, top[0], MPFROM2SHORT(CMA_FIRSTCHILD, CMA_ITEMORDER));
    auto* last_kid = (PRECORDCORE)send(CM_QUERYRECORD, top[0], MPFROM2SHORT(CMA_LASTCHILD, CMA_ITEMORDER));
    ASSERT_TRUE(rect(top[0], &p));
    ASSERT_TRUE(rect(first_kid, &c0));
    ASSERT_TRUE(rect(last_kid, &last));
    ASSERT_TRUE(rect(top[1], &t1));
    LONG row = p.yTop - p.yBottom;
    EXPECT_EQ(c0.yTop, p.yBottom);
    // y grows upwards and all rows are equally high, so the first child starts one row below the
    // parent's top and the last of the n children starts n rows below it.
    EXPECT_EQ(last.yTop, p.yTop - (LONG)n * row);
    EXPECT_EQ(t1.yTop, last.yBottom);
    EXPECT_GT(c0.xLeft, p.xLeft) << "indented";

    // Emphasis on every 100th child, queried back in item order.
    take_events();
    Strings want;
    for (ULONG i = 0; i < n; i += 100)
        want.push_back(sorted[i]);
    std::vector<PRECORDCORE> by_sorted(n);
    // Skips the letter k and reads the number, which after the sort is also the position: k00100
    // goes to index 100. Emphasis can then be set by position without asking the container for
    // each record.
    for (PRECORDCORE r : kids)
        by_sorted[(size_t)atoi(T(r)->name + 1)] = r;
    for (ULONG i = 0; i < n; i += 100)
        ASSERT_TRUE(emphasis(by_sorted[i], CRA_SOURCE, true));
    EXPECT_EQ(with_emphasis(CRA_SOURCE), want);
    EXPECT_EQ(take_events().size(), want.size()) << "one CN_EMPHASIS each";
    EXPECT_TRUE((by_sorted[100]->flRecordAttr & CRA_SOURCE) != 0);

    // Removing the parent with freeing frees it and all its children, once each.
    EXPECT_EQ(remove({top[0]}, CMA_FREE | CMA_INVALIDATE), 1);
    EXPECT_EQ(info().cRecords, 1u);
    EXPECT_EQ(with_emphasis(CRA_SOURCE), Strings{});
    EXPECT_TRUE(take_events().empty()) << "removal announces nothing";
    EXPECT_EQ(send(CM_QUERYRECORD, kids[5], MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)), (MRESULT)-1)
        << "a freed record is not the container's";
    RECTL r;
    EXPECT_FALSE(rect(kids[5], &r));
    EXPECT_EQ(remove({kids[7]}, CMA_FREE), -1);
    EXPECT_FALSE(send(CM_FREERECORD, &kids[7], MPFROMLONG(1)));
}

TEST_F(PmCnr, RemovesWithAndWithoutFreeing)
{
    ASSERT_TRUE(make_cnr());
    auto a = alloc(4, "a");
    ASSERT_EQ(insert(a), 4);
    auto k = alloc(2, "k");
    ASSERT_EQ(insert(k, a[1]), 4);
    // Not freed: the records (and the children that went with their parent) can go in again.
    EXPECT_EQ(remove({a[1], a[3], a[1]}, 0), 2) << "duplicates are removed once";
    EXPECT_EQ(order(), (Strings{"a0", "a2"}));
    EXPECT_EQ(info().cRecords, 2u);
    EXPECT_EQ(insert({a[3]}, nullptr, (PRECORDCORE)CMA_FIRST), 3);
    // The children are no longer tied to a1, so they can go under another parent and in another
    // order.
    EXPECT_EQ(insert({k[1], k[0]}, a[3]), 3);
    EXPECT_EQ(order(a[3]), (Strings{"k1", "k0"}));
    // A record not in the container fails the whole removal.
    EXPECT_EQ(remove({a[0], a[1]}, CMA_FREE), -1);
    // a1 is not in the container, so a0, listed before it, must not be removed or freed either.
    // The five are a0, a2, a3, k1 and k0.
    EXPECT_EQ(info().cRecords, 5u);
    // A child given after its parent is removed with it, once.
    EXPECT_EQ(remove({a[3], k[0]}, CMA_FREE), 2);
    EXPECT_EQ(order(), (Strings{"a0", "a2"}));
    // Count 0 removes everything.
    EXPECT_EQ(remove({}, CMA_FREE | CMA_INVALIDATE), 0);
    EXPECT_EQ(order(), Strings{});
    // a[1] was never freed: the container frees it when it is destroyed.
    EXPECT_TRUE(WinDestroyWindow(cnr));
}

TEST_F(PmCnr, SingleSelectionEmphasisAndItsNotifications)
{
    ASSERT_TRUE(make_cnr());
    auto a = alloc(3, "a");
    ASSERT_EQ(insert(a), 3);
    EXPECT_EQ(take_events(), (Strings{"emph a0 +C"})) << "the first record gets the cursor";
    EXPECT_EQ(with_emphasis(CRA_CURSORED), (Strings{"a0"}));
    EXPECT_TRUE(emphasis(a[1], CRA_SELECTED, true));
    EXPECT_TRUE(emphasis(a[2], CRA_SELECTED | CRA_CURSORED, true));
    // Selection and cursor each belong to one record here. Setting both on a2 first takes them
    // from their holders, one notification each, and then announces the two new bits in a single
    // one.
    EXPECT_EQ(take_events(), (Strings{"emph a1 +S", "emph a1 -S", "emph a0 -C", "emph a2 +SC"}));
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a2"}));
    EXPECT_EQ(with_emphasis(CRA_SELECTED | CRA_CURSORED), (Strings{"a2"}));
    EXPECT_EQ(a[2]->flRecordAttr & CRA_EMPHASISMASK, CRA_SELECTED | CRA_CURSORED);
    // Setting what is set announces nothing.
    EXPECT_TRUE(emphasis(a[2], CRA_SELECTED, true));
    EXPECT_TRUE(take_events().empty());
    // Source emphasis is not exclusive; the container itself may have it.
    EXPECT_TRUE(emphasis(a[0], CRA_SOURCE, true));
    EXPECT_TRUE(emphasis(a[1], CRA_SOURCE | CRA_INUSE, true));
    // The container's own source emphasis is accepted but leaves no event, as the list compared
    // below shows.
    EXPECT_TRUE(emphasis(nullptr, CRA_SOURCE, true));
    EXPECT_FALSE(emphasis(nullptr, CRA_SELECTED, true));
    EXPECT_EQ(with_emphasis(CRA_SOURCE), (Strings{"a0", "a1"}));
    EXPECT_EQ(with_emphasis(CRA_INUSE), (Strings{"a1"}));
    EXPECT_EQ(take_events(), (Strings{"emph a0 +R", "emph a1 +RU"}));
    // Errors.
    EXPECT_EQ(send(CM_QUERYRECORDEMPHASIS, (PVOID)CMA_FIRST, MPFROMSHORT(CRA_FILTERED)), (MRESULT)-1);
    auto loose = alloc(1, "l");
    EXPECT_FALSE(emphasis(loose[0], CRA_SELECTED, true));
    EXPECT_EQ(send(CM_QUERYRECORDEMPHASIS, loose[0], MPFROMSHORT(CRA_SELECTED)), (MRESULT)-1);
}

TEST_F(PmCnr, AttributesAreReadAtInsertionAndInvalidation)
{
    ASSERT_TRUE(make_cnr(CCS_EXTENDSEL));
    ASSERT_TRUE(set_view(CV_DETAIL));
    auto a = alloc(4, "a");
    a[1]->flRecordAttr = CRA_SELECTED | CRA_CURSORED;
    a[2]->flRecordAttr = CRA_FILTERED;
    a[3]->flRecordAttr = CRA_SELECTED;
    ASSERT_EQ(insert(a), 4);
    // Inserting into an empty container normally gives the first record the cursor and says so.
    // Here a1 brings the cursor along, so there is nothing to announce.
    EXPECT_TRUE(take_events().empty()) << "taken silently, the cursor is set";
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a1", "a3"}));
    RECTL r0, r1, r3, r2;
    ASSERT_TRUE(rect(a[0], &r0));
    ASSERT_TRUE(rect(a[1], &r1));
    ASSERT_TRUE(rect(a[3], &r3));
    EXPECT_FALSE(rect(a[2], &r2)) << "filtered";
    // A filtered record takes up no row, so a3 follows a1 directly.
    EXPECT_EQ(r3.yTop, r1.yBottom);
    // Changed by the caller, then invalidated.
    a[2]->flRecordAttr = 0;
    a[0]->flRecordAttr = CRA_SOURCE;
    PRECORDCORE arr[] = {a[2], a[0]};
    // Changes to flRecordAttr have no effect until this message, and only the records listed are
    // read again. a2 then gets its row between a1 and a3, while the selection of a1 and a3 stays.
    EXPECT_TRUE(send(CM_INVALIDATERECORD, arr, MPFROM2SHORT(2, CMA_NOREPOSITION)));
    ASSERT_TRUE(rect(a[2], &r2));
    ASSERT_TRUE(rect(a[3], &r3));
    EXPECT_EQ(r2.yTop, r1.yBottom);
    EXPECT_EQ(r3.yTop, r2.yBottom);
    EXPECT_EQ(with_emphasis(CRA_SOURCE), (Strings{"a0"}));
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a1", "a3"}));
    // A null array with a count of 0 stands for all records.
    EXPECT_TRUE(send(CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, 0)));
    auto loose = alloc(1, "l");
    EXPECT_FALSE(send(CM_INVALIDATERECORD, &loose[0], MPFROM2SHORT(1, 0)));
}

TEST_F(PmCnr, SortsEveryLevelAndKeepsEqualRecordsInOrder)
{
    ASSERT_TRUE(make_cnr());
    auto a = alloc(5, "a");
    const char* names[] = {"b2", "a1", "b1", "c1", "a2"};
    for (int i = 0; i < 5; i++)
        strcpy(T(a[i])->name, names[i]);
    ASSERT_EQ(insert(a), 5);
    auto k = alloc(3, "k");
    strcpy(T(k[0])->name, "z");
    strcpy(T(k[1])->name, "x");
    strcpy(T(k[2])->name, "y");
    ASSERT_EQ(insert(k, a[0]), 5);
    int calls = 0;
    ASSERT_TRUE(send(CM_SORTRECORD, (PVOID)by_first_char, &calls));
    EXPECT_GT(calls, 0) << "pStorage reaches the callback";
    // By first letter a1 equals a2 and b2 equals b1. Each pair keeps the order in which it was
    // inserted, which is why b2 stays before b1.
    EXPECT_EQ(order(), (Strings{"a1", "a2", "b2", "b1", "c1"}));
    EXPECT_EQ(order(a[0]), (Strings{"x", "y", "z"}));
    ASSERT_TRUE(send(CM_SORTRECORD, (PVOID)by_name_desc, nullptr));
    EXPECT_EQ(order(), (Strings{"c1", "b2", "b1", "a2", "a1"}));
    // Without a comparison function in the message or in the container there is nothing to sort
    // by.
    EXPECT_FALSE(send(CM_SORTRECORD, nullptr, nullptr));
}

TEST_F(PmCnr, SortCallbackPlacesInsertedRecords)
{
    ASSERT_TRUE(make_cnr());
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.pSortRecord = by_name;
    ASSERT_TRUE(set_info(ci, CMA_PSORTRECORD));
    EXPECT_EQ(info().pSortRecord, (PFNCNRSORT)by_name);
    // Few records go in one by one, many are merged: both keep the order.
    for (ULONG batch : {3UL, 1UL, 200UL, 2UL})
    {
        auto v = alloc(batch, "x");
        // The names are written before the insertion because the container places the records by
        // them at that moment. For the batch of 3 they are 0093, 0012 and 0931, so even a small
        // batch arrives unsorted.
        for (ULONG i = 0; i < batch; i++)
            snprintf(T(v[i])->name, sizeof T(v[i])->name, "%04u", (unsigned)((i * 7919 + batch * 31) % 1000));
        // With a sort callback set, the requested place at the front must give way to the sorted
        // position.
        insert(v, nullptr, (PRECORDCORE)CMA_FIRST);
    }
    Strings o = order();
    EXPECT_EQ(o.size(), 206u);
    EXPECT_TRUE(std::is_sorted(o.begin(), o.end()));
    // Rows follow the order too.
    ASSERT_TRUE(set_view(CV_TEXT));
    RECTL prev{}, cur;
    bool first = true;
    for (PRECORDCORE r = (PRECORDCORE)send(CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)); r;
         r = (PRECORDCORE)send(CM_QUERYRECORD, r, MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)))
    {
        ASSERT_TRUE(rect(r, &cur));
        // The first row has no row above it to compare with.
        if (!first)
        {
            ASSERT_EQ(cur.yTop, prev.yBottom) << name(r);
        }
        prev = cur;
        first = false;
    }
}

// Random insertions and removals against a model: every record's row stays its position, and
// the record at each row is found again.
TEST_F(PmCnr, RowsFollowTheOrderThroughChanges)
{
    ASSERT_TRUE(make_cnr(0, 300, 2000));
    ASSERT_TRUE(set_view(CV_DETAIL));
    std::mt19937 rng(11);
    std::vector<PRECORDCORE> model;
    ULONG serial = 0;
    for (int step = 0; step < 300; step++)
    {
        if (model.size() < 5 || rng() % 3)
        {
            // In about three cases out of four 1 to 3 records go in, otherwise up to 120, so both
            // small and large insertions are exercised.
            ULONG count = 1 + rng() % (rng() % 4 ? 3 : 120);
            auto v = alloc(count, "m", serial);
            serial += count;
            size_t pos = model.empty() ? 0 : rng() % (model.size() + 1);
            // Position 0 has no record to follow and needs the special value; any other position
            // is given as the record just before it.
            PRECORDCORE after = pos == 0 ? (PRECORDCORE)CMA_FIRST : model[pos - 1];
            ASSERT_EQ(insert(v, nullptr, after), (LONG)(model.size() + count));
            model.insert(model.begin() + (long)pos, v.begin(), v.end());
        }
        else
        {
            size_t i = rng() % model.size();
            // Takes a run of 1 to 5 records, cut off at the end of the model. It must be at least
            // 1, because a count of 0 would remove everything.
            size_t m = std::min<size_t>(1 + rng() % 5, model.size() - i);
            std::vector<PRECORDCORE> gone(model.begin() + (long)i, model.begin() + (long)(i + m));
            ASSERT_EQ(remove(gone, CMA_FREE), (LONG)(model.size() - m));
            model.erase(model.begin() + (long)i, model.begin() + (long)(i + m));
        }
        // The geometry is compared on every 25th step only; the counts are checked on each step.
        if (step % 25)
            continue;
        RECTL r0;
        ASSERT_TRUE(rect(model[0], &r0));
        LONG row = r0.yTop - r0.yBottom;
        // Samples about 40 rows whatever the size: with 200 records the step is 1 + 5 = 6, which
        // gives 34 rows.
        for (size_t i = 0; i < model.size(); i += 1 + model.size() / 40)
        {
            RECTL r;
            ASSERT_TRUE(rect(model[i], &r));
            ASSERT_EQ(r.yTop, r0.yTop - (LONG)i * row) << i;
            // A rectangle of one pixel just inside the lower left corner of the row. With
            // CMA_PARTIAL it is enough that a record overlaps it, and it is small enough to touch
            // no neighbouring row.
            QUERYRECFROMRECT q{sizeof q, {r.xLeft + 1, r.yBottom + 1, r.xLeft + 2, r.yBottom + 2}, CMA_PARTIAL};
            ASSERT_EQ(send(CM_QUERYRECORDFROMRECT, (PVOID)CMA_FIRST, &q), model[i]) << i;
        }
    }
}

TEST_F(PmCnr, ExpandsAndCollapsesWithNotifications)
{
    ASSERT_TRUE(make_cnr());
    ASSERT_TRUE(set_view(CV_TREE | CA_TREELINE));
    auto a = alloc(2, "a");
    a[1]->flRecordAttr = CRA_EXPANDED;
    ASSERT_EQ(insert(a), 2);
    auto k = alloc(2, "k");
    ASSERT_EQ(insert(k, a[0]), 2);
    auto g = alloc(1, "g");
    ASSERT_EQ(insert(g, k[1]), 2);
    auto m = alloc(1, "m");
    ASSERT_EQ(insert(m, a[1]), 2);
    take_events();
    RECTL r;
    EXPECT_FALSE(rect(k[0], &r)) << "under a collapsed parent";
    EXPECT_TRUE(rect(m[0], &r)) << "its parent came in expanded";
    EXPECT_TRUE(send(CM_EXPANDTREE, a[0]));
    EXPECT_TRUE(send(CM_EXPANDTREE, a[0]));
    EXPECT_TRUE(send(CM_EXPANDTREE, k[1]));
    // The second request for a0 succeeded but changed nothing, so it isn't announced.
    EXPECT_EQ(take_events(), (Strings{"expand a0", "expand k1"}));
    EXPECT_TRUE((a[0]->flRecordAttr & CRA_EXPANDED) && !(a[0]->flRecordAttr & CRA_COLLAPSED));
    // Rows: a0, k0, k1, g0, a1, m0.
    std::vector<PRECORDCORE> rows = {a[0], k[0], k[1], g[0], a[1], m[0]};
    RECTL r0;
    ASSERT_TRUE(rect(a[0], &r0));
    for (size_t i = 0; i < rows.size(); i++)
    {
        ASSERT_TRUE(rect(rows[i], &r)) << i;
        EXPECT_EQ(r.yTop, r0.yTop - (LONG)i * (r0.yTop - r0.yBottom)) << i;
    }
    EXPECT_TRUE(send(CM_COLLAPSETREE, a[0]));
    // g0 is hidden by its grandparent a0, although its own parent k1 is still expanded.
    EXPECT_FALSE(rect(g[0], &r));
    ASSERT_TRUE(rect(a[1], &r));
    EXPECT_EQ(r.yTop, r0.yBottom);
    EXPECT_TRUE(send(CM_COLLAPSETREE, nullptr));
    // k1 was still marked as expanded under the collapsed a0, so collapsing everything reports it
    // as well. a0 appears once, for the earlier request.
    EXPECT_EQ(take_events(), (Strings{"collapse a0", "collapse k1", "collapse a1"}));
    EXPECT_TRUE(a[0]->flRecordAttr & CRA_COLLAPSED);
    auto loose = alloc(1, "l");
    EXPECT_FALSE(send(CM_EXPANDTREE, loose[0]));
}

TEST_F(PmCnr, DetailsViewWithTwelveColumnsAndASplitBar)
{
    ASSERT_TRUE(make_cnr(CCS_EXTENDSEL | CCS_READONLY | CCS_MINIICONS, 600, 300));
    ASSERT_TRUE(set_view(CV_DETAIL | CA_DETAILSVIEWTITLES | CV_MINI));
    HWND left = WinWindowFromID(cnr, CID_LEFTCOLTITLEWND);
    HWND right = WinWindowFromID(cnr, CID_RIGHTCOLTITLEWND);
    ASSERT_TRUE(left && right);
    // Twelve columns: an owner-drawn one, icons, texts, date, time, numbers.
    auto* first = (PFIELDINFO)send(CM_ALLOCDETAILFIELDINFO, MPFROMLONG(12));
    ASSERT_TRUE(first);
    // pTitleData holds a pointer, not a copy, and the container is destroyed in TearDown after the
    // test body has ended. Static storage keeps the texts alive until then; the subjects below are
    // static for the same reason.
    static char titles[12][16];
    std::vector<PFIELDINFO> f;
    for (PFIELDINFO fi = first; fi; fi = fi->pNextFieldInfo)
        f.push_back(fi);
    ASSERT_EQ(f.size(), 12u);
    const ULONG kinds[12] = {CFA_STRING | CFA_OWNER, CFA_BITMAPORICON, CFA_BITMAPORICON, CFA_DATE, CFA_TIME,
                             CFA_STRING, CFA_STRING, CFA_STRING, CFA_STRING, CFA_ULONG, CFA_STRING,
                             CFA_STRING | CFA_INVISIBLE};
    const ULONG offs[12] = {FIELDOFFSET(TRec, subject), FIELDOFFSET(TRec, icon), FIELDOFFSET(TRec, icon),
                            FIELDOFFSET(TRec, date), FIELDOFFSET(TRec, time), FIELDOFFSET(TRec, subject),
                            FIELDOFFSET(TRec, subject), FIELDOFFSET(TRec, subject), FIELDOFFSET(TRec, subject),
                            FIELDOFFSET(TRec, size), FIELDOFFSET(TRec, subject), FIELDOFFSET(TRec, subject)};
    for (int i = 0; i < 12; i++)
    {
        snprintf(titles[i], sizeof titles[i], "Col%d ", i);
        f[i]->flData = kinds[i] | CFA_HORZSEPARATOR | CFA_VCENTER | CFA_FIREADONLY;
        f[i]->flTitle = CFA_CENTER;
        f[i]->pTitleData = titles[i];
        f[i]->offStruct = offs[i];
    }
    // This column shows the same field as f[5]. With a width of its own it must stay at 77 while
    // f[5] follows the data.
    f[6]->cxWidth = 77; // fixed
    FIELDINFOINSERT fii{sizeof fii, (PFIELDINFO)CMA_FIRST, TRUE, 12};
    ASSERT_EQ(LONGFROMMR(send(CM_INSERTDETAILFIELDINFO, first, &fii)), 12);
    CNRINFO ci{};
    ci.cb = sizeof ci;
    // The last column of the left pane; the columns after it belong to the right pane.
    ci.pFieldInfoLast = f[5];
    ci.xVertSplitbar = 250;
    ASSERT_TRUE(set_info(ci, CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));
    CNRINFO got = info();
    EXPECT_EQ(got.pFieldInfoLast, f[5]);
    EXPECT_EQ(got.xVertSplitbar, 250);
    EXPECT_EQ(got.cFields, 12u);
    ci.pFieldInfoLast = (PFIELDINFO)first->pTitleData; // not a column
    EXPECT_FALSE(set_info(ci, CMA_PFIELDINFOLAST));

    // The column title windows cover the title band of each pane.
    SWP ls, rs;
    ASSERT_TRUE(WinQueryWindowPos(left, &ls));
    ASSERT_TRUE(WinQueryWindowPos(right, &rs));
    EXPECT_TRUE(WinIsWindowVisible(left) && WinIsWindowVisible(right));
    EXPECT_EQ(ls.x, 0);
    EXPECT_EQ(ls.cx, 250);
    EXPECT_EQ(rs.x, 250 + PM_CNR_SPLITBAR_CX);
    // y is measured from the bottom, so the title windows reach the top edge of the container,
    // which is 300 high.
    EXPECT_EQ(ls.y + ls.cy, 300);

    // Records with data: automatic widths follow the widest title or data.
    auto a = alloc(30, "a");
    static char subj[30][64];
    for (int i = 0; i < 30; i++)
    {
        snprintf(subj[i], sizeof subj[i], "%s", i == 17 ? "a much longer subject than the others" : "short");
        T(a[i])->subject = subj[i];
        T(a[i])->size = 7;
        T(a[i])->date = CDATE{1, 2, 2011};
    }
    T(a[3])->size = 123456789;
    ASSERT_EQ(insert(a), 30);
    (void)info(); // brings cxWidth up to date
    ULONG wide = f[5]->cxWidth;
    EXPECT_GT(wide, (ULONG)0);
    EXPECT_EQ(f[6]->cxWidth, 77u);
    EXPECT_GT(f[9]->cxWidth, f[1]->cxWidth) << "nine digits are wider than a mini icon";
    // The widest subject leaves: the column narrows.
    ASSERT_EQ(remove({a[17]}, CMA_FREE), 29);
    (void)info();
    // The width must come down from the long subject of a17 to the widest of what is left, so the
    // container can't just remember the largest width it has seen.
    EXPECT_LT(f[5]->cxWidth, wide);
    EXPECT_GE(f[5]->cxWidth, (ULONG)pm_cnr_text_width(cnr, "Col5 ")) << "never below its title";

    // Rows in both panes; the right pane's rectangle starts after the split bar.
    RECTL lr, rr;
    ASSERT_TRUE(rect(a[0], &lr));
    ASSERT_TRUE(rect(a[0], &rr, 0, true));
    EXPECT_EQ(lr.xLeft, 0);
    EXPECT_EQ(rr.xLeft, 250 + PM_CNR_SPLITBAR_CX);
    EXPECT_EQ(lr.yTop, rr.yTop);
    // The bottom of the title window is the top of the first row.
    EXPECT_EQ(lr.yTop, ls.y) << "the first row is under the titles";
    RECTL vp;
    ASSERT_TRUE(send(CM_QUERYVIEWPORTRECT, &vp, MPFROM2SHORT(CMA_WINDOW, TRUE)));
    EXPECT_EQ(vp.xLeft, rr.xLeft);
    ASSERT_TRUE(send(CM_QUERYVIEWPORTRECT, &vp, MPFROM2SHORT(CMA_WORKSPACE, FALSE)));
    EXPECT_EQ(vp.xLeft, 0);
    EXPECT_EQ(vp.yTop, 0);

    // Column walk, removal with freeing, the split follows.
    Strings walk;
    for (auto* fi = (PFIELDINFO)send(CM_QUERYDETAILFIELDINFO, nullptr, MPFROMSHORT(CMA_FIRST)); fi;
         fi = (PFIELDINFO)send(CM_QUERYDETAILFIELDINFO, fi, MPFROMSHORT(CMA_NEXT)))
        walk.push_back((const char*)fi->pTitleData);
    ASSERT_EQ(walk.size(), 12u);
    EXPECT_EQ(walk[0], "Col0 ");
    EXPECT_EQ(walk[11], "Col11 ");
    EXPECT_EQ(send(CM_QUERYDETAILFIELDINFO, nullptr, MPFROMSHORT(CMA_LAST)), f[11]);
    PFIELDINFO gone[] = {f[5], f[11]};
    EXPECT_EQ(LONGFROMMR(send(CM_REMOVEDETAILFIELDINFO, gone, MPFROM2SHORT(2, CMA_FREE | CMA_INVALIDATE))), 10);
    // The split named f[5] as its last column. Once that is freed, the container must not keep the
    // pointer.
    EXPECT_EQ(info().pFieldInfoLast, nullptr);
    EXPECT_EQ(f[4]->pNextFieldInfo, f[6]);
    // gone[0] was freed above, so its address is no longer a column and the removal is refused.
    EXPECT_EQ(LONGFROMMR(send(CM_REMOVEDETAILFIELDINFO, gone, MPFROM2SHORT(1, CMA_FREE))), -1);
    EXPECT_EQ(LONGFROMMR(send(CM_REMOVEDETAILFIELDINFO, nullptr, MPFROM2SHORT(0, CMA_FREE))), 0);
    EXPECT_EQ(info().cFields, 0u);
}

// Test metrics: 'W' 10, 'i' 2, other printable ASCII 6 a character, any other character 40
// (wider than the ASCII bound of 10 a byte allows); every measurement counted.
std::atomic<int> g_measured{0};
LONG uneven_width(HWND, const char* text)
{
    g_measured++;
    LONG w = 0;
    // Read as unsigned, or bytes from 0x80 up would be negative and pass for ASCII. In UTF-8 the
    // bytes that continue a character add nothing, so one of two or three bytes counts 40 once:
    // "Wi" followed by an accented e is 10 + 2 + 40 = 52.
    for (const unsigned char* p = (const unsigned char*)text; *p; p++)
        if (*p < 0x80)
            w += *p == 'W' ? 10 : *p == 'i' ? 2 : 6;
        else if ((*p & 0xC0) != 0x80)
            w += 40;
    return w;
}

// An automatic column's width is its widest text whatever records come, go or change, while
// texts that cannot be the widest are not measured.
TEST_F(PmCnr, AutomaticWidthIsTheWidestTextThroughInsertsRemovalsAndChanges)
{
    // The metrics are not tied to one container, so the previous ones are kept and put back at the
    // end for the tests that follow.
    PmCnrTextMetrics saved = pm_cnr_text_metrics();
    pm_cnr_set_text_metrics(PmCnrTextMetrics{uneven_width, 16, 6, 10});
    ASSERT_TRUE(make_cnr(0, 300, 200));
    ASSERT_TRUE(set_view(CV_DETAIL | CA_DETAILSVIEWTITLES));
    auto* fi = (PFIELDINFO)send(CM_ALLOCDETAILFIELDINFO, MPFROMLONG(1));
    fi->flData = CFA_STRING;
    fi->pTitleData = (PVOID) "T";
    fi->offStruct = FIELDOFFSET(TRec, subject);
    FIELDINFOINSERT fii{sizeof fii, (PFIELDINFO)CMA_END, TRUE, 1};
    ASSERT_EQ(LONGFROMMR(send(CM_INSERTDETAILFIELDINFO, fi, &fii)), 1);

    // A text as wide as its bound comes after a wider one (not measured), then the wider goes.
    {
        static char wide[] = "WWWWW", less[] = "WWWW";
        auto a = alloc(1, "w");
        T(a[0])->subject = wide;
        ASSERT_EQ(insert(a), 1);
        EXPECT_EQ(info().cFields, 1u);
        EXPECT_EQ(fi->cxWidth, 50u);
        auto b = alloc(1, "x");
        T(b[0])->subject = less;
        int before = g_measured;
        ASSERT_EQ(insert(b), 2);
        (void)info();
        // Four characters are at most 40 wide, which can't beat the current 50, so the new text is
        // left unmeasured.
        EXPECT_EQ(g_measured, before + 1) << "the title alone";
        ASSERT_EQ(remove(a, CMA_FREE), 1);
        (void)info();
        // Now the text that was skipped is the widest, and the container has to go back and
        // measure it.
        EXPECT_EQ(fi->cxWidth, 40u);
        ASSERT_EQ(remove(b, CMA_FREE), 0);
    }

    std::mt19937 rng(7);
    // The last two letters take 2 and 3 bytes. At 10 a byte they would be bounded by 20 and 30,
    // yet they are 40 wide, so the bound may be applied to plain ASCII texts only.
    const char* pieces[] = {"W", "i", "a", "\xC3\xA9", "\xE6\x97\xA5", " "};
    static char texts[600][48];
    auto random_text = [&](char* out) {
        std::string t;
        // At most 11 pieces of up to 3 bytes, 33 bytes in all, so the copy into 48 bytes never
        // cuts a character in half.
        for (int n = (int)(rng() % 12); n > 0; n--)
            t += pieces[rng() % 6];
        snprintf(out, 48, "%s", t.c_str());
    };
    std::vector<PRECORDCORE> live;
    int made = 0;
    auto add = [&](int count) {
        auto v = alloc(count, "r", made);
        for (PRECORDCORE r : v)
        {
            random_text(texts[made % 600]);
            // The records point into the static array. 300 records at the start and 20 rounds of 3
            // make 360, so no slot among the 600 is given to two records.
            T(r)->subject = texts[made++ % 600];
        }
        std::shuffle(v.begin(), v.end(), rng);
        ASSERT_GT(insert_array(v), 0);
        live.insert(live.end(), v.begin(), v.end());
    };
    // The expected width, found by measuring the title and every live text. It is the slow way
    // that the container avoids, and it serves as the reference.
    auto widest = [&] {
        LONG w = uneven_width(cnr, "T");
        for (PRECORDCORE r : live)
            w = std::max(w, uneven_width(cnr, T(r)->subject));
        return (ULONG)w;
    };
    add(300);
    int before = g_measured;
    (void)info();
    EXPECT_LT(g_measured - before, 300) << "texts that cannot be the widest are not measured";
    for (int round = 0; round < 60; round++)
    {
        SCOPED_TRACE(round);
        switch (round % 3)
        {
        case 0: { // the widest few go (each time one may be the last measured one)
            // Sorts the widest to the front, so the records erased below are the ones that set the
            // column's width.
            std::sort(live.begin(), live.end(), [](PRECORDCORE a, PRECORDCORE b) {
                return uneven_width(0, T(a)->subject) > uneven_width(0, T(b)->subject);
            });
            size_t n = 1 + rng() % 3;
            std::vector<PRECORDCORE> gone(live.begin(), live.begin() + n);
            live.erase(live.begin(), live.begin() + n);
            ASSERT_GE(remove(gone, CMA_FREE), 0);
            break;
        }
        case 1: { // a text changes and its record is invalidated
            PRECORDCORE r = live[rng() % live.size()];
            random_text(T(r)->subject);
            // The text was overwritten in place behind the same pointer, so the container can't
            // notice until it is told that the text changed.
            ASSERT_TRUE(send(CM_INVALIDATERECORD, &r, MPFROM2SHORT(1, CMA_TEXTCHANGED)));
            break;
        }
        default:
            add(3);
        }
        (void)info();
        EXPECT_EQ(fi->cxWidth, widest());
    }
    pm_cnr_set_text_metrics(saved);
}

TEST_F(PmCnr, OwnerDrawsItsColumnsCells)
{
    ASSERT_TRUE(make_cnr(0, 300, 100));
    ASSERT_TRUE(set_view(CV_DETAIL | CA_DETAILSVIEWTITLES));
    auto* fi = (PFIELDINFO)send(CM_ALLOCDETAILFIELDINFO, MPFROMLONG(2));
    fi->flData = CFA_STRING | CFA_OWNER;
    fi->offStruct = FIELDOFFSET(TRec, subject);
    // This column is drawn by the container itself, so it must leave no entries in drawn.
    fi->pNextFieldInfo->flData = CFA_ULONG;
    fi->pNextFieldInfo->offStruct = FIELDOFFSET(TRec, size);
    FIELDINFOINSERT fii{sizeof fii, (PFIELDINFO)CMA_END, TRUE, 2};
    ASSERT_EQ(LONGFROMMR(send(CM_INSERTDETAILFIELDINFO, fi, &fii)), 2);
    auto a = alloc(50, "a");
    ASSERT_EQ(insert(a), 50);
    drawn.clear();
    pump();
    // Only the rows that show are drawn, top first.
    ASSERT_FALSE(drawn.empty());
    // The window is 100 high and has titles, so fewer than ten of the 50 rows fit.
    EXPECT_LT(drawn.size(), 10u);
    std::string off = std::to_string(FIELDOFFSET(TRec, subject));
    EXPECT_EQ(drawn[0], "a0/" + off);
    EXPECT_EQ(drawn[1], "a1/" + off);
    // Hidden: nothing is drawn.
    WinShowWindow(cnr, FALSE);
    drawn.clear();
    send(CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, 0));
    pump();
    EXPECT_TRUE(drawn.empty());
}

TEST_F(PmCnr, ScrollsWithinTheWorkspace)
{
    ASSERT_TRUE(make_cnr(0, 200, 100));
    ASSERT_TRUE(set_view(CV_DETAIL));
    auto a = alloc(40, "a");
    ASSERT_EQ(insert(a), 40);
    take_events();
    RECTL before, after;
    ASSERT_TRUE(rect(a[10], &before));
    EXPECT_TRUE(send(CM_SCROLLWINDOW, MPFROMLONG(CMA_VERTICAL), MPFROMLONG(30)));
    ASSERT_TRUE(rect(a[10], &after));
    // Scrolling forwards moves the rows up, and y grows upwards, so the rectangle's top grows by
    // the distance.
    EXPECT_EQ(after.yTop, before.yTop + 30);
    EXPECT_EQ(take_events(), (Strings{"scroll 30"}));
    // Not past the start, nor the end.
    EXPECT_TRUE(send(CM_SCROLLWINDOW, MPFROMLONG(CMA_VERTICAL), MPFROMLONG(-1000)));
    ASSERT_TRUE(rect(a[10], &after));
    EXPECT_EQ(after.yTop, before.yTop);
    // Only 30 could be taken back before the start was reached. The notification reports that, not
    // the 1000 asked for.
    EXPECT_EQ(take_events(), (Strings{"scroll -30"}));
    EXPECT_TRUE(send(CM_SCROLLWINDOW, MPFROMLONG(CMA_VERTICAL), MPFROMLONG(100000)));
    RECTL last, vp;
    ASSERT_TRUE(rect(a[39], &last));
    ASSERT_TRUE(send(CM_QUERYVIEWPORTRECT, &vp, MPFROM2SHORT(CMA_WINDOW, FALSE)));
    EXPECT_EQ(last.yBottom, vp.yBottom) << "the last row ends at the bottom";
    EXPECT_TRUE(send(CM_SCROLLWINDOW, MPFROMLONG(CMA_VERTICAL), MPFROMLONG(5)));
    take_events();
    EXPECT_TRUE(send(CM_SCROLLWINDOW, MPFROMLONG(CMA_VERTICAL), MPFROMLONG(5)));
    EXPECT_TRUE(take_events().empty()) << "nothing moved";
    // 7 is neither of the two directions, so the message is refused.
    EXPECT_FALSE(send(CM_SCROLLWINDOW, MPFROMLONG(7), MPFROMLONG(5)));
}

// A tree row wider than the view: the records' area gives up a horizontal scroll bar's strip at
// its bottom, the workspace is as wide as that row, and a horizontal scroll moves the rows (and
// where clicks find them) within it; once the row is hidden, the strip and the scroll go.
TEST_F(PmCnr, TreeRowsWiderThanTheViewScrollSideways)
{
    ASSERT_TRUE(make_cnr(0, 200, 100));
    ASSERT_TRUE(set_view(CV_TREE | CA_TREELINE | CV_MINI));
    auto a = alloc(2, "a");
    ASSERT_EQ(insert(a), 2);
    take_events();
    RECTL vp, ws;
    ASSERT_TRUE(send(CM_QUERYVIEWPORTRECT, &vp, MPFROM2SHORT(CMA_WINDOW, FALSE)));
    EXPECT_EQ(vp.yBottom, 0) << "short rows need no strip";
    EXPECT_TRUE(send(CM_SCROLLWINDOW, MPFROMLONG(CMA_HORIZONTAL), MPFROMLONG(30)));
    EXPECT_TRUE(take_events().empty()) << "nothing to scroll";

    std::string wide = "Inbox (190 of 1200) with a long name"; // 216 pixels at the default metrics
    auto k = alloc(1, "k");
    // Only the tree text is replaced. The name buffer still holds "k0", so the record keeps its
    // short name in the recorded strings.
    k[0]->pszTree = wide.data();
    ASSERT_EQ(insert(k, a[0]), 2);
    ASSERT_TRUE(send(CM_EXPANDTREE, a[0]));
    take_events();
    ASSERT_TRUE(send(CM_QUERYVIEWPORTRECT, &vp, MPFROM2SHORT(CMA_WINDOW, FALSE)));
    // y is measured from the bottom, so giving the lowest strip to the scroll bar raises the lower
    // edge of the area for records.
    EXPECT_EQ(vp.yBottom, WinQuerySysValue(HWND_DESKTOP, SV_CYHSCROLL));
    RECTL t0, t1, a0, a1;
    ASSERT_TRUE(rect(k[0], &t0, CMA_TEXT));
    ASSERT_TRUE(rect(a[0], &a0, CMA_TEXT));
    ASSERT_GT(t0.xRight, vp.xRight);

    EXPECT_TRUE(send(CM_SCROLLWINDOW, MPFROMLONG(CMA_HORIZONTAL), MPFROMLONG(1000)));
    Strings ev = take_events();
    ASSERT_EQ(ev.size(), 1u);
    ASSERT_TRUE(rect(k[0], &t1, CMA_TEXT));
    ASSERT_TRUE(rect(a[0], &a1, CMA_TEXT));
    // The request for 1000 is cut to what the widest row needs. The distance is taken from the
    // rectangles, then compared with the notification, the other row and the workspace.
    LONG moved = t0.xLeft - t1.xLeft;
    EXPECT_EQ(ev[0], "scroll " + std::to_string(moved));
    EXPECT_EQ(a0.xLeft - a1.xLeft, moved) << "every row moves";
    EXPECT_LE(t1.xRight, vp.xRight) << "the end of the widest row shows";
    // Together with the check above, this pins the end of the text to less than three paddings
    // inside the edge, so the scroll stops neither short of the end nor far past it.
    EXPECT_GT(t1.xRight, vp.xRight - 3 * PM_CNR_PAD);
    ASSERT_TRUE(send(CM_QUERYVIEWPORTRECT, &ws, MPFROM2SHORT(CMA_WORKSPACE, FALSE)));
    // The left edge of the view in workspace coordinates is the scroll offset.
    EXPECT_EQ(ws.xLeft, moved);
    click(k[0]);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"k0"}));

    ASSERT_TRUE(send(CM_COLLAPSETREE, a[0]));
    ASSERT_TRUE(send(CM_QUERYVIEWPORTRECT, &vp, MPFROM2SHORT(CMA_WINDOW, FALSE)));
    EXPECT_EQ(vp.yBottom, 0);
    ASSERT_TRUE(rect(a[0], &a1, CMA_TEXT));
    EXPECT_EQ(a1.xLeft, a0.xLeft) << "back at the start";
}

TEST_F(PmCnr, ClicksSelectByTheSelectionStyle)
{
    ASSERT_TRUE(make_cnr(CCS_EXTENDSEL));
    ASSERT_TRUE(set_view(CV_DETAIL));
    auto a = alloc(6, "a");
    ASSERT_EQ(insert(a), 6);
    take_events();
    click(a[1]);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), cnr);
    // The focus comes first, then the old cursor goes, then the new record gets selection and
    // cursor in one notification.
    EXPECT_EQ(take_events(), (Strings{"setfocus", "emph a0 -C", "emph a1 +SC"}));
    click(a[3], KC_CTRL);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a1", "a3"}));
    // Ctrl takes a1 out of the selection but still makes it the anchor, the place where the next
    // Shift click starts its range.
    click(a[1], KC_CTRL);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a3"}));
    click(a[5], KC_SHIFT);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a1", "a2", "a3", "a4", "a5"})) << "from the anchor a1";
    click(a[2], KC_SHIFT);
    // The anchor stays at a1 after a Shift click, so a second one replaces the range: a3, a4 and
    // a5 drop out.
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a1", "a2"}));
    EXPECT_EQ(with_emphasis(CRA_CURSORED), (Strings{"a2"}));
    click(a[4]);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a4"}));
    // Ctrl+/ selects all, Ctrl+\ none.
    key(0, KC_CTRL, '/');
    EXPECT_EQ(with_emphasis(CRA_SELECTED).size(), 6u);
    key(0, KC_CTRL, '\\');
    EXPECT_EQ(with_emphasis(CRA_SELECTED), Strings{});
    // A click on no record changes nothing.
    take_events();
    // Six rows don't reach the bottom of a container 300 high, so this point is below all of them.
    PmInputClick(cnr, 5, 3, PM_BUTTON1, 0);
    pump();
    EXPECT_TRUE(take_events().empty());
}

TEST_F(PmCnr, MultipleAndSingleSelectionClicks)
{
    struct Case
    {
        ULONG style;
        Strings after;
    };
    for (const Case& c : {Case{CCS_MULTIPLESEL, {"a0", "a2"}}, Case{0, {"a2"}}})
    {
        ASSERT_TRUE(make_cnr(c.style));
        ASSERT_TRUE(set_view(CV_DETAIL));
        auto a = alloc(3, "a");
        ASSERT_EQ(insert(a), 3);
        click(a[0]);
        click(a[1]);
        click(a[2]);
        click(a[1]); // multiple: toggles off again
        // With single selection the repeated click has moved the selection to a1, so one more
        // click brings it back to a2. With multiple selection that click would turn a2 off.
        if (!c.style)
            click(a[2]);
        EXPECT_EQ(with_emphasis(CRA_SELECTED), c.after) << c.style;
        // The next pass makes a container with the same id and place, so this one has to go first.
        WinDestroyWindow(cnr);
    }
}

TEST_F(PmCnr, KeysMoveTheCursorAndTheSelection)
{
    ASSERT_TRUE(make_cnr(CCS_EXTENDSEL, 200, 120));
    ASSERT_TRUE(set_view(CV_DETAIL));
    auto a = alloc(20, "a");
    ASSERT_EQ(insert(a), 20);
    WinSetFocus(HWND_DESKTOP, cnr);
    take_events();
    key(VK_DOWN);
    EXPECT_EQ(take_events(), (Strings{"emph a0 -C", "emph a1 +SC"}));
    // Shift extends from a1, the record that the plain key selected, which acts as the anchor.
    key(VK_DOWN, KC_SHIFT);
    key(VK_DOWN, KC_SHIFT);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a1", "a2", "a3"}));
    key(VK_DOWN, KC_CTRL);
    EXPECT_EQ(with_emphasis(CRA_CURSORED), (Strings{"a4"}));
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a1", "a2", "a3"})) << "Ctrl moves the cursor only";
    // The space bar adds the record under the cursor, which Ctrl had moved without selecting.
    key(VK_SPACE, KC_CTRL);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a1", "a2", "a3", "a4"}));
    // End scrolls the last record into view.
    key(VK_END);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"a19"}));
    RECTL r, vp;
    ASSERT_TRUE(rect(a[19], &r));
    ASSERT_TRUE(send(CM_QUERYVIEWPORTRECT, &vp, MPFROM2SHORT(CMA_WINDOW, FALSE)));
    // 20 rows don't fit in 120 pixels, so a19 can lie within the view only if the key scrolled.
    EXPECT_GE(r.yBottom, vp.yBottom);
    EXPECT_LE(r.yTop, vp.yTop);
    key(VK_HOME);
    EXPECT_EQ(with_emphasis(CRA_CURSORED), (Strings{"a0"}));
    take_events();
    key(VK_NEWLINE);
    EXPECT_EQ(take_events(), (Strings{"enter a0 key"}));
    key(VK_TAB);
    EXPECT_TRUE(take_events().empty()) << "not the container's key";
}

TEST_F(PmCnr, TreeButtonsAndKeysExpandAndCollapse)
{
    ASSERT_TRUE(make_cnr());
    ASSERT_TRUE(set_view(CV_TREE | CA_TREELINE | CV_MINI));
    auto a = alloc(2, "a");
    ASSERT_EQ(insert(a), 2);
    auto k = alloc(2, "k");
    ASSERT_EQ(insert(k, a[0]), 2);
    take_events();
    RECTL b;
    // CMA_TREEICON is the rectangle of the button that expands and collapses, not of the record's
    // icon.
    ASSERT_TRUE(rect(a[0], &b, CMA_TREEICON));
    PmInputClick(cnr, (b.xLeft + b.xRight) / 2, (b.yBottom + b.yTop) / 2, PM_BUTTON1, 0);
    pump();
    EXPECT_EQ(take_events(), (Strings{"setfocus", "expand a0"})) << "the button does not select";
    key(VK_DOWN);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"k0"}));
    key(VK_LEFT); // to the parent
    EXPECT_EQ(with_emphasis(CRA_CURSORED), (Strings{"a0"}));
    take_events();
    key(VK_LEFT);
    key(0, 0, '+');
    key(VK_RIGHT); // expanded: to the first child
    // The same keys depend on the state: Left collapses an expanded record, while on a child it
    // goes to the parent. Right goes into an expanded one, and a0 then loses selection and cursor
    // in two notifications before k0 gains both in one.
    EXPECT_EQ(take_events(), (Strings{"collapse a0", "expand a0", "emph a0 -S", "emph a0 -C", "emph k0 +SC"}));
    // Text rectangles are what the client's tree hit test compares with.
    RECTL t, i;
    ASSERT_TRUE(rect(k[0], &t, CMA_TEXT));
    ASSERT_TRUE(rect(k[0], &i, CMA_ICON));
    EXPECT_GE(t.xLeft, i.xRight);
    EXPECT_GT(t.xRight, t.xLeft);
}

TEST_F(PmCnr, EnterContextMenuAndDragNotifications)
{
    ASSERT_TRUE(make_cnr());
    ASSERT_TRUE(set_view(CV_DETAIL));
    auto a = alloc(3, "a");
    ASSERT_EQ(insert(a), 3);
    RECTL r;
    ASSERT_TRUE(rect(a[2], &r));
    LONG x = r.xLeft + 5, y = r.yBottom + 2;
    take_events();
    PmInputDoubleClick(cnr, x, y, PM_BUTTON1, 0);
    pump();
    Strings e = take_events();
    ASSERT_FALSE(e.empty());
    // The clicks that make up the double click may select the record first, so only the last event
    // is compared.
    EXPECT_EQ(e.back(), "enter a2");
    // Puts the cursor on a0 while the pointer is over a2, so the two kinds of context menu below
    // name different records.
    ASSERT_TRUE(emphasis(a[0], CRA_CURSORED, true));
    take_events();
    PmInputPost(cnr, WM_CONTEXTMENU, MPFROM2SHORT(x, y), MPFROM2SHORT(0, TRUE));
    PmInputMouse(cnr, WM_BEGINDRAG, x, y, 0);
    PmInputPost(cnr, WM_CONTEXTMENU, MPFROM2SHORT(0, 0), MPFROM2SHORT(0, FALSE)); // keyboard: the cursor
    // The point lies below the three rows, so the double click meets no record.
    PmInputMouse(cnr, WM_BUTTON1DBLCLK, 5, 1, 0);
    pump();
    EXPECT_EQ(take_events(), (Strings{"menu a2", "drag a2", "menu a0", "enter none"}));
    // The drag data: the pointer's offset in the record.
    on_notify = [&](USHORT code, MPARAM mp2) {
        if (code == CN_INITDRAG)
        {
            auto* di = static_cast<PCNRDRAGINIT>(mp2);
            EXPECT_EQ(di->hwndCnr, cnr);
            EXPECT_EQ(di->x, x);
            // The offset is measured from the record's lower left corner, so the owner can keep
            // the dragged image under the pointer.
            EXPECT_EQ(di->cx, x - r.xLeft);
            EXPECT_EQ(di->cy, y - r.yBottom);
        }
    };
    PmInputMouse(cnr, WM_BEGINDRAG, x, y, 0);
    pump();
}

TEST_F(PmCnr, OwnerMayRemoveRecordsWhileNotified)
{
    ASSERT_TRUE(make_cnr(CCS_EXTENDSEL));
    ASSERT_TRUE(set_view(CV_DETAIL));
    auto a = alloc(5, "a");
    ASSERT_EQ(insert(a), 5);
    // Selecting all: on the second notification the owner frees everything.
    int seen = 0;
    on_notify = [&](USHORT code, MPARAM) {
        // The container is still going through its records at this point. After each notification
        // it must check what is left rather than use the records it had noted before.
        if (code == CN_EMPHASIS && ++seen == 2)
            WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
    };
    key(0, KC_CTRL, '/');
    EXPECT_EQ(info().cRecords, 0u);
    // The owner destroys the container from its notification.
    on_notify = nullptr;
    auto b = alloc(2, "b");
    ASSERT_EQ(insert(b), 2);
    // Set only after the insertion, because the first record's cursor raises a CN_EMPHASIS of its
    // own and would destroy the container too early.
    on_notify = [&](USHORT code, MPARAM) {
        if (code == CN_EMPHASIS)
            WinDestroyWindow(cnr);
    };
    key(0, KC_CTRL, '/');
    EXPECT_FALSE(WinIsWindow(hab, cnr));
}

TEST_F(PmCnr, WorkerThreadsFillTheContainer)
{
    ASSERT_TRUE(make_cnr());
    ASSERT_TRUE(set_view(CV_DETAIL));
    std::atomic<bool> done{false};
    std::atomic<LONG> result{0};
    HWND c = cnr;
    std::thread worker([&] {
        // A thread needs its own anchor and message queue before it can send messages to a window
        // of another thread.
        HAB h = WinInitialize(0);
        HMQ q = WinCreateMsgQueue(h, 0);
        LONG last = 0;
        for (int round = 0; round < 20; round++)
        {
            auto* r = (PRECORDCORE)WinSendMsg(c, CM_ALLOCRECORD, MPFROMLONG(kExtra), MPFROMLONG(50));
            if (!r)
                break;
            // The names are written directly, without a message: until they are inserted, the
            // records belong to the worker alone.
            for (PRECORDCORE x = r; x; x = x->preccNextRecord)
                snprintf(T(x)->name, sizeof T(x)->name, "w%d", round);
            RECORDINSERT ri{sizeof ri, (PRECORDCORE)CMA_END, nullptr, TRUE, CMA_TOP, 50};
            last = LONGFROMMR(WinSendMsg(c, CM_INSERTRECORD, r, &ri));
        }
        result = last;
        WinDestroyMsgQueue(q);
        WinTerminate(h);
        done = true;
    });
    // The worker's messages are handled on this thread, so it has to keep pumping until done is
    // set. Joining straight away would leave both threads waiting for each other.
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    // 20 rounds of 50 records. The last insertion's result must account for all of them.
    EXPECT_EQ(result.load(), 1000);
    EXPECT_EQ(info().cRecords, 1000u);
    Strings o = order();
    EXPECT_EQ(o.front(), "w0");
    EXPECT_EQ(o.back(), "w19");
}

TEST_F(PmCnr, NameAndIconViewsLayOutAndArrange)
{
    ASSERT_TRUE(make_cnr(CCS_EXTENDSEL | CCS_AUTOPOSITION, 300, 200));
    CNRINFO ci{};
    ci.cb = sizeof ci;
    ci.flWindowAttr = CV_NAME | CV_FLOW;
    ci.slBitmapOrIcon.cx = ci.slBitmapOrIcon.cy = 40;
    ASSERT_TRUE(set_info(ci, CMA_FLWINDOWATTR | CMA_SLBITMAPORICON));
    auto a = alloc(12, "attachment");
    ASSERT_EQ(insert(a), 12);
    // Flowed: down the first column, then the next to the right.
    RECTL r0, r1, rn;
    ASSERT_TRUE(rect(a[0], &r0));
    ASSERT_TRUE(rect(a[1], &r1));
    EXPECT_EQ(r1.xLeft, r0.xLeft);
    EXPECT_EQ(r1.yTop, r0.yBottom);
    EXPECT_GE(r0.yTop - r0.yBottom, 40);
    bool new_column = false;
    for (int i = 2; i < 12 && !new_column; i++)
    {
        ASSERT_TRUE(rect(a[i], &rn));
        // A record whose top is level with the first one but lies further right begins the second
        // column. Records are at least 40 high and the container is 200, so twelve can't fit in
        // one column.
        new_column = rn.xLeft > r0.xLeft && rn.yTop == r0.yTop;
    }
    EXPECT_TRUE(new_column);
    // Icon view: rows from the top left; arranging sets the icon positions.
    ASSERT_TRUE(set_view(CV_ICON));
    ASSERT_TRUE(send(CM_ARRANGE));
    RECTL i0, i1;
    ASSERT_TRUE(rect(a[0], &i0, CMA_ICON));
    ASSERT_TRUE(rect(a[1], &i1, CMA_ICON));
    EXPECT_EQ(i1.yTop, i0.yTop);
    EXPECT_GT(i1.xLeft, i0.xLeft);
    // Arranging writes the position back into the caller's record. The view isn't scrolled, so it
    // equals the left edge of the icon's rectangle.
    EXPECT_EQ(a[1]->ptlIcon.x, i1.xLeft);
    click(a[1]);
    EXPECT_EQ(with_emphasis(CRA_SELECTED), (Strings{"attachment1"}));
}
