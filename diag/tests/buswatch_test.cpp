// The diagnostic report on simulated machines: golden reports for a table of
// environments, registry contents and devices, read through the Win32
// stand-in and the real kernel driver; the log file and the console; the
// limits of the environment values; and the program itself.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diaglog.h"
#include "diagreport.h"
#include "machine.h"
#include "plat_user.h"
#include "run_program.h"
#include "win32sim.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- helpers

std::string makeTempDir(const char* what) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(what) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return std::string();
    return tmpl;
}

std::string readHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeHostFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The report as a test compares it: the driver's build time (part of its
// version text) and NUL bytes made visible.
bool isTimeStampAt(const std::string& s, size_t i) {
    // 2024-01-31T12:00:00+00:00: 'd' a digit, 's' a sign, others as they stand.
    static const char c_szShape[] = "dddd-dd-ddTdd:dd:ddsdd:dd";
    const size_t cch = sizeof c_szShape - 1;
    if (i + cch > s.size())
        return false;
    for (size_t k = 0; k < cch; ++k) {
        const char ch = s[i + k];
        const char want = c_szShape[k];
        if (want == 'd'   ? !std::isdigit(static_cast<unsigned char>(ch))
            : want == 's' ? ch != '+' && ch != '-'
                          : ch != want)
            return false;
    }
    return true;
}

std::string normalized(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (isTimeStampAt(s, i)) {
            out += "<built>";
            i += 24;
        } else if (s[i] == '\0') {
            out += "<NUL>";
        } else {
            out += s[i];
        }
    }
    return out;
}

// The report without the timer counts of the bus cards: the log and the
// console each take the report in their turn, and a USB adapter's open and
// close (a firmware download each) let the cards' timers tick in between.
std::string sansTicks(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 7, "ctimer=") == 0) {
            out += "ctimer=#";
            for (i += 7; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            }
        } else {
            out += s[i++];
        }
    }
    return out;
}

// A text file's bytes as a Windows text stream writes them.
std::string withCrLf(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch == '\n')
            out += '\r';
        out += ch;
    }
    return out;
}

// A console that notes what the log held when the title was flushed and when
// the report began.
class ConsoleBuf : public std::stringbuf {
public:
    explicit ConsoleBuf(std::function<std::string()> logNow) : _logNow(std::move(logNow)) {}
    bool fFlushed = false;
    std::string sLogAtTitle;
    bool fReportSeen = false;
    std::string sLogAtReport;

protected:
    int sync() override {
        if (!fFlushed) {
            fFlushed = true;
            sLogAtTitle = _logNow();
        }
        return std::stringbuf::sync();
    }
    std::streamsize xsputn(const char* pch, std::streamsize cch) override {
        if (!fReportSeen && std::string(pch, static_cast<size_t>(cch)) == "WindowsVersion ") {
            fReportSeen = true;
            sLogAtReport = _logNow();
        }
        return std::stringbuf::xsputn(pch, cch);
    }

private:
    std::function<std::string()> _logNow;
};

// ---------------------------------------------------------------- machines

// Cards in the description's text form.
const char* const c_szCardNx = R"(
card "PCI\VEN_1A5C&DEV_0001\3&11583659&0&10"
  type 0
  driverkey {4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\0000
  bus pci
  chip qc22
  port 0x8000 0x4000
  port 0xE000 0x20 controller
  irq 11
)";

const char* const c_szCardAmcc = R"(
card "PCI\VEN_10E8&DEV_8507\3&11583659&0&18"
  type 1
  driverkey {4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\0001
  bus pci
  chip qc21
  port 0xD000 0x80 bridge
  port 0xD400 0x20 controller
  irq 10
)";

const char* const c_szCardIsa = R"(
card "ISAPNP\QV0001\0"
  type 2
  driverkey {4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\0002
  bus isa
  chip 7210
  port 0x2E0 8 controller
  irq 5 latched
)";

