// Kernel stand-in core: IRQL with verifier stops, spin locks, system stops,
// debug print, DPCs, timers, events and waits, interrupts, time and port I/O.
// The text formatter is in format.cpp, the structured exceptions in seh.cpp.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "clock.h"
#include "kernel_impl.h"
#include "portdev.h"

namespace qvsim::kern {

constinit thread_local KIRQL t_irql = PASSIVE_LEVEL;
Kernel* g_kernel = nullptr;

namespace {

ktest::StopHandler g_stopHandler = nullptr;
bool g_haveStop = false;
ktest::StopRecord g_lastStop;

}  // namespace

std::string hex(ULONG_PTR v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

Machine& M() { return machine(); }
Kernel& bootedKernel() { return machine().kernel(); }
Kernel* newKernel() { return g_kernel = new Kernel(); }
void deleteKernel(Kernel* k) {
    if (g_kernel == k) g_kernel = nullptr;
    delete k;
}

KIRQL irql() { return t_irql; }
void setIrql(KIRQL v) { t_irql = v; }

void stop(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4, const std::string& why) {
    ktest::StopRecord r;
    r.code = code;
    r.param[0] = p1;
    r.param[1] = p2;
    r.param[2] = p3;
    r.param[3] = p4;
    r.message = why;
    g_lastStop = r;
    g_haveStop = true;
    if (machineRunning()) machine().setStopped();
    char line[160];
    std::snprintf(line, sizeof line, "*** STOP: 0x%08X (0x%llX, 0x%llX, 0x%llX, 0x%llX)", unsigned(code),
                  (unsigned long long)p1, (unsigned long long)p2, (unsigned long long)p3,
                  (unsigned long long)p4);
    std::fprintf(stderr, "%s%s%s\n", line, why.empty() ? "" : " ", why.c_str());
    std::fflush(stderr);
    if (g_stopHandler) g_stopHandler(r);
    removeDefaultRoots();
    std::abort();
}

void verifierStop(ULONG_PTR sub, const std::string& why) {
    stop(DRIVER_VERIFIER_DETECTED_VIOLATION, sub, 0, 0, 0, "verifier: " + why);
}

void irqlStop(const char* fn, KIRQL max) {
    std::ostringstream os;
    os << fn << " called at IRQL " << int(t_irql) << ", above " << int(max);
    stop(DRIVER_IRQL_NOT_LESS_OR_EQUAL, 0, t_irql, 0, 0, "verifier: " + os.str());
}

void runHook(ktest::Hook h, const ktest::HookEvent& e) {
    Kernel& k = K();
    size_t i = size_t(h);
    if (i >= k.hooks.size()) fatal("runHook: no hook " + std::to_string(i));
    if (!k.hooks[i] || k.hookRunning[i]) return;
    k.hookRunning[i] = true;
    ktest::HookFn fn = k.hooks[i];  // the hook may replace itself
    fn(e);
    k.hookRunning[i] = false;
}

// ------------------------------------------------------------------ interrupts

// The vectors are numbered once (they are made at boot and never removed;
// one per line, so at most 16): each has a bit in the masks below, and for
// each IRQL a mask holds the vectors above it.
[[gnu::noinline]] static void numberVectors(Kernel& k) {
    if (k.vectors.size() > 32) fatal("more than 32 interrupt vectors");
    k.vectorList.clear();
    k.activeVectors = 0;
    for (auto& [num, v] : k.vectors) {
        v.bit = 1u << k.vectorList.size();
        k.vectorList.push_back(&v);
        if (v.active) k.activeVectors |= v.bit;
    }
    for (size_t l = 0; l < k.vectorsAbove.size(); ++l) {
        uint32_t m = 0;
        for (Vector* v : k.vectorList)
            if (v->irql > l) m |= v->bit;
        k.vectorsAbove[l] = m;
    }
}

// A vector wants service (is active) while its line is asserted
// (level-sensitive) or an edge waits (latched), and an object is connected.
// Every change of a line, a latch or the connected objects is noted here, so
// that the test after port accesses and IRQL changes is one mask against the
// vectors above the IRQL, before the full test of deliverable().
static inline void setActive(Kernel& k, Vector& v, bool active) {
    v.active = active;
    if (active) {
        k.lineRose = true;
        k.activeVectors |= v.bit;
    } else {
        k.activeVectors &= ~v.bit;
    }
}

[[gnu::noinline]] static void numberAndSetActive(Kernel& k, Vector& v, bool active) {
    numberVectors(k);
    setActive(k, v, active);
}

static inline void noteVector(Kernel& k, Vector& v) {
    bool active = v.connected && (v.latched ? v.latchedPending : v.asserted);
    if (active == v.active) return;
    if (!v.bit) [[unlikely]]
        return numberAndSetActive(k, v, active);
    setActive(k, v, active);
}

// Some line wants service above the current IRQL.
static inline bool interruptDue(const Kernel& k) { return (k.activeVectors & k.vectorsAbove[t_irql]) != 0; }

// The connected objects' routines in turn, until one claims the interrupt.
// (Objects are connected and disconnected only at PASSIVE_LEVEL, never
// while the routines run.)
static inline void runIsrs(Vector& v, bool* claimed) {
    *claimed = false;
    for (size_t i = 0; i < v.objects.size(); ++i) {
        PKINTERRUPT in = v.objects[i];
        KIRQL old = t_irql;
        t_irql = in->syncIrql;
        in->inSync = true;
        *in->lock = 1;
        BOOLEAN r = in->isr(in, in->context);
        *in->lock = 0;
        in->inSync = false;
        t_irql = old;
        if (r) {
            *claimed = true;
            break;
        }
    }
}

// Its line wants service (active), above the IRQL, and no processor holds
// the interrupt lock of an object on it.
static inline bool deliverable(const Vector& v) {
    if (!v.active || v.objects.empty() || v.irql <= t_irql) return false;
    for (PKINTERRUPT in : v.objects)
        if (in->inSync || *in->lock) return false;
    return true;
}

[[noreturn, gnu::cold, gnu::noinline]] static void stormStop(const Vector& v, bool claimed) {
    std::ostringstream os;
    os << "interrupt storm on vector " << hex(v.vector) << " (line " << v.line
       << "): the level-sensitive line stays asserted"
       << (claimed ? "" : " and no service routine claims it");
    verifierStop(0x1000, os.str());
}

// Takes the interrupt of vector v (deliverable).
[[gnu::noinline]] static bool takeInterrupt(Kernel& k, Vector& v) {
    bool latched = v.latched;
    // A level-sensitive line that stays asserted is taken again and again;
    // past a limit that is an interrupt storm.
    unsigned storm = 0;
    do {
        if (latched) {
            v.latchedPending = false;
            noteVector(k, v);
        }
        bool claimed;
        runIsrs(v, &claimed);
        if (latched) break;
        if (++storm > 10000) stormStop(v, claimed);
    } while (deliverable(v));
    return true;
}

// Delivers the interrupt of the highest line that can be taken now.
[[gnu::always_inline]] static inline bool deliverInterrupt(Kernel& k) {
    // Highest level first, as the interrupt controller would, among the
    // active vectors above the IRQL; mostly there is one.
    uint32_t due = k.activeVectors & k.vectorsAbove[t_irql];
    Vector* best = nullptr;
    if ((due & (due - 1)) == 0) {
        Vector* v = k.vectorList[size_t(std::countr_zero(due))];
        if (deliverable(*v)) best = v;
    } else {
        for (size_t i = 0; due; ++i, due >>= 1)
            if ((due & 1) && (!best || k.vectorList[i]->irql > best->irql) && deliverable(*k.vectorList[i]))
                best = k.vectorList[i];
    }
    return best && takeInterrupt(k, *best);
}

bool deliverOneInterrupt() {
    Kernel* pk = g_kernel;
    if (!pk || !interruptDue(*pk)) return false;
    return deliverInterrupt(*pk);
}

static inline void setLine(Kernel& k, Vector& v, bool asserted) {
    if (asserted && !v.asserted) v.latchedPending = true;
    v.asserted = asserted;
    noteVector(k, v);
}

[[gnu::noinline]] static void setUnknownLine(Kernel& k, int line, bool asserted) {
    for (auto& [num, v] : k.vectors) {
        if (v.line != line) continue;
        if (unsigned(line) < k.lineVector.size()) k.lineVector[size_t(line)] = &v;
        return setLine(k, v, asserted);
    }
}

void irqLine(int line, bool asserted) {
    Kernel* pk = g_kernel;
    if (!pk) return;
    Kernel& k = *pk;
    // One vector per line (its number follows from the line); found once.
    Vector* v = unsigned(line) < k.lineVector.size() ? k.lineVector[size_t(line)] : nullptr;
    if (!v) [[unlikely]]
        return setUnknownLine(k, line, asserted);
    setLine(k, *v, asserted);
}

// ------------------------------------------------------------------ DPCs and preemption

// Takes the first queued DPC (the queue is not empty) and runs it at
// DISPATCH_LEVEL.
[[gnu::noinline]] static bool runDpc(Kernel& k) {
    PKDPC d = k.dpcs.front();
    k.dpcs.pop_front();
    d->DpcData = nullptr;
    KIRQL old = t_irql;
    t_irql = DISPATCH_LEVEL;
    d->DeferredRoutine(d, d->DeferredContext, d->SystemArgument1, d->SystemArgument2);
    if (t_irql != DISPATCH_LEVEL) {
        std::ostringstream os;
        os << "DPC routine returned at IRQL " << int(t_irql);
        stop(IRQL_NOT_LESS_OR_EQUAL, 0, t_irql, 0, 0, "verifier: " + os.str());
    }
    t_irql = old;
    return true;
}

// The first queued DPC, whatever the IRQL (as another processor would run
// it); false when the queue is empty.
static bool runFirstDpc() {
    Kernel& k = K();
    return !k.dpcs.empty() && runDpc(k);
}

static inline bool dpcDue(const Kernel& k) { return t_irql < DISPATCH_LEVEL && !k.dpcs.empty(); }

bool runOneDpc() {
    Kernel* pk = g_kernel;
    if (!pk || !dpcDue(*pk)) return false;
    return runDpc(*pk);
}

[[gnu::noinline]] static void drainPreempting(Kernel& k) {
    if (k.draining) {
        while (interruptDue(k) && deliverInterrupt(k)) {
        }
        return;
    }
    k.draining = true;
    for (;;) {
        if (interruptDue(k) && deliverInterrupt(k)) continue;
        if (dpcDue(k) && runDpc(k)) continue;
        break;
    }
    k.draining = false;
}

// The usual answer, after a port access or an IRQL change, is "nothing":
// no line wants service above the IRQL and no DPC may run.
// Every line that rose so far is looked at here (lineRose).
static inline void preempt(Kernel& k) {
    k.lineRose = false;
    if (interruptDue(k) || dpcDue(k)) drainPreempting(k);
}

void checkPreempt() {
    if (Kernel* pk = g_kernel) preempt(*pk);
}

// A port access changes no IRQL and queues no DPC: only a line that rose
// during it can have made an interrupt deliverable (lineRose). Out of line,
// so that an access needs no frame of its own beyond the device's call.
[[gnu::noinline]] static void afterLineRose() { preempt(*g_kernel); }

[[gnu::noinline]] static UCHAR afterLineRoseRead(UCHAR value) {
    afterLineRose();
    return value;
}

[[gnu::noinline]] static bool runPassiveWork(Kernel& k) {
    auto fn = std::move(k.passiveWork.front());
    k.passiveWork.pop_front();
    fn();
    return true;
}

bool runOnePassiveWork() {
    Kernel* pk = g_kernel;
    if (!pk || t_irql != PASSIVE_LEVEL || pk->passiveWork.empty()) return false;
    return runPassiveWork(*pk);
}

bool runClockEvent(qvhw::Clock& clock) {
    KIRQL old = t_irql;
    t_irql = CLOCK_LEVEL;
    bool ran = clock.runNext();
    t_irql = old;
    if (!ran) return false;
    if (Kernel* pk = g_kernel) preempt(*pk);
    return true;
}

[[gnu::noinline]] static bool runWork(Kernel& k) {
    if (interruptDue(k) && deliverInterrupt(k)) return true;
    if (dpcDue(k)) return runDpc(k);
    if (t_irql == PASSIVE_LEVEL && !k.passiveWork.empty()) return runPassiveWork(k);
    return false;
}

static inline bool workDue(const Kernel& k) {
    return interruptDue(k) || dpcDue(k) || (t_irql == PASSIVE_LEVEL && !k.passiveWork.empty());
}

bool runOneWork() {
    Kernel* pk = g_kernel;
    return pk && workDue(*pk) && runWork(*pk);
}

bool pumpStep(qvhw::Clock& clock) {
    Kernel* pk = g_kernel;
    if (pk && workDue(*pk) && runWork(*pk)) [[unlikely]]
        return true;
    return runClockEvent(clock);
}

void mapPorts(uint32_t base, uint32_t length, qvhw::PortDevice* dev) { K().ports.map(base, length, dev); }

}  // namespace qvsim::kern

using namespace qvsim;
using namespace qvsim::kern;

// ------------------------------------------------------------------ exported calls

extern "C" {

ULONG __cdecl DbgPrint(PCSTR Format, ...) {
    va_list ap;
    va_start(ap, Format);
    std::string s = formatWin(Format, ap);
    va_end(ap);
    if (machineRunning()) K().dbg.push_back(s);
    static const bool echo = std::getenv("QV_DBGPRINT") != nullptr;
    if (echo) std::fprintf(stderr, "%s", s.c_str());
    return STATUS_SUCCESS;
}

VOID NTAPI DbgBreakPoint(VOID) { stop(0x80000003, 0, 0, 0, 0, "DbgBreakPoint"); }

VOID NTAPI KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
    stop(BugCheckCode, P1, P2, P3, P4, "");
}

VOID NTAPI KeBugCheck(ULONG BugCheckCode) { stop(BugCheckCode, 0, 0, 0, 0, ""); }

KIRQL NTAPI KeGetCurrentIrql(VOID) { return t_irql; }

VOID NTAPI KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    if (NewIrql < t_irql)
        stop(IRQL_NOT_LESS_OR_EQUAL, NewIrql, t_irql, 0, 0, "verifier: KeRaiseIrql to a lower IRQL");
    *OldIrql = t_irql;
    t_irql = NewIrql;
}

