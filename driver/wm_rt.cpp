// The C++ runtime pieces a kernel image needs and no library provides there:
// a handler for a call of a pure virtual function and the operator delete
// that virtual destructors name. The driver builds its objects in place and
// never deletes one, so either call means a fault: both stop the system.
#include "wm_stop.h"

#define WM_UNIT "wm_rt"

extern "C" WM_ANY_IRQL void __cxa_pure_virtual() { wmBugCheck(WM_UNIT, __LINE__); }

WM_ANY_IRQL void operator delete(void*) noexcept { wmBugCheck(WM_UNIT, __LINE__); }
WM_ANY_IRQL void operator delete(void*, std::size_t) noexcept { wmBugCheck(WM_UNIT, __LINE__); }
