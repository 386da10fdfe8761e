// The Win32 interface as user-mode code of this package sees it: the names,
// types, constants, structures and signatures of the Windows functions the
// application libraries and the diagnostic utility call, written from the
// public Win32 documentation. The simulated PC implements them in
// platform/win32 (library plat_win32).
#pragma once

#include "wintypes.h"

// Calling-convention keywords as the Windows compilers know them. They matter
// only for 32-bit x86; elsewhere they are empty.
#if defined(__i386__)
#ifndef __stdcall
#define __stdcall __attribute__((stdcall))
#endif
#ifndef __cdecl
// Calling conventions only change code generation on 32-bit x86. On other targets the keywords
// expand to nothing, so the same declarations compile there.
#define __cdecl __attribute__((cdecl))
#endif
#else
#ifndef __stdcall
#define __stdcall
#endif
#ifndef __cdecl
#define __cdecl
#endif
#endif

// ---------------------------------------------------------------------------
// Handle types

struct HINSTANCE__;
// Each handle is a pointer to its own incomplete struct, so an HKEY cannot be passed where an
// HINSTANCE is expected without a cast. HMODULE is the same type as HINSTANCE.
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
// The registry calls return one of the ERROR_ codes below directly, with ERROR_SUCCESS (0) on
// success.
typedef LONG LSTATUS;

// Converting -1 through LONG_PTR gives a handle with every bit set at the pointer's width.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#ifndef MAX_PATH
// Guarded so that a definition made earlier by another header wins.
#define MAX_PATH 260
#endif

// ---------------------------------------------------------------------------
// Structures

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Offset and OffsetHigh share storage with Pointer. Together they give the low and high 32 bits of
// a 64-bit position. __extension__ lets GCC accept the anonymous struct and union without pedantic
// warnings.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    __extension__ union {
        __extension__ struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// Split into two DWORDs, so the structure has DWORD alignment rather than the 8-byte alignment
// that wintypes.h gives LONGLONG.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

// The caller fills dwOSVersionInfoSize with the size of the structure it passes. The members up to
// szCSDVersion match OSVERSIONINFOEXA exactly, so a pointer to the larger structure can be passed
// cast to LPOSVERSIONINFOA.
typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    // These members follow the fields shared with OSVERSIONINFOA, so a caller that passes only the
    // smaller structure never reaches them.
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

// The values that dwPlatformId can report.
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

// ---------------------------------------------------------------------------
// Files and devices

#ifndef FILE_READ_DATA
#define FILE_READ_DATA 0x0001
// Only FILE_READ_DATA is tested, so a header that defined it first is assumed to supply the rest
// of this group too.
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_EXECUTE 0x0020
#endif

#ifndef FILE_SHARE_READ
// Share modes are single bits and are combined with |.
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#endif

// Creation dispositions are consecutive values rather than bits, so exactly one is passed as
// dwCreationDisposition.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#ifndef FILE_ATTRIBUTE_NORMAL
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#endif
// Bit 30 sits in dwFlagsAndAttributes alongside attribute bits such as FILE_ATTRIBUTE_NORMAL (bit
// 7) and does not overlap them.
#define FILE_FLAG_OVERLAPPED 0x40000000UL

// ---------------------------------------------------------------------------
// System error codes (GetLastError, and the results of the registry calls)

#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0
#endif
// Equal to ERROR_SUCCESS, so either name tests for success.
#define NO_ERROR 0
// Win32 system error numbers. GetLastError reports them after a failed call, and the registry
// functions return them.
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_NOT_READY 21
#define ERROR_BAD_COMMAND 22
#define ERROR_CRC 23
#define ERROR_BAD_LENGTH 24
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_HANDLE_EOF 38
#define ERROR_NOT_SUPPORTED 50
#define ERROR_BAD_NETPATH 53
#define ERROR_DEV_NOT_EXIST 55
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DISK_FULL 112
#define ERROR_SEM_TIMEOUT 121
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_BAD_PATHNAME 161
#define ERROR_BUSY 170
#define ERROR_ALREADY_EXISTS 183
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_DIRECTORY 267
#define ERROR_MR_MID_NOT_FOUND 317
#define ERROR_OPERATION_ABORTED 995
#define ERROR_IO_INCOMPLETE 996
// Reported when a request made with an OVERLAPPED structure has started but not yet finished.
#define ERROR_IO_PENDING 997
#define ERROR_NOACCESS 998
#define ERROR_BADKEY 1010
#define ERROR_CANTOPEN 1011
#define ERROR_CANTREAD 1012
#define ERROR_DLL_INIT_FAILED 1114
#define ERROR_DEVICE_NOT_CONNECTED 1167
#define ERROR_NO_SYSTEM_RESOURCES 1450
#define ERROR_TIMEOUT 1460
#define ERROR_DEVICE_REMOVED 1617
#define ERROR_INVALID_USER_BUFFER 1784

// ---------------------------------------------------------------------------
// Registry

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
// The (LONG) cast makes 0x80000000 negative before it is widened. On a 64-bit build
// HKEY_CLASSES_ROOT therefore becomes 0xFFFFFFFF80000000 rather than 0x80000000.
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// ---------------------------------------------------------------------------
// Library entry notifications

#define DLL_PROCESS_DETACH 0
// The values DllMain receives as fdwReason.
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// ---------------------------------------------------------------------------
// Functions

extern "C" {

// Declared extern "C" so that callers link against unmangled names.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// dwIoControlCode is built with CTL_CODE. Its low two bits choose how the buffers reach the
// driver.
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped);
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI CloseHandle(HANDLE hObject);
// The error code is kept per thread. Successful calls need not reset it, so read it only after a
// call reports failure.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

// Each key opened here is released with RegCloseKey.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);
LSTATUS WINAPI RegCloseKey(HKEY hKey);

// Returns a count of characters, measured against nSize.
DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// Milliseconds in a DWORD, so the count wraps to zero after 2^32 ms, about 49.7 days.
DWORD WINAPI GetTickCount(void);
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// Identifies the calling thread.
DWORD WINAPI GetCurrentThreadId(void);

// Defined by a library that wants load and unload notifications; the
// loader calls it after the library's static constructors and before its
// static destructors.
BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

}  // extern "C"
