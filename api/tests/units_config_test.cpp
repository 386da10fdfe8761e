// The settings of the units on the simulated PC: every option of ibask and
// ibconfig for devices and boards, the options each kind lacks, the board
// options forwarded to board calls, and ibpad, ibsad, ibtmo, ibeos and
// ibeot with their range checks and previous values.
#include <string>

#include "units_fixture.h"

namespace apitest {
namespace {

using UnitConfig = Units;

// One row per option: ibask on a new unit must give initial, ibconfig with value must hand back
// initial as iberr, and ibask afterwards must give stored. Stored differs from value only where
// the option is a flag: IbcREADDR 7, IbcEOSrd -1 and IbcEOSwrt 2 all read back as 1.
struct OptCase {
    const char* name;
    int32_t opt;
    int32_t initial;  // ibask of a new unit
    int32_t value;    // given to ibconfig
    int32_t stored;   // ibask afterwards
};

// A flag option reads 0 or 1 and is set by any nonzero value; a number is
// stored as given.
const OptCase c_devOpts[] = {
    {"IbcPAD", IbcPAD, 5, 31, 31},
    {"IbcSAD", IbcSAD, 0, 0x62, 0x62},
    {"IbcTMO", IbcTMO, T10s, 99, 99},
    {"IbcEOT", IbcEOT, 1, 0, 0},
    {"IbcREADDR", IbcREADDR, 0, 7, 1},
    {"IbcEOSrd", IbcEOSrd, 0, -1, 1},
    {"IbcEOSwrt", IbcEOSwrt, 0, 2, 1},
    {"IbcEOScmp", IbcEOScmp, 0, 1, 1},
    {"IbcEOSchar", IbcEOSchar, 10, 0x1FF, 0x1FF},
    {"IbcReadAdjust", IbcReadAdjust, 0, 1, 1},
    {"IbcWriteAdjust", IbcWriteAdjust, 0, 1, 1},
    {"IbcSPollTime", IbcSPollTime, T10s, T1s, T1s},
    {"IbcUnAddr", IbcUnAddr, 0, 1, 1},
};

// The board's rows start from a new board's state, so IbcEOT, IbcAUTOPOLL, IbcTIMING and
// IbcEndBitIsNormal begin at 1 and IbcPPC, given 0x65, is stored as the flag 1.
const OptCase c_boardOpts[] = {
    {"IbcPAD", IbcPAD, 0, 3, 3},
    {"IbcSAD", IbcSAD, 0, 0x61, 0x61},
    {"IbcTMO", IbcTMO, T10s, T1s, T1s},
    {"IbcEOT", IbcEOT, 1, 0, 0},
    {"IbcPPC", IbcPPC, 0, 0x65, 1},
    {"IbcAUTOPOLL", IbcAUTOPOLL, 1, 0, 0},
    {"IbcCICPROT", IbcCICPROT, 0, 1, 1},
    {"IbcEOSrd", IbcEOSrd, 0, 1, 1},
    {"IbcEOSwrt", IbcEOSwrt, 0, 1, 1},
    {"IbcEOScmp", IbcEOScmp, 0, 1, 1},
    {"IbcEOSchar", IbcEOSchar, 10, 13, 13},
    {"IbcPP2", IbcPP2, 0, 1, 1},
    {"IbcTIMING", IbcTIMING, 1, 3, 3},
    {"IbcDMA", IbcDMA, 0, 1, 1},
    {"IbcReadAdjust", IbcReadAdjust, 0, 1, 1},
    {"IbcWriteAdjust", IbcWriteAdjust, 0, 1, 1},
    {"IbcSendLLO", IbcSendLLO, 0, 1, 1},
    {"IbcPPollTime", IbcPPollTime, 0, T3s, T3s},
    {"IbcEndBitIsNormal", IbcEndBitIsNormal, 1, 0, 0},
    {"IbcHSCableLength", IbcHSCableLength, 0, 12, 12},
};

// A device's ibask reports an ibsta of 0 while its ibconfig adds CMPL, and the previous value
// rides in iberr either way.
TEST_F(UnitConfig, EveryDeviceOptionReadsItsValueAndConfigReturnsThePreviousOne) {
    IfDev& d = device(0, 5);
    for (const OptCase& c : c_devOpts) {
        int32_t v = -99;
        EXPECT_EQ(StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED), d.ask(c.opt, &v)) << c.name;
        EXPECT_EQ(c.initial, v) << c.name;
        EXPECT_EQ(StatusTriple(CMPL, c.initial, ST_UNCHANGED), d.config(c.opt, c.value)) << c.name;
        EXPECT_EQ(StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED), d.ask(c.opt, &v)) << c.name;
        EXPECT_EQ(c.stored, v) << c.name;
    }
    // Setting every option only changes stored fields, so not one command byte reaches the bus.
    EXPECT_TRUE(busCommands().empty());
}

