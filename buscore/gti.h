// The test protocol driver "gti": direct access to the card for a
// diagnostic program, with no bus protocol. It answers card information with
// the count of interrupts it received (GpibNop), reads one controller
// register (GpibPeek) and writes one (GpibPoke).
//
// Every request is answered with one reply. When the channel's reply buffers
// are all taken, the request is held and answered once the client frees one
// (backenable), so a client that queues requests without collecting answers
// neither stops the system nor loses a request.
//
// Kernel-safe: no exceptions, no allocation, no iostreams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gca.h"
#include "gpibproto.h"

namespace QVdepGpib100 {

class GifTest : public KivDriver, public SmM {
public:
    enum StateE { S_IDLE = 0, S_INIT = 1 };

    typedef const KivMsg* Pmd;
    typedef KivMsg* Pmu;

    explicit GifTest(GifCard* pca);
    ~GifTest() override;
    GifTest(const GifTest&) = delete;
    GifTest& operator=(const GifTest&) = delete;

    DownE putDown(int iCtx, const KivMsg* pmd, int iChan) override;
    void backenable(int iCtx, int iChan) override;
    const KivProto* pup(int i) override;
    int vinit() override;
    void vfini() override;
    // The card's status text.
    char* print(char* pch, int size) override;
    int interrupt(int iCtx) override;
    int timer(int iCtx, const Time& now) override;

    GifCard* pca() const { return static_cast<GifCard*>(KivDriver::pca()); }

    // Registers a Peek or Poke may reach: those of the card's controller
    // window that the card keeps shadows for. A plain uPD7210 card (the ISA
    // card) decodes 8 ports; the maker's architectures have 0x20-port
    // windows, of which the first 24 registers are kept.
    int cRegs() const;

    int32_t cIntr() const { return _cIntr; }
    bool isHolding() const { return _mppmdHeld[0] || _mppmdHeld[1]; }

private:
    // Answers the request; false when no reply buffer is free (nothing done).
    bool serve(int iCtx, Pmd pmd, int iChan);
    bool msgNop(int iCtx, Pmd pmd, int iChan);
    bool msgPeek(int iCtx, Pmd pmd, int iChan);
    bool msgPoke(int iCtx, Pmd pmd, int iChan);
    bool putBackDone(int iCtx, Pmd pmd, int iChan, ErrE e, uint32_t iErr);

    int32_t _cIntr;
    Gpib_gti_Proto _pt;
    // Per channel, a request waiting for a free reply buffer.
    Pmd _mppmdHeld[2];
};

}  // namespace QVdepGpib100
