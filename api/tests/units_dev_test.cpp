// Device calls and the calls any unit answers, end to end on the simulated
// PC: SDC, GET and GTL as the instruments see them, the serial poll with
// queued status bytes first and the end of serial-poll mode after a failed
// poll, parallel-poll configuration, pass control, the listener check on a
// card that senses NDAC and on a plain uPD7210 that does not, the parallel
// poll, ibstop and ibonl, and null result pointers.
#include <string>

#include "command_staller.h"
#include "units_fixture.h"

namespace apitest {
namespace {

using qvhw::DevEvent;

using UnitDev = Units;

TEST_F(UnitDev, AddressedCommandsReachTheInstrumentAndCountTheirBytes) {
    const struct {
        const char* what;
        StatusTriple (IfDev::*pfn)();
        uint8_t cmd;
        DevEvent seen;
    } table[] = {
        {"ibclr", &IfDev::clr, 0x04, DevEvent::SDC},
        {"ibtrg", &IfDev::trg, 0x08, DevEvent::GET},
        {"ibloc", &IfDev::loc, 0x01, DevEvent::GTL},
    };
    IfDev& d = device(0, 5);
    IfDev& s = device(1, 6, 0x62);
    for (const auto& c : table) {
        clearBusLog();
        instrument(0, 5).clearLogs();
        EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), (d.*c.pfn)()) << c.what;
        // The controller preparation comes first, then the command.
        const std::vector<uint8_t> v = busCommands();
        ASSERT_GE(v.size(), 4u) << c.what;
        EXPECT_EQ(bytes({0x40, 0x3F, 0x25, c.cmd}), std::vector<uint8_t>(v.end() - 4, v.end())) << c.what;
        EXPECT_EQ(4u, board->lastCmd()) << c.what;
        EXPECT_EQ(1u, instrument(0, 5).count(c.seen)) << c.what;

        clearBusLog();
        EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), (s.*c.pfn)()) << c.what;
        EXPECT_EQ(bytes({0x40, 0x3F, 0x26, 0x62, c.cmd}), busCommands()) << c.what;
        EXPECT_EQ(5u, board->lastCmd()) << c.what;
        EXPECT_EQ(1u, instrument(0, 6).count(c.seen)) << c.what;
    }
    EXPECT_FALSE(instrument(0, 5).isRemote()) << "GTL put it back to local";
}

TEST_F(UnitDev, ClearEmptiesTheInstrumentAndTriggerTakesAReading) {
    qvhw::Instrument& in = instrument(0, 5);
    in.setReadings({"+1.234E+00"});
    IfDev& d = device(0, 5);
    d.wrt("*IDN?\n", 6);
    EXPECT_GT(in.outputPending(), 0u);
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.clr());
    EXPECT_EQ(0u, in.outputPending());
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.trg());
    char buf[32] = {};
    const StatusTriple st = d.rd(buf, sizeof buf);
    EXPECT_EQ("+1.234E+00\n", std::string(buf, size_t(st.ibcnt)));
}

TEST_F(UnitDev, ACommandCollectsTheServiceRequestsOfTheBoardsDevices) {
    IfDev& a = device(0, 1);
    IfDev& b = device(1, 2);
    a.wrt("x\n", 2);
    instrument(0, 2).requestService(0x02);
    qvsim::machine().sleepNs(1000000);
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), a.clr());
    EXPECT_EQ(StatusTriple(CMPL | RQS, ST_UNCHANGED, ST_UNCHANGED), b.wait(0));
    EXPECT_FALSE(instrument(0, 2).isRequestingService());
}

