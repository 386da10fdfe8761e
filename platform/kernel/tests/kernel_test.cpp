// The kernel stand-in driven through its test driver: files, requests,
// interrupts, DPCs, cancellation races, plug and play, registry, MDLs, pool,
// verifier stops and system stops.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "chip7210.h"
#include "instrument.h"
#include "ktest.h"
#include "machine.h"
#include "testdrv.h"
#include "userio.h"

using namespace qvsim;
namespace uio = qvsim::userio;

namespace {

MachineDesc testDesc() {
    MachineDesc d;
    CardDesc c;
    c.name = "PCI\\VEN_1A5C&DEV_0002\\4&1&0&08";
    c.cardType = 6;
    c.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0007";
    c.service = "qvtestdrv";
    c.chip = "7210";
    c.ports = {{0x300, 0x20}};
    c.chipWindow = 0;
    c.irq = 5;
    c.instruments = {{3, -1, "VARNOK,TESTER,1,1.0"}};
    d.cards = {c};
    auto dword = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    d.registry = {
        {servicePath("qvtestdrv"), "Debug", kRegDword, dword(0x42)},
        {"Machine\\Software\\Varnok\\Test", "Number", kRegDword, dword(7)},
        {"Machine\\Software\\Varnok\\Test", "Text", kRegSz, {'h', 'e', 'l', 'l', 'o', 0}},
        {"Machine\\Software\\Varnok\\Test", "Bytes", kRegBinary, {1, 2, 3}},
        {"Machine\\Software\\Varnok\\Test", "List", kRegMultiSz, {'a', 0, 'b', 'c', 0, 0}},
        {"Machine\\Software\\Varnok\\beta", "", kRegNone, {}},
        {"Machine\\Software\\Varnok\\Alpha", "", kRegNone, {}},
        {"Machine\\Software\\Varnok\\gamma", "", kRegNone, {}},
    };
    d.driverPath = {QV_TESTDRV_DIR};
    return d;
}

class Kernel : public ::testing::Test {
protected:
    void SetUp() override { rebootMachine(testDesc()); }
    void TearDown() override { shutdownMachine(); }

