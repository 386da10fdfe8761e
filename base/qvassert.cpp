#include "qvassert.h"

#ifndef QV_KERNEL
#include <cstdio>
#include <cstdlib>
#endif

namespace QVdepHivro100 {

namespace {
AssertHandler g_pfnAssert = nullptr;

#ifdef QV_KERNEL
// Inside the kernel there is no standard error stream; the driver installs a
// handler that stops the system. Without one, a trap stops it all the same.
[[noreturn]] void defaultAssert(const char*, const char*, int) {
    for (;;)
        __builtin_trap();
}
#else
[[noreturn]] void defaultAssert(const char* szExpr, const char* szUnit, int iLine) {
    std::fprintf(stderr, "assertion failed: %s (%s %d)\n", szExpr ? szExpr : "", szUnit ? szUnit : "", iLine);
    std::fflush(stderr);
    std::abort();
}
#endif
}  // namespace

AssertHandler setAssertHandler(AssertHandler pfn) {
    AssertHandler pfnOld = g_pfnAssert;
    g_pfnAssert = pfn;
    return pfnOld;
}

AssertHandler assertHandler() { return g_pfnAssert; }

void assertFailed(const char* szExpr, const char* szUnit, int iLine) {
    if (g_pfnAssert)
        g_pfnAssert(szExpr, szUnit, iLine);
    defaultAssert(szExpr, szUnit, iLine);
}

}  // namespace QVdepHivro100
