// Instruments with IEEE 488.2 behaviour, driven by the external controller:
// common commands, the query table, the status byte and service requests,
// device clear, triggers and readings, and the errors a controller sees.
#include <gtest/gtest.h>

#include "extctl.h"
#include "ieee4882.h"
#include "instrument.h"

using namespace qvhw;

namespace {

constexpr const char* kIdn = "VARNOK,DMM-6500,100001,1.02";

struct Bench {
  Clock clock;
  Bus bus{clock};
  ExternalController ctl{bus, 0};
  Instrument dev{bus, 5};
  explicit Bench(Instrument::Config4882 c = {kIdn}) {
    dev.answer("MEAS:VOLT?", "+1.234E+00");
    dev.answer("CONF:VOLT", "");
    dev.enable4882(c);
    ctl.ifc();
    ctl.setRen(true);
  }
  bool write(const std::string& s) { return ctl.command(ExternalController::address(0, {5})) && ctl.write(s); }
  // The instrument's answer; "" when it had none to give.
  std::string read() {
    std::string s;
    if (!ctl.command(ExternalController::address(5, {0}))) return "<no command>";
    bool eoi = false;
    if (!ctl.read(s, 1000, -1, &eoi)) return s.empty() ? "" : s + "<no end>";
    return eoi ? s : s + "<no EOI>";
  }
  std::string ask(const std::string& s) { return write(s) ? read() : "<not written>"; }
  bool srq() const { return bus.isAsserted(L_SRQ); }
};

}  // namespace

TEST(Ieee4882Syntax, ProgramMessagesSplitIntoUnits) {
  auto units = parseProgramMessage(" *rst ; :meas:volt? 10, 'a;b' ;;*ESE 16\n");
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].header, "*RST");
  EXPECT_TRUE(units[0].common);
  EXPECT_EQ(units[1].key(), "MEAS:VOLT? 10, 'a;b'");
  EXPECT_TRUE(units[1].query);
  EXPECT_FALSE(units[1].common);
  EXPECT_EQ(units[2].params, "16");
  for (const char* bad : {"*", "A*B", "*X:Y", "?", "MEAS?X", "VOLT \"open"})
    EXPECT_FALSE(parseProgramMessage(bad).at(0).valid) << bad;
  EXPECT_EQ(unitKey("meas:volt?"), unitKey(":MEAS:VOLT?"));
}

TEST(Ieee4882Syntax, NumericProgramData) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {{"16", 16},  {"+1.6E1", 16}, {" 36 ", 36},  {"#H24", 36}, {"#q44", 36}, {"#B100100", 36},
               {".5", 0.5}, {"-2", -2},     {"", {}},      {"1e", {}},   {"abc", {}},  {"#H", {}},
               {"#HG", {}}, {"#B102", {}},  {"1.2.3", {}}, {"+", {}}};
  for (const Case& c : cases)
    EXPECT_EQ(parseNumeric(c.text), c.value) << c.text;
}

