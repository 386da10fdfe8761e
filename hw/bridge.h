// The AMCC S5920 PCI bridge's register window on the BUS-PCI (AMCC) card:
// a plain byte register file that keeps what the driver writes and logs
// every access, so that tests can check how the driver configured it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clock.h"
#include "portdev.h"

namespace qvhw {

class AmccBridge : public PortDevice {
public:
  static constexpr uint32_t kWindow = 0x80;

  // The clock (optional) gives the log its sequence numbers and times.
  explicit AmccBridge(Clock* clock = nullptr);

  uint32_t windowSize() const override { return kWindow; }
  // Reads give the last value written (0 at start); offsets beyond the
  // window read 0xFF and are logged.
  uint8_t read(uint32_t offset) override;
  void write(uint32_t offset, uint8_t value) override;

  uint8_t reg(uint32_t offset) const { return offset < kWindow ? _regs[offset] : 0xFF; }
  const std::vector<RegAccess>& accessLog() const { return _log; }
  void clearAccessLog() { _log.clear(); }
  // The writes as text, one per line: "W60=87".
  std::string writesText() const;

private:
  void record(bool w, uint32_t off, uint8_t v);

  Clock* _clock;
  uint64_t _seq = 0;
  uint8_t _regs[kWindow] = {};
  std::vector<RegAccess> _log;
};

}  // namespace qvhw
