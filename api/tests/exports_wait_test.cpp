// Time through the exports, measured on the simulated PC's virtual clock:
// a device's transfers and command bytes run under the device's own
// time-out, not the board's, and a board wait ends at once on each
// condition of its mask that the board's state holds and otherwise waits
// out the board's time-out.
#include <functional>
#include <string>
#include <vector>

// Before the library's header, whose constants are macros with short names.
#include "extctl.h"

#include "exports_fixture.h"

namespace {

using Ms = uint64_t;

Ms nowMs() { return qvsim::machine().nowNs() / 1000000; }

// Virtual time a call takes, and what it returned.
struct Timed {
    int sta;
    Ms ms;
};

template <class Call>
Timed timed(Call call) {
    const Ms t0 = nowMs();
    const int sta = call();
    return {sta, nowMs() - t0};
}

// A transfer ends once its time-out has passed without a byte moving; the
// driver looks at the clock every 100 ms.
constexpr Ms TICK_MS = 100;

class DeviceTimeouts : public apitest::ApiTest {};

// With the board at 10 s and the device at 100 ms a silent instrument ends
// a device call after 100 ms; with the two swapped, after 10 s.
TEST_F(DeviceTimeouts, TransfersAndCommandsOfADeviceUseItsOwnTimeout) {
    qvhw::Instrument& in = instrument(1);
    struct Case {
        const char* what;
        std::function<void()> silence;  // makes the instrument keep the call waiting
        std::function<int(const apitest::Api&, int)> call;
        int sta;
        int err;
    };
    const Case cases[] = {
        // Addressed to talk with nothing to say, the instrument sends nothing.
        {"ibrd", [] {},
         [](const apitest::Api& a, int ud) {
             char buf[16];
             return a.ibrd(ud, buf, sizeof buf);
         },
         ERR | TIMO | CMPL, EABO},
        {"ibwrt", [&] { in.stallListenAfter(3); },
         [](const apitest::Api& a, int ud) { return a.ibwrt(ud, "0123456789", 10); }, ERR | TIMO | CMPL,
         EABO},
        // The addressing before the data.
        {"ibwrt's addressing", [&] { in.setRejectCommands(true); },
         [](const apitest::Api& a, int ud) { return a.ibwrt(ud, "*CLS\n", 5); }, ERR | TIMO | CMPL, EBUS},
        // The command bytes of a device clear.
        {"ibclr", [&] { in.setRejectCommands(true); },
         [](const apitest::Api& a, int ud) { return a.ibclr(ud); }, ERR | TIMO | CMPL, EBUS},
    };
    struct Setting {
        int devTmo;
        int boardTmo;
        Ms ms;
    };
    const Setting settings[] = {{T100ms, T10s, 100}, {T10s, T100ms, 10000}};
    for (const Case& c : cases) {
        for (const Setting& s : settings) {
            SCOPED_TRACE(std::string(c.what) + " with the device at " + std::to_string(s.ms) + " ms");
            const int ud = api.ibdev(0, 1, 0, s.devTmo, 1, 0);
            ASSERT_NE(-1, ud);
            api.ibtmo(0, s.boardTmo);
            // The bus connection is open and the board in charge before the
            // clock is read.
            ASSERT_EQ(CMPL, api.ibwrt(ud, "*CLS\n", 5));
            c.silence();
            const Timed t = timed([&] { return c.call(api, ud); });
            EXPECT_EQ(c.sta, t.sta);
            EXPECT_EQ(c.err, *api.pIberr);
            EXPECT_GE(t.ms, s.ms);
            EXPECT_LE(t.ms, s.ms + 2 * TICK_MS);

            in.stallListenAfter(-1);
            in.setRejectCommands(false);
            api.ibonl(ud, 0);
            api.ibsic(0);
        }
    }
}

// ---------------------------------------------------------------- board waits

class BoardWaits : public apitest::ApiTest {
protected:
    void SetUp() override {
        apitest::ApiTest::SetUp();
        ext = std::make_unique<qvhw::ExternalController>(*qvsim::machine().card(0).bus, EXT_PAD);
        ext->setPump([] { return qvsim::machine().pumpOnce(); });
        api.ibtmo(0, T1s);
    }
    void TearDown() override {
        ext.reset();
        apitest::ApiTest::TearDown();
    }

