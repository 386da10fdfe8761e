// The legacy board's bus operations: each legacy call as command-byte
// sequences and data transfers of the bus client. A failed step ends the
// call with its mapped error; the steps after it are skipped (a failed
// addressing means no data transfer).
#include <istream>
#include <ostream>

#include "tvboard.h"

using namespace QVdepGpib100;
using QVdepKiv100::Time;

namespace {

// IFC pulse of an initialisation and of TvAbortio.
const Time c_tiIfc(0, 100000);

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

uint32_t TvBoard::send(const BusCmdBuf& cb) { return _pbc->cmd(cb.data(), cb.size(), _slotBoard.time); }

// An interface code needs no addressing, since the board itself takes the data. A device code is
// addressed for a read with primary code mod 100, plus the secondary only when sec is 0 to 31; for
// example, 712 with sec 40 addresses 12 with no secondary.
int TvBoard::addressRead(uint16_t addr, uint16_t sec) {
    if (isInterfaceCode(addr))
        return TVE_OK;
    // For example, 650 (below 700) and 745 (45 above 30) are neither kind of code and give 16.
    if (!isDeviceCode(addr))
        return TVE_INVALID;
    BusCmdBuf cb(_pbc->ownAddr());
    cb.addrRead(deviceAddr(addr, sec));
    // The byte count is not used; mapped() reads the client's failure state instead.
    send(cb);
    return mapped();
}

int TvBoard::addressWrite(uint16_t addr, uint16_t sec) {
    if (isInterfaceCode(addr))
        return TVE_OK;
    if (!isDeviceCode(addr))
        return TVE_INVALID;
    BusCmdBuf cb(_pbc->ownAddr());
    cb.addrWrite(deviceAddr(addr, sec));
    send(cb);
    return mapped();
}

// This is the body of localLockout, unlisten, untalk and unconfigure.
int TvBoard::sendCommandByte(uint8_t b) {
    if (!isInit())
        return TVE_NOBOARD;
    BusCmdBuf cb(_pbc->ownAddr());
    cb.addCmd(b);
    send(cb);
    return mapped();
}

// ---------------------------------------------------------------------------
// Interface and device commands

int TvBoard::abort() {
    if (!isInit())
        return TVE_NOBOARD;
    // A board that is not system controller cannot pulse IFC, so abort gives 0 and does nothing.
    if (!_pbc->fSc())
        return TVE_OK;
    _pbc->ifc(c_tiIfc);
    return mapped();
}

int TvBoard::clear(uint16_t addr) {
    if (!isInit())
        return TVE_NOBOARD;
    BusCmdBuf cb(_pbc->ownAddr());
    // Here success is judged by the byte count: if no byte was sent, the client's state is mapped;
    // any count above zero gives 0.
    if (isInterfaceCode(addr)) {
        cb.addCmd(BC_DCL);
        if (send(cb) == 0)
            return mapBusError();
        return TVE_OK;
    }
    // Unlike the data calls, which give 16, clear gives 2 for a code that is neither a device nor
    // the interface.
    if (!isDeviceCode(addr))
        return TVE_ADDRESS;
    cb.addrWrite(deviceAddr(addr));
    cb.addCmd(BC_SDC);
    send(cb);
    return mapped();
}

int TvBoard::addressOne(uint8_t bcBase, uint16_t addr, uint16_t sec) {
    if (!isInit())
        return TVE_NOBOARD;
    // An interface code, or any code that is not a device, sends nothing and gives 0.
    if (!isDeviceCode(addr))
        return TVE_OK;
    BusCmdBuf cb(_pbc->ownAddr());
    cb.addAddr(bcBase, deviceAddr(addr, sec));
    send(cb);
    return mapped();
}

int TvBoard::listenAddress(uint16_t addr, uint16_t sec) { return addressOne(BC_MLA, addr, sec); }

int TvBoard::talkAddress(uint16_t addr, uint16_t sec) { return addressOne(BC_MTA, addr, sec); }

int TvBoard::local(uint16_t addr) {
    if (!isInit())
        return TVE_NOBOARD;
    // For the interface code, REN is released for the whole bus instead of sending GTL to one
    // device.
    if (isInterfaceCode(addr)) {
        _pbc->ren(false);
        return mapped();
    }
    if (!isDeviceCode(addr))
        return TVE_INVALID;
    BusCmdBuf cb(_pbc->ownAddr());
    cb.addrWrite(deviceAddr(addr));
    cb.addCmd(BC_GTL);
    send(cb);
    return mapped();
}

int TvBoard::myStatus(uint16_t stb) {
    if (!isInit())
        return TVE_NOBOARD;
    GpibSta req;
    // The MSS flag follows bit 0x40 of stb: 0x41 sets it, 0x01 does not.
    req.iStb(stb).fMss((stb & 0x40) != 0);
    _pbc->sta(req);
    return mapped();
}

int TvBoard::outputCommands(const char* sz) {
    if (!isInit())
        return TVE_NOBOARD;
    // The length is counted up to the terminating zero. The client's status is not checked, so any
    // call after initialisation gives 0.
    uint32_t c = 0;
    while (sz[c] != '\0')
        ++c;
    _pbc->cmd(sz, c, _slotBoard.time);
    return TVE_OK;
}

int TvBoard::outputCommandByte(uint16_t b) {
    if (!isInit())
        return TVE_NOBOARD;
    // Only the low byte goes out; for example, 0x13F sends 0x3F.
    const uint8_t by = static_cast<uint8_t>(b & 0xFF);
    _pbc->cmd(&by, 1, _slotBoard.time);
    return TVE_OK;
}

int TvBoard::ppDisable(uint16_t addr) {
    if (!isInit())
        return TVE_NOBOARD;
    // For an interface code nothing is addressed, and PPC with PPD follow on their own.
    if (int e = addressWrite(addr))
        return e;
    BusCmdBuf cb(_pbc->ownAddr());
    cb.addCmd(BC_PPC);
    cb.addCmd(BC_PPD);
    send(cb);
    return mapped();
}

int TvBoard::ppEnable(uint16_t addr, uint16_t config) {
    if (!isInit())
        return TVE_NOBOARD;
    if (int e = addressWrite(addr))
        return e;
    BusCmdBuf cb(_pbc->ownAddr());
    cb.addCmd(BC_PPC);
    // The low four bits of config are added to PPE; for example, config 0x1B sends BC_PPE + 0x0B.
    cb.addCmd(static_cast<uint8_t>(BC_PPE + (config & 0xF)));
    send(cb);
    return mapped();
}

int TvBoard::remote(uint16_t addr) {
    if (!isInit())
        return TVE_NOBOARD;
    // REN is asserted before any addressing. A code that is not a device stops after REN with 0; a
    // device is then addressed as listener.
    if (!_pbc->fSc())
        return TVE_NSC;
    _pbc->ren(true);
    if (_pbc->isFail())
        return mapBusError();
    if (!isDeviceCode(addr))
        return TVE_OK;
    BusCmdBuf cb(_pbc->ownAddr());
    cb.addrWrite(deviceAddr(addr));
    send(cb);
    return mapped();
}

int TvBoard::resume() {
    if (!isInit())
        return TVE_NOBOARD;
    _pbc->gts();
    return mapped();
}

int TvBoard::trigger(uint16_t addr) {
    if (!isInit())
        return TVE_NOBOARD;
    BusCmdBuf cb(_pbc->ownAddr());
    // A device is addressed first. An interface code sends GET alone, and any other code gives 2.
    if (isDeviceCode(addr))
        cb.addrWrite(deviceAddr(addr));
    else if (!isInterfaceCode(addr))
        return TVE_ADDRESS;
    cb.addCmd(BC_GET);
    send(cb);
    return mapped();
}

// ---------------------------------------------------------------------------
// Serial poll

int TvBoard::endSerialPoll(bool fDevice, int e) {
    // A broken channel gets no further bytes. Otherwise SPD (and UNT after a device) is sent, its
    // result is ignored, and the first error is kept.
    if (e == TVE_BROKEN)
        return e;
    const uint8_t mpb[] = {BC_SPD, BC_UNT};
    _pbc->cmd(mpb, fDevice ? 2 : 1, _slotBoard.time);
    return e;
}

int TvBoard::serialPoll(uint16_t addr, uint32_t* pStb) {
    if (!isInit())
        return TVE_NOBOARD;
    const bool fDevice = isDeviceCode(addr);
    if (!fDevice && !isInterfaceCode(addr))
        return TVE_INVALID;
    BusCmdBuf cb(_pbc->ownAddr());
    // The board addresses itself as listener so that it receives the status byte; the device's
    // talk address follows SPE.
    if (fDevice)
        cb.addrSelfListen();
    // iSpe is SPE's position in the buffer. Since send returns the bytes sent, k > iSpe means SPE
    // went out and must be undone; for the interface code iSpe is 0, so any byte sent counts.
    const uint32_t iSpe = cb.size();
    cb.addCmd(BC_SPE);
    if (fDevice)
        cb.addAddr(BC_MTA, deviceAddr(addr));
    const uint32_t k = send(cb);
    if (_pbc->isFail()) {
        // Once SPE went out the bus is in serial-poll mode.
        const int e = mapBusError();
        return k > iSpe ? endSerialPoll(fDevice, e) : e;
    }

    uint8_t b = 0;
    // One byte is read with no terminator, using the current slot's time-out.
    const uint32_t n = _pbc->rd(&b, 1, currentSlot().time, GpibTermIn(), nullptr);
    if (_pbc->isFail())
        return endSerialPoll(fDevice, mapBusError());
    if (n == 0) {
        // The read ended without a byte: no status byte to give.
        *pStb = 0;
        return endSerialPoll(fDevice, TVE_TMO);
    }
    *pStb = b;

    // On the success path the same buffer is reused to leave serial-poll mode.
    cb.clear();
    cb.addCmd(BC_SPD);
    if (fDevice)
        cb.addCmd(BC_UNT);
    send(cb);
    return mapped();
}

// ---------------------------------------------------------------------------
// Data transfers

int TvBoard::enterByte(uint16_t addr, uint16_t sec, uint32_t* pWord) {
    if (!isInit())
        return TVE_NOBOARD;
    if (int e = addressRead(addr, sec))
        return e;
    // currentSlot is looked up after addressRead, so a configured device's own time-out and
    // terminators apply.
    const TvDevSlot& s = currentSlot();
    uint8_t b = 0;
    // chEnd stays a space unless the client reports an end condition. For example, 0x0A ending on
    // EOS gives 0x800A.
    char chEnd = ' ';
    const uint32_t n = _pbc->rd(&b, 1, s.time, s.termIn, &chEnd);
    if (_pbc->isFail())
        return mapBusError();
    if (n == 0) {
        // The read ended without a byte: report it as a time-out.
        *pWord = 0;
        return TVE_TMO;
    }
    *pWord = b | (chEnd != ' ' ? 0x8000u : 0u);
    return TVE_OK;
}

int TvBoard::enter(uint16_t addr, uint16_t sec, void* pb, uint32_t* pc) {
    if (!isInit())
        return TVE_NOBOARD;
    if (int e = addressRead(addr, sec))
        return e;
    const TvDevSlot& s = currentSlot();
    const uint32_t n = *pc;
    char chEnd = ' ';
    *pc = _pbc->rd(pb, n, s.time, s.termIn, &chEnd);
    if (_pbc->isFail())
        return mapBusError();
    // 13 is returned only when the room was filled without an end condition: room 100, 100 bytes
    // read and no end gives 13. A read with no room gives 0.
    if (n != 0 && *pc == n && chEnd == ' ')
        return TVE_FULL;
    return TVE_OK;
}

int TvBoard::enterFile(uint16_t addr, uint16_t sec, std::ostream& os) {
    if (!isInit())
        return TVE_NOBOARD;
    if (!os)
        return TVE_FILE;
    if (int e = addressRead(addr, sec))
        return e;
    char mpch[C_CHUNK];
    // Chunks are read until a short chunk or an end condition. For example, 1300 bytes ending with
    // END arrive as 512, 512 and 276. A full 512-byte chunk that ends with END also stops.
    for (;;) {
        const TvDevSlot& s = currentSlot();
        char chEnd = ' ';
        const uint32_t n = _pbc->rd(mpch, C_CHUNK, s.time, s.termIn, &chEnd);
        // What arrived goes to the file, even when the read then failed.
        if (n != 0)
            os.write(mpch, n);
        if (_pbc->isFail())
            return mapBusError();
        if (!os)
            return TVE_FILE;
        if (n != C_CHUNK || chEnd != ' ')
            return TVE_OK;
    }
}

int TvBoard::outputByte(uint16_t addr, uint16_t sec, uint32_t word) {
    if (!isInit())
        return TVE_NOBOARD;
    if (int e = addressWrite(addr, sec))
        return e;
    const TvDevSlot& s = currentSlot();
    const uint8_t b = static_cast<uint8_t>(word & 0xFF);
    // With 0x8000 set, the slot's byte is appended (when appFlag is set) and its END setting is
    // used; for example, 0x800D. Without it, the byte is sent with no tail and a default
    // GpibTermOut.
    if (word & 0x8000) {
        const uint8_t bTail = static_cast<uint8_t>(s.app);
        _pbc->wrtWithTail(&b, 1, &bTail, s.appFlag ? 1 : 0, s.time, &s.termOut);
    } else {
        const GpibTermOut toNone;
        _pbc->wrtWithTail(&b, 1, nullptr, 0, s.time, &toNone);
    }
    return mapped();
}

int TvBoard::output(uint16_t addr, uint16_t sec, const void* pb, uint32_t* pc) {
    if (!isInit())
        return TVE_NOBOARD;
    if (int e = addressWrite(addr, sec))
        return e;
    const TvDevSlot& s = currentSlot();
    const uint8_t bTail = static_cast<uint8_t>(s.app);
    *pc = _pbc->wrtWithTail(pb, *pc, &bTail, s.appFlag ? 1 : 0, s.time, &s.termOut);
    return mapped();
}

int TvBoard::outputFile(uint16_t addr, uint16_t sec, std::istream& is) {
    if (!isInit())
        return TVE_NOBOARD;
    // A file that did not open sends nothing, not even the terminator.
    if (!is)
        return TVE_FILE;
    if (int e = addressWrite(addr, sec))
        return e;
    char mpch[C_CHUNK];
    const GpibTermOut toNone;
    for (;;) {
        // After a short read the stream has failed, so peek gives EOF and the chunk is last. A
        // file of exactly 1024 bytes ends on the second full chunk; an empty file sends only the
        // terminator.
        is.read(mpch, C_CHUNK);
        const std::streamsize n = is.gcount();
        // Whether a byte is left after these; a read error is no end.
        const bool fLast = is.peek() == std::istream::traits_type::eof();
        if (is.bad() || n < 0)
            return TVE_FILE;
        const TvDevSlot& s = currentSlot();
        const uint32_t c = static_cast<uint32_t>(n);
        if (fLast) {
            const uint8_t bTail = static_cast<uint8_t>(s.app);
            _pbc->wrtWithTail(mpch, c, &bTail, s.appFlag ? 1 : 0, s.time, &s.termOut);
        } else {
            // Chunks before the last carry no appended byte and no END.
            _pbc->wrt(mpch, c, s.time, &toNone);
        }
        if (_pbc->isFail())
            return mapBusError();
        if (fLast)
            return TVE_OK;
    }
}
