// The kernel driver for the bus cards: driver descriptor, card slots, the
// card objects that live in the device extensions, the channel objects that
// files are bound to, and the mappings of the callers' buffers.
//
// Everything here runs in the kernel: no exceptions, no RTTI, no allocation
// but the pool calls. Objects are built in place (device extension, card
// object) and never deleted through operator delete.
//
// The card and channel objects are plain structures: their data is public
// and the dispatch and run-time routines work on it directly; their methods
// carry behaviour only. A buffer mapping (WmMdl) is fully encapsulated.
#pragma once

#include "plat_kernel.h"

#include <new>

#include "failable.h"
#include "kivflat.h"
#include "kivioc.h"
#include "smm.h"
#include "wm_stop.h"

using QVdepHivro100::Failable;
using QVdepHivro100::SmM;
using QVdepKiv100::KivAdapt;
using QVdepKiv100::KivCard;
using QVdepKiv100::KivChanKern;
using QVdepKiv100::KivDriver;
using QVdepKiv100::KivEnvC;
using QVdepKiv100::KivMemInfo;
using QVdepKiv100::KivMemStruct;
using QVdepKiv100::KivMod;
using QVdepKiv100::KivProto;
using QVdepKiv100::KivTimespec;
using QVdepKiv100::RegionDesc;

// ---------------------------------------------------------------------------
// Driver descriptor and debug levels

enum : ULONG {
    WM_DBG_ERR = 0x1,      // errors and refusals; version and mask at entry
    WM_DBG_LIFE = 0x2,     // cards, add-device, PnP, opens and closes, start
    WM_DBG_CHAN = 0x4,     // channel state machine
    WM_DBG_INTR = 0x8,     // interrupt entry results
    WM_DBG_TPER = 0x10,    // timer period
    WM_DBG_TICK = 0x20,    // every timer tick
    WM_DBG_IRP = 0x40,     // request start, pending, completion, cancellation
    WM_DBG_USB = 0x80,     // USB transfers and firmware writes
    WM_DBG_SLOT = 0x100,   // card slots, card type, names
    WM_DBG_IOCTL = 0x200,  // I/O-control arguments and the protocol check
    WM_DBG_DEFAULT = 0x303,
};

struct WmDriver {
    const char* _szName;     // "vgpib"
    const char* _szVersion;  // "6.130  <build time> "
    const char* _szDevName;  // "QVGPIB_LCL"
    KivMod* _pum;
    const KivAdapt* const* _mppad;
    ULONG _fDebug;
};

// The one driver descriptor.
extern WmDriver g_wmDriver;

enum { MAX_CARD = 8, CCH_DRIVER_KEY = 160 };

// A card slot: a driver key name keeps its slot (and its number) for as
// long as the driver is loaded.
struct CardInfo {
    WCHAR _szKey[CCH_DRIVER_KEY];  // empty: the slot is free
    const KivAdapt* _pad;          // the card model the slot was first used with
};
extern CardInfo g_mpci[MAX_CARD];

// Debug output: printed when the level has a bit in common with the mask.
void wmPrint(ULONG uLevel, const WmDriver* pwd, const char* szFmt, ...);

// ---------------------------------------------------------------------------
// Entry points

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT pdrvo, PUNICODE_STRING pusRegPath);
NTSTATUS wmDriverEntry(WmDriver* pwd, PDRIVER_OBJECT pdrvo, PUNICODE_STRING pusRegPath);
VOID NTAPI wmDriverUnload(PDRIVER_OBJECT pdrvo);
NTSTATUS vwmAddDevice(WmDriver* pwd, PDRIVER_OBJECT pdrvo, PDEVICE_OBJECT pdoPhys);
const KivAdapt* cardType(WmDriver* pwd, PDEVICE_OBJECT pdoPhys);
CardInfo* cardSlot(WmDriver* pwd, PDEVICE_OBJECT pdoPhys);

// The device and link names of slot n.
struct DeviceNames {
    char _szBase[80];
    UNICODE_STRING _usDevice;
    UNICODE_STRING _usLink;
};
NTSTATUS makeDeviceNames(DeviceNames* pdn, const char* szPrefix, int n);
void freeDeviceNames(DeviceNames* pdn);

NTSTATUS NTAPI vwmPnp(PDEVICE_OBJECT pdo, PIRP pirp);
NTSTATUS NTAPI vwmCreate(PDEVICE_OBJECT pdo, PIRP pirp);
NTSTATUS NTAPI vwmClose(PDEVICE_OBJECT pdo, PIRP pirp);
NTSTATUS NTAPI vwmCleanup(PDEVICE_OBJECT pdo, PIRP pirp);
NTSTATUS NTAPI vwmIoctl(PDEVICE_OBJECT pdo, PIRP pirp);
NTSTATUS NTAPI vwmRead(PDEVICE_OBJECT pdo, PIRP pirp);

