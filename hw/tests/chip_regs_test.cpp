// Register-level behaviour of the chip: reset, fault knobs, interrupt
// output and the extension interrupt registers.
#include <gtest/gtest.h>

#include "extctl.h"
#include "rig.h"

using namespace qvhw;
using namespace qvhw::test;

// Each architecture is first put in a busy state (init, IFC, a serial poll byte) so that AUX_CRST
// has something to clear; registers 0–3, 6 and 7 must then read zero, CIC must drop and ATN must
// be released.
TEST(ChipRegs, ResetLeavesThePresenceCheckRegistersZero) {
  for (int arch : {ARCH_7210, ARCH_QC21, ARCH_QC22, ARCH_9914}) {
    Rig r(arch);
    r.init(7);
    r.ifc();
    r.wr(SPMR, 0x41);
    r.aux(AUX_CRST);
    for (uint32_t reg : {0u, 1u, 2u, 3u, 6u, 7u})
      EXPECT_EQ(r.rd(reg), 0) << arch << " reg " << reg;
    EXPECT_FALSE(r.rd(ADSR) & CIC);
    EXPECT_TRUE(r.chip.inReset());
    EXPECT_FALSE(r.bus.isAsserted(L_ATN));
  }
}

TEST(ChipRegs, FaultKnobs) {
  Rig bad(ARCH_QC21);
  // Register 6 reads 0x05 only while the chip is held in reset; after AUX_PON the same register
  // shows the 0x07 written to ADR.
  bad.chip.setResetFault(6, 0x05);
  bad.aux(AUX_CRST);
  EXPECT_EQ(bad.rd(6), 0x05);
  bad.wr(ADR, 0x07);
  bad.aux(AUX_PON);
  EXPECT_EQ(bad.rd(6), 0x07);  // out of reset the register reads normally

  Rig absent(ARCH_QC22);
  // An absent chip reads 0xFF from every register 0–23 and keeps its interrupt low, even with all
  // of IMR1 written.
  absent.chip.setAbsent(true);
  absent.aux(AUX_CRST);
  absent.wr(IMR1, 0xFF);
  for (uint32_t reg = 0; reg < 24; ++reg)
    EXPECT_EQ(absent.rd(reg), 0xFF) << reg;
  EXPECT_FALSE(absent.chip.irq());

  Rig slow;
  // With slow status, a bit shows one read late: CO is missing on the first read, seen on the
  // second, and cleared by that read.
  slow.chip.setSlowStatus(true);
  slow.init();
  slow.ifc();
  EXPECT_EQ(slow.rd(ADSR) & CIC, 0);  // first read: not yet
  EXPECT_EQ(slow.rd(ADSR) & CIC, CIC);
  EXPECT_EQ(slow.rd(ISR2) & CO, 0);
  EXPECT_EQ(slow.rd(ISR2) & CO, CO);
  EXPECT_EQ(slow.rd(ISR2) & CO, 0);  // cleared by the read that showed it
}

TEST(ChipRegs, InterruptOutputFollowsEnabledBitsOnly) {
  Rig r(ARCH_QC21);
  ExternalController ext(r.bus, 0);
  r.init(5, 0);
  ext.ifc();
  r.wr(IMR1, DO);
  ASSERT_TRUE(ext.command({C_UNL, C_LAD + 5}));
  ext.startWrite("a", true);
  // 10 µs lets the external controller's byte reach the chip.
  r.clock.runFor(10 * kUs);
  // peekIsr1 leaves DI set, so enabling it afterwards raises the output at once.
  EXPECT_EQ(r.chip.peekIsr1() & DI, DI);
  EXPECT_FALSE(r.chip.irq());  // DI is not enabled
  r.wr(IMR1, DI);
  EXPECT_TRUE(r.chip.irq());
  EXPECT_EQ(r.rd(ISR1) & (DI | END), DI | END);
  EXPECT_FALSE(r.chip.irq());
  EXPECT_EQ(r.rd(DIR), 'a');
  EXPECT_TRUE(r.rd(ADR1) & 0x80);
}

TEST(ChipRegs, ExtensionInterruptRegistersOfEachArchitecture) {
  struct Case {
    int arch;
    uint32_t assertedReg, releasedReg;
    uint8_t ifcBit;
  } cases[] = {{ARCH_QC21, 9, 10, qcx::QC21_IFC}, {ARCH_QC22, 9, 11, qcx::QC22_IFC}};
  for (const Case& k : cases) {
    Rig r(k.arch);
    ExternalController ext(r.bus, 0);
    r.init(5);
    // These reads clear stale events before the test starts.
    r.rd(k.assertedReg);
    r.rd(k.releasedReg);
    // The bit written here enables interrupts for release events only.
    r.wr(k.releasedReg, k.ifcBit);
    ext.setIfc(true);
    EXPECT_FALSE(r.chip.irq());  // asserted-line events are masked
    EXPECT_EQ(r.rd(k.assertedReg) & k.ifcBit, k.ifcBit);
    ext.setIfc(false);
    EXPECT_TRUE(r.chip.irq());
    EXPECT_EQ(r.rd(k.releasedReg) & k.ifcBit, k.ifcBit);
    EXPECT_FALSE(r.chip.irq());
    EXPECT_EQ(r.rd(k.releasedReg), 0);
  }
}
