// The I/O controls as a caller's program sees them: the argument checks,
// the protocol check, the limits of the buffers, the 32-bit block, and the
// run time of held requests: completion from the interrupt's deferred call,
// a put waiting for a free buffer, answers larger than the room, and
// cancellation, also racing the completion.
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "driver_fixture.h"

namespace drvtest {
namespace {

using QVdepKiv100::KivMemStruct;

constexpr DWORD c_codeProchk = 0x222003;
constexpr DWORD c_codePut = 0x222007;
constexpr DWORD c_codeGet = 0x22200B;
constexpr DWORD c_codeXch = 0x22200F;

KivMemStruct mem(const void* pv, size_t cb) {
    char* pch = static_cast<char*>(const_cast<void*>(pv));
    return KivMemStruct{pch + cb, pch + cb, pch};
}

DWORD lastErrorOf(BOOL f) { return f ? 0 : GetLastError(); }

// Ends an instrument's service request (a power cycle).
void clearService(qvhw::Instrument& dev) {
    dev.setPowered(false);
    dev.setPowered(true);
}

class Ioctl : public DriverTest {
protected:
    static void SetUpTestSuite() { boot({cardOfType(0)}); }
    static void TearDownTestSuite() { qvsim::shutdownMachine(); }

    void SetUp() override {
        _h = openChannel(devicePath(0) + "\\gco\\0");
        ASSERT_NE(INVALID_HANDLE_VALUE, _h);
        ASSERT_EQ(0u, prochk(gcoProto().szProto(), strlen(gcoProto().szProto()) + 1));
        ASSERT_EQ(0u, call(c_codeXch, mkInit(true, 0)).err);
        qvsim::ktest::clearDbgLog();
    }
    void TearDown() override {
        CloseHandle(_h);
        DriverTest::TearDown();
    }

    DWORD ioctl(DWORD code, void* pvIn, DWORD cbIn, void* pvOut, DWORD cbOut) {
        DWORD cb = 0;
        return lastErrorOf(DeviceIoControl(_h, code, pvIn, cbIn, pvOut, cbOut, &cb, nullptr));
    }
    DWORD ioctl(DWORD code, KivIoc* pioc) { return ioctl(code, pioc, sizeof *pioc, pioc, sizeof *pioc); }

    DWORD prochk(const char* pch, size_t cb) {
        KivIoc ioc{};
        ioc._dd = mem(pch, cb);
        return ioctl(c_codeProchk, &ioc);
    }

    struct Result {
        DWORD err;
        KivControlBuf ucb;
        std::string data;
    };
    // One request with explicit control and room sizes.
    Result call(DWORD code, const KivControl& uc, const std::string& data = "", size_t cbRoomC = 136,
                size_t cbRoomD = 512, size_t cbControl = 0) {
        Result r;
        std::string sDown = data;
        std::string room(cbRoomD, '\0');
        KivIoc ioc{};
        if (code != c_codeGet) {
            ioc._cd = mem(&uc, cbControl ? cbControl : uc._size);
            ioc._dd = mem(sDown.data(), sDown.size());
        }
        if (code != c_codePut) {
            ioc._cu = mem(&r.ucb, cbRoomC);
            ioc._du = mem(room.data(), room.size());
        }
        r.err = ioctl(code, &ioc);
        if (r.err == 0 && code != c_codePut)
            r.data.assign(room.data(), size_t(ioc._du._pchLimDat - ioc._du._pchBase));
        return r;
    }

    // Puts a wait for a service request (over after 300 ms), then issues the
    // get of its answer without waiting for it: the get is held.
    qvwin32::PendingIoctl* beginHeldWaitGet(KivControlBuf* pucb, KivIoc* pioc) {
        EXPECT_EQ(0u, call(c_codePut, mkWait(Time(0, 300000000), E_SRQI, E_SRQI)).err);
        *pioc = KivIoc{};
        pioc->_cu = mem(pucb, sizeof *pucb);
        qvwin32::PendingIoctl* pp =
            qvwin32::beginDeviceIoControl(_h, c_codeGet, pioc, sizeof *pioc, pioc, sizeof *pioc);
        EXPECT_FALSE(qvwin32::isDone(pp));
        return pp;
    }

