// Kernel stand-in: object manager (device objects, symbolic links), I/O
// manager (IRPs, completion, cancellation, file objects) with its verifier
// checks, and the user-mode boundary.
#include <cstdlib>
#include <sstream>

#include "kernel_impl.h"
#include "userio.h"

namespace qvsim::userio {

// Backs a user-mode handle. fo is the FILE_OBJECT that each request carries. open creates a File
// and records it in the kernel's files set. sendClose deletes it after the close request, or
// forgetGone deletes it once the machine has gone.
struct File {
    FILE_OBJECT fo;
    PDEVICE_OBJECT dev;    // device the name resolved to
    std::u16string name;   // FileName's buffer
    // issue increments this before calling the driver and userComplete decrements it. While it is
    // above zero, close only sets closing.
    int pending = 0;       // requests not yet complete
    bool closing = false;  // handle closed, close request waits for requests
    bool gone = false;     // its machine was shut down while the handle lived
};

// Tracks one user request whose IRP has origin User. userComplete fills status and info and sets
// done. finish or release deletes the Request.
struct Request {
    PIRP irp = nullptr;
    File* file = nullptr;
    bool done = false;
    // Set by release while the request is still running. userComplete then deletes the Request
    // itself once the dispatch routine has also returned.
    bool released = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR info = 0;
    // The kernel-side copy of the caller's buffers. For METHOD_BUFFERED, up to outLen bytes go
    // back to userOut on completion when copyBack is set.
    void* sysbuf = nullptr;
    void* userOut = nullptr;
    ULONG outLen = 0;
    bool copyBack = false;
};

}  // namespace qvsim::userio

