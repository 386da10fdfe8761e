// Removal of a bus card against the requests and the interrupt work still
// running on it: work that comes while the removal runs is refused or
// finished before the card's interrupt goes, and nothing of the card is left
// queued to run after it.
#include <cstring>

#include "driver_fixture.h"

namespace drvtest {
namespace {

constexpr DWORD c_codeProchk = 0x222003;
constexpr DWORD c_codeGet = 0x22200B;
constexpr DWORD c_codeXch = 0x22200F;

QVdepKiv100::KivMemStruct mem(const void* pv, size_t cb) {
    char* pch = static_cast<char*>(const_cast<void*>(pv));
    return QVdepKiv100::KivMemStruct{pch + cb, pch + cb, pch};
}

// One exchange on a channel file; 0 or the thread's last error.
DWORD exchange(HANDLE h, const KivControl& uc, KivControlBuf* pucb) {
    KivIoc ioc{};
    ioc._cd = mem(&uc, uc._size);
    ioc._cu = mem(pucb, sizeof *pucb);
    DWORD cb = 0;
    return DeviceIoControl(h, c_codeXch, &ioc, sizeof ioc, &ioc, sizeof ioc, &cb, nullptr) ? 0
                                                                                           : GetLastError();
}

// Opens a controller channel of card 0 and passes its protocol check.
HANDLE openChecked(const char* szChan) {
    HANDLE h = openChannel(devicePath(0) + "\\gco\\" + szChan);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    const char* sz = gcoProto().szProto();
    KivIoc ioc{};
    ioc._dd = mem(sz, strlen(sz) + 1);
    DWORD cb = 0;
    EXPECT_TRUE(DeviceIoControl(h, c_codeProchk, &ioc, sizeof ioc, &ioc, sizeof ioc, &cb, nullptr));
    return h;
}

// A card with both controller channels open, the controller in charge, and
// on channel 0 a get held for the answer to a wait for a service request.
class Removal : public DriverTest {
protected:
    void SetUp() override {
        boot({cardOfType(0)});
        _h0 = openChecked("0");
        _h1 = openChecked("1");
        KivControlBuf ucb;
        ASSERT_EQ(0u, exchange(_h0, mkInit(true, 0), &ucb));
        ASSERT_EQ(0u, exchange(_h0, GpibIfc().ti(Time(0, 100000)), &ucb));
        KivIoc ioc{};
        GpibWait w = mkWait(Time(30, 0), E_SRQI, E_SRQI);
        ioc._cd = mem(&w, w._size);
        DWORD cb = 0;
        ASSERT_TRUE(DeviceIoControl(_h0, 0x222007, &ioc, sizeof ioc, &ioc, sizeof ioc, &cb, nullptr));
        _iocGet = KivIoc{};
        _iocGet._cu = mem(&_ucbGet, sizeof _ucbGet);
        _pp =
            qvwin32::beginDeviceIoControl(_h0, c_codeGet, &_iocGet, sizeof _iocGet, &_iocGet, sizeof _iocGet);
        ASSERT_FALSE(qvwin32::isDone(_pp));
        qvsim::ktest::clearDbgLog();
    }
    void TearDown() override {
        DriverTest::TearDown();
        qvsim::shutdownMachine();
    }
    // The held get ends, refused as the device goes.
    void expectGetRefused() {
        EXPECT_FALSE(qvwin32::finishDeviceIoControl(_pp, nullptr));
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    }
    void closeAndCheck() {
        CloseHandle(_h0);
        CloseHandle(_h1);
        qvsim::ktest::StopRecord sr;
        EXPECT_FALSE(qvsim::ktest::lastStop(&sr)) << sr.message;
        EXPECT_EQ(0u, qvsim::ktest::mdlOutstanding());
    }

    HANDLE _h0 = INVALID_HANDLE_VALUE;
    HANDLE _h1 = INVALID_HANDLE_VALUE;
    KivControlBuf _ucbGet;
    KivIoc _iocGet{};
    qvwin32::PendingIoctl* _pp = nullptr;
};

// While the removal ends the held get, another thread sends a request on
// the other open channel: it is refused; it never reaches the card after
// its interrupt went.
TEST_F(Removal, ARequestOnAnotherChannelDuringTheRemovalIsRefused) {
    DWORD errOther = 0xFFFFFFFF;
    bool fFired = false;
    qvsim::ktest::setHook(qvsim::ktest::Hook::CompleteRequest, [&](const qvsim::ktest::HookEvent& e) {
        if (fFired || IoGetCurrentIrpStackLocation(e.irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL)
            return;
        fFired = true;
        KivControlBuf ucb;
        errOther = exchange(_h1, mkWait(Time(), 0), &ucb);
    });
    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::remove(0));
    qvsim::ktest::clearHooks();
    EXPECT_TRUE(fFired);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), errOther);
    expectGetRefused();
    closeAndCheck();
}

// An interrupt that comes at the last moment before the card's interrupt is
// disconnected (here: the service request the held wait was waiting for)
// has its deferred call requested; nothing of the card may run once its
// stop began, and nothing is left queued.
TEST_F(Removal, AnInterruptJustBeforeTheDisconnectRunsNothingAfterTheStop) {
    qvhw::Instrument& dev = instrument(0);
    bool fFired = false;
    bool fDelivered = false;
    qvsim::ktest::setHook(qvsim::ktest::Hook::Disconnect, [&](const qvsim::ktest::HookEvent&) {
        if (fFired)
            return;
        fFired = true;
        dev.requestService(0x41);
        fDelivered = qvsim::ktest::interruptElsewhere();
    });
    EXPECT_EQ(STATUS_SUCCESS, qvsim::ktest::remove(0));
    qvsim::ktest::clearHooks();
    EXPECT_TRUE(fFired);
    EXPECT_TRUE(fDelivered);
    const std::string log = qvsim::ktest::dbgText();
    const size_t iStop = log.find("pnpStopDevice");
    ASSERT_NE(std::string::npos, iStop);
    EXPECT_EQ(std::string::npos, log.find("dpcForIsr", iStop)) << log.substr(iStop);
    EXPECT_EQ(0u, qvsim::ktest::dpcQueueLength());
    expectGetRefused();
    closeAndCheck();
}

}  // namespace
}  // namespace drvtest
