// The IEEE 488.2 multi-device routines of the board end to end on the
// simulated PC, against instruments that speak IEEE 488.2: listener
// sensing, serial polls with several requesters, a stuck SRQ and a missing
// device, device commands seen at the instruments, ResetSys, passing
// control to another controller, the end modes and terminations of the
// data routines, their time limits, long address lists, and the arguments
// refused before any bus traffic.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "extctl.h"
#include "units_fixture.h"

namespace apitest {
namespace {

using qvhw::DevEvent;

// Masking ibsta with these four bits keeps only the outcome of the call. It drops state bits such
// as CIC, ATN or the addressing bits, which change with the bus.
constexpr int32_t c_own = ERR | TIMO | END | CMPL;

// This is the bus of card 0 in the simulated machine, used to look at lines such as SRQ directly
// and not through the board.
qvhw::Bus& bus0() { return *qvsim::machine().card(0).bus; }
// Time-outs are measured on the simulated machine's clock, in nanoseconds.
uint64_t nowNs() { return qvsim::machine().nowNs(); }

// The bus commands end with the close of serial-poll mode.
bool endsSerialPoll(const std::vector<uint8_t>& v) {
    // In IEEE 488.1, 0x19 is SPD, 0x5F is UNT and 0x3F is UNL. The size check keeps a log shorter
    // than three bytes from being indexed before its start.
    return v.size() >= 3 && v[v.size() - 3] == 0x19 && v[v.size() - 2] == 0x5F && v[v.size() - 1] == 0x3F;
}

class Routines : public Units {
protected:
    // The board takes charge of the bus, as an application starts.
    void takeCharge() {
        // IFC makes the board controller in charge. The bus log and the trace log are then
        // emptied, so each test's checks see only its own traffic.
        ASSERT_EQ(CMPL, board->sendIFC().ibsta & c_own);
        clearBusLog();
        log.str("");
    }
};

// ---------------------------------------------------------------- listeners

TEST_F(Routines, FindLstnFindsPrimaryAndSecondaryListeners) {
    takeCharge();
    // Address 9 has no instrument. Presetting the results to 0x777 shows which words the routine
    // writes.
    const Addr4882_t mpa[] = {1, 5, 6, 9, NOADDR};
    int16_t mpw[4] = {0x777, 0x777, 0x777, 0x777};
    // Three listeners are found. Instrument 6 answers only at its secondary address, so its word
    // is 0x6206: pad 6 in the low byte and MSA 0x62 in the high byte.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), 0, 3), board->findLstn(mpa, mpw, 10));
    EXPECT_EQ(0x0001, mpw[0]);
    EXPECT_EQ(0x0005, mpw[1]);
    EXPECT_EQ(0x6206, mpw[2]);
    // The list is not ended with NOADDR.
    EXPECT_EQ(0x777, mpw[3]);
    EXPECT_NE(std::string::npos, log.str().find("FindLstn 4\n"));

    // More listeners than room: the limit's words, then ETAB.
    int16_t mpw2[3] = {0x777, 0x777, 0x777};
    // With a limit of 2, the first two listeners are written, then ETAB is reported with count 2;
    // the third word keeps 0x777.
    StatusTriple st = board->findLstn(mpa, mpw2, 2);
    EXPECT_EQ(ERR, st.ibsta & c_own);
    EXPECT_EQ(ETAB, st.iberr);
    EXPECT_EQ(2, st.ibcnt);
    EXPECT_EQ(0x0001, mpw2[0]);
    EXPECT_EQ(0x0005, mpw2[1]);
    EXPECT_EQ(0x777, mpw2[2]);
    // No room at all: the result list is not needed.
    st = board->findLstn(mpa, nullptr, 0);
    EXPECT_EQ(ETAB, st.iberr);
    EXPECT_EQ(0, st.ibcnt);

    // Nobody listens at these addresses.
    const Addr4882_t mpaNobody[] = {9, 17, NOADDR};
    // With no listener, the count is 0 and nothing is written: mpw[0] still holds 0x0001 from the
    // first call.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), 0, 0), board->findLstn(mpaNobody, mpw, 4));
    EXPECT_EQ(0x0001, mpw[0]);
}

TEST_F(Routines, FindLstnOnAPlainControllerChipIsEdvr) {
    // openBoard(1) switches the fixture to board 1. There FindLstn is refused with EDVR, ibcnt is
    // left unchanged and the result word stays 0x777.
    openBoard(1);
    takeCharge();
    const Addr4882_t mpa[] = {1, NOADDR};
    int16_t w = 0x777;
    const StatusTriple st = board->findLstn(mpa, &w, 1);
    EXPECT_EQ(ERR, st.ibsta & c_own);
    EXPECT_EQ(EDVR, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    EXPECT_EQ(0x777, w);
}

// ---------------------------------------------------------------- service requests

TEST_F(Routines, TestSrqReadsTheLineWhereTheCardCanSenseIt) {
    takeCharge();
    int16_t w = 7;
    // With no request pending, TestSRQ writes 0, and its counts stay unchanged.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), board->testSRQ(&w));
    EXPECT_EQ(0, w);
    // 0x41 carries the RQS bit 0x40, so instrument 4 asserts SRQ and TestSRQ then writes 1.
    instrument(0, 4).requestService(0x41);
    EXPECT_EQ(0, board->testSRQ(&w).ibsta & c_own);
    EXPECT_EQ(1, w);

    // A plain uPD7210 senses no lines: SRQ is never seen this way.
    openBoard(1);
    takeCharge();
    instrument(1, 1).requestService(0x41);
    EXPECT_EQ(0, board->testSRQ(&w).ibsta & c_own);
    EXPECT_EQ(0, w);
}

TEST_F(Routines, WaitSrqWaitsTheBoardsTimeOutThenReportsNone) {
    takeCharge();
    // With no request, WaitSRQ waits out the board's 1 s time-out. It then reports no SRQ through
    // w = 0 and not through ERR. The check allows up to 1.5 s of elapsed time.
    board->setTmo(T1s);
    int16_t w = 7;
    const uint64_t t0 = nowNs();
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), board->waitSRQ(&w));
    EXPECT_EQ(0, w);
    EXPECT_GE(nowNs() - t0, 1000000000u);
    EXPECT_LT(nowNs() - t0, 1500000000u);
}

// An instrument with *SRE 16 requests service when its answer is ready:
// WaitSRQ sees it at once, ReadStatusByte takes the request, Receive the
// answer.
TEST_F(Routines, AnAnswerReadyRequestsServiceWithSre16) {
    takeCharge();
    const std::string sgQuery = "*SRE 16;*IDN?";
    // The count is the message length plus one because NLend adds a newline: 13 + 1 = 14.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), 0, static_cast<int32_t>(sgQuery.size() + 1)),
              board->send(1, sgQuery.data(), static_cast<uint32_t>(sgQuery.size()), NLend));
    EXPECT_EQ("*SRE 16;*IDN?\n", instrument(0, 1).messages().back());

