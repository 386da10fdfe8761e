#include "instrument.h"

#include <cmath>

namespace qvhw {

using namespace s4882;

Instrument::Instrument(Bus& bus, int primary, int secondary, std::string name)
    : _bus(bus), _name(name.empty() ? "dev" + std::to_string(primary) : std::move(name)) {
  setAddress(primary, secondary);
  _dev.ren(_bus.isAsserted(L_REN));
  _bus.attach(this);
}

Instrument::~Instrument() {
  cancelResponse();
  _bus.detach(this);
}

void Instrument::setAddress(int primary, int secondary) {
  Addressing a;
  a.primary[0].pad = primary;
  a.secondary = secondary;
  _dev.configure(a);
}

void Instrument::queueOutput(std::string_view data, bool eoi, int eos) {
  for (char c : data)
    _out.push_back(OutByte{static_cast<uint8_t>(c), false});
  if (eos >= 0) _out.push_back(OutByte{static_cast<uint8_t>(eos), false});
  if (eoi && !_out.empty()) _out.back().eoi = true;
  update();
}

void Instrument::clearOutput() {
  _out.clear();
  update();
}

void Instrument::answer(std::string query, std::string reply) {
  std::string key = unitKey(query);
  _answers.push_back(Answer{std::move(query), std::move(reply), std::move(key)});
}

void Instrument::setStatusByte(uint8_t stb) {
  _stb = stb & ~RQS;
  update();
}

void Instrument::requestService(uint8_t stb) {
  _stb = stb & ~RQS;
  if (_is4882) _mss = mss();  // the request stands whatever the summary did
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
  cancelResponse();
  if (on && _is4882) powerOn4882();
  if (!on) {
    if (_inFlight) _bus.abandon(this);
    _inFlight = false;
    _bus.drive(this, L_CONTROL, false);
  } else {
    _dev.ren(_bus.isAsserted(L_REN));
  }
  _bus.acceptorsChanged();
  if (on) update();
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
bool Instrument::tacs() const { return _dev.ta() && !_dev.spms() && !_bus.atn(); }

bool Instrument::isReady(bool atn) const {
  if (atn) return !_rejectCmd;
  return !_neverReady && _stallRx != 0;
}

void Instrument::logReceived(uint8_t b, bool atn, bool eoi) {
  _rx.push_back(RxByte{_bus.clock().nextSeq(), b, atn, eoi});
}

bool Instrument::receive(uint8_t b, bool atn, bool eoi) {
  // The usual byte: a data byte inside a message, not logged, no stall
  // counted, room in the input buffer.
  if (!_fLog && !atn && !eoi && !_in.empty() && _stallRx < 0 && int(b) != _inEos && _in.size() < _in.capacity())
      [[likely]] {
    _in.push_back(static_cast<char>(b));
    return false;
  }
  return receiveOther(b, atn, eoi);
}

bool Instrument::receiveOther(uint8_t b, bool atn, bool eoi) {
  if (_fLog) logReceived(b, atn, eoi);
  if (atn) {
    DevEvent e = _dev.command(b);
    if (e != DevEvent::NONE) {
      _records.push_back(Record{_bus.clock().nextSeq(), e, b});
      if (e == DevEvent::SDC || e == DevEvent::DCL) deviceClear();
      if (e == DevEvent::GET) trigger();
    }
    update();
    return false;
  }
  if (_is4882 && _in.empty() && (!_out.empty() || !_pendingOut.empty())) {
    // A new program message before the last answer was read: the answer is
    // dropped (a query error, "interrupted").
    _out.clear();
    cancelResponse();
    _esr |= QYE;
    update();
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
  if (_is4882) {
    execute(msg);
  } else {
    std::string_view q = msg;
    while (!q.empty() && (q.back() == '\n' || q.back() == '\r'))
      q.remove_suffix(1);
    for (const Answer& a : _answers)
      if (q == a.query) queueOutput(a.reply, true);
  }
  if (_handler) _handler(*this, msg);
  update();
}

// Device clear: the message being received, the answer not yet read and the
// answers being prepared are discarded.
void Instrument::deviceClear() {
  _in.clear();
  _out.clear();
  cancelResponse();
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
  if (_is4882) {
    // Addressed to talk with nothing said or being prepared: a query error
    // ("unterminated").
    bool t = tacs();
    if (t && !_tacsSeen && _out.empty() && _pendingOut.empty()) _esr |= QYE;
    _tacsSeen = t;
    // The summary becoming true is a new reason for service; becoming false
    // withdraws a request that no serial poll took yet.
    bool m = mss();
    if (m != _mss) _rsv = _mss = m;
  }
  bool want = (_rsv && !spas()) || _srqStuck;
  if (want != ((_bus.drivenBy(this) & L_SRQ) != 0)) _bus.drive(this, L_SRQ, want);
  trySend();
}

void Instrument::knobChanged() {
  update();
  _bus.readinessChanged();
}

}  // namespace qvhw

// ------------------------------------------------------------ IEEE 488.2

namespace qvhw {

void Instrument::enable4882(Config4882 c) {
  _is4882 = true;
  _cfg = std::move(c);
  powerOn4882();
  update();
}

void Instrument::powerOn4882() {
  cancelResponse();
  _esr = PON;
  _ese = _cfg.ese;
  _sre = _cfg.sre & ~RQS;
  _iReading = 0;
  _mss = false;  // a summary true at power on requests service
  _tacsSeen = false;
}

void Instrument::setReadings(std::vector<std::string> readings) {
  _readings = std::move(readings);
  _iReading = 0;
}

void Instrument::raiseEvent(uint8_t esrBits) {
  _esr |= esrBits;
  update();
}

void Instrument::trigger() {
  if (!_is4882 || !hasReadings()) return;
  respond(takeReading() + "\n", false);
  update();
}

std::string Instrument::takeReading() {
  if (_readingSource) return _readingSource();
  std::string r = _readings[_iReading];
  _iReading = (_iReading + 1) % _readings.size();
  return r;
}

// Executes the units of one program message in order; a command error ends
// the message. The responses of its queries form one response message.
void Instrument::execute(std::string_view msg) {
  std::string response;
  bool any = false, opc = false;
  for (const ProgramUnit& u : parseProgramMessage(msg)) {
    std::string part;
    bool has = false;
    if (!u.valid) {
      _esr |= CME;
      break;
    }
    if (u.header == "*OPC" && u.params.empty()) {
      // Complete at once, unless an answer of this message is being prepared.
      if (_cfg.delay && any)
        opc = true;
      else
        _esr |= OPC;
      continue;
    }
    if (u.common) {
      if (!common(u, &part, &has)) break;
    } else {
      const Answer* a = nullptr;
      std::string key = u.key();
      for (const Answer& x : _answers)
        if (x.key == key) {
          a = &x;
          break;
        }
      if (!a) {
        if (_handler) continue;  // the handler knows its own commands
        _esr |= CME;
        break;
      }
      has = !a->reply.empty();
      part = a->reply;
    }
    if (!has) continue;
    if (any) response += ';';
    response += part;
    any = true;
  }
  if (any)
    respond(response + "\n", opc);
  else if (opc)
    _esr |= OPC;
}

// One common command. False on a command error (the rest of the message is
// skipped); an execution error lets the message go on.
bool Instrument::common(const ProgramUnit& u, std::string* out, bool* has) {
  const std::string& h = u.header;
  if (h == "*ESE" || h == "*SRE") return setRegister(u, h == "*ESE" ? &_ese : &_sre, h == "*ESE" ? 0xFF : ~RQS);
  if (!u.params.empty()) {  // no other common command takes a parameter
    _esr |= CME;
    return false;
  }
  *has = u.query;
  if (h == "*IDN?") {
    *out = _cfg.idn.empty() ? "QVSIM,INSTRUMENT,0,0" : _cfg.idn;
  } else if (h == "*RST") {
    _iReading = 0;  // the device's own functions start over
  } else if (h == "*CLS") {
    _esr = 0;
    _stb = 0;
    if (!mss()) _rsv = false;
  } else if (h == "*ESE?") {
    *out = std::to_string(_ese);
  } else if (h == "*ESR?") {
    *out = std::to_string(_esr);
    _esr = 0;
  } else if (h == "*SRE?") {
    *out = std::to_string(_sre);
  } else if (h == "*STB?") {
    *out = std::to_string(statusBits() | (mss() ? MSS : 0));
  } else if (h == "*OPC?") {
    *out = "1";
  } else if (h == "*TRG" && hasReadings()) {
    *out = takeReading();
    *has = true;
  } else if (h == "*WAI") {
  } else if (h == "*TST?") {
    *out = "0";
  } else {
    _esr |= CME;
    return false;
  }
  return true;
}

// *ESE n and *SRE n: a number from 0 to 255.
bool Instrument::setRegister(const ProgramUnit& u, uint8_t* reg, uint8_t mask) {
  std::optional<double> v = u.params.find(',') == std::string::npos ? parseNumeric(u.params) : std::nullopt;
  if (!v) {
    _esr |= CME;
    return false;
  }
  if (*v < -0.5 || *v >= 255.5) {
    _esr |= EXE;
    return true;
  }
  *reg = static_cast<uint8_t>(std::lround(*v)) & mask;
  return true;
}

// A response message is ready at once, or after the configured delay
// (answers prepared together are ready together; *OPC completes with them).
void Instrument::respond(std::string response, bool opc) {
  if (_cfg.delay == 0) {
    queueOutput(response, true);
    if (opc) _esr |= OPC;
    return;
  }
  _pendingOut.push_back(std::move(response));
  _pendingOpc |= opc;
  if (!_evResponse) _evResponse = _bus.clock().schedule(later(_bus.clock().now(), _cfg.delay), &responseReady, this);
}

void Instrument::responseReady(void* self) {
  Instrument& me = *static_cast<Instrument*>(self);
  me._evResponse = 0;
  std::vector<std::string> ready;
  ready.swap(me._pendingOut);
  if (me._pendingOpc) me._esr |= OPC;
  me._pendingOpc = false;
  for (const std::string& r : ready)
    me.queueOutput(r, true);
  me.update();
}

void Instrument::cancelResponse() {
  if (_evResponse) _bus.clock().cancel(_evResponse);
  _evResponse = 0;
  _pendingOut.clear();
  _pendingOpc = false;
}

uint8_t Instrument::statusBits() const {
  uint8_t b = _stb;
  if (_is4882) {
    if (!_out.empty()) b |= MAV;
    if (_esr & _ese) b |= ESB;
  }
  return b;
}

}  // namespace qvhw