NTSTATUS forwardIrpSync(PDEVICE_OBJECT pdoLower, PIRP pirp);
NTSTATUS completeIrp(PIRP pirp, NTSTATUS st, ULONG_PTR uInfo);
const char* pnpMinorName(UCHAR uMinor);

// ---------------------------------------------------------------------------
// Buffer mappings

class WmMdl {
public:
    WmMdl() : _pmdl(nullptr), _pch(nullptr), _cb(0), _fLocked(0) {}
    WmMdl(const WmMdl&) = delete;
    WmMdl& operator=(const WmMdl&) = delete;

    // A null address or a length of 0 maps nothing; false on failure.
    bool map(void* pv, ULONG cb, KPROCESSOR_MODE mode, LOCK_OPERATION op);
    // The span from _pchBase to _pchLimBuf, shorter than 64 KiB.
    bool mapBuf(const KivMemStruct* pms, KPROCESSOR_MODE mode, LOCK_OPERATION op);
    // All mapped bytes into pv; false when there are more than cbCap.
    bool copyOut(void* pv, ULONG cbCap, ULONG* pcb);
    // cb bytes into the mapped buffer, and the descriptor's data limit.
    bool copyIn(const void* pv, ULONG cb, KivMemStruct* pms);
    void unmap();

    const Failable& fa() const { return _fa; }
    char* pch() const { return _pch; }
    ULONG cb() const { return _cb; }
    PMDL pmdl() const { return _pmdl; }

private:
    Failable _fa;
    PMDL _pmdl;
    char* _pch;      // system address
    ULONG _cb;
    UCHAR _fLocked;
};

// ---------------------------------------------------------------------------
// Channels

class Card;

enum { WM_BUF_CD = 0, WM_BUF_DD, WM_BUF_CU, WM_BUF_DU, WM_BUF_COUNT };

class WmChan {
public:
    enum : ULONG { F_PUT = 1, F_GET = 2 };

    WmChan();
    WmChan(const WmChan&) = delete;
    WmChan& operator=(const WmChan&) = delete;
    virtual ~WmChan();

    // Carries out the attached request; true when it finished at once.
    virtual bool start() = 0;

    void bind(Card* pca, int iDriver, int iChan);
    void open();
    void close();
    // Takes pirp into the empty request slot; false when it is not empty.
    bool attachIrp(PIRP pirp);
    // Unmaps everything and gives the held request back; a channel that
    // holds none stops the system.
    PIRP detachIrp(const char* szFile, ULONG uLine);
    // The caller's block of cb bytes, in pointer width.
    void widenArgs(ULONG cb);
    // The up descriptors back into a block of the other width.
    void narrowArgs();

    bool isIdle() const { return _cGuard == 0; }
    void raiseGuard();
    void lowerGuard();

    ULONG _fReq;
    volatile LONG _cGuard;
    ULONG _uGuardLine;       // high 16 bits: line of the last give-back
    WmMdl _mdlArgs;
    WmMdl _mpmdl[WM_BUF_COUNT];
    PIRP volatile _pIrp;
    ULONG _cOpen;
    UCHAR _fRead;
    Card* _pca;
    LONG _iDriver;
    LONG _iChan;
    NTSTATUS _status;
    ULONG_PTR _mpuWide[12];   // the block of another width, widened
    QVdepKiv100::KivIoc* _pioc;  // the block in use: _mpuWide or the caller's
    ULONG _cbIoc;             // size of the caller's block
};

// ---------------------------------------------------------------------------
// Cards

struct CardIter {
    ULONG iDriver;
    ULONG iChanOfDriver;
};

class Card {
public:
    Card(WmDriver* pwd, CardInfo* pci, PDEVICE_OBJECT pdo);
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    virtual WmChan* open(CardIter it) = 0;
    virtual void close(WmChan* pch) = 0;
    virtual int print(char* pch, int cch) = 0;
    virtual NTSTATUS pnpStartDevice(PDEVICE_OBJECT pdo, PIRP pirp) = 0;
    virtual NTSTATUS pnpStopDevice(PDEVICE_OBJECT pdo, PIRP pirp) = 0;
    virtual ~Card();
    // At removal, after the stop: ends held requests, finishes the open
    // driver and frees the card's memory; true when no file is open.
    virtual bool release() = 0;

