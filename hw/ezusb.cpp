// Model of the EZ-USB adapter (see ezusb.h).
#include "ezusb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qvhw {

namespace {

// A 512-byte bulk transfer takes 20 us + 512 × 16 ns = 28.192 us after its start.
constexpr Nanos kControlTime = 125 * kUs;
constexpr Nanos kBulkTime = 20 * kUs;
constexpr Nanos kBulkPerByte = 16;
// Interrupt entries in a row before the line is given a pause.
constexpr int kIrqBurst = 1000;

// Indexed by the UsbResult value, so the order must match that enum.
const char* const kResultNames[] = {"ok", "stall", "noresponse", "overrun", "gone", "cancelled"};

// Stored little-endian, as USB descriptors require.
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x & 0xFF));
  v.push_back(uint8_t(x >> 8));
}

// Endpoint descriptor: length 7, type 5, address, attribute 2 (bulk), packet size, interval 0.
void endpoint(std::vector<uint8_t>& v, uint8_t addr, uint16_t maxPacket) {
  v.insert(v.end(), {7, 5, addr, 2});  // bulk
  put16(v, maxPacket);
  v.push_back(0);
}

// Interface descriptor: 9 bytes, type 4, interface 0, the alternate setting, the endpoint count,
// vendor-specific class, subclass and protocol, and no string.
void interface(std::vector<uint8_t>& v, uint8_t setting, uint8_t cEndpoints) {
  v.insert(v.end(), {9, 4, 0, setting, cEndpoints, 0xFF, 0xFF, 0xFF, 0});
}

std::string hex2(unsigned v) {
  char sz[8];
  std::snprintf(sz, sizeof sz, "%02x", v & 0xFFu);
  return sz;
}

std::string hex4(unsigned v) {
  char sz[8];
  std::snprintf(sz, sizeof sz, "%04x", v & 0xFFFFu);
  return sz;
}

int chanOfOut(uint8_t ep) { return ep == ezusb::EP2_OUT ? 0 : ep == ezusb::EP4_OUT ? 1 : -1; }
int chanOfIn(uint8_t ep) { return ep == ezusb::EP6_IN ? 0 : ep == ezusb::EP8_IN ? 1 : -1; }
uint8_t outEndpoint(int chan) { return chan == 0 ? ezusb::EP2_OUT : ezusb::EP4_OUT; }

}  // namespace

const char* usbResultName(UsbResult r) { return kResultNames[static_cast<int>(r)]; }

EzUsbAdapter::EzUsbAdapter(Clock& clock, Bus& bus, int chipArch, EzUsbVariant variant, EzFwStart start,
                           std::string name)
    : _clock(clock),
      _bus(bus),
      _chip(bus, chipArch, name + ".chip"),
      _variant(variant),
      _start(start),
      _name(std::move(name)),
      _alive(std::make_shared<bool>(true)),
      _ram(ezusb::RAM_SIZE, 0),
      _loaded(ezusb::RAM_SIZE, false) {
  // Only a rising IRQ schedules service; the service loop itself notices when the line falls.
  _chip.onIrqChange([this](bool asserted) {
    if (asserted) serviceIrqLater();
  });
}

EzUsbAdapter::~EzUsbAdapter() {
  // Keeps an IRQ change during teardown from calling into this object.
  _chip.onIrqChange(nullptr);
  if (_tick) _clock.cancel(_tick);
  _program.reset();
}

// ------------------------------------------------------------------ descriptors

std::vector<uint8_t> EzUsbAdapter::deviceDescriptor() const {
  // 18 bytes: vendor-specific class, a 64-byte endpoint 0, device release 0xA001.
  std::vector<uint8_t> v = {18, ezusb::DESC_DEVICE};
  put16(v, 0x0200);  // USB 2.0
  v.insert(v.end(), {0xFF, 0xFF, 0xFF, 64});
  put16(v, ezusb::VENDOR);
  put16(v, ezusb::PRODUCT);
  put16(v, 0xA001);
  v.insert(v.end(), {0, 0, 0, 1});  // no strings, one configuration
  return v;
}

