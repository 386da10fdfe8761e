// Channels, plexes, drivers, cards and the environment.
//
// The fixture is one card with a scripted driver and one channel with four
// down and four up buffers, as the bus core lays them out. The driver's and
// the channel's reactions are scripted per test, so signals can call back
// into the channel on the same stack.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "kiv_driver.h"
#include "kivflat.h"

using namespace QVdepKiv100;

namespace {

// Set only while a ChannelTest fixture lives, so drivers and channels built in plain TESTs note
// nothing.
std::vector<std::string>* g_pLog = nullptr;

void note(const std::string& s) {
    if (g_pLog)
        g_pLog->push_back(s);
}

class TestCard : public KivCard {
public:
    explicit TestCard(KivTimerSched* pts = nullptr) : KivCard(pts) {}
    int interrupt(int) override { return 0; }
    int timer(int, const Time&) override { return 0; }
};

// Notes each callback in the log and then runs its optional hook. putDown always reports 0, and
// vinit returns rcInit so a test can make init fail.
class ScriptDriver : public KivDriver {
public:
    ScriptDriver(const char* sz, KivCard* pca) : KivDriver(sz, pca) {}

    DownE putDown(int iCtx, const KivMsg* pmd, int iChan) override {
        note("putDown " + std::to_string(iCtx) + " " + std::to_string(iChan) + " " +
             std::to_string(pmd->puc()->eType()));
        if (onPutDown)
            onPutDown(iCtx, pmd, iChan);
        return 0;
    }
    void backenable(int iCtx, int iChan) override {
        note("backenable " + std::to_string(iCtx) + " " + std::to_string(iChan));
        if (onBackenable)
            onBackenable(iCtx, iChan);
    }
    const KivProto* pup(int) override { return nullptr; }
    int vinit() override {
        note("vinit");
        return rcInit;
    }
    void vfini() override {
        note("vfini");
        if (onFini)
            onFini();
    }
    int interrupt(int) override { return 0; }
    int timer(int, const Time&) override { return 0; }

    std::function<void(int, const KivMsg*, int)> onPutDown;
    std::function<void(int, int)> onBackenable;
    std::function<void()> onFini;
    int rcInit = 0;
};

// A plex that uses every base implementation.
class BasePlex : public KivPlex {
public:
    BasePlex() : KivPlex("base") {}
};

// finiPool records each buffer it is handed instead of releasing it, so a test can check the order
// in which finiPools visits them.
class TestChan : public KivChannel {
public:
    TestChan() : KivChannel(nullptr) {}
    void sigGet(int iCtx) override {
        note("sigGet " + std::to_string(iCtx));
        if (onGet)
            onGet(iCtx);
    }
    void sigPut(int iCtx) override {
        note("sigPut " + std::to_string(iCtx));
        if (onPut)
            onPut(iCtx);
    }
    void finiPool(Link* pl) override { pooled.push_back(pl); }

    std::function<void(int)> onGet;
    std::function<void(int)> onPut;
    std::vector<Link*> pooled;
};

// Counts per chain as printQueues writes them. The down side (dq dd du dp) lists the queue,
// driver, user and pool chains, followed by the same four for up. For example, "dp=4 … up=4" means
// every buffer is pooled.
std::string queues(const KivChannel& ch) {
    std::ostringstream os;
    ch.printQueues(os);
    return os.str();
}

class ChannelTest : public ::testing::Test {
protected:
    // The driver is registered on the card before the channel is added to it as channel 0. The
    // channel stays unbound until bind, so the constructor raises no callback.
    ChannelTest() : drv("gxx", &card) {
        g_pLog = &log;
        card.initDriver(&drv);
        drv.init(&ch);
        for (KivMsgBuf& mb : down)
            ch.initPoolDown(&mb);
        for (KivMsgBuf& mb : up)
            ch.initPoolUp(&mb);
    }
    ~ChannelTest() override { g_pLog = nullptr; }

    // cDriverMax is the number of down messages the driver may hold at once. 0 means no limit:
    // every put reaches putDown at once.
    void bind(int cDriverMax) { ch.initPlex(&drv, 0, cDriverMax); }