VOID NTAPI KeLowerIrql(KIRQL NewIrql) {
    if (NewIrql > t_irql)
        stop(IRQL_NOT_LESS_OR_EQUAL, NewIrql, t_irql, 0, 0, "verifier: KeLowerIrql to a higher IRQL");
    t_irql = NewIrql;
    checkPreempt();
}

KIRQL NTAPI KeRaiseIrqlToDpcLevel(VOID) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

VOID NTAPI KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

VOID NTAPI KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    requireIrql("KeAcquireSpinLock", DISPATCH_LEVEL);
    if (*SpinLock) verifierStop(0x1, "spin lock acquired twice on one processor (deadlock)");
    *OldIrql = t_irql;
    t_irql = DISPATCH_LEVEL;
    *SpinLock = 1;
}

VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    if (!*SpinLock) verifierStop(0x2, "release of a spin lock that is not held");
    if (t_irql != DISPATCH_LEVEL) verifierStop(0x3, "KeReleaseSpinLock not at DISPATCH_LEVEL");
    *SpinLock = 0;
    t_irql = NewIrql;
    checkPreempt();
}

VOID NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    if (t_irql < DISPATCH_LEVEL) verifierStop(0x4, "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    if (*SpinLock) verifierStop(0x1, "spin lock acquired twice on one processor (deadlock)");
    *SpinLock = 1;
}

