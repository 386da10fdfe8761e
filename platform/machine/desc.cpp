// Machine descriptions: the built-in default machine and the text form
// (docs/machine.md).
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <sstream>

#include "machine.h"

namespace qvsim {

namespace {

// The environment of the default machine, with which a described machine
// starts too.
std::vector<std::pair<std::string, std::string>> defaultEnvironment() {
    // MachineDesc::parse starts from this list too, and its env lines replace entries by name or
    // add new ones.
    return {
        {"USERPROFILE", "C:\\Users\\qv"},
        {"ProgramFiles", "C:\\Program Files"},
        {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},
        {"TEMP", "C:\\Temp"},
        {"TMP", "C:\\Temp"},
        {"USERNAME", "qv"},
        {"COMPUTERNAME", "QVSIM"},
    };
}

// The chip of each row of the card model table, by card type.
const char* const kChipOfCardType[] = {"qc22", "qc21", "7210", "qc21", "qc22", "qc21", "qc21", "qc22"};

}  // namespace

// A card type past the table's eight rows gives "7210".
const char* chipOfCardType(uint32_t cardType) {
    return cardType < std::size(kChipOfCardType) ? kChipOfCardType[cardType] : "7210";
}

std::string defaultChip(const CardDesc& card) {
    // USB cards get "qc22" whatever their type; parse uses this only for cards that had no chip
    // line.
    return card.bus == BusKind::Usb ? "qc22" : chipOfCardType(card.cardType);
}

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
    // Index 1 of ports, the window at 0xE000, is the controller's.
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
    // The bridge is the first window, at 0xD000; the controller is the second, at 0xD400.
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
    // Matches what parse does for a bus other than PCI: interrupts are latched and not shared.
    usb.levelSensitive = false;
    usb.shared = false;
    InstrumentDesc logger;
    logger.pad = 7;
    logger.idn = "VARNOK,LOGGER-16,700007,1.10";
    logger.answers = {{"MEAS:TEMP?", "+2.150E+01"}};
    logger.readings = {"+2.150E+01", "+2.151E+01"};
    usb.instruments = {logger};
    d.cards.push_back(usb);

    d.environment = defaultEnvironment();
    return d;
}

namespace {

// Splits a line into words; a word in double quotes may hold blanks (the
// quotes are removed, backslashes stay as they are). '#' outside quotes
// starts a comment.
bool tokenize(std::string_view line, std::vector<std::string>* out, std::string* err) {
    // A '#' or '"' only has meaning at the start of a word; inside an unquoted word it stays, so
    // a#b is one word. A quoted word ends at its closing quote, so "a"b gives the two words a and
    // b, and "" gives an empty word.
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
    // Signs are refused up front because strtoull would accept a leading '-' and negate the value.
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes 0x-prefixed hex and leading-zero octal, so "010" is 8. errno catches overflow,
    // and *end catches trailing text such as "12k".
    unsigned long long x = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end) return false;
    *v = x;
    return true;
}

// How numbers are shown in error texts: in the form the statement is
// usually written in.
enum class Shown { Decimal, Hex };

// For example, 255 in Hex gives "0xFF".
std::string shown(uint64_t v, Shown how) {
    std::ostringstream os;
    if (how == Shown::Hex)
        os << "0x" << std::uppercase << std::hex << v;
    else
        os << v;
    return os.str();
}

// A number word that must lie in [lo, hi]. On failure *why names what the
// word is, the word itself and the range ("what 'word' is out of range (lo
// to hi)").
bool numberIn(const std::string& word, uint64_t lo, uint64_t hi, Shown how, const std::string& what,
              uint64_t* v, std::string* why) {
    // For example, the word 31 for a secondary address gives "sad: secondary address '31' is out
    // of range (0 to 30)".
    const std::string range = "(" + shown(lo, how) + " to " + shown(hi, how) + ")";
    uint64_t x = 0;
    if (!number(word, &x)) {
        *why = what + " '" + word + "' is not a number " + range;
        return false;
    }
    if (x < lo || x > hi) {
        *why = what + " '" + word + "' is out of range " + range;
        return false;
    }
    *v = x;
    return true;
}