    static uio::File* openOk(const char* path) {
        uio::File* f = nullptr;
        EXPECT_EQ(uio::open(path, &f), STATUS_SUCCESS) << path;
        return f;
    }
    static bool logHas(const std::string& s) { return ktest::dbgText().find(s) != std::string::npos; }
};

TEST_F(Kernel, BootLoadsDriverAndStartsCard) {
    EXPECT_EQ(ktest::driverStatus("qvtestdrv"), STATUS_SUCCESS);
    EXPECT_EQ(ktest::bootStartStatus(0), STATUS_SUCCESS);
    EXPECT_TRUE(
        logHas("testdrv: entry \\Registry\\Machine\\System\\CurrentControlSet\\Services\\qvtestdrv\n"));
    EXPECT_TRUE(logHas("testdrv: debug=42\n"));
    EXPECT_TRUE(logHas("testdrv: add 0\n"));
    EXPECT_TRUE(logHas("testdrv: started\n"));
}

TEST_F(Kernel, CreateCleanupAndCloseOrder) {
    uio::File* f = openOk("\\\\.\\QVTEST_0\\gco\\1");
    ASSERT_TRUE(f);
    EXPECT_TRUE(logHas("testdrv: create \\gco\\1\n"));
    // The file context made at create travels with the file object.
    char buf[80] = {};
    ULONG n = 0;
    ASSERT_EQ(uio::read(f, buf, sizeof buf, &n), STATUS_SUCCESS);
    EXPECT_EQ(std::string(buf, n).substr(0, 21), "card=0 file=\\gco\\1 ti");

    // A request still pending when the handle closes: cleanup at once, close
    // only after the request completed.
    uio::Request* r = uio::deviceControlBegin(f, IOCTL_TD_HOLD, nullptr, 0, nullptr, 0);
    ASSERT_FALSE(uio::isDone(r));
    ktest::clearDbgLog();
    uio::close(f);
    EXPECT_EQ(ktest::dbgText(), "testdrv: cleanup\n");
    EXPECT_TRUE(uio::cancel(r));
    EXPECT_EQ(uio::wait(r, nullptr), STATUS_CANCELLED);
    machine().sleepNs(1000);
    EXPECT_EQ(ktest::dbgText(), "testdrv: cleanup\ntestdrv: cancel\ntestdrv: close \\gco\\1\n");
}

TEST_F(Kernel, OpenRefusals) {
    uio::File* f = nullptr;
    EXPECT_EQ(uio::open("\\\\.\\NOSUCH_0", &f), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(uio::open("C:\\QVTEST_0", &f), STATUS_OBJECT_NAME_INVALID);
    ktest::clearDbgLog();
    // The driver refuses this name: no cleanup or close follows.
    EXPECT_EQ(uio::open("\\\\.\\QVTEST_0\\fail", &f), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(ktest::dbgText(), "testdrv: create \\fail\n");
    EXPECT_EQ(f, nullptr);
}

TEST_F(Kernel, UnservedMajorFunctionIsAnInvalidDeviceRequest) {
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PDEVICE_OBJECT top = ktest::topDevice(0);
    ASSERT_TRUE(top);
    PIRP irp = IoBuildDeviceIoControlRequest(0x220003, top, nullptr, 0, nullptr, 0, TRUE, &ev, &iosb);
    ASSERT_TRUE(irp);
    EXPECT_EQ(IoCallDriver(top, irp), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Status, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(Kernel, NeitherRequestPendsUntilInterruptAndDpc) {
    uio::File* f = openOk("\\\\.\\QVTEST_0\\x");
    uio::Request* r = uio::deviceControlBegin(f, IOCTL_TD_WAIT_SRQ, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(uio::isDone(r));
    Card& card = machine().card(0);
    qvhw::Instrument* inst = card.instruments.at(0);
    uint64_t t0 = machine().nowNs();
    machine().schedule(t0 + 5000000, [inst] { inst->requestService(0x01); });
    ktest::clearDbgLog();
    EXPECT_EQ(uio::wait(r, nullptr), STATUS_SUCCESS);
    EXPECT_GE(machine().nowNs(), t0 + 5000000);
    EXPECT_TRUE(logHas("testdrv: dpc\n"));
    EXPECT_EQ(card.chip->peekImr2(), 0);  // the service routine masked the chip
    uio::close(f);
}

TEST_F(Kernel, SharedLineReachesTheCardThatInterrupts) {
    MachineDesc d = testDesc();
    CardDesc second = d.cards[0];
    second.name = "PCI\\VEN_1A5C&DEV_0002\\4&1&0&10";
    second.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0008";
    second.ports = {{0x340, 0x20}};
    d.cards.push_back(second);
    rebootMachine(d);
    ASSERT_EQ(ktest::bootStartStatus(1), STATUS_SUCCESS);
    uio::File* f0 = openOk("\\\\.\\QVTEST_0\\x");
    uio::File* f1 = openOk("\\\\.\\QVTEST_1\\x");
    uio::Request* r0 = uio::deviceControlBegin(f0, IOCTL_TD_WAIT_SRQ, nullptr, 0, nullptr, 0);
    uio::Request* r1 = uio::deviceControlBegin(f1, IOCTL_TD_WAIT_SRQ, nullptr, 0, nullptr, 0);
    qvhw::Instrument* inst = machine().card(1).instruments.at(0);
    machine().schedule(machine().nowNs() + 1000000, [inst] { inst->requestService(0x01); });
    EXPECT_EQ(uio::wait(r1, nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(uio::isDone(r0));
    EXPECT_TRUE(uio::cancel(r0));
    EXPECT_EQ(uio::wait(r0, nullptr), STATUS_CANCELLED);
    uio::close(f0);
    uio::close(f1);
}

TEST_F(Kernel, SecondRequestWhileOneIsPending) {
    uio::File* f = openOk("\\\\.\\QVTEST_0\\x");
    uio::Request* held = uio::deviceControlBegin(f, IOCTL_TD_HOLD, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(uio::isDone(held));
    // The same request again is refused while one is held.
    EXPECT_EQ(uio::deviceControl(f, IOCTL_TD_HOLD, nullptr, 0, nullptr, 0, nullptr), STATUS_DEVICE_BUSY);
    EXPECT_FALSE(uio::isDone(held));
    EXPECT_EQ(uio::deviceControl(f, IOCTL_TD_RELEASE, nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(uio::isDone(held));
    EXPECT_EQ(uio::wait(held, nullptr), STATUS_SUCCESS);
    uio::close(f);
}

// The completion path takes the request; a cancel "from another processor"
// arrives at one of two points of it. Either way it completes exactly once.
TEST_F(Kernel, CancelRacingCompletionAtHooks) {
    struct Case {
        ktest::Hook hook;
        NTSTATUS expected;
    } cases[] = {
        // After the completion path took the request out of the device but
        // before it cleared the cancel routine: the cancel routine finds
        // nothing, the completion path ends the request as cancelled.
        {ktest::Hook::SyncEnd, STATUS_CANCELLED},
        // After the completion path cleared the cancel routine: the cancel
        // comes too late, the request completes normally.
        {ktest::Hook::SetCancelRoutine, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        uio::File* f = openOk("\\\\.\\QVTEST_0\\x");
        uio::Request* held = uio::deviceControlBegin(f, IOCTL_TD_HOLD, nullptr, 0, nullptr, 0);
        bool fired = false;
        ktest::setHook(c.hook, [&](const ktest::HookEvent& e) {
            if (fired) return;
            if (c.hook == ktest::Hook::SetCancelRoutine && e.routine) return;
            fired = true;
            uio::cancel(held);
        });
        EXPECT_EQ(uio::deviceControl(f, IOCTL_TD_RELEASE, nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
        ktest::clearHooks();
        EXPECT_TRUE(fired);
        EXPECT_EQ(uio::wait(held, nullptr), c.expected);
        uio::close(f);
    }
}

TEST_F(Kernel, MdlProbeOfBadRangeFailsCleanly) {
    uio::File* f = openOk("\\\\.\\QVTEST_0\\x");
    char in[] = "echo me";
    char out[16] = {};
    ULONG n = 0;
    ASSERT_EQ(uio::deviceControl(f, IOCTL_TD_ECHO, in, sizeof in, out, sizeof out, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, sizeof in);
    EXPECT_STREQ(out, "echo me");

    void* readOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    char* edge =
        static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    munmap(edge + 4096, 4096);
    void* gone = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(gone, 4096);
    struct {
        void* in;
        ULONG cbIn;
        void* out;
        ULONG cbOut;
    } bad[] = {
        {reinterpret_cast<void*>(0x1000), 8, out, 8},  // the null page area
        {reinterpret_cast<void*>(1), 8, out, 8},       // the first page: its page address is null
        {gone, 8, out, 8},                             // unmapped
        {in, sizeof in, readOnly, 8},                  // output not writable
        {edge + 4000, 200, out, 8},                    // runs past the mapping
    };
    for (auto& b : bad) {
        SCOPED_TRACE(&b - bad);
        EXPECT_EQ(uio::deviceControl(f, IOCTL_TD_ECHO, b.in, b.cbIn, b.out, b.cbOut, &n),
                  STATUS_ACCESS_VIOLATION);
        EXPECT_EQ(ktest::mdlOutstanding(), 0u);
    }
    munmap(readOnly, 4096);
    munmap(edge, 4096);

    // A 32-bit caller's buffers live below 4 GiB.
    char* low = static_cast<char*>(allocLow(4096));
    EXPECT_LE(uint64_t(reinterpret_cast<uintptr_t>(low)) + 4096, uint64_t(1) << 32);
    std::strcpy(low, "low");
    EXPECT_EQ(uio::deviceControl(f, IOCTL_TD_ECHO, low, 4, low + 100, 4, &n), STATUS_SUCCESS);
    EXPECT_STREQ(low + 100, "low");
    freeLow(low, 4096);
    uio::close(f);
}

TEST_F(Kernel, PoolFailureInjectionLeavesNoLeak) {
    size_t before = ktest::poolStats().blocks;
    ktest::poolFailNth(0);
    uio::File* f = nullptr;
    EXPECT_EQ(uio::open("\\\\.\\QVTEST_0\\x", &f), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ktest::poolStats().failures, 1u);
    EXPECT_EQ(ktest::poolStats().blocks, before);
    f = openOk("\\\\.\\QVTEST_0\\x");
    EXPECT_EQ(ktest::poolStats().blocks, before + 1);
    uio::close(f);
    EXPECT_EQ(ktest::poolStats().blocks, before);
    // Removing the card leaves nothing of the driver in the pool.
    EXPECT_EQ(ktest::remove(0), STATUS_SUCCESS);
    EXPECT_EQ(ktest::poolStats().blocks, 0u);
    EXPECT_EQ(ktest::topDevice(0), nullptr);
}

TEST_F(Kernel, StartWithEachResourceKind) {
    MachineDesc d = testDesc();
    CardDesc& c = d.cards[0];
    c.ports = {{0x8000, 0x4000}, {0x300, 0x20}};
    c.chipWindow = 1;
    c.memory = {{0xFEB00000, 0x1000}};
    c.devicePrivate = {1, 2, 3};
    c.irq = 7;
    c.levelSensitive = false;
    c.shared = false;
    rebootMachine(d);
    EXPECT_EQ(ktest::bootStartStatus(0), STATUS_SUCCESS);
    EXPECT_TRUE(logHas("testdrv: port 0x8000 len 16384\n"));
    EXPECT_TRUE(logHas("testdrv: port 0x300 len 32\n"));
    // Device IRQLs: the vector's priority class on x64, 26 - line on x86.
#if defined(__x86_64__)
    EXPECT_TRUE(logHas("testdrv: intr lvl 3 vct 0x37 latched exclusive\n"));
#else
    EXPECT_TRUE(logHas("testdrv: intr lvl 19 vct 0x37 latched exclusive\n"));
#endif
    EXPECT_TRUE(logHas("testdrv: mem 0xFEB00000 len 4096\n"));
    EXPECT_TRUE(logHas("testdrv: private 1 2 3\n"));

    // The default test card: level-sensitive and shared.
    rebootMachine(testDesc());
#if defined(__x86_64__)
    EXPECT_TRUE(logHas("testdrv: intr lvl 3 vct 0x35 level shared\n"));
#else
    EXPECT_TRUE(logHas("testdrv: intr lvl 21 vct 0x35 level shared\n"));
#endif
}

TEST_F(Kernel, StartThatFailsOrPendsBelow) {
    ASSERT_EQ(ktest::remove(0), STATUS_SUCCESS);
    ASSERT_EQ(ktest::addDevice(0), STATUS_SUCCESS);
    ktest::setLowerStart(0, LowerStart::Fail, STATUS_DEVICE_NOT_READY);
    ktest::clearDbgLog();
    EXPECT_EQ(ktest::start(0), STATUS_DEVICE_NOT_READY);
    EXPECT_FALSE(logHas("testdrv: started"));

    ktest::setLowerStart(0, LowerStart::Pend, STATUS_SUCCESS, 2000000);
    uint64_t t0 = machine().nowNs();
    EXPECT_EQ(ktest::start(0), STATUS_SUCCESS);
    EXPECT_GE(machine().nowNs(), t0 + 2000000);
    EXPECT_TRUE(logHas("testdrv: started"));

    ASSERT_EQ(ktest::remove(0), STATUS_SUCCESS);
    ASSERT_EQ(ktest::addDevice(0), STATUS_SUCCESS);
    ktest::setLowerStart(0, LowerStart::Pend, STATUS_UNSUCCESSFUL, 1000);
    EXPECT_EQ(ktest::start(0), STATUS_UNSUCCESSFUL);
    // Surprise removal and any other minor code pass through.
    EXPECT_EQ(ktest::sendPnp(0, IRP_MN_QUERY_PNP_DEVICE_STATE), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ktest::surpriseRemove(0), STATUS_SUCCESS);
    EXPECT_EQ(ktest::topDevice(0), nullptr);
}

// What the machine could not build of its description reaches standard
// error at boot, one line each, without QV_DBGPRINT: a card without
// resources, a card whose bus driver fails the start, a driver image that is
// not there. A machine that boots whole says nothing.
TEST_F(Kernel, BootFailuresGoToStandardErrorOneLineEach) {
    MachineDesc d = testDesc();
    CardDesc bare = d.cards[0];
    bare.name = "ISAPNP\\QV0002\\0";
    bare.ports.clear();
    bare.irq = -1;
    bare.instruments.clear();
    CardDesc failing = d.cards[0];
    failing.name = "ISAPNP\\QV0002\\1";
    failing.ports = {{0x340, 0x20}};
    failing.irq = 6;
    failing.lowerStart = LowerStart::Fail;
    failing.lowerStatus = STATUS_DEVICE_NOT_READY;
    CardDesc orphan = bare;
    orphan.name = "ISAPNP\\QV0002\\2";
    orphan.service = "qvabsentdrv";
    d.cards = {bare, failing, orphan};

    ::testing::internal::CaptureStderr();
    rebootMachine(d);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    for (size_t i = 0, j; (j = err.find('\n', i)) != std::string::npos; i = j + 1)
        lines.push_back(err.substr(i, j - i));
    ASSERT_EQ(lines.size(), 4u) << err;
    EXPECT_EQ(
        lines[0].rfind("qvsim: driver image qvabsentdrv not found (qvabsentdrv.so or libqvabsentdrv.so in " +
                           std::string(QV_TESTDRV_DIR),
                       0),
        0u)
        << lines[0];
    EXPECT_EQ(lines[1],
              "qvsim: card 0 \"ISAPNP\\QV0002\\0\" not started: the start failed with status 0xC000009A; its "
              "description gives it no port range");
    EXPECT_EQ(lines[2],
              "qvsim: card 1 \"ISAPNP\\QV0002\\1\" not started: the start failed with status 0xC00000A3; its "
              "bus driver fails the start (lower fail)");
    EXPECT_EQ(lines[3], "qvsim: card 2 \"ISAPNP\\QV0002\\2\" not added: its driver qvabsentdrv did not load");

    ::testing::internal::CaptureStderr();
    rebootMachine(testDesc());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Kernel, PortsRouteToTheChipAndUnclaimedReadFF) {
    Card& card = machine().card(0);
    card.chip->setLogging(true);
    card.chip->clearAccessLog();
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x300 + 7), 0x0A);  // EOS register
    (void)READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x300 + 4));
    EXPECT_EQ(card.chip->accessText(), "W7=0A\nR4=40\n");
    ktest::clearUnclaimedPorts();
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x2F8)), 0xFF);
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x2F9), 0x12);
    ASSERT_EQ(ktest::unclaimedPorts().size(), 2u);
    EXPECT_EQ(ktest::unclaimedPorts()[0], "read 0x2F8");
    EXPECT_EQ(ktest::unclaimedPorts()[1], "write 0x2F9=0x12");
}

TEST_F(Kernel, RegistryReadsOfEachKind) {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\Software\\Varnok\\Test");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE h;
    ASSERT_EQ(ZwOpenKey(&h, KEY_READ, &oa), STATUS_SUCCESS);
    struct {
        const char16_t* name;
        ULONG type;
        std::vector<uint8_t> data;
    } cases[] = {
        {u"number", REG_DWORD, {7, 0, 0, 0}},
        {u"Text", REG_SZ, {'h', 'e', 'l', 'l', 'o', 0}},
        {u"Bytes", REG_BINARY, {1, 2, 3}},
        {u"List", REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 0}},
    };
    UCHAR buf[64];
    ULONG len = 0;
    for (auto& c : cases) {
        UNICODE_STRING n;
        RtlInitUnicodeString(&n, c.name);
        ASSERT_EQ(ZwQueryValueKey(h, &n, KeyValuePartialInformation, buf, sizeof buf, &len), STATUS_SUCCESS);
        auto* p = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buf);
        EXPECT_EQ(p->Type, c.type);
        EXPECT_EQ(len, 12 + c.data.size());
        EXPECT_EQ(std::vector<uint8_t>(p->Data, p->Data + p->DataLength), c.data);
    }
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, u"Text");
    EXPECT_EQ(ZwQueryValueKey(h, &n, KeyValuePartialInformation, buf, 8, &len), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 18u);
    EXPECT_EQ(ZwQueryValueKey(h, &n, KeyValuePartialInformation, buf, 16, &len), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buf)->DataLength, 6u);
    ASSERT_EQ(ZwQueryValueKey(h, &n, KeyValueFullInformation, buf, sizeof buf, &len), STATUS_SUCCESS);
    auto* full = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buf);
    EXPECT_EQ(full->NameLength, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + full->DataOffset), "hello");
    RtlInitUnicodeString(&n, u"Missing");
    EXPECT_EQ(ZwQueryValueKey(h, &n, KeyValuePartialInformation, buf, sizeof buf, &len),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);

