// The guarded probe and lock of a caller's buffer. A bad range (an address
// that is not the caller's, a page it may not write) makes
// MmProbeAndLockPages raise an exception; the guarded block turns it into
// the status that fails the request. The Windows image compiles this file
// with clang, whose __try and __except produce the unwind data that the
// kernel's handler (__C_specific_handler) follows; the simulated PC's builds
// use the kernel stand-in's __try and __except.
#include "wm_probe.h"

extern "C" NTSTATUS wmProbeAndLock(PMDL pmdl, KPROCESSOR_MODE mode, LOCK_OPERATION op) {
    volatile NTSTATUS st = STATUS_SUCCESS;
    __try {
        MmProbeAndLockPages(pmdl, mode, op);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        st = GetExceptionCode();
        if (st == STATUS_SUCCESS)
            st = STATUS_ACCESS_VIOLATION;
    }
    return st;
}
