/*
 * Supplies the fixture's plumbing: SetUp boots the built-in default machine with its drives below
 * a fresh temporary folder and the driver from the build directory, turns on model logging,
 * creates the trace file first when asked, clears the TAVROHW reports, loads the library and fills
 * api by looking each export up by name. The bus helpers all walk one card's bus log and keep
 * entries by kind and ATN, so a test calls clearBus before the step whose traffic it checks alone.
 * TearDown frees the library and drops injected faults.
 */
#include "legacy_fixture.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bus.h"
#include "tavrohw_sim.h"

namespace fs = std::filesystem;

namespace legacytest {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qvlegacy-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure _path stays empty, which the first
    // assertion in SetUp catches.
    if (::mkdtemp(tmpl.data()) != nullptr)
        _path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the folder is gone or was
    // never made.
    fs::remove_all(_path, ec);
}

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Binary mode keeps line endings as written; a file that cannot be opened gives an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

namespace {

template <class F>
void resolve(HMODULE h, const char* szName, F* ppfn) {
    void* pv = ::dlsym(reinterpret_cast<void*>(h), szName);
    ASSERT_NE(nullptr, pv) << szName;
    static_assert(sizeof(F) == sizeof(pv));
    // The function pointer gets the bits of the object pointer, which the static_assert requires
    // to be the same size. A failed ASSERT_NE returns from this helper only, so SetUp goes on with
    // that member still null.
    std::memcpy(ppfn, &pv, sizeof pv);
}

}  // namespace

void LegacyTest::SetUp() {
    ASSERT_FALSE(tmp.path().empty());
    qvsim::MachineDesc d = qvsim::MachineDesc::builtinDefault();
    d.fsRoot = tmp.path().string();
    d.driverPath = {QV_BUSKERN_DIR};
    qvsim::rebootMachine(d).setModelLogging(true);  // the tests read the bus and instrument logs
    // The file has to exist before the load, since the library looks for it only then.
    if (traceAtLoad())
        writeFile(host("buswatch.log"), "");
    clearReports();
    h = qvwin32::loadLibrary(QV_TAVROAPI_PATH);
    ASSERT_NE(nullptr, h) << "tavroapi does not load";
// Expands to one resolve call per name in LEGACY_EXPORTS, each filling the Api member of that
// name.
#define LEGACY_RESOLVE(name) resolve(h, #name, &api.name);
    LEGACY_EXPORTS(LEGACY_RESOLVE)
#undef LEGACY_RESOLVE
    resolve(h, "DllMain", &api.DllMain);
}

void LegacyTest::TearDown() {
    if (h != nullptr) {
        EXPECT_TRUE(qvwin32::freeLibrary(h));
    }
    qvwin32::clearFaults();
}

std::vector<uint32_t> LegacyTest::reports() { return qvtavrohw::reports(); }
void LegacyTest::clearReports() { qvtavrohw::clearReports(); }

qvhw::Instrument& LegacyTest::instrument(int pad, size_t card) {
    // Only primary addresses are compared, and the first match in the card's list wins.
    for (qvhw::Instrument* p : qvsim::machine().card(card).instruments)
        if (p->primary() == pad)
            return *p;
    throw std::runtime_error("no instrument at " + std::to_string(pad));
}

std::vector<uint8_t> LegacyTest::busCommands(size_t card) {
    std::vector<uint8_t> v;
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(card).bus->log())
        if (e.kind == qvhw::BusLogEntry::BYTE && e.atn)
            v.push_back(e.byte);
    return v;
}

std::string LegacyTest::busData(size_t card) {
    std::string s;
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(card).bus->log())
        if (e.kind == qvhw::BusLogEntry::BYTE && !e.atn)
            s.push_back(static_cast<char>(e.byte));
    return s;
}

std::string LegacyTest::busDataEoi(size_t card) {
    std::string s;
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(card).bus->log()) {
        if (e.kind != qvhw::BusLogEntry::BYTE || e.atn)
            continue;
        s.push_back(static_cast<char>(e.byte));
        // The marker follows its byte: "*IDN?\n" with EOI on the line feed gives "*IDN?\n|".
        if (e.eoi)
            s.push_back('|');
    }
    return s;
}

std::vector<uint8_t> LegacyTest::busLines(size_t card) {
    std::vector<uint8_t> v;
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(card).bus->log())
        if (e.kind == qvhw::BusLogEntry::LINES)
            v.push_back(e.byte);
    return v;
}

void LegacyTest::clearBus(size_t card) {
    qvsim::machine().card(card).bus->clearLog();
    for (qvhw::Instrument* p : qvsim::machine().card(card).instruments)
        p->clearLogs();
}

void LegacyTest::initBoard(int own) {
    ASSERT_EQ(0, api.TvInit(0, own, 0, 0));
    // Whatever initialisation put in the bus log and the reports is dropped, so later checks see
    // only the test's own traffic.
    clearBus();
    clearReports();
}

std::vector<uint8_t> bytes(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    // Each value keeps its low byte alone, e.g. 0x141 becomes 0x41.
    for (int i : l)
        v.push_back(static_cast<uint8_t>(i));
    return v;
}

}  // namespace legacytest
