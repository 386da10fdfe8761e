// The report switches the API library's call log on: buswatch writes
// buswatch.log into the user's profile folder, and the API library, loaded
// afresh afterwards, finds that file and appends its own lines to it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "diagreport.h"
#include "fresh_process.h"
#include "machine.h"
#include "plat_user.h"
#include "win32sim.h"

namespace fs = std::filesystem;

namespace {

using qvtest::inFreshProcess;

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void boot(const std::string& root) {
    qvsim::MachineDesc d;
    std::string err;
    ASSERT_TRUE(qvsim::MachineDesc::parse(
        "root " + root + "\ndriverpath " QV_BUSKERN_DIR "\nenv USERPROFILE=C:\\Users\\qv\n", &d, &err))
        << err;
    qvsim::rebootMachine(d);
}

TEST(BuswatchLog, TheReportSwitchesTheApiLibrarysCallLogOnAtItsNextLoad) {
    char szRoot[] = "/tmp/qvdiag-apilog-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(szRoot));
    const fs::path log = fs::path(szRoot) / "c/Users/qv/buswatch.log";

    // Before the report the library logs nothing.
    inFreshProcess([&] {
        boot(szRoot);
        HMODULE h = qvwin32::loadLibrary(QV_BUSAPI_PATH);
        ASSERT_NE(nullptr, h);
        qvwin32::freeLibrary(h);
        EXPECT_FALSE(fs::exists(log));
    });

    std::string sgReport;
    inFreshProcess([&] {
        boot(szRoot);
        std::ostringstream osCon;
        std::ostringstream osErr;
        EXPECT_EQ(0, runBuswatch(osCon, osErr));
        EXPECT_TRUE(fs::exists(log));
    });
    sgReport = fileText(log);
    ASSERT_NE(std::string::npos, sgReport.find("WindowsVersion "));

    inFreshProcess([&] {
        boot(szRoot);
        ::testing::internal::CaptureStderr();
        HMODULE h = qvwin32::loadLibrary(QV_BUSAPI_PATH);
        const std::string sgErr = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, h);
        EXPECT_NE(std::string::npos, sgErr.find("logging enabled\n"));
        qvwin32::freeLibrary(h);
        // The report stays; the library's lines follow it.
        const std::string sgLog = fileText(log);
        ASSERT_GT(sgLog.size(), sgReport.size());
        EXPECT_EQ(sgReport, sgLog.substr(0, sgReport.size()));
        std::ostringstream osAddr;
        osAddr << static_cast<const void*>(h);
        const std::string sgLines = sgLog.substr(sgReport.size());
        // Each line starts with the 7-digit tick count.
        EXPECT_EQ(7u, sgLines.find(" proc_att " + osAddr.str() + "\r\n")) << sgLines;
        EXPECT_NE(std::string::npos, sgLines.find(" proc_det ()\r\n"));
    });
    fs::remove_all(szRoot);
}

}  // namespace
