// The clock of the running tool: waits sleep inside the Qt event loop until an event arrives or a
// precise timer marks the deadline, so a waiting tool uses no processor.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include "core/Clock.h"

namespace vestrel {

class QtEventClock : public Clock {
 public:
  QtEventClock();
  ~QtEventClock() override;

  uint32_t TickMs() override;
  void PumpOnce() override;
  bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) override;
  void Post(std::function<void()> fn, uint32_t delayMs = 0) override;

 private:
  QElapsedTimer elapsed_;
};

}  // namespace vestrel
