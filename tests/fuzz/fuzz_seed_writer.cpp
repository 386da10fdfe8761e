// Writes the seed inputs as files: fuzz_seed_writer DIR makes
// DIR/<target>/<name> for each target (the committed corpus is its output).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzzseeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer DIR\n");
        return 2;
    }
    for (const char* target : {"driver", "usb", "wire"}) {
        std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
        std::filesystem::create_directories(dir);
        for (const qvfuzz::Seed& s : qvfuzz::seeds(target)) {
            std::ofstream f(dir / s.name, std::ios::binary);
            f.write(reinterpret_cast<const char*>(s.bytes.data()),
                    static_cast<std::streamsize>(s.bytes.size()));
        }
    }
    return 0;
}