namespace qvsim::kern {

namespace {

// Rounds IrpExtra up to a multiple of 16; for example, 40 bytes become 48. The IRP that follows it
// in the same block therefore keeps the block's 16-byte alignment.
constexpr size_t kExtraSize = (sizeof(IrpExtra) + 15) & ~size_t(15);

// Lives on the stack of the waiting caller. IoCompleteRequest writes into it for IRPs of origin
// Pnp. The caller waits for done before returning, so the pointer stays valid throughout.
struct SyncCall {
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR info = 0;
};

std::string hexs(ULONG_PTR v) {
    std::ostringstream os;
    os << "0x" << std::hex << std::uppercase << v;
    return os.str();
}

// Link names are kept in the form "\??\NAME".
std::u16string linkKey(const std::u16string& name) {
    static const std::u16string prefixes[] = {u"\\DosDevices\\", u"\\??\\", u"\\GLOBAL??\\"};
    NoCaseLess less;
    for (const std::u16string& p : prefixes) {
        if (name.size() > p.size()) {
            std::u16string head = name.substr(0, p.size());
            if (!less(head, p) && !less(p, head)) return u"\\??\\" + name.substr(p.size());
        }
    }
    return name;
}

// Simulates allocation failure. poolFailAll fails every call. A countdown of 2 lets two calls
// pass, fails the third, and leaves -1, after which every call succeeds again. Each failure is
// counted in poolFailures.
bool internalTake() {
    Kernel& k = K();
    if (k.poolFailAll || (k.poolFailCountdown >= 0 && k.poolFailCountdown-- == 0)) {
        ++k.poolFailures;
        return false;
    }
    return true;
}

// Called only once a device is both deleted and without open files. It drops the device's
// bookkeeping, its extension and the object itself.
void freeDeviceNow(PDEVICE_OBJECT d) {
    Kernel& k = K();
    k.devInfo.erase(d);
    std::free(d->DeviceExtension);
    delete d;
}

// Does nothing while any dispatch routine is still running. The list is swapped out before the
// loop, so the IRPs handled are exactly those deferred so far.
void flushDeferredFrees() {
    Kernel& k = K();
    if (k.callDepth) return;
    std::vector<PIRP> v;
    v.swap(k.deferredFree);
    for (PIRP irp : v)
        freeIrpNow(irp);
}

// While a dispatch routine is running, the IRP is queued instead of freed. Its memory stays
// readable until the outermost IoCallDriver returns and flushes the queue.
void freeWhenPossible(PIRP irp) {
    Kernel& k = K();
    if (k.callDepth)
        k.deferredFree.push_back(irp);
    else
        freeIrpNow(irp);
}

void sendClose(userio::File* f);

// Copies back at most min(info, outLen) bytes. For example, a driver reporting 100 bytes into a
// 64-byte output buffer copies 64. The copy also happens on warning statuses, since only NT_ERROR
// skips it. The IRP is freed here only when the dispatch routine has already returned; otherwise
// issue frees it.
void userComplete(PIRP irp, IrpExtra* x) {
    auto* r = static_cast<userio::Request*>(x->owner);
    r->status = irp->IoStatus.Status;
    r->info = irp->IoStatus.Information;
    if (r->copyBack && !NT_ERROR(r->status) && r->userOut)
        std::memcpy(r->userOut, r->sysbuf, std::min<ULONG_PTR>(r->info, r->outLen));
    std::free(r->sysbuf);
    r->sysbuf = nullptr;
    if (irp->MdlAddress) {
        PMDL m = irp->MdlAddress;
        irp->MdlAddress = nullptr;
        if (m->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(m);
        IoFreeMdl(m);
    }
    r->done = true;
    userio::File* f = r->file;
    // The last request to finish on a file whose handle is already closed triggers the close.
    if (f && --f->pending == 0 && f->closing) {
        // The handle is gone and this was the file's last request: the
        // close request follows at passive level.
        K().passiveWork.push_back([f] { sendClose(f); });
    }
    // Exactly one side frees the IRP. Here, when completion comes after dispatch returned, or in
    // issue, when completion came during dispatch.
    if (x->dispatchReturned) {
        r->irp = nullptr;
        freeWhenPossible(irp);
        if (r->released) delete r;
    }
}

}  // namespace

// Valid only for IRPs made by allocIrp, which places IrpExtra kExtraSize bytes before the IRP.
IrpExtra* extra(PIRP irp) { return reinterpret_cast<IrpExtra*>(reinterpret_cast<char*>(irp) - kExtraSize); }

// One zeroed block holds IrpExtra, the IRP and stackSize stack locations, with a size below 1
// raised to 1. CurrentLocation starts one past the last location, so IoGetNextIrpStackLocation
// gives the last slot. With stackSize 2, CurrentLocation is 3; the first IoCallDriver makes it 2,
// the second 1, and a third stops the system.
PIRP allocIrp(CCHAR stackSize, IrpOrigin origin, void* owner) {
    if (stackSize < 1) stackSize = 1;
    size_t bytes = kExtraSize + sizeof(IRP) + size_t(stackSize) * sizeof(IO_STACK_LOCATION);
    char* block = static_cast<char*>(std::calloc(1, bytes));
    IrpExtra* x = new (block) IrpExtra;
    x->origin = origin;
    x->owner = owner;
    PIRP irp = reinterpret_cast<PIRP>(block + kExtraSize);
    irp->Type = 6;
    irp->Size = USHORT(sizeof(IRP) + size_t(stackSize) * sizeof(IO_STACK_LOCATION));
    irp->StackCount = stackSize;
    irp->CurrentLocation = CHAR(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
    // Every kernel check that rejects unknown IRPs consults this set.
    K().liveIrps.insert(irp);
    return irp;
}

void freeIrpNow(PIRP irp) {
    K().liveIrps.erase(irp);
    std::free(reinterpret_cast<char*>(irp) - kExtraSize);
}

// Requests always enter a device stack at its highest attached device.
PDEVICE_OBJECT topOf(PDEVICE_OBJECT dev) {
    while (dev->AttachedDevice)
        dev = dev->AttachedDevice;
    return dev;
}

// Sends a kernel-mode request to the top of the device's stack and runs the machine until it
// completes. fill sets the parameters. The status and information come back through the SyncCall.
NTSTATUS callAndWait(PDEVICE_OBJECT dev, UCHAR major, UCHAR minor,
                     const std::function<void(PIRP, PIO_STACK_LOCATION)>& fill, ULONG_PTR* info,
                     const char* what) {
    PDEVICE_OBJECT top = topOf(dev);
    SyncCall sc;
    PIRP irp = allocIrp(top->StackSize, IrpOrigin::Pnp, &sc);
    PIO_STACK_LOCATION sl = IoGetNextIrpStackLocation(irp);
    sl->MajorFunction = major;
    sl->MinorFunction = minor;
    irp->RequestorMode = KernelMode;
    // A PnP request that no driver handles therefore completes with STATUS_NOT_SUPPORTED. Other
    // requests default to success.
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    if (fill) fill(irp, sl);
    NTSTATUS st = IoCallDriver(top, irp);
    extra(irp)->dispatchReturned = true;
    // A dispatch routine must either complete the request or return STATUS_PENDING.
    if (st != STATUS_PENDING && !sc.done)
        verifierStop(0x40, std::string("dispatch routine returned ") + hexs(ULONG(st)) +
                               " without completing " + what);
    M().waitUntil([&sc] { return sc.done; }, what);
    freeWhenPossible(irp);
    if (info) *info = sc.info;
    return sc.status;
}

namespace {

// After the close request, the device's open-file count drops. If IoDeleteDevice already ran and
// this was the last file, the device is freed now.
void sendClose(userio::File* f) {
    callAndWait(
        f->dev, IRP_MJ_CLOSE, 0,
        [f](PIRP irp, PIO_STACK_LOCATION sl) {
            sl->FileObject = &f->fo;
            irp->Tail.Overlay.OriginalFileObject = &f->fo;
        },
        nullptr, "IRP_MJ_CLOSE");
    Kernel& k = K();
    auto it = k.devInfo.find(f->dev);
    if (it != k.devInfo.end() && --it->second.files == 0 && it->second.deleted) freeDeviceNow(f->dev);
    k.files.erase(f);
    delete f;
}

// Dispatch routine for every major function a driver leaves unset. It completes the IRP with
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS NTAPI invalidRequest(PDEVICE_OBJECT, PIRP Irp) {
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

PDRIVER_DISPATCH defaultDispatch() { return invalidRequest; }

// Files whose machine was shut down while a program still held their
// handles. They stay (reachable, so no leak is reported) until the handle
// closes, and reach nothing: a stale handle must not touch the freed
// device, nor a file of the next machine that came to the same address.
static std::vector<userio::File*>& goneFiles() {
    static auto* pv = new std::vector<userio::File*>;
    return *pv;
}

// Runs when the machine shuts down. Each open file is moved to goneFiles with its device cleared,
// so a later read, device control or close on that handle never reaches a device.
void dropFiles() {
    Kernel& k = K();
    for (void* p : k.files) {
        auto* f = static_cast<userio::File*>(p);
        auto it = k.devInfo.find(f->dev);
        if (it != k.devInfo.end()) it->second.files--;
        f->gone = true;
        f->dev = nullptr;
        goneFiles().push_back(f);
    }
    k.files.clear();
}

// Returns true after deleting a file left over from a shut-down machine. A live file is left for
// the normal close.
static bool forgetGone(userio::File* f) {
    if (!f->gone) return false;
    auto& v = goneFiles();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it == f) {
            v.erase(it);
            break;
        }
    }
    delete f;
    return true;
}

}  // namespace qvsim::kern

using namespace qvsim;
using namespace qvsim::kern;

extern "C" {

// ---- device objects and links

NTSTATUS NTAPI IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                              PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics,
                              BOOLEAN Exclusive, PDEVICE_OBJECT* DeviceObject) {
    // A name must not collide with an existing device or link, and must start with a backslash. An
    // empty name makes an unnamed device that open cannot find. The new device goes to the head of
    // the driver's list, starts with DO_DEVICE_INITIALIZING and StackSize 1, and gets a zeroed
    // extension.
    requireIrql("IoCreateDevice", PASSIVE_LEVEL);
    Kernel& k = K();
    std::u16string name = fromUnicode(DeviceName);
    if (!name.empty() && (k.devices.count(name) || k.links.count(linkKey(name))))
        return STATUS_OBJECT_NAME_COLLISION;
    if (!name.empty() && name[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
    // The simulated allocation failure is checked only after the name has passed validation.
    if (!internalTake()) return STATUS_INSUFFICIENT_RESOURCES;
    PDEVICE_OBJECT d = new DEVICE_OBJECT{};
    d->Type = 3;
    d->Size = USHORT(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
    d->DriverObject = DriverObject;
    d->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = d;
    d->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
    d->Characteristics = DeviceCharacteristics;
    d->DeviceType = DeviceType;
    d->StackSize = 1;
    if (DeviceExtensionSize) d->DeviceExtension = std::calloc(1, DeviceExtensionSize);
    k.devInfo[d].name = name;
    if (!name.empty()) k.devices[name] = d;
    *DeviceObject = d;
    return STATUS_SUCCESS;
}

// Unlinks the device from its driver's list and frees its name. If handles are still open, freeing
// waits for sendClose of the last one.
VOID NTAPI IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    requireIrql("IoDeleteDevice", PASSIVE_LEVEL);
    Kernel& k = K();
    auto it = k.devInfo.find(DeviceObject);
    if (it == k.devInfo.end() || it->second.deleted)
        verifierStop(0x50, "IoDeleteDevice of a device that does not exist");
    if (DeviceObject->AttachedDevice)
        verifierStop(0x51, "IoDeleteDevice of a device that another device is still attached to");
    PDRIVER_OBJECT drv = DeviceObject->DriverObject;
    for (PDEVICE_OBJECT* pp = &drv->DeviceObject; *pp; pp = &(*pp)->NextDevice) {
        if (*pp == DeviceObject) {
            *pp = DeviceObject->NextDevice;
            break;
        }
    }
    if (!it->second.name.empty()) k.devices.erase(it->second.name);
    it->second.deleted = true;
    if (it->second.files == 0) freeDeviceNow(DeviceObject);
}

NTSTATUS NTAPI IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
    requireIrql("IoCreateSymbolicLink", PASSIVE_LEVEL);
    Kernel& k = K();
    std::u16string link = linkKey(fromUnicode(SymbolicLinkName));
    if (link.empty() || !DeviceName) return STATUS_OBJECT_NAME_INVALID;
    if (k.links.count(link)) return STATUS_OBJECT_NAME_COLLISION;
    k.links[link] = fromUnicode(DeviceName);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoCreateUnprotectedSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
    return IoCreateSymbolicLink(SymbolicLinkName, DeviceName);
}

NTSTATUS NTAPI IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
    requireIrql("IoDeleteSymbolicLink", PASSIVE_LEVEL);
    return K().links.erase(linkKey(fromUnicode(SymbolicLinkName))) ? STATUS_SUCCESS
                                                                   : STATUS_OBJECT_NAME_NOT_FOUND;
}

// Attaches above the current top of the target's stack, not necessarily above the target itself.
// The source gets one more stack location than that top. The returned device is the one the caller
// passes its requests down to. An unknown or deleted target returns null.
PDEVICE_OBJECT NTAPI IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
    requireIrql("IoAttachDeviceToDeviceStack", PASSIVE_LEVEL);
    Kernel& k = K();
    auto it = k.devInfo.find(TargetDevice);
    if (!TargetDevice || it == k.devInfo.end() || it->second.deleted) return nullptr;
    PDEVICE_OBJECT top = topOf(TargetDevice);
    top->AttachedDevice = SourceDevice;
    SourceDevice->StackSize = CCHAR(top->StackSize + 1);
    return top;
}

VOID NTAPI IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    requireIrql("IoDetachDevice", PASSIVE_LEVEL);
    if (!TargetDevice->AttachedDevice) verifierStop(0x52, "IoDetachDevice of a device with nothing attached");
    TargetDevice->AttachedDevice = nullptr;
}

