// The unit classes and the steps their operations share: readiness with
// the lazy bus connection, controller preparation, ibsta and iberr from the
// client's state, the unit's settings as the client's terms.
#include "ifis.h"

using namespace QVdepGpib100;
using QVdepKiv100::Time;

namespace {

// The IFC pulse of a system controller taking charge.
const Time c_tiIfc(0, 100000);

}  // namespace

// ---------------------------------------------------------------------------
// Free functions

Time timeFromTmo(int32_t iTmo) {
    // The table is indexed by TmoCode. The second field counts nanoseconds, as T10us = 10000 and
    // the 100 us IFC pulse of 100000 show.
    static const Time s_mpti[] = {
        Time(129600, 0),     // TNONE
        Time(0, 10000),      // T10us
        Time(0, 30000),      // T30us
        Time(0, 100000),     // T100us
        Time(0, 300000),     // T300us
        Time(0, 1000000),    // T1ms
        Time(0, 3000000),    // T3ms
        Time(0, 10000000),   // T10ms
        Time(0, 30000000),   // T30ms
        Time(0, 100000000),  // T100ms
        Time(0, 300000000),  // T300ms
        Time(1, 0),          // T1s
        Time(3, 0),          // T3s
        Time(10, 0),         // T10s
        Time(30, 0),         // T30s
        Time(100, 0),        // T100s
        Time(300, 0),        // T300s
        Time(1000, 0),       // T1000s
    };
    // Clamping keeps the index inside the table: 25 reads entry 17 (1000 s), and -2 reads entry 0
    // (129600 s).
    if (iTmo < TNONE) {
        iTmo = TNONE;
    } else if (iTmo > T1000s) {
        iTmo = T1000s;
    }
    return s_mpti[iTmo];
}

// Unlisted errors, E_OK among them, give EDVR, and busFailure passes E_OK when there is no client.
// A time-out gives EBUS only in a command phase.
int32_t iberrFromErr(uint32_t eErr, bool fCmdPhase) {
    switch (eErr) {
    case E_HWFAIL: return ENEB;
    case E_ADR: return EADR;
    case E_SAC: return ESAC;
    case E_NCIC:
    case E_CIC: return ECIC;
    case E_TMO: return fCmdPhase ? EBUS : EABO;
    case E_NOL: return ENOL;
    case E_DCL: return EABO;
    default: return EDVR;
    }
}

BusAddr busAddrFromWord(Addr4882_t w) {
    // A high byte outside the MSA range gives no secondary, so 0x0005 is primary 5 with no
    // secondary.
    const uint32_t msa = static_cast<uint32_t>(w >> 8);
    const bool fSa = msa >= BC_MSA && msa <= 0x7F;
    return BusAddr(w & 0xFFu, fSa, fSa ? msa - BC_MSA : 0);
}

// ---------------------------------------------------------------------------
// IfUnit

IfUnit::IfUnit(uint32_t fBits) : Flags(fBits | UF_EOT) {}

BusClient* IfUnit::boardClient() const {
    const IfBoard* pb = pib();
    return pb ? pb->client() : nullptr;
}

void IfUnit::beginCall() {
    const BusClient* pc = boardClient();
    _cOpsMark = pc ? pc->cOps() : 0;
}

bool IfUnit::timedOutNow(int32_t bits) const {
    if ((bits & ERR) == 0) {
        return false;
    }
    const BusClient* pc = boardClient();
    // A client whose operation count has not moved since the call began
    // still shows the failure of an earlier call.
    return pc && pc->cOps() != _cOpsMark && pc->isFail() && pc->isErr(E_TMO);
}

bool IfUnit::notConnected() {
    // The mark is set before the checks, so even a refusal starts a fresh call. No board (an
    // unbound device) gives EDVR and an unusable connection gives ENEB, both with counts
    // unchanged.
    beginCall();
    IfBoard* pb = pib();
    if (pb == nullptr) {
        _stLast = StatusTriple(ERR, EDVR, ST_UNCHANGED);
        return true;
    }
    if (pb->readyClient() == nullptr) {
        _stLast = StatusTriple(ERR, ENEB, ST_UNCHANGED);
        return true;
    }
    return false;
}

