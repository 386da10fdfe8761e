// The C++ runtime pieces a kernel image needs and no library provides there:
// a handler for a call of a pure virtual function and the operator delete
// that virtual destructors name. Objects live in memory the driver manages
// itself, so either call means a fault: both stop the system.
#include <cstddef>

#include "plat_kernel.h"

namespace {
[[noreturn]] void stopRuntime(ULONG_PTR uWhat) {
    KeBugCheckEx(0x2A0001, uWhat, 0, 0, 0);
    for (;;) {
    }
}
}  // namespace

extern "C" void __cxa_pure_virtual() { stopRuntime(1); }

void operator delete(void*) noexcept { stopRuntime(2); }
void operator delete(void*, std::size_t) noexcept { stopRuntime(2); }
