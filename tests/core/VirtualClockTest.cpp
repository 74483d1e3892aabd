#include <gtest/gtest.h>

#include <vector>

#include "core/VirtualClock.h"

using vestrel::VirtualClock;

TEST(VirtualClock, WaitMsLastsExactlyAndZeroDoesNotPump) {
  VirtualClock clock(1000);
  vestrel::WaitMs(clock, 0);
  EXPECT_EQ(clock.TickMs(), 1000u);
  EXPECT_EQ(clock.PumpCount(), 0u);
  vestrel::WaitMs(clock, 150);
  EXPECT_EQ(clock.TickMs(), 1150u);
}

TEST(VirtualClock, WaitEndsWhenAnEventMakesTheConditionTrue) {
  VirtualClock clock;
  bool ready = false;
  clock.Post([&] { ready = true; }, 40);
  EXPECT_TRUE(clock.WaitUntil([&] { return ready; }, 150));
  EXPECT_EQ(clock.TickMs(), 40u);
  EXPECT_FALSE(clock.WaitUntil([] { return false; }, 10));
  EXPECT_EQ(clock.TickMs(), 50u);
}

TEST(VirtualClock, AWaitHandlesWhatFallsDueAsItEnds) {
  // As a real loop's wake-up at the deadline handles every source ready then: a report due at
  // the very end of a wait is in before the caller looks, not after it has sent the next frame.
  VirtualClock clock;
  int runs = 0;
  clock.Post([&] { ++runs; }, 10);
  vestrel::WaitMs(clock, 10);
  EXPECT_EQ(runs, 1);
  bool ready = false;
  clock.Post([&] { ready = true; }, 5);
  EXPECT_TRUE(clock.WaitUntil([&] { return ready; }, 5));
  EXPECT_EQ(clock.TickMs(), 15u);
  // A zero timeout does not wait, and so handles nothing.
  clock.Post([&] { ++runs; });
  EXPECT_FALSE(clock.WaitUntil([] { return false; }, 0));
  EXPECT_EQ(runs, 1);
}

TEST(VirtualClock, EventsRunInTimeOrderThenPostingOrder) {
  VirtualClock clock;
  std::vector<int> order;
  clock.Post([&] { order.push_back(3); }, 20);
  clock.Post([&] { order.push_back(1); }, 10);
  clock.Post([&] { order.push_back(2); }, 10);
  clock.Advance(30);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock.PendingEvents(), 0u);
}

TEST(VirtualClock, EventPostedDuringAPumpWaitsForTheNextPump) {
  VirtualClock clock;
  int runs = 0;
  clock.Post([&] {
    ++runs;
    clock.Post([&] { ++runs; });
  });
  clock.PumpOnce();
  EXPECT_EQ(runs, 1);
  clock.PumpOnce();
  EXPECT_EQ(runs, 2);
}

TEST(VirtualClock, WaitsAreCorrectAcrossTheTickWrapAround) {
  VirtualClock clock(0xFFFFFFF0u);
  const uint32_t start = clock.TickMs();
  vestrel::WaitMs(clock, 100);
  EXPECT_EQ(vestrel::ElapsedMs(clock, start), 100u);
  EXPECT_EQ(clock.TickMs(), 0x54u);
}

TEST(VirtualClock, NestedWaitInsideAHandlerKeepsBothDeadlines) {
  VirtualClock clock;
  uint32_t innerEnd = 0;
  clock.Post(
      [&] {
        vestrel::WaitMs(clock, 30);
        innerEnd = clock.TickMs();
      },
      10);
  vestrel::WaitMs(clock, 100);
  EXPECT_EQ(innerEnd, 40u);
  EXPECT_EQ(clock.TickMs(), 100u);
}
