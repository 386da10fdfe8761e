// Faulty driver for the self-test of the table checks: it imports from a
// user-mode DLL.
#include "plat_kernel.h"

extern "C" __declspec(dllimport) ULONG __stdcall GetTickCount();

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
    return GetTickCount() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
