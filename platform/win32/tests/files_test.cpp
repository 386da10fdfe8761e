// Win32 file names on the host: drive letters and backslashes map onto the
// machine's file-system root.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "machine.h"
#include "win32sim.h"

namespace fs = std::filesystem;

namespace {

// All tests in the suite share one machine and one root directory made once in SetUpTestSuite, so
// files put by one test stay for the later ones; each test therefore works on its own paths or on
// a folder only it writes to.
class Files : public ::testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so after the call tmpl
    // names the new directory. The machine is then rebooted with that directory as its file-system
    // root, so "C:\a\b" reaches sRoot/c/a/b.
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "qvwin32-files-XXXXXX").string();
        // mkdtemp returns null when it cannot create the directory; the assertion then stops the
        // suite before any test runs.
        ASSERT_NE(nullptr, ::mkdtemp(tmpl.data()));
        sRoot = tmpl;
        qvsim::MachineDesc d;
        d.fsRoot = sRoot;
        d.autoStart = false;
        qvsim::rebootMachine(d);
    }
    // The machine is shut down first, then the root and every file the tests wrote below it are
    // removed.
    static void TearDownTestSuite() {
        qvsim::shutdownMachine();
        fs::remove_all(sRoot);
    }
    // Takes a host-relative path with forward slashes and a lowercase drive folder, as the machine
    // lays them out, and creates missing parent folders. Binary mode keeps "\n" as one byte, which
    // the byte counts in the tests rely on: "old\n" plus "new\n" is 8 bytes in app.log.
    static void put(const fs::path& rel, const std::string& text) {
        fs::create_directories((fs::path(sRoot) / rel).parent_path());
        std::ofstream(fs::path(sRoot) / rel, std::ios::binary) << text;
    }
    static std::string sRoot;
};
std::string Files::sRoot;

