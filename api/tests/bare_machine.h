// Test support of the API library's tests: a simulated PC without cards,
// with its own file-system root, and the registry key of the device
// settings.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "machine.h"

namespace apitest {

// A fresh temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvapi-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) {
            _path = tmpl;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

// Boots a machine without cards whose drive letters map below root, with
// USERPROFILE set to szProfile (unset when null), whose programs run as a
// standard user or as an administrator.
inline qvsim::Machine& bootBareMachine(const std::filesystem::path& root, const char* szProfile,
                                       bool fAdministrator = false) {
    qvsim::MachineDesc d;
    d.fsRoot = root.string();
    d.autoStart = false;
    d.administrator = fAdministrator;
    if (szProfile) {
        d.environment.emplace_back("USERPROFILE", szProfile);
    }
    return qvsim::rebootMachine(d);
}

// The settings key of device name szName, created if needed.
inline qvsim::RegKey* deviceKey(const std::string& szName) {
    return qvsim::machine().registry().machineKey()->create("SOFTWARE\\Varnok\\QV-488.2\\BUSAPI-32\\" +
                                                            szName);
}

}  // namespace apitest
