// Channels, plexes, drivers, cards and the environment: the kernel-safe
// part, with the copies between caller buffers and messages.
#include "kiv_driver.h"

#include <cstring>

#include "kivflat.h"
#include "qvassert.h"

namespace QVdepKiv100 {

namespace {
// Every buffer a channel holds is a KivMsgBuf (the pools are laid out with
// them), so a link taken from a chain is one.
KivMsgBuf* asMsgBuf(Link* pl) { return static_cast<KivMsgBuf*>(pl); }
// Removes const so that a message handed in as a const KivMsg* can be imported into another chain,
// since moving it rewrites its links.
Link* asLink(const KivMsg* pm) { return const_cast<KivMsg*>(pm); }
}  // namespace

// ---------------------------------------------------------------------------
// Copies

void copy(KivData* pud, const KivMsgBuf* pmu) {
    // Copies the cDone() bytes of the message into the caller's buffer, which must hold them. For
    // example, a message with cDone 12 fills 12 bytes and sets _pchLimDat to _pchBase + 12; an
    // empty message copies nothing and leaves the data empty.
    ptrdiff_t c = ptrdiff_t(pmu->cDone());
    if (c != 0) {
        // clang-format off
        QV_ASSERT(pud->_pchBase && c <= pud->_pchLimBuf-pud->_pchBase, "kiv_driver");
        // clang-format on
        memcpy(pud->_pchBase, pmu->pchBase(), size_t(c));
    }
    pud->_pchLimDat = pud->_pchBase + c;
}

// Copies the caller's cData() bytes into the message, asserting they fit within cMax(). setCount
// records the length even when it is zero.
void copy(KivMsgBuf* pum, const KivData* pud) {
    size_t c = pud->cData();
    QV_ASSERT(pum->pchBase() && c <= pum->cMax(), "kiv_driver");
    if (c != 0)
        memcpy(pum->pchBase(), pud->pchBase(), c);
    pum->setCount(c);
}

// ---------------------------------------------------------------------------
// KivChannel: set-up

KivChannel::KivChannel(const KivProto* pup) : _pup(pup), _pux(nullptr), _hChan(-1), _cDriverMax(0) {}

KivChannel::~KivChannel() = default;

void KivChannel::finiPool(Link*) {}

void KivChannel::initPoolDown(KivMsgBuf* pmb) { _cnKvdPool.push(pmb); }

void KivChannel::initPoolUp(KivMsgBuf* pmb) { _cnKvuPool.push(pmb); }

// A channel is bound to at most one plex at a time. A cDriverMax of 0 means the driver chain has
// no limit (see putDownBuf).
void KivChannel::initPlex(KivPlex* pux, int hChan, int cDriverMax) {
    QV_ASSERT(_pux == 0, "kiv_driver");
    _pux = pux;
    _hChan = hChan;
    _cDriverMax = static_cast<uint32_t>(cDriverMax);
}

// Once unbound, putDownBuf and releaseUpBuf still move buffers but raise no plex signal, because
// _pux is null.
void KivChannel::finiPlex() {
    _pux = nullptr;
    _hChan = -1;
    _cDriverMax = 0;
}

// ---------------------------------------------------------------------------
// KivChannel: user side

int KivChannel::pollOut() const { return int(_cnKvdPool.count()); }

int KivChannel::pollIn() const { return int(_cnKvuQueue.count()); }

// Returns null when every down buffer is taken. The buffer then sits on the user chain until
// putDownBuf queues it.
KivMsgBuf* KivChannel::allocDownBuf() {
    Link* pl = _cnKvdPool.pop();
    if (!pl)
        return nullptr;
    _cnKvdUser.push(pl);
    return asMsgBuf(pl);
}

// The buffer is always queued first; only the signal is held back. For example, with cDriverMax 2
// and two messages already on the driver chain, a third waits on the queue until releaseDown frees
// one and signals for it.
void KivChannel::putDownBuf(int iCtx, KivMsgBuf* pUmd) {
    QV_ASSERT(pUmd->chain() == pcnKvdUser(), "kiv_driver");
    _cnKvdQueue.import(pUmd);
    if (_cDriverMax != 0 && _cnKvdDriver.count() >= _cDriverMax)
        return;  // the driver is at its limit; releaseDown passes it on
    if (_pux)
        _pux->sigDown(iCtx, this, _hChan);
}

// Hands the user the oldest waiting up message, moving it to the user chain. Returns null when
// none waits.
KivMsgBuf* KivChannel::getUpBuf() {
    Link* pl = _cnKvuQueue.pull();
    if (!pl)
        return nullptr;
    _cnKvuUser.push(pl);
    return asMsgBuf(pl);
}

// Signals the plex only when the pool goes from empty to non-empty, the moment a driver refused by
// allocUp can go on. Releasing into a pool that already holds 3 buffers raises no signal.
void KivChannel::releaseUpBuf(int iCtx, KivMsgBuf* pUmu) {
    QV_ASSERT(pUmu->chain() == pcnKvuUser(), "kiv_driver");
    bool fShort = _cnKvuPool.count() == 0;
    _cnKvuPool.import(pUmu);
    if (fShort && _pux)
        _pux->sigUp(iCtx, this, _hChan);
}

bool KivChannel::isKvuUser() const { return _cnKvuUser.count() != 0; }

// ---------------------------------------------------------------------------
// KivChannel: driver side

KivMsgBuf* KivChannel::getDown(int) {
    // The caller must know a message waits, for instance by peekDown. The oldest message moves to
    // the driver chain.
    QV_ASSERT(pcnKvdQueue()->head(), "kiv_driver");
    Link* pl = _cnKvdQueue.pull();
    _cnKvdDriver.push(pl);
    return asMsgBuf(pl);
}

KivMsgBuf* KivChannel::peekDown() {
    Link* pl = _cnKvdQueue.head();
    return pl ? asMsgBuf(pl) : nullptr;
}

// Offset 0 is the earliest message taken by getDown. Returns null past the end of the driver
// chain.
KivMsgBuf* KivChannel::pmdDown(int iOffs) {
    Link* pl = _cnKvdDriver.get(iOffs);
    return pl ? asMsgBuf(pl) : nullptr;
}

// The buffer goes back to the pool before any signal. If messages are still queued, possibly held
// back by the cDriverMax limit, the plex is signalled again. The user side then learns that a down
// buffer is free.
void KivChannel::releaseDown(int iCtx, const KivMsg* pmd) {
    QV_ASSERT(pmd->chain() == pcnKvdDriver(), "kiv_driver");
    _cnKvdPool.import(asLink(pmd));
    if (_cnKvdQueue.count() != 0 && _pux)
        _pux->sigDown(iCtx, this, _hChan);
    sigPut(iCtx);
}

// Returns null when no up buffer is free; the driver retries after sigUp/backenable. sDataMax caps
// how much the buffer accepts.
KivMsgBuf* KivChannel::allocUp(size_t sDataMax) {
    if (_cnKvuPool.count() == 0)
        return nullptr;
    QV_ASSERT(sDataMax <= __SZ_DATA_MAX, "kiv_driver");
    KivMsgBuf* pmb = asMsgBuf(_cnKvuPool.pop());
    _cnKvuDriver.push(pmb);
    pmb->setLimit(sDataMax);
    return pmb;
}

// The down message is ignored; only the size counts.
KivMsgBuf* KivChannel::allocUp(size_t sData, const KivMsg*) { return allocUp(sData); }

// Takes a waiting answer only when the pool is empty. With both the pool and the queue empty, the
// result is still null.
KivMsgBuf* KivChannel::allocUpForced(size_t sDataMax) {
    // Sacrifice the newest waiting answer, so the user side still receives
    // the earliest ones in order.
    if (_cnKvuPool.count() == 0 && _cnKvuQueue.count() != 0)
        _cnKvuPool.push(_cnKvuQueue.pop());
    return allocUp(sDataMax);
}

// Returns the oldest buffer that allocUp handed to the driver.
KivMsgBuf* KivChannel::pmuUp(int iOffs) {
    // The driver fills one up buffer at a time; only the oldest is asked for.
    if (iOffs != 0)
        QV_ASSERT(0, "kiv_driver");
    Link* pl = _cnKvuDriver.head();
    return pl ? asMsgBuf(pl) : nullptr;
}

// A null pmu only flushes. Passing fFlush false lets several answers queue under a single later
// sigGet. A flush with an empty queue raises nothing.
void KivChannel::putUp(int iCtx, const KivMsg* pmu, bool fFlush) {
    if (pmu) {
        QV_ASSERT(pmu->chain(), "kiv_driver");
        QV_ASSERT(pmu->chain() == pcnKvuDriver(), "kiv_driver");
        _cnKvuQueue.import(asLink(pmu));
    }
    if (fFlush && _cnKvuQueue.count() != 0)
        sigGet(iCtx);
}

// ---------------------------------------------------------------------------
// KivChannel: tear-down

void KivChannel::finiQueues() {
    // Returns every buffer to its pool without raising any signal. Afterwards only the two pools
    // hold buffers.
    _cnKvdPool.import(&_cnKvdQueue);
    _cnKvdPool.import(&_cnKvdDriver);
    _cnKvdPool.import(&_cnKvdUser);
    _cnKvuPool.import(&_cnKvuQueue);
    _cnKvuPool.import(&_cnKvuDriver);
    _cnKvuPool.import(&_cnKvuUser);
}

void KivChannel::finiPools() {
    // The walk moves on before a buffer is handed over, so finiPool may
    // take the buffer off the pool.
    ChainIterator it;
    _cnKvdPool.start_iter(&it);
    while (Link* pl = _cnKvdPool.iterate(&it))
        finiPool(pl);
    _cnKvuPool.start_iter(&it);
    while (Link* pl = _cnKvuPool.iterate(&it))
        finiPool(pl);
}

// ---------------------------------------------------------------------------
// KivChanKern

KivChanKern::KivChanKern(KivMsgSig* pue) : KivChannel(nullptr), _pue(pue), _phEnv(nullptr) {}

// Both signals go to the KivMsgSig given at construction, which must not be null.
void KivChanKern::sigGet(int iCtx) { _pue->sigGet(iCtx, this); }

void KivChanKern::sigPut(int iCtx) { _pue->sigPut(iCtx, this); }

// ---------------------------------------------------------------------------
// KivPlex

KivPlex::~KivPlex() = default;

int KivPlex::openChannel(const char*, KivChannel*) { return -1; }

void KivPlex::closeChannel(int) {}

DownE KivPlex::putDown(int, const KivMsg*, int) {
    QV_ASSERT(0, "kiv_driver");
    return 0;
}

void KivPlex::backenable(int, int) { QV_ASSERT(0, "kiv_driver"); }

// Each signal passes exactly one message. getDown asserts that one waits, so the base may be
// signalled only while the queue is non-empty.
void KivPlex::sigDown(int iCtx, KivChannel* puc, int hChan) {
    KivMsgBuf* pmd = puc->getDown(iCtx);
    putDown(iCtx, pmd, hChan);
}

void KivPlex::sigUp(int iCtx, KivChannel*, int hChan) { backenable(iCtx, hChan); }

// ---------------------------------------------------------------------------
// KivDriver

KivDriver::KivDriver(const char* szName, KivCard* pca) : KivPlex(szName), _pca(pca) {}

void KivDriver::init(KivChannel* puc) { _cnuc.push(puc); }

KivChannel* KivDriver::pcn(int i) const {
    Link* pl = _cnuc.get(i);
    return pl ? static_cast<KivChannel*>(pl) : nullptr;
}

ChainIterator* KivDriver::startIterChannels(ChainIterator* pit) { return _cnuc.start_iter(pit); }

KivChannel* KivDriver::iterChannels(ChainIterator* pit) {
    Link* pl = _cnuc.iterate(pit);
    return pl ? static_cast<KivChannel*>(pl) : nullptr;
}

int KivDriver::init() {
    QV_ASSERT(pca(), "kiv_driver");
    if (_pca->setDriver(this) != 0)
        return -1;
    return vinit();
}

// The queues are emptied before vfini, so vfini sees every buffer in its pool. The result of
// clrDriver is not checked.
void KivDriver::fini() {
    ChainIterator it;
    startIterChannels(&it);
    while (KivChannel* puc = iterChannels(&it))
        puc->finiQueues();
    vfini();
    _pca->clrDriver(this);
}

int KivDriver::vinit() { return 0; }

void KivDriver::vfini() {}

// With i == 0 nothing is written, because pch may have no room.
char* KivDriver::print(char* pch, int i) {
    if (i != 0)
        pch[0] = 0;
    return pch;
}

// ---------------------------------------------------------------------------
// Time source, signals, card, environment

KivTimerSched::~KivTimerSched() = default;
KivMsgSig::~KivMsgSig() = default;

KivCard::KivCard(KivTimerSched* pts) : _pudCur(nullptr), _pts(pts) {}

KivCard::~KivCard() = default;

void KivCard::initDriver(KivDriver* pud) { _cnud.push(pud); }

int KivCard::setDriver(KivDriver* pud) {
    if (_pudCur)
        return -1;
    _pudCur = pud;
    return 0;
}

int KivCard::clrDriver(KivDriver* pud) {
    if (!_pudCur || _pudCur != pud)
        return -1;
    _pudCur = nullptr;
    return 0;
}

// Delegates to the time source passed to the constructor.
Time KivCard::tiNext(const Time& ti) { return _pts->tiNext(ti); }

ChainIterator* KivCard::startIterDrivers(ChainIterator* pit) { return _cnud.start_iter(pit); }

KivDriver* KivCard::iterDrivers(ChainIterator* pit) {
    Link* pl = _cnud.iterate(pit);
    return pl ? static_cast<KivDriver*>(pl) : nullptr;
}

char* KivCard::print(char* pch, int i) {
    if (i != 0)
        pch[0] = 0;
    return pch;
}

void KivEnv::sigGet(int, KivChanKern*) {}
void KivEnv::sigPut(int, KivChanKern*) {}

// ts is zeroed, then the host callback fills it with the current time, and ti is added to that.
Time KivEnvRed::tiNext(const Time& ti) {
    KivTimespec ts = {0, 0};
    _pueC->_pFtiNextTick(&ts);
    return Time(ts) + ti;
}

// The host receives the handle stored by setHandle, not the channel object.
void KivEnvRed::sigGet(int i, KivChanKern* puc) { _pueC->_pFsigGet(i, puc->getHandle()); }

void KivEnvRed::sigPut(int i, KivChanKern* puc) { _pueC->_pFsigPut(i, puc->getHandle()); }

}  // namespace QVdepKiv100
