// The card object and the bus card's life: construction with the bus core's
// memory blocks, start with its hardware resources, stop and destruction;
// opening and closing its channels.
#include "wmdriver.h"

#define WM_UNIT "wm_card"

namespace {
const ULONG c_uPoolTag = 0x62706756;  // "Vgpb"
}

// ---------------------------------------------------------------------------
// Card

Card::Card(WmDriver* pwd, CardInfo* pci, PDEVICE_OBJECT pdo)
    : _pwd(pwd),
      _cGuard(0),
      _uGuard(0),
      _pci(pci),
      _eStarted(0),
      _pdo(pdo),
      _pdoLower(nullptr),
      _fOpen(0),
      _iDriver(-1),
      _fRemoved(0) {
    cardPrint(WM_DBG_LIFE, this, "ctCard");
}

Card::~Card() = default;

bool Card::isValid(const CardIter& it) const {
    return it.iDriver < _pwd->_pum->_cDriver && it.iChanOfDriver < _pwd->_pum->_puDd[it.iDriver]._cChan;
}

bool Card::isIterEnd(const CardIter& it) const { return it.iDriver >= _pwd->_pum->_cDriver; }

void Card::iterNext(CardIter* pit) const {
    if (pit->iChanOfDriver + 1 < _pwd->_pum->_puDd[pit->iDriver]._cChan) {
        ++pit->iChanOfDriver;
    } else {
        ++pit->iDriver;
        pit->iChanOfDriver = 0;
    }
}

int Card::openFirst(CardIter it) {
    if (_fOpen != 0)
        return -2;
    if (!isValid(it))
        return -1;
    _iDriver = static_cast<int>(it.iDriver);
    _fOpen = 1u << it.iChanOfDriver;
    return 0;
}

int Card::openNext(CardIter it) {
    if (static_cast<int>(it.iDriver) != _iDriver)
        return -1;
    if (!isValid(it))
        return -2;
    ULONG f = 1u << it.iChanOfDriver;
    if (_fOpen & f)
        return -3;
    _fOpen |= f;
    return 0;
}

void Card::closeChannel(CardIter it) {
    WM_ASSERT(static_cast<int>(it.iDriver) == _iDriver);
    WM_ASSERT((_fOpen & (1u << it.iChanOfDriver)) != 0);
    _fOpen &= ~(1u << it.iChanOfDriver);
    if (_fOpen == 0)
        _iDriver = -1;
}

void Card::keyText(char szKey[CCH_DRIVER_KEY]) const {
    // The driver key is plain ASCII (a class GUID and an index).
    int i = 0;
    for (; i < CCH_DRIVER_KEY - 1 && _pci->_szKey[i] != 0; ++i)
        szKey[i] = _pci->_szKey[i] < 0x80 ? static_cast<char>(_pci->_szKey[i]) : '?';
    szKey[i] = '\0';
}

const KivProto* Card::curProto() const {
    WM_ASSERT(isDriver());
    return _pwd->_pum->_puDd[_iDriver]._pup;
}

void Card::raiseGuard() { WM_ASSERT(InterlockedIncrement(&_cGuard) == 1); }

void Card::lowerGuard() { WM_ASSERT(InterlockedDecrement(&_cGuard) == 0); }

// ---------------------------------------------------------------------------
// CardBus: construction and destruction