std::vector<uint8_t> EzUsbAdapter::configurationDescriptor() const {
  // Bytes 2 and 3 (total length) are filled in at the end. One interface, configuration value 1,
  // attributes 0x80, and 50 × 2 mA of power.
  std::vector<uint8_t> v = {9, ezusb::DESC_CONFIGURATION, 0, 0, 1, 1, 0, 0x80, 50};
  interface(v, 0, 6);
  for (uint8_t ep : {ezusb::EP1_OUT, ezusb::EP1_IN, ezusb::EP2_OUT, ezusb::EP4_OUT, ezusb::EP6_IN, ezusb::EP8_IN})
    endpoint(v, ep, 0);
  // Total lengths: Fx2 9+9+42+9+42 = 111, FourEndpoints 97, NoSetting1 60.
  if (_variant != EzUsbVariant::NoSetting1) {
    if (_variant == EzUsbVariant::FourEndpoints) {
      interface(v, 1, 4);
    } else {
      interface(v, 1, 6);
      endpoint(v, ezusb::EP1_OUT, 64);
      endpoint(v, ezusb::EP1_IN, 64);
    }
    for (uint8_t ep : {ezusb::EP2_OUT, ezusb::EP4_OUT, ezusb::EP6_IN, ezusb::EP8_IN})
      endpoint(v, ep, 512);
  }
  v[2] = uint8_t(v.size() & 0xFF);
  v[3] = uint8_t(v.size() >> 8);
  return v;
}

// ------------------------------------------------------------------ transfers

bool EzUsbAdapter::injected(Xfer what, UsbResult* r) {
  for (size_t i = 0; i < _inject.size(); ++i) {
    if (_inject[i].what != what) continue;
    // The count goes down on each matching transfer. With nSkip 2, two transfers pass and the
    // third fails. Several entries of one kind each count down on the same transfer.
    if (_inject[i].skip-- > 0) continue;
    *r = _inject[i].result;
    _inject.erase(_inject.begin() + long(i));
    return true;
  }
  return false;
}

void EzUsbAdapter::failTransfer(Xfer what, int nSkip, UsbResult r) { _inject.push_back({what, nSkip, r}); }

Nanos EzUsbAdapter::endpointTime(uint8_t ep, size_t bytes) {
  // A transfer starts no earlier than the previous completion on its endpoint, which keeps
  // completions on one endpoint in order.
  Nanos t = std::max(_clock.now(), _busyUntil[ep]) + kBulkTime + kBulkPerByte * bytes;
  _busyUntil[ep] = t;
  return t;
}

void EzUsbAdapter::finish(Nanos at, Done done, UsbResult r, size_t n, std::string line) {
  // The count makes pendingTransfers include completions already scheduled. The weak pointer drops
  // them if the adapter is gone.
  ++_cInFlight;
  std::weak_ptr<bool> alive = _alive;
  _clock.schedule(at, [this, alive, done = std::move(done), r, n, line = std::move(line)] {
    if (alive.expired()) return;
    --_cInFlight;
    if (_fLog) _log.push_back(line);
    if (done) done(r, n);
  });
}

std::string EzUsbAdapter::bulkLine(uint8_t ep, size_t size, UsbResult r, size_t n) const {
  if (!_fLog) return {};
  bool fIn = (ep & 0x80) != 0;
  // OUT transfers move their whole size or nothing: their count is not shown.
  return std::string(fIn ? "in " : "out ") + hex2(ep) + " " + std::to_string(size) + " " + usbResultName(r) +
         (fIn ? " " + std::to_string(n) : "");
}

size_t EzUsbAdapter::pendingTransfers() const {
  size_t c = _cInFlight + _ep1.size();
  for (const InPipe& p : _in)
    c += p.waiting.size();
  for (const OutPipe& p : _out)
    c += p.waiting.size();
  return c;
}

