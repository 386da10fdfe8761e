// Minimal kernel driver: routes the portable libraries' assertions to a
// system stop, guards a caller's buffer, formats a text and builds a
// polymorphic object by placement new, so that the image needs the same
// headers and runtime pieces as the real driver.
#include <new>

#include "plat_kernel.h"
#include "qvassert.h"

namespace {

class Probe {
public:
    virtual ~Probe() = default;
    virtual ULONG value() const = 0;
};

class ProbeImpl : public Probe {
public:
    ULONG value() const override { return 0x2A; }
};

alignas(ProbeImpl) unsigned char g_mpProbe[sizeof(ProbeImpl)];

void stopOnAssert(const char*, const char*, int iLine) {
    KeBugCheckEx(0x2A0001, 0, 0, 0, static_cast<ULONG_PTR>(iLine));
}

}  // namespace

// Probes a caller's buffer the way the driver guards user buffers
// (probe_guard.cpp).
extern "C" NTSTATUS qvProbeGuard(PVOID pv, ULONG cb);

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT pdo, PUNICODE_STRING pusRegistry) {
    if (!NT_SUCCESS(qvProbeGuard(pusRegistry, sizeof *pusRegistry)))
        return STATUS_INVALID_PARAMETER;
    (void)pdo;
    QVdepHivro100::setAssertHandler(stopOnAssert);
    Probe* pp = new (g_mpProbe) ProbeImpl;
    char mpch[32];
    _snprintf(mpch, sizeof mpch, "value=%u", static_cast<unsigned>(pp->value()));
    mpch[sizeof mpch - 1] = 0;
    DbgPrint("qvprobe load %s\n", mpch);
    pp->~Probe();
    return STATUS_SUCCESS;
}