TEST_F(UnitDev, IbrspHandsOutQueuedBytesOldestFirstThenPollsTheBus) {
    IfDev& d = device(0, 5);
    d.wrt("x\n", 2);
    d.stbPush(0x41);
    d.stbPush(0x50);
    clearBusLog();
    char stb = 0;
    EXPECT_EQ(StatusTriple(CMPL | RQS, ST_UNCHANGED, ST_UNCHANGED), d.rsp(&stb));
    EXPECT_EQ(0x41, stb);
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.rsp(&stb));
    EXPECT_EQ(0x50, stb);
    EXPECT_TRUE(busCommands().empty());
    // The queue is empty: a serial poll on the bus, not queued.
    instrument(0, 5).setStatusByte(0x01);
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.rsp(&stb));
    EXPECT_EQ(0x01, stb);
    EXPECT_EQ(bytes({0x3F, 0x20, 0x18, 0x45, 0x19, 0x5F, 0x3F}), busCommands());
    EXPECT_TRUE(d.stbEmpty());
}

TEST_F(UnitDev, AFailedSerialPollStillEndsSerialPollMode) {
    IfDev& d = device(0, 9);  // nobody there
    device(1, 5).wrt("x\n", 2);
    d.setTmo(T10ms);
    clearBusLog();
    char stb = 0x7F;
    EXPECT_EQ(StatusTriple(ERR | TIMO | CMPL, EABO, ST_UNCHANGED), d.rsp(&stb));
    EXPECT_EQ(0x7F, stb);
    EXPECT_EQ(bytes({0x3F, 0x20, 0x18, 0x49, 0x19, 0x5F, 0x3F}), busCommands());
}

// A status byte that was read is the caller's even when ending serial-poll
// mode fails afterwards: the device's request is used up by the read.
TEST_F(UnitDev, IbrspHandsOutTheByteItReadWhenEndingSerialPollModeFails) {
    IfDev& d = device(0, 5);
    d.wrt("x\n", 2);
    char stb = 0;
    qvwin32::resetCallCounts();
    ASSERT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.rsp(&stb));
    const uint32_t cIoctl = qvwin32::callCount(qvwin32::Call::DeviceIoControl);
    instrument(0, 5).requestService(0x01);
    // The poll's last request fetches the answer to SPD, UNT, UNL.
    qvwin32::injectFault(qvwin32::Call::DeviceIoControl, ERROR_GEN_FAILURE, cIoctl - 1);
    const StatusTriple st = d.rsp(&stb);
    EXPECT_EQ(ERR | CMPL, st.ibsta & (ERR | CMPL));
    EXPECT_EQ(EDVR, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    EXPECT_EQ(0x41, stb);
    EXPECT_FALSE(instrument(0, 5).isRequestingService());
    EXPECT_TRUE(d.stbEmpty());
}

// A failed command transfer of the poll ends serial-poll mode only when SPE
// went out. The controller counts the byte it handed to the chip, so a stall
// on the board's listen address reports the bytes before SPE, and a stall on
// SPE reports SPE as well: SPE is in the chip and reaches the device once
// the stall ends, so SPD, UNT, UNL must follow it. The stall ends one and a
// half time-outs after the poll began: after the poll's command transfer
// gave up (one time-out without a byte moving, seen on a 100 ms tick) and
// within the time-out of the commands that end serial-poll mode.
TEST_F(UnitDev, IbrspEndsSerialPollModeOnlyOnceSpeHasGoneOut) {
    const uint8_t mlaBoard = BC_MLA + 0;  // the board is at address 0
    const struct {
        const char* what;
        int cTaken;  // command bytes taken before the stall
        std::vector<uint8_t> seen;
    } table[] = {
        {"stall on the board's listen address", 1, {BC_UNL, mlaBoard}},
        {"stall on SPE", 2, {BC_UNL, mlaBoard, BC_SPE, BC_SPD, BC_UNT, BC_UNL}},
    };
    IfDev& d = device(0, 5);
    d.wrt("x\n", 2);
    d.setTmo(T1s);  // one time-out: qvhw::kSec
    for (const auto& c : table) {
        const uint64_t t0 = qvsim::machine().nowNs();
        qvtest::CommandStaller staller(*qvsim::machine().card(0).bus, c.cTaken);
        const qvsim::EventId evLift =
            qvsim::machine().schedule(t0 + 3 * qvhw::kSec / 2, [&] { staller.lift(); });
        clearBusLog();
        char stb = 0x7F;
        EXPECT_EQ(StatusTriple(ERR | TIMO | CMPL, EBUS, ST_UNCHANGED), d.rsp(&stb)) << c.what;
        EXPECT_EQ(0x7F, stb) << c.what;
        // Past the end of the stall: whatever was left in the chip is out.
        qvsim::machine().runUntil(t0 + 3 * qvhw::kSec);
        EXPECT_EQ(c.seen, busCommands()) << c.what;
        qvsim::machine().cancel(evLift);
    }
}

