// Registry key and value of the diagnostic report.
#include "diagreg.h"

#include <cstring>

DiagRegKey::DiagRegKey(HKEY hParent, const char* szSubKey) {
    HKEY h = nullptr;
    _lStatus = RegOpenKeyExA(hParent, szSubKey, 0, KEY_QUERY_VALUE, &h);
    if (_lStatus == ERROR_SUCCESS)
        _hKey = h;
}

DiagRegKey::~DiagRegKey() {
    if (_hKey != nullptr)
        RegCloseKey(_hKey);
}

DiagRegValue::DiagRegValue(const DiagRegKey& key, const char* szName) {
    if (!key.isOpen())
        return;
    // First the type and the size, then the data into a buffer of that size.
    DWORD dwType = REG_NONE;
    DWORD cb = 0;
    _lStatus = RegQueryValueExA(key.hKey(), szName, nullptr, &dwType, nullptr, &cb);
    if (_lStatus != ERROR_SUCCESS)
        return;
    _dwType = dwType;
    _mpData.resize(cb);
    _fData = true;
    // A value that grew between the two queries fails with ERROR_MORE_DATA
    // and reads as not ok.
    _lStatus =
        RegQueryValueExA(key.hKey(), szName, nullptr, &dwType, reinterpret_cast<LPBYTE>(_mpData.data()), &cb);
    if (_lStatus == ERROR_SUCCESS) {
        _dwType = dwType;
        _mpData.resize(cb < _mpData.size() ? cb : _mpData.size());
    }
}

std::string DiagRegValue::asString() const {
    if (!ok() || !hasData() || _dwType != REG_SZ)
        return std::string();
    const char* pch = _mpData.data();
    const size_t cb = _mpData.size();
    const void* pNul = cb != 0 ? std::memchr(pch, '\0', cb) : nullptr;
    return std::string(pch, pNul != nullptr ? static_cast<const char*>(pNul) - pch : cb);
}
