/*
 * Loads the device and board names with their addresses and EOS settings from the Windows registry
 * into fixed arrays of ConfigRecord. DeviceNameTable first gives every record a default, then
 * enumerates the subkeys of its registry key one by one through RegKey. Each subkey's name is
 * looked up case-insensitively among the named device records; a match is updated, an unknown name
 * takes the next unnamed record. RegValue reads each value with two queries, size first and data
 * second, and keeps its own copy of the bytes.
 */
#include "reg.h"

#include <cstdio>
#include <cstring>

#include "qvassert.h"

namespace {

const char SZ_UNIT[] = "reg";
const char SZ_PRIMARY_ADDRESS[] = "Primary address";
const char SZ_END_READ_ON_EOS[] = "End read on EOS byte";
const char SZ_EOS_BYTE[] = "EOS byte";

constexpr int32_t EOS_REOS = 0x400;  // end a read on the EOS character
constexpr int32_t EOS_KEEP_FLAGS = 0xFF00;
constexpr int32_t EOS_CHAR = 0x00FF;

// Only A to Z are folded, so the result does not depend on the locale; other bytes compare as they
// are.
char lowerAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool equalNoCase(const char* a, const char* b) {
    // The mismatch test comes before the end test, so a string that ends early fails on its
    // terminator against the other's character.
    for (;; ++a, ++b) {
        if (lowerAscii(*a) != lowerAscii(*b)) {
            return false;
        }
        if (*a == '\0') {
            return true;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- RegKey

RegKey::RegKey(HKEY hkParent, const char* szName) : _szName(), _lStatus(-1), _hKey(nullptr) {
    if (szName) {
        std::snprintf(_szName, sizeof _szName, "%s", szName);
    }
    open(hkParent, szName);
}

RegKey::RegKey(HKEY hkParent, DWORD iSubkey) : _szName(), _lStatus(-1), _hKey(nullptr) {
    DWORD cch = CCH_NAME;
    // On failure, such as a position past the last subkey, the name is emptied and no key is
    // opened, which ends the loop in readRegistry.
    _lStatus = RegEnumKeyExA(hkParent, iSubkey, _szName, &cch, nullptr, nullptr, nullptr, nullptr);
    if (_lStatus == ERROR_SUCCESS) {
        open(hkParent, _szName);
    } else {
        _szName[0] = '\0';
    }
}

void RegKey::open(HKEY hkParent, const char* szName) {
    HKEY h = nullptr;
    // _hKey stays null on failure, so the destructor closes only a handle that was opened.
    _lStatus = RegOpenKeyExA(hkParent, szName, 0, SAM_READ, &h);
    _hKey = _lStatus == ERROR_SUCCESS ? h : nullptr;
}

RegKey::~RegKey() {
    if (_hKey) {
        RegCloseKey(_hKey);
    }
}

// ---------------------------------------------------------------- RegValue

RegValue::RegValue(const RegKey& key, const char* szName)
    : _key(key), _sgName(szName ? szName : ""), _s(0), _dwType(0), _lStatus(-1) {
    if (!_key.isOpen()) {
        return;
    }
    DWORD dwType = 0;
    DWORD cb = 0;
    // With a null buffer this query returns only the type and the size in bytes.
    _lStatus = RegQueryValueExA(_key.handle(), _sgName.c_str(), nullptr, &dwType, nullptr, &cb);
    if (_lStatus != ERROR_SUCCESS) {
        return;
    }
    _dwType = dwType;
    // One byte more than asked for, so that an empty value still has a buffer.
    _pbData.reset(new BYTE[cb + 1]());
    DWORD cbRead = cb;
    _lStatus = RegQueryValueExA(_key.handle(), _sgName.c_str(), nullptr, &dwType, _pbData.get(), &cbRead);
    if (_lStatus == ERROR_SUCCESS) {
        // The value may have changed between the two queries.
        _dwType = dwType;
        _s = cbRead;
    }
}

DWORD RegValue::dword() const {
    QV_ASSERT(_dwType == REG_DWORD, SZ_UNIT);
    DWORD dw = 0;
    if (_pbData) {
        // At most four bytes are copied, fewer for a shorter value; the rest of dw stays zero.
        std::memcpy(&dw, _pbData.get(), _s < sizeof dw ? _s : sizeof dw);
    }
    return dw;
}

// ---------------------------------------------------------------- ConfigRecord

bool ConfigRecord::hasName(const char* sz) const { return sz && equalNoCase(_szName, sz); }

void ConfigRecord::set(const char* szName, int32_t iIndex, int32_t iBoard, int32_t iPad) {
    std::snprintf(_szName, sizeof _szName, "%s", szName);
    _iIndex = iIndex;
    _iBoard = iBoard;
    _iPad = iPad;
    _iEos = EOS_DEFAULT;
}

// ---------------------------------------------------------------- DeviceNameTable

const char DeviceNameTable::SZ_KEY[] = "SOFTWARE\\Varnok\\QV-488.2\\BUSAPI-32";

DeviceNameTable::DeviceNameTable(ConfigRecord* pDev, int32_t cIdn, int32_t cIdd, ConfigRecord* pBoard,
                                 int32_t cBoard)
    : _pDev(pDev), _pBoard(pBoard), _cIdd(cIdd), _cIdn(cIdn), _cBoard(cBoard) {
    QV_ASSERT(cIdd <= cIdn, SZ_UNIT);
    setDefaults();
    readRegistry();
}

void DeviceNameTable::setDefaults() {
    char sz[ConfigRecord::CCH_NAME];
    for (int32_t i = 0; i < _cIdn; ++i) {
        if (i < _cIdd) {
            std::snprintf(sz, sizeof sz, "DEV%d", static_cast<int>(i + 1));
            // Example: i = 17 gives "DEV18" on board 1 with primary address 2.
            _pDev[i].set(sz, i, i / 16, i % 16 + 1);
        } else {
            // Records from _cIdd on stay unnamed with board -1; lookups never reach them until
            // applySubkey claims one.
            _pDev[i].set("", i, -1, 0);
        }
    }
    for (int32_t n = 0; n < _cBoard; ++n) {
        std::snprintf(sz, sizeof sz, "GPIB%d", static_cast<int>(n));
        _pBoard[n].set(sz, n, n, 0);
    }
}

const ConfigRecord* DeviceNameTable::findBoard(const char* sz) const {
    for (int32_t n = 0; n < _cBoard; ++n) {
        if (_pBoard[n].hasName(sz)) {
            return &_pBoard[n];
        }
    }
    return nullptr;
}

const ConfigRecord* DeviceNameTable::findDev(const char* sz) const { return findDevRecord(sz); }

ConfigRecord* DeviceNameTable::findDevRecord(const char* sz) const {
    // Only the first _cIdd records are searched, so unclaimed records never match.
    for (int32_t i = 0; i < _cIdd; ++i) {
        if (_pDev[i].hasName(sz)) {
            return &_pDev[i];
        }
    }
    return nullptr;
}

void DeviceNameTable::readRegistry() {
    const RegKey key(HKEY_LOCAL_MACHINE, SZ_KEY);
    if (!key.isOpen()) {
        return;
    }
    // Up to the first position that cannot be enumerated or opened.
    for (DWORD i = 0;; ++i) {
        const RegKey sub(key.handle(), i);
        if (!sub.isOpen()) {
            break;
        }
        applySubkey(sub);
    }
}

void DeviceNameTable::applySubkey(const RegKey& sub) {
    // A name that does not fit a record could never be found by it.
    if (std::strlen(sub.name()) >= ConfigRecord::CCH_NAME) {
        return;
    }
    ConfigRecord* pRec = findDevRecord(sub.name());
    if (!pRec) {
        if (_cIdd >= _cIdn) {
            return;  // every record is taken: further names are skipped
        }
        // The claimed record keeps its index, board -1, address 0 and the default EOS unless the
        // values below change them.
        pRec = &_pDev[_cIdd++];
        std::snprintf(pRec->_szName, sizeof pRec->_szName, "%s", sub.name());
    }

    const RegValue vPad(sub, SZ_PRIMARY_ADDRESS);
    if (vPad.isDword()) {
        pRec->_iPad = static_cast<int32_t>(vPad.dword());
    }

    int32_t iEos = pRec->_iEos;
    const RegValue vEndRead(sub, SZ_END_READ_ON_EOS);
    if (vEndRead.isDword()) {
        // The flag is set before the EOS byte is merged, so that merge keeps it.
        iEos |= EOS_REOS;  // its presence counts, not the number it holds
    }
    const RegValue vEosByte(sub, SZ_EOS_BYTE);
    if (vEosByte.isDword()) {
        // Example: iEos 0x0400 with an EOS byte value of 0x10A gives 0x040A, because only the low
        // byte of the value is used and the high flags stay.
        iEos = (iEos & EOS_KEEP_FLAGS) | static_cast<int32_t>(vEosByte.dword() & EOS_CHAR);
    }
    pRec->_iEos = iEos;
}