VOID NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    if (!*SpinLock) verifierStop(0x2, "release of a spin lock that is not held");
    *SpinLock = 0;
}

// ---- DPCs

VOID NTAPI KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    std::memset(static_cast<void*>(Dpc), 0, sizeof *Dpc);
    Dpc->Type = 0x13;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    if (Dpc->DpcData) return FALSE;
    if (!Dpc->DeferredRoutine) verifierStop(0x10, "KeInsertQueueDpc of an uninitialised DPC");
    Dpc->SystemArgument1 = SystemArgument1;
    Dpc->SystemArgument2 = SystemArgument2;
    Dpc->DpcData = Dpc;
    K().dpcs.push_back(Dpc);
    // Below DISPATCH_LEVEL the DPC runs at once, as the dispatch interrupt
    // would run it.
    if (t_irql < DISPATCH_LEVEL) checkPreempt();
    return TRUE;
}

BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC Dpc) {
    if (!Dpc->DpcData) return FALSE;
    auto& q = K().dpcs;
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (*it == Dpc) {
            q.erase(it);
            break;
        }
    }
    Dpc->DpcData = nullptr;
    return TRUE;
}

VOID NTAPI KeFlushQueuedDpcs(VOID) {
    requireIrql("KeFlushQueuedDpcs", PASSIVE_LEVEL);
    while (runOneDpc()) {
    }
}

