// The driver target's program: operations on channel files of the default
// machine's two bus cards, decoded from the input, then the checks that
// must hold once the program has closed everything: every request ended,
// nothing of the pool or of the buffer mappings left, the processor back at
// PASSIVE_LEVEL, and both cards still serving a fresh channel.
#include <algorithm>
#include <cstdio>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "fuzzblock.h"
#include "fuzzmachine.h"
#include "gpibproto.h"
#include "kiv_user.h"
#include "ktest.h"
#include "machine.h"
#include "win32sim.h"

namespace qvfuzz {

using namespace driverop;

namespace {

using QVdepGpib100::Gpib_gco_Proto;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivData;
using QVdepKiv100::KivKernel;

constexpr int c_cSlot = 4;
constexpr size_t c_cOpMax = 64;
const char* const c_mpszProto[] = {"gco", "gdi", "gti"};
const uint32_t c_mpuCode[] = {QVdepKiv100::KIV_IOCTL_PROCHK, QVdepKiv100::KIV_IOCTL_PUT,
                              QVdepKiv100::KIV_IOCTL_GET, QVdepKiv100::KIV_IOCTL_XCH};
// Virtual time a wait or a cancel gives a request before the program moves on.
constexpr uint64_t c_nsWait = 1000000000ull;
// At the end: what a request gets to finish once it was cancelled.
constexpr uint64_t c_nsFinal = 60ull * 1000000000ull;

struct Slot {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::unique_ptr<Arena> arena;
};

struct Pending {
    int slot;
    qvwin32::PendingIoctl* pp;
};

struct World {
    Slot slots[c_cSlot];
    std::vector<Pending> pending;
    std::string fault;
};

World& world() {
    static World* w = [] {
        auto* p = new World;
        for (Slot& s : p->slots)
            s.arena = std::make_unique<Arena>();
        return p;
    }();
    return *w;
}

// The device name of a path (between "\\.\" and the next separator).
std::string deviceOf(const std::string& path) {
    std::string rest = path.size() > 4 ? path.substr(4) : "";
    std::replace(rest.begin(), rest.end(), '/', '\\');
    std::string name = rest.substr(0, rest.find('\\'));
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string rawText(Input& in, size_t cchMax) {
    std::vector<uint8_t> v = in.bytes(in.u8() % (cchMax + 1));
    std::string s;
    for (uint8_t b : v) {
        if (b == 0)
            break;
        s.push_back(static_cast<char>(b));
    }
    return s;
}

void finishPending(World& w, size_t i) {
    DWORD cb = 0;
    BOOL f = qvwin32::finishDeviceIoControl(w.pending[i].pp, &cb);
    if (fuzzTrace())
        std::fprintf(stderr, "fuzz: slot %d: request ends, error %lu\n", w.pending[i].slot,
                     f ? 0ul : (unsigned long)GetLastError());
    w.pending.erase(w.pending.begin() + static_cast<long>(i));
}

// Gives the slot's pending requests up to ns of virtual time; finishes
// those that completed.
void settle(World& w, int slot, uint64_t ns, bool fCancel) {
    for (size_t i = 0; i < w.pending.size();) {
        if (w.pending[i].slot != slot) {
            ++i;
            continue;
        }
        qvwin32::PendingIoctl* pp = w.pending[i].pp;
        if (fCancel)
            qvwin32::cancelIoctl(pp);
        qvsim::Machine& m = qvsim::machine();
        if (m.waitUntilOr([pp] { return qvwin32::isDone(pp); }, m.nowNs() + ns, "a fuzzed request"))
            finishPending(w, i);
        else
            ++i;
    }
}

void opOpen(World& w, Input& in) {
    uint8_t bSlot = in.u8();
    int slot = bSlot % c_cSlot;
    // As the framework's user side opens a channel (no access asked for),
    // or with read and write access, as the diagnostic utility does.
    DWORD dwAccess = (bSlot & OpenNoAccess) ? 0 : GENERIC_READ | GENERIC_WRITE;
    std::string path = "\\\\.\\";
    switch (in.u8() % 4) {
    case 0: path += "QVGPIB_LCL_0"; break;
    case 1: path += "QVGPIB_LCL_1"; break;
    case 2: path += "QVGPIB_LCL_9"; break;
    default: path += rawText(in, 16); break;
    }
    switch (in.u8() % 4) {
    case 0: {
        uint8_t b = in.u8();
        path += std::string("\\") + c_mpszProto[b % 3] + "\\" + static_cast<char>('0' + (b >> 2) % 8);
        break;
    }
    case 1: path += rawText(in, 24); break;
    case 2: break;
    default: {
        std::vector<uint8_t> v = in.bytes(4);
        v.resize(4, '0');
        path += "\\" + std::string(v.begin(), v.begin() + 3) + "\\" + static_cast<char>(v[3]);
        path = path.substr(0, path.find('\0'));
        break;
    }
    }
    // The USB adapter serves its own target: a request there waits for the
    // adapter, which only that target feeds.
    if (deviceOf(path) == fuzzUsbDevice())
        return;
    Slot& s = w.slots[slot];
    if (s.h != INVALID_HANDLE_VALUE)
        CloseHandle(s.h);
    s.h = CreateFileA(path.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                      nullptr);
}

void opIoctl(World& w, Input& in) {
    uint8_t bSlot = in.u8();
    int slot = bSlot % c_cSlot;
    // A program waits for its request, unless it asked for overlapped I/O.
    bool fOverlapped = (bSlot & IoctlOverlapped) != 0;
    uint8_t c = in.u8();
    uint32_t code = c < 0xF0 ? c_mpuCode[c & 3] : in.u32();
    Slot& s = w.slots[slot];
    Block b = decodeBlock(in, *s.arena);
    if (s.h == INVALID_HANDLE_VALUE)
        return;
    qvwin32::PendingIoctl* pp = qvwin32::beginDeviceIoControl(s.h, code, b.pvIn, b.cbIn, b.pvOut, b.cbOut);
    if (pp == nullptr)
        return;
    w.pending.push_back({slot, pp});
    if (qvwin32::isDone(pp))
        finishPending(w, w.pending.size() - 1);
    else if (!fOverlapped)
        settle(w, slot, c_nsWait, false);
}

void opRead(World& w, Input& in) {
    int slot = in.u8() % c_cSlot;
    uint16_t cb = in.u16();
    uint8_t where = in.u8() % 3;
    Slot& s = w.slots[slot];
    if (s.h == INVALID_HANDLE_VALUE)
        return;
    char* p = where == 0 ? s.arena->area(3) : where == 1 ? s.arena->guardAfter(3) - cb / 2 : nullptr;
    s.arena->touch();
    DWORD cbRead = 0;
    BOOL f = ReadFile(s.h, p, cb, &cbRead, nullptr);
    if (fuzzTrace())
        std::fprintf(stderr, "fuzz: slot %d: read of %u: %lu bytes, error %lu\n", slot, unsigned(cb),
                     (unsigned long)cbRead, f ? 0ul : (unsigned long)GetLastError());
    if (cbRead > cb)
        w.fault = "read reported more bytes than asked for";
}

void opClose(World& w, Input& in) {
    Slot& s = w.slots[in.u8() % c_cSlot];
    if (s.h == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(s.h);
    s.h = INVALID_HANDLE_VALUE;
}

// A fresh channel on each bus card answers a zero-time wait.
std::string cardServes(int n) {
    static const Gpib_gco_Proto gco;
    std::string dev = "\\\\.\\QVGPIB_LCL_" + std::to_string(n);
    KivKernel k(&gco, dev.c_str(), "0");
    if (!k.isGood()) {
        if (fuzzTrace())
            std::fprintf(stderr, "%s\n", qvsim::ktest::dbgText().c_str());
        return "card " + std::to_string(n) + ": a fresh channel does not open";
    }
    QVdepGpib100::GpibInit init;
    init.ifConfig().fSc(true).iPa(0);
    KivControlBuf ucb;
    char room[16];
    KivData du(room, sizeof room);
    // The answer of an init is a GpibInfoResp: an answer of the GpibResp kind.
    if (!k.xchMsg(&init, nullptr, &ucb, &du).isGood() || QVdepGpib100::pGpibResp(&ucb) == nullptr ||
        QVdepGpib100::pGpibResp(&ucb)->eErr() != QVdepGpib100::E_OK)
        return "card " + std::to_string(n) + ": a fresh channel does not answer";
    return "";
}

}  // namespace

std::string runDriver(const uint8_t* data, size_t size) {
    setUpMachine();
    World& w = world();
    static const bool s_fWarm = [] {
        // The cards' first channels settle what the driver keeps.
        for (int n = 0; n < 2; ++n)
            cardServes(n);
        return true;
    }();
    (void)s_fWarm;
    startInput();
    qvsim::ktest::PoolStats base = qvsim::ktest::poolStats();
    for (Slot& s : w.slots)
        s.arena->clear();
    w.fault.clear();

    Input in(data, size);
    for (size_t k = 0; k < c_cOpMax && !in.empty() && w.fault.empty(); ++k) {
        uint8_t op = in.u8() % kCount;
        if (fuzzTrace())
            std::fprintf(stderr, "fuzz: op %zu: %d\n", k, int(op));
        switch (op) {
        case Open: opOpen(w, in); break;
        case Ioctl: opIoctl(w, in); break;
        case Read: opRead(w, in); break;
        case Close: opClose(w, in); break;
        case Pump: qvsim::machine().sleepNs(uint64_t(in.u8()) * 10000000ull); break;
        case Wait: settle(w, in.u8() % c_cSlot, c_nsWait, false); break;
        case Cancel: settle(w, in.u8() % c_cSlot, c_nsWait, true); break;
        }
    }

    // The program ends: what is still held is cancelled, the files close.
    for (int slot = 0; slot < c_cSlot; ++slot)
        settle(w, slot, c_nsFinal, true);
    std::string fault = w.fault;
    if (fault.empty() && !w.pending.empty())
        fault = "a request neither completed nor ended when cancelled";
    for (Slot& s : w.slots) {
        if (s.h != INVALID_HANDLE_VALUE)
            CloseHandle(s.h);
        s.h = INVALID_HANDLE_VALUE;
    }
    // The close of a file whose last request completed late follows at
    // passive level, the next time the machine runs.
    qvsim::machine().sleepNs(1000000);
    if (!fault.empty())
        return fault;
    fault = endInput(base);
    for (int n = 0; n < 2 && fault.empty(); ++n)
        fault = cardServes(n);
    return fault;
}

// ------------------------------------------------------------------ inputs

namespace driverop {

namespace {
void putDesc(std::vector<uint8_t>& in, int i, const Desc& d) {
    in.push_back(d.mode);
    uint8_t kind = d.mode & 7;
    if (kind == None)
        return;
    if (d.mode & ModeOffset)
        in.push_back(0);
    in.push_back(uint8_t(d.cb));
    in.push_back(uint8_t(d.cb >> 8));
    if (kind == SpanLimit) {
        in.push_back(uint8_t(d.cb));
        in.push_back(uint8_t(d.cb >> 8));
    }
    if (kind == BadAddress) {
        for (int k = 0; k < 4; ++k)
            in.push_back(0);
    }
    if (i > 1 || (kind != Span && kind != SpanLimit && kind != IntoGuard))
        return;
    if (i == 0 && (d.mode & ModeHeader))
        in.push_back(uint8_t(d.eType));
    in.push_back(uint8_t(d.content.size()));
    in.push_back(uint8_t(d.content.size() >> 8));
    in.insert(in.end(), d.content.begin(), d.content.end());
}
}  // namespace

void open(std::vector<uint8_t>& in, int slot, int card, const std::string& tail) {
    in.insert(in.end(), {Open, uint8_t(slot), uint8_t(card), 1, uint8_t(tail.size())});
    in.insert(in.end(), tail.begin(), tail.end());
}

void ioctl(std::vector<uint8_t>& in, int slot, uint32_t code, bool wide, const Desc& cd, const Desc& dd,
           const Desc& cu, const Desc& du, bool overlapped) {
    in.push_back(Ioctl);
    in.push_back(uint8_t(slot | (overlapped ? IoctlOverlapped : 0)));
    int k = 0;
    for (; k < 4 && c_mpuCode[k] != code; ++k) {
    }
    if (k < 4) {
        in.push_back(uint8_t(k));
    } else {
        in.push_back(0xF0);
        for (int i = 0; i < 4; ++i)
            in.push_back(uint8_t(code >> (8 * i)));
    }
    in.push_back(wide ? 1 : 0);
    putDesc(in, 0, cd);
    putDesc(in, 1, dd);
    putDesc(in, 2, cu);
    putDesc(in, 3, du);
}

void read(std::vector<uint8_t>& in, int slot, uint16_t cb) {
    in.insert(in.end(), {Read, uint8_t(slot), uint8_t(cb), uint8_t(cb >> 8), 0});
}
void close(std::vector<uint8_t>& in, int slot) { in.insert(in.end(), {Close, uint8_t(slot)}); }
void pump(std::vector<uint8_t>& in, uint8_t tenMs) { in.insert(in.end(), {Pump, tenMs}); }
void wait(std::vector<uint8_t>& in, int slot) { in.insert(in.end(), {Wait, uint8_t(slot)}); }
void cancel(std::vector<uint8_t>& in, int slot) { in.insert(in.end(), {Cancel, uint8_t(slot)}); }

}  // namespace driverop

}  // namespace qvfuzz
