// The one simulated machine of the process: boot, registry contents, hardware
// models, the virtual clock and the pump.
#include "machine_impl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace qvsim {

namespace {

Machine* g_machine = nullptr;
FatalHandler g_fatal = nullptr;

// Default roots made by this process, by the process id that made them: a
// forked child inherits the list but removes only its own.
struct DefaultRoot {
    pid_t pid;
    std::string path;
};
std::vector<DefaultRoot>* g_defaultRoots = nullptr;

// A default root is "qvsim-root-<process id>" in the temporary folder, with
// this mark inside, which no root that a description names carries (the
// drive letters map to one-letter folders, so no Win32 name reaches it).
constexpr const char* kDefaultRootPrefix = "qvsim-root-";
constexpr const char* kDefaultRootMark = ".qvsim-default-root";

// Removes the default roots of processes that no longer exist: a program
// that a signal ended (Ctrl-C, a closed pipe) could not remove its own. Only
// folders of this user that carry the mark go; a live process's root, or
// one whose process this user may not signal, stays.
void removeOrphanedDefaultRoots(const std::filesystem::path& tmp) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        const size_t cchPrefix = std::strlen(kDefaultRootPrefix);
        if (name.compare(0, cchPrefix, kDefaultRootPrefix) != 0 || name.size() == cchPrefix ||
            name.size() > cchPrefix + 9 ||
            name.find_first_not_of("0123456789", cchPrefix) != std::string::npos)
            continue;
        const pid_t pid = pid_t(std::stol(name.substr(cchPrefix)));
        if (pid <= 0 || pid == getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::lstat((p / kDefaultRootMark).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::error_code ecRemove;
        fs::remove_all(p, ecRemove);
    }
}

// The default root is the machine's, so it goes when the process ends; a
// root that the description names is the user's and stays.
void noteDefaultRoot(const std::string& path) {
    if (!g_defaultRoots) {
        g_defaultRoots = new std::vector<DefaultRoot>;  // lives until exit
        std::atexit([] { removeDefaultRoots(); });
    }
    for (const DefaultRoot& r : *g_defaultRoots)
        if (r.pid == getpid() && r.path == path) return;
    g_defaultRoots->push_back({getpid(), path});
}

// A description the machine cannot be built from is the user's error, not
// the simulation's: the process ends with status 1 and the reason, as a
// program ends on a bad argument. Nothing runs after it (no static
// destructors, which might ask for the machine again).
[[noreturn]] void descriptionError(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvsim: %s\n", text.c_str());
    std::fflush(stderr);
    removeDefaultRoots();
    std::_Exit(1);
}

MachineDesc initialDesc() {
    const char* file = std::getenv("QV_MACHINE");
    if (!file || !*file) return MachineDesc::builtinDefault();
    // Read with the system's own calls, so that what cannot be read (a
    // folder, a file without read permission) is named as such.
    auto cannotRead = [file](int err) {
        descriptionError(std::string("cannot read the machine description ") + file +
                         " (QV_MACHINE): " + std::strerror(err));
    };
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) cannotRead(errno);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            cannotRead(err);
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    MachineDesc d;
    std::string err;
    if (!MachineDesc::parse(text, &d, &err)) descriptionError(std::string(file) + ": " + err);
    return d;
}

// The host folder of a full Win32 path "X:\\a\\b" below the root
// (<root>/x/a/b, as the Win32 stand-in maps it); none for other paths.
std::optional<std::string> hostFolder(const std::string& root, const std::string& win) {
    if (win.size() < 3 || !std::isalpha(static_cast<unsigned char>(win[0])) || win[1] != ':' ||
        (win[2] != '\\' && win[2] != '/'))
        return std::nullopt;
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = 3; i <= win.size(); ++i) {
        if (i == win.size() || win[i] == '\\' || win[i] == '/') {
            if (cur == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!cur.empty() && cur != ".") {
                parts.push_back(cur);
            }
            cur.clear();
        } else {
            cur += win[i];
        }
    }
    std::string host = root + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(win[0])));
    for (const std::string& p : parts)
        host += "/" + p;
    return host;
}

}  // namespace

void removeDefaultRoots() {
    if (!g_defaultRoots) return;
    for (const DefaultRoot& r : *g_defaultRoots) {
        if (r.pid != getpid()) continue;
        std::error_code ec;
        std::filesystem::remove_all(r.path, ec);
    }
}

void fatal(const std::string& text) {
    if (g_fatal) g_fatal(text);
    std::fprintf(stderr, "qvsim: FATAL: %s\n", text.c_str());
    std::fflush(stderr);
    removeDefaultRoots();
    std::abort();
}

FatalHandler setFatalHandler(FatalHandler pfn) {
    FatalHandler old = g_fatal;
    g_fatal = pfn;
    return old;
}

Machine& machine() {
    if (!g_machine) {
        g_machine = new Machine(initialDesc());
        g_machine->boot();
    }
    return *g_machine;
}

