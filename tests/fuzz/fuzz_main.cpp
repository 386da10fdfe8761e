// A libFuzzer target: one of the fuzzed programs of fuzzops.h (QV_FUZZ_RUN
// names it), whose every failed check stops the run as a crash would.
#include <cstdio>
#include <cstdlib>

#include "fuzzops.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::setUpMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string fault = qvfuzz::QV_FUZZ_RUN(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
