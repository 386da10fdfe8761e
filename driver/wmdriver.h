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
WM_ANY_IRQL void wmPrint(ULONG uLevel, const WmDriver* pwd, const char* szFmt, ...);

// ---------------------------------------------------------------------------
// Entry points

extern "C" WM_PASSIVE NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT pdrvo, PUNICODE_STRING pusRegPath);
WM_PASSIVE NTSTATUS wmDriverEntry(WmDriver* pwd, PDRIVER_OBJECT pdrvo, PUNICODE_STRING pusRegPath);
WM_PASSIVE VOID NTAPI wmDriverUnload(PDRIVER_OBJECT pdrvo);
WM_PASSIVE NTSTATUS vwmAddDevice(WmDriver* pwd, PDRIVER_OBJECT pdrvo, PDEVICE_OBJECT pdoPhys);
WM_PASSIVE const KivAdapt* cardType(WmDriver* pwd, PDEVICE_OBJECT pdoPhys);
WM_PASSIVE CardInfo* cardSlot(WmDriver* pwd, PDEVICE_OBJECT pdoPhys);

// The device and link names of slot n.
struct DeviceNames {
    char _szBase[80];
    UNICODE_STRING _usDevice;
    UNICODE_STRING _usLink;
};
WM_PASSIVE NTSTATUS makeDeviceNames(DeviceNames* pdn, const char* szPrefix, int n);
WM_PASSIVE void freeDeviceNames(DeviceNames* pdn);

WM_PASSIVE NTSTATUS NTAPI vwmPnp(PDEVICE_OBJECT pdo, PIRP pirp);
WM_PASSIVE NTSTATUS NTAPI vwmCreate(PDEVICE_OBJECT pdo, PIRP pirp);
WM_PASSIVE NTSTATUS NTAPI vwmClose(PDEVICE_OBJECT pdo, PIRP pirp);
WM_PASSIVE NTSTATUS NTAPI vwmCleanup(PDEVICE_OBJECT pdo, PIRP pirp);
WM_PASSIVE NTSTATUS NTAPI vwmIoctl(PDEVICE_OBJECT pdo, PIRP pirp);
WM_PASSIVE NTSTATUS NTAPI vwmRead(PDEVICE_OBJECT pdo, PIRP pirp);

WM_PASSIVE NTSTATUS forwardIrpSync(PDEVICE_OBJECT pdoLower, PIRP pirp);
WM_IRQL_MAX(DISPATCH_LEVEL) NTSTATUS completeIrp(PIRP pirp, NTSTATUS st, ULONG_PTR uInfo);
WM_ANY_IRQL const char* pnpMinorName(UCHAR uMinor);

// ---------------------------------------------------------------------------
// Buffer mappings

class WmMdl {
public:
    WmMdl() : _pmdl(nullptr), _pch(nullptr), _pchUser(nullptr), _cb(0), _fLocked(0) {}
    WmMdl(const WmMdl&) = delete;
    WmMdl& operator=(const WmMdl&) = delete;

    // A null address or a length of 0 maps nothing; false on failure.
    WM_PASSIVE bool map(void* pv, ULONG cb, KPROCESSOR_MODE mode, LOCK_OPERATION op);
    // The span from _pchBase to _pchLimBuf, shorter than 64 KiB; the
    // descriptor is read once.
    WM_PASSIVE bool mapBuf(const KivMemStruct* pms, KPROCESSOR_MODE mode, LOCK_OPERATION op);
    // All mapped bytes into pv; false when there are more than cbCap.
    WM_ANY_IRQL bool copyOut(void* pv, ULONG cbCap, ULONG* pcb);
    // cb bytes into the mapped buffer, and the descriptor's data limit.
    WM_ANY_IRQL bool copyIn(const void* pv, ULONG cb, KivMemStruct* pms);
    // The descriptor's data limit after cb bytes: from the caller's address
    // of the buffer as it was mapped, whatever the descriptor (in the
    // caller's memory) holds by now.
    WM_ANY_IRQL void setLimit(ULONG cb, KivMemStruct* pms) const { pms->_pchLimDat = _pchUser + cb; }
    WM_IRQL_MAX(DISPATCH_LEVEL) void unmap();

    const Failable& fa() const { return _fa; }
    char* pch() const { return _pch; }
    ULONG cb() const { return _cb; }
    PMDL pmdl() const { return _pmdl; }

private:
    Failable _fa;
    PMDL _pmdl;
    char* _pch;      // system address
    char* _pchUser;  // the caller's address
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

