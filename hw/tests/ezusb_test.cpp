// The EZ-USB adapter model at the level of USB transfers: its descriptors,
// the firmware load into RAM while CPUCS holds the microcontroller, the
// recognition of the image, the idle and silent adapter, a protocol program
// taking and sending frames, unplugging and injected failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ezusb.h"

namespace {

using namespace qvhw;

struct Result {
  bool done = false;
  UsbResult r = UsbResult::Ok;
  size_t n = 0;
};

// A program that answers each frame with two frames: its length, then the
// frame itself; it takes frames only while `open`.
class EchoProgram : public EzFwProgram {
public:
  explicit EchoProgram(EzFwHost* host) : _host(host) {}
  bool takeFrame(int chan, const uint8_t* data, size_t size) override {
    if (!open) return false;
    uint8_t n = uint8_t(size);
    _host->sendFrame(chan, &n, 1);
    _host->sendFrame(chan, data, size);
    return true;
  }
  void interrupt() override {}
  uint64_t tickPeriod() const override { return 100 * kMs; }
  void tick() override { ++ticks; }
  static inline bool open = true;
  static inline int ticks = 0;

private:
  EzFwHost* _host;
};

EzFwProgram* startEcho(const char* szImage, EzFwHost* host) {
  return std::string(szImage) == "gti" ? new EchoProgram(host) : nullptr;
}

class EzUsb : public ::testing::Test {
protected:
  void make(EzUsbVariant v = EzUsbVariant::Fx2) {
    _usb = std::make_unique<EzUsbAdapter>(clock, bus, ARCH_QC22, v, &startEcho);
  }
  void SetUp() override {
    make();
    EchoProgram::open = true;
    EchoProgram::ticks = 0;
  }
  void TearDown() override { _usb.reset(); }

  Result control(UsbSetup s, uint8_t* data) {
    Result res;
    _usb->control(s, data, [&res](UsbResult r, size_t n) { res = {true, r, n}; });
    clock.runFor(kMs);
    return res;
  }
  UsbResult write(uint16_t addr, std::vector<uint8_t> bytes) {
    return control({0x40, ezusb::REQ_FIRMWARE_LOAD, addr, 0, uint16_t(bytes.size())}, bytes.data()).r;
  }
  // A minimal image: reset vector to `entry`, identity text, one code byte.
  void load(const std::string& name, bool fVector = true, uint16_t entry = 0x0040) {
    ASSERT_EQ(UsbResult::Ok, write(ezusb::ADDR_CPUCS, {1}));
    if (fVector) {
      ASSERT_EQ(UsbResult::Ok, write(0, {0x02, uint8_t(entry >> 8), uint8_t(entry), 0x32}));
    }
    std::string id = "QVGPIB FW " + name;
    std::vector<uint8_t> v(id.begin(), id.end());
    v.push_back(0);
    ASSERT_EQ(UsbResult::Ok, write(ezusb::ADDR_IDENT, v));
    ASSERT_EQ(UsbResult::Ok, write(0x0040, {0x22}));
    ASSERT_EQ(UsbResult::Ok, write(ezusb::ADDR_CPUCS, {0}));
  }
  void configure() {
    ASSERT_EQ(UsbResult::Ok, control({0x00, ezusb::REQ_SET_CONFIGURATION, 1, 0, 0}, nullptr).r);
    ASSERT_EQ(UsbResult::Ok, control({0x01, ezusb::REQ_SET_INTERFACE, 1, 0, 0}, nullptr).r);
  }

