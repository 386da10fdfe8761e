// The unit objects of the API library: one IfBoard per open board and one
// IfDev per device descriptor entry. Every export finds the unit of its
// descriptor, calls one operation of it and publishes the StatusTriple the
// operation returns, so the per-call semantics of the API live here.
//
// This header holds the classes with their flag word and the steps nearly
// every operation shares:
//   readyCheck      the unit has a board, the board a usable bus connection
//                   (readyClient opens it lazily and reopens it when the
//                   board's address or controller role changed) and no
//                   pending asynchronous board result;
//   prepController  before device traffic, a system-controller board that
//                   is not controller in charge pulses IFC and, the first
//                   time, asserts REN;
//   unitStatus      ibsta from the operation's bits and the unit's state;
//   iberrFromErr    iberr from the client's last bus error;
//   time, termIn, termOut, busAddr
//                   the unit's settings in the bus client's terms.
// The data transfers (rd, wrt, rda, wrta) and EndMode are in ifis_xfer.cpp,
// the serial poll of one device in ifis_spoll.cpp, the board's bus-control
// calls (ibcmd to ibdma) in ifis_board.cpp and the IEEE 488.2 multi-device
// routines, board methods over the client's routines, in ifis_4882.cpp.
//
// Calling order inside an operation: beginCall (readyCheck runs it), then
// readyCheck, for device traffic prepController, then the bus work through
// the board's client, last the result built with unitStatus and
// iberrFromErr. A refusal by readyCheck or prepController ends the
// operation with a copy of lastStatus().
//
// The virtual slots after unitStatus, in this order: ask, config (the
// settings, ifis_config.cpp), loc, ppc (device forms in ifis_dev.cpp with
// the other device calls, board forms in ifis_board.cpp) and wait
// (ifis_wait.cpp, with the autopoll sweep).
//
// Nothing here is synchronised: the library's calls run on the caller's
// thread, one at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <set>
#include <vector>

#include "gu_c.h"
#include "ibstatus.h"

class IfBoard;
class IfDev;

// ---------------------------------------------------------------- flag word

enum UnitFlag : uint32_t {
    UF_XEOS = 0x1,          // END with a written byte equal to the EOS character
    UF_BIN = 0x2,           // compare all 8 bits of the EOS character (else 7)
    UF_REOS = 0x4,          // end a read when the EOS character arrives
    UF_EOT = 0x8,           // END with the last byte of a write
    UF_RDADJ = 0x10,        // stored only
    UF_WRADJ = 0x20,        // stored only
    UF_BUSY = 0x40,         // an asynchronous result waits in the unit
    UF_READDR = 0x200,      // device: stored only (every transfer addresses)
    UF_UNADDR = 0x400,      // device: UNL, UNT after every read and write
    UF_SC = 0x400,          // board: system controller
    UF_CICPROT = 0x800,     // board: stored only
    UF_PP2 = 0x1000,        // board: stored only
    UF_PPC = 0x2000,        // board: local parallel-poll configuration on
    UF_IST = 0x4000,        // board: individual status bit
    UF_ENDNORM = 0x8000,    // board: END also when a read ends on EOS
    UF_SENDLLO = 0x10000,   // board: stored only
    UF_AUTOPOLL = 0x40000,  // board: automatic serial polling on
    UF_SRQSTUCK = 0x80000,  // board: SRQ asserted with nobody requesting
    UF_DMA = 0x100000,      // board: stored only
    UF_REN = 0x200000,      // board: REN asserted by this board
};

class Flags {
public:
    explicit Flags(uint32_t fBits = 0) : _fBits(fBits) {}

    uint32_t bits() const { return _fBits; }
    // Any bit of mask set.
    bool test(uint32_t mask) const { return (_fBits & mask) != 0; }
    // No bit of mask set.
    bool none(uint32_t mask) const { return (_fBits & mask) == 0; }
    // Both return the previous word.
    uint32_t set(uint32_t mask) {
        const uint32_t f = _fBits;
        _fBits |= mask;
        return f;
    }
    uint32_t clear(uint32_t mask) {
        const uint32_t f = _fBits;
        _fBits &= ~mask;
        return f;
    }
    bool assign(uint32_t mask, bool f) {
        if (f) {
            set(mask);
        } else {
            clear(mask);
        }
        return f;
    }

private:
    uint32_t _fBits;
};