    WM_PASSIVE WmChan();
    WmChan(const WmChan&) = delete;
    WmChan& operator=(const WmChan&) = delete;
    WM_PASSIVE virtual ~WmChan();

    // Carries out the attached request; true when it finished at once.
    WM_PASSIVE virtual bool start() = 0;

    WM_PASSIVE void bind(Card* pca, int iDriver, int iChan);
    WM_ANY_IRQL void open();
    WM_ANY_IRQL void close();
    // Takes pirp into the empty request slot; false when it is not empty.
    WM_PASSIVE bool attachIrp(PIRP pirp);
    // Unmaps everything and gives the held request back; a channel that
    // holds none stops the system.
    WM_IRQL_MAX(DISPATCH_LEVEL) PIRP detachIrp(const char* szFile, ULONG uLine);
    // The caller's block of cb bytes, in pointer width.
    WM_PASSIVE void widenArgs(ULONG cb);
    // The up descriptors back into a block of the other width.
    WM_ANY_IRQL void narrowArgs();

    bool isIdle() const { return _cGuard == 0; }
    WM_ANY_IRQL void raiseGuard();
    WM_ANY_IRQL void lowerGuard();

    ULONG _fReq;
    volatile LONG _cGuard;
    ULONG _uGuardLine;  // high 16 bits: line of the last give-back
    WmMdl _mdlArgs;
    WmMdl _mpmdl[WM_BUF_COUNT];
    PIRP volatile _pIrp;
    ULONG _cOpen;
    UCHAR _fRead;
    Card* _pca;
    LONG _iDriver;
    LONG _iChan;
    NTSTATUS _status;
    ULONG_PTR _mpuWide[12];      // the block of another width, widened
    QVdepKiv100::KivIoc* _pioc;  // the block in use: _mpuWide or the caller's
    ULONG _cbIoc;                // size of the caller's block
};

// ---------------------------------------------------------------------------
// Cards

struct CardIter {
    ULONG iDriver;
    ULONG iChanOfDriver;
};

class Card {
public:
    WM_PASSIVE Card(WmDriver* pwd, CardInfo* pci, PDEVICE_OBJECT pdo);
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    WM_PASSIVE virtual WmChan* open(CardIter it) = 0;
    WM_PASSIVE virtual void close(WmChan* pch) = 0;
    WM_PASSIVE virtual int print(char* pch, int cch) = 0;
    WM_PASSIVE virtual NTSTATUS pnpStartDevice(PDEVICE_OBJECT pdo, PIRP pirp) = 0;
    WM_PASSIVE virtual NTSTATUS pnpStopDevice(PDEVICE_OBJECT pdo, PIRP pirp) = 0;
    WM_PASSIVE virtual ~Card();
    // At removal, after the stop: ends held requests, finishes the open
    // driver and frees the card's memory; true when no file is open.
    WM_PASSIVE virtual bool release() = 0;

    // The hold that a request (or a deferred call) keeps on the card while
    // it runs, so that the removal can wait for it: a bus card's remove
    // lock. lockIo fails with STATUS_DELETE_PENDING once the removal has
    // begun; unlockIo gives the hold back (pvTag: the request or the DPC).
    // The USB adapter keeps no hold: its requests run to their end against
    // a lower driver that fails them once the adapter is gone, and nothing
    // they use goes before the last close.
    WM_IRQL_MAX(DISPATCH_LEVEL) virtual NTSTATUS lockIo(PVOID) { return STATUS_SUCCESS; }
    WM_IRQL_MAX(DISPATCH_LEVEL) virtual void unlockIo(PVOID) {}
    // At removal, before the stop, with the removal request's own hold:
    // refuses new work, ends the held requests, gives the hold back and
    // waits until no request or deferred call holds the card any more.
    WM_PASSIVE virtual void quiesce(PIRP pirp) { unlockIo(pirp); }
    // Completes a request that holds the card and gives its hold back.
    WM_IRQL_MAX(DISPATCH_LEVEL) NTSTATUS endIo(PIRP pirp, NTSTATUS st, ULONG_PTR uInfo);

    // The walk over the (driver, channel) pairs of the module.
    CardIter startIter() const { return CardIter{0, 0}; }
    WM_ANY_IRQL bool isIterEnd(const CardIter& it) const;
    WM_ANY_IRQL void iterNext(CardIter* pit) const;
    WM_ANY_IRQL bool isValid(const CardIter& it) const;

