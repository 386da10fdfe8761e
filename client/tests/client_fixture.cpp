/*
 * Builds the simulated machine the client tests run on and reads back what went over its buses.
 * The boot functions describe two cards and reboot the machine. The quiet variant switches off
 * card 0's model logs after booting, so it depends on that boot having run. busCommands and
 * busData split one bus log by the ATN flag, and both see everything since the last clearBusLog.
 * Board opens a client through the device string and pulses IFC, sending its trace to a stream
 * that is emptied after the opening.
 */
#include "client_fixture.h"

#include <stdexcept>

#include "bus.h"
#include "chip7210.h"

namespace clienttest {

void bootClientMachine() {
    qvsim::CardDesc qc22;
    qc22.name = "PCI\\VEN_5641&DEV_0000\\0";
    qc22.cardType = 0;
    qc22.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0000";
    qc22.bus = qvsim::BusKind::Pci;
    qc22.chip = "qc22";
    qc22.ports = {{0x8000, 0x4000}, {0xE000, 0x20}};
    qc22.chipWindow = 1;
    qc22.irq = 5;
    // Each entry starts with the primary address. The instrument at 6 carries 2 in the second
    // field, and only the first has an identification string.
    qc22.instruments = {
        {1, -1, "ACME,METER,1,1.0"}, {2, -1, ""}, {3, -1, ""}, {4, -1, ""}, {5, -1, ""}, {6, 2, ""}};

    qvsim::CardDesc nec;
    nec.name = "ISAPNP\\QV0002\\1";
    nec.cardType = 2;
    nec.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0001";
    nec.bus = qvsim::BusKind::Isa;
    nec.chip = "7210";
    nec.ports = {{0x2E0, 8}};
    nec.irq = 6;
    nec.levelSensitive = false;
    nec.shared = false;
    nec.instruments = {{1, -1, ""}};

    qvsim::MachineDesc d;
    d.cards = {qc22, nec};
    d.driverPath = {QV_BUSKERN_DIR};
    qvsim::rebootMachine(d).setModelLogging(true);  // the tests read the bus log
}

void bootClientMachineQuiet() {
    bootClientMachine();
    qvsim::Card& card = qvsim::machine().card(0);
    card.chip->setLogging(false);
    card.bus->setLogging(false);
    for (qvhw::Instrument* p : card.instruments)
        p->setLogging(false);
}

std::string deviceString(int n) { return "kernel:\\\\.\\QVGPIB_LCL_" + std::to_string(n); }

// Linear search by primary address. It throws when nothing matches, so a wrong pad stops the test
// with a clear message.
qvhw::Instrument& instrument(size_t card, int pad) {
    for (qvhw::Instrument* p : qvsim::machine().card(card).instruments)
        if (p->primary() == pad)
            return *p;
    throw std::runtime_error("no instrument at " + std::to_string(pad));
}

std::vector<uint8_t> busCommands(size_t card) {
    std::vector<uint8_t> v;
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(card).bus->log())
        if (e.kind == qvhw::BusLogEntry::BYTE && e.atn)
            v.push_back(e.byte);
    return v;
}

std::string busData(size_t card) {
    std::string s;
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(card).bus->log())
        if (e.kind == qvhw::BusLogEntry::BYTE && !e.atn)
            s.push_back(static_cast<char>(e.byte));
    return s;
}

void clearBusLog(size_t card) { qvsim::machine().card(card).bus->clearLog(); }

// The expectations report failures without stopping construction; only a missing client throws.
// The trace is cleared after the IFC so tests see only their own calls.
Board::Board(int n, bool fOpen) {
    BusClientCreator bcc(deviceString(n).c_str());
    EXPECT_TRUE(bcc.isGood()) << bcc;
    pbc.reset(bcc.release());
    if (!pbc)
        throw std::runtime_error("no client");
    pbc->setTrace(&trace, 1);
    if (fOpen) {
        pbc->open(true, BusAddr(0));
        EXPECT_TRUE(pbc->isGood()) << *pbc;
        EXPECT_TRUE(pbc->isOpen());
        // As system controller: take charge of the bus.
        pbc->sendIFC();
        EXPECT_TRUE(pbc->isGood()) << *pbc;
        trace.str("");
    }
}

std::vector<uint8_t> bytes(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    for (int i : l)
        v.push_back(static_cast<uint8_t>(i));
    return v;
}

}  // namespace clienttest
