// Minimal kernel driver: routes the portable libraries' assertions to a
// system stop and builds a polymorphic object by placement new, so that the
// image needs the same runtime pieces as the real driver.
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

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT pdo, PUNICODE_STRING pusRegistry) {
    (void)pdo;
    (void)pusRegistry;
    QVdepHivro100::setAssertHandler(stopOnAssert);
    Probe* pp = new (g_mpProbe) ProbeImpl;
    DbgPrint("qvprobe load %lu\n", pp->value());
    pp->~Probe();
    return STATUS_SUCCESS;
}
