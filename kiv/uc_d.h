// User-mode channels that let plexes run inside a program.
//
// A pair of local channels joins two plexes back to back: what one plex
// sends up arrives at the other as a down message, and the buffers change
// channel in exchange, so each channel keeps 4 down and 4 up buffers. A user
// channel puts its user side behind a transfer: it sends its plex's up
// messages out one at a time and puts received messages down to the plex;
// the device channel transfers with the kernel driver's I/O controls, and
// runio drives a user channel until its plex has nothing more to send.
//
// Messages keep one convention on every channel: an up message holds the
// bytes written into it (its cursor stands after them), a down message is
// prepared for reading (cursor at the start, data limit after the bytes).
// Both channel kinds own their buffers. User mode only.
#pragma once

#include "failable.h"
#include "kiv_driver.h"
#include "kivioc.h"
#include "plat_user.h"

namespace QVdepKiv100 {

using QVdepHivro100::Failables;

// Buffers of each direction that a user-mode channel owns.
inline constexpr int c_cBufUm = 4;

// Moves messages from a sender's chains to a receiver, trading buffers.
// 1. Every message of pcnSendQueue moves, oldest first, to the tail of
//    pcnSendUser.
// 2. While pcnRecvPool has a buffer and pcnSendUser a message: the oldest
//    message of pcnSendUser is prepared for the receiver and moves to the
//    tail of pcnRecvQueue; the first buffer of pcnRecvPool moves to the tail
//    of pcnSendPool.
// Messages that found no free buffer stay on pcnSendUser for the next call,
// ahead of newer ones. fToUp says what the receiver makes of a message: an
// up message keeps the bytes it holds as written; otherwise (a down message)
// it is prepared for reading the bytes written into it. The result is the
// number of messages moved in step 2.
int cMove(ChainRaw* pcnSendQueue, ChainRaw* pcnSendUser, ChainRaw* pcnSendPool, ChainRaw* pcnRecvQueue,
          ChainRaw* pcnRecvPool, bool fToUp = false);
// Whether cMove moved anything.
bool move(ChainRaw* pcnSendQueue, ChainRaw* pcnSendUser, ChainRaw* pcnSendPool, ChainRaw* pcnRecvQueue,
          ChainRaw* pcnRecvPool);

// The sender's up messages become the receiver's down messages.
int cMoveUpDown(KivChannel* pucSend, KivChannel* pucRecv);
bool moveUpDown(KivChannel* pucSend, KivChannel* pucRecv);
// The sender's down messages become the receiver's up messages.
int cMoveDownUp(KivChannel* pucSend, KivChannel* pucRecv);
bool moveDownUp(KivChannel* pucSend, KivChannel* pucRecv);

// One side of a back-to-back pair. If its buffers cannot be allocated the
// channel has none (pollOut() is 0).
class KivChanLocal : public KivChannel {
public:
    explicit KivChanLocal(const KivProto* pup);
    ~KivChanLocal() override;

    void initPeer(KivChanLocal* pucPeer) { _pucPeer = pucPeer; }
    KivChanLocal* pucPeer() const { return _pucPeer; }

    // Destroys the buffer (null is ignored).
    void finiPool(Link* pli) override;
    // This channel's plex sent up: the messages go down to the peer's plex.
    void sigGet(int iCtx) override;
    // This channel's plex freed a down buffer: waiting up messages of the
    // peer move into it.
    void sigPut(int iCtx) override;

protected:
    KivChanLocal* _pucPeer;  // not owned
};

// A channel whose user side is a transfer mechanism, supplied by a subclass.
// Its Failables part is the channel's status.
class KivChanUser : public KivChannel, public Failables {
public:
    explicit KivChanUser(const KivProto* pup);
    ~KivChanUser() override;

    void finiPool(Link* pli) override;
    // An up message is waiting: it becomes the message to send.
    void sigGet(int iCtx) override;
    // A down buffer is free: it becomes the receive buffer.
    void sigPut(int iCtx) override;

    // Moves the message in _pub out; fills _pdb with a received message
    // (control, data, data cursor set to the received length).
    virtual const Failables& sigSendTransfer() = 0;
    virtual const Failables& sigRecvTransfer() = 0;
    // A message to send, or a receive buffer, is now held.
    virtual void armSend() = 0;
    virtual void armRecv() = 0;

    // Takes the oldest waiting up message when none is held.
    void setupSend();
    // Takes a free down buffer when none is held.
    void setupRecv();
    // Transfer, then the bookkeeping below; both return the status.
    const Failables& sigSend();
    const Failables& sigSendDone();
    const Failables& sigRecv();
    const Failables& sigRecvDone();

    KivMsgBuf* pub() const { return _pub; }
    KivMsgBuf* pdb() const { return _pdb; }
    KivMsgBuf* pubDebug() const { return _pub; }
    KivMsgBuf* pdbDebug() const { return _pdb; }
    void clrPub() { _pub = nullptr; }
    void clrPdb() { _pdb = nullptr; }

protected:
    KivMsgBuf* _pub;  // the up message being sent
    KivMsgBuf* _pdb;  // the down buffer receiving the next message
};

// Drives a user channel: sends every held message, then receives one, until a
// receive leaves nothing to send. The hook (if given) runs before every send
// and receive; a nonzero result stops with 1. A failed transfer, or a
// channel that has failed already, gives -1; otherwise the result is 0.
int runio(KivChanUser* pucIo, int (*pfHook)(void*), void* pv);
int runio(KivChanUser* pucIo);

// A user channel over a channel file of the kernel driver. Every failure is
// recorded as E_BAD with the transport's texts and the system's number.
class KivChanDevio : public KivChanUser {
public:
    KivChanDevio(const KivProto* pup, const char* szDev, const char* szChan);
    ~KivChanDevio() override;

    // Put of the held message: its control and the bytes written into it.
    const Failables& sigSendTransfer() override;
    // Get into the receive buffer: 128 bytes of control room, 512 of data.
    const Failables& sigRecvTransfer() override;
    // runio drives the transfers.
    void armSend() override;
    void armRecv() override;

    HANDLE h() const { return _h; }

protected:
    bool ioctl(DWORD dwCode, KivIoc* pioc, const char* szFail);

    HANDLE _h;
};

}  // namespace QVdepKiv100