    // Board 0 as system controller and controller in charge, the other
    // controller idle.
    void asController() {
        ext->setRen(false);
        api.ibrsc(0, 1);
        ASSERT_EQ(0, api.ibsic(0) & ERR);
    }
    // Board 0 as a device of the other controller, which holds REN, on a
    // connection opened anew (so that no event of an earlier state is
    // still held for a wait).
    void asDevice() {
        api.ibrsc(0, 0);
        api.ibonl(0, 1);
        api.ibwait(0, 0);
        ext->setRen(false);
        ext->ifc();
        ext->setRen(true);
    }
    void command(std::vector<uint8_t> bytes) { ASSERT_TRUE(ext->command(bytes)); }
    // The board's chip reports remote, lockout and the device events in
    // registers that the driver reads when the chip interrupts: one data
    // byte from the other controller, read by the board, has it read them.
    void settleAsDevice() {
        command({qvhw::C_UNL, qvhw::C_LAD + 0, qvhw::C_TAD + EXT_PAD});
        ext->startWrite("x", true);
        char ch = 0;
        ASSERT_EQ(0, api.ibrd(0, &ch, 1) & ERR);
        ASSERT_EQ('x', ch);
    }

    static constexpr int EXT_PAD = 10;
    std::unique_ptr<qvhw::ExternalController> ext;
};

// Each bit of the wait mask against a state of the board that holds its
// condition (the wait ends at once with the bit) and one that holds other
// conditions but not this one (the wait runs the board's 1 s out).
TEST_F(BoardWaits, EachMaskBitEndsTheWaitOnItsOwnCondition) {
    using namespace qvhw;
    struct Case {
        const char* name;
        int bit;
        std::function<void()> lacks;
        std::function<void()> holds;
    };
    const Case cases[] = {
        {"CIC", CIC,
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_LAD + 0, C_LLO});
             settleAsDevice();
         },
         [&] {
             // In charge with ATN released.
             asController();
             ASSERT_EQ(0, api.ibgts(0, 0) & ERR);
         }},
        {"ATN", ATN,
         [&] {
             asController();
             ASSERT_EQ(0, api.ibgts(0, 0) & ERR);
         },
         [&] {
             asController();
             ASSERT_EQ(0, api.ibcac(0, 1) & ERR);
         }},
        {"SRQI", SRQI, [&] { asController(); },
         [&] {
             asController();
             instrument(1).requestService(0x01);
             qvsim::machine().sleepNs(1000000);  // the card's interrupt is served
         }},
        {"LOK", LOK,
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_LAD + 0, C_GET, C_SDC});
             settleAsDevice();
         },
         [&] {
             asDevice();
             command({C_UNL, C_LAD + 0, C_LLO});
             settleAsDevice();
         }},
        {"REM", REM,
         [&] {
             asDevice();
             ext->setRen(false);
             command({C_UNL, C_LAD + 0, C_GET});
             settleAsDevice();
         },
         [&] {
             asDevice();
             command({C_UNL, C_LAD + 0});
             settleAsDevice();
         }},
        {"TACS", TACS,
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_LAD + 0, C_LLO});
             settleAsDevice();
         },
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_TAD + 0});
         }},
        {"LACS", LACS,
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_LAD + 0, C_LLO, C_DCL});
             settleAsDevice();
             command({C_UNT, C_TAD + 0});
         },
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_LAD + 0});
         }},
        {"DTAS", DTAS,
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_LAD + 0, C_LLO, C_SDC});
             settleAsDevice();
         },
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_LAD + 0, C_GET});
             settleAsDevice();
         }},
        {"DCAS", DCAS,
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_LAD + 0, C_LLO, C_GET});
             settleAsDevice();
         },
         [&] {
             asDevice();
             command({C_UNL, C_UNT, C_DCL});
             settleAsDevice();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.lacks();
        const Timed lacking = timed([&] { return api.ibwait(0, c.bit | TIMO); });
        EXPECT_EQ(TIMO | CMPL, lacking.sta & (ERR | TIMO | CMPL | c.bit)) << std::hex << lacking.sta;
        EXPECT_GE(lacking.ms, 1000u);

        c.holds();
        const Timed holding = timed([&] { return api.ibwait(0, c.bit | TIMO); });
        // A device clear is a wait condition only: ibsta has no bit for it.
        const int shown = c.bit == DCAS ? 0 : c.bit;
        EXPECT_EQ(CMPL | shown, holding.sta & (ERR | TIMO | CMPL | c.bit)) << std::hex << holding.sta;
        EXPECT_EQ(0, *api.pIberr);
        EXPECT_EQ(0u, holding.ms);
    }
}

}  // namespace
