// Kernel stand-in: registry calls, the plug-and-play manager with its
// stand-in bus driver, and the loader that brings the drivers in at boot.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "kernel_impl.h"
#include "userio.h"

#ifndef QV_DEFAULT_DRIVER_DIRS
// A colon-separated list fixed at build time, searched last; the empty default adds no folder.
#define QV_DEFAULT_DRIVER_DIRS ""
#endif

namespace qvsim::kern {

namespace {

// Kernel Zw calls and the user-mode registry calls share this handle table; an unknown handle
// gives null.
RegKey* keyOf(HANDLE h) {
    auto& keys = K().keys;
    auto it = keys.find(reinterpret_cast<uintptr_t>(h));
    return it == keys.end() ? nullptr : it->second;
}

// Handles are handed out in steps of 4 and not taken back here; each open of the same key gets a
// new handle, which must be closed on its own.
HANDLE newKeyHandle(RegKey* key) {
    Kernel& k = K();
    uintptr_t h = k.nextKey;
    k.nextKey += 4;
    k.keys[h] = key;
    return reinterpret_cast<HANDLE>(h);
}

int cardOfPdo(PDEVICE_OBJECT pdo) {
    auto& info = K().devInfo;
    auto it = info.find(pdo);
    // -1 for any device object without a devInfo entry.
    return it == info.end() ? -1 : it->second.card;
}

// ---- the bus driver that owns the cards' physical device objects

void completeWith(PIRP irp, NTSTATUS st) {
    // Only the status is set; IoStatus.Information keeps whatever it held.
    irp->IoStatus.Status = st;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS NTAPI busPnp(PDEVICE_OBJECT dev, PIRP irp) {
    int card = cardOfPdo(dev);
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS st = irp->IoStatus.Status;
    switch (sl->MinorFunction) {
    // The start follows the card's lowerStart: succeed, fail with lowerStatus, or else pend and
    // complete later with lowerStatus.
    case IRP_MN_START_DEVICE: {
        PnpCard& c = K().cards[size_t(card)];
        if (c.lowerStart == LowerStart::Succeed) {
            st = STATUS_SUCCESS;
            break;
        }
        if (c.lowerStart == LowerStart::Fail) {
            st = c.lowerStatus;
            break;
        }
        IoMarkIrpPending(irp);
        // The status is captured now, so a setLowerStart after this point does not change this
        // request's result.
        NTSTATUS later = c.lowerStatus;
        M().schedule(qvhw::later(M().nowNs(), c.lowerPendNs),
                     [irp, later] { K().passiveWork.push_back([irp, later] { completeWith(irp, later); }); });
        return STATUS_PENDING;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        st = STATUS_SUCCESS;
        break;
    default:
        break;  // a bus driver leaves requests it does not serve as they are
    }
    // The caller gets the same status the request was completed with.
    completeWith(irp, st);
    return st;
}

NTSTATUS NTAPI busInternalIoctl(PDEVICE_OBJECT dev, PIRP irp) {
    Kernel& k = K();
    // A test's handler takes precedence over everything else, and its status is passed back
    // unchanged.
    if (k.internalIoctl) return k.internalIoctl(size_t(cardOfPdo(dev)), irp);
    int card = cardOfPdo(dev);
    if (card >= 0 && M().card(size_t(card)).usb) return usbInternalIoctl(size_t(card), irp);
    completeWith(irp, STATUS_NOT_SUPPORTED);
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS NTAPI busPower(PDEVICE_OBJECT, PIRP irp) {
    // Every power request succeeds at once.
    completeWith(irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

// Builds one CM_RESOURCE_LIST in the order ports, interrupt, memory, device-private. Raw and
// translated lists differ only in the interrupt: raw level and vector are both the line number,
// translated ones come from irqlOfLine and vectorOfLine.
std::vector<uint8_t> resourceList(const CardDesc& c, bool translated) {
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> parts;
    for (const PortRange& p : c.ports) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypePort;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.Flags = CM_RESOURCE_PORT_IO;
        d.u.Port.Start.QuadPart = p.base;
        d.u.Port.Length = p.length;
        parts.push_back(d);
    }
    if (c.irq >= 0) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypeInterrupt;
        d.ShareDisposition = c.shared ? CmResourceShareShared : CmResourceShareDeviceExclusive;
        d.Flags = c.levelSensitive ? CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE : CM_RESOURCE_INTERRUPT_LATCHED;
        d.u.Interrupt.Level = translated ? ULONG(irqlOfLine(c.irq)) : ULONG(c.irq);
        d.u.Interrupt.Vector = translated ? vectorOfLine(c.irq) : ULONG(c.irq);
        d.u.Interrupt.Affinity = 1;
        parts.push_back(d);
    }
    for (const MemRange& m : c.memory) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypeMemory;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.Flags = CM_RESOURCE_MEMORY_READ_WRITE;
        d.u.Memory.Start.QuadPart = LONGLONG(m.base);
        d.u.Memory.Length = m.length;
        parts.push_back(d);
    }
    // Values are taken three at a time, and one or two left over are dropped: seven values give
    // two descriptors.
    for (size_t i = 0; i + 2 < c.devicePrivate.size(); i += 3) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = CmResourceTypeDevicePrivate;
        for (int j = 0; j < 3; ++j)
            d.u.DevicePrivate.Data[j] = c.devicePrivate[i + size_t(j)];
        parts.push_back(d);
    }
    // An empty vector makes sendPnp pass null resource lists to the start.
    if (parts.empty()) return {};
    // CM_RESOURCE_LIST already contains one partial descriptor, so only the others are added:
    // three parts need sizeof(list) plus two descriptors.
    size_t bytes = sizeof(CM_RESOURCE_LIST) + (parts.size() - 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    std::vector<uint8_t> buf(bytes);
    auto* list = reinterpret_cast<PCM_RESOURCE_LIST>(buf.data());
    list->Count = 1;
    // USB cards are reported as Internal, and any bus not named here as Isa.
    INTERFACE_TYPE it = c.bus == BusKind::Pci      ? PCIBus
                        : c.bus == BusKind::Pcmcia ? PCMCIABus
                        : c.bus == BusKind::Usb    ? Internal
                                                   : Isa;
    list->List[0].InterfaceType = it;
    list->List[0].BusNumber = 0;
    list->List[0].PartialResourceList.Version = 1;
    list->List[0].PartialResourceList.Revision = 1;
    list->List[0].PartialResourceList.Count = ULONG(parts.size());
    // The descriptor array is declared with one element and is filled past it inside buf.
    std::memcpy(static_cast<void*>(list->List[0].PartialResourceList.PartialDescriptors), parts.data(),
                parts.size() * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
    return buf;
}

// Folder order is the description's driverPath, then QV_DRIVER_PATH, then the build default. Empty
// entries are skipped: "a::b:" adds a and b.
std::vector<std::string> driverDirs(const MachineDesc& d) {
    std::vector<std::string> dirs = d.driverPath;
    auto addList = [&dirs](const char* list) {
        if (!list) return;
        std::string s(list);
        size_t i = 0;
        while (i <= s.size()) {
            size_t j = s.find(':', i);
            if (j == std::string::npos) j = s.size();
            if (j > i) dirs.push_back(s.substr(i, j - i));
            i = j + 1;
        }
    };
    addList(std::getenv("QV_DRIVER_PATH"));
    addList(QV_DEFAULT_DRIVER_DIRS);
    return dirs;
}

// The machine's own failures to build what its description asks go to
// standard error always, one line each: a user who described a card learns
// why it is not there. (The driver's own debug output is DbgPrint's, shown
// with QV_DBGPRINT.)
void bootProblem(const std::string& text) {
    std::fprintf(stderr, "qvsim: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string hexStatus(NTSTATUS st) {
    char sz[16];
    // Always eight hex digits, e.g. 0xC0000001.
    std::snprintf(sz, sizeof sz, "0x%08X", static_cast<unsigned>(st));
    return sz;
}

// Why a card of the boot was not added or started, as one line.
void reportCardNotStarted(size_t i, const CardDesc& c, const DriverImage* img, bool added, NTSTATUS st) {
    std::string text = "card " + std::to_string(i) + " \"" + c.name + "\" ";
    // No image means no card named the service's image; an image without an object failed to load
    // or its DriverEntry failed.
    if (!added && (!img || !img->object)) {
        text += "not added: its driver " + c.service + " did not load";
    } else if (!added) {
        text += "not added: AddDevice failed with status " + hexStatus(st);
    } else {
        text += "not started: the start failed with status " + hexStatus(st);
        // The port-range hint is given only for non-USB cards; the lower-fail hint only when that
        // does not apply.
        if (c.bus != BusKind::Usb && c.ports.empty())
            text += "; its description gives it no port range";
        else if (c.lowerStart == LowerStart::Fail)
            text += "; its bus driver fails the start (lower fail)";
    }
    bootProblem(text);
}

// Storage that a driver object points into: its name buffer, its extension and the registry path
// given to DriverEntry. It must live as long as the object does.
struct ImageRec {
    std::u16string regPath;
    std::u16string name;
    DRIVER_EXTENSION ext;
};
// Keyed by driver object; deleteDriverObject removes the entry together with the object.
std::map<PDRIVER_OBJECT, std::unique_ptr<ImageRec>> g_imageRecs;

PDRIVER_OBJECT newDriverObject(const std::string& service) {
    auto* d = new DRIVER_OBJECT{};
    auto rec = std::make_unique<ImageRec>();
    rec->name = widen("\\Driver\\" + service);
    rec->regPath = widen("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service);
    rec->ext = DRIVER_EXTENSION{};
    rec->ext.DriverObject = d;
    // DriverName's length and maximum length are equal, so no terminator is counted.
    d->Type = 4;
    d->Size = sizeof(DRIVER_OBJECT);
    d->DriverExtension = &rec->ext;
    d->DriverName.Buffer = rec->name.data();
    d->DriverName.Length = d->DriverName.MaximumLength = USHORT(rec->name.size() * 2);
    for (auto& f : d->MajorFunction)
        f = defaultDispatch();
    g_imageRecs[d] = std::move(rec);
    return d;
}

void deleteDriverObject(PDRIVER_OBJECT d) {
    g_imageRecs.erase(d);
    delete d;
}

void loadImage(Machine& m, DriverImage& img) {
    std::string found;
    // For each folder in order, service.so is tried before libservice.so, and the first file that
    // opens for reading is used.
    for (const std::string& dir : driverDirs(m.desc())) {
        for (const std::string& file :
             {dir + "/" + img.service + ".so", dir + "/lib" + img.service + ".so"}) {
            if (FILE* f = std::fopen(file.c_str(), "rb")) {
                std::fclose(f);
                found = file;
                break;
            }
        }
        if (!found.empty()) break;
    }
    // A missing image is not fatal: the status is recorded for driverStatus and the boot
    // continues. The message lists the folders searched, e.g. " in /a, /b".
    if (found.empty()) {
        img.status = STATUS_NO_SUCH_FILE;
        std::string where;
        for (const std::string& dir : driverDirs(m.desc()))
            where += (where.empty() ? " in " : ", ") + dir;
        bootProblem("driver image " + img.service + " not found (" + img.service + ".so or lib" +
                    img.service + ".so" +
                    (where.empty() ? ", no folder to search: name one with driverpath" : where) + ")");
        return;
    }
    // RTLD_NOW resolves every symbol at load time; RTLD_LOCAL keeps this image's symbols from
    // resolving those of images loaded later.
    img.handle = dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!img.handle) fatal("cannot load driver image " + found + ": " + dlerror());
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(img.handle, "DriverEntry"));
    if (!entry) fatal("driver image " + found + " has no DriverEntry");
    img.object = newDriverObject(img.service);
    UNICODE_STRING reg;
    ImageRec& rec = *g_imageRecs[img.object];
    // The registry path passed to DriverEntry points into the ImageRec, so it stays valid after
    // DriverEntry returns.
    reg.Buffer = rec.regPath.data();
    reg.Length = reg.MaximumLength = USHORT(rec.regPath.size() * 2);
    img.object->DriverInit = entry;
    img.status = entry(img.object, &reg);
    if (irql() != PASSIVE_LEVEL) verifierStop(0x70, "DriverEntry returned above PASSIVE_LEVEL");
    // After a failed DriverEntry, the object and the library are released, leaving only the
    // status.
    if (!NT_SUCCESS(img.status)) {
        bootProblem("driver " + img.service + ": DriverEntry failed with status " + hexStatus(img.status));
        deleteDriverObject(img.object);
        img.object = nullptr;
        dlclose(img.handle);
        img.handle = nullptr;
    }
}

DriverImage* imageFor(size_t card) {
    const std::string& svc = M().desc().cards[card].service;
    // bootKernel keeps one image per service, so cards that share a service share its image.
    for (DriverImage& i : K().images)
        if (i.service == svc) return &i;
    return nullptr;
}

}  // namespace

ULONG vectorOfLine(int line) { return ULONG(0x30 + line); }
// A line's device IRQL: on x64 the vector's priority class (vector / 16), on
// x86 26 - line (line 0 the highest); both lie between DISPATCH_LEVEL and
// CLOCK_LEVEL.
KIRQL irqlOfLine(int line) {
#if defined(__x86_64__)
    return KIRQL(vectorOfLine(line) >> 4);
#else
    return KIRQL(26 - line);
#endif
}

// First come the bus driver and, for each card, its physical device object, resources, interrupt
// vector and image entry; then each image is loaded once; then, with autoStart, each card is added
// and started in index order. Every DriverEntry therefore runs before any AddDevice.
void bootKernel(Machine& m) {
    Kernel& k = K();
    k.busDriver = newDriverObject("QvBus");
    k.busDriver->MajorFunction[IRP_MJ_PNP] = busPnp;
    k.busDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = busInternalIoctl;
    k.busDriver->MajorFunction[IRP_MJ_POWER] = busPower;
    const MachineDesc& d = m.desc();
    for (size_t i = 0; i < d.cards.size(); ++i) {
        const CardDesc& c = d.cards[i];
        PnpCard pc;
        char name[40];
        // The name is the incremented counter in eight hex digits.
        std::snprintf(name, sizeof name, "\\Device\\%08X", ++k.pdoCounter);
        std::u16string wname = widen(name);
        UNICODE_STRING us{USHORT(wname.size() * 2), USHORT(wname.size() * 2), wname.data()};
        NTSTATUS st = IoCreateDevice(k.busDriver, 0, &us, FILE_DEVICE_UNKNOWN, 0, FALSE, &pc.pdo);
        if (!NT_SUCCESS(st)) fatal("cannot create the physical device object of a card");
        // The bus driver has no AddDevice step of its own, so the flag is cleared here.
        pc.pdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
        k.devInfo[pc.pdo].card = int(i);
        pc.lowerStart = c.lowerStart;
        pc.lowerStatus = c.lowerStatus;
        pc.lowerPendNs = c.lowerPendNs;
        pc.raw = resourceList(c, false);
        pc.translated = resourceList(c, true);
        m.card(i).pdo = pc.pdo;
        k.cards.push_back(std::move(pc));
        if (c.irq >= 0) {
            // Cards on the same line share one vector entry.
            Vector& v = k.vectors[vectorOfLine(c.irq)];
            v.vector = vectorOfLine(c.irq);
            v.irql = irqlOfLine(c.irq);
            v.line = c.irq;
        }
        bool known = false;
        for (DriverImage& img : k.images)
            known |= img.service == c.service;
        if (!known) k.images.push_back(DriverImage{c.service});
    }
    for (DriverImage& img : k.images)
        loadImage(m, img);
    // Without autoStart, cards stay without a driver until a test calls addDevice and start.
    if (!d.autoStart) return;
    for (size_t i = 0; i < d.cards.size(); ++i) {
        NTSTATUS st = ktest::addDevice(i);
        const bool added = NT_SUCCESS(st);
        if (added) st = ktest::start(i);
        // When AddDevice failed, this holds its status; otherwise it holds the start's.
        k.cards[i].bootStart = st;
        if (!NT_SUCCESS(st)) reportCardNotStarted(i, d.cards[i], imageFor(i), added, st);
    }
}

void shutdownKernel(Machine&) {
    Kernel& k = K();
    // Open files are dropped without requests: their programs are gone.
    dropFiles();
    // Queued passive work is discarded, so no pended completion runs after the drivers are gone.
    k.passiveWork.clear();
    for (size_t i = 0; i < k.cards.size(); ++i)
        if (k.cards[i].pdo && k.cards[i].pdo->AttachedDevice) ktest::sendPnp(i, IRP_MN_REMOVE_DEVICE);
    // DPCs that the removals queued run while the driver code is still loaded.
    while (runOneDpc()) {
    }
    for (DriverImage& img : k.images) {
        if (!img.object) continue;
        // DriverUnload runs before its remaining device objects are deleted.
        if (img.object->DriverUnload) img.object->DriverUnload(img.object);
        // The loop ends only when IoDeleteDevice has removed d from the driver's device list.
        while (PDEVICE_OBJECT d = img.object->DeviceObject) {
            d->AttachedDevice = nullptr;
            IoDeleteDevice(d);
        }
        deleteDriverObject(img.object);
        dlclose(img.handle);
    }
    k.images.clear();
    for (PnpCard& c : k.cards) {
        c.pdo->AttachedDevice = nullptr;
        IoDeleteDevice(c.pdo);
    }
    deleteDriverObject(k.busDriver);
    // Leaked blocks are reported, then freed with std::free directly, without ExFreePool's checks
    // or fill.
    if (!k.pool.empty()) {
        size_t bytes = 0;
        for (auto& [p, b] : k.pool)
            bytes += b.size;
        std::fprintf(stderr, "qvsim: pool leak at shutdown: %zu blocks, %zu bytes\n", k.pool.size(), bytes);
        for (auto& [p, b] : k.pool)
            std::free(p);
        k.pool.clear();
    }
    for (PMDL mdl : k.mdls)
        delete mdl;
    k.mdls.clear();
    // Iteration is over a copy because freeIrpNow may change liveIrps; devInfo below is handled
    // the same way.
    for (PIRP irp : std::set<PIRP>(k.liveIrps))
        freeIrpNow(irp);
    for (auto& [dev, info] : std::map<PDEVICE_OBJECT, DevInfo>(k.devInfo)) {
        std::free(dev->DeviceExtension);
        delete dev;
    }
    k.devInfo.clear();
    for (auto& [num, v] : k.vectors) {
        for (PKINTERRUPT in : v.objects)
            delete in;
        v.objects.clear();
    }
}

}  // namespace qvsim::kern

using namespace qvsim;
using namespace qvsim::kern;

extern "C" {

NTSTATUS NTAPI ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes) {
    requireIrql("ZwOpenKey", PASSIVE_LEVEL);
    if (!KeyHandle || !ObjectAttributes) return STATUS_INVALID_PARAMETER;
    // The name is narrowed, so non-ASCII characters match as '?'.
    std::string name = narrow(fromUnicode(ObjectAttributes->ObjectName));
    RegKey* key;
    // With a root handle the name is relative to that key; without one it must be an absolute path
    // starting with a backslash.
    if (ObjectAttributes->RootDirectory) {
        RegKey* base = keyOf(ObjectAttributes->RootDirectory);
        if (!base) return STATUS_INVALID_HANDLE;
        key = base->find(name);
    } else {
        if (name.empty() || name[0] != '\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
        key = M().registry().openKernelPath(name);
    }
    if (!key) return STATUS_OBJECT_NAME_NOT_FOUND;
    *KeyHandle = newKeyHandle(key);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwClose(HANDLE Handle) {
    requireIrql("ZwClose", PASSIVE_LEVEL);
    // Only key handles are known here; closing one twice fails the second time.
    return K().keys.erase(reinterpret_cast<uintptr_t>(Handle)) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

// Builds the whole record in a local buffer, then copies what the caller's length allows.
// ResultLength is always the full size; below the fixed part nothing is copied, and between the
// two only the fixed part is.
NTSTATUS NTAPI ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS Class,
                               PVOID Info, ULONG Length, PULONG ResultLength) {
    requireIrql("ZwQueryValueKey", PASSIVE_LEVEL);
    RegKey* key = keyOf(KeyHandle);
    if (!key) return STATUS_INVALID_HANDLE;
    if (!ResultLength) return STATUS_INVALID_PARAMETER;
    std::u16string wname = fromUnicode(ValueName);
    const RegValue* v = key->value(narrow(wname));
    if (!v) return STATUS_OBJECT_NAME_NOT_FOUND;
    ULONG nameBytes = ULONG(wname.size() * 2);
    ULONG dataLen = ULONG(v->data.size());
    ULONG fixed, required;
    std::vector<uint8_t> out;
    switch (Class) {
    case KeyValuePartialInformation: {
        fixed = ULONG(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
        required = fixed + dataLen;
        // The buffer is at least the size of the structure, so header writes stay inside it even
        // when the name or data is shorter than the declared array.
        out.resize(std::max<size_t>(required, sizeof(KEY_VALUE_PARTIAL_INFORMATION)));
        auto* p = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(out.data());
        p->Type = v->type;
        p->DataLength = dataLen;
        std::memcpy(out.data() + fixed, v->data.data(), dataLen);
        break;
    }
    case KeyValueBasicInformation: {
        fixed = ULONG(offsetof(KEY_VALUE_BASIC_INFORMATION, Name));
        required = fixed + nameBytes;
        out.resize(std::max<size_t>(required, sizeof(KEY_VALUE_BASIC_INFORMATION)));
        auto* p = reinterpret_cast<PKEY_VALUE_BASIC_INFORMATION>(out.data());
        p->Type = v->type;
        p->NameLength = nameBytes;
        std::memcpy(out.data() + fixed, wname.data(), nameBytes);
        break;
    }
    case KeyValueFullInformation: {
        fixed = ULONG(offsetof(KEY_VALUE_FULL_INFORMATION, Name));
        // The data starts at the next multiple of 4 after the name: a fixed part of 20 plus a
        // 6-byte name puts it at 28.
        ULONG dataOff = (fixed + nameBytes + 3) & ~3u;
        required = dataOff + dataLen;
        out.resize(std::max<size_t>(required, sizeof(KEY_VALUE_FULL_INFORMATION)));
        auto* p = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(out.data());
        p->Type = v->type;
        p->DataOffset = dataOff;
        p->DataLength = dataLen;
        p->NameLength = nameBytes;
        std::memcpy(out.data() + fixed, wname.data(), nameBytes);
        std::memcpy(out.data() + dataOff, v->data.data(), dataLen);
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
    *ResultLength = required;
    if (Length < fixed) return STATUS_BUFFER_TOO_SMALL;
    if (Length < required) {
        std::memcpy(Info, out.data(), fixed);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(Info, out.data(), required);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS Class, PVOID Info,
                              ULONG Length, PULONG ResultLength) {
    requireIrql("ZwEnumerateKey", PASSIVE_LEVEL);
    RegKey* key = keyOf(KeyHandle);
    if (!key) return STATUS_INVALID_HANDLE;
    // Only KeyBasicInformation is offered.
    if (Class != KeyBasicInformation || !ResultLength) return STATUS_INVALID_PARAMETER;
    RegKey* sub = key->subkeyAt(Index);
    if (!sub) return STATUS_NO_MORE_ENTRIES;
    std::u16string w = widen(sub->name());
    ULONG fixed = ULONG(offsetof(KEY_BASIC_INFORMATION, Name));
    ULONG required = fixed + ULONG(w.size() * 2);
    *ResultLength = required;
    // Once the fixed part fits, the header is filled even though the name may not fit.
    if (Length < fixed) return STATUS_BUFFER_TOO_SMALL;
    auto* p = static_cast<PKEY_BASIC_INFORMATION>(Info);
    p->LastWriteTime.QuadPart = 0;
    p->TitleIndex = 0;
    p->NameLength = ULONG(w.size() * 2);
    if (Length < required) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(reinterpret_cast<char*>(Info) + fixed, w.data(), w.size() * 2);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK,
                                       PHANDLE DevInstRegKey) {
    requireIrql("IoOpenDeviceRegistryKey", PASSIVE_LEVEL);
    int card = cardOfPdo(DeviceObject);
    // Only the bus driver's physical device objects have registry keys here.
    if (card < 0) return STATUS_INVALID_DEVICE_REQUEST;
    const CardDesc& c = M().desc().cards[size_t(card)];
    std::string path;
    if (DevInstKeyType == PLUGPLAY_REGKEY_DEVICE)
        path = deviceKeyPath(c);
    else if (DevInstKeyType == PLUGPLAY_REGKEY_DRIVER)
        path = driverKeyPath(c);
    else
        return STATUS_INVALID_PARAMETER;
    // The key is obtained through create on the registry root, not through a lookup, so a key that
    // is not yet there does not fail the call.
    RegKey* key = M().registry().root()->create(path);
    *DevInstRegKey = newKeyHandle(key);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY Property,
                                   ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
    requireIrql("IoGetDeviceProperty", PASSIVE_LEVEL);
    int card = cardOfPdo(DeviceObject);
    if (card < 0) return STATUS_INVALID_DEVICE_REQUEST;
    const CardDesc& c = M().desc().cards[size_t(card)];
    std::vector<uint8_t> data;
    // Text is UTF-16 with its terminator; a multi-string gets a second terminator.
    auto text = [&data](const std::string& s, bool multi) {
        std::u16string w = widen(s);
        w.push_back(0);
        if (multi) w.push_back(0);
        data.assign(reinterpret_cast<const uint8_t*>(w.data()),
                    reinterpret_cast<const uint8_t*>(w.data() + w.size()));
    };
    auto number = [&data](ULONG v) {
        data.assign(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    };
    std::string inst = c.name;
    switch (Property) {
    case DevicePropertyDriverKeyName:
        text(c.driverKey, false);
        break;
    case DevicePropertyHardwareID:
        // For a card named "PCI\VEN_X\3", the hardware ID is "PCI\VEN_X" and the enumerator "PCI";
        // a name without a backslash is used whole.
        text(inst.substr(0, inst.rfind('\\')), true);
        break;
    case DevicePropertyDeviceDescription:
    case DevicePropertyFriendlyName:
        text("GPIB interface", false);
        break;
    case DevicePropertyManufacturer:
        text("Varnok", false);
        break;
    case DevicePropertyEnumeratorName:
        text(inst.substr(0, inst.find('\\')), false);
        break;
    case DevicePropertyPhysicalDeviceObjectName:
        // The entry exists, since cardOfPdo found this device object.
        text(narrow(K().devInfo[DeviceObject].name), false);
        break;
    case DevicePropertyLegacyBusType:
        number(c.bus == BusKind::Pci      ? PCIBus
               : c.bus == BusKind::Pcmcia ? PCMCIABus
               : c.bus == BusKind::Usb    ? Internal
                                          : Isa);
        break;
    case DevicePropertyBusNumber:
        number(0);
        break;
    case DevicePropertyAddress:
        number(ULONG(card));
        break;
    default:
        return STATUS_INVALID_PARAMETER_2;
    }
    *ResultLength = ULONG(data.size());
    if (BufferLength < data.size()) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(PropertyBuffer, data.data(), data.size());
    return STATUS_SUCCESS;
}

}  // extern "C"

// ------------------------------------------------------------------ registry over the boundary

namespace qvsim::userio {

namespace {

// The two predefined handles map to the hive keys; any other handle is looked up in the kernel's
// table.
RegKey* userKey(RegHandle h) {
    if (h == kHkeyLocalMachine) return machine().registry().machineKey();
    if (h == kHkeyCurrentUser) return machine().registry().userKey();
    return keyOf(reinterpret_cast<HANDLE>(h));
}

// The rights that the security of HKEY_LOCAL_MACHINE grants only to
// administrators: changing values and subkeys, deleting the key, and
// changing its security; the generic rights that include them.
constexpr ACCESS_MASK kMachineWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                            WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Climbs to the key just below the registry root (the hive) and compares it with the machine hive,
// so the hive key itself also counts.
bool isBelowMachine(const RegKey* key) {
    const RegKey* hive = key;
    while (hive->parent() && hive->parent()->parent())
        hive = hive->parent();
    return hive == machine().registry().machineKey();
}

}  // namespace

NTSTATUS regOpenKey(RegHandle parent, const char* szSub, ULONG access, RegHandle* ph) {
    RegKey* base = userKey(parent);
    if (!base) return STATUS_INVALID_HANDLE;
    // A null subkey name is treated as an empty one.
    RegKey* key = base->find(szSub ? szSub : "");
    if (!key) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The access check of a user-mode open: a standard user reads the
    // machine's keys but changes none of them.
    if ((access & kMachineWriteRights) && !machine().desc().administrator && isBelowMachine(key))
        return STATUS_ACCESS_DENIED;
    *ph = reinterpret_cast<RegHandle>(newKeyHandle(key));
    return STATUS_SUCCESS;
}

NTSTATUS regCloseKey(RegHandle h) {
    // Closing a predefined handle succeeds and does nothing.
    if (h == kHkeyLocalMachine || h == kHkeyCurrentUser) return STATUS_SUCCESS;
    machine();
    return K().keys.erase(h) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS regEnumKey(RegHandle h, ULONG index, std::string* pName) {
    RegKey* key = userKey(h);
    if (!key) return STATUS_INVALID_HANDLE;
    RegKey* sub = key->subkeyAt(index);
    // An index past the last subkey ends the enumeration; regEnumValue below does the same for
    // values.
    if (!sub) return STATUS_NO_MORE_ENTRIES;
    *pName = sub->name();
    return STATUS_SUCCESS;
}

NTSTATUS regEnumValue(RegHandle h, ULONG index, std::string* pName) {
    RegKey* key = userKey(h);
    if (!key) return STATUS_INVALID_HANDLE;
    const RegValue* v = key->valueAt(index);
    if (!v) return STATUS_NO_MORE_ENTRIES;
    *pName = v->name;
    return STATUS_SUCCESS;
}

NTSTATUS regQueryValue(RegHandle h, const char* szName, ULONG* pType, std::string* pData) {
    RegKey* key = userKey(h);
    if (!key) return STATUS_INVALID_HANDLE;
    const RegValue* v = key->value(szName ? szName : "");
    if (!v) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (pType) *pType = v->type;
    // The value's bytes are returned as they are, with no type conversion; either output may be
    // null.
    if (pData) pData->assign(v->data.begin(), v->data.end());
    return STATUS_SUCCESS;
}

NTSTATUS regQueryInfo(RegHandle h, ULONG* pcSubkeys, ULONG* pcValues) {
    RegKey* key = userKey(h);
    if (!key) return STATUS_INVALID_HANDLE;
    if (pcSubkeys) *pcSubkeys = ULONG(key->subkeyCount());
    if (pcValues) *pcValues = ULONG(key->valueCount());
    return STATUS_SUCCESS;
}

}  // namespace qvsim::userio

// ------------------------------------------------------------------ plug and play for tests

namespace qvsim::ktest {

PDEVICE_OBJECT pdo(size_t card) {
    auto& cards = kern::K().cards;
    // An index past the last card gives null.
    return card < cards.size() ? cards[card].pdo : nullptr;
}

PDEVICE_OBJECT topDevice(size_t card) {
    PDEVICE_OBJECT p = pdo(card);
    return p && p->AttachedDevice ? kern::topOf(p) : nullptr;
}

NTSTATUS addDevice(size_t card) {
    kern::DriverImage* img = kern::imageFor(card);
    // STATUS_NO_SUCH_FILE covers both an image that was not found and one whose DriverEntry
    // failed.
    if (!img || !img->object) return STATUS_NO_SUCH_FILE;
    PDRIVER_ADD_DEVICE add = img->object->DriverExtension->AddDevice;
    // The driver's DriverEntry set no AddDevice routine.
    if (!add) return STATUS_NOT_SUPPORTED;
    PDEVICE_OBJECT p = pdo(card);
    NTSTATUS st = add(img->object, p);
    if (kern::irql() != PASSIVE_LEVEL) kern::verifierStop(0x71, "AddDevice returned above PASSIVE_LEVEL");
    // A successful AddDevice must have attached a device and cleared DO_DEVICE_INITIALIZING on the
    // top of the stack.
    if (NT_SUCCESS(st)) {
        if (!p->AttachedDevice)
            kern::verifierStop(
                0x72, "AddDevice succeeded without attaching a device to the physical device object");
        if (kern::topOf(p)->Flags & DO_DEVICE_INITIALIZING)
            kern::verifierStop(0x73, "AddDevice left DO_DEVICE_INITIALIZING set");
    }
    return st;
}

NTSTATUS sendPnp(size_t card, UCHAR minor) {
    PDEVICE_OBJECT p = pdo(card);
    if (!p) return STATUS_NO_SUCH_DEVICE;
    kern::PnpCard& c = kern::K().cards[card];
    NTSTATUS st = kern::callAndWait(
        p, IRP_MJ_PNP, minor,
        [&c, minor](PIRP, PIO_STACK_LOCATION sl) {
            // Only a start carries the resource lists built at boot; an empty list is passed as
            // null.
            if (minor == IRP_MN_START_DEVICE) {
                sl->Parameters.StartDevice.AllocatedResources =
                    c.raw.empty() ? nullptr : reinterpret_cast<PCM_RESOURCE_LIST>(c.raw.data());
                sl->Parameters.StartDevice.AllocatedResourcesTranslated =
                    c.translated.empty() ? nullptr : reinterpret_cast<PCM_RESOURCE_LIST>(c.translated.data());
            }
        },
        nullptr, "a plug-and-play request");
    if (minor == IRP_MN_REMOVE_DEVICE && p->AttachedDevice)
        kern::verifierStop(0x74, "a device is still attached after IRP_MN_REMOVE_DEVICE");
    return st;
}

NTSTATUS start(size_t card) { return sendPnp(card, IRP_MN_START_DEVICE); }

NTSTATUS remove(size_t card) {
    NTSTATUS st = sendPnp(card, IRP_MN_QUERY_REMOVE_DEVICE);
    // A refused query is followed by IRP_MN_CANCEL_REMOVE_DEVICE, and the query's status is
    // returned with no removal.
    if (!NT_SUCCESS(st)) {
        sendPnp(card, IRP_MN_CANCEL_REMOVE_DEVICE);
        return st;
    }
    return sendPnp(card, IRP_MN_REMOVE_DEVICE);
}

NTSTATUS surpriseRemove(size_t card) {
    // The surprise removal's status is ignored; IRP_MN_REMOVE_DEVICE always follows it.
    sendPnp(card, IRP_MN_SURPRISE_REMOVAL);
    return sendPnp(card, IRP_MN_REMOVE_DEVICE);
}

void setLowerStart(size_t card, LowerStart how, NTSTATUS status, uint64_t pendNs) {
    // at() throws for an unknown card. The values are read when the next start reaches the bus
    // driver.
    kern::PnpCard& c = kern::K().cards.at(card);
    c.lowerStart = how;
    c.lowerStatus = status;
    c.lowerPendNs = pendNs;
}

NTSTATUS driverStatus(const std::string& service) {
    for (kern::DriverImage& i : kern::K().images)
        if (i.service == service) return i.status;
    // An unknown service reads the same as an image that was not found.
    return STATUS_NO_SUCH_FILE;
}

NTSTATUS bootStartStatus(size_t card) { return kern::K().cards.at(card).bootStart; }

void setInternalIoctlHandler(InternalIoctlHandler h) { kern::K().internalIoctl = std::move(h); }

// Shares the queue with pended starts; shutdown discards whatever is still queued.
void queuePassive(std::function<void()> fn) { kern::K().passiveWork.push_back(std::move(fn)); }

}  // namespace qvsim::ktest
