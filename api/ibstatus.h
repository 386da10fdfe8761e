// The status of every unit operation and the descriptors that name units.
//
// A unit operation returns a StatusTriple (ibsta, iberr, ibcnt, ibcntl);
// the export layer publishes it to the application's status variables.
// The ibsta bits and iberr codes carry the published NI-488.2 values, since
// applications compare them with their own copies of those constants.
//
// Unit descriptors: a board descriptor is 0x7800 | n (board n, 0 to 7), a
// device descriptor 0x7000 | i (entry i of the device table, 0 to 1022);
// only the low 15 bits take part in the tests and the index is the low 11
// bits. A plain board number 0 to 7 also denotes board n (and, unlike a
// board descriptor, opens the board when it is not open yet). Every other
// value denotes nothing.
#pragma once

#include <cstdint>

// ibsta bits.
enum IbstaBit : int32_t {
    ERR = 0x8000,   // the call failed; iberr holds the reason
    TIMO = 0x4000,  // the operation ended by its time-out
    END = 0x2000,   // a read ended with EOI or the end-of-string character
    SRQI = 0x1000,  // SRQ is asserted (board)
    RQS = 0x0800,   // the device has a queued status byte
    CMPL = 0x0100,  // the operation is complete
    LOK = 0x0080,   // remote lockout
    REM = 0x0040,   // remote state
    CIC = 0x0020,   // the board is controller in charge
    ATN = 0x0010,   // ATN is asserted
    TACS = 0x0008,  // the board is addressed as talker
    LACS = 0x0004,  // the board is addressed as listener
    DTAS = 0x0002,  // device trigger state
    DCAS = 0x0001,  // device clear state (a wait condition only)
};

// iberr codes.
enum IberrCode : int32_t {
    EDVR = 0,   // no such unit; no free device entry
    ECIC = 1,   // the board is not (or is, where it must not be) controller in charge
    ENOL = 2,   // no listener on the bus
    EADR = 3,   // addressing error
    EARG = 4,   // an argument out of range, an unknown option
    ESAC = 5,   // the board is not system controller
    EABO = 6,   // aborted (stopped, or timed out outside a command phase)
    ENEB = 7,   // the board cannot be opened or its interface failed
    EOIP = 10,  // an asynchronous operation of the board is still pending
    ECAP = 11,  // the library cannot do what the call asks (file transfers, notification)
    EBUS = 14,  // a time-out while command bytes were sent
    ESRQ = 16,  // SRQ stays asserted with no device requesting service
    ETAB = 20,  // a list or table overflowed
};

// iberr, ibcnt or ibcntl of a triple that leaves the published value as it was.
constexpr int32_t ST_UNCHANGED = -1;

struct StatusTriple {
    int32_t ibsta;
    int32_t iberr;   // ST_UNCHANGED: unchanged
    int32_t ibcnt;   // ST_UNCHANGED: unchanged (together with ibcntl)
    int32_t ibcntl;  // the same count as a 32-bit long

    // The unchanged triple: no status bits, nothing else changed.
    constexpr StatusTriple() : ibsta(0), iberr(ST_UNCHANGED), ibcnt(ST_UNCHANGED), ibcntl(ST_UNCHANGED) {}
    // Status bits, error code and count; the count goes into both counts.
    constexpr StatusTriple(int32_t sta, int32_t err, int32_t cnt)
        : ibsta(sta), iberr(err), ibcnt(cnt), ibcntl(cnt) {}

    friend constexpr bool operator==(const StatusTriple&, const StatusTriple&) = default;
};

// ---------------------------------------------------------------- descriptors

constexpr int MAX_IF = 8;      // boards 0 to 7
constexpr int MAX_DEV = 1023;  // device entries 0 to 1022
constexpr int32_t UD_KIND_MASK = 0x7800;
constexpr int32_t UD_BOARD = 0x7800;
constexpr int32_t UD_DEVICE = 0x7000;
constexpr int32_t UD_INDEX_MASK = 0x7FF;

constexpr int32_t boardUd(int n) { return UD_BOARD | n; }
constexpr int32_t deviceUd(int i) { return UD_DEVICE | i; }
constexpr int udIndex(int32_t ud) { return ud & UD_INDEX_MASK; }

constexpr bool isBoardUd(int32_t ud) { return (ud & UD_KIND_MASK) == UD_BOARD && udIndex(ud) < MAX_IF; }
constexpr bool isDeviceUd(int32_t ud) { return (ud & UD_KIND_MASK) == UD_DEVICE && udIndex(ud) < MAX_DEV; }
constexpr bool isBoardNumber(int32_t ud) { return ud >= 0 && ud < MAX_IF; }

// What a descriptor denotes: the kind and the board number or entry index.
struct UdRef {
    enum Kind { NONE, BOARD_NUMBER, BOARD, DEVICE } kind;
    int index;  // board 0 to 7, entry 0 to 1022; -1 for NONE
    friend constexpr bool operator==(const UdRef&, const UdRef&) = default;
};

constexpr UdRef decodeUd(int32_t ud) {
    if (isBoardNumber(ud)) {
        return {UdRef::BOARD_NUMBER, ud};
    }
    if (isBoardUd(ud)) {
        return {UdRef::BOARD, udIndex(ud)};
    }
    if (isDeviceUd(ud)) {
        return {UdRef::DEVICE, udIndex(ud)};
    }
    return {UdRef::NONE, -1};
}
