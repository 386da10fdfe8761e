// Model of an instrument on the bus: an IEEE 488.1 device with a talk and
// listen address (and optional secondary address), a log of what it
// received, an output queue, a status byte with service request, records of
// the device commands it received, and knobs that make it misbehave.
//
// With IEEE 488.2 behaviour on (enable4882; the simulated machine's
// instruments have it) it also parses each received program message into
// units and acts on the common commands *IDN?, *RST, *CLS, *ESE, *ESE?,
// *ESR?, *SRE, *SRE?, *STB?, *OPC, *OPC?, *TRG, *WAI and *TST?; looks the
// other units up in its query table; keeps the status byte (device bits,
// MAV, ESB, RQS), the standard event status register with its enable
// register and the service request enable register; requests service when
// the summary of the status byte and the service request enable becomes
// true (a serial poll takes the request; the next one needs a new reason);
// takes a reading from its reading source on GET and *TRG; clears input,
// output and pending answers on device clear; and reports command errors
// (an unknown or malformed unit), execution errors (a parameter out of
// range) and query errors (a new message before the answer was read, or a
// talk addressing with nothing to say) in the event status register.
//
// Not modelled (IEEE 488.2): the error/event queue and SYST:ERR?, *PSC,
// *SAV/*RCL, *PRE and the parallel poll enable register (the instrument
// gives no parallel poll response), *DDT, *PUD, *CAL?, *LRN?, *OPT?,
// overlapped commands (every operation ends when its message ends, or when
// its answer is ready), the input buffer limit and DEADLOCK, RQC and URQ,
// and the header path rule of compound headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bus.h"
#include "device488.h"
#include "ieee4882.h"

namespace qvhw {

class Instrument : public BusNode {
public:
  // One received byte (commands too).
  struct RxByte {
    uint64_t seq;
    uint8_t byte;
    bool atn;
    bool eoi;
  };
  // One device command or serial poll, in order.
  struct Record {
    uint64_t seq;
    DevEvent what;  // SDC, DCL, GET, GTL, LLO, PPC, PPE, PPD, PPU, TCT, SPE, SPD
    uint8_t arg;    // the command byte
  };
  // Turns a complete received message into an answer: the hook may call
  // queueOutput(). `msg` holds the data bytes without the end marker's EOI
  // (an EOS byte that ended it is included).
  using Handler = std::function<void(Instrument& self, std::string_view msg)>;

  Instrument(Bus& bus, int primary, int secondary = -1, std::string name = "");
  ~Instrument() override;

  int primary() const { return _dev.addressing().primary[0].pad; }
  int secondary() const { return _dev.addressing().secondary; }
  void setAddress(int primary, int secondary = -1);

  // Output: bytes for the controller to read. The last byte goes with EOI
  // when `eoi`; `eos` (0-255) is appended as a final byte when not -1.
  void queueOutput(std::string_view data, bool eoi = true, int eos = -1);
  std::size_t outputPending() const { return _out.size(); }
  void clearOutput();

  // Input message end: EOI always ends a message; `eos` (or -1) also does.
  void setInputEos(int eos) { _inEos = eos; }
  void onMessage(Handler h) { _handler = std::move(h); }
  // The query table. Without IEEE 488.2 behaviour: every message equal to
  // `query` (after the end byte is stripped) is answered with `reply` as it
  // stands, ended with EOI. With it: every program message unit equal to
  // `query` (headers in any case, a leading ':' ignored) answers `reply` as
  // its response (units of one message joined by ';', the response ended
  // with a line feed and EOI); an empty reply accepts a command silently.
  // Units that neither the table nor the common commands know are command
  // errors, unless a handler is installed (it is then left to the handler).
  void answer(std::string query, std::string reply);

  // IEEE 488.2 behaviour.
  struct Config4882 {
    std::string idn;  // the answer to *IDN? (empty: "QVSIM,INSTRUMENT,0,0")
    uint8_t sre = 0;  // service request enable at power on
    uint8_t ese = 0;  // standard event status enable at power on
    Nanos delay = 0;  // time from a message's end until its answer is ready
  };
  // Turns it on, in the power-on state (the event status register holds PON).
  void enable4882(Config4882 c);
  bool is4882() const { return _is4882; }
  const Config4882& config4882() const { return _cfg; }
  // Readings that GET and *TRG take in turn (the list starts over after its
  // last one and at *RST). A source function replaces the list.
  void setReadings(std::vector<std::string> readings);
  void setReadingSource(std::function<std::string()> source) { _readingSource = std::move(source); }
  // Takes a reading as GET does (nothing without a reading source).
  void trigger();
  // Standard event status register and the enable registers.
  uint8_t eventStatus() const { return _esr; }
  uint8_t eventStatusEnable() const { return _ese; }
  uint8_t serviceRequestEnable() const { return _sre; }
  // A device event: sets bits of the event status register (e.g. DDE).
  void raiseEvent(uint8_t esrBits);

