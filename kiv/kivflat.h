// The flat interface of the framework: plain structures and plain exported
// functions through which a host sizes, creates and drives a card module
// without knowing its classes.
//
// Host calling order:
//  1. Once, before any card: the module's _pFct.
//  2. Per card, when the device is added: offer an array of KivMemInfo to
//     _pFgetMem_KivCard (negative result: the array is too small), then
//     allocate every returned block from memory the interrupt path may touch.
//  3. When the card starts: _pFnew_KivCard with the callback table, the
//     blocks, the card model's _pArg and the register base; walk the drivers
//     and their channels and give each channel its host object
//     (KivChanKern_setHandle); start a timer of 1000 / _tps ms and connect
//     the interrupt.
//  4. Opening channel c of driver d: d < _cDriver, c < that driver's _cChan;
//     if no driver is open, KivDriver_init(d) (nonzero: refused); the
//     protocol check is KivProto_match against the driver's _pup.
//  5. Put: if KivChanKern_canput, allocDownBuf, copy the control (at most
//     KivControlBuf::cbTransport bytes) and the data (at most
//     KivMsgDownBuf_sizeDataMax bytes), setDataLim, putDownBuf; else wait for
//     _pFsigPut. Sizes that come from outside are checked by the host first.
//  6. Get: if KivChanKern_canget, getUpBuf, copy out sizeControl and sizeData
//     bytes, releaseUpBuf; else wait for _pFsigGet.
//  7. Interrupt: KivCard_interrupt (0: not the card's). Tick: KivCard_timer.
//  8. Last channel of the open driver closed: KivDriver_fini.
//  9. The module never destroys a card; the host frees its blocks.
// Every call into one card and every callback it raises is serialised by
// the host; a callback may call back into these functions on the same stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv.h"
#include "kiv_driver.h"

namespace QVdepKiv100 {

struct KivMod;

// One memory block of a card.
struct KivMemInfo {
    size_t _s;  // size in bytes, filled by the module
    void* _p;   // the block, filled by the host once allocated
};
static_assert(sizeof(KivMemInfo) == 2 * sizeof(void*));

// The host's callback table; it must outlive the card.
struct KivEnvC {
    void (*_pFtiNextTick)(KivTimespec* pts);    // writes the current time
    void (*_pFsigGet)(int iCtx, void* phChan);  // an up message is waiting
    void (*_pFsigPut)(int iCtx, void* phChan);  // a down buffer is free again
};
static_assert(sizeof(KivEnvC) == 3 * sizeof(void*));

// One driver of a module.
struct KivDriverDesc {
    uint32_t _cChan;       // channels a host may open: 0 to _cChan - 1
    const KivProto* _pup;  // filled by the module's construction function
};
static_assert(offsetof(KivDriverDesc, _pup) == sizeof(void*));

// How to build one driver in a block.
struct KivDriverObject {
    size_t _sAlloc;
    void* (*_pFnew_KivDriver)(KivMod* pum, KivMemInfo* pmi, const KivCard* pca);
};

struct KivAdapt;

// The module descriptor. lAddr is a signed 32-bit value (a Windows long).
struct KivMod {
    int32_t _cChan;
    int32_t _tps;  // timer ticks per second the card expects
    void* (*_pFnew_KivCard)(KivMod* pum, const KivEnvC* pueC, KivMemInfo* mpmi, int cmi, void* pArg,
                            int32_t lAddr);
    int (*_pFgetMem_KivCard)(KivMod* pum, KivMemInfo* mpmi, int cmi);
    uint32_t _cDriver;
    KivDriverDesc* _puDd;
    size_t _sAlloc;  // bytes of the card object alone
    void* (*_pFnewKivCardEx)(KivMod* pum, KivMemInfo* pmi, int32_t lAddr, void* pArg, int fIntr,
                             const KivEnvC* pue);
    void (*_pFct)();
    const KivAdapt* const* _mppad;  // null-terminated, indexed by card type
};

// Opaque room for a list cursor of the flat iteration functions.
struct KivIter {
    alignas(void*) unsigned char _mpb[64];
};
static_assert(sizeof(KivIter) == 64);
static_assert(sizeof(ChainIterator) <= sizeof(KivIter), "a cursor fits");
static_assert(alignof(ChainIterator) <= alignof(KivIter));

// One register window of a card model.
struct RegionDesc {
    uint32_t _f;    // kind flags
    uint32_t _l;    // length in bytes
    int32_t _iBar;  // PCI base address register (0 for non-PCI cards)
};
static_assert(sizeof(RegionDesc) == 12);

// Common head of a card model entry.
struct KivAdapt {
    int32_t _eClass;  // 'p' PCI, 'i' ISA or PC/104, 'P' PCMCIA, 'u' USB
    const char* _szAdaptName;
    const char* _szOrg;
    const char* _szArch;
};

struct KivPciId {
    uint32_t _vid;
    uint32_t _did;
};

struct KivAdaptPci {
    KivAdapt _ad;
    void* _pArg;
    KivPciId _id;
    KivPciId _idSS;
    RegionDesc _mprd[2];
};

struct KivAdaptIsa {
    KivAdapt _ad;
    void* _pArg;
    const int* _piSig;
    RegionDesc _rd;
};

struct KivAdaptPcm {
    KivAdapt _ad;
    void* _pArg;
    RegionDesc _rd;
};

// One record of an EZ-USB firmware image; an image ends with _addr 0xFFFF.
struct ezusb_hex_record {
    uint16_t _addr;
    uint8_t _cData;
    uint8_t _data[16];
};

struct KivAdaptUsb {
    KivAdapt _ad;
    uint32_t _uVid;
    uint32_t _uPid;
    const char* _szMcuType;
    const ezusb_hex_record* _pfwIdle;
    const ezusb_hex_record* _pfwDiscon;
    const ezusb_hex_record* _mppfw[4];  // one per driver index
};

// Default memory function of a module without blocks: 0.
int KivMod_getMem(KivMod* pum, KivMemInfo* mpmi, int cmi);

}  // namespace QVdepKiv100

