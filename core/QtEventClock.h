// The clock of the running tool: waits sleep inside the Qt event loop until an event arrives or
// the deadline comes, so a waiting tool uses no processor.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <vector>

#include "core/Clock.h"

namespace vestrel {

class QtEventClock : public Clock {
 public:
  QtEventClock();
  ~QtEventClock() override;

  uint32_t TickMs() override;
  uint64_t TickUs() override;
  void PumpOnce() override;
  bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) override;
  void Post(std::function<void()> fn, uint32_t delayMs = 0) override;

 private:
  // A wake-up at a deadline to the microsecond, watched by the event loop (see the source).
  class Alarm;

  QElapsedTimer elapsed_;
  // One alarm per nesting level of waits (a handler that waits inside a wait), made when first
  // needed and kept for the next waits.
  std::vector<std::unique_ptr<Alarm>> alarms_;
  size_t depth_ = 0;
};

}  // namespace vestrel