// Two devices of the second family.
const char* const c_szCardsMeru = R"(
card "ROOT\QVMERU\0000"
  service merudrv
  chip none
card "ROOT\QVMERU\0001"
  service merudrv
  chip none
)";

const char* const c_szVendors = R"(
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion" BaseDir sz "C:\Program Files\Agilent\IO Libraries Suite"
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion" CurrentVersion sz 15.5.13009.1
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion\INTF0" Interface sz GPIB0
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion\INTF0" Name sz 82357B
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion\INTF3" Interface sz GPIB3
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion\INTF3" Name sz 82350B
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion\INTF8" Interface sz USB0
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion\INTF9" Interface sz GPIB9
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion\INTF9" Name sz never-shown
reg "Machine\SOFTWARE\National Instruments\NI-488.2M" CurrentVersion sz 2.8.1
)";

// Keys present, values missing or of other types than text.
const char* const c_szVendorsOdd = R"(
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion" BaseDir dword 7
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion\INTF2" Interface expand_sz "%SystemRoot%\gpib"
reg "Machine\SOFTWARE\Agilent\IO Libraries\CurrentVersion\INTF2" Name binary 0x41 0x42
reg "Machine\SOFTWARE\National Instruments\NI-488.2M\Sub" Unused sz x
)";

struct Scenario {
    const char* name;
    std::string machine;  // description text, without root and driver paths
    // After boot, before the run; returns handles to close after the run.
    std::function<std::vector<HANDLE>(const fs::path& root)> setup;
    const char* logBelowRoot;  // host path of the log below the root; null: the host's current folder
    const char* console;       // golden console text
    const char* error;         // golden error text
};

class BuswatchReport : public ::testing::Test {
protected:
    void SetUp() override {
        _root = makeTempDir("qvdiag-root");
        _cwd = makeTempDir("qvdiag-cwd");
        ASSERT_FALSE(_root.empty());
        ASSERT_FALSE(_cwd.empty());
        _oldCwd = fs::current_path();
        fs::current_path(_cwd);
    }
    void TearDown() override {
        qvwin32::clearFaults();
        qvsim::shutdownMachine();
        fs::current_path(_oldCwd);
        fs::remove_all(_root);
        fs::remove_all(_cwd);
    }

    void boot(const std::string& text) {
        std::string full =
            "root " + _root + "\ndriverpath " QV_BUSKERN_DIR "\ndriverpath " QV_MERUDRV_DIR "\n" + text;
        qvsim::MachineDesc d;
        std::string err;
        ASSERT_TRUE(qvsim::MachineDesc::parse(full, &d, &err)) << err;
        qvsim::rebootMachine(d);
    }

    struct Run {
        int rc = -1;
        std::string console;
        std::string error;
        std::string log;
        std::string logAtTitle;
        std::string logAtReport;
        bool titleFlushed = false;
    };

    Run run(const fs::path& log) {
        Run r;
        auto logNow = [log] { return fs::exists(log) ? readHostFile(log) : std::string("<none>"); };
        ConsoleBuf con(logNow);
        std::ostream osCon(&con);
        std::ostringstream osErr;
        r.rc = runBuswatch(osCon, osErr);
        r.console = con.str();
        r.error = osErr.str();
        r.log = logNow();
        r.logAtTitle = con.sLogAtTitle;
        r.logAtReport = con.sLogAtReport;
        r.titleFlushed = con.fFlushed;
        return r;
    }

    std::string _root;
    std::string _cwd;
    fs::path _oldCwd;
};

// What the driver's identification read gives for a bus card (the build time
// of the driver's version text normalised).
// clang-format off
#define QV_IDENT_TICKS(key, name, arch, ticks) \
    "(did=vgpib vers=6.130  <built>  id={4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\" key " name=" name \
    " org=Varnok arch=" arch " cintr=0 ctimer=" ticks "\n)\n"