// ---- timers

static void timerFire(PKTIMER t) {
    t->Event = 0;
    t->Header.SignalState = 1;
    Machine& m = M();
    if (t->Period > 0) {
        uint64_t next = t->DueTime.QuadPart + uint64_t(t->Period) * 1000000ull;
        t->DueTime.QuadPart = next;
        t->Event = m.schedule(next, [t] { timerFire(t); });
    }
    if (t->Dpc) KeInsertQueueDpc(t->Dpc, nullptr, nullptr);
}

VOID NTAPI KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    std::memset(static_cast<void*>(Timer), 0, sizeof *Timer);
    Timer->Header.Type = Type == NotificationTimer ? 8 : 9;
}

VOID NTAPI KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

BOOLEAN NTAPI KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    requireIrql("KeSetTimerEx", DISPATCH_LEVEL);
    if (Period < 0) verifierStop(0x11, "KeSetTimerEx with a negative period");
    BOOLEAN wasSet = KeCancelTimer(Timer);
    Machine& m = M();
    uint64_t now = m.nowNs();
    // Negative: relative, in 100 ns units; positive: absolute system time,
    // which on this machine starts at 0 at boot.
    uint64_t at = DueTime.QuadPart < 0 ? now + uint64_t(-DueTime.QuadPart) * 100
                                       : std::max<uint64_t>(now, uint64_t(DueTime.QuadPart) * 100);
    Timer->Header.SignalState = 0;
    Timer->Period = Period;
    Timer->Dpc = Dpc;
    Timer->DueTime.QuadPart = at;
    if (at <= now) {
        // A due time that has passed already expires the timer at once: it
        // is signalled and its DPC queued now.
        timerFire(Timer);
    } else {
        Timer->Event = m.schedule(at, [Timer] { timerFire(Timer); });
    }
    return wasSet;
}

