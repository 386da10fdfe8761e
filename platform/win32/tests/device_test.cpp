// A Win32 program and a WDM driver on one machine: open, device control,
// read and close through the Win32 stand-in and the kernel stand-in.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "machine.h"
#include "ntstatus.h"
#include "testdrv.h"
#include "win32sim.h"

namespace {

// One card served by the test driver.
qvsim::MachineDesc testMachine() {
    qvsim::MachineDesc d;
    // Drivers are taken from QV_TESTDRV_DIR, and the card is served by the driver named by
    // QV_TESTDRV_SERVICE.
    d.driverPath = {QV_TESTDRV_DIR};
    qvsim::CardDesc card;
    card.name = "PCI\\VEN_5156&DEV_7701\\0";
    card.service = QV_TESTDRV_SERVICE;
    card.chip = "none";
    d.cards.push_back(card);
    return d;
}

// Access defaults to 0, a handle with no read or write rights, so a test has FILE_READ_DATA only
// when it asks for it.
HANDLE open(const char* szName, DWORD access = 0) {
    return CreateFileA(szName, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

class Device : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qvsim::rebootMachine(testMachine()); }
    static void TearDownTestSuite() { qvsim::shutdownMachine(); }
    // An injected fault that a test leaves unused would otherwise fail the next test's first
    // matching call.
    void TearDown() override { qvwin32::clearFaults(); }
};

TEST_F(Device, CallersPointersReachTheDriverUnchanged) {
    HANDLE h = open("\\\\.\\QVW32TEST_0\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    TestBlock blk{};
    TestBlock out{};
    DWORD cb = 0;
    // The driver records the buffer addresses it was handed in seenIn and seenOut, so equality
    // with &blk and &out shows it received the caller's own buffers.
    ASSERT_TRUE(DeviceIoControl(h, kTestIoctlEcho, &blk, sizeof blk, &out, sizeof out, &cb, nullptr));
    EXPECT_EQ(&blk, blk.seenIn);
    EXPECT_EQ(&out, blk.seenOut);
    EXPECT_EQ(sizeof(TestBlock), cb);
    // A code that needs read access, on a handle opened without it.
    EXPECT_FALSE(DeviceIoControl(h, kTestIoctlGuarded, &blk, sizeof blk, &blk, sizeof blk, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_TRUE(CloseHandle(h));
    // The closed handle is gone from the table, so the same value now fails as
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(DeviceIoControl(h, kTestIoctlEcho, &blk, sizeof blk, &blk, sizeof blk, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

// Share modes are for files: a device's driver decides whether it takes a
// second open, as most drivers do without checking them.
TEST_F(Device, ShareModesDoNotApplyToDevices) {
    HANDLE h1 =
        CreateFileA("\\\\.\\QVW32TEST_0\\gdi\\0", FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE h2 =
        CreateFileA("\\\\.\\QVW32TEST_0\\gdi\\0", FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h1);
    EXPECT_NE(INVALID_HANDLE_VALUE, h2);
    CloseHandle(h1);
    CloseHandle(h2);
}

TEST_F(Device, ReadsTheDriverTextThenTheEnd) {
    HANDLE hNoRead = open("\\\\.\\QVW32TEST_0\\gdi\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, hNoRead);
    char buf[1024];
    // cb starts at 99 so the test can see that the failed read writes 0 to it.
    DWORD cb = 99;
    EXPECT_FALSE(ReadFile(hNoRead, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(0u, cb);
    CloseHandle(hNoRead);

    HANDLE h = open("\\\\.\\QVW32TEST_0\\gdi\\0", FILE_READ_DATA);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ(std::string(kTestDrvText), std::string(buf, cb));
    cb = 99;
    // A second read after all the text succeeds with 0 bytes, which is the end of the data.
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ(0u, cb);
    TestBlock blk{};
    // The guarded code refused in the first test passes on a handle opened with FILE_READ_DATA.
    EXPECT_TRUE(DeviceIoControl(h, kTestIoctlGuarded, &blk, sizeof blk, &blk, sizeof blk, &cb, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    // No driver here has a write routine.
    h = open("\\\\.\\QVW32TEST_0\\gdi\\0", FILE_READ_DATA | FILE_WRITE_DATA);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_FALSE(WriteFile(h, "x", 1, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), GetLastError());
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Device, FailuresArriveAsWin32Errors) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, open("\\\\.\\QVNOSUCH_0\\gco\\0"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // An open the driver refuses reports its status translated, here as ERROR_NO_SYSTEM_RESOURCES.
    EXPECT_EQ(INVALID_HANDLE_VALUE, open("\\\\.\\QVW32TEST_0\\busy"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES), GetLastError());

    HANDLE h = open("\\\\.\\QVW32TEST_0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    struct Case {
        NTSTATUS status;
        DWORD error;
    };
    // Expected errors are written as plain numbers, not the error names the translation table
    // uses, so the check does not rest on those names.
    const Case cases[] = {
        {STATUS_UNSUCCESSFUL, 31},
        {STATUS_CANCELLED, 995},
        {STATUS_DEVICE_DATA_ERROR, 23},
        {STATUS_NO_SUCH_DEVICE, 2},
        {STATUS_INSUFFICIENT_RESOURCES, 1450},
    };
    for (const Case& c : cases) {
        TestBlock blk{};
        // blk.value carries the status that kTestIoctlFail is to complete with.
        blk.value = static_cast<ULONG>(c.status);
        DWORD cb = 0;
        EXPECT_FALSE(DeviceIoControl(h, kTestIoctlFail, &blk, sizeof blk, &blk, sizeof blk, &cb, nullptr));
        EXPECT_EQ(c.error, GetLastError()) << std::hex << c.status;
    }
    TestBlock blk{};
    DWORD cb = 0;
    // A control code outside the test driver's set fails as ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(DeviceIoControl(h, 0x222FFF, &blk, sizeof blk, &blk, sizeof blk, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), GetLastError());
    CloseHandle(h);
}

TEST_F(Device, TwoRequestsInFlight) {
    HANDLE h = open("\\\\.\\QVW32TEST_0\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Reset after the open so the count below covers only the two requests of this test.
    qvwin32::resetCallCounts();

    TestBlock waitBlk{};
    qvwin32::PendingIoctl* pp =
        qvwin32::beginDeviceIoControl(h, kTestIoctlWait, &waitBlk, sizeof waitBlk, &waitBlk, sizeof waitBlk);
    ASSERT_NE(nullptr, pp);
    EXPECT_FALSE(qvwin32::isDone(pp));

    // The second request completes the first.
    TestBlock relBlk{};
    relBlk.value = 7;
    DWORD cb = 0;
    ASSERT_TRUE(
        DeviceIoControl(h, kTestIoctlRelease, &relBlk, sizeof relBlk, &relBlk, sizeof relBlk, &cb, nullptr));
    EXPECT_TRUE(qvwin32::isDone(pp));
    cb = 0;
    EXPECT_TRUE(qvwin32::finishDeviceIoControl(pp, &cb));
    // The release's value 7 becomes both the waiting request's byte count and its block value.
    EXPECT_EQ(7u, cb);
    EXPECT_EQ(7u, waitBlk.value);
    // Two: beginDeviceIoControl and DeviceIoControl each count once, and finishDeviceIoControl
    // adds nothing.
    EXPECT_EQ(2u, qvwin32::callCount(qvwin32::Call::DeviceIoControl));

    // A waiting request that is cancelled fails with ERROR_OPERATION_ABORTED.
    pp = qvwin32::beginDeviceIoControl(h, kTestIoctlWait, &waitBlk, sizeof waitBlk, &waitBlk, sizeof waitBlk);
    ASSERT_NE(nullptr, pp);
    // cancelIoctl succeeds on a request that is still waiting, and finishing it then reports the
    // cancellation.
    EXPECT_TRUE(qvwin32::cancelIoctl(pp));
    EXPECT_FALSE(qvwin32::finishDeviceIoControl(pp, &cb));
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), GetLastError());
    CloseHandle(h);
}

TEST_F(Device, InjectedFaultDoesNotReachTheDriver) {
    HANDLE h = open("\\\\.\\QVW32TEST_0\\gco\\1");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // With no skip given, the next DeviceIoControl fails at once.
    qvwin32::injectFault(qvwin32::Call::DeviceIoControl, ERROR_GEN_FAILURE);
    TestBlock blk{};
    DWORD cb = 0;
    EXPECT_FALSE(DeviceIoControl(h, kTestIoctlEcho, &blk, sizeof blk, &blk, sizeof blk, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE), GetLastError());
    // seenIn is still null, which shows the driver never saw the failed call.
    EXPECT_EQ(nullptr, blk.seenIn);
    // The first call used up the fault, so this one reaches the driver.
    EXPECT_TRUE(DeviceIoControl(h, kTestIoctlEcho, &blk, sizeof blk, &blk, sizeof blk, &cb, nullptr));
    EXPECT_EQ(&blk, blk.seenIn);
    CloseHandle(h);
}

// A handle that outlives its machine (a reboot while a program held it)
// reaches nothing of the next machine: its requests fail as on a closed
// handle, closing it only forgets it, and the new machine's files are
// untouched.
TEST(DeviceReboot, AHandleOfAMachineThatWentReachesNothing) {
    // A plain TEST rather than the fixture, so it boots and shuts down its own machines; hOld
    // outlives the second reboot.
    qvsim::rebootMachine(testMachine());
    HANDLE hOld = open("\\\\.\\QVW32TEST_0\\gco\\0", GENERIC_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, hOld);
    qvsim::rebootMachine(testMachine());
    HANDLE hNew = open("\\\\.\\QVW32TEST_0\\gco\\0");
    ASSERT_NE(INVALID_HANDLE_VALUE, hNew);
    TestBlock blk{};
    DWORD cb = 0;
    // hOld is still a value the program holds, but requests on it are refused before any driver,
    // as seenIn stays null.
    EXPECT_FALSE(DeviceIoControl(hOld, kTestIoctlEcho, &blk, sizeof blk, &blk, sizeof blk, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(nullptr, blk.seenIn);
    char buf[1024];
    EXPECT_FALSE(ReadFile(hOld, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_TRUE(CloseHandle(hOld));
    EXPECT_TRUE(DeviceIoControl(hNew, kTestIoctlEcho, &blk, sizeof blk, &blk, sizeof blk, &cb, nullptr));
    EXPECT_EQ(&blk, blk.seenIn);
    EXPECT_TRUE(CloseHandle(hNew));
    // Shuts down the machine this test booted, so none is left running after it.
    qvsim::shutdownMachine();
}

}  // namespace
