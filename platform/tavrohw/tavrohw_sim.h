// The TAVROHW stand-in: the one function the legacy API library imports
// from the maker's outside hardware-access library, and what tests read
// back from it. The real library's inner working is not modelled: the
// stand-in only records every value it is called with.
#pragma once

#include <cstdint>
#include <vector>

#include "wintypes.h"

// The imported function (ordinal 2 of TAVROHW on Windows): one 32-bit
// argument, the callee removes it; its result is not used.
extern "C" void WINAPI TavroHwReport(DWORD dwValue);

namespace qvtavrohw {

// Every value TavroHwReport was called with since the last clear, in order.
std::vector<uint32_t> reports();
void clearReports();

}  // namespace qvtavrohw
