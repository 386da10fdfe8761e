/*
 * Tests of the index-vector arithmetic, uniq(), tsort() and the hex dumps, checking results
 * against hand-computed values and misuse against the exact assertion text and unit.
 */
#include "algo.h"

#include <climits>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"

using namespace QVdepHivro100;
using V = std::vector<int>;

namespace {

TEST(IndexVector, LinearIndexBothOrders) {
    const int mpDim[] = {2, 3};
    struct Case {
        int i0, i1, l, lr;
    } cases[] = {{1, 2, 5, 5}, {1, 0, 1, 3}, {0, 1, 2, 1}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        int mpi[] = {c.i0, c.i1};
        EXPECT_EQ(ltrans(mpDim, mpi, 2), c.l) << c.i0 << c.i1;
        EXPECT_EQ(ltransr(mpDim, mpi, 2), c.lr) << c.i0 << c.i1;
    }
    const int mpi[] = {2, 0};
    // Index 2 lies outside dimension 0, whose size is 2.
    EXPECT_QV_ASSERT(ltrans(mpDim, mpi, 2), "pi[i]<piDim[i]", "vtrans");
    EXPECT_QV_ASSERT(ltransr(mpDim, mpi, 2), "pi[i]<piDim[i]", "vtrans");
}

TEST(IndexVector, VtransInvertsLtransOverTheWholeBox) {
    const int mpDim[] = {2, 3, 4};
    int mpi[3] = {};
    // The box holds 2*3*4 = 24 cells, and each one must survive the round trip through vtrans()
    // and ltrans().
    ASSERT_EQ(lcnt(mpDim, 3), 24);
    for (int l = 0; l < 24; ++l) {
        vtrans(mpi, mpDim, l, 3);
        EXPECT_EQ(ltrans(mpDim, mpi, 3), l);
    }
    // Only the first two dimensions count: 5 = 1 + 2*2 gives {1,2}, while 6 equals the 2x3 cell
    // count and is out of range.
    vtrans(mpi, mpDim, 5, 2);
    EXPECT_EQ(mpi[0], 1);
    EXPECT_EQ(mpi[1], 2);
    EXPECT_QV_ASSERT(vtrans(mpi, mpDim, 6, 2), "iLin >= 0 && iLin<d", "vtrans");
    EXPECT_QV_ASSERT(vtrans(mpi, mpDim, -1, 2), "iLin >= 0 && iLin<d", "vtrans");
}

TEST(IndexVector, OversizedBoxAssertsInsteadOfOverflowing) {
    const int mpDimBig[] = {65536, 65536, 2};
    // 65536*65536 cells exceed INT_MAX.
    EXPECT_QV_ASSERT(lcnt(mpDimBig, 2), "p <= INT_MAX", "vtrans");
    const int mpDimZero[] = {3, 0};
    EXPECT_QV_ASSERT(lcnt(mpDimZero, 2), "p>0", "vtrans");
    const int mpDimMax[] = {INT_MAX};
    EXPECT_EQ(lcnt(mpDimMax, 1), INT_MAX);

    // {65535,65535} in a 65536x65536 box gives 2^32 - 1, which is too big for int.
    const int mpi[] = {65535, 65535, 0};
    EXPECT_QV_ASSERT(ltrans(mpDimBig, mpi, 2), "l == (int)l", "vtrans");
    EXPECT_QV_ASSERT(ltrans(mpDimBig, mpi, 3), "l == (int)l", "vtrans");
    const int mpiLow[] = {0, 0, 1};
    // The third index carries the weight 65536*65536, which is beyond INT_MAX.
    EXPECT_QV_ASSERT(ltrans(mpDimBig, mpiLow, 3), "w <= INT_MAX", "vtrans");
    const int mpDimWide[] = {32768, 65535, 2};  // 2^31 - 32768 cells in the first two
    const int mpiTop[] = {32767, 65534, 0};
    // The largest cell is 32767 + 65534*32768 = 2147450879, which still fits.
    EXPECT_EQ(ltrans(mpDimWide, mpiTop, 2), INT_MAX - 32768);

    int mpiOut[3];
    // INT_MAX = 65535 + 32767*65536, so the result is {65535, 32767, 0}.
    vtrans(mpiOut, mpDimBig, INT_MAX, 3);  // large boxes need no 64-bit overflow
    EXPECT_EQ(mpiOut[0], 65535);
    EXPECT_EQ(mpiOut[1], 32767);
    EXPECT_EQ(mpiOut[2], 0);
}

TEST(IndexVector, IncWrapsAndCountsResets) {
    const int mpDim[] = {2, 3};
    int mpi[] = {0, 0};
    // inc() returns how many positions wrapped to zero: {0,0} to {1,0} wraps none, {1,0} to {0,1}
    // wraps one, and {1,2} to {0,0} wraps both.
    EXPECT_EQ(inc(mpi, mpDim, 2), 0);
    EXPECT_EQ(V(mpi, mpi + 2), (V{1, 0}));
    EXPECT_EQ(inc(mpi, mpDim, 2), 1);
    EXPECT_EQ(V(mpi, mpi + 2), (V{0, 1}));
    int mpiLast[] = {1, 2};
    EXPECT_EQ(inc(mpiLast, mpDim, 2), 2);
    EXPECT_EQ(V(mpiLast, mpiLast + 2), (V{0, 0}));
}

TEST(IndexVector, CompareCopyFloorCeil) {
    const int mpDim[] = {7, 8, 9};
    int mpiA[] = {5, 1, 4}, mpiB[] = {0, 2, 4}, mpiC[3];
    EXPECT_EQ((min)(mpiA, mpiB, mpDim, 3), mpiA);  // dimension 1 decides
    EXPECT_EQ((max)(mpiA, mpiB, mpDim, 3), mpiB);
    EXPECT_EQ((min)(mpiA, mpiB, mpDim, 2), mpiA);
    copy(mpiC, mpiA, 3);
    EXPECT_EQ(eq(mpiA, mpiC, 3), 1);
    // On equal vectors min() and max() both return their first argument.
    EXPECT_EQ((min)(mpiA, mpiC, mpDim, 3), mpiA);
    EXPECT_EQ((max)(mpiC, mpiA, mpDim, 3), mpiC);
    EXPECT_EQ(eq(mpiA, mpiB, 3), 0);
    // ceill() sets the first two indexes to their dimension minus one, giving {6,7}, and leaves
    // the third at 4; floor() then zeroes all three.
    ceill(mpiC, 2, mpDim, 3);
    EXPECT_EQ(V(mpiC, mpiC + 3), (V{6, 7, 4}));
    floor(mpiC, 3, mpDim, 3);
    EXPECT_EQ(V(mpiC, mpiC + 3), (V{0, 0, 0}));
    EXPECT_QV_ASSERT(floor(mpiC, 4, mpDim, 3), "c <= cDim", "vtrans");
    EXPECT_QV_ASSERT(ceill(mpiC, 4, mpDim, 3), "c <= cDim", "vtrans");
    EXPECT_EQ(addone(41), 42);
}

int cmpInt(const void* pL, const void* pR) {
    return *static_cast<const int*>(pL) - *static_cast<const int*>(pR);
}
// Collects the values that uniq() hands to its delete callback.
std::vector<int> g_vDel;
void delInt(void* p) { g_vDel.push_back(*static_cast<int*>(p)); }

TEST(Uniq, RemovesAdjacentDuplicates) {
    int mpi[] = {1, 1, 2, 2, 2, 1};
    g_vDel.clear();
    EXPECT_EQ(uniq(mpi, 6, sizeof(int), cmpInt, delInt), 3);
    EXPECT_EQ(V(mpi, mpi + 3), (V{1, 2, 1}));
    // The deleted elements are the second 1 and the second and third 2.
    EXPECT_EQ(g_vDel, (V{1, 2, 2}));
    int mpiAll[] = {4, 5};
    EXPECT_EQ(uniq(mpiAll, 2, sizeof(int), cmpInt, nullptr), 2);
    // With no elements uniq() returns before checking its other arguments.
    EXPECT_EQ(uniq(nullptr, 0, 0, nullptr, nullptr), 0);
    EXPECT_QV_ASSERT(uniq(mpi, 1, 0, cmpInt, nullptr), "pBase && s>0 && pFCmp", "sort");
}

// Elements carry their successors' indexes; the walk state is in Walk.
struct Node {
    std::vector<int> vSucc;
    int iOrder = -1;
    int cIn = -1;
};
struct Walk {
    Node* pBase;
    size_t iNext;
    void* pBad = nullptr;  // a successor pointer to hand out instead
};

// Records whichever of order and in-degree is not negative, following tsort's use of -1; a
// non-null iterator restarts the successor walk.
void nodeStart(void* pEl, void* pIter, int iOrder, int cInDeg) {
    Node* pn = static_cast<Node*>(pEl);
    if (cInDeg >= 0)
        pn->cIn = cInDeg;
    if (iOrder >= 0)
        pn->iOrder = iOrder;
    if (pIter)
        static_cast<Walk*>(pIter)->iNext = 0;
}

void* nodeNext(void* pEl, void* pIter) {
    Node* pn = static_cast<Node*>(pEl);
    Walk* pw = static_cast<Walk*>(pIter);
    if (pw->iNext >= pn->vSucc.size())
        return nullptr;
    int j = pn->vSucc[pw->iNext++];
    // With pBad set, every successor is reported as that pointer.
    return pw->pBad ? pw->pBad : pw->pBase + j;
}

int runSort(std::vector<Node>& vn, V& vOrder, void* pBad = nullptr) {
    int c = static_cast<int>(vn.size());
    vOrder.assign(vn.size(), -1);
    V vInd(vn.size() + 1);
    Walk w{vn.data(), 0, pBad};
    return tsort(vn.data(), sizeof(Node), vOrder.data(), vInd.data(), c, nodeStart, nodeNext, &w);
}

TEST(Tsort, OrdersAChainAndDetectsACycle) {
    std::vector<Node> vn(3);
    vn[0].vSucc = {1};
    vn[1].vSucc = {2};
    V vOrder;
    // The chain 0->1->2 has in-degrees 0, 1, 1.
    EXPECT_EQ(runSort(vn, vOrder), 0);
    EXPECT_EQ(vOrder, (V{0, 1, 2}));
    EXPECT_EQ(vn[2].iOrder, 2);
    EXPECT_EQ(vn[0].cIn, 0);
    EXPECT_EQ(vn[2].cIn, 1);

    // 2->0 closes a cycle: each node has in-degree 1, none is queued, so the result is 1.
    vn[2].vSucc = {0};
    EXPECT_EQ(runSort(vn, vOrder), 1);
}

TEST(Tsort, TiesFollowArrayOrder) {
    std::vector<Node> vn(5);
    vn[3].vSucc = {1, 0};
    vn[4].vSucc = {2};
    V vOrder;
    EXPECT_EQ(runSort(vn, vOrder), 0);
    // 3 and 4 have no predecessors and queue in that order; taking 3 queues its successors 1 and
    // 0, then taking 4 queues 2.
    EXPECT_EQ(vOrder, (V{3, 4, 1, 0, 2}));
}

TEST(Tsort, NoElementsCallsNothing) {
    V vOrder;
    int cInd = 0;
    // With a count of 0, tsort() returns before using any pointer or callback.
    EXPECT_EQ(tsort(nullptr, sizeof(Node), vOrder.data(), &cInd, 0, nullptr, nullptr, nullptr), 0);
}

TEST(Tsort, SuccessorOutsideTheArrayAsserts) {
    std::vector<Node> vn(2);
    vn[0].vSucc = {1};
    V vOrder;
    char* pch = reinterpret_cast<char*>(vn.data());
    // The three pointers are misaligned, one element past the end, and one element before the
    // start.
    void* mppBad[] = {pch + 1, pch + 2 * sizeof(Node), pch - sizeof(Node)};
    for (void* pBad : mppBad)
        EXPECT_QV_ASSERT(runSort(vn, vOrder, pBad), "off < cb && off % s == 0", "sort");
}

TEST(ShowHex, GroupsOfFourAndRestoredFormat) {
    std::ostringstream os;
    // The uppercase flag and the '*' fill must not show in the dump and must be in force
    // afterwards: 26 in width 3 prints "*26".
    os << std::uppercase << std::setfill('*');
    const char mpch[] = {1, 2, 3, 4, 5, 6};
    debug_showhex(os, mpch, 6, '.');
    EXPECT_EQ(os.str(), "01020304.0506");

    os.str("");
    const char mpchHigh[] = {'\x80', '\xff', '\x0a'};
    debug_showhex(os, mpchHigh, 3, '.');
    os << std::setw(3) << 26;
    EXPECT_EQ(os.str(), "80ff0a*26");

    os.str("");
    const char mpchMixed[] = {'A', ' ', '\xc8', 'z', '\n'};
    debug_showbuf(os, mpchMixed, 5);
    os << std::hex << 255;
    // A graphic byte prints as a space and the character, other bytes as two hex digits; 255 then
    // prints as "FF" because uppercase is back.
    EXPECT_EQ(os.str(), " A20c8 z0aFF");
}

}  // namespace
