// The bus client on the simulated PC: a machine with a QC22 card (bus line
// sensing) and a plain uPD7210 card (none), instruments on their buses, the
// kernel driver from the build tree, and helpers to read what went over a
// bus.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gu_c.h"
#include "instrument.h"
#include "machine.h"
#include "win32sim.h"

namespace clienttest {

using namespace QVdepGpib100;
using QVdepHivro100::Failable;
using QVdepKiv100::Time;

// Card 0 (QC22): instruments at 1, 2, 3, 4, 5 and 6 with secondary 2.
// Card 1 (uPD7210): an instrument at 1.
void bootClientMachine();
// The same machine with the models' access logs off: the logs are for
// assertions, a benchmark measures the path without them.
void bootClientMachineQuiet();

// "kernel:\\.\QVGPIB_LCL_<n>"
std::string deviceString(int n);

qvhw::Instrument& instrument(size_t card, int pad);

// Command bytes (sent with ATN) on the card's bus since the last clear.
std::vector<uint8_t> busCommands(size_t card = 0);
// Data bytes (without ATN).
std::string busData(size_t card = 0);
void clearBusLog(size_t card = 0);

// A client of card n, opened as system controller with address 0 and in
// charge after an IFC pulse; its trace goes to `trace`.
struct Board {
    explicit Board(int n = 0, bool fOpen = true);
    BusClient* operator->() { return pbc.get(); }
    BusClient& operator*() { return *pbc; }
    std::unique_ptr<BusClient> pbc;
    std::ostringstream trace;
};

// Bytes as a vector, for comparisons with busCommands.
std::vector<uint8_t> bytes(std::initializer_list<int> l);

const Time c_tmo(10, 0);

// Boots the machine before every test; faults and hooks are cleared after.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { bootClientMachine(); }
    void TearDown() override { qvwin32::clearFaults(); }
};

}  // namespace clienttest