TEST_F(UnitConfig, EveryBoardOptionReadsItsValueAndConfigReturnsThePreviousOne) {
    for (const OptCase& c : c_boardOpts) {
        int32_t v = -99;
        EXPECT_EQ(StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED), board->ask(c.opt, &v)) << c.name;
        EXPECT_EQ(c.initial, v) << c.name;
        // A board's ibsta is its bus flags, without CMPL.
        const StatusTriple st = board->config(c.opt, c.value);
        // Only CMPL and ERR are checked, because the rest of a board's ibsta comes from the bus
        // and varies.
        EXPECT_EQ(0, st.ibsta & (CMPL | ERR)) << c.name;
        EXPECT_EQ(c.initial, st.iberr) << c.name;
        EXPECT_EQ(ST_UNCHANGED, st.ibcnt) << c.name;
        EXPECT_EQ(StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED), board->ask(c.opt, &v)) << c.name;
        EXPECT_EQ(c.stored, v) << c.name;
    }
}

// Each rejected option, named or an unused number such as 0x9 or -1, must leave the out value at
// -99 and the unit's flags untouched.
TEST_F(UnitConfig, OptionsAUnitKindLacksAreEargAndChangeNothing) {
    IfDev& d = device(0, 5);
    const int32_t devLacks[] = {0,     IbcPPC, IbcAUTOPOLL,      IbcCICPROT,   0x9,
                                IbcSC, IbcSRE, IbcPP2,           IbcTIMING,    IbcDMA,
                                0x15,  0x16,   IbcSendLLO,       IbcPPollTime, IbcEndBitIsNormal,
                                0x1C,  0x1E,   IbcHSCableLength, IbcIst,       IbcRsv,
                                0x22,  -1};
    for (int32_t opt : devLacks) {
        int32_t v = -99;
        EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), d.ask(opt, &v)) << opt;
        EXPECT_EQ(-99, v) << opt;
        EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), d.config(opt, 1)) << opt;
    }
    // IbaBNA can be read from a device but not written through ibconfig.
    EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), d.config(IbaBNA, 1));
    const int32_t boardLacks[] = {0,         IbcREADDR, 0x9,  0x15, 0x16,   IbcSPollTime,
                                  IbcUnAddr, 0x1C,      0x1E, 0x22, IbaBNA, 0x7FFFFFFF};
    for (int32_t opt : boardLacks) {
        int32_t v = -99;
        // A board's refusal carries ERR without CMPL, unlike a device's ERR | CMPL.
        EXPECT_EQ(ERR, board->ask(opt, &v).ibsta & (ERR | CMPL)) << opt;
        EXPECT_EQ(EARG, board->ask(opt, &v).iberr) << opt;
        EXPECT_EQ(-99, v) << opt;
        EXPECT_EQ(EARG, board->config(opt, 1).iberr) << opt;
    }
    // Nothing changed on the way.
    EXPECT_EQ(0x40000u, board->bits() & UF_AUTOPOLL);
    EXPECT_EQ(UF_EOT, d.bits());
}

// Bound to board slot 0 the answer is 0; once unbound the same query gives -1.
TEST_F(UnitConfig, IbaBnaIsTheBoardSlotOfTheDevice) {
    IfDev& d = device(0, 5);
    int32_t v = -99;
    EXPECT_EQ(StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED), d.ask(IbaBNA, &v));
    EXPECT_EQ(0, v);
    d.unbind();
    EXPECT_EQ(StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED), d.ask(IbaBNA, &v));
    EXPECT_EQ(-1, v);
    // ibask answers an unbound entry from its own fields; ibconfig cannot.
    EXPECT_EQ(StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED), d.ask(IbcPAD, &v));
    EXPECT_EQ(5, v);
    // The refusal of an unbound device is EDVR with ERR alone, and the address stays 5.
    EXPECT_EQ(StatusTriple(ERR, EDVR, ST_UNCHANGED), d.config(IbcPAD, 4));
}