    int16_t w = 0;
    const uint64_t t0 = nowNs();
    // *SRE 16 enables the MAV bit 0x10 as a service request, so once *IDN? has its answer, SRQ is
    // already asserted and WaitSRQ returns well inside 100 ms.
    EXPECT_EQ(0, board->waitSRQ(&w).ibsta & c_own);
    EXPECT_EQ(1, w);
    EXPECT_LT(nowNs() - t0, 100000000u);

    // The status byte is RQS 0x40 | MAV 0x10 = 0x50. Polling takes the request, so SRQ drops.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), board->readStatusByte(1, &w));
    EXPECT_EQ(0x50, w);
    EXPECT_FALSE(bus0().isAsserted(qvhw::L_SRQ));

    char mpch[64] = {};
    // With STOPend, Receive reads until the byte sent with EOI, so END is set and the count covers
    // the whole answer.
    const StatusTriple st = board->receive(1, mpch, sizeof mpch, STOPend);
    EXPECT_EQ(CMPL | END, st.ibsta & c_own);
    EXPECT_EQ(0, st.iberr);
    EXPECT_EQ("ACME,METER,1,1.0\n", std::string(mpch, static_cast<size_t>(st.ibcnt)));
}

TEST_F(Routines, AllSpollAndFindRqsWithSeveralRequesters) {
    takeCharge();
    instrument(0, 2).requestService(0x41);
    instrument(0, 4).requestService(0x48);
    const Addr4882_t mpa[] = {1, 2, 3, 4, NOADDR};

    // FindRQS stops at the first requester; the second still requests.
    int16_t w = 0;
    // FindRQS polls in list order and stops at address 2. The count is 2's index in the list, 1.
    // On the bus: UNL, MLA 0x20, SPE 0x18, TAD 1 0x41, TAD 2 0x42, SPD, UNT.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), 0, 1), board->findRQS(mpa, &w));
    EXPECT_EQ(0x41, w);
    EXPECT_EQ(bytes({0x3F, 0x20, 0x18, 0x41, 0x42, 0x19, 0x5F}), busCommands());
    EXPECT_TRUE(instrument(0, 4).isRequestingService());
    // The second call finds address 4, at index 3. With both requests taken, SRQ is released.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), 0, 3), board->findRQS(mpa, &w));
    EXPECT_EQ(0x48, w);
    EXPECT_FALSE(bus0().isAsserted(qvhw::L_SRQ));

    // Nobody left: ETAB with the list's length and the last byte polled.
    StatusTriple st = board->findRQS(mpa, &w);
    EXPECT_EQ(ERR, st.ibsta & c_own);
    EXPECT_EQ(ETAB, st.iberr);
    EXPECT_EQ(4, st.ibcnt);
    EXPECT_EQ(0x08, w);
    // An empty list polls nothing and gives count 0 and w 0.
    const Addr4882_t mpaNone[] = {NOADDR};
    st = board->findRQS(mpaNone, &w);
    EXPECT_EQ(ETAB, st.iberr);
    EXPECT_EQ(0, st.ibcnt);
    EXPECT_EQ(0, w);

    // AllSpoll: one byte per address, the requests taken.
    instrument(0, 1).requestService(0x42);
    instrument(0, 3).requestService(0x44);
    clearBusLog();
    int16_t mpw[5] = {7, 7, 7, 7, 7};
    // AllSpoll writes one word per address up to NOADDR, so mpw[4] keeps 7. Address 2 gives 0x01
    // because its request was already taken by FindRQS. One SPE/SPD pair surrounds all four talk
    // addresses.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), board->allSpoll(mpa, mpw));
    EXPECT_EQ(0x42, mpw[0]);
    EXPECT_EQ(0x01, mpw[1]);
    EXPECT_EQ(0x44, mpw[2]);
    EXPECT_EQ(0x08, mpw[3]);
    EXPECT_EQ(7, mpw[4]);
    EXPECT_EQ(bytes({0x3F, 0x20, 0x18, 0x41, 0x42, 0x43, 0x44, 0x19, 0x5F}), busCommands());
    EXPECT_FALSE(bus0().isAsserted(qvhw::L_SRQ));
}

