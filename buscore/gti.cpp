// The test protocol driver.
#include "gti.h"

#include <new>

#include "qvassert.h"

namespace QVdepGpib100 {

GifTest::GifTest(GifCard* pca) : KivDriver("gti", pca), SmM(S_IDLE), _cIntr(0), _pt(), _mppmdHeld{} {}

GifTest::~GifTest() = default;

int GifTest::cRegs() const {
    GifCard* pc = pca();
    return (pc->isvGpib() || pc->isQuick()) ? static_cast<int>(GifCard::MAX_REG) : 8;
}

DownE GifTest::putDown(int iCtx, const KivMsg* pmd, int iChan) {
    // A channel hands over one request at a time, so none arrives on a
    // channel while one of its requests is held.
    QV_ASSERT(iChan >= 0 && iChan < 2 && _mppmdHeld[iChan] == nullptr, "gti");
    if (!serve(iCtx, pmd, iChan))
        _mppmdHeld[iChan] = pmd;
    return 0;
}

void GifTest::backenable(int iCtx, int iChan) {
    if (iChan < 0 || iChan >= 2 || !_mppmdHeld[iChan])
        return;
    Pmd pmd = _mppmdHeld[iChan];
    _mppmdHeld[iChan] = nullptr;
    if (!serve(iCtx, pmd, iChan))
        _mppmdHeld[iChan] = pmd;
}

const KivProto* GifTest::pup(int i) { return i == 0 ? &_pt : nullptr; }

int GifTest::vinit() {
    setState(S_INIT);
    return 0;
}

void GifTest::vfini() {
    if (isState(S_INIT))
        pca()->reset(false);
    // The framework has already returned every buffer to its pool.
    _mppmdHeld[0] = _mppmdHeld[1] = nullptr;
    setState(S_IDLE);
}

char* GifTest::print(char* pch, int size) { return pca()->print(pch, size); }

int GifTest::interrupt(int) {
    ++_cIntr;
    return 0;
}

int GifTest::timer(int, const Time&) { return 0; }

bool GifTest::serve(int iCtx, Pmd pmd, int iChan) {
    // Every answer needs a reply buffer: without one nothing is done, so a
    // Peek clears no sticky bit and a Poke writes nothing until it is
    // answered.
    if (pcn(iChan)->pcnKvuPool()->count() == 0)
        return false;
    switch (pmd->puc()->eType()) {
    case GpibNop::c_eType: return msgNop(iCtx, pmd, iChan);
    case GpibPeek::c_eType: return msgPeek(iCtx, pmd, iChan);
    case GpibPoke::c_eType: return msgPoke(iCtx, pmd, iChan);
    default: return putBackDone(iCtx, pmd, iChan, E_MSG, 0);
    }
}

bool GifTest::putBackDone(int iCtx, Pmd pmd, int iChan, ErrE e, uint32_t iErr) {
    KivChannel* pc = pcn(iChan);
    Pmu pmu = pc->allocUp(0);
    if (!pmu)
        return false;
    GpibResp* pr = new (pmu->puc()) GpibResp(GpibResp::c_eType, 0);
    pr->eErr(e).iErr(iErr).fStat(0);
    // Up first, then the request: releasing it may at once hand the
    // channel's next request to this driver.
    pc->putUp(iCtx, pmu, true);
    pc->releaseDown(iCtx, pmd);
    return true;
}

bool GifTest::msgNop(int iCtx, Pmd pmd, int iChan) {
    QV_ASSERT_AT(isState(S_INIT), "gti", 29);
    KivChannel* pc = pcn(iChan);
    Pmu pmu = pc->allocUp(0);
    if (!pmu)
        return false;
    GifCard* pca_ = pca();
    GpibInfoResp* pr = new (pmu->puc()) GpibInfoResp(GpibInfoResp::c_eType, 0);
    pr->info(GpibInfo(static_cast<GcArchE>(pca_->eArch()), static_cast<uint32_t>(_cIntr),
                      static_cast<uint32_t>(pca_->fLinec())));
    pc->putUp(iCtx, pmu, true);
    pc->releaseDown(iCtx, pmd);
    return true;
}

bool GifTest::msgPeek(int iCtx, Pmd pmd, int iChan) {
    QV_ASSERT_AT(isState(S_INIT), "gti", 45);
    uint32_t r = pGpibPeek(pmd->puc())->iPort();
    if (r >= static_cast<uint32_t>(cRegs()))
        return putBackDone(iCtx, pmd, iChan, E_MSG, 0);
    int i = static_cast<int>(r);
    GifCard* pc = pca();
    int v = pc->isIntReg(i) ? pc->i_get(i, 0xFF) : pc->r_read(i);
    return putBackDone(iCtx, pmd, iChan, E_OK, static_cast<uint32_t>(v));
}

bool GifTest::msgPoke(int iCtx, Pmd pmd, int iChan) {
    QV_ASSERT_AT(isState(S_INIT), "gti", 53);
    const GpibPoke* pp = pGpibPoke(pmd->puc());
    uint32_t r = pp->iPort();
    if (r >= static_cast<uint32_t>(cRegs()))
        return putBackDone(iCtx, pmd, iChan, E_MSG, 0);
    GifCard* pc = pca();
    // The register takes the low byte; that byte is what resets the chip.
    const int v = static_cast<int>(pp->iVal() & 0xFF);
    pc->outreg(static_cast<int>(r), v);
    if (r == 5 && v == 2)
        pc->is_clear();
    return putBackDone(iCtx, pmd, iChan, E_OK, 0);
}

}  // namespace QVdepGpib100
