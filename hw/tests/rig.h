// Register-level controller program for the hardware-model tests: drives a
// Chip7210 as a driver would (reset, IFC, commands, writes, reads), running
// the virtual clock while it waits for a status bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bus.h"
#include "chip7210.h"
#include "clock.h"

namespace qvhw::test {

using namespace r7210;

struct Rig {
  Clock clock;
  Bus bus{clock};
  Chip7210 chip;
  uint8_t sticky[3] = {0, 0, 0};  // bits seen in ISR1, ISR2 (index 1, 2)

  explicit Rig(int arch = ARCH_7210) : chip(bus, arch) {}

  uint8_t rd(uint32_t r) { return chip.read(r); }
  void wr(uint32_t r, uint8_t v) { chip.write(r, v); }
  void aux(uint8_t v) { wr(AUXMR, v); }
  // Reads ISR1 or ISR2, keeping its bits in `sticky` as a driver would.
  uint8_t isr(int n) {
    uint8_t v = rd(static_cast<uint32_t>(n));
    sticky[n] |= v;
    return v;
  }

  // Waits (running the clock) until `bit` of ISR1/ISR2 is seen; consumes it
  // when `consume`. At most `steps` events run.
  bool waitFor(int isr, uint8_t bit, bool consume = true, int steps = 1000) {
    for (int i = 0;; ++i) {
      sticky[isr] |= rd(static_cast<uint32_t>(isr));
      if (sticky[isr] & bit) {
        if (consume) sticky[isr] &= ~bit;
        return true;
      }
      if (i >= steps || !clock.runNext()) return false;
    }
  }

  // Chip reset and the usual controller set-up at primary address `pad`.
  void init(uint8_t pad = 0, uint8_t auxA = A_HLDA | A_REOS) {
    aux(AUX_CRST);
    wr(ADMR, 0x31);
    wr(ADR, pad);
    wr(ADR, 0xE0);
    aux(AR_ICR | 8);
    aux(AR_PPR | 0x10);
    aux(static_cast<uint8_t>(AR_A | auxA));
    aux(AR_E | 0);
    aux(AUX_PON);
  }

  void ifc() {
    aux(AUX_SIFC);
    clock.runFor(100 * kUs);
    aux(AUX_CIFC);
  }

  // Sends command bytes (taking control first); true when all went.
  bool cmd(const std::vector<uint8_t>& bytes) {
    if (rd(ADSR) & NATN) aux(AUX_TCA);
    for (uint8_t b : bytes) {
      if (!waitFor(2, CO)) return false;
      wr(CDOR, b);
    }
    return waitFor(2, CO, false);
  }

  // Writes data as talker (goes to standby); EOI with the last byte.
  bool write(const std::string& s, bool eoi = true) {
    aux(AUX_GTS);
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (!waitFor(1, DO)) return false;
      if (eoi && i + 1 == s.size()) aux(AUX_SEOI);
      wr(CDOR, static_cast<uint8_t>(s[i]));
    }
    return waitFor(1, DO, false);
  }

  // Reads as listener until END or `max` bytes; a held-off last byte stays held.
  std::string read(std::size_t max = 1000, bool* end = nullptr) {
    aux(AUX_GTS);
    std::string s;
    bool gotEnd = false;
    while (s.size() < max) {
      aux(AUX_FH);  // a byte held off stays held until we want the next
      if (!waitFor(1, DI)) break;
      s += static_cast<char>(rd(DIR));
      if (sticky[1] & END) {
        sticky[1] &= ~END;
        gotEnd = true;
        break;
      }
    }
    if (end) *end = gotEnd;
    return s;
  }
};

}  // namespace qvhw::test
