// The legacy board's settings and state: terminator codes, time-outs, the
// slots of TvSet and TvUnSet, initialisation, the status word of TvStatus
// and the mapping of bus errors to legacy error numbers.
#include "tvboard.h"

#include <ostream>

using namespace QVdepGpib100;
using QVdepHivro100::Failable;
using QVdepKiv100::Time;

namespace {

// One row of the terminator code table: codes lo..hi, with a byte (code -
// lo) or without one, with END or without.
struct TermRange {
    uint32_t lo;
    uint32_t hi;
    bool fByte;
    bool fEnd;
};

const TermRange c_mptr[] = {
    {0, 1, false, false},      {900, 901, false, true},  {1000, 1255, true, false},
    {1256, 1511, true, false}, {9000, 9255, true, true}, {9256, 9511, true, true},
};

// Codes above this lose C_TERM_WRAP before they are looked up.
constexpr uint32_t c_termCodeMax = 9999;
constexpr uint32_t c_termWrap = 10000;

// The byte of a terminator code (-1: none) and whether END goes with it;
// false for an invalid code.
bool decodeTerm(uint32_t code, int* piByte, bool* pfEnd) {
    if (code > c_termCodeMax)
        code -= c_termWrap;
    for (const TermRange& r : c_mptr) {
        if (code >= r.lo && code <= r.hi) {
            *piByte = r.fByte ? static_cast<int>(code - r.lo) : -1;
            *pfEnd = r.fEnd;
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Slots

void TvDevSlot::reset() {
    termIn = GpibTermIn();
    termOut = GpibTermOut();
    app = 0;
    appFlag = false;
    time = Time(1, 0);
    applyTermIn(C_TERM_IN_DEFAULT);
    applyTermOut(C_TERM_OUT_DEFAULT);
}

bool TvDevSlot::applyTermIn(uint32_t code) {
    int iByte = -1;
    bool fEnd = false;
    if (!decodeTerm(code, &iByte, &fEnd))
        return false;
    termIn.cEos(iByte >= 0 ? 1 : 0);
    if (iByte >= 0)
        termIn.chEos(0, static_cast<unsigned char>(iByte));
    termIn.fDelEnd(fEnd);
    return true;
}

bool TvDevSlot::applyTermOut(uint32_t code) {
    int iByte = -1;
    bool fEnd = false;
    if (!decodeTerm(code, &iByte, &fEnd))
        return false;
    termOut.fEnd(fEnd);
    appFlag = iByte >= 0;
    if (appFlag)
        app = static_cast<uint32_t>(iByte);
    return true;
}

Time TvBoard::timeOf(uint16_t v, bool fSc) {
    if (v == 0)
        return Time(C_TMO_ZERO_SEC, 0);
    if (fSc)
        return Time(v / 1000u, (v % 1000u) * 1000000u);
    return Time(v / 100u, (v % 100u) * 10000000u);
}

// ---------------------------------------------------------------------------
// Board

TvBoard::TvBoard(BusClient* pbc) : _sm(S_NOT_INIT), _posTrace(nullptr), _mpfConfigured{}, _pbc(pbc) {}

const TvDevSlot& TvBoard::currentSlot() const {
    const int32_t i = _pbc->lastAddressed();
    if (i >= 0 && i < C_DEV && _mpfConfigured[i])
        return _mpslot[i];
    return _slotBoard;
}

int TvBoard::mapBusError() const {
    if (_pbc->eStat() == Failable::E_BAD)
        return TVE_BROKEN;
    if (_pbc->isGood())
        return TVE_OK;
    switch (_pbc->eErr()) {
    case E_HWFAIL: return TVE_HWFAIL;
    case E_ADR: return TVE_ADDRESS;
    case E_SAC: return TVE_NSC;
    case E_NCIC: return TVE_NCIC;
    case E_TMO: return TVE_TMO;
    case E_INUSE: return TVE_INUSE;
    default: return TVE_NOBOARD;
    }
}

int TvBoard::init(uint16_t own, bool fSc) {
    if (isInit()) {
        _pbc->close();
        if (_pbc->isFail())
            return mapBusError();
        _sm.setState(S_NOT_INIT);
    }
    for (int i = 0; i < C_DEV; ++i) {
        _mpslot[i].reset();
        _mpfConfigured[i] = false;
    }
    _slotBoard.reset();

    _pbc->open(fSc, BusAddr(own));
    if (_pbc->isFail())
        return mapBusError();
    _sm.setState(S_INIT);
    if (!fSc)
        return TVE_OK;
    // As system controller: take charge of the bus and enable remote.
    _pbc->ifc(Time(0, 100000));
    if (_pbc->isGood())
        _pbc->ren(true);
    return mapped();
}

int TvBoard::set(uint16_t addr, uint16_t tmo, uint16_t codeIn, uint16_t codeOut) {
    if (!isInit())
        return TVE_NOBOARD;
    TvDevSlot* ps = nullptr;
    if (isInterfaceCode(addr))
        ps = &_slotBoard;
    else if (isDeviceCode(addr))
        ps = &_mpslot[addr % 100];
    else
        return TVE_ADDRESS;
    // An input code applied before an invalid output code stays applied.
    if (!ps->applyTermIn(codeIn) || !ps->applyTermOut(codeOut))
        return TVE_INVALID;
    ps->time = timeOf(tmo, _pbc->fSc());
    if (isDeviceCode(addr))
        _mpfConfigured[addr % 100] = true;
    return TVE_OK;
}

int TvBoard::unset(uint16_t addr) {
    if (!isInit())
        return TVE_NOBOARD;
    if (!isDeviceCode(addr))
        return TVE_ADDRESS;
    // The settings stay until the next TvSet; only the flag goes.
    _mpfConfigured[addr % 100] = false;
    return TVE_OK;
}

int TvBoard::status(uint32_t* pWord) {
    if (!isInit())
        return TVE_NOBOARD;
    const uint32_t sel = *pWord;
    switch (sel) {
    case SEL_BUS: {
        uint32_t w = _pbc->ownAddr().pa * 256u;
        uint32_t fLines = 0;
        _pbc->lines(&fLines);
        if (_pbc->isFail())
            fLines = 0;
        const uint32_t fStat = _pbc->fStat();
        if (_posTrace) {
            *_posTrace << "lines(1)=" << std::hex << fLines << '\n';
            *_posTrace << "stat(1)=" << std::hex << fStat << '\n';
        }
        if (fLines & L_SRQ)
            w |= BS_SRQ;
        if (fLines & L_EOI)
            w |= BS_EOI;
        if (fStat & F_LOK)
            w |= BS_LOK;
        if (fStat & F_REM)
            w |= BS_REM;
        if (fStat & F_ATN)
            w |= BS_ATN;
        if (fStat & F_TA)
            w |= BS_TA;
        if (fStat & F_LA)
            w |= BS_LA;
        *pWord = w;
        break;
    }
    case SEL_CONTROLLER: {
        uint32_t w = CS_ALWAYS;
        // An empty wait refreshes the status flags.
        _pbc->wait(0, Time(0, 0), true);
        const uint32_t fStat = _pbc->fStat();
        if ((fStat & F_CIC) == 0)
            w |= CS_NOT_CIC;
        else
            w |= (fStat & F_ATN) ? CS_ACTIVE : CS_STANDBY;
        if (_pbc->fSc())
            w |= CS_SC;
        *pWord = w;
        break;
    }
    case SEL_ZERO_3:
    case SEL_ZERO_4: *pWord = 0; break;
    case SEL_EVENTS: {
        uint32_t w = 0;
        // Collects the events and clears them in the controller.
        _pbc->wait(E_SRQI | E_DTAS | E_DCAS, Time(0, 0), true);
        const uint32_t fStat = _pbc->fStat();
        if (_posTrace)
            *_posTrace << "stat(5)=" << std::hex << fStat << '\n';
        if (fStat & E_SRQI)
            w |= EV_SRQ;
        if (fStat & E_DTAS)
            w |= EV_DTAS;
        if (fStat & E_DCAS)
            w |= EV_DCAS;
        *pWord = w;
        break;
    }
    default: return TVE_INVALID;
    }
    // The requests' answers do not change the result.
    return TVE_OK;
}
