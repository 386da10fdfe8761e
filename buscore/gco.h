// The controller protocol driver "gco": opens and closes the interface,
// pulses IFC, sets and clears REN, takes control and goes to standby, waits
// for status bits, reports the bus lines, sets the serial-poll status byte,
// aborts, and runs the three transfers (command bytes, data writes, data
// reads) byte by byte on the chip's interrupts and the 100 ms timer.
//
// Protocol drivers never wait: whatever must wait for the chip, the clock or
// a free reply buffer is a held request plus a state, run again on the next
// interrupt, timer tick or backenable.
//
// Kernel-safe: no exceptions, no allocation, no iostreams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gca.h"
#include "gpibproto.h"

namespace QVdepGpib100 {

class GifControl : public KivDriver, public SmM {
public:
    enum StateE {
        S_POFF = 0,  // interface closed; chip reset
        S_IDLE = 1,  // open, no request in progress
        S_CWR = 2,   // data write transaction
        S_CRD = 3,   // data read
        S_CMD = 4,   // command transaction
        S_IFC = 5,   // IFC asserted, waiting for the end of the pulse
        S_REN = 6,   // REN just cleared, holding it false
        S_WAIT = 7,  // waiting for status bits
        CNT_STATES = 8
    };
    enum StacE { STAC_CMD_OUT = 0, STAC_BYTE_OUT = 1, STAC_BYTE_IN = 2, CNT_STAC = 3 };

    // Detail numbers this driver adds to the fixed set of its answers.
    enum {
        IERR_CSM_GTS = 213,  // GpibCsm: go to standby failed (E_HWFAIL)
        IERR_RD_CEOS = 534,  // GpibCrd: more EOS characters than the three carried (E_MSG)
    };

    typedef const KivMsg* Pmd;
    typedef KivMsg* Pmu;
    typedef int (GifControl::*Handler)(int iCtx);

    explicit GifControl(GifCard* pca);
    ~GifControl() override;
    GifControl(const GifControl&) = delete;
    GifControl& operator=(const GifControl&) = delete;

    // KivPlex / KivDriver.
    DownE putDown(int iCtx, const KivMsg* pmd, int iChan) override;
    void backenable(int iCtx, int iChan) override;
    const KivProto* pup(int iChan) override;
    int vinit() override;
    void vfini() override;
    char* print(char* pch, int cb) override;
    int interrupt(int iCtx) override;
    int timer(int iCtx, const Time& t) override;

    GifCard* card() const { return static_cast<GifCard*>(pca()); }
    int switchState(int iCtx);

    // Diagnostics and tests.
    uint32_t cStac(int k) const { return _mpcStac[k]; }
    int iTransCur() const { return _iTransCur; }
    int iTransFailed() const { return _iTransFailed; }
    const GpibIfConf& gic() const { return _gic; }
    static void debug(const char* text);

    // Spin counts of the transfers: at most two register reads per wait.
    static int cSpinCmd() { return 1; }
    static int cSpinDwr() { return 1; }
    static int cSpinDrd() { return 1; }

private:
    // Requests.
    int msgInit(int iCtx, Pmd pmd);
    int msgFini(int iCtx, Pmd pmd);
    int msgSta(int iCtx, Pmd pmd);
    int msgIfc(int iCtx, Pmd pmd);
    int msgRen(int iCtx, Pmd pmd);
    int msgCsm(int iCtx, Pmd pmd);
    int msgWait(int iCtx, Pmd pmd);
    int msgLnReq(int iCtx, Pmd pmd);
    int msgAbo(int iCtx, Pmd pmd, int iChan);
    int msgCmd(int iCtx, Pmd pmd);
    int msgWr(int iCtx, Pmd pmd);
    int msgRd(int iCtx, Pmd pmd);
    int msgUnserved(int iCtx, Pmd pmd);

    // State handlers: 1 while the request is held, 0 once released.
    int hIFC(int iCtx);
    int hREN(int iCtx);
    int hWAIT(int iCtx);
    int hCMD(int iCtx);
    int hCWR(int iCtx);
    int hCRD(int iCtx);
    // Ends an IFC pulse or REN hold once the timer-done flag is set and a
    // reply buffer is free; auxCmd (or -1) is written first.
    int endTimed(int iCtx, int auxCmd);
    // Common start of a command or write part; false when it was dropped.
    bool startPart(int iCtx, Pmd pmd, const GpibTrf* ptrf, int eState);

    // Chip sequences.
    void cac(bool fTcs);
    int gts();
    void setMode(const GpibTermOut& to);
    void setMode(const GpibTermIn& ti);

    // Replies. Immediate replies take their buffer with the forced
    // allocation and never touch the held request.
    int putUpResp(int iCtx, Pmd pmd, ErrE e, int iErr);
    int putUpResp(int iCtx, Pmu pmu, GpibResp* pr, int fStat);
    int putUpInfoResp(int iCtx, Pmd pmd, ErrE e, int iErr);
    int failed(int iCtx, Pmd pmd, int e, int iErr, Handler h, int eState);
    int drop(int iCtx, Pmd pmd);
    int completeSend(int iCtx, const GpibTrf* ptrf);
    // Puts pmu up on channel 0 and releases pmd there.
    int answer(int iCtx, Pmu pmu, GpibResp* pr, int fStat, Pmd pmd);
    Pmd takeHeld();

    // Flags and errors.
    void setErr(int e, int i) {
        _eErr = e;
        _iErr = i;
    }
    void clrErr() { setErr(0, 0); }
    bool isErr() const { return _eErr != 0; }
    bool setTimerDone(bool f) {
        if (f)
            _fBreak |= 1;
        return (_fBreak & 1) != 0;
    }
    void clrTimerDone() { _fBreak &= ~1; }
    bool isTimerDone() const { return (_fBreak & 1) != 0; }
    void setAbort() { _fBreak |= 2; }
    bool isBreak() const { return _fBreak != 0; }
    int getBreakErr() {
        int e = (_fBreak & 2) ? E_ABO : E_TMO;
        _fBreak = 0;
        return e;
    }
    void incStac(int k, uint32_t n) { _mpcStac[k] += n; }

    // Transactions.
    void setTransCur(int i) {
        _iTransCur = i;
        _iTransFailed = ~i;
    }
    void failTransaction() { _iTransFailed = _iTransCur; }
    bool isTransFailed(int i) const { return i == _iTransFailed; }

    KivChannel* chan0() { return pcn(0); }

    GpibIfConf _gic;
    Gpib_gco_Proto _pt;
    Pmd _pmd;
    Time _tiNext;
    int32_t _eErr;
    int32_t _iErr;
    int32_t _fBreak;
    size_t _cTrans;
    size_t _cTransPrev;
    Pmu _pmuNext;
    size_t _cRdRem;
    GpibTermIn _gti;
    Time _tiTmo;
    int32_t _iTransCur;
    int32_t _iTransFailed;
    uint32_t _mpcStac[CNT_STAC];
    // The held command, write or wait is complete and only its answer is
    // due (it may wait for a reply buffer): break flags no longer apply.
    bool _fDue;
};

}  // namespace QVdepGpib100