// ---------------------------------------------------------------- time-outs

// Time-out codes of the unit settings, with their NI-488.2 names.
enum TmoCode : int32_t {
    TNONE = 0,  // 129600 s (36 hours): the longest wait, not an endless one
    T10us = 1,
    T30us = 2,
    T100us = 3,
    T300us = 4,
    T1ms = 5,
    T3ms = 6,
    T10ms = 7,
    T30ms = 8,
    T100ms = 9,
    T300ms = 10,
    T1s = 11,
    T3s = 12,
    T10s = 13,
    T30s = 14,
    T100s = 15,
    T300s = 16,
    T1000s = 17,
};

// The time of a time-out code; a code below TNONE counts as TNONE, one
// above T1000s as T1000s.
QVdepKiv100::Time timeFromTmo(int32_t iTmo);

// The iberr of a bus error. fCmdPhase: the failure was a transfer of command
// bytes (addressing, unaddressing), where a time-out means EBUS.
int32_t iberrFromErr(uint32_t eErr, bool fCmdPhase);

// ---------------------------------------------------------------- addresses

// An address word of the IEEE 488.2 routines: the primary address in the
// low byte, the secondary address as its MSA byte (0x60 to 0x7F) in the high
// byte, anything else there meaning none. NOADDR ends an address list.
using Addr4882_t = uint16_t;
constexpr Addr4882_t NOADDR = 0xFFFF;

BusAddr busAddrFromWord(Addr4882_t w);
// A word the routines accept: primary 0 to 30, a high byte up to 0x7F.
bool isAddrWordValid(Addr4882_t w);

// The termination value of Receive and RcvRespMsg that lets only END end
// the read; any other value's low byte is the EOS character.
constexpr int32_t STOPend = 0x100;

// ---------------------------------------------------------------- units

// The output stream of a board's own trace lines; null while logging is off.
class DebugLog {
public:
    std::ostream* logStream() const { return _pos; }
    void setLogStream(std::ostream* pos) { _pos = pos; }

private:
    std::ostream* _pos = nullptr;
};

class IfUnit : public Flags {
public:
    using Time = QVdepKiv100::Time;

    IfUnit(const IfUnit&) = delete;
    IfUnit& operator=(const IfUnit&) = delete;

    // ---- virtual slots, in order
    // The unit's board (a board is its own); null for a device bound to none.
    virtual IfBoard* pib() const { return nullptr; }
    // The unit as a device; null for a board.
    virtual IfDev* pid() { return nullptr; }
    virtual StatusTriple retStatus(const StatusTriple& st) const { return st; }
    // True when the unit is not ready; the reason is then in lastStatus().
    virtual bool readyCheck();
    // ibsta: bits plus the unit's state.
    virtual int32_t unitStatus(int32_t bits) = 0;
    // ibask: the value of option opt into *pv; no readiness check.
    virtual StatusTriple ask(int32_t opt, int32_t* pv) = 0;
    // ibconfig: option opt set to v; the previous value in iberr.
    virtual StatusTriple config(int32_t opt, int32_t v) = 0;
    // ibloc: go to local (a device by GTL, a board by return to local).
    virtual StatusTriple loc() = 0;
    // ibppc: parallel-poll configuration.
    virtual StatusTriple ppc(int32_t v) = 0;
    // ibwait: waits for a condition of the ibsta mask.
    virtual StatusTriple wait(int32_t mask) = 0;
    virtual ~IfUnit() = default;

    // ---- shared steps
    // Marks the start of an operation: a bus time-out counts for TIMO only
    // when it happened after this mark (readyCheck sets it).
    void beginCall();
    // Makes the board controller in charge before device traffic; true when
    // it refused (the reason is then in lastStatus()). Nothing for a board.
    bool prepController();
    BusAddr busAddr() const;
    Time time() const { return timeFromTmo(_iTmo); }
    QVdepGpib100::GpibTermIn termIn() const;
    QVdepGpib100::GpibTermOut termOut() const;

