// Deterministic time for tests, soak runs and the in-process emulator: nothing sleeps, a wait
// jumps straight to the next scheduled event or to its deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "core/Clock.h"

namespace vestrel {

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(uint32_t start = 0) : now_(start) {}

  uint32_t TickMs() override { return now_; }
  uint64_t TickUs() override { return absNow_ * 1000; }
  void PumpOnce() override;
  bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) override;
  void Post(std::function<void()> fn, uint32_t delayMs = 0) override;

  // Moves time forward by `ms`, running every event that falls due on the way, in order.
  void Advance(uint32_t ms);

  size_t PendingEvents() const { return events_.size(); }
  // Counts calls of PumpOnce and the pumping inside WaitUntil: a test can see that no wait ran.
  uint64_t PumpCount() const { return pumps_; }

 private:
  // Key: (absolute due time as 64-bit, sequence) so that wrap-around of the 32-bit tick does not
  // reorder events.
  using Key = std::pair<uint64_t, uint64_t>;
  bool RunDue(uint64_t horizonSeq);

  uint32_t now_;
  uint64_t absNow_ = 0;  // monotonic, not wrapping
  uint64_t seq_ = 0;
  uint64_t pumps_ = 0;
  std::map<Key, std::function<void()>> events_;
};

}  // namespace vestrel
