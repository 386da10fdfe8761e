// The device configuration table: built-in defaults, the per-device settings
// read from the registry, and the limits of the records.
#include "reg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bare_machine.h"
#include "expect_assert.h"
#include "win32sim.h"

namespace {

// Each test boots a bare machine under its own temporary folder with no user profile, then writes
// the registry settings it needs before calling build.
class ConfigTable : public ::testing::Test {
protected:
    void SetUp() override { apitest::bootBareMachine(tmp.path(), nullptr); }
    // Faults injected into registry calls are cleared here so they cannot carry over into the next
    // test.
    void TearDown() override { qvwin32::clearFaults(); }

    // Builds a table as the library does, over 64 device records followed
    // by one guard record that must stay untouched.
    const DeviceNameTable& build() {
        // A second call replaces the earlier table. The records live in the fixture's own arrays,
        // so a test can inspect dev[64] directly after the build.
        table = std::make_unique<DeviceNameTable>(dev, DeviceNameTable::C_DEV, DeviceNameTable::C_DEV_DEFAULT,
                                                  board, DeviceNameTable::C_BOARD);
        return *table;
    }
    // deviceKey also creates the subkey on its own, as the gpib0 case shows, so even a key with no
    // values makes a name known to the table.
    static void setDword(const std::string& key, const char* szValue, uint32_t v) {
        apitest::deviceKey(key)->setDword(szValue, v);
    }

    apitest::TempDir tmp;
    // This array has one record more than C_DEV. The extra one is the guard, which the tests
    // expect to keep index -1 and an empty name.
    ConfigRecord dev[DeviceNameTable::C_DEV + 1];
    ConfigRecord board[DeviceNameTable::C_BOARD];
    std::unique_ptr<DeviceNameTable> table;
};

// Without registry settings, 32 of the 64 device records are in use: DEV1 to DEV16 on board 0 and
// DEV17 to DEV32 on board 1. Records 32 to 63 are spare, with board -1 and address 0.
TEST_F(ConfigTable, DefaultsWithoutRegistryKey) {
    const DeviceNameTable& t = build();
    EXPECT_EQ(32, t.used());
    EXPECT_EQ(64, t.capacity());
    EXPECT_EQ(8, t.boards());

    struct Want {
        int i;
        const char* name;
        int board;
        int pad;
    };
    // The samples sit on each side of the split at 16: index 15 is DEV16 at address 16, and index
    // 16 is DEV17, back at address 1 on board 1.
    const Want wants[] = {
        {0, "DEV1", 0, 1},    {15, "DEV16", 0, 16}, {16, "DEV17", 1, 1},
        {31, "DEV32", 1, 16}, {32, "", -1, 0},      {63, "", -1, 0},
    };
    for (const Want& w : wants) {
        const ConfigRecord& r = t.dev(w.i);
        EXPECT_STREQ(w.name, r.name()) << w.i;
        EXPECT_EQ(w.i, r.index()) << w.i;
        EXPECT_EQ(w.board, r.board()) << w.i;
        EXPECT_EQ(w.pad, r.pad()) << w.i;
        EXPECT_EQ(10, r.eos()) << w.i;
    }
    // Board n is named GPIBn, has index n and board n, and sits at address 0 with the same EOS of
    // 10 as the devices.
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ("GPIB" + std::to_string(n), t.board(n).name());
        EXPECT_EQ(n, t.board(n).index());
        EXPECT_EQ(n, t.board(n).board());
        EXPECT_EQ(0, t.board(n).pad());
        EXPECT_EQ(10, t.board(n).eos());
    }
    EXPECT_EQ(-1, dev[64].index());  // the guard
}

// Lookups match the whole name and ignore case. Spare records, empty or null names, names with
// trailing spaces, and board numbers past 7 find nothing. findBoard never searches the device
// records.
TEST_F(ConfigTable, NamesAreFoundIgnoringCase) {
    const DeviceNameTable& t = build();
    EXPECT_EQ(&t.board(3), t.findBoard("gpib3"));
    EXPECT_EQ(&t.dev(16), t.findDev("dev17"));
    EXPECT_EQ(nullptr, t.findDev("DEV33"));  // a spare record is not in use
    EXPECT_EQ(nullptr, t.findDev(""));
    EXPECT_EQ(nullptr, t.findDev(nullptr));
    EXPECT_EQ(nullptr, t.findBoard("DEV1"));
    EXPECT_EQ(nullptr, t.findBoard("GPIB8"));
    EXPECT_EQ(nullptr, t.findDev("DEV1 "));
}

