// The main function of every test program: GoogleTest's, with a guard
// against a quiet end. A program that calls exit (or quick_exit) while its
// tests run would otherwise end with whatever status the caller chose,
// often 0, before the framework prints its summary, and the test runner
// would count the tests that never ran as passed. The guard turns such an
// end into a failure: a message naming the running test on the error
// stream and the status kEndedDuringTheTests.
//
// A child process that a test forks (a death test, a scenario of its own)
// ends as it likes: the guard acts only in the process that runs the tests,
// and a death test's child started afresh (the "threadsafe" style) is told
// by its flag.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

constexpr int kEndedDuringTheTests = 70;

pid_t g_pidGuarded = 0;

void onEarlyExit() {
    if (g_pidGuarded == 0 || ::getpid() != g_pidGuarded)
        return;
    const ::testing::TestInfo* pti = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fflush(stdout);
    if (pti != nullptr)
        std::fprintf(stderr, "qvtest: the program ended during %s.%s, before the test summary\n",
                     pti->test_suite_name(), pti->name());
    else
        std::fprintf(stderr, "qvtest: the program ended before the test summary\n");
    std::fflush(stderr);
    ::_exit(kEndedDuringTheTests);
}

bool isDeathTestChild(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool fChild = isDeathTestChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!fChild) {
        g_pidGuarded = ::getpid();
        std::atexit(onEarlyExit);
        std::at_quick_exit(onEarlyExit);
    }
    const int r = RUN_ALL_TESTS();
    g_pidGuarded = 0;
    return r;
}
