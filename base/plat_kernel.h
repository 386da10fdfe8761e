// The one portability header of kernel-mode product code: WDM and USBD.
// A Windows build gets the driver-kit headers of the tool chain; elsewhere
// the project's own stand-in declarations (platform/include) take their
// place, with the same names, types and signatures.
#pragma once
#if defined(_WIN32)
#include <ddk/wdm.h>
#include <ddk/ntddk.h>
#include <usbdi.h>
#include <ddk/usbdlib.h>
#else
#include "wdmapi.h"
#endif
