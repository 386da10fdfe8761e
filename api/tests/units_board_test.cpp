// The board's bus-control calls end to end on the simulated PC: command
// bytes and their asynchronous form, take control and standby, the shadow
// handshake, IFC and REN with the system-controller role, the board's own
// serial-poll byte, the requests the controller does not serve, the bus
// lines and the stored DMA setting.
#include <string>

#include "chip7210.h"
#include "units_fixture.h"

namespace apitest {
namespace {

using UnitBoard = Units;

// Bus flags that the board calls report; their exact set depends on the
// bus, so most tests look only at the call's own bits.
constexpr int32_t c_own = ERR | TIMO | END | CMPL;

qvhw::Bus& bus0() { return *qvsim::machine().card(0).bus; }

TEST_F(UnitBoard, CmdSendsTheBytesAndCountsThem) {
    ASSERT_EQ(CMPL, board->sic().ibsta & c_own);
    clearBusLog();
    const uint8_t mpb[] = {0x3F, 0x20, 0x45};
    const StatusTriple st = board->cmd(mpb, sizeof mpb);
    EXPECT_EQ(CMPL, st.ibsta & c_own);
    EXPECT_NE(0, st.ibsta & CIC);
    EXPECT_EQ(0, st.iberr);
    EXPECT_EQ(3, st.ibcnt);
    EXPECT_EQ(bytes({0x3F, 0x20, 0x45}), busCommands());
    EXPECT_TRUE(instrument(0, 5).isTalker());

    // Nothing to send: no request, a success with count 0.
    EXPECT_EQ(StatusTriple(board->unitStatus(CMPL), 0, 0), board->cmd(mpb, 0));
    EXPECT_EQ(bytes({0x3F, 0x20, 0x45}), busCommands());
}

TEST_F(UnitBoard, CmdThatTimesOutIsEaboWithTimoAndTheCount) {
    ASSERT_EQ(CMPL, board->sic().ibsta & c_own);
    board->setTmo(T100ms);
    instrument(0, 2).setRejectCommands(true);
    const uint8_t mpb[] = {0x3F, 0x20, 0x45};
    const StatusTriple st = board->cmd(mpb, sizeof mpb);
    EXPECT_EQ(ERR | TIMO, st.ibsta & c_own);
    EXPECT_EQ(EABO, st.iberr);
    // The count is reported on a failure too: the chip took the first byte,
    // the handshake of the rest stalled.
    EXPECT_EQ(1, st.ibcnt);
}

TEST_F(UnitBoard, BadBuffersAndCountsAreEargBeforeAnyTraffic) {
    const uint8_t b = 0x3F;
    EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), board->cmd(nullptr, 1));
    EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), board->cmd(&b, 0x80000000u));
    EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), board->cmda(nullptr, 1));
    EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), board->lines(nullptr));
    EXPECT_FALSE(client->isOpen());
    EXPECT_FALSE(board->isBusy());
}

TEST_F(UnitBoard, CmdaStoresItsResultAndBlocksTheBoardUntilCollected) {
    ASSERT_EQ(CMPL, board->sic().ibsta & c_own);
    IfDev& d = device(0, 5);
    clearBusLog();
    const uint8_t mpb[] = {0x3F, 0x20, 0x45};
    const StatusTriple st = board->cmda(mpb, sizeof mpb);
    EXPECT_EQ(0, st.ibsta & c_own);
    EXPECT_EQ(ST_UNCHANGED, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    ASSERT_TRUE(board->isBusy());
    EXPECT_EQ(CMPL, board->asyncStatus().ibsta & c_own);
    EXPECT_EQ(3, board->asyncStatus().ibcnt);

    // The board and its devices are refused, and a second ibcmda is
    // refused at once without replacing the stored result.
    clearBusLog();
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), board->cmd(mpb, sizeof mpb));
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), board->cmda(mpb, 1));
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), d.wrt("x", 1));
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), board->sendIFC());
    EXPECT_EQ(bytes({}), busCommands());
    EXPECT_EQ(3, board->asyncStatus().ibcnt);

    board->clearBusy();
    EXPECT_EQ(3, board->cmd(mpb, sizeof mpb).ibcnt);
}

TEST_F(UnitBoard, TakeControlAndStandbyMoveAtn) {
    ASSERT_EQ(CMPL, board->sic().ibsta & c_own);
    const StatusTriple stGts = board->gts(0);
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), stGts);
    EXPECT_FALSE(bus0().isAsserted(qvhw::L_ATN));
    EXPECT_EQ(0, stGts.ibsta & (ATN | c_own));

    for (int32_t v : {0, 1}) {
        const StatusTriple st = board->cac(v);
        EXPECT_EQ(CMPL, st.ibsta & c_own) << v;
        EXPECT_NE(0, st.ibsta & ATN) << v;
        EXPECT_EQ(0, st.iberr);
        EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
        EXPECT_TRUE(bus0().isAsserted(qvhw::L_ATN));
        ASSERT_EQ(0, board->gts(0).ibsta & c_own);
    }
}

