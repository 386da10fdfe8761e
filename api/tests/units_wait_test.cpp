// Service requests and ibwait end to end on the simulated PC: the autopoll
// sweep with one, two and three requesters on a card that senses SRQ and on
// a plain uPD7210 that does not, an SRQ that nobody answers for, an
// instrument that requests service when its answer is ready, autopoll
// switched off, the board wait's conditions and time limits, and the
// collection of asynchronous results.
#include <memory>
#include <string>
#include <vector>

#include "units_fixture.h"

namespace apitest {
namespace {

using qvhw::DevEvent;

// Virtual time now, in ms.
uint64_t nowMs() { return qvsim::machine().clock().now() / 1000000; }

// Serial polls of the device at pad on the card's bus since the last clear
// of its log: SPE followed by its talk address.
size_t polls(int pad, size_t card = 0) {
    const std::vector<uint8_t> v = busCommands(card);
    size_t n = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        n += v[i - 1] == 0x18 && v[i] == 0x40 + pad;
    }
    return n;
}

// Lets the card's interrupt for a new service request be served.
void settle() { qvsim::machine().sleepNs(1000000); }

// The log lines that start with "autopoll".
std::vector<std::string> autopollLines(const std::string& log) {
    std::vector<std::string> v;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("autopoll", 0) == 0) {
            v.push_back(line);
        }
    }
    return v;
}

class UnitWait : public Units {
protected:
    // A new machine with board 0 open again.
    void restart() {
        for (IfDev& d : dev) {
            d.unbind();
        }
        board.reset();
        client.reset();
        clienttest::bootClientMachine();
        openBoard(0);
    }

    // Takes charge of the bus by a device call, so that SRQ is seen.
    void takeCharge(IfDev& d) {
        ASSERT_EQ(StatusTriple(CMPL, 0, 2), d.wrt("x\n", 2));
        clearBusLog();
        log.str("");
    }
};

TEST_F(UnitWait, MasksOutsideTheirUnitsConditionsAreRefused) {
    IfDev& d = device(0, 1);
    const int32_t badDev[] = {ERR, SRQI, LACS, CIC, ERR | RQS};
    for (int32_t m : badDev) {
        EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), d.wait(m)) << m;
    }
    EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), board->wait(RQS));
    EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), board->wait(RQS | TIMO));
    IfDev unbound;
    EXPECT_EQ(StatusTriple(ERR, EDVR, ST_UNCHANGED), unbound.wait(0));
    EXPECT_TRUE(busCommands().empty());
}

TEST_F(UnitWait, AnIdleDeviceShowsCmplAndAQueuedByteAddsRqs) {
    IfDev& d = device(0, 1);
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.wait(0));
    d.stbPush(0x41);
    EXPECT_EQ(StatusTriple(CMPL | RQS, ST_UNCHANGED, ST_UNCHANGED), d.wait(0));
    // A queued byte ends an RQS wait without a sweep.
    EXPECT_EQ(StatusTriple(CMPL | RQS, ST_UNCHANGED, ST_UNCHANGED), d.wait(RQS));
}

TEST_F(UnitWait, OneRequesterIsPolledQueuedAndHandedOutByIbrspWithoutABusPoll) {
    IfDev& a = device(0, 1);
    device(1, 12);
    takeCharge(a);
    // The board's own lines alone: a client trace line between them would
    // set its own number base.
    client->setTrace(nullptr, 0);
    instrument(0, 1).requestService(0x01);
    settle();
    const uint64_t t0 = nowMs();
    EXPECT_EQ(StatusTriple(RQS | CMPL, ST_UNCHANGED, ST_UNCHANGED), a.wait(RQS | TIMO));
    EXPECT_LT(nowMs() - t0, 100u) << "the first sweep found it";
    EXPECT_EQ(bytes({0x3F, 0x20, 0x18, 0x41, 0x19, 0x5F, 0x3F}), busCommands());
    EXPECT_FALSE(instrument(0, 1).isRequestingService());
    // The sweep ended once SRQ was gone: device 12 was not polled. The
    // status byte left the log's numbers in hexadecimal.
    EXPECT_EQ(0u, polls(12));
    EXPECT_EQ(
        (std::vector<std::string>{"autopoll 2", "autopoll try 1", "autopoll poll 1 41", "autopoll try c"}),
        autopollLines(log.str()));

    clearBusLog();
    char stb = 0;
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), a.rsp(&stb));
    EXPECT_EQ(0x41, stb);
    EXPECT_TRUE(busCommands().empty());
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), a.wait(0));
}

