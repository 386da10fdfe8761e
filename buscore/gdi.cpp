// The device protocol driver: opening and closing, the state machine, input,
// output, events and the serial-poll status byte.
#include "gdi.h"

#include <new>

#include "gcatext.h"
#include "qvassert.h"

namespace QVdepGpib100 {

namespace {

// ISR1 and ISR2 bits the driver works with.
enum : int {
    c_fDI = 0x01,
    c_fDO = 0x02,
    c_fDEC = 0x08,
    c_fEND = 0x10,
    c_fDET = 0x20,
    // c_fADSC is tested in ISR2 (register 2), all the other bits in ISR1 (register 1).
    c_fADSC = 0x01,
};

// Auxiliary command: release a handshake held after a device clear or a
// trigger.
constexpr int c_auxValid = 0x0F;

}  // namespace

// Starts closed; print shows '-' as the event and -1 as the last state until the first event.
GifDevice::GifDevice(GifCard* pca)
    : KivDriver("gdi", pca),
      SmM(S_POFF),
      _pmuNext(nullptr),
      _pmdCur(nullptr),
      _eEvent('-'),
      _eMsg(0),
      _eStLast(-1),
      _pt(),
      _gic(),
      _dsr(),
      _mpcStac{},
      _iChanCur(0),
      _fEomPending(false),
      _mprel{},
      _crel(0),
      _mppend{},
      _cpend(0),
      _fInSm(false),
      _fAgain(false),
      _eEventAgain('-') {}

GifDevice::~GifDevice() = default;

// ------------------------------------------------------------ framework

DownE GifDevice::putDown(int iCtx, const KivMsg* pmd, int iChan) {
    // Always accepts the request; it may be queued and served later in the same call chain if the
    // state machine is already running.
    enter(iCtx, pmd, iChan, 'p');
    return 0;
}

void GifDevice::backenable(int iCtx, int iChan) { enter(iCtx, nullptr, iChan, 'b'); }

// Keeps the state machine from running nested. A call that arrives while it runs, for example from
// a putUp or a release, is queued: up to two requests, plus one repeat flag for other events that
// keeps only the latest event letter. The loop serves queued requests first, in order, then the
// repeat.
void GifDevice::enter(int iCtx, Pmd pmd, int iChan, int eEvent) {
    if (_fInSm) {
        if (pmd) {
            QV_ASSERT(_cpend < 2, "gdi");
            _mppend[_cpend].pmd = pmd;
            _mppend[_cpend].iChan = iChan;
            ++_cpend;
        } else {
            _fAgain = true;
            _eEventAgain = eEvent;
        }
        return;
    }
    _fInSm = true;
    for (;;) {
        if (pmd) {
            dispatch(iCtx, pmd, iChan);
        } else {
            doSm(iCtx, 0, nullptr, eEvent, iChan);
        }
        // Deferred releases happen here while _fInSm is still set, so a request that a release
        // hands back at once is queued rather than run inside the handler that deferred it.
        flushReleases(iCtx);
        if (_cpend) {
            pmd = _mppend[0].pmd;
            iChan = _mppend[0].iChan;
            // Shifts the second queued request forward, keeping the queue in arrival order.
            _mppend[0] = _mppend[1];
            --_cpend;
            eEvent = 'p';
        } else if (_fAgain) {
            _fAgain = false;
            pmd = nullptr;
            eEvent = _eEventAgain;
        } else {
            break;
        }
    }
    _fInSm = false;
}

// Opening and closing bypass the state machine; any other request type goes in as eMsg.
void GifDevice::dispatch(int iCtx, Pmd pmd, int iChan) {
    unsigned eType = pmd->puc()->eType();
    if (eType == GpibInit::c_eType) {
        msgInit(iCtx, pmd, iChan);
    } else if (eType == GpibFini::c_eType) {
        msgFini(iCtx, pmd, iChan);
    } else {
        doSm(iCtx, static_cast<int>(eType), pmd, 'p', iChan);
    }
}

const KivProto* GifDevice::pup(int iChan) { return iChan == 0 ? &_pt : nullptr; }

int GifDevice::vinit() { return 0; }

void GifDevice::vfini() {
    if (!isState(S_POFF))
        card()->reset(false);
    // The framework has already returned every buffer to its pool.
    _pmuNext = nullptr;
    _pmdCur = nullptr;
    // Queued requests and releases from before the close are forgotten along with the buffers.
    _crel = 0;
    _cpend = 0;
    _fAgain = false;
    setState(S_POFF);
}

// Format: "s(state,last state,event,last message type in hex) bytes in ", e.g. "s(1,-1,p,2a) 40 ".
char* GifDevice::print(char* pch, int cb) {
    GcaText t(pch, cb);
    auto sdec = [&t](int32_t v) {
        if (v < 0) {
            t.ch('-');
            // Negating in unsigned arithmetic also handles INT32_MIN: -2147483648 prints as
            // -2147483648 without signed overflow.
            t.dec(0u - static_cast<uint32_t>(v));
        } else {
            t.dec(static_cast<uint32_t>(v));
        }
    };
    t.str("s(");
    sdec(eState());
    t.ch(',');
    sdec(_eStLast);
    t.ch(',').ch(static_cast<char>(_eEvent)).ch(',').hex(static_cast<uint32_t>(_eMsg)).str(") ");
    t.dec(_mpcStac[STAC_BYTE_IN]).ch(' ');
    return t.end();
}

int GifDevice::interrupt(int iCtx) {
    enter(iCtx, nullptr, 0, 'i');
    return 0;
}

int GifDevice::timer(int, const Time&) { return 0; }

// Records the previous state for print. Any change other than to S_BRQ drops a pending untalk
// event, so it can never be posted after S_BRQ is left.
void GifDevice::setState(int e) {
    _eStLast = eState();
    if (e != S_BRQ)
        _fEomPending = false;
    SmM::setState(e);
}

// ------------------------------------------------------- open / close

int GifDevice::putUpDone(int iCtx, Pmd pmd, int iChan, ErrE e, int iErr) {
    // The reply goes up on the request's own channel with fStat 0, before the request is released
    // there.
    KivChannel* pc = pcn(iChan);
    Pmu pmu = pc->allocUpForced(0);
    QV_ASSERT(pmu, "gdi");
    GpibResp* pr = new (pmu->puc()) GpibResp(GpibResp::c_eType, 0);
    pr->eErr(e).iErr(static_cast<uint32_t>(iErr)).fStat(0);
    pc->putUp(iCtx, pmu, true);
    pc->releaseDown(iCtx, pmd);
    return 0;
}

int GifDevice::msgInit(int iCtx, Pmd pmd, int iChan) {
    if (!isState(S_POFF))
        return putUpDone(iCtx, pmd, iChan, E_STATE, IERR_INIT_STATE);
    const GpibIfConf& gic = pGpibInit(pmd->puc())->ifConfig();
    if (gic.iPa() > 30 || (gic.fSa() && gic.iSa() > 31))
        return putUpDone(iCtx, pmd, iChan, E_ADR, IERR_INIT_ADR);

    _gic = gic;
    GifCard* pc = card();
    if (pc->reset(_gic.fSc()) != 0)
        return putUpDone(iCtx, pmd, iChan, E_HWFAIL, IERR_INIT_HW);

    pc->outreg(4, _gic.fSa() ? 0x32 : 0x31);
    pc->outreg(6, static_cast<int>(_gic.iPa()));
    pc->outreg(6, _gic.fSa() ? (0x80 | static_cast<int>(_gic.iSa())) : 0xE0);
    pc->outaux(0x20, GifCard::F_ALL, GifCard::cNecClk());
    pc->outaux(0x60, GifCard::F_ALL, 0x10);  // parallel poll not configured
    pc->outaux(0x80, GifCard::F_ALL, 0);     // no hold-off, no EOS
    pc->outaux(0xA0, GifCard::F_ALL, 0);
    pc->outaux(0xC0, GifCard::F_ALL, 3);  // hold the handshake on clear and trigger
    pc->outcmd(0x00);                     // power on
    pc->outreg(1, 0x2B);                  // DI, DO, DEC, DET
    pc->outreg(2, 0x01);                  // ADSC

    // The per-open state starts over: no input buffer, no output in progress, a default status
    // report.
    _pmuNext = nullptr;
    _pmdCur = nullptr;
    setState(S_IDLE);
    _eMsg = 0;
    _eEvent = '-';
    _dsr = GpibDeviceStatusReport();
    return putUpDone(iCtx, pmd, iChan, E_OK, 0);
}

int GifDevice::msgFini(int iCtx, Pmd pmd, int iChan) {
    if (isState(S_POFF))
        return putUpDone(iCtx, pmd, iChan, E_STATE, IERR_FINI_STATE);
    // Input received so far goes up rather than staying on the driver's
    // chain, where a later opening would go on filling it.
    if (_pmuNext) {
        Pmu pmu = _pmuNext;
        _pmuNext = nullptr;
        chan0()->putUp(iCtx, pmu, true);
    }
    card()->reset(false);
    setState(S_POFF);
    // An output still being sent is released unsent once the chip is reset.
    if (_pmdCur) {
        Pmd pmdCur = _pmdCur;
        _pmdCur = nullptr;
        pcn(_iChanCur)->releaseDown(iCtx, pmdCur);
    }
    return putUpDone(iCtx, pmd, iChan, E_OK, 0);
}

// ------------------------------------------------------------- helpers

void GifDevice::deferRelease(Pmd pmd, int iChan) {
    // At most two releases may be deferred in one pass of enter's loop.
    QV_ASSERT(_crel < 2, "gdi");
    _mprel[_crel].pmd = pmd;
    _mprel[_crel].iChan = iChan;
    ++_crel;
}

// The list is copied and emptied before any release runs, so every deferred entry is released
// once.
void GifDevice::flushReleases(int iCtx) {
    Release mprel[2];
    int crel = _crel;
    for (int k = 0; k < crel; ++k)
        mprel[k] = _mprel[k];
    _crel = 0;
    for (int k = 0; k < crel; ++k)
        pcn(mprel[k].iChan)->releaseDown(iCtx, mprel[k].pmd);
}

// Input activity: a data byte (DI) or a trigger (DET) is latched.
bool GifDevice::isBavGet() const { return card()->i_was(1, c_fDI | c_fDET) != 0; }

bool GifDevice::isBrq() const { return card()->i_was(1, c_fDO) != 0; }

// Only a status report changes anything: its fields are stored and the status byte is rewritten.
// The request is returned unchanged, and the calling handler's false makes doSm release it.
GifDevice::Pmd GifDevice::defaultDown(Pmd pmd) {
    if (const GpibDeviceStatusReport* pr = pGpibDeviceStatusReport(pmd->puc())) {
        _dsr.fStb(pr->fStb()).fSre(pr->fSre()).fForce(pr->fForce());
        updateStatusByte();
    }
    return pmd;
}

// Unless fForce holds 0x10, bit 0x10 follows S_RESP; bit 0x40 is set when any fSre bit matches.
// E.g. fStb 0x01 and fSre 0x01 in S_RESP write 0x51.
void GifDevice::updateStatusByte() {
    int stb = static_cast<int>(_dsr.fStb());
    if (!(_dsr.fForce() & 0x10)) {
        if (isState(S_RESP)) {
            stb |= 0x10;
        } else {
            stb &= ~0x10;
        }
    }
    if (static_cast<int>(_dsr.fSre()) & stb) {
        stb |= 0x40;
    } else {
        stb &= ~0x40;
    }
    card()->outreg(3, stb & 0xFF);
}

// Partial input goes up first, so the event follows the data that came before it. With no buffer
// it returns false, and callers leave the latched bit set so the next pass tries again.
bool GifDevice::putUpEvent(int iCtx, int eEvent) {
    KivChannel* pc = chan0();
    if (_pmuNext) {
        Pmu pmu = _pmuNext;
        _pmuNext = nullptr;
        pc->putUp(iCtx, pmu, true);
    }
    Pmu pmu = pc->allocUp(0);
    if (!pmu)
        return false;
    GpibDeviceEvent* pe = new (pmu->puc()) GpibDeviceEvent(GpibDeviceEvent::c_eType, 0);
    pe->eEvent(static_cast<uint32_t>(eEvent));
    pc->putUp(iCtx, pmu, true);
    return true;
}

// Input gathers in one reply of up to c_cbInput bytes, which goes up on END or when full. Returns
// true only when END was seen.
bool GifDevice::recvData(int iCtx) {
    if (!_pmuNext) {
        Pmu pmu = chan0()->allocUp(c_cbInput);
        if (!pmu)
            return false;  // the byte waits in the chip
        new (pmu->puc()) GpibDeviceInput(GpibDeviceInput::c_eType, 0);
        _pmuNext = pmu;
    }
    GifCard* pc = card();
    GpibTermIn ti;  // no EOS characters, ends on END
    KivBuf* pub = _pmuNext->pub();
    _mpcStac[STAC_BYTE_IN] += static_cast<uint32_t>(pc->recvData(pub, ti, 0, 0));
    // The END bit is read and cleared in one step, so each END closes exactly one input reply.
    bool fEnd = pc->i_clr(1, c_fEND) != 0;
    if (fEnd || !pub->canput()) {
        pGpibDeviceInput(_pmuNext->puc())->fEND(fEnd);
        Pmu pmu = _pmuNext;
        _pmuNext = nullptr;
        chan0()->putUp(iCtx, pmu, true);
    }
    return fEnd;
}

void GifDevice::sendDataCancel() {
    if (!_pmdCur)
        return;
    Pmd pmd = _pmdCur;
    _pmdCur = nullptr;
    deferRelease(pmd, _iChanCur);
}

// Writes what the chip takes now; the rest goes at the next DO interrupt. An exhausted output is
// released, and only one sent with END moves on to S_DONE; without END the state stays S_RESP for
// the next output.
void GifDevice::send(int /*iCtx*/) {
    if (!_pmdCur)
        return;
    KivBuf* pub = _pmdCur->pub();
    const GpibDeviceOutput* po = pGpibDeviceOutput(_pmdCur->puc());
    bool fEnd = po && po->fEND();
    if (pub->sgetc() != -1) {
        GpibTermOut to;
        to.fEnd(fEnd);
        card()->sendData(pub, to, 0);
        if (pub->sgetc() != -1)
            return;  // the rest at the next DO
    }
    // Exhausted.
    Pmd pmd = _pmdCur;
    _pmdCur = nullptr;
    deferRelease(pmd, _iChanCur);
    if (fEnd) {
        setState(S_DONE);
        updateStatusByte();
    }
}

// ------------------------------------------------------- state machine

void GifDevice::doSm(int iCtx, int eMsg, Pmd pmd, int eEvent, int iChan) {
    _eEvent = eEvent;
    // _eMsg, shown by print, keeps the last request type other than status reports.
    if (eMsg != 0 && eMsg != GpibDeviceStatusReport::c_eType)
        _eMsg = eMsg;
    GifCard* pc = card();

    bool fRun = true;
    // A device clear is checked only on non-request events and comes before the state handlers. If
    // its event cannot be posted, the bit stays latched and the handlers are skipped entirely for
    // this pass.
    if (!pmd && pc->i_was(1, c_fDEC)) {
        if (putUpEvent(iCtx, EV_CLEAR)) {
            pc->i_clr(1, c_fDEC);
            // S_DCAS holds the handshake until the client sends GpibDeviceInitAck; any output in
            // progress is released.
            setState(S_DCAS);
            sendDataCancel();
        } else {
            fRun = false;  // repeated at the next event
        }
    }
    if (fRun) {
        // false means the handler is done with the request and it is released after the pass; true
        // means hRESP kept it as _pmdCur.
        if (!runState(iCtx, eMsg, pmd, iChan) && pmd)
            deferRelease(pmd, iChan);
        // An address change is reported as a GpibDeviceStatus on every pass; with no buffer the
        // bit stays latched for a later pass.
        if (pc->i_was(2, c_fADSC)) {
            if (Pmu pmu = chan0()->allocUp(0)) {
                GpibDeviceStatus* ps = new (pmu->puc()) GpibDeviceStatus(GpibDeviceStatus::c_eType, 0);
                ps->fStat(static_cast<uint32_t>(pc->getStatE()));
                pc->i_clr(2, c_fADSC);
                chan0()->putUp(iCtx, pmu, true);
            }
        }
    }
}

bool GifDevice::runState(int iCtx, int eMsg, Pmd pmd, int iChan) {
    switch (eState()) {
    case S_POFF: return hPOFF(iCtx, eMsg, pmd);
    case S_BAV: return hBAV(iCtx, eMsg, pmd, iChan);
    case S_BRQ: return hBRQ(iCtx, eMsg, pmd, iChan);
    case S_DCAS: return hDCAS(iCtx, eMsg, pmd);
    case S_DONE: return hDONE(iCtx, eMsg, pmd);
    case S_IDLE: return hIDLE(iCtx, eMsg, pmd);
    case S_READ: return hREAD(iCtx, eMsg, pmd);
    case S_RESP: return hRESP(iCtx, eMsg, pmd, iChan);
    case S_WAIT: return hWAIT(iCtx, eMsg, pmd, iChan);
    default: return false;
    }
}

// While closed, any request except GpibInit and GpibFini is released unanswered.
bool GifDevice::hPOFF(int, int, Pmd) { return false; }

bool GifDevice::hIDLE(int iCtx, int eMsg, Pmd pmd) {
    if (pmd) {
        defaultDown(pmd);
        return false;
    }
    if (isBrq()) {
        // If the event cannot be posted, DO stays latched and the next pass tries again.
        if (putUpEvent(iCtx, EV_UNTALK))
            card()->i_clr(1, c_fDO);
    } else if (isBavGet()) {
        setState(S_READ);
        return hREAD(iCtx, eMsg, pmd);
    }
    return false;
}

// A talk request (DO) is handled before input, and a trigger before data.
bool GifDevice::hREAD(int iCtx, int, Pmd pmd) {
    if (pmd) {
        defaultDown(pmd);
        return false;
    }
    GifCard* pc = card();
    if (isBrq()) {
        if (putUpEvent(iCtx, EV_UNTALK)) {
            pc->i_clr(1, c_fDO);
            setState(S_IDLE);
        }
    } else if (isBavGet()) {
        if (!pc->i_was(1, c_fDET)) {
            // END moves the device to S_WAIT, where it waits for the client's answer or
            // acknowledgement.
            if (recvData(iCtx))
                setState(S_WAIT);
        } else if (putUpEvent(iCtx, EV_TRIGGER)) {
            // Releases the handshake held on a trigger, after the client has been told.
            pc->outcmd(c_auxValid);
            pc->i_clr(1, c_fDET);
        }
    }
    return false;
}

// After a complete input message: GpibDeviceEomAck returns to idle and an output starts the
// response. New input or a talk request only changes the state; that state's handler acts on a
// later pass, while the bit stays latched.
bool GifDevice::hWAIT(int iCtx, int eMsg, Pmd pmd, int iChan) {
    if (pmd) {
        if (eMsg == GpibDeviceEomAck::c_eType) {
            setState(S_IDLE);
            return false;
        }
        if (eMsg == GpibDeviceOutput::c_eType) {
            setState(S_RESP);
            updateStatusByte();
            return hRESP(iCtx, eMsg, pmd, iChan);
        }
        defaultDown(pmd);
        return false;
    }
    if (isBavGet()) {
        setState(S_BAV);
    } else if (isBrq()) {
        setState(S_BRQ);
    }
    return false;
}

bool GifDevice::hBAV(int iCtx, int eMsg, Pmd pmd, int) {
    if (pmd) {
        if (eMsg == GpibDeviceOutput::c_eType) {
            // The answer is stale: it is released unsent.
            if (putUpEvent(iCtx, EV_INPUT)) {
                setState(S_READ);
                hREAD(iCtx, 0, nullptr);
            }
            return false;
        }
        if (eMsg == GpibDeviceEomAck::c_eType) {
            setState(S_READ);
            hREAD(iCtx, 0, nullptr);
            return false;
        }
        defaultDown(pmd);
        return false;
    }
    if (putUpEvent(iCtx, EV_INPUT)) {
        setState(S_READ);
        return hREAD(iCtx, 0, nullptr);
    }
    return false;
}

// The controller wants to read: an output is sent, and an acknowledgement with nothing to send
// posts EV_UNTALK, or leaves it pending when no buffer is free.
bool GifDevice::hBRQ(int iCtx, int eMsg, Pmd pmd, int iChan) {
    if (pmd) {
        if (eMsg == GpibDeviceOutput::c_eType) {
            setState(S_RESP);
            updateStatusByte();
            return hRESP(iCtx, eMsg, pmd, iChan);
        }
        if (eMsg == GpibDeviceEomAck::c_eType) {
            if (putUpEvent(iCtx, EV_UNTALK)) {
                untalked();
            } else {
                // Posted at the next interrupt or freed reply buffer.
                _fEomPending = true;
            }
            return false;
        }
        defaultDown(pmd);
        return false;
    }
    // Retries a pending untalk event on each later event.
    if (_fEomPending && putUpEvent(iCtx, EV_UNTALK))
        untalked();
    return false;
}

void GifDevice::untalked() {
    // The event answers the controller's request to read: it is consumed
    // here, or S_IDLE would report it a second time.
    card()->i_clr(1, c_fDO);
    setState(S_IDLE);
}

// Only one output is sent at a time. true keeps the request from being released by doSm; send
// releases it once it is exhausted.
bool GifDevice::hRESP(int iCtx, int eMsg, Pmd pmd, int iChan) {
    if (pmd) {
        if (eMsg != GpibDeviceOutput::c_eType) {
            defaultDown(pmd);
            return false;
        }
        QV_ASSERT(_pmdCur == nullptr, "gdi");
        _pmdCur = pmd;
        _iChanCur = iChan;
        send(iCtx);
        return true;
    }
    // A DO interrupt continues the output in progress.
    send(iCtx);
    return false;
}

// After a final output, the device waits for the controller to send data again.
bool GifDevice::hDONE(int iCtx, int eMsg, Pmd pmd) {
    if (pmd) {
        defaultDown(pmd);
        return false;
    }
    if (isBavGet()) {
        setState(S_READ);
        // DO, left latched by the output, is cleared first, or hREAD would take it for a talk
        // request and post EV_UNTALK.
        card()->i_clr(1, c_fDO);
        return hREAD(iCtx, eMsg, pmd);
    }
    return false;
}

// Only GpibDeviceInitAck leaves this state. Other requests, status reports included, are released
// unanswered, and bus events are ignored.
bool GifDevice::hDCAS(int, int eMsg, Pmd pmd) {
    if (pmd && eMsg == GpibDeviceInitAck::c_eType) {
        card()->outcmd(c_auxValid);
        setState(S_IDLE);
    }
    return false;
}

}  // namespace QVdepGpib100