TEST_F(ConfigTable, RegistrySettingsApply) {
    setDword("dev5", "Primary address", 9);
    setDword("DEV3", "End read on EOS byte", 0);
    setDword("DEV3", "EOS byte", 0x0D);
    setDword("DEV4", "EOS byte", 0x1234);
    setDword("DEV8", "End read on EOS byte", 7);
    // A string value is not taken as an address, so DEV6 keeps its built-in address 6.
    apitest::deviceKey("DEV6")->setString("Primary address", "9");  // not a REG_DWORD
    const uint8_t two[2] = {9, 0};
    // A REG_DWORD of only two bytes is also ignored, so DEV7 stays at 7.
    apitest::deviceKey("DEV7")->setValue("Primary address", qvsim::kRegDword, two, sizeof two);  // too short
    setDword("SCOPE", "Primary address", 22);
    apitest::deviceKey("gpib0");

    const DeviceNameTable& t = build();
    EXPECT_EQ(9, t.findDev("DEV5")->pad());
    EXPECT_STREQ("DEV5", t.findDev("DEV5")->name());  // the record keeps its own name
    // With 'End read on EOS byte' present, whether 0 or 7, eos carries 0x400 above the byte: 0x40D
    // for DEV3 and 0x40A for DEV8. DEV4's EOS byte 0x1234 keeps only its low byte, 0x34.
    EXPECT_EQ(0x40D, t.findDev("DEV3")->eos());
    EXPECT_EQ(0x34, t.findDev("DEV4")->eos());
    EXPECT_EQ(0x40A, t.findDev("DEV8")->eos());
    EXPECT_EQ(6, t.findDev("DEV6")->pad());
    EXPECT_EQ(7, t.findDev("DEV7")->pad());

    // Names only the registry knows take the spare records in enumeration
    // order (case ignored): gpib0, then SCOPE. They name no board.
    EXPECT_EQ(34, t.used());
    const ConfigRecord* pGpib = t.findDev("GPIB0");
    ASSERT_NE(nullptr, pGpib);
    // gpib0 comes before SCOPE when case is ignored, so it takes spare record 32 and SCOPE takes
    // 33.
    EXPECT_EQ(32, pGpib->index());
    EXPECT_EQ(-1, pGpib->board());
    const ConfigRecord* pScope = t.findDev("scope");
    ASSERT_NE(nullptr, pScope);
    // The record keeps the key's own spelling; the lookup with "scope" still finds it.
    EXPECT_STREQ("SCOPE", pScope->name());
    EXPECT_EQ(33, pScope->index());
    EXPECT_EQ(-1, pScope->board());
    EXPECT_EQ(22, pScope->pad());
    // SCOPE sets no EOS value, so it keeps the default 10.
    EXPECT_EQ(10, pScope->eos());
    // Board names stay as built in.
    EXPECT_EQ(0, t.findBoard("GPIB0")->board());
}

// The library reads its settings with rights that a standard user has on
// HKEY_LOCAL_MACHINE, so they apply whoever runs the program.
TEST_F(ConfigTable, SettingsApplyForAStandardUserAsForAnAdministrator) {
    for (const bool fAdministrator : {false, true}) {
        SCOPED_TRACE(fAdministrator ? "administrator" : "standard user");
        apitest::bootBareMachine(tmp.path(), nullptr, fAdministrator);
        setDword("dev5", "Primary address", 9);
        setDword("DEV3", "End read on EOS byte", 0);
        setDword("SCOPE", "Primary address", 22);
        const DeviceNameTable& t = build();
        EXPECT_EQ(9, t.findDev("DEV5")->pad());
        EXPECT_EQ(0x40A, t.findDev("DEV3")->eos());
        ASSERT_NE(nullptr, t.findDev("SCOPE"));
        EXPECT_EQ(22, t.findDev("SCOPE")->pad());
    }
}

// Forty new names A00 to A39 compete for the 32 spare records 32 to 63. A00 to A31 fill them, so
// A31 lands at index 63 with address 31, and A32 onward are dropped.
TEST_F(ConfigTable, NewNamesStopWhenEveryRecordIsTaken) {
    for (int i = 0; i < 40; ++i) {
        char sz[8];
        std::snprintf(sz, sizeof sz, "A%02d", i);
        setDword(sz, "Primary address", static_cast<uint32_t>(i));
    }
    // DEV2 already has a record, so its setting applies even after every spare record is taken.
    setDword("DEV2", "Primary address", 30);  // enumerated after the A.. names: still applied

    const DeviceNameTable& t = build();
    EXPECT_EQ(64, t.used());
    EXPECT_STREQ("A00", t.dev(32).name());
    EXPECT_STREQ("A31", t.dev(63).name());
    EXPECT_EQ(31, t.dev(63).pad());
    EXPECT_EQ(nullptr, t.findDev("A32"));
    EXPECT_EQ(30, t.findDev("DEV2")->pad());
    // Nothing was written past the records.
    EXPECT_STREQ("", dev[64].name());
    EXPECT_EQ(-1, dev[64].index());
}

