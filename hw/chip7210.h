// Model of the GPIB controller chip: the NEC uPD7210 register set and the
// maker's two extended architectures built on it (QC21, QC22), attached to a
// simulated Bus and reached through byte register reads and writes at
// offsets 0 to 23, with an interrupt output.
//
// Registers 0-7 (read / write):
//   0 data in           / data out (command byte while controller active)
//   1 ISR1 (clr on read)/ IMR1
//   2 ISR2 (events clr on read; REM, LOK are status) / IMR2
//   3 serial poll status/ serial poll mode (0x40 = rsv)
//   4 ADSR              / ADMR (0x31 normal dual, 0x32 extended addressing)
//   5 command pass-thru / auxiliary mode (commands and auxiliary registers)
//   6 ADR0              / ADR (0x80 ADR1, 0x40 no talker, 0x20 no listener)
//   7 ADR1 (0x80 = EOI) / EOS character
// QC21: extension interrupt status/mask at 9 and 10, bus lines at 19.
// QC22: extension interrupt status/mask at 9 and 11, bus lines at 12.
// Any other architecture value behaves as a plain uPD7210 (offsets 8-23
// are not decoded and read 0xFF).
//
// Not modelled: DMA, parallel poll responses, talk-only/listen-only and
// CPU-decoded secondary addressing (address modes 0 and 3), command and
// address pass-through (CPT, APT), ERR, receiving control (TCT), the
// handshake timing bits (auxiliary B changes nothing), the meaning of the
// QC21 command 0x0A and of auxiliary register 0xE0 (both are only logged).
// A data byte withdrawn by ATN is dropped, not sent again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus.h"
#include "device488.h"
#include "portdev.h"

namespace qvhw {

enum ChipArch : int {
  ARCH_7210 = 0,
  ARCH_QC21 = 1,
  ARCH_QC22 = 2,
  ARCH_9914 = 3,  // driven as a plain uPD7210
};

namespace r7210 {
// Register offsets.
constexpr uint8_t DIR = 0;
constexpr uint8_t CDOR = 0;
constexpr uint8_t ISR1 = 1;
constexpr uint8_t IMR1 = 1;
constexpr uint8_t ISR2 = 2;
constexpr uint8_t IMR2 = 2;
constexpr uint8_t SPSR = 3;
constexpr uint8_t SPMR = 3;
constexpr uint8_t ADSR = 4;
constexpr uint8_t ADMR = 4;
constexpr uint8_t CPTR = 5;
constexpr uint8_t AUXMR = 5;
constexpr uint8_t ADR0 = 6;
constexpr uint8_t ADR = 6;
constexpr uint8_t ADR1 = 7;
constexpr uint8_t EOSR = 7;
// ISR1 / IMR1.
constexpr uint8_t DI = 0x01;
constexpr uint8_t DO = 0x02;
constexpr uint8_t ERR = 0x04;
constexpr uint8_t DEC = 0x08;
constexpr uint8_t END = 0x10;
constexpr uint8_t DET = 0x20;
constexpr uint8_t APT = 0x40;
constexpr uint8_t CPT = 0x80;
// ISR2 / IMR2 (REM and LOK are status; INT mirrors the interrupt output).
constexpr uint8_t ADSC = 0x01;
constexpr uint8_t REMC = 0x02;
constexpr uint8_t LOKC = 0x04;
constexpr uint8_t CO = 0x08;
constexpr uint8_t REM = 0x10;
constexpr uint8_t LOK = 0x20;
constexpr uint8_t SRQI = 0x40;
constexpr uint8_t INT = 0x80;
// ADSR.
constexpr uint8_t MJMN = 0x01;
constexpr uint8_t TA = 0x02;
constexpr uint8_t LA = 0x04;
constexpr uint8_t TPAS = 0x08;
constexpr uint8_t LPAS = 0x10;
constexpr uint8_t SPMS = 0x20;
constexpr uint8_t NATN = 0x40;
constexpr uint8_t CIC = 0x80;
// Auxiliary commands.
constexpr uint8_t AUX_PON = 0x00;
constexpr uint8_t AUX_CRST = 0x02;
constexpr uint8_t AUX_FH = 0x03;
constexpr uint8_t AUX_SEOI = 0x06;
constexpr uint8_t AUX_QC21_0A = 0x0A;
constexpr uint8_t AUX_VALID = 0x0F;
constexpr uint8_t AUX_GTS = 0x10;
constexpr uint8_t AUX_TCA = 0x11;
constexpr uint8_t AUX_TCS = 0x12;
constexpr uint8_t AUX_CIFC = 0x16;
constexpr uint8_t AUX_CREN = 0x17;
constexpr uint8_t AUX_SIFC = 0x1E;
constexpr uint8_t AUX_SREN = 0x1F;
// Auxiliary register codes (high three bits) and their bits.
constexpr uint8_t AR_ICR = 0x20;
constexpr uint8_t AR_PPR = 0x60;
constexpr uint8_t AR_A = 0x80;
constexpr uint8_t AR_B = 0xA0;
constexpr uint8_t AR_E = 0xC0;
constexpr uint8_t AR_X = 0xE0;
constexpr uint8_t A_HLDA = 0x01;
constexpr uint8_t A_HLDE = 0x02;
constexpr uint8_t A_REOS = 0x04;
constexpr uint8_t A_XEOS = 0x08;
constexpr uint8_t A_BIN = 0x10;
constexpr uint8_t B_HST = 0x04;
// Hold-off register: hold the handshake on device clear / on trigger.
constexpr uint8_t E_DHDC = 0x01;
constexpr uint8_t E_DHDT = 0x02;
}  // namespace r7210

// Extension interrupt status bits (QC21 and QC22 each have their own order):
// a control line was asserted (first register) or released (second one).
namespace qcx {
constexpr uint8_t QC21_IFC = 0x01;
constexpr uint8_t QC21_ATN = 0x02;
constexpr uint8_t QC21_SRQ = 0x04;
constexpr uint8_t QC21_REN = 0x08;
constexpr uint8_t QC21_EOI = 0x10;
constexpr uint8_t QC22_ATN = 0x01;
constexpr uint8_t QC22_SRQ = 0x02;
constexpr uint8_t QC22_IFC = 0x04;
constexpr uint8_t QC22_REN = 0x08;
constexpr uint8_t QC22_EOI = 0x10;
}  // namespace qcx

// PortDevice first: a register access (several per bus byte) needs no
// adjustment of `this`.
class Chip7210 : public PortDevice, public BusNode {
public:
  using IrqHandler = std::function<void(bool asserted)>;

