// Instruments driven by the external controller.
#include <gtest/gtest.h>

#include "extctl.h"
#include "instrument.h"

using namespace qvhw;

namespace {

// Test bench with a clock, a bus, a controller at address 0 and an instrument at primary address
// 5. The constructor sends IFC and then asserts REN, so an instrument addressed as listener goes
// remote, as RecordsDeviceCommandsAndRemoteState relies on.
struct Bench {
  Clock clock;
  Bus bus{clock};
  ExternalController ctl{bus, 0};
  Instrument dev{bus, 5};
  Bench() {
    ctl.ifc();
    ctl.setRen(true);
  }
  // The controller talks and pad listens: the first argument of address is the talker, the list
  // holds the listeners. The result is false if addressing or any data byte fails.
  bool writeTo(int pad, const std::string& s) {
    return ctl.command(ExternalController::address(0, {pad})) && ctl.write(s);
  }
  // The roles are reversed: pad talks and the controller listens. The read stops after 1000 bytes,
  // at the eos byte (-1 for none), or at EOI, which it reports through eoi.
  bool readFrom(int pad, std::string& s, int eos = -1, bool* eoi = nullptr) {
    return ctl.command(ExternalController::address(pad, {0})) && ctl.read(s, 1000, eos, eoi);
  }
};

}  // namespace

TEST(Instrument, AnswersAQueryThroughItsHook) {
  Bench b;
  b.dev.onMessage([](Instrument& self, std::string_view msg) {
    // The hook matches only the exact text with its newline. The default queueOutput ends the
    // answer with EOI, as checked below.
    if (msg == "*IDN?\n") self.queueOutput("VARNOK,DMM,42,1.0\n");
  });
  ASSERT_TRUE(b.writeTo(5, "*IDN?\n"));
  std::string s;
  bool eoi = false;
  ASSERT_TRUE(b.readFrom(5, s, -1, &eoi));
  EXPECT_EQ(s, "VARNOK,DMM,42,1.0\n");
  EXPECT_TRUE(eoi);
  ASSERT_EQ(b.dev.messages().size(), 1u);
  // The log keeps commands (ATN) and data with EOI.
  std::string flags;
  for (const auto& r : b.dev.received())
    flags += r.atn ? 'a' : r.eoi ? 'E' : 'd';
  // Each addressing call sends four command bytes. The six data bytes of "*IDN?\n" are logged as
  // five plain bytes and a last one with EOI.
  EXPECT_EQ(flags,
            "aaaa"
            "dddddE"
            "aaaa");
  EXPECT_TRUE(b.dev.isRemote());
}

TEST(Instrument, OutputEndsOnEosWithoutEoi) {
  Bench b;
  // The answer goes out as "12" plus a '\n' end byte without EOI. eoi starts true, so the false
  // result shows that read clears it.
  b.dev.queueOutput("12", false, '\n');
  std::string s;
  bool eoi = true;
  ASSERT_TRUE(b.readFrom(5, s, '\n', &eoi));
  EXPECT_EQ(s, "12\n");
  EXPECT_FALSE(eoi);
}

TEST(Instrument, SecondaryAddressSelectsTheInstrument) {
  Bench b;
  Instrument sec(b.bus, 7, 3);
  // LAD 7 followed by a foreign secondary (4) leaves the instrument at 7/3 unaddressed. SAD 3
  // below addresses it.
  ASSERT_TRUE(b.ctl.command({C_UNL, C_LAD + 7, C_SAD + 4}));
  EXPECT_FALSE(sec.isListenerAddressed());
  ASSERT_TRUE(b.ctl.command({C_LAD + 7, C_SAD + 3, C_TAD + 0}));
  EXPECT_TRUE(sec.isListenerAddressed());
  ASSERT_TRUE(b.ctl.write("x"));
  EXPECT_EQ(sec.dataReceived(), "x");
  EXPECT_EQ(b.dev.dataReceived(), "");
}

TEST(Instrument, RecordsDeviceCommandsAndRemoteState) {
  Bench b;
  b.dev.queueOutput("stale");
  // The records keep each device command in the order sent. PPE+2 is logged as PPE, while the
  // addressing bytes and UNT are not logged at all.
  ASSERT_TRUE(b.ctl.command({C_UNL, C_LAD + 5, C_SDC, C_GET, C_PPC, C_PPE + 2, C_PPD, C_GTL, C_DCL, C_LLO, C_PPU, C_UNL,
                             C_TAD + 5, C_TCT, C_UNT}));
  std::vector<DevEvent> kinds;
  for (const auto& r : b.dev.records())
    kinds.push_back(r.what);
  EXPECT_EQ(kinds, (std::vector<DevEvent>{DevEvent::SDC, DevEvent::GET, DevEvent::PPC, DevEvent::PPE, DevEvent::PPD,
                                          DevEvent::GTL, DevEvent::DCL, DevEvent::LLO, DevEvent::PPU, DevEvent::TCT}));
  EXPECT_EQ(b.dev.outputPending(), 0u);  // device clear dropped the answer
  EXPECT_FALSE(b.dev.isRemote());        // GTL
  EXPECT_TRUE(b.dev.isLockout());
  // With REN still asserted, being addressed as listener again makes the instrument remote.
  // Dropping REN then ends both remote and lockout.
  ASSERT_TRUE(b.ctl.command({C_LAD + 5}));
  EXPECT_TRUE(b.dev.isRemote());
  b.ctl.setRen(false);
  EXPECT_FALSE(b.dev.isRemote());
  EXPECT_FALSE(b.dev.isLockout());
}