    WM_ANY_IRQL int openFirst(CardIter it);
    WM_ANY_IRQL int openNext(CardIter it);
    WM_ANY_IRQL void closeChannel(CardIter it);
    WM_ANY_IRQL const KivProto* curProto() const;
    // The slot's driver key name as narrow text.
    WM_ANY_IRQL void keyText(char szKey[CCH_DRIVER_KEY]) const;
    bool isDriver() const { return _iDriver != -1; }
    bool isRemoved() const { return _fRemoved != 0; }

    bool isIdle() const { return _cGuard == 0; }
    WM_ANY_IRQL void raiseGuard();
    WM_ANY_IRQL void lowerGuard();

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
WM_ANY_IRQL void cardPrint(ULONG uLevel, Card* pca, const char* szFmt, ...);

class CardBus;

// A channel of a bus card: one request at a time between the caller's
// buffers and a bus-core channel.
class WmChanBus : public WmChan {
public:
    enum { S_IDLE = 0, S_PUTDOWN = 1, S_GETUP = 2, S_DONE = 3 };

    WmChanBus() : _sm(S_IDLE), _pud(nullptr), _pcn(nullptr) {}

    WM_PASSIVE bool start() override;
    WM_PASSIVE void bindKiv(KivDriver* pud, KivChanKern* pcn, Card* pca, int iDriver, int iChan);

    // Ends the request with st (state S_DONE unless idle).
    WM_ANY_IRQL void endWith(NTSTATUS st);

    SmM _sm;
    KivDriver* _pud;
    KivChanKern* _pcn;
};

WM_DIRQL bool syncStart(WmChanBus* pch);
WM_DIRQL void proceed(WmChanBus* pch, int iCtx);
WM_DIRQL bool finishIfDone(WmChanBus* pch);

// The interrupt-driven bus cards (PCI, ISA, PC/104, PCMCIA).
class CardBus : public Card {
public:
    enum { C_MEM = 64, C_CHAN = 16 };

    WM_PASSIVE CardBus(WmDriver* pwd, CardInfo* pci, PDEVICE_OBJECT pdo);
    WM_PASSIVE ~CardBus() override;

    WM_PASSIVE WmChan* open(CardIter it) override;
    WM_PASSIVE void close(WmChan* pch) override;
    WM_PASSIVE int print(char* pch, int cch) override;
    WM_PASSIVE NTSTATUS pnpStartDevice(PDEVICE_OBJECT pdo, PIRP pirp) override;
    WM_PASSIVE NTSTATUS pnpStopDevice(PDEVICE_OBJECT pdo, PIRP pirp) override;
    WM_PASSIVE bool release() override;
    WM_IRQL_MAX(DISPATCH_LEVEL) NTSTATUS lockIo(PVOID pvTag) override;
    WM_IRQL_MAX(DISPATCH_LEVEL) void unlockIo(PVOID pvTag) override;
    WM_PASSIVE void quiesce(PIRP pirp) override;

    WmChanBus* chan(ULONG iDriver, ULONG iChan) { return &_mpch[iDriver * 4 + iChan]; }
    WM_DIRQL bool anyDone();
    WM_PASSIVE void freeBlocks();
    // Timer off, interrupt disconnected, then the deferred calls out of the
    // queue and none still running: no service routine can queue one again.
    WM_PASSIVE void stopRunTime();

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
    IO_REMOVE_LOCK _rl;
};

WM_PASSIVE NTSTATUS startKivCard(CardBus* pca);
WM_IRQL_MAX(DISPATCH_LEVEL) void startTimer(CardBus* pca);
WM_IRQL_MAX(DISPATCH_LEVEL) void stopTimer(CardBus* pca);
WM_DISPATCH VOID NTAPI timerDpc(PKDPC pdpc, PVOID pvCard, PVOID, PVOID);
WM_DIRQL bool timer(CardBus* pca);
WM_DIRQL BOOLEAN NTAPI intr(PKINTERRUPT pintr, PVOID pvCard);
WM_DISPATCH VOID NTAPI dpcForIsr(PKDPC pdpc, PDEVICE_OBJECT pdo, PIRP pirp, PVOID pvCard);
WM_DISPATCH VOID NTAPI cancelIrp(PDEVICE_OBJECT pdo, PIRP pirp);

// The environment callbacks shared by all bus cards.
extern const KivEnvC g_wmEnv;
WM_ANY_IRQL void wmtime(KivTimespec* pts);
WM_DIRQL void wmcanget(int iCtx, void* phChan);
WM_DIRQL void wmcanput(int iCtx, void* phChan);

// The card in a device extension.
WM_ANY_IRQL inline Card* cardOf(PDEVICE_OBJECT pdo) { return static_cast<Card*>(pdo->DeviceExtension); }
