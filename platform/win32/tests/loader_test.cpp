// The loader gives a library its entry notifications in Windows' order:
// static constructors, DLL_PROCESS_ATTACH ... DLL_PROCESS_DETACH, static
// destructors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine.h"
#include "win32sim.h"

namespace {
// Holds, in order, every event the probe library reports through dllProbeRecord.
std::vector<std::string> gEvents;
}

// Both are extern "C" with the names the probe declares, so the library binds to these definitions
// in the test program.
extern "C" void dllProbeRecord(const char* szEvent) { gEvents.push_back(szEvent); }
extern "C" {
// When nonzero, the probe's DLL_PROCESS_ATTACH returns FALSE.
int dllProbeRefuseAttach = 0;
}

namespace {

using Events = std::vector<std::string>;

TEST(Loader, ConstructorsBeforeAttachDestructorsAfterDetach) {
    gEvents.clear();
    dllProbeRefuseAttach = 0;
    // The probe appends QVPROBE's value to "attach ", which gives "attach here".
    qvsim::machine().setEnv("QVPROBE", std::string("here"));
    HMODULE h = qvwin32::loadLibrary(QV_DLLPROBE_PATH);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ((Events{"ctor", "attach here"}), gEvents);

    // A second load only counts a reference.
    HMODULE h2 = qvwin32::loadLibrary(QV_DLLPROBE_PATH);
    EXPECT_EQ(h, h2);
    EXPECT_TRUE(qvwin32::freeLibrary(h2));
    EXPECT_EQ((Events{"ctor", "attach here"}), gEvents);

    EXPECT_TRUE(qvwin32::freeLibrary(h));
    EXPECT_EQ((Events{"ctor", "attach here", "detach", "dtor"}), gEvents);

    EXPECT_FALSE(qvwin32::freeLibrary(h));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(Loader, RefusedAttachUnloadsTheLibrary) {
    gEvents.clear();
    dllProbeRefuseAttach = 1;
    // With QVPROBE unset, the probe's buffer stays empty, so the event is "attach ". A refused
    // attach still brings detach and the destructors.
    qvsim::machine().setEnv("QVPROBE", std::nullopt);
    EXPECT_EQ(nullptr, qvwin32::loadLibrary(QV_DLLPROBE_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DLL_INIT_FAILED), GetLastError());
    EXPECT_EQ((Events{"ctor", "attach ", "detach", "dtor"}), gEvents);
    // Reset so later loads in this process attach normally.
    dllProbeRefuseAttach = 0;
}

TEST(Loader, MissingLibrary) {
    EXPECT_EQ(nullptr, qvwin32::loadLibrary("/nonexistent/libnothing.so"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

}  // namespace
