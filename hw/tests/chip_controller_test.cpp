// The chip as controller in charge, driven at register level.
#include <gtest/gtest.h>

#include "instrument.h"
#include "rig.h"

using namespace qvhw;
using namespace qvhw::test;

namespace {

struct Controller : Rig {
  Instrument dev{bus, 5};
  explicit Controller(int arch = ARCH_7210, uint8_t auxA = A_HLDA | A_REOS) : Rig(arch) {
    init(0, auxA);
    ifc();
  }
};

}  // namespace

TEST(ChipController, IfcMakesTheChipControllerActive) {
  Controller c;
  uint8_t adsr = c.rd(ADSR);
  EXPECT_EQ(adsr & (CIC | NATN | TA | LA), CIC);  // in charge, ATN asserted
  EXPECT_TRUE(c.waitFor(2, CO));
  EXPECT_TRUE(c.sticky[2] & ADSC);
  EXPECT_TRUE(c.bus.isAsserted(L_ATN));
  EXPECT_FALSE(c.bus.isAsserted(L_IFC));
}

TEST(ChipController, WriteReachesTheInstrumentWithEoiOnTheLastByte) {
  Controller c;
  ASSERT_TRUE(c.cmd({C_UNL, C_TAD + 0, C_LAD + 5}));
  EXPECT_TRUE(c.rd(ADSR) & TA);  // our own talk address addressed us
  EXPECT_TRUE(c.dev.isListenerAddressed());
  ASSERT_TRUE(c.write("AB\n"));
  EXPECT_EQ(c.dev.dataReceived(), "AB\n");
  ASSERT_EQ(c.dev.messages().size(), 1u);
  EXPECT_EQ(c.bus.bytesText(), "a=3F a=40 a=25 d=41 d=42 d=0A+e");
  // Bytes take one handshake time each on the virtual clock.
  EXPECT_GE(c.clock.now(), 100 * kUs + 6 * kUs);
}

TEST(ChipController, ReadEndsOnEoiAndHoldsOffWithHlde) {
  Controller c(ARCH_7210, A_HLDE);
  c.dev.queueOutput("1.5", true);
  c.dev.queueOutput("next", true);
  ASSERT_TRUE(c.cmd({C_UNL, C_LAD + 0, C_TAD + 5}));
  EXPECT_TRUE(c.rd(ADSR) & LA);
  bool end = false;
  EXPECT_EQ(c.read(100, &end), "1.5");
  EXPECT_TRUE(end);
  EXPECT_TRUE(c.rd(ADR1) & 0x80);  // the last byte came with EOI
  // HLDE: the END byte stays held after reading; nothing more arrives.
  EXPECT_TRUE(c.chip.holdsHandshake());
  c.clock.runFor(kMs);
  EXPECT_FALSE(c.rd(ISR1) & DI);
  // Finish handshake lets the talker go on.
  EXPECT_EQ(c.read(100, &end), "next");
}

TEST(ChipController, ReadEndsOnTheEosByteWith7Or8BitCompare) {
  struct Case {
    uint8_t eos;
    bool bin;
    std::string out;
    std::string expect;
  } cases[] = {
      {'\n', false, "ab\nc", "ab\n"},
      {'\n', false,
       "ab\x8A"
       "c",
       "ab\x8A"},  // 7 bits: 0x8A matches 0x0A
      {'\n', true,
       "ab\x8A"
       "c\n",
       "ab\x8A"
       "c\n"},
      {0x8A, true, "ab\nc\x8A", "ab\nc\x8A"},
  };
  for (const Case& k : cases) {
    Controller c(ARCH_7210, static_cast<uint8_t>(A_REOS | A_HLDE | (k.bin ? A_BIN : 0)));
    c.wr(EOSR, k.eos);
    c.dev.queueOutput(k.out, false);
    ASSERT_TRUE(c.cmd({C_UNL, C_LAD + 0, C_TAD + 5}));
    bool end = false;
    EXPECT_EQ(c.read(100, &end), k.expect) << int(k.eos) << " bin " << k.bin;
    EXPECT_TRUE(end);
    EXPECT_FALSE(c.rd(ADR1) & 0x80);       // END from EOS, not EOI
    EXPECT_TRUE(c.chip.holdsHandshake());  // HLDE holds on END from EOS too
  }
}

TEST(ChipController, HldaHoldsEveryByteUntilFinishHandshake) {
  Controller c(ARCH_QC22, A_HLDA);
  c.dev.queueOutput("xy", true);
  ASSERT_TRUE(c.cmd({C_UNL, C_LAD + 0, C_TAD + 5}));
  c.aux(AUX_GTS);
  ASSERT_TRUE(c.waitFor(1, DI));
  EXPECT_EQ(c.rd(DIR), 'x');
  EXPECT_TRUE(c.chip.holdsHandshake());
  c.clock.runFor(kMs);
  EXPECT_FALSE(c.rd(ISR1) & DI);     // y waits
  EXPECT_EQ(c.rd(12) & 0x05, 0x05);  // QC22 lines: NRFD 0x01, DAV 0x04
  c.aux(AUX_FH);
  ASSERT_TRUE(c.waitFor(1, DI));
  EXPECT_EQ(c.rd(DIR), 'y');
  EXPECT_TRUE(c.sticky[1] & END);
}

