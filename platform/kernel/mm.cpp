// Kernel stand-in: non-paged pool with failure injection and leak accounting,
// memory descriptor lists whose probe checks the caller's range, the run-time
// library's string calls.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kernel_impl.h"

namespace qvsim::kern {

namespace {

// One mapping of the process's address space as read from the procfs map: the half-open range
// [start, end) and whether it may be read and written.
struct Region {
    uintptr_t start, end;
    bool read, write;
};

// Cache of the last parsed map, shared by every machine in the process; only loadMaps changes it,
// and rangeAccessible calls that only when the cached map does not already cover a range.
std::vector<Region> g_maps;

// Rebuilds the cache from scratch. If the file cannot be opened, the cache stays empty and every
// later check fails until a reload succeeds.
void loadMaps() {
    g_maps.clear();
    std::ifstream in("/proc/self/maps");
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long a, b;
        char perms[8] = {};
        // Each line starts "start-end perms" with hex addresses; %7s stops at seven characters so
        // perms keeps its terminator, and perms[0] and perms[1] are the 'r' and 'w' flags. Lines
        // that do not parse are skipped.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &a, &b, perms) != 3) continue;
        g_maps.push_back({uintptr_t(a), uintptr_t(b), perms[0] == 'r', perms[1] == 'w'});
    }
}

// Walks the range one mapping at a time: it finds the mapping holding a, requires read (and write)
// on it, and then jumps to that mapping's end. For [0x1000, 0x3000) over rw [0x1000, 0x2000) and
// r-- [0x2000, 0x3000), a read passes, but a write fails at the second step. A gap between
// mappings fails because no mapping is hit.
bool covered(uintptr_t a, uintptr_t end, bool write) {
    while (a < end) {
        const Region* hit = nullptr;
        for (const Region& r : g_maps)
            if (a >= r.start && a < r.end) hit = &r;
        if (!hit || !hit->read || (write && !hit->write)) return false;
        a = hit->end;
    }
    return true;
}

// The MDL's virtual address, computed as a number: the documented macro
// adds the offset to a null page address for an address in the first page,
// which a probe must refuse, not compute.
void* mdlAddress(PMDL m) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(m->StartVa) + m->ByteOffset);
}

}  // namespace

// Whether [p, p + len) is memory the process may read (and write).
bool rangeAccessible(const void* p, size_t len, bool write) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // A zero length passes before any address test, so even a null pointer with length 0 is
    // accepted.
    if (len == 0) return true;
    // The first 64 KiB are refused outright, as is a range whose end wraps past the top of the
    // address space, e.g. a = ~0xFFF with len 0x2000.
    if (a < 0x10000 || a + len < a) return false;
    // The cached map is tried first so that repeated probes do not reread the procfs file; a miss
    // may only mean the cache is stale.
    if (covered(a, a + len, write)) return true;
    loadMaps();  // the process's mappings may have changed
    return covered(a, a + len, write);
}

// Each byte becomes one UTF-16 unit of the same value, with no code-page conversion. The unsigned
// char cast keeps 0xE9 as U+00E9 rather than a sign-extended unit.
std::u16string widen(std::string_view s) {
    std::u16string w;
    for (char c : s)
        w += char16_t(static_cast<unsigned char>(c));
    return w;
}

// Units above 0x7F become '?', so a round trip through widen and narrow is lossless only for ASCII
// text.
std::string narrow(std::u16string_view s) {
    std::string n;
    for (char16_t c : s)
        n += c < 0x80 ? char(c) : '?';
    return n;
}

// UNICODE_STRING lengths are in bytes, hence the division; MaximumLength and any terminator are
// ignored, and a null string or null buffer gives an empty result.
std::u16string fromUnicode(PCUNICODE_STRING s) {
    if (!s || !s->Buffer) return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Case is folded only for ASCII units; all other units compare by value. When one string is a
// prefix of the other, the shorter one orders first, so "ABC" < "abcd".
bool NoCaseLess::operator()(const std::u16string& a, const std::u16string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i] < 0x80 ? char16_t(std::tolower(a[i])) : a[i];
        char16_t y = b[i] < 0x80 ? char16_t(std::tolower(b[i])) : b[i];
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

}  // namespace qvsim::kern

