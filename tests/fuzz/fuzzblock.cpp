#include "fuzzblock.h"

#include <cstring>

#include <sys/mman.h>

#include "machine.h"

namespace qvfuzz {

using namespace driverop;

Arena::Arena() {
    // Four buffer areas, each with an inaccessible page after it, the block's
    // page, a read-only page and an inaccessible page.
    _p = static_cast<char*>(qvsim::allocLow(kSize + kPage));
    for (int i = 0; i < 4; ++i)
        mprotect(guardAfter(i), kPage, PROT_NONE);
    mprotect(readOnly(), kPage, PROT_READ);
    mprotect(readOnly() + kPage, kPage, PROT_NONE);
}

Arena::~Arena() { qvsim::freeLow(_p, kSize + kPage); }

void Arena::clear() {
    if (!_fDirty)
        return;
    for (int i = 0; i < 4; ++i)
        std::memset(area(i), 0, kArea);
    std::memset(block(), 0, kPage);
    _fDirty = false;
}

namespace {

// Addresses that no program owns: null and the first page, the end of the
// first 64 KiB, the top of the 32-bit space, the kernel's half.
const uint64_t c_mpuBad[] = {
    0, 1, 0xFFF, 0xFFFF, 0xFFFFF000u, 0xFFFFFFFFu, 0xFFFF800000000000ull, 0xFFFFFFFFFFFFF000ull,
};

// A descriptor's three values.
struct Values {
    uint64_t limBuf, limDat, base;
};

uint64_t addr(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

Values decodeDesc(Input& in, Arena& a, int i) {
    uint8_t mode = in.u8();
    uint8_t kind = mode & 7;
    if (kind == None)
        return {0, 0, 0};
    uint32_t off = (mode & ModeOffset) ? in.u8() : 0;
    uint32_t cb = in.u16() + ((mode & ModeLong) ? 0x100u : 0u);
    char* area = a.area(i);
    char* pch = nullptr;  // where the content may go
    size_t cbRoom = 0;
    Values s{};
    switch (kind) {
    case Span:
    case SpanLimit:
        pch = area + off;
        cbRoom = Arena::kArea - off;
        s.base = addr(pch);
        s.limBuf = s.base + cb;
        s.limDat = kind == SpanLimit ? s.base + in.u16() : s.limBuf;
        break;
    case ReadOnly:
        s.base = addr(a.readOnly() + off);
        s.limBuf = s.limDat = s.base + cb;
        break;
    case Guard:
        s.base = addr(a.guardAfter(i) + off);
        s.limBuf = s.limDat = s.base + cb;
        break;
    case Reversed:
        s.base = addr(area + 0x200 + off);
        s.limBuf = s.limDat = s.base - 1 - (cb & 0xFF);
        break;
    case BadAddress: {
        uint32_t sel = in.u32();
        s.base = (sel & 0x80000000u) ? addr(a.base()) + (sel % Arena::kSize)
                                     : c_mpuBad[sel % (sizeof c_mpuBad / sizeof c_mpuBad[0])];
        s.limBuf = s.limDat = s.base + cb;
        break;
    }
    case IntoGuard:
        pch = a.guardAfter(i) - (off + 1);
        cbRoom = off + 1;
        s.base = addr(pch);
        s.limBuf = s.limDat = s.base + cb;
        break;
    }
    // The bytes of a down buffer: a control's header first if asked.
    if (i <= 1 && pch != nullptr) {
        a.touch();
        size_t cbCap = cb < cbRoom ? cb : cbRoom;
        size_t at = 0;
        if (i == 0 && (mode & ModeHeader) && cbCap >= 8) {
            uint32_t hdr[2] = {cb, in.u8()};
            std::memcpy(pch, hdr, sizeof hdr);
            at = 8;
        }
        std::vector<uint8_t> v = in.bytes(in.u16());
        size_t n = v.size() < cbCap - at ? v.size() : cbCap - at;
        if (n != 0)
            std::memcpy(pch + at, v.data(), n);
    }
    return s;
}

// The twelve values at p, each of w bytes (cut to w, or zero-extended).
void putValues(char* p, const uint64_t* mpu, size_t w, size_t cbMax) {
    for (size_t k = 0; k < 12 && (k + 1) * w <= cbMax; ++k) {
        if (w == 4) {
            uint32_t u = static_cast<uint32_t>(mpu[k]);
            std::memcpy(p + k * 4, &u, 4);
        } else {
            std::memcpy(p + k * 8, &mpu[k], 8);
        }
    }
}

}  // namespace

Block decodeBlock(Input& in, Arena& a) {
    uint8_t shape = in.u8();
    bool fWide = shape & 1;
    uint8_t variant = (shape >> 1) & 7;
    uint32_t w = fWide ? 8 : 4;
    uint32_t cb = 12 * w;
    Block b;
    b.cbIn = b.cbOut = cb;
    if (variant == Sizes) {
        b.cbIn = in.u8();
        b.cbOut = in.u8();
    }
    uint64_t mpu[12];
    for (int i = 0; i < 4; ++i) {
        Values s = decodeDesc(in, a, i);
        mpu[i * 3] = s.limBuf;
        mpu[i * 3 + 1] = s.limDat;
        mpu[i * 3 + 2] = s.base;
    }
    a.touch();
    switch (variant) {
    case BlockReadOnly: b.pvIn = b.pvOut = a.readOnly(); break;
    case BlockBad:
        if (shape & 0x10) {
            // Half of the block before an inaccessible page.
            char* p = a.guardAfter(3) - cb / 2;
            putValues(p, mpu, w, cb / 2);
            b.pvIn = b.pvOut = p;
        }
        break;
    case OtherOut:
        putValues(a.block(), mpu, w, cb);
        putValues(a.block() + 0x100, mpu, w, cb);
        b.pvIn = a.block();
        b.pvOut = a.block() + 0x100;
        break;
    default:
        putValues(a.block(), mpu, w, cb);
        b.pvIn = b.pvOut = a.block();
        break;
    }
    return b;
}

}  // namespace qvfuzz
