// The lines of the call log: one function per line format, each writing
// one whole line (ending with a line break) into the log stream.
//
// The number base is a state of the log stream: a format that switches it
// (the hex and dec of the formats) leaves it switched for the lines after
// it, and a format that sets no base writes in the base the lines before it
// left (the stream starts in decimal). So "ibonl(" after a status line
// (which ends in decimal) writes descriptor 0x7000 as 28672, and after an
// "ibnotify " line (which ends in hexadecimal) as 7000. Numbers carry no
// prefix and no width; in decimal they are signed, in hexadecimal an int
// is its unsigned 32-bit value and a 16-bit value its unsigned 16-bit
// value. Addresses are written as pointers and do not change the base.
//
// Values read through the caller's pointers (names, file names, result
// variables) are written as NULL_MARK when the pointer is null; the
// pointer is never dereferenced then.
#pragma once

#include <cstdint>
#include <ostream>

#include "ibstatus.h"

namespace callline {

// Written in place of a value behind a null pointer.
extern const char NULL_MARK[];

// ---------------------------------------------------------------- ib* calls

// "int ibclr(" hex " ud=" ud ")": ibclr, ibloc, ibpct, ibsic, ibstop, ibtrg.
void udCall(std::ostream& os, const char* szName, int ud);
// "int ibpad(" hex " ud=" ud dec " v=" v ")": ibcac, ibdma, ibeos, ibeot,
// ibgts, ibist, ibpad, ibppc, ibrsc, ibrsv, ibsad, ibsre, ibtmo.
void udValueCall(std::ostream& os, const char* szName, int ud, int v);
// "int ibwrt(" hex " ud=" ud " buf=" address dec " cnt=" cnt ")": ibcmd,
// ibcmda, ibrd, ibrda, ibwrt, ibwrta.
void udBufCall(std::ostream& os, const char* szName, int ud, const void* pvBuf, int32_t cnt);
// "int ibask(" hex " ud=" ud hex " option=" option dec " v=" address ")".
void askCall(std::ostream& os, int ud, int option, const int* piValue);
// "int ibconfig(" hex " ud=" ud hex " option=" option dec " v=" v ")".
void configCall(std::ostream& os, int ud, int option, int v);
// "int ibwait(" hex " ud=" ud hex " mask=" mask ")".
void waitCall(std::ostream& os, int ud, int mask);
// "int iblines(" hex " ud=" ud hex " result=" *pResult ")".
void linesCall(std::ostream& os, int ud, const int16_t* pResult);
// "int ibln(" hex " ud=" ud dec " pad=" pad dec " sad=" sad hex " listen="
// *pListen ")".
void lnCall(std::ostream& os, int ud, int pad, int sad, const int16_t* pListen);
// "int ibrsp(" hex " ud=" ud hex " value=" *pch as one raw byte ")": ibrpp,
// ibrsp.
void byteResultCall(std::ostream& os, const char* szName, int ud, const char* pch);
// "int ibrdfA(" hex " ud=" ud " filename=" the text ")": ibrdfA, ibwrtfA.
void fileACall(std::ostream& os, const char* szName, int ud, const char* szFile);
// "int ibrdfW(" hex " ud=" ud " filename=" address ")": ibrdfW, ibwrtfW.
void fileWCall(std::ostream& os, const char* szName, int ud, const void* pwszFile);

// ---------------------------------------------------------------- names, boards, devices

// "ibfindA(" the name ")".
void findA(std::ostream& os, const char* szName);
// "ibfindW(" address ")".
void findW(std::ostream& os, const void* pwszName);
// "ibbnaW(" ud ")".
void bnaW(std::ostream& os, int ud);
// "ibdev(" dec pad ")".
void dev(std::ostream& os, int pad);
// "h=" hex ud: the descriptor ibdev hands out.
void devHandle(std::ostream& os, int ud);
// "ibonl(" ud " " v ")".
void onl(std::ostream& os, int ud, int v);
// "fini brd " n: a board slot closes.
void finiBoard(std::ostream& os, int n);
// "ibfindN(" n ")".
void findN(std::ostream& os, int n);
// "ibmakeN(" n ")=" address of the board (null when it could not be opened).
void makeN(std::ostream& os, int n, const void* pvBoard);
// "ibfindDevN(" dec i ")".
void findDevN(std::ostream& os, int i);
// "=" hex ud: the descriptor ibfindDevN hands out.
void foundUd(std::ostream& os, int ud);

// ---------------------------------------------------------------- others

// "ibdiag(" hex ud " " address " " cnt ")".
void diag(std::ostream& os, int ud, const void* pvBuf, int32_t cnt);
// "ibnotify " hex ud " " mask.
void notify(std::ostream& os, int ud, int mask);
// The name alone: the stubs and the registration calls.
void nameOnly(std::ostream& os, const char* szName);
// "ThreadIbsta=" hex v.
void threadIbsta(std::ostream& os, int v);
// "ThreadIberr=" dec v: ThreadIberr, ThreadIbcnt, ThreadIbcntl.
void threadValue(std::ostream& os, const char* szName, int32_t v);
// "SetGpibStatusVariablesForThread " hex sta " " dec err " " cntl.
void setStatusVariables(std::ostream& os, int sta, int err, int32_t cntl);
// "stat " hex ibsta " " dec iberr " " ibcntl: a published status.
void status(std::ostream& os, const StatusTriple& st);

// ---------------------------------------------------------------- IEEE 488.2 routines

// One routine's line: "void " name "(" dec " board=" board, the routine's
// items in the order they are added, then ")" from end().
//   AllSpoll, TestSys: addrList resultList
//   DevClear, PassControl, ReceiveSetup, Trigger: addr
//   DevClearList, EnableLocal, EnableRemote, PPollUnconfig, ResetSys,
//     SendSetup, SetRWLS, TriggerList: addrList
//   FindLstn: addrList resultList limit
//   FindRQS: addrList result
//   PPoll, TestSRQ, WaitSRQ: result
//   PPollConfig: addr dataLine lineSense
//   RcvRespMsg: buffer cnt termination
//   ReadStatusByte: addr resultValue
//   Receive, Send: addr buffer cnt termination
//   SendCmds: buffer cnt
//   SendDataBytes: buffer cnt termination
//   SendIFC, SendLLO: nothing
//   SendList: addrList buffer cnt termination
class RoutineLine {
public:
    RoutineLine(std::ostream& os, const char* szName, int board);
    RoutineLine(const RoutineLine&) = delete;
    RoutineLine& operator=(const RoutineLine&) = delete;

    RoutineLine& addrList(const void* pv);       // " addrlist=" address
    RoutineLine& resultList(const void* pv);     // " resultlist=" address
    RoutineLine& result(const void* pv);         // " result=" address
    RoutineLine& limit(int limit);               // " limit=" limit
    RoutineLine& addr(uint16_t uAddr);           // dec " addr=" addr
    RoutineLine& dataLine(int line);             // hex " dataLine=" line
    RoutineLine& lineSense(int sense);           // hex " lineSense=" sense
    RoutineLine& buffer(const void* pv);         // " buffer=" address
    RoutineLine& cnt(int32_t cnt);               // dec " cnt=" cnt
    RoutineLine& termination(int mode);          // hex " Termination=" mode
    RoutineLine& resultValue(const int16_t* p);  // hex " result=" *p
    // ")" and the line break.
    void end();

private:
    std::ostream& _os;
};

}  // namespace callline