    // The card's hardware key and driver key name.
    ASSERT_EQ(IoOpenDeviceRegistryKey(ktest::pdo(0), PLUGPLAY_REGKEY_DEVICE, KEY_READ, &h), STATUS_SUCCESS);
    RtlInitUnicodeString(&n, u"CardType");
    ASSERT_EQ(ZwQueryValueKey(h, &n, KeyValuePartialInformation, buf, 16, &len), STATUS_SUCCESS);
    EXPECT_EQ(*reinterpret_cast<PULONG>(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buf)->Data), 6u);
    ZwClose(h);
    WCHAR key[160];
    ULONG got = 0;
    EXPECT_EQ(IoGetDeviceProperty(ktest::pdo(0), DevicePropertyDriverKeyName, 10, key, &got),
              STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(IoGetDeviceProperty(ktest::pdo(0), DevicePropertyDriverKeyName, sizeof key, key, &got),
              STATUS_SUCCESS);
    EXPECT_EQ(got, 2 * (std::strlen("{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0007") + 1));
    EXPECT_EQ(std::u16string(key), u"{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0007");

    // The same tree over the user-mode boundary, in case-insensitive order.
    uio::RegHandle r;
    ASSERT_EQ(uio::regOpenKey(uio::kHkeyLocalMachine, "SOFTWARE\\varnok", KEY_READ, &r), STATUS_SUCCESS);
    std::string name;
    std::vector<std::string> names;
    for (ULONG i = 0; uio::regEnumKey(r, i, &name) == STATUS_SUCCESS; ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma", "Test"}));
    uio::regCloseKey(r);
}

TEST_F(Kernel, TimerTicksOnTheVirtualClock) {
    uio::File* f = openOk("\\\\.\\QVTEST_0\\x");
    uint64_t t0 = machine().nowNs();
    uio::sleepMs(1000);
    EXPECT_EQ(machine().nowNs(), t0 + 1000000000ull);
    char buf[80] = {};
    ULONG n = 0;
    ASSERT_EQ(uio::read(f, buf, sizeof buf, &n), STATUS_SUCCESS);
    // Started at time 0 with a 100 ms period: ticks at 0, 100, ..., 1000 ms.
    EXPECT_NE(std::string(buf, n).find("ticks=11"), std::string::npos) << buf;
    LARGE_INTEGER tc;
    KeQueryTickCount(&tc);
    EXPECT_EQ(uint64_t(tc.QuadPart) * KeQueryTimeIncrement() * 100, machine().nowNs() / 15625000 * 15625000);
    EXPECT_EQ(uio::tickCountMs(), 1000u);
    uio::close(f);
}

// Interrupts wait for the end of a synchronised section, DPCs for the IRQL
// to fall below DISPATCH_LEVEL; timed waits end at their time-out.
std::vector<std::string> g_order;
BOOLEAN NTAPI orderIsr(PKINTERRUPT, PVOID) {
    g_order.push_back("isr");
    return TRUE;
}
KIRQL g_irqlSync = 0;
BOOLEAN NTAPI orderSync(PVOID) {
    g_irqlSync = KeGetCurrentIrql();
    g_order.push_back("sync");
    ktest::setIrqLine(9, true);
    ktest::setIrqLine(9, false);
    return TRUE;
}
VOID NTAPI orderDpc(PKDPC, PVOID, PVOID, PVOID) { g_order.push_back("dpc"); }

// A card on line 9 without a driver: the test connects its own routine.
CardDesc line9Card(std::string name, std::string chip) {
    CardDesc c;
    c.name = std::move(name);
    c.service = "absent";
    c.chip = std::move(chip);
    c.irq = 9;
    return c;
}
#if defined(__x86_64__)
constexpr KIRQL kIrqlLine9 = 3;
#else
constexpr KIRQL kIrqlLine9 = 17;
#endif

TEST(KernelScheduling, InterruptsAndDpcsRunWhenTheIrqlAllows) {
    MachineDesc d;
    CardDesc c = line9Card("ISAPNP\\QV0002\\0", "none");
    c.levelSensitive = false;
    c.shared = false;
    d.cards = {c};
    rebootMachine(d);
    std::vector<std::string>& order = g_order;
    order.clear();
    PKINTERRUPT in = nullptr;
    const KIRQL irqlLine9 = kIrqlLine9;
    ASSERT_EQ(IoConnectInterrupt(&in, orderIsr, nullptr, nullptr, 0x39, irqlLine9, irqlLine9, Latched, FALSE,
                                 1, FALSE),
              STATUS_SUCCESS);
    ktest::setHook(ktest::Hook::SyncEnd, [](const ktest::HookEvent&) { g_order.push_back("sync end"); });
    KeSynchronizeExecution(in, orderSync, nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"sync", "sync end", "isr"}));
    // The routine ran at the interrupt's synchronisation IRQL, and the
    // caller's IRQL is back.
    EXPECT_EQ(g_irqlSync, irqlLine9);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    ktest::clearHooks();

    order.clear();
    KDPC dpc;
    KeInitializeDpc(&dpc, orderDpc, nullptr);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));  // already queued
    EXPECT_TRUE(order.empty());
    KeLowerIrql(old);
    EXPECT_EQ(order, std::vector<std::string>{"dpc"});

    // A timer whose due time has passed expires at once.
    order.clear();
    KTIMER timer;
    KeInitializeTimerEx(&timer, NotificationTimer);
    LARGE_INTEGER due;
    due.QuadPart = 0;
    KeSetTimerEx(&timer, due, 0, &dpc);
    EXPECT_EQ(order, std::vector<std::string>{"dpc"});
    EXPECT_TRUE(KeReadStateTimer(&timer));

    KEVENT ev;
    KeInitializeEvent(&ev, SynchronizationEvent, FALSE);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10000;  // 1 ms
    uint64_t t0 = machine().nowNs();
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(machine().nowNs(), t0 + 1000000);
    KeSetEvent(&ev, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&ev), 0);  // a synchronization event resets
    IoDisconnectInterrupt(in);
    shutdownMachine();
}

