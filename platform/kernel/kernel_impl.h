// Internal state of the kernel stand-in (one per machine).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kmachine.h"
#include "ktest.h"
#include "machine.h"
#include "portdev.h"
#include "wdmapi.h"

namespace qvhw {
class EzUsbAdapter;
class Bus;
class Clock;
}

struct _KINTERRUPT {
    PKSERVICE_ROUTINE isr;
    PVOID context;
    PKSPIN_LOCK lock;
    KSPIN_LOCK ownLock;
    ULONG vector;
    KIRQL irql;
    KIRQL syncIrql;
    KINTERRUPT_MODE mode;
    BOOLEAN shared;
    bool inSync;
};

namespace qvsim::kern {

struct NoCaseLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

std::u16string widen(std::string_view s);
std::string narrow(std::u16string_view s);
std::u16string fromUnicode(PCUNICODE_STRING s);

struct Vector {
    ULONG vector = 0;
    KIRQL irql = 0;
    int line = -1;
    bool asserted = false;  // line level
    bool latchedPending = false;
    std::vector<PKINTERRUPT> objects;
    bool connected = false;  // objects is not empty
    bool latched = false;    // ... and the first one is Latched
    bool active = false;     // wants service: its bit is in Kernel::activeVectors
    uint32_t bit = 0;        // its bit in the vector masks, once numbered
};

struct PoolBlock {
    size_t size;
    ULONG tag;
};

enum class IrpOrigin { Driver, User, Pnp, Built };

// Bookkeeping in front of every IRP.
struct IrpExtra {
    IrpOrigin origin = IrpOrigin::Driver;
    bool completed = false;  // reached its originator
    bool dispatchReturned = false;
    bool freeRequested = false;
    void* owner = nullptr;  // userio request or PnP request
};

struct DevInfo {
    std::u16string name;   // empty for an unnamed device
    int card = -1;         // physical device object of this card
    bool deleted = false;  // IoDeleteDevice ran; freed at the last file
    int files = 0;         // open file objects on it
};

struct PnpCard {
    PDEVICE_OBJECT pdo = nullptr;
    LowerStart lowerStart = LowerStart::Succeed;
    NTSTATUS lowerStatus = STATUS_SUCCESS;
    uint64_t lowerPendNs = 0;
    NTSTATUS bootStart = STATUS_PENDING;
    std::vector<uint8_t> raw, translated;  // CM_RESOURCE_LIST bytes
};

struct DriverImage {
    std::string service;
    void* handle = nullptr;  // dlopen handle
    PDRIVER_OBJECT object = nullptr;
    NTSTATUS status = STATUS_NO_SUCH_FILE;
};

// A USB device's configuration as the USB stand-in handed it out: the pipe
// handles of the selected interfaces (usb.cpp).
struct UsbPipe {
    size_t card;
    UCHAR endpoint;
    UCHAR type;  // USB_ENDPOINT_TYPE_*
};

struct Kernel {
    // objects
    std::map<std::u16string, PDEVICE_OBJECT, NoCaseLess> devices;
    std::map<std::u16string, std::u16string, NoCaseLess> links;
    std::map<PDEVICE_OBJECT, DevInfo> devInfo;
    std::set<void*> files;  // open userio files
    std::vector<DriverImage> images;
    PDRIVER_OBJECT busDriver = nullptr;
    std::vector<PnpCard> cards;
    unsigned pdoCounter = 0;

    // IRQL work
    std::deque<PKDPC> dpcs;
    std::map<ULONG, Vector> vectors;
    // The vectors numbered, and masks of them: those that want service, and
    // for each IRQL those above it (see noteVector), so that the check after
    // a port access or an IRQL change is one mask.
    std::vector<Vector*> vectorList;
    uint32_t activeVectors = 0;
    std::array<uint32_t, 256> vectorsAbove{};
    bool lineRose = false;                 // a vector became active since a port access looked
    std::array<Vector*, 16> lineVector{};  // the vector of each line, once found
    std::deque<std::function<void()>> passiveWork;
    KSPIN_LOCK cancelLock = 0;
    bool draining = false;