    // ---- data transfers (ifis_xfer.cpp)
    // Counts arrive from the exports as signed 32-bit values: one above
    // INT32_MAX was negative there and is refused with EARG.
    StatusTriple rd(void* pb, uint32_t cMax);
    StatusTriple wrt(const void* pb, uint32_t c);
    // Asynchronous forms: the transfer runs to its end inside the call and
    // its result waits in asyncStatus() with UF_BUSY set.
    StatusTriple rda(void* pb, uint32_t cMax);
    StatusTriple wrta(const void* pb, uint32_t c);

    // ---- single settings (ifis_config.cpp); the previous value in iberr
    // ibpad: 0 to 30.
    StatusTriple pad(int32_t v);
    // ibsad: 0 (none) or an MSA byte 0x60 to 0x7F.
    StatusTriple sad(int32_t v);
    // ibtmo: any code, stored as given (time() clamps it).
    StatusTriple tmo(int32_t v);
    // ibeos: EOS character in bits 0 to 7, EOS_REOS, EOS_XEOS, EOS_BIN.
    StatusTriple eos(uint32_t v);
    // ibeot: END with the last byte of a write.
    StatusTriple eot(int32_t v);

    // ---- calls of any unit (ifis_dev.cpp)
    // ibln: is there a listener at primary address pa (secondary 0 for none,
    // ALL_SAD for any, else an MSA byte 0x60 to 0x7E)? 1 or 0 into *pf.
    StatusTriple ln(int32_t pa, int32_t sa, int16_t* pf);
    // ibrpp: a parallel poll of the board; the response byte into *pb.
    StatusTriple rpp(char* pb);
    // ibstop: drops a waiting asynchronous result.
    StatusTriple stop();
    // ibonl with 1: a board closes its bus connection and forgets REN.
    StatusTriple onl();

    // ---- status
    const StatusTriple& lastStatus() const { return _stLast; }
    const StatusTriple& asyncStatus() const { return _stAsync; }
    void setAsync(const StatusTriple& st) {
        _stAsync = st;
        set(UF_BUSY);
    }
    bool isBusy() const { return test(UF_BUSY); }
    void clearBusy() { clear(UF_BUSY); }

    // ---- settings, stored without checks
    int32_t pad() const { return _iPad; }
    void setPad(int32_t i) { _iPad = i; }
    int32_t sad() const { return _iSad; }
    void setSad(int32_t i) { _iSad = i; }
    int32_t tmo() const { return _iTmo; }
    void setTmo(int32_t i) { _iTmo = i; }
    int32_t eos() const { return _iEos; }
    void setEos(int32_t i) { _iEos = i; }

protected:
    // fBits with UF_EOT added.
    explicit IfUnit(uint32_t fBits);

    // readyCheck without the busy test, for the calls that collect or drop
    // a waiting result: true when the unit has no board or the board no
    // usable connection (the reason is then in lastStatus()).
    bool notConnected();
    // The board's client (no readyClient); null without a board.
    BusClient* boardClient() const;
    // unitStatus's TIMO rule: ERR, and this call's last bus request timed out.
    bool timedOutNow(int32_t bits) const;
    // The result forms shared by the operations.
    StatusTriple refused() const { return _stLast; }
    StatusTriple badArg() { return StatusTriple(unitStatus(ERR), EARG, ST_UNCHANGED); }
    // A caller's buffer and count as the exports pass them: a count above
    // INT32_MAX was negative there, and a null buffer holds no bytes.
    static bool bufferOk(const void* pb, uint32_t c) { return c <= INT32_MAX && (pb != nullptr || c == 0); }
    // {unitStatus(bits), iberr of the client's last bus error, count}.
    StatusTriple busFailure(int32_t bits, bool fCmdPhase, int32_t cnt);
    // Sends command bytes through the board's client with the unit's
    // time-out; false when the transfer failed (the bus error is the
    // client's).
    bool sendCmd(const BusCmdBuf& cb);
    // UNL, UNT after a transfer of a device with UF_UNADDR; false when that
    // failed.
    bool unaddress();