// A line that a port access raises interrupts right after that access, as a
// processor takes the interrupt after the instruction; above the line's
// IRQL it waits until the IRQL falls, and a level-sensitive line that the
// service routine clears is taken once.
struct PortIsr {
    PUCHAR chip;
    std::vector<std::string>* order;
};
BOOLEAN NTAPI portIsr(PKINTERRUPT, PVOID ctx) {
    auto* p = static_cast<PortIsr*>(ctx);
    p->order->push_back("isr " + std::to_string(KeGetCurrentIrql()));
    (void)READ_PORT_UCHAR(p->chip + qvhw::r7210::ISR2);  // clears ADSC: the line falls
    return TRUE;
}

TEST(KernelScheduling, PortAccessThatRaisesTheLineIsInterruptedAfterIt) {
    MachineDesc d;
    CardDesc c = line9Card("PCI\\VEN_10E8&DEV_8507\\9", "7210");
    c.ports = {{0x300, 8}};
    d.cards = {c};
    rebootMachine(d);
    std::vector<std::string> order;
    PortIsr ctx{reinterpret_cast<PUCHAR>(0x300), &order};
    const KIRQL irqlLine9 = kIrqlLine9;
    PKINTERRUPT in = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&in, portIsr, &ctx, nullptr, 0x39, irqlLine9, irqlLine9, LevelSensitive,
                                 TRUE, 1, FALSE),
              STATUS_SUCCESS);
    auto port = [](uint8_t reg) { return reinterpret_cast<PUCHAR>(0x300 + reg); };
    using namespace qvhw::r7210;
    // Power on, then IFC: the chip becomes controller, ADSC is set, masked.
    WRITE_PORT_UCHAR(port(AUXMR), AUX_PON);
    WRITE_PORT_UCHAR(port(AUXMR), AUX_SIFC);
    WRITE_PORT_UCHAR(port(AUXMR), AUX_CIFC);
    ASSERT_TRUE(order.empty());
    WRITE_PORT_UCHAR(port(IMR2), ADSC);  // the line rises during this write
    order.push_back("after write");
    EXPECT_EQ(order, (std::vector<std::string>{"isr " + std::to_string(irqlLine9), "after write"}));

    // At the line's IRQL the same rise waits for KeLowerIrql.
    order.clear();
    WRITE_PORT_UCHAR(port(AUXMR), AUX_CRST);  // masks off; after IFC, ADSC again
    WRITE_PORT_UCHAR(port(AUXMR), AUX_PON);
    WRITE_PORT_UCHAR(port(AUXMR), AUX_SIFC);
    WRITE_PORT_UCHAR(port(AUXMR), AUX_CIFC);
    KIRQL old;
    KeRaiseIrql(irqlLine9, &old);
    WRITE_PORT_UCHAR(port(IMR2), ADSC);
    order.push_back("raised");
    KeLowerIrql(old);
    order.push_back("lowered");
    EXPECT_EQ(order, (std::vector<std::string>{"raised", "isr " + std::to_string(irqlLine9), "lowered"}));
    IoDisconnectInterrupt(in);
    shutdownMachine();
}