    bool dbgHas(const char* sz) { return qvsim::ktest::dbgText().find(sz) != std::string::npos; }

    HANDLE _h = INVALID_HANDLE_VALUE;
};

TEST_F(Ioctl, ArgumentBlockChecks) {
    const char* szSig = gcoProto().szProto();
    KivIoc a{};
    a._dd = mem(szSig, strlen(szSig) + 1);
    KivIoc b = a;
    // The same block as a 32-bit caller lays it out, below 4 GiB.
    auto* pu32 = static_cast<uint32_t*>(qvsim::allocLow(4096));
    char* pchSig32 = reinterpret_cast<char*>(pu32 + 16);
    strcpy(pchSig32, szSig);
    memset(pu32, 0, 48);
    pu32[3] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pchSig32 + strlen(szSig) + 1));
    pu32[4] = pu32[3];
    pu32[5] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pchSig32));
    char mpb64[64] = {};
    struct Case {
        const char* what;
        DWORD code;
        void* pvIn;
        DWORD cbIn;
        void* pvOut;
        DWORD cbOut;
        DWORD err;
    } cases[] = {
        {"96/96", c_codeProchk, &a, 96, &a, 96, 0},
        {"48/48", c_codeProchk, pu32, 48, pu32, 48, 0},
        {"96/48", c_codeProchk, &a, 96, &a, 48, ERROR_FILE_NOT_FOUND},
        {"64/64", c_codeProchk, mpb64, 64, mpb64, 64, ERROR_FILE_NOT_FOUND},
        {"two buffers", c_codeProchk, &a, 96, &b, 96, ERROR_FILE_NOT_FOUND},
        {"no block", c_codeProchk, nullptr, 96, nullptr, 96, ERROR_FILE_NOT_FOUND},
        {"unknown code", 0x222013, &a, 96, &a, 96, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        if (sizeof(void*) == 4 && c.cbIn == 96 && c.pvIn == &a)
            continue;  // a 96-byte KivIoc needs 64 bits
        EXPECT_EQ(c.err, ioctl(c.code, c.pvIn, c.cbIn, c.pvOut, c.cbOut)) << c.what;
    }
    EXPECT_TRUE(dbgHas("vgpib0: ioctl argument error, expected size=96"));
    qvsim::freeLow(pu32, 4096);
}

TEST_F(Ioctl, ProtocolTexts) {
    std::string sig = gcoProto().szProto();
    std::string prefix = sig.substr(0, 10);
    std::string longer = sig + "x";
    std::string over(2049, 'a');
    over.replace(0, sig.size(), sig);
    over.back() = '\0';
    struct Case {
        const char* what;
        const char* pch;
        size_t cb;
        DWORD err;
    } cases[] = {
        {"prefix", prefix.c_str(), prefix.size() + 1, 0},
        {"equal", sig.c_str(), sig.size() + 1, 0},
        {"longer", longer.c_str(), longer.size() + 1, ERROR_NO_SYSTEM_RESOURCES},
        {"no NUL", sig.c_str(), sig.size(), ERROR_NO_SYSTEM_RESOURCES},
        {"over 2048", over.c_str(), over.size(), ERROR_NO_SYSTEM_RESOURCES},
        {"empty", sig.c_str(), 0, ERROR_NO_SYSTEM_RESOURCES},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.err, prochk(c.pch, c.cb)) << c.what;
    EXPECT_TRUE(dbgHas("vgpib0: copyOut failed\n"));
    EXPECT_TRUE(dbgHas("vgpib0: protocol error\n"));
}

