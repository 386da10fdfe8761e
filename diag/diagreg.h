// Registry reading for the diagnostic report: a key opened for querying its
// values and nothing else, and one value of such a key read with the
// registry's two-call size protocol. Nothing is ever written to the registry.
// Each object closes or frees what it holds when it goes.
#pragma once

#include <string>
#include <vector>

#include "plat_user.h"

// An open registry key. A key that could not be opened keeps a null handle
// and the status of the failed open.
class DiagRegKey {
public:
    DiagRegKey(HKEY hParent, const char* szSubKey);
    ~DiagRegKey();
    DiagRegKey(const DiagRegKey&) = delete;
    DiagRegKey& operator=(const DiagRegKey&) = delete;

    bool isOpen() const { return _lStatus == ERROR_SUCCESS; }
    HKEY hKey() const { return _hKey; }
    LONG status() const { return _lStatus; }

private:
    HKEY _hKey = nullptr;
    LONG _lStatus = -1;
};

// One value of a key: its type and data, read when the key is open. The data
// is held exactly as the registry gave it, with its size.
class DiagRegValue {
public:
    DiagRegValue(const DiagRegKey& key, const char* szName);

    bool ok() const { return _lStatus == ERROR_SUCCESS; }
    bool hasData() const { return _fData; }
    DWORD type() const { return _dwType; }
    LONG status() const { return _lStatus; }
    // The value as text when it was read, has data and is a REG_SZ: up to its
    // first NUL or its size, whichever comes first. An empty text otherwise.
    std::string asString() const;

private:
    LONG _lStatus = -1;
    DWORD _dwType = REG_NONE;
    std::vector<char> _mpData;
    bool _fData = false;
};