using namespace qvsim;
using namespace qvsim::kern;

extern "C" {

// ---- pool

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    // Odd pool types (the paged ones among them) are accepted up to APC_LEVEL, all others up to
    // DISPATCH_LEVEL.
    requireIrql("ExAllocatePoolWithTag", (PoolType & 1) ? APC_LEVEL : DISPATCH_LEVEL);
    Kernel& k = K();
    bool fail = k.poolFailAll;
    // poolFailNth(n) arms the countdown; each call that gets here decrements it, and the call that
    // finds 0 fails and leaves it at -1, so it fails once. For n = 2, the calls see 2, 1 and 0,
    // and the third fails. The countdown is used up even when poolFailAll already fails the call,
    // or when the size is zero.
    if (k.poolFailCountdown >= 0 && k.poolFailCountdown-- == 0) fail = true;
    // Zero and over-1 GiB sizes return null without counting a failure; only injected failures are
    // counted.
    if (fail || NumberOfBytes == 0 || NumberOfBytes > 0x40000000) {
        if (fail) ++k.poolFailures;
        return nullptr;
    }
    void* p = std::malloc(NumberOfBytes);
    // A real malloc failure is neither counted nor recorded.
    if (!p) return nullptr;
    // Fresh pool is not zeroed: a recognisable pattern shows reads of
    // memory that was never written.
    std::memset(p, 0xC5, NumberOfBytes);
    // The recorded size and tag serve the checks on free, poolStats and the leak report at
    // shutdown.
    k.pool[p] = {NumberOfBytes, Tag};
    ++k.poolAllocs;
    return p;
}

PVOID NTAPI ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 0x656E6F4E);  // "None"
}

VOID NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag) {
    // Every pointer not in the pool map ends in a stop, null and a second free of the same block
    // included; stop is not expected to return here. A tag of 0 (ExFreePool) skips the tag
    // comparison.
    requireIrql("ExFreePoolWithTag", DISPATCH_LEVEL);
    Kernel& k = K();
    auto it = k.pool.find(P);
    if (it == k.pool.end())
        stop(0xC2, 7, 0, 0, ULONG_PTR(P), "pool: free of a block that is not allocated (freed twice?)");
    if (Tag && it->second.tag != Tag)
        stop(0xC2, 0xA, ULONG_PTR(P), Tag, it->second.tag, "pool: freed with another tag");
    // The block is overwritten with another fill byte before it is released, in the same way fresh
    // pool is filled with 0xC5.
    std::memset(P, 0xDF, it->second.size);
    k.pool.erase(it);
    std::free(P);
}

VOID NTAPI ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }

// ---- MDLs

PMDL NTAPI IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp) {
    requireIrql("IoAllocateMdl", DISPATCH_LEVEL);
    // Rejected lengths return null without touching the failure injection.
    if (Length == 0 || Length > 0x7FFFF000) return nullptr;
    Kernel& k = K();
    // MDL allocations share the pool's failure switch and countdown, so poolFailNth(n) counts them
    // along with pool allocations.
    if (k.poolFailAll || (k.poolFailCountdown >= 0 && k.poolFailCountdown-- == 0)) {
        ++k.poolFailures;
        return nullptr;
    }
    // MDLs come from new, not the pool: they are counted in k.mdls (mdlOutstanding, IoFreeMdl's
    // check), not in poolStats.
    PMDL m = new MDL{};
    uintptr_t a = reinterpret_cast<uintptr_t>(VirtualAddress);
    // The address is split into page base and offset. With 4 KiB pages, 0x7f001234 gives StartVa
    // 0x7f001000 and ByteOffset 0x234.
    m->StartVa = reinterpret_cast<PVOID>(a & ~uintptr_t(PAGE_SIZE - 1));
    m->ByteOffset = ULONG(a & (PAGE_SIZE - 1));
    m->ByteCount = Length;
    m->Size = CSHORT(sizeof(MDL));
    k.mdls.insert(m);
    if (Irp) {
        // A primary MDL replaces Irp->MdlAddress; a secondary one starts the chain when there is
        // none and is otherwise appended at the tail.
        if (!SecondaryBuffer || !Irp->MdlAddress) {
            Irp->MdlAddress = m;
        } else {
            PMDL t = Irp->MdlAddress;
            while (t->Next)
                t = t->Next;
            t->Next = m;
        }
    }
    return m;
}

