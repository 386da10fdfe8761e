// The bus client: the user-mode end of the controller protocol "gco" of one
// interface board, compiled into both application libraries.
//
// A BusClient opens the board's two controller channels through the
// framework's factories (channel 0 carries every request and answer,
// channel 1 passes the protocol check and then stays idle), turns each bus
// operation into request messages, waits for their answers and keeps the
// bus error and status flags of the last answer. BusAddr and BusCmdBuf
// compose the IEEE 488.1 addressing bytes; the routines at the end of
// BusClient are the fixed sequences behind the IEEE 488.2 multi-device
// calls.
//
// Status: the client is a Failables. Every operation starts by clearing the
// status of the previous one, except that a channel failure (E_BAD) is
// final: the channels are lost and every later operation returns at once.
// eErr() holds the ErrE of the last answer, or a local refusal:
//   E_STATE  an operation other than open while the connection is closed
//            (the controller would drop the request and never answer);
//   E_MSG    an answer of the wrong type, or one larger than its room;
//   E_ADR    an address out of range (status text c_szBadAddress);
//   E_CAP    no bus-line sensing for findLstn, and testSys always.
// A client whose construction failed keeps that failure: every operation
// fails without touching it.
//
// Command sequences longer than one 39-byte command buffer go out as
// successive command transfers: the listeners addressed by an earlier piece
// stay addressed, later pieces repeat neither UNL nor the talk address.
//
// Trace: with bit 0 of the trace flags set, every operation writes lines
// that begin with "gc " to the trace stream (standard error by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "failable.h"
#include "gpibmsg.h"
#include "gpibproto.h"
#include "kiv_user.h"
#include "smm.h"

// The client's source unit: the text of its status records.
extern const char c_szGuC[];  // "gu_c"
// The text of a channel failure, the client's header.
extern const char c_szGuCHeader[];  // "client/gu_c.h"
// The text of a refused address (eErr E_ADR).
extern const char c_szBadAddress[];  // "bad address"

// Status numbers of the client's own records.
enum : int {
    c_iErrChannelLost = 85,   // a channel call failed (E_BAD)
    c_iErrChannelOpen = 835,  // a channel could not be opened or checked
    c_iErrClient = 867,       // the creator's client failed
};

// The client's trace record.
struct ClientTrace {
    ClientTrace();
    uint32_t flags;        // bit 0: trace on
    const char* name;      // the first word of every line
    std::ostream* stream;  // not owned; null writes nothing
};

// A bus address: primary 0 to 30, optionally a secondary 0 to 31.
struct BusAddr {
    uint32_t pa = 0;
    bool fSa = false;
    uint32_t sa = 0;

    BusAddr() = default;
    BusAddr(uint32_t pa_, bool fSa_ = false, uint32_t sa_ = 0) : pa(pa_), fSa(fSa_), sa(sa_) {}

    bool hasSa() const { return fSa; }
    // Within the ranges above; an address outside them would put another
    // command on the bus (primary 31 is UNL or UNT).
    bool isValid() const { return pa <= 30 && (!fSa || sa <= 31); }
    bool operator==(const BusAddr& o) const { return pa == o.pa && fSa == o.fSa && sa == o.sa; }
    bool operator!=(const BusAddr& o) const { return !(*this == o); }
};

using BusAddrList = std::vector<BusAddr>;

// IEEE 488.1 command bytes.
enum BusCmdE : uint8_t {
    BC_GTL = 0x01,
    BC_SDC = 0x04,
    BC_PPC = 0x05,
    BC_GET = 0x08,
    BC_TCT = 0x09,
    BC_LLO = 0x11,
    BC_DCL = 0x14,
    BC_PPU = 0x15,
    BC_SPE = 0x18,
    BC_SPD = 0x19,
    BC_MLA = 0x20,  // + primary
    BC_UNL = 0x3F,
    BC_MTA = 0x40,  // + primary
    BC_UNT = 0x5F,
    BC_MSA = 0x60,  // + secondary
    BC_PPE = 0x60,  // + 8 x sense + line
    BC_PPD = 0x70,
};

// A command string under construction: 40 bytes, of which 39 are usable.
// Nothing is ever written past the array: put and every sequence refuse
// (return false and append nothing) when the bytes would not fit, and the
// sequences also refuse an address out of range.
class BusCmdBuf {
public:
    enum : uint32_t { C_BYTES = 40 };

    explicit BusCmdBuf(const BusAddr& own) : _pch(_mpb), _own(own) {}
    BusCmdBuf(const BusCmdBuf&) = delete;
    BusCmdBuf& operator=(const BusCmdBuf&) = delete;

    // Room for n more bytes.
    bool canput(size_t n) const { return size() + n < C_BYTES; }
    bool put(uint8_t b);
    uint32_t size() const { return static_cast<uint32_t>(_pch - _mpb); }
    void clear() { _pch = _mpb; }
    const uint8_t* data() const { return _mpb; }
    const BusAddr& own() const { return _own; }

