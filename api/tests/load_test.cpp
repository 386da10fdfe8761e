// The library as a program loads it: the entry point with its standard-error
// lines and the call log it switches on when the log file exists at load.
// Every scenario loads the library afresh in a process of its own. (The
// device configuration read while the library loads: slots_test.cpp.)
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bare_machine.h"
#include "calllog.h"
#include "fresh_process.h"
#include "reg.h"
#include "win32sim.h"

namespace fs = std::filesystem;

namespace {

using DllEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

using qvtest::inFreshProcess;

template <class T>
T* symbol(HMODULE h, const char* szName) {
    void* pv = ::dlsym(reinterpret_cast<void*>(h), szName);
    EXPECT_NE(nullptr, pv) << szName;
    return static_cast<T*>(pv);
}

DllEntry entryOf(HMODULE h) {
    void* pv = ::dlsym(reinterpret_cast<void*>(h), "DllMain");
    DllEntry pfn = nullptr;
    std::memcpy(&pfn, &pv, sizeof pfn);
    return pfn;
}

std::string addressText(const void* pv) {
    std::ostringstream os;
    os << pv;
    return os.str();
}

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The four lines the entry point writes to standard error on every call.
std::string entryLines(HMODULE h, DWORD dwReason, int iIbsta) {
    return "DllMain(" + std::to_string(dwReason) + ")\nuser_ibsta=" + std::to_string(iIbsta) +
           "\n&ibsta=" + addressText(symbol<int>(h, "user_ibsta")) + "\npIbsta=0\n";
}

class Load : public ::testing::Test {
protected:
    fs::path host(const std::string& rel) const { return tmp.path() / rel; }
    void makeLogFile(const std::string& rel) {
        fs::create_directories(host(rel).parent_path());
        std::ofstream(host(rel)).flush();
    }
    apitest::TempDir tmp;
};

TEST_F(Load, WithoutTheLogFileNothingIsLogged) {
    inFreshProcess([&] {
        apitest::bootBareMachine(tmp.path(), "C:\\Users\\qv");
        fs::create_directories(host("c/Users/qv"));
        ::testing::internal::CaptureStderr();
        HMODULE h = qvwin32::loadLibrary(QV_BUSAPI_PATH);
        const std::string sgAttach = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(entryLines(h, DLL_PROCESS_ATTACH, 1), sgAttach);
        EXPECT_FALSE(fs::exists(host("c/Users/qv/buswatch.log")));

        // A file created after the load does not switch logging on.
        makeLogFile("c/Users/qv/buswatch.log");
        const std::string sgWant = entryLines(h, DLL_THREAD_ATTACH, 1) + entryLines(h, DLL_PROCESS_DETACH, 1);
        ::testing::internal::CaptureStderr();
        entryOf(h)(h, DLL_THREAD_ATTACH, nullptr);
        qvwin32::freeLibrary(h);
        EXPECT_EQ(sgWant, ::testing::internal::GetCapturedStderr());
        EXPECT_EQ("", fileText(host("c/Users/qv/buswatch.log")));
    });
}

TEST_F(Load, WithTheLogFileEveryNotificationIsLoggedAndTheNextLoadAppends) {
    makeLogFile("c/Users/qv/buswatch.log");
    std::string sgFirst;
    for (int iLoad = 0; iLoad < 2; ++iLoad) {
        inFreshProcess([&] {
            qvsim::Machine& m = apitest::bootBareMachine(tmp.path(), "C:\\Users\\qv");
            m.runUntil(uint64_t(42 + iLoad) * 1000000);
            ::testing::internal::CaptureStderr();
            HMODULE h = qvwin32::loadLibrary(QV_BUSAPI_PATH);
            const std::string sgAttach = ::testing::internal::GetCapturedStderr();
            ASSERT_NE(nullptr, h);
            EXPECT_EQ(entryLines(h, DLL_PROCESS_ATTACH, 1) + "logging enabled\n", sgAttach);
            const DllEntry pfn = entryOf(h);
            EXPECT_TRUE(pfn(h, DLL_THREAD_ATTACH, nullptr));
            EXPECT_TRUE(pfn(h, DLL_THREAD_DETACH, nullptr));
            EXPECT_TRUE(pfn(h, 0x1F, nullptr));
            // After the process detach the log stream is gone and nothing more
            // is logged: no call line, no status line (the unload's own
            // detach adds no line either).
            EXPECT_TRUE(pfn(h, DLL_PROCESS_DETACH, nullptr));
            EXPECT_TRUE(pfn(h, DLL_THREAD_ATTACH, nullptr));
            using FindA = int(WINAPI*)(const char*);
            void* pvFind = ::dlsym(reinterpret_cast<void*>(h), "ibfindA");
            ASSERT_NE(nullptr, pvFind);
            FindA pfnFind = nullptr;
            std::memcpy(&pfnFind, &pvFind, sizeof pfnFind);
            EXPECT_EQ(-1, pfnFind("nosuchname"));
            EXPECT_TRUE(qvwin32::freeLibrary(h));
            const std::string sgPrefix = "00000" + std::to_string(42 + iLoad) + " ";
            const std::string sgLines = sgPrefix + "proc_att " + addressText(h) + "\r\n" + sgPrefix +
                                        "thr_att\r\n" + sgPrefix + "thr_det\r\n" + sgPrefix +
                                        "default 1f\r\n" + sgPrefix + "proc_det ()\r\n" + sgPrefix;
            const std::string sgFile = fileText(host("c/Users/qv/buswatch.log"));
            // The first load starts the file; the second appends to it.
            ASSERT_GE(sgFile.size(), sgLines.size());
            EXPECT_EQ(sgLines, sgFile.substr(sgFile.size() - sgLines.size()));
            if (iLoad == 1) {
                EXPECT_EQ(sgFile.size(), 2 * sgLines.size());
            }
        });
    }
}

// While the library holds its log, other programs read it, and write to it
// as the diagnostic report and another program's call log do; an open that
// does not share the library's writing is refused, until the library lets
// the file go.
TEST_F(Load, TheLogIsSharedWithOtherReadersAndWritersWhileTheLibraryHoldsIt) {
    makeLogFile("c/Users/qv/buswatch.log");
    inFreshProcess([&] {
        apitest::bootBareMachine(tmp.path(), "C:\\Users\\qv");
        ::testing::internal::CaptureStderr();
        HMODULE h = qvwin32::loadLibrary(QV_BUSAPI_PATH);
        ::testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, h);
        const char* szLog = "C:\\Users\\qv\\buswatch.log";
        constexpr DWORD c_shareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
        struct Open {
            const char* what;
            DWORD access;
            DWORD share;
            bool fOpens;
        };
        const Open opens[] = {
            {"a reader", GENERIC_READ, c_shareRW, true},
            {"another call log", FILE_APPEND_DATA, c_shareRW, true},
            {"a writer", GENERIC_WRITE, c_shareRW, true},
            {"a reader that shares no writing", GENERIC_READ, FILE_SHARE_READ, false},
            {"an exclusive open", GENERIC_READ | GENERIC_WRITE, 0, false},
        };
        for (const Open& o : opens) {
            HANDLE hOther = CreateFileA(szLog, o.access, o.share, nullptr, OPEN_EXISTING, 0, nullptr);
            if (o.fOpens) {
                EXPECT_NE(INVALID_HANDLE_VALUE, hOther) << o.what << ": " << GetLastError();
            } else {
                EXPECT_EQ(INVALID_HANDLE_VALUE, hOther) << o.what;
                EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError()) << o.what;
            }
            if (hOther != INVALID_HANDLE_VALUE && (o.access & GENERIC_READ)) {
                char buf[64];
                DWORD cb = 0;
                EXPECT_TRUE(ReadFile(hOther, buf, sizeof buf, &cb, nullptr));
                EXPECT_EQ(0u, std::string(buf, cb).find("0000000 proc_att ")) << o.what;
            }
            CloseHandle(hOther);
        }
        ::testing::internal::CaptureStderr();
        qvwin32::freeLibrary(h);
        ::testing::internal::GetCapturedStderr();
        HANDLE hAlone =
            CreateFileA(szLog, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, hAlone);
        CloseHandle(hAlone);
    });
}

