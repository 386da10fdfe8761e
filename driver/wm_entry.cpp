// Driver entry and unload, debug printing, the assertion stop, card slots,
// card types, device names and add-device.
#include "wmdriver.h"
#include "wmusb.h"

#include "gpibcards.h"
#include "qvassert.h"
#include "gkiv_c.h"
#include "buskern_version.h"

#define WM_UNIT "wm_entry"

// Initial values of the one driver description; DriverEntry assigns the same fields again before
// use.
WmDriver g_wmDriver = {
    "vgpib", QV_DRIVER_VERSION_TEXT, "QVGPIB_LCL", &kvGpib, QVdepGpib100::mppadGpib, WM_DBG_DEFAULT,
};

// One record per card slot, indexed by device number; a slot counts as taken once its driver key
// is nonempty.
CardInfo g_mpci[MAX_CARD];

namespace {

// Texts the kernel needs in UTF-16.
const WCHAR c_wszDebug[] = {'D', 'e', 'b', 'u', 'g', 0};
const WCHAR c_wszCardType[] = {'C', 'a', 'r', 'd', 'T', 'y', 'p', 'e', 0};

// Formats into a bounded buffer; a longer text is cut.
WM_ANY_IRQL void formatBounded(char* pch, size_t cch, const char* szFmt, va_list args) {
    // One less than the size is passed so the last byte stays free; e.g. with cch 256 a text of
    // 255 or more characters gives -1 or exactly 255 with no terminator, so byte 255 is set to
    // NUL.
    int c = _vsnprintf(pch, cch - 1, szFmt, args);
    if (c < 0 || static_cast<size_t>(c) >= cch - 1)
        pch[cch - 1] = '\0';
}

// A value of 4 bytes of type REG_DWORD from an open key.
WM_PASSIVE bool readDword(HANDLE hKey, const WCHAR* wszName, ULONG* pu, NTSTATUS* pst) {
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, wszName);
    // A partial-information record with room for a DWORD: 16 bytes.
    ULONG mpu[4] = {};
    ULONG cb = 0;
    // pst receives the query status even when the value is then rejected, so a caller can tell a
    // missing value from an unsuitable one; a value too large for the record makes the query fail.
    NTSTATUS st = ZwQueryValueKey(hKey, &us, KeyValuePartialInformation, mpu, sizeof mpu, &cb);
    *pst = st;
    if (!NT_SUCCESS(st))
        return false;
    auto* pkvpi = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(mpu);
    // Only a 4-byte REG_DWORD is accepted; another type or length returns false with a successful
    // status.
    if (pkvpi->Type != REG_DWORD || pkvpi->DataLength != sizeof(ULONG))
        return false;
    memcpy(pu, pkvpi->Data, sizeof(ULONG));
    return true;
}

// The add-device entry the kernel calls; it supplies the one driver description.
WM_PASSIVE NTSTATUS NTAPI wmAddDevice(PDRIVER_OBJECT pdrvo, PDEVICE_OBJECT pdoPhys) {
    return vwmAddDevice(&g_wmDriver, pdrvo, pdoPhys);
}

}  // namespace

// ---------------------------------------------------------------------------
// Debug printing

void wmPrint(ULONG uLevel, const WmDriver* pwd, const char* szFmt, ...) {
    // uLevel is a bit mask: the message is formatted and printed only when it shares a bit with
    // the current debug mask.
    if ((uLevel & pwd->_fDebug) == 0)
        return;
    char sz[256];
    va_list args;
    va_start(args, szFmt);
    formatBounded(sz, sizeof sz, szFmt, args);
    va_end(args);
    DbgPrint("%s: %s\n", pwd->_szName, sz);
}

void cardPrint(ULONG uLevel, Card* pca, const char* szFmt, ...) {
    // Same filter as wmPrint; the prefix adds the card number after the driver name.
    if ((uLevel & pca->_pwd->_fDebug) == 0)
        return;
    char sz[256];
    va_list args;
    va_start(args, szFmt);
    formatBounded(sz, sizeof sz, szFmt, args);
    va_end(args);
    // The failure text is an argument, never part of a format.
    if (pca->_fa.isGood())
        DbgPrint("%s%d: %s\n", pca->_pwd->_szName, pca->iCard(), sz);
    else
        DbgPrint("%s%d: %s (%.80s)\n", pca->_pwd->_szName, pca->iCard(), sz,
                 pca->_fa.szErr() ? pca->_fa.szErr() : "");
}

