#include "core/QtEventClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <limits>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace vestrel {

QtEventClock::QtEventClock() {
  elapsed_.start();
#if defined(__linux__)
  // The kernel may let a sleep of this thread run up to 50 us past its deadline by default, to
  // group wake-ups. The link's fixed waits come one after another, 200 of them a second during a
  // transfer, so that slack would add up; 1 us keeps each wait close to its length.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
}
QtEventClock::~QtEventClock() = default;

uint32_t QtEventClock::TickMs() {
  return static_cast<uint32_t>(elapsed_.elapsed());
}

void QtEventClock::PumpOnce() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool QtEventClock::WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  if (done()) return true;
  if (timeoutMs == 0) return false;
  // One wake-up timer per wait, armed once: nested waits (a handler that waits inside a wait)
  // each keep their own deadline, and events handled meanwhile do not move it. A precise timer
  // keeps the deadline to the microsecond and never fires early, so the wait lasts at least
  // `timeoutMs`; re-arming it from the millisecond tick after every event would let a wait end up
  // to a millisecond early or late.
  bool due = false;
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  QObject::connect(&wake, &QTimer::timeout, [&due] { due = true; });
  wake.start(static_cast<int>(std::min<uint32_t>(timeoutMs, std::numeric_limits<int>::max())));
  do {
    // Blocks until at least one event has been handled: the timer above, a report, a click.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (done()) return true;
  } while (!due);
  return false;
}

void QtEventClock::Post(std::function<void()> fn, uint32_t delayMs) {
  QTimer::singleShot(static_cast<int>(delayMs), Qt::PreciseTimer, QCoreApplication::instance(),
                     std::move(fn));
}

}  // namespace vestrel
