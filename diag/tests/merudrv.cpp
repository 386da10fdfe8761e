// A driver of the second device family that the diagnostic report asks for
// (QVMERU_LCL_n), for the report's tests only: no deliverable creates these
// devices. Every open succeeds. A read of device 1 answers a text with a NUL
// inside it; a read of any other device answers nothing.
#include "plat_kernel.h"

namespace {

// Device extension, zeroed right after creation. link holds the wide form of the DOS name that
// uLink points into, so it lives as long as the device and stays valid for IoDeleteSymbolicLink at
// removal.
struct DevExt {
    PDEVICE_OBJECT lower;
    int index;
    WCHAR link[40];
    UNICODE_STRING uLink;
};

// Counts AddDevice calls. A device whose creation fails still uses up its number, so a later
// device may be the one numbered 1.
LONG g_devices = 0;

// What device 1 reads: 11 bytes, the seventh a NUL.
const char c_achAnswer[] = {'M', 'E', 'R', 'U', ' ', '1', '\0', 't', 'a', 'i', 'l'};

NTSTATUS complete(PIRP irp, NTSTATUS st, ULONG_PTR info) {
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

// Copies every byte up to and including the terminating NUL, so w must hold strlen(a)+1
// characters; the callers' 40-character buffers match the 40-byte narrow buffer.
void widen(const char* a, WCHAR* w) {
    for (int i = 0;; ++i) {
        if (!(w[i] = WCHAR(a[i])))
            break;
    }
}

// Stops completion so dispatchPnp can finish the IRP itself after the lower stack is done. The
// event is set only when the lower driver pended the IRP, because that is the only case in which
// dispatchPnp waits.
NTSTATUS NTAPI onStartDone(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
    if (irp->PendingReturned)
        KeSetEvent(static_cast<PKEVENT>(ctx), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS NTAPI dispatchPnp(PDEVICE_OBJECT dev, PIRP irp) {
    DevExt* x = static_cast<DevExt*>(dev->DeviceExtension);
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    if (sl->MinorFunction == IRP_MN_START_DEVICE) {
        KEVENT ev;
        KeInitializeEvent(&ev, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, onStartDone, &ev, TRUE, TRUE, TRUE);
        NTSTATUS st = IoCallDriver(x->lower, irp);
        // Without pending, the status returned is already final and the IRP is back in this
        // driver's hands.
        if (st == STATUS_PENDING) {
            KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
            st = irp->IoStatus.Status;
        }
        return complete(irp, st, 0);
    }
    // The link is deleted before forwarding so that no new opens reach a device being removed.
    // Detach and delete happen only after the lower driver has the IRP.
    if (sl->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        IoDeleteSymbolicLink(&x->uLink);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS st = IoCallDriver(x->lower, irp);
        IoDetachDevice(x->lower);
        IoDeleteDevice(dev);
        return st;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(x->lower, irp);
}

NTSTATUS NTAPI addDevice(PDRIVER_OBJECT drv, PDEVICE_OBJECT pdo) {
    // The first call raises 0 to 1, so n is 0, giving \Device\QvMeru0 and QVMERU_LCL_0.
    int n = int(InterlockedIncrement(&g_devices)) - 1;
    char a[40];
    WCHAR name[40];
    _snprintf(a, sizeof a, "\\Device\\QvMeru%d", n);
    widen(a, name);
    UNICODE_STRING uName;
    RtlInitUnicodeString(&uName, name);
    PDEVICE_OBJECT dev;
    NTSTATUS st = IoCreateDevice(drv, sizeof(DevExt), &uName, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev);
    if (!NT_SUCCESS(st))
        return st;
    DevExt* x = static_cast<DevExt*>(dev->DeviceExtension);
    RtlZeroMemory(x, sizeof *x);
    x->index = n;
    _snprintf(a, sizeof a, "\\DosDevices\\QVMERU_LCL_%d", n);
    widen(a, x->link);
    RtlInitUnicodeString(&x->uLink, x->link);
    st = IoCreateSymbolicLink(&x->uLink, &uName);
    if (!NT_SUCCESS(st)) {
        IoDeleteDevice(dev);
        return st;
    }
    // With buffered I/O, dispatchRead copies into SystemBuffer, the system's copy of the caller's
    // buffer.
    dev->Flags |= DO_BUFFERED_IO;
    x->lower = IoAttachDeviceToDeviceStack(dev, pdo);
    if (!x->lower) {
        IoDeleteSymbolicLink(&x->uLink);
        IoDeleteDevice(dev);
        return STATUS_NO_SUCH_DEVICE;
    }
    // Cleared last, only after the link exists and the attach succeeded.
    dev->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI dispatchDone(PDEVICE_OBJECT, PIRP irp) { return complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS NTAPI dispatchRead(PDEVICE_OBJECT dev, PIRP irp) {
    DevExt* x = static_cast<DevExt*>(dev->DeviceExtension);
    ULONG cb = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    // On device 1, a 10-byte read returns 0 bytes. A read of 11 or more bytes returns all 11, with
    // the NUL at offset 6.
    if (x->index != 1 || cb < sizeof c_achAnswer)
        return complete(irp, STATUS_SUCCESS, 0);
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, c_achAnswer, sizeof c_achAnswer);
    return complete(irp, STATUS_SUCCESS, sizeof c_achAnswer);
}

VOID NTAPI unload(PDRIVER_OBJECT) {}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT drv, PUNICODE_STRING) {
    // Resets the counter so that numbering starts again at 0 on each load.
    g_devices = 0;
    drv->DriverExtension->AddDevice = addDevice;
    drv->DriverUnload = unload;
    drv->MajorFunction[IRP_MJ_PNP] = dispatchPnp;
    drv->MajorFunction[IRP_MJ_CREATE] = dispatchDone;
    drv->MajorFunction[IRP_MJ_CLEANUP] = dispatchDone;
    drv->MajorFunction[IRP_MJ_CLOSE] = dispatchDone;
    drv->MajorFunction[IRP_MJ_READ] = dispatchRead;
    return STATUS_SUCCESS;
}