    // A setting of ibask and ibconfig: a flag of the flag word, or a field.
    struct Setting {
        uint32_t flag = 0;          // the flag, or 0
        int32_t* pField = nullptr;  // the field, when no flag
    };
    // The settings that devices and boards share; false for any other
    // option.
    bool sharedSetting(int32_t opt, Setting* ps);
    // ibask and ibconfig of a plain setting.
    StatusTriple askSetting(const Setting& s, int32_t* pv);
    StatusTriple configSetting(const Setting& s, int32_t v);

    StatusTriple _stLast;
    StatusTriple _stAsync;
    int32_t _iPad = 0;
    int32_t _iSad = 0;  // MSA byte 0x60 to 0x7F, or 0 for none
    int32_t _iTmo = T10s;
    int32_t _iEos = 10;

private:
    enum XferE { XF_READ, XF_WRITE };
    enum XferStartE {
        XS_GO,       // ready, and a device is addressed: move the data
        XS_REFUSED,  // refused before any bus traffic of its own
        XS_DONE,     // the addressing failed
    };
    // The common start of both transfers up to the addressing of a device.
    XferStartE xferStart(XferE e, const void* pb, uint32_t c, StatusTriple* pst);
    // A transfer; *pfRefused tells that it was refused (bad argument,
    // readyCheck, prepController, an address out of range).
    StatusTriple rdRun(void* pb, uint32_t cMax, bool* pfRefused);
    StatusTriple wrtRun(const void* pb, uint32_t c, bool* pfRefused);
    // The answer of an asynchronous call whose transfer gave st.
    StatusTriple asyncEnd(int32_t staBefore, const StatusTriple& st, bool fRefused);

    // The client's operation count at beginCall.
    uint32_t _cOpsMark = 0;
};

class IfDev : public IfUnit {
public:
    IfDev() : IfUnit(0) {}

    IfBoard* pib() const override { return _pib; }
    IfDev* pid() override { return this; }
    // RQS while a status byte is queued, CMPL while no asynchronous result
    // waits; TIMO with ERR after a time-out of this call.
    int32_t unitStatus(int32_t bits) override;
    StatusTriple ask(int32_t opt, int32_t* pv) override;
    StatusTriple config(int32_t opt, int32_t v) override;
    // GTL to the device.
    StatusTriple loc() override;
    // PPC and v (0, or a PPE/PPD byte 0x60 to 0x7E) to the device.
    StatusTriple ppc(int32_t v) override;
    // Waits for RQS (mask RQS, or RQS | TIMO) by autopoll, and collects a
    // waiting asynchronous result.
    StatusTriple wait(int32_t mask) override;

    // ---- device calls (ifis_dev.cpp)
    // ibclr: SDC to the device.
    StatusTriple clr();
    // ibtrg: GET to the device.
    StatusTriple trg();
    // ibrsp: the oldest queued status byte, else a serial poll, into *pb.
    StatusTriple rsp(char* pb);
    // ibpct: passes control to the device (its MTA, TCT).
    StatusTriple pct();

    void bind(IfBoard* pib, int32_t iib);
    void unbind();
    int32_t iib() const { return _iib; }

    // The status bytes collected for this device, oldest first.
    bool stbEmpty() const { return _queStb.empty(); }
    uint8_t stbFront() const { return _queStb.front(); }
    void stbPop() { _queStb.pop_front(); }
    void stbPush(uint8_t b) { _queStb.push_back(b); }

    int32_t spollTime() const { return _iSPollTime; }
    void setSpollTime(int32_t i) { _iSPollTime = i; }

private:
    // MTA board, UNL, MLA device, then b; the sweep after success.
    StatusTriple addressedCmd(uint8_t b);
    bool devSetting(int32_t opt, Setting* ps);

    IfBoard* _pib = nullptr;
    int32_t _iib = -1;
    std::deque<uint8_t> _queStb;
    int32_t _iSPollTime = T10s;
};

