// What the machine (platform/machine) calls of the kernel stand-in that runs
// on it: the kernel's state for each machine, boot and shutdown, one step of
// each kind of pending work for the pump, the IRQL around hardware events,
// port windows, interrupt lines and the USB adapters of USB cards. The machine includes nothing else of
// the kernel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine.h"
#include "wdmapi.h"

namespace qvhw {
class Bus;
class Clock;
class EzUsbAdapter;
class PortDevice;
}

// Used only within the kernel stand-in's library: bound there, not through
// the dynamic linker (the pump calls some of these once per bus byte).
#pragma GCC visibility push(hidden)
namespace qvsim::kern {

// The kernel's state on one machine (kernel_impl.h), owned by the machine.
struct Kernel;
Kernel* newKernel();
void deleteKernel(Kernel* k);

// Boot and shutdown steps.
void bootKernel(Machine& m);
void shutdownKernel(Machine& m);
void mapPorts(uint32_t base, uint32_t length, qvhw::PortDevice* dev);
// The simulated adapter of a USB card (usb.cpp), on the card's bus.
std::unique_ptr<qvhw::EzUsbAdapter> makeUsbAdapter(const CardDesc& c, qvhw::Bus& bus, qvhw::Clock& clock,
                                                   const std::string& name);

// IRQL and preemption.
KIRQL irql();
void setIrql(KIRQL v);
// Delivers what the current IRQL allows: interrupts above it, and DPCs when
// it is below DISPATCH_LEVEL.
void checkPreempt();
bool deliverOneInterrupt();
bool runOneDpc();
bool runOnePassiveWork();
// One of the three above, in that order: what the pump does before it looks
// at the clock.
bool runOneWork();
// Runs the clock's next timed event above every device level (as the clock
// interrupt would), then what the event let through; false when none.
bool runClockEvent(qvhw::Clock& clock);
// One unit of the pump: runOneWork(), or else runClockEvent().
bool pumpStep(qvhw::Clock& clock);
void irqLine(int line, bool asserted);

}  // namespace qvsim::kern
#pragma GCC visibility pop