// True for any major version below 6, or version 6 with minor up to 0x30. For example, (6, 0x20)
// is true and (6, 0x31) is false.
BOOLEAN NTAPI IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion) {
    return MajorVersion < 6 || (MajorVersion == 6 && MinorVersion <= 0x30);
}

// ---- IRPs

PIRP NTAPI IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
    // IRPs of origin Driver are freed only through IoFreeIrp. A completion routine must stop their
    // completion with STATUS_MORE_PROCESSING_REQUIRED.
    requireIrql("IoAllocateIrp", DISPATCH_LEVEL);
    if (!internalTake()) return nullptr;
    return allocIrp(StackSize, IrpOrigin::Driver, nullptr);
}

VOID NTAPI IoFreeIrp(PIRP Irp) {
    Kernel& k = K();
    if (!k.liveIrps.count(Irp)) verifierStop(0x41, "IoFreeIrp of an IRP that is not allocated");
    if (extra(Irp)->origin != IrpOrigin::Driver)
        verifierStop(0x42, "IoFreeIrp of an IRP the driver did not allocate");
    freeWhenPossible(Irp);
}

// IRPs of origin Built free themselves on completion, after copying IoStatus to IoStatusBlock and
// setting Event, so the caller must not free them. The stack size comes from DeviceObject as
// given.
PIRP NTAPI IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                         ULONG InputBufferLength, PVOID OutputBuffer,
                                         ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                         PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    requireIrql("IoBuildDeviceIoControlRequest", PASSIVE_LEVEL);
    if (!internalTake()) return nullptr;
    PIRP irp = allocIrp(DeviceObject->StackSize, IrpOrigin::Built, nullptr);
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION sl = IoGetNextIrpStackLocation(irp);
    sl->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    sl->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    sl->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    sl->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    // Kernel callers share their buffers directly; the internal requests of
    // USB carry their block as the first argument, which the caller sets.
    sl->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
    irp->UserBuffer = OutputBuffer;
    return irp;
}

