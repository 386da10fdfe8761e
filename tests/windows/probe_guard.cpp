// The probe driver's guarded probe of a caller's buffer, compiled as the
// driver's own guarded probe is (with structured exception handling).
#include "plat_kernel.h"

extern "C" NTSTATUS qvProbeGuard(PVOID pv, ULONG cb) {
    volatile NTSTATUS status = STATUS_SUCCESS;
    __try {
        ProbeForRead(pv, cb, 1);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        status = GetExceptionCode();
    }
    return status;
}