// The kernel's formatting follows Windows: 'l' is 32 bits, %ws and %wZ take
// UTF-16 text, %p is the bare pointer in upper-case hex, and a text that does
// not fit gives -1.
// A remove lock counts its holders; the removal gives up its own hold and
// the lock's, waits for the others, and from then on refuses everyone.
TEST_F(Kernel, RemoveLockRefusesOnceTheRemovalBegan) {
    IO_REMOVE_LOCK rl;
    IoInitializeRemoveLock(&rl, 0x20205651, 0, 0);
    int a = 0, b = 0;
    EXPECT_EQ(STATUS_SUCCESS, IoAcquireRemoveLock(&rl, &a));
    EXPECT_EQ(STATUS_SUCCESS, IoAcquireRemoveLock(&rl, &b));
    EXPECT_EQ(3, rl.Common.IoCount);
    IoReleaseRemoveLock(&rl, &b);
    IoReleaseRemoveLockAndWait(&rl, &a);  // no other holder: no wait
    EXPECT_TRUE(rl.Common.Removed);
    EXPECT_EQ(0, rl.Common.IoCount);
    EXPECT_EQ(STATUS_DELETE_PENDING, IoAcquireRemoveLock(&rl, &b));
    EXPECT_EQ(0, rl.Common.IoCount);
}