BOOLEAN NTAPI KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN NTAPI KeCancelTimer(PKTIMER Timer) {
    requireIrql("KeCancelTimer", DISPATCH_LEVEL);
    if (!Timer->Event) return FALSE;
    bool was = M().cancel(Timer->Event);
    Timer->Event = 0;
    return was ? TRUE : FALSE;
}

BOOLEAN NTAPI KeReadStateTimer(PKTIMER Timer) { return Timer->Header.SignalState != 0; }

// ---- events and waits

VOID NTAPI KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    std::memset(static_cast<void*>(Event), 0, sizeof *Event);
    Event->Header.Type = Type == NotificationEvent ? 0 : 1;
    Event->Header.SignalState = State ? 1 : 0;
}

LONG NTAPI KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
    requireIrql("KeSetEvent", DISPATCH_LEVEL);
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    return old;
}

VOID NTAPI KeClearEvent(PRKEVENT Event) { Event->Header.SignalState = 0; }

LONG NTAPI KeResetEvent(PRKEVENT Event) {
    LONG old = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return old;
}

LONG NTAPI KeReadStateEvent(PRKEVENT Event) { return Event->Header.SignalState; }

NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                     PLARGE_INTEGER Timeout) {
    DISPATCHER_HEADER* h = static_cast<DISPATCHER_HEADER*>(Object);
    auto satisfied = [h] {
        if (h->SignalState <= 0) return false;
        return true;
    };
    auto consume = [h] {
        if (h->Type == 1 || h->Type == 9) h->SignalState = 0;  // synchronization objects
    };
    bool zeroWait = Timeout && Timeout->QuadPart == 0;
    if (zeroWait) {
        requireIrql("KeWaitForSingleObject", DISPATCH_LEVEL);
    } else {
        requireIrql("KeWaitForSingleObject", APC_LEVEL);
    }
    if (satisfied()) {
        consume();
        return STATUS_SUCCESS;
    }
    if (zeroWait) return STATUS_TIMEOUT;
    Machine& m = M();
    if (!Timeout) {
        m.waitUntil(satisfied, "a kernel object (KeWaitForSingleObject)");
    } else {
        uint64_t now = m.nowNs();
        uint64_t at = Timeout->QuadPart < 0 ? now + uint64_t(-Timeout->QuadPart) * 100
                                            : uint64_t(Timeout->QuadPart) * 100;
        if (!m.waitUntilOr(satisfied, at, "a kernel object (KeWaitForSingleObject)")) return STATUS_TIMEOUT;
    }
    consume();
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
    requireIrql("KeDelayExecutionThread", APC_LEVEL);
    Machine& m = M();
    uint64_t now = m.nowNs();
    uint64_t at = Interval->QuadPart < 0 ? now + uint64_t(-Interval->QuadPart) * 100
                                         : uint64_t(Interval->QuadPart) * 100;
    m.runUntil(at);
    return STATUS_SUCCESS;
}

