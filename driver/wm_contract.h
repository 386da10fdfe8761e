// The execution contract of each driver routine, stated where the routine is
// declared: the IRQL it runs at and whether its code may be paged.
//
//   WM_PASSIVE      PASSIVE_LEVEL only: may wait, take the registry, probe
//                   user buffers. The only routines whose code could be
//                   pageable.
//   WM_IRQL_MAX(l)  at IRQL l or below; resident.
//   WM_DISPATCH     at DISPATCH_LEVEL (DPCs, the cancel routine); resident.
//   WM_DIRQL        at the card's device IRQL: the interrupt routine and the
//                   routines synchronised with it (KeSynchronizeExecution),
//                   which hold the card's interrupt lock; resident.
//   WM_ANY_IRQL     at any IRQL (stops, debug prints, pure helpers);
//                   resident.
//
// The image keeps all of its code resident (it has no PAGE section). With a
// driver kit that provides the IRQL annotations of the code-analysis tools,
// the contracts expand to them; elsewhere they only document.
#pragma once

#include "plat_kernel.h"

#if defined(_IRQL_requires_max_) && defined(_IRQL_requires_) && defined(_IRQL_requires_min_)
#define WM_IRQL_MAX(l) _IRQL_requires_max_(l)
#define WM_PASSIVE _IRQL_requires_(PASSIVE_LEVEL)
#define WM_DISPATCH _IRQL_requires_(DISPATCH_LEVEL)
#define WM_DIRQL _IRQL_requires_min_(DISPATCH_LEVEL + 1)
#else
#define WM_IRQL_MAX(l)
#define WM_PASSIVE
#define WM_DISPATCH
#define WM_DIRQL
#endif
#define WM_ANY_IRQL WM_IRQL_MAX(HIGH_LEVEL)
