// Data transfers of the units end to end on the simulated PC: the bytes on
// the bus, END and EOS on both sides, the results of failures (no
// listener, a stalled device, failed addressing), unaddressing, board
// transfers, the asynchronous forms and the arguments refused before any
// bus traffic.
#include <cstring>
#include <string>

#include "units_fixture.h"

namespace apitest {
namespace {

using QVdepGpib100::E_TMO;

using UnitXfer = Units;

TEST_F(UnitXfer, ADeviceWriteAndReadAddressTheBusAndReturnTheirCounts) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, 0, 6), d.wrt("*IDN?\n", 6));
    // The first device call opened the connection, took charge of the bus
    // and put the devices in remote state.
    EXPECT_EQ(1, traced("open"));
    EXPECT_TRUE(board->test(UF_REN));
    EXPECT_TRUE(instrument(0, 5).isRemote());
    EXPECT_EQ(bytes({0x40, 0x3F, 0x25}), busCommands());
    EXPECT_EQ("*IDN?\n<END>", withEoi(instrument(0, 5)));

    clearBusLog();
    char buf[100] = {};
    const StatusTriple st = d.rd(buf, sizeof buf);
    const std::string idn = "QVSIM,INSTRUMENT,0,0\n";
    EXPECT_EQ(StatusTriple(END | CMPL, 0, int32_t(idn.size())), st);
    EXPECT_EQ(idn, std::string(buf, idn.size()));
    EXPECT_EQ(bytes({0x3F, 0x20, 0x45}), busCommands());
    EXPECT_EQ(idn, busData());
    EXPECT_EQ(1, traced("open"));
}

TEST_F(UnitXfer, SecondaryAddressesFollowTheirTalkAndListenAddresses) {
    IfDev& d = device(0, 6, 0x62);
    board->setSad(0x61);
    EXPECT_EQ(StatusTriple(CMPL, 0, 2), d.wrt("x\n", 2));
    EXPECT_EQ(bytes({0x40, 0x61, 0x3F, 0x26, 0x62}), busCommands());
    clearBusLog();
    instrument(0, 6).queueOutput("ok", true);
    char buf[8];
    EXPECT_EQ(StatusTriple(END | CMPL, 0, 2), d.rd(buf, sizeof buf));
    EXPECT_EQ(bytes({0x3F, 0x20, 0x61, 0x46, 0x62}), busCommands());
}

TEST_F(UnitXfer, AReadEndsOnEndOnEosOrWhenTheBufferIsFull) {
    IfDev& d = device(0, 5);
    const struct {
        const char* what;
        std::string out;
        bool eoi;
        uint32_t flags;  // UF_REOS, UF_BIN
        bool endNormal;  // the board's UF_ENDNORM
        uint32_t cMax;
        int32_t sta;
        int32_t cnt;
    } table[] = {
        {"END with the last byte", "abc", true, 0, true, 100, END | CMPL, 3},
        {"EOS ends the read, END-normal reports it", "ab\rcd", false, UF_REOS, true, 100, END | CMPL, 3},
        {"EOS ends the read, no END without END-normal", "ab\rcd", false, UF_REOS, false, 100, CMPL, 3},
        {"END-normal does not make END of a full buffer", "abcdef", false, 0, true, 3, CMPL, 3},
        {"EOS ignored without UF_REOS", "ab\rcd", true, 0, true, 100, END | CMPL, 5},
        {"7-bit compare matches 0x8D",
         "ab\x8D"
         "cd",
         false, UF_REOS, true, 100, END | CMPL, 3},
        {"8-bit compare does not match 0x8D",
         "ab\x8D"
         "cd",
         true, UF_REOS | UF_BIN, true, 100, END | CMPL, 5},
        {"8-bit compare matches 0x0D", "ab\rcd", false, UF_REOS | UF_BIN, true, 100, END | CMPL, 3},
    };
    d.setEos('\r');
    for (const auto& c : table) {
        d.clear(UF_REOS | UF_BIN);
        d.set(c.flags);
        board->assign(UF_ENDNORM, c.endNormal);
        instrument(0, 5).clearOutput();
        instrument(0, 5).queueOutput(c.out, c.eoi);
        char buf[100] = {};
        EXPECT_EQ(StatusTriple(c.sta, 0, c.cnt), d.rd(buf, c.cMax)) << c.what;
        EXPECT_EQ(c.out.substr(0, size_t(c.cnt)), std::string(buf, size_t(c.cnt))) << c.what;
    }
}