extern "C" {

// Module and card models
QVdepKiv100::KivDriverDesc* KivMod_getDriverDesc(const QVdepKiv100::KivMod* pum, uint32_t iDriver);
const QVdepKiv100::RegionDesc* getRegionBySize(const QVdepKiv100::KivAdapt* pad, uint32_t len);

// Cards
int KivCard_interrupt(QVdepKiv100::KivCard* pca, int iCtx);
int KivCard_timer(QVdepKiv100::KivCard* pca, int iCtx, const QVdepKiv100::KivTimespec* pts);
char* KivCard_print(QVdepKiv100::KivCard* p, char* pch, int i);
void KivCard_startIterDrivers(QVdepKiv100::KivCard* pca, QVdepKiv100::KivIter* pit);
QVdepKiv100::KivDriver* KivCard_iterateDrivers(QVdepKiv100::KivCard* pca, QVdepKiv100::KivIter* pit);

// Drivers
const char* KivDriver_szName(QVdepKiv100::KivDriver* pud);
char* KivDriver_print(QVdepKiv100::KivDriver* p, char* pch, int i);
int KivDriver_init(QVdepKiv100::KivDriver* pud);
void KivDriver_fini(QVdepKiv100::KivDriver* pud);
void KivDriver_startIterChannels(QVdepKiv100::KivDriver* pud, QVdepKiv100::KivIter* pit);
QVdepKiv100::KivChannel* KivDriver_iterateChannels(QVdepKiv100::KivDriver* pud, QVdepKiv100::KivIter* pit);

// Kernel channels
int KivChanKern_num(QVdepKiv100::KivChanKern* puc);
const char* KivChanKern_szProto(QVdepKiv100::KivChanKern* puc);
void KivChanKern_setHandle(QVdepKiv100::KivChanKern* puc, void* p);
int KivChanKern_canput(QVdepKiv100::KivChanKern* puc);
int KivChanKern_canget(QVdepKiv100::KivChanKern* puc);
QVdepKiv100::KivMsgBuf* KivChanKern_allocDownBuf(QVdepKiv100::KivChanKern* puc);
void KivChanKern_putDownBuf(QVdepKiv100::KivChanKern* puc, int iCtx, QVdepKiv100::KivMsgBuf* pmb);
QVdepKiv100::KivMsgBuf* KivChanKern_getUpBuf(QVdepKiv100::KivChanKern* puc);
void KivChanKern_releaseUpBuf(QVdepKiv100::KivChanKern* puc, int iCtx, QVdepKiv100::KivMsgBuf* pmb);

// Message buffers
QVdepKiv100::KivControlStruct* KivMsgDownBuf_pControl(QVdepKiv100::KivMsgBuf* pmb);
char* KivMsgDownBuf_pData(QVdepKiv100::KivMsgBuf* pmb);
size_t KivMsgDownBuf_sizeDataMax(QVdepKiv100::KivMsgBuf* pmb);
// s must not exceed KivMsgDownBuf_sizeDataMax (asserted; the host checks
// sizes that come from outside before it calls).
void KivMsgDownBuf_setDataLim(QVdepKiv100::KivMsgBuf* pmb, size_t s);
QVdepKiv100::KivControlStruct* KivMsgUpBuf_pControl(QVdepKiv100::KivMsgBuf* pmb);
// The control's _size as the driver set it; a host copies out at most
// KivControlBuf::cbTransport bytes.
size_t KivMsgUpBuf_sizeControl(QVdepKiv100::KivMsgBuf* pmb);
char* KivMsgUpBuf_pData(QVdepKiv100::KivMsgBuf* pmb);
size_t KivMsgUpBuf_sizeData(QVdepKiv100::KivMsgBuf* pmb);

}  // extern "C"
