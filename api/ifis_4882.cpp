// The IEEE 488.2 multi-device routines (Send, Receive, FindLstn, AllSpoll
// and the rest) as methods of the board. Each checks its arguments before
// anything goes on the bus, converts its address words, chooses its time
// limit, calls the one client routine that carries out the sequence on the
// bus, and turns the outcome into ibsta, iberr and the count, writing the
// caller's results only on success.
//
// Time limits: a fixed 10 s for most routines, whatever the board's
// time-out; Send, Receive, RcvRespMsg and WaitSRQ use the board's own;
// FindLstn senses each listener for 1 ms.
#include <ostream>

#include "ifis.h"

using namespace QVdepGpib100;
using QVdepKiv100::Time;

namespace {

const Time c_ti10s(10, 0);
const Time c_tiNone(0, 0);
// How long FindLstn lets a listener answer before it reads the lines.
const Time c_tiSense(0, 1000000);

}  // namespace

// ---------------------------------------------------------------------------
// Address words and lists

bool isAddrWordValid(Addr4882_t w) { return (w & 0xFF) <= 30 && (w >> 8) <= 0x7F; }

// A null list returns fNullOk without touching l, so l stays empty for routines that then fall
// back to a universal bus command. Every word up to NOADDR is checked before any is converted, so
// l is filled only when the whole list is valid.
bool IfBoard::listArg(const Addr4882_t* pList, bool fNullOk, BusAddrList& l) const {
    if (pList == nullptr) {
        return fNullOk;
    }
    // The list must end with NOADDR. The terminator itself is not checked, and a list whose first
    // word is NOADDR passes.
    for (const Addr4882_t* p = pList; *p != NOADDR; ++p) {
        if (!isAddrWordValid(*p)) {
            return false;
        }
    }
    addrList(pList, l);
    return true;
}

// ---------------------------------------------------------------------------
// Sending

StatusTriple IfBoard::send(Addr4882_t a, const void* pb, uint32_t c, uint32_t eMode) {
    // Every routine here follows the same order. start() gets the result of the argument check,
    // and when it refuses, st already holds the status to hand back and nothing reaches the bus.
    // The client call comes next, and any client failure goes through failed().
    StatusTriple st;
    if (!start(isAddrWordValid(a) && bufferOk(pb, c), &st)) {
        return st;
    }
    // EndMode turns eMode into the tail string and the output termination that the client appends
    // after the data.
    const EndMode em(eMode);
    // n goes in as the requested length and comes back as the number of bytes sent. The caller
    // sees it as the count only on success.
    uint32_t n = c;
    // Send takes the board's own time-out from time(), not the fixed 10 s limit used by the list
    // routines.
    if (_pClient->send(busAddrFromWord(a), pb, &n, em._szTail, &em.termOut(), time()).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), 0, static_cast<int32_t>(n));
}

// A null list is refused here (fNullOk false), so SendList always names its listeners explicitly.
StatusTriple IfBoard::sendList(const Addr4882_t* pList, const void* pb, uint32_t c, uint32_t eMode) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, false, l) && bufferOk(pb, c), &st)) {
        return st;
    }
    const EndMode em(eMode);
    uint32_t n = c;
    if (_pClient->sendList(l, pb, &n, em._szTail, &em.termOut(), c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), 0, static_cast<int32_t>(n));
}

StatusTriple IfBoard::sendDataBytes(const void* pb, uint32_t c, uint32_t eMode) {
    StatusTriple st;
    if (!start(bufferOk(pb, c), &st)) {
        return st;
    }
    const EndMode em(eMode);
    uint32_t n = c;
    if (_pClient->sendDataBytes(pb, &n, em._szTail, &em.termOut(), c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), 0, static_cast<int32_t>(n));
}

// Commands go out without an EndMode, so no tail or end termination is added to them.
StatusTriple IfBoard::sendCmds(const void* pb, uint32_t c) {
    StatusTriple st;
    if (!start(bufferOk(pb, c), &st)) {
        return st;
    }
    uint32_t n = c;
    if (_pClient->sendCmds(pb, &n, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), 0, static_cast<int32_t>(n));
}

