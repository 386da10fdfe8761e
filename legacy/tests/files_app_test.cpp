// The legacy library's file transfers in a program of its own, run in a
// folder of its own on the default machine: a file the program wrote with
// its own file calls goes out by its relative name, and the answer lands
// beside it, where it stays after the program (and its machine) ended.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

TEST(FilesApp, RelativeFileNamesAreInTheProgramsCurrentFolder) {
    std::string dir = (fs::temp_directory_path() / "qvtest-files-app-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(dir.data()));
    const fs::path cwd = fs::path(dir) / "work";
    fs::create_directories(cwd);
    const qvtest::ProgramRun r =
        qvtest::runProgram(QV_EMULATOR, {QV_FILES_APP_PATH}, dir, "", false, cwd.string());
    EXPECT_TRUE(r.exitedWith(0)) << "wait status " << r.status << "\n" << r.out << r.err;
    EXPECT_EQ("TvInit 0\nTvOutFile 0\nTvEntFile 0\n", r.out);
    // The query went out with the terminator; the instrument at 1 answered.
    EXPECT_EQ("*IDN?", qvtest::fileText(cwd / "q.txt"));
    EXPECT_EQ("VARNOK,DMM-6500,100001,1.02\n", qvtest::fileText(cwd / "ans.bin"));
    fs::remove_all(dir);
}

}  // namespace
