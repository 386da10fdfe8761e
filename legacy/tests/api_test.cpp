// The legacy calls end to end on the simulated PC: board selection and
// initialisation, the command calls with their bytes on the bus, serial
// poll and status words, and the results of failing calls with the values
// reported to TAVROHW.
#include <gmock/gmock.h>

#include <functional>

#include "bus.h"
#include "chip7210.h"
#include "extctl.h"
#include "legacy_fixture.h"

namespace {

using namespace legacytest;
using qvhw::DevEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Legacy = LegacyTest;

// The bus of one card of the simulated machine; card 0 unless another index is given, matching the
// board index chosen with TvSetBoard.
qvhw::Bus& bus(size_t card = 0) { return *qvsim::machine().card(card).bus; }

// ---------------------------------------------------------------- boards

TEST_F(Legacy, SetBoardAboveSevenIsRefusedWithoutReport) {
    // Index 8 fails the C_BOARDS check and returns the bare 16 without going through tvResult, so
    // nothing is reported; index 7 passes and becomes the current board.
    EXPECT_EQ(16, api.TvSetBoard(8));
    EXPECT_EQ(0, api.TvSetBoard(7));
    EXPECT_THAT(reports(), IsEmpty());
    // Board 7 was never initialised.
    EXPECT_EQ(37, api.TvClear(701));
    // The holder of board 7 is empty, so onBoard gives 7 and tvResult adds TvClear's function
    // code: 30 + 7 = 37, reported once.
    EXPECT_THAT(reports(), ElementsAre(37u));
}

// Index 3 is valid, but the machine has no card for it, so no client can be made and the holder
// stays empty.
TEST_F(Legacy, InitWithoutTheDriverDeviceReportsSevenAndLeavesTheBoardClosed) {
    ASSERT_EQ(0, api.TvSetBoard(3));  // the machine has cards 0 to 2
    // Both init calls get no board from open and return function code 0 plus 7; the later TvClear
    // finds the holder still empty and gives 30 + 7 = 37.
    EXPECT_EQ(7, api.TvInit(0, 0, 0, 0));
    EXPECT_EQ(7, api.TvInitDevice(0));
    EXPECT_EQ(37, api.TvClear(701));
    EXPECT_THAT(reports(), ElementsAre(7u, 7u, 37u));
}

// TvInit passes fSc true, so the board initialises as system controller.
TEST_F(Legacy, InitAsSystemControllerPulsesIfcAndAssertsRen) {
    EXPECT_EQ(0, api.TvInit(0, 0, 0, 0));
    EXPECT_THAT(reports(), IsEmpty());
    const std::vector<uint8_t> lines = busLines();
    ASSERT_FALSE(lines.empty());
    // IFC shows up in the history of line changes but is no longer asserted afterwards, so it was
    // a pulse; REN stays asserted.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](uint8_t l) { return (l & qvhw::L_IFC) != 0; }));
    EXPECT_FALSE(bus().isAsserted(qvhw::L_IFC));
    EXPECT_TRUE(bus().isAsserted(qvhw::L_REN));
}

// Board indexes keep separate holders and current-board state: each init opens only its own card,
// and traffic for one card never shows up on another.
TEST_F(Legacy, EachBoardIndexDrivesItsOwnCard) {
    ASSERT_EQ(0, api.TvSetBoard(1));
    ASSERT_EQ(0, api.TvInit(0, 0, 0, 0));
    clearBus(0);
    clearBus(1);
    EXPECT_EQ(0, api.TvClear(705));
    // The clear for address 705 reaches the instrument at primary 5 on card 1, and card 0 sees no
    // command bytes.
    EXPECT_EQ(1u, instrument(5, 1).count(DevEvent::SDC));
    EXPECT_THAT(busCommands(0), IsEmpty());
    // Board 2 is the USB adapter.
    ASSERT_EQ(0, api.TvSetBoard(2));
    ASSERT_EQ(0, api.TvInit(0, 0, 0, 0));
    USHORT c = 5;
    EXPECT_EQ(0, api.TvOutput(707, -1, "*IDN?", &c));
    char buf[64] = {};
    c = sizeof buf;
    EXPECT_EQ(0, api.TvEnter(707, -1, buf, &c));
    // TvEnter gets room for 64 bytes; on return c holds the bytes read, the identification text
    // plus a line feed.
    EXPECT_EQ(instrument(7, 2).config4882().idn + "\n", std::string(buf, c));
    // Board 0 is still closed.
    ASSERT_EQ(0, api.TvSetBoard(0));
    // Selecting board 0 again finds its holder still empty: 30 + 7 = 37.
    EXPECT_EQ(37, api.TvClear(701));
}

// A second TvInit finds the holder's board already open and calls its init again, which drops the
// settings made by TvSet.
TEST_F(Legacy, InitAgainResetsTheSettingsAndKeepsTheBoard) {
    initBoard();
    ASSERT_EQ(0, api.TvSet(701, 0, 1010, 0));
    ASSERT_EQ(0, api.TvInit(0, 0, 0, 0));
    clearBus();
    USHORT c = 3;
    EXPECT_EQ(0, api.TvOutput(701, -1, "ABC", &c));
    // The defaults again: a line feed with END.
    EXPECT_EQ("ABC\n|", busDataEoi());
}

TEST_F(Legacy, AnOwnAddressOutOfRangeIsAnAddressError) {
    // Own address 31 fails in the board's init: 0 + 2. The board itself was opened, so the 7
    // inside the following 37 comes from the board's clear, not from an empty holder.
    EXPECT_EQ(2, api.TvInit(0, 31, 0, 0));
    EXPECT_EQ(37, api.TvClear(701));
    // low16 drops the 0x10000, leaving own address 5, which is accepted.
    EXPECT_EQ(0, api.TvInit(0, 0x10000 + 5, 0, 0));  // only the low 16 bits count
}

// ---------------------------------------------------------------- commands

TEST_F(Legacy, ClearSendsSdcToADeviceAndDclToTheInterface) {
    // A device code is addressed before the clear byte; code 3, below 10, means the interface, and
    // a single byte reaches every device without addressing.
    initBoard();
    EXPECT_EQ(0, api.TvClear(701));
    EXPECT_THAT(busCommands(), ElementsAre(0x40, 0x3F, 0x21, 0x04));
    EXPECT_EQ(1u, instrument(1).count(DevEvent::SDC));
    EXPECT_EQ(0u, instrument(2).count(DevEvent::SDC));
    clearBus();
    EXPECT_EQ(0, api.TvClear(3));
    EXPECT_THAT(busCommands(), ElementsAre(0x14));
    EXPECT_EQ(1u, instrument(2).count(DevEvent::DCL));
    EXPECT_THAT(reports(), IsEmpty());
}

// As with clear, a device code is addressed first; code 0 sends only the trigger byte, which acts
// on whatever listeners are already addressed.
TEST_F(Legacy, TriggerAddressesADeviceOrTriggersTheListeners) {
    initBoard();
    EXPECT_EQ(0, api.TvTrigger(701));
    EXPECT_THAT(busCommands(), ElementsAre(0x40, 0x3F, 0x21, 0x08));
    EXPECT_EQ(1u, instrument(1).count(DevEvent::GET));
    clearBus();
    EXPECT_EQ(0, api.TvTrigger(0));
    EXPECT_THAT(busCommands(), ElementsAre(0x08));
    EXPECT_EQ(1u, instrument(1).count(DevEvent::GET));  // still its listener
    EXPECT_EQ(0u, instrument(2).count(DevEvent::GET));
}

TEST_F(Legacy, RemoteAndLocal) {
    initBoard();
    EXPECT_EQ(0, api.TvRemote(701));
    EXPECT_THAT(busCommands(), ElementsAre(0x40, 0x3F, 0x21));
    EXPECT_TRUE(instrument(1).isRemote());
    clearBus();
    EXPECT_EQ(0, api.TvLocal(701));
    EXPECT_THAT(busCommands(), ElementsAre(0x40, 0x3F, 0x21, 0x01));
    EXPECT_EQ(1u, instrument(1).count(DevEvent::GTL));
    EXPECT_FALSE(instrument(1).isRemote());
    // The interface: REN alone.
    clearBus();
    // For the interface code, local and remote only release and assert REN; no command bytes go
    // out.
    EXPECT_EQ(0, api.TvLocal(0));
    EXPECT_FALSE(bus().isAsserted(qvhw::L_REN));
    EXPECT_EQ(0, api.TvRemote(0));
    EXPECT_TRUE(bus().isAsserted(qvhw::L_REN));
    EXPECT_THAT(busCommands(), IsEmpty());
}

// Each row starts from a cleared bus and compares the command bytes of one call; every row must
// return 0, even those that send nothing.
TEST_F(Legacy, SingleCommandCalls) {
    initBoard();
    struct Row {
        const char* name;
        std::function<USHORT()> call;
        std::vector<uint8_t> cmds;
    };
    // Rows to note: 1703 is expected to address like 703; secondary 32 lies outside 0 to 31, so no
    // secondary byte follows; code 650 sends nothing yet succeeds; TvOutCmdByte(0x114) puts only
    // 0x14 on the bus.
    const Row rows[] = {
        {"TvLLO", [&] { return api.TvLLO(); }, {0x11}},
        {"TvUNL", [&] { return api.TvUNL(); }, {0x3F}},
        {"TvUNT", [&] { return api.TvUNT(); }, {0x5F}},
        {"TvPPU", [&] { return api.TvPPU(); }, {0x15}},
        {"TvLAG", [&] { return api.TvLAG(701, 2); }, {0x21, 0x62}},
        {"TvLAG interface", [&] { return api.TvLAG(0, 2); }, {}},
        {"TvTAG", [&] { return api.TvTAG(1703, 1); }, {0x43, 0x61}},
        {"TvTAG secondary 32", [&] { return api.TvTAG(703, 32); }, {0x43}},
        {"TvTAG other code", [&] { return api.TvTAG(650, 0); }, {}},
        {"TvPPD", [&] { return api.TvPPD(701); }, {0x40, 0x3F, 0x21, 0x05, 0x70}},
        {"TvPPE", [&] { return api.TvPPE(701, 0x1D); }, {0x40, 0x3F, 0x21, 0x05, 0x6D}},
        {"TvPPE interface", [&] { return api.TvPPE(0, 3); }, {0x05, 0x63}},
        {"TvOutCmd", [&] { return api.TvOutCmd("?_\x14"); }, {0x3F, 0x5F, 0x14}},
        {"TvOutCmd empty", [&] { return api.TvOutCmd(""); }, {}},
        {"TvOutCmdByte", [&] { return api.TvOutCmdByte(0x114); }, {0x14}},
    };
    for (const Row& r : rows) {
        clearBus();
        EXPECT_EQ(0, r.call()) << r.name;
        EXPECT_THAT(busCommands(), ElementsAreArray(r.cmds)) << r.name;
    }
    EXPECT_THAT(reports(), IsEmpty());
}

// As system controller the abort changes bus lines; after TvInitDevice (fSc false) the same call
// succeeds without touching any line.
TEST_F(Legacy, AbortPulsesIfcOnlyAsSystemController) {
    initBoard();
    EXPECT_EQ(0, api.TvAbortio(0));
    EXPECT_FALSE(busLines().empty());
    ASSERT_EQ(0, api.TvInitDevice(0));
    clearBus();
    EXPECT_EQ(0, api.TvAbortio(0));
    EXPECT_THAT(busLines(), IsEmpty());
}

// On a device board the controller calls fail before the bus is used: TvRemote gives 750 + 9 = 759
// and TvClear 30 + 8 = 38.
TEST_F(Legacy, ADeviceBoardIsNeitherControllerNorSystemController) {
    ASSERT_EQ(0, api.TvInitDevice(5));
    clearBus();
    EXPECT_EQ(759, api.TvRemote(701));
    EXPECT_TRUE(bus().log().empty());
    EXPECT_EQ(38, api.TvClear(701));
    // Command strings report 0 whatever the bus answered.
    EXPECT_EQ(0, api.TvOutCmd("?"));
    EXPECT_EQ(0, api.TvOutCmdByte(0x3F));
    EXPECT_THAT(busCommands(), IsEmpty());
    EXPECT_THAT(reports(), ElementsAre(759u, 38u));
}

// Each TvMyStat replaces the byte the chip holds: 0x41 first, then 0x02.
TEST_F(Legacy, MyStatusSetsTheBoardsSerialPollByte) {
    ASSERT_EQ(0, api.TvInitDevice(5));
    EXPECT_EQ(0, api.TvMyStat(0x41));
    EXPECT_EQ(0x41, qvsim::machine().card(0).chip->peekSpmr());
    EXPECT_EQ(0, api.TvMyStat(0x02));
    EXPECT_EQ(0x02, qvsim::machine().card(0).chip->peekSpmr());
}

// After init as controller ATN is asserted; TvResume releases it.
TEST_F(Legacy, ResumeReleasesAtn) {
    initBoard();
    EXPECT_TRUE(bus().atn());
    EXPECT_EQ(0, api.TvResume());
    EXPECT_FALSE(bus().atn());
}

// ---------------------------------------------------------------- serial poll

TEST_F(Legacy, SerialPollOfADevice) {
    // The instrument asks for service with 0x01; the poll returns 0x41, the same byte with 0x40
    // set, and the instrument no longer asks for service afterwards.
    initBoard();
    instrument(1).requestService(0x01);
    USHORT w = 0xFFFF;
    EXPECT_EQ(0, api.TvSPoll(701, &w));
    EXPECT_EQ(0x41, w);
    EXPECT_THAT(busCommands(), ElementsAre(0x3F, 0x20, 0x18, 0x41, 0x19, 0x5F));
    EXPECT_FALSE(instrument(1).isRequestingService());
}

// Code 0 does no addressing of its own: the poll reads the talker set up by TvOutCmd, and only two
// command bytes surround the read. Instrument 2 asked with 0x04, so the byte read is 0x44.
TEST_F(Legacy, SerialPollOfTheInterfaceReadsTheTalkerAlreadyAddressed) {
    initBoard();
    instrument(2).requestService(0x04);
    ASSERT_EQ(0, api.TvOutCmd("?\x20\x42"));  // UNL, MLA 0, MTA 2
    clearBus();
    USHORT w = 0;
    EXPECT_EQ(0, api.TvSPoll(0, &w));
    EXPECT_EQ(0x44, w);
    EXPECT_THAT(busCommands(), ElementsAre(0x18, 0x19));
}

// The poll's read waits for the addressed device as long as its own slot
// says, not as long as the board's.
TEST_F(Legacy, SerialPollWaitsTheAddressedDevicesTimeOut) {
    // Rows swap which timeout is larger: a 5000 board timeout with a 300 device timeout must end
    // in 300 to 500 ms, and the reverse must end in 3000 to 3200 ms. Each time-out returns 630 + 6
    // = 636.
    initBoard();
    struct Row {
        USHORT tmoBoard;
        USHORT tmoDevice;
        DWORD msMin;
        DWORD msMax;
    };
    // Nobody answers at 10; the controller's clock ticks every 100 ms.
    const Row rows[] = {{5000, 300, 300, 500}, {300, 3000, 3000, 3200}};
    for (const Row& r : rows) {
        ASSERT_EQ(0, api.TvSet(0, r.tmoBoard, 900, 9010));
        ASSERT_EQ(0, api.TvSet(710, r.tmoDevice, 900, 9010));
        USHORT w = 0x1234;
        const DWORD t0 = GetTickCount();
        EXPECT_EQ(636, api.TvSPoll(710, &w)) << r.tmoDevice;
        const DWORD ms = GetTickCount() - t0;
        EXPECT_GE(ms, r.msMin) << r.tmoDevice;
        EXPECT_LE(ms, r.msMax) << r.tmoDevice;
    }
}

// A poll that times out leaves w as it was, still sends the closing command bytes, and reports 636
// once.
TEST_F(Legacy, AFailedSerialPollLeavesSerialPollMode) {
    initBoard();
    USHORT w = 0x1234;
    EXPECT_EQ(636, api.TvSPoll(710, &w));  // nobody at 10: time-out
    EXPECT_EQ(0x1234, w);
    EXPECT_THAT(busCommands(), ElementsAre(0x3F, 0x20, 0x18, 0x4A, 0x19, 0x5F));
    // Instrument 1, a listener on the bus, also sees the closing byte as SPD.
    EXPECT_EQ(1u, instrument(1).count(DevEvent::SPD));
    EXPECT_THAT(reports(), ElementsAre(636u));
    // The bus works on.
    EXPECT_EQ(0, api.TvSPoll(701, &w));
}

// ---------------------------------------------------------------- status

TEST_F(Legacy, StatusWords) {
    // Own address 21 is 0x15, which the bus state word (selector 1) carries in its high byte.
    initBoard(21);
    USHORT w = 2;
    EXPECT_EQ(0, api.TvStatus(&w));
    EXPECT_EQ(0x1032, w);  // controller in charge, active, system controller
    ASSERT_EQ(0, api.TvResume());
    w = 2;
    EXPECT_EQ(0, api.TvStatus(&w));
    EXPECT_EQ(0x102A, w);  // standby
    for (USHORT sel : {3, 4}) {
        w = sel;
        EXPECT_EQ(0, api.TvStatus(&w));
        EXPECT_EQ(0, w);
    }
    // Selectors 6 and 0 are refused: 780 + 16 = 796, each reported, and w is left at 6.
    w = 6;
    EXPECT_EQ(796, api.TvStatus(&w));
    EXPECT_EQ(6, w);
    w = 0;
    EXPECT_EQ(796, api.TvStatus(&w));
    // Bus state: the own address in the high byte.
    w = 1;
    EXPECT_EQ(0, api.TvStatus(&w));
    EXPECT_EQ(0x1500, w & 0xFF00);
    EXPECT_EQ(0, w & 0x08);  // no SRQ
    instrument(2).requestService(0x01);
    w = 1;
    EXPECT_EQ(0, api.TvStatus(&w));
    EXPECT_EQ(0x08, w & 0x08);
    EXPECT_THAT(reports(), ElementsAre(796u, 796u));
}

// The event word (selector 5) is read twice after the request: the first read gives the controller
// its interrupt, the second shows bit 0x02.
TEST_F(Legacy, StatusEventsReportAServiceRequest) {
    initBoard();
    USHORT w = 5;
    EXPECT_EQ(0, api.TvStatus(&w));
    EXPECT_EQ(0, w);
    instrument(3).requestService(0x01);
    // The controller sees the request at its next interrupt.
    w = 5;
    EXPECT_EQ(0, api.TvStatus(&w));
    w = 5;
    EXPECT_EQ(0, api.TvStatus(&w));
    EXPECT_EQ(0x02, w);
}

// A bus node that holds control lines; it takes every command byte and
// is never addressed.
class LineHolder : public qvhw::BusNode {
public:
    // The holder attaches in its constructor and detaches in its destructor, so it drives lines
    // only while it exists; it is never a listener and takes no data.
    explicit LineHolder(qvhw::Bus& b) : _bus(b) { _bus.attach(this); }
    ~LineHolder() override { _bus.detach(this); }
    void hold(uint8_t lines, bool on) { _bus.drive(this, lines, on); }
    const char* nodeName() const override { return "lineholder"; }
    bool isListener() const override { return false; }
    bool isReady(bool) const override { return true; }
    bool receive(uint8_t, bool, bool) override { return false; }

private:
    qvhw::Bus& _bus;
};

// Every bit of the bus state word (selector 1) and of the event word
// (selector 5), each brought about by its own bus condition: the board as
// controller (own address 21) or, driven by an external controller, as a
// device (own address 5). An event word is read twice: reading it clears
// the events it reported. Each row starts from a fresh initialisation.
TEST_F(Legacy, EachStatusBitComesFromItsOwnCondition) {
    using namespace qvhw;
    // An external controller with its own address 30 stands in for another controller on the bus;
    // its pump lets the simulated machine run while it waits.
    ExternalController ext(bus(), 30);
    ext.setPump([] { return qvsim::machine().pumpOnce(); });
    LineHolder holder(bus());
    // settle lets one simulated millisecond pass, so the line changes reach the board before a
    // status read.
    const auto settle = [] { qvsim::machine().sleepNs(1000000); };
    const auto asController = [&] { ASSERT_EQ(0, api.TvInit(0, 21, 0, 0)); };
    // The board as device: the external controller takes charge with IFC and asserts REN.
    const auto asDevice = [&] {
        ASSERT_EQ(0, api.TvInitDevice(5));
        ext.ifc();
        ext.setRen(true);
    };
    // A serial poll takes a service request back.
    const auto poll = [&](USHORT addr) {
        USHORT w = 0;
        EXPECT_EQ(0, api.TvSPoll(addr, &w));
    };
    // Each external command ends in standby, so ATN is released before the next step.
    const auto extCommand = [&](std::vector<uint8_t> cmds) {
        ASSERT_TRUE(ext.command(cmds));
        ext.goToStandby();
    };
    // The controller protocol reads the chip's device events and remote
    // state when the chip interrupts: the commands, then a data byte from
    // the external controller to the board as listener, then unaddressed.
    const auto toBoard = [&](std::vector<uint8_t> cmds) {
        // The external controller addresses itself to talk, writes one byte to the board, then
        // unaddresses everyone.
        cmds.push_back(C_TAD + 30);
        extCommand(cmds);
        ASSERT_TRUE(ext.write("x"));
        extCommand({C_UNL, C_UNT});
    };
    // The conditions, each from a fresh initialisation.
    const auto atn = [&] { asController(); };
    // The comma operator runs the calls in order and discards their results.
    const auto none = [&] { asController(), api.TvResume(); };
    const auto talker = [&] { asController(), api.TvOutCmdByte(C_TAD + 21), api.TvResume(); };
    // Without REN, so that listening does not make the board remote.
    const auto listener = [&] {
        asController(), api.TvLocal(0), api.TvOutCmdByte(C_LAD + 21), api.TvResume();
    };
    const auto srq = [&] { asController(), api.TvResume(), instrument(2).requestService(0x01); };
    const auto eoi = [&] { asController(), api.TvResume(), holder.hold(L_EOI, true); };
    const auto remote = [&] { asDevice(), toBoard({C_UNL, C_LAD + 5}); };
    // Lockout without being addressed to listen: local with lockout.
    const auto lockout = [&] { asDevice(), extCommand({C_LLO, C_UNL, C_TAD + 5}), extCommand({C_UNT}); };
    const auto srqEvent = [&] { asController(), instrument(1).requestService(0x01); };
    const auto trigger = [&] { asDevice(), toBoard({C_UNL, C_LAD + 5, C_GET}); };
    const auto clear = [&] { asDevice(), toBoard({C_DCL, C_UNL, C_LAD + 5}); };
    const auto noEoi = [&] { holder.hold(L_EOI, false); };
    const auto noRen = [&] { ext.setRen(false); };
    struct Row {
        const char* name;
        USHORT selector;
        std::vector<USHORT> want;  // the word of each read in turn
        std::function<void()> setup;
        std::function<void()> undo;
    };
    // Controller rows carry own address 21 (0x15) in the high byte; device rows carry 5 (0x05).
    // Event rows list two reads, the second expecting 0 once the events were cleared.
    const Row rows[] = {
        {"ATN", 1, {0x1520}, atn, nullptr},
        {"none", 1, {0x1500}, none, nullptr},
        {"TA", 1, {0x1502}, talker, nullptr},
        {"LA", 1, {0x1504}, listener, nullptr},
        {"SRQ", 1, {0x1508}, srq, [&] { poll(702); }},
        {"EOI", 1, {0x1501}, eoi, noEoi},
        {"REM", 1, {0x0580}, remote, noRen},
        {"LOK", 1, {0x0540}, lockout, noRen},
        {"SRQ event", 5, {0x02, 0x00}, srqEvent, [&] { poll(701); }},
        {"DTAS", 5, {0x80, 0x00}, trigger, nullptr},
        {"DCAS", 5, {0x08, 0x00}, clear, nullptr},
    };
    for (const Row& r : rows) {
        r.setup();
        settle();
        for (USHORT want : r.want) {
            USHORT w = r.selector;
            EXPECT_EQ(0, api.TvStatus(&w)) << r.name;
            EXPECT_EQ(want, w) << r.name;
        }
        // undo clears state that the next row's fresh init would not: the service request (by a
        // poll), EOI held by the holder, and REN held by the external controller.
        if (r.undo)
            r.undo();
        settle();
    }
    EXPECT_THAT(reports(), IsEmpty());
}

TEST_F(Legacy, StatusOfADeviceBoard) {
    ASSERT_EQ(0, api.TvInitDevice(7));
    USHORT w = 2;
    EXPECT_EQ(0, api.TvStatus(&w));
    EXPECT_EQ(0x1024, w);  // not controller in charge, not system controller
    w = 1;
    EXPECT_EQ(0, api.TvStatus(&w));
    EXPECT_EQ(0x0700, w & 0xFF00);
}

// ---------------------------------------------------------------- results

// Every forwarded call on a board that was never initialised: its function
// code + 7, reported.
TEST_F(Legacy, EveryCallOfAClosedBoardReportsItsFunctionCodePlusSeven) {
    // Counts hold 1 and the LONG count is nonnegative, so the argument checks pass and every call
    // reaches the missing-board check.
    USHORT w = 1;
    USHORT c = 1;
    LONG l = 1;
    char buf[4] = {};
    const std::pair<std::function<USHORT()>, USHORT> rows[] = {
        {[&] { return api.TvAbortio(0); }, 97},
        {[&] { return api.TvClear(701); }, 37},
        {[&] { return api.TvEntByte(701, 0, &w); }, 127},
        {[&] { return api.TvEnter(701, 0, buf, &c); }, 217},
        {[&] { return api.TvEnterLong(701, 0, buf, &l); }, 217},
        {[&] { return api.TvEntFile(701, 0, "c:\\in.dat"); }, 157},
        {[&] { return api.TvLAG(701, 0); }, 247},
        {[&] { return api.TvTAG(701, 0); }, 247},
        {[&] { return api.TvLLO(); }, 277},
        {[&] { return api.TvLocal(701); }, 727},
        {[&] { return api.TvMyStat(1); }, 1207},
        {[&] { return api.TvOutByte(701, 0, &w); }, 457},
        {[&] { return api.TvOutCmd("?"); }, 427},
        {[&] { return api.TvOutFile(701, 0, "c:\\out.dat"); }, 487},
        {[&] { return api.TvOutput(701, 0, buf, &c); }, 547},
        {[&] { return api.TvOutputLong(701, 0, buf, &l); }, 547},
        {[&] { return api.TvPPD(701); }, 577},
        {[&] { return api.TvPPE(701, 1); }, 607},
        {[&] { return api.TvPPU(); }, 967},
        {[&] { return api.TvRemote(701); }, 757},
        {[&] { return api.TvResume(); }, 1117},
        {[&] { return api.TvSet(701, 0, 900, 900); }, 997},
        {[&] { return api.TvSPoll(701, &w); }, 637},
        {[&] { return api.TvStatus(&w); }, 787},
        {[&] { return api.TvTrigger(701); }, 1087},
        {[&] { return api.TvUNL(); }, 877},
        {[&] { return api.TvUnSet(701); }, 1027},
        {[&] { return api.TvUNT(); }, 907},
        {[&] { return api.TvOutCmdByte(0x3F); }, 1387},
    };
    // Reports are cleared for each row, so each call reports exactly its own code + 7.
    for (const auto& [call, want] : rows) {
        clearReports();
        EXPECT_EQ(want, call());
        EXPECT_THAT(reports(), ElementsAre(want));
    }
    // No call of a closed board touches the bus.
    EXPECT_TRUE(bus().log().empty());
}

// Failures of an initialised board: the result, and the same value reported
// once. Bad codes and arguments are refused before anything reaches the bus.
TEST_F(Legacy, FailuresReportTheirResult) {
    initBoard();
    USHORT w = 1;
    USHORT c = 1;
    LONG lNeg = -1;
    char buf[16] = {};
    struct Row {
        const char* name;
        std::function<USHORT()> call;
        USHORT want;
        bool fBus;  // something went over the bus
    };
    // Each want splits into function code plus error: 32 = 30 + 2, 1006 = 990 + 16, 736 = 720 +
    // 16, 166 = 150 + 16, 216 = 210 + 6.
    const Row rows[] = {
        {"clear other code", [&] { return api.TvClear(650); }, 32, false},
        {"set other code", [&] { return api.TvSet(650, 0, 900, 900); }, 992, false},
        {"set bad terminator", [&] { return api.TvSet(701, 0, 1300, 5); }, 1006, false},
        {"trigger other code", [&] { return api.TvTrigger(650); }, 1082, false},
        {"unset interface", [&] { return api.TvUnSet(0); }, 1022, false},
        {"local other code", [&] { return api.TvLocal(650); }, 736, false},
        {"ppd other code", [&] { return api.TvPPD(650); }, 586, false},
        {"ppe other code", [&] { return api.TvPPE(650, 1); }, 616, false},
        {"spoll other code", [&] { return api.TvSPoll(650, &w); }, 646, false},
        {"entbyte other code", [&] { return api.TvEntByte(650, 0, &w); }, 136, false},
        {"enter other code", [&] { return api.TvEnter(650, 0, buf, &c); }, 226, false},
        {"output other code", [&] { return api.TvOutput(650, 0, buf, &c); }, 556, false},
        {"outbyte other code", [&] { return api.TvOutByte(650, 0, &w); }, 466, false},
        {"status selector 9",
         [&] {
             w = 9;
             return api.TvStatus(&w);
         },
         796, false},
        {"enterlong negative count", [&] { return api.TvEnterLong(701, 0, buf, &lNeg); }, 226, false},
        {"outputlong negative count", [&] { return api.TvOutputLong(701, 0, buf, &lNeg); }, 556, false},
        {"entbyte null", [&] { return api.TvEntByte(701, 0, nullptr); }, 136, false},
        {"enter null buffer", [&] { return api.TvEnter(701, 0, nullptr, &c); }, 226, false},
        {"enter null count", [&] { return api.TvEnter(701, 0, buf, nullptr); }, 226, false},
        {"enterlong null count", [&] { return api.TvEnterLong(701, 0, buf, nullptr); }, 226, false},
        {"entfile null", [&] { return api.TvEntFile(701, 0, nullptr); }, 166, false},
        {"outbyte null", [&] { return api.TvOutByte(701, 0, nullptr); }, 466, false},
        {"outcmd null", [&] { return api.TvOutCmd(nullptr); }, 436, false},
        {"outfile null", [&] { return api.TvOutFile(701, 0, nullptr); }, 496, false},
        {"output null data", [&] { return api.TvOutput(701, 0, nullptr, &c); }, 556, false},
        {"outputlong null count", [&] { return api.TvOutputLong(701, 0, buf, nullptr); }, 556, false},
        {"spoll null", [&] { return api.TvSPoll(701, nullptr); }, 646, false},
        {"status null", [&] { return api.TvStatus(nullptr); }, 796, false},
        {"enter time-out",
         [&] {
             // Nobody answers at 10, so both transfers go over the bus and time out: 210 + 6 and
             // 540 + 6.
             c = 4;
             return api.TvEnter(710, 0, buf, &c);
         },
         216, true},
        {"output time-out",
         [&] {
             c = 4;
             return api.TvOutput(710, 0, "ABCD", &c);
         },
         546, true},
    };
    for (const Row& r : rows) {
        clearBus();
        clearReports();
        EXPECT_EQ(r.want, r.call()) << r.name;
        EXPECT_THAT(reports(), ElementsAre(r.want)) << r.name;
        EXPECT_EQ(r.fBus, !bus().log().empty()) << r.name;
    }
    // The rejected negative count was never written back.
    EXPECT_EQ(-1, lNeg);
}

}  // namespace
