// Model of the maker's USB adapter: an EZ-USB FX2 class microcontroller with
// a GPIB controller chip and its bus, as the host's USB stack sees it at the
// level of transfers.
//
// Power-up: the microcontroller is held in reset (CPUCS = 1) and the device
// answers with the chip's built-in descriptors: vendor 0x04B4, product
// 0x8613, one configuration with interface 0 in two alternate settings,
// each with six endpoints: EP1 OUT (0x01), EP1 IN (0x81), EP2 OUT (0x02),
// EP4 OUT (0x04), EP6 IN (0x86), EP8 IN (0x88); setting 0 offers no
// bandwidth (packet size 0), setting 1 bulk packets of 64 (EP1) and 512
// bytes.
//
// Endpoint 0:
//   GET_DESCRIPTOR (device, configuration), SET_CONFIGURATION (0 or 1),
//   SET_INTERFACE (interface 0, setting 0 or 1);
//   vendor request 0xA0 (firmware load): OUT writes the data bytes at the
//   address given as the value into the 16 KiB of RAM (0x0000 to 0x3FFF) or,
//   one byte at 0xE600, into CPUCS; IN reads them back. Any other address
//   stalls. Writing 1 to CPUCS holds the microcontroller in reset (a running
//   program stops); writing 0 while it is held lets it run the image in RAM.
//
// Recognition of the image when the microcontroller starts: the reset
// vector at 0 must be a long jump (0x02) to a loaded address, and the
// identity text "QVGPIB FW <name>" with its NUL must be loaded at 0x0025.
// Then, by name:
//   gco, gdi, gti  the protocol program (EzFwProgram, from the EzFwStart
//                  given at construction) serves channel 0 on EP2 OUT and
//                  EP6 IN, channel 1 on EP4 OUT and EP8 IN, one transfer
//                  per frame;
//   gid, gdc       idle: OUT transfers are taken and dropped, IN transfers
//                  stay pending;
//   anything else, or a corrupt image: silence (every bulk transfer stays
//                  pending), as while the microcontroller is held in reset.
// Bulk transfers need configuration 1 with setting 1; else they stall. An
// IN transfer with less room than the frame it takes fails with Overrun, and
// that frame is lost; the next IN transfer takes the next frame.
//
// Timing: a control transfer takes 125 us; a bulk transfer 20 us plus 16 ns
// per byte, after the frame it carries is available; transfers on one
// endpoint complete in order. Completions run as events on the clock.
//
// Fault knobs: unplug (every pending and later transfer fails with Gone),
// a failure injected into the n-th next transfer of a kind, and the
// variants below.
//
// Not modelled: alternate settings 2 and 3, string descriptors, the EP1
// pipes beyond taking OUT transfers (dropped) and keeping IN transfers
// pending, endpoint buffer limits (frames queue without bound), packets
// within a transfer, the halt of an endpoint after an overrun, USB speeds
// other than high speed, suspend and resume, the 8051 itself (the images
// are recognised, not executed), RAM above 0x3FFF and every register but
// CPUCS.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "chip7210.h"
#include "clock.h"
#include "ezusb_fw.h"

