// The API library's process-wide state: the status variables that
// applications read, the status variables a thread may register, the device
// configuration built at load, and the call log with the entry point that
// sets it up. All of it is unsynchronised, like every call of the library:
// applications call it from one thread at a time.
#pragma once

#include <ostream>

#include "calllog.h"
#include "plat_user.h"
#include "reg.h"

// Published status, exported as data. Initial values 1, 3, 2, 4 until the
// first status is published.
extern "C" {
extern int user_ibsta;
extern int user_iberr;
extern int user_ibcnt;
extern LONG user_ibcntl;
}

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
