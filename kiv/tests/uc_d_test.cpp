// Local pairs, buffer exchange between channels, and the user channel driven
// by runio (over a scripted transfer). The device channel against the
// kernel driver is tested in kiv_task_e2e_test.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "kiv_plexes.h"
#include "uc_d.h"

using namespace QVdepKiv100;
using namespace kivtest;

namespace {

const KivProto g_proto("test signature", "tst");

// Two plexes back to back: what A sends on a arrives at B on b.
struct Pair {
    Pair() : a(&g_proto), b(&g_proto) {
        a.initPeer(&b);
        b.initPeer(&a);
        a.initPlex(&plexA, 0, 0);
        b.initPlex(&plexB, 7, 0);
    }
    void expectFourAndFour() {
        EXPECT_EQ(std::make_pair(4u, 4u), bufCounts(&a));
        EXPECT_EQ(std::make_pair(4u, 4u), bufCounts(&b));
    }
    RecorderPlex plexA, plexB;
    KivChanLocal a, b;
};

TEST(KivChanLocal, UpMessagesArriveAtThePeerAsDownMessagesWithTheirBytes) {
    Pair p;
    p.expectFourAndFour();
    ASSERT_TRUE(sendUp(&p.a, 5, "*IDN?"));
    ASSERT_TRUE(sendUp(&p.a, 6, ""));
    ASSERT_TRUE(sendUp(&p.a, 7, std::string(512, 'x')));
    ASSERT_EQ(3u, p.plexB.recs.size());
    EXPECT_EQ(5u, p.plexB.recs[0].eType);
    EXPECT_EQ("*IDN?", p.plexB.recs[0].data);
    EXPECT_EQ(7, p.plexB.recs[0].hChan);
    EXPECT_EQ("", p.plexB.recs[1].data);
    EXPECT_EQ(std::string(512, 'x'), p.plexB.recs[2].data);
    p.expectFourAndFour();

    // And the other way.
    ASSERT_TRUE(sendUp(&p.b, 9, "answer"));
    ASSERT_EQ(1u, p.plexA.recs.size());
    EXPECT_EQ("answer", p.plexA.recs[0].data);
    p.expectFourAndFour();
}

TEST(KivChanLocal, MessagesBeyondTheFreeBuffersWaitAndMoveInOrder) {
    Pair p;
    p.plexB.fHold = true;
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(sendUp(&p.a, unsigned(i))) << i;
    // B holds all four of its down buffers; two messages wait on a.
    EXPECT_EQ(4u, p.plexB.recs.size());
    EXPECT_EQ(2u, p.a.pcnKvuUser()->count());
    EXPECT_EQ(0, p.b.pollOut());
    p.expectFourAndFour();

    // A newer message queues behind the waiting ones.
    ASSERT_TRUE(sendUp(&p.a, 7));
    EXPECT_EQ(4u, p.plexB.recs.size());
    EXPECT_EQ(3u, p.a.pcnKvuUser()->count());

    // Each buffer B frees takes the oldest waiting message.
    p.plexB.releaseOne();
    ASSERT_EQ(5u, p.plexB.recs.size());
    EXPECT_EQ(5u, p.plexB.recs[4].eType);
    p.expectFourAndFour();
    while (!p.plexB.held.empty())
        p.plexB.releaseOne();
    ASSERT_EQ(7u, p.plexB.recs.size());
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(i + 1, p.plexB.recs[i].eType);
    EXPECT_EQ(0u, p.a.pcnKvuUser()->count());
    p.expectFourAndFour();
}

TEST(KivChanLocal, MisuseFailsNamedAssertionsWithoutTouchingAMissingPeer) {
    KivChanLocal lone(&g_proto);
    RecorderPlex plex;
    lone.initPlex(&plex, 0, 0);
    // No peer: the pointer is checked before it is used.
    EXPECT_QV_ASSERT(lone.sigGet(0), "pucPeer()", "uc_d");

    KivChanLocal unbound(&g_proto);
    lone.initPeer(&unbound);
    unbound.initPeer(&lone);
    EXPECT_QV_ASSERT(lone.sigGet(0), "pucPeer()->pux()", "uc_d");
    EXPECT_QV_ASSERT(unbound.sigPut(0), "pux()", "uc_d");
    EXPECT_QV_ASSERT(moveUpDown(nullptr, &lone), "pucSend && pucRecv", "uc_d");
    EXPECT_QV_ASSERT(moveDownUp(&lone, nullptr), "pucSend && pucRecv", "uc_d");
}

// A down message taken up by another channel (as a forwarding task does)
// keeps its bytes, and moves down again intact.
TEST(KivChanLocal, ForwardedDownMessageKeepsItsBytes) {
    KivChanLocal c(&g_proto), d(&g_proto), e(&g_proto);
    KivMsgBuf* pmb = c.allocDownBuf();
    *pmb = KivControl(12, 8);
    pmb->setLimit(__SZ_DATA_MAX);
    putbuf(pmb, "DATA1234");
    pmb->setCount(pmb->cDone());
    c.putDownBuf(0, pmb);  // unbound: queued, no signal

    EXPECT_EQ(1, cMoveDownUp(&c, &d));
    KivMsgBuf* pmu = static_cast<KivMsgBuf*>(d.pcnKvuQueue()->head());
    ASSERT_NE(nullptr, pmu);
    EXPECT_EQ(8u, pmu->cDone());
    EXPECT_EQ(12u, pmu->puc()->eType());

    EXPECT_TRUE(moveUpDown(&d, &e));
    KivMsgBuf* pmd = e.peekDown();
    ASSERT_NE(nullptr, pmd);
    EXPECT_EQ("DATA1234", dataOf(pmd));
    EXPECT_FALSE(moveUpDown(&d, &e));  // nothing left
    for (KivChannel* puc :
         {static_cast<KivChannel*>(&c), static_cast<KivChannel*>(&d), static_cast<KivChannel*>(&e)})
        EXPECT_EQ(std::make_pair(4u, 4u), bufCounts(puc));
}

// A user channel whose transfers follow a script: every message sent is
// logged; every receive delivers answer n (type 100 + n, data "r<n>").
class ScriptedUser : public KivChanUser {
public:
    ScriptedUser() : KivChanUser(&g_proto) { setupRecv(); }