CardBus::CardBus(WmDriver* pwd, CardInfo* pci, PDEVICE_OBJECT pdo)
    : Card(pwd, pci, pdo),
      _pintr(nullptr),
      _cintr(0),
      _ctimer(0),
      _ioBase(0),
      _ioLen(0),
      _prd(nullptr),
      _cmi(0),
      _pkc(nullptr) {
    IoInitializeRemoveLock(&_rl, c_uPoolTag, 0, 0);
    KeInitializeDpc(&_dpcTimer, timerDpc, this);
    KeInitializeTimerEx(&_timer, SynchronizationTimer);
    memset(_mpmi, 0, sizeof _mpmi);
    int cmi = pwd->_pum->_pFgetMem_KivCard(pwd->_pum, _mpmi, C_MEM);
    if (cmi < 0) {
        _fa.setBad("getMem", cmi);
        return;
    }
    cardPrint(WM_DBG_LIFE, this, "requesting %d blocks of memory", cmi);
    for (int i = 0; i < cmi; ++i) {
        void* pv = ExAllocatePoolWithTag(NonPagedPool, _mpmi[i]._s, c_uPoolTag);
        if (pv == nullptr) {
            _fa.setBad("no memory", i);
            break;
        }
        _mpmi[i]._p = pv;
        _cmi = i + 1;
        cardPrint(WM_DBG_LIFE, this, "requested %d bytes = %p", static_cast<int>(_mpmi[i]._s), pv);
    }
}

CardBus::~CardBus() {
    cardPrint(WM_DBG_LIFE, this, "dtCardBus");
    // Nothing of the card may run once its blocks are gone.
    stopRunTime();
    freeBlocks();
}

void CardBus::freeBlocks() {
    for (int i = 0; i < _cmi; ++i) {
        if (_mpmi[i]._p == nullptr)
            continue;
        cardPrint(WM_DBG_LIFE, this, "released %d bytes at %p", static_cast<int>(_mpmi[i]._s), _mpmi[i]._p);
        ExFreePoolWithTag(_mpmi[i]._p, c_uPoolTag);
        _mpmi[i]._p = nullptr;
    }
    _pkc = nullptr;
}

int CardBus::print(char* pch, int cch) {
    const KivAdapt* pad = _pci->_pad;
    char szKey[CCH_DRIVER_KEY];
    keyText(szKey);
    int c = _snprintf(pch, static_cast<size_t>(cch), "id=%s name=%s org=%s arch=%s cintr=%lu ctimer=%lu\n",
                      szKey, pad ? pad->_szAdaptName : "", pad ? pad->_szOrg : "", pad ? pad->_szArch : "",
                      _cintr, _ctimer);
    if (c < 0 || c > cch)
        c = cch;
    return c;
}

bool CardBus::anyDone() {
    for (int i = 0; i < C_CHAN; ++i)
        if (_mpch[i]._sm.isState(WmChanBus::S_DONE))
            return true;
    return false;
}

void CardBus::stopRunTime() {
    KeCancelTimer(&_timer);
    // The interrupt goes before the deferred calls: a service routine that
    // runs up to the disconnect may still queue one, which is then taken
    // out of the queue or, running elsewhere, waited for.
    if (_pintr != nullptr) {
        IoDisconnectInterrupt(_pintr);
        _pintr = nullptr;
    }
    KeRemoveQueueDpc(&_dpcTimer);
    KeRemoveQueueDpc(&_pdo->Dpc);
    KeFlushQueuedDpcs();
}

// ---------------------------------------------------------------------------
// CardBus: start and stop