Machine& rebootMachine(const MachineDesc& desc) {
    shutdownMachine();
    g_machine = new Machine(desc);
    g_machine->boot();
    return *g_machine;
}

void shutdownMachine() {
    if (!g_machine) return;
    Machine* m = g_machine;
    m->shutdown();
    g_machine = nullptr;
    delete m;
}

bool machineRunning() { return g_machine != nullptr; }

std::string servicePath(std::string_view service) {
    return "Machine\\System\\CurrentControlSet\\Services\\" + std::string(service);
}
std::string deviceKeyPath(const CardDesc& card) {
    return "Machine\\System\\CurrentControlSet\\Enum\\" + card.name + "\\Device Parameters";
}
std::string driverKeyPath(const CardDesc& card) {
    return "Machine\\System\\CurrentControlSet\\Control\\Class\\" + card.driverKey;
}

Machine::Machine(const MachineDesc& desc) : _desc(desc), _impl(std::make_unique<Impl>()) {
    for (CardDesc& c : _desc.cards)
        if (c.chip.empty()) c.chip = defaultChip(c);
}

Machine::~Machine() = default;

size_t Machine::cardCount() const { return _impl->cards.size(); }

void Machine::setModelLogging(bool on) {
    for (Card& card : _impl->cards) {
        card.bus->setLogging(on);
        if (card.chip) card.chip->setLogging(on);
        if (card.usb) card.usb->chip().setLogging(on);
        for (qvhw::Instrument* p : card.instruments)
            p->setLogging(on);
    }
}
Card& Machine::card(size_t i) {
    if (i >= _impl->cards.size()) fatal("no card " + std::to_string(i) + " in this machine");
    return _impl->cards[i];
}

qvhw::Clock& Machine::clock() { return _impl->clock; }
kern::Kernel& Machine::kernel() { return *_impl->kernel; }
uint64_t Machine::nowNs() const { return _impl->clock.now(); }

std::optional<std::string> Machine::getEnv(std::string_view name) const {
    auto it = _impl->env.find(std::string(name));
    if (it == _impl->env.end()) return std::nullopt;
    return it->second;
}

void Machine::setEnv(std::string_view name, std::optional<std::string> value) {
    if (value)
        _impl->env[std::string(name)] = *value;
    else
        _impl->env.erase(std::string(name));
}

EventId Machine::schedule(uint64_t atNs, std::function<void()> fn) {
    return _impl->clock.schedule(atNs, std::move(fn));
}

bool Machine::cancel(EventId id) { return _impl->clock.cancel(id); }

bool Machine::pumpOnce() {
    // Interrupts, DPCs and passive work first; then timers and hardware
    // events, run as the clock interrupt would: above every device level, so
    // that no interrupt cuts into a model's event.
    return kern::pumpStep(_impl->clock);
}

void Machine::waitUntil(const std::function<bool()>& done, const char* what) {
    const uint64_t limit = qvhw::later(nowNs(), _desc.watchdogNs);
    while (!done()) {
        if (nowNs() > limit) {
            std::ostringstream os;
            os << "wait for " << what << " passed the watchdog (" << _desc.watchdogNs / 1000000000ull
               << " s of virtual time) at " << nowNs() << " ns";
            fatal(os.str());
        }
        if (!pumpOnce())
            fatal(std::string("wait for ") + what +
                  " can never end: no interrupt, DPC, timer or hardware event is pending");
    }
}

bool Machine::waitUntilOr(const std::function<bool()>& done, uint64_t deadlineNs, const char* what) {
    const uint64_t limit = qvhw::later(nowNs(), _desc.watchdogNs);
    while (!done()) {
        if (kern::runOneWork()) continue;
        qvhw::Nanos next;
        if (!_impl->clock.nextEventTime(next) || next > deadlineNs) {
            // Nothing happens before the deadline: time jumps to it.
            if (deadlineNs > limit) {
                if (!_impl->clock.nextEventTime(next))
                    fatal(std::string("wait for ") + what +
                          " can never end: no interrupt, DPC, timer or hardware event is pending");
            }
            if (nowNs() < deadlineNs) _impl->clock.runUntil(deadlineNs);
            return done();
        }
        if (nowNs() > limit) fatal(std::string("wait for ") + what + " passed the watchdog");
        pumpOnce();
    }
    return true;
}

void Machine::runUntil(uint64_t atNs) {
    waitUntilOr([] { return false; }, atNs, "the passing of time");
}

