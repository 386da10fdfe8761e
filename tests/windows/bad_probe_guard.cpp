// A probe of a caller's buffer without a guard, as a compiler without
// structured exception handling would leave it: the table checks must see
// that nothing catches a raise in it.
#include "plat_kernel.h"

extern "C" NTSTATUS qvProbeGuard(PVOID pv, ULONG cb) {
    ProbeForRead(pv, cb, 1);
    return STATUS_SUCCESS;
}