TEST_F(Routines, AStuckSrqIsSeenButFoundAtNoDevice) {
    takeCharge();
    // A stuck SRQ holds the line while no status byte carries RQS. TestSRQ sees it, FindRQS ends
    // in ETAB with count 3 and w 0, AllSpoll reads all zeros, and the line is still asserted
    // afterwards.
    instrument(0, 3).setSrqStuck(true);
    int16_t w = 0;
    EXPECT_EQ(0, board->testSRQ(&w).ibsta & c_own);
    EXPECT_EQ(1, w);
    const Addr4882_t mpa[] = {1, 2, 3, NOADDR};
    const StatusTriple st = board->findRQS(mpa, &w);
    EXPECT_EQ(ETAB, st.iberr);
    EXPECT_EQ(3, st.ibcnt);
    EXPECT_EQ(0, w);
    int16_t mpw[3] = {7, 7, 7};
    EXPECT_EQ(0, board->allSpoll(mpa, mpw).ibsta & c_own);
    EXPECT_EQ(0, mpw[0] | mpw[1] | mpw[2]);
    EXPECT_EQ(1, (board->testSRQ(&w), w));
}

// A poll of an address where no device talks times out: the results stay
// untouched and serial-poll mode ends on the bus all the same.
TEST_F(Routines, APollOfAMissingDeviceFailsAndEndsSerialPollMode) {
    takeCharge();
    instrument(0, 1).requestService(0x41);
    const Addr4882_t mpa[] = {1, 9, 2, NOADDR};
    int16_t mpw[3] = {7, 7, 7};
    // The poll times out at address 9, index 1, which becomes the count. mpw[0] stays 7 even
    // though address 1 answered, because a failing AllSpoll writes no results.
    StatusTriple st = board->allSpoll(mpa, mpw);
    EXPECT_EQ(ERR | TIMO, st.ibsta & c_own);
    EXPECT_EQ(EABO, st.iberr);
    EXPECT_EQ(1, st.ibcnt);
    EXPECT_EQ(7, mpw[0]);
    EXPECT_TRUE(endsSerialPoll(busCommands())) << ::testing::PrintToString(busCommands());

    clearBusLog();
    int16_t w = 7;
    // A single poll of the missing address fails the same way, with ibcnt unchanged and w
    // untouched.
    st = board->readStatusByte(9, &w);
    EXPECT_EQ(ERR | TIMO, st.ibsta & c_own);
    EXPECT_EQ(EABO, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    EXPECT_EQ(7, w);
    EXPECT_TRUE(endsSerialPoll(busCommands())) << ::testing::PrintToString(busCommands());

    clearBusLog();
    // mpa + 1 starts at address 9, so FindRQS fails on its first poll and reports no count.
    st = board->findRQS(mpa + 1, &w);
    EXPECT_EQ(EABO, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    EXPECT_EQ(7, w);
    EXPECT_TRUE(endsSerialPoll(busCommands())) << ::testing::PrintToString(busCommands());

    // The bus works on afterwards.
    EXPECT_EQ(0, board->readStatusByte(2, &w).ibsta & c_own);
}

// ---------------------------------------------------------------- device commands

TEST_F(Routines, DeviceCommandsReachTheAddressedInstruments) {
    takeCharge();
    struct Case {
        const char* name;
        std::function<StatusTriple(IfBoard&)> call;
        DevEvent e;
        std::vector<int> pads;  // the instruments at which e is recorded
        std::vector<int> cmds;  // the command bytes on the bus
    };
    // Each case names a routine, the event expected at the instruments and the exact command
    // bytes. 0x40 is MTA and 0x3F is UNL, followed by listen addresses 0x2N. Then come SDC 0x04,
    // DCL 0x14, GET 0x08, LLO 0x11, GTL 0x01, PPC 0x05 or PPU 0x15. NOADDR, null and an empty list
    // all turn into a universal command that reaches all six instruments.
    static const Addr4882_t mpa34[] = {3, 4, NOADDR};
    static const Addr4882_t mpaNone[] = {NOADDR};
    static const Addr4882_t mpa12[] = {1, 2, NOADDR};
    static const Addr4882_t mpa5[] = {5, NOADDR};
    static const Addr4882_t mpa62[] = {0x6206, NOADDR};
    const std::vector<int> all = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"DevClear", [](IfBoard& b) { return b.devClear(2); }, DevEvent::SDC, {2}, {0x40, 0x3F, 0x22, 0x04}},
        {"DevClearList",
         [](IfBoard& b) { return b.devClearList(mpa34); },
         DevEvent::SDC,
         {3, 4},
         {0x40, 0x3F, 0x23, 0x24, 0x04}},
        {"DevClear NOADDR", [](IfBoard& b) { return b.devClear(NOADDR); }, DevEvent::DCL, all, {0x14}},
        {"DevClearList null", [](IfBoard& b) { return b.devClearList(nullptr); }, DevEvent::DCL, all, {0x14}},
        {"DevClearList empty",
         [](IfBoard& b) { return b.devClearList(mpaNone); },
         DevEvent::DCL,
         all,
         {0x14}},
        {"Trigger",
         [](IfBoard& b) { return b.trigger(0x6206); },
         DevEvent::GET,
         {6},
         {0x40, 0x3F, 0x26, 0x62, 0x08}},
        {"TriggerList",
         [](IfBoard& b) { return b.triggerList(mpa12); },
         DevEvent::GET,
         {1, 2},
         {0x40, 0x3F, 0x21, 0x22, 0x08}},
        {"SetRWLS", [](IfBoard& b) { return b.setRWLS(mpa5); }, DevEvent::LLO, all, {0x40, 0x3F, 0x25, 0x11}},
        {"SendLLO", [](IfBoard& b) { return b.sendLLO(); }, DevEvent::LLO, all, {0x11}},
        {"EnableLocal",
         [](IfBoard& b) { return b.enableLocal(mpa62); },
         DevEvent::GTL,
         {6},
         {0x40, 0x3F, 0x26, 0x62, 0x01}},
        {"PPollConfig",
         [](IfBoard& b) { return b.pPollConfig(3, 2, 1); },
         DevEvent::PPE,
         {3},
         {0x40, 0x3F, 0x23, 0x05, 0x6A}},
        {"PPollUnconfig",
         [](IfBoard& b) { return b.pPollUnconfig(mpa34); },
         DevEvent::PPD,
         {3, 4},
         {0x40, 0x3F, 0x23, 0x24, 0x05, 0x70}},
        {"PPollUnconfig null",
         [](IfBoard& b) { return b.pPollUnconfig(nullptr); },
         DevEvent::PPU,
         all,
         {0x15}},
    };
    // The instruments' logs and the bus log are cleared before each case, so the counts are per
    // case. Each instrument must show the event exactly once if listed and not at all otherwise.
    for (const Case& c : cases) {
        for (int pad : all) {
            instrument(0, pad).clearLogs();
        }
        clearBusLog();
        EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), c.call(*board)) << c.name;
        std::vector<uint8_t> cmds;
        for (int b : c.cmds) {
            cmds.push_back(static_cast<uint8_t>(b));
        }
        EXPECT_EQ(cmds, busCommands()) << c.name;
        for (int pad : all) {
            const bool fWant = std::find(c.pads.begin(), c.pads.end(), pad) != c.pads.end();
            EXPECT_EQ(fWant ? 1u : 0u, instrument(0, pad).count(c.e)) << c.name << " at " << pad;
        }
    }
}

