// The models without their access logs take short paths (register reads,
// the data register, a data byte to its one listener, the instrument's
// input); what the bus, the chip and the instrument do must not differ from
// a run with the logs on. Also the port space's window lookup.
#include <gtest/gtest.h>

#include <tuple>

#include "instrument.h"
#include "rig.h"

using namespace qvhw;
using namespace qvhw::test;

namespace {

struct Outcome {
  std::string answer;                 // what the controller read
  std::vector<std::string> messages;  // what the instrument received
  std::vector<uint8_t> status;        // status registers read at the end
  int edges = 0;                      // changes of the interrupt output
  Nanos end = 0;                      // virtual time at the end
  bool operator==(const Outcome& o) const {
    return std::tie(answer, messages, status, edges, end) == std::tie(o.answer, o.messages, o.status, o.edges, o.end);
  }
};

// A query and its answer under interrupt masks, then a second message cut
// by EOS and a device clear, at register level.
Outcome session(int arch, bool logs) {
  Rig r(arch);
  Instrument dev(r.bus, 5);
  dev.enable4882({});
  dev.answer("MEAS:VOLT?", "+1.234E+00");
  r.chip.setLogging(logs);
  r.bus.setLogging(logs);
  dev.setLogging(logs);
  Outcome o;
  r.chip.onIrqChange([&](bool) { ++o.edges; });
  r.init(0);
  r.wr(IMR1, DO | DI | END);
  r.wr(IMR2, CO | ADSC);
  r.ifc();
  EXPECT_TRUE(r.cmd({C_UNL, C_TAD + 0, C_LAD + 5}));
  EXPECT_TRUE(r.write("MEAS:VOLT?"));  // ended by EOI alone
  EXPECT_TRUE(r.cmd({C_UNL, C_LAD + 0, C_TAD + 5}));
  o.answer = r.read();
  EXPECT_TRUE(r.cmd({C_UNL, C_TAD + 0, C_LAD + 5}));
  EXPECT_TRUE(r.write("*CLS\n", false));
  EXPECT_TRUE(r.cmd({C_SDC}));
  o.messages = dev.messages();
  for (uint32_t reg = 0; reg < 24; ++reg)
    o.status.push_back(r.rd(reg));
  o.end = r.clock.now();
  // The logs are there when switched on, and only then.
  EXPECT_EQ(!r.chip.accessLog().empty(), logs);
  EXPECT_EQ(!r.bus.log().empty(), logs);
  EXPECT_EQ(!dev.received().empty(), logs);
  return o;
}

}  // namespace

TEST(ModelsWithoutLogs, BehaveAsWithLogsOnEveryArchitecture) {
  for (int arch : {ARCH_7210, ARCH_QC21, ARCH_QC22, ARCH_9914}) {
    SCOPED_TRACE(arch);
    Outcome logged = session(arch, true);
    Outcome quiet = session(arch, false);
    EXPECT_EQ(logged.answer, "+1.234E+00\n");
    ASSERT_EQ(logged.messages.size(), 2u);
    EXPECT_GT(logged.edges, 20);
    EXPECT_TRUE(logged == quiet);
  }
}

TEST(ModelsWithoutLogs, ChipKnobsStillApply) {
  // Absent, in reset and slow status each take the long way again.
  Rig r(ARCH_QC22);
  r.chip.setLogging(false);
  r.init(0);
  r.ifc();
  r.chip.setSlowStatus(true);
  EXPECT_EQ(r.rd(ADSR) & CIC, 0);  // slow: seen only at the second read
  EXPECT_EQ(r.rd(ADSR) & CIC, CIC);
  r.chip.setSlowStatus(false);
  r.chip.setAbsent(true);
  EXPECT_EQ(r.rd(ISR2), 0xFF);
  r.chip.setAbsent(false);
  r.chip.setResetFault(6, 0x05);
  r.aux(AUX_CRST);
  EXPECT_EQ(r.rd(6), 0x05);
  EXPECT_TRUE(r.chip.accessLog().empty());
}

namespace {

// A register file of a given window size that answers its offset.
struct Window : PortDevice {
  explicit Window(uint32_t size, uint8_t tag) : size(size), tag(tag) {}
  uint32_t windowSize() const override { return size; }
  uint8_t read(uint32_t offset) override { return static_cast<uint8_t>(tag + offset); }
  void write(uint32_t, uint8_t) override {}
  uint32_t size;
  uint8_t tag;
};

}  // namespace

TEST(PortSpace, FirstMappedWindowWinsAndTheDeviceWindowCutsTheRange) {
  Window a(0x20, 0x10), b(8, 0x40), c(0x100, 0x80);
  PortSpace ports;
  ports.map(0x300, 0x10, &a);     // 0x300-0x30F: the mapping cuts a's window
  ports.map(0x30C, 0x10, &b);     // 0x30C-0x313: b's window cuts the mapping; a keeps 0x30C-0x30F
  ports.map(0x10000, 0x100, &c);  // beyond the 64 Ki of a PC
  struct Case {
    uintptr_t address;
    PortDevice* device;
    uint32_t offset;
  } cases[] = {
      {0x300, &a, 0},        {0x30F, &a, 0xF},    {0x310, &b, 4},   {0x30C, &a, 0xC}, {0x313, &b, 7},
      {0x314, nullptr, 0},   {0x2FF, nullptr, 0}, {0x10000, &c, 0}, {0x30D, &a, 0xD}, {0x100FF, &c, 0xFF},
      {0x10100, nullptr, 0}, {0x311, &b, 5},      {0x30E, &a, 0xE},
  };
  // The order of the cases moves the last window found around: an address
  // of a window that an earlier one covers still reaches the earlier one.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.address);
    uint32_t off = 0xDEAD;
    EXPECT_EQ(ports.find(k.address, &off), k.device);
    if (k.device) {
      EXPECT_EQ(off, k.offset);
    }
  }
  ports.clear();
  uint32_t off;
  EXPECT_EQ(ports.find(0x300, &off), nullptr);
}