TEST_F(UnitXfer, AWriteSendsEndWithTheLastByteOrWithTheEosByte) {
    IfDev& d = device(0, 5);
    d.setEos('\n');
    const struct {
        uint32_t flags;  // UF_EOT, UF_XEOS, UF_BIN
        const char* data;
        const char* seen;
    } table[] = {
        {UF_EOT, "a\nb", "a\nb<END>"},
        {0, "a\nb", "a\nb"},
        {UF_XEOS | UF_BIN, "a\nb", "a\n<END>b"},
        {UF_XEOS,
         "a\x8A"
         "b",
         "a\x8A<END>b"},  // 7-bit compare
        {UF_XEOS | UF_BIN,
         "a\x8A"
         "b",
         "a\x8A"
         "b"},  // 8-bit compare
    };
    for (const auto& c : table) {
        d.clear(UF_EOT | UF_XEOS | UF_BIN);
        d.set(c.flags);
        instrument(0, 5).clearLogs();
        EXPECT_EQ(StatusTriple(CMPL, 0, 3), d.wrt(c.data, 3)) << c.seen;
        EXPECT_EQ(c.seen, withEoi(instrument(0, 5)));
    }
}

TEST_F(UnitXfer, UnaddressingFollowsEveryTransferOfADeviceThatAsksForIt) {
    IfDev& d = device(0, 5);
    d.set(UF_UNADDR);
    EXPECT_EQ(StatusTriple(CMPL, 0, 2), d.wrt("x\n", 2));
    EXPECT_EQ(bytes({0x40, 0x3F, 0x25, 0x3F, 0x5F}), busCommands());
    clearBusLog();
    instrument(0, 5).queueOutput("1", true);
    char b = 0;
    EXPECT_EQ(StatusTriple(END | CMPL, 0, 1), d.rd(&b, 1));
    EXPECT_EQ(bytes({0x3F, 0x20, 0x45, 0x3F, 0x5F}), busCommands());
    // A board never unaddresses: the same bit means system controller there.
    const uint8_t mpb[] = {0x40, 0x3F, 0x25};
    board->client()->cmd(mpb, 3, QVdepKiv100::Time(10, 0));
    clearBusLog();
    EXPECT_EQ(CMPL, board->wrt("y", 1).ibsta & (ERR | CMPL));
    EXPECT_EQ(bytes({}), busCommands());
}

TEST_F(UnitXfer, AWriteNobodyListensToIsEnolWithoutTimo) {
    IfDev& d = device(0, 9);
    d.setTmo(T100ms);
    const StatusTriple st = d.wrt("hello", 5);
    EXPECT_EQ(StatusTriple(ERR | CMPL, ENOL, 0), st);
    EXPECT_EQ(bytes({0x40, 0x3F, 0x29}), busCommands());
}

// The count of a write is the bytes the chip took: those the device
// accepted and the one the chip still held when the time-out came.
TEST_F(UnitXfer, AStalledDeviceEndsTheTransferWithEaboTimoAndTheCountMoved) {
    IfDev& d = device(0, 5);
    d.setTmo(T100ms);
    instrument(0, 5).stallListenAfter(9);
    EXPECT_EQ(StatusTriple(ERR | TIMO | CMPL, EABO, 10), d.wrt("0123456789abcdefghij", 20));
    EXPECT_EQ("012345678", instrument(0, 5).dataReceived());

    // Two bytes are a data time-out; a single byte would be ENOL.
    instrument(0, 5).stallListenAfter(-1);
    instrument(0, 5).stallListenAfter(1);
    EXPECT_EQ(StatusTriple(ERR | TIMO | CMPL, EABO, 2), d.wrt("0123", 4));

    instrument(0, 5).stallListenAfter(-1);
    instrument(0, 5).stallTalkAfter(4);
    instrument(0, 5).queueOutput("0123456789", true);
    char buf[20];
    EXPECT_EQ(StatusTriple(ERR | TIMO | CMPL, EABO, 4), d.rd(buf, sizeof buf));
}

TEST_F(UnitXfer, FailedAddressingIsACommandPhaseFailureWithTheCountUnchanged) {
    IfDev& d = device(0, 5);
    d.setTmo(T100ms);
    // Take charge first, so that the refusing instrument meets the
    // addressing bytes.
    EXPECT_EQ(CMPL, d.wrt("x", 1).ibsta);
    instrument(0, 3).setRejectCommands(true);
    EXPECT_EQ(StatusTriple(ERR | TIMO | CMPL, EBUS, ST_UNCHANGED), d.wrt("abc", 3));
    char b;
    EXPECT_EQ(StatusTriple(ERR | TIMO | CMPL, EBUS, ST_UNCHANGED), d.rd(&b, 1));
    EXPECT_EQ("x<END>", withEoi(instrument(0, 5)));
}