void EzUsbAdapter::control(const UsbSetup& setup, uint8_t* data, Done done) {
  bool fIn = (setup.requestType & 0x80) != 0;
  bool fVendor = (setup.requestType & 0x60) == 0x40;
  // Injections count by kind: any vendor request, GET_DESCRIPTOR, or any other standard request.
  Xfer what = fVendor ? Xfer::Vendor : setup.request == ezusb::REQ_GET_DESCRIPTOR ? Xfer::Descriptor : Xfer::Configure;
  std::vector<uint8_t> out;
  // OUT bytes are copied now; IN bytes go to the caller's buffer only when the event runs.
  if (!fIn && setup.length != 0) out.assign(data, data + setup.length);
  Nanos at = std::max(_clock.now(), _busyUntil[0]) + kControlTime;
  _busyUntil[0] = at;
  UsbResult rInjected = UsbResult::Ok;
  // An injection is taken at submission, and not while unplugged.
  bool fInjected = plugged() && injected(what, &rInjected);
  ++_cInFlight;
  std::weak_ptr<bool> alive = _alive;
  // The request takes effect when it runs on the bus, at its completion.
  _clock.schedule(at, [this, alive, setup, data, out = std::move(out), done = std::move(done), fIn, fVendor, fInjected,
                       rInjected]() mutable {
    if (alive.expired()) return;
    --_cInFlight;
    size_t n = 0;
    UsbResult r;
    // Plugging is checked at completion, so a request submitted before unplug ends with Gone.
    if (!plugged()) {
      r = UsbResult::Gone;
    } else if (fInjected) {
      r = rInjected;
    } else if (fVendor && setup.request == ezusb::REQ_FIRMWARE_LOAD) {
      r = firmwareLoad(setup, fIn ? data : out.data(), &n);
    } else if (fVendor) {
      r = UsbResult::Stall;
    } else {
      r = standardRequest(setup, data, &n);
    }
    if (_fLog)
      _log.push_back("ctl " + hex2(setup.requestType) + " " + hex2(setup.request) + " " + hex4(setup.value) + " " +
                     hex4(setup.index) + " " + std::to_string(setup.length) + " " + usbResultName(r) + " " +
                     std::to_string(n));
    if (done) done(r, n);
  });
}

UsbResult EzUsbAdapter::standardRequest(const UsbSetup& s, uint8_t* data, size_t* pn) {
  // Only device-recipient requests with descriptor index 0 are served.
  if (s.requestType == 0x80 && s.request == ezusb::REQ_GET_DESCRIPTOR) {
    if (_variant == EzUsbVariant::DescriptorFails) return UsbResult::Stall;
    std::vector<uint8_t> d;
    uint8_t type = uint8_t(s.value >> 8);
    if ((s.value & 0xFF) != 0) return UsbResult::Stall;
    if (type == ezusb::DESC_DEVICE)
      d = deviceDescriptor();
    else if (type == ezusb::DESC_CONFIGURATION)
      d = configurationDescriptor();
    else
      return UsbResult::Stall;
    *pn = std::min<size_t>(d.size(), s.length);
    if (*pn) std::memcpy(data, d.data(), *pn);
    return UsbResult::Ok;
  }
  if (s.requestType == 0x00 && s.request == ezusb::REQ_SET_CONFIGURATION) {
    if (s.value > 1) return UsbResult::Stall;
    if (s.value == 1 && _variant == EzUsbVariant::SelectFails) return UsbResult::Stall;
    // Changing configuration fails every bulk transfer pending with Cancelled.
    cancelBulk(UsbResult::Cancelled);
    _config = s.value;
    _setting = 0;
    return UsbResult::Ok;
  }
  if (s.requestType == 0x01 && s.request == ezusb::REQ_SET_INTERFACE) {
    // Setting 0 always exists; setting 1 exists unless the variant is NoSetting1.
    bool fHasSetting = s.value == 0 || (s.value == 1 && _variant != EzUsbVariant::NoSetting1);
    if (_config != 1 || s.index != 0 || !fHasSetting) return UsbResult::Stall;
    cancelBulk(UsbResult::Cancelled);
    _setting = s.value;
    return UsbResult::Ok;
  }
  return UsbResult::Stall;
}

