// The exports that answer without a unit: the calls the library accepts and
// ignores, the calls it cannot carry out (ERR with ECAP, so that no caller
// takes them for done), the unnamed forms of the name calls, and the
// thread-status calls. None of them touches a board, a device or a file.
#include "callline.h"
#include "nigpib.h"

using namespace callline;

namespace {

// What the library cannot do: board names for a device, file transfers,
// notification callbacks. Counts and the other fields stay as they were.
int cannot() { return SetStatus(StatusTriple(ERR, ECAP, ST_UNCHANGED)); }

}  // namespace

// ---------------------------------------------------------------- accepted, ignored

int WINAPI iblock(int /*ud*/) {
    logLine(nameOnly, "iblock");
    return 0;
}

int WINAPI ibunlock(int /*ud*/) {
    logLine(nameOnly, "ibunlock");
    return 0;
}

int WINAPI iblockxA(int /*ud*/, int /*lockWaitTime*/, const char* /*sharedLockName*/) {
    logLine(nameOnly, "iblockxA");
    return 0;
}

int WINAPI iblockxW(int /*ud*/, int /*lockWaitTime*/, LPCWSTR /*sharedLockName*/) {
    logLine(nameOnly, "iblockxW");
    return 0;
}

int WINAPI ibunlockx(int /*ud*/) {
    logLine(nameOnly, "ibunlockx");
    return 0;
}

int WINAPI ibpoke(int /*ud*/, LONG /*option*/, LONG /*value*/) {
    logLine(nameOnly, "ibpoke");
    return 0;
}

int WINAPI ibevent(int /*ud*/, short* /*event*/) {
    logLine(nameOnly, "ibevent");
    return 0;
}

int WINAPI ibeventx() {
    logLine(nameOnly, "ibeventx");
    return 0;
}

int WINAPI ibrdkey() {
    logLine(nameOnly, "ibrdkey");
    return 0;
}

int WINAPI ibwrtkey() {
    logLine(nameOnly, "ibwrtkey");
    return 0;
}

int WINAPI ibdiag(int ud, void* buffer, LONG count) {
    logLine(diag, ud, buffer, count);
    return 1;
}

// ---------------------------------------------------------------- not carried out

// The callback is never called: the library has no thread to call it from.
int WINAPI ibnotify(int ud, int mask, GpibNotifyCallback_t /*callback*/, void* /*refData*/) {
    logLine(notify, ud, mask);
    return cannot();
}

int WINAPI ibbnaA(int /*ud*/, const char* /*boardName*/) { return cannot(); }

int WINAPI ibbnaW(int ud, LPCWSTR /*boardName*/) {
    logLine(bnaW, ud);
    return cannot();
}

int WINAPI ibrdfA(int ud, const char* fileName) {
    logLine(fileACall, "ibrdfA", ud, fileName);
    return cannot();
}

int WINAPI ibwrtfA(int ud, const char* fileName) {
    logLine(fileACall, "ibwrtfA", ud, fileName);
    return cannot();
}

int WINAPI ibrdfW(int ud, LPCWSTR fileName) {
    logLine(fileWCall, "ibrdfW", ud, fileName);
    return cannot();
}

int WINAPI ibwrtfW(int ud, LPCWSTR fileName) {
    logLine(fileWCall, "ibwrtfW", ud, fileName);
    return cannot();
}

// Names in 16-bit characters are not looked up: no such name.
int WINAPI ibfindW(LPCWSTR name) {
    logLine(findW, name);
    SetStatus(StatusTriple(ERR, EDVR, ST_UNCHANGED));
    return -1;
}

// ---------------------------------------------------------------- thread status

// The values are the process-wide ones: there is no per-thread copy.
int WINAPI ThreadIbsta() {
    logLine(threadIbsta, user_ibsta);
    return user_ibsta;
}

int WINAPI ThreadIberr() {
    logLine(threadValue, "ThreadIberr", user_iberr);
    return user_iberr;
}

int WINAPI ThreadIbcnt() {
    logLine(threadValue, "ThreadIbcnt", user_ibcnt);
    return user_ibcnt;
}

LONG WINAPI ThreadIbcntl() {
    logLine(threadValue, "ThreadIbcntl", user_ibcntl);
    return user_ibcntl;
}

int WINAPI SetGpibStatusVariablesForThread(int ibsta, int iberr, LONG ibcntl) {
    logLine(setStatusVariables, ibsta, iberr, ibcntl);
    return 0;
}

// One set of registered variables for the process: a second registration
// keeps the first set.
int WINAPI RegisterGpibGlobalsForThread(int* pSta, int* pErr, int* pCnt, LONG* pCntl) {
    logLine(nameOnly, "RegisterGpibGlobalsForThread");
    if (pIbsta != nullptr) {
        return 1;
    }
    pIbsta = pSta;
    pIberr = pErr;
    pIbcnt = pCnt;
    pIbcntl = pCntl;
    return 0;
}

int WINAPI UnregisterGpibGlobalsForThread() {
    logLine(nameOnly, "UnregisterGpibGlobalsForThread");
    pIbsta = nullptr;
    pIberr = nullptr;
    pIbcnt = nullptr;
    pIbcntl = nullptr;
    return 0;
}