TEST(KernelFormat, WindowsConversions) {
    char b[64];
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, u"\\Device\\X");
    EXPECT_EQ(_snprintf(b, sizeof b, "%8.8lX|%ld|%u", 0x2A0001u, -5, 7u), 13);
    EXPECT_STREQ(b, "002A0001|-5|7");
    _snprintf(b, sizeof b, "%ws %wZ %s%td", u"key", &us, "vgpib", ptrdiff_t(3));
    EXPECT_STREQ(b, "key \\Device\\X vgpib3");
    _snprintf(b, sizeof b, "%I64X %x %%", 0x1122334455667788ull, 0xABu);
    EXPECT_STREQ(b, "1122334455667788 ab %");
    _snprintf(b, sizeof b, "%p", reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(std::string(b), std::string(sizeof(void*) * 2 - 4, '0') + "1234");
    std::memset(b, 'z', sizeof b);
    EXPECT_EQ(_snprintf(b, 4, "%s", "abcdef"), -1);
    EXPECT_EQ(std::string(b, 5), "abcdz");
    EXPECT_EQ(_snprintf(b, 3, "abc"), 3);  // fits exactly: no terminator
    EXPECT_EQ(b[3], 'd');
}

// ---- stops

using KernelDeath = Kernel;

TEST_F(KernelDeath, BugCheckIsRecordedAndEndsTheMachine) {
    EXPECT_DEATH(KeBugCheckEx(0x2A0001, 0x676B6976, 0x5F630000, 0, 79),
                 "STOP: 0x002A0001 \\(0x676B6976, 0x5F630000, 0x0, 0x4F\\)");
    EXPECT_DEATH(
        {
            ktest::setStopHandler([](const ktest::StopRecord& r) {
                std::fprintf(stderr, "handler saw 0x%X line %u\n", unsigned(r.code), unsigned(r.param[3]));
                std::fflush(stderr);
                std::_Exit(3);
            });
            KeBugCheckEx(0x2A0001, 0, 0, 0, 123);
        },
        "handler saw 0x2A0001 line 123");
}

