/*
 * Both waits pass WaitUntil a condition that never holds, so they end at the deadline, handling
 * events meanwhile.
 */
#include "core/Clock.h"

namespace vestrel {

void WaitMs(Clock& clock, uint32_t ms) {
  if (ms == 0) return;
  clock.WaitUntil([] { return false; }, ms);
}

void WaitSince(Clock& clock, uint32_t since, uint32_t ms) {
  const uint32_t elapsed = ElapsedMs(clock, since);
  // Already past the deadline: returns at once without handling events.
  if (elapsed >= ms) return;
  clock.WaitUntil([] { return false; }, ms - elapsed);
}

}  // namespace vestrel