TEST_F(UnitBoard, TakeControlWithoutTheChargeIsEcic) {
    ASSERT_NE(nullptr, board->readyClient());
    const StatusTriple st = board->cac(0);
    EXPECT_EQ(ERR, st.ibsta & c_own);
    EXPECT_EQ(ECIC, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
}

TEST_F(UnitBoard, TheShadowHandshakeListensAlongUntilTheEnd) {
    ASSERT_EQ(CMPL, board->sic().ibsta & c_own);
    // Instrument 1 talks 1000 bytes with END to instrument 2; the board is
    // addressed as an extra listener and keeps nothing.
    const std::string sg(1000, 'a');
    instrument(0, 1).queueOutput(sg.substr(0, 999) + "z");
    const uint8_t mpb[] = {0x3F, 0x20, 0x22, 0x41};
    ASSERT_EQ(4, board->cmd(mpb, sizeof mpb).ibcnt);
    const StatusTriple st = board->gts(1);
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), st);
    EXPECT_EQ(0, st.ibsta & c_own);
    EXPECT_EQ(sg.substr(0, 999) + "z", instrument(0, 2).dataReceived());
    EXPECT_EQ(0u, instrument(0, 1).outputPending());
    // Two reads of 512 bytes' room: the first ended full, the second on END.
    EXPECT_EQ(2, traced("crr"));
}

