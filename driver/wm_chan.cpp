// Channel files: create, close, cleanup, the identification read and the
// I/O controls; the channel object and the mappings of the callers'
// buffers.
#include "wmdriver.h"
#include "wm_probe.h"

#define WM_UNIT "wm_chan"

using QVdepKiv100::KivIoc;

namespace {
const ULONG c_cbSigMax = 2048;
// Upper bound on the span a descriptor may give: mapBuf rejects spans of this size or more, so
// every mapped length is below 64 KiB and fits a ULONG.
const ULONG_PTR c_cbSpanMax = 0x10000;
}  // namespace

// ---------------------------------------------------------------------------
// WmMdl

bool WmMdl::map(void* pv, ULONG cb, KPROCESSOR_MODE mode, LOCK_OPERATION op) {
    // The user address is recorded even when nothing is mapped, so a null or empty buffer succeeds
    // and leaves the other fields as they were.
    _pchUser = static_cast<char*>(pv);
    if (pv == nullptr || cb == 0)
        return true;
    _pmdl = IoAllocateMdl(pv, cb, FALSE, FALSE, nullptr);
    if (_pmdl == nullptr) {
        _fa.setBad("IoAllocateMdl", 0);
        return false;
    }
    // Probing checks that a caller in this mode may access the range for the given operation, and
    // locks the pages so they stay resident while the system address is in use.
    NTSTATUS stEx = wmProbeAndLock(_pmdl, mode, op);
    if (stEx != STATUS_SUCCESS) {
        IoFreeMdl(_pmdl);
        _pmdl = nullptr;
        _fa.setBad("MmProbeAndLockPages", stEx);
        return false;
    }
    // Marked locked before the system mapping is tried, so the unmap on its failure also unlocks
    // the pages.
    _fLocked = 1;
    _pch = static_cast<char*>(MmGetSystemAddressForMdlSafe(_pmdl, NormalPagePriority));
    if (_pch == nullptr) {
        unmap();
        // Set after unmap, because unmap resets the failure record.
        _fa.setBad("MmGetSystemAddressForMdlSafe", 0);
        return false;
    }
    // copyOut and copyIn bound their copies by this count.
    _cb = MmGetMdlByteCount(_pmdl);
    return true;
}

// Maps the range a descriptor gives from _pchBase to _pchLimBuf; a null base succeeds with nothing
// mapped.
bool WmMdl::mapBuf(const KivMemStruct* pms, KPROCESSOR_MODE mode, LOCK_OPERATION op) {
    // The descriptor lies in the caller's memory: one read of it.
    char* pchBase = pms->_pchBase;
    char* pchLimBuf = pms->_pchLimBuf;
    _pchUser = pchBase;
    if (pchBase == nullptr)
        return true;
    ULONG_PTR uBase = reinterpret_cast<ULONG_PTR>(pchBase);
    ULONG_PTR uLim = reinterpret_cast<ULONG_PTR>(pchLimBuf);
    // Example: base 0x1000 and limit 0x1100 map 256 bytes, while a limit below the base or a span
    // of 0x10000 or more fails with the span recorded in the failure.
    if (uLim < uBase || uLim - uBase >= c_cbSpanMax) {
        _fa.setBad("span", static_cast<int>(uLim - uBase));
        return false;
    }
    return map(pchBase, static_cast<ULONG>(uLim - uBase), mode, op);
}

// Copies the whole mapped buffer or nothing: it fails when the mapped count exceeds cbCap, and
// otherwise reports the count copied through pcb.
bool WmMdl::copyOut(void* pv, ULONG cbCap, ULONG* pcb) {
    if (_cb > cbCap)
        return false;
    if (_cb != 0)
        memcpy(pv, _pch, _cb);
    *pcb = _cb;
    return true;
}

// Writes cb bytes into the mapped buffer, then passes cb and the descriptor to setLimit; a nonzero
// count needs a mapping and may not exceed the mapped count, while zero copies nothing and still
// reaches setLimit.
bool WmMdl::copyIn(const void* pv, ULONG cb, KivMemStruct* pms) {
    if (cb != 0 && _pch == nullptr)
        return false;
    if (cb > _cb)
        return false;
    if (cb != 0)
        memcpy(_pch, pv, cb);
    setLimit(cb, pms);
    return true;
}

