// The registry functions: RegOpenKeyExA, RegEnumKeyExA, RegQueryValueExA and
// RegCloseKey over the machine's one registry tree, with the handle's access
// rights checked as Windows checks them.
#include <cstring>

#include "win32_impl.h"

namespace qvwin32 {
namespace {

using impl::Object;
namespace uio = qvsim::userio;

// Rights given to the predefined keys: every bit is set, so every rights check on them passes.
constexpr DWORD kAllKeyRights = 0xFFFFFFFFu;

// A key handle as the kernel side knows it, and the rights it was opened
// with. The predefined keys carry every right.
struct KeyRef {
    uio::RegHandle h;
    DWORD access;
};

// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER map to fixed kernel handles. Any other value must be in
// the handle table as a RegKey, so a device handle passed as a key resolves to nothing.
std::optional<KeyRef> resolve(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE) {
        return KeyRef{uio::kHkeyLocalMachine, kAllKeyRights};
    }
    if (hKey == HKEY_CURRENT_USER) {
        return KeyRef{uio::kHkeyCurrentUser, kAllKeyRights};
    }
    std::optional<Object> obj = impl::findObject(reinterpret_cast<HANDLE>(hKey));
    if (!obj || obj->kind != Object::RegKey) {
        return std::nullopt;
    }
    return KeyRef{obj->hReg, obj->access};
}

// The key rights that a request for generic rights grants.
DWORD keyRights(REGSAM sam) {
    // The requested bits are kept, and KEY_READ or KEY_WRITE is added for generic requests.
    // GENERIC_READ alone gives GENERIC_READ | KEY_READ, which then passes the
    // KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE checks below.
    DWORD r = sam;
    if (sam & (GENERIC_READ | GENERIC_ALL)) {
        r |= KEY_READ;
    }
    if (sam & (GENERIC_WRITE | GENERIC_ALL)) {
        r |= KEY_WRITE;
    }
    return r;
}

}  // namespace
}  // namespace qvwin32

using namespace qvwin32;

extern "C" {

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                             PHKEY phkResult) {
    if (std::optional<DWORD> fault = impl::enter(Call::RegOpenKeyExA)) {
        // The registry functions return their error instead of setting the last error, so an
        // injected fault is returned the same way.
        return static_cast<LSTATUS>(*fault);
    }
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    // *phkResult is already null here, so on every later failure the caller sees no handle.
    std::optional<KeyRef> parent = resolve(hKey);
    if (!parent) {
        return ERROR_INVALID_HANDLE;
    }
    uio::RegHandle h = 0;
    // The kernel side gets samDesired as given; only the rights stored with the handle are
    // expanded by keyRights.
    const NTSTATUS st = uio::regOpenKey(parent->h, lpSubKey, samDesired, &h);
    // A negative status is an error or warning, which is translated through ntStatusToWin32.
    if (st < 0) {
        return static_cast<LSTATUS>(ntStatusToWin32(st));
    }
    Object obj{Object::RegKey};
    obj.access = keyRights(samDesired);
    obj.hReg = h;
    *phkResult = reinterpret_cast<HKEY>(impl::addObject(obj));
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (std::optional<DWORD> fault = impl::enter(Call::RegEnumKeyExA)) {
        return static_cast<LSTATUS>(*fault);
    }
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr ||
        (lpClass != nullptr && lpcchClass == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::optional<KeyRef> key = resolve(hKey);
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(key->access & KEY_ENUMERATE_SUB_KEYS)) {
        return ERROR_ACCESS_DENIED;
    }
    std::string name;
    // If the kernel side reports STATUS_NO_MORE_ENTRIES for an index past the last subkey, the
    // table turns it into ERROR_NO_MORE_ITEMS.
    const NTSTATUS st = uio::regEnumKey(key->h, dwIndex, &name);
    if (st < 0) {
        return static_cast<LSTATUS>(ntStatusToWin32(st));
    }
    // The room counts characters including the terminating NUL.
    if (name.size() + 1 > *lpcchName) {
        // For the name "Video", *lpcchName must be at least 6. With 5, the call returns
        // ERROR_MORE_DATA and leaves the buffer and the count unchanged.
        return ERROR_MORE_DATA;
    }
    // On success the count becomes the length without the NUL, 5 for "Video".
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass != nullptr) {
        // Keys of this registry have no class.
        if (*lpcchClass == 0) {
            return ERROR_MORE_DATA;
        }
        lpClass[0] = '\0';
        *lpcchClass = 0;
    }
    // No write times are kept, so the time reported is zero.
    if (lpftLastWriteTime != nullptr) {
        *lpftLastWriteTime = FILETIME{0, 0};
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    if (std::optional<DWORD> fault = impl::enter(Call::RegQueryValueExA)) {
        return static_cast<LSTATUS>(*fault);
    }
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::optional<KeyRef> key = resolve(hKey);
    if (!key) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(key->access & KEY_QUERY_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    ULONG type = 0;
    std::string data;
    const NTSTATUS st = uio::regQueryValue(key->h, lpValueName, &type, &data);
    if (st < 0) {
        return static_cast<LSTATUS>(ntStatusToWin32(st));
    }
    // The type is stored before any size check, so a caller gets it even when the data does not
    // fit.
    if (lpType != nullptr) {
        *lpType = type;
    }
    const DWORD size = static_cast<DWORD>(data.size());
    if (lpcbData == nullptr) {
        return ERROR_SUCCESS;
    }
    if (lpData == nullptr) {
        // First call of the size protocol: how much room the data needs.
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // For an 8-byte value and *lpcbData of 4, the count becomes 8, nothing is copied and
    // ERROR_MORE_DATA is returned.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    if (std::optional<DWORD> fault = impl::enter(Call::RegCloseKey)) {
        return static_cast<LSTATUS>(*fault);
    }
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) {
        return ERROR_SUCCESS;  // predefined keys stay open
    }
    // The kind is checked before removal, so a handle of another kind passed here stays in the
    // table.
    std::optional<Object> obj = impl::findObject(reinterpret_cast<HANDLE>(hKey));
    if (!obj || obj->kind != Object::RegKey) {
        return ERROR_INVALID_HANDLE;
    }
    // Taken out of the handle table before the kernel handle is closed, so from here on the HKEY
    // resolves to nothing.
    impl::removeObject(reinterpret_cast<HANDLE>(hKey));
    uio::regCloseKey(obj->hReg);
    return ERROR_SUCCESS;
}

}  // extern "C"