TEST_F(Routines, RemoteAndLocalFollowRenAndTheAddressing) {
    takeCharge();
    const Addr4882_t mpa[] = {1, 2, NOADDR};
    // EnableRemote asserts REN and addresses 1 and 2 as listeners, which puts them in remote.
    // Instrument 3, not addressed, stays local.
    EXPECT_EQ(0, board->enableRemote(mpa).ibsta & c_own);
    EXPECT_TRUE(renAsserted());
    EXPECT_TRUE(instrument(0, 1).isRemote());
    EXPECT_TRUE(instrument(0, 2).isRemote());
    EXPECT_FALSE(instrument(0, 3).isRemote());

    const Addr4882_t mpa3[] = {3, NOADDR};
    // SetRWLS puts instrument 3 in remote and sends LLO, so it is locked out as well.
    EXPECT_EQ(0, board->setRWLS(mpa3).ibsta & c_own);
    EXPECT_TRUE(instrument(0, 3).isRemote());
    EXPECT_TRUE(instrument(0, 3).isLockout());

    // No addresses: REN goes, and with it remote and lockout everywhere.
    clearBusLog();
    // With no list, EnableLocal sends no command and only releases REN. That takes every
    // instrument out of both remote and lockout.
    EXPECT_EQ(0, board->enableLocal(nullptr).ibsta & c_own);
    EXPECT_EQ(bytes({}), busCommands());
    EXPECT_FALSE(renAsserted());
    for (int pad : {1, 2, 3}) {
        EXPECT_FALSE(instrument(0, pad).isRemote()) << pad;
        EXPECT_FALSE(instrument(0, pad).isLockout()) << pad;
    }
}