// The data moved, so the count says how much, with the command-phase error.
TEST_F(UnitXfer, FailedUnaddressingAfterAGoodTransferReportsACommandPhaseFailureAndTheCount) {
    IfDev& d = device(0, 5);
    d.set(UF_UNADDR);
    d.setTmo(T100ms);
    EXPECT_EQ(CMPL, d.wrt("x", 1).ibsta);
    // The instrument takes its address and the data, then refuses the
    // command bytes that follow.
    qvhw::Instrument& in = instrument(0, 5);
    in.onMessage([](qvhw::Instrument& self, std::string_view) { self.setRejectCommands(true); });
    EXPECT_EQ(StatusTriple(ERR | TIMO | CMPL, EBUS, 3), d.wrt("ab\n", 3));
    EXPECT_EQ("x<END>ab\n<END>", withEoi(in));

    // A read whose unaddressing is lost: its last request, the answer to
    // UNL, UNT, fails.
    in.onMessage(nullptr);
    in.setRejectCommands(false);
    char buf[8] = {};
    in.queueOutput("one", true);
    qvwin32::resetCallCounts();
    ASSERT_EQ(StatusTriple(END | CMPL, 0, 3), d.rd(buf, sizeof buf));
    const uint32_t cIoctl = qvwin32::callCount(qvwin32::Call::DeviceIoControl);
    in.queueOutput("two", true);
    qvwin32::injectFault(qvwin32::Call::DeviceIoControl, ERROR_GEN_FAILURE, cIoctl - 1);
    EXPECT_EQ(StatusTriple(ERR | CMPL, EDVR, 3), d.rd(buf, sizeof buf));
    EXPECT_EQ("two", std::string(buf, 3));
}

TEST_F(UnitXfer, ABoardMovesDataWithoutAddressing) {
    // The caller addresses the bus itself; the board transfers only data.
    ASSERT_NE(nullptr, board->readyClient());
    board->client()->ifc(QVdepKiv100::Time(0, 100000));
    const uint8_t mpb[] = {0x40, 0x3F, 0x25};
    board->client()->cmd(mpb, 3, QVdepKiv100::Time(10, 0));
    clearBusLog();
    const StatusTriple st = board->wrt("*IDN?\n", 6);
    EXPECT_EQ(CMPL, st.ibsta & (ERR | CMPL));
    EXPECT_EQ(6, st.ibcnt);
    EXPECT_NE(0, st.ibsta & CIC);
    EXPECT_NE(0, st.ibsta & TACS);
    EXPECT_EQ(bytes({}), busCommands());
    EXPECT_EQ("*IDN?\n", busData());
}

TEST_F(UnitXfer, EmptyTransfersMoveNoDataAndSucceed) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, 0, 0), d.wrt(nullptr, 0));
    EXPECT_EQ(StatusTriple(CMPL, 0, 0), d.wrt("x", 0));
    EXPECT_EQ("", busData());
    instrument(0, 5).queueOutput("abc", true);
    char buf[4];
    EXPECT_EQ(StatusTriple(CMPL, 0, 0), d.rd(buf, 0));
    EXPECT_EQ(StatusTriple(CMPL, 0, 0), d.rd(nullptr, 0));
    EXPECT_EQ(StatusTriple(END | CMPL, 0, 3), d.rd(buf, sizeof buf));
    // A board whose client failed before: an empty write is still good.
    d.setTmo(T100ms);
    EXPECT_EQ(ENOL, device(1, 9).wrt("x", 1).iberr);
    EXPECT_EQ(CMPL, board->wrt("", 0).ibsta & (ERR | CMPL));
}

// Null buffers with a count and counts that were negative for the caller
// never reach the bus.
TEST_F(UnitXfer, BadBuffersAndCountsAreRefusedWithEargBeforeAnyTraffic) {
    IfDev& d = device(0, 5);
    char buf[4];
    const uint32_t cNeg = 0x80000000u;  // -2^31 as the caller's count
    for (IfUnit* pu : {static_cast<IfUnit*>(&d), static_cast<IfUnit*>(board.get())}) {
        const int32_t sta = pu == &d ? ERR | CMPL : ERR;
        const StatusTriple want(sta, EARG, ST_UNCHANGED);
        EXPECT_EQ(want, pu->rd(nullptr, 4));
        EXPECT_EQ(want, pu->wrt(nullptr, 1));
        EXPECT_EQ(want, pu->rd(buf, cNeg));
        EXPECT_EQ(want, pu->wrt(buf, 0xFFFFFFFFu));
        EXPECT_EQ(want, pu->rda(nullptr, 4));
        EXPECT_EQ(want, pu->wrta(buf, cNeg));
        EXPECT_FALSE(pu->isBusy());
    }
    EXPECT_EQ(0, traced("open"));
    EXPECT_FALSE(client->isOpen());
    EXPECT_EQ(bytes({}), busCommands());
}