TEST(Instrument4882, CommonCommandsAndTheQueryTable) {
  Bench b;
  struct Case {
    const char* message;
    const char* answer;
  } cases[] = {
      {"*ESR?\n", "128\n"},  // power on
      {"*ESR?\n", "0\n"},    // reading cleared it
      {"*IDN?\n", "VARNOK,DMM-6500,100001,1.02\n"},
      {"*ESE 36;*ESE?\n", "36\n"},
      {"*ESE #H11;*ESE?", "17\n"},  // EOI alone ends the message
      {"*SRE 255;*SRE?\n", "191\n"},
      {"*SRE 0;*OPC?;*TST?\n", "1;0\n"},
      {"meas:volt?\n", "+1.234E+00\n"},
      {"CONF:VOLT;*IDN?;:MEAS:VOLT?\n", "VARNOK,DMM-6500,100001,1.02;+1.234E+00\n"},
      {"*OPC;*WAI;*RST;*ESR?\n", "1\n"},
      {"*STB?\n", "0\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(b.ask(c.message), c.answer) << c.message;
  EXPECT_EQ(b.dev.eventStatus(), 0);
}

TEST(Instrument4882, ErrorsSetTheEventStatusRegister) {
  struct Case {
    const char* message;
    uint8_t esr;
    const char* answer;  // what a read finds afterwards
  } cases[] = {
      {"*FOO\n", s4882::CME, ""},
      {"VOLT 5\n", s4882::CME, ""},      // not in the table
      {"*FOO;*OPC?\n", s4882::CME, ""},  // a command error ends the message
      {"*IDN? 3\n", s4882::CME, ""},
      {"*ESE\n", s4882::CME, ""},
      {"*ESE x\n", s4882::CME, ""},
      {"*ESE 1,2\n", s4882::CME, ""},
      {"*TRG\n", s4882::CME, ""},               // no reading source
      {"*ESE 256;*OPC?\n", s4882::EXE, "1\n"},  // an execution error goes on
      {"*SRE -1\n", s4882::EXE, ""},
  };
  for (const Case& c : cases) {
    Bench b;
    ASSERT_EQ(b.ask("*ESR?\n"), "128\n");
    ASSERT_TRUE(b.write(c.message));
    EXPECT_EQ(b.dev.eventStatus(), c.esr) << c.message;
    std::string rest = b.read();
    EXPECT_EQ(rest, c.answer) << c.message;
  }
}

TEST(Instrument4882, QueryErrorsAController) {
  // Addressed to talk with nothing to say: "unterminated".
  {
    Bench b;
    ASSERT_EQ(b.ask("*CLS\n"), "");
    EXPECT_EQ(b.dev.eventStatus(), s4882::QYE);
  }
  // A new message before the answer was read: "interrupted"; the old
  // answer is gone.
  {
    Bench b;
    ASSERT_TRUE(b.write("*CLS;*IDN?\n"));
    EXPECT_EQ(b.dev.outputPending(), strlen(kIdn) + 1);
    EXPECT_EQ(b.ask("*OPC?\n"), "1\n");
    EXPECT_EQ(b.dev.eventStatus(), s4882::QYE);
  }
  // Reading an answer to its end and reading again is no error.
  {
    Bench b;
    ASSERT_EQ(b.ask("*CLS;*OPC?\n"), "1\n");
    EXPECT_EQ(b.dev.eventStatus(), 0);
  }
}

TEST(Instrument4882, ServiceRequestOnMessageAvailable) {
  Bench b(Instrument::Config4882{kIdn, s4882::MAV, 0, 5 * kMs});
  ASSERT_TRUE(b.write("*CLS;MEAS:VOLT?\n"));
  EXPECT_FALSE(b.srq());  // the answer takes 5 ms
  b.clock.runFor(4 * kMs);
  EXPECT_FALSE(b.srq());
  b.clock.runFor(1 * kMs);
  EXPECT_TRUE(b.srq());
  EXPECT_EQ(b.ctl.serialPoll(5), s4882::MAV | s4882::RQS);
  EXPECT_FALSE(b.srq());
  // Polled again: the summary still holds but asks for nothing new.
  EXPECT_EQ(b.ctl.serialPoll(5), s4882::MAV);
  EXPECT_FALSE(b.srq());
  EXPECT_EQ(b.read(), "+1.234E+00\n");
  EXPECT_EQ(b.ctl.serialPoll(5), 0);
  // The next answer is a new reason for service; *STB? shows the summary
  // (MSS) where the poll shows RQS, and reading the answer withdraws an
  // unpolled request.
  ASSERT_TRUE(b.write("*STB?\n"));
  b.clock.runFor(5 * kMs);
  EXPECT_TRUE(b.srq());
  EXPECT_EQ(b.read(), "0\n");
  EXPECT_FALSE(b.srq());
  EXPECT_FALSE(b.dev.isRequestingService());
}

TEST(Instrument4882, ServiceRequestOnAnEvent) {
  Bench b(Instrument::Config4882{kIdn, s4882::ESB, s4882::CME});
  EXPECT_FALSE(b.srq());  // PON is not enabled
  ASSERT_TRUE(b.write("*BAD\n"));
  EXPECT_TRUE(b.srq());
  EXPECT_EQ(b.ctl.serialPoll(5), s4882::ESB | s4882::RQS);
  EXPECT_EQ(b.ask("*STB?\n"), "96\n");   // ESB and the summary, MSS
  EXPECT_EQ(b.ask("*ESR?\n"), "160\n");  // CME and PON
  EXPECT_EQ(b.ctl.serialPoll(5), 0);
  // *CLS withdraws a request nobody polled.
  b.dev.raiseEvent(s4882::CME);
  EXPECT_TRUE(b.srq());
  ASSERT_TRUE(b.write("*CLS\n"));
  EXPECT_FALSE(b.srq());
  // Enabled at power on: PON requests service.
  b.dev.setPowered(false);
  b.dev.setPowered(true);
  EXPECT_FALSE(b.srq());
  Bench p(Instrument::Config4882{kIdn, s4882::ESB, s4882::PON});
  EXPECT_TRUE(p.srq());
  EXPECT_EQ(p.ctl.serialPoll(5), s4882::ESB | s4882::RQS);
}

TEST(Instrument4882, RequestServiceKeepsItsMeaning) {
  Bench b;
  b.dev.requestService(0x01);
  EXPECT_TRUE(b.srq());
  EXPECT_EQ(b.ctl.serialPoll(5), 0x41);
  EXPECT_FALSE(b.srq());
  EXPECT_EQ(b.ctl.serialPoll(5), 0x01);
  EXPECT_EQ(b.ask("*STB?\n"), "1\n");
  EXPECT_EQ(b.ask("*CLS;*STB?\n"), "0\n");
  // *CLS withdraws it too.
  b.dev.requestService(0x02);
  ASSERT_TRUE(b.write("*CLS\n"));
  EXPECT_FALSE(b.srq());
  // Device bits enabled in the service request enable register request
  // service when they appear; an explicit request stands even where the new
  // bits end the summary.
  ASSERT_TRUE(b.write("*SRE 1\n"));
  b.dev.setStatusByte(0x01);
  EXPECT_EQ(b.ctl.serialPoll(5), 0x41);
  b.dev.requestService(0x02);
  EXPECT_TRUE(b.srq());
  EXPECT_EQ(b.ctl.serialPoll(5), 0x42);
}

TEST(Instrument4882, DeviceClearEmptiesInputAndOutput) {
  for (uint8_t clear : {C_SDC, C_DCL}) {
    Bench b(Instrument::Config4882{kIdn, 0, 0, 1 * kMs});
    ASSERT_TRUE(b.write("*CLS;*ESE 8;*SRE 32\n"));
    auto clearIt = [&] { return b.ctl.command({C_UNL, C_LAD + 5, clear}); };
    // An answer waiting to be read.
    ASSERT_TRUE(b.write("*IDN?\n"));
    b.clock.runFor(1 * kMs);
    ASSERT_GT(b.dev.outputPending(), 0u);
    ASSERT_TRUE(clearIt());
    EXPECT_EQ(b.dev.outputPending(), 0u);
    // An answer being prepared.
    ASSERT_TRUE(b.write("MEAS:VOLT?\n"));
    ASSERT_TRUE(clearIt());
    b.clock.runFor(2 * kMs);
    EXPECT_EQ(b.dev.outputPending(), 0u);
    // Half a message: the next message starts afresh.
    ASSERT_TRUE(b.ctl.command({C_UNL, C_LAD + 5}) && b.ctl.write("*OP", false));
    ASSERT_TRUE(clearIt());
    ASSERT_TRUE(b.write("C?\n"));
    EXPECT_EQ(b.dev.messages().back(), "C?\n");
    EXPECT_EQ(b.dev.count(clear == C_SDC ? DevEvent::SDC : DevEvent::DCL), 3u);
    // The status registers stay; nothing was interrupted.
    EXPECT_EQ(b.dev.eventStatus(), s4882::CME);
    EXPECT_EQ(b.ask("*ESE?;*SRE?\n"), "8;32\n");
  }
}

TEST(Instrument4882, TriggersTakeReadingsInTurn) {
  Bench b;
  b.dev.setReadings({"+1.0E+00", "+2.0E+00", "+3.0E+00"});
  ASSERT_TRUE(b.ctl.command({C_UNL, C_LAD + 5, C_GET}));
  EXPECT_EQ(b.read(), "+1.0E+00\n");
  EXPECT_EQ(b.ask("*TRG\n"), "+2.0E+00\n");
  EXPECT_EQ(b.ask("*TRG;*TRG;*TRG\n"), "+3.0E+00;+1.0E+00;+2.0E+00\n");
  EXPECT_EQ(b.ask("*RST;*TRG\n"), "+1.0E+00\n");
  int n = 0;
  b.dev.setReadingSource([&n] { return std::to_string(++n); });
  ASSERT_TRUE(b.ctl.command({C_UNL, C_LAD + 5, C_GET, C_GET}));
  EXPECT_EQ(b.read(), "1\n");  // each reading is one message
  EXPECT_EQ(b.read(), "2\n");
  EXPECT_EQ(b.dev.count(DevEvent::GET), 3u);
  // Without a reading source GET is only recorded.
  Bench none;
  ASSERT_TRUE(none.ctl.command({C_UNL, C_LAD + 5, C_GET}));
  EXPECT_EQ(none.dev.outputPending(), 0u);
  EXPECT_EQ(none.dev.count(DevEvent::GET), 1u);
}

TEST(Instrument4882, OperationCompleteWaitsForTheAnswer) {
  Bench b(Instrument::Config4882{kIdn, s4882::ESB, s4882::OPC, 2 * kMs});
  ASSERT_TRUE(b.write("*CLS;MEAS:VOLT?;*OPC\n"));
  EXPECT_EQ(b.dev.eventStatus(), 0);
  b.clock.runFor(2 * kMs);
  EXPECT_EQ(b.dev.eventStatus(), s4882::OPC);
  EXPECT_TRUE(b.srq());
  EXPECT_EQ(b.read(), "+1.234E+00\n");
}

// A delay that reaches past the clock's range never ends: the answer does
// not come round to the past and appear at once.
TEST(Instrument4882, TheLongestResponseDelayNeverEnds) {
  Bench b(Instrument::Config4882{kIdn, 0, 0, ~Nanos(0)});
  ASSERT_TRUE(b.write("MEAS:VOLT?\n"));
  b.clock.runFor(3600 * kSec);
  EXPECT_EQ(b.dev.outputPending(), 0u);
}

TEST(Instrument4882, HandlerTakesUnitsTheTableLacks) {
  Bench b;
  b.dev.onMessage([](Instrument& self, std::string_view msg) {
    if (msg == "SYST:ERR?\n") self.queueOutput("+0,\"No error\"\n");
  });
  ASSERT_TRUE(b.write("*CLS\n"));
  EXPECT_EQ(b.ask("SYST:ERR?\n"), "+0,\"No error\"\n");
  EXPECT_EQ(b.dev.eventStatus(), 0);
}

TEST(Instrument, StuckServiceRequest) {
  Clock clock;
  Bus bus{clock};
  ExternalController ctl{bus, 0};
  Instrument dev{bus, 5};
  ctl.ifc();
  dev.setSrqStuck(true);
  EXPECT_TRUE(bus.isAsserted(L_SRQ));
  EXPECT_EQ(ctl.serialPoll(5), 0);
  EXPECT_TRUE(bus.isAsserted(L_SRQ));
  dev.setSrqStuck(false);
  EXPECT_FALSE(bus.isAsserted(L_SRQ));
}

TEST(ExternalController, TakesControlPassedToIt) {
  Clock clock;
  Bus bus{clock};
  ExternalController first{bus, 0, "first"};
  ExternalController second{bus, 9, "second"};
  Instrument dev{bus, 5};
  first.ifc();
  ASSERT_TRUE(first.isCic());
  ASSERT_TRUE(first.command({C_UNL, C_TAD + 9, C_TCT}));
  EXPECT_FALSE(second.isCic());  // not while ATN is held
  EXPECT_EQ(dev.count(DevEvent::TCT), 0u);
  first.goToStandby();
  clock.runDue();
  EXPECT_TRUE(second.isCic());
  EXPECT_EQ(second.controlReceived(), 1);
  EXPECT_TRUE(bus.atn());
  ASSERT_TRUE(second.command({C_UNL, C_LAD + 5}));
  ASSERT_TRUE(second.write("x"));
  EXPECT_EQ(dev.dataReceived(), "x");
  // IFC from the system controller takes control back.
  first.ifc();
  EXPECT_FALSE(second.isCic());
  EXPECT_TRUE(first.isCic());
}