    // Allocates a down buffer, gives its control the type e and puts it.
    KivMsgBuf* put(int iCtx, unsigned e) {
        KivMsgBuf* pmb = ch.allocDownBuf();
        EXPECT_NE(pmb, nullptr);
        pmb->_eType = e;
        ch.putDownBuf(iCtx, pmb);
        return pmb;
    }

    // Driver side: one up message with the type e, flushed.
    KivMsgBuf* answer(int iCtx, unsigned e) {
        KivMsgBuf* pmu = ch.allocUp(0);
        EXPECT_NE(pmu, nullptr);
        pmu->_eType = e;
        ch.putUp(iCtx, pmu, true);
        return pmu;
    }

    std::vector<std::string> log;
    TestCard card;
    ScriptDriver drv;
    TestChan ch;
    KivMsgBuf down[4];
    KivMsgBuf up[4];
};

using Events = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Down direction

TEST_F(ChannelTest, DriverLimitOfOneQueuesTheSecondUntilRelease) {
    // With a limit of one, the first put goes to the driver and the second waits in the queue.
    // Releasing the first must move it to the pool before the queued one is delivered.
    bind(1);
    KivMsgBuf* p1 = put(5, 11);
    EXPECT_EQ(log, Events({"putDown 5 0 11"}));
    EXPECT_EQ(ch.pmdDown(0), p1);
    EXPECT_EQ(ch.pmdDown(1), nullptr);

    KivMsgBuf* p2 = put(6, 12);
    EXPECT_EQ(log.size(), 1u);  // only queued
    EXPECT_EQ(ch.peekDown(), p2);
    EXPECT_EQ(queues(ch), "dq=1 dd=1 du=0 dp=2  uq=0 ud=0 uu=0 up=4");

    // While the second reaches the driver, the first is already in the pool.
    drv.onPutDown = [&](int, const KivMsg* pmd, int) {
        EXPECT_EQ(pmd, p2);
        EXPECT_EQ(p1->chain(), ch.pcnKvdPool());
        // Free down buffers: the pool of four, less p2, which is now at the driver.
        EXPECT_EQ(ch.pollOut(), 3);
    };
    ch.onPut = [&](int) { EXPECT_EQ(p2->chain(), ch.pcnKvdDriver()); };
    ch.releaseDown(7, p1);
    // sigPut comes last and carries the releasing context 7, not the context of either put.
    EXPECT_EQ(log, Events({"putDown 5 0 11", "putDown 7 0 12", "sigPut 7"}));
    EXPECT_EQ(ch.peekDown(), nullptr);
}

TEST_F(ChannelTest, NoLimitSignalsEveryPut) {
    bind(0);
    put(1, 4);
    put(2, 5);
    put(3, 6);
    EXPECT_EQ(log, Events({"putDown 1 0 4", "putDown 2 0 5", "putDown 3 0 6"}));
    EXPECT_EQ(ch.pcnKvdDriver()->count(), 3u);
    EXPECT_EQ(ch.pmdDown(2)->_eType, 6u);
}

// Without a plex, putting only queues and raises no putDown. A flushed putUp still raises sigGet,
// and pux and hChan show the unbound state (null and -1).
TEST_F(ChannelTest, UnboundChannelQueuesSilently) {
    KivMsgBuf* p = put(1, 4);
    KivMsgBuf* pu = ch.allocUp(0);
    ch.putUp(1, pu, true);
    ASSERT_EQ(ch.getUpBuf(), pu);
    ch.releaseUpBuf(1, pu);  // the pool held buffers anyway
    EXPECT_EQ(log, Events({"sigGet 1"}));
    EXPECT_EQ(ch.pux(), nullptr);
    EXPECT_EQ(ch.hChan(), -1);
    EXPECT_EQ(ch.peekDown(), p);

    // Drained by hand, an unbound channel still tells its user side.
    ch.getDown(2);
    ch.releaseDown(2, p);
    EXPECT_EQ(log, Events({"sigGet 1", "sigPut 2"}));
}

// The pool hands out the last buffer it was given first (down[3], then down[2]). The up queue
// delivers in the order the buffers were put.
TEST_F(ChannelTest, PoolHandsOutNewestQueueDeliversOldest) {
    bind(0);
    EXPECT_EQ(ch.allocDownBuf(), &down[3]);
    EXPECT_EQ(ch.allocDownBuf(), &down[2]);
    EXPECT_EQ(ch.allocUp(0), &up[3]);
    EXPECT_EQ(ch.allocUp(0), &up[2]);
    ch.putUp(0, &up[2], false);
    ch.putUp(0, &up[3], false);
    EXPECT_EQ(ch.getUpBuf(), &up[2]);
    EXPECT_TRUE(ch.isKvuUser());
    EXPECT_EQ(ch.getUpBuf(), &up[3]);
    EXPECT_EQ(ch.getUpBuf(), nullptr);
}

// ---------------------------------------------------------------------------
// Up direction

TEST_F(ChannelTest, SigUpOnlyWhenAReleaseEndsAShortage) {
    // backenable is raised only by a release that finds the up pool empty. A release while buffers
    // remain pooled stays silent.
    bind(1);
    KivMsgBuf* a = answer(0, 20);
    KivMsgBuf* b = answer(0, 21);
    ASSERT_EQ(ch.getUpBuf(), a);
    ch.releaseUpBuf(3, a);  // pool still held two
    EXPECT_EQ(log, Events({"sigGet 0", "sigGet 0"}));

    log.clear();
    // Drains the pool so that the next release ends a shortage.
    while (ch.allocUp(0)) {
    }
    EXPECT_EQ(ch.pcnKvuPool()->count(), 0u);
    ASSERT_EQ(ch.getUpBuf(), b);
    // By the time backenable runs, the buffer is back in the pool.
    drv.onBackenable = [&](int, int) { EXPECT_EQ(ch.pcnKvuPool()->count(), 1u); };
    ch.releaseUpBuf(4, b);
    EXPECT_EQ(log, Events({"backenable 4 0"}));
}

// allocUp(10) sets the new buffer's data limit to 10 bytes. pmuUp(0) is the buffer the driver is
// filling. An unflushed putUp queues the buffer without a signal.
TEST_F(ChannelTest, PutUpWithoutFlushIsSilent) {
    bind(1);
    KivMsgBuf* pu = ch.allocUp(10);
    EXPECT_EQ(pu->_pchLimDat - pu->_pchBase, 10);
    EXPECT_EQ(ch.pmuUp(0), pu);
    ch.putUp(1, pu, false);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ch.pollIn(), 1);
    // A flush with no buffer still raises sigGet for what already waits, and it clears the
    // driver's current up buffer.
    ch.putUp(2, nullptr, true);
    EXPECT_EQ(log, Events({"sigGet 2"}));
    EXPECT_EQ(ch.pmuUp(0), nullptr);
    // Nothing waiting: a flush alone raises nothing.
    ch.getUpBuf();
    log.clear();
    ch.putUp(3, nullptr, true);
    EXPECT_TRUE(log.empty());
}