  Chip7210(Bus& bus, int arch, std::string name = "chip");
  ~Chip7210() override;

  int arch() const { return _arch; }
  bool isQC21() const { return _arch == ARCH_QC21; }
  bool isQC22() const { return _arch == ARCH_QC22; }

  // Register access (PortDevice): offsets 0 to 23; every access is logged.
  uint32_t windowSize() const override;
  uint8_t read(uint32_t offset) override;
  void write(uint32_t offset, uint8_t value) override;

  // Interrupt output: some enabled status bit is set.
  bool irq() const { return _irq; }
  // Called on every change of the interrupt output.
  void onIrqChange(IrqHandler h) {
    _onIrq = std::move(h);
    _irqFn = nullptr;
  }
  // The same through a plain function and its context (the machine's
  // interrupt lines: an edge per bus byte).
  void onIrqChange(void (*fn)(void* ctx, bool asserted), void* ctx) {
    _onIrq = nullptr;
    _irqFn = fn;
    _irqCtx = ctx;
  }

  // Fault knobs.
  // No chip on the card: every read gives 0xFF, writes do nothing.
  void setAbsent(bool on);
  // While the chip is held in reset (from "chip reset" until "power on"),
  // register `reg` reads `value`: the driver's presence check then fails.
  void setResetFault(int reg, uint8_t value);
  void clearResetFault() { _faultReg = -1; }
  // Status registers (ISR1, ISR2, ADSR, extension status) show a new bit only
  // at the second read after it appeared.
  void setSlowStatus(bool on) {
    _slow = on;
    refreshPlain();
  }

  // Inspection without side effects (for tests).
  uint8_t peekIsr1() const { return _isr[I_ISR1]; }
  uint8_t peekIsr2() const;
  uint8_t peekAdsr() const;
  uint8_t peekImr1() const { return _imr[I_ISR1]; }
  uint8_t peekImr2() const { return _imr2; }
  uint8_t peekSpmr() const { return _spmr; }
  uint8_t auxRegister(uint8_t code) const { return _aux[(code >> 5) & 7]; }
  bool inReset() const { return _inReset; }
  bool isCic() const { return _cic; }
  bool isTa() const { return _dev.ta(); }
  bool isLa() const { return _dev.la(); }
  // The chip holds the handshake on a received byte (data in not read yet,
  // or held off after reading until "finish handshake").
  bool holdsHandshake() const { return _dirFull || _holdoff; }
  // A device clear or trigger is held (NDAC) until "valid".
  bool holdsCommand() const { return _ndacHeld; }
  const Device488& device() const { return _dev; }

  // Access log.
  const std::vector<RegAccess>& accessLog() const { return _log; }
  void clearAccessLog() { _log.clear(); }
  void setLogging(bool on) {
    _fLog = on;
    refreshPlain();
  }
  // The log as text, one access per line: "W5=1e" / "R1=02".
  std::string accessText() const;

