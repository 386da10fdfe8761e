// The simulated PC: one machine per process.
//
// The machine boots on first use (machine()) from a machine description: the
// built-in default, or the file named by the environment variable QV_MACHINE
// (format in docs/machine.md). It holds
//   - the cards with their hardware models (hw/) and their resources,
//   - the registry: one typed tree shared by the kernel's Zw*/Io* calls and
//     the Win32 Reg* calls,
//   - the environment variables of the simulated process,
//   - the file-system root onto which Win32 paths are mapped,
//   - the one virtual clock and the pump.
//
// Virtual time: nothing advances the clock but a waiting thread. A wait pumps
// the machine: pending interrupts first, then deferred procedure calls, then
// passive-level work (deferred closes), then timers and hardware events in
// (time, sequence) order; the clock jumps to the next event when nothing else
// is due. A wait that can never end (nothing pending at all, or a virtual-time
// watchdog far beyond any legal wait) fails loudly through fatal().
//
// The machine is driven by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace qvhw {
class Clock;
class Bus;
class Chip7210;
class EzUsbAdapter;
class AmccBridge;
class Instrument;
}  // namespace qvhw

namespace qvsim {

namespace kern {
struct Kernel;
}

// ---------------------------------------------------------------- registry

// Value types, with the numbers Windows uses (REG_SZ, REG_DWORD, ...).
enum RegType : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegDwordBigEndian = 5,
    kRegMultiSz = 7,
    kRegQword = 11,
};

struct RegValue {
    std::string name;  // "" is the key's default value
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;  // REG_SZ data holds the text and its NUL
};

// One key of the registry tree. Names compare case-insensitively (ASCII);
// subkeys and values enumerate in case-insensitive name order, so every run
// sees the same order. Keys are never deleted while the machine runs, so a
// RegKey pointer stays valid until the machine shuts down.
class RegKey {
public:
    explicit RegKey(std::string name, RegKey* parent = nullptr);
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey();

    const std::string& name() const { return _name; }
    RegKey* parent() const { return _parent; }
    std::string path() const;  // full path from the root, backslash separated

    // Path relative to this key ("A\B\C"; empty = this key). find() returns
    // null when a key is missing; create() makes the missing ones.
    RegKey* find(std::string_view path) const;
    RegKey* create(std::string_view path);

    const RegValue* value(std::string_view name) const;
    void setValue(std::string_view name, uint32_t type, const void* data, size_t size);
    void setDword(std::string_view name, uint32_t v);
    void setString(std::string_view name, std::string_view text, uint32_t type = kRegSz);
    void setBinary(std::string_view name, const std::vector<uint8_t>& bytes);

    size_t subkeyCount() const { return _subkeys.size(); }
    RegKey* subkeyAt(size_t i) const { return i < _subkeys.size() ? _subkeys[i].get() : nullptr; }
    size_t valueCount() const { return _values.size(); }
    const RegValue* valueAt(size_t i) const { return i < _values.size() ? &_values[i] : nullptr; }

private:
    RegKey* child(std::string_view name) const;
    std::string _name;
    RegKey* _parent;
    std::vector<std::unique_ptr<RegKey>> _subkeys;  // sorted, case-insensitive
    std::vector<RegValue> _values;                  // sorted, case-insensitive
};

// The tree. The root has two keys: "Machine" (HKEY_LOCAL_MACHINE, kernel
// path \Registry\Machine) and "User" (HKEY_CURRENT_USER, kernel path
// \Registry\User).
class Registry {
public:
    Registry();
    RegKey* root() { return &_root; }
    RegKey* machineKey() { return _root.find("Machine"); }
    RegKey* userKey() { return _root.find("User"); }
    // A kernel object name such as "\Registry\Machine\System\..." (case
    // insensitive); null when the key does not exist.
    RegKey* openKernelPath(std::string_view path);
private:
    RegKey _root;
};

bool equalsNoCase(std::string_view a, std::string_view b);
int compareNoCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------- description

enum class BusKind { Pci, Isa, Pcmcia, Pc104, Usb };

struct PortRange {
    uint32_t base = 0;
    uint32_t length = 0;
};

struct MemRange {
    uint64_t base = 0;
    uint32_t length = 0;
};

// What the lower (bus) driver of a card does with a start request.
enum class LowerStart { Succeed, Fail, Pend };

