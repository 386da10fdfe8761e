// The shared steps of the unit operations end to end on the simulated PC:
// the refusals of the readiness check, the lazy opening of the bus
// connection and its reopening after a change of address or role, the
// controller preparation before device traffic, the board's status bits,
// the serial poll of one device, and the call log's stream leaving the
// boards and clients before it goes.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "calllog.h"
#include "units_fixture.h"

namespace apitest {
namespace {

using QVdepGpib100::E_TMO;
using QVdepKiv100::Time;

using UnitReady = Units;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(UnitReady, AnUnboundDeviceIsEdvrAndSendsNothing) {
    IfDev d;
    char b;
    EXPECT_EQ(StatusTriple(ERR, EDVR, ST_UNCHANGED), d.wrt("x", 1));
    EXPECT_EQ(StatusTriple(ERR, EDVR, ST_UNCHANGED), d.rd(&b, 1));
    EXPECT_EQ(StatusTriple(ERR, EDVR, ST_UNCHANGED), d.lastStatus());
    EXPECT_FALSE(client->isOpen());
}

TEST_F(UnitReady, ABoardWithoutAUsableConnectionIsEneb) {
    IfDev& d = device(0, 5);
    // Every control request fails: the channels are lost for good.
    qvwin32::injectFault(qvwin32::Call::DeviceIoControl, ERROR_GEN_FAILURE);
    EXPECT_EQ(StatusTriple(ERR, ENEB, ST_UNCHANGED), d.wrt("x", 1));
    EXPECT_EQ(StatusTriple(ERR, ENEB, ST_UNCHANGED), board->wrt("x", 1));
    qvwin32::clearFaults();
    EXPECT_EQ(StatusTriple(ERR, ENEB, ST_UNCHANGED), d.wrt("x", 1));
    EXPECT_EQ(bytes({}), busCommands());
}

TEST_F(UnitReady, TheConnectionOpensOnceAndReopensAfterAChangeOfAddress) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(CMPL, d.wrt("x", 1).ibsta);
    EXPECT_EQ(CMPL, d.wrt("x", 1).ibsta);
    EXPECT_EQ(1, traced("open"));
    EXPECT_EQ(0, traced("close"));
    EXPECT_EQ(BusAddr(0), client->ownAddr());

    // A new board address: the next call closes and reopens with it, and
    // the board gets back the charge of the bus and REN at once.
    board->setPad(3);
    clearBusLog();
    EXPECT_NE(nullptr, board->readyClient());
    EXPECT_EQ(1, traced("close"));
    EXPECT_EQ(2, traced("open"));
    EXPECT_EQ(BusAddr(3), client->ownAddr());
    EXPECT_NE(0, board->unitStatus(0) & CIC);
    EXPECT_EQ(1, ifcPulses());
    EXPECT_TRUE(renAsserted());
    clearBusLog();
    EXPECT_EQ(StatusTriple(CMPL, 0, 1), d.wrt("y", 1));
    EXPECT_EQ(0, ifcPulses());
    EXPECT_EQ(bytes({0x43, 0x3F, 0x25}), busCommands());
    EXPECT_EQ(2, traced("open"));