TEST_F(UnitBoard, AShadowHandshakeWithoutATalkerTimesOut) {
    ASSERT_EQ(CMPL, board->sic().ibsta & c_own);
    board->setTmo(T100ms);
    const uint8_t mpb[] = {0x3F, 0x20, 0x49};
    ASSERT_EQ(3, board->cmd(mpb, sizeof mpb).ibcnt);
    const StatusTriple st = board->gts(1);
    EXPECT_EQ(ERR | TIMO, st.ibsta & c_own);
    EXPECT_EQ(EABO, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
}

TEST_F(UnitBoard, IfcAndRenFollowTheSystemControllerRole) {
    // A new board is system controller: giving that up reports 1 and sends
    // nothing; the next call reopens the connection without the role.
    ASSERT_NE(nullptr, board->readyClient());
    clearBusLog();
    EXPECT_EQ(StatusTriple(board->unitStatus(0), 1, ST_UNCHANGED), board->rsc(0));
    EXPECT_TRUE(qvsim::machine().card(0).bus->log().empty());
    EXPECT_EQ(1, traced("open"));

    StatusTriple st = board->sre(1);
    EXPECT_EQ(2, traced("open"));
    EXPECT_FALSE(client->fSc());
    EXPECT_EQ(ERR, st.ibsta & c_own);
    EXPECT_EQ(ESAC, st.iberr);
    EXPECT_FALSE(renAsserted());
    EXPECT_FALSE(board->test(UF_REN));
    st = board->sic();
    EXPECT_EQ(ERR, st.ibsta & c_own);
    EXPECT_EQ(ESAC, st.iberr);
    EXPECT_EQ(0, ifcPulses());

    // Back to system controller: REN goes on, iberr the previous REN, the
    // count that of the last addressed command.
    EXPECT_EQ(0, board->rsc(1).iberr);
    board->setLastCmd(3);
    st = board->sre(1);
    EXPECT_EQ(3, traced("open"));
    EXPECT_EQ(CMPL, st.ibsta & c_own);
    EXPECT_EQ(0, st.iberr);
    EXPECT_EQ(3, st.ibcnt);
    EXPECT_TRUE(renAsserted());
    EXPECT_EQ(1, board->sre(1).iberr);
    EXPECT_EQ(1, board->sre(0).iberr);
    EXPECT_FALSE(renAsserted());
    EXPECT_EQ(0, board->sre(0).iberr);

    clearBusLog();
    st = board->sic();
    EXPECT_EQ(CMPL, st.ibsta & c_own);
    EXPECT_NE(0, st.ibsta & CIC);
    EXPECT_EQ(0, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    EXPECT_EQ(1, ifcPulses());
}

// IFC and REN requests that fail are ENEB whatever the bus error, and REN
// keeps its flag.
TEST_F(UnitBoard, IfcAndRenThatFailAreEneb) {
    ASSERT_NE(nullptr, board->readyClient());
    qvwin32::injectFault(qvwin32::Call::DeviceIoControl, ERROR_GEN_FAILURE);
    StatusTriple st = board->sre(1);
    EXPECT_EQ(ERR, st.ibsta & c_own);
    EXPECT_EQ(ENEB, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    EXPECT_FALSE(board->test(UF_REN));
    st = board->sic();
    EXPECT_EQ(ERR, st.ibsta & c_own);
    EXPECT_EQ(ENEB, st.iberr);
}

TEST_F(UnitBoard, RsvPutsTheStatusByteIntoTheChipAndReportsThePreviousOne) {
    qvhw::Chip7210& chip = *qvsim::machine().card(0).chip;
    StatusTriple st = board->rsv(0x41);
    EXPECT_EQ(0, st.ibsta & c_own);
    EXPECT_EQ(0, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    EXPECT_EQ(0x41, chip.peekSpmr());
    EXPECT_EQ(0x41, board->rsv());

    EXPECT_EQ(0x41, board->rsv(0x01).iberr);
    EXPECT_EQ(0x01, chip.peekSpmr());
    EXPECT_EQ(0x01, board->rsv(0).iberr);
}

// The controller does not serve these requests: a capability error, which
// reaches the caller as EDVR, and the flag keeps its value.
TEST_F(UnitBoard, RequestsTheControllerDoesNotServeAreEdvrAndKeepTheirFlag) {
    struct Case {
        const char* name;
        StatusTriple (*call)(IfBoard&);
        uint32_t flag;
    };
    const Case cases[] = {
        {"ist", [](IfBoard& b) { return b.ist(1); }, UF_IST},
        {"ppc", [](IfBoard& b) { return b.ppc(0x65); }, UF_PPC},
        {"loc", [](IfBoard& b) { return b.loc(); }, 0},
    };
    for (const Case& c : cases) {
        const StatusTriple st = c.call(*board);
        EXPECT_EQ(ERR, st.ibsta & c_own) << c.name;
        EXPECT_EQ(EDVR, st.iberr) << c.name;
        EXPECT_EQ(ST_UNCHANGED, st.ibcnt) << c.name;
        if (c.flag != 0) {
            EXPECT_FALSE(board->test(c.flag)) << c.name;
        }
    }
    // Through the unit's slots as the exports reach them.
    IfUnit& u = *board;
    EXPECT_EQ(EDVR, u.ppc(1).iberr);
    EXPECT_EQ(EDVR, u.loc().iberr);
}

TEST_F(UnitBoard, LinesHoldTheCapabilityAndTheLineStates) {
    ASSERT_EQ(CMPL, board->sic().ibsta & c_own);
    instrument(0, 3).requestService(0x41);
    log.str("");
    int16_t w = 0;
    const StatusTriple st = board->lines(&w);
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), st);
    // SRQ and ATN asserted (and NDAC, held by every acceptor while ATN is
    // on and no byte moves); the card senses all eight lines.
    EXPECT_EQ(0x62FF, static_cast<uint16_t>(w));
    EXPECT_NE(std::string::npos, log.str().find("iblines ff 62\n"));

    // Without SRQ, and with REN on.
    ASSERT_EQ(0, board->sre(1).ibsta & ERR);
    instrument(0, 3).setStatusByte(0);
    uint8_t stb = 0;
    ASSERT_EQ(IfBoard::POLL_OK, board->serialPoll(BusAddr(3), &stb, board->time()));
    ASSERT_EQ(0, board->lines(&w).ibsta & ERR);
    EXPECT_EQ(0x52FF, static_cast<uint16_t>(w));
}

TEST_F(UnitBoard, APlainControllerChipSensesNoLines) {
    openBoard(1);
    ASSERT_EQ(CMPL, board->sic().ibsta & c_own);
    int16_t w = 0x1234;
    ASSERT_EQ(0, board->lines(&w).ibsta & ERR);
    EXPECT_EQ(0, w & 0xFF);
}

TEST_F(UnitBoard, DmaIsStoredOnlyAndReportsThePreviousSetting) {
    ASSERT_NE(nullptr, board->readyClient());
    clearBusLog();
    EXPECT_EQ(0, board->dma(1).iberr);
    EXPECT_EQ(1, board->dma(1).iberr);
    EXPECT_TRUE(board->test(UF_DMA));
    EXPECT_EQ(1, board->dma(0).iberr);
    EXPECT_FALSE(board->test(UF_DMA));
    EXPECT_TRUE(qvsim::machine().card(0).bus->log().empty());
}

}  // namespace
}  // namespace apitest