// Unlocks only pages that were locked, frees the MDL and resets every field including the failure
// record, so the same WmMdl can be mapped again for the next request.
void WmMdl::unmap() {
    if (_pmdl != nullptr) {
        if (_fLocked)
            MmUnlockPages(_pmdl);
        IoFreeMdl(_pmdl);
    }
    _pmdl = nullptr;
    _fLocked = 0;
    _pch = nullptr;
    _pchUser = nullptr;
    _cb = 0;
    _fa = Failable();
}

// ---------------------------------------------------------------------------
// WmChan

WmChan::WmChan()
    : _fReq(0),
      _cGuard(0),
      _uGuardLine(0),
      _pIrp(nullptr),
      _cOpen(0),
      _fRead(0),
      _pca(nullptr),
      _iDriver(-1),
      _iChan(-1),
      _status(STATUS_SUCCESS),
      _mpuWide(),
      _pioc(nullptr),
      _cbIoc(0) {}

WmChan::~WmChan() = default;

void WmChan::bind(Card* pca, int iDriver, int iChan) {
    _pca = pca;
    _iDriver = iDriver;
    _iChan = iChan;
}

// Only the first opener arms _fRead; vwmRead toggles it, so after an open the first full-size read
// returns the identification text, the next returns zero bytes, and so on in turn.
void WmChan::open() {
    if (_cOpen == 0)
        _fRead = 1;
    ++_cOpen;
}

void WmChan::close() {
    cardPrint(WM_DBG_LIFE, _pca, "close, cOpen=%d", static_cast<int>(_cOpen));
    --_cOpen;
}

// The exchange succeeds only when no IRP is attached, so a channel serves one control request at a
// time and vwmIoctl refuses a second one.
bool WmChan::attachIrp(PIRP pirp) {
    WM_ASSERT(pirp != nullptr);
    _uGuardLine = 0;
    return InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&_pIrp), pirp, nullptr) ==
           nullptr;
}

// Releases every buffer mapped for the request before handing back the IRP, so nothing stays
// locked once it completes.
PIRP WmChan::detachIrp(const char* szFile, ULONG uLine) {
    _mdlArgs.unmap();
    for (WmMdl& m : _mpmdl)
        m.unmap();
    PIRP pirp =
        static_cast<PIRP>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&_pIrp), nullptr));
    if (pirp == nullptr)
        wmBugCheck(szFile, (uLine & 0xFFFF) | (_uGuardLine & 0xFFFF0000u));
    // The high half keeps the source line of the last detach; a detach with no IRP attached stops
    // the system with its own line in the low 16 bits and that earlier line in the high 16.
    _uGuardLine = (_uGuardLine & 0xFFFF) | (uLine << 16);
    return pirp;
}

// Records the block size for narrowArgs. A block of native size is used in place through the
// mapping; otherwise its 12 values are copied into _mpuWide, e.g. a 48-byte block gives w = 4, so
// each 4-byte value fills the start of a zeroed ULONG_PTR.
void WmChan::widenArgs(ULONG cb) {
    _cbIoc = cb;
    if (cb == sizeof(KivIoc)) {
        _pioc = reinterpret_cast<KivIoc*>(_mdlArgs.pch());
        return;
    }
    // A block of the other width: each value is zero-extended (a 32-bit
    // address of 2 GiB or more stays a user address) or cut to pointer width.
    ULONG w = cb / 12;
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(_mdlArgs.pch());
    // The copy length is the smaller of w and the pointer size, so a 96-byte block on a build with
    // 4-byte pointers keeps the first 4 bytes of each 8-byte value.
    for (int i = 0; i < 12; ++i) {
        ULONG_PTR u = 0;
        memcpy(&u, pb + i * w, w < sizeof u ? w : sizeof u);
        _mpuWide[i] = u;
    }
    _pioc = reinterpret_cast<KivIoc*>(_mpuWide);
}

