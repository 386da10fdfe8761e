#include "clock.h"

#include <gtest/gtest.h>

#include <string>

using namespace qvhw;

TEST(Clock, RunsInTimeThenSequenceOrder) {
  Clock c;
  std::string order;
  c.schedule(30, [&] { order += 'c'; });
  c.schedule(10, [&] { order += 'a'; });
  c.schedule(10, [&] { order += 'b'; });
  Nanos t = 0;
  ASSERT_TRUE(c.nextEventTime(t));
  EXPECT_EQ(t, 10u);
  EXPECT_EQ(c.runUntil(20), 2u);
  EXPECT_EQ(order, "ab");
  EXPECT_EQ(c.now(), 20u);
  EXPECT_TRUE(c.runNext());
  EXPECT_EQ(c.now(), 30u);
  EXPECT_EQ(order, "abc");
  EXPECT_FALSE(c.runNext());
}