// An IEEE 488.2 instrument on a card's bus (hw/instrument.h).
struct InstrumentDesc {
    InstrumentDesc(int pad_ = 1, int sad_ = -1, std::string idn_ = {})
        : pad(pad_), sad(sad_), idn(std::move(idn_)) {}
    int pad = 1;      // primary address 0..30
    int sad = -1;     // secondary address 0..30, -1 none
    std::string idn;  // answer to "*IDN?"
    // Query table: a program message unit and its response ("" accepts a
    // command without an answer).
    std::vector<std::pair<std::string, std::string>> answers;
    std::vector<std::string> readings;  // taken in turn by GET and *TRG
    uint8_t sre = 0;                    // service request enable at power on
    uint8_t ese = 0;                    // standard event status enable at power on
    uint64_t delayNs = 0;               // time from a message's end to its answer
};

struct CardDesc {
    std::string name;       // device instance, e.g. "PCI\VEN_QV&DEV_0001\0"
    uint32_t cardType = 0;  // "CardType" in the device's hardware key
    std::string driverKey;  // DevicePropertyDriverKeyName
    BusKind bus = BusKind::Pci;
    std::string service = "buskern";  // driver image / service name
    // The controller chip: "7210" (a plain uPD7210), "qc21", "qc22", "9914"
    // (driven as a uPD7210) or "none"; empty: the chip the card's type
    // carries (defaultChip), which the machine fills in at boot.
    std::string chip;
    uint32_t chipWindow = 0;  // index in ports[] of the controller window
    int bridgeWindow = -1;    // index in ports[] of an AMCC bridge window, -1 none
    std::vector<PortRange> ports;
    std::vector<MemRange> memory;
    int irq = -1;                // interrupt line, -1 none
    bool levelSensitive = true;  // level (PCI) or latched (ISA)
    bool shared = true;
    std::vector<uint32_t> devicePrivate;  // 3 values per private descriptor
    LowerStart lowerStart = LowerStart::Succeed;
    int32_t lowerStatus = 0;         // status of a failing (or pended) lower start
    uint64_t lowerPendNs = 1000000;  // how long a pended lower start takes
    std::vector<InstrumentDesc> instruments;
    // A USB adapter (bus usb): the variant of its descriptors and behaviour,
    // "fx2" (the default), "four-endpoints", "no-setting1",
    // "descriptor-fails" or "select-fails" (hw/ezusb.h).
    std::string usbVariant = "fx2";
};

// The controller chip of a card whose description names none: a USB
// adapter carries a QC22; the other cards the chip of their card type, as
// the maker's card catalogue lists them (chipOfCardType).
std::string defaultChip(const CardDesc& card);
// Card types 0 to 7: "qc22" (BUS-PCI-NX, whose catalogue text says QC23 and
// which is driven as a QC22), "qc21" (BUS-PCI AMCC), "7210" (BUS-ISA),
// "qc21" (BUS-PC104), "qc22" (BUS-PC104-NX), "qc21" (BUS-PCMCIA), "qc21"
// (BUS-PCI PLX), "qc22" (BUS-USB-B); any other type "7210".
const char* chipOfCardType(uint32_t cardType);

struct MachineDesc {
    std::vector<CardDesc> cards;
    // Registry contents to add: (path below the root such as
    // "Machine\Software\X", value name, type, data).
    std::vector<std::tuple<std::string, std::string, uint32_t, std::vector<uint8_t>>> registry;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string fsRoot;                   // Win32 drive letters map below this folder
    std::vector<std::string> driverPath;  // folders searched for driver images
    uint64_t watchdogNs = 48ull * 3600 * 1000000000ull;
    bool autoStart = true;  // add and start every card at boot
    // The simulated process runs as an administrator (elevated); by default
    // it runs as a standard user, whom HKEY_LOCAL_MACHINE refuses write
    // rights.
    bool administrator = false;

    static MachineDesc builtinDefault();
    // Parses the text form (docs/machine.md); on error returns false and a
    // message with the line number that names the word at fault. A parsed
    // description starts with the default machine's environment, which its
    // env lines replace or extend, and names every card's chip.
    static bool parse(std::string_view text, MachineDesc* out, std::string* error);
};

// ---------------------------------------------------------------- machine

class Machine;

// A card as the machine built it: its description and its hardware models.
struct Card {
    const CardDesc* desc = nullptr;
    qvhw::Bus* bus = nullptr;
    qvhw::Chip7210* chip = nullptr;      // null for chip "none" and USB
    qvhw::EzUsbAdapter* usb = nullptr;   // the USB adapter (bus usb), with its own chip
    qvhw::AmccBridge* bridge = nullptr;  // null without a bridge window
    std::vector<qvhw::Instrument*> instruments;
    void* pdo = nullptr;  // its physical device object
};

