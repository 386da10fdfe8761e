// The unit classes on the simulated PC: the bus client's test machine (card
// 0 with instruments at 1 to 5 and at 6 with secondary address 2; card 1
// with an instrument at 1), a board built as its board slot builds it (a
// client from the creator, then the board on that client, the call log's
// stream given to both) and device entries bound to it.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus.h"
#include "client_fixture.h"
#include "ifis.h"

namespace apitest {

using clienttest::busCommands;
using clienttest::busData;
using clienttest::bytes;
using clienttest::clearBusLog;
using clienttest::instrument;

// The data bytes that an instrument received, with an <END> after each
// byte that came with EOI.
inline std::string withEoi(const qvhw::Instrument& in) {
    std::string s;
    for (const auto& r : in.received()) {
        if (!r.atn) {
            s += static_cast<char>(r.byte);
            if (r.eoi) {
                s += "<END>";
            }
        }
    }
    return s;
}

class Units : public ::testing::Test {
protected:
    void SetUp() override {
        clienttest::bootClientMachine();
        openBoard(0);
    }
    void TearDown() override {
        for (IfDev& d : dev) {
            d.unbind();
        }
        board.reset();
        client.reset();
        qvwin32::clearFaults();
    }

    // Board n as its slot opens it; its trace and its client's go to log.
    void openBoard(int n) {
        for (IfDev& d : dev) {
            d.unbind();
        }
        board.reset();
        BusClientCreator bcc(clienttest::deviceString(n).c_str());
        ASSERT_TRUE(bcc.isGood()) << bcc;
        client.reset(bcc.release());
        board = std::make_unique<IfBoard>(client.get());
        board->attachLog(&log);
    }

    // Device entry i at pad (and MSA byte sad) on the board.
    IfDev& device(int i, int pad, int sad = 0) {
        dev[i].bind(board.get(), 0);
        dev[i].setPad(pad);
        dev[i].setSad(sad);
        return dev[i];
    }

    // The client's trace lines that begin with the word w ("open", "close").
    int traced(const std::string& w) const {
        std::istringstream in(log.str());
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("gc " + w, 0) == 0) {
                ++n;
            }
        }
        return n;
    }

    // IFC pulses on card 0's bus since the last clear of its log.
    static int ifcPulses() {
        int n = 0;
        bool fWas = false;
        for (const qvhw::BusLogEntry& e : qvsim::machine().card(0).bus->log()) {
            if (e.kind == qvhw::BusLogEntry::LINES) {
                const bool fIfc = (e.byte & qvhw::L_IFC) != 0;
                n += fIfc && !fWas;
                fWas = fIfc;
            }
        }
        return n;
    }
    static bool renAsserted() { return qvsim::machine().card(0).bus->isAsserted(qvhw::L_REN); }

    std::ostringstream log;
    std::unique_ptr<BusClient> client;
    std::unique_ptr<IfBoard> board;
    IfDev dev[4];
};

}  // namespace apitest