// Four answers empty the up pool. The pool hands out up[3], up[2], up[1] and up[0], so types 20 to
// 23 sit in that order.
TEST_F(ChannelTest, AllocUpForcedSacrificesTheNewestAnswer) {
    bind(1);
    KivMsgBuf* a = answer(0, 20);
    KivMsgBuf* b = answer(0, 21);
    answer(0, 22);
    answer(0, 23);
    ASSERT_EQ(ch.allocUp(0), nullptr);
    ch.getUpBuf();  // a
    ch.getUpBuf();  // b
    // Two waiting (types 22 and 23): the newer one's buffer is reused.
    KivMsgBuf* pmu = ch.allocUpForced(100);
    ASSERT_NE(pmu, nullptr);
    // Type 23 was put in up[0]; forcing takes it back from the queue's tail and gives it the new
    // 100-byte limit.
    EXPECT_EQ(pmu, &up[0]);
    EXPECT_EQ(pmu->_pchLimDat - pmu->_pchBase, 100);
    EXPECT_EQ(ch.pollIn(), 1);
    EXPECT_EQ(ch.getUpBuf()->_eType, 22u);
    (void)a;
    (void)b;
    // Pool and queue empty: nothing to force.
    EXPECT_EQ(ch.allocUpForced(0), nullptr);
}