// The value is narrowed only after the range check, so callers pass a hi that fits T, such as 0xFF
// for a uint8_t.
template <typename T>
bool numberIn(const std::string& word, uint64_t lo, uint64_t hi, Shown how, const std::string& what, T* v,
              std::string* why) {
    uint64_t x = 0;
    if (!numberIn(word, lo, hi, how, what, &x, why)) return false;
    *v = static_cast<T>(x);
    return true;
}

// A word that must be one of `choices`: its index, or -1 with *why naming
// the word and the choices ("what 'word' is not a, b or c").
int oneOf(const std::string& word, std::initializer_list<const char*> choices, const std::string& what,
          std::string* why) {
    int i = 0;
    std::string list;
    for (const char* c : choices) {
        if (word == c) return i;
        // Builds "a, b or c": nothing before the first choice, " or " before the last one and ", "
        // before the others. With yes and no, the word maybe gives "administrator: 'maybe' is not
        // yes or no".
        list += (i == 0 ? "" : i + 1 == int(choices.size()) ? " or " : ", ") + std::string(c);
        ++i;
    }
    *why = what + " '" + word + "' is not " + list;
    return -1;
}

// The registry data of a reg statement: words[from...] as a value of `type`.
bool regData(const std::string& type, const std::vector<std::string>& words, size_t from, uint32_t* pType,
             std::vector<uint8_t>* data, std::string* why) {
    data->clear();
    const size_t n = words.size() - from;
    const int t =
        oneOf(type, {"dword", "qword", "sz", "expand_sz", "multi_sz", "binary", "none"}, "reg: type", why);
    if (t < 0) return false;
    // This table follows the order of the choices above, so the index t selects the registry type.
    static const uint32_t types[] = {kRegDword,   kRegQword,  kRegSz,  kRegExpandSz,
                                     kRegMultiSz, kRegBinary, kRegNone};
    *pType = types[t];
    if (t <= 1) {
        const uint64_t hi = t == 0 ? 0xFFFFFFFFull : ~0ull;
        uint64_t v = 0;
        if (n != 1) {
            *why = "reg: a " + type + " value is one number";
            return false;
        }
        if (!numberIn(words[from], 0, hi, Shown::Hex, "reg: " + type, &v, why)) return false;
        // Dword and qword data are stored low byte first; for example, dword 0x12345678 becomes 78
        // 56 34 12.
        for (int i = 0; i < (t == 0 ? 4 : 8); ++i)
            data->push_back(uint8_t(v >> (8 * i)));
    } else if (t <= 3) {
        if (n != 1) {
            *why = "reg: " + type + " data is one word; put a text with blanks in double quotes";
            return false;
        }
        data->assign(words[from].begin(), words[from].end());
        data->push_back(0);
    } else if (t == 4) {
        // Each word is terminated by a zero and a final zero ends the list; with no words, the
        // data is a single zero byte.
        for (size_t i = from; i < words.size(); ++i) {
            data->insert(data->end(), words[i].begin(), words[i].end());
            data->push_back(0);
        }
        data->push_back(0);
    } else if (t == 5) {
        for (size_t i = from; i < words.size(); ++i) {
            uint8_t b = 0;
            // Each binary word is one byte, from 0 to 0xFF.
            if (!numberIn(words[i], 0, 0xFF, Shown::Hex, "reg: byte", &b, why)) return false;
            data->push_back(b);
        }
    } else if (n != 0) {
        *why = "reg: a value of type none takes no data";
        return false;
    }
    return true;
}

constexpr const char* kInstrumentOptions = "sad, idn, answer, reading, sre, ese or delay";

bool isInstrumentOption(const std::string& k) {
    // Kept in step with kInstrumentOptions, which names the same options in error texts.
    for (const char* o : {"sad", "idn", "answer", "reading", "sre", "ese", "delay"})
        if (k == o) return true;
    return false;
}

