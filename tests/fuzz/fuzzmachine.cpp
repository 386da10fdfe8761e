#include "fuzzmachine.h"

#include <cstdlib>
#include <sstream>

#include "bridge.h"
#include "bus.h"
#include "chip7210.h"
#include "ezusb.h"
#include "fuzzops.h"
#include "gpibproto.h"
#include "instrument.h"
#include "machine.h"
#include "wire.h"

namespace qvfuzz {

bool fuzzTrace() {
    static const bool f = std::getenv("QV_FUZZ_TRACE") != nullptr;
    return f;
}

void setUpMachine() {
    if (qvsim::machineRunning())
        return;
    qvsim::MachineDesc d = qvsim::MachineDesc::builtinDefault();
    // A folder of the build tree instead of one per process: a fuzzer that
    // runs many processes leaves nothing behind.
    d.fsRoot = QV_FUZZ_ROOT;
    // The debug prints that show what a program gave the driver (errors,
    // lives of files and cards, requests, their arguments), not those of
    // every transfer, interrupt and tick, which would cost more than the
    // rest of an input.
    d.registry.emplace_back(qvsim::servicePath("buskern"), "Debug", qvsim::kRegDword,
                            std::vector<uint8_t>{0x43, 0x03, 0, 0});
    qvsim::Machine& m = qvsim::rebootMachine(d);
    // The models' access logs serve assertions and would grow without end.
    for (size_t i = 0; i < m.cardCount(); ++i) {
        qvsim::Card& c = m.card(i);
        if (c.bus)
            c.bus->setLogging(false);
        if (c.chip)
            c.chip->setLogging(false);
        if (c.usb) {
            c.usb->setLogging(false);
            c.usb->chip().setLogging(false);
        }
        for (qvhw::Instrument* p : c.instruments)
            p->setLogging(false);
    }
}

void startInput() {
    qvsim::ktest::clearDbgLog();
    qvsim::ktest::clearUnclaimedPorts();
    qvsim::Machine& m = qvsim::machine();
    for (size_t i = 0; i < m.cardCount(); ++i) {
        qvsim::Card& c = m.card(i);
        if (c.bridge)
            c.bridge->clearAccessLog();
        for (qvhw::Instrument* p : c.instruments) {
            p->setPowered(false);
            p->setPowered(true);
        }
    }
}

std::string endInput(const qvsim::ktest::PoolStats& base) {
    namespace kt = qvsim::ktest;
    if (kt::currentIrql() != PASSIVE_LEVEL)
        return "the program's thread is left above PASSIVE_LEVEL";
    if (kt::mdlOutstanding() != 0)
        return "a buffer mapping (MDL) is left";
    kt::PoolStats s = kt::poolStats();
    if (s.blocks != base.blocks || s.bytes != base.bytes)
        return "pool: " + std::to_string(s.blocks) + " blocks of " + std::to_string(s.bytes) + " bytes, " +
               std::to_string(base.blocks) + " of " + std::to_string(base.bytes) + " before";
    return "";
}

const QVdepKiv100::KivProto& protoOf(int i) {
    static const QVdepGpib100::Gpib_gco_Proto gco;
    static const QVdepGpib100::Gpib_gdi_Proto gdi;
    static const QVdepGpib100::Gpib_gti_Proto gti;
    const QVdepKiv100::KivProto* mp[] = {&gco, &gdi, &gti};
    return *mp[i];
}

std::vector<uint8_t> wireOf(int i, const QVdepKiv100::KivControl& uc) {
    std::stringbuf sb;
    QVdepHivro100::xostream xo(&sb);
    protoOf(i).marshal(xo, &uc);
    if (!xo.isGood())
        return {};
    std::string s = sb.str();
    return {s.begin(), s.end()};
}

}  // namespace qvfuzz
