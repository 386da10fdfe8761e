// The unit classes without a bus: the flag word, the time-out table, the
// bus-error mapping, the initial settings, the unit's settings in the bus
// client's terms, address words and the end-of-message modes.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ifis.h"

namespace {

using QVdepKiv100::Time;

// Flags::test is true when any given bit is set (0x4 of 0x4|0x100) and none when no given bit is.
// set and clear return the word before the change: 0x5 becomes 0x15 after set(0x10), then 0x14
// after clear(0x1).
TEST(UnitFlags, SetAndClearReturnThePreviousWordAssignReturnsItsBool) {
    Flags f(0x5);
    EXPECT_TRUE(f.test(0x4 | 0x100));
    EXPECT_FALSE(f.test(0x2));
    EXPECT_TRUE(f.none(0x2 | 0x8));
    EXPECT_FALSE(f.none(0x1));
    EXPECT_EQ(0x5u, f.set(0x10));
    EXPECT_EQ(0x15u, f.clear(0x1));
    EXPECT_EQ(0x14u, f.bits());
    // assign sets or clears the bits by its bool and returns that bool. 0x14 gains 0x2 to make
    // 0x16, then loses 0x4 to make 0x12.
    EXPECT_TRUE(f.assign(0x2, true));
    EXPECT_FALSE(f.assign(0x4, false));
    EXPECT_EQ(0x12u, f.bits());
}

// Codes past T1000s clamp to 1000 s (18 and 100). Codes below TNONE clamp to TNONE's time (-5 and
// INT32_MIN), so no code reads outside the table.
TEST(TimeOutCodes, EveryCodeHasItsTimeAndCodesOutsideTheTableAreClamped) {
    const struct {
        int32_t code;
        Time t;
    } table[] = {
        {TNONE, Time(129600, 0)},
        {T10us, Time(0, 10000)},
        {T30us, Time(0, 30000)},
        {T100us, Time(0, 100000)},
        {T300us, Time(0, 300000)},
        {T1ms, Time(0, 1000000)},
        {T3ms, Time(0, 3000000)},
        {T10ms, Time(0, 10000000)},
        {T30ms, Time(0, 30000000)},
        {T100ms, Time(0, 100000000)},
        {T300ms, Time(0, 300000000)},
        {T1s, Time(1, 0)},
        {T3s, Time(3, 0)},
        {T10s, Time(10, 0)},
        {T30s, Time(30, 0)},
        {T100s, Time(100, 0)},
        {T300s, Time(300, 0)},
        {T1000s, Time(1000, 0)},
        {18, Time(1000, 0)},
        {100, Time(1000, 0)},
        {-5, Time(129600, 0)},
        {INT32_MIN, Time(129600, 0)},
    };
    // Seconds and nanoseconds are checked apart, so a carry between them cannot hide a wrong
    // value.
    for (const auto& c : table) {
        const Time t = timeFromTmo(c.code);
        EXPECT_EQ(c.t.tv_sec, t.tv_sec) << c.code;
        EXPECT_EQ(c.t.tv_nsec, t.tv_nsec) << c.code;
    }
    // The unit keeps the code it was given.
    IfDev d;
    // The stored code stays 100, unclamped. Only the time derived from it is clamped, to 1000 s.
    d.setTmo(100);
    EXPECT_EQ(100, d.tmo());
    EXPECT_EQ(1000u, d.time().tv_sec);
}

// The phase matters only for E_TMO: EABO on data, EBUS on commands. E_OK, CNT_E, 0xFFFFFFFF and
// every code without its own entry give EDVR.
TEST(BusErrorMapping, EachBusErrorGivesItsIberrATimeOutDependsOnThePhase) {
    using namespace QVdepGpib100;
    const struct {
        uint32_t e;
        int32_t data;
        int32_t cmd;
    } table[] = {
        {E_OK, EDVR, EDVR},   {E_HWFAIL, ENEB, ENEB},    {E_ADR, EADR, EADR},   {E_SAC, ESAC, ESAC},
        {E_NCIC, ECIC, ECIC}, {E_CIC, ECIC, ECIC},       {E_TMO, EABO, EBUS},   {E_STATE, EDVR, EDVR},
        {E_MEM, EDVR, EDVR},  {E_TRANSFAIL, EDVR, EDVR}, {E_INUSE, EDVR, EDVR}, {E_MSG, EDVR, EDVR},
        {E_NOL, ENOL, ENOL},  {E_DCL, EABO, EABO},       {E_CAP, EDVR, EDVR},   {E_ABO, EDVR, EDVR},
        {CNT_E, EDVR, EDVR},  {0xFFFFFFFFu, EDVR, EDVR},
    };
    for (const auto& c : table) {
        // The second argument selects the command phase.
        EXPECT_EQ(c.data, iberrFromErr(c.e, false)) << c.e;
        EXPECT_EQ(c.cmd, iberrFromErr(c.e, true)) << c.e;
    }
}

// A new device has only UF_EOT set and belongs to no board (pib null, iib -1). It is its own pid.
TEST(UnitSettings, NewUnitsStartWithTheirDefaults) {
    IfDev d;
    EXPECT_EQ(UF_EOT, d.bits());
    EXPECT_EQ(0, d.pad());
    EXPECT_EQ(0, d.sad());
    EXPECT_EQ(T10s, d.tmo());
    EXPECT_EQ(10, d.eos());
    EXPECT_EQ(T10s, d.spollTime());
    EXPECT_EQ(nullptr, d.pib());
    EXPECT_EQ(-1, d.iib());
    EXPECT_EQ(&d, d.pid());
    EXPECT_EQ(StatusTriple(), d.lastStatus());
    EXPECT_EQ(StatusTriple(), d.asyncStatus());

    // A board points the other way: pib is itself and pid is null.
    IfBoard b(nullptr);
    EXPECT_EQ(UF_EOT | UF_SC | UF_ENDNORM | UF_AUTOPOLL, b.bits());
    EXPECT_EQ(T10s, b.tmo());
    EXPECT_EQ(10, b.eos());
    EXPECT_EQ(1, b.timing());
    EXPECT_EQ(0, b.hsCableLength());
    EXPECT_EQ(0, b.pPollTime());
    EXPECT_EQ(0, b.rsv());
    EXPECT_EQ(0u, b.lastCmd());
    EXPECT_EQ(&b, b.pib());
    EXPECT_EQ(nullptr, b.pid());
    EXPECT_EQ(nullptr, b.logStream());
}

// The set is ordered by place in the descriptor array, not by binding order. table[2] is bound
// first yet lists after table[0].
TEST(UnitSettings, BindingKeepsTheBoardsDeviceSetInDescriptorOrder) {
    IfBoard b1(nullptr);
    IfBoard b2(nullptr);
    IfDev table[3];
    table[2].bind(&b1, 0);
    table[0].bind(&b1, 0);
    table[1].bind(&b2, 1);
    EXPECT_EQ((std::vector<IfDev*>{&table[0], &table[2]}),
              std::vector<IfDev*>(b1.devs().begin(), b1.devs().end()));
    // Binding again moves the device.
    table[2].bind(&b2, 1);
    // Rebinding takes the device out of the old board's set.
    EXPECT_EQ(1u, b1.devs().size());
    EXPECT_EQ((std::vector<IfDev*>{&table[1], &table[2]}),
              std::vector<IfDev*>(b2.devs().begin(), b2.devs().end()));
    // Unbinding resets only this device's board pointer and index. The other device on b2 keeps
    // its binding.
    table[1].unbind();
    EXPECT_EQ(nullptr, table[1].pib());
    EXPECT_EQ(-1, table[1].iib());
    EXPECT_EQ(1u, b2.devs().size());
    EXPECT_EQ(&b2, table[2].pib());
    EXPECT_EQ(1, table[2].iib());
}

// Only an MSA byte from 0x60 to 0x7F adds a secondary address, and its value is the byte minus
// 0x60: 0x62 gives 2, 0x7F gives 31. 0x5F, 0x80 and a bare 2 leave the primary address alone.
TEST(UnitSettings, TheBusAddressTakesASecondaryOnlyFromAnMsaByte) {
    IfDev d;
    d.setPad(6);
    const struct {
        int32_t sad;
        BusAddr a;
    } table[] = {
        {0, BusAddr(6)},
        {0x60, BusAddr(6, true, 0)},
        {0x62, BusAddr(6, true, 2)},
        {0x7F, BusAddr(6, true, 31)},
        {0x5F, BusAddr(6)},
        {0x80, BusAddr(6)},
        {2, BusAddr(6)},
    };
    for (const auto& c : table) {
        d.setSad(c.sad);
        EXPECT_EQ(c.a, d.busAddr()) << c.sad;
    }
}

TEST(UnitSettings, TermInAndTermOutFollowTheFlagsTheEosAndTheBoardsTiming) {
    IfBoard b(nullptr);
    IfDev d;
    d.bind(&b, 0);
    d.setEos(0x10D);  // only the low byte counts

    // Without UF_REOS no EOS byte ends a read (cEos 0), but chEos still holds 0x0D. Without UF_BIN
    // the compare uses seven bits.
    QVdepGpib100::GpibTermIn ti = d.termIn();
    EXPECT_EQ(0u, ti.cEos());
    EXPECT_TRUE(ti.fDelEnd());
    EXPECT_TRUE(ti.fEos7());
    EXPECT_EQ(0x0D, ti.chEos(0));
    // UF_REOS makes the EOS byte end a read. UF_BIN makes the compare use all eight bits.
    d.set(UF_REOS | UF_BIN);
    ti = d.termIn();
    EXPECT_EQ(1u, ti.cEos());
    EXPECT_FALSE(ti.fEos7());

    // With UF_EOT set, EOI goes with the last byte written.
    QVdepGpib100::GpibTermOut to = d.termOut();
    EXPECT_EQ(0x0D, to.chEos());
    EXPECT_TRUE(to.fEnd());
    EXPECT_FALSE(to.fEoiEos());
    EXPECT_FALSE(to.fEos7());
    EXPECT_FALSE(to.fHighSpeed());
    // Without UF_EOT but with UF_XEOS, EOI goes with the EOS byte instead. Board timing 2, unlike
    // the default 1, turns on high speed.
    d.clear(UF_EOT | UF_BIN);
    d.set(UF_XEOS);
    b.setTiming(2);
    to = d.termOut();
    EXPECT_FALSE(to.fEnd());
    EXPECT_TRUE(to.fEoiEos());
    EXPECT_TRUE(to.fEos7());
    EXPECT_TRUE(to.fHighSpeed());
    // An unbound device has no board timing.
    d.unbind();
    EXPECT_FALSE(d.termOut().fHighSpeed());
}

// A device shows CMPL when not busy and RQS while its queue holds status bytes. The queue hands
// them out oldest first.
TEST(UnitStatus, ADeviceShowsCmplUnlessBusyAndRqsWhileAByteIsQueued) {
    IfDev d;
    EXPECT_EQ(CMPL, d.unitStatus(0));
    d.stbPush(0x41);
    d.stbPush(0x50);
    EXPECT_EQ(CMPL | RQS, d.unitStatus(0));
    EXPECT_EQ(0x41, d.stbFront());
    d.stbPop();
    EXPECT_EQ(0x50, d.stbFront());
    d.stbPop();
    EXPECT_TRUE(d.stbEmpty());
    // A pending asynchronous status makes the device busy.
    d.setAsync(StatusTriple(CMPL, 0, 3));
    EXPECT_TRUE(d.isBusy());
    // Unbound: no client, so no TIMO with ERR.
    EXPECT_EQ(ERR, d.unitStatus(ERR));
    d.clearBusy();
    // Once the busy state clears, CMPL returns beside ERR.
    EXPECT_EQ(ERR | CMPL, d.unitStatus(ERR));
}

// The low byte is the primary address. The high byte follows the same MSA rule as setSad: 0x62
// gives 2, while 0x5F and 0x80 give none.
TEST(AddressWords, ListsConvertUpToNoaddrWithoutALimit) {
    EXPECT_EQ(BusAddr(5), busAddrFromWord(5));
    EXPECT_EQ(BusAddr(5, true, 2), busAddrFromWord(0x6205));
    EXPECT_EQ(BusAddr(1, true, 31), busAddrFromWord(0x7F01));
    EXPECT_EQ(BusAddr(1), busAddrFromWord(0x5F01));
    EXPECT_EQ(BusAddr(1), busAddrFromWord(0x8001));
    // The primary address is taken unchecked.
    EXPECT_EQ(BusAddr(40), busAddrFromWord(40));

    // addrList appends to v and keeps what is already there. It stops at NOADDR, so 100 entries
    // plus 0x6003 are added after BusAddr(9): 102 in all. v[31] is list[30], which is 30. v[101]
    // is 0x6003.
    IfBoard b(nullptr);
    std::vector<Addr4882_t> list;
    for (Addr4882_t i = 0; i < 100; ++i) {
        list.push_back(static_cast<Addr4882_t>(i % 31));
    }
    list.push_back(0x6003);
    list.push_back(NOADDR);
    list.push_back(7);  // behind the end
    std::vector<BusAddr> v{BusAddr(9)};
    b.addrList(list.data(), v);
    ASSERT_EQ(102u, v.size());
    EXPECT_EQ(BusAddr(9), v[0]);
    EXPECT_EQ(BusAddr(30), v[31]);
    EXPECT_EQ(BusAddr(3, true, 0), v[101]);
    b.addrList(nullptr, v);
    EXPECT_EQ(102u, v.size());
}

// NULLend ends with neither a tail nor EOI. DABend sends EOI with the data and adds no tail. Every
// other value, 3 and 0xFFFFFFFF included, adds a line feed tail sent with EOI.
TEST(EndModes, NullendNoEndDabendEndWithTheDataAnyOtherALineFeedTail) {
    const EndMode mNull(NULLend);
    EXPECT_EQ(nullptr, mNull._szTail);
    EXPECT_FALSE(mNull.termOut().fEnd());
    const EndMode mDab(DABend);
    EXPECT_EQ(nullptr, mDab._szTail);
    EXPECT_TRUE(mDab.termOut().fEnd());
    for (uint32_t e : {uint32_t(NLend), 3u, 0xFFFFFFFFu}) {
        const EndMode m(e);
        ASSERT_NE(nullptr, m._szTail) << e;
        EXPECT_STREQ("\n", m._szTail);
        EXPECT_TRUE(m.termOut().fEnd());
    }
    // Both tail-less modes leave every other output setting off or zero.
    for (const EndMode* pm : {&mNull, &mDab}) {
        EXPECT_FALSE(pm->termOut().fEoiEos());
        EXPECT_FALSE(pm->termOut().fEos7());
        EXPECT_FALSE(pm->termOut().fHighSpeed());
        EXPECT_EQ(0, pm->termOut().chEos());
    }
}

}  // namespace