namespace {
struct Resources {
    bool fChip = false;
    ULONG uChipBase = 0;
    ULONG uChipLen = 0;
    const RegionDesc* prdChip = nullptr;
    bool fBridge = false;
    ULONG uBridgeBase = 0;
    bool fIntr = false;
    KIRQL irql = 0;
    ULONG uVector = 0;
    KAFFINITY affinity = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    BOOLEAN fShared = FALSE;
};

WM_PASSIVE void walkResources(CardBus* pca, const CM_PARTIAL_RESOURCE_LIST* ppl, Resources* pr) {
    for (ULONG i = 0; i < ppl->Count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR* pd = &ppl->PartialDescriptors[i];
        switch (pd->Type) {
        case CmResourceTypePort: {
            ULONG uStart = pd->u.Port.Start.u.LowPart;
            ULONG uLen = pd->u.Port.Length;
            const RegionDesc* prd = getRegionBySize(pca->_pci->_pad, uLen);
            cardPrint(WM_DBG_LIFE, pca, "port: 0x%8.8lX Length: %d Flag=%x", uStart, static_cast<int>(uLen),
                      prd ? prd->_f : 0u);
            if (prd != nullptr && (prd->_f & 2)) {
                WM_ASSERT((pd->Flags & CM_RESOURCE_PORT_IO) != 0);
                pr->fChip = true;
                pr->uChipBase = uStart;
                pr->uChipLen = uLen;
                pr->prdChip = prd;
            } else if (prd != nullptr && (prd->_f & 1)) {
                WM_ASSERT((pd->Flags & CM_RESOURCE_PORT_IO) != 0);
                pr->fBridge = true;
                pr->uBridgeBase = uStart;
            } else {
                cardPrint(WM_DBG_LIFE, pca, "no region to setup");
            }
            break;
        }
        case CmResourceTypeInterrupt:
            pr->fIntr = true;
            pr->irql = static_cast<KIRQL>(pd->u.Interrupt.Level & 0xFF);
            pr->uVector = pd->u.Interrupt.Vector;
            pr->affinity = pd->u.Interrupt.Affinity;
            pr->mode = (pd->Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
            pr->fShared = pd->ShareDisposition == CmResourceShareShared;
            cardPrint(WM_DBG_LIFE, pca, "intr lvl:0x%lX vct:0x%lX mode:%s sh:%d", pd->u.Interrupt.Level,
                      pd->u.Interrupt.Vector, pr->mode == Latched ? "latched" : "lvlSens",
                      static_cast<int>(pr->fShared));
            break;
        case CmResourceTypeMemory:
            cardPrint(WM_DBG_LIFE, pca, "mem: 0x%8.8lX Length: %d", pd->u.Memory.Start.u.LowPart,
                      static_cast<int>(pd->u.Memory.Length));
            break;
        case CmResourceTypeDevicePrivate:
            cardPrint(WM_DBG_LIFE, pca, "private: 0x%x 0x%x 0x%x", pd->u.DevicePrivate.Data[0],
                      pd->u.DevicePrivate.Data[1], pd->u.DevicePrivate.Data[2]);
            break;
        default: cardPrint(WM_DBG_LIFE, pca, "unhandled: 0x%x", static_cast<unsigned>(pd->Type)); break;
        }
    }
}

WM_ANY_IRQL PUCHAR portOf(ULONG64 uBase, ULONG uOffs) {
    return reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(uBase + uOffs));
}
}  // namespace