bool IfUnit::readyCheck() {
    if (notConnected()) {
        return true;
    }
    // This runs after notConnected, so EDVR and ENEB come before EOIP. The flag tested is the
    // board's, even when the unit is a device.
    if (pib()->isBusy()) {
        _stLast = StatusTriple(ERR, EOIP, ST_UNCHANGED);
        return true;
    }
    return false;
}

bool IfUnit::prepController() {
    IfBoard* pb = pib();
    // Only device operations take the bus here, so a board, or a device without a board, passes
    // unchanged.
    if (pid() == nullptr || pb == nullptr) {
        return false;
    }
    BusClient* pc = pb->client();
    // A board that is not system controller cannot take charge, and one already in charge needs
    // nothing.
    if (!pc->fSc() || (pc->fStat() & F_CIC) != 0) {
        return false;
    }
    // A failed IFC or REN request ends the operation with ENEB and counts unchanged.
    if (pc->ifc(c_tiIfc).isFail()) {
        _stLast = StatusTriple(unitStatus(ERR), ENEB, ST_UNCHANGED);
        return true;
    }
    // REN is asserted only once: UF_REN on the board records it, so later device calls go straight
    // to their traffic.
    if (pb->test(UF_REN)) {
        return false;
    }
    if (pc->ren(true).isFail()) {
        _stLast = StatusTriple(unitStatus(ERR), ENEB, ST_UNCHANGED);
        return true;
    }
    pb->set(UF_REN);
    return false;
}

BusAddr IfUnit::busAddr() const {
    // This is the same mapping as busAddrFromWord: _iSad 0 means no secondary, and an MSA byte
    // gives its offset from BC_MSA.
    const bool fSa = _iSad >= BC_MSA && _iSad <= 0x7F;
    return BusAddr(static_cast<uint32_t>(_iPad), fSa, fSa ? static_cast<uint32_t>(_iSad - BC_MSA) : 0);
}

GpibTermIn IfUnit::termIn() const {
    GpibTermIn ti;
    // There is one EOS character only with UF_REOS, compared in 7 bits unless UF_BIN is set. The
    // low byte of the EOS word is that character.
    ti.cEos(test(UF_REOS) ? 1 : 0).fDelEnd(true).fEos7(none(UF_BIN));
    ti.chEos(0, static_cast<unsigned char>(_iEos & 0xFF));
    return ti;
}

GpibTermOut IfUnit::termOut() const {
    const IfBoard* pb = pib();
    GpibTermOut to;
    // A device takes high speed from its board's timing setting; with no board, high speed is off.
    to.chEos(static_cast<unsigned char>(_iEos & 0xFF))
        .fEnd(test(UF_EOT))
        .fEoiEos(test(UF_XEOS))
        .fEos7(none(UF_BIN))
        .fHighSpeed(pb != nullptr && pb->timing() > 1);
    return to;
}

StatusTriple IfUnit::busFailure(int32_t bits, bool fCmdPhase, int32_t cnt) {
    const BusClient* pc = boardClient();
    return StatusTriple(unitStatus(bits), iberrFromErr(pc ? pc->eErr() : E_OK, fCmdPhase), cnt);
}

bool IfUnit::sendCmd(const BusCmdBuf& cb) {
    BusClient* pc = boardClient();
    // This needs a board with a client, which readyCheck ensures. The unit's own time-out bounds
    // the transfer.
    pc->cmd(cb.data(), cb.size(), time());
    return pc->isGood();
}

bool IfUnit::unaddress() {
    BusCmdBuf cb(pib()->busAddr());
    cb.addCmd(BC_UNL);
    cb.addCmd(BC_UNT);
    return sendCmd(cb);
}

// ---------------------------------------------------------------------------
// IfDev

int32_t IfDev::unitStatus(int32_t bits) {
    if (timedOutNow(bits)) {
        bits |= TIMO;
    }
    if (!_queStb.empty()) {
        bits |= RQS;
    }
    if (!isBusy()) {
        bits |= CMPL;
    }
    return bits;
}

