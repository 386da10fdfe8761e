// Kernel-mode declarations of the simulated PC (see wdmapi.h): the memory
// manager (Mm): memory descriptor lists, locked user buffers, probes.
#pragma once

#include "wdm_base.h"

// ------------------------------------------------------------------ MDLs

typedef struct _MDL {
    // Chains MDLs together; nothing in the memory calls declared here reads or writes it.
    struct _MDL* Next;
    CSHORT Size;
    // Holds the MDL_ bits below. Each is a distinct single bit, so they combine with |. For user
    // requests, setupBuffers sets MDL_PAGES_LOCKED and MDL_WRITE_OPERATION by hand. userComplete
    // calls MmUnlockPages only when MDL_PAGES_LOCKED is set.
    CSHORT MdlFlags;
    PEPROCESS Process;
    // MmGetSystemAddressForMdlSafe returns this address as is, but only when
    // MDL_MAPPED_TO_SYSTEM_VA or MDL_SOURCE_IS_NONPAGED_POOL is set.
    PVOID MappedSystemVa;
    PVOID StartVa;  // page-aligned start of the range
    ULONG ByteCount;
    // MmGetMdlVirtualAddress adds this to StartVa. For example, StartVa 0x12000 with ByteOffset
    // 0x345 gives back 0x12345.
    ULONG ByteOffset;  // offset of the range in its first page
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008
#define MDL_PARTIAL 0x0010
#define MDL_PARTIAL_HAS_BEEN_MAPPED 0x0020
#define MDL_IO_PAGE_READ 0x0040
#define MDL_WRITE_OPERATION 0x0080

typedef enum _LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess } LOCK_OPERATION;
typedef enum _MEMORY_CACHING_TYPE { MmNonCached, MmCached, MmWriteCombined } MEMORY_CACHING_TYPE;
typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority,
    NormalPagePriority = 16,
    HighPagePriority = 32
} MM_PAGE_PRIORITY;

#define MmGetMdlVirtualAddress(Mdl) ((PVOID)((PCHAR)((Mdl)->StartVa) + (Mdl)->ByteOffset))
#define MmGetMdlByteCount(Mdl) ((Mdl)->ByteCount)
#define MmGetMdlByteOffset(Mdl) ((Mdl)->ByteOffset)

extern "C" {

// Memory descriptor lists and user buffers.
NTKERNELAPI PMDL NTAPI IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                                     BOOLEAN ChargeQuota, struct _IRP* Irp);
NTKERNELAPI VOID NTAPI IoFreeMdl(PMDL Mdl);
// Raises an exception on a bad range, so callers wrap it in __try.
NTKERNELAPI VOID NTAPI MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                           LOCK_OPERATION Operation);
NTKERNELAPI VOID NTAPI MmUnlockPages(PMDL MemoryDescriptorList);
NTKERNELAPI VOID NTAPI MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
NTKERNELAPI PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                                     MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                                     ULONG BugCheckOnFailure, ULONG Priority);
NTKERNELAPI VOID NTAPI MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList);
NTKERNELAPI VOID NTAPI ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment);
NTKERNELAPI VOID NTAPI ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment);

}  // extern "C"

// Maps the pages only when neither flag marks an existing system address. It maps them cached, for
// KernelMode, at no requested address and without bug-checking on failure. The MDL argument is
// expanded more than once.
#define MmGetSystemAddressForMdlSafe(MDL, PRIORITY)                              \
    (((MDL)->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) \
         ? ((MDL)->MappedSystemVa)                                               \
         : MmMapLockedPagesSpecifyCache((MDL), KernelMode, MmCached, NULL, FALSE, (PRIORITY)))
