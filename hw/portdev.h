// A register window that the simulated machine maps at an I/O port range:
// byte reads and writes at offsets from the window's base.
#pragma once

#include <cstdint>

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

}  // namespace qvhw
