// The probe and lock of a caller's buffer, the one place where the driver
// reaches user memory through a call that raises an exception on a bad
// range. Kept apart, with C linkage, so that the Windows image can compile
// it with a compiler that has structured exception handling.
#pragma once

#include "wm_contract.h"

// Probes the MDL's range for the access op from the requestor's mode and
// locks its pages. STATUS_SUCCESS, or the status of the exception that the
// probe raised (the pages are then not locked).
extern "C" WM_IRQL_MAX(APC_LEVEL) NTSTATUS wmProbeAndLock(PMDL pmdl, KPROCESSOR_MODE mode, LOCK_OPERATION op);