TEST_F(Files, ReadsAFileBelowTheRoot) {
    // The text is 10 bytes. A read of 4 returns "6130", and a read of 64 returns only the
    // remaining 6, which still counts as success.
    put("c/Program Files/Varnok/QV488.2/version.txt", "6130-1014\n");
    HANDLE h = CreateFileA("C:\\Program Files\\Varnok\\QV488.2\\version.txt", GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char buf[64];
    // cb starts at 99 so the test can see that the call sets it.
    DWORD cb = 99;
    ASSERT_TRUE(ReadFile(h, buf, 4, &cb, nullptr));
    EXPECT_EQ(4u, cb);
    EXPECT_EQ("6130", std::string(buf, cb));
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ("-1014\n", std::string(buf, cb));
    // At the end: success with nothing read.
    cb = 99;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ(0u, cb);
    EXPECT_TRUE(CloseHandle(h));
    // Closing a handle a second time fails and sets ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(Files, CreationDispositions) {
    // A lowercase "c:" maps to the same "c" folder as "C:".
    const char* name = "c:\\buswatch.log";
    HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // CREATE_ALWAYS on a missing file succeeds and sets the last error to ERROR_SUCCESS. On an
    // existing file it also succeeds, but sets ERROR_ALREADY_EXISTS.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    EXPECT_TRUE(fs::exists(fs::path(sRoot) / "c" / "buswatch.log"));
    // Write-only handle: no reading.
    char ch;
    DWORD cb;
    EXPECT_FALSE(ReadFile(h, &ch, 1, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    CloseHandle(h);

    h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    CloseHandle(h);

    // CREATE_NEW refuses an existing file with ERROR_FILE_EXISTS.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    // A disposition of 0 is none of the defined values, so the call fails with
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(name, GENERIC_READ, 0, nullptr, 0, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST_F(Files, WriteFileWritesAndCreateAlwaysTruncates) {
    const char* name = "C:\\Users\\Writer\\out.log";
    // The old content is 26 bytes. If CREATE_ALWAYS did not truncate, the reader below would see
    // its tail after the 8 new bytes.
    put("c/Users/Writer/out.log", "old content that is longer");
    HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD cb = 99;
    ASSERT_TRUE(WriteFile(h, "line 1\r\n", 8, &cb, nullptr));
    EXPECT_EQ(8u, cb);
    // A zero-length write succeeds and sets the count to 0.
    ASSERT_TRUE(WriteFile(h, "", 0, &cb, nullptr));
    EXPECT_EQ(0u, cb);
    // Another reader sees what was written so far.
    HANDLE hr = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hr);
    char buf[64];
    ASSERT_TRUE(ReadFile(hr, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ("line 1\r\n", std::string(buf, cb));
    // A read-only handle cannot write; a registry key is no file.
    EXPECT_FALSE(WriteFile(hr, "x", 1, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    // cb held 8 from the read above, so this shows a failed write resets the count to 0.
    EXPECT_EQ(0u, cb);
    CloseHandle(hr);
    CloseHandle(h);
    EXPECT_FALSE(WriteFile(h, "x", 1, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(Files, MissingFilesFoldersAndDrives) {
    // Each case names a path, the disposition to try and the error CreateFileA must set.
    struct Case {
        const char* name;
        DWORD disposition;
        DWORD error;
    };
    // The file is put only so that c/Users/Test exists. The first case can then tell a missing
    // file in an existing folder (ERROR_FILE_NOT_FOUND) from a missing folder
    // (ERROR_PATH_NOT_FOUND), and CREATE_ALWAYS cannot make the Nobody folder either.
    put("c/Users/Test/keep.txt", "");
    const Case cases[] = {
        {"c:\\Users\\Test\\buswatch.log", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"c:\\Users\\Nobody\\buswatch.log", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"c:\\Users\\Nobody\\buswatch.log", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"q:\\x.txt", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"c:\\Users\\Test", OPEN_EXISTING, ERROR_ACCESS_DENIED},  // a folder
        {"\\\\fileserver\\share\\x.txt", OPEN_EXISTING, ERROR_BAD_NETPATH},
    };
    // Every case opens for read and write with no sharing, and the name is streamed into any
    // failure message to identify the case.
    for (const Case& c : cases) {
        EXPECT_EQ(INVALID_HANDLE_VALUE,
                  CreateFileA(c.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr))
            << c.name;
        EXPECT_EQ(c.error, GetLastError()) << c.name;
    }
}

TEST_F(Files, WriteFileAppendsOnAnAppendHandle) {
    put("c/Users/Test/app.log", "old\n");
    const char* name = "C:\\Users\\Test\\app.log";
    // OPEN_ALWAYS keeps the existing "old\n", and a FILE_APPEND_DATA handle writes after it rather
    // than at offset 0.
    HANDLE h = CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD cb = 99;
    ASSERT_TRUE(WriteFile(h, "new\n", 4, &cb, nullptr));
    EXPECT_EQ(4u, cb);
    // No reading on a handle opened for appending only.
    char buf[16];
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    CloseHandle(h);
    std::ifstream in(fs::path(sRoot) / "c/Users/Test/app.log", std::ios::binary);
    // The default-constructed iterator {} is the end of the stream, so this reads the whole file.
    EXPECT_EQ("old\nnew\n", std::string(std::istreambuf_iterator<char>(in), {}));

    // A read-only handle cannot write; a closed one is invalid.
    h = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_FALSE(WriteFile(h, "x", 1, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ(0u, cb);
    CloseHandle(h);
    EXPECT_FALSE(WriteFile(h, "x", 1, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

    // An injected fault writes nothing.
    h = CreateFileA(name, FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // The fault fires on the next WriteFile. The size check below (8 bytes, the same as before)
    // shows "lost" was never appended.
    qvwin32::injectFault(qvwin32::Call::WriteFile, ERROR_DISK_FULL);
    EXPECT_FALSE(WriteFile(h, "lost", 4, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
    CloseHandle(h);
    EXPECT_EQ(8u, fs::file_size(fs::path(sRoot) / "c/Users/Test/app.log"));
}

// Windows' sharing rule: a new open of a file that is open already must
// share what each open handle does with the data (read, write, delete), and
// each handle must share what the new open asks for; handles that do
// nothing with the data take no part.
TEST_F(Files, AnOpenMustShareWhatTheOpenHandlesDoAndTheyWhatItAsks) {
    // Short names keep the case table to one line a row.
    constexpr DWORD R = FILE_SHARE_READ, W = FILE_SHARE_WRITE, D = FILE_SHARE_DELETE;
    struct Case {
        DWORD access1, share1;  // the handle open first
        DWORD access2, share2;  // the second open
        // Whether the second open must succeed; when false it must fail with
        // ERROR_SHARING_VIOLATION.
        bool fOpens;
    };
    // In the second row, the first handle shares only read, so a second open asking to write is
    // refused. In the fourth row, the first handle shares write, which the second asks for, and it
    // reads, which the second shares, so both directions hold. FILE_EXECUTE counts as doing
    // something with the data, while an access of 0 takes no part. GENERIC_ALL includes delete, so
    // a second open that does not share delete is refused.
    const Case cases[] = {
        {GENERIC_READ, R, GENERIC_READ, R, true},
        {GENERIC_READ, R, GENERIC_WRITE, R, false},
        {GENERIC_READ, R | W, GENERIC_WRITE, R, true},
        {GENERIC_READ, W, GENERIC_WRITE, R, true},
        {GENERIC_READ, W, GENERIC_READ, R | W, false},
        {GENERIC_WRITE, R, GENERIC_READ, W, true},
        {GENERIC_WRITE, R, GENERIC_READ, R, false},
        {GENERIC_READ | GENERIC_WRITE, R | W, GENERIC_READ | GENERIC_WRITE, R | W, true},
        {GENERIC_READ, 0, GENERIC_READ, R | W | D, false},
        {FILE_READ_DATA, R, GENERIC_READ, R, true},
        {FILE_EXECUTE, R, GENERIC_WRITE, R | W, false},
        // An append handle writes.
        {FILE_APPEND_DATA, R | W, GENERIC_READ, R | W, true},
        {FILE_APPEND_DATA, R | W, GENERIC_READ, R, false},
        {FILE_APPEND_DATA, R, FILE_APPEND_DATA, R | W, false},
        // Deleting is shared on its own.
        {DELETE, R | W, GENERIC_READ, R | W, false},
        {DELETE, R | W, GENERIC_READ, R | W | D, true},
        {GENERIC_READ, R | W, DELETE, R | W | D, false},
        {GENERIC_ALL, R | W | D, GENERIC_READ, R | W, false},
        // Without data access an open takes no part, either way round.
        {GENERIC_READ | GENERIC_WRITE, 0, 0, 0, true},
        {0, 0, GENERIC_READ | GENERIC_WRITE, 0, true},
    };
    put("c/share/f.txt", "data");
    const char* name = "C:\\share\\f.txt";
    // Each case closes both handles before the next, so every case starts with the file free. A
    // failed ASSERT for h1 ends the whole test.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "first 0x" << c.access1 << "/" << c.share1
                                          << ", second 0x" << c.access2 << "/" << c.share2);
        HANDLE h1 = CreateFileA(name, c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h1);
        // Clearing the last error means the check below sees only what the second open set.
        SetLastError(0);
        HANDLE h2 = CreateFileA(name, c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
        if (c.fOpens) {
            EXPECT_NE(INVALID_HANDLE_VALUE, h2);
            CloseHandle(h2);
        } else {
            EXPECT_EQ(INVALID_HANDLE_VALUE, h2);
            EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        }
        CloseHandle(h1);
    }
}

TEST_F(Files, ARefusedOpenChangesNothingAndTheFileIsFreeOnceClosed) {
    put("c/share/log.txt", "kept");
    put("c/share/other.txt", "");
    const char* name = "C:\\share\\log.txt";
    // The handle shares nothing, so any later open that does something with the data is refused.
    HANDLE h = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Every disposition that opens the file is refused, and nothing is
    // truncated; one that needs a new file finds it there.
    for (const DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, disposition, 0, nullptr))
            << disposition;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError()) << disposition;
    }
    // CREATE_NEW fails with ERROR_FILE_EXISTS rather than a sharing violation, because the file's
    // existence settles it before sharing is considered.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    // The same file by another name; another file is free.
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileA("c:\\SHARE\\..\\share\\.\\log.txt", GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    HANDLE hOther = CreateFileA("C:\\share\\other.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, hOther);
    CloseHandle(hOther);
    std::ifstream in(fs::path(sRoot) / "c/share/log.txt", std::ios::binary);
    EXPECT_EQ("kept", std::string(std::istreambuf_iterator<char>(in), {}));

    CloseHandle(h);
    // Once the only other handle is closed, CREATE_ALWAYS succeeds, reports ERROR_ALREADY_EXISTS
    // and truncates the file to 0 bytes.
    h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    CloseHandle(h);
    EXPECT_EQ(0u, fs::file_size(fs::path(sRoot) / "c/share/log.txt"));
}

TEST_F(Files, DotDotStaysBelowTheRoot) {
    put("c/etc/passwd", "inside");
    // Each ".." at the drive's root stays at that root, so the path resolves to
    // sRoot/c/etc/passwd.
    HANDLE h =
        CreateFileA("c:\\..\\..\\..\\etc\\passwd", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char buf[16];
    DWORD cb = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &cb, nullptr));
    EXPECT_EQ("inside", std::string(buf, cb));
    // A file is no device.
    EXPECT_FALSE(DeviceIoControl(h, 0x222003, nullptr, 0, nullptr, 0, &cb, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), GetLastError());
    CloseHandle(h);
}

}  // namespace