VOID NTAPI IoFreeMdl(PMDL Mdl) {
    Kernel& k = K();
    if (!k.mdls.erase(Mdl)) verifierStop(0x30, "IoFreeMdl of an MDL that is not allocated");
    // An MDL must be unlocked with MmUnlockPages before it is freed.
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED)
        verifierStop(0x31, "IoFreeMdl of an MDL whose pages are still locked");
    delete Mdl;
}

VOID NTAPI MmProbeAndLockPages(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation) {
    // Probes in user mode are accepted up to APC_LEVEL, probes in kernel mode up to
    // DISPATCH_LEVEL.
    requireIrql("MmProbeAndLockPages", AccessMode == UserMode ? APC_LEVEL : DISPATCH_LEVEL);
    if (!K().mdls.count(Mdl)) verifierStop(0x32, "MmProbeAndLockPages of an MDL that is not allocated");
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED) verifierStop(0x33, "MmProbeAndLockPages of an MDL already locked");
    // IoWriteAccess and IoModifyAccess both require writable memory.
    bool write = Operation != IoReadAccess;
    // An inaccessible range is raised as an exception instead of being returned as a status, and
    // the MDL stays unlocked.
    if (!rangeAccessible(mdlAddress(Mdl), Mdl->ByteCount, write)) raiseException(STATUS_ACCESS_VIOLATION);
    Mdl->MdlFlags |= MDL_PAGES_LOCKED | (write ? MDL_WRITE_OPERATION : 0);
}

VOID NTAPI MmUnlockPages(PMDL Mdl) {
    if (!(Mdl->MdlFlags & MDL_PAGES_LOCKED)) verifierStop(0x34, "MmUnlockPages of an MDL that is not locked");
    // Unlocking also drops the mapping and the write flag, so a later MmMapLockedPagesSpecifyCache
    // needs a new lock unless the MDL is marked non-paged.
    Mdl->MdlFlags &= CSHORT(~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA | MDL_WRITE_OPERATION));
    Mdl->MappedSystemVa = nullptr;
}

VOID NTAPI MmBuildMdlForNonPagedPool(PMDL Mdl) {
    // Nothing is probed or locked: the non-paged mark alone lets MmMapLockedPagesSpecifyCache
    // accept the MDL, and the system address is the caller's own address.
    Mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    Mdl->MappedSystemVa = mdlAddress(Mdl);
}

PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL Mdl, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE, PVOID,
                                         ULONG, ULONG) {
    if (AccessMode != KernelMode) verifierStop(0x35, "mapping of locked pages into user mode is not offered");
    if (!(Mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)))
        verifierStop(0x36, "system address of an MDL whose pages are not locked");
    // The "system address" is the MDL's own virtual address, so the driver and the buffer's owner
    // see the same bytes through one address.
    Mdl->MappedSystemVa = mdlAddress(Mdl);
    Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return Mdl->MappedSystemVa;
}

VOID NTAPI MmUnmapLockedPages(PVOID, PMDL Mdl) {
    // Only the mapping is dropped; the pages stay locked until MmUnlockPages.
    Mdl->MdlFlags &= CSHORT(~MDL_MAPPED_TO_SYSTEM_VA);
    Mdl->MappedSystemVa = nullptr;
}

