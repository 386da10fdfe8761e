// Board slots, finding units by name, ibdev and ibonl(..., 0), on the
// simulated PC through the loaded library: which calls open a board and
// which close it, the references of board descriptors, the device entries
// handed out and taken back, and the device configuration from the
// registry as the library reads it while it loads.
#include "exports_fixture.h"

namespace {

using apitest::Published;
using qvwin32::Call;

class Slots : public apitest::ApiTest {
protected:
    static uint32_t closes() { return qvwin32::callCount(Call::CloseHandle); }
    static uint32_t opens() { return qvwin32::callCount(Call::CreateFileA); }
    // The value of an ibask option of a unit; -1000 when ibask refused.
    int ask(int ud, int option) const {
        int v = -1000;
        return (api.ibask(ud, option, &v) & ERR) ? -1000 : v;
    }
};

// The two channel files of a board are closed when its slot closes.
constexpr uint32_t C_CHANNELS = 2;

TEST_F(Slots, ABoardNameTakesAReferenceThatEachOfflineGivesBack) {
    const uint32_t opened = opens();
    EXPECT_EQ(0x7800, api.ibfindA("gpib0"));
    EXPECT_EQ((Published{0, 0, 2, 4}), published());
    EXPECT_EQ(0x7800, api.ibfindA("GPIB0"));
    EXPECT_EQ(opened + C_CHANNELS, opens());  // opened once

    const uint32_t closed = closes();
    EXPECT_EQ(0, api.ibonl(0x7800, 0));
    EXPECT_EQ(closed, closes());  // one reference still held
    EXPECT_NE(-1, api.ibdev(0x7800, 1, 0, T10s, 1, 0));
    api.ibonl(0x7020, 0);
    EXPECT_EQ(0, api.ibonl(0x7800, 0));
    EXPECT_EQ(closed + C_CHANNELS, closes());
    EXPECT_EQ(-1, api.ibdev(0x7800, 1, 0, T10s, 1, 0));
    EXPECT_EQ(ENEB, *api.pIberr);
}

TEST_F(Slots, AReferenceNeverGoesBelowZero) {
    // Board 0 opened by its plain number holds no reference; taking its
    // board descriptor offline closes it and leaves nothing owed.
    api.ibtmo(0, T1s);
    const uint32_t closed = closes();
    EXPECT_EQ(0, api.ibonl(0x7800, 0));
    EXPECT_EQ(closed + C_CHANNELS, closes());
    EXPECT_EQ(0, api.ibonl(0x7800, 0));

    // So the last device taken offline closes the board again.
    EXPECT_EQ(0x7000, api.ibfindA("dev1"));
    EXPECT_EQ(0, api.ibonl(0x7000, 0));
    EXPECT_EQ(closed + 2 * C_CHANNELS, closes());

    // And a board found by name needs exactly one offline.
    EXPECT_EQ(0x7800, api.ibfindA("gpib0"));
    EXPECT_EQ(0, api.ibonl(0x7800, 0));
    EXPECT_EQ(closed + 3 * C_CHANNELS, closes());
}

// Finds that fail while another program holds the board's channel leave
// nothing owed: once the board opens, the one reference of its board
// descriptor is all that holds it.
TEST_F(Slots, FailedFindsOfABoardHoldNothingOnceItOpens) {
    HANDLE h = CreateFileA("\\\\.\\QVGPIB_LCL_0\\gco\\0", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(-1, api.ibfindA("gpib0"));
        EXPECT_EQ(EDVR, *api.pIberr);
    }
    CloseHandle(h);

    EXPECT_EQ(0x7800, api.ibfindA("gpib0"));
    const uint32_t closed = closes();
    EXPECT_EQ(0, api.ibonl(0x7800, 0));
    EXPECT_EQ(closed + C_CHANNELS, closes());
    // Closed: a board descriptor finds nothing.
    EXPECT_EQ(-1, api.ibdev(0x7800, 1, 0, T10s, 1, 0));
    EXPECT_EQ(ENEB, *api.pIberr);
}

TEST_F(Slots, ADeviceNameBindsItsEntryToItsBoard) {
    EXPECT_EQ(0x7000, api.ibfindA("dev1"));
    EXPECT_EQ((Published{0, 0, 2, 4}), published());
    EXPECT_EQ("VARNOK,DMM-6500,100001,1.02\n", apitest::query(api, 0x7000, "*IDN?\n"));

    // DEV17: primary address 1 on board 1 (nobody listens there).
    clearBus(0);
    clearBus(1);
    EXPECT_EQ(0x7010, api.ibfindA("DEV17"));
    EXPECT_NE(0, api.ibwrt(0x7010, "x", 1) & ERR);
    EXPECT_EQ(ENOL, *api.pIberr);
    const std::vector<uint8_t> cmds = busCommands(1);
    EXPECT_NE(cmds.end(), std::find(cmds.begin(), cmds.end(), 0x21));  // LAD 1
    EXPECT_TRUE(busCommands(0).empty());

    // The last device of a board that nothing else holds closes it.
    const uint32_t closed = closes();
    EXPECT_EQ(0, api.ibonl(0x7000, 0));
    EXPECT_EQ(closed + C_CHANNELS, closes());
    // An entry already unbound is no unit any more.
    EXPECT_EQ(ERR, api.ibonl(0x7000, 0));
    EXPECT_EQ(EDVR, *api.pIberr);
}

TEST_F(Slots, FindingTheSameDeviceAgainAppliesNothing) {
    EXPECT_EQ(0x7001, api.ibfindA("dev2"));
    EXPECT_EQ("VARNOK,SCOPE-2024,200002,3.10\n", apitest::query(api, 0x7001, "*IDN?\n"));
    api.ibpad(0x7001, 1);
    EXPECT_EQ(0x7001, api.ibfindA("DEV2"));
    EXPECT_EQ("VARNOK,DMM-6500,100001,1.02\n", apitest::query(api, 0x7001, "*IDN?\n"));
}

TEST_F(Slots, UnknownAndNullNamesFindNothing) {
    for (const char* sz : {"nosuchname", "", "dev33", "gpib8", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(-1, api.ibfindA(sz)) << (sz ? sz : "(null)");
        EXPECT_EQ((Published{ERR, EDVR, 2, 4}), published());
    }
    // A configured board without a card: its slot cannot be opened.
    EXPECT_EQ(-1, api.ibfindA("GPIB5"));
    EXPECT_EQ(EDVR, *api.pIberr);
}

TEST_F(Slots, TheRegistryIsReadWhileTheLibraryLoads) {
    unload();
    qvsim::RegKey* key =
        qvsim::machine().registry().machineKey()->create("SOFTWARE\\Varnok\\QV-488.2\\BUSAPI-32\\dev5");
    key->setDword("Primary address", 2);
    key->setDword("End read on EOS byte", 0);
    key->setDword("EOS byte", ',');
    qvsim::machine().registry().machineKey()->create("SOFTWARE\\Varnok\\QV-488.2\\BUSAPI-32\\SCOPE");
    load();

    // DEV5 is the scope at 2 now, reading up to its first comma.
    EXPECT_EQ(0x7004, api.ibfindA("DEV5"));
    EXPECT_EQ(2, ask(0x7004, IbaPAD));
    EXPECT_EQ(',', ask(0x7004, IbaEOSchar));
    EXPECT_EQ("VARNOK,", apitest::query(api, 0x7004, "*IDN?\n"));
    EXPECT_EQ(CMPL | END, *api.pIbsta);
    // A name only the registry knows names no board.
    EXPECT_EQ(-1, api.ibfindA("scope"));
    EXPECT_EQ(ENEB, *api.pIberr);

    // The next load reads the registry as it is then.
    unload();
    boot();
    load();
    EXPECT_EQ(0x7004, api.ibfindA("DEV5"));
    EXPECT_NE(0, api.ibwrt(0x7004, "*IDN?\n", 6) & ERR);
    EXPECT_EQ(ENOL, *api.pIberr);
    EXPECT_EQ(-1, api.ibfindA("scope"));
    EXPECT_EQ(EDVR, *api.pIberr);
}

TEST_F(Slots, IbdevHandsOutEntriesFrom32On) {
    EXPECT_EQ(0x7020, api.ibdev(0, 1, 0, T10s, 1, 0));
    EXPECT_EQ((Published{CMPL, 0, 2, 4}), published());
    EXPECT_EQ(0x7021, api.ibdev(0x7800, 2, 0, T10s, 1, 0));
    EXPECT_EQ("VARNOK,SCOPE-2024,200002,3.10\n", apitest::query(api, 0x7021, "*IDN?\n"));
    // Found through the board descriptor, the entry records board 0.
    EXPECT_EQ(0, ask(0x7021, IbaBNA));
    // The psu at 3 listens at its secondary address 1 (MSA 0x61).
    const int udPsu = api.ibdev(0, 3, 0x61, T10s, 1, 0);
    EXPECT_EQ("VARNOK,PSU-3303,300003,2.00\n", apitest::query(api, udPsu, "*IDN?\n"));

    // A board descriptor never opens its board.
    EXPECT_EQ(-1, api.ibdev(0x7801, 5, 0, T10s, 1, 0));
    EXPECT_EQ(ENEB, *api.pIberr);
    EXPECT_EQ(-1, api.ibdev(9, 5, 0, T10s, 1, 0));
    EXPECT_EQ(ENEB, *api.pIberr);
    // Board 1 by its number is opened.
    const int udCounter = api.ibdev(1, 5, 0, T10s, 1, 0);
    EXPECT_EQ("VARNOK,COUNTER-53,500005,1.00\n", apitest::query(api, udCounter, "*IDN?\n"));
    EXPECT_EQ(1, ask(udCounter, IbaBNA));
}

TEST_F(Slots, IbdevAppliesItsSettingsToTheEntry) {
    const int ud = api.ibdev(0, 5, 0x61, T3s, 0, 0x140D);
    EXPECT_EQ(5, ask(ud, IbaPAD));
    EXPECT_EQ(0x61, ask(ud, IbaSAD));
    EXPECT_EQ(T3s, ask(ud, IbaTMO));
    EXPECT_EQ(0, ask(ud, IbaEOT));
    EXPECT_EQ(0x0D, ask(ud, IbaEOSchar));
    EXPECT_EQ(1, ask(ud, IbaEOSrd));
    EXPECT_EQ(0, ask(ud, IbaEOSwrt));
    EXPECT_EQ(1, ask(ud, IbaEOScmp));
    // A device taken offline and handed out again takes the new settings.
    api.ibonl(ud, 0);
    EXPECT_EQ(ud, api.ibdev(0, 6, 0, T1s, 1, 0x0A));
    EXPECT_EQ(6, ask(ud, IbaPAD));
    EXPECT_EQ(0, ask(ud, IbaSAD));
    EXPECT_EQ(1, ask(ud, IbaEOT));
    EXPECT_EQ(0, ask(ud, IbaEOSrd));
}

TEST_F(Slots, IbdevRefusesAnAddressOutOfRangeAndKeepsTheEntryFree) {
    // Secondary addresses are MSA bytes: 3 names no secondary address 3.
    const struct {
        int pad;
        int sad;
    } refused[] = {{31, 0}, {40, 0}, {-1, 0}, {3, 3}, {3, 0x5F}, {3, 0x80}, {3, -1}};
    for (const auto& r : refused) {
        EXPECT_EQ(-1, api.ibdev(0, r.pad, r.sad, T10s, 1, 0)) << r.pad << " " << r.sad;
        EXPECT_EQ(ERR, *api.pIbsta);
        EXPECT_EQ(EARG, *api.pIberr);
    }
    // Nothing holds board 0: taking it offline closes it.
    const uint32_t closed = closes();
    api.ibonl(0, 0);
    EXPECT_EQ(closed + C_CHANNELS, closes());
    // The entry is the next one handed out.
    EXPECT_EQ(0x7020, api.ibdev(0, 30, 0, T10s, 1, 0));
    // Other settings out of range are left as they were; the device is
    // handed out all the same.
    EXPECT_EQ(0x7021, api.ibdev(0, 1, 0, 99, 1, 0x10000));
    EXPECT_EQ(CMPL, *api.pIbsta);
    EXPECT_EQ(99, ask(0x7021, IbaTMO));  // stored as given
    EXPECT_EQ(10, ask(0x7021, IbaEOSchar));
}

TEST_F(Slots, IbdevFindsNoEntryOnceAllAreBound) {
    int last = 0;
    for (int i = 32; i < 1023; ++i) {
        last = api.ibdev(0, 1, 0, T10s, 1, 0);
        ASSERT_EQ(0x7000 | i, last);
    }
    EXPECT_EQ(0x73FE, last);
    EXPECT_EQ(-1, api.ibdev(0, 1, 0, T10s, 1, 0));
    EXPECT_EQ((Published{ERR, EDVR, 2, 4}), published());
    // An entry taken offline is handed out again.
    EXPECT_EQ(0, api.ibonl(0x7100, 0));
    EXPECT_EQ(0x7100, api.ibdev(0, 1, 0, T10s, 1, 0));
}

TEST_F(Slots, ABoundDeviceKeepsItsBoardOpen) {
    EXPECT_EQ(0x7800, api.ibfindA("gpib0"));
    const int ud = api.ibdev(0x7800, 1, 0, T10s, 1, 0);
    const uint32_t closed = closes();
    EXPECT_EQ(0, api.ibonl(0x7800, 0));
    EXPECT_EQ(closed, closes());
    EXPECT_EQ("VARNOK,DMM-6500,100001,1.02\n", apitest::query(api, ud, "*IDN?\n"));
    EXPECT_EQ(0, api.ibonl(ud, 0));
    EXPECT_EQ(closed + C_CHANNELS, closes());
    // The released descriptor is answered like an unknown one.
    EXPECT_EQ(ERR | CMPL, api.ibwrt(ud, "x", 1) | CMPL);
    EXPECT_EQ(EDVR, *api.pIberr);
}

TEST_F(Slots, OfflineOfSomethingElseIsEdvr) {
    for (int ud : {8, -1, 0x7808, 0x7000, 0x73FF}) {
        EXPECT_EQ(ERR, api.ibonl(ud, 0)) << std::hex << ud;
        EXPECT_EQ(EDVR, *api.pIberr);
    }
    // A board that was never opened: nothing to do, and no error.
    EXPECT_EQ(0, api.ibonl(3, 0));
    EXPECT_EQ(0, *api.pIbsta);
}

TEST_F(Slots, UnloadingClosesWhatIsStillOpen) {
    api.ibfindA("dev1");
    api.ibdev(1, 5, 0, T10s, 1, 0);
    const uint32_t closed = closes();
    unload();
    EXPECT_EQ(closed + 2 * C_CHANNELS, closes());
}

class SlotsLogged : public Slots {
protected:
    bool logAtLoad() const override { return true; }
};

TEST_F(SlotsLogged, TheSlotsWriteTheirLinesInTheCallsOrder) {
    api.ibfindA("gpib0");
    api.ibfindA("GPIB0");
    api.ibonl(0x7800, 0);
    api.ibonl(0x7800, 0);
    api.ibfindA("dev1");
    api.ibonl(0x7000, 0);
    api.ibdev(0, 5, 0, T10s, 1, 0);
    api.ibdev(0, 40, 0, T10s, 1, 0);
    api.ibfindA(nullptr);
    api.ibonl(3, 0);
    std::vector<std::string> lines = logLines();
    unload();

    // The board's address in the ibmakeN lines varies from run to run.
    for (std::string& l : lines) {
        if (l.rfind("ibmakeN(0)=0x", 0) == 0) {
            l = "ibmakeN(0)=ADDR";
        }
    }
    // The bus client's trace of its init request: applying a device's
    // settings opens the bus connection.
    const std::string sgOpen = "gc open size=24 type=0x9 ifConfig= fSc=1 iPa=0 fSa=0 iSa=0";
    // clang-format off
    const std::vector<std::string> want = {
        "ibfindA(gpib0)", "ibfindN(0)", "stat=good () 0", "ibmakeN(0)=ADDR", "stat 0 0 -1",
        "ibfindA(GPIB0)", "ibfindN(0)", "ibmakeN(0)=ADDR", "stat 0 0 -1",
        "ibonl(30720 0)", "stat 0 -1 -1",
        "ibonl(30720 0)", "fini brd 0", "stat 0 -1 -1",
        "ibfindA(dev1)", "ibfindDevN(0)", "stat=good () 0", "ibmakeN(0)=ADDR", sgOpen, "=7000", "stat 0 0 -1",
        "ibonl(28672 0)", "stat 0 -1 -1",
        "ibdev(5)", "stat=good () 0", "ibmakeN(0)=ADDR", sgOpen, "h=7020", "stat 100 0 -1",
        "ibdev(40)", "ibmakeN(0)=ADDR", "stat 8000 4 -1",
        "ibfindA((null))", "stat 8000 0 -1",
        "ibonl(3 0)", "fini brd 3", "stat 0 -1 -1",
    };
    // clang-format on
    EXPECT_EQ(want, lines);
}

}  // namespace