// A size above __SZ_DATA_MAX asserts only while a buffer is available. With the pool empty the
// same call just returns null, and sDataMax keeps the last accepted size, 512.
TEST_F(ChannelTest, AllocUpLimits) {
    bind(1);
    EXPECT_NO_QV_ASSERT(ch.allocUp(512));
    EXPECT_QV_ASSERT(ch.allocUp(600), "sDataMax <= __SZ_DATA_MAX", "kiv_driver");
    EXPECT_EQ(ch.pcnKvuDriver()->count(), 1u);  // the refused one moved nothing
    while (ch.allocUp(0)) {
    }
    EXPECT_NO_QV_ASSERT(EXPECT_EQ(ch.allocUp(600), nullptr));
    EXPECT_EQ(ch.sDataMax(), 512u);
}

// ---------------------------------------------------------------------------
// Re-entrant signalling

TEST_F(ChannelTest, DriverAnswersAndHostReadsOnTheSameStack) {
    // Three full request/answer cycles nest inside the single put below. Each putDown answers and
    // releases, each sigGet reads, and each sigPut puts the next request until cSent reaches 3.
    bind(1);
    // The driver answers at once and releases the request; the host's sigGet
    // reads the answer and releases it; the host's sigPut puts the next
    // request while still inside the driver's releaseDown.
    int cSent = 0;
    drv.onPutDown = [&](int iCtx, const KivMsg* pmd, int) {
        KivMsgBuf* pmu = ch.allocUp(0);
        ASSERT_NE(pmu, nullptr);
        pmu->_eType = pmd->puc()->eType() + 100;
        ch.putUp(iCtx, pmu, true);
        ch.releaseDown(iCtx, pmd);
    };
    std::vector<unsigned> got;
    ch.onGet = [&](int iCtx) {
        KivMsgBuf* pmu = ch.getUpBuf();
        ASSERT_NE(pmu, nullptr);
        got.push_back(pmu->_eType);
        ch.releaseUpBuf(iCtx, pmu);
    };
    ch.onPut = [&](int iCtx) {
        if (++cSent < 3)
            put(iCtx, 10 + unsigned(cSent));
    };
    put(9, 10);
    EXPECT_EQ(got, (std::vector<unsigned>{110, 111, 112}));
    // Every buffer has come back to its pool, although no call ever returned to the test between
    // cycles.
    EXPECT_EQ(queues(ch), "dq=0 dd=0 du=0 dp=4  uq=0 ud=0 uu=0 up=4");
    // Each sigPut is noted on entry, before the next request it triggers.
    EXPECT_EQ(log, Events({"putDown 9 0 10", "sigGet 9", "sigPut 9", "putDown 9 0 11", "sigGet 9", "sigPut 9",
                           "putDown 9 0 12", "sigGet 9", "sigPut 9"}));
}

// finiQueues returns the drained buffers to the pools. Four are then taken again and queued
// unflushed, leaving the pool empty. The flush raises sigGet, and each release that empties the
// shortage raises backenable. The driver uses it to add one more answer, twice: 4 + 2 = 6 reads.
TEST_F(ChannelTest, HostReleaseInsideSignalReachesTheDriverAgain) {
    bind(1);
    // Up pool exhausted by the driver; the host's release inside sigGet ends
    // the shortage and the driver's backenable produces the next answer.
    while (ch.allocUp(0)) {
    }
    ch.finiQueues();
    KivMsgBuf* held[4];
    for (KivMsgBuf*& p : held)
        p = ch.allocUp(0);
    for (KivMsgBuf* p : held)
        ch.putUp(0, p, false);
    int cMore = 2;
    drv.onBackenable = [&](int iCtx, int) {
        if (cMore-- > 0) {
            KivMsgBuf* pmu = ch.allocUp(0);
            ASSERT_NE(pmu, nullptr);
            ch.putUp(iCtx, pmu, true);
        }
    };
    int cRead = 0;
    ch.onGet = [&](int iCtx) {
        while (KivMsgBuf* pmu = ch.getUpBuf()) {
            ++cRead;
            ch.releaseUpBuf(iCtx, pmu);
        }
    };
    ch.putUp(1, nullptr, true);
    EXPECT_EQ(cRead, 6);
    EXPECT_EQ(ch.pollIn(), 0);
    EXPECT_EQ(ch.pcnKvuPool()->count(), 4u);
}