TEST_F(Ioctl, SpansAndMessageLimits) {
    std::string big(0x10000, 'x');
    strcpy(big.data(), gcoProto().szProto());
    // A protocol text of 0xFFFF bytes maps, but does not fit the text buffer;
    // one of 0x10000 does not map.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES), prochk(big.data(), 0xFFFF));
    EXPECT_TRUE(dbgHas("copyOut failed"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES), prochk(big.data(), 0x10000));
    EXPECT_TRUE(dbgHas("can't map data down (span, 65536)"));

    // Data beyond the message's 512 bytes, controls of the wrong size: the
    // request fails, and no channel buffer is lost.
    GpibWait w = mkWait(Time(), 0);
    alignas(8) char mpchOver[160] = {};
    memcpy(mpchOver, &w, sizeof w);
    reinterpret_cast<QVdepKiv100::KivControlStruct*>(mpchOver)->_size = 129;
    alignas(8) char mpchShort[16] = {};
    memcpy(mpchShort, &w, sizeof mpchShort);
    reinterpret_cast<QVdepKiv100::KivControlStruct*>(mpchShort)->_size = 16;
    struct Case {
        const char* what;
        const KivControl* puc;
        size_t cbControl;
        size_t cbData;
    } cases[] = {
        {"data 0xFFFF", &w, 0, 0xFFFF},
        {"data 513", &w, 0, 513},
        {"control 4", &w, 4, 0},
        {"size not the span", &w, 16, 0},
        {"control 129", reinterpret_cast<const KivControl*>(mpchOver), 129, 0},
        {"shorter than its type", reinterpret_cast<const KivControl*>(mpchShort), 16, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE),
                  call(c_codeXch, *c.puc, std::string(c.cbData, 'd'), 136, 512, c.cbControl).err)
            << c.what;
    }
    for (int i = 0; i < 6; ++i) {
        Result r = call(c_codeXch, w);
        ASSERT_EQ(0u, r.err);
        EXPECT_EQ(GpibResp::c_eType, r.ucb._eType);
    }
}

