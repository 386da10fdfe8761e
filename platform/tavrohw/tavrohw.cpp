#include "tavrohw_sim.h"

#include <mutex>

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<uint32_t> values;
};

// Never destroyed: a library that imports the function may still call it
// while the process ends.
Recorder& recorder() {
    static Recorder* p = new Recorder;
    return *p;
}

}  // namespace

extern "C" void WINAPI TavroHwReport(DWORD dwValue) {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.values.push_back(dwValue);
}

namespace qvtavrohw {

std::vector<uint32_t> reports() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.values;
}

void clearReports() {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.values.clear();
}

}  // namespace qvtavrohw
