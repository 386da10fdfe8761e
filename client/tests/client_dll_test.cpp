// The kernel factory registers itself when a library that holds the bus
// client and the framework's user side is loaded: this program holds
// neither and loads such a library.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "machine.h"
#include "win32sim.h"

namespace {

void bootOneCard() {
    qvsim::CardDesc c;
    c.name = "PCI\\VEN_5641&DEV_0000\\0";
    c.cardType = 0;
    c.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0000";
    c.chip = "qc22";
    c.ports = {{0x8000, 0x4000}, {0xE000, 0x20}};
    c.chipWindow = 1;
    c.irq = 5;
    c.instruments = {{1, -1, ""}};
    qvsim::MachineDesc d;
    d.cards = {c};
    d.driverPath = {QV_BUSKERN_DIR};
    qvsim::rebootMachine(d);
}

TEST(ClientLibrary, KernelFactoryIsRegisteredWhenTheLibraryLoads) {
    bootOneCard();
    HMODULE h = qvwin32::loadLibrary(QV_CLIENT_DLLPROBE_PATH);
    ASSERT_NE(nullptr, h);
    using Probe = int (*)(const char*);
    auto probe = reinterpret_cast<Probe>(dlsym(reinterpret_cast<void*>(h), "clientProbeOpen"));
    ASSERT_NE(nullptr, probe);
    EXPECT_EQ(0, probe("kernel:\\\\.\\QVGPIB_LCL_0"));
    EXPECT_EQ(2, probe("kernel:\\\\.\\QVGPIB_LCL_5"));
    EXPECT_EQ(1, probe("usb:0"));
    EXPECT_TRUE(qvwin32::freeLibrary(h));
}

}  // namespace
