// The API library's process-wide objects in their construction order,
// SetStatus, and the entry point DllMain with the call log it switches on.
#include "nigpib.h"

#include <iostream>
#include <string>

#include "callline.h"
#include "ibslot.h"
#include "ifis.h"

extern "C" {
int user_ibsta = 1;
int user_iberr = 3;
int user_ibcnt = 2;
LONG user_ibcntl = 4;
const char CopyrightString[] = "BUSAPI-32 QV-488.2 Copyright (C) Varnok";
}

int* pIbsta = nullptr;
int* pIberr = nullptr;
int* pIbcnt = nullptr;
LONG* pIbcntl = nullptr;

// Constructed in this order at load (the table reads the registry last) and
// destroyed in the reverse order at unload: the slots, which close what is
// still open, go last.
BoardSlot gSlots[MAX_IF];
IfDev gDevs[MAX_DEV];
ConfigRecord gDevRecords[DeviceNameTable::C_DEV];
ConfigRecord gBoardRecords[DeviceNameTable::C_BOARD];
DeviceNameTable gDeviceNames(gDevRecords, DeviceNameTable::C_DEV, DeviceNameTable::C_DEV_DEFAULT,
                             gBoardRecords, DeviceNameTable::C_BOARD);

CallLog gCallLog;

std::ostream* LogStream() { return gCallLog.stream(); }

int SetStatus(const StatusTriple& st) {
    user_ibsta = st.ibsta;
    if (st.iberr != ST_UNCHANGED) {
        user_iberr = st.iberr;
    }
    if (st.ibcnt != ST_UNCHANGED) {
        user_ibcnt = st.ibcnt;
        user_ibcntl = st.ibcntl;
    }
    if (pIbsta) {
        *pIbsta = user_ibsta;
    }
    if (pIberr) {
        *pIberr = user_iberr;
    }
    if (pIbcnt) {
        *pIbcnt = user_ibcnt;
    }
    if (pIbcntl) {
        *pIbcntl = user_ibcntl;
    }
    if (std::ostream* pos = LogStream()) {
        callline::status(*pos, st);
    }
    return user_ibsta;
}

namespace {

// Logging is on when the log file exists now; it stays as decided until
// the library is unloaded.
void processAttach(HINSTANCE hinstDLL) {
    bool fNoProfile = false;
    const std::string sgPath = userLogPath(&fNoProfile);
    if (fNoProfile) {
        std::cerr << "Warning: can't get USERPROFILE environment variable" << std::endl;
    }
    if (!logFileExists(sgPath.c_str())) {
        return;
    }
    std::cerr << "logging enabled" << std::endl;
    // The boards and their bus clients write into the log stream: they
    // forget it before it goes at process detach.
    gCallLog.setDropHook(&IfBoard::dropAllLogs);
    gCallLog.open(sgPath.c_str());
    *LogStream() << "proc_att " << static_cast<const void*>(hinstDLL) << "\n";
}

void processDetach() {
    std::ostream* pos = LogStream();
    if (!pos) {
        return;
    }
    *pos << "proc_det ("
         << ")"
         << "\n";
    pos->flush();
    gCallLog.close();
}

}  // namespace

// C linkage: the name the system's loader (and the C runtime's DLL start-up
// code) looks for.
extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
    std::cerr << "DllMain(" << fdwReason << ")" << std::endl;
    std::cerr << "user_ibsta=" << user_ibsta << std::endl;
    std::cerr << "&ibsta=" << static_cast<const void*>(&user_ibsta) << std::endl;
    std::cerr << "pIbsta=" << static_cast<const void*>(pIbsta) << std::endl;

    std::ostream* pos = LogStream();
    switch (fdwReason) {
    case DLL_PROCESS_ATTACH: processAttach(hinstDLL); break;
    case DLL_PROCESS_DETACH: processDetach(); break;
    case DLL_THREAD_ATTACH:
        if (pos) {
            *pos << "thr_att\n";
        }
        break;
    case DLL_THREAD_DETACH:
        if (pos) {
            *pos << "thr_det\n";
        }
        break;
    default:
        if (pos) {
            *pos << "default " << std::hex << fdwReason << "\n";
        }
        break;
    }
    return TRUE;
}