    // The walk over the (driver, channel) pairs of the module.
    CardIter startIter() const { return CardIter{0, 0}; }
    bool isIterEnd(const CardIter& it) const;
    void iterNext(CardIter* pit) const;
    bool isValid(const CardIter& it) const;

    int openFirst(CardIter it);
    int openNext(CardIter it);
    void closeChannel(CardIter it);
    const KivProto* curProto() const;
    // The slot's driver key name as narrow text.
    void keyText(char szKey[CCH_DRIVER_KEY]) const;
    bool isDriver() const { return _iDriver != -1; }
    bool isRemoved() const { return _fRemoved != 0; }

    bool isIdle() const { return _cGuard == 0; }
    void raiseGuard();
    void lowerGuard();

    int iCard() const { return static_cast<int>(_pci - g_mpci); }

    Failable _fa;
    WmDriver* _pwd;
    volatile LONG _cGuard;
    ULONG _uGuard;
    CardInfo* _pci;
    LONG _eStarted;
    PDEVICE_OBJECT _pdo;
    PDEVICE_OBJECT _pdoLower;
    ULONG _fOpen;
    int _iDriver;
    LONG _fRemoved;
};

// Card-level debug print.
void cardPrint(ULONG uLevel, Card* pca, const char* szFmt, ...);

class CardBus;

// A channel of a bus card: one request at a time between the caller's
// buffers and a bus-core channel.
class WmChanBus : public WmChan {
public:
    enum { S_IDLE = 0, S_PUTDOWN = 1, S_GETUP = 2, S_DONE = 3 };

    WmChanBus() : _sm(S_IDLE), _pud(nullptr), _pcn(nullptr) {}

    bool start() override;
    void bindKiv(KivDriver* pud, KivChanKern* pcn, Card* pca, int iDriver, int iChan);

    // Ends the request with st (state S_DONE unless idle).
    void endWith(NTSTATUS st);

    SmM _sm;
    KivDriver* _pud;
    KivChanKern* _pcn;
};

bool syncStart(WmChanBus* pch);
void proceed(WmChanBus* pch, int iCtx);
bool finishIfDone(WmChanBus* pch);

// The interrupt-driven bus cards (PCI, ISA, PC/104, PCMCIA).
class CardBus : public Card {
public:
    enum { C_MEM = 64, C_CHAN = 16 };

    CardBus(WmDriver* pwd, CardInfo* pci, PDEVICE_OBJECT pdo);
    ~CardBus() override;

    WmChan* open(CardIter it) override;
    void close(WmChan* pch) override;
    int print(char* pch, int cch) override;
    NTSTATUS pnpStartDevice(PDEVICE_OBJECT pdo, PIRP pirp) override;
    NTSTATUS pnpStopDevice(PDEVICE_OBJECT pdo, PIRP pirp) override;
    bool release() override;

    WmChanBus* chan(ULONG iDriver, ULONG iChan) { return &_mpch[iDriver * 4 + iChan]; }
    bool anyDone();
    void freeBlocks();
    void stopTimerAndDpcs();

    PKINTERRUPT _pintr;
    ULONG _cintr;
    ULONG _ctimer;
    ULONG64 _ioBase;
    ULONG _ioLen;
    const RegionDesc* _prd;
    KDPC _dpcTimer;
    KTIMER _timer;
    KivMemInfo _mpmi[C_MEM];
    int _cmi;
    KivCard* _pkc;
    WmChanBus _mpch[C_CHAN];
};

NTSTATUS startKivCard(CardBus* pca);
void startTimer(CardBus* pca);
void stopTimer(CardBus* pca);
VOID NTAPI timerDpc(PKDPC pdpc, PVOID pvCard, PVOID, PVOID);
bool timer(CardBus* pca);
BOOLEAN NTAPI intr(PKINTERRUPT pintr, PVOID pvCard);
VOID NTAPI dpcForIsr(PKDPC pdpc, PDEVICE_OBJECT pdo, PIRP pirp, PVOID pvCard);
VOID NTAPI cancelIrp(PDEVICE_OBJECT pdo, PIRP pirp);

// The environment callbacks shared by all bus cards.
extern const KivEnvC g_wmEnv;
void wmtime(KivTimespec* pts);
void wmcanget(int iCtx, void* phChan);
void wmcanput(int iCtx, void* phChan);

// The card in a device extension.
inline Card* cardOf(PDEVICE_OBJECT pdo) { return static_cast<Card*>(pdo->DeviceExtension); }
