#include "core/QtEventClock.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace vestrel {

QtEventClock::QtEventClock() {
  elapsed_.start();
}
QtEventClock::~QtEventClock() = default;

uint32_t QtEventClock::TickMs() {
  return static_cast<uint32_t>(elapsed_.elapsed());
}

void QtEventClock::PumpOnce() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool QtEventClock::WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const uint32_t start = TickMs();
  // A wake-up timer per wait: nested waits (a handler that waits inside a wait) each keep their
  // own deadline. Precise, because a coarse timer may fire up to 5% early.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  while (!done()) {
    const uint32_t elapsed = TickMs() - start;
    if (elapsed >= timeoutMs) return false;
    wake.start(static_cast<int>(timeoutMs - elapsed));
    // Blocks until at least one event has been handled: the timer above, a report, a click.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void QtEventClock::Post(std::function<void()> fn, uint32_t delayMs) {
  QTimer::singleShot(static_cast<int>(delayMs), Qt::PreciseTimer, QCoreApplication::instance(),
                     std::move(fn));
}

}  // namespace vestrel
