// Channels, plexes, drivers, cards and the environment.
//
// A channel joins a user side to a plex and carries preallocated message
// buffers both ways; every buffer is on exactly one of the channel's eight
// chains, and the chain says who may touch it. A plex serves channels; a
// driver is a plex that belongs to a card and speaks one protocol; a card
// holds its drivers, at most one of them current. The environment is the
// host seen from inside: the time and the two user-side signals of every
// kernel channel.
//
// Every operation finishes its own chain moves before it raises a signal,
// and a signal may run the other side at once on the same stack. The host
// serialises every call into one card; nothing here takes a lock.
#pragma once

#include "kiv.h"

#ifndef QV_KERNEL
#include <iosfwd>
#endif

namespace QVdepKiv100 {

class KivPlex;
class KivCard;
class KivMsgSig;
struct KivEnvC;

// Status of a plex's putDown; the framework does not examine it.
typedef int32_t DownE;

// ---------------------------------------------------------------------------
// Channels

class KivChannel : public Link {
public:
    explicit KivChannel(const KivProto* pup);
    KivChannel(const KivChannel&) = delete;
    KivChannel& operator=(const KivChannel&) = delete;
    // Every chain must be empty (the list asserts it).
    ~KivChannel() override;

    // Called for each pooled buffer when the channel's storage is given up;
    // the base does nothing.
    virtual void finiPool(Link* pl);
    // An up message is waiting for the user side.
    virtual void sigGet(int iCtx) = 0;
    // A down buffer has become free.
    virtual void sigPut(int iCtx) = 0;

    // Set-up
    void initPoolDown(KivMsgBuf* pmb);
    void initPoolUp(KivMsgBuf* pmb);
    void initPlex(KivPlex* pux, int hChan, int cDriverMax);
    void finiPlex();

    const KivProto* pup() const { return _pup; }
    KivPlex* pux() const { return _pux; }
    int hChan() const { return _hChan; }
    unsigned cDriverMax() const { return _cDriverMax; }
    ChainRaw* pcnKvuPool() { return &_cnKvuPool; }
    ChainRaw* pcnKvdPool() { return &_cnKvdPool; }
    ChainRaw* pcnKvdQueue() { return &_cnKvdQueue; }
    ChainRaw* pcnKvdDriver() { return &_cnKvdDriver; }
    ChainRaw* pcnKvdUser() { return &_cnKvdUser; }
    ChainRaw* pcnKvuQueue() { return &_cnKvuQueue; }
    ChainRaw* pcnKvuDriver() { return &_cnKvuDriver; }
    ChainRaw* pcnKvuUser() { return &_cnKvuUser; }

    // User side
    int pollOut() const;  // free down buffers
    int pollIn() const;   // waiting up messages
    KivMsgBuf* allocDownBuf();
    void putDownBuf(int iCtx, KivMsgBuf* pUmd);
    KivMsgBuf* getUpBuf();
    void releaseUpBuf(int iCtx, KivMsgBuf* pUmu);
    bool isKvuUser() const;

    // Driver side
    KivMsgBuf* getDown(int iCtx);
    KivMsgBuf* peekDown();
    KivMsgBuf* pmdDown(int iOffs);
    void releaseDown(int iCtx, const KivMsg* pmd);
    KivMsgBuf* allocUp(size_t sDataMax);
    KivMsgBuf* allocUp(size_t sData, const KivMsg* pmd);
    KivMsgBuf* allocUpForced(size_t sDataMax);
    KivMsgBuf* pmuUp(int iOffs);
    void putUp(int iCtx, const KivMsg* pmu, bool fFlush);
    size_t sDataMax() const { return __SZ_DATA_MAX; }

    // Tear-down
    void finiQueues();
    void finiPools();

#ifndef QV_KERNEL
    // "dq=.. dd=.. du=.. dp=..  uq=.. ud=.. uu=.. up=.."
    void printQueues(std::ostream& os) const;
#endif

protected:
    const KivProto* _pup;
    KivPlex* _pux;
    int32_t _hChan;
    uint32_t _cDriverMax;
    ChainRaw _cnKvuPool;
    ChainRaw _cnKvdPool;
    ChainRaw _cnKvdQueue;
    ChainRaw _cnKvdDriver;
    ChainRaw _cnKvdUser;
    ChainRaw _cnKvuQueue;
    ChainRaw _cnKvuDriver;
    ChainRaw _cnKvuUser;
};

// The channel as a kernel host uses it: its user-side signals go to the
// environment, with the host's handle for the channel.
class KivChanKern : public KivChannel {
public:
    explicit KivChanKern(KivMsgSig* pue);

    void sigGet(int iCtx) override;
    void sigPut(int iCtx) override;