class IfBoard : public IfUnit, public DebugLog {
public:
    // pClient: the board's client, owned by the caller (the board slot).
    explicit IfBoard(BusClient* pClient);
    // Releases the device set; no bus traffic, the client stays.
    ~IfBoard() override;

    IfBoard* pib() const override { return const_cast<IfBoard*>(this); }
    // The client's bus status flags of its last answer as ibsta bits;
    // TIMO with ERR after a time-out of this call.
    int32_t unitStatus(int32_t bits) override;
    StatusTriple ask(int32_t opt, int32_t* pv) override;
    StatusTriple config(int32_t opt, int32_t v) override;
    // Waits for the bus conditions of the mask, or collects a waiting
    // asynchronous result.
    StatusTriple wait(int32_t mask) override;

    // The client with its bus connection open under the board's current
    // settings (reopened after a change of address or role, with IFC and
    // REN restored), or null.
    BusClient* readyClient();
    BusClient* client() const { return _pClient; }

    // The call log: the board's trace lines and the client's trace go to pos
    // (null: nowhere).
    void attachLog(std::ostream* pos);
    // Forgets the log stream of every board (the call log's drop hook).
    static void dropAllLogs();

    // The bound devices, in descriptor order.
    const std::set<IfDev*>& devs() const { return _setDev; }
    void insertDev(IfDev* pid) { _setDev.insert(pid); }
    void removeDev(IfDev* pid) { _setDev.erase(pid); }

    // Appends the addresses of a list ending with NOADDR (the terminator is
    // not converted); a null list appends nothing.
    void addrList(const Addr4882_t* pList, std::vector<BusAddr>& v) const;

    // Serial poll of one device (ifis_spoll.cpp): UNL, MLA(board), SPE,
    // MTA(device), one status byte into *pStb, SPD, UNT, UNL, each with the
    // time-out t. On a failure the client holds the bus error (POLL_ADDR:
    // an address out of range, nothing sent; POLL_COUNT: a good read that
    // did not deliver exactly one byte, the client's status good). Once SPE
    // is out, a failure still sends SPD, UNT and UNL, best effort, keeping
    // the first failure: the bus never stays in serial-poll mode.
    enum PollE {
        POLL_OK,
        POLL_ADDR,   // the board's or the device's address is out of range
        POLL_CMD,    // command bytes failed
        POLL_READ,   // the status byte read failed
        POLL_COUNT,  // the read delivered no status byte
        POLL_END,    // the status byte is in *pStb; SPD, UNT, UNL failed
    };
    // onByte (when given) sees the status byte as soon as it was read,
    // before serial-poll mode ends.
    PollE serialPoll(const BusAddr& dev, uint8_t* pStb, Time t,
                     const std::function<void(uint8_t)>& onByte = {});

    // ---- bus-control calls (ifis_board.cpp)
    // Each begins with readyCheck; a flag follows its request only when the
    // request succeeded. ibsta carries the bus flags of the client's last
    // answer, CMPL only where a call supplies it.
    // Command bytes with the board's time-out; the count is reported also
    // on a failure.
    StatusTriple cmd(const void* pb, uint32_t c);
    // cmd, its result stored for ibwait (UF_BUSY); a refusal (bad argument,
    // board not ready) is this call's answer and leaves a stored result as
    // it was.
    StatusTriple cmda(const void* pb, uint32_t c);
    // Take control, synchronously when v != 0.
    StatusTriple cac(int32_t v);
    // v == 0: go to standby. v != 0: the shadow handshake, the board
    // listening along and discarding the bytes until the transfer ends.
    StatusTriple gts(int32_t v);
    // IFC for 100 us; ESAC unless system controller, ENEB on a failure.
    StatusTriple sic();
    // REN; iberr the previous UF_REN, the count the last addressed
    // command's.
    StatusTriple sre(int32_t v);
    // The system-controller role from the next call on; iberr the previous
    // role.
    StatusTriple rsc(int32_t v);
    // The board's serial-poll status byte, requesting service when v has
    // 0x40; iberr the previous byte.
    StatusTriple rsv(int32_t v);
    // The individual status bit; iberr the previous one.
    StatusTriple ist(int32_t v);
    // The local parallel-poll configuration: sense and line v & 15, on when
    // v != 0; iberr the previous UF_PPC.
    StatusTriple ppc(int32_t v) override;
    // Return to local.
    StatusTriple loc() override;
    // Line capability in the low byte, line states in the high byte.
    StatusTriple lines(int16_t* pResult);
    // The stored DMA setting; iberr the previous one.
    StatusTriple dma(int32_t v);