// Writes the widened values back into the caller's block at its own width, only when widenArgs
// made a copy; the argument mapping is taken with modify access for this, and it must still be
// mapped, so this has to run before detachIrp.
void WmChan::narrowArgs() {
    if (_pioc != reinterpret_cast<KivIoc*>(_mpuWide))
        return;
    ULONG w = _cbIoc / 12;
    unsigned char* pb = reinterpret_cast<unsigned char*>(_mdlArgs.pch());
    for (int i = 0; i < 12; ++i)
        memcpy(pb + i * w, &_mpuWide[i], w < sizeof(ULONG_PTR) ? w : sizeof(ULONG_PTR));
}

// The guard marks the stretch in which vwmIoctl maps buffers: raise expects the count to go from 0
// to 1 and lower back to 0, so each exit after raiseGuard lowers it once.
void WmChan::raiseGuard() { WM_ASSERT(InterlockedIncrement(&_cGuard) == 1); }

void WmChan::lowerGuard() { WM_ASSERT(InterlockedDecrement(&_cGuard) == 0); }

// widenArgs reinterprets _mpuWide as a KivIoc, which holds only while the block is exactly 12
// pointer-sized values.
static_assert(sizeof(KivIoc) == sizeof(ULONG_PTR) * 12, "the widened block is a KivIoc");

// ---------------------------------------------------------------------------
// Create, close, cleanup

NTSTATUS NTAPI vwmCreate(PDEVICE_OBJECT pdo, PIRP pirp) {
    Card* pca = cardOf(pdo);
    // Every request holds the card while it runs: a removal waits for it.
    NTSTATUS stHold = pca->lockIo(pirp);
    // A refused hold completes the IRP directly with completeIrp; every later exit goes through
    // endIo instead.
    if (!NT_SUCCESS(stHold))
        return completeIrp(pirp, stHold, 0);
    PIO_STACK_LOCATION pios = IoGetCurrentIrpStackLocation(pirp);
    PFILE_OBJECT pfo = pios->FileObject;
    char sz[64];
    int cch = 0;
    USHORT cb = 0;
    // Copies at most 63 characters of the name into a terminated narrow string, each character of
    // 0x80 or above replaced by '?', for the print and the match.
    if (pfo != nullptr && pfo->FileName.Buffer != nullptr) {
        cb = pfo->FileName.Length;
        int cw = cb / static_cast<int>(sizeof(WCHAR));
        for (; cch < cw && cch < static_cast<int>(sizeof sz) - 1; ++cch) {
            WCHAR w = pfo->FileName.Buffer[cch];
            sz[cch] = w < 0x80 ? static_cast<char>(w) : '?';
        }
    }
    sz[cch] = '\0';
    cardPrint(WM_DBG_LIFE, pca, "vwmCreate(%d, %s)", static_cast<int>(cb), sz);
    // Only a name of exactly six characters opens a channel: characters 1 to 3 select the driver
    // and character 5 is the channel digit, while characters 0 and 4 are not examined.
    if (cb != 6 * sizeof(WCHAR) || cch != 6)
        return pca->endIo(pirp, STATUS_NO_SUCH_DEVICE, 0);
    const KivMod* pum = pca->_pwd->_pum;
    ULONG iDriver = 0;
    // Takes the first driver whose protocol name begins with those three characters; entries
    // without a protocol are skipped.
    for (; iDriver < pum->_cDriver; ++iDriver) {
        const KivProto* pup = pum->_puDd[iDriver]._pup;
        if (pup != nullptr && strncmp(pup->szName(), sz + 1, 3) == 0)
            break;
    }
    if (iDriver == pum->_cDriver) {
        cardPrint(WM_DBG_ERR, pca, "no driver for %s", sz + 1);
        return pca->endIo(pirp, STATUS_NO_SUCH_DEVICE, 0);
    }
    // A '3' in position 5 gives channel 3; when open returns null for the pair, the create is
    // refused.
    int iChan = sz[5] - '0';
    cardPrint(WM_DBG_LIFE, pca, "driver %d (%s) chan %d", static_cast<int>(iDriver),
              pum->_puDd[iDriver]._pup->szName(), iChan);
    WmChan* pch = pca->open(CardIter{iDriver, static_cast<ULONG>(iChan)});
    if (pch == nullptr) {
        cardPrint(WM_DBG_ERR, pca, "can't open %s", sz);
        return pca->endIo(pirp, STATUS_NO_SUCH_DEVICE, 0);
    }
    // The file object carries the channel from here on; close, read and ioctl recover it through
    // chanOf.
    pfo->FsContext = pch;
    cardPrint(WM_DBG_IOCTL, pca, "open: chan %d %d @ %p", static_cast<int>(iDriver), iChan,
              static_cast<void*>(pch));
    return pca->endIo(pirp, STATUS_SUCCESS, 0);
}