// ---------------------------------------------------------------------------
// Misuse

TEST_F(ChannelTest, MovesFromTheWrongChainAreRefused) {
    // Each misuse asserts without moving a buffer or raising a callback, as the empty log and full
    // pools show.
    bind(1);
    EXPECT_QV_ASSERT(ch.putDownBuf(0, &down[0]), "pUmd->chain() == pcnKvdUser()", "kiv_driver");
    EXPECT_QV_ASSERT(ch.releaseUpBuf(0, &up[0]), "pUmu->chain() == pcnKvuUser()", "kiv_driver");
    EXPECT_QV_ASSERT(ch.releaseDown(0, &down[0]), "pmd->chain() == pcnKvdDriver()", "kiv_driver");
    EXPECT_QV_ASSERT(ch.getDown(0), "pcnKvdQueue()->head()", "kiv_driver");
    KivMsgBuf loose;
    EXPECT_QV_ASSERT(ch.putUp(0, &loose, true), "pmu->chain()", "kiv_driver");
    EXPECT_QV_ASSERT(ch.putUp(0, &up[0], true), "pmu->chain() == pcnKvuDriver()", "kiv_driver");
    EXPECT_QV_ASSERT(ch.pmuUp(1), "0", "kiv_driver");
    // A bound channel refuses a second initPlex. After finiPlex clears the binding (null pux,
    // handle -1, limit 0), binding with handle 1 succeeds.
    EXPECT_QV_ASSERT(ch.initPlex(&drv, 1, 1), "_pux == 0", "kiv_driver");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(queues(ch), "dq=0 dd=0 du=0 dp=4  uq=0 ud=0 uu=0 up=4");
    ch.finiPlex();
    EXPECT_EQ(ch.pux(), nullptr);
    EXPECT_EQ(ch.hChan(), -1);
    EXPECT_EQ(ch.cDriverMax(), 0u);
    EXPECT_NO_QV_ASSERT(ch.initPlex(&drv, 1, 1));
    EXPECT_EQ(ch.hChan(), 1);
}

// The base plex refuses channels (openChannel returns -1), ignores closeChannel and asserts in
// putDown and backenable.
TEST(KivPlex, BaseImplementations) {
    BasePlex px;
    EXPECT_STREQ(px.szName(), "base");
    EXPECT_EQ(px.openChannel("x", nullptr), -1);
    px.closeChannel(0);
    KivMsgBuf mb;
    EXPECT_QV_ASSERT(px.putDown(0, &mb, 0), "0", "kiv_driver");
    EXPECT_QV_ASSERT(px.backenable(0, 0), "0", "kiv_driver");

    // A channel bound to a plex that receives nothing: putting is misuse.
    TestChan ch;
    KivMsgBuf mbCh;
    ch.initPoolDown(&mbCh);
    // A put on a channel bound to the base plex reaches the asserting base putDown. finiQueues
    // then returns the buffer left outside the pool.
    ch.initPlex(&px, 0, 1);
    KivMsgBuf* p = ch.allocDownBuf();
    EXPECT_QV_ASSERT(ch.putDownBuf(0, p), "0", "kiv_driver");
    ch.finiQueues();
}

// ---------------------------------------------------------------------------
// Tear-down