// An asynchronous read of 4 bytes with nothing to read keeps the board busy, so ibask is answered
// from stored fields while each change is refused with EOIP.
TEST_F(UnitConfig, IbaskAnswersWhileTheBoardIsBusyIbconfigDoesNot) {
    IfDev& d = device(0, 5);
    board->setTmo(T10ms);
    char buf[4];
    board->rda(buf, sizeof buf);
    ASSERT_TRUE(board->isBusy());
    int32_t v = -99;
    EXPECT_EQ(StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED), board->ask(IbcTMO, &v));
    EXPECT_EQ(T10ms, v);
    EXPECT_EQ(StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED), d.ask(IbcTMO, &v));
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), board->config(IbcTMO, T1s));
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), d.config(IbcTMO, T1s));
    EXPECT_EQ(StatusTriple(ERR, EOIP, ST_UNCHANGED), d.tmo(T1s));
    // The device's refused ibtmo left its own default T10s, apart from the board's T10ms.
    EXPECT_EQ(T10s, d.tmo());
}

// The first write asserts REN, which ibconfig IbcSRE 0 then reports as the previous value 1.
TEST_F(UnitConfig, ForwardedBoardOptionsRunTheirBoardCalls) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, 0, 2), d.wrt("x\n", 2));
    ASSERT_TRUE(board->test(UF_REN));
    d.clr();
    // IbcSRE: REN released and asserted on the bus; the count is that of
    // the last addressed command.
    StatusTriple st = board->config(IbcSRE, 0);
    EXPECT_EQ(CMPL, st.ibsta & (CMPL | ERR));
    EXPECT_EQ(1, st.iberr);
    EXPECT_EQ(4, st.ibcnt);
    EXPECT_FALSE(renAsserted());
    int32_t v = -1;
    board->ask(IbcSRE, &v);
    EXPECT_EQ(0, v);
    EXPECT_EQ(0, board->config(IbcSRE, 1).iberr);
    EXPECT_TRUE(renAsserted());

    // IbcRsv: the previous status byte.
    EXPECT_EQ(0, board->config(IbcRsv, 0x41).iberr);
    EXPECT_EQ(0x41, board->config(IbcRsv, 0x01).iberr);
    board->ask(IbcRsv, &v);
    EXPECT_EQ(0x01, v);

    // IbcSC 0: the next call reopens the connection as non-controller.
    EXPECT_EQ(1, board->config(IbcSC, 0).iberr);
    // Giving up the role only records it: the first connection is still the one open, and the
    // reopen waits for the next board call.
    EXPECT_EQ(1, traced("open"));
    board->ask(IbcSC, &v);
    EXPECT_EQ(0, v);
    board->config(IbcTMO, T1s);
    EXPECT_EQ(2, traced("open"));
    EXPECT_FALSE(client->fSc());
}

// The service request is latched after 1 ms of simulated time; switching autopoll on drops it, so
// the board's wait sees no SRQI and the device's wait gives plain CMPL without RQS.
TEST_F(UnitConfig, SwitchingAutopollClearsTheLatchedServiceRequest) {
    IfDev& d = device(0, 1);
    d.wrt("x\n", 2);
    instrument(0, 1).requestService(0x01);
    qvsim::machine().sleepNs(1000000);
    board->config(IbcAUTOPOLL, 1);
    // The latch is gone: neither the board nor a sweep sees SRQI.
    EXPECT_EQ(0, board->wait(0).ibsta & SRQI);
    EXPECT_EQ(StatusTriple(CMPL, ST_UNCHANGED, ST_UNCHANGED), d.wait(0));
}

// A primary address is valid from 0 to 30; a secondary is 0 for none or 0x60 to 0x7F. A rejected
// value leaves the old address, an accepted one returns it in iberr.
TEST_F(UnitConfig, IbpadAndIbsadCheckTheirRanges) {
    IfDev& d = device(0, 5);
    const struct {
        bool fPad;  // ibpad, else ibsad
        int32_t v;
        bool ok;
    } table[] = {
        {true, 30, true},    {true, 0, true},  {true, 31, false}, {true, -1, false},    {false, 0x60, true},
        {false, 0x7F, true}, {false, 0, true}, {false, 1, false}, {false, 0x5F, false}, {false, 0x80, false},
    };
    for (const auto& c : table) {
        const int32_t before = c.fPad ? d.pad() : d.sad();
        const StatusTriple st = c.fPad ? d.pad(c.v) : d.sad(c.v);
        const int32_t after = c.fPad ? d.pad() : d.sad();
        if (c.ok) {
            EXPECT_EQ(StatusTriple(CMPL, before, ST_UNCHANGED), st) << c.fPad << ' ' << c.v;
            EXPECT_EQ(c.v, after);
        } else {
            EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), st) << c.fPad << ' ' << c.v;
            EXPECT_EQ(before, after);
        }
    }
}

