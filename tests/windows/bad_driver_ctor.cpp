// Faulty driver for the self-test of the table checks: a static object with
// a constructor, which nothing runs in a kernel image.
#include "plat_kernel.h"

namespace {
struct Counter {
    Counter() : _c(KeQueryActiveProcessorCount(nullptr)) {}
    ULONG _c;
};
Counter g_counter;
}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
    return g_counter._c ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
