// The driver's stop: a failed check of the driver's own invariants, of the
// portable libraries compiled into it or of the kernel image's runtime halts
// the system. Needs nothing of the driver but the kernel's stop call, so
// that every kernel image of the project (the driver, the link probes) uses
// the same stop and the same runtime pieces (wm_rt.cpp).
#pragma once

#include "plat_kernel.h"
#include "wm_contract.h"

// The assertion stop (stop code 0x2A0001).
WM_ANY_IRQL [[noreturn]] void wmAssert(const char* szExpr, const char* szFile, int iLine);
WM_ANY_IRQL [[noreturn]] void wmBugCheck(const char* szFile, ULONG uLine);
// The four stop parameters for a file name and a line.
WM_ANY_IRQL void wmBugCheckParams(const char* szFile, ULONG uLine, ULONG_PTR mpu[4]);
// Routes the portable libraries' assertions to the stop.
WM_PASSIVE void wmInstallAssertHandler();

#define WM_ASSERT(e) ((e) ? (void)0 : wmAssert(#e, WM_UNIT, __LINE__))
