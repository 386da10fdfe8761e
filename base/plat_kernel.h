// The one portability header of kernel-mode product code: WDM and USBD.
// A Windows build gets the driver-kit headers of the tool chain; elsewhere
// the project's own stand-in declarations (platform/include) take their
// place, with the same names, types and signatures.
#pragma once
#if defined(_WIN32)
// The tool chain's intrinsics header already defines these two as inline
// functions; wdm.h defines them again unless told they exist. Include this
// header before any other Windows header.
#ifndef __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#endif
#ifndef __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#endif
// The driver-kit headers (include/ddk of the tool chain, which the Windows
// build adds to the search path) include each other without the prefix.
#include <ddk/wdm.h>
#include <ddk/ntddk.h>
// The tool chain's USB library header declares the USBD calls without C
// linkage; USBD.SYS exports them under their plain names.
extern "C" {
#include <usbdi.h>
#include <ddk/usbdlib.h>
}
// _snprintf and _vsnprintf, which the kernel exports, are declared there.
#include <stdio.h>
// GCC has no structured exception handling: the one source that guards a
// call with __try/__except (driver/wm_probe.cpp) is compiled by clang in the
// Windows build (cmake/QvWindows.cmake, qv_seh_sources).
#else
#include "wdmapi.h"
#include "usbapi.h"
#endif
