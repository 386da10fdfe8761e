// The flat interface: thin wrappers of the class operations, plus the
// lookups over module descriptors and card model entries.
#include "kivflat.h"

#include <new>

namespace QVdepKiv100 {

// A module without blocks needs no memory, so the count is 0.
int KivMod_getMem(KivMod*, KivMemInfo*, int) { return 0; }

namespace {
// The list cursor the flat walks keep in the host's KivIter.
ChainIterator* cursor(KivIter* pit) { return std::launder(reinterpret_cast<ChainIterator*>(pit->_mpb)); }

// A region matches on its length alone; its flags and base address register are not compared.
bool matches(const RegionDesc& rd, uint32_t len) { return rd._l == len; }
}  // namespace

}  // namespace QVdepKiv100

using namespace QVdepKiv100;

extern "C" {

// ---------------------------------------------------------------------------
// Module and card models

KivDriverDesc* KivMod_getDriverDesc(const KivMod* pum, uint32_t iDriver) {
    // Indices from _cDriver upward give null, so a host can probe an index without knowing the
    // count.
    if (iDriver >= pum->_cDriver)
        return nullptr;
    return &pum->_puDd[iDriver];
}

const RegionDesc* getRegionBySize(const KivAdapt* pad, uint32_t len) {
    // The class tag picks the concrete entry type. These casts rely on each entry beginning with
    // its KivAdapt. USB entries and unknown tags hold no RegionDesc, so they give null.
    switch (pad->_eClass) {
    case 'p': {
        const KivAdaptPci* pap = reinterpret_cast<const KivAdaptPci*>(pad);
        // Both PCI windows are scanned in order and the first match wins. For example, with
        // lengths 256 and 4096, len 4096 returns the second window.
        for (const RegionDesc& rd : pap->_mprd)
            if (matches(rd, len))
                return &rd;
        return nullptr;
    }
    case 'i': {
        const KivAdaptIsa* pai = reinterpret_cast<const KivAdaptIsa*>(pad);
        return matches(pai->_rd, len) ? &pai->_rd : nullptr;
    }
    case 'P': {
        const KivAdaptPcm* pam = reinterpret_cast<const KivAdaptPcm*>(pad);
        return matches(pam->_rd, len) ? &pam->_rd : nullptr;
    }
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Cards

int KivCard_interrupt(KivCard* pca, int iCtx) { return pca->interrupt(iCtx); }

// The host's timespec is converted into the framework's Time before the card sees it.
int KivCard_timer(KivCard* pca, int iCtx, const KivTimespec* pts) { return pca->timer(iCtx, Time(*pts)); }

char* KivCard_print(KivCard* p, char* pch, int i) { return p->print(pch, i); }

void KivCard_startIterDrivers(KivCard* pca, KivIter* pit) {
    // The cursor is built in place in the host's 64-byte block; the static asserts guarantee it
    // fits. The start call must come before the first iterate call, which reads the same block
    // back through cursor.
    pca->startIterDrivers(new (pit->_mpb) ChainIterator);
}

KivDriver* KivCard_iterateDrivers(KivCard* pca, KivIter* pit) { return pca->iterDrivers(cursor(pit)); }

// ---------------------------------------------------------------------------
// Drivers

const char* KivDriver_szName(KivDriver* pud) { return pud->szName(); }

char* KivDriver_print(KivDriver* p, char* pch, int i) { return p->print(pch, i); }

int KivDriver_init(KivDriver* pud) { return pud->init(); }

void KivDriver_fini(KivDriver* pud) { pud->fini(); }

void KivDriver_startIterChannels(KivDriver* pud, KivIter* pit) {
    pud->startIterChannels(new (pit->_mpb) ChainIterator);
}

KivChannel* KivDriver_iterateChannels(KivDriver* pud, KivIter* pit) { return pud->iterChannels(cursor(pit)); }

// ---------------------------------------------------------------------------
// Kernel channels

int KivChanKern_num(KivChanKern* puc) { return puc->hChan(); }

// A channel without a protocol gives null rather than dereferencing it.
const char* KivChanKern_szProto(KivChanKern* puc) { return puc->pup() ? puc->pup()->szProto() : nullptr; }

void KivChanKern_setHandle(KivChanKern* puc, void* p) { puc->setHandle(p); }

int KivChanKern_canput(KivChanKern* puc) { return puc->pollOut(); }

int KivChanKern_canget(KivChanKern* puc) { return puc->pollIn(); }

KivMsgBuf* KivChanKern_allocDownBuf(KivChanKern* puc) { return puc->allocDownBuf(); }

void KivChanKern_putDownBuf(KivChanKern* puc, int iCtx, KivMsgBuf* pmb) { puc->putDownBuf(iCtx, pmb); }

KivMsgBuf* KivChanKern_getUpBuf(KivChanKern* puc) { return puc->getUpBuf(); }

void KivChanKern_releaseUpBuf(KivChanKern* puc, int iCtx, KivMsgBuf* pmb) { puc->releaseUpBuf(iCtx, pmb); }

// ---------------------------------------------------------------------------
// Message buffers

KivControlStruct* KivMsgDownBuf_pControl(KivMsgBuf* pmb) { return static_cast<KivControlBuf*>(pmb); }

char* KivMsgDownBuf_pData(KivMsgBuf* pmb) { return pmb->pchBase(); }

size_t KivMsgDownBuf_sizeDataMax(KivMsgBuf* pmb) { return pmb->cMax(); }

// The down message's data length is set here.
void KivMsgDownBuf_setDataLim(KivMsgBuf* pmb, size_t s) { pmb->setCount(s); }

KivControlStruct* KivMsgUpBuf_pControl(KivMsgBuf* pmb) { return static_cast<KivControlBuf*>(pmb); }

// The qualified call picks KivControlBuf's size, which is the control's own size, not any other
// size of the message buffer.
size_t KivMsgUpBuf_sizeControl(KivMsgBuf* pmb) { return pmb->KivControlBuf::size(); }

char* KivMsgUpBuf_pData(KivMsgBuf* pmb) { return pmb->pchBase(); }

size_t KivMsgUpBuf_sizeData(KivMsgBuf* pmb) { return pmb->cDone(); }

}  // extern "C"
