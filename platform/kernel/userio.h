// The narrow boundary between user mode (the Win32 stand-in) and the kernel
// stand-in: open, device control, read, close, registry and clock. Nothing
// else of the kernel is reachable from user mode, so the boundary can later
// be carried over a socket to a machine shared by several programs.
//
// Every call boots the machine on first use. Statuses are NTSTATUS values; the
// Win32 side maps them to its error numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wintypes.h"

namespace qvsim::userio {

// An open file object of a device (one handle).
struct File;
// A device-control request in flight.
struct Request;

// Opens "\\.\NAME" or "\\.\NAME\rest": NAME is resolved through the symbolic
// link "\DosDevices\NAME" to a device object; "\rest" (with its leading
// backslash) becomes the file object's FileName. Sends IRP_MJ_CREATE and waits
// for it. STATUS_OBJECT_NAME_NOT_FOUND when no link or device has that name,
// STATUS_OBJECT_NAME_INVALID for a path not of that form; otherwise the
// driver's status. *ppf is set only on success.
NTSTATUS open(const char* szPath, File** ppf);

// IRP_MJ_DEVICE_CONTROL with the caller's own buffers: for METHOD_NEITHER the
// pointers reach the driver unchanged (Type3InputBuffer, UserBuffer); for
// METHOD_BUFFERED the data goes through a system buffer as on Windows.
// Returns when the request completes, pumping the machine while it pends.
// *pcbReturned (if given) receives IoStatus.Information.
NTSTATUS deviceControl(File* pf, ULONG code, void* pIn, ULONG cbIn, void* pOut, ULONG cbOut,
                       ULONG* pcbReturned);

// The same request issued without waiting, so that two requests can be in
// flight. The request is already started (its dispatch routine has run) when
// this returns. Finish it with wait() (or drop it with release()).
Request* deviceControlBegin(File* pf, ULONG code, void* pIn, ULONG cbIn, void* pOut, ULONG cbOut);
bool isDone(const Request* pr);
// Pumps until the request completes, returns its status and frees it.
NTSTATUS wait(Request* pr, ULONG* pcbReturned);
// Cancels the request (IoCancelIrp); returns whether a cancel routine ran.
bool cancel(Request* pr);
// Frees a request without waiting (its completion is then discarded).
void release(Request* pr);

// IRP_MJ_READ into the caller's buffer (buffered or direct as the device
// asks). *pcbRead receives IoStatus.Information.
NTSTATUS read(File* pf, void* pBuf, ULONG cb, ULONG* pcbRead);

// Closes the handle: IRP_MJ_CLEANUP at once, IRP_MJ_CLOSE after the last
// request on the file has completed. pf is invalid afterwards.
void close(File* pf);

// ---- registry: handles on keys of the one tree

using RegHandle = uintptr_t;
constexpr RegHandle kHkeyLocalMachine = 1;  // "Machine"
constexpr RegHandle kHkeyCurrentUser = 2;   // "User"

// Opens the key szSub (backslash path, case-insensitive; null or "" opens
// the same key again) below parent for the rights in `access`, as a program
// of the machine's user. STATUS_OBJECT_NAME_NOT_FOUND if missing,
// STATUS_INVALID_HANDLE for a bad parent, STATUS_ACCESS_DENIED when a
// standard user (the machine's description names no administrator) asks
// for a right to change a key below HKEY_LOCAL_MACHINE.
NTSTATUS regOpenKey(RegHandle parent, const char* szSub, ULONG access, RegHandle* ph);
NTSTATUS regCloseKey(RegHandle h);
// The name of subkey i (enumeration order: case-insensitive name order).
// STATUS_NO_MORE_ENTRIES past the last one.
NTSTATUS regEnumKey(RegHandle h, ULONG index, std::string* pName);
// The name of value i, in the same order.
NTSTATUS regEnumValue(RegHandle h, ULONG index, std::string* pName);
// A value's type and data. STATUS_OBJECT_NAME_NOT_FOUND when it does not
// exist. szName null or "" is the default value.
NTSTATUS regQueryValue(RegHandle h, const char* szName, ULONG* pType, std::string* pData);
// The number of subkeys and values.
NTSTATUS regQueryInfo(RegHandle h, ULONG* pcSubkeys, ULONG* pcValues);

// ---- clock and environment

uint64_t nowNs();
// Milliseconds since boot (the value GetTickCount gives), wrapping at 2^32.
DWORD tickCountMs();
// Lets virtual time pass; the machine runs meanwhile.
void sleepMs(DWORD ms);
std::optional<std::string> getEnv(const char* szName);
// Folder of the host file system onto which Win32 drive letters map.
std::string fsRoot();

}  // namespace qvsim::userio