UsbResult EzUsbAdapter::firmwareLoad(const UsbSetup& s, uint8_t* data, size_t* pn) {
  bool fIn = (s.requestType & 0x80) != 0;
  uint32_t addr = s.value;
  uint32_t len = s.length;
  if (addr == ezusb::ADDR_CPUCS && len == 1) {
    if (fIn) {
      data[0] = _cpu == Cpu::Reset ? 1 : 0;
    } else {
      if (_fLog) _writes.push_back({_clock.nextSeq(), _clock.now(), uint16_t(addr), {data[0]}});
      // A 1 always resets. A 0 starts the image only from reset; while running, it changes
      // nothing.
      if (data[0] & 1)
        resetCpu();
      else if (_cpu == Cpu::Reset)
        startImage();
    }
    *pn = 1;
    return UsbResult::Ok;
  }
  // The address is 32-bit, so the sum cannot wrap. For example, 0x3FF0 + 0x20 = 0x4010 stalls.
  if (addr + len > ezusb::RAM_SIZE) return UsbResult::Stall;
  if (len == 0) return UsbResult::Ok;
  if (fIn) {
    std::memcpy(data, &_ram[addr], len);
  } else {
    std::memcpy(&_ram[addr], data, len);
    // identity() trusts only bytes marked here as loaded.
    std::fill(_loaded.begin() + long(addr), _loaded.begin() + long(addr + len), true);
    if (_fLog)
      _writes.push_back({_clock.nextSeq(), _clock.now(), uint16_t(addr), std::vector<uint8_t>(data, data + len)});
  }
  *pn = len;
  return UsbResult::Ok;
}

void EzUsbAdapter::bulk(uint8_t ep, uint8_t* data, size_t size, Done done) {
  bool fIn = (ep & 0x80) != 0;
  if (!plugged()) {
    finish(_clock.now(), std::move(done), UsbResult::Gone, 0, bulkLine(ep, size, UsbResult::Gone, 0));
    return;
  }
  UsbResult r;
  if (injected(fIn ? Xfer::BulkIn : Xfer::BulkOut, &r)) {
    // A failed transfer still occupies its endpoint, but moves no bytes.
    finish(endpointTime(ep, 0), std::move(done), r, 0, bulkLine(ep, size, r, 0));
    return;
  }
  // EP1 exists unless the variant is FourEndpoints.
  bool fKnown = ep == ezusb::EP2_OUT || ep == ezusb::EP4_OUT || ep == ezusb::EP6_IN || ep == ezusb::EP8_IN ||
                ((ep == ezusb::EP1_OUT || ep == ezusb::EP1_IN) && _variant != EzUsbVariant::FourEndpoints);
  if (_config != 1 || _setting != 1 || !fKnown) {
    finish(endpointTime(ep, 0), std::move(done), UsbResult::Stall, 0, bulkLine(ep, size, UsbResult::Stall, 0));
    return;
  }
  Pending p{ep, data, size, {}, std::move(done)};
  if (!fIn) p.out.assign(data, data + size);
  // EP1 OUT completes at once and its bytes are dropped.
  if (ep == ezusb::EP1_OUT) {
    finish(endpointTime(ep, size), std::move(p.done), UsbResult::Ok, size, bulkLine(ep, size, UsbResult::Ok, size));
  } else if (ep == ezusb::EP1_IN) {
    // Only cancelBulk ends these.
    _ep1.push_back(std::move(p));
  } else if (fIn) {
    int chan = chanOfIn(ep);
    _in[chan].waiting.push_back(std::move(p));
    serveIn(chan);
  } else {
    int chan = chanOfOut(ep);
    _out[chan].waiting.push_back(std::move(p));
    serveOut(chan);
  }
}