// The 16-character name takes no record at all. ZZ therefore takes the second spare record, giving
// 32 + 2 = 34 records in use.
TEST_F(ConfigTable, NamesTooLongForARecordAreSkipped) {
    setDword("ABCDEFGHIJKLMNOP", "Primary address", 3);  // 16 characters
    setDword("ABCDEFGHIJKLMNO", "Primary address", 4);   // 15 characters
    setDword("ZZ", "Primary address", 5);

    const DeviceNameTable& t = build();
    EXPECT_EQ(34, t.used());
    EXPECT_EQ(4, t.findDev("abcdefghijklmno")->pad());
    EXPECT_EQ(nullptr, t.findDev("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(5, t.findDev("ZZ")->pad());
}

TEST_F(ConfigTable, ASubkeyThatCannotBeOpenedEndsTheReading) {
    setDword("DEV1", "Primary address", 11);
    setDword("DEV2", "Primary address", 12);
    setDword("DEV3", "Primary address", 13);
    // The settings key and DEV1 open; DEV2 does not.
    qvwin32::injectFault(qvwin32::Call::RegOpenKeyExA, ERROR_ACCESS_DENIED, 2);

    const DeviceNameTable& t = build();
    // Reading ends at DEV2, so DEV3's value of 13 is never read, even though its key would open.
    // DEV2 and DEV3 keep their built-in addresses 2 and 3.
    EXPECT_EQ(11, t.findDev("DEV1")->pad());
    EXPECT_EQ(2, t.findDev("DEV2")->pad());
    EXPECT_EQ(3, t.findDev("DEV3")->pad());
}

// Asking for 5 records in use over only 4 records trips the assertion in unit "reg". catchAssert
// reports the assertion's expression text and its unit.
TEST_F(ConfigTable, MoreRecordsInUseThanThereAreIsRefused) {
    const auto caught =
        qvtest::catchAssert([&] { DeviceNameTable t(dev, 4, 5, board, DeviceNameTable::C_BOARD); });
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ("cIdd <= cIdn", caught->expr);
    EXPECT_EQ("reg", caught->unit);
}

TEST_F(ConfigTable, RegValueReadsOnlyWhatTheRegistryReturned) {
    const uint8_t two[2] = {0x34, 0x12};
    apitest::deviceKey("X")->setValue("short", qvsim::kRegDword, two, sizeof two);
    apitest::deviceKey("X")->setDword("full", 0xA1B2C3D4);
    apitest::deviceKey("X")->setString("text", "abc");
    const RegKey settings(HKEY_LOCAL_MACHINE, DeviceNameTable::SZ_KEY);
    ASSERT_TRUE(settings.isOpen());
    const RegKey x(settings.handle(), "X");
    ASSERT_TRUE(x.isOpen());
    EXPECT_STREQ("X", x.name());

    const RegValue vShort(x, "short");
    EXPECT_TRUE(vShort.isOk());
    EXPECT_TRUE(vShort.isType(REG_DWORD));
    EXPECT_FALSE(vShort.isDword());
    // The two bytes 0x34 and 0x12 are read low byte first and give 0x1234. isDword is false even
    // though the type is REG_DWORD.
    EXPECT_EQ(0x1234u, vShort.dword());  // the two bytes there are, no more

    const RegValue vFull(x, "full");
    EXPECT_TRUE(vFull.isDword());
    EXPECT_EQ(0xA1B2C3D4u, vFull.dword());

    const RegValue vMissing(x, "missing");
    EXPECT_FALSE(vMissing.isOk());
    // A value that cannot be read reports the registry's error code as its status.
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND), vMissing.status());
    EXPECT_FALSE(vMissing.isDword());

    const RegValue vText(x, "text");
    EXPECT_TRUE(vText.isOk());
    EXPECT_FALSE(vText.isDword());
    // Asking a string value for a DWORD fails the type assertion; it does not reinterpret the
    // bytes.
    const auto caught = qvtest::catchAssert([&] { (void)vText.dword(); });
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ("_dwType == REG_DWORD", caught->expr);

    // A key that is not open yields values that are not read.
    const RegKey none(settings.handle(), "NOPE");
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(nullptr, none.handle());
    const RegValue vNone(none, "full");
    // A value taken from a key that never opened reports status -1, not a registry error code.
    EXPECT_EQ(-1, vNone.status());

    // Enumeration past the last subkey.
    const RegKey past(settings.handle(), DWORD{1});
    EXPECT_FALSE(past.isOpen());
    EXPECT_EQ(static_cast<LONG>(ERROR_NO_MORE_ITEMS), past.status());
}

}  // namespace
