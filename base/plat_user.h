// The one portability header of user-mode product code: the Win32 interface.
// A Windows build gets the real Windows headers; elsewhere the project's own
// stand-in declarations (platform/include) take their place, with the same
// names, types and signatures.
#pragma once
#if defined(_WIN32)
#include <windows.h>
#else
#include "win32api.h"
#endif