    // A secondary address counts as a change as well.
    board->setSad(0x61);
    EXPECT_EQ(StatusTriple(CMPL, 0, 1), d.wrt("z", 1));
    EXPECT_EQ(3, traced("open"));
    EXPECT_EQ(BusAddr(3, true, 1), client->ownAddr());
}

TEST_F(UnitReady, GivingUpTheSystemControllerRoleReopensAsANonController) {
    IfDev& d = device(0, 5);
    d.setTmo(T100ms);
    EXPECT_EQ(CMPL, d.wrt("x", 1).ibsta);
    board->clear(UF_SC);
    const StatusTriple st = d.wrt("x", 1);
    EXPECT_EQ(2, traced("open"));
    EXPECT_FALSE(client->fSc());
    // Not in charge and not allowed to take it: the addressing fails.
    EXPECT_EQ(ERR, st.ibsta & (ERR | TIMO));
    EXPECT_EQ(ECIC, st.iberr);
    EXPECT_EQ(0, board->unitStatus(0) & CIC);

    board->set(UF_SC);
    EXPECT_EQ(StatusTriple(CMPL, 0, 1), d.wrt("x", 1));
    EXPECT_EQ(3, traced("open"));
}

TEST_F(UnitReady, DeviceTrafficMakesTheBoardControllerAndAssertsRenOnce) {
    IfDev& d = device(0, 5);
    ASSERT_NE(nullptr, board->readyClient());
    // Opened, not yet in charge: the board's own calls do not take it.
    EXPECT_EQ(0, board->unitStatus(0) & CIC);
    EXPECT_FALSE(board->prepController());
    EXPECT_EQ(0, board->unitStatus(0) & CIC);

    clearBusLog();
    EXPECT_FALSE(renAsserted());
    EXPECT_FALSE(d.prepController());
    EXPECT_NE(0, board->unitStatus(0) & CIC);
    EXPECT_EQ(1, ifcPulses());
    EXPECT_TRUE(board->test(UF_REN));
    EXPECT_TRUE(renAsserted());
    // While the board keeps the charge nothing more happens.
    clearBusLog();
    EXPECT_FALSE(d.prepController());
    EXPECT_TRUE(qvsim::machine().card(0).bus->log().empty());
    // A board that lost the charge (another connection took it from the
    // bus) gets it back by IFC alone: REN is remembered.
    ASSERT_TRUE(board->client()->close().isGood());
    ASSERT_TRUE(board->client()->open(true, BusAddr(0)).isGood());
    clearBusLog();
    EXPECT_FALSE(d.prepController());
    EXPECT_EQ(1, ifcPulses());
    EXPECT_TRUE(board->test(UF_REN));
}

TEST_F(UnitReady, ControllerPreparationThatFailsIsEnebAndLeavesRenUnset) {
    IfDev& d = device(0, 5);
    ASSERT_NE(nullptr, board->readyClient());
    // The interface-clear request fails on the bus side of the transport.
    qvwin32::injectFault(qvwin32::Call::DeviceIoControl, ERROR_GEN_FAILURE);
    EXPECT_EQ(StatusTriple(ERR | CMPL, ENEB, ST_UNCHANGED), d.wrt("x", 1));
    EXPECT_EQ(d.lastStatus(), StatusTriple(ERR | CMPL, ENEB, ST_UNCHANGED));
    EXPECT_FALSE(board->test(UF_REN));
}

TEST_F(UnitReady, TheBoardStatusCarriesTheBusFlagsOfTheLastAnswer) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(CMPL, d.wrt("x", 1).ibsta);
    const int32_t sta = board->unitStatus(0);
    EXPECT_NE(0, sta & CIC);
    EXPECT_NE(0, sta & TACS);
    EXPECT_EQ(0, sta & (CMPL | RQS | TIMO | ERR));
    // ERR alone, without a time-out of this call, adds nothing.
    EXPECT_EQ(ERR, board->unitStatus(ERR) & (ERR | TIMO));
}

TEST_F(UnitReady, ASerialPollReadsOneStatusByteAndEndsSerialPollMode) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(CMPL, d.wrt("x", 1).ibsta);
    instrument(0, 5).requestService(0x41);
    clearBusLog();
    uint8_t stb = 0;
    EXPECT_EQ(IfBoard::POLL_OK, board->serialPoll(d.busAddr(), &stb, Time(10, 0)));
    EXPECT_EQ(0x41, stb);
    EXPECT_EQ(bytes({0x3F, 0x20, 0x18, 0x45, 0x19, 0x5F, 0x3F}), busCommands());
    EXPECT_FALSE(instrument(0, 5).isRequestingService());
}

TEST_F(UnitReady, AFailedSerialPollReadStillEndsSerialPollModeAndKeepsItsError) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(CMPL, d.wrt("x", 1).ibsta);
    clearBusLog();
    uint8_t stb = 0x77;
    // Nobody talks at address 9: the read times out.
    EXPECT_EQ(IfBoard::POLL_READ, board->serialPoll(BusAddr(9), &stb, Time(0, 100000000)));
    EXPECT_EQ(0x77, stb);
    EXPECT_EQ(bytes({0x3F, 0x20, 0x18, 0x49, 0x19, 0x5F, 0x3F}), busCommands());
    EXPECT_TRUE(client->isFail());
    EXPECT_TRUE(client->isErr(E_TMO));

    // An address out of range sends nothing.
    clearBusLog();
    EXPECT_EQ(IfBoard::POLL_ADDR, board->serialPoll(BusAddr(31), &stb, Time(10, 0)));
    EXPECT_EQ(bytes({}), busCommands());
}

TEST_F(UnitReady, TheCallLogsStreamLeavesBoardsAndClientsBeforeItGoes) {
    CallLog cl;
    cl.setDropHook(&IfBoard::dropAllLogs);
    cl.open("C:\\units.log");
    ASSERT_NE(nullptr, cl.stream());
    board->attachLog(cl.stream());
    IfBoard second(nullptr);
    second.attachLog(cl.stream());
    IfDev& d = device(0, 5);
    EXPECT_EQ(CMPL, d.wrt("x", 1).ibsta);

    cl.close();
    EXPECT_EQ(nullptr, board->logStream());
    EXPECT_EQ(nullptr, second.logStream());
    const std::string sgPath = qvsim::machine().fsRoot() + "/c/units.log";
    const std::string sgLog = fileText(sgPath);
    EXPECT_NE(std::string::npos, sgLog.find(" gc open"));
    EXPECT_NE(std::string::npos, sgLog.find(" gc cwr 1 1 "));
    // The board and its client go on without a log (a stream left behind
    // would be written after its end).
    EXPECT_EQ(StatusTriple(CMPL, 0, 1), d.wrt("y", 1));
    EXPECT_EQ(sgLog, fileText(sgPath));
}

}  // namespace
}  // namespace apitest