TEST_F(Ioctl, BlockOfA32BitCaller) {
    // Block and buffers at 2 GiB or more and below 4 GiB, as a large-address
    // -aware 32-bit caller may have them: their addresses are negative as
    // 32-bit numbers and must stay user addresses when widened. The block's
    // unused values include another negative one.
    char* pch =
        static_cast<char*>(mmap(reinterpret_cast<void*>(uintptr_t(0x9A000000u)), 8192, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
    // Where that range is taken (a sanitizer's shadow), any memory below
    // 4 GiB still shows the layout.
    bool fHigh = pch != MAP_FAILED;
    if (!fHigh)
        pch = static_cast<char*>(qvsim::allocLow(8192));
    auto* pu = reinterpret_cast<uint32_t*>(pch);
    GpibWait w = mkWait(Time(), 0);
    memcpy(pch + 256, &w, sizeof w);
    char* pchCu = pch + 1024;
    char* pchDu = pch + 2048;
    auto lo = [](const char* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    uint32_t mpu[12] = {
        lo(pch + 256 + sizeof w),
        0x80000000u,
        lo(pch + 256),  // control down
        0,
        0xFFFFFFF0u,
        0,  // no data down
        lo(pchCu + 136),
        lo(pchCu + 136),
        lo(pchCu),  // control up
        lo(pchDu + 512),
        lo(pchDu + 512),
        lo(pchDu),  // data up
    };
    memcpy(pu, mpu, sizeof mpu);
    EXPECT_EQ(0u, ioctl(c_codeXch, pu, 48, pu, 48));
    auto* puc = reinterpret_cast<QVdepKiv100::KivControlStruct*>(pchCu);
    EXPECT_EQ(GpibResp::c_eType, puc->_eType);
    for (int i = 0; i < 12; ++i) {
        uint32_t uWant = mpu[i];
        if (i == 7)
            uWant = lo(pchCu) + puc->_size;  // control up: its size
        if (i == 10)
            uWant = lo(pchDu);  // data up: nothing
        EXPECT_EQ(uWant, pu[i]) << i;
    }
    if (fHigh)
        munmap(pch, 8192);
    else
        qvsim::freeLow(pch, 8192);
}

// An answer buffer the caller may only read is refused when the exchange
// maps it (for writing), before anything reaches the card: the request
// fails, and the channel goes on serving.
TEST_F(Ioctl, ReadOnlyAnswerBufferFailsCleanly) {
    const size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* pchRo = static_cast<char*>(mmap(nullptr, cbPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(pchRo));
    GpibWait w = mkWait(Time(), 0);
    KivControlBuf ucb;
    std::string room(512, '\0');
    struct Case {
        const char* what;
        bool fCuRo, fDuRo;
        const char* dbg;
    } cases[] = {
        {"control up", true, false, "can't map control up (MmProbeAndLockPages"},
        {"data up", false, true, "can't map data up (MmProbeAndLockPages"},
    };
    for (const Case& c : cases) {
        qvsim::ktest::clearDbgLog();
        KivIoc ioc{};
        ioc._cd = mem(&w, w._size);
        ioc._cu = c.fCuRo ? mem(pchRo, 136) : mem(&ucb, 136);
        ioc._du = c.fDuRo ? mem(pchRo, 512) : mem(room.data(), room.size());
        EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES), ioctl(c_codeXch, &ioc)) << c.what;
        EXPECT_TRUE(dbgHas(c.dbg)) << c.what << ": " << qvsim::ktest::dbgText();
        Result r = call(c_codeXch, w);
        ASSERT_EQ(0u, r.err) << c.what;
        EXPECT_EQ(GpibResp::c_eType, r.ucb._eType) << c.what;
    }
    EXPECT_EQ(0u, qvsim::ktest::mdlOutstanding());
    munmap(pchRo, cbPage);
}

// ------------------------------------------------------------------ run time

TEST_F(Ioctl, HeldGetCompletedByTheInterruptsDeferredCall) {
    qvhw::Instrument& dev = instrument(0);
    ASSERT_EQ(0u, call(c_codeXch, GpibIfc().ti(Time(0, 100000))).err);
    // The second time the program reuses its block while the get is held:
    // the limits written back still belong to the buffers the answer went to.
    for (bool fChange : {false, true}) {
        SCOPED_TRACE(fChange ? "block changed while held" : "block as given");
        ASSERT_EQ(0u, call(c_codePut, mkWait(Time(10, 0), E_SRQI, E_SRQI)).err);
        KivControlBuf ucb;
        char room[512];
        KivIoc ioc{};
        ioc._cu = mem(&ucb, sizeof ucb);
        ioc._du = mem(room, sizeof room);
        qvwin32::PendingIoctl* pp =
            qvwin32::beginDeviceIoControl(_h, c_codeGet, &ioc, sizeof ioc, &ioc, sizeof ioc);
        ASSERT_FALSE(qvwin32::isDone(pp));
        if (fChange) {
            ioc._cu._pchBase = nullptr;
            ioc._du._pchBase = room + 100;
        }
        qvsim::ktest::clearDbgLog();
        dev.requestService(0x41);
        DWORD cb = 0;
        ASSERT_TRUE(qvwin32::finishDeviceIoControl(pp, &cb));
        EXPECT_EQ(GpibResp::c_eType, ucb._eType);
        EXPECT_EQ(E_OK, pGpibResp(&ucb)->eErr());
        EXPECT_TRUE(pGpibResp(&ucb)->fStat() & E_SRQI);
        EXPECT_EQ(reinterpret_cast<char*>(&ucb) + ucb._size, ioc._cu._pchLimDat);
        EXPECT_EQ(room, ioc._du._pchLimDat);
        EXPECT_TRUE(dbgHas("vgpib0: intr() done=1"));
        EXPECT_TRUE(dbgHas("vgpib0: dpcForIsr"));
        clearService(dev);
    }
}

TEST_F(Ioctl, PutWaitsForAFreeBuffer) {
    qvhw::Instrument& dev = instrument(0);
    ASSERT_EQ(0u, call(c_codeXch, GpibIfc().ti(Time(0, 100000))).err);
    GpibWait w = mkWait(Time(30, 0), E_SRQI);
    KivIoc ioc{};
    ioc._cd = mem(&w, sizeof w);
    qvwin32::PendingIoctl* pp = nullptr;
    int cPut = 0;
    for (; cPut < 12; ++cPut) {
        pp = qvwin32::beginDeviceIoControl(_h, c_codePut, &ioc, sizeof ioc, &ioc, sizeof ioc);
        if (!qvwin32::isDone(pp))
            break;
        ASSERT_TRUE(qvwin32::finishDeviceIoControl(pp, nullptr));
        pp = nullptr;
    }
    ASSERT_NE(nullptr, pp) << "every put was taken at once";
    EXPECT_GE(cPut, 4);
    // The service request answers the waits; their buffers come free.
    dev.requestService(0x41);
    ASSERT_TRUE(qvwin32::finishDeviceIoControl(pp, nullptr));
    for (int i = 0; i <= cPut; ++i) {
        Result r = call(c_codeGet, w);
        ASSERT_EQ(0u, r.err) << i;
        EXPECT_EQ(E_OK, pGpibResp(&r.ucb)->eErr()) << i;
    }
    clearService(dev);
}

TEST_F(Ioctl, AnswersLargerThanTheRoom) {
    qvhw::Instrument& dev = instrument(0);
    // A control room smaller than the answer's control.
    EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE), call(c_codeXch, mkWait(Time(), 0), "", 16).err);
    // A data room smaller than the answer's data.
    ASSERT_EQ(0u, call(c_codeXch, GpibIfc().ti(Time(0, 100000))).err);
    ASSERT_EQ(0u, call(c_codeXch, mkCmd(1, true), listenFrom(1)).err);
    dev.queueOutput("0123456789");
    EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE), call(c_codeXch, mkRd(512), "", 136, 4).err);
    // The channel goes on.
    Result r = call(c_codeXch, mkWait(Time(), 0));
    EXPECT_EQ(0u, r.err);
    EXPECT_EQ(GpibResp::c_eType, r.ucb._eType);
    dev.clearOutput();
}

