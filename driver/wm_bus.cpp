// Run time of a started bus card: the bus-core card and its channel
// bindings, the environment callbacks, the channel state machine, the
// interrupt, the deferred completion, the periodic timer and cancellation.
//
// Everything that touches the bus-core card or a channel's state runs under
// the card's interrupt lock; requests are completed outside it.
#include "wmdriver.h"

#include "gpibmsg.h"

// Names this unit for detachIrp, together with __LINE__, at each place where a request is taken
// from its channel.
#define WM_UNIT "wm_bus"

using QVdepKiv100::KivChannel;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivIoc;
using QVdepKiv100::KivIter;
using QVdepKiv100::KivMsgBuf;

namespace {

// The context value handed to the bus core on each entry. The start path, the interrupt and the
// timer each pass their own, and it comes back through wmcanget and wmcanput into proceed, putDown
// and getUp.
enum { CTX_START = 0, CTX_INTR = 666, CTX_TIMER = 333 };

// The size of a bus message of type e; a type the catalogue does not know
// needs only its header.
WM_ANY_IRQL size_t sizeOfType(uint32_t e) {
    size_t s = QVdepGpib100::sizeGpibMsg(e);
    // A type whose catalogue size is 0 still demands a whole header, so putDown never accepts a
    // control shorter than KivControlStruct.
    return s ? s : sizeof(QVdepKiv100::KivControlStruct);
}

// KeQueryTimeIncrement gives 100-ns units per tick. For example, 100 ticks of 156250 give q =
// 15,625,000, which is 1 s and 5,625,000 × 100 = 562,500,000 ns. The seconds are cut to 32 bits.
WM_ANY_IRQL KivTimespec timeOfTicks(ULONG64 uTicks) {
    ULONG64 q = uTicks * KeQueryTimeIncrement();
    KivTimespec ts;
    ts.tv_sec = static_cast<uint32_t>(q / 10000000u);
    ts.tv_nsec = static_cast<uint32_t>((q % 10000000u) * 100u);
    return ts;
}

// Ticks since boot; timeOfTicks turns them into the bus core's time.
WM_ANY_IRQL ULONG64 tickCount() {
    LARGE_INTEGER li;
    KeQueryTickCount(&li);
    return static_cast<ULONG64>(li.QuadPart);
}

}  // namespace

// The callbacks handed to the bus core when startKivCard creates the card. The order in the
// initializer follows the fields of KivEnvC.
const KivEnvC g_wmEnv = {wmtime, wmcanget, wmcanput};

// ---------------------------------------------------------------------------
// The bus-core card

