// A test program with the guarded main whose tests end in every way a test
// process can end; test_main_test runs it, one test at a time.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "fresh_process.h"
#include "machine.h"
#include "qvassert.h"
#include "wdmapi.h"

namespace {

TEST(Probe, Passes) { SUCCEED(); }

TEST(Probe, CallsExitWithZero) { std::exit(0); }

TEST(Probe, CallsQuickExitWithZero) { std::quick_exit(0); }

// Children that a test forks end as they like.
TEST(Probe, ChildrenEndAsTheyLike) {
    EXPECT_EXIT(std::exit(5), ::testing::ExitedWithCode(5), "");
    const pid_t pid = ::fork();
    ASSERT_NE(-1, pid);
    if (pid == 0)
        std::exit(0);
    int st = -1;
    ASSERT_EQ(pid, ::waitpid(pid, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST(Probe, RunsAScenarioThatCallsExit) {
    qvtest::inFreshProcess([] { std::exit(0); });
}

TEST(Probe, StopsTheSystem) {
    qvsim::rebootMachine(qvsim::MachineDesc{});
    KeBugCheckEx(0x2A0001, 1, 2, 3, 4);
}

TEST(Probe, WaitsForWhatNeverComes) {
    qvsim::rebootMachine(qvsim::MachineDesc{});
    qvsim::machine().waitUntil([] { return false; }, "a probe's wait");
}

TEST(Probe, FailsAnAssertion) { QV_ASSERT_AT(sizeof(int) == 0, "probe", 7); }

}  // namespace
