// Process and system information: environment variables, the tick count,
// the Windows version and thread ids.
#include <atomic>
#include <cstring>
#include <mutex>

#include "win32_impl.h"

namespace qvwin32 {
namespace {

// setWindowsVersion may run while other threads call GetVersionExA, so every read and write of the
// version goes through the mutex and readers get a copy.
struct VersionStore {
    std::mutex mutex;
    WindowsVersion v;
};

VersionStore& versionStore() {
    static VersionStore* p = new VersionStore;
    return *p;
}

// Thread ids are handed out in the order threads first ask, as multiples of
// four, so every run sees the same ids.
std::atomic<DWORD> gNextThreadId{0x0104};
// 0 means this thread has no id yet; each thread keeps its own.
thread_local DWORD tThreadId = 0;

}  // namespace

void setWindowsVersion(const WindowsVersion& v) {
    VersionStore& s = versionStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.v = v;
}

WindowsVersion windowsVersion() {
    VersionStore& s = versionStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.v;
}

}  // namespace qvwin32

using namespace qvwin32;

extern "C" {

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (std::optional<DWORD> fault = impl::enter(Call::GetEnvironmentVariableA)) {
        SetLastError(*fault);
        return 0;
    }
    std::optional<std::string> value;
    // A null or empty name is reported as not found without asking the host.
    if (lpName != nullptr && lpName[0] != '\0') {
        value = qvsim::userio::getEnv(lpName);
    }
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const DWORD len = static_cast<DWORD>(value->size());
    // Size protocol: for the value "abc" (len 3), nSize 3 returns 4 and copies nothing, while
    // nSize 4 copies all four bytes with the NUL and returns 3.
    if (lpBuffer == nullptr || nSize <= len) {
        // Too small: the room needed, counting the terminating NUL.
        return len + 1;
    }
    std::memcpy(lpBuffer, value->c_str(), len + 1);
    return len;
}

DWORD WINAPI GetTickCount(void) {
    // The result of enter() is ignored: the call is counted, and a fault queued for it is used up
    // without failing the call.
    impl::enter(Call::GetTickCount);
    return qvsim::userio::tickCountMs();
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (std::optional<DWORD> fault = impl::enter(Call::GetVersionExA)) {
        SetLastError(*fault);
        return FALSE;
    }
    if (lpVersionInformation == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    // Only the two exact structure sizes are accepted; any other size fails before anything is
    // written.
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const WindowsVersion v = windowsVersion();
    lpVersionInformation->dwMajorVersion = v.major;
    lpVersionInformation->dwMinorVersion = v.minor;
    lpVersionInformation->dwBuildNumber = v.build;
    lpVersionInformation->dwPlatformId = v.platformId;
    // Zeroing first and copying at most size - 1 bytes keeps the last byte NUL, so a long
    // service-pack string is cut and still terminated.
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof(lpVersionInformation->szCSDVersion));
    std::strncpy(lpVersionInformation->szCSDVersion, v.servicePack.c_str(),
                 sizeof(lpVersionInformation->szCSDVersion) - 1);
    // The extended fields exist only in the larger structure, so they are written only when the
    // caller declared that size.
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* px = reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation);
        px->wServicePackMajor = v.servicePackMajor;
        px->wServicePackMinor = v.servicePackMinor;
        px->wSuiteMask = 0;
        px->wProductType = 1;  // a workstation
        px->wReserved = 0;
    }
    return TRUE;
}

DWORD WINAPI GetCurrentThreadId(void) {
    impl::enter(Call::GetCurrentThreadId);
    if (tThreadId == 0) {
        // fetch_add returns the value before adding, so the first thread to ask gets 0x104, the
        // next 0x108, and so on.
        tThreadId = gNextThreadId.fetch_add(4);
    }
    return tThreadId;
}

}  // extern "C"