// Without a user profile "buswatch.log" is a relative name: the program's
// current folder on the host, where its own files are too.
TEST_F(Load, WithoutUserProfileTheLogFileIsInTheCurrentFolder) {
    inFreshProcess([&] {
        apitest::bootBareMachine(tmp.path(), nullptr);
        const fs::path cwd = host("cwd");
        fs::create_directories(cwd);
        std::ofstream(cwd / "buswatch.log").flush();
        ASSERT_EQ(0, ::chdir(cwd.c_str()));
        ::testing::internal::CaptureStderr();
        HMODULE h = qvwin32::loadLibrary(QV_BUSAPI_PATH);
        const std::string sgErr = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(entryLines(h, DLL_PROCESS_ATTACH, 1) +
                      "Warning: can't get USERPROFILE environment variable\nlogging enabled\n",
                  sgErr);
        qvwin32::freeLibrary(h);
        EXPECT_EQ("0000000 proc_att " + addressText(h) + "\r\n0000000 proc_det ()\r\n0000000 ",
                  fileText(cwd / "buswatch.log"));
        EXPECT_FALSE(fs::exists(host("c/buswatch.log")));
    });
}

TEST_F(Load, ALongUserProfileIsUsedInFull) {
    // 300 characters and more of profile folder.
    std::string sgWin = "C:\\Users";
    std::string sgHost = "c/Users";
    for (int i = 0; i < 30; ++i) {
        sgWin += "\\folder" + std::to_string(100 + i);
        sgHost += "/folder" + std::to_string(100 + i);
    }
    ASSERT_GT(sgWin.size(), 256u);
    makeLogFile(sgHost + "/buswatch.log");
    inFreshProcess([&] {
        apitest::bootBareMachine(tmp.path(), sgWin.c_str());
        ::testing::internal::CaptureStderr();
        HMODULE h = qvwin32::loadLibrary(QV_BUSAPI_PATH);
        const std::string sgErr = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(entryLines(h, DLL_PROCESS_ATTACH, 1) + "logging enabled\n", sgErr);
        qvwin32::freeLibrary(h);
        EXPECT_EQ(0u, fileText(host(sgHost + "/buswatch.log")).find("0000000 proc_att "));
    });
}

}  // namespace
