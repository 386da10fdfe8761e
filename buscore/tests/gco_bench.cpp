// The controller protocol moving 64 KiB each way through the test host on
// the simulated chip, bus and instrument.
#include <string>

#include <benchmark/benchmark.h>

#include "gco_harness.h"

namespace gcotest {
namespace {

// Each iteration moves 64 KiB: a write sends it in 128 parts of 512 bytes, and a read asks for all
// of it in one request.
constexpr size_t kBytes = 64 * 1024;

struct Bench {
    Harness h{GCA_QC21};
    qvhw::Instrument& dev = h.addInstrument(5);
    uint32_t iTrans = 1;
    std::string data = std::string(kBytes, 'x');

    // Logging is turned off so the chip, bus and instrument logs do not grow over many iterations.
    // becomeCic runs the opening and IFC, so the controller is in charge before any addressing.
    Bench() {
        h.chip.setLogging(false);
        h.bus.setLogging(false);
        dev.setLogging(false);
        h.becomeCic();
    }
    void address(const std::string& cmd) { h.command(cmd, iTrans++); }
    // Puts a request, first letting the driver take earlier ones when no
    // down buffer is free.
    void put(const KivControl& c, std::string_view part) {
        // h.put asserts that a down buffer is free, so the host runs until the driver has taken an
        // earlier part and freed one.
        if (KivChanKern_canput(&h.chan(0)) == 0) {
            h.runUntil([&] { return KivChanKern_canput(&h.chan(0)) > 0; });
        }
        h.put(c, part);
    }
};

void BM_Write64K(benchmark::State& state) {
    Bench b;
    // The instrument is addressed once, before the timed loop; iTrans then numbers each transfer.
    b.address(talkTo(5));
    for (auto _ : state) {
        uint32_t id = b.iTrans++;
        for (size_t off = 0; off < kBytes; off += 512) {
            // Only the last part carries fLast and fEnd, so EOI goes with the final byte: at off
            // 65024, 65024 + 512 >= 65536.
            bool fLast = off + 512 >= kBytes;
            b.put(mkWr(id, fLast, fLast, Time(10, 0)), std::string_view(b.data).substr(off, 512));
        }
        // The whole write is answered by one reply, whose cTrans must be the full 64 KiB.
        if (b.h.replies.empty())
            b.h.waitReply();
        if (b.h.pop().wr()->cTrans() != kBytes)
            state.SkipWithError("short write");
        b.dev.clearLogs();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Write64K);

void BM_Read64K(benchmark::State& state) {
    Bench b;
    b.address(listenFrom(5));
    for (auto _ : state) {
        b.dev.queueOutput(b.data, true);
        b.put(mkRd(kBytes, Time(10, 0)), {});
        size_t cGot = 0;
        bool fDel = false;
        // A read can come back in several replies, so their data sizes are summed until one has
        // fDel set, or until no reply arrives in time.
        while (!fDel) {
            if (b.h.replies.empty() && !b.h.waitReply())
                break;
            Reply r = b.h.pop();
            cGot += r.data.size();
            fDel = r.rd()->fDel();
        }
        if (cGot != kBytes)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Read64K);

}  // namespace
}  // namespace gcotest
