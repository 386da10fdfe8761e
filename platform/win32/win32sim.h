// The Win32 stand-in's own controls, for tests and for programs that load a
// product library: the library loader that delivers DllMain notifications,
// test hooks (call counting, fault injection per call, a device-control
// request issued without waiting), the Windows version the machine reports,
// and the translations the stand-in applies (kernel status to Win32 error,
// Win32 names to devices and host files). Product code never includes this.
#pragma once

#include <cstdint>
#include <string>

#include "win32api.h"

namespace qvwin32 {

// ---------------------------------------------------------------- loader

// Loads a library built as a host shared library the way the Windows loader
// does: its static constructors run first, then DllMain(DLL_PROCESS_ATTACH)
// if the library defines DllMain. A library already loaded only gains a
// reference. Returns null (GetLastError: ERROR_MOD_NOT_FOUND or
// ERROR_DLL_INIT_FAILED) when it cannot be loaded or its DllMain refuses the
// attach (the library then gets DLL_PROCESS_DETACH and is unloaded).
HMODULE loadLibrary(const char* szPath);
// Drops one reference; the last one calls DllMain(DLL_PROCESS_DETACH) and
// then unloads the library, which runs its static destructors.
BOOL freeLibrary(HMODULE hModule);

// ---------------------------------------------------------------- hooks

enum class Call {
    CreateFileA,
    DeviceIoControl,
    ReadFile,
    WriteFile,
    CloseHandle,
    RegOpenKeyExA,
    RegEnumKeyExA,
    RegQueryValueExA,
    RegCloseKey,
    GetEnvironmentVariableA,
    GetTickCount,
    GetVersionExA,
    GetCurrentThreadId,
    kCount
};

// How often each call was made since the last reset (failed calls count).
uint32_t callCount(Call call);
void resetCallCounts();

// Makes one later call of `call` fail with the Win32 error `dwError`, after
// `nSkip` calls that pass: the failing call does nothing else (it reaches
// neither the kernel nor the file system) and reports the error the way the
// function reports its failures (INVALID_HANDLE_VALUE or FALSE with
// GetLastError, the registry functions' result, 0 from
// GetEnvironmentVariableA). GetTickCount and GetCurrentThreadId cannot fail
// and ignore faults. Several faults for one call fire one per call.
void injectFault(Call call, DWORD dwError, uint32_t nSkip = 0);
// Forgets faults that have not fired yet.
void clearFaults();

// A device-control request issued without waiting, so that a test can have
// two requests in flight on one file. It counts as a DeviceIoControl call
// and obeys its faults.
struct PendingIoctl;
// Issues the request and returns once its dispatch routine has run; null
// (with GetLastError) when the handle is bad or a fault fired.
PendingIoctl* beginDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                   DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize);
bool isDone(const PendingIoctl* pp);
// Cancels the request in the kernel; true when a cancel routine ran.
bool cancelIoctl(PendingIoctl* pp);
// Waits for the request (the machine runs meanwhile), frees it, and reports
// as DeviceIoControl would have.
BOOL finishDeviceIoControl(PendingIoctl* pp, LPDWORD lpBytesReturned);

// ---------------------------------------------------------------- version

// What GetVersionExA reports; the default is Windows 7 with Service Pack 1
// (6.1.7601, VER_PLATFORM_WIN32_NT, "Service Pack 1").
struct WindowsVersion {
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    std::string servicePack = "Service Pack 1";
    WORD servicePackMajor = 1;
    WORD servicePackMinor = 0;
};
void setWindowsVersion(const WindowsVersion& v);
WindowsVersion windowsVersion();

// ---------------------------------------------------------------- translations

// The Win32 error code for a kernel status (ERROR_MR_MID_NOT_FOUND for a
// status without one), as GetLastError reports it after a failed call.
DWORD ntStatusToWin32(NTSTATUS status);

// Where a CreateFileA name leads.
struct PathTarget {
    enum Kind { Device, File, Invalid } kind = Invalid;
    // Device: the name in the form the kernel resolves, "\\.\NAME\rest" with
    // backslashes only. File: the host path, below root for a name with a
    // drive or rooted on one (\a\b is on C:); a relative name is relative to
    // the host process's current folder, as its own file calls are.
    std::string path;
    // File: the folder of its drive below the root ("<root>/c"); empty for
    // a relative name.
    std::string drive;
    DWORD error = ERROR_SUCCESS;  // Invalid: why
};
PathTarget mapPath(const char* szName, const std::string& root);

}  // namespace qvwin32
