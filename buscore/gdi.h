// The device protocol driver "gdi": the card as an addressed instrument on
// a bus that another controller runs. Bytes the controller sends go up as
// GpibDeviceInput messages of up to 256 bytes; the client's GpibDeviceOutput
// is sent when the controller addresses the device to talk, with EOI on its
// last byte; device clear, trigger and unanswered talk requests go up as
// GpibDeviceEvent; address changes as GpibDeviceStatus; the client keeps the
// serial-poll status byte with GpibDeviceStatusReport.
//
// Every entry (a down message, an interrupt, a freed reply buffer) runs one
// step of the state machine (doSm). The driver never waits: what cannot be
// done now stays in the chip's sticky status bits and is done at a later
// step.
//
// Kernel-safe: no exceptions, no allocation, no iostreams (the stream
// printer lives in gdi_um.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gca.h"
#include "gpibproto.h"

#ifndef QV_KERNEL
#include <iosfwd>
#endif

namespace QVdepGpib100 {

class GifDevice : public KivDriver, public SmM {
public:
    enum StateE {
        S_POFF = 0,  // interface closed
        S_BAV = 1,   // new input arrived while the answer to the previous was due
        S_BRQ = 2,   // the controller asked to read while the answer was due
        S_DCAS = 3,  // device clear received, waiting for the client's acknowledgement
        S_DONE = 4,  // the answer has been sent completely
        S_IDLE = 5,  // open, nothing in progress
        S_READ = 6,  // receiving an input message
        S_RESP = 7,  // sending the answer
        S_WAIT = 8,  // the input has ended; waiting for the client's answer
        CNT_STATES = 9
    };
    enum StacE { STAC_BYTE_IN = 0, CNT_STAC = 1 };

    // Codes of GpibDeviceEvent.
    enum EventE {
        EV_CLEAR = 'I',    // device clear received; output discarded
        EV_TRIGGER = 't',  // device trigger received
        EV_UNTALK = 'u',   // addressed to talk with nothing to send
        EV_INPUT = 'i',    // new input while the answer was due
    };

    // Detail numbers of the replies to GpibInit and GpibFini.
    enum {
        IERR_INIT_STATE = 36,
        IERR_INIT_ADR = 46,
        IERR_INIT_HW = 51,
        IERR_FINI_STATE = 86,
    };

    // Largest input message passed up.
    static constexpr size_t c_cbInput = 256;

    typedef const KivMsg* Pmd;
    typedef KivMsg* Pmu;

    explicit GifDevice(GifCard* pca);
    ~GifDevice() override;
    GifDevice(const GifDevice&) = delete;
    GifDevice& operator=(const GifDevice&) = delete;

    // KivPlex / KivDriver.
    DownE putDown(int iCtx, const KivMsg* pmd, int iChan) override;
    void backenable(int iCtx, int iChan) override;
    const KivProto* pup(int iChan) override;
    int vinit() override;
    void vfini() override;
    // "s(<state>,<previous>,<event>,<message hex>) <bytes in> "
    char* print(char* pch, int cb) override;
    int interrupt(int iCtx) override;
    int timer(int iCtx, const Time& t) override;

    GifCard* card() const { return static_cast<GifCard*>(pca()); }

    // Diagnostics and tests.
    int eStLast() const { return _eStLast; }
    int eEvent() const { return _eEvent; }
    int eMsg() const { return _eMsg; }
    uint32_t cStac(int k) const { return _mpcStac[k]; }
    const GpibDeviceStatusReport& dsr() const { return _dsr; }
    const GpibIfConf& gic() const { return _gic; }
    bool isSending() const { return _pmdCur != nullptr; }
    bool isFilling() const { return _pmuNext != nullptr; }

private:
    int msgInit(int iCtx, Pmd pmd, int iChan);
    int msgFini(int iCtx, Pmd pmd, int iChan);
    int putUpDone(int iCtx, Pmd pmd, int iChan, ErrE e, int iErr);

    // Every entry runs through here. The host may call back into the driver
    // from a signal the driver raises (a freed reply buffer, the channel's
    // next message); such an entry is noted and run after the step in
    // progress, so that steps never interleave.
    void enter(int iCtx, Pmd pmd, int iChan, int eEvent);
    void dispatch(int iCtx, Pmd pmd, int iChan);

    // One step of the state machine; pmd is null for an interrupt or a
    // freed reply buffer.
    void doSm(int iCtx, int eMsg, Pmd pmd, int eEvent, int iChan);
    // The state handlers; each returns true when it kept pmd.
    bool hPOFF(int iCtx, int eMsg, Pmd pmd);
    bool hIDLE(int iCtx, int eMsg, Pmd pmd);
    bool hREAD(int iCtx, int eMsg, Pmd pmd);
    bool hWAIT(int iCtx, int eMsg, Pmd pmd, int iChan);
    bool hBAV(int iCtx, int eMsg, Pmd pmd, int iChan);
    bool hBRQ(int iCtx, int eMsg, Pmd pmd, int iChan);
    bool hRESP(int iCtx, int eMsg, Pmd pmd, int iChan);
    bool hDONE(int iCtx, int eMsg, Pmd pmd);
    bool hDCAS(int iCtx, int eMsg, Pmd pmd);
    bool runState(int iCtx, int eMsg, Pmd pmd, int iChan);

    bool putUpEvent(int iCtx, int eEvent);
    // The 'u' event of S_BRQ went up: back to S_IDLE.
    void untalked();
    bool recvData(int iCtx);
    void send(int iCtx);
    void sendDataCancel();
    bool isBavGet() const;
    bool isBrq() const;
    Pmd defaultDown(Pmd pmd);
    void updateStatusByte();
    void setState(int e);

    // Messages are released once the step is over, so that a release that
    // hands the channel's next message to this driver at once finds the
    // step complete.
    void deferRelease(Pmd pmd, int iChan);
    void flushReleases(int iCtx);

    KivChannel* chan0() { return pcn(0); }

    Pmu _pmuNext;
    Pmd _pmdCur;
    int32_t _eEvent;
    int32_t _eMsg;
    int32_t _eStLast;
    Gpib_gdi_Proto _pt;
    GpibIfConf _gic;
    GpibDeviceStatusReport _dsr;
    uint32_t _mpcStac[CNT_STAC];

    // Channel the output being sent came from.
    int32_t _iChanCur;
    // An end-of-message acknowledgement in S_BRQ whose 'u' event could not
    // be posted yet.
    bool _fEomPending;
    // Messages to release at the end of the step.
    struct Release {
        Pmd pmd;
        int32_t iChan;
    };
    Release _mprel[2];
    int32_t _crel;
    // Entries that came while a step was running: messages (at most one per
    // channel) and a repeat of the step without a message.
    Release _mppend[2];
    int32_t _cpend;
    bool _fInSm;
    bool _fAgain;
    int32_t _eEventAgain;
};

#ifndef QV_KERNEL
// The state number, a blank and the card's text.
std::ostream& operator<<(std::ostream& os, GifDevice& gd);
#endif

}  // namespace QVdepGpib100
