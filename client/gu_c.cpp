// The bus client's object, its creator, the connection, the exchange of a
// request for its answer, the recording of errors and the trace.
#include "gu_c.h"

#include <iostream>

using namespace QVdepGpib100;
using QVdepHivro100::Failable;
using QVdepHivro100::Failables;
using QVdepKiv100::Factory;
using QVdepKiv100::KivCall;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivData;

// Source texts passed to setFailed and set for failures that belong to the client.
const char c_szGuC[] = "gu_c";
const char c_szGuCHeader[] = "client/gu_c.h";
const char c_szBadAddress[] = "bad address";

namespace {
// A nonzero error reported by the bus is recorded under c_szBusError. A nonzero error the client
// detects itself is recorded under c_szError.
const char c_szBusError[] = "bus error no";
const char c_szError[] = "error no";
}  // namespace

// flags 0 leaves tracing off until setTrace sets bit 0.
ClientTrace::ClientTrace() : flags(0), name("gc"), stream(&std::cerr) {}

// ---------------------------------------------------------------------------
// Construction

BusClient::BusClient(Factory* pf)
    : _smOpen(0),
      _mppuc{nullptr, nullptr},
      _iTrans(0),
      _cOps(0),
      _eErr(0),
      _fStat(0),
      _iLastAddr(-1),
      _fSc(false),
      _pup(new Gpib_gco_Proto) {
    // Creates one channel per index through the factory, all sharing _pup. On the first failure
    // the loop stops, the remaining slots stay null, and begin then refuses every call.
    for (int i = 0; i < C_CHAN; ++i) {
        KivCall* puc = nullptr;
        Failables fa = pf->createKiv(&puc, _pup, i);
        if (fa.isFail() || puc == nullptr) {
            delete puc;
            setFailed(c_szGuC, c_iErrChannelOpen, &fa);
            return;
        }
        _mppuc[i] = puc;
    }
}

// The channels are deleted before _pup, the protocol they were created with.
BusClient::~BusClient() {
    delete _mppuc[1];
    delete _mppuc[0];
    delete _pup;
}

void BusClient::setTrace(std::ostream* pos, uint32_t flags) {
    _trace.stream = pos;
    _trace.flags = flags;
}

BusClientCreator::BusClientCreator(const char* szDevice) : _pbc(nullptr) {
    // The factory is needed only to build the client and is deleted right after. On failure, the
    // device name's first character, or 0 for a null name, becomes the error number.
    Factory* pf = QVdepKiv100::g_factories.createFactory(szDevice);
    if (pf == nullptr) {
        int ch = szDevice ? static_cast<unsigned char>(szDevice[0]) : 0;
        setBad("can't create Factory", ch);
        return;
    }
    _pbc = new BusClient(pf);
    delete pf;
    if (!_pbc->isGood())
        setFailed(c_szGuC, c_iErrClient, _pbc);
}

BusClientCreator::~BusClientCreator() { delete _pbc; }

// Hands the client's ownership to the caller. After this, the destructor deletes nothing.
BusClient* BusClientCreator::release() {
    BusClient* pbc = _pbc;
    _pbc = nullptr;
    return pbc;
}

// ---------------------------------------------------------------------------
// Entry and recording

bool BusClient::begin() {
    // A client without its channels keeps the failure of its construction.
    if (_mppuc[0] == nullptr || _mppuc[1] == nullptr)
        return false;
    // E_BAD sticks: once a channel is lost, every later call is refused before it can clear the
    // status.
    if (eStat() == E_BAD)
        return false;
    // Clears the previous call's failure, so each call reports only its own.
    clear();
    ++_cOps;
    return true;
}

bool BusClient::beginOpen() {
    if (!begin())
        return false;
    if (!isOpen()) {
        setError(E_STATE);
        return false;
    }
    return true;
}

