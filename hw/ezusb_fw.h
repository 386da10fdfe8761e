// The boundary between the simulated EZ-USB adapter (ezusb.h) and the
// program its microcontroller runs once a downloaded image was recognised.
//
// The adapter offers the program its controller chip, the virtual time and
// its two pairs of bulk endpoints as frames; the program consumes the frames
// the host sends down a channel and answers with frames up the same channel.
// Both sides are plain interfaces, so that a program can live in a library
// of its own (hw/ezusb_fw.cpp builds the protocol programs from the bus
// core, which this header does not name).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvhw {

// What the adapter offers a running program.
class EzFwHost {
public:
  virtual ~EzFwHost() = default;
  // The adapter's controller chip: register offsets from its window.
  virtual uint8_t readReg(uint32_t offset) = 0;
  virtual void writeReg(uint32_t offset, uint8_t value) = 0;
  // The chip's architecture (the chip model's ChipArch numbers).
  virtual int chipArch() const = 0;
  // Virtual time in nanoseconds.
  virtual uint64_t now() const = 0;
  // Queues one frame on the IN endpoint of channel chan (0 or 1).
  virtual void sendFrame(int chan, const uint8_t* data, size_t size) = 0;
  // The program takes OUT frames on chan again after it refused one.
  virtual void outReady(int chan) = 0;
};

// A program running on the adapter.
class EzFwProgram {
public:
  virtual ~EzFwProgram() = default;
  // One OUT frame the host sent down channel chan; false: not now (the
  // transfer waits until the program calls outReady).
  virtual bool takeFrame(int chan, const uint8_t* data, size_t size) = 0;
  // The chip's interrupt output is asserted.
  virtual void interrupt() = 0;
  // The periodic tick, every tickPeriod() nanoseconds while the program runs.
  virtual uint64_t tickPeriod() const = 0;
  virtual void tick() = 0;
};

// Starts the program of the image named szImage ("gco", ...); null when
// there is none for that name. The host outlives the program.
using EzFwStart = EzFwProgram* (*)(const char* szImage, EzFwHost* host);

}  // namespace qvhw

// The entry of the protocol program library.
extern "C" qvhw::EzFwProgram* qvEzFwStart(const char* szImage, qvhw::EzFwHost* host);