TEST_F(UnitDev, DeviceParallelPollConfigurationChecksItsByte) {
    IfDev& d = device(0, 5);
    d.wrt("x\n", 2);
    for (int32_t v : {0, 0x60, 0x7E, 0x6A}) {
        clearBusLog();
        EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.ppc(v)) << v;
        EXPECT_EQ(bytes({0x40, 0x3F, 0x25, 0x05, v}), busCommands()) << v;
    }
    EXPECT_EQ(4u, instrument(0, 5).count(DevEvent::PPC));
    for (int32_t v : {0x7F, 0x5F, 1, -1, 0x100}) {
        clearBusLog();
        EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), d.ppc(v)) << v;
        EXPECT_TRUE(busCommands().empty()) << v;
    }
}

TEST_F(UnitDev, PassControlSendsTheDevicesTalkAddressAndTct) {
    IfDev& d = device(0, 5);
    d.wrt("x\n", 2);
    clearBusLog();
    EXPECT_EQ(CMPL, d.pct().ibsta & (CMPL | ERR));
    EXPECT_EQ(bytes({0x45, 0x09}), busCommands());
    EXPECT_EQ(1u, instrument(0, 5).count(DevEvent::TCT));
}

TEST_F(UnitDev, IblnFindsPrimaryAndSecondaryListenersByNdac) {
    const struct {
        int32_t pa, sa;
        int16_t found;
        std::vector<uint8_t> sent;
    } table[] = {
        {5, 0, 1, bytes({0x3F, 0x40, 0x25})},          {9, 0, 0, bytes({0x3F, 0x40, 0x29})},
        {6, 0x62, 1, bytes({0x3F, 0x40, 0x26, 0x62})}, {6, 0x63, 0, bytes({0x3F, 0x40, 0x26, 0x63})},
        {6, 0, 0, bytes({0x3F, 0x40, 0x26})},
    };
    // A device call makes the board controller in charge.
    device(3, 5).wrt("x\n", 2);
    for (const auto& c : table) {
        clearBusLog();
        int16_t f = -1;
        const StatusTriple st = board->ln(c.pa, c.sa, &f);
        EXPECT_EQ(CMPL, st.ibsta & (CMPL | ERR)) << c.pa << ' ' << c.sa;
        EXPECT_EQ(ST_UNCHANGED, st.iberr);
        EXPECT_EQ(int32_t(c.sent.size()), st.ibcnt);
        EXPECT_EQ(c.found, f) << c.pa << ' ' << c.sa;
        EXPECT_EQ(c.sent, busCommands()) << c.pa << ' ' << c.sa;
    }
    // Any secondary address: the 31 MSA bytes follow the listen address.
    int16_t f = 0;
    EXPECT_EQ(34, board->ln(6, ALL_SAD, &f).ibcnt);
    EXPECT_EQ(1, f);
    const std::vector<uint8_t> v = busCommands();
    EXPECT_EQ(0x7E, v.back());
    // The board's traffic goes on after the check.
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, 0, 2), d.wrt("x\n", 2));
    // On a device descriptor the device itself is the talker.
    clearBusLog();
    EXPECT_EQ(CMPL, d.ln(7, 0, &f).ibsta & (CMPL | ERR));
    EXPECT_EQ(bytes({0x3F, 0x45, 0x27}), busCommands());
}