// Each call moves the IRP down one stack location and records the device there. callDepth counts
// nested dispatch routines, so IRPs freed inside them wait for the outermost return. The dispatch
// routine must leave IRQL unchanged. It must also call IoMarkIrpPending before returning
// STATUS_PENDING.
NTSTATUS NTAPI IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    requireIrql("IoCallDriver", DISPATCH_LEVEL);
    Kernel& k = K();
    if (!k.liveIrps.count(Irp)) verifierStop(0x43, "IoCallDriver with an IRP that is not allocated");
    if (extra(Irp)->completed) verifierStop(0x44, "IoCallDriver with an IRP that was already completed");
    Irp->CurrentLocation--;
    if (Irp->CurrentLocation <= 0)
        stop(NO_MORE_IRP_STACK_LOCATIONS, ULONG_PTR(Irp), 0, 0, 0, "IoCallDriver: no stack location left");
    Irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION sl = Irp->Tail.Overlay.CurrentStackLocation;
    sl->DeviceObject = DeviceObject;
    PDRIVER_DISPATCH fn = DeviceObject->DriverObject->MajorFunction[sl->MajorFunction];
    if (!fn) fn = defaultDispatch();
    KIRQL before = irql();
    ++k.callDepth;
    NTSTATUS st = fn(DeviceObject, Irp);
    --k.callDepth;
    if (irql() != before) {
        std::ostringstream os;
        os << "dispatch routine returned at IRQL " << int(irql()) << ", called at " << int(before);
        stop(IRQL_NOT_LESS_OR_EQUAL, 0, irql(), 0, 0, "verifier: " + os.str());
    }
    if (st == STATUS_PENDING && !(sl->Control & SL_PENDING_RETURNED))
        verifierStop(0x45, "dispatch routine returned STATUS_PENDING without marking the IRP pending");
    flushDeferredFrees();
    return st;
}

