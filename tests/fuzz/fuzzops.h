// The fuzzed programs: each turns an input of arbitrary bytes into what a
// program (or the adapter) does to the system, runs it on the simulated PC in
// this process and checks what must hold afterwards. The libFuzzer targets
// (fuzz_*.cpp, fuzz tree only) and the replay tests of the ordinary suite
// share them, so an input that once found a fault replays in every tree.
//
//   driver  a user-mode program on the default machine's two bus cards:
//           channel files (valid and invalid paths), the four I/O controls
//           (and others) with arbitrary 48- and 96-byte blocks, spans,
//           limits, controls and data, identification reads, closes,
//           cancels and the passing of time;
//   usb     the default machine's USB adapter sending arbitrary IN frames
//           up the channels of an open protocol, read by gets with
//           arbitrary rooms;
//   wire    arbitrary bytes read by each protocol's unmarshal, and what was
//           read marshalled back.
//
// A run returns "" when every check held, else what failed. Stops of the
// simulated system (bug checks, verifier stops, a wait that never ends) and
// sanitizer reports end the process, as they do in any test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvfuzz {

// Reads an input front to back; past its end every value is 0.
class Input {
public:
    Input(const uint8_t* p, size_t n) : _p(p), _n(n) {}
    bool empty() const { return _i >= _n; }
    size_t left() const { return _i < _n ? _n - _i : 0; }
    uint8_t u8() { return _i < _n ? _p[_i++] : 0; }
    uint16_t u16() {
        uint16_t v = u8();
        return static_cast<uint16_t>(v | (u8() << 8));
    }
    uint32_t u32() {
        uint32_t v = u16();
        return v | (uint32_t(u16()) << 16);
    }
    uint64_t u64() {
        uint64_t v = u32();
        return v | (uint64_t(u32()) << 32);
    }
    // Up to n bytes (fewer at the end of the input).
    std::vector<uint8_t> bytes(size_t n) {
        size_t k = n < left() ? n : left();
        std::vector<uint8_t> v(_p + _i, _p + _i + k);
        _i += k;
        return v;
    }

private:
    const uint8_t* _p;
    size_t _n;
    size_t _i = 0;
};

// Boots the default machine (once per process) with a fixed file-system
// root below rootDir, the driver from the build tree and the models'
// access logs off. The targets call it from their initialisation; the runs
// call it too.
void setUpMachine();

std::string runDriver(const uint8_t* data, size_t size);
std::string runUsb(const uint8_t* data, size_t size);
std::string runWire(const uint8_t* data, size_t size);

// ---------------------------------------------------------------- inputs
// The byte forms of the operations, for seeds and tests. Each appends one
// operation to an input.

namespace driverop {
enum Op : uint8_t { Open, Ioctl, Read, Close, Pump, Wait, Cancel, kCount };
// Where a descriptor points (low three bits of its mode byte).
enum Buf : uint8_t { None, Span, SpanLimit, ReadOnly, Guard, Reversed, BadAddress, IntoGuard };
// Mode byte flags.
enum : uint8_t {
    ModeOffset = 0x20,  // an offset byte into the buffer's area follows
    ModeLong = 0x10,    // 0x100 more bytes
    ModeHeader = 0x40,  // the control starts with a header: size = span, type byte
};
// Slot byte of an I/O control: the program does not wait for it; of an
// open: the file is opened without read and write access.
enum : uint8_t { IoctlOverlapped = 0x80, OpenNoAccess = 0x40 };
// Block shapes (bits 1 to 3 of the shape byte; bit 0: 96 bytes instead of 48).
enum Shape : uint8_t { Plain, Sizes = 4, OtherOut, BlockReadOnly, BlockBad };

// One descriptor: a Span of cb bytes whose first bytes are `content`
// (a control header first when eType >= 0).
struct Desc {
    uint8_t mode = None;
    uint32_t cb = 0;
    int eType = -1;
    std::vector<uint8_t> content;
};
void open(std::vector<uint8_t>& in, int slot, int card, const std::string& tail);
// A program waits (up to a second of virtual time) for each request it
// does not issue overlapped.
void ioctl(std::vector<uint8_t>& in, int slot, uint32_t code, bool wide, const Desc& cd, const Desc& dd,
           const Desc& cu, const Desc& du, bool overlapped = false);
void read(std::vector<uint8_t>& in, int slot, uint16_t cb);
void close(std::vector<uint8_t>& in, int slot);
void pump(std::vector<uint8_t>& in, uint8_t tenMs);
void wait(std::vector<uint8_t>& in, int slot);
void cancel(std::vector<uint8_t>& in, int slot);
}  // namespace driverop

namespace usbop {
enum Op : uint8_t { Frame, Get, Pump, kCount };
// Starts an input: the protocol its channels open (0 gco, 1 gdi, 2 gti).
void start(std::vector<uint8_t>& in, int proto);
void frame(std::vector<uint8_t>& in, int chan, const std::vector<uint8_t>& bytes);
// A get on channel chan with rooms of cbCu and cbDu bytes (0: none).
void get(std::vector<uint8_t>& in, int chan, bool wide, uint32_t cbCu, uint32_t cbDu);
}  // namespace usbop

}  // namespace qvfuzz