TEST(Instrument, ServiceRequestIsReleasedBySerialPoll) {
  Bench b;
  b.dev.requestService(0x10);
  EXPECT_TRUE(b.bus.isAsserted(L_SRQ));
  // The first poll returns the status 0x10 with 0x40 added while the request is pending, and it
  // releases SRQ. The second poll returns 0x10 alone.
  EXPECT_EQ(b.ctl.serialPoll(5), 0x50);
  EXPECT_FALSE(b.bus.isAsserted(L_SRQ));
  EXPECT_EQ(b.ctl.serialPoll(5), 0x10);
}

TEST(Instrument, MisbehaviourKnobs) {
  {
    Bench b;
    b.dev.stallListenAfter(3);
    EXPECT_FALSE(b.writeTo(5, "abcdef"));
    EXPECT_EQ(b.dev.dataReceived(), "abc");
    // The listener stalls after three bytes and keeps NRFD asserted.
    EXPECT_TRUE(b.bus.lines() & L_NRFD);
  }
  {
    Bench b;
    b.dev.stallTalkAfter(2);
    b.dev.queueOutput("abcdef");
    std::string s;
    EXPECT_FALSE(b.readFrom(5, s));
    EXPECT_EQ(s, "ab");
  }
  {
    Bench b;
    b.dev.setNeverReady(true);
    EXPECT_FALSE(b.writeTo(5, "a"));
    EXPECT_EQ(b.dev.dataReceived(), "");
  }
  {
    Bench b;
    Instrument other(b.bus, 9);
    b.dev.setRejectCommands(true);
    // One instrument refusing commands stalls every device, so the other one logs nothing. Once
    // the refusing instrument is powered off, both bytes reach it.
    EXPECT_FALSE(b.ctl.command({C_UNL}));  // the whole bus waits
    EXPECT_TRUE(other.received().empty());
    EXPECT_FALSE(b.bus.isBusy());  // the controller gave the byte up
    b.dev.setPowered(false);       // switched off it no longer holds the bus
    EXPECT_TRUE(b.ctl.command({C_UNL, C_LAD + 9}));
    EXPECT_EQ(other.received().size(), 2u);
    EXPECT_TRUE(other.isListenerAddressed());
  }
}

// The primary addressed state lasts until another primary command: other
// secondaries only withhold addressing, for the listener and the talker.
TEST(Instrument, PrimaryAddressedStateOutlastsOtherSecondaries) {
  Bench b;
  Instrument sec(b.bus, 3, 1);
  ASSERT_TRUE(b.ctl.command({C_UNL, C_LAD + 3, C_SAD + 0}));
  EXPECT_FALSE(sec.isListenerAddressed());
  // The mismatched SAD 2 does not end the primary addressed state from LAD 3, so the following SAD
  // 1 still addresses the instrument.
  ASSERT_TRUE(b.ctl.command({C_SAD + 2, C_SAD + 1}));
  EXPECT_TRUE(sec.isListenerAddressed());
  ASSERT_TRUE(b.ctl.command({C_SAD + 5}));  // a listener stays addressed
  EXPECT_TRUE(sec.isListenerAddressed());
  // Another primary command ends the primary addressed state.
  ASSERT_TRUE(b.ctl.command({C_UNL, C_LAD + 3, C_TAD + 0, C_SAD + 1}));
  EXPECT_FALSE(sec.isListenerAddressed());
  // The talker: its own secondary addresses it, another one unaddresses it
  // but leaves the primary addressed state.
  sec.queueOutput("v");
  ASSERT_TRUE(b.ctl.command({C_UNL, C_LAD + 0, C_TAD + 3, C_SAD + 4, C_SAD + 1}));
  EXPECT_TRUE(sec.isTalker());
  ASSERT_TRUE(b.ctl.command({C_SAD + 4}));
  EXPECT_FALSE(sec.isTalker());
  ASSERT_TRUE(b.ctl.command({C_SAD + 1}));
  EXPECT_TRUE(sec.isTalker());
  std::string s;
  // The instrument is still talker and the controller listener from LAD 0, so this read needs no
  // new addressing.
  ASSERT_TRUE(b.ctl.read(s, 10));
  EXPECT_EQ(s, "v");
}
