// The legacy API library's model of one interface board: the settings the
// legacy calls keep per device and for the board (time-out, input and
// output terminator), whether the board is initialised, the translation of
// the legacy decimal device codes into bus addresses, and every legacy call
// carried out with the board's bus client. Each operation returns a legacy
// error number (TvErrE, 0 for success); the export layer (tavroapi.cpp)
// adds the call's function code.
//
// Device codes: 700 or more with the last two decimal digits 0 to 30 name
// a device at primary address code mod 100 (700 to 730, also 1705 for 5);
// a code below 10 names the board itself (the interface); every other code
// is neither. A secondary argument 0 to 31 is sent as secondary address,
// any other value means none.
//
// Terminator codes (TvSet; a code above 9999 first loses 10000):
//   0, 1         no EOS byte, END ignored    / no byte appended, no END
//   900, 901     no EOS byte, END ends       / no byte appended, END
//   1000..1255   EOS code-1000, END ignored  / byte code-1000, no END
//   1256..1511   EOS code-1256, END ignored  / byte code-1256, no END
//   9000..9255   EOS code-9000, END ends     / byte code-9000 with END
//   9256..9511   EOS code-9256, END ends     / byte code-9256 with END
// New slots: 1 second, input 900, output 9010 (a line feed with END).
#pragma once

#include <cstdint>
#include <iosfwd>

#include "gu_c.h"
#include "smm.h"

// The legacy error numbers.
enum TvErrE : int {
    TVE_OK = 0,
    TVE_BROKEN = 1,    // a channel of the bus client failed
    TVE_ADDRESS = 2,   // not a device or interface code where one is needed; E_ADR
    TVE_HWFAIL = 4,    // E_HWFAIL
    TVE_TMO = 6,       // time-out (E_TMO), or a one-byte read without a byte
    TVE_NOBOARD = 7,   // no board, not initialised, no connection, other bus errors
    TVE_NCIC = 8,      // E_NCIC
    TVE_NSC = 9,       // not system controller; E_SAC
    TVE_FULL = 13,     // a read filled the count without an end condition
    TVE_FILE = 14,     // file error of a file transfer
    TVE_INUSE = 15,    // E_INUSE
    TVE_INVALID = 16,  // invalid board index, address, selector, terminator code or argument
};

// Settings of one device, or of the board.
struct TvDevSlot {
    using GpibTermIn = QVdepGpib100::GpibTermIn;
    using GpibTermOut = QVdepGpib100::GpibTermOut;
    using Time = QVdepKiv100::Time;

    enum : uint32_t {
        C_TERM_IN_DEFAULT = 900,
        C_TERM_OUT_DEFAULT = 9010,
    };

    TvDevSlot() { reset(); }
    // 1 second, input code 900, output code 9010.
    void reset();
    // Apply a terminator code; false (and nothing changed) for an invalid
    // one. Only cEos, the first EOS byte (when cEos is 1) and fDelEnd of
    // termIn change; of termOut only fEnd.
    bool applyTermIn(uint32_t code);
    bool applyTermOut(uint32_t code);

    GpibTermIn termIn;    // how reads from the device end
    GpibTermOut termOut;  // whether writes end with END
    uint32_t app;         // the byte appended to every write (low byte)
    bool appFlag;         // a byte is appended
    Time time;            // time-out of the device's data transfers
};

class TvBoard {
public:
    using Time = QVdepKiv100::Time;

    enum : int { C_DEV = 31 };  // device slots, one per primary address
    enum : uint16_t {
        C_DEVICE_BASE = 700,   // device codes start here
        C_INTERFACE_LIM = 10,  // interface codes are below
    };
    enum : uint32_t {
        C_SEC_MAX = 31,           // largest secondary argument used
        C_SEC_NONE = 0xFFFF,      // a secondary argument that means none
        C_TMO_ZERO_SEC = 129600,  // a time-out argument of 0: 36 hours
        C_CHUNK = 512,            // bytes per transfer of a file
    };
    // TvStatus selectors; 3 and 4 always give 0.
    enum : uint32_t { SEL_BUS = 1, SEL_CONTROLLER = 2, SEL_ZERO_3 = 3, SEL_ZERO_4 = 4, SEL_EVENTS = 5 };
    // Bits of the bus state word (selector 1); the own primary address is
    // in the high byte.
    enum : uint32_t {
        BS_EOI = 0x01,
        BS_TA = 0x02,
        BS_LA = 0x04,
        BS_SRQ = 0x08,
        BS_ATN = 0x20,
        BS_LOK = 0x40,
        BS_REM = 0x80,
    };
    // Bits of the controller state word (selector 2).
    enum : uint32_t {
        CS_SC = 0x02,
        CS_NOT_CIC = 0x04,
        CS_STANDBY = 0x08,
        CS_ACTIVE = 0x10,
        CS_ALWAYS = 0x1000 | 0x20,
    };
    // Bits of the event word (selector 5).
    enum : uint32_t { EV_SRQ = 0x02, EV_DCAS = 0x08, EV_DTAS = 0x80 };

