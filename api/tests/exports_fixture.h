// The API library on the simulated PC, loaded as an application loads it:
// the built-in default machine (card 0 with instruments at 1, 2 and 3 with
// secondary address 1; card 1 with one at 5; a USB adapter with one at 7)
// with the kernel driver from the build tree, every export looked up by
// name, and helpers to read the call log and what went over a bus. The
// library's own header qvgpib.h gives the exports' types and the published
// constants, as an application would use them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bare_machine.h"
#include "bus.h"
#include "instrument.h"
#include "machine.h"
#include "win32sim.h"

// Last: its constants are macros with short names.
#include "qvgpib.h"

namespace apitest {

// clang-format off
#define QVGPIB_FUNCTIONS(X) \
    X(ibask) X(ibbnaA) X(ibbnaW) X(ibcac) X(ibclr) X(ibcmd) X(ibcmda) X(ibconfig) X(ibdev) X(ibdiag) \
    X(ibdma) X(ibeos) X(ibeot) X(ibevent) X(ibfindA) X(ibfindW) X(ibgts) X(ibist) X(iblines) X(ibln) \
    X(ibloc) X(ibonl) X(ibpad) X(ibpct) X(ibpoke) X(ibppc) X(ibrd) X(ibrda) X(ibrdfA) X(ibrdfW) \
    X(ibrdkey) X(ibrpp) X(ibrsc) X(ibrsp) X(ibrsv) X(ibsad) X(ibsic) X(ibsre) X(ibstop) X(ibtmo) \
    X(ibtrg) X(ibwait) X(ibwrt) X(ibwrta) X(ibwrtfA) X(ibwrtfW) X(ibwrtkey) X(ibnotify) X(iblockxA) \
    X(iblockxW) X(ibunlockx) X(iblock) X(ibunlock) X(ibeventx) X(ThreadIbsta) X(ThreadIberr) \
    X(ThreadIbcnt) X(ThreadIbcntl) X(SetGpibStatusVariablesForThread) \
    X(RegisterGpibGlobalsForThread) X(UnregisterGpibGlobalsForThread) X(AllSpoll) X(DevClear) \
    X(DevClearList) X(EnableLocal) X(EnableRemote) X(FindLstn) X(FindRQS) X(PassControl) X(PPoll) \
    X(PPollConfig) X(PPollUnconfig) X(RcvRespMsg) X(ReadStatusByte) X(Receive) X(ReceiveSetup) \
    X(ResetSys) X(Send) X(SendCmds) X(SendDataBytes) X(SendIFC) X(SendList) X(SendLLO) X(SendSetup) \
    X(SetRWLS) X(TestSRQ) X(TestSys) X(Trigger) X(TriggerList) X(WaitSRQ)
// clang-format on

// The library's exports, looked up by name.
struct Api {
#define QVGPIB_MEMBER(name) decltype(&::name) name = nullptr;
    QVGPIB_FUNCTIONS(QVGPIB_MEMBER)
#undef QVGPIB_MEMBER
    int* pIbsta = nullptr;
    int* pIberr = nullptr;
    int* pIbcnt = nullptr;
    qvgpib_long* pIbcntl = nullptr;
    const char* szCopyright = nullptr;
};

// The published status as one value, for comparisons.
struct Published {
    int sta;
    int err;
    int cnt;
    long cntl;
    friend bool operator==(const Published&, const Published&) = default;
};
std::ostream& operator<<(std::ostream& os, const Published& p);

std::string fileText(const std::filesystem::path& p);

// One line of the library's export table: the name, and whether it is an
// exported variable rather than a function.
struct ExportEntry {
    std::string name;
    bool fData;
};
std::vector<ExportEntry> exportTable();

// Boots the default machine with its drive letters below a temporary folder
// (with the call log's file present first when logAtLoad() says so), then
// loads the library. The library is unloaded after each test.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual bool logAtLoad() const { return false; }

    // Boots the machine anew and loads the library (SetUp does both);
    // unload() releases the library early.
    void boot();
    void load();
    void unload();

    Published published() const { return {*api.pIbsta, *api.pIberr, *api.pIbcnt, *api.pIbcntl}; }
    // The call log without the tick prefixes, one line per element, from
    // the line after the load's "proc_att" on.
    std::vector<std::string> logLines() const;

    static qvhw::Instrument& instrument(int pad, size_t card = 0);
    // Command bytes (sent with ATN) and data bytes on a card's bus since the
    // last clear.
    static std::vector<uint8_t> busCommands(size_t card = 0);
    static std::string busData(size_t card = 0);
    static void clearBus(size_t card = 0);

    TempDir tmp;
    HMODULE h = nullptr;
    Api api;
};

// Reads the instrument's answer after a query: ibwrt, then ibrd of up to
// 200 bytes; the text read (empty when either call failed).
std::string query(const Api& api, int ud, const std::string& q);

}  // namespace apitest