VOID NTAPI KeStallExecutionProcessor(ULONG MicroSeconds) {
    // The processor spins: hardware events go on, nothing else runs.
    Machine& m = M();
    KIRQL old = t_irql;
    t_irql = std::max<KIRQL>(old, CLOCK_LEVEL);
    m.clock().runUntil(m.nowNs() + uint64_t(MicroSeconds) * 1000);
    t_irql = old;
    checkPreempt();
}

VOID NTAPI KeQueryTickCount(PLARGE_INTEGER CurrentCount) {
    CurrentCount->QuadPart = LONGLONG(M().tickCount());
}

ULONG NTAPI KeQueryTimeIncrement(VOID) { return Machine::kTimeIncrement; }

VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = LONGLONG(M().nowNs() / 100);
}

ULONGLONG NTAPI KeQueryInterruptTime(VOID) { return M().nowNs() / 100; }

// ---- interrupts

NTSTATUS NTAPI IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                                  PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql,
                                  KIRQL SynchronizeIrql, KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector,
                                  KAFFINITY, BOOLEAN) {
    requireIrql("IoConnectInterrupt", PASSIVE_LEVEL);
    Kernel& k = K();
    auto it = k.vectors.find(Vector);
    if (it == k.vectors.end() || !ServiceRoutine) return STATUS_INVALID_PARAMETER;
    struct Vector& v = it->second;
    if (SynchronizeIrql < Irql || Irql != v.irql) return STATUS_INVALID_PARAMETER;
    for (PKINTERRUPT o : v.objects)
        if (!o->shared || !ShareVector || o->mode != InterruptMode) return STATUS_INVALID_PARAMETER;
    PKINTERRUPT in = new _KINTERRUPT{};
    in->isr = ServiceRoutine;
    in->context = ServiceContext;
    in->lock = SpinLock ? SpinLock : &in->ownLock;
    in->ownLock = 0;
    in->vector = Vector;
    in->irql = Irql;
    in->syncIrql = SynchronizeIrql;
    in->mode = InterruptMode;
    in->shared = ShareVector;
    v.objects.push_back(in);
    *InterruptObject = in;
    // A line that is already asserted interrupts as soon as it is connected.
    if (v.asserted) v.latchedPending = true;
    v.connected = true;
    v.latched = v.objects.front()->mode == Latched;
    noteVector(k, v);
    checkPreempt();
    return STATUS_SUCCESS;
}