namespace qvhw {

// Outcome of one transfer as the host controller reports it.
enum class UsbResult : uint8_t {
  Ok,
  Stall,          // the device refused the request
  NotResponding,  // no handshake (an injected failure)
  Overrun,        // the device sent more than the transfer had room for
  Gone,           // the device was unplugged
  Cancelled,      // the configuration changed under the transfer
};
const char* usbResultName(UsbResult r);

// The eight bytes of a control request.
struct UsbSetup {
  uint8_t requestType;  // bit 7: device to host; bits 6-5: 0 standard, 2 vendor
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;
};

namespace ezusb {
constexpr uint8_t REQ_GET_DESCRIPTOR = 0x06;
constexpr uint8_t REQ_SET_CONFIGURATION = 0x09;
constexpr uint8_t REQ_SET_INTERFACE = 0x0B;
constexpr uint8_t REQ_FIRMWARE_LOAD = 0xA0;
constexpr uint8_t DESC_DEVICE = 1;
constexpr uint8_t DESC_CONFIGURATION = 2;
constexpr uint16_t ADDR_CPUCS = 0xE600;
constexpr uint32_t RAM_SIZE = 0x4000;
constexpr uint16_t ADDR_IDENT = 0x0025;
constexpr char IDENT_TAG[] = "QVGPIB FW ";
constexpr uint8_t EP1_OUT = 0x01, EP1_IN = 0x81;
constexpr uint8_t EP2_OUT = 0x02, EP4_OUT = 0x04, EP6_IN = 0x86, EP8_IN = 0x88;
constexpr uint16_t VENDOR = 0x04B4, PRODUCT = 0x8613;
}  // namespace ezusb

enum class EzUsbVariant {
  Fx2,              // as above
  FourEndpoints,    // setting 1 has only EP2, EP4, EP6 and EP8
  NoSetting1,       // interface 0 has setting 0 only
  DescriptorFails,  // every GET_DESCRIPTOR stalls
  SelectFails,      // SET_CONFIGURATION 1 stalls
};

class EzUsbAdapter : private EzFwHost {
public:
  using Done = std::function<void(UsbResult, size_t)>;
  // What a failure can be injected into.
  enum class Xfer { Descriptor, Configure, Vendor, BulkOut, BulkIn };
  // What the microcontroller does.
  enum class Cpu { Reset, Idle, Program, Silent, Gone };
  // One firmware-load write (vendor request 0xA0, OUT).
  struct MemWrite {
    uint64_t seq;
    Nanos time;
    uint16_t addr;
    std::vector<uint8_t> data;
  };

  EzUsbAdapter(Clock& clock, Bus& bus, int chipArch, EzUsbVariant variant = EzUsbVariant::Fx2,
               EzFwStart start = nullptr, std::string name = "usb");
  ~EzUsbAdapter() override;
  EzUsbAdapter(const EzUsbAdapter&) = delete;
  EzUsbAdapter& operator=(const EzUsbAdapter&) = delete;

  // ---- the host side
  // A control transfer on endpoint 0. IN requests write at most
  // setup.length bytes to data; OUT requests take setup.length bytes from
  // data now. done(result, bytes moved) runs later on the clock.
  void control(const UsbSetup& setup, uint8_t* data, Done done);
  // A bulk transfer on endpoint ep: OUT takes size bytes from data now; IN
  // writes at most size bytes to data when a frame is there.
  void bulk(uint8_t ep, uint8_t* data, size_t size, Done done);
  // The descriptors as the device returns them.
  std::vector<uint8_t> deviceDescriptor() const;
  std::vector<uint8_t> configurationDescriptor() const;

  // ---- fault knobs
  void unplug();
  // Queues a frame on the IN endpoint of channel chan as if the running
  // program had sent it (a malformed answer, for instance).
  void injectFrame(int chan, const std::vector<uint8_t>& bytes) { sendFrame(chan, bytes.data(), bytes.size()); }
  bool plugged() const { return _cpu != Cpu::Gone; }
  // The transfer of kind `what` after nSkip passing ones fails with r (an
  // IN transfer without taking a frame, an OUT one without delivering it).
  void failTransfer(Xfer what, int nSkip, UsbResult r = UsbResult::NotResponding);

