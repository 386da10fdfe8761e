// busscan, the example application, run as a user runs it: on the built-in
// default machine, on a machine described in the file named by QV_MACHINE,
// and on a machine where its first call fails.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using qvtest::fileText;
using qvtest::ProgramRun;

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
    // With oneFile, standard error goes to the same file as standard output
    // (as "> file 2>&1" does) and r.out holds both.
    ProgramRun run(const std::string& machineFile, bool oneFile = false) const {
        return qvtest::runProgram(QV_EMULATOR, {QV_BUSSCAN_PATH}, dir.string(), machineFile, oneFile);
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

TEST_F(Busscan, ListsTheInstrumentsOfTheDefaultMachine) {
    const ProgramRun r = run("");
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ("", r.err);
    // clang-format off
    EXPECT_EQ(
              "busscan: the listeners on GPIB board 0\n"
              "\n"
              "SendIFC                    ibsta 0x0130 CMPL CIC ATN     iberr -  ibcnt 2\n"
              "FindLstn                   ibsta 0x0030 CIC ATN          iberr -  ibcnt 3\n"
              "  3 listeners: 1; 2; 3, secondary 1\n"
              "\n"
              "instrument at 1\n"
              "ibdev(0, 1, 0x00)          ibsta 0x0100 CMPL             iberr -  ibcnt 3\n"
              "ibwrt(\"*IDN?\\n\")           ibsta 0x0100 CMPL             iberr -  ibcnt 6\n"
              "ibrd                       ibsta 0x2100 END CMPL         iberr -  ibcnt 28\n"
              "  identification: VARNOK,DMM-6500,100001,1.02\n"
              "ibrsp                      ibsta 0x0100 CMPL             iberr -  ibcnt 28\n"
              "  status byte: 0x00\n"
              "ibonl(ud, 0)               ibsta 0x0000                  iberr -  ibcnt 28\n"
              "\n"
              "instrument at 2\n"
              "ibdev(0, 2, 0x00)          ibsta 0x0100 CMPL             iberr -  ibcnt 28\n"
              "ibwrt(\"*IDN?\\n\")           ibsta 0x0100 CMPL             iberr -  ibcnt 6\n"
              "ibrd                       ibsta 0x2100 END CMPL         iberr -  ibcnt 30\n"
              "  identification: VARNOK,SCOPE-2024,200002,3.10\n"
              "ibrsp                      ibsta 0x0100 CMPL             iberr -  ibcnt 30\n"
              "  status byte: 0x00\n"
              "ibonl(ud, 0)               ibsta 0x0000                  iberr -  ibcnt 30\n"
              "\n"
              "instrument at 3, secondary 1\n"
              "ibdev(0, 3, 0x61)          ibsta 0x0100 CMPL             iberr -  ibcnt 30\n"
              "ibwrt(\"*IDN?\\n\")           ibsta 0x0100 CMPL             iberr -  ibcnt 6\n"
              "ibrd                       ibsta 0x2100 END CMPL         iberr -  ibcnt 28\n"
              "  identification: VARNOK,PSU-3303,300003,2.00\n"
              "ibrsp                      ibsta 0x0100 CMPL             iberr -  ibcnt 28\n"
              "  status byte: 0x00\n"
              "ibonl(ud, 0)               ibsta 0x0000                  iberr -  ibcnt 28\n",
              r.out);
    // clang-format on
}

TEST_F(Busscan, ListsTheInstrumentsOfADescribedMachine) {
    // A card that senses the bus lines (FindLstn needs that): type 0, whose
    // chip, without a chip line, is the QC22 of its card type.
    const ProgramRun r = run(machine(R"(card "PCI\VEN_1A5C&DEV_0001\3&1&0&10"
  type 0
  driverkey {4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\0000
  bus pci
  port 0x8000 0x4000
  port 0xE000 0x20 controller
  irq 11
  instrument 4 idn "ACME,METER,1,1.0"
  instrument 12 sad 3 idn "ACME,SOURCE,2,1.1"
)"));
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ("", r.err);
    // clang-format off
    EXPECT_EQ(
              "busscan: the listeners on GPIB board 0\n"
              "\n"
              "SendIFC                    ibsta 0x0130 CMPL CIC ATN     iberr -  ibcnt 2\n"
              "FindLstn                   ibsta 0x0030 CIC ATN          iberr -  ibcnt 2\n"
              "  2 listeners: 4; 12, secondary 3\n"
              "\n"
              "instrument at 4\n"
              "ibdev(0, 4, 0x00)          ibsta 0x0100 CMPL             iberr -  ibcnt 2\n"
              "ibwrt(\"*IDN?\\n\")           ibsta 0x0100 CMPL             iberr -  ibcnt 6\n"
              "ibrd                       ibsta 0x2100 END CMPL         iberr -  ibcnt 17\n"
              "  identification: ACME,METER,1,1.0\n"
              "ibrsp                      ibsta 0x0100 CMPL             iberr -  ibcnt 17\n"
              "  status byte: 0x00\n"
              "ibonl(ud, 0)               ibsta 0x0000                  iberr -  ibcnt 17\n"
              "\n"
              "instrument at 12, secondary 3\n"
              "ibdev(0, 12, 0x63)         ibsta 0x0100 CMPL             iberr -  ibcnt 17\n"
              "ibwrt(\"*IDN?\\n\")           ibsta 0x0100 CMPL             iberr -  ibcnt 6\n"
              "ibrd                       ibsta 0x2100 END CMPL         iberr -  ibcnt 18\n"
              "  identification: ACME,SOURCE,2,1.1\n"
              "ibrsp                      ibsta 0x0100 CMPL             iberr -  ibcnt 18\n"
              "  status byte: 0x00\n"
              "ibonl(ud, 0)               ibsta 0x0000                  iberr -  ibcnt 18\n",
              r.out);
    // clang-format on
}

// The example machine of docs/machine.md is one the program can use.
TEST_F(Busscan, RunsOnTheExampleMachineOfTheDocs) {
    std::string text = fileText(QV_MACHINE_DOC);
    const size_t from = text.find("\nExample");
    ASSERT_NE(std::string::npos, from);
    std::string example;
    for (size_t i = text.find("\n\n", from) + 2, j; i < text.size() && text.compare(i, 3, "## ") != 0;
         i = j + 1) {
        j = text.find('\n', i);
        if (j == std::string::npos)
            j = text.size();
        example += text.substr(i, j - i).substr(std::min<size_t>(4, j - i)) + "\n";
    }
    ASSERT_NE(std::string::npos, example.find("instrument 4"));
    const ProgramRun r = run(machine(example));
    EXPECT_TRUE(r.exitedWith(0)) << r.out << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, r.out.find("  identification: ACME,METER,1,1.0\n")) << r.out;
}

TEST_F(Busscan, StopsWithExitCode1WhenACallFails) {
    // No card: board 0 cannot be opened.
    const std::string noCard = machine("");
    const std::string statusLines =
        "busscan: the listeners on GPIB board 0\n"
        "\n"
        "SendIFC                    ibsta 0x8000 ERR              iberr EDVR (0)  ibcnt 2\n";
    const ProgramRun r = run(noCard);
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ("busscan: SendIFC failed with EDVR\n", r.err);
    EXPECT_EQ(statusLines, r.out);

    // Both streams into one file: the failing call's status line comes
    // before the message that names it.
    const ProgramRun both = run(noCard, true);
    EXPECT_TRUE(both.exitedWith(1));
    EXPECT_EQ(statusLines + "busscan: SendIFC failed with EDVR\n", both.out);
}

}  // namespace