// The chip raises SRQI once per rising SRQ: after the first requester was
// polled, the others still hold SRQ and must be polled in the same sweep.
TEST_F(UnitWait, EveryRequesterIsPolledWhileSrqStaysAsserted) {
    for (int n : {2, 3}) {
        SCOPED_TRACE(n);
        restart();
        IfDev* pd[4];
        for (int i = 0; i < 4; ++i) {
            pd[i] = &device(i, i + 1);
        }
        takeCharge(*pd[0]);
        for (int i = 0; i < n; ++i) {
            instrument(0, i + 1).requestService(static_cast<uint8_t>(i + 1));
        }
        settle();
        // The last requester waits; the sweep queues every request.
        IfDev& last = *pd[n - 1];
        const uint64_t t0 = nowMs();
        EXPECT_EQ(StatusTriple(RQS | CMPL, ST_UNCHANGED, ST_UNCHANGED), last.wait(RQS | TIMO));
        EXPECT_LT(nowMs() - t0, 100u);
        for (int i = 0; i < n; ++i) {
            EXPECT_FALSE(instrument(0, i + 1).isRequestingService()) << i;
            EXPECT_EQ(StatusTriple(RQS | CMPL, ST_UNCHANGED, ST_UNCHANGED), pd[i]->wait(0)) << i;
            char stb = 0;
            EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), pd[i]->rsp(&stb));
            EXPECT_EQ(0x40 | (i + 1), stb & 0xFF);
        }
        // The device behind the last requester was not polled: the line
        // showed SRQ gone.
        EXPECT_EQ(0u, polls(n + 1));
        EXPECT_FALSE(board->test(UF_SRQSTUCK));
    }
}

// On a card that cannot read the SRQ line, every device after the first
// requester is polled once.
TEST_F(UnitWait, WithoutSrqSensingEveryRemainingDeviceIsPolledOnce) {
    openBoard(1);
    qvhw::Bus& bus = *qvsim::machine().card(1).bus;
    std::vector<std::unique_ptr<qvhw::Instrument>> extra;
    for (int pad : {2, 3, 4}) {
        extra.push_back(std::make_unique<qvhw::Instrument>(bus, pad));
        extra.back()->enable4882({});
    }
    IfDev& a = device(0, 1);
    device(1, 2);
    IfDev& c = device(2, 3);
    device(3, 4);
    takeCharge(a);
    qvhw::Instrument& in1 = instrument(1, 1);
    in1.requestService(0x01);
    extra[1]->requestService(0x03);
    settle();
    EXPECT_EQ(StatusTriple(RQS | CMPL, ST_UNCHANGED, ST_UNCHANGED), c.wait(RQS | TIMO));
    EXPECT_EQ(StatusTriple(RQS | CMPL, ST_UNCHANGED, ST_UNCHANGED), a.wait(0));
    EXPECT_EQ(1u, polls(1, 1));
    for (const auto& p : extra) {
        EXPECT_EQ(1u, polls(p->primary(), 1)) << p->primary();
        EXPECT_FALSE(p->isRequestingService());
    }
    extra.clear();
}

