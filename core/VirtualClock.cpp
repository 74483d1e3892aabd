#include "core/VirtualClock.h"

namespace vestrel {

void VirtualClock::Post(std::function<void()> fn, uint32_t delayMs) {
  events_.emplace(Key{absNow_ + delayMs, seq_++}, std::move(fn));
}

// Runs the events that are due now and were posted before this pump began; events posted while
// it runs wait for the next pump, as in a real event loop.
bool VirtualClock::RunDue(uint64_t horizonSeq) {
  bool ran = false;
  for (auto it = events_.begin(); it != events_.end() && it->first.first <= absNow_;) {
    if (it->first.second >= horizonSeq) {
      ++it;
      continue;
    }
    auto fn = std::move(it->second);
    events_.erase(it);
    fn();
    ran = true;
    it = events_.begin();  // the handler may have posted or run other events
  }
  return ran;
}

void VirtualClock::PumpOnce() {
  ++pumps_;
  RunDue(seq_);
}

bool VirtualClock::WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  // As the running clock: a zero timeout handles nothing.
  if (timeoutMs == 0) return done();
  const uint64_t deadline = absNow_ + timeoutMs;
  while (!done()) {
    // Also at the deadline: the wake-up then handles what is due, as a real event loop handles
    // every source that is ready when its sleep ends.
    PumpOnce();
    if (done()) return true;
    if (absNow_ >= deadline) return false;
    // Sleep until the next event or the deadline, whichever comes first.
    uint64_t next = deadline;
    if (!events_.empty() && events_.begin()->first.first < next)
      next = events_.begin()->first.first;
    if (next <= absNow_) continue;  // something is due already (posted during the pump)
    now_ += static_cast<uint32_t>(next - absNow_);
    absNow_ = next;
  }
  return true;
}

void VirtualClock::Advance(uint32_t ms) {
  const uint64_t target = absNow_ + ms;
  for (;;) {
    PumpOnce();
    if (events_.empty() || events_.begin()->first.first > target) break;
    const uint64_t next = events_.begin()->first.first;
    if (next > absNow_) {
      now_ += static_cast<uint32_t>(next - absNow_);
      absNow_ = next;
    }
  }
  now_ += static_cast<uint32_t>(target - absNow_);
  absNow_ = target;
  PumpOnce();
}

}  // namespace vestrel