// ST_UNCHANGED in the error and count slots leaves the caller's previous iberr and count as they
// were. Only ibsta is refreshed.
StatusTriple IfBoard::sendSetup(const Addr4882_t* pList) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, false, l), &st)) {
        return st;
    }
    if (_pClient->sendSetup(l, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Receiving

GpibTermIn IfBoard::termInFrom(int32_t termination) {
    // STOPend leaves no EOS character set. Any other value uses only its low byte as the single
    // EOS character, so termination 0x10A gives chEos 0x0A.
    GpibTermIn ti;
    if (termination != STOPend) {
        ti.cEos(1).chEos(0, static_cast<unsigned char>(termination & 0xFF));
    }
    return ti;
}

// A null pa selects RcvRespMsg, which reads without addressing a talker. Neither client call's
// return is checked in place; failure is read afterwards from _pClient->isFail().
StatusTriple IfBoard::receiveRun(const BusAddr* pa, void* pb, uint32_t c, int32_t termination) {
    const GpibTermIn ti = termInFrom(termination);
    uint32_t n = c;
    // A space means the client reported no end condition. The client overwrites chEnd with its own
    // marker when a read ends.
    char chEnd = ' ';
    if (pa != nullptr) {
        _pClient->receive(pb, &n, *pa, ti, time(), &chEnd);
    } else {
        _pClient->rcvRespMsg(pb, &n, ti, time(), &chEnd);
    }
    const int32_t cnt = static_cast<int32_t>(n);
    // On failure the count still carries n, so bytes already placed in pb are reported along with
    // ERR.
    if (_pClient->isFail()) {
        // The bytes read before the failure are counted.
        return busFailure(ERR, false, cnt);
    }
    int32_t bits = CMPL;
    // END is set for an 'E' marker. With UF_ENDNORM set, any non-space marker also sets END: chEnd
    // 'X' with the flag gives CMPL|END, while without the flag it gives CMPL alone.
    if (chEnd == 'E' || (test(UF_ENDNORM) && chEnd != ' ')) {
        bits |= END;
    }
    return StatusTriple(unitStatus(bits), 0, cnt);
}

StatusTriple IfBoard::receive(Addr4882_t a, void* pb, uint32_t c, int32_t termination) {
    StatusTriple st;
    if (!start(isAddrWordValid(a) && bufferOk(pb, c), &st)) {
        return st;
    }
    // addr is a local whose address receiveRun uses only during the call, so it lives long enough.
    const BusAddr addr = busAddrFromWord(a);
    return receiveRun(&addr, pb, c, termination);
}

StatusTriple IfBoard::rcvRespMsg(void* pb, uint32_t c, int32_t termination) {
    StatusTriple st;
    if (!start(bufferOk(pb, c), &st)) {
        return st;
    }
    return receiveRun(nullptr, pb, c, termination);
}

StatusTriple IfBoard::receiveSetup(Addr4882_t a) {
    StatusTriple st;
    if (!start(isAddrWordValid(a), &st)) {
        return st;
    }
    if (_pClient->receiveSetup(busAddrFromWord(a), c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Interface and device control

StatusTriple IfBoard::sendIFC() {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    if (_pClient->sendIFC().isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(CMPL), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::devClear(Addr4882_t a) {
    StatusTriple st;
    if (!start(a == NOADDR || isAddrWordValid(a), &st)) {
        return st;
    }
    // NOADDR: the universal device clear instead of a selected one.
    if (a == NOADDR ? _pClient->sendDCL(c_ti10s).isFail()
                    : _pClient->devClear(busAddrFromWord(a), c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::devClearList(const Addr4882_t* pList) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, true, l), &st)) {
        return st;
    }
    // A null list leaves l empty, which selects the universal DCL instead of addressing each
    // device.
    if (l.empty() ? _pClient->sendDCL(c_ti10s).isFail() : _pClient->devClearList(l, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::enableLocal(const Addr4882_t* pList) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, true, l), &st)) {
        return st;
    }
    // No addresses: REN unasserted, every device local.
    if (l.empty() ? _pClient->renOff().isFail() : _pClient->enableLocal(l, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// Unlike EnableLocal, a null list is refused here, so there is no broadcast form of EnableRemote.
StatusTriple IfBoard::enableRemote(const Addr4882_t* pList) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, false, l), &st)) {
        return st;
    }
    if (_pClient->enableRemote(l, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::setRWLS(const Addr4882_t* pList) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, false, l), &st)) {
        return st;
    }
    if (_pClient->setRWLS(l, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::sendLLO() {
    StatusTriple st;
    if (!start(true, &st)) {
        return st;
    }
    if (_pClient->sendLLO(c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::passControl(Addr4882_t a) {
    StatusTriple st;
    if (!start(isAddrWordValid(a), &st)) {
        return st;
    }
    if (_pClient->passControl(busAddrFromWord(a), c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::trigger(Addr4882_t a) {
    StatusTriple st;
    if (!start(isAddrWordValid(a), &st)) {
        return st;
    }
    // A single address is wrapped into a one-element list and goes through the same client routine
    // as TriggerList.
    if (_pClient->trigger(BusAddrList{busAddrFromWord(a)}, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::triggerList(const Addr4882_t* pList) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, false, l), &st)) {
        return st;
    }
    if (_pClient->trigger(l, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::resetSys(const Addr4882_t* pList) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, false, l), &st)) {
        return st;
    }
    if (_pClient->resetSys(l, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::testSys(const Addr4882_t* pList, int16_t* pResults) {
    // Self-test is not available: the result list is never written.
    (void)pResults;
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, false, l), &st)) {
        return st;
    }
    // The client's result is not consulted; the status below is the same whatever the call did.
    _pClient->testSys(l, c_ti10s);
    return StatusTriple(unitStatus(ERR), EABO, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Parallel poll

StatusTriple IfBoard::pPoll(int16_t* pResult) {
    StatusTriple st;
    if (!start(pResult != nullptr, &st)) {
        return st;
    }
    // The poll byte is widened into the caller's int16_t, giving 0 to 255, and is written only
    // when the poll succeeds.
    uint8_t b = 0;
    // The parallel-poll request has no time field.
    if (_pClient->pPoll(&b, c_tiNone).isFail()) {
        return failed();
    }
    *pResult = b;
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::pPollConfig(Addr4882_t a, int32_t line, int32_t sense) {
    StatusTriple st;
    if (!start(isAddrWordValid(a), &st)) {
        return st;
    }
    if (_pClient
            ->pPollConfig(busAddrFromWord(a), static_cast<uint32_t>(line), static_cast<uint32_t>(sense),
                          c_ti10s)
            .isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// A null list means the universal unconfigure through sendPPU, not a per-device one.
StatusTriple IfBoard::pPollUnconfig(const Addr4882_t* pList) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, true, l), &st)) {
        return st;
    }
    // No addresses: the universal unconfigure.
    if (l.empty() ? _pClient->sendPPU(c_ti10s).isFail() : _pClient->pPollUnconfig(l, c_ti10s).isFail()) {
        return failed();
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Serial polls and service requests

StatusTriple IfBoard::readStatusByte(Addr4882_t a, int16_t* pResult) {
    StatusTriple st;
    if (!start(isAddrWordValid(a) && pResult != nullptr, &st)) {
        return st;
    }
    uint8_t b = 0;
    // The caller's result is left untouched when the serial poll fails.
    if (_pClient->readStatusByte(busAddrFromWord(a), &b, c_ti10s).isFail()) {
        return failed();
    }
    *pResult = b;
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::findRQS(const Addr4882_t* pList, int16_t* pResult) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, false, l) && pResult != nullptr, &st)) {
        return st;
    }
    uint8_t b = 0;
    // i comes back as the index of the device that requested service. Any value at or past
    // l.size() means none did.
    size_t i = 0;
    if (_pClient->findRQS(&b, &i, l, c_ti10s).isFail()) {
        return failed();
    }
    // The requester's byte, or the last one polled when none requested.
    *pResult = b;
    // For a list of three with the second device requesting, i is 1 and the count is 1. When none
    // requests, ERR with ETAB is returned and the count is 3.
    if (i < l.size()) {
        return StatusTriple(unitStatus(0), 0, static_cast<int32_t>(i));
    }
    return StatusTriple(unitStatus(ERR), ETAB, static_cast<int32_t>(l.size()));
}

StatusTriple IfBoard::allSpoll(const Addr4882_t* pList, int16_t* pResults) {
    BusAddrList l;
    StatusTriple st;
    if (!start(listArg(pList, false, l) && pResults != nullptr, &st)) {
        return st;
    }
    // v collects one status byte per device polled. The caller's array must hold an entry for each
    // address in the list.
    std::vector<uint8_t> v;
    if (_pClient->allSpoll(v, l, c_ti10s).isFail()) {
        // On failure the count reports how many devices answered before it, and pResults is not
        // written at all.
        return StatusTriple(unitStatus(ERR), EABO, static_cast<int32_t>(v.size()));
    }
    // Results are copied only after the whole poll succeeded. The count stays unchanged on
    // success.
    for (size_t i = 0; i < v.size(); ++i) {
        pResults[i] = v[i];
    }
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::testSRQ(int16_t* pResult) {
    StatusTriple st;
    if (!start(pResult != nullptr, &st)) {
        return st;
    }
    // readLines fills both words, and testSRQ reports 1 only when L_SRQ is set in each of them. A
    // readLines failure goes through failed() like a client failure.
    uint32_t fLinec = 0;
    uint32_t fLines = 0;
    if (!readLines(&fLinec, &fLines)) {
        return failed();
    }
    *pResult = (fLinec & fLines & L_SRQ) != 0 ? 1 : 0;
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfBoard::waitSRQ(int16_t* pResult) {
    StatusTriple st;
    if (!start(pResult != nullptr, &st)) {
        return st;
    }
    // A wait that runs out is no failure: the result is then 0. The wait
    // clears the latched SRQI it reports.
    if (_pClient->wait(E_SRQI, time(), true).isFail()) {
        return failed();
    }
    *pResult = (_pClient->fStat() & E_SRQI) != 0 ? 1 : 0;
    return StatusTriple(unitStatus(0), ST_UNCHANGED, ST_UNCHANGED);
}

// ---------------------------------------------------------------------------
// Listener sensing

StatusTriple IfBoard::findLstn(const Addr4882_t* pList, int16_t* pResults, int32_t limit) {
    BusAddrList l;
    StatusTriple st;
    // pResults may be null only when limit is 0 or less, since the copy loop below then writes
    // nothing.
    if (!start(listArg(pList, false, l) && (pResults != nullptr || limit <= 0), &st)) {
        return st;
    }
    // The trace line is written only when logStream() returns a stream.
    if (std::ostream* pos = logStream()) {
        *pos << "FindLstn " << l.size() << '\n';
    }
    BusAddrList found;
    // A card that cannot sense the bus lines is refused by the client with
    // E_CAP, which reaches the caller as EDVR.
    if (_pClient->findLstn(found, l, c_tiSense, c_ti10s).isFail()) {
        return failed();
    }
    int32_t n = 0;
    for (const BusAddr& a : found) {
        // Copying stops at limit. Addresses found beyond it are not written but still trigger the
        // ETAB check below.
        if (n >= limit) {
            break;
        }
        // The primary address goes in the low byte. A secondary address goes in the high byte as
        // BC_MSA plus sa, and a device without one gets a high byte of 0, so primary 5 alone gives
        // 0x0005.
        pResults[n++] = static_cast<int16_t>((a.hasSa() ? (BC_MSA + a.sa) << 8 : 0) | a.pa);
    }
    // The list is not ended with NOADDR.
    if (static_cast<size_t>(n) < found.size()) {
        return StatusTriple(unitStatus(ERR), ETAB, n);
    }
    return StatusTriple(unitStatus(0), 0, n);
}
