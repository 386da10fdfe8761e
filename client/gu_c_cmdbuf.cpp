// The command-byte buffer and its addressing sequences.
#include "gu_c.h"

// canput(1) requires size + 1 < 40, so the buffer holds at most 39 bytes.
bool BusCmdBuf::put(uint8_t b) {
    if (!canput(1))
        return false;
    *_pch++ = b;
    return true;
}

// base + primary and, with a secondary, its MSA; the room was checked.
bool BusCmdBuf::putAddr(uint8_t base, const BusAddr& a) {
    // The results of put are ignored because every caller checked the room for both bytes
    // beforehand.
    put(static_cast<uint8_t>(base + a.pa));
    if (a.hasSa())
        put(static_cast<uint8_t>(BC_MSA + a.sa));
    return true;
}

bool BusCmdBuf::addrRead(const BusAddr& talker) {
    // Five bytes is the worst case: UNL plus two addresses, each with a secondary.
    if (!canput(5) || !_own.isValid() || !talker.isValid())
        return false;
    put(BC_UNL);
    putAddr(BC_MLA, _own);
    return putAddr(BC_MTA, talker);
}

bool BusCmdBuf::addrSelfListen() {
    if (!canput(3) || !_own.isValid())
        return false;
    put(BC_UNL);
    return putAddr(BC_MLA, _own);
}

bool BusCmdBuf::addrWrite(const BusAddr& listener) {
    // The room and both addresses are checked before anything is written, so a refused call leaves
    // the buffer unchanged.
    if (!canput(5) || !_own.isValid() || !listener.isValid())
        return false;
    putAddr(BC_MTA, _own);
    put(BC_UNL);
    return putAddr(BC_MLA, listener);
}

bool BusCmdBuf::addListener(const BusAddr& listener) {
    // Two bytes are needed for a listener with a secondary; one without a secondary is still
    // refused with only one byte free.
    if (!canput(2) || !listener.isValid())
        return false;
    return putAddr(BC_MLA, listener);
}

bool BusCmdBuf::addCmd(uint8_t b) { return put(b); }

bool BusCmdBuf::addAddr(uint8_t base, const BusAddr& a) {
    if (!canput(2) || !a.isValid())
        return false;
    return putAddr(base, a);
}
