/*
 * Supplies the machine descriptions and call helpers the driver tests share. cardOfType picks a
 * row of bus, chip, ports and interrupt trigger by card type (type 7 goes to usbAdapter), and boot
 * packs those cards and an optional debug mask into a machine description before rebooting the
 * simulated PC. devicePath and openChannel then reach the booted driver through Win32. xch, put
 * and get wrap a KivCall's transfers, and the mk functions build messages with a one-second
 * timeout.
 */
#include "driver_fixture.h"

#include <cstring>

namespace drvtest {

const char* const c_szIdn = "VARNOK,DMM-6500,100001,1.02";

// A function-local static, built on first use; every caller gets the same instance.
const KivProto& gcoProto() {
    static const Gpib_gco_Proto s;
    return s;
}
const KivProto& gdiProto() {
    static const Gpib_gdi_Proto s;
    return s;
}
const KivProto& gtiProto() {
    static const Gpib_gti_Proto s;
    return s;
}

qvsim::CardDesc usbAdapter(int index, const char* szVariant) {
    qvsim::CardDesc c;
    c.name = "USB\\VID_04B4&PID_8613\\" + std::to_string(index);
    c.cardType = 7;
    // The suffix is "000" plus the index, so index 3 gives "...\0003".
    c.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\000" + std::to_string(index);
    c.bus = qvsim::BusKind::Usb;
    c.chip = "qc22";
    c.levelSensitive = false;
    c.shared = false;
    c.usbVariant = szVariant;
    c.instruments = {{1, -1, c_szIdn}};
    return c;
}

qvsim::CardDesc cardOfType(uint32_t type, int index) {
    if (type == 7)
        return usbAdapter(index);
    // The rows cover card types 0 to 6, in that order.
    struct Row {
        qvsim::BusKind bus;
        const char* chip;
        std::vector<qvsim::PortRange> ports;
        uint32_t chipWindow;
        int bridgeWindow;
        bool level;
    } rows[] = {
        {qvsim::BusKind::Pci, "qc22", {{0x8000, 0x4000}, {0xE000, 0x20}}, 1, -1, true},
        {qvsim::BusKind::Pci, "qc21", {{0xD000, 0x80}, {0xD400, 0x20}}, 1, 0, true},
        {qvsim::BusKind::Isa, "7210", {{0x2E0, 8}}, 0, -1, false},
        {qvsim::BusKind::Pc104, "qc21", {{0x300, 0x20}}, 0, -1, false},
        {qvsim::BusKind::Pc104, "qc22", {{0x340, 0x20}}, 0, -1, false},
        {qvsim::BusKind::Pcmcia, "qc21", {{0x360, 0x20}}, 0, -1, false},
        {qvsim::BusKind::Pci, "qc21", {{0xC000, 0x20}}, 0, -1, true},
    };
    const Row& r = rows[type];
    qvsim::CardDesc c;
    // Type 1 at index 2 gives "PCI\VEN_5641&DEV_0001\2".
    c.name = "PCI\\VEN_5641&DEV_000" + std::to_string(type) + "\\" + std::to_string(index);
    c.cardType = type;
    c.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\000" + std::to_string(index);
    c.bus = r.bus;
    c.chip = r.chip;
    c.ports = r.ports;
    // Every card its own ports.
    for (auto& p : c.ports)
        p.base += 0x10000u * static_cast<uint32_t>(index);
    c.chipWindow = r.chipWindow;
    c.bridgeWindow = r.bridgeWindow;
    c.irq = 5 + index;
    c.levelSensitive = r.level;
    // Level-triggered rows are also marked as sharing their interrupt.
    c.shared = r.level;
    c.instruments = {{1, -1, c_szIdn}};
    return c;
}

void boot(const std::vector<qvsim::CardDesc>& cards, int64_t debug) {
    qvsim::MachineDesc d;
    d.cards = cards;
    d.driverPath = {QV_BUSKERN_DIR};
    // A negative mask writes no "Debug" value. Otherwise its low four bytes are stored low byte
    // first, so 0x303 becomes 03 03 00 00.
    if (debug >= 0) {
        std::vector<uint8_t> v(4);
        for (int i = 0; i < 4; ++i)
            v[i] = uint8_t(uint64_t(debug) >> (8 * i));
        d.registry.emplace_back(qvsim::servicePath("buskern"), "Debug", qvsim::kRegDword, v);
    }
    qvsim::rebootMachine(d);
}

std::string devicePath(int n) { return "\\\\.\\QVGPIB_LCL_" + std::to_string(n); }

HANDLE openChannel(const std::string& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

Answer xch(KivCall& call, const KivControl& uc, const std::string& data, size_t cbRoom) {
    // The data is copied so that KivData gets a buffer it may write into.
    std::string sDown = data;
    KivData dd(sDown.data(), sDown.size());
    Answer a;
    std::string room(cbRoom, '\0');
    KivData du(room.data(), room.size());
    // The call is cleared first, so iErr reports this exchange alone.
    call.clear();
    a.ok = call.xchMsg(&uc, &dd, &a.ucb, &du).isGood();
    a.err = static_cast<DWORD>(call.iErr());
    // Only the bytes the answer filled, as du.cData() reports them, are kept.
    if (a.ok)
        a.data.assign(room.data(), du.cData());
    return a;
}

bool put(KivCall& call, const KivControl& uc, const std::string& data) {
    std::string sDown = data;
    KivData dd(sDown.data(), sDown.size());
    call.clear();
    return call.putMsg(&uc, &dd).isGood();
}

Answer get(KivCall& call, size_t cbRoom) {
    Answer a;
    std::string room(cbRoom, '\0');
    KivData du(room.data(), room.size());
    call.clear();
    a.ok = call.getMsg(&a.ucb, &du).isGood();
    a.err = static_cast<DWORD>(call.iErr());
    if (a.ok)
        a.data.assign(room.data(), du.cData());
    return a;
}

GpibInit mkInit(bool fSc, int pad) {
    GpibInit m;
    m.ifConfig().fSc(fSc).iPa(static_cast<uint32_t>(pad));
    return m;
}

GpibCmd mkCmd(uint32_t iTrans, bool fLast) {
    GpibCmd m;
    // Time is seconds then nanoseconds, so this is a one-second timeout.
    m.iTrans(iTrans).fLast(fLast).tiTmo(Time(1, 0));
    return m;
}

GpibCwr mkWr(uint32_t iTrans, bool fLast, bool fEnd) {
    GpibCwr m;
    m.iTrans(iTrans).fLast(fLast).tiTmo(Time(1, 0));
    m.termOut().fEnd(fEnd);
    return m;
}

GpibCrd mkRd(uint32_t cMax) {
    GpibCrd m;
    m.cMax(cMax).tiTmo(Time(1, 0));
    return m;
}

GpibWait mkWait(Time ti, uint32_t fWait, uint32_t fClear) {
    GpibWait m;
    m.ti(ti).fWait(fWait).fClear(fClear);
    return m;
}

// IEEE 488 command bytes: unlisten, talk address 0, then the listen address of pad. With pad 1
// this gives 0x3F 0x40 0x21. listenFrom swaps the roles: listen 0, talk pad.
std::string talkTo(int pad) { return std::string{'\x3F', '\x40', static_cast<char>(0x20 + pad)}; }
std::string listenFrom(int pad) { return std::string{'\x3F', '\x20', static_cast<char>(0x40 + pad)}; }

qvhw::Instrument& instrument(size_t card, int pad) {
    // Searches the card's instruments by primary address and throws if none matches.
    for (qvhw::Instrument* p : qvsim::machine().card(card).instruments)
        if (p->primary() == pad)
            return *p;
    throw std::runtime_error("no instrument");
}

}  // namespace drvtest
