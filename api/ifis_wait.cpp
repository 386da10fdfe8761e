// How the library learns of service requests, and ibwait.
//
// No thread polls in the background: AutoPoll, a serial-poll sweep of one
// board, runs inline after every addressed device command, at the start of
// every device wait, and as the means of a device wait for RQS. It queues
// the status byte of every device that requested service; the queue makes
// the device report RQS until ibrsp takes the byte.
//
// The chip latches SRQI once per rising SRQ line, so a sweep cannot learn
// from the latch alone that a second device still requests service after
// the first one was polled: once a sweep has seen SRQI it goes on polling
// while the SRQ line stays asserted (read from the line register where the
// card senses SRQ; where it cannot, every remaining device is polled once).
// Otherwise the second request would never raise SRQI again and be lost.
//
// The device wait waits only for RQS and collects a waiting asynchronous
// result; the board wait turns its mask into one bus wait request.
#include <ostream>

#include "ifis.h"

using namespace QVdepGpib100;
using QVdepKiv100::Time;

namespace {

// Code 0's time: the longest wait there is.
const Time c_tiForever(129600, 0);

// The ibsta bits a device wait accepts.
constexpr int32_t c_devWaitMask = TIMO | END | RQS | CMPL;

// The bus status flag that each ibsta bit of a board wait stands for.
const struct {
    int32_t bit;
    uint32_t fBus;
} s_mpWait[] = {
    {LOK, F_LOK}, {REM, F_REM},   {CIC, F_CIC},   {ATN, F_ATN},   {TACS, F_TA},
    {LACS, F_LA}, {SRQI, E_SRQI}, {DTAS, E_DTAS}, {DCAS, E_DCAS},
};

enum SrqE { SRQ_NONE, SRQ_ON, SRQ_FAIL };

// Whether a service request is pending before the next device is polled:
// the latched SRQI (waiting up to w for it), or, after the sweep has seen
// SRQI once, the SRQ line itself.
SrqE srqPending(BusClient& c, const Time& w, bool fSeen) {
    c.wait(E_SRQI, w, true);
    if (c.isFail() && !c.isErr(E_TMO)) {
        return SRQ_FAIL;
    }
    if ((c.fStat() & E_SRQI) != 0) {
        return SRQ_ON;
    }
    if (!fSeen) {
        return SRQ_NONE;
    }
    uint32_t fLinec = 0;
    if (c.linec(&fLinec).isFail()) {
        return SRQ_FAIL;
    }
    if ((fLinec & L_SRQ) == 0) {
        // The card cannot tell: poll the device in case it requests.
        return SRQ_ON;
    }
    uint32_t fLines = 0;
    if (c.lines(&fLines).isFail()) {
        return SRQ_FAIL;
    }
    return (fLines & L_SRQ) != 0 ? SRQ_ON : SRQ_NONE;
}

}  // namespace

void AutoPoll(IfBoard& board, const Time& t, bool clearStuck) {
    if (clearStuck) {
        board.clear(UF_SRQSTUCK);
    }
    if (board.none(UF_AUTOPOLL) || board.test(UF_SRQSTUCK)) {
        return;
    }
    BusClient* pc = board.client();
    if (pc == nullptr) {
        return;
    }
    std::ostream* pos = board.logStream();
    if (pos != nullptr) {
        *pos << "autopoll " << board.devs().size() << '\n';
    }
    int cFound = 0;
    bool fSeen = false;
    Time w = t;
    for (IfDev* pid : board.devs()) {
        if (pos != nullptr) {
            *pos << "autopoll try " << pid->pad() << '\n';
        }
        const SrqE eSrq = srqPending(*pc, w, fSeen);
        if (eSrq != SRQ_ON) {
            return;
        }
        fSeen = true;
        w = Time();
        // The byte is taken (and logged) as soon as it was read: a failure
        // to end serial-poll mode afterwards keeps it queued.
        const auto onByte = [&](uint8_t stb) {
            if (pos != nullptr) {
                // The stream stays in hexadecimal: the lines that follow
                // write their numbers in the base the last output set.
                *pos << "autopoll poll " << std::dec << pid->pad() << ' ' << std::hex << unsigned(stb)
                     << '\n';
            }
            if ((stb & 0x40) != 0) {
                pid->stbPush(stb);
                ++cFound;
            }
        };
        uint8_t stb = 0;
        if (board.serialPoll(pid->busAddr(), &stb, board.time(), onByte) != IfBoard::POLL_OK) {
            return;
        }
    }
    if (cFound == 0) {
        board.set(UF_SRQSTUCK);
        if (pos != nullptr) {
            *pos << "autopoll SRQ stucked\n";
        }
    }
}

// ---------------------------------------------------------------------------
// Device wait

StatusTriple IfDev::wait(int32_t mask) {
    if (notConnected()) {
        return refused();
    }
    IfBoard* pb = pib();
    if ((mask & ~c_devWaitMask) != 0) {
        return StatusTriple(ERR, EARG, ST_UNCHANGED);
    }
    // A stored time-out stays until ibstop drops it.
    if (isBusy() && (asyncStatus().ibsta & TIMO) != 0) {
        return StatusTriple(TIMO, 0, 0);
    }
    AutoPoll(*pb, Time(), (mask & RQS) != 0);
    if ((mask & ~TIMO) == RQS && (unitStatus(0) & RQS) == 0) {
        AutoPoll(*pb, (mask & TIMO) != 0 ? time() : c_tiForever, true);
        if (pb->test(UF_SRQSTUCK)) {
            return StatusTriple(unitStatus(ERR), ESRQ, ST_UNCHANGED);
        }
        if ((unitStatus(0) & RQS) == 0) {
            return StatusTriple(unitStatus(TIMO), ST_UNCHANGED, ST_UNCHANGED);
        }
    }
    if (isBusy()) {
        // The stored result as it was, ERR included (also with ENOL).
        clearBusy();
        const StatusTriple s = asyncStatus();
        return StatusTriple(s.ibsta | unitStatus(0), s.iberr, s.ibcnt);
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Board wait

StatusTriple IfBoard::wait(int32_t mask) {
    if (notConnected()) {
        return refused();
    }
    BusClient* pc = _pClient;
    if ((mask & RQS) != 0) {
        return StatusTriple(ERR, EARG, ST_UNCHANGED);
    }
    if (isBusy()) {
        const StatusTriple s = asyncStatus();
        if ((s.ibsta & TIMO) != 0) {
            // A stored time-out stays until ibstop drops it.
            return StatusTriple(unitStatus(TIMO), ST_UNCHANGED, ST_UNCHANGED);
        }
        clearBusy();
        return StatusTriple(s.ibsta | CMPL, s.iberr, s.ibcnt);
    }
    uint32_t fBits = 0;
    for (const auto& m : s_mpWait) {
        if ((mask & m.bit) != 0) {
            fBits |= m.fBus;
        }
    }
    // Only a bus condition or the time-out can end a wait: a mask with
    // neither (0, ERR, CMPL, END) is answered at once, not after 36 hours.
    const bool fTmo = (mask & TIMO) != 0;
    Time tLimit;
    if (fTmo) {
        tLimit = time();
    } else if (fBits != 0) {
        tLimit = c_tiForever;
    }
    pc->wait(fBits, tLimit, !fTmo);
    if (pc->isFail() && !pc->isErr(E_TMO)) {
        return StatusTriple(unitStatus(ERR), ENEB, ST_UNCHANGED);
    }
    int32_t sta = unitStatus(CMPL);
    if (pc->isErr(E_TMO)) {
        sta |= TIMO;
    }
    return StatusTriple(sta, 0, ST_UNCHANGED);
}
