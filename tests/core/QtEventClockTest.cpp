// The running tool's clock: its waits sleep in the Qt event loop. Only lower bounds and generous
// upper bounds of real time are asserted.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <ctime>

#include "core/QtEventClock.h"
#include "tests/support/CoreApplication.h"

namespace vestrel {
namespace {

TEST(QtEventClockTest, WaitsLastTheirFullTimeWhateverEventsArriveMeanwhile) {
  testing::CoreApplication();
  QtEventClock clock;
  // Events every millisecond, at a phase of their own, like reports and paints during a transfer.
  int events = 0;
  QTimer busy;
  busy.setTimerType(Qt::PreciseTimer);
  QObject::connect(&busy, &QTimer::timeout, [&events] { ++events; });
  busy.start(1);

  for (int i = 0; i < 40; ++i) {
    QElapsedTimer timer;
    timer.start();
    WaitMs(clock, 3);
    ASSERT_GE(timer.nsecsElapsed(), 3'000'000) << "wait " << i;
  }
  EXPECT_GT(events, 40);  // the waits handled the events
}

// Processor time of this process so far, in milliseconds.
double ProcessorMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST(QtEventClockTest, WaitsSleepWhateverDeadlinesFiredBefore) {
  testing::CoreApplication();
  QtEventClock clock;
  // Waits one after the other, each ending on its deadline: none may find the previous one's
  // expiry and spin through its time instead of sleeping.
  double before = ProcessorMs();
  for (int i = 0; i < 20; ++i)
    WaitMs(clock, 5);
  EXPECT_LT(ProcessorMs() - before, 30.0);  // spinning would take about 100 ms

  // An outer wait's deadline that passes while a handler waits inside it: the inner wait sleeps
  // on, and the outer one ends after it.
  clock.Post([&] { WaitMs(clock, 100); });
  QElapsedTimer timer;
  timer.start();
  before = ProcessorMs();
  EXPECT_FALSE(clock.WaitUntil([] { return false; }, 5));
  EXPECT_GE(timer.nsecsElapsed(), 100'000'000);
  EXPECT_LT(ProcessorMs() - before, 30.0);
  // And the next wait of the outer level lasts its whole time.
  timer.restart();
  WaitMs(clock, 5);
  EXPECT_GE(timer.nsecsElapsed(), 5'000'000);
}

TEST(QtEventClockTest, WaitUntilEndsWithItsConditionAndNestedWaitsKeepTheirOwnDeadline) {
  testing::CoreApplication();
  QtEventClock clock;
  bool ready = false;
  clock.Post([&ready] { ready = true; }, 2);
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(clock.WaitUntil([&ready] { return ready; }, 20'000));
  EXPECT_LT(timer.elapsed(), 10'000);

  // A handler that waits longer inside an outer wait: the outer one ends only after it, the
  // inner one lasts its own time.
  qint64 inner = 0;
  clock.Post([&] {
    QElapsedTimer t;
    t.start();
    WaitMs(clock, 30);
    inner = t.nsecsElapsed();
  });
  timer.restart();
  EXPECT_FALSE(clock.WaitUntil([] { return false; }, 5));
  EXPECT_GE(inner, 30'000'000);
  EXPECT_GE(timer.nsecsElapsed(), 30'000'000);

  // A condition that holds already returns at once; a zero timeout does not wait.
  EXPECT_TRUE(clock.WaitUntil([] { return true; }, 0));
  EXPECT_FALSE(clock.WaitUntil([] { return false; }, 0));
}

}  // namespace
}  // namespace vestrel