// Walks the IRP back up from the current location. A location's completion routine runs once its
// status, error or cancel condition matches. The routine sees the upper device, or null at the
// top. When no routine runs, the pending mark moves up a level. After the top location, the
// request finishes according to its origin.
VOID NTAPI IoCompleteRequest(PIRP Irp, CCHAR) {
    ktest::HookEvent e{ktest::Hook::CompleteRequest, Irp, nullptr, nullptr};
    // The test hook runs before any check, so it sees even an invalid completion.
    runHook(ktest::Hook::CompleteRequest, e);
    requireIrql("IoCompleteRequest", DISPATCH_LEVEL);
    Kernel& k = K();
    if (!k.liveIrps.count(Irp)) verifierStop(0x46, "IoCompleteRequest of an IRP that is not allocated");
    IrpExtra* x = extra(Irp);
    // A CurrentLocation above StackCount means the IRP has already unwound all the way up.
    if (x->completed || Irp->CurrentLocation > Irp->StackCount)
        stop(MULTIPLE_IRP_COMPLETE_REQUESTS, ULONG_PTR(Irp), 0, 0, 0, "IRP completed twice");
    if (Irp->CancelRoutine) verifierStop(0x47, "IRP completed with its cancel routine still set");
    if (Irp->IoStatus.Status == STATUS_PENDING) verifierStop(0x48, "IRP completed with STATUS_PENDING");
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(Irp);
        Irp->PendingReturned = (sl->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        NTSTATUS st = Irp->IoStatus.Status;
        UCHAR ctl = sl->Control;
        PIO_COMPLETION_ROUTINE routine = sl->CompletionRoutine;
        PVOID ctx = sl->Context;
        // Cleared before the call, so completing the IRP again after
        // STATUS_MORE_PROCESSING_REQUIRED cannot run the same routine twice.
        sl->CompletionRoutine = nullptr;
        sl->Context = nullptr;
        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        bool upper = Irp->CurrentLocation <= Irp->StackCount;
        bool invoke = routine && ((NT_SUCCESS(st) && (ctl & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(st) && (ctl & SL_INVOKE_ON_ERROR)) ||
                                  (Irp->Cancel && (ctl & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            PDEVICE_OBJECT dev = upper ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
            NTSTATUS r = routine(dev, Irp, ctx);
            // The routine now owns the IRP, and it may complete it again later from this location.
            if (r == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (Irp->PendingReturned && upper) {
            IoMarkIrpPending(Irp);
        }
    }
    x->completed = true;
    switch (x->origin) {
    case IrpOrigin::User:
        userComplete(Irp, x);
        break;
    case IrpOrigin::Pnp: {
        auto* sc = static_cast<SyncCall*>(x->owner);
        sc->status = Irp->IoStatus.Status;
        sc->info = Irp->IoStatus.Information;
        sc->done = true;
        break;
    }
    case IrpOrigin::Built:
        if (Irp->UserIosb) *Irp->UserIosb = Irp->IoStatus;
        if (Irp->UserEvent) KeSetEvent(Irp->UserEvent, 0, FALSE);
        freeWhenPossible(Irp);
        break;
    case IrpOrigin::Driver:
        verifierStop(0x49, "an IRP from IoAllocateIrp completed past its last completion routine");
    }
}

// ---- cancellation

VOID NTAPI IoAcquireCancelSpinLock(PKIRQL Irql) {
    requireIrql("IoAcquireCancelSpinLock", DISPATCH_LEVEL);
    Kernel& k = K();
    if (k.cancelLock) verifierStop(0x60, "cancel spin lock acquired twice on one processor (deadlock)");
    *Irql = irql();
    setIrql(DISPATCH_LEVEL);
    k.cancelLock = 1;
}

VOID NTAPI IoReleaseCancelSpinLock(KIRQL Irql) {
    Kernel& k = K();
    if (!k.cancelLock) verifierStop(0x61, "release of the cancel spin lock that is not held");
    k.cancelLock = 0;
    // Restoring a lower IRQL can let pending work run, so checkPreempt follows.
    setIrql(Irql);
    checkPreempt();
}

// The exchange returns the previous routine. A driver that clears the routine and gets null back
// learns that IoCancelIrp has already taken it.
PDRIVER_CANCEL NTAPI IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
    PDRIVER_CANCEL old = reinterpret_cast<PDRIVER_CANCEL>(InterlockedExchangePointer(
        reinterpret_cast<PVOID volatile*>(&Irp->CancelRoutine), reinterpret_cast<PVOID>(CancelRoutine)));
    ktest::HookEvent e{ktest::Hook::SetCancelRoutine, Irp, nullptr, CancelRoutine};
    runHook(ktest::Hook::SetCancelRoutine, e);
    return old;
}

// Sets Cancel even when no routine is set. With a routine, it calls that routine holding the
// cancel lock, with CancelIrql saved, and the routine must release the lock. Returns FALSE for an
// unknown or completed IRP, or when no routine was set.
BOOLEAN NTAPI IoCancelIrp(PIRP Irp) {
    requireIrql("IoCancelIrp", DISPATCH_LEVEL);
    if (!K().liveIrps.count(Irp) || extra(Irp)->completed) return FALSE;
    KIRQL old;
    IoAcquireCancelSpinLock(&old);
    Irp->Cancel = TRUE;
    PDRIVER_CANCEL r = reinterpret_cast<PDRIVER_CANCEL>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&Irp->CancelRoutine), nullptr));
    if (!r) {
        IoReleaseCancelSpinLock(old);
        return FALSE;
    }
    Irp->CancelIrql = old;
    // Between taking the routine and calling it, another processor may be
    // finishing the request: a test runs that here.
    ktest::HookEvent e{ktest::Hook::CancelTaken, Irp, nullptr, r};
    runHook(ktest::Hook::CancelTaken, e);
    // The taken routine owns the request: nobody else may have ended it.
    if (!K().liveIrps.count(Irp) || extra(Irp)->completed)
        verifierStop(0x63, "request completed after IoCancelIrp took its cancel routine");
    r(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
    if (K().cancelLock) verifierStop(0x62, "cancel routine returned holding the cancel spin lock");
    return TRUE;
}

// ---- remove locks

static std::multiset<void*>& removeLockTags(PIO_REMOVE_LOCK Lock, ULONG RemlockSize, const char* fn) {
    if (RemlockSize != sizeof(IO_REMOVE_LOCK))
        verifierStop(0x70, std::string(fn) + " with a lock size that is not that of IO_REMOVE_LOCK");
    auto it = K().removeLocks.find(Lock);
    if (it == K().removeLocks.end())
        verifierStop(0x71, std::string(fn) + " of a remove lock never initialised");
    return it->second;
}

VOID NTAPI IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG, ULONG, ULONG, ULONG RemlockSize) {
    requireIrql("IoInitializeRemoveLock", PASSIVE_LEVEL);
    if (RemlockSize != sizeof(IO_REMOVE_LOCK))
        verifierStop(0x70, "IoInitializeRemoveLock with a lock size that is not that of IO_REMOVE_LOCK");
    Lock->Common.Removed = FALSE;
    Lock->Common.IoCount = 1;  // the lock's own hold, given up by the removal
    KeInitializeEvent(&Lock->Common.RemoveEvent, NotificationEvent, FALSE);
    K().removeLocks[Lock].clear();
}

// The count rises before Removed is tested. A failed acquisition undoes its increment, and signals
// the event if it was the last hold.
NTSTATUS NTAPI IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR, ULONG, ULONG RemlockSize) {
    requireIrql("IoAcquireRemoveLock", DISPATCH_LEVEL);
    std::multiset<void*>& tags = removeLockTags(RemoveLock, RemlockSize, "IoAcquireRemoveLock");
    InterlockedIncrement(&RemoveLock->Common.IoCount);
    if (RemoveLock->Common.Removed) {
        if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0)
            KeSetEvent(&RemoveLock->Common.RemoveEvent, 0, FALSE);
        return STATUS_DELETE_PENDING;
    }
    // A multiset, so one tag may hold several acquisitions, each released separately.
    tags.insert(Tag);
    return STATUS_SUCCESS;
}