  // BusNode.
  const char* nodeName() const override { return _name.c_str(); }
  bool isPowered() const override { return !_inReset && !_absent; }
  bool isListener() const override;
  bool isReady(bool atn) const override;
  bool receive(uint8_t b, bool atn, bool eoi) override;
  void sent() override;
  void withdrawn() override;
  void linesChanged(uint8_t before, uint8_t after) override;

private:
  template <bool kPlain>
  uint8_t readReg(uint32_t offset);
  template <bool kPlain>
  uint8_t statusRead(int idx, uint8_t value);
  uint8_t readLogged(uint32_t offset);
  uint8_t readDir();
  uint8_t readCleared(uint8_t value);
  uint8_t readAdsr();
  void writeData(uint8_t value);
  uint8_t readOther(uint32_t offset);
  void writeReg(uint32_t offset, uint8_t v);
  uint8_t slowFilter(int idx, uint8_t value, bool clears);
  void auxCommand(uint8_t v);
  void auxRegisterWrite(uint8_t v);
  void chipReset();
  void powerOn();
  void applyAddressing();
  void ownCommand(uint8_t b);
  bool deviceEvent(DevEvent e);
  void assertAtn(bool on);
  void trySend();
  void update();
  void updateSrq();
  void updateIrq();
  void irqChanged(bool irq);
  bool eosMatch(uint8_t b) const;
  bool tacs() const;
  bool lacs() const;
  bool spas() const;
  int lineReg() const;
  uint8_t lineRegValue() const;
  int extIndex(uint32_t offset) const;
  void extEvent(uint8_t before, uint8_t after);
  void logAccess(bool w, uint32_t reg, uint8_t v);
  void record(bool w, uint32_t reg, uint8_t v);

  Bus& _bus;
  Clock& _clock;
  int _arch;
  std::string _name;

  // Fault knobs.
  bool _absent = false;
  bool _slow = false;
  int _faultReg = -1;
  uint8_t _faultValue = 0;
  uint8_t _slowSeen[5] = {0, 0, 0, 0, 0};  // ISR1, ISR2, ADSR, extension 1 and 2

  // Registers.
  bool _inReset = true;
  uint8_t _dir = 0;
  uint8_t _cdor = 0;
  bool _cdorFull = false;
  // Interrupt status and masks, side by side so that the interrupt output
  // is one masked word: ISR1, ISR2 (events only: ADSC REMC LOKC CO SRQI),
  // the two extension status registers; the masks in the same order, IMR2
  // cut to the events (as written in _imr2).
  enum : uint8_t { I_ISR1, I_ISR2, I_EXT };  // I_EXT + 0 or 1
  uint8_t _isr[4] = {0, 0, 0, 0};
  uint8_t _imr[4] = {0, 0, 0, 0};
  uint8_t _imr2 = 0;
  uint8_t _spmr = 0;
  uint8_t _admr = 0;
  uint8_t _adr0 = 0, _adr1 = 0;
  uint8_t _eosr = 0;
  uint8_t _aux[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // What a read at each offset reaches (0-7: that register).
  enum ReadKind : uint8_t { RK_EXT_STATUS0 = 8, RK_EXT_STATUS1, RK_EXT_OTHER, RK_NONE };
  uint8_t _readKind[32] = {};
  // Neither absent, in reset, slow nor logging: a read takes the short way.
  bool _plain = false;
  void refreshPlain() { _plain = !_absent && !_inReset && !_slow && !_fLog; }
  uint8_t _ext[24] = {};  // other extension registers: written values

  // Interface state.
  Device488 _dev;
  bool _cic = false;
  bool _atnOwn = false;      // controller active: the chip drives ATN
  bool _tcsPending = false;  // take control at the end of the byte in flight
  bool _sendEoi = false;     // "send EOI" given for the next data byte
  bool _inFlight = false;    // our byte is on the bus
  bool _inFlightCmd = false;
  bool _inFlightStb = false;
  bool _stbRqs = false;
  bool _dirFull = false;  // received byte not read yet
  bool _dirEnd = false;   // ... and it ended the message (END)
  bool _holdoff = false;  // read, held until finish handshake
  bool _adr1Eoi = false;
  bool _ndacHeld = false;
  bool _srqLatched = false;
  bool _prevTa = false, _prevLa = false, _prevCic = false;
  bool _prevTacs = false, _prevCacs = false;
  bool _prevRem = false, _prevLok = false;

  uint8_t _lastCmd = 0;  // our command byte in flight
  bool _inUpdate = false, _updateAgain = false;

  bool _irq = false;
  IrqHandler _onIrq;
  void (*_irqFn)(void*, bool) = nullptr;
  void* _irqCtx = nullptr;
  bool _fLog = true;
  std::vector<RegAccess> _log;
};

}  // namespace qvhw