void IfDev::bind(IfBoard* pib, int32_t iib) {
    // The entry leaves its old board's device set first, so a rebound entry never keeps the old
    // board in use, since BoardSlot::inUse counts that set.
    if (_pib != nullptr) {
        _pib->removeDev(this);
    }
    _pib = pib;
    _iib = iib;
    if (_pib != nullptr) {
        _pib->insertDev(this);
    }
}

void IfDev::unbind() {
    if (_pib != nullptr) {
        _pib->removeDev(this);
    }
    _pib = nullptr;
    _iib = -1;
}

// ---------------------------------------------------------------------------
// IfBoard

IfBoard* IfBoard::s_pFirstLive = nullptr;

// A board starts as system controller, with END on EOS and autopoll on, plus UF_EOT from IfUnit.
// It joins the head of the live list.
IfBoard::IfBoard(BusClient* pClient) : IfUnit(UF_SC | UF_ENDNORM | UF_AUTOPOLL), _pClient(pClient) {
    _pNextLive = s_pFirstLive;
    s_pFirstLive = this;
}

IfBoard::~IfBoard() {
    // The loop unlinks through a pointer to the link, so the head needs no special case. A board
    // not in the list changes nothing.
    for (IfBoard** pp = &s_pFirstLive; *pp != nullptr; pp = &(*pp)->_pNextLive) {
        if (*pp == this) {
            *pp = _pNextLive;
            break;
        }
    }
}

int32_t IfBoard::unitStatus(int32_t bits) {
    if (timedOutNow(bits)) {
        bits |= TIMO;
    }
    // Without a client no bus flags are added, and CMPL never comes from here.
    const uint32_t f = _pClient ? _pClient->fStat() : 0;
    static const struct {
        uint32_t fBus;
        int32_t bit;
    } s_map[] = {
        {F_LOK, LOK}, {F_REM, REM}, {F_CIC, CIC},   {F_ATN, ATN},
        {F_TA, TACS}, {F_LA, LACS}, {E_SRQI, SRQI}, {E_DTAS, DTAS},
    };
    for (const auto& m : s_map) {
        if (f & m.fBus) {
            bits |= m.bit;
        }
    }
    return bits;
}

BusClient* IfBoard::readyClient() {
    BusClient* pc = _pClient;
    if (pc == nullptr) {
        return nullptr;
    }
    // This is taken before any close, since the charge to restore is the one the old connection
    // held.
    const uint32_t fStatBefore = pc->fStat();
    const bool fSc = test(UF_SC);
    const BusAddr own = busAddr();
    // Example: a board whose stored primary changed from 0 to 5 has busAddr unlike ownAddr, so the
    // connection closes and reopens at 5. A failed close returns null.
    if (pc->isOpen() && (fSc != pc->fSc() || own != pc->ownAddr())) {
        if (pc->close().isFail()) {
            return nullptr;
        }
    }
    if (pc->isOpen()) {
        return pc;
    }
    if (pc->open(fSc, own).isFail()) {
        return nullptr;
    }
    if (!fSc) {
        return pc;
    }
    // A reopened connection gets back the charge of the bus and the remote
    // enable that the board held.
    if ((fStatBefore & F_CIC) != 0 && pc->ifc(c_tiIfc).isFail()) {
        return nullptr;
    }
    if (test(UF_REN) && pc->ren(true).isFail()) {
        return nullptr;
    }
    return pc;
}

void IfBoard::attachLog(std::ostream* pos) {
    setLogStream(pos);
    if (_pClient != nullptr) {
        _pClient->setTrace(pos, 1);
    }
}

void IfBoard::dropAllLogs() {
    // Every live board is cleared, so no board or client keeps writing to a dropped stream.
    for (IfBoard* pb = s_pFirstLive; pb != nullptr; pb = pb->_pNextLive) {
        pb->attachLog(nullptr);
    }
}

void IfBoard::addrList(const Addr4882_t* pList, std::vector<BusAddr>& v) const {
    if (pList == nullptr) {
        return;
    }
    for (; *pList != NOADDR; ++pList) {
        v.push_back(busAddrFromWord(*pList));
    }
}