namespace {
// Null when the IRP has no file object or the file was never given a channel.
WM_ANY_IRQL WmChan* chanOf(PIRP pirp) {
    PFILE_OBJECT pfo = IoGetCurrentIrpStackLocation(pirp)->FileObject;
    return pfo != nullptr ? static_cast<WmChan*>(pfo->FsContext) : nullptr;
}
}  // namespace

// Completes without lockIo, so a close is never refused by the card's hold.
NTSTATUS NTAPI vwmClose(PDEVICE_OBJECT pdo, PIRP pirp) {
    Card* pca = cardOf(pdo);
    WmChan* pch = chanOf(pirp);
    cardPrint(WM_DBG_LIFE, pca, "close chan @ %p", static_cast<void*>(pch));
    if (pch != nullptr)
        pca->close(pch);
    return completeIrp(pirp, STATUS_SUCCESS, 0);
}

// Only logs whether an IRP is still attached to the channel; it neither detaches nor cancels it.
NTSTATUS NTAPI vwmCleanup(PDEVICE_OBJECT pdo, PIRP pirp) {
    WmChan* pch = chanOf(pirp);
    cardPrint(WM_DBG_LIFE, cardOf(pdo), "cleanup chan, irp=%p",
              static_cast<void*>(pch != nullptr ? pch->_pIrp : nullptr));
    return completeIrp(pirp, STATUS_SUCCESS, 0);
}

// ---------------------------------------------------------------------------
// Identification read

NTSTATUS NTAPI vwmRead(PDEVICE_OBJECT pdo, PIRP pirp) {
    Card* pca = cardOf(pdo);
    WmChan* pch = chanOf(pirp);
    WM_ASSERT(pch != nullptr && pch->_pca == pca);
    NTSTATUS stHold = pca->lockIo(pirp);
    if (!NT_SUCCESS(stHold))
        return completeIrp(pirp, stHold, 0);
    ULONG cb = IoGetCurrentIrpStackLocation(pirp)->Parameters.Read.Length;
    cardPrint(WM_DBG_LIFE, pca, "vwmRead(%d)", static_cast<int>(cb));
    // A buffer under 1024 bytes gets zero bytes and leaves _fRead untouched.
    if (cb < 1024)
        return pca->endIo(pirp, STATUS_SUCCESS, 0);
    pch->_fRead ^= 1;
    if (pch->_fRead != 0)
        return pca->endIo(pirp, STATUS_SUCCESS, 0);
    char* pchBuf = static_cast<char*>(pirp->AssociatedIrp.SystemBuffer);
    WmDriver* pwd = pca->_pwd;
    // A negative count from _snprintf counts as nothing written; the card's own text is then
    // appended after the prefix in the space left.
    int c = _snprintf(pchBuf, cb, "did=%s vers=%s ", pwd->_szName, pwd->_szVersion);
    if (c < 0)
        c = 0;
    c += pca->print(pchBuf + c, static_cast<int>(cb) - c);
    return pca->endIo(pirp, STATUS_SUCCESS, static_cast<ULONG_PTR>(c));
}

// ---------------------------------------------------------------------------
// I/O controls

