// Machine descriptions: the built-in default machine and the text form
// (docs/machine.md).
#include <cstdlib>
#include <sstream>

#include "machine.h"

namespace qvsim {

MachineDesc MachineDesc::builtinDefault() {
    MachineDesc d;
    // Card 0: a BUS-PCI-NX card (controller architecture QC22), three
    // instruments on its bus.
    CardDesc nx;
    nx.name = "PCI\\VEN_1A5C&DEV_0001\\3&11583659&0&10";
    nx.cardType = 0;
    nx.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0000";
    nx.bus = BusKind::Pci;
    nx.chip = "qc22";
    nx.ports = {{0x8000, 0x4000}, {0xE000, 0x20}};
    nx.chipWindow = 1;
    nx.irq = 11;
    nx.levelSensitive = true;
    nx.shared = true;
    InstrumentDesc dmm;
    dmm.pad = 1;
    dmm.idn = "VARNOK,DMM-6500,100001,1.02";
    dmm.answers = {{"MEAS:VOLT?", "+1.234E+00"}, {"CONF:VOLT", ""}};
    dmm.readings = {"+1.23456E+00", "+1.23461E+00", "+1.23449E+00"};
    InstrumentDesc scope;
    scope.pad = 2;
    scope.idn = "VARNOK,SCOPE-2024,200002,3.10";
    scope.answers = {{"MEAS:FREQ?", "+1.000000E+03"}, {"MEAS:VPP?", "+2.000E+00"}};
    InstrumentDesc psu;
    psu.pad = 3;
    psu.sad = 1;
    psu.idn = "VARNOK,PSU-3303,300003,2.00";
    psu.answers = {{"VOLT?", "+5.000E+00"}, {"CURR?", "+1.000E-01"}, {"OUTP?", "1"}};
    nx.instruments = {dmm, scope, psu};
    d.cards.push_back(nx);
    // Card 1: a BUS-PCI (AMCC) card (QC21) with its bridge window.
    CardDesc amcc;
    amcc.name = "PCI\\VEN_10E8&DEV_8507\\3&11583659&0&18";
    amcc.cardType = 1;
    amcc.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0001";
    amcc.bus = BusKind::Pci;
    amcc.chip = "qc21";
    amcc.ports = {{0xD000, 0x80}, {0xD400, 0x20}};
    amcc.bridgeWindow = 0;
    amcc.chipWindow = 1;
    amcc.irq = 10;
    InstrumentDesc counter;
    counter.pad = 5;
    counter.idn = "VARNOK,COUNTER-53,500005,1.00";
    counter.answers = {{"MEAS:FREQ?", "+1.00000000E+07"}};
    counter.readings = {"+1.00000000E+07", "+1.00000001E+07"};
    amcc.instruments = {counter};
    d.cards.push_back(amcc);
    // Card 2: a BUS-USB-B adapter (its own QC22 chip behind an EZ-USB
    // microcontroller), one instrument on its bus.
    CardDesc usb;
    usb.name = "USB\\VID_04B4&PID_8613\\5&2A1B3C4D&0&2";
    usb.cardType = 7;
    usb.driverKey = "{4A6F2B10-7C3E-4F21-9B5D-0E8C1D2A3B40}\\0002";
    usb.bus = BusKind::Usb;
    usb.chip = "qc22";
    usb.levelSensitive = false;
    usb.shared = false;
    InstrumentDesc logger;
    logger.pad = 7;
    logger.idn = "VARNOK,LOGGER-16,700007,1.10";
    logger.answers = {{"MEAS:TEMP?", "+2.150E+01"}};
    logger.readings = {"+2.150E+01", "+2.151E+01"};
    usb.instruments = {logger};
    d.cards.push_back(usb);

    d.environment = {
        {"USERPROFILE", "C:\\Users\\qv"},
        {"ProgramFiles", "C:\\Program Files"},
        {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},
        {"TEMP", "C:\\Temp"},
        {"TMP", "C:\\Temp"},
        {"USERNAME", "qv"},
        {"COMPUTERNAME", "QVSIM"},
    };
    return d;
}

namespace {

// Splits a line into words; a word in double quotes may hold blanks (the
// quotes are removed, backslashes stay as they are). '#' outside quotes
// starts a comment.
bool tokenize(std::string_view line, std::vector<std::string>* out, std::string* err) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            size_t j = line.find('"', i + 1);
            if (j == std::string_view::npos) {
                *err = "unterminated quote";
                return false;
            }
            out->emplace_back(line.substr(i + 1, j - i - 1));
            i = j + 1;
        } else {
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
                ++j;
            out->emplace_back(line.substr(i, j - i));
            i = j;
        }
    }
    return true;
}

