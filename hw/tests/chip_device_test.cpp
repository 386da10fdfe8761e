// The chip as a device, driven by an external controller on the bus.
#include <gtest/gtest.h>

#include "extctl.h"
#include "rig.h"

using namespace qvhw;
using namespace qvhw::test;

namespace {

struct Device : Rig {
  ExternalController ext{bus, 0};
  // The tests address the chip as device 5. The holdoff flags make it hold clear and trigger
  // commands, and passing 0 lets them through at once.
  explicit Device(int arch = ARCH_7210, uint8_t holdoff = E_DHDC | E_DHDT) : Rig(arch) {
    init(5, 0);
    aux(static_cast<uint8_t>(AR_E | holdoff));
    wr(IMR1, DI | DO | DEC | DET);
    wr(IMR2, ADSC);
    ext.ifc();
    ext.setRen(true);
  }
  // Runs until the external controller's operation ends.
  bool finish() {
    // Returns false when the operation has not ended within a second of virtual time, for example
    // while the chip holds the handshake.
    return clock.runWhile([&] { return !ext.done(); }, clock.now() + kSec);
  }
};

}  // namespace

TEST(ChipDevice, ReceivesAMessageAndGoesRemote) {
  Device d;
  ASSERT_TRUE(d.ext.command({C_UNL, C_LAD + 5, C_TAD + 0}));
  EXPECT_TRUE(d.chip.irq());  // ADSC
  EXPECT_EQ(d.isr(2) & (ADSC | REM | REMC), ADSC | REM | REMC);
  EXPECT_EQ(d.rd(ADSR) & (LA | TA | CIC), LA);
  d.ext.startWrite("*IDN?\n", true);
  bool end = false;
  EXPECT_EQ(d.read(100, &end), "*IDN?\n");
  EXPECT_TRUE(end);
  EXPECT_TRUE(d.finish());
  // REM is a status bit: it stays through reads.
  EXPECT_EQ(d.rd(ISR2) & REM, REM);
  EXPECT_EQ(d.rd(ISR2) & REM, REM);
  ASSERT_TRUE(d.ext.command({C_LLO}));
  EXPECT_EQ(d.rd(ISR2) & (LOK | LOKC), LOK | LOKC);
  d.ext.setRen(false);
  // Dropping REN clears REM and LOK, and leaves only the change bits REMC and LOKC set.
  EXPECT_EQ(d.rd(ISR2) & (REM | LOK | REMC | LOKC), REMC | LOKC);
}

TEST(ChipDevice, ClearAndTriggerHoldTheHandshakeUntilValid) {
  struct Case {
    std::vector<uint8_t> cmd;
    uint8_t event;
  } cases[] = {{{C_SDC}, DEC}, {{C_DCL}, DEC}, {{C_GET}, DET}};
  for (const Case& k : cases) {
    Device d;
    ASSERT_TRUE(d.ext.command({C_UNL, C_LAD + 5}));
    d.ext.startCommand(k.cmd);
    ASSERT_TRUE(d.waitFor(1, k.event));
    EXPECT_FALSE(d.finish());  // held: no event can end it
    EXPECT_TRUE(d.chip.holdsCommand());
    // AUX_VALID releases the held command, so the external controller's handshake can end.
    d.aux(AUX_VALID);
    EXPECT_TRUE(d.finish());
    EXPECT_FALSE(d.chip.holdsCommand());
  }
  Device free(ARCH_7210, 0);  // no hold-off: the command passes at once
  ASSERT_TRUE(free.ext.command({C_UNL, C_LAD + 5, C_SDC}));
  EXPECT_TRUE(free.isr(1) & DEC);
}

TEST(ChipDevice, AnswersASerialPollByItself) {
  Device d;
  d.wr(SPMR, 0x43);
  EXPECT_TRUE(d.bus.isAsserted(L_SRQ));
  EXPECT_EQ(d.ext.serialPoll(5), 0x43);
  EXPECT_FALSE(d.bus.isAsserted(L_SRQ));
  // The poll took 0x43. Afterwards the register reads 0x03, because the 0x40 bit went with the
  // byte.
  EXPECT_EQ(d.rd(SPSR), 0x03);  // rsv cleared when the byte was taken
  // A second poll sends the byte without the request.
  EXPECT_EQ(d.ext.serialPoll(5), 0x03);
  EXPECT_FALSE(d.isr(1) & DO);  // no data-out request for the status byte
}

TEST(ChipDevice, TalksWhenAddressedWithEoiOnTheLastByte) {
  Device d;
  ASSERT_TRUE(d.ext.command({C_UNL, C_LAD + 0, C_TAD + 5}));
  EXPECT_TRUE(d.rd(ADSR) & TA);
  d.ext.startRead(100, -1);
  for (char ch : std::string("OK\n")) {
    // Each byte waits for DO before it goes into CDOR.
    ASSERT_TRUE(d.waitFor(1, DO));
    // SEOI just before the last byte sends it with EOI, which readEndedOnEoi checks.
    if (ch == '\n') d.aux(AUX_SEOI);
    d.wr(CDOR, static_cast<uint8_t>(ch));
  }
  EXPECT_TRUE(d.finish());
  EXPECT_EQ(d.ext.readData(), "OK\n");
  EXPECT_TRUE(d.ext.readEndedOnEoi());
}

TEST(ChipDevice, ExtendedAddressingNeedsTheSecondaryAddress) {
  Device d;
  d.wr(ADMR, 0x32);
  d.wr(ADR, 5);
  d.wr(ADR, 0x80 | 3);
  // The secondary address 4 does not match the 3 written, so the chip stays unaddressed.
  ASSERT_TRUE(d.ext.command({C_UNL, C_LAD + 5, C_SAD + 4}));
  EXPECT_FALSE(d.rd(ADSR) & LA);
  // Primary 5 followed by secondary 3 matches, and the chip becomes a listener.
  ASSERT_TRUE(d.ext.command({C_LAD + 5, C_SAD + 3}));
  EXPECT_TRUE(d.rd(ADSR) & LA);
  EXPECT_EQ(d.rd(ADR0), 5);
  EXPECT_EQ(d.rd(ADR1), 3);
}