namespace {

// Ends a control request: detachIrp unmaps every buffer and takes the IRP off the channel, then
// endIo completes it with st and no bytes; uLine is what a detach with no IRP reports.
WM_PASSIVE NTSTATUS giveBack(WmChan* pch, NTSTATUS st, ULONG uLine) {
    return pch->_pca->endIo(pch->detachIrp(WM_UNIT, uLine), st, 0);
}

// Logs the mapping failure, lowers the guard raised in vwmIoctl and ends the request with
// STATUS_INSUFFICIENT_RESOURCES.
WM_PASSIVE NTSTATUS mapFailed(WmChan* pch, const char* szName, const WmMdl& m, ULONG uLine) {
    cardPrint(WM_DBG_ERR, pch->_pca, "can't map %s (%s, %d)", szName, m.fa().szErr() ? m.fa().szErr() : "",
              m.fa().iErr());
    pch->lowerGuard();
    return giveBack(pch, STATUS_INSUFFICIENT_RESOURCES, uLine);
}

// Maps only the data-down buffer and copies up to c_cbSigMax bytes of it; the guard is lowered
// once on every path before the request ends.
WM_PASSIVE NTSTATUS protocolCheck(WmChan* pch, KPROCESSOR_MODE mode) {
    Card* pca = pch->_pca;
    cardPrint(WM_DBG_IOCTL, pca, "protocol check");
    WmMdl& m = pch->_mpmdl[WM_BUF_DD];
    if (!m.mapBuf(&pch->_pioc->_dd, mode, IoReadAccess))
        return mapFailed(pch, "data down", m, __LINE__);
    cardPrint(WM_DBG_IOCTL, pca, "csa:%d", static_cast<int>(m.cb()));
    char szSig[c_cbSigMax];
    ULONG cb = 0;
    if (!m.copyOut(szSig, sizeof szSig, &cb)) {
        cardPrint(WM_DBG_ERR, pca, "copyOut failed");
        pch->lowerGuard();
        return giveBack(pch, STATUS_INSUFFICIENT_RESOURCES, __LINE__);
    }
    cardPrint(WM_DBG_IOCTL, pca, "user protocol size:%d", static_cast<int>(cb));
    // Accepted only when the copy is nonempty, ends in a NUL, the card reports isDriver and
    // KivProto_match returns nonzero; e.g. a 9-byte buffer whose last byte is not zero fails
    // before any match.
    bool fOk = cb != 0 && szSig[cb - 1] == '\0' && pca->isDriver() &&
               KivProto_match(pca->curProto(), szSig, cb) != 0;
    pch->lowerGuard();
    if (!fOk) {
        cardPrint(WM_DBG_ERR, pca, "protocol error");
        return giveBack(pch, STATUS_INSUFFICIENT_RESOURCES, __LINE__);
    }
    return giveBack(pch, STATUS_SUCCESS, __LINE__);
}

}  // namespace

