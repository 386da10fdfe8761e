// A small WDM driver for the kernel stand-in's tests (not a deliverable).
// It is written as a Windows driver: one device per card named QVTEST_n,
// a file context per open, METHOD_NEITHER controls that pend until an
// interrupt or a second request, a buffered read, and a few controls that
// break the rules on purpose so that the verifier checks can be seen.
#include "testdrv.h"

#include "plat_kernel.h"

namespace {

constexpr ULONG kTag = 0x74447651;  // "QvDt"

// Per-device state in the device extension; addDevice zeroes it, so every pointer starts null,
// ticks zero and started false until startDevice or hold fill them in.
struct DevExt {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    int index;
    PUCHAR chip;  // controller window, null when none
    PKINTERRUPT interrupt;
    KDPC timerDpc;
    KTIMER timer;
    // Raised once per timer period by timerDpc with an interlocked increment; dispatchRead reports
    // it.
    LONG ticks;
    // Taken and cleared only through takeHeldSync, under the interrupt lock when one is connected,
    // so only one of the DPC, cancel or release paths gets a given request.
    PIRP held;  // the one request waiting for an event
    bool started;
};

// One per open file, allocated in dispatchCreate and freed in dispatchClose; name keeps at most 31
// characters, so the zeroed last slot always ends the string.
struct FileCtx {
    ULONG magic;
    WCHAR name[32];
};

// Each addDevice takes the count before its increment as the card index, so the first card is
// QVTEST_0 and the third QVTEST_2.
LONG g_devices = 0;
ULONG g_debug = 0;

// Records the status and byte count, completes the request and returns the same status, so a
// dispatch routine can finish with one return; the request must not be touched after this call.
NTSTATUS complete(PIRP irp, NTSTATUS st, ULONG_PTR info) {
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

// ---- plug and play

NTSTATUS NTAPI onStartDone(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
    if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(ctx), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down with the same stack parameters and waits for its final status; the
// request stays owned by the caller, which must complete it.
NTSTATUS forwardSync(DevExt* x, PIRP irp) {
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, onStartDone, &ev, TRUE, TRUE, TRUE);
    NTSTATUS st = IoCallDriver(x->lower, irp);
    if (st == STATUS_PENDING) {
        KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
        st = irp->IoStatus.Status;
    }
    return st;
}

// Returns FALSE when there is no chip or the service-request bit is clear, so another handler on a
// shared line can claim the interrupt; the DPC ends the wait through finishHeld rather than the
// request passed here.
BOOLEAN NTAPI isr(PKINTERRUPT, PVOID ctx) {
    DevExt* x = static_cast<DevExt*>(ctx);
    if (!x->chip) return FALSE;
    UCHAR isr2 = READ_PORT_UCHAR(x->chip + 2);
    if (!(isr2 & 0x40)) return FALSE;  // not our service request
    WRITE_PORT_UCHAR(x->chip + 2, 0);  // mask until the next wait
    IoRequestDpc(x->self, x->held, x);
    return TRUE;
}

// Carries the device and the taken request through KeSynchronizeExecution, which passes a single
// context pointer.
struct Take {
    DevExt* x;
    PIRP irp;
};

BOOLEAN NTAPI takeHeld(PVOID ctx) {
    Take* t = static_cast<Take*>(ctx);
    t->irp = t->x->held;
    t->x->held = nullptr;
    return TRUE;
}

// With an interrupt connected the swap runs under its spin lock and cannot interleave with isr;
// without one the swap runs directly.
PIRP takeHeldSync(DevExt* x) {
    Take t{x, nullptr};
    if (x->interrupt) {
        KeSynchronizeExecution(x->interrupt, takeHeld, &t);
    } else {
        takeHeld(&t);
    }
    return t.irp;
}

// Completes the held request, unless its cancel routine has it already.
void finishHeld(DevExt* x, NTSTATUS st) {
    // Taking the request first means a later DPC, release or cancel finds held null and leaves the
    // request alone.
    PIRP irp = takeHeldSync(x);
    if (!irp) return;
    if (!IoSetCancelRoutine(irp, nullptr)) {
        // The cancel routine runs (or ran) and found nothing held: the
        // request is ours to end, as cancelled.
        if (irp->Cancel) st = STATUS_CANCELLED;
    }
    complete(irp, st, 0);
}

// Queued by isr; ends the pending wait with success.
VOID NTAPI dpcForIsr(PKDPC, PDEVICE_OBJECT dev, PIRP, PVOID) {
    DevExt* x = static_cast<DevExt*>(dev->DeviceExtension);
    DbgPrint("testdrv: dpc\n");
    finishHeld(x, STATUS_SUCCESS);
}

VOID NTAPI timerDpc(PKDPC, PVOID ctx, PVOID, PVOID) {
    DevExt* x = static_cast<DevExt*>(ctx);
    InterlockedIncrement(&x->ticks);
}

// The I/O manager calls this holding the cancel spin lock, so it is released first; if finishHeld
// already took the request, held no longer matches and finishHeld completes it as cancelled
// instead.
VOID NTAPI cancelHeld(PDEVICE_OBJECT dev, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    DevExt* x = static_cast<DevExt*>(dev->DeviceExtension);
    DbgPrint("testdrv: cancel\n");
    PIRP mine = nullptr;
    if (x->held == irp) mine = takeHeldSync(x);
    if (mine) complete(mine, STATUS_CANCELLED, 0);
}

// Walks the first resource list; with several interrupt descriptors the last one's settings win. A
// port of length 0x10 is only logged, so chip stays null, hold never arms the chip and isr always
// returns FALSE.
NTSTATUS startDevice(DevExt* x, PIRP irp) {
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    PCM_RESOURCE_LIST list = sl->Parameters.StartDevice.AllocatedResourcesTranslated;
    // A start with no translated resources fails instead of running without a chip or interrupt.
    if (!list) {
        DbgPrint("testdrv: no resources\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PCM_PARTIAL_RESOURCE_LIST parts = &list->List[0].PartialResourceList;
    ULONG vector = 0, level = 0;
    KAFFINITY affinity = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    BOOLEAN shared = FALSE, haveIntr = FALSE;
    for (ULONG i = 0; i < parts->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &parts->PartialDescriptors[i];
        switch (d->Type) {
        case CmResourceTypePort:
            DbgPrint("testdrv: port 0x%lX len %lu\n", d->u.Port.Start.u.LowPart, d->u.Port.Length);
            if (d->u.Port.Length == 0x20 || d->u.Port.Length == 8)
                x->chip = reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(d->u.Port.Start.QuadPart));
            break;
        case CmResourceTypeInterrupt:
            level = d->u.Interrupt.Level;
            vector = d->u.Interrupt.Vector;
            affinity = d->u.Interrupt.Affinity;
            mode = (d->Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
            shared = d->ShareDisposition == CmResourceShareShared;
            haveIntr = TRUE;
            DbgPrint("testdrv: intr lvl %lu vct 0x%lX %s %s\n", level, vector,
                     mode == Latched ? "latched" : "level", shared ? "shared" : "exclusive");
            break;
        case CmResourceTypeMemory:
            DbgPrint("testdrv: mem 0x%I64X len %lu\n", d->u.Memory.Start.QuadPart, d->u.Memory.Length);
            break;
        case CmResourceTypeDevicePrivate:
            DbgPrint("testdrv: private %lu %lu %lu\n", d->u.DevicePrivate.Data[0], d->u.DevicePrivate.Data[1],
                     d->u.DevicePrivate.Data[2]);
            break;
        default:
            DbgPrint("testdrv: unhandled %u\n", d->Type);
        }
    }
    // Without an interrupt, x->interrupt stays null and a hold can end only by release or cancel.
    if (haveIntr) {
        NTSTATUS st = IoConnectInterrupt(&x->interrupt, isr, x, nullptr, vector, KIRQL(level), KIRQL(level),
                                         mode, shared, affinity, FALSE);
        if (!NT_SUCCESS(st)) return st;
    }
    // Zero due time fires at once, then every 100 ms.
    LARGE_INTEGER due;
    due.QuadPart = 0;
    KeSetTimerEx(&x->timer, due, 100, &x->timerDpc);
    x->started = true;
    DbgPrint("testdrv: started\n");
    return STATUS_SUCCESS;
}

// Does nothing before a successful start; the timer is cancelled before its queued DPC is removed,
// so no tick runs later.
void stopDevice(DevExt* x) {
    if (!x->started) return;
    KeCancelTimer(&x->timer);
    KeRemoveQueueDpc(&x->timerDpc);
    if (x->interrupt) IoDisconnectInterrupt(x->interrupt);
    x->interrupt = nullptr;
    x->started = false;
}

NTSTATUS NTAPI dispatchPnp(PDEVICE_OBJECT dev, PIRP irp) {
    DevExt* x = static_cast<DevExt*>(dev->DeviceExtension);
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    DbgPrint("testdrv: pnp %u\n", sl->MinorFunction);
    // The lower driver must finish the start before resources are used; forwardSync returns the
    // request here so it is completed once, with startDevice's status.
    if (sl->MinorFunction == IRP_MN_START_DEVICE) {
        NTSTATUS st = forwardSync(x, irp);
        if (NT_SUCCESS(st)) st = startDevice(x, irp);
        return complete(irp, st, 0);
    }
    // After IoDeleteDevice the extension is gone, so x is read only before that call.
    if (sl->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        stopDevice(x);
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

// Names are formatted as narrow text and widened one character at a time, the loop copying through
// the terminating zero; card 3 gets \Device\QVTEST_3 and \DosDevices\QVTEST_3.
NTSTATUS NTAPI addDevice(PDRIVER_OBJECT drv, PDEVICE_OBJECT pdo) {
    int n = int(InterlockedIncrement(&g_devices)) - 1;
    WCHAR name[40], link[40];
    char a[40];
    _snprintf(a, sizeof a, "\\Device\\QVTEST_%d", n);
    for (int i = 0;; ++i)
        if (!(name[i] = WCHAR(a[i]))) break;
    _snprintf(a, sizeof a, "\\DosDevices\\QVTEST_%d", n);
    for (int i = 0;; ++i)
        if (!(link[i] = WCHAR(a[i]))) break;
    UNICODE_STRING uName, uLink;
    RtlInitUnicodeString(&uName, name);
    RtlInitUnicodeString(&uLink, link);
    PDEVICE_OBJECT dev;
    NTSTATUS st = IoCreateDevice(drv, sizeof(DevExt), &uName, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN,
                                 FALSE, &dev);
    if (!NT_SUCCESS(st)) return st;
    st = IoCreateSymbolicLink(&uLink, &uName);
    // An existing link of the same name is accepted and the device kept.
    if (!NT_SUCCESS(st) && st != STATUS_OBJECT_NAME_COLLISION) {
        IoDeleteDevice(dev);
        return st;
    }
    DevExt* x = static_cast<DevExt*>(dev->DeviceExtension);
    RtlZeroMemory(x, sizeof *x);
    x->self = dev;
    x->index = n;
    IoInitializeDpcRequest(dev, dpcForIsr);
    KeInitializeDpc(&x->timerDpc, timerDpc, x);
    KeInitializeTimerEx(&x->timer, SynchronizationTimer);
    // Buffered I/O makes reads arrive with a SystemBuffer, which dispatchRead writes into.
    dev->Flags |= DO_BUFFERED_IO;
    x->lower = IoAttachDeviceToDeviceStack(dev, pdo);
    if (!x->lower) {
        IoDeleteDevice(dev);
        return STATUS_NO_SUCH_DEVICE;
    }
    // The device accepts opens only after it is attached and lower is set.
    dev->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    DbgPrint("testdrv: add %d\n", n);
    return STATUS_SUCCESS;
}

// ---- files

NTSTATUS NTAPI dispatchCreate(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT fo = sl->FileObject;
    DbgPrint("testdrv: create %wZ\n", &fo->FileName);
    UNICODE_STRING fail;
    RtlInitUnicodeString(&fail, u"\\fail");
    if (RtlEqualUnicodeString(&fo->FileName, &fail, TRUE)) return complete(irp, STATUS_NO_SUCH_DEVICE, 0);
    FileCtx* c = static_cast<FileCtx*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FileCtx), kTag));
    if (!c) return complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    RtlZeroMemory(c, sizeof *c);
    c->magic = kTag;
    // Length is in bytes; a 40-character name keeps its first 31 characters.
    size_t n = fo->FileName.Length / sizeof(WCHAR);
    if (n > 31) n = 31;
    RtlCopyMemory(c->name, fo->FileName.Buffer, n * sizeof(WCHAR));
    fo->FsContext = c;
    return complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS NTAPI dispatchCleanup(PDEVICE_OBJECT, PIRP irp) {
    DbgPrint("testdrv: cleanup\n");
    return complete(irp, STATUS_SUCCESS, 0);
}

// A missing context is tolerated, printed as "?", and the pointer is cleared after freeing.
NTSTATUS NTAPI dispatchClose(PDEVICE_OBJECT, PIRP irp) {
    PFILE_OBJECT fo = IoGetCurrentIrpStackLocation(irp)->FileObject;
    FileCtx* c = static_cast<FileCtx*>(fo->FsContext);
    DbgPrint("testdrv: close %ws\n", c ? c->name : u"?");
    if (c) ExFreePoolWithTag(c, kTag);
    fo->FsContext = nullptr;
    return complete(irp, STATUS_SUCCESS, 0);
}

// _snprintf returns a negative count when the text does not fit, and then the whole buffer length
// is reported; card 0 with file \a and 5 ticks yields card=0 file=\a ticks=5 and a count of 22.
NTSTATUS NTAPI dispatchRead(PDEVICE_OBJECT dev, PIRP irp) {
    DevExt* x = static_cast<DevExt*>(dev->DeviceExtension);
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    FileCtx* c = static_cast<FileCtx*>(sl->FileObject->FsContext);
    char* out = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
    int n =
        _snprintf(out, sl->Parameters.Read.Length, "card=%d file=%ws ticks=%ld", x->index, c->name, x->ticks);
    return complete(irp, STATUS_SUCCESS, n < 0 ? sl->Parameters.Read.Length : ULONG(n));
}

// ---- controls

// Maps a caller's buffer for reading or writing; a bad range ends in the
// exception handler and an error, never a crash.
NTSTATUS lockUser(PVOID p, ULONG len, LOCK_OPERATION op, PMDL* out) {
    *out = nullptr;
    PMDL m = IoAllocateMdl(p, len, FALSE, FALSE, nullptr);
    if (!m) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS st = STATUS_SUCCESS;
    __try {
        // Probing as UserMode makes a bad range raise, which the handler turns into the returned
        // status; on success the caller owns the MDL and must pass it to unlockUser.
        MmProbeAndLockPages(m, UserMode, op);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        st = GetExceptionCode();
    }
    if (!NT_SUCCESS(st)) {
        IoFreeMdl(m);
        return st;
    }
    *out = m;
    return STATUS_SUCCESS;
}

void unlockUser(PMDL m) {
    if (!m) return;
    MmUnlockPages(m);
    IoFreeMdl(m);
}

// Pointers arrive raw: input in Type3InputBuffer, output in UserBuffer; both are locked before
// copying the shorter length, so input 10 and output 4 copy 4 bytes. If a lock fails, nothing is
// copied and the count is 0.
NTSTATUS echo(PIRP irp, PIO_STACK_LOCATION sl) {
    ULONG cbIn = sl->Parameters.DeviceIoControl.InputBufferLength;
    ULONG cbOut = sl->Parameters.DeviceIoControl.OutputBufferLength;
    PMDL in = nullptr, out = nullptr;
    NTSTATUS st = lockUser(sl->Parameters.DeviceIoControl.Type3InputBuffer, cbIn, IoReadAccess, &in);
    if (NT_SUCCESS(st)) st = lockUser(irp->UserBuffer, cbOut, IoWriteAccess, &out);
    ULONG n = 0;
    if (NT_SUCCESS(st)) {
        PVOID src = MmGetSystemAddressForMdlSafe(in, NormalPagePriority);
        PVOID dst = MmGetSystemAddressForMdlSafe(out, NormalPagePriority);
        n = cbIn < cbOut ? cbIn : cbOut;
        RtlCopyMemory(dst, src, n);
    }
    unlockUser(in);
    unlockUser(out);
    return complete(irp, st, n);
}

// Only one request is held per device and a second gets STATUS_DEVICE_BUSY; once marked pending,
// STATUS_PENDING is returned even when it is completed here as cancelled.
NTSTATUS hold(DevExt* x, PIRP irp, bool armChip) {
    if (x->held) return complete(irp, STATUS_DEVICE_BUSY, 0);
    IoMarkIrpPending(irp);
    x->held = irp;
    IoSetCancelRoutine(irp, cancelHeld);
    // A cancel that came before the routine was set finds no routine; getting ours back here means
    // the cancel routine will not run, so it is completed here.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        x->held = nullptr;
        complete(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
    }
    // The chip is armed only for service-request waits and only when a port window was found.
    if (armChip && x->chip) {
        WRITE_PORT_UCHAR(x->chip + 5, 0x00);  // power on
        WRITE_PORT_UCHAR(x->chip + 5, 0x1E);  // set IFC
        KeStallExecutionProcessor(100);
        WRITE_PORT_UCHAR(x->chip + 5, 0x16);  // clear IFC: controller in charge
        (void)READ_PORT_UCHAR(x->chip + 2);   // drop the events so far
        WRITE_PORT_UCHAR(x->chip + 2, 0x40);  // interrupt on a service request
    }
    return STATUS_PENDING;
}

// WAIT_SRQ ends from the interrupt DPC, HOLD only by RELEASE or cancel; RELEASE completes any held
// request and then itself.
NTSTATUS NTAPI dispatchIoctl(PDEVICE_OBJECT dev, PIRP irp) {
    DevExt* x = static_cast<DevExt*>(dev->DeviceExtension);
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    switch (sl->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_TD_ECHO:
        return echo(irp, sl);
    case IOCTL_TD_WAIT_SRQ:
        return hold(x, irp, true);
    case IOCTL_TD_HOLD:
        return hold(x, irp, false);
    case IOCTL_TD_RELEASE:
        finishHeld(x, STATUS_SUCCESS);
        return complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_TD_BAD_TWICE:
        complete(irp, STATUS_SUCCESS, 0);
        return complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_TD_BAD_UNMARKED:
        x->held = irp;
        return STATUS_PENDING;
    case IOCTL_TD_BAD_CANCELSET:
        IoSetCancelRoutine(irp, cancelHeld);
        return complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_TD_BAD_IRQL: {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        PVOID p = ExAllocatePoolWithTag(PagedPool, 16, kTag);
        ExFreePoolWithTag(p, kTag);
        KeLowerIrql(old);
        return complete(irp, STATUS_SUCCESS, 0);
    }
    default:
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// Only logs; devices are torn down by the PnP remove path.
VOID NTAPI unload(PDRIVER_OBJECT) { DbgPrint("testdrv: unload\n"); }

}  // namespace

// Reads the optional Debug value from the service key; when the key or value cannot be read,
// g_debug stays 0.
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT drv, PUNICODE_STRING regPath) {
    DbgPrint("testdrv: entry %wZ\n", regPath);
    g_devices = 0;
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, regPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    if (NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &oa))) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"Debug");
        UCHAR buf[16];
        ULONG len;
        if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buf, sizeof buf, &len))) {
            g_debug = *reinterpret_cast<PULONG>(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buf)->Data);
            DbgPrint("testdrv: debug=%x\n", g_debug);
        }
        ZwClose(key);
    }
    drv->DriverExtension->AddDevice = addDevice;
    drv->DriverUnload = unload;
    drv->MajorFunction[IRP_MJ_PNP] = dispatchPnp;
    drv->MajorFunction[IRP_MJ_CREATE] = dispatchCreate;
    drv->MajorFunction[IRP_MJ_CLEANUP] = dispatchCleanup;
    drv->MajorFunction[IRP_MJ_CLOSE] = dispatchClose;
    drv->MajorFunction[IRP_MJ_READ] = dispatchRead;
    drv->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchIoctl;
    return STATUS_SUCCESS;
}