#define QV_IDENT(key, name, arch) QV_IDENT_TICKS(key, name, arch, "1")
// ... for the USB adapter, which counts no interrupts or ticks.
#define QV_IDENT_USB(key) \
    "(did=vgpib vers=6.130  <built>  id={4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\" key \
    " name=BUS-USB-B org=Varnok arch=QC22\n)\n"

const char* const c_szHead = "buswatch - QVGPIB bus diagnostic utility\n6130-1014\nWindowsVersion 6 1 7601 2 (Service Pack 1) 64bit\n";

TEST_F(BuswatchReport, GoldenReportsForEnvironmentsRegistriesAndDevices) {
    const Scenario scenarios[] = {
        {"default machine",
         "",  // replaced by the built-in default below
         nullptr, "c/Users/qv/buswatch.log",
         // The console's report comes after the log's: the firmware
         // downloads of the USB adapter's open and close in the log's report
         // took a timer tick.
         "local interface 0: " QV_IDENT_TICKS("0000", "BUS-PCI-NX", "QC23", "2")
         "local interface 1: " QV_IDENT_TICKS("0001", "BUS-PCI (AMCC)", "QC21", "2")
         "local interface 2: " QV_IDENT_USB("0002")
         "local interface 3:  can't open (2)\n"
         "local interface 4:  can't open (2)\n"
         "local interface 5:  can't open (2)\n"
         "local interface 6:  can't open (2)\n"
         "local interface 7:  can't open (2)\n"
         "Agilent IO Libraries registry key not found\n"
         "NI-488.2M registry key not found\n"
         "install path: C:\\Program Files\\Varnok\\QV488.2\n"
         "unable to get version file\n",
         ""},
        {"a described machine without env lines: the default machine's environment",
         c_szCardIsa,
         nullptr,
         "c/Users/qv/buswatch.log",
         "local interface 0: " QV_IDENT("0002", "BUS-ISA", "7210")
         "local interface 1:  can't open (2)\n"
         "local interface 2:  can't open (2)\n"
         "local interface 3:  can't open (2)\n"
         "local interface 4:  can't open (2)\n"
         "local interface 5:  can't open (2)\n"
         "local interface 6:  can't open (2)\n"
         "local interface 7:  can't open (2)\n"
         "Agilent IO Libraries registry key not found\n"
         "NI-488.2M registry key not found\n"
         "install path: C:\\Program Files\\Varnok\\QV488.2\n"
         "unable to get version file\n",
         ""},
        {"no profile, vendors installed, version file, second device family",
         std::string("env ProgramFiles=C:\\Programs\n") + c_szVendors + c_szCardIsa + c_szCardsMeru,
         [](const fs::path& root) {
             qvsim::machine().setEnv("USERPROFILE", std::nullopt);
             writeHostFile(root / "c/Programs/Varnok/QV488.2/version.txt", "QV488.2 1.0.3\r\nbuild 1014\r\n");
             return std::vector<HANDLE>();
         },
         // A relative name: the program's current folder on the host.
         nullptr,
         "local interface 0: " QV_IDENT("0002", "BUS-ISA", "7210")
         "local interface 1:  can't open (2)\n"
         "local interface 2:  can't open (2)\n"
         "local interface 3:  can't open (2)\n"
         "local interface 4: ()\n"
         "local interface 5: (MERU 1<NUL>tail)\n"
         "local interface 6:  can't open (2)\n"
         "local interface 7:  can't open (2)\n"
         "Agilent IO Libraries (BaseDir): C:\\Program Files\\Agilent\\IO Libraries Suite\n"
         "Agilent IO Libraries (Current Version): 15.5.13009.1\n"
         "  interface 0 GPIB0 82357B\n"
         "  interface 3 GPIB3 82350B\n"
         "  interface 8 USB0 \n"
         "NI-488.2M (Current Version): 2.8.1\n"
         "install path: C:\\Programs\\Varnok\\QV488.2\n"
         "installed version: (QV488.2 1.0.3\nbuild 1014\n)\n",
         "Warning: can't get USERPROFILE environment variable\n"},
        {"channels held by other opens, values that are not text, no program folder",
         std::string("env USERPROFILE=C:\\Users\\lab\n") + c_szVendorsOdd + c_szCardNx + c_szCardAmcc,
         [](const fs::path&) {
             qvsim::machine().setEnv("ProgramFiles", std::nullopt);
             // Card 0: its "gdi" channel is open already. Card 1 serves the
             // controller protocol to another program.
             std::vector<HANDLE> held;
             for (const char* sz : {"\\\\.\\QVGPIB_LCL_0\\gdi\\0", "\\\\.\\QVGPIB_LCL_1\\gco\\0"}) {
                 held.push_back(CreateFileA(sz, FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                 EXPECT_NE(INVALID_HANDLE_VALUE, held.back()) << sz;
             }
             return held;
         },
         "c/Users/lab/buswatch.log",
         "local interface 0:  can't open (2)\n"
         "local interface 1:  can't open (2)\n"
         "local interface 2:  can't open (2)\n"
         "local interface 3:  can't open (2)\n"
         "local interface 4:  can't open (2)\n"
         "local interface 5:  can't open (2)\n"
         "local interface 6:  can't open (2)\n"
         "local interface 7:  can't open (2)\n"
         "Agilent IO Libraries (BaseDir): \n"
         "Agilent IO Libraries (Current Version): \n"
         "  interface 2  \n"
         "NI-488.2M (Current Version): \n"
         "unable to get PROGRAMFILES\n",
         ""},
    };
    // clang-format on
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        if (sc.machine.empty()) {
            qvsim::MachineDesc d = qvsim::MachineDesc::builtinDefault();
            d.fsRoot = _root;
            d.driverPath = {QV_BUSKERN_DIR};
            qvsim::rebootMachine(d);
        } else {
            boot(sc.machine);
        }
        std::vector<HANDLE> held;
        if (sc.setup)
            held = sc.setup(_root);
        const fs::path log =
            sc.logBelowRoot ? fs::path(_root) / sc.logBelowRoot : fs::path(_cwd) / "buswatch.log";
        Run r = run(log);
        // Nothing of the simulated machine but a log of a relative name
        // lands in the host's current folder.
        const std::vector<fs::path> inCwd{fs::directory_iterator(_cwd), fs::directory_iterator()};
        EXPECT_EQ(sc.logBelowRoot ? std::vector<fs::path>()
                                  : std::vector<fs::path>{fs::path(_cwd) / "buswatch.log"},
                  inCwd);
        for (HANDLE h : held)
            CloseHandle(h);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(std::string(c_szHead) + sc.console, normalized(r.console));
        EXPECT_EQ(sc.error, r.error);
        // The log holds the same title and report, as a Windows text file.
        EXPECT_EQ(sansTicks(withCrLf(r.console)), sansTicks(r.log));
        // The title reached the console before the log existed; the report
        // only once the log was complete.
        EXPECT_TRUE(r.titleFlushed);
        EXPECT_EQ("<none>", r.logAtTitle);
        EXPECT_EQ(r.log, r.logAtReport);
        qvsim::shutdownMachine();
        fs::remove_all(log);
    }
}

// The other vendors' keys are read with rights a standard user has on
// HKEY_LOCAL_MACHINE: the report is the same whoever runs the program.
TEST_F(BuswatchReport, TheVendorKeysAreReadAsAStandardUserAsAsAnAdministrator) {
    const char* const c_szRegistryPart =
        "Agilent IO Libraries (BaseDir): C:\\Program Files\\Agilent\\IO Libraries Suite\n"
        "Agilent IO Libraries (Current Version): 15.5.13009.1\n"
        "  interface 0 GPIB0 82357B\n"
        "  interface 3 GPIB3 82350B\n"
        "  interface 8 USB0 \n"
        "NI-488.2M (Current Version): 2.8.1\n";
    for (const char* szUser : {"administrator no\n", "administrator yes\n"}) {
        SCOPED_TRACE(szUser);
        boot(std::string(szUser) + "env USERPROFILE=C:\\Users\\lab\n" + c_szVendors);
        const Run r = run(fs::path(_root) / "c/Users/lab/buswatch.log");
        EXPECT_NE(std::string::npos, r.console.find(c_szRegistryPart)) << r.console;
        EXPECT_EQ(std::string::npos, r.console.find("not found")) << r.console;
        qvsim::shutdownMachine();
    }
}

TEST_F(BuswatchReport, OneLineOfTheWindowsVersionWhetherOrNotItCanBeQueried) {
    boot("env USERPROFILE=C:\\Users\\qv\n");
    qvwin32::WindowsVersion v;
    v.major = 10;
    v.minor = 0;
    v.build = 19045;
    v.servicePack = "";
    qvwin32::setWindowsVersion(v);
    std::ostringstream os;
    report(os);
    qvwin32::setWindowsVersion(qvwin32::WindowsVersion());
    EXPECT_EQ(0u, os.str().find("WindowsVersion 10 0 19045 2 () 64bit\n"));

    qvwin32::injectFault(qvwin32::Call::GetVersionExA, ERROR_INVALID_PARAMETER);
    os.str("");
    report(os);
    EXPECT_EQ(0u, os.str().find("WindowsVersion (nil) 64bit\nlocal interface 0: "));
}

TEST_F(BuswatchReport, ALogThatCannotBeCreatedIsReportedAndTheConsoleGetsEverything) {
    boot("env USERPROFILE=C:\\Users\\qv\n" + std::string(c_szCardIsa));
    // The profile folder is gone.
    qvsim::machine().setEnv("USERPROFILE", std::string("C:\\Users\\gone"));
    Run r = run(fs::path(_root) / "c/Users/gone/buswatch.log");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("Warning: can't create buswatch.log file\n", r.error);
    EXPECT_EQ("<none>", r.log);
    std::string sCon = normalized(r.console);
    EXPECT_EQ(0u, sCon.find(c_szHead));
    EXPECT_NE(std::string::npos, sCon.find("local interface 0: (did=vgpib"));
    EXPECT_NE(std::string::npos, sCon.find("\ninstall path: C:\\Program Files\\Varnok\\QV488.2\n"));

    // A log whose writing fails loses its lines silently; the console does not.
    qvsim::machine().setEnv("USERPROFILE", std::string("C:\\Users\\qv"));
    qvwin32::injectFault(qvwin32::Call::WriteFile, ERROR_DISK_FULL);
    Run rFull = run(fs::path(_root) / "c/Users/qv/buswatch.log");
    EXPECT_EQ(0, rFull.rc);
    EXPECT_EQ("", rFull.error);
    EXPECT_EQ("", rFull.log);
    EXPECT_EQ(r.console, rFull.console);
}

// The report's log is the file a program's call log holds open: the report
// rewrites it beside that program, and while the report holds it other
// programs read it; an open that shares no writing keeps the report out.
TEST_F(BuswatchReport, TheLogIsSharedWithTheProgramsThatHoldIt) {
    boot("env USERPROFILE=C:\\Users\\qv\n");
    const char* szLog = "C:\\Users\\qv\\buswatch.log";
    const fs::path log = fs::path(_root) / "c/Users/qv/buswatch.log";
    writeHostFile(log, "old lines\n");
    constexpr DWORD c_shareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

    // Held as the API library holds its call log.
    HANDLE hCallLog = CreateFileA(szLog, FILE_APPEND_DATA, c_shareRW, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hCallLog);
    Run r = run(log);
    CloseHandle(hCallLog);
    EXPECT_EQ("", r.error);
    EXPECT_EQ(withCrLf(r.console), r.log);

    // Held by a program that reads it and shares no writing.
    HANDLE hReader = CreateFileA(szLog, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hReader);
    Run rRefused = run(log);
    CloseHandle(hReader);
    EXPECT_EQ("Warning: can't create buswatch.log file\n", rRefused.error);
    EXPECT_EQ(r.log, rRefused.log);  // untouched
    EXPECT_EQ(r.console, rRefused.console);

    // While the report holds the log.
    DiagFileBuf fb;
    ASSERT_TRUE(fb.create(szLog));
    std::ostream os(&fb);
    os << "title\n" << std::flush;
    HANDLE hOther = CreateFileA(szLog, GENERIC_READ, c_shareRW, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hOther);
    char buf[16];
    DWORD cb = 0;
    EXPECT_TRUE(ReadFile(hOther, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ("title\r\n", std::string(buf, cb));
    CloseHandle(hOther);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileA(szLog, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
}

TEST_F(BuswatchReport, ALogThatExistedIsReplaced) {
    boot("env USERPROFILE=C:\\Users\\qv\n");
    const fs::path log = fs::path(_root) / "c/Users/qv/buswatch.log";
    writeHostFile(log, std::string(5000, 'x'));
    Run r = run(log);
    EXPECT_EQ(withCrLf(r.console), r.log);
}

// The log is written through a buffer of 1024 bytes that is written out when
// it has no room left for a line end's CR LF. A line end whose CR falls on
// the buffer's last byte (file offset 1024 k + 1023) is written whole, in the
// first buffer and in a later one. The version file's text, the report's last
// line, sets the log's length so that the log's last line end lands there.
TEST_F(BuswatchReport, ALineEndOnTheLogBuffersLastByteIsWrittenWhole) {
    constexpr size_t c_cbBuf = 1024;
    boot("");
    const fs::path log = fs::path(_root) / "c/Users/qv/buswatch.log";
    const fs::path version = fs::path(_root) / "c/Program Files/Varnok/QV488.2/version.txt";

    // A one-character version text: each character more lengthens the log by one.
    writeHostFile(version, "1");
    const Run rShort = run(log);
    const std::string sShortEnd = "\r\ninstalled version: (1)\r\n";
    ASSERT_GT(rShort.log.size(), sShortEnd.size());
    ASSERT_EQ(sShortEnd, rShort.log.substr(rShort.log.size() - sShortEnd.size()));
    const size_t cbShort = rShort.log.size();

    // The two smallest log sizes, no shorter than that log, whose last CR LF
    // is at offsets 1024 k + 1023 and 1024 k + 1024: 1024 k + 1025 bytes.
    size_t cbLog = c_cbBuf + 1;
    while (cbLog < cbShort)
        cbLog += c_cbBuf;
    for (int i = 0; i < 2; ++i, cbLog += c_cbBuf) {
        SCOPED_TRACE("log of " + std::to_string(cbLog) + " bytes");
        const std::string sVersion(1 + cbLog - cbShort, 'v');
        writeHostFile(version, sVersion);
        const Run r = run(log);
        EXPECT_EQ("", r.error);
        ASSERT_EQ(cbLog, r.log.size());
        const std::string sEnd = "\ninstalled version: (" + sVersion + ")\n";
        ASSERT_GT(r.console.size(), sEnd.size());
        EXPECT_EQ(sEnd, r.console.substr(r.console.size() - sEnd.size()));
        EXPECT_EQ(withCrLf(r.console), r.log);
    }
}

// Environment values are read into 256 characters: a value that does not fit
// is unavailable, never shortened, and one that fits is used in full, however
// long the paths built from it become.
TEST_F(BuswatchReport, EnvironmentValuesOf255CharactersAreUsedInFullLongerOnesAreUnavailable) {
    // "C:\" and three folders: 255 and 256 characters.
    const std::string s255 =
        "C:\\" + std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" + std::string(50, 'c');
    const std::string s256 = s255 + "d";
    ASSERT_EQ(255u, s255.size());
    boot("");
    qvsim::Machine& m = qvsim::machine();

    m.setEnv("USERPROFILE", s255);
    m.setEnv("PROGRAMFILES", s255);
    EXPECT_EQ(s255, diagEnvValue("USERPROFILE"));
    bool fProfile = false;
    EXPECT_EQ(s255 + "\\buswatch.log", diagLogPath(&fProfile));
    EXPECT_TRUE(fProfile);
    const fs::path host =
        fs::path(_root) / "c" / std::string(100, 'a') / std::string(100, 'b') / std::string(50, 'c');
    writeHostFile(host / "Varnok/QV488.2/version.txt", "7.0");
    Run r = run(host / "buswatch.log");
    EXPECT_EQ("", r.error);
    EXPECT_NE(std::string::npos,
              r.console.find("\ninstall path: " + s255 + "\\Varnok\\QV488.2\ninstalled version: (7.0)\n"));
    EXPECT_EQ(withCrLf(r.console), r.log);

    m.setEnv("USERPROFILE", s256);
    m.setEnv("PROGRAMFILES", s256);
    EXPECT_EQ(std::nullopt, diagEnvValue("USERPROFILE"));
    EXPECT_EQ("buswatch.log", diagLogPath(&fProfile));
    EXPECT_FALSE(fProfile);
    r = run(fs::path(_cwd) / "buswatch.log");
    EXPECT_EQ("Warning: can't get USERPROFILE environment variable\n", r.error);
    EXPECT_NE(std::string::npos, r.console.find("\nunable to get PROGRAMFILES\n"));
    EXPECT_EQ(withCrLf(r.console), r.log);

    // An empty value is no folder either.
    m.setEnv("USERPROFILE", std::string());
    EXPECT_EQ(std::nullopt, diagEnvValue("USERPROFILE"));
}

// ---------------------------------------------------------------- the program

using qvtest::ProgramRun;

// Runs buswatch with QV_MACHINE set to `machineFile` (unset when empty) and
// one argument, which it ignores.
ProgramRun runProgram(const std::string& machineFile, const std::string& dir) {
    return qvtest::runProgram(QV_EMULATOR, {QV_BUSWATCH_PATH, "--ignored"}, dir, machineFile);
}

TEST_F(BuswatchReport, TheProgramRunsOnADescribedMachineAndOnTheDefaultOne) {
    // A described machine: the same report as in-process.
    const std::string desc = "root " + _root +
                             "\ndriverpath " QV_BUSKERN_DIR "\nenv USERPROFILE=C:\\Users\\lab\n" +
                             c_szVendors + c_szCardIsa;
    writeHostFile(fs::path(_cwd) / "machine.txt", desc);
    ProgramRun pr = runProgram(_cwd + "/machine.txt", _cwd);
    ASSERT_TRUE(WIFEXITED(pr.status));
    EXPECT_EQ(0, WEXITSTATUS(pr.status));
    EXPECT_EQ("", pr.err);
    const std::string sLog = readHostFile(fs::path(_root) / "c/Users/lab/buswatch.log");
    EXPECT_EQ(withCrLf(pr.out), sLog);
    EXPECT_EQ(0u, normalized(pr.out).find(std::string(c_szHead) +
                                          "local interface 0: " QV_IDENT("0002", "BUS-ISA", "7210")));
    EXPECT_NE(std::string::npos, pr.out.find("\n  interface 3 GPIB3 82350B\n"));

    // The built-in default machine, in a root of its own that goes with the
    // program.
    pr = runProgram("", _cwd);
    const fs::path defaultRoot = fs::temp_directory_path() / ("qvsim-root-" + std::to_string(pr.pid));
    ASSERT_TRUE(WIFEXITED(pr.status));
    EXPECT_EQ(0, WEXITSTATUS(pr.status));
    EXPECT_EQ("", pr.err);
    EXPECT_EQ(0u, pr.out.find(c_szHead));
    EXPECT_FALSE(fs::exists(defaultRoot));
}

}  // namespace