    const Failables& sigSendTransfer() override {
        ++cSend;
        log.push_back("send " + std::string(_pub->pchBase(), _pub->cDone()));
        if (cSend == iFailSend)
            setBad("send failed", 5);
        return *this;
    }
    const Failables& sigRecvTransfer() override {
        ++cRecv;
        log.push_back("recv");
        if (cRecv == iFailRecv) {
            setBad("recv failed", 6);
            return *this;
        }
        std::string s = "r" + std::to_string(cRecv);
        *_pdb = KivControl(100 + cRecv, 8);
        _pdb->setLimit(__SZ_DATA_MAX);
        putbuf(_pdb, s);
        _pdb->setCount(s.size());
        return *this;
    }
    void armSend() override { ++cArmSend; }
    void armRecv() override { ++cArmRecv; }

    int cSend = 0, cRecv = 0, cArmSend = 0, cArmRecv = 0;
    int iFailSend = 0, iFailRecv = 0;
    std::vector<std::string> log;
};

// A plex that asks three questions, one per answer.
struct Conversation {
    Conversation() {
        io.initPlex(&plex, 0, 0);
        plex.onMsg = [this](KivChannel* puc, const Rec&) {
            if (plex.recs.size() < 3)
                sendUp(puc, 1, "q" + std::to_string(plex.recs.size() + 1));
        };
    }
    RecorderPlex plex;
    ScriptedUser io;
};

TEST(KivChanUser, RunioWithNothingToSendReturnsAtOnce) {
    Conversation cv;
    EXPECT_EQ(1, cv.io.cArmRecv);
    EXPECT_EQ(0, runio(&cv.io));
    EXPECT_EQ(0, cv.io.cRecv);
}

TEST(KivChanUser, RunioAlternatesUntilAReceiveLeavesNothingToSend) {
    Conversation cv;
    ASSERT_TRUE(sendUp(&cv.io, 1, "q1"));
    EXPECT_EQ(cv.io.pubDebug(), cv.io.pub());
    EXPECT_EQ(1, cv.io.cArmSend);
    EXPECT_EQ(0, runio(&cv.io));
    EXPECT_EQ((std::vector<std::string>{"send q1", "recv", "send q2", "recv", "send q3", "recv"}), cv.io.log);
    ASSERT_EQ(3u, cv.plex.recs.size());
    EXPECT_EQ(103u, cv.plex.recs[2].eType);
    EXPECT_EQ("r3", cv.plex.recs[2].data);
    EXPECT_EQ(nullptr, cv.io.pub());
    EXPECT_NE(nullptr, cv.io.pdb());
    EXPECT_EQ(std::make_pair(4u, 4u), bufCounts(&cv.io));
}

TEST(KivChanUser, RunioSendsEveryHeldMessageBeforeItReceives) {
    Conversation cv;
    cv.plex.onMsg = nullptr;
    ASSERT_TRUE(sendUp(&cv.io, 1, "a"));
    ASSERT_TRUE(sendUp(&cv.io, 1, "b"));
    EXPECT_EQ(0, runio(&cv.io));
    EXPECT_EQ((std::vector<std::string>{"send a", "send b", "recv"}), cv.io.log);
}

TEST(KivChanUser, HookStopsRunioBeforeTheNextTransfer) {
    struct Case {
        int iStopAt;                   // the hook call that returns nonzero
        std::vector<std::string> log;  // transfers done before
    } cases[] = {
        {1, {}},
        {2, {"send q1"}},
        {3, {"send q1", "recv"}},
    };
    for (const Case& c : cases) {
        Conversation cv;
        ASSERT_TRUE(sendUp(&cv.io, 1, "q1"));
        struct Hook {
            int cCall = 0;
            int iStopAt;
        } hook{0, c.iStopAt};
        auto pf = [](void* pv) {
            Hook* ph = static_cast<Hook*>(pv);
            return ++ph->cCall == ph->iStopAt ? 1 : 0;
        };
        EXPECT_EQ(1, runio(&cv.io, pf, &hook)) << c.iStopAt;
        EXPECT_EQ(c.log, cv.io.log) << c.iStopAt;
    }
}

TEST(KivChanUser, FailedTransferStopsRunioAndKeepsItsBuffer) {
    {
        Conversation cv;
        cv.io.iFailSend = 2;
        ASSERT_TRUE(sendUp(&cv.io, 1, "q1"));
        EXPECT_EQ(-1, runio(&cv.io));
        EXPECT_EQ((std::vector<std::string>{"send q1", "recv", "send q2"}), cv.io.log);
        EXPECT_NE(nullptr, cv.io.pub());  // the failed message stays held
        EXPECT_STREQ("send failed", cv.io.szErr());
        // A failed channel does nothing more.
        EXPECT_TRUE(cv.io.sigSendDone().isFail());
        EXPECT_NE(nullptr, cv.io.pub());
    }
    {
        Conversation cv;
        cv.io.iFailRecv = 1;
        ASSERT_TRUE(sendUp(&cv.io, 1, "q1"));
        KivMsgBuf* pdb = cv.io.pdb();
        EXPECT_EQ(-1, runio(&cv.io));
        EXPECT_EQ(pdb, cv.io.pdb());
        EXPECT_TRUE(cv.plex.recs.empty());
        EXPECT_EQ(QVdepHivro100::Failable::E_BAD, cv.io.eStat());
        // Nothing is left to send: the failure is reported again.
        EXPECT_EQ(nullptr, cv.io.pub());
        EXPECT_EQ(-1, runio(&cv.io));
        EXPECT_EQ(1, cv.io.cRecv);
    }
}

}  // namespace