// ---------------------------------------------------------------------------
// Entry and unload

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT pdrvo, PUNICODE_STRING pusRegPath) {
    // The assertion handler goes in first so asserts during setup reach it; add-device and unload
    // are set before wmDriverEntry, which asserts both.
    DbgPrint("varnokgpib load\n");
    wmInstallAssertHandler();
    WmDriver* pwd = &g_wmDriver;
    pwd->_szName = "vgpib";
    pwd->_szDevName = "QVGPIB_LCL";
    pwd->_pum = &kvGpib;
    pwd->_mppad = QVdepGpib100::mppadGpib;
    pwd->_fDebug = WM_DBG_DEFAULT;
    // Called once, before any device can be added.
    pwd->_pum->_pFct();
    pdrvo->DriverExtension->AddDevice = wmAddDevice;
    pdrvo->DriverUnload = wmDriverUnload;
    return wmDriverEntry(pwd, pdrvo, pusRegPath);
}

NTSTATUS wmDriverEntry(WmDriver* pwd, PDRIVER_OBJECT pdrvo, PUNICODE_STRING pusRegPath) {
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, pusRegPath, 0, nullptr, nullptr);
    HANDLE hKey = nullptr;
    // The service key's optional Debug value replaces the default mask; a missing key or value
    // leaves WM_DBG_DEFAULT, and the two prints appear only if the new mask includes WM_DBG_ERR.
    if (NT_SUCCESS(ZwOpenKey(&hKey, GENERIC_READ, &oa))) {
        ULONG u = 0;
        NTSTATUS st;
        if (readDword(hKey, c_wszDebug, &u, &st)) {
            pwd->_fDebug = u;
            wmPrint(WM_DBG_ERR, pwd, "entry version=(%s)", pwd->_szVersion);
            wmPrint(WM_DBG_ERR, pwd, "debug=%x", pwd->_fDebug);
        }
        ZwClose(hKey);
    }
    WM_ASSERT(pdrvo->DriverExtension->AddDevice != nullptr);
    WM_ASSERT(pdrvo->DriverUnload != nullptr);
    // IRP_MJ_READ serves the identification text; each request kind the driver handles is routed
    // here.
    pdrvo->MajorFunction[IRP_MJ_PNP] = vwmPnp;
    pdrvo->MajorFunction[IRP_MJ_CREATE] = vwmCreate;
    pdrvo->MajorFunction[IRP_MJ_CLOSE] = vwmClose;
    pdrvo->MajorFunction[IRP_MJ_DEVICE_CONTROL] = vwmIoctl;
    pdrvo->MajorFunction[IRP_MJ_READ] = vwmRead;
    pdrvo->MajorFunction[IRP_MJ_CLEANUP] = vwmCleanup;
    return STATUS_SUCCESS;
}

VOID NTAPI wmDriverUnload(PDRIVER_OBJECT) { DbgPrint("varnokgpib unload\n"); }

// ---------------------------------------------------------------------------
// Card type and slot

const KivAdapt* cardType(WmDriver* pwd, PDEVICE_OBJECT pdoPhys) {
    // Reads CardType from the device's hardware key as an index into the null-terminated _mppad
    // table; e.g. with three adapters, CardType 5 stops the loop at the null entry, so no type is
    // found and add-device refuses the device.
    HANDLE hKey = nullptr;
    NTSTATUS st = IoOpenDeviceRegistryKey(pdoPhys, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &hKey);
    wmPrint(WM_DBG_SLOT, pwd, "IoOpenDeviceRegistryKey=%x", static_cast<ULONG>(st));
    if (!NT_SUCCESS(st))
        return nullptr;
    const KivAdapt* pad = nullptr;
    ULONG uType = 0;
    bool fType = readDword(hKey, c_wszCardType, &uType, &st);
    wmPrint(WM_DBG_SLOT, pwd, "ZwQueryValueKey=%x", static_cast<ULONG>(st));
    if (fType) {
        wmPrint(WM_DBG_SLOT, pwd, "CardType=%d", static_cast<int>(uType));
        for (ULONG i = 0; pwd->_mppad[i] != nullptr; ++i) {
            if (i == uType) {
                pad = pwd->_mppad[i];
                break;
            }
        }
        wmPrint(WM_DBG_SLOT, pwd, "CardType %d=(%s)", static_cast<int>(uType),
                pad ? pad->_szAdaptName : "-nil-");
    } else if (st == STATUS_OBJECT_NAME_NOT_FOUND) {
        // A missing value is only logged separately; any failure yields a null type.
        wmPrint(WM_DBG_SLOT, pwd, "\"CardType\" value not found");
    }
    ZwClose(hKey);
    return pad;
}