TEST_F(KernelDeath, VerifierStops) {
    uio::File* f = openOk("\\\\.\\QVTEST_0\\x");
    struct {
        ULONG code;
        const char* stop;
    } cases[] = {
        {IOCTL_TD_BAD_TWICE, "STOP: 0x00000044.*completed twice"},
        {IOCTL_TD_BAD_UNMARKED, "STOP: 0x000000C4.*STATUS_PENDING without marking"},
        {IOCTL_TD_BAD_CANCELSET, "STOP: 0x000000C4.*cancel routine still set"},
        {IOCTL_TD_BAD_IRQL, "STOP: 0x000000D1.*ExAllocatePoolWithTag called at IRQL 2, above 1"},
    };
    for (auto& c : cases)
        EXPECT_DEATH(uio::deviceControl(f, c.code, nullptr, 0, nullptr, 0, nullptr), c.stop) << c.stop;
    // A kernel call at the wrong IRQL, straight from a test.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            HANDLE h;
            OBJECT_ATTRIBUTES oa{};
            ZwOpenKey(&h, KEY_READ, &oa);
        },
        "ZwOpenKey called at IRQL 2, above 0");
    uio::close(f);
}

TEST_F(KernelDeath, AHookOutsideTheListIsRefused) {
    const int count = static_cast<int>(ktest::Hook::Count);
    EXPECT_DEATH(ktest::setHook(static_cast<ktest::Hook>(count), [](const ktest::HookEvent&) {}),
                 "setHook: no hook " + std::to_string(count));
    EXPECT_DEATH(ktest::setHook(static_cast<ktest::Hook>(-1), nullptr), "setHook: no hook -1");
}

