// The module descriptor of the bus core and the construction of a card in
// the host's memory blocks.
#include "gkiv_c.h"

#include <new>

#include "qvassert.h"

// The types a card is made of, under the names its block checks report.
namespace Gkiv {
using QVdepGpib100::GifCard;
using QVdepGpib100::GifControl;
using QVdepGpib100::GifDevice;
using QVdepGpib100::GifTest;
using QVdepKiv100::KivChanKern;
using QVdepKiv100::KivEnvRed;
using QVdepKiv100::KivMsgDownBuf;
using QVdepKiv100::KivMsgUpBuf;
}  // namespace Gkiv

namespace QVdepGpib100 {

using QVdepKiv100::KivCard;
using QVdepKiv100::KivChanKern;
using QVdepKiv100::KivEnvRed;
using QVdepKiv100::KivMsgBuf;

namespace {

// Driver descriptors: channels a host may open, and the protocol (entered
// by ctKvGpib).
KivDriverDesc mpuDd[3] = {
    {2, nullptr},  // "gco"
    {1, nullptr},  // "gdi"
    {1, nullptr},  // "gti"
};

// The time source of cards built by ctGifCard.
alignas(KivEnvRed) unsigned char mpEnvEx[sizeof(KivEnvRed)];

// Drivers get a mutable GifCard from the host's const KivCard pointer; the downcast holds only for
// a card built by ctGifCard or newGifCard.
GifCard* asGifCard(const KivCard* pca) { return static_cast<GifCard*>(const_cast<KivCard*>(pca)); }

}  // namespace

// Raw storage for the three protocol objects, so that ctKvGpib can build them with placement new
// and nothing is allocated.
alignas(Gpib_gco_Proto) unsigned char mpGco[sizeof(Gpib_gco_Proto)];
alignas(Gpib_gdi_Proto) unsigned char mpGdi[sizeof(Gpib_gdi_Proto)];
alignas(Gpib_gti_Proto) unsigned char mpGti[sizeof(Gpib_gti_Proto)];

// Entry d has the same driver as mpuDd[d], so one driver index selects both its descriptor and how
// to build it.
KivDriverObject mpuDo[3] = {
    {sizeof(GifControl), ctGifControl},
    {sizeof(GifDevice), ctGifDevice},
    {sizeof(GifTest), ctGifTest},
};

}  // namespace QVdepGpib100

using namespace QVdepGpib100;