void EzUsbAdapter::serveOut(int chan) {
  OutPipe& pipe = _out[chan];
  while (!pipe.waiting.empty()) {
    Pending& p = pipe.waiting.front();
    if (_cpu == Cpu::Program) {
      if (_inProgram) return;  // taken up again when the program is left
      _inProgram = true;
      // A frame is taken only when a program is running. Idle drops the frame, and Reset or Silent
      // leave it waiting. The guard defers serving while the program is already on the stack.
      bool fTaken = _program->takeFrame(chan, p.out.data(), p.out.size());
      _inProgram = false;
      // Taking a frame may raise the chip IRQ.
      serviceIrqLater();
      // A declined frame stays at the head until outReady or a tick serves the pipe again.
      if (!fTaken) return;
    } else if (_cpu != Cpu::Idle) {
      return;  // nobody takes it: the host retries for ever
    }
    size_t n = p.out.size();
    if (_fLog) _frames.push_back({outEndpoint(chan), std::move(p.out)});
    Done done = std::move(p.done);
    pipe.waiting.pop_front();
    finish(endpointTime(outEndpoint(chan), n), std::move(done), UsbResult::Ok, n,
           bulkLine(outEndpoint(chan), n, UsbResult::Ok, n));
  }
}

void EzUsbAdapter::serveIn(int chan) {
  InPipe& pipe = _in[chan];
  while (!pipe.frames.empty() && !pipe.waiting.empty()) {
    std::vector<uint8_t> f = std::move(pipe.frames.front());
    pipe.frames.pop_front();
    Pending p = std::move(pipe.waiting.front());
    pipe.waiting.pop_front();
    UsbResult r = UsbResult::Ok;
    size_t n = f.size();
    // The frame is consumed even on overrun; the transfer reports 0 bytes.
    if (n > p.size) {
      r = UsbResult::Overrun;
      n = 0;
    } else if (n != 0) {
      std::memcpy(p.data, f.data(), n);
    }
    // The log shows the size requested and the count moved.
    finish(endpointTime(p.ep, n), std::move(p.done), r, n, bulkLine(p.ep, p.size, r, n));
  }
}

void EzUsbAdapter::cancelBulk(UsbResult r) {
  auto fail = [this, r](std::deque<Pending>& q) {
    while (!q.empty()) {
      Pending p = std::move(q.front());
      q.pop_front();
      finish(_clock.now(), std::move(p.done), r, 0, bulkLine(p.ep, p.size, r, 0));
    }
  };
  for (InPipe& p : _in) {
    fail(p.waiting);
    // Queued IN frames are discarded along with the waiting transfers.
    p.frames.clear();
  }
  for (OutPipe& p : _out)
    fail(p.waiting);
  fail(_ep1);
}

void EzUsbAdapter::unplug() {
  if (!plugged()) return;
  stopProgram();
  _cpu = Cpu::Gone;
  _image.clear();
  _config = 0;
  _setting = 0;
  cancelBulk(UsbResult::Gone);
}

// ------------------------------------------------------------------ the microcontroller

void EzUsbAdapter::resetCpu() {
  // Waiting IN transfers stay pending; only the queued frames are dropped.
  stopProgram();
  _cpu = Cpu::Reset;
  _image.clear();
  for (InPipe& p : _in)
    p.frames.clear();
}

std::string EzUsbAdapter::identity() const {
  // The reset vector: a long jump into loaded code.
  if (!_loaded[0] || !_loaded[1] || !_loaded[2] || _ram[0] != 0x02) return "";
  // Bytes 02 01 00 give entry 0x0100, which must itself be loaded.
  uint32_t entry = uint32_t(_ram[1]) << 8 | _ram[2];
  if (entry >= ezusb::RAM_SIZE || !_loaded[entry]) return "";
  size_t cchTag = sizeof ezusb::IDENT_TAG - 1;
  std::string s;
  // Reads up to the NUL over loaded bytes only. "QVGPIB FW gco" gives "gco"; the tag alone, more
  // than 64 characters, or an unloaded byte gives "".
  for (uint32_t a = ezusb::ADDR_IDENT; a < ezusb::RAM_SIZE && _loaded[a]; ++a) {
    if (_ram[a] == 0) {
      if (s.size() <= cchTag || s.compare(0, cchTag, ezusb::IDENT_TAG) != 0) return "";
      return s.substr(cchTag);
    }
    s.push_back(char(_ram[a]));
    if (s.size() > 64) break;
  }
  return "";
}

