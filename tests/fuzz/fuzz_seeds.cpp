// The seed inputs of the three targets: sessions a real program would run
// (and a few it should not), the frames a working adapter sends, and the
// wire form of every message each protocol knows. fuzz_seed_writer writes
// them as the committed corpus (corpus/<target>/<name>).
#include "fuzzseeds.h"

#include <cstring>

#include "fuzzmachine.h"
#include "gpibproto.h"
#include "kivioc.h"

namespace qvfuzz {

namespace {

using namespace QVdepGpib100;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivProto;
using QVdepKiv100::Time;
namespace d = driverop;

// Copies the control's first _size bytes, starting at the control itself, so a message's fields
// beyond the KivControl base come along as far as its header's size counts them.
std::vector<uint8_t> bytesOf(const KivControl& uc) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&uc);
    return {p, p + uc._size};
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A descriptor of a down buffer holding exactly these bytes.
d::Desc down(const std::vector<uint8_t>& v) {
    d::Desc x;
    x.mode = d::Span;
    x.cb = static_cast<uint32_t>(v.size());
    x.content = v;
    return x;
}

// A span with no content: the room an up buffer offers the driver to write into.
d::Desc room(uint32_t cb) {
    d::Desc x;
    x.mode = d::Span;
    x.cb = cb;
    return x;
}

// A descriptor of any mode and length with no content, used for the bad-buffer kinds.
d::Desc of(uint8_t mode, uint32_t cb) {
    d::Desc x;
    x.mode = mode;
    x.cb = cb;
    return x;
}

// A default descriptor, passed wherever a request has no buffer in that position.
const d::Desc none;

// The protocol check with the protocol's signature text.
void prochk(std::vector<uint8_t>& in, int slot, int proto, bool wide = true) {
    // bytesOf copies the string without its terminator, so the zero is pushed in explicitly to
    // make it part of the down buffer.
    std::string sig = protoOf(proto).szProto();
    sig.push_back('\0');
    d::ioctl(in, slot, QVdepKiv100::KIV_IOCTL_PROCHK, wide, none, down(bytesOf(sig)), none, none);
}

void xch(std::vector<uint8_t>& in, int slot, const KivControl& uc, const std::string& data = "",
         bool wide = true) {
    // The four descriptors in order: the control down, the data down (none when there is no data),
    // a control room of 136 bytes and a data room of 512 bytes for the answer.
    d::ioctl(in, slot, QVdepKiv100::KIV_IOCTL_XCH, wide, down(bytesOf(uc)),
             data.empty() ? none : down(bytesOf(data)), room(136), room(512));
}

void put(std::vector<uint8_t>& in, int slot, const KivControl& uc) {
    d::ioctl(in, slot, QVdepKiv100::KIV_IOCTL_PUT, true, down(bytesOf(uc)), none, none, none);
}

void get(std::vector<uint8_t>& in, int slot, bool overlapped) {
    d::ioctl(in, slot, QVdepKiv100::KIV_IOCTL_GET, true, none, none, room(136), room(512), overlapped);
}

GpibInit init(bool fSc, int pad) {
    GpibInit m;
    m.ifConfig().fSc(fSc).iPa(static_cast<uint32_t>(pad));
    return m;
}

GpibCmd cmd() {
    GpibCmd m;
    m.iTrans(1).fLast(true).tiTmo(Time(1, 0));
    return m;
}

GpibCwr wr() {
    GpibCwr m;
    m.iTrans(2).fLast(true).tiTmo(Time(1, 0));
    m.termOut().fEnd(true);
    return m;
}

GpibCrd rd(uint32_t cMax) {
    GpibCrd m;
    m.cMax(cMax).tiTmo(Time(1, 0));
    return m;
}

GpibWait waitFor(Time ti, uint32_t fWait) {
    GpibWait m;
    m.ti(ti).fWait(fWait).fClear(0);
    return m;
}

const std::string c_listen1{'\x3F', '\x20', '\x41'};
const std::string c_talk1{'\x3F', '\x40', '\x21'};

std::vector<Seed> driverSeeds() {
    std::vector<Seed> v;
    auto add = [&v](const char* name, std::vector<uint8_t> in) { v.push_back({name, std::move(in)}); };
    // The query session is built twice, once with 64-bit blocks and once with 32-bit ones (the
    // "-32" seed), so both layouts the driver decodes are covered.
    for (bool wide : {true, false}) {
        // A query of the meter at address 1 on the first card.
        std::vector<uint8_t> in;
        d::open(in, 0, 0, "\\gco\\0");
        prochk(in, 0, 0, wide);
        xch(in, 0, init(true, 0), "", wide);
        xch(in, 0, GpibIfc().ti(Time(0, 100000)), "", wide);
        xch(in, 0, cmd(), c_listen1, wide);
        xch(in, 0, wr(), "*IDN?\n", wide);
        xch(in, 0, cmd(), c_talk1, wide);
        xch(in, 0, rd(512), "", wide);
        d::close(in, 0);
        add(wide ? "query-idn" : "query-idn-32", in);
    }
    {
        // The identification, as the diagnostic utility reads it.
        std::vector<uint8_t> in;
        d::open(in, 1, 1, "\\gdi\\0");
        d::read(in, 1, 1024);
        d::read(in, 1, 1024);
        d::read(in, 1, 100);
        d::close(in, 1);
        add("read-identification", in);
    }
    {
        // The test protocol's no-operation on both cards.
        std::vector<uint8_t> in;
        d::open(in, 0, 0, "\\gti\\0");
        d::open(in, 1, 1, "\\gti\\1");
        prochk(in, 0, 2);
        xch(in, 0, GpibNop());
        xch(in, 1, GpibNop());
        add("test-nop", in);
    }
    {
        // A wait for a service request that never comes: held, then
        // cancelled; a held get, time passing, the program ending.
        std::vector<uint8_t> in;
        d::open(in, 0, 0, "\\gco\\0");
        d::open(in, 1, 0, "\\gco\\1");
        xch(in, 0, init(true, 0));
        put(in, 0, waitFor(Time(30, 0), E_SRQI));
        get(in, 0, true);
        d::pump(in, 50);
        d::cancel(in, 0);
        get(in, 1, true);
        d::pump(in, 20);
        // After more time passes, the program waits for the get still held on slot 1.
        d::wait(in, 1);
        add("held-and-cancelled", in);
    }
    {
        // Paths a program may get wrong.
        std::vector<uint8_t> in;
        // Each malformed tail is opened on slot 2 first; the well-formed path then follows on
        // slots 3 and 2.
        for (const char* tail :
             {"\\gco\\7", "\\xyz\\0", "\\gco", "\\gco\\0\\more", "", "\\gcO\\0", "\\gco/0"})
            d::open(in, 2, 0, tail);
        d::open(in, 3, 2, "\\gco\\0");
        d::open(in, 3, 0, "\\gco\\0");
        d::open(in, 2, 0, "\\gco\\0");
        add("paths", in);
    }
    {
        // Blocks whose buffers are not the caller's to give.
        std::vector<uint8_t> in;
        d::open(in, 0, 0, "\\gco\\0");
        xch(in, 0, init(true, 0));
        GpibWait w = waitFor(Time(), 0);
        uint32_t cb = sizeof w;
        // Each bad mode is tried twice: once as the control room the answer goes up into, and once
        // as the control down, sized to the wait message.
        for (uint8_t mode : {d::ReadOnly, d::Guard, d::Reversed, d::BadAddress, d::IntoGuard}) {
            d::ioctl(in, 0, QVdepKiv100::KIV_IOCTL_XCH, true, down(bytesOf(w)), none, of(mode, 136),
                     room(512));
            d::ioctl(in, 0, QVdepKiv100::KIV_IOCTL_XCH, true, of(mode, cb), none, room(136), room(512));
        }
        // The same wait message with a data room of 0x10000 bytes, then under two other control
        // codes.
        d::ioctl(in, 0, QVdepKiv100::KIV_IOCTL_XCH, true, down(bytesOf(w)), none, room(136), room(0x10000));
        d::ioctl(in, 0, 0x222013, true, down(bytesOf(w)), none, room(136), room(512));
        d::ioctl(in, 0, 0x222000, true, down(bytesOf(w)), none, room(136), room(512));
        add("bad-buffers", in);
    }
    return v;
}

// One input per protocol; usbop::start makes its first byte choose the protocol. A get reads the
// data frame and then the control frame, so each get below is preceded by exactly those two
// frames.
std::vector<Seed> usbSeeds() {
    std::vector<Seed> v;
    const char* mpszProto[] = {"gco", "gdi", "gti"};
    for (int proto = 0; proto < 3; ++proto) {
        std::vector<uint8_t> in;
        usbop::start(in, proto);
        GpibResp r;
        r.eErr(E_OK).fStat(0x2100);
        GpibRdResp rr;
        rr.eErr(E_OK);
        rr.fDelEnd(true);
        usbop::frame(in, 0, bytesOf(std::string("+1.234E+00\n")));
        // The controller protocol answers with a read response, the other two with a plain
        // response.
        usbop::frame(in, 0, wireOf(proto, proto == 0 ? static_cast<const KivControl&>(rr) : r));
        usbop::get(in, 0, true, 136, 512);
        usbop::frame(in, 1, {});
        usbop::frame(in, 1, wireOf(proto, r));
        usbop::get(in, 1, false, 136, 512);
        // A control room too small, a data room too small.
        usbop::frame(in, 0, bytesOf(std::string(600, 'x')));
        usbop::frame(in, 0, wireOf(proto, r));
        usbop::get(in, 0, true, 136, 512);
        usbop::frame(in, 1, {});
        usbop::frame(in, 1, wireOf(proto, r));
        // A control room of 12 bytes, too small for the answer.
        usbop::get(in, 1, true, 12, 512);
        // A control cut short, one of a type the protocol does not read.
        std::vector<uint8_t> cut = wireOf(proto, r);
        // Dropping the last byte leaves the control's wire form one byte short.
        cut.pop_back();
        usbop::frame(in, 0, {});
        usbop::frame(in, 0, cut);
        // A data room of 0 is written as no descriptor at all by usbop::get.
        usbop::get(in, 0, true, 136, 0);
        usbop::frame(in, 0, {});
        usbop::frame(in, 0, {0x04});
        usbop::get(in, 0, true, 136, 512);
        v.push_back({std::string("answers-") + mpszProto[proto], in});
    }
    return v;
}

// For each protocol, every message type of GPIB_MESSAGES is marshalled default-constructed; a type
// the protocol cannot write gives an empty wire form and no seed. The protocol's index is
// prepended because runWire picks the protocol from the first byte (data[0] % 3), so 0, 1, 2
// select gco, gdi, gti.
std::vector<Seed> wireSeeds() {
    std::vector<Seed> v;
    const char* mpszProto[] = {"gco", "gdi", "gti"};
    for (int proto = 0; proto < 3; ++proto) {
#define QV_SEED(T)                                                      \
    {                                                                   \
        T m;                                                            \
        std::vector<uint8_t> w = wireOf(proto, m);                      \
        if (!w.empty()) {                                               \
            w.insert(w.begin(), uint8_t(proto));                        \
            v.push_back({std::string(mpszProto[proto]) + "-" + #T, w}); \
        }                                                               \
    }
        GPIB_MESSAGES(QV_SEED)
#undef QV_SEED
    }
    return v;
}

}  // namespace

// An unknown target name gives no seeds, so fuzz_seed_writer leaves its directory empty.
std::vector<Seed> seeds(const std::string& target) {
    if (target == "driver")
        return driverSeeds();
    if (target == "usb")
        return usbSeeds();
    if (target == "wire")
        return wireSeeds();
    return {};
}

}  // namespace qvfuzz
