// The device calls (ibclr, ibtrg, ibloc, ibrsp, ibppc, ibpct) and the calls
// that any unit answers (ibln, ibrpp, ibstop, ibonl with 1).
//
// The addressed commands (SDC, GET, GTL) make the board talker and the
// device listener, send the command and then run the autopoll sweep, so a
// service request raised by the command is seen at once. ibrsp hands out
// the status bytes that autopoll queued, oldest first, before it polls the
// bus. Result pointers are checked before anything goes to the bus.
#include "ifis.h"

using namespace QVdepGpib100;

// ---------------------------------------------------------------------------
// Addressed device commands

StatusTriple IfDev::addressedCmd(uint8_t b) {
    if (readyCheck() || prepController()) {
        return refused();
    }
    IfBoard* pb = pib();
    BusCmdBuf cb(pb->busAddr());
    if (!cb.addrWrite(busAddr()) || !cb.addCmd(b)) {
        // An address out of range: nothing goes to the bus.
        return StatusTriple(unitStatus(ERR), EADR, ST_UNCHANGED);
    }
    BusClient* pc = pb->client();
    pb->setLastCmd(pc->cmd(cb.data(), cb.size(), time()));
    if (pc->isFail()) {
        return busFailure(ERR, true, ST_UNCHANGED);
    }
    AutoPoll(*pb, Time(), false);
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfDev::clr() { return addressedCmd(BC_SDC); }

StatusTriple IfDev::trg() { return addressedCmd(BC_GET); }

StatusTriple IfDev::loc() { return addressedCmd(BC_GTL); }

// ---------------------------------------------------------------------------
// Serial poll

StatusTriple IfDev::rsp(char* pb) {
    beginCall();
    if (pb == nullptr) {
        return badArg();
    }
    if (readyCheck()) {
        return refused();
    }
    if (!stbEmpty()) {
        *pb = static_cast<char>(stbFront());
        stbPop();
        return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
    }
    uint8_t stb = 0;
    switch (pib()->serialPoll(busAddr(), &stb, time())) {
    case IfBoard::POLL_OK: break;
    case IfBoard::POLL_ADDR: return StatusTriple(unitStatus(ERR), EADR, ST_UNCHANGED);
    case IfBoard::POLL_CMD: return busFailure(ERR, true, ST_UNCHANGED);
    case IfBoard::POLL_READ: return busFailure(ERR, false, ST_UNCHANGED);
    case IfBoard::POLL_COUNT:
        // A good read without exactly one byte is no status byte.
        return StatusTriple(unitStatus(ERR), EDVR, ST_UNCHANGED);
    case IfBoard::POLL_END:
        // The device gave its byte (its request is used up): the caller
        // gets it with the failure of ending serial-poll mode.
        *pb = static_cast<char>(stb);
        return busFailure(ERR, true, ST_UNCHANGED);
    }
    *pb = static_cast<char>(stb);
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Parallel-poll configuration and pass control

StatusTriple IfDev::ppc(int32_t v) {
    if (readyCheck()) {
        return refused();
    }
    if (v != 0 && (v < BC_PPE || v > 0x7E)) {
        return badArg();
    }
    IfBoard* pb = pib();
    BusCmdBuf cb(pb->busAddr());
    // 0 goes out as the byte 0.
    if (!cb.addrWrite(busAddr()) || !cb.addCmd(BC_PPC) || !cb.addCmd(static_cast<uint8_t>(v))) {
        return StatusTriple(unitStatus(ERR), EADR, ST_UNCHANGED);
    }
    if (!sendCmd(cb)) {
        return busFailure(ERR, true, ST_UNCHANGED);
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfDev::pct() {
    if (readyCheck()) {
        return refused();
    }
    BusCmdBuf cb(pib()->busAddr());
    if (!cb.addAddr(BC_MTA, busAddr()) || !cb.addCmd(BC_TCT)) {
        return StatusTriple(unitStatus(ERR), EADR, ST_UNCHANGED);
    }
    if (!sendCmd(cb)) {
        return busFailure(ERR, true, ST_UNCHANGED);
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Calls of any unit

StatusTriple IfUnit::ln(int32_t pa, int32_t sa, int16_t* pf) {
    beginCall();
    if (pf == nullptr) {
        return badArg();
    }
    if (readyCheck()) {
        return refused();
    }
    if (pa < 0 || pa > 30 || (sa != 0 && sa != ALL_SAD && (sa < BC_MSA || sa > 0x7E))) {
        return badArg();
    }
    // The unit itself talks, the address asked about listens: a listener
    // there holds NDAC once ATN is released.
    BusCmdBuf cb(busAddr());
    cb.addCmd(BC_UNL);
    if (!cb.addAddr(BC_MTA, busAddr())) {
        return StatusTriple(unitStatus(ERR), EADR, ST_UNCHANGED);
    }
    cb.addCmd(static_cast<uint8_t>(BC_MLA + pa));
    if (sa == ALL_SAD) {
        for (int32_t i = BC_MSA; i <= 0x7E; ++i) {
            cb.addCmd(static_cast<uint8_t>(i));
        }
    } else if (sa != 0) {
        cb.addCmd(static_cast<uint8_t>(sa));
    }
    if (prepController()) {
        return refused();
    }
    IfBoard* pb = pib();
    BusClient* pc = pb->client();
    pb->setLastCmd(pc->cmd(cb.data(), cb.size(), time()));
    if (pc->isFail()) {
        return busFailure(ERR, false, ST_UNCHANGED);
    }
    uint32_t fLinec = 0;
    uint32_t fLines = 0;
    if (pc->gts().isFail() || pc->linec(&fLinec).isFail() || pc->lines(&fLines).isFail()) {
        return busFailure(ERR, false, ST_UNCHANGED);
    }
    if ((fLinec & L_NDAC) == 0) {
        return StatusTriple(unitStatus(ERR), ENEB, ST_UNCHANGED);
    }
    *pf = (fLines & L_NDAC) != 0 ? 1 : 0;
    return StatusTriple(unitStatus(CMPL), ST_UNCHANGED, static_cast<int32_t>(pb->lastCmd()));
}

StatusTriple IfUnit::rpp(char* pb) {
    beginCall();
    if (pb == nullptr) {
        return badArg();
    }
    if (readyCheck()) {
        return refused();
    }
    BusClient* pc = boardClient();
    // The response byte goes to the result whatever the outcome: the
    // answer's byte, or 0 when none came.
    uint8_t ppr = 0;
    pc->rpp(&ppr);
    *pb = static_cast<char>(ppr);
    if (pc->isFail()) {
        return busFailure(ERR, false, ST_UNCHANGED);
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfUnit::stop() {
    if (notConnected()) {
        return refused();
    }
    if (isBusy()) {
        clearBusy();
        if (pid() != nullptr) {
            return StatusTriple(unitStatus(ERR), EABO, ST_UNCHANGED);
        }
        return StatusTriple(unitStatus(0) | ERR | CMPL, EABO, ST_UNCHANGED);
    }
    return StatusTriple(unitStatus(CMPL), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfUnit::onl() {
    if (pid() == nullptr) {
        IfBoard* pb = pib();
        BusClient* pc = pb->client();
        if (pc != nullptr && pc->isOpen()) {
            pc->close();
        }
        pb->clear(UF_REN);
    }
    return StatusTriple(CMPL, 0, 0);
}