NTSTATUS startKivCard(CardBus* pca) {
    KivMod* pum = pca->_pwd->_pum;
    // Bus card models carry their argument (the controller architecture)
    // right after the common head.
    const KivAdapt* pad = pca->_pci->_pad;
    void* pArg = reinterpret_cast<const QVdepKiv100::KivAdaptPcm*>(pad)->_pArg;
    // The card is built from the memory blocks the CardBus constructor allocated (_mpmi, _cmi) and
    // the chip's I/O base found by pnpStartDevice.
    void* pv =
        pum->_pFnew_KivCard(pum, &g_wmEnv, pca->_mpmi, pca->_cmi, pArg, static_cast<int32_t>(pca->_ioBase));
    pca->_pkc = static_cast<KivCard*>(pv);
    cardPrint(WM_DBG_LIFE, pca, "Kiv: new card %p", pv);
    KivIter itd;
    KivCard_startIterDrivers(pca->_pkc, &itd);
    ULONG d = 0;
    for (KivDriver* pud; (pud = KivCard_iterateDrivers(pca->_pkc, &itd)) != nullptr; ++d) {
        KivIter itc;
        KivDriver_startIterChannels(pud, &itc);
        ULONG c = 0;
        for (KivChannel* pcn; (pcn = KivDriver_iterateChannels(pud, &itc)) != nullptr; ++c) {
            KivChanKern* pck = static_cast<KivChanKern*>(pcn);
            cardPrint(WM_DBG_LIFE, pca, "Kiv: new chan %s %d", KivDriver_szName(pud), KivChanKern_num(pck));
            // chan(d, c) is asked only for at most four drivers of four channels each; the
            // assertion states that bound.
            WM_ASSERT(d < 4 && c < 4);
            WmChanBus* pch = pca->chan(d, c);
            pch->bindKiv(pud, pck, pca, static_cast<int>(d), static_cast<int>(c));
            // The handle set here comes back as phChan in wmcanget and wmcanput, which cast it
            // back to WmChanBus.
            KivChanKern_setHandle(pck, pch);
        }
    }
    // pnpStartDevice ignores this status and checks _fa itself after the call.
    return pca->_fa.isGood() ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void WmChanBus::bindKiv(KivDriver* pud, KivChanKern* pcn, Card* pca, int iDriver, int iChan) {
    _pud = pud;
    _pcn = pcn;
    bind(pca, iDriver, iChan);
    // A bound channel starts idle; syncStart asserts S_IDLE before it takes a request.
    _sm.setState(S_IDLE);
}

// A channel with no request under way stays idle, so finishIfDone and anyDone do not pick it up.
void WmChanBus::endWith(NTSTATUS st) {
    _status = st;
    if (!_sm.isState(S_IDLE))
        _sm.setState(S_DONE);
}

// ---------------------------------------------------------------------------
// Environment callbacks

void wmtime(KivTimespec* pts) { *pts = timeOfTicks(tickCount() + 1); }

// wmcanget and wmcanput both only re-run proceed, which checks the channel's state. It does not
// matter which of the two the core raises.
void wmcanget(int iCtx, void* phChan) {
    WM_ASSERT(phChan != nullptr);
    proceed(static_cast<WmChanBus*>(phChan), iCtx);
}

void wmcanput(int iCtx, void* phChan) {
    WM_ASSERT(phChan != nullptr);
    proceed(static_cast<WmChanBus*>(phChan), iCtx);
}

// ---------------------------------------------------------------------------
// The channel state machine

namespace {

// If the core cannot take a buffer yet, the channel stays in S_PUTDOWN and a later wmcanput
// resumes it.
WM_DIRQL void putDown(WmChanBus* pch, int iCtx) {
    WM_ASSERT(pch->isIdle());
    KivChanKern* pcn = pch->_pcn;
    if (!KivChanKern_canput(pcn))
        return;
    WmMdl& mdlC = pch->_mpmdl[WM_BUF_CD];
    WmMdl& mdlD = pch->_mpmdl[WM_BUF_DD];
    // The control is checked in a copy of its own, so that the caller
    // cannot change it between the check and its use.
    alignas(8) char mpchControl[KivControlBuf::cbTransport];
    ULONG cbC = 0;
    // The control must hold at least a header and fit the transport copy, and the data must not
    // exceed __SZ_DATA_MAX.
    bool fOk = mdlC.cb() >= sizeof(QVdepKiv100::KivControlStruct) &&
               mdlC.copyOut(mpchControl, sizeof mpchControl, &cbC) && mdlD.cb() <= QVdepKiv100::__SZ_DATA_MAX;
    if (fOk) {
        const auto* pcs = reinterpret_cast<const QVdepKiv100::KivControlStruct*>(mpchControl);
        // The header's own size must equal the bytes copied. For example, a header claiming 16
        // bytes in a 20-byte copy is refused, as is one shorter than its type's catalogue size.
        fOk = pcs->_size == cbC && cbC >= sizeOfType(pcs->_eType);
    }
    if (!fOk) {
        pch->endWith(STATUS_UNSUCCESSFUL);
        return;
    }
    KivMsgBuf* pmb = KivChanKern_allocDownBuf(pcn);
    // canput returned true just above, so a buffer is expected to be free.
    WM_ASSERT(pmb != nullptr);
    memcpy(KivMsgDownBuf_pControl(pmb), mpchControl, cbC);
    ULONG cbD = 0;
    mdlD.copyOut(KivMsgDownBuf_pData(pmb), static_cast<ULONG>(KivMsgDownBuf_sizeDataMax(pmb)), &cbD);
    KivMsgDownBuf_setDataLim(pmb, cbD);
    cardPrint(WM_DBG_CHAN, pch->_pca, "putdown[%d] type=%x data=%d", pch->_iChan,
              KivMsgDownBuf_pControl(pmb)->_eType, static_cast<int>(cbD));
    // A request that also wants a reply moves on to S_GETUP, and proceed runs getUp in the same
    // call.
    if (pch->_fReq & WmChan::F_GET) {
        pch->_sm.setState(WmChanBus::S_GETUP);
    } else {
        pch->_status = STATUS_SUCCESS;
        pch->_sm.setState(WmChanBus::S_DONE);
    }
    // The state is set before the buffer is handed over, so any callback into proceed during the
    // hand-over finds the channel already in its next state.
    KivChanKern_putDownBuf(pcn, iCtx, pmb);
}

WM_DIRQL void getUp(WmChanBus* pch, int iCtx) {
    WM_ASSERT(pch->isIdle());
    KivChanKern* pcn = pch->_pcn;
    // If no reply is waiting, the channel stays in S_GETUP until wmcanget.
    if (!KivChanKern_canget(pcn))
        return;
    KivMsgBuf* pmb = KivChanKern_getUpBuf(pcn);
    WM_ASSERT(pmb != nullptr);
    size_t sC = KivMsgUpBuf_sizeControl(pmb);
    size_t sD = KivMsgUpBuf_sizeData(pmb);
    KivIoc* pioc = pch->_pioc;
    // The reply is copied into the caller's buffers, and the copied sizes are recorded in _cu and
    // _du of the request.
    bool fOk = sC <= KivControlBuf::cbTransport &&
               pch->_mpmdl[WM_BUF_CU].copyIn(KivMsgUpBuf_pControl(pmb), static_cast<ULONG>(sC), &pioc->_cu) &&
               pch->_mpmdl[WM_BUF_DU].copyIn(KivMsgUpBuf_pData(pmb), static_cast<ULONG>(sD), &pioc->_du);
    if (!fOk) {
        pch->endWith(STATUS_UNSUCCESSFUL);
        // On failure the buffer still goes back to the core.
        KivChanKern_releaseUpBuf(pcn, iCtx, pmb);
        return;
    }
    pch->narrowArgs();
    const QVdepKiv100::KivControlStruct* pcs = KivMsgUpBuf_pControl(pmb);
    cardPrint(WM_DBG_CHAN, pch->_pca, "getup[%d] type=0x%x size=%d data=%d", pch->_iChan, pcs->_eType,
              static_cast<int>(sC), static_cast<int>(sD));
    if (pcs->_eType == QVdepGpib100::GpibWrResp::c_eType) {
        const ULONG* pu = reinterpret_cast<const ULONG*>(pcs);
        // This is a debug dump of a write response, four words per line and then the rest. For
        // example, sC = 28 gives 7 words: one line of words 0 to 3, then words 4, 5 and 6 singly.
        for (size_t i = 0; i + 4 <= sC / sizeof(ULONG); i += 4)
            cardPrint(WM_DBG_CHAN, pch->_pca, "%x %x %x %x", pu[i], pu[i + 1], pu[i + 2], pu[i + 3]);
        for (size_t i = sC / sizeof(ULONG) / 4 * 4; i < sC / sizeof(ULONG); ++i)
            cardPrint(WM_DBG_CHAN, pch->_pca, "%x", pu[i]);
    }
    pch->_status = STATUS_SUCCESS;
    pch->_sm.setState(WmChanBus::S_DONE);
    KivChanKern_releaseUpBuf(pcn, iCtx, pmb);
}

}  // namespace

// The two checks run in sequence, so a put that ends in S_GETUP is followed at once by an attempt
// to get.
void proceed(WmChanBus* pch, int iCtx) {
    int eBefore = pch->_sm.eState();
    cardPrint(WM_DBG_CHAN, pch->_pca, "proceed[%d, %d] state(%d) pIrp(%p)", pch->_iChan, iCtx, eBefore,
              static_cast<void*>(pch->_pIrp));
    if (pch->_sm.isState(WmChanBus::S_PUTDOWN))
        putDown(pch, iCtx);
    if (pch->_sm.isState(WmChanBus::S_GETUP))
        getUp(pch, iCtx);
    cardPrint(WM_DBG_CHAN, pch->_pca, "proceed[%d, %d] state(%d -> %d)", pch->_iChan, iCtx, eBefore,
              pch->_sm.eState());
}

// This runs under the interrupt lock, from syncStart and syncFinish. True means the caller now
// owns the request and must complete it with _status.
bool finishIfDone(WmChanBus* pch) {
    if (!pch->_sm.isState(WmChanBus::S_DONE))
        return false;
    // A request whose cancel routine is already gone belongs to that
    // routine, which finishes it under this lock.
    if (IoSetCancelRoutine(pch->_pIrp, nullptr) == nullptr)
        return false;
    // The channel is idle again, ready for the next syncStart.
    pch->_sm.setState(WmChanBus::S_IDLE);
    return true;
}

namespace {

WM_DIRQL BOOLEAN NTAPI syncStartRoutine(PVOID pv) {
    return syncStart(static_cast<WmChanBus*>(pv)) ? TRUE : FALSE;
}

}  // namespace

// This runs under the interrupt lock through start(). It returns true when the request has already
// ended, with its result in _status.
bool syncStart(WmChanBus* pch) {
    Card* pca = pch->_pca;
    // The guard asserts that no other guarded section of the card is running at the same time.
    pca->raiseGuard();
    WM_ASSERT(pch->_sm.isState(WmChanBus::S_IDLE));
    PIRP pirp = pch->_pIrp;
    cardPrint(WM_DBG_IRP, pca, "syncStart() driv=%d chan=%d irp=%p stat=%d", pch->_iDriver, pch->_iChan,
              static_cast<void*>(pirp), pch->_sm.eState());
    bool fDone = false;
    if (pca->isRemoved()) {
        // The removal has begun: nothing starts or is held any more.
        pch->_status = STATUS_DELETE_PENDING;
        fDone = true;
    } else {
        IoSetCancelRoutine(pirp, cancelIrp);
        // The routine is set first and then Cancel is read. If a cancel came in between and
        // cleared the routine, cancelIrp owns the request instead.
        if (pirp->Cancel && IoSetCancelRoutine(pirp, nullptr) != nullptr) {
            // Cancelled before its cancel routine was set: nobody else will end it.
            pch->_status = STATUS_CANCELLED;
            fDone = true;
        } else {
            // A put request starts with sending down; a request without F_PUT only waits for a
            // reply.
            pch->_sm.setState((pch->_fReq & WmChan::F_PUT) ? WmChanBus::S_PUTDOWN : WmChanBus::S_GETUP);
            proceed(pch, CTX_START);
        }
    }
    pca->lowerGuard();
    cardPrint(WM_DBG_IRP, pca, "syncStart() done=%d", fDone || pch->_sm.isState(WmChanBus::S_DONE) ? 1 : 0);
    // Neither early end leaves a cancel routine set, so finishIfDone, which clears it, is skipped.
    if (fDone)
        return true;
    return finishIfDone(pch);
}

bool WmChanBus::start() {
    CardBus* pca = static_cast<CardBus*>(this->_pca);
    // KeSynchronizeExecution serializes the start with the interrupt, the timer and the other
    // channels.
    return KeSynchronizeExecution(pca->_pintr, syncStartRoutine, this) != FALSE;
}

// ---------------------------------------------------------------------------
// Interrupt and deferred completion

BOOLEAN NTAPI intr(PKINTERRUPT, PVOID pvCard) {
    CardBus* pca = static_cast<CardBus*>(pvCard);
    WM_ASSERT(pca != nullptr);
    ++pca->_cintr;
    pca->raiseGuard();
    // A result of 0 means the interrupt was not this card's; FALSE lets other handlers on a shared
    // line have it.
    int f = pca->_pkc->interrupt(CTX_INTR);
    if (f == 0) {
        cardPrint(WM_DBG_INTR, pca, "intr() forward");
        pca->lowerGuard();
        return FALSE;
    }
    bool fDone = pca->anyDone();
    cardPrint(WM_DBG_INTR, pca, "intr() done=%d", fDone ? 1 : 0);
    // Completion needs a lower level, so the interrupt only queues the deferred call, and only
    // when some channel is done.
    if (fDone)
        IoRequestDpc(pca->_pdo, nullptr, pca);
    pca->lowerGuard();
    return TRUE;
}

namespace {
WM_DIRQL BOOLEAN NTAPI syncFinish(PVOID pv) {
    return finishIfDone(static_cast<WmChanBus*>(pv)) ? TRUE : FALSE;
}
}  // namespace

VOID NTAPI dpcForIsr(PKDPC pdpc, PDEVICE_OBJECT pdo, PIRP pirp, PVOID pvCard) {
    CardBus* pca = static_cast<CardBus*>(pvCard);
    WM_ASSERT(pca != nullptr && pdo == pca->_pdo);
    // Once the removal has begun nothing is left to finish: the held
    // requests ended there.
    if (!NT_SUCCESS(pca->lockIo(pdpc)))
        return;
    cardPrint(WM_DBG_IRP, pca, "dpcForIsr pdo=%p pIrp=%p, pContext=%p", static_cast<void*>(pdo),
              static_cast<void*>(pirp), pvCard);
    for (CardIter it = pca->startIter(); !pca->isIterEnd(it); pca->iterNext(&it)) {
        WmChanBus* pch = pca->chan(it.iDriver, it.iChanOfDriver);
        // Unbound channels are skipped, and so is everything once the interrupt has been
        // disconnected.
        if (pch->_pcn == nullptr || pca->_pintr == nullptr)
            continue;
        // Each channel is finished under the lock on its own; the request is completed outside it.
        if (KeSynchronizeExecution(pca->_pintr, syncFinish, pch)) {
            WM_ASSERT(pch->isIdle());
            NTSTATUS st = pch->_status;
            pca->endIo(pch->detachIrp(WM_UNIT, __LINE__), st, 0);
        }
    }
    pca->unlockIo(pdpc);
}

// ---------------------------------------------------------------------------
// Timer

void startTimer(CardBus* pca) {
    int32_t tps = pca->_pwd->_pum->_tps;
    WM_ASSERT(tps > 0 && tps <= 1000);
    // Ticks per second become a period in milliseconds, with integer division. For example, tps =
    // 100 gives 10 ms and tps = 3 gives 333 ms. A due time of 0 fires the first tick at once.
    LONG lPeriod = 1000 / tps;
    LARGE_INTEGER liDue;
    liDue.QuadPart = 0;
    KeSetTimerEx(&pca->_timer, liDue, lPeriod, &pca->_dpcTimer);
    cardPrint(WM_DBG_TPER, pca, "timer period %u ms", static_cast<ULONG>(lPeriod));
}

void stopTimer(CardBus* pca) {
    KeCancelTimer(&pca->_timer);
    // This removes only a queued timer call; one already running is not waited for here.
    KeRemoveQueueDpc(&pca->_dpcTimer);
}

namespace {
WM_DIRQL BOOLEAN NTAPI syncTimer(PVOID pv) { return timer(static_cast<CardBus*>(pv)) ? TRUE : FALSE; }
}  // namespace

VOID NTAPI timerDpc(PKDPC pdpc, PVOID pvCard, PVOID, PVOID) {
    CardBus* pca = static_cast<CardBus*>(pvCard);
    WM_ASSERT(pca != nullptr);
    if (!NT_SUCCESS(pca->lockIo(pdpc)))
        return;  // the removal has begun
    if (pca->_pintr != nullptr)
        KeSynchronizeExecution(pca->_pintr, syncTimer, pca);
    pca->unlockIo(pdpc);
}

bool timer(CardBus* pca) {
    pca->raiseGuard();
    ++pca->_ctimer;
    // The core's tick gets the current time, whereas wmtime answers one tick ahead.
    KivTimespec ts = timeOfTicks(tickCount());
    cardPrint(WM_DBG_TICK, pca, "timer(%lu, %lu)", static_cast<ULONG>(ts.tv_sec),
              static_cast<ULONG>(ts.tv_nsec));
    pca->_pkc->timer(CTX_TIMER, QVdepKiv100::Time(ts));
    // As in intr, completion of finished channels is left to dpcForIsr.
    if (pca->anyDone())
        IoRequestDpc(pca->_pdo, nullptr, pca);
    pca->lowerGuard();
    return true;
}

// ---------------------------------------------------------------------------
// Cancellation

namespace {
struct CancelCtx {
    WmChanBus* pch;
    PIRP pirp;
};

WM_ANY_IRQL BOOLEAN NTAPI syncCancel(PVOID pv) {
    CancelCtx* pcc = static_cast<CancelCtx*>(pv);
    WmChanBus* pch = pcc->pch;
    // Only the channel's own held request; the routine was cleared by the
    // cancel itself, so this routine owns the request.
    if (pch->_pIrp != pcc->pirp)
        return FALSE;
    pch->endWith(STATUS_CANCELLED);
    // The state is forced back to idle after endWith, so anyDone and finishIfDone leave the
    // request alone; cancelIrp completes it.
    pch->_sm.setState(WmChanBus::S_IDLE);
    return TRUE;
}
}  // namespace

VOID NTAPI cancelIrp(PDEVICE_OBJECT pdo, PIRP pirp) {
    // The cancel spin lock is released first, since the rest takes the interrupt lock and
    // completes the request.
    IoReleaseCancelSpinLock(pirp->CancelIrql);
    CardBus* pca = static_cast<CardBus*>(cardOf(pdo));
    PIO_STACK_LOCATION pios = IoGetCurrentIrpStackLocation(pirp);
    WM_ASSERT(pca != nullptr && pios != nullptr && pios->FileObject != nullptr &&
              pios->FileObject->FsContext != nullptr);
    // The channel comes from the file object's context, which holds the WmChan opened for it.
    CancelCtx cc{static_cast<WmChanBus*>(static_cast<WmChan*>(pios->FileObject->FsContext)), pirp};
    // A request with a cancel routine holds the card, so the removal has
    // not disconnected the interrupt; without one (never started) nothing
    // else runs on the channel.
    BOOLEAN fMine =
        pca->_pintr != nullptr ? KeSynchronizeExecution(pca->_pintr, syncCancel, &cc) : syncCancel(&cc);
    cardPrint(WM_DBG_IRP, pca, "cancel pcn=%p pirp=%p completed=%x", static_cast<void*>(cc.pch),
              static_cast<void*>(pirp), fMine ? 1u : 0u);
    // Last: the request's hold goes with it.
    if (fMine)
        pca->endIo(cc.pch->detachIrp(WM_UNIT, __LINE__), STATUS_CANCELLED, 0);
}