NTSTATUS CardBus::pnpStartDevice(PDEVICE_OBJECT, PIRP pirp) {
    cardPrint(WM_DBG_LIFE, this, "CardBus::pnpStartDevice");
    if (_eStarted != 0) {
        // A card that serves already keeps its resources: a second start
        // after a stop request changes nothing.
        return STATUS_SUCCESS;
    }
    PIO_STACK_LOCATION pios = IoGetCurrentIrpStackLocation(pirp);
    PCM_RESOURCE_LIST prl = pios->Parameters.StartDevice.AllocatedResourcesTranslated;
    if (prl == nullptr || prl->Count == 0) {
        cardPrint(WM_DBG_ERR, this, "vgpStartDevice: no resources!");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Resources r;
    walkResources(this, &prl->List[0].PartialResourceList, &r);
    if (r.fBridge) {
        WRITE_PORT_UCHAR(portOf(r.uBridgeBase, 0x60), 0x87);
        WRITE_PORT_UCHAR(portOf(r.uBridgeBase, 0x39), 0x2C);
        cardPrint(WM_DBG_LIFE, this, "AMCC5920 configured %lx", r.uBridgeBase);
    }
    if (!r.fChip) {
        cardPrint(WM_DBG_LIFE, this, "no i/o region");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!r.fIntr)
        return STATUS_INSUFFICIENT_RESOURCES;
    _ioBase = r.uChipBase;
    _ioLen = r.uChipLen;
    _prd = r.prdChip;
    UCHAR mpb[8];
    for (int i = 7; i >= 0; --i)
        mpb[i] = READ_PORT_UCHAR(portOf(_ioBase, static_cast<ULONG>(i)));
    cardPrint(WM_DBG_LIFE, this, "ioregs 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x", mpb[0], mpb[1], mpb[2],
              mpb[3], mpb[4], mpb[5], mpb[6], mpb[7]);
    if (_pkc == nullptr) {
        startKivCard(this);
        if (!_fa.isGood()) {
            cardPrint(WM_DBG_ERR, this, "Card start failed");
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    NTSTATUS st = IoConnectInterrupt(&_pintr, intr, this, nullptr, r.uVector, r.irql, r.irql, r.mode,
                                     r.fShared, r.affinity, FALSE);
    cardPrint(WM_DBG_LIFE, this, "IoConnectInterrupt: 0x%lx", static_cast<ULONG>(st));
    if (!NT_SUCCESS(st)) {
        _pintr = nullptr;
        return st;
    }
    startTimer(this);
    _eStarted = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CardBus::pnpStopDevice(PDEVICE_OBJECT, PIRP) {
    cardPrint(WM_DBG_LIFE, this, "pnpStopDevice");
    // Nothing of the card runs at raised level afterwards.
    if (_eStarted != 0)
        stopRunTime();
    _eStarted = 0;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// CardBus: channels

namespace {
struct OpenCtx {
    CardBus* pca;
    CardIter it;
    int iCode;
    int iInit;
    bool fFirst;
};

// The open bookkeeping and the driver's init run under the interrupt lock,
// so that two opens, a close, the interrupt and the timer never interleave.
WM_DIRQL BOOLEAN NTAPI syncOpen(PVOID pv) {
    OpenCtx* poc = static_cast<OpenCtx*>(pv);
    CardBus* pca = poc->pca;
    poc->fFirst = !pca->isDriver();
    if (poc->fFirst) {
        poc->iCode = pca->openFirst(poc->it);
        if (poc->iCode != 0)
            return FALSE;
        WmChanBus* pch = pca->chan(poc->it.iDriver, poc->it.iChanOfDriver);
        poc->iInit = KivDriver_init(pch->_pud);
        if (poc->iInit != 0) {
            // A driver that became current and failed its init is finished,
            // so the card is not held for ever; a refusal because another
            // driver holds the card changes nothing.
            if (pch->_pud->pca()->pudCur() == pch->_pud)
                KivDriver_fini(pch->_pud);
            pca->closeChannel(poc->it);
            return FALSE;
        }
    } else {
        poc->iCode = pca->openNext(poc->it);
        if (poc->iCode != 0)
            return FALSE;
    }
    pca->chan(poc->it.iDriver, poc->it.iChanOfDriver)->open();
    return TRUE;
}

struct CloseCtx {
    CardBus* pca;
    WmChanBus* pch;
};

WM_DIRQL BOOLEAN NTAPI syncClose(PVOID pv) {
    CloseCtx* pcc = static_cast<CloseCtx*>(pv);
    CardIter it{static_cast<ULONG>(pcc->pch->_iDriver), static_cast<ULONG>(pcc->pch->_iChan)};
    pcc->pch->close();
    pcc->pca->closeChannel(it);
    if (!pcc->pca->isDriver())
        KivDriver_fini(pcc->pch->_pud);
    return TRUE;
}
}  // namespace

WmChan* CardBus::open(CardIter it) {
    if (_pkc == nullptr || _eStarted == 0 || _pintr == nullptr || isRemoved())
        return nullptr;
    OpenCtx oc{this, it, 0, 0, false};
    if (KeSynchronizeExecution(_pintr, syncOpen, &oc))
        return chan(it.iDriver, it.iChanOfDriver);
    if (oc.iCode != 0)
        cardPrint(WM_DBG_ERR, this, oc.fFirst ? "can't open (first) %d %d %d" : "can't open (next) %d %d %d",
                  static_cast<int>(it.iDriver), static_cast<int>(it.iChanOfDriver), oc.iCode);
    else
        cardPrint(WM_DBG_ERR, this, "can't init kiv driver %d %d %d", static_cast<int>(it.iDriver),
                  static_cast<int>(it.iChanOfDriver), oc.iInit);
    return nullptr;
}

void CardBus::close(WmChan* pch) {
    CloseCtx cc{this, static_cast<WmChanBus*>(pch)};
    // Without a hold the removal has begun (or is over): the interrupt and
    // the bus-core card may be going, and the removal finishes the driver;
    // only the bookkeeping is left.
    bool fHeld = NT_SUCCESS(lockIo(pch));
    if (fHeld && _pintr != nullptr) {
        KeSynchronizeExecution(_pintr, syncClose, &cc);
    } else if (fHeld && _pkc != nullptr) {
        syncClose(&cc);
    } else {
        CardIter it{static_cast<ULONG>(pch->_iDriver), static_cast<ULONG>(pch->_iChan)};
        pch->close();
        closeChannel(it);
    }
    if (fHeld)
        unlockIo(pch);
}

// ---------------------------------------------------------------------------
// CardBus: removal against requests and deferred calls

NTSTATUS Card::endIo(PIRP pirp, NTSTATUS st, ULONG_PTR uInfo) {
    completeIrp(pirp, st, uInfo);
    unlockIo(pirp);
    return st;
}

NTSTATUS CardBus::lockIo(PVOID pvTag) { return IoAcquireRemoveLock(&_rl, pvTag); }

void CardBus::unlockIo(PVOID pvTag) { IoReleaseRemoveLock(&_rl, pvTag); }

namespace {
struct RemovalCtx {
    CardBus* pca;
    bool mpf[CardBus::C_CHAN];  // channels whose held request is taken
};

// Under the interrupt lock: the card is marked removed, so no request
// starts any more (syncStart refuses it), and every held request whose
// cancel routine is still set is taken from its channel.
WM_DIRQL BOOLEAN NTAPI syncBeginRemoval(PVOID pv) {
    RemovalCtx* prc = static_cast<RemovalCtx*>(pv);
    CardBus* pca = prc->pca;
    pca->_fRemoved = 1;
    for (int i = 0; i < CardBus::C_CHAN; ++i) {
        WmChanBus* pch = &pca->_mpch[i];
        prc->mpf[i] = pch->_pIrp != nullptr && IoSetCancelRoutine(pch->_pIrp, nullptr) != nullptr;
        if (prc->mpf[i])
            pch->_sm.setState(WmChanBus::S_IDLE);
    }
    return TRUE;
}
}  // namespace

void CardBus::quiesce(PIRP pirp) {
    RemovalCtx rc{this, {}};
    if (_pintr != nullptr)
        KeSynchronizeExecution(_pintr, syncBeginRemoval, &rc);
    else
        syncBeginRemoval(&rc);
    // The taken requests end now: nothing will answer them. A request whose
    // cancel routine runs ends there, and is waited for below.
    for (int i = 0; i < C_CHAN; ++i)
        if (rc.mpf[i])
            endIo(_mpch[i].detachIrp(WM_UNIT, __LINE__), STATUS_DELETE_PENDING, 0);
    // The removal's own hold goes; then the wait for every request and
    // deferred call still holding the card. Later ones are refused.
    IoReleaseRemoveLockAndWait(&_rl, pirp);
}

bool CardBus::release() {
    // Requests still held complete now: nothing will answer them.
    for (int i = 0; i < C_CHAN; ++i) {
        WmChanBus* pch = &_mpch[i];
        if (pch->_pIrp == nullptr)
            continue;
        if (IoSetCancelRoutine(pch->_pIrp, nullptr) == nullptr)
            continue;  // its cancel routine owns it
        pch->_sm.setState(WmChanBus::S_IDLE);
        endIo(pch->detachIrp(WM_UNIT, __LINE__), STATUS_DELETE_PENDING, 0);
    }
    if (isDriver() && _pkc != nullptr)
        KivDriver_fini(_mpch[_iDriver * 4]._pud);
    freeBlocks();
    _fRemoved = 1;
    return _fOpen == 0;
}