VOID NTAPI IoDisconnectInterrupt(PKINTERRUPT InterruptObject) {
    requireIrql("IoDisconnectInterrupt", PASSIVE_LEVEL);
    ktest::HookEvent e{ktest::Hook::Disconnect, nullptr, InterruptObject, nullptr};
    runHook(ktest::Hook::Disconnect, e);
    Kernel& k = K();
    auto it = k.vectors.find(InterruptObject->vector);
    if (it != k.vectors.end()) {
        auto& objs = it->second.objects;
        for (auto o = objs.begin(); o != objs.end(); ++o) {
            if (*o == InterruptObject) {
                objs.erase(o);
                delete InterruptObject;
                it->second.connected = !objs.empty();
                it->second.latched = !objs.empty() && objs.front()->mode == Latched;
                noteVector(k, it->second);
                return;
            }
        }
    }
    verifierStop(0x20, "IoDisconnectInterrupt of an interrupt object that is not connected");
}

BOOLEAN NTAPI KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                                     PVOID SynchronizeContext) {
    if (!Interrupt) verifierStop(0x21, "KeSynchronizeExecution without an interrupt object");
    requireIrql("KeSynchronizeExecution", Interrupt->syncIrql);
    if (*Interrupt->lock || Interrupt->inSync)
        verifierStop(0x22, "KeSynchronizeExecution re-entered while the interrupt lock is held");
    KIRQL old = t_irql;
    t_irql = Interrupt->syncIrql;
    *Interrupt->lock = 1;
    Interrupt->inSync = true;
    BOOLEAN r = SynchronizeRoutine(SynchronizeContext);
    if (t_irql != Interrupt->syncIrql) verifierStop(0x23, "synchronize routine returned at another IRQL");
    Interrupt->inSync = false;
    *Interrupt->lock = 0;
    t_irql = old;
    ktest::HookEvent e{ktest::Hook::SyncEnd, nullptr, Interrupt, nullptr};
    runHook(ktest::Hook::SyncEnd, e);
    checkPreempt();
    return r;
}

// ---- port I/O

// An access that no window claims is logged (a read answers 0xFF).
[[gnu::cold, gnu::noinline]] static void logUnclaimed(bool write, uintptr_t a, UCHAR value) {
    K().unclaimed.push_back(write ? "write " + hex(a) + "=" + hex(value) : "read " + hex(a));
}

[[gnu::cold, gnu::noinline]] static UCHAR readUnclaimed(uintptr_t a) {
    logUnclaimed(false, a, 0);
    return 0xFF;
}

// Port I/O: the window's device answers, then whatever its answer let
// through (an interrupt, a DPC) runs, as on a processor that takes the
// interrupt after the instruction.
UCHAR NTAPI READ_PORT_UCHAR(PUCHAR Port) {
    requireIrql("READ_PORT_UCHAR", HIGH_LEVEL);
    uintptr_t a = reinterpret_cast<uintptr_t>(Port);
    qvhw::PortSpace::Hit w = K().ports.at(a);
    if (!w.device) [[unlikely]]
        return readUnclaimed(a);
    UCHAR v = w.device->read(w.offset);
    if (g_kernel->lineRose) [[unlikely]]
        return afterLineRoseRead(v);
    return v;
}