TEST_F(Ioctl, CancelAHeldGet) {
    KivControlBuf ucb;
    KivIoc ioc{};
    ioc._cu = mem(&ucb, sizeof ucb);
    qvwin32::PendingIoctl* pp =
        qvwin32::beginDeviceIoControl(_h, c_codeGet, &ioc, sizeof ioc, &ioc, sizeof ioc);
    ASSERT_FALSE(qvwin32::isDone(pp));
    // One request at a time on a channel.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ioctl(c_codeGet, &ioc));
    EXPECT_FALSE(qvwin32::isDone(pp));
    EXPECT_TRUE(qvwin32::cancelIoctl(pp));
    EXPECT_FALSE(qvwin32::finishDeviceIoControl(pp, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), GetLastError());
    EXPECT_TRUE(dbgHas("completed=1"));
    // The next request starts from the idle state.
    Result r = call(c_codeXch, mkWait(Time(), 0));
    EXPECT_EQ(0u, r.err);
    EXPECT_EQ(E_OK, pGpibResp(&r.ucb)->eErr());
}

// A cancel "from another processor" at the end of a locked section: after a
// timer tick finished the held get but before its deferred call ran (the
// cancel routine ends it as cancelled, the deferred call finds nothing), and
// after the deferred call took it (too late: it completes normally).
TEST_F(Ioctl, CancelRacingCompletion) {
    qvhw::Instrument& dev = instrument(0);
    ASSERT_EQ(0u, call(c_codeXch, GpibIfc().ti(Time(0, 100000))).err);
    struct Case {
        const char* szAfter;  // among the last debug lines before the cancel
        bool fSrq;            // answered by the interrupt, else by a tick
        bool fCancelled;
    } cases[] = {{"333] state(2 -> 3)", false, true}, {"dpcForIsr", true, false}};
    for (const Case& c : cases) {
        KivControlBuf ucb;
        KivIoc ioc;
        qvwin32::PendingIoctl* pp = beginHeldWaitGet(&ucb, &ioc);
        bool fFired = false;
        bool fCancelRan = false;
        qvsim::ktest::setHook(qvsim::ktest::Hook::SyncEnd, [&](const qvsim::ktest::HookEvent&) {
            const auto& log = qvsim::ktest::dbgLog();
            bool fSeen = false;
            for (size_t i = log.size() > 3 ? log.size() - 3 : 0; i < log.size(); ++i)
                fSeen |= log[i].find(c.szAfter) != std::string::npos;
            if (fFired || !fSeen)
                return;
            fFired = true;
            fCancelRan = qvwin32::cancelIoctl(pp);
        });
        if (c.fSrq)
            dev.requestService(0x41);
        BOOL f = qvwin32::finishDeviceIoControl(pp, nullptr);
        DWORD err = GetLastError();
        qvsim::ktest::clearHooks();
        EXPECT_TRUE(fFired) << c.szAfter;
        EXPECT_EQ(c.fCancelled, fCancelRan) << c.szAfter;
        EXPECT_EQ(!c.fCancelled, f != FALSE) << c.szAfter;
        if (c.fCancelled)
            EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), err);
        else
            EXPECT_EQ(GpibResp::c_eType, ucb._eType);
        clearService(dev);
        // The channel takes the next request.
        EXPECT_EQ(0u, call(c_codeXch, mkWait(Time(), 0)).err);
    }
    qvsim::ktest::StopRecord sr;
    EXPECT_FALSE(qvsim::ktest::lastStop(&sr));
}

