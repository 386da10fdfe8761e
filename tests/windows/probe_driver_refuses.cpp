// Driver whose entry refuses to load, for the self-test of the Wine stage
// (scripts/check-wine.sh): its tables are sound, but starting it must fail.
#include "plat_kernel.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
    DbgPrint("varnokgpib load\n");
    return STATUS_UNSUCCESSFUL;
}
