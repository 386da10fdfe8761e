// The seed inputs of the fuzz targets (fuzz_seeds.cpp).
#pragma once

#include <string>
#include <vector>

#include "fuzzops.h"

namespace qvfuzz {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The seeds of target "driver", "usb" or "wire".
std::vector<Seed> seeds(const std::string& target);

}  // namespace qvfuzz