  // ---- inspection
  Cpu cpu() const { return _cpu; }
  // Name of the running image ("gco", "gid", ...); empty when none runs.
  const std::string& image() const { return _image; }
  int configuration() const { return _config; }
  int setting() const { return _setting; }
  const std::vector<MemWrite>& memWrites() const { return _writes; }
  // Every frame taken from EP2 OUT and EP4 OUT, in order.
  struct Frame {
    uint8_t ep;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Frame>& outFrames() const { return _frames; }
  void clearOutFrames() { _frames.clear(); }
  void clearMemWrites() { _writes.clear(); }
  // Every transfer, one line each, e.g. "ctl c0 06 0100 0000 18 ok 18",
  // "out 02 19 ok", "in 86 512 ok 3".
  const std::vector<std::string>& transferLog() const { return _log; }
  void clearTransferLog() { _log.clear(); }
  // Off: the transfer log, the frame log and the firmware-load log keep
  // nothing (for long runs).
  void setLogging(bool on) { _fLog = on; }
  // Transfers submitted and not yet completed.
  size_t pendingTransfers() const;
  // Frames waiting on the IN endpoint of channel chan (0 or 1) for a
  // transfer to take them.
  size_t queuedFrames(int chan) const { return chan == 0 || chan == 1 ? _in[chan].frames.size() : 0; }
  // How often the running program has started since power-up.
  int programStarts() const { return _cStarts; }
  Chip7210& chip() { return _chip; }
  Bus& bus() { return _bus; }
  const uint8_t* ram() const { return _ram.data(); }

private:
  struct Pending {
    uint8_t ep;
    uint8_t* data;
    size_t size;
    std::vector<uint8_t> out;  // OUT bytes, taken at submission
    Done done;
    bool failed = false;  // an injected failure: completes as is
    UsbResult result = UsbResult::Ok;
  };
  struct InPipe {
    std::deque<std::vector<uint8_t>> frames;
    std::deque<Pending> waiting;
  };
  struct OutPipe {
    std::deque<Pending> waiting;
  };
  struct Injection {
    Xfer what;
    int skip;
    UsbResult result;
  };

  // EzFwHost.
  uint8_t readReg(uint32_t offset) override { return _chip.read(offset); }
  void writeReg(uint32_t offset, uint8_t value) override { _chip.write(offset, value); }
  int chipArch() const override { return _chip.arch(); }
  uint64_t now() const override { return _clock.now(); }
  void sendFrame(int chan, const uint8_t* data, size_t size) override;
  void outReady(int chan) override;

  bool injected(Xfer what, UsbResult* r);
  void finish(Nanos at, Done done, UsbResult r, size_t n, std::string line);
  std::string bulkLine(uint8_t ep, size_t size, UsbResult r, size_t n) const;
  Nanos endpointTime(uint8_t ep, size_t bytes);
  UsbResult standardRequest(const UsbSetup& s, uint8_t* data, size_t* pn);
  UsbResult firmwareLoad(const UsbSetup& s, uint8_t* data, size_t* pn);
  void resetCpu();
  void startImage();
  void stopProgram();
  void serveOut(int chan);
  void serveIn(int chan);
  void cancelBulk(UsbResult r);
  void serviceIrq();
  void serviceIrqLater();
  void scheduleTick();
  std::string identity() const;

  Clock& _clock;
  Bus& _bus;
  Chip7210 _chip;
  EzUsbVariant _variant;
  EzFwStart _start;
  std::string _name;
  std::shared_ptr<bool> _alive;  // expires with the adapter: its events then do nothing

  Cpu _cpu = Cpu::Reset;
  std::string _image;
  std::vector<uint8_t> _ram;
  std::vector<bool> _loaded;
  int _config = 0;
  int _setting = 0;
  std::unique_ptr<EzFwProgram> _program;
  int _cStarts = 0;
  Clock::EventId _tick = 0;
  bool _irqQueued = false;
  bool _inProgram = false;
  InPipe _in[2];
  OutPipe _out[2];
  std::deque<Pending> _ep1;  // EP1 IN transfers: pending for ever
  Nanos _busyUntil[256] = {};
  std::vector<Injection> _inject;
  std::vector<MemWrite> _writes;
  std::vector<Frame> _frames;
  bool _fLog = true;
  std::vector<std::string> _log;
  size_t _cInFlight = 0;  // completions scheduled, not yet run
};

}  // namespace qvhw
