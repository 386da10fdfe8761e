// Local and user channels: buffer exchange between channels, the local pair,
// the user channel with runio, and the device channel.
#include "uc_d.h"

#include <new>

#include "kiv_user.h"
#include "qvassert.h"

// The system's error number for an allocation that failed.
#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8
#endif

namespace QVdepKiv100 {

namespace {

KivMsgBuf* asMsgBuf(Link* pl) { return static_cast<KivMsgBuf*>(pl); }

// Gives the channel 4 down and 4 up buffers of its own (down first). When an
// allocation fails, the buffers made so far are freed again and the channel
// has none.
bool allocBuffers(KivChannel* puc) {
    KivMsgBuf* mpmb[2 * c_cBufUm];
    for (int i = 0; i < 2 * c_cBufUm; ++i) {
        mpmb[i] = new (std::nothrow) KivMsgBuf;
        if (mpmb[i] == nullptr) {
            while (i-- > 0)
                delete mpmb[i];
            return false;
        }
    }
    for (int i = 0; i < c_cBufUm; ++i)
        puc->initPoolDown(mpmb[i]);
    for (int i = c_cBufUm; i < 2 * c_cBufUm; ++i)
        puc->initPoolUp(mpmb[i]);
    return true;
}

// Frees a buffer of a user-mode channel (its destructor takes it off its
// chain).
void freeBuffer(Link* pli) {
    if (pli != nullptr)
        delete asMsgBuf(pli);
}

// A down message becomes an up message that holds the same bytes: the cursor
// stands after them, with no room beyond.
void prepareUp(KivMsgBuf* pmb) { pmb->_pch = pmb->_pchLimDat; }

}  // namespace

// ---------------------------------------------------------------------------
// Moves between channels

int cMove(ChainRaw* pcnSendQueue, ChainRaw* pcnSendUser, ChainRaw* pcnSendPool, ChainRaw* pcnRecvQueue,
          ChainRaw* pcnRecvPool, bool fToUp) {
    while (Link* pl = pcnSendQueue->pull())
        pcnSendUser->push(pl);
    int c = 0;
    while (pcnRecvPool->head() != nullptr && pcnSendUser->head() != nullptr) {
        KivMsgBuf* pmb = asMsgBuf(pcnSendUser->pull());
        // A down message is read up to its data limit; an up message holds
        // what was written before its cursor.
        if (fToUp)
            prepareUp(pmb);
        else
            pmb->setCount(pmb->cDone());
        pcnRecvQueue->push(pmb);
        pcnSendPool->push(pcnRecvPool->pull());
        ++c;
    }
    return c;
}

bool move(ChainRaw* pcnSendQueue, ChainRaw* pcnSendUser, ChainRaw* pcnSendPool, ChainRaw* pcnRecvQueue,
          ChainRaw* pcnRecvPool) {
    return cMove(pcnSendQueue, pcnSendUser, pcnSendPool, pcnRecvQueue, pcnRecvPool) != 0;
}

int cMoveUpDown(KivChannel* pucSend, KivChannel* pucRecv) {
    QV_ASSERT(pucSend && pucRecv, "uc_d");
    return cMove(pucSend->pcnKvuQueue(), pucSend->pcnKvuUser(), pucSend->pcnKvuPool(), pucRecv->pcnKvdQueue(),
                 pucRecv->pcnKvdPool(), false);
}

bool moveUpDown(KivChannel* pucSend, KivChannel* pucRecv) { return cMoveUpDown(pucSend, pucRecv) != 0; }

int cMoveDownUp(KivChannel* pucSend, KivChannel* pucRecv) {
    QV_ASSERT(pucSend && pucRecv, "uc_d");
    return cMove(pucSend->pcnKvdQueue(), pucSend->pcnKvdDriver(), pucSend->pcnKvdPool(),
                 pucRecv->pcnKvuQueue(), pucRecv->pcnKvuPool(), true);
}

bool moveDownUp(KivChannel* pucSend, KivChannel* pucRecv) { return cMoveDownUp(pucSend, pucRecv) != 0; }

// ---------------------------------------------------------------------------
// KivChanLocal

KivChanLocal::KivChanLocal(const KivProto* pup) : KivChannel(pup), _pucPeer(nullptr) { allocBuffers(this); }

KivChanLocal::~KivChanLocal() {
    finiQueues();
    finiPools();
}

void KivChanLocal::finiPool(Link* pli) { freeBuffer(pli); }

void KivChanLocal::sigGet(int iCtx) {
    // The peer is checked before it is used.
    QV_ASSERT(pucPeer(), "uc_d");
    QV_ASSERT(pucPeer()->pux(), "uc_d");
    KivChanLocal* pucRecv = pucPeer();
    if (moveUpDown(this, pucRecv))
        pucRecv->pux()->sigDown(iCtx, pucRecv, pucRecv->hChan());
}

void KivChanLocal::sigPut(int iCtx) {
    QV_ASSERT(pux(), "uc_d");
    if (moveUpDown(pucPeer(), this))
        pux()->sigDown(iCtx, this, hChan());
}

// ---------------------------------------------------------------------------
// KivChanUser

KivChanUser::KivChanUser(const KivProto* pup) : KivChannel(pup), _pub(nullptr), _pdb(nullptr) {
    if (!allocBuffers(this))
        setBad("out of memory", ERROR_NOT_ENOUGH_MEMORY);
}

KivChanUser::~KivChanUser() {
    finiQueues();
    finiPools();
}

void KivChanUser::finiPool(Link* pli) { freeBuffer(pli); }

void KivChanUser::sigGet(int) {
    setupSend();
    QV_ASSERT(_pub, "uc_d");
}

void KivChanUser::setupSend() {
    if (_pub != nullptr)
        return;
    _pub = getUpBuf();
    if (_pub != nullptr)
        armSend();
}

void KivChanUser::sigPut(int) {
    setupRecv();
    QV_ASSERT(_pdb, "uc_d");
}

void KivChanUser::setupRecv() {
    if (_pdb != nullptr)
        return;
    _pdb = allocDownBuf();
    if (_pdb != nullptr)
        armRecv();
}

const Failables& KivChanUser::sigSend() {
    sigSendTransfer();
    return sigSendDone();
}

const Failables& KivChanUser::sigSendDone() {
    if (isGood()) {
        // The release may signal the plex, which may queue more up messages;
        // _pub is cleared only afterwards, so those wait for setupSend.
        releaseUpBuf(0, _pub);
        _pub = nullptr;
        if (isGood())
            setupSend();
    }
    return *this;
}

const Failables& KivChanUser::sigRecv() {
    sigRecvTransfer();
    return sigRecvDone();
}

const Failables& KivChanUser::sigRecvDone() {
    if (isGood()) {
        KivMsgBuf* pdb = _pdb;
        _pdb = nullptr;
        putDownBuf(0, pdb);
        setupRecv();
    }
    return *this;
}

int runio(KivChanUser* pucIo, int (*pfHook)(void*), void* pv) {
    QV_ASSERT(pucIo, "uc_d");
    while (pucIo->pub() != nullptr) {
        while (pucIo->pub() != nullptr) {
            if (pfHook != nullptr && pfHook(pv) != 0)
                return 1;
            if (pucIo->sigSend().isFail())
                return -1;
        }
        if (pfHook != nullptr && pfHook(pv) != 0)
            return 1;
        if (pucIo->sigRecv().isFail())
            return -1;
    }
    // A channel that failed before (its open, or an earlier runio) has
    // nothing to send either: its failure is the caller's to see.
    return pucIo->isGood() ? 0 : -1;
}

int runio(KivChanUser* pucIo) { return runio(pucIo, nullptr, nullptr); }

// ---------------------------------------------------------------------------
// KivChanDevio

KivChanDevio::KivChanDevio(const KivProto* pup, const char* szDev, const char* szChan)
    : KivChanUser(pup), _h(INVALID_HANDLE_VALUE) {
    if (!isGood())
        return;
    _h = openChannelFile(pup, szDev, szChan, this, true);
    if (isGood())
        setupRecv();
}

KivChanDevio::~KivChanDevio() {
    if (_h != INVALID_HANDLE_VALUE)
        CloseHandle(_h);
}

bool KivChanDevio::ioctl(DWORD dwCode, KivIoc* pioc, const char* szFail) {
    DWORD cb = 0;
    if (!DeviceIoControl(_h, dwCode, pioc, sizeof(KivIoc), pioc, sizeof(KivIoc), &cb, nullptr)) {
        setBad(szFail, static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

const Failables& KivChanDevio::sigSendTransfer() {
    QV_ASSERT(pub(), "uc_d");
    if (!isGood())
        return *this;
    KivIoc ioc{};
    ioc._cd = _pub->kv();
    ioc._dd = KivData(_pub->pchBase(), _pub->cDone());
    ioctl(KIV_IOCTL_PUT, &ioc, "DeviceIoControl(put) failed");
    return *this;
}

const Failables& KivChanDevio::sigRecvTransfer() {
    QV_ASSERT(pdb(), "uc_d");
    if (!isGood())
        return *this;
    KivIoc ioc{};
    ioc._cu = _pdb->kvBuf();
    ioc._du = KivData(_pdb->pchBase(), _pdb->cMax());
    if (ioctl(KIV_IOCTL_GET, &ioc, "DeviceIoControl(get) failed"))
        _pdb->setSize(ioc._du);
    return *this;
}

void KivChanDevio::armSend() {}

void KivChanDevio::armRecv() {}

}  // namespace QVdepKiv100
