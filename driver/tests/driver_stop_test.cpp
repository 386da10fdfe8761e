// The assertion stop: stop code 0x2A0001 with the source file name packed
// into the first three parameters and the line in the fourth; the portable
// libraries' assertions reach it through the installed handler.
#include <csetjmp>

#include <gtest/gtest.h>

#include "ktest.h"
#include "machine.h"
#include "qvassert.h"
#include "wmdriver.h"

namespace {

TEST(DriverStop, FileNamePacking) {
    struct Case {
        const char* szFile;
        ULONG_PTR p1, p2, p3;
    } cases[] = {
        {"gkiv_c", 0x676B6976, 0x5F630000, 0},
        {"wm_chan", 0x776D5F63, 0x68616E00, 0},
        {"abcdefghijklmnop", 0x61626364, 0x65666768, 0x696A6B6C},  // cut after 12
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        ULONG_PTR mpu[4];
        wmBugCheckParams(c.szFile, 1234, mpu);
        EXPECT_EQ(c.p1, mpu[0]) << c.szFile;
        EXPECT_EQ(c.p2, mpu[1]) << c.szFile;
        EXPECT_EQ(c.p3, mpu[2]) << c.szFile;
        EXPECT_EQ(1234u, mpu[3]) << c.szFile;
    }
}

std::jmp_buf g_jb;
[[noreturn]] void onStop(const qvsim::ktest::StopRecord&) { std::longjmp(g_jb, 1); }

TEST(DriverStop, PortableAssertionStopsTheSystem) {
    qvsim::rebootMachine(qvsim::MachineDesc{});
    auto pfnOld = qvsim::ktest::setStopHandler(onStop);
    auto pfnAssert = QVdepHivro100::assertHandler();
    wmInstallAssertHandler();
    if (setjmp(g_jb) == 0)
        QV_ASSERT_AT(pfnOld == nullptr && false, "gkiv_c", 79);
    QVdepHivro100::setAssertHandler(pfnAssert);
    qvsim::ktest::setStopHandler(pfnOld);
    qvsim::ktest::StopRecord sr;
    ASSERT_TRUE(qvsim::ktest::lastStop(&sr));
    EXPECT_EQ(0x2A0001u, sr.code);
    EXPECT_EQ(0x676B6976u, sr.param[0]);
    EXPECT_EQ(0x5F630000u, sr.param[1]);
    EXPECT_EQ(0u, sr.param[2]);
    EXPECT_EQ(79u, sr.param[3]);
    qvsim::shutdownMachine();
}

}  // namespace