TEST_F(UnitWait, ARequestOfAnotherDeviceIsQueuedForItAndTheWaiterTimesOut) {
    IfDev& a = device(0, 1);
    IfDev& b = device(1, 2);
    takeCharge(a);
    b.setTmo(T100ms);
    instrument(0, 1).requestService(0x01);
    settle();
    const uint64_t t0 = nowMs();
    EXPECT_EQ(StatusTriple(TIMO | CMPL, ST_UNCHANGED, ST_UNCHANGED), b.wait(RQS | TIMO));
    EXPECT_GE(nowMs() - t0, 100u);
    EXPECT_EQ(StatusTriple(RQS | CMPL, ST_UNCHANGED, ST_UNCHANGED), a.wait(0));
}

TEST_F(UnitWait, AnInstrumentWithSre16RequestsServiceWhenItsAnswerIsReady) {
    qvhw::Instrument& in = instrument(0, 5);
    in.enable4882({"ACME,DVM,7,1.0", 0, 0, 50 * 1000000ull});  // answers after 50 ms
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, 0, 8), d.wrt("*SRE 16\n", 8));
    EXPECT_EQ(16, in.serviceRequestEnable());
    EXPECT_EQ(StatusTriple(CMPL, 0, 6), d.wrt("*IDN?\n", 6));
    // Nothing yet: the answer is not ready.
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.wait(0));
    const uint64_t t0 = nowMs();
    EXPECT_EQ(StatusTriple(RQS | CMPL, ST_UNCHANGED, ST_UNCHANGED), d.wait(RQS | TIMO));
    EXPECT_GE(nowMs() - t0, 40u);
    EXPECT_LT(nowMs() - t0, 1000u);
    char stb = 0;
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.rsp(&stb));
    EXPECT_EQ(0x50, stb);  // RQS and MAV
    char buf[64] = {};
    const StatusTriple st = d.rd(buf, sizeof buf);
    EXPECT_EQ(std::string("ACME,DVM,7,1.0\n"), std::string(buf, size_t(st.ibcnt)));
}

// A poll that fails ends the sweep, but not before serial-poll mode ends;
// the command that ran the sweep keeps its own result.
TEST_F(UnitWait, AFailedPollEndsTheSweepAndSerialPollMode) {
    IfDev& nobody = device(0, 9);
    IfDev& a = device(1, 1);
    takeCharge(a);
    board->setTmo(T10ms);
    instrument(0, 1).requestService(0x01);
    settle();
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), a.clr());
    const std::vector<uint8_t> v = busCommands();
    ASSERT_GE(v.size(), 7u);
    EXPECT_EQ(bytes({0x3F, 0x20, 0x18, 0x49, 0x19, 0x5F, 0x3F}), std::vector<uint8_t>(v.end() - 7, v.end()));
    EXPECT_EQ(0u, polls(1));
    EXPECT_TRUE(instrument(0, 1).isRequestingService());
    EXPECT_TRUE(nobody.stbEmpty());
    EXPECT_FALSE(board->test(UF_SRQSTUCK));
}

TEST_F(UnitWait, AnSrqThatNoBoundDeviceAnswersForMarksTheBoardStuck) {
    IfDev& a = device(0, 1);
    IfDev& b = device(1, 2);
    device(2, 3);
    takeCharge(a);
    instrument(0, 3).setSrqStuck(true);
    settle();
    // The sweep after the clear polls all three, none requests service.
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), a.clr());
    EXPECT_TRUE(board->test(UF_SRQSTUCK));
    for (int pad : {1, 2, 3}) {
        EXPECT_EQ(1u, polls(pad)) << pad;
    }
    const std::vector<std::string> lines = autopollLines(log.str());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("autopoll SRQ stucked", lines.back());
    // While stuck, an addressed command sweeps no more.
    clearBusLog();
    log.str("");
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), b.clr());
    EXPECT_EQ(bytes({0x40, 0x3F, 0x22, 0x04}), busCommands());
    EXPECT_TRUE(autopollLines(log.str()).empty());
    // A device wait for RQS sweeps again.
    a.setTmo(T100ms);
    EXPECT_EQ(StatusTriple(TIMO | CMPL, ST_UNCHANGED, ST_UNCHANGED), a.wait(RQS | TIMO));
    EXPECT_FALSE(autopollLines(log.str()).empty());
}