TEST_F(UnitDev, IblnRefusesAddressesOutOfRangeBeforeAnyTraffic) {
    const struct { int32_t pa, sa; } table[] = {{31, 0}, {-1, 0}, {5, 0x7F}, {5, 0x5F}, {5, 1}, {5, -2}};
    for (const auto& c : table) {
        int16_t f = 7;
        const StatusTriple st = board->ln(c.pa, c.sa, &f);
        EXPECT_EQ(ERR, st.ibsta & (ERR | CMPL)) << c.pa << ' ' << c.sa;
        EXPECT_EQ(EARG, st.iberr);
        EXPECT_EQ(7, f);
    }
    EXPECT_TRUE(busCommands().empty());
}

TEST_F(UnitDev, IblnWithoutNdacSensingIsEneb) {
    openBoard(1);  // a plain uPD7210: no line register
    device(0, 1).wrt("x\n", 2);
    clearBusLog(1);
    int16_t f = 7;
    const StatusTriple st = board->ln(1, 0, &f);
    EXPECT_EQ(ERR, st.ibsta & (ERR | CMPL));
    EXPECT_EQ(ENEB, st.iberr);
    EXPECT_EQ(7, f);
    EXPECT_EQ(bytes({0x3F, 0x40, 0x21}), busCommands(1));
}

// The controller protocol serves no parallel poll (E_CAP): the board's
// ibrpp reports it as a driver error and writes the answer's byte, 0.
TEST_F(UnitDev, AParallelPollTheControllerCannotServeIsEdvr) {
    device(0, 5).wrt("x\n", 2);
    char ppr = 0x55;
    const StatusTriple st = board->rpp(&ppr);
    EXPECT_EQ(ERR, st.ibsta & (ERR | CMPL | TIMO));
    EXPECT_EQ(EDVR, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    EXPECT_EQ(0, ppr);
}

TEST_F(UnitDev, NullResultPointersAreEargBeforeAnyTraffic) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), d.rsp(nullptr));
    EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), d.ln(5, 0, nullptr));
    EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), board->rpp(nullptr));
    EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), d.ask(IbcPAD, nullptr));
    EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), board->ask(IbcPAD, nullptr));
    // Not even the connection was opened.
    EXPECT_EQ(0, traced("open"));
    EXPECT_TRUE(busCommands().empty());
}

TEST_F(UnitDev, IbstopDropsAWaitingResult) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.stop());
    instrument(0, 5).queueOutput("ab", true);
    char buf[4];
    d.rda(buf, sizeof buf);
    ASSERT_TRUE(d.isBusy());
    EXPECT_EQ(StatusTriple(ERR | CMPL, EABO, ST_UNCHANGED), d.stop());
    // The result is gone for ibwait.
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.wait(CMPL));
    IfDev unbound;
    EXPECT_EQ(StatusTriple(ERR, EDVR, ST_UNCHANGED), unbound.stop());
}

TEST_F(UnitDev, OnlineResetClosesTheBoardsConnectionAndForgetsRen) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, 0, 2), d.wrt("x\n", 2));
    ASSERT_TRUE(board->test(UF_REN));
    EXPECT_EQ(StatusTriple(CMPL, 0, 0), d.onl());
    EXPECT_TRUE(client->isOpen());
    EXPECT_EQ(StatusTriple(CMPL, 0, 0), board->onl());
    EXPECT_FALSE(client->isOpen());
    EXPECT_EQ(1, traced("close"));
    int32_t v = -1;
    EXPECT_EQ(0, board->ask(IbcSRE, &v).ibsta);
    EXPECT_EQ(0, v);
    // The next device call opens it again and asserts REN once more.
    EXPECT_EQ(StatusTriple(CMPL, 0, 2), d.wrt("x\n", 2));
    EXPECT_EQ(2, traced("open"));
    EXPECT_TRUE(board->test(UF_REN));
    EXPECT_TRUE(renAsserted());
}

}  // namespace
}  // namespace apitest
