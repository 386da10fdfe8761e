// A register window that the simulated machine maps at an I/O port range:
// byte reads and writes at offsets from the window's base.
#pragma once

#include <cstdint>
#include <vector>

#include "clock.h"

namespace qvhw {

// One register access, as every register model logs it.
struct RegAccess {
  uint64_t seq;  // from the clock's shared sequence (Clock::nextSeq)
  Nanos time;
  bool write;
  uint8_t reg;
  uint8_t value;
};

class PortDevice {
public:
  virtual ~PortDevice();
  // Length of the window in bytes.
  virtual uint32_t windowSize() const = 0;
  virtual uint8_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint8_t value) = 0;
};

// An I/O port space: the register windows mapped into it. An address
// belongs to a window when it lies within both the mapped length and the
// device's own window; the first window mapped wins.
class PortSpace {
public:
  void map(uint32_t base, uint32_t length, PortDevice* device) {
    _windows.push_back({base, length, device});
  }
  void clear() { _windows.clear(); }
  // The device answering at `address` and the offset into its window; null
  // for an unclaimed address.
  PortDevice* find(uintptr_t address, uint32_t* offset) const {
    for (const Window& w : _windows) {
      if (address >= w.base && address - w.base < w.length && address - w.base < w.device->windowSize()) {
        *offset = static_cast<uint32_t>(address - w.base);
        return w.device;
      }
    }
    return nullptr;
  }

private:
  struct Window {
    uint32_t base;
    uint32_t length;
    PortDevice* device;
  };
  std::vector<Window> _windows;
};

}  // namespace qvhw
