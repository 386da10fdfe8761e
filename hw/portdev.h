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
  // Length of the window in bytes; fixed for the device's life.
  virtual uint32_t windowSize() const = 0;
  virtual uint8_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint8_t value) = 0;
};

// An I/O port space: the register windows mapped into it. An address
// belongs to a window when it lies within both the mapped length and the
// device's own window; the first window mapped wins.
//
// A lookup runs at every register access of a driver, and a driver mostly
// talks to one window at a time: the window found last is tried first. Only
// a window that no earlier one overlaps is kept so, so that the first
// mapped still wins.
class PortSpace {
public:
  PortSpace() = default;
  PortSpace(const PortSpace&) = delete;
  PortSpace& operator=(const PortSpace&) = delete;

  void map(uint32_t base, uint32_t length, PortDevice* device) {
    uint32_t size = device->windowSize();
    Window w{base, length < size ? length : size, device, true};
    for (const Window& e : _windows)
      if (uint64_t(w.base) < uint64_t(e.base) + e.length && uint64_t(e.base) < uint64_t(w.base) + w.length)
        w.alone = false;
    _windows.push_back(w);
    _last = &_none;
  }
  void clear() {
    _windows.clear();
    _last = &_none;
  }
  // The device answering at `address` and the offset into its window; null
  // for an unclaimed address.
  PortDevice* find(uintptr_t address, uint32_t* offset) {
    Hit h = at(address);
    *offset = h.offset;
    return h.device;
  }
  struct Hit {
    PortDevice* device;  // null: unclaimed
    uint32_t offset;
  };
  Hit at(uintptr_t address) {
    uintptr_t off = address - _last->base;  // wraps below the base
    if (off < _last->length) return {_last->device, static_cast<uint32_t>(off)};
    uint32_t o = 0;
    PortDevice* d = walk(address, &o);
    return {d, o};
  }

private:
  struct Window {
    uint32_t base;
    uint32_t length;  // the mapped length, cut to the device's window
    PortDevice* device;
    bool alone;  // overlaps no window mapped before it
  };

  PortDevice* walk(uintptr_t address, uint32_t* offset) {
    for (const Window& w : _windows) {
      if (address >= w.base && address - w.base < w.length) {
        if (w.alone) _last = &w;
        *offset = static_cast<uint32_t>(address - w.base);
        return w.device;
      }
    }
    return nullptr;
  }

  std::vector<Window> _windows;
  const Window _none{0, 0, nullptr, false};  // matches no address
  const Window* _last = &_none;
};

}  // namespace qvhw