namespace {
// Equal when both strings end at the same place within CCH_DRIVER_KEY characters, or when all
// CCH_DRIVER_KEY characters match.
WM_ANY_IRQL bool equalKey(const WCHAR* a, const WCHAR* b) {
    for (int i = 0; i < CCH_DRIVER_KEY; ++i) {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}
}  // namespace

CardInfo* cardSlot(WmDriver* pwd, PDEVICE_OBJECT pdoPhys) {
    WCHAR wszKey[CCH_DRIVER_KEY] = {};
    ULONG cb = 0;
    // The key name must fit in CCH_DRIVER_KEY characters, otherwise the property query fails and
    // no slot is given.
    NTSTATUS st = IoGetDeviceProperty(pdoPhys, DevicePropertyDriverKeyName, sizeof wszKey, wszKey, &cb);
    if (!NT_SUCCESS(st)) {
        wmPrint(WM_DBG_SLOT, pwd, "no driver key %x", static_cast<ULONG>(st));
        return nullptr;
    }
    // Forces a terminator for equalKey and the prints.
    wszKey[CCH_DRIVER_KEY - 1] = 0;
    CardInfo* pci = nullptr;
    // First pass: a slot already holding this key, so a device added again gets its earlier
    // number.
    for (int i = 0; i < MAX_CARD && pci == nullptr; ++i) {
        wmPrint(WM_DBG_SLOT, pwd, "try known driver key %d (%ws)", i, g_mpci[i]._szKey);
        if (g_mpci[i]._szKey[0] != 0 && equalKey(g_mpci[i]._szKey, wszKey))
            pci = &g_mpci[i];
    }
    // Second pass: the first empty slot is claimed by storing the key; when all MAX_CARD slots
    // hold other keys the device gets none.
    for (int i = 0; i < MAX_CARD && pci == nullptr; ++i) {
        wmPrint(WM_DBG_SLOT, pwd, "try slot %d (%ws)", i, g_mpci[i]._szKey);
        if (g_mpci[i]._szKey[0] == 0) {
            memcpy(g_mpci[i]._szKey, wszKey, sizeof wszKey);
            pci = &g_mpci[i];
        }
    }
    if (pci == nullptr) {
        wmPrint(WM_DBG_ERR, pwd, "no free card slot");
        return nullptr;
    }
    wmPrint(WM_DBG_LIFE, pwd, "driver key(%ws), index=%d", pci->_szKey, static_cast<int>(pci - g_mpci));
    return pci;
}

// ---------------------------------------------------------------------------
// Device names

namespace {
// The conversion allocates the string; on failure the buffer is set null so freeDeviceNames skips
// it.
WM_PASSIVE NTSTATUS unicodeOf(UNICODE_STRING* pus, const char* szPrefix, const char* szBase) {
    char sz[128];
    _snprintf(sz, sizeof sz - 1, "%s%s", szPrefix, szBase);
    sz[sizeof sz - 1] = '\0';
    ANSI_STRING as;
    RtlInitAnsiString(&as, sz);
    NTSTATUS st = RtlAnsiStringToUnicodeString(pus, &as, TRUE);
    if (!NT_SUCCESS(st)) {
        pus->Buffer = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}
}  // namespace

// Builds prefix_n and both kernel names from it, e.g. prefix P and n 2 give \Device\P_2 and
// \DosDevices\P_2; both buffers start null so a partial failure frees only what was made.
NTSTATUS makeDeviceNames(DeviceNames* pdn, const char* szPrefix, int n) {
    pdn->_usDevice.Buffer = nullptr;
    pdn->_usLink.Buffer = nullptr;
    _snprintf(pdn->_szBase, sizeof pdn->_szBase - 1, "%s_%d", szPrefix, n);
    pdn->_szBase[sizeof pdn->_szBase - 1] = '\0';
    NTSTATUS st = unicodeOf(&pdn->_usDevice, "\\Device\\", pdn->_szBase);
    if (NT_SUCCESS(st))
        st = unicodeOf(&pdn->_usLink, "\\DosDevices\\", pdn->_szBase);
    if (!NT_SUCCESS(st))
        freeDeviceNames(pdn);
    return st;
}

// Frees whichever name exists and nulls both, so a second call does nothing.
void freeDeviceNames(DeviceNames* pdn) {
    if (pdn->_usDevice.Buffer != nullptr)
        RtlFreeUnicodeString(&pdn->_usDevice);
    if (pdn->_usLink.Buffer != nullptr)
        RtlFreeUnicodeString(&pdn->_usLink);
    pdn->_usDevice.Buffer = nullptr;
    pdn->_usLink.Buffer = nullptr;
}

// ---------------------------------------------------------------------------
// Add device

namespace {
NTSTATUS addDeviceNamed(WmDriver* pwd, PDRIVER_OBJECT pdrvo, PDEVICE_OBJECT pdoPhys, CardInfo* pci,
                        const KivAdapt* pad, DeviceNames* pdn) {
    PDEVICE_OBJECT pdo = nullptr;
    // An adapter of class 'u' gets a CardUsb in the device extension and any other class a
    // CardBus; the extension is sized for the chosen one.
    bool fUsb = pad->_eClass == 'u';
    ULONG cbExt = fUsb ? sizeof(CardUsb) : sizeof(CardBus);
    NTSTATUS st = IoCreateDevice(pdrvo, cbExt, &pdn->_usDevice, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN,
                                 FALSE, &pdo);
    if (!NT_SUCCESS(st)) {
        wmPrint(WM_DBG_SLOT, pwd, "IoCreateDevice(%s) failed(%x)", pdn->_szBase, static_cast<ULONG>(st));
        return st;
    }
    IoInitializeDpcRequest(pdo, dpcForIsr);
    wmPrint(WM_DBG_SLOT, pwd, "Create SymLink for (%s)", pdn->_szBase);
    st = IoCreateSymbolicLink(&pdn->_usLink, &pdn->_usDevice);
    // A link that already exists under this name is accepted.
    if (!NT_SUCCESS(st) && st != STATUS_OBJECT_NAME_COLLISION) {
        wmPrint(WM_DBG_SLOT, pwd, "cant't create link(%x)", static_cast<ULONG>(st));
        IoDeleteDevice(pdo);
        return st;
    }
    // The card is built in place in the extension, so the failure paths destroy it explicitly
    // before IoDeleteDevice frees that memory.
    Card* pca = fUsb ? static_cast<Card*>(new (pdo->DeviceExtension) CardUsb(pwd, pci, pdo))
                     : static_cast<Card*>(new (pdo->DeviceExtension) CardBus(pwd, pci, pdo));
    if (!pca->_fa.isGood()) {
        wmPrint(WM_DBG_ERR, pwd, "Card construction failed");
        pca->~Card();
        IoDeleteDevice(pdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    // Buffered I/O makes read requests arrive in SystemBuffer, as vwmRead expects.
    pdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    PDEVICE_OBJECT pdoLower = IoAttachDeviceToDeviceStack(pdo, pdoPhys);
    if (pdoLower == nullptr) {
        wmPrint(WM_DBG_ERR, pwd, "IoAttachDevice failed, calling RemoveDevice()");
        pca->~Card();
        IoDeleteDevice(pdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    pca->_pdoLower = pdoLower;
    wmPrint(WM_DBG_LIFE, pwd, "IoAttachDevice ok");
    // Cleared only after the card is built and attached, so the device takes no requests before
    // then.
    pdo->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
    wmPrint(WM_DBG_SLOT, pwd, "AddDevice: SUCCESS: %p to %p->%p OK", static_cast<void*>(pdo),
            static_cast<void*>(pdoPhys), static_cast<void*>(pdoLower));
    return STATUS_SUCCESS;
}
}  // namespace

// Resolves the adapter type, then the slot whose index numbers the device; a slot keeps the first
// type given to it and refuses a device of another, and the names are freed whatever the outcome.
NTSTATUS vwmAddDevice(WmDriver* pwd, PDRIVER_OBJECT pdrvo, PDEVICE_OBJECT pdoPhys) {
    wmPrint(WM_DBG_LIFE, pwd, "vwmAddDevice");
    WM_ASSERT(pdoPhys != nullptr);
    const KivAdapt* pad = cardType(pwd, pdoPhys);
    if (pad == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    CardInfo* pci = cardSlot(pwd, pdoPhys);
    if (pci == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    int n = static_cast<int>(pci - g_mpci);
    wmPrint(WM_DBG_SLOT, pwd, "Device index (%d)", n);
    if (pci->_pad != nullptr && pci->_pad != pad)
        return STATUS_NO_SUCH_DEVICE;
    pci->_pad = pad;
    DeviceNames dn;
    NTSTATUS st = makeDeviceNames(&dn, pwd->_szDevName, n);
    if (!NT_SUCCESS(st))
        return st;
    wmPrint(WM_DBG_SLOT, pwd, "Device name (%s)", dn._szBase);
    st = addDeviceNamed(pwd, pdrvo, pdoPhys, pci, pad, &dn);
    freeDeviceNames(&dn);
    return st;
}
