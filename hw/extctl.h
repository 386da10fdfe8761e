// An external controller on the bus: drives IFC and REN, sends command
// bytes, writes and reads data, and conducts serial polls, so that a card
// acting as a device can be driven. It has its own bus address and, like a
// real controller, is addressed by its own command bytes. Addressed to talk,
// it takes control offered by TCT once the controller in charge releases ATN.
//
// Operations start at once and complete as the clock runs. The blocking
// forms run the machine through the pump (by default Clock::runNext) until
// the operation ends or the virtual time limit passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus.h"
#include "device488.h"

namespace qvhw {

class ExternalController : public BusNode {
public:
  ExternalController(Bus& bus, int address = 0, std::string name = "extctl");
  ~ExternalController() override;

  int address() const { return _address; }
  // Runs the machine one step; false when nothing is left to run.
  void setPump(std::function<bool()> pump) { _pump = std::move(pump); }
  // Virtual time after which a blocking operation gives up (default 1 s).
  void setTimeLimit(Nanos t) { _limit = t; }

  // System controller functions.
  // Asserts IFC (the controller becomes controller in charge, every node is
  // unaddressed), runs the clock for `pulse`, releases IFC.
  void ifc(Nanos pulse = 100 * kUs);
  void setIfc(bool on);
  void setRen(bool on);

  // Controller in charge: take control (assert ATN) / go to standby (after
  // TCT to another device's talk address, control goes with ATN).
  void takeControl();
  void goToStandby();
  bool isCic() const { return _cic; }
  // Times it took control passed to it (TCT).
  int controlReceived() const { return _cControlIn; }

  // Blocking operations; each returns whether it completed in time.
  // Sends command bytes with ATN (taking control first).
  bool command(const std::vector<uint8_t>& bytes);
  // Sends data bytes as talker (goes to standby; it must be addressed to
  // talk by its own command bytes); EOI with the last byte when `eoi`.
  bool write(std::string_view data, bool eoi = true);
  // Reads as listener until EOI, the byte `eos` (when not -1) or `max`
  // bytes; `out` receives the bytes. ATN stays false afterwards.
  bool read(std::string& out, std::size_t max, int eos = -1, bool* endedOnEoi = nullptr);
  // Serial poll of the device at `pad` (and `sad`, or -1): UNL, own MLA, SPE,
  // TAD [SAD], read one byte, SPD, UNT. Returns -1 when it failed.
  int serialPoll(int pad, int sad = -1);
  // Builds the usual addressing: UNL, UNT, listener(s) and talker.
  static std::vector<uint8_t> address(int talker, const std::vector<int>& listeners);

  // Non-blocking forms: start, then poll done().
  void startCommand(const std::vector<uint8_t>& bytes);
  void startWrite(std::string_view data, bool eoi);
  void startRead(std::size_t max, int eos);
  bool done() const { return _op == Op::NONE; }
  // Bytes received by the last read, and whether it ended on EOI.
  const std::string& readData() const { return _rdData; }
  bool readEndedOnEoi() const { return _rdEoi; }

  bool isTalker() const { return _dev.ta(); }
  bool isListenerAddressed() const { return _dev.la(); }
  // Bytes received while listening (with ATN false), all reads together.
  const std::vector<uint8_t>& receivedLog() const { return _rxLog; }

  // BusNode.
  const char* nodeName() const override { return _name.c_str(); }
  bool isListener() const override { return _dev.la(); }
  bool isReady(bool atn) const override;
  bool receive(uint8_t b, bool atn, bool eoi) override;
  void sent() override;
  void withdrawn() override;
  void linesChanged(uint8_t before, uint8_t after) override;

private:
  enum class Op { NONE, CMD, WRITE, READ };
  bool wait();
  bool finish();
  static void takeControlPassed(void* self);
  void next();

  Bus& _bus;
  int _address;
  std::string _name;
  Device488 _dev;
  std::function<bool()> _pump;
  Nanos _limit = kSec;

  bool _cic = false;
  bool _tctSeen = false;  // TCT while addressed to talk: control on ATN false
  bool _passing = false;  // TCT sent to another talker: idle on ATN false
  int _cControlIn = 0;
  Clock::EventId _evControl = 0;
  Op _op = Op::NONE;
  std::vector<uint8_t> _bytes;
  std::size_t _pos = 0;
  bool _eoiLast = false;
  bool _inFlight = false;
  std::size_t _rdMax = 0;
  int _rdEos = -1;
  std::string _rdData;
  bool _rdEoi = false;
  std::vector<uint8_t> _rxLog;
};

}  // namespace qvhw
