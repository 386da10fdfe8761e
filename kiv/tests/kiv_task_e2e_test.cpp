// The device channel and the port multiplexer on the simulated PC: a
// KivChanDevio on the test protocol "gti" of card 0, driven by runio,
// shared through forwarding tasks by clients on local channels.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpibmsg.h"
#include "gpibproto.h"
#include "kiv_plexes.h"
#include "kiv_task.h"
#include "machine.h"
#include "uc_d.h"
#include "win32sim.h"

using namespace QVdepKiv100;
using namespace QVdepGpib100;
using namespace kivtest;

namespace {

const char* const c_szDev = "\\\\.\\QVGPIB_LCL_0";

const KivProto& gti() {
    static const Gpib_gti_Proto s;
    return s;
}

class DevioTest : public ::testing::Test {
protected:
    // The default machine: card 0 is a BUS-PCI-NX (QC22 controller).
    static void SetUpTestSuite() { qvsim::rebootMachine(qvsim::MachineDesc::builtinDefault()); }
    static void TearDownTestSuite() { qvsim::shutdownMachine(); }
};

TEST_F(DevioTest, OpeningRecordsEveryFailureAsBad) {
    {
        KivChanDevio dev(&gti(), c_szDev, "0");
        ASSERT_TRUE(dev.isGood()) << dev.szErr() << " " << dev.iErr();
        EXPECT_NE(INVALID_HANDLE_VALUE, dev.h());
        EXPECT_NE(nullptr, dev.pdb());  // receive buffer taken at once
        EXPECT_EQ(nullptr, dev.pub());
        RecorderPlex plex;
        dev.initPlex(&plex, 0, 0);
        EXPECT_EQ(0, runio(&dev));  // nothing to send: no get is waited for
        EXPECT_TRUE(plex.recs.empty());
        dev.finiPlex();
    }
    struct Case {
        const char* szDev;
        const char* szSig;
        const char* szErr;
        int iErr;
    } cases[] = {
        {"\\\\.\\QVGPIB_LCL_7", nullptr, "can't open", ERROR_FILE_NOT_FOUND},
        {c_szDev, "not the test protocol", "DeviceIoControl(prochk) failed", ERROR_NO_SYSTEM_RESOURCES},
    };
    for (const Case& c : cases) {
        KivProto other(c.szSig ? c.szSig : gti().szProto(), "gti");
        KivChanDevio dev(&other, c.szDev, "0");
        EXPECT_EQ(QVdepHivro100::Failable::E_BAD, dev.eStat()) << c.szErr;
        EXPECT_STREQ(c.szErr, dev.szErr());
        EXPECT_EQ(c.iErr, dev.iErr());
        EXPECT_EQ(nullptr, dev.pdb());
        EXPECT_EQ(-1, runio(&dev));
    }
}

TEST_F(DevioTest, TimestampIsTheTickCount) {
    DWORD ms = GetTickCount();
    Time ti = TaskFunc::Func::timestamp();
    EXPECT_EQ(ms / 1000u, ti.tv_sec);
    EXPECT_EQ((ms % 1000u) * 1000000u, ti.tv_nsec);
}

// Ports of the test protocol served by forwarding tasks.
class GtiMux : public PortMux {
public:
    GtiMux(const PortClass* pPc, Port* pPo, KivChannel* pcnDev) : PortMux(pPc, pPo, pcnDev) {}
    Task* createTask(KivChannel* puc, const PortClass*, const KivMsg*, PortMux* ppm, int iPort) override {
        ++cCreated;
        return new TaskForward(ppm, iPort, puc, _poDev._pcn);
    }
    void deleteTask(const PortClass*, Task* pta) override {
        ++cDeleted;
        delete pta;
    }
    int cCreated = 0, cDeleted = 0;
};

// A client plex on a local channel whose peer is a port of the multiplexer.
struct Client {
    Client() : c(&gti()), a(&gti()) {
        c.initPeer(&a);
        a.initPeer(&c);
        c.initPlex(&plex, 0, 0);
    }
    // Sends one request up to the port.
    bool send(const KivControl& uc) {
        KivMsgBuf* pmu = c.allocUp(0);
        if (pmu == nullptr)
            return false;
        *pmu = uc;
        c.putUp(0, pmu, true);
        return true;
    }
    RecorderPlex plex;
    KivChanLocal c, a;
};

const PortMux::PortClass g_classes[] = {
    {"p0", &gti()},
    {"p1", &gti()},
    {"p2", &gti()},
    {nullptr, nullptr},
};

struct Mux {
    Mux() : dev(&gti(), c_szDev, "0"), pm(g_classes, ports, &dev) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(i, pm.openChannel(g_classes[i]._szPortId, &clients[i].a));
    }
    KivChanDevio dev;
    PortMux::Port ports[3];
    GtiMux pm;
    Client clients[3];
};