TEST_F(Routines, ResetSysSendsRstToEveryListener) {
    takeCharge();
    const Addr4882_t mpa[] = {1, 2, 3, 4, 5, 0x6206, NOADDR};
    // ResetSys asserts REN, pulses IFC once, sends DCL, then sends *RST with EOI on the newline to
    // each listed address. 0x6206 reaches instrument 6 at its secondary address.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), board->resetSys(mpa));
    EXPECT_TRUE(renAsserted());
    EXPECT_EQ(1, ifcPulses());
    for (int pad : {1, 2, 3, 4, 5, 6}) {
        const qvhw::Instrument& in = instrument(0, pad);
        EXPECT_EQ(1u, in.count(DevEvent::DCL)) << pad;
        ASSERT_FALSE(in.messages().empty()) << pad;
        EXPECT_EQ("*RST\n", in.messages().back()) << pad;
        EXPECT_EQ("*RST\n<END>", withEoi(in)) << pad;
        EXPECT_TRUE(in.isRemote()) << pad;
    }
}

TEST_F(Routines, PassControlHandsTheBusToAnotherController) {
    takeCharge();
    // A second controller at address 7 shares bus 0. Its pump advances the simulated machine while
    // it waits.
    qvhw::ExternalController ctl(bus0(), 7);
    ctl.setPump([] { return qvsim::machine().pumpOnce(); });
    EXPECT_NE(0, board->unitStatus(0) & CIC);
    // PassControl sends UNL, MLA, TAD 7 (0x47) and TCT (0x09). The 1 ms sleep gives the other
    // controller time to take charge. Instrument 1 is not the addressed talker, so it records no
    // TCT.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), board->passControl(7));
    EXPECT_EQ(bytes({0x3F, 0x20, 0x47, 0x09}), busCommands());
    qvsim::machine().sleepNs(1000000);
    EXPECT_EQ(1, ctl.controlReceived());
    EXPECT_TRUE(ctl.isCic());
    EXPECT_EQ(0, instrument(0, 1).count(DevEvent::TCT));

    // The other controller now addresses the instruments.
    ASSERT_TRUE(ctl.command(qvhw::ExternalController::address(7, {1})));
    ASSERT_TRUE(ctl.write("*CLS\n"));
    EXPECT_EQ("*CLS\n", instrument(0, 1).messages().back());
}

// ---------------------------------------------------------------- data routines

TEST_F(Routines, SendEndsTheMessageAsItsEndModeSays) {
    takeCharge();
    struct Case {
        uint32_t eMode;
        const char* sgSeen;
        int32_t cnt;
    };
    // NULLend sends neither newline nor EOI. DABend sets EOI on the last byte. NLend adds a
    // newline with EOI, so the count is 5. The value 7 names no mode and is handled like NLend.
    const Case cases[] = {
        {NULLend, "*CLS", 4},
        {DABend, "*CLS<END>", 4},
        {NLend, "*CLS\n<END>", 5},
        {7, "*CLS\n<END>", 5},
    };
    for (const Case& c : cases) {
        instrument(0, 2).clearLogs();
        EXPECT_EQ(StatusTriple(board->unitStatus(0), 0, c.cnt), board->send(2, "*CLS", 4, c.eMode))
            << c.eMode;
        EXPECT_EQ(c.sgSeen, withEoi(instrument(0, 2))) << c.eMode;
    }
}

