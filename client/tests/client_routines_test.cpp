// The IEEE 488.2 routines of the bus client against instruments on the
// simulated PC: byte-exact command sequences, serial polls with several
// requesters and a stuck service request, listener sensing, long address
// lists and addresses out of range.
#include <gmock/gmock.h>

#include "bus.h"
#include "client_fixture.h"

namespace clienttest {
namespace {

using qvhw::DevEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The probe sequence of a listener search at primary p: UNL, MLA(p).
std::vector<uint8_t> probe(int p) { return bytes({0x3F, 0x20 + p}); }

void append(std::vector<uint8_t>& v, const std::vector<uint8_t>& w) { v.insert(v.end(), w.begin(), w.end()); }

// Looks for any lines entry with IFC set. Since SetUp clears the log after the Board's own IFC,
// only pulses made by the test count.
bool ifcPulsed(size_t card = 0) {
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(card).bus->log())
        if (e.kind == qvhw::BusLogEntry::LINES && (e.byte & qvhw::L_IFC))
            return true;
    return false;
}

class Routines : public ClientTest {
protected:
    // Board opens and pulses IFC before the bus and instrument logs are cleared, so the opening
    // traffic never reaches a test's assertions.
    void SetUp() override {
        ClientTest::SetUp();
        bd = std::make_unique<Board>();
        clearBusLog();
        for (int pad = 1; pad <= 6; ++pad)
            instrument(0, pad).clearLogs();
    }
    BusClient& bc() { return **bd; }
    std::unique_ptr<Board> bd;
};

// ---------------------------------------------------------------------------
// Addressing sequences

TEST_F(Routines, CommandSequences) {
    // Captured by reference by the readStatusByte case, so it must outlive the case table.
    uint8_t b = 0;
    struct Case {
        const char* name;
        std::function<void(BusClient&)> op;
        std::vector<uint8_t> cmds;
    } cases[] = {
        {"sendSetup",
         [](BusClient& c) {
             // With the standard encodings MTA = 0x40 + pad, LAD = 0x20 + pad and SAD = 0x60 +
             // sad, this gives MTA(0), UNL, LAD(5), LAD(3) and SAD(1): 0x40, 0x3F, 0x25, 0x23,
             // 0x61.
             c.sendSetup({BusAddr(5), BusAddr(3, true, 1)}, c_tmo);
         },
         bytes({0x40, 0x3F, 0x25, 0x23, 0x61})},
        {"receiveSetup", [](BusClient& c) { c.receiveSetup(BusAddr(7), c_tmo); }, bytes({0x3F, 0x20, 0x47})},
        {"devClear", [](BusClient& c) { c.devClear(BusAddr(5), c_tmo); }, bytes({0x40, 0x3F, 0x25, 0x04})},
        {"devClearList",
         [](BusClient& c) {
             c.devClearList({BusAddr(2), BusAddr(3)}, c_tmo);
         },
         bytes({0x40, 0x3F, 0x22, 0x23, 0x04})},
        {"devClearList empty", [](BusClient& c) { c.devClearList({}, c_tmo); }, bytes({0x04})},
        {"sendDCL", [](BusClient& c) { c.sendDCL(c_tmo); }, bytes({0x14})},
        {"enableLocal", [](BusClient& c) { c.enableLocal({BusAddr(2)}, c_tmo); },
         bytes({0x40, 0x3F, 0x22, 0x01})},
        {"enableRemote",
         [](BusClient& c) {
             c.enableRemote({BusAddr(2), BusAddr(3)}, c_tmo);
         },
         bytes({0x40, 0x3F, 0x22, 0x23})},
        {"enableRemote empty", [](BusClient& c) { c.enableRemote({}, c_tmo); }, bytes({})},
        {"setRWLS", [](BusClient& c) { c.setRWLS({BusAddr(2)}, c_tmo); }, bytes({0x40, 0x3F, 0x22, 0x11})},
        {"sendLLO", [](BusClient& c) { c.sendLLO(c_tmo); }, bytes({0x11})},
        {"trigger",
         [](BusClient& c) {
             c.trigger({BusAddr(2), BusAddr(5)}, c_tmo);
         },
         bytes({0x40, 0x3F, 0x22, 0x25, 0x08})},
        {"pPollConfig", [](BusClient& c) { c.pPollConfig(BusAddr(5), 3, 1, c_tmo); },
         bytes({0x40, 0x3F, 0x25, 0x05, 0x6B})},
        {"pPollConfig sense 0", [](BusClient& c) { c.pPollConfig(BusAddr(5), 9, 0, c_tmo); },
         bytes({0x40, 0x3F, 0x25, 0x05, 0x61})},
        {"pPollUnconfig", [](BusClient& c) { c.pPollUnconfig({BusAddr(5)}, c_tmo); },
         bytes({0x40, 0x3F, 0x25, 0x05, 0x70})},
        {"sendPPU", [](BusClient& c) { c.sendPPU(c_tmo); }, bytes({0x15})},
        {"passControl", [](BusClient& c) { c.passControl(BusAddr(5), c_tmo); },
         bytes({0x3F, 0x20, 0x45, 0x09})},
        {"readStatusByte", [&](BusClient& c) { c.readStatusByte(BusAddr(5), &b, c_tmo); },
         bytes({0x3F, 0x20, 0x18, 0x45, 0x19, 0x5F})},
        {"sendCmds",
         [](BusClient& c) {
             uint32_t n = 2;
             c.sendCmds("\x3F\x14", &n, c_tmo);
             EXPECT_EQ(2u, n);
         },
         bytes({0x3F, 0x14})},
        {"testSys",
         [](BusClient& c) {
             c.testSys({BusAddr(1)}, c_tmo);
             EXPECT_TRUE(c.isErr(E_CAP));
             EXPECT_STREQ("error no", c.szErr());
         },
         bytes({})},
    };
    for (const Case& c : cases) {
        clearBusLog();
        c.op(bc());
        // passControl hands control away, and testSys is unsupported (E_CAP) and sends nothing, so
        // neither is expected to leave the client good.
        if (std::string(c.name) != "testSys" && std::string(c.name) != "passControl") {
            EXPECT_TRUE(bc().isGood()) << c.name << ": " << bc();
        }
        EXPECT_EQ(c.cmds, busCommands()) << c.name;
        // Make the board controller in charge again after a control pass.
        if (std::string(c.name) == "passControl")
            bc().sendIFC();
    }
}

// SDC and GET reach only the listed devices, while DCL reaches every device, including the
// unlisted 4. renOff ends the remote state that setRWLS gave 3.
TEST_F(Routines, DeviceCommandsReachTheListedDevices) {
    bc().devClearList({BusAddr(2), BusAddr(3)}, c_tmo);
    bc().trigger({BusAddr(5)}, c_tmo);
    bc().sendDCL(c_tmo);
    EXPECT_EQ(1u, instrument(0, 2).count(DevEvent::SDC));
    EXPECT_EQ(1u, instrument(0, 3).count(DevEvent::SDC));
    EXPECT_EQ(0u, instrument(0, 4).count(DevEvent::SDC));
    EXPECT_EQ(1u, instrument(0, 5).count(DevEvent::GET));
    EXPECT_EQ(1u, instrument(0, 4).count(DevEvent::DCL));

    bc().enableRemote({BusAddr(2)}, c_tmo);
    EXPECT_TRUE(instrument(0, 2).isRemote());
    bc().setRWLS({BusAddr(3)}, c_tmo);
    EXPECT_TRUE(instrument(0, 3).isLockout());
    bc().enableLocal({BusAddr(2)}, c_tmo);
    EXPECT_EQ(1u, instrument(0, 2).count(DevEvent::GTL));
    bc().renOff();
    EXPECT_TRUE(bc().isGood());
    EXPECT_FALSE(instrument(0, 3).isRemote());
}

TEST_F(Routines, EnableRemoteWithAnEmptyListOnlyAssertsRen) {
    bc().enableRemote({}, c_tmo);
    EXPECT_TRUE(bc().isGood());
    EXPECT_TRUE(busCommands().empty());
    EXPECT_TRUE(qvsim::machine().card(0).bus->isAsserted(qvhw::L_REN));
}

// The count goes in as 5 and comes back as 6 because it includes the "\n" tail. The commands are
// MTA(0), UNL, LAD(1) for the send, then UNL, MLA(0), TAD(1) for the receive.
TEST_F(Routines, SendAndReceiveAQuery) {
    GpibTermOut to;
    to.fEnd(true);
    uint32_t n = 5;
    bc().send(BusAddr(1), "*IDN?", &n, "\n", &to, c_tmo);
    EXPECT_TRUE(bc().isGood()) << bc();
    EXPECT_EQ(6u, n);
    char buf[64];
    n = sizeof buf;
    char chEnd = '?';
    bc().receive(buf, &n, BusAddr(1), GpibTermIn(), c_tmo, &chEnd);
    EXPECT_TRUE(bc().isGood()) << bc();
    EXPECT_EQ("ACME,METER,1,1.0\n", std::string(buf, n));
    EXPECT_EQ('E', chEnd);
    EXPECT_EQ(bytes({0x40, 0x3F, 0x21, 0x3F, 0x20, 0x41}), busCommands());
    EXPECT_EQ(1, bc().lastAddressed());
}

// sendDataBytes passes no addresses, so it reaches the listeners still addressed by sendList: 2
// and 3 get "abc" and 4 gets nothing.
TEST_F(Routines, SendListAndSendDataBytes) {
    GpibTermOut to;
    to.fEnd(true);
    uint32_t n = 4;
    bc().sendList({BusAddr(2), BusAddr(3)}, "ping", &n, "\n", &to, c_tmo);
    EXPECT_EQ(5u, n);
    n = 3;
    bc().sendDataBytes("abc", &n, nullptr, &to, c_tmo);
    EXPECT_TRUE(bc().isGood()) << bc();
    EXPECT_EQ(3u, n);
    EXPECT_THAT(instrument(0, 2).messages(), ElementsAre("ping\n", "abc"));
    EXPECT_THAT(instrument(0, 3).messages(), ElementsAre("ping\n", "abc"));
    EXPECT_TRUE(instrument(0, 4).messages().empty());
}

// ---------------------------------------------------------------------------
// Serial polls

TEST_F(Routines, ReadStatusByte) {
    // Requesting service with 0x01 makes the polled byte 0x41, the requested bits plus 0x40. The
    // poll clears the request and takes the device out of serial-poll state.
    instrument(0, 5).requestService(0x01);
    uint8_t b = 0;
    bc().readStatusByte(BusAddr(5), &b, c_tmo);
    EXPECT_TRUE(bc().isGood()) << bc();
    EXPECT_EQ(0x41, b);
    EXPECT_FALSE(instrument(0, 5).isRequestingService());
    EXPECT_FALSE(instrument(0, 5).device().spms());
}

TEST_F(Routines, FindRQS) {
    // When nothing is found, pos equals the list size: 2 for the two-address list, 0 for the empty
    // one. Each requester asks with its own pad, so the stb of a requester at pad p is 0x40 + p.
    struct Case {
        std::vector<int> list;
        std::vector<int> requesters;
        size_t pos;
        uint8_t stb;
        std::vector<uint8_t> cmds;
    } cases[] = {
        // Only 2 requests: 3 is never polled.
        {{1, 2, 3}, {2}, 1, 0x42, bytes({0x3F, 0x20, 0x18, 0x41, 0x42, 0x19, 0x5F})},
        // The last of the list requests: the position is on it.
        {{1, 3, 2}, {2}, 2, 0x42, bytes({0x3F, 0x20, 0x18, 0x41, 0x43, 0x42, 0x19, 0x5F})},
        // Several requesters: the first in the list wins, the other keeps
        // its request.
        {{1, 3, 2}, {2, 3}, 1, 0x43, bytes({0x3F, 0x20, 0x18, 0x41, 0x43, 0x19, 0x5F})},
        // A requester outside the list: SRQ stays asserted, none found.
        {{1, 2}, {4}, 2, 0x00, bytes({0x3F, 0x20, 0x18, 0x41, 0x42, 0x19, 0x5F})},
        {{}, {}, 0, 0x00, bytes({0x3F, 0x20, 0x18, 0x19, 0x5F})},
    };
    for (const Case& c : cases) {
        // The old client is destroyed before SetUp reboots the machine, so every case starts with
        // fresh instruments and no requests left over.
        bd.reset();
        SetUp();
        for (int pad : c.requesters)
            instrument(0, pad).requestService(uint8_t(pad));
        BusAddrList l;
        for (int pad : c.list)
            l.push_back(BusAddr(uint32_t(pad)));
        uint8_t stb = 0;
        size_t pos = 99;
        bc().findRQS(&stb, &pos, l, c_tmo);
        EXPECT_TRUE(bc().isGood()) << bc();
        EXPECT_EQ(c.pos, pos);
        EXPECT_EQ(c.stb, stb);
        EXPECT_EQ(c.cmds, busCommands());
        for (int pad = 1; pad <= 5; ++pad)
            EXPECT_FALSE(instrument(0, pad).device().spms());
    }
    // The requester outside the list still holds SRQ.
    EXPECT_FALSE(qvsim::machine().card(0).bus->isAsserted(qvhw::L_SRQ));
    // The last case had no requester, so SRQ is free. Here 4 requests but only 1 and 2 are polled:
    // pos becomes 2, SRQ stays asserted and 4 keeps its request.
    instrument(0, 4).requestService(0x04);
    size_t pos = 0;
    uint8_t stb = 0;
    bc().findRQS(&stb, &pos, {BusAddr(1), BusAddr(2)}, c_tmo);
    EXPECT_EQ(2u, pos);
    EXPECT_TRUE(qvsim::machine().card(0).bus->isAsserted(qvhw::L_SRQ));
    EXPECT_TRUE(instrument(0, 4).isRequestingService());
}

// Every listed address is polled whether or not it requests, in list order. 1 gives 0x00, 2 gives
// 0x41 with RQS, and 5 gives its plain status 0x10. All are polled inside one SPE and SPD bracket.
TEST_F(Routines, AllSpoll) {
    instrument(0, 2).requestService(0x01);
    instrument(0, 5).setStatusByte(0x10);
    std::vector<uint8_t> stbs;
    bc().allSpoll(stbs, {BusAddr(1), BusAddr(2), BusAddr(5)}, c_tmo);
    EXPECT_TRUE(bc().isGood()) << bc();
    EXPECT_THAT(stbs, ElementsAre(0x00, 0x41, 0x10));
    EXPECT_EQ(bytes({0x3F, 0x20, 0x18, 0x41, 0x42, 0x45, 0x19, 0x5F}), busCommands());
    EXPECT_FALSE(qvsim::machine().card(0).bus->isAsserted(qvhw::L_SRQ));
}

// A poll that fails after SPE has gone out ends serial-poll mode (SPD, UNT,
// UNL) and reports the first failure, so the next read gets data and not
// status bytes.
TEST_F(Routines, FailedSerialPollLeavesSerialPollMode) {
    // Nothing answers at address 9, so its poll runs into this one-second timeout. The sequences
    // end with SPD, UNT and UNL, and allSpoll keeps only the byte it got from 1.
    const Time tmo(1, 0);
    struct Case {
        const char* name;
        std::function<void(BusClient&)> op;
        std::vector<uint8_t> cmds;
    } cases[] = {
        {"allSpoll",
         [&](BusClient& c) {
             std::vector<uint8_t> stbs;
             c.allSpoll(stbs, {BusAddr(1), BusAddr(9), BusAddr(2)}, tmo);
             EXPECT_THAT(stbs, ElementsAre(0x00));
         },
         bytes({0x3F, 0x20, 0x18, 0x41, 0x49, 0x19, 0x5F, 0x3F})},
        {"findRQS",
         [&](BusClient& c) {
             uint8_t stb;
             size_t pos;
             c.findRQS(&stb, &pos, {BusAddr(9)}, tmo);
         },
         bytes({0x3F, 0x20, 0x18, 0x49, 0x19, 0x5F, 0x3F})},
        {"readStatusByte",
         [&](BusClient& c) {
             uint8_t stb = 0x77;
             c.readStatusByte(BusAddr(9), &stb, tmo);
             EXPECT_EQ(0x77, stb);
         },
         bytes({0x3F, 0x20, 0x18, 0x49, 0x19, 0x5F, 0x3F})},
    };
    for (const Case& c : cases) {
        clearBusLog();
        c.op(bc());
        EXPECT_EQ(Failable::E_FAIL, bc().eStat()) << c.name;
        EXPECT_STREQ("bus error no", bc().szErr()) << c.name;
        EXPECT_TRUE(bc().isErr(E_TMO)) << c.name;
        EXPECT_EQ(c.cmds, busCommands()) << c.name;
        for (int pad = 1; pad <= 5; ++pad)
            EXPECT_FALSE(instrument(0, pad).device().spms()) << c.name;

        // A plain receive right after the failure must return data, which shows that no device is
        // still in serial-poll state.
        instrument(0, 1).queueOutput("data", true);
        char buf[8];
        uint32_t n = sizeof buf;
        bc().receive(buf, &n, BusAddr(1), GpibTermIn(), c_tmo, nullptr);
        EXPECT_TRUE(bc().isGood()) << c.name;
        EXPECT_EQ("data", std::string(buf, n)) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Listener sensing

TEST_F(Routines, FindLstnAtPrimaryAddresses) {
    BusAddrList found;
    // 4 answers at its primary address. 9 does not, so secondaries 0 to 30 are probed (0x60 to
    // 0x7E) without a hit. 3 is listed with secondary 5 but is probed at its primary and found
    // there. A final UNL closes the search.
    bc().findLstn(found, {BusAddr(4), BusAddr(9), BusAddr(3, true, 5)}, Time(0, 1000000), c_tmo);
    EXPECT_TRUE(bc().isGood()) << bc();
    EXPECT_THAT(found, ElementsAre(BusAddr(4), BusAddr(3)));
    std::vector<uint8_t> cmds = probe(4);
    append(cmds, probe(9));
    for (int s = 0; s < 31; ++s)
        cmds.push_back(uint8_t(0x60 + s));
    append(cmds, probe(3));
    cmds.push_back(0x3F);
    EXPECT_EQ(cmds, busCommands());
}

// Device 4 answers at its primary address, device 6 only at secondary 2:
// all secondaries at once first, then one by one, unaddressing the one found.
TEST_F(Routines, FindLstnProbesSecondaries) {
    BusAddrList found;
    bc().findLstn(found, {BusAddr(4), BusAddr(6)}, Time(0, 1000000), c_tmo);
    EXPECT_TRUE(bc().isGood()) << bc();
    EXPECT_THAT(found, ElementsAre(BusAddr(4), BusAddr(6, true, 2)));
    std::vector<uint8_t> cmds = probe(4);
    append(cmds, probe(6));
    for (int s = 0; s < 31; ++s)
        cmds.push_back(uint8_t(0x60 + s));
    append(cmds, probe(6));
    // After secondary 2 answers, the probe sequence goes out again before the remaining
    // secondaries are tried.
    for (int s = 0; s < 31; ++s) {
        cmds.push_back(uint8_t(0x60 + s));
        if (s == 2)
            append(cmds, probe(6));
    }
    cmds.push_back(0x3F);
    EXPECT_EQ(cmds, busCommands());
}

TEST_F(Routines, FindLstnNeedsBusLineSensing) {
    // Card 1 has no bus line sensing. The search fails with E_CAP before any command reaches that
    // card's bus.
    Board nec(1);
    clearBusLog(1);
    BusAddrList found;
    nec->findLstn(found, {BusAddr(1)}, Time(0, 1000000), c_tmo);
    EXPECT_EQ(Failable::E_FAIL, nec->eStat());
    EXPECT_STREQ("error no", nec->szErr());
    EXPECT_TRUE(nec->isErr(E_CAP));
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(busCommands(1).empty());
}

// ---------------------------------------------------------------------------
// Reset

TEST_F(Routines, ResetSys) {
    // The bus shows IFC, REN, then DCL, then the addressing of 2 and 3 with the "*RST\n" data they
    // receive.
    bc().resetSys({BusAddr(2), BusAddr(3)}, c_tmo);
    EXPECT_TRUE(bc().isGood()) << bc();
    EXPECT_TRUE(ifcPulsed());
    EXPECT_TRUE(qvsim::machine().card(0).bus->isAsserted(qvhw::L_REN));
    EXPECT_EQ(bytes({0x14, 0x40, 0x3F, 0x22, 0x23}), busCommands());
    EXPECT_THAT(instrument(0, 2).messages(), ElementsAre("*RST\n"));
    EXPECT_THAT(instrument(0, 3).messages(), ElementsAre("*RST\n"));
    EXPECT_EQ(1u, instrument(0, 2).count(DevEvent::DCL));
}

TEST_F(Routines, ResetSysStopsAfterAFailedRen) {
    // Reopened without being system controller, the client has REN refused with E_SAC. No IFC,
    // command or data follows.
    bc().close().open(false, BusAddr(0));
    ASSERT_TRUE(bc().isOpen());
    clearBusLog();
    bc().resetSys({BusAddr(2)}, c_tmo);
    EXPECT_TRUE(bc().isErr(E_SAC));
    EXPECT_FALSE(ifcPulsed());
    EXPECT_TRUE(busCommands().empty());
    EXPECT_EQ("", busData());
}

// ---------------------------------------------------------------------------
// Address lists longer than one command buffer, addresses out of range

TEST_F(Routines, LongListGoesOutInSeveralCommandTransfers) {
    // Twenty addresses with secondary 0 take 40 bytes. With MTA, UNL and SDC that makes 43, more
    // than the 39-byte buffer, so at least two command transfers are needed. The trace lines "gc
    // cmd <len>" are counted and sized.
    BusAddrList l;
    for (uint32_t pa = 1; pa <= 20; ++pa)
        l.push_back(BusAddr(pa, true, 0));
    bc().devClearList(l, c_tmo);
    EXPECT_TRUE(bc().isGood()) << bc();
    std::vector<uint8_t> cmds = bytes({0x40, 0x3F});
    for (int pa = 1; pa <= 20; ++pa)
        append(cmds, bytes({0x20 + pa, 0x60}));
    cmds.push_back(0x04);
    EXPECT_EQ(cmds, busCommands());
    // Every piece fits the 39-byte buffer; none repeats UNL or MTA.
    size_t cPieces = 0;
    std::istringstream is(bd->trace.str());
    for (std::string line; std::getline(is, line);) {
        std::istringstream ls(line);
        std::string gc, kind;
        unsigned len = 0;
        if (ls >> gc >> kind >> len && kind == "cmd") {
            EXPECT_LE(len, 39u);
            ++cPieces;
        }
    }
    EXPECT_GE(cPieces, 2u);
    for (int pad = 1; pad <= 5; ++pad)
        EXPECT_EQ(1u, instrument(0, pad).count(DevEvent::SDC)) << pad;
}

// Thirty addresses, those above 5 with secondary 3. Only 1 to 5 hold instruments, and each of them
// must get the data exactly once.
TEST_F(Routines, LongListSend) {
    BusAddrList l;
    for (uint32_t pa = 1; pa <= 30; ++pa)
        l.push_back(BusAddr(pa, pa > 5, 3));
    GpibTermOut to;
    to.fEnd(true);
    uint32_t n = 2;
    bc().sendList(l, "hi", &n, nullptr, &to, c_tmo);
    EXPECT_TRUE(bc().isGood()) << bc();
    for (int pad = 1; pad <= 5; ++pad)
        EXPECT_THAT(instrument(0, pad).messages(), ElementsAre("hi")) << pad;
}

TEST_F(Routines, AddressesOutOfRangeAreRefused) {
    uint32_t n = 1;
    uint8_t b = 0;
    BusAddrList found;
    const std::vector<std::pair<const char*, std::function<void(BusClient&)>>> ops = {
        {"send 31", [&](BusClient& c) { c.send(BusAddr(31), "x", &n, nullptr, nullptr, c_tmo); }},
        {"devClearList",
         [](BusClient& c) {
             c.devClearList({BusAddr(2), BusAddr(5, true, 32)}, c_tmo);
         }},
        {"readStatusByte", [&](BusClient& c) { c.readStatusByte(BusAddr(0xF4), &b, c_tmo); }},
        {"receiveSetup", [](BusClient& c) { c.receiveSetup(BusAddr(31), c_tmo); }},
        {"pPollConfig", [](BusClient& c) { c.pPollConfig(BusAddr(40), 1, 1, c_tmo); }},
        {"findLstn",
         [&](BusClient& c) {
             c.findLstn(found, {BusAddr(2), BusAddr(31)}, Time(0, 1000), c_tmo);
         }},
        {"resetSys", [](BusClient& c) { c.resetSys({BusAddr(31)}, c_tmo); }},
        {"enableRemote", [](BusClient& c) { c.enableRemote({BusAddr(32)}, c_tmo); }},
    };
    // Each bad address is refused with E_ADR before anything reaches the bus, including the IFC
    // that resetSys would pulse first.
    for (const auto& [name, op] : ops) {
        clearBusLog();
        op(bc());
        EXPECT_EQ(Failable::E_FAIL, bc().eStat()) << name;
        EXPECT_TRUE(bc().isErr(E_ADR)) << name;
        EXPECT_STREQ(c_szBadAddress, bc().szErr()) << name;
        EXPECT_TRUE(busCommands().empty()) << name;
        EXPECT_FALSE(ifcPulsed()) << name;
    }
    // Secondary 31 is an address.
    clearBusLog();
    // Secondary 31 is valid: 0x60 + 31 gives 0x7F.
    bc().receiveSetup(BusAddr(5, true, 31), c_tmo);
    EXPECT_TRUE(bc().isGood());
    EXPECT_EQ(bytes({0x3F, 0x20, 0x45, 0x7F}), busCommands());
}

}  // namespace
}  // namespace clienttest
