// The device side of an IEEE 488.1 interface, shared by every node model:
// recognition of its talk and listen addresses (primary, and secondary with
// extended addressing), the remote/local and lockout states, serial poll
// mode, and the addressed and universal commands it must act on.
#pragma once

#include <cstdint>

namespace qvhw {

// Command bytes (sent with ATN).
enum Cmd488 : uint8_t {
  C_GTL = 0x01,
  C_SDC = 0x04,
  C_PPC = 0x05,
  C_GET = 0x08,
  C_TCT = 0x09,
  C_LLO = 0x11,
  C_DCL = 0x14,
  C_PPU = 0x15,
  C_SPE = 0x18,
  C_SPD = 0x19,
  C_LAD = 0x20,  // listen address base (0x20 + address)
  C_UNL = 0x3F,
  C_TAD = 0x40,  // talk address base (0x40 + address)
  C_UNT = 0x5F,
  C_SAD = 0x60,  // secondary address base (0x60 + address)
  C_PPE = 0x60,  // parallel poll enable (after PPC), 0x60 to 0x6F
  C_PPD = 0x70,  // parallel poll disable (after PPC)
};

// What a received command byte asks of the device (besides addressing,
// which the class keeps itself).
enum class DevEvent : uint8_t {
  NONE,
  GTL,  // go to local, while addressed to listen
  SDC,  // selected device clear
  DCL,  // device clear (universal)
  GET,  // group execute trigger
  TCT,  // take control, while addressed to talk
  LLO,  // local lockout
  PPC,  // parallel poll configure, while addressed to listen
  PPE,  // parallel poll enable (arg: the byte)
  PPD,  // parallel poll disable
  PPU,  // parallel poll unconfigure
  SPE,  // serial poll enable
  SPD,  // serial poll disable
};

struct Addressing {
  // Up to two primary addresses (0 to 30; -1: none), each with its own
  // talker and listener enable.
  struct Primary {
    int pad = -1;
    bool talk = true;
    bool listen = true;
  } primary[2];
  // Extended addressing: the secondary address (0 to 30) that addresses the
  // device once its primary address was received; -1 for none.
  int secondary = -1;
};

class Device488 {
public:
  void configure(const Addressing& a) { _a = a; }
  const Addressing& addressing() const { return _a; }

  // Power on: idle, unaddressed, local.
  void powerOn();
  // IFC: unaddressed, serial poll mode left, parallel poll configuration
  // state left (remote and lockout stay).
  void ifc();
  // REN changed; REN false returns to local and ends lockout.
  void ren(bool asserted);
  // One command byte; returns what the device must do (or NONE).
  DevEvent command(uint8_t b);
  // The local "return to local" request (ignored in lockout).
  void returnToLocal();

  bool ta() const { return _ta; }
  bool la() const { return _la; }
  bool spms() const { return _spms; }
  bool rem() const { return _rem; }
  bool lok() const { return _lok; }
  bool renLine() const { return _ren; }

private:
  bool match(uint8_t pad, bool Addressing::Primary::*enabled) const;

  Addressing _a;
  bool _ta = false, _la = false;
  // Primary addressed (TPAS, LPAS): own primary seen, until another primary
  // command; the own secondary then addresses.
  bool _tpas = false, _lpas = false;
  bool _pacs = false;  // PPC received, PPE/PPD awaited
  bool _spms = false;
  bool _rem = false, _lok = false;
  bool _ren = false;
};

}  // namespace qvhw
