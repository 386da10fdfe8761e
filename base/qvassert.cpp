#include "qvassert.h"

#include <cstdio>
#include <cstdlib>

namespace QVdepHivro100 {

namespace {
AssertHandler g_pfnAssert = nullptr;

[[noreturn]] void defaultAssert(const char* szExpr, const char* szUnit, int iLine) {
    std::fprintf(stderr, "assertion failed: %s (%s %d)\n", szExpr ? szExpr : "",
                 szUnit ? szUnit : "", iLine);
    std::fflush(stderr);
    std::abort();
}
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
