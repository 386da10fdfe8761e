// Kernel-mode declarations (WDM) of the simulated PC, written from the public
// documentation of each call: the names, types, constants, structures and
// signatures that a WDM driver uses. The kernel stand-in (platform/kernel)
// implements the functions. Structures carry the documented members that
// drivers use; members a driver never touches are left out.
//
// The declarations are split by manager: wdm_base.h (basic types), wdm_rtl.h
// (run-time library), wdm_ke.h (kernel), wdm_ex.h (pool), wdm_mm.h (memory
// manager), wdm_cm.h (resources, registry), wdm_io.h (I/O manager),
// wdm_hal.h (port I/O), wdm_seh.h (structured exceptions).
#pragma once

#include "wdm_base.h"
#include "wdm_rtl.h"
#include "wdm_ke.h"
#include "wdm_ex.h"
#include "wdm_mm.h"
#include "wdm_cm.h"
#include "wdm_io.h"
#include "wdm_hal.h"
#include "wdm_seh.h"

// USB request blocks and descriptors join here when the USB stand-in exists.
#if __has_include("usbapi.h")
#include "usbapi.h"
#endif
