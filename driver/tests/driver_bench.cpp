// The whole software path: Win32 call, I/O manager, driver, bus core,
// simulated chip and instrument. Exchanges of a test-protocol Nop per
// second, bytes per second of a 64 KiB controller write to a listener, and
// of a 64 KiB write and read through a bus card beside the same through the
// USB adapter (its transport, USB stack and adapter model, with the bus core
// in the adapter).
#include <benchmark/benchmark.h>

#include <memory>

#include "bus.h"
#include "chip7210.h"
#include "ezusb.h"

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

// One 64 KiB write to the instrument, then one 64 KiB read from it.
void BM_GcoWriteRead64KiB(benchmark::State& state) {
    bool fUsb = state.range(0) != 0;
    boot({fUsb ? usbAdapter() : cardOfType(0)}, 0);
    qvsim::Card& card = qvsim::machine().card(0);
    qvhw::Instrument& dev = instrument(0);
    dev.setLogging(false);
    card.bus->setLogging(false);
    if (fUsb) {
        card.usb->setLogging(false);
        card.usb->chip().setLogging(false);
    } else {
        card.chip->setLogging(false);
    }
    {
        KivKernel gco0(&gcoProto(), devicePath(0).c_str(), "0");
        KivKernel gco1(&gcoProto(), devicePath(0).c_str(), "1");
        bool fOk = gco0.isGood() && gco1.isGood() && xch(gco0, mkInit(true, 0)).eErr() == E_OK &&
                   xch(gco0, GpibIfc().ti(Time(0, 100000))).eErr() == E_OK;
        if (!fOk) {
            state.SkipWithError("controller did not open");
            return;
        }
        std::string chunk(512, 'w');
        KivData dd(chunk.data(), chunk.size());
        const std::string out(65536, 'r');
        uint32_t iTrans = 1;
        for (auto _ : state) {
            bool fGood = xch(gco0, mkCmd(iTrans++, true), talkTo(1)).eErr() == E_OK;
            for (int i = 0; fGood && i < 128; ++i) {
                GpibCwr wr = mkWr(iTrans, i == 127, i == 127);
                fGood = gco0.putMsg(&wr, &dd).isGood();
            }
            Answer a = get(gco0);
            fGood = fGood && a.ok && a.eErr() == E_OK && pGpibWrResp(&a.ucb)->cTrans() == 65536;
            ++iTrans;
            state.PauseTiming();
            dev.clearLogs();
            dev.queueOutput(out);
            state.ResumeTiming();
            fGood = fGood && xch(gco0, mkCmd(iTrans++, true), listenFrom(1)).eErr() == E_OK;
            fGood = fGood && put(gco0, mkRd(65536));
            size_t cb = 0;
            while (fGood) {
                Answer r = get(gco0);
                fGood = r.ok && r.eErr() == E_OK;
                cb += r.data.size();
                if (!fGood || pGpibRdResp(&r.ucb)->fDel())
                    break;
            }
            if (!fGood || cb != 65536) {
                state.SkipWithError("write or read failed");
                break;
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 65536);
        state.SetLabel(fUsb ? "USB adapter" : "bus card");
    }
    qvsim::shutdownMachine();
}
BENCHMARK(BM_GcoWriteRead64KiB)->ArgName("usb")->Arg(0)->Arg(1);

}  // namespace
}  // namespace drvtest
