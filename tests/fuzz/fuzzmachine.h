// What the fuzzed programs share: the simulated machine under them (the
// default machine, booted once per process, with quiet models), the checks
// between two inputs, and the protocols with their wire form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv.h"
#include "ktest.h"

namespace qvfuzz {

// The device of the default machine's USB adapter (its third card).
inline const char* fuzzUsbDevice() { return "QVGPIB_LCL_2"; }

// QV_FUZZ_TRACE set: the runs print each operation (to find where a
// reproducer stops).
bool fuzzTrace();

// Before an input: empty debug and port logs, instruments powered anew, so
// that an input does the same whatever ran before it.
void startInput();
// After an input that closed everything: the processor at PASSIVE_LEVEL, no
// buffer mapping left, the pool as it was at `base`. "" when all hold.
std::string endInput(const qvsim::ktest::PoolStats& base);

// The protocols by number: 0 controller ("gco"), 1 device ("gdi"), 2 test
// ("gti").
const QVdepKiv100::KivProto& protoOf(int i);
// The control's wire form in protocol i; empty when the protocol cannot
// write it.
std::vector<uint8_t> wireOf(int i, const QVdepKiv100::KivControl& uc);

}  // namespace qvfuzz