TEST(ChipController, ByteWaitsWithoutListenerUntilAtnWithdrawsIt) {
  Controller c(ARCH_QC21);
  ASSERT_TRUE(c.cmd({C_UNL, C_TAD + 0}));  // nobody listens
  c.aux(AUX_GTS);
  ASSERT_TRUE(c.waitFor(1, DO));
  c.wr(CDOR, 'z');
  EXPECT_FALSE(c.waitFor(1, DO, true, 100));  // pending for ever: no event left
  EXPECT_TRUE(c.clock.idle());
  EXPECT_EQ(c.rd(19) & 0x01, 0x01);  // QC21 lines: DAV
  c.aux(AUX_TCA);
  EXPECT_TRUE(c.waitFor(2, CO));
  EXPECT_FALSE(c.bus.isBusy());
  const BusLogEntry& last = c.bus.log().back();
  EXPECT_EQ(last.kind, BusLogEntry::WITHDRAWN);
  EXPECT_EQ(last.byte, 'z');
  EXPECT_EQ(c.dev.dataReceived(), "");
}

TEST(ChipController, SerialPollTakesTheStatusByteAndReleasesSrq) {
  Controller c;
  c.wr(IMR2, SRQI);
  int edges = 0;
  c.chip.onIrqChange([&](bool on) { edges += on; });
  c.dev.requestService(0x01);
  EXPECT_TRUE(c.bus.isAsserted(L_SRQ));
  EXPECT_TRUE(c.chip.irq());
  EXPECT_TRUE(c.isr(2) & SRQI);
  EXPECT_FALSE(c.chip.irq());
  // SRQ stays asserted: no new SRQI (no interrupt storm) while other lines move.
  c.aux(AUX_SREN);
  c.aux(AUX_CREN);
  EXPECT_FALSE(c.isr(2) & SRQI);
  EXPECT_EQ(edges, 1);

  ASSERT_TRUE(c.cmd({C_UNL, C_LAD + 0, C_SPE, C_TAD + 5}));
  EXPECT_EQ(c.read(1), std::string(1, '\x41'));
  EXPECT_FALSE(c.bus.isAsserted(L_SRQ));
  EXPECT_FALSE(c.dev.isRequestingService());
  c.aux(AUX_TCA);
  ASSERT_TRUE(c.cmd({C_SPD, C_UNT}));
  // A new request is a new rising edge.
  c.dev.requestService(0x02);
  EXPECT_TRUE(c.rd(ISR2) & SRQI);
  EXPECT_EQ(edges, 2);
}

TEST(ChipController, SrqiWhenBecomingControllerWhileSrqIsAsserted) {
  Rig r;
  Instrument dev(r.bus, 5);
  r.init();
  dev.requestService(0x01);
  EXPECT_FALSE(r.rd(ISR2) & SRQI);  // not in charge
  r.ifc();
  EXPECT_TRUE(r.rd(ISR2) & SRQI);
  r.ifc();  // still asserted: the latch does not re-arm
  EXPECT_FALSE(r.rd(ISR2) & SRQI);
}

TEST(ChipController, LineRegisterOfEachArchitecture) {
  struct Case {
    int arch;
    uint32_t reg;
    uint8_t atnRen;  // ATN and REN asserted, no listener handshake
  } cases[] = {
      {ARCH_QC21, 19, 0x10 | 0x40},
      {ARCH_QC22, 12, 0x20 | 0x40},
  };
  for (const Case& k : cases) {
    Rig r(k.arch);
    r.init();
    r.ifc();
    r.aux(AUX_SREN);
    // Nobody else on the bus: no acceptor, so no NDAC or NRFD.
    EXPECT_EQ(r.rd(k.reg), k.atnRen) << k.arch;
    r.aux(AUX_SIFC);
    uint8_t ifc = k.arch == ARCH_QC21 ? 0x08 : 0x80;
    EXPECT_EQ(r.rd(k.reg), k.atnRen | ifc) << k.arch;
  }
  Rig plain(ARCH_7210);
  EXPECT_EQ(plain.rd(19), 0xFF);
  EXPECT_EQ(plain.rd(12), 0xFF);
}

TEST(ChipController, SameRunGivesTheSameLogs) {
  auto run = [] {
    Controller c(ARCH_QC21, A_HLDE);
    c.dev.answer("*IDN?", "VARNOK,SIM,0,1.0");
    c.cmd({C_UNL, C_TAD + 0, C_LAD + 5});
    c.write("*IDN?\n");
    c.cmd({C_UNL, C_LAD + 0, C_TAD + 5});
    std::string s = c.read();
    return c.chip.accessText() + c.bus.bytesText() + s + std::to_string(c.clock.now());
  };
  std::string a = run();
  EXPECT_NE(a.find("VARNOK,SIM,0,1.0"), std::string::npos);
  EXPECT_EQ(a, run());
}

TEST(ChipController, XeosSendsEoiWithTheEosByte) {
  Controller c;
  c.wr(EOSR, '\n');
  c.aux(AR_A | A_XEOS | A_BIN);
  ASSERT_TRUE(c.cmd({C_UNL, C_TAD + 0, C_LAD + 5}));
  ASSERT_TRUE(c.write("a\nb", false));
  EXPECT_EQ(c.bus.bytesText(), "a=3F a=40 a=25 d=61 d=0A+e d=62");
}

TEST(ChipController, TakeControlSynchronouslyKeepsTheHeldByte) {
  Controller c(ARCH_7210, A_HLDA);
  c.dev.queueOutput("pq", true);
  ASSERT_TRUE(c.cmd({C_UNL, C_LAD + 0, C_TAD + 5}));
  EXPECT_EQ(c.read(1), "p");
  c.clock.runFor(10 * kUs);  // q waits on our hold-off
  c.aux(AUX_TCS);
  EXPECT_TRUE(c.bus.atn());
  EXPECT_TRUE(c.waitFor(2, CO, false));
  EXPECT_EQ(c.dev.outputPending(), 1u);  // q was withdrawn, not lost
  ASSERT_TRUE(c.cmd({C_UNL, C_LAD + 0, C_TAD + 5}));
  EXPECT_EQ(c.read(), "q");
}
