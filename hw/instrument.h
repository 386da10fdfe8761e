// Model of an instrument on the bus: an IEEE 488.1 device with a talk and
// listen address (and optional secondary address), a log of what it
// received, an output queue, a status byte with service request, records of
// the device commands it received, and knobs that make it misbehave.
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
  void clearOutput() { _out.clear(); }

  // Input message end: EOI always ends a message; `eos` (or -1) also does.
  void setInputEos(int eos) { _inEos = eos; }
  void onMessage(Handler h) { _handler = std::move(h); }
  // Answers every message equal to `query` (after the end byte is stripped)
  // with `answer`, ended with EOI; others are left to the handler.
  void answer(std::string query, std::string reply);

  // Knobs.
  // After n more data bytes received, stop accepting (NRFD held); -1: never.
  void stallListenAfter(int64_t n) { _stallRx = n; knobChanged(); }
  // After n more data bytes sent, stop talking; -1: never.
  void stallTalkAfter(int64_t n) { _stallTx = n; knobChanged(); }
  void setNeverReady(bool on) { _neverReady = on; knobChanged(); }
  // Never accepts command bytes: holds NRFD while ATN is asserted.
  void setRejectCommands(bool on) { _rejectCmd = on; knobChanged(); }
  void setPowered(bool on);

  // Status byte. requestService sets the byte with rsv and asserts SRQ until a
  // serial poll takes the byte (then rsv and SRQ clear).
  void setStatusByte(uint8_t stb) { _stb = stb & 0xBF; }
  void requestService(uint8_t stb);
  uint8_t statusByte() const { return _stb | (_rsv ? 0x40 : 0); }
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
  void deviceClear();
  bool spas() const;

  Bus& _bus;
  std::string _name;
  Device488 _dev;
  bool _powered = true;

  std::deque<OutByte> _out;
  std::string _in;
  int _inEos = '\n';
  Handler _handler;
  std::vector<std::pair<std::string, std::string>> _answers;

  int64_t _stallRx = -1, _stallTx = -1;
  bool _neverReady = false;
  bool _rejectCmd = false;

  uint8_t _stb = 0;
  bool _rsv = false;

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
