// The controller protocol driver: requests, state handlers and replies.
// The three transfers and the timer are in gco_trf.cpp.
#include "gco.h"

#include <new>

#include "gcatext.h"
#include "qvassert.h"

namespace QVdepGpib100 {

// Starts closed (S_POFF), with nothing held, no error and zero counters, so every request except
// GpibInit, GpibFini, GpibSta and those on channel 1 needs a GpibInit first.
GifControl::GifControl(GifCard* pca)
    : KivDriver("gco", pca),
      SmM(S_POFF),
      _gic(),
      _pt(),
      _pmd(nullptr),
      _tiNext(),
      _eErr(0),
      _iErr(0),
      _fBreak(0),
      _cTrans(0),
      _cTransPrev(0),
      _pmuNext(nullptr),
      _cRdRem(0),
      _gti(),
      _tiTmo(),
      _iTransCur(0),
      _iTransFailed(0),
      _mpcStac{},
      _fDue(false) {}

GifControl::~GifControl() = default;

// ------------------------------------------------------------ framework

DownE GifControl::putDown(int iCtx, const KivMsg* pmd, int iChan) {
    const KivControl* puc = pmd->puc();
    if (iChan != 0) {
        // Channel 1 carries only the abort; anything else is released where
        // it came from, unserved, so it can neither disturb a held request
        // nor be answered on a channel its sender does not read.
        if (puc->isType(GpibAbo::c_eType))
            return msgAbo(iCtx, pmd, iChan);
        pcn(iChan)->releaseDown(iCtx, pmd);
        return 0;
    }
    // On channel 0, each handler either answers and releases pmd, releases it unanswered, or holds
    // it in _pmd for a state handler that runs on later events.
    switch (puc->eType()) {
    case GpibSta::c_eType: return msgSta(iCtx, pmd);
    case GpibInit::c_eType: return msgInit(iCtx, pmd);
    case GpibFini::c_eType: return msgFini(iCtx, pmd);
    case GpibCmd::c_eType: return msgCmd(iCtx, pmd);
    case GpibCwr::c_eType: return msgWr(iCtx, pmd);
    case GpibCrd::c_eType: return msgRd(iCtx, pmd);
    case GpibIfc::c_eType: return msgIfc(iCtx, pmd);
    case GpibRen::c_eType: return msgRen(iCtx, pmd);
    case GpibWait::c_eType: return msgWait(iCtx, pmd);
    case GpibLnReq::c_eType: return msgLnReq(iCtx, pmd);
    case GpibCsm::c_eType: return msgCsm(iCtx, pmd);
    case GpibAbo::c_eType: return msgAbo(iCtx, pmd, iChan);
    // An unknown type is answered at once with an error rather than released silently, so its
    // sender always gets a reply.
    default: return msgUnserved(iCtx, pmd);
    }
}

// Reruns the current state's handler, so a handler that returned 1 because allocUp found no reply
// buffer tries again once buffers are freed.
void GifControl::backenable(int iCtx, int /*iChan*/) { switchState(iCtx); }

const KivProto* GifControl::pup(int iChan) { return iChan == 0 ? &_pt : nullptr; }

int GifControl::vinit() { return 0; }

// Resets the chip only if it was opened, forgets the held request and any read reply in progress,
// and returns to S_POFF so the next GpibInit is accepted.
void GifControl::vfini() {
    if (!isState(S_POFF))
        card()->reset(false);
    _pmuNext = nullptr;
    _pmd = nullptr;
    _fDue = false;
    setState(S_POFF);
}

// Writes the three statistics counters in decimal, each followed by a space (e.g. "5 0 12 "),
// truncated at cb; the returned end lets the caller append more.
char* GifControl::print(char* pch, int cb) {
    GcaText t(pch, cb);
    for (uint32_t c : _mpcStac)
        t.dec(c).ch(' ');
    return t.end();
}

int GifControl::interrupt(int iCtx) { return switchState(iCtx); }

// S_POFF and S_IDLE hold nothing to advance, so events in those states return 0.
int GifControl::switchState(int iCtx) {
    switch (eState()) {
    case S_CWR: return hCWR(iCtx);
    case S_CRD: return hCRD(iCtx);
    case S_CMD: return hCMD(iCtx);
    case S_IFC: return hIFC(iCtx);
    case S_REN: return hREN(iCtx);
    case S_WAIT: return hWAIT(iCtx);
    default: return 0;
    }
}

// -------------------------------------------------------------- replies

GifControl::Pmd GifControl::takeHeld() {
    // _fDue belongs to the held request, so it is cleared with the pointer and the next request
    // starts with its break checks active.
    Pmd pmd = _pmd;
    _pmd = nullptr;
    _fDue = false;
    return pmd;
}

// The error code and detail come from _eErr and _iErr, so every caller sets or clears them before
// answering.
int GifControl::answer(int iCtx, Pmu pmu, GpibResp* pr, int fStat, Pmd pmd) {
    pr->eErr(static_cast<ErrE>(_eErr));
    pr->iErr(static_cast<uint32_t>(_iErr));
    pr->fStat(static_cast<uint32_t>(fStat));
    // Up first, then the request: releasing it may at once hand the next
    // request of channel 0 to this driver on the same stack.
    chan0()->putUp(iCtx, pmu, true);
    // A null pmd is the case of an intermediate read reply, where the request stays held.
    if (pmd)
        chan0()->releaseDown(iCtx, pmd);
    return 0;
}

// An immediate reply: the forced allocation is asserted to succeed, and the status is read at the
// moment of answering.
int GifControl::putUpResp(int iCtx, Pmd pmd, ErrE e, int iErr) {
    Pmu pmu = chan0()->allocUpForced(0);
    QV_ASSERT(pmu, "gco");
    GpibResp* pr = new (pmu->puc()) GpibResp(GpibResp::c_eType, 0);
    setErr(e, iErr);
    return answer(iCtx, pmu, pr, card()->getStatE(), pmd);
}

// Answers the held request: takeHeld clears _pmd and _fDue, and that request is released together
// with its reply.
int GifControl::putUpResp(int iCtx, Pmu pmu, GpibResp* pr, int fStat) {
    return answer(iCtx, pmu, pr, fStat, takeHeld());
}

int GifControl::putUpInfoResp(int iCtx, Pmd pmd, ErrE e, int iErr) {
    Pmu pmu = chan0()->allocUpForced(0);
    QV_ASSERT(pmu, "gco");
    GpibInfoResp* pr = new (pmu->puc()) GpibInfoResp(GpibInfoResp::c_eType, 0);
    // The interface info is filled in only on success; an error reply carries the info as
    // constructed.
    if (e == E_OK)
        pr->info(GpibInfo(static_cast<GcArchE>(card()->eArch()), 0, static_cast<uint32_t>(card()->fLinec())));
    setErr(e, iErr);
    return answer(iCtx, pmu, pr, card()->getStatE(), pmd);
}

// Handles an error found at the start of a request: it is held and its state entered as if it had
// started, and the handler runs at once. The handler sees the error and answers through its usual
// path, including the retry when no reply buffer is free. Nothing may already be held.
int GifControl::failed(int iCtx, Pmd pmd, int e, int iErr, Handler h, int eState) {
    QV_ASSERT(_pmd == 0, "gco");
    _pmd = pmd;
    setState(eState);
    setErr(e, iErr);
    return (this->*h)(iCtx);
}

// Releases the request without any reply; used for requests that arrive while another one is in
// progress.
int GifControl::drop(int iCtx, Pmd pmd) {
    chan0()->releaseDown(iCtx, pmd);
    return 0;
}

int GifControl::msgUnserved(int iCtx, Pmd pmd) {
    unsigned eType = pmd->puc()->eType();
    Pmu pmu = chan0()->allocUpForced(0);
    QV_ASSERT(pmu, "gco");
    GpibResp* pr;
    if (eType == GpibRpp::c_eType) {
        pr = new (pmu->puc()) GpibRppResp(GpibRppResp::c_eType, 0);  // fPpr 0
    } else {
        pr = new (pmu->puc()) GpibResp(GpibResp::c_eType, 0);
    }
    // Types from GpibIst through GpibRpp answer E_CAP, any other type E_MSG, with detail 0 in both
    // cases.
    setErr((eType >= GpibIst::c_eType && eType <= GpibRpp::c_eType) ? E_CAP : E_MSG, 0);
    return answer(iCtx, pmu, pr, card()->getStatE(), pmd);
}

// --------------------------------------------------------- open / close

int GifControl::msgInit(int iCtx, Pmd pmd) {
    // A second GpibInit on an open interface gets E_STATE 68 and leaves the open configuration
    // untouched.
    if (!isState(S_POFF))
        return putUpInfoResp(iCtx, pmd, E_STATE, 68);
    const GpibInit* pi = pGpibInit(pmd->puc());
    const GpibIfConf& gic = pi->ifConfig();
    // The primary address must be 0–30, and the secondary 0–31 only when one is used; e.g. iPa 31
    // answers E_ADR 77 before the chip is touched.
    if (gic.iPa() > 30 || (gic.fSa() && gic.iSa() > 31))
        return putUpInfoResp(iCtx, pmd, E_ADR, 77);

    // The configuration is kept because msgIfc and msgRen later consult its fSc.
    _gic = gic;
    GifCard* pc = card();
    // On a reset failure the state stays S_POFF, so GpibInit can be sent again.
    if (pc->reset(_gic.fSc()) != 0)
        return putUpInfoResp(iCtx, pmd, E_HWFAIL, 81);

    pc->outreg(4, _gic.fSa() ? 0x32 : 0x31);
    pc->outreg(6, static_cast<int>(_gic.iPa()));
    pc->outreg(6, _gic.fSa() ? (0x80 | static_cast<int>(_gic.iSa())) : 0xE0);
    pc->outaux(0x20, GifCard::F_ALL, GifCard::cNecClk());
    pc->outaux(0x60, GifCard::F_ALL, 0x10);
    pc->outaux(0x80, 0x17, 0x05);
    pc->outaux(0xC0, GifCard::F_ALL, 0);
    pc->outcmd(0x00);
    if (pc->isvGpib())
        pc->outaux(0xE0, GifCard::F_ALL, 4);
    pc->outreg(1, 0x03);
    pc->outreg(2, 0x48);

    setTransCur(-1);
    // S_IDLE is set before answering, because releasing the request may hand the next one to this
    // driver at once, and that one must find the interface open.
    setState(S_IDLE);
    return putUpInfoResp(iCtx, pmd, E_OK, 0);
}

int GifControl::msgFini(int iCtx, Pmd pmd) {
    if (isState(S_POFF))
        return putUpResp(iCtx, pmd, E_STATE, 113);
    card()->reset(false);
    setState(S_POFF);
    return putUpResp(iCtx, pmd, E_OK, 0);
}

// Bit 0x40 of the status byte follows fMss whatever iStb holds; e.g. iStb 0x41 with fMss false
// writes 0x01.
int GifControl::msgSta(int iCtx, Pmd pmd) {
    if (isState(S_POFF))
        return putUpResp(iCtx, pmd, E_STATE, 573);
    const GpibSta* ps = pGpibSta(pmd->puc());
    clrErr();
    int stb = static_cast<int>(ps->iStb());
    card()->outspoll(ps->fMss() ? (stb | 0x40) : (stb & ~0x40));
    return putUpResp(iCtx, pmd, E_OK, 0);
}

// ----------------------------------------------------------- IFC / REN

int GifControl::msgIfc(int iCtx, Pmd pmd) {
    if (!isState(S_IDLE))
        return drop(iCtx, pmd);
    if (!_gic.fSc()) {
        // Answered at the next tick (or at once if the timer-done flag is
        // still set), never on a deadline left from long ago.
        _tiNext = card()->tiNext(Time());
        return failed(iCtx, pmd, E_SAC, 141, &GifControl::hIFC, S_IFC);
    }
    setState(S_IFC);
    clrErr();
    // A timer-done flag left from an earlier timed request would otherwise end this pulse at once.
    clrTimerDone();
    _pmd = pmd;
    card()->outcmd(0x1E);  // set IFC
    // The pulse length comes from the request; timer() sets the timer-done flag once the tick time
    // reaches _tiNext, and hIFC then ends the pulse and answers.
    _tiNext = card()->tiNext(pGpibIfc(pmd->puc())->ti());
    return 1;
}

int GifControl::hIFC(int iCtx) { return endTimed(iCtx, 0x16); }  // then clear IFC

// The order is: wait for the flag, then for a reply buffer, and only then write the aux command.
// IFC therefore stays asserted until the answer can go up, and a failed allocUp changes nothing.
int GifControl::endTimed(int iCtx, int auxCmd) {
    QV_ASSERT(_pmd, "gco");
    if (!isTimerDone())
        return 1;
    Pmu pmu = chan0()->allocUp(0);
    if (!pmu)
        return 1;  // retried on backenable
    if (auxCmd >= 0)
        card()->outcmd(auxCmd);
    GpibResp* pr = new (pmu->puc()) GpibResp(GpibResp::c_eType, 0);
    setState(S_IDLE);
    return putUpResp(iCtx, pmu, pr, card()->getStatE());
}

int GifControl::msgRen(int iCtx, Pmd pmd) {
    if (!isState(S_IDLE))
        return drop(iCtx, pmd);
    if (!_gic.fSc()) {
        _tiNext = card()->tiNext(Time());
        return failed(iCtx, pmd, E_SAC, 171, &GifControl::hREN, S_REN);
    }
    clrErr();
    clrTimerDone();
    GifCard* pc = card();
    // Setting REN completes at once; clearing it holds the request until a fixed deadline passes,
    // then answers through hREN.
    if (pGpibRen(pmd->puc())->fSet()) {
        pc->outcmd(0x1F);  // set REN
        pc->i_check(2);    // refresh REM and LOK of the status word
        setState(S_IDLE);
        return putUpResp(iCtx, pmd, E_OK, 0);
    }
    setState(S_REN);
    _pmd = pmd;
    clrTimerDone();
    _tiNext = pc->tiNext(Time(0, 100000));
    pc->outcmd(0x17);  // clear REN
    pc->i_check(2);
    return 1;
}

int GifControl::hREN(int iCtx) { return endTimed(iCtx, -1); }

// ------------------------------------------------- take control, standby

void GifControl::cac(bool fTcs) {
    // Nothing is written if the controller is already active; fTcs chooses between the two
    // take-control commands.
    GifCard* pc = card();
    if (!pc->isCac())
        pc->outcmd(fTcs ? 0x12 : 0x11);
}

int GifControl::gts() {
    GifCard* pc = card();
    // Bit 0x40 of register 4 marks standby (up to 1000 polls). Checking it first avoids commanding
    // a controller that is already in standby, and a bit still clear after the command reports
    // failure as 1.
    if (pc->r_loop(4, 0x40, 1, 1000))
        return 0;  // already in standby
    pc->outcmd(0x10);
    return pc->r_loop(4, 0x40, 1, 1000) ? 0 : 1;
}

int GifControl::msgCsm(int iCtx, Pmd pmd) {
    // Unlike IFC, REN and wait, which are released unanswered when busy, this request always gets
    // an E_STATE 211 answer.
    if (!isState(S_IDLE))
        return putUpResp(iCtx, pmd, E_STATE, 211);
    if (!card()->isCic())
        return putUpResp(iCtx, pmd, E_NCIC, 212);
    const GpibCsm* pc = pGpibCsm(pmd->puc());
    if (pc->fCa()) {
        cac(pc->fTcs());
    } else if (gts()) {
        // The client must not go on addressing or writing as if the
        // controller had left the bus.
        return putUpResp(iCtx, pmd, E_HWFAIL, IERR_CSM_GTS);
    }
    return putUpResp(iCtx, pmd, E_OK, 0);
}

// ------------------------------------------------------------------ wait

int GifControl::msgWait(int iCtx, Pmd pmd) {
    if (!isState(S_IDLE))
        return drop(iCtx, pmd);
    setState(S_WAIT);
    clrErr();
    clrTimerDone();
    _pmd = pmd;
    // A zero wait time makes hWAIT treat the wait as over at once, so it acts as a status poll.
    _tiNext = card()->tiNext(pGpibWait(pmd->puc())->ti());
    // Runs the handler immediately, so a condition that is already met is answered without waiting
    // for an event.
    return hWAIT(iCtx);
}

int GifControl::hWAIT(int iCtx) {
    QV_ASSERT(_pmd, "gco");
    GifCard* pc = card();
    const GpibWait* pw = pGpibWait(_pmd->puc());
    int st = pc->getStatE();
    if (!_fDue) {
        // Over on a zero time, on a break (the timer-done or abort bit), or when any fWait bit is
        // in the status; e.g. fWait E_SRQI with SRQI set ends it with no error.
        bool fOver = pw->ti() == Time() || isBreak() || (st & static_cast<int>(pw->fWait())) != 0;
        if (!fOver)
            return 1;
        // Over: the outcome is fixed now, even if the answer has to wait
        // for a reply buffer.
        if (isBreak())
            setErr(getBreakErr(), 236);
        _fDue = true;
    }
    Pmu pmu = chan0()->allocUp(0);
    if (!pmu)
        return 1;
    GpibResp* pr = new (pmu->puc()) GpibResp(GpibResp::c_eType, 0);
    // The events named in fClear are cleared after the status was taken.
    uint32_t fClear = pw->fClear();
    // Each fClear bit clears one latched interrupt bit of the chip, after st was read, so the
    // reply still reports those events.
    if (fClear & E_SRQI)
        pc->i_clr(2, 0x40);
    if (fClear & E_DTAS)
        pc->i_clr(1, 0x20);
    if (fClear & E_DCAS)
        pc->i_clr(1, 0x08);
    setState(S_IDLE);
    return putUpResp(iCtx, pmu, pr, st);
}

// ----------------------------------------------------------- lines, abort

int GifControl::msgLnReq(int iCtx, Pmd pmd) {
    if (!isState(S_IDLE))
        return drop(iCtx, pmd);
    Pmu pmu = chan0()->allocUpForced(0);
    QV_ASSERT(pmu, "gco");
    GpibLnResp* pr = new (pmu->puc()) GpibLnResp(GpibLnResp::c_eType, 0);
    pr->fStat(static_cast<uint32_t>(card()->fLines()));  // the line states
    clrErr();
    return answer(iCtx, pmu, pr, card()->getStatE(), pmd);
}

// The abort bit stays in _fBreak until a handler consumes it with getBreakErr. Running the current
// handler now lets a held transfer or wait answer E_ABO at once, unless its answer is already due.
// The abort request itself is released unanswered on the channel it came on.
int GifControl::msgAbo(int iCtx, Pmd pmd, int iChan) {
    setAbort();
    switchState(iCtx);
    pcn(iChan)->releaseDown(iCtx, pmd);
    return 0;
}

}  // namespace QVdepGpib100
