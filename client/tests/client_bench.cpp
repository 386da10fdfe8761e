// A 64 KiB write and a 64 KiB read through the bus client beside the same
// transfers through the bare transport (the framework's kernel calls), on
// the simulated PC with the kernel driver: the client's own cost is the
// difference.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "chip7210.h"
#include "client_fixture.h"

namespace clienttest {
namespace {

using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivData;
using QVdepKiv100::KivKernel;

// Transfer size for every benchmark here; the bare write sends it as 65536 / 512 = 128 parts of
// 512 bytes, and the bare read fetches it in answers of at most 512 bytes.
constexpr uint32_t c_cb = 65536;

void bootQuiet() { bootClientMachineQuiet(); }

// One protocol object, built on first use, serves both channels of every Bare.
const Gpib_gco_Proto& gco() {
    static const Gpib_gco_Proto s;
    return s;
}

// The controller's channels opened by hand, the interface opened and in
// charge, the board addressed with instrument 1 by the given commands.
struct Bare {
    // Opens channels "0" and "1" of the same device. It then sends init with fSc set and an IFC,
    // and finally sends the given bytes as command transaction 1 and fetches its answer. Each step
    // runs only if the ones before it succeeded, and ok is true only when all of them did.
    explicit Bare(const std::string& cmds)
        : gco0(&gco(), "\\\\.\\QVGPIB_LCL_0", "0"), gco1(&gco(), "\\\\.\\QVGPIB_LCL_0", "1") {
        GpibInit init;
        init.ifConfig().fSc(true);
        ok = gco0.isGood() && gco1.isGood() && xch(init) && xch(GpibIfc().ti(Time(0, 100000)));
        if (!ok)
            return;
        GpibCmd c;
        c.iTrans(1).fLast(true).tiTmo(c_tmo);
        std::string s = cmds;
        KivData dd(s.data(), s.size());
        ok = gco0.putMsg(&c, &dd).isGood() && get();
    }
    // A request with no data in either direction. It succeeds only when the exchange works, the
    // answer parses as a bus response, and that response reports _eErr 0.
    bool xch(const QVdepKiv100::KivControl& uc) {
        KivControlBuf ucb;
        KivData dd(nullptr, 0), du(nullptr, 0);
        return gco0.xchMsg(&uc, &dd, &ucb, &du).isGood() && pGpibResp(&ucb) && pGpibResp(&ucb)->_eErr == 0;
    }
    // Fetches one pending answer into a 512-byte buffer and applies the same success test as xch.
    bool get() {
        KivControlBuf ucb;
        char mpch[512];
        KivData du(mpch, sizeof mpch);
        return gco0.getMsg(&ucb, &du).isGood() && pGpibResp(&ucb) && pGpibResp(&ucb)->_eErr == 0;
    }
    KivKernel gco0, gco1;
    bool ok = false;
    // Next transaction number. The constructor's command used 1, and the write benchmark moves to
    // the next number after each answered write.
    uint32_t iTrans = 2;
};

// The inner block ends before shutdownMachine, so the channels of Bare are closed while the
// machine still exists.
void BM_BareWrite64KiB(benchmark::State& state) {
    bootQuiet();
    {
        // Board talks at 0 (0x40), unlisten (0x3F), instrument 1 listens (0x21).
        Bare b("\x40\x3F\x21");
        if (!b.ok) {
            state.SkipWithError("controller did not open");
            return;
        }
        std::string data(c_cb, 'w');
        for (auto _ : state) {
            // All 128 parts belong to one transaction. Only the last part carries fLast and END:
            // at off = 65024, 65024 + 512 == 65536.
            for (uint32_t off = 0; off < c_cb; off += 512) {
                GpibCwr wr;
                bool fLast = off + 512 == c_cb;
                wr.iTrans(b.iTrans).fLast(fLast).tiTmo(c_tmo);
                wr.termOut().fEnd(fLast);
                KivData dd(data.data() + off, 512);
                b.gco0.putMsg(&wr, &dd);
            }
            KivControlBuf ucb;
            char mpch[512];
            KivData du(mpch, sizeof mpch);
            const GpibWrResp* pr = nullptr;
            // A write gets a single answer for the whole transaction, and it must report all 65536
            // bytes.
            if (b.gco0.getMsg(&ucb, &du).isFail() || !(pr = pGpibWrResp(&ucb)) || pr->cTrans() != c_cb) {
                state.SkipWithError("write failed");
                break;
            }
            // A transaction that repeats the number the controller answered last gets no answer,
            // so each iteration needs a new number.
            ++b.iTrans;
            // Clearing the instrument's logs is kept outside the measured time.
            state.PauseTiming();
            instrument(0, 1).clearLogs();
            state.ResumeTiming();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * c_cb);
    }
    qvsim::shutdownMachine();
}
BENCHMARK(BM_BareWrite64KiB);

void BM_ClientWrite64KiB(benchmark::State& state) {
    bootQuiet();
    {
        Board bd;
        // A null trace stream writes nothing, so trace formatting is not part of the measured
        // cost.
        bd->setTrace(nullptr, 0);
        const uint8_t mpb[] = {0x40, 0x3F, 0x21};
        // cmd returns the count of command bytes sent, so all 3 must have gone out.
        if (!bd->isGood() || bd->cmd(mpb, 3, c_tmo) != 3) {
            state.SkipWithError("controller did not open");
            return;
        }
        std::string data(c_cb, 'w');
        GpibTermOut to;
        to.fEnd(true);
        for (auto _ : state) {
            // One call covers what the bare loop does by hand, which is splitting the data,
            // setting END on the last part, and fetching the answer.
            if (bd->wrt(data.data(), c_cb, c_tmo, &to) != c_cb) {
                state.SkipWithError("write failed");
                break;
            }
            state.PauseTiming();
            instrument(0, 1).clearLogs();
            state.ResumeTiming();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * c_cb);
    }
    qvsim::shutdownMachine();
}
BENCHMARK(BM_ClientWrite64KiB);

void BM_BareRead64KiB(benchmark::State& state) {
    bootQuiet();
    {
        // Unlisten (0x3F), board listens at 0 (0x20), instrument 1 talks (0x41).
        Bare b("\x3F\x20\x41");
        if (!b.ok) {
            state.SkipWithError("controller did not open");
            return;
        }
        std::string out(c_cb, 'r');
        std::vector<char> buf(c_cb);
        for (auto _ : state) {
            state.PauseTiming();
            // The instrument's output is refilled outside the measured time before each read.
            instrument(0, 1).queueOutput(out, true);
            state.ResumeTiming();
            GpibCrd rd;
            // One read request for the whole 65536 bytes; the answers are then fetched piece by
            // piece.
            rd.cMax(c_cb).tiTmo(c_tmo);
            KivData dd(nullptr, 0);
            b.gco0.putMsg(&rd, &dd);
            uint32_t cGot = 0;
            for (;;) {
                KivControlBuf ucb;
                // Each fetch asks for the smaller of the bytes still missing and 512. For example,
                // at cGot = 65024 it asks for 512.
                KivData du(buf.data() + cGot, std::min<uint32_t>(c_cb - cGot, 512));
                const GpibRdResp* pr = nullptr;
                if (b.gco0.getMsg(&ucb, &du).isFail() || !(pr = pGpibRdResp(&ucb)) || pr->_eErr != 0) {
                    state.SkipWithError("read failed");
                    return;
                }
                cGot += uint32_t(du.cData());
                // The read ends when the buffer is full or when an answer reports fDel.
                if (cGot == c_cb || pr->fDel())
                    break;
            }
            if (cGot != c_cb) {
                state.SkipWithError("short read");
                break;
            }
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * c_cb);
    }
    qvsim::shutdownMachine();
}
BENCHMARK(BM_BareRead64KiB);

void BM_ClientRead64KiB(benchmark::State& state) {
    bootQuiet();
    {
        Board bd;
        bd->setTrace(nullptr, 0);
        const uint8_t mpb[] = {0x3F, 0x20, 0x41};
        if (!bd->isGood() || bd->cmd(mpb, 3, c_tmo) != 3) {
            state.SkipWithError("controller did not open");
            return;
        }
        std::string out(c_cb, 'r');
        std::vector<char> buf(c_cb);
        for (auto _ : state) {
            state.PauseTiming();
            instrument(0, 1).queueOutput(out, true);
            state.ResumeTiming();
            char chEnd = 0;
            // A read counts only if it returns every queued byte.
            if (bd->rd(buf.data(), c_cb, c_tmo, GpibTermIn(), &chEnd) != c_cb) {
                state.SkipWithError("read failed");
                break;
            }
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * c_cb);
    }
    qvsim::shutdownMachine();
}
BENCHMARK(BM_ClientRead64KiB);

}  // namespace
}  // namespace clienttest