VOID NTAPI WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
    requireIrql("WRITE_PORT_UCHAR", HIGH_LEVEL);
    uintptr_t a = reinterpret_cast<uintptr_t>(Port);
    qvhw::PortSpace::Hit w = K().ports.at(a);
    if (!w.device) [[unlikely]]
        return logUnclaimed(true, a, Value);
    w.device->write(w.offset, Value);
    if (g_kernel->lineRose) [[unlikely]]
        afterLineRose();
}

USHORT NTAPI READ_PORT_USHORT(PUSHORT Port) {
    PUCHAR p = reinterpret_cast<PUCHAR>(Port);
    return USHORT(READ_PORT_UCHAR(p) | (READ_PORT_UCHAR(p + 1) << 8));
}

ULONG NTAPI READ_PORT_ULONG(PULONG Port) {
    PUCHAR p = reinterpret_cast<PUCHAR>(Port);
    ULONG v = 0;
    for (int i = 0; i < 4; ++i)
        v |= ULONG(READ_PORT_UCHAR(p + i)) << (8 * i);
    return v;
}

VOID NTAPI WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) {
    PUCHAR p = reinterpret_cast<PUCHAR>(Port);
    WRITE_PORT_UCHAR(p, UCHAR(Value));
    WRITE_PORT_UCHAR(p + 1, UCHAR(Value >> 8));
}

VOID NTAPI WRITE_PORT_ULONG(PULONG Port, ULONG Value) {
    PUCHAR p = reinterpret_cast<PUCHAR>(Port);
    for (int i = 0; i < 4; ++i)
        WRITE_PORT_UCHAR(p + i, UCHAR(Value >> (8 * i)));
}

VOID NTAPI READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        Buffer[i] = READ_PORT_UCHAR(Port);
}

VOID NTAPI WRITE_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i)
        WRITE_PORT_UCHAR(Port, Buffer[i]);
}

}  // extern "C"

// ------------------------------------------------------------------ test access

namespace qvsim::ktest {

void setHook(Hook where, HookFn fn) {
    const int i = static_cast<int>(where);
    if (i < 0 || i >= static_cast<int>(Hook::Count))
        fatal("setHook: no hook " + std::to_string(i) + " (there are " +
              std::to_string(static_cast<int>(Hook::Count)) + ")");
    kern::K().hooks[size_t(i)] = std::move(fn);
}
void clearHooks() {
    for (auto& h : kern::K().hooks)
        h = nullptr;
}
const std::vector<std::string>& dbgLog() { return kern::K().dbg; }
std::string dbgText() {
    std::string s;
    for (const std::string& l : kern::K().dbg)
        s += l;
    return s;
}
void clearDbgLog() { kern::K().dbg.clear(); }
const std::vector<std::string>& unclaimedPorts() { return kern::K().unclaimed; }
void clearUnclaimedPorts() { kern::K().unclaimed.clear(); }
StopHandler setStopHandler(StopHandler h) {
    StopHandler old = kern::g_stopHandler;
    kern::g_stopHandler = h;
    return old;
}
bool lastStop(StopRecord* out) {
    if (!kern::g_haveStop) return false;
    if (out) *out = kern::g_lastStop;
    return true;
}
KIRQL currentIrql() { return kern::t_irql; }
void setIrqLine(int line, bool asserted) {
    kern::irqLine(line, asserted);
    kern::checkPreempt();
}
size_t dpcQueueLength() { return kern::K().dpcs.size(); }
bool runDpcElsewhere() { return machineRunning() && kern::runFirstDpc(); }
bool interruptElsewhere() {
    bool f = false;
    while (kern::deliverOneInterrupt())
        f = true;
    return f;
}

}  // namespace qvsim::ktest
