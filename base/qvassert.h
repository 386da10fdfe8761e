// The one assertion facility of every subsystem.
//
// Assertions guard the system's own invariants and are always on (also with
// NDEBUG). A failed assertion carries three parts: the expression text, the
// source unit (a short name such as "list" or "kiv", never a path) and a line
// number. Most assertions report their own source line; a few report a fixed
// line number that callers rely on (QV_ASSERT_AT).
//
// In user mode the default handler prints the three parts to standard error
// and aborts. A host may install its own handler: tests capture failures, the
// kernel driver turns them into a system stop.
#pragma once

namespace QVdepHivro100 {

typedef void (*AssertHandler)(const char* szExpr, const char* szUnit, int iLine);

// Installs pfn (null restores the default) and returns the previous handler.
AssertHandler setAssertHandler(AssertHandler pfn);
AssertHandler assertHandler();

// Reports a failed assertion to the current handler. If a handler returns,
// the default action (print and abort) follows, so control never continues
// past a failed assertion.
[[noreturn]] void assertFailed(const char* szExpr, const char* szUnit, int iLine);

}  // namespace QVdepHivro100

#define QV_ASSERT(e, unit) ((e) ? (void)0 : ::QVdepHivro100::assertFailed(#e, unit, __LINE__))

// Same, reporting the fixed line number `line` instead of the source line.
#define QV_ASSERT_AT(e, unit, line) ((e) ? (void)0 : ::QVdepHivro100::assertFailed(#e, unit, line))
