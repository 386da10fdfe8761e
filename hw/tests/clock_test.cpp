#include "clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

TEST(Clock, CancelledEventsNeverRunAndLimitsHold) {
  Clock c;
  int ran = 0;
  Clock::EventId a = c.scheduleIn(5, [&] { ran += 1; });
  Clock::EventId b = c.scheduleIn(7, [&] { ran += 10; });
  EXPECT_TRUE(c.cancel(a));
  EXPECT_FALSE(c.cancel(a));
  EXPECT_FALSE(c.isPending(a));
  EXPECT_TRUE(c.isPending(b));
  EXPECT_EQ(c.pendingCount(), 1u);
  // An event may schedule more; a handle of a reused slot stays distinct.
  c.scheduleIn(100, [&] { c.scheduleIn(1, [&] { ran += 100; }); });
  EXPECT_FALSE(c.runWhile([&] { return ran < 1000; }, 50));
  EXPECT_EQ(ran, 10);
  EXPECT_EQ(c.now(), 7u);  // stopped before the event beyond the limit
  EXPECT_TRUE(c.runWhile([&] { return ran < 110; }, kSec));
  EXPECT_EQ(c.now(), 101u);
  EXPECT_FALSE(c.isPending(b));
  EXPECT_EQ(c.eventsRun(), 3u);
}

TEST(Clock, AnEventDueExactlyAtTheTimeRunToRuns) {
  Clock c;
  std::string order;
  c.schedule(20, [&] { order += 'a'; });
  c.schedule(21, [&] { order += 'b'; });
  EXPECT_EQ(c.runUntil(20), 1u);
  EXPECT_EQ(order, "a");
  EXPECT_EQ(c.runFor(1), 1u);  // due at now + 1
  EXPECT_EQ(order, "ab");
  c.schedule(c.now(), [&] { order += 'c'; });
  EXPECT_EQ(c.runDue(), 1u);
  EXPECT_EQ(order, "abc");
}

// A time past the clock's range is its last one, never a time in the past.
TEST(Clock, ATimeBeyondTheRangeIsTheLastOneNeverThePast) {
  constexpr Nanos kEnd = ~Nanos(0);
  EXPECT_EQ(later(5, 7), 12u);
  EXPECT_EQ(later(5, kEnd - 5), kEnd);
  EXPECT_EQ(later(5, kEnd - 4), kEnd);
  EXPECT_EQ(later(kEnd, 1), kEnd);
  Clock c;
  c.runUntil(1000);
  bool ran = false;
  c.scheduleIn(kEnd, [&] { ran = true; });
  EXPECT_EQ(c.runFor(kEnd - 2000), 0u);
  EXPECT_FALSE(ran);
  EXPECT_EQ(c.now(), kEnd - 1000);
}

TEST(Clock, ManyEventsRunInTimeThenSequenceOrderThroughGrowthAndCancels) {
  // More events than the first storage holds, many of them at equal times,
  // every seventh cancelled.
  Clock c;
  std::vector<std::pair<Nanos, int>> ran;
  std::vector<std::pair<Nanos, int>> expected;
  std::vector<Clock::EventId> ids;
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    Nanos at = (x >> 16) % 40;
    ids.push_back(c.schedule(at, [&ran, &c, i] { ran.push_back({c.now(), i}); }));
    if (i % 7 != 3) expected.push_back({at, i});
  }
  for (int i = 3; i < 300; i += 7)
    EXPECT_TRUE(c.cancel(ids[size_t(i)]));
  // Equal times keep the order of scheduling: a stable sort by time.
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  c.runUntil(100);
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(c.pendingCount(), 0u);
  EXPECT_FALSE(c.runNext());
}
