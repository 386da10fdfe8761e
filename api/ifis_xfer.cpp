// The data transfers of a unit (ibrd, ibwrt and their asynchronous forms)
// and the end-of-message mode of the IEEE 488.2 sending routines.
//
// On a device the board takes charge of the bus, the device and the board
// are addressed (read: UNL, MLA board, MTA device; write: MTA board, UNL,
// MLA device, each with its secondary address), the data moves under the
// device's END and EOS settings, and UNL, UNT follow when the device asks
// for unaddressing. On a board the data moves without addressing. The count
// is the bytes moved whenever data moved, also when the unaddressing fails.
#include <cstdint>

#include "ifis.h"

using namespace QVdepGpib100;

IfUnit::XferStartE IfUnit::xferStart(XferE e, const void* pb, uint32_t c, StatusTriple* pst) {
    beginCall();
    if (!bufferOk(pb, c)) {
        *pst = badArg();
        return XS_REFUSED;
    }
    if (readyCheck()) {
        *pst = refused();
        return XS_REFUSED;
    }
    if (pid() == nullptr) {
        return XS_GO;
    }
    if (prepController()) {
        *pst = refused();
        return XS_REFUSED;
    }
    BusCmdBuf cb(pib()->busAddr());
    if (!(e == XF_READ ? cb.addrRead(busAddr()) : cb.addrWrite(busAddr()))) {
        // An address out of range: nothing goes to the bus.
        *pst = StatusTriple(unitStatus(ERR), EADR, ST_UNCHANGED);
        return XS_REFUSED;
    }
    if (!sendCmd(cb)) {
        *pst = busFailure(ERR, true, ST_UNCHANGED);
        return XS_DONE;
    }
    return XS_GO;
}

StatusTriple IfUnit::rdRun(void* pb, uint32_t cMax, bool* pfRefused) {
    StatusTriple st;
    const XferStartE eStart = xferStart(XF_READ, pb, cMax, &st);
    *pfRefused = eStart == XS_REFUSED;
    if (eStart != XS_GO) {
        return st;
    }
    BusClient* pc = boardClient();
    char chEnd = ' ';
    const uint32_t n = pc->rd(pb, cMax, time(), termIn(), &chEnd);
    const int32_t cnt = static_cast<int32_t>(n);
    if (pc->isFail()) {
        return busFailure(ERR | CMPL, false, cnt);
    }
    // The bytes are in the caller's buffer: the count says so also when the
    // unaddressing that follows fails.
    if (pid() != nullptr && test(UF_UNADDR) && !unaddress()) {
        return busFailure(ERR, true, cnt);
    }
    int32_t bits = CMPL;
    if (chEnd == 'E' || (pib()->test(UF_ENDNORM) && chEnd != ' ')) {
        bits |= END;
    }
    return StatusTriple(unitStatus(bits), 0, cnt);
}

StatusTriple IfUnit::wrtRun(const void* pb, uint32_t c, bool* pfRefused) {
    StatusTriple st;
    const XferStartE eStart = xferStart(XF_WRITE, pb, c, &st);
    *pfRefused = eStart == XS_REFUSED;
    if (eStart != XS_GO) {
        return st;
    }
    BusClient* pc = boardClient();
    const GpibTermOut to = termOut();
    // An empty write sends no request: the client's status is then still
    // that of the previous operation and says nothing of this one.
    const uint32_t n = c != 0 ? pc->wrt(pb, c, time(), &to) : 0;
    if (c != 0 && pc->isFail()) {
        if (n == 1 && pc->isErr(E_TMO)) {
            // No listener took the first byte.
            return StatusTriple(unitStatus(ERR | CMPL) & ~TIMO, ENOL, 0);
        }
        return busFailure(ERR | CMPL, false, static_cast<int32_t>(n));
    }
    // The bytes went out: a caller that resends after a failed unaddressing
    // must know how many.
    if (pid() != nullptr && test(UF_UNADDR) && !unaddress()) {
        return busFailure(ERR, true, static_cast<int32_t>(n));
    }
    return StatusTriple(unitStatus(CMPL), 0, static_cast<int32_t>(n));
}

StatusTriple IfUnit::rd(void* pb, uint32_t cMax) {
    bool fRefused = false;
    return rdRun(pb, cMax, &fRefused);
}

StatusTriple IfUnit::wrt(const void* pb, uint32_t c) {
    bool fRefused = false;
    return wrtRun(pb, c, &fRefused);
}

StatusTriple IfUnit::asyncEnd(int32_t staBefore, const StatusTriple& st, bool fRefused) {
    // A refusal (a bad argument, a busy board, no connection, an address
    // error) is the answer of this call: a result already waiting and the
    // busy flag stay as they were.
    if (fRefused || ((st.ibsta & ERR) != 0 && st.iberr == EADR)) {
        return st;
    }
    setAsync(st);
    return StatusTriple(unitStatus(staBefore & ATN), 0, 0);
}

StatusTriple IfUnit::rda(void* pb, uint32_t cMax) {
    const int32_t staBefore = unitStatus(0);
    bool fRefused = false;
    const StatusTriple st = rdRun(pb, cMax, &fRefused);
    return asyncEnd(staBefore, st, fRefused);
}

StatusTriple IfUnit::wrta(const void* pb, uint32_t c) {
    const int32_t staBefore = unitStatus(0);
    bool fRefused = false;
    const StatusTriple st = wrtRun(pb, c, &fRefused);
    return asyncEnd(staBefore, st, fRefused);
}

// ---------------------------------------------------------------------------
// EndMode

EndMode::EndMode(uint32_t eMode) : _szTail(nullptr) {
    switch (eMode) {
    case NULLend: break;
    case DABend: _termOut.fEnd(true); break;
    default:
        _szTail = "\n";
        _termOut.fEnd(true);
        break;
    }
}