TEST_F(Routines, ReceiveStopsAtTheTerminationByteOrAtEnd) {
    takeCharge();
    struct Case {
        int32_t termination;
        bool fEndNorm;
        std::string sgGot;
        int32_t bits;
    };
    // With a termination byte, the read stops after the comma. END is reported then only when
    // UF_ENDNORM is set. 0x12C reads as its low byte, 0x2C, a comma. STOPend reads to EOI and
    // reports END either way.
    const Case cases[] = {
        {',', true, "+1.0,", CMPL | END},           {',', false, "+1.0,", CMPL},
        {0x12C, true, "+1.0,", CMPL | END},  // the low byte is the character
        {STOPend, true, "+1.0,+2.0\n", CMPL | END}, {STOPend, false, "+1.0,+2.0\n", CMPL | END},
    };
    for (const Case& c : cases) {
        qvhw::Instrument& in = instrument(0, 3);
        in.clearOutput();
        in.queueOutput("+1.0,+2.0\n");
        board->assign(UF_ENDNORM, c.fEndNorm);
        char mpch[32] = {};
        const StatusTriple st = board->receive(3, mpch, sizeof mpch, c.termination);
        EXPECT_EQ(c.bits, st.ibsta & c_own) << c.termination;
        EXPECT_EQ(0, st.iberr) << c.termination;
        EXPECT_EQ(c.sgGot, std::string(mpch, static_cast<size_t>(st.ibcnt))) << c.termination;
    }

    // A buffer filled before the end: CMPL alone, count the room.
    instrument(0, 3).clearOutput();
    instrument(0, 3).queueOutput("+1.0,+2.0\n");
    char mpch[4];
    // The 4-byte buffer fills before EOI arrives, so the call reports CMPL without END and a count
    // of 4, the buffer's size.
    EXPECT_EQ(StatusTriple(board->unitStatus(CMPL), 0, 4), board->receive(3, mpch, sizeof mpch, STOPend));
}

TEST_F(Routines, SetupRoutinesAddressOnceAndTheDataFollows) {
    takeCharge();
    const Addr4882_t mpa[] = {1, 0x6206, NOADDR};
    // SendSetup addresses both listeners once: MTA, UNL, LAD 1, LAD 6 and MSA 0x62. SendDataBytes
    // then reaches both, with count 6 from 5 bytes plus the newline.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), board->sendSetup(mpa));
    EXPECT_EQ(bytes({0x40, 0x3F, 0x21, 0x26, 0x62}), busCommands());
    EXPECT_EQ(StatusTriple(board->unitStatus(0), 0, 6), board->sendDataBytes("*IDN?", 5, NLend));
    EXPECT_EQ("*IDN?\n", instrument(0, 1).messages().back());
    EXPECT_EQ("*IDN?\n", instrument(0, 6).messages().back());

    const uint8_t mpb[] = {0x3F, 0x5F};
    // UNL and UNT unaddress everyone, with count 2. ReceiveSetup then sends UNL, MLA and TAD 1
    // (0x41), so RcvRespMsg reads instrument 1's answer.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), 0, 2), board->sendCmds(mpb, sizeof mpb));
    clearBusLog();
    EXPECT_EQ(StatusTriple(board->unitStatus(0), ST_UNCHANGED, ST_UNCHANGED), board->receiveSetup(1));
    EXPECT_EQ(bytes({0x3F, 0x20, 0x41}), busCommands());
    char mpch[64] = {};
    const StatusTriple st = board->rcvRespMsg(mpch, sizeof mpch, STOPend);
    EXPECT_EQ(CMPL | END, st.ibsta & c_own);
    EXPECT_EQ("ACME,METER,1,1.0\n", std::string(mpch, static_cast<size_t>(st.ibcnt)));
}

// Send and Receive wait as long as the board's time-out says; the other
// routines 10 s, whatever the board's setting.
TEST_F(Routines, SendUsesTheBoardsTimeOutAndSendListTenSeconds) {
    takeCharge();
    board->setTmo(T1s);
    // Instrument 2 accepts no byte, so Send ends at the board's 1 s time-out with EABO and ibcnt
    // unchanged.
    instrument(0, 2).stallListenAfter(0);
    uint64_t t0 = nowNs();
    StatusTriple st = board->send(2, "*CLS", 4, NLend);
    EXPECT_EQ(ERR | TIMO, st.ibsta & c_own);
    EXPECT_EQ(EABO, st.iberr);
    EXPECT_EQ(ST_UNCHANGED, st.ibcnt);
    EXPECT_GE(nowNs() - t0, 1000000000u);
    EXPECT_LT(nowNs() - t0, 2000000000u);

    const Addr4882_t mpa[] = {2, NOADDR};
    t0 = nowNs();
    // SendList ignores the board's 1 s setting and gives up only after 10 s.
    st = board->sendList(mpa, "*CLS", 4, NLend);
    EXPECT_EQ(ERR | TIMO, st.ibsta & c_own);
    EXPECT_EQ(EABO, st.iberr);
    EXPECT_GE(nowNs() - t0, 10000000000u);
    EXPECT_LT(nowNs() - t0, 11000000000u);

    // A read that runs out reports the bytes it got.
    instrument(0, 3).queueOutput("+1.0", false);
    char mpch[16];
    t0 = nowNs();
    st = board->receive(3, mpch, sizeof mpch, STOPend);
    EXPECT_EQ(ERR | TIMO, st.ibsta & c_own);
    EXPECT_EQ(EABO, st.iberr);
    EXPECT_EQ(4, st.ibcnt);
    EXPECT_LT(nowNs() - t0, 2000000000u);
}

