// Registry, environment, tick count, version, thread ids and the test hooks
// of the Win32 stand-in, on the process's machine.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "machine.h"
#include "win32sim.h"

namespace {

// Every key these tests create lies below HKEY_LOCAL_MACHINE\SOFTWARE\QvWin32Test.
constexpr const char* kBase = "SOFTWARE\\QvWin32Test";

// Creates, or finds, a key below kBase directly in the machine's registry, without the Win32
// calls. The test can then set values on it before opening it through RegOpenKeyExA.
qvsim::RegKey* testKey(const char* szSub) {
    return qvsim::machine().registry().machineKey()->create(std::string(kBase) + "\\" + szSub);
}

// open() records every handle it returns, and TearDown closes them all, so a test can open keys
// without closing each one itself.
class Registry : public ::testing::Test {
protected:
    void TearDown() override {
        for (HKEY h : _open) {
            RegCloseKey(h);
        }
    }
    // The default rights allow both querying values and enumerating subkeys. A failed open is
    // reported with its path through EXPECT, since the helper must still return a handle.
    HKEY open(const char* szPath, REGSAM sam = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS) {
        HKEY h = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, szPath, 0, sam, &h)) << szPath;
        _open.push_back(h);
        return h;
    }
    std::vector<HKEY> _open;
};

TEST_F(Registry, OpenIgnoresCaseAndReportsMissingKeys) {
    testKey("Open\\Dev5")->setDword("Primary address", 9);
    // Both key names and value names match regardless of case.
    HKEY h = open("software\\qvwin32test\\OPEN\\dev5");
    DWORD type = 0, v = 0, cb = sizeof v;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(h, "primary ADDRESS", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &cb));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(9u, v);
    EXPECT_EQ(4u, cb);

    // Preset to a non-null value so the test sees that a failed open writes null.
    HKEY hMissing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QvWin32Test\\Open\\Dev6", 0,
                                                  KEY_QUERY_VALUE, &hMissing));
    EXPECT_EQ(nullptr, hMissing);
    // A handle value that was never returned by an open gives ERROR_INVALID_HANDLE.
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegOpenKeyExA(reinterpret_cast<HKEY>(0x7777), "x", 0, KEY_QUERY_VALUE, &hMissing));

    // A subkey opened relative to an open key; a closed key is gone.
    HKEY hParent = open("SOFTWARE\\QvWin32Test\\Open");
    HKEY hChild = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(hParent, "DEV5", 0, KEY_QUERY_VALUE, &hChild));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(hChild));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(hChild));
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegQueryValueExA(hChild, "Primary address", nullptr, nullptr, nullptr, &cb));
}

TEST_F(Registry, EnumerationIsInCaseInsensitiveNameOrder) {
    // The keys are created out of order and in mixed case.
    for (const char* name : {"scope", "DEV3", "Alpha", "dev10", "beta"}) {
        testKey((std::string("Enum\\") + name).c_str());
    }
    HKEY h = open("SOFTWARE\\QvWin32Test\\Enum");
    std::vector<std::string> names;
    // cch goes in as the buffer size and comes back as the name's length without its NUL. Indexes
    // count up until ERROR_NO_MORE_ITEMS.
    for (DWORD i = 0;; ++i) {
        char sz[260];
        DWORD cch = sizeof sz;
        const LSTATUS r = RegEnumKeyExA(h, i, sz, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        ASSERT_EQ(ERROR_SUCCESS, r);
        EXPECT_EQ(std::strlen(sz), cch);
        names.emplace_back(sz);
    }
    // Names compare character by character ignoring case. "DEV3" follows "beta" although 'D' comes
    // before 'b' in plain byte order, and "dev10" comes before "DEV3" because '1' is less than
    // '3'.
    EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "dev10", "DEV3", "scope"}), names);

    // Room for the name but not for its NUL.
    char sz[8] = "???????";
    // "Alpha" has 5 characters, so a size of 5 leaves no room for the NUL. The call then returns
    // ERROR_MORE_DATA and leaves the buffer untouched; with 6 it succeeds and sets cch to 5.
    DWORD cch = 5;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(h, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("???????", sz);
    cch = 6;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExA(h, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("Alpha", sz);
    EXPECT_EQ(5u, cch);
}

TEST_F(Registry, QueryValueTwoCallProtocol) {
    qvsim::RegKey* k = testKey("Query");
    k->setString("CurrentVersion", "2.5");
    k->setDword("Primary address", 3);
    HKEY h = open("SOFTWARE\\QvWin32Test\\Query");

    // First call: type and size, no data.
    DWORD type = 0, cb = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(h, "CurrentVersion", nullptr, &type, nullptr, &cb));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(4u, cb);  // "2.5" and its NUL
    std::vector<BYTE> buf(cb);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(h, "CurrentVersion", nullptr, &type, buf.data(), &cb));
    EXPECT_STREQ("2.5", reinterpret_cast<const char*>(buf.data()));

    // Too little room: ERROR_MORE_DATA with the size needed and the type.
    BYTE small[2] = {0xEE, 0xEE};
    cb = sizeof small;
    type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(h, "CurrentVersion", nullptr, &type, small, &cb));
    EXPECT_EQ(4u, cb);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);

    // Missing value, bad arguments.
    cb = 0;
    // No value of that name was set on this key.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(h, "EOS byte", nullptr, &type, nullptr, &cb));
    // A data buffer without a size pointer is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryValueExA(h, "Primary address", nullptr, &type, small, nullptr));
    // The reserved argument must be null; a pointer to a zero is still refused.
    DWORD reserved = 0;
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryValueExA(h, "Primary address", &reserved, &type, nullptr, &cb));
}

