/*
 * Tests of the small value classes and the index containers: SmM's setters, Counter's printing and
 * its sticky overflow, FifoBase and StackBase slot arithmetic and iteration, and VersPool's stamps
 * and ordering, each with its misuse assertions.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "fifobase.h"
#include "smm.h"
#include "verspool.h"

using namespace QVdepHivro100;

namespace {

TEST(SmM, SettersAndCompareAndSet) {
    SmM sm(3);
    EXPECT_TRUE(sm.isState(3));
    EXPECT_TRUE(sm.isState(1, 3));
    EXPECT_FALSE(sm.isState(1, 2));
    EXPECT_EQ(sm.setState(4), 4);
    EXPECT_EQ(sm.eStatePrev(5), 4);
    EXPECT_TRUE(sm.wasState(5, 5));   // already 5: stays 5
    EXPECT_FALSE(sm.wasState(6, 4));  // set unconditionally
    EXPECT_EQ(sm.eState(), 6);
    // changeState() leaves the state alone when the expected old state does not match.
    EXPECT_FALSE(sm.changeState(7, 5));
    EXPECT_EQ(sm.eState(), 6);
    EXPECT_TRUE(sm.changeState(7, 6));
    EXPECT_EQ(sm.eState(), 7);
}

std::string str(const Counter& ct) {
    std::ostringstream os;
    os << ct;
    return os.str();
}

TEST(Counter, PrintsSumCountAndAverage) {
    Counter ct;
    EXPECT_EQ(str(ct), "0/0");
    ct.sample(1);
    ct.sample(4);
    ct.sample(5);
    // 1+4+5 = 10 over 3 samples, with the average 3.33333 in default float format.
    EXPECT_EQ(str(ct), "10/3(3.33333)");
    std::ostringstream os;
    // The counter prints the same under hex and fixed, and those flags still apply afterwards: 26
    // prints as 1a and 0.5 as 0.500000.
    os << std::hex << std::fixed << ct << " " << 26 << " " << 0.5;
    EXPECT_EQ(os.str(), "10/3(3.33333) 1a 0.500000");
}

TEST(Counter, OverflowIsSticky) {
    Counter ct;
    ct.sample(0xFFFFFFF0u);
    EXPECT_FALSE(ct.isOverflow());
    // 0xFFFFFFF0 + 0x20 wraps to 0x10, which is less than the sample.
    ct.sample(0x20);  // the sum wraps
    EXPECT_TRUE(ct.isOverflow());
    ct.sample(1);
    // Once overflow is set, sample() returns at once, so the count stays 2.
    EXPECT_EQ(ct.n(), 2u);
    EXPECT_EQ(str(ct), "####");
    Counter ct2;
    ct2.setOverflow();
    EXPECT_EQ(str(ct2), "####");
}

TEST(FifoBase, CapacityOne) {
    FifoBase ff(1);
    int fWasEmpty = 0, fWasFull = 0;
    int i = ff.iPut(&fWasEmpty);
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(fWasEmpty);
    EXPECT_TRUE(ff.ffFull());
    EXPECT_EQ(ff.iGet(&fWasFull), i);
    EXPECT_TRUE(fWasFull);
    EXPECT_TRUE(ff.ffEmpty());
}

TEST(FifoBase, WrapsAndIteratesBothWays) {
    FifoBase ff(4);
    for (int k = 0; k < 3; ++k)
        ff.iPut(nullptr);
    ff.iGet(nullptr);
    ff.iGet(nullptr);
    // Oldest at 2; two more wrap around the end of the array.
    EXPECT_EQ(ff.iPut(nullptr), 3);
    int fWasEmpty = 1;
    EXPECT_EQ(ff.iPut(&fWasEmpty), 0);
    EXPECT_FALSE(fWasEmpty);

    std::vector<int> ht, th;
    FifoIter it;
    ff.strtIterHT(&it);
    for (int i; (i = ff.iterHT(&it)) != -1;)
        ht.push_back(i);
    ff.strtIterTH(&it);
    for (int i; (i = ff.iterTH(&it)) != -1;)
        th.push_back(i);
    // Head to tail the slots run 2,3,0; tail to head the order is reversed.
    EXPECT_EQ(ht, (std::vector<int>{2, 3, 0}));
    EXPECT_EQ(th, (std::vector<int>{0, 3, 2}));

    int iLast = ff.iPut(nullptr);
    int fWasFull = 0;
    // iUnput() takes back the newest slot; four elements in a capacity of four made the fifo full.
    EXPECT_EQ(ff.iUnput(&fWasFull), iLast);
    EXPECT_TRUE(fWasFull);
    EXPECT_EQ(ff.iGet(nullptr), 2);
}

TEST(FifoBase, MisuseAsserts) {
    EXPECT_QV_ASSERT(FifoBase(0), "c", "fifobase");
    FifoBase ff(1);
    EXPECT_QV_ASSERT(ff.iGet(nullptr), "!ffEmpty()", "fifobase");
    EXPECT_QV_ASSERT(ff.iUnput(nullptr), "!ffEmpty()", "fifobase");
    ff.iPut(nullptr);
    EXPECT_QV_ASSERT(ff.iPut(nullptr), "!ffFull()", "fifobase");
}

TEST(StackBase, PushPopIterateAndMisuse) {
    EXPECT_QV_ASSERT(StackBase(0), "c", "stckbase");
    StackBase st(2);
    EXPECT_QV_ASSERT(st.iPop(), "!stEmpty()", "stckbase");
    int fWasEmpty = 0, fWasFull = 0;
    // Slots are handed out from 0 upward, and iterBT() visits them from the bottom, ending with
    // -1.
    EXPECT_EQ(st.iPush(&fWasEmpty), 0);
    EXPECT_TRUE(fWasEmpty);
    EXPECT_EQ(st.iPush(), 1);
    EXPECT_QV_ASSERT(st.iPush(), "!stFull()", "stckbase");
    StackBase::Iter it;
    st.strtIterBT(&it);
    EXPECT_EQ(st.iterBT(&it), 0);
    EXPECT_EQ(st.iterBT(&it), 1);
    EXPECT_EQ(st.iterBT(&it), -1);
    EXPECT_EQ(st.iPop(&fWasFull), 1);
    EXPECT_TRUE(fWasFull);
    EXPECT_EQ(st.iPop(), 0);
}

TEST(VersPool, StampsAlternateSetsAndCompareAcrossGenerations) {
    VersPool vp(3);
    std::vector<int> v;
    for (int k = 0; k < 6; ++k)
        v.push_back(vp.alloc());
    // With 3 stamps per set, set 0 hands out the even stamps 0,2,4 and set 1 the odd stamps 1,3,5.
    EXPECT_EQ(v, (std::vector<int>{0, 2, 4, 1, 3, 5}));
    // Both sets are used up, so no stamp is available.
    EXPECT_EQ(vp.alloc(), VersPool::VERS_NIL);
    EXPECT_TRUE(vp.lt(2, 4));
    EXPECT_TRUE(vp.lt(4, 1));  // set 0 is older than the current set 1
    EXPECT_FALSE(vp.lt(1, 4));
    vp.free(0);
    vp.free(2);
    // A set restarts only when all of its stamps have been freed.
    EXPECT_EQ(vp.alloc(), VersPool::VERS_NIL);  // set 0 still has 4 in use
    vp.free(4);
    EXPECT_EQ(vp.alloc(), 0);  // set 0 restarted and is current again
    // 5, from set 1, is now older than the new 0.
    EXPECT_TRUE(vp.lt(5, 0));
    EXPECT_FALSE(vp.lt(0, 5));
    EXPECT_EQ(vp.alloc(), 2);
    EXPECT_TRUE(vp.lt(0, 2));
}

TEST(VersPool, SpecialValues) {
    VersPool vp(2);
    vp.alloc();
    vp.alloc();
    vp.alloc();  // 5 is not issued yet
    struct Case {
        int l, r;
        bool lt;
    } cases[] = {{-3, -3, false}, {-2, -2, false}, {5, -2, true},   {-3, 5, true},
                 {-2, 5, false},  {-3, -2, true},  {-2, -3, false}, {2, 2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(vp.lt(c.l, c.r), c.lt) << c.l << " " << c.r;
}

TEST(VersPool, MisuseAsserts) {
    EXPECT_QV_ASSERT(VersPool(0), "ps->_iLim > ps->_i", "delta");
    VersPool vp(2);
    vp.alloc();  // 0
    // 1 belongs to the odd set, which has no stamps in use.
    EXPECT_QV_ASSERT(vp.free(1), "ps->_c", "delta");
    EXPECT_QV_ASSERT(vp.free(-1), "i >= 0", "delta");
    EXPECT_QV_ASSERT(vp.free(-2), "i >= 0", "delta");
    EXPECT_QV_ASSERT(vp.lt(VersPool::VERS_NIL, 0), "vsL != VERS_NIL && vsR != VERS_NIL", "delta");
    // Only 0 has been issued, so 2 is not a valid stamp yet.
    EXPECT_QV_ASSERT(vp.lt(0, 2), "psL->_i > vsL && psR->_i > vsR", "delta");
}

}  // namespace
