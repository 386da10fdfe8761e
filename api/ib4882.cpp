// The IEEE 488.2 multi-device routines: each logs its call line, finds the
// board of its board number (a plain number opens the board) and runs the
// board's routine of the same name. They return nothing: the caller reads
// the status variables, where a board number that finds no board is ERR
// with EDVR.
#include "callline.h"
#include "ibslot.h"
#include "nigpib.h"

using callline::RoutineLine;

namespace {

// Writes the routine's call line when logging is on: the board, the items
// that items(line) adds, the end.
template <class Items>
void logRoutine(const char* szName, int board, Items items) {
    // When LogStream() returns null, no line is built and the items callable never runs.
    if (std::ostream* pos = LogStream()) {
        RoutineLine line(*pos, szName, board);
        // The items are appended in the order the callable calls them, which fixes the field order
        // of the line.
        items(line);
        // Closed before the board routine runs, so the call line is complete in the log before
        // anything the call itself leads to.
        line.end();
    }
}

// Used by routines whose line holds only the board.
void noItems(RoutineLine&) {}

template <class Op>
void run(int board, Op op) {
    // The lambdas capture by reference, which holds because op runs within this call; each lambda
    // returns the board method's result to publishOn.
    publishOn(BoardFromUd(board), op);
}

}  // namespace

void WINAPI AllSpoll(int board, const Addr4882_t* addrList, short* resultList) {
    // Logs only the addresses of the two lists, not their entries.
    logRoutine("AllSpoll", board, [&](RoutineLine& l) { l.addrList(addrList).resultList(resultList); });
    run(board, [&](IfBoard& b) { return b.allSpoll(addrList, resultList); });
}

void WINAPI DevClear(int board, Addr4882_t addr) {
    // The address is logged in decimal.
    logRoutine("DevClear", board, [&](RoutineLine& l) { l.addr(addr); });
    run(board, [&](IfBoard& b) { return b.devClear(addr); });
}

void WINAPI DevClearList(int board, const Addr4882_t* addrList) {
    logRoutine("DevClearList", board, [&](RoutineLine& l) { l.addrList(addrList); });
    run(board, [&](IfBoard& b) { return b.devClearList(addrList); });
}

void WINAPI EnableLocal(int board, const Addr4882_t* addrList) {
    logRoutine("EnableLocal", board, [&](RoutineLine& l) { l.addrList(addrList); });
    run(board, [&](IfBoard& b) { return b.enableLocal(addrList); });
}

void WINAPI EnableRemote(int board, const Addr4882_t* addrList) {
    logRoutine("EnableRemote", board, [&](RoutineLine& l) { l.addrList(addrList); });
    run(board, [&](IfBoard& b) { return b.enableRemote(addrList); });
}

void WINAPI FindLstn(int board, const Addr4882_t* padList, short* resultList, int limit) {
    // padList is logged under "addrlist=". limit comes out in decimal, because the constructor set
    // dec and the pointer items keep it.
    logRoutine("FindLstn", board,
               [&](RoutineLine& l) { l.addrList(padList).resultList(resultList).limit(limit); });
    run(board, [&](IfBoard& b) { return b.findLstn(padList, resultList, limit); });
}

void WINAPI FindRQS(int board, const Addr4882_t* addrList, short* result) {
    // Logs the address of result, not its value.
    logRoutine("FindRQS", board, [&](RoutineLine& l) { l.addrList(addrList).result(result); });
    run(board, [&](IfBoard& b) { return b.findRQS(addrList, result); });
}

void WINAPI PassControl(int board, Addr4882_t addr) {
    logRoutine("PassControl", board, [&](RoutineLine& l) { l.addr(addr); });
    run(board, [&](IfBoard& b) { return b.passControl(addr); });
}

void WINAPI PPoll(int board, short* result) {
    // Unlike ReadStatusByte, only the pointer is logged.
    logRoutine("PPoll", board, [&](RoutineLine& l) { l.result(result); });
    run(board, [&](IfBoard& b) { return b.pPoll(result); });
}

void WINAPI PPollConfig(int board, Addr4882_t addr, int dataLine, int lineSense) {
    // dataLine and lineSense are written in hex, which leaves the stream in hex.
    logRoutine("PPollConfig", board,
               [&](RoutineLine& l) { l.addr(addr).dataLine(dataLine).lineSense(lineSense); });
    run(board, [&](IfBoard& b) { return b.pPollConfig(addr, dataLine, lineSense); });
}

void WINAPI PPollUnconfig(int board, const Addr4882_t* addrList) {
    logRoutine("PPollUnconfig", board, [&](RoutineLine& l) { l.addrList(addrList); });
    run(board, [&](IfBoard& b) { return b.pPollUnconfig(addrList); });
}

void WINAPI RcvRespMsg(int board, void* buffer, LONG count, int termination) {
    // The log shows count as a signed decimal, while the board receives it converted to uint32_t:
    // -1 is logged as "-1" and passed as 4294967295.
    logRoutine("RcvRespMsg", board,
               [&](RoutineLine& l) { l.buffer(buffer).cnt(count).termination(termination); });
    run(board, [&](IfBoard& b) { return b.rcvRespMsg(buffer, static_cast<uint32_t>(count), termination); });
}