// Each release must match an acquisition made with the same tag.
VOID NTAPI IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize) {
    requireIrql("IoReleaseRemoveLock", DISPATCH_LEVEL);
    std::multiset<void*>& tags = removeLockTags(RemoveLock, RemlockSize, "IoReleaseRemoveLock");
    auto it = tags.find(Tag);
    if (it == tags.end()) verifierStop(0x72, "IoReleaseRemoveLock with a tag that holds no acquisition");
    tags.erase(it);
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0) {
        if (!RemoveLock->Common.Removed) verifierStop(0x73, "remove lock released below its own hold");
        KeSetEvent(&RemoveLock->Common.RemoveEvent, 0, FALSE);
    }
}

// Drops the caller's hold and the lock's own. With IoCount 3 (the lock's own, the caller's and one
// other holder), the count falls to 1 and the call waits until that holder's release signals. With
// IoCount 2 it reaches 0 and there is no wait.
VOID NTAPI IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize) {
    requireIrql("IoReleaseRemoveLockAndWait", PASSIVE_LEVEL);
    std::multiset<void*>& tags = removeLockTags(RemoveLock, RemlockSize, "IoReleaseRemoveLockAndWait");
    if (RemoveLock->Common.Removed) verifierStop(0x74, "IoReleaseRemoveLockAndWait called twice");
    auto it = tags.find(Tag);
    if (it == tags.end())
        verifierStop(0x72, "IoReleaseRemoveLockAndWait with a tag that holds no acquisition");
    tags.erase(it);
    // From now on every acquisition fails; the caller's hold and the lock's
    // own go, then the wait for every other holder.
    RemoveLock->Common.Removed = TRUE;
    InterlockedDecrement(&RemoveLock->Common.IoCount);
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) > 0)
        KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

}  // extern "C"

// ------------------------------------------------------------------ user-mode boundary