TEST_F(UnitWait, AnRqsWaitWhoseSweepFindsNobodyRequestingIsEsrq) {
    // Device 5 is not bound to the board; it requests service 50 ms after
    // its query, while device 1 waits.
    qvhw::Instrument& in5 = instrument(0, 5);
    in5.enable4882({"", 16, 0, 50 * 1000000ull});
    IfDev& other = device(3, 5);
    IfDev& a = device(0, 1);
    device(1, 2);
    takeCharge(a);
    ASSERT_EQ(StatusTriple(CMPL, 0, 6), other.wrt("*IDN?\n", 6));
    other.unbind();
    EXPECT_EQ(StatusTriple(ERR | CMPL, ESRQ, ST_UNCHANGED), a.wait(RQS | TIMO));
    EXPECT_TRUE(board->test(UF_SRQSTUCK));
    EXPECT_TRUE(in5.isRequestingService());
}

TEST_F(UnitWait, WithAutopollOffNothingIsSweptAndAnRqsWaitEndsAtOnce) {
    IfDev& a = device(0, 1);
    takeCharge(a);
    EXPECT_EQ(1, board->config(IbcAUTOPOLL, 0).iberr);
    instrument(0, 1).requestService(0x01);
    settle();
    clearBusLog();
    const uint64_t t0 = nowMs();
    EXPECT_EQ(StatusTriple(TIMO | CMPL, ST_UNCHANGED, ST_UNCHANGED), a.wait(RQS));
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), a.clr());
    EXPECT_LT(nowMs() - t0, 100u);
    EXPECT_EQ(0u, polls(1));
    EXPECT_TRUE(autopollLines(log.str()).empty());
}

TEST_F(UnitWait, ABoardWaitEndsOnItsConditionsOrOnItsTimeOut) {
    IfDev& a = device(0, 1);
    takeCharge(a);
    // An immediate status: the bus flags of the answer and CMPL.
    const StatusTriple st0 = board->wait(0);
    EXPECT_EQ(CMPL | CIC, st0.ibsta & (CMPL | CIC | ERR | TIMO));
    EXPECT_EQ(0, st0.iberr);
    EXPECT_EQ(ST_UNCHANGED, st0.ibcnt);

    // No service request: the board's time-out ends it, without ERR.
    board->setTmo(T300ms);
    uint64_t t0 = nowMs();
    StatusTriple st = board->wait(SRQI | TIMO);
    EXPECT_EQ(TIMO | CMPL, st.ibsta & (ERR | TIMO | CMPL | SRQI));
    EXPECT_EQ(0, st.iberr);
    EXPECT_GE(nowMs() - t0, 300u);

    // SRQ asserted: at once, with SRQI; the wait cleared the latch.
    instrument(0, 1).requestService(0x01);
    settle();
    t0 = nowMs();
    st = board->wait(SRQI | TIMO);
    EXPECT_EQ(SRQI | CMPL, st.ibsta & (ERR | TIMO | CMPL | SRQI));
    EXPECT_LT(nowMs() - t0, 100u);
    EXPECT_EQ(0, board->wait(0).ibsta & SRQI);

    // Either of two conditions: the board listens after a read addressing.
    char buf[4];
    a.setTmo(T10ms);
    a.rd(buf, sizeof buf);
    st = board->wait(SRQI | LACS);
    EXPECT_EQ(LACS | CMPL, st.ibsta & (ERR | TIMO | CMPL | LACS));
}