void WINAPI ReadStatusByte(int board, Addr4882_t addr, short* result) {
    // The result is read before the board runs, so the logged value is what the caller's variable
    // held on entry, not the status byte; a null result logs "(null)".
    logRoutine("ReadStatusByte", board, [&](RoutineLine& l) { l.addr(addr).resultValue(result); });
    run(board, [&](IfBoard& b) { return b.readStatusByte(addr, result); });
}

void WINAPI Receive(int board, Addr4882_t addr, void* buffer, LONG count, int termination) {
    // The fields are written in the order addr (dec), buffer, cnt (dec), termination (hex).
    logRoutine("Receive", board,
               [&](RoutineLine& l) { l.addr(addr).buffer(buffer).cnt(count).termination(termination); });
    run(board,
        [&](IfBoard& b) { return b.receive(addr, buffer, static_cast<uint32_t>(count), termination); });
}

void WINAPI ReceiveSetup(int board, Addr4882_t addr) {
    logRoutine("ReceiveSetup", board, [&](RoutineLine& l) { l.addr(addr); });
    run(board, [&](IfBoard& b) { return b.receiveSetup(addr); });
}

void WINAPI ResetSys(int board, const Addr4882_t* addrList) {
    logRoutine("ResetSys", board, [&](RoutineLine& l) { l.addrList(addrList); });
    run(board, [&](IfBoard& b) { return b.resetSys(addrList); });
}

void WINAPI Send(int board, Addr4882_t addr, const void* buffer, LONG count, int eotMode) {
    // eotMode is logged under "Termination=" and passed to the board converted to uint32_t.
    logRoutine("Send", board,
               [&](RoutineLine& l) { l.addr(addr).buffer(buffer).cnt(count).termination(eotMode); });
    run(board, [&](IfBoard& b) {
        return b.send(addr, buffer, static_cast<uint32_t>(count), static_cast<uint32_t>(eotMode));
    });
}

void WINAPI SendCmds(int board, const void* commands, LONG count) {
    // No termination item, so the line ends in decimal.
    logRoutine("SendCmds", board, [&](RoutineLine& l) { l.buffer(commands).cnt(count); });
    run(board, [&](IfBoard& b) { return b.sendCmds(commands, static_cast<uint32_t>(count)); });
}

void WINAPI SendDataBytes(int board, const void* buffer, LONG count, int eotMode) {
    logRoutine("SendDataBytes", board,
               [&](RoutineLine& l) { l.buffer(buffer).cnt(count).termination(eotMode); });
    run(board, [&](IfBoard& b) {
        return b.sendDataBytes(buffer, static_cast<uint32_t>(count), static_cast<uint32_t>(eotMode));
    });
}

void WINAPI SendIFC(int board) {
    // The line is just the head and the close, as "void SendIFC( board=0)" for board 0.
    logRoutine("SendIFC", board, noItems);
    run(board, [&](IfBoard& b) { return b.sendIFC(); });
}

void WINAPI SendList(int board, const Addr4882_t* addrList, const void* buffer, LONG count, int eotMode) {
    // The list is logged by address; the stream is left in hex by the termination item.
    logRoutine("SendList", board,
               [&](RoutineLine& l) { l.addrList(addrList).buffer(buffer).cnt(count).termination(eotMode); });
    run(board, [&](IfBoard& b) {
        return b.sendList(addrList, buffer, static_cast<uint32_t>(count), static_cast<uint32_t>(eotMode));
    });
}

void WINAPI SendLLO(int board) {
    // Same bare line as SendIFC.
    logRoutine("SendLLO", board, noItems);
    run(board, [&](IfBoard& b) { return b.sendLLO(); });
}

void WINAPI SendSetup(int board, const Addr4882_t* addrList) {
    logRoutine("SendSetup", board, [&](RoutineLine& l) { l.addrList(addrList); });
    run(board, [&](IfBoard& b) { return b.sendSetup(addrList); });
}

void WINAPI SetRWLS(int board, const Addr4882_t* addrList) {
    logRoutine("SetRWLS", board, [&](RoutineLine& l) { l.addrList(addrList); });
    run(board, [&](IfBoard& b) { return b.setRWLS(addrList); });
}

void WINAPI TestSRQ(int board, short* result) {
    // Logs the address of result; its value is not read.
    logRoutine("TestSRQ", board, [&](RoutineLine& l) { l.result(result); });
    run(board, [&](IfBoard& b) { return b.testSRQ(result); });
}

void WINAPI TestSys(int board, const Addr4882_t* addrList, short* resultList) {
    logRoutine("TestSys", board, [&](RoutineLine& l) { l.addrList(addrList).resultList(resultList); });
    run(board, [&](IfBoard& b) { return b.testSys(addrList, resultList); });
}

void WINAPI Trigger(int board, Addr4882_t addr) {
    logRoutine("Trigger", board, [&](RoutineLine& l) { l.addr(addr); });
    run(board, [&](IfBoard& b) { return b.trigger(addr); });
}

void WINAPI TriggerList(int board, const Addr4882_t* addrList) {
    logRoutine("TriggerList", board, [&](RoutineLine& l) { l.addrList(addrList); });
    run(board, [&](IfBoard& b) { return b.triggerList(addrList); });
}

void WINAPI WaitSRQ(int board, short* result) {
    // Same line form as TestSRQ.
    logRoutine("WaitSRQ", board, [&](RoutineLine& l) { l.result(result); });
    run(board, [&](IfBoard& b) { return b.waitSRQ(result); });
}
