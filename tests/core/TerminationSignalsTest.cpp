// Stop signals reach the program as calls in its event loop, a closed pipe makes a write fail
// instead of ending the program, and the earlier handling comes back when the watch goes.
#include "core/TerminationSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <vector>

#include "core/QtEventClock.h"
#include "tests/support/CoreApplication.h"

namespace vestrel::testing {
namespace {

TEST(TerminationSignals, EachStopSignalArrivesInTheEventLoopUnderItsName) {
  CoreApplication();
  std::vector<StopSignal> seen;
  const auto watch = WatchTerminationSignals([&](StopSignal s) { seen.push_back(s); });
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(WatchTerminationSignals([](StopSignal) {}), nullptr) << "one watch at a time";

  struct Case {
    int signal;
    StopSignal expected;
    const char* name;
  } cases[] = {{SIGINT, StopSignal::Interrupt, "SIGINT"},
               {SIGTERM, StopSignal::Terminate, "SIGTERM"},
               {SIGHUP, StopSignal::HangUp, "SIGHUP"}};
  QtEventClock clock;
  for (const Case& c : cases) {
    seen.clear();
    ASSERT_EQ(::raise(c.signal), 0);
    EXPECT_TRUE(seen.empty()) << "never inside the signal handler";
    EXPECT_TRUE(clock.WaitUntil([&] { return !seen.empty(); }, 5000)) << c.name;
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0], c.expected) << c.name;
    EXPECT_STREQ(StopSignalName(c.expected), c.name);
  }
}

TEST(TerminationSignals, AClosedPipeFailsTheWriteWhileWatchedAndTheOldHandlingComesBack) {
  CoreApplication();
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
  {
    const auto watch = WatchTerminationSignals([](StopSignal) {});
    ASSERT_NE(watch, nullptr);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // nobody reads any more
    errno = 0;
    EXPECT_EQ(::write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  struct sigaction hangUp {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &hangUp), 0);
  EXPECT_EQ(hangUp.sa_handler, SIG_DFL);
  // A new watch can be taken once the old one has gone.
  EXPECT_NE(WatchTerminationSignals([](StopSignal) {}), nullptr);
}

}  // namespace
}  // namespace vestrel::testing
