// The fuzzed programs in the ordinary suite: every committed input of the
// three targets replays with every check holding: the seeds (corpus/), and
// each input that once found a fault (found/, named after what it found).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzzops.h"

namespace {

namespace fs = std::filesystem;

using Run = std::string (*)(const uint8_t*, size_t);

std::vector<uint8_t> fileBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Replays every file of <dir>/<name>; returns how many there were.
size_t replayAll(const char* dir, const char* name, Run run) {
    // QV_FUZZ_ONLY=<file name>: that input alone.
    const char* szOnly = std::getenv("QV_FUZZ_ONLY");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(QV_FUZZ_INPUTS) / dir / name))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.' &&
            (!szOnly || e.path().filename() == szOnly))
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        std::vector<uint8_t> v = fileBytes(p);
        EXPECT_EQ("", run(v.data(), v.size())) << p.filename();
    }
    return files.size();
}

TEST(FuzzReplay, DriverSeedsHoldEveryCheck) {
    EXPECT_GT(replayAll("corpus", "driver", qvfuzz::runDriver), 0u);
}
TEST(FuzzReplay, UsbSeedsHoldEveryCheck) { EXPECT_GT(replayAll("corpus", "usb", qvfuzz::runUsb), 0u); }
TEST(FuzzReplay, WireSeedsHoldEveryCheck) { EXPECT_GT(replayAll("corpus", "wire", qvfuzz::runWire), 0u); }

TEST(FuzzReplay, DriverFaultsFoundStayMended) { replayAll("found", "driver", qvfuzz::runDriver); }
TEST(FuzzReplay, UsbFaultsFoundStayMended) { replayAll("found", "usb", qvfuzz::runUsb); }
TEST(FuzzReplay, WireFaultsFoundStayMended) { replayAll("found", "wire", qvfuzz::runWire); }

}  // namespace