extern "C" {

// _puDd points at mpuDd, whose protocol pointers stay null until ctKvGpib has run.
KivMod kvGpib = {
    3,                // _cChan
    10,               // _tps
    newGifCard,       // _pFnew_KivCard
    getMemGifCard,    // _pFgetMem_KivCard
    3,                // _cDriver
    mpuDd,            // _puDd
    sizeof(GifCard),  // _sAlloc
    ctGifCard,        // _pFnewKivCardEx
    ctKvGpib,         // _pFct
    mppadGpib,        // _mppad
};

// Fills the protocol pointers in driver index order ("gco", "gdi", "gti"), the same order as mpuDd
// and mpuDo.
void ctKvGpib() {
    mpuDd[0]._pup = new (mpGco) Gpib_gco_Proto();
    mpuDd[1]._pup = new (mpGdi) Gpib_gdi_Proto();
    mpuDd[2]._pup = new (mpGti) Gpib_gti_Proto();
}

int getMemGifCard(KivMod*, KivMemInfo* mpmi, int cmi) {
    // A list that is too short gets the needed count back as a negative number, so the host can
    // grow the list and call again.
    if (cmi < c_cMemCard)
        return -c_cMemCard;
    static const size_t mpsDriver[3] = {sizeof(GifControl), sizeof(GifDevice), sizeof(GifTest)};
    mpmi[c_iMemEnv] = {sizeof(KivEnvRed), nullptr};
    mpmi[c_iMemCard] = {sizeof(GifCard), nullptr};
    for (int d = 0; d < 3; ++d)
        mpmi[c_iMemDriver + d] = {mpsDriver[d], nullptr};
    // Each channel group takes 9 entries: the channel, then four down buffers, then four up
    // buffers. Group 1, for example, has its channel at 14, down buffers at 15 to 18 and up
    // buffers at 19 to 22.
    KivMemInfo* pmi = mpmi + c_iMemChan;
    for (int k = 0; k < c_cChanGroup; ++k) {
        *pmi++ = {sizeof(KivChanKern), nullptr};
        for (int b = 0; b < 2 * c_cBufPool; ++b)
            *pmi++ = {sizeof(KivMsgBuf), nullptr};
    }
    return c_cMemCard;
}

// Reads the blocks in the order getMemGifCard wrote them, moving pmi one entry per object. The
// size asserts stop the program on a list laid out any other way.
void* newGifCard(KivMod*, const KivEnvC* pueC, KivMemInfo* mpmi, int, void* pArg, int32_t lAddr) {
    KivMemInfo* pmi = mpmi;

    QV_ASSERT_AT(pmi->_s == sizeof(Gkiv::KivEnvRed), "gkiv_c", 79);
    // Built first because the card and every channel take it as their time source.
    KivEnvRed* pue = new (pmi->_p) KivEnvRed(pueC);
    ++pmi;

    QV_ASSERT_AT(pmi->_p && pmi->_s == sizeof(Gkiv::GifCard), "gkiv_c", 83);
    GifCard* pgc =
        new (pmi->_p) GifCard(static_cast<intptr_t>(lAddr), reinterpret_cast<intptr_t>(pArg), 1, pue);
    ++pmi;

    KivDriver* mppud[3];
    QV_ASSERT_AT(pmi->_s == sizeof(Gkiv::GifControl), "gkiv_c", 89);
    mppud[0] = new (pmi->_p) GifControl(pgc);
    pgc->initDriver(mppud[0]);
    ++pmi;
    QV_ASSERT_AT(pmi->_s == sizeof(Gkiv::GifDevice), "gkiv_c", 93);
    mppud[1] = new (pmi->_p) GifDevice(pgc);
    pgc->initDriver(mppud[1]);
    ++pmi;
    QV_ASSERT_AT(pmi->_s == sizeof(Gkiv::GifTest), "gkiv_c", 97);
    mppud[2] = new (pmi->_p) GifTest(pgc);
    pgc->initDriver(mppud[2]);
    ++pmi;

    // Group k belongs to driver k/2 as channel k%2. Groups 2 and 3, for example, are channels 0
    // and 1 of "gdi".
    for (int k = 0; k < c_cChanGroup; ++k) {
        KivDriver* pud = mppud[k / 2];
        QV_ASSERT_AT(pmi->_s == sizeof(Gkiv::KivChanKern), "gkiv_c", 104);
        KivChanKern* puc = new (pmi->_p) KivChanKern(pue);
        ++pmi;
        pud->init(puc);
        puc->initPlex(pud, k % 2, 1);
        // Down buffers come before up buffers, matching the order of the entries in getMemGifCard.
        for (int b = 0; b < c_cBufPool; ++b, ++pmi) {
            QV_ASSERT_AT(pmi->_s == sizeof(Gkiv::KivMsgDownBuf), "gkiv_c", 111);
            puc->initPoolDown(new (pmi->_p) KivMsgBuf());
        }
        for (int b = 0; b < c_cBufPool; ++b, ++pmi) {
            QV_ASSERT_AT(pmi->_s == sizeof(Gkiv::KivMsgUpBuf), "gkiv_c", 117);
            puc->initPoolUp(new (pmi->_p) KivMsgBuf());
        }
    }
    return static_cast<KivCard*>(pgc);
}

void deleteGifCard(KivCard*) {}

// Uses only the card block; it builds no drivers, channels or buffers.
void* ctGifCard(KivMod*, KivMemInfo* pmi, int32_t lAddr, void* pArg, int fIntr, const KivEnvC* pue) {
    KivEnvRed* pts = new (mpEnvEx) KivEnvRed(pue);
    GifCard* pgc =
        new (pmi->_p) GifCard(static_cast<intptr_t>(lAddr), reinterpret_cast<intptr_t>(pArg), fIntr, pts);
    return static_cast<KivCard*>(pgc);
}

// Each returns the object's KivDriver part, the same pointer that newGifCard passes to initDriver.
void* ctGifControl(KivMod*, KivMemInfo* pmi, const KivCard* pca) {
    return static_cast<KivDriver*>(new (pmi->_p) GifControl(asGifCard(pca)));
}

void* ctGifDevice(KivMod*, KivMemInfo* pmi, const KivCard* pca) {
    return static_cast<KivDriver*>(new (pmi->_p) GifDevice(asGifCard(pca)));
}

void* ctGifTest(KivMod*, KivMemInfo* pmi, const KivCard* pca) {
    return static_cast<KivDriver*>(new (pmi->_p) GifTest(asGifCard(pca)));
}

}  // extern "C"
