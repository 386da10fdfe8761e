// Internal parts of the machine: its clock, hardware models and the state of
// the kernel that runs on it.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "bridge.h"
#include "bus.h"
#include "chip7210.h"
#include "clock.h"
#include "ezusb.h"
#include "instrument.h"
#include "kmachine.h"
#include "machine.h"

namespace qvsim {

struct Machine::Impl {
    qvhw::Clock clock;
    std::vector<std::unique_ptr<qvhw::Bus>> buses;
    std::vector<std::unique_ptr<qvhw::Chip7210>> chips;
    std::vector<std::unique_ptr<qvhw::AmccBridge>> bridges;
    std::vector<std::unique_ptr<qvhw::Instrument>> instruments;
    std::vector<std::unique_ptr<qvhw::EzUsbAdapter>> adapters;
    std::vector<Card> cards;
    std::map<std::string, std::string, bool (*)(const std::string&, const std::string&)> env{
        [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; }};
    std::unique_ptr<kern::Kernel, void (*)(kern::Kernel*)> kernel{kern::newKernel(), kern::deleteKernel};
    bool booted = false;
};

}  // namespace qvsim