    // ---- IEEE 488.2 routines (ifis_4882.cpp)
    // Address words and lists as described at Addr4882_t. Arguments are
    // checked before anything goes on the bus: a word with a primary above
    // 30 or a high byte above 0x7F (a secondary above 31), a null list
    // where a list is needed (only DevClearList, EnableLocal and
    // PPollUnconfig take null for empty), a null result, or a bad buffer
    // and count give {ERR, EARG}. Results are written only on success.
    StatusTriple allSpoll(const Addr4882_t* pList, int16_t* pResults);
    StatusTriple devClear(Addr4882_t a);
    StatusTriple devClearList(const Addr4882_t* pList);
    StatusTriple enableLocal(const Addr4882_t* pList);
    StatusTriple enableRemote(const Addr4882_t* pList);
    StatusTriple findLstn(const Addr4882_t* pList, int16_t* pResults, int32_t limit);
    StatusTriple findRQS(const Addr4882_t* pList, int16_t* pResult);
    StatusTriple passControl(Addr4882_t a);
    StatusTriple pPoll(int16_t* pResult);
    StatusTriple pPollConfig(Addr4882_t a, int32_t line, int32_t sense);
    StatusTriple pPollUnconfig(const Addr4882_t* pList);
    StatusTriple rcvRespMsg(void* pb, uint32_t c, int32_t termination);
    StatusTriple readStatusByte(Addr4882_t a, int16_t* pResult);
    StatusTriple receive(Addr4882_t a, void* pb, uint32_t c, int32_t termination);
    StatusTriple receiveSetup(Addr4882_t a);
    StatusTriple resetSys(const Addr4882_t* pList);
    StatusTriple send(Addr4882_t a, const void* pb, uint32_t c, uint32_t eMode);
    StatusTriple sendCmds(const void* pb, uint32_t c);
    StatusTriple sendDataBytes(const void* pb, uint32_t c, uint32_t eMode);
    StatusTriple sendIFC();
    StatusTriple sendList(const Addr4882_t* pList, const void* pb, uint32_t c, uint32_t eMode);
    StatusTriple sendLLO();
    StatusTriple sendSetup(const Addr4882_t* pList);
    StatusTriple setRWLS(const Addr4882_t* pList);
    StatusTriple testSRQ(int16_t* pResult);
    StatusTriple testSys(const Addr4882_t* pList, int16_t* pResults);
    StatusTriple trigger(Addr4882_t a);
    StatusTriple triggerList(const Addr4882_t* pList);
    StatusTriple waitSRQ(int16_t* pResult);

    int32_t timing() const { return _iTiming; }
    void setTiming(int32_t i) { _iTiming = i; }
    int32_t hsCableLength() const { return _iHsCableLength; }
    void setHsCableLength(int32_t i) { _iHsCableLength = i; }
    int32_t pPollTime() const { return _iPPollTime; }
    void setPPollTime(int32_t i) { _iPPollTime = i; }
    int32_t rsv() const { return _iRsv; }
    void setRsv(int32_t i) { _iRsv = i; }
    uint32_t lastCmd() const { return _cLastCmd; }
    void setLastCmd(uint32_t c) { _cLastCmd = c; }

private:
    // The start of a routine or call: beginCall, then {ERR, EARG} into *pst
    // unless fArgsOk, then readyCheck. True when the operation may go on.
    bool start(bool fArgsOk, StatusTriple* pst);
    // An address list converted into l; false for a word out of range, or
    // for a null list unless fNullOk (null converts to an empty list).
    bool listArg(const Addr4882_t* pList, bool fNullOk, BusAddrList& l) const;
    // The failure of a request: {unitStatus(ERR), iberr of the bus error
    // outside a command phase, count unchanged}.
    StatusTriple failed() { return busFailure(ERR, false, ST_UNCHANGED); }
    // The read mode of Receive and RcvRespMsg.
    static QVdepGpib100::GpibTermIn termInFrom(int32_t termination);
    // Receive and RcvRespMsg; pa null: no addressing.
    StatusTriple receiveRun(const BusAddr* pa, void* pb, uint32_t c, int32_t termination);
    // The board's line capability and line states; false when it failed.
    bool readLines(uint32_t* pLinec, uint32_t* pLines);
    bool boardSetting(int32_t opt, Setting* ps);

