// The legacy API library on the simulated PC, loaded as an application
// loads it: the built-in default machine (card 0 with instruments at 1, 2
// and 3 with secondary 1; card 1 with one at 5) with the kernel driver from
// the build tree, the library's exports looked up by name, the values
// reported to the TAVROHW stand-in, and helpers to read what went over a
// bus and what landed in files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instrument.h"
#include "machine.h"
#include "tavroapi.h"
#include "win32sim.h"

namespace legacytest {

// clang-format off
#define LEGACY_EXPORTS(X)                                                                                   \
    X(TvSetBoard) X(TvAbortio) X(TvClear) X(TvEntByte) X(TvEnter) X(TvEntFile) X(TvInit) X(TvLAG) X(TvLLO) \
    X(TvLocal) X(TvMyStat) X(TvOutByte) X(TvOutCmd) X(TvOutFile) X(TvOutput) X(TvPPD) X(TvPPE) X(TvPPU)    \
    X(TvRemote) X(TvResume) X(TvSet) X(TvSPoll) X(TvStatus) X(TvTAG) X(TvTrigger) X(TvUNL) X(TvUnSet)      \
    X(TvUNT) X(TvOutCmdByte) X(TvEnterLong) X(TvOutputLong) X(TvInitDevice)
// clang-format on

// The library's exports, looked up by name.
struct Api {
#define LEGACY_MEMBER(name) decltype(&::name) name = nullptr;
    LEGACY_EXPORTS(LEGACY_MEMBER)
#undef LEGACY_MEMBER
    BOOL(WINAPI* DllMain)(HINSTANCE, DWORD, LPVOID) = nullptr;
};

// A fresh temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

std::string fileText(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& s);

// Boots the default machine with its drive letters below a temporary
// folder, then loads the library (with "c:\buswatch.log" present first
// when traceAtLoad() says so). The library is unloaded after each test.
class LegacyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual bool traceAtLoad() const { return false; }

    // The host path of a file on drive C:, e.g. host("data.txt").
    std::filesystem::path host(const std::string& rel) const { return tmp.path() / "c" / rel; }
    std::string traceText() const { return fileText(host("buswatch.log")); }

    // Values the library reported to TAVROHW since the last clear.
    static std::vector<uint32_t> reports();
    static void clearReports();

    qvhw::Instrument& instrument(int pad, size_t card = 0);
    // Command bytes (sent with ATN) on the card's bus since the last clear.
    std::vector<uint8_t> busCommands(size_t card = 0);
    // Data bytes (without ATN), and the same with a '|' after each byte
    // sent with EOI.
    std::string busData(size_t card = 0);
    std::string busDataEoi(size_t card = 0);
    // Control line changes (IFC, REN, ...) as the new line states.
    std::vector<uint8_t> busLines(size_t card = 0);
    void clearBus(size_t card = 0);

    // TvInit with own address 0 on the current board, then a clean bus log.
    void initBoard(int own = 0);

    TempDir tmp;
    HMODULE h = nullptr;
    Api api;
};

std::vector<uint8_t> bytes(std::initializer_list<int> l);

}  // namespace legacytest