VOID NTAPI ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment) {
    // Zero length returns before the alignment test, so any address passes. An Alignment of 0
    // skips that test; with 4, the address 0x1002 leaves a remainder of 2 and is refused.
    if (Length == 0) return;
    uintptr_t a = reinterpret_cast<uintptr_t>(Address);
    if (Alignment && (a % Alignment)) raiseException(STATUS_DATATYPE_MISALIGNMENT);
    if (!rangeAccessible(const_cast<const void*>(Address), Length, false))
        raiseException(STATUS_ACCESS_VIOLATION);
}

VOID NTAPI ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment) {
    if (Length == 0) return;
    uintptr_t a = reinterpret_cast<uintptr_t>(Address);
    if (Alignment && (a % Alignment)) raiseException(STATUS_DATATYPE_MISALIGNMENT);
    if (!rangeAccessible(const_cast<const void*>(Address), Length, true))
        raiseException(STATUS_ACCESS_VIOLATION);
}

// ---- strings

VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING Dest, PCWSTR Source) {
    // Counts units up to the terminator. Length excludes the terminator and MaximumLength includes
    // it, so "ab" gives 4 and 6; a null Source gives 0, 0 and a null buffer. The buffer is Source
    // itself, not a copy.
    size_t n = 0;
    if (Source)
        while (Source[n])
            ++n;
    Dest->Buffer = const_cast<PWSTR>(Source);
    Dest->Length = USHORT(n * 2);
    Dest->MaximumLength = Source ? USHORT(n * 2 + 2) : 0;
}

VOID NTAPI RtlInitAnsiString(PANSI_STRING Dest, PCSTR Source) {
    // The same rule in bytes: "abc" gives Length 3 and MaximumLength 4.
    size_t n = Source ? std::strlen(Source) : 0;
    Dest->Buffer = const_cast<PCHAR>(Source);
    Dest->Length = USHORT(n);
    Dest->MaximumLength = Source ? USHORT(n + 1) : 0;
}

NTSTATUS NTAPI RtlUnicodeStringToAnsiString(PANSI_STRING Dest, PCUNICODE_STRING Source, BOOLEAN Allocate) {
    // Non-ASCII units become '?'. The 0xFFFE limit keeps the length plus terminator within a
    // USHORT.
    std::string s = narrow(fromUnicode(Source));
    if (s.size() > 0xFFFE) return STATUS_INVALID_PARAMETER;
    if (Allocate) {
        // An allocated buffer needs PASSIVE_LEVEL and is released with RtlFreeAnsiString.
        requireIrql("RtlUnicodeStringToAnsiString", PASSIVE_LEVEL);
        PCHAR b = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, s.size() + 1, 0x67727453));  // "Strg"
        if (!b) return STATUS_NO_MEMORY;
        Dest->Buffer = b;
        Dest->MaximumLength = USHORT(s.size() + 1);
    } else if (Dest->MaximumLength < s.size() + 1) {
        // Fill what fits, as the documentation describes.
        size_t n = Dest->MaximumLength ? Dest->MaximumLength - 1u : 0u;
        std::memcpy(Dest->Buffer, s.data(), n);
        if (Dest->MaximumLength) Dest->Buffer[n] = 0;
        Dest->Length = USHORT(n);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(Dest->Buffer, s.c_str(), s.size() + 1);
    Dest->Length = USHORT(s.size());
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlAnsiStringToUnicodeString(PUNICODE_STRING Dest, PCANSI_STRING Source, BOOLEAN Allocate) {
    // Source->Length bytes are read, so the source needs no terminator; each byte becomes one
    // unit.
    std::u16string w = widen(std::string_view(Source->Buffer, Source->Length));
    size_t bytes = w.size() * 2;
    if (bytes + 2 > 0xFFFE) return STATUS_INVALID_PARAMETER;
    if (Allocate) {
        // Unlike the opposite conversion, nothing here checks for PASSIVE_LEVEL; only the pool's
        // own paged-pool check applies.
        PWSTR b = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + 2, 0x67727453));
        if (!b) return STATUS_NO_MEMORY;
        Dest->Buffer = b;
        Dest->MaximumLength = USHORT(bytes + 2);
    } else if (Dest->MaximumLength < bytes) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(Dest->Buffer, w.data(), bytes);
    // For "ab" (4 bytes), MaximumLength 4 gets no terminator and 6 gets one.
    if (Dest->MaximumLength >= bytes + 2) Dest->Buffer[w.size()] = 0;
    Dest->Length = USHORT(bytes);
    return STATUS_SUCCESS;
}