void Machine::boot() {
    Impl& im = *_impl;
    for (auto& [k, v] : _desc.environment)
        im.env[k] = v;
    // A process's first machine clears away what ended processes left.
    static pid_t s_sweptBy = 0;
    std::error_code ecTmp;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ecTmp);
    if (s_sweptBy != getpid()) {
        s_sweptBy = getpid();
        removeOrphanedDefaultRoots(tmp);
    }
    if (_desc.fsRoot.empty()) {
        std::error_code ec;
        _desc.fsRoot = (tmp / (kDefaultRootPrefix + std::to_string(getpid()))).string();
        noteDefaultRoot(_desc.fsRoot);
        std::filesystem::create_directories(_desc.fsRoot, ec);
        const int fd = ::open((_desc.fsRoot + "/" + kDefaultRootMark).c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) ::close(fd);
    } else {
        std::error_code ec;
        std::filesystem::create_directories(_desc.fsRoot, ec);
    }
    // The folders a Windows installation always has: those that the usual
    // environment variables name, when they are full paths.
    for (const char* var : {"USERPROFILE", "ProgramFiles", "SystemRoot", "TEMP", "TMP"}) {
        std::optional<std::string> v = getEnv(var);
        if (!v) continue;
        std::optional<std::string> host = hostFolder(_desc.fsRoot, *v);
        std::error_code ec;
        if (host) std::filesystem::create_directories(*host, ec);
    }
    // Registry: services, device and driver keys of the cards, then the
    // description's own contents (which may replace any of them).
    RegKey* root = _registry.root();
    for (const CardDesc& c : _desc.cards) {
        RegKey* svc = root->create(servicePath(c.service));
        svc->setDword("Type", 1);
        svc->setDword("Start", 3);
        svc->setString("ImagePath", "System32\\drivers\\" + c.service + ".sys", kRegExpandSz);
        RegKey* inst = root->create("Machine\\System\\CurrentControlSet\\Enum\\" + c.name);
        inst->setString("Driver", c.driverKey);
        inst->setString("Service", c.service);
        root->create(deviceKeyPath(c))->setDword("CardType", c.cardType);
        RegKey* drv = root->create(driverKeyPath(c));
        drv->setString("DriverDesc", "GPIB interface");
    }
    for (auto& [path, name, type, data] : _desc.registry)
        root->create(path)->setValue(name, type, data.data(), data.size());

    // Hardware models.
    for (const CardDesc& c : _desc.cards) {
        Card card;
        card.desc = &c;
        im.buses.push_back(std::make_unique<qvhw::Bus>(im.clock));
        card.bus = im.buses.back().get();
        if (c.chip != "none" && c.bus != BusKind::Usb) {
            int arch = c.chip == "qc21"   ? qvhw::ARCH_QC21
                       : c.chip == "qc22" ? qvhw::ARCH_QC22
                       : c.chip == "9914" ? qvhw::ARCH_9914
                                          : qvhw::ARCH_7210;
            im.chips.push_back(
                std::make_unique<qvhw::Chip7210>(*card.bus, arch, "card" + std::to_string(im.cards.size())));
            card.chip = im.chips.back().get();
        }
        if (c.bus == BusKind::Usb) {
            im.adapters.push_back(
                kern::makeUsbAdapter(c, *card.bus, im.clock, "card" + std::to_string(im.cards.size())));
            card.usb = im.adapters.back().get();
        }
        if (c.bridgeWindow >= 0 && size_t(c.bridgeWindow) < c.ports.size()) {
            im.bridges.push_back(std::make_unique<qvhw::AmccBridge>(&im.clock));
            card.bridge = im.bridges.back().get();
        }
        for (const InstrumentDesc& in : c.instruments) {
            im.instruments.push_back(std::make_unique<qvhw::Instrument>(*card.bus, in.pad, in.sad));
            qvhw::Instrument* p = im.instruments.back().get();
            for (const auto& [query, reply] : in.answers)
                p->answer(query, reply);
            p->setReadings(in.readings);
            p->enable4882({in.idn, in.sre, in.ese, in.delayNs});
            card.instruments.push_back(p);
        }
        im.cards.push_back(card);
    }
    setModelLogging(false);
    for (Card& card : im.cards) {
        const CardDesc& c = *card.desc;
        if (card.chip && !c.ports.empty() && c.chipWindow >= c.ports.size())
            fatal("card " + c.name + ": controller window out of range");
        if (card.chip && !c.ports.empty())
            kern::mapPorts(c.ports[c.chipWindow].base, c.ports[c.chipWindow].length, card.chip);
        if (card.bridge)
            kern::mapPorts(c.ports[size_t(c.bridgeWindow)].base, c.ports[size_t(c.bridgeWindow)].length,
                           card.bridge);
        if (card.chip && c.irq >= 0) {
            // The cards are all made: their places stay.
            card.chip->onIrqChange(
                [](void* ctx, bool asserted) { kern::irqLine(static_cast<Card*>(ctx)->desc->irq, asserted); },
                &card);
        }
    }
    im.booted = true;
    kern::bootKernel(*this);
}

void Machine::shutdown() {
    if (!_impl->booted) return;
    kern::shutdownKernel(*this);
    for (Card& card : _impl->cards)
        if (card.chip) card.chip->onIrqChange(nullptr);
    _impl->booted = false;
}

void* allocLow(size_t size) {
#if defined(__x86_64__)
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#else
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
    if (p == MAP_FAILED) fatal("no memory below 4 GiB");
    return p;
}

void freeLow(void* p, size_t size) { munmap(p, size); }

}  // namespace qvsim
