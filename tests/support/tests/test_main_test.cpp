// The guarded main of the test programs: a program that ends while its tests
// run ends with a failing status and says so, and so does every stop of the
// simulated PC; children that tests fork, and death tests, end as they like.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using ProbeRun = qvtest::ProgramRun;

// Runs the probe with its arguments, standard output and error into files.
ProbeRun runProbe(const std::vector<std::string>& args) {
    std::string dir = (fs::temp_directory_path() / "qvtest-main-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr)
        return {};
    std::vector<std::string> words{QV_PROBE_PATH};
    words.insert(words.end(), args.begin(), args.end());
    ProbeRun r = qvtest::runProgram(QV_EMULATOR, words, dir);
    fs::remove_all(dir);
    return r;
}

bool endedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(TestMain, AProgramThatEndsDuringItsTestsFailsAndSaysSo) {
    struct Case {
        const char* test;
        const char* message;  // on the error stream
    } cases[] = {
        {"CallsExitWithZero",
         "qvtest: the program ended during Probe.CallsExitWithZero, before the test summary\n"},
        {"CallsQuickExitWithZero",
         "qvtest: the program ended during Probe.CallsQuickExitWithZero, before the test summary\n"},
        {"StopsTheSystem", "*** STOP: 0x002A0001 (0x1, 0x2, 0x3, 0x4)\n"},
        {"WaitsForWhatNeverComes", "qvsim: FATAL: "},
        {"FailsAnAssertion", "assertion failed: sizeof(int) == 0 (probe 7)\n"},
    };
    for (const Case& c : cases) {
        const ProbeRun r = runProbe({std::string("--gtest_filter=Probe.") + c.test});
        EXPECT_FALSE(endedWithZero(r.status)) << c.test << ": wait status " << r.status;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.test << ": " << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("[  PASSED  ]")) << c.test;
    }
}

// A scenario in a process of its own (qvtest::inFreshProcess) that ends
// early fails its test.
TEST(TestMain, AScenarioThatEndsEarlyFailsItsTest) {
    const ProbeRun r = runProbe({"--gtest_filter=Probe.RunsAScenarioThatCallsExit"});
    EXPECT_FALSE(endedWithZero(r.status)) << "wait status " << r.status;
    EXPECT_NE(std::string::npos, r.err.find("qvtest: the scenario's process ended before the scenario did\n"))
        << r.err;
    EXPECT_NE(std::string::npos, r.out.find("[  FAILED  ] Probe.RunsAScenarioThatCallsExit")) << r.out;
}

// A threadsafe death test starts its program afresh with the system's own
// exec, which no emulator sees: in a tree whose programs run under one (the
// 32-bit tree, under qemu-i386) the kernel would have to run the program
// itself, which a kernel without 32-bit support refuses. That row runs in
// the other trees only.
TEST(TestMain, APassingProgramAndItsChildrenEndNormally) {
    std::vector<const char*> styles{"fast"};
    if (std::string(QV_EMULATOR).empty())
        styles.push_back("threadsafe");
    else
        std::printf(
            "note: the \"threadsafe\" row is left out: its death test re-executes the probe directly, "
            "not under %s, and a kernel without 32-bit support cannot run it; the native and sanitizer "
            "trees run that row\n",
            QV_EMULATOR);
    for (const char* style : styles) {
        const ProbeRun r = runProbe({"--gtest_filter=Probe.Passes:Probe.ChildrenEndAsTheyLike",
                                     std::string("--gtest_death_test_style=") + style});
        EXPECT_TRUE(endedWithZero(r.status)) << style << ": wait status " << r.status << "\n"
                                             << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find("[  PASSED  ] 2 tests.")) << style << "\n" << r.out;
        EXPECT_EQ(std::string::npos, r.err.find("qvtest:")) << style << "\n" << r.err;
    }
}

}  // namespace