TEST_F(Registry, HandleRightsAreChecked) {
    testKey("Rights\\Sub")->setDword("v", 1);
    // KEY_QUERY_VALUE does not allow enumerating, and KEY_ENUMERATE_SUB_KEYS does not allow
    // querying. KEY_READ grants both.
    HKEY hQuery = open("SOFTWARE\\QvWin32Test\\Rights", KEY_QUERY_VALUE);
    char sz[32];
    DWORD cch = sizeof sz;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegEnumKeyExA(hQuery, 0, sz, &cch, nullptr, nullptr, nullptr, nullptr));
    HKEY hEnum = open("SOFTWARE\\QvWin32Test\\Rights\\Sub", KEY_ENUMERATE_SUB_KEYS);
    DWORD cb = 0;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(hEnum, "v", nullptr, nullptr, nullptr, &cb));
    HKEY hRead = open("SOFTWARE\\QvWin32Test\\Rights\\Sub", KEY_READ);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(hRead, "v", nullptr, nullptr, nullptr, &cb));
}

// The machine's keys (HKEY_LOCAL_MACHINE) open for a standard user only with
// rights to read them; an administrator, and the user's own keys
// (HKEY_CURRENT_USER), take every right.
TEST(RegistryRights, AStandardUserOpensTheMachinesKeysOnlyToReadThem) {
    // Each row is a rights mask and whether it asks for any right to change the key; only those
    // that do are refused to a standard user.
    struct Right {
        REGSAM sam;
        bool fChanges;  // asks for a right to change the key
    };
    const Right rights[] = {
        {KEY_QUERY_VALUE, false},
        {KEY_ENUMERATE_SUB_KEYS, false},
        {KEY_NOTIFY, false},
        {READ_CONTROL, false},
        {KEY_READ, false},
        {KEY_READ | KEY_WOW64_64KEY, false},
        {KEY_READ | KEY_WOW64_32KEY, false},
        {GENERIC_READ, false},
        {KEY_SET_VALUE, true},
        {KEY_CREATE_SUB_KEY, true},
        {KEY_CREATE_LINK, true},
        {KEY_QUERY_VALUE | KEY_SET_VALUE, true},
        {KEY_WRITE, true},
        {KEY_ALL_ACCESS, true},
        {DELETE, true},
        {WRITE_DAC, true},
        {WRITE_OWNER, true},
        {GENERIC_WRITE, true},
        {GENERIC_ALL, true},
    };
    // The machine is rebooted for each kind of user, with value v seeded under the same path in
    // both the machine's keys and the user's keys.
    for (const bool fAdministrator : {false, true}) {
        qvsim::MachineDesc d;
        d.autoStart = false;
        d.administrator = fAdministrator;
        d.registry = {{"Machine\\SOFTWARE\\QvRights\\Sub", "v", qvsim::kRegDword, {1, 0, 0, 0}},
                      {"User\\Software\\QvRights\\Sub", "v", qvsim::kRegDword, {1, 0, 0, 0}}};
        qvsim::rebootMachine(d);
        HKEY hRead = nullptr;
        // KEY_READ succeeds for both kinds of user, so hRead can serve as a parent for the
        // relative opens below.
        ASSERT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QvRights", 0, KEY_READ, &hRead));
        for (const Right& r : rights) {
            SCOPED_TRACE(::testing::Message() << (fAdministrator ? "administrator" : "standard user")
                                              << ", rights 0x" << std::hex << r.sam);
            // For example, KEY_WRITE gives ERROR_ACCESS_DENIED for a standard user and
            // ERROR_SUCCESS for an administrator; KEY_READ succeeds for both.
            const LSTATUS want = r.fChanges && !fAdministrator ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
            // By its path from the root, below a key opened to read, and the
            // root itself.
            const std::pair<HKEY, const char*> opens[] = {{HKEY_LOCAL_MACHINE, "SOFTWARE\\QvRights\\Sub"},
                                                          {hRead, "Sub"},
                                                          {HKEY_LOCAL_MACHINE, nullptr}};
            for (const auto& [hParent, szSub] : opens) {
                // Preset to a non-null value so the test sees that a refused open writes null.
                HKEY h = reinterpret_cast<HKEY>(1);
                EXPECT_EQ(want, RegOpenKeyExA(hParent, szSub, 0, r.sam, &h)) << (szSub ? szSub : "(root)");
                if (want == ERROR_SUCCESS)
                    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(h));
                else
                    EXPECT_EQ(nullptr, h);
            }
            // The user's own keys open with every right in the table, whichever kind of user runs.
            HKEY h = nullptr;
            EXPECT_EQ(ERROR_SUCCESS,
                      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\QvRights\\Sub", 0, r.sam, &h));
            EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(h));
        }
        // A key that does not exist is missing whatever the rights.
        HKEY h = nullptr;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND,
                  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QvRights\\None", 0, KEY_ALL_ACCESS, &h));
        RegCloseKey(hRead);
    }
    // This test rebooted the machine from its own description, and the machine is shut down before
    // the following tests.
    qvsim::shutdownMachine();
}