    void setHandle(void* ph) { _phEnv = ph; }
    void* getHandle() const { return _phEnv; }
    KivMsgSig* pue() const { return _pue; }

protected:
    KivMsgSig* _pue;
    void* _phEnv;
};

// ---------------------------------------------------------------------------
// Plexes and drivers

// Anything that serves channels.
class KivPlex : public Link {
public:
    explicit KivPlex(const char* szName) : _szName(szName) {}
    KivPlex(const KivPlex&) = delete;
    KivPlex& operator=(const KivPlex&) = delete;
    ~KivPlex() override;

    const char* szName() const { return _szName; }

    // Attaches a channel by name; the base refuses with -1.
    virtual int openChannel(const char* szName, KivChannel* puc);
    // The base does nothing.
    virtual void closeChannel(int hChan);
    // Takes one down message that has just moved to the driver chain of
    // channel iChan. Every plex that receives messages implements it.
    virtual DownE putDown(int iCtx, const KivMsg* pmd, int iChan);
    // Up buffers of channel iChan are free again after a shortage.
    virtual void backenable(int iCtx, int iChan);
    // A down message is waiting: the base passes the oldest to putDown.
    virtual void sigDown(int iCtx, KivChannel* puc, int hChan);
    // Up buffers are free again: the base calls backenable.
    virtual void sigUp(int iCtx, KivChannel* puc, int hChan);

protected:
    const char* _szName;
};

// A plex that belongs to a card, owns a list of channels and implements one
// protocol.
class KivDriver : public KivPlex {
public:
    KivDriver(const char* szName, KivCard* pca);

    // Appends a channel; channel i is the i-th one appended.
    void init(KivChannel* puc);
    KivChannel* pcn(int i) const;
    ChainIterator* startIterChannels(ChainIterator* pit);
    KivChannel* iterChannels(ChainIterator* pit);

    KivCard* pca() const { return _pca; }
    size_t sizeDataMax() const { return __SZ_DATA_MAX; }

    // Opens the driver: -1 when the card already has a current driver,
    // else the driver becomes current and the result is vinit's. The driver
    // stays current whatever vinit returns, until fini.
    int init();
    // Closes the driver: all buffers back to their pools (no signals), then
    // vfini, then the card is released.
    void fini();

    // The driver's i-th protocol, or null.
    virtual const KivProto* pup(int i) = 0;
    virtual int vinit();
    virtual void vfini();
    // Status text into pch of size i; the base writes an empty text.
    virtual char* print(char* pch, int i);
    virtual int interrupt(int iCtx) = 0;
    virtual int timer(int iCtx, const Time& tiNow) = 0;

protected:
    KivCard* _pca;
    ChainRaw _cnuc;
};

// ---------------------------------------------------------------------------
// Time source, signals, cards, environment

class KivTimerSched {
public:
    // The point in time ti after now.
    virtual Time tiNext(const Time& ti) = 0;
    virtual ~KivTimerSched();
};

class KivMsgSig {
public:
    // An up message is waiting on the channel.
    virtual void sigGet(int iCtx, KivChanKern* puc) = 0;
    // A down buffer of the channel is free again.
    virtual void sigPut(int iCtx, KivChanKern* puc) = 0;
    virtual ~KivMsgSig();
};

class KivCard {
public:
    explicit KivCard(KivTimerSched* pts);
    KivCard(const KivCard&) = delete;
    KivCard& operator=(const KivCard&) = delete;

    void initDriver(KivDriver* pud);
    // 0 and pud current when none is; -1 when one already is.
    int setDriver(KivDriver* pud);
    // 0 and none current when pud is the current one; -1 otherwise.
    int clrDriver(KivDriver* pud);
    KivDriver* pudCur() const { return _pudCur; }
    KivTimerSched* pts() const { return _pts; }
    Time tiNext(const Time& ti);
    ChainIterator* startIterDrivers(ChainIterator* pit);
    KivDriver* iterDrivers(ChainIterator* pit);

    // Nonzero when the interrupt was the card's.
    virtual int interrupt(int iCtx) = 0;
    virtual int timer(int iCtx, const Time& tiNow) = 0;
    // Status text into pch of size i; the base writes an empty text.
    virtual char* print(char* pch, int i);
    virtual ~KivCard();

protected:
    ChainRaw _cnud;
    KivDriver* _pudCur;
    KivTimerSched* _pts;
};

// The host seen from inside: time source and message signals.
class KivEnv : public KivTimerSched, public KivMsgSig {
public:
    void sigGet(int iCtx, KivChanKern* puc) override;
    void sigPut(int iCtx, KivChanKern* puc) override;
};

// Forwards to the host's table of plain callbacks (which must outlive it).
class KivEnvRed : public KivEnv {
public:
    explicit KivEnvRed(const KivEnvC* pueC) : _pueC(pueC) {}

    // The host's current time plus ti.
    Time tiNext(const Time& ti) override;
    void sigGet(int iCtx, KivChanKern* puc) override;
    void sigPut(int iCtx, KivChanKern* puc) override;

    const KivEnvC* pueC() const { return _pueC; }

protected:
    const KivEnvC* _pueC;
};

}  // namespace QVdepKiv100
