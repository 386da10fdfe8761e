/*
 * Runs a bus controller as a node: a Device488 set to its own primary address follows the bytes it
 * sends, so its own LAD and TAD address it, and IFC, REN and ATN are driven through the Bus. An
 * operation sets _op and the byte list, and next() offers one byte at a time. The bus reports
 * acceptance through sent(), which advances _pos and offers the next byte. The blocking forms pump
 * the clock until done() or the time limit. A TCT received while addressed to talk is held until
 * ATN falls, then turns into control through a clock event.
 */
#include "extctl.h"

namespace qvhw {

ExternalController::ExternalController(Bus& bus, int address, std::string name)
    : _bus(bus), _address(address), _name(std::move(name)) {
  Addressing a;
  a.primary[0].pad = address;
  _dev.configure(a);
  // The device starts with REN as the bus has it now, so a later edge in linesChanged is a real
  // change.
  _dev.ren(_bus.isAsserted(L_REN));
  // Runs one clock event per step; setPump can replace this.
  _pump = [this] { return _bus.clock().runNext(); };
  _bus.attach(this);
}

ExternalController::~ExternalController() {
  // The scheduled event holds this object's address, so it must not outlive it.
  if (_evControl) _bus.clock().cancel(_evControl);
  _bus.detach(this);
}

void ExternalController::setIfc(bool on) { _bus.drive(this, L_IFC, on); }

void ExternalController::ifc(Nanos pulse) {
  setIfc(true);
  _bus.clock().runFor(pulse);
  setIfc(false);
}

void ExternalController::setRen(bool on) { _bus.drive(this, L_REN, on); }

void ExternalController::takeControlPassed(void* self) {
  ExternalController& me = *static_cast<ExternalController*>(self);
  me._evControl = 0;
  if (me._cic || me._bus.atn()) return;  // IFC or another controller came first
  me._cic = true;
  ++me._cControlIn;
  me._bus.drive(&me, L_ATN, true);
}

void ExternalController::takeControl() {
  if (_cic) _bus.drive(this, L_ATN, true);
}

void ExternalController::goToStandby() {
  if (!_cic) return;
  _bus.drive(this, L_ATN, false);
  // After a TCT sent to another talker, releasing ATN hands control over, so this node stops being
  // in charge.
  if (_passing) _cic = false;  // control went to the addressed talker
  _passing = false;
}

std::vector<uint8_t> ExternalController::address(int talker, const std::vector<int>& listeners) {
  // For example, address(5, {3, 4}) gives 3F 5F 23 24 45; a negative talker leaves out the TAD.
  std::vector<uint8_t> b{C_UNL, C_UNT};
  for (int l : listeners)
    b.push_back(static_cast<uint8_t>(C_LAD + l));
  if (talker >= 0) b.push_back(static_cast<uint8_t>(C_TAD + talker));
  return b;
}

void ExternalController::startCommand(const std::vector<uint8_t>& bytes) {
  // ATN is asserted only when already in charge; command() checks _cic, but a direct call does
  // not.
  takeControl();
  _op = Op::CMD;
  _bytes = bytes;
  _pos = 0;
  next();
}

void ExternalController::startWrite(std::string_view data, bool eoi) {
  goToStandby();
  _op = Op::WRITE;
  _bytes.assign(data.begin(), data.end());
  _pos = 0;
  _eoiLast = eoi;
  next();
}

void ExternalController::startRead(std::size_t max, int eos) {
  goToStandby();
  _rdData.clear();
  _rdEoi = false;
  _rdMax = max;
  _rdEos = eos;
  // A maximum of 0 completes at once without listening.
  _op = max ? Op::READ : Op::NONE;
  // isReady depends on _op, so the bus must re-evaluate the handshake.
  _bus.readinessChanged();
}

void ExternalController::next() {
  if (_op != Op::CMD && _op != Op::WRITE) return;
  // Only one byte is on the bus at a time. When sendByte refuses a byte, nothing is in flight, and
  // the byte is offered again on the next ATN release.
  if (_inFlight) return;
  if (_pos >= _bytes.size()) {
    _op = Op::NONE;
    return;
  }
  // EOI goes only with the last byte of a write that asked for it; command bytes never carry it.
  bool last = _pos + 1 == _bytes.size();
  if (_bus.sendByte(this, _bytes[_pos], _op == Op::WRITE && last && _eoiLast)) _inFlight = true;
}

bool ExternalController::wait() {
  Clock& c = _bus.clock();
  Nanos deadline = c.now() + _limit;
  Nanos t;
  while (!done()) {
    // Gives up when no event is left, or when the next one lies past the deadline in virtual time,
    // so a stuck handshake cannot run forever.
    if (!c.nextEventTime(t) || t > deadline) return false;
    if (!_pump()) return false;
  }
  return true;
}

bool ExternalController::command(const std::vector<uint8_t>& bytes) {
  if (!_cic) return false;
  startCommand(bytes);
  return finish();
}

bool ExternalController::write(std::string_view data, bool eoi) {
  startWrite(data, eoi);
  return finish();
}

// Waits for a command or write; one that did not complete in time is given
// up: its byte leaves the bus, so a later operation starts clean.
bool ExternalController::finish() {
  bool ok = wait();
  if (!ok) {
    _op = Op::NONE;
    if (_inFlight) _bus.abandon(this);
    _inFlight = false;
  }
  return ok;
}

bool ExternalController::read(std::string& out, std::size_t max, int eos, bool* endedOnEoi) {
  startRead(max, eos);
  bool ok = wait();
  if (!ok) _op = Op::NONE;  // stop listening: NRFD from now on
  out = _rdData;
  if (endedOnEoi) *endedOnEoi = _rdEoi;
  return ok;
}

int ExternalController::serialPoll(int pad, int sad) {
  // Our own listen address makes us receive the status byte. For example, pad 5 with address 0
  // gives 3F 20 18 45.
  std::vector<uint8_t> b{C_UNL, static_cast<uint8_t>(C_LAD + _address), C_SPE, static_cast<uint8_t>(C_TAD + pad)};
  if (sad >= 0) b.push_back(static_cast<uint8_t>(C_SAD + sad));
  if (!command(b)) return -1;
  std::string s;
  bool ok = read(s, 1);
  bool ok2 = command({C_SPD, C_UNT});
  // Gives -1 unless all three steps succeeded and exactly one byte arrived.
  return ok && ok2 && s.size() == 1 ? static_cast<uint8_t>(s[0]) : -1;
}

// Command bytes are always accepted; data bytes are accepted only during a read.
bool ExternalController::isReady(bool atn) const { return atn || _op == Op::READ; }

bool ExternalController::receive(uint8_t b, bool atn, bool eoi) {
  if (atn) {
    if (_dev.command(b) == DevEvent::TCT && !_cic) _tctSeen = true;
    return false;
  }
  _rxLog.push_back(b);
  if (_op != Op::READ) return false;
  _rdData.push_back(static_cast<char>(b));
  if (eoi) _rdEoi = true;
  // A read with max 1 ends after the first byte, whatever the byte is.
  if (eoi || (_rdEos >= 0 && b == _rdEos) || _rdData.size() >= _rdMax) _op = Op::NONE;
  return false;
}

void ExternalController::sent() {
  _inFlight = false;
  if (_op == Op::CMD) {
    uint8_t b = _bytes[_pos];
    // Only addressing bytes (0x20 and above, bit 7 masked off) go to our own device state;
    // universal commands are not applied to ourselves.
    if ((b & 0x7F) >= C_LAD) _dev.command(b);  // our own addresses address us
    // A TCT sent while we are not the addressed talker gives control away at the next goToStandby.
    if ((b & 0x7F) == C_TCT) _passing = !_dev.ta();
  }
  ++_pos;
  next();
}

void ExternalController::withdrawn() {
  _inFlight = false;  // a write stays unfinished until ATN is released again
}

void ExternalController::linesChanged(uint8_t before, uint8_t after) {
  if ((after & L_IFC) && !(before & L_IFC)) {
    // Only the node that drives IFC becomes controller in charge; every other node lets ATN go.
    _cic = (_bus.drivenBy(this) & L_IFC) != 0;
    if (_cic)
      _bus.drive(this, L_ATN, true);
    else
      _bus.drive(this, L_ATN, false);
    _dev.ifc();
    _tctSeen = _passing = false;
  }
  if ((before ^ after) & L_REN) _dev.ren((after & L_REN) != 0);
  if (_tctSeen && !(after & L_ATN) && (before & L_ATN)) {
    // The controller in charge let go: take control (and ATN) once every
    // node has seen ATN released.
    _tctSeen = false;
    // The event id keeps a second TCT from scheduling twice before the first event runs.
    if (!_evControl) _evControl = _bus.clock().schedule(_bus.clock().now(), &takeControlPassed, this);
    return;
  }
  // An ATN release resumes a write whose byte was withdrawn or could not be sent while ATN was
  // held.
  if (!(after & L_ATN) && (before & L_ATN)) next();
}

}  // namespace qvhw