TEST(Environment, ReturnRules) {
    qvsim::machine().setEnv("QVTEST_PROFILE", std::string("C:\\Users\\Test"));  // 13 characters
    qvsim::machine().setEnv("QVTEST_EMPTY", std::string());
    char buf[32];

    std::memset(buf, '#', sizeof buf);
    // When the value fits, the call returns its length without the NUL (13) and copies it.
    EXPECT_EQ(13u, GetEnvironmentVariableA("QVTEST_PROFILE", buf, sizeof buf));
    EXPECT_STREQ("C:\\Users\\Test", buf);
    EXPECT_EQ(13u, GetEnvironmentVariableA("QVTEST_PROFILE", buf, 14));  // exactly enough

    // Too small (no room for the NUL), or no buffer: the size needed with its NUL.
    std::memset(buf, '#', sizeof buf);
    // With room for 13 but not the NUL, the call returns 14, the size needed including the NUL,
    // and leaves the buffer unwritten. A null buffer of size 0 gives the same answer.
    EXPECT_EQ(14u, GetEnvironmentVariableA("QVTEST_PROFILE", buf, 13));
    EXPECT_EQ('#', buf[0]);
    EXPECT_EQ(14u, GetEnvironmentVariableA("QVTEST_PROFILE", nullptr, 0));

    // Missing: 0 and ERROR_ENVVAR_NOT_FOUND.
    SetLastError(0);
    // The last error is cleared first so this check sees only what the call set.
    EXPECT_EQ(0u, GetEnvironmentVariableA("QVTEST_NOT_SET", buf, sizeof buf));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());

    // Empty: 0, an empty text, and the last error untouched.
    SetLastError(12345);
    buf[0] = '#';
    EXPECT_EQ(0u, GetEnvironmentVariableA("QVTEST_EMPTY", buf, sizeof buf));
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ(12345u, GetLastError());
    EXPECT_EQ(1u, GetEnvironmentVariableA("QVTEST_EMPTY", buf, 0));
}

TEST(Environment, NamesIgnoreCase) {
    qvsim::machine().setEnv("QVTEST_Mixed", std::string("v"));
    char buf[8];
    // The name is matched ignoring case, and 1 is the length of "v".
    EXPECT_EQ(1u, GetEnvironmentVariableA("qvtest_MIXED", buf, sizeof buf));
}

TEST(TickCount, FollowsTheVirtualClock) {
    // From a whole millisecond: the boot may end between two.
    qvsim::Machine& m = qvsim::machine();
    // Advances to the next whole millisecond. If now is 2,300,400 ns, the machine runs until
    // 3,000,000 ns, so a tick boundary cannot fall inside the 1500 ms sleep and skew the
    // difference.
    m.runUntil((m.nowNs() / 1000000 + 1) * 1000000);
    const DWORD t0 = GetTickCount();
    qvsim::machine().sleepNs(1500ull * 1000000);
    EXPECT_EQ(1500u, GetTickCount() - t0);
    // The total is then 1,500,999,999 ns past t0, which is still 1500 whole milliseconds.
    qvsim::machine().sleepNs(999999);  // below one millisecond
    EXPECT_EQ(1500u, GetTickCount() - t0);
}