  Clock clock;
  Bus bus{clock};
  std::unique_ptr<EzUsbAdapter> _usb;
};

TEST_F(EzUsb, DescriptorsOfTheFx2AndItsVariants) {
  uint8_t buf[256] = {};
  Result r = control({0x80, ezusb::REQ_GET_DESCRIPTOR, 0x0100, 0, 64}, buf);
  ASSERT_EQ(UsbResult::Ok, r.r);
  const std::vector<uint8_t> dev = {18,   1,    0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, 0xB4,
                                    0x04, 0x13, 0x86, 0x01, 0xA0, 0,    0,    0,  1};
  EXPECT_EQ(dev, std::vector<uint8_t>(buf, buf + r.n));
  // The first 9 bytes of the configuration give its total length.
  r = control({0x80, ezusb::REQ_GET_DESCRIPTOR, 0x0200, 0, 9}, buf);
  ASSERT_EQ(9u, r.n);
  EXPECT_EQ(111, buf[2] | buf[3] << 8);
  r = control({0x80, ezusb::REQ_GET_DESCRIPTOR, 0x0200, 0, 255}, buf);
  ASSERT_EQ(111u, r.n);
  // Setting 1: interface descriptor at 60, then EP1 OUT/IN (64) and EP2,
  // EP4, EP6, EP8 (512), all bulk.
  EXPECT_EQ((std::vector<uint8_t>{9, 4, 0, 1, 6, 0xFF, 0xFF, 0xFF, 0}), std::vector<uint8_t>(buf + 60, buf + 69));
  const uint8_t eps[] = {0x01, 0x81, 0x02, 0x04, 0x86, 0x88};
  for (int i = 0; i < 6; ++i) {
    const uint8_t* e = buf + 69 + 7 * i;
    EXPECT_EQ(eps[i], e[2]);
    EXPECT_EQ(2, e[3]);
    EXPECT_EQ(i < 2 ? 64 : 512, e[4] | e[5] << 8);
  }
  // String descriptors are not there.
  EXPECT_EQ(UsbResult::Stall, control({0x80, ezusb::REQ_GET_DESCRIPTOR, 0x0300, 0, 255}, buf).r);

  struct Case {
    EzUsbVariant v;
    size_t total;
    int alt1Endpoints;  // -1: no setting 1
  } cases[] = {{EzUsbVariant::FourEndpoints, 97, 4}, {EzUsbVariant::NoSetting1, 60, -1}};
  for (const Case& c : cases) {
    make(c.v);
    std::vector<uint8_t> d = _usb->configurationDescriptor();
    EXPECT_EQ(c.total, d.size());
    if (c.alt1Endpoints >= 0) {
      EXPECT_EQ(c.alt1Endpoints, d[64]);
    }
    ASSERT_EQ(UsbResult::Ok, control({0x00, ezusb::REQ_SET_CONFIGURATION, 1, 0, 0}, nullptr).r);
    EXPECT_EQ(c.alt1Endpoints >= 0 ? UsbResult::Ok : UsbResult::Stall,
              control({0x01, ezusb::REQ_SET_INTERFACE, 1, 0, 0}, nullptr).r);
  }
  make(EzUsbVariant::DescriptorFails);
  EXPECT_EQ(UsbResult::Stall, control({0x80, ezusb::REQ_GET_DESCRIPTOR, 0x0100, 0, 64}, buf).r);
  make(EzUsbVariant::SelectFails);
  EXPECT_EQ(UsbResult::Stall, control({0x00, ezusb::REQ_SET_CONFIGURATION, 1, 0, 0}, nullptr).r);
}

TEST_F(EzUsb, FirmwareLoadAndRecognition) {
  EXPECT_EQ(EzUsbAdapter::Cpu::Reset, _usb->cpu());
  uint8_t b = 0;
  ASSERT_EQ(UsbResult::Ok, control({0xC0, ezusb::REQ_FIRMWARE_LOAD, ezusb::ADDR_CPUCS, 0, 1}, &b).r);
  EXPECT_EQ(1, b);
  // Only RAM and CPUCS take writes.
  EXPECT_EQ(UsbResult::Stall, write(0x3FFF, {1, 2}));
  EXPECT_EQ(UsbResult::Stall, write(0xE601, {1}));
  EXPECT_EQ(UsbResult::Ok, write(0x3FFF, {7}));

  struct Case {
    const char* name;
    bool fVector;
    uint16_t entry;
    EzUsbAdapter::Cpu cpu;
    const char* image;
  } cases[] = {
      {"gid", true, 0x0040, EzUsbAdapter::Cpu::Idle, "gid"},
      {"gdc", true, 0x0040, EzUsbAdapter::Cpu::Idle, "gdc"},
      {"gti", true, 0x0040, EzUsbAdapter::Cpu::Program, "gti"},
      {"gco", true, 0x0040, EzUsbAdapter::Cpu::Silent, "gco"},  // no program for it here
      {"xyz", true, 0x0040, EzUsbAdapter::Cpu::Silent, "xyz"},  // unknown image
      {"gid", false, 0x0040, EzUsbAdapter::Cpu::Silent, ""},    // no reset vector
      {"gid", true, 0x0100, EzUsbAdapter::Cpu::Silent, ""},     // jumps into nothing
  };
  for (const Case& c : cases) {
    make();
    load(c.name, c.fVector, c.entry);
    EXPECT_EQ(c.cpu, _usb->cpu()) << c.name << " " << c.entry;
    EXPECT_EQ(c.image, _usb->image()) << c.name << " " << c.entry;
  }
  // The writes, in order, as the log keeps them.
  const auto& w = _usb->memWrites();
  ASSERT_EQ(5u, w.size());
  EXPECT_EQ(ezusb::ADDR_CPUCS, w[0].addr);
  EXPECT_EQ(std::vector<uint8_t>{1}, w[0].data);
  EXPECT_EQ(ezusb::ADDR_IDENT, w[2].addr);
  EXPECT_EQ(std::vector<uint8_t>{0}, w[4].data);
  // Holding the microcontroller in reset stops the program.
  make();
  load("gti");
  EXPECT_EQ(1, _usb->programStarts());
  ASSERT_EQ(UsbResult::Ok, write(ezusb::ADDR_CPUCS, {1}));
  EXPECT_EQ(EzUsbAdapter::Cpu::Reset, _usb->cpu());
  EXPECT_EQ("", _usb->image());
}

TEST_F(EzUsb, BulkTransfersByWhatRuns) {
  std::vector<uint8_t> frame = {1, 2, 3};
  uint8_t in[64] = {};
  Result out, got;
  auto bulkOut = [&](uint8_t ep) {
    out = {};
    _usb->bulk(ep, frame.data(), frame.size(), [&](UsbResult r, size_t n) { out = {true, r, n}; });
  };
  auto bulkIn = [&](uint8_t ep) {
    got = {};
    _usb->bulk(ep, in, sizeof in, [&](UsbResult r, size_t n) { got = {true, r, n}; });
  };
  // Before setting 1 the pipes are not there.
  bulkOut(ezusb::EP2_OUT);
  clock.runFor(kMs);
  EXPECT_EQ(UsbResult::Stall, out.r);
  configure();

  // Held in reset: everything waits.
  bulkOut(ezusb::EP2_OUT);
  bulkIn(ezusb::EP6_IN);
  clock.runFor(kSec);
  EXPECT_FALSE(out.done);
  EXPECT_FALSE(got.done);
  EXPECT_EQ(2u, _usb->pendingTransfers());

  // Idle: the waiting OUT transfer is taken and dropped, IN keeps waiting.
  load("gid");
  EXPECT_TRUE(out.done);
  EXPECT_EQ(UsbResult::Ok, out.r);
  EXPECT_FALSE(got.done);

  // A program: frames go down and come back up in order; a program that
  // takes nothing holds the OUT transfer until it is ready.
  load("gti");
  EXPECT_EQ(EzUsbAdapter::Cpu::Program, _usb->cpu());
  EchoProgram::open = false;
  bulkOut(ezusb::EP4_OUT);
  clock.runFor(kMs);
  EXPECT_FALSE(out.done);
  EchoProgram::open = true;
  clock.runFor(150 * kMs);  // the tick serves the endpoint again
  EXPECT_GE(EchoProgram::ticks, 1);
  ASSERT_TRUE(out.done);
  EXPECT_EQ(3u, out.n);
  bulkIn(ezusb::EP8_IN);
  clock.runFor(kMs);
  ASSERT_TRUE(got.done);
  EXPECT_EQ(1u, got.n);
  EXPECT_EQ(3, in[0]);
  bulkIn(ezusb::EP8_IN);
  clock.runFor(kMs);
  ASSERT_EQ(3u, got.n);
  EXPECT_EQ(frame, std::vector<uint8_t>(in, in + 3));
  // A frame larger than the transfer's room overruns it.
  _usb->injectFrame(0, std::vector<uint8_t>(65, 0));
  clock.runFor(kMs);  // the IN transfer from before was on EP6 and still waits
  EXPECT_EQ(UsbResult::Overrun, got.r);
  ASSERT_EQ(2u, _usb->outFrames().size());
  EXPECT_EQ(ezusb::EP4_OUT, _usb->outFrames()[1].ep);
}

TEST_F(EzUsb, UnplugAndInjectedFailures) {
  configure();
  load("gid");
  uint8_t in[8];
  Result a, b;
  _usb->failTransfer(EzUsbAdapter::Xfer::BulkIn, 1, UsbResult::NotResponding);
  _usb->bulk(ezusb::EP6_IN, in, sizeof in, [&](UsbResult r, size_t n) { a = {true, r, n}; });
  _usb->bulk(ezusb::EP6_IN, in, sizeof in, [&](UsbResult r, size_t n) { b = {true, r, n}; });
  clock.runFor(kMs);
  EXPECT_FALSE(a.done);  // the first one passes, and waits
  ASSERT_TRUE(b.done);
  EXPECT_EQ(UsbResult::NotResponding, b.r);

  _usb->unplug();
  clock.runFor(kMs);
  ASSERT_TRUE(a.done);
  EXPECT_EQ(UsbResult::Gone, a.r);
  EXPECT_EQ(UsbResult::Gone, write(ezusb::ADDR_CPUCS, {1}));
  EXPECT_EQ(0u, _usb->pendingTransfers());
}

// The protocol program of the library, on the adapter's chip: a controller
// init goes down as a frame, its answer comes up as an (empty) data frame and
// the answer's control.
TEST_F(EzUsb, TheControllerProgramAnswersAnInit) {
  _usb = std::make_unique<EzUsbAdapter>(clock, bus, ARCH_QC22, EzUsbVariant::Fx2, &qvEzFwStart);
  configure();
  load("gco");
  ASSERT_EQ(EzUsbAdapter::Cpu::Program, _usb->cpu());
  std::vector<uint8_t> init = {0x09, 1, 0, 0, 0};  // system controller, address 0
  Result r;
  _usb->bulk(ezusb::EP2_OUT, init.data(), init.size(), [&](UsbResult res, size_t n) { r = {true, res, n}; });
  _usb->bulk(ezusb::EP2_OUT, nullptr, 0, [&](UsbResult res, size_t n) { r = {true, res, n}; });
  uint8_t data[512], ctl[128];
  Result d, c;
  _usb->bulk(ezusb::EP6_IN, data, sizeof data, [&](UsbResult res, size_t n) { d = {true, res, n}; });
  _usb->bulk(ezusb::EP6_IN, ctl, sizeof ctl, [&](UsbResult res, size_t n) { c = {true, res, n}; });
  clock.runFor(kSec);
  ASSERT_TRUE(c.done);
  EXPECT_EQ(UsbResult::Ok, c.r);
  EXPECT_EQ(0u, d.n);
  ASSERT_EQ(22u, c.n);
  EXPECT_EQ(0x11, ctl[0]);                                                                // GpibInfoResp
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), std::vector<uint8_t>(ctl + 1, ctl + 5));  // no error
  EXPECT_EQ(ARCH_QC22, ctl[13]);
  EXPECT_FALSE(_usb->chip().accessLog().empty());
  EXPECT_FALSE(_usb->chip().inReset());
}

}  // namespace