// A cancel that has taken the cancel routine, while on another processor
// the deferred call of a timer tick that finished the held get runs before
// the routine is called: the deferred call leaves the request to the
// routine, which ends it once, as cancelled.
TEST_F(Ioctl, CancelTakenWhileTheDeferredCallRunsElsewhere) {
    KivControlBuf ucb;
    KivIoc ioc;
    qvwin32::PendingIoctl* pp = beginHeldWaitGet(&ucb, &ioc);
    int cCompletions = 0;
    bool fFired = false, fCancelRan = false, fDpcRan = false;
    qvsim::ktest::setHook(qvsim::ktest::Hook::CompleteRequest,
                          [&](const qvsim::ktest::HookEvent&) { ++cCompletions; });
    qvsim::ktest::setHook(qvsim::ktest::Hook::CancelTaken,
                          [&](const qvsim::ktest::HookEvent&) { fDpcRan = qvsim::ktest::runDpcElsewhere(); });
    // After the tick's locked section that finished the get, with its
    // deferred call queued: cancel.
    qvsim::ktest::setHook(qvsim::ktest::Hook::SyncEnd, [&](const qvsim::ktest::HookEvent&) {
        if (fFired || qvsim::ktest::dbgText().find("333] state(2 -> 3)") == std::string::npos)
            return;
        fFired = true;
        fCancelRan = qvwin32::cancelIoctl(pp);
    });
    BOOL f = qvwin32::finishDeviceIoControl(pp, nullptr);
    DWORD err = GetLastError();
    qvsim::ktest::clearHooks();
    EXPECT_TRUE(fFired);
    EXPECT_TRUE(fDpcRan);
    EXPECT_TRUE(fCancelRan);
    EXPECT_FALSE(f);
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), err);
    EXPECT_EQ(1, cCompletions);
    // The channel takes the next request.
    EXPECT_EQ(0u, call(c_codeXch, mkWait(Time(), 0)).err);
    qvsim::ktest::StopRecord sr;
    EXPECT_FALSE(qvsim::ktest::lastStop(&sr));
}

// A cancel that came before the start set the cancel routine: the flag is
// set and no routine was there to call. The start ends the request at once.
TEST_F(Ioctl, CancelledBeforeItsCancelRoutineWasSet) {
    bool fFired = false;
    qvsim::ktest::setHook(qvsim::ktest::Hook::SetCancelRoutine, [&](const qvsim::ktest::HookEvent& e) {
        if (fFired || e.routine == nullptr)
            return;
        fFired = true;
        e.irp->Cancel = TRUE;
    });
    Result r = call(c_codeXch, mkWait(Time(), 0));
    qvsim::ktest::clearHooks();
    EXPECT_TRUE(fFired);
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), r.err);
    // Nothing went down; the channel goes on.
    r = call(c_codeXch, mkWait(Time(), 0));
    EXPECT_EQ(0u, r.err);
    EXPECT_EQ(GpibResp::c_eType, r.ucb._eType);
    qvsim::ktest::StopRecord sr;
    EXPECT_FALSE(qvsim::ktest::lastStop(&sr));
}

}  // namespace
}  // namespace drvtest