TEST(Version, ReportsTheConfiguredWindows) {
    OSVERSIONINFOA vi;
    // Filling with 0xCC shows which fields the call writes.
    std::memset(&vi, 0xCC, sizeof vi);
    vi.dwOSVersionInfoSize = sizeof vi;
    ASSERT_TRUE(GetVersionExA(&vi));
    // A machine not otherwise configured reports Windows 6.1, build 7601, Service Pack 1.
    EXPECT_EQ(6u, vi.dwMajorVersion);
    EXPECT_EQ(1u, vi.dwMinorVersion);
    EXPECT_EQ(7601u, vi.dwBuildNumber);
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), vi.dwPlatformId);
    EXPECT_STREQ("Service Pack 1", vi.szCSDVersion);

    qvwin32::WindowsVersion v;
    v.major = 10;
    v.minor = 0;
    v.build = 19045;
    v.servicePack = "";
    v.servicePackMajor = 0;
    // The override lasts until the next setWindowsVersion; a default-constructed WindowsVersion is
    // passed below before the test goes on.
    qvwin32::setWindowsVersion(v);
    OSVERSIONINFOEXA vx{};
    vx.dwOSVersionInfoSize = sizeof vx;
    // The extended structure is passed through the base pointer type, and the call recognises it
    // by dwOSVersionInfoSize.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&vx)));
    EXPECT_EQ(10u, vx.dwMajorVersion);
    EXPECT_EQ(19045u, vx.dwBuildNumber);
    EXPECT_STREQ("", vx.szCSDVersion);
    EXPECT_EQ(0, vx.wServicePackMajor);
    qvwin32::setWindowsVersion(qvwin32::WindowsVersion{});

    // The structure's size must be one of the two the call knows.
    vi.dwOSVersionInfoSize = sizeof vi - 1;
    EXPECT_FALSE(GetVersionExA(&vi));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(148u, sizeof(OSVERSIONINFOA));
    EXPECT_EQ(156u, sizeof(OSVERSIONINFOEXA));
}

TEST(ThreadId, StableForAThreadAndDistinctBetweenThreads) {
    const DWORD id = GetCurrentThreadId();
    EXPECT_NE(0u, id);
    // Ids are nonzero multiples of 4, the same for repeated calls on one thread and different on
    // another thread.
    EXPECT_EQ(0u, id % 4);
    EXPECT_EQ(id, GetCurrentThreadId());
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(0u, other);
    EXPECT_NE(id, other);
}

TEST(Hooks, CountsCallsAndInjectsFaultsPerCall) {
    qvsim::machine().setEnv("QVTEST_HOOK", std::string("x"));
    testKey("Hook");
    // Counts start from zero so the totals checked below are this test's own.
    qvwin32::resetCallCounts();
    char buf[8];

    // The second call after the fault is set fails; the others pass.
    qvwin32::injectFault(qvwin32::Call::GetEnvironmentVariableA, ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(1u, GetEnvironmentVariableA("QVTEST_HOOK", buf, sizeof buf));
    EXPECT_EQ(0u, GetEnvironmentVariableA("QVTEST_HOOK", buf, sizeof buf));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
    EXPECT_EQ(1u, GetEnvironmentVariableA("QVTEST_HOOK", buf, sizeof buf));
    EXPECT_EQ(3u, qvwin32::callCount(qvwin32::Call::GetEnvironmentVariableA));

    // Registry calls report the fault as their result; the key is not opened.
    qvwin32::injectFault(qvwin32::Call::RegOpenKeyExA, ERROR_ACCESS_DENIED);
    HKEY h = nullptr;
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QvWin32Test\\Hook", 0, KEY_READ, &h));
    EXPECT_EQ(nullptr, h);
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QvWin32Test\\Hook", 0, KEY_READ, &h));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(h));

    // File calls fail with INVALID_HANDLE_VALUE or FALSE.
    qvwin32::injectFault(qvwin32::Call::CreateFileA, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileA("\\\\.\\QVGPIB_LCL_0\\gdi\\0", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    // The count covers only CreateFileA calls since the reset, including this faulted one.
    EXPECT_EQ(1u, qvwin32::callCount(qvwin32::Call::CreateFileA));

    // Faults not yet fired can be dropped.
    qvwin32::injectFault(qvwin32::Call::GetVersionExA, ERROR_GEN_FAILURE, 5);
    qvwin32::clearFaults();
    OSVERSIONINFOA vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(GetVersionExA(&vi));
    }
}

}  // namespace
