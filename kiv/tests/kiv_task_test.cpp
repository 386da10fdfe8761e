// Tasks over local channels: forwarding and its count, the step-function
// task (waits, returns, nested signals) and the port multiplexer's ports.
// The device channel on the simulated card is in kiv_task_e2e_test.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "kiv_plexes.h"
#include "kiv_task.h"
#include "uc_d.h"

using namespace QVdepKiv100;
using namespace kivtest;

namespace {

const KivProto g_proto("tst signature with more", "tst");
const KivProto g_protoShort("tst signature", "tst");
const KivProto g_protoOther("other", "oth");

// A channel whose user side only counts its signals.
class ProbeChannel : public KivChanLocal {
public:
    ProbeChannel() : KivChanLocal(&g_proto) {}
    void sigGet(int) override { ++cGet; }
    void sigPut(int) override { ++cPut; }
    // Queues a down message; the probes are unbound, so nothing is signalled.
    void queueDown(unsigned eType, const std::string& data = "") {
        KivMsgBuf* pmb = allocDownBuf();
        *pmb = KivControl(int(eType), 8);
        pmb->setLimit(__SZ_DATA_MAX);
        putbuf(pmb, data);
        pmb->setCount(pmb->cDone());
        putDownBuf(0, pmb);
    }
    int cGet = 0, cPut = 0;
};

TEST(TaskFlags, WaitBitsAgreeWithTheMetConditions) {
    using F = TaskFlags;
    struct Case {
        int fWait;
        int fMet;
        bool fSync;
    } cases[] = {
        {0, 0, true},                                 // waits for nothing
        {F::sendup(0) | F::releasedown(1), 0, true},  // actions are not waits
        {F::canget(0) | F::canput(1), F::canget(0), false},
        {F::canget(0) | F::canput(1), F::canget(0) | F::canput(1), true},
        {F::canget(3) | F::canget2(3), F::canget(3) | F::canget2(3), true},
        {F::canget2(1), 0, false},
        {0x0F000, 0, true},  // bits outside 0xF00FF
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fSync, F(c.fWait).isSync(c.fMet)) << std::hex << c.fWait << " " << c.fMet;
    EXPECT_EQ(0xF00FF, int(F::F_WAIT_MASK));
}

// ------------------------------------------------------------- TaskForward

TEST(TaskForward, CountsTheMessagesItMovesNotTheSignals) {
    ProbeChannel ch0, ch1;
    DoneCounter owner;
    TaskForward t(&owner, 1, &ch0, &ch1);
    // Two requests wait when the first signal comes: both move at once.
    ch0.queueDown(4);
    ch0.queueDown(4);
    t.sigDown(0, &ch0);
    EXPECT_EQ(2, t.c());
    EXPECT_EQ(1, ch1.cGet);
    EXPECT_EQ(2, ch1.pollIn());
    // Both answers arrive before the next signal.
    ch1.queueDown(14);
    ch1.queueDown(14);
    t.sigDown(0, &ch1);
    EXPECT_EQ(0, t.c());
    EXPECT_EQ(2, ch0.pollIn());
    EXPECT_EQ(1, owner.cDone);
    EXPECT_QV_ASSERT(t.sigDown(0, nullptr), "0", "kiv_task");
}

TEST(TaskForward, RequestWaitingForABufferMovesWhenBuffersAreFree) {
    ProbeChannel ch0, ch1;
    DoneCounter owner;
    TaskForward t(&owner, 1, &ch0, &ch1);
    std::vector<KivMsgBuf*> taken;
    while (KivMsgBuf* pmu = ch1.allocUp(0))
        taken.push_back(pmu);
    ch0.queueDown(4, "req");
    t.sigDown(0, &ch0);
    // Nothing moved, nothing answered, but the task is not done.
    EXPECT_EQ(0, t.c());
    EXPECT_EQ(0, owner.cDone);
    EXPECT_EQ(1u, ch0.pcnKvdDriver()->count());

    ch1.putUp(0, taken.back(), false);
    KivMsgBuf* pmu = ch1.getUpBuf();
    ch1.releaseUpBuf(0, pmu);
    t.sigUp(0, &ch1);
    EXPECT_EQ(1, t.c());
    EXPECT_EQ(1, ch1.cGet);
    EXPECT_EQ(0u, ch0.pcnKvdDriver()->count());
    for (size_t i = 0; i + 1 < taken.size(); ++i)
        ch1.putUp(0, taken[i], false);
    ch1.queueDown(14);
    t.sigDown(0, &ch1);
    EXPECT_EQ(1, owner.cDone);
}

// Client C on c, the task between a and d, device E on e.
struct Forwarding {
    Forwarding() : c(&g_proto), a(&g_proto), d(&g_proto), e(&g_proto), t(new TaskForward(&owner, 0, &a, &d)) {
        c.initPeer(&a);
        a.initPeer(&c);
        d.initPeer(&e);
        e.initPeer(&d);
        c.initPlex(&client, 0, 0);
        a.initPlex(&host, 0, 0);
        d.initPlex(&host, 1, 0);
        e.initPlex(&device, 0, 0);
        host.pta = t;
    }
    ~Forwarding() {
        if (!owner.fDelete)
            delete t;
    }
    RecorderPlex client, device;
    TaskHost host;
    DoneCounter owner;
    KivChanLocal c, a, d, e;
    TaskForward* t;
};

TEST(TaskForward, RelaysRequestsAndAnswersWithTheirBytes) {
    Forwarding f;
    ASSERT_TRUE(sendUp(&f.c, 13, "req1"));
    ASSERT_TRUE(sendUp(&f.c, 13, "req2"));
    ASSERT_EQ(2u, f.device.recs.size());
    EXPECT_EQ("req1", f.device.recs[0].data);
    EXPECT_EQ("req2", f.device.recs[1].data);
    EXPECT_EQ(2, f.t->c());

    ASSERT_TRUE(sendUp(&f.e, 15, "answer one"));
    EXPECT_EQ(1, f.t->c());
    EXPECT_EQ(0, f.owner.cDone);
    ASSERT_TRUE(sendUp(&f.e, 15, std::string(512, 'z')));
    EXPECT_EQ(0, f.t->c());
    EXPECT_EQ(1, f.owner.cDone);
    ASSERT_EQ(2u, f.client.recs.size());
    EXPECT_EQ(15u, f.client.recs[0].eType);
    EXPECT_EQ("answer one", f.client.recs[0].data);
    EXPECT_EQ(std::string(512, 'z'), f.client.recs[1].data);
    for (KivChannel* puc : {&f.c, &f.a, &f.d, &f.e})
        EXPECT_EQ(std::make_pair(4u, 4u), bufCounts(puc));
}

// The device answers inside the request's own signal; the owner deletes the
// task when it reports done, so only the outermost signal may report it.
TEST(TaskForward, DeviceAnsweringAtOnceEndsTheTaskOnce) {
    Forwarding f;
    f.owner.fDelete = true;
    f.device.onMsg = [](KivChannel* puc, const Rec& r) { sendUp(puc, 14, "re:" + r.data); };
    ASSERT_TRUE(sendUp(&f.c, 13, "ping"));
    EXPECT_EQ(1, f.owner.cDone);
    ASSERT_EQ(1u, f.client.recs.size());
    EXPECT_EQ("re:ping", f.client.recs[0].data);
}

// --------------------------------------------------------------- TaskFunc

// A Func driven by a table: each step returns its actions, sets the next
// wait and state, and may call a sub-Func.
struct StepLog {
    std::vector<std::string> steps;
    int cDeleted = 0;
};

class ScriptFunc : public TaskFunc::Func {
public:
    struct Step {
        int fAct;   // actions returned
        int fWait;  // next wait
        int eNext;  // next state
        ScriptFunc* ptfCall = nullptr;
    };
    ScriptFunc(StepLog* plog, const char* sz, std::vector<Step> steps, int fWait = 0)
        : _plog(plog), _sz(sz), _steps(std::move(steps)) {
        _f = fWait;
    }
    ~ScriptFunc() override { ++_plog->cDeleted; }
    int func(int e) override {
        _plog->steps.push_back(std::string(_sz) + std::to_string(e));
        const Step& s = _steps[size_t(e)];
        _f = s.fWait;
        _e = s.eNext;
        if (s.ptfCall)
            _ptt->call(s.ptfCall);
        return s.fAct;
    }

private:
    StepLog* _plog;
    const char* _sz;
    std::vector<Step> _steps;
};

TEST(TaskFunc, ReturnedFuncIsPoppedAndTheOneBelowContinues) {
    ProbeChannel ch0, ch1;
    DoneCounter owner;
    StepLog log;
    auto* sub = new ScriptFunc(&log, "sub", {{0, 0, 1}, {0, 0, -1}});
    auto* top = new ScriptFunc(&log, "top", {{0, 0, 1, sub}, {0, 0, -1}});
    TaskFunc t(&owner, 2, &ch0, &ch1, nullptr);
    t.run(top);
    EXPECT_TRUE(t.isRunning());
    EXPECT_QV_ASSERT(t.run(top), "!isRunning()", "kiv_task");
    // A wait for nothing is met at once: everything runs at the first signal.
    t.sigDown(0, &ch0);
    EXPECT_EQ((std::vector<std::string>{"top0", "sub0", "sub1", "top1"}), log.steps);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(top, t.ptfRet());
    EXPECT_EQ(-2, top->e());
    EXPECT_EQ(1, log.cDeleted);  // sub, when top returned
    EXPECT_EQ(1, owner.cDone);
    EXPECT_QV_ASSERT(t.run(nullptr), "ptf", "kiv_task");
}

TEST(TaskFunc, WaitsForMessagesAndBuffersOfItsChannels) {
    using F = TaskFlags;
    ProbeChannel ch0, ch1;
    DoneCounter owner;
    StepLog log;
    // Step 0 needs two requests on channel 0 and an up buffer on channel 1.
    auto* ptf = new ScriptFunc(&log, "f", {{F::sendup(1) | F::releasedown(0), 0, -1}},
                               F::canget(0) | F::canget2(0) | F::canput(1));
    TaskFunc t(&owner, 0, &ch0, &ch1, ptf);
    ch0.queueDown(4, "one");
    t.sigDown(0, &ch0);
    EXPECT_TRUE(log.steps.empty());
    // What was taken stays held while the task waits.
    EXPECT_NE(nullptr, t.pmd(0));
    EXPECT_NE(nullptr, t.pmu(1));
    ch0.queueDown(4, "two");
    t.sigDown(0, &ch0);
    EXPECT_EQ((std::vector<std::string>{"f0"}), log.steps);
    EXPECT_EQ(nullptr, t.pmd(0));
    EXPECT_EQ(nullptr, t.pmu(1));
    EXPECT_EQ(1, ch1.pollIn());  // sent up
    EXPECT_EQ(1, ch1.cGet);
    EXPECT_EQ(4, ch0.pollOut());  // both released
    EXPECT_EQ(1, owner.cDone);

    ProbeChannel other;
    EXPECT_QV_ASSERT(t.sigDown(0, &other), "__pcn == pcn(0) || __pcn == pcn(1)", "kiv_task");
    EXPECT_QV_ASSERT(t.sigUp(0, &other), "__pcn == pcn(0) || __pcn == pcn(1)", "kiv_task");
}

TEST(TaskFunc, ActionsWithoutAHeldMessageOrBufferFail) {
    using F = TaskFlags;
    struct Case {
        int fAct;
        const char* szExpr;
    } cases[] = {{F::sendup(1), "pmu(i)"}, {F::releasedown(0), "pmd(i)"}};
    for (const Case& c : cases) {
        ProbeChannel ch0, ch1;
        DoneCounter owner;
        StepLog log;
        TaskFunc t(&owner, 0, &ch0, &ch1, new ScriptFunc(&log, "f", {{c.fAct, 0, 0}}));
        EXPECT_QV_ASSERT(t.sigDown(0, &ch0), c.szExpr, "kiv_task");
    }
}

// Forwards requests of channel 0 to channel 1 and the answers back, cRound
// times. The device answers inside the send, so the answer's signal arrives
// while the step that sent the request is still running its actions.
class RelayFunc : public TaskFunc::Func {
public:
    explicit RelayFunc(int cRound) : _cRound(cRound) { _f = F_REQ; }
    int func(int e) override {
        TaskFunc* ptt = _ptt;
        KivMsgBuf* pmdIn = ptt->pmd(e == 0 ? 0 : 1);
        KivMsgBuf* pmuOut = ptt->pmu(e == 0 ? 1 : 0);
        *pmuOut = *pmdIn->puc();
        putbuf(pmuOut, dataOf(pmdIn));
        if (e == 0) {
            _f = F_ANS;
            _e = 1;
            return sendup(1) | releasedown(0);
        }
        _f = F_REQ;
        _e = --_cRound > 0 ? 0 : -1;
        return sendup(0) | releasedown(1);
    }
    static constexpr int F_REQ = canget(0) | canput(1);
    static constexpr int F_ANS = canget(1) | canput(0);

private:
    int _cRound;
};

TEST(TaskFunc, NestedSignalLetsTheRunningStepFinishFirst) {
    Forwarding f;  // its TaskForward is replaced by a TaskFunc
    delete f.t;
    f.t = nullptr;
    f.owner.fDelete = true;
    f.device.onMsg = [](KivChannel* puc, const Rec& r) { sendUp(puc, 14, "re:" + r.data); };
    auto* ptt = new TaskFunc(&f.owner, 0, &f.a, &f.d, new RelayFunc(3));
    f.host.pta = ptt;
    int cSent = 0;
    f.client.onMsg = [&](KivChannel* puc, const Rec&) {
        if (++cSent < 3)
            sendUp(puc, 13, "q" + std::to_string(cSent + 1));
    };
    ASSERT_TRUE(sendUp(&f.c, 13, "q1"));
    // Every request reached the device once, every answer the client once.
    ASSERT_EQ(3u, f.device.recs.size());
    EXPECT_EQ("q1", f.device.recs[0].data);
    EXPECT_EQ("q3", f.device.recs[2].data);
    ASSERT_EQ(3u, f.client.recs.size());
    EXPECT_EQ("re:q1", f.client.recs[0].data);
    EXPECT_EQ("re:q3", f.client.recs[2].data);
    EXPECT_EQ(1, f.owner.cDone);  // and the task was deleted then
    for (KivChannel* puc : {&f.c, &f.a, &f.d, &f.e})
        EXPECT_EQ(std::make_pair(4u, 4u), bufCounts(puc));
}

// ---------------------------------------------------------------- PortMux

// Creates forwarding tasks, or with fRelay step-function tasks that relay
// one request and its answer, and counts them.
class ForwardMux : public PortMux {
public:
    ForwardMux(const PortClass* pPc, Port* pPo, KivChannel* pcnDev) : PortMux(pPc, pPo, pcnDev) {}
    ~ForwardMux() override {
        for (int i = 0; i < cPortTypes(); ++i)
            delete _pPo[i]._pta;
    }
    Task* createTask(KivChannel* puc, const PortClass* pPc, const KivMsg* pmd, PortMux* ppm,
                     int iPort) override {
        ++cCreated;
        firstTypes.push_back(pmd ? pmd->puc()->eType() : 0u);
        EXPECT_EQ(&_pPc[iPort], pPc);
        EXPECT_EQ(this, ppm);
        if (fRelay)
            return new TaskFunc(ppm, iPort, puc, _poDev._pcn, new RelayFunc(1));
        return new TaskForward(ppm, iPort, puc, _poDev._pcn);
    }
    void deleteTask(const PortClass*, Task* pta) override {
        ++cDeleted;
        delete pta;
    }
    int cCreated = 0, cDeleted = 0;
    std::vector<unsigned> firstTypes;
    bool fRelay = false;
};

const PortMux::PortClass g_classes[] = {
    {"alpha", &g_proto},
    {"beta", &g_protoOther},
    {nullptr, nullptr},
};

TEST(PortMux, OpenChannelRefusesUnknownPortsForeignProtocolsAndTakenPorts) {
    PortMux::Port ports[2];
    ForwardMux pm(g_classes, ports, nullptr);
    EXPECT_STREQ("pm", pm.szName());
    EXPECT_EQ(2, pm.cPortTypes());
    // The port's protocol serves a channel whose signature is a prefix of
    // its own.
    KivChanLocal a(&g_protoShort), b(&g_proto), o(&g_protoOther), n(nullptr);
    EXPECT_EQ(-1, pm.openChannel("gamma", &a));
    EXPECT_EQ(-1, pm.openChannel("alph", &a));
    EXPECT_EQ(-1, pm.openChannel(nullptr, &a));
    EXPECT_EQ(-2, pm.openChannel("beta", &a));
    EXPECT_EQ(-2, pm.openChannel("alpha", &o));
    EXPECT_EQ(-2, pm.openChannel("alpha", &n));
    EXPECT_EQ(0, pm.openChannel("alpha", &a));
    EXPECT_EQ(&pm, a.pux());
    EXPECT_EQ(0, a.hChan());
    EXPECT_EQ(-3, pm.openChannel("alpha", &b));
    EXPECT_EQ(1, pm.openChannel("beta", &o));
    EXPECT_EQ(1, o.hChan());
    pm.closeChannel(0);
    EXPECT_EQ(nullptr, a.pux());
    EXPECT_EQ(0, pm.openChannel("alpha", &b));
}

// Client C on c, port channel a; device channel d, device E on e.
struct Mux {
    Mux() : c(&g_proto), a(&g_proto), d(&g_proto), e(&g_proto), pm(g_classes, ports, &d) {
        c.initPeer(&a);
        a.initPeer(&c);
        d.initPeer(&e);
        e.initPeer(&d);
        c.initPlex(&client, 0, 0);
        e.initPlex(&device, 0, 0);
    }
    RecorderPlex client, device;
    KivChanLocal c, a, d, e;
    PortMux::Port ports[2];
    ForwardMux pm;
};

TEST(PortMux, PortZeroAndTheDeviceAreToldApartByChannel) {
    Mux m;
    EXPECT_EQ(&m.pm, m.d.pux());
    EXPECT_EQ(0, m.d.hChan());
    ASSERT_EQ(0, m.pm.openChannel("alpha", &m.a));

    // A message from the device while no task serves it is dropped.
    ASSERT_TRUE(sendUp(&m.e, 99, "stray"));
    EXPECT_EQ(0, m.pm.cCreated);
    EXPECT_EQ(4, m.d.pollOut());
    EXPECT_EQ(nullptr, m.d.peekDown());

    ASSERT_TRUE(sendUp(&m.c, 13, "req"));
    EXPECT_EQ(1, m.pm.cCreated);
    EXPECT_EQ((std::vector<unsigned>{13u}), m.pm.firstTypes);
    EXPECT_EQ(m.pm.po(0)->pta(), m.pm.poDev()->pta());
    ASSERT_EQ(1u, m.device.recs.size());
    EXPECT_EQ("req", m.device.recs[0].data);

    ASSERT_TRUE(sendUp(&m.e, 14, "ans"));
    ASSERT_EQ(1u, m.client.recs.size());
    EXPECT_EQ("ans", m.client.recs[0].data);
    EXPECT_EQ(1, m.pm.cCreated);
    EXPECT_EQ(1, m.pm.cDeleted);
    EXPECT_EQ(nullptr, m.pm.po(0)->pta());
    EXPECT_EQ(nullptr, m.pm.poDev()->pta());
}

// The client sends its next request while the answer to the last one is
// being delivered, inside the task's last step: that task ends, and the
// request that waits on the port gets the next task.
TEST(PortMux, ARequestArrivingDuringATasksLastStepStartsTheNextTask) {
    Mux m;
    m.pm.fRelay = true;
    ASSERT_EQ(0, m.pm.openChannel("alpha", &m.a));
    m.device.onMsg = [](KivChannel* puc, const Rec& r) { sendUp(puc, 14, "re:" + r.data); };
    m.client.onMsg = [&m](KivChannel* puc, const Rec&) {
        if (m.client.recs.size() < 3)
            sendUp(puc, 13, "q" + std::to_string(m.client.recs.size() + 1));
    };
    ASSERT_TRUE(sendUp(&m.c, 13, "q1"));
    ASSERT_EQ(3u, m.client.recs.size());
    EXPECT_EQ("re:q1", m.client.recs[0].data);
    EXPECT_EQ("re:q3", m.client.recs[2].data);
    EXPECT_EQ(3, m.pm.cCreated);
    EXPECT_EQ(3, m.pm.cDeleted);
    EXPECT_EQ(nullptr, m.pm.po(0)->pta());
    EXPECT_EQ(nullptr, m.pm.poDev()->pta());
    EXPECT_EQ(nullptr, m.a.peekDown());
    for (KivChannel* puc : {&m.c, &m.a, &m.d, &m.e})
        EXPECT_EQ(std::make_pair(4u, 4u), bufCounts(puc));
}

TEST(PortMux, MisrouteFailsNamedAssertions) {
    Mux m;
    ASSERT_EQ(0, m.pm.openChannel("alpha", &m.a));
    KivChanLocal x(&g_proto);
    EXPECT_QV_ASSERT(m.pm.sigDown(0, &x, 2), "hChan >= 0 && hChan < cPortTypes()", "kiv_task");
    EXPECT_QV_ASSERT(m.pm.sigDown(0, &x, 0), "puc==pPo->pcn()", "kiv_task");
    TaskForward t(&m.pm, 1, &m.a, &m.d);
    EXPECT_QV_ASSERT(m.pm.done(&t), "pta==pPo->pta()", "kiv_task");
    TaskForward t2(&m.pm, 5, &m.a, &m.d);
    EXPECT_QV_ASSERT(m.pm.done(&t2), "pta->h() >= 0 && pta->h() < cPortTypes()", "kiv_task");
}

}  // namespace