TEST_F(UnitXfer, AnAddressOutOfRangeIsEadrWithNothingSent) {
    IfDev& d = device(0, 31);
    EXPECT_EQ(StatusTriple(ERR | CMPL, EADR, ST_UNCHANGED), d.wrt("x", 1));
    char b;
    EXPECT_EQ(StatusTriple(ERR | CMPL, EADR, ST_UNCHANGED), d.rd(&b, 1));
    // An asynchronous call answers it at once and stores nothing.
    d.setAsync(StatusTriple(CMPL, 0, 7));
    EXPECT_EQ(StatusTriple(ERR, EADR, ST_UNCHANGED), d.rda(&b, 1));
    EXPECT_TRUE(d.isBusy());
    EXPECT_EQ(StatusTriple(CMPL, 0, 7), d.asyncStatus());
    EXPECT_EQ(bytes({}), busCommands());
}

TEST_F(UnitXfer, ADeviceReadaAnswersAtOnceAndStoresTheReadsResult) {
    IfDev& d = device(0, 5);
    instrument(0, 5).queueOutput("one", true);
    char buf[10];
    EXPECT_EQ(StatusTriple(0, 0, 0), d.rda(buf, sizeof buf));
    EXPECT_TRUE(d.isBusy());
    EXPECT_EQ(StatusTriple(END | CMPL, 0, 3), d.asyncStatus());
    // A device's own pending result blocks nothing; a second call replaces it.
    instrument(0, 5).queueOutput("three", true);
    EXPECT_EQ(StatusTriple(0, 0, 0), d.rda(buf, sizeof buf));
    EXPECT_EQ(StatusTriple(END | CMPL, 0, 5), d.asyncStatus());
    EXPECT_EQ(StatusTriple(0, 0, 0), d.wrta("x\n", 2));
    EXPECT_EQ(StatusTriple(CMPL, 0, 2), d.asyncStatus());
    d.clearBusy();
    EXPECT_EQ(CMPL, d.unitStatus(0));
}

TEST_F(UnitXfer, ABoardReadaBlocksTheBoardAndItsDevicesWithEoip) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(CMPL, d.wrt("*IDN?\n", 6).ibsta);
    // The board listens, the device talks.
    const uint8_t mpb[] = {0x3F, 0x20, 0x45};
    board->client()->cmd(mpb, 3, QVdepKiv100::Time(10, 0));
    char buf[100];
    const StatusTriple st = board->rda(buf, sizeof buf);
    EXPECT_EQ(0, st.ibsta & (ERR | CMPL));
    EXPECT_EQ(0, st.iberr);
    EXPECT_EQ(0, st.ibcnt);
    EXPECT_TRUE(board->isBusy());
    const StatusTriple stored = board->asyncStatus();
    EXPECT_EQ(END | CMPL, stored.ibsta & (END | CMPL | ERR));
    EXPECT_EQ(21, stored.ibcnt);

    clearBusLog();
    const StatusTriple eoip(ERR, EOIP, ST_UNCHANGED);
    EXPECT_EQ(eoip, d.wrt("x", 1));
    EXPECT_EQ(eoip, d.rda(buf, 1));
    EXPECT_EQ(eoip, board->wrta("x", 1));
    EXPECT_EQ(eoip, board->rda(buf, 1));
    EXPECT_EQ(bytes({}), busCommands());
    // The refused asynchronous calls left the waiting result alone.
    EXPECT_TRUE(board->isBusy());
    EXPECT_EQ(stored, board->asyncStatus());
    EXPECT_FALSE(d.isBusy());

    board->clearBusy();
    EXPECT_EQ(StatusTriple(CMPL, 0, 1), d.wrt("x", 1));
}

// After a bus time-out the client stays failed until its next operation; a
// refusal that sends nothing must not report that old time-out.
TEST_F(UnitXfer, TimoBelongsOnlyToTheCallWhoseOperationTimedOut) {
    IfDev& d = device(0, 5);
    d.setTmo(T100ms);
    instrument(0, 5).stallListenAfter(1);
    EXPECT_EQ(ERR | TIMO | CMPL, d.wrt("abc", 3).ibsta);
    ASSERT_TRUE(client->isFail());
    ASSERT_TRUE(client->isErr(E_TMO));

    EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), d.wrt(nullptr, 3));
    const StatusTriple stBoard = board->rd(nullptr, 3);
    EXPECT_EQ(ERR, stBoard.ibsta & (ERR | TIMO | CMPL));
    EXPECT_EQ(EARG, stBoard.iberr);
    EXPECT_EQ(StatusTriple(ERR | CMPL, EADR, ST_UNCHANGED), device(1, 40).wrt("x", 1));
    // A call that times out itself reports it.
    instrument(0, 5).stallListenAfter(-1);
    instrument(0, 5).stallListenAfter(1);
    EXPECT_EQ(ERR | TIMO | CMPL, d.wrt("abc", 3).ibsta);
}

}  // namespace
}  // namespace apitest
