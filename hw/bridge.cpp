/*
 * A byte register file that stores writes inside its window, answers 0xFF beyond it, and logs
 * every access in order; writesText turns the logged writes into text.
 */
#include "bridge.h"

#include <cstdio>

namespace qvhw {

PortDevice::~PortDevice() = default;

AmccBridge::AmccBridge(Clock* clock) : _clock(clock) {}

void AmccBridge::record(bool w, uint32_t off, uint8_t v) {
  // Without a clock, sequence numbers come from the bridge's own counter, starting at 1, and times
  // are 0.
  uint64_t seq = _clock ? _clock->nextSeq() : ++_seq;
  _log.push_back(RegAccess{seq, _clock ? _clock->now() : 0, w, static_cast<uint8_t>(off), v});
}

uint8_t AmccBridge::read(uint32_t offset) {
  uint8_t v = offset < kWindow ? _regs[offset] : 0xFF;
  record(false, offset, v);
  return v;
}

void AmccBridge::write(uint32_t offset, uint8_t value) {
  if (offset < kWindow) _regs[offset] = value;
  record(true, offset, value);
}

std::string AmccBridge::writesText() const {
  std::string s;
  char buf[16];
  for (const RegAccess& a : _log) {
    if (!a.write) continue;
    // Writing 0x87 at offset 0x60 gives "W60=87".
    std::snprintf(buf, sizeof buf, "W%X=%02X\n", a.reg, a.value);
    s += buf;
  }
  return s;
}

}  // namespace qvhw
