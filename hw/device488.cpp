#include "device488.h"

namespace qvhw {

void Device488::powerOn() {
  _ta = _la = _tpas = _lpas = _pacs = _spms = false;
  _rem = _lok = false;
}

void Device488::ifc() { _ta = _la = _tpas = _lpas = _pacs = _spms = false; }

void Device488::ren(bool asserted) {
  _ren = asserted;
  if (!asserted) _rem = _lok = false;
}

void Device488::returnToLocal() {
  if (!_lok) _rem = false;
}

// The primary address entry that answers to `pad` with the given function
// (talker or listener) enabled.
bool Device488::match(uint8_t pad, bool Addressing::Primary::*enabled) const {
  for (const Addressing::Primary& p : _a.primary)
    if (p.pad == pad && p.*enabled) return true;
  return false;
}

DevEvent Device488::command(uint8_t b) {
  b &= 0x7F;  // the parity bit is not part of the command
  bool ext = _a.secondary >= 0;
  if (b >= 0x60) {  // secondary command group
    DevEvent e = DevEvent::NONE;
    if (_pacs && _la) e = b >= C_PPD ? DevEvent::PPD : DevEvent::PPE;
    // The primary addressed states last until another primary command
    // arrives: another secondary only withholds addressing, so a search
    // that sends several secondaries after one listen address finds the
    // device at its own.
    if (ext) {
      bool msa = (b & 0x1F) == _a.secondary && (b & 0x1F) != 0x1F;
      if (_lpas && msa) {
        _la = true;
        _ta = false;
        if (_ren) _rem = true;
      }
      if (_tpas) {
        if (msa) {
          _ta = true;
          _la = false;
        } else {
          _ta = false;  // my talk address with another secondary
        }
      }
    }
    return e;
  }
  // Primary command group: ends the primary addressed states (an own
  // address sets them again below) and PPC's configuration.
  _lpas = _tpas = false;
  if (b != C_PPC) _pacs = false;
  if (b >= C_TAD) {
    uint8_t pad = b & 0x1F;
    if (b == C_UNT) {
      _ta = false;
    } else if (match(pad, &Addressing::Primary::talk)) {
      if (ext) {
        _tpas = true;
      } else {
        _ta = true;
        _la = false;  // a device is not talker and listener at once
      }
    } else {
      _ta = false;  // another talker was addressed
    }
    return DevEvent::NONE;
  }
  if (b >= C_LAD) {
    uint8_t pad = b & 0x1F;
    if (b == C_UNL) {
      _la = false;
    } else if (match(pad, &Addressing::Primary::listen)) {
      if (ext) {
        _lpas = true;
      } else {
        _la = true;
        _ta = false;
        if (_ren) _rem = true;
      }
    }
    return DevEvent::NONE;
  }
  switch (b) {
  case C_GTL:
    if (_la) _rem = false;  // with lockout it stays locked out, but local
    return _la ? DevEvent::GTL : DevEvent::NONE;
  case C_SDC:
    return _la ? DevEvent::SDC : DevEvent::NONE;
  case C_PPC:
    if (_la) _pacs = true;
    return _la ? DevEvent::PPC : DevEvent::NONE;
  case C_GET:
    return _la ? DevEvent::GET : DevEvent::NONE;
  case C_TCT:
    return _ta ? DevEvent::TCT : DevEvent::NONE;
  case C_LLO:
    if (_ren) _lok = true;
    return DevEvent::LLO;
  case C_DCL:
    return DevEvent::DCL;
  case C_PPU:
    return DevEvent::PPU;
  case C_SPE:
    _spms = true;
    return DevEvent::SPE;
  case C_SPD:
    _spms = false;
    return DevEvent::SPD;
  default:
    return DevEvent::NONE;
  }
}

}  // namespace qvhw
