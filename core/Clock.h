// The one way the link, ESC and firmware layers see time.
//
// Every wait of the tool lets other handlers run (timer ticks, clicks, device changes, received
// reports), so a wait is "handle events until a condition holds or a deadline passes". In the
// running tool that sleeps in the Qt event loop; in tests a virtual clock jumps from event to
// event.
#pragma once

#include <cstdint>
#include <functional>

namespace vestrel {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since an arbitrary start; wraps at 2^32 like a system tick counter, so callers
  // always compare unsigned differences.
  virtual uint32_t TickMs() = 0;

  // Microseconds since an arbitrary start of its own (not that of TickMs); does not wrap. For
  // telling which side of a deadline an event fell on. A clock without a finer count may give
  // TickMs in microseconds.
  virtual uint64_t TickUs() { return uint64_t{TickMs()} * 1000; }

  // Handles the events that are pending now, without blocking.
  virtual void PumpOnce() = 0;

  // Handles events, sleeping while there are none, until `done()` holds or at least `timeoutMs`
  // have passed since the call. `done()` is tested first, so a condition that already holds
  // returns at once without handling anything. What is due when the wait ends (a report that
  // arrived with the deadline) is handled before it returns. Returns the final value of `done()`.
  virtual bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) = 0;

  // Runs `fn` on the user-interface thread from within event handling, no earlier than `delayMs`
  // from now.
  virtual void Post(std::function<void()> fn, uint32_t delayMs = 0) = 0;
};

// Milliseconds since `since` (a value of TickMs), correct across the counter's wrap-around.
inline uint32_t ElapsedMs(Clock& clock, uint32_t since) {
  return clock.TickMs() - since;
}

// Returns after at least `ms` milliseconds, handling events meanwhile. WaitMs(0) returns at once.
void WaitMs(Clock& clock, uint32_t ms);

// Handles events until at least `ms` have passed since `since` (a value of TickMs).
void WaitSince(Clock& clock, uint32_t since, uint32_t ms);

}  // namespace vestrel