bool number(const std::string& s, uint64_t* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long x = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end) return false;
    *v = x;
    return true;
}

bool number32(const std::string& s, uint32_t* v) {
    uint64_t x;
    if (!number(s, &x) || x > 0xFFFFFFFFull) return false;
    *v = static_cast<uint32_t>(x);
    return true;
}

bool regData(const std::string& type, const std::vector<std::string>& words, size_t from, uint32_t* pType,
             std::vector<uint8_t>* data) {
    data->clear();
    if (type == "dword") {
        uint32_t v;
        if (words.size() != from + 1 || !number32(words[from], &v)) return false;
        *pType = kRegDword;
        for (int i = 0; i < 4; ++i)
            data->push_back(uint8_t(v >> (8 * i)));
    } else if (type == "qword") {
        uint64_t v;
        if (words.size() != from + 1 || !number(words[from], &v)) return false;
        *pType = kRegQword;
        for (int i = 0; i < 8; ++i)
            data->push_back(uint8_t(v >> (8 * i)));
    } else if (type == "sz" || type == "expand_sz") {
        if (words.size() != from + 1) return false;
        *pType = type == "sz" ? kRegSz : kRegExpandSz;
        data->assign(words[from].begin(), words[from].end());
        data->push_back(0);
    } else if (type == "multi_sz") {
        *pType = kRegMultiSz;
        for (size_t i = from; i < words.size(); ++i) {
            data->insert(data->end(), words[i].begin(), words[i].end());
            data->push_back(0);
        }
        data->push_back(0);
    } else if (type == "binary") {
        *pType = kRegBinary;
        for (size_t i = from; i < words.size(); ++i) {
            uint32_t b;
            if (!number32(words[i], &b) || b > 0xFF) return false;
            data->push_back(uint8_t(b));
        }
    } else if (type == "none") {
        *pType = kRegNone;
        if (words.size() != from) return false;
    } else {
        return false;
    }
    return true;
}

constexpr const char* kInstrumentUsage =
    "instrument PAD [sad SAD] [idn TEXT] [answer QUERY REPLY] [reading TEXT] [sre N] [ese N] [delay "
    "NANOSECONDS]";

bool isInstrumentOption(const std::string& k) {
    for (const char* o : {"sad", "idn", "answer", "reading", "sre", "ese", "delay"})
        if (k == o) return true;
    return false;
}

// One instrument option at w[i]: returns the number of words it took, 0 when
// it is malformed.
size_t instrumentOption(const std::vector<std::string>& w, size_t i, InstrumentDesc* in) {
    const std::string& k = w[i];
    uint32_t u = 0;
    uint64_t u64 = 0;
    if (k == "answer") {
        if (i + 2 >= w.size()) return 0;
        in->answers.emplace_back(w[i + 1], w[i + 2]);
        return 3;
    }
    if (i + 1 >= w.size()) return 0;
    const std::string& v = w[i + 1];
    if (k == "sad") {
        if (!number32(v, &u) || u > 30) return 0;
        in->sad = int(u);
    } else if (k == "idn") {
        in->idn = v;
    } else if (k == "reading") {
        in->readings.push_back(v);
    } else if (k == "sre" || k == "ese") {
        if (!number32(v, &u) || u > 255) return 0;
        (k == "sre" ? in->sre : in->ese) = uint8_t(u);
    } else if (k == "delay") {
        if (!number(v, &u64)) return 0;
        in->delayNs = u64;
    } else {
        return 0;
    }
    return 2;
}

}  // namespace

