// The error hook: the one function that the legacy API library imports from
// the maker's outside hardware-access library TAVROHW (on Windows by
// ordinal 2, through the import library made from tavrohw.def). The library
// reports every failing result to it; it does not load without it.
#pragma once

#include "plat_user.h"

// One 32-bit argument, removed by the callee; the result is not used.
extern "C" DECLSPEC_IMPORT void WINAPI TavroHwReport(DWORD dwResult);
