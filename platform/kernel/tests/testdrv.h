// Control codes of the kernel stand-in's test driver (METHOD_NEITHER).
#pragma once

#define QVTD_CODE(f) (((0x22) << 16) | ((f) << 2) | 3)

// Copies the input buffer to the output buffer through locked MDLs.
#define IOCTL_TD_ECHO QVTD_CODE(0x800)
// Pends until the card's controller chip reports a service request.
#define IOCTL_TD_WAIT_SRQ QVTD_CODE(0x801)
// Pends until IOCTL_TD_RELEASE or a cancel.
#define IOCTL_TD_HOLD QVTD_CODE(0x802)
#define IOCTL_TD_RELEASE QVTD_CODE(0x803)
// Rule breakers for the verifier checks.
#define IOCTL_TD_BAD_TWICE QVTD_CODE(0x810)      // completes twice
#define IOCTL_TD_BAD_UNMARKED QVTD_CODE(0x811)   // pends without marking
#define IOCTL_TD_BAD_CANCELSET QVTD_CODE(0x812)  // completes with a cancel routine set
#define IOCTL_TD_BAD_IRQL QVTD_CODE(0x813)       // paged pool at DISPATCH_LEVEL
