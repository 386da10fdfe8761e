// Cost of the device protocol on module-built cards over the simulated bus:
// a stream of input bytes from the external controller, and one query and
// answer between a controller card and a device card.
#include <string>

#include <benchmark/benchmark.h>

#include "gdev_harness.h"

namespace gdevtest {
namespace {

using namespace qvhw;

void BM_DeviceInputStream(benchmark::State& st) {
    const std::string data(static_cast<size_t>(st.range(0)), 'x');
    Rig rig;
    Host& b = rig.addCard(GCA_QC21);
    ExternalController& ext = rig.addExtController(0);
    b.open(D_GDI);
    b.request(D_GDI, mkInit(false, 5));
    ext.ifc();
    ext.command({C_UNL, C_UNT, C_LAD + 5, C_TAD + 0});
    for (auto _ : st) {
        ext.startWrite(data, true);
        rig.runUntil([&] { return b.gdi().eState() == GifDevice::S_WAIT; });
        b.replies(D_GDI).clear();
        b.put(D_GDI, GpibDeviceEomAck());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_DeviceInputStream)->Arg(4096);

void BM_QueryAnswerLoopback(benchmark::State& st) {
    Rig rig;
    Host& a = rig.addCard(GCA_QC21);
    Host& b = rig.addCard(GCA_QC21);
    a.open(D_GCO);
    a.request(D_GCO, mkInit(true, 0));
    a.request(D_GCO, GpibIfc().ti(Time(0, 100000)));
    b.open(D_GDI);
    b.request(D_GDI, mkInit(false, 5));
    uint32_t iTrans = 0;
    auto cmd = [&](std::string bytes) {
        GpibCmd m;
        m.iTrans(++iTrans).fLast(true).tiTmo(Time(2, 0));
        a.request(D_GCO, m, bytes);
    };
    for (auto _ : st) {
        cmd({0x3F, 0x40, 0x25});
        GpibCwr w;
        w.iTrans(++iTrans).fLast(true).tiTmo(Time(2, 0));
        w.termOut().fEnd(true);
        a.request(D_GCO, w, "*IDN?\n");
        b.put(D_GDI, mkOutput(true), "VARNOK,GPIB,0,1.0\n");
        cmd({0x3F, 0x20, 0x45});
        GpibCrd rd;
        rd.cMax(100).tiTmo(Time(2, 0));
        Reply r = a.request(D_GCO, rd);
        benchmark::DoNotOptimize(r);
        b.replies(D_GDI).clear();
    }
}
BENCHMARK(BM_QueryAnswerLoopback);

}  // namespace
}  // namespace gdevtest