namespace qvsim::userio {

namespace {

void prepare(File* f, PIRP irp, PIO_STACK_LOCATION sl, UCHAR major) {
    sl->MajorFunction = major;
    sl->FileObject = &f->fo;
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = &f->fo;
    // The Thread slot carries the File pointer.
    irp->Tail.Overlay.Thread = reinterpret_cast<PETHREAD>(f);
}

// Issues a request built by fill on the file; the request is started when
// this returns.
Request* issue(File* f, UCHAR major, const std::function<bool(Request*, PIRP, PIO_STACK_LOCATION)>& fill,
               NTSTATUS* early) {
    PDEVICE_OBJECT top = topOf(f->dev);
    auto* r = new Request;
    r->file = f;
    PIRP irp = allocIrp(top->StackSize, IrpOrigin::User, r);
    r->irp = irp;
    PIO_STACK_LOCATION sl = IoGetNextIrpStackLocation(irp);
    prepare(f, irp, sl, major);
    if (!fill(r, irp, sl)) {
        *early = r->status;
        std::free(r->sysbuf);
        freeIrpNow(irp);
        delete r;
        return nullptr;
    }
    ++f->pending;
    NTSTATUS st = IoCallDriver(top, irp);
    IrpExtra* x = extra(irp);
    x->dispatchReturned = true;
    if (st != STATUS_PENDING && !x->completed)
        verifierStop(0x40, "dispatch routine returned " + hexs(ULONG(st)) + " without completing the IRP");
    if (x->completed) {
        r->irp = nullptr;
        freeWhenPossible(irp);
    }
    return r;
}

// Deletes the Request, so the caller must not use it afterwards.
NTSTATUS finish(Request* r, ULONG_PTR* info, const char* what) {
    machine().waitUntil([r] { return r->done; }, what);
    NTSTATUS st = r->status;
    if (info) *info = r->info;
    delete r;
    return st;
}

// METHOD_NEITHER hands the user pointers to the driver. The other methods check the ranges first;
// the output must be writable except for METHOD_IN_DIRECT. Buffered: one zeroed buffer of
// max(cbIn, cbOut) bytes, at least 1. With cbIn 8 and cbOut 32 it holds 32 bytes, the first 8
// copied from the input. Direct: the input is copied to its own buffer, and the output is
// described by an MDL.
bool setupBuffers(Request* r, PIRP irp, ULONG method, void* pIn, ULONG cbIn, void* pOut, ULONG cbOut) {
    if (method == METHOD_NEITHER) {
        irp->UserBuffer = pOut;
        return true;
    }
    // The I/O manager checks the caller's buffers for the buffered and
    // direct methods before the driver sees the request.
    if ((cbIn && !rangeAccessible(pIn, cbIn, false)) ||
        (cbOut && !rangeAccessible(pOut, cbOut, method != METHOD_IN_DIRECT))) {
        r->status = STATUS_ACCESS_VIOLATION;
        return false;
    }
    if (method == METHOD_BUFFERED) {
        size_t n = std::max(cbIn, cbOut);
        r->sysbuf = std::calloc(1, n ? n : 1);
        if (cbIn) std::memcpy(r->sysbuf, pIn, cbIn);
        irp->AssociatedIrp.SystemBuffer = r->sysbuf;
        r->userOut = pOut;
        r->outLen = cbOut;
        r->copyBack = cbOut != 0;
        return true;
    }
    if (cbIn) {
        r->sysbuf = std::malloc(cbIn);
        std::memcpy(r->sysbuf, pIn, cbIn);
        irp->AssociatedIrp.SystemBuffer = r->sysbuf;
    }
    if (cbOut) {
        PMDL m = IoAllocateMdl(pOut, cbOut, FALSE, FALSE, irp);
        if (!m) {
            r->status = STATUS_INSUFFICIENT_RESOURCES;
            return false;
        }
        // Marked as locked without MmProbeAndLockPages; the range check above stands in for the
        // probe.
        m->MdlFlags |= MDL_PAGES_LOCKED | (method == METHOD_OUT_DIRECT ? MDL_WRITE_OPERATION : 0);
    }
    return true;
}

// Clears the locked flag that setupBuffers set by hand before freeing, so no unlock happens for
// pages that were never probed.
void dropMdl(PIRP irp) {
    if (PMDL m = irp->MdlAddress) {
        irp->MdlAddress = nullptr;
        m->MdlFlags &= CSHORT(~MDL_PAGES_LOCKED);
        IoFreeMdl(m);
    }
}

}  // namespace

NTSTATUS open(const char* szPath, File** ppf) {
    Machine& m = machine();
    (void)m;
    std::string path = szPath ? szPath : "";
    if (path.rfind("\\\\.\\", 0) != 0 || path.size() == 4) return STATUS_OBJECT_NAME_INVALID;
    std::string rest = path.substr(4);
    size_t sep = rest.find('\\');
    std::string name = rest.substr(0, sep);
    std::string tail = sep == std::string::npos ? "" : rest.substr(sep);
    Kernel& k = K();
    auto link = k.links.find(u"\\??\\" + widen(name));
    if (link == k.links.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    auto dev = k.devices.find(link->second);
    if (dev == k.devices.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    auto* f = new File{};
    f->dev = dev->second;
    f->name = widen(tail);
    f->fo.Type = 5;
    f->fo.Size = sizeof(FILE_OBJECT);
    f->fo.DeviceObject = f->dev;
    f->fo.FileName.Buffer = f->name.empty() ? nullptr : f->name.data();
    f->fo.FileName.Length = USHORT(f->name.size() * 2);
    f->fo.FileName.MaximumLength = USHORT(f->name.size() * 2);
    f->fo.SharedRead = f->fo.SharedWrite = TRUE;
    SyncCall sc;
    PDEVICE_OBJECT top = topOf(f->dev);
    PIRP irp = allocIrp(top->StackSize, IrpOrigin::Pnp, &sc);
    PIO_STACK_LOCATION sl = IoGetNextIrpStackLocation(irp);
    prepare(f, irp, sl, IRP_MJ_CREATE);
    sl->Parameters.Create.Options = 1u << 24;  // FILE_OPEN
    sl->Parameters.Create.ShareAccess = 3;     // FILE_SHARE_READ | FILE_SHARE_WRITE
    NTSTATUS st = IoCallDriver(top, irp);
    extra(irp)->dispatchReturned = true;
    if (st != STATUS_PENDING && !sc.done)
        verifierStop(0x40,
                     "dispatch routine returned " + hexs(ULONG(st)) + " without completing IRP_MJ_CREATE");
    machine().waitUntil([&sc] { return sc.done; }, "IRP_MJ_CREATE");
    freeWhenPossible(irp);
    if (!NT_SUCCESS(sc.status)) {
        delete f;
        return sc.status;
    }
    k.devInfo[f->dev].files++;
    k.files.insert(f);
    *ppf = f;
    return sc.status;
}

// Always returns a Request. A handle from a shut-down machine, or a request refused before the
// driver saw it, gives one that is already done with its status. Bits 0 and 1 of the code, as
// CTL_CODE places them, select the transfer method.
Request* deviceControlBegin(File* pf, ULONG code, void* pIn, ULONG cbIn, void* pOut, ULONG cbOut) {
    if (pf->gone) {
        // A handle of a machine that was shut down.
        auto* r = new Request;
        r->done = true;
        r->status = STATUS_INVALID_HANDLE;
        return r;
    }
    NTSTATUS early = STATUS_SUCCESS;
    Request* r = issue(
        pf, IRP_MJ_DEVICE_CONTROL,
        [&](Request* rq, PIRP irp, PIO_STACK_LOCATION sl) {
            ULONG method = code & 3;
            sl->Parameters.DeviceIoControl.IoControlCode = code;
            sl->Parameters.DeviceIoControl.InputBufferLength = cbIn;
            sl->Parameters.DeviceIoControl.OutputBufferLength = cbOut;
            if (method == METHOD_NEITHER) sl->Parameters.DeviceIoControl.Type3InputBuffer = pIn;
            if (!setupBuffers(rq, irp, method, pIn, cbIn, pOut, cbOut)) {
                dropMdl(irp);
                return false;
            }
            return true;
        },
        &early);
    if (!r) {
        // Refused before the driver saw it: a request that is already done.
        r = new Request;
        r->done = true;
        r->status = early;
    }
    return r;
}

// The synchronous form: it begins the request and waits for it at once.
NTSTATUS deviceControl(File* pf, ULONG code, void* pIn, ULONG cbIn, void* pOut, ULONG cbOut,
                       ULONG* pcbReturned) {
    Request* r = deviceControlBegin(pf, code, pIn, cbIn, pOut, cbOut);
    ULONG_PTR info = 0;
    NTSTATUS st = finish(r, &info, "a device control request");
    if (pcbReturned) *pcbReturned = ULONG(info);
    return st;
}

bool isDone(const Request* pr) { return pr->done; }

// Waits for completion and then deletes pr.
NTSTATUS wait(Request* pr, ULONG* pcbReturned) {
    ULONG_PTR info = 0;
    NTSTATUS st = finish(pr, &info, "a device control request");
    if (pcbReturned) *pcbReturned = ULONG(info);
    return st;
}

// Only a request whose IRP is still allocated and not finished can be cancelled. r->irp is cleared
// once the IRP is freed.
bool cancel(Request* pr) { return pr->irp && !pr->done ? IoCancelIrp(pr->irp) != FALSE : false; }

// A request already done is deleted now. Otherwise userComplete deletes it after completion.
void release(Request* pr) {
    if (pr->done) {
        delete pr;
        return;
    }
    pr->released = true;
}

// The transfer method follows the device's flags: DO_BUFFERED_IO uses a system buffer,
// DO_DIRECT_IO uses an MDL for writing, and otherwise the user pointer goes to the driver.
NTSTATUS read(File* pf, void* pBuf, ULONG cb, ULONG* pcbRead) {
    if (pf->gone) {
        if (pcbRead) *pcbRead = 0;
        return STATUS_INVALID_HANDLE;
    }
    NTSTATUS early = STATUS_SUCCESS;
    Request* r = issue(
        pf, IRP_MJ_READ,
        [&](Request* rq, PIRP irp, PIO_STACK_LOCATION sl) {
            sl->Parameters.Read.Length = cb;
            ULONG flags = pf->dev->Flags;
            ULONG method = (flags & DO_BUFFERED_IO) ? METHOD_BUFFERED
                           : (flags & DO_DIRECT_IO) ? METHOD_OUT_DIRECT
                                                    : METHOD_NEITHER;
            if (!setupBuffers(rq, irp, method, nullptr, 0, pBuf, cb)) {
                dropMdl(irp);
                return false;
            }
            return true;
        },
        &early);
    if (!r) {
        if (pcbRead) *pcbRead = 0;
        return early;
    }
    ULONG_PTR info = 0;
    NTSTATUS st = finish(r, &info, "a read request");
    if (pcbRead) *pcbRead = ULONG(info);
    return st;
}

// Sends the cleanup request synchronously. The close request follows at once if no request is
// pending. Otherwise the file is marked closing, and the completion of its last request queues the
// close.
void close(File* pf) {
    if (kern::forgetGone(pf)) return;
    callAndWait(
        pf->dev, IRP_MJ_CLEANUP, 0,
        [pf](PIRP irp, PIO_STACK_LOCATION sl) {
            prepare(pf, irp, sl, IRP_MJ_CLEANUP);
            irp->RequestorMode = UserMode;
        },
        nullptr, "IRP_MJ_CLEANUP");
    if (pf->pending == 0)
        sendClose(pf);
    else
        pf->closing = true;
}

uint64_t nowNs() { return machine().nowNs(); }
DWORD tickCountMs() { return machine().tickCountMs(); }
// Milliseconds are multiplied by 1,000,000 in 64 bits, so even 4,294,967,295 ms does not overflow.
void sleepMs(DWORD ms) { machine().sleepNs(uint64_t(ms) * 1000000ull); }
std::optional<std::string> getEnv(const char* szName) { return machine().getEnv(szName ? szName : ""); }
std::string fsRoot() { return machine().fsRoot(); }

}  // namespace qvsim::userio