// Listener addresses that do not fit one command buffer go out in several
// command transfers; every listener gets the data once.
TEST_F(Routines, ALongAddressListIsSentInSeveralCommandTransfers) {
    takeCharge();
    std::vector<Addr4882_t> v;
    // Seven copies of six addresses make 42 listeners, seven of them 0x6206, so the bus carries
    // MTA, UNL, 42 listen addresses and 7 MSA bytes: 51 bytes in two command transfers.
    for (int i = 0; i < 7; ++i) {
        for (Addr4882_t a : {1, 2, 3, 4, 5, 0x6206}) {
            v.push_back(a);
        }
    }
    v.push_back(NOADDR);
    log.str("");
    // DABend adds no newline, since the data already ends in one, so the count is 5 and EOI goes
    // on that newline.
    EXPECT_EQ(StatusTriple(board->unitStatus(0), 0, 5), board->sendList(v.data(), "*CLS\n", 5, DABend));
    // MTA, UNL and 42 listeners, 7 of them with a secondary address.
    EXPECT_EQ(2u + 42u + 7u, busCommands().size());
    for (int pad : {1, 2, 3, 4, 5, 6}) {
        EXPECT_EQ("*CLS\n<END>", withEoi(instrument(0, pad))) << pad;
    }
    EXPECT_EQ(2, traced("cmd"));
}

TEST_F(Routines, SelfTestIsNotAvailable) {
    takeCharge();
    const Addr4882_t mpa[] = {1, NOADDR};
    int16_t w = 7;
    // TestSys fails with EABO before any bus traffic and leaves the result word untouched.
    EXPECT_EQ(StatusTriple(board->unitStatus(ERR), EABO, ST_UNCHANGED), board->testSys(mpa, &w));
    EXPECT_EQ(7, w);
    EXPECT_EQ(bytes({}), busCommands());
}

TEST_F(Routines, ParallelPollIsNotServedAndReportsEdvr) {
    takeCharge();
    int16_t w = 7;
    // PPoll reports EDVR and leaves its result word at 7.
    const StatusTriple st = board->pPoll(&w);
    EXPECT_EQ(ERR, st.ibsta & c_own);
    EXPECT_EQ(EDVR, st.iberr);
    EXPECT_EQ(7, w);
}

// ---------------------------------------------------------------- refused arguments

