// The USB target's program: the adapter of the default machine runs the
// image of one protocol with its two channels open; the input decides the
// frames the adapter sends up (any bytes, any length) and the gets that
// read them, with arbitrary rooms. A get reads the data, then the control:
// before each one, at least two frames wait, so no get waits for ever.
// Afterwards every frame is taken, a well-formed answer still arrives whole
// on each channel, and the checks of the driver target hold.
//
// The channels stay open from one input to the next while the protocol
// stays the same: opening them downloads the protocol's image into the
// adapter, and closing the last one the idle image, which would cost more
// than everything else an input does.
#include <cstring>
#include <string>
#include <vector>

#include "ezusb.h"
#include "fuzzblock.h"
#include "fuzzmachine.h"
#include "gpibproto.h"
#include "kivioc.h"
#include "machine.h"
#include "win32sim.h"

namespace qvfuzz {

using namespace usbop;

namespace {

using QVdepGpib100::GpibResp;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivIoc;
using QVdepKiv100::KivMemStruct;

constexpr size_t c_cOpMax = 64;
const char* const c_mpszProto[] = {"gco", "gdi", "gti"};

qvhw::EzUsbAdapter& adapter() {
    qvsim::Machine& m = qvsim::machine();
    for (size_t i = 0; i < m.cardCount(); ++i)
        if (m.card(i).usb)
            return *m.card(i).usb;
    qvsim::fatal("the default machine has no USB adapter");
}

struct UsbWorld {
    HANDLE h[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    int proto = -1;  // the protocol whose channels are open
    Arena arena;
};

void closeChannels(UsbWorld& w) {
    for (HANDLE& h : w.h) {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    w.proto = -1;
}

// Channels 0 and 1 of the protocol, open.
std::string openChannels(UsbWorld& w, int proto) {
    if (w.proto == proto)
        return "";
    closeChannels(w);
    std::string dev = std::string("\\\\.\\") + fuzzUsbDevice() + "\\" + c_mpszProto[proto] + "\\";
    for (int chan = 0; chan < 2; ++chan) {
        std::string path = dev + char('0' + chan);
        w.h[chan] = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
        if (w.h[chan] == INVALID_HANDLE_VALUE) {
            closeChannels(w);
            return "the adapter's channel " + path + " does not open";
        }
    }
    w.proto = proto;
    return "";
}

UsbWorld& world() {
    static UsbWorld* w = new UsbWorld;
    return *w;
}

// A get on channel chan with the block b; the adapter answers from the
// frames that wait, so the request is done when its dispatch returns.
bool get(UsbWorld& w, int chan, const Block& b, std::string* fault) {
    qvhw::EzUsbAdapter& a = adapter();
    while (a.queuedFrames(chan) < 2)
        a.injectFrame(chan, {});
    qvwin32::PendingIoctl* pp = qvwin32::beginDeviceIoControl(w.h[chan], QVdepKiv100::KIV_IOCTL_GET, b.pvIn,
                                                              b.cbIn, b.pvOut, b.cbOut);
    if (pp == nullptr)
        return false;
    if (!qvwin32::isDone(pp)) {
        *fault = "a get on the adapter did not finish in its dispatch routine";
        qvwin32::cancelIoctl(pp);
    }
    DWORD cb = 0;
    return qvwin32::finishDeviceIoControl(pp, &cb) != FALSE;
}

KivMemStruct mem(void* pv, size_t cb) {
    char* pch = static_cast<char*>(pv);
    return KivMemStruct{pch + cb, pch + cb, pch};
}

// Takes every frame that waits, with rooms large enough for any frame.
std::string drain(UsbWorld& w) {
    std::string fault;
    qvhw::EzUsbAdapter& a = adapter();
    for (int chan = 0; chan < 2; ++chan) {
        for (int k = 0; a.queuedFrames(chan) != 0; ++k) {
            if (k == 10000)
                return "frames stay queued on the adapter";
            KivIoc* pioc = reinterpret_cast<KivIoc*>(w.arena.block());
            *pioc = KivIoc{};
            pioc->_cu = mem(w.arena.area(2), KivControlBuf::cbMax);
            pioc->_du = mem(w.arena.area(3), 0xFFFF);
            Block b{pioc, sizeof *pioc, pioc, sizeof *pioc};
            get(w, chan, b, &fault);
            if (!fault.empty())
                return fault;
        }
    }
    return "";
}

// A well-formed answer on each channel arrives whole: its data and its
// control.
std::string answerArrives(UsbWorld& w, int proto) {
    qvhw::EzUsbAdapter& a = adapter();
    GpibResp r;
    r.eErr(QVdepGpib100::E_OK).fStat(0x2100);
    for (int chan = 0; chan < 2; ++chan) {
        a.injectFrame(chan, {'o', 'k'});
        a.injectFrame(chan, wireOf(proto, r));
        KivIoc* pioc = reinterpret_cast<KivIoc*>(w.arena.block());
        *pioc = KivIoc{};
        KivControlBuf* pucb = reinterpret_cast<KivControlBuf*>(w.arena.area(2));
        std::memset(static_cast<void*>(pucb), 0, sizeof *pucb);
        pioc->_cu = mem(pucb, sizeof *pucb);
        pioc->_du = mem(w.arena.area(3), 16);
        Block b{pioc, sizeof *pioc, pioc, sizeof *pioc};
        std::string fault;
        bool fOk = get(w, chan, b, &fault);
        if (!fault.empty())
            return fault;
        if (!fOk || pucb->_eType != GpibResp::c_eType || pucb->_size != sizeof r ||
            std::memcmp(static_cast<const void*>(pucb), &r, sizeof r) != 0 ||
            pioc->_du._pchLimDat != pioc->_du._pchBase + 2 || std::memcmp(w.arena.area(3), "ok", 2) != 0)
            return "channel " + std::to_string(chan) + ": a well-formed answer does not arrive whole";
    }
    return "";
}

}  // namespace

std::string runUsb(const uint8_t* data, size_t size) {
    setUpMachine();
    UsbWorld& w = world();
    startInput();
    w.arena.clear();
    qvsim::ktest::PoolStats base = qvsim::ktest::poolStats();

    Input in(data, size);
    int proto = in.u8() % 3;
    std::string fault = openChannels(w, proto);
    if (!fault.empty())
        return fault;

    for (size_t k = 0; k < c_cOpMax && !in.empty() && fault.empty(); ++k) {
        switch (in.u8() % kCount) {
        case Frame: {
            int chan = in.u8() & 1;
            size_t cb = in.u8();
            if (cb == 0xFF)
                cb = in.u16() % 2048;
            adapter().injectFrame(chan, in.bytes(cb));
            break;
        }
        case Get: {
            int chan = in.u8() & 1;
            Block b = decodeBlock(in, w.arena);
            get(w, chan, b, &fault);
            break;
        }
        case Pump: qvsim::machine().sleepNs(uint64_t(in.u8()) * 1000000ull); break;
        }
    }
    if (fault.empty())
        fault = drain(w);
    if (fault.empty())
        fault = answerArrives(w, proto);
    if (fault.empty())
        fault = endInput(base);
    return fault;
}

// ------------------------------------------------------------------ inputs

namespace usbop {

void start(std::vector<uint8_t>& in, int proto) { in.push_back(uint8_t(proto)); }

void frame(std::vector<uint8_t>& in, int chan, const std::vector<uint8_t>& bytes) {
    in.push_back(Frame);
    in.push_back(uint8_t(chan));
    if (bytes.size() < 0xFF) {
        in.push_back(uint8_t(bytes.size()));
    } else {
        in.insert(in.end(), {0xFF, uint8_t(bytes.size()), uint8_t(bytes.size() >> 8)});
    }
    in.insert(in.end(), bytes.begin(), bytes.end());
}

void get(std::vector<uint8_t>& in, int chan, bool wide, uint32_t cbCu, uint32_t cbDu) {
    in.insert(in.end(), {Get, uint8_t(chan), uint8_t(wide ? 1 : 0), 0, 0});
    for (uint32_t cb : {cbCu, cbDu}) {
        if (cb == 0) {
            in.push_back(driverop::None);
        } else {
            in.insert(in.end(), {driverop::Span, uint8_t(cb), uint8_t(cb >> 8)});
        }
    }
}

}  // namespace usbop

}  // namespace qvfuzz