VOID NTAPI RtlFreeAnsiString(PANSI_STRING AnsiString) {
    // ExFreePool skips the tag check. The reset afterwards makes a second call harmless.
    if (AnsiString->Buffer) ExFreePool(AnsiString->Buffer);
    AnsiString->Buffer = nullptr;
    AnsiString->Length = AnsiString->MaximumLength = 0;
}

VOID NTAPI RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer) ExFreePool(UnicodeString->Buffer);
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

VOID NTAPI RtlCopyUnicodeString(PUNICODE_STRING Dest, PCUNICODE_STRING Source) {
    if (!Source || !Source->Buffer) {
        Dest->Length = 0;
        return;
    }
    // A longer source is truncated to the destination's capacity without any status: Length 10
    // into MaximumLength 8 copies 8 bytes and writes no terminator.
    USHORT n = std::min(Source->Length, Dest->MaximumLength);
    std::memcpy(Dest->Buffer, Source->Buffer, n);
    Dest->Length = n;
    if (n + 2 <= Dest->MaximumLength) Dest->Buffer[n / 2] = 0;
}

NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING Dest, PCUNICODE_STRING Source) {
    if (!Source || !Source->Length) return STATUS_SUCCESS;
    if (size_t(Dest->Length) + Source->Length > Dest->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    // Length is in bytes and Buffer in units, hence /2; memmove tolerates a source that overlaps
    // the destination.
    std::memmove(Dest->Buffer + Dest->Length / 2, Source->Buffer, Source->Length);
    Dest->Length = USHORT(Dest->Length + Source->Length);
    // Dest Length 4, MaximumLength 10 plus a 4-byte source gives Length 8, and the terminator fits
    // exactly.
    if (size_t(Dest->Length) + 2 <= Dest->MaximumLength) Dest->Buffer[Dest->Length / 2] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING Dest, PCWSTR Source) {
    UNICODE_STRING s;
    // A null Source yields an empty string, so appending it succeeds and changes nothing.
    RtlInitUnicodeString(&s, Source);
    return RtlAppendUnicodeStringToString(Dest, &s);
}

BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN CaseInSensitive) {
    std::u16string x = fromUnicode(a), y = fromUnicode(b);
    if (!CaseInSensitive) return x == y;
    NoCaseLess less;
    // Equal means neither orders before the other under NoCaseLess, so only ASCII letters match
    // across case.
    return !less(x, y) && !less(y, x);
}

SIZE_T NTAPI RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
    const UCHAR* a = static_cast<const UCHAR*>(Source1);
    const UCHAR* b = static_cast<const UCHAR*>(Source2);
    SIZE_T i = 0;
    // The result is the number of leading equal bytes, which equals Length only when every byte
    // matches.
    while (i < Length && a[i] == b[i])
        ++i;
    return i;
}

}  // extern "C"

namespace qvsim::ktest {

PoolStats poolStats() {
    kern::Kernel& k = kern::K();
    PoolStats s;
    s.blocks = k.pool.size();
    // The byte total is recomputed from the outstanding blocks on each call.
    for (auto& [p, b] : k.pool)
        s.bytes += b.size;
    s.allocations = k.poolAllocs;
    s.failures = k.poolFailures;
    return s;
}

// Any negative value disarms the countdown; MDL allocations also count toward n.
void poolFailNth(int64_t n) { kern::K().poolFailCountdown = n; }
void poolFailAll(bool on) { kern::K().poolFailAll = on; }
size_t mdlOutstanding() { return kern::K().mdls.size(); }

}  // namespace qvsim::ktest
