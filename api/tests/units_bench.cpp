// A device write and read of 64 KiB through the units beside the same
// transfers through the bus client (the addressing bytes, then the data),
// on the simulated PC with the kernel driver: the units' own cost is the
// difference. And one small query (write "*IDN?", read the answer) through
// the units.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "ifis.h"

namespace {

using clienttest::c_tmo;
using clienttest::instrument;

constexpr uint32_t c_cb = 65536;

// The bodies of the iterations, each in a function of its own, so that
// callgrind can count the instructions of one (--toggle-collect=*unitWrite*).
[[gnu::noinline]] bool clientWrite(BusClient& bc, const std::string& data) {
    QVdepGpib100::GpibTermOut to;
    to.fEnd(true);
    const uint8_t mpb[] = {0x40, 0x3F, 0x21};
    return bc.cmd(mpb, 3, c_tmo) == 3 && bc.wrt(data.data(), c_cb, c_tmo, &to) == c_cb;
}

[[gnu::noinline]] bool unitWrite(IfDev& d, const std::string& data) {
    return d.wrt(data.data(), c_cb).ibcnt == int32_t(c_cb);
}

[[gnu::noinline]] bool clientRead(BusClient& bc, std::vector<char>& buf) {
    const uint8_t mpb[] = {0x3F, 0x20, 0x41};
    char chEnd = 0;
    return bc.cmd(mpb, 3, c_tmo) == 3 &&
           bc.rd(buf.data(), c_cb, c_tmo, QVdepGpib100::GpibTermIn(), &chEnd) == c_cb;
}

[[gnu::noinline]] bool unitRead(IfDev& d, std::vector<char>& buf) {
    return d.rd(buf.data(), c_cb).ibcnt == int32_t(c_cb);
}

// One query: write "*IDN?", read the answer.
[[gnu::noinline]] int32_t unitQuery(IfDev& d, char* buf, uint32_t c) {
    if (d.wrt("*IDN?\n", 6).ibsta != CMPL) {
        return -1;
    }
    return d.rd(buf, c).ibcnt;
}

// A board as its slot builds it, and device 1 on it, in charge of the bus.
struct Units {
    Units() {
        BusClientCreator bcc(clienttest::deviceString(0).c_str());
        client.reset(bcc.release());
        board = std::make_unique<IfBoard>(client.get());
        dev.bind(board.get(), 0);
        dev.setPad(1);
        ok = client && dev.wrt("\n", 1).ibsta == CMPL;
    }
    ~Units() { dev.unbind(); }
    std::unique_ptr<BusClient> client;
    std::unique_ptr<IfBoard> board;
    IfDev dev;
    bool ok = false;
};

// Transfers of 64 KiB by body, with instrument 1 ready for each: its
// received bytes dropped before a write, its answer queued before a read.
void runTransfers(benchmark::State& state, bool fRead, const std::function<bool()>& body) {
    const std::string out(c_cb, 'r');
    for (auto _ : state) {
        state.PauseTiming();
        if (fRead) {
            instrument(0, 1).queueOutput(out, true);
        } else {
            instrument(0, 1).clearLogs();
        }
        state.ResumeTiming();
        if (!body()) {
            state.SkipWithError(fRead ? "read failed" : "write failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * c_cb);
}

// The same transfer through the bus client alone or through the units.
void benchClient(benchmark::State& state, bool fRead) {
    clienttest::bootClientMachineQuiet();
    {
        clienttest::Board bd;
        bd->setTrace(nullptr, 0);
        const std::string data(c_cb, 'w');
        std::vector<char> buf(c_cb);
        runTransfers(state, fRead, [&] { return fRead ? clientRead(*bd, buf) : clientWrite(*bd, data); });
    }
    qvsim::shutdownMachine();
}

void benchUnits(benchmark::State& state, bool fRead) {
    clienttest::bootClientMachineQuiet();
    {
        Units u;
        if (!u.ok) {
            state.SkipWithError("controller did not open");
        } else {
            const std::string data(c_cb, 'w');
            std::vector<char> buf(c_cb);
            runTransfers(state, fRead, [&] { return fRead ? unitRead(u.dev, buf) : unitWrite(u.dev, data); });
        }
    }
    qvsim::shutdownMachine();
}

void BM_ClientDeviceWrite64KiB(benchmark::State& state) { benchClient(state, false); }
void BM_UnitDeviceWrite64KiB(benchmark::State& state) { benchUnits(state, false); }
void BM_ClientDeviceRead64KiB(benchmark::State& state) { benchClient(state, true); }
void BM_UnitDeviceRead64KiB(benchmark::State& state) { benchUnits(state, true); }
BENCHMARK(BM_ClientDeviceWrite64KiB);
BENCHMARK(BM_UnitDeviceWrite64KiB);
BENCHMARK(BM_ClientDeviceRead64KiB);
BENCHMARK(BM_UnitDeviceRead64KiB);

void BM_UnitQuery(benchmark::State& state) {
    clienttest::bootClientMachineQuiet();
    {
        Units u;
        if (!u.ok) {
            state.SkipWithError("controller did not open");
            return;
        }
        char buf[256];
        for (auto _ : state) {
            if (unitQuery(u.dev, buf, sizeof buf) != 17) {  // "ACME,METER,1,1.0\n"
                state.SkipWithError("query failed");
                break;
            }
        }
    }
    qvsim::shutdownMachine();
}
BENCHMARK(BM_UnitQuery);

}  // namespace