// The machine of this process, booted on first use (from QV_MACHINE or the
// built-in default). A description file that cannot be read or parsed ends
// the process with exit status 1 and one line on standard error.
Machine& machine();
// Shuts the current machine down (if any) and boots a new one from desc.
Machine& rebootMachine(const MachineDesc& desc);
// Shuts the current machine down (removes devices, unloads drivers, reports
// pool leaks); the next machine() boots again.
void shutdownMachine();
bool machineRunning();

// Reports a condition the simulation cannot go on from (a wait that never
// ends, a description built in code that names a window its card lacks, ...): prints "qvsim: FATAL: <text>"
// and aborts, unless a test installed a handler (which must not return normally).
[[noreturn]] void fatal(const std::string& text);
using FatalHandler = void (*)(const std::string& text);
FatalHandler setFatalHandler(FatalHandler pfn);
// Removes the default file-system roots that this process made (those no
// description named). Runs when the process exits, and just before a fatal
// condition or a system stop aborts it.
void removeDefaultRoots();

using EventId = uint64_t;

class Machine {
public:
    const MachineDesc& desc() const { return _desc; }
    Registry& registry() { return _registry; }

    // Environment of the simulated process.
    std::optional<std::string> getEnv(std::string_view name) const;
    void setEnv(std::string_view name, std::optional<std::string> value);
    const std::string& fsRoot() const { return _desc.fsRoot; }

    // ---- cards
    size_t cardCount() const;
    Card& card(size_t i);
    // The access logs of every card's bus, controller chip and instruments
    // (the byte, register and received-bytes logs). They cost time at every
    // bus byte, so the machine boots with them off: a test that reads one
    // switches them on (or the one model's, with its setLogging).
    void setModelLogging(bool on);

    // ---- virtual clock: the hardware models' clock is the machine's clock
    qvhw::Clock& clock();
    uint64_t nowNs() const;
    // Windows time units: 100 ns per unit; one tick of the tick count is
    // timeIncrement() units (15.625 ms).
    static constexpr uint32_t kTimeIncrement = 156250;
    uint64_t tickCount() const { return nowNs() / 100 / kTimeIncrement; }
    uint32_t tickCountMs() const { return static_cast<uint32_t>(nowNs() / 1000000); }

    // Schedules fn at absolute virtual time atNs (not before now). Events of
    // equal time run in the order they were scheduled.
    EventId schedule(uint64_t atNs, std::function<void()> fn);
    bool cancel(EventId id);

    // ---- the pump
    // Does one unit of work (interrupt, DPC, passive work, or the next timed
    // event, advancing the clock to it). Returns false when nothing at all is
    // pending.
    bool pumpOnce();
    // Pumps until done() is true. Fails loudly (fatal) when nothing is
    // pending or the watchdog passes; `what` names the wait in the message.
    void waitUntil(const std::function<bool()>& done, const char* what);
    // Same, giving up at virtual time deadlineNs: returns done().
    bool waitUntilOr(const std::function<bool()>& done, uint64_t deadlineNs, const char* what);
    // Lets virtual time pass: pumps until nowNs() >= atNs.
    void runUntil(uint64_t atNs);
    void sleepNs(uint64_t ns) { runUntil(nowNs() + ns); }

    // ---- the kernel that runs on this machine (platform/kernel)
    kern::Kernel& kernel();
    // The system stopped (a bug check): the kernel records it here.
    void setStopped() { _stopped = true; }
    bool stopped() const { return _stopped; }

    // ---- implementation
    explicit Machine(const MachineDesc& desc);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    void boot();
    void shutdown();

private:
    struct Impl;
    MachineDesc _desc;
    Registry _registry;
    std::unique_ptr<Impl> _impl;
    bool _stopped = false;
};

// Memory below 4 GiB (for tests that act as 32-bit callers): the block's
// address fits in 32 bits. freeLow() releases it.
void* allocLow(size_t size);
void freeLow(void* p, size_t size);

// Locations in the registry tree that the machine fills at boot.
// The service key of a driver: Machine\System\CurrentControlSet\Services\<name>
std::string servicePath(std::string_view service);
// The hardware key of a card (PLUGPLAY_REGKEY_DEVICE):
// Machine\System\CurrentControlSet\Enum\<instance>\Device Parameters
std::string deviceKeyPath(const CardDesc& card);
// The driver key of a card (PLUGPLAY_REGKEY_DRIVER):
// Machine\System\CurrentControlSet\Control\Class\<driverKey>
std::string driverKeyPath(const CardDesc& card);

}  // namespace qvsim
