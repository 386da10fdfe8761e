// Simulated bus traffic at register level: 1 MiB written to and 1 MiB read
// from one instrument through the chip and the bus.
#include <benchmark/benchmark.h>

#include <string>

#include "instrument.h"
#include "rig.h"

using namespace qvhw;
using namespace qvhw::test;

namespace {

constexpr std::size_t kMiB = 1 << 20;

struct BenchRig : Rig {
  Instrument dev{bus, 5};
  BenchRig() {
    init(0, 0);  // no hold-off: reading the data-in register releases the byte
    ifc();
    chip.setLogging(false);
    bus.setLogging(false);
    dev.setLogging(false);
    dev.setInputEos(-1);
    wr(IMR1, DI | DO);
  }
  // Interrupt-driven: runs the machine until the chip interrupts, then reads
  // ISR1 once, as the driver's interrupt routine does.
  bool waitIrq(uint8_t bit) {
    for (;;) {
      while (!chip.irq())
        if (!clock.runNext()) return false;
      if (rd(ISR1) & bit) return true;
    }
  }
};

void BM_Write1MiB(benchmark::State& state) {
  BenchRig r;
  r.cmd({C_UNL, C_TAD + 0, C_LAD + 5});
  r.aux(AUX_GTS);
  std::size_t total = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kMiB; ++i) {
      if (!r.waitIrq(DO)) {
        state.SkipWithError("stalled");
        return;
      }
      if (i + 1 == kMiB) r.aux(AUX_SEOI);
      r.wr(CDOR, static_cast<uint8_t>(i));
    }
    total += kMiB;  // the last byte's DO starts the next round
    state.PauseTiming();
    r.dev.clearLogs();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_Write1MiB)->Unit(benchmark::kMillisecond);

void BM_Read1MiB(benchmark::State& state) {
  BenchRig r;
  std::string payload(kMiB, 'x');
  r.cmd({C_UNL, C_LAD + 0, C_TAD + 5});
  r.aux(AUX_GTS);
  std::size_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.dev.queueOutput(payload, true);
    state.ResumeTiming();
    std::size_t n = 0;
    while (n < kMiB) {
      if (!r.waitIrq(DI)) {
        state.SkipWithError("stalled");
        return;
      }
      benchmark::DoNotOptimize(r.rd(DIR));
      ++n;
    }
    total += n;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_Read1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
