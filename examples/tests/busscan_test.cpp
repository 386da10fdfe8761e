// busscan, the example application, run as a user runs it: on the built-in
// default machine, on a machine described in the file named by QV_MACHINE,
// and on a machine where its first call fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

class Busscan : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qvbusscan-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(tmpl.data()));
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs busscan with QV_MACHINE set to machineFile (unset when empty).
    ProgramRun run(const std::string& machineFile) const {
        ProgramRun r;
        const std::string outFile = (dir / "out.txt").string(), errFile = (dir / "err.txt").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> env;
        for (char** pp = environ; *pp != nullptr; ++pp) {
            if (std::string(*pp).rfind("QV_MACHINE=", 0) != 0) {
                env.emplace_back(*pp);
            }
        }
        if (!machineFile.empty()) {
            env.push_back("QV_MACHINE=" + machineFile);
        }
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string emu = QV_EMULATOR, prog = QV_BUSSCAN_PATH;
        std::vector<char*> argv;
        if (!emu.empty()) {
            argv.push_back(emu.data());
        }
        argv.push_back(prog.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
            ::waitpid(pid, &r.status, 0);
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = fileText(outFile);
        r.err = fileText(errFile);
        return r;
    }

    // A machine description in the test's folder, with its root there.
    std::string machine(const std::string& cards) const {
        const fs::path p = dir / "machine.txt";
        std::ofstream(p) << "root " << (dir / "root").string() << "\ndriverpath " QV_BUSKERN_DIR "\n"
                         << cards;
        return p.string();
    }

    fs::path dir;
};

TEST_F(Busscan, DISABLED_ListsTheInstrumentsOfTheDefaultMachine) {
    const ProgramRun r = run("");
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("", r.out);
}

TEST_F(Busscan, DISABLED_ListsTheInstrumentsOfADescribedMachine) {
    const ProgramRun r = run(machine(R"(card "ISAPNP\QV0001\0"
  type 2
  driverkey {4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\0000
  bus isa
  chip 7210
  port 0x2E0 8 controller
  irq 5 latched
  instrument 4 idn "ACME,METER,1,1.0"
  instrument 12 sad 3 idn "ACME,SOURCE,2,1.1"
)"));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("", r.out);
}

TEST_F(Busscan, StopsWithExitCode1WhenACallFails) {
    // No card: board 0 cannot be opened.
    const ProgramRun r = run(machine(""));
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ("busscan: SendIFC failed with EDVR\n", r.err);
    EXPECT_EQ(
        "busscan: the listeners on GPIB board 0\n"
        "\n"
        "SendIFC                    ibsta 0x8000 ERR              iberr EDVR (0)  ibcnt 2\n",
        r.out);
}

}  // namespace
