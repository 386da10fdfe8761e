// Kernel-mode declarations of the simulated PC (see wdmapi.h): structured
// exceptions.
#pragma once

// libstdc++ defines its own __try for its internal use; take its definition
// first so that the structured-exception macros below replace it for good.
#include <bits/exception_defines.h>
#include <csetjmp>

#include "wdm_base.h"

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0

extern "C" {

NTKERNELAPI DECLSPEC_NORETURN VOID NTAPI ExRaiseStatus(NTSTATUS Status);

}  // extern "C"

// The memory calls (MmProbeAndLockPages, ProbeForRead, ProbeForWrite,
// ExRaiseStatus) raise an exception on a bad range, as on Windows. GCC has no
// __try/__except, so the stand-in provides them: a frame object registers the
// handler for the guarded block, and a raise leaves the block at once for the
// __except block (a C++ exception where the code is compiled with exceptions,
// a long jump where it is not). The filter expression is not evaluated: every
// handler behaves as EXCEPTION_EXECUTE_HANDLER. A raise outside any __try
// stops the system with KMODE_EXCEPTION_NOT_HANDLED.

struct QvSehException {
    NTSTATUS code;
};

struct QvSehFrame {
    QvSehFrame* prev;
    std::jmp_buf buf;
    bool useJump;
    explicit QvSehFrame(bool jump);
    ~QvSehFrame();
    QvSehFrame(const QvSehFrame&) = delete;
    QvSehFrame& operator=(const QvSehFrame&) = delete;
};

// The status of the exception being handled.
NTSTATUS QvSehExceptionCode();
#define GetExceptionCode() QvSehExceptionCode()

#undef __try
#undef __except
// clang-format off
#if __cpp_exceptions
#define __try if (QvSehFrame _qvSehFrame{false}; true) try
#define __except(filter) catch (const QvSehException&)
#else
#define __try if (QvSehFrame _qvSehFrame{true}; setjmp(_qvSehFrame.buf) == 0)
#define __except(filter) else
#endif
// clang-format on
