// The whole software path: Win32 call, I/O manager, driver, bus core,
// simulated chip and instrument. Exchanges of a test-protocol Nop per
// second, and bytes per second of a 64 KiB controller write to a listener.
#include <benchmark/benchmark.h>

#include <memory>

#include "bus.h"
#include "chip7210.h"

#include "driver_fixture.h"

namespace drvtest {
namespace {

void bootQuiet() {
    // The models' access logs are for assertions; a benchmark measures the
    // path without them.
    boot({cardOfType(0)}, 0);
    instrument(0).setLogging(false);
    qvsim::machine().card(0).chip->setLogging(false);
    qvsim::machine().card(0).bus->setLogging(false);
}

void BM_GtiNopExchange(benchmark::State& state) {
    bootQuiet();
    {
        KivKernel gti(&gtiProto(), devicePath(0).c_str(), "0");
        if (!gti.isGood()) {
            state.SkipWithError("gti channel did not open");
            return;
        }
        GpibNop nop;
        KivControlBuf ucb;
        for (auto _ : state) {
            KivData du(nullptr, 0);
            if (!gti.xchMsg(&nop, nullptr, &ucb, &du).isGood() || ucb._eType != GpibInfoResp::c_eType) {
                state.SkipWithError("exchange failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
    qvsim::shutdownMachine();
}
BENCHMARK(BM_GtiNopExchange);

void BM_GcoWrite64KiB(benchmark::State& state) {
    bootQuiet();
    {
        KivKernel gco0(&gcoProto(), devicePath(0).c_str(), "0");
        KivKernel gco1(&gcoProto(), devicePath(0).c_str(), "1");
        bool fOk = gco0.isGood() && gco1.isGood() && xch(gco0, mkInit(true, 0)).eErr() == E_OK &&
                   xch(gco0, GpibIfc().ti(Time(0, 100000))).eErr() == E_OK &&
                   xch(gco0, mkCmd(1, true), talkTo(1)).eErr() == E_OK;
        if (!fOk) {
            state.SkipWithError("controller did not open");
            return;
        }
        std::string chunk(512, 'w');
        KivData dd(chunk.data(), chunk.size());
        uint32_t iTrans = 2;
        for (auto _ : state) {
            for (int i = 0; i < 128; ++i) {
                GpibCwr wr = mkWr(iTrans, i == 127, i == 127);
                gco0.putMsg(&wr, &dd);
            }
            Answer a = get(gco0);
            if (!a.ok || a.eErr() != E_OK || pGpibWrResp(&a.ucb)->cTrans() != 65536) {
                state.SkipWithError("write failed");
                break;
            }
            ++iTrans;
            // The instrument keeps every message it received.
            state.PauseTiming();
            instrument(0).clearLogs();
            state.ResumeTiming();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
    }
    qvsim::shutdownMachine();
}
BENCHMARK(BM_GcoWrite64KiB);

}  // namespace
}  // namespace drvtest