TEST_F(ChannelTest, DriverFiniReturnsEveryBufferWithoutSignals) {
    // fini returns every buffer to its pool without raising sigGet, sigPut or backenable. vfini
    // runs after that, while the driver is still current on the card, and the card is cleared only
    // afterwards.
    bind(1);
    ASSERT_EQ(drv.init(), 0);
    put(0, 4);                              // at the driver
    put(0, 5);                              // queued behind the limit
    ASSERT_NE(ch.allocDownBuf(), nullptr);  // being filled
    ASSERT_NE(ch.allocUp(0), nullptr);      // driver filling
    answer(0, 20);
    answer(0, 21);
    ASSERT_NE(ch.getUpBuf(), nullptr);  // user reading
    EXPECT_EQ(queues(ch), "dq=1 dd=1 du=1 dp=1  uq=1 ud=1 uu=1 up=1");
    log.clear();
    drv.onFini = [&] {  // vfini runs after the queues are back
        EXPECT_EQ(queues(ch), "dq=0 dd=0 du=0 dp=4  uq=0 ud=0 uu=0 up=4");
        EXPECT_EQ(card.pudCur(), &drv);
    };
    drv.fini();
    EXPECT_EQ(log, Events({"vfini"}));
    EXPECT_EQ(ch.pollOut(), 4);
    EXPECT_EQ(ch.pollIn(), 0);
    EXPECT_EQ(card.pudCur(), nullptr);
}

TEST_F(ChannelTest, FiniPoolsVisitsDownThenUpBuffers) {
    // The pool hands out down[3] first, so seven buffers remain to visit: down[0] to down[2] in
    // array order, then up[0] to up[3].
    ch.allocDownBuf();  // not pooled: not visited
    ch.finiPools();
    ASSERT_EQ(ch.pooled.size(), 7u);
    EXPECT_EQ(ch.pooled[0], &down[0]);
    EXPECT_EQ(ch.pooled[2], &down[2]);
    EXPECT_EQ(ch.pooled[3], &up[0]);
    EXPECT_EQ(ch.pooled[6], &up[3]);
    ch.finiQueues();
}

// ---------------------------------------------------------------------------
// Drivers and cards

TEST(KivDriver, OneCurrentDriverPerCard) {
    TestCard card;
    ScriptDriver d1("gaa", &card), d2("gbb", &card);
    card.initDriver(&d1);
    card.initDriver(&d2);
    EXPECT_EQ(d1.init(), 0);
    EXPECT_EQ(card.pudCur(), &d1);
    EXPECT_EQ(d2.init(), -1);
    EXPECT_EQ(card.pudCur(), &d1);
    EXPECT_EQ(card.clrDriver(&d2), -1);
    EXPECT_EQ(card.pudCur(), &d1);
    EXPECT_EQ(card.setDriver(&d2), -1);
    d1.fini();
    EXPECT_EQ(card.pudCur(), nullptr);
    EXPECT_EQ(card.clrDriver(&d1), -1);
    EXPECT_EQ(d2.init(), 0);
    EXPECT_EQ(card.pudCur(), &d2);
    EXPECT_EQ(card.clrDriver(&d2), 0);
    EXPECT_EQ(card.setDriver(&d1), 0);
    EXPECT_EQ(card.pudCur(), &d1);

    ChainIterator it;
    card.startIterDrivers(&it);
    EXPECT_EQ(card.iterDrivers(&it), &d1);
    EXPECT_EQ(card.iterDrivers(&it), &d2);
    EXPECT_EQ(card.iterDrivers(&it), nullptr);
}

// A nonzero vinit result is returned, but the driver stays current and blocks others until fini.
TEST(KivDriver, FailedVinitStaysCurrentUntilFini) {
    TestCard card;
    ScriptDriver d1("gaa", &card), d2("gbb", &card);
    d1.rcInit = 7;
    EXPECT_EQ(d1.init(), 7);
    EXPECT_EQ(card.pudCur(), &d1);
    EXPECT_EQ(d2.init(), -1);
    d1.fini();
    EXPECT_EQ(d2.init(), 0);
}

TEST(KivDriver, InitWithoutCardIsRefused) {
    ScriptDriver d("gaa", nullptr);
    EXPECT_QV_ASSERT(d.init(), "pca()", "kiv_driver");
}

