// A small WDM driver that a Win32 program reaches through the Win32
// stand-in in the end-to-end tests. Each card it is started on gets the
// device \Device\QvW32Test<n> and the link \DosDevices\QVW32TEST_<n>.
//
// Requests (METHOD_NEITHER, the caller's block is a TestBlock):
//   0x222003 echo:    writes the pointers the driver received into the block
//   0x222007 wait:    pends until a release, or until cancelled
//   0x22200B release: completes the pending wait with the block's value
//   0x22200F fail:    completes with the status in the block's value
//   0x226013 guarded: as echo, but needs read access on the handle
// Open names: "" and any other name succeed, "\busy" fails with
// STATUS_INSUFFICIENT_RESOURCES. A read returns the driver's text, then
// STATUS_END_OF_FILE.
#include "testdrv.h"
#include "wdmapi.h"

namespace {

// Per-device state, kept in the device object's extension. lower is the device below in the stack,
// to which PnP requests are passed. link and linkBuf hold the symbolic-link name so it can be
// deleted on removal, which is why the buffer lives in the extension and not on the stack.
struct Ext {
    PDEVICE_OBJECT lower;
    // At most one wait request is held at a time; a second one is refused while this is set.
    PIRP pending;  // the waiting request, if any
    UNICODE_STRING link;
    WCHAR linkBuf[32];
};

// Counts the cards added since DriverEntry, and gives each new device its number.
int gCards = 0;

Ext* extOf(PDEVICE_OBJECT pdo) { return static_cast<Ext*>(pdo->DeviceExtension); }

// Stores the status and byte count and completes the request, then returns the status so a
// dispatch routine can return this call directly.
NTSTATUS complete(PIRP irp, NTSTATUS st, ULONG_PTR info = 0) {
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

// An exact, case-sensitive match. UNICODE_STRING.Length is in bytes, so "\busy", at 5 characters,
// must have Length 10.
bool nameIs(const UNICODE_STRING& s, const char16_t* sz) {
    size_t n = 0;
    while (sz[n] != 0) {
        ++n;
    }
    if (s.Length != n * sizeof(WCHAR)) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (s.Buffer[i] != sz[i]) {
            return false;
        }
    }
    return true;
}

// Runs with the cancel spin lock held, which must be released at the IRQL saved in irp->CancelIrql
// before the request is completed. pending is cleared only if it still points to this request.
VOID NTAPI onCancel(PDEVICE_OBJECT dev, PIRP irp) {
    Ext* ext = extOf(dev);
    if (ext->pending == irp) {
        ext->pending = nullptr;
    }
    IoReleaseCancelSpinLock(irp->CancelIrql);
    complete(irp, STATUS_CANCELLED);
}

NTSTATUS NTAPI onCreate(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    // Any name other than exactly "\busy", including the empty name, opens.
    if (nameIs(sl->FileObject->FileName, u"\\busy")) {
        return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    // Each file object keeps its own read offset in FsContext2, starting at 0, so separate opens
    // read the text independently.
    sl->FileObject->FsContext2 = nullptr;  // read position
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS NTAPI onCloseOrCleanup(PDEVICE_OBJECT, PIRP irp) { return complete(irp, STATUS_SUCCESS); }

// Copies at most the requested length from the current offset and advances it. With the offset at
// 0 and a Length of 4, the first 4 bytes are returned and the offset becomes 4. Once the offset
// reaches the text's length, minus its terminating NUL, the read gives STATUS_END_OF_FILE. The
// data goes through SystemBuffer because onAddDevice sets DO_BUFFERED_IO.
NTSTATUS NTAPI onRead(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    const ULONG_PTR pos = reinterpret_cast<ULONG_PTR>(sl->FileObject->FsContext2);
    const ULONG len = sizeof(kTestDrvText) - 1;
    if (pos >= len) {
        return complete(irp, STATUS_END_OF_FILE);
    }
    ULONG n = sl->Parameters.Read.Length;
    if (n > len - pos) {
        n = static_cast<ULONG>(len - pos);
    }
    std::memcpy(irp->AssociatedIrp.SystemBuffer, kTestDrvText + pos, n);
    sl->FileObject->FsContext2 = reinterpret_cast<PVOID>(pos + n);
    return complete(irp, STATUS_SUCCESS, n);
}

NTSTATUS NTAPI onControl(PDEVICE_OBJECT dev, PIRP irp) {
    Ext* ext = extOf(dev);
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    // With METHOD_NEITHER, Type3InputBuffer is the caller's own address for the block and
    // UserBuffer its output address. Echo writes both back, so the caller can see which pointers
    // arrived.
    auto* blk = static_cast<TestBlock*>(sl->Parameters.DeviceIoControl.Type3InputBuffer);
    switch (sl->Parameters.DeviceIoControl.IoControlCode) {
    case kTestIoctlEcho:
    case kTestIoctlGuarded:
        blk->seenIn = blk;
        blk->seenOut = irp->UserBuffer;
        return complete(irp, STATUS_SUCCESS, sizeof(TestBlock));
    case kTestIoctlWait: {
        if (ext->pending != nullptr) {
            return complete(irp, STATUS_DEVICE_BUSY);
        }
        // The request is marked pending before STATUS_PENDING is returned. Its cancel routine is
        // set under the cancel spin lock, so a cancel runs either before this point or through
        // onCancel.
        ext->pending = irp;
        IoMarkIrpPending(irp);
        KIRQL irql;
        IoAcquireCancelSpinLock(&irql);
        IoSetCancelRoutine(irp, onCancel);
        IoReleaseCancelSpinLock(irql);
        return STATUS_PENDING;
    }
    case kTestIoctlRelease: {
        PIRP waiting = ext->pending;
        if (waiting == nullptr) {
            return complete(irp, STATUS_INVALID_DEVICE_STATE);
        }
        KIRQL irql;
        // The cancel routine is cleared under the cancel spin lock before the waiting request is
        // completed, so onCancel cannot also complete it.
        IoAcquireCancelSpinLock(&irql);
        IoSetCancelRoutine(waiting, nullptr);
        IoReleaseCancelSpinLock(irql);
        ext->pending = nullptr;
        PIO_STACK_LOCATION wsl = IoGetCurrentIrpStackLocation(waiting);
        auto* wblk = static_cast<TestBlock*>(wsl->Parameters.DeviceIoControl.Type3InputBuffer);
        // The releaser's value is written into the waiter's block and also returned as the
        // waiter's byte count.
        wblk->value = blk->value;
        complete(waiting, STATUS_SUCCESS, blk->value);
        return complete(irp, STATUS_SUCCESS);
    }
    case kTestIoctlFail:
        // The block's value is used directly as the completion status.
        return complete(irp, static_cast<NTSTATUS>(blk->value));
    default:
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS NTAPI onPnp(PDEVICE_OBJECT dev, PIRP irp) {
    Ext* ext = extOf(dev);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    // Every PnP request goes unchanged to the device below. On IRP_MN_REMOVE_DEVICE, once the
    // lower driver has handled it, the link is deleted, the device is detached and then deleted,
    // in that order.
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS st = IoCallDriver(ext->lower, irp);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoDeleteSymbolicLink(&ext->link);
        IoDetachDevice(ext->lower);
        IoDeleteDevice(dev);
    }
    return st;
}

NTSTATUS NTAPI onAddDevice(PDRIVER_OBJECT drv, PDEVICE_OBJECT pdo) {
    // The card number becomes one character after each prefix. The first card, for example, gets
    // \Device\QvW32Test0 and \DosDevices\QVW32TEST_0.
    const int n = gCards++;
    WCHAR devBuf[32];
    const char16_t* devPrefix = u"\\Device\\QvW32Test";
    const char16_t* linkPrefix = u"\\DosDevices\\QVW32TEST_";
    size_t i = 0;
    for (; devPrefix[i] != 0; ++i) {
        devBuf[i] = devPrefix[i];
    }
    devBuf[i++] = static_cast<WCHAR>(u'0' + n);
    devBuf[i] = 0;
    UNICODE_STRING devName;
    RtlInitUnicodeString(&devName, devBuf);
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS st = IoCreateDevice(drv, sizeof(Ext), &devName, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(st)) {
        return st;
    }
    Ext* ext = extOf(fdo);
    ext->pending = nullptr;
    for (i = 0; linkPrefix[i] != 0; ++i) {
        ext->linkBuf[i] = linkPrefix[i];
    }
    ext->linkBuf[i++] = static_cast<WCHAR>(u'0' + n);
    ext->linkBuf[i] = 0;
    RtlInitUnicodeString(&ext->link, ext->linkBuf);
    st = IoCreateSymbolicLink(&ext->link, &devName);
    // If the link cannot be made, the device is deleted again. gCards has already counted the
    // card.
    if (!NT_SUCCESS(st)) {
        IoDeleteDevice(fdo);
        return st;
    }
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // DO_BUFFERED_IO makes reads arrive in SystemBuffer, and DO_DEVICE_INITIALIZING is cleared
    // last so requests reach the device only once it is fully set up.
    fdo->Flags |= DO_BUFFERED_IO;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

VOID NTAPI onUnload(PDRIVER_OBJECT) {}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT drv, PUNICODE_STRING) {
    // The count is reset so card numbering starts at 0 each time the driver is loaded.
    gCards = 0;
    drv->MajorFunction[IRP_MJ_CREATE] = onCreate;
    drv->MajorFunction[IRP_MJ_CLEANUP] = onCloseOrCleanup;
    drv->MajorFunction[IRP_MJ_CLOSE] = onCloseOrCleanup;
    drv->MajorFunction[IRP_MJ_READ] = onRead;
    drv->MajorFunction[IRP_MJ_DEVICE_CONTROL] = onControl;
    drv->MajorFunction[IRP_MJ_PNP] = onPnp;
    drv->DriverExtension->AddDevice = onAddDevice;
    drv->DriverUnload = onUnload;
    return STATUS_SUCCESS;
}
