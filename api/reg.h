// The device configuration of the API library: the records through which
// names such as DEV1 or GPIB0 are found, and the registry reader that fills
// them while the library loads.
//
// DeviceNameTable holds 64 device records (DEV1 to DEV32 by default: board
// i / 16, primary address i % 16 + 1, EOS word 10; records 32 to 63 spare
// for names only the registry knows) and 8 board records (GPIB0 to GPIB7).
// After the defaults it reads HKEY_LOCAL_MACHINE
// "SOFTWARE\Varnok\QV-488.2\BUSAPI-32": one subkey per device name, each
// with the REG_DWORD values "Primary address", "End read on EOS byte" and
// "EOS byte". The table is built once, before any export runs; nothing is
// ever written to the registry.
//
// RegKey and RegValue are the two small registry wrappers that do the
// reading.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plat_user.h"

// An open registry key, opened with KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS.
class RegKey {
public:
    enum { CCH_NAME = 260 };
    static constexpr REGSAM SAM_READ = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

    // Opens the subkey szName of hkParent.
    RegKey(HKEY hkParent, const char* szName);
    // Opens the subkey of hkParent at enumeration position iSubkey; the
    // name is that of the subkey found.
    RegKey(HKEY hkParent, DWORD iSubkey);
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey();

    bool isOpen() const { return _lStatus == ERROR_SUCCESS; }
    HKEY handle() const { return _hKey; }
    const char* name() const { return _szName; }
    // The Win32 result of the last registry call; -1 before any.
    LONG status() const { return _lStatus; }

private:
    void open(HKEY hkParent, const char* szName);

    char _szName[CCH_NAME];
    LONG _lStatus;
    HKEY _hKey;
};

// One value of an open key, read in full when constructed.
class RegValue {
public:
    RegValue(const RegKey& key, const char* szName);
    RegValue(const RegValue&) = delete;
    RegValue& operator=(const RegValue&) = delete;

    bool isOk() const { return _lStatus == ERROR_SUCCESS; }
    bool isType(DWORD dwType) const { return _dwType == dwType; }
    // The value was read, is a REG_DWORD and holds at least its 4 bytes.
    bool isDword() const { return isOk() && isType(REG_DWORD) && _s >= sizeof(DWORD); }
    // The first 4 bytes of the data (those there are, zero-extended);
    // callers test isDword() first.
    DWORD dword() const;

    DWORD size() const { return _s; }
    const std::string& name() const { return _sgName; }
    LONG status() const { return _lStatus; }

private:
    const RegKey& _key;
    std::string _sgName;
    DWORD _s;
    DWORD _dwType;
    LONG _lStatus;
    std::unique_ptr<BYTE[]> _pbData;
};

// One configured name: a device record or a board record.
class ConfigRecord {
public:
    enum { CCH_NAME = 16 };                     // the name field; names hold at most 15 characters
    static constexpr int32_t EOS_DEFAULT = 10;  // a line feed, no flags

    const char* name() const { return _szName; }
    // Its position in its array, also the device entry or board it names.
    int32_t index() const { return _iIndex; }
    // The board the device sits on, 0 to 7; -1: none.
    int32_t board() const { return _iBoard; }
    int32_t pad() const { return _iPad; }
    // The EOS word in the form ibeos takes (character in bits 0 to 7,
    // 0x400 end a read on it, 0x800 EOI with it, 0x1000 compare 8 bits).
    int32_t eos() const { return _iEos; }

    // The name equals sz, ignoring the case of letters.
    bool hasName(const char* sz) const;

private:
    friend class DeviceNameTable;
    void set(const char* szName, int32_t iIndex, int32_t iBoard, int32_t iPad);

    char _szName[CCH_NAME] = {};
    int32_t _iIndex = -1;
    int32_t _iBoard = -1;
    int32_t _iPad = 0;
    int32_t _iEos = EOS_DEFAULT;
};

class DeviceNameTable {
public:
    enum { C_DEV = 64, C_DEV_DEFAULT = 32, C_BOARD = 8 };
    // The registry key of the device settings, below HKEY_LOCAL_MACHINE.
    static const char SZ_KEY[];

    // Sets the defaults of the records, then reads the registry. cIdn
    // device records, of which the first cIdd are in use; cBoard board
    // records.
    DeviceNameTable(ConfigRecord* pDev, int32_t cIdn, int32_t cIdd, ConfigRecord* pBoard, int32_t cBoard);
    DeviceNameTable(const DeviceNameTable&) = delete;
    DeviceNameTable& operator=(const DeviceNameTable&) = delete;

    // The first board record with that name (case ignored), or null.
    const ConfigRecord* findBoard(const char* sz) const;
    // The first device record in use with that name (case ignored), or null.
    const ConfigRecord* findDev(const char* sz) const;

    int32_t used() const { return _cIdd; }
    int32_t capacity() const { return _cIdn; }
    int32_t boards() const { return _cBoard; }
    const ConfigRecord& dev(int i) const { return _pDev[i]; }
    const ConfigRecord& board(int i) const { return _pBoard[i]; }

private:
    void setDefaults();
    void readRegistry();
    void applySubkey(const RegKey& sub);
    ConfigRecord* findDevRecord(const char* sz) const;

    ConfigRecord* _pDev;
    ConfigRecord* _pBoard;
    int32_t _cIdd;
    int32_t _cIdn;
    int32_t _cBoard;
};