// Only a bus condition or the time-out ends a board wait: one without
// either answers at once instead of after 36 hours.
TEST_F(UnitWait, ABoardWaitWithNothingToWaitForReturnsAtOnce) {
    IfDev& a = device(0, 1);
    takeCharge(a);
    for (int32_t m : {int32_t(0), int32_t(ERR), int32_t(CMPL), int32_t(END), CMPL | END | ERR}) {
        const uint64_t t0 = nowMs();
        const StatusTriple st = board->wait(m);
        EXPECT_EQ(CMPL, st.ibsta & (CMPL | ERR | TIMO)) << m;
        EXPECT_EQ(0, st.iberr) << m;
        EXPECT_LT(nowMs() - t0, 100u) << m;
    }
}

TEST_F(UnitWait, ADeviceWaitCollectsTheStoredResultOnceWithItsErr) {
    IfDev& d = device(0, 5);
    takeCharge(d);
    instrument(0, 5).queueOutput("12345", true);
    char buf[16];
    EXPECT_EQ(StatusTriple(0, 0, 0), d.rda(buf, sizeof buf));
    EXPECT_EQ(StatusTriple(END | CMPL, 0, 5), d.wait(CMPL));
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.wait(CMPL));

    // No listener at 9: the first byte times out, which is ENOL; the
    // collected result keeps its ERR.
    IfDev& nobody = device(1, 9);
    nobody.setTmo(T10ms);
    EXPECT_EQ(StatusTriple(0, 0, 0), nobody.wrta("abc", 3));
    EXPECT_EQ(StatusTriple(ERR | CMPL, ENOL, 0), nobody.wait(0));
}

TEST_F(UnitWait, AStoredTimeOutIsCollectedOnlyByIbstop) {
    IfDev& d = device(0, 5);
    takeCharge(d);
    d.setTmo(T10ms);
    char buf[4];
    EXPECT_EQ(StatusTriple(0, 0, 0), d.rda(buf, sizeof buf));
    ASSERT_TRUE(d.isBusy());
    EXPECT_EQ(StatusTriple(TIMO, 0, 0), d.wait(CMPL));
    EXPECT_EQ(StatusTriple(TIMO, 0, 0), d.wait(RQS | TIMO));
    EXPECT_TRUE(d.isBusy());
    EXPECT_EQ(StatusTriple(ERR | CMPL, EABO, ST_UNCHANGED), d.stop());
    EXPECT_FALSE(d.isBusy());
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.wait(CMPL));

    // The board: a stored time-out keeps the board busy for its devices.
    board->setTmo(T10ms);
    EXPECT_EQ(StatusTriple(0, 0, 0).iberr, board->rda(buf, sizeof buf).iberr);
    ASSERT_TRUE(board->isBusy());
    StatusTriple st = board->wait(CMPL);
    EXPECT_EQ(TIMO, st.ibsta & (TIMO | ERR | CMPL));
    EXPECT_EQ(ST_UNCHANGED, st.iberr);
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), d.wrt("x", 1));
    st = board->stop();
    EXPECT_EQ(ERR | CMPL, st.ibsta & (ERR | CMPL | TIMO));
    EXPECT_EQ(EABO, st.iberr);
    EXPECT_EQ(StatusTriple(CMPL, 0, 1), d.wrt("x", 1));
}

TEST_F(UnitWait, ABoardWaitCollectsAStoredResultWithCmpl) {
    IfDev& d = device(0, 5);
    takeCharge(d);
    // The device read of one byte leaves the board listening and device 5
    // talking; the board reads the rest asynchronously.
    char buf[8];
    instrument(0, 5).queueOutput("cd", true);
    EXPECT_EQ(StatusTriple(CMPL, 0, 1), d.rd(buf, 1));
    const StatusTriple sta = board->rda(buf, sizeof buf);
    EXPECT_EQ(0, sta.ibsta & (CMPL | ERR));
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), d.wrt("x", 1));
    const StatusTriple st = board->wait(CMPL);
    EXPECT_EQ(END | CMPL, st.ibsta & (END | CMPL | ERR));
    EXPECT_EQ(0, st.iberr);
    EXPECT_EQ(1, st.ibcnt);
    EXPECT_FALSE(board->isBusy());
}

}  // namespace
}  // namespace apitest