// Channels are numbered in the order they are added, and pcn past the last returns null.
TEST(KivDriver, ChannelsInOrderAndDefaults) {
    TestCard card;
    ScriptDriver d("gaa", &card);
    TestChan c0, c1;
    d.init(&c0);
    d.init(&c1);
    EXPECT_EQ(d.pcn(0), &c0);
    EXPECT_EQ(d.pcn(1), &c1);
    EXPECT_EQ(d.pcn(2), nullptr);
    ChainIterator it;
    d.startIterChannels(&it);
    EXPECT_EQ(d.iterChannels(&it), &c0);
    EXPECT_EQ(d.iterChannels(&it), &c1);
    EXPECT_EQ(d.iterChannels(&it), nullptr);
    EXPECT_EQ(d.pca(), &card);
    EXPECT_EQ(d.sizeDataMax(), 512u);

    char mpch[4] = {'x', 'x', 'x', 'x'};
    // The base print writes nothing for size 0 and returns the buffer. For any larger size it
    // writes only a NUL at position 0.
    EXPECT_EQ(d.KivDriver::print(mpch, 0), mpch);
    EXPECT_EQ(card.KivCard::print(mpch, 0), mpch);
    EXPECT_EQ(mpch[0], 'x');  // size 0: nothing written
    d.KivDriver::print(mpch, 4);
    EXPECT_EQ(mpch[0], 0);
    EXPECT_EQ(mpch[1], 'x');
    mpch[0] = 'x';
    card.KivCard::print(mpch, 1);
    EXPECT_EQ(mpch[0], 0);
}

// ---------------------------------------------------------------------------
// Environment

struct HostTable {
    // Static functions fill a KivEnvC table. get and put record the context and the handle, read
    // as a string.
    static KivTimespec now;
    static std::vector<std::string> calls;
    static void tick(KivTimespec* pts) { *pts = now; }
    static void get(int i, void* ph) {
        calls.push_back("get " + std::to_string(i) + " " + static_cast<const char*>(ph));
    }
    static void put(int i, void* ph) {
        calls.push_back("put " + std::to_string(i) + " " + static_cast<const char*>(ph));
    }
};
KivTimespec HostTable::now = {0, 0};
std::vector<std::string> HostTable::calls;

TEST(KivEnvRed, ForwardsTimeAndSignalsToTheHost) {
    const KivEnvC tab = {&HostTable::tick, &HostTable::get, &HostTable::put};
    KivEnvRed env(&tab);
    // tiNext adds the host's current time to its argument: 12.9 s + 0.2 s = 13.1 s.
    HostTable::now = {12, 900000000};
    EXPECT_TRUE(env.tiNext(Time()) == Time(12, 900000000));
    EXPECT_TRUE(env.tiNext(Time(0, 200000000)) == Time(13, 100000000));

    TestCard card(&env);
    // The card passes tiNext on to the environment it was given: 12.9 s + 1 s = 13.9 s.
    EXPECT_TRUE(card.tiNext(Time(1, 0)) == Time(13, 900000000));

    KivChanKern ck(&env);
    char szHost[] = "chan7";
    ck.setHandle(szHost);
    EXPECT_EQ(ck.getHandle(), szHost);
    EXPECT_EQ(ck.pue(), &env);
    EXPECT_EQ(ck.pup(), nullptr);
    KivMsgBuf mu;
    ck.initPoolUp(&mu);
    KivMsgBuf* pmu = ck.allocUp(0);
    // Only the flushed putUp (context 666) and the releaseDown (context 333) reach the host, each
    // with the channel's handle.
    ck.putUp(666, pmu, true);
    KivMsgBuf md;
    ck.initPoolDown(&md);
    ck.getUpBuf();
    ck.releaseUpBuf(0, pmu);
    KivMsgBuf* pmd = ck.allocDownBuf();
    ck.putDownBuf(333, pmd);  // unbound: only queued
    ck.getDown(333);
    ck.releaseDown(333, pmd);
    EXPECT_EQ(HostTable::calls, (std::vector<std::string>{"get 666 chan7", "put 333 chan7"}));

    // The plain environment ignores both signals.
    struct QuietEnv : KivEnv {
        Time tiNext(const Time& ti) override { return ti; }
    } quiet;
    KivChanKern cq(&quiet);
    cq.sigGet(1);
    cq.sigPut(1);
}

}  // namespace