// Every refusal comes before any bus traffic: the connection is not even
// opened.
TEST_F(Routines, BadArgumentsAreEargBeforeAnyTraffic) {
    static const Addr4882_t mpaOk[] = {1, NOADDR};
    static const Addr4882_t mpaPad31[] = {1, 31, NOADDR};
    static const Addr4882_t mpaSad[] = {0x8003, NOADDR};
    // The arrays are static so the capture-free lambdas can name them. mpw[0] is reset to 0x777
    // before each case to catch any write.
    static int16_t mpw[4];
    static char mpch[4];
    struct Case {
        const char* name;
        std::function<StatusTriple(IfBoard&)> call;
    };
    // Address words are refused when the pad is above 30, as with 31, 0x20 or 40, or when the high
    // byte is 0x80 or more. Null results and null lists are refused, as are counts that read as
    // negative, such as 0x80000000 or 0xFFFFFFFF.
    const Case cases[] = {
        // Address words out of range.
        {"Send pad 31", [](IfBoard& b) { return b.send(31, "x", 1, NLend); }},
        {"Send high byte 0x80", [](IfBoard& b) { return b.send(0x8005, "x", 1, NLend); }},
        {"Receive", [](IfBoard& b) { return b.receive(0x20, mpch, 4, STOPend); }},
        {"ReceiveSetup", [](IfBoard& b) { return b.receiveSetup(0xFF05); }},
        {"DevClear", [](IfBoard& b) { return b.devClear(0x00FF); }},
        {"Trigger NOADDR", [](IfBoard& b) { return b.trigger(NOADDR); }},
        {"PassControl", [](IfBoard& b) { return b.passControl(40); }},
        {"PPollConfig", [](IfBoard& b) { return b.pPollConfig(0xE001, 1, 1); }},
        {"ReadStatusByte", [](IfBoard& b) { return b.readStatusByte(31, mpw); }},
        {"SendList", [](IfBoard& b) { return b.sendList(mpaPad31, "x", 1, NLend); }},
        {"DevClearList", [](IfBoard& b) { return b.devClearList(mpaPad31); }},
        {"EnableLocal", [](IfBoard& b) { return b.enableLocal(mpaSad); }},
        {"FindLstn", [](IfBoard& b) { return b.findLstn(mpaSad, mpw, 4); }},
        {"AllSpoll", [](IfBoard& b) { return b.allSpoll(mpaPad31, mpw); }},
        {"TriggerList", [](IfBoard& b) { return b.triggerList(mpaSad); }},
        // Null results.
        {"iblines", [](IfBoard& b) { return b.lines(nullptr); }},
        {"PPoll", [](IfBoard& b) { return b.pPoll(nullptr); }},
        {"TestSRQ", [](IfBoard& b) { return b.testSRQ(nullptr); }},
        {"WaitSRQ", [](IfBoard& b) { return b.waitSRQ(nullptr); }},
        {"ReadStatusByte null", [](IfBoard& b) { return b.readStatusByte(1, nullptr); }},
        {"FindRQS null", [](IfBoard& b) { return b.findRQS(mpaOk, nullptr); }},
        {"AllSpoll null", [](IfBoard& b) { return b.allSpoll(mpaOk, nullptr); }},
        {"FindLstn null", [](IfBoard& b) { return b.findLstn(mpaOk, nullptr, 1); }},
        // Null lists where a list is needed.
        {"FindLstn no list", [](IfBoard& b) { return b.findLstn(nullptr, mpw, 4); }},
        {"FindRQS no list", [](IfBoard& b) { return b.findRQS(nullptr, mpw); }},
        {"AllSpoll no list", [](IfBoard& b) { return b.allSpoll(nullptr, mpw); }},
        {"EnableRemote", [](IfBoard& b) { return b.enableRemote(nullptr); }},
        {"ResetSys", [](IfBoard& b) { return b.resetSys(nullptr); }},
        {"SendList no list", [](IfBoard& b) { return b.sendList(nullptr, "x", 1, NLend); }},
        {"SendSetup", [](IfBoard& b) { return b.sendSetup(nullptr); }},
        {"SetRWLS", [](IfBoard& b) { return b.setRWLS(nullptr); }},
        {"TestSys", [](IfBoard& b) { return b.testSys(nullptr, mpw); }},
        {"TriggerList no list", [](IfBoard& b) { return b.triggerList(nullptr); }},
        // Buffers and counts.
        {"Send null", [](IfBoard& b) { return b.send(1, nullptr, 1, NLend); }},
        {"Send negative", [](IfBoard& b) { return b.send(1, "x", 0x80000000u, NLend); }},
        {"Receive null", [](IfBoard& b) { return b.receive(1, nullptr, 4, STOPend); }},
        {"RcvRespMsg", [](IfBoard& b) { return b.rcvRespMsg(mpch, 0xFFFFFFFFu, STOPend); }},
        {"SendCmds", [](IfBoard& b) { return b.sendCmds(nullptr, 2); }},
        {"SendDataBytes", [](IfBoard& b) { return b.sendDataBytes(nullptr, 2, NLend); }},
    };
    for (const Case& c : cases) {
        mpw[0] = 0x777;
        // A refusal reports plain ERR, not the unit's status, with count unchanged. The bus client
        // stays unopened and the result word keeps 0x777.
        EXPECT_EQ(StatusTriple(ERR, EARG, ST_UNCHANGED), c.call(*board)) << c.name;
        EXPECT_FALSE(client->isOpen()) << c.name;
        EXPECT_EQ(0x777, mpw[0]) << c.name;
    }
    EXPECT_TRUE(qvsim::machine().card(0).bus->log().empty());
}

// A high byte below 0x60 means no secondary address, as does 0.
TEST_F(Routines, AHighByteOutsideTheSecondaryRangeMeansNone) {
    takeCharge();
    // High byte 0x01 is below 0x60, so only LAD 5 is sent, with no MSA byte after it.
    EXPECT_EQ(0, board->send(0x0105, "*CLS", 4, NLend).ibsta & c_own);
    EXPECT_EQ(bytes({0x40, 0x3F, 0x25}), busCommands());
    EXPECT_EQ("*CLS\n", instrument(0, 5).messages().back());
}

TEST_F(Routines, ARoutineWhileAnIbcmdaResultWaitsIsEoip) {
    takeCharge();
    const uint8_t mpb[] = {0x3F};
    // While the asynchronous ibcmda still holds a result, Send, ResetSys and TestSRQ are refused
    // with EOIP. They leave w untouched and put nothing on the bus.
    ASSERT_EQ(0, board->cmda(mpb, 1).ibsta & ERR);
    clearBusLog();
    const Addr4882_t mpa[] = {1, NOADDR};
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), board->send(1, "x", 1, NLend));
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), board->resetSys(mpa));
    int16_t w = 7;
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), board->testSRQ(&w));
    EXPECT_EQ(7, w);
    EXPECT_TRUE(qvsim::machine().card(0).bus->log().empty());
}

}  // namespace
}  // namespace apitest