TEST_F(KernelDeath, RemoveLockMisuse) {
    static IO_REMOVE_LOCK rl;
    static int a = 0, b = 0;
    IoInitializeRemoveLock(&rl, 0, 0, 0);
    ASSERT_EQ(STATUS_SUCCESS, IoAcquireRemoveLock(&rl, &a));
    EXPECT_DEATH(IoReleaseRemoveLock(&rl, &b), "STOP: 0x000000C4.*tag that holds no acquisition");
    // A holder that never lets go: on one thread the removal waits for ever.
    ASSERT_EQ(STATUS_SUCCESS, IoAcquireRemoveLock(&rl, &b));
    EXPECT_DEATH(IoReleaseRemoveLockAndWait(&rl, &a),
                 "wait for a kernel object \\(KeWaitForSingleObject\\) (can never end|passed the watchdog)");
}

TEST_F(KernelDeath, InterruptStormStopsTheMachine) {
    // The line stays asserted and the driver's service routine never claims it.
    EXPECT_DEATH(ktest::setIrqLine(5, true), "interrupt storm on vector 0x35");
}

TEST_F(KernelDeath, WaitsThatCanNeverEndFailLoudly) {
    EXPECT_DEATH(
        {
            KEVENT ev;
            KeInitializeEvent(&ev, NotificationEvent, FALSE);
            MachineDesc quiet;  // no card, so no timer runs
            rebootMachine(quiet);
            KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
        },
        "can never end: no interrupt, DPC, timer or hardware event is pending");
    EXPECT_DEATH(
        {
            MachineDesc d = testDesc();
            d.watchdogNs = 5000000000ull;
            rebootMachine(d);
            uio::File* f = nullptr;
            uio::open("\\\\.\\QVTEST_0\\x", &f);
            uio::deviceControl(f, IOCTL_TD_HOLD, nullptr, 0, nullptr, 0, nullptr);
        },
        "passed the watchdog \\(5 s of virtual time\\)");
}

}  // namespace
