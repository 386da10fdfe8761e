// The bus on its own, with scripted nodes below it.
#include <gtest/gtest.h>

#include "bus.h"

using namespace qvhw;

namespace {

// A scripted node: listens when told, holds NDAC or NRFD when told, records.
struct Node : BusNode {
  Bus& bus;
  // The bus asks for these through isPowered, isListener, isReady and receive's return value, and
  // tests flip them between steps.
  bool listener = false, ready = true, holdNdac = false, powered = true;
  std::string got;
  int sentCount = 0, withdrawnCount = 0;
  explicit Node(Bus& b) : bus(b) { bus.attach(this); }
  ~Node() override { bus.detach(this); }
  const char* nodeName() const override { return "node"; }
  bool isPowered() const override { return powered; }
  bool isListener() const override { return listener; }
  bool isReady(bool) const override { return ready; }
  // Each byte is recorded as 'A' (ATN) or 'D', then the byte, then '!' when EOI came with it.
  bool receive(uint8_t b, bool atn, bool eoi) override {
    got += atn ? 'A' : 'D';
    got += static_cast<char>(b);
    if (eoi) got += '!';
    // Returning true keeps NDAC held until the test calls releaseNdac.
    return holdNdac;
  }
  void sent() override { ++sentCount; }
  void withdrawn() override { ++withdrawnCount; }
};

}  // namespace

TEST(Bus, ControlLinesAreWiredOr) {
  Clock c;
  Bus bus(c);
  Node a(bus), b(bus);
  bus.drive(&a, L_SRQ | L_REN, true);
  bus.drive(&b, L_SRQ, true);
  bus.drive(&a, L_SRQ, false);
  EXPECT_TRUE(bus.isAsserted(L_SRQ));
  bus.drive(&b, L_SRQ, false);
  EXPECT_FALSE(bus.isAsserted(L_SRQ));
  EXPECT_TRUE(bus.isAsserted(L_REN));
  // a still drives REN after releasing SRQ, so only L_REN remains in its own drive.
  EXPECT_EQ(bus.drivenBy(&a), L_REN);
  // Line changes are logged once per change of the OR.
  std::size_t lines = 0;
  for (const BusLogEntry& e : bus.log())
    lines += e.kind == BusLogEntry::LINES;
  // The OR changes twice: once when a raises SRQ and REN, and once when b drops the last SRQ. b's
  // raise and a's drop leave it unchanged.
  EXPECT_EQ(lines, 2u);
}

TEST(Bus, HandshakeTakesItsTimeAndWaitsForReadinessAndNdac) {
  Clock c;
  Bus bus(c);
  Node talker(bus), l1(bus), l2(bus), idle(bus);
  l1.listener = l2.listener = true;
  bus.setHandshakeTime(5 * kUs);
  l2.ready = false;
  ASSERT_TRUE(bus.sendByte(&talker, 'x', true));
  // The bus refuses a second byte while 'x' is still in its handshake.
  EXPECT_FALSE(bus.sendByte(&talker, 'y', false));  // one byte in flight
  // No event runs while l2, a listener, is not ready.
  EXPECT_FALSE(c.runNext());                        // l2 holds NRFD
  EXPECT_EQ(bus.lines() & (L_DAV | L_NRFD | L_EOI), L_DAV | L_NRFD | L_EOI);
  l2.ready = true;
  l2.holdNdac = true;
  // The bus checks readiness again only when told to.
  bus.readinessChanged();
  EXPECT_TRUE(c.runNext());
  EXPECT_EQ(c.now(), 5 * kUs);
  EXPECT_EQ(l1.got, "Dx!");
  EXPECT_EQ(idle.got, "");  // not a listener
  // The talker is not told the byte went until every listener releases NDAC.
  EXPECT_EQ(talker.sentCount, 0);
  EXPECT_EQ(bus.lines() & (L_DAV | L_NDAC), L_NDAC);
  bus.releaseNdac(&l2);
  EXPECT_EQ(talker.sentCount, 1);
  // 0x78 is 'x', and "+e" marks the EOI sent with it.
  EXPECT_EQ(bus.bytesText(), "d=78+e");
}

TEST(Bus, AtnReachesEveryPoweredNodeAndWithdrawsData) {
  Clock c;
  Bus bus(c);
  Node ctl(bus), dev(bus), off(bus);
  off.powered = false;
  bus.drive(&ctl, L_ATN, true);
  // An ATN byte reaches dev even though it is not a listener. 0x3F shows as '?'.
  bus.sendByte(&ctl, 0x3F, false);
  c.runNext();
  EXPECT_EQ(dev.got, "A?");
  EXPECT_EQ(off.got, "");
  bus.drive(&ctl, L_ATN, false);
  // With ATN false and no listener, the byte stays pending and no event is left to run.
  bus.sendByte(&dev, 'd', false);  // nobody listens: waits for ever
  EXPECT_FALSE(c.runNext());
  bus.drive(&ctl, L_ATN, true);
  EXPECT_EQ(dev.withdrawnCount, 1);
  EXPECT_FALSE(bus.isBusy());
  EXPECT_EQ(bus.log().back().kind, BusLogEntry::WITHDRAWN);
}
