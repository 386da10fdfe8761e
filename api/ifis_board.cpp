// The board's bus-control calls: raw command bytes (ibcmd, ibcmda), take
// control and standby (ibcac, ibgts with its shadow handshake), IFC and REN
// (ibsic, ibsre), the system-controller role (ibrsc), the board's own
// serial-poll byte, individual status bit and parallel-poll configuration
// (ibrsv, ibist, ibppc), return to local (ibloc), the bus lines (iblines)
// and the stored DMA setting (ibdma).
//
// Each call is a thin layer over one request of the board's client: which
// request with which argument, which flag follows it, and what the caller
// gets back. A flag changes only when its request succeeded; ibrsc and
// ibdma change theirs without a request.
#include <ostream>

#include "ifis.h"

using namespace QVdepGpib100;
using QVdepKiv100::Time;

namespace {

// The IFC pulse of ibsic.
const Time c_tiIfc(0, 100000);

// The scratch room of the shadow handshake: one read answer's data.
constexpr uint32_t c_cbShadow = 512;

int32_t prevFlag(bool f) { return f ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Shared start

bool IfBoard::start(bool fArgsOk, StatusTriple* pst) {
    beginCall();
    if (!fArgsOk) {
        *pst = badArg();
        return false;
    }
    if (readyCheck()) {
        *pst = refused();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Command bytes

StatusTriple IfBoard::cmd(const void* pb, uint32_t c) {
    StatusTriple st;
    if (!start(bufferOk(pb, c), &st)) {
        return st;
    }
    if (c == 0) {
        // Nothing to send: the client makes no request, and its status
        // still describes an earlier call.
        return StatusTriple(unitStatus(CMPL), 0, 0);
    }
    const int32_t n = static_cast<int32_t>(_pClient->cmd(pb, c, time()));
    if (_pClient->isFail()) {
        return busFailure(ERR, false, n);
    }
    return StatusTriple(unitStatus(CMPL), 0, n);
}

StatusTriple IfBoard::cmda(const void* pb, uint32_t c) {
    StatusTriple st;
    if (!start(bufferOk(pb, c), &st)) {
        // A refusal is this call's answer: a result already waiting stays.
        return st;
    }
    // cmd runs its own start again; the board is ready now, so that one
    // passes.
    setAsync(cmd(pb, c));
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Control of the bus

StatusTriple IfBoard::cac(int32_t v) {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    if (_pClient->cac(v != 0).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(CMPL), 0, ST_UNCHANGED);
}

StatusTriple IfBoard::gts(int32_t v) {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    if (v == 0) {
        _pClient->gts();
    } else {
        // Shadow handshake: listen along and keep nothing. A read that
        // ends with its room full is repeated until one ends with END or
        // EOS, or fails.
        char mpch[c_cbShadow];
        const GpibTermIn ti = termIn();
        char chEnd = ' ';
        do {
            chEnd = ' ';
            _pClient->rd(mpch, sizeof mpch, time(), ti, &chEnd);
        } while (_pClient->isGood() && chEnd == ' ');
    }
    if (_pClient->isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::sic() {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    if (!_pClient->fSc()) {
        return StatusTriple(unitStatus(ERR), ESAC, ST_UNCHANGED);
    }
    if (_pClient->ifc(c_tiIfc).isFail()) {
        return StatusTriple(unitStatus(ERR), ENEB, ST_UNCHANGED);
    }
    return StatusTriple(unitStatus(CMPL), 0, ST_UNCHANGED);
}

StatusTriple IfBoard::sre(int32_t v) {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    const int32_t prev = prevFlag(test(UF_REN));
    if (!_pClient->fSc()) {
        return StatusTriple(unitStatus(ERR), ESAC, ST_UNCHANGED);
    }
    if (_pClient->ren(v != 0).isFail()) {
        return StatusTriple(unitStatus(ERR), ENEB, ST_UNCHANGED);
    }
    assign(UF_REN, v != 0);
    return StatusTriple(unitStatus(CMPL), prev, static_cast<int32_t>(_cLastCmd));
}

StatusTriple IfBoard::rsc(int32_t v) {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    // Nothing goes on the bus now: readyClient reopens the connection in
    // the new role at the next call.
    st = StatusTriple(unitStatus(0), prevFlag(test(UF_SC)), ST_UNCHANGED);
    assign(UF_SC, v != 0);
    return st;
}

// ---------------------------------------------------------------------------
// The board as a device

StatusTriple IfBoard::rsv(int32_t v) {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    const int32_t prev = _iRsv;
    GpibSta req;
    req.iStb(static_cast<uint32_t>(v)).fMss((v & 0x40) != 0).fNew(false);
    if (_pClient->sta(req).isFail()) {
        return failed();
    }
    _iRsv = v;
    return StatusTriple(unitStatus(0), prev, ST_UNCHANGED);
}

StatusTriple IfBoard::ist(int32_t v) {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    const int32_t prev = prevFlag(test(UF_IST));
    if (_pClient->ist(v != 0).isFail()) {
        return failed();
    }
    assign(UF_IST, v != 0);
    return StatusTriple(unitStatus(0), prev, ST_UNCHANGED);
}

StatusTriple IfBoard::ppc(int32_t v) {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    const int32_t prev = prevFlag(test(UF_PPC));
    // No range check on the board: the request takes v & 15.
    if (_pClient->ppc(static_cast<uint32_t>(v)).isFail()) {
        return failed();
    }
    assign(UF_PPC, v != 0);
    return StatusTriple(unitStatus(0), prev, ST_UNCHANGED);
}

StatusTriple IfBoard::loc() {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    if (_pClient->rtl().isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Lines and stored settings

bool IfBoard::readLines(uint32_t* pLinec, uint32_t* pLines) {
    return _pClient->linec(pLinec).isGood() && _pClient->lines(pLines).isGood();
}

StatusTriple IfBoard::lines(int16_t* pResult) {
    StatusTriple st;
    if (!start(pResult != nullptr, &st)) {
        return st;
    }
    uint32_t fLinec = 0;
    uint32_t fLines = 0;
    if (!readLines(&fLinec, &fLines)) {
        return failed();
    }
    if (std::ostream* pos = logStream()) {
        // The log's number base is sticky: the next line without a base of
        // its own is written in hexadecimal too.
        *pos << "iblines " << std::hex << fLinec << ' ' << fLines << '\n';
    }
    *pResult = static_cast<int16_t>(((fLines & 0xFF) << 8) | (fLinec & 0xFF));
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::dma(int32_t v) {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    st = StatusTriple(unitStatus(0), prevFlag(test(UF_DMA)), ST_UNCHANGED);
    assign(UF_DMA, v != 0);
    return st;
}
