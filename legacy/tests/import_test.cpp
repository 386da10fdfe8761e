// The library imports TAVROHW when it is loaded: without it the load
// fails, as a Windows DLL whose import is missing does not load. This
// program has not loaded TAVROHW itself, so only the library can bring it.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "machine.h"
#include "win32sim.h"

namespace fs = std::filesystem;

namespace {

bool tavrohwLoaded() {
    void* p = ::dlopen("TAVROHW.so", RTLD_NOW | RTLD_NOLOAD);
    if (p != nullptr)
        ::dlclose(p);
    return p != nullptr;
}

// A fresh folder holding a copy of the library in legacy/, and TAVROHW in
// platform/tavrohw/ beside it when fTavrohw. (The loader remembers folders
// it found missing, so each case takes a folder of its own.)
class Copy {
public:
    explicit Copy(bool fTavrohw) {
        std::string tmpl = (fs::temp_directory_path() / "qvimport-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            return;
        _root = tmpl;
        const fs::path lib = fs::path(QV_TAVROAPI_PATH);
        fs::create_directories(_root / "legacy");
        fs::copy_file(lib, _root / "legacy" / lib.filename());
        _path = (_root / "legacy" / lib.filename()).string();
        if (fTavrohw) {
            fs::create_directories(_root / "platform" / "tavrohw");
            fs::copy_file(lib.parent_path().parent_path() / "platform" / "tavrohw" / "TAVROHW.so",
                          _root / "platform" / "tavrohw" / "TAVROHW.so");
        }
    }
    ~Copy() {
        std::error_code ec;
        fs::remove_all(_root, ec);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    const char* path() const { return _path.c_str(); }

private:
    fs::path _root;
    std::string _path;
};

TEST(Import, WithoutTavrohwTheLibraryDoesNotLoad) {
    qvsim::MachineDesc d;
    d.autoStart = false;
    qvsim::rebootMachine(d);

    // The library finds TAVROHW in ../platform/tavrohw from its own folder,
    // as in the build tree, never by an absolute path.
    {
        Copy alone(false);
        EXPECT_FALSE(tavrohwLoaded());
        SetLastError(0);
        EXPECT_EQ(nullptr, qvwin32::loadLibrary(alone.path()));
        EXPECT_EQ(DWORD(ERROR_MOD_NOT_FOUND), GetLastError());
        EXPECT_FALSE(tavrohwLoaded());
    }
    Copy both(true);
    HMODULE h = qvwin32::loadLibrary(both.path());
    EXPECT_NE(nullptr, h);
    EXPECT_TRUE(tavrohwLoaded());
    if (h != nullptr) {
        EXPECT_TRUE(qvwin32::freeLibrary(h));
    }
}

}  // namespace