// One instrument option at w[i]: returns the number of words it took, 0 when
// it is malformed (with *why).
size_t instrumentOption(const std::vector<std::string>& w, size_t i, InstrumentDesc* in, std::string* why) {
    const std::string& k = w[i];
    if (!isInstrumentOption(k)) {
        *why = "instrument: '" + k + "' is not an option (" + kInstrumentOptions + ")";
        return 0;
    }
    if (k == "answer") {
        // "answer" takes two more words, and every other option takes one, so the caller advances
        // by 3 or 2.
        if (i + 2 >= w.size()) {
            *why = "answer needs QUERY and REPLY (an empty REPLY is \"\")";
            return 0;
        }
        in->answers.emplace_back(w[i + 1], w[i + 2]);
        return 3;
    }
    if (i + 1 >= w.size()) {
        *why = "'" + k + "' needs a value";
        return 0;
    }
    const std::string& v = w[i + 1];
    if (k == "sad") {
        if (!numberIn(v, 0, 30, Shown::Decimal, "sad: secondary address", &in->sad, why)) return 0;
    } else if (k == "idn") {
        in->idn = v;
    } else if (k == "reading") {
        in->readings.push_back(v);
    } else if (k == "sre" || k == "ese") {
        // The pointer selects which register the checked value goes to.
        if (!numberIn(v, 0, 255, Shown::Decimal, k + ": register value", k == "sre" ? &in->sre : &in->ese,
                      why))
            return 0;
    } else {
        if (!numberIn(v, 0, ~0ull, Shown::Decimal, "delay: nanoseconds", &in->delayNs, why)) return 0;
    }
    return 2;
}

// Where the parse met what the checks after the last line look at, for
// naming the line and the word at fault: per card its line, the line and
// words of a pended lower start's time and, per instrument, the line of its
// statement and the line and words that last set its address.
struct AddrSeen {
    // stmtLine is the instrument statement's line. line and what change when a later sad option
    // moves the address, so the duplicate check can point at the words that made the clash.
    int stmtLine = 0;
    int line = 0;
    std::string what;  // "instrument: primary address '3'", "sad: secondary address '1'"
};
struct CardSeen {
    int line = 0;
    int pendLine = 0;  // 0: no line gave the pend's time
    std::string pendWord;
    std::vector<AddrSeen> instruments;
};

// The first pair of instruments of a card at the same primary and secondary
// address: the second's index, 0 when there is none.
size_t secondAtOneAddress(const CardDesc& c, size_t* first) {
    // j starts at 1, so 0 can never be a second index and is free to mean that no pair was found.
    for (size_t j = 1; j < c.instruments.size(); ++j)
        for (size_t i = 0; i < j; ++i)
            if (c.instruments[i].pad == c.instruments[j].pad &&
                c.instruments[i].sad == c.instruments[j].sad) {
                *first = i;
                return j;
            }
    return 0;
}

// The words of a line joined again, for quoting the line in a hint.
std::string joined(const std::vector<std::string>& w, size_t from) {
    std::string s;
    for (size_t i = from; i < w.size(); ++i)
        s += (i == from ? "" : " ") + w[i];
    return s;
}

}  // namespace