    // UNL, MLA(own), [MSA(own)], MTA(talker), [MSA(talker)]
    bool addrRead(const BusAddr& talker);
    // UNL, MLA(own), [MSA(own)]
    bool addrSelfListen();
    // MTA(own), [MSA(own)], UNL, MLA(listener), [MSA(listener)]
    bool addrWrite(const BusAddr& listener);
    // MLA(listener), [MSA(listener)]
    bool addListener(const BusAddr& listener);
    bool addCmd(uint8_t b);
    // base + primary, [MSA]
    bool addAddr(uint8_t base, const BusAddr& a);

private:
    bool putAddr(uint8_t base, const BusAddr& a);

    uint8_t _mpb[C_BYTES];
    uint8_t* _pch;
    BusAddr _own;
};

class BusClient : public QVdepHivro100::Failables {
public:
    using Time = QVdepKiv100::Time;
    using GpibTermIn = QVdepGpib100::GpibTermIn;
    using GpibTermOut = QVdepGpib100::GpibTermOut;
    using GpibInfo = QVdepGpib100::GpibInfo;
    using GpibResp = QVdepGpib100::GpibResp;
    using GpibSta = QVdepGpib100::GpibSta;
    using ErrE = QVdepGpib100::ErrE;

    enum { C_CHAN = 2 };

    // Opens channels 0 and 1 of "gco" through the factory (not kept); a
    // failure is recorded as "gu_c" 835 with the factory's status as cause.
    explicit BusClient(QVdepKiv100::Factory* pf);
    // Deletes the channels; sends nothing on the bus.
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    void setTrace(std::ostream* pos, uint32_t flags);

    // Connection: GpibInit as (system controller, own address), GpibFini.
    BusClient& open(bool fSc, const BusAddr& own);
    BusClient& close();

    uint32_t eErr() const { return _eErr; }
    bool isErr(ErrE e) const { return _eErr == static_cast<uint32_t>(e); }
    uint32_t fStat() const { return _fStat; }
    bool isOpen() const { return _smOpen.isState(1); }
    bool fSc() const { return _fSc; }
    const BusAddr& ownAddr() const { return _own; }
    int32_t lastAddressed() const { return _iLastAddr; }
    const GpibInfo& info() const { return _info; }
    // Number of the last command or write transaction.
    uint32_t iTrans() const { return _iTrans; }
    // Number of operations begun so far (each clears the status of the
    // previous one): a caller that compares two readings learns whether the
    // status now describes an operation made after the first reading.
    uint32_t cOps() const { return _cOps; }

    // Recording: a channel failure (E_BAD, permanent), an answer's bus
    // error and flags, a local error number.
    void setBad(const QVdepKiv100::KivCall& chan);
    void setBusError(const GpibResp& r);
    void setError(uint32_t n);

    // ---- Bus operations
    // Transfers return the bytes transferred; a null pointer or a count of
    // 0 returns 0 at once, without a request and leaving the status alone.
    uint32_t cmd(const void* pb, uint32_t c, Time tmo);
    uint32_t wrt(const void* pb, uint32_t c, Time tmo, const GpibTermOut* pto);
    uint32_t wrtWithTail(const void* pb, uint32_t c, const void* pbTail, uint32_t cTail, Time tmo,
                         const GpibTermOut* pto);
    // One read of up to cMax bytes; *pchEnd (if given) becomes ' ' (count
    // reached), 'E' (END) or 'e' (EOS) unless the read failed.
    uint32_t rd(void* pb, uint32_t cMax, Time tmo, const GpibTermIn& ti, char* pchEnd);
    BusClient& ifc(Time t);
    BusClient& ren(bool fSet);
    BusClient& cac(bool fSync);
    BusClient& gts();
    BusClient& ist(bool fIst);
    BusClient& sta(const GpibSta& req);
    BusClient& rtl();
    BusClient& ppc(uint32_t v);
    BusClient& rpp(uint8_t* pb);
    // Waits for a status bit of mask or for t; with fTmoOk a wait that runs
    // out is good.
    BusClient& wait(uint32_t mask, Time t, bool fTmoOk);
    BusClient& lines(uint32_t* pLines);
    // The line capability stored by the last open (0 before any); no
    // request, also while the connection is closed.
    BusClient& linec(uint32_t* pLinec);

