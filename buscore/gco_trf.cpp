// The controller protocol's transfers (command bytes, data writes, data
// reads) and its timer.
//
// Commands and writes travel as transactions: parts of at most 512 bytes
// with one id, answered once by a GpibWrResp, at the last part or at the
// first failure. A read is one request answered by one or more GpibRdResp
// of up to 512 bytes. A transfer times out only when its time-out passes
// without a byte moving, measured at timer-tick granularity.
#include <new>

#include "gco.h"
#include "qvassert.h"

namespace QVdepGpib100 {

// ----------------------------------------------------------------- timer

int GifControl::timer(int iCtx, const Time& t) {
    switch (eState()) {
    case S_CWR:
    case S_CRD:
    case S_CMD:
        if (_cTrans == _cTransPrev) {
            if (setTimerDone(t >= _tiNext))
                return switchState(iCtx);
        } else {
            // Bytes moved since the last tick: the time-out starts again.
            _cTransPrev = _cTrans;
            _tiNext = card()->tiNext(_tiTmo);
        }
        return 0;
    case S_IFC:
    case S_REN:
    case S_WAIT:
        if (setTimerDone(t >= _tiNext))
            return switchState(iCtx);
        return 0;
    default: return 0;
    }
}

// -------------------------------------------------------- chip settings

void GifControl::setMode(const GpibTermOut& to) {
    GifCard* pc = card();
    pc->outaux(0x80, 0x08, to.fEoiEos() ? 0x08 : 0);     // XEOS
    pc->outaux(0xA0, 0x04, to.fHighSpeed() ? 0x04 : 0);  // high-speed timing, on or off
    pc->outaux(0x80, 0x10, to.fEos7() ? 0 : 0x10);       // BIN: 8-bit EOS compare
    pc->outeos(static_cast<int>(to.chEos() & 0xFF));
}

void GifControl::setMode(const GpibTermIn& ti) {
    GifCard* pc = card();
    int a;
    if (ti.cEos() == 0) {
        a = ti.fDelEnd() ? 0x02 : 0;  // HLDE
    } else if (ti.cEos() == 1) {
        a = 0x06;  // HLDE, REOS
    } else {
        a = 0x05;  // HLDA, REOS: every byte held for the software compare
    }
    pc->outaux(0x80, 0x17, a);
    pc->outaux(0x80, 0x10, ti.fEos7() ? 0 : 0x10);
    pc->outeos(ti.chEos(0));
}

// ------------------------------------------------------ command, write
//
// A part is complete once it failed or its last byte has left the chip. From
// then on only its answer is due (_fDue): when that answer waits for a reply
// buffer, the handler runs again on every event, and a deadline or an abort
// that comes meanwhile no longer changes the outcome.

int GifControl::completeSend(int iCtx, const GpibTrf* ptrf) {
    if (isErr() || ptrf->fLast()) {
        Pmu pmu = chan0()->allocUp(0);
        if (!pmu)
            return 1;  // retried on the next event or backenable
        GpibWrResp* pr = new (pmu->puc()) GpibWrResp(GpibWrResp::c_eType, 0);
        pr->cTrans(static_cast<uint32_t>(_cTrans));
        int st = card()->getStatE();
        setState(S_IDLE);
        failTransaction();
        return putUpResp(iCtx, pmu, pr, st);
    }
    // A part that is neither last nor failed goes without a reply; the
    // state stays for the next part.
    chan0()->releaseDown(iCtx, takeHeld());
    return 0;
}

bool GifControl::startPart(int iCtx, Pmd pmd, const GpibTrf* ptrf, int eState) {
    if (!isState(S_IDLE, eState)) {
        drop(iCtx, pmd);
        return false;
    }
    clrErr();
    clrTimerDone();
    int iTrans = static_cast<int>(ptrf->iTrans());
    if (isTransFailed(iTrans)) {
        drop(iCtx, pmd);  // the transaction was already answered
        return false;
    }
    setTransCur(iTrans);
    if (isState(S_IDLE)) {
        // A new transaction: count from zero, and forget the count the timer
        // saw during the previous one, which could make this one look stalled.
        _cTrans = _cTransPrev = 0;
    }
    return true;
}

int GifControl::msgCmd(int iCtx, Pmd pmd) {
    const GpibCmd* pcmd = pGpibCmd(pmd->puc());
    if (!startPart(iCtx, pmd, pcmd, S_CMD))
        return 0;
    GifCard* pc = card();
    if (!pc->isCic())
        return failed(iCtx, pmd, E_NCIC, 298, &GifControl::hCMD, S_CMD);
    if (pc->r_test(4, 0x40))
        pc->outcmd(0x11);  // in standby: take control
    setState(S_CMD);
    _pmd = pmd;
    _tiTmo = pcmd->tiTmo();
    _tiNext = pc->tiNext(_tiTmo);
    return hCMD(iCtx);
}

int GifControl::hCMD(int iCtx) {
    if (!_pmd)
        return 1;  // between the parts of a transaction
    GifCard* pc = card();
    KivBuf* pb = _pmd->pub();
    if (!_fDue) {
        if (isBreak())
            setErr(getBreakErr(), 263);
        if (!isErr() && pb->sgetc() != -1 && pc->i_spin(2, 0x08, 0x08, cSpinCmd())) {
            pc->outdat(pb->sbumpc_checked());
            ++_cTrans;
            incStac(STAC_CMD_OUT, 1);
        }
        bool fDone = isErr() || (pb->sgetc() == -1 && pc->i_spin(2, 0x08, 0, cSpinCmd()));
        if (!fDone)
            return 1;
        _fDue = true;
    }
    return completeSend(iCtx, pGpibTrf(_pmd->puc()));
}

int GifControl::msgWr(int iCtx, Pmd pmd) {
    const GpibCwr* pw = pGpibCwr(pmd->puc());
    if (!startPart(iCtx, pmd, pw, S_CWR))
        return 0;
    GifCard* pc = card();
    if (pc->isCic()) {
        if (!pc->r_loop(4, 0x02, 1, 1000))
            return failed(iCtx, pmd, E_ADR, 381, &GifControl::hCWR, S_CWR);
        if (gts())
            return failed(iCtx, pmd, E_HWFAIL, 382, &GifControl::hCWR, S_CWR);
    }
    setMode(pw->termOut());
    _tiTmo = pw->tiTmo();
    _tiNext = pc->tiNext(_tiTmo);
    setState(S_CWR);
    _pmd = pmd;
    return hCWR(iCtx);
}

int GifControl::hCWR(int iCtx) {
    if (!_pmd)
        return 1;  // between the parts of a transaction
    GifCard* pc = card();
    const GpibCwr* pw = pGpibCwr(_pmd->puc());
    KivBuf* pb = _pmd->pub();
    if (!_fDue) {
        if (isBreak())
            setErr(getBreakErr(), 350);
        if (!isErr() && pb->sgetc() != -1) {
            int n = pc->sendData(pb, pw->termOut(), cSpinDwr());
            incStac(STAC_BYTE_OUT, static_cast<uint32_t>(n));
            _cTrans += static_cast<size_t>(n);
        }
        bool fDone = isErr() || (pb->sgetc() == -1 && pc->i_spin(1, 0x02, 0, cSpinDwr()));
        if (!fDone)
            return 1;
        _fDue = true;
    }
    return completeSend(iCtx, pw);
}

// ------------------------------------------------------------------ read

int GifControl::msgRd(int iCtx, Pmd pmd) {
    const GpibCrd* pr = pGpibCrd(pmd->puc());
    if (!isState(S_IDLE) || pr->termIn().cEos() > 3) {
        // Answered at once with an empty reply; the state stays as it was.
        Pmu pmu = chan0()->allocUpForced(0);
        QV_ASSERT(pmu, "gco");
        GpibRdResp* prr = new (pmu->puc()) GpibRdResp(GpibRdResp::c_eType, 0);
        if (!isState(S_IDLE)) {
            setErr(E_STATE, 533);
        } else {
            setErr(E_MSG, IERR_RD_CEOS);
        }
        return answer(iCtx, pmu, prr, card()->getStatE(), pmd);
    }
    _pmd = pmd;
    clrErr();
    clrTimerDone();
    _cRdRem = pr->cMax();
    _gti = pr->termIn();
    _tiTmo = pr->tiTmo();
    GifCard* pc = card();
    _tiNext = pc->tiNext(_tiTmo);
    _cTrans = _cTransPrev = 0;
    setState(S_CRD);
    // The termination mode is set before the controller leaves the bus, so
    // the first byte already arrives under this read's settings.
    setMode(_gti);
    if (pc->isCic()) {
        if (!pc->r_loop(4, 0x04, 1, 1000)) {
            setErr(E_ADR, 553);
            return hCRD(iCtx);
        }
        if (gts()) {
            setErr(E_HWFAIL, 554);
            return hCRD(iCtx);
        }
    }
    pc->outcmd(0x03);  // release a byte an earlier hold-off kept
    return hCRD(iCtx);
}

int GifControl::hCRD(int iCtx) {
    QV_ASSERT(_pmd, "gco");
    GifCard* pc = card();
    if (!_pmuNext) {
        size_t n = _cRdRem < __SZ_DATA_MAX ? _cRdRem : __SZ_DATA_MAX;
        Pmu pmu = chan0()->allocUp(n);
        if (!pmu)
            return 1;  // retried on the next event or backenable
        new (pmu->puc()) GpibRdResp(GpibRdResp::c_eType, 0);
        _pmuNext = pmu;
        _cRdRem -= n;
    }
    Pmu pmu = _pmuNext;
    GpibRdResp* prr = pGpibRdResp(pmu->puc());
    KivBuf* pb = pmu->pup();
    if (isBreak())
        setErr(getBreakErr(), 472);
    if (!isErr()) {
        int n = pc->recvData(pb, _gti, cSpinDrd(), 1);
        _cTrans += static_cast<size_t>(n);
        incStac(STAC_BYTE_IN, static_cast<uint32_t>(n));
        bool fEnd = pc->i_was(1, 0x10) != 0;
        if (!fEnd && pb->canput())
            return 1;  // the next DI continues
        if (fEnd) {
            pc->i_clr(1, 0x10);
            prr->fDel(true);
            prr->fDelEnd(pc->r_test(7, 0x80) != 0);
            _cRdRem = 0;
        } else if (_cRdRem) {
            // Full reply, more wanted: release the held byte.
            setMode(_gti);
            pc->outcmd(0x03);
        }
    }
    _pmuNext = nullptr;
    int st = pc->getStatE();
    if (isErr() || _cRdRem == 0) {
        setState(S_IDLE);
        return putUpResp(iCtx, pmu, prr, st);
    }
    // More to come: the reply goes up, the request stays held.
    answer(iCtx, pmu, prr, st, nullptr);
    return 1;
}

}  // namespace QVdepGpib100
