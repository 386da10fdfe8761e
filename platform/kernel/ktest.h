// Test access to the kernel stand-in: hooks at the boundaries where a test
// injects a cancel, an interrupt or a DPC "from another processor", the
// captured debug output, pool accounting and failure injection, system stops,
// plug-and-play requests and the unclaimed-port log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine.h"
#include "wdmapi.h"

namespace qvsim::ktest {

// ---- hooks
enum class Hook {
    SetCancelRoutine,  // in IoSetCancelRoutine, after the routine was exchanged
    CompleteRequest,   // on entry to IoCompleteRequest, before any check
    SyncEnd,           // at the end of KeSynchronizeExecution, lock released
    CancelTaken,       // in IoCancelIrp, after the cancel routine was taken and
                       // before it is called (cancel spin lock held)
    Disconnect,        // on entry to IoDisconnectInterrupt, still connected
    Count              // the number of hooks, not a hook
};
struct HookEvent {
    Hook where;
    PIRP irp;                // SetCancelRoutine, CompleteRequest, CancelTaken
    PKINTERRUPT interrupt;   // SyncEnd, Disconnect
    PDRIVER_CANCEL routine;  // SetCancelRoutine: the routine now set;
                             // CancelTaken: the routine about to be called
};
using HookFn = std::function<void(const HookEvent&)>;
// Installs fn at `where` (an empty function removes it). A hook does not
// run again while it is running.
void setHook(Hook where, HookFn fn);
void clearHooks();

// ---- debug print
// Every DbgPrint call, formatted, in order.
const std::vector<std::string>& dbgLog();
// All of it joined.
std::string dbgText();
void clearDbgLog();

// ---- port I/O
// Accesses of ports that no model claims: "read 0x1234" / "write 0x1234=0x56".
const std::vector<std::string>& unclaimedPorts();
void clearUnclaimedPorts();

// ---- pool
struct PoolStats {
    size_t blocks = 0;  // outstanding allocations
    size_t bytes = 0;
    uint64_t allocations = 0;  // successful allocations so far
    uint64_t failures = 0;     // injected failures so far
};
PoolStats poolStats();
// The allocation `n` calls from now (0 = the next) fails, once; -1 cancels.
void poolFailNth(int64_t n);
// Every allocation fails while on.
void poolFailAll(bool on);
// Outstanding MDLs (allocated and not freed).
size_t mdlOutstanding();

// ---- system stops (KeBugCheckEx, verifier stops)
struct StopRecord {
    ULONG code = 0;
    ULONG_PTR param[4] = {};
    std::string message;  // why (verifier stops), else empty
};
// The stop handler runs after the stop was recorded and printed; it must not
// return (a test may long-jump out). The default aborts the process.
using StopHandler = void (*)(const StopRecord&);
StopHandler setStopHandler(StopHandler h);
// The last stop of this process, if any.
bool lastStop(StopRecord* out);

// ---- IRQL
KIRQL currentIrql();

// ---- plug and play (card index as in the machine description)
PDEVICE_OBJECT pdo(size_t card);
// The device object on top of the card's stack (the driver's device), or
// null when no driver is attached.
PDEVICE_OBJECT topDevice(size_t card);
// Calls the driver's AddDevice for the card's physical device object.
NTSTATUS addDevice(size_t card);
// IRP_MN_START_DEVICE with the card's raw and translated resources.
NTSTATUS start(size_t card);
// Any minor code of IRP_MJ_PNP (resources are attached only to a start).
NTSTATUS sendPnp(size_t card, UCHAR minor);
// Orderly removal: IRP_MN_QUERY_REMOVE_DEVICE, then IRP_MN_REMOVE_DEVICE.
NTSTATUS remove(size_t card);
// Surprise removal: IRP_MN_SURPRISE_REMOVAL, then IRP_MN_REMOVE_DEVICE.
NTSTATUS surpriseRemove(size_t card);
// What the card's lower (bus) driver does with the next start request.
void setLowerStart(size_t card, LowerStart how, NTSTATUS status = STATUS_SUCCESS, uint64_t pendNs = 1000000);
// The status DriverEntry returned for the service's image (STATUS_NO_SUCH_FILE
// when the image was not found).
NTSTATUS driverStatus(const std::string& service);
// The status of the boot's start of the card.
NTSTATUS bootStartStatus(size_t card);

// Seam for the USB stand-in: internal device-control requests that reach a
// card's physical device object. Without a handler they complete with
// STATUS_NOT_SUPPORTED. The handler completes the request or returns
// STATUS_PENDING and completes it later.
using InternalIoctlHandler = std::function<NTSTATUS(size_t card, PIRP irp)>;
void setInternalIoctlHandler(InternalIoctlHandler h);
// Runs fn at PASSIVE_LEVEL the next time a waiting thread pumps the machine,
// as work of another thread would run (a removal while a request waits).
void queuePassive(std::function<void()> fn);

// ---- interrupts
// Drives interrupt line `line` (0..15) as a device would.
void setIrqLine(int line, bool asserted);
// Number of DPCs waiting in the queue.
size_t dpcQueueLength();
// Runs the first queued DPC now, at DISPATCH_LEVEL, as another processor
// would: whatever IRQL this thread is at and whatever it holds. False when
// none is queued.
bool runDpcElsewhere();
// Delivers the pending interrupts now, as another processor would; the DPCs
// their service routines queue stay queued. Returns whether any ran.
bool interruptElsewhere();

}  // namespace qvsim::ktest
