// The IEEE 488 bus: wired-OR control lines and a byte-level three-wire
// handshake with one byte in flight.
//
// Nodes (controller chips, instruments, the external controller) attach to
// one Bus. A source puts a byte on the bus with sendByte(); with ATN asserted
// every powered node except the source is an acceptor, without ATN only the
// addressed listeners are. The byte is delivered when every acceptor is
// ready (no NRFD), one handshake time after that; an acceptor may then hold
// NDAC (a device-clear or trigger hold-off) until it calls releaseNdac().
// An acceptor that released NRFD is committed to take the byte. A byte with
// no acceptor waits for ever; a change of ATN withdraws a byte that was sent
// in the other ATN state. Nodes must be destroyed before their bus, and the
// bus before its clock.
//
// Not modelled: parallel poll (ATN with EOI), timing within a byte's
// handshake, bus errors from two talkers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clock.h"

namespace qvhw {

// Line bits: the layout the package reports bus lines in.
enum Line : uint8_t {
  L_DAV = 0x01,
  L_NDAC = 0x02,
  L_NRFD = 0x04,
  L_IFC = 0x08,
  L_REN = 0x10,
  L_SRQ = 0x20,
  L_ATN = 0x40,
  L_EOI = 0x80,
  // The lines a node drives directly (the rest follow from the handshake).
  L_CONTROL = L_IFC | L_REN | L_SRQ | L_ATN | L_EOI,
};

class Bus;

class BusNode {
public:
  virtual ~BusNode();

  // Name for logs and failure messages.
  virtual const char* nodeName() const = 0;
  // Takes part in the bus at all (an unpowered or reset node drives nothing
  // and accepts nothing).
  virtual bool isPowered() const { return true; }
  // Accepts data bytes (ATN false): addressed as listener.
  virtual bool isListener() const = 0;
  // Ready for the next byte (NRFD released) in the given ATN state.
  virtual bool isReady(bool atn) const = 0;
  // Receives the byte. Returns true to hold NDAC: the handshake then waits
  // until the node calls Bus::releaseNdac(this).
  virtual bool receive(uint8_t b, bool atn, bool eoi) = 0;
  // As source: every acceptor took the byte.
  virtual void sent() {}
  // As source: the byte was withdrawn (ATN changed before it was taken).
  virtual void withdrawn() {}
  // A control line changed (lines in the Line layout, before and after).
  virtual void linesChanged(uint8_t before, uint8_t after) { (void)before, (void)after; }

private:
  friend class Bus;
  uint8_t _busLines = 0;  // control lines this node drives
};

struct BusLogEntry {
  enum Kind : uint8_t {
    BYTE,       // a byte accepted by every acceptor: byte, atn, eoi
    WITHDRAWN,  // a byte withdrawn by a change of ATN
    LINES,      // the control lines changed: byte = new control lines
  };
  uint64_t seq;
  Nanos time;
  Kind kind;
  uint8_t byte;
  bool atn;
  bool eoi;
  const BusNode* source;  // null for LINES
};

class Bus {
public:
  explicit Bus(Clock& clock);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  Clock& clock() { return _clock; }

  // Nodes in attach order; the order fixes who is told what first.
  void attach(BusNode* node);
  void detach(BusNode* node);

  // Time of one byte's handshake once every acceptor is ready (default 1 us).
  void setHandshakeTime(Nanos t) { _tHandshake = t; }
  Nanos handshakeTime() const { return _tHandshake; }

  // Wired-OR control lines: `node` asserts or releases `line` (L_CONTROL bits).
  void drive(BusNode* node, uint8_t lines, bool asserted);
  // The lines `node` itself drives.
  uint8_t drivenBy(const BusNode* node) const { return node->_busLines; }
  // All line states, including DAV, NRFD and NDAC, in the Line layout.
  uint8_t lines() const;
  bool isAsserted(uint8_t line) const { return (line & ~L_CONTROL) ? (lines() & line) != 0 : (_control & line) != 0; }
  bool atn() const { return (_control & L_ATN) != 0; }

  // Puts one byte on the bus (DAV) with the current ATN state; EOI travels
  // with it. False when a byte is already in flight.
  bool sendByte(BusNode* source, uint8_t b, bool eoi);
  bool isBusy() const { return _inFlight; }
  const BusNode* source() const { return _inFlight ? _src : nullptr; }
  // The source takes back its byte before anyone accepted it (reset, power
  // off); nobody is told.
  void abandon(BusNode* source);
  // A node became ready (released NRFD): look again.
  void readinessChanged() { evaluate(); }
  // A node's power or listener state changed other than by a command byte or
  // a line change (the bus sees those itself): look again.
  void acceptorsChanged() {
    ++_epoch;
    evaluate();
  }
  // An acceptor that held NDAC on the current byte lets it go.
  void releaseNdac(BusNode* node);

  // Log of bytes and line changes.
  const std::vector<BusLogEntry>& log() const { return _log; }
  void clearLog() { _log.clear(); }
  void setLogging(bool on) { _fLog = on; }
  // The accepted bytes as text "a=XX" / "d=XX" / "d=XX+e" (atn / data /
  // with EOI), one per byte, for compact assertions.
  std::string bytesText() const;

private:
  bool isAcceptor(const BusNode* n, bool atnNow) const;
  void evaluate();
  void evaluateNow();
  void deliver();
  void deliverData();
  void complete();
  void withdraw();
  void record(BusLogEntry::Kind k, uint8_t b, bool atnFlag, bool eoi, const BusNode* src) {
    if (_fLog) logEntry(k, b, atnFlag, eoi, src);
  }
  void logEntry(BusLogEntry::Kind k, uint8_t b, bool atnFlag, bool eoi, const BusNode* src);

  Clock& _clock;
  Nanos _tHandshake = kUs;
  std::vector<BusNode*> _nodes;
  uint8_t _control = 0;

  // The byte in flight.
  bool _inFlight = false;
  bool _delivered = false;  // given to the acceptors, waiting for NDAC holders
  BusNode* _src = nullptr;
  uint8_t _byte = 0;
  bool _atnByte = false;
  bool _eoiByte = false;
  Clock::EventId _evDeliver = 0;
  std::vector<BusNode*> _ndacHolders;
  std::vector<BusNode*> _acceptors;  // scratch of deliver()

  // Changes that may alter the acceptors: the set found when the delivery
  // was scheduled is reused when nothing changed since.
  uint64_t _epoch = 0, _epochScheduled = 0;
  uint64_t _accEpoch = ~uint64_t(0);  // _acceptors belong to this epoch,
  const BusNode* _accSrc = nullptr;   // this source
  bool _accAtn = false;               // and this ATN state
  void collectAcceptors(bool atnNow);
  void recollectAcceptors(bool atnNow);
  bool acceptorsReady(bool atnNow) const;
  static void deliverEvent(void* self);

  bool _inEvaluate = false;
  bool _evaluateAgain = false;
  bool _fLog = true;
  std::vector<BusLogEntry> _log;
};

}  // namespace qvhw