    // IRPs
    std::set<PIRP> liveIrps;
    int callDepth = 0;
    // Remove locks: the tags each one is held with.
    std::map<PIO_REMOVE_LOCK, std::multiset<void*>> removeLocks;
    std::vector<PIRP> deferredFree;

    // pool
    std::unordered_map<void*, PoolBlock> pool;
    uint64_t poolAllocs = 0, poolFailures = 0;
    int64_t poolFailCountdown = -1;
    bool poolFailAll = false;
    std::set<PMDL> mdls;

    // registry handles
    std::map<uintptr_t, RegKey*> keys;
    uintptr_t nextKey = 0x80;

    // ports
    qvhw::PortSpace ports;
    std::vector<std::string> unclaimed;

    // debug, hooks
    std::vector<std::string> dbg;
    std::array<ktest::HookFn, size_t(ktest::Hook::Count)> hooks;
    std::array<bool, size_t(ktest::Hook::Count)> hookRunning{};
    ktest::InternalIoctlHandler internalIoctl;

    // USB: live pipe handles, and the counter the handles are made from
    std::map<void*, UsbPipe> usbPipes;
    uintptr_t usbHandles = 0;
};

// The kernel of the running machine (null when none runs): set when the
// machine makes its kernel, cleared when it deletes it. The hot paths (port
// I/O, interrupt delivery) reach it without going through the machine.
[[gnu::visibility("hidden")]] extern Kernel* g_kernel;
// The kernel, booting the machine when none runs.
Kernel& bootedKernel();
inline Kernel& K() {
    if (g_kernel) [[likely]]
        return *g_kernel;
    return bootedKernel();
}
Machine& M();

void runHook(ktest::Hook h, const ktest::HookEvent& e);

// Stops.
[[noreturn]] void stop(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                       const std::string& why);
[[noreturn]] void verifierStop(ULONG_PTR sub, const std::string& why);
// The IRQL of the calling thread (irql() and setIrql() outside the kernel).
extern constinit thread_local KIRQL t_irql;
// The verifier's stop for a call above its IRQL.
[[noreturn]] void irqlStop(const char* fn, KIRQL max);
inline void requireIrql(const char* fn, KIRQL max) {
    if (t_irql > max) irqlStop(fn, max);
}

// "0x..." in upper-case hex digits.
std::string hex(ULONG_PTR v);

// Windows-style formatting (format.cpp).
std::string formatWin(const char* fmt, va_list ap);

// Structured exceptions (seh.cpp).
[[noreturn]] void raiseException(NTSTATUS code);

// I/O manager internals.
PIRP allocIrp(CCHAR stackSize, IrpOrigin origin, void* owner);
IrpExtra* extra(PIRP irp);
void freeIrpNow(PIRP irp);
PDEVICE_OBJECT topOf(PDEVICE_OBJECT dev);
// Calls the driver at the top of dev's stack with a new IRP already set up
// by fill (which gets the first stack location) and waits until it is
// complete; returns its final status and information.
NTSTATUS callAndWait(PDEVICE_OBJECT dev, UCHAR major, UCHAR minor,
                     const std::function<void(PIRP, PIO_STACK_LOCATION)>& fill, ULONG_PTR* info,
                     const char* what);

PDRIVER_DISPATCH defaultDispatch();
bool rangeAccessible(const void* p, size_t len, bool write);
ULONG vectorOfLine(int line);
KIRQL irqlOfLine(int line);
// Drops the open files without sending requests (at shutdown).
void dropFiles();

// USB stand-in (usb.cpp): serves an internal device-control request that
// reached the physical device object of a USB card.
NTSTATUS usbInternalIoctl(size_t card, PIRP irp);

}  // namespace qvsim::kern
