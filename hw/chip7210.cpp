#include "chip7210.h"

#include <cstdio>
#include <cstring>

namespace qvhw {

using namespace r7210;

namespace {
// Bit of each line in the extended architectures' line registers, in the
// order DAV, NRFD, NDAC, IFC, ATN, SRQ, REN, EOI.
constexpr uint8_t kLineOrder[8] = {L_DAV, L_NRFD, L_NDAC, L_IFC, L_ATN, L_SRQ, L_REN, L_EOI};
constexpr uint8_t kQc21Lines[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
constexpr uint8_t kQc22Lines[8] = {0x04, 0x01, 0x02, 0x80, 0x20, 0x10, 0x40, 0x08};
// Extension interrupt bits of each control line, order IFC, ATN, SRQ, REN, EOI.
constexpr uint8_t kCtlOrder[5] = {L_IFC, L_ATN, L_SRQ, L_REN, L_EOI};
constexpr uint8_t kQc21Ext[5] = {qcx::QC21_IFC, qcx::QC21_ATN, qcx::QC21_SRQ, qcx::QC21_REN, qcx::QC21_EOI};
constexpr uint8_t kQc22Ext[5] = {qcx::QC22_IFC, qcx::QC22_ATN, qcx::QC22_SRQ, qcx::QC22_REN, qcx::QC22_EOI};
constexpr uint8_t kIsr2Events = ADSC | REMC | LOKC | CO | SRQI;
}  // namespace

// The interrupt output follows every change of a status or mask register;
// it changes far less often than it is looked at.
inline void Chip7210::updateIrq() {
  uint32_t status, mask;  // extension bytes stay 0 on a plain chip
  std::memcpy(&status, _isr, sizeof status);
  std::memcpy(&mask, _imr, sizeof mask);
  bool irq = (status & mask) != 0 && !_absent;
  if (irq != _irq) irqChanged(irq);
}

[[gnu::noinline]] void Chip7210::irqChanged(bool irq) {
  _irq = irq;
  if (_irqFn)
    _irqFn(_irqCtx, irq);
  else if (_onIrq)
    _onIrq(irq);
}

void Chip7210::record(bool w, uint32_t reg, uint8_t v) {
  _log.push_back(RegAccess{_clock.nextSeq(), _clock.now(), w, static_cast<uint8_t>(reg), v});
}

inline void Chip7210::logAccess(bool w, uint32_t reg, uint8_t v) {
  if (_fLog) [[unlikely]]
    record(w, reg, v);
}

Chip7210::Chip7210(Bus& bus, int arch, std::string name)
    : _bus(bus), _clock(bus.clock()), _arch(arch), _name(std::move(name)) {
  // What a read at each offset reaches: 0-7 themselves, the extension
  // status registers, the rest of the extension window, or nothing.
  for (uint32_t off = 0; off < sizeof _readKind; ++off) {
    int x = extIndex(off);
    uint8_t kind = RK_NONE;
    if (off < 8)
      kind = static_cast<uint8_t>(off);
    else if (x >= 0)
      kind = static_cast<uint8_t>(RK_EXT_STATUS0 + x);
    else if ((isQC21() || isQC22()) && off < 24)
      kind = RK_EXT_OTHER;
    _readKind[off] = kind;
  }
  refreshPlain();
  _bus.attach(this);
}

Chip7210::~Chip7210() { _bus.detach(this); }

uint32_t Chip7210::windowSize() const { return (isQC21() || isQC22()) ? 0x20 : 8; }

std::string Chip7210::accessText() const {
  std::string s;
  char buf[24];
  for (const RegAccess& a : _log) {
    std::snprintf(buf, sizeof buf, "%c%u=%02X\n", a.write ? 'W' : 'R', a.reg, a.value);
    s += buf;
  }
  return s;
}

void Chip7210::setAbsent(bool on) {
  _absent = on;
  refreshPlain();
  if (on) _bus.drive(this, L_CONTROL, false);
  updateIrq();
  _bus.acceptorsChanged();
}

void Chip7210::setResetFault(int reg, uint8_t value) {
  _faultReg = reg;
  _faultValue = value;
}

// ---------------------------------------------------------------- registers

// With slow status a bit is returned only by the read after the one that
// first saw it; a clear-on-read register clears only what it returned.
inline uint8_t Chip7210::slowFilter(int idx, uint8_t value, bool clears) {
  if (!_slow) return value;
  uint8_t vis = value & _slowSeen[idx];
  _slowSeen[idx] = clears ? (value & ~vis) : value;
  return vis;
}

// A clear-on-read status register's value as a read sees it.
template <bool kPlain>
inline uint8_t Chip7210::statusRead(int idx, uint8_t value) {
  return kPlain ? value : slowFilter(idx, value, true);
}

int Chip7210::extIndex(uint32_t offset) const {
  if (offset == 9 && (isQC21() || isQC22())) return 0;
  if ((offset == 10 && isQC21()) || (offset == 11 && isQC22())) return 1;
  return -1;
}

int Chip7210::lineReg() const { return isQC21() ? 19 : isQC22() ? 12 : -1; }

uint8_t Chip7210::lineRegValue() const {
  uint8_t l = _bus.lines(), v = 0;
  const uint8_t* map = isQC21() ? kQc21Lines : kQc22Lines;
  for (int k = 0; k < 8; ++k)
    if (l & kLineOrder[k]) v |= map[k];
  return v;
}

uint8_t Chip7210::peekIsr2() const {
  uint8_t v = _isr[I_ISR2];
  if (_dev.rem()) v |= REM;
  if (_dev.lok()) v |= LOK;
  if (_irq) v |= INT;
  return v;
}

uint8_t Chip7210::peekAdsr() const {
  uint8_t v = 0;
  if (_cic) v |= CIC;
  if (!_bus.atn()) v |= NATN;
  if (!_inReset) {
    if (_dev.spms()) v |= SPMS;
    if (_dev.la()) v |= LA;
    if (_dev.ta()) v |= TA;
  }
  return v;
}

// The registers a read reaches most: inlined into read(), where rarer ones
// leave for functions of their own. kPlain: no knob is on (see _plain), so
// status needs no slow filter.
template <bool kPlain>
[[gnu::always_inline]] inline uint8_t Chip7210::readReg(uint32_t offset) {
  unsigned kind = offset < sizeof _readKind ? _readKind[offset] : unsigned(RK_NONE);
  switch (kind) {
  case DIR:
    return readDir();
  // A read that clears nothing leaves the interrupt output as it is (every
  // change that sets a bit updates it).
  case ISR1: {
    uint8_t v = statusRead<kPlain>(0, _isr[I_ISR1]);
    _isr[I_ISR1] &= ~v;
    return v ? readCleared(v) : 0;
  }
  case ISR2: {
    uint8_t status = peekIsr2() & ~kIsr2Events;
    uint8_t ev = statusRead<kPlain>(1, _isr[I_ISR2]);
    _isr[I_ISR2] &= ~ev;
    return ev ? readCleared(status | ev) : status;
  }
  case SPSR:
    return _spmr;
  case ADSR:
    return readAdsr();
  case CPTR:
    return 0;
  case ADR0:
    return _adr0;
  case ADR1:
    return static_cast<uint8_t>((_adr1Eoi ? 0x80 : 0) | (_adr1 & 0x7F));
  case RK_EXT_STATUS0:
  case RK_EXT_STATUS1: {
    int x = kind - RK_EXT_STATUS0;
    uint8_t v = statusRead<kPlain>(3 + x, _isr[I_EXT + x]);
    _isr[I_EXT + x] &= ~v;
    return v ? readCleared(v) : 0;
  }
  case RK_EXT_OTHER:
    return readOther(offset);
  case RK_NONE:
    return 0xFF;  // not decoded
  default:
    __builtin_unreachable();  // the table holds nothing else
  }
}

[[gnu::noinline]] uint8_t Chip7210::readAdsr() { return slowFilter(2, peekAdsr(), false); }

// A read cleared status bits: the interrupt output follows, and the read
// answers `value` (out of line, so that the usual read needs no frame).
[[gnu::noinline]] uint8_t Chip7210::readCleared(uint8_t value) {
  updateIrq();
  return value;
}

[[gnu::noinline]] uint8_t Chip7210::readDir() {
  uint8_t v = _dir;
  if (_dirFull) {
    // The hold-off rules are evaluated now, as the byte is taken.
    _dirFull = false;
    _isr[I_ISR1] &= ~DI;
    uint8_t a = _aux[AR_A >> 5];
    if ((a & A_HLDA) || ((a & A_HLDE) && _dirEnd))
      _holdoff = true;
    else
      _bus.readinessChanged();
    updateIrq();
  }
  return v;
}

// The extension window of QC21 and QC22 beyond the status registers.
uint8_t Chip7210::readOther(uint32_t offset) {
  if (static_cast<int>(offset) == lineReg()) return lineRegValue();
  return _ext[offset];
}

[[gnu::always_inline]] inline void Chip7210::writeReg(uint32_t offset, uint8_t v) {
  switch (offset) {
  case CDOR:
    _cdor = v;
    _cdorFull = true;
    _isr[I_ISR1] &= ~DO;
    _isr[I_ISR2] &= ~CO;
    return;
  case IMR1:
    _imr[I_ISR1] = v;
    return;
  case IMR2:
    _imr2 = v;
    _imr[I_ISR2] = v & kIsr2Events;
    return;
  case SPMR:
    _spmr = v;
    return;
  case ADMR:
    _admr = v;
    applyAddressing();
    return;
  case AUXMR:
    if ((v & 0xE0) == 0)
      auxCommand(v);
    else
      auxRegisterWrite(v);
    return;
  case ADR:
    if (v & 0x80)
      _adr1 = v & 0x7F;
    else
      _adr0 = v & 0x7F;
    applyAddressing();
    return;
  case EOSR:
    _eosr = v;
    return;
  default:
    break;
  }
  if ((!isQC21() && !isQC22()) || offset >= 24) return;
  int x = extIndex(offset);
  if (x >= 0)
    _imr[I_EXT + x] = v;
  else
    _ext[offset] = v;
}

uint8_t Chip7210::read(uint32_t offset) {
  // A chip in reset or absent, and the access log, take the long way.
  if (!_plain) [[unlikely]]
    return readLogged(offset);
  return readReg<true>(offset);
}

uint8_t Chip7210::readLogged(uint32_t offset) {
  uint8_t v;
  if (_absent)
    v = 0xFF;
  else if (_inReset && _faultReg >= 0 && offset == static_cast<uint32_t>(_faultReg))
    v = _faultValue;
  else
    v = readReg<false>(offset);
  logAccess(false, offset, v);
  return v;
}

void Chip7210::write(uint32_t offset, uint8_t value) {
  // The common case of a transfer: only the byte goes out.
  if (offset == CDOR && _plain) [[likely]]
    return writeData(value);
  logAccess(true, offset, value);
  if (_absent) return;
  writeReg(offset, value);
  if (offset == CDOR) {
    trySend();
    updateIrq();
    return;
  }
  update();
}

void Chip7210::writeData(uint8_t value) {
  writeReg(CDOR, value);
  trySend();
  updateIrq();
}

void Chip7210::auxRegisterWrite(uint8_t v) { _aux[v >> 5] = v & 0x1F; }

void Chip7210::auxCommand(uint8_t v) {
  switch (v) {
  case AUX_PON:
    powerOn();
    break;
  case AUX_CRST:
    chipReset();
    break;
  case AUX_FH:
    if (_holdoff) {
      _holdoff = false;
      _bus.readinessChanged();
    }
    break;
  case AUX_SEOI:
    _sendEoi = true;
    break;
  case AUX_VALID:
    if (_ndacHeld) {
      _ndacHeld = false;
      _bus.releaseNdac(this);
    }
    break;
  case AUX_GTS:
    if (_cic && _atnOwn) assertAtn(false);
    break;
  case AUX_TCA:
    if (_cic && !_atnOwn) assertAtn(true);
    break;
  case AUX_TCS:
    if (_cic && !_atnOwn) {
      // Synchronously: a byte being handed to us as listener finishes first;
      // while we hold the handshake no byte can come, so take control now.
      if (_bus.isBusy() && _bus.source() != this && lacs() && !holdsHandshake())
        _tcsPending = true;
      else
        assertAtn(true);
    }
    break;
  case AUX_CIFC:
    _bus.drive(this, L_IFC, false);
    break;
  case AUX_CREN:
    _bus.drive(this, L_REN, false);
    break;
  case AUX_SIFC:
    _bus.drive(this, L_IFC, true);
    break;
  case AUX_SREN:
    _bus.drive(this, L_REN, true);
    break;
  default:
    break;  // other commands (and QC21's 0x0A) change nothing in this model
  }
}

void Chip7210::chipReset() {
  _inReset = true;
  refreshPlain();
  _dir = _cdor = 0;
  _cdorFull = false;
  _isr[I_ISR1] = _imr[I_ISR1] = _isr[I_ISR2] = _imr[I_ISR2] = _imr2 = 0;
  _spmr = _admr = _adr0 = _adr1 = _eosr = 0;
  for (uint8_t& a : _aux)
    a = 0;
  for (int i = 0; i < 2; ++i)
    _isr[I_EXT + i] = _imr[I_EXT + i] = 0;
  for (uint8_t& e : _ext)
    e = 0;
  for (uint8_t& s : _slowSeen)
    s = 0;
  _cic = _atnOwn = _tcsPending = _sendEoi = false;
  if (_inFlight) _bus.abandon(this);
  _inFlight = _inFlightCmd = _inFlightStb = false;
  _dirFull = _dirEnd = _holdoff = _adr1Eoi = false;
  _srqLatched = false;
  _dev.powerOn();
  _dev.configure(Addressing{});
  _prevTa = _prevLa = _prevCic = _prevTacs = _prevCacs = _prevRem = _prevLok = false;
  bool held = _ndacHeld;
  _ndacHeld = false;
  _bus.drive(this, L_CONTROL, false);
  if (held) _bus.releaseNdac(this);
  updateIrq();
  _bus.acceptorsChanged();
}

void Chip7210::powerOn() {
  if (!_inReset) return;
  _inReset = false;
  refreshPlain();
  _dev.ren(_bus.isAsserted(L_REN));
  applyAddressing();
  _bus.acceptorsChanged();
}

void Chip7210::applyAddressing() {
  Addressing a;
  auto primary = [](uint8_t r, Addressing::Primary& p) {
    p.pad = (r & 0x1F) == 0x1F ? -1 : (r & 0x1F);
    p.talk = !(r & 0x40);
    p.listen = !(r & 0x20);
  };
  switch (_admr & 0x03) {
  case 1:  // normal dual addressing: ADR0 major, ADR1 minor
    primary(_adr0, a.primary[0]);
    primary(_adr1, a.primary[1]);
    break;
  case 2:  // extended addressing: ADR0 primary, ADR1 secondary
    primary(_adr0, a.primary[0]);
    a.primary[0].talk = a.primary[0].talk && !(_adr1 & 0x40);
    a.primary[0].listen = a.primary[0].listen && !(_adr1 & 0x20);
    a.secondary = (_adr1 & 0x1F) == 0x1F ? -1 : (_adr1 & 0x1F);
    if (a.secondary < 0) a.primary[0].pad = -1;
    break;
  default:  // talk/listen only and CPU-decoded secondaries are not modelled
    break;
  }
  _dev.configure(a);
}

// ---------------------------------------------------------------- bus side

bool Chip7210::tacs() const { return !_inReset && _dev.ta() && !_dev.spms() && !_bus.atn(); }
bool Chip7210::spas() const { return !_inReset && _dev.ta() && _dev.spms() && !_bus.atn(); }
bool Chip7210::lacs() const { return !_inReset && _dev.la() && !_bus.atn(); }

bool Chip7210::isListener() const { return !_inReset && !_absent && _dev.la(); }

bool Chip7210::isReady(bool atn) const {
  if (atn) return true;  // commands are always taken
  return !_dirFull && !_holdoff;
}

bool Chip7210::eosMatch(uint8_t b) const {
  bool bin = (_aux[AR_A >> 5] & A_BIN) != 0;
  return bin ? b == _eosr : (b & 0x7F) == (_eosr & 0x7F);
}

void Chip7210::assertAtn(bool on) {
  _atnOwn = on;
  _bus.drive(this, L_ATN, on);
}

bool Chip7210::deviceEvent(DevEvent e) {
  uint8_t hold = _aux[AR_E >> 5];
  switch (e) {
  case DevEvent::SDC:
  case DevEvent::DCL:
    _isr[I_ISR1] |= DEC;
    return (hold & E_DHDC) != 0;
  case DevEvent::GET:
    _isr[I_ISR1] |= DET;
    return (hold & E_DHDT) != 0;
  default:
    return false;
  }
}

bool Chip7210::receive(uint8_t b, bool atn, bool eoi) {
  if (atn) {
    bool hold = deviceEvent(_dev.command(b));
    if (hold) _ndacHeld = true;
    update();
    return hold;
  }
  _dir = b;
  _dirFull = true;
  _adr1Eoi = eoi;
  _dirEnd = eoi || ((_aux[AR_A >> 5] & A_REOS) && eosMatch(b));
  _isr[I_ISR1] |= DI;
  if (_dirEnd) _isr[I_ISR1] |= END;
  if (_tcsPending) {
    _tcsPending = false;
    if (_cic && !_atnOwn) assertAtn(true);
  }
  updateIrq();
  return false;
}

// Our own command bytes address the chip itself, as on the real part; the
// other commands are for the devices.
void Chip7210::ownCommand(uint8_t b) {
  if ((b & 0x7F) >= C_LAD) _dev.command(b);
}

void Chip7210::trySend() {
  // Nothing to send (no byte waits, no status byte can be asked for): the
  // usual answer at the end of each byte.
  if (!_cdorFull && !_dev.spms()) return;
  if (_inReset || _absent || _inFlight || _bus.isBusy()) return;
  if (spas()) {
    _stbRqs = (_spmr & 0x40) != 0;
    _inFlight = _inFlightStb = true;
    _bus.sendByte(this, _spmr, false);
    return;
  }
  if (!_cdorFull) return;
  bool eoi = false;
  if (_cic && _atnOwn && _bus.atn()) {
    _inFlightCmd = true;
    _lastCmd = _cdor;
  } else if (tacs()) {
    eoi = _sendEoi || ((_aux[AR_A >> 5] & A_XEOS) && eosMatch(_cdor));
    _sendEoi = false;
  } else {
    return;
  }
  _cdorFull = false;
  _inFlight = true;
  _bus.sendByte(this, _cdor, eoi);
}

void Chip7210::sent() {
  _inFlight = false;
  if (_inFlightStb) {
    _inFlightStb = false;
    if (_stbRqs) _spmr &= ~0x40;  // the request was served
  } else if (_inFlightCmd) {
    _inFlightCmd = false;
    ownCommand(_lastCmd);
    if (_cic && _atnOwn && !_cdorFull) _isr[I_ISR2] |= CO;
  } else {
    // A data byte changes no addressing: only DO and the next byte.
    if (tacs() && !_cdorFull) _isr[I_ISR1] |= DO;
    if (_cdorFull || _dev.spms()) trySend();
    updateIrq();
    return;
  }
  update();
}

void Chip7210::withdrawn() {
  // A data byte dies when ATN is asserted; the chip does not send it again.
  _inFlight = _inFlightCmd = _inFlightStb = false;
  update();
}

void Chip7210::extEvent(uint8_t before, uint8_t after) {
  if (!isQC21() && !isQC22()) return;
  const uint8_t* map = isQC21() ? kQc21Ext : kQc22Ext;
  for (int k = 0; k < 5; ++k) {
    uint8_t l = kCtlOrder[k];
    if ((after & l) && !(before & l)) _isr[I_EXT] |= map[k];
    if ((before & l) && !(after & l)) _isr[I_EXT + 1] |= map[k];
  }
}

void Chip7210::linesChanged(uint8_t before, uint8_t after) {
  if (_absent) return;
  if (!_inReset) extEvent(before, after);
  if ((after & L_IFC) && !(before & L_IFC)) {
    // IFC: every node unaddressed; the node that drives it is in charge.
    _tcsPending = false;
    if (_bus.drivenBy(this) & L_IFC) {
      _cic = true;
      if (!_atnOwn) assertAtn(true);
    } else {
      _cic = false;
      if (_atnOwn) assertAtn(false);
    }
    if (!_inReset) _dev.ifc();
  }
  if ((before ^ after) & L_REN) _dev.ren((after & L_REN) != 0);
  update();
}

void Chip7210::updateSrq() {
  bool want = !_inReset && !_cic && (_spmr & 0x40) && !spas();
  if (want != ((_bus.drivenBy(this) & L_SRQ) != 0)) _bus.drive(this, L_SRQ, want);
}

// Derives the events that follow from a change of state, and sends what
// waits to be sent.
void Chip7210::update() {
  if (_inUpdate) {
    _updateAgain = true;
    return;
  }
  _inUpdate = true;
  do {
    _updateAgain = false;
    if (_inReset || _absent) break;
    bool ta = _dev.ta(), la = _dev.la();
    if (ta != _prevTa || la != _prevLa || _cic != _prevCic) _isr[I_ISR2] |= ADSC;
    if (_dev.rem() != _prevRem) _isr[I_ISR2] |= REMC;
    if (_dev.lok() != _prevLok) _isr[I_ISR2] |= LOKC;
    _prevTa = ta;
    _prevLa = la;
    _prevCic = _cic;
    _prevRem = _dev.rem();
    _prevLok = _dev.lok();

    // SRQI: once per rising SRQ while in charge (or on taking charge while
    // SRQ is already asserted); it re-arms only when SRQ goes false.
    bool srq = _bus.isAsserted(L_SRQ) && !(_bus.drivenBy(this) & L_SRQ);
    if (!srq)
      _srqLatched = false;
    else if (_cic && !_srqLatched) {
      _isr[I_ISR2] |= SRQI;
      _srqLatched = true;
    }

    bool cacs = _cic && _atnOwn && _bus.atn();
    if (cacs && !_prevCacs && !_cdorFull && !_inFlight) _isr[I_ISR2] |= CO;
    _prevCacs = cacs;
    bool t = tacs();
    if (t && !_prevTacs && !_cdorFull && !_inFlight) _isr[I_ISR1] |= DO;
    _prevTacs = t;

    updateSrq();
    trySend();
  } while (_updateAgain);
  _inUpdate = false;
  updateIrq();
}

}  // namespace qvhw