    // ---- IEEE 488.2 routines. Data routines take the count in *pn and
    // return the bytes moved there; szTail (null: none) follows the data.
    BusClient& sendCmds(const void* pb, uint32_t* pn, Time tmo);
    BusClient& sendSetup(const BusAddrList& l, Time tmo);
    BusClient& sendDataBytes(const void* pb, uint32_t* pn, const char* szTail, const GpibTermOut* pto,
                             Time tmo);
    BusClient& send(const BusAddr& a, const void* pb, uint32_t* pn, const char* szTail,
                    const GpibTermOut* pto, Time tmo);
    BusClient& sendList(const BusAddrList& l, const void* pb, uint32_t* pn, const char* szTail,
                        const GpibTermOut* pto, Time tmo);
    BusClient& receiveSetup(const BusAddr& a, Time tmo);
    BusClient& rcvRespMsg(void* pb, uint32_t* pn, const GpibTermIn& ti, Time tmo, char* pchEnd);
    BusClient& receive(void* pb, uint32_t* pn, const BusAddr& a, const GpibTermIn& ti, Time tmo,
                       char* pchEnd);
    BusClient& sendIFC();
    BusClient& devClearList(const BusAddrList& l, Time tmo);
    BusClient& devClear(const BusAddr& a, Time tmo);
    BusClient& sendDCL(Time tmo);
    BusClient& enableLocal(const BusAddrList& l, Time tmo);
    BusClient& renOff();
    BusClient& enableRemote(const BusAddrList& l, Time tmo);
    BusClient& setRWLS(const BusAddrList& l, Time tmo);
    BusClient& sendLLO(Time tmo);
    BusClient& passControl(const BusAddr& a, Time tmo);
    // The parallel-poll request has no time field: tmo is not used.
    BusClient& pPoll(uint8_t* pResult, Time tmo);
    BusClient& pPollConfig(const BusAddr& a, uint32_t line, uint32_t sense, Time tmo);
    BusClient& pPollUnconfig(const BusAddrList& l, Time tmo);
    BusClient& sendPPU(Time tmo);
    BusClient& readStatusByte(const BusAddr& a, uint8_t* pStb, Time tmo);
    BusClient& trigger(const BusAddrList& l, Time tmo);
    BusClient& resetSys(const BusAddrList& l, Time tmo);
    // Serial-polls l in order until a byte has 0x40; *pPos is its index, or
    // l.size() when none had it; *pStb the last byte read.
    BusClient& findRQS(uint8_t* pStb, size_t* pPos, const BusAddrList& l, Time tmo);
    // One status byte per address, appended to bytes.
    BusClient& allSpoll(std::vector<uint8_t>& bytes, const BusAddrList& l, Time tmo);
    // Listeners at the primaries of l (secondaries of l are not used),
    // appended to found in the order sensed.
    BusClient& findLstn(BusAddrList& found, const BusAddrList& l, Time settle, Time tmo);
    BusClient& testSys(const BusAddrList& l, Time tmo);

    // After a failure with serial-poll mode on: SPD, UNT and UNL, best
    // effort, keeping the first failure (a lost channel outranks it).
    void endSerialPoll(Time tmo);

private:
    struct Seg {
        const char* pch;
        uint32_t c;
    };
    // Entry of an operation: false (the operation does nothing) when a
    // channel is missing or the status is E_BAD; otherwise the status is
    // cleared. beginOpen also refuses with E_STATE while not open.
    bool begin();
    bool beginOpen();
    // One request and its answer on channel 0; false on a channel failure
    // (recorded).
    bool exchange(const QVdepKiv100::KivControl& req, QVdepKiv100::KivControlBuf* pucb);
    // Records an answer of the GpibResp family; any other answer is E_MSG.
    void recordResp(const QVdepKiv100::KivControlBuf& ucb);
    template <class Req>
    uint32_t transfer(Req& req, const Seg* psg, int cSeg, Time tmo, const GpibTermOut* pto);
    void refuseAddress();
    bool checkList(const BusAddrList& l);
    // Sends what cb holds and clears it; false when the transfer failed.
    bool flush(BusCmdBuf& cb, Time tmo);
    // Appends to cb, sending what it holds first when the bytes do not fit.
    bool putWriteList(BusCmdBuf& cb, const BusAddrList& l, Time tmo);
    bool putCmd(BusCmdBuf& cb, uint8_t b, Time tmo);
    // The board as talker, the listeners of l (putWriteList) and the
    // command bytes, sent; the common shape of the list routines.
    BusClient& cmdList(const BusAddrList& l, const uint8_t* pbCmd, uint32_t cCmd, Time tmo);
    // One-shot command bytes.
    bool cmdBytes(const uint8_t* pb, uint32_t c, Time tmo);
    // Listener sensing: standby, settle, read the lines; NDAC asserted.
    bool sense(bool* pfNdac, Time settle);

    std::ostream* trace() const;
    void traceEnd(std::ostream& os) const;
    void traceChunk(const char* pch, uint32_t c, bool fLast, Time tmo, const GpibTermOut* pto);

    QVdepHivro100::SmM _smOpen;
    ClientTrace _trace;
    QVdepKiv100::KivCall* _mppuc[C_CHAN];
    uint32_t _iTrans;
    uint32_t _cOps;
    uint32_t _eErr;
    uint32_t _fStat;
    GpibInfo _info;
    BusAddr _own;
    int32_t _iLastAddr;
    bool _fSc;
    QVdepGpib100::Gpib_gco_Proto* _pup;
};

// Builds a client from a device string such as "kernel:\\.\QVGPIB_LCL_0".
class BusClientCreator : public QVdepHivro100::Failables {
public:
    explicit BusClientCreator(const char* szDevice);
    ~BusClientCreator();
    BusClientCreator(const BusClientCreator&) = delete;
    BusClientCreator& operator=(const BusClientCreator&) = delete;

    // The client, owned by the caller from now on (null when none was made).
    BusClient* release();

private:
    BusClient* _pbc;
};
