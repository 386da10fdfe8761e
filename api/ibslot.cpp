// Board slots, the lookups of unit descriptors, and the exports that hand
// out and take back descriptors: ibfindA (with its halves ibfindN and
// ibfindDevN), ibdev and ibonl.
#include "ibslot.h"

#include <ostream>

#include "callline.h"
#include "nigpib.h"
#include "qvassert.h"

namespace {

const char SZ_UNIT[] = "nigpib";

// The bus client's device of each board: the kernel factory ("kernel:") and
// the local device of the kernel driver.
const char* const c_mpszDevice[MAX_IF] = {
    "kernel:\\\\.\\QVGPIB_LCL_0", "kernel:\\\\.\\QVGPIB_LCL_1", "kernel:\\\\.\\QVGPIB_LCL_2",
    "kernel:\\\\.\\QVGPIB_LCL_3", "kernel:\\\\.\\QVGPIB_LCL_4", "kernel:\\\\.\\QVGPIB_LCL_5",
    "kernel:\\\\.\\QVGPIB_LCL_6", "kernel:\\\\.\\QVGPIB_LCL_7",
};

// The first device entry ibdev hands out.
constexpr int I_DEV_FIRST = 32;

IfDev* pid(int i) { return &gDevs[i]; }

int published(int32_t ibsta, int32_t iberr) { return SetStatus(StatusTriple(ibsta, iberr, ST_UNCHANGED)); }

// Board n with a reference: its board descriptor, or -1 when it cannot be
// opened.
int ibfindN(int n, const ConfigRecord& /*record*/) {
    logLine(callline::findN, n);
    if (ibmakeN(n, true) == nullptr) {
        published(ERR, EDVR);
        return -1;
    }
    published(0, 0);
    return boardUd(n);
}

// Device entry i of record: bound to the record's board the first time,
// with the record's primary address and EOS word; found again unchanged.
int ibfindDevN(int i, const ConfigRecord& record) {
    logLine(callline::findDevN, i);
    IfBoard* pib = BoardFromUd(record.board());
    if (pib == nullptr) {
        published(ERR, ENEB);
        return -1;
    }
    IfDev* pd = pid(i);
    if (pd->pib() == nullptr) {
        pd->bind(pib, record.board());
        // The record's settings as the unit's own calls apply them; a
        // refused setting leaves the entry's value.
        pd->pad(record.pad());
        pd->eos(static_cast<uint32_t>(record.eos()));
    }
    const int ud = deviceUd(i);
    logLine(callline::foundUd, ud);
    published(0, 0);
    return ud;
}

}  // namespace

// ---------------------------------------------------------------------------
// BoardSlot

void BoardSlot::close() {
    if (_pib == nullptr) {
        return;
    }
    delete _pib;
    delete _pClient;
    _pib = nullptr;
    _pClient = nullptr;
}

IfBoard* OpenBoardClient(BoardSlot& slot, const char* szDevice) {
    if (slot._pib != nullptr) {
        return slot._pib;
    }
    std::ostream* pos = LogStream();
    BusClientCreator bcc(szDevice);
    if (pos) {
        *pos << static_cast<const QVdepHivro100::Failables&>(bcc) << "\n";
    }
    if (bcc.isFail()) {
        return nullptr;
    }
    slot._pClient = bcc.release();
    slot._pib = new IfBoard(slot._pClient);
    // Without logging the stream is null and neither writes a line.
    slot._pib->attachLog(pos);
    slot._cRefs = 0;
    return slot._pib;
}

IfBoard* ibmakeN(int iIf, bool fRef) {
    QV_ASSERT(iIf < MAX_IF, SZ_UNIT);
    BoardSlot& slot = gSlots[iIf];
    IfBoard* pib = OpenBoardClient(slot, c_mpszDevice[iIf]);
    if (fRef) {
        slot.addRef();
    }
    logLine(callline::makeN, iIf, pib);
    return pib;
}

// ---------------------------------------------------------------------------
// Lookups

IfBoard* BoardFromUd(int ud) {
    const UdRef ref = decodeUd(ud);
    switch (ref.kind) {
    case UdRef::BOARD_NUMBER: return ibmakeN(ref.index, false);
    case UdRef::BOARD: return gSlots[ref.index].board();
    default: return nullptr;
    }
}

IfDev* DevFromUd(int ud) {
    const UdRef ref = decodeUd(ud);
    return ref.kind == UdRef::DEVICE ? pid(ref.index) : nullptr;
}

IfUnit* UnitFromUd(int ud) {
    if (IfBoard* pib = BoardFromUd(ud)) {
        return pib;
    }
    return DevFromUd(ud);
}

// ---------------------------------------------------------------------------
// Exports

int WINAPI ibfindA(const char* szName) {
    logLine(callline::findA, szName);
    // A null name is an unknown name: nothing reads through it.
    if (szName != nullptr) {
        if (const ConfigRecord* pr = gDeviceNames.findBoard(szName)) {
            return ibfindN(pr->index(), *pr);
        }
        if (const ConfigRecord* pr = gDeviceNames.findDev(szName)) {
            return ibfindDevN(pr->index(), *pr);
        }
    }
    published(ERR, EDVR);
    return -1;
}

int WINAPI ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    logLine(callline::dev, pad);
    IfBoard* pib = BoardFromUd(board);
    if (pib == nullptr) {
        published(ERR, ENEB);
        return -1;
    }
    int i = I_DEV_FIRST;
    while (i < MAX_DEV && pid(i)->pib() != nullptr) {
        ++i;
    }
    if (i == MAX_DEV) {
        published(ERR, EDVR);
        return -1;
    }
    IfDev* pd = pid(i);
    pd->bind(pib, decodeUd(board).index);
    // An address the unit refuses (primary or secondary) gives no device:
    // the entry goes back to the free ones instead of keeping an address it
    // never took, which would name another device than the caller's.
    const auto refused = [](const StatusTriple& st) { return (st.ibsta & ERR) != 0 && st.iberr == EARG; };
    if (refused(pd->pad(pad)) || refused(pd->sad(sad))) {
        pd->unbind();
        published(ERR, EARG);
        return -1;
    }
    // The other settings as the unit's calls apply them; one refused keeps
    // the entry's value, and the device is handed out all the same.
    pd->tmo(tmo);
    pd->eot(eot);
    pd->eos(static_cast<uint32_t>(eos));
    const int ud = deviceUd(i);
    logLine(callline::devHandle, ud);
    published(CMPL, 0);
    return ud;
}

int WINAPI ibonl(int ud, int v) {
    logLine(callline::onl, ud, v);
    if (v != 0) {
        IfUnit* pu = UnitFromUd(ud);
        return pu ? SetStatus(pu->onl()) : published(ERR, EDVR);
    }
    const UdRef ref = decodeUd(ud);
    if (ref.kind == UdRef::BOARD_NUMBER || ref.kind == UdRef::BOARD) {
        BoardSlot& slot = gSlots[ref.index];
        if (ref.kind == UdRef::BOARD) {
            slot.release();
        }
        if (!slot.inUse()) {
            logLine(callline::finiBoard, ref.index);
            slot.close();
        }
        return SetStatus(StatusTriple());
    }
    if (ref.kind == UdRef::DEVICE && pid(ref.index)->pib() != nullptr) {
        const int i = ref.index;
        QV_ASSERT(pid(i)->iib() != -1, SZ_UNIT);
        BoardSlot& slot = gSlots[pid(i)->iib()];
        pid(i)->unbind();
        if (!slot.inUse()) {
            slot.close();
        }
        return SetStatus(StatusTriple());
    }
    return published(ERR, EDVR);
}
