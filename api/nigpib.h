// The API library's process-wide state and the export layer that every
// entry point shares: the status variables that applications read, the
// status variables a thread may register, SetStatus that publishes a
// call's status to both, the board slots and the device table (ibslot.h),
// the device configuration built at load, and the call log with the entry
// point that sets it up. All of it is unsynchronised, like every call of the
// library: applications call it from one thread at a time.
//
// The exports themselves, declared in the applications' header qvgpib.h
// (included here without its constants, which the library has in
// ibstatus.h):
//   ibexports.cpp  the ib* calls on a unit (find the unit, call its
//                  operation, publish the status)
//   ib4882.cpp     the IEEE 488.2 routines on a board number
//   ibslot.cpp     ibfindA, ibdev, ibonl and the board slots behind them
//   ibanswer.cpp   the calls that only log and answer, the thread-status
//                  calls
#pragma once

#include <ostream>
#include <type_traits>

#include "calllog.h"
#include "ibstatus.h"
#include "plat_user.h"
#include "qvgpib.h"
#include "reg.h"

// Published status, exported as data (declared in qvgpib.h). Initial values
// 1, 3, 2, 4 until the first status is published.

// The registered status variables (ibsta, iberr, ibcnt, ibcntl); null
// until a thread registers them.
extern int* pIbsta;
extern int* pIberr;
extern int* pIbcnt;
extern LONG* pIbcntl;

// The device and board records and their table, built (and the registry
// read) during the library's static construction.
extern ConfigRecord gDevRecords[DeviceNameTable::C_DEV];
extern ConfigRecord gBoardRecords[DeviceNameTable::C_BOARD];
extern DeviceNameTable gDeviceNames;

// The call log, on from process attach to process detach when its file
// existed at attach. Whoever keeps the log stream's address sets the drop
// hook, so that it forgets the stream before the stream goes.
extern CallLog gCallLog;

// The log stream; null while logging is off.
std::ostream* LogStream();

// Publishes a status: user_ibsta takes st.ibsta; user_iberr takes st.iberr
// and user_ibcnt, user_ibcntl the counts unless they are ST_UNCHANGED; then
// each registered variable receives the published value of its field (the
// previous one for a field this status leaves unchanged), and the status
// line is logged. Returns user_ibsta.
int SetStatus(const StatusTriple& st);

// Writes one line of the call log with the line format f (callline.h) when
// logging is on: logLine(callline::udCall, "ibclr", ud).
template <class... A>
void logLine(void (*f)(std::ostream&, A...), std::type_identity_t<A>... args) {
    if (std::ostream* pos = LogStream()) {
        f(*pos, args...);
    }
}

// The common end of an export on a unit: no unit is ERR with EDVR, else
// the status that op(unit) returns; publishes it and returns ibsta.
template <class U, class Op>
int publishOn(U* pu, Op op) {
    if (pu == nullptr) {
        return SetStatus(StatusTriple(ERR, EDVR, ST_UNCHANGED));
    }
    return SetStatus(op(*pu));
}
