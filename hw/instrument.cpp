#include "instrument.h"

namespace qvhw {

Instrument::Instrument(Bus& bus, int primary, int secondary, std::string name)
    : _bus(bus), _name(name.empty() ? "dev" + std::to_string(primary) : std::move(name)) {
  setAddress(primary, secondary);
  _dev.ren(_bus.isAsserted(L_REN));
  _bus.attach(this);
}

Instrument::~Instrument() { _bus.detach(this); }

void Instrument::setAddress(int primary, int secondary) {
  Addressing a;
  a.primary[0].pad = primary;
  a.secondary = secondary;
  _dev.configure(a);
}

void Instrument::queueOutput(std::string_view data, bool eoi, int eos) {
  for (char c : data) _out.push_back(OutByte{static_cast<uint8_t>(c), false});
  if (eos >= 0) _out.push_back(OutByte{static_cast<uint8_t>(eos), false});
  if (eoi && !_out.empty()) _out.back().eoi = true;
  trySend();
}

void Instrument::answer(std::string query, std::string reply) {
  _answers.emplace_back(std::move(query), std::move(reply));
}

void Instrument::requestService(uint8_t stb) {
  _stb = stb & 0xBF;
  _rsv = true;
  update();
}

void Instrument::setPowered(bool on) {
  if (on == _powered) return;
  _powered = on;
  _dev.powerOn();
  _in.clear();
  _out.clear();
  _rsv = false;
  if (!on) {
    if (_inFlight) _bus.abandon(this);
    _inFlight = false;
    _bus.drive(this, L_CONTROL, false);
  } else {
    _dev.ren(_bus.isAsserted(L_REN));
  }
  _bus.acceptorsChanged();
}

std::string Instrument::dataReceived() const {
  std::string s;
  for (const RxByte& r : _rx)
    if (!r.atn) s += static_cast<char>(r.byte);
  return s;
}

std::size_t Instrument::count(DevEvent e) const {
  std::size_t n = 0;
  for (const Record& r : _records)
    if (r.what == e) ++n;
  return n;
}

void Instrument::clearLogs() {
  _rx.clear();
  _tx.clear();
  _messages.clear();
  _records.clear();
}

bool Instrument::spas() const { return _dev.ta() && _dev.spms() && !_bus.atn(); }

bool Instrument::isReady(bool atn) const {
  if (atn) return !_rejectCmd;
  return !_neverReady && _stallRx != 0;
}

bool Instrument::receive(uint8_t b, bool atn, bool eoi) {
  if (_fLog) _rx.push_back(RxByte{_bus.clock().nextSeq(), b, atn, eoi});
  if (atn) {
    DevEvent e = _dev.command(b);
    if (e != DevEvent::NONE) {
      _records.push_back(Record{_bus.clock().nextSeq(), e, b});
      if (e == DevEvent::SDC || e == DevEvent::DCL) deviceClear();
    }
    update();
    return false;
  }
  _in.push_back(static_cast<char>(b));
  if (_stallRx > 0) --_stallRx;
  if (eoi || (_inEos >= 0 && b == _inEos)) endMessage();
  return false;
}

void Instrument::endMessage() {
  std::string msg = _in;  // a copy: the input buffer keeps its capacity
  _in.clear();
  _messages.push_back(msg);
  std::string_view q = msg;
  while (!q.empty() && (q.back() == '\n' || q.back() == '\r')) q.remove_suffix(1);
  for (const auto& [query, reply] : _answers)
    if (q == query) queueOutput(reply, true);
  if (_handler) _handler(*this, msg);
}

// Device clear: the message being received and the answer not yet read are
// discarded.
void Instrument::deviceClear() {
  _in.clear();
  _out.clear();
}

void Instrument::trySend() {
  if (!_powered || _inFlight || _bus.isBusy()) return;
  if (spas()) {
    _inFlightStb = true;
    _inFlightRqs = _rsv;
  } else if (_dev.ta() && !_dev.spms() && !_bus.atn() && !_out.empty() && _stallTx != 0) {
    _inFlightStb = false;
  } else {
    return;
  }
  _inFlight = true;
  if (_inFlightStb)
    _bus.sendByte(this, statusByte(), false);
  else
    _bus.sendByte(this, _out.front().b, _out.front().eoi);
}

void Instrument::sent() {
  _inFlight = false;
  if (_inFlightStb) {
    if (_inFlightRqs) _rsv = false;  // the service request was answered
  } else if (!_out.empty()) {
    if (_fLog) _tx.push_back(RxByte{_bus.clock().nextSeq(), _out.front().b, false, _out.front().eoi});
    _out.pop_front();
    if (_stallTx > 0) --_stallTx;
  }
  update();
}

void Instrument::withdrawn() {
  _inFlight = false;  // the byte stays queued and goes again when talking
  update();
}

void Instrument::linesChanged(uint8_t before, uint8_t after) {
  if (!_powered) return;
  if ((after & L_IFC) && !(before & L_IFC)) _dev.ifc();
  if ((before ^ after) & L_REN) _dev.ren((after & L_REN) != 0);
  update();
}

void Instrument::update() {
  if (!_powered) return;
  bool want = _rsv && !spas();
  if (want != ((_bus.drivenBy(this) & L_SRQ) != 0)) _bus.drive(this, L_SRQ, want);
  trySend();
}

void Instrument::knobChanged() {
  update();
  _bus.readinessChanged();
}

}  // namespace qvhw