// Changing the board's address reopens nothing at once; the next write reopens, and its addressing
// ends with talker 3 (0x40 + 3), unlisten (0x3F) and listener 5 (0x20 + 5). A third write reuses
// that connection.
TEST_F(UnitConfig, AChangeOfTheBoardsAddressReopensItsConnectionOnce) {
    IfDev& d = device(0, 5);
    d.wrt("x\n", 2);
    EXPECT_EQ(0, board->pad(3).iberr);
    EXPECT_EQ(1, traced("open"));
    EXPECT_EQ(StatusTriple(CMPL, 0, 2), d.wrt("x\n", 2));
    EXPECT_EQ(2, traced("open"));
    const std::vector<uint8_t> v = busCommands();
    EXPECT_EQ(bytes({0x43, 0x3F, 0x25}), std::vector<uint8_t>(v.end() - 3, v.end()));
    EXPECT_EQ(StatusTriple(CMPL, 0, 2), d.wrt("x\n", 2));
    EXPECT_EQ(2, traced("open"));
}

// Code 18 is accepted and its time reads back as 1000 s; the previous code T10s comes back in
// iberr.
TEST_F(UnitConfig, IbtmoStoresAnyCodeAndAddsCmplForEveryUnit) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, T10s, ST_UNCHANGED), d.tmo(18));
    EXPECT_EQ(18, d.tmo());
    EXPECT_EQ(1000u, d.time().tv_sec);
    int32_t v = 0;
    d.ask(IbcTMO, &v);
    EXPECT_EQ(18, v);
    const StatusTriple st = board->tmo(T1s);
    EXPECT_EQ(CMPL, st.ibsta & (CMPL | ERR));
    EXPECT_EQ(T10s, st.iberr);
}

// The low byte of the word is the EOS character and the bits above choose the modes: 0x140A gives
// character 10 with UF_REOS and UF_BIN, 0x80D gives character 13 with UF_XEOS alone. Words with
// other bits set, such as 0x100 or 0x2000, are EARG, and the last eos(0) returns the whole
// previous word 0x80D.
TEST_F(UnitConfig, IbeosSplitsItsWordAndReturnsThePreviousWord) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, 10, ST_UNCHANGED), d.eos(0x140A));
    EXPECT_EQ(10, d.eos());
    EXPECT_TRUE(d.test(UF_REOS));
    EXPECT_TRUE(d.test(UF_BIN));
    EXPECT_FALSE(d.test(UF_XEOS));
    EXPECT_EQ(StatusTriple(CMPL, 0x140A, ST_UNCHANGED), d.eos(0x80D));
    EXPECT_EQ(13, d.eos());
    EXPECT_EQ(UF_XEOS, d.bits() & (UF_REOS | UF_BIN | UF_XEOS));
    for (uint32_t bad : {0x2000u, 0x100u, 0x200u, 0x80000000u}) {
        EXPECT_EQ(StatusTriple(ERR | CMPL, EARG, ST_UNCHANGED), d.eos(bad)) << bad;
    }
    EXPECT_EQ(StatusTriple(CMPL, 0x80D, ST_UNCHANGED), d.eos(0));
}

// Any nonzero argument sets the flag, so eot(5) reports the previous 0 and leaves UF_EOT on.
TEST_F(UnitConfig, IbeotReturnsThePreviousFlag) {
    IfDev& d = device(0, 5);
    EXPECT_EQ(StatusTriple(CMPL, 1, ST_UNCHANGED), d.eot(0));
    EXPECT_FALSE(d.test(UF_EOT));
    EXPECT_EQ(StatusTriple(CMPL, 0, ST_UNCHANGED), d.eot(5));
    EXPECT_TRUE(d.test(UF_EOT));
}

}  // namespace
}  // namespace apitest
