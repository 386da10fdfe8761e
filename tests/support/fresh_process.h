// Runs a test scenario in a child process of its own, where no library has
// been loaded yet and the simulated machine boots anew: the way to test what
// happens while a library loads, or at its next load.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

namespace qvtest {

// The child ends with _exit once the scenario has run; one that ends
// earlier, by exit or quick_exit inside the scenario, fails.
[[noreturn]] inline void scenarioEndedEarly() {
    std::fflush(stdout);
    std::fprintf(stderr, "qvtest: the scenario's process ended before the scenario did\n");
    std::fflush(stderr);
    ::_exit(70);
}

// The child's failures fail the test.
inline void inFreshProcess(const std::function<void()>& fn) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        std::atexit(scenarioEndedEarly);
        std::at_quick_exit(scenarioEndedEarly);
        fn();
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << "the scenario failed in its own process (wait status " << st << ")";
}

}  // namespace qvtest
