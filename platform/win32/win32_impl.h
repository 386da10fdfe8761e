// Internals shared by the Win32 stand-in's sources: the per-call hooks and
// the process's handle table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "userio.h"
#include "win32sim.h"

namespace qvwin32::impl {

// Counts the call and returns the error of a fault due now, if any.
std::optional<DWORD> enter(Call call);

// One entry of the handle table: an open device file, a host file or an
// open registry key, with the access the handle was opened for.
struct Object {
    enum Kind { DeviceFile, HostFile, RegKey } kind;
    DWORD access = 0;
    qvsim::userio::File* pFile = nullptr;  // DeviceFile
    int fd = -1;                           // HostFile
    DWORD share = 0;                       // HostFile: the share mode it was opened with
    uint64_t fileDev = 0;                  // HostFile: the host file's identity
    uint64_t fileIno = 0;
    qvsim::userio::RegHandle hReg = 0;  // RegKey
};

// Handle values start at 0x100, step by 4 and are never reused, so a stale
// handle is reported as invalid instead of reaching another object.
HANDLE addObject(const Object& obj);
// A copy of the object behind h, if h is open.
std::optional<Object> findObject(HANDLE h);
// Removes h from the table and returns what it held.
std::optional<Object> removeObject(HANDLE h);
// Copies of every open object.
std::vector<Object> openObjects();

}  // namespace qvwin32::impl