// Put and exchange map both down buffers for reading; get and exchange map both up buffers for
// writing; the protocol check maps only the data-down one.
NTSTATUS NTAPI vwmIoctl(PDEVICE_OBJECT pdo, PIRP pirp) {
    Card* pca = cardOf(pdo);
    WmChan* pch = chanOf(pirp);
    PIO_STACK_LOCATION pios = IoGetCurrentIrpStackLocation(pirp);
    ULONG uCode = pios->Parameters.DeviceIoControl.IoControlCode;
    ULONG cbIn = pios->Parameters.DeviceIoControl.InputBufferLength;
    ULONG cbOut = pios->Parameters.DeviceIoControl.OutputBufferLength;
    void* pvIn = pios->Parameters.DeviceIoControl.Type3InputBuffer;
    void* pvOut = pirp->UserBuffer;
    cardPrint(WM_DBG_IOCTL, pca, "vwmIoctl(%x, drv=%d chan=%d, puIn=%p, cIn=%u, puOut=%p, cOut=%u)", uCode,
              pch ? pch->_iDriver : -1, pch ? pch->_iChan : -1, pvIn, cbIn, pvOut, cbOut);
    cardPrint(WM_DBG_IOCTL, pca, "pIrp=%p, current MDL=%p", static_cast<void*>(pirp),
              static_cast<void*>(pirp->MdlAddress));
    // The request holds the card until it completes, held or not: a removal
    // waits for it, and one under way refuses it.
    NTSTATUS stHold = pca->lockIo(pirp);
    if (!NT_SUCCESS(stHold))
        return completeIrp(pirp, stHold, 0);
    // The block is one buffer, given as both input and output; a null block
    // would map as nothing and then be read.
    if (pvIn == nullptr || pvIn != pvOut || cbIn != cbOut ||
        (cbIn != QVdepKiv100::c_cbIoc32 && cbIn != QVdepKiv100::c_cbIoc64) || pch == nullptr) {
        // The size must be one of the two block widths, so widenArgs sees either the native layout
        // or the other one.
        cardPrint(WM_DBG_ERR, pca, "ioctl argument error, expected size=%d",
                  static_cast<int>(QVdepKiv100::c_cbIoc64));
        return pca->endIo(pirp, STATUS_NO_SUCH_DEVICE, 0);
    }
    if (uCode != QVdepKiv100::KIV_IOCTL_PROCHK && uCode != QVdepKiv100::KIV_IOCTL_PUT &&
        uCode != QVdepKiv100::KIV_IOCTL_GET && uCode != QVdepKiv100::KIV_IOCTL_XCH)
        return pca->endIo(pirp, STATUS_NO_SUCH_DEVICE, 0);
    // Checked after the hold is taken, so a request arriving during a removal ends with
    // STATUS_DELETE_PENDING.
    if (pca->isRemoved())
        return pca->endIo(pirp, STATUS_DELETE_PENDING, 0);
    // Fails while another request is attached to this channel.
    if (!pch->attachIrp(pirp))
        return pca->endIo(pirp, STATUS_NO_SUCH_DEVICE, 0);
    WM_ASSERT(pch->isIdle());
    pch->raiseGuard();
    KPROCESSOR_MODE mode = pirp->RequestorMode;
    // Modify access lets narrowArgs write widened values back into the caller's block.
    if (!pch->_mdlArgs.map(pvIn, cbIn, mode, IoModifyAccess))
        return mapFailed(pch, "ioctl argument", pch->_mdlArgs, __LINE__);
    // From here _pioc points at the block in place or at the widened copy, and the descriptors
    // below are read through it.
    pch->widenArgs(cbIn);
    if (uCode == QVdepKiv100::KIV_IOCTL_PROCHK)
        return protocolCheck(pch, mode);

    bool fPut = uCode == QVdepKiv100::KIV_IOCTL_PUT || uCode == QVdepKiv100::KIV_IOCTL_XCH;
    bool fGet = uCode == QVdepKiv100::KIV_IOCTL_GET || uCode == QVdepKiv100::KIV_IOCTL_XCH;
    // _fReq records which directions the transfer carries, for start to use.
    pch->_fReq = (fPut ? ULONG(WmChan::F_PUT) : 0u) | (fGet ? ULONG(WmChan::F_GET) : 0u);
    KivIoc* pioc = pch->_pioc;
    if (fPut) {
        cardPrint(WM_DBG_IOCTL, pca, "down");
        if (!pch->_mpmdl[WM_BUF_CD].mapBuf(&pioc->_cd, mode, IoReadAccess))
            return mapFailed(pch, "control down", pch->_mpmdl[WM_BUF_CD], __LINE__);
        if (!pch->_mpmdl[WM_BUF_DD].mapBuf(&pioc->_dd, mode, IoReadAccess))
            return mapFailed(pch, "data down", pch->_mpmdl[WM_BUF_DD], __LINE__);
    }
    if (fGet) {
        if (!pch->_mpmdl[WM_BUF_CU].mapBuf(&pioc->_cu, mode, IoModifyAccess))
            return mapFailed(pch, "control up", pch->_mpmdl[WM_BUF_CU], __LINE__);
        if (!pch->_mpmdl[WM_BUF_DU].mapBuf(&pioc->_du, mode, IoModifyAccess))
            return mapFailed(pch, "data up", pch->_mpmdl[WM_BUF_DU], __LINE__);
    }
    pch->lowerGuard();
    // Marked pending before start, because this routine returns STATUS_PENDING even when start
    // finishes at once; the channel's _status then becomes the completion status.
    IoMarkIrpPending(pirp);
    cardPrint(WM_DBG_IRP, pca, "startIrp");
    if (pch->start()) {
        cardPrint(WM_DBG_IRP, pca, "done");
        NTSTATUS st = pch->_status;
        pca->endIo(pch->detachIrp(WM_UNIT, __LINE__), st, 0);
    } else {
        // The IRP stays attached to the channel and is not completed here.
        cardPrint(WM_DBG_IRP, pca, "pend (%p)", static_cast<void*>(pirp));
    }
    return STATUS_PENDING;
}
