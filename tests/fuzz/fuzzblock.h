// The memory of a fuzzed program and the I/O-control blocks it builds there
// from an input.
//
// Every address a block names lies in the program's own arena (below 4 GiB,
// so that a 32-bit block can name it too) or is one of a few addresses no
// program owns: the driver may write wherever a block points, and in this
// process any other address would be the fuzzer's own memory. The arena
// holds an area for each of the four buffers, each followed by an
// inaccessible page, a page for the block and a read-only page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzzops.h"

namespace qvfuzz {

class Arena {
public:
    // Room for a span of 0x10000 bytes and more, at an offset.
    static constexpr size_t kArea = 0x11000;
    static constexpr size_t kPage = 0x1000;
    static constexpr size_t kStride = kArea + kPage;
    static constexpr size_t kSize = 4 * kStride + 2 * kPage;

    Arena();
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    char* base() const { return _p; }
    char* area(int i) const { return _p + size_t(i) * kStride; }
    char* guardAfter(int i) const { return area(i) + kArea; }
    char* block() const { return _p + 4 * kStride; }
    char* readOnly() const { return block() + kPage; }
    // Zeroes what the program wrote since the last call.
    void clear();
    void touch() { _fDirty = true; }

private:
    char* _p;
    bool _fDirty = true;
};

// A block as DeviceIoControl takes it.
struct Block {
    void* pvIn = nullptr;
    uint32_t cbIn = 0;
    void* pvOut = nullptr;
    uint32_t cbOut = 0;
};

// Reads a block's shape, its four descriptors and the bytes of the down
// buffers from the input (driverop::ioctl writes the same form) and builds
// it in the arena.
Block decodeBlock(Input& in, Arena& a);

}  // namespace qvfuzz