// Marks the client E_BAD; begin then refuses every later call.
void BusClient::setBad(const KivCall& chan) { set(E_BAD, c_szGuCHeader, c_iErrChannelLost, &chan); }

void BusClient::setBusError(const GpibResp& r) {
    _eErr = r._eErr;
    _fStat = r._fStat;
    // A zero error code leaves the status good while still taking the response's status bits.
    if (_eErr != 0)
        setFailed(c_szBusError, static_cast<int>(_eErr));
}

void BusClient::setError(uint32_t n) {
    _eErr = n;
    if (n != 0)
        setFailed(c_szError, static_cast<int>(n));
}

void BusClient::refuseAddress() {
    _eErr = E_ADR;
    setFailed(c_szBadAddress, E_ADR);
}

// Only channel 0 carries requests, and no data travels in either direction. A failed exchange
// marks the client bad.
bool BusClient::exchange(const KivControl& req, KivControlBuf* pucb) {
    KivData dd(nullptr, 0);
    KivData du(nullptr, 0);
    KivCall* puc = _mppuc[0];
    if (puc->xchMsg(&req, &dd, pucb, &du).isFail()) {
        setBad(*puc);
        return false;
    }
    return true;
}

void BusClient::recordResp(const KivControlBuf& ucb) {
    const GpibResp* pr = pGpibResp(&ucb);
    // A reply shorter than GpibResp, or of another type, counts as E_MSG.
    if (pr != nullptr && ucb._size >= sizeof(GpibResp))
        setBusError(*pr);
    else
        setError(E_MSG);
}

// ---------------------------------------------------------------------------
// Trace

std::ostream* BusClient::trace() const {
    // Bit 0 of the flags enables tracing. Every traced line starts with the client's name.
    if ((_trace.flags & 1) == 0 || _trace.stream == nullptr)
        return nullptr;
    *_trace.stream << std::dec << _trace.name << ' ';
    return _trace.stream;
}

void BusClient::traceEnd(std::ostream& os) const { os << std::dec << std::endl; }

// ---------------------------------------------------------------------------
// Connection

BusClient& BusClient::open(bool fSc, const BusAddr& own) {
    if (!begin())
        return *this;
    // The transaction number is saved so that a refused open can restore it.
    uint32_t iTransBefore = _iTrans;
    _iTrans = 0;
    _iLastAddr = -1;
    _fSc = fSc;
    _own = own;

    GpibInit req;
    req.ifConfig().fSc(fSc).iPa(own.pa).fSa(own.fSa).iSa(own.sa);
    if (std::ostream* pos = trace()) {
        *pos << "open " << req;
        traceEnd(*pos);
    }
    KivControlBuf ucb;
    if (!exchange(req, &ucb))
        return *this;
    // open needs the card's information, so any other reply fails. If recordResp found no error in
    // it, E_MSG is set anyway.
    const GpibInfoResp* pr = pGpibInfoResp(&ucb);
    if (pr != nullptr && ucb._size >= sizeof(GpibInfoResp)) {
        _info = pr->info();
        setBusError(*pr);
    } else {
        recordResp(ucb);
        if (isGood())
            setError(E_MSG);
    }
    if (isGood()) {
        _smOpen.setState(1);
    } else {
        // A refused open leaves the controller as it was: an open connection
        // keeps the transaction numbers it has answered, and numbering anew
        // from 1 would repeat one of them, which the controller drops
        // without an answer.
        _iTrans = iTransBefore;
    }
    return *this;
}

BusClient& BusClient::close() {
    // close requires an open connection, and it marks the connection closed only when the reply
    // carries no error.
    if (!beginOpen())
        return *this;
    if (std::ostream* pos = trace()) {
        *pos << "close ";
        traceEnd(*pos);
    }
    GpibFini req;
    KivControlBuf ucb;
    if (!exchange(req, &ucb))
        return *this;
    recordResp(ucb);
    if (isGood())
        _smOpen.setState(0);
    return *this;
}