// Everything is built in a local description and moved to *out only at the end, so a failure
// leaves *out as it was. seen has one entry per card, at the same index as d.cards.
bool MachineDesc::parse(std::string_view text, MachineDesc* out, std::string* error) {
    MachineDesc d;
    d.environment = defaultEnvironment();
    CardDesc* card = nullptr;
    InstrumentDesc* inst = nullptr;  // the card's last instrument
    std::vector<CardSeen> seen;      // one per card
    int lineNo = 0;
    size_t pos = 0;
    auto fail = [&](const std::string& why) {
        std::ostringstream os;
        os << "line " << lineNo << ": " << why;
        *error = os.str();
        return false;
    };
    // The <= also handles a last line without a newline; text ending in '\n' gives one final empty
    // line, which is skipped.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        std::vector<std::string> w;
        std::string why;
        if (!tokenize(line, &w, &why)) return fail(why);
        if (w.empty()) continue;
        const std::string& k = w[0];
        uint32_t u = 0;
        if (k == "card") {
            if (w.size() != 2) return fail("card needs one instance name");
            // Device instance paths ignore case, as Windows' do.
            for (size_t i = 0; i < d.cards.size(); ++i)
                if (equalsNoCase(d.cards[i].name, w[1]))
                    return fail("card: instance '" + w[1] + "' is described already (line " +
                                std::to_string(seen[i].line) + ")");
            seen.push_back({lineNo, 0, {}, {}});
            d.cards.emplace_back();
            // card is set again on every card line, so no earlier pointer into d.cards is used
            // after emplace_back.
            card = &d.cards.back();
            inst = nullptr;
            card->name = w[1];
        } else if (k == "env") {
            // A blank ends a word: a value with blanks is quoted as a whole.
            if (w.size() > 2 && w[1].find('=') != std::string::npos)
                return fail("env: unquoted blank in the value; quote the whole word: env \"" + joined(w, 1) +
                            "\"");
            if (w.size() != 2) return fail("env needs NAME=VALUE");
            size_t eq = w[1].find('=');
            if (eq == std::string::npos || eq == 0) return fail("env: '" + w[1] + "' is not NAME=VALUE");
            std::string name = w[1].substr(0, eq), value = w[1].substr(eq + 1);
            // Names ignore case: a line replaces the variable of its name.
            bool replaced = false;
            for (auto& [n, v] : d.environment)
                if (equalsNoCase(n, name)) n = name, v = value, replaced = true;
            if (!replaced) d.environment.emplace_back(name, value);
        } else if (k == "reg") {
            uint32_t type;
            std::vector<uint8_t> data;
            if (w.size() < 4)
                return fail(
                    "reg needs KEY NAME TYPE DATA (dword, qword, sz, expand_sz, multi_sz, binary, none)");
            if (!regData(w[3], w, 4, &type, &data, &why)) return fail(why);
            // A value name of "@" stands for the key's default value, which is stored with an
            // empty name.
            d.registry.emplace_back(w[1], w[2] == "@" ? "" : w[2], type, data);
        } else if (k == "root") {
            if (w.size() != 2) return fail("root needs one folder");
            d.fsRoot = w[1];
        } else if (k == "driverpath") {
            if (w.size() != 2) return fail("driverpath needs one folder");
            d.driverPath.push_back(w[1]);
        } else if (k == "watchdog") {
            uint64_t seconds = 0;
            if (w.size() != 2) return fail("watchdog needs SECONDS");
            // The upper bound keeps seconds times 10^9 within 64 bits.
            if (!numberIn(w[1], 1, ~0ull / 1000000000ull, Shown::Decimal, "watchdog: seconds", &seconds,
                          &why))
                return fail(why);
            d.watchdogNs = seconds * 1000000000ull;
        } else if (k == "autostart") {
            if (w.size() != 2) return fail("autostart yes|no");
            int i = oneOf(w[1], {"yes", "no"}, "autostart:", &why);
            if (i < 0) return fail(why);
            d.autoStart = i == 0;
        } else if (k == "administrator") {
            if (w.size() != 2) return fail("administrator yes|no");
            int i = oneOf(w[1], {"yes", "no"}, "administrator:", &why);
            if (i < 0) return fail(why);
            d.administrator = i == 0;
        } else {
            // Every keyword below belongs to the card of the latest card line.
            if (!card) return fail("'" + k + "' outside a card");
            if (k == "type") {
                if (w.size() != 2) return fail("type needs a number");
                // Only a row of the card model table; a test that wants the
                // driver to meet another type writes CardType with a reg line.
                if (!numberIn(w[1], 0, std::size(kChipOfCardType) - 1, Shown::Decimal, "type: card type",
                              &card->cardType, &why))
                    return fail(why);
            } else if (k == "driverkey") {
                if (w.size() != 2) return fail("driverkey needs one name");
                card->driverKey = w[1];
            } else if (k == "bus") {
                static const BusKind kinds[] = {BusKind::Pci, BusKind::Isa, BusKind::Pcmcia, BusKind::Pc104,
                                                BusKind::Usb};
                if (w.size() != 2) return fail("bus pci|isa|pcmcia|pc104|usb");
                int i = oneOf(w[1], {"pci", "isa", "pcmcia", "pc104", "usb"}, "bus:", &why);
                if (i < 0) return fail(why);
                card->bus = kinds[i];
                // A bus line after an irq line clears that line's level and shared options, so the
                // order of the two lines matters.
                if (card->bus != BusKind::Pci) card->levelSensitive = false, card->shared = false;
            } else if (k == "service") {
                if (w.size() != 2) return fail("service needs one name");
                card->service = w[1];
            } else if (k == "chip") {
                if (w.size() != 2) return fail("chip 7210|qc21|qc22|9914|none");
                if (oneOf(w[1], {"7210", "qc21", "qc22", "9914", "none"}, "chip:", &why) < 0)
                    return fail(why);
                card->chip = w[1];
            } else if (k == "port") {
                uint32_t base, len;
                if (w.size() < 3 || w.size() > 4) return fail("port BASE LENGTH [controller|bridge]");
                if (!numberIn(w[1], 0, 0xFFFFFFFF, Shown::Hex, "port: base", &base, &why) ||
                    !numberIn(w[2], 1, 0xFFFFFFFF, Shown::Hex, "port: length", &len, &why))
                    return fail(why);
                // role is -1 without a fourth word; otherwise it names the new port's index as the
                // controller or bridge window.
                int role = w.size() == 4 ? oneOf(w[3], {"controller", "bridge"}, "port: role", &why) : -1;
                if (w.size() == 4 && role < 0) return fail(why);
                card->ports.push_back({base, len});
                if (role == 0)
                    card->chipWindow = uint32_t(card->ports.size() - 1);
                else if (role == 1)
                    card->bridgeWindow = int(card->ports.size() - 1);
            } else if (k == "memory") {
                uint64_t base;
                uint32_t len;
                if (w.size() != 3) return fail("memory BASE LENGTH");
                if (!numberIn(w[1], 0, ~0ull, Shown::Hex, "memory: base", &base, &why) ||
                    !numberIn(w[2], 0, 0xFFFFFFFF, Shown::Hex, "memory: length", &len, &why))
                    return fail(why);
                // A memory length of 0 is accepted, while a port needs a length of at least 1.
                card->memory.push_back({base, len});
            } else if (k == "irq") {
                if (w.size() < 2) return fail("irq LINE [level|latched] [shared|exclusive]");
                if (!numberIn(w[1], 0, 15, Shown::Decimal, "irq: line", &card->irq, &why)) return fail(why);
                for (size_t i = 2; i < w.size(); ++i) {
                    int o = oneOf(w[i], {"level", "latched", "shared", "exclusive"}, "irq: option", &why);
                    if (o < 0) return fail(why);
                    (o < 2 ? card->levelSensitive : card->shared) = o % 2 == 0;
                }
            } else if (k == "private") {
                if (w.size() != 4) return fail("private A B C");
                for (int i = 1; i < 4; ++i) {
                    if (!numberIn(w[i], 0, 0xFFFFFFFF, Shown::Hex, "private: value", &u, &why))
                        return fail(why);
                    card->devicePrivate.push_back(u);
                }
            } else if (k == "lower") {
                const char* usage = "lower succeed | fail STATUS | pend [STATUS [NANOSECONDS]]";
                if (w.size() < 2) return fail(usage);
                int how = oneOf(w[1], {"succeed", "fail", "pend"}, "lower:", &why);
                if (how < 0) return fail(why);
                // succeed takes no more words, fail exactly one and pend up to two.
                if (how == 0 ? w.size() != 2 : how == 1 ? w.size() != 3 : w.size() > 4) return fail(usage);
                card->lowerStart = how == 0   ? LowerStart::Succeed
                                   : how == 1 ? LowerStart::Fail
                                              : LowerStart::Pend;
                // The status is reset so a later lower line does not keep an earlier one. Hex
                // words of 0x80000000 and above become negative int32_t values.
                card->lowerStatus = 0;
                if (w.size() >= 3) {
                    if (!numberIn(w[2], 0, 0xFFFFFFFF, Shown::Hex, "lower: status", &u, &why))
                        return fail(why);
                    card->lowerStatus = int32_t(u);
                }
                if (w.size() == 4) {
                    if (!numberIn(w[3], 0, ~0ull, Shown::Decimal, "lower: nanoseconds", &card->lowerPendNs,
                                  &why))
                        return fail(why);
                    // The line and word are kept only when nanoseconds were given, for the
                    // watchdog check after the last line.
                    seen.back().pendLine = lineNo;
                    seen.back().pendWord = w[3];
                }
            } else if (k == "usb") {
                if (w.size() != 2)
                    return fail("usb fx2|four-endpoints|no-setting1|descriptor-fails|select-fails");
                if (oneOf(w[1], {"fx2", "four-endpoints", "no-setting1", "descriptor-fails", "select-fails"},
                          "usb:", &why) < 0)
                    return fail(why);
                card->usbVariant = w[1];
            } else if (k == "instrument") {
                InstrumentDesc in;
                if (w.size() < 2) return fail("instrument PAD [OPTION...]");
                if (!numberIn(w[1], 0, 30, Shown::Decimal, "instrument: primary address", &in.pad, &why))
                    return fail(why);
                // The address starts as set by this statement; an inline sad option replaces the
                // text, and the option parse has already checked that its value word exists.
                AddrSeen at{lineNo, lineNo, "instrument: primary address '" + w[1] + "'"};
                for (size_t i = 2, n; i < w.size(); i += n) {
                    if (!(n = instrumentOption(w, i, &in, &why))) return fail(why);
                    if (w[i] == "sad") at.what = "sad: secondary address '" + w[i + 1] + "'";
                }
                card->instruments.push_back(in);
                inst = &card->instruments.back();
                seen.back().instruments.push_back(at);
            } else if (isInstrumentOption(k)) {
                // An option of the card's last instrument on a line of its own.
                if (!inst) return fail("'" + k + "' needs an instrument before it");
                size_t n = instrumentOption(w, 0, inst, &why);
                if (!n) return fail(why);
                // An option on a line of its own must use every word of that line.
                if (n != w.size()) return fail(k + ": '" + w[n] + "' is one word too many");
                if (k == "sad") {
                    seen.back().instruments.back().line = lineNo;
                    seen.back().instruments.back().what = "sad: secondary address '" + w[1] + "'";
                }
            } else {
                return fail("unknown keyword '" + k + "'");
            }
        }
    }
    for (size_t ci = 0; ci < d.cards.size(); ++ci) {
        CardDesc& c = d.cards[ci];
        const CardSeen& cs = seen[ci];
        // The controller window is checked only when the card lists ports.
        if (!c.ports.empty() && c.chipWindow >= c.ports.size())
            return fail("card " + c.name + ": controller window out of range");
        if (c.chip.empty()) c.chip = defaultChip(c);
        // Only the first of two instruments at one address would ever answer.
        size_t first = 0;
        if (const size_t second = secondAtOneAddress(c, &first)) {
            const InstrumentDesc& in = c.instruments[second];
            // lineNo is moved so the message names the line that last set the second instrument's
            // address.
            lineNo = cs.instruments[second].line;
            return fail(cs.instruments[second].what + " puts a second instrument at address " +
                        std::to_string(in.pad) +
                        (in.sad >= 0 ? ", secondary address " + std::to_string(in.sad) : std::string()) +
                        " on this card (the first is on line " +
                        std::to_string(cs.instruments[first].stmtLine) + ")");
        }
        // The driver's start waits for a pended lower start: one that takes
        // longer than the watchdog allows a wait could never end.
        if (c.lowerStart == LowerStart::Pend && cs.pendLine != 0 && c.lowerPendNs > d.watchdogNs) {
            lineNo = cs.pendLine;
            return fail("lower: nanoseconds '" + cs.pendWord + "' is out of range (0 to " +
                        std::to_string(d.watchdogNs) + ", the watchdog)");
        }
    }
    *out = std::move(d);
    return true;
}

}  // namespace qvsim
