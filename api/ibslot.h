// The board slots and the device table of the API library, and the lookups
// that turn a unit descriptor into a unit.
//
// A slot per board number 0 to 7 owns the board's bus client and its board
// unit while the board is open. A board opens on the first lookup of its
// plain number, on ibfindA of its name (which takes a reference, handed
// out as a board descriptor) or of a device name on it, and through ibdev;
// it stays open while a reference is held or a device entry is bound to it,
// and closes on ibonl(..., 0) when nothing holds it any more (or at
// unload).
//
// The device table holds the 1023 device units, entry i named by the
// device descriptor 0x7000 | i: entries 0 to 63 are those of the device
// records found by name, ibdev hands out entries from 32 upward.
#pragma once

#include <cstdint>

#include "gu_c.h"
#include "ibstatus.h"
#include "ifis.h"

class BoardSlot {
public:
    BoardSlot() = default;
    BoardSlot(const BoardSlot&) = delete;
    BoardSlot& operator=(const BoardSlot&) = delete;
    // At unload: the board unit, then its client.
    ~BoardSlot() { close(); }

    // The board unit; null while the slot is closed.
    IfBoard* board() const { return _pib; }
    BusClient* client() const { return _pClient; }
    int32_t refs() const { return _cRefs; }

    void addRef() { ++_cRefs; }
    // One reference less, never below 0: a board descriptor taken offline
    // more often than it was found must not keep the slot in use.
    void release() {
        if (_cRefs > 0) {
            --_cRefs;
        }
    }
    // Open, and a device entry is bound to the board or a reference held.
    bool inUse() const { return _pib != nullptr && (!_pib->devs().empty() || _cRefs != 0); }
    // Destroys the board unit, then the client (which closes its channel
    // files without bus traffic); nothing when the slot is closed.
    void close();

private:
    friend IfBoard* OpenBoardClient(BoardSlot& slot, const char* szDevice);

    BusClient* _pClient = nullptr;
    IfBoard* _pib = nullptr;
    int32_t _cRefs = 0;
};

// The process-wide slots and device table (defined with the library's
// other process-wide objects, in their construction order).
extern BoardSlot gSlots[MAX_IF];
extern IfDev gDevs[MAX_DEV];

// The slot's board, opening the slot when it is closed: a bus client for
// szDevice, the board unit on it, both given the call log. Null when the
// client cannot be made; the slot stays closed then.
IfBoard* OpenBoardClient(BoardSlot& slot, const char* szDevice);

// Board iIf (0 to 7), opened if needed; with fRef a reference is counted
// on its slot, whether or not it opened. Null when it cannot be opened.
IfBoard* ibmakeN(int iIf, bool fRef);

// The lookups of the exports. BoardFromUd: a plain board number opens its
// board (without a reference); a board descriptor finds the board of an
// open slot only. DevFromUd: the entry of a device descriptor, bound or
// not. UnitFromUd: the board, else the device.
IfBoard* BoardFromUd(int ud);
IfDev* DevFromUd(int ud);
IfUnit* UnitFromUd(int ud);