    BusClient* _pClient;
    std::set<IfDev*> _setDev;
    int32_t _iHsCableLength = 0;
    int32_t _iTiming = 1;
    int32_t _iPPollTime = 0;
    int32_t _iRsv = 0;
    uint32_t _cLastCmd = 0;

    // Every board alive, for dropAllLogs.
    IfBoard* _pNextLive = nullptr;
    static IfBoard* s_pFirstLive;
};

// ---------------------------------------------------------------- settings

// The options of ibask and ibconfig, with their NI-488.2 numbers. Which
// unit kind has which option is in ifis_config.cpp.
enum IbcOption : int32_t {
    IbcPAD = 0x1,
    IbcSAD = 0x2,
    IbcTMO = 0x3,
    IbcEOT = 0x4,
    IbcPPC = 0x5,
    IbcREADDR = 0x6,
    IbcAUTOPOLL = 0x7,
    IbcCICPROT = 0x8,
    IbcSC = 0xA,
    IbcSRE = 0xB,
    IbcEOSrd = 0xC,
    IbcEOSwrt = 0xD,
    IbcEOScmp = 0xE,
    IbcEOSchar = 0xF,
    IbcPP2 = 0x10,
    IbcTIMING = 0x11,
    IbcDMA = 0x12,
    IbcReadAdjust = 0x13,
    IbcWriteAdjust = 0x14,
    IbcSendLLO = 0x17,
    IbcSPollTime = 0x18,
    IbcPPollTime = 0x19,
    IbcEndBitIsNormal = 0x1A,
    IbcUnAddr = 0x1B,
    IbcHSCableLength = 0x1F,
    IbcIst = 0x20,
    IbcRsv = 0x21,
    IbaBNA = 0x200,  // ibask of a device only: its board's slot index
};

// The bits of the EOS word of ibeos beside the character in bits 0 to 7.
enum EosBit : uint32_t {
    EOS_REOS = 0x400,  // a read ends on the EOS character
    EOS_XEOS = 0x800,  // a written EOS character goes with END
    EOS_BIN = 0x1000,  // compare all 8 bits
};

// ibln's secondary address that asks for a listener at any secondary.
constexpr int32_t ALL_SAD = -1;

// ---------------------------------------------------------------- autopoll

// One serial-poll sweep of the board's devices, in descriptor order, while
// SRQ is asserted (ifis_wait.cpp): each status byte with the request-service
// bit is queued for its device. t is the time the first SRQ check waits.
// clearStuck first forgets an SRQ that the last sweep found nobody
// requesting for (UF_SRQSTUCK); while that mark is set a sweep does nothing.
void AutoPoll(IfBoard& board, const QVdepKiv100::Time& t, bool clearStuck);

// ---------------------------------------------------------------- EndMode

// The end-of-message mode of the IEEE 488.2 sending routines.
enum EndModeCode : uint32_t {
    NULLend = 0,  // no END
    NLend = 1,    // a line feed after the data, with END
    DABend = 2,   // END with the last data byte
};

class EndMode {
public:
    explicit EndMode(uint32_t eMode);

    const QVdepGpib100::GpibTermOut& termOut() const { return _termOut; }

    const char* _szTail;  // sent after the data; null for none

private:
    QVdepGpib100::GpibTermOut _termOut;
};