    static bool isDeviceCode(uint16_t code) { return code >= C_DEVICE_BASE && code % 100 <= 30; }
    static bool isInterfaceCode(uint16_t code) { return code < C_INTERFACE_LIM; }
    // The time-out of a TvSet argument: 0 is 36 hours; a system controller
    // counts milliseconds, a non-controller hundredths of seconds.
    static Time timeOf(uint16_t v, bool fSc);

    // Not initialised; the client is not owned.
    explicit TvBoard(BusClient* pbc);
    TvBoard(const TvBoard&) = delete;
    TvBoard& operator=(const TvBoard&) = delete;

    // The library's trace stream (null: none): the status lines of
    // TvStatus go there.
    void setTrace(std::ostream* pos) { _posTrace = pos; }
    bool isInit() const { return _sm.isState(S_INIT); }

    // Opens the bus connection (closing an open one first) with the own
    // address; a system controller then pulses IFC and asserts REN.
    int init(uint16_t own, bool fSc);

    // Each of these first requires the board to be initialised (else 7).
    int abort();
    int clear(uint16_t addr);
    // *pWord: the byte, with 0x8000 when an end condition ended the read.
    int enterByte(uint16_t addr, uint16_t sec, uint32_t* pWord);
    // *pc: the room on entry, the bytes read on return.
    int enter(uint16_t addr, uint16_t sec, void* pb, uint32_t* pc);
    // Reads into os in 512-byte transactions. A stream that failed before
    // the call (its file did not open) gives 14 without addressing.
    int enterFile(uint16_t addr, uint16_t sec, std::ostream& os);
    int listenAddress(uint16_t addr, uint16_t sec);
    int talkAddress(uint16_t addr, uint16_t sec);
    int localLockout() { return sendCommandByte(BC_LLO); }
    int unlisten() { return sendCommandByte(BC_UNL); }
    int untalk() { return sendCommandByte(BC_UNT); }
    int unconfigure() { return sendCommandByte(BC_PPU); }
    int local(uint16_t addr);
    int myStatus(uint16_t stb);
    // The word's low byte; with bit 0x8000 the slot's terminator follows.
    int outputByte(uint16_t addr, uint16_t sec, uint32_t word);
    // 0 whatever the bus answered (the client keeps its status).
    int outputCommands(const char* sz);
    int outputCommandByte(uint16_t b);
    // *pc: the length on entry, the bytes written (terminator included) on
    // return.
    int output(uint16_t addr, uint16_t sec, const void* pb, uint32_t* pc);
    // Writes is in 512-byte transactions, the slot's terminator after the
    // last. A stream that failed before the call gives 14 and sends
    // nothing; a stream that turns bad while it is read gives 14.
    int outputFile(uint16_t addr, uint16_t sec, std::istream& is);
    int ppDisable(uint16_t addr);
    int ppEnable(uint16_t addr, uint16_t config);
    int remote(uint16_t addr);
    int resume();
    int set(uint16_t addr, uint16_t tmo, uint16_t codeIn, uint16_t codeOut);
    int serialPoll(uint16_t addr, uint32_t* pStb);
    // *pWord: the selector on entry, the status on return.
    int status(uint32_t* pWord);
    int trigger(uint16_t addr);
    int unset(uint16_t addr);
    int sendCommandByte(uint8_t b);

    // The legacy error number of the client's state after a failed step.
    int mapBusError() const;

    const TvDevSlot& boardSlot() const { return _slotBoard; }
    // The slot of primary address pa (0 to 30).
    const TvDevSlot& devSlot(uint32_t pa) const { return _mpslot[pa < C_DEV ? pa : 0]; }
    bool isConfigured(uint32_t pa) const { return pa < C_DEV && _mpfConfigured[pa]; }
    // The slot of the device last addressed when it is configured, else the
    // board slot.
    const TvDevSlot& currentSlot() const;

private:
    enum { S_INIT = 0, S_NOT_INIT = 1 };

    static BusAddr deviceAddr(uint16_t code) { return BusAddr(code % 100); }
    static BusAddr deviceAddr(uint16_t code, uint16_t sec) {
        return BusAddr(code % 100, sec <= C_SEC_MAX, sec <= C_SEC_MAX ? sec : 0);
    }
    // Addresses one device as listener (BC_MLA) or talker (BC_MTA).
    int addressOne(uint8_t bcBase, uint16_t addr, uint16_t sec);
    // The client's status as an error number when it failed, else 0.
    int mapped() const { return _pbc->isFail() ? mapBusError() : TVE_OK; }
    // Sends what cb holds with the board slot's time-out; the bytes sent.
    uint32_t send(const BusCmdBuf& cb);
    // Addressing of the data calls: a device is addressed, the interface
    // is not, any other code is 16.
    int addressRead(uint16_t addr, uint16_t sec);
    int addressWrite(uint16_t addr, uint16_t sec = C_SEC_NONE);
    // Ends a serial poll that failed after SPE went out: SPD (and UNT after
    // a device), best effort. Returns e, the error of the first failure.
    int endSerialPoll(bool fDevice, int e);

    QVdepHivro100::SmM _sm;
    std::ostream* _posTrace;
    TvDevSlot _mpslot[C_DEV];
    bool _mpfConfigured[C_DEV];
    TvDevSlot _slotBoard;
    BusClient* _pbc;
};