TEST_F(DevioTest, DeviceChannelAnswersALocalClientThroughATask) {
    Mux m;
    ASSERT_TRUE(m.dev.isGood());
    ASSERT_TRUE(m.clients[0].send(GpibNop()));
    EXPECT_EQ(1, m.pm.cCreated);
    EXPECT_NE(nullptr, m.dev.pub());  // the request waits to be sent
    EXPECT_EQ(0, runio(&m.dev));

    const std::vector<Rec>& recs = m.clients[0].plex.recs;
    ASSERT_EQ(1u, recs.size());
    const GpibInfoResp* pr = pGpibInfoResp(&recs[0].ucb);
    ASSERT_NE(nullptr, pr);
    EXPECT_EQ(32u, pr->_size);
    EXPECT_EQ(E_OK, pr->eErr());
    EXPECT_EQ(2u, uint32_t(pr->info().eArch()));  // QC22
    EXPECT_EQ(255u, pr->info().fLinec());
    EXPECT_EQ("", recs[0].data);
    EXPECT_EQ(1, m.pm.cDeleted);
    EXPECT_EQ(nullptr, m.pm.poDev()->pta());
    EXPECT_EQ(std::make_pair(4u, 4u), bufCounts(&m.dev));
}

TEST_F(DevioTest, ThreePortsShareTheDeviceInTurn) {
    Mux m;
    ASSERT_TRUE(m.dev.isGood());
    // Each port asks something else; a fresh task serves each request.
    auto ask = [&](int iPort) {
        switch (iPort) {
        case 0: return m.clients[0].send(GpibNop());
        case 1: return m.clients[1].send(GpibPeek().iPort(24));  // no such register
        default: return m.clients[2].send(GpibPeek().iPort(4));
        }
    };
    for (int iPort : {0, 1, 2, 2, 1, 0}) {
        ASSERT_TRUE(ask(iPort));
        EXPECT_EQ(0, runio(&m.dev));
    }
    EXPECT_EQ(6, m.pm.cCreated);
    EXPECT_EQ(6, m.pm.cDeleted);
    for (int i = 0; i < 3; ++i) {
        const std::vector<Rec>& recs = m.clients[i].plex.recs;
        ASSERT_EQ(2u, recs.size()) << i;
        for (const Rec& r : recs) {
            if (i == 0) {
                EXPECT_EQ(GpibInfoResp::c_eType, r.eType);
            } else {
                ASSERT_EQ(GpibResp::c_eType, r.eType) << i;
                EXPECT_EQ(i == 1 ? E_MSG : E_OK, pGpibResp(&r.ucb)->eErr()) << i;
            }
        }
    }
}

// Four requests before the device channel sends any take all its up
// buffers; the first send returns one, and the task must take that signal.
TEST_F(DevioTest, PipelinedRequestsAreAllAnswered) {
    Mux m;
    ASSERT_TRUE(m.dev.isGood());
    for (uint32_t r : {1u, 2u, 9u, 11u})
        ASSERT_TRUE(m.clients[1].send(GpibPeek().iPort(r)));
    EXPECT_EQ(0, m.dev.pcnKvuPool()->count());
    // runio sends all four, then receives one answer.
    EXPECT_EQ(0, runio(&m.dev));
    EXPECT_EQ(1u, m.clients[1].plex.recs.size());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m.dev.sigRecv().isGood());
    ASSERT_EQ(4u, m.clients[1].plex.recs.size());
    for (const Rec& r : m.clients[1].plex.recs)
        EXPECT_EQ(E_OK, pGpibResp(&r.ucb)->eErr());
    EXPECT_EQ(1, m.pm.cCreated);
    EXPECT_EQ(1, m.pm.cDeleted);
}

}  // namespace
