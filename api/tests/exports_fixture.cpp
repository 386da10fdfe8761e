/*
 * Sets up each test's environment: SetUp boots a fresh simulated machine whose file system sits
 * under the test's temporary folder, then loads the library and fills Api by looking each export
 * up by name through the returned handle. TearDown unloads the library and clears the Win32
 * faults. The bus helpers read and clear the logs that the simulated machine keeps per card.
 * logLines reads the call-log file that boot() creates only when logAtLoad() is true, and the
 * tests here call unload() before reading it.
 */
#include "exports_fixture.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace apitest {

std::ostream& operator<<(std::ostream& os, const Published& p) {
    return os << "{ibsta 0x" << std::hex << p.sta << std::dec << ", iberr " << p.err << ", ibcnt " << p.cnt
              << ", ibcntl " << p.cntl << "}";
}

// Reads the whole file as raw bytes; an unopened file gives an empty string.
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each kept line reads "ordinal name kind": the ordinal is parsed and dropped, and only the kind
// "data" marks an exported variable; blank lines and lines starting with '#' are skipped.
std::vector<ExportEntry> exportTable() {
    std::ifstream in(QV_EXPORTS_TABLE);
    std::vector<ExportEntry> v;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream is(line);
        int ord = 0;
        std::string name, kind;
        is >> ord >> name >> kind;
        v.push_back({name, kind == "data"});
    }
    return v;
}

namespace {

// ASSERT_NE returns from resolve only, not from its caller; memcpy moves the object pointer into a
// function-pointer slot, which is why the sizes must match.
template <class T>
void resolve(HMODULE h, const char* szName, T* pp) {
    void* pv = ::dlsym(reinterpret_cast<void*>(h), szName);
    ASSERT_NE(nullptr, pv) << szName;
    static_assert(sizeof(T) == sizeof(pv));
    std::memcpy(pp, &pv, sizeof pv);
}

// The log's place below the temporary root, because boot() sets fsRoot to that folder.
fs::path logPath(const TempDir& tmp) { return tmp.path() / "c/Users/qv/buswatch.log"; }

}  // namespace

void ApiTest::SetUp() {
    boot();
    load();
}

void ApiTest::boot() {
    ASSERT_FALSE(tmp.path().empty());
    qvsim::MachineDesc d = qvsim::MachineDesc::builtinDefault();
    d.fsRoot = tmp.path().string();
    d.driverPath = {QV_BUSKERN_DIR};
    qvsim::rebootMachine(d).setModelLogging(true);  // the tests read the bus log
    // The empty log file exists before load(), for tests that read the call log.
    if (logAtLoad()) {
        fs::create_directories(logPath(tmp).parent_path());
        std::ofstream(logPath(tmp)).flush();
    }
}

void ApiTest::TearDown() {
    unload();
    qvwin32::clearFaults();
}

void ApiTest::load() {
    // DllMain's lines on standard error are not what these tests look at.
    ::testing::internal::CaptureStderr();
    h = qvwin32::loadLibrary(QV_BUSAPI_PATH);
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, h) << "busapi-32 does not load";
#define QVGPIB_RESOLVE(name) resolve(h, #name, &api.name);
    QVGPIB_FUNCTIONS(QVGPIB_RESOLVE)
#undef QVGPIB_RESOLVE
    resolve(h, "user_ibsta", &api.pIbsta);
    resolve(h, "user_iberr", &api.pIberr);
    resolve(h, "user_ibcnt", &api.pIbcnt);
    resolve(h, "user_ibcntl", &api.pIbcntl);
    resolve(h, "CopyrightString", &api.szCopyright);
}

void ApiTest::unload() {
    if (h != nullptr) {
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(qvwin32::freeLibrary(h));
        ::testing::internal::GetCapturedStderr();
        // Clearing the handle makes a second unload(), such as TearDown's after a test's own, do
        // nothing.
        h = nullptr;
    }
}

std::vector<std::string> ApiTest::logLines() const {
    std::istringstream in(fileText(logPath(tmp)));
    std::vector<std::string> v;
    bool fStarted = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // "0000042 text": the tick prefix goes.
        const size_t i = line.find(' ');
        // "0000042 ibloc" becomes "ibloc"; a line with no space becomes empty and is dropped.
        line = i == std::string::npos ? "" : line.substr(i + 1);
        if (fStarted && !line.empty()) {
            v.push_back(line);
        }
        // The flag is set after the push, so the "proc_att " line itself is never returned, only
        // the lines after it.
        fStarted = fStarted || line.rfind("proc_att ", 0) == 0;
    }
    return v;
}

qvhw::Instrument& ApiTest::instrument(int pad, size_t card) {
    for (qvhw::Instrument* p : qvsim::machine().card(card).instruments) {
        if (p->primary() == pad) {
            return *p;
        }
    }
    throw std::runtime_error("no instrument at " + std::to_string(pad));
}

std::vector<uint8_t> ApiTest::busCommands(size_t card) {
    std::vector<uint8_t> v;
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(card).bus->log()) {
        if (e.kind == qvhw::BusLogEntry::BYTE && e.atn) {
            v.push_back(e.byte);
        }
    }
    return v;
}

std::string ApiTest::busData(size_t card) {
    std::string s;
    for (const qvhw::BusLogEntry& e : qvsim::machine().card(card).bus->log()) {
        if (e.kind == qvhw::BusLogEntry::BYTE && !e.atn) {
            s.push_back(static_cast<char>(e.byte));
        }
    }
    return s;
}

void ApiTest::clearBus(size_t card) {
    qvsim::machine().card(card).bus->clearLog();
    for (qvhw::Instrument* p : qvsim::machine().card(card).instruments) {
        p->clearLogs();
    }
}

std::string query(const Api& api, int ud, const std::string& q) {
    // Either failure, tested as the ERR bit of the returned status, gives the empty string.
    if (api.ibwrt(ud, q.data(), static_cast<qvgpib_long>(q.size())) & ERR) {
        return "";
    }
    char buf[200] = {};
    if (api.ibrd(ud, buf, sizeof buf) & ERR) {
        return "";
    }
    // ibcnt from the read gives the length, at most the 200 bytes asked for, so the zero-filled
    // rest of buf is not included.
    return std::string(buf, static_cast<size_t>(*api.pIbcnt));
}

}  // namespace apitest