bool MachineDesc::parse(std::string_view text, MachineDesc* out, std::string* error) {
    MachineDesc d;
    CardDesc* card = nullptr;
    InstrumentDesc* inst = nullptr;  // the card's last instrument
    int lineNo = 0;
    size_t pos = 0;
    auto fail = [&](const std::string& why) {
        std::ostringstream os;
        os << "line " << lineNo << ": " << why;
        *error = os.str();
        return false;
    };
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        std::vector<std::string> w;
        std::string err;
        if (!tokenize(line, &w, &err)) return fail(err);
        if (w.empty()) continue;
        const std::string& k = w[0];
        uint32_t u = 0;
        uint64_t u64 = 0;
        if (k == "card") {
            if (w.size() != 2) return fail("card needs one instance name");
            d.cards.emplace_back();
            card = &d.cards.back();
            inst = nullptr;
            card->name = w[1];
        } else if (k == "env") {
            if (w.size() != 2) return fail("env needs NAME=VALUE");
            size_t eq = w[1].find('=');
            if (eq == std::string::npos || eq == 0) return fail("env needs NAME=VALUE");
            d.environment.emplace_back(w[1].substr(0, eq), w[1].substr(eq + 1));
        } else if (k == "reg") {
            uint32_t type;
            std::vector<uint8_t> data;
            if (w.size() < 4 || !regData(w[3], w, 4, &type, &data))
                return fail(
                    "reg needs KEY NAME TYPE DATA (dword, qword, sz, expand_sz, multi_sz, binary, none)");
            d.registry.emplace_back(w[1], w[2] == "@" ? "" : w[2], type, data);
        } else if (k == "root") {
            if (w.size() != 2) return fail("root needs one folder");
            d.fsRoot = w[1];
        } else if (k == "driverpath") {
            if (w.size() != 2) return fail("driverpath needs one folder");
            d.driverPath.push_back(w[1]);
        } else if (k == "watchdog") {
            if (w.size() != 2 || !number(w[1], &u64) || u64 == 0) return fail("watchdog needs seconds");
            d.watchdogNs = u64 * 1000000000ull;
        } else if (k == "autostart") {
            if (w.size() != 2 || (w[1] != "yes" && w[1] != "no")) return fail("autostart yes|no");
            d.autoStart = w[1] == "yes";
        } else {
            if (!card) return fail("'" + k + "' outside a card");
            if (k == "type") {
                if (w.size() != 2 || !number32(w[1], &u)) return fail("type needs a number");
                card->cardType = u;
            } else if (k == "driverkey") {
                if (w.size() != 2) return fail("driverkey needs one name");
                card->driverKey = w[1];
            } else if (k == "bus") {
                static const std::pair<const char*, BusKind> kinds[] = {{"pci", BusKind::Pci},
                                                                        {"isa", BusKind::Isa},
                                                                        {"pcmcia", BusKind::Pcmcia},
                                                                        {"pc104", BusKind::Pc104},
                                                                        {"usb", BusKind::Usb}};
                bool ok = false;
                for (auto& [name, kind] : kinds)
                    if (w.size() == 2 && w[1] == name) card->bus = kind, ok = true;
                if (!ok) return fail("bus pci|isa|pcmcia|pc104|usb");
                if (card->bus != BusKind::Pci) card->levelSensitive = false, card->shared = false;
                // The USB adapter carries a QC22 chip.
                if (card->bus == BusKind::Usb && card->chip == "7210") card->chip = "qc22";
            } else if (k == "service") {
                if (w.size() != 2) return fail("service needs one name");
                card->service = w[1];
            } else if (k == "chip") {
                if (w.size() != 2 ||
                    (w[1] != "7210" && w[1] != "qc21" && w[1] != "qc22" && w[1] != "9914" && w[1] != "none"))
                    return fail("chip 7210|qc21|qc22|9914|none");
                card->chip = w[1];
            } else if (k == "port") {
                uint32_t base, len;
                if (w.size() < 3 || w.size() > 4 || !number32(w[1], &base) || !number32(w[2], &len) ||
                    len == 0)
                    return fail("port BASE LENGTH [controller|bridge]");
                card->ports.push_back({base, len});
                if (w.size() == 4) {
                    if (w[3] == "controller")
                        card->chipWindow = uint32_t(card->ports.size() - 1);
                    else if (w[3] == "bridge")
                        card->bridgeWindow = int(card->ports.size() - 1);
                    else
                        return fail("port role controller|bridge");
                }
            } else if (k == "memory") {
                uint32_t len;
                if (w.size() != 3 || !number(w[1], &u64) || !number32(w[2], &len))
                    return fail("memory BASE LENGTH");
                card->memory.push_back({u64, len});
            } else if (k == "irq") {
                if (w.size() < 2 || !number32(w[1], &u) || u > 15)
                    return fail("irq LINE [level|latched] [shared|exclusive]");
                card->irq = int(u);
                for (size_t i = 2; i < w.size(); ++i) {
                    if (w[i] == "level")
                        card->levelSensitive = true;
                    else if (w[i] == "latched")
                        card->levelSensitive = false;
                    else if (w[i] == "shared")
                        card->shared = true;
                    else if (w[i] == "exclusive")
                        card->shared = false;
                    else
                        return fail("irq LINE [level|latched] [shared|exclusive]");
                }
            } else if (k == "private") {
                if (w.size() != 4) return fail("private A B C");
                for (int i = 1; i < 4; ++i) {
                    if (!number32(w[i], &u)) return fail("private A B C");
                    card->devicePrivate.push_back(u);
                }
            } else if (k == "lower") {
                if (w.size() >= 2 && w[1] == "succeed" && w.size() == 2) {
                    card->lowerStart = LowerStart::Succeed;
                } else if (w.size() == 3 && w[1] == "fail" && number32(w[2], &u)) {
                    card->lowerStart = LowerStart::Fail;
                    card->lowerStatus = int32_t(u);
                } else if (w.size() >= 2 && w.size() <= 4 && w[1] == "pend") {
                    card->lowerStart = LowerStart::Pend;
                    card->lowerStatus = 0;
                    if (w.size() >= 3) {
                        if (!number32(w[2], &u)) return fail("lower pend [STATUS [NANOSECONDS]]");
                        card->lowerStatus = int32_t(u);
                    }
                    if (w.size() == 4) {
                        if (!number(w[3], &u64)) return fail("lower pend [STATUS [NANOSECONDS]]");
                        card->lowerPendNs = u64;
                    }
                } else {
                    return fail("lower succeed | fail STATUS | pend [STATUS [NANOSECONDS]]");
                }
            } else if (k == "usb") {
                static const char* const variants[] = {"fx2", "four-endpoints", "no-setting1",
                                                       "descriptor-fails", "select-fails"};
                bool ok = false;
                for (const char* v : variants)
                    ok |= w.size() == 2 && w[1] == v;
                if (!ok) return fail("usb fx2|four-endpoints|no-setting1|descriptor-fails|select-fails");
                card->usbVariant = w[1];
            } else if (k == "instrument") {
                InstrumentDesc in;
                if (w.size() < 2 || !number32(w[1], &u) || u > 30) return fail(kInstrumentUsage);
                in.pad = int(u);
                for (size_t i = 2, n; i < w.size(); i += n)
                    if (!(n = instrumentOption(w, i, &in))) return fail(kInstrumentUsage);
                card->instruments.push_back(in);
                inst = &card->instruments.back();
            } else if (isInstrumentOption(k)) {
                // An option of the card's last instrument on a line of its own.
                if (!inst) return fail("'" + k + "' needs an instrument before it");
                if (instrumentOption(w, 0, inst) != w.size()) return fail(kInstrumentUsage);
            } else {
                return fail("unknown keyword '" + k + "'");
            }
        }
    }
    for (const CardDesc& c : d.cards) {
        if (!c.ports.empty() && c.chipWindow >= c.ports.size())
            return fail("card " + c.name + ": controller window out of range");
    }
    *out = std::move(d);
    return true;
}

}  // namespace qvsim