  // Knobs.
  // After n more data bytes received, stop accepting (NRFD held); -1: never.
  void stallListenAfter(int64_t n) {
    _stallRx = n;
    knobChanged();
  }
  // After n more data bytes sent, stop talking; -1: never.
  void stallTalkAfter(int64_t n) {
    _stallTx = n;
    knobChanged();
  }
  void setNeverReady(bool on) {
    _neverReady = on;
    knobChanged();
  }
  // Never accepts command bytes: holds NRFD while ATN is asserted.
  void setRejectCommands(bool on) {
    _rejectCmd = on;
    knobChanged();
  }
  // Holds SRQ asserted whatever its status byte says (a device whose serial
  // poll never shows the request).
  void setSrqStuck(bool on) {
    _srqStuck = on;
    knobChanged();
  }
  void setPowered(bool on);

  // Status byte. requestService sets the byte with rsv and asserts SRQ until a
  // serial poll takes the byte (then rsv and SRQ clear). With IEEE 488.2
  // behaviour these are the device bits: MAV and ESB are added to them, and
  // *CLS clears them and withdraws a request nobody polled.
  void setStatusByte(uint8_t stb);
  void requestService(uint8_t stb);
  // The byte a serial poll sends now (with RQS).
  uint8_t statusByte() const { return statusBits() | (_rsv ? s4882::RQS : 0); }
  bool isRequestingService() const { return _rsv; }

  // State.
  bool isRemote() const { return _dev.rem(); }
  bool isLockout() const { return _dev.lok(); }
  bool isTalker() const { return _dev.ta(); }
  bool isListenerAddressed() const { return _dev.la(); }
  const Device488& device() const { return _dev; }

  // Logs.
  const std::vector<RxByte>& received() const { return _rx; }
  // Data bytes received (no commands).
  std::string dataReceived() const;
  // Complete messages received, in order.
  const std::vector<std::string>& messages() const { return _messages; }
  const std::vector<Record>& records() const { return _records; }
  std::size_t count(DevEvent e) const;
  // Bytes this instrument put on the bus, with EOI flags.
  const std::vector<RxByte>& sentLog() const { return _tx; }
  void clearLogs();
  void setLogging(bool on) { _fLog = on; }

  // BusNode.
  const char* nodeName() const override { return _name.c_str(); }
  bool isPowered() const override { return _powered; }
  bool isListener() const override { return _dev.la(); }
  bool isReady(bool atn) const override;
  bool receive(uint8_t b, bool atn, bool eoi) override;
  void sent() override;
  void withdrawn() override;
  void linesChanged(uint8_t before, uint8_t after) override;

private:
  struct OutByte {
    uint8_t b;
    bool eoi;
  };
  void update();
  void knobChanged();
  void trySend();
  void endMessage();
  void logReceived(uint8_t b, bool atn, bool eoi);
  bool receiveOther(uint8_t b, bool atn, bool eoi);
  void deviceClear();
  bool spas() const;
  bool tacs() const;
  // IEEE 488.2.
  uint8_t statusBits() const;
  bool mss() const { return (statusBits() & _sre & ~s4882::RQS) != 0; }
  void powerOn4882();
  void execute(std::string_view msg);
  bool common(const ProgramUnit& u, std::string* response, bool* hasResponse);
  bool hasReadings() const { return _readingSource || !_readings.empty(); }
  bool setRegister(const ProgramUnit& u, uint8_t* reg, uint8_t mask);
  std::string takeReading();
  void respond(std::string response, bool opc);
  static void responseReady(void* self);
  void cancelResponse();

  Bus& _bus;
  std::string _name;
  Device488 _dev;
  bool _powered = true;

  std::deque<OutByte> _out;
  std::string _in;
  int _inEos = '\n';
  Handler _handler;
  struct Answer {
    std::string query, reply;
    std::string key;  // the query as a program message unit's key
  };
  std::vector<Answer> _answers;

  int64_t _stallRx = -1, _stallTx = -1;
  bool _neverReady = false;
  bool _rejectCmd = false;

  uint8_t _stb = 0;
  bool _rsv = false;
  bool _srqStuck = false;

  // IEEE 488.2 state.
  bool _is4882 = false;
  Config4882 _cfg;
  uint8_t _esr = 0, _ese = 0, _sre = 0;
  bool _mss = false;       // the summary at the last update (edges request)
  bool _tacsSeen = false;  // talker active at the last update
  std::vector<std::string> _readings;
  std::size_t _iReading = 0;
  std::function<std::string()> _readingSource;
  // Answers waiting for the response delay: response messages, and whether
  // *OPC completes with them.
  std::vector<std::string> _pendingOut;
  bool _pendingOpc = false;
  Clock::EventId _evResponse = 0;

  bool _inFlight = false;
  bool _inFlightStb = false;
  bool _inFlightRqs = false;

  bool _fLog = true;
  std::vector<RxByte> _rx;
  std::vector<RxByte> _tx;
  std::vector<std::string> _messages;
  std::vector<Record> _records;
};

}  // namespace qvhw