void EzUsbAdapter::startImage() {
  std::string name = identity();
  _image = name;
  if (name == "gid" || name == "gdc") {
    _cpu = Cpu::Idle;
  } else if (!name.empty() && _start != nullptr) {
    // The flag makes interrupts or OUT service that are reached during the start wait until it
    // returns.
    _inProgram = true;
    EzFwProgram* p = _start(name.c_str(), this);
    _inProgram = false;
    _program.reset(p);
    // A start function that returns null leaves the microcontroller silent.
    _cpu = p ? Cpu::Program : Cpu::Silent;
  } else {
    _cpu = Cpu::Silent;
  }
  if (_cpu == Cpu::Program) {
    ++_cStarts;
    scheduleTick();
    // An IRQ raised before the program existed is served now.
    if (_chip.irq()) serviceIrqLater();
  }
  // OUT transfers that waited during reset are now taken or dropped.
  serveOut(0);
  serveOut(1);
}

void EzUsbAdapter::stopProgram() {
  if (_tick) _clock.cancel(_tick);
  _tick = 0;
  _program.reset();
}

void EzUsbAdapter::scheduleTick() {
  std::weak_ptr<bool> alive = _alive;
  _tick = _clock.schedule(_clock.now() + _program->tickPeriod(), [this, alive] {
    if (alive.expired() || !_program) return;
    _tick = 0;
    _inProgram = true;
    _program->tick();
    _inProgram = false;
    // The program may be stopped during its tick; only a live one is ticked again.
    if (_program) scheduleTick();
    serviceIrqLater();
    serveOut(0);
    serveOut(1);
  });
}

void EzUsbAdapter::serviceIrqLater() {
  // One queued service at a time; a service with no program or no IRQ is skipped.
  if (_irqQueued || !_program || !_chip.irq()) return;
  _irqQueued = true;
  std::weak_ptr<bool> alive = _alive;
  _clock.schedule(_clock.now(), [this, alive] {
    if (alive.expired()) return;
    _irqQueued = false;
    serviceIrq();
  });
}

void EzUsbAdapter::serviceIrq() {
  if (!_program || _inProgram) return;
  int n = 0;
  // At most 1000 calls in a row, then a retry 10 us later while the line stays up.
  for (; n < kIrqBurst && _program && _chip.irq(); ++n) {
    _inProgram = true;
    _program->interrupt();
    _inProgram = false;
  }
  if (_program && _chip.irq()) {
    // A line that stays up: the microcontroller comes back to it later,
    // so that time can pass.
    std::weak_ptr<bool> alive = _alive;
    _irqQueued = true;
    _clock.schedule(_clock.now() + 10 * kUs, [this, alive] {
      if (alive.expired()) return;
      _irqQueued = false;
      serviceIrq();
    });
  }
  serveOut(0);
  serveOut(1);
}

// ------------------------------------------------------------------ EzFwHost

void EzUsbAdapter::sendFrame(int chan, const uint8_t* data, size_t size) {
  // Channels other than 0 and 1 are ignored.
  if (chan < 0 || chan > 1) return;
  _in[chan].frames.emplace_back(data, data + size);
  serveIn(chan);
}

void EzUsbAdapter::outReady(int chan) {
  if (chan < 0 || chan > 1) return;
  std::weak_ptr<bool> alive = _alive;
  // Called while the program runs, serveOut would return at once because of _inProgram; the event
  // serves the channel after it returns.
  _clock.schedule(_clock.now(), [this, alive, chan] {
    if (alive.expired()) return;
    serveOut(chan);
  });
}

}  // namespace qvhw
